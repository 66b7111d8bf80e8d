// Drawing in the combining modes 'x' and '+' beside 's' on a 2048 x 2048 8-bit image,
// thickness 1 unless named: the boundary of a 200-vertex star polygon region
// (qvirp8_drawboundary), a 1000 x 1000 box, a line of 1800 pixels, a thin and a
// thick (15) ellipse and a thick (15) line. Every mode is timed against OpenCV's
// drawing of the same shape, and 'x' and '+' also against our own 's' (what a
// combining mode costs over plain setting). The peers only draw; no results are compared.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "draw_rows_kit.hpp"
#include "harness.hpp"
#include "qv_draw.h"
#include "qv_region.h"

namespace {

constexpr int W = 2048, H = 2048;
constexpr int CX = 1024, CY = 1024;

}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat ours(H, W, CV_8UC1, cv::Scalar(0)), peer(H, W, CV_8UC1, cv::Scalar(0));
    static qvimage img = bench::wrap(ours.data, W, H, ours.step[0], QVIM_UINT8, 8);
    static const uint32_t value = 255;
    static const std::vector<qvxy> vertices = drawkit::star(200, 900, 450);
    static std::vector<unsigned char> poly = drawkit::vertex_region(img, QVIMREGPOLYGON, vertices, qvxy{CX, CY});
    static const std::vector<std::vector<cv::Point>> peer_star = {drawkit::to_cv(vertices, qvxy{CX, CY})};

    const std::vector<drawkit::shape> shapes = {
        {"star boundary (qvirp8_drawboundary, 200 vertices)", "cv::polylines",
         [](int mode) {
             qvirp8_drawboundary(nullptr, reinterpret_cast<qvimregion *>(poly.data()), 0, 1, 1, mode, &value, nullptr,
                                 nullptr);
         },
         [] { cv::polylines(peer, peer_star, true, 255, 1, cv::LINE_8); }},
        {"box 1000 x 1000", "cv::rectangle",
         [](int mode) {
             const int32_t box[4] = {500, 500, 1499, 1499};
             qvip8_drawbox(nullptr, &img, box, 1, 1, mode, &value, nullptr, nullptr);
         },
         [] { cv::rectangle(peer, cv::Point(500, 500), cv::Point(1499, 1499), 255, 1, cv::LINE_8); }},
        {"line of 1800 pixels", "cv::line",
         [](int mode) {
             const qvxy a{100, 200}, b{1899, 1100};
             qvip8_drawline(nullptr, &img, &a, &b, 1, 1, mode, &value, nullptr, nullptr);
         },
         [] { cv::line(peer, cv::Point(100, 200), cv::Point(1899, 1100), 255, 1, cv::LINE_8); }},
        {"ellipse 1600 x 1000 turned 0.3", "cv::ellipse",
         [](int mode) {
             const qvxy c{CX, CY};
             qvip8_drawellipse(nullptr, &img, &c, 1600, 1000, 0.3, 1, 1, mode, &value, nullptr, nullptr);
         },
         [] { cv::ellipse(peer, cv::Point(CX, CY), cv::Size(800, 500), -0.3 * 180 / M_PI, 0, 360, 255, 1, cv::LINE_8); }},
        {"ellipse 1600 x 1000 turned 0.3 thickness 15", "cv::ellipse",
         [](int mode) {
             const qvxy c{CX, CY};
             qvip8_drawellipse(nullptr, &img, &c, 1600, 1000, 0.3, 1, 15, mode, &value, nullptr, nullptr);
         },
         [] {
             cv::ellipse(peer, cv::Point(CX, CY), cv::Size(800, 500), -0.3 * 180 / M_PI, 0, 360, 255, 15, cv::LINE_8);
         }},
        {"line of 1800 pixels thickness 15", "cv::line",
         [](int mode) {
             const qvxy a{100, 200}, b{1899, 1100};
             qvip8_drawline(nullptr, &img, &a, &b, 1, 15, mode, &value, nullptr, nullptr);
         },
         [] { cv::line(peer, cv::Point(100, 200), cv::Point(1899, 1100), 255, 15, cv::LINE_8); }},
    };
    for (const drawkit::shape &s : shapes) {
        const auto ours_in = s.ours;
        for (char mode : {'s', 'x', '+'})
            bench::add("draw " + s.name + " '" + mode + "' / " + s.peer_name, [ours_in, mode] { ours_in(mode); },
                       s.peer);
        for (char mode : {'x', '+'})
            bench::add("draw " + s.name + " '" + mode + "' / ours 's'", [ours_in, mode] { ours_in(mode); },
                       [ours_in] { ours_in('s'); });
    }
}
