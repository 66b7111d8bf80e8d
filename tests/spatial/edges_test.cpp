// Edge operators: direct evaluations of the gradients over modes 0, 1 and 3,
// the worked steps and strongest windows of mode 2, borders, Roberts'
// columns, Kirsch ties, thinning and refused arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qv_spatial_edges.h"
#include "tests/spatial/spatial_helpers.hpp"

using namespace qvtest;

namespace {

using op = int (*)(qvabort *, qvimage *, qvimage *, int);

// Strength and mode-0 value of each operator at (x, y).
struct strength {
    int s, mode0;
};

strength sobel_at(const mem &m, int x, int y, bool abs)
{
    auto P = [&](int dx, int dy) { return static_cast<int>(m.get(x + dx, y + dy)); };
    const int gx = (P(1, -1) + 2 * P(1, 0) + P(1, 1)) - (P(-1, -1) + 2 * P(-1, 0) + P(-1, 1));
    const int gy = (P(-1, -1) + 2 * P(0, -1) + P(1, -1)) - (P(-1, 1) + 2 * P(0, 1) + P(1, 1));
    if (abs) {
        const int s = std::abs(gx) + std::abs(gy);
        return {s, s / 6};
    }
    const int mag = static_cast<int>(std::sqrt(double(gx * gx + gy * gy)) + 0.5);
    return {mag, (mag * 255 + 570) / 1140};
}

strength kirsch_at(const mem &m, int x, int y)
{
    auto P = [&](int dx, int dy) { return static_cast<int>(m.get(x + dx, y + dy)); };
    const int n[8] = {P(-1, -1), P(0, -1), P(1, -1), P(1, 0), P(1, 1), P(0, 1), P(-1, 1), P(-1, 0)};
    int best = 0;
    for (int k = 0; k < 8; ++k) {
        int r = 0;
        for (int j = 0; j < 8; ++j) r += (j == k || j == ((k + 1) & 7) || j == ((k + 2) & 7)) ? 5 * n[j] : -3 * n[j];
        best = std::max(best, r);
    }
    return {best, best / 15};
}

strength roberts_at(const mem &m, int x, int y)
{
    const int d1 = int(m.get(x, y)) - int(m.get(x - 1, y + 1));
    const int d2 = int(m.get(x, y + 1)) - int(m.get(x - 1, y));
    const int s = std::abs(d1) + std::abs(d2);
    return {s, s >> 1};
}

}  // namespace

TEST(EdgeOperators, ModesZeroOneThreeMatchTheGradients)
{
    for (int opi = 0; opi < 4; ++opi)
        for (int mode : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "operator " << opi << " mode " << mode);
            mem s(1, 8, 1, 14, 10), d(1, 8, 1, 14, 10);
            noise(s, 17 + opi);
            d.pattern(3);
            const op ops[4] = {qvip8_3x3sobel, qvip8_3x3sobela, qvip8_3x3kirsch, qvip8_2x2roberts};
            ASSERT_EQ(ops[opi](nullptr, &s.img, &d.img, mode), 0);
            auto rule = [&](int x, int y, int) {
                const strength st = opi == 0 ? sobel_at(s, x, y, false)
                                    : opi == 1 ? sobel_at(s, x, y, true)
                                    : opi == 2 ? kirsch_at(s, x, y)
                                               : roberts_at(s, x, y);
                // Mode 1 subtracts from the centre (Roberts: the lower right pixel).
                const int c = opi == 3 ? int(s.get(x, y + 1)) : int(s.get(x, y));
                const int sub = opi == 3 ? st.s / 2 : st.mode0;
                if (mode == 0) return double(st.mode0);
                if (mode == 1) return double(std::clamp(c - sub, 0, 255));
                return double(std::min(255, st.s));
            };
            if (opi == 3) {
                // Roberts: columns 1 .. w-2 and rows 0 .. h-2 computed; column 0 is 0
                // (mode 1: column 1), the last column and row are the frame's border.
                EXPECT_EQ(expect_neighbourhood(d, 14, 10, 1, 0, 1, mode == 1, [&](int x, int y, int c) {
                              return x == 0 ? (mode == 1 ? rule(1, y, c) : 0.0) : rule(x, y, c);
                          }), 0);
            } else {
                EXPECT_EQ(expect_neighbourhood(d, 14, 10, 1, 1, 1, mode == 1, rule), 0);
            }
        }
}

TEST(EdgeOperators, UniformImagesAndSteps)
{
    const op ops[4] = {qvip8_3x3sobel, qvip8_3x3sobela, qvip8_3x3kirsch, qvip8_2x2roberts};
    mem u(1, 8, 1, 7, 6), d(1, 8, 1, 7, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) u.set(x, y, 90);
    for (op f : ops)
        for (int mode = 0; mode < 4; ++mode) {
            ASSERT_EQ(f(nullptr, &u.img, &d.img, mode), 0);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 7; ++x) ASSERT_EQ(d.get(x, y), mode == 1 ? 90 : 0) << mode << " " << x << "," << y;
        }
    // Vertical step, dark columns 0..2, bright 3..5: column 2 is the last dark one.
    mem s(1, 8, 1, 6, 5), e(1, 8, 1, 6, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 3; x < 6; ++x) s.set(x, y, 255);
    ASSERT_EQ(qvip8_3x3sobel(nullptr, &s.img, &e.img, 0), 0);
    EXPECT_EQ(e.get(2, 2), 228);
    ASSERT_EQ(qvip8_3x3sobel(nullptr, &s.img, &e.img, 2), 0);
    EXPECT_EQ(int(e.get(2, 2)) & 7, 0);
    EXPECT_GT(int(e.get(2, 2)) >> 3, 0);
    ASSERT_EQ(qvip8_3x3sobela(nullptr, &s.img, &e.img, 0), 0);
    EXPECT_EQ(e.get(2, 2), 170);
    ASSERT_EQ(qvip8_3x3kirsch(nullptr, &s.img, &e.img, 0), 0);
    EXPECT_EQ(e.get(2, 2), 255);
    ASSERT_EQ(qvip8_3x3kirsch(nullptr, &s.img, &e.img, 2), 0);
    EXPECT_EQ(int(e.get(2, 2)), (31 << 3) | 0);
    // First bright column: masks 1, 2 and 3 tie; the first (upper right) wins.
    EXPECT_EQ(int(e.get(3, 2)) & 7, 1);
}

TEST(EdgeOperators, StrongestWindowsCodeThirtyOne)
{
    // gx = 1020, gy = 510: magnitude 1140, absolute sum 1530.
    mem s(1, 8, 1, 3, 3), d(1, 8, 1, 3, 3);
    const int win[9] = {0, 255, 255, 0, 0, 255, 0, 0, 255};
    for (int i = 0; i < 9; ++i) s.set(i % 3, i / 3, win[i]);
    ASSERT_EQ(qvip8_3x3sobel(nullptr, &s.img, &d.img, 2), 0);
    EXPECT_EQ(int(d.get(1, 1)) >> 3, 31);
    ASSERT_EQ(qvip8_3x3sobela(nullptr, &s.img, &d.img, 2), 0);
    EXPECT_EQ(int(d.get(1, 1)) >> 3, 31);
    // Roberts: 510 from a diagonal pair of full differences.
    mem r(1, 8, 1, 2, 2), rd(1, 8, 1, 2, 2);
    r.set(1, 0, 255);
    r.set(1, 1, 255);
    ASSERT_EQ(qvip8_2x2roberts(nullptr, &r.img, &rd.img, 3), 0);
    EXPECT_EQ(rd.get(1, 0), 0);  // the last column is border
    mem r3(1, 8, 1, 3, 2), rd3(1, 8, 1, 3, 2);
    r3.set(1, 0, 255);
    r3.set(1, 1, 255);
    ASSERT_EQ(qvip8_2x2roberts(nullptr, &r3.img, &rd3.img, 2), 0);
    EXPECT_EQ(int(rd3.get(1, 0)) >> 3, 31);
    // Kirsch 3825: three bright neighbours in a row, the rest dark.
    mem k(1, 8, 1, 3, 3), kd(1, 8, 1, 3, 3);
    for (int x = 0; x < 3; ++x) k.set(x, 2, 255);
    ASSERT_EQ(qvip8_3x3kirsch(nullptr, &k.img, &kd.img, 2), 0);
    EXPECT_EQ(int(kd.get(1, 1)), (31 << 3) | 6);
    // Ties of masks 1 and 5: mask 1 wins (upper right).
    mem t(1, 8, 1, 3, 3), td(1, 8, 1, 3, 3);
    const int tie[9] = {0, 200, 200, 200, 0, 200, 200, 200, 0};
    for (int i = 0; i < 9; ++i) t.set(i % 3, i / 3, tie[i]);
    ASSERT_EQ(qvip8_3x3kirsch(nullptr, &t.img, &td.img, 2), 0);
    EXPECT_EQ(int(td.get(1, 1)) & 7, 1);
    // A one-pixel-wide image: Roberts computes nothing.
    mem w(1, 8, 1, 1, 4), wd(1, 8, 1, 1, 4);
    for (int y = 0; y < 4; ++y) w.set(0, y, 100 * (y & 1));
    ASSERT_EQ(qvip8_2x2roberts(nullptr, &w.img, &wd.img, 0), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(wd.get(0, y), 0);
}

TEST(EdgeOperators, ThinningOfATwoPixelBand)
{
    // A vertical band two pixels wide, same strength code, direction 0.
    mem s(1, 8, 1, 8, 7), d(1, 8, 1, 8, 7);
    for (int y = 0; y < 7; ++y) {
        s.set(3, y, (20 << 3) | 0);
        s.set(4, y, (20 << 3) | 0);
    }
    ASSERT_EQ(qvip8_3x3ksrthin(nullptr, &s.img, &d.img, 0), 0);
    for (int y = 0; y < 7; ++y) {
        EXPECT_EQ(d.get(3, y), 160) << y;
        EXPECT_EQ(d.get(4, y), 160) << y;
    }
    ASSERT_EQ(qvip8_3x3ksrthin(nullptr, &s.img, &d.img, 1), 0);
    for (int y = 0; y < 7; ++y) {
        EXPECT_EQ(d.get(3, y), 0) << y;
        EXPECT_EQ(d.get(4, y), 0) << y;
    }
    // A single ridge across the gradient survives both rules.
    mem r(1, 8, 1, 8, 7), rd(1, 8, 1, 8, 7);
    for (int y = 0; y < 7; ++y) {
        r.set(2, y, (10 << 3));
        r.set(3, y, (20 << 3));
        r.set(4, y, (10 << 3));
    }
    for (int flag = 0; flag < 2; ++flag) {
        ASSERT_EQ(qvip8_3x3ksrthin(nullptr, &r.img, &rd.img, flag), 0);
        EXPECT_EQ(rd.get(3, 3), 160);
        EXPECT_EQ(rd.get(2, 3), 0);
    }
}

TEST(EdgeOperators, RefusedArguments)
{
    mem s(1, 8, 1, 5, 5), d(1, 8, 1, 5, 5), f(16, 0, 1, 5, 5), g(16, 0, 1, 5, 5);
    const op ops[4] = {qvip8_3x3sobel, qvip8_3x3sobela, qvip8_3x3kirsch, qvip8_2x2roberts};
    for (op o : ops) {
        EXPECT_EQ(o(nullptr, &s.img, &d.img, 4), QV_EARG);
        EXPECT_EQ(o(nullptr, &s.img, &d.img, -1), QV_EARG);
        EXPECT_EQ(o(nullptr, nullptr, &d.img, 0), QV_EARG);
        EXPECT_EQ(o(nullptr, &s.img, nullptr, 0), QV_EARG);
    }
    EXPECT_EQ(qvip8_3x3kirsch(nullptr, &f.img, &g.img, 0), QV_ETYPE);
    // Other types are converted through 8-bit values.
    EXPECT_EQ(qvip8_3x3sobel(nullptr, &f.img, &g.img, 0), 0);
    EXPECT_EQ(qvip8_3x3ksrthin(nullptr, &s.img, nullptr, 0), QV_EARG);
}

TEST(EdgeOperators, PixiesWiderTypesSubWindowsAndInPlace)
{
    // Three pixies are filtered one by one; a 16-bit image holding 8-bit
    // values gives what the 8-bit image gives; a window in place equals the
    // same window copied out first.
    const op ops[4] = {qvip8_3x3sobel, qvip8_3x3sobela, qvip8_3x3kirsch, qvip8_2x2roberts};
    for (int opi = 0; opi < 4; ++opi)
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << "operator " << opi << " mode " << mode);
            mem rgb(1, 8, 3, 11, 9), out(1, 8, 3, 11, 9);
            noise(rgb, 40 + opi);
            ASSERT_EQ(ops[opi](nullptr, &rgb.img, &out.img, mode), 0);
            for (int c = 0; c < 3; ++c) {
                mem one(1, 8, 1, 11, 9), o1(1, 8, 1, 11, 9);
                for (int y = 0; y < 9; ++y)
                    for (int x = 0; x < 11; ++x) one.set(x, y, rgb.get(x, y, c));
                ASSERT_EQ(ops[opi](nullptr, &one.img, &o1.img, mode), 0);
                for (int y = 0; y < 9; ++y)
                    for (int x = 0; x < 11; ++x) ASSERT_EQ(out.get(x, y, c), o1.get(x, y)) << c << " " << x << "," << y;
                if (c == 0) {
                    mem w(2, 8, 1, 11, 9), wo(2, 8, 1, 11, 9);
                    w.px.assign(w.px.size(), 0);
                    for (int y = 0; y < 9; ++y)
                        for (int x = 0; x < 11; ++x) w.set(x, y, one.get(x, y));
                    ASSERT_EQ(ops[opi](nullptr, &w.img, &wo.img, mode), 0);
                    for (int y = 0; y < 9; ++y)
                        for (int x = 0; x < 11; ++x) ASSERT_EQ(wo.get(x, y), o1.get(x, y)) << x << "," << y;
                    // In place on a window: as filtering a copy of the window.
                    mem big(1, 8, 1, 15, 12), part(1, 8, 1, 11, 9), po(1, 8, 1, 11, 9);
                    noise(big, 3);
                    for (int y = 0; y < 9; ++y)
                        for (int x = 0; x < 11; ++x) part.set(x, y, big.get(x + 2, y + 1));
                    ASSERT_EQ(ops[opi](nullptr, &part.img, &po.img, mode), 0);
                    big.window(2, 1, 13, 10);
                    ASSERT_EQ(ops[opi](nullptr, &big.img, &big.img, mode), 0);
                    for (int y = 0; y < 9; ++y)
                        for (int x = 0; x < 11; ++x) ASSERT_EQ(big.get(x + 2, y + 1), po.get(x, y)) << x << "," << y;
                }
            }
        }
}
