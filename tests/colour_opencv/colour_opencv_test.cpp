// The colour kernels against OpenCV's colour conversions, where both follow the
// same standard. Component swaps must agree exactly. The YCrCb and grey kernels
// use their own fixed-point coefficients (8-bit weights in 1/256, 16-bit in
// 1/4096) and truncating or half-up rounding, so they may differ from OpenCV by
// the coefficient difference times the input range plus the rounding of both
// sides; each test computes that bound from the coefficients and checks it.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "primitives/colour_tables.hpp"
#include "qv_colour_kernels.h"

namespace {

using namespace qv::colour;

// Colours whose components run over 0, 3, 6, ..., 252, 255 (both ends and every
// third value: 87^3 pixels), in a single-row image of three channels. All 2^24
// colours would take seconds under the sanitizers for little more coverage.
cv::Mat all_colours()
{
    std::vector<int> v;
    for (int x = 0; x < 255; x += 3) v.push_back(x);
    v.push_back(255);
    const int n = int(v.size());
    cv::Mat m(1, n * n * n, CV_8UC3);
    uint8_t *p = m.ptr<uint8_t>();
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            for (int c = 0; c < n; ++c, p += 3) {
                p[0] = uint8_t(v[a]);
                p[1] = uint8_t(v[b]);
                p[2] = uint8_t(v[c]);
            }
    return m;
}

const cv::Mat &colours()
{
    static const cv::Mat m = all_colours();
    return m;
}

cv::Mat random_image(int type, int rows, int cols, double lo, double hi)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(12345);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

size_t pixels(const cv::Mat &m) { return m.total(); }

// Largest absolute difference per channel between two images of equal shape.
std::vector<double> max_diff(const cv::Mat &a, const cv::Mat &b)
{
    std::vector<cv::Mat> ca, cb;
    cv::split(a, ca);
    cv::split(b, cb);
    std::vector<double> d;
    for (size_t i = 0; i < ca.size(); ++i) {
        cv::Mat x, y, diff;
        ca[i].convertTo(x, CV_64F);
        cb[i].convertTo(y, CV_64F);
        cv::absdiff(x, y, diff);
        double mx;
        cv::minMaxLoc(diff, nullptr, &mx);
        d.push_back(mx);
    }
    return d;
}

bool same_bytes(const cv::Mat &a, const cv::Mat &b)
{
    return a.size == b.size && a.type() == b.type() &&
           std::equal(a.datastart, a.dataend, b.datastart);
}

// ---- component order: exact ------------------------------------------------------

TEST(ColourOpenCV, RgbBgrSwapsAreExact)
{
    struct Case { int type; pfclxfunc swap1i, swap2n; double hi; };
    for (Case c : {Case{CV_8UC3, npfclx1_RGB3toBGR3_1i, npfclx1_RGBxtoBGRx_2n, 256},
                   Case{CV_16UC3, npfclx2_RGB3toBGR3_1i, npfclx2_RGBxtoBGRx_2n, 65536},
                   Case{CV_32FC3, npfclxf_RGB3toBGR3_1i, npfclxf_RGBxtoBGRx_2n, 1.0}}) {
        cv::Mat src = random_image(c.type, 67, 129, 0, c.hi), want;
        cv::cvtColor(src, want, cv::COLOR_BGR2RGB);
        cv::Mat inplace = src.clone(), copied(src.size(), src.type());
        c.swap1i(inplace.data, inplace.data, 0, 0, pixels(src), 0, nullptr);
        c.swap2n(src.data, copied.data, src.elemSize(), copied.elemSize(), pixels(src), 0, nullptr);
        EXPECT_TRUE(same_bytes(want, inplace)) << c.type;
        EXPECT_TRUE(same_bytes(want, copied)) << c.type;
    }
    // Four components: the fourth stays where it is.
    cv::Mat src4 = random_image(CV_8UC4, 31, 77, 0, 256), want4;
    cv::cvtColor(src4, want4, cv::COLOR_BGRA2RGBA);
    cv::Mat in4 = src4.clone(), strided4 = src4.clone();
    npfclx1_RGB4toBGR4_1i(in4.data, nullptr, 0, 0, pixels(in4), 0, nullptr);
    npfclx1_RGBxtoBGRx_2n(strided4.data, strided4.data, 4, 4, pixels(strided4), 0, nullptr);
    EXPECT_TRUE(same_bytes(want4, in4));
    EXPECT_TRUE(same_bytes(want4, strided4));
    cv::Mat src16 = random_image(CV_16UC4, 17, 33, 0, 65536), want16;
    cv::cvtColor(src16, want16, cv::COLOR_BGRA2RGBA);
    npfclx2_RGB4toBGR4_1i(src16.data, nullptr, 0, 0, pixels(src16), 0, nullptr);
    EXPECT_TRUE(same_bytes(want16, src16));
    // Three to four components: the destination's pad (255 here, as OpenCV fills
    // it) is left alone.
    cv::Mat src3 = random_image(CV_8UC3, 29, 41, 0, 256), want34;
    cv::cvtColor(src3, want34, cv::COLOR_RGB2BGRA);
    cv::Mat out34(src3.size(), CV_8UC4, cv::Scalar::all(255));
    npfclx1_RGBxtoBGRx_2n(src3.data, out34.data, 3, 4, pixels(src3), 0, nullptr);
    EXPECT_TRUE(same_bytes(want34, out34));
}

// ---- grey --------------------------------------------------------------------

TEST(ColourOpenCV, GreyWithinTheRoundingOfTheWeights)
{
    // Grey = (29 B + 150 G + 76 R) >> 8: weights 1/256 below 0.114, 0.587, 0.299
    // by up to 0.0008, 0.0011 and 0.0021 (at most 0.0040 * 255 = 1.0 low), and a
    // truncation where OpenCV rounds (up to 1 low): ours lies 0 to 2 below.
    const cv::Mat &bgr = colours();
    cv::Mat want, ours(bgr.size(), CV_8UC1);
    cv::cvtColor(bgr, want, cv::COLOR_BGR2GRAY);
    npfclx1_matrix3sl8r0(bgr.data, ours.data, 3, 1, pixels(bgr), 255, BGRtoGREYmatrix8);
    cv::Mat diff;
    cv::subtract(want, ours, diff, cv::noArray(), CV_16S);
    double lo, hi;
    cv::minMaxLoc(diff, &lo, &hi);
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 2);
    // The same weights for RGB order through the RGB table.
    cv::Mat rgb, ours_rgb(bgr.size(), CV_8UC1);
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    npfclx1_matrix3sl8r0(rgb.data, ours_rgb.data, 3, 1, pixels(rgb), 255, RGBtoGREYmatrix8);
    EXPECT_TRUE(same_bytes(ours, ours_rgb));

    // Float: the same weights as OpenCV in double, summed in float; equal to a
    // few units in the last place.
    cv::Mat f = random_image(CV_32FC3, 64, 64, 0, 1), wantf, oursf(f.size(), CV_32FC1);
    cv::cvtColor(f, wantf, cv::COLOR_BGR2GRAY);
    npfclxf_matrix3r0(f.data, oursf.data, 12, 4, pixels(f), 0, BGRtoGREYmatrixd);
    EXPECT_LE(max_diff(wantf, oursf)[0], 1e-6);

    // Grey to colour: every component the grey value, as OpenCV's GRAY2BGR.
    cv::Mat g = random_image(CV_8UC1, 40, 40, 0, 256), wantc, oursc(g.size(), CV_8UC3);
    cv::cvtColor(g, wantc, cv::COLOR_GRAY2BGR);
    npfclx1_matrix31sl8r0(g.data, oursc.data, 1, 3, pixels(g), 255, GREYtoBGRmatrix8);
    EXPECT_TRUE(same_bytes(wantc, oursc));
}

// ---- YCrCb -------------------------------------------------------------------

// The standard YCrCb rows (as OpenCV uses them): Y = 0.299 R + 0.587 G + 0.114 B,
// Cr = 0.713 (R - Y), Cb = 0.564 (B - Y); inverse R = Y + 1.403 (Cr - c),
// G = Y - 0.714 (Cr - c) - 0.344 (Cb - c), B = Y + 1.773 (Cb - c).
const double kToYcc[3][3] = {{0.299, 0.587, 0.114},
                             {0.713 * (1 - 0.299), -0.713 * 0.587, -0.713 * 0.114},
                             {-0.564 * 0.299, -0.564 * 0.587, 0.564 * (1 - 0.114)}};
const double kFromYcc[3][3] = {{1, 1.403, 0}, {1, -0.714, -0.344}, {1, 0, 1.773}};

// Bound on |ours - OpenCV| per output row: the coefficient differences times the
// range each input spans, plus the rounding of both sides (`rounding`).
std::vector<double> bound(const int32_t *m, double scale, const double (*standard)[3], const double range[3],
                          double rounding)
{
    std::vector<double> b;
    for (int k = 0; k < 3; ++k) {
        double e = rounding;
        for (int j = 0; j < 3; ++j) e += std::fabs(m[4 * k + j] / scale - standard[k][j]) * range[j];
        b.push_back(std::floor(e));
    }
    return b;
}

TEST(ColourOpenCV, YcrcbEightBitWithinTheCoefficientBound)
{
    const cv::Mat &rgb = colours();  // the colour grid, read as R, G, B
    cv::Mat want, ours(rgb.size(), CV_8UC3);
    cv::cvtColor(rgb, want, cv::COLOR_RGB2YCrCb);
    npfclx1_RGBtoYCrCb8(rgb.data, ours.data, 3, 3, pixels(rgb), 0, RGBtoYCRCBmatrix8);
    // Rounding: ours half up (0.5), OpenCV rounds Y and then the chrominance from
    // the rounded Y (0.5 + 0.5 * 0.713).
    const double full[3] = {255, 255, 255};
    std::vector<double> tol = bound(RGBtoYCRCBmatrix8, 256, kToYcc, full, 0.5 + 0.5 + 0.5 * 0.713);
    std::vector<double> d = max_diff(want, ours);
    for (int k = 0; k < 3; ++k) EXPECT_LE(d[k], tol[k]) << "component " << k << " (bound " << tol[k] << ")";
    // The general kernel at W = 255 is the same conversion.
    cv::Mat general(rgb.size(), CV_8UC3);
    npfclx1_RGBtoYCrCb(rgb.data, general.data, 3, 3, pixels(rgb), 255, RGBtoYCRCBmatrix8);
    EXPECT_TRUE(same_bytes(ours, general));

    // Back: Y, Cr, Cb triples over the same grid; the chrominance inputs span +-128 around the
    // centre, the luminance weight is exact; both sides round once (0.5 each).
    const cv::Mat &ycc = colours();
    cv::Mat wantb, oursb(ycc.size(), CV_8UC3);
    cv::cvtColor(ycc, wantb, cv::COLOR_YCrCb2RGB);
    npfclx1_YCrCb8toRGB(ycc.data, oursb.data, 3, 3, pixels(ycc), 0, YCRCBtoRGBmatrix8);
    const double centred[3] = {255, 128, 128};
    std::vector<double> tolb = bound(YCRCBtoRGBmatrix8, 256, kFromYcc, centred, 1.0);
    std::vector<double> db = max_diff(wantb, oursb);
    for (int k = 0; k < 3; ++k) EXPECT_LE(db[k], tolb[k]) << "component " << k << " (bound " << tolb[k] << ")";
}

TEST(ColourOpenCV, YcrcbSixteenBitWithinTheCoefficientBound)
{
    // The 12-bit coefficients differ from the standard by up to 5/4096, which is
    // up to about 150 units of 65535 for a sum of three full-range inputs.
    cv::Mat rgb = random_image(CV_16UC3, 128, 128, 0, 65536), want, ours(rgb.size(), CV_16UC3);
    cv::cvtColor(rgb, want, cv::COLOR_RGB2YCrCb);
    npfclx2_RGBtoYCrCb(rgb.data, ours.data, 6, 6, pixels(rgb), 65535, RGBtoYCRCBmatrix12);
    const double full[3] = {65535, 65535, 65535};
    std::vector<double> tol = bound(RGBtoYCRCBmatrix12, 4096, kToYcc, full, 0.5 + 0.5 + 0.5 * 0.713);
    std::vector<double> d = max_diff(want, ours);
    for (int k = 0; k < 3; ++k) EXPECT_LE(d[k], tol[k]) << "component " << k << " (bound " << tol[k] << ")";

    cv::Mat ycc = random_image(CV_16UC3, 128, 128, 0, 65536), wantb, oursb(ycc.size(), CV_16UC3);
    cv::cvtColor(ycc, wantb, cv::COLOR_YCrCb2RGB);
    npfclx2_YCrCbtoRGB(ycc.data, oursb.data, 6, 6, pixels(ycc), 65535, YCRCBtoRGBmatrix12);
    const double centred[3] = {65535, 32768, 32768};
    std::vector<double> tolb = bound(YCRCBtoRGBmatrix12, 4096, kFromYcc, centred, 1.0);
    std::vector<double> db = max_diff(wantb, oursb);
    for (int k = 0; k < 3; ++k) EXPECT_LE(db[k], tolb[k]) << "component " << k << " (bound " << tolb[k] << ")";
}

// ---- CMY and CMYK: the formulas through OpenCV's arithmetic ----------------------

TEST(ColourOpenCV, CmyAndCmykFollowTheFormulas)
{
    cv::Mat rgb = random_image(CV_8UC3, 50, 70, 0, 256);
    cv::Mat want_cmy = cv::Scalar::all(255) - rgb, cmy(rgb.size(), CV_8UC3);
    npfclx1_RGBtoCMY(rgb.data, cmy.data, 3, 3, pixels(rgb), 0, nullptr);
    EXPECT_TRUE(same_bytes(want_cmy, cmy));

    std::vector<cv::Mat> ch;
    cv::split(rgb, ch);
    cv::Mat x = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    std::vector<cv::Mat> want_ch = {x - ch[0], x - ch[1], x - ch[2], cv::Scalar::all(255) - x};
    cv::Mat want_cmyk, cmyk(rgb.size(), CV_8UC4);
    cv::merge(want_ch, want_cmyk);
    npfclx1_RGBtoCMYK(rgb.data, cmyk.data, 3, 4, pixels(rgb), 0, nullptr);
    EXPECT_TRUE(same_bytes(want_cmyk, cmyk));

    // Back from arbitrary CMYK: R = 255 - min(255, C + K), the sum saturating as
    // OpenCV's addition does.
    cv::Mat any = random_image(CV_8UC4, 50, 70, 0, 256), back(any.size(), CV_8UC3);
    std::vector<cv::Mat> a;
    cv::split(any, a);
    std::vector<cv::Mat> want_rgb(3);
    for (int c = 0; c < 3; ++c) {
        cv::Mat sum;
        cv::add(a[c], a[3], sum);
        cv::subtract(cv::Scalar::all(255), sum, want_rgb[c]);
    }
    cv::Mat want_back;
    cv::merge(want_rgb, want_back);
    npfclx1_CMYKtoRGB(any.data, back.data, 4, 3, pixels(any), 0, nullptr);
    EXPECT_TRUE(same_bytes(want_back, back));
}

// ---- brightness, saturation, hue ---------------------------------------------

TEST(ColourOpenCV, FloatBshMatchesHsv)
{
    // Same definitions: V = max, S = (max - min) / max, H in degrees.
    cv::Mat rgb = random_image(CV_32FC3, 100, 100, 0, 1), hsv, ours(rgb.size(), CV_32FC3);
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
    npfclxf_RGBtoBSH(rgb.data, ours.data, 12, 12, pixels(rgb), 0, nullptr);
    for (size_t i = 0; i < pixels(rgb); ++i) {
        const float *h = hsv.ptr<float>() + 3 * i, *o = ours.ptr<float>() + 3 * i;
        ASSERT_NEAR(h[2], o[0], 1e-6);
        ASSERT_NEAR(h[1], o[1], 1e-5);
        float dh = std::fabs(h[0] - o[2]);
        ASSERT_LE(std::min(dh, 360 - dh), 1e-3) << i;
    }
    // And back (OpenCV takes H, S, V; ours V, S, H).
    cv::Mat back, oursb(rgb.size(), CV_32FC3);
    cv::cvtColor(hsv, back, cv::COLOR_HSV2RGB);
    npfclxf_BSHtoRGB(ours.data, oursb.data, 12, 12, pixels(rgb), 0, nullptr);
    EXPECT_LE(max_diff(back, oursb)[0], 1e-5);
}

TEST(ColourOpenCV, EightBitBshMatchesFullRangeHsv)
{
    // Hue in 1/256 of a turn, as OpenCV's full-range HSV; V exact, S and H within
    // one unit (OpenCV divides through rounded reciprocal tables).
    const cv::Mat &rgb = colours();
    cv::Mat hsv, ours(rgb.size(), CV_8UC3);
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV_FULL);
    npfclx1_RGBtoBSH(rgb.data, ours.data, 3, 3, pixels(rgb), 0, nullptr);
    const uint8_t *h = hsv.ptr<uint8_t>(), *o = ours.ptr<uint8_t>();
    size_t bad = 0;
    for (size_t i = 0; i < pixels(rgb); ++i) {
        int dh = std::abs(int(h[3 * i]) - int(o[3 * i + 2]));
        if (h[3 * i + 2] != o[3 * i] || std::abs(int(h[3 * i + 1]) - int(o[3 * i + 1])) > 1 ||
            std::min(dh, 256 - dh) > 1)
            ++bad;
    }
    EXPECT_EQ(0u, bad);
}

}  // namespace
