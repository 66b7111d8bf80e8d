// Lines written as columns, a tile at a time: the quarter turns and transposes
// of the nearest copy hand a group of destination columns (source lines,
// resampled or not) to one call, which moves them through a small tile that
// stays in the first-level cache. Both sides are then walked a cache line at a
// time: a column written pixel by pixel at the row pitch touches a new cache
// line per pixel, and rows whose pitch is a power of two all fall into the
// same few cache sets.
#pragma once

#include <cstddef>

#include "primitives/element_types.hpp"

namespace qv::tiles {

// The switch that sends the quarter turns and transposes of the nearest copy
// and the direct rows of the reversing and shifting copies back to their
// plain paths, line transfers through the images' slots (the reference their
// quicker paths must match byte for byte). Read once per process.
inline constexpr const char *kTurnReference = "QV_TURN_REFERENCE";

// Lines a group should hold for pixels of ps bytes: one cache line of each
// destination row (64 bytes), at least 4 lines, at most 64. Pixels of 3 bytes
// go 16 lines at a time (48 bytes of each destination row): their tile widens
// them to 4 bytes and moves them as 4-byte pixels.
constexpr int group_lines(i64 ps)
{
    return ps == 3 ? 16 : ps >= 16 ? 4 : static_cast<int>((64 + ps - 1) / ps);
}

// Writes g lines of n pixels of ps bytes as columns: pixel j of line k goes
// to dst + j * dpitch + k * ps (dpitch may be negative; the rows of the
// destination do not overlap one another nor the lines). Any g >= 1 and
// n >= 0; the tiles are quickest with g = group_lines(ps) and pixels of 1,
// 2, 3 (with SSSE3), 4 or 8 bytes.
void lines_to_columns(const unsigned char *const *lines, int g, i64 n, i64 ps, unsigned char *dst, i64 dpitch);

// Two rows crossed: d0 takes s1 and d1 takes s0 (bytes each), 16 bytes of
// both read before either is written, so that d0 may be s0 and d1 be s1 (two
// rows exchanged in place). Otherwise the four rows lie apart, or d0 is d1
// and s0 is s1 (a row copied once). A loop of its own rather than two calls
// of memcpy, which took a quarter longer on rows of a few thousand bytes.
void rows_crossed(const unsigned char *s0, const unsigned char *s1, unsigned char *d0, unsigned char *d1, i64 bytes);

// A line of n pixels of ps bytes copied from its end: pixel j of dst is
// pixel n - 1 - j of src (the pixels' own bytes in their order). The two do
// not overlap.
void pixels_reversed(const unsigned char *src, unsigned char *dst, i64 n, i64 ps);

}  // namespace qv::tiles
