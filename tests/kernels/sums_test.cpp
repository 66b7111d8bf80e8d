// Line sums, threshold counts and mass sums: worked examples and exact
// references (128-bit integers, doubles in ascending order).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qv_sum_kernels.h"

namespace {

// Calls the summing and counting kernels on small hand-made lines and on lines long enough to
// overflow narrow accumulators, and compares each result exactly, with no tolerance. The line sums
// add to a running total supplied by the caller, the threshold counts return their result, and the
// mass sums overwrite a pair holding the sum and the position-weighted sum. Expected values are
// either written out by hand or rebuilt in the test with wider integers, or with doubles added in
// the same order as the kernel, since another order could round differently.
TEST(LineSums, WrapAndStride)
{
    // Adding 5 + 5 to 4294967290 gives 4294967300, which is 4 modulo 2^32; this shows that the
    // kernel adds to the total instead of replacing it. The call with count 0 must then leave that
    // 4 alone.
    uint32_t total = 4294967290u;
    const uint8_t five[2] = {5, 5};
    npfpix1_sum4(five, 1, 2, &total);
    EXPECT_EQ(total, 4u);
    npfpix1_sum4(five, 1, 0, &total);
    EXPECT_EQ(total, 4u);

    std::vector<uint16_t> w(30);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>(1000 * i + 7);
    uint32_t t = 1;
    // The stride is in bytes, so 6 steps over three 16-bit elements and ten steps read indices 0,
    // 3, up to 27. The reference also starts at 1 because the kernel adds to t.
    npfpix2_sum4(w.data(), 6, 10, &t);  // every third element
    uint32_t want = 1;
    for (size_t i = 0; i < 30; i += 3) want += w[i];
    EXPECT_EQ(t, want);
    // Contiguous and strided paths agree, also backwards.
    uint32_t a = 0, b = 0;
    npfpix2_sum4(w.data(), 2, 30, &a);
    // A negative stride needs the pointer at the last element, since the walk goes down from
    // there.
    npfpix2_sum4(w.data() + 29, -2, 30, &b);
    EXPECT_EQ(a, b);
    // A long line of 65535 wraps its 32-bit line sum.
    std::vector<uint16_t> big(70000, 65535);
    uint32_t s = 0;
    npfpix2_sum4(big.data(), 2, big.size(), &s);
    // The full sum is 4587450000, so the 32-bit total is 292482704 after one wrap.
    EXPECT_EQ(s, static_cast<uint32_t>(70000ull * 65535ull));
    std::vector<uint8_t> bytes(100000, 200);
    s = 0;
    npfpix1_sum4(bytes.data(), 1, bytes.size(), &s);
    EXPECT_EQ(s, 20000000u);

    const float f[3] = {0.5f, 0.25f, 1e8f};
    double ft = 1;
    npfpixf_sum(f, 4, 3, &ft);
    EXPECT_EQ(ft, 1 + (0.5 + 0.25 + 1e8));
    const double d[4] = {1e16, 1, 1, -1e16};
    double dt = 0;
    npfpixd_sum(d, 8, 4, &dt);
    // Doubles near 1e16 are 2 apart, so each added 1 is rounded away and the result is 0. Adding
    // the two ones together first would give 2, so this equality fixes the order of addition.
    EXPECT_EQ(dt, ((1e16 + 1) + 1) - 1e16);  // ascending order, no reassociation
    npfpixd_sum(d, -8, 0, &dt);
    EXPECT_EQ(dt, ((1e16 + 1) + 1) - 1e16);
}

TEST(ThresholdCounts, UnsignedAndNaN)
{
    std::vector<uint8_t> a = {0, 1, 127, 128, 255};
    EXPECT_EQ(npfpix1_thresholdcnt(a.data(), a.size(), 0, 0, 0), 5u);
    // A threshold above the element range must count nothing. Cut down to 8 bits, 256 would become
    // 0 and count all five.
    EXPECT_EQ(npfpix1_thresholdcnt(a.data(), a.size(), 256, 0, 0), 0u);
    // 128 and 255 are counted because elements at or above the threshold match and the comparison
    // is unsigned; as signed bytes both would be negative.
    EXPECT_EQ(npfpix1_thresholdcnt(a.data(), a.size(), 128, 0, 0), 2u);
    EXPECT_EQ(npfpix1_thresholdcnt(a.data(), 0, 0, 0, 0), 0u);
    std::vector<uint16_t> b = {0, 65535, 32768, 32767};
    EXPECT_EQ(npfpix2_thresholdcnt(b.data(), b.size(), 32768, 0, 0), 2u);
    EXPECT_EQ(npfpix2_thresholdcnt(b.data(), b.size(), 65536, 0, 0), 0u);
    std::vector<uint32_t> c = {0, 0x80000000u, 0xFFFFFFFFu};
    const uint32_t t4[1] = {0x80000000u};
    // The 32-bit and real forms take their threshold through the last pointer, not through the
    // integer argument, which is 0 here.
    EXPECT_EQ(npfpix4_thresholdcnt(c.data(), c.size(), 0, 0, t4), 2u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> f = {0.5f, nan, 0.4f};
    const float tf[1] = {0.5f};
    // A comparison with NaN is false, so just the 0.5, equal to the threshold, is counted.
    EXPECT_EQ(npfpixf_thresholdcnt(f.data(), f.size(), 0, 0, tf), 1u);
    std::vector<double> d = {1, 2, std::numeric_limits<double>::infinity(), -1};
    const double td[1] = {2};
    EXPECT_EQ(npfpixd_thresholdcnt(d.data(), d.size(), 0, 0, td), 2u);
    std::vector<uint8_t> many(100003, 9);
    EXPECT_EQ(npfpix1_thresholdcnt(many.data(), many.size(), 9, 0, 0), 100003u);
}

TEST(MassSums, WorkedExamples)
{
    double out[2] = {-1, -1};
    const uint8_t a[3] = {1, 2, 3};
    npfpix1_summassl(a, 3, 10, out);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], 68);
    npfpix1_summassd(a, 3, 10, out);
    EXPECT_EQ(out[0], 6);
    // The second result weights each value by its position, counted from the start argument: 1*10
    // + 2*11 + 3*12 = 68.
    EXPECT_EQ(out[1], 68);

    const uint16_t b[2] = {1, 1};
    npfpix2_summassl(b, 2, 4294967295u, out);
    EXPECT_EQ(out[1], 4294967295.0);  // the second position wraps to 0
    npfpix2_summassd(b, 2, 4294967295u, out);
    // Here the position is a double and does not wrap: 4294967295 + 4294967296 = 8589934591.
    EXPECT_EQ(out[1], 8589934591.0);

    const double dd[3] = {0.5, -2, 4};
    npfpixd_summassd(dd, 3, 7, out);  // sum, and sum of value times position from 7
    EXPECT_EQ(out[0], 2.5);
    EXPECT_EQ(out[1], 0.5 * 7 - 2 * 8 + 4 * 9);

    const double d[2] = {2, 1};
    npfpixd_summassd8(d, 2, 0, out);
    // 257 equals 2^8 + 1^8, and 1 equals 0*2^8 + 1*1^8, so these are not the plain sums 3 and 1*1
    // of the other forms.
    EXPECT_EQ(out[0], 257);
    EXPECT_EQ(out[1], 1);

    // n = 0 writes {0, 0}.
    out[0] = out[1] = 5;
    npfpix2_summassl(b, 0, 3, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    out[0] = out[1] = 5;
    npfpixf_summassd(nullptr, 0, 3, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    out[0] = out[1] = 5;
    npfpix4_summassd(nullptr, 0, 3, out);
    EXPECT_EQ(out[1], 0);
}

TEST(MassSums, ExactWeightedSumBeyond64Bits)
{
    // About 65535 * 2^32 per element: the weighted sum passes 2^64 near the
    // end of the line; the exact form keeps the carry.
    std::vector<uint16_t> v(70000, 65535);
    v[5] = 1;
    double out[2];
    const uint32_t x0 = 0xFFFE0000u;
    npfpix2_summassl(v.data(), v.size(), x0, out);
    unsigned __int128 w = 0;
    uint64_t s = 0;
    uint32_t x = x0;
    // The cast comes before the multiplication because a 16-bit by 32-bit product would otherwise
    // be formed in 32 bits. Positions run up to x0 + 69999, which stays below 2^32, so x does not
    // wrap here.
    for (uint16_t e : v) { s += e; w += (unsigned __int128)e * x++; }
    EXPECT_EQ(out[0], double(s));
    EXPECT_EQ(out[1], double(uint64_t(w >> 64)) * 18446744073709551616.0 + double(uint64_t(w)));
    // Guards the test itself: if the line were shortened until the sum fitted 64 bits, the check
    // above would no longer exercise the carry.
    EXPECT_GT(uint64_t(w >> 64), 0u);

    // Doubles: value sum exact, weighted sum in ascending order with double positions.
    std::vector<uint32_t> u = {0xFFFFFFFFu, 3, 0x80000000u};
    npfpix4_summassd(u.data(), u.size(), 7, out);
    double ws = 0, xp = 7;
    for (uint32_t e : u) { ws += double(e) * xp; xp += 1; }
    // The value sum passes 32 bits, so the reference is formed in 64 bits before it becomes a
    // double.
    EXPECT_EQ(out[0], double(0xFFFFFFFFull + 3 + 0x80000000ull));
    EXPECT_EQ(out[1], ws);
    std::vector<float> f = {0.1f, -2.5f, 1e20f};
    npfpixf_summassd(f.data(), f.size(), 1, out);
    double fs = 0, fw = 0;
    xp = 1;
    for (float e : f) { fs += e; fw += double(e) * xp; xp += 1; }
    EXPECT_EQ(out[0], fs);
    EXPECT_EQ(out[1], fw);
}

}  // namespace
