// Resizing copies and geometric transforms against OpenCV. Orientation is exact
// (flip, transpose, rotate); integer nearest enlargement and replication are
// exact; area shrinking and corner-aligned bilinear (remap with maps built
// here) agree within 1, OpenCV quantising its weights; rotation agrees with
// warpAffine (inverse map) exactly for nearest away from rounding ties and
// within 1 for bilinear inside the source; the lens models agree with remap
// over maps computed from their formulas; polynomial warps agree with a fit by
// cv::solve mapped through remap.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>

#include "qv_geometry.h"
#include "qv_resize.h"

namespace {

// A qvimage over a cv::Mat's pixels (8- or 16-bit, 1 to 4 channels).
qvimage wrap(cv::Mat &m)
{
    // The returned record points at the Mat's own pixels, so the Mat must stay alive and must not
    // be reallocated while the record is in use. Writing through the record therefore fills the
    // Mat that the test later compares.
    qvimage img;
    qvxy dims{m.cols, m.rows};
    const bool wide = m.depth() == CV_16U;
    // The row stride comes from the Mat in bytes, so rows with padding would still be found.
    // EXPECT_EQ is needed here because ASSERT_EQ works only in functions returning void; a failed
    // set-up is recorded and the record is returned anyway.
    EXPECT_EQ(qvimage_memory(&img, m.data, &dims, static_cast<int>(m.step[0]), wide ? QVIM_UINT16 : QVIM_UINT8,
                             wide ? 16 : 8, m.channels(), m.channels() == 3 ? QVIM_HINT_BGR : QVIM_HINT_GREY, 0),
              0);
    return img;
}

cv::Mat random_image(int rows, int cols, int type, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    // The upper bound of a uniform fill is exclusive, so 256 and 65536 give the full 0..255 and
    // 0..65535 ranges. The caller's fixed seed makes a failing case repeatable.
    rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return m;
}

// Smooth content: neighbours differ by a few levels.
cv::Mat smooth_image(int rows, int cols, int type)
{
    cv::Mat m(rows, cols, type);
    const int ch = m.channels();
    // The wave below stays between 0.05 and 0.95 of this top value, about 12 to 242 for 8 bits, so
    // the casts to unsigned cannot overflow. The channel number shifts the phase, which makes
    // swapped channels show up as differences.
    const double top = CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < ch; ++c) {
                const double v = top * (0.5 + 0.45 * std::sin(0.11 * x + c) * std::cos(0.07 * y - c));
                if (CV_MAT_DEPTH(type) == CV_16U) m.ptr<uint16_t>(y)[x * ch + c] = static_cast<uint16_t>(v);
                else m.ptr<uint8_t>(y)[x * ch + c] = static_cast<uint8_t>(v);
            }
    return m;
}

// Largest difference of any channel, over the pixels the mask (8-bit, one
// channel) selects, or over all.
double max_diff(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask = cv::Mat())
{
    // These checks record a mismatch without stopping, because the function returns a value. An
    // empty mask compares the whole image, while a mask that selects nothing yields 0, so callers
    // using a mask also check how many pixels it covers.
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.type(), b.type());
    cv::Mat fa, fb;
    // Doubles hold 8- and 16-bit samples exactly and let the subtraction go negative; unsigned
    // samples would wrap. The conversion keeps the channel count, so x * ch + c still addresses
    // the same sample.
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    const int ch = a.channels();
    double mx = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            if (!mask.empty() && mask.at<uint8_t>(y, x) == 0) continue;
            for (int c = 0; c < ch; ++c)
                mx = std::max(mx, std::fabs(fa.ptr<double>(y)[x * ch + c] - fb.ptr<double>(y)[x * ch + c]));
        }
    return mx;
}

// Builds the expected picture with OpenCV for each op code and requires both the nearest and the
// bilinear copy to reproduce it. With no change of scale, sample positions fall on source pixels,
// so even the bilinear kernel has nothing to blend and the tolerance is zero.
TEST(GeometryOpenCV, OrientationWithoutResizingIsExact)
{
    for (int type : {CV_8UC1, CV_16UC3})
        for (int bil = 0; bil < 2; ++bil) {
            SCOPED_TRACE(testing::Message() << "type " << type << " bilinear " << bil);
            // Unequal sides of 23 rows and 31 columns make a quarter turn change the shape, so a
            // mix-up of rows and columns cannot go unnoticed.
            cv::Mat src = random_image(23, 31, type, 3);
            qvimage s = wrap(src);
            struct oc { int code; std::function<void(const cv::Mat &, cv::Mat &)> cv; };
            // The table pairs an op code with the OpenCV calls that define its meaning. Flip 0
            // swaps top and bottom, 1 swaps left and right, and -1 does both, which is a half
            // turn. The last entry, a transpose followed by a half turn, mirrors about the other
            // diagonal.
            const oc cases[] = {
                {41, [](const cv::Mat &a, cv::Mat &b) { cv::flip(a, b, 0); }},
                {56, [](const cv::Mat &a, cv::Mat &b) { cv::flip(a, b, 1); }},
                {'d', [](const cv::Mat &a, cv::Mat &b) { cv::flip(a, b, -1); }},
                {33, [](const cv::Mat &a, cv::Mat &b) { cv::transpose(a, b); }},
                {'l', [](const cv::Mat &a, cv::Mat &b) { cv::rotate(a, b, cv::ROTATE_90_COUNTERCLOCKWISE); }},
                {'r', [](const cv::Mat &a, cv::Mat &b) { cv::rotate(a, b, cv::ROTATE_90_CLOCKWISE); }},
                {63, [](const cv::Mat &a, cv::Mat &b) { cv::Mat t; cv::transpose(a, t); cv::flip(t, b, -1); }},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.code);
                cv::Mat want;
                c.cv(src, want);
                // The target takes its size from the expected result, so transposes and quarter
                // turns get 31 rows by 23 columns and the copy has no scaling to do.
                cv::Mat got(want.size(), want.type(), cv::Scalar::all(0));
                qvimage d = wrap(got);
                ASSERT_EQ(bil ? qvip8_copyinterpbilinear(nullptr, &s, &d, 'b', c.code)
                              : qvip8_copyinterpnearest(nullptr, &s, &d, 'n', c.code),
                          0);
                EXPECT_EQ(max_diff(got, want), 0);
            }
        }
}

// Whole-number enlargement repeats each source pixel fx times across and fy times down, so two
// independent implementations can agree exactly. With fx = 3, output columns 0, 1 and 2 come from
// source column 0 and columns 3 to 5 from column 1.
TEST(GeometryOpenCV, IntegerEnlargementAndReplicationMatchNearest)
{
    for (int type : {CV_8UC1, CV_16UC1, CV_8UC3})
        for (int fx : {1, 2, 3})
            for (int fy : {1, 2, 4}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " factors " << fx << "," << fy);
                // The seed differs for the nine factor pairs, running from 8 for (1, 1) to 25 for
                // (3, 4), so the cases do not share one picture.
                cv::Mat src = random_image(13, 17, type, fx * 7 + fy), want;
                cv::resize(src, want, cv::Size(17 * fx, 13 * fy), 0, 0, cv::INTER_NEAREST);
                cv::Mat got(want.size(), want.type(), cv::Scalar::all(0));
                qvimage s = wrap(src), d = wrap(got);
                ASSERT_EQ(qvip8_copyinterpnearest(nullptr, &s, &d, 'n', 0), 0);
                EXPECT_EQ(max_diff(got, want), 0);
                if (src.channels() == 1) {
                    // Clearing the target first stops the replication check from passing on pixels
                    // left by the nearest copy. The record d remains valid because setTo writes in
                    // place.
                    got.setTo(cv::Scalar::all(0));
                    ASSERT_EQ(qvip8_copyreplic(nullptr, &s, &d, fx, fy), 0);
                    EXPECT_EQ(max_diff(got, want), 0);
                }
            }
}

// Compares shrinking with OpenCV's area average. The sizes cover an exact 4:1 reduction,
// fractional ratios in both directions, a change of width alone (31x17 to 10x17), and a width that
// barely shrinks (45 to 44), where output pixels straddle source pixels with very uneven weights.
TEST(GeometryOpenCV, AreaShrinkingWithinOne)
{
    struct sz { int sw, sh, dw, dh; };
    for (int type : {CV_8UC1, CV_8UC3, CV_16UC1})
        for (const sz z : {sz{64, 48, 16, 12}, sz{100, 75, 33, 29}, sz{31, 17, 10, 17}, sz{45, 45, 44, 20}}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " " << z.sw << "x" << z.sh << " -> " << z.dw << "x"
                                            << z.dh);
            cv::Mat src = random_image(z.sh, z.sw, type, z.dw), want;
            cv::resize(src, want, cv::Size(z.dw, z.dh), 0, 0, cv::INTER_AREA);
            cv::Mat got(want.size(), want.type(), cv::Scalar::all(0));
            qvimage s = wrap(src), d = wrap(got);
            ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s, &d, 0, 0, 0), 0);
            EXPECT_LE(max_diff(got, want), 1);
        }
}

// Checks that the bilinear copy maps the corner pixels of the target onto the corner pixels of the
// source. cv::resize aligns pixel edges instead, so the expected image is made by remap with
// explicit positions.
TEST(GeometryOpenCV, BilinearMatchesCornerAlignedRemap)
{
    struct sz { int sw, sh, dw, dh; };
    for (int type : {CV_8UC1, CV_8UC3, CV_16UC1})
        for (const sz z : {sz{64, 48, 100, 77}, sz{100, 75, 33, 29}, sz{31, 17, 60, 17}, sz{40, 40, 39, 81}}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " " << z.sw << "x" << z.sh << " -> " << z.dw << "x"
                                            << z.dh);
            cv::Mat src = smooth_image(z.sh, z.sw, type);
            cv::Mat mx(z.dh, z.dw, CV_32FC1), my(z.dh, z.dw, CV_32FC1);
            for (int y = 0; y < z.dh; ++y)
                for (int x = 0; x < z.dw; ++x) {
                    // Column 0 maps to 0 and column dw - 1 to sw - 1: for 64 to 100 columns, x =
                    // 99 gives 99 * 63 / 99 = 63. The divisions need target sides of at least 2,
                    // which the listed sizes meet.
                    mx.at<float>(y, x) = static_cast<float>(double(x) * (z.sw - 1) / (z.dw - 1));
                    my.at<float>(y, x) = static_cast<float>(double(y) * (z.sh - 1) / (z.dh - 1));
                }
            cv::Mat want;
            // Positions on the last row or column have a neighbour outside the source. Replicating
            // the border gives that neighbour the edge value, so a tiny rounding of the position
            // cannot pull in a foreign colour.
            cv::remap(src, want, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            cv::Mat got(want.size(), want.type(), cv::Scalar::all(0));
            qvimage s = wrap(src), d = wrap(got);
            ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, &s, &d, 'b', 0), 0);
            // OpenCV weighs in steps of 1/32: a 16-bit gradient of g shifts it by up to g/64.
            EXPECT_LE(max_diff(got, want), CV_MAT_DEPTH(type) == CV_16U ? 160 : 1);
        }
    // The worked example exactly.
    cv::Mat row = (cv::Mat_<uint8_t>(2, 3) << 0, 100, 200, 0, 100, 200), got(2, 5, CV_8UC1);
    // Three columns stretched to five sample positions 0, 0.5, 1, 1.5 and 2, which gives 0, 50,
    // 100, 150 and 200. The two rows are equal, so the vertical direction cannot disturb the
    // result.
    qvimage s = wrap(row), d = wrap(got);
    ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, &s, &d, 'b', 0), 0);
    EXPECT_EQ(max_diff(got, (cv::Mat_<uint8_t>(2, 5) << 0, 50, 100, 150, 200, 0, 50, 100, 150, 200)), 0);
}

// Source position of a rotation (double), as the inverse affine matrix of warpAffine.
cv::Mat rotation_matrix(double cx, double cy, double angle, double p, double q, double xs, double ys)
{
    // The factor turns degrees into radians. The matrix takes target coordinates to source
    // coordinates, hence WARP_INVERSE_MAP at the call.
    const double th = angle * 0.017453292519943295, s = std::sin(th), c = std::cos(th);
    // The factor p scales the horizontal source offset and q divides the horizontal target offset.
    // With angle 0, p = q = 1 and no shifts, m1 = 1, m2 = m3 = 0 and m4 = -1, and the matrix
    // becomes the identity. In general target point (cx - xs, cy - ys) maps to the centre.
    const double m1 = p * c / q, m2 = p * s, m3 = s / q, m4 = -c;
    // x' = cx + m1 (x + xs - cx) + m2 (y + ys - cy); y' = cy - m3 (x + xs - cx) - m4 (y + ys - cy)
    return (cv::Mat_<double>(2, 3) << m1, m2, cx + m1 * (xs - cx) + m2 * (ys - cy), -m3, -m4,
            cy - m3 * (xs - cx) - m4 * (ys - cy));
}

// Computes source positions independently, uses them to choose the pixels worth comparing, then
// checks both kernels against warpAffine. The blocks loop repeats the comparison with
// QVIP8_GEOT_BLOCKS set and expects the same tolerances.
TEST(GeometryOpenCV, RotationMatchesWarpAffine)
{
    for (int type : {CV_8UC1, CV_8UC3, CV_16UC1})
        for (int blocks = 0; blocks < 2; ++blocks)
            for (double angle : {30.0, -71.5, 180.0}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " blocks " << blocks << " angle " << angle);
                const int W = 61, H = 47;
                cv::Mat src = smooth_image(H, W, type);
                const double cx = 30.2, cy = 22.9, p = 1.2, q = 0.9, xs = 0.75, ys = -1.5;
                const cv::Mat M = rotation_matrix(cx, cy, angle, p, q, xs, ys);
                // Where the source position lies a pixel inside the source.
                cv::Mat inside(H, W, CV_8UC1, cv::Scalar(0)), ties(H, W, CV_8UC1, cv::Scalar(0));
                int tie_count = 0, inner = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const double sx = M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2);
                        const double sy = M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2);
                        // A margin of one pixel keeps the four bilinear neighbours inside the
                        // source. Nearer the edge the result depends on how each library treats
                        // the border, which is not compared here.
                        if (sx < 1 || sx > W - 2 || sy < 1 || sy > H - 2) continue;
                        ++inner;
                        inside.at<uint8_t>(y, x) = 255;
                        // Nearest sampling jumps to the next pixel at a fraction of one half, so
                        // positions within 1/1024 of it may be rounded differently by the two
                        // libraries.
                        auto near_half = [](double v) { return std::fabs(v - std::floor(v) - 0.5) < 1.0 / 1024; };
                        if (near_half(sx) || near_half(sy)) ++tie_count;
                        else ties.at<uint8_t>(y, x) = 255;  // compared for nearest
                    }
                // Fewer than one percent of the inner pixels may be left out as ties. The strict
                // comparison also fails when inner is 0, so an empty comparison cannot pass.
                EXPECT_LT(tie_count * 100, inner);
                qvimage s = wrap(src);
                const double centre[2] = {cx, cy};
                for (int bil = 0; bil < 2; ++bil) {
                    cv::Mat want, got(H, W, type, cv::Scalar::all(0));
                    cv::warpAffine(src, want, M, src.size(),
                                   (bil ? cv::INTER_LINEAR : cv::INTER_NEAREST) | cv::WARP_INVERSE_MAP,
                                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
                    qvimage d = wrap(got);
                    // The kernel letter and the blocks flag share one mode argument, so they are
                    // combined with a bitwise or.
                    const int mode = (bil ? 'b' : 'n') | (blocks ? QVIP8_GEOT_BLOCKS : 0);
                    ASSERT_EQ(qvip8_geotranrotate2(nullptr, &s, &d, centre, nullptr, nullptr, angle, p, q, xs, ys, mode), 0);
                    // Despite its name, the ties mask selects the pixels that are not ties.
                    // Nearest must match exactly there; bilinear is held to 1 level for 8 bits and
                    // 160 for 16 bits, for the quantised weights described in the corner-aligned
                    // test.
                    EXPECT_LE(max_diff(got, want, bil ? inside : ties), bil ? (CV_MAT_DEPTH(type) == CV_16U ? 160 : 1) : 0)
                        << "bilinear " << bil;
                }
            }
}

// Remap maps of a radial model computed in double from its formulas.
void lens_maps(int model, const double *c, double cx, double cy, int W, int H, cv::Mat &mx, cv::Mat &my)
{
    const int M = W > H ? W : H;
    // The shorter side sets the scale. With W = 64 and H = 51, B is 50 and half is 25, so a radius
    // of 1 means 25 pixels. The truncation matters for an even side: 48 gives B = 47, offsets
    // divided by 23.5 but multiplied back by 23.
    const double B = M - 1, half = std::trunc(B / 2);
    mx.create(H, W, CV_32FC1);
    my.create(H, W, CV_32FC1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double u = (x - cx) * 2 / B, v = (y - cy) * 2 / B, r = std::hypot(u, v);
            double sx, sy;
            if (std::abs(model) == 115) {
                // For R = 1.7 and r = 1 the positive model has a = 1.89 and scales offsets by
                // about 1.24, while the negative one has a = 3.89 and scales by about 0.86. When a
                // is not positive there is no source position, and -100 puts it well outside the
                // picture.
                const double R = c[2], a = model > 0 ? R * R - r * r : R * R + r * r;
                sx = a > 0 ? cx + half * R * u / std::sqrt(a) : -100;
                sy = a > 0 ? cy + half * R * v / std::sqrt(a) : -100;
            } else {
                double rho = r;
                for (int k = 2; k <= 7; ++k) {
                    // Coefficients are indexed by their power of r. Model 3 uses the cubic term
                    // alone, model 5 powers 2 to 5, and model 7 powers 2 to 7. With c[3] = 0.12
                    // and r = 1, model 3 gives rho = 1.12, so a pixel 25 from the centre reads 28
                    // from it.
                    const bool used = model == 3 ? k == 3 : model == 5 ? k <= 5 : true;
                    if (used) rho += c[k] * std::pow(r, k);
                }
                // At the centre r is 0 and u * rho / r would be 0 / 0, so the centre is mapped to
                // itself explicitly.
                sx = r == 0 ? cx : cx + half * u * rho / r;
                sy = r == 0 ? cy : cy + half * v * rho / r;
            }
            mx.at<float>(y, x) = static_cast<float>(sx);
            my.at<float>(y, x) = static_cast<float>(sy);
        }
}

TEST(GeometryOpenCV, LensModelsMatchRemap)
{
    // Entries left out of the initialisers are zero. The array position is the power of r for the
    // polynomials, whereas the spherical models read their radius from index 2.
    const double poly3[8] = {0, 0, 0, 0.12}, poly5[8] = {0, 0, 0.02, -0.08, 0.01, 0.03};
    const double poly7[8] = {0, 0, 0.01, 0.05, -0.02, 0.01, 0.004, 0.002}, sphere[8] = {0, 0, 1.7};
    struct lc { int model; const double *c; };
    for (int type : {CV_8UC1, CV_8UC3})
        for (const lc m : {lc{3, poly3}, lc{5, poly5}, lc{7, poly7}, lc{115, sphere}, lc{-115, sphere}}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " model " << m.model);
            const int W = 64, H = 51;
            const double cx = 31.5, cy = 24.7;
            cv::Mat src = smooth_image(H, W, type), mx, my, want;
            lens_maps(m.model, m.c, cx, cy, W, H, mx, my);
            cv::remap(src, want, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
            cv::Mat inside(H, W, CV_8UC1, cv::Scalar(0));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const float sx = mx.at<float>(y, x), sy = my.at<float>(y, x);
                    // As in the rotation test, pixels are compared where all bilinear neighbours
                    // lie inside the source. This also drops the -100 positions.
                    if (sx >= 1 && sx <= W - 2 && sy >= 1 && sy <= H - 2) inside.at<uint8_t>(y, x) = 255;
                }
            // At least 1089 of the 3264 pixels must take part, so a model that throws most
            // positions outside cannot pass on a handful of pixels.
            EXPECT_GT(cv::countNonZero(inside), W * H / 3);
            cv::Mat got(H, W, type, cv::Scalar::all(0));
            qvimage s = wrap(src), d = wrap(got);
            const double centre[2] = {cx, cy};
            ASSERT_EQ(qvip8_geotranpincushion2(nullptr, &s, &d, m.model, m.c, centre, 1, 1, 1, 'b'), 0);
            EXPECT_LE(max_diff(got, want, inside), 1);
        }
}

// The monomials 1, x, y, x^2, xy, y^2, ... of the polynomial warp.
std::vector<double> monomials(double x, double y, int terms)
{
    // Terms are produced by rising degree, and within a degree by falling power of x, stopping at
    // the requested count even in mid-degree. For x = 2, y = 3 and six terms the result is 1, 2,
    // 3, 4, 6, 9. At x = 0 or y = 0 the constant term stays 1, since pow(0, 0) is 1.
    std::vector<double> m;
    for (int d = 0; (int)m.size() < terms; ++d)
        for (int e = d; e >= 0 && (int)m.size() < terms; --e) m.push_back(std::pow(x, e) * std::pow(y, d - e));
    return m;
}

TEST(GeometryOpenCV, PolynomialWarpMatchesSolveAndRemap)
{
    const int W = 48, H = 40;
    // Random content suits a nearest comparison: neighbouring pixels are unrelated, so a position
    // wrong by one pixel usually shows as a large difference.
    cv::Mat src = random_image(H, W, CV_8UC1, 5);
    qvimage s = wrap(src);
    for (int order : {1, 2, 3}) {
        SCOPED_TRACE(order);
        // The order is one more than the degree: orders 1, 2 and 3 have 1, 3 and 6 terms for a
        // constant, a linear and a quadratic mapping.
        const int T = order * (order + 1) / 2;
        // Points from a known polynomial of that degree.
        auto fx = [&](double x, double y) {
            // With order 1 the mapping is constant, so every target pixel reads position (2.3,
            // 3.2), which nearest sampling takes as source pixel (2, 3).
            double v = 2.3;
            if (order >= 2) v += 0.93 * x + 0.04 * y;
            if (order >= 3) v += 0.002 * x * x - 0.001 * x * y + 0.0015 * y * y;
            return v;
        };
        auto fy = [&](double x, double y) {
            double v = 3.2;
            if (order >= 2) v += -0.03 * x + 1.07 * y;
            if (order >= 3) v += 0.001 * x * y - 0.002 * y * y;
            return v;
        };
        // Sixteen points exceed the six unknowns of the largest case. They lie on a polynomial of
        // the fitted degree, so the least-squares fit has no residual beyond rounding and both
        // fits should find the same mapping.
        const int n = 16;
        std::vector<double> dp(2 * n), sp(2 * n);
        cv::Mat A(n, T, CV_64FC1), bx(n, 1, CV_64FC1), by(n, 1, CV_64FC1);
        for (int i = 0; i < n; ++i) {
            // Stepping by 13 modulo 48 and by 7 modulo 40 scatters the points, starting (0, 3),
            // (13, 10), (26, 17), (39, 24), (4, 31). Points along one line would leave the higher
            // terms undetermined.
            dp[2 * i] = (i * 13) % W;
            dp[2 * i + 1] = (i * 7 + 3) % H;
            sp[2 * i] = fx(dp[2 * i], dp[2 * i + 1]);
            sp[2 * i + 1] = fy(dp[2 * i], dp[2 * i + 1]);
            const auto mono = monomials(dp[2 * i], dp[2 * i + 1], T);
            for (int t = 0; t < T; ++t) A.at<double>(i, t) = mono[t];
            bx.at<double>(i) = sp[2 * i];
            by.at<double>(i) = sp[2 * i + 1];
        }
        cv::Mat ax, ay;
        // The system has more rows than columns, which the SVD method solves in the least-squares
        // sense. The x and y positions are separate fits over the same matrix.
        ASSERT_TRUE(cv::solve(A, bx, ax, cv::DECOMP_SVD));
        ASSERT_TRUE(cv::solve(A, by, ay, cv::DECOMP_SVD));
        cv::Mat mx(H, W, CV_32FC1), my(H, W, CV_32FC1), compare(H, W, CV_8UC1, cv::Scalar(0));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto mono = monomials(x, y, T);
                double sx = 0, sy = 0;
                for (int t = 0; t < T; ++t) {
                    sx += ax.at<double>(t) * mono[t];
                    sy += ay.at<double>(t) * mono[t];
                }
                mx.at<float>(y, x) = static_cast<float>(sx);
                my.at<float>(y, x) = static_cast<float>(sy);
                // The margin is wider than in the rotation test because the two sets of
                // coefficients come from separate fits and may differ slightly.
                auto tie = [](double v) { return std::fabs(v - std::floor(v) - 0.5) < 0.01; };
                if (!tie(sx) && !tie(sy) && sx > 0 && sy > 0 && sx < W - 1 && sy < H - 1) compare.at<uint8_t>(y, x) = 255;
            }
        cv::Mat want, got(H, W, CV_8UC1, cv::Scalar(0));
        cv::remap(src, want, mx, my, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
        qvimage d = wrap(got);
        // Source points are passed before target points, although the fitted mapping runs from
        // target to source.
        ASSERT_EQ(qvip8_geotranwarp2(nullptr, &s, &d, n, sp.data(), dp.data(), 'n', order), 0);
        // More than 960 of the 1920 pixels must be compared, which guards against a mask that
        // excludes nearly everything.
        EXPECT_GT(cv::countNonZero(compare), W * H / 2);
        EXPECT_EQ(max_diff(got, want, compare), 0);
    }
}

}  // namespace
