// The divisor forms of primitives/const_divide.hpp against the hardware
// division: every 16-bit numerator for divisors across their range (1, 2,
// powers of two and their neighbours, small odd ones, 255, 65535, the largest),
// the numerators at the edges of 32 and 64 bits and spread values between,
// and the real quotients up to their numerator bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "primitives/const_divide.hpp"

namespace {

using qv::u16;
using qv::u32;
using qv::u64;

std::vector<u32> divisors(u32 top)
{
    std::vector<u32> d = {1, 2, 3, 5, 7, 10, 11, 13, 100, 255, 641, 1000, 6700417u};
    for (int b = 1; b < 32; b += (b < 17 ? 3 : 4))
        for (u32 x : {(u32{1} << b) - 1, u32{1} << b, (u32{1} << b) + 1}) d.push_back(x);
    d.push_back(0xFFFFFFFEu);
    d.push_back(0xFFFFFFFFu);
    std::vector<u32> kept;
    for (u32 x : d)
        if (x >= 1 && x <= top) kept.push_back(x);
    return kept;
}

struct lcg {
    u64 s = 88172645463325252ull;
    u64 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

TEST(ConstDivide, SixteenBitsEveryNumerator)
{
    for (u32 d : divisors(0xFFFF)) {
        const qv::udiv16 q(d);
        u32 bad = 0, bad_form = 0;
        q.with_form([&](auto f) {
            for (u32 x = 0; x < 0x10000; ++x) {
                bad += q(static_cast<u16>(x)) != x / d;
                bad_form += f(static_cast<u16>(x)) != x / d;
            }
        });
        EXPECT_EQ(bad, 0u) << "divisor " << d;
        EXPECT_EQ(bad_form, 0u) << "divisor " << d;
    }
}

TEST(ConstDivide, ThirtyTwoAndSixtyFourBits)
{
    lcg r;
    for (u32 d : divisors(0xFFFFFFFFu)) {
        const qv::udiv32 q(d);
        const qv::udiv64 q64(d);
        for (u32 x = 0; x < 0x10000; x += 61) ASSERT_EQ(q(x), x / d) << x << " / " << d;
        for (u32 x : {0u, 1u, d - 1, d, d + 1, 2 * d - 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu})
            ASSERT_EQ(q(x), x / d) << x << " / " << d;
        for (int i = 0; i < 300; ++i) {
            const u32 x = static_cast<u32>(r.next() >> (r.next() % 33));
            ASSERT_EQ(q(x), x / d) << x << " / " << d;
            const u64 y = r.next() >> (r.next() % 64);
            ASSERT_EQ(q64(y), y / d) << y << " / " << d;
        }
    }
    for (int i = 0; i < 100; ++i) {
        u64 d = r.next() >> (r.next() % 64);
        if (i == 0) d = ~u64{0};
        if (i == 1) d = u64{1} << 63;
        if (d == 0) d = 1;
        const qv::udiv64 q(d);
        for (u64 y : {u64{0}, d - 1, d, d + 1, ~u64{0}, ~u64{0} - 1}) ASSERT_EQ(q(y), y / d) << y << " / " << d;
        for (int k = 0; k < 100; ++k) {
            const u64 y = r.next() >> (r.next() % 64);
            ASSERT_EQ(q(y), y / d) << y << " / " << d;
        }
    }
}

TEST(ConstDivide, RealQuotientsUpToTheirBounds)
{
    lcg r;
    for (u32 d : divisors((u32{1} << 24) - 1)) {
        const qv::rdiv32f f(d);
        const qv::rdiv64 g(static_cast<double>(d));
        auto check = [&](u64 x) {
            if (x < (u64{1} << 22)) {
                ASSERT_EQ(static_cast<u64>(f(static_cast<float>(x))), x / d) << x << " / " << d << " (float)";
            }
            ASSERT_EQ(static_cast<u64>(g(static_cast<double>(x))), x / d) << x << " / " << d;
        };
        // Multiples of d and their neighbours, where a quotient rounded low would show.
        for (u64 k = 0; k < 300; ++k) {
            const u64 m = (r.next() % ((u64{1} << 22) / d + 1)) * d;
            for (u64 x : {m, m + 1, m ? m - 1 : 0}) check(x);
            const u64 big = ((r.next() >> 13) / d) * d;  // below 2^51
            for (u64 x : {big, big + d - 1, big ? big - 1 : 0}) check(x);
        }
        check((u64{1} << 22) - 1);
        check((u64{1} << 51) - 1);
    }
    // Divisors whose reciprocal rounded to nearest lies below 1/d, with a
    // multiple that its product would then put below the quotient.
    for (u32 d : {41u, 47u, 55u, 61u, 97u, 107u}) EXPECT_EQ(static_cast<u64>(qv::rdiv32f(d)(static_cast<float>(d))), 1u) << d;
    const u64 pairs[][2] = {{262139, 2251756864012288ull}, {524267, 2251709619372032ull}, {524273, 2251735389175808ull}};
    for (const auto &p : pairs)
        EXPECT_EQ(static_cast<u64>(qv::rdiv64(static_cast<double>(p[0]))(static_cast<double>(p[1]))), p[1] / p[0]) << p[0];
}

}  // namespace
