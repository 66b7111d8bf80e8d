/* Neighbourhood line kernels: fixed 3x3 filters, bitwise 3x3 erosion and dilation,
   and generic integer NxN convolution of one output line.

   Neighbourhood form: k(lines, out, N, width, parms, coef). lines[0..2] are the rows above,
   at and below the output row (lines[0..N-1] for pfpix2_Nconvl); out receives elements
   1 .. width-2 (h .. width-1-h for NxN, h = N >> 1); the border elements are never written.
   parms: {max} for the fixed filters, {mask} for erosion and dilation, nothing for the 421
   lowpass, {max, flags, offset, divisor} for the 16-bit convolutions. coef: int32 row-major
   coefficients (the weighted lowpass reads only coef[4], its centre weight).

   Line convolution form (8-bit): k(width, N, lines, coef, offset, divisor, flags), lines[0]
   the output line and lines[1..N] the input rows from top to bottom. Flags bit 0 takes the
   absolute value, bit 1 replaces the result by centre minus result. */
#ifndef QV_NEIGHBOUR_KERNELS_H
#define QV_NEIGHBOUR_KERNELS_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

#define QV_NBY_DECL1(name) \
    QV_API void name(const uint8_t *const *lines, uint8_t *out, uint32_t N, uint64_t width, \
                     const int32_t *parms, const int32_t *coef);
#define QV_NBY_DECL2(name) \
    QV_API void name(const uint16_t *const *lines, uint16_t *out, uint32_t N, uint64_t width, \
                     const int32_t *parms, const int32_t *coef);

/* Fixed 3x3 filters, 8-bit. */
QV_NBY_DECL1(pfpix1_3lowpass)
QV_NBY_DECL1(pfpix1_3lowpass421)
QV_NBY_DECL1(pfpix1_3sharpen51111)
QV_NBY_DECL1(pfpix1_3sharpen61111)
QV_NBY_DECL1(pfpix1_3sharpen41100)
QV_NBY_DECL1(pfpix1_3sharpen40011)
QV_NBY_DECL1(pfpix1_3edgehorz)
QV_NBY_DECL1(pfpix1_3edgehorzul)
QV_NBY_DECL1(pfpix1_3edgehorzlu)
QV_NBY_DECL1(pfpix1_3edgevert)
QV_NBY_DECL1(pfpix1_3edgevertlr)
QV_NBY_DECL1(pfpix1_3edgevertrl)
QV_NBY_DECL1(pfpix1_3edgelaplac4)
QV_NBY_DECL1(pfpix1_3edgelaplac4ceDiv4)
QV_NBY_DECL1(pfpix1_3edgelaplac4ecDiv4)
QV_NBY_DECL1(pfpix1_3edgelaplac8)
QV_NBY_DECL1(pfpix1_3edgelaplac8ceDiv8)
QV_NBY_DECL1(pfpix1_3edgelaplac8ecDiv8)
/* Bitwise 3x3 erosion and dilation, 8-bit; parms[0] is the bit mask of the output. */
QV_NBY_DECL1(pfpix1_3erode)
QV_NBY_DECL1(pfpix1_3dilate)

/* Fixed 3x3 filters, 16-bit: the i and l names of one filter compute the same result. */
QV_NBY_DECL2(pfpix2_3lowpassi)
QV_NBY_DECL2(pfpix2_3lowpassl)
QV_NBY_DECL2(pfpix2_3lowpass421i)
QV_NBY_DECL2(pfpix2_3lowpass421l)
QV_NBY_DECL2(pfpix2_3sharpen51111i)
QV_NBY_DECL2(pfpix2_3sharpen51111l)
QV_NBY_DECL2(pfpix2_3sharpen61111i)
QV_NBY_DECL2(pfpix2_3sharpen61111l)
QV_NBY_DECL2(pfpix2_3sharpen41100i)
QV_NBY_DECL2(pfpix2_3sharpen41100l)
QV_NBY_DECL2(pfpix2_3sharpen40011i)
QV_NBY_DECL2(pfpix2_3sharpen40011l)
QV_NBY_DECL2(pfpix2_3edgehorzi)
QV_NBY_DECL2(pfpix2_3edgehorzl)
QV_NBY_DECL2(pfpix2_3edgehorziul)
QV_NBY_DECL2(pfpix2_3edgehorzlul)
QV_NBY_DECL2(pfpix2_3edgehorzilu)
QV_NBY_DECL2(pfpix2_3edgehorzllu)
QV_NBY_DECL2(pfpix2_3edgeverti)
QV_NBY_DECL2(pfpix2_3edgevertl)
QV_NBY_DECL2(pfpix2_3edgevertilr)
QV_NBY_DECL2(pfpix2_3edgevertllr)
QV_NBY_DECL2(pfpix2_3edgevertirl)
QV_NBY_DECL2(pfpix2_3edgevertlrl)
QV_NBY_DECL2(pfpix2_3edgelaplac4i)
QV_NBY_DECL2(pfpix2_3edgelaplac4l)
QV_NBY_DECL2(pfpix2_3edgelaplac4iceDiv4)
QV_NBY_DECL2(pfpix2_3edgelaplac4lceDiv4)
QV_NBY_DECL2(pfpix2_3edgelaplac4iecDiv4)
QV_NBY_DECL2(pfpix2_3edgelaplac4lecDiv4)
QV_NBY_DECL2(pfpix2_3edgelaplac8i)
QV_NBY_DECL2(pfpix2_3edgelaplac8l)
QV_NBY_DECL2(pfpix2_3edgelaplac8iceDiv8)
QV_NBY_DECL2(pfpix2_3edgelaplac8lceDiv8)
QV_NBY_DECL2(pfpix2_3edgelaplac8iecDiv8)
QV_NBY_DECL2(pfpix2_3edgelaplac8lecDiv8)

/* Generic 16-bit convolutions: parms = {max, flags, offset, divisor}. */
QV_NBY_DECL2(pfpix2_3convi)
QV_NBY_DECL2(pfpix2_3convl)
QV_NBY_DECL2(pfpix2_3convu)
QV_NBY_DECL2(pfpix2_Nconvl)

#undef QV_NBY_DECL1
#undef QV_NBY_DECL2

/* Generic 8-bit line convolutions. */
typedef void (*pfpix1_lineconvfunc)(uint64_t width, int32_t N, uint8_t *const *lines, const int32_t *coef,
                                    int32_t offset, int32_t divisor, uint32_t flags);

#define QV_LCONV_DECL(name) \
    QV_API void name(uint64_t width, int32_t N, uint8_t *const *lines, const int32_t *coef, int32_t offset, \
                     int32_t divisor, uint32_t flags);
QV_LCONV_DECL(pfpix1_line3conv8)
QV_LCONV_DECL(pfpix1_line3conv16)
QV_LCONV_DECL(pfpix1_line3conv32)
QV_LCONV_DECL(pfpix1_line3conv16m)
QV_LCONV_DECL(pfpix1_line3conv32m)
QV_LCONV_DECL(pfpix1_line5conv8)
QV_LCONV_DECL(pfpix1_line5conv16)
QV_LCONV_DECL(pfpix1_line5conv32)
QV_LCONV_DECL(pfpix1_lineNconv8)
QV_LCONV_DECL(pfpix1_lineNconv16)
QV_LCONV_DECL(pfpix1_lineNconv32)
QV_LCONV_DECL(pfpix1_lineNconv16m)
QV_LCONV_DECL(pfpix1_lineNconv32m)
#undef QV_LCONV_DECL

QV_END_DECLS

#endif /* QV_NEIGHBOUR_KERNELS_H */
