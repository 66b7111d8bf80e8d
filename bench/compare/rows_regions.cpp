// Regions on a 4096 x 4096 8-bit image: a 24-point star and a rotated ellipse
// converted to runs and painted into a mask, against cv::fillPoly and a filled
// cv::ellipse; the outline trace of a 4000-pixel disc's run list against
// cv::findContours on the painted disc.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_region.h"

namespace {

// Registers three timed comparisons, each pairing a library call with its OpenCV counterpart and a
// check that the results agree. Star and ellipse records are converted to run lists, painted into
// one shared mask and compared with the peer's mask. These two rows use the same pair of masks, so
// pixels left by one are still there when the other starts. The last row converts its disc once
// during registration and times only the outline trace.
constexpr int W = 4096, H = 4096;

// A region record with room for n vertices.
std::vector<unsigned char> record(const qvimage &img, int type, size_t extra)
{
    // The buffer is zero-filled, so fields not set here or by the caller read as 0. The extra
    // bytes hold the vertices, 8 each: 48 * 8 for the star, none for an ellipse.
    std::vector<unsigned char> mem(QVIMREG_MINSIZE + extra, 0);
    auto *r = reinterpret_cast<qvimregion *>(mem.data());
    r->image = img;
    r->regiontype = type;
    r->allocsize = mem.size();
    return mem;
}

void paint(const qvimregion *list, cv::Mat &m)
{
    // The runs start 476 bytes into the record, the same offset at which the star's vertices are
    // written.
    const auto *runs = reinterpret_cast<const qvimregscan *>(reinterpret_cast<const char *>(list) + 476);
    // Nothing is clipped here, so every run must lie inside m. Pixels outside the runs keep their
    // old value.
    for (int i = 0; i < list->shape.scanlist.N; ++i)
        std::memset(m.ptr<uint8_t>(runs[i].y) + runs[i].x, 255, static_cast<size_t>(runs[i].len));
}

bool nearly_same(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat d;
    cv::bitwise_xor(a, b, d);
    // Up to 0.5% of the peer's set pixels may differ. The division is integral, so a peer mask
    // with fewer than 200 set pixels must match exactly.
    return cv::countNonZero(d) <= cv::countNonZero(b) / 200;
}

}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat ours(H, W, CV_8UC1, cv::Scalar(0)), peer(H, W, CV_8UC1, cv::Scalar(0));
    static qvimage img = bench::wrap(ours.data, W, H, ours.step[0], QVIM_UINT8, 8);

    // 24-point star, inner radius 0.9 of the outer one: no acute tips.
    static std::vector<cv::Point> star;
    static std::vector<unsigned char> starmem = record(img, QVIMREGPOLYGON, 48 * 8);
    {
        auto *r = reinterpret_cast<qvimregion *>(starmem.data());
        r->origin = qvxy{2048, 2048};
        r->shape.polygon.N = 48;
        auto *v = reinterpret_cast<qvxy *>(starmem.data() + 476);
        for (int i = 0; i < 48; ++i) {
            const double a = i * M_PI / 24, rad = (i & 1) ? 0.9 * 2000 : 2000;
            // Vertices are relative to the origin, while the peer's points are absolute. For i = 1
            // the radius is 1800 at 7.5 degrees, giving (1785, 235) here and (3833, 2283) in star.
            v[i] = qvxy{static_cast<int>(std::lround(rad * std::cos(a))), static_cast<int>(std::lround(rad * std::sin(a)))};
            star.emplace_back(2048 + v[i].x, 2048 + v[i].y);
        }
    }
    bench::add(
        "star polygon to runs, painted / fillPoly",
        [] {
            qvimregion *list = nullptr;
            if (qvirp_xlatetoscanlist(nullptr, reinterpret_cast<qvimregion *>(starmem.data()), &list, 0) == 0)
                paint(list, ours);
            qvirp_regionfree(&list);
        },
        [] { cv::fillPoly(peer, std::vector<std::vector<cv::Point>>{star}, cv::Scalar(255), cv::LINE_8); },
        [] { return nearly_same(ours, peer); });

    static std::vector<unsigned char> ellmem = record(img, QVIMREGELLIPSE, 0);
    {
        auto *r = reinterpret_cast<qvimregion *>(ellmem.data());
        r->origin = qvxy{2048, 2048};
        r->shape.ellipse = {4000, 3000, 0.3f};
    }
    bench::add(
        "ellipse to runs, painted / ellipse(FILLED)",
        [] {
            // Clears what the star row or an earlier pass painted; the peer does the same, so both
            // sides carry that cost.
            ours.setTo(0);
            qvimregion *list = nullptr;
            if (qvirp_xlatetoscanlist(nullptr, reinterpret_cast<qvimregion *>(ellmem.data()), &list, 0) == 0)
                paint(list, ours);
            qvirp_regionfree(&list);
        },
        [] {
            peer.setTo(0);
            // The peer takes half axes, so 4000 x 3000 becomes 2000 x 1500, and degrees with the
            // opposite sign: 0.3 radians becomes about -17.2.
            cv::ellipse(peer, cv::Point(2048, 2048), cv::Size(2000, 1500), -0.3 * 180 / M_PI, 0, 360, cv::Scalar(255),
                        cv::FILLED, cv::LINE_8);
        },
        [] { return nearly_same(ours, peer); });

    // A disc of about 4000 pixels as a run list, and the same disc painted with a clear border.
    static qvimregion *disc = nullptr;
    {
        std::vector<unsigned char> mem = record(img, QVIMREGELLIPSE, 0);
        auto *r = reinterpret_cast<qvimregion *>(mem.data());
        r->origin = qvxy{40, 40};
        r->shape.ellipse = {71, 71, 0.0f};
        qvirp_xlatetoscanlist(nullptr, r, &disc, 0);
    }
    static cv::Mat small(82, 82, CV_8UC1, cv::Scalar(0));
    paint(disc, small);
    static long traced = 0;
    static std::vector<std::vector<cv::Point>> contours;
    bench::add(
        "disc run list outline / findContours",
        [] {
            // The callback adds one per call, so without this reset the count would grow over
            // repeated runs and no longer match the contour's length.
            traced = 0;
            qvirp_xxboundaryscan(nullptr, disc, [](void *c, int, int) { ++*static_cast<long *>(c); }, &traced, 0, 0);
        },
        [] {
            contours.clear();
            // CHAIN_APPROX_NONE keeps every border point, which makes the contour's size
            // comparable with the traced count. Only the counts are compared, not the positions.
            cv::findContours(small, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        },
        [] { return contours.size() == 1 && traced == static_cast<long>(contours[0].size()); });
}
