// Thin ellipses through the integer tracer in the combining modes: a trace whose pixels are
// all different goes straight to the image's rows without the bitmap that keeps each pixel
// once, and one that comes back to a pixel keeps it. Both against the per-point reference
// (QV_DRAW_REFERENCE set): status, count and pixels alike, whole and windowed. And the
// check that finds a trace's pixels all different (qv::raster::all_different) against
// sorting them, on walks that come back to a pixel in every way it looks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "primitives/raster_ellipses.hpp"
#include "qv_draw.h"
#include "qv_image.h"
#include "qv_raster.h"
#include "tests/reference_switch.hpp"

namespace {

struct drawn {
    int status = 0;
    int count = -1;
    std::vector<unsigned char> px;
};

// The ellipse drawn thin in mode on a w x h 8-bit image over a pattern, windowed to win.
drawn draw(bool reference, int w, int h, const int (&win)[4], int cx, int cy, int ew, int eh, double angle, int mode)
{
    drawn d;
    d.px.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < d.px.size(); ++i) d.px[i] = static_cast<unsigned char>(i * 13 + 5);
    qvimage img;
    const qvxy dims{w, h};
    EXPECT_EQ(qvimage_memory(&img, d.px.data(), &dims, w, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    EXPECT_EQ(qvimage_setwind(&img, win[0], win[1], win[2], win[3]), 0);
    const uint32_t value = 0xA5;
    const qvxy c{cx, cy};
    if (reference) {
        qvtest::reference_on on("QV_DRAW_REFERENCE");
        d.status = qvip8_drawellipse(nullptr, &img, &c, ew, eh, angle, 1, 1, mode, &value, nullptr, &d.count);
    } else {
        d.status = qvip8_drawellipse(nullptr, &img, &c, ew, eh, angle, 1, 1, mode, &value, nullptr, &d.count);
    }
    return d;
}

TEST(DrawThinEllipse, TracedOutlinesInCombiningModesMatchTheReference)
{
    struct ellipse {
        int w, h;
        double angle;
    };
    // Traces that come back to pixels of theirs away from the step before (thin ones, where
    // the rounded decision values wobble) and traces with every pixel once, round and turned.
    const ellipse shapes[] = {{11, 53, 0.0},   {11, 53, 0.4},  {11, 11, 1.2},  {11, 95, -0.7}, {11, 74, 1.2},
                              {12, 21, 0.3},   {40, 40, 0.0},  {60, 40, 0.4},  {101, 100, 0.7853981633974483},
                              {150, 97, 2.0},  {199, 31, -0.7}, {230, 180, 0.4}};
    const int full[4] = {0, 0, 260, 220}, cut[4] = {37, 29, 171, 150}, thin_row[4] = {0, 110, 260, 111};
    int compared = 0;
    for (const ellipse &e : shapes)
        for (int mode : {'x', '-'})
            for (const int(*win)[4] : {&full, &cut, &thin_row}) {
                SCOPED_TRACE(std::to_string(e.w) + " x " + std::to_string(e.h) + " angle " + std::to_string(e.angle) +
                             " mode " + std::string(1, static_cast<char>(mode)) + " window " +
                             std::to_string((*win)[0]) + "," + std::to_string((*win)[1]));
                const drawn fast = draw(false, 260, 220, *win, 130, 110, e.w, e.h, e.angle, mode);
                const drawn ref = draw(true, 260, 220, *win, 130, 110, e.w, e.h, e.angle, mode);
                ASSERT_EQ(fast.status, ref.status);
                ASSERT_EQ(fast.count, ref.count);
                ASSERT_TRUE(fast.px == ref.px);
                ++compared;
            }
    EXPECT_EQ(compared, 12 * 2 * 3);
}

using qv::raster::point;

bool sorted_distinct(std::vector<point> p)
{
    std::sort(p.begin(), p.end(), [](const point &a, const point &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    return std::adjacent_find(p.begin(), p.end()) == p.end();
}

// The pixels of a circle of radius r about (0, 0), 8-connected, in order from (r, 0).
std::vector<point> circle(int r)
{
    std::vector<point> v;
    pfdraw_ellipse([](void *c, int x, int y) { static_cast<std::vector<point> *>(c)->push_back(point{x, y}); }, &v, 0,
                   0, 2 * r, 2 * r, 0.3);
    return v;
}

TEST(DrawThinEllipse, AllDifferentAgreesWithSorting)
{
    const std::vector<point> round = circle(150);
    ASSERT_GT(round.size(), 800u);
    ASSERT_TRUE(sorted_distinct(round));
    EXPECT_TRUE(qv::raster::all_different(round.data(), round.size()));
    EXPECT_TRUE(qv::raster::all_different(round.data(), 0));
    EXPECT_TRUE(qv::raster::all_different(round.data(), 1));
    // The same trace with one pixel again: right after itself, a few steps on (a turn
    // back), across the curve's quarters and at the close, at every place of a 32-step
    // stretch looked at at once.
    struct again {
        size_t at, of;  // insert a copy of pixel `of` before position `at`
    };
    std::vector<again> cases = {{1, 0}, {round.size(), 0}, {round.size(), 1}, {round.size() / 2, round.size() / 2 - 1},
                                {round.size() / 2, round.size() / 2 - 3}, {400, 10}, {700, 650}};
    for (size_t k = 0; k < 40; ++k) cases.push_back({300 + k, 299 + k - (k % 3)});
    for (const again &c : cases) {
        std::vector<point> v = round;
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(c.at), round[c.of]);
        SCOPED_TRACE(std::to_string(c.at) + " <- " + std::to_string(c.of));
        EXPECT_FALSE(qv::raster::all_different(v.data(), v.size()));
    }
    // Random walks of steps in a cone (each moves, some reverse): whatever the check shows
    // all different is; a walk along one quarter is shown.
    std::mt19937 rng(7);
    int shown = 0, walks = 0;
    for (int t = 0; t < 300; ++t) {
        std::vector<point> v{{0, 0}};
        const int len = 2 + static_cast<int>(rng() % 200), turn = t % 3 == 0 ? 0 : static_cast<int>(rng() % 20);
        for (int i = 1; i < len; ++i) {
            // Mostly a step right, down or both; now and then any of the eight (or none).
            const int s = static_cast<int>(rng() % 3);
            int dx = s != 1, dy = s != 0;
            if (static_cast<int>(rng() % 100) < turn) {
                dx = static_cast<int>(rng() % 3) - 1;
                dy = static_cast<int>(rng() % 3) - 1;
            }
            v.push_back(point{v.back().x + dx, v.back().y + dy});
        }
        const bool ok = qv::raster::all_different(v.data(), v.size());
        if (ok) {
            EXPECT_TRUE(sorted_distinct(v)) << "walk " << t;
        }
        shown += ok;
        ++walks;
    }
    EXPECT_GT(shown, 10);
    EXPECT_LT(shown, walks);
    // More runs than are kept: not shown, though all different.
    std::vector<point> zig;
    for (int i = 0; i < 200; ++i) zig.push_back(point{i, i % 2});
    ASSERT_TRUE(sorted_distinct(zig));
    EXPECT_FALSE(qv::raster::all_different(zig.data(), zig.size()));
}

}  // namespace
