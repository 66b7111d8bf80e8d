// Times qvlib operations against their OpenCV equivalents on a 4096 x 4096
// image, single-threaded, in the same run. One line per case: the best of
// several runs for each side and the ratio ours / OpenCV.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_image.h"
#include "qv_point_ops.h"

namespace {

constexpr int W = 4096, H = 4096, runs = 7;

double best_ms(const std::function<void()> &f)
{
    f();  // warm the caches and page in the buffers
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (ms < best) best = ms;
    }
    return best;
}

void line(const char *name, double ours, double cv)
{
    std::printf("%-40s %9.2f ms %9.2f ms %7.2f\n", name, ours, cv, ours / cv);
}

qvimage wrap(cv::Mat &m, int type, int bits)
{
    qvimage img;
    qvxy dims{m.cols, m.rows};
    if (qvimage_memory(&img, m.data, &dims, static_cast<int>(m.step[0]), type, bits, 1, QVIM_HINT_GREY, 0) != 0) {
        std::fprintf(stderr, "cannot describe the image\n");
        std::exit(1);
    }
    return img;
}

}  // namespace

int main()
{
    cv::setNumThreads(1);
    cv::Mat a(H, W, CV_8UC1), b(H, W, CV_8UC1), c(H, W, CV_8UC1), w16(H, W, CV_16UC1), n8(H, W, CV_8UC1);
    cv::randu(a, 0, 256);
    cv::randu(w16, 0, 65536);
    qvimage qa = wrap(a, QVIM_UINT8, 8), qb = wrap(b, QVIM_UINT8, 8), qw = wrap(w16, QVIM_UINT16, 16),
            qn = wrap(n8, QVIM_UINT8, 8);

    std::printf("%-40s %12s %12s %7s\n", "case (4096 x 4096, one thread)", "qvlib", "OpenCV", "ratio");
    line("negate 8-bit in place", best_ms([&] { qvip8_pixneg(nullptr, &qa, &qa); }),
         best_ms([&] { cv::bitwise_not(a, a); }));
    line("negate 8-bit into another image", best_ms([&] { qvip8_pixneg(nullptr, &qa, &qb); }),
         best_ms([&] { cv::bitwise_not(a, c); }));
    line("copy 8-bit", best_ms([&] { qvip8_copy(nullptr, &qa, &qb); }), best_ms([&] { a.copyTo(c); }));
    line("convert 16-bit to 8-bit (top bits)", best_ms([&] { qvip8_copyconvert(nullptr, &qw, &qn, 'm', 0, 0, 0); }),
         best_ms([&] { w16.convertTo(c, CV_8U, 1.0 / 256.0); }));
    std::vector<uint32_t> bins(256);
    cv::Mat hist;
    const int channels[] = {0}, sizes[] = {256};
    const float range[] = {0, 256};
    const float *ranges[] = {range};
    line("histogram 8-bit, 256 bins", best_ms([&] { qvip8_histab2(nullptr, &qa, bins.data(), 256); }),
         best_ms([&] { cv::calcHist(&a, 1, channels, cv::Mat(), hist, 1, sizes, ranges); }));

    // The results agree.
    qvip8_pixneg(nullptr, &qa, &qb);
    cv::bitwise_not(a, c);
    bool same = cv::countNonZero(b != c) == 0;
    qvip8_histab2(nullptr, &qa, bins.data(), 256);
    cv::calcHist(&a, 1, channels, cv::Mat(), hist, 1, sizes, ranges);
    for (int i = 0; i < 256; ++i) same = same && bins[i] == static_cast<uint32_t>(hist.at<float>(i));
    std::printf("results agree: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
