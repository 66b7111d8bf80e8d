// Band-threshold kernels against a reference written from the definitions:
// every shape, band mask and write form, in place and source to destination,
// for 8- and 16-bit lines, with bounds at and beyond the element range.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qv_threshold_kernels.h"

namespace {

enum form { lhio, lhi, lho };

template <typename T>
struct thresh_kernel {
    int shape;   // 1, 3 or 31
    int mask;
    form f;
    void (*inplace)(T *, size_t, long, const int32_t *);          // null for thresh31
    void (*copy)(const T *, T *, size_t, long, long, const int32_t *);
};

#define K1(L, T, K, F) thresh_kernel<T>{1, K, F, npfpix##L##_i1nn_threshc##K##_##F, npfpix##L##_i2nn_threshc##K##_##F}
#define K3(L, T, K, F) thresh_kernel<T>{3, K, F, npfpix##L##_i1nn_thresh3c##K##_##F, npfpix##L##_i2nn_thresh3c##K##_##F}
#define K31(L, T, K) thresh_kernel<T>{31, K, lhio, nullptr, npfpix##L##_i2nn_thresh31c##K##_lhio}
#define K3F(L, T, K) K3(L, T, K, lhio), K3(L, T, K, lhi), K3(L, T, K, lho)
#define TABLE(L, T) { K1(L, T, 0, lhio), K1(L, T, 1, lhio), K1(L, T, 0, lhi), K1(L, T, 1, lhi), K1(L, T, 0, lho), \
    K1(L, T, 1, lho), K3F(L, T, 0), K3F(L, T, 1), K3F(L, T, 2), K3F(L, T, 3), K3F(L, T, 4), K3F(L, T, 5),           \
    K3F(L, T, 6), K3F(L, T, 7), K31(L, T, 0), K31(L, T, 1), K31(L, T, 2), K31(L, T, 3), K31(L, T, 4),               \
    K31(L, T, 5), K31(L, T, 6), K31(L, T, 7) }

const std::vector<thresh_kernel<uint8_t>> kernels8 = TABLE(1, uint8_t);
const std::vector<thresh_kernel<uint16_t>> kernels16 = TABLE(2, uint16_t);

template <typename T> const std::vector<thresh_kernel<T>> &kernels();
template <> const std::vector<thresh_kernel<uint8_t>> &kernels<uint8_t>() { return kernels8; }
template <> const std::vector<thresh_kernel<uint16_t>> &kernels<uint16_t>() { return kernels16; }

// Reference: the fields cut to the element width, bounds inclusive, mask bit j inverts component j.
template <typename T>
std::vector<T> reference(const thresh_kernel<T> &k, const std::vector<T> &src, size_t pixels, const int32_t *p)
{
    const int comps = k.shape == 1 ? 1 : 3;
    const int outs = k.shape == 3 ? 3 : 1;
    auto field = [&](int idx) { return static_cast<T>(static_cast<uint32_t>(p[idx])); };
    std::vector<T> dst(pixels * outs);
    for (size_t i = 0; i < pixels; ++i) {
        bool sel = true;
        for (int j = 0; j < comps; ++j) {
            const T v = src[i * comps + j];
            const T lo = field(comps == 1 ? 0 : j), hi = field(comps == 1 ? 1 : 3 + j);
            bool pass = lo <= v && v <= hi;
            if (k.mask >> j & 1) pass = !pass;
            sel = sel && pass;
        }
        for (int j = 0; j < outs; ++j) {
            const T own = src[i * comps + j];
            const T in = field(comps == 1 ? 2 : 6 + j), out = field(comps == 1 ? 3 : 9 + j);
            dst[i * outs + j] = k.f == lhio ? (sel ? in : out) : k.f == lhi ? (sel ? in : own) : (sel ? own : out);
        }
    }
    return dst;
}

template <typename T>
void compare_all(uint32_t seed)
{
    constexpr uint32_t top = static_cast<T>(~T{0});
    std::mt19937 rng(seed);
    for (const auto &k : kernels<T>()) {
        const int comps = k.shape == 1 ? 1 : 3;
        const int outs = k.shape == 3 ? 3 : 1;
        for (int round = 0; round < 24; ++round) {
            int32_t p[12];
            for (auto &f : p) f = static_cast<int32_t>(rng() % (top + 1));
            // Some rounds with bounds at the ends of the range, beyond it, reversed, or negative.
            if (round % 6 == 1) { p[0] = 0; p[comps == 1 ? 1 : 3] = static_cast<int32_t>(top); }
            if (round % 6 == 2) { p[0] = static_cast<int32_t>(top + 1 + 44); p[comps == 1 ? 1 : 3] = static_cast<int32_t>(top + 1); }
            if (round % 6 == 3) std::swap(p[0], p[comps == 1 ? 1 : 3]);
            if (round % 6 == 4) { p[0] = -1; p[1] = -200; p[2] = -3; }
            // The pixel values: every value of an 8-bit component, random otherwise, and the bounds.
            const size_t pixels = (round == 0 && comps == 1 && sizeof(T) == 1) ? 256 : 1 + rng() % 70;
            std::vector<T> src(pixels * comps);
            for (size_t i = 0; i < src.size(); ++i) {
                const uint32_t r = rng() % 4;
                src[i] = pixels == 256 ? static_cast<T>(i)
                         : r == 0      ? static_cast<T>(p[i % comps])
                         : r == 1      ? static_cast<T>(p[comps == 1 ? 1 : 3 + i % comps])
                                       : static_cast<T>(rng());
            }
            SCOPED_TRACE(testing::Message() << "shape " << k.shape << " mask " << k.mask << " form " << k.f
                                            << " round " << round);
            const auto want = reference(k, src, pixels, p);
            std::vector<T> dst(pixels * outs, T(0x5a));
            k.copy(src.data(), dst.data(), pixels, 0, 0, p);
            ASSERT_EQ(dst, want);
            // Source and destination the same line.
            std::vector<T> same = src;
            k.copy(same.data(), same.data(), pixels, 0, 0, p);
            same.resize(want.size());
            ASSERT_EQ(same, want);
            if (k.inplace) {
                std::vector<T> line = src;
                k.inplace(line.data(), pixels, 0, p);
                ASSERT_EQ(line, want);
            }
            // n = 0 writes nothing.
            std::vector<T> untouched(4, T(7));
            k.copy(src.data(), untouched.data(), 0, 0, 0, p);
            if (k.inplace) k.inplace(untouched.data(), 0, 0, p);
            ASSERT_EQ(untouched, std::vector<T>(4, T(7)));
        }
    }
}

TEST(BandThreshold, Uint8MatchesReference) { compare_all<uint8_t>(11); }
TEST(BandThreshold, Uint16MatchesReference) { compare_all<uint16_t>(12); }

TEST(BandThreshold, WorkedExamples)
{
    // Inclusive bounds; mask 1 inverts.
    const int32_t b[4] = {10, 20, 1, 0};
    uint8_t v[4] = {9, 10, 20, 21};
    uint8_t r[4];
    npfpix1_i2nn_threshc0_lhio(v, r, 4, 0, 0, b);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 4), (std::vector<uint8_t>{0, 1, 1, 0}));
    npfpix1_i2nn_threshc1_lhio(v, r, 4, 0, 0, b);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 4), (std::vector<uint8_t>{1, 0, 0, 1}));

    // Fields cut to the element width: low 0, high 256, in 511 acts as low 0, high 0, in 255.
    const int32_t cut[4] = {0, 256, 511, 3};
    uint8_t w[3] = {0, 1, 255};
    npfpix1_i1nn_threshc0_lhio(w, 3, 0, cut);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 3), (std::vector<uint8_t>{255, 3, 3}));
    const int32_t cut16[4] = {0x10000 + 5, 0x10000 + 9, 0x1ffff, 0};
    uint16_t x[3] = {4, 5, 9};
    npfpix2_i1nn_threshc0_lhi(x, 3, 0, cut16);
    EXPECT_EQ(std::vector<uint16_t>(x, x + 3), (std::vector<uint16_t>{4, 65535, 65535}));

    // low > high: c0 selects nothing, c1 everything.
    const int32_t rev[4] = {20, 10, 1, 0};
    npfpix1_i2nn_threshc0_lhio(v, r, 4, 0, 0, rev);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 4), (std::vector<uint8_t>(4, 0)));
    npfpix1_i2nn_threshc1_lhio(v, r, 4, 0, 0, rev);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 4), (std::vector<uint8_t>(4, 1)));

    // Mask 5: component 0 outside, 1 inside, 2 outside. Bands [10,20] for all.
    const int32_t b3[12] = {10, 10, 10, 20, 20, 20, 1, 2, 3, 7, 8, 9};
    uint8_t px[6] = {5, 15, 25, /* selected */ 15, 15, 25 /* component 0 inside: not */};
    npfpix1_i1nn_thresh3c5_lhio(px, 2, 0, b3);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 6), (std::vector<uint8_t>{1, 2, 3, 7, 8, 9}));

    // thresh31, mask 2, in 255 / out 0, written in place over the source.
    const int32_t b31[12] = {10, 10, 10, 20, 20, 20, 255, 0, 0, 0, 0, 0};
    uint8_t t[9] = {15, 30, 12, 15, 15, 12, 25, 30, 12};
    npfpix1_i2nn_thresh31c2_lhio(t, t, 3, 0, 0, b31);
    EXPECT_EQ(std::vector<uint8_t>(t, t + 3), (std::vector<uint8_t>{255, 0, 0}));
}

}  // namespace
