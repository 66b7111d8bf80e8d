// Thick outlines on a 2048 x 2048 8-bit image, in 's' and 'x', against OpenCV's drawing of
// the same shape with the same thickness: a line of 2,250 pixels thickness 21, an ellipse
// 1400 x 900 turned 0.7 thickness 11, 3,000 random lines thickness 5, a box 1200 x 700
// thickness 9 and the boundary of a 200-vertex star polygon region thickness 9
// (qvirp8_drawboundary against cv::polylines). The peers only draw; no results are compared.
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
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
// The ellipse, the star region and OpenCV's copy of the star all use this centre, so both sides
// draw in the same place.
constexpr int CX = 1024, CY = 1024;

}  // namespace

// The images, regions and line list are static because the drawing lambdas use them without
// capturing them. Neither image is cleared between rows, so drawings pile up on one another; only
// the time matters here.
QV_COMPARE_ROWS
{
    static cv::Mat ours(H, W, CV_8UC1, cv::Scalar(0)), peer(H, W, CV_8UC1, cv::Scalar(0));
    static qvimage img = bench::wrap(ours.data, W, H, ours.step[0], QVIM_UINT8, 8);
    static const uint32_t value = 255;
    static const std::vector<drawkit::seg> lines = drawkit::random_lines(3000, 11, W);
    static const std::vector<qvxy> vertices = drawkit::star(200, 900, 450);
    static std::vector<unsigned char> poly = drawkit::vertex_region(img, QVIMREGPOLYGON, vertices, qvxy{CX, CY});
    static const std::vector<std::vector<cv::Point>> peer_star = {drawkit::to_cv(vertices, qvxy{CX, CY})};

    const std::vector<drawkit::shape> shapes = {
        {"line of 2250 pixels thickness 21", "cv::line",
         [](int mode) {
             // The length is measured along the line: 1900 columns and 1205 rows give about 2250,
             // while the longer axis alone has 1901 pixels.
             const qvxy a{74, 421}, b{1974, 1626};
             qvip8_drawline(nullptr, &img, &a, &b, 1, 21, mode, &value, nullptr, nullptr);
         },
         [] { cv::line(peer, cv::Point(74, 421), cv::Point(1974, 1626), 255, 21, cv::LINE_8); }},
        {"ellipse 1400 x 900 turned 0.7 thickness 11", "cv::ellipse",
         [](int mode) {
             const qvxy c{CX, CY};
             qvip8_drawellipse(nullptr, &img, &c, 1400, 900, 0.7, 1, 11, mode, &value, nullptr, nullptr);
         },
         [] {
             // OpenCV takes half axes and degrees, with the opposite sense of turning: 1400 x 900
             // becomes 700 x 450, and 0.7 radians becomes about -40.1 degrees.
             cv::ellipse(peer, cv::Point(CX, CY), cv::Size(700, 450), -0.7 * 180 / M_PI, 0, 360, 255, 11, cv::LINE_8);
         }},
        {"3000 random lines thickness 5", "cv::line",
         [](int mode) {
             // One sample draws the whole list, and the peer walks the same list in the same
             // order.
             for (const drawkit::seg &s : lines) {
                 const qvxy a{s.x0, s.y0}, b{s.x1, s.y1};
                 qvip8_drawline(nullptr, &img, &a, &b, 1, 5, mode, &value, nullptr, nullptr);
             }
         },
         [] {
             for (const drawkit::seg &s : lines) cv::line(peer, {s.x0, s.y0}, {s.x1, s.y1}, 255, 5, cv::LINE_8);
         }},
        {"box 1200 x 700 thickness 9", "cv::rectangle",
         [](int mode) {
             // Both corners belong to the box: columns 400 to 1599 make 1200 and rows 600 to 1299
             // make 700.
             const int32_t box[4] = {400, 600, 1599, 1299};
             qvip8_drawbox(nullptr, &img, box, 1, 9, mode, &value, nullptr, nullptr);
         },
         [] { cv::rectangle(peer, cv::Point(400, 600), cv::Point(1599, 1299), 255, 9, cv::LINE_8); }},
        {"star boundary (qvirp8_drawboundary, 200 vertices) thickness 9", "cv::polylines",
         [](int mode) {
             qvirp8_drawboundary(nullptr, reinterpret_cast<qvimregion *>(poly.data()), 0, 1, 9, mode, &value, nullptr,
                                 nullptr);
         },
         [] { cv::polylines(peer, peer_star, true, 255, 9, cv::LINE_8); }},
    };
    for (const drawkit::shape &s : shapes) {
        // shapes is a local vector and s only refers into it, so the row's lambda takes its own
        // copy of the function.
        const auto ours_in = s.ours;
        // The mode stays a char here so that it joins the row name as a letter; it widens to int
        // when passed to the drawing function.
        for (char mode : {'s', 'x'})
            bench::add("draw thick " + s.name + " '" + mode + "' / " + s.peer_name, [ours_in, mode] { ours_in(mode); },
                       s.peer);
    }
}
