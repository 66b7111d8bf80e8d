// Resizing copies: orientation at equal size, bilinear against corner-aligned
// interpolation in double, nearest picks, area means, views without direct
// access, sub-windows, shrinking in place, errors and the abort protocol.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "qv_io.h"
#include "qv_rawfile.h"
#include "qv_resize.h"
#include "tests/reference_switch.hpp"
#include "tests/failing_allocations.hpp"
#include "tests/call_cost.hpp"
#include "tests/ops/ops_helpers.hpp"
#include "tests/spatial/resize_images.hpp"
#include "tests/reference_switch.hpp"

using namespace qvtest;

namespace {

using copy_fn = std::function<int(qvabort *, qvimage *, qvimage *, int)>;

const copy_fn bilinear = [](qvabort *ab, qvimage *s, qvimage *d, int o) {
    return qvip8_copyinterpbilinear(ab, s, d, 'b', o);
};
const copy_fn nearest = [](qvabort *ab, qvimage *s, qvimage *d, int o) {
    return qvip8_copyinterpnearest(ab, s, d, 'n', o);
};

// Where destination pixel (x, y) comes from, for a W x H source, described
// geometrically for each orient code.
struct orient_case {
    int code;
    bool swapped;  // destination of transposed size
    std::function<std::pair<int, int>(int x, int y, int W, int H)> from;
};

const orient_case orient_cases[] = {
    {0, false, [](int x, int y, int, int) { return std::make_pair(x, y); }},
    {77, false, [](int x, int y, int, int) { return std::make_pair(x, y); }},
    {33, true, [](int x, int y, int, int) { return std::make_pair(y, x); }},
    {236, true, [](int x, int y, int, int) { return std::make_pair(y, x); }},
    {41, false, [](int x, int y, int, int H) { return std::make_pair(x, H - 1 - y); }},
    {228, false, [](int x, int y, int, int H) { return std::make_pair(x, H - 1 - y); }},
    {56, false, [](int x, int y, int W, int) { return std::make_pair(W - 1 - x, y); }},
    {245, false, [](int x, int y, int W, int) { return std::make_pair(W - 1 - x, y); }},
    {63, true, [](int x, int y, int W, int H) { return std::make_pair(W - 1 - y, H - 1 - x); }},
    {242, true, [](int x, int y, int W, int H) { return std::make_pair(W - 1 - y, H - 1 - x); }},
    {'d', false, [](int x, int y, int W, int H) { return std::make_pair(W - 1 - x, H - 1 - y); }},
    {'l', true, [](int x, int y, int W, int) { return std::make_pair(W - 1 - y, x); }},  // top edge to the left, upwards
    {'r', true, [](int x, int y, int, int H) { return std::make_pair(y, H - 1 - x); }},  // top edge to the right, downwards
};

TEST(ResizeCopies, OrientationAtEqualSizeIsExactForBothCopies)
{
    struct ty { int type, bits, pixies; bool bil; };
    const ty types[] = {{1, 8, 1, true}, {2, 12, 3, true}, {16, 0, 2, false}, {32, 0, 1, false}};
    for (const auto &t : types)
        for (const auto &oc : orient_cases)
            for (int which = 0; which < (t.bil ? 2 : 1); ++which)
                for (bool nomap : {false, true}) {
                    const int W = 6, H = 4;
                    SCOPED_TRACE(testing::Message() << "type " << t.type << " orient " << oc.code << " bilinear "
                                                    << which << " nomap " << nomap);
                    mem s(t.type, t.bits, t.pixies, W, H);
                    s.pattern(3);
                    mem d(t.type, t.bits, t.pixies, oc.swapped ? H : W, oc.swapped ? W : H);
                    counting cd(&d.img, nomap);
                    qvimage *dst = nomap ? &cd.rec : &d.img;
                    ASSERT_EQ((which ? bilinear : nearest)(nullptr, &s.img, dst, oc.code), 0);
                    for (int y = 0; y < d.h; ++y)
                        for (int x = 0; x < d.w; ++x) {
                            auto [sx, sy] = oc.from(x, y, W, H);
                            for (int c = 0; c < t.pixies; ++c) ASSERT_EQ(d.get(x, y, c), s.get(sx, sy, c)) << x << "," << y;
                        }
                }
}

TEST(ResizeCopies, BilinearWorkedExamples)
{
    // Two rows of 0, 100, 200 widened to five: D = 4, C advances by 2.
    mem s(1, 8, 1, 3, 2), d(1, 8, 1, 5, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) s.set(x, y, 100 * x);
    ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, &s.img, &d.img, 'b', 0), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(d.get(x, y), 50 * x);
    // One source row to five rows: every row is the widened row.
    mem s1(1, 8, 1, 3, 1), d5(1, 8, 1, 5, 5);
    for (int x = 0; x < 3; ++x) s1.set(x, 0, 100 * x);
    ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, &s1.img, &d5.img, 'b', 0), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(d5.get(x, y), 50 * x);
    // A source one pixel wide is never read past its row: every column equals it.
    mem c1(2, 16, 1, 1, 3), dc(2, 16, 1, 4, 5);
    for (int y = 0; y < 3; ++y) c1.set(0, y, 1000 * y);
    ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, &c1.img, &dc.img, 'b', 0), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dc.get(x, y), 500 * y);
}

// Corner-aligned bilinear value of a source at (fx, fy), in double.
double corner_aligned(const mem &s, int x0, int y0, int W, int H, double fx, double fy, int c)
{
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    int ix1 = ix + 1 < W ? ix + 1 : W - 1, iy1 = iy + 1 < H ? iy + 1 : H - 1;
    double ax = fx - ix, ay = fy - iy;
    double top = s.get(x0 + ix, y0 + iy, c) * (1 - ax) + s.get(x0 + ix1, y0 + iy, c) * ax;
    double bot = s.get(x0 + ix, y0 + iy1, c) * (1 - ax) + s.get(x0 + ix1, y0 + iy1, c) * ax;
    return top * (1 - ay) + bot * ay;
}

TEST(ResizeCopies, BilinearFollowsCornerAlignedInterpolation)
{
    struct sz { int sw, sh, dw, dh; };
    const sz sizes[] = {{7, 5, 13, 9}, {13, 9, 5, 4}, {6, 6, 3, 11}, {1, 4, 5, 7}, {9, 1, 4, 3}, {5, 8, 5, 3}};
    for (int type : {1, 2})
        for (const auto &z : sizes)
            for (int orient : {0, int('r'), 56})
                for (bool nomap : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "type " << type << " " << z.sw << "x" << z.sh << " -> " << z.dw
                                                    << "x" << z.dh << " orient " << orient << " nomap " << nomap);
                    const int p = type == 1 ? 1 : 2;
                    // The source window sits inside a larger image, the destination too.
                    mem s(type, type == 1 ? 8 : 16, p, z.sw + 3, z.sh + 2);
                    s.pattern(5);
                    s.window(2, 1, 2 + z.sw, 1 + z.sh);
                    const bool tr = orient == 'r';
                    const int outw = tr ? z.dh : z.dw, outh = tr ? z.dw : z.dh;
                    mem d(type, type == 1 ? 8 : 16, p, outw + 1, outh + 2);
                    d.window(1, 2, 1 + outw, 2 + outh);
                    counting cs(&s.img, nomap);
                    ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, nomap ? &cs.rec : &s.img, &d.img, 'b', orient), 0);
                    for (int j = 0; j < z.dh; ++j)
                        for (int i = 0; i < z.dw; ++i) {
                            // (i, j) in the unturned result; 'r' puts it at (dh-1-j, i), 56 at (dw-1-i, j).
                            const int ox = tr ? z.dh - 1 - j : orient == 56 ? z.dw - 1 - i : i, oy = tr ? i : j;
                            const double fx = z.dw > 1 ? double(i) * (z.sw - 1) / (z.dw - 1) : 0;
                            const double fy = z.dh > 1 ? double(j) * (z.sh - 1) / (z.dh - 1) : 0;
                            for (int c = 0; c < p; ++c) {
                                double want = corner_aligned(s, 2, 1, z.sw, z.sh, fx, fy, c);
                                ASSERT_NEAR(d.get(1 + ox, 2 + oy, c), want, 1.0) << i << "," << j;
                            }
                        }
                    // Outside the window nothing is written.
                    for (int x = 0; x < d.w; ++x) ASSERT_EQ(d.get(x, 0), 0);
                }
}

// The bilinear copy's integer arithmetic: each destination pixel from its
// exact rational source position, rounded half up per axis, rows after columns.
TEST(ResizeCopies, BilinearIsExactInIntegers)
{
    struct sz { int sw, sh, dw, dh, p; };
    for (int type : {1, 2})
        // (Tall and wide sources shrunk to a few pixels, whose steps cross thousands of
        // source pixels at once: 19999 - 1 and 20001 - 1 are multiples of the steps' divisors.
        // Rows shorter than one 16-byte load widened to lines of whole groups of eight, in
        // one to four pixies.)
        for (const sz z : {sz{300, 40, 217, 37, 1}, sz{40, 30, 123, 71, 1}, sz{97, 5, 96, 9, 1}, sz{64, 64, 17, 200, 1},
                            sz{300, 4, 700, 5, 1}, sz{20, 3, 4200, 2, 1}, sz{7, 20000, 5, 4, 1}, sz{6, 19999, 6, 4, 1},
                            sz{20001, 3, 5, 4, 1}, sz{8, 8, 16, 16, 1}, sz{13, 9, 40, 30, 1}, sz{17, 9, 40, 30, 3},
                            sz{8, 8, 16, 16, 2}, sz{30, 4, 70, 5, 4}, sz{5, 3, 33, 2, 3}})
            for (int orient : {0, 56}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " " << z.sw << "x" << z.sh << " -> " << z.dw
                                                << "x" << z.dh << " pixies " << z.p << " orient " << orient);
                mem s(type, type == 1 ? 8 : 16, z.p, z.sw, z.sh), d(type, type == 1 ? 8 : 16, z.p, z.dw, z.dh);
                s.pattern(12);
                ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, &s.img, &d.img, 'b', orient), 0);
                const int64_t D = z.dw - 1, E = z.dh - 1;
                auto across = [&](int row, int64_t j, int k) {
                    const int64_t pos = j * (z.sw - 1), c = pos / D, C = pos % D;
                    const int64_t c1 = c + 1 < z.sw ? c + 1 : c;
                    return (int64_t(s.get(int(c1), row, k)) * C + int64_t(s.get(int(c), row, k)) * (D - C) + D / 2) / D;
                };
                for (int64_t y = 0; y < z.dh; ++y) {
                    const int64_t pos = y * (z.sh - 1), r = pos / E, f = pos % E;
                    const int r1 = r + 1 < z.sh ? int(r + 1) : int(r);
                    for (int64_t x = 0; x < z.dw; ++x)
                        for (int k = 0; k < z.p; ++k) {
                            const int64_t want = (across(int(r), x, k) * (E - f) + across(r1, x, k) * f + E / 2) / E;
                            const int ox = orient == 56 ? int(z.dw - 1 - x) : int(x);
                            ASSERT_EQ(d.get(ox, int(y), k), want) << x << "," << y << " pixie " << k;
                        }
                }
            }
}

// Small copies (below the byte kernels' reach: the per-element tables, the
// shuffle plan and the line buffers) with each allocation failing in turn:
// no memory with the destination untouched, or the bytes of the whole run.
TEST(ResizeCopies, BilinearSmallCopiesUnderAllocationFailure)
{
    struct cs { int sw, sh, dw, dh, p; };
    for (const cs c : {cs{8, 8, 16, 16, 1}, cs{17, 9, 40, 30, 3}, cs{30, 20, 9, 7, 2}}) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " pixies " << c.p);
        mem s(1, 8, c.p, c.sw, c.sh), want(1, 8, c.p, c.dw, c.dh);
        s.pattern(11);
        ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, &s.img, &want.img, 'b', 0), 0);
        bool whole = false;
        for (long n = 0; n < 40 && !whole; ++n) {
            mem d(1, 8, c.p, c.dw, c.dh);
            d.pattern(3);
            const std::vector<unsigned char> before = d.px;
            int r;
            {
                qv_test::fail_allocations f(n);
                r = qvip8_copyinterpbilinear(nullptr, &s.img, &d.img, 'b', 0);
                whole = alloc_calls <= n;
            }
            if (r == QV_ENOMEM) {
                EXPECT_EQ(d.px, before) << "failing from " << n;
            } else {
                ASSERT_EQ(r, 0);
                EXPECT_EQ(d.px, want.px) << "failing from " << n;
            }
        }
        EXPECT_TRUE(whole);
    }
}

// The 8-bit copy's vector path against its plain path (QV_BILINEAR_REFERENCE
// set): every byte of the destination image and the status agree over lines
// about the vector widths and 4096, divisors whose quick quotient needs its
// correction (from 25796 on, along the lines and down the columns), one to
// four pixies, windows,
// orientations, sources without direct access (read whole or as runs of
// columns) and a single source row; short lines in enough of them to make the
// 4096 destination elements from which the byte kernels are used.
TEST(ResizeCopies, BilinearBytesMatchThePlainPath)
{
    struct cs { int sw, sh, dw, dh, p, orient; bool nomap; };
    const cs cases[] = {
        {3000, 2, 4097, 2, 1, 0, false},   {300, 2, 4200, 2, 3, 56, true},    {1024, 4, 512, 3, 3, 0, true},
        {4096, 3, 2048, 2, 1, 41, false},  {37, 29, 95, 61, 1, 'r', false},   {95, 61, 35, 31, 4, 63, false},
        {64, 5, 32, 70, 2, 'd', true},     {300, 4, 31, 50, 3, 0, true},      {300, 1, 27001, 2, 1, 0, false},
        {2, 9, 3, 4097, 1, 41, false},     {5, 3, 7, 600, 1, 0, false},       {16, 1, 33, 130, 1, 33, false},
        {1, 5, 70, 15, 4, 0, true},
        // Divisors where the two quick quotients (the 128-bit one, and the
        // fused one of the 256-bit forms) need their corrections: 25796 both,
        // 29698 the fused one only, 26042 the 128-bit one only; along the
        // line and, 50 elements wide (32 + 16 + 2), down the columns.
        {300, 2, 25797, 2, 1, 0, false},   {300, 2, 29699, 2, 1, 0, false},   {100, 2, 26043, 2, 3, 0, false},
        {7, 3, 50, 29699, 1, 0, false},    {7, 3, 50, 25797, 1, 0, true},     {4, 3, 17, 26043, 3, 0, false},
        // Three pixies halved, a tail of 28 elements after the blocks of 32.
        {1000, 4, 500, 3, 3, 0, false},
    };
    for (const cs &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " pixies " << c.p
                                        << " orient " << c.orient << " nomap " << c.nomap);
        mem s(1, 8, c.p, c.sw + 3, c.sh + 1);
        s.pattern(static_cast<uint32_t>(c.dw));
        s.window(2, 1, 2 + c.sw, 1 + c.sh);
        const bool turned = c.orient == 33 || c.orient == 63 || c.orient == 'r';
        const int tw = turned ? c.dh : c.dw, th = turned ? c.dw : c.dh;
        std::vector<unsigned char> got[2];
        for (int plain = 0; plain < 2; ++plain) {
            mem d(1, 8, c.p, tw + 2, th + 1);
            d.window(1, 1, 1 + tw, 1 + th);
            counting cs_(&s.img, c.nomap);
            if (plain) qvtest::set_switch("QV_BILINEAR_REFERENCE", "1");
            const int r = qvip8_copyinterpbilinear(nullptr, c.nomap ? &cs_.rec : &s.img, &d.img, 'b', c.orient);
            qvtest::set_switch("QV_BILINEAR_REFERENCE", nullptr);
            ASSERT_EQ(r, 0);
            got[plain] = d.px;
        }
        ASSERT_TRUE(got[0] == got[1]);
    }
}

// Shrinking to under half down the columns: each line's two source rows are
// interpolated and blended in one pass (no row serves two lines), against the
// plain path: lines about the blocks of 32 elements and their tails, groups
// too far apart for one load (strong shrinking along the line), one to four
// pixies, orientations (flips, mirrors, turns), sources in windows and without
// direct access, a divisor whose quick quotients need their corrections
// (25796, the least such) along the line and down the columns, the last
// vertical divisor whose quotient is formed in two multiply-adds (8190) and
// the first past it; each in 256-bit and in 128-bit lanes; and each
// allocation failing in turn: no memory with the destination untouched, or
// the same bytes.
TEST(ResizeCopies, BilinearBytesTwoRowsAtOnceMatchThePlainPath)
{
    struct cs { int sw, sh, dw, dh, p, orient; bool nomap; };
    const cs cases[] = {
        {4096, 9, 2048, 4, 3, 0, false},   {200, 100, 96, 45, 1, 0, false},   {200, 100, 97, 45, 1, 0, true},
        {330, 70, 97, 16, 3, 41, false},   {330, 70, 97, 16, 3, 56, true},    {95, 61, 35, 30, 4, 63, false},
        {150, 77, 70, 38, 2, 'd', true},   {300, 200, 130, 90, 1, 'r', false}, {3000, 300, 40, 120, 1, 0, false},
        {3000, 60, 130, 12, 3, 0, true},   {300, 5, 25797, 2, 1, 0, false},   {7, 51594, 32, 25797, 1, 0, false},
        {2, 500, 33, 200, 1, 0, false},    {600, 3, 4095, 2, 1, 0, false},    {4096, 5, 4095, 2, 1, 33, false},
        {16, 16383, 33, 8191, 1, 0, false}, {16, 16385, 33, 8192, 1, 56, false},
    };
    for (const cs &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " pixies " << c.p
                                        << " orient " << c.orient << " nomap " << c.nomap);
        mem s(1, 8, c.p, c.sw + 3, c.sh + 1);
        s.pattern(static_cast<uint32_t>(c.dw + c.sh));
        s.window(2, 1, 2 + c.sw, 1 + c.sh);
        const bool turned = c.orient == 33 || c.orient == 63 || c.orient == 'r';
        const int tw = turned ? c.dh : c.dw, th = turned ? c.dw : c.dh;
        std::vector<unsigned char> got[3];
        for (int run = 0; run < 3; ++run) {  // plain, then the quick path in 256-bit and 128-bit lanes
            mem d(1, 8, c.p, tw + 2, th + 1);
            d.window(1, 1, 1 + tw, 1 + th);
            counting cs_(&s.img, c.nomap);
            reference_on ref(run == 0 ? "QV_BILINEAR_REFERENCE" : "QV_BILINEAR_LANES", run == 2 ? "128" : run ? "256" : "1");
            ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, c.nomap ? &cs_.rec : &s.img, &d.img, 'b', c.orient), 0);
            got[run] = d.px;
        }
        ASSERT_TRUE(got[0] == got[1]) << "256-bit lanes";
        ASSERT_TRUE(got[0] == got[2]) << "128-bit lanes";
    }
    for (const bool nomap : {false, true}) {
        mem s(1, 8, 3, 250, 41), want(1, 8, 3, 120, 12);
        s.pattern(5);
        counting cs_(&s.img, nomap);
        {
            reference_on ref("QV_BILINEAR_REFERENCE");
            ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, nomap ? &cs_.rec : &s.img, &want.img, 'b', 0), 0);
        }
        bool whole = false;
        for (long n = 0; n < 64 && !whole; ++n) {
            SCOPED_TRACE(testing::Message() << "failing from allocation " << n << " nomap " << nomap);
            mem d(1, 8, 3, 120, 12);
            d.pattern(3);
            const std::vector<unsigned char> before = d.px;
            int r;
            {
                qv_test::fail_allocations f(n);
                r = qvip8_copyinterpbilinear(nullptr, nomap ? &cs_.rec : &s.img, &d.img, 'b', 0);
                whole = alloc_calls <= n;
            }
            if (r == QV_ENOMEM) {
                EXPECT_EQ(d.px, before);
            } else {
                ASSERT_EQ(r, 0);
                EXPECT_EQ(d.px, want.px);
            }
        }
        EXPECT_TRUE(whole);
    }
}

// The few sums whose quick quotient is one too high, reached on purpose. A
// row of 16 pixels (wide enough for the vector loads) widened to d + 1 pixels
// blends pixels c and c + 1 with weight w = 15 x mod d at pixel x (c = 15 x / d):
// with pixel c + 1 one above the rest, a, the sum is a d + w. Two rows 254 and
// 255 stretched over d + 1 lines sum 254 d + w at line w. For d = 25796 both
// quick quotients err (the fused one of the 256-bit forms at a = 253 and 254,
// w = 12897; the 128-bit one at one of them), for d = 29698 only the fused one
// (a = 254, w = 14848). The down case is 48 elements wide: 32 for the
// 256-bit form, 16 for the 128-bit one.
TEST(ResizeCopies, BilinearBytesCorrectTheirQuotients)
{
    struct cs { int d, j, width; bool down; };
    const cs cases[] = {{25796, 12897, 0, false}, {29698, 14848, 0, false}, {25796, 12897, 48, true}};
    for (const cs &c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << (c.down ? " down" : " along"));
        const int sw = c.down ? 2 : 16, sh = c.down ? 2 : 3;
        int at = 0;  // the destination pixel of weight c.j along
        while (!c.down && (15 * at) % c.d != c.j) ++at;
        const int from = 15 * at / c.d;
        mem s(1, 8, 1, sw, sh);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) s.set(x, y, c.down ? 254 + y : 252 + y + (x == from + 1));
        const int dw = c.down ? c.width : c.d + 1, dh = c.down ? c.d + 1 : 5;
        std::vector<unsigned char> got[2];
        for (int plain = 0; plain < 2; ++plain) {
            mem d(1, 8, 1, dw, dh);
            if (plain) qvtest::set_switch("QV_BILINEAR_REFERENCE", "1");
            const int r = qvip8_copyinterpbilinear(nullptr, &s.img, &d.img, 'b', 0);
            qvtest::set_switch("QV_BILINEAR_REFERENCE", nullptr);
            ASSERT_EQ(r, 0);
            got[plain] = d.px;
            // Lines 0, 2 and 4 along are the source rows (a = 252, 253, 254)
            // widened; down, every column is 254 blended into 255.
            const auto want = [&](int a, int j) { return (a * (c.d - j) + (a + 1) * j + c.d / 2) / c.d; };
            if (c.down) {
                for (int x = 0; x < dw; ++x) ASSERT_EQ(d.get(x, c.j), want(254, c.j)) << "plain " << plain;
            } else {
                ASSERT_EQ(d.get(at, 2), want(253, c.j)) << "plain " << plain;
                ASSERT_EQ(d.get(at, 4), want(254, c.j)) << "plain " << plain;
            }
        }
        ASSERT_TRUE(got[0] == got[1]);
    }
}

// A 128-byte BMP declaring 6 x 2147483647 pixels, read into 6 x 4: the resize
// steps over the declared rows by division, so the read costs what the four rows
// and the file's few bytes cost (it then fails on the missing rows).
TEST(ResizeCopies, BilinearReadOfAHugeDeclaredHeightIsQuick)
{
    unsigned char f[128] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(2, 128);         // file size
    put32(10, 54);         // data offset
    put32(14, 40);         // information header size
    put32(18, 6);          // width
    put32(22, 2147483647); // height (rows bottom up)
    f[26] = 1;             // planes
    f[28] = 24;            // bits per pixel
    for (int i = 54; i < 128; ++i) f[i] = static_cast<unsigned char>(i * 7);
    const char *tmp = std::getenv("QV_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/resize_tall_" + std::to_string(::getpid()) + ".bmp";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(f), sizeof f);
    mem d(1, 8, 3, 6, 4);
    const std::clock_t start = std::clock();
    EXPECT_EQ(qvio8_bmpread(nullptr, &d.img, nullptr, path.c_str(), nullptr, 0), QV_EDATA);
    const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
    std::remove(path.c_str());
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(cpu, 0.1);
#else
    (void)cpu;
#endif
}

// A source that lends no rows in place (a file image, a view) is read only at
// the columns the copy samples when those are few: the results match those of
// the same source read in place by whole rows, in every orientation, type and
// pixie count and both nearest modes, and the pixels read follow the
// destination's size, not the source's width.
TEST(ResizeCopies, SparseColumnReadsMatchWholeRows)
{
    struct kase {
        int type, bits, pixies, sw, sh;
        int dw, dh;   // the unturned result: dh lines of dw pixels
        bool sparse;  // the columns are read as runs
    };
    const kase cases[] = {
        {1, 8, 1, 20001, 3, 5, 4, true},   // bilinear over three rows, rows reused
        {1, 8, 1, 5000, 4, 7, 4, true},    // equal line counts: columns only
        {2, 16, 1, 9001, 5, 6, 3, true},
        {1, 8, 3, 4000, 6, 5, 9, true},    // rows enlarged
        {2, 12, 2, 3000, 2, 4, 2, true},
        {16, 0, 1, 5000, 3, 4, 5, true},   // float and double: nearest only
        {32, 0, 2, 4000, 3, 3, 2, true},
        {1, 8, 1, 700, 5, 6, 5, true},     // samples 140 pixels apart
        {1, 8, 1, 400, 3, 9, 3, false},    // samples 50 apart: whole rows
        {1, 8, 2, 300, 40, 217, 37, false},
    };
    struct copy_case {
        const char *name;
        int (*run)(qvimage *, qvimage *, int);
    };
    const copy_case copies[] = {
        {"bilinear", [](qvimage *s, qvimage *d, int o) { return qvip8_copyinterpbilinear(nullptr, s, d, 'b', o); }},
        {"nearest", [](qvimage *s, qvimage *d, int o) { return qvip8_copyinterpnearest(nullptr, s, d, 'n', o); }},
        {"parity", [](qvimage *s, qvimage *d, int o) { return qvip8_copyinterpnearest(nullptr, s, d, 'o', o); }},
    };
    for (const kase &k : cases)
        for (const copy_case &c : copies)
            for (int orient : {0, 56, 41, int('r'), 63}) {
                SCOPED_TRACE(testing::Message() << c.name << " type " << k.type << " x" << k.pixies << " " << k.sw
                                                << "x" << k.sh << " -> " << k.dw << "x" << k.dh << " orient " << orient);
                const bool tr = orient == 'r' || orient == 63;
                const int outw = tr ? k.dh : k.dw, outh = tr ? k.dw : k.dh;
                std::vector<unsigned char> got[2];
                int res[2];
                uint64_t read = 0;
                for (int road = 0; road < 2; ++road) {
                    // The source window sits inside a larger image.
                    mem s(k.type, k.bits, k.pixies, k.sw + 5, k.sh + 2), d(k.type, k.bits, k.pixies, outw, outh);
                    s.pattern(9);
                    s.window(3, 1, 3 + k.sw, 1 + k.sh);
                    d.pattern(2);
                    counting cs(&s.img, true);
                    res[road] = c.run(road ? &cs.rec : &s.img, &d.img, orient);
                    got[road] = d.px;
                    read = cs.pixels;
                }
                ASSERT_EQ(res[1], res[0]);
                if (res[0] != 0) continue;  // bilinear of real types: refused on both roads
                EXPECT_EQ(got[1], got[0]);
                // Each row read also reads its last pixel (see ShortLastRowIsReported).
                if (k.sparse) EXPECT_LE(read, uint64_t(4) * k.dw * k.dh + 2 * k.dh);
                else EXPECT_GE(read, uint64_t(k.sw));
            }
}

// A 138-byte raw file seen as 2147483647 x 4 pixels, shrunk to 4 x 4 by both
// copies: the columns sampled are read where they lie and the rows past the
// file's end come as zeros, so the copy costs what the destination needs, not
// the declared width (which once took seconds and gigabytes). The file's
// first bytes arrive in the first column; the missing rest stays pending.
TEST(ResizeCopies, HugeDeclaredWidthOfARawFileIsCheap)
{
    const char *tmp = std::getenv("QV_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/resize_wide_" + std::to_string(::getpid()) + ".raw";
    {
        std::string bytes(138, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which ? "bilinear" : "nearest");
        qvimage src;
        bufio *b = nullptr;
        const qvxy dims{2147483647, 4};
        ASSERT_EQ(qvimage_file(&src, &b, path.c_str(), "rb", &dims, QVIM_UINT8, 8, 1, 1, 0), 0);
        mem d(1, 8, 1, 4, 4);
        d.pattern(4);
        int r = -1;
        const callcost::cost c = callcost::of([&] { r = (which ? bilinear : nearest)(nullptr, &src, &d.img, 0); });
        EXPECT_EQ(r, 0);
        EXPECT_EQ(src.aeiou(&src, 'e', 1, 0, nullptr), uint32_t(QV_EDATA));
        qvimage_filedone(&src, &b);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(d.get(x, y), x == 0 && y == 0 ? 3 : 0) << x << "," << y;
        if (callcost::bounded) {
            EXPECT_LT(c.cpu_seconds, 0.1);
            EXPECT_LT(c.peak_rise_kib, 64 * 1024);
        }
    }
    std::remove(path.c_str());
}

// A raw file of 3001 x 5 pixels whose last row lacks its last ten bytes,
// shrunk to one column by the nearest copy (which samples only the first
// column of each row, all of it in the file) and to six by both copies: the
// shortened row is still reported (every row read as runs also reads its last
// pixel), as reading whole rows reports it.
TEST(ResizeCopies, ShortLastRowIsReported)
{
    const char *tmp = std::getenv("QV_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/resize_short_" + std::to_string(::getpid()) + ".raw";
    const int w = 3001, h = 5;
    {
        std::string bytes(size_t(w) * h - 10, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    for (int which = 0; which < 2; ++which)
      for (int dw : {1, 6}) {
        if (which && dw == 1) continue;  // bilinear makes no line of one pixel
        SCOPED_TRACE(testing::Message() << (which ? "bilinear" : "nearest") << " into " << dw);
        qvimage src;
        bufio *b = nullptr;
        const qvxy dims{w, h};
        ASSERT_EQ(qvimage_file(&src, &b, path.c_str(), "rb", &dims, QVIM_UINT8, 8, 1, 1, 0), 0);
        mem d(1, 8, 1, dw, 5);
        counting cs(&src, true);
        EXPECT_EQ((which ? bilinear : nearest)(nullptr, &cs.rec, &d.img, 0), 0);
        EXPECT_LT(cs.pixels, uint64_t(w));  // read as runs, not whole rows
        EXPECT_EQ(src.aeiou(&src, 'e', 1, 0, nullptr), uint32_t(QV_EDATA));
        qvimage_filedone(&src, &b);
    }
    std::remove(path.c_str());
}

TEST(ResizeCopies, NearestPicksAndLists)
{
    // Integer enlargement repeats each source pixel, for every type.
    struct ty { int type, bits; };
    for (const ty t : {ty{1, 8}, ty{2, 16}, ty{16, 0}, ty{32, 0}}) {
        SCOPED_TRACE(t.type);
        mem s(t.type, t.bits, 2, 4, 3), d(t.type, t.bits, 2, 12, 6);
        s.pattern();
        ASSERT_EQ(qvip8_copyinterpnearest(nullptr, &s.img, &d.img, 0, 0), 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x)
                for (int c = 0; c < 2; ++c) ASSERT_EQ(d.get(x, y, c), s.get(x / 3, y / 2, c));
    }
    // Shrinking 8 to 4 picks 0, 2, 4, 7; mode 'o' moves the second pick off the
    // parity of both neighbours: 0, 3, 4, 7 (rows and columns alike).
    mem s(1, 8, 1, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s.set(x, y, 10 * y + x);
    for (int mode : {int('n'), int('o')}) {
        mem d(1, 8, 1, 4, 4);
        ASSERT_EQ(qvip8_copyinterpnearest(nullptr, &s.img, &d.img, mode, 0), 0);
        const int pick[2][4] = {{0, 2, 4, 7}, {0, 3, 4, 7}};
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(d.get(x, y), 10 * pick[mode == 'o'][y] + pick[mode == 'o'][x]);
    }
    // A destination one pixel wide or high takes the first source column or row.
    mem col(1, 8, 1, 1, 8), row(1, 8, 1, 8, 1);
    ASSERT_EQ(qvip8_copyinterpnearest(nullptr, &s.img, &col.img, 0, 0), 0);
    ASSERT_EQ(qvip8_copyinterpnearest(nullptr, &s.img, &row.img, 0, 0), 0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(col.get(0, k), 10 * k);
        EXPECT_EQ(row.get(k, 0), k);
    }
}

TEST(ResizeCopies, ShrinkIntoOwnCornerInPlace)
{
    for (int which = 0; which < 2; ++which)
        for (int orient : {0, 56}) {
            SCOPED_TRACE(testing::Message() << "bilinear " << which << " orient " << orient);
            mem a(1, 8, 3, 20, 16), ref(1, 8, 3, 9, 7);
            a.pattern(7);
            ASSERT_EQ((which ? bilinear : nearest)(nullptr, &a.img, &ref.img, orient), 0);
            qvimage corner = a.img;  // a second record over the same memory
            ASSERT_EQ(qvimage_setwind(&corner, 0, 0, 9, 7), 0);
            ASSERT_EQ((which ? bilinear : nearest)(nullptr, &a.img, &corner, orient), 0);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x)
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(a.get(x, y, c), ref.get(x, y, c)) << x << "," << y;
        }
}

TEST(ResizeCopies, AreaMeans)
{
    // Four rows into two: each output row is the rounded mean of two.
    mem s(1, 8, 1, 3, 4), d(1, 8, 1, 3, 2);
    const int v[4] = {10, 21, 100, 0};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) s.set(x, y, v[y] + x);
    ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &d.img, 0, -1, -1), 0);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(d.get(x, 0), static_cast<int>((10 + 21 + 2 * x) / 2.0 + 0.5));
        EXPECT_EQ(d.get(x, 1), static_cast<int>((100 + 2 * x) / 2.0 + 0.5));
    }
    // Shrinking by non-integer ratios: the box average with fractional edge
    // pixels, computed here in double; Gaussian weights keep a constant image.
    struct sz { int sw, sh, dw, dh; };
    for (const sz z : {sz{5, 7, 2, 3}, sz{16, 9, 4, 9}, sz{10, 10, 3, 7}})
        for (int type : {1, 2}) {
            SCOPED_TRACE(testing::Message() << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh);
            mem a(type, type == 1 ? 8 : 16, 2, z.sw, z.sh), b(type, type == 1 ? 8 : 16, 2, z.dw, z.dh);
            a.pattern(2);
            ASSERT_EQ(qvip8_copyinterpolate(nullptr, &a.img, &b.img, 0, 0, 0), 0);
            const double rx = double(z.sw) / z.dw, ry = double(z.sh) / z.dh;
            for (int y = 0; y < z.dh; ++y)
                for (int x = 0; x < z.dw; ++x)
                    for (int c = 0; c < 2; ++c) {
                        double sum = 0, tot = 0;
                        for (int j = 0; j < z.sh; ++j)
                            for (int i = 0; i < z.sw; ++i) {
                                double wx = std::max(0.0, std::min(i + 1.0, (x + 1) * rx) - std::max(double(i), x * rx));
                                double wy = std::max(0.0, std::min(j + 1.0, (y + 1) * ry) - std::max(double(j), y * ry));
                                sum += a.get(i, j, c) * wx * wy;
                                tot += wx * wy;
                            }
                        ASSERT_NEAR(b.get(x, y, c), std::floor(sum / tot + 0.5), 1.0) << x << "," << y;
                    }
            mem k(type, type == 1 ? 8 : 16, 1, z.sw, z.sh), kd(type, type == 1 ? 8 : 16, 1, z.dw, z.dh);
            for (auto &e : k.px) e = 0;
            for (int j = 0; j < z.sh; ++j)
                for (int i = 0; i < z.sw; ++i) k.set(i, j, 77);
            ASSERT_EQ(qvip8_copyinterpolate(nullptr, &k.img, &kd.img, 'g', 0.5, 0.5), 0);
            for (int j = 0; j < z.dh; ++j)
                for (int i = 0; i < z.dw; ++i) ASSERT_EQ(kd.get(i, j), 77);
        }
    // One pixel spread over a window, and a window averaged into one pixel.
    mem one(2, 16, 2, 1, 1), spread(2, 16, 2, 3, 4), avg(2, 16, 2, 1, 1), src(2, 16, 2, 4, 2);
    one.set(0, 0, 1234, 0), one.set(0, 0, 4321, 1);
    ASSERT_EQ(qvip8_copyinterpolate(nullptr, &one.img, &spread.img, 'g', -1, -1), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(spread.get(x, y, 0) * 10000 + spread.get(x, y, 1), 12344321);
    for (int k = 0; k < 8; ++k) src.set(k % 4, k / 4, 100 * k, 1);
    ASSERT_EQ(qvip8_copyinterpolate(nullptr, &src.img, &avg.img, 0, -1, -1), 0);
    EXPECT_EQ(avg.get(0, 0, 1), 350);
    // Enlarging 2 -> 4 with a negative overlap takes 0.25 (ratio 0.5 < 0.75).
    mem e(1, 8, 1, 2, 2), e1(1, 8, 1, 4, 4), e2(1, 8, 1, 4, 4), e0(1, 8, 1, 4, 4);
    e.set(0, 0, 0), e.set(1, 0, 200), e.set(0, 1, 40), e.set(1, 1, 90);
    ASSERT_EQ(qvip8_copyinterpolate(nullptr, &e.img, &e1.img, 0, -1, -1), 0);
    ASSERT_EQ(qvip8_copyinterpolate(nullptr, &e.img, &e2.img, 0, 0.25, 0.25), 0);
    ASSERT_EQ(qvip8_copyinterpolate(nullptr, &e.img, &e0.img, 0, 0, 0), 0);
    EXPECT_EQ(e1.px, e2.px);
    EXPECT_NE(e1.px, e0.px);
    // Output column 1 spans [0.25, 1.25): source column 0 with weight 0.75, column 1 with 0.25.
    EXPECT_EQ(e1.get(1, 0), 50);
    EXPECT_EQ(e0.get(1, 0), 0);

    // Sources of one element per row (one pixel wide, one pixie) resize as
    // any other: like the first pixie of the same values held twice per
    // pixel; at equal size a copy, from a single pixel a constant.
    struct one_wide { int sh, dw, dh; };
    for (const one_wide z : {one_wide{9, 1, 9}, one_wide{9, 8, 7}, one_wide{1, 3, 3}, one_wide{5, 2, 11}})
        for (int type : {1, 2})
            for (int mode : {0, int('g')}) {
                SCOPED_TRACE(testing::Message() << "1x" << z.sh << " -> " << z.dw << "x" << z.dh << " type " << type
                                                << " mode " << mode);
                const int bits = type == 1 ? 8 : 16;
                mem s1(type, bits, 1, 1, z.sh), s2(type, bits, 2, 1, z.sh), d1(type, bits, 1, z.dw, z.dh),
                    d2(type, bits, 2, z.dw, z.dh);
                s1.pattern(4);
                for (int j = 0; j < z.sh; ++j)
                    for (int c = 0; c < 2; ++c) s2.set(0, j, s1.get(0, j), c);
                ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s1.img, &d1.img, mode, -1, -1), 0);
                ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s2.img, &d2.img, mode, -1, -1), 0);
                for (int y = 0; y < z.dh; ++y)
                    for (int x = 0; x < z.dw; ++x) {
                        ASSERT_EQ(d1.get(x, y), d2.get(x, y, 0)) << x << "," << y;
                        if (z.sh == 1) {
                            ASSERT_EQ(d1.get(x, y), s1.get(0, 0)) << x << "," << y;
                        }
                    }
                if (z.dw == 1 && z.dh == z.sh) {
                    EXPECT_EQ(d1.px, s1.px);
                }
            }
}

// An overlap of the source's size stretches every span over the whole
// source: larger ones, up to 1e300, give the same pixels at the same cost
// (no ring of rows sized by the overlap), shrinking and enlarging.
TEST(ResizeCopies, AreaOverlapsBeyondTheSourceEqualItsSize)
{
    struct sz { int type, sw, sh, dw, dh; };
    for (const sz z : {sz{1, 32, 24, 64, 64}, sz{2, 32, 24, 64, 64}, sz{1, 40, 30, 7, 5}})
        for (int mode : {0, int('g')}) {
            const int bits = z.type == 1 ? 8 : 16;
            mem s(z.type, bits, 1, z.sw, z.sh), want(z.type, bits, 1, z.dw, z.dh);
            s.pattern(3);
            ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &want.img, mode, z.sw, z.sh), 0);
            for (double big : {1e7, 1e8, 1e9, 1e300})
                for (int axes = 1; axes <= 3; ++axes) {
                    SCOPED_TRACE(testing::Message() << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh << " mode "
                                                    << mode << " overlap " << big << " axes " << axes);
                    const double xo = axes & 1 ? big : z.sw, yo = axes & 2 ? big : z.sh;
                    mem got(z.type, bits, 1, z.dw, z.dh);
                    int r = -1;
                    const callcost::cost c =
                        callcost::of([&] { r = qvip8_copyinterpolate(nullptr, &s.img, &got.img, mode, xo, yo); });
                    ASSERT_EQ(r, 0);
                    EXPECT_EQ(got.px, want.px);
                    if (callcost::bounded) {
                        EXPECT_LT(c.cpu_seconds, 0.1);
                        EXPECT_LT(c.peak_rise_kib, 16 * 1024);
                    }
                }
        }
}

// The area copy's rule written out plainly: each output pixel sums its box
// row by row, each row from its first column to its last, in single
// precision; total 1 for an empty box or a zero total; (sum / total + 0.5)
// truncated, at most the type's largest value.
struct area_span {
    long first = 0, last = -1;
    float lo = 0, hi = 0, w0 = 1, w1 = 1;
};

area_span area_span_of(long i, float ratio, float overlap, long n)
{
    area_span s;
    float lo = static_cast<float>(i) * ratio - overlap;
    if (lo > 0) {
        s.first = static_cast<long>(std::floor(lo));
        s.w0 = 1.0f - (lo - static_cast<float>(s.first));
    } else {
        lo = 0;
    }
    float hi = std::min(static_cast<float>(i + 1) * ratio + overlap, static_cast<float>(n));
    s.last = static_cast<long>(std::floor(hi));
    s.w1 = hi - static_cast<float>(s.last);
    if (s.w1 == 0) {
        s.last -= 1;
        s.w1 = 1;
    }
    s.lo = lo;
    s.hi = hi;
    return s;
}

// Edge weight and Gaussian distance of source pixel k in span s.
std::pair<float, float> area_tap(const area_span &s, long k)
{
    float w = 1;
    if (k == s.first) w *= s.w0;
    if (k == s.last) w *= s.w1;
    const float c = s.lo + (s.hi - s.lo) / 2, sc = 3.0f / (s.hi - s.lo);
    const float a = k == s.first ? s.lo : static_cast<float>(k), b = k == s.last ? s.hi : static_cast<float>(k + 1);
    float g = 0;
    if (!(a <= c && c <= b)) {
        const float ga = (a - c) * sc, gb = (b - c) * sc;
        g = std::fabs(ga) < std::fabs(gb) ? ga : gb;
    }
    return {w, g};
}

void area_model(const mem &s, mem &d, int mode, double xoverlap, double yoverlap)
{
    const float rx = static_cast<float>(s.w) / static_cast<float>(d.w), ry = static_cast<float>(s.h) / static_cast<float>(d.h);
    if (xoverlap < 0) xoverlap = rx < 0.75f ? 0.25 : 0;
    if (yoverlap < 0) yoverlap = ry < 0.75f ? 0.25 : 0;
    for (int y = 0; y < d.h; ++y) {
        const area_span rs = area_span_of(y, ry, static_cast<float>(yoverlap), s.h);
        for (int x = 0; x < d.w; ++x) {
            const area_span cs = area_span_of(x, rx, static_cast<float>(xoverlap), s.w);
            for (int c = 0; c < s.pixies; ++c) {
                float sum = 0, tot = 0;
                for (long r = rs.first; r <= rs.last; ++r)
                    for (long k = cs.first; k <= cs.last; ++k) {
                        const auto [wy, gy] = area_tap(rs, r);
                        const auto [wx, gx] = area_tap(cs, k);
                        float w = wx * wy;
                        if (mode == 'g') w *= std::exp(-(gx * gx + gy * gy));
                        sum += static_cast<float>(s.get(static_cast<int>(k), static_cast<int>(r), c)) * w;
                        tot += w;
                    }
                if (rs.last < rs.first || cs.last < cs.first || tot == 0) tot = 1;
                // Held at the type's largest value (a box of values at the top can sum above it).
                const long v = static_cast<long>(sum / tot + 0.5f), top = d.type == 1 ? 255 : 65535;
                d.set(x, y, static_cast<double>(v < top ? v : top), c);
            }
        }
    }
}

// Non-whole ratios, shrinking and enlarging, plain and Gaussian, one and
// three pixies: every byte as the rule gives it. (Summing the rows of the
// box first and then its columns, or weighting by the product of the axes'
// Gaussian factors, is off by 1 in a few pixels of each of these.)
TEST(ResizeCopies, AreaFollowsTheRuleByteForByte)
{
    struct sz { int sw, sh, dw, dh; };
    const sz sizes[] = {{50, 45, 35, 31}, {40, 20, 60, 30}, {37, 29, 9, 7}, {13, 11, 26, 5}};
    struct kind { int type, bits, pixies; };
    const kind kinds[] = {{1, 8, 1}, {1, 8, 3}, {2, 16, 1}, {2, 12, 2}};
    for (const sz &z : sizes)
        for (const kind &k : kinds)
            for (int mode : {0, int('g')})
                for (double ov : {-1.0, 0.3}) {
                    SCOPED_TRACE(testing::Message() << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh << " type "
                                                    << k.type << " pixies " << k.pixies << " mode " << mode
                                                    << " overlap " << ov);
                    mem s(k.type, k.bits, k.pixies, z.sw, z.sh), got(k.type, k.bits, k.pixies, z.dw, z.dh),
                        want(k.type, k.bits, k.pixies, z.dw, z.dh);
                    s.pattern(7);
                    ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &got.img, mode, ov, ov), 0);
                    area_model(s, want, mode, ov, ov);
                    ASSERT_EQ(got.px, want.px);
                }
}

// Whole factors with every weight 1 take exact integer box means: the same
// bytes as the plain path (and the rule), over factors 1 to 8 and a box of
// 255 x 257, widths around the vector widths (the 32 pixels a step of the
// one-element 2 x 2 means, the four of the three-element ones), one to five pixies, full-scale
// and patterned values, both element types and Gaussian weighting (boxes of
// 2 split at their centre keep weights of 1).
TEST(ResizeCopies, AreaWholeFactorsMatchThePlainPath)
{
    struct sz { int fx, fy, dw, dh; };
    const sz sizes[] = {{2, 2, 1, 1},  {2, 2, 4, 2},  {2, 2, 5, 2},  {2, 2, 9, 1},  {2, 2, 15, 3}, {2, 2, 16, 2},
                        {2, 2, 31, 2}, {2, 2, 32, 3}, {2, 2, 33, 2}, {2, 2, 63, 1}, {2, 2, 64, 2}, {2, 2, 65, 1},
                        {2, 2, 97, 1}, {3, 3, 17, 2},
                        {4, 4, 31, 2}, {8, 8, 9, 2},  {2, 3, 20, 2}, {3, 1, 11, 3}, {1, 2, 40, 2}, {5, 7, 6, 2},
                        {16, 15, 2, 1}, {16, 16, 2, 1}, {255, 257, 1, 1}};
    struct kind { int type, bits, pixies; };
    const kind kinds[] = {{1, 8, 1}, {1, 8, 2}, {1, 8, 3}, {1, 8, 4}, {1, 8, 5}, {2, 16, 1}, {2, 12, 3}};
    for (const sz &z : sizes)
        for (const kind &k : kinds) {
            if (z.fx * z.fy > 300 && (k.pixies > 1 || k.type != 1)) continue;
            for (int mode : {0, int('g')})
                for (int fill : {0, 1}) {
                    // Gaussian weights of boxes past 2 are not all 1: both paths are the rule.
                    if (mode == 'g' && z.fx * z.fy > 300) continue;
                    SCOPED_TRACE(testing::Message() << z.fx << "x" << z.fy << " boxes, " << z.dw << "x" << z.dh
                                                    << " out, type " << k.type << " pixies " << k.pixies << " mode "
                                                    << mode << (fill ? " full scale" : ""));
                    mem s(k.type, k.bits, k.pixies, z.fx * z.dw, z.fy * z.dh);
                    if (fill)
                        for (int y = 0; y < s.h; ++y)
                            for (int x = 0; x < s.w; ++x)
                                for (int c = 0; c < k.pixies; ++c) s.set(x, y, s.max() - ((x + y) % 2), c);
                    else
                        s.pattern(3);
                    mem fast(k.type, k.bits, k.pixies, z.dw, z.dh), plain(k.type, k.bits, k.pixies, z.dw, z.dh);
                    ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &fast.img, mode, -1, -1), 0);
                    {
                        reference_on ref("QV_AREA_REFERENCE");
                        ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &plain.img, mode, -1, -1), 0);
                    }
                    ASSERT_EQ(fast.px, plain.px);
                    if (s.w * s.h <= 4096) {
                        mem want(k.type, k.bits, k.pixies, z.dw, z.dh);
                        area_model(s, want, mode, -1, -1);
                        ASSERT_EQ(fast.px, want.px);
                    }
                }
        }
}

TEST(ResizeCopies, ErrorsAndAbort)
{
    mem u32i(4, 32, 1, 4, 4), u32o(4, 32, 1, 2, 2), f(16, 0, 1, 4, 4), fo(16, 0, 1, 2, 2);
    mem a(1, 8, 1, 4, 4), b(1, 8, 1, 3, 3), w(2, 16, 1, 3, 3), p3(1, 8, 3, 3, 3);
    EXPECT_EQ(qvip8_copyinterpbilinear(nullptr, &u32i.img, &u32o.img, 'b', 0), QV_ETYPE);
    EXPECT_EQ(qvip8_copyinterpnearest(nullptr, &u32i.img, &u32o.img, 0, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_copyinterpolate(nullptr, &u32i.img, &u32o.img, 0, -1, -1), QV_ETYPE);
    EXPECT_EQ(qvip8_copyinterpbilinear(nullptr, &f.img, &fo.img, 'b', 0), QV_ETYPE);
    EXPECT_EQ(qvip8_copyinterpolate(nullptr, &f.img, &fo.img, 0, -1, -1), QV_ETYPE);
    EXPECT_EQ(qvip8_copyinterpnearest(nullptr, &f.img, &fo.img, 0, 0), 0);
    EXPECT_EQ(qvip8_copyinterpnearest(nullptr, &a.img, &w.img, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copyinterpbilinear(nullptr, &a.img, &p3.img, 'b', 0), QV_EARG);
    EXPECT_EQ(qvip8_copyinterpolate(nullptr, nullptr, &b.img, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copyinterpnearest(nullptr, &a.img, nullptr, 0, 0), QV_EARG);
    mem one(1, 8, 1, 1, 5), flat(1, 8, 1, 5, 1);
    EXPECT_EQ(qvip8_copyinterpbilinear(nullptr, &a.img, &one.img, 'b', 0), QV_ESMALL);
    EXPECT_EQ(qvip8_copyinterpbilinear(nullptr, &a.img, &flat.img, 'b', 0), QV_ESMALL);
    EXPECT_EQ(qvip8_copyinterpbilinear(nullptr, &a.img, &flat.img, 'b', 33), QV_ESMALL);
}

TEST(ResizeCopies, AbortStopsAtLineEight)
{
    using op = std::function<int(qvabort *, qvimage *, qvimage *)>;
    const op ops[] = {
        [](qvabort *ab, qvimage *s, qvimage *d) { return qvip8_copyinterpbilinear(ab, s, d, 'b', 0); },
        [](qvabort *ab, qvimage *s, qvimage *d) { return qvip8_copyinterpbilinear(ab, s, d, 'b', 41); },
        [](qvabort *ab, qvimage *s, qvimage *d) { return qvip8_copyinterpnearest(ab, s, d, 0, 0); },
        [](qvabort *ab, qvimage *s, qvimage *d) { return qvip8_copyinterpolate(ab, s, d, 0, -1, -1); },
    };
    int k = 0;
    for (const auto &f : ops) {
        SCOPED_TRACE(k++);
        mem s(1, 8, 1, 6, 30), d(1, 8, 1, 5, 20);
        for (auto &e : s.px) e = 9;
        abort_at ab(8, 6);
        ASSERT_EQ(f(ab.get(), &s.img, &d.img), 6);
        int written = 0;
        for (int y = 0; y < 20; ++y) written += d.get(0, y) != 0;
        EXPECT_EQ(written, 8);
        EXPECT_EQ(ab.calls.front(), std::make_pair(0, 0));
        EXPECT_EQ(ab.calls.back(), std::make_pair(8, 20));
    }
}

}  // namespace

// Area averaging reads source rows where they lie in a memory image (when the
// destination is a memory image elsewhere) and through line transfers
// otherwise (a source that refuses maps, or a destination over the source's
// own memory). Every road must give the same bytes, over element types,
// pixies, bits in use, odd sizes shrinking and growing, windows, overlaps and
// Gaussian weights.
TEST(ResizeCopies, AreaRowsInPlaceMatchLineTransfers)
{
    struct kind {
        int type, bits, pixies;
    };
    const kind kinds[] = {{1, 8, 1}, {1, 6, 3}, {2, 16, 1}, {2, 12, 2}};
    struct size {
        int sw, sh, dw, dh;
    };
    const size sizes[] = {{37, 29, 9, 7}, {40, 40, 10, 10}, {13, 11, 13, 11}, {7, 5, 17, 12}, {33, 9, 5, 9}};
    for (const kind &k : kinds)
        for (const size &z : sizes)
            for (int mode : {0, int('g')})
                for (double ov : {-1.0, 0.5})
                    for (const bool windowed : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " pixies "
                                                        << k.pixies << " " << z.sw << "x" << z.sh << " to " << z.dw
                                                        << "x" << z.dh << " mode " << mode << " overlap " << ov
                                                        << (windowed ? " windowed" : ""));
                        const int ex = windowed ? 3 : 0;
                        std::vector<unsigned char> got[2];
                        int res[2] = {0, 0};
                        for (int road = 0; road < 2; ++road) {
                            mem s(k.type, k.bits, k.pixies, z.sw + ex, z.sh + ex),
                                d(k.type, k.bits, k.pixies, z.dw + ex, z.dh + ex);
                            s.pattern(6);
                            d.pattern(1);
                            if (windowed) {
                                s.window(2, 1, 2 + z.sw, 1 + z.sh);
                                d.window(1, 2, 1 + z.dw, 2 + z.dh);
                            }
                            counting cs(&s.img, true);
                            res[road] = qvip8_copyinterpolate(nullptr, road == 0 ? &s.img : &cs.rec, &d.img, mode, ov, ov);
                            got[road] = d.px;
                        }
                        EXPECT_EQ(res[0], 0);
                        EXPECT_EQ(res[1], 0);
                        EXPECT_EQ(got[0], got[1]);
                    }
    // A destination over the source's own memory: a shrink into the top-left
    // corner, and a growth of the top-left quarter over the whole buffer
    // (result rows overwrite source rows still held for later rows). Rows are
    // read through transfers then, as each is needed, like the other road.
    const struct {
        int w, h, sx1, sy1, dx1, dy1;
    } overs[] = {{37, 29, 37, 29, 9, 7}, {40, 40, 40, 40, 30, 30}, {40, 40, 20, 20, 40, 40}, {31, 27, 15, 13, 31, 27}};
    for (const auto &z : overs) {
        SCOPED_TRACE(testing::Message() << "over the source " << z.sx1 << "x" << z.sy1 << " to " << z.dx1 << "x"
                                        << z.dy1);
        std::vector<unsigned char> got[2];
        for (int road = 0; road < 2; ++road) {
            mem s(1, 8, 1, z.w, z.h);
            s.pattern(6);
            qvimage over = s.img;
            s.window(0, 0, z.sx1, z.sy1);
            ASSERT_EQ(qvimage_setwind(&over, 0, 0, z.dx1, z.dy1), 0);
            counting cs(&s.img, true);
            ASSERT_EQ(qvip8_copyinterpolate(nullptr, road == 0 ? &s.img : &cs.rec, &over, 0, -1, -1), 0);
            got[road] = s.px;
        }
        EXPECT_EQ(got[0], got[1]);
    }
}

// Rows that do not start at a whole element (an odd pitch, an odd address) in
// the source, the destination or both: each copy gives the values it gives
// between packed images. Rows of 16-bit elements at odd addresses are read and
// written by the copies' own loops in the bilinear sums, the area sums and the
// box means (under the sanitizers a typed access there stops the test), and
// through the pick kernels in the nearest copy (also of floats and doubles);
// 8-bit rows go through the byte kernels. Each copy's roads: bilinear rows of
// equal count, growing, shrinking, turned, the byte kernels and their two
// rows at once; nearest picks, mirrors and turns through tiles; area box
// means, lanes, the window form, the plain rule and Gaussian weights.
TEST(ResizeCopies, RowsOffTheirElementsGiveThePackedValues)
{
    struct cs {
        char copy;  // 'b' bilinear, 'n' nearest, 'a' area, 'g' area with Gaussian weights
        int type, p, sw, sh, dw, dh, orient;
    };
    const cs cases[] = {
        {'b', 2, 1, 9, 5, 14, 8, 0},     {'b', 2, 3, 30, 20, 11, 7, 0},  {'b', 2, 1, 9, 5, 13, 5, 56},
        {'b', 2, 1, 9, 5, 14, 8, 'r'},   {'b', 2, 2, 20, 9, 7, 30, 41},  {'b', 1, 1, 90, 70, 80, 60, 0},
        {'b', 1, 3, 100, 60, 70, 20, 0}, {'b', 1, 1, 9, 5, 14, 8, 'd'},  {'n', 2, 1, 9, 5, 14, 8, 0},
        {'n', 2, 3, 30, 20, 11, 7, 56},  {'n', 2, 1, 9, 6, 6, 9, 33},    {'n', 2, 1, 9, 6, 5, 11, 'l'},
        {'n', 1, 3, 9, 6, 5, 11, 'd'},   {'n', 16, 1, 9, 5, 14, 8, 56},  {'n', 32, 2, 9, 6, 5, 11, 'l'},
        {'a', 2, 1, 40, 20, 10, 5, 0},   {'a', 2, 2, 40, 20, 10, 5, 0},  {'a', 2, 1, 40, 20, 13, 7, 0},
        {'a', 2, 1, 20, 10, 31, 17, 0},  {'a', 2, 3, 20, 10, 31, 17, 0}, {'a', 2, 1, 5, 4, 3, 2, 0},
        {'a', 1, 3, 40, 20, 13, 7, 0},   {'g', 2, 1, 40, 20, 13, 7, 0},  {'g', 2, 2, 9, 7, 4, 2, 0},
    };
    for (const cs &c : cases) {
        SCOPED_TRACE(testing::Message() << c.copy << " type " << c.type << " pixies " << c.p << " " << c.sw << "x"
                                        << c.sh << " -> " << c.dw << "x" << c.dh << " orient " << c.orient);
        const bool turned = c.copy == 'b' || c.copy == 'n' ? c.orient == 33 || c.orient == 'l' || c.orient == 'r' : false;
        const int tw = turned ? c.dh : c.dw, th = turned ? c.dw : c.dh, bits = c.type == 1 ? 8 : 16;
        auto copy = [&](qvimage *s, qvimage *d) {
            switch (c.copy) {
            case 'b': return qvip8_copyinterpbilinear(nullptr, s, d, 'b', c.orient);
            case 'n': return qvip8_copyinterpnearest(nullptr, s, d, 'n', c.orient);
            default: return qvip8_copyinterpolate(nullptr, s, d, c.copy == 'g' ? 'g' : 0, -1, -1);
            }
        };
        mem s(c.type, bits, c.p, c.sw, c.sh), want(c.type, bits, c.p, tw, th);
        s.pattern(static_cast<uint32_t>(c.sw + c.dw));
        ASSERT_EQ(copy(&s.img, &want.img), 0);
        odd_rows os(s);
        for (int road = 0; road < 3; ++road) {
            SCOPED_TRACE(road == 0 ? "source off its elements" : road == 1 ? "destination off" : "both off");
            mem d(c.type, bits, c.p, tw, th);
            d.pattern(3);
            odd_rows od(d);
            if (road == 0) {
                ASSERT_EQ(copy(&os.img, &d.img), 0);
                EXPECT_EQ(d.px, want.px);
            } else {
                ASSERT_EQ(copy(road == 1 ? &s.img : &os.img, &od.img), 0);
                EXPECT_EQ(od.packed(), want.px);
            }
        }
    }
}
