// Outlines through the point queue: lines against the rasteriser's walk (clipped, dotted,
// far outside the window), boxes, thick points, arrows, Bezier curves, pixel types, errors.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>

#include "qv_draw.h"
#include "qv_raster.h"
#include "region_helpers.hpp"
#include "tests/call_cost.hpp"

using namespace rgt;

namespace {

// Points a line sends: its ends always, the rasteriser's interior every dot-th point.
std::vector<pt> expected_line(int x0, int y0, int x1, int y1, int dot, int &phase)
{
    std::vector<pt> interior;
    pfdraw_line(x0, y0, x1, y1, 1, 1, [](void *c, int x, int y) { static_cast<std::vector<pt> *>(c)->push_back({x, y}); },
                &interior);
    std::vector<pt> out{{x0, y0}};
    for (auto &p : interior)
        if (dot < 2 || ++phase % dot == 0) out.push_back(p);
    out.push_back({x1, y1});
    return out;
}

// The pixels of an 8-bit image (all 0 before) that a call in mode '+' or 'x' with value 1
// changed, with their values: each changes once, so each holds 1.
std::map<pt, int> hits(image8 &im)
{
    std::map<pt, int> m;
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x)
            if (im.at(x, y)) m[{x, y}] = im.at(x, y);
    return m;
}

// The points sent that lie inside the window, each pixel once however often it is sent:
// what a call in mode '+' or 'x' with value 1 gives.
std::map<pt, int> inside(const std::vector<pt> &pts, int x0, int y0, int x1, int y1)
{
    std::map<pt, int> m;
    for (auto &p : pts)
        if (p.first >= x0 && p.first < x1 && p.second >= y0 && p.second < y1) m[p] = 1;
    return m;
}

}  // namespace

TEST(DrawShapes, LinesFollowTheRasteriserClippedAndDotted)
{
    struct {
        int x0, y0, x1, y1, dot;
    } cases[] = {
        {2, 3, 40, 17, 1},    {40, 17, 2, 3, 1},    {5, 5, 5, 5, 1},     {-20, -7, 60, 50, 1},  {10, 45, 30, -8, 3},
        {-500, 13, 900, 30, 1}, {-500, 13, 900, 30, 4}, {21, -300, 25, 400, 3}, {0, 0, 31, 31, 2}, {-100000, 7, 100000, 29, 7},
    };
    for (auto &c : cases)
        for (int mode : {'+', 'x'}) {
            image8 im(48, 40);
            im.window(4, 2, 44, 36);
            const qvxy a{c.x0, c.y0}, b{c.x1, c.y1};
            const uint32_t one = 1;
            int count = 0;
            ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &a, &b, c.dot, 1, mode, &one, nullptr, &count), 0);
            int phase = 0;
            const auto want = inside(expected_line(c.x0, c.y0, c.x1, c.y1, c.dot, phase), 4, 2, 44, 36);
            EXPECT_EQ(hits(im), want) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1 << " dot " << c.dot
                                      << " mode " << char(mode);
            EXPECT_EQ(count, static_cast<int>(want.size()));
        }
}

TEST(DrawShapes, LineAcrossTheWholeIntRangeIsClippedAtOnce)
{
    image8 im(100, 100);
    const qvxy a{INT_MIN, 0}, b{INT_MAX, 0};
    int count = -5;
    ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &a, &b, 1, 1, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 100);
    // A steep far line with a dot spacing keeps the phase of the full walk.
    const qvxy c{3, INT_MIN}, d{60, INT_MAX};
    const uint32_t one = 1;
    ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &c, &d, 5, 1, 's', &one, nullptr, &count), 0);
    // k-th interior point (from 1) sits at y = INT_MIN + k; kept when k % 5 == 0.
    for (int y = 0; y < 100; ++y) {
        const int64_t k = int64_t{y} - INT_MIN;
        int drawn = 0;
        for (int x = 0; x < 100; ++x) drawn += im.at(x, y) == 1 ? 1 : 0;
        if (y != 0) {
            EXPECT_EQ(drawn, k % 5 == 0 ? 1 : 0) << y;
        }
    }
    EXPECT_EQ(count, 20);
}

// Shapes far larger than a 16 x 16 window cost what their pixels in it cost, and draw the
// pixels a shape within reach of the window gives there.
TEST(DrawShapes, FarShapesCostTheirPixelsInTheWindow)
{
    const uint32_t one = 1;
    auto cheap = [](const callcost::cost &c) {
        if (callcost::bounded) {
            EXPECT_LT(c.cpu_seconds, 0.1);
        }
    };
    // A cubic through the window centre whose control points lie near the int range: at
    // (8, 8) it runs straight down (its second derivative vanishes there), so in the window
    // it is the column x = 8, as a vertical line through the window draws it.
    for (int thick : {1, 5})
        for (int64_t v : {int64_t{1000000000}, int64_t{INT_MAX} - 8}) {
            const int32_t a = static_cast<int32_t>(8 - v), b = static_cast<int32_t>(8 + v);
            const int32_t pts[8] = {a, a, b, a, a, b, b, b};
            image8 im(16, 16), ref(16, 16);
            int count = 0, rcount = 0;
            cheap(callcost::of([&] {
                EXPECT_EQ(qvip8_drawbezier(nullptr, &im.img, 4, pts, 1, thick, 's', &one, nullptr, &count), 0);
            }));
            const qvxy top{8, -10}, bottom{8, 30};
            ASSERT_EQ(qvip8_drawline(nullptr, &ref.img, &top, &bottom, 1, thick, 's', &one, nullptr, &rcount), 0);
            EXPECT_EQ(im.px, ref.px) << v << " thick " << thick;
            EXPECT_GE(count, thick == 1 ? 16 : 5 * 16);
        }
    // The corners of a square at +-1e9 and +-INT_MAX: the curve misses the window.
    for (int32_t v : {1000000000, INT_MAX}) {
        const int32_t pts[8] = {-v, -v, v, -v, v, v, -v, v};
        image8 im(16, 16);
        int count = -1;
        cheap(callcost::of([&] {
            EXPECT_EQ(qvip8_drawbezier(nullptr, &im.img, 4, pts, 3, 1, 's', &one, nullptr, &count), 0);
        }));
        EXPECT_EQ(count, 0);
    }
    // A thickness of INT_MAX covers the window as a thickness of 100000 does.
    const qvxy p0{2, 3}, p1{12, 9};
    image8 im(16, 16), ref(16, 16);
    int count = 0, rcount = 0;
    cheap(callcost::of([&] {
        EXPECT_EQ(qvip8_drawline(nullptr, &im.img, &p0, &p1, 1, INT_MAX, 's', &one, nullptr, &count), 0);
    }));
    ASSERT_EQ(qvip8_drawline(nullptr, &ref.img, &p0, &p1, 1, 100000, 's', &one, nullptr, &rcount), 0);
    EXPECT_EQ(im.px, ref.px);
    EXPECT_EQ(count, rcount);
    EXPECT_EQ(std::count(im.px.begin(), im.px.end(), 1), 256);
    // Across the int range each of the line's points within a disc's reach of the window
    // (46340 pixels at thickness 92681) costs the window's rows, not the disc's.
    const qvxy f0{INT_MIN, -5}, f1{INT_MAX, 20};
    image8 far(16, 16);
    const callcost::cost cf = callcost::of([&] {
        EXPECT_EQ(qvip8_drawline(nullptr, &far.img, &f0, &f1, 1, 92681, 's', &one, nullptr, nullptr), 0);
    });
    EXPECT_EQ(std::count(far.px.begin(), far.px.end(), 1), 256);
    if (callcost::bounded) {
        EXPECT_LT(cf.cpu_seconds, 2.0);
    }
    // Ellipses and arcs with an angle, start or end that is not finite: QV_EARG, nothing drawn.
    const qvxy c{8, 8};
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        image8 im(16, 16);
        int count = 5;
        EXPECT_EQ(qvip8_drawellipse(nullptr, &im.img, &c, 10, 6, bad, 1, 1, 's', &one, nullptr, &count), QV_EARG);
        EXPECT_EQ(qvip8_drawellipsesect(nullptr, &im.img, &c, 10, 6, bad, 0, 1, 1, 1, 's', &one, nullptr, &count),
                  QV_EARG);
        EXPECT_EQ(qvip8_drawellipsesect(nullptr, &im.img, &c, 10, 6, 0, bad, 1, 1, 1, 's', &one, nullptr, &count),
                  QV_EARG);
        EXPECT_EQ(qvip8_drawellipsesect(nullptr, &im.img, &c, 10, 6, 0, 0, bad, 1, 1, 's', &one, nullptr, &count),
                  QV_EARG);
        EXPECT_EQ(count, 5);
        for (uint8_t v : im.px) EXPECT_EQ(v, 0);
    }
}

TEST(DrawShapes, EndsCornersAndThickness)
{
    image8 im(40, 40);
    const uint32_t one = 1;
    int count = 0;
    const qvxy p{10, 10};
    // A one-point line sends its point twice (both ends): '+' and 'x' change it once,
    // counting modes count both.
    ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &p, &p, 1, 1, '+', &one, nullptr, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(im.at(10, 10), 1);
    ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &p, &p, 1, 1, 'x', &one, nullptr, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(im.at(10, 10), 0);
    const int32_t corner[4] = {20, 20, 20, 20};
    ASSERT_EQ(qvip8_drawbox(nullptr, &im.img, corner, 1, 1, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 4);
    // thick 3: a 3x3 square per point; thick 4: the 13 points of radius 2.
    for (auto [thick, n] : {std::pair{3, 9}, std::pair{4, 13}}) {
        const qvxy a{30, 30};
        ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &a, &a, 1, thick, 0, nullptr, nullptr, &count), 0);
        EXPECT_EQ(count, 2 * n);
    }
    // A box with dot 3 counts interior points across its sides; corners always drawn.
    image8 b(30, 30);
    const int32_t box[4] = {2, 3, 12, 9};
    ASSERT_EQ(qvip8_drawbox(nullptr, &b.img, box, 3, 1, '+', &one, nullptr, &count), 0);
    std::vector<pt> want;
    int phase = 0;
    const int cx[5] = {2, 12, 12, 2, 2}, cy[5] = {3, 3, 9, 9, 3};
    for (int i = 0; i < 4; ++i) {
        auto seg = expected_line(cx[i], cy[i], cx[i + 1], cy[i + 1], 3, phase);
        want.insert(want.end(), seg.begin(), seg.end() - 1);
    }
    EXPECT_EQ(hits(b), inside(want, 0, 0, 30, 30));
    EXPECT_EQ(count, static_cast<int>(inside(want, 0, 0, 30, 30).size()));
}

// Every point of a thick figure becomes its disc (offsets with i*i + j*j <= (thick / 2)^2
// rounded, |i|, |j| <= thick / 2), cut by the window: in '+' and 'x' the figure is the
// union of its discs, each pixel changed and counted once.
std::vector<pt> with_discs(const std::vector<pt> &pts, int thick)
{
    const int r = thick / 2;
    const int lim = static_cast<int>(std::floor(thick * 0.5 * thick * 0.5 + 0.5));
    std::vector<pt> out;
    for (auto &p : pts)
        for (int i = -r; i <= r; ++i)
            for (int j = -r; j <= r; ++j)
                if (i * i + j * j <= lim) out.push_back({p.first + j, p.second + i});
    return out;
}

TEST(DrawShapes, ThickLinesAndEllipsesCutByTheWindow)
{
    struct {
        int x0, y0, x1, y1, dot, thick;
        int pixels = -1;  // the union's pixels in the window, where pinned
    } cases[] = {
        {-3, 5, 50, 20, 1, 5}, {8, -6, 30, 45, 3, 5}, {2, 3, 44, 3, 2, 2}, {45, 38, -2, 0, 1, 8},
        {10, 10, 10, 10, 1, 3, 9},   // a one-point line: one disc
        {6, 5, 35, 20, 1, 3, 126},   // 30 points, 15 of them diagonal steps
    };
    const uint32_t one = 1;
    for (auto &c : cases)
        for (int mode : {'+', 'x'}) {
            image8 im(48, 40);
            im.window(4, 2, 44, 36);
            const qvxy a{c.x0, c.y0}, b{c.x1, c.y1};
            int count = 0;
            ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &a, &b, c.dot, c.thick, mode, &one, nullptr, &count), 0);
            int phase = 0;
            const auto want =
                inside(with_discs(expected_line(c.x0, c.y0, c.x1, c.y1, c.dot, phase), c.thick), 4, 2, 44, 36);
            EXPECT_EQ(hits(im), want) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1 << " thick " << c.thick
                                      << " mode " << char(mode);
            EXPECT_EQ(count, static_cast<int>(want.size()));
            if (c.pixels >= 0) {
                EXPECT_EQ(count, c.pixels);
            }
        }
    // Ellipses hand the rasteriser's points, each pixel once however often the rasteriser
    // gives it (the small and flat ones give some twice).
    struct {
        int w, h;
        double angle;
        int thick, pixels;
        int wx0 = 4, wx1 = 44;  // the window's columns (its rows 2 to 35)
    } ellipses[] = {{40, 30, 0.3, 3, -1},
                    {3, 1, 0, 1, 4},
                    {40, 3, 0, 1, 83, 0, 48},
                    {40, 3, 0, 1, 75},
                    {40, 3, 0.7, 2, -1},
                    {5, 4, 0, 1, -1}};
    for (auto &e : ellipses)
        for (int mode : {'+', 'x'}) {
            SCOPED_TRACE(testing::Message() << e.w << " x " << e.h << " angle " << e.angle << " thick " << e.thick
                                            << " mode " << char(mode));
            image8 im(48, 40);
            im.window(e.wx0, 2, e.wx1, 36);
            std::vector<pt> pts;
            pfdraw_ellipse([](void *v, int x, int y) { static_cast<std::vector<pt> *>(v)->push_back({x, y}); }, &pts,
                           20, 18, e.w, e.h, e.angle);
            const qvxy centre{20, 18};
            int count = 0;
            ASSERT_EQ(qvip8_drawellipse(nullptr, &im.img, &centre, e.w, e.h, e.angle, 1, e.thick, mode, &one, nullptr,
                                        &count),
                      0);
            const auto want = inside(e.thick > 1 ? with_discs(pts, e.thick) : pts, e.wx0, 2, e.wx1, 36);
            EXPECT_EQ(hits(im), want);
            EXPECT_EQ(count, static_cast<int>(want.size()));
            if (e.pixels >= 0) {
                EXPECT_EQ(count, e.pixels);
            }
        }
}

// Boxes in 'x', '+' and '-': each pixel of the outline (the union of the discs of its
// points) changes once, corners and coinciding sides included, and count gives the pixels.
TEST(DrawShapes, BoxesChangeEachPixelOnce)
{
    struct {
        int32_t box[4];
        int thick, pixels;
    } cases[] = {
        {{20, 20, 20, 20}, 1, 1},  // one pixel: four corners, four empty sides
        {{5, 5, 14, 5}, 1, 10},    // 10 x 1: both long sides on one row
        {{5, 5, 5, 14}, 1, 10},    // 1 x 10
        {{5, 5, 6, 6}, 1, 4},      // 2 x 2: only corners
        {{2, 3, 12, 9}, 1, 32},
        {{20, 20, 20, 20}, 3, 9},
        {{2, 3, 12, 9}, 3, 96},
        {{-5, 4, 25, 14}, 4, 299},  // cut by the window
    };
    const uint32_t one = 1;
    for (auto &c : cases)
        for (int mode : {'x', '+', '-'}) {
            SCOPED_TRACE(testing::Message() << c.box[0] << "," << c.box[1] << " " << c.box[2] << "," << c.box[3]
                                            << " thick " << c.thick << " mode " << char(mode));
            image8 im(30, 30);
            im.window(0, 0, 30, 30);
            const uint8_t back = mode == '-' ? 5 : 0;
            std::fill(im.px.begin(), im.px.end(), back);
            int count = 0;
            ASSERT_EQ(qvip8_drawbox(nullptr, &im.img, c.box, 1, c.thick, mode, &one, nullptr, &count), 0);
            std::vector<pt> pts;
            const int x0 = c.box[0], y0 = c.box[1], x1 = c.box[2], y1 = c.box[3];
            const int cx[5] = {x0, x1, x1, x0, x0}, cy[5] = {y0, y0, y1, y1, y0};
            int phase = 0;
            for (int i = 0; i < 4; ++i) {
                auto seg = expected_line(cx[i], cy[i], cx[i + 1], cy[i + 1], 1, phase);
                pts.insert(pts.end(), seg.begin(), seg.end());
            }
            const auto want = inside(c.thick > 1 ? with_discs(pts, c.thick) : pts, 0, 0, 30, 30);
            EXPECT_EQ(static_cast<int>(want.size()), c.pixels);
            EXPECT_EQ(count, c.pixels);
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 30; ++x) {
                    const int changed = want.count({x, y}) ? (mode == '-' ? 4 : 1) : back;
                    EXPECT_EQ(im.at(x, y), changed) << x << "," << y;
                }
        }
}


TEST(DrawShapes, ArrowsBeziersAndEllipses)
{
    image8 im(40, 40);
    const uint32_t one = 1;
    int count = 0;
    const qvxy tip{20, 20};
    const double q = std::atan(1.0);
    ASSERT_EQ(qvip8_drawarrow(nullptr, &im.img, &tip, 'v', 0, 10, 0, 1, 5, q, 0, 0, 1, 1, 's', &one, nullptr, &count), 0);
    for (auto p : {pt{20, 20}, pt{10, 20}, pt{16, 24}, pt{16, 16}, pt{15, 20}}) EXPECT_EQ(im.at(p.first, p.second), 1);
    EXPECT_EQ(count, 2 + 9 + 2 * (1 + 3));
    // thick 3: tip and tail single pixels, shaft and barbs thick.
    image8 t(40, 40);
    ASSERT_EQ(qvip8_drawarrow(nullptr, &t.img, &tip, 0, 'v', 10, 0, 1, 0, 0, 5, q, 1, 3, 's', &one, nullptr, &count), 0);
    EXPECT_EQ(t.at(21, 20), 0);
    EXPECT_EQ(t.at(15, 21), 1);
    for (double bad : {0.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(qvip8_drawarrow(nullptr, &t.img, &tip, 'v', 'v', 10, 0, bad, 5, q, 5, q, 1, 1, 's', &one, nullptr,
                                  &count),
                  QV_EARG);
    EXPECT_EQ(qvip8_drawarrow(nullptr, &t.img, &tip, 'v', 'v', NAN, 0, 1, 5, q, 5, q, 1, 1, 's', &one, nullptr, &count),
              QV_EARG);
    // Bezier: more than ten control points draw nothing.
    int32_t pts[22];
    for (int i = 0; i < 11; ++i) pts[2 * i] = 3 * i, pts[2 * i + 1] = 5;
    count = 9;
    ASSERT_EQ(qvip8_drawbezier(nullptr, &t.img, 11, pts, 1, 1, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(qvip8_drawbezier(nullptr, &t.img, 3, pts, 1, 1, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 7);
    // Ellipses send the rasteriser's points.
    int n = 0;
    pfdraw_ellipse([](void *c, int, int) { ++*static_cast<int *>(c); }, &n, 20, 20, 16, 10, 0.3);
    const qvxy c{20, 20};
    ASSERT_EQ(qvip8_drawellipse(nullptr, &t.img, &c, 16, 10, 0.3, 1, 1, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, n);
    n = 0;
    pfdraw_ellipsesect([](void *c, int, int) { ++*static_cast<int *>(c); }, &n, 20, 20, 16, 10, 0.3, 0.5, 2.0);
    ASSERT_EQ(qvip8_drawellipsesect(nullptr, &t.img, &c, 16, 10, 0.3, 0.5, 2.0, 1, 1, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, n);
}

TEST(DrawShapes, PixelTypesValuesAndErrors)
{
    // Three 16-bit pixies take three values; a fourth pixie of the caller is never read.
    std::vector<uint16_t> px(20 * 10 * 3, 0);
    qvimage img{};
    const qvxy dims{20, 10};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT16, 16, 3, QVIM_HINT_RGB, 0), 0);
    const uint32_t v[3] = {1000, 2000, 65535};
    const qvxy a{0, 4}, b{19, 4};
    int count = 0;
    ASSERT_EQ(qvip8_drawline(nullptr, &img, &a, &b, 1, 1, 's', v, nullptr, &count), 0);
    EXPECT_EQ(count, 20);
    for (int x = 0; x < 20; ++x)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(px[(4 * 20 + x) * 3 + k], v[k]);
    EXPECT_EQ(px[(3 * 20) * 3], 0);
    // Null values draw zeros.
    ASSERT_EQ(qvip8_drawline(nullptr, &img, &a, &b, 1, 1, 's', nullptr, nullptr, &count), 0);
    EXPECT_EQ(px[(4 * 20 + 7) * 3 + 2], 0);

    image8 im(10, 10);
    int keep = 77;
    EXPECT_EQ(qvip8_drawline(nullptr, &im.img, nullptr, &b, 1, 1, 's', nullptr, nullptr, &keep), QV_EARG);
    EXPECT_EQ(qvip8_drawbox(nullptr, &im.img, nullptr, 1, 1, 's', nullptr, nullptr, &keep), QV_EARG);
    EXPECT_EQ(qvip8_drawellipse(nullptr, &im.img, nullptr, 3, 3, 0, 1, 1, 's', nullptr, nullptr, &keep), QV_EARG);
    EXPECT_EQ(qvip8_drawbezier(nullptr, &im.img, 2, nullptr, 1, 1, 's', nullptr, nullptr, &keep), QV_EARG);
    EXPECT_EQ(qvip8_drawline(nullptr, &im.img, &a, &b, 1, 1, 'q', nullptr, nullptr, &keep), QV_EARG);
    EXPECT_EQ(keep, 77);
    // The abort callback is asked first; its second answer is returned.
    struct twice : qvabort {
        int calls = 0;
    } ab;
    ab.f = [](qvabort *s, int, int) { return ++static_cast<twice *>(s)->calls == 1 ? 1 : 6; };
    EXPECT_EQ(qvip8_drawline(&ab, &im.img, &a, &b, 1, 1, 's', nullptr, nullptr, &keep), 6);
    EXPECT_EQ(keep, 77);
}

// Mode 'v' sets each point to the values sent with it. No drawing call sends values with
// its points: each sets them to the caller's values, as 's' does, with the same pixels,
// thickness, dot spacing, ends and count. (The outline calls used to draw nothing in 'v';
// arrows lost their tip and tail, or everything at length 0; paths drew nothing.)
TEST(DrawShapes, ModeVDrawsWhatModeSDraws)
{
    const qvxy p0{-5, 2}, p1{40, 18}, c{16, 12}, tip{20, 12};
    const int32_t ctl[6] = {0, 0, 30, 40, 31, 0};
    const int32_t box[4] = {4, 5, 25, 16}, flat[4] = {-3, 9, 40, 9};
    const double q = std::atan(1.0);
    const uint8_t icon_bits[3] = {0xA5, 0x7E, 0x81};
    std::vector<uint8_t> glyph(6 * 7);
    for (size_t i = 0; i < glyph.size(); ++i) glyph[i] = (i * 7 % 5) < 2;
    const uint32_t back = 3;
    // A call draws into the image in the mode given, with the values given, and stores its
    // count.
    struct drawing {
        const char *what;
        std::function<int(image8 &, int, const uint32_t *, int *)> draw;
    };
    auto path = [](image8 &im, std::initializer_list<pt> pts, int dot, int thick, int mode, const uint32_t *v,
                   int *count) {
        qvimregion *p = nullptr;
        auto it = pts.begin();
        int32_t xy[2] = {it->first, it->second};
        if (qvirp_pathcreate(&p, xy) != 0) return -100;
        for (++it; it != pts.end(); ++it) {
            xy[0] = it->first;
            xy[1] = it->second;
            if (qvirp_pathextend(&p, xy) != 0) {
                qvirp_regionfree(&p);
                return -101;
            }
        }
        std::memcpy(&p->image, &im.img, sizeof im.img);
        int32_t first[2], last[2];
        const int r = qvirp8_drawpath(nullptr, p, 0, -1, first, last, dot, thick, mode, v, nullptr, count);
        qvirp_regionfree(&p);
        return r;
    };
    const drawing cases[] = {
        {"line thick 3 dot 2", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawline(nullptr, &im.img, &p0, &p1, 2, 3, m, v, nullptr, n); }},
        {"one-point line", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawline(nullptr, &im.img, &c, &c, 1, 1, m, v, nullptr, n); }},
        {"box", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawbox(nullptr, &im.img, box, 1, 1, m, v, nullptr, n); }},
        {"box on one row, thick 4 dot 3", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawbox(nullptr, &im.img, flat, 3, 4, m, v, nullptr, n); }},
        {"ellipse", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawellipse(nullptr, &im.img, &c, 20, 11, 0.3, 0, 1, m, v, nullptr, n); }},
        {"arc thick 3", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawellipsesect(nullptr, &im.img, &c, 24, 15, 0.2, 0.5, 4.0, 0, 3, m, v, nullptr, n); }},
        {"bezier thick 5", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawbezier(nullptr, &im.img, 3, ctl, 0, 5, m, v, nullptr, n); }},
        {"arrow without heads", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawarrow(nullptr, &im.img, &tip, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 1, m, v, nullptr, n); }},
        {"arrow of length 0", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawarrow(nullptr, &im.img, &tip, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, m, v, nullptr, n); }},
        {"arrow thick 3", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawarrow(nullptr, &im.img, &tip, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 3, m, v, nullptr, n); }},
        {"arrow with both heads, dot 2", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return qvip8_drawarrow(nullptr, &im.img, &tip, 'v', 'v', 14, 0.4, 1, 5, q, 4, q, 2, 1, m, v, nullptr, n); }},
        {"path", [&](image8 &im, int m, const uint32_t *v, int *n) { return path(im, {{5, 5}, {20, 9}}, 0, 0, m, v, n); }},
        {"path crossing itself, thick 3", [&](image8 &im, int m, const uint32_t *v, int *n) {
             return path(im, {{3, 6}, {24, 6}, {24, 14}, {10, 14}, {10, 4}}, 0, 3, m, v, n); }},
        {"ellipse boundary", [&](image8 &im, int m, const uint32_t *v, int *n) {
             region e = ellipse(im.img, 15, 11, 17, 9, 0.3f);
             return qvirp8_drawboundary(nullptr, e.r(), 0, 0, 1, m, v, nullptr, n); }},
        {"annulus boundaries thick 2", [&](image8 &im, int m, const uint32_t *v, int *n) {
             region a = annulus(im.img, QVIMREGANNULUS, 15, 11, 22, 14, 8, 6);
             return qvirp8_drawboundary(nullptr, a.r(), 0, 0, 2, m, v, nullptr, n); }},
        {"icon bitmap", [&](image8 &im, int m, const uint32_t *v, int *n) {
             const qvxy at{10, 10}, size{8, 3}, off{1, 1};
             return qvip8_drawicon(&im.img, &at, icon_bits, &size, &off, 1, m, v, nullptr, n); }},
        {"icon cross-hair", [&](image8 &im, int m, const uint32_t *v, int *n) {
             const qvxy at{15, 10}, size{11, 9}, off{3, 1};
             return qvip8_drawicon(&im.img, &at, nullptr, &size, &off, 1, m, v, nullptr, n); }},
        {"text", [&](image8 &im, int m, const uint32_t *v, int *n) {
             const qvxy at{3, 14};
             return qvip8_drawchars3(nullptr, &im.img, &at, reinterpret_cast<const uint8_t *>("Hg"), 2, 7, 10, 0, 1, 1,
                                     m, v, nullptr, nullptr, n); }},
        {"turned text on a background", [&](image8 &im, int m, const uint32_t *v, int *n) {
             const qvxy at{6, 8};
             return qvip8_drawchars3(nullptr, &im.img, &at, reinterpret_cast<const uint8_t *>("Ab"), 2, 7, 10, 0.5, 1,
                                     2, m, v, &back, nullptr, n); }},
        {"bitmap character turned", [&](image8 &im, int m, const uint32_t *v, int *n) {
             const qvxy at{12, 12};
             return qvip8_drawchars4(nullptr, &im.img, &at, glyph.data(), 6, 7, -1.0, 5, 1, 0, m, v, nullptr, nullptr,
                                     n); }},
    };
    const uint32_t val = 9;
    for (const auto &d : cases) {
        SCOPED_TRACE(d.what);
        image8 s(32, 24), v(32, 24);
        s.window(2, 3, 30, 20);
        v.window(2, 3, 30, 20);
        int cs = -1, cv = -1;
        ASSERT_EQ(d.draw(s, 's', &val, &cs), 0);
        ASSERT_EQ(d.draw(v, 'v', &val, &cv), 0);
        EXPECT_EQ(v.px, s.px);
        EXPECT_EQ(cv, cs);
        EXPECT_GT(std::count(s.px.begin(), s.px.end(), 9), 0);
    }
}

TEST(DrawShapes, RealImagesTakeValuesOverTheirRange)
{
    std::vector<float> px(12 * 6, -5.0f);
    qvimage img{};
    const qvxy dims{12, 6};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_FLOAT, 32, 1, QVIM_HINT_GREY, 0), 0);
    const double lo = img.data.use.minimum, hi = img.data.place.maximum;
    const qvxy a{0, 1}, b{11, 1}, c{0, 3}, d{11, 3};
    const uint32_t top = 4294967295u, zero = 0;
    int count = 0;
    ASSERT_EQ(qvip8_drawline(nullptr, &img, &a, &b, 1, 1, 's', &top, nullptr, &count), 0);
    EXPECT_EQ(count, 12);
    ASSERT_EQ(qvip8_drawline(nullptr, &img, &c, &d, 1, 1, 's', &zero, nullptr, &count), 0);
    for (int x = 0; x < 12; ++x) {
        EXPECT_FLOAT_EQ(px[12 + x], static_cast<float>(hi));
        EXPECT_FLOAT_EQ(px[36 + x], static_cast<float>(lo));
        EXPECT_EQ(px[24 + x], -5.0f);
    }
    // Painting in mode 'v' converts each point's values the same way.
    auto w = window(img, 2, 4, 3, 1);
    ASSERT_EQ(qvirp8_paintregion(nullptr, w.r(), 's', nullptr, 0, &top, &zero, 0), 0);
    for (int x = 2; x < 5; ++x) EXPECT_FLOAT_EQ(px[48 + x], static_cast<float>(hi));
    EXPECT_EQ(px[48 + 1], -5.0f);
}

TEST(DrawShapes, CoordinatesAndReadsThroughTheSecondImage)
{
    image8 im(20, 20);
    im.window(2, 3, 20, 20);
    for (int x = 0; x < 20; ++x) im.at(x, 5) = static_cast<uint8_t>(100 + x);
    // 'c' writes window coordinates into image2 from the start position on.
    std::vector<uint32_t> xy(8 * 2 * 2, 0xDEAD);
    qvimage c{};
    const qvxy cd{8, 2};
    ASSERT_EQ(qvimage_memory(&c, xy.data(), &cd, 0, QVIM_UINT32, 32, 2, QVIM_HINT_GREY, 0), 0);
    const qvxy a{4, 5}, b{7, 5};
    int count = 3;
    ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &a, &b, 1, 1, 'c', nullptr, &c, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(xy[2 * 2], 0xDEADu);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(xy[2 * (3 + i)], static_cast<uint32_t>(2 + i));
        EXPECT_EQ(xy[2 * (3 + i) + 1], 2u);
    }
    // 'R' reads the drawn pixels in drawing order.
    image8 r(8, 1);
    count = 0;
    ASSERT_EQ(qvip8_drawline(nullptr, &im.img, &b, &a, 1, 1, 'R', nullptr, &r.img, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::vector<uint8_t>(r.px.begin(), r.px.begin() + 4), (std::vector<uint8_t>{107, 106, 105, 104}));
}

// A disc reaches its whole radius for every thickness: a point p0 = p1 = (8 + d, 8) right
// of a 16 x 16 image paints the pixels within thick / 2 of it (i*i + j*j up to
// (thick / 2)^2 rounded), once in '+' though both ends send it, however far the reach.
TEST(DrawShapes, DiscsAtAndBeyondTheOldReach)
{
    struct {
        int64_t d;
        int thick;
        int painted;
    } cases[] = {
        {46300, INT_MAX, 256}, {46400, INT_MAX, 256}, {47000, INT_MAX, 256}, {1000000, INT_MAX, 256},
        {50000, 200000, 256},  {99993, 200000, 225},  {100000, 200000, 113}, {100007, 200000, 1},
        {100008, 200000, 0},   {99994, 200001, 224},  {100007, 200001, 16},
    };
    const uint32_t one = 1;
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << " thick " << c.thick);
        image8 im(16, 16);
        const qvxy p{static_cast<int>(8 + c.d), 8};
        int count = -1;
        const callcost::cost cost = callcost::of([&] {
            EXPECT_EQ(qvip8_drawline(nullptr, &im.img, &p, &p, 1, c.thick, '+', &one, nullptr, &count), 0);
        });
        const int64_t r = c.thick / 2, lim = r * r + (c.thick % 2 ? r : 0);
        int painted = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int64_t dx = x - (8 + c.d), dy = y - 8;
                const bool in = -dx <= r && dx * dx + dy * dy <= lim;
                EXPECT_EQ(im.at(x, y), in ? 1 : 0) << x << "," << y;
                painted += in;
            }
        EXPECT_EQ(painted, c.painted);
        EXPECT_EQ(count, c.painted);
        if (callcost::bounded) {
            EXPECT_LT(cost.cpu_seconds, 0.05);
        }
    }
    // A 100000 x 100000 ellipse centred on a 16 x 16 image, thickness 200000: every point's
    // disc covers the image.
    image8 ring(16, 16);
    const qvxy centre{8, 8};
    int rcount = 0;
    EXPECT_EQ(qvip8_drawellipse(nullptr, &ring.img, &centre, 100000, 100000, 0, 0, 200000, 's', &one, nullptr, &rcount),
              0);
    EXPECT_EQ(std::count(ring.px.begin(), ring.px.end(), 1), 256);
    EXPECT_GT(rcount, 256 * 300000);
    // A thickness of INT_MAX along a curve of 40000 points on a 256 x 256 image paints
    // 2.6 billion pixels: the count stops at INT_MAX.
    image8 big(256, 256);
    const qvxy a{-20000, 128}, b{20000, 128};
    int count = 0;
    EXPECT_EQ(qvip8_drawline(nullptr, &big.img, &a, &b, 1, INT_MAX, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, INT_MAX);
}

// Large ellipses are stepped only where their outline comes near the window (widened by
// the disc's reach), whatever their elongation, turn or dot spacing; ellipses beyond the
// rasteriser's +-2^24 are refused with QV_EARG, nothing drawn and the count untouched. On
// a 100 x 100 image.
TEST(DrawShapes, LargeEllipsesCostTheirPartNearTheWindow)
{
    struct {
        int cx, cy, w, h;
        bool sect;
        int thick, status, painted, count;
        int column;  // the column every painted pixel lies in, -1 for any
        double start = -0.1, end = 0.1;  // the arc's
        int wx = 100, wy = 100;          // the window, from (0, 0)
        double angle = 0;
        int dot = 0;
    } cases[] = {
        {-7999950, 50, 16000000, 16000000, false, 1, 0, 100, 100, 50},
        {-7999950, 50, 16000000, 2000000, false, 1, 0, 100, 100, 50},
        {-7999950, 50, 16000000, 16000000, true, 1, 0, 100, 100, 50},
        {-7999950, 50, 16000000, 1000000, false, 1, 0, 100, 100, 50},
        {-7999950, 50, 16000000, 1000000, true, 1, 0, 100, 100, 50},
        {50, -7999950, 1000000, 16000000, false, 1, 0, 100, 100, -1},
        {-7999950, 50, 16000000, 16000000, false, 5, 0, 500, 2100, -1},
        {-8000000, -8000000, 16000000, 16000000, false, 1, 0, 0, 0, -1},
        {50, 50, 16000000, 16000000, false, 1, 0, 0, 0, -1},
        {-11999950, 50, 24000000, 24000000, false, 1, QV_EARG, 0, 77, -1},
        {-11999950, 50, 24000000, 24000000, true, 1, QV_EARG, 0, 77, -1},
        // Flat outlines passing through the window along rows: 2^24 columns each side,
        // all alike in the few rows they span.
        {50, 50, 16777216, 64, false, 0, 0, 200, 200, -1},
        {32, 32, 16777216, 64, false, 0, 0, 64, 64, -1, -0.1, 0.1, 64, 64},
        // Half a pixel high: its lower half lies in one row from end to end.
        {50, 50, 16777216, 1, false, 0, 0, 101, 200, -1},
        {50, 50, 16777216, 1, false, 9, 0, 905, 13800, -1},
        // A thin arc drawn thick: every disc reaching the window is painted there (1.6
        // million pixels), the rest of the outline is passed over.
        {2, 0, 16777216, 10, true, 200000, 0, 4, 1599992, -1, 1.5, 15.71, 4, 1},
        // Elongations of 1.3 to 8, stepped by polar angle, about a 16 x 16 window: their
        // outlines move about a pixel a step over long stretches far from the window.
        {39, -35, 8064954, 5722035, true, 0, 0, 0, 0, -1, -1.8212464466131184, 1.5809678475701041, 16, 16},
        {15609899, -615377, 15673594, 12051907, true, 25, 0, 0, 0, -1, 5.8235291276101044, 2.5145548830469409, 16, 16,
         0.28196672931709443},
        {8, 8, 16777215, 2097152, false, 0, 0, 0, 0, -1, -0.1, 0.1, 16, 16, 0.3},
        {8, 1048576, 16777215, 2097152, false, 0, 0, 16, 16, -1, -0.1, 0.1, 16, 16},
        {-99, -15, 14699965, 2211280, false, 155207, 0, 0, 0, -1, -0.1, 0.1, 16, 16, -2.6848477216583504},
        {14923082, -10065225, 14887357, 3283984, false, 42, 0, 0, 0, -1, -0.1, 0.1, 16, 16, 1.817295470272505},
        // Needles walked along their columns: 3 to 114 columns wide, millions of rows long.
        {50, 0, 3, 5514694, false, 0, 0, 201, 202, -1},
        {50, 2757387, 3, 5514694, false, 0, 0, 60, 119, -1},
        {11, -5816604, 114, 14175410, false, 0, 0, 0, 0, -1, -0.1, 0.1, 9, 14},
        {10, -7638065, 13, 16113641, true, 4, 0, 225, 650, -1, -3.4699214757602115, 7.8539816339744828, 42, 25},
        // A dot spacing counts on over what is passed over: every other pixel of the 16
        // the outline has in the window, and nothing inside it.
        {8, 8388616, 16777216, 16777216, false, 0, 0, 8, 8, -1, -0.1, 0.1, 16, 16, 0, 2},
        {8, 1048576, 16777215, 2097152, false, 0, 0, 8, 8, -1, -0.1, 0.1, 16, 16, 0.0, 2},
        {8, 8, 16777216, 16777216, false, 0, 0, 0, 0, -1, -0.1, 0.1, 16, 16, 0, 2},
        {86, 86, 16777216, 16777216, true, 0, 0, 0, 0, -1, -17.97265625, 15.707963267948964, 16, 16, 0, 2},
        {-99, -15, 14699965, 2211280, false, 0, 0, 0, 0, -1, -0.1, 0.1, 16, 16, -2.6848477216583504, 2},
        {50, 2757387, 3, 5514694, false, 0, 0, 40, 40, -1, -0.1, 0.1, 100, 100, 0, 3},
    };
    const uint32_t one = 1;
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << " " << c.w << " x " << c.h << " sect " << c.sect
                                        << " thick " << c.thick << " angle " << c.angle << " dot " << c.dot);
        image8 im(100, 100);
        ASSERT_EQ(qvimage_setwind(&im.img, 0, 0, c.wx, c.wy), 0);
        const qvxy centre{c.cx, c.cy};
        int count = 77;
        const callcost::cost cost = callcost::of([&] {
            const int r = c.sect ? qvip8_drawellipsesect(nullptr, &im.img, &centre, c.w, c.h, c.angle, c.start, c.end,
                                                         c.dot, c.thick, 's', &one, nullptr, &count)
                                 : qvip8_drawellipse(nullptr, &im.img, &centre, c.w, c.h, c.angle, c.dot, c.thick, 's',
                                                     &one, nullptr, &count);
            EXPECT_EQ(r, c.status);
        });
        int painted = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (im.at(x, y)) {
                    ++painted;
                    if (c.column >= 0) {
                        EXPECT_EQ(x, c.column) << y;
                    }
                }
        EXPECT_EQ(painted, c.painted);
        EXPECT_EQ(count, c.count);
        // The whole outlines are 30 million pixels or more, their parts near the window a
        // few hundred.
        if (callcost::bounded) {
            EXPECT_LT(cost.cpu_seconds, 0.5);  // the costliest about 0.02 s on a quiet machine
        }
    }
}

// Ellipses and arcs of many sizes, elongations (both walks of the rasteriser) and places
// about a small window: the window's pixels are the rasteriser's points there (in '+', each
// once however often it gives it), however much of the outline was passed over. With a dot spacing,
// every dot-th of them, counted along the whole outline up to 65536 pixels; beyond, the
// count over the parts passed over is an estimate, and each run of the outline through
// the window keeps every dot-th of its points from some phase.
TEST(DrawShapes, EllipsesNearTheWindowGiveTheRasterisersPoints)
{
    uint64_t s = 0x9E3779B97F4A7C15ull + 3;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    auto uni = [&] { return static_cast<double>(next() >> 11) * 0x1p-53; };
    const uint32_t one = 1;
    for (int n = 0; n < 48; ++n) {
        const int w = static_cast<int>(std::exp2(11 + uni() * 5));
        const double el = n % 3 == 0 ? 1.0 : std::exp2((n % 2 ? 1 : -1) * uni() * 5);
        const int h = std::max(1, static_cast<int>(w * el));
        const double angle = n % 4 == 0 ? 0.0 : uni() * 6.3;
        // A centre that puts the curve through a point near the window (10..50, 8..40).
        const double phi = uni() * 6.283185307179586;
        const double ex = w / 2.0 * std::cos(phi), ey = h / 2.0 * std::sin(phi);
        const double px = 10 + uni() * 40, py = 8 + uni() * 32;
        const qvxy c{static_cast<int>(std::lround(px - (ex * std::cos(angle) + ey * std::sin(angle)))),
                     static_cast<int>(std::lround(py - (-ex * std::sin(angle) + ey * std::cos(angle))))};
        const bool sect = n % 2 == 1;
        const double st = uni() * 6.3 - 3, en = st + uni() * 7;
        const int dot = n % 8 == 7 ? 3 : 1;
        SCOPED_TRACE(testing::Message() << "case " << n << ": " << c.x << "," << c.y << " " << w << " x " << h
                                        << " angle " << angle << " sect " << sect << " dot " << dot);
        image8 im(60, 48);
        im.window(10, 8, 50, 40);
        int count = 0;
        ASSERT_EQ(sect ? qvip8_drawellipsesect(nullptr, &im.img, &c, w, h, angle, st, en, dot, 1, '+', &one, nullptr,
                                               &count)
                       : qvip8_drawellipse(nullptr, &im.img, &c, w, h, angle, dot, 1, '+', &one, nullptr, &count),
                  0);
        std::vector<pt> pts;
        auto keep = [](void *v, int x, int y) { static_cast<std::vector<pt> *>(v)->push_back({x, y}); };
        if (sect) pfdraw_ellipsesect(keep, &pts, c.x, c.y, w, h, angle, st, en);
        else pfdraw_ellipse(keep, &pts, c.x, c.y, w, h, angle);
        const double a = w / 2.0, b = h / 2.0;
        const double perimeter = 3.141592653589793 * (3 * (a + b) - std::sqrt((3 * a + b) * (a + 3 * b)));
        auto in_window = [](pt p) { return p.first >= 10 && p.first < 50 && p.second >= 8 && p.second < 40; };
        std::vector<std::pair<size_t, size_t>> runs;  // [first, last) of each run through the window
        for (size_t i = 0; i < pts.size(); ++i)
            if (in_window(pts[i])) {
                if (runs.empty() || runs.back().second != i) runs.emplace_back(i, i);
                runs.back().second = i + 1;
            }
        // The phases of the runs, in base dot: one for the whole outline where it is
        // counted exactly, any for each run beyond.
        const bool exact = dot < 2 || perimeter <= 65536;
        ASSERT_LE(runs.size(), 4u);
        int phases = 1;
        if (!exact)
            for (size_t r = 0; r < runs.size(); ++r) phases *= dot;
        const auto got = hits(im);
        bool matched = false;
        std::map<pt, int> want;
        for (int ph = 0; ph < phases && !matched; ++ph) {
            std::vector<pt> sent;
            int code = ph;
            for (auto [i0, i1] : runs) {
                const size_t phase = exact ? 0 : static_cast<size_t>(code % dot);
                code /= dot > 1 ? dot : 1;
                for (size_t i = i0; i < i1; ++i)
                    if (dot < 2 || (exact ? (i + 1) % dot == 0 : (i - i0) % dot == phase)) sent.push_back(pts[i]);
            }
            // '+' adds once to each pixel of the call's shape, however often it is sent.
            want = inside(sent, 10, 8, 50, 40);
            for (auto &[p, m] : want) m = 1;
            matched = got == want;
        }
        EXPECT_TRUE(matched) << testing::PrintToString(got) << " from the points "
                             << testing::PrintToString(inside(pts, 10, 8, 50, 40));
        int k = 0;
        for (auto &[p, m] : got) k += m;
        EXPECT_EQ(count, k);
    }
}

// Thin and thick shapes whose pieces share ends, rows or pixels (lines whose ends meet, boxes
// with and without coinciding sides, closed ellipses whose quadrants meet, arcs past a full
// turn, looping curves, polygons with repeated vertices and crossing edges, arrows whose
// single-pixel tip lies under a barb's disc), on an image of several 32 x 32 tiles with a
// window off its corner: 'x' gives the shape drawn in 's' exclusive-ored in, '+' and '-'
// add and subtract once on it, and count is its pixels, whatever fast path the call takes.
TEST(DrawShapes, EachPixelOnceMatchesTheShapeDrawnInS)
{
    using draw_fn = std::function<int(qvimage *, int mode, const uint32_t *values, int *count)>;
    const int W = 110, H = 90, X0 = 3, Y0 = 5, X1 = 101, Y1 = 83;
    auto line = [](int x0, int y0, int x1, int y1, int dot, int thick) -> draw_fn {
        return [=](qvimage *im, int mode, const uint32_t *v, int *n) {
            const qvxy a{x0, y0}, b{x1, y1};
            return qvip8_drawline(nullptr, im, &a, &b, dot, thick, mode, v, nullptr, n);
        };
    };
    auto box = [](int x0, int y0, int x1, int y1, int dot, int thick) -> draw_fn {
        return [=](qvimage *im, int mode, const uint32_t *v, int *n) {
            const int32_t b[4] = {x0, y0, x1, y1};
            return qvip8_drawbox(nullptr, im, b, dot, thick, mode, v, nullptr, n);
        };
    };
    auto ellipse = [](int cx, int cy, int w, int h, double angle, int dot, int thick) -> draw_fn {
        return [=](qvimage *im, int mode, const uint32_t *v, int *n) {
            const qvxy c{cx, cy};
            return qvip8_drawellipse(nullptr, im, &c, w, h, angle, dot, thick, mode, v, nullptr, n);
        };
    };
    auto arc = [](int cx, int cy, int w, int h, double angle, double st, double en, int thick) -> draw_fn {
        return [=](qvimage *im, int mode, const uint32_t *v, int *n) {
            const qvxy c{cx, cy};
            return qvip8_drawellipsesect(nullptr, im, &c, w, h, angle, st, en, 1, thick, mode, v, nullptr, n);
        };
    };
    auto bezier = [](std::vector<int32_t> p, int thick) -> draw_fn {
        return [=](qvimage *im, int mode, const uint32_t *v, int *n) {
            return qvip8_drawbezier(nullptr, im, static_cast<int>(p.size() / 2), p.data(), 1, thick, mode, v, nullptr,
                                    n);
        };
    };
    auto boundary = [](std::vector<pt> v, int dot, int thick) -> draw_fn {
        return [=](qvimage *im, int mode, const uint32_t *vals, int *n) {
            region g = polygon(*im, QVIMREGPOLYGON, 0, 0, v);
            return qvirp8_drawboundary(nullptr, g.r(), 0, dot, thick, mode, vals, nullptr, n);
        };
    };
    auto arrow = [](int thick) -> draw_fn {
        return [=](qvimage *im, int mode, const uint32_t *v, int *n) {
            const qvxy tip{50, 40};
            return qvip8_drawarrow(nullptr, im, &tip, 'v', 'v', 30, 0.4, 1, 8, 0.5, 8, 0.5, 1, thick, mode, v,
                                   nullptr, n);
        };
    };
    const struct {
        const char *name;
        draw_fn draw;
    } cases[] = {
        {"line whose ends meet", line(40, 40, 40, 40, 1, 1)},
        {"line of two pixels", line(40, 40, 41, 41, 1, 1)},
        {"long line across tiles and out of the window", line(-20, 2, 130, 88, 1, 1)},
        {"dotted line", line(100, 6, 4, 70, 3, 1)},
        {"thick line", line(10, 10, 90, 60, 1, 5)},
        {"box", box(8, 9, 95, 70, 1, 1)},
        {"box with reversed corners, cut by the window", box(105, 80, 1, 30, 1, 1)},
        {"box one row high", box(10, 20, 90, 20, 1, 1)},
        {"box one column wide", box(30, 2, 30, 88, 1, 1)},
        {"dotted box", box(8, 9, 95, 70, 4, 1)},
        {"thick box", box(8, 9, 95, 70, 1, 4)},
        {"closed ellipse", ellipse(55, 44, 80, 60, 0, 1, 1)},
        {"turned ellipse", ellipse(55, 44, 90, 30, 0.7, 1, 1)},
        {"flat ellipse", ellipse(55, 44, 90, 3, 0, 1, 1)},
        {"tiny ellipse", ellipse(55, 44, 3, 2, 0, 1, 1)},
        {"ellipse past the window", ellipse(20, 20, 200, 150, 0.2, 1, 1)},
        {"dotted ellipse", ellipse(55, 44, 80, 60, 0.3, 3, 1)},
        {"thick ellipse", ellipse(55, 44, 80, 60, 0.3, 1, 3)},
        {"arc past a full turn", arc(55, 44, 70, 50, 0.2, 1.0, 8.0, 1)},
        {"thick arc", arc(55, 44, 70, 50, 0.2, 1.0, 4.0, 4)},
        {"looping Bezier", bezier({10, 10, 100, 80, 0, 80, 95, 10}, 1)},
        {"thick looping Bezier", bezier({10, 10, 100, 80, 0, 80, 95, 10}, 3)},
        {"polygon with repeated vertices", boundary({{10, 10}, {60, 10}, {60, 10}, {90, 70}, {10, 10}, {20, 60}}, 1, 1)},
        {"crossing polygon", boundary({{5, 8}, {100, 80}, {100, 8}, {5, 80}}, 1, 1)},
        {"star of acute spikes", boundary({{55, 6}, {57, 40}, {100, 44}, {57, 48}, {55, 82}, {53, 48}, {8, 44}, {53, 40}}, 1, 1)},
        {"dotted crossing polygon", boundary({{5, 8}, {100, 80}, {100, 8}, {5, 80}}, 3, 1)},
        {"thick crossing polygon", boundary({{5, 8}, {100, 80}, {100, 8}, {5, 80}}, 1, 3)},
        {"arrow", arrow(1)},
        {"thick arrow", arrow(5)},
        // Boundaries that meet themselves: their straight lines go one by one, so the pixels
        // they share must be found among those of other lines.
        {"figure-8 polygon touching itself at a vertex",
         boundary({{10, 10}, {50, 40}, {90, 10}, {90, 70}, {50, 40}, {10, 70}}, 1, 1)},
        {"thin spike", boundary({{8, 40}, {100, 41}, {8, 43}}, 1, 1)},
        {"boundary one pixel wide, out and back", boundary({{10, 30}, {95, 52}}, 1, 1)},
        {"dotted thin spike", boundary({{8, 40}, {100, 41}, {8, 43}}, 3, 1)},
        {"thick thin spike", boundary({{8, 40}, {100, 41}, {8, 43}}, 1, 2)},
        {"polygon cut by the window", boundary({{-30, -20}, {140, 50}, {20, 120}, {60, 40}}, 1, 1)},
        {"spike reaching far past the window", boundary({{-100000, 40}, {100000, 41}, {-100000, 43}}, 1, 1)},
        {"frame whose hole is its outline",
         [](qvimage *im, int mode, const uint32_t *v, int *n) {
             region g = annulus(*im, QVIMREGFRAME, 55, 44, 61, 41, 61, 41);
             return qvirp8_drawboundary(nullptr, g.r(), 0, 1, 1, mode, v, nullptr, n);
         }},
        {"frame with a hole one pixel in",
         [](qvimage *im, int mode, const uint32_t *v, int *n) {
             region g = annulus(*im, QVIMREGFRAME, 55, 44, 61, 41, 59, 39);
             return qvirp8_drawboundary(nullptr, g.r(), 0, 1, 1, mode, v, nullptr, n);
         }},
        {"annulus whose hole is its outline",
         [](qvimage *im, int mode, const uint32_t *v, int *n) {
             region g = annulus(*im, QVIMREGANNULUS, 55, 44, 61, 41, 61, 41);
             return qvirp8_drawboundary(nullptr, g.r(), 0, 1, 1, mode, v, nullptr, n);
         }},
    };
    // On a large image a sparse outline keeps its pixels in tiles, a dense one in a bitmap
    // of its box.
    const int LW = 1000, LH = 1000;
    const struct {
        const char *name;
        draw_fn draw;
    } large[] = {
        {"sparse crossing polygon", boundary({{10, 10}, {990, 990}, {990, 10}, {10, 990}}, 1, 1)},
        {"sparse turned ellipse", ellipse(500, 500, 900, 700, 0.3, 1, 1)},
        {"dense star of thin spikes",
         [](qvimage *im, int mode, const uint32_t *v, int *n) {
             std::vector<pt> star;
             for (int i = 0; i < 120; ++i) {
                 const double a = i * 2 * M_PI / 120, r = i % 2 ? 150 : 480;
                 star.push_back({static_cast<int>(std::lround(500 + r * std::cos(a))),
                                 static_cast<int>(std::lround(500 + r * std::sin(a)))});
             }
             region g = polygon(*im, QVIMREGPOLYGON, 0, 0, star);
             return qvirp8_drawboundary(nullptr, g.r(), 0, 1, 1, mode, v, nullptr, n);
         }},
    };
    // A window more than 262144 pixels wide keeps its tiles another way.
    const int WW = 263000, WH = 5;
    const struct {
        const char *name;
        draw_fn draw;
    } wide[] = {
        {"crossing polygon in a wide window", boundary({{5, 0}, {262990, 4}, {262990, 0}, {5, 4}}, 1, 1)},
        {"flat ellipse in a wide window", ellipse(131000, 2, 262000, 4, 0, 1, 1)},
        {"thin spike in a wide window", boundary({{5, 1}, {262990, 2}, {5, 4}}, 1, 1)},
        {"thick arrow in a wide window", [](qvimage *im, int mode, const uint32_t *v, int *n) {
             const qvxy tip{200000, 2};
             return qvip8_drawarrow(nullptr, im, &tip, 'v', 'v', 60, 0.1, 1, 8, 0.5, 8, 0.5, 1, 5, mode, v, nullptr, n);
         }},
    };
    auto check = [](const char *name, const draw_fn &draw, int W, int H, int X0, int Y0, int X1, int Y1) {
        SCOPED_TRACE(name);
        // The shape: every point 's' sets.
        image8 shape(W, H);
        shape.window(X0, Y0, X1, Y1);
        const uint32_t one = 1;
        int n = 0;
        ASSERT_EQ(draw(&shape.img, 's', &one, &n), 0);
        int pixels = 0;
        for (uint8_t p : shape.px) pixels += p;
        ASSERT_GT(pixels, 0);
        for (int mode : {'x', '+', '-'}) {
            SCOPED_TRACE(testing::Message() << "mode " << char(mode));
            image8 im(W, H);
            im.window(X0, Y0, X1, Y1);
            for (size_t i = 0; i < im.px.size(); ++i) im.px[i] = static_cast<uint8_t>(17 + (i * 37) % 200);
            const std::vector<uint8_t> back = im.px;
            const uint32_t v = mode == 'x' ? 0x5A : 3;
            int count = -1;
            ASSERT_EQ(draw(&im.img, mode, &v, &count), 0);
            EXPECT_EQ(count, pixels);
            int wrong = 0;
            for (size_t i = 0; i < im.px.size(); ++i) {
                const int b = back[i];
                const int want = !shape.px[i] ? b : mode == 'x' ? (b ^ 0x5A) : mode == '+' ? b + 3 : b - 3;
                if (im.px[i] != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << i % W << "," << i / W << ": " << int(im.px[i]) << ", not " << want;
            }
            EXPECT_EQ(wrong, 0);
        }
    };
    for (auto &c : cases) check(c.name, c.draw, W, H, X0, Y0, X1, Y1);
    for (auto &c : wide) check(c.name, c.draw, WW, WH, 0, 0, WW, WH);
    for (auto &c : large) check(c.name, c.draw, LW, LH, 0, 0, LW, LH);
}
