// Histogram refit of 8- and 16-bit grey images to a flat histogram at the sizes a
// program calls it many times (thumbnails, tiles, patches) and at large ones,
// against cv::equalizeHist of the same pixels. The two fit differently (the
// refit splits each value by its neighbours and spreads it over several
// values), so the rows time the same job without comparing values.
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_histogram_ops.h"

namespace {

struct Pair {
    cv::Mat a, d, c;
    qvimage qa{}, qc{};
};

Pair *make(int w, int h)
{
    auto *p = new Pair;
    p->a.create(h, w, CV_8UC1);
    p->c.create(h, w, CV_8UC1);
    p->d.create(h, w, CV_8UC1);
    cv::setRNGSeed(w * 7919 + h);
    cv::randu(p->a, 0, 256);
    p->c.setTo(0);
    p->d.setTo(0);
    p->qa = bench::wrap(p->a.data, w, h, static_cast<long>(p->a.step[0]), QVIM_UINT8, 8);
    p->qc = bench::wrap(p->c.data, w, h, static_cast<long>(p->c.step[0]), QVIM_UINT8, 8);
    return p;
}

// A 16-bit image of random values of all 16 bits (65,536 value classes), beside
// equalizeHist of an 8-bit image of the same size (the peer has no 16-bit refit:
// a yardstick only).
struct Pair16 {
    cv::Mat a, c, a8, d8;
    qvimage qa{}, qc{};
};

Pair16 *make16(int w, int h)
{
    auto *p = new Pair16;
    p->a.create(h, w, CV_16UC1);
    p->c.create(h, w, CV_16UC1);
    p->a8.create(h, w, CV_8UC1);
    p->d8.create(h, w, CV_8UC1);
    cv::setRNGSeed(w * 7919 + h + 16);
    cv::randu(p->a, 0, 65536);
    cv::randu(p->a8, 0, 256);
    p->c.setTo(0);
    p->d8.setTo(0);
    p->qa = bench::wrap(p->a.data, w, h, static_cast<long>(p->a.step[0]), QVIM_UINT16, 16);
    p->qc = bench::wrap(p->c.data, w, h, static_cast<long>(p->c.step[0]), QVIM_UINT16, 16);
    return p;
}

}  // namespace

QV_COMPARE_ROWS
{
    // (below 2^11 pixels a grey image picks list by list: 45x45 below, 64x32 at the cut-over)
    static const int sizes[][2] = {{1, 1},     {8, 8},     {17, 9},     {32, 32},   {45, 45},    {64, 32},
                                   {64, 64},   {100, 100}, {128, 128}, {181, 181}, {256, 256}, {2048, 2048}};
    for (const auto &s : sizes) {
        Pair *p = make(s[0], s[1]);
        bench::add("histfit 8-bit " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + " / equalizeHist",
                   [p] { qvip8_histfit(nullptr, &p->qa, &p->qc, nullptr); },
                   [p] { cv::equalizeHist(p->a, p->d); });
    }
    // (from 2^15 pixels on the classes are no longer held densely: 181x181 and 256x128 beside it)
    static const int sizes16[][2] = {{1, 1},     {8, 8},     {17, 9},     {32, 32},   {64, 64},
                                     {128, 128}, {181, 181}, {256, 128}, {256, 256}, {2048, 2048}};
    for (const auto &s : sizes16) {
        Pair16 *p = make16(s[0], s[1]);
        bench::add("histfit 16-bit " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + " / equalizeHist 8-bit",
                   [p] { qvip8_histfit(nullptr, &p->qa, &p->qc, nullptr); },
                   [p] { cv::equalizeHist(p->a8, p->d8); });
    }
}
