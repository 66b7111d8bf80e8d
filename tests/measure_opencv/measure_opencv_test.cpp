// Measurements against OpenCV: moments, mass centres and extremes of windows
// (cv::moments, cv::HuMoments, cv::countNonZero, cv::minMaxLoc), the ellipse
// fit on exact ellipse points (cv::fitEllipse) and the three-point spatial
// calibration (cv::getAffineTransform, cv::invertAffineTransform).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "qv_calibration.h"
#include "qv_fitting.h"
#include "qv_image.h"
#include "qv_measure.h"

namespace {

// A qvimage over a whole cv::Mat, its window set to roi.
struct view {
    // Starts zeroed and is filled in by the constructor below.
    qvimage img{};
    // Maps the matrix depth to the image type and bit count; real types pass 0 bits. Failures are
    // recorded with EXPECT because the fatal ASSERT forms cannot be used in a constructor, so a
    // test goes on after a failed set-up.
    view(cv::Mat &m, cv::Rect roi)
    {
        int type = 0, bits = 0;
        switch (m.depth()) {
        case CV_8U: type = QVIM_UINT8, bits = 8; break;
        case CV_16U: type = QVIM_UINT16, bits = 16; break;
        case CV_32F: type = QVIM_FLOAT; break;
        default: type = QVIM_DOUBLE; break;
        }
        qvxy dims{m.cols, m.rows};
        // The row step goes in as bytes, taken from the matrix and not computed from the width, so
        // padded rows would also be described correctly.
        EXPECT_EQ(qvimage_memory(&img, m.data, &dims, int(m.step[0]), type, bits, 1, 1, 0), 0);
        // The window takes two corners, with the right and bottom edges exclusive, so the
        // rectangle's size is added to its origin.
        EXPECT_EQ(qvimage_setwind(&img, roi.x, roi.y, roi.x + roi.width, roi.y + roi.height), 0);
    }
};

// Values exact in float (the moments walk reads floats): integers, or
// multiples of 1/64 for the real types; some zeros.
cv::Mat test_image(int depth, int rows, int cols, int seed)
{
    cv::Mat m(rows, cols, CV_MAKETYPE(depth, 1));
    cv::RNG rng(seed);
    // The upper bound is exclusive: real types draw 0 to 6399 and divide by 64, which gives values
    // up to 99.984375 that a float holds exactly.
    const int hi = depth == CV_8U ? 256 : depth == CV_16U ? 65536 : 64 * 100;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int v = rng.uniform(0, hi);
            // Sets about one pixel in five to zero, so the nonzero counts and the binary moments
            // differ from the full window area.
            if (rng.uniform(0, 5) == 0) v = 0;
            switch (depth) {
            case CV_8U: m.at<uint8_t>(y, x) = uint8_t(v); break;
            case CV_16U: m.at<uint16_t>(y, x) = uint16_t(v); break;
            case CV_32F: m.at<float>(y, x) = float(v / 64.0); break;
            default: m.at<double>(y, x) = v / 64.0; break;
            }
        }
    return m;
}

void near_rel(double a, double b, double rel, double abs, const char *what)
{
    // The tolerance scales with b, the OpenCV value, and the absolute part keeps a reference near
    // zero from demanding an exact match. A NaN on either side fails, as the comparison is then
    // false.
    EXPECT_LE(std::fabs(a - b), rel * std::fabs(b) + abs) << what << ": " << a << " vs " << b;
}

TEST(MeasureOpenCV, MomentsCentresAndInvariants)
{
    const cv::Rect roi(5, 3, 57, 41);
    for (int depth : {CV_8U, CV_16U, CV_32F, CV_64F}) {
        SCOPED_TRACE(depth);
        cv::Mat m = test_image(depth, 50, 70, 11 + depth);
        view v(m, roi);
        // OpenCV sees the window as a matrix of its own, so its coordinates start at the window
        // corner. The results agree without any shift, which means that our moments and mass
        // centres are relative to that corner too.
        cv::Moments cm = cv::moments(m(roi), false);
        double mo[QV_MOMENTS_COUNT];
        ASSERT_EQ(qvip8_moments(nullptr, &v.img, 1, mo), 0);
        // Each set of moments is a four by four block, with the power of x choosing the row and
        // the power of y the column: m21 is entry 4 * 2 + 1 = 9 of its block.
        auto R = [&](int p, int q) { return mo[QV_MOMENTS_RAW + 4 * p + q]; };
        auto C = [&](int p, int q) { return mo[QV_MOMENTS_CENTRAL + 4 * p + q]; };
        auto N = [&](int p, int q) { return mo[QV_MOMENTS_NORMALISED + 4 * p + q]; };
        near_rel(R(0, 0), cm.m00, 1e-9, 0, "m00");
        near_rel(R(1, 0), cm.m10, 1e-9, 0, "m10");
        near_rel(R(0, 1), cm.m01, 1e-9, 0, "m01");
        near_rel(R(2, 0), cm.m20, 1e-9, 0, "m20");
        near_rel(R(1, 1), cm.m11, 1e-9, 0, "m11");
        near_rel(R(0, 2), cm.m02, 1e-9, 0, "m02");
        near_rel(R(3, 0), cm.m30, 1e-9, 0, "m30");
        near_rel(R(2, 1), cm.m21, 1e-9, 0, "m21");
        near_rel(R(1, 2), cm.m12, 1e-9, 0, "m12");
        near_rel(R(0, 3), cm.m03, 1e-9, 0, "m03");
        // Central and normalised moments subtract large sums: looser.
        near_rel(C(2, 0), cm.mu20, 1e-6, 1e-12, "mu20");
        near_rel(C(1, 1), cm.mu11, 1e-6, 1e-12, "mu11");
        near_rel(C(0, 2), cm.mu02, 1e-6, 1e-12, "mu02");
        near_rel(C(3, 0), cm.mu30, 1e-6, 1e-12, "mu30");
        near_rel(C(2, 1), cm.mu21, 1e-6, 1e-12, "mu21");
        near_rel(C(1, 2), cm.mu12, 1e-6, 1e-12, "mu12");
        near_rel(C(0, 3), cm.mu03, 1e-6, 1e-12, "mu03");
        near_rel(N(2, 0), cm.nu20, 1e-6, 1e-12, "nu20");
        near_rel(N(1, 1), cm.nu11, 1e-6, 1e-12, "nu11");
        near_rel(N(0, 2), cm.nu02, 1e-6, 1e-12, "nu02");
        near_rel(N(3, 0), cm.nu30, 1e-6, 1e-12, "nu30");
        near_rel(N(2, 1), cm.nu21, 1e-6, 1e-12, "nu21");
        near_rel(N(1, 2), cm.nu12, 1e-6, 1e-12, "nu12");
        near_rel(N(0, 3), cm.nu03, 1e-6, 1e-12, "nu03");
        double hu[7];
        cv::HuMoments(cm, hu);
        for (int k = 0; k < 7; ++k) near_rel(mo[QV_MOMENTS_INVARIANTS + k], hu[k], 1e-6, 1e-12, "hu");

        double mass, xc, yc;
        ASSERT_EQ(qvip8_masscenter(nullptr, &v.img, &mass, &xc, &yc), 0);
        near_rel(mass, cm.m00, 1e-9, 0, "mass");
        near_rel(xc, cm.m10 / cm.m00, 1e-9, 0, "xc");
        near_rel(yc, cm.m01 / cm.m00, 1e-9, 0, "yc");
        // The binary mass centre is tried on integer images alone. It returns the number of
        // nonzero pixels and the plain sums of their x and y, not the centre itself, so these
        // compare exactly as integers.
        if (depth == CV_8U || depth == CV_16U) {
            uint64_t n, xs, ys;
            ASSERT_EQ(qvip8_masscenterbin(nullptr, &v.img, &n, &xs, &ys), 0);
            // The true flag makes every nonzero pixel count as 1, so m10 and m01 become coordinate
            // sums.
            cv::Moments bm = cv::moments(m(roi), true);
            EXPECT_EQ(n, uint64_t(cv::countNonZero(m(roi))));
            EXPECT_EQ(double(xs), bm.m10);
            EXPECT_EQ(double(ys), bm.m01);
        }
    }
}

TEST(MeasureOpenCV, ExtremesAgreeWithMinMaxLoc)
{
    const cv::Rect roi(7, 2, 90, 33);
    for (int depth : {CV_8U, CV_16U})
        for (int seed = 1; seed < 6; ++seed) {
            cv::Mat m = test_image(depth, 40, 100, seed);
            // A flat window makes every pixel both minimum and maximum: the count must be 90 * 33
            // = 2970, and both libraries must pick the same one of the tied positions.
            if (seed == 3) m(roi).setTo(17);
            view v(m, roi);
            double lo, hi;
            cv::Point plo, phi;
            cv::minMaxLoc(m(roi), &lo, &hi, &plo, &phi);
            qvxy xy;
            int value, count;
            ASSERT_EQ(qvip8_findpixelmin(nullptr, &v.img, &xy, &value, &count), 1);
            EXPECT_EQ(value, int(lo));
            // Unlike the moments, the extremes are reported in whole-image coordinates, so the
            // window origin is added to OpenCV's position.
            EXPECT_EQ(xy.x, plo.x + roi.x);
            EXPECT_EQ(xy.y, plo.y + roi.y);
            // The comparison gives a mask that is nonzero where a pixel equals the extreme, so its
            // nonzero count is the number of ties.
            EXPECT_EQ(count, cv::countNonZero(m(roi) == lo));
            ASSERT_EQ(qvip8_findpixelmax(nullptr, &v.img, &xy, &value, &count), 1);
            EXPECT_EQ(value, int(hi));
            EXPECT_EQ(xy.x, phi.x + roi.x);
            EXPECT_EQ(xy.y, phi.y + roi.y);
            EXPECT_EQ(count, cv::countNonZero(m(roi) == hi));
        }
}

TEST(MeasureOpenCV, EllipseFitOnExactPoints)
{
    struct c {
        double x0, y0, a, b, deg;
    } cases[] = {{40, 30, 25, 10, 0}, {10, -5, 7, 3, 35}, {100, 80, 60, 45, 120}, {0, 0, 4, 9, 80}};
    for (const c &e : cases) {
        SCOPED_TRACE(e.deg);
        std::vector<cv::Point2f> pts;
        std::vector<double> xy;
        const double phi = e.deg * CV_PI / 180;
        for (int i = 0; i < 24; ++i) {
            // Points are spaced 15 degrees apart in the parameter, shifted by 0.1 radian so that
            // none falls on an axis end.
            double t = 2 * CV_PI * i / 24 + 0.1, u = e.a * std::cos(t), w = e.b * std::sin(t);
            cv::Point2f p(float(e.x0 + u * std::cos(phi) - w * std::sin(phi)),
                          float(e.y0 + u * std::sin(phi) + w * std::cos(phi)));
            pts.push_back(p);
            // Takes the coordinates after their rounding to float, so both fits work on identical
            // points.
            xy.push_back(p.x);
            xy.push_back(p.y);
        }
        cv::RotatedRect r = cv::fitEllipse(pts);
        double out[6];
        ASSERT_EQ(qvip_fitellipse(xy.data(), 24, 0, out, nullptr), 2);
        EXPECT_NEAR(out[0], r.center.x, 1e-4 * (1 + std::fabs(r.center.x)));
        EXPECT_NEAR(out[1], r.center.y, 1e-4 * (1 + std::fabs(r.center.y)));
        // Our angle is that of the p axis; OpenCV's that of its width. Modulo 90
        // degrees they agree; the axes swap when the angles differ by 90.
        const double ours = out[4] * 180 / CV_PI;
        double d = std::fmod(std::fabs(ours - r.angle), 180.0);
        // The two libraries may name the axes in the other order. With angles of 30 and 120
        // degrees d is 90, so the axes are exchanged before their lengths are compared.
        const bool swapped = std::fabs(d - 90) < 1;
        double dm = std::fmod(d, 90.0);
        // The remainder can fall just above 0 or just below 90 for the same direction, so the
        // distance to the nearer end is taken.
        EXPECT_LT(std::min(dm, 90 - dm), 1e-3) << ours << " vs " << r.angle;
        // The fit returns half-axes, while OpenCV gives full width and height, hence the factor 2.
        const double w = swapped ? 2 * out[3] : 2 * out[2], h = swapped ? 2 * out[2] : 2 * out[3];
        EXPECT_NEAR(w, r.size.width, 1e-4 * r.size.width);
        EXPECT_NEAR(h, r.size.height, 1e-4 * r.size.height);
    }
}

TEST(MeasureOpenCV, ThreePointCalibrationIsTheAffineTransform)
{
    struct c {
        // Both arrays hold three points as x, y pairs: positions in the image first, then the
        // calibrated positions they map to. The first case works out as h = 2x - 0.3y + 10 and v =
        // 0.1x + 2y + 20, so (100, 0) goes to (210, 30).
        double xy[6], hv[6];
    } cases[] = {
        {{0, 0, 100, 0, 0, 50}, {10, 20, 210, 30, -5, 120}},
        {{12.5, 7, 640, 33, 300, 470}, {-1.5, 2, 8.25, 2.5, 4, 11}},
        {{1000, 2000, 3000, 2100, 1500, 4000}, {0, 0, 1, 0.05, 0.2, 1}},
    };
    for (const c &k : cases) {
        cv::Point2f s[3], d[3];
        double M = 0;
        for (int i = 0; i < 3; ++i) {
            s[i] = cv::Point2f(float(k.xy[2 * i]), float(k.xy[2 * i + 1]));
            d[i] = cv::Point2f(float(k.hv[2 * i]), float(k.hv[2 * i + 1]));
        }
        // M is the largest coordinate magnitude of the case. It sets the absolute tolerance,
        // because coefficients can be zero while the offsets are of the size of the coordinates.
        for (int i = 0; i < 6; ++i) M = std::max({M, std::fabs(k.xy[i]), std::fabs(k.hv[i])});
        cv::Mat A = cv::getAffineTransform(s, d), Ai;
        cv::invertAffineTransform(A, Ai);
        qvcalibxyhv *cal = nullptr;
        ASSERT_EQ(qvip_calibxyhv(nullptr, 3, k.xy, k.hv, &cal), 1);
        for (int i = 0; i < 6; ++i) {
            // The six coefficients lie row by row, like OpenCV's two by three matrix: index 2 is
            // the x offset and index 5 the y offset.
            const double fa = A.at<double>(i / 3, i % 3), fi = Ai.at<double>(i / 3, i % 3);
            EXPECT_NEAR(cal->forward[i], fa, 1e-5 * std::fabs(fa) + 1e-5 * M) << i;
            EXPECT_NEAR(cal->inverse[i], fi, 1e-5 * std::fabs(fi) + 1e-5 * M) << i;
        }
        // The calibration comes back through a pointer that this test must release, once per case
        // and after its last use.
        qvip_calibxyhvdone(&cal);
    }
}

}  // namespace
