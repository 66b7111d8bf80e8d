// Histogram kernels against a direct count, and the worked examples.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qv_sum_kernels.h"

namespace {

// Steps a linear congruential generator in wrapping 32-bit arithmetic and drops the low 9 bits of
// each state, because the low bits of such a generator modulo 2^32 repeat with short periods. The
// same n and seed give the same line.
template <typename T>
std::vector<T> random_line(size_t n, uint32_t seed)
{
    std::vector<T> v(n);
    for (auto &e : v) { seed = seed * 1664525u + 1013904223u; e = static_cast<T>(seed >> 9); }
    return v;
}

// Bits 0 and 32 both give a shift of 0 and so a full mask, which is then cut to W bits: bits = 6
// gives 0x3F, and bits = 12 with W = 8 gives 0xFF. W must stay below 32, or the second shift is
// undefined.
uint32_t mask(int W, uint32_t bits) { return (0xFFFFFFFFu >> ((32 - bits) % 32)) & ((1u << W) - 1); }

// Computes one expected histogram per shift and mask and holds up to four kernels to it. histsb
// takes both settings; the kernels without a shift or a mask join in where that setting has no
// effect, and are handed an arbitrary value there that they must ignore.
template <typename T>
void check_single(void (*hist)(const T *, uint64_t, uint32_t, uint32_t, uint32_t *),
                  void (*histb)(const T *, uint64_t, uint32_t, uint32_t, uint32_t *),
                  void (*hists)(const T *, uint64_t, uint32_t, uint32_t, uint32_t *),
                  void (*histsb)(const T *, uint64_t, uint32_t, uint32_t, uint32_t *))
{
    const int W = 8 * sizeof(T);
    for (size_t n : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(10007)}) {
        auto line = random_line<T>(n, 7 + n);
        if (n > 100) for (size_t i = 0; i < 100; ++i) line[i] = 3;  // a run of one value
        for (uint32_t shift : {0u, 1u, 4u, 7u, 8u, 33u})
            for (uint32_t bits : {0u, 1u, 6u, 8u, 12u, 16u, 32u}) {
                uint32_t m = mask(W, bits);
                std::vector<uint32_t> want(1u << W, 5), got(1u << W, 5);  // kernels only add
                for (T v : line) {
                    // The shift is taken modulo 32, so 33 acts as 1; shifting a 32-bit value by 33
                    // directly would be undefined.
                    ++want[(v & m) >> (shift & 31)];
                }
                histsb(line.data(), n, shift, bits, got.data());
                ASSERT_EQ(got, want) << "histsb n=" << n << " shift=" << shift << " bits=" << bits;
                if (bits == 0) {
                    std::fill(got.begin(), got.end(), 5u);
                    histb(line.data(), n, shift, 12345, got.data());
                    ASSERT_EQ(got, want) << "histb";
                }
                if ((shift & 31) == 0) {
                    std::fill(got.begin(), got.end(), 5u);
                    hists(line.data(), n, 9, bits, got.data());
                    ASSERT_EQ(got, want) << "hists";
                    if (bits == 0) {
                        std::fill(got.begin(), got.end(), 5u);
                        hist(line.data(), n, 9, 3, got.data());
                        ASSERT_EQ(got, want) << "hist";
                    }
                }
            }
    }
}

TEST(Histograms, SingleLineMatchesDirectCount)
{
    check_single<uint8_t>(npfpix1_hist, npfpix1_histb, npfpix1_hists, npfpix1_histsb);
    check_single<uint16_t>(npfpix2_hist, npfpix2_histb, npfpix2_hists, npfpix2_histsb);
}

TEST(Histograms, CountersWrapModulo2To32)
{
    std::vector<uint8_t> line(5000, 200);
    std::vector<uint32_t> bins(256, 0);
    // This is 2^32 - 11: the first 11 of the 5000 increments bring the counter to 0 and the other
    // 4989 count up from there.
    bins[200] = 0xFFFFFFFFu - 10;
    npfpix1_hist(line.data(), line.size(), 0, 0, bins.data());
    EXPECT_EQ(bins[200], 5000u - 11u);
}

// The last argument points at the counter for difference 0. Signed differences also use negative
// offsets from it, so for those the caller must pass a pointer into the middle of its array.
template <typename T>
using Diff = void (*)(const T *, const T *, uint64_t, int64_t, uint32_t, uint32_t *);

template <typename T>
void check_diff(Diff<T> d, Diff<T> da, Diff<T> dq, Diff<T> sd, Diff<T> sda, Diff<T> sdq, size_t nbits)
{
    const int W = 8 * sizeof(T);
    const size_t n = 3000;
    auto a = random_line<T>(n, 1), b = random_line<T>(n, 2);
    a[0] = T(~T(0));
    b[0] = 0;
    a[1] = 0;
    b[1] = T(~T(0));
    for (uint32_t bits : {0u, 4u, uint32_t(nbits)}) {
        uint32_t m = mask(W, bits);
        uint64_t span = uint64_t(m) + 1;
        // Signed differences run from -(span - 1) to span - 1. With the centre at index span they
        // use 1 to 2 * span - 1, which leaves a spare counter at each end that must stay 0.
        std::vector<uint32_t> ws(2 * span + 1), wa(span), wq;
        // With 65536 values the squares would need 65535^2 + 1 counters, about 16 GiB, so that
        // case is left out; wq and gq are then both empty and compare equal. A 10-bit mask needs
        // 1023^2 + 1 = 1046530.
        bool squares = span <= 4096;  // (2^b - 1)^2 + 1 counters
        if (squares) wq.assign((span - 1) * (span - 1) + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            int64_t e = int64_t(a[i] & m) - int64_t(b[i] & m);
            // e is converted to unsigned here and the sum wraps to the right index: span 256 and e
            // = -3 give 253.
            ++ws[span + e];
            ++wa[e < 0 ? -e : e];
            if (squares) ++wq[e * e];
        }
        std::vector<uint32_t> gs(2 * span + 1), ga(span), gq(wq.size());
        if (bits == 0) {
            // 77 sits in the mask-width position; the unmasked kernels must give the full-width
            // result regardless.
            d(a.data(), b.data(), n, 0, 77, gs.data() + span);
            da(a.data(), b.data(), n, 0, 77, ga.data());
            if (squares) dq(a.data(), b.data(), n, 0, 77, gq.data());
        } else {
            sd(a.data(), b.data(), n, 0, bits, gs.data() + span);
            sda(a.data(), b.data(), n, 0, bits, ga.data());
            if (squares) sdq(a.data(), b.data(), n, 0, bits, gq.data());
        }
        EXPECT_EQ(gs, ws) << bits;
        EXPECT_EQ(ga, wa) << bits;
        EXPECT_EQ(gq, wq) << bits;
    }
}

TEST(Histograms, DifferencesMatchDirectCount)
{
    check_diff<uint8_t>(npfpix1_histdiff, npfpix1_histdiffabs, npfpix1_histdiffsqr, npfpix1_histsdiff,
                        npfpix1_histsdiffabs, npfpix1_histsdiffsqr, 6);
    check_diff<uint16_t>(npfpix2_histdiff, npfpix2_histdiffabs, npfpix2_histdiffsqr, npfpix2_histsdiff,
                         npfpix2_histsdiffabs, npfpix2_histsdiffsqr, 10);
}

TEST(Histograms, WorkedExamples)
{
    std::vector<uint32_t> bins(256, 0);
    const uint8_t l[3] = {0, 0, 255};
    npfpix1_hist(l, 0, 0, 0, bins.data());
    EXPECT_EQ(bins, std::vector<uint32_t>(256, 0));
    npfpix1_hist(l, 3, 0, 0, bins.data());
    EXPECT_EQ(bins[0], 2u);
    EXPECT_EQ(bins[255], 1u);

    std::vector<uint32_t> b16(65536, 0);
    const uint16_t v = 0x1234;
    npfpix2_histb(&v, 1, 8, 0, b16.data());
    EXPECT_EQ(b16[0x12], 1u);
    const uint16_t top = 0xF123;
    npfpix2_hists(&top, 1, 0, 12, b16.data());
    EXPECT_EQ(b16[0x123], 1u);
    std::fill(bins.begin(), bins.end(), 0);
    const uint8_t ff = 0xFF;
    // 0xFF & 0x3F is 63, and 63 >> 2 is 15.
    npfpix1_histsb(&ff, 1, 2, 6, bins.data());
    EXPECT_EQ(bins[15], 1u);

    std::vector<uint32_t> mid(21, 0);
    const uint8_t a = 10, b = 12;
    npfpix1_histdiff(&a, &b, 1, 0, 0, mid.data() + 10);
    EXPECT_EQ(mid[8], 1u);
    std::fill(bins.begin(), bins.end(), 0);
    npfpix1_histdiffabs(&a, &b, 1, 0, 0, bins.data());
    EXPECT_EQ(bins[2], 1u);
    npfpix1_histdiffsqr(&a, &b, 1, 0, 0, bins.data());
    EXPECT_EQ(bins[4], 1u);
    std::fill(mid.begin(), mid.end(), 0);
    const uint16_t p = 0x0013, q = 0x0002;
    // The mask comes before the subtraction: 0x13 & 0xF is 3, and 3 - 2 = 1 lands on 11. Unmasked,
    // 19 - 2 = 17 would be counter 27, past the 21 here.
    npfpix2_histsdiff(&p, &q, 1, 0, 4, mid.data() + 10);
    EXPECT_EQ(mid[11], 1u);
}

TEST(Histograms, SixteenBitSquaresIndexUnsigned)
{
    // 65535^2 does not fit a signed 32-bit index; the index is the unsigned
    // square. Check through a 16-bit difference of 46341 (square just above
    // 2^31) with the bins pointer placed so that only that counter is in range.
    const uint16_t a = 46341, b = 0;
    uint32_t counter = 0;
    uint32_t sq = 46341u * 46341u;
    // bins + sq must be &counter: form the base pointer arithmetically.
    uintptr_t base = reinterpret_cast<uintptr_t>(&counter) - uintptr_t(sq) * sizeof(uint32_t);
    npfpix2_histdiffsqr(&a, &b, 1, 0, 0, reinterpret_cast<uint32_t *>(base));
    EXPECT_EQ(counter, 1u);
}

}  // namespace
