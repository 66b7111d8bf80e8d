// Large ellipses and rings against small windows: the runs inside the window
// are those of the outline's points on the window's rows, whether the window
// lies well inside the shape, well outside it or across its outline (the
// first two are told without walking the outline), and an ellipse of millions
// of pixels each way costs next to nothing on a window far from its outline.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <random>

#include "qv_draw.h"
#include "qv_region_ops.h"
#include "region_helpers.hpp"

using namespace rgt;

namespace {

std::vector<run> clipped(const std::vector<run> &runs, const qvxywind &w)
{
    std::vector<run> out;
    for (auto [x, y, len] : runs) {
        const int a = std::max(x, w.nw.x), b = std::min(x + len, w.se.x);
        if (y >= w.nw.y && y < w.se.y && a < b) out.emplace_back(a, y, b - a);
    }
    return out;
}

}  // namespace

// Windows of a few pixels placed on, just inside and just outside the
// outline of large ellipses and rings (integer and real, turned and not,
// round and thin), and well inside and outside them: the same runs as the
// outline's points give, and as the same shape over a window that takes in
// its outline, clipped.
TEST(RoundWindows, WindowsInsideOutsideAndAcrossTheOutline)
{
    image8 im(400, 300);
    struct shape_case {
        int type;
        double w, h;
        float angle;
    } table[] = {
        {QVIMREGELLIPSE, 9000, 6000, 0.0f},    {QVIMREGELLIPSE, 12000, 3, 0.4f},
        {QVIMREGELLIPSEF, 8000.5, 7000.25, -1.1f}, {QVIMREGANNULUS, 10000, 9000, 0.7f},
        {QVIMREGANNULUSF, 6000.5, 5000.5, 2.0f}, {QVIMREGANNULUS, 20000, 5, -0.2f},
    };
    std::mt19937 rng(31);
    for (const shape_case &c : table) {
        for (int n = 0; n < 12; ++n) {
            // A point at distance off from the outline (negative: inside), the window around it.
            const double t = std::uniform_real_distribution<double>(0, 6.283)(rng);
            const double offs[] = {-40, -9, -5, -3, -1, 0, 1, 3, 5, 9, 40, -2500};
            const double off = offs[n];
            const double ex = std::max(0.0, c.w / 2 + off) * std::cos(t), ey = std::max(0.0, c.h / 2 + off) * std::sin(t);
            const double ix = ex * std::cos(c.angle) + ey * std::sin(c.angle);
            const double iy = -ex * std::sin(c.angle) + ey * std::cos(c.angle);
            const int half = n % 2 ? 2 : 6;
            const int wx = 200, wy = 150;
            qvimage small = im.img;
            ASSERT_EQ(qvimage_setwind(&small, wx - half, wy - half, wx + half + 1, wy + half), 0);
            const int ox = static_cast<int>(std::lround(wx - ix)), oy = static_cast<int>(std::lround(wy - iy));
            auto make = [&](const qvimage &img) {
                region g(img, c.type);
                g.at(ox, oy);
                qvimregshape &s = g->shape;
                const int iw = static_cast<int>(c.w) - 8, ih = std::max(1, static_cast<int>(c.h) - 8);
                switch (c.type) {
                case QVIMREGELLIPSE: s.ellipse = {int(c.w), int(c.h), c.angle}; break;
                case QVIMREGELLIPSEF: s.ellipsef = {{0.25f, -0.5f}, float(c.w), float(c.h), c.angle}; break;
                case QVIMREGANNULUS: s.annulus = {int(c.w), int(c.h), c.angle, iw, ih, c.angle, 0, 0}; break;
                default:
                    s.annulusf = {{0.5f, 0.5f}, float(c.w), float(c.h), c.angle, float(iw), float(ih), c.angle + 0.01f, 0, 0};
                    break;
                }
                return g;
            };
            region g = make(small);
            SCOPED_TRACE(::testing::Message() << "type " << c.type << " " << c.w << " x " << c.h << " off " << off);
            int status = -1;
            const std::vector<run> got = convert(g.r(), &status);
            ASSERT_EQ(status, 0);
            if (c.type == QVIMREGELLIPSE || c.type == QVIMREGELLIPSEF) {
                EXPECT_EQ(got, row_extremes(outline(g.r()), small.window));
            }
            // The whole image's window takes in the outline near the small one.
            region whole = make(im.img);
            EXPECT_EQ(got, clipped(convert(whole.r()), small.window));
        }
    }
}

// Ellipses and rings of 16777215 pixels across (and 16777215 or 2097152
// down), on a window far inside or far outside their outlines: the scan
// list, pixel count, moments and painting in well under a second together.
TEST(RoundWindows, HugeRoundShapesAwayFromTheWindowAreQuick)
{
    image8 im(640, 480);
    const int S = (1 << 24) - 1;
    std::vector<region> shapes;
    shapes.push_back(ellipse(im.img, 320, 240, S, S));
    shapes.push_back(ellipse(im.img, 320, 240, S, 2097152, 0.3f));
    shapes.push_back(ellipse(im.img, 320, 4000000, S, 2097152));  // wholly below the window
    shapes.push_back(annulus(im.img, QVIMREGANNULUS, 320, 240, S, 2097152, S - 2, 2097150));
    shapes.push_back(annulus(im.img, QVIMREGANNULUS, 320, 3000240, S, S, 2000000, 2000000));
    const int64_t want[] = {640 * 480, 640 * 480, 0, 0, 640 * 480};
    for (size_t i = 0; i < shapes.size(); ++i) {
        region &g = shapes[i];
        SCOPED_TRACE(i);
        const std::clock_t start = std::clock();
        int status = -1;
        const std::vector<run> runs = convert(g.r(), &status);
        EXPECT_EQ(status, 0);
        int32_t area = -1;
        EXPECT_EQ(qvirp_regionarea(g.r(), &area), 0);
        double m[QV_MOMENTS_COUNT];
        EXPECT_EQ(qvirp8_moments(nullptr, g.r(), 0, m), 0);
        const uint32_t v[4] = {7, 7, 7, 7};
        EXPECT_EQ(qvirp8_paintregion(nullptr, g.r(), 's', nullptr, 0, v, v, 0), 0);
        const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
        if (release_build) {
            EXPECT_LT(cpu, 0.5);
        }
        EXPECT_EQ(area, want[i]);
        EXPECT_EQ(runs.size(), want[i] ? 480u : 0u);
    }
}
