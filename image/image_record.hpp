// Dimension traits shared by the two- and three-dimensional image kinds, so
// that each piece of the access layer is written once over the dimension.
#pragma once

#include <cstring>

#include "qv_image.h"
#include "qv_status.h"
#include "primitives/element_types.hpp"

namespace qv {

using i32 = std::int32_t;

template <int N>
struct dim_traits;

template <>
struct dim_traits<2> {
    using image = qvimage;
    using wind = qvxywind;
    using point = qvxy;
    using acclen_fn = qvimacclenfn;
    static constexpr int axes = 2;
    static constexpr char nulltag[8] = {'N', 'U', 'L', 'L', '2', 0, 0, 0};
};

template <>
struct dim_traits<3> {
    using image = qvimage3;
    using wind = qvxyzwind;
    using point = qvxyz;
    using acclen_fn = qvim3acclenfn;
    static constexpr int axes = 3;
    static constexpr char nulltag[8] = {'N', 'U', 'L', 'L', '3', 0, 0, 0};
};

// Coordinates of windows and points by axis index (0 x, 1 y, 2 z).
inline int32_t coord(const qvxy &p, int a) { return a == 0 ? p.x : p.y; }
inline int32_t coord(const qvxyz &p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }
inline void set_coord(qvxy &p, int a, int32_t v) { (a == 0 ? p.x : p.y) = v; }
inline void set_coord(qvxyz &p, int a, int32_t v) { (a == 0 ? p.x : a == 1 ? p.y : p.z) = v; }

template <typename W>
inline int32_t wsize(const W &w, int a) { return coord(w.se, a) - coord(w.nw, a); }

// Window sizes as 64-bit values (a window may be 2^31 pixels long on an axis).
template <typename Img>
inline i64 width_of(const Img *img) { return i64{img->window.se.x} - img->window.nw.x; }
template <typename Img>
inline i64 height_of(const Img *img) { return i64{img->window.se.y} - img->window.nw.y; }
inline i64 depth_of(const qvimage3 *img) { return i64{img->window.se.z} - img->window.nw.z; }

// An internal aeiou query: answered 1 by the kinds whose pixels are read from
// a file and never from memory (the file-backed images), and passed on
// unchanged by the dimension adapters; every other kind answers 0. A read
// from an image answering 1 cannot touch a memory image's pixels, so it may
// land straight in the lines of one that is being written.
constexpr u32 query_file_backed = 0x46494C45u;

// An internal aeiou query: a two-dimensional memory image whose maps are set
// up in row order answers 1 and fills the line_pitch record at ptr with its
// own address, the byte distance between the maps of successive window lines
// and the window rows [ylo, yhi) that lie inside its extent (a caller may
// have written a window reaching outside), with the window's width and
// whether its maps run on from one window line into the next (a map at the
// start of line y then reaches width x (window height - y) pixels, otherwise
// width); every other kind answers 0. A view that passes queries on answers
// for its parent, whose address is not the view's: the asker compares it.
constexpr u32 query_line_pitch = 0x50495443u;
struct line_pitch {
    const void *image;
    i64 pitch;
    i64 ylo, yhi;
    i64 width;
    bool runs_on;
};

// A pointer kept in a kind's state record. Image records sit at any multiple of 4, so a
// pointer there may lie 4 bytes off its natural alignment: it is stored and read through
// memcpy, and the state hands on the pointer itself, never the place that holds it.
template <typename T>
struct packed_ptr {
    unsigned char bytes[sizeof(T *)];
    T *get() const
    {
        T *p;
        std::memcpy(&p, bytes, sizeof p);
        return p;
    }
    void set(T *p) { std::memcpy(bytes, &p, sizeof p); }
};

// The kind-owned private area seen as a kind's own state record.
template <typename State, typename Img>
inline State *state_of(Img *img)
{
    static_assert(sizeof(State) <= QVIM_PRIVATE_SIZE, "state does not fit the private area");
    // Image records are packed to 4 bytes, so a caller's record may sit at any
    // multiple of 4: state records must be packed likewise (#pragma pack(4)).
    static_assert(alignof(State) <= 4, "state records must be packed to 4 bytes");
    return reinterpret_cast<State *>(img->priv);
}
template <typename State, typename Img>
inline const State *state_of(const Img *img)
{
    return reinterpret_cast<const State *>(img->priv);
}

inline bool tag_is(const char *tag, const char *want)
{
    char t[8] = {};
    std::memcpy(t, want, std::strlen(want) < 8 ? std::strlen(want) : 8);
    return std::memcmp(tag, t, 8) == 0;
}
inline void set_tag(char *tag, const char *name)
{
    std::memset(tag, 0, 8);
    std::memcpy(tag, name, std::strlen(name) < 8 ? std::strlen(name) : 8);
}

// The full-width pixie mask of p pixies (p 1..32), without a shift by 32.
inline u32 all_pixies(int p)
{
    if (p <= 0) return 0;
    if (p >= 32) return 0xFFFFFFFFu;
    return (u32{1} << p) - 1;
}

// Bytes of an element of a data-type code (0 for an unknown type): what
// qvimdatasize answers, for the library's own callers without the call.
inline u32 data_size(u32 code)
{
    switch (code & 0xFF) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 4;
    case 8: return 8;
    case 16: return 4;
    case 32: return 8;
    default: return 0;
    }
}

// Mask of the low b bits (b 0..32 and beyond), without a shift by 32.
inline u32 low_bits(u32 b) { return b >= 32 ? 0xFFFFFFFFu : (u32{1} << b) - 1; }

// The bits in use of a descriptor: an integer type's field, where 0 stands
// for the element's whole width (as qviminitdata takes 0); a real type's
// field as it stands. Every reader of the bits in use reads them here.
inline u32 used_bits(const qvimdata &d)
{
    const u32 b = d.use.bitsused;
    if (b != 0) return b;
    switch (d.pixtype & 0xFF) {
    case QVIM_UINT8: case QVIM_UINT16: case QVIM_UINT32: case QVIM_UINT64:
        return 8u * static_cast<u32>(d.pixtype & 0xFF);
    default: return 0;
    }
}
template <typename Img>
inline u32 used_bits(const Img *img)
{
    return used_bits(img->data);
}

}  // namespace qv
