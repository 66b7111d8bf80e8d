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
#include "image/view_kit_slots.hpp"

namespace qv::sliceview {
namespace {

using namespace qv::viewkit;

#pragma pack(push, 4)  // image records sit at any multiple of 4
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
#pragma pack(pop)
static_assert(sizeof(state) <= state_room, "slice view state overlaps the parent reference");

template <typename Img>
state *st_of(Img *v) { return state_of<state>(v); }

template <typename Img>
bool whole(const Img *v, const Img *par)
{
    return st_of(const_cast<Img *>(v))->share || window_is_parent_extent(v, par);
}

// ---- Line I/O ---------------------------------------------------------------------------

template <typename Img>
bool shares(const Img *v) { return st_of(const_cast<Img *>(v))->share != 0; }
template <int N>
using fwd = forward<N, shares<img_t<N>>>;

template <typename Img>
walk walk_of(const Img *v)
{
    const state *s = st_of(const_cast<Img *>(v));
    return walk{s->acc_a, s->acc_b, s->scan, s->share != 0, s->share == 0};
}

// A request the parent serves itself, split at the view's line ends.
template <int N, bool Write>
u32 split_io(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    walk w = walk_of(v);
    w.clip = true;  // acc_b is the view's own run when it spans the parent
    line_run r(v, w, vbuf, count, p);
    return r.template split<Write>(opt & ~u32{0x800}, u64(st_of(v)->R));
}

// Whole pixels through the stack chunk: reads pick the component out, writes
// read, change and rewrite the pixels.
template <int N, bool Write>
u32 convert_io(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    line_run r(v, walk_of(v), vbuf, count, p);
    img_t<N> *par = r.par;
    unsigned char *&buf = r.buf;
    const i64 R = s->R, stride = i64{par->data.pixies} * R;
    opt &= ~u32{0x800};
    alignas(16) unsigned char chunk[chunk_bytes];
    return r.chunks(u64(s->linechunk), [&](u64 k, const pt &pp) {
        u32 got = pread(par, opt, chunk, static_cast<u32>(k), pp);
        if (got == 0) return got;
        u32 moved = got;
        if (Write) {
            s->linecopy(buf, chunk + s->index * R, R, stride, got, 0, 0);
            moved = pwrite(par, opt, chunk, got, pp);
        } else {
            s->linecopy(chunk + s->index * R, buf, stride, R, got, 0, 0);
        }
        buf += u64{moved} * R;
        return moved;
    });
}

template <int N>
u32 iolen(img_t<N> *v, u32 count, const pt &p)
{
    return static_cast<u32>(run_length(v, walk_of(v), p, count));
}

template <int N>
void install_io(img_t<N> *v, int form)
{
    if (form == 0) {
        v->ioread = entry<N>::template io<fwd<N>::read>;
        v->iorite = entry<N>::template io<fwd<N>::write>;
    } else if (form == 1) {
        v->ioread = entry<N>::template io<split_io<N, false>>;
        v->iorite = entry<N>::template io<split_io<N, true>>;
    } else {
        v->ioread = entry<N>::template io<convert_io<N, false>>;
        v->iorite = entry<N>::template io<convert_io<N, true>>;
    }
    v->iolen = entry<N>::template len<iolen<N>>;
    v->iowait = fwd<N>::wait;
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

// ---- Block transfer ------------------------------------------------------------------------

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

template <int N>
int bxts(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    state *s = st_of(v);
    if (pixiemask != 1) return par->bxts(par, mode, dtype, 0xFFFFFFFFu);
    int r = s->wholeonly ? QV_EPIXIES : par->bxts(par, mode, dtype, s->mask);
    if (r >= 0) {
        v->bxta = fwd<N>::bxta;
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
    v->bxta = bxta_convert<N>;
    return r2;
}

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
// A map is released only when one was made.
template <int N>
void imapr(img_t<N> *v, qvimap *m)
{
    img_t<N> *par = parent_of(v);
    if (par != v && m && m->count != 0) par->imapr(par, m);
}

// ---- Queries and window ------------------------------------------------------------------------

template <int N>
u32 aeiou(img_t<N> *v, u32 code, int a3, int a4, void *ptr)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return 0;
    return passed_query(par->aeiou(par, code, a3, a4, ptr), code);
}

template <int N>
void initial_slots(img_t<N> *v)
{
    nop_io(v);
    v->ioset = ioset<N>;
    v->bxts = bxts<N>;
    v->imapset = imapset<N>;
    v->imap = entry<N>::template map<fwd<N>::map>;
    v->imapr = imapr<N>;
    v->bxtp = fwd<N>::bxtp;
    v->bxta = fwd<N>::bxta;
    v->bxtw = fwd<N>::bxtw;
}

template <int N>
wind_t<N> *xwind(img_t<N> *v, wind_t<N> *w, int letter)
{
    return view_xwind(v, w, letter, shares(v), [](img_t<N> *r) { initial_slots<N>(r); });
}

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
    state *s = st_of(v);
    s->share = start_view(v, parent_arg, &geometry, mode);
    s->mask = pixiemask;
    s->index = index;
    s->wholeonly = wholeonly ? 1 : 0;
    v->data = pdata;
    v->data.pixies = 1;
    v->hints = phints;
    qviminitfacts(&v->facts, &v->data);
    set_tag(v->tag, N == 2 ? "ClrSlice" : "ClrSlic3");
    v->aeiou = aeiou<N>;
    v->xwind = xwind<N>;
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
