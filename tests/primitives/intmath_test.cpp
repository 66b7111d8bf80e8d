/*
 * Pins the results of integer helpers for roots, logarithms, divisors, multiples, zoom ratios and
 * binomials. Literal cases fix the edges, such as zero, negative and overflowing operands, and
 * sweeps over small operands then compare with the standard library or a recurrence. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <numeric>

#include "qv_intmath.h"

TEST(IntMath, RootsAndHypotenuses)
{
    EXPECT_EQ(pfmath_longsqrt(2), 1);
    EXPECT_EQ(pfmath_longsqrt(UINT64_C(1) << 62), INT64_C(1) << 31);
    EXPECT_EQ(pfmath_intsqrt(3), 2);
    EXPECT_EQ(pfmath_intsqrt(0), 0);
    EXPECT_EQ(pfmath_inthypot(3, 4), 5);
    EXPECT_EQ(pfmath_inthypot(-1, -1), 1);
    EXPECT_EQ(pfmath_longhypot(300000, 400000), 500000);
}

TEST(IntMath, Logarithms)
{
    // Columns a and b are the logarithm rounded down and up; e is the exact one, or -1 if v is not
    // a power of two. 96 gives 6, 7 and -1.
    struct { uint32_t v; int a, b, e; } cases[] = {
        {0, 0, 0, -1}, {1, 0, 0, 0}, {2, 1, 1, 1}, {3, 1, 2, -1}, {4, 2, 2, 2}, {5, 2, 3, -1},
        {64, 6, 6, 6}, {96, 6, 7, -1}, {0x80000000u, 31, 31, 31}, {0x80000001u, 31, 32, -1},
        {0xFFFFFFFFu, 31, 32, -1},
    };
    for (auto c : cases) {
        EXPECT_EQ(pfmath_ilog2a(c.v), c.a) << c.v;
        EXPECT_EQ(pfmath_ilog2b(c.v), c.b) << c.v;
        EXPECT_EQ(pfmath_ilog2e(c.v), c.e) << c.v;
    }
}

TEST(IntMath, GcdFollowsRemainderSigns)
{
    // The remainder takes the dividend's sign: -6 % 4 is -2, which divides 4, so the result is -2.
    EXPECT_EQ(pfmath_gcd(4, -6), -2);
    EXPECT_EQ(pfmath_gcd(-4, 6), 2);
    EXPECT_EQ(pfmath_gcd(12, 18), 6);
    EXPECT_EQ(pfmath_gcd(18, 6), 6);
    EXPECT_EQ(pfmath_gcd(0, 5), 0);
    EXPECT_EQ(pfmath_gcd(5, 0), 0);
    // No trap on the one pair without a 32-bit remainder.
    EXPECT_EQ(pfmath_gcd(INT_MIN, -1), -1);
    EXPECT_EQ(pfmath_gcd(INT_MIN, INT_MIN), INT_MIN);
    for (int a = 1; a < 60; ++a)
        for (int b = 1; b < 60; ++b) ASSERT_EQ(pfmath_gcd(a, b), std::gcd(a, b));
}

TEST(IntMath, Lcm)
{
    EXPECT_EQ(pfmath_lcm(4, 6), 12);
    EXPECT_EQ(pfmath_lcm(0, 6), 0);
    EXPECT_EQ(pfmath_lcm(-4, 6), 0);
    // 65536 * 32769 exceeds INT_MAX, and overflow is reported as 0.
    EXPECT_EQ(pfmath_lcm(1 << 16, (1 << 15) + 1), 0);
    EXPECT_EQ(pfmath_lcm(46340, 46341), 2147441940); EXPECT_EQ(pfmath_lcm(46341, 46342), 0);
    EXPECT_EQ(pfmath_lcm(INT_MAX, 1), INT_MAX);
    for (int a = 1; a < 40; ++a)
        for (int b = 1; b < 40; ++b) ASSERT_EQ(pfmath_lcm(a, b), std::lcm(a, b));
}

TEST(IntMath, ZoomRatios)
{
    EXPECT_EQ(pfmath_irecip(640, 200), 4);
    // 640 / 200 = 3.2 rounds up to 4 when reducing but down to 3 when enlarging, so 160 and 600
    // stay within their targets.
    EXPECT_EQ(pfmath_irecip(200, 640), -3);
    EXPECT_EQ(pfmath_irecip(5, 5), 1);
    EXPECT_EQ(pfmath_irecip(0, 5), 0);
    EXPECT_EQ(pfmath_irecip(INT_MAX, INT_MAX - 1), 2);
    EXPECT_EQ(pfmath_irecip1(640, 4), 160);
    EXPECT_EQ(pfmath_irecip1(200, -3), 600);
    EXPECT_EQ(pfmath_irecip1(200, 0), 0);
}

TEST(IntMath, BinomialsAreExact)
{
    EXPECT_EQ(pfmath_comb(9, 4), 126u);
    EXPECT_EQ(pfmath_comb(60, 30), UINT64_C(118264581564861424));
    EXPECT_EQ(pfmath_comb(5, 6), 0u);
    // n above 60 gives 0, even where the true value is small.
    EXPECT_EQ(pfmath_comb(61, 1), 0u);
    EXPECT_EQ(pfmath_comb(5, -1), 0u);
    EXPECT_EQ(pfmath_comb(0, 0), 1u);
    // Pascal's rule over the whole domain.
    for (int n = 1; n <= 60; ++n)
        for (int k = 1; k < n; ++k)
            ASSERT_EQ(pfmath_comb(n, k), pfmath_comb(n - 1, k - 1) + pfmath_comb(n - 1, k)) << n << " " << k;
}
