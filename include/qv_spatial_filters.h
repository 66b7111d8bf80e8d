/* Neighbourhood filters: 3x3 lowpass, sharpen and smoothing filters, real and
   integer NxN convolution, 3x3 rank, median and life filters, local dynamic
   threshold and contrast inversion. Every operation takes the abort record
   first, then the source and destination images; it returns 0, the abort
   callback's answer, or a negative status (QV_EARG, QV_ETYPE, a frame
   status). Integer filters compute their largest value from the source's
   bits in use; border rows and columns repeat the nearest computed pixel or
   are 0, as each operation says. A window narrower than the neighbourhood
   computes no pixel: every pixel of it is still written (0, or the repeated
   border rows), never left as it was; a window of fewer rows than the
   neighbourhood (3, or N) gives QV_EARG.

   Source and destination share their element type and bits in use: another
   element type gives QV_ETYPE, other bits QV_EARG. Except:
   qvip8_NxNconvolvef and qvip8_3x3life take any destination (values
   converted), and qvip8_NxNconvolve takes any destination for a uint8
   source. The destination may be the source (the same window over the same
   pixels): every filter then gives its out-of-place result (docs/USING.md,
   "Work in place"). */
#ifndef QV_SPATIAL_FILTERS_H
#define QV_SPATIAL_FILTERS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"

QV_BEGIN_DECLS

/* ---- 3x3 filters and convolutions (uint8 and uint16 unless stated) ------------------- */

/* (w*centre + 8 neighbours + (w+8)/2) / (w+8); w above 0x7FFFFFF7 gives QV_EARG. */
QV_API int qvip8_3x3lowpass(qvabort *ab, qvimage *src, qvimage *dst, uint32_t w);
/* (4*centre + 2*edges + corners + 8) >> 4. */
QV_API int qvip8_3x3lowpassf(qvabort *ab, qvimage *src, qvimage *dst);
/* 5*centre - edges, clamped to 0..max. */
QV_API int qvip8_3x3sharpenl(qvabort *ab, qvimage *src, qvimage *dst);
/* Rounded mean of the centre and the neighbours within centre -/+ thresh. */
QV_API int qvip8_3x3lowpassmear(qvabort *ab, qvimage *src, qvimage *dst, uint32_t thresh);
/* Real NxN convolution (N odd >= 3) of any pixel type, computed in float: (offset + sum)/divisor
   (divisor 0: the coefficient sum, or 1), biased by 0.5 away from 0 (mode bit 0: the absolute
   value), mode bit 1: centre minus the value. N 3 and 5 run per pixie. QV_EARG, before
   anything is written, for a coefficient, offset or divisor that is not finite, and for
   parameters that can only give infinities: a divisor in use whose reciprocal lies beyond the
   float range (|divisor| below about 2.9e-39, 1e-300 included), |offset / divisor| beyond it
   (about 3.4e38), and, for integer sources of largest value m, a product m |c| or the largest
   result (|offset| + m sum |c|) / |divisor| beyond it. Border: the N/2 rows and columns
   along each edge, which no whole neighbourhood covers, repeat the nearest computed row and
   column (the corners the nearest computed pixel) when mode is 0 or 1 and the coefficients
   sum to a nonzero value, or mode is 2 or 3 and they sum to 0; otherwise they are 0. */
QV_API int qvip8_NxNconvolvef(qvabort *ab, qvimage *src, qvimage *dst, int N, const float *coef, double offset,
                              double divisor, int mode);
/* Integer NxN convolution (N odd >= 3): (sum + offset + d/2) / d with d the divisor or, when 0,
   the coefficient sum (no division when that is 0 too); mode bit 0 absolute value, bit 1 centre
   minus the value; clamped to 0..max. Fixed 3x3 coefficient sets run dedicated kernels. */
QV_API int qvip8_NxNconvolve(qvabort *ab, qvimage *src, qvimage *dst, int N, const int32_t *coef, int32_t offset,
                             int32_t divisor, int32_t mode);

/* ---- 3x3 rank, median and life filters ------------------------------------------------ */

QV_API int qvip8_3x3ranklow(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_3x3rankhigh(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_3x3binmedian(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_3x3medianw(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_3x3median(qvabort *ab, qvimage *src, qvimage *dst);
/* One generation of the game of life on bit 7, history in bits 5..0. */
QV_API int qvip8_3x3life(qvabort *ab, qvimage *src, qvimage *dst);

/* Their line kernels (neighbourhood form: rows above, at and below; output
   columns 1 .. width-2; nothing unless N is 3 for the rank and median kernels).
   The binary median reads p1[0] = the tested bit. */
#define QV_RANK_DECL1(name) \
    QV_API void name(const uint8_t *const *lines, uint8_t *out, uint32_t N, uint64_t width, const int32_t *p1, \
                     const int32_t *p2);
#define QV_RANK_DECL2(name) \
    QV_API void name(const uint16_t *const *lines, uint16_t *out, uint32_t N, uint64_t width, const int32_t *p1, \
                     const int32_t *p2);
QV_RANK_DECL1(pfpix1_3ranklow)
QV_RANK_DECL1(pfpix1_3rankhigh)
QV_RANK_DECL1(pfpix1_3binmedian)
QV_RANK_DECL1(pfpix1_3medianw)
QV_RANK_DECL1(pfpix1_3median)
QV_RANK_DECL1(qvip8_line3life)
QV_RANK_DECL2(pfpix2_3ranklow)
QV_RANK_DECL2(pfpix2_3rankhigh)
QV_RANK_DECL2(pfpix2_3binmedian)
QV_RANK_DECL2(pfpix2_3medianw)
QV_RANK_DECL2(pfpix2_3median)
#undef QV_RANK_DECL1
#undef QV_RANK_DECL2

/* ---- Local statistics ------------------------------------------------------------------ */

/* value where lowpct% <= centre / local mean <= highpct% (integer rule), else max - value. */
QV_API int qvip8_NxNdynthreshold(qvabort *ab, qvimage *src, qvimage *dst, int N, uint32_t lowpct, uint32_t highpct,
                                 int value);
/* Rounded local mean over rounded local standard deviation, capped at max. */
QV_API int qvip8_NxNcontrastinvert(qvabort *ab, qvimage *src, qvimage *dst, int N);

QV_END_DECLS

#endif /* QV_SPATIAL_FILTERS_H */
