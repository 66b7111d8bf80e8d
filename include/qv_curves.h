/* A threshold between the two modes of a histogram, and 256-entry curve tables. */
#ifndef QV_CURVES_H
#define QV_CURVES_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Threshold bin between two well-separated modes of hist[0..n-1], or 0 when none is found. */
QV_API int pfhist_thresholdbm(const uint64_t *hist, int n);
/* lut[n] = (int)(ln(n + 1) * 255 / ln 256 + 0.1). */
QV_API void pflut8_log(uint8_t lut[256]);
/* lut[n] = (int)(exp(n * ln 256 / 255) - 0.5), the inverse curve. */
QV_API void pflut8_exp(uint8_t lut[256]);
/* lut[n] = (int)(255 n^g / 255^g + 0.5); g = 0 gives 255 everywhere. Values the formula
   puts outside 0..255 (negative g) are clamped, 0^g with g < 0 counting as 255. */
QV_API void pflut8_gamma(uint8_t lut[256], double g);

QV_END_DECLS

#endif /* QV_CURVES_H */
