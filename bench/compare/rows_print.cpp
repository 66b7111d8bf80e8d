// Print-chain stages on an A4 page at 300 dpi (2480 x 3508, 8-bit), driven alone with
// the whole page as input: bilinear to 600 dpi, area averaging to 150 dpi, replication
// x2, and the 3x3 sharpening convolution, against OpenCV's resizing and filter2D.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_print.h"
#include "qv_resize.h"

namespace {
constexpr int W = 2480, H = 3508;

template <typename P>
void run_stage(int (*init)(void **, const P *), int (*enc)(void *, stage_cursor *, stage_cursor *),
               void (*done)(void **), const P &p, const cv::Mat &in, cv::Mat &out)
{
    void *st = nullptr;
    if (init(&st, &p) != 0) std::abort();
    stage_cursor ci{}, co{};
    ci.start = ci.cur = in.data;
    ci.end = in.data + in.total();
    ci.more = 0;
    co.start = co.cur = out.data;
    co.end = out.data + out.total();
    if (enc(st, &ci, &co) != 1) std::abort();
    done(&st);
}

bool within(const cv::Mat &a, const cv::Mat &b, double tol)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double mx;
    cv::minMaxLoc(d, nullptr, &mx);
    return mx <= tol;
}
}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat page(H, W, CV_8UC1), big(2 * H, 2 * W, CV_8UC1), big2(2 * H, 2 * W, CV_8UC1),
        small(H / 2, W / 2, CV_8UC1), small2(H / 2, W / 2, CV_8UC1), same(H, W, CV_8UC1), same2(H, W, CV_8UC1);
    cv::Mat noise(H / 8, W / 8, CV_8UC1);
    cv::randu(noise, 0, 256);
    // Smooth noise, enlarged by a plain loop: a parallel OpenCV call while the plugin
    // loads keeps it from loading on the old side of scripts/bench --against.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double fx = std::min((x + 0.5) / 8 - 0.5, W / 8 - 1.001), fy = std::min((y + 0.5) / 8 - 0.5, H / 8 - 1.001);
            const int x0 = std::max(0, static_cast<int>(fx)), y0 = std::max(0, static_cast<int>(fy));
            const double ax = std::max(0.0, fx - x0), ay = std::max(0.0, fy - y0);
            const double top = noise.at<uint8_t>(y0, x0) * (1 - ax) + noise.at<uint8_t>(y0, x0 + 1) * ax;
            const double bottom = noise.at<uint8_t>(y0 + 1, x0) * (1 - ax) + noise.at<uint8_t>(y0 + 1, x0 + 1) * ax;
            page.at<uint8_t>(y, x) = static_cast<uint8_t>(top * (1 - ay) + bottom * ay + 0.5);
        }

    static const interp_parms up{W, H, 2 * W, 2 * H, 0, 0, 0}, down{W, H, W / 2, H / 2, 0, 0, 0},
        downg{W, H, W / 2, H / 2, 0, 0, 'g'};
    // Our bilinear aligns the corners, the peer centres pixels: other values.
    bench::add("interpbilinear 300->600 dpi / resize INTER_LINEAR (other values)",
               [] { run_stage(interpbilinear_stateinit, interpbilinear_encode, interpbilinear_statedone, up, page, big); },
               [] { cv::resize(page, big2, big2.size(), 0, 0, cv::INTER_LINEAR); });
    // The resizing copy on the same geometry (the stage's bytes).
    static qvimage qpage = bench::wrap(page.data, W, H, page.step[0], QVIM_UINT8, 8),
                   qbig = bench::wrap(big.data, 2 * W, 2 * H, big.step[0], QVIM_UINT8, 8);
    bench::add("copyinterpbilinear 300->600 dpi / resize INTER_LINEAR (other values)",
               [] { qvip8_copyinterpbilinear(nullptr, &qpage, &qbig, 'b', 0); },
               [] { cv::resize(page, big2, big2.size(), 0, 0, cv::INTER_LINEAR); });
    bench::add(
        "interparea plain 300->150 dpi / resize INTER_AREA",
        [] { run_stage(interparea_stateinit, interparea_encode, interparea_statedone, down, page, small); },
        [] { cv::resize(page, small2, small2.size(), 0, 0, cv::INTER_AREA); }, [] { return within(small, small2, 1); });
    bench::add("interparea 'g' 300->150 dpi / resize INTER_AREA",
               [] { run_stage(interparea_stateinit, interparea_encode, interparea_statedone, downg, page, small); },
               [] { cv::resize(page, small2, small2.size(), 0, 0, cv::INTER_AREA); });
    bench::add(
        "interpreplic x2 / resize INTER_NEAREST",
        [] { run_stage(interpreplic_stateinit, interpreplic_encode, interpreplic_statedone, up, page, big); },
        [] { cv::resize(page, big2, big2.size(), 0, 0, cv::INTER_NEAREST); }, [] { return within(big, big2, 0); });
    static const sharpen_parms sp{W, {0, -1, 0, -1, 5, -1, 0, -1, 0}};
    static const cv::Mat k = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
    bench::add(
        "impcon3 sharpen / filter2D 3x3", [] { run_stage(impcon3_stateinit, impcon3_encode, impcon3_statedone, sp, page, same); },
        [] { cv::filter2D(page, same2, CV_8U, k); },
        [] {
            const cv::Rect r(1, 1, W - 2, H - 2);
            return within(same(r), same2(r), 0);
        });
}
