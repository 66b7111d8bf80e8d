/* Line kernels, part two: sums, threshold counts, mass sums and histograms.
   They read lines and report numbers; none writes its line. Counts are in
   elements, strides are signed byte distances. */
#ifndef QV_SUM_KERNELS_H
#define QV_SUM_KERNELS_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Sums of the n elements at data + i * stride, added to *total: integer lines
   modulo 2^32, real lines in doubles in ascending order. */
QV_API void npfpix1_sum4(const uint8_t *data, int64_t stride, uint64_t n, uint32_t *total);
QV_API void npfpix2_sum4(const uint16_t *data, int64_t stride, uint64_t n, uint32_t *total);
QV_API void npfpixf_sum(const float *data, int64_t stride, uint64_t n, double *total);
QV_API void npfpixd_sum(const double *data, int64_t stride, uint64_t n, double *total);

/* Count of elements v >= t (unsigned compare; a NaN element is not counted). */
QV_API uint64_t npfpix1_thresholdcnt(const uint8_t *line, uint64_t n, uint32_t t, int32_t ignored1, int32_t ignored2);
QV_API uint64_t npfpix2_thresholdcnt(const uint16_t *line, uint64_t n, uint32_t t, int32_t ignored1, int32_t ignored2);
QV_API uint64_t npfpix4_thresholdcnt(const uint32_t *line, uint64_t n, int32_t ignored1, int32_t ignored2, const uint32_t *parms);
QV_API uint64_t npfpixf_thresholdcnt(const float *line, uint64_t n, int32_t ignored1, int32_t ignored2, const float *parms);
QV_API uint64_t npfpixd_thresholdcnt(const double *line, uint64_t n, int32_t ignored1, int32_t ignored2, const double *parms);

/* Mass sums over n contiguous elements, element i at position x0 + i:
   out[0] = sum of v, out[1] = sum of v * position. summassl is exact (128-bit
   weighted sum, positions modulo 2^32); summassd accumulates the weighted sum
   in doubles; summassd8 uses v^8 in place of v. */
QV_API void npfpix1_summassl(const uint8_t *line, uint64_t n, uint32_t x0, double *out);
QV_API void npfpix2_summassl(const uint16_t *line, uint64_t n, uint32_t x0, double *out);
QV_API void npfpix1_summassd(const uint8_t *line, uint64_t n, uint32_t x0, double *out);
QV_API void npfpix2_summassd(const uint16_t *line, uint64_t n, uint32_t x0, double *out);
QV_API void npfpix4_summassd(const uint32_t *line, uint64_t n, uint32_t x0, double *out);
QV_API void npfpixf_summassd(const float *line, uint64_t n, uint32_t x0, double *out);
QV_API void npfpixd_summassd(const double *line, uint64_t n, uint32_t x0, double *out);
QV_API void npfpixd_summassd8(const double *line, uint64_t n, uint32_t x0, double *out);

/* Histograms: each element adds 1 to a 32-bit counter: bins[v] (hist),
   bins[v >> (shift AND 31)] (histb), bins[v AND m] (hists), bins[(v AND m) >> shift]
   (histsb), m the low bits bits (the whole element for bits = 0). */
QV_API void npfpix1_hist(const uint8_t *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_hist(const uint16_t *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins);
QV_API void npfpix1_histb(const uint8_t *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_histb(const uint16_t *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins);
QV_API void npfpix1_hists(const uint8_t *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_hists(const uint16_t *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins);
QV_API void npfpix1_histsb(const uint8_t *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_histsb(const uint16_t *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins);

/* Difference histograms of two lines: d = a[i] - b[i] (after masking both to
   the low bits bits in the hists forms). histdiff counts at bins + d (pass the
   middle of the array), histdiffabs at |d|, histdiffsqr at d * d (an unsigned
   32-bit index). */
QV_API void npfpix1_histdiff(const uint8_t *a, const uint8_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_histdiff(const uint16_t *a, const uint16_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix1_histdiffabs(const uint8_t *a, const uint8_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_histdiffabs(const uint16_t *a, const uint16_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix1_histdiffsqr(const uint8_t *a, const uint8_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_histdiffsqr(const uint16_t *a, const uint16_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix1_histsdiff(const uint8_t *a, const uint8_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_histsdiff(const uint16_t *a, const uint16_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix1_histsdiffabs(const uint8_t *a, const uint8_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_histsdiffabs(const uint16_t *a, const uint16_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix1_histsdiffsqr(const uint8_t *a, const uint8_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);
QV_API void npfpix2_histsdiffsqr(const uint16_t *a, const uint16_t *b, uint64_t n, int64_t ignored, uint32_t bits, uint32_t *bins);

QV_END_DECLS

#endif /* QV_SUM_KERNELS_H */
