// Whole runs of contiguous 8-bit colour pixels converted a block at a time: the
// three components are split into planes with byte shuffles, each plane worked
// as a vector, and the results put back together. Each kernel stores exactly
// what the one-pixel colour kernel of the same conversion stores (qv_colour_kernels.h);
// the copies that convert whole images use these on the rows of memory images.
//
// Source and destination runs must not overlap (callers with overlapping rows
// convert into a separate line first). Divisions are done as float divisions
// of integers below 2^24 by integers of at least 1, whose truncation is the
// integer quotient (see exact_quotient).
#pragma once

#include <cstdint>

#include "primitives/element_types.hpp"

namespace qv::colour::rows {

// The switch that sends the converting and component copies down their plain
// path, through the colour views and the line transfers, pixel by pixel.
inline constexpr const char *kColourReference = "QV_COLOUR_REFERENCE";

// floor(n / d) for integers 0 <= n < 2^24 and 1 <= d < 2^24, from one float
// division: the quotient rounded to float lies within n / d * 2^-24 < 1 / d of
// n / d, nearer than the next integer above a quotient that is not whole, and a
// whole quotient is exact. Written for vector loops (the compiler turns it into
// a packed division).
inline std::int32_t exact_quotient(std::int32_t n, std::int32_t d)
{
    return static_cast<std::int32_t>(static_cast<float>(n) / static_cast<float>(d));
}

// (w0 c0 + w1 c1 + w2 c2) >> 8 of each 3-byte pixel into one byte, the weights
// 0..256 with a sum of at most 257 (the grey weights): npfclx1_matrix3sl8r0.
void weighted_sum3(const u8 *src, u8 *dst, u64 count, const std::int32_t *weights);

// RGB (or BGR) to Y, Cr, Cb with the 8-bit table RGBtoYCRCBmatrix8, centre 128,
// clamped to 0..255: npfclx1_RGBtoYCrCb8 (npfclx1_BGRtoYCrCb8).
void rgb_to_ycc8(const u8 *src, u8 *dst, u64 count, bool bgr);

// Y, Cr, Cb to RGB (or BGR) with the 8-bit table YCRCBtoRGBmatrix8, clamped to
// 0..255: npfclx1_YCrCb8toRGB (npfclx1_YCrCb8toBGR).
void ycc8_to_rgb(const u8 *src, u8 *dst, u64 count, bool bgr);

// Grey into all three components: npfclx1_matrix31sl8r0 with GREYtoRGBmatrix8
// ((256 c) >> 8 is c).
void grey_to_three(const u8 *src, u8 *dst, u64 count);

// RGB (or BGR) to brightness, saturation, hue with all 8 bits in use
// (npfclx1_RGBtoBSH, npfclx1_BGRtoBSH), and back (npfclx1_BSHtoRGB, npfclx1_BSHtoBGR).
void rgb_to_bsh8(const u8 *src, u8 *dst, u64 count, bool bgr);
void bsh8_to_rgb(const u8 *src, u8 *dst, u64 count, bool bgr);

// Element k of each of count pixels of `from` elements into element j of pixels of
// `to` elements (elements of es bytes: 1, 2, 4 or 8); the other elements of the
// destination pixels keep their contents.
void move_component(const u8 *src, int from, int k, u8 *dst, int to, int j, int es, u64 count);

}  // namespace qv::colour::rows
