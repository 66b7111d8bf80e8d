// Neighbourhood operations on 4096 x 4096 8-bit images: integer and real
// convolution, median, 3x3 and 15x15 erosion, Sobel. Agreement is checked on
// the interior (the borders follow different rules).
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_spatial_edges.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"

namespace {
constexpr int W = 4096, H = 4096;

bool same_interior(const cv::Mat &a, const cv::Mat &b, int m)
{
    const cv::Rect r(m, m, W - 2 * m, H - 2 * m);
    return cv::countNonZero(a(r) != b(r)) == 0;
}

// Interior pixels differ by at most 1 (the two sides round differently).
bool near_interior(const cv::Mat &a, const cv::Mat &b, int m)
{
    const cv::Rect r(m, m, W - 2 * m, H - 2 * m);
    cv::Mat d;
    cv::absdiff(a(r), b(r), d);
    double mx = 0;
    cv::minMaxLoc(d, nullptr, &mx);
    return mx <= 1;
}
}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat a(H, W, CV_8UC1), b(H, W, CV_8UC1), c(H, W, CV_8UC1), blobs(H, W, CV_8UC1);
    cv::randu(a, 0, 256);
    // Blobs: smoothed noise thresholded, 0 or 255.
    cv::Mat noise(H / 16, W / 16, CV_8UC1), big;
    cv::randu(noise, 0, 256);
    cv::resize(noise, big, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
    blobs = big > 128;
    static qvimage qa = bench::wrap(a.data, W, H, a.step[0], QVIM_UINT8, 8),
                   qb = bench::wrap(b.data, W, H, b.step[0], QVIM_UINT8, 8),
                   qblobs = bench::wrap(blobs.data, W, H, blobs.step[0], QVIM_UINT8, 8);

    static const int32_t c3[9] = {1, 2, 1, 2, 8, 2, 1, 2, 1};
    static const cv::Mat k3 = (cv::Mat_<float>(3, 3) << 1, 2, 1, 2, 8, 2, 1, 2, 1) / 20.0;
    bench::add("NxNconvolve 3x3 general / filter2D", [] { qvip8_NxNconvolve(nullptr, &qa, &qb, 3, c3, 0, 0, 0); },
               [] { cv::filter2D(a, c, CV_8U, k3); });
    static int32_t c5[25];
    static cv::Mat k5(5, 5, CV_32F);
    for (int i = 0; i < 25; ++i) {
        c5[i] = 1 + (i % 5) * (i / 5) % 4;
        k5.at<float>(i / 5, i % 5) = static_cast<float>(c5[i]);
    }
    static const float sum5 = static_cast<float>(cv::sum(k5)[0]);
    k5 /= sum5;
    bench::add("NxNconvolve 5x5 general / filter2D", [] { qvip8_NxNconvolve(nullptr, &qa, &qb, 5, c5, 0, 0, 0); },
               [] { cv::filter2D(a, c, CV_8U, k5); });
    // Real coefficients: the same 5 x 5 set, normalised, applied as it is
    // (divisor 1) on both sides.
    static float f5[25];
    for (int i = 0; i < 25; ++i) f5[i] = k5.at<float>(i / 5, i % 5);
    bench::add(
        "NxNconvolvef 5x5 real / filter2D (CV_32F kernel)",
        [] { qvip8_NxNconvolvef(nullptr, &qa, &qb, 5, f5, 0.0, 1.0, 0); }, [] { cv::filter2D(a, c, -1, k5); },
        [] { return near_interior(b, c, 2); });
    bench::add(
        "3x3median / medianBlur 3", [] { qvip8_3x3median(nullptr, &qa, &qb); }, [] { cv::medianBlur(a, c, 3); },
        [] { return same_interior(b, c, 1); });
    bench::add(
        "morperode3x3 / erode 3x3", [] { qvip8_morperode3x3(nullptr, &qblobs, &qb); },
        [] { cv::erode(blobs, c, cv::Mat::ones(3, 3, CV_8U)); },
        [] { return same_interior(b, c & 128, 1); });
    static const std::vector<uint8_t> square(225, QVMORPH_MEMBER);
    bench::add(
        "morperode 15x15 square / erode 15x15",
        [] { qvip8_morperode(nullptr, &qblobs, &qb, square.data(), 15, 0, 10, nullptr); },
        [] { cv::erode(blobs, c, cv::Mat::ones(15, 15, CV_8U)); },
        [] { return same_interior(b, c & 128, 7); });
    // The gradient magnitude scaled by 255/1140 (the largest magnitude to
    // 255), as a user computes it with the peer: both derivatives, their
    // magnitude, the scaled conversion to 8 bits.
    static cv::Mat gx(H, W, CV_32F), gy(H, W, CV_32F), mag(H, W, CV_32F);
    bench::add(
        "3x3sobel mode 0 / Sobel x, Sobel y, magnitude, convertTo",
        [] { qvip8_3x3sobel(nullptr, &qa, &qb, 0); },
        [] {
            cv::Sobel(a, gx, CV_32F, 1, 0, 3);
            cv::Sobel(a, gy, CV_32F, 0, 1, 3);
            cv::magnitude(gx, gy, mag);
            mag.convertTo(c, CV_8U, 255.0 / 1140.0);
        },
        [] { return near_interior(b, c, 1); });
}
