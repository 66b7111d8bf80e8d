// Thin outlines (thickness 1) on a 2048 x 2048 8-bit image against OpenCV in 's' and 'x':
// a line of 2,000 pixels, 3,000 random lines, a 1200 x 700 box, an ellipse 1200 x 800 turned
// 0.4 (the integer tracer's), one 1700 x 1000 turned 0.4 about a centre half a pixel off (the
// polar-angle walk) and the boundary of a 200-vertex star. Then the combining modes 'x', '+'
// and '-' against our own 's' on outlines that cross or touch themselves: a 9-point star and
// a random 20-edge polygon (boundaries), open polylines of 64 and of 1,500 random vertices, a
// spiral chain-code path, a zigzag polyline in a 400000 x 16 image and a polyline whose lines
// lie mostly outside a 6000 x 5500 image. The peers only draw; no results are compared.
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

using drawkit::random_lines;
using drawkit::seg;
using drawkit::star;
using drawkit::to_cv;
using drawkit::vertex_region;

constexpr int W = 2048, H = 2048;

std::vector<qvxy> random_vertices(int n, unsigned seed, int w, int h, int x0 = 0, int y0 = 0)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> px(x0, x0 + w - 1), py(y0, y0 + h - 1);
    std::vector<qvxy> v;
    for (int i = 0; i < n; ++i) v.push_back(qvxy{px(rng), py(rng)});
    return v;
}


// A chain-code path spiralling in from the image's edge, 8 pixels between turns.
qvimregion *spiral(const qvimage &img)
{
    qvimregion *path = nullptr;
    int32_t xy[2] = {20, 20};
    qvirp_pathcreate(&path, xy);
    int x0 = 20, y0 = 20, x1 = W - 21, y1 = H - 21;
    while (x1 - x0 > 16 && y1 - y0 > 16) {
        const int32_t c[4][2] = {{x1, y0}, {x1, y1}, {x0, y1}, {x0 + 8, y0 + 8}};
        for (const auto &p : c) {
            int32_t q[2] = {p[0], p[1]};
            qvirp_pathextend(&path, q);
        }
        x0 += 8;
        y0 += 8;
        x1 -= 8;
        y1 -= 8;
    }
    path->image = img;
    return path;
}

void boundary(std::vector<unsigned char> &r, int mode)
{
    static const uint32_t value = 255;
    qvirp8_drawboundary(nullptr, reinterpret_cast<qvimregion *>(r.data()), 0, 1, 1, mode, &value, nullptr, nullptr);
}

}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat ours(H, W, CV_8UC1, cv::Scalar(0)), peer(H, W, CV_8UC1, cv::Scalar(0));
    static qvimage img = bench::wrap(ours.data, W, H, ours.step[0], QVIM_UINT8, 8);
    static const uint32_t value = 255;
    static const std::vector<seg> lines = random_lines(3000, 11, W);
    static const std::vector<qvxy> star200 = star(200, 900, 450);
    static std::vector<unsigned char> star200_region = vertex_region(img, QVIMREGPOLYGON, star200, qvxy{1024, 1024});
    static const std::vector<std::vector<cv::Point>> star200_peer = {to_cv(star200, qvxy{1024, 1024})};

    using Shape = drawkit::shape;
    const std::vector<Shape> shapes = {
        {"line of 2000 pixels", "cv::line",
         [](int mode) {
             const qvxy a{20, 100}, b{2019, 1300};
             qvip8_drawline(nullptr, &img, &a, &b, 1, 1, mode, &value, nullptr, nullptr);
         },
         [] { cv::line(peer, cv::Point(20, 100), cv::Point(2019, 1300), 255, 1, cv::LINE_8); }},
        {"3000 random lines", "cv::line",
         [](int mode) {
             for (const seg &s : lines) {
                 const qvxy a{s.x0, s.y0}, b{s.x1, s.y1};
                 qvip8_drawline(nullptr, &img, &a, &b, 1, 1, mode, &value, nullptr, nullptr);
             }
         },
         [] {
             for (const seg &s : lines) cv::line(peer, {s.x0, s.y0}, {s.x1, s.y1}, 255, 1, cv::LINE_8);
         }},
        {"box 1200 x 700", "cv::rectangle",
         [](int mode) {
             const int32_t box[4] = {400, 600, 1599, 1299};
             qvip8_drawbox(nullptr, &img, box, 1, 1, mode, &value, nullptr, nullptr);
         },
         [] { cv::rectangle(peer, cv::Point(400, 600), cv::Point(1599, 1299), 255, 1, cv::LINE_8); }},
        {"ellipse 1200 x 800 turned 0.4 (integer tracer)", "cv::ellipse",
         [](int mode) {
             const qvxy c{1024, 1024};
             qvip8_drawellipse(nullptr, &img, &c, 1200, 800, 0.4, 1, 1, mode, &value, nullptr, nullptr);
         },
         [] { cv::ellipse(peer, cv::Point(1024, 1024), cv::Size(600, 400), -0.4 * 180 / M_PI, 0, 360, 255, 1, cv::LINE_8); }},
        {"ellipse 1700 x 1000 turned 0.4 (polar-angle walk)", "cv::ellipse",
         [](int mode) {
             const qvxy c{1024, 1024};
             qvip8_drawellipse(nullptr, &img, &c, 1700, 1000, 0.4, 1, 1, mode, &value, nullptr, nullptr);
         },
         [] { cv::ellipse(peer, cv::Point(1024, 1024), cv::Size(850, 500), -0.4 * 180 / M_PI, 0, 360, 255, 1, cv::LINE_8); }},
        {"star boundary (200 vertices)", "cv::polylines",
         [](int mode) { boundary(star200_region, mode); },
         [] { cv::polylines(peer, star200_peer, true, 255, 1, cv::LINE_8); }},
    };
    for (const Shape &s : shapes) {
        const auto ours_in = s.ours;
        for (char mode : {'s', 'x'})
            bench::add("draw thin " + s.name + " '" + mode + "' / " + s.peer_name, [ours_in, mode] { ours_in(mode); },
                       s.peer);
    }

    // The combining modes against our own 's' on outlines that cross or touch themselves.
    static std::vector<unsigned char> star9 = vertex_region(img, QVIMREGPOLYGON, star(18, 900, 300), qvxy{1024, 1024});
    static std::vector<unsigned char> poly20 =
        vertex_region(img, QVIMREGPOLYGON, random_vertices(20, 3, W, H), qvxy{0, 0});
    static std::vector<unsigned char> poly64 =
        vertex_region(img, QVIMREGPOLYLINE, random_vertices(65, 4, W, H), qvxy{0, 0});
    static std::vector<unsigned char> poly1500 =
        vertex_region(img, QVIMREGPOLYLINE, random_vertices(1501, 5, W, H), qvxy{0, 0});
    static qvimregion *spiral_path = spiral(img);
    // A 400000 x 16 image and a zigzag across it, every 40 columns from the top row to the bottom.
    static std::vector<unsigned char> long_pixels(size_t{400000} * 16);
    static qvimage long_img = bench::wrap(long_pixels.data(), 400000, 16, 400000, QVIM_UINT8, 8);
    static std::vector<unsigned char> zigzag = [] {
        std::vector<qvxy> v;
        for (int x = 0; x < 400000; x += 40) v.push_back(qvxy{x, (x / 40) % 2 ? 15 : 0});
        return vertex_region(long_img, QVIMREGPOLYLINE, v, qvxy{0, 0});
    }();
    // A 6000 x 5500 image and 400 random lines over a square 100 times its size, a few crossing it.
    static std::vector<unsigned char> big_pixels(size_t{6000} * 5500);
    static qvimage big_img = bench::wrap(big_pixels.data(), 6000, 5500, 6000, QVIM_UINT8, 8);
    static std::vector<unsigned char> outside =
        vertex_region(big_img, QVIMREGPOLYLINE, random_vertices(400, 6, 60000, 55000, -27000, -24750), qvxy{0, 0});

    struct Own {
        std::string name;
        std::function<void(int mode)> ours;
    };
    const std::vector<Own> own = {
        {"9-point star boundary", [](int mode) { boundary(star9, mode); }},
        {"random 20-edge polygon boundary", [](int mode) { boundary(poly20, mode); }},
        {"polyline of 64 random lines", [](int mode) { boundary(poly64, mode); }},
        {"polyline of 1500 random lines", [](int mode) { boundary(poly1500, mode); }},
        {"spiral path",
         [](int mode) {
             int32_t first[2], last[2];
             qvirp8_drawpath(nullptr, spiral_path, 0, -1, first, last, 1, 1, mode, &value, nullptr, nullptr);
         }},
        {"zigzag polyline in 400000 x 16", [](int mode) { boundary(zigzag, mode); }},
        {"polyline mostly outside 6000 x 5500", [](int mode) { boundary(outside, mode); }},
    };
    for (const Own &s : own) {
        const auto ours_in = s.ours;
        for (char mode : {'x', '+', '-'})
            bench::add("draw thin " + s.name + " '" + mode + "' / ours 's'", [ours_in, mode] { ours_in(mode); },
                       [ours_in] { ours_in('s'); });
    }
}
