/* Integer arithmetic helpers: rounded roots, base-2 logarithms, gcd and lcm,
   zoom-ratio codes and binomial coefficients. */
#ifndef QV_INTMATH_H
#define QV_INTMATH_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

QV_API int64_t pfmath_longsqrt(uint64_t x);
QV_API int pfmath_intsqrt(uint32_t x);
QV_API int64_t pfmath_longhypot(int64_t a, int64_t b);
QV_API int pfmath_inthypot(int a, int b);
QV_API int pfmath_ilog2a(uint32_t v);
QV_API int pfmath_ilog2b(uint32_t v);
QV_API int pfmath_ilog2e(uint32_t v);
QV_API int pfmath_gcd(int a, int b);
QV_API int pfmath_lcm(int a, int b);
QV_API int pfmath_irecip(int a, int b);
QV_API int pfmath_irecip1(int v, int r);
QV_API uint64_t pfmath_comb(int n, int k);

QV_END_DECLS

#endif /* QV_INTMATH_H */
