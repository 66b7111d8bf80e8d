// The colour slice view, in two and three dimensions (one template over the
// dimension): one pixie of a multi-pixie parent as a one-pixie image. When the
// parent serves the single pixie itself, transfers pass through (split at the
// view's line ends when its window is a part of the parent's); otherwise whole
// pixels travel through a 2048-byte stack chunk, reads pick the component out
// and writes read, change and rewrite whole pixels.
#include <cstring>

#include "qv_colour_views.h"
#include "image/colour_slice_view.hpp"
#include "image/view_kit.hpp"

namespace qv::sliceview {
namespace {

using namespace qv::viewkit;

struct state {
    u32 mask;        // the constructor's mask: one bit
    i32 index;       // that bit's index
    i32 linechunk;   // pixels per chunk of the converting line I/O
    i32 R;           // element size of the last ioset's data type
    i32 blockchunk;  // the same for block transfer
    i32 blockR;
    i32 scan;
    void *acc_a, *acc_b;
    pfbixfunc linecopy, blockcopy;
    u8 share;
    u8 realtype;  // block transfer: the parent's elements are float or double
    u8 wholeonly; // always move whole pixels, never ask the parent for one pixie
};
static_assert(sizeof(state) <= state_room, "slice view state overlaps the parent reference");

template <typename Img>
state *st_of(Img *v) { return state_of<state>(v); }

template <typename Img>
bool whole(const Img *v, const Img *par)
{
    return st_of(const_cast<Img *>(v))->share || window_is_parent_extent(v, par);
}

// ---- Line I/O ---------------------------------------------------------------------------

template <int N, bool Write>
u32 pass_io(img_t<N> *v, u32 opt, void *buf, u32 count, pt p)
{
    img_t<N> *par = parent_of(v);
    pt pp = to_parent(v, st_of(v)->share != 0, p);
    return Write ? pwrite(par, opt, buf, count, pp) : pread(par, opt, buf, count, pp);
}

template <int N, bool Write>
u32 split_io(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    img_t<N> *par = parent_of(v);
    auto *buf = static_cast<unsigned char *>(vbuf);
    u64 a = acc(v, s->acc_a, p);
    u64 remaining = a < count ? a : count;
    opt &= ~u32{0x800};
    u32 total = 0;
    while (remaining > 0) {
        u64 b = acc(v, s->acc_b, p);
        u64 k = remaining < b ? remaining : b;
        if (k == 0) break;
        pt pp = to_parent(v, s->share != 0, p);
        u32 moved = Write ? pwrite(par, opt, buf, static_cast<u32>(k), pp) : pread(par, opt, buf, static_cast<u32>(k), pp);
        if (moved == 0) break;
        total += moved;
        buf += u64{moved} * s->R;
        advance(v, s->scan, p, moved);
        remaining -= moved;
    }
    return total;
}

template <int N, bool Write>
u32 convert_io(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    img_t<N> *par = parent_of(v);
    auto *buf = static_cast<unsigned char *>(vbuf);
    const i64 R = s->R, stride = i64{par->data.pixies} * R;
    u64 a = acc(v, s->acc_a, p);
    u64 remaining = a < count ? a : count;
    opt &= ~u32{0x800};
    u32 total = 0;
    alignas(16) unsigned char chunk[chunk_bytes];
    while (remaining > 0) {
        u64 k = remaining;
        if (!s->share) {
            u64 b = acc(v, s->acc_b, p);
            if (b < k) k = b;
        }
        if (k > u64(s->linechunk)) k = u64(s->linechunk);
        if (k == 0) break;
        pt pp = to_parent(v, s->share != 0, p);
        u32 got = pread(par, opt, chunk, static_cast<u32>(k), pp);
        if (got == 0) break;
        u32 moved = got;
        if (Write) {
            s->linecopy(buf, chunk + s->index * R, R, stride, got, 0, 0);
            moved = pwrite(par, opt, chunk, got, pp);
            if (moved == 0) break;
        } else {
            s->linecopy(chunk + s->index * R, buf, stride, R, got, 0, 0);
        }
        total += moved;
        buf += u64{moved} * R;
        advance(v, s->scan, p, moved);
        remaining -= moved;
    }
    return total;
}

#define QV_SLICE_IO(NAME, IMPL, W)                                                                              \
    u32 NAME##2(qvimage *v, u32 opt, void *buf, u32 count, int x, int y)                                       \
    {                                                                                                           \
        return IMPL<2, W>(v, opt, buf, count, pt{{x, y, 0}});                                                   \
    }                                                                                                           \
    u32 NAME##3(qvimage3 *v, u32 opt, void *buf, u32 count, int x, int y, int z)                               \
    {                                                                                                           \
        return IMPL<3, W>(v, opt, buf, count, pt{{x, y, z}});                                                   \
    }
QV_SLICE_IO(ioread_passthru, pass_io, false)
QV_SLICE_IO(iorite_passthru, pass_io, true)
QV_SLICE_IO(ioread_opaque, split_io, false)
QV_SLICE_IO(iorite_opaque, split_io, true)
QV_SLICE_IO(ioread_pfbix, convert_io, false)
QV_SLICE_IO(iorite_pfbix, convert_io, true)
#undef QV_SLICE_IO

template <int N>
u32 iolen(img_t<N> *v, u32 count, pt p)
{
    u64 a = acc(v, st_of(v)->acc_a, p);
    return static_cast<u32>(a < count ? a : count);
}
u32 iolen2(qvimage *v, u32 count, int x, int y) { return iolen<2>(v, count, pt{{x, y, 0}}); }
u32 iolen3(qvimage3 *v, u32 count, int x, int y, int z) { return iolen<3>(v, count, pt{{x, y, z}}); }
int iowait2(qvimage *v)
{
    qvimage *p = parent_of(v);
    return p == v ? 1 : p->iowait(p);
}
int iowait3(qvimage3 *v)
{
    qvimage3 *p = parent_of(v);
    return p == v ? 1 : p->iowait(p);
}

template <int N>
void install_io(img_t<N> *v, int form)
{
    if constexpr (N == 2) {
        v->ioread = form == 0 ? ioread_passthru2 : form == 1 ? ioread_opaque2 : ioread_pfbix2;
        v->iorite = form == 0 ? iorite_passthru2 : form == 1 ? iorite_opaque2 : iorite_pfbix2;
        v->iolen = iolen2;
        v->iowait = iowait2;
    } else {
        v->ioread = form == 0 ? ioread_passthru3 : form == 1 ? ioread_opaque3 : ioread_pfbix3;
        v->iorite = form == 0 ? iorite_passthru3 : form == 1 ? iorite_opaque3 : iorite_pfbix3;
        v->iolen = iolen3;
        v->iowait = iowait3;
    }
}

bool served_type(u32 dtype)
{
    u32 t = dtype & 0xFF;
    return t == 1 || t == 2 || t == 4 || t == 16 || t == 32;
}

template <int N>
int ioset(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    nop_io(v);
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    state *s = st_of(v);
    const bool w = whole(v, par);
    s->acc_a = acclenfunc(v, mode);
    s->acc_b = w ? s->acc_a : acclenfunc(v, mode & ~u32{0x40});
    s->R = static_cast<i32>(qvimdatasize(dtype));
    int scan = scan_of<N>(mode);
    if (scan < 0) return QV_EARG;
    s->scan = scan;
    if (pixiemask != 1) return QV_EPIXIES;
    if (!s->wholeonly && par->ioset(par, mode, dtype, s->mask) >= 0) {
        install_io<N>(v, w ? 0 : 1);
        return 1;
    }
    int r2 = par->ioset(par, mode, dtype, all_pixies(par->data.pixies));
    if (r2 < 0) return r2;
    // An element size of 0 (a type without kernels) never reaches the division.
    if (!served_type(dtype) || s->R == 0) return QV_ETYPE;
    s->linechunk = static_cast<i32>(chunk_bytes / (i64{par->data.pixies} * s->R));
    s->linecopy = copy_kernel(dtype);
    install_io<N>(v, 2);
    return 1;
}
int ioset2(qvimage *v, u32 m, u32 d, u32 p) { return ioset<2>(v, m, d, p); }
int ioset3(qvimage3 *v, u32 m, u32 d, u32 p) { return ioset<3>(v, m, d, p); }

// ---- Block transfer ------------------------------------------------------------------------

template <int N>
int bxtp(img_t<N> *v, u32 flags, void *values, void *points, u32 count, int op)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    bool moved = false;
    if ((flags & 0x80) && !st_of(v)->share) {
        int add[3] = {v->window.nw.x, v->window.nw.y, 0};
        if constexpr (N == 3) add[2] = v->window.nw.z;
        if (add[0] || add[1] || add[2]) {
            auto *e = static_cast<unsigned char *>(points);
            for (u32 i = 0; i < count; ++i, e += 12) {
                for (int a = 0; a < N; ++a) {
                    i32 c;
                    std::memcpy(&c, e + 4 * a, 4);
                    c += add[a];
                    std::memcpy(e + 4 * a, &c, 4);
                }
            }
            moved = true;
        }
    }
    int r = par->bxtp(par, flags, values, points, count, op);
    return moved ? (r | 0x80) : r;
}

template <int N>
int bxta_forward(img_t<N> *v, u32 flags, void *values, void *points, u32 count, int op)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    v->bxtp(v, flags, values, points, count, op);
    return par->bxta(par, flags & ~u32{0x80}, values, points, count, op);
}

// Elements other than the selected one of each pixel set to the identity of a
// combining operation: 0, or 1 for multiplication of real elements.
template <typename T>
void fill_all(unsigned char *buf, u64 n, T value)
{
    for (u64 i = 0; i < n; ++i) store_at<T>(buf + i * sizeof(T), value);
}

template <int N>
int bxta_convert(img_t<N> *v, u32 flags, void *vvalues, void *vpoints, u32 count, int op)
{
    state *s = st_of(v);
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    v->bxtp(v, flags, vvalues, vpoints, count, op);
    if (count == 0) return 0;
    const u32 flags2 = flags & ~u32{0x880};
    auto *values = static_cast<unsigned char *>(vvalues);
    auto *points = static_cast<unsigned char *>(vpoints);
    const i64 R = s->blockR, stride = i64{par->data.pixies} * R;
    alignas(16) unsigned char chunk[chunk_bytes];
    alignas(16) unsigned char fresh[chunk_bytes];
    u32 remaining = count;
    while (remaining > 0) {
        u32 k = remaining < u32(s->blockchunk) ? remaining : u32(s->blockchunk);
        const u64 elems = u64{k} * static_cast<u64>(par->data.pixies);
        unsigned char *sel = chunk + s->index * R;
        switch (op) {
        case QVIM_BXT_READ:
            par->bxta(par, flags2, chunk, points, k, QVIM_BXT_READ);
            s->blockcopy(sel, values, stride, R, k, 0, 0);
            break;
        case QVIM_BXT_ADD:
        case QVIM_BXT_XOR:
        case QVIM_BXT_SUB:
            // The other components change by nothing: 0 for add, xor and
            // subtract, 1 where the operation multiplies real elements.
            if (op == QVIM_BXT_XOR && s->realtype && R == 4) fill_all<float>(chunk, elems, 1.0f);
            else if (op == QVIM_BXT_XOR && s->realtype && R == 8) fill_all<double>(chunk, elems, 1.0);
            else std::memset(chunk, 0, static_cast<size_t>(elems * R));
            s->blockcopy(values, sel, R, stride, k, 0, 0);
            par->bxta(par, flags2, chunk, points, k, op);
            break;
        case QVIM_BXT_WRITE:
            par->bxta(par, flags2, chunk, points, k, QVIM_BXT_READ);
            s->blockcopy(values, sel, R, stride, k, 0, 0);
            par->bxta(par, flags2, chunk, points, k, QVIM_BXT_WRITE);
            break;
        case QVIM_BXT_EXCHANGE:
            par->bxta(par, flags2, chunk, points, k, QVIM_BXT_READ);
            std::memcpy(fresh, values, static_cast<size_t>(u64{k} * R));
            s->blockcopy(sel, values, stride, R, k, 0, 0);
            s->blockcopy(fresh, sel, R, stride, k, 0, 0);
            par->bxta(par, flags2, chunk, points, k, QVIM_BXT_WRITE);
            break;
        default: return 0;
        }
        values += u64{k} * R;
        points += u64{k} * 12;
        remaining -= k;
    }
    return 0;
}

#define QV_SLICE_BXT(NAME, IMPL)                                                                                \
    int NAME##2(qvimage *v, u32 f, void *a, void *b, u32 c, int o) { return IMPL<2>(v, f, a, b, c, o); }        \
    int NAME##3(qvimage3 *v, u32 f, void *a, void *b, u32 c, int o) { return IMPL<3>(v, f, a, b, c, o); }
QV_SLICE_BXT(bxtp, bxtp)
QV_SLICE_BXT(bxta, bxta_forward)
QV_SLICE_BXT(bxta_pfbix, bxta_convert)
#undef QV_SLICE_BXT
int bxtw2(qvimage *v, u32 f, void *a, void *b)
{
    qvimage *p = parent_of(v);
    return p == v ? QV_ESTATE : p->bxtw(p, f, a, b);
}
int bxtw3(qvimage3 *v, u32 f, void *a, void *b)
{
    qvimage3 *p = parent_of(v);
    return p == v ? QV_ESTATE : p->bxtw(p, f, a, b);
}

template <int N>
int bxts(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    state *s = st_of(v);
    if (pixiemask != 1) return par->bxts(par, mode, dtype, 0xFFFFFFFFu);
    int r = s->wholeonly ? QV_EPIXIES : par->bxts(par, mode, dtype, s->mask);
    if (r >= 0) {
        if constexpr (N == 2) v->bxta = bxta2;
        else v->bxta = bxta3;
        return r;
    }
    int r2 = par->bxts(par, mode, dtype, all_pixies(par->data.pixies));
    if (r2 < 0) return r2;
    const i32 R = static_cast<i32>(qvimdatasize(dtype));
    if (!served_type(dtype) || R == 0) return QV_ETYPE;
    s->blockR = R;
    s->blockchunk = static_cast<i32>(chunk_bytes / (i64{par->data.pixies} * R));
    s->blockcopy = copy_kernel(dtype);
    s->realtype = ((dtype & 0xFF) == 16 || (dtype & 0xFF) == 32) ? 1 : 0;
    if constexpr (N == 2) v->bxta = bxta_pfbix2;
    else v->bxta = bxta_pfbix3;
    return r2;
}
int bxts2(qvimage *v, u32 m, u32 d, u32 p) { return bxts<2>(v, m, d, p); }
int bxts3(qvimage3 *v, u32 m, u32 d, u32 p) { return bxts<3>(v, m, d, p); }

// ---- Direct access ---------------------------------------------------------------------------

template <int N>
int imapset(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    if (pixiemask != 1) return par->imapset(par, mode, dtype, 0xFFFFFFFFu);
    if (!whole(v, par)) mode &= ~u32{0x40};
    return par->imapset(par, mode, dtype, st_of(v)->mask);
}
int imapset2(qvimage *v, u32 m, u32 d, u32 p) { return imapset<2>(v, m, d, p); }
int imapset3(qvimage3 *v, u32 m, u32 d, u32 p) { return imapset<3>(v, m, d, p); }
int imap2(qvimage *v, qvimap *m, int x, int y)
{
    qvimage *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    return pmap(par, m, to_parent(v, st_of(v)->share != 0, pt{{x, y, 0}}));
}
int imap3(qvimage3 *v, qvimap *m, int x, int y, int z)
{
    qvimage3 *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    return pmap(par, m, to_parent(v, st_of(v)->share != 0, pt{{x, y, z}}));
}
void imapr2(qvimage *v, qvimap *m)
{
    qvimage *par = parent_of(v);
    if (par != v && m && m->count != 0) par->imapr(par, m);
}
void imapr3(qvimage3 *v, qvimap *m)
{
    qvimage3 *par = parent_of(v);
    if (par != v && m && m->count != 0) par->imapr(par, m);
}

// ---- Queries and window ------------------------------------------------------------------------

template <int N>
u32 aeiou(img_t<N> *v, u32 code, int a3, int a4, void *ptr)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return 0;
    u32 a = par->aeiou(par, code, a3, a4, ptr);
    if (code == 'b' || code == 'i' || code == 'm') return layered(a, 0xFF, 0, 1);
    return a;
}
u32 aeiou2(qvimage *v, u32 c, int a3, int a4, void *p) { return aeiou<2>(v, c, a3, a4, p); }
u32 aeiou3(qvimage3 *v, u32 c, int a3, int a4, void *p) { return aeiou<3>(v, c, a3, a4, p); }

template <int N>
void initial_slots(img_t<N> *v)
{
    nop_io(v);
    if constexpr (N == 2) {
        v->ioset = ioset2;
        v->bxts = bxts2;
        v->imapset = imapset2;
        v->imap = imap2;
        v->imapr = imapr2;
        v->bxtp = bxtp2;
        v->bxta = bxta2;
        v->bxtw = bxtw2;
    } else {
        v->ioset = ioset3;
        v->bxts = bxts3;
        v->imapset = imapset3;
        v->imap = imap3;
        v->imapr = imapr3;
        v->bxtp = bxtp3;
        v->bxta = bxta3;
        v->bxtw = bxtw3;
    }
}

template <int N>
wind_t<N> *xwind(img_t<N> *v, wind_t<N> *w, int letter)
{
    return view_xwind(v, w, letter, st_of(v)->share != 0, [](img_t<N> *r) { initial_slots<N>(r); });
}
qvxywind *xwind2(qvimage *v, qvxywind *w, int l) { return xwind<2>(v, w, l); }
qvxyzwind *xwind3(qvimage3 *v, qvxyzwind *w, int l) { return xwind<3>(v, w, l); }

// ---- Construction ------------------------------------------------------------------------------

template <int N>
int build(img_t<N> *v, img_t<N> *parent_arg, int mode, u32 pixiemask, bool wholeonly = false)
{
    if (!v) return QV_EARG;
    if (!parent_arg) {
        make_null(v);
        return QV_EARG;
    }
    img_t<N> *par = resolve_arg(v, parent_arg);
    int index = 0;
    if (qvimcolormap(par->data.pixies, pixiemask, &index) != 1) {
        make_null(v);
        return QV_EARG;
    }
    const qvimdata pdata = par->data;
    const qvimhints phints = par->hints;
    img_t<N> geometry;
    std::memcpy(&geometry, par, offsetof(qvimage, tag));
    std::memset(v, 0, sizeof *v);
    store_parent(v, parent_arg);
    state *s = st_of(v);
    s->mask = pixiemask;
    s->index = index;
    s->share = static_cast<u8>(mode & 0xFF);
    s->wholeonly = wholeonly ? 1 : 0;
    place_view(v, &geometry, s->share != 0);
    v->data = pdata;
    v->data.pixies = 1;
    v->hints = phints;
    qviminitfacts(&v->facts, &v->data);
    set_tag(v->tag, N == 2 ? "ClrSlice" : "ClrSlic3");
    if constexpr (N == 2) {
        v->aeiou = aeiou2;
        v->xwind = xwind2;
    } else {
        v->aeiou = aeiou3;
        v->xwind = xwind3;
    }
    initial_slots<N>(v);
    if (par == v) return 0;  // refused by the set-up slots
    wind_t<N> cur = *window_of(v);
    v->xwind(v, &cur, 's');
    return 0;
}

}  // namespace

int build_whole_pixels(qvimage *view, qvimage *parent, int mode, u32 pixiemask)
{
    return build<2>(view, parent, mode, pixiemask, true);
}

}  // namespace qv::sliceview

QV_EXPORT int qvimage_colorslice(qvimage *view, qvimage *parent, int mode, uint32_t pixiemask)
{
    return qv::sliceview::build<2>(view, parent, mode, pixiemask);
}

QV_EXPORT int qvimage3_colorslice(qvimage3 *view, qvimage3 *parent, int mode, uint32_t pixiemask)
{
    return qv::sliceview::build<3>(view, parent, mode, pixiemask);
}
