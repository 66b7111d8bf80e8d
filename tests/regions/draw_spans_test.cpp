// Thick outlines drawn as row spans against the per-point reference (QV_DRAW_REFERENCE): for
// every outline call, in the modes whose result does not follow the order of the points (0,
// 's', 'v', 'x', '+', '-') and in one that does ('R'), thicknesses from 2 to some hundreds,
// dot spacing, windows that cut the shape or miss it, memory images of several kinds and a
// converter view over one, the pixels, counts and statuses are the same. Under memory
// failures a thick outline draws all of it or nothing of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qv_converter.h"
#include "qv_draw.h"
#include "qv_image.h"
#include "qv_memory.h"
#include "qv_region.h"
#include "qv_status.h"

// The library's allocation entries, each able to fail from a chosen call on (unarmed they
// do exactly what the library's own do): failing_allocations.cpp.
#include "tests/failing_allocations.hpp"
#include "tests/reference_switch.hpp"

namespace {

// The per-point reference path while in scope.
struct reference_path {
    reference_path() { qvtest::set_switch("QV_DRAW_REFERENCE", "1"); }
    ~reference_path() { qvtest::set_switch("QV_DRAW_REFERENCE", nullptr); }
};

// An image of a given kind over its own bytes, filled with a pattern, with a window.
struct canvas {
    std::vector<unsigned char> bytes;
    qvimage mem{}, view{};
    qvimage *img = &mem;
    canvas(int w, int h, int type, int pixies, bool converter, const int (&win)[4])
    {
        const int es = type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_UINT32 || type == QVIM_FLOAT ? 4 : 8;
        bytes.resize(static_cast<size_t>(w) * h * es * pixies);
        qvxy dims{w, h};
        const int bits = type == QVIM_UINT8 ? 8 : type == QVIM_UINT16 ? 16 : type == QVIM_UINT32 ? 32 : 0;
        EXPECT_EQ(qvimage_memory(&mem, bytes.data(), &dims, 0, type, bits, pixies, pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0), 0);
        // A pattern that each mode changes visibly.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 5));
        if (type == QVIM_FLOAT || type == QVIM_DOUBLE)
            for (size_t i = 0; i < bytes.size() / es; ++i) {
                if (type == QVIM_FLOAT) reinterpret_cast<float *>(bytes.data())[i] = static_cast<float>(i % 13) * 0.25f;
                else reinterpret_cast<double *>(bytes.data())[i] = static_cast<double>(i % 13) * 0.25;
            }
        if (converter) {
            EXPECT_EQ(qvimage_converter(&view, &mem, nullptr, 1, 0, 0, 0), 0);
            img = &view;
        }
        EXPECT_EQ(qvimage_setwind(img, win[0], win[1], win[2], win[3]), 0);
    }
};

using draw_fn = std::function<int(qvimage *, int dot, int thick, int mode, const uint32_t *v, qvimage *img2, int *count)>;

struct shape {
    const char *name;
    draw_fn draw;
};

// A region record of a polygon on img.
std::vector<unsigned char> polygon(const qvimage &img, const std::vector<qvxy> &v)
{
    std::vector<unsigned char> mem(QVIMREG_POLYSIZE(v.size()) + 64, 0);
    auto *r = reinterpret_cast<qvimregion *>(mem.data());
    r->image = img;
    r->regiontype = QVIMREGPOLYGON;
    r->allocsize = mem.size();
    r->origin = qvxy{40, 36};
    r->shape.polygon.N = static_cast<int32_t>(v.size());
    std::memcpy(mem.data() + 476, v.data(), v.size() * sizeof(qvxy));
    return mem;
}

const std::vector<shape> &shapes()
{
    static const std::vector<shape> s = {
        {"line x-major",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const qvxy a{-7, 12}, b{90, 51};
             return qvip8_drawline(nullptr, m, &a, &b, d, t, mo, v, i2, c);
         }},
        {"line y-major up",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const qvxy a{50, 75}, b{31, 2};
             return qvip8_drawline(nullptr, m, &a, &b, d, t, mo, v, i2, c);
         }},
        {"point",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const qvxy a{20, 30};
             return qvip8_drawline(nullptr, m, &a, &a, d, t, mo, v, i2, c);
         }},
        {"box",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const int32_t b[4] = {70, 60, 12, 9};
             return qvip8_drawbox(nullptr, m, b, d, t, mo, v, i2, c);
         }},
        {"flat box",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const int32_t b[4] = {5, 40, 80, 40};
             return qvip8_drawbox(nullptr, m, b, d, t, mo, v, i2, c);
         }},
        {"ellipse turned",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const qvxy ce{44, 38};
             return qvip8_drawellipse(nullptr, m, &ce, 70, 41, 0.7, d, t, mo, v, i2, c);
         }},
        {"small circle",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const qvxy ce{60, 20};
             return qvip8_drawellipse(nullptr, m, &ce, 9, 9, 0.0, d, t, mo, v, i2, c);
         }},
        {"arc",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const qvxy ce{40, 40};
             return qvip8_drawellipsesect(nullptr, m, &ce, 80, 50, 0.3, 0.5, 4.0, d, t, mo, v, i2, c);
         }},
        {"bezier",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const int32_t p[8] = {3, 70, 30, -20, 60, 110, 95, 10};
             return qvip8_drawbezier(nullptr, m, 4, p, d, t, mo, v, i2, c);
         }},
        {"arrow",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             const qvxy tip{60, 30};
             return qvip8_drawarrow(nullptr, m, &tip, 'v', 'v', 45, 2.8, 1.0, 12, 0.5, 9, 0.6, d, t, mo, v, i2, c);
         }},
        {"path",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             qvimregion *path = nullptr;
             const int32_t pts[][2] = {{10, 10}, {60, 25}, {30, 70}, {75, 72}, {10, 10}};
             {
                 unarmed u;
                 if (qvirp_pathcreate(&path, pts[0]) != 0) return -1000;
                 for (int i = 1; i < 5; ++i)
                     if (qvirp_pathextend(&path, pts[i]) != 0) return -1001;
             }
             std::memcpy(&path->image, m, sizeof *m);
             int32_t first[2], last[2];
             const int r = qvirp8_drawpath(nullptr, path, 0, -1, first, last, d, t, mo, v, i2, c);
             qvirp_regionfree(&path);
             return r;
         }},
        {"star boundary",
         [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
             std::vector<qvxy> star;
             for (int i = 0; i < 14; ++i) {
                 const double a = 6.283185307179586 * i / 14, r = i % 2 ? 14.0 : 33.0;
                 star.push_back(qvxy{static_cast<int32_t>(std::lround(r * std::cos(a))),
                                     static_cast<int32_t>(std::lround(r * std::sin(a)))});
             }
             std::vector<unsigned char> mem = polygon(*m, star);
             return qvirp8_drawboundary(nullptr, reinterpret_cast<qvimregion *>(mem.data()), 0, d, t, mo, v, i2, c);
         }},
    };
    return s;
}

struct result {
    int status, count;
    std::vector<unsigned char> bytes, second;
};

// A drawing on a fresh canvas (and, for 'R', a fresh source image to read into).
result run(const shape &s, int type, int pixies, bool converter, const int (&win)[4], int dot, int thick, int mode,
           uint32_t value, qvxy size = qvxy{96, 80})
{
    canvas c(size.x, size.y, type, pixies, converter, win);
    // 'R' reads the points into a source image, in their order.
    std::vector<uint32_t> src(mode == 'R' ? 4096 : 1, 7);
    qvimage second{};
    qvxy sd{mode == 'R' ? 64 : 1, mode == 'R' ? 64 : 1};
    EXPECT_EQ(qvimage_memory(&second, src.data(), &sd, 0, QVIM_UINT32, 32, 1, QVIM_HINT_GREY, 0), 0);
    const uint32_t values[4] = {value, value * 3 + 1, value ^ 0x55, 9};
    int count = -12345;
    const int st = s.draw(c.img, dot, thick, mode, values, mode == 'R' ? &second : nullptr, &count);
    result r{st, count, c.bytes, {}};
    if (mode == 'R') r.second.assign(reinterpret_cast<unsigned char *>(src.data()),
                                     reinterpret_cast<unsigned char *>(src.data() + src.size()));
    return r;
}

std::string describe(const shape &s, int type, int pixies, bool conv, const int (&w)[4], int dot, int thick, int mode)
{
    char b[200];
    std::snprintf(b, sizeof b, "%s type %d x%d%s window (%d,%d)-(%d,%d) dot %d thick %d mode %c", s.name, type, pixies,
                  conv ? " converter" : "", w[0], w[1], w[2], w[3], dot, thick, mode ? mode : '0');
    return b;
}

void same_as_reference(const shape &s, int type, int pixies, bool conv, const int (&w)[4], int dot, int thick, int mode,
                       uint32_t value, qvxy size = qvxy{96, 80})
{
    const result fast = run(s, type, pixies, conv, w, dot, thick, mode, value, size);
    result ref;
    {
        reference_path on;
        ref = run(s, type, pixies, conv, w, dot, thick, mode, value, size);
    }
    const std::string what = describe(s, type, pixies, conv, w, dot, thick, mode);
    ASSERT_EQ(fast.status, ref.status) << what;
    ASSERT_EQ(fast.count, ref.count) << what;
    if (fast.bytes != ref.bytes) {
        size_t i = 0;
        while (fast.bytes[i] == ref.bytes[i]) ++i;
        FAIL() << what << ": byte " << i << " is " << int{fast.bytes[i]} << ", the reference's " << int{ref.bytes[i]};
    }
    ASSERT_TRUE(fast.second == ref.second) << what;
}

constexpr int kWhole[4] = {0, 0, 96, 80};
constexpr int kCut[4] = {17, 9, 63, 47};
constexpr int kAside[4] = {0, 77, 4, 80};  // a corner most shapes miss

TEST(DrawSpans, EveryOutlineModeThicknessAndWindowAsTheReference)
{
    struct combo {
        int mode, thick;
        const int (*window)[4];
        int dot;
    };
    std::vector<combo> combos;
    for (int mode : {0, int{'s'}, int{'x'}, int{'+'}, int{'-'}}) combos.push_back({mode, 3, &kCut, 0});
    for (int mode : {0, int{'s'}, int{'x'}}) combos.push_back({mode, 12, &kCut, 0});
    for (int mode : {int{'s'}, int{'x'}}) combos.push_back({mode, 4, &kCut, 3});  // dot spacing
    combos.push_back({'x', 2, &kWhole, 0});
    combos.push_back({'s', 5, &kAside, 0});  // a window the shape misses or grazes
    combos.push_back({'v', 5, &kCut, 0});    // 'v' draws as 's'
    combos.push_back({'R', 5, &kCut, 0});    // the order of the points kept
    for (const shape &s : shapes())
        for (const combo &c : combos) {
            same_as_reference(s, QVIM_UINT8, 1, false, *c.window, c.dot, c.thick, c.mode, 0x1C7);
            if (HasFatalFailure()) return;
        }
    // Discs wider than the image, on shapes of few points.
    for (size_t i : {2, 4})
        for (int mode : {int{'s'}, int{'x'}}) {
            same_as_reference(shapes()[i], QVIM_UINT8, 1, false, kWhole, 0, 301, mode, 0x1C7);
            if (HasFatalFailure()) return;
        }
}

TEST(DrawSpans, OtherImageKindsAndViewsAsTheReference)
{
    struct kind {
        int type, pixies;
        bool converter;
    };
    for (const kind k : {kind{QVIM_UINT8, 3, false}, kind{QVIM_UINT16, 1, false}, kind{QVIM_FLOAT, 1, false},
                         kind{QVIM_DOUBLE, 2, false}, kind{QVIM_UINT8, 1, true}})
        for (size_t i : {0, 3, 5, 9, 10, 11})  // a line, a box, an ellipse, an arrow, a path, a boundary
            for (int mode : {int{'s'}, int{'x'}, int{'+'}}) {
                same_as_reference(shapes()[i], k.type, k.pixies, k.converter, kCut, 0, 5, mode, 0xABCD1234u);
                if (HasFatalFailure()) return;
            }
}

// A path that goes up, turns down, leaves the window to the right and comes back in from the
// left on the last row the spans so far reach (thickness 4), left of them: three runs of
// spans, the third starting on the row where the first two merged end (merged pairwise, a
// run's spans are never joined to another's).
TEST(DrawSpans, RunsMeetingOnARowAsTheReference)
{
    const shape path{"path out of the window and back", [](qvimage *m, int d, int t, int mo, const uint32_t *v,
                                                          qvimage *i2, int *c) {
        qvimregion *p = nullptr;
        const int32_t pts[][2] = {{50, 30}, {50, 20}, {50, 40}, {95, 40}, {95, 60}, {0, 60}, {0, 44}, {40, 44}};
        {
            unarmed u;
            if (qvirp_pathcreate(&p, pts[0]) != 0) return -1000;
            for (int i = 1; i < 8; ++i)
                if (qvirp_pathextend(&p, pts[i]) != 0) return -1001;
        }
        std::memcpy(&p->image, m, sizeof *m);
        int32_t first[2], last[2];
        const int r = qvirp8_drawpath(nullptr, p, 0, -1, first, last, d, t, mo, v, i2, c);
        qvirp_regionfree(&p);
        return r;
    }};
    for (int thick : {4, 5, 6})
        for (int mode : {int{'x'}, int{'-'}}) {
            same_as_reference(path, QVIM_UINT8, 1, false, kCut, 0, thick, mode, 0x3C);
            if (HasFatalFailure()) return;
        }
}

// Outlines of more rows than a stretch holds at once (1024), steep and slanted, going down
// and up, whole and cut by the window: a stretch that goes on is handed over a row once as
// it rolls on, and meets the spans of the others as the reference draws them.
TEST(DrawSpans, LongStretchesAsTheReference)
{
    struct tall {
        shape s;
        qvxy size;
        int window[4];
    };
    const auto line = [](qvxy a, qvxy b) {
        return [a, b](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
            return qvip8_drawline(nullptr, m, &a, &b, d, t, mo, v, i2, c);
        };
    };
    const std::vector<tall> cases = {
        {{"steep line down", line({3, 4}, {50, 1390})}, {64, 1400}, {0, 0, 64, 1400}},
        {{"steep line up", line({60, 1395}, {2, 3})}, {64, 1400}, {5, 300, 64, 1200}},
        {{"slanted line up", line({1098, 1090}, {1, 2})}, {1100, 1092}, {40, 0, 1050, 1092}},
        {{"tall ellipse",
          [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
              const qvxy ce{32, 1080};
              return qvip8_drawellipse(nullptr, m, &ce, 40, 2120, 0.01, d, t, mo, v, i2, c);
          }},
         {64, 2160},
         {0, 0, 64, 2160}},
        {{"tall zigzag",
          [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
              const int32_t p[8] = {4, 10, 60, 1300, 10, 1390, 58, 700};
              return qvip8_drawbezier(nullptr, m, 4, p, d, t, mo, v, i2, c);
          }},
         {64, 1400},
         {0, 100, 64, 1350}},
    };
    struct combo {
        int mode, thick;
    };
    for (const tall &t : cases)
        for (const combo c : {combo{'x', 6}, combo{'s', 3}, combo{'+', 4}, combo{0, 5}}) {
            // (The wide image's megabyte once, in 'x'.)
            if (t.size.x > 1000 && c.mode != 'x') continue;
            same_as_reference(t.s, QVIM_UINT8, 1, false, t.window, 0, c.thick, c.mode, 0x5A, t.size);
            if (HasFatalFailure()) return;
        }
}

// Outlines on windows of thousands of rows, whose spans pass the builder's chunk of rows
// (1024) and the list's first merge (4096 spans) with spans still to come out of row order:
// the union merged there is each pixel once, on several pixel types and through a converter
// view.
TEST(DrawSpans, TallWindowsPastTheMergeAsTheReference)
{
    // The outline of the window itself (a region of the image window): down one side, up
    // the other.
    const shape window_outline{"window region outline", [](qvimage *m, int d, int t, int mo, const uint32_t *v,
                                                           qvimage *i2, int *c) {
        qvimregion r{};
        r.image = *m;
        r.regiontype = QVIMREGWIND;
        return qvirp8_drawboundary(nullptr, &r, 0, d, t, mo, v, i2, c);
    }};
    const auto box = [](int rows) {
        return shape{"tall box", [rows](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
                         const int32_t b[4] = {2, 5, 13, rows - 6};
                         return qvip8_drawbox(nullptr, m, b, d, t, mo, v, i2, c);
                     }};
    };
    const auto zigzag = [](int rows) {
        return shape{"tall Bezier zigzag", [rows](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2,
                                                  int *c) {
                         const int32_t p[8] = {1, 3, 15, rows - 90, 2, rows - 2, 14, rows / 2};
                         return qvip8_drawbezier(nullptr, m, 4, p, d, t, mo, v, i2, c);
                     }};
    };
    const auto polyline = [](int rows) {
        return shape{"tall polyline", [rows](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2,
                                             int *c) {
                         const std::vector<qvxy> zig = {{1, 2}, {14, rows - 3}, {3, 40}, {12, rows / 2}, {2, rows - 1}};
                         std::vector<unsigned char> mem = polygon(*m, zig);
                         auto *r = reinterpret_cast<qvimregion *>(mem.data());
                         r->regiontype = QVIMREGPOLYLINE;
                         r->origin = qvxy{0, 0};
                         return qvirp8_drawboundary(nullptr, r, 0, d, t, mo, v, i2, c);
                     }};
    };
    struct kind {
        int type, pixies;
        bool converter;
    };
    // (Every pixel type passes the merge point with spaced discs below.)
    const std::vector<kind> kinds = {{QVIM_UINT16, 1, false}, {QVIM_DOUBLE, 1, false}, {QVIM_UINT8, 3, false},
                                     {QVIM_UINT8, 1, true}};
    // A column of the window rows tall, around the chunk and the merge point and beyond.
    for (int rows : {1023, 1024, 1025, 4095, 4096, 4097, 6000}) {
        const int win[4] = {2, 20, 3, 20 + rows};
        same_as_reference(window_outline, QVIM_UINT8, 1, false, win, 0, 2, '-', 0x21, qvxy{8, rows + 40});
        if (HasFatalFailure()) return;
    }
    for (const kind &k : kinds) {
        const int rows = 4100, win[4] = {1, 0, 2, rows};
        same_as_reference(window_outline, k.type, k.pixies, k.converter, win, 0, 2, '+', 0x21, qvxy{3, rows});
        if (HasFatalFailure()) return;
    }
    // Boxes, curves and polylines that turn back, on a window just past the merge point's rows.
    {
        const int rows = 4300, win[4] = {0, 0, 16, rows};
        same_as_reference(box(rows), QVIM_UINT8, 1, false, win, 0, 5, 'x', 0x5A, qvxy{16, rows});
        if (HasFatalFailure()) return;
        for (const shape &s : {box(rows), zigzag(rows), polyline(rows)}) {
            same_as_reference(s, QVIM_UINT16, 1, false, win, 0, 3, '-', 0x5A, qvxy{16, rows});
            if (HasFatalFailure()) return;
        }
    }
}

// Dot spacing 2 to 4 with discs far larger than the window: each kept point's disc is a
// stretch of its own, its rows overlapping those of the discs before it, so the spans come
// out of order from the start and pass the first merge.
TEST(DrawSpans, SpacedDiscsLargerThanTheWindowAsTheReference)
{
    const shape line{"spaced thick line", [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
                         const qvxy a{30, 100}, b{30, 300};
                         return qvip8_drawline(nullptr, m, &a, &b, d, t, mo, v, i2, c);
                     }};
    struct kind {
        int type, pixies;
        bool converter;
    };
    struct spacing {
        int dot, mode;
    };
    const int narrow[4] = {28, 50, 33, 350}, whole[4] = {0, 0, 40, 400};
    for (const kind k : {kind{QVIM_UINT8, 1, false}, kind{QVIM_UINT16, 1, false}, kind{QVIM_UINT32, 1, false},
                         kind{QVIM_FLOAT, 1, false}, kind{QVIM_DOUBLE, 1, false}, kind{QVIM_UINT8, 1, true}})
        for (const spacing sp : {spacing{2, '-'}, spacing{3, '+'}, spacing{4, 'x'}}) {
            same_as_reference(line, k.type, k.pixies, k.converter, narrow, sp.dot, 100, sp.mode, 0x35, qvxy{40, 400});
            if (HasFatalFailure()) return;
        }
    // The whole image, on the type the discs first went wrong on.
    same_as_reference(line, QVIM_UINT16, 1, false, whole, 4, 100, 'x', 0x35, qvxy{40, 400});
}

// A boundary of many crossing edges in 'x', '+' and '-': once the spans pile up out of order
// they are kept as bits of the rows touched and written a word of them at a time (whole
// words, and the last one the window cuts).
TEST(DrawSpans, CrossingEdgesAsBitsAsTheReference)
{
    const shape star{"240-vertex star boundary", [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2,
                                                   int *c) {
        std::vector<qvxy> star;
        for (int i = 0; i < 240; ++i) {
            const double a = 6.283185307179586 * i * 37 / 240, r = i % 2 ? 60.0 : 150.0;
            star.push_back(qvxy{static_cast<int32_t>(std::lround(r * std::cos(a))),
                                static_cast<int32_t>(std::lround(r * std::sin(a)))});
        }
        std::vector<unsigned char> mem = polygon(*m, star);
        reinterpret_cast<qvimregion *>(mem.data())->origin = qvxy{160, 306};
        return qvirp8_drawboundary(nullptr, reinterpret_cast<qvimregion *>(mem.data()), 0, d, t, mo, v, i2, c);
    }};
    // The whole image ends within a word of bits, on a row the star reaches there (its top
    // half shows): a word written whole there would pass the end of the pixels.
    const int whole[4] = {0, 0, 300, 308}, cut[4] = {13, 160, 283, 301};
    for (const int(*w)[4] : {&whole, &cut})
        for (int mode : {int{'x'}, int{'+'}, int{'-'}}) {
            same_as_reference(star, QVIM_UINT8, 1, false, *w, 0, 5, mode, 0x93, qvxy{300, 308});
            if (HasFatalFailure()) return;
        }
}

// A draw leaves the image record as the per-point path leaves it, whichever way its pixels
// go (thin outlines straight into the rows with the queue unopened, thick ones as spans): the
// maps the caller set (column order), left unset or set to row order answer as after the
// per-point draw (imap's answer and increment), and the whole record is the same.
TEST(DrawSpans, RecordLeftAsByThePerPointPath)
{
    struct kind {
        int type, pixies;
    };
    struct draw {
        const char *name;
        int thick, dot, mode;
    };
    const draw draws[] = {{"thin", 1, 0, 's'}, {"thin", 0, 0, 'x'}, {"thin", 1, 0, 'v'}, {"thin spaced", 1, 3, '+'},
                          {"thick", 5, 0, 's'}, {"thick", 4, 0, 'x'}, {"thick", 6, 0, '-'}, {"thick", 5, 0, 'v'},
                          {"thick count", 5, 0, 0}};
    enum { kUnset, kColumns, kRows };
    for (const kind k : {kind{QVIM_UINT8, 1}, kind{QVIM_UINT16, 1}, kind{QVIM_UINT32, 1}, kind{QVIM_FLOAT, 1},
                         kind{QVIM_DOUBLE, 1}, kind{QVIM_UINT8, 3}})
        for (int maps : {kUnset, kColumns, kRows})
            for (const draw &d : draws) {
                canvas c(64, 48, k.type, k.pixies, false, {3, 2, 60, 45});
                const uint32_t own = static_cast<uint32_t>(k.type);
                if (maps != kUnset) {
                    const uint32_t scan = maps == kColumns ? QVIM_SCAN_Y | QVIM_SCAN_COLMAP : QVIM_SCAN_X;
                    ASSERT_GT(c.mem.imapset(&c.mem, scan, own, (1u << k.pixies) - 1), 0);
                }
                const qvimage before = c.mem;
                const uint32_t v[4] = {200, 100, 50, 9};
                const qvxy a{5, 40}, b{50, 7};
                qvimage fast = before, ref = before;
                int count = 0;
                ASSERT_EQ(qvip8_drawline(nullptr, &fast, &a, &b, d.dot, d.thick, d.mode, v, nullptr, &count), 0);
                {
                    reference_path on;
                    ASSERT_EQ(qvip8_drawline(nullptr, &ref, &a, &b, d.dot, d.thick, d.mode, v, nullptr, &count), 0);
                }
                const std::string what = std::string(d.name) + " mode " + (d.mode ? char(d.mode) : '0') + " type " +
                                         std::to_string(k.type) + " x" + std::to_string(k.pixies) + " maps " +
                                         std::to_string(maps);
                qvimap mf{}, mr{};
                const int rf = fast.imap(&fast, &mf, 1, 1), rr = ref.imap(&ref, &mr, 1, 1);
                ASSERT_EQ(rf, rr) << what;
                // (The record's members are packed: their values compared, not bound.)
                const int32_t cf = mf.count, cr = mr.count;
                const int64_t inf = mf.increment, inr = mr.increment;
                ASSERT_EQ(cf, cr) << what;
                ASSERT_EQ(inf, inr) << what;
                ASSERT_EQ(std::memcmp(&fast, &ref, sizeof fast), 0) << what;
            }
}

// Under failing allocations a thick outline in 'x', '+' and '-' draws all of it (status 0,
// as the reference) or nothing, count untouched (QV_ENOMEM); 's' and counting need no memory
// beyond the queue's.
TEST(DrawSpans, MemoryFailuresDrawAllOrNothing)
{
    int refused = 0;  // the failures reach the calls
    for (size_t i : {0, 3, 5, 9, 10, 11})  // a line, a box, an ellipse, an arrow, a path, a boundary
        for (int mode : {0, int{'s'}, int{'x'}, int{'-'}})
            for (int thick : {4}) {
                const shape &s = shapes()[i];
                const result whole = run(s, QVIM_UINT8, 1, false, kCut, 0, thick, mode, 77);
                const result none = [&] {
                    canvas c(96, 80, QVIM_UINT8, 1, false, kCut);
                    return result{0, -12345, c.bytes, {}};
                }();
                for (long n = 0; n < 7; ++n) {
                    result got;
                    {
                        fail_allocations f(n);
                        got = run(s, QVIM_UINT8, 1, false, kCut, 0, thick, mode, 77);
                    }
                    const std::string what = describe(s, QVIM_UINT8, 1, false, kCut, 0, thick, mode) +
                                             " failing from allocation " + std::to_string(n);
                    if (got.status == 0) {
                        ASSERT_EQ(got.count, whole.count) << what;
                        ASSERT_TRUE(got.bytes == whole.bytes) << what;
                    } else {
                        ASSERT_EQ(got.status, QV_ENOMEM) << what;
                        ++refused;
                        ASSERT_EQ(got.count, -12345) << what;
                        ASSERT_TRUE(got.bytes == none.bytes) << what;
                    }
                }
            }
    EXPECT_GT(refused, 20);
}

// Tall and spaced outlines whose spans are merged on the way, with allocations failing from
// each request of the call on: all of it as the reference (status 0) or nothing, count
// untouched (QV_ENOMEM).
TEST(DrawSpans, MergedSpansUnderMemoryFailuresDrawAllOrNothing)
{
    const shape box{"tall box", [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
                        const int32_t b[4] = {1, 5, 6, 4290};
                        return qvip8_drawbox(nullptr, m, b, d, t, mo, v, i2, c);
                    }};
    const shape line{"spaced thick line", [](qvimage *m, int d, int t, int mo, const uint32_t *v, qvimage *i2, int *c) {
                         const qvxy a{30, 100}, b{30, 300};
                         return qvip8_drawline(nullptr, m, &a, &b, d, t, mo, v, i2, c);
                     }};
    struct fault_case {
        const shape *s;
        int type, dot, thick, mode;
        qvxy size;
        int window[4];
    };
    const fault_case cases[] = {
        {&box, QVIM_UINT8, 0, 5, 'x', {8, 4300}, {0, 0, 8, 4300}},   // as bits once out of order
        {&box, QVIM_UINT16, 0, 3, '-', {8, 4300}, {0, 0, 8, 4300}},  // as a list, merged
        {&line, QVIM_UINT16, 4, 100, 'x', {64, 400}, {28, 50, 33, 350}},
    };
    int refused = 0;
    for (const fault_case &f : cases) {
        const result whole = run(*f.s, f.type, 1, false, f.window, f.dot, f.thick, f.mode, 0x5A, f.size);
        {
            reference_path on;
            const result ref = run(*f.s, f.type, 1, false, f.window, f.dot, f.thick, f.mode, 0x5A, f.size);
            ASSERT_EQ(whole.count, ref.count) << f.s->name;
        }
        const std::vector<unsigned char> none = canvas(f.size.x, f.size.y, f.type, 1, false, f.window).bytes;
        for (long n = 0;; ++n) {
            result got;
            long asked;
            {
                fail_allocations fail(n);
                got = run(*f.s, f.type, 1, false, f.window, f.dot, f.thick, f.mode, 0x5A, f.size);
                asked = alloc_calls;
            }
            const std::string what = describe(*f.s, f.type, 1, false, f.window, f.dot, f.thick, f.mode) +
                                     " failing from allocation " + std::to_string(n);
            if (got.status == 0) {
                ASSERT_EQ(got.count, whole.count) << what;
                ASSERT_TRUE(got.bytes == whole.bytes) << what;
            } else {
                ASSERT_EQ(got.status, QV_ENOMEM) << what;
                ++refused;
                ASSERT_EQ(got.count, -12345) << what;
                ASSERT_TRUE(got.bytes == none) << what;
            }
            if (asked <= n) break;  // no request failed: every one has been refused once
        }
    }
    EXPECT_GT(refused, 10);
}

// A thick arrow that runs out of memory draws nothing, its tip and tail included: they are
// part of the union of its discs.
TEST(DrawSpans, ThickArrowOutOfMemoryLeavesItsTip)
{
    int refused = 0;
    for (bool reference : {false, true})
        for (int mode : {'x', '+'})
            for (long n = 0; n < 10; ++n) {
                if (reference && mode == '+') continue;
                std::vector<uint8_t> px(400 * 400, 0);
                qvimage img;
                const qvxy dims{400, 400};
                ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
                ASSERT_EQ(qvimage_setwind(&img, 10, 10, 390, 390), 0);
                const qvxy tip{300, 200};
                const uint32_t v = 255;
                int count = -1;
                int st;
                {
                    if (reference) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
                    fail_allocations f(n);
                    st = qvip8_drawarrow(nullptr, &img, &tip, 'v', 'v', 200, 2.8, 1.0, 40, 0.5, 40, 0.5, 1, 5, mode, &v,
                                         nullptr, &count);
                    qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
                }
                long changed = 0;
                for (uint8_t p : px) changed += p != 0;
                if (st == QV_ENOMEM) {
                    ++refused;
                    EXPECT_EQ(changed, 0) << "failing from allocation " << n << " mode " << char(mode);
                    EXPECT_EQ(count, -1);
                } else {
                    ASSERT_EQ(st, 0);
                    EXPECT_EQ(count, changed);
                    EXPECT_GT(changed, 500);
                }
            }
    EXPECT_GT(refused, 5);
}

}  // namespace
