// Sub-pixel edge and line finders on profiles with steps at known positions,
// and conic fits on exact points of known conics.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "call_cost.hpp"
#include "qv_fitting.h"
#include "qv_status.h"
#include "tests/failing_allocations.hpp"

namespace {

// Samples of a step from lo to hi at position t: each sample averages its
// unit interval, so a step on a sample boundary is exact.
std::vector<double> step(int n, double t, double lo, double hi)
{
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) {
        double f = std::min(1.0, std::max(0.0, i + 1 - t));
        v[i] = lo + (hi - lo) * f;
    }
    return v;
}

TEST(FractEdges, WindowEdgeAtKnownPositions)
{
    double p = -1, s = -1;
    const double five[5] = {0, 0, 255, 255, 255};
    qvip_xxfractedges(five, 5, &p, &s);
    EXPECT_NEAR(p, 2.0, 1e-12);
    EXPECT_NEAR(s, 100.0, 1e-9);
    struct c {
        int n;
        double t;
        bool accepted;
        double tol;
    } cases[] = {
        {3, 1.0, true, 0},   {3, 2.0, true, 0},    {3, 1.4, true, 0.05}, {5, 3.0, true, 0},    {5, 2.5, true, 0.05},
        {5, 1.0, false, 0},  {5, 4.0, false, 0},   {7, 3.0, true, 0},    {7, 4.0, true, 0},    {7, 3.5, true, 0.05},
        {9, 4.0, true, 0},   {9, 5.0, true, 0},    {9, 2.0, false, 0},   {11, 6.0, true, 0},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(testing::Message() << k.n << " " << k.t);
        for (double h : {255.0, -120.0}) {
            std::vector<double> v = step(k.n, k.t, 10, 10 + h);
            qvip_xxfractedges(v.data(), k.n, &p, &s);
            if (!k.accepted) {
                EXPECT_EQ(p, 0.0);
                EXPECT_EQ(s, 0.0);
                continue;
            }
            EXPECT_NEAR(p, k.t, k.tol + 1e-4);
            EXPECT_NEAR(s, h * 100 / 255, k.tol ? std::fabs(h) * 0.1 : 1e-6);
        }
    }
    // Steps whose height times 100 passes the double range keep a finite
    // strength, height * 100 / 255 (the product went to infinity).
    for (int n : {3, 5, 7})
        for (double h : {1.7e306, -2.48e306, 6e306}) {
            SCOPED_TRACE(testing::Message() << n << " height " << h);
            std::vector<double> v = step(n, n / 2 + 1, 0, h);
            qvip_xxfractedges(v.data(), n, &p, &s);
            EXPECT_EQ(p, n / 2 + 1);
            EXPECT_NEAR(s / (h / 2.55), 1.0, 1e-12);
        }
    const double flat[5] = {7, 7, 7, 7, 7};
    qvip_xxfractedges(flat, 5, &p, &s);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(s, 0.0);
    qvip_xxfractedges(flat, 0, &p, &s);
    EXPECT_EQ(s, 0.0);
    const double odd[5] = {NAN, INFINITY, 0, -INFINITY, 1};
    qvip_xxfractedges(odd, 5, &p, &s);
    EXPECT_EQ(s, 0.0);
}

// Profiles near the top of the double range find what the same profiles
// scaled down by 2^64 find, at the same positions and with the strengths
// scaled back (their window moments overflowed: no edges at all). Ordinary
// profiles are not rescaled at all: 2^64 times a profile gives 2^64 times the
// strengths, bit for bit.
TEST(FractEdges, StepsNearTheTopOfTheRangeScaleExactly)
{
    struct c {
        const char *what;
        std::vector<double> v;
        int window;
        int found;  // edges (or lines) at full scale
        bool lines;
    } cases[] = {
        {"step of 1.5e308", {-1e308, -1e308, -1e308, -1e308, -2.5e307, 5e307, 5e307, 5e307, 5e307}, 0, 1, false},
        {"step of 1.5e308, window 5", {-1e308, -1e308, -1e308, -1e308, -2.5e307, 5e307, 5e307, 5e307, 5e307}, 5, 1,
         false},
        {"full-range rise and fall", {-1.7e308, -1.7e308, -1.7e308, -1.7e308, 1.7e308, 1.7e308, 1.7e308, 1.7e308,
                                      -1.7e308, -1.7e308, -1.7e308, -1.7e308}, 3, 2, false},
        {"bright line of 3.4e308", {-1.7e308, -1.7e308, -1.7e308, -1.7e308, 1.7e308, 1.7e308, 1.7e308, 1.7e308,
                                    -1.7e308, -1.7e308, -1.7e308, -1.7e308}, 3, 1, true},
        {"ordinary step", {10, 10, 10, 10, 137, 265, 265, 265, 265}, 0, 1, false},
        {"ordinary line", {10, 10, 10, 10, 265, 265, 265, 265, 10, 10, 10, 10}, 3, 1, true},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(k.what);
        const int n = static_cast<int>(k.v.size());
        std::vector<double> low(k.v), high(k.v);
        for (double &x : low) x = std::ldexp(x, -64);
        for (double &x : high) x = std::ldexp(x, 64);
        const bool ordinary = std::fabs(k.v[0]) < 1e300;
        const std::vector<double> &big = ordinary ? high : k.v, &small = ordinary ? k.v : low;
        double p1[3], s1[3], p2[3], s2[3], w1[3], w2[3];
        int r1 = k.lines ? qvip_fractlines(big.data(), n, k.window, 0, 'l', 3, 50, 0, 0, p1, s1, w1)
                         : qvip_fractedges(big.data(), n, k.window, 0, 'l', 3, p1, s1);
        int r2 = k.lines ? qvip_fractlines(small.data(), n, k.window, 0, 'l', 3, 50, 0, 0, p2, s2, w2)
                         : qvip_fractedges(small.data(), n, k.window, 0, 'l', 3, p2, s2);
        EXPECT_EQ(r1, k.found);
        EXPECT_EQ(r2, k.found);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p1[i], p2[i]) << i;
            EXPECT_EQ(s1[i], std::ldexp(s2[i], 64)) << i;
            if (k.lines) {
                EXPECT_EQ(w1[i], w2[i]) << i;
            }
        }
        if (k.window == 0) {
            double p, s, q, t;
            qvip_xxfractedges(big.data(), n, &p, &s);
            qvip_xxfractedges(small.data(), n, &q, &t);
            EXPECT_EQ(p, q);
            EXPECT_EQ(s, std::ldexp(t, 64));
            EXPECT_NE(s, 0.0);
        }
    }
    // That first step lies at 4.5 with strength 5.81e307 (80/81 of 1.5e308 * 100 / 255 in a window of 9).
    const double v[9] = {-1e308, -1e308, -1e308, -1e308, -2.5e307, 5e307, 5e307, 5e307, 5e307};
    double p, s;
    qvip_xxfractedges(v, 9, &p, &s);
    EXPECT_EQ(p, 4.5);
    EXPECT_NEAR(s / (1.5e308 / 2.55 / 81 * 80), 1.0, 1e-12);
}

// Profile of 50 samples at 20 with a rise to 275 at 10, a fall at 25 and a
// rise at 40 (all on sample boundaries).
std::vector<double> three_steps()
{
    std::vector<double> v(50);
    for (int i = 0; i < 50; ++i) v[i] = (i >= 10 && i < 25) || i >= 40 ? 275 : 20;
    return v;
}

TEST(FractEdges, PickingOrdersSuppressionPolarityAndClip)
{
    std::vector<double> v = three_steps();
    struct c {
        int mode;
        int clip;
        std::vector<double> pos, str;
    } cases[] = {
        {'l', 0, {10, 25, 40, 0}, {100, -100, 100, 0}},
        {0, 0, {10, 25, 40, 0}, {100, -100, 100, 0}},
        {'h', 0, {40, 25, 10, 0}, {100, -100, 100, 0}},
        {'m', 0, {25, 40, 10, 0}, {-100, 100, 100, 0}},
        {'e', 0, {10, 40, 25, 0}, {100, 100, -100, 0}},
        {'p' << 8 | 'l', 0, {10, 40, 0, 0}, {100, 100, 0, 0}},
        {'n' << 8 | 'l', 0, {25, 0, 0, 0}, {-100, 0, 0, 0}},
        {'l', 60, {10, 25, 40, 0}, {60, -60, 60, 0}},
        {'l', 101, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // A negative clip limits as its magnitude does (it found edges of
        // strength -clip everywhere and lost the real ones).
        {'l', -60, {10, 25, 40, 0}, {60, -60, 60, 0}},
        {'p' << 8 | 'h', -99, {40, 10, 0, 0}, {99, 99, 0, 0}},
        {'l', -101, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {'l', INT_MIN, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {'l', INT_MAX, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const c &k : cases) {
        SCOPED_TRACE(testing::Message() << k.mode << " clip " << k.clip);
        double pos[4], str[4];
        int r = qvip_fractedges(v.data(), 50, 5, k.clip, k.mode, 4, pos, str);
        int nonzero = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(pos[i], k.pos[i], 1e-9) << i;
            EXPECT_NEAR(str[i], k.str[i], 1e-9) << i;
            nonzero += k.str[i] != 0;
        }
        EXPECT_EQ(r, nonzero);
    }
    // One step from 0 to 200 at sample 20 of 40: clip 10 and -10 give the one
    // edge (20, 10) alike, the strongest of a lower clip the same way.
    {
        std::vector<double> one(40, 0.0);
        for (int i = 20; i < 40; ++i) one[size_t(i)] = 200;
        for (int clip : {10, -10, -1, 1}) {
            SCOPED_TRACE(testing::Message() << "clip " << clip);
            double p[4], q[4];
            ASSERT_EQ(qvip_fractedges(one.data(), 40, 5, clip, 'l', 4, p, q), 1);
            EXPECT_NEAR(p[0], 20, 1e-9);
            EXPECT_EQ(q[0], std::abs(clip));
            for (int i = 1; i < 4; ++i) EXPECT_EQ(q[i], 0.0) << i;
        }
    }
    // Unsorted: the first records as they are, positions within their windows.
    double pos[10], str[10];
    ASSERT_EQ(qvip_fractedges(v.data(), 50, 5, 0, 'u', 10, pos, str), 10);
    EXPECT_NEAR(pos[7], 3.0, 1e-12);
    EXPECT_NEAR(str[7], 100, 1e-9);
    EXPECT_NEAR(pos[8], 2.0, 1e-12);
    EXPECT_EQ(str[0], 0.0);
    // The automatic window finds the steps too.
    ASSERT_EQ(qvip_fractedges(v.data(), 50, 0, 0, 'l', 3, pos, str), 3);
    EXPECT_NEAR(pos[0], 10, 1e-9);
}

TEST(FractEdges, RefusedArguments)
{
    std::vector<double> v = three_steps();
    double pos[2], str[2];
    EXPECT_EQ(qvip_fractedges(v.data(), 50, 4, 0, 'l', 2, pos, str), QV_EARG);
    EXPECT_EQ(qvip_fractedges(v.data(), 50, 1, 0, 'l', 2, pos, str), QV_EARG);
    EXPECT_EQ(qvip_fractedges(v.data(), 50, 51, 0, 'l', 2, pos, str), QV_EARG);
    EXPECT_EQ(qvip_fractedges(v.data(), 50, 5, 0, 'l', 0, pos, str), QV_EARG);
    EXPECT_EQ(qvip_fractedges(nullptr, 50, 5, 0, 'l', 2, pos, str), QV_EARG);
    EXPECT_EQ(qvip_fractedges(v.data(), 50, 5, 0, 'l', 2, nullptr, str), QV_EARG);
    EXPECT_EQ(qvip_fractedges(v.data(), 2, 0, 0, 'l', 2, pos, str), 0);
    EXPECT_EQ(qvip_fractlines(v.data(), 50, 6, 0, 'l', 2, 50, 0, 0, pos, str, nullptr), QV_EARG);
    EXPECT_EQ(qvip_fractlines(v.data(), 2, 0, 0, 'l', 2, 50, 0, 0, pos, str, nullptr), 0);
    // Extreme finite samples: no crash. A sample or line parameter that is not
    // a number: QV_EARG, nothing written.
    std::vector<double> big(30, 1e308);
    big[3] = -1e308;
    big[20] = -1e308;
    EXPECT_GE(qvip_fractedges(big.data(), 30, 0, 0, 'm', 2, pos, str), 0);
    EXPECT_GE(qvip_fractlines(big.data(), 30, 0, 0, 'e', 2, 50, 0, 0, pos, str, nullptr), 0);
    for (double b : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        SCOPED_TRACE(b);
        std::vector<double> bad = v;
        bad[17] = b;
        pos[0] = str[0] = 7;
        EXPECT_EQ(qvip_fractedges(bad.data(), 50, 5, 0, 'm', 2, pos, str), QV_EARG);
        EXPECT_EQ(qvip_fractlines(bad.data(), 50, 0, 0, 'e', 2, 50, 0, 0, pos, str, nullptr), QV_EARG);
        EXPECT_EQ(qvip_fractlines(v.data(), 50, 5, 0, 'l', 2, b, 0, 0, pos, str, nullptr), QV_EARG);
        EXPECT_EQ(qvip_fractlines(v.data(), 50, 5, 0, 'l', 2, 50, b, 0, pos, str, nullptr), QV_EARG);
        EXPECT_EQ(qvip_fractlines(v.data(), 50, 5, 0, 'l', 2, 50, 0, b, pos, str, nullptr), QV_EARG);
        EXPECT_EQ(pos[0], 7.0);
        EXPECT_EQ(str[0], 7.0);
    }
}

// Background 200 with a dark band (50) from 10 to 16 and a bright band (255)
// from 30 to 34, or a band whose right step is weaker.
TEST(FractLines, PairsRisingAndFallingEdges)
{
    std::vector<double> v(50, 200.0);
    for (int i = 10; i < 16; ++i) v[i] = 50;
    for (int i = 30; i < 34; ++i) v[i] = 255;
    double pos[3], str[3], wid[3];
    ASSERT_EQ(qvip_fractlines(v.data(), 50, 5, 0, 'l', 3, 50, 1, 0, pos, str, wid), 2);
    EXPECT_NEAR(pos[0], 13, 1e-9);
    EXPECT_NEAR(wid[0], 6, 1e-9);
    EXPECT_NEAR(str[0], -150 * 100 / 255.0, 1e-9);
    EXPECT_NEAR(pos[1], 32, 1e-9);
    EXPECT_NEAR(wid[1], 4, 1e-9);
    EXPECT_NEAR(str[1], 55 * 100 / 255.0, 1e-9);
    EXPECT_EQ(str[2], 0.0);
    // Width limits: the narrow bright line alone, then nothing.
    ASSERT_EQ(qvip_fractlines(v.data(), 50, 5, 0, 'l', 3, 50, 1, 5, pos, str, nullptr), 1);
    EXPECT_NEAR(pos[0], 32, 1e-9);
    EXPECT_EQ(qvip_fractlines(v.data(), 50, 5, 0, 'l', 3, 50, 7, 0, pos, str, nullptr), 0);
    // The weaker partner must reach percent of the stronger edge.
    std::vector<double> w(40, 200.0);
    for (int i = 10; i < 18; ++i) w[i] = 50;
    for (int i = 18; i < 40; ++i) w[i] = 100;
    EXPECT_EQ(qvip_fractlines(w.data(), 40, 5, 0, 'l', 2, 50, 1, 0, pos, str, wid), 0);
    ASSERT_EQ(qvip_fractlines(w.data(), 40, 5, 0, 'l', 2, 30, 1, 0, pos, str, wid), 1);
    EXPECT_NEAR(pos[0], 14, 1e-9);
    EXPECT_NEAR(str[0], -100 * 100 / 255.0, 1e-9);
    // Automatic window.
    ASSERT_GE(qvip_fractlines(v.data(), 50, 0, 0, 'l', 2, 50, 1, 0, pos, str, wid), 1);
    // A negative clip acts as its magnitude: the dark line alone passes 30,
    // clipped to -30; nothing passes the most negative int.
    for (int clip : {30, -30}) {
        SCOPED_TRACE(testing::Message() << "clip " << clip);
        ASSERT_EQ(qvip_fractlines(v.data(), 50, 5, clip, 'l', 3, 50, 1, 0, pos, str, wid), 1);
        EXPECT_NEAR(pos[0], 13, 1e-9);
        EXPECT_EQ(str[0], -30);
        EXPECT_EQ(str[1], 0.0);
    }
    EXPECT_EQ(qvip_fractlines(v.data(), 50, 5, INT_MIN, 'l', 3, 50, 1, 0, pos, str, wid), 0);
    EXPECT_EQ(str[0], 0.0);
}

std::vector<double> ellipse_points(double x0, double y0, double a, double b, double phi, int n)
{
    std::vector<double> xy;
    for (int i = 0; i < n; ++i) {
        double t = 0.3 + 2 * M_PI * i / n;
        double u = a * std::cos(t), w = b * std::sin(t);
        xy.push_back(x0 + u * std::cos(phi) - w * std::sin(phi));
        xy.push_back(y0 + u * std::sin(phi) + w * std::cos(phi));
    }
    return xy;
}

TEST(ConicFit, ExactConicsAndDegenerateInput)
{
    std::vector<double> circle = ellipse_points(0, 0, 1, 1, 0, 5);
    double k[6];
    ASSERT_EQ(qvip_fitconic(circle.data(), 5, 0, k), 1);
    const double want[6] = {1, 0, 1, 0, 0, -1};
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(k[j], want[j], 1e-12) << j;
    EXPECT_EQ(qvip_fitconic(circle.data(), 4, 0, k), QV_EARG);
    EXPECT_EQ(qvip_fitconic(nullptr, 5, 0, k), QV_EARG);
    EXPECT_EQ(qvip_fitconic(circle.data(), 5, 0, nullptr), QV_EARG);
    // Twelve points (groups 0-4, 5-9 and the last five) of x^2 + 2xy + 3y^2 - 4x + 5y - 6 = 0.
    std::vector<double> pts;
    for (int i = 0; i < 12; ++i) {
        double x = -1 + 0.5 * i;
        double b = 2 * x + 5, c = x * x - 4 * x - 6;  // 3y^2 + b y + c = 0
        double y = (-b + (i % 2 ? 1 : -1) * std::sqrt(b * b - 12 * c)) / 6;
        pts.push_back(x);
        pts.push_back(y);
    }
    ASSERT_EQ(qvip_fitconic(pts.data(), 12, 0, k), 1);
    const double w2[6] = {1, 2, 3, -4, 5, -6};
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(k[j], w2[j], 1e-8) << j;
    // Five equal points: degenerate, the conic reads 0.
    std::vector<double> same(10, 2.0);
    ASSERT_EQ(qvip_fitconic(same.data(), 5, 0, k), 0);
    for (double e : k) EXPECT_EQ(e, 0.0);
    double el[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(qvip_fitellipse(same.data(), 5, 0, el, nullptr), 0);
    EXPECT_EQ(el[0], 9.0);
    // A point that is not a number: QV_EARG, nothing written.
    for (double b : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        std::vector<double> bad = circle;
        bad[7] = b;
        for (double &e : k) e = 9;
        EXPECT_EQ(qvip_fitconic(bad.data(), 5, 0, k), QV_EARG);
        EXPECT_EQ(qvip_fitellipse(bad.data(), 5, 0, el, k), QV_EARG);
        EXPECT_EQ(qvip_fithyperbola(bad.data(), 5, 0, el, k), QV_EARG);
        for (double e : k) EXPECT_EQ(e, 9.0);
        EXPECT_EQ(el[0], 9.0);
    }
}

TEST(ConicFit, EllipseCentreAxesAndAngle)
{
    double e[6], k[6];
    std::vector<double> axis = ellipse_points(0, 0, 3, 2, 0, 8);
    ASSERT_EQ(qvip_fitellipse(axis.data(), 8, 0, e, k), 2);
    EXPECT_NEAR(e[0], 0, 1e-12);
    EXPECT_NEAR(e[1], 0, 1e-12);
    EXPECT_NEAR(e[2], 3, 1e-12);
    EXPECT_NEAR(e[3], 2, 1e-12);
    EXPECT_EQ(e[4], 0.0);  // B = 0, whatever its sign, gives angle 0
    EXPECT_EQ(e[5], 0.0);
    EXPECT_NEAR(k[2], 9.0 / 4, 1e-12);
    // Exact points (dyadic, on the conic) give B = 0 exactly: t = B / (A - C)
    // is -0.0 for x^2 + 4y^2 = 25 and +0.0 for 4x^2 + y^2 = 25; both are
    // axis-aligned, angle 0.
    const double wide[10] = {5, 0, -5, 0, 3, 2, -3, -2, 4, 1.5}, tall[10] = {0, 5, 0, -5, 2, 3, -2, -3, 1.5, 4};
    ASSERT_EQ(qvip_fitellipse(wide, 5, 0, e, k), 2);
    EXPECT_EQ(k[1], 0.0);
    EXPECT_EQ(k[2], 4.0);
    EXPECT_EQ(e[4], 0.0);
    EXPECT_NEAR(e[2], 5, 1e-12);
    EXPECT_NEAR(e[3], 2.5, 1e-12);
    ASSERT_EQ(qvip_fitellipse(tall, 5, 0, e, k), 2);
    EXPECT_EQ(k[1], 0.0);
    EXPECT_EQ(e[4], 0.0);
    EXPECT_NEAR(e[2], 2.5, 1e-12);
    EXPECT_NEAR(e[3], 5, 1e-12);
    struct c {
        double phi, theta, p, q;
    } cases[] = {
        {30, 30, 5, 2}, {75, 75, 5, 2}, {120, 30, 2, 5}, {170, 80, 2, 5}, {-20, 70, 2, 5}, {90, 90, 5, 2},
    };
    for (const c &t : cases) {
        SCOPED_TRACE(t.phi);
        std::vector<double> xy = ellipse_points(2, -1, 5, 2, t.phi * M_PI / 180, 10);
        ASSERT_EQ(qvip_fitellipse(xy.data(), 10, 0, e, nullptr), 2);
        EXPECT_NEAR(e[0], 2, 1e-9);
        EXPECT_NEAR(e[1], -1, 1e-9);
        // At 90 degrees both descriptions hold.
        if (t.phi == 90 && std::fabs(e[4]) < 1e-6) {
            EXPECT_NEAR(e[2], 2, 1e-9);
            EXPECT_NEAR(e[3], 5, 1e-9);
            continue;
        }
        EXPECT_NEAR(e[4] * 180 / M_PI, t.theta, 1e-7);
        EXPECT_NEAR(e[2], t.p, 1e-9);
        EXPECT_NEAR(e[3], t.q, 1e-9);
    }
}

// Far from the origin and far from unit size: the cofactors of the raw
// coordinates (degree 8) would overflow near 1e38; the fit still finds the
// shape, and answers 0 (degenerate) where the conic itself passes the range.
TEST(ConicFit, HugeAndTinyCoordinates)
{
    struct shape {
        double cx, cy, a, b, phi;
    } shapes[] = {
        {1e30, -2e30, 3e29, 1e29, 0.5},  {3e37, 2e37, 1e37, 5e36, 1.0},  {1e38, 1e38, 5e37, 2e37, 0.2},
        {-1e-30, 2e-30, 3e-31, 1e-31, 0.7}, {1e6, -1e6, 3, 2, 0.3},      {1e150, 1e150, 4e149, 1e149, 0.4},
    };
    for (const shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.cx << " " << s.a);
        std::vector<double> xy = ellipse_points(s.cx, s.cy, s.a, s.b, s.phi, 12);
        double e[6], k[6];
        ASSERT_EQ(qvip_fitellipse(xy.data(), 12, 0, e, k), 2);
        const double tol = 1e-6 * s.a;
        EXPECT_NEAR(e[0], s.cx, tol);
        EXPECT_NEAR(e[1], s.cy, tol);
        EXPECT_NEAR(e[2], s.a, tol);
        EXPECT_NEAR(e[3], s.b, tol);
        EXPECT_NEAR(e[4], s.phi, 1e-6);
        double c[6];
        ASSERT_EQ(qvip_fitconic(xy.data(), 12, 0, c), 1);
        for (int j = 0; j < 6; ++j) {
            EXPECT_TRUE(std::isfinite(c[j])) << j;
            EXPECT_EQ(c[j], k[j]) << j;
        }
        // The conic holds at the points, relative to its terms' size.
        for (int i = 0; i < 12; ++i) {
            const double x = xy[2 * i], y = xy[2 * i + 1];
            const double t[6] = {x * x, x * y, y * y, x, y, 1};
            double sum = 0, mag = 0;
            for (int j = 0; j < 6; ++j) {
                sum += c[j] * t[j];
                mag += std::fabs(c[j] * t[j]);
            }
            EXPECT_LE(std::fabs(sum), 1e-9 * mag) << i;
        }
    }
    // A hyperbola near 1e30.
    std::vector<double> hy;
    for (int i = 0; i < 6; ++i) {
        const double t = -1 + 0.4 * i;
        hy.push_back(1e30 + (i % 2 ? -2e29 : 2e29) * std::cosh(t));
        hy.push_back(-1e30 + 3e29 * std::sinh(t));
    }
    double h[6];
    ASSERT_EQ(qvip_fithyperbola(hy.data(), 6, 0, h, nullptr), 2);
    EXPECT_NEAR(h[0], 1e30, 1e21);
    EXPECT_NEAR(h[1], -1e30, 1e21);
    // Axes along x and y: angle 0, or pi/2 with p and q exchanged.
    const bool turned = std::fabs(h[4] - M_PI / 2) < 1e-6;
    if (!turned) {
        EXPECT_NEAR(h[4], 0, 1e-6);
    }
    EXPECT_NEAR(h[turned ? 3 : 2], -4e58, 4e52);
    EXPECT_NEAR(h[turned ? 2 : 3], 9e58, 9e52);
    // An ellipse near 1e200: F = cx^2 + ... passes the double range.
    std::vector<double> far = ellipse_points(1e200, 1e200, 3e199, 1e199, 0.5, 6);
    double c[6] = {9, 9, 9, 9, 9, 9}, e[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(qvip_fitconic(far.data(), 6, 0, c), 0);
    for (double v : c) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(qvip_fitellipse(far.data(), 6, 0, e, nullptr), 0);
    EXPECT_EQ(e[0], 9.0);
    // Points across the whole double range: no overflow in the placing.
    const double wide[10] = {-1.7e308, 0, 1.7e308, 0, 0, 1.7e308, 0, -1.7e308, 1e308, 1e308};
    EXPECT_GE(qvip_fitconic(wide, 5, 0, c), 0);
    for (double v : c) EXPECT_TRUE(std::isfinite(v));
}

TEST(ConicFit, HyperbolaAndWrongShapes)
{
    // x^2/4 - y^2/9 = 1, both branches.
    std::vector<double> xy;
    for (int i = 0; i < 6; ++i) {
        double t = -1 + 0.4 * i;
        xy.push_back((i % 2 ? -2 : 2) * std::cosh(t));
        xy.push_back(3 * std::sinh(t));
    }
    double h[6], k[6];
    ASSERT_EQ(qvip_fithyperbola(xy.data(), 6, 0, h, k), 2);
    EXPECT_NEAR(h[0], 0, 1e-9);
    EXPECT_NEAR(h[1], 0, 1e-9);
    EXPECT_NEAR(h[2], -4, 1e-9);
    EXPECT_NEAR(h[3], 9, 1e-9);
    EXPECT_NEAR(h[4], 0, 1e-12);
    EXPECT_EQ(qvip_fitellipse(xy.data(), 6, 0, h, nullptr), 1);
    std::vector<double> el = ellipse_points(1, 1, 3, 2, 0.4, 7);
    EXPECT_EQ(qvip_fithyperbola(el.data(), 7, 0, h, nullptr), 1);
    EXPECT_EQ(qvip_fithyperbola(el.data(), 4, 0, h, nullptr), QV_EARG);
    EXPECT_EQ(qvip_fitellipse(nullptr, 7, 0, h, nullptr), QV_EARG);
}

}  // namespace

// A profile of many bright and dark lines on a noisy background, as a scan across a
// printed page gives: lines of 2 to 9 samples every 6 to 20 samples.
static std::vector<double> many_lines(int n, unsigned seed)
{
    std::vector<double> v(static_cast<size_t>(n));
    unsigned x = seed;
    auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
    int i = 0;
    while (i < n) {
        const int gap = 6 + static_cast<int>(next() % 15), width = 2 + static_cast<int>(next() % 8);
        const double level = next() % 2 ? 220 : 20;
        for (int k = 0; k < gap && i < n; ++k, ++i) v[static_cast<size_t>(i)] = 120 + next() % 9;
        for (int k = 0; k < width && i < n; ++k, ++i) v[static_cast<size_t>(i)] = level + next() % 9;
    }
    return v;
}

TEST(FractCost, PairingAndTheChosenWindowStayWithinTheirBounds)
{
    // Pairing follows the records once (it took time growing with the square of their
    // number: 64,000 samples cost about 2 s); the chosen window screens every odd window
    // and fits in full only the positions whose edge may lie in the middle (2,000 samples
    // with 32 entries took about 5 s, trying every window in full).
    const std::vector<double> v = many_lines(64000, 7);
    std::vector<double> pos(32), str(32), wid(32);
    int r = 0;
    const callcost::cost lines = callcost::of([&] {
        r = qvip_fractlines(v.data(), 64000, 3, 0, 'l', 32, 50, 0, 0, pos.data(), str.data(), wid.data());
    });
    EXPECT_EQ(r, 32);
    // Under the sanitizers (no bound checked) a shorter profile keeps the test quick.
    const int m = callcost::bounded ? 2000 : 500;
    const callcost::cost chosen = callcost::of([&] {
        r = qvip_fractlines(v.data(), m, 0, 0, 'l', 32, 50, 0, 0, pos.data(), str.data(), wid.data());
    });
    EXPECT_GT(r, 0);
    const callcost::cost edges = callcost::of([&] {
        r = qvip_fractedges(v.data(), m, 0, 0, 'm', 32, pos.data(), str.data());
    });
    EXPECT_GT(r, 0);
    std::printf("lines, window 3, 64000 samples: %.3f s; chosen window, %d samples: lines %.3f s, edges %.3f s\n",
                lines.cpu_seconds, m, chosen.cpu_seconds, edges.cpu_seconds);
    if (callcost::bounded) {
        EXPECT_LT(lines.cpu_seconds, 0.5);
        EXPECT_LT(chosen.cpu_seconds, 1.0);
        EXPECT_LT(edges.cpu_seconds, 1.0);
    }
}

namespace {

// Profiles of the kinds the edge finders meet: a steady ramp (an edge in the middle of
// every window position), noise, steps between plateaus (runs of one value, shorter and
// longer than eight windows of 7 to 65 samples side by side), a plateau at 1e6 with jitter
// at the rounding level, 8-bit samples with runs, and a ramp that turns to noise half way
// (the explicit window's screen stops paying, then pays again).
std::vector<double> profile_of(const std::string &kind, int n)
{
    std::vector<double> v(static_cast<size_t>(n));
    uint64_t s = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    };
    for (int i = 0; i < n; ++i) {
        double &x = v[static_cast<size_t>(i)];
        if (kind == "ramp") x = 0.5 * i;
        else if (kind == "noise") x = static_cast<double>(next() % 256);
        else if (kind == "steps") x = (i / 13) % 2 ? 220.0 : 20.0;
        else if (kind == "plateaus") x = (i / 37) % 3 * 50.0;  // runs longer than a group of windows
        else if (kind == "plateau") x = 1e6 + 1e-9 * static_cast<double>(next() % 1000) / 1000.0;
        else if (kind == "bytes") x = static_cast<double>((i / (1 + next() % 3)) % 7 * 37 % 256);
        else x = i < n / 2 ? 3.0 * i : static_cast<double>(next() % 256);  // ramp, then noise
    }
    return v;
}

}  // namespace

// Every record of an explicit window (mode 'u', all records in order) is what the window
// fitted alone at that position gives, to the bit, whichever way the call fits it: the
// closed forms of 3 and 5 samples, eight positions side by side (the positions left past
// the last eight one at a time), a run of one value fitted once, and from 40 samples on
// the screen, in stretches of 128 positions, left off where it does not pay and taken up
// again. Positions from 1 to 17, past a stretch and past the screen's try again.
TEST(FractEdges, EveryRecordIsTheSingleWindowFit)
{
    struct shape {
        int window, positions;
    };
    std::vector<shape> shapes;
    for (int w : {3, 5, 7, 9, 15, 39, 41, 63, 65})
        for (int nr : {1, 7, 8, 9, 17, 130}) shapes.push_back({w, nr});
    for (int w : {41, 63}) shapes.push_back({w, 1500});
    for (const char *kind : {"ramp", "noise", "steps", "plateaus", "plateau", "bytes", "ramp then noise"})
        for (const shape &sh : shapes) {
            if (sh.positions == 1500 && std::string(kind) != "ramp then noise" && std::string(kind) != "noise") continue;
            const int n = sh.positions + sh.window - 1;
            SCOPED_TRACE(testing::Message() << kind << ", window " << sh.window << ", " << n << " samples");
            const std::vector<double> v = profile_of(kind, n);
            std::vector<double> pos(static_cast<size_t>(sh.positions), 7.0), str(static_cast<size_t>(sh.positions), 7.0);
            ASSERT_EQ(qvip_fractedges(v.data(), n, sh.window, 0, QV_FRACT_UNSORTED, sh.positions, pos.data(), str.data()),
                      sh.positions);
            int differ = 0;
            for (int i = 0; i < sh.positions; ++i) {
                double p = -1, s = -1;
                qvip_xxfractedges(v.data() + i, sh.window, &p, &s);
                differ += std::memcmp(&p, &pos[static_cast<size_t>(i)], sizeof p) != 0 ||
                          std::memcmp(&s, &str[static_cast<size_t>(i)], sizeof s) != 0;
            }
            EXPECT_EQ(differ, 0);
        }
}

// Without memory at any of their requests the finders answer QV_ENOMEM, else what they
// answer with all the memory they ask for: explicit windows with and without the screen,
// and the chosen window.
TEST(FractEdges, MemoryFailureAtEveryRequest)
{
    struct c {
        const char *kind;
        int n, window;
    } cases[] = {{"ramp then noise", 700, 63}, {"noise", 300, 9}, {"noise", 31, 0}, {"steps", 31, 0}};
    for (const c &k : cases) {
        const std::vector<double> v = profile_of(k.kind, k.n);
        for (bool lines : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.kind << ", window " << k.window << (lines ? ", lines" : ", edges"));
            auto call = [&](std::vector<double> &p, std::vector<double> &s, std::vector<double> &w) {
                return lines ? qvip_fractlines(v.data(), k.n, k.window, 0, 'l', 8, 50, 0, 0, p.data(), s.data(), w.data())
                             : qvip_fractedges(v.data(), k.n, k.window, 0, 'l', 8, p.data(), s.data());
            };
            std::vector<double> p0(8), s0(8), w0(8);
            const int r0 = call(p0, s0, w0);
            ASSERT_GE(r0, 0);
            for (long fail = 0;; ++fail) {
                std::vector<double> p(8), s(8), w(8);
                alloc_calls = 0;
                fail_from = fail;
                const int r = call(p, s, w);
                fail_from = -1;
                if (fail == 0) {
                    EXPECT_EQ(r, QV_ENOMEM);  // every call asks for its records
                }
                if (r == QV_ENOMEM) continue;
                EXPECT_EQ(r, r0) << "failing from request " << fail;
                EXPECT_EQ(p, p0);
                EXPECT_EQ(s, s0);
                if (lines) {
                    EXPECT_EQ(w, w0);
                }
                break;
            }
        }
    }
}
