// Everyday spatial calls on 2048 x 2048 images beside OpenCV's: the polynomial
// warp (affine) and the rotation, separable and box integer convolutions, real
// convolution of a float image, binary opening and 3x3 dilation. The warps and
// the filters round differently from the peer's; agreement is checked where
// the two sides compute the same values.
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_geometry.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"

namespace {
constexpr int W = 2048, H = 2048;

// Interior pixels differ by at most tol.
bool near_interior(const cv::Mat &a, const cv::Mat &b, int m, double tol)
{
    const cv::Rect r(m, m, W - 2 * m, H - 2 * m);
    cv::Mat d;
    cv::absdiff(a(r), b(r), d);
    double mx = 0;
    cv::minMaxLoc(d, nullptr, &mx);
    return mx <= tol;
}
}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat a(H, W, CV_8UC1), b(H, W, CV_8UC1), c(H, W, CV_8UC1), blobs(H, W, CV_8UC1);
    static cv::Mat fa(H, W, CV_32FC1), fb(H, W, CV_32FC1), fc(H, W, CV_32FC1);
    // A smooth image (the warps' samples are comparable) and blobs 0 or 255.
    cv::Mat noise(H / 16, W / 16, CV_8UC1), big;
    cv::randu(noise, 0, 256);
    cv::resize(noise, a, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
    blobs = a > 128;
    a.convertTo(fa, CV_32F, 1.0 / 255);
    static qvimage qa = bench::wrap(a.data, W, H, a.step[0], QVIM_UINT8, 8),
                   qb = bench::wrap(b.data, W, H, b.step[0], QVIM_UINT8, 8),
                   qblobs = bench::wrap(blobs.data, W, H, blobs.step[0], QVIM_UINT8, 8),
                   qfa = bench::wrap(fa.data, W, H, fa.step[0], QVIM_FLOAT, 0),
                   qfb = bench::wrap(fb.data, W, H, fb.step[0], QVIM_FLOAT, 0);

    // Rotation by 30 degrees about the centre: destination (X, Y) samples the
    // source at M (X, Y, 1).
    static const double ang = 30 * M_PI / 180, cs = std::cos(ang), sn = std::sin(ang);
    static const double M[6] = {cs, -sn, W / 2.0 - cs * W / 2.0 + sn * H / 2.0,
                                sn, cs,  H / 2.0 - sn * W / 2.0 - cs * H / 2.0};
    static double dpts[8], spts[8];
    for (int i = 0; i < 4; ++i) {
        const double x = (i & 1) ? W - 1 : 0, y = (i & 2) ? H - 1 : 0;
        dpts[2 * i] = x;
        dpts[2 * i + 1] = y;
        spts[2 * i] = M[0] * x + M[1] * y + M[2];
        spts[2 * i + 1] = M[3] * x + M[4] * y + M[5];
    }
    static const cv::Mat Mi = (cv::Mat_<double>(2, 3) << M[0], M[1], M[2], M[3], M[4], M[5]);
    bench::add(
        "geotranwarp2 affine bilinear / warpAffine LINEAR",
        [] { qvip8_geotranwarp2(nullptr, &qa, &qb, 4, spts, dpts, 'b', 2); },
        [] { cv::warpAffine(a, c, Mi, c.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP); },
        [] { return near_interior(b, c, W / 4, 2); });
    bench::add(
        "geotranwarp2 affine nearest / warpAffine NEAREST",
        [] { qvip8_geotranwarp2(nullptr, &qa, &qb, 4, spts, dpts, 'n', 2); },
        [] { cv::warpAffine(a, c, Mi, c.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP); });
    static const double centre[2] = {W / 2.0, H / 2.0};
    bench::add(
        "geotranrotate2 'n' 30 deg / warpAffine NEAREST",
        [] { qvip8_geotranrotate2(nullptr, &qa, &qb, centre, nullptr, nullptr, 30, 1, 1, 0, 0, 'n'); },
        [] { cv::warpAffine(a, c, Mi, c.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP); });

    // 7x7 binomial (an outer product of 1 6 15 20 15 6 1, sum 4096) and 11x11 of ones.
    static int32_t bin7[49], ones11[121];
    static const int row7[7] = {1, 6, 15, 20, 15, 6, 1};
    for (int i = 0; i < 49; ++i) bin7[i] = row7[i / 7] * row7[i % 7];
    for (auto &v : ones11) v = 1;
    static const cv::Mat k7 = (cv::Mat_<float>(1, 7) << 1, 6, 15, 20, 15, 6, 1) / 64.0;
    bench::add(
        "NxNconvolve 7x7 binomial / sepFilter2D", [] { qvip8_NxNconvolve(nullptr, &qa, &qb, 7, bin7, 0, 0, 0); },
        [] { cv::sepFilter2D(a, c, CV_8U, k7, k7); }, [] { return near_interior(b, c, 3, 1); });
    bench::add(
        "NxNconvolve 11x11 ones / blur", [] { qvip8_NxNconvolve(nullptr, &qa, &qb, 11, ones11, 0, 0, 0); },
        [] { cv::blur(a, c, cv::Size(11, 11)); }, [] { return near_interior(b, c, 5, 1); });

    // Real 7x7 on a float image, divisor 1, against filter2D with the same kernel
    // (our results carry the operation's bias of 0.5 away from 0).
    static float f7[49];
    static cv::Mat k7f(7, 7, CV_32F);
    for (int i = 0; i < 49; ++i) {
        f7[i] = static_cast<float>(1 + (i % 7) * (i / 7) % 5) / 100.0f;
        k7f.at<float>(i / 7, i % 7) = f7[i];
    }
    bench::add(
        "NxNconvolvef 7x7 float image / filter2D", [] { qvip8_NxNconvolvef(nullptr, &qfa, &qfb, 7, f7, 0.0, 1.0, 0); },
        [] { cv::filter2D(fa, fc, -1, k7f); }, [] { return near_interior(fb, fc, 3, 0.5 + 1e-4); });

    // Binary opening by a 5x5 square and 3x3 dilation.
    static const std::vector<uint8_t> sq5(25, QVMORPH_MEMBER);
    static const cv::Mat e5 = cv::Mat::ones(5, 5, CV_8U);
    bench::add(
        "morpopen 5x5 square / morphologyEx OPEN",
        [] { qvip8_morpopen(nullptr, &qblobs, &qb, sq5.data(), 5, 0, 10, nullptr); },
        [] { cv::morphologyEx(blobs, c, cv::MORPH_OPEN, e5); }, [] { return near_interior(b, c & 128, 4, 0); });
    bench::add(
        "morpdilate3x3 / dilate 3x3", [] { qvip8_morpdilate3x3(nullptr, &qblobs, &qb); },
        [] { cv::dilate(blobs, c, cv::Mat::ones(3, 3, CV_8U)); }, [] { return near_interior(b, c & 128, 1, 0); });
}
