/* Frame and running averages: statistics across the frames of a
   three-dimensional image, running averages of a stream of frames held in a
   wider accumulator image, and a weighted merge of three one-pixie images
   into one three-pixie image. All return 0, the abort callback's answer or a
   negative status: QV_EARG null argument or mismatched images, QV_ENOMEM no
   memory, QV_ERANGE sums that could pass the range of the sums or the
   accumulator, QV_ETYPE type or type pairing not served.

   The output kernels of the frame statistics turn a line of uint32 sums over
   `depth` frames (and, for the mean, deviation and variance, a line of double
   sums of squares) into a uint8 (41, 4d1) or uint16 (42, 4d2) line:
     assdivlb {divisor, maxval}: min(maxval, (divisor/2 + s) / divisor)
     assdivi  {divisor}:         (divisor/2 + s) / divisor
     assshri  {shift}:           (2^shift/2 + s) >> shift
     mean     {scale, maxval, depth}: (s/depth) scale + 0.5
     variance {scale, maxval, depth}: (q/depth - (s/depth)^2) scale + 0.5
     stddev   {scale, maxval, depth}: sqrt(q/depth - (s/depth)^2) scale + 0.5
   the last three truncated, above maxval stored as maxval, below 0 as 0.
   pairaddsqr adds the square of each source element to a double line. */
#ifndef QV_AVERAGE_OPS_H
#define QV_AVERAGE_OPS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

#define QVIP8_STATS_MEAN 'm'
#define QVIP8_STATS_STDDEV 's'
#define QVIP8_STATS_VARIANCE 'v'
#define QVIP8_MULTISPECTRAL_AVERAGE 'a'

/* dst = rounded average over the frames of src's window (uint8, uint16). */
QV_API int qvip8_averagebufs(qvabort *ab, qvimage3 *src, qvimage *dst);
/* dst = sum over the frames divided by divisor (rounded, limited to the
   maximum); divisor 0 gives the rounded average. */
QV_API int qvip8_integratebufs(qvabort *ab, qvimage3 *src, qvimage *dst, int divisor, int mode);
/* Per pixel over the frames: mode 'm' mean * scale, 's' standard deviation *
   scale, 'v' variance * scale; any other mode the rounded average. A scale
   that is not finite: QV_EARG, nothing written. */
QV_API int qvip8_pixelstatsbufs(qvabort *ab, qvimage3 *src, qvimage *dst, int ignored, int mode, double scale);

/* Recursive average of weight 1/n (or (weight + 1)/n): acc holds (n - 1)
   times the running average; uint8 frames with a uint16 or uint32
   accumulator, uint16 with uint16 or uint32, float with float, double with
   double. When prevn differs from n and exceeds 1, acc is first rescaled by
   (n - 1)/(prevn - 1) (real accumulators clipped as bound asks). */
QV_API int qvip8_recursiveaverage2(qvabort *ab, qvimage *src, qvimage *dst, qvimage *acc, int n, int prevn,
                                   int weight, int bound);
QV_API int qvip8_recursiveaverage(qvabort *ab, qvimage *src, qvimage *dst, qvimage *acc, int n, int bound);
/* Window average: acc += newest - oldest; dst (may be null) = acc / n. */
QV_API int qvip8_fifoaverage(qvabort *ab, qvimage *oldest, qvimage *newest, qvimage *dst, qvimage *acc, int n);
/* dst pixie k = (c1[k] x1 + c2[k] x2 + c3[k] x3) / w, limited to the
   maximum; w is the maximum, or three times it for mode 'a'. One-pixie
   uint8 or uint16 sources, a three-pixie destination of their type. */
QV_API int qvip8_multispectralaverage(qvabort *ab, qvimage *img1, qvimage *img2, qvimage *img3, qvimage *dst,
                                      const uint32_t c1[3], const uint32_t c2[3], const uint32_t c3[3], int mode);

/* Output kernels of the frame statistics. */
QV_API void pfpix41_assdivlb(const uint32_t *sums, uint8_t *dst, size_t n, const uint32_t *parms);
QV_API void pfpix42_assdivlb(const uint32_t *sums, uint16_t *dst, size_t n, const uint32_t *parms);
QV_API void pfpix41_assdivi(const uint32_t *sums, uint8_t *dst, size_t n, const uint32_t *parms);
QV_API void pfpix42_assdivi(const uint32_t *sums, uint16_t *dst, size_t n, const uint32_t *parms);
QV_API void pfpix41_assshri(const uint32_t *sums, uint8_t *dst, size_t n, const uint32_t *parms);
QV_API void pfpix42_assshri(const uint32_t *sums, uint16_t *dst, size_t n, const uint32_t *parms);
QV_API void pfpix41_mean(const uint32_t *sums, uint8_t *dst, size_t n, const double *parms);
QV_API void pfpix42_mean(const uint32_t *sums, uint16_t *dst, size_t n, const double *parms);
QV_API void pfpix4d1_stddev(const uint32_t *sums, const double *squares, uint8_t *dst, size_t n, const double *parms);
QV_API void pfpix4d2_stddev(const uint32_t *sums, const double *squares, uint16_t *dst, size_t n, const double *parms);
QV_API void pfpix4d1_variance(const uint32_t *sums, const double *squares, uint8_t *dst, size_t n, const double *parms);
QV_API void pfpix4d2_variance(const uint32_t *sums, const double *squares, uint16_t *dst, size_t n, const double *parms);
/* acc[k] += src[k] * src[k]; x, y and parms are ignored. */
QV_API void pfpix1d_pairaddsqr(const uint8_t *src, double *acc, size_t n, int32_t x, int32_t y, const void *parms);
QV_API void pfpix2d_pairaddsqr(const uint16_t *src, double *acc, size_t n, int32_t x, int32_t y, const void *parms);

QV_END_DECLS

#endif /* QV_AVERAGE_OPS_H */
