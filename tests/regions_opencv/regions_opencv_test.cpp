// Region conversion, pixel counts, bounds, outline traces and moments checked
// against OpenCV's filling, counting, contour and moment functions.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <random>

#include "tests/regions/region_helpers.hpp"

using namespace rgt;

namespace {

// Builds regions on a small image and holds their results against OpenCV drawing the same shapes.
// Most comparisons go through 8-bit masks of one fixed size: a region is converted to runs, the
// runs are painted as 255, and the result is XORed with OpenCV's mask or counted. The image window
// is set before a region is built, because conversion clips to it and the expected masks are ANDed
// with the same window. Outline traces are compared as point collections and moments as numbers,
// each with its own tolerance.
constexpr int W = 160, H = 120;

// Each run is (x, y, length) and becomes a rectangle one pixel high. OpenCV rejects a rectangle
// reaching outside the matrix, so runs must already be clipped to the image.
cv::Mat mask_of(const std::vector<run> &runs)
{
    cv::Mat m = cv::Mat::zeros(H, W, CV_8U);
    for (auto [x, y, len] : runs) m(cv::Rect(x, y, len, 1)).setTo(255);
    return m;
}

cv::Mat converted(const qvimregion *r)
{
    int s;
    auto runs = convert(r, &s);
    // An ASSERT cannot be used in a function that returns a value, so a bad status is recorded and
    // the mask is still built from the runs that came back.
    EXPECT_EQ(s, 0);
    return mask_of(runs);
}

// The se corner is exclusive: corners (7, 5) and (150, 110) give 143 by 105 pixels, the last one
// at (149, 109).
cv::Mat window_mask(const qvimage &img)
{
    cv::Mat m = cv::Mat::zeros(H, W, CV_8U);
    const qvxywind w = img.window;
    m(cv::Rect(w.nw.x, w.nw.y, w.se.x - w.nw.x, w.se.y - w.nw.y)).setTo(255);
    return m;
}

// OpenCV fills the outline pixels too, so corners at x = 0 and x = 30 cover 31 columns. Parts
// outside the matrix are cut off.
cv::Mat fill_poly(const std::vector<cv::Point> &pts)
{
    cv::Mat m = cv::Mat::zeros(H, W, CV_8U);
    std::vector<std::vector<cv::Point>> polys{pts};
    cv::fillPoly(m, polys, cv::Scalar(255), cv::LINE_8);
    return m;
}

void expect_same(const cv::Mat &a, const cv::Mat &b, const char *what)
{
    cv::Mat d;
    cv::bitwise_xor(a, b, d);
    EXPECT_EQ(cv::countNonZero(d), 0) << what;
}

}  // namespace

// Edges at these angles cross each pixel row at a whole x, so the two fills never have to round a
// crossing halfway between pixels and can be required to agree exactly.
TEST(RegionsOpenCV, ConversionMatchesFillPolyWithoutTies)
{
    image8 im(W, H);
    im.window(7, 5, 150, 110);
    const cv::Mat win = window_mask(im.img);
    // Polygons with horizontal, vertical and 45-degree edges only (relative to the origin).
    const std::vector<std::vector<pt>> polys = {
        {{0, 0}, {30, 0}, {30, 20}, {0, 20}},
        {{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 30}, {0, 30}},                              // L
        {{10, 0}, {30, 0}, {40, 10}, {40, 30}, {30, 40}, {10, 40}, {0, 30}, {0, 10}},          // octagon
        {{0, 0}, {20, 20}, {40, 0}, {40, 30}, {0, 30}},                                        // notch
        {{0, 0}, {50, 0}, {50, 40}, {35, 40}, {35, 10}, {15, 10}, {15, 40}, {0, 40}},          // U
        {{0, 20}, {20, 0}, {40, 20}, {30, 20}, {30, 40}, {10, 40}, {10, 20}},                  // arrow
        {{-20, -20}, {60, -20}, {60, 20}, {-20, 20}},                                          // cut by the window
        {{0, 0}, {0, 30}, {30, 30}},                                                           // clockwise triangle
    };
    // The last two origins push shapes over the window's edges: (5, 4) starts left of and above
    // it, and (140, 100) runs past the right and bottom of the image.
    const std::vector<pt> origins = {{30, 30}, {100, 80}, {5, 4}, {140, 100}};
    for (const auto &v : polys)
        for (auto o : origins)
            for (int t : {QVIMREGPOLYGON, QVIMREGPOLYGON | QVIMREGNEGATIVE}) {
                region g = polygon(im.img, t, o.first, o.second, v);
                std::vector<cv::Point> pts;
                for (auto [x, y] : v) pts.emplace_back(x + o.first, y + o.second);
                cv::Mat want = fill_poly(pts);
                // Taken before the complement and the window clip below, so it describes the whole
                // shape as far as the image holds it.
                const cv::Rect box = cv::boundingRect(want);
                // The complement must come before the AND; the other way round, the pixels outside
                // the window would end up set.
                if (t & QVIMREGNEGATIVE) cv::bitwise_not(want, want);
                cv::bitwise_and(want, win, want);
                const cv::Mat got = converted(g.r());
                expect_same(got, want, "polygon");
                // Starting from -1 makes a call that reports success without writing an area fail
                // the comparison, even where the expected count is 0.
                int32_t area = -1;
                ASSERT_EQ(qvirp_regionarea(g.r(), &area), 0);
                EXPECT_EQ(area, cv::countNonZero(want));
                int32_t b[4];
                // The shape's own box (the image holds every shape whole).
                if (!(t & QVIMREGNEGATIVE) && box.x > 0 && box.y > 0 && box.br().x < W && box.br().y < H) {
                    ASSERT_EQ(qvirp_regionbounds(g.r(), b, 0), 1);
                    const cv::Rect r = box;
                    // Bounds are not cut by the window, and their right and bottom are exclusive.
                    // The first polygon at (30, 30) covers columns 30 to 60 and rows 30 to 50,
                    // giving 30, 30, 61, 51.
                    EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{r.x, r.y, r.x + r.width, r.y + r.height}));
                }
            }
    // Unrotated rectangles (odd sizes put the corners on pixels) and windows.
    for (auto [w, h] : std::vector<pt>{{5, 3}, {21, 9}, {1, 1}, {61, 41}})
        for (auto o : origins) {
            region rc = rectangle(im.img, o.first, o.second, w, h);
            // The rectangle is placed by its centre. With w = 5 at x = 30 the corners are 28 and
            // 32, which the inclusive fill turns into 5 columns.
            const cv::Mat want = fill_poly({{o.first - (w - 1) / 2, o.second - (h - 1) / 2},
                                            {o.first + (w - 1) / 2, o.second - (h - 1) / 2},
                                            {o.first + (w - 1) / 2, o.second + (h - 1) / 2},
                                            {o.first - (w - 1) / 2, o.second + (h - 1) / 2}});
            cv::Mat clipped;
            cv::bitwise_and(want, win, clipped);
            expect_same(converted(rc.r()), clipped, "rectangle");
            region wd = window(im.img, o.first, o.second, w, h);
            // A window is placed by its upper left corner instead: w = 21 at x = 30 covers columns
            // 30 to 50.
            const cv::Mat wantw = fill_poly({{o.first, o.second}, {o.first + w - 1, o.second},
                                             {o.first + w - 1, o.second + h - 1}, {o.first, o.second + h - 1}});
            cv::bitwise_and(wantw, win, clipped);
            expect_same(converted(wd.r()), clipped, "window");
        }
}

TEST(RegionsOpenCV, EllipsesDifferOnlyNearTheOutline)
{
    image8 im(W, H);
    im.window(4, 3, 155, 116);
    const cv::Mat win = window_mask(im.img);
    struct e {
        int cx, cy, w, h;
        float a;
    } cases[] = {{80, 60, 60, 40, 0.0f}, {80, 60, 100, 30, 0.6f}, {20, 20, 50, 70, -1.1f},
                 {150, 100, 80, 60, 2.0f}, {60, 50, 12, 12, 0.0f}, {90, 70, 140, 100, 0.3f}};
    for (auto &c : cases) {
        region g = ellipse(im.img, c.cx, c.cy, c.w, c.h, c.a);
        const cv::Mat got = converted(g.r());
        cv::Mat want = cv::Mat::zeros(H, W, CV_8U);
        // OpenCV wants half axes and degrees, turning the other way from the region's radians: 0.6
        // becomes about -34.4 degrees, and a 60 by 40 ellipse gets half axes 30 and 20.
        cv::ellipse(want, cv::Point(c.cx, c.cy), cv::Size(c.w / 2, c.h / 2), -c.a * 180.0 / M_PI, 0, 360,
                    cv::Scalar(255), cv::FILLED, cv::LINE_8);
        cv::bitwise_and(want, win, want);
        cv::Mat line = cv::Mat::zeros(H, W, CV_8U);
        for (auto [x, y] : outline(g.r()))
            if (x >= 0 && x < W && y >= 0 && y < H) {
                // Outline points can lie beyond the image, so the bounds test has to precede this
                // unchecked pixel access. Points that also fall in the window must belong to the
                // converted region.
                line.at<uint8_t>(y, x) = 255;
                if (im.img.window.nw.x <= x && x < im.img.window.se.x && im.img.window.nw.y <= y &&
                    y < im.img.window.se.y) {
                    EXPECT_EQ(got.at<uint8_t>(y, x), 255) << "outline point " << x << "," << y;
                }
            }
        cv::Mat near, diff, outside;
        // Growing the outline by one pixel in all eight directions sets the tolerance: the two
        // fills may disagree there, but nowhere further in or out.
        cv::dilate(line, near, cv::Mat::ones(3, 3, CV_8U));
        cv::bitwise_xor(got, want, diff);
        cv::bitwise_and(diff, ~near, outside);
        EXPECT_EQ(cv::countNonZero(outside), 0) << c.w << "x" << c.h << " " << c.a;
        EXPECT_GT(cv::countNonZero(got), 0);
    }
}

TEST(RegionsOpenCV, ScanListTraceMatchesExternalContours)
{
    // The fixed seed repeats the same blobs on each run of a build, so a trial number in a failure
    // message can be reproduced.
    std::mt19937 rng(12345);
    image8 im(W, H);
    int blobs = 0;
    for (int trial = 0; trial < 40; ++trial) {
        // Random blobs: a sprinkling of discs and bars, padded by a clear border.
        cv::Mat m = cv::Mat::zeros(40, 50, CV_8U);
        std::uniform_int_distribution<int> X(2, 47), Y(2, 37), R(0, 3), D(0, 1);
        for (int k = 0; k < 6; ++k) {
            if (D(rng)) cv::circle(m, cv::Point(X(rng), Y(rng)), R(rng), cv::Scalar(255), cv::FILLED, cv::LINE_8);
            else cv::line(m, cv::Point(X(rng), Y(rng)), cv::Point(X(rng), Y(rng)), cv::Scalar(255), 1, cv::LINE_8);
        }
        // A disc centred at x = 2 with radius 3 reaches the image edge. Clearing the frame before
        // labelling keeps blobs off the edge and gives the labels and the contours the same
        // pixels.
        m(cv::Rect(0, 0, 50, 1)).setTo(0);
        m(cv::Rect(0, 39, 50, 1)).setTo(0);
        m(cv::Rect(0, 0, 1, 40)).setTo(0);
        m(cv::Rect(49, 0, 1, 40)).setTo(0);
        cv::Mat labels;
        // Connectivity 8 matches how findContours follows a blob; with 4, a diagonal line would
        // split into several labels but keep one contour. The count n includes the background,
        // label 0.
        const int n = cv::connectedComponents(m, labels, 8, CV_32S);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(m.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        // A multiset ignores the starting point and direction of a trace but keeps repeats. A bar
        // three pixels long is walked out and back, so its middle pixel counts twice.
        std::map<int, std::multiset<pt>> theirs;
        for (auto &c : contours) {
            std::multiset<pt> s;
            for (auto &p : c) s.emplace(p.x, p.y);
            // A contour point is itself a blob pixel, so its label ties the contour to the
            // matching component.
            theirs[labels.at<int>(c[0])] = s;
        }
        for (int label = 1; label < n; ++label) {
            std::vector<run> runs;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 50; ++x) {
                    if (labels.at<int>(y, x) != label) continue;
                    // A pixel extends the last run when it is on the same row and directly after
                    // its end: run (5, 3, 2) covers columns 5 and 6, so x = 7 makes its length 3.
                    if (!runs.empty() && std::get<1>(runs.back()) == y &&
                        std::get<0>(runs.back()) + std::get<2>(runs.back()) == x)
                        ++std::get<2>(runs.back());
                    else
                        runs.emplace_back(x, y, 1);
                }
            region g = scanlist(im.img, runs);
            const auto pts = outline(g.r());
            EXPECT_EQ(std::multiset<pt>(pts.begin(), pts.end()), theirs[label]) << "trial " << trial << " blob " << label;
            ++blobs;
        }
    }
    // Keeps the test from passing on too few comparisons; 40 trials must give more than 2.5 blobs
    // on average.
    EXPECT_GT(blobs, 100);
}

TEST(RegionsOpenCV, MomentsAndMeasures)
{
    image8 im(W, H);
    std::mt19937 rng(7);
    for (auto &p : im.px) p = static_cast<uint8_t>(rng() % 256);
    im.window(3, 2, 150, 110);
    // This header shares the image's bytes without copying, so it relies on rows of exactly W
    // bytes and on im staying alive.
    const cv::Mat pix(H, W, CV_8U, im.px.data());
    struct e {
        int cx, cy, w, h;
        float a;
        int neg;
    } cases[] = {{80, 60, 60, 40, 0.3f, 0}, {40, 30, 20, 50, 1.2f, 0}, {100, 70, 90, 20, -0.4f, QVIMREGNEGATIVE}};
    for (auto &c : cases) {
        region g = ellipse(im.img, c.cx, c.cy, c.w, c.h, c.a, c.neg);
        const cv::Mat mask = converted(g.r());
        cv::Mat masked = cv::Mat::zeros(H, W, CV_8U);
        pix.copyTo(masked, mask);
        // From index 4 come 16 raw, 16 central and 16 normalised moments, then 7 invariants: 4 +
        // 48 + 7 = 59. In each block of 16, order (p, q) sits at 4p + q, so raw (2, 1) is m[13].
        double m[59];
        ASSERT_EQ(qvirp8_momentsf(nullptr, g.r(), 0, nullptr, nullptr, nullptr, nullptr, m), 0);
        const cv::Moments cm = cv::moments(masked, false);
        const double raw[10] = {cm.m00, cm.m10, cm.m01, cm.m20, cm.m11, cm.m02, cm.m30, cm.m21, cm.m12, cm.m03};
        const int pq[10][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {3, 0}, {2, 1}, {1, 2}, {0, 3}};
        // The absolute floor matters for values near zero, where a relative tolerance shrinks to
        // nothing.
        auto close = [](double a, double b, double rel, double abs) {
            return std::fabs(a - b) <= std::max(rel * std::fabs(b), abs);
        };
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(close(m[4 + 4 * pq[i][0] + pq[i][1]], raw[i], 1e-9, 0)) << "raw " << i;
        const double mu[7] = {cm.mu20, cm.mu11, cm.mu02, cm.mu30, cm.mu21, cm.mu12, cm.mu03};
        const double nu[7] = {cm.nu20, cm.nu11, cm.nu02, cm.nu30, cm.nu21, cm.nu12, cm.nu03};
        for (int i = 0; i < 7; ++i) {
            // Skipping three entries starts at second order, the lowest for which OpenCV stores
            // central moments: i = 0 is (2, 0), so k = 8 reads m[28] and m[44].
            const int k = 4 * pq[i + 3][0] + pq[i + 3][1];
            EXPECT_TRUE(close(m[20 + k], mu[i], 1e-6, 1e-12)) << "central " << i;
            EXPECT_TRUE(close(m[36 + k], nu[i], 1e-6, 1e-12)) << "normalised " << i;
        }
        double hu[7];
        cv::HuMoments(cm, hu);
        for (int i = 0; i < 7; ++i) EXPECT_TRUE(close(m[52 + i], hu[i], 1e-6, 1e-12)) << "invariant " << i;

        qvirpshape s;
        ASSERT_EQ(qvirp_regionshapef(nullptr, g.r(), nullptr, nullptr, nullptr, &s), 0);
        // The true flag counts any nonzero mask pixel as 1, so m00 is the pixel count rather than
        // 255 times it. Shape measures are thus checked without the grey values.
        const cv::Moments bm = cv::moments(mask, true);
        EXPECT_EQ(s.pixels, bm.m00);
        EXPECT_NEAR(s.xc, bm.m10 / bm.m00, 1e-9);
        EXPECT_NEAR(s.yc, bm.m01 / bm.m00, 1e-9);
        double o = 0.5 * std::atan2(2 * bm.mu11, bm.mu20 - bm.mu02);
        // Half of atan2 can be negative, while the expected orientation runs from 0 up to pi; an
        // axis turned by pi is the same axis, so -0.3 becomes about 2.84.
        if (o < 0) o += M_PI;
        EXPECT_NEAR(s.orientation, o, 1e-9);
    }
}
