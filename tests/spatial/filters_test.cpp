// 3x3 filters and NxN convolutions against direct evaluations of their
// rules: integer convolution through the general and the fixed kernels on
// 8- and 16-bit images, real convolution, smoothing, borders, errors, aborts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "qv_spatial_filters.h"
#include "tests/spatial/spatial_helpers.hpp"

using namespace qvtest;

namespace {

// Image format under test: the three values go straight into the mem constructor, and type also
// selects the 8-bit branch of general().
struct kind {
    int type, bits, pixies;
};
// The 12-bit row is why the rules clamp to s.max() instead of to a fixed 16-bit limit; the rows
// with several pixies check that channels are not mixed.
const kind int_kinds[] = {{1, 8, 1}, {1, 8, 3}, {2, 12, 1}, {2, 16, 2}};

// The general integer rule: (sum + offset + d/2) / d, |.|, centre - ., clamped.
int64_t general(const mem &s, int x, int y, int c, int N, const std::vector<int32_t> &coef, int32_t offset,
                int32_t divisor, int mode, int x0 = 0, int y0 = 0)
{
    // Distance from the centre to the first row and column: N = 5 gives 2, so the reads cover x-2
    // to x+2.
    const int h = N / 2;
    // Both sums are 64-bit because the tests go past 32 bits: 70000 * 65535 = 4587450000.
    int64_t sum = 0, csum = 0;
    for (int32_t v : coef) csum += v;
    for (int r = 0; r < N; ++r)
        for (int k = 0; k < N; ++k) sum += int64_t{coef[r * N + k]} * static_cast<int64_t>(s.get(x0 + x - h + k, y0 + y - h + r, c));
    // A divisor of 0 selects the coefficient sum. If that is 0 too, d stays 0 and the sum is left
    // undivided.
    const int32_t d = divisor ? divisor : static_cast<int32_t>(csum);
    const bool is8 = s.type == 1;
    // The half is added before dividing, so 10 with d = 4 gives (10 + 2) / 4 = 3. Shift and
    // division differ for negative odd divisors: -7 >> 1 is -4 while -7 / 2 is -3, which is why
    // the two image types need separate expressions.
    int64_t v = sum + offset + (is8 ? (d >> 1) : (d / 2));
    // Division truncates toward zero, and the guard keeps a zero-sum set with divisor 0 from
    // dividing by zero.
    if (d) v /= d;
    // The absolute value comes before the subtraction from the centre, so mode 3 means centre -
    // |v|. With v = -5 and centre 20, mode 3 gives 15 while mode 2 gives 25.
    if (mode & 1) v = v < 0 ? -v : v;
    if (mode & 2) v = static_cast<int64_t>(s.get(x0 + x, y0 + y, c)) - v;
    const int64_t top = is8 ? 255 : s.max();
    return v < 0 ? 0 : v > top ? top : v;
}

// Tells whether the border is expected to be replicated rather than zero. The coefficient sum
// decides, not the divisor. With offset 0 and divisor 0, the replicated cases are those where a
// flat area keeps its level: a positive sum in mode 0 returns v, and a zero sum in mode 2 returns
// v - 0. A positive sum in mode 2 gives v - v = 0 and gets the zero border.
bool border_replicates(const std::vector<int32_t> &coef, int mode)
{
    int64_t sum = 0;
    for (int32_t v : coef) sum += v;
    return (sum != 0 && mode <= 1) || (sum == 0 && mode >= 2);
}

}  // namespace

// Runs the convolution over four image kinds, eight coefficient sets and four modes, and compares
// the whole destination window with general() and the border rule.
TEST(IntegerConvolution, GeneralKernelsMatchTheRuleOverTypesModesAndSizes)
{
    // One coefficient set, stored row by row with N * N values; a divisor of 0 asks for the
    // coefficient sum.
    struct kase {
        int N;
        std::vector<int32_t> coef;
        int32_t offset, divisor;
    };
    // The sets differ in sum as well as size. The first sums to 20 and divides by that, the third
    // sums to 0 and is not divided, and the fifth sums to 101 but divides by -7, so a positive sum
    // turns negative and then depends on the mode.
    const std::vector<kase> cases = {
        {3, {0, 2, 0, 2, 12, 2, 0, 2, 0}, 0, 0},          // neighbour sum 8, not the fixed lowpass
        {3, {1, -2, 1, 3, 5, -1, 0, 1, 2}, 7, 0},         // mixed signs
        {3, {-1, -1, -1, 0, 0, 0, 1, 1, 1}, 3, 0},        // zero sum, no division
        {3, {2, 2, 2, 2, 2, 2, 2, 2, 2}, -40, 5},         // negative offset
        {3, {300, -200, 0, 0, 1, 0, 0, 0, 0}, 0, -7},     // large weights, negative divisor
        {5, {1, 2, 3, 2, 1, 2, 4, 6, 4, 2, 3, 6, 9, 6, 3, 2, 4, 6, 4, 2, 1, 2, 3, 2, 1}, 0, 0},
        {5, {0, 0, -1, 0, 0, 0, -1, -2, -1, 0, -1, -2, 17, -2, -1, 0, -1, -2, -1, 0, 0, 0, -1, 0, 0}, 10, 3},
        {7, std::vector<int32_t>(49, 1), 0, 0},
    };
    for (const kind &k : int_kinds)
        for (const kase &cs : cases)
            for (int mode = 0; mode < 4; ++mode) {
                SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " pixies " << k.pixies
                                                << " N " << cs.N << " offset " << cs.offset << " mode " << mode);
                mem s(k.type, k.bits, k.pixies, 15, 11), d(k.type, k.bits, k.pixies, 15, 11);
                noise(s, cs.N + mode);
                // Source and destination windows have the same size but different origins, (1,1)
                // and (2,0), so using one origin for both images would shift the result and fail.
                s.window(1, 1, 14, 11);  // 13 x 10
                d.window(2, 0, 15, 10);
                // Asserted rather than expected, since comparing pixels means nothing after a
                // refused call.
                ASSERT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, cs.N, cs.coef.data(), cs.offset, cs.divisor, mode), 0);
                const int h = cs.N / 2;
                // The callback receives window coordinates. It adds the source origin 1, 1 through
                // general(), while the trailing 2, 0 places the comparison in the destination.
                EXPECT_EQ(expect_neighbourhood(d, 13, 10, k.pixies, h, h, border_replicates(cs.coef, mode),
                                               [&](int x, int y, int c) {
                                                   return double(general(s, x, y, c, cs.N, cs.coef, cs.offset,
                                                                         cs.divisor, mode, 1, 1));
                                               },
                                               2, 0),
                          0);
            }
}

// Some 3x3 sets have their own arithmetic when the offset is 0, mostly truncating shifts where the
// general rule rounds. Each table row therefore carries its formula instead of going through
// general().
TEST(IntegerConvolution, FixedCoefficientSetsComputeTheirOwnRules)
{
    // C centre, E edges, K corners, T/B top/bottom rows, L/R left/right columns.
    struct win {
        // U, D, Lf and Rt are single neighbours, whereas T, B, L and R are sums of three pixels.
        // The one-directional sharpening sets need the singles. U lies at y - 1, because rows
        // count downwards.
        int64_t C, U, D, Lf, Rt, E, K, T, B, L, R;
    };
    // How a rule's value is limited: keep leaves it alone, as the weighted mean cannot leave the
    // range; cap limits the top for values that are never negative; clip limits both ends.
    enum fin { keep, cap, clip };
    struct kase {
        std::vector<int32_t> coef;
        int mode, divisor;
        fin f;
        // A plain function pointer; the unary plus in the table turns each captureless lambda into
        // one.
        int64_t (*rule)(const win &);
    };
    // Shifts without an added half are intended: with divisor 2 a sum of 7 gives 7 >> 1 = 3, where
    // the general rule would give (7 + 1) / 2 = 4. The two smoothing rows do round, adding 8
    // before >> 4 and 19 before / 38. Negative shifted values end at 0 through clip.
    const std::vector<kase> cases = {
        {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 0, 0, keep, +[](const win &w) -> int64_t { return (4 * w.C + 2 * w.E + w.K + 8) >> 4; }},
        {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 0, 0, clip, +[](const win &w) -> int64_t { return 5 * w.C - w.E; }},
        {{1, 1, 1, 1, 30, 1, 1, 1, 1}, 0, 0, cap, +[](const win &w) -> int64_t { return (30 * w.C + w.E + w.K + 19) / 38; }},
        {{0, -1, 0, -1, 6, -1, 0, -1, 0}, 0, 2, clip, +[](const win &w) -> int64_t { return (6 * w.C - w.E) >> 1; }},
        {{0, 0, 0, -1, 4, -1, 0, 0, 0}, 0, 2, clip, +[](const win &w) -> int64_t { return (4 * w.C - w.Lf - w.Rt) >> 1; }},
        {{0, -1, 0, 0, 4, 0, 0, -1, 0}, 0, 2, clip, +[](const win &w) -> int64_t { return (4 * w.C - w.U - w.D) >> 1; }},
        {{-1, -1, -1, 0, 0, 0, 1, 1, 1}, 1, 0, cap, +[](const win &w) -> int64_t { return std::llabs(w.T - w.B); }},
        {{1, 0, -1, 1, 0, -1, 1, 0, -1}, 1, 0, cap, +[](const win &w) -> int64_t { return std::llabs(w.L - w.R); }},
        {{0, -1, 0, -1, 4, -1, 0, -1, 0}, 1, 0, cap, +[](const win &w) -> int64_t { return std::llabs(4 * w.C - w.E); }},
        {{1, 1, 1, 1, -8, 1, 1, 1, 1}, 1, 0, cap, +[](const win &w) -> int64_t { return std::llabs(8 * w.C - w.E - w.K); }},
        {{-1, -1, -1, 0, 0, 0, 1, 1, 1}, 0, 0, clip, +[](const win &w) -> int64_t { return w.B - w.T; }},
        {{1, 1, 1, 0, 0, 0, -1, -1, -1}, 0, 0, clip, +[](const win &w) -> int64_t { return w.T - w.B; }},
        {{-1, 0, 1, -1, 0, 1, -1, 0, 1}, 0, 0, clip, +[](const win &w) -> int64_t { return w.R - w.L; }},
        {{1, 0, -1, 1, 0, -1, 1, 0, -1}, 0, 0, clip, +[](const win &w) -> int64_t { return w.L - w.R; }},
        {{0, 1, 0, 1, -4, 1, 0, 1, 0}, 0, 4, clip, +[](const win &w) -> int64_t { return (w.E - 4 * w.C) >> 2; }},
        {{0, -1, 0, -1, 4, -1, 0, -1, 0}, 0, 4, clip, +[](const win &w) -> int64_t { return (4 * w.C - w.E) >> 2; }},
        {{1, 1, 1, 1, -8, 1, 1, 1, 1}, 0, 8, clip, +[](const win &w) -> int64_t { return (w.E + w.K - 8 * w.C) >> 3; }},
        {{-1, -1, -1, -1, 8, -1, -1, -1, -1}, 0, 8, clip, +[](const win &w) -> int64_t { return (8 * w.C - w.E - w.K) >> 3; }},
    };
    for (const kind &k : int_kinds)
        for (size_t n = 0; n < cases.size(); ++n) {
            const kase &cs = cases[n];
            SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " row " << n);
            mem s(k.type, k.bits, k.pixies, 12, 9), d(k.type, k.bits, k.pixies, 12, 9);
            noise(s, static_cast<uint32_t>(n));
            ASSERT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 3, cs.coef.data(), 0, cs.divisor, cs.mode), 0);
            // The border still follows the coefficient sum and mode, although the inner pixels use
            // their own formulas. The set with centre 6 sums to 2 and replicates in mode 0; the
            // edge sets sum to 0 and get a zero border.
            EXPECT_EQ(expect_neighbourhood(d, 12, 9, k.pixies, 1, 1, border_replicates(cs.coef, cs.mode),
                                           [&](int x, int y, int c) {
                                               // The cast to a signed 64-bit value lets the rules
                                               // subtract pixels and go below zero before the
                                               // clamp.
                                               auto P = [&](int dx, int dy) { return int64_t(s.get(x + dx, y + dy, c)); };
                                               // Aggregate initialisation: the values must stay in
                                               // the member order of win, or a rule would silently
                                               // read the wrong sum.
                                               win w{P(0, 0), P(0, -1), P(0, 1), P(-1, 0), P(1, 0),
                                                     P(0, -1) + P(0, 1) + P(-1, 0) + P(1, 0),
                                                     P(-1, -1) + P(1, -1) + P(-1, 1) + P(1, 1),
                                                     P(-1, -1) + P(0, -1) + P(1, -1), P(-1, 1) + P(0, 1) + P(1, 1),
                                                     P(-1, -1) + P(-1, 0) + P(-1, 1), P(1, -1) + P(1, 0) + P(1, 1)};
                                               // The limit is applied after the rule. For the
                                               // sharpening set on 8 bits, C = 10 with E = 200
                                               // gives -150 and becomes 0, while C = 200 with E =
                                               // 400 gives 600 and becomes 255.
                                               int64_t v = cs.rule(w);
                                               if (cs.f == clip && v < 0) v = 0;
                                               if (cs.f != keep && v > int64_t(s.max())) v = s.max();
                                               return double(v);
                                           }),
                      0);
        }
}

// Pins a few results by hand, independently of general(), to show where a fixed set and the
// general kernel part ways on the same coefficients.
TEST(IntegerConvolution, WorkedExamples)
{
    mem s(1, 8, 1, 9, 7), a(1, 8, 1, 9, 7), b(1, 8, 1, 9, 7);
    noise(s, 3);
    // Outer ones and centre 12: the weighted lowpass with w = 12.
    const int32_t ones12[9] = {1, 1, 1, 1, 12, 1, 1, 1, 1};
    ASSERT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &a.img, 3, ones12, 0, 0, 0), 0);
    ASSERT_EQ(qvip8_3x3lowpass(nullptr, &s.img, &b.img, 12), 0);
    // The whole buffers are compared, so the two entry points must agree on the border as well as
    // on the inner pixels.
    EXPECT_EQ(a.px, b.px);
    // Laplacian with divisor 4 truncates (6 gives 1); with an offset the
    // general kernel rounds ((6 + 1 + 2) / 4 = 2).
    mem t(1, 8, 1, 3, 3), o(1, 8, 1, 3, 3);
    const int vals[9] = {10, 8, 10, 9, 11, 7, 10, 14, 10};  // 4*11 - (8+9+7+14) = 6
    // The list is row by row: index i goes to column i % 3 and row i / 3, which puts 11 in the
    // centre.
    for (int i = 0; i < 9; ++i) t.set(i % 3, i / 3, vals[i]);
    const int32_t lap4pm[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
    ASSERT_EQ(qvip8_NxNconvolve(nullptr, &t.img, &o.img, 3, lap4pm, 0, 4, 0), 0);
    // A 3x3 image has a single full neighbourhood, so the centre is the one pixel the coefficients
    // determine.
    EXPECT_EQ(o.get(1, 1), 1);
    ASSERT_EQ(qvip8_NxNconvolve(nullptr, &t.img, &o.img, 3, lap4pm, 1, 4, 0), 0);
    EXPECT_EQ(o.get(1, 1), 2);
    // Zero-sum set, mode 0, divisor 0: no division (6 + offset 2).
    ASSERT_EQ(qvip8_NxNconvolve(nullptr, &t.img, &o.img, 3, lap4pm, 2, 0, 0), 0);
    // With d = 0 neither a rounding half nor a division applies, so 6 + 2 arrives unchanged.
    EXPECT_EQ(o.get(1, 1), 8);
}

TEST(IntegerConvolution, RefusedArgumentsAndTheSecondAbortQuestion)
{
    // The 8-bit pair is 8 wide and 6 high, a size the N checks below depend on; the real pair
    // serves the type refusal.
    mem s(1, 8, 1, 8, 6), d(1, 8, 1, 8, 6), f(16, 0, 1, 8, 6), g(16, 0, 1, 8, 6);
    const int32_t c3[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<int32_t> c7(49, 1);
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, nullptr, &d.img, 3, c3, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 3, nullptr, 0, 0, 0), QV_EARG);
    // N must be odd and at least 3; 4 breaks the first condition and 1 the second.
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 4, c3, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 1, c3, 0, 0, 0), QV_EARG);
    // Modes are two flag bits, so 3 is the largest accepted value.
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 3, c3, 0, 0, 4), QV_EARG);
    // N above the window height: refused before the (short) array is read.
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 7, c3, 0, 0, 0), QV_EARG);
    const int32_t huge[9] = {0x7FFFFFFF, 1, 0, 0, 0, 0, 0, 0, 0};
    // The coefficient sum, needed here as the divisor, is 2147483647 + 1 and no longer fits a
    // signed 32-bit integer.
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 3, huge, 0, 0, 0), QV_EARG);
    // The 8-bit kernels would wrap; a zero-sum set of large weights as well.
    const int32_t big[9] = {10000000, 0, 0, 0, 0, 0, 0, 0, 0};
    // One product can reach 10000000 * 255 = 2550000000, above the signed 32-bit limit of
    // 2147483647, even though the coefficient sum itself fits.
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 3, big, 0, 0, 0), QV_EARG);
    const int32_t bigzero[9] = {10000000, -10000000, 0, 0, 0, 0, 0, 0, 0};
    // A total of 0 does not help, because the partial sums can still reach the same 2550000000.
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 3, bigzero, 0, 0, 0), QV_EARG);
    const int32_t okzero[9] = {100000, -100000, 0, 0, 0, 0, 0, 0, 0};
    // Also a zero sum, but 100000 * 255 = 25500000 fits easily, so the refusal depends on the size
    // of the weights.
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 3, okzero, 0, 0, 0), 0);
    EXPECT_EQ(qvip8_NxNconvolve(nullptr, &f.img, &g.img, 3, c3, 0, 0, 0), QV_ETYPE);
    // The first question passes, the second stops: the third answer comes back.
    abort_seq ab({0, 5, 11});
    // The answers are handed out in order: 0 lets the work go on, 5 stops it, and one further
    // question supplies the 11 that is returned. The call count confirms that nothing is asked
    // after that.
    EXPECT_EQ(qvip8_NxNconvolve(ab.get(), &s.img, &d.img, 3, c3, 0, 0, 0), 11);
    EXPECT_EQ(ab.calls.size(), 3u);
    // A stop at the first question behaves the same way: 4 stops, and the following answer, 6, is
    // the return value.
    abort_seq first({4, 6});
    EXPECT_EQ(qvip8_NxNconvolve(first.get(), &s.img, &d.img, 3, c3, 0, 0, 0), 6);
}

TEST(IntegerConvolution, SixteenBitKernelChoicesAgree)
{
    // Unsigned, signed 32-bit and 64-bit 3x3 kernels and the NxN kernel give
    // the rule's result, including a negative offset without negative weights
    // and sums beyond 31 bits.
    struct kase {
        std::vector<int32_t> coef;
        int32_t offset, divisor;
    };
    // Sizes at the largest pixel value, 65535: weights 1 to 9 total 45 * 65535 = 2949075, well
    // inside 32 bits. 40000 * 65535 = 2621400000 passes the signed limit, and 70000 * 65535 =
    // 4587450000 passes the unsigned one. Divided by 65536 with rounding, the last gives 69999 and
    // is clamped to 65535.
    const std::vector<kase> cases = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0},             // unsigned
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, -300, 0},          // negative offset: not the unsigned kernel
        {{1, -2, 3, -4, 5, -6, 7, -8, 9}, 0, 0},         // signed 32
        {{40000, -2, 3, 0, 5, 0, 7, 0, -40000}, 5, 9},   // needs 64-bit sums
        {{70000, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 65536},     // unsigned range exceeded
    };
    for (const kase &cs : cases)
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << cs.coef[0] << " offset " << cs.offset << " mode " << mode);
            // Full 16-bit pixels are needed, since the limits that separate the kernels are
            // reached near the top of the range.
            mem s(2, 16, 1, 7, 6), d(2, 16, 1, 7, 6);
            noise(s, static_cast<uint32_t>(mode));
            ASSERT_EQ(qvip8_NxNconvolve(nullptr, &s.img, &d.img, 3, cs.coef.data(), cs.offset, cs.divisor, mode), 0);
            // No window is set here, so image and window coordinates coincide and the origin
            // arguments are left out.
            EXPECT_EQ(expect_neighbourhood(d, 7, 6, 1, 1, 1, border_replicates(cs.coef, mode),
                                           [&](int x, int y, int c) {
                                               return double(general(s, x, y, c, 3, cs.coef, cs.offset, cs.divisor, mode));
                                           }),
                      0);
        }
}

// Calls the named 3x3 filters directly and recomputes each inner pixel from its neighbours; the
// border is expected to be replicated for all four.
TEST(FixedFilters, LowpassSharpenAndSmoothing)
{
    for (const kind &k : int_kinds) {
        SCOPED_TRACE(testing::Message() << k.type << " " << k.bits << " " << k.pixies);
        mem s(k.type, k.bits, k.pixies, 10, 8), d(k.type, k.bits, k.pixies, 10, 8);
        noise(s, 11);
        auto P = [&](int x, int y, int c) { return int64_t(s.get(x, y, c)); };
        // Sum of the eight neighbours without the centre, which the filters weight separately.
        auto n8 = [&](int x, int y, int c) {
            int64_t t = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    if (i || j) t += P(x + i, y + j, c);
            return t;
        };
        const int64_t max = s.max();
        // Weight 0 leaves the centre out and averages the eight neighbours, 3 gives the odd
        // divisor 11, and 70000 takes the centre product on 16-bit pixels past 32 bits.
        for (uint32_t w : {0u, 3u, 70000u}) {
            ASSERT_EQ(qvip8_3x3lowpass(nullptr, &s.img, &d.img, w), 0);
            EXPECT_EQ(expect_neighbourhood(d, 10, 8, k.pixies, 1, 1, true, [&](int x, int y, int c) {
                          // The weights total w + 8, and half of that is added for rounding: w = 3
                          // adds 5 before dividing by 11.
                          const int64_t v = (int64_t(w) * P(x, y, c) + n8(x, y, c) + (w + 8) / 2) / (w + 8);
                          return double(v > max ? max : v);
                      }), 0);
        }
        ASSERT_EQ(qvip8_3x3lowpassf(nullptr, &s.img, &d.img), 0);
        EXPECT_EQ(expect_neighbourhood(d, 10, 8, k.pixies, 1, 1, true, [&](int x, int y, int c) {
                      // e holds the four edge neighbours, so n8 - e leaves the corners. The
                      // weights 4, 2 and 1 total 16, and 8 is the rounding half before the shift.
                      const int64_t e = P(x - 1, y, c) + P(x + 1, y, c) + P(x, y - 1, c) + P(x, y + 1, c);
                      return double((4 * P(x, y, c) + 2 * e + (n8(x, y, c) - e) + 8) >> 4);
                  }), 0);
        ASSERT_EQ(qvip8_3x3sharpenl(nullptr, &s.img, &d.img), 0);
        EXPECT_EQ(expect_neighbourhood(d, 10, 8, k.pixies, 1, 1, true, [&](int x, int y, int c) {
                      int64_t v = 5 * P(x, y, c) - P(x - 1, y, c) - P(x + 1, y, c) - P(x, y - 1, c) - P(x, y + 1, c);
                      return double(v < 0 ? 0 : v > max ? max : v);
                  }), 0);
        // Threshold 0 averages the centre with neighbours equal to it; the largest threshold lets
        // in all eight and becomes a plain 3x3 mean.
        for (uint32_t t : {0u, 20u, 0xFFFFFFFFu}) {
            ASSERT_EQ(qvip8_3x3lowpassmear(nullptr, &s.img, &d.img, t), 0);
            EXPECT_EQ(expect_neighbourhood(d, 10, 8, k.pixies, 1, 1, true, [&](int x, int y, int c) {
                          const int64_t v = P(x, y, c);
                          // The limits must be signed 64-bit: in unsigned 32-bit arithmetic 10 +
                          // 0xFFFFFFFF would wrap to 9 and shut neighbours out, and v - t could
                          // not go negative.
                          const int64_t lo = v - int64_t(t), hi = v + int64_t(t);
                          // The centre is counted from the start, so n is at least 1 and the
                          // division below is always defined.
                          int64_t sum = v, n = 1;
                          for (int j = -1; j <= 1; ++j)
                              for (int i = -1; i <= 1; ++i) {
                                  const int64_t q = P(x + i, y + j, c);
                                  // Both limits are inclusive, and the centre is skipped because
                                  // it is already in the sum.
                                  if ((i || j) && q >= lo && q <= hi) {
                                      sum += q;
                                      ++n;
                                  }
                              }
                          // Rounded mean: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
                          return double((sum + n / 2) / n);
                      }), 0);
        }
    }
    mem s(1, 8, 1, 5, 5), d(1, 8, 1, 5, 5), f(16, 0, 1, 5, 5);
    // The divisor w + 8 would be 0x80000000, one above the signed 32-bit maximum; the next weight
    // down gives exactly 0x7FFFFFFF and is accepted.
    EXPECT_EQ(qvip8_3x3lowpass(nullptr, &s.img, &d.img, 0x7FFFFFF8u), QV_EARG);
    EXPECT_EQ(qvip8_3x3lowpass(nullptr, &s.img, &d.img, 0x7FFFFFF7u), 0);
    EXPECT_EQ(qvip8_3x3lowpassf(nullptr, &f.img, &f.img), QV_ETYPE);
    EXPECT_EQ(qvip8_3x3sharpenl(nullptr, &s.img, nullptr), QV_EARG);
}

// Uses divisor 0 throughout, so the coefficient sum divides, and checks integer and real images
// against one double-precision rule.
TEST(RealConvolution, MatchesTheRuleOnEveryTypeAndMode)
{
    struct tk {
        int type, bits, pixies, N;
    };
    // N = 7 appears with one pixie per pixel; with three it is refused, as checked at the end of
    // this test.
    const tk kinds[] = {{1, 8, 1, 3}, {1, 8, 3, 5}, {2, 12, 1, 7}, {4, 20, 1, 3}, {16, 0, 2, 3}, {32, 0, 1, 5}};
    for (const tk &k : kinds)
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << "type " << k.type << " N " << k.N << " mode " << mode);
            mem s(k.type, k.bits, k.pixies, 11, 9), d(k.type, k.bits, k.pixies, 11, 9);
            noise(s, 5);
            std::vector<float> coef(static_cast<size_t>(k.N) * k.N);
            float sum = 0;
            // The weights cycle through -0.75, 0, 0.75, 1.5 and 2.25, which are exact in single
            // precision. Their sum is 5.25, 18.75 or 35.25 for N = 3, 5 and 7, never 0, so the
            // division is defined and modes 0 and 1 replicate the border.
            for (size_t i = 0; i < coef.size(); ++i) sum += coef[i] = static_cast<float>(int(i % 5) - 1) * 0.75f;
            const double offset = 2.5, divisor = 0;
            ASSERT_EQ(qvip8_NxNconvolvef(nullptr, &s.img, &d.img, k.N, coef.data(), offset, divisor, mode), 0);
            const bool real = k.type == 16 || k.type == 32;
            const int h = k.N / 2;
            const bool repl = (mode <= 1 && sum != 0) || (mode > 1 && sum == 0);
            // Integer results must match exactly; real ones get a tolerance of 1e-5 here, while
            // the next test compares them without any.
            EXPECT_EQ(expect_neighbourhood(d, 11, 9, k.pixies, h, h, repl,
                                           [&](int x, int y, int c) {
                                               double acc = offset;
                                               for (int r = 0; r < k.N; ++r)
                                                   for (int i = 0; i < k.N; ++i)
                                                       acc += double(coef[r * k.N + i] *
                                                                     float(s.get(x - h + i, y - h + r, c)));
                                               const double g = acc / sum;
                                               // Moves the value half a unit away from zero, so
                                               // that the later truncation rounds. Mode bit 0 folds
                                               // in the absolute value: g = -2.3 gives -2.8 without
                                               // it and 0.5 + 2.3 = 2.8 with it. Real images keep
                                               // the half, as they are not truncated.
                                               double v = g >= 0 ? g + 0.5 : ((mode & 1) ? 0.5 - g : g - 0.5);
                                               // The subtraction follows the half step: centre 20
                                               // and g = 2.3 give 20 - 2.8 = 17.2, stored as 17 in
                                               // an integer image.
                                               if (mode & 2) v = s.get(x, y, c) - v;
                                               if (real) return double(float(v));
                                               // Narrowing to float before truncating matters:
                                               // 2.99999999 becomes 3.0 as a float and yields 3,
                                               // while truncating the double would yield 2.
                                               v = std::trunc(double(float(v)));
                                               return v < 0 ? 0.0 : v > s.max() ? double(s.max()) : v;
                                           },
                                           0, 0, real ? 1e-5 : 0),
                      0);
        }
    mem s3(1, 8, 3, 9, 9), d3(1, 8, 3, 9, 9);
    const std::vector<float> c7(49, 1.0f);
    EXPECT_EQ(qvip8_NxNconvolvef(nullptr, &s3.img, &d3.img, 7, c7.data(), 0, 0, 0), QV_EPIXIES);
    // The array is long enough for N = 4, so the refusal comes from the even size.
    EXPECT_EQ(qvip8_NxNconvolvef(nullptr, &s3.img, &d3.img, 4, c7.data(), 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_NxNconvolvef(nullptr, &s3.img, &d3.img, 3, nullptr, 0, 0, 0), QV_EARG);
}

// Pixels are computed several side by side where the processor allows; each
// must still be the one-pixel sum in its own order (single-precision
// products added in double, row by row, left to right). Float results are
// compared to the bit, over widths that leave every count of pixels for the
// one-pixel tail, in and out of a window. Values are constant along the
// diagonals and the first and last coefficients are opposite: the first
// product and the last cancel exactly, so what stays of the sum is small and
// carries the rounding of every middle product added to the large first one
// (another order of addition shows in the float result).
TEST(RealConvolution, SideBySidePixelsKeepTheOnePixelSumToTheBit)
{
    struct tk {
        int type, bits, pixies;
    };
    // The 5-bit and 12-bit rows keep the clamp below the limit of the storage type.
    const tk kinds[] = {{16, 0, 1}, {16, 0, 2}, {32, 0, 1}, {1, 8, 1}, {1, 5, 1}, {2, 12, 1}};
    // A row has w - N + 1 inner pixels. For N = 3 that is 1, 7, 8, 15, 22, 29, 38 and 59, which
    // leaves every remainder from 0 to 3 when taken four at a time.
    const int widths[] = {3, 9, 10, 17, 24, 31, 40, 61};
    for (const tk &k : kinds)
        for (int N : {3, 5, 7})
            for (int w : widths) {
                // Windows narrower than N hold no sum to compare and have their own test; N = 7
                // with several pixies is refused.
                if (w < N || (k.pixies > 1 && N > 5)) continue;
                for (const bool windowed : {false, true}) {
                    // A height of 2 * N leaves N + 1 rows with a full neighbourhood. The windowed
                    // variant keeps 3 columns on the left, 4 on the right, 2 rows above and 1
                    // below.
                    const int h = 2 * N, x0 = windowed ? 3 : 0, y0 = windowed ? 2 : 0;
                    const int W = w + (windowed ? 7 : 0), H = h + (windowed ? 3 : 0);
                    mem s(k.type, k.bits, k.pixies, W, H), d(k.type, k.bits, k.pixies, W, H);
                    const auto diag = [&](int x, int y, int c) {
                        // Position enters as x - y alone, which makes values equal along a
                        // diagonal; w, N and c change the pattern from run to run. The final shift
                        // leaves 24 bits, an integer that float holds exactly.
                        uint32_t v = static_cast<uint32_t>(x - y + 4 * H + 17 * c + 131 * w + 7 * N) * 2654435761u;
                        v ^= v >> 13;
                        v *= 0x9E3779B1u;
                        return v >> 8;
                    };
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x)
                            for (int c = 0; c < k.pixies; ++c) {
                                // The lowest bit picks one of two scales, so neighbouring pixels
                                // differ widely in magnitude and the order of addition affects the
                                // rounding.
                                if (k.type == 16 || k.type == 32)
                                    s.set(x, y, double(float(diag(x, y, c)) * (diag(x, y, c) & 1 ? 1e-4f : 0.0731f)), c);
                                else s.set(x, y, diag(x, y, c) & s.max(), c);
                            }
                    // Set after filling, so the margins hold picture data as well.
                    if (windowed) {
                        s.window(x0, y0, x0 + w, y0 + h);
                        d.window(x0, y0, x0 + w, y0 + h);
                    }
                    std::vector<float> coef(static_cast<size_t>(N) * N);
                    // The middle weights alternate in sign with magnitudes from 0.001 to 0.0091,
                    // tiny beside the 1e4 at both ends.
                    for (size_t i = 0; i < coef.size(); ++i)
                        coef[i] = 1e-3f * float(1 + i % 7) * (i % 2 ? -1.0f : 1.3f);
                    coef.front() = 1e4f;
                    coef.back() = -1e4f;
                    for (int mode = 0; mode < 4; ++mode)
                        for (const double offset : {0.0, 0.1}) {
                            SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " pixies "
                                                            << k.pixies << " N " << N << " width " << w
                                                            << (windowed ? " windowed" : "") << " mode " << mode
                                                            << " offset " << offset);
                            const double divisor = mode == 1 ? 0 : 3.0;
                            // Must be summed in float and in array order. After the leading 1e4
                            // the float spacing is about 0.00098, so the small weights are rounded
                            // as they are added, and another order or precision would give another
                            // divisor in mode 1.
                            float sum = 0;
                            for (float c : coef) sum += c;
                            const double div = divisor != 0 ? divisor : sum;
                            ASSERT_EQ(qvip8_NxNconvolvef(nullptr, &s.img, &d.img, N, coef.data(), offset, divisor,
                                                         mode),
                                      0);
                            const bool real = k.type == 16 || k.type == 32;
                            const int hh = N / 2;
                            const bool repl = (mode <= 1 && sum != 0) || (mode > 1 && sum == 0);
                            auto S = [&](int x, int y, int c) { return float(s.get(x0 + x, y0 + y, c)); };
                            // The tolerance is 0 for real images too, so expected and actual
                            // values must agree exactly.
                            EXPECT_EQ(expect_neighbourhood(d, w, h, k.pixies, hh, hh, repl,
                                                           [&](int x, int y, int c) {
                                                               double acc = offset;
                                                               for (int r = 0; r < N; ++r)
                                                                   for (int i = 0; i < N; ++i)
                                                                       acc += double(coef[r * N + i] *
                                                                                     S(x - hh + i, y - hh + r, c));
                                                               const double g = acc / div;
                                                               double v = g >= 0 ? g + 0.5
                                                                                 : ((mode & 1) ? 0.5 - g : g - 0.5);
                                                               if (mode & 2) v = double(S(x, y, c)) - v;
                                                               if (real) return double(float(v));
                                                               v = std::trunc(double(float(v)));
                                                               return v < 0 ? 0.0 : v > s.max() ? double(s.max()) : v;
                                                           },
                                                           x0, y0, 0),
                                      0);
                        }
                }
            }
}

// A window narrower than N holds no neighbourhood: every pixel of the
// destination window becomes 0, its first and last N/2 rows included (which
// must not keep what the destination held), in both border modes, through
// the 8-bit and the general frames; pixels outside the window stay.
TEST(NarrowWindows, NeighbourhoodOperationsClearTheWholeWindow)
{
    // The lambdas in the table capture these vectors by reference, so they must outlive the loop
    // that runs the cases.
    const std::vector<float> f49(49, 1.0f), f25(25, 0.5f);
    const std::vector<int32_t> i49(49, 1), i25(25, 2), lowpass{1, 2, 1, 2, 4, 2, 1, 2, 1};
    struct kase {
        const char *name;
        int type, bits, pixies, w, h;
        // std::function lets capturing and captureless lambdas share one table and hides the
        // different argument lists of the operations.
        std::function<int(qvimage *, qvimage *)> run;
    };
    // Widths are below the neighbourhood size while heights are at least that size, since too
    // little height is refused instead. Mode 2 with a positive coefficient sum selects the zero
    // border.
    const kase cases[] = {
        {"convolvef 7 u8 replicated", 1, 8, 1, 6, 20,
         [&](qvimage *s, qvimage *d) { return qvip8_NxNconvolvef(nullptr, s, d, 7, f49.data(), 0, 0, 0); }},
        {"convolvef 7 float zero border", 16, 0, 1, 6, 20,
         [&](qvimage *s, qvimage *d) { return qvip8_NxNconvolvef(nullptr, s, d, 7, f49.data(), 0, 0, 2); }},
        {"convolvef 5 u16 pixies", 2, 12, 3, 4, 9,
         [&](qvimage *s, qvimage *d) { return qvip8_NxNconvolvef(nullptr, s, d, 5, f25.data(), 1, 0, 0); }},
        {"convolve 7 u8 replicated", 1, 8, 1, 6, 20,
         [&](qvimage *s, qvimage *d) { return qvip8_NxNconvolve(nullptr, s, d, 7, i49.data(), 0, 0, 0); }},
        {"convolve 7 u8 pixies zero border", 1, 8, 2, 5, 11,
         [&](qvimage *s, qvimage *d) { return qvip8_NxNconvolve(nullptr, s, d, 7, i49.data(), 0, 0, 2); }},
        {"convolve 5 u16", 2, 16, 1, 3, 7,
         [&](qvimage *s, qvimage *d) { return qvip8_NxNconvolve(nullptr, s, d, 5, i25.data(), 0, 0, 0); }},
        {"convolve 3 fixed lowpass u8", 1, 8, 1, 2, 8,
         [&](qvimage *s, qvimage *d) { return qvip8_NxNconvolve(nullptr, s, d, 3, lowpass.data(), 0, 0, 0); }},
        {"contrastinvert 5 u8", 1, 8, 1, 4, 12, [](qvimage *s, qvimage *d) { return qvip8_NxNcontrastinvert(nullptr, s, d, 5); }},
        {"median 3 u16", 2, 10, 1, 2, 8, [](qvimage *s, qvimage *d) { return qvip8_3x3median(nullptr, s, d); }},
    };
    for (const kase &k : cases) {
        SCOPED_TRACE(k.name);
        // The margins are two columns on either side, one row above and two below, enough to catch
        // writes outside the window.
        const int W = k.w + 4, H = k.h + 3, x0 = 2, y0 = 1;
        mem s(k.type, k.bits, k.pixies, W, H), d(k.type, k.bits, k.pixies, W, H);
        noise(s, 3);
        // The destination starts at 7 everywhere, so a pixel that was never written differs from
        // the expected 0, and a margin pixel that was written to 0 differs from 7.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < k.pixies; ++c) d.set(x, y, k.type == 16 ? 7.0 : 7, c);
        s.window(x0, y0, x0 + k.w, y0 + k.h);
        d.window(x0, y0, x0 + k.w, y0 + k.h);
        ASSERT_EQ(k.run(&s.img, &d.img), 0);
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < k.pixies; ++c) {
                    // Window limits are half-open: the end column and row already lie outside.
                    const bool inside = x >= x0 && x < x0 + k.w && y >= y0 && y < y0 + k.h;
                    // The counter rises on mismatches alone, so the first five are reported by
                    // position and the rest are just counted.
                    if (d.get(x, y, c) != (inside ? 0.0 : 7.0) && ++bad <= 5)
                        ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << d.get(x, y, c);
                }
        EXPECT_EQ(bad, 0);
    }
}
