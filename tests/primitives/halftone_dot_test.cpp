// Dot-pattern (clustered-dot screen) halftone stage i2tonep.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "qv_halftone.h"
#include "qv_status.h"
#include "stage_harness.hpp"

namespace {

using stage_test::bytes;
using point = std::pair<int, int>;

// Cell geometry and tiling written from their definitions.
struct geometry {
    int s, t, r, n;
    int x_step, band_lines, band_shift, shift_mod;
};
geometry cell_geometry(int c)
{
    geometry g{};
    switch (c % 4) {
    case 0: g.s = c / 2, g.t = g.s; break;
    case 1: g.s = (c + 1) / 2, g.t = g.s; break;
    case 2: g.s = c / 2, g.t = g.s; break;
    default: g.s = (c + 1) / 2, g.t = g.s - 1; break;
    }
    g.r = g.s >> 1;
    if (g.s % 2) {
        g.n = 2 * g.r * g.r + 2 * g.r + 1;
        g.x_step = g.n, g.band_lines = 1, g.band_shift = g.s, g.shift_mod = g.n;
    } else {
        g.n = (g.t % 2) ? 2 * g.r * g.r : 2 * g.r * g.r + 2 * g.r;
        g.x_step = g.s, g.band_lines = (g.t % 2) ? g.r : g.r + 1, g.band_shift = g.r, g.shift_mod = g.s;
    }
    return g;
}

bytes run_dot(int w, int h, int c, const bytes &in, size_t in_piece = 0, size_t out_room = 0, int *last = nullptr)
{
    halftone_parms p{w, h, c};
    void *st = nullptr;
    EXPECT_EQ(i2tonep_stateinit(&st, &p), 0);
    auto r = stage_test::run(st, i2tonep_encode, in, in_piece, out_room, static_cast<size_t>(w) * h);
    i2tonep_statedone(&st);
    EXPECT_EQ(st, nullptr);
    if (last) *last = r.last;
    return r.out;
}

bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(DotScreen, ParameterChecks)
{
    struct row {
        halftone_parms p;
        bool ok;
    } rows[] = {
        {{10, 10, 6}, true},    {{10, 10, 128}, true},  {{1, 1, 15}, true},     {{10, 10, 5}, false},
        {{10, 10, 129}, false}, {{0, 10, 8}, false},    {{10, 0, 8}, false},    {{-10, 10, 8}, false},
        {{10, -10, 8}, false},  {{10, 10, -8}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.p.width << "x" << r.p.height << " cell " << r.p.param);
        EXPECT_EQ(i2tonep_parmchk(&r.p) != 0, r.ok);
        void *st = nullptr;
        EXPECT_EQ(i2tonep_stateinit(&st, &r.p), r.ok ? 0 : QV_EARG);
        EXPECT_EQ(st != nullptr, r.ok);
        i2tonep_statedone(&st);
        EXPECT_EQ(st, nullptr);
        int32_t period[2] = {-9, -9};
        EXPECT_EQ(i2tonep_config(&r.p, period), r.ok ? 0 : QV_EARG);
    }
    halftone_parms ok{10, 10, 8};
    void *st = nullptr;
    EXPECT_EQ(i2tonep_parmchk(nullptr), 0);
    EXPECT_EQ(i2tonep_stateinit(&st, nullptr), QV_EARG);
    EXPECT_EQ(i2tonep_stateinit(nullptr, &ok), QV_EARG);
    int dummy;
    st = &dummy;
    EXPECT_EQ(i2tonep_stateinit(&st, &ok), QV_EARG);
    EXPECT_EQ(st, &dummy);
    st = nullptr;
    i2tonep_statedone(&st);
    i2tonep_statedone(nullptr);
    EXPECT_EQ(i2tonep_config(&ok, nullptr), QV_EARG);
    EXPECT_EQ(i2tonep_config(nullptr, nullptr), QV_EARG);
}

TEST(DotScreen, ScreenPeriod)
{
    struct row {
        int c, x, y;
    } rows[] = {
        {6, 2, 1},   // s 3 odd: (R + 1, R)
        {7, 2, 2},   // s 4, t 3: (R, R)
        {8, 2, 3},   // s 4, t 4: (R, R + 1)
        {9, 3, 2},   // s 5
        {15, 4, 4},  // s 8, t 7
        {128, 32, 33},
        {127, 32, 32},
        {125, 32, 31},
    };
    for (const row &r : rows) {
        halftone_parms p{1, 1, r.c};
        int32_t period[2] = {};
        ASSERT_EQ(i2tonep_config(&p, period), 0);
        EXPECT_EQ(period[0], r.x) << r.c;
        EXPECT_EQ(period[1], r.y) << r.c;
    }
}

// Growth orders (x, y after the row shift) as the cells define them.
std::vector<point> growth_order(int c)
{
    if (c == 6) return {{0, 1}, {-1, 1}, {0, 0}, {0, 2}, {1, 1}};
    if (c == 8)
        return {{-1, 2}, {0, 2}, {-1, 1}, {0, 1}, {-1, 3}, {0, 3}, {0, 0}, {-1, 0}, {1, 1}, {-2, 1}, {1, 2}, {-2, 2}};
    // c == 15: the fixed table of (-x, y) pairs, rows shifted by 3.
    const int t8x7[32][2] = {{0, 0},  {1, 0},   {0, -1}, {1, -1}, {1, 1},  {2, -1}, {-1, 0}, {0, -2},
                             {0, 1},  {2, 0},   {-1, -1}, {1, -2}, {-1, 1}, {2, 1},  {-1, -2}, {2, -2},
                             {2, 2},  {-1, 2},  {-2, 1}, {3, 1},  {1, 2},  {3, -1}, {-2, 0}, {0, -3},
                             {0, 2},  {3, 0},   {-2, -1}, {1, -3}, {1, 3},  {0, 3},  {-3, 0}, {4, 0}};
    std::vector<point> v;
    for (auto &e : t8x7) v.push_back({-e[0], e[1] + 3});
    return v;
}

// With a uniform input each complete cell turns exactly its first k growth points to
// 255, k = (N*v + 127) / 255. Cells are placed band by band: band j starts at
// x = ((j + 1) * shift) % modulus - R and covers output lines 1 - t + j*b + y.
void check_growth(int c, int w, int h)
{
    const geometry g = cell_geometry(c);
    const std::vector<point> order = growth_order(c);
    ASSERT_EQ(static_cast<int>(order.size()), g.n);
    for (int k = 1; k < g.n; ++k) {
        SCOPED_TRACE(testing::Message() << "cell " << c << " k " << k);
        int v = 0;
        while ((g.n * v + 127) / 255 < k) ++v;
        ASSERT_EQ((g.n * v + 127) / 255, k);
        const bytes out = run_dot(w, h, c, bytes(static_cast<size_t>(w * h), static_cast<uint8_t>(v)));
        ASSERT_EQ(out.size(), static_cast<size_t>(w * h));
        std::vector<int> covered(static_cast<size_t>(w * h), 0);
        long checked = 0;
        for (int j = 0; 1 - g.t + j * g.band_lines < h; ++j) {
            const int off = ((j + 1) * g.band_shift) % g.shift_mod;
            for (int cx = off - g.r; cx < w + g.r; cx += g.x_step) {
                bool inside = true;
                for (auto [x, y] : order) {
                    int line = 1 - g.t + j * g.band_lines + y, col = cx + x;
                    inside = inside && line >= 0 && line < h && col >= 0 && col < w;
                }
                if (!inside) continue;
                for (int i = 0; i < g.n; ++i) {
                    auto [x, y] = order[static_cast<size_t>(i)];
                    size_t at = static_cast<size_t>((1 - g.t + j * g.band_lines + y) * w + cx + x);
                    ++covered[at];
                    ++checked;
                    ASSERT_EQ(out[at], i < k ? 255 : 0) << "band " << j << " cell x " << cx << " point " << i;
                }
            }
        }
        for (int cov : covered) ASSERT_LE(cov, 1) << "cells overlap";
        EXPECT_GT(checked, static_cast<long>(w) * h / 3);
    }
}

TEST(DotScreen, GrowthOrderOfTheDiamondCell) { check_growth(6, 23, 17); }
TEST(DotScreen, GrowthOrderOfTheEightCell) { check_growth(8, 24, 20); }
TEST(DotScreen, GrowthOrderOfTheFifteenCellFromItsTable) { check_growth(15, 40, 30); }

// The cells tile the raster: on a uniform input every line has the tone of the input,
// and constants 0 and 255 come out unchanged, for every cell size.
TEST(DotScreen, ConstantInputsForEveryCellSize)
{
    for (int c = 6; c <= 128; ++c) {
        SCOPED_TRACE(c);
        const geometry g = cell_geometry(c);
        const int w = 2 * g.s + 5, h = 2 * g.t + 3;
        const bytes zero(static_cast<size_t>(w * h), 0), full(static_cast<size_t>(w * h), 255);
        ASSERT_EQ(run_dot(w, h, c, zero), zero);
        ASSERT_EQ(run_dot(w, h, c, full), full);
    }
}

// Cells of more than 29 points: a small non-zero sum still shows one dot, and a cell
// that is not completely white keeps one black pixel.
TEST(DotScreen, LargeCellsKeepExtremeTones)
{
    // C = 15: 32 points. v = 1 gives a sum of 32, rounded to 0 dots, raised to 1.
    const int c = 15, w = 40, h = 30;
    const std::vector<point> order = growth_order(c);
    const geometry g = cell_geometry(c);
    for (int v : {1, 254}) {
        const bytes out = run_dot(w, h, c, bytes(static_cast<size_t>(w * h), static_cast<uint8_t>(v)));
        long cells = 0;
        for (int j = 0; 1 - g.t + j * g.band_lines < h; ++j) {
            const int off = ((j + 1) * g.band_shift) % g.shift_mod;
            for (int cx = off - g.r; cx < w + g.r; cx += g.x_step) {
                int white = 0, counted = 0;
                for (auto [x, y] : order) {
                    int line = 1 - g.t + j * g.band_lines + y, col = cx + x;
                    if (line < 0 || line >= h || col < 0 || col >= w) continue;
                    ++counted;
                    white += out[static_cast<size_t>(line * w + col)] == 255;
                }
                if (counted != g.n) continue;
                ++cells;
                EXPECT_EQ(white, v == 1 ? 1 : g.n - 1) << "v " << v;
            }
        }
        EXPECT_GT(cells, 10);
    }
    // A 12-point cell has no such rule: v = 1 gives nothing, v = 254 all white.
    EXPECT_EQ(run_dot(24, 20, 8, bytes(480, 1)), bytes(480, 0));
    EXPECT_EQ(run_dot(24, 20, 8, bytes(480, 254)), bytes(480, 255));
}

// The brightness of a complete cell is kept to within half a dot: over a smooth ramp
// the count of 255 pixels tracks the input sum.
TEST(DotScreen, ToneIsKept)
{
    for (int c : {6, 9, 12, 15, 20, 33}) {
        const int w = 64, h = 48;
        bytes in(static_cast<size_t>(w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) in[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(x * 4);
        const bytes out = run_dot(w, h, c, in);
        long sum_in = 0, sum_out = 0;
        for (size_t i = 0; i < in.size(); ++i) sum_in += in[i], sum_out += out[i];
        EXPECT_NEAR(static_cast<double>(sum_out) / static_cast<double>(sum_in), 1.0, 0.08) << c;
    }
}

// Any cutting of the input and any output room give the bytes of one call, for
// cells of each geometry (odd diameter; even with odd and even height).
TEST(DotScreen, PiecesGiveTheSameOutput)
{
    for (int c : {6, 7, 8, 9, 15, 16, 27}) {
        const int w = 37, h = 29;
        const bytes in = random_bytes(static_cast<size_t>(w * h), static_cast<unsigned>(c));
        const bytes whole = run_dot(w, h, c, in);
        ASSERT_EQ(whole.size(), static_cast<size_t>(w * h));
        for (size_t ip : stage_test::piece_sizes(w))
            for (size_t op : stage_test::piece_sizes(w)) {
                SCOPED_TRACE(testing::Message() << "cell " << c << " in " << ip << " out " << op);
                int last = 0;
                ASSERT_EQ(run_dot(w, h, c, in, ip, op, &last), whole);
                EXPECT_EQ(last, 1);
            }
    }
}

// Below its last line the ring still holds the input lines that left it t rows
// earlier; the last bands use them. Handing the stage those lines explicitly gives
// the same image.
TEST(DotScreen, LinesBelowTheImageRepeatTheRing)
{
    for (int c : {6, 8, 15, 21}) {
        const geometry g = cell_geometry(c);
        const int w = 31, h = 3 * g.t + 2;
        const bytes in = random_bytes(static_cast<size_t>(w * h), 500u + static_cast<unsigned>(c));
        bytes longer = in;
        for (int k = h; k < h + g.t; ++k)
            longer.insert(longer.end(), in.begin() + (k - g.t) * w, in.begin() + (k - g.t + 1) * w);
        EXPECT_EQ(run_dot(w, h, c, longer), run_dot(w, h, c, in)) << c;
    }
}

// Input beyond the raster is consumed without output; a short input still gives
// every line.
TEST(DotScreen, InputLongerOrShorterThanTheRaster)
{
    const int w = 13, h = 9, c = 10;
    int last = 0;
    bytes out = run_dot(w, h, c, random_bytes(static_cast<size_t>(w * (h + 20)), 3), 5, 4, &last);
    EXPECT_EQ(out.size(), static_cast<size_t>(w * h));
    EXPECT_EQ(last, 1);
    out = run_dot(w, h, c, random_bytes(static_cast<size_t>(w * 2 + 5), 4), 3, 7, &last);
    EXPECT_EQ(out.size(), static_cast<size_t>(w * h));
    EXPECT_EQ(last, 1);
    out = run_dot(w, h, c, bytes{}, 0, 0, &last);
    EXPECT_EQ(out.size(), static_cast<size_t>(w * h));
    EXPECT_EQ(last, 1);
}

// A narrow raster narrower than a cell, and a single line.
TEST(DotScreen, TinyRasters)
{
    for (int c : {6, 15, 128})
        for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{5, 1}}) {
            SCOPED_TRACE(testing::Message() << c << " " << w << "x" << h);
            const bytes in = random_bytes(static_cast<size_t>(w * h), 11);
            const bytes whole = run_dot(w, h, c, in);
            ASSERT_EQ(whole.size(), static_cast<size_t>(w * h));
            EXPECT_EQ(run_dot(w, h, c, in, 1, 1), whole);
            EXPECT_EQ(run_dot(w, h, c, bytes(in.size(), 255)), bytes(in.size(), 255));
        }
}

// Output that must wait: with no room nothing is written, the state buffers at most
// its ring, and a drained output continues where it stopped.
TEST(DotScreen, ZeroedOutputCursor)
{
    const int w = 10, h = 10, c = 8;
    halftone_parms p{w, h, c};
    void *st = nullptr;
    ASSERT_EQ(i2tonep_stateinit(&st, &p), 0);
    bytes in = random_bytes(100, 9);
    stage_cursor icur{}, ocur{};
    icur.cur = in.data(), icur.end = in.data() + in.size(), icur.more = 0;
    EXPECT_EQ(i2tonep_encode(st, &icur, &ocur), 0);
    EXPECT_LE(icur.count, static_cast<int64_t>(w * cell_geometry(c).t));
    bytes out(100);
    ocur.cur = out.data(), ocur.end = out.data() + out.size();
    EXPECT_EQ(i2tonep_encode(st, &icur, &ocur), 1);
    EXPECT_EQ(ocur.count, 100);
    i2tonep_statedone(&st);
    EXPECT_EQ(out, run_dot(w, h, c, in));
}

}  // namespace
