// All the window rows of an image at one pitch: where a memory image maps its
// rows in row order and its window lies inside its extent, row y of the
// window lies at base + y * pitch, and an operation may move its rows with
// plain memory copies (the quarter turns, flips and shifts).
#pragma once

#include <cstdint>

#include "ops/frame.hpp"

namespace qv::frame {

// Window rows 0 .. rows - 1 of `bytes` bytes at base + y * pitch.
struct pitched_rows {
    unsigned char *base = nullptr;
    i64 pitch = 0;
    i64 rows = 0, bytes = 0;

    unsigned char *row(i64 y) const { return base + y * pitch; }
};

// The rows of io when its maps reach all of them at one pitch: a memory image
// (not a view) whose maps are set up in row order in the form its line
// transfers deliver, lines of len pixels of pix bytes, `rows` of them.
inline bool rows_at_pitch(qvimage *io, i64 len, i64 rows, i64 pix, pitched_rows &out)
{
    if (len <= 0 || rows <= 0) return false;
    // What a mapper's first line and its pitched lines would find, without
    // the mapper: row 0 mapped whole with its elements whole, and the image's
    // pitch reaching every row of the window.
    qvimap map;
    map.count = 0;
    map.address = nullptr;
    map.increment = 0;
    map.length = 0;
    const int r = io->imap(io, &map, 0, 0);
    if (r <= 0 || map.count == 0) return false;
    const std::uintptr_t align = line_alignment(io, pix);
    // A power of two (element_alignment): the remainders below are masks.
    if ((align & (align - 1)) != 0) __builtin_unreachable();
    bool all = map.length >= static_cast<std::uint64_t>(len) && map.increment == pix &&
               elements_whole(map.address, align);
    line_pitch lp{};
    all = all && io->aeiou(io, query_line_pitch, 0, 0, &lp) == 1 && lp.image == io && len <= lp.width &&
          (lp.runs_on || map.length == static_cast<std::uint64_t>(lp.width)) &&
          static_cast<std::uintptr_t>(lp.pitch < 0 ? -lp.pitch : lp.pitch) % align == 0 && lp.ylo <= 0 &&
          lp.yhi >= rows;
    void *first = map.address;
    io->imapr(io, &map);
    if (!all) return false;
    out = pitched_rows{static_cast<unsigned char *>(first), lp.pitch, rows, len * pix};
    return true;
}

// The bytes the rows span, [lo, hi).
inline void span_of(const pitched_rows &r, std::uintptr_t &lo, std::uintptr_t &hi)
{
    const i64 last = (r.rows - 1) * r.pitch;
    lo = reinterpret_cast<std::uintptr_t>(r.base + (last < 0 ? last : 0));
    hi = reinterpret_cast<std::uintptr_t>(r.base + (last > 0 ? last : 0) + r.bytes);
}

// True when no byte of one set of rows lies within the span of the other.
inline bool rows_apart(const pitched_rows &a, const pitched_rows &b)
{
    std::uintptr_t alo, ahi, blo, bhi;
    span_of(a, alo, ahi);
    span_of(b, blo, bhi);
    return ahi <= blo || bhi <= alo;
}

// True when the two are the very same rows (an operation in place).
inline bool same_rows(const pitched_rows &a, const pitched_rows &b)
{
    return a.base == b.base && a.pitch == b.pitch && a.rows == b.rows && a.bytes == b.bytes;
}

// True when every row holds its elements (of elembytes bytes) whole, as
// kernels that take elements by their own type need (element_alignment).
inline bool rows_aligned(const pitched_rows &r, i64 elembytes)
{
    const std::uintptr_t a = element_alignment(elembytes);
    return elements_whole(r.base, a) && static_cast<std::uintptr_t>(r.pitch < 0 ? -r.pitch : r.pitch) % a == 0;
}

}  // namespace qv::frame
