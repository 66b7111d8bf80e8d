#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "qv_raster.h"
#include "qv_status.h"

namespace {

using points = std::vector<std::pair<int, int>>;

void collect(void *ctx, int x, int y) { static_cast<points *>(ctx)->emplace_back(x, y); }

bool neighbours(std::pair<int, int> a, std::pair<int, int> b)
{
    const int64_t dx = static_cast<int64_t>(a.first) - b.first, dy = static_cast<int64_t>(a.second) - b.second;
    return std::llabs(dx) <= 1 && std::llabs(dy) <= 1 && !(dx == 0 && dy == 0);
}

// Every step moves to an 8-neighbour (closed: the last point also touches the first).
void expect_connected(const points &p, bool closed, const char *what)
{
    for (size_t i = 1; i < p.size(); ++i)
        ASSERT_TRUE(neighbours(p[i - 1], p[i])) << what << " step " << i << ": (" << p[i - 1].first << ","
                                                << p[i - 1].second << ") -> (" << p[i].first << "," << p[i].second << ")";
    if (closed && p.size() > 1) {
        ASSERT_TRUE(neighbours(p.back(), p.front())) << what << " does not close";
    }
}

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool release_build = true;
#else
constexpr bool release_build = false;
#endif

constexpr double kTwoPi = 6.283185307179586;

// An ellipse as the arc routine reads it: centre, full axes, rotation (x' = x cos + y sin,
// y' = -x sin + y cos), and the polar angles of an arc.
struct ellipse_case {
    double cx, cy, w, h, angle, start, end;
};

int round_half_away(double v) { return static_cast<int>(v < 0.0 ? v - 0.5 : v + 0.5); }

// The pixel of polar angle theta.
std::pair<int, int> pixel_at(const ellipse_case &e, double theta)
{
    const double a = e.w / 2, b = e.h / 2, st = std::sin(theta), ct = std::cos(theta);
    const double r = a * b / std::sqrt(a * a * st * st + b * b * ct * ct);
    double x = r * ct, y = r * st;
    const double ang = std::fmod(e.angle, kTwoPi);
    if (ang != 0.0) {
        const double xr = x * std::cos(ang) + y * std::sin(ang);
        y = -x * std::sin(ang) + y * std::cos(ang);
        x = xr;
    }
    return {round_half_away(e.cx + x), round_half_away(e.cy + y)};
}

// The angle-stepping walk over [start, end] (both within a turn of 0, start <= end): the
// step starts at 0.01 and halves whenever the next pixel would not touch the last one,
// down to 1e-8; a repeated pixel is skipped; the end angle itself is always looked at.
// The first pixel met again ends a full turn (or an arc whose end pixel is the first)
// once the walk is past the last point of extreme x or y before the end; a last pixel
// equal to the first is left out.
points stepping_walk(const ellipse_case &e)
{
    const double pi = kTwoPi / 2, a = e.w / 2, b = e.h / 2, ang = std::fmod(e.angle, kTwoPi);
    const double ca = std::cos(ang), sa = std::sin(ang);
    const std::pair<int, int> first = pixel_at(e, e.start);
    const bool full = e.end - e.start >= kTwoPi;
    const bool may_close = full || pixel_at(e, e.end) == first;
    double round_from = -INFINITY;
    for (double v : {std::atan2(b * b * sa, a * a * ca), std::atan2(b * b * ca, -a * a * sa)}) {
        while (v >= e.end) v -= pi;
        while (v < e.end - pi) v += pi;
        round_from = std::max(round_from, v);
    }
    double theta = e.start + 0.01, step = 0.01, last_theta = e.start;
    points p{first};
    std::pair<int, int> last = first;
    for (bool done = false; !done;) {
        theta = std::min(theta, e.end);
        const std::pair<int, int> q = pixel_at(e, theta);
        if (std::abs(q.first - last.first) > 1 || std::abs(q.second - last.second) > 1) {
            if (step * 0.5 >= 1e-8) {
                step *= 0.5;
                theta = last_theta + step;
                continue;
            }
            step = 1e-8;
            theta = last_theta;
        }
        done = theta == e.end;
        if (q != last) {
            if (q == first && may_close && theta >= round_from) return p;
            p.push_back(q);
            last = q;
            last_theta = theta;
        }
        theta += step;
    }
    if (p.size() > 1 && p.back() == first) p.pop_back();
    return p;
}

// Whether the true curve passes through the pixel (x, y): the ellipse's quadratic form,
// 1 on the curve, takes values on both sides of 1 over the pixel's square (its largest
// value at a corner, its smallest at the centre or on an edge).
bool curve_meets_pixel(const ellipse_case &e, int x, int y)
{
    const double a2 = e.w * e.w / 4, b2 = e.h * e.h / 4;
    const double ang = std::fmod(e.angle, kTwoPi), ca = std::cos(ang), sa = std::sin(ang);
    auto q = [&](double px, double py) {
        const double u = px * ca - py * sa, v = px * sa + py * ca;
        return u * u / a2 + v * v / b2;
    };
    const double x0 = x - e.cx - 0.5, y0 = y - e.cy - 0.5, x1 = x0 + 1, y1 = y0 + 1;
    double hi = std::max({q(x0, y0), q(x1, y0), q(x0, y1), q(x1, y1)});
    double lo = (x0 <= 0 && x1 >= 0 && y0 <= 0 && y1 >= 0) ? 0.0 : hi;
    // Along an edge from (px, py) in direction (dx, dy), the form is a parabola in t in [0, 1].
    auto edge = [&](double px, double py, double dx, double dy) {
        const double u0 = px * ca - py * sa, v0 = px * sa + py * ca, du = dx * ca - dy * sa, dv = dx * sa + dy * ca;
        const double al = du * du / a2 + dv * dv / b2, be = 2 * (u0 * du / a2 + v0 * dv / b2);
        const double t = std::clamp(-be / (2 * al), 0.0, 1.0);
        lo = std::min(lo, q(px + t * dx, py + t * dy));
    };
    edge(x0, y0, 1, 0);
    edge(x0, y1, 1, 0);
    edge(x0, y0, 0, 1);
    edge(x1, y0, 0, 1);
    return lo <= 1 + 1e-9 && hi >= 1 - 1e-9;
}

// Distance from (u, v) to the ellipse u^2/a^2 + v^2/b^2 = 1: the nearest point lies in
// the point's own quadrant, where the squared distance to (a cos t, b sin t) has a
// single minimum over t in [0, pi/2], found by narrowing thirds.
double distance_to_ellipse(double a, double b, double u, double v)
{
    u = std::fabs(u);
    v = std::fabs(v);
    auto d2 = [&](double t) { return std::pow(a * std::cos(t) - u, 2) + std::pow(b * std::sin(t) - v, 2); };
    double lo = 0, hi = kTwoPi / 4;
    for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (d2(m1) < d2(m2)) hi = m2;
        else lo = m1;
    }
    return std::sqrt(std::min({d2(lo), d2(hi), d2(0), d2(kTwoPi / 4)}));
}

// The largest distance from a pixel centre to the ellipse (full axes w, h turned by
// angle about (cx, cy)). Any point of the curve bounds the distance from above: the
// point straight across along either axis settles most pixels cheaply.
double farthest_from_ellipse(const points &p, double cx, double cy, double w, double h, double angle, double reach)
{
    const double a = w / 2, b = h / 2, ca = std::cos(angle), sa = std::sin(angle);
    double worst = 0;
    for (auto q : p) {
        const double x = q.first - cx, y = q.second - cy;
        const double u = x * ca - y * sa, v = x * sa + y * ca;
        double bound = INFINITY;
        if (std::fabs(u) < a) bound = std::fabs(std::fabs(v) - b * std::sqrt(1 - u * u / (a * a)));
        if (std::fabs(v) < b) bound = std::min(bound, std::fabs(std::fabs(u) - a * std::sqrt(1 - v * v / (b * b))));
        if (bound <= reach) continue;
        worst = std::max(worst, distance_to_ellipse(a, b, u, v));
    }
    return worst;
}

// Uniform in [lo, hi) from the generator's raw output (the same numbers with every
// standard library).
double uniform(std::mt19937_64 &g, double lo, double hi)
{
    return lo + (hi - lo) * static_cast<double>(g() >> 11) * 0x1p-53;
}

// A small thin ellipse: longer axis 2 to 24, 4 to 8 times the shorter, either way round,
// about a real centre, at any angle; a full turn.
ellipse_case small_thin_ellipse(std::mt19937_64 &g)
{
    const double len = uniform(g, 2, 24), elongation = uniform(g, 4, 8);
    ellipse_case e{uniform(g, -500, 500), uniform(g, -500, 500), len, len / elongation, uniform(g, -10, 10), 0, kTwoPi};
    if (g() & 1) std::swap(e.w, e.h);
    return e;
}

// An arc of a len x 1 ellipse, either way round, about a real centre, at any angle, from
// a start within two turns of 0 over up to a turn.
ellipse_case small_arc(std::mt19937_64 &g, double len)
{
    ellipse_case e{uniform(g, -500, 500), uniform(g, -500, 500), len, 1, uniform(g, -10, 10), 0, 0};
    if (g() & 1) std::swap(e.w, e.h);
    e.start = uniform(g, -kTwoPi, kTwoPi);
    e.end = e.start + uniform(g, 0, kTwoPi);
    return e;
}

// Whether a closed outline reaches the columns and rows of its ellipse's extreme points
// and no farther. The angle step can pass over a pixel that the curve enters by less
// than 0.02 of a pixel; such a pixel may be missing.
bool spans_extent(const points &p, const ellipse_case &e)
{
    const double a = e.w / 2, b = e.h / 2, ca = std::cos(e.angle), sa = std::sin(e.angle);
    const double xe = std::sqrt(a * a * ca * ca + b * b * sa * sa), ye = std::sqrt(a * a * sa * sa + b * b * ca * ca);
    int x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (auto q : p) {
        x0 = std::min(x0, q.first);
        x1 = std::max(x1, q.first);
        y0 = std::min(y0, q.second);
        y1 = std::max(y1, q.second);
    }
    auto within = [](int got, double far, double near) {
        const int f = round_half_away(far), n = round_half_away(near);
        return got >= std::min(f, n) && got <= std::max(f, n);
    };
    return within(x0, e.cx - xe, e.cx - xe + 0.02) && within(x1, e.cx + xe, e.cx + xe - 0.02) &&
           within(y0, e.cy - ye, e.cy - ye + 0.02) && within(y1, e.cy + ye, e.cy + ye - 0.02);
}

uint64_t fnv_hash(const points &p)
{
    uint64_t h = 1469598103934665603ull;
    for (auto q : p) {
        h = (h ^ static_cast<uint32_t>(q.first)) * 1099511628211ull;
        h = (h ^ static_cast<uint32_t>(q.second)) * 1099511628211ull;
    }
    return h;
}

}  // namespace

TEST(Raster, LineWorkedExamples)
{
    points p;
    pfdraw_line(0, 0, 4, 1, 0, 0, collect, &p);
    EXPECT_EQ(p, (points{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}));
    p.clear();
    pfdraw_line(0, 0, 3, 3, 0, 0, collect, &p);
    EXPECT_EQ(p, (points{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    p.clear();
    pfdraw_line(5, 5, 5, 5, 0, 0, collect, &p);
    EXPECT_EQ(p, (points{{5, 5}}));
    p.clear();
    pfdraw_line(5, 5, 5, 5, 1, 0, collect, &p);
    EXPECT_TRUE(p.empty());
    pfdraw_line(5, 5, 6, 6, 1, 1, collect, &p);
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(pfdraw_line(0, 0, 1, 1, 0, 0, nullptr, nullptr), QV_EARG);
}

// Bresenham's rule with the error term starting at 2 minor - major + 1: one point per
// major coordinate, the minor offset of inner point i being
// floor((2 i minor + major + 1) / (2 major)) (nearest, a half step up for odd majors).
TEST(Raster, LineFollowsBresenhamRule)
{
    for (int x1 = -9; x1 <= 9; ++x1)
        for (int y1 = -9; y1 <= 9; ++y1) {
            points p;
            pfdraw_line(2, -3, 2 + x1, -3 + y1, 0, 0, collect, &p);
            const int dx = std::abs(x1), dy = std::abs(y1);
            const int major = dx > dy ? dx : dy;
            ASSERT_EQ(p.size(), static_cast<size_t>(major + 1)) << x1 << "," << y1;
            ASSERT_EQ(p.front(), std::make_pair(2, -3));
            ASSERT_EQ(p.back(), std::make_pair(2 + x1, -3 + y1));
            expect_connected(p, false, "line");
            const int minor = dx > dy ? dy : dx, sx = x1 < 0 ? -1 : 1, sy = y1 < 0 ? -1 : 1;
            for (int i = 1; i < major; ++i) {
                const int off = (2 * i * minor + major + 1) / (2 * major);
                const std::pair<int, int> want =
                    dx > dy ? std::make_pair(2 + sx * i, -3 + sy * off) : std::make_pair(2 + sx * off, -3 + sy * i);
                EXPECT_EQ(p[i], want) << x1 << "," << y1 << " point " << i;
            }
            // The omit flags drop exactly the ends.
            points q;
            pfdraw_line(2, -3, 2 + x1, -3 + y1, 1, 1, collect, &q);
            if (major >= 1) {
                EXPECT_EQ(q, points(p.begin() + 1, p.end() - 1));
            }
        }
    // Ends far apart in int: differences are taken in 64 bits.
    points p;
    pfdraw_line(INT32_MAX - 2, INT32_MIN, INT32_MAX, INT32_MIN + 1, 0, 0, collect, &p);
    EXPECT_EQ(p.size(), 3u);
}

TEST(Raster, BezierEndsOnLastControlPoint)
{
    points p;
    const int32_t two[4] = {0, 0, 150, 0};
    pfdraw_bezier(2, two, 4, collect, &p);
    ASSERT_EQ(p.size(), 151u);
    for (int i = 0; i <= 150; ++i) EXPECT_EQ(p[i], std::make_pair(i, 0));
    p.clear();
    const int32_t eleven[22] = {};
    pfdraw_bezier(11, eleven, 4, collect, &p);
    EXPECT_TRUE(p.empty());
    // int16 control points for any other coordsize; a steep curve with a cusp.
    const int16_t pts16[8] = {0, 0, 300, 200, -100, 200, 200, 0};
    pfdraw_bezier(4, pts16, 2, collect, &p);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), std::make_pair(0, 0));
    EXPECT_EQ(p.back(), std::make_pair(200, 0));
    expect_connected(p, false, "bezier16");
    std::mt19937 rng(3);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 2 + static_cast<int>(rng() % 9);
        std::vector<int32_t> c(2 * n);
        for (auto &v : c) v = static_cast<int32_t>(rng() % 2001) - 1000;
        points q;
        pfdraw_bezier(n, c.data(), 4, collect, &q);
        ASSERT_FALSE(q.empty());
        // Pixels are (int)(v + 0.5), truncated toward zero: a negative control point lands
        // one pixel towards zero.
        auto pix = [](int32_t v) { return static_cast<int>(v + 0.5); };
        EXPECT_EQ(q.front(), std::make_pair(pix(c[0]), pix(c[1])));
        EXPECT_EQ(q.back(), std::make_pair(pix(c[2 * n - 2]), pix(c[2 * n - 1])));
        expect_connected(q, false, "bezier");
    }
}

TEST(Raster, EllipseTracerWorkedExample)
{
    points p;
    EXPECT_EQ(pfdraw_ellipse(collect, &p, 100, 100, 21, 11, 0), QV_OK);
    ASSERT_EQ(p.size(), 50u);
    const points head = {{110, 100}, {110, 101}, {109, 102}, {108, 103}, {107, 104}, {106, 104}, {105, 105}, {104, 105}};
    EXPECT_EQ(points(p.begin(), p.begin() + 8), head);
    expect_connected(p, true, "21x11");
}

// Integral ellipses from 11 to 1599 across, thin and round, at several angles: every
// pixel centre lies within 1.5 pixels of the curve (the integer tracer's halved and
// rounded axes alone cost up to about a pixel; the worked example reaches exactly 1.5).
// Where the tracer would stray farther (its rounded decision values carried it up to 90
// pixels past the ends of thin ones) the ellipse is the arc routine's full turn.
TEST(Raster, IntegralEllipsesStayWithinReachOfTheCurve)
{
    const double sizes[] = {11, 12, 21, 40, 100, 101, 400, 1100, 1599};
    const double angles[] = {0, 0.3, 0.7853981633974483, 1.2, 2.0, -0.7};
    int kept = 0, sent = 0;
    for (double w : sizes)
        for (double h : sizes)
            for (double angle : angles) {
                SCOPED_TRACE(::testing::Message() << w << " x " << h << " angle " << angle);
                points p, arc;
                ASSERT_EQ(pfdraw_ellipse(collect, &p, 500, -300, w, h, angle), QV_OK);
                expect_connected(p, true, "ellipse");
                ASSERT_LE(farthest_from_ellipse(p, 500, -300, w, h, angle, 1.5), 1.5 + 1e-9);
                pfdraw_ellipsesect(collect, &arc, 500, -300, w, h, angle, 0, kTwoPi);
                ++(p == arc ? sent : kept);
            }
    // Both ways are in use: the tracer keeps the ellipses it traces well.
    EXPECT_GT(kept, 100);
    EXPECT_GT(sent, 100);
    // The worked example stays as it was, its worst pixel (112, 100) 1.5 past the end of
    // the long axis at (110.5, 100).
    points ex;
    pfdraw_ellipse(collect, &ex, 100, 100, 21, 11, 0);
    EXPECT_NEAR(farthest_from_ellipse(ex, 100, 100, 21, 11, 0, 0), 1.5, 1e-9);
    // A thin ellipse spans its curve's columns, not 2 and 5 more.
    points thin;
    pfdraw_ellipse(collect, &thin, 500, 500, 100, 11, 0);
    const auto [lo, hi] = std::minmax_element(thin.begin(), thin.end());
    EXPECT_EQ(lo->first, 450);
    EXPECT_EQ(hi->first, 550);
}

// Ellipses the tracer already traced within 1.5 pixels keep their pixels, in order
// (pixel count and a hash of the sequence as the tracer drew them).
TEST(Raster, EllipseTracerKeepsTheOutlinesItTracesWell)
{
    struct kept_case {
        double cx, cy, w, h, angle;
        size_t n;
        uint64_t hash;
    } const cases[] = {
        {100, 100, 21, 11, 0, 50, 0x12f173b75c0bf76bull},      {50, -20, 11, 21, 0, 47, 0xa8436bed81f6c9d8ull},
        {50, -20, 40, 40, 1, 116, 0x1554f480e5942febull},      {50, -20, 101, 37, 0.3, 209, 0xf46a3e5cd97dc63dull},
        {50, -20, 300, 299, 2, 844, 0x6889102cf48a6a36ull},    {50, -20, 1599, 800, 0.3, 3522, 0x51ac80a3c8df0e24ull},
        {0, 0, 1599, 1599, -0.7, 4520, 0xa515ec8c4e08846full},
    };
    for (const kept_case &c : cases) {
        points p;
        ASSERT_EQ(pfdraw_ellipse(collect, &p, c.cx, c.cy, c.w, c.h, c.angle), QV_OK);
        EXPECT_EQ(p.size(), c.n) << c.w << " x " << c.h;
        EXPECT_EQ(fnv_hash(p), c.hash) << c.w << " x " << c.h;
    }
}

TEST(Raster, ClosedCurvesHaveNoGaps)
{
    const double angles[] = {0, 0.3, 1.0, 1.5707963267948966, 2.0, 3.5, 5.9, -0.7, 40.0};
    const double sizes[][2] = {{11, 21}, {21, 11}, {40, 40}, {101, 37}, {300, 299}, {1599, 800}, {8, 30}, {10, 10},
                               {2000, 50}, {3.5, 7.25}};
    for (auto s : sizes)
        for (double a : angles) {
            points p;
            ASSERT_EQ(pfdraw_ellipse(collect, &p, 50, -20, s[0], s[1], a), QV_OK);
            ASSERT_GT(p.size(), 3u);
            expect_connected(p, true, "ellipse");
            // Every pixel lies within two pixels of the true ellipse (the tracer rounds its semi-axis
            // vectors to integers) (distance to first
            // order: the implicit function over its gradient).
            const double ca = std::cos(a), sa = std::sin(a), A = s[0] / 2, B = s[1] / 2;
            for (auto q : p) {
                const double x = q.first - 50.0, y = q.second + 20.0;
                const double u = x * ca - y * sa, v = x * sa + y * ca;   // undo the rotation
                const double g = u * u / (A * A) + v * v / (B * B) - 1.0;
                const double grad = std::hypot(2 * u / (A * A), 2 * v / (B * B));
                EXPECT_LT(std::fabs(g) / grad, 2.0) << s[0] << "x" << s[1] << " a " << a << " at " << q.first << ","
                                                    << q.second;
            }
        }
}

TEST(Raster, EllipseFallsBackToArcRoutine)
{
    // Small, huge and non-integral ellipses are drawn by the arc routine over a full turn.
    struct { double cx, w, h; } cases[] = {{100, 10, 30}, {100, 30, 10}, {5.5, 30, 21}, {100, 30.5, 21}};
    for (auto c : cases) {
        points e, a;
        pfdraw_ellipse(collect, &e, c.cx, 40, c.w, c.h, 0.4);
        pfdraw_ellipsesect(collect, &a, c.cx, 40, c.w, c.h, 0.4, 0.0, 6.283185307179586);
        EXPECT_EQ(e, a) << c.cx << " " << c.w;
    }
    points t, a;
    pfdraw_ellipse(collect, &t, 100, 40, 11, 21, 0);   // integer tracer
    pfdraw_ellipsesect(collect, &a, 100, 40, 11, 21, 0, 0.0, 6.283185307179586);
    EXPECT_NE(t, a);
}

TEST(Raster, ArcsAndSectors)
{
    // start > end: start moves down by 2 pi, so 3pi/2 .. pi/2 is the right half.
    points p;
    pfdraw_ellipsesect(collect, &p, 0, 0, 40, 20, 0, 4.71238898038469, 1.5707963267948966);
    ASSERT_FALSE(p.empty());
    for (auto q : p) EXPECT_GE(q.first, 0);
    EXPECT_EQ(p.front(), std::make_pair(0, -10));
    EXPECT_EQ(p.back(), std::make_pair(0, 10));
    expect_connected(p, false, "arc");
    // end below start even after the move: nothing.
    p.clear();
    pfdraw_ellipsesect(collect, &p, 0, 0, 40, 20, 0, 10.0, 1.0);
    EXPECT_TRUE(p.empty());
    // An annulus sector: two arcs joined at both ends makes a closed outline.
    p.clear();
    pfdraw_annulussect(collect, &p, 0, 0, 60, 60, 0, 30, 30, 0, 0.2, 1.3);
    points outer, inner;
    pfdraw_ellipsesect(collect, &outer, 0, 0, 60, 60, 0, 0.2, 1.3);
    pfdraw_ellipsesect(collect, &inner, 0, 0, 30, 30, 0, 0.2, 1.3);
    ASSERT_GT(p.size(), outer.size() + inner.size());
    EXPECT_EQ(points(p.begin(), p.begin() + outer.size()), outer);
    EXPECT_EQ(points(p.begin() + outer.size(), p.begin() + outer.size() + inner.size()), inner);
    // In pixel coordinates (y grows downwards) a positive rotation turns the ellipse
    // anticlockwise as seen: the end of its w axis is (cx + w/2 cos, cy - w/2 sin) ...
    p.clear();
    pfdraw_ellipsesect(collect, &p, 50, 50, 20, 4, 0.5, 0, 0);
    EXPECT_EQ(p, (points{{59, 45}}));
    // ... in the integer tracer too: the rightmost pixels lie above the centre.
    p.clear();
    pfdraw_ellipse(collect, &p, 50, 50, 41, 11, 0.5);
    EXPECT_LT(std::max_element(p.begin(), p.end())->second, 44);
    // Polar angles grow clockwise as seen: from the end of the w axis down to that of h.
    p.clear();
    pfdraw_ellipsesect(collect, &p, 50, 50, 20, 10, 0, 0, kTwoPi / 4);
    EXPECT_EQ(p.front(), std::make_pair(60, 50));
    EXPECT_EQ(p.back(), std::make_pair(50, 55));
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](auto l, auto r) { return l.second < r.second; }));
    // One ellipse with no width: only the other arc, no joins.
    p.clear();
    pfdraw_annulussect(collect, &p, 0, 0, 0, 60, 0, 30, 30, 0, 0.2, 1.3);
    EXPECT_EQ(p, inner);
}

TEST(Raster, RefusesOrReducesBadInput)
{
    points p;
    EXPECT_EQ(pfdraw_ellipse(collect, &p, NAN, 0, 20, 20, 0), QV_EARG);
    EXPECT_EQ(pfdraw_ellipse(collect, &p, 0, 0, INFINITY, 20, 0), QV_EARG);
    EXPECT_EQ(pfdraw_ellipse(collect, &p, 0, 0, 20, 20, INFINITY), QV_EARG);
    EXPECT_EQ(pfdraw_ellipse(collect, &p, 1e12, 0, 20, 20, 0), QV_EARG);
    EXPECT_EQ(pfdraw_ellipsesect(collect, &p, 0, 0, 20, 20, 0, 0, NAN), QV_EARG);
    EXPECT_EQ(pfdraw_annulussect(collect, &p, 0, 0, 20, 20, 0, 10, 10, NAN, 0, 1), QV_EARG);
    EXPECT_TRUE(p.empty());
    // Huge but finite angles are reduced by whole turns and still draw one curve.
    ASSERT_EQ(pfdraw_ellipse(collect, &p, 0, 0, 41, 23, 1e20), QV_OK);
    expect_connected(p, true, "huge angle");
    p.clear();
    ASSERT_EQ(pfdraw_ellipsesect(collect, &p, 0, 0, 41, 23, 0, 1e15, 1e15 + 1e9), QV_OK);
    expect_connected(p, false, "huge arc");
    EXPECT_LT(p.size(), 200u);
    // Angles near the float limit, where a product of whole turns is off by many turns,
    // finish and draw the arc of the exactly reduced start (one point for an empty span,
    // one turn for a span of more than a turn), in a sector too.
    struct far_case {
        double start, end, reduced_end_offset;
    } const far[] = {{3.4e38, 3.4e38, 0.0}, {-3.4e38, 3.4e38, 6.283185307179586}, {1e300, 1e300 + 1e290, 6.283185307179586}};
    for (const far_case &c : far) {
        const double rs = std::fmod(c.start, 6.283185307179586);
        points got, want;
        ASSERT_EQ(pfdraw_ellipsesect(collect, &got, 5, 7, 41, 23, 0.4, c.start, c.end), QV_OK);
        pfdraw_ellipsesect(collect, &want, 5, 7, 41, 23, 0.4, rs, rs + c.reduced_end_offset);
        ASSERT_FALSE(got.empty()) << c.start;
        EXPECT_EQ(got, want) << c.start;
        got.clear();
        want.clear();
        ASSERT_EQ(pfdraw_annulussect(collect, &got, 5, 7, 41, 23, 0.4, 21, 11, 0.1, c.start, c.end), QV_OK);
        pfdraw_annulussect(collect, &want, 5, 7, 41, 23, 0.4, 21, 11, 0.1, rs, rs + c.reduced_end_offset);
        EXPECT_EQ(got, want) << c.start;
    }
    p.clear();
    pfdraw_ellipsesect(collect, &p, 5, 7, 41, 23, 0.4, 3.4e38, 3.4e38);
    EXPECT_EQ(p.size(), 1u);
    // Axes whose squares vanish in double: the centre pixel alone.
    p.clear();
    ASSERT_EQ(pfdraw_ellipse(collect, &p, 3, 4, 1e-300, 1e-300, 0.5), QV_OK);
    EXPECT_EQ(p, (points{{3, 4}}));
    p.clear();
    ASSERT_EQ(pfdraw_ellipsesect(collect, &p, 3, 4, 1e-320, 1e-310, 0, 0, 1), QV_OK);
    EXPECT_EQ(p, (points{{3, 4}}));
    p.clear();
    EXPECT_EQ(pfdraw_ellipse(collect, &p, 0, 0, 0, 20, 0), QV_OK);
    EXPECT_EQ(pfdraw_ellipse(collect, &p, 0, 0, -5, 20, 0), QV_OK);
    EXPECT_TRUE(p.empty());
}

// Up to an elongation of 8 (longer axis over shorter) the arc routine steps the polar
// angle as it always has: pixel for pixel the walk of the stepping rule.
TEST(Raster, ArcRoutineStepsTheAngleUpToElongationEight)
{
    const ellipse_case cases[] = {
        {50, -20, 10, 30, 0.4, 0, kTwoPi},        {5.5, 40, 30, 21, 0.4, 0, kTwoPi},
        {0, 0, 40, 20, 0, -1.5707963267948966, 1.5707963267948966},
        {0.25, 0.75, 80, 10, 2.0, 0.3, 4.0},      {3, 3, 3.5, 7.25, -0.7, 0, kTwoPi},
        {100, 40, 2000, 250, 1.1, 0, kTwoPi},     {7, 7, 1, 8, 0, 0, kTwoPi},
        // Curves that leave their first pixel and come straight back into it.
        {35.032001411948201, 28.915007209844756, 23.409326947148287, 5.7953734116457563, 3.605828208398421, 0, kTwoPi},
        {84.497645, 2017.545033, 8, 1, -2.4116936, 0, kTwoPi},
        {13.686344024579201, 16.77482087014933, 3, 1, 2.0040633927779568, 6.1701429027827199 - kTwoPi,
         10.639610517778719 - kTwoPi},
    };
    for (const ellipse_case &e : cases) {
        points got;
        ASSERT_EQ(pfdraw_ellipsesect(collect, &got, e.cx, e.cy, e.w, e.h, e.angle, e.start, e.end), QV_OK);
        EXPECT_EQ(got, stepping_walk(e)) << e.w << " x " << e.h << " angle " << e.angle;
    }
}

// Near the end of the long axis a thin curve can leave its first pixel and come straight
// back into it: the walk goes on, and only coming back once it has gone round (or the end
// angle) ends it.
TEST(Raster, CurvesThatLeaveTheirFirstPixelGoOn)
{
    points p;
    ASSERT_EQ(pfdraw_ellipse(collect, &p, 35.032001411948201, 28.915007209844756, 23.409326947148287,
                             5.7953734116457563, 3.605828208398421),
              QV_OK);
    const ellipse_case first{35.032001411948201, 28.915007209844756, 23.409326947148287, 5.7953734116457563,
                             3.605828208398421, 0, kTwoPi};
    ASSERT_EQ(p.size(), 66u);
    EXPECT_EQ(points(p.begin(), p.begin() + 4), (points{{25, 34}, {24, 34}, {25, 34}, {25, 33}}));
    expect_connected(p, true, "first");
    EXPECT_NE(p.back(), p.front());
    EXPECT_TRUE(spans_extent(p, first));
    EXPECT_LE(farthest_from_ellipse(p, first.cx, first.cy, first.w, first.h, first.angle, 1.5), 1.5);
    // At angle 3.6 the curve does not come back, and the outline is what it was.
    p.clear();
    pfdraw_ellipse(collect, &p, first.cx, first.cy, first.w, first.h, 3.6);
    EXPECT_EQ(p.size(), 65u);
    p.clear();
    const ellipse_case second{84.497645, 2017.545033, 8, 1, -2.4116936, 0, kTwoPi};
    pfdraw_ellipse(collect, &p, second.cx, second.cy, second.w, second.h, second.angle);
    EXPECT_EQ(p.size(), 22u);
    expect_connected(p, true, "second");
    EXPECT_TRUE(spans_extent(p, second));
    EXPECT_LE(farthest_from_ellipse(p, second.cx, second.cy, second.w, second.h, second.angle, 1.5), 1.5);
    // An arc of a 3 x 1 ellipse reaches its end pixel (13, 17).
    p.clear();
    pfdraw_ellipsesect(collect, &p, 13.686344024579201, 16.77482087014933, 3, 1, 2.0040633927779568,
                       6.1701429027827199, 10.639610517778719);
    EXPECT_EQ(p, (points{{13, 16}, {13, 15}, {13, 16}, {14, 16}, {14, 17}, {14, 18}, {14, 17}, {13, 17}}));

    // Small thin ellipses: each outline closes, lies within 1.5 pixels of its curve and
    // reaches the columns and rows of its extreme points.
    std::mt19937_64 g(58);
    for (int i = 0; i < 2000; ++i) {
        const ellipse_case e = small_thin_ellipse(g);
        SCOPED_TRACE(::testing::Message() << std::hexfloat << e.cx << "," << e.cy << " " << e.w << " x " << e.h
                                          << " angle " << e.angle);
        points q;
        ASSERT_EQ(pfdraw_ellipse(collect, &q, e.cx, e.cy, e.w, e.h, e.angle), QV_OK);
        expect_connected(q, true, "small thin ellipse");
        ASSERT_TRUE(q.size() == 1 || q.back() != q.front());
        ASSERT_TRUE(spans_extent(q, e));
        ASSERT_LE(farthest_from_ellipse(q, e.cx, e.cy, e.w, e.h, e.angle, 1.5), 1.5);
    }
    // Arcs of 3 x 1 and 7 x 1 ellipses run from the pixel of their start to that of their
    // end (an end pixel that is the first is left out, the arc ending next to it) through
    // pixels the curve passes through.
    for (double len : {3.0, 7.0})
        for (int i = 0; i < 1500; ++i) {
            ellipse_case e = small_arc(g, len);
            SCOPED_TRACE(::testing::Message() << std::hexfloat << e.cx << "," << e.cy << " " << e.w << " x " << e.h
                                              << " angle " << e.angle << " from " << e.start << " to " << e.end);
            points q;
            ASSERT_EQ(pfdraw_ellipsesect(collect, &q, e.cx, e.cy, e.w, e.h, e.angle, e.start, e.end), QV_OK);
            expect_connected(q, false, "small arc");
            const std::pair<int, int> from = pixel_at(e, e.start), to = pixel_at(e, e.end);
            ASSERT_EQ(q.front(), from);
            if (to == from) {
                ASSERT_TRUE(q.size() == 1 || neighbours(q.back(), from));
            } else {
                ASSERT_EQ(q.back(), to);
            }
            for (auto px : q) ASSERT_TRUE(curve_meets_pixel(e, px.first, px.second)) << px.first << "," << px.second;
        }
}

// The outlines the walk drew whole before it went on past a first pixel met again (each
// of them holds its first pixel once) are kept, pixels and order: their number and a hash
// of all of them, recorded from the earlier walk. Left out are the arcs whose last angle
// step fell before the end and which lacked their end pixel then.
TEST(Raster, ArcRoutineKeepsTheOutlinesItDrewWhole)
{
    const std::set<std::pair<int, int>> short_before = {{1, 271}, {1, 374}, {2, 5},   {2, 17},  {2, 28},
                                                        {2, 33},  {2, 78},  {2, 98},  {2, 133}, {2, 149},
                                                        {2, 206}, {2, 280}, {2, 286}, {2, 302}};
    std::mt19937_64 g(1113);
    size_t whole = 0;
    uint64_t h = 1469598103934665603ull;
    for (int kind = 0; kind < 3; ++kind)
        for (int i = 0; i < 400; ++i) {
            const ellipse_case e = kind == 0 ? small_thin_ellipse(g) : small_arc(g, kind == 1 ? 3 : 7);
            points q;
            pfdraw_ellipsesect(collect, &q, e.cx, e.cy, e.w, e.h, e.angle, e.start, e.end);
            if (std::count(q.begin(), q.end(), q.front()) != 1 || short_before.count({kind, i})) continue;
            ++whole;
            h = (h ^ fnv_hash(q)) * 1099511628211ull;
        }
    EXPECT_EQ(whole, 1115u);
    EXPECT_EQ(h, 598535784856833827ull);
}

// More elongated ellipses are walked across the pixel grid: every pixel is one the true
// curve passes through, each touches the one before (a closed curve's last touches its
// first), the ends are the pixels of the start and end angles, and every pixel the
// stepping walk would have plotted is among them (the walk adds the corner pixels that
// the angle step jumped over).
TEST(Raster, ElongatedArcsFollowThePixelsTheCurveCrosses)
{
    const double full = -1;  // end: a full turn from the start
    const ellipse_case cases[] = {
        {0, 0, 90, 10, 0, 0, full},               // just over the limit, its ends on the axes
        {0.5, 0.25, 200, 20, 1.1, 0, full},       {50, -20, 2000, 50, -0.7, 0, full},
        {-3, 8, 16, 300.5, 0.3, 2.0, full},       {3, 3, 9, 0.5, 0, 0, full},
        {1.5, 2.5, 0.3, 40, 0.25, 0, full},       {0, 0, 16000, 3, 0, 0, full},
        {0.5, 0, 3, 16000, 0.3, 1.0, full},       {0, 0, 1e-9, 12, 0.8, 0, full},
        {0, 0, 100, 10, 0, 0.3, 2.0},             {0, 0, 10, 100, 0.5, -1, 2.5},
        {10, 10, 300, 12, 5.9, 4.71238898038469, 1.5707963267948966},   // start > end
        {0, 0, 120, 6, 0.2, 1.0, 1.0},            {0, 0, 120, 6, 0.2, -40.0, 40.0},
    };
    for (ellipse_case e : cases) {
        SCOPED_TRACE(::testing::Message() << e.cx << "," << e.cy << " " << e.w << " x " << e.h << " angle " << e.angle
                                          << " from " << e.start);
        const bool closed = e.end == full;
        points p;
        if (closed) {
            e.end = e.start + kTwoPi;
            if (e.start == 0) {
                ASSERT_EQ(pfdraw_ellipse(collect, &p, e.cx, e.cy, e.w, e.h, e.angle), QV_OK);
            }
        } else if (e.start > e.end) {
            e.start -= kTwoPi;
        }
        if (p.empty()) {
            ASSERT_EQ(pfdraw_ellipsesect(collect, &p, e.cx, e.cy, e.w, e.h, e.angle, e.start, e.end), QV_OK);
        }
        // (More than a turn draws one turn: its last pixel is not its first again.)
        const bool turn = e.end - e.start >= kTwoPi;
        e.end = std::min(e.end, e.start + kTwoPi);
        ASSERT_FALSE(p.empty());
        expect_connected(p, turn, "elongated");
        EXPECT_EQ(p.front(), pixel_at(e, e.start));
        if (!turn && p.size() > 1) {
            EXPECT_EQ(p.back(), pixel_at(e, e.end));
        }
        for (size_t i = 0; i < p.size(); ++i) {
            ASSERT_TRUE(curve_meets_pixel(e, p[i].first, p[i].second)) << "pixel " << i << ": " << p[i].first << ","
                                                                      << p[i].second;
        }
        if (std::max(e.w, e.h) <= 2000 && std::min(e.w, e.h) >= 1) {
            std::set<std::pair<int, int>> have(p.begin(), p.end());
            for (auto q : stepping_walk(e)) EXPECT_TRUE(have.count(q)) << q.first << "," << q.second;
        }
    }
}

// Needle-thin ellipses (short axis 1e-14 to 1e-300 of the long one) with arc ends on
// multiples of pi/2: an end within 2 ulp of such a multiple is that multiple, so it lies
// at an end of the long axis or at the centre, and the arc walks the needle from the
// start pixel to the end pixel, every pixel on the needle.
TEST(Raster, NeedleArcsEndOnTheirCurve)
{
    const double q = kTwoPi / 4;
    for (double ratio : {1e-14, 1e-20, 1e-30, 1e-100, 1e-300}) {
        SCOPED_TRACE(::testing::Message() << "ratio " << ratio);
        // Down the right side from the top end, past the centre to the bottom end, and
        // back up the left side to the centre (the point of 3 pi / 4).
        points p;
        ASSERT_EQ(pfdraw_ellipsesect(collect, &p, 0, 0.3, 2000 * ratio, 2000, 0, -q, 3 * q / 2), QV_OK);
        points want;
        for (int y = -1000; y <= 1000; ++y) want.emplace_back(0, y);
        for (int y = 999; y >= 0; --y) want.emplace_back(0, y);
        EXPECT_EQ(p, want);
        // Across a level needle between its ends and centre, its ends given as sums
        // and differences that land within an ulp or two of the multiples. An arc whose
        // end pixel is its start pixel leaves it out, ending next to it.
        struct ends_case {
            double start, end;
            int x0, x1;
        } const level[] = {
            {0, q * 2, 23, -17},           {q * 2, 4 * q, -17, 23},  {-q * 2, q * 2, -17, -17},
            {3 * q, q, 3, 3},              {q, kTwoPi + q, 3, 3},    {kTwoPi - q, kTwoPi + 0.0, 3, 23},
            {0.1 + q - 0.1, q * 3, 3, 3},  {-q, 0, 3, 23},           {q, q * 2, 3, -17},
        };
        for (const ends_case &c : level) {
            SCOPED_TRACE(::testing::Message() << "from " << c.start << " to " << c.end);
            points a;
            ASSERT_EQ(pfdraw_ellipsesect(collect, &a, 3.25, -2.25, 40, 40 * ratio, 0, c.start, c.end), QV_OK);
            ASSERT_GT(a.size(), 1u);
            EXPECT_EQ(a.front(), std::make_pair(c.x0, -2));
            if (c.x1 != c.x0) {
                EXPECT_EQ(a.back(), std::make_pair(c.x1, -2));
            } else {
                EXPECT_TRUE(neighbours(a.back(), a.front()));
            }
            expect_connected(a, false, "level needle");
            // Through every column between the ends, each once per pass.
            const int passes = c.x1 == c.x0 ? 2 : std::abs(c.end - c.start) > 3.5 * q ? 3 : 1;
            EXPECT_GE(a.size(), static_cast<size_t>(std::abs(c.x1 - c.x0) + 1));
            EXPECT_LE(a.size(), static_cast<size_t>(41 * passes));
            for (auto px : a) {
                EXPECT_EQ(px.second, -2);
                EXPECT_TRUE(px.first >= -17 && px.first <= 23) << px.first;
            }
        }
        // Turned: the ends are the pixels of the needle's ends and every pixel centre is
        // within half a diagonal of the needle's segment.
        const double ang = 0.3, len = 300;
        const double ex = len / 2 * std::cos(ang), ey = -len / 2 * std::sin(ang);
        points t;
        ASSERT_EQ(pfdraw_ellipsesect(collect, &t, 10, 20, len, len * ratio, ang, 0, 2 * q), QV_OK);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.front(), std::make_pair(round_half_away(10 + ex), round_half_away(20 + ey)));
        EXPECT_EQ(t.back(), std::make_pair(round_half_away(10 - ex), round_half_away(20 - ey)));
        expect_connected(t, false, "turned needle");
        for (auto px : t) {
            const double x = px.first - 10.0, y = px.second - 20.0;
            const double along = std::clamp((x * ex + y * ey) / (ex * ex + ey * ey), -1.0, 1.0);
            EXPECT_LE(std::hypot(x - along * ex, y - along * ey), 0.7072) << px.first << "," << px.second;
        }
    }
}

// An end within 2 ulp of a multiple of pi/2 is that multiple in every decision the arc
// makes from its ends (whether the start moves down a turn, whether anything is drawn,
// whether the span is a whole turn or more) and in its walk: ends a few ulp either side of
// the multiples draw what the multiples (as k times the double nearest pi/2) draw.
TEST(Raster, ArcEndsNearQuarterTurnsAreTheMultiples)
{
    const double q = kTwoPi / 4;
    auto nudge = [](double v, int ulps) {
        for (; ulps > 0; --ulps) v = std::nextafter(v, HUGE_VAL);
        for (; ulps < 0; ++ulps) v = std::nextafter(v, -HUGE_VAL);
        return v;
    };
    // Within 2 ulp of k pi/2, in quadruple precision (pi/2 as the sum of two doubles, good
    // to about 1e-33): the multiples' neighbours lie as little as 1e-4 ulp beyond 2 ulp.
    auto within_2_ulp = [](double v, int k) {
        const __float128 half_pi = static_cast<__float128>(1.5707963267948966) + 6.123233995736766e-17;
        const double ulp = std::nextafter(std::fabs(v), HUGE_VAL) - std::fabs(v);
        __float128 d = static_cast<__float128>(v) - k * half_pi;
        if (d < 0) d = -d;
        return d <= 2 * static_cast<__float128>(ulp);
    };
    struct shape {
        double cx, cy, w, h, angle;
    } const shapes[] = {{3.5, -2.5, 40, 30, 0.3}, {0, 0, 40, 1e-20, 0}, {10, 20, 300, 20, 1.1}};
    for (const shape &e : shapes) {
        for (int ks : {-3, 0, 2, 5, 116}) {
            for (int ke : {-1, 0, 4, 6, 112, 120}) {
                points want;
                ASSERT_EQ(pfdraw_ellipsesect(collect, &want, e.cx, e.cy, e.w, e.h, e.angle, ks * q, ke * q), QV_OK);
                for (int ds = -2; ds <= 2; ++ds)
                    for (int de = -2; de <= 2; ++de) {
                        if (!within_2_ulp(nudge(ks * q, ds), ks) || !within_2_ulp(nudge(ke * q, de), ke)) continue;
                        points p;
                        pfdraw_ellipsesect(collect, &p, e.cx, e.cy, e.w, e.h, e.angle, nudge(ks * q, ds),
                                           nudge(ke * q, de));
                        EXPECT_EQ(p, want) << e.w << " x " << e.h << " from " << ks << " quarters " << ds
                                           << " ulp to " << ke << " quarters " << de << " ulp";
                    }
            }
        }
    }
    // From 58 pi + 2.00009 ulp, an angle as given, to within 2 ulp of 56 pi: the start moved
    // down a turn lies above the end, and nothing is drawn.
    for (double end : {175.92918860102847, 175.92918860102841}) {
        points p;
        ASSERT_EQ(pfdraw_ellipsesect(collect, &p, 182.21237390820806, 182.21237390820806, 182.21237390820806,
                                     182.21237390820806, 182.21237390820806, 182.21237390820806, end),
                  QV_OK);
        EXPECT_TRUE(p.empty()) << end;
    }
    // Both ends at 2 pi, the start an ulp above and the end an ulp below: an arc of no
    // length, its one pixel; a span of exactly four quarter turns is one whole turn.
    points none, turn;
    pfdraw_ellipsesect(collect, &none, 0, 0, 40, 30, 0, nudge(kTwoPi, 1), nudge(kTwoPi, -1));
    EXPECT_EQ(none, points{std::make_pair(20, 0)});
    pfdraw_ellipsesect(collect, &turn, 0, 0, 40, 30, 0, nudge(2 * q, 1), nudge(6 * q, -1));
    ASSERT_FALSE(turn.empty());
    EXPECT_EQ(turn.front(), std::make_pair(-20, 0));
    EXPECT_TRUE(neighbours(turn.back(), turn.front()));
    EXPECT_TRUE(std::find(turn.begin(), turn.end(), std::make_pair(20, 0)) != turn.end());
}

// An angle as given a hair (far below an ulp of a turn) from 0, against an end that is a
// multiple of pi/2: the start moved down a turn (or the end's multiple a turn higher) is
// compared with it exactly, so a hair below draws nothing and a hair above draws the one
// pixel an arc of no length draws.
TEST(Raster, ArcEndsAHairFromZeroAfterTheMoveCompareExactly)
{
    struct shape {
        double cx, cy, w, h;
    } const shapes[] = {{182.21237390820806, 182.21237390820806, 1.570796326794897, 300}, {0, 0, 40, 30}};
    struct ends {
        double start, end;
        bool draws;
    } const cases[] = {
        {kTwoPi, -6.9809326376845822e-39, false},  // start 2 pi moves down to 0, the end below it
        {kTwoPi, 6.9809326376845822e-39, true},
        {kTwoPi, -1e-300, false},
        {2 * kTwoPi, -1e-300, false},               // 4 pi moves to 2 pi, the end far below
        {1e-300, -kTwoPi, false},                   // moved down a turn, a hair above -2 pi
        {-1e-300, -kTwoPi, true},
    };
    for (const shape &e : shapes) {
        points one;
        pfdraw_ellipsesect(collect, &one, e.cx, e.cy, e.w, e.h, 0, 0, 0);
        ASSERT_EQ(one.size(), 1u);
        for (const ends &c : cases) {
            points p;
            ASSERT_EQ(pfdraw_ellipsesect(collect, &p, e.cx, e.cy, e.w, e.h, 0, c.start, c.end), QV_OK);
            if (c.draws) {
                EXPECT_EQ(p, one) << e.w << " x " << e.h << " from " << c.start << " to " << c.end;
            } else {
                EXPECT_TRUE(p.empty()) << e.w << " x " << e.h << " from " << c.start << " to " << c.end;
            }
        }
    }
}

// A full needle ellipse ends where it began: its outline closes at any thinness, the
// same pixels as at a height of 1e-10 (where sin 2 pi is no longer felt).
TEST(Raster, NeedleEllipsesClose)
{
    for (double angle : {0.0, 0.3, 1.5707963267948966}) {
        points ref;
        ASSERT_EQ(pfdraw_ellipse(collect, &ref, 3.5, -2.5, 40, 1e-10, angle), QV_OK);
        expect_connected(ref, true, "needle");
        for (double h : {1e-13, 1e-20, 1e-100, 1e-300}) {
            points p;
            ASSERT_EQ(pfdraw_ellipse(collect, &p, 3.5, -2.5, 40, h, angle), QV_OK);
            EXPECT_EQ(p, ref) << "height " << h << " angle " << angle;
        }
    }
    // A span over a turn from a start a few ulp from 0, which the turn added in double
    // loses: the whole turn, as from 0, closing next to its first pixel (it used to stop
    // at the centre, the point of the end angle 2 pi as rounded).
    points turn;
    ASSERT_EQ(pfdraw_ellipsesect(collect, &turn, 0, 0, 40, 1e-308, 0, 0, kTwoPi), QV_OK);
    for (double start : {3.2379086165851934e-319, 1e-300}) {
        points q;
        ASSERT_EQ(pfdraw_ellipsesect(collect, &q, 0, 0, 40, 1e-308, 0, start, 8), QV_OK);
        EXPECT_EQ(q, turn) << start;
        ASSERT_FALSE(q.empty());
        EXPECT_TRUE(neighbours(q.back(), q.front())) << start;
    }
    points p;
    pfdraw_ellipse(collect, &p, 3.5, -2.5, 40, 1e-20, 0);
    // Along both sides of row line -2.5, between the columns of the ends.
    EXPECT_EQ(p.size(), 82u);
    EXPECT_EQ(p.front(), std::make_pair(24, -3));
    const std::set<std::pair<int, int>> distinct(p.begin(), p.end());
    EXPECT_EQ(distinct.size(), 82u);
}

// A needle whose centre lies less than a millionth of a pixel from a column (or row) line,
// on one side of it, never crosses it: every pixel lies in the centre's column (row). An
// axis thinner than that used to be widened to about a millionth, over the line.
TEST(Raster, NeedlesBesideAPixelEdgeStayOnTheirSide)
{
    struct needle {
        double cx, cy, w, h, angle;
        int column, row;  // INT32_MIN: not fixed
    };
    constexpr int any = INT32_MIN;
    const needle cases[] = {
        {0.50000046752393246, 0.25, 6.562020942630518e-303, 300, 0, 1, any},
        {0.49999953247606754, 0.25, 6.562020942630518e-303, 300, 0, 0, any},
        {-0.5000000001, 4, 1e-12, 90, 0, -1, any},
        {0.5000000000000001, 0, 1e-300, 40, 0.0, 1, any},
        {3.75, 2.5000004, 300, 1e-200, 0, any, 3},
        {3.75, -7.4999999, 80, 1e-320, 0, any, -7},
        {-0.4999996, 0, 1e-300, 40, 1.5707963267948966 * 2, 0, any},
    };
    for (const needle &n : cases) {
        SCOPED_TRACE(::testing::Message() << std::hexfloat << n.cx << "," << n.cy << " " << n.w << " x " << n.h
                                          << " angle " << n.angle);
        points p;
        ASSERT_EQ(pfdraw_ellipse(collect, &p, n.cx, n.cy, n.w, n.h, n.angle), QV_OK);
        ASSERT_FALSE(p.empty());
        expect_connected(p, true, "needle");
        for (auto q : p) {
            if (n.column != any) {
                EXPECT_EQ(q.first, n.column) << q.second;
            }
            if (n.row != any) {
                EXPECT_EQ(q.second, n.row) << q.first;
            }
        }
        points arc;
        ASSERT_EQ(pfdraw_ellipsesect(collect, &arc, n.cx, n.cy, n.w, n.h, n.angle, 0.5, 2.5), QV_OK);
        for (auto q : arc) {
            if (n.column != any) {
                EXPECT_EQ(q.first, n.column) << q.second;
            }
            if (n.row != any) {
                EXPECT_EQ(q.second, n.row) << q.first;
            }
        }
    }
}

// The cost follows the pixels plotted, however thin the ellipse.
TEST(Raster, ThinEllipsesAreQuick)
{
    struct counter {
        long n = 0;
        int fx = 0, fy = 0, lx = 0, ly = 0;
        bool apart = false;
        static void add(void *c, int x, int y)
        {
            auto *k = static_cast<counter *>(c);
            if (k->n == 0) {
                k->fx = x;
                k->fy = y;
            } else if (std::abs(x - k->lx) > 1 || std::abs(y - k->ly) > 1) {
                k->apart = true;
            }
            k->lx = x;
            k->ly = y;
            ++k->n;
        }
    };
    const double shapes[][4] = {{0, 16000, 3, 0}, {0.5, 16000, 3, 0.3}, {0, 3, 16000, 1.0}, {0.25, 1000000, 3, 0.1}};
    for (auto s : shapes) {
        counter k;
        const std::clock_t start = std::clock();
        ASSERT_EQ(pfdraw_ellipse(counter::add, &k, s[0], 0, s[1], s[2], s[3]), QV_OK);
        const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_FALSE(k.apart) << s[1] << " x " << s[2];
        EXPECT_TRUE(std::abs(k.lx - k.fx) <= 1 && std::abs(k.ly - k.fy) <= 1) << s[1] << " x " << s[2] << " does not close";
        // At least the long axis twice over, at most every pixel of the box's rim and columns.
        const double len = std::max(s[1], s[2]);
        EXPECT_GE(k.n, 2 * len - 4);
        EXPECT_LE(k.n, 4 * len);
        if (release_build && len <= 16000) {
            EXPECT_LT(cpu, 0.02) << s[1] << " x " << s[2];
        }
    }
}

// ---------------------------------------------------------------- angle walk on pixel edges
// The angle walk makes most points from a sine and cosine turned on from the last exact
// ones, a hair off the exact point: a point whose exact x lies on a column's edge (a
// half-integer, which rounds away from zero) must still take the exact point's pixel.
// Circles 150 across keep the walk's first step of 0.01 throughout, so its angles are
// 0.01, 0.02, ... (as the sums round) whatever the centre: each centre below puts the
// exact point of one such angle on an edge.
TEST(Raster, AngleWalkPointsOnPixelEdgesTakeTheExactPixel)
{
    const double a = 75;
    int crafted = 0;
    double theta = 0;
    for (int k = 1; k <= 600; ++k) {
        theta += 0.01;
        if (k % 5 != 0) continue;
        const double st = std::sin(theta), ct = std::cos(theta);
        const double x = a * a / std::sqrt(a * a * st * st + a * a * ct * ct) * ct;
        const double edge = std::floor(40.25 + x) + 0.5, cx = edge - x;
        if (cx + x != edge) continue;
        ++crafted;
        const ellipse_case e{cx, 30.25, 2 * a, 2 * a, 0.0, 0.0, kTwoPi};
        points p;
        pfdraw_ellipsesect(collect, &p, e.cx, e.cy, e.w, e.h, e.angle, e.start, e.end);
        ASSERT_EQ(p, stepping_walk(e)) << "step " << k << " centre " << cx;
    }
    EXPECT_GT(crafted, 60);
}
