// Drawing on a 4096 x 4096 8-bit image: 10,000 random lines (up to 200 pixels) thin and
// 5 thick against cv::line, 1,000 ellipses against cv::ellipse (and the rasteriser alone, and
// the rasteriser writing the pixels itself),
// 1,000 strings of 40 characters in the 8x16 font with a background against cv::putText,
// and a solid paint of a 2048 x 2048 scan list against cv::fillPoly.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_draw.h"
#include "qv_raster.h"

namespace {

// W also serves as the line stride in bytes where the rasteriser row computes y * W + x itself.
// That holds because a freshly allocated one-channel 8-bit matrix has no padding between its
// lines.
constexpr int W = 4096, H = 4096;

struct seg {
    int x0, y0, x1, y1;
};

// The fixed seed gives both sides, and every run, the same lines.
std::vector<seg> random_lines()
{
    std::mt19937 rng(5);
    // Each offset lies between -100 and 100 inclusive, so a line spans at most 100 steps on either
    // axis, about 141 end to end. Only the start is sure to be inside the image: from column 0 the
    // end may be at -100, so both sides have clipping to do.
    std::uniform_int_distribution<int> p(0, W - 1), d(-100, 100);
    std::vector<seg> v;
    for (int i = 0; i < 10000; ++i) {
        const int x = p(rng), y = p(rng);
        // Braces evaluate their elements from left to right, so the x offset is drawn before the y
        // offset with any compiler.
        v.push_back({x, y, x + d(rng), y + d(rng)});
    }
    return v;
}

}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat ours(H, W, CV_8UC1, cv::Scalar(0)), peer(H, W, CV_8UC1, cv::Scalar(0));
    static qvimage img = bench::wrap(ours.data, W, H, ours.step[0], QVIM_UINT8, 8);
    static const std::vector<seg> lines = random_lines();
    static const uint32_t value = 255;
    for (int thick : {1, 5}) {
        // thick is captured by value because the loop variable is gone when the row runs later;
        // the other names used are static and need no capture.
        bench::add("10000 lines thick " + std::to_string(thick) + " vs cv::line",
                   [thick] {
                       for (auto &s : lines) {
                           const qvxy a{s.x0, s.y0}, b{s.x1, s.y1};
                           qvip8_drawline(nullptr, &img, &a, &b, 1, thick, 's', &value, nullptr, nullptr);
                       }
                   },
                   [thick] {
                       for (auto &s : lines) cv::line(peer, {s.x0, s.y0}, {s.x1, s.y1}, 255, thick, cv::LINE_8);
                   });
    }
    bench::add("1000 ellipses vs cv::ellipse",
               [] {
                   for (int i = 0; i < 1000; ++i) {
                       // Centres run from 200 to 3799 and no axis exceeds 159, so each ellipse
                       // lies wholly inside the image. For i = 100 the centre is (300, 2100), the
                       // axes are 60 and 70 and the angle is 1 radian.
                       const qvxy c{200 + (i * 37) % 3600, 200 + (i * 91) % 3600};
                       qvip8_drawellipse(nullptr, &img, &c, 60 + i % 100, 40 + i % 70, 0.01 * i, 1, 1, 's', &value,
                                         nullptr, nullptr);
                   }
               },
               [] {
                   // Halving the axes for OpenCV is integer division, so an axis of 61 becomes a
                   // half axis of 30 and the two outlines can differ slightly.
                   for (int i = 0; i < 1000; ++i)
                       cv::ellipse(peer, {200 + (i * 37) % 3600, 200 + (i * 91) % 3600},
                                   {(60 + i % 100) / 2, (40 + i % 70) / 2}, -0.01 * i * 180 / CV_PI, 0, 360, 255, 1,
                                   cv::LINE_8);
               });
    bench::add("1000 ellipses, rasteriser alone (pfdraw_ellipse) vs cv::ellipse",
               [] {
                   static int sink;
                   // The callback only sums x and touches no image memory, which leaves the
                   // tracing and one callback per point to be timed.
                   for (int i = 0; i < 1000; ++i)
                       pfdraw_ellipse([](void *c, int x, int) { *static_cast<int *>(c) += x; }, &sink,
                                      200 + (i * 37) % 3600, 200 + (i * 91) % 3600, 60 + i % 100, 40 + i % 70,
                                      0.01 * i);
               },
               [] {
                   for (int i = 0; i < 1000; ++i)
                       cv::ellipse(peer, {200 + (i * 37) % 3600, 200 + (i * 91) % 3600},
                                   {(60 + i % 100) / 2, (40 + i % 70) / 2}, -0.01 * i * 180 / CV_PI, 0, 360, 255, 1,
                                   cv::LINE_8);
               });
    // The floor for any drawing in the rasteriser's order: each point written straight into the
    // buffer (most points fall on a new line, a new page of the 4096-byte lines).
    bench::add("1000 ellipses, rasteriser writing pixels itself vs cv::ellipse",
               [] {
                   for (int i = 0; i < 1000; ++i)
                       pfdraw_ellipse(
                           [](void *c, int x, int y) {
                               // The cast turns a negative coordinate into a huge one, so a single
                               // comparison checks both ends: -1 becomes 4294967295 and fails
                               // against 4096.
                               if (static_cast<unsigned>(x) < unsigned{W} && static_cast<unsigned>(y) < unsigned{H})
                                   static_cast<unsigned char *>(c)[static_cast<size_t>(y) * W + x] = 255;
                           },
                           ours.data, 200 + (i * 37) % 3600, 200 + (i * 91) % 3600, 60 + i % 100, 40 + i % 70,
                           0.01 * i);
               },
               [] {
                   for (int i = 0; i < 1000; ++i)
                       cv::ellipse(peer, {200 + (i * 37) % 3600, 200 + (i * 91) % 3600},
                                   {(60 + i % 100) / 2, (40 + i % 70) / 2}, -0.01 * i * 180 / CV_PI, 0, 360, 255, 1,
                                   cv::LINE_8);
               });
    static const std::string text = "The quick brown fox jumps over the lazy ";
    bench::add("1000 strings of 40 characters 8x16 with background vs cv::putText",
               [] {
                   static const uint32_t bg = 0;
                   for (int i = 0; i < 1000; ++i) {
                       // The strings form a grid of 10 columns and 100 rows; i = 37 starts at
                       // (2320, 140). Forty characters of 8 pixels take 320 of the 330 between
                       // columns, so neighbours do not overlap. The count of 40 passed below must
                       // match the length of text.
                       const qvxy p{10 + (i % 10) * 330, 20 + (i / 10) * 40};
                       qvip8_drawchars3(nullptr, &img, &p, reinterpret_cast<const uint8_t *>(text.data()), 40, 7, 10,
                                        0.0, 0, 0, 's', &value, &bg, nullptr, nullptr);
                   }
               },
               [] {
                   // cv::putText paints no background and takes the point as the text's bottom
                   // left corner, so this row compares similar work, not equal pixels.
                   for (int i = 0; i < 1000; ++i)
                       cv::putText(peer, text, {10 + (i % 10) * 330, 20 + (i / 10) * 40}, cv::FONT_HERSHEY_PLAIN, 1,
                                   255, 1, cv::LINE_8);
               });
    // A 2048 x 2048 square as a scan list.
    static std::vector<unsigned char> sq = [] {
        // One block holds both the region header and its runs, so the vector owns everything. It
        // starts zeroed, which leaves the header fields not set below at zero.
        std::vector<unsigned char> mem(QVIMREG_SCANSIZE(2048) + 64, 0);
        auto *r = reinterpret_cast<qvimregion *>(mem.data());
        r->image = img;
        r->regiontype = QVIMREGSCANLIST;
        r->allocsize = mem.size();
        r->shape.scanlist.N = 2048;
        auto *runs = reinterpret_cast<qvimregscan *>(mem.data() + 476);
        // One run a row, from column 1024 with length 2048, covers columns and rows 1024 to 3071.
        // The number of runs written has to agree with N above.
        for (int y = 0; y < 2048; ++y) runs[y] = qvimregscan{1024, 1024 + y, 2048};
        return mem;
    }();
    bench::add("paint 's' of a 2048 x 2048 scan list vs cv::fillPoly",
               [] {
                   qvirp8_paintregion(nullptr, reinterpret_cast<qvimregion *>(sq.data()), 's', nullptr, 0, &value,
                                      &value, 's');
               },
               [] {
                   // cv::fillPoly includes the polygon's edge, so corners at 3071 give the same
                   // 2048 x 2048 pixels as the runs.
                   const std::vector<cv::Point> p = {{1024, 1024}, {3071, 1024}, {3071, 3071}, {1024, 3071}};
                   cv::fillPoly(peer, std::vector<std::vector<cv::Point>>{p}, 255, cv::LINE_8);
               });
}
