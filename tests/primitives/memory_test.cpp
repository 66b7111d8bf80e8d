/*
 * Pins down the edge behaviour of small helpers: allocation wrappers, rounding, saturating
 * conversions, zero guards, integers stored in a run-time number of bytes, ASCII character classes
 * and a two-argument arctangent. Each test stands alone and feeds literal values, mostly at the
 * limits where plain C or C++ would be undefined, platform-dependent or different.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "qv_memory.h"

TEST(Memory, ZeroSizedRequestsYieldNull)
{
    // The standard lets malloc(0) return either null or a unique pointer; these wrappers settle on
    // null.
    EXPECT_EQ(qvmalloc(0), nullptr);
    EXPECT_EQ(qvmallocz(0), nullptr);
    EXPECT_EQ(qvmallocf16(0), nullptr);
    EXPECT_EQ(qvrealloc(nullptr, 0), nullptr);
    qvfree(nullptr);
    qvfreef16(nullptr);
}

TEST(Memory, ZeroedBlockAndFreepNullsTheVariable)
{
    unsigned char *p = static_cast<unsigned char *>(qvmallocz(13));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(p[i], 0);
    // Takes the address of the pointer, so it can clear the caller's variable after releasing the
    // block.
    qvfreep(&p);
    EXPECT_EQ(p, nullptr);

    void *f = qvmallocf16(100);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 16, 0u);
    // Touches all 100 bytes, so a memory checker would notice a block that alignment had left
    // short.
    std::memset(f, 0xAB, 100);
    qvfreef16p(&f);
    EXPECT_EQ(f, nullptr);
}

TEST(Memory, ReallocKeepsContentsAndShrinkToZeroReleases)
{
    char *p = static_cast<char *>(qvmalloc(4));
    ASSERT_NE(p, nullptr);
    // Four bytes include the terminator, which the string comparison after the move relies on.
    std::memcpy(p, "abc", 4);
    p = static_cast<char *>(qvrealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    // Shrinking to 0 bytes releases the block (checked for leaks under the sanitiser build).
    EXPECT_EQ(qvrealloc(p, 0), nullptr);
}

TEST(Memory, StrdupCopiesTextAndTerminator)
{
    EXPECT_EQ(qvmalstrdup(nullptr), nullptr);
    char *e = qvmalstrdup("");
    ASSERT_NE(e, nullptr);
    // An empty string still gets a block of its own to free, unlike a null argument, which yields
    // null.
    EXPECT_EQ(e[0], '\0');
    qvfree(e);
    char *t = qvmalstrdup("qvlib");
    EXPECT_STREQ(t, "qvlib");
    qvfree(t);
}

TEST(Rounding, HalfAwayFromZero)
{
    EXPECT_EQ(pfmath_round(2.5), 3.0);
    EXPECT_EQ(pfmath_round(-2.5), -3.0);
    EXPECT_EQ(pfmath_round(0.5), 1.0);
    EXPECT_EQ(pfmath_round(1.49), 1.0);
    double mz = pfmath_round(-0.4);
    EXPECT_EQ(mz, 0.0);
    // Negative zero compares equal to 0.0, so the kept sign needs its own check.
    EXPECT_TRUE(std::signbit(mz));
    EXPECT_TRUE(std::isnan(pfmath_round(NAN)));
    // The largest double below one half stays below one half.
    EXPECT_EQ(pfmath_round(0.49999999999999994), 0.0);
    // Odd integers near 2^53 are already whole and must not move.
    EXPECT_EQ(pfmath_round(9007199254740991.0), 9007199254740991.0);

    EXPECT_EQ(roundtoint(2147483647.4), 2147483647);
    EXPECT_EQ(roundtoint(1e10), 2147483647);
    EXPECT_EQ(roundtoint(-1e10), INT32_MIN);
    EXPECT_EQ(roundtoint32(-2.5), -3);
    EXPECT_EQ(roundtolong(1e30), INT64_MAX);
}

TEST(Saturating, BoundsAndNaN)
{
    EXPECT_EQ(dtolong(9.3e18), INT64_MAX);
    // This is 2^63, one more than INT64_MAX. Its negative on the next line is INT64_MIN itself and
    // fits exactly.
    EXPECT_EQ(dtolong(9223372036854775808.0), INT64_MAX);
    EXPECT_EQ(dtolong(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(dtolong(NAN), INT64_MIN);
    EXPECT_EQ(dtolong(-1.9), -1);
    // The fraction is cut off before the limit matters: this truncates to INT32_MAX, while the
    // next value is truly out of range.
    EXPECT_EQ(dtoint(2147483647.9), 2147483647);
    EXPECT_EQ(dtoint(2147483648.0), 2147483647);
    EXPECT_EQ(dtoint(-2147483648.5), -2147483647 - 1);
    EXPECT_EQ(dtoint(-2147483649.0), INT32_MIN);
    EXPECT_EQ(dtoint(NAN), INT32_MIN);
    EXPECT_EQ(dtoint32(-7.9), -7);
    // Values past the float range stop at the largest finite float instead of becoming infinity.
    EXPECT_EQ(dtofloat(1e39), FLT_MAX);
    EXPECT_EQ(dtofloat(-1e39), -FLT_MAX);
    EXPECT_TRUE(std::isnan(dtofloat(NAN)));
    EXPECT_EQ(ldtodouble(1.25), 1.25);
    EXPECT_EQ(ltouint(-5), 0u);
    EXPECT_EQ(ltouint(4294967296LL), 4294967295u);
    EXPECT_EQ(ltouint(4294967295LL), 4294967295u);
    EXPECT_EQ(ltoint(2147483648LL), 2147483647);
    EXPECT_EQ(ltoint(-2147483649LL), INT32_MIN);
}

TEST(Saturating, ZeroGuards)
{
    EXPECT_EQ(d0to1(0.0), 1.0);
    // Negative zero counts as zero too; NaN below is passed through, not replaced.
    EXPECT_EQ(d0to1(-0.0), 1.0);
    EXPECT_EQ(d0to1(2.5), 2.5);
    EXPECT_TRUE(std::isnan(d0to1(NAN)));
    EXPECT_TRUE(std::isnan(f0to1(NAN)));
    EXPECT_EQ(f0to1(0.0f), 1.0f);
    EXPECT_EQ(i0to1(0), 1);
    EXPECT_EQ(i0to1(-3), -3);
    EXPECT_EQ(ui0to1(0), 1u);
    EXPECT_EQ(l0to1(0), 1);
    EXPECT_EQ(ul0to1(0), 1u);
    EXPECT_EQ(ul0to1(7), 7u);
}

TEST(RuntimeSizeIntegers, GetAndPut)
{
    unsigned char b[8] = {};
    // The return value says whether the number fits, but the low byte is stored either way: 200
    // exceeds 127, yet 0xC8 is written.
    EXPECT_EQ(intsput(b, 1, 200), 0);
    EXPECT_EQ(b[0], 0xC8);
    EXPECT_EQ(intuput(b, 1, 200), 1);
    EXPECT_EQ(intsput(b, 2, -1), 1);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFF);
    // The same two bytes read as -1 when signed and 65535 when unsigned.
    EXPECT_EQ(intsget(b, 2), -1);
    EXPECT_EQ(intuget(b, 2), 0xFFFFu);
    EXPECT_EQ(intuget(b, 3), 0u);
    EXPECT_EQ(intsget(b, 3), 0);

    std::memset(b, 0x5A, sizeof b);
    EXPECT_EQ(intsput(b, 3, 1), 0);  // unknown size stores nothing
    EXPECT_EQ(b[0], 0x5A);
    // 2^32 does not fit in four bytes, and its low 32 bits are zero. Reading 0 back over the 0x5A
    // fill proves that they were stored.
    EXPECT_EQ(intuput(b, 4, 0x100000000ull), 0);
    EXPECT_EQ(intuget(b, 4), 0u);
    EXPECT_EQ(intsput(b, 4, INT32_MIN), 1);
    EXPECT_EQ(intsget(b, 4), INT32_MIN);
    EXPECT_EQ(intsput(b, 8, INT64_MIN), 1);
    EXPECT_EQ(intsget(b, 8), INT64_MIN);
    EXPECT_EQ(intuput(b, 8, UINT64_MAX), 1);
    EXPECT_EQ(intuget(b, 8), UINT64_MAX);
    EXPECT_EQ(intsput(b, 1, -128), 1);
    EXPECT_EQ(intsput(b, 1, 128), 0);
}

TEST(AsciiClasses, IndependentOfLocale)
{
    EXPECT_EQ(ciswhite('\t'), 1);
    EXPECT_EQ(ciswhite('\r'), 1);
    EXPECT_EQ(ciswhite('\v'), 0);
    EXPECT_EQ(cisspacetab(' '), 1);
    EXPECT_EQ(cisspacetab('\n'), 0);
    // Gives the digit's value, or -1 for other characters, so '0' yields 0 and the result cannot
    // serve as a plain truth test.
    EXPECT_EQ(cisdigit('7'), 7);
    EXPECT_EQ(cisdigit('a'), -1);
    EXPECT_EQ(cishexdigit('f'), 15);
    EXPECT_EQ(cishexdigit('A'), 10);
    EXPECT_EQ(cishexdigit('G'), -1);
    EXPECT_EQ(cistoupper(233), 233);
    EXPECT_EQ(cistoupper('q'), 'Q');
    EXPECT_EQ(cistolower('Q'), 'q');
    // '[' directly follows 'Z' in ASCII, so this catches an upper bound that is one too far.
    EXPECT_EQ(cistolower('['), '[');
    EXPECT_EQ(cislower(-1), 0);
    EXPECT_EQ(cisupper(200), 0);
    EXPECT_EQ(cisalnum('_'), 0);
    EXPECT_EQ(cisalnum_('_'), 1);
    EXPECT_EQ(cisalnum('z'), 1);
    EXPECT_EQ(cisalnum('0'), 1);
}

TEST(Atan20, ZeroVectorIsZero)
{
    EXPECT_EQ(atan20(0.0, 0.0), 0.0);
    // Standard atan2 returns -pi for two negative zeros; here any zero vector gives 0.
    EXPECT_EQ(atan20(-0.0, -0.0), 0.0);
    EXPECT_DOUBLE_EQ(atan20(0.0, -1.0), M_PI);
    EXPECT_DOUBLE_EQ(atan20(1.0, 0.0), M_PI / 2);
    EXPECT_TRUE(std::isnan(atan20(NAN, 1.0)));
}
