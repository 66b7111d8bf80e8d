/* Colour kernels: runs of multi-component pixels converted between colour layouts
   (component order, palettes, brightness-saturation-hue, CMY and CMYK, 4:2:2 pairs,
   YCrCb, and 3x4, 1x3 and 3x1 colour matrices), for pixels of uint8 (letter 1),
   uint16 (2), uint32 (4), float (f) and double (d) components in host byte order.

   Common form (pfclxfunc): k(src, dst, srcstride, dststride, count, value, arg).
   src and dst point at the first pixel of each run, whose elements are of the type
   the letter names; the strides are signed byte distances from one pixel to the
   next (a stride may exceed the pixel, skipping further components); count is in
   pixels, 0 does nothing, pixels are processed in ascending order.
   - value: the largest component value 2^n - 1 for the general YCrCb kernels and the
     clamping matrix kernels that name it; the pixel phase for the 4:2:2 kernels;
     ignored elsewhere. A value beyond the element's range means the full range.
   - arg: a pointer to an int holding the bits in use n for the integer BSH, CMY and
     CMYK kernels (null or 0: the full element width); the coefficient matrix for the
     YCrCb and matrix kernels (int32 for uint8 and uint16, double for the others);
     ignored elsewhere.
   Kernels whose output pixel has as many components as the input read all of a
   pixel's components before writing any, so src may equal dst with equal strides.
   Kernels that change the component count (CMYK, 4:2:2, matrix3, matrix31) need
   separate source and destination memory. Components of a destination pixel beyond
   those a kernel writes keep their contents (a caller that produces a pad component
   clears it itself). The kernels check nothing and return nothing.

   _1i kernels work in place on contiguous pixels at src (3 or 4 components); dst,
   the strides, value and arg are ignored.

   Palette kernels: k(index, dst, indexstride, dststride, count, palette) copy
   components 0, 1, 2 of entry k = index element (unsigned) to dst[0..2]; entries
   have 3 (BGRLut3) or 4 (BGRLut4, the fourth not read) elements of the
   destination's type. The palette must hold an entry for every index value that can
   occur: 2^b entries for indices of b bits (256 for full uint8 indices); a caller
   holding a shorter palette pads it with zero entries.

   BSH pixels are (brightness, saturation, hue). Integer types: brightness and
   saturation 0..M, hue in units of which M + 1 make a full turn, M = 2^n - 1 for the
   bits in use; float and double: brightness and saturation 0..1, hue in degrees
   (hues outside 0..360 are reduced into the range).

   CMY: each component the complement of its partner (W - x, or 1 - x). CMYK: full
   black replacement, K = W - max(R, G, B), C = max - R, M = max - G, Y = max - B.

   4:2:2 kernels (uint8): each output pixel is two bytes, luminance and one
   chrominance, Cr where (value + i) is even and Cb where it is odd; YUYV puts the
   luminance first, UYVY the chrominance.

   YCrCb: rows of a 3x4 int32 matrix (column 3 ignored) in units of 1/256 (uint8) or
   1/4096 (uint16): to YCrCb rows Y, Cr, Cb from R, G, B; from YCrCb rows R, G, B
   from Y, Cr, Cb. YCrCb8 kernels use the chroma centre 128 and clamp to 0..255; the
   general kernels use the centre (W + 1) >> 1 and clamp to 0..W, W = value. The
   YCrCbtoYCbCr kernels exchange components 1 and 2 (src may equal dst).

   Matrix kernels matrix<shape>[sl<bits>]r<0|1>: shape 34 a 3x4 matrix (three
   outputs from three inputs plus the offset column), 3 a row (one output from three
   inputs), 31 a column (three outputs from one input); sl8/sl12 int32 coefficients
   in units of 1/256 or 1/4096; r1 clamps (to 0..W, to the element's range for
   matrix3sl8r1, or to 0..1 for float and double), r0 stores the low bits (integers)
   or the plain result (reals); matrjx applies a matrix written for RGB to BGR pixels.
   Integer products and sums are 64-bit, so no 32-bit matrix entry overflows. */
#ifndef QV_COLOUR_KERNELS_H
#define QV_COLOUR_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* The shared form of the colour kernels. */
typedef void (*pfclxfunc)(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count,
                          int value, const void *arg);

/* Component order: in-place swaps (contiguous pixels) and strided copies */
QV_API void npfclx1_RGB3toBGR3_1i(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_RGB3toBGR3_1i(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_RGB3toBGR3_1i(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_RGB3toBGR3_1i(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_RGB3toBGR3_1i(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_RGB4toBGR4_1i(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_RGB4toBGR4_1i(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_RGBxtoBGRx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_RGBxtoBGRx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_RGBxtoBGRx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_RGBxtoBGRx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_RGBxtoBGRx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_RGBxtoRGBx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_RGBxtoRGBx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_RGBxtoRGBx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_RGBxtoRGBx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_RGBxtoRGBx_2n(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);

/* Palettes: index run to destination pixels */
QV_API void npfclx1_BGRLut3toBGRx(const uint8_t *index, uint8_t *dst, int64_t indexstride, int64_t dststride, size_t count, const uint8_t *palette);
QV_API void npfclx2_BGRLut3toBGRx(const uint16_t *index, uint16_t *dst, int64_t indexstride, int64_t dststride, size_t count, const uint16_t *palette);
QV_API void npfclx4_BGRLut3toBGRx(const uint32_t *index, uint32_t *dst, int64_t indexstride, int64_t dststride, size_t count, const uint32_t *palette);
QV_API void npfclx1_BGRLut4toBGRx(const uint8_t *index, uint8_t *dst, int64_t indexstride, int64_t dststride, size_t count, const uint8_t *palette);
QV_API void npfclx2_BGRLut4toBGRx(const uint16_t *index, uint16_t *dst, int64_t indexstride, int64_t dststride, size_t count, const uint16_t *palette);
QV_API void npfclx4_BGRLut4toBGRx(const uint32_t *index, uint32_t *dst, int64_t indexstride, int64_t dststride, size_t count, const uint32_t *palette);

/* Brightness, saturation, hue */
QV_API void npfclx1_RGBtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BGRtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BSHtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BSHtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_RGBtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_BGRtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_BSHtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_BSHtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_RGBtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_BGRtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_BSHtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_BSHtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_RGBtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_BGRtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_BSHtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_BSHtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_RGBtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_BGRtoBSH(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_BSHtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_BSHtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);

/* CMY and CMYK */
QV_API void npfclx1_RGBtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BGRtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_CMYtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_CMYtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_RGBtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BGRtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_CMYKtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_CMYKtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_RGBtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_BGRtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_CMYtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_CMYtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_RGBtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_BGRtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_CMYKtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_CMYKtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_RGBtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_BGRtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_CMYtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_CMYtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_RGBtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_BGRtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_CMYKtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_CMYKtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_RGBtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_BGRtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_CMYtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_CMYtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_RGBtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_BGRtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_CMYKtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_CMYKtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_RGBtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_BGRtoCMY(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_CMYtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_CMYtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_RGBtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_BGRtoCMYK(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_CMYKtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_CMYKtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);

/* 4:2:2 luminance-chrominance pairs from 8-bit RGB or BGR */
QV_API void npfclx1_RGBtoYUYV_std(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BGRtoYUYV_std(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_RGBtoUYVY_std(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BGRtoUYVY_std(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);

/* YCrCb */
QV_API void npfclx1_YCrCb8toRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_YCrCb8toBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_RGBtoYCrCb8(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BGRtoYCrCb8(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_YCrCbtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_YCrCbtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_RGBtoYCrCb(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_BGRtoYCrCb(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_YCrCbtoRGB(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_YCrCbtoBGR(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_RGBtoYCrCb(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_BGRtoYCrCb(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_YCrCbtoYCbCr(const uint8_t *src, uint8_t *dst, int64_t srcstride, int64_t dststride, size_t count);
QV_API void npfclx2_YCrCbtoYCbCr(const uint16_t *src, uint16_t *dst, int64_t srcstride, int64_t dststride, size_t count);
QV_API void npfclx4_YCrCbtoYCbCr(const uint32_t *src, uint32_t *dst, int64_t srcstride, int64_t dststride, size_t count);
QV_API void npfclxf_YCrCbtoYCbCr(const float *src, float *dst, int64_t srcstride, int64_t dststride, size_t count);
QV_API void npfclxd_YCrCbtoYCbCr(const double *src, double *dst, int64_t srcstride, int64_t dststride, size_t count);

/* Colour matrices */
QV_API void npfclx1_matrix34sl8r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_matrix34sl12r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_matrjx34sl12r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_matrix3sl8r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_matrix3sl8r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx1_matrix31sl8r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_matrix34sl8r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_matrix34sl12r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_matrjx34sl12r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_matrix3sl8r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_matrix3sl8r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx2_matrix31sl8r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_matrix34r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_matrix34r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_matrjx34r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_matrix3r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_matrix3r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclx4_matrix31r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_matrix34r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_matrix34r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_matrjx34r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_matrix3r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_matrix3r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxf_matrix31r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_matrix34r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_matrix34r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_matrjx34r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_matrix3r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_matrix3r1(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);
QV_API void npfclxd_matrix31r0(const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg);

QV_END_DECLS

#endif /* QV_COLOUR_KERNELS_H */
