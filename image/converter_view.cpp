// The data-type converter view, in two and three dimensions (one template
// over the dimension). A request the parent serves itself passes through with
// a coordinate translation; a wrapping request the parent would wrap at its
// own line ends is split at the view's; anything else is converted through
// element kernels in chunks of at most 2048 bytes on the caller's stack.
#include <cstring>

#include "image/converter_view.hpp"

#include "qv_converter.h"
#include "qv_bits.h"
#include "image/image_record.hpp"
#include "image/kernel_selection.hpp"
#include "image/view_kit.hpp"
#include "image/view_kit_slots.hpp"
#include "primitives/pad_merge.hpp"
#include "qv_convert.h"

namespace qv::convview {

using pfbix = pfbixfunc;

// A kernel of the general selector with its shift and mask; null kernel when
// no kernel serves the pair of types.
struct choice {
    pfbix kernel;
    int shift;
    u32 mask;
};
choice select(int ss, int ds, u32 s, u32 d, int side, u32 sb, u32 db, int scale)
{
    choice c{nullptr, 0, 0};
    if (qvimselectpfbixfunc(ss, ds, s, d, side, sb, db, scale, &c.kernel, &c.shift, &c.mask) < 0) c.kernel = nullptr;
    return c;
}

// Byte-reversing copy for the parent's element size (1 byte: a plain copy).
pfbix swap_kernel(u32 size)
{
    switch (size) {
    case 1: return npfbix_1to1_i;
    case 2: return npfbix_2to2_sbi;
    case 4: return npfbix_4to4_sbi;
    default: return nullptr;
    }
}

using viewkit::acclenfunc;
using viewkit::chunk_walk;
using viewkit::line_run;
using viewkit::entry;
using viewkit::mapped_walk;
using viewkit::run_length;
using viewkit::walk;
using viewkit::advance;
using viewkit::chunk_bytes;
using viewkit::img_t;
using viewkit::wind_t;
using viewkit::inside;
using viewkit::nop_bxt;
using viewkit::nop_io;
using viewkit::null_window;
using viewkit::parent_at;
using viewkit::parent_of;
using viewkit::place_view;
using viewkit::plen;
using viewkit::pmap;
using viewkit::pread;
using viewkit::pt;
using viewkit::pwrite;
using viewkit::store_parent;

// Private state of the view (the parent reference sits apart at byte 248).
// Image records are packed to 4 bytes, so the state is too.
#pragma pack(push, 4)
struct state {
    u32 maskcode;
    pfbix swapk;
    pfbix rk;
    i32 rshift;
    u32 rmask;
    pfbix wk;
    i32 wshift;
    u32 wmask;
    pfbix rki, wki;  // the same conversions in their contiguous forms
    i32 linechunk;
    u32 scan;  // 0 x, 1 y, 2 z: the coordinate advance
    void *acc_a, *acc_b, *acc_c;
    pfbix brk;
    i32 brshift;
    u32 brmask;
    pfbix bwk;
    i32 bwshift;
    u32 bwmask;
    i32 blockchunk;
    u8 P, R, n, direct, swap, share;
    u8 bP, bR, bn, bswap;
    u8 bits, scale;
    u8 keeplast;  // converting reads of all four pixies leave the caller's fourth
};
#pragma pack(pop)
static_assert(sizeof(state) <= parent_at, "converter state overlaps the parent reference");

// ---- Dimension helpers ---------------------------------------------------------

// Access length through the function chosen at set-up (always present here).
inline u64 acclen(const qvimage *v, void *fn, const pt &p)
{
    return reinterpret_cast<qvimacclenfn>(fn)(v, p.c[0], p.c[1]);
}
inline u64 acclen(const qvimage3 *v, void *fn, const pt &p)
{
    return reinterpret_cast<qvim3acclenfn>(fn)(v, p.c[0], p.c[1], p.c[2]);
}

inline bool spans(const qvimage *v, const qvimage *p)
{
    return width_of(v) == p->extent.se.x && height_of(v) == p->extent.se.y;
}
inline bool spans(const qvimage3 *v, const qvimage3 *p)
{
    return width_of(v) == p->extent.se.x && height_of(v) == p->extent.se.y && depth_of(v) == p->extent.se.z;
}

template <typename Img>
state *st_of(Img *v) { return state_of<state>(v); }

inline u32 type_code(const qvimdata &d) { return static_cast<u32>(d.pixtype) & 0xFF; }
inline bool is_int(const qvimage *p) { return (p->facts.flags & QVIM_FACT_INTEGER) != 0; }
inline bool is_int(const qvimage3 *p) { return (p->facts.flags & QVIM_FACT_INTEGER) != 0; }

template <typename Img>
u32 read_masking(const Img *p)
{
    return is_int(p) ? (u32{p->data.readmask} | static_cast<u32>(p->data.place.justify)) : 0;
}
template <typename Img>
u32 write_masking(const Img *p)
{
    return is_int(p) ? (u32{p->data.writemask} | static_cast<u32>(p->data.place.justify)) : 0;
}
template <typename Img>
u32 parent_bits(const Img *p)
{
    return is_int(p) ? used_bits(p) : 0;
}

// A real parent has no bits in use: without a bit count of the caller's, its
// values are converted at the requested element's full width on both sides,
// so that they keep their magnitude instead of being shifted out.
template <typename Img>
void real_parent_bits(const Img *p, u32 reqsize, u32 &pb, u32 &vb)
{
    if (is_int(p)) return;
    if (vb == 0) vb = 8 * reqsize;
    pb = vb;
}

// Whether the view's bits and mask code change the conversion from the
// parent's type to dtype.
template <typename Img>
bool fdr(const Img *v, const Img *p, u32 dtype)
{
    const state *s = st_of(const_cast<Img *>(v));
    u32 pb = parent_bits(p);
    if (s->maskcode == 0 && (s->bits == 0 || s->bits == pb)) return false;
    choice a = select(1, 1, type_code(p->data) | s->maskcode | read_masking(p), dtype, 0, pb, s->bits,
                                s->scale);
    choice b = select(1, 1, type_code(p->data) | read_masking(p), dtype, 0, pb, pb, s->scale);
    return a.kernel != b.kernel;
}

// ---- Slot sets ------------------------------------------------------------------

// The map slots without the map set (imapset stays as the caller leaves it).
inline void nop_map_slots(qvimage *v)
{
    v->imap = qvimnopimap;
    v->imapr = qvimnopimapr;
}
inline void nop_map_slots(qvimage3 *v)
{
    v->imap = qvim3nopimap;
    v->imapr = qvim3nopimapr;
}


// ---- Line I/O forms -------------------------------------------------------------

template <typename Img>
bool shares(const Img *v) { return st_of(const_cast<Img *>(v))->share != 0; }
template <int N>
using fwd = viewkit::forward<N, shares<img_t<N>>>;

// The walk of a request: acc_b is the parent window's run (or the view's own
// when sharing or spanning the parent).
template <typename Img>
walk walk_of(const Img *v)
{
    const state *s = st_of(const_cast<Img *>(v));
    return walk{s->acc_a, s->acc_b, static_cast<int>(s->scan), s->share != 0, s->share == 0};
}

template <int N>
u32 own_len(img_t<N> *v, u32 count, const pt &p)
{
    u64 a = acclen(v, st_of(v)->acc_a, p);
    return static_cast<u32>(a < count ? a : count);
}

// A request the parent serves itself, split at the view's line ends.
template <int N, bool Write>
u32 split_io(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    const state *s = st_of(v);
    line_run r(v, walk_of(v), vbuf, count, p);
    return r.template split<Write>(opt, u64{s->R} * s->n);
}

// Converted transfers: over the parent's mapped runs when it offers them
// (one pixie, no byte swap), then through the stack chunk.
template <int N, bool Write>
u32 conv_io(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    line_run r(v, walk_of(v), vbuf, count, p);
    unsigned char *&buf = r.buf;
    u32 total = 0;
    if (s->n == 1 && s->direct) {
        total = r.mapped([&](void *addr, i64 inc, u64 k) {
            if constexpr (Write) (inc == s->P ? s->wki : s->wk)(buf, addr, s->R, inc, k, s->wshift, s->wmask);
            else (inc == s->P ? s->rki : s->rk)(addr, buf, inc, s->R, k, s->rshift, s->rmask);
            buf += k * s->R;
        });
    }
    // Cleared: a parent that writes part of each pixel (a file's pad kept as
    // the line held it) leaves 0 there, not the stack's bytes of the moment.
    alignas(16) unsigned char chunk[chunk_bytes] = {};
    opt &= ~u32{0x800};
    if constexpr (Write) {
        return total + r.writes(u64(s->linechunk), opt | QVIM_IO_SCRATCH, chunk, u64{s->n} * s->R, [&](u64 k) {
            u64 elems = k * s->n;
            s->wki(buf, chunk, s->R, s->P, elems, s->wshift, s->wmask);
            if (s->swap) s->swapk(chunk, chunk, s->P, s->P, elems, 0, 0);
        });
    } else {
        if (s->keeplast && s->n == 4) {
            // Converted into a second chunk, merged into the caller's pixels
            // but for their fourth elements.
            alignas(16) unsigned char out[chunk_bytes];
            const unsigned char *r0 = buf;
            const bool far = r.remaining * 4 * s->R >= (u64{1} << 18);
            return total + r.reads(u64(s->linechunk), opt, chunk, [&](u32 moved) {
                u64 elems = u64{moved} * 4;
                // Where the request passes the caches, the caller's pixels
                // of this chunk and the next asked for while the chunk
                // converts (the first asks for both).
                const u64 bytes = elems * s->R;
                if (far)
                    for (u64 b = buf == r0 ? 0 : bytes; b < 2 * bytes; b += 64) __builtin_prefetch(buf + b, 1);
                if (s->swap) s->swapk(chunk, chunk, s->P, s->P, elems, 0, 0);
                s->rki(chunk, out, s->P, s->R, elems, s->rshift, s->rmask);
                put_leading(buf, out, moved, 4 * i64{s->R}, s->R);
                buf += elems * s->R;
            });
        }
        return total + r.reads(u64(s->linechunk), opt, chunk, [&](u32 moved) {
            u64 elems = u64{moved} * s->n;
            if (s->swap) s->swapk(chunk, chunk, s->P, s->P, elems, 0, 0);
            s->rki(chunk, buf, s->P, s->R, elems, s->rshift, s->rmask);
            buf += elems * s->R;
        });
    }
}

template <int N>
int wait_one(img_t<N> *) { return 1; }
template <int N>
int bxtw_one(img_t<N> *, u32, void *, void *) { return 1; }

template <int N>
void install_split(img_t<N> *v)
{
    v->ioread = entry<N>::template io<split_io<N, false>>;
    v->iorite = entry<N>::template io<split_io<N, true>>;
    v->iowait = fwd<N>::wait;
    v->iolen = entry<N>::template len<own_len<N>>;
}
template <int N>
void install_conv(img_t<N> *v)
{
    v->ioread = entry<N>::template io<conv_io<N, false>>;
    v->iorite = entry<N>::template io<conv_io<N, true>>;
    v->iowait = wait_one<N>;
    v->iolen = entry<N>::template len<own_len<N>>;
}

template <typename Img>
bool byte_order_differs(const Img *p, u32 dtype)
{
    return is_int(p) && (dtype & 0x800) != p->data.byteorder;
}

template <int N>
int ioset(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    state *s = st_of(v);
    const bool span = spans(v, par);
    int r = par->ioset(par, mode, dtype, pixiemask);
    bool convert = r < 0 || fdr(v, par, dtype);
    if (!convert && (s->share || span || !(mode & 0x40))) {
        fwd<N>::install_io(v);
        return 1;
    }
    s->acc_a = acclenfunc(v, mode);
    s->acc_b = (!s->share && !span) ? acclenfunc(v, mode & ~u32{0x40}) : s->acc_a;
    if (!convert) s->acc_b = acclenfunc(v, mode & ~u32{0x40});
    int n = pfbit_count(pixiemask);
    if (n == 0) {
        nop_io(v);
        return QV_EPIXIES;
    }
    u32 scan = mode & 6;
    if (scan == 0) s->scan = 0;
    else if (scan == 2) s->scan = 1;
    else if (N == 3 && scan == 4) s->scan = 2;
    else {
        nop_io(v);
        return QV_EARG;
    }
    s->n = static_cast<u8>(n);
    s->P = static_cast<u8>(qvimdatasize(type_code(par->data)));
    s->R = static_cast<u8>(qvimdatasize(dtype));
    s->linechunk = viewkit::chunk_pixels(i64{s->P} * n, i64{s->R} * n);
    s->swap = byte_order_differs(par, dtype) && s->swapk != nullptr;
    if (!convert) {
        install_split<N>(v);
        return 1;
    }
    u32 pb = parent_bits(par), vb = s->bits;
    real_parent_bits(par, s->R, pb, vb);
    choice rc = select(0, 0, type_code(par->data) | s->maskcode | read_masking(par), dtype, 0, pb, vb, s->scale);
    choice wc = select(0, 0, dtype, type_code(par->data) | write_masking(par), 1, vb, pb, s->scale);
    if (!rc.kernel || !wc.kernel || s->linechunk == 0) {
        nop_io(v);
        return QV_ETYPE;
    }
    s->rk = rc.kernel;
    s->rshift = rc.shift;
    s->rmask = rc.mask;
    s->wk = wc.kernel;
    s->wshift = wc.shift;
    s->wmask = wc.mask;
    // Contiguous forms for runs whose strides are the element sizes (same
    // conversion, shift and mask; only the addressing differs).
    choice rci = select(s->P, s->R, type_code(par->data) | s->maskcode | read_masking(par), dtype, 0, pb, vb, s->scale);
    choice wci = select(s->R, s->P, dtype, type_code(par->data) | write_masking(par), 1, vb, pb, s->scale);
    s->rki = (rci.kernel && rci.shift == rc.shift && rci.mask == rc.mask) ? rci.kernel : rc.kernel;
    s->wki = (wci.kernel && wci.shift == wc.shift && wci.mask == wc.mask) ? wci.kernel : wc.kernel;
    u32 own = type_code(par->data);
    if (is_int(par)) own |= u32{par->data.writemask} | par->data.readmask | static_cast<u32>(par->data.place.justify);
    int ms = par->imapset(par, mode | 0x400, own, pixiemask);
    // Only a positive answer with the direct bit offers direct access.
    s->direct = (ms > 0 && (ms & 1) && !s->swap) ? 1 : 0;
    int r2 = par->ioset(par, mode, own | (s->swap ? 0x800u : 0u), pixiemask);
    if (r2 < 0) {
        nop_io(v);
        return r2;
    }
    install_conv<N>(v);
    return 1;
}

// ---- Block transfer ---------------------------------------------------------------

template <int N>
int bxta_convert(img_t<N> *v, u32 flags, void *vvalues, void *vpoints, u32 count, int op)
{
    state *s = st_of(v);
    img_t<N> *par = parent_of(v);
    v->bxtp(v, flags, vvalues, vpoints, count, op);
    if (count == 0) return 0;
    u32 flags2 = flags & ~u32{0x880};
    auto *values = static_cast<unsigned char *>(vvalues);
    auto *points = static_cast<unsigned char *>(vpoints);
    alignas(16) unsigned char chunk[chunk_bytes];
    int total = 0;
    u32 remaining = count;
    while (remaining > 0) {
        u32 k = remaining < u32(s->blockchunk) ? remaining : u32(s->blockchunk);
        u64 elems = u64{k} * s->bn;
        if (op == QVIM_BXT_READ) {
            total += par->bxta(par, flags2, chunk, points, k, op);
            if (s->bswap) s->swapk(chunk, chunk, s->bP, s->bP, elems, 0, 0);
            s->brk(chunk, values, s->bP, s->bR, elems, s->brshift, s->brmask);
        } else {
            s->bwk(values, chunk, s->bR, s->bP, elems, s->bwshift, s->bwmask);
            if (s->bswap) s->swapk(chunk, chunk, s->bP, s->bP, elems, 0, 0);
            total += par->bxta(par, flags2, chunk, points, k, op);
            if (op == QVIM_BXT_EXCHANGE) {
                if (s->bswap) s->swapk(chunk, chunk, s->bP, s->bP, elems, 0, 0);
                s->brk(chunk, values, s->bP, s->bR, elems, s->brshift, s->brmask);
            }
        }
        values += elems * s->bR;
        points += u64{k} * 12;
        remaining -= k;
    }
    return total;
}
template <int N>
int bxts(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    state *s = st_of(v);
    int r = par->bxts(par, mode, dtype, pixiemask);
    if (r >= 0 && !fdr(v, par, dtype)) {
        v->bxta = fwd<N>::bxta;
        v->bxtp = fwd<N>::bxtp;
        v->bxtw = fwd<N>::bxtw;
        return 1;
    }
    nop_bxt(v);
    int n = pfbit_count(pixiemask);
    if (n == 0) return QV_EPIXIES;
    s->bn = static_cast<u8>(n);
    s->bP = static_cast<u8>(qvimdatasize(type_code(par->data)));
    s->bR = static_cast<u8>(qvimdatasize(dtype));
    s->blockchunk = viewkit::chunk_pixels(i64{s->bP} * n, i64{s->bR} * n);
    s->bswap = byte_order_differs(par, dtype) && s->swapk != nullptr;
    u32 pb = parent_bits(par), vb = s->bits;
    real_parent_bits(par, s->bR, pb, vb);
    choice rc = select(s->bP, s->bR, type_code(par->data) | s->maskcode | read_masking(par), dtype, 0, pb, vb,
                       s->scale);
    choice wc = select(s->bR, s->bP, dtype, type_code(par->data) | write_masking(par), 1, vb, pb, s->scale);
    if (!rc.kernel || !wc.kernel || s->blockchunk == 0) return QV_ETYPE;
    s->brk = rc.kernel;
    s->brshift = rc.shift;
    s->brmask = rc.mask;
    s->bwk = wc.kernel;
    s->bwshift = wc.shift;
    s->bwmask = wc.mask;
    u32 own = type_code(par->data);
    if (is_int(par)) own |= u32{par->data.writemask} | par->data.readmask | static_cast<u32>(par->data.place.justify);
    int r2 = par->bxts(par, 0, own | (s->bswap ? 0x800u : 0u), pixiemask);
    if (r2 < 0) return r2;
    v->bxta = bxta_convert<N>;
    v->bxtp = fwd<N>::bxtp;
    return 1;
}

// ---- Direct access -----------------------------------------------------------------

template <int N>
int imap(img_t<N> *v, qvimap *m, const pt &p)
{
    int r = fwd<N>::map(v, m, p);
    if (r < 0) return r;
    u64 c = acclen(v, st_of(v)->acc_c, p);
    if (m->length > c) m->length = c;
    return r;
}

template <int N>
int imapset(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    img_t<N> *par = parent_of(v);
    nop_map_slots(v);
    if (par == v) return QV_ESTATE;
    if (fdr(v, par, dtype) || byte_order_differs(par, dtype)) return QV_ETYPE;
    state *s = st_of(v);
    s->acc_c = (!s->share && !spans(v, par)) ? acclenfunc(v, mode & ~u32{0x40}) : acclenfunc(v, mode);
    v->imap = entry<N>::template map<imap<N>>;
    v->imapr = fwd<N>::mapr;
    return par->imapset(par, mode, dtype, pixiemask);
}

// ---- Queries and window ---------------------------------------------------------------

template <int N>
u32 aeiou(img_t<N> *v, u32 code, int a3, int a4, void *ptr)
{
    // Over a file-backed image the view reads nothing but its parent's file, so
    // that a copy may read runs of its lines straight into a memory image.
    if (code == query_file_backed) {
        img_t<N> *par = parent_of(v);
        return par == v ? 0 : par->aeiou(par, code, a3, a4, ptr);
    }
    return viewkit::view_aeiou(v, code, a3, a4, ptr, 0x40000u);
}

template <int N>
void initial_slots(img_t<N> *v)
{
    nop_io(v);
    nop_bxt(v);
    nop_map_slots(v);
    v->iowait = wait_one<N>;
    v->bxtw = bxtw_one<N>;
    v->ioset = ioset<N>;
    v->bxts = bxts<N>;
    v->imapset = imapset<N>;
}


template <int N>
wind_t<N> *xwind(img_t<N> *v, wind_t<N> *w, int letter)
{
    return viewkit::view_xwind(v, w, letter, shares(v), [](img_t<N> *r) { initial_slots<N>(r); });
}

// ---- Construction ---------------------------------------------------------------------

template <int N>
int build(img_t<N> *v, img_t<N> *parent_arg, const qvimdata *d, int mode, int mask, int bitsused, int scale)
{
    using W = typename dim_traits<N>::wind;
    if (!v) return QV_EARG;
    if (!parent_arg) {
        if constexpr (N == 2) qvimage_defnull(v);
        else qvimage3_defnull(v);
        return QV_EARG;
    }
    // Resolve before the record is cleared (a relative reference needs only v).
    std::memset(v, 0, sizeof *v);
    store_parent(v, parent_arg);
    img_t<N> *par = parent_of(v);
    state *s = st_of(v);
    s->share = static_cast<u8>(mode & 0xFF);
    place_view(v, par, s->share != 0);
    v->data = d ? *d : par->data;
    v->hints = par->hints;
    qviminitfacts(&v->facts, &v->data);
    s->maskcode = (mask && is_int(par)) ? 0x400u : 0u;
    s->scale = static_cast<u8>(scale & 0xFF);
    s->bits = static_cast<u8>(bitsused ? bitsused : (is_int(par) ? used_bits(par) : 0));
    s->swapk = nullptr;
    if (is_int(par) || (par->data.pixtype & 0xFF) == QVIM_FLOAT) {
        u32 sz = qvimdatasize(type_code(par->data));
        s->swapk = swap_kernel(sz);
    }
    set_tag(v->tag, N == 2 ? "QVIMCONV" : "QVIMCON3");
    v->aeiou = aeiou<N>;
    v->xwind = xwind<N>;
    initial_slots<N>(v);
    if (par == v) return 0;  // refused by the set-up slots
    W cur;
    std::memcpy(&cur, &v->window, sizeof cur);
    v->xwind(v, &cur, 's');
    return 0;
}

bool keep_last_pixie(qvimage *view)
{
    if (!view || !tag_is(view->tag, "QVIMCONV") || view->data.pixies != 4) return false;
    if (parent_of(view) == view) return false;
    st_of(view)->keeplast = 1;
    return view->ioread == entry<2>::io<conv_io<2, false>>;
}

bool line_steps(const qvimage *view, u32 dtype, conv::step &read, conv::step &write)
{
    read = write = conv::step{};
    if (!view || !tag_is(view->tag, "QVIMCONV")) return false;
    const qvimage *par = parent_of(const_cast<qvimage *>(view));
    if (par == view) return false;
    const state *s = st_of(const_cast<qvimage *>(view));
    if (view->ioread == entry<2>::io<conv_io<2, false>> && view->iorite == entry<2>::io<conv_io<2, true>>) {
        if (s->swap) return false;
        return conv::describe(s->rk, s->rshift, s->rmask, read) && conv::describe(s->wk, s->wshift, s->wmask, write);
    }
    if (view->ioread == entry<2>::io<fwd<2>::read> && view->iorite == entry<2>::io<fwd<2>::write>) {
        // A memory image serves the request with its own bit adjustment (a
        // shift or a mask of its stored elements).
        if (!tag_is(par->tag, "QVIMMEM") || (dtype & 0xFF) != type_code(par->data)) return false;
        for (int side = 0; side < 2; ++side) {
            const select::adjustment a = select::bit_adjust(par->data, par->facts, side, dtype);
            conv::step &st = side == 0 ? read : write;
            st = conv::unchanged(dtype);
            if ((a.code & select::adj_swap) || st.kind == conv::step::none) return false;
            switch (a.index & 3) {
            case 1: st.left = static_cast<int>(a.param & 31); break;
            case 2: st.right = static_cast<int>(a.param & 31); break;
            case 3: st.mask = a.param; break;
            default: break;
            }
        }
        return true;
    }
    return false;
}

}  // namespace qv::convview

QV_EXPORT int qvimage_converter(qvimage *view, qvimage *parent, const qvimdata *d, int mode, int mask, int bitsused,
                                int scale)
{
    return qv::convview::build<2>(view, parent, d, mode, mask, bitsused, scale);
}

QV_EXPORT int qvimage3_converter(qvimage3 *view, qvimage3 *parent, const qvimdata *d, int mode, int mask,
                                 int bitsused, int scale)
{
    return qv::convview::build<3>(view, parent, d, mode, mask, bitsused, scale);
}
