/*
 * Checks a table-driven CRC-16 and a small multiplicative random generator against known values
 * and independent calculations. The CRC tests compare results with a bit-at-a-time reference,
 * split buffers to show that a result can seed the next call, and follow the user count of a
 * shared table. The generator tests pin the first outputs, walk a full period and rebuild the
 * normal-distributed pairs from uniform draws. Seeds are fixed, so runs repeat exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "qv_crc.h"
#include "qv_random.h"

namespace {

// CRC-16 (reflected 0xA001) one bit at a time, returned with its bytes swapped as the
// library keeps it.
uint32_t crc_bitwise(uint32_t value, const uint8_t *p, size_t n)
{
    // Undoes the swapped form of the incoming value and drops bits above 15. The return swaps
    // back, so a register of 0xBB3D is reported as 0x3DBB and can be passed in again.
    unsigned reg = ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int b = 0; b < 8; ++b) reg = (reg & 1) ? (reg >> 1) ^ 0xA001u : reg >> 1;
    }
    return ((reg & 0xFF) << 8) | (reg >> 8);
}

}  // namespace

TEST(Crc16, WorkedValues)
{
    pfcrcstate *st = pfcrc_initstate();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(pfcrc_strstate(st, 0, "123456789", 9), 0x3DBB);
    EXPECT_EQ(pfcrc_strstate(st, 0, "abc", 3), 0x3897);
    EXPECT_EQ(pfcrc_strstate(nullptr, 0, "abc", 3), -1);
    pfcrc_freestate(st);
    pfcrc_freestate(nullptr);
}

TEST(Crc16, MatchesBitwiseReferenceAndChains)
{
    pfcrcstate *st = pfcrc_initstate();
    ASSERT_NE(st, nullptr);
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> buf(rng() % 64 + 1);
        for (auto &b : buf) b = static_cast<uint8_t>(rng());
        const uint32_t start = rng() & 0xFFFF;
        const uint32_t whole = static_cast<uint32_t>(pfcrc_strstate(st, start, buf.data(), buf.size()));
        EXPECT_EQ(whole, crc_bitwise(start, buf.data(), buf.size()));
        // cut may be 0 but is below the size, so the first part can be empty and the second
        // cannot. An empty first part must return start unchanged for the chain to hold.
        const size_t cut = rng() % buf.size();
        const uint32_t first = static_cast<uint32_t>(pfcrc_strstate(st, start, buf.data(), cut));
        EXPECT_EQ(static_cast<uint32_t>(pfcrc_strstate(st, first, buf.data() + cut, buf.size() - cut)), whole);
    }
    // len 0 hands back the value as it was, high bits included; one byte gives 16 bits.
    EXPECT_EQ(static_cast<uint32_t>(pfcrc_strstate(st, 0x12345678u, "x", 0)), 0x12345678u);
    EXPECT_LE(static_cast<uint32_t>(pfcrc_strstate(st, 0x12345678u, "x", 1)), 0xFFFFu);
    pfcrc_freestate(st);
}

TEST(Crc16, SharedTableIsCounted)
{
    // Without a table the result is all ones, which no 16-bit CRC can equal. This expects that no
    // earlier test left a user registered.
    EXPECT_EQ(pfcrc_str(0, "abc", 3), 0xFFFFFFFFu);
    EXPECT_EQ(pfcrc_set(), 1);
    EXPECT_EQ(pfcrc_set(), 1);
    EXPECT_EQ(pfcrc_str(0, "123456789", 9), 0x3DBBu);
    EXPECT_EQ(pfcrc_str(0xABCDEF01u, "", 0), 0xABCDEF01u);
    pfcrc_unset();
    EXPECT_EQ(pfcrc_str(0, "abc", 3), 0x3897u);   // one user left
    pfcrc_unset();
    EXPECT_EQ(pfcrc_str(0, "abc", 3), 0xFFFFFFFFu);
    // An unbalanced unset is ignored: the next user still gets a table.
    pfcrc_unset();
    EXPECT_EQ(pfcrc_set(), 1);
    EXPECT_EQ(pfcrc_str(0, "abc", 3), 0x3897u);
    pfcrc_unset();
    EXPECT_EQ(pfcrc_str(0, "abc", 3), 0xFFFFFFFFu);
}

TEST(Crc16, Squash)
{
    // The expected low byte is 0x12 ^ 0x34 = 0x26; the next check shows the upper 16 bits kept.
    EXPECT_EQ(pfcrc_squash(0x1234), 0x26u);
    EXPECT_EQ(pfcrc_squash(0xABCD1234u), 0xABCD0026u);
}

TEST(Random, WorkedSequence)
{
    uint32_t seed = 0;
    EXPECT_EQ(pfrand_acm266i(&seed), 125u);
    EXPECT_EQ(seed, 125u);
    EXPECT_EQ(pfrand_acm266i(&seed), 625u * 125u);
    EXPECT_EQ(pfrand_acm266i(&seed), 625u * 625u * 125u);
    // This product exceeds 32 bits, so it is formed in 64 bits and reduced modulo 2^26.
    EXPECT_EQ(pfrand_acm266i(&seed), static_cast<uint32_t>((625ull * 625 * 625 * 125) % (1ull << 26)));
    seed = 2;
    // 1875 is 625 * 3, not 625 * 2: an even seed acts as the next odd number.
    EXPECT_EQ(pfrand_acm266i(&seed), 1875u);
    seed = 0xFFFFFFFFu;   // the product wraps in 32 bits before the mask
    EXPECT_EQ(pfrand_acm266i(&seed), (625u * 0xFFFFFFFFu) & 0x3FFFFFFu);
}

TEST(Random, PeriodAndRange)
{
    uint32_t seed = 1;
    const uint32_t start = pfrand_acm266i(&seed);
    uint32_t n = 1;
    for (; n <= (1u << 22); ++n) {
        const uint32_t v = pfrand_acm266i(&seed);
        ASSERT_TRUE(v & 1);
        ASSERT_LT(v, 1u << 26);
        if (v == start) break;
    }
    // n counts the steps until the first output returns. Without a return the loop ends with n one
    // higher, and this fails.
    EXPECT_EQ(n, 1u << 22);
    uint32_t s2 = 0;
    for (int i = 0; i < 10000; ++i) {
        const double u = pfrand_acm266(&s2);
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        // Exact equality is valid because scaling an integer below 2^26 by a power of two does not
        // round in a double.
        ASSERT_EQ(u, s2 * std::ldexp(1.0, -26));
    }
}

TEST(Random, BoxMuller)
{
    uint32_t seed = 12345, ref = 12345;
    double a, b;
    pfrand_acm267(&a, &b, &seed);
    // Declarators are evaluated left to right, so u1 is the first draw and u2 the second.
    const double u1 = pfrand_acm266(&ref), u2 = pfrand_acm266(&ref);
    // The rounded value of two pi is part of the expectation; a more precise constant would shift
    // the results beyond the tolerance of EXPECT_DOUBLE_EQ.
    const double r = std::sqrt(-2.0 * std::log(u1)), t = u2 * 6.2831853072;
    EXPECT_DOUBLE_EQ(a, r * std::sin(t));
    EXPECT_DOUBLE_EQ(b, r * std::cos(t));
    EXPECT_EQ(seed, ref);
    double sum = 0, sq = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        pfrand_acm267(&a, &b, &seed);
        sum += a + b;
        sq += a * a + b * b;
    }
    // For 40000 independent standard normal values the standard error is 0.005 for the mean and
    // about 0.007 for the mean square, so both tolerances are several times wider.
    EXPECT_NEAR(sum / (2 * n), 0.0, 0.03);
    EXPECT_NEAR(sq / (2 * n), 1.0, 0.05);
}
