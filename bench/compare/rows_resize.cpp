// Resizing and rotation of a 4096 x 4096 8-bit image: bilinear and nearest to
// 3000 x 3000, area averaging to 1024 x 1024, a 30-degree bilinear rotation;
// bilinear enlargements of 3000 x 3000 either side of 4096 and bilinear halving
// of grey and RGB images. Our bilinear copy aligns the corners and the peer
// centres pixels (and averages 2 x 2 at exactly half): the rows that say
// "other values" time the same geometry, not the same bytes.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_geometry.h"
#include "qv_resize.h"

namespace {
constexpr int W = 4096, H = 4096;

// Smooth content, so that interpolation differences stay small.
void smooth(cv::Mat &m)
{
    for (int y = 0; y < m.rows; ++y) {
        auto *row = m.ptr<uint8_t>(y);
        for (int x = 0; x < m.cols; ++x)
            row[x] = static_cast<uint8_t>(127.5 + 120 * std::sin(x * 0.013) * std::cos(y * 0.011));
    }
}

bool within(const cv::Mat &a, const cv::Mat &b, double tol)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double mx = 0;
    cv::minMaxLoc(d, nullptr, &mx);
    return mx <= tol;
}
}  // namespace

// Area averaging by whole factors (each output pixel the mean of a k x k box)
// against INTER_AREA, which takes its own whole-factor path there. By 2 both
// round halves up (the same bytes); by other factors the peer rounds halves to
// even (a difference of 1 at most).
QV_COMPARE_ROWS
{
    struct shape {
        const char *name;
        int w, h, k, pixies;
    };
    static const shape shapes[] = {
        {"4096x4096 by 2", 4096, 4096, 2, 1}, {"2480x3508 by 2", 2480, 3508, 2, 1},
        {"4000x4000 by 2", 4000, 4000, 2, 1}, {"3000x3000 by 3", 3000, 3000, 3, 1},
        {"4096x4096 by 4", 4096, 4096, 4, 1}, {"4096x4096 by 8", 4096, 4096, 8, 1},
        {"2480x3508 RGB by 2", 2480, 3508, 2, 3},
    };
    for (const shape &sh : shapes) {
        const int type = sh.pixies == 3 ? CV_8UC3 : CV_8UC1;
        auto *src = new cv::Mat(sh.h, sh.w, type), *q = new cv::Mat(sh.h / sh.k, sh.w / sh.k, type),
             *c = new cv::Mat(sh.h / sh.k, sh.w / sh.k, type);
        cv::Mat grey(sh.h, sh.w, CV_8UC1);
        smooth(grey);
        if (sh.pixies == 3)
            cv::merge(std::vector<cv::Mat>{grey, 255 - grey, grey / 2}, *src);
        else
            grey.copyTo(*src);
        auto *qs = new qvimage(bench::wrap(src->data, sh.w, sh.h, static_cast<long>(src->step[0]), QVIM_UINT8, 8,
                                           sh.pixies, sh.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY));
        auto *qd = new qvimage(bench::wrap(q->data, q->cols, q->rows, static_cast<long>(q->step[0]), QVIM_UINT8, 8,
                                           sh.pixies, sh.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY));
        const double tol = sh.k == 2 ? 0 : 1;
        bench::add(
            std::string("copyinterpolate area ") + sh.name + " / resize INTER_AREA",
            [qs, qd] { qvip8_copyinterpolate(nullptr, qs, qd, 0, -1, -1); },
            [src, c] { cv::resize(*src, *c, c->size(), 0, 0, cv::INTER_AREA); },
            [q, c, tol] { return within(q->reshape(1), c->reshape(1), tol); });
    }
    // Non-whole ratios: boxes with fractional edge pixels, shrinking (the peer's own
    // area weights) and enlarging (the peer interpolates bilinearly there).
    static cv::Mat k1(1000, 1000, CV_8UC1), k7(700, 700, CV_8UC1), c7(700, 700, CV_8UC1), k15(1500, 1500, CV_8UC1),
        c15(1500, 1500, CV_8UC1);
    smooth(k1);
    static qvimage qk1 = bench::wrap(k1.data, 1000, 1000, static_cast<long>(k1.step[0]), QVIM_UINT8, 8),
                   qk7 = bench::wrap(k7.data, 700, 700, static_cast<long>(k7.step[0]), QVIM_UINT8, 8),
                   qk15 = bench::wrap(k15.data, 1500, 1500, static_cast<long>(k15.step[0]), QVIM_UINT8, 8);
    bench::add(
        "copyinterpolate area 1000->700 / resize INTER_AREA", [] { qvip8_copyinterpolate(nullptr, &qk1, &qk7, 0, -1, -1); },
        [] { cv::resize(k1, c7, c7.size(), 0, 0, cv::INTER_AREA); }, [] { return within(k7, c7, 1); });
    bench::add("copyinterpolate area 'g' 1000->700 / resize INTER_AREA (other values)",
               [] { qvip8_copyinterpolate(nullptr, &qk1, &qk7, 'g', -1, -1); },
               [] { cv::resize(k1, c7, c7.size(), 0, 0, cv::INTER_AREA); });
    bench::add(
        "copyinterpolate area 1000->1500 / resize INTER_AREA (other values)",
        [] { qvip8_copyinterpolate(nullptr, &qk1, &qk15, 0, -1, -1); },
        [] { cv::resize(k1, c15, c15.size(), 0, 0, cv::INTER_AREA); });
}

// Area averaging at non-whole ratios, 1000 x 1000 to 300 x 300 (boxes of 3 1/3
// with fractional edges) in one, two and four 8-bit pixies and in 16 bits; a
// small image (17 x 9 to 5 x 3, a thousand calls a sample); Gaussian weights
// 1200 x 900 to 500 x 400. The peer weighs the same boxes in its own
// arithmetic (within 1 in the rows that compare).
QV_COMPARE_ROWS
{
    struct shape {
        const char *name;
        int sw, sh, dw, dh, depth, pixies, calls, mode;
    };
    static const shape shapes[] = {
        {"1000->300", 1000, 1000, 300, 300, CV_8U, 1, 1, 0},
        {"1000->300 2 pixies", 1000, 1000, 300, 300, CV_8U, 2, 1, 0},
        {"1000->300 4 pixies", 1000, 1000, 300, 300, CV_8U, 4, 1, 0},
        {"1000->300 16-bit", 1000, 1000, 300, 300, CV_16U, 1, 1, 0},
        {"17x9->5x3 (1000 calls)", 17, 9, 5, 3, CV_8U, 1, 1000, 0},
        {"'g' 1200x900->500x400", 1200, 900, 500, 400, CV_8U, 1, 1, 'g'},
    };
    for (const shape &sh : shapes) {
        const int type = CV_MAKETYPE(sh.depth, sh.pixies);
        const int qt = sh.depth == CV_16U ? QVIM_UINT16 : QVIM_UINT8, bits = sh.depth == CV_16U ? 16 : 8;
        auto src = std::make_shared<cv::Mat>(sh.sh, sh.sw, type), q = std::make_shared<cv::Mat>(sh.dh, sh.dw, type),
             c = std::make_shared<cv::Mat>(sh.dh, sh.dw, type);
        cv::Mat grey(sh.sh, sh.sw, CV_8UC1), planes[4];
        smooth(grey);
        for (int k = 0; k < sh.pixies; ++k) {
            cv::Mat g = k % 2 ? 255 - grey : grey;
            g.convertTo(planes[k], sh.depth, sh.depth == CV_16U ? 257.0 : 1.0);
        }
        cv::merge(planes, static_cast<size_t>(sh.pixies), *src);
        const int hint = sh.pixies == 1 ? QVIM_HINT_GREY : QVIM_HINT_UNKNOWN;
        auto qs = std::make_shared<qvimage>(
            bench::wrap(src->data, sh.sw, sh.sh, static_cast<long>(src->step[0]), qt, bits, sh.pixies, hint));
        auto qd = std::make_shared<qvimage>(
            bench::wrap(q->data, sh.dw, sh.dh, static_cast<long>(q->step[0]), qt, bits, sh.pixies, hint));
        const int calls = sh.calls, mode = sh.mode;
        std::function<bool()> agree;
        if (mode == 0)
            agree = [q, c, sh] { return within(q->reshape(1), c->reshape(1), sh.depth == CV_16U ? 2 : 1); };
        bench::add(
            std::string("copyinterpolate area ") + sh.name + " / resize INTER_AREA" + (mode ? " (other values)" : ""),
            [qs, qd, q, calls, mode] {
                for (int i = 0; i < calls; ++i) qvip8_copyinterpolate(nullptr, qs.get(), qd.get(), mode, -1, -1);
            },
            [src, c, calls] {
                for (int i = 0; i < calls; ++i) cv::resize(*src, *c, c->size(), 0, 0, cv::INTER_AREA);
            },
            agree);
    }
}

// Small 8-bit bilinear copies, a thousand calls a sample: the cost of setting
// up a call, not of its pixels. The peer centres pixels (other values).
QV_COMPARE_ROWS
{
    struct shape {
        const char *name;
        int sw, sh, dw, dh, pixies;
    };
    static const shape shapes[] = {
        {"8x8->16x16", 8, 8, 16, 16, 1},
        {"17x9->40x30", 17, 9, 40, 30, 1},
        {"17x9->40x30 RGB", 17, 9, 40, 30, 3},
    };
    for (const shape &sh : shapes) {
        const int type = CV_8UC(sh.pixies);
        auto src = std::make_shared<cv::Mat>(sh.sh, sh.sw, type), q = std::make_shared<cv::Mat>(sh.dh, sh.dw, type),
             c = std::make_shared<cv::Mat>(sh.dh, sh.dw, type);
        cv::randu(*src, 0, 256);
        auto qs = std::make_shared<qvimage>(bench::wrap(src->data, sh.sw, sh.sh, static_cast<long>(src->step[0]),
                                                        QVIM_UINT8, 8, sh.pixies,
                                                        sh.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY));
        auto qd = std::make_shared<qvimage>(bench::wrap(q->data, sh.dw, sh.dh, static_cast<long>(q->step[0]),
                                                        QVIM_UINT8, 8, sh.pixies,
                                                        sh.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY));
        bench::add(
            std::string("copyinterpbilinear small ") + sh.name + " (1000 calls) / resize INTER_LINEAR (other values)",
            [qs, qd, q] {
                for (int i = 0; i < 1000; ++i) qvip8_copyinterpbilinear(nullptr, qs.get(), qd.get(), 'b', 0);
            },
            [src, c] {
                for (int i = 0; i < 1000; ++i) cv::resize(*src, *c, c->size(), 0, 0, cv::INTER_LINEAR);
            });
    }
}

QV_COMPARE_ROWS
{
    static cv::Mat src(H, W, CV_8UC1), q3(3000, 3000, CV_8UC1), c3(3000, 3000, CV_8UC1);
    static cv::Mat q1(1024, 1024, CV_8UC1), c1(1024, 1024, CV_8UC1), qr(H, W, CV_8UC1), cr(H, W, CV_8UC1);
    smooth(src);
    static qvimage qs = bench::wrap(src.data, W, H, src.step[0], QVIM_UINT8, 8),
                   qd3 = bench::wrap(q3.data, 3000, 3000, q3.step[0], QVIM_UINT8, 8),
                   qd1 = bench::wrap(q1.data, 1024, 1024, q1.step[0], QVIM_UINT8, 8),
                   qdr = bench::wrap(qr.data, W, H, qr.step[0], QVIM_UINT8, 8);
    bench::add("resize bilinear 4096->3000 / resize INTER_LINEAR",
               [] { qvip8_copyinterpbilinear(nullptr, &qs, &qd3, 'b', 0); },
               [] { cv::resize(src, c3, c3.size(), 0, 0, cv::INTER_LINEAR); });
    bench::add(
        "resize nearest 4096->3000 / resize INTER_NEAREST", [] { qvip8_copyinterpnearest(nullptr, &qs, &qd3, 'n', 0); },
        [] { cv::resize(src, c3, c3.size(), 0, 0, cv::INTER_NEAREST); });
    bench::add(
        "resize area 4096->1024 / resize INTER_AREA", [] { qvip8_copyinterpolate(nullptr, &qs, &qd1, 0, -1, -1); },
        [] { cv::resize(src, c1, c1.size(), 0, 0, cv::INTER_AREA); }, [] { return within(q1, c1, 1); });
    // Enlargements of 3000 x 3000 (the top-left corner of the smooth source)
    // to just below, at and above 4096.
    static cv::Mat s3(src, cv::Rect(0, 0, 3000, 3000));
    static qvimage qs3 = bench::wrap(s3.data, 3000, 3000, s3.step[0], QVIM_UINT8, 8);
    for (const int n : {4096, 4097, 4200}) {
        auto q = std::make_shared<cv::Mat>(n, n, CV_8UC1), c = std::make_shared<cv::Mat>(n, n, CV_8UC1);
        auto qd = std::make_shared<qvimage>(bench::wrap(q->data, n, n, q->step[0], QVIM_UINT8, 8));
        bench::add("resize bilinear 3000->" + std::to_string(n) + " / resize INTER_LINEAR (other values)",
                   [q, qd] { qvip8_copyinterpbilinear(nullptr, &qs3, qd.get(), 'b', 0); },
                   [c] { cv::resize(s3, *c, c->size(), 0, 0, cv::INTER_LINEAR); });
    }
    // Halving, grey and RGB (three different smooth planes).
    static cv::Mat rgb(H, W, CV_8UC3), h1(H / 2, W / 2, CV_8UC1), p1(H / 2, W / 2, CV_8UC1),
        h3(H / 2, W / 2, CV_8UC3), p3(H / 2, W / 2, CV_8UC3);
    for (int y = 0; y < H; ++y) {
        const auto *g = src.ptr<uint8_t>(y);
        auto *o = rgb.ptr<uint8_t>(y);
        for (int x = 0; x < W; ++x) {
            o[3 * x] = g[x];
            o[3 * x + 1] = static_cast<uint8_t>(255 - g[x]);
            o[3 * x + 2] = g[(x + 777) % W];
        }
    }
    static qvimage qrgb = bench::wrap(rgb.data, W, H, rgb.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_RGB),
                   qh1 = bench::wrap(h1.data, W / 2, H / 2, h1.step[0], QVIM_UINT8, 8),
                   qh3 = bench::wrap(h3.data, W / 2, H / 2, h3.step[0], QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    bench::add("resize bilinear 4096->2048 / resize INTER_LINEAR (a 2x2 mean: other values)",
               [] { qvip8_copyinterpbilinear(nullptr, &qs, &qh1, 'b', 0); },
               [] { cv::resize(src, p1, p1.size(), 0, 0, cv::INTER_LINEAR); });
    bench::add("resize bilinear RGB 4096->2048 / resize INTER_LINEAR (a 2x2 mean: other values)",
               [] { qvip8_copyinterpbilinear(nullptr, &qrgb, &qh3, 'b', 0); },
               [] { cv::resize(rgb, p3, p3.size(), 0, 0, cv::INTER_LINEAR); });
    // The rotation's inverse map as an affine matrix for warpAffine.
    static const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, th = 30 * 0.017453292519943295;
    static const double m1 = std::cos(th), m2 = std::sin(th), m3 = std::sin(th), m4 = -std::cos(th);
    static const cv::Mat M = (cv::Mat_<double>(2, 3) << m1, m2, cx - m1 * cx - m2 * cy, -m3, -m4, cy + m3 * cx + m4 * cy);
    bench::add(
        "rotate 30 degrees bilinear 4096 / warpAffine INTER_LINEAR",
        [] {
            const double c[2] = {cx, cy};
            qvip8_geotranrotate2(nullptr, &qs, &qdr, c, nullptr, nullptr, 30, 1, 1, 0, 0, 'b');
        },
        [] {
            cv::warpAffine(src, cr, M, cr.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
        },
        [] {
            // Compared a pixel inside the source (the edge rules differ).
            cv::Mat inner(H, W, CV_8UC1, cv::Scalar(0));
            cv::Mat ones(H, W, CV_8UC1, cv::Scalar(255));
            cv::warpAffine(ones, inner, M, inner.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
            cv::erode(inner, inner, cv::Mat::ones(5, 5, CV_8U));
            cv::Mat a, b;
            qr.copyTo(a, inner);
            cr.copyTo(b, inner);
            return within(a, b, 1);
        });
}

// Enlargement by pixel replication, 1024 x 1024 8-bit by 4 both ways: each source pixel
// becomes a 4 x 4 block, as the peer's nearest-neighbour enlargement by exactly 4 gives.
QV_COMPARE_ROWS
{
    static cv::Mat src(1024, 1024, CV_8UC1), q(4096, 4096, CV_8UC1), c(4096, 4096, CV_8UC1);
    cv::randu(src, 0, 256);
    static qvimage qs = bench::wrap(src.data, 1024, 1024, src.step[0], QVIM_UINT8, 8),
                   qd = bench::wrap(q.data, 4096, 4096, q.step[0], QVIM_UINT8, 8);
    bench::add(
        "copyreplic x4 1024->4096 / resize INTER_NEAREST", [] { qvip8_copyreplic(nullptr, &qs, &qd, 4, 4); },
        [] { cv::resize(src, c, c.size(), 0, 0, cv::INTER_NEAREST); }, [] { return within(q, c, 0); });
}
