/* Point operations: every pixie value of a source window mapped to a new
   value in a destination window of the same size (the same image for work in
   place): look-up tables, shifts, rotations, logic, negation, thresholds,
   contrast, gamma, scaling, offsets, Gray code, bit reversal, operations
   across the pixies of a pixel and window fills. All return 0, the abort
   callback's answer, or a negative status (QV_EARG bad argument, QV_ETYPE pixel
   type not served, QV_EPIXIES pixie count not served, QV_ENOMEM no memory).
   In place (dst the source's record, or one over the same pixels and window)
   every call gives what it gives into an image of its own; windows that share
   pixels without being the same are not supported (docs/USING.md, "Work in
   place").

   Source and destination share their element type and bits in use
   (qvip8_pixscale: the bits may differ); convert first with
   qvip8_copyconvert (qv_copy_ops.h). Other bits are QV_EARG; another
   element type is QV_ETYPE from the look-up tables, shifts, rotations, logic
   operations, negation, qvip8_pixmsb, Gray code, bit reversal, qvipf_pixscale
   and qvipf_pixadd, QV_ETYPE or QV_EARG from qvip8_pixscale, and QV_EARG from
   the others (qvip8_pixthreshold2 from uint16 into uint8 is QV_EARG).

   Real parameters (low, high, gain, g, factor, k, values) must be finite
   numbers, and within the float range where the image is float (the kernel
   takes them as floats): otherwise QV_EARG, with nothing written. */
#ifndef QV_POINT_OPS_H
#define QV_POINT_OPS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

QV_API int qvip8_pixmap(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *table, size_t len);
QV_API int qvip8_pixmaps(qvabort *ab, qvimage *src, qvimage *dst, const uint16_t *table, size_t len);
QV_API int qvip8_pixmapl(qvabort *ab, qvimage *src, qvimage *dst, const uint32_t *table, size_t len);
QV_API int qvip8_pixmaplut(qvabort *ab, qvimage *lut, qvimage *src, qvimage *dst);

QV_API int qvip8_pixshr(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k);
QV_API int qvip8_pixshl(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k);
QV_API int qvip8_pixrotl(qvabort *ab, qvimage *src, qvimage *dst, uint32_t count);
QV_API int qvip8_pixrotr(qvabort *ab, qvimage *src, qvimage *dst, uint32_t count);
QV_API int qvip8_pixand(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k);
QV_API int qvip8_pixor(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k);
QV_API int qvip8_pixxor(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k);
QV_API int qvip8_pixneg(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_pixmsb(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_pixgraycode(qvabort *ab, qvimage *src, qvimage *dst, int dir);
QV_API int qvip8_pixreverse(qvabort *ab, qvimage *src, qvimage *dst);

QV_API int qvip8_pixiemin(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_pixiemax(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_pixieave(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_pixiecopy(qvabort *ab, qvimage *src, qvimage *dst, int from, uint32_t mask);

/* Thresholds of uint8 and uint16 values: qvip8_pixthreshold sets every value
   v with low <= v <= high to value and leaves the others; qvip8_pixthreshold2
   writes in for those values and out for all others. */
QV_API int qvip8_pixthreshold(qvabort *ab, qvimage *src, qvimage *dst, uint32_t low, uint32_t high, uint32_t value);
QV_API int qvip8_pixthreshold2(qvabort *ab, qvimage *src, qvimage *dst, uint32_t low, uint32_t high, uint32_t in,
                               uint32_t out);
QV_API int qvip8_pixthreshold3(qvabort *ab, qvimage *src, qvimage *dst, const uint32_t *low, const uint32_t *high,
                               const uint32_t *in, const uint32_t *out);
/* Contrast stretch: 0 at or below low, else min(max, (v - low) max / (high - low)),
   max the image's largest value (reals: the descriptor's maximum, the result for every
   finite v with no intermediate overflow). A float image takes low and high rounded to
   float, in every rule here (so two that round to one float are equal), and gets the
   double image's result for those values rounded to float. High below low is a step at
   low (max above it); high equal to low sets every value to max. */
QV_API int qvip8_pixcontrast(qvabort *ab, qvimage *src, qvimage *dst, uint32_t low, uint32_t high);
QV_API int qvipf_pixcontrast(qvabort *ab, qvimage *src, qvimage *dst, double low, double high);
QV_API int qvip8_pixcontrastpivot(qvabort *ab, qvimage *src, qvimage *dst, uint32_t p, double gain);
QV_API int qvip8_pixcontrastperc(qvabort *ab, qvimage *src, qvimage *dst, uint32_t lowpct, uint32_t highpct,
                                 uint32_t *low, uint32_t *high);
/* uint8 and uint16: v becomes max / max^e * v^e + 0.5 truncated (at most max),
   e = g in whole thousandths (truncated toward 0); 0 <= g * 1000 <= 2^31 - 1,
   else QV_EARG. */
QV_API int qvip8_pixgamma(qvabort *ab, qvimage *src, qvimage *dst, double g);
/* Scale of unsigned integer values: v becomes floor(v * num / den), held at
   the destination's largest value 2^bits - 1 (its own bits in use, which may
   differ from the source's: no shift between them), product and quotient
   exact in 64 bits (num 255, den 128: 128 -> 255; 3/2 in 8 bits: 3 -> 4,
   171 -> 255). Both images uint8, both uint16 or both uint32, every pixie;
   uint8 with uint16 is QV_EARG, float, double, or uint32 with another type
   QV_ETYPE (reals: qvipf_pixscale). den = 0 is QV_EARG with nothing written;
   num = 0 gives 0. Exact for values within the source's bits in use; an
   element with bits set above them may have v * num reduced modulo 2^32. */
QV_API int qvip8_pixscale(qvabort *ab, qvimage *src, qvimage *dst, uint32_t num, uint32_t den);
QV_API int qvip8_pixadd(qvabort *ab, qvimage *src, qvimage *dst, int32_t k, int mode);
QV_API int qvipf_pixscale(qvabort *ab, qvimage *src, qvimage *dst, int bound, double factor);
QV_API int qvipf_pixadd(qvabort *ab, qvimage *src, qvimage *dst, int bound, double k);

QV_API int qvip8_pixset(qvabort *ab, qvimage *img, uint32_t value);
QV_API int qvip8_pixset3(qvabort *ab, qvimage *img, const uint32_t *values);
QV_API int qvipf_pixset3(qvabort *ab, qvimage *img, const double *values);

QV_END_DECLS

#endif /* QV_POINT_OPS_H */
