// The spatial operations' quicker paths against their plain paths (the
// reference switches on): the same status and the same bytes over element
// types, pixie counts, sizes around the vector widths, 1 x N and N x 1,
// windows, in-place calls and allocation failure at each request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qv_geometry.h"
#include "qv_geometry_kernels.h"
#include "qv_image.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"
#include "tests/failing_allocations.hpp"
#include "tests/ops/ops_helpers.hpp"
#include "tests/reference_switch.hpp"

using namespace qvtest;

namespace {

long refusals = 0;  // calls that answered QV_ENOMEM under allocation failure

struct outcome {
    int status;
    std::vector<unsigned char> bytes;
    int count;
    bool operator==(const outcome &o) const { return status == o.status && bytes == o.bytes && count == o.count; }
};

// Runs call(dst) on a destination prefilled with a pattern, the quicker way
// and with the switch on; both outcomes must agree. Then under allocation
// failure from each request on, the quicker way either gives QV_ENOMEM or the
// same outcome. Answers the quicker outcome.
// count: where the call stores a count (compared too).
outcome agree(const char *sw, mem &dst, const std::function<int(qvimage *)> &call, const std::string &what,
              bool failures = true, int *count = nullptr)
{
    const std::vector<unsigned char> before = dst.px;
    auto run = [&] {
        dst.px = before;
        if (count) *count = -12345;
        const int st = call(&dst.img);
        return outcome{st, dst.px, count ? *count : 0};
    };
    const outcome fast = run();
    outcome plain;
    {
        reference_on on(sw);
        plain = run();
    }
    EXPECT_EQ(fast.status, plain.status) << what;
    EXPECT_TRUE(fast.bytes == plain.bytes) << what;
    EXPECT_EQ(fast.count, plain.count) << what;
    for (long n = 0; failures && n < 12; ++n) {
        outcome got;
        {
            fail_allocations f(n);
            got = run();
        }
        if (got.status != QV_ENOMEM) {
            EXPECT_TRUE(got == fast) << what << ", allocations failing from " << n;
            break;
        }
        ++refusals;
    }
    dst.px = before;
    return fast;
}

std::string describe(int type, int pixies, int sw, int sh, int dw, int dh)
{
    return "type " + std::to_string(type) + " pixies " + std::to_string(pixies) + " source " + std::to_string(sw) +
           "x" + std::to_string(sh) + " destination " + std::to_string(dw) + "x" + std::to_string(dh);
}

// ---- Polynomial warp --------------------------------------------------------------------

// Control points of a map from destination to source: an affine map (a
// rotation with scale and shift), a quadratic one, and one whose positions
// leave the int32 range.
struct warp_map {
    const char *name;
    double (*fx)(double, double);
    double (*fy)(double, double);
};
const warp_map kMaps[] = {
    {"rotation", [](double x, double y) { return 0.9 * x - 0.43 * y + 3.2; },
     [](double x, double y) { return 0.41 * x + 0.88 * y - 1.7; }},
    {"halves (rounding ties)", [](double x, double y) { return 0.5 * x + 0.25 + 0 * y; },
     [](double x, double y) { return 0.5 * y - 0.5 + 0 * x; }},
    {"quadratic", [](double x, double y) { return 1.5 + 0.9 * x + 0.05 * y + 0.01 * x * x - 0.004 * x * y; },
     [](double x, double y) { return -0.5 + 0.02 * x + 1.05 * y + 0.006 * y * y; }},
    {"far", [](double x, double y) { return 3e9 * (x - 4) + y; }, [](double x, double y) { return -4e9 * y + x; }},
};

TEST(FastPlain, PolynomialWarpMatchesBlockTransfers)
{
    struct size { int sw, sh, dw, dh; };
    const size sizes[] = {{16, 14, 16, 14}, {1, 9, 33, 5}, {17, 1, 9, 8}, {31, 17, 35, 3}, {5, 33, 1, 17}};
    int cases = 0;
    refusals = 0;
    for (int type : {1, 2})
        for (int pixies : {1, 3})
            for (const size &z : sizes)
                for (const warp_map &m : kMaps) {
                    mem s(type, type == 1 ? 8 : 12, pixies, z.sw, z.sh), d(type, type == 1 ? 8 : 12, pixies, z.dw, z.dh);
                    s.pattern(static_cast<uint32_t>(z.sw * 7 + pixies));
                    d.pattern(99);
                    double dp[2 * 12], sp[2 * 12];
                    for (int i = 0; i < 12; ++i) {
                        dp[2 * i] = (i * 7) % 16;
                        dp[2 * i + 1] = (i * 5) % 14;
                        sp[2 * i] = m.fx(dp[2 * i], dp[2 * i + 1]);
                        sp[2 * i + 1] = m.fy(dp[2 * i], dp[2 * i + 1]);
                    }
                    for (int mode : {int('n'), int('b')})
                        for (int order : {0, 2, 3}) {
                            const std::string what = describe(type, pixies, z.sw, z.sh, z.dw, z.dh) + " map " +
                                                     m.name + " mode " + char(mode) + " order " +
                                                     std::to_string(order);
                            agree("QV_WARP_REFERENCE", d,
                                  [&](qvimage *dst) { return qvip8_geotranwarp2(nullptr, &s.img, dst, 12, sp, dp, mode, order); },
                                  what, &z == sizes && order == 2);
                            ++cases;
                        }
                }
    EXPECT_GT(cases, 400);
    EXPECT_GT(refusals, cases / 2);
}

TEST(FastPlain, PolynomialWarpWindowsAndInPlace)
{
    const warp_map &m = kMaps[2];
    double dp[2 * 12], sp[2 * 12];
    for (int i = 0; i < 12; ++i) {
        dp[2 * i] = (i * 7) % 16 + 3;
        dp[2 * i + 1] = (i * 5) % 14 + 2;
        sp[2 * i] = m.fx(dp[2 * i], dp[2 * i + 1]) + 4;
        sp[2 * i + 1] = m.fy(dp[2 * i], dp[2 * i + 1]) + 1;
    }
    for (int type : {1, 2})
        for (int pixies : {2, 4})
            for (int mode : {int('n'), int('b')}) {
                const std::string what = describe(type, pixies, 40, 30, 40, 30) + " mode " + char(mode);
                mem s(type, type == 1 ? 8 : 16, pixies, 40, 30), d(type, type == 1 ? 8 : 16, pixies, 40, 30);
                s.pattern(5);
                d.pattern(6);
                // Windows on both sides, the source's cut through the mapped area.
                ASSERT_EQ(qvimage_setwind(&s.img, 5, 3, 29, 21), 0);
                ASSERT_EQ(qvimage_setwind(&d.img, 2, 4, 37, 25), 0);
                agree("QV_WARP_REFERENCE", d,
                      [&](qvimage *dst) { return qvip8_geotranwarp2(nullptr, &s.img, dst, 12, sp, dp, mode, 3); },
                      what + " windows");
                // In place: the image is its own source, with and without a window.
                agree("QV_WARP_REFERENCE", s,
                      [&](qvimage *img) { return qvip8_geotranwarp2(nullptr, img, img, 12, sp, dp, mode, 2); },
                      what + " in place");
                ASSERT_EQ(qvimage_setwind(&s.img, 0, 0, 40, 30), 0);
                agree("QV_WARP_REFERENCE", s,
                      [&](qvimage *img) { return qvip8_geotranwarp2(nullptr, img, img, 12, sp, dp, mode, 3); },
                      what + " in place, whole");
            }
}

// Control points of a map given by fx and fy (12 points over 16 x 14).
void warp_points(const warp_map &m, double *dp, double *sp)
{
    for (int i = 0; i < 12; ++i) {
        dp[2 * i] = (i * 7) % 16;
        dp[2 * i + 1] = (i * 5) % 14;
        sp[2 * i] = m.fx(dp[2 * i], dp[2 * i + 1]);
        sp[2 * i + 1] = m.fy(dp[2 * i], dp[2 * i + 1]);
    }
}

// Windows of no columns or no rows, the destination's or the source's: there
// is nothing to sample, and the quicker path answers as the plain one does
// (QV_EARG, no pixel changed), for each method, 8 and 16 bits, and orders
// giving 10, 1, 3 (the affine map, positions formed in lanes) and 6 terms.
TEST(FastPlain, PolynomialWarpIntoEmptyWindows)
{
    struct empty { const char *what; bool source; int x0, y0, x1, y1; };
    const empty cases[] = {
        {"destination without columns", false, 10, 10, 10, 10}, {"destination column edge", false, 10, 4, 10, 30},
        {"destination without rows", false, 5, 12, 60, 12},     {"source without columns", true, 7, 3, 7, 40},
        {"source without rows", true, 0, 20, 64, 20},
    };
    double dp[2 * 12], sp[2 * 12];
    warp_points(kMaps[2], dp, sp);
    for (int type : {1, 2})
        for (const empty &c : cases)
            for (int mode : {int('n'), int('b')})
                for (int order : {0, 1, 2, 3}) {
                    mem s(type, type == 1 ? 8 : 16, 1, 64, 64), d(type, type == 1 ? 8 : 16, 1, 64, 64);
                    s.pattern(13);
                    d.pattern(14);
                    const std::vector<unsigned char> before = d.px;
                    (c.source ? s : d).window(c.x0, c.y0, c.x1, c.y1);
                    const std::string what = std::string(c.what) + " type " + std::to_string(type) + " mode " +
                                             char(mode) + " order " + std::to_string(order);
                    const outcome fast = agree(
                        "QV_WARP_REFERENCE", d,
                        [&](qvimage *dst) { return qvip8_geotranwarp2(nullptr, &s.img, dst, 12, sp, dp, mode, order); },
                        what, type == 1 && order == 2);
                    EXPECT_EQ(fast.status, QV_EARG) << what;
                    EXPECT_TRUE(fast.bytes == before) << what;
                }
}

// The nearest samples in lanes and in bands of 32 rows by tiles of 32 columns
// (runs of 64 positions, eight lanes): destinations across each of those
// sizes, an affine map (its positions formed in the lanes) and a quadratic
// one, positions a hair off the halves, 8 and 16 bits, one and three pixies;
// allocation failure at each request for one size.
TEST(FastPlain, NearestWarpAcrossBandsAndTiles)
{
    const warp_map near_halves{"near halves", [](double x, double y) { return 0.75 * x + 0.49999997 + 0 * y; },
                               [](double x, double y) { return 0.5 * y - 0.50000006 + 0 * x; }};
    struct size { int dw, dh; };
    const size sizes[] = {{33, 65}, {65, 33}, {1, 70}, {70, 1}};
    struct kind { int type, pixies; };
    int cases = 0;
    refusals = 0;
    for (const kind k : {kind{1, 1}, kind{1, 3}, kind{2, 1}})
        for (const int type = k.type, pixies = k.pixies; const size &z : sizes)
                for (const warp_map *m : {&kMaps[0], &near_halves, &kMaps[2], &kMaps[3]})
                    for (int order : {2, 3}) {
                        mem s(type, type == 1 ? 8 : 12, pixies, 40, 36), d(type, type == 1 ? 8 : 12, pixies, z.dw, z.dh);
                        s.pattern(static_cast<uint32_t>(z.dw + pixies));
                        d.pattern(98);
                        double dp[2 * 12], sp[2 * 12];
                        warp_points(*m, dp, sp);
                        const std::string what = describe(type, pixies, 40, 36, z.dw, z.dh) + " map " + m->name +
                                                 " order " + std::to_string(order);
                        agree("QV_WARP_REFERENCE", d,
                              [&](qvimage *dst) { return qvip8_geotranwarp2(nullptr, &s.img, dst, 12, sp, dp, 'n', order); },
                              what, &z == sizes && pixies == 3);
                        ++cases;
                    }
    EXPECT_EQ(cases, 96);
    EXPECT_GT(refusals, 0);
}

// A destination record over the source's own pixels (not the same record): the
// bands sample rows ahead of those stored only where the two windows' rows lie
// apart; rows that meet are sampled and stored one at a time, in the order of
// the plain path. An abort past the first band stops both paths at the same row.
TEST(FastPlain, NearestWarpOverItsSourceAndAbort)
{
    double dp[2 * 12], sp[2 * 12];
    warp_points(kMaps[0], dp, sp);
    struct wins { int sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1; };
    const wins ws[] = {{0, 0, 40, 20, 0, 20, 40, 72}, {0, 36, 40, 72, 3, 0, 37, 36}, {0, 0, 40, 40, 0, 30, 40, 72},
                       {5, 10, 30, 50, 0, 0, 40, 72}};
    for (int type : {1, 2})
        for (const wins &w : ws) {
            mem s(type, type == 1 ? 8 : 16, 1, 40, 72);
            s.pattern(11);
            qvimage over{};
            qvxy dims{40, 72};
            ASSERT_EQ(qvimage_memory(&over, s.px.data(), &dims, 0, type, type == 1 ? 8 : 16, 1, 1, 0), 0);
            ASSERT_EQ(qvimage_setwind(&s.img, w.sx0, w.sy0, w.sx1, w.sy1), 0);
            ASSERT_EQ(qvimage_setwind(&over, w.dx0, w.dy0, w.dx1, w.dy1), 0);
            agree("QV_WARP_REFERENCE", s,
                  [&](qvimage *) { return qvip8_geotranwarp2(nullptr, &s.img, &over, 12, sp, dp, 'n', 2); },
                  "over the source, type " + std::to_string(type) + " destination rows " + std::to_string(w.dy0) +
                      ".." + std::to_string(w.dy1),
                  false);
        }
    for (int order : {2, 3}) {
        mem s(1, 8, 1, 50, 40);
        s.pattern(3);
        std::vector<std::pair<int, int>> calls[2];
        std::vector<unsigned char> bytes[2];
        auto run = [&](int plain) {
            mem d(1, 8, 1, 45, 70);
            d.pattern(4);
            abort_at ab(40, 9);
            EXPECT_EQ(qvip8_geotranwarp2(ab.get(), &s.img, &d.img, 12, sp, dp, 'n', order), 9);
            calls[plain] = ab.calls;
            bytes[plain] = d.px;
        };
        run(0);
        {
            reference_on on("QV_WARP_REFERENCE");
            run(1);
        }
        EXPECT_EQ(calls[0], calls[1]) << "order " << order;
        EXPECT_TRUE(bytes[0] == bytes[1]) << "order " << order;
    }
}

// A source window reaching past 2^24 columns: the nearest samples are taken
// one by one, not in float lanes. Positions across the window's far edge
// (floats there step by two), and far beyond both ends of the int32 range
// (all outside).
TEST(FastPlain, NearestWarpPastTheLanesReach)
{
    constexpr int W = (1 << 24) + 40;
    mem s(1, 8, 1, W, 1);
    for (int x = W - 4096; x < W; ++x) s.px[static_cast<size_t>(x)] = static_cast<unsigned char>(x % 251 + 1);
    const warp_map maps[] = {
        {"far edge", [](double x, double y) { return 64 * x + (W - 600) + 0 * y; },
         [](double x, double y) { return 0.25 * y + 0 * x; }},
        {"beyond int32", [](double x, double y) { return 3e9 * (x - 4) + 0 * y; },
         [](double x, double y) { return 0.2 + 0 * x * y; }},
    };
    for (const warp_map &m : maps) {
        double dp[2 * 12], sp[2 * 12];
        warp_points(m, dp, sp);
        mem d(1, 8, 1, 16, 1);
        d.pattern(7);
        const outcome fast = agree(
            "QV_WARP_REFERENCE", d,
            [&](qvimage *dst) { return qvip8_geotranwarp2(nullptr, &s.img, dst, 12, sp, dp, 'n', 0); }, m.name, false);
        EXPECT_EQ(fast.status, 0) << m.name;
        const auto outside = std::count(fast.bytes.begin(), fast.bytes.end(), 0);
        EXPECT_NE(outside, 0) << m.name;
        if (&m == maps) {
            EXPECT_NE(outside, 16) << m.name;
        }
    }
}

// ---- Integer convolution by outer products ------------------------------------------------

// Kernels from row and column vectors (an outer product each), and two that
// are not one.
struct int_kernel {
    const char *name;
    std::vector<int32_t> coef;
    int N;
};
std::vector<int32_t> outer(const std::vector<int32_t> &u, const std::vector<int32_t> &v)
{
    std::vector<int32_t> k;
    for (int32_t a : u)
        for (int32_t b : v) k.push_back(a * b);
    return k;
}
std::vector<int_kernel> int_kernels()
{
    std::vector<int_kernel> ks = {
        {"7x7 binomial", outer({1, 6, 15, 20, 15, 6, 1}, {1, 6, 15, 20, 15, 6, 1}), 7},
        {"5x5 box of 3", outer({3, 3, 3, 3, 3}, {1, 1, 1, 1, 1}), 5},
        {"11x11 ones", outer(std::vector<int32_t>(11, 1), std::vector<int32_t>(11, 1)), 11},
        {"5x5 derivative, negative", outer({-1, -2, 0, 2, 1}, {1, 4, 6, 4, 1}), 5},
        {"9x9 zero rows, box columns", outer({0, 0, 2, -1, 0, 5, 0, 0, 0}, std::vector<int32_t>(9, -2)), 9},
        {"7x7 box rows, common factor", outer(std::vector<int32_t>(7, -4), {6, 0, -3, 9, 0, 3, 6}), 7},
        {"5x5 entries past 16-bit row sums", outer({1, -3, 2, 1, 1}, {200, -90, 7, 0, 51}), 5},
        {"13x13 mirrored", outer({1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1}, {1, 0, 2, 0, 3, 0, 4, 0, 3, 0, 2, 0, 1}), 13},
    };
    int_kernel rank2{"5x5 rank 2", outer({1, 2, 3, 2, 1}, {1, 1, 1, 1, 1}), 5};
    rank2.coef[7] += 1;
    ks.push_back(rank2);
    int_kernel zero{"5x5 zeros", std::vector<int32_t>(25, 0), 5};
    ks.push_back(zero);
    return ks;
}

TEST(FastPlain, SeparableConvolutionMatchesNxN)
{
    struct size { int w, h; };
    const size sizes[] = {{1, 12}, {4, 11}, {7, 9}, {8, 13}, {15, 11}, {16, 12}, {17, 9}, {31, 11}, {33, 14}, {65, 11}};
    struct finish { int32_t offset, divisor, mode; };
    const finish finishes[] = {{0, 0, 0}, {7, 3, 1}, {-300, -1, 2}, {5, 1 << 22, 3}, {0, 5, 0}, {-2000, 8, 1}, {-9, 16, 0}};
    refusals = 0;
    int cases = 0;
    for (const int_kernel &k : int_kernels())
        for (const size &z : sizes)
            for (int pixies : {1, 3}) {
                if (z.h < k.N) continue;
                mem s(1, 8, pixies, z.w, z.h), d(1, 8, pixies, z.w, z.h);
                s.pattern(static_cast<uint32_t>(z.w + 3 * k.N));
                d.pattern(4);
                for (const finish &f : finishes) {
                    const std::string what = std::string(k.name) + " " + describe(1, pixies, z.w, z.h, z.w, z.h) +
                                             " offset " + std::to_string(f.offset) + " divisor " +
                                             std::to_string(f.divisor) + " mode " + std::to_string(f.mode);
                    agree("QV_SEPARABLE_REFERENCE", d,
                          [&](qvimage *dst) {
                              return qvip8_NxNconvolve(nullptr, &s.img, dst, k.N, k.coef.data(), f.offset, f.divisor, f.mode);
                          },
                          what, &z == sizes + 4 && &f == finishes);
                    ++cases;
                }
            }
    EXPECT_GT(cases, 500);
    EXPECT_GT(refusals, 3);
}

TEST(FastPlain, SeparableConvolutionWindowsTypesInPlaceAndLimits)
{
    const std::vector<int32_t> bin = outer({1, 4, 6, 4, 1}, {1, 2, 1, 2, 1});
    for (int pixies : {1, 2, 4}) {
        mem s(1, 8, pixies, 40, 20), d(1, 8, pixies, 40, 20), w(2, 12, pixies, 40, 20);
        s.pattern(8);
        d.pattern(9);
        w.pattern(10);
        const std::string what = "pixies " + std::to_string(pixies);
        ASSERT_EQ(qvimage_setwind(&s.img, 3, 2, 38, 17), 0);
        ASSERT_EQ(qvimage_setwind(&d.img, 1, 4, 36, 19), 0);
        agree("QV_SEPARABLE_REFERENCE", d,
              [&](qvimage *dst) { return qvip8_NxNconvolve(nullptr, &s.img, dst, 5, bin.data(), 0, 0, 0); },
              what + " windows");
        // A destination of another type takes the converted values.
        agree("QV_SEPARABLE_REFERENCE", w,
              [&](qvimage *dst) { return qvip8_NxNconvolve(nullptr, &s.img, dst, 5, bin.data(), 3, 0, 1); },
              what + " 12-bit destination");
        agree("QV_SEPARABLE_REFERENCE", s,
              [&](qvimage *img) { return qvip8_NxNconvolve(nullptr, img, img, 5, bin.data(), 0, 0, 2); },
              what + " in place");
    }
    // Boxes whose sums pass 16 bits (17 x 17 of 255s), and of negative values, on white.
    for (int N : {15, 17}) {
        mem b(1, 8, 1, 70, 21), bd(1, 8, 1, 70, 21);
        // White on the left, 0 and 1 on the right (sums that the clipping keeps).
        b.pattern(6);
        for (int x = 0; x < 70; ++x)
            for (int y = 0; y < 21; ++y) b.set(x, y, x < 30 ? 255 : static_cast<int>(b.get(x, y)) & 1);
        for (int32_t value : {1, -2}) {
            const std::vector<int32_t> box(static_cast<size_t>(N) * N, value);
            agree("QV_SEPARABLE_REFERENCE", bd,
                  [&](qvimage *dst) { return qvip8_NxNconvolve(nullptr, &b.img, dst, N, box.data(), 0, 1, 1); },
                  "box " + std::to_string(N) + " of " + std::to_string(value), false);
        }
    }
    // Coefficients whose sums would pass 31 bits are refused before either path runs.
    mem s(1, 8, 1, 9, 9), d(1, 8, 1, 9, 9);
    s.pattern(2);
    const std::vector<int32_t> big = outer({30000, 30000, 30000, 30000, 30000}, {30, 30, 30, 30, 30});
    const outcome o = agree("QV_SEPARABLE_REFERENCE", d,
                            [&](qvimage *dst) { return qvip8_NxNconvolve(nullptr, &s.img, dst, 5, big.data(), 0, 1, 0); },
                            "31-bit limit");
    EXPECT_EQ(o.status, QV_EARG);
    // Just below the limit: the largest sums meet the clipping exactly.
    const std::vector<int32_t> edge = outer({1000, 1000, 1000, 1000, 1000}, {336, 336, 336, 336, 336});
    agree("QV_SEPARABLE_REFERENCE", d,
          [&](qvimage *dst) { return qvip8_NxNconvolve(nullptr, &s.img, dst, 5, edge.data(), -5000000, 3, 1); },
          "near the limit");
}

// Boxes whose outputs the quicker path finishes in 16-bit lanes while w N N 255 plus the
// offset and rounding term stays below 2^16 (N up to 15, weight and that term not negative,
// divisor below 2^16): at each bound and one past it, on black, on white (the smallest and
// largest sums) and on a pattern, at widths about 16 and 32 lanes and past the 512-column
// chunk, every mode.
TEST(FastPlain, BoxSumsSixteenBitBounds)
{
    struct box_case { int N; int32_t w, offset, divisor; };
    const box_case cases[] = {
        {11, 1, 0, 0},      {11, 1, -60, 0},   {11, 1, -61, 0},    // rounding term and offset 0, then -1
        {15, 1, 8048, 0},   {15, 1, 8049, 0},                       // 225 255 + 112 + offset = 2^16 - 1, then 2^16
        {5, 10, 1660, 0},   {5, 10, 1661, 0},  {5, 11, 0, 0},       // weight 10 at the bound, then past; 11
        {13, 1, 0, 1},      {9, 2, 3, 7},      {7, 1, 0, 64},       // no division; odd; a power of 2
        {7, 1, 0, 65535},   {7, 1, 0, 65536},  {7, 1, 0, -1},       // the largest 16-bit divisor, then past; -1
        {5, -1, 0, -3},     {17, 1, 0, 0},                          // a negative box; N past 15
    };
    int calls = 0;
    for (const box_case &c : cases) {
        const std::vector<int32_t> box(static_cast<size_t>(c.N) * c.N, c.w);
        for (int outputs : {1, 16, 33, 513}) {
            const int w = outputs + c.N - 1, h = c.N + 3;
            mem s(1, 8, 1, w, h), d(1, 8, 1, w, h);
            d.pattern(3);
            for (int shade : {0, 255, -1}) {  // black, white (the smallest and largest sums), a pattern
                if (outputs > 512 && shade < 0) continue;
                s.pattern(static_cast<uint32_t>(w));
                for (int y = 0; shade >= 0 && y < h; ++y)
                    for (int x = 0; x < w; ++x) s.set(x, y, x % 64 == 37 && y % 3 == 1 ? 255 - shade : shade);
                for (int mode = 0; mode < 4; ++mode) {
                    const std::string what = "box " + std::to_string(c.N) + " of " + std::to_string(c.w) + " offset " +
                                             std::to_string(c.offset) + " divisor " + std::to_string(c.divisor) +
                                             " mode " + std::to_string(mode) + " width " + std::to_string(w) +
                                             " shade " + std::to_string(shade);
                    agree("QV_SEPARABLE_REFERENCE", d,
                          [&](qvimage *dst) {
                              return qvip8_NxNconvolve(nullptr, &s.img, dst, c.N, box.data(), c.offset, c.divisor, mode);
                          },
                          what, outputs == 33 && mode == 1 && shade == 255);
                    ++calls;
                }
            }
        }
    }
    EXPECT_EQ(calls, 16 * (3 * 3 + 2) * 4);
}

// ---- Opening and closing by rectangles --------------------------------------------------------

// Blobs: bit 7 set in blocks with probability 1/2, low bits noise.
void blobs(mem &m, uint32_t seed, int bw, int bh)
{
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            uint32_t v = static_cast<uint32_t>(x / bw * 7919 + y / bh * 104729 + seed) * 2654435761u;
            v ^= v >> 15;
            v *= 0x9E3779B1u;
            m.set(x, y, ((v >> 31) ? 128 : 0) | ((v >> 8) & 0x7F));
        }
}

// An n x n element with a rw x rh rectangle of members at (ox, oy), origin at (gx, gy) or the centre.
std::vector<uint8_t> rect_element(int n, int ox, int oy, int rw, int rh, int gx = -1, int gy = -1)
{
    std::vector<uint8_t> se(static_cast<size_t>(n) * n, 0);
    for (int y = oy; y < oy + rh; ++y)
        for (int x = ox; x < ox + rw; ++x) se[static_cast<size_t>(y) * n + x] = QVMORPH_MEMBER;
    if (gx >= 0) se[static_cast<size_t>(gy) * n + gx] |= QVMORPH_ORIGIN;
    return se;
}

TEST(FastPlain, OpeningByRectanglesMatchesMarking)
{
    struct element { const char *name; std::vector<uint8_t> se; int n; };
    const element elements[] = {
        {"5x5 square", rect_element(5, 0, 0, 5, 5), 5},
        {"3x1 row", rect_element(3, 0, 1, 3, 1), 3},
        {"1x4 column, origin below", rect_element(4, 2, 0, 1, 4, 1, 3), 4},
        {"2x3 off the origin", rect_element(6, 4, 0, 2, 3, 0, 5), 6},
        {"7x2 with the origin outside", rect_element(9, 1, 6, 7, 2, 8, 0), 9},
        {"single cell", rect_element(3, 2, 2, 1, 1), 3},
        {"66x3 wider than a word", rect_element(67, 0, 30, 66, 3), 67},
        {"not a rectangle", [] { auto e = rect_element(5, 0, 0, 5, 5); e[7] = 0; return e; }(), 5},
    };
    struct size { int w, h; };
    const size sizes[] = {{1, 7}, {5, 2}, {63, 9}, {64, 6}, {65, 11}, {130, 5}};
    refusals = 0;
    int cases = 0;
    for (const element &e : elements)
        for (const size &z : sizes) {
            mem s(1, 8, 1, z.w, z.h), d(1, 8, 1, z.w, z.h);
            blobs(s, static_cast<uint32_t>(z.w * 31 + e.n), 1 + z.w % 5, 1 + z.h % 3);
            d.pattern(3);
            for (int rot : {0, 1, 2})
                for (int T : {10, 6, 9}) {
                    for (int close = 0; close < 2; ++close) {
                        const std::string what = std::string(e.name) + " " + describe(1, 1, z.w, z.h, z.w, z.h) +
                                                 " rot " + std::to_string(rot) + " T " + std::to_string(T) +
                                                 (close ? " closing" : " opening");
                        int cnt = 0;
                        agree("QV_OPEN_REFERENCE", d,
                              [&](qvimage *dst) {
                                  return close ? qvip8_morpclose(nullptr, &s.img, dst, e.se.data(), e.n, rot, T, &cnt)
                                               : qvip8_morpopen(nullptr, &s.img, dst, e.se.data(), e.n, rot, T, &cnt);
                              },
                              what, &z == sizes + 2 && rot == 0 && T == 10, &cnt);
                        ++cases;
                    }
                }
        }
    EXPECT_GT(cases, 800);
    EXPECT_GT(refusals, 3);
}

TEST(FastPlain, OpeningWindowsTypesAndInPlace)
{
    const std::vector<uint8_t> sq = rect_element(5, 0, 0, 5, 5);
    mem s(1, 8, 1, 90, 30), d(1, 8, 1, 90, 30), w(2, 16, 1, 90, 30);
    blobs(s, 5, 3, 2);
    d.pattern(1);
    w.pattern(2);
    ASSERT_EQ(qvimage_setwind(&s.img, 3, 2, 80, 27), 0);
    ASSERT_EQ(qvimage_setwind(&d.img, 9, 1, 86, 26), 0);
    agree("QV_OPEN_REFERENCE", d,
          [&](qvimage *dst) { return qvip8_morpopen(nullptr, &s.img, dst, sq.data(), 5, 0, 10, nullptr); }, "windows");
    ASSERT_EQ(qvimage_setwind(&w.img, 9, 1, 86, 26), 0);
    agree("QV_OPEN_REFERENCE", w,
          [&](qvimage *dst) { return qvip8_morpclose(nullptr, &s.img, dst, sq.data(), 5, 0, 10, nullptr); },
          "16-bit destination");
    agree("QV_OPEN_REFERENCE", s,
          [&](qvimage *img) { return qvip8_morpopen(nullptr, img, img, sq.data(), 5, 0, 6, nullptr); }, "in place");
}

// ---- Nearest and bilinear rotation ---------------------------------------------------------------

// The turns both rotation tests take, each with three centres, over the
// given sizes, fast against QV_ROTATE_REFERENCE; returns the number of cases.
namespace {
struct rotation_size { int sw, sh, dw, dh; };
int rotations_agree(int mode, std::initializer_list<rotation_size> sizes)
{
    struct turn { double angle, p, q, xshift, yshift; int flags; };
    const double nan = std::nan("");
    const turn turns[] = {{30, 1, 1, 0, 0, 0},          {90, 1, 1, 0.5, -0.5, 0},
                          {-45, 2, 0.5, 3, 1, 0},        {0.001, 1, 1, -0.5, 0.5, 0},
                          {180, 1, 1, 0, 0, QVIP8_GEOT_CORNERSHIFT}, {nan, 1, 1, 0, 0, 0},
                          {30, 1e30, 1, 0, 0, 0},        {12, 1, 3e-39, 0, 0, 0}};
    int cases = 0;
    for (const rotation_size &z : sizes)
        for (const turn &t : turns)
            for (double cx : {0.0, 3.5, -20.25}) {
                mem s(1, 8, 1, z.sw, z.sh), d(1, 8, 1, z.dw, z.dh);
                s.pattern(static_cast<uint32_t>(z.sw + z.dh));
                d.pattern(2);
                const double centre[2] = {cx, z.sh / 2.0};
                const std::string what = describe(1, 1, z.sw, z.sh, z.dw, z.dh) + " angle " + std::to_string(t.angle) +
                                         " p " + std::to_string(t.p) + " centre x " + std::to_string(cx);
                agree("QV_ROTATE_REFERENCE", d,
                      [&](qvimage *dst) {
                          return qvip8_geotranrotate2(nullptr, &s.img, dst, centre, nullptr, nullptr, t.angle, t.p, t.q,
                                                      t.xshift, t.yshift, mode | t.flags);
                      },
                      what, false);
                ++cases;
            }
    return cases;
}
}  // namespace

TEST(FastPlain, NearestRotationMatchesLineKernel)
{
    const int cases =
        rotations_agree('n', {{1, 9, 7, 3}, {9, 1, 70, 2}, {8, 8, 8, 8}, {64, 5, 65, 4}, {17, 33, 129, 6}, {30, 20, 30, 20}});
    // Windows on both sides, and allocation failure.
    mem s(1, 8, 1, 50, 40), d(1, 8, 1, 50, 40);
    s.pattern(3);
    ASSERT_EQ(qvimage_setwind(&s.img, 4, 3, 41, 37), 0);
    ASSERT_EQ(qvimage_setwind(&d.img, 7, 1, 50, 30), 0);
    const double centre[2] = {20, 18};
    agree("QV_ROTATE_REFERENCE", d,
          [&](qvimage *dst) { return qvip8_geotranrotate2(nullptr, &s.img, dst, centre, nullptr, nullptr, 33, 1, 1, 0, 0, 'n'); },
          "windows");
    EXPECT_GT(cases, 100);
}

// The eight-lane bilinear rotation of one-pixie 8-bit images, walked in bands
// of 64 pixels over groups of eight lines, against the line kernel
// (QV_ROTATE_REFERENCE): lines about the vector width and the band (1, 7 to
// 9, 63 to 65, 130), groups about eight lines, sources of one row or column
// (no right or lower neighbour) and others whose last column and row are
// sampled, angles, scales, shifts and centres as the nearest test takes them,
// windows on both sides and an in-place call (whose result follows the order
// of the lines).
TEST(FastPlain, BilinearRotationMatchesLineKernel)
{
    const int cases = rotations_agree('b', {{1, 9, 7, 3},
                                            {9, 1, 70, 2},
                                            {8, 8, 8, 8},
                                            {64, 5, 65, 9},
                                            {17, 33, 130, 17},
                                            {30, 20, 63, 7},
                                            {70, 40, 64, 16},
                                            {2, 2, 9, 1},
                                            {40, 70, 66, 70}});
    // Windows on both sides (the destination's lines a pitch apart inside a
    // wider image), allocation failure, and in place.
    mem s(1, 8, 1, 150, 40), d(1, 8, 1, 160, 40);
    s.pattern(3);
    ASSERT_EQ(qvimage_setwind(&s.img, 4, 3, 141, 37), 0);
    ASSERT_EQ(qvimage_setwind(&d.img, 7, 1, 150, 30), 0);
    const double centre[2] = {70, 18};
    agree("QV_ROTATE_REFERENCE", d,
          [&](qvimage *dst) { return qvip8_geotranrotate2(nullptr, &s.img, dst, centre, nullptr, nullptr, 33, 1, 1, 0, 0, 'b'); },
          "windows");
    agree("QV_ROTATE_REFERENCE", s,
          [&](qvimage *img) { return qvip8_geotranrotate2(nullptr, img, img, centre, nullptr, nullptr, 21, 1, 1, 0, 0, 'b'); },
          "in place");
    EXPECT_GT(cases, 150);
    // With an abort callback (groups of eight lines), going on and stopping
    // at line 16: the same calls seen, status and bytes.
    for (const int at : {-1, 16}) {
        mem big(1, 8, 1, 70, 40), out(1, 8, 1, 66, 70);
        big.pattern(9);
        std::vector<std::pair<int, int>> calls[2];
        std::vector<unsigned char> bytes[2];
        int status[2];
        for (int plain = 0; plain < 2; ++plain) {
            abort_at ab(at, 5);
            out.pattern(4);
            const double c[2] = {30, 20};
            if (plain) {
                reference_on on("QV_ROTATE_REFERENCE");
                status[plain] = qvip8_geotranrotate2(ab.get(), &big.img, &out.img, c, nullptr, nullptr, 40, 1, 1, 0, 0, 'b');
            } else {
                status[plain] = qvip8_geotranrotate2(ab.get(), &big.img, &out.img, c, nullptr, nullptr, 40, 1, 1, 0, 0, 'b');
            }
            calls[plain] = ab.calls;
            bytes[plain] = out.px;
        }
        EXPECT_EQ(status[0], at < 0 ? 0 : 5);
        EXPECT_EQ(status[0], status[1]);
        EXPECT_EQ(calls[0], calls[1]);
        EXPECT_TRUE(bytes[0] == bytes[1]) << "abort at " << at;
    }
    // In place, a line's later pixels read source pixels its earlier ones
    // have overwritten: the result is the line kernel's run over the image
    // itself, line after line, pixel after pixel.
    mem img(1, 8, 1, 90, 50);
    img.pattern(7);
    std::vector<unsigned char> want = img.px;
    const double th = 21 * 0.017453292519943295, sn = std::sin(th), cs = std::cos(th);
    for (uint32_t y = 0; y < 50; ++y)
        npfpix1_rotbili1(want.data() + 90 * y, want.data(), y, 90, 90, 50, 40, 25, static_cast<float>(cs),
                         static_cast<float>(sn), static_cast<float>(sn), static_cast<float>(-cs), 0, 0, 1, 90);
    const double mid[2] = {40, 25};
    ASSERT_EQ(qvip8_geotranrotate2(nullptr, &img.img, &img.img, mid, nullptr, nullptr, 21, 1, 1, 0, 0, 'b'), 0);
    EXPECT_TRUE(img.px == want);
}

}  // namespace
