// Means of whole-factor boxes: each output element is the mean of a k x m box
// of source elements (k across, m rows), rounded half up, exactly:
// (S + N / 2) / N for a box sum S of N elements. The area averaging copy, the
// print chain's area stage and the block reduction share these kernels where
// every weight of their boxes is 1.
//
// A caller whose own rule is the float quotient rounded by (int)(S / N + 0.5)
// gets the same bytes while S is exact in a float and N (maxval + 1) < 2^24:
// a quotient below a half lies at least 1 / (2N) under it, more than half a
// float step there, so it cannot round onto the half (box_quotient_exact).
#pragma once

#include <cstddef>

#include "primitives/element_types.hpp"

namespace qv::box {

// True when the environment variable QV_AREA_REFERENCE is set to anything but
// "" or "0": the area copy, the print chain's area stage and the block
// reduction then take their plain paths (the reference that the box means
// must match byte for byte; tests and fuzz targets compare the two). Read once
// per call.
bool plain_only();

// True when the float rule (int)(float(S) / float(N) + 0.5) gives the exact
// rounded mean for every box of n elements of values at most maxval.
constexpr bool quotient_exact(u64 n, u64 maxval) { return n > 0 && n * (maxval + 1) < (u64{1} << 24); }

// Column sums of rows 0 .. m - 1 (m >= 1): sums[e] = sum of rows[r][e], for e < n.
// The 16-bit sums hold m * 255 (m <= 257); the 32-bit ones any m this library
// reaches for 8-bit rows and m <= 65537 for 16-bit rows.
void column_sums(const u8 *const *rows, size_t m, u16 *sums, size_t n);
void column_sums(const u8 *const *rows, size_t m, u32 *sums, size_t n);
void column_sums(const u16 *const *rows, size_t m, u32 *sums, size_t n);

// Adds one row into column sums (first: stores it): sums[e] += row[e], e < n.
void add_row(const u8 *row, u16 *sums, size_t n, bool first);

// Box means from column sums: pixel i of p elements takes the k pixels
// i * k .. i * k + k - 1 of the sums, element by element, divided by count
// (k times the rows summed), rounded half up. npix output pixels; the sums
// hold at least npix * k * p elements. count * maxval of the sums' rows must
// stay below 2^32.
void means(const u16 *sums, u8 *out, size_t npix, size_t k, int p, u32 count);
void means(const u32 *sums, u8 *out, size_t npix, size_t k, int p, u32 count);
void means(const u32 *sums, u16 *out, size_t npix, size_t k, int p, u32 count);

// Means of 2 x 2 boxes of one-element pixels straight from two rows: out[i] =
// (a[2i] + a[2i+1] + b[2i] + b[2i+1] + 2) / 4, for i < npix.
void means_2x2(const u8 *a, const u8 *b, u8 *out, size_t npix);

// Rows of m source rows to means of k x m boxes, in one call: the 2 x 2
// one-element case straight from the rows, the rest through column sums in
// `scratch` (at least npix * k * p elements of u16 for 8-bit sources with
// m <= 257, else u32).
void row_means(const u8 *const *rows, size_t m, u8 *out, size_t npix, size_t k, int p, void *scratch);
void row_means(const u16 *const *rows, size_t m, u16 *out, size_t npix, size_t k, int p, void *scratch);

// Bytes of scratch row_means needs.
inline size_t row_means_scratch(size_t elems, size_t m, size_t elem_size)
{
    return elems * (elem_size == 1 && m <= 257 ? sizeof(u16) : sizeof(u32));
}

}  // namespace qv::box
