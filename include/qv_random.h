/* A small reproducible random generator whose whole state is one 32-bit word held by the
   caller: on odd values x' = 625 x mod 2^26 (period 2^22); every result is odd and below 2^26. */
#ifndef QV_RANDOM_H
#define QV_RANDOM_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Advances *seed and returns the new value (0 gives 125; an even x gives 625 (x + 1)). */
QV_API uint32_t pfrand_acm266i(uint32_t *seed);
/* The next value times 2^-26: uniform, strictly between 0 and 1. */
QV_API double pfrand_acm266(uint32_t *seed);
/* Two independent standard normal deviates (Box-Muller); the seed advances twice. */
QV_API void pfrand_acm267(double *a, double *b, uint32_t *seed);

QV_END_DECLS

#endif /* QV_RANDOM_H */
