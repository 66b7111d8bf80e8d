// Negation, plain and converting copies, histogram: 4096 x 4096 and a 1000 x 1000 window.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_point_ops.h"

namespace {
// Registers whole-image rows that share a few static matrices, with ours and the peer reading the
// same source. The in-place negation changes that source on each call, so a check is meaningful
// only when both sides of its row ran on the same contents. Several rows also reuse one
// destination, so results must be compared before another row runs.
constexpr int W = 4096, H = 4096;
}

QV_COMPARE_ROWS
{
    static cv::Mat a(H, W, CV_8UC1), b(H, W, CV_8UC1), c(H, W, CV_8UC1), w16(H, W, CV_16UC1), n8(H, W, CV_8UC1);
    cv::randu(a, 0, 256);
    cv::randu(w16, 0, 65536);
    static qvimage qa = bench::wrap(a.data, W, H, a.step[0], QVIM_UINT8, 8),
                   qb = bench::wrap(b.data, W, H, b.step[0], QVIM_UINT8, 8),
                   qw = bench::wrap(w16.data, W, H, w16.step[0], QVIM_UINT16, 16),
                   qn = bench::wrap(n8.data, W, H, n8.step[0], QVIM_UINT8, 8);
    bench::add("negate 8-bit in place / bitwise_not", [] { qvip8_pixneg(nullptr, &qa, &qa); },
               [] { cv::bitwise_not(a, a); });
    bench::add(
        "negate 8-bit into another image / bitwise_not", [] { qvip8_pixneg(nullptr, &qa, &qb); },
        [] { cv::bitwise_not(a, c); }, [] { return cv::countNonZero(b != c) == 0; });
    bench::add("copy 8-bit / copyTo", [] { qvip8_copy(nullptr, &qa, &qb); }, [] { a.copyTo(c); });
    bench::add("convert 16-bit to 8-bit (top bits) / convertTo",
               [] { qvip8_copyconvert(nullptr, &qw, &qn, 'm', 0, 0, 0); },
               [] { w16.convertTo(c, CV_8U, 1.0 / 256.0); });
    static std::vector<uint32_t> bins(256);
    static cv::Mat hist;
    bench::add(
        "histogram 8-bit, 256 bins / calcHist", [] { qvip8_histab2(nullptr, &qa, bins.data(), 256); },
        [] {
            const int channels[] = {0}, sizes[] = {256};
            // The upper bound is exclusive: 256 gives 256 bins of width 1, with value 255 in the
            // last.
            const float range[] = {0, 256};
            const float *ranges[] = {range};
            cv::calcHist(&a, 1, channels, cv::Mat(), hist, 1, sizes, ranges);
        },
        [] {
            // The peer counts in float, which is still exact here: a bin holds at most 4096 * 4096
            // = 2^24 pixels, and float represents every integer up to that.
            for (int i = 0; i < 256; ++i)
                if (bins[i] != static_cast<uint32_t>(hist.at<float>(i))) return false;
            return true;
        });
}
