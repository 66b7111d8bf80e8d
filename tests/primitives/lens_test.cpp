/*
 * Tests lens distortion at three levels: radius models with their inverses, the in-place spherical
 * projection, and a line drawer that bends its segment. The radius tests walk one table of
 * function pointers, so double and float variants face the same expectations. The drawer reports
 * pixels through a callback that appends them to a vector, which lets the tests check order,
 * spacing and end points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "qv_lens.h"
#include "qv_status.h"

namespace {

using points = std::vector<std::pair<int, int>>;
// The context pointer must be a points vector; pixels are kept in the order they are reported.
void collect(void *ctx, int x, int y) { static_cast<points *>(ctx)->emplace_back(x, y); }

struct model_fns {
    const char *name;
    double (*rho)(const double *, double);
    double (*rho1)(const double *, double, double);
    float (*rho_f)(const float *, float);
    float (*rho1_f)(const float *, float, float);
    int powers;   // bit p set: coefficient k[p] is read
};

// The mask must match the powers the functions use, since the expected radius is built from it:
// 0x3C is powers 2 to 5 and 0xFC is powers 2 to 7.
const model_fns models[] = {
    {"3", pfmath_pincushion3rho, pfmath_pincushion3rho1, pfmath_pincushion3rho_f, pfmath_pincushion3rho1_f, 1 << 3},
    {"35", pfmath_pincushion35rho, pfmath_pincushion35rho1, pfmath_pincushion35rho_f, pfmath_pincushion35rho1_f,
     (1 << 3) | (1 << 5)},
    {"2345", pfmath_pincushion2345rho, pfmath_pincushion2345rho1, pfmath_pincushion2345rho_f,
     pfmath_pincushion2345rho1_f, 0x3C},
    {"234567", pfmath_pincushion234567rho, pfmath_pincushion234567rho1, pfmath_pincushion234567rho_f,
     pfmath_pincushion234567rho1_f, 0xFC},
};

}  // namespace

TEST(Lens, RadiusModelsAndInverses)
{
    // The two 99s are bait: reading either by mistake would push the result far outside the
    // tolerance.
    const double k[8] = {99, 99, 0.02, 0.1, -0.03, 0.015, 0.004, -0.002};   // k[0], k[1] never read
    float kf[8];
    for (int i = 0; i < 8; ++i) kf[i] = static_cast<float>(k[i]);
    for (const auto &m : models) {
        for (double r : {0.0, 0.1, 0.5, 0.9, 1.2}) {
            // The expected radius is r plus k[p] * r^p for each power in the mask. For model 3 at
            // r = 0.5 that is 0.5 + 0.1 * 0.125 = 0.5125.
            double want = r;
            for (int p = 2; p <= 7; ++p)
                if (m.powers & (1 << p)) want += k[p] * std::pow(r, p);
            EXPECT_NEAR(m.rho(k, r), want, 1e-12) << m.name << " r " << r;
            EXPECT_NEAR(m.rho_f(kf, static_cast<float>(r)), want, 1e-6) << m.name << " r " << r;
            // The inverse gets the model's own forward result, so it must lead back to r. The
            // float versions are held to wider tolerances.
            EXPECT_NEAR(m.rho1(k, m.rho(k, r), 1e-12), r, 1e-9) << m.name << " r " << r;
            EXPECT_NEAR(m.rho1_f(kf, m.rho_f(kf, static_cast<float>(r)), 1e-7f), r, 1e-5) << m.name << " r " << r;
        }
    }
    const double k3[8] = {0, 0, 0, 0.1, 0, 0, 0, 0};
    EXPECT_NEAR(pfmath_pincushion3rho1(k3, pfmath_pincushion3rho(k3, 0.5), 1e-9), 0.5, 1e-9);
    // All coefficients 0: the inverse is its argument after one step of size 0.
    const double zero[8] = {};
    for (const auto &m : models) EXPECT_EQ(m.rho1(zero, 0.37, 1e-9), 0.37) << m.name;
    const float kn[8] = {};
    EXPECT_EQ(pfmath_pincushionnop_f(kn, 0.25f, 0.0f), 0.25f);
}

TEST(Lens, SphericalProjection)
{
    // k[2] is the sphere radius R. The point (3, -4) is 5 from the centre, so it is scaled by 10 /
    // sqrt(100 - 25), about 1.155.
    const double k[8] = {0, 0, 10.0, 0, 0, 0, 0, 0};
    double p[2] = {3.0, -4.0};
    pfmath_spherical(p, k);
    EXPECT_NEAR(p[0], 3.0 * 10 / std::sqrt(75.0), 1e-12);
    EXPECT_NEAR(p[1], -4.0 * 10 / std::sqrt(75.0), 1e-12);
    // Works in place on the projected point left by the call above, so the order of the two calls
    // matters.
    pfmath_spherical1(p, k);
    EXPECT_NEAR(p[0], 3.0, 1e-12);
    EXPECT_NEAR(p[1], -4.0, 1e-12);
    const float kf[8] = {0, 0, 10.0f, 0, 0, 0, 0, 0};
    float q[2] = {1.5f, 2.5f};
    pfmath_spherical_f(q, kf);
    pfmath_spherical1_f(q, kf);
    EXPECT_NEAR(q[0], 1.5f, 1e-5);
    EXPECT_NEAR(q[1], 2.5f, 1e-5);
    // On or outside the sphere: pushed out along the ray, 65536 times as far, finite.
    for (double r : {10.0, 10.5, 1e6}) {
        // 0.6 and 0.8 form a unit direction, so the point lies at distance r. At r = 10 the root
        // would be zero and beyond that its argument negative, so the plain formula cannot be
        // used.
        double o[2] = {r * 0.6, r * 0.8};
        pfmath_spherical(o, k);
        EXPECT_TRUE(std::isfinite(o[0]) && std::isfinite(o[1])) << r;
        EXPECT_NEAR(o[0], r * 0.6 * 65536, 1e-6 * r * 65536) << r;
        EXPECT_NEAR(o[1], r * 0.8 * 65536, 1e-6 * r * 65536) << r;
        float of[2] = {static_cast<float>(r * 0.6), static_cast<float>(r * 0.8)};
        pfmath_spherical_f(of, kf);
        EXPECT_TRUE(std::isfinite(of[0]) && std::isfinite(of[1])) << r;
    }
    // R = 0: nothing moves, both ways.
    const double k0[8] = {};
    double z[2] = {2.0, 3.0};
    pfmath_spherical(z, k0);
    EXPECT_EQ(z[0], 2.0);
    EXPECT_EQ(z[1], 3.0);
    // The hardest case for the inverse: R and the distance are both 0, where a plain ratio would
    // be 0 / 0.
    double origin[2] = {0.0, 0.0};
    pfmath_spherical1(origin, k0);
    EXPECT_EQ(origin[0], 0.0);
    EXPECT_EQ(origin[1], 0.0);
}

TEST(Lens, DistortedSegment)
{
    // k = 0: the straight sampled line (here one pixel per column, rounded).
    struct { int x0, y0, x1, y1; } segs[] = {{3, 2, 40, 7}, {5, -4, -20, 9}, {-7, -7, 8, 30}, {0, 0, 0, 12}};
    for (auto s : segs) {
        points p;
        ASSERT_EQ(pfdraw_linepincushion(s.x0, s.y0, s.x1, s.y1, 0, 0, 0.0, 1, 1, 100, 80, collect, &p), QV_OK);
        const int dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        // Sampling by the longer axis moves at most one pixel per step. The first segment spans 37
        // by 5, so it has 37 steps and 38 pixels. Zero-length segments are tested separately, as n
        // is a divisor below.
        const int n = std::max(std::abs(dx), std::abs(dy));
        ASSERT_EQ(p.size(), static_cast<size_t>(n + 1)) << s.x1;
        for (int i = 0; i <= n; ++i) {
            const double t = static_cast<double>(i) / n;
            EXPECT_EQ(p[i], std::make_pair(static_cast<int>(std::lround(s.x0 + dx * t)),
                                           static_cast<int>(std::lround(s.y0 + dy * t))))
                << i;
        }
    }
    // Zero length: one pixel, none with omitfirst.
    points z;
    pfdraw_linepincushion(4, 4, 4, 4, 0, 0, 0.5, 0, 0, 64, 64, collect, &z);
    EXPECT_EQ(z, (points{{4, 4}}));
    z.clear();
    pfdraw_linepincushion(4, 4, 4, 4, 1, 0, 0.5, 0, 0, 64, 64, collect, &z);
    EXPECT_TRUE(z.empty());
    // Bent segments stay 8-connected and end on the bent end point.
    for (double k : {0.3, -0.3, 2.0}) {
        points p;
        ASSERT_EQ(pfdraw_linepincushion(-50, -40, 60, -40, 0, 0, k, 0, 0, 128, 128, collect, &p), QV_OK);
        ASSERT_GT(p.size(), 100u);
        // The bend factor is 1 + k / 8 * (distance / 128)^2. At k = 2 the start is about 64 from
        // the centre, giving roughly 1.063 and moving x from -50 to -53.
        EXPECT_EQ(p.front().first, static_cast<int>(std::lround(-50 * (1 + k * 128 / 1024 * (std::pow(std::hypot(-50, -40) / 128, 2))))));
        for (size_t i = 1; i < p.size(); ++i) {
            EXPECT_LE(std::abs(p[i].first - p[i - 1].first), 1) << k << " " << i;
            EXPECT_LE(std::abs(p[i].second - p[i - 1].second), 1) << k << " " << i;
            // A repeated pixel would pass the two distance checks above, so it is ruled out
            // separately.
            EXPECT_FALSE(p[i] == p[i - 1]);
        }
        // Pincushion (k > 0) pushes far points out more than near ones: the ends of the
        // line move away from the centre, by 3 pixels at k = 2.
        if (k > 1) {
            // The end (60, -40) has factor 1 + 0.25 * 5200 / 16384, about 1.079, which gives 64.8
            // and -43.2 before rounding.
            EXPECT_EQ(p.back(), std::make_pair(65, -43));
        }
    }
    // An absurd but finite model ends too, its far pixels saturated.
    points wild;
    EXPECT_EQ(pfdraw_linepincushion(0, 0, 3, 0, 0, 0, 1e300, 0, 0, 8, 8, collect, &wild), QV_OK);
    EXPECT_FALSE(wild.empty());
    // The bound shows that the drawer does not try to fill the huge gaps between saturated pixels.
    EXPECT_LT(wild.size(), 10u);
    points none;
    // A NaN coefficient must be refused before any pixel is reported, hence the check that the
    // vector stays empty.
    EXPECT_EQ(pfdraw_linepincushion(0, 0, 5, 5, 0, 0, NAN, 0, 0, 10, 10, collect, &none), QV_EARG);
    EXPECT_EQ(pfdraw_linepincushion(0, 0, 5, 5, 0, 0, 0.1, 0, 0, 10, 10, nullptr, nullptr), QV_EARG);
    EXPECT_TRUE(none.empty());
}
