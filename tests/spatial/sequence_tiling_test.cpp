// Sequence montage: tile layout, tiles against separately shrunk frames, the
// frame shown in the destination moved to its tile, borders and background,
// errors and abort.
#include <gtest/gtest.h>

#include "qv_resize.h"
#include "qv_views.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

struct seq {
    std::vector<unsigned char> px;
    qvimage3 img{};
    int w, h, d, p;
    seq(int w_, int h_, int d_, int p_) : w(w_), h(h_), d(d_), p(p_)
    {
        px.resize(static_cast<size_t>(w) * h * d * p);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
        qvxyz dims{w, h, d};
        EXPECT_EQ(qvimage3_memory(&img, px.data(), &dims, 0, 1, 8, p, p == 3 ? 3 : 1, 0), 0);
    }
};

const uint32_t none[2] = {0, 0};

TEST(SequenceTiling, LayoutOfTheWorkedExample)
{
    seq s(64, 48, 4, 1);
    mem d(1, 8, 1, 100, 100);
    const qvxywind want[4] = {{{0, 0}, {50, 37}}, {{50, 0}, {100, 37}}, {{0, 37}, {50, 74}}, {{50, 37}, {100, 74}}};
    for (int k = 0; k < 4; ++k) {
        qvxywind t;
        ASSERT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, none, none, 0, 1.0, k, &t), 0);
        EXPECT_EQ(std::make_tuple(t.nw.x, t.nw.y, t.se.x, t.se.y),
                  std::make_tuple(want[k].nw.x, want[k].nw.y, want[k].se.x, want[k].se.y));
    }
    qvxywind t;
    EXPECT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, none, none, 0, 1.0, 4, &t), QV_EARG);
    EXPECT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, none, none, 0, 1.0, -1, &t), QV_EARG);
    EXPECT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, nullptr, none, 0, 1.0, 0, &t), QV_EARG);
    mem narrow(1, 8, 1, 2, 100);
    EXPECT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &narrow.img, none, none, 0, 1.0, 0, &t), QV_ESMALL);
    // Tiles taller than any window: no tile fits, whatever the aspect's size.
    for (double aspect : {1e3, 1e30, 1e300})
        EXPECT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, none, none, 0, aspect, 0, &t), QV_ESMALL) << aspect;
    const uint32_t bg[1] = {0};
    EXPECT_EQ(qvip8_seqtile(nullptr, &s.img, &narrow.img, -1, none, none, 1.0, bg, bg, 'n', 0), QV_ESMALL);
}

TEST(SequenceTiling, TilesNeverOverlapAndStayInside)
{
    struct cfg { int W, H, n, count; uint32_t b[2], g[2]; double aspect; };
    const cfg cases[] = {{100, 100, 4, 0, {0, 0}, {0, 0}, 1},  {157, 93, 7, 0, {2, 1}, {1, 3}, 1},
                         {80, 200, 5, 9, {1, 1}, {0, 0}, 0.5}, {300, 40, 12, 0, {0, 3}, {2, 0}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " n " << c.n);
        seq s(40, 30, c.n, 1);
        mem d(1, 8, 1, c.W + 7, c.H + 5);
        d.window(7, 5, 7 + c.W, 5 + c.H);
        std::vector<qvxywind> t(static_cast<size_t>(c.n));
        for (int k = 0; k < c.n; ++k) {
            ASSERT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, c.b, c.g, c.count, c.aspect, k, &t[k]), 0);
            // With its border the tile lies inside the window.
            ASSERT_GE(t[k].nw.x - int(c.b[0]), 7);
            ASSERT_GE(t[k].nw.y - int(c.b[1]), 5);
            ASSERT_LE(t[k].se.x + int(c.b[0]), 7 + c.W);
            ASSERT_LE(t[k].se.y + int(c.b[1]), 5 + c.H);
            ASSERT_GE(t[k].se.x - t[k].nw.x, 2);
            for (int j = 0; j < k; ++j) {
                const bool apart = t[j].se.x + int(c.b[0]) <= t[k].nw.x - int(c.b[0]) ||
                                   t[k].se.x + int(c.b[0]) <= t[j].nw.x - int(c.b[0]) ||
                                   t[j].se.y + int(c.b[1]) <= t[k].nw.y - int(c.b[1]) ||
                                   t[k].se.y + int(c.b[1]) <= t[j].nw.y - int(c.b[1]);
                ASSERT_TRUE(apart) << j << " and " << k;
            }
        }
    }
}

// The largest tile that fits: its height is the exact one (width x aspect x
// frame height / frame width) truncated, and a tile whose exact height is a
// fraction above the window's rows still fits when its truncated height does.
TEST(SequenceTiling, TilesAsLargeAsFit)
{
    struct fit_case {
        int sw, sh, frames;  // frame size and count
        int W, H;            // destination window
        uint32_t b[2], g[2];
        int count;
        double aspect;
        int tw, th;  // the tile
    };
    const fit_case cases[] = {
        // 14 x 7 / 5 = 19.6 rows, 19 kept; two columns of 14 + 2 borders in 41.
        {5, 7, 2, 41, 19, {1, 0}, {0, 0}, 0, 1.0, 14, 19},
        {5, 7, 2, 41, 21, {1, 1}, {0, 0}, 0, 1.0, 14, 19},
        {5, 7, 2, 41, 21, {0, 0}, {0, 1}, 0, 1.0, 14, 19},
        // 15 x 0.5 x 7 / 5 = 10.5 rows in a window 10 rows tall.
        {5, 7, 2, 41, 10, {0, 0}, {0, 0}, 0, 0.5, 15, 10},
        // 16 x 43 / 13 = 52.9; 3 x 61 / 20 = 9.15 (three tiles asked of twelve
        // frames); 3 x 2 x 58 / 57 = 6.1.
        {13, 43, 12, 395, 52, {0, 0}, {0, 0}, 0, 1.0, 16, 52},
        {20, 61, 12, 365, 9, {0, 0}, {0, 0}, 3, 1.0, 3, 9},
        {57, 58, 14, 363, 6, {0, 0}, {0, 0}, 0, 2.0, 3, 6},
        // Exact heights: 10 x 1.5 = 15 rows in 15.
        {4, 6, 2, 20, 15, {0, 0}, {0, 0}, 0, 1.0, 10, 15},
        // Three tiles asked of four frames: the widest such tiles, 50 x 37,
        // leave a fourth place, so the layout of count 0 is kept.
        {64, 48, 4, 100, 100, {0, 0}, {0, 0}, 3, 1.0, 50, 37},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " x" << c.frames << " into " << c.W << "x" << c.H
                                        << " aspect " << c.aspect);
        seq s(c.sw, c.sh, c.frames, 1);
        mem d(1, 8, 1, c.W, c.H);
        for (int k = 0; k < c.frames; ++k) {
            qvxywind t;
            ASSERT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, c.b, c.g, c.count, c.aspect, k, &t), 0) << k;
            EXPECT_EQ(t.se.x - t.nw.x, c.tw) << k;
            EXPECT_EQ(t.se.y - t.nw.y, c.th) << k;
        }
    }
}

// A count below the frames sizes the tiles for that count: a layout with no
// place for every frame is refused before anything is written, and its tile
// rectangles with it; one that has a place for every frame is drawn.
TEST(SequenceTiling, CountBelowTheFrames)
{
    struct count_case {
        const char *name;
        int frames, W, H;
        uint32_t b[2], g[2];
        int count;
        int status;
    };
    const count_case cases[] = {
        // One 33 x 24 tile fills 60 x 24: no place for the other three.
        {"one tile for four frames", 4, 60, 24, {0, 0}, {0, 0}, 1, QV_EARG},
        // Two cells of 29 x 21 tiles in 66 x 27 with border and gap; four frames.
        {"two tiles for four frames, bordered", 4, 66, 27, {1, 1}, {1, 1}, 2, QV_EARG},
        // Three of four: the widest tiles leave a fourth place in 100 x 100.
        {"three tiles with a fourth place", 4, 100, 100, {0, 0}, {0, 0}, 3, 0},
        {"count of the frames", 4, 60, 24, {0, 0}, {0, 0}, 4, 0},
        // 30 x 22 tiles for two: a second row fits 60 x 50 but its gap below
        // does not; its tiles lie inside, so the layout is kept.
        {"second row without its gap below", 4, 60, 50, {0, 0}, {0, 2}, 2, 0},
    };
    const uint32_t bcol[1] = {200}, bg[1] = {9};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seq s(32, 24, c.frames, 1);
        for (int cur : {-1, 0, c.frames - 1}) {
            mem d(1, 8, 1, c.W + 4, c.H + 3);
            d.pattern(5);
            d.window(4, 3, 4 + c.W, 3 + c.H);
            const auto before = d.px;
            EXPECT_EQ(qvip8_seqtile(nullptr, &s.img, &d.img, cur, c.b, c.g, 1.0, bcol, bg, 'n', c.count), c.status)
                << cur;
            if (c.status < 0) {
                EXPECT_TRUE(d.px == before) << "written, then refused; cur " << cur;
            }
        }
        mem d(1, 8, 1, c.W + 4, c.H + 3);
        d.window(4, 3, 4 + c.W, 3 + c.H);
        for (int k = 0; k < c.frames; ++k) {
            qvxywind t{{-7, -7}, {-7, -7}};
            ASSERT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, c.b, c.g, c.count, 1.0, k, &t), c.status) << k;
            if (c.status < 0) {
                EXPECT_EQ(std::make_tuple(t.nw.x, t.nw.y, t.se.x, t.se.y), std::make_tuple(-7, -7, -7, -7)) << k;
                continue;
            }
            EXPECT_GE(t.nw.x - int(c.b[0]), 4) << k;
            EXPECT_GE(t.nw.y - int(c.b[1]), 3) << k;
            EXPECT_LE(t.se.x + int(c.b[0]), 4 + c.W) << k;
            EXPECT_LE(t.se.y + int(c.b[1]), 3 + c.H) << k;
        }
    }
}

// The expected tile: frame f (or the given image) shrunk on its own.
void shrunk(qvimage *from, int tw, int th, int p, int mode, mem &out)
{
    (void)p;
    if (mode == 'n') ASSERT_EQ(qvip8_copyinterpnearest(nullptr, from, &out.img, 'n', 0), 0);
    else ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, from, &out.img, 'b', 0), 0);
    ASSERT_EQ(out.w, tw);
    ASSERT_EQ(out.h, th);
}

TEST(SequenceTiling, MontageWithTheShownFrameMovedToItsTile)
{
    const uint32_t border[2] = {2, 1}, gap[2] = {1, 2};
    const uint32_t bcol[3] = {255, 0, 128}, bg[3] = {7, 8, 9};
    for (int mode : {int('n'), int('b')})
        for (int cur : {-1, 2, 0, 3}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " cur " << cur);
            seq s(32, 24, 4, 3);
            mem d(1, 8, 3, 90, 70);
            d.pattern(11);  // the full-size picture shown now
            mem shown(1, 8, 3, 84, 66);
            for (int y = 0; y < 66; ++y)
                for (int x = 0; x < 84; ++x)
                    for (int c = 0; c < 3; ++c) shown.set(x, y, d.get(x + 3, y + 2, c), c);
            const auto outside = d.px;
            d.window(3, 2, 87, 68);
            ASSERT_EQ(qvip8_seqtile(nullptr, &s.img, &d.img, cur, border, gap, 1.0, bcol, bg, mode, 0), 0);
            std::vector<qvxywind> t(4);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, border, gap, 0, 1.0, k, &t[k]), 0);
            const int tw = t[0].se.x - t[0].nw.x, th = t[0].se.y - t[0].nw.y;
            auto in = [](const qvxywind &w, int x, int y, int bx, int by) {
                return x >= w.nw.x - bx && x < w.se.x + bx && y >= w.nw.y - by && y < w.se.y + by;
            };
            for (int k = 0; k < 4; ++k) {
                mem want(1, 8, 3, tw, th);
                if (k == cur) {
                    shrunk(&shown.img, tw, th, 3, mode, want);
                } else {
                    qvimage view;
                    ASSERT_EQ(qvimage_def2from3(&view, &s.img, 0, 2, k, 0), 0);
                    shrunk(&view, tw, th, 3, mode, want);
                }
                for (int y = 0; y < th; ++y)
                    for (int x = 0; x < tw; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(d.get(t[k].nw.x + x, t[k].nw.y + y, c), want.get(x, y, c)) << k << ": " << x << "," << y;
            }
            for (int y = 0; y < 70; ++y)
                for (int x = 0; x < 90; ++x) {
                    const bool window = x >= 3 && x < 87 && y >= 2 && y < 68;
                    int which = -1;  // 0 tile, 1 border, 2 background
                    for (int k = 0; k < 4 && which < 0; ++k) {
                        if (in(t[k], x, y, 0, 0)) which = 0;
                        else if (in(t[k], x, y, 2, 1)) which = 1;
                    }
                    if (which == 0) continue;
                    for (int c = 0; c < 3; ++c) {
                        const size_t i = (static_cast<size_t>(y) * 90 + x) * 3 + c;
                        const double want = !window ? outside[i] : which == 1 ? bcol[c] : bg[c];
                        ASSERT_EQ(d.get(x, y, c), want) << x << "," << y;
                    }
                }
        }
}

TEST(SequenceTiling, AbortStopsTheMontage)
{
    struct stop_at_frame {
        qvabort base{f};
        int calls = 0;
        static int f(qvabort *self, int a, int b)
        {
            auto *me = reinterpret_cast<stop_at_frame *>(self);
            ++me->calls;
            // Stop inside the first frame's copy (at its first line).
            return (b == 12 && a == 0 && me->calls > 6) ? 9 : 0;
        }
    } ab;
    seq s(32, 24, 4, 1);
    mem d(1, 8, 1, 60, 24);
    const uint32_t bg[1] = {1};
    EXPECT_EQ(qvip8_seqtile(&ab.base, &s.img, &d.img, -1, none, none, 1.0, bg, bg, 'n', 0), 9);
    // The third and fourth tiles are never drawn: still background.
    qvxywind t;
    ASSERT_EQ(qvip8_seqtilecoord(nullptr, &s.img, &d.img, none, none, 0, 1.0, 3, &t), 0);
    EXPECT_EQ(d.get(t.nw.x, t.nw.y), 1);
}

}  // namespace
