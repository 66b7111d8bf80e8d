// A multiplicative congruential generator x' = 625 x mod 2^26 over odd values, with
// uniform and normal deviates on top. The caller holds the whole state.
#include "qv_random.h"

#include <cmath>

#include "primitives/element_types.hpp"

QV_EXPORT uint32_t pfrand_acm266i(uint32_t *seed)
{
    uint32_t x = *seed;
    if (x == 0) x = 125;
    else x = (625u * (x | 1u)) & 0x3FFFFFFu;   // an even x becomes x + 1 first
    *seed = x;
    return x;
}

QV_EXPORT double pfrand_acm266(uint32_t *seed) { return pfrand_acm266i(seed) * 1.4901161193847656e-8; }

QV_EXPORT void pfrand_acm267(double *a, double *b, uint32_t *seed)
{
    double r = std::sqrt(-2.0 * std::log(pfrand_acm266(seed)));
    double t = pfrand_acm266(seed) * 6.2831853072;
    *a = r * std::sin(t);
    *b = r * std::cos(t);
}
