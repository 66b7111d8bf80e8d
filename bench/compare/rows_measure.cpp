// Measurements of a 4096 x 4096 8-bit image: mass centres, the centre of
// nonzero pixels and the largest value, against cv::moments and cv::minMaxLoc
// (the moments themselves are in rows_moments.cpp).
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_measure.h"

namespace {
constexpr int W = 4096, H = 4096;
}

// Images and results are static since the lambdas use them without capturing them. randu excludes
// its upper bound, so a holds 0 to 255 and bin 0 or 1. Mass centres may differ by 1e-9 of the
// value, about 2e-6 pixel at 2000. The nonzero sums are compared exactly: the largest possible,
// 4096 * 8386560 = 34351349760, is far below 2^53, so a double holds it. For the largest value the
// position must match too, even where several pixels share it.
QV_COMPARE_ROWS
{
    static cv::Mat a(H, W, CV_8UC1), bin(H, W, CV_8UC1);
    cv::randu(a, 0, 256);
    cv::randu(bin, 0, 2);
    static qvimage qa = bench::wrap(a.data, W, H, a.step[0], QVIM_UINT8, 8),
                   qbin = bench::wrap(bin.data, W, H, bin.step[0], QVIM_UINT8, 8);
    static cv::Moments cm, cb;
    auto close = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * std::fabs(y); };
    static double mass, xc, yc;
    bench::add(
        "mass centre 8-bit / moments", [] { qvip8_masscenter(nullptr, &qa, &mass, &xc, &yc); },
        [] { cm = cv::moments(a, false); }, [close] { return close(xc, cm.m10 / cm.m00) && close(yc, cm.m01 / cm.m00); });
    static uint64_t n, xs, ys;
    bench::add(
        "nonzero centre 8-bit / moments(binary)", [] { qvip8_masscenterbin(nullptr, &qbin, &n, &xs, &ys); },
        [] { cb = cv::moments(bin, true); }, [] { return double(xs) == cb.m10 && double(ys) == cb.m01; });
    static qvxy at;
    static int value, count;
    static double lo, hi;
    static cv::Point plo, phi;
    bench::add(
        "largest value 8-bit / minMaxLoc", [] { qvip8_findpixelmax(nullptr, &qa, &at, &value, &count); },
        [] { cv::minMaxLoc(a, &lo, &hi, &plo, &phi); },
        [] { return value == int(hi) && at.x == phi.x && at.y == phi.y; });
}
