/* Running-average kernels over frames of a sequence, line by line, and the accumulator pair-add
   kernels that sum narrow lines into wider accumulator lines.

   Integer averaging (data 8 or 16 bits, accumulator 16 or 32 bits, pairs 12, 14, 22, 24);
   accumulator arithmetic wraps modulo its width, a quotient is stored modulo the data width:
     recurseave   t = acc + src; dst = t / k; acc = t - dst
     recurseavep  acc -= w * (acc / k); t = acc + (w + 1) * src; dst = t / k; acc = t - dst
     fifoave      acc += new - old; out = acc / k (out may be null: accumulator only)
   The `2` forms take a shift count s in place of k (and ws in place of w: w = 2^ws); only the
   low five bits of s and ws are used. A divisor k of 0 acts as 1.
   Real averaging (f, d) follows the same rules in the element's precision, with k and w as
   unsigned integers converted once per call; it has no shift forms.
   _i kernels take contiguous lines (inc and accinc ignored); _n kernels take unsigned byte
   increments inc (data lines) and accinc (accumulator), so lines run forward only.
   dst may be src, out may be old or new; acc must not overlap a data line.

   Pair add: acc[i] += src[i] over n contiguous elements (modulo the accumulator width for
   integers; one double addition for fd). x, y and parms are ignored. */
#ifndef QV_AVERAGE_KERNELS_H
#define QV_AVERAGE_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* uint8_t data, uint16_t accumulator */
QV_API void npfpix12_recurseave_i(const uint8_t *src, uint8_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix12_recurseave2_i(const uint8_t *src, uint8_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix12_recurseave_n(const uint8_t *src, uint8_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix12_recurseave2_n(const uint8_t *src, uint8_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix12_recurseavep_i(const uint8_t *src, uint8_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix12_recurseavep2_i(const uint8_t *src, uint8_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix12_recurseavep_n(const uint8_t *src, uint8_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix12_recurseavep2_n(const uint8_t *src, uint8_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix12_fifoave_i(const uint8_t *old, const uint8_t *nw, uint8_t *out, uint16_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix12_fifoave2_i(const uint8_t *old, const uint8_t *nw, uint8_t *out, uint16_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix12_fifoave_n(const uint8_t *old, const uint8_t *nw, uint8_t *out, uint16_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix12_fifoave2_n(const uint8_t *old, const uint8_t *nw, uint8_t *out, uint16_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);

/* uint8_t data, uint32_t accumulator */
QV_API void npfpix14_recurseave_i(const uint8_t *src, uint8_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix14_recurseave2_i(const uint8_t *src, uint8_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix14_recurseave_n(const uint8_t *src, uint8_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix14_recurseave2_n(const uint8_t *src, uint8_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix14_recurseavep_i(const uint8_t *src, uint8_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix14_recurseavep2_i(const uint8_t *src, uint8_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix14_recurseavep_n(const uint8_t *src, uint8_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix14_recurseavep2_n(const uint8_t *src, uint8_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix14_fifoave_i(const uint8_t *old, const uint8_t *nw, uint8_t *out, uint32_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix14_fifoave2_i(const uint8_t *old, const uint8_t *nw, uint8_t *out, uint32_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix14_fifoave_n(const uint8_t *old, const uint8_t *nw, uint8_t *out, uint32_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix14_fifoave2_n(const uint8_t *old, const uint8_t *nw, uint8_t *out, uint32_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);

/* uint16_t data, uint16_t accumulator */
QV_API void npfpix22_recurseave_i(const uint16_t *src, uint16_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix22_recurseave2_i(const uint16_t *src, uint16_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix22_recurseave_n(const uint16_t *src, uint16_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix22_recurseave2_n(const uint16_t *src, uint16_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix22_recurseavep_i(const uint16_t *src, uint16_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix22_recurseavep2_i(const uint16_t *src, uint16_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix22_recurseavep_n(const uint16_t *src, uint16_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix22_recurseavep2_n(const uint16_t *src, uint16_t *dst, uint16_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix22_fifoave_i(const uint16_t *old, const uint16_t *nw, uint16_t *out, uint16_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix22_fifoave2_i(const uint16_t *old, const uint16_t *nw, uint16_t *out, uint16_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix22_fifoave_n(const uint16_t *old, const uint16_t *nw, uint16_t *out, uint16_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix22_fifoave2_n(const uint16_t *old, const uint16_t *nw, uint16_t *out, uint16_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);

/* uint16_t data, uint32_t accumulator */
QV_API void npfpix24_recurseave_i(const uint16_t *src, uint16_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix24_recurseave2_i(const uint16_t *src, uint16_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix24_recurseave_n(const uint16_t *src, uint16_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix24_recurseave2_n(const uint16_t *src, uint16_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpix24_recurseavep_i(const uint16_t *src, uint16_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix24_recurseavep2_i(const uint16_t *src, uint16_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix24_recurseavep_n(const uint16_t *src, uint16_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix24_recurseavep2_n(const uint16_t *src, uint16_t *dst, uint32_t *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                   uint32_t w);
QV_API void npfpix24_fifoave_i(const uint16_t *old, const uint16_t *nw, uint16_t *out, uint32_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix24_fifoave2_i(const uint16_t *old, const uint16_t *nw, uint16_t *out, uint32_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix24_fifoave_n(const uint16_t *old, const uint16_t *nw, uint16_t *out, uint32_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);
QV_API void npfpix24_fifoave2_n(const uint16_t *old, const uint16_t *nw, uint16_t *out, uint32_t *acc, uint32_t inc, uint32_t accinc,
                                 size_t n, uint32_t k);

/* float data and accumulator */
QV_API void npfpixf_recurseave_i(const float *src, float *dst, float *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpixf_recurseave_n(const float *src, float *dst, float *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpixf_recurseavep_i(const float *src, float *dst, float *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                uint32_t w);
QV_API void npfpixf_recurseavep_n(const float *src, float *dst, float *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                uint32_t w);
QV_API void npfpixf_fifoave_i(const float *old, const float *nw, float *out, float *acc, uint32_t inc, uint32_t accinc, size_t n,
                              uint32_t k);
QV_API void npfpixf_fifoave_n(const float *old, const float *nw, float *out, float *acc, uint32_t inc, uint32_t accinc, size_t n,
                              uint32_t k);

/* double data and accumulator */
QV_API void npfpixd_recurseave_i(const double *src, double *dst, double *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpixd_recurseave_n(const double *src, double *dst, double *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k);
QV_API void npfpixd_recurseavep_i(const double *src, double *dst, double *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                uint32_t w);
QV_API void npfpixd_recurseavep_n(const double *src, double *dst, double *acc, uint32_t inc, uint32_t accinc, size_t n, uint32_t k,
                                uint32_t w);
QV_API void npfpixd_fifoave_i(const double *old, const double *nw, double *out, double *acc, uint32_t inc, uint32_t accinc, size_t n,
                              uint32_t k);
QV_API void npfpixd_fifoave_n(const double *old, const double *nw, double *out, double *acc, uint32_t inc, uint32_t accinc, size_t n,
                              uint32_t k);

/* Accumulator pair add */
QV_API void npfpix12_pairadd(const uint8_t *src, uint16_t *acc, size_t n, int32_t x, int32_t y, const void *parms);
QV_API void npfpix14_pairadd(const uint8_t *src, uint32_t *acc, size_t n, int32_t x, int32_t y, const void *parms);
QV_API void npfpix24_pairadd(const uint16_t *src, uint32_t *acc, size_t n, int32_t x, int32_t y, const void *parms);
QV_API void npfpixfd_pairadd(const float *src, double *acc, size_t n, int32_t x, int32_t y, const void *parms);

QV_END_DECLS

#endif /* QV_AVERAGE_KERNELS_H */
