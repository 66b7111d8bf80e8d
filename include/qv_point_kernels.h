/* Line kernels, part one: placeholders, integer and real point kernels,
   table translation, line reversal and curve tables.

   A line kernel applies one operation to n elements of one element type,
   named by the letter after npfpix: 1 uint8, 2 uint16, 4 uint32, f float,
   d double (0 marks a placeholder). Counts are in elements; strides are
   signed byte distances. Integer elements are unsigned and results wrap
   modulo the element width unless the kernel saturates or clamps. Kernels
   check nothing, allocate nothing and keep no state; n = 0 does nothing.

   Point kernels: k(line, n, x, y, parms) in place; x and y are ignored
   (except by the multi-value fills, which take the pixie count as x).
   Two-buffer forms k_i(src, dst, ignored, ignored, n, parms) and
   k_n(src, dst, srcstride, dststride, n, parms) write dst[i] = f(src[i]);
   src may equal dst. Integer blocks hold 32-bit fields, real blocks fields of
   the element type. Every point kernel is a pure function of the element
   value and its block, so it may be run once over a ramp of all values to
   build a look-up table. */
#ifndef QV_POINT_KERNELS_H
#define QV_POINT_KERNELS_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Placeholders for an element type without a kernel. npfpix0_nop does
   nothing; npfpix0_findnop answers "nothing found" (n, in 32 bits); the run
   finders answer 0 and write nothing; the threshold placeholders do nothing. */
QV_API void npfpix0_nop(void *line, uint64_t n, int32_t x, int32_t y, const void *parms);
QV_API int32_t npfpix0_findnop(const void *data, int64_t stride, uint64_t n, uint32_t value, const uint8_t *map);
QV_API int32_t npfpix0_find2nop(const void *data, int64_t stride, uint64_t n, uint32_t value, int32_t *out,
                                const uint8_t *map);
QV_API int32_t npfpix0_find3nop(const void *data, int64_t stride, uint64_t n, uint32_t value, uint32_t start,
                                uint32_t count, int32_t *out, const uint8_t *map);
QV_API void npfpix0_i1nn_thresh(void *line, uint64_t n, int64_t ignored, const int32_t *parms);
QV_API void npfpix0_i2nn_thresh(const void *src, void *dst, uint64_t n, int64_t ignored1, int64_t ignored2,
                                const int32_t *parms);

/* Logic with a constant {k} (at the element width): v AND k, v OR k, v XOR k. */
QV_API void npfpix1_and(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_and(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_and(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_or(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_or(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_or(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_xor(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_xor(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_xor(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Negation against {k}: (k - v) mod 2^W. Whole-element inversion (no block): NOT v. */
QV_API void npfpix1_neg(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_neg(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_neg(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

QV_API void npfpix1_neg255(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_negffff(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Wrapping add and subtract {k}: (v + k), (v - k) mod 2^W. */
QV_API void npfpix1_addmodulo(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_addmodulo(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_addmodulo(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_submodulo(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_submodulo(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_submodulo(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Saturating add {k}: the sum formed in 32 bits, capped at the element maximum. */
QV_API void npfpix1_addbound255(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_addboundffff(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Saturating add {k, max}: min(max, (v + k) mod 2^32). Subtract {k}: v - k if v > k, else 0. */
QV_API void npfpix1_addbound(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_addbound(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_subbound0(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_subbound0(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Halving (no block), shifts {k} by k AND 31 done in 32 bits (so narrow elements
   shifted by their width or more become 0, and a count of 32 shifts by 0). */
QV_API void npfpix1_shr1(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_shr1(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_shr1(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_shl(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_shl(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_shl(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_shr(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_shr(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_shr(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Rotations {count, bits} within the low bits bits, count single steps; right:
   v <- (v >> 1) | ((v & 1) << (bits - 1)), left: the top bit of the field re-enters
   at bit 0. Any count is done in bounded time; bits outside 1..W rotate the whole element. */
QV_API void npfpix1_rotl(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_rotl(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_rotl(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_rotr(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_rotr(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_rotr(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Bit test {value, mask}: value if (v AND mask) != 0, else 0. Fill {value}. */
QV_API void npfpix1_msb(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_msb(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_msb(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_set(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_set(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_set(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Bands {lo, hi, value}: value if lo <= v <= hi, else v; {lo, hi, in, out}: in or out. */
QV_API void npfpix1_threshold(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_threshold(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_threshold2(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_threshold2(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Scale {num, den, max}: min(max, num * v / den), the product wrapping in 32 bits (mul)
   or exact in 64 bits (mull). den = 0 is refused by the operations; here it stores max. */
QV_API void npfpix1_mul(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_mul(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

QV_API void npfpix1_mull(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_mull(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_mull(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Contrast stretch {lo, hi, max}: 0 for v <= lo, else min(max, (v - lo) * max / (hi - lo));
   hi <= lo is a step at lo (0 at or below, max above).
   Gamma {g, max}: max / max^e * v^e + 0.5 truncated, e = g / 1000, capped at max. */
QV_API void npfpix1_contrast(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_contrast(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_gamma(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_gamma(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Contrast about a pivot, double block {lo, hi, pivot, gain}. */
QV_API void npfpix1_contrastpivot(uint8_t *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpix2_contrastpivot(uint16_t *line, uint64_t n, int32_t x, int32_t y, const double *parms);

/* Gray code (no block): v XOR (v >> 1); inverse; bit reversal {bits} of the low bits bits
   (higher bits cleared; 0 for bits = 0 or above 32). */
QV_API void npfpix1_gray(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_gray(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_gray(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_gray1(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_gray1(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_gray1(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix1_reverse(uint8_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix2_reverse(uint16_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);
QV_API void npfpix4_reverse(uint32_t *line, uint64_t n, int32_t x, int32_t y, const uint32_t *parms);

/* Two-buffer forms: dst[i] = f(src[i]). */
QV_API void npfpix1_2shr1_i(const uint8_t *src, uint8_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2shr1_n(const uint8_t *src, uint8_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2shl_i(const uint8_t *src, uint8_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2shl_n(const uint8_t *src, uint8_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix2_2shl_i(const uint16_t *src, uint16_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix2_2shl_n(const uint16_t *src, uint16_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix4_2shl_i(const uint32_t *src, uint32_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix4_2shl_n(const uint32_t *src, uint32_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2shr_i(const uint8_t *src, uint8_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2shr_n(const uint8_t *src, uint8_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix2_2shr_i(const uint16_t *src, uint16_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix2_2shr_n(const uint16_t *src, uint16_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix4_2shr_i(const uint32_t *src, uint32_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix4_2shr_n(const uint32_t *src, uint32_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2rotl_i(const uint8_t *src, uint8_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2rotl_n(const uint8_t *src, uint8_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix2_2rotl_i(const uint16_t *src, uint16_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix2_2rotl_n(const uint16_t *src, uint16_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix4_2rotl_i(const uint32_t *src, uint32_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix4_2rotl_n(const uint32_t *src, uint32_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2rotr_i(const uint8_t *src, uint8_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix1_2rotr_n(const uint8_t *src, uint8_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix2_2rotr_i(const uint16_t *src, uint16_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix2_2rotr_n(const uint16_t *src, uint16_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);
QV_API void npfpix4_2rotr_i(const uint32_t *src, uint32_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, const uint32_t *parms);
QV_API void npfpix4_2rotr_n(const uint32_t *src, uint32_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, const uint32_t *parms);

/* Multi-value fill: element k * pixies + i of npixels pixels receives values[i]. */
QV_API void npfpix1_sets(uint8_t *line, uint64_t npixels, int32_t pixies, int32_t ignored, const int32_t *values);
QV_API void npfpix2_sets(uint16_t *line, uint64_t npixels, int32_t pixies, int32_t ignored, const int32_t *values);
QV_API void npfpix4_sets(uint32_t *line, uint64_t npixels, int32_t pixies, int32_t ignored, const int32_t *values);

/* Real point kernels; blocks {lo, hi, k} of the element type: reflect within the
   range (c - v, c = (hi - lo) + 2 lo); subtract bounded below by lo; add bounded
   above by hi; unbounded subtract, add and scale (v * k); bands as for integers;
   fill; ratio {num, den, max}: min(max, v * num / den); contrast {lo, hi, top}
   as for integers (hi <= lo: a step at lo, 0 at or below, top above), its
   quotient free of intermediate overflow: formed in double for floats (the
   double result rounded once), in long double for the doubles whose product
   (v - lo) top is not a normal double.
   Bounded scale {lo, hi, f}: f > 1 caps at hi, 0 < f <= 1 floors at lo, any other
   factor (0, negative, NaN) bounds the product on both sides. */
QV_API void npfpixf_neg(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_neg(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_subbound(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_subbound(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_addbound(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_addbound(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_scalebound(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_scalebound(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_subnobound(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_subnobound(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_addnobound(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_addnobound(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_scalenobound(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_scalenobound(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_threshold(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_threshold(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_threshold2(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_threshold2(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_set(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_set(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_mul(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_mul(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_contrast(float *line, uint64_t n, int32_t x, int32_t y, const float *parms);
QV_API void npfpixd_contrast(double *line, uint64_t n, int32_t x, int32_t y, const double *parms);
QV_API void npfpixf_sets(float *line, uint64_t npixels, int32_t pixies, int32_t ignored, const float *values);
QV_API void npfpixd_sets(double *line, uint64_t npixels, int32_t pixies, int32_t ignored, const double *values);

/* Table translation: v <- table[v] (xlat) or table[v AND m] (xlats, m the low bits
   bits; 8/16-bit kernels use the whole element for bits = 0, 32-bit kernels
   take m = 2^bits - 1 below 32, so bits = 0 maps through entry 0). */
QV_API void npfpix1_xlat(uint8_t *line, uint64_t n, int32_t ignored1, int32_t ignored2, const uint8_t *table);
QV_API void npfpix1_xlats(uint8_t *line, uint64_t n, int32_t bits, int32_t ignored, const uint8_t *table);
QV_API void npfpix1_xlat_n(uint8_t *line, int64_t stride, uint64_t n, int32_t ignored1, int32_t ignored2, const uint8_t *table);
QV_API void npfpix1_xlats_n(uint8_t *line, int64_t stride, uint64_t n, int32_t bits, int32_t ignored, const uint8_t *table);
QV_API void npfpix1_2xlat_i(const uint8_t *src, uint8_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, int32_t ignored3, const uint8_t *table);
QV_API void npfpix1_2xlat_n(const uint8_t *src, uint8_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, int32_t ignored, const uint8_t *table);
QV_API void npfpix1_2xlats_i(const uint8_t *src, uint8_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, int32_t bits, const uint8_t *table);
QV_API void npfpix1_2xlats_n(const uint8_t *src, uint8_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, int32_t bits, const uint8_t *table);
QV_API void npfpix2_xlat(uint16_t *line, uint64_t n, int32_t ignored1, int32_t ignored2, const uint16_t *table);
QV_API void npfpix2_xlats(uint16_t *line, uint64_t n, int32_t bits, int32_t ignored, const uint16_t *table);
QV_API void npfpix2_xlat_n(uint16_t *line, int64_t stride, uint64_t n, int32_t ignored1, int32_t ignored2, const uint16_t *table);
QV_API void npfpix2_xlats_n(uint16_t *line, int64_t stride, uint64_t n, int32_t bits, int32_t ignored, const uint16_t *table);
QV_API void npfpix2_2xlat_i(const uint16_t *src, uint16_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, int32_t ignored3, const uint16_t *table);
QV_API void npfpix2_2xlat_n(const uint16_t *src, uint16_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, int32_t ignored, const uint16_t *table);
QV_API void npfpix2_2xlats_i(const uint16_t *src, uint16_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, int32_t bits, const uint16_t *table);
QV_API void npfpix2_2xlats_n(const uint16_t *src, uint16_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, int32_t bits, const uint16_t *table);
QV_API void npfpix4_xlat(uint32_t *line, uint64_t n, int32_t ignored1, int32_t ignored2, const uint32_t *table);
QV_API void npfpix4_xlats(uint32_t *line, uint64_t n, int32_t bits, int32_t ignored, const uint32_t *table);
QV_API void npfpix4_xlat_n(uint32_t *line, int64_t stride, uint64_t n, int32_t ignored1, int32_t ignored2, const uint32_t *table);
QV_API void npfpix4_xlats_n(uint32_t *line, int64_t stride, uint64_t n, int32_t bits, int32_t ignored, const uint32_t *table);
QV_API void npfpix4_2xlat_i(const uint32_t *src, uint32_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, int32_t ignored3, const uint32_t *table);
QV_API void npfpix4_2xlat_n(const uint32_t *src, uint32_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, int32_t ignored, const uint32_t *table);
QV_API void npfpix4_2xlats_i(const uint32_t *src, uint32_t *dst, int64_t ignored1, int64_t ignored2, uint64_t n, int32_t bits, const uint32_t *table);
QV_API void npfpix4_2xlats_n(const uint32_t *src, uint32_t *dst, int64_t srcstride, int64_t dststride, uint64_t n, int32_t bits, const uint32_t *table);

/* Translate 8-bit elements; returns the count of nonzero results and stores the
   OR of v XOR table[v] over the line in *changed. */
QV_API uint32_t pfpix1_xlatdico(uint8_t *line, uint64_t n, const uint8_t *table, uint32_t *changed);

/* Line reversal in place: element i swaps with element n - 1 - i. */
QV_API void npfpix1_transpose(uint8_t *line, uint64_t n);
QV_API void npfpix1_transpose_n(uint8_t *line, int64_t stride, uint64_t n);
QV_API void npfpix2_transpose(uint16_t *line, uint64_t n);
QV_API void npfpix2_transpose_n(uint16_t *line, int64_t stride, uint64_t n);
QV_API void npfpix4_transpose(uint32_t *line, uint64_t n);
QV_API void npfpix4_transpose_n(uint32_t *line, int64_t stride, uint64_t n);
QV_API void npfpixf_transpose(float *line, uint64_t n);
QV_API void npfpixf_transpose_n(float *line, int64_t stride, uint64_t n);
QV_API void npfpixd_transpose(double *line, uint64_t n);
QV_API void npfpixd_transpose_n(double *line, int64_t stride, uint64_t n);

/* Curve tables of n entries: ramp start + i * step (32-bit wrapping);
   log max / ln(n) * ln(i + 1) + 0.5; exp exp(i * ln(max + 1) / n) + 0.5 - 1;
   gamma i^gamma * (n - 1) / (n - 1)^gamma + 0.5; truncated, stored at the
   element width. n = 1 gives the single entry 0. */
QV_API void npfpix1_patramp(uint8_t *table, uint64_t n, int32_t start, int32_t step);
QV_API void npfpix1_patlog(uint8_t *table, uint64_t n, uint32_t max);
QV_API void npfpix1_patexp(uint8_t *table, uint64_t n, uint32_t max);
QV_API void npfpix1_patgamma(uint8_t *table, uint64_t n, double gamma);
QV_API void npfpix2_patramp(uint16_t *table, uint64_t n, int32_t start, int32_t step);
QV_API void npfpix2_patlog(uint16_t *table, uint64_t n, uint32_t max);
QV_API void npfpix2_patexp(uint16_t *table, uint64_t n, uint32_t max);
QV_API void npfpix2_patgamma(uint16_t *table, uint64_t n, double gamma);

QV_END_DECLS

#endif /* QV_POINT_KERNELS_H */
