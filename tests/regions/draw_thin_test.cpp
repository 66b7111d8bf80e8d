// Thin outlines (thickness 0 and 1) drawn the quicker ways, straight into a plain image's
// rows and through the combining modes' bitmaps, against the per-point reference
// (QV_DRAW_REFERENCE set): every shape, mode, window and dot spacing gives the reference's
// status, count and pixels, on plain 8-bit images (full and partial bit depths), views and
// 16-bit images (which keep the block transfers).
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/failing_allocations.hpp"
#include "qv_converter.h"
#include "qv_draw.h"
#include "qv_status.h"
#include "region_helpers.hpp"
#include "tests/reference_switch.hpp"

namespace {

// An image of a kind: its pixels start at a pattern, its window as given.
struct canvas {
    enum kind { plain8, bits5, pitched8, view8, plain16 };
    std::vector<unsigned char> px;
    qvimage base{}, view{};
    qvimage *img = nullptr;
    int w, h;
    canvas(kind k, int w_, int h_, const int win[4]) : w(w_), h(h_)
    {
        const int pitch = k == pitched8 ? w + 13 : k == plain16 ? 2 * w : w;
        px.resize(static_cast<size_t>(pitch) * h);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7 + 3);
        const qvxy dims{w, h};
        const int type = k == plain16 ? QVIM_UINT16 : QVIM_UINT8, bits = k == bits5 ? 5 : k == plain16 ? 16 : 8;
        EXPECT_EQ(qvimage_memory(&base, px.data(), &dims, pitch, type, bits, 1, QVIM_HINT_GREY, 0), 0);
        img = &base;
        if (k == view8) {
            EXPECT_EQ(qvimage_converter(&view, &base, nullptr, 1, 0, 0, 0), 0);
            img = &view;
        }
        EXPECT_EQ(qvimage_setwind(img, win[0], win[1], win[2], win[3]), 0);
    }
};

using draw_fn = std::function<int(qvimage *img, int dot, int mode, const uint32_t *value, int *count)>;

struct shape {
    std::string name;
    draw_fn draw;
};

// A region record of the given type and vertices over img.
std::vector<unsigned char> vertex_region(const qvimage *img, int type, const std::vector<qvxy> &v)
{
    std::vector<unsigned char> mem(QVIMREG_POLYSIZE(v.size()) + 64, 0);
    auto *r = reinterpret_cast<qvimregion *>(mem.data());
    std::memcpy(&r->image, img, sizeof *img);
    r->regiontype = type;
    r->allocsize = mem.size();
    r->shape.polygon.N = static_cast<int32_t>(v.size());
    std::memcpy(mem.data() + 476, v.data(), v.size() * sizeof(qvxy));
    return mem;
}

// A boundary polyline of vertices v drawn in `mode` over a W x H 8-bit image whose every
// step-th pixel starts at its index, windowed to win: once on the straight path and once
// through the reference, each side's pixels and count.
void boundary_both(int W, int H, const std::array<int, 4> &win, const std::vector<qvxy> &v, int mode, size_t step,
                   std::vector<unsigned char> px[2], int counts[2])
{
    for (int reference = 0; reference < 2; ++reference) {
        counts[reference] = -1;
        px[reference].assign(static_cast<size_t>(W) * H, 0);
        for (size_t i = 0; i < px[reference].size(); i += step) px[reference][i] = static_cast<unsigned char>(i);
        qvimage img;
        const qvxy dims{W, H};
        ASSERT_EQ(qvimage_memory(&img, px[reference].data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
        ASSERT_EQ(qvimage_setwind(&img, win[0], win[1], win[2], win[3]), 0);
        auto mem = vertex_region(&img, QVIMREGPOLYLINE, v);
        if (reference) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
        const uint32_t value = 77;
        const int st = qvirp8_drawboundary(nullptr, reinterpret_cast<qvimregion *>(mem.data()), 0, 1, 1, mode, &value,
                                           nullptr, &counts[reference]);
        if (reference) qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
        ASSERT_EQ(st, 0);
    }
}

draw_fn boundary_of(int type, std::vector<qvxy> v, int thick)
{
    return [type, v, thick](qvimage *img, int dot, int mode, const uint32_t *value, int *count) {
        auto mem = vertex_region(img, type, v);
        return qvirp8_drawboundary(nullptr, reinterpret_cast<qvimregion *>(mem.data()), 0, dot, thick, mode, value,
                                   nullptr, count);
    };
}

std::vector<shape> shapes(int thick)
{
    auto line = [thick](int x0, int y0, int x1, int y1) -> draw_fn {
        return [=](qvimage *img, int dot, int mode, const uint32_t *value, int *count) {
            const qvxy a{x0, y0}, b{x1, y1};
            return qvip8_drawline(nullptr, img, &a, &b, dot, thick, mode, value, nullptr, count);
        };
    };
    auto box = [thick](int x0, int y0, int x1, int y1) -> draw_fn {
        return [=](qvimage *img, int dot, int mode, const uint32_t *value, int *count) {
            const int32_t b[4] = {x0, y0, x1, y1};
            return qvip8_drawbox(nullptr, img, b, dot, thick, mode, value, nullptr, count);
        };
    };
    auto ellipse = [thick](int cx, int cy, int w, int h, double angle) -> draw_fn {
        return [=](qvimage *img, int dot, int mode, const uint32_t *value, int *count) {
            const qvxy c{cx, cy};
            return qvip8_drawellipse(nullptr, img, &c, w, h, angle, dot, thick, mode, value, nullptr, count);
        };
    };
    std::vector<qvxy> star, zig;
    for (int i = 0; i < 18; ++i) {
        const double a = 2 * M_PI * i / 18, r = i % 2 ? 9.0 : 30.0;
        star.push_back(qvxy{40 + static_cast<int>(std::lround(r * std::cos(a))),
                            30 + static_cast<int>(std::lround(r * std::sin(a)))});
    }
    for (int x = -20; x < 120; x += 7) zig.push_back(qvxy{x, (x / 7) % 2 ? 58 : -3});
    return {
        {"long line", line(-5, 3, 90, 51)},
        {"steep line", line(17, -40, 29, 90)},
        {"row", line(-100, 20, 200, 20)},
        {"column", line(33, 70, 33, -9)},
        {"point", line(12, 13, 12, 13)},
        {"line far outside", line(-100000, -5000, 100000, 80000)},
        {"box", box(3, 4, 70, 50)},
        {"box of one row", box(70, 9, 2, 9)},
        {"box cut by the window", box(-10, -10, 40, 40)},
        {"ellipse (integer tracer)", ellipse(40, 30, 60, 40, 0.4)},
        {"ellipse (angle walk)", ellipse(40, 30, 1700, 1000, 0.4)},
        {"small ellipse", ellipse(20, 20, 5, 3, 1.0)},
        {"arc",
         [thick](qvimage *img, int dot, int mode, const uint32_t *value, int *count) {
             const qvxy c{38, 31};
             return qvip8_drawellipsesect(nullptr, img, &c, 50, 33, 0.3, 0.5, 4.0, dot, thick, mode, value, nullptr,
                                          count);
         }},
        {"bezier",
         [thick](qvimage *img, int dot, int mode, const uint32_t *value, int *count) {
             const int32_t p[8] = {0, 0, 90, 10, -10, 50, 70, 55};
             return qvip8_drawbezier(nullptr, img, 4, p, dot, thick, mode, value, nullptr, count);
         }},
        {"arrow",
         [thick](qvimage *img, int dot, int mode, const uint32_t *value, int *count) {
             const qvxy tip{50, 30};
             return qvip8_drawarrow(nullptr, img, &tip, 'v', 'v', 35, 0.7, 1.0, 10, 0.5, 8, 0.4, dot, thick, mode,
                                    value, nullptr, count);
         }},
        {"path crossing itself",
         [thick](qvimage *img, int dot, int mode, const uint32_t *value, int *count) {
             qvimregion *path = nullptr;
             int32_t xy[2] = {5, 5};
             qvirp_pathcreate(&path, xy);
             for (auto p : {std::pair{60, 50}, std::pair{60, 5}, std::pair{5, 50}, std::pair{5, 5}, std::pair{70, 5}}) {
                 xy[0] = p.first;
                 xy[1] = p.second;
                 qvirp_pathextend(&path, xy);
             }
             std::memcpy(&path->image, img, sizeof *img);
             int32_t first[2], last[2];
             const int r = qvirp8_drawpath(nullptr, path, 0, -1, first, last, dot, thick, mode, value, nullptr, count);
             qvirp_regionfree(&path);
             return r;
         }},
        {"star boundary", boundary_of(QVIMREGPOLYGON, star, thick)},
        {"zigzag polyline", boundary_of(QVIMREGPOLYLINE, zig, thick)},
        {"polyline mostly outside",
         boundary_of(QVIMREGPOLYLINE, {{-30000, -20000}, {30000, 20000}, {-30000, 25000}, {20, 20}, {200000, 19}}, thick)},
    };
}

// Draws on a fresh canvas; the reference when ref.
struct drawn {
    int status, count;
    std::vector<unsigned char> px;
};
drawn draw(const shape &s, canvas::kind k, const int win[4], int dot, int mode, uint32_t value, bool ref)
{
    canvas c(k, 80, 60, win);
    if (ref) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
    int count = -7;
    const int st = s.draw(c.img, dot, mode, &value, &count);
    if (ref) qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
    return drawn{st, count, c.px};
}

// Every shape in every mode against the reference on images of kind k: thickness 1 in the
// windows and dot spacings given, thickness 0 (which takes the thin paths as 1 does) in the
// first window without spacing; modes 0 and 'v' on the plain image alone.
void matches_reference(canvas::kind k, std::initializer_list<std::array<int, 4>> windows, std::initializer_list<int> dots)
{
    for (int thick : {0, 1})
        for (const shape &s : shapes(thick))
            for (const auto &win : windows)
                for (int dot : dots)
                    for (int mode : {int{'s'}, int{'v'}, int{'x'}, int{'+'}, int{'-'}, 0}) {
                        if (thick == 0 && (&win != windows.begin() || dot != 1)) continue;
                        if (k != canvas::plain8 && (mode == 0 || mode == 'v')) continue;
                        // The images that keep the block transfers: 's' and 'x' (the paths
                        // they must not take are the same in every mode).
                        if ((k == canvas::view8 || k == canvas::plain16) && mode != 's' && mode != 'x') continue;
                        // The one-pixel window without spacing.
                        if (win[2] - win[0] == 1 && dot != 1) continue;
                        const uint32_t value = k == canvas::plain16 ? 40000 : 201;
                        const drawn fast = draw(s, k, win.data(), dot, mode, value, false);
                        const drawn ref = draw(s, k, win.data(), dot, mode, value, true);
                        SCOPED_TRACE(s.name + " thick " + std::to_string(thick) + " window " + std::to_string(win[0]) +
                                     "," + std::to_string(win[1]) + " dot " + std::to_string(dot) + " mode " +
                                     std::to_string(mode));
                        ASSERT_EQ(fast.status, ref.status);
                        ASSERT_EQ(fast.count, ref.count);
                        ASSERT_TRUE(fast.px == ref.px);
                    }
}

}  // namespace

TEST(DrawThin, PlainImageMatchesTheReference)
{
    matches_reference(canvas::plain8, {{0, 0, 80, 60}, {7, 5, 61, 47}, {30, 20, 31, 21}}, {1, 3});
}

// A partial bit depth (its own stored byte) and a pitch wider than the rows: the direct
// path too. A view and a 16-bit image keep the block transfers.
TEST(DrawThin, OtherImagesMatchTheReference)
{
    for (canvas::kind k : {canvas::bits5, canvas::pitched8, canvas::view8, canvas::plain16}) {
        SCOPED_TRACE(k);
        matches_reference(k, {{7, 5, 61, 47}}, {1});
    }
}

// The byte stored for a value is found once and kept: calls that change the value or the
// image's description in turn each draw what the reference draws.
TEST(DrawThin, StoredValueFollowsTheValueAndTheImage)
{
    const int whole[4] = {0, 0, 80, 60};
    const shape s = shapes(1)[0];
    for (int round = 0; round < 2; ++round)
        for (canvas::kind k : {canvas::plain8, canvas::bits5})
            for (uint32_t value : {201u, 77u, 0x1234u}) {
                const drawn fast = draw(s, k, whole, 1, 's', value, false);
                const drawn ref = draw(s, k, whole, 1, 's', value, true);
                EXPECT_TRUE(fast.px == ref.px) << "kind " << k << " value " << value;
            }
}

// The angle-stepped walk's quicker points (sine and cosine turned on from the last exact
// ones) are its exact points, in order: random ellipses and arcs up to an elongation of 8,
// centres off the grid, drawn in mode 'c' (each point's coordinates in turn) whole and
// near the window of a larger one.
TEST(DrawThin, AngleWalkStepsAsTheExactWalk)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<uint8_t> px(size_t{1024} * 1024);
    const qvxy dims{1024, 1024}, cdims{16384, 1};
    std::vector<uint32_t> fast(2 * 16384), ref(2 * 16384);
    qvimage img, cf, cr;
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    ASSERT_EQ(qvimage_memory(&cf, fast.data(), &cdims, 0, QVIM_UINT32, 32, 2, QVIM_HINT_GREY, 0), 0);
    ASSERT_EQ(qvimage_memory(&cr, ref.data(), &cdims, 0, QVIM_UINT32, 32, 2, QVIM_HINT_GREY, 0), 0);
    int64_t points = 0;
    for (int i = 0; i < 36; ++i) {
        const double w = 1600 + u(rng) * (i % 4 == 0 ? 6000 : 900), h = w / (1 + u(rng) * 7);
        const double angle = (u(rng) - 0.5) * 20, start = (u(rng) - 0.5) * 12, end = start + u(rng) * 7;
        const qvxy c{512 + static_cast<int>(u(rng) * 20), 500 + static_cast<int>(u(rng) * 30)};
        std::fill(fast.begin(), fast.end(), 0u);
        std::fill(ref.begin(), ref.end(), 0u);
        int nf = 0, nr = 0, sf, sr;
        if (i % 2) {
            sf = qvip8_drawellipse(nullptr, &img, &c, static_cast<int>(w), static_cast<int>(h), angle, 1, 1, 'c', nullptr,
                                   &cf, &nf);
            qvtest::set_switch("QV_DRAW_REFERENCE", "1");
            sr = qvip8_drawellipse(nullptr, &img, &c, static_cast<int>(w), static_cast<int>(h), angle, 1, 1, 'c', nullptr,
                                   &cr, &nr);
        } else {
            sf = qvip8_drawellipsesect(nullptr, &img, &c, static_cast<int>(w), static_cast<int>(h), angle, start, end, 1,
                                       1, 'c', nullptr, &cf, &nf);
            qvtest::set_switch("QV_DRAW_REFERENCE", "1");
            sr = qvip8_drawellipsesect(nullptr, &img, &c, static_cast<int>(w), static_cast<int>(h), angle, start, end, 1,
                                       1, 'c', nullptr, &cr, &nr);
        }
        qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
        SCOPED_TRACE("ellipse " + std::to_string(w) + " x " + std::to_string(h) + " angle " + std::to_string(angle));
        ASSERT_EQ(sf, sr);
        ASSERT_EQ(nf, nr);
        ASSERT_TRUE(fast == ref);
        points += nf;
    }
    EXPECT_GT(points, 10000);
}

// ---------------------------------------------------------------- ellipse walks, quick against plain
// The ellipse rasteriser's quicker forms (the integer tracer's branch-free octant runs and
// its reach measured from a record of the trace; the angle walk's stepping) hand on the
// plain forms' points in the same order: each ellipse drawn in mode 'c' both ways.
namespace {

struct walk_points {
    int status = 0, count = 0;
    std::vector<uint32_t> xy;
};

// The points of one drawing call in mode 'c' (room for 32768), quick or plain.
walk_points walk_of(const std::function<int(qvimage *img, qvimage *coords, int *count)> &draw, bool plain)
{
    static std::vector<uint8_t> px(size_t{1024} * 1024);
    qvimage img, coords;
    const qvxy dims{1024, 1024}, cdims{32768, 1};
    walk_points w;
    w.xy.assign(2 * 32768, 0u);
    EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    EXPECT_EQ(qvimage_memory(&coords, w.xy.data(), &cdims, 0, QVIM_UINT32, 32, 2, QVIM_HINT_GREY, 0), 0);
    if (plain) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
    w.status = draw(&img, &coords, &w.count);
    qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
    return w;
}

bool same_walk(const walk_points &a, const walk_points &b)
{
    return a.status == b.status && a.count == b.count && a.xy == b.xy;
}

}  // namespace

// Integral ellipses 11 to 1599 across, round to thin, at any angle: the tracer's quicker
// trace and reach check give the plain ones' points, among them ellipses the tracer keeps
// and ellipses it strays on (drawn by the arc routine).
TEST(DrawThin, IntegerTracerQuickAsPlain)
{
    std::mt19937 rng(76);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int traced = 0, strayed = 0;
    for (int i = 0; i < 60; ++i) {
        const int w = 11 + static_cast<int>(u(rng) * (i % 3 == 0 ? 1588 : 300));
        const int h = std::max(11, static_cast<int>(w / (1 + u(rng) * (i % 2 ? 12 : 1.5))));
        const double angle = i % 5 == 0 ? 0.0 : (u(rng) - 0.5) * 14;
        const qvxy c{static_cast<int>(u(rng) * 1024), static_cast<int>(u(rng) * 1024)};
        auto draw = [&](qvimage *img, qvimage *coords, int *count) {
            return qvip8_drawellipse(nullptr, img, &c, w, h, angle, 1, 1, 'c', nullptr, coords, count);
        };
        const walk_points quick = walk_of(draw, false), plain = walk_of(draw, true);
        SCOPED_TRACE("ellipse " + std::to_string(w) + " x " + std::to_string(h) + " angle " + std::to_string(angle));
        ASSERT_TRUE(same_walk(quick, plain));
        const walk_points arc = walk_of(
            [&](qvimage *img, qvimage *coords, int *count) {
                return qvip8_drawellipsesect(nullptr, img, &c, w, h, angle, 0.0, 6.283185307179586, 1, 1, 'c', nullptr,
                                             coords, count);
            },
            false);
        (same_walk(quick, arc) ? strayed : traced) += 1;
    }
    EXPECT_GT(traced, 20);
    EXPECT_GT(strayed, 5);
}

// A boundary's lines in 'x', '+' and '-' look up only the steps near another line (found
// from the lines' equations, lines far from the window left out, the pairs found by a
// sweep where the lines are many): lines crossing at shallow angles, running side by side
// a pixel apart, retraced, meeting at a vertex or through another's interior, and random
// polygons and polylines of 3 to 1000 lines reaching outside the window (1000 lines across
// most of it are more than the straight path's sweep looks at), against the reference in
// two windows.
TEST(DrawThin, BoundaryLinesMeetAsTheReferenceHasIt)
{
    std::vector<std::pair<std::string, draw_fn>> cases;
    auto add = [&](const std::string &name, int type, std::vector<qvxy> v) {
        cases.emplace_back(name, boundary_of(type, std::move(v), 1));
    };
    add("shallow crossing", QVIMREGPOLYLINE, {{0, 10}, {79, 13}, {0, 12}, {79, 10}});
    add("side by side", QVIMREGPOLYLINE, {{-3, 20}, {90, 44}, {90, 45}, {-3, 21}, {-3, 22}, {90, 46}});
    add("retraced", QVIMREGPOLYLINE, {{5, 5}, {70, 41}, {5, 5}, {70, 41}, {40, 2}});
    add("vertex on a line", QVIMREGPOLYGON, {{10, 10}, {70, 40}, {40, 25}, {40, 55}, {20, 55}});
    add("steep and shallow", QVIMREGPOLYGON, {{30, -10}, {33, 70}, {-5, 31}, {85, 29}});
    // Narrow wedges: two lines from one vertex at slopes a pixel apart share the pixels of
    // their first half, and lines crossing at such an angle share a run about the crossing.
    add("narrow wedge", QVIMREGPOLYGON, {{5, 5}, {75, 15}, {75, 16}});
    add("steep narrow wedge", QVIMREGPOLYGON, {{40, 58}, {29, 1}, {30, 1}});
    add("shallow cross", QVIMREGPOLYLINE, {{2, 20}, {78, 31}, {78, 19}, {2, 32}, {5, 30}, {77, 23}});
    // Lines that end on, beside, or one and two pixels short of a long line, and one whose
    // ends both lie a pixel or two off it on one side: pairs told apart by their ends alone
    // must not be.
    add("ends beside a line", QVIMREGPOLYLINE,
        {{2, 30}, {78, 36}, {40, 5}, {40, 32}, {20, 2}, {20, 31}, {60, 3}, {60, 33}, {10, 50}, {30, 34}, {70, 37},
         {70, 39}, {2, 33}, {2, 32}});
    std::mt19937 rng(29);
    for (int n : {3, 12, 40, 70, 150, 300, 1000}) {
        std::uniform_int_distribution<int> px(-25, 105), py(-20, 80);
        std::vector<qvxy> v;
        for (int i = 0; i < n + 1; ++i) v.push_back(qvxy{px(rng), py(rng)});
        add("random " + std::to_string(n), n % 2 ? QVIMREGPOLYLINE : QVIMREGPOLYGON, v);
    }
    // A zigzag of short lines, each meeting only its neighbours.
    std::vector<qvxy> zig;
    for (int i = 0; i < 120; ++i) zig.push_back(qvxy{i * 2 - 20, i % 2 ? 50 : 8});
    add("short zigzag", QVIMREGPOLYLINE, zig);
    for (const auto &[name, fn] : cases)
        for (const auto &win : {std::array<int, 4>{0, 0, 80, 60}, std::array<int, 4>{11, 7, 63, 44}})
            for (int mode : {int{'x'}, int{'+'}, int{'-'}}) {
                const shape s{name, fn};
                const drawn fast = draw(s, canvas::plain8, win.data(), 1, mode, 201, false);
                const drawn ref = draw(s, canvas::plain8, win.data(), 1, mode, 201, true);
                SCOPED_TRACE(name + " window " + std::to_string(win[0]) + " mode " + std::to_string(mode));
                ASSERT_EQ(fast.status, ref.status);
                ASSERT_EQ(fast.count, ref.count);
                ASSERT_TRUE(fast.px == ref.px);
            }
}

// Straight into the rows, a boundary's lines and points in 'x', '+' and '-' go on as in 's'
// and the pixels sent more than once are changed back at the end, those pixels found
// beforehand from each pair of lines that may meet (by one walk of the steps near their
// crossing) and from the points sent. Against the reference: a pixel that three lines
// cross (as many senders as are told apart) and one that five do (more: the bitmaps take
// over), vertices visited again (the first one, whose later visits send no point, and
// another), lines of two pixels about a long one, two long lines from one vertex a pixel
// apart at the far end (a long run of shared pixels) and the same line reversed, lines of
// 2^25 pixels from as far off as a region reaches, retraced (only their steps across the
// window are compared), and lines crossing the window's edges at shallow angles or running
// just outside them, in the whole canvas and a window.
TEST(DrawThin, BoundaryRepeatsTakenBackAsTheReference)
{
    constexpr int kFar = (1 << 24) - 1;
    struct repeat_case {
        const char *name;
        int type;
        std::vector<qvxy> v;
    };
    const repeat_case cases[] = {
        {"three lines through a pixel", QVIMREGPOLYLINE, {{10, 10}, {70, 50}, {10, 50}, {70, 10}, {40, 2}, {40, 58}}},
        {"five lines through a pixel", QVIMREGPOLYLINE,
         {{10, 30}, {70, 30}, {40, 0}, {40, 59}, {10, 0}, {70, 60}, {70, 0}, {10, 60}, {25, 0}, {55, 60}}},
        {"first vertex again", QVIMREGPOLYGON, {{20, 20}, {60, 20}, {20, 20}, {60, 40}, {20, 20}, {20, 50}}},
        {"another vertex again", QVIMREGPOLYGON, {{10, 10}, {50, 30}, {70, 5}, {50, 30}, {30, 55}, {50, 30}, {50, 30}}},
        {"two-pixel lines", QVIMREGPOLYLINE,
         {{5, 30}, {75, 31}, {40, 30}, {41, 31}, {40, 31}, {41, 30}, {42, 31}, {43, 30}, {43, 29}}},
        {"wedge longer than a stretch", QVIMREGPOLYLINE, {{-70, 10}, {79, 30}, {-70, 10}, {79, 31}, {-70, 10}}},
        {"retraced lines from far off", QVIMREGPOLYLINE,
         {{-kFar, 20}, {kFar, 24}, {-kFar, 22}, {40, -kFar}, {41, kFar}, {kFar, 23}, {-kFar, 21}}},
        {"along the window's edges", QVIMREGPOLYGON,
         {{0, 6}, {79, 8}, {10, 0}, {12, 59}, {62, -5}, {64, 70}, {-5, 44}, {90, 43}, {-5, 45}, {90, 6}}},
    };
    for (const repeat_case &c : cases)
        for (const auto &win : {std::array<int, 4>{0, 0, 80, 60}, std::array<int, 4>{11, 7, 63, 44}})
            for (int mode : {int{'x'}, int{'+'}, int{'-'}}) {
                const shape s{c.name, boundary_of(c.type, c.v, 1)};
                const drawn fast = draw(s, canvas::plain8, win.data(), 1, mode, 201, false);
                const drawn ref = draw(s, canvas::plain8, win.data(), 1, mode, 201, true);
                SCOPED_TRACE(std::string(c.name) + " window " + std::to_string(win[0]) + " mode " + std::to_string(mode));
                ASSERT_EQ(ref.status, 0);
                ASSERT_EQ(fast.status, ref.status);
                ASSERT_EQ(fast.count, ref.count);
                ASSERT_TRUE(fast.px == ref.px);
            }
}

// A frame of no size sends its outer and its inner outline as one point each, at one pixel,
// with no line that could pair them (the straight path must tell them apart, or leave them
// to the bitmaps): the pixel changes once, as in the reference, in every combining mode;
// turned, and with an inner outline of lines about the point.
TEST(DrawThin, FrameOfPointsChangesItsPixelOnce)
{
    const struct {
        int w, h, iw, ih;
        float angle;
    } frames[] = {{0, 0, 0, 0, 6.0377f}, {0, 0, 0, 0, 0.0f}, {1, 0, 0, 0, 0.3f}, {0, 0, 12, 7, 0.5f}};
    for (const auto &f : frames)
        for (int mode : {int{'x'}, int{'+'}, int{'-'}}) {
            const shape s{"frame", [&f](qvimage *img, int dot, int m, const uint32_t *value, int *count) {
                              std::vector<unsigned char> mem(QVIMREG_MINSIZE, 0);
                              auto *r = reinterpret_cast<qvimregion *>(mem.data());
                              std::memcpy(&r->image, img, sizeof *img);
                              r->regiontype = QVIMREGFRAME;
                              r->allocsize = mem.size();
                              r->origin = qvxy{29, 42};
                              r->shape.annulus = {f.w, f.h, f.angle, f.iw, f.ih, f.angle, 0, 0};
                              return qvirp8_drawboundary(nullptr, r, 0, dot, 1, m, value, nullptr, count);
                          }};
            const int win[4] = {0, 0, 80, 60};
            const drawn fast = draw(s, canvas::plain8, win, 1, mode, 76, false);
            const drawn ref = draw(s, canvas::plain8, win, 1, mode, 76, true);
            SCOPED_TRACE("frame " + std::to_string(f.w) + " x " + std::to_string(f.h) + " inner " +
                         std::to_string(f.iw) + " mode " + std::to_string(mode));
            ASSERT_EQ(fast.status, ref.status);
            ASSERT_EQ(fast.count, ref.count);
            ASSERT_TRUE(fast.px == ref.px);
        }
}

// The boundary's straight path asks for all its memory before a pixel changes: with any one
// of the call's requests refused, the bitmaps take over (or the call draws nothing and answers
// QV_ENOMEM), and what is drawn is the reference's whole draw. Lines crossing, and a line
// retraced (its pixels, noted as they come, pass what the table of pixels starts with).
TEST(DrawThin, BoundaryRepeatsUnderARefusedRequest)
{
    const shape shapes[] = {
        {"crossing polyline",
         boundary_of(QVIMREGPOLYLINE, {{10, 10}, {70, 50}, {10, 50}, {70, 10}, {40, 2}, {40, 58}, {10, 10}}, 1)},
        {"retraced polyline", boundary_of(QVIMREGPOLYLINE, {{0, 5}, {79, 40}, {0, 5}, {79, 52}, {2, 59}}, 1)},
    };
    const int win[4] = {0, 0, 80, 60};
    int served = 0;
    for (const shape &s : shapes)
        for (int mode : {int{'x'}, int{'+'}}) {
            const drawn ref = draw(s, canvas::plain8, win, 1, mode, 201, true);
            const drawn none = [] {
                const int w[4] = {0, 0, 80, 60};
                canvas c(canvas::plain8, 80, 60, w);
                return drawn{QV_ENOMEM, -7, c.px};
            }();
            for (long n = 0;; ++n) {
                drawn got;
                long requests;
                {
                    fail_allocations f(n, true);
                    got = draw(s, canvas::plain8, win, 1, mode, 201, false);
                    requests = alloc_calls;
                }
                SCOPED_TRACE(s.name + " mode " + std::to_string(mode) + " request " + std::to_string(n) + " refused");
                if (got.status == 0) {
                    served += requests > n;
                    ASSERT_EQ(got.count, ref.count);
                    ASSERT_TRUE(got.px == ref.px);
                } else {
                    ASSERT_EQ(got.status, QV_ENOMEM);
                    ASSERT_EQ(got.count, -7);
                    ASSERT_TRUE(got.px == none.px);
                }
                if (requests <= n) break;
            }
        }
    EXPECT_GT(served, 8);
}

// Many lines near the window go straight into the rows too, their pairs found by a sweep
// along the axis where their boxes overlap least: a zigzag down an image 8 pixels wide (each
// line meeting its neighbours at their shared vertex, the vertices in the middle a pixel
// short of the edge, so that some interiors meet there) past the 256 lines the bitmaps'
// pairs take, in the whole image and in a window that cuts a row off each end, and at and
// past the 1024 whose walks are made once each; and one of lines of two pixels at the 16384
// lines the straight path takes and one past (the bitmaps take over): the reference's
// pixels and count ('x' alone in the whole image past 300 lines).
TEST(DrawThin, BoundaryOfManyLinesMatchesTheReference)
{
    for (int lines : {300, 1024, 1025, 16384, 16385}) {
        const int W = 8, H = lines + 4;
        std::vector<qvxy> v;
        for (int i = 0; i <= lines; ++i)
            v.push_back(lines > 1025 ? qvxy{i % 2, i + 1} : qvxy{i % 2 ? 6 : (i % 4 ? 1 : 0), i + 1});
        for (const auto &win : {std::array<int, 4>{0, 0, W, H}, std::array<int, 4>{0, 1, W, H - 1}})
            for (int mode : {int{'x'}, int{'+'}}) {
                if (lines > 300 && (win[1] != 0 || mode != 'x')) continue;
                std::vector<unsigned char> px[2];
                int counts[2];
                ASSERT_NO_FATAL_FAILURE(boundary_both(W, H, win, v, mode, 3, px, counts));
                SCOPED_TRACE(std::to_string(lines) + " lines, window row " + std::to_string(win[1]) + " mode " +
                             std::to_string(mode));
                EXPECT_EQ(counts[0], counts[1]);
                ASSERT_TRUE(px[0] == px[1]);
            }
    }
}

// A sparse polyline over a 512 x 512 window changes the image as its pixels come, their bitmap
// (the window's) cleared a group of words at a time as they are first asked for: the
// reference's pixels and count in every combining mode, the window whole or in part.
TEST(DrawThin, SparseBoundaryInALargeWindowMatchesTheReference)
{
    const int W = 512, H = 512;
    std::mt19937 rng(83);
    std::uniform_int_distribution<int> p(-20, 531);
    std::vector<qvxy> v;
    for (int i = 0; i < 21; ++i) v.push_back(qvxy{p(rng), p(rng)});
    for (const auto &win : {std::array<int, 4>{0, 0, W, H}, std::array<int, 4>{3, 70, 509, 500}})
        for (int mode : {int{'x'}, int{'+'}, int{'-'}}) {
            std::vector<unsigned char> px[2];
            int counts[2];
            ASSERT_NO_FATAL_FAILURE(boundary_both(W, H, win, v, mode, 7, px, counts));
            SCOPED_TRACE("window " + std::to_string(win[1]) + " mode " + std::to_string(mode));
            EXPECT_EQ(counts[0], counts[1]);
            ASSERT_TRUE(px[0] == px[1]);
        }
}

// A line's interior walked into the rows as one loop, unpaced in 's' up to 256 steps and
// paced past them (always unpaced in 'x' and '+'): interiors of 255, 256 and 257 steps,
// shallow and steep, each way, whole and cut by the window's edge, give the reference's
// pixels and count.
TEST(DrawThin, LinesAboutTheUnpacedLengthMatchTheReference)
{
    const int W = 300, H = 300;
    for (int steps : {255, 256, 257})
        for (int mode : {int{'s'}, int{'x'}, int{'+'}}) {
            std::vector<unsigned char> px[2];
            int counts[2] = {0, 0};
            for (int reference = 0; reference < 2; ++reference) {
                px[reference].assign(size_t{W} * H, 0);
                for (size_t i = 0; i < px[reference].size(); i += 5) px[reference][i] = static_cast<unsigned char>(i);
                qvimage img;
                const qvxy dims{W, H};
                ASSERT_EQ(qvimage_memory(&img, px[reference].data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
                if (reference) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
                // The interior holds steps - 1 + 1 = major - 1 pixels: major = steps + 1.
                const int M = steps + 1;
                const qvxy ends[][2] = {{{5, 9}, {5 + M, 9 + M / 3}},   {{290, 2}, {290 - M / 5, 2 + M}},
                                        {{7 + M, 280}, {7, 200}},       {{20, 2 + M}, {20 + M / 2, 2}},
                                        {{-40, 100}, {-40 + M, 140}},   {{150, 290 - M + 40}, {160, 290 + 40}}};
                for (const auto &e : ends) {
                    int c = 0;
                    const uint32_t v = 123;
                    ASSERT_EQ(qvip8_drawline(nullptr, &img, &e[0], &e[1], 1, 1, mode, &v, nullptr, &c), 0);
                    counts[reference] += c;
                }
                if (reference) qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
            }
            SCOPED_TRACE(std::to_string(steps) + " steps, mode " + std::to_string(mode));
            EXPECT_EQ(counts[0], counts[1]);
            ASSERT_TRUE(px[0] == px[1]);
        }
}

// On an image larger than the caches reach, the combining modes' walks ask for their pixels
// ahead: lines in every direction, a box and a boundary there give the reference's pixels.
TEST(DrawThin, LargeImageMatchesTheReference)
{
    const int W = 4200, H = 4100;
    std::vector<unsigned char> fast(size_t{W} * H), ref(size_t{W} * H);
    for (size_t i = 0; i < fast.size(); i += 4093) fast[i] = ref[i] = static_cast<unsigned char>(i);
    qvimage fi, ri;
    const qvxy dims{W, H};
    ASSERT_EQ(qvimage_memory(&fi, fast.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    ASSERT_EQ(qvimage_memory(&ri, ref.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    std::vector<qvxy> star;
    for (int i = 0; i < 14; ++i) {
        const double a = 2 * M_PI * i / 14, r = i % 2 ? 700.0 : 2000.0;
        star.push_back(qvxy{2100 + static_cast<int>(std::lround(r * std::cos(a))),
                            2050 + static_cast<int>(std::lround(r * std::sin(a)))});
    }
    auto mem = vertex_region(&fi, QVIMREGPOLYGON, star);
    for (int mode : {int{'x'}, int{'-'}}) {
        const uint32_t v = 99;
        int nf = 0, nr = 0;
        for (int reference = 0; reference < 2; ++reference) {
            if (reference) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
            qvimage *img = reference ? &ri : &fi;
            int &n = reference ? nr : nf;
            int c = 0;
            const qvxy ends[][2] = {{{5, 7}, {4190, 4090}}, {{4000, 10}, {30, 3900}}, {{17, 4095}, {4199, 3}},
                                    {{100, 4000}, {160, 20}}, {{-50, 2000}, {4300, 2100}}};
            for (const auto &e : ends) {
                ASSERT_EQ(qvip8_drawline(nullptr, img, &e[0], &e[1], 1, 1, mode, &v, nullptr, &c), 0);
                n += c;
            }
            const int32_t box[4] = {300, 200, 3900, 3800};
            ASSERT_EQ(qvip8_drawbox(nullptr, img, box, 1, 1, mode, &v, nullptr, &c), 0);
            n += c;
            std::memcpy(&reinterpret_cast<qvimregion *>(mem.data())->image, img, sizeof *img);
            ASSERT_EQ(qvirp8_drawboundary(nullptr, reinterpret_cast<qvimregion *>(mem.data()), 0, 1, 1, mode, &v,
                                          nullptr, &c),
                      0);
            n += c;
            // Ellipses whose pixels are too sparse for a bitmap of their box: kept in tiles,
            // handed in batches by the tracer (one wholly inside, one over the left edge)
            // and by the angle walk.
            const struct {
                qvxy c;
                int w, h;
            } ellipses[] = {{{2100, 2050}, 1200, 800}, {{300, 2050}, 1200, 800}, {{2100, 2050}, 1700, 1000}};
            for (const auto &e : ellipses) {
                ASSERT_EQ(qvip8_drawellipse(nullptr, img, &e.c, e.w, e.h, 0.4, 1, 1, mode, &v, nullptr, &c), 0);
                n += c;
            }
            if (reference) qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
        }
        EXPECT_EQ(nf, nr) << "mode " << mode;
        ASSERT_TRUE(fast == ref) << "mode " << mode;
    }
}

// A line or box given a second image takes the queue, which refuses one whose pixies differ
// from the image's: the same status and pixels as the reference, in every mode the direct
// path serves.
TEST(DrawThin, SecondImageKeepsTheQueuesAnswer)
{
    std::vector<unsigned char> three(size_t{3} * 16 * 16, 0);
    qvimage other;
    const qvxy dims{16, 16};
    ASSERT_EQ(qvimage_memory(&other, three.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0), 0);
    const int whole[4] = {0, 0, 80, 60};
    for (int mode : {int{'s'}, int{'v'}, int{'x'}, int{'+'}, int{'-'}})
        for (int which = 0; which < 2; ++which) {
            const shape s{which ? "box" : "line", [&](qvimage *img, int dot, int m, const uint32_t *value, int *count) {
                              const qvxy a{3, 4}, b{70, 50};
                              const int32_t box[4] = {3, 4, 70, 50};
                              return which ? qvip8_drawbox(nullptr, img, box, dot, 1, m, value, &other, count)
                                           : qvip8_drawline(nullptr, img, &a, &b, dot, 1, m, value, &other, count);
                          }};
            const drawn fast = draw(s, canvas::plain8, whole, 1, mode, 201, false);
            const drawn ref = draw(s, canvas::plain8, whole, 1, mode, 201, true);
            SCOPED_TRACE(s.name + " mode " + std::to_string(mode));
            EXPECT_LT(ref.status, 0);
            ASSERT_EQ(fast.status, ref.status);
            ASSERT_EQ(fast.count, ref.count);
            ASSERT_TRUE(fast.px == ref.px);
        }
}

// The angle turns an ellipse counter-clockwise on the screen (rows growing downwards): at
// 0.5 the right end of a wide ellipse lies above its centre, at -0.5 below.
TEST(DrawThin, EllipseAngleTurnsCounterClockwiseOnScreen)
{
    for (double angle : {0.5, -0.5}) {
        std::vector<unsigned char> px(64 * 64, 0);
        qvimage img;
        const qvxy dims{64, 64}, centre{32, 32};
        ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
        const uint32_t one = 1;
        ASSERT_EQ(qvip8_drawellipse(nullptr, &img, &centre, 50, 8, angle, 0, 0, 's', &one, nullptr, nullptr), 0);
        int rightmost = -1, row = -1;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (px[y * 64 + x] && x > rightmost) rightmost = x, row = y;
        EXPECT_GT(rightmost, 50);
        if (angle > 0) EXPECT_LT(row, 32 - 5);
        else EXPECT_GT(row, 32 + 5);
    }
}

// qvirp8_drawpath's first and last are required (QV_EARG without either, nothing drawn) and
// receive the first and the last point drawn after the skip markers; with no point drawn
// they keep what they held.
TEST(DrawThin, PathFirstAndLastAreItsEnds)
{
    std::vector<unsigned char> px(32 * 32, 0);
    qvimage img;
    const qvxy dims{32, 32};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    qvimregion *p = nullptr;
    int32_t start[2] = {5, 5}, right[2] = {20, 5}, down[2] = {20, 12};
    ASSERT_EQ(qvirp_pathcreate(&p, start), 0);
    ASSERT_EQ(qvirp_pathextend(&p, right), 0);
    ASSERT_EQ(qvirp_pathextend(&p, down), 0);
    std::memcpy(&p->image, &img, sizeof img);
    const uint32_t one = 1;
    int32_t first[2] = {-7, -7}, last[2] = {-7, -7};
    int count = -1;
    EXPECT_EQ(qvirp8_drawpath(nullptr, p, 0, -1, nullptr, last, 0, 0, 's', &one, nullptr, &count), QV_EARG);
    EXPECT_EQ(qvirp8_drawpath(nullptr, p, 0, -1, first, nullptr, 0, 0, 's', &one, nullptr, &count), QV_EARG);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(std::count(px.begin(), px.end(), 1), 0);
    ASSERT_EQ(qvirp8_drawpath(nullptr, p, 0, 0, first, last, 0, 0, 's', &one, nullptr, &count), 0);
    EXPECT_EQ(first[0], -7);
    EXPECT_EQ(last[1], -7);
    ASSERT_EQ(qvirp8_drawpath(nullptr, p, 2, 5, first, last, 0, 0, 's', &one, nullptr, &count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(first[0], 7);
    EXPECT_EQ(first[1], 5);
    EXPECT_EQ(last[0], 11);
    EXPECT_EQ(last[1], 5);
    ASSERT_EQ(qvirp8_drawpath(nullptr, p, 0, -1, first, last, 0, 0, 's', &one, nullptr, &count), 0);
    EXPECT_EQ(first[0], 5);
    EXPECT_EQ(first[1], 5);
    EXPECT_EQ(last[0], 20);
    EXPECT_EQ(last[1], 12);
    qvirp_regionfree(&p);
}
