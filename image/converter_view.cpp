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
using viewkit::advance;
using viewkit::chunk_bytes;
using viewkit::img_t;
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

// View coordinates to parent coordinates.
template <typename Img>
pt to_parent(const Img *v, pt p)
{
    if (st_of(const_cast<Img *>(v))->share) return p;
    p.c[0] += v->window.nw.x;
    p.c[1] += v->window.nw.y;
    if constexpr (std::is_same_v<Img, qvimage3>) p.c[2] += v->window.nw.z;
    return p;
}
template <typename Img>
pt mkpt(int x, int y, int z = 0)
{
    return pt{{x, y, z}};
}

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
    return is_int(p) ? p->data.use.bitsused : 0;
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

int wait_one2(qvimage *) { return 1; }
int wait_one3(qvimage3 *) { return 1; }
int bxtw_one2(qvimage *, u32, void *, void *) { return 1; }
int bxtw_one3(qvimage3 *, u32, void *, void *) { return 1; }

// ---- Line I/O forms -------------------------------------------------------------

template <int N>
u32 pass_read(img_t<N> *v, u32 opt, void *buf, u32 count, const pt &p)
{
    img_t<N> *par = parent_of(v);
    return pread(par, opt, buf, count, to_parent(v, p));
}
template <int N>
u32 pass_write(img_t<N> *v, u32 opt, void *buf, u32 count, const pt &p)
{
    img_t<N> *par = parent_of(v);
    return pwrite(par, opt, buf, count, to_parent(v, p));
}
template <int N>
u32 pass_len(img_t<N> *v, u32 count, const pt &p)
{
    img_t<N> *par = parent_of(v);
    return plen(par, count, to_parent(v, p));
}

template <int N>
u32 own_len(img_t<N> *v, u32 count, const pt &p)
{
    u64 a = acclen(v, st_of(v)->acc_a, p);
    return static_cast<u32>(a < count ? a : count);
}

template <int N, bool Write>
u32 split_io(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    img_t<N> *par = parent_of(v);
    auto *buf = static_cast<unsigned char *>(vbuf);
    u64 a = acclen(v, s->acc_a, p);
    u64 remaining = a < count ? a : count;
    u32 total = 0;
    const u64 step = u64{s->R} * s->n;
    while (remaining > 0) {
        u64 k = remaining;
        if (!s->share) {
            u64 b = acclen(v, s->acc_b, p);
            if (b < k) k = b;
        }
        if (k == 0) break;
        u32 moved = Write ? pwrite(par, opt, buf, static_cast<u32>(k), to_parent(v, p))
                          : pread(par, opt, buf, static_cast<u32>(k), to_parent(v, p));
        if (moved == 0) break;
        total += moved;
        buf += moved * step;
        advance(v, s->scan, p, moved);
        remaining -= moved;
    }
    return total;
}

template <int N>
u32 conv_read(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    img_t<N> *par = parent_of(v);
    auto *buf = static_cast<unsigned char *>(vbuf);
    u64 a = acclen(v, s->acc_a, p);
    u64 remaining = a < count ? a : count;
    u32 total = 0;
    if (s->n == 1 && s->direct) {
        while (remaining > 0) {
            qvimap m{};
            if (pmap(par, &m, to_parent(v, p)) <= 0) break;
            if (m.length == 0) {
                par->imapr(par, &m);
                break;
            }
            u64 k = remaining < m.length ? remaining : m.length;
            if (!s->share) {
                u64 b = acclen(v, s->acc_b, p);
                if (b < k) k = b;
            }
            if (k == 0) {
                par->imapr(par, &m);
                break;
            }
            pfbix rk = m.increment == s->P ? s->rki : s->rk;
            rk(m.address, buf, m.increment, s->R, k, s->rshift, s->rmask);
            par->imapr(par, &m);
            total += static_cast<u32>(k);
            buf += k * s->R;
            advance(v, s->scan, p, static_cast<u32>(k));
            remaining -= k;
        }
    }
    alignas(16) unsigned char chunk[chunk_bytes];
    opt &= ~u32{0x800};
    while (remaining > 0) {
        u64 k = remaining < u64(s->linechunk) ? remaining : u64(s->linechunk);
        if (!s->share) {
            u64 b = acclen(v, s->acc_b, p);
            if (b < k) k = b;
        }
        if (k == 0) break;
        u32 moved = pread(par, opt, chunk, static_cast<u32>(k), to_parent(v, p));
        if (moved == 0) break;
        u64 elems = u64{moved} * s->n;
        if (s->swap) s->swapk(chunk, chunk, s->P, s->P, elems, 0, 0);
        s->rki(chunk, buf, s->P, s->R, elems, s->rshift, s->rmask);
        total += moved;
        buf += elems * s->R;
        advance(v, s->scan, p, moved);
        remaining -= moved;
    }
    return total;
}

template <int N>
u32 conv_write(img_t<N> *v, u32 opt, void *vbuf, u32 count, pt p)
{
    state *s = st_of(v);
    img_t<N> *par = parent_of(v);
    auto *buf = static_cast<unsigned char *>(vbuf);
    u64 a = acclen(v, s->acc_a, p);
    u64 remaining = a < count ? a : count;
    u32 total = 0;
    if (s->n == 1 && s->direct) {
        while (remaining > 0) {
            qvimap m{};
            if (pmap(par, &m, to_parent(v, p)) <= 0) break;
            if (m.length == 0) {
                par->imapr(par, &m);
                break;
            }
            u64 k = remaining < m.length ? remaining : m.length;
            if (!s->share) {
                u64 b = acclen(v, s->acc_b, p);
                if (b < k) k = b;
            }
            if (k == 0) {
                par->imapr(par, &m);
                break;
            }
            pfbix wk = m.increment == s->P ? s->wki : s->wk;
            wk(buf, m.address, s->R, m.increment, k, s->wshift, s->wmask);
            par->imapr(par, &m);
            total += static_cast<u32>(k);
            buf += k * s->R;
            advance(v, s->scan, p, static_cast<u32>(k));
            remaining -= k;
        }
    }
    alignas(16) unsigned char chunk[chunk_bytes];
    opt = (opt & ~u32{0x800}) | QVIM_IO_SCRATCH;
    while (remaining > 0) {
        u64 k = remaining < u64(s->linechunk) ? remaining : u64(s->linechunk);
        if (!s->share) {
            u64 b = acclen(v, s->acc_b, p);
            if (b < k) k = b;
        }
        if (k == 0) break;
        u64 elems = k * s->n;
        s->wki(buf, chunk, s->R, s->P, elems, s->wshift, s->wmask);
        if (s->swap) s->swapk(chunk, chunk, s->P, s->P, elems, 0, 0);
        u32 moved = pwrite(par, opt, chunk, static_cast<u32>(k), to_parent(v, p));
        if (moved == 0) break;
        total += moved;
        buf += u64{moved} * s->n * s->R;
        advance(v, s->scan, p, moved);
        remaining -= moved;
    }
    return total;
}

// Slot entry points with the record's own argument lists.
#define QV_CONV_IO(NAME, IMPL)                                                                                  \
    u32 NAME##2(qvimage *v, u32 opt, void *buf, u32 count, int x, int y)                                       \
    {                                                                                                           \
        return IMPL<2>(v, opt, buf, count, pt{{x, y, 0}});                                                      \
    }                                                                                                           \
    u32 NAME##3(qvimage3 *v, u32 opt, void *buf, u32 count, int x, int y, int z)                               \
    {                                                                                                           \
        return IMPL<3>(v, opt, buf, count, pt{{x, y, z}});                                                      \
    }
template <int N>
u32 split_read(img_t<N> *v, u32 opt, void *buf, u32 count, pt p) { return split_io<N, false>(v, opt, buf, count, p); }
template <int N>
u32 split_write(img_t<N> *v, u32 opt, void *buf, u32 count, pt p) { return split_io<N, true>(v, opt, buf, count, p); }
QV_CONV_IO(ioread_supported, pass_read)
QV_CONV_IO(iorite_supported, pass_write)
QV_CONV_IO(ioread_almostsupported, split_read)
QV_CONV_IO(iorite_almostsupported, split_write)
QV_CONV_IO(ioreadpfbix, conv_read)
QV_CONV_IO(ioritepfbix, conv_write)
#undef QV_CONV_IO

u32 iolen_supported2(qvimage *v, u32 count, int x, int y) { return pass_len<2>(v, count, pt{{x, y, 0}}); }
u32 iolen_supported3(qvimage3 *v, u32 count, int x, int y, int z) { return pass_len<3>(v, count, pt{{x, y, z}}); }
u32 iolen2(qvimage *v, u32 count, int x, int y) { return own_len<2>(v, count, pt{{x, y, 0}}); }
u32 iolen3(qvimage3 *v, u32 count, int x, int y, int z) { return own_len<3>(v, count, pt{{x, y, z}}); }
int iowait_supported2(qvimage *v)
{
    qvimage *p = parent_of(v);
    return p->iowait(p);
}
int iowait_supported3(qvimage3 *v)
{
    qvimage3 *p = parent_of(v);
    return p->iowait(p);
}

template <int N>
void install_pass(img_t<N> *v)
{
    if constexpr (N == 2) {
        v->ioread = ioread_supported2;
        v->iorite = iorite_supported2;
        v->iowait = iowait_supported2;
        v->iolen = iolen_supported2;
    } else {
        v->ioread = ioread_supported3;
        v->iorite = iorite_supported3;
        v->iowait = iowait_supported3;
        v->iolen = iolen_supported3;
    }
}
template <int N>
void install_split(img_t<N> *v)
{
    if constexpr (N == 2) {
        v->ioread = ioread_almostsupported2;
        v->iorite = iorite_almostsupported2;
        v->iowait = iowait_supported2;
        v->iolen = iolen2;
    } else {
        v->ioread = ioread_almostsupported3;
        v->iorite = iorite_almostsupported3;
        v->iowait = iowait_supported3;
        v->iolen = iolen3;
    }
}
template <int N>
void install_conv(img_t<N> *v)
{
    if constexpr (N == 2) {
        v->ioread = ioreadpfbix2;
        v->iorite = ioritepfbix2;
        v->iowait = wait_one2;
        v->iolen = iolen2;
    } else {
        v->ioread = ioreadpfbix3;
        v->iorite = ioritepfbix3;
        v->iowait = wait_one3;
        v->iolen = iolen3;
    }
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
        install_pass<N>(v);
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
    u32 big = s->P > s->R ? s->P : s->R;
    u32 per = big * n;
    s->linechunk = static_cast<i32>(chunk_bytes / (per ? per : 1));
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
int ioset2(qvimage *v, u32 m, u32 d, u32 p) { return ioset<2>(v, m, d, p); }
int ioset3(qvimage3 *v, u32 m, u32 d, u32 p) { return ioset<3>(v, m, d, p); }

// ---- Block transfer ---------------------------------------------------------------

// Adds the view window's near corner to each 12-byte point entry.
template <int N>
bool translate_points(img_t<N> *v, u32 flags, void *points, u32 count)
{
    if (!(flags & 0x80) || st_of(v)->share) return false;
    int add[3] = {v->window.nw.x, v->window.nw.y, 0};
    if constexpr (N == 3) add[2] = v->window.nw.z;
    if (add[0] == 0 && add[1] == 0 && add[2] == 0) return false;
    auto *e = static_cast<unsigned char *>(points);
    for (u32 i = 0; i < count; ++i, e += 12) {
        for (int a = 0; a < N; ++a) {
            i32 c;
            std::memcpy(&c, e + 4 * a, 4);
            c += add[a];
            std::memcpy(e + 4 * a, &c, 4);
        }
    }
    return true;
}

template <int N>
int bxtp(img_t<N> *v, u32 flags, void *values, void *points, u32 count, int op)
{
    img_t<N> *par = parent_of(v);
    bool moved = translate_points<N>(v, flags, points, count);
    int r = par->bxtp(par, flags, values, points, count, op);
    return moved ? (r | 0x80) : r;
}
template <int N>
int bxta_forward(img_t<N> *v, u32 flags, void *values, void *points, u32 count, int op)
{
    img_t<N> *par = parent_of(v);
    v->bxtp(v, flags, values, points, count, op);
    return par->bxta(par, flags & ~u32{0x80}, values, points, count, op);
}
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
int bxtp2(qvimage *v, u32 f, void *a, void *b, u32 c, int o) { return bxtp<2>(v, f, a, b, c, o); }
int bxtp3(qvimage3 *v, u32 f, void *a, void *b, u32 c, int o) { return bxtp<3>(v, f, a, b, c, o); }
int bxta_supported2(qvimage *v, u32 f, void *a, void *b, u32 c, int o) { return bxta_forward<2>(v, f, a, b, c, o); }
int bxta_supported3(qvimage3 *v, u32 f, void *a, void *b, u32 c, int o) { return bxta_forward<3>(v, f, a, b, c, o); }
int bxta_unsupported2(qvimage *v, u32 f, void *a, void *b, u32 c, int o) { return bxta_convert<2>(v, f, a, b, c, o); }
int bxta_unsupported3(qvimage3 *v, u32 f, void *a, void *b, u32 c, int o)
{
    return bxta_convert<3>(v, f, a, b, c, o);
}
int bxtw_supported2(qvimage *v, u32 f, void *a, void *b)
{
    qvimage *p = parent_of(v);
    return p->bxtw(p, f, a, b);
}
int bxtw_supported3(qvimage3 *v, u32 f, void *a, void *b)
{
    qvimage3 *p = parent_of(v);
    return p->bxtw(p, f, a, b);
}

template <int N>
int bxts(img_t<N> *v, u32 mode, u32 dtype, u32 pixiemask)
{
    img_t<N> *par = parent_of(v);
    if (par == v) return QV_ESTATE;
    state *s = st_of(v);
    int r = par->bxts(par, mode, dtype, pixiemask);
    if (r >= 0 && !fdr(v, par, dtype)) {
        if constexpr (N == 2) {
            v->bxta = bxta_supported2;
            v->bxtp = bxtp2;
            v->bxtw = bxtw_supported2;
        } else {
            v->bxta = bxta_supported3;
            v->bxtp = bxtp3;
            v->bxtw = bxtw_supported3;
        }
        return 1;
    }
    nop_bxt(v);
    int n = pfbit_count(pixiemask);
    if (n == 0) return QV_EPIXIES;
    s->bn = static_cast<u8>(n);
    s->bP = static_cast<u8>(qvimdatasize(type_code(par->data)));
    s->bR = static_cast<u8>(qvimdatasize(dtype));
    u32 big = s->bP > s->bR ? s->bP : s->bR;
    u32 per = big * n;
    s->blockchunk = static_cast<i32>(chunk_bytes / (per ? per : 1));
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
    if constexpr (N == 2) {
        v->bxta = bxta_unsupported2;
        v->bxtp = bxtp2;
    } else {
        v->bxta = bxta_unsupported3;
        v->bxtp = bxtp3;
    }
    return 1;
}
int bxts2(qvimage *v, u32 m, u32 d, u32 p) { return bxts<2>(v, m, d, p); }
int bxts3(qvimage3 *v, u32 m, u32 d, u32 p) { return bxts<3>(v, m, d, p); }

// ---- Direct access -----------------------------------------------------------------

template <int N>
int imap(img_t<N> *v, qvimap *m, pt p)
{
    img_t<N> *par = parent_of(v);
    int r = pmap(par, m, to_parent(v, p));
    if (r < 0) return r;
    u64 c = acclen(v, st_of(v)->acc_c, p);
    if (m->length > c) m->length = c;
    return r;
}
int imap2(qvimage *v, qvimap *m, int x, int y) { return imap<2>(v, m, pt{{x, y, 0}}); }
int imap3(qvimage3 *v, qvimap *m, int x, int y, int z) { return imap<3>(v, m, pt{{x, y, z}}); }
void imapr2(qvimage *v, qvimap *m)
{
    qvimage *p = parent_of(v);
    p->imapr(p, m);
}
void imapr3(qvimage3 *v, qvimap *m)
{
    qvimage3 *p = parent_of(v);
    p->imapr(p, m);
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
    if constexpr (N == 2) {
        v->imap = imap2;
        v->imapr = imapr2;
    } else {
        v->imap = imap3;
        v->imapr = imapr3;
    }
    return par->imapset(par, mode, dtype, pixiemask);
}
int imapset2(qvimage *v, u32 m, u32 d, u32 p) { return imapset<2>(v, m, d, p); }
int imapset3(qvimage3 *v, u32 m, u32 d, u32 p) { return imapset<3>(v, m, d, p); }

// ---- Queries and window ---------------------------------------------------------------

template <int N>
u32 aeiou(img_t<N> *v, u32 code, int a3, int a4, void *ptr)
{
    img_t<N> *par = parent_of(v);
    switch (code) {
    case 'B': return 0x15555555u;
    case 'I': {
        u32 b = v->facts.pixsize > 0 ? static_cast<u32>(v->facts.pixsize) : 1u;
        return 0xFFFFFFFFu / b;
    }
    case 'b':
    case 'i':
    case 'm': {
        if (par == v) return 0;
        u32 a = par->aeiou(par, code, a3, a4, ptr);
        u32 layers = (a & 0xFF) + 1;
        return (a & ~u32{0x400FF}) | 0x40000u | (layers > 255 ? 255u : layers);
    }
    case 'e':
        if (a4 == 0 || par == v) return 0;
        return par->aeiou(par, code, a3, a4, ptr);
    default: return 0;
    }
}
u32 aeiou2(qvimage *v, u32 c, int a3, int a4, void *p) { return aeiou<2>(v, c, a3, a4, p); }
u32 aeiou3(qvimage3 *v, u32 c, int a3, int a4, void *p) { return aeiou<3>(v, c, a3, a4, p); }

template <int N>
void initial_slots(img_t<N> *v)
{
    nop_io(v);
    nop_bxt(v);
    nop_map_slots(v);
    if constexpr (N == 2) {
        v->iowait = wait_one2;
        v->bxtw = bxtw_one2;
        v->ioset = ioset2;
        v->bxts = bxts2;
        v->imapset = imapset2;
    } else {
        v->iowait = wait_one3;
        v->bxtw = bxtw_one3;
        v->ioset = ioset3;
        v->bxts = bxts3;
        v->imapset = imapset3;
    }
}


template <int N>
typename dim_traits<N>::wind *xwind(img_t<N> *v, typename dim_traits<N>::wind *w, int letter)
{
    using W = typename dim_traits<N>::wind;
    img_t<N> *par = parent_of(v);
    W *win = reinterpret_cast<W *>(&v->window);
    W *ext = reinterpret_cast<W *>(&v->extent);
    switch (letter) {
    case 's': {
        W nw = w ? *w : *ext;
        if (st_of(v)->share) {
            if (par == v) return nullptr;
            par->xwind(par, w, 's');
        }
        *win = nw;
        if (!inside(ext, win)) {
            null_window(v);
            return nullptr;
        }
        initial_slots<N>(v);
        return win;
    }
    case 'w':
        if (w) *w = *win;
        return win;
    case 'i': return ext;
    default: return nullptr;
    }
}
qvxywind *xwind2(qvimage *v, qvxywind *w, int l) { return xwind<2>(v, w, l); }
qvxyzwind *xwind3(qvimage3 *v, qvxyzwind *w, int l) { return xwind<3>(v, w, l); }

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
    s->bits = static_cast<u8>(bitsused ? bitsused : (is_int(par) ? par->data.use.bitsused : 0));
    s->swapk = nullptr;
    if (is_int(par) || (par->data.pixtype & 0xFF) == QVIM_FLOAT) {
        u32 sz = qvimdatasize(type_code(par->data));
        s->swapk = swap_kernel(sz);
    }
    set_tag(v->tag, N == 2 ? "QVIMCONV" : "QVIMCON3");
    if constexpr (N == 2) {
        v->aeiou = aeiou2;
        v->xwind = xwind2;
    } else {
        v->aeiou = aeiou3;
        v->xwind = xwind3;
    }
    initial_slots<N>(v);
    if (par == v) return 0;  // refused by the set-up slots
    W cur;
    std::memcpy(&cur, &v->window, sizeof cur);
    v->xwind(v, &cur, 's');
    return 0;
}

bool line_steps(const qvimage *view, u32 dtype, conv::step &read, conv::step &write)
{
    read = write = conv::step{};
    if (!view || !tag_is(view->tag, "QVIMCONV")) return false;
    const qvimage *par = parent_of(const_cast<qvimage *>(view));
    if (par == view) return false;
    const state *s = st_of(const_cast<qvimage *>(view));
    if (view->ioread == ioreadpfbix2 && view->iorite == ioritepfbix2) {
        if (s->swap) return false;
        return conv::describe(s->rk, s->rshift, s->rmask, read) && conv::describe(s->wk, s->wshift, s->wmask, write);
    }
    if (view->ioread == ioread_supported2 && view->iorite == iorite_supported2) {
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
