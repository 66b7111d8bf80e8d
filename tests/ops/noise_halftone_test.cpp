// Noise over the five element types (repeatability, range, the modes'
// limiting cases), error diffusion against its rule with the carried sum,
// bounded dither, and the clustered-dot halftone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qv_noise_ops.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {
struct kind {
    int type, bits;
};
const kind kinds[] = {{1, 8}, {1, 6}, {2, 16}, {4, 32}, {4, 20}, {16, 0}, {32, 0}};
}  // namespace

TEST(Noise, RepeatableWithinRangeOverTypes)
{
    for (const kind &k : kinds)
        for (int mode : {3, 11, 103, 114, 117}) {
            SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " mode " << mode);
            mem s(k.type, k.bits, 2, 12, 11), d1(k.type, k.bits, 2, 10, 10), d2(k.type, k.bits, 2, 10, 10);
            s.pattern(3);
            s.window(2, 1, 12, 11);
            const double var = k.type >= 16 ? 0.01 : double(s.max()) * s.max() / 400;
            ASSERT_EQ(qvip8_noiseadd(nullptr, &s.img, &d1.img, mode, 77, 0, var, 0.2, 0), 0);
            ASSERT_EQ(qvip8_noiseadd(nullptr, &s.img, &d2.img, mode, 77, 0, var, 0.2, 0), 0);
            EXPECT_EQ(d1.px, d2.px);
            int changed = 0;
            const double hi = k.type >= 16 ? 1.0 : s.max();
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x)
                    for (int c = 0; c < 2; ++c) {
                        const double v = d1.get(x, y, c);
                        ASSERT_GE(v, 0);
                        ASSERT_LE(v, hi);
                        changed += v != s.get(x + 2, y + 1, c);
                    }
            EXPECT_GT(changed, 20);
            // Another seed, other noise.
            ASSERT_EQ(qvip8_noiseadd(nullptr, &s.img, &d2.img, mode, 78, 0, var, 0.2, 0), 0);
            EXPECT_NE(d1.px, d2.px);
        }
    mem a(1, 8, 1, 4, 4), c(8, 8, 1, 4, 4);
    EXPECT_EQ(qvip8_noiseadd(nullptr, &a.img, &a.img, 4, 1, 0, 1, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_noiseadd(nullptr, &a.img, nullptr, 3, 1, 0, 1, 0, 0), QV_EARG);
}

TEST(Noise, LimitingCases)
{
    mem s(1, 8, 1, 16, 12), d(1, 8, 1, 16, 12);
    s.pattern(1);
    // Uniform noise of variance 0 and salt and pepper of density 0 change nothing.
    ASSERT_EQ(qvip8_noiseadd(nullptr, &s.img, &d.img, 117, 5, 0, 0, 0, 0), 0);
    EXPECT_EQ(d.px, s.px);
    ASSERT_EQ(qvip8_noiseadd(nullptr, &s.img, &d.img, 3, 5, 0, 0, 0, 0), 0);
    EXPECT_EQ(d.px, s.px);
    // Density 1: every element black or white.
    ASSERT_EQ(qvip8_noiseadd(nullptr, &s.img, &d.img, 3, 5, 0, 0, 1.0, 0), 0);
    int black = 0;
    for (auto v : d.px) {
        ASSERT_TRUE(v == 0 || v == 255);
        black += v == 0;
    }
    EXPECT_GT(black, 40);
    EXPECT_LT(black, 150);
    // Negative-exponential noise is positive: elements at the maximum keep it.
    std::fill(s.px.begin(), s.px.end(), 255);
    ASSERT_EQ(qvip8_noiseadd(nullptr, &s.img, &d.img, 11, 5, 0, 100, 0, 0), 0);
    EXPECT_EQ(d.px, s.px);
    // Rows of equal content receive different noise (the row warm-up).
    std::fill(s.px.begin(), s.px.end(), 100);
    ASSERT_EQ(qvip8_dithernormal(nullptr, &s.img, &d.img, 10.0), 0);
    EXPECT_FALSE(std::equal(d.px.begin(), d.px.begin() + 16, d.px.begin() + 16));
}

namespace {

// Reference diffusion of a window whose rows are image rows y0.., carrying sum.
std::vector<int> diffuse_ref(const std::vector<int> &v, int w, int h, int y0, long &sum, int mx)
{
    std::vector<int> out(v);
    for (int r = 0; r < h; ++r) {
        const int y = y0 + r;
        if (y == 0) sum = 0;
        for (int i = 0; i < w; ++i) {
            const int x = (y & 1) ? w - 1 - i : i;
            sum += v[r * w + x];
            if (sum >= (mx + 1) / 2) {
                out[r * w + x] = mx;
                sum -= mx + 1;
            } else {
                out[r * w + x] = 0;
            }
        }
    }
    return out;
}

}  // namespace

TEST(ErrorDiffusion, SerpentineWithCarriedSum)
{
    // A constant 128 row alternates 255 and 0; row 1 runs right to left.
    mem c(1, 8, 1, 6, 2), o(1, 8, 1, 6, 2);
    std::fill(c.px.begin(), c.px.end(), 128);
    ASSERT_EQ(qvip8_halftsum(nullptr, &c.img, &o.img), 0);
    const int want[12] = {255, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 255};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(o.px[i], want[i]) << i;
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        const int bits = type == 1 ? 8 : 12, W = 9, H = 7;
        mem s(type, bits, 1, W, H + 3), d(type, bits, 1, W, H + 3);
        s.pattern(4);
        std::vector<int> v;
        for (int y = 0; y < H + 3; ++y)
            for (int x = 0; x < W; ++x) v.push_back(int(s.get(x, y)));
        long sum = 0;
        // Rows 0..H-1 first, then a window from row H on continues the sum.
        s.window(0, 0, W, H);
        d.window(0, 0, W, H);
        ASSERT_EQ(qvip8_halftsum(nullptr, &s.img, &d.img), 0);
        auto r1 = diffuse_ref(std::vector<int>(v.begin(), v.begin() + W * H), W, H, 0, sum, int(s.max()));
        s.window(0, H, W, H + 3);
        d.window(0, H, W, H + 3);
        ASSERT_EQ(qvip8_halftsum(nullptr, &s.img, &d.img), 0);
        auto r2 = diffuse_ref(std::vector<int>(v.begin() + W * H, v.end()), W, 3, H, sum, int(s.max()));
        r1.insert(r1.end(), r2.begin(), r2.end());
        for (int y = 0; y < H + 3; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(d.get(x, y), r1[y * W + x]) << x << "," << y;
    }
    mem f(16, 0, 1, 4, 4);
    EXPECT_EQ(qvip8_halftsum(nullptr, &f.img, &f.img), QV_ETYPE);
}

TEST(Dither, BoundedOffsets)
{
    for (auto [type, bits, dbits] : {std::tuple{1, 8, 3}, std::tuple{2, 12, 5}, std::tuple{1, 8, 0}}) {
        SCOPED_TRACE(testing::Message() << type << " " << bits << " " << dbits);
        mem s(type, bits, 3, 20, 10), d(type, bits, 3, 20, 10);
        s.pattern(6);
        s.set(0, 0, 0);
        s.set(1, 0, s.max());
        ASSERT_EQ(qvip8_dither(nullptr, &s.img, &d.img, dbits), 0);
        int changed = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double a = s.get(x, y, c), b = d.get(x, y, c);
                    ASSERT_LE(b, s.max());
                    if (dbits) {
                        ASSERT_LE(std::fabs(a - b), (1 << dbits) - 1);
                    }
                    changed += a != b;
                }
        // Unmasked offsets (bits 0) mostly leave the range and keep values.
        if (dbits) {
            EXPECT_GT(changed, 300);
        } else {
            EXPECT_LT(changed, 500);
        }
    }
    mem s(1, 6, 1, 4, 4);
    EXPECT_EQ(qvip8_dither(nullptr, &s.img, &s.img, 7), QV_EARG);
    EXPECT_EQ(qvip8_dither(nullptr, &s.img, &s.img, -1), QV_EARG);
}

namespace {

// The 26-bit generator, written out: 0 becomes 125, odd x becomes 625 x, even x
// 625 (x + 1), all mod 2^26.
uint32_t next_seed(uint32_t &x)
{
    x = (625u * (x == 0 ? 0u : (x | 1u)) + (x == 0 ? 125u : 0u)) & 0x3FFFFFFu;
    return x;
}

// The clustered-dot halftone of a constant 8-bit image, worked out from the
// cell of size 8 directly: 12 points in growth order (after the row shift),
// cells every 4 pixels in bands of 3 lines whose offset alternates 2, 0; band k
// sees image lines 3k-3 .. 3k (lines above the image read 0, lines below it the
// value again), sets the (sum + 127) / 255 points of the largest v*16 - level.
std::vector<uint8_t> dot8_ref(int w, int h, int level)
{
    const int pts[12][2] = {{-1, 2}, {0, 2}, {-1, 1}, {0, 1}, {-1, 3}, {0, 3},
                            {0, 0},  {-1, 0}, {1, 1}, {-2, 1}, {1, 2}, {-2, 2}};
    std::vector<uint8_t> out(size_t(w) * h, 0);
    for (int k = 0; 3 * k - 3 < h; ++k) {
        const int off = (2 * (k + 1)) % 4;
        for (int x0 = off - 2; x0 < w + 2; x0 += 4) {
            std::vector<std::pair<int, int>> keyed;  // key, point index
            int sum = 0;
            for (int i = 0; i < 12; ++i) {
                const int x = x0 + pts[i][0], line = 3 * k - 3 + pts[i][1];
                if (x < 0 || x >= w) continue;
                const int v = line < 0 ? 0 : level;
                sum += v;
                keyed.push_back({v * 16 - i * 4080 / 11, i});
            }
            std::sort(keyed.begin(), keyed.end(), [](auto a, auto b) { return a.first > b.first; });
            const int n = (sum + 127) / 255;
            for (int j = 0; j < n; ++j) {
                const int i = keyed[j].second, x = x0 + pts[i][0], line = 3 * k - 3 + pts[i][1];
                if (line >= 0 && line < h) out[size_t(line) * w + x] = 255;
            }
        }
    }
    return out;
}

}  // namespace

TEST(HalftoneDot, LevelsCellsAndAbort)
{
    mem s(1, 8, 1, 40, 30), d(1, 8, 1, 40, 30);
    for (int level : {0, 255, 128}) {
        std::fill(s.px.begin(), s.px.end(), level);
        ASSERT_EQ(qvip8_halftonedot(nullptr, &s.img, &d.img, 8), 0);
        int white = 0;
        for (auto v : d.px) {
            ASSERT_TRUE(v == 0 || v == 255);
            white += v == 255;
        }
        if (level == 0) EXPECT_EQ(white, 0);
        else if (level == 255) EXPECT_EQ(white, 1200);
        else {
            const auto want = dot8_ref(40, 30, level);
            EXPECT_EQ(white, std::count(want.begin(), want.end(), 255));
        }
    }
    EXPECT_EQ(qvip8_halftonedot(nullptr, &s.img, &d.img, 5), QV_EARG);
    EXPECT_EQ(qvip8_halftonedot(nullptr, &s.img, &d.img, 129), QV_EARG);
    abort_at ab(16, 3);
    EXPECT_EQ(qvip8_halftonedot(ab.get(), &s.img, &d.img, 8), 3);
    // Asked once before output lines 0, 8 and 16.
    std::vector<std::pair<int, int>> want = {{0, 0}, {0, 30}, {8, 30}, {16, 30}};
    EXPECT_EQ(ab.calls, want);
}

TEST(HalftoneDot, ConstantLevelsPixelExact)
{
    for (int level : {128, 40, 200}) {
        SCOPED_TRACE(level);
        mem s(1, 8, 1, 40, 30), d(1, 8, 1, 40, 30);
        std::fill(s.px.begin(), s.px.end(), level);
        ASSERT_EQ(qvip8_halftonedot(nullptr, &s.img, &d.img, 8), 0);
        const auto want = dot8_ref(40, 30, level);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(d.px[size_t(y) * 40 + x], want[size_t(y) * 40 + x]) << x << "," << y;
    }
}

TEST(Noise, UniformNoiseFollowsTheGenerator)
{
    // Uniform noise of variance 300 on 100: f = 100 + (u - 0.5) * 60 stays in
    // range, so every element takes one draw, truncated towards zero; row y
    // first discards y mod 5 draws, and the seed runs on from row to row.
    const int W = 6, H = 3;
    mem s(1, 8, 1, W, H), d(1, 8, 1, W, H);
    std::fill(s.px.begin(), s.px.end(), 100);
    ASSERT_EQ(qvip8_noiseadd(nullptr, &s.img, &d.img, 117, 4321, 0, 300.0, 0, 0), 0);
    uint32_t seed = 4321;
    const double scale = std::sqrt(12 * 300.0);
    for (int y = 0; y < H; ++y) {
        for (int i = 0; i < y % 5; ++i) next_seed(seed);
        for (int x = 0; x < W; ++x) {
            const double u = next_seed(seed) * (1.0 / 67108864.0);
            EXPECT_EQ(d.get(x, y), double(int(100 + (u - 0.5) * scale))) << x << "," << y;
        }
    }
    // Gaussian noise (dithernormal: seed 0, one Box-Muller pair per value, the
    // sine deviate kept) on a float image.
    mem f(16, 0, 1, 4, 1), g(16, 0, 1, 4, 1);
    for (int x = 0; x < 4; ++x) f.set(x, 0, 0.5);
    ASSERT_EQ(qvip8_dithernormal(nullptr, &f.img, &g.img, 0.01), 0);
    seed = 0;
    for (int x = 0; x < 4; ++x) {
        const double u1 = next_seed(seed) * (1.0 / 67108864.0), u2 = next_seed(seed) * (1.0 / 67108864.0);
        const double z = std::sqrt(-2 * std::log(u1)) * std::sin(u2 * 6.2831853072);
        EXPECT_FLOAT_EQ(float(g.get(x, 0)), float(0.5 + z * 0.01)) << x;
    }
}

TEST(Dither, OffsetsFollowTheSharedGenerator)
{
    // The dither seed is shared and carries over from earlier calls, so find
    // the state that explains one call's output (each element of 128 takes one
    // draw c: e = (c >> 14) & 7, added when bit 7 is clear, else subtracted
    // unless 0, which retries), then the next call continues that sequence.
    // Bits 0..16 of every value depend only on bits 0..16 of the state, so
    // the state is found modulo 2^17.
    const int W = 24;
    auto apply = [](uint32_t &seed, int v) {
        for (int t = 0; t < 8; ++t) {
            const uint32_t c = next_seed(seed);
            const int e = int(c >> 14) & 7;
            if (!(c & 0x80)) {
                if (v + e <= 255) return v + e;
            } else if (e != 0 && v - e >= 0) {
                return v - e;
            }
        }
        return v;
    };
    mem s(1, 8, 1, W, 1), d(1, 8, 1, W, 1);
    std::fill(s.px.begin(), s.px.end(), 128);
    ASSERT_EQ(qvip8_dither(nullptr, &s.img, &d.img, 3), 0);
    std::vector<uint32_t> found;
    for (uint32_t start = 1; start < (1u << 17); start += 2) {
        uint32_t seed = start;
        int x = 0;
        while (x < W && apply(seed, 128) == d.px[x]) ++x;
        if (x == W) found.push_back(seed);
    }
    ASSERT_EQ(found.size(), 1u) << "not one generator state explains the offsets";
    for (int x = 0; x < W; ++x) s.set(x, 0, x * 11);
    ASSERT_EQ(qvip8_dither(nullptr, &s.img, &d.img, 3), 0);
    uint32_t seed = found[0];
    for (int x = 0; x < W; ++x) EXPECT_EQ(d.px[x], apply(seed, x * 11)) << x;
}
