// Calls that take turns: short lines drawn into several images or in several values in turn,
// and small bilinear resizes to several sizes in turn. The cost of a call should be that of
// one image, one value or one size however many take turns.
//
//  - 10-pixel lines (thickness 1) into 64 x 64 8-bit images, 1000 lines a sample, in 's' and
//    'x': one image and one value; two and eight images in turn; five and eight values in
//    turn; eight images with a value each. The peer draws the same lines with cv::line.
//  - the same lines, one image and one value, into 1 x 1 and 17 x 9 images;
//  - 64 x 64 8-bit bilinear copies to four and to five sizes in turn (100 calls a sample).
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_draw.h"
#include "qv_resize.h"

namespace {

constexpr int kSide = 64, kImages = 8, kLines = 1000;

struct line10 {
    qvxy a, b;
};

// kLines lines of 10 pixels inside a 64 x 64 image, in every direction.
std::vector<line10> short_lines()
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> p(9, kSide - 10), d(-9, 9), s(0, 3);
    std::vector<line10> v;
    for (int i = 0; i < kLines; ++i) {
        const int x = p(rng), y = p(rng), o = d(rng), side = s(rng);
        const int dx = side == 0 ? 9 : side == 1 ? -9 : o, dy = side == 2 ? 9 : side == 3 ? -9 : o;
        v.push_back(line10{qvxy{x, y}, qvxy{x + dx, y + dy}});
    }
    return v;
}

}  // namespace

QV_COMPARE_ROWS
{
    static const std::vector<line10> lines = short_lines();
    static std::vector<cv::Mat> ours, peer;
    static std::vector<qvimage> imgs;
    for (int i = 0; i < kImages; ++i) {
        ours.emplace_back(kSide, kSide, CV_8UC1, cv::Scalar(0));
        peer.emplace_back(kSide, kSide, CV_8UC1, cv::Scalar(0));
    }
    for (int i = 0; i < kImages; ++i)
        imgs.push_back(bench::wrap(ours[static_cast<size_t>(i)].data, kSide, kSide,
                                   static_cast<long>(ours[static_cast<size_t>(i)].step[0]), QVIM_UINT8, 8));
    static const uint32_t values[kImages] = {255, 1, 77, 128, 200, 3, 90, 160};
    struct turns {
        const char *name;
        int images, values;
    };
    static const turns cases[] = {
        {"one image one value", 1, 1}, {"2 images in turn", 2, 1}, {"8 images in turn", 8, 1},
        {"5 values in turn", 1, 5},    {"8 values in turn", 1, 8}, {"8 images 8 values in turn", 8, 8},
    };
    for (const turns &t : cases)
        for (const char mode : {'s', 'x'}) {
            const int ni = t.images, nv = t.values;
            bench::add(
                std::string("draw turns 1000 10-pixel lines in 64x64, ") + t.name + " '" + mode + "' / cv::line",
                [ni, nv, mode] {
                    for (int i = 0; i < kLines; ++i) {
                        const line10 &l = lines[static_cast<size_t>(i)];
                        qvip8_drawline(nullptr, &imgs[static_cast<size_t>(i % ni)], &l.a, &l.b, 1, 1, mode,
                                       &values[i % nv], nullptr, nullptr);
                    }
                },
                [ni, nv] {
                    for (int i = 0; i < kLines; ++i) {
                        const line10 &l = lines[static_cast<size_t>(i)];
                        cv::line(peer[static_cast<size_t>(i % ni)], {l.a.x, l.a.y}, {l.b.x, l.b.y},
                                 static_cast<double>(values[i % nv]), 1, cv::LINE_8);
                    }
                });
        }
}

// The same lines, one image and one value, into images of 1 x 1 and 17 x 9 (most of each
// line clipped away): the call's own cost.
QV_COMPARE_ROWS
{
    static const std::vector<line10> lines = short_lines();
    struct size {
        int w, h;
        const char *name;
    };
    static const size sizes[] = {{1, 1, "1x1"}, {17, 9, "17x9"}};
    for (const size &sz : sizes) {
        auto ours = std::make_shared<cv::Mat>(sz.h, sz.w, CV_8UC1, cv::Scalar(0));
        auto peer = std::make_shared<cv::Mat>(sz.h, sz.w, CV_8UC1, cv::Scalar(0));
        auto img = std::make_shared<qvimage>(
            bench::wrap(ours->data, sz.w, sz.h, static_cast<long>(ours->step[0]), QVIM_UINT8, 8));
        for (const char mode : {'s', 'x'})
            bench::add(
                std::string("draw turns 1000 10-pixel lines in ") + sz.name + ", one image one value '" + mode +
                    "' / cv::line",
                [img, ours, mode] {
                    static const uint32_t value = 200;
                    for (const line10 &l : lines)
                        qvip8_drawline(nullptr, img.get(), &l.a, &l.b, 1, 1, mode, &value, nullptr, nullptr);
                },
                [peer] {
                    for (const line10 &l : lines) cv::line(*peer, {l.a.x, l.a.y}, {l.b.x, l.b.y}, 200, 1, cv::LINE_8);
                });
    }
}

QV_COMPARE_ROWS
{
    static cv::Mat src(kSide, kSide, CV_8UC1);
    cv::randu(src, 0, 256);
    static qvimage qs = bench::wrap(src.data, kSide, kSide, static_cast<long>(src.step[0]), QVIM_UINT8, 8);
    // Sizes whose copies take the byte kernels, each with divisors of its own.
    static const int sides[5] = {96, 110, 123, 137, 150};
    static std::vector<cv::Mat> ours, peer;
    static std::vector<qvimage> dsts;
    for (const int s : sides) {
        ours.emplace_back(s, s, CV_8UC1);
        peer.emplace_back(s, s, CV_8UC1);
    }
    for (cv::Mat &m : ours) dsts.push_back(bench::wrap(m.data, m.cols, m.rows, static_cast<long>(m.step[0]), QVIM_UINT8, 8));
    for (const int n : {1, 4, 5}) {
        bench::add(
            "resize turns 64x64 bilinear to " + std::to_string(n) + (n == 1 ? " size" : " sizes in turn") +
                " (100 calls) / resize INTER_LINEAR (other values)",
            [n] {
                for (int i = 0; i < 100; ++i) qvip8_copyinterpbilinear(nullptr, &qs, &dsts[static_cast<size_t>(i % n)], 'b', 0);
            },
            [n] {
                for (int i = 0; i < 100; ++i) {
                    cv::Mat &d = peer[static_cast<size_t>(i % n)];
                    cv::resize(src, d, d.size(), 0, 0, cv::INTER_LINEAR);
                }
            });
    }
}
