// Spatial and intensity calibration records and their maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qv_calibration.h"
#include "qv_status.h"

namespace {

TEST(CalibXyhv, TwoPointScalesAndInverse)
{
    const double xy[4] = {0, 0, 10, 20}, hv[4] = {0, 0, 5, 40};
    qvcalibxyhv *c = nullptr;
    ASSERT_EQ(qvip_calibxyhv(nullptr, 2, xy, hv, &c), 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, 2);
    const double p[2] = {7, 3};
    double h[2], back[2];
    qvip_calibxyhvmap(c, p, h);
    EXPECT_DOUBLE_EQ(h[0], 3.5);
    EXPECT_DOUBLE_EQ(h[1], 6);
    qvip_calibhvxymap(c, h, back);
    EXPECT_DOUBLE_EQ(back[0], 7);
    EXPECT_DOUBLE_EQ(back[1], 3);
    // A record in place is refused; done frees and nulls.
    EXPECT_EQ(qvip_calibxyhv(nullptr, 2, xy, hv, &c), QV_EARG);
    qvip_calibxyhvdone(&c);
    EXPECT_EQ(c, nullptr);
    // Offsets too, and degenerate points.
    const double xy2[4] = {2, 4, 6, 12}, hv2[4] = {1, 1, 9, -3};
    ASSERT_EQ(qvip_calibxyhv(nullptr, 2, xy2, hv2, &c), 1);
    qvip_calibxyhvmap(c, xy2 + 2, h);
    EXPECT_NEAR(h[0], 9, 1e-6);
    EXPECT_NEAR(h[1], -3, 1e-6);
    qvip_calibxyhvdone(&c);
    const double same_x[4] = {3, 0, 3, 20};
    EXPECT_EQ(qvip_calibxyhv(nullptr, 2, same_x, hv, &c), 0);
    EXPECT_EQ(c, nullptr);
    const double flat_h[4] = {0, 0, 0, 5};
    EXPECT_EQ(qvip_calibxyhv(nullptr, 2, xy, flat_h, &c), 0);
    EXPECT_EQ(qvip_calibxyhv(nullptr, 4, xy, hv, &c), QV_EARG);
    EXPECT_EQ(qvip_calibxyhv(nullptr, 2, xy, hv, nullptr), QV_EARG);
    // Null records copy.
    qvip_calibxyhvmap(nullptr, p, h);
    EXPECT_EQ(h[0], 7);
    qvip_calibhvxymap(nullptr, p, h);
    EXPECT_EQ(h[1], 3);
}

TEST(CalibXyhv, ThreePointAffineAndDegenerateCases)
{
    // h = 2x - y + 3, v = 0.5x + 4y - 1.
    const double xy[6] = {0, 0, 10, 0, 0, 10};
    double hv[6];
    for (int k = 0; k < 3; ++k) {
        hv[2 * k] = 2 * xy[2 * k] - xy[2 * k + 1] + 3;
        hv[2 * k + 1] = 0.5 * xy[2 * k] + 4 * xy[2 * k + 1] - 1;
    }
    qvcalibxyhv *c = nullptr;
    ASSERT_EQ(qvip_calibxyhv(nullptr, 3, xy, hv, &c), 1);
    const float want[6] = {2, -1, 3, 0.5f, 4, -1};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(c->forward[k], want[k], 1e-5) << k;
    const double p[2] = {3.5, -2};
    double h[2], back[2];
    qvip_calibxyhvmap(c, p, h);
    EXPECT_NEAR(h[0], 12, 1e-5);
    EXPECT_NEAR(h[1], -7.25, 1e-5);
    qvip_calibhvxymap(c, h, back);
    EXPECT_NEAR(back[0], 3.5, 1e-4);
    EXPECT_NEAR(back[1], -2, 1e-4);
    qvip_calibxyhvdone(&c);
    const double line[6] = {0, 0, 1, 1, 2, 2};
    EXPECT_EQ(qvip_calibxyhv(nullptr, 3, line, hv, &c), 0);
    EXPECT_EQ(qvip_calibxyhv(nullptr, 3, xy, line, &c), 0);  // inverse singular
    // Every h equal: f0 = f1 = 0 and f3 = f4 = 0 fail together with the v column.
    const double flat[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(qvip_calibxyhv(nullptr, 3, xy, flat, &c), 0);
    // A coefficient above 100 times the largest input.
    const double tiny[6] = {0, 0, 0.001, 0, 0, 0.001}, big[6] = {0, 0, 10, 0, 0, 10};
    EXPECT_EQ(qvip_calibxyhv(nullptr, 3, tiny, big, &c), 0);
    EXPECT_EQ(c, nullptr);
}

TEST(CalibZi, KindsMergingAndMaps)
{
    qvcalibzi *c = nullptr;
    const double z[4] = {0, 100, 101, 255}, i[4] = {0, 0, 101, 255};
    ASSERT_EQ(qvip_calibzi('l', 4, z, i, &c), 1);
    EXPECT_EQ(c->kind, 't');
    EXPECT_EQ(qvip_calibzimap(c, nullptr, 100), 0.0);
    EXPECT_EQ(qvip_calibzimap(c, nullptr, 37), 0.0);
    EXPECT_EQ(qvip_calibzimap(c, nullptr, 150), 150.0);
    EXPECT_EQ(qvip_calibzimap(c, nullptr, 100.5), 100.5);
    qvip_calibzidone(&c);
    EXPECT_EQ(c, nullptr);

    const double zc[2] = {10, 10}, ic[2] = {1, 3};
    ASSERT_EQ(qvip_calibzi('l', 2, zc, ic, &c), 1);
    EXPECT_EQ(c->kind, 'c');
    EXPECT_EQ(c->n, 1);
    EXPECT_EQ(qvip_calibzimap(c, nullptr, -5), 2.0);
    qvip_calibzidone(&c);
    const double zd[2] = {10, 20};
    EXPECT_EQ(qvip_calibzi('c', 2, zd, ic, &c), QV_EARG);
    EXPECT_EQ(qvip_calibzi('l', 0, zd, ic, &c), QV_EARG);
    EXPECT_EQ(qvip_calibzi('l', 7, zd, ic, &c), QV_EARG);

    // Unsorted pairs, linear: sorted first.
    const double zl[3] = {20, 0, 10}, il[3] = {0, 10, 30};
    ASSERT_EQ(qvip_calibzi('l', 3, zl, il, &c), 1);
    EXPECT_EQ(c->kind, 'l');
    EXPECT_EQ(c->z[0], 0.0f);
    EXPECT_NEAR(qvip_calibzimap(c, nullptr, 5), 20, 1e-5);
    EXPECT_NEAR(qvip_calibzimap(c, nullptr, 15), 15, 1e-5);
    qvip_calibzidone(&c);

    // Natural spline through (0, 0), (1, 1), (2, 0): 0.6875 at 0.5.
    const double zs[3] = {0, 1, 2}, is[3] = {0, 1, 0};
    ASSERT_EQ(qvip_calibzi('s', 3, zs, is, &c), 1);
    EXPECT_EQ(c->kind, 's');
    EXPECT_NEAR(qvip_calibzimap(c, nullptr, 0.5), 0.6875, 1e-6);
    EXPECT_NEAR(qvip_calibzimap(c, nullptr, 1), 1, 1e-6);
    EXPECT_NEAR(qvip_calibzimap(c, nullptr, 1.5), 0.6875, 1e-6);
    qvip_calibzidone(&c);

    // Repeated z: one pair holding the mean of all their i, wherever they sit.
    const double z6[6] = {4, 4, 4, 4, 4, 4}, i6[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(qvip_calibzi('l', 6, z6, i6, &c), 1);
    EXPECT_EQ(c->kind, 'c');
    EXPECT_EQ(c->i[0], 3.5f);
    qvip_calibzidone(&c);
    const double zm[6] = {7, 0, 7, 9, 7, 0}, im[6] = {1, 5, 2, 8, 6, 6};
    ASSERT_EQ(qvip_calibzi('l', 6, zm, im, &c), 1);
    EXPECT_EQ(c->n, 3);
    const float wz[3] = {0, 7, 9}, wi[3] = {5.5f, 3, 8};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c->z[k], wz[k]) << k;
        EXPECT_EQ(c->i[k], wi[k]) << k;
    }
    qvip_calibzidone(&c);

    EXPECT_EQ(qvip_calibzimap(nullptr, nullptr, 42.5), 42.5);
    const double xy[2] = {1, 2};
    double hv[2];
    qvip_xxmapxyhvnull(nullptr, xy, hv);
    EXPECT_EQ(hv[0], 1.0);
    EXPECT_EQ(hv[1], 2.0);
    EXPECT_EQ(qvip_xxmapzinull(nullptr, xy, -3.25), -3.25);
}

// Values that are not numbers, or that the float record cannot hold: QV_EARG
// for the arguments, the failure status when no calibration can be made, and
// no record either way.
TEST(Calibration, NonFiniteAndUnmakeableInputs)
{
    const double nan = NAN, inf = INFINITY;
    qvcalibzi *z = nullptr;
    for (double b : {nan, inf, -inf, 1e39, -1e300}) {
        SCOPED_TRACE(b);
        const double zs[2] = {b, 1}, is[2] = {0, 1}, zok[2] = {0, 1}, ib[2] = {1, b};
        for (int kind : {QV_CALIB_LINEAR, QV_CALIB_SPLINE}) {
            EXPECT_EQ(qvip_calibzi(kind, 2, zs, is, &z), QV_EARG);
            EXPECT_EQ(qvip_calibzi(kind, 2, zok, ib, &z), QV_EARG);
            EXPECT_EQ(z, nullptr);
        }
    }
    // A spline whose second derivatives pass the float range.
    const double zs[3] = {0, 1e-30, 2e-30}, is[3] = {0, 3e38, 0};
    EXPECT_EQ(qvip_calibzi(QV_CALIB_SPLINE, 3, zs, is, &z), QV_EARG);
    EXPECT_EQ(z, nullptr);

    qvcalibxyhv *c = nullptr;
    const double xy2[4] = {0, 0, 10, 20}, hv2[4] = {0, 0, 5, 40};
    const double xy3[6] = {0, 0, 10, 0, 0, 10}, hv3[6] = {3, -1, 23, 4, -7, 39};
    for (double b : {nan, inf, -inf}) {
        SCOPED_TRACE(b);
        // Each coordinate in turn, of the points on one side or the other.
        for (int kind = 2; kind <= 3; ++kind) {
            const double *xy = kind == 2 ? xy2 : xy3, *hv = kind == 2 ? hv2 : hv3;
            for (int k = 0; k < 2 * kind; ++k) {
                double x[6], h[6];
                std::copy(xy, xy + 2 * kind, x);
                std::copy(hv, hv + 2 * kind, h);
                ((k + kind) % 2 ? x : h)[k] = b;
                EXPECT_EQ(qvip_calibxyhv(nullptr, kind, x, h, &c), QV_EARG);
            }
        }
        EXPECT_EQ(c, nullptr);
    }
    // Finite points that give no float record: scales or offsets past the
    // float range, a scale that rounds to 0, points the float system cannot hold.
    const double close[4] = {0, 0, 1e-300, 1e-300}, far[4] = {0, 0, 1e300, 40}, tiny[4] = {0, 0, 1e-300, 40};
    EXPECT_EQ(qvip_calibxyhv(nullptr, 2, close, hv2, &c), 0);
    EXPECT_EQ(qvip_calibxyhv(nullptr, 2, xy2, far, &c), 0);
    EXPECT_EQ(qvip_calibxyhv(nullptr, 2, xy2, tiny, &c), 0);
    const double off[4] = {1e30, 0, 1e30 + 1e16, 20}, offh[4] = {0, 0, 1e30, 40};
    EXPECT_EQ(qvip_calibxyhv(nullptr, 2, off, offh, &c), 0);
    const double big3[6] = {0, 0, 1e300, 0, 0, 1e300};
    EXPECT_EQ(qvip_calibxyhv(nullptr, 3, big3, hv3, &c), 0);
    EXPECT_EQ(qvip_calibxyhv(nullptr, 3, xy3, big3, &c), 0);
    EXPECT_EQ(c, nullptr);
    // Whatever record is made maps finite points to finite points both ways.
    const double ok[4] = {0, 0, 1e-3, 1e-3}, okh[4] = {0, 0, 1e30, 1e30};
    ASSERT_EQ(qvip_calibxyhv(nullptr, 2, ok, okh, &c), 1);
    const double p[2] = {0.5e-3, 0.25e-3};
    double h[2], back[2];
    qvip_calibxyhvmap(c, p, h);
    qvip_calibhvxymap(c, h, back);
    EXPECT_NEAR(h[0], 5e29, 5e29 * 1e-6);
    EXPECT_NEAR(back[1], 0.25e-3, 1e-9);
    qvip_calibxyhvdone(&c);
}

}  // namespace
