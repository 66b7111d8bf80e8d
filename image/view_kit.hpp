// Pieces shared by the image views (data-type converter, colour-space
// converter, colour slice, look-up-table, odd/even line and dimension adapter
// views): the parent reference (an address or a reference relative to the
// view's own record, resolved on every call), coordinate translation, access
// lengths and coordinate advance by scan mode, calls into the parent's slots
// with a dimension-free point, the no-op slot sets and the window set.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/image_record.hpp"

namespace qv::viewkit {

template <int N>
using img_t = typename dim_traits<N>::image;
template <int N>
using wind_t = typename dim_traits<N>::wind;

// Stack buffers of the converting transfers.
constexpr int chunk_bytes = 2048;
// Pixels of the larger of two pixel sizes (bytes) that fit in a stack chunk
// (a size of 0 or less counts as 1).
inline i32 chunk_pixels(i64 a, i64 b)
{
    const i64 big = a > b ? a : b;
    return static_cast<i32>(chunk_bytes / (big > 0 ? big : 1));
}
// Where the parent reference sits inside the private area.
constexpr size_t parent_at = QVIM_PARENT_OFFSET - 56;
// Bytes of the private area a view's own state may use.
constexpr size_t state_room = parent_at;
// Size of one image record, two- or three-dimensional alike.
constexpr i64 record_bytes = 452;
static_assert(sizeof(qvimage) == record_bytes && sizeof(qvimage3) == record_bytes, "image record size");

// A point of a view or a parent, z unused in two dimensions.
struct pt {
    int c[3];
};

template <typename Img>
constexpr int dims_of = std::is_same_v<Img, qvimage3> ? 3 : 2;

// ---- Parent reference -----------------------------------------------------------
//
// A view keeps, at byte 248 of its record, either its parent's address or a
// relative reference v (-128..-1) naming the record v + 65 places from the
// view in the same array of records. The reference is resolved again on every
// call, so a view and a neighbour it names keep working when the whole array
// is copied or moved.

template <typename View>
inline void store_parent(View *v, const void *parent)
{
    i64 ref = static_cast<i64>(reinterpret_cast<intptr_t>(parent));
    std::memcpy(v->priv + parent_at, &ref, sizeof ref);
}

// True for a value that names a neighbouring record rather than an address.
inline bool is_relative(const void *p)
{
    return reinterpret_cast<u64>(p) >= ~u64{0} - 127;
}

// The record a parent argument names, seen from the view at v (which need not
// be built yet: a relative reference needs only its address).
template <typename Parent, typename View>
inline Parent *resolve(const View *v, const void *arg)
{
    if (!arg) return nullptr;
    if (is_relative(arg)) {
        i64 rel = static_cast<i64>(reinterpret_cast<intptr_t>(arg));
        return reinterpret_cast<Parent *>(const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(v)) +
                                          (rel + 65) * record_bytes);
    }
    return static_cast<Parent *>(const_cast<void *>(arg));
}

// The parent of a view whose parent has another record type (or void).
template <typename Parent, typename View>
inline Parent *parent_as(const View *v)
{
    i64 ref;
    std::memcpy(&ref, v->priv + parent_at, sizeof ref);
    return resolve<Parent>(v, reinterpret_cast<const void *>(static_cast<intptr_t>(ref)));
}

// The parent of a view over a record of its own type.
template <typename Img>
inline Img *parent_of(const Img *v)
{
    return parent_as<Img>(v);
}

// Resolves a constructor's parent argument for a view record not yet built.
template <typename Img>
inline Img *resolve_arg(Img *v, Img *arg)
{
    return resolve<Img>(v, arg);
}

// A view whose parent is its own record: its slots refuse or do nothing.
template <typename Parent, typename View>
inline bool is_self(const View *v, const Parent *p)
{
    return static_cast<const void *>(p) == static_cast<const void *>(v);
}

// Window-relative coordinates of a point that lies outside every image: a
// parent drops such an entry.
constexpr i32 nowhere = INT32_MIN;

// ---- Coordinates ------------------------------------------------------------------

// View coordinates to parent coordinates: unchanged when sharing, else offset
// by the view window's near corner.
template <typename Img>
inline pt to_parent(const Img *v, bool share, pt p)
{
    if (share) return p;
    p.c[0] += v->window.nw.x;
    p.c[1] += v->window.nw.y;
    if constexpr (dims_of<Img> == 3) p.c[2] += v->window.nw.z;
    return p;
}

// Access-length functions kept as untyped pointers in the views' states.
inline void *acclenfunc(const qvimage *v, u32 mode) { return reinterpret_cast<void *>(qvimacclenfunc(v, mode)); }
inline void *acclenfunc(const qvimage3 *v, u32 mode) { return reinterpret_cast<void *>(qvim3acclenfunc(v, mode)); }
inline u64 acc(const qvimage *v, void *fn, const pt &p)
{
    return fn ? reinterpret_cast<qvimacclenfn>(fn)(v, p.c[0], p.c[1]) : 0;
}
inline u64 acc(const qvimage3 *v, void *fn, const pt &p)
{
    return fn ? reinterpret_cast<qvim3acclenfn>(fn)(v, p.c[0], p.c[1], p.c[2]) : 0;
}

// Scan of a mode: 0 x, 1 y, 2 z; -1 for a scan the dimension lacks.
template <int N>
inline int scan_of(u32 mode)
{
    u32 s = mode & 6;
    if (s == 0) return 0;
    if (s == 2) return 1;
    if (N == 3 && s == 4) return 2;
    return -1;
}
inline void advance(const qvimage *v, int scan, pt &p, u32 k)
{
    if (scan == 0) qvimnewcoordxscan(v, &p.c[0], &p.c[1], k);
    else qvimnewcoordyscan(v, &p.c[0], &p.c[1], k);
}
inline void advance(const qvimage3 *v, int scan, pt &p, u32 k)
{
    if (scan == 0) qvim3newcoordxscan(v, &p.c[0], &p.c[1], &p.c[2], k);
    else if (scan == 1) qvim3newcoordyscan(v, &p.c[0], &p.c[1], &p.c[2], k);
    else qvim3newcoordzscan(v, &p.c[0], &p.c[1], &p.c[2], k);
}

// ---- Calls into a parent -----------------------------------------------------------

inline u32 pread(qvimage *p, u32 opt, void *buf, u32 n, const pt &c) { return p->ioread(p, opt, buf, n, c.c[0], c.c[1]); }
inline u32 pread(qvimage3 *p, u32 opt, void *buf, u32 n, const pt &c)
{
    return p->ioread(p, opt, buf, n, c.c[0], c.c[1], c.c[2]);
}
inline u32 pwrite(qvimage *p, u32 opt, void *buf, u32 n, const pt &c) { return p->iorite(p, opt, buf, n, c.c[0], c.c[1]); }
inline u32 pwrite(qvimage3 *p, u32 opt, void *buf, u32 n, const pt &c)
{
    return p->iorite(p, opt, buf, n, c.c[0], c.c[1], c.c[2]);
}
inline u32 plen(qvimage *p, u32 n, const pt &c) { return p->iolen(p, n, c.c[0], c.c[1]); }
inline u32 plen(qvimage3 *p, u32 n, const pt &c) { return p->iolen(p, n, c.c[0], c.c[1], c.c[2]); }
inline int pmap(qvimage *p, qvimap *m, const pt &c) { return p->imap(p, m, c.c[0], c.c[1]); }
inline int pmap(qvimage3 *p, qvimap *m, const pt &c) { return p->imap(p, m, c.c[0], c.c[1], c.c[2]); }

// ---- Slot sets ------------------------------------------------------------------------

// The line slots (read, write, length) doing nothing; nop_io the wait too.
inline void nop_lines(qvimage *v)
{
    v->ioread = qvimnopio;
    v->iorite = qvimnopio;
    v->iolen = qvimnopiolen;
}
inline void nop_lines(qvimage3 *v)
{
    v->ioread = qvim3nopio;
    v->iorite = qvim3nopio;
    v->iolen = qvim3nopiolen;
}
inline void nop_io(qvimage *v)
{
    nop_lines(v);
    v->iowait = qvimnopiowait;
}
inline void nop_io(qvimage3 *v)
{
    nop_lines(v);
    v->iowait = qvim3nopiowait;
}
inline void nop_map(qvimage *v)
{
    v->imapset = qvimnopimapset;
    v->imap = qvimnopimap;
    v->imapr = qvimnopimapr;
}
inline void nop_map(qvimage3 *v)
{
    v->imapset = qvim3nopimapset;
    v->imap = qvim3nopimap;
    v->imapr = qvim3nopimapr;
}
inline void nop_bxt(qvimage *v)
{
    v->bxta = qvimnopbxta;
    v->bxtp = qvimnopbxtp;
    v->bxtw = qvimnopbxtw;
}
inline void nop_bxt(qvimage3 *v)
{
    v->bxta = qvim3nopbxta;
    v->bxtp = qvim3nopbxtp;
    v->bxtw = qvim3nopbxtw;
}

inline void make_null(qvimage *v) { qvimage_defnull(v); }
inline void make_null(qvimage3 *v) { qvimage3_defnull(v); }
inline bool inside(const qvxywind *e, const qvxywind *w) { return qvimchkwindsub(e, w) > 0; }
inline bool inside(const qvxyzwind *e, const qvxyzwind *w) { return qvim3chkwindsub(e, w) > 0; }
inline void null_window(qvimage *v) { qvimnullwind(v); }
inline void null_window(qvimage3 *v) { qvim3nullwind(v); }
inline bool supported(const qvimage *v, u32 dtype) { return qvimdatasupportedwoutconversion(v, dtype) > 0; }
inline bool supported(const qvimage3 *v, u32 dtype) { return qvim3datasupportedwoutconversion(v, dtype) > 0; }

template <typename Img>
inline auto *window_of(Img *v)
{
    return reinterpret_cast<wind_t<dims_of<Img>> *>(&v->window);
}
template <typename Img>
inline auto *extent_of(Img *v)
{
    return reinterpret_cast<wind_t<dims_of<Img>> *>(&v->extent);
}

// Extent and window of a new view: the parent's when sharing, else the size of
// the parent's window with the near corner at 0.
template <typename Img>
inline void place_view(Img *v, const Img *par, bool share)
{
    using W = wind_t<dims_of<Img>>;
    if (share) {
        std::memcpy(&v->extent, &par->extent, sizeof(W));
        std::memcpy(&v->window, &par->window, sizeof(W));
        return;
    }
    W e{};
    e.se.x = par->window.se.x - par->window.nw.x;
    e.se.y = par->window.se.y - par->window.nw.y;
    if constexpr (dims_of<Img> == 3) e.se.z = par->window.se.z - par->window.nw.z;
    std::memcpy(&v->extent, &e, sizeof(W));
    std::memcpy(&v->window, &e, sizeof(W));
}

// Clears a view record, keeps its parent reference and places it over the
// parent's geometry (read by the caller before the record was cleared, since
// a relative reference may name the record itself); answers the share flag
// of the constructor's mode.
template <typename Img>
inline u8 start_view(Img *v, const void *parent_arg, const Img *geometry, int mode)
{
    std::memset(v, 0, sizeof *v);
    store_parent(v, parent_arg);
    const u8 share = static_cast<u8>(mode & 0xFF);
    place_view(v, geometry, share != 0);
    return share;
}

// Whether the view's window equals the parent's full extent.
template <typename Img>
inline bool window_is_parent_extent(const Img *v, const Img *par)
{
    using W = wind_t<dims_of<Img>>;
    return std::memcmp(&v->window, &par->extent, sizeof(W)) == 0;
}

// The window set of a view ('s', 'w', 'i'): an accepted 's' installs the
// kind's initial slots through init(v); a sharing view also asks its parent to
// take the same window (its answer is not used). A view that is its own
// parent refuses a shared window set.
template <typename Img, typename Init>
inline wind_t<dims_of<Img>> *view_xwind(Img *v, wind_t<dims_of<Img>> *w, int letter, bool share, Init init)
{
    using W = wind_t<dims_of<Img>>;
    W *win = window_of(v);
    W *ext = extent_of(v);
    switch (letter) {
    case 's': {
        W nw = w ? *w : *ext;
        if (share) {
            Img *par = parent_of(v);
            if (par == v) return nullptr;
            par->xwind(par, &nw, 's');
        }
        *win = nw;
        if (!inside(ext, win)) {
            null_window(v);
            return nullptr;
        }
        init(v);
        return win;
    }
    case 'w':
        if (w) *w = *win;
        return win;
    case 'i': return ext;
    default: return nullptr;
    }
}

// The access word of a view over its parent's: the view's layers added to the
// low byte (capped at 255), flag bits replaced.
inline u32 layered(u32 a, u32 clear, u32 set, u32 layers)
{
    u32 l = (a & 0xFF) + layers;
    return (a & ~clear) | set | (l > 255 ? 255u : l);
}

// Raises the layer count of an access word answer by one (capped at 255) and
// sets the view's flag bit.
inline u32 access_word(u32 a, u32 flag)
{
    u32 layers = (a & 0xFF) + 1;
    if (layers > 255) layers = 255;
    return (a & ~(flag | 0xFFu)) | flag | layers;
}

// Element copy kernel for a pixel type (strided), null for other types.
inline pfbixfunc copy_kernel(u32 type)
{
    switch (type & 0xFF) {
    case 1: return npfbix_1to1_n;
    case 2: return npfbix_2to2_n;
    case 4: return npfbix_4to4_n;
    case 16: return npfbix_ftof_n;
    case 32: return npfbix_dtod_n;
    default: return nullptr;
    }
}

}  // namespace qv::viewkit
