// Line resampling kernels and the nearest-neighbour coordinate helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qv_resample_kernels.h"

namespace {

// Output j at position j*(nsrc-1)/c, c = ndst-1, from the closed form.
template <typename T>
T linterp_ref(const std::vector<T> &src, uint64_t nsrc, uint64_t ndst, uint64_t j)
{
    if (ndst == 1) return src[0];
    const uint64_t c = ndst - 1, p = j * (nsrc - 1), i = p / c, e = p % c;
    if (e == 0) {
        if constexpr (std::is_integral_v<T>) return src[i];
        else return (static_cast<T>(c) * src[i]) / static_cast<T>(c);
    }
    if constexpr (std::is_integral_v<T>) return static_cast<T>(((c - e) * src[i] + e * src[i + 1] + c / 2) / c);
    else return (static_cast<T>(c - e) * src[i] + static_cast<T>(e) * src[i + 1]) / static_cast<T>(c);
}

template <typename T>
using LK = void (*)(const T *, T *, uint64_t, uint64_t);
template <typename T>
using LKN = void (*)(const T *, T *, int64_t, int64_t, uint64_t, uint64_t);

template <typename T>
void check_linterp(LK<T> k, LKN<T> kn, std::mt19937 &rng)
{
    for (uint64_t nsrc : {0, 1, 2, 3, 5, 16, 17, 100})
        for (uint64_t ndst : {0, 1, 2, 3, 4, 7, 16, 33, 250}) {
            // Exactly nsrc elements, so reading past the end shows under the address sanitizer.
            std::vector<T> src(nsrc);
            for (auto &v : src) {
                // Integers take the generator's bits as they are (all of them, 8 and 16 bits
                // included); reals take a spread of exact eighths.
                if constexpr (std::is_integral_v<T>) v = static_cast<T>(rng());
                else v = static_cast<T>((rng() % 1000) / 8.0);
            }
            std::vector<T> dst(ndst + 1, T(77));
            k(src.data(), dst.data(), nsrc, ndst);
            for (uint64_t j = 0; j < ndst; ++j)
                ASSERT_EQ(dst[j], nsrc ? linterp_ref(src, nsrc, ndst, j) : T(77)) << nsrc << "->" << ndst << " j " << j;
            EXPECT_EQ(dst[ndst], T(77));
            // Strided: source backwards with an odd stride, destination every third element.
            if (nsrc == 0 || ndst == 0) continue;
            std::vector<T> wide(3 * nsrc), out(3 * ndst, T(55));
            for (uint64_t i = 0; i < nsrc; ++i) wide[3 * (nsrc - 1 - i)] = src[i];
            kn(wide.data() + 3 * (nsrc - 1), out.data(), -3 * int64_t(sizeof(T)), 3 * sizeof(T), nsrc, ndst);
            for (uint64_t j = 0; j < 3 * ndst; ++j)
                ASSERT_EQ(out[j], j % 3 ? T(55) : linterp_ref(src, nsrc, ndst, j / 3)) << nsrc << "->" << ndst;
        }
}

TEST(LinearResample, AllTypesMatchTheClosedForm)
{
    std::mt19937 rng(41);
    check_linterp<uint8_t>(npfpix1_linterp, npfpix1_linterp_n, rng);
    check_linterp<uint16_t>(npfpix2_linterp, npfpix2_linterp_n, rng);
    check_linterp<float>(npfpixf_linterp, npfpixf_linterp_n, rng);
    check_linterp<double>(npfpixd_linterp, npfpixd_linterp_n, rng);
}

TEST(LinearResample, OddByteStrides)
{
    // 16-bit elements 3 bytes apart in the source and 5 bytes apart in the destination.
    const uint16_t vals[] = {0, 1000, 65535, 7};
    std::vector<unsigned char> src(3 * 4 + 2, 0xFF), dst(5 * 6 + 2, 0xEE);
    for (int i = 0; i < 4; ++i) std::memcpy(&src[3 * i], &vals[i], 2);
    npfpix2_linterp_n(reinterpret_cast<const uint16_t *>(src.data()), reinterpret_cast<uint16_t *>(dst.data()), 3, 5,
                      4, 6);
    const std::vector<uint16_t> whole(vals, vals + 4);
    for (int j = 0; j < 6; ++j) {
        uint16_t v;
        std::memcpy(&v, &dst[5 * j], 2);
        EXPECT_EQ(v, linterp_ref(whole, 4, 6, j));
        if (j < 5) {
            EXPECT_EQ(dst[5 * j + 2], 0xEE);
            EXPECT_EQ(dst[5 * j + 4], 0xEE);
        }
    }
}

TEST(LinearResample, WorkedExamples)
{
    const uint8_t s[] = {0, 100};
    uint8_t d[5];
    npfpix1_linterp(s, d, 2, 5);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 5), (std::vector<uint8_t>{0, 25, 50, 75, 100}));
    const uint8_t t[] = {10, 20, 30};
    npfpix1_linterp(t, d, 3, 2);
    EXPECT_EQ(d[0], 10);
    EXPECT_EQ(d[1], 30);
    const uint8_t u[] = {0, 1};
    npfpix1_linterp(u, d, 2, 3);
    EXPECT_EQ(d[1], 1);
    npfpix1_linterp(u, d, 2, 4);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{0, 0, 1, 1}));
    const float f[] = {0.0f, 1.0f};
    float fd[3];
    npfpixf_linterp(f, fd, 2, 3);
    EXPECT_EQ(fd[0], 0.0f);
    EXPECT_EQ(fd[1], 0.5f);
    EXPECT_EQ(fd[2], 1.0f);
}

TEST(LinearResample, PartFormComputesHeldOutputs)
{
    // Worked example: source elements 1 and 2 of 3 held, outputs 2..4 of 5.
    const uint8_t held[] = {40, 60};
    uint8_t d[3] = {1, 1, 1};
    npfpix1_linterps(held, d, 3, 5, 1, 2, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 3), (std::vector<uint8_t>{40, 50, 60}));
    uint8_t dn[6] = {1, 1, 1, 1, 1, 1};  // strided: every other byte
    npfpix1_linterps_n(held, dn, 1, 2, 3, 5, 1, 2, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(dn, dn + 6), (std::vector<uint8_t>{40, 1, 50, 1, 60, 1}));

    // Against the whole-line result: an output equals it when the source elements that carry
    // weight are held, and is 0 otherwise.
    std::mt19937 rng(42);
    for (uint64_t nsrc : {2, 3, 7, 20})
        for (uint64_t ndst : {2, 5, 13, 40}) {
            std::vector<uint16_t> whole(nsrc);
            for (auto &v : whole) v = static_cast<uint16_t>(rng());
            for (uint64_t srcstart = 0; srcstart < nsrc; srcstart += 2)
                for (uint64_t srclen : {uint64_t{1}, uint64_t{2}, nsrc - srcstart}) {
                    if (srcstart + srclen > nsrc) continue;
                    const uint64_t dststart = ndst / 3, dstlen = ndst - dststart;
                    std::vector<uint16_t> out(dstlen, 9), outn(2 * dstlen, 9);
                    npfpix2_linterps(whole.data() + srcstart, out.data(), nsrc, ndst, srcstart, srclen, dststart, dstlen);
                    npfpix2_linterps_n(whole.data() + srcstart, outn.data(), 2, 4, nsrc, ndst, srcstart, srclen,
                                       dststart, dstlen);
                    for (uint64_t j = 0; j < dstlen; ++j) {
                        const uint64_t jj = dststart + j, c = ndst - 1, p = jj * (nsrc - 1);
                        const uint64_t i = p / c, e = p % c;
                        auto held = [&](uint64_t k) { return k >= srcstart && k < srcstart + srclen; };
                        const bool ok = held(i) && (e == 0 || held(i + 1));
                        const uint16_t want = ok ? linterp_ref(whole, nsrc, ndst, jj) : 0;
                        ASSERT_EQ(out[j], want) << nsrc << "->" << ndst << " start " << srcstart << " len " << srclen;
                        ASSERT_EQ(outn[2 * j], want);
                        ASSERT_EQ(outn[2 * j + 1], 9);
                    }
                }
        }
    // One output: the first held element; an empty part reads and writes nothing.
    uint8_t single = 5;
    npfpix1_linterps(held, &single, 3, 1, 0, 2, 0, 1);
    EXPECT_EQ(single, 40);
    npfpix1_linterps(held, &single, 3, 1, 0, 2, 0, 0);
    npfpix1_linterps(nullptr, &single, 3, 1, 0, 0, 0, 1);
    EXPECT_EQ(single, 40);
    // A whole-numbered position reached with its right neighbour held alone is computed.
    const uint8_t last[] = {60};
    uint8_t one = 1;
    npfpix1_linterps(last, &one, 3, 5, 2, 1, 4, 1);
    EXPECT_EQ(one, 60);
}

uint64_t nearest_ref(uint64_t nsrc, uint64_t ndst, uint64_t j)
{
    if (ndst == 1 || j == 0) return 0;
    if (ndst >= nsrc) return j * nsrc / ndst;
    const int64_t num = int64_t(j * (nsrc - 1)) - int64_t(ndst >> 1), den = int64_t(ndst - 1);
    return uint64_t((num + den - 1) / den);
}

TEST(NearestResample, SteppingMatchesTheClosedForm)
{
    for (uint64_t nsrc = 1; nsrc <= 24; ++nsrc)
        for (uint64_t ndst = 1; ndst <= 24; ++ndst) {
            std::vector<uint8_t> src(nsrc);
            for (uint64_t i = 0; i < nsrc; ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
            std::vector<uint8_t> dst(ndst + 1, 0), dstn(2 * ndst, 0);
            npfpix1_lintern(src.data(), dst.data(), nsrc, ndst);
            std::vector<uint8_t> back(nsrc * 3);
            for (uint64_t i = 0; i < nsrc; ++i) back[3 * (nsrc - 1 - i)] = src[i];
            npfpix1_lintern_n(back.data() + 3 * (nsrc - 1), dstn.data(), -3, 2, nsrc, ndst);
            std::vector<uint32_t> idx(ndst), steps(ndst);
            pfpix0_linternnlist(idx.data(), nsrc, ndst, 3, 0);
            pfpix0_linternnlist(steps.data(), nsrc, ndst, 1, 1);
            uint64_t run = 0;
            for (uint64_t j = 0; j < ndst; ++j) {
                const uint64_t s = nearest_ref(nsrc, ndst, j);
                ASSERT_LT(s, nsrc);
                ASSERT_EQ(dst[j], src[s]) << nsrc << "->" << ndst << " j " << j;
                ASSERT_EQ(dstn[2 * j], src[s]);
                ASSERT_EQ(dstn[2 * j + 1], 0);
                ASSERT_EQ(idx[j], 3 * s);
                run += steps[j];
                ASSERT_EQ(run, s);
                // Enlarging, the source position helper gives the same index (reducing, it
                // rounds its own way: see the worked examples).
                if (ndst >= nsrc) {
                    ASSERT_EQ(pfpix0_linterncoord0(nsrc, ndst, int(j)).quot, s) << nsrc << "->" << ndst << " j " << j;
                }
            }
            EXPECT_EQ(dst[ndst], 0);
            // Enlarging: source index i covers exactly the outputs first..last.
            if (ndst >= nsrc && nsrc > 1)
                for (uint64_t i = 0; i < nsrc; ++i) {
                    int first = -1, last = -1;
                    pfpix0_linterncoord1(nsrc, ndst, int(i), &first, &last);
                    for (uint64_t j = 0; j < ndst; ++j)
                        EXPECT_EQ(nearest_ref(nsrc, ndst, j) == i, int(j) >= first && int(j) <= last);
                }
        }
}

// The source index of every output found by stepping through the source one index at a
// time (error-term walk), as a reference for the index list.
std::vector<uint32_t> nearest_walk_ref(uint64_t nsrc, uint64_t ndst)
{
    std::vector<uint32_t> out(ndst, 0);
    if (ndst <= 1) return out;
    const int64_t ns = int64_t(nsrc), nd = int64_t(ndst);
    uint64_t s = 0;
    int64_t err = ndst >= nsrc ? -nd : -(nd >> 1);
    for (uint64_t j = 0; j < ndst; ++j) {
        out[j] = uint32_t(s);
        if (ndst >= nsrc) {
            err += ns;
            while (err >= 0) { ++s; err -= nd; }
        } else {
            err += ns - 1;
            while (err > 0) { err -= nd - 1; ++s; }
        }
    }
    return out;
}

// Reducing, entry j is the smallest q >= 0 with q (ndst - 1) >= j (nsrc - 1) - floor(ndst / 2);
// enlarging, floor(j nsrc / ndst). Checked in 128 bits, without any walk.
::testing::AssertionResult nearest_entries_hold(const std::vector<uint32_t> &list, uint64_t nsrc, uint64_t ndst)
{
    using i128 = __int128;
    for (uint64_t j = 0; j < ndst; ++j) {
        const i128 q = list[j];
        if (q >= i128(nsrc)) return ::testing::AssertionFailure() << "entry " << j << " beyond the source";
        bool ok;
        if (ndst == 1) ok = q == 0;
        else if (ndst >= nsrc) ok = q == i128(j) * nsrc / ndst;
        else {
            const i128 need = i128(j) * (nsrc - 1) - i128(ndst >> 1), d = ndst - 1;
            ok = q * d >= need && (q == 0 || (q - 1) * d < need);
        }
        if (!ok) return ::testing::AssertionFailure() << nsrc << "->" << ndst << " entry " << j << " = " << list[j];
    }
    return ::testing::AssertionSuccess();
}

TEST(NearestResample, IndexListEqualsTheWalkForEveryPair)
{
    std::vector<uint32_t> got;
    auto list = [&](uint64_t nsrc, uint64_t ndst) {
        got.assign(ndst + 1, 0xDEADBEEF);
        pfpix0_linternnlist(got.data(), nsrc, ndst, 1, 0);
        EXPECT_EQ(got[ndst], 0xDEADBEEF) << nsrc << "->" << ndst;  // nothing past the list
        got.resize(ndst);
        return got;
    };
    // Every pair of small lengths, against the walk.
    for (uint64_t nsrc = 1; nsrc <= 160; ++nsrc)
        for (uint64_t ndst = 1; ndst <= 160; ++ndst)
            ASSERT_EQ(list(nsrc, ndst), nearest_walk_ref(nsrc, ndst)) << nsrc << "->" << ndst;
    // Longer pairs the walk still covers quickly: near-equal lengths, 2, odd and even outputs.
    std::mt19937_64 rng(40);
    const uint64_t longs[][2] = {{(1u << 20) + 1, 1u << 20}, {1u << 20, (1u << 20) + 1}, {1u << 20, 2},
                                 {(1u << 20) - 1, 3},         {999983, 65536},           {65537, 999983}};
    for (auto &p : longs) ASSERT_EQ(list(p[0], p[1]), nearest_walk_ref(p[0], p[1])) << p[0] << "->" << p[1];
    for (int k = 0; k < 40; ++k) {
        const uint64_t nsrc = 1 + rng() % 50000, ndst = 1 + rng() % 50000;
        ASSERT_EQ(list(nsrc, ndst), nearest_walk_ref(nsrc, ndst)) << nsrc << "->" << ndst;
    }
    // Source lengths up to 2^31 - 1, where a walk would step through every source index:
    // each entry checked against its defining inequality.
    const uint64_t top = (uint64_t{1} << 31) - 1;
    for (uint64_t nsrc : {top, top - 1, (uint64_t{1} << 30) + 1})
        for (uint64_t ndst : {uint64_t{2}, uint64_t{3}, uint64_t{64}, uint64_t{1001}, uint64_t{1} << 20,
                              (uint64_t{1} << 21) + 3}) {
            list(nsrc, ndst);
            ASSERT_TRUE(nearest_entries_hold(got, nsrc, ndst));
            // The last output takes the last source element (the one before it for two outputs).
            EXPECT_EQ(got[ndst - 1], ndst == 2 ? nsrc - 2 : nsrc - 1) << nsrc << "->" << ndst;
        }
    // And the enlarging side at the same scale, where the index advances at most once per output.
    for (uint64_t ndst : {(uint64_t{1} << 21) + 3, uint64_t{3000017}}) {
        list(ndst - 1, ndst);
        ASSERT_TRUE(nearest_entries_hold(got, ndst - 1, ndst));
        list(1000, ndst);
        ASSERT_TRUE(nearest_entries_hold(got, 1000, ndst));
    }
}

TEST(NearestResample, WorkedExamples)
{
    const uint8_t src[] = {0, 1, 2, 3, 4};
    uint8_t d[5];
    npfpix1_lintern(src, d, 2, 5);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 5), (std::vector<uint8_t>{0, 0, 0, 1, 1}));
    npfpix1_lintern(src, d, 5, 3);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 3), (std::vector<uint8_t>{0, 2, 4}));
    npfpix1_lintern(src, d, 3, 2);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 2), (std::vector<uint8_t>{0, 1}));

    pfpix0_quotrem q = pfpix0_linterncoord0(5, 3, 1);
    EXPECT_EQ(q.quot, 2u);
    EXPECT_EQ(q.rem, 0u);
    q = pfpix0_linterncoord0(3, 2, 1);
    EXPECT_EQ(q.quot, 2u);
    EXPECT_EQ(q.rem, 0u);
    q = pfpix0_linterncoord0(0, 3, 7);
    EXPECT_EQ(q.quot, 0u);
    EXPECT_EQ(q.rem, 7u);

    int first = -1, last = -1;
    pfpix0_linterncoord1(2, 5, 0, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 2);
    pfpix0_linterncoord1(2, 5, 1, &first, &last);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 4);
    pfpix0_linterncoord1(1, 5, 3, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    // Beyond the integer bound the real path is taken; its result is saturated, not undefined.
    pfpix0_linterncoord1(2, size_t{1} << 40, 2147483647, &first, &last);
    EXPECT_EQ(first, 2147483647);

    uint32_t l[4];
    pfpix0_linternnlist(l, 5, 3, 3, 0);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 3), (std::vector<uint32_t>{0, 6, 12}));
    pfpix0_linternnlist(l, 5, 3, 3, 1);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 3), (std::vector<uint32_t>{0, 6, 6}));
    pfpix0_linternnlist(l, 5, 1, 3, 0);
    EXPECT_EQ(l[0], 0u);
}

TEST(NearestResample, ParityAdjustedLists)
{
    uint32_t l[8];
    pfpix0_linternflist(l, 5, 3, 1, 0);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 3), (std::vector<uint32_t>{0, 3, 4}));
    pfpix0_linternflist(l, 7, 4, 1, 0);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 4), (std::vector<uint32_t>{0, 3, 4, 6}));
    pfpix0_linternflist(l, 4, 8, 1, 0);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 8), (std::vector<uint32_t>{0, 0, 1, 1, 2, 2, 3, 3}));
    // Deltas, then the scale.
    pfpix0_linternflist(l, 7, 4, 2, 1);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 4), (std::vector<uint32_t>{0, 6, 2, 4}));
    // Moves down when the gap before is the larger one: {0, 4, 6} -> middle 4 - 1.
    // (nsrc 9, ndst 3 gives plain {0, 4, 8}: equal gaps, bit 1 of 4 clear -> 3.)
    pfpix0_linternflist(l, 9, 3, 1, 0);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 3), (std::vector<uint32_t>{0, 3, 8}));
}

}  // namespace
