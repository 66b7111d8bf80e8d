// The angle-stepped ellipse walk makes its points in runs of 64 lanes from a table of the
// step's turns, the sine and cosine made afresh every 128 steps, takes runs of points without
// a branch per point and hands them on in batches: every point, count and pixel must be the
// plain walk's (QV_DRAW_REFERENCE set, every point made afresh), for arcs whose step counts
// fall about the run and the table's length, tiny and huge ellipses, outlines reaching out of
// the window (stretches passed over), dot spacing, and the modes that write the rows directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qv_draw.h"
#include "qv_image.h"
#include "tests/reference_switch.hpp"

namespace {

constexpr int kSide = 1024, kRoom = 32768;

struct drawn {
    int status = 0, count = 0;
    std::vector<uint32_t> xy;      // mode 'c': the points in order
    std::vector<uint8_t> pixels;   // other modes: the image
};

// The image mode 'c' draws on (its pixels are not changed).
std::vector<uint8_t> &count_canvas()
{
    static std::vector<uint8_t> px(size_t{kSide} * kSide, 7);
    return px;
}

using draw_fn = std::function<int(qvimage *img, int dot, int mode, qvimage *coords, int *count)>;

drawn draw(const draw_fn &fn, int dot, int mode, bool plain)
{
    drawn d;
    if (mode == 'c') d.xy.assign(2 * size_t{kRoom}, 0u);
    else d.pixels.assign(size_t{kSide} * kSide, 7);
    qvimage img, coords;
    const qvxy dims{kSide, kSide}, cdims{kRoom, 1};
    uint8_t *px = mode == 'c' ? count_canvas().data() : d.pixels.data();
    EXPECT_EQ(qvimage_memory(&img, px, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    if (mode == 'c') {
        EXPECT_EQ(qvimage_memory(&coords, d.xy.data(), &cdims, 0, QVIM_UINT32, 32, 2, QVIM_HINT_GREY, 0), 0);
    }
    if (plain) {
        qvtest::reference_on on("QV_DRAW_REFERENCE");
        d.status = fn(&img, dot, mode, mode == 'c' ? &coords : nullptr, &d.count);
    } else {
        d.status = fn(&img, dot, mode, mode == 'c' ? &coords : nullptr, &d.count);
    }
    return d;
}

draw_fn ellipse(int cx, int cy, int w, int h, double angle)
{
    return [=](qvimage *img, int dot, int mode, qvimage *coords, int *count) {
        const qvxy c{cx, cy};
        const uint32_t v = 200;
        return qvip8_drawellipse(nullptr, img, &c, w, h, angle, dot, 1, mode, mode == 'c' ? nullptr : &v, coords,
                                 count);
    };
}

draw_fn arc(int cx, int cy, int w, int h, double angle, double start, double end)
{
    return [=](qvimage *img, int dot, int mode, qvimage *coords, int *count) {
        const qvxy c{cx, cy};
        const uint32_t v = 200;
        return qvip8_drawellipsesect(nullptr, img, &c, w, h, angle, start, end, dot, 1, mode,
                                     mode == 'c' ? nullptr : &v, coords, count);
    };
}

}  // namespace

TEST(AngleWalk, QuickPointsAreThePlainOnes)
{
    struct shape {
        std::string name;
        draw_fn fn;
        bool all_ways = false;  // with a dot spacing and in 's' and 'x' too, not only in 'c'
    };
    std::vector<shape> shapes;
    // A circle 150 across keeps the first step of 0.01: arcs of n steps, about the run of 64,
    // the table's 128, the vector widths and their multiples, turned and not.
    for (int n : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 66, 79, 80, 81, 127, 128, 129, 191, 192,
                  193, 200, 255, 256, 257, 383, 384, 385})
        for (double angle : {0.0, 0.7})
            shapes.push_back({"circle arc of " + std::to_string(n) + " steps turned " + std::to_string(angle),
                              arc(500, 400, 150, 150, angle, 0.3, 0.3 + n * 0.01 + 0.005)});
    // Whole ellipses through the angle walk: tiny (every pixel near the centre), up to an
    // elongation of 8, and 1600 across or more; arcs across the start of a turn.
    const int tiny[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 3}, {8, 1}, {10, 10}, {7, 2}, {10, 9}};
    for (const auto &t : tiny)
        for (double angle : {0.0, 0.4, -2.2})
            shapes.push_back({"ellipse " + std::to_string(t[0]) + " x " + std::to_string(t[1]),
                              ellipse(300, 301, t[0], t[1], angle)});
    shapes.push_back({"ellipse 1700 x 1000", ellipse(512, 512, 1700, 1000, 0.4), true});
    shapes.push_back({"ellipse 1600 x 1600", ellipse(512, 500, 1600, 1600, 0.0)});
    shapes.push_back({"ellipse 3000 x 400", ellipse(500, 520, 3000, 400, 1.1), true});
    shapes.push_back({"ellipse 2000 x 251", ellipse(500, 520, 251, 2000, -0.3)});
    shapes.push_back({"arc 900 x 333", arc(480, 530, 900, 333, 2.5, -1.0, 2.9), true});
    shapes.push_back({"arc 41 x 40 over a turn", arc(100, 90, 41, 40, 0.2, 5.5, 7.0), true});
    // Mostly out of the window: stretches of the walk are passed over.
    shapes.push_back({"ellipse 5000 x 3000 off the window", ellipse(100, 300, 5000, 3000, 0.25), true});
    shapes.push_back({"arc 4000 x 4000 off the window", arc(-900, 1100, 4000, 4000, 0.0, -1.2, 2.0), true});
    int points = 0;
    for (const shape &s : shapes)
        for (int dot : {1, 3})
            for (int mode : {int{'c'}, int{'s'}, int{'x'}}) {
                if ((dot > 1 || mode != 'c') && !(s.all_ways && (dot == 1 || mode == 'c'))) continue;
                SCOPED_TRACE(s.name + " dot " + std::to_string(dot) + " mode " + std::to_string(mode));
                const drawn quick = draw(s.fn, dot, mode, false), plain = draw(s.fn, dot, mode, true);
                ASSERT_EQ(quick.status, plain.status);
                ASSERT_EQ(quick.count, plain.count);
                ASSERT_TRUE(quick.xy == plain.xy);
                ASSERT_TRUE(quick.pixels == plain.pixels);
                if (mode == 'c') points += quick.count;
            }
    EXPECT_GT(points, 10000);
}
