// Drawing checked against OpenCV: lines against cv::line, ellipses and thick lines against
// cv::ellipse and cv::line through distance transforms, the keyed overlay against
// nearest-neighbour resizing.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "qv_draw.h"
#include "tests/regions/region_helpers.hpp"

using namespace rgt;

namespace {

// Draws random lines, ellipses and enlarged overlays with the library and again with OpenCV, then
// compares the results. Outlines may differ by a pixel, so they are judged by the farthest
// distance from one set of drawn pixels to the other, taken in both directions. The overlay has to
// agree exactly. Fixed seeds keep the shapes the same from run to run.
constexpr int W = 160, H = 120;

// The clone gives the matrix its own pixels, so it stays valid and unchanged whatever happens to
// the image later.
cv::Mat as_mat(image8 &im) { return cv::Mat(im.h, im.w, CV_8U, im.px.data()).clone(); }

// The largest distance from a set pixel of a to the nearest set pixel of b.
double farthest(const cv::Mat &a, const cv::Mat &b)
{
    // distanceTransform measures the distance to the nearest zero pixel, so b is inverted: its set
    // pixels become 0 and everything else 255.
    cv::Mat inv = b == 0, dist;
    cv::distanceTransform(inv, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    // Stays 0 when a has no set pixel, so one direction alone would accept an empty drawing.
    double worst = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (a.at<uint8_t>(y, x)) worst = std::max(worst, static_cast<double>(dist.at<float>(y, x)));
    return worst;
}

}  // namespace

TEST(DrawingOpenCV, LinesMatchWithinOnePixel)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> px(0, W - 1), py(0, H - 1);  // OpenCV clips the ends first
    const uint32_t one = 255;
    for (int i = 0; i < 200; ++i) {
        const qvxy a{px(rng), py(rng)}, b{px(rng), py(rng)};
        image8 im(W, H);
        ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &a, &b, 1, 1, 's', &one, nullptr, nullptr), 0);
        cv::Mat ref = cv::Mat::zeros(H, W, CV_8U);
        cv::line(ref, {a.x, a.y}, {b.x, b.y}, 255, 1, cv::LINE_8);
        const cv::Mat ours = as_mat(im);
        // The first direction finds stray pixels of ours, the second finds parts of the reference
        // that ours lacks. A limit of 1.5 admits a diagonal neighbour (about 1.41) but not a gap
        // of 2.
        EXPECT_LE(farthest(ours, ref), 1.5) << a.x << "," << a.y << " " << b.x << "," << b.y;
        EXPECT_LE(farthest(ref, ours), 1.5) << a.x << "," << a.y << " " << b.x << "," << b.y;
    }
}

TEST(DrawingOpenCV, EllipsesAndThickLinesWithinOneAndAHalf)
{
    std::mt19937 rng(11);
    // Half axes reach at most 25 and centres keep 30 from the edges, so an ellipse stays inside
    // the image at any angle.
    std::uniform_int_distribution<int> cx(30, W - 30), cy(30, H - 30), ax(2, 25), th(1, 4);
    std::uniform_real_distribution<double> ang(-3.0, 3.0);
    const uint32_t one = 255;
    for (int i = 0; i < 60; ++i) {
        const qvxy c{cx(rng), cy(rng)};
        // The library call takes these full axes, OpenCV their halves; doubling a whole number
        // makes the halves exact.
        const int w = 2 * ax(rng), h = 2 * ax(rng);  // OpenCV takes whole half axes
        const double a = ang(rng);
        image8 im(W, H);
        ASSERT_EQ(qvip8_drawellipse(nullptr, &im.img, &c, w, h, a, 1, 1, 's', &one, nullptr, nullptr), 0);
        cv::Mat ref = cv::Mat::zeros(H, W, CV_8U);
        // OpenCV turns ellipses clockwise in degrees on the screen; ours counter-clockwise.
        cv::ellipse(ref, {c.x, c.y}, {w / 2, h / 2}, -a * 180.0 / CV_PI, 0, 360, 255, 1, cv::LINE_8);
        const cv::Mat ours = as_mat(im);
        EXPECT_LE(farthest(ours, ref), 1.5) << i;
        EXPECT_LE(farthest(ref, ours), 1.5) << i;
        // Odd thicknesses of lines.
        const int t = 2 * th(rng) + 1;
        // The 30-pixel margin also keeps the thickest line, 2 * 4 + 1 = 9, clear of the image
        // edge.
        const qvxy p0{cx(rng), cy(rng)}, p1{cx(rng), cy(rng)};
        image8 tl(W, H);
        ASSERT_EQ(qvip8_drawline(nullptr, &tl.img, &p0, &p1, 1, t, 's', &one, nullptr, nullptr), 0);
        cv::Mat tr = cv::Mat::zeros(H, W, CV_8U);
        cv::line(tr, {p0.x, p0.y}, {p1.x, p1.y}, 255, t, cv::LINE_8);
        const cv::Mat tm = as_mat(tl);
        EXPECT_LE(farthest(tm, tr), 1.5) << "thick " << t;
        EXPECT_LE(farthest(tr, tm), 1.5) << "thick " << t;
    }
}

TEST(DrawingOpenCV, OverlayEqualsNearestResizeWhereInked)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> v(0, 3);
    for (int f : {2, 3}) {
        image8 g(20, 15);
        // The first draw leaves about a quarter of the pixels 0; a second draw gives the others 1,
        // 61, 121 or 181, so an inked pixel is never 0.
        for (auto &p : g.px) p = static_cast<uint8_t>(v(rng) == 0 ? 0 : 1 + v(rng) * 60);
        image8 d(20 * f, 15 * f);
        // The factor f is not passed; it has to follow from the sizes of the two images.
        ASSERT_EQ(qvip8_ckeygraphics(nullptr, &g.img, &d.img, 0, 1, nullptr), 0);
        cv::Mat ref;
        cv::resize(as_mat(g), ref, cv::Size(20 * f, 15 * f), 0, 0, cv::INTER_NEAREST);
        const cv::Mat ours = as_mat(d);
        // Pixels without ink are compared as well: the reference is 0 there, so the destination
        // must still read 0.
        for (int y = 0; y < ref.rows; ++y)
            for (int x = 0; x < ref.cols; ++x)
                ASSERT_EQ(ours.at<uint8_t>(y, x), ref.at<uint8_t>(y, x)) << f << " " << x << "," << y;
    }
}
