// Integer arithmetic helpers.
#include "qv_intmath.h"

#include <climits>
#include <cmath>

#include "primitives/element_types.hpp"

using namespace qv;

QV_EXPORT int64_t pfmath_longsqrt(uint64_t x) { return static_cast<int64_t>(std::sqrt(static_cast<double>(x)) + 0.5); }
QV_EXPORT int pfmath_intsqrt(uint32_t x) { return static_cast<int>(std::sqrt(static_cast<double>(x)) + 0.5); }
QV_EXPORT int64_t pfmath_longhypot(int64_t a, int64_t b)
{
    return static_cast<int64_t>(std::hypot(static_cast<double>(a), static_cast<double>(b)) + 0.5);
}
QV_EXPORT int pfmath_inthypot(int a, int b) { return static_cast<int>(std::hypot(a, b) + 0.5); }

QV_EXPORT int pfmath_ilog2a(uint32_t v) { return v <= 1 ? 0 : 31 - __builtin_clz(v); }

// Smallest k >= 1 with 2^k >= v; 0 for v <= 1. Values above 2^31 have no
// 32-bit power of two at or above them and answer 32.
QV_EXPORT int pfmath_ilog2b(uint32_t v)
{
    if (v <= 1) return 0;
    if (v > 0x80000000u) return 32;
    return 32 - __builtin_clz(v - 1);
}

QV_EXPORT int pfmath_ilog2e(uint32_t v)
{
    if (v == 0 || (v & (v - 1))) return -1;
    return __builtin_ctz(v);
}

// Euclid with truncating remainders, so the sign follows the remainders.
// Done in 64 bits: INT_MIN % -1 has no 32-bit result.
QV_EXPORT int pfmath_gcd(int a, int b)
{
    if (a == 0 || b == 0) return 0;
    int64_t x = a, y = b;
    for (;;) {
        int64_t r = x % y;
        if (r == 0) return static_cast<int>(y);
        x = y;
        y = r;
    }
}

QV_EXPORT int pfmath_lcm(int a, int b)
{
    if (a <= 0 || b <= 0) return 0;
    int64_t g = pfmath_gcd(a, b);
    int64_t m = static_cast<int64_t>(a) / g * b;
    return m > INT_MAX ? 0 : static_cast<int>(m);
}

QV_EXPORT int pfmath_irecip(int a, int b)
{
    if (a == 0 || b == 0) return 0;
    if (a == b) return 1;
    if (a > b) return static_cast<int>((static_cast<int64_t>(a) + b - 1) / b);
    return static_cast<int>(-(static_cast<int64_t>(b) / a));
}

QV_EXPORT int pfmath_irecip1(int v, int r)
{
    if (r > 0) return v / r;
    if (r < 0) return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(v) * -static_cast<int64_t>(r)));
    return 0;
}

// Multiplicative formula over the smaller of k and n - k: after step i the
// running value is C(n - k + i, i), so every division is exact and the largest
// intermediate product stays below 2^63 for n <= 60.
QV_EXPORT uint64_t pfmath_comb(int n, int k)
{
    if (k < 0 || n < 0 || k > n || n > 60) return 0;
    int kk = k < n - k ? k : n - k;
    uint64_t r = 1;
    for (int i = 1; i <= kk; ++i) r = r * static_cast<uint64_t>(n - kk + i) / static_cast<uint64_t>(i);
    return r;
}
