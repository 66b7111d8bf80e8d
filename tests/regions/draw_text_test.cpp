// Text drawing: both fonts glyph by glyph against the data tables, cell sizes, gaps and
// backgrounds, rotation, clipping, caller bitmaps, pixel types and early returns.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "qv_draw.h"
#include "region_helpers.hpp"
#include "tests/call_cost.hpp"
#include "tests/reference_switch.hpp"
#include "tool_support.hpp"

using namespace rgt;

namespace {

// A glyph file of tests/data; empty when it cannot be read.
std::vector<uint8_t> table(const char *name)
{
    std::ifstream f(std::string(QV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int text(image8 &im, int x, int y, const std::string &s, int w, int h, double angle, int gx, int gy, int mode,
         uint32_t fg, const uint32_t *bg, int *count)
{
    const qvxy p{x, y};
    return qvip8_drawchars3(nullptr, &im.img, &p, reinterpret_cast<const uint8_t *>(s.data()), s.size(), w, h, angle,
                            gx, gy, mode, &fg, bg, nullptr, count);
}


// Cells of a string in the 8x16 font scaled to cw x H (row i from font row
// i*16/H, column j from bit j*8/cw), one byte per pixel, characters one after another.
std::vector<uint8_t> glyph_cells(const std::vector<uint8_t> &font, const std::string &s, int cw, int H)
{
    std::vector<uint8_t> out;
    for (unsigned char ch : s)
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < cw; ++j) out.push_back((font[16 * ch + i * 16 / H] << (j * 8 / cw)) & 0x80 ? 1 : 0);
    return out;
}

int differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Rotated drawing worked out from the rule: C, S = nearest(1000 cos, sin);
// the scan rectangle from the four mapped corners of the cell box; every scan
// pixel sampled back by the inverse rotation. A string samples each coordinate
// to the nearest integer; a caller bitmap (two_samples) samples rounding up
// from a fraction of 0.575 and, where that shows no ink on a row inside the
// bitmap, again rounding up from 0.425. bgv < 0: no background. ink(k, u, r)
// tells whether pixel (u, r) of character k's cw x H cell is ink. Only scan
// pixels that land in the W x Hi image are worked out, so cells and gaps may
// be as large as the int range. With angle 0 this is the upright layout too.
template <typename Ink>
std::vector<uint8_t> rotated_layout(int W, int Hi, long x, long y, Ink &&ink, long cw, long H, long b, int n,
                                 double angle, long gx, long gy, bool two_samples, int fg, int bgv)
{
    std::vector<uint8_t> px(size_t(W) * Hi, 0);
    const bool v = bgv >= 0;
    const long C = std::lround(1000 * std::cos(angle)), S = std::lround(1000 * std::sin(angle));
    const auto near = [](double q) { return double(std::lround(q)); };
    // Corners: left side u = -gx, right side u = cw - 1 (+ gx with a background).
    const long ul = -gx, ur = cw - 1 + (v ? gx : 0), vt = -b - gy, vb = H - b + gy;
    long x0 = 1L << 62, x1 = -(1L << 62), y0 = x0, y1 = x1;
    for (long u : {ul, ur})
        for (long vv : {vt, vb}) {
            const double X = double(C * u - S * vv) / 1000, Y = double(S * u + C * vv) / 1000;
            const double cx = two_samples ? std::trunc(X) : (u == ul ? std::floor(X) : std::ceil(X));
            const double cy = two_samples ? std::trunc(Y) : (u == ul ? std::floor(Y) : std::ceil(Y));
            x0 = std::min(x0, long(cx)), x1 = std::max(x1, long(cx)), y0 = std::min(y0, long(cy)),
            y1 = std::max(y1, long(cy));
        }
    const auto sample = [](long q, double frac) {
        const double a = std::floor(std::fabs(double(q)) / 1000 + frac);
        return long(q < 0 ? -a : a);
    };
    for (int k = 0; k < n; ++k) {
        const long xo = gx + long(k) * (cw + gx);
        const long ox = long(near(double(C * xo + S * gy) / 1000)), oy = long(near(double(S * xo - C * gy) / 1000));
        const auto on_cell = [&](long u, long r) { return u >= 0 && u < cw && r >= 0 && r < H && ink(k, u, r); };
        const long ax = x + ox, ay = y + oy;  // the image position of scan offset (0, 0)
        for (long dy = std::max(y0 - 1, -ay); dy <= std::min(y1 + 1, Hi - 1 - ay); ++dy)
            for (long dx = std::max(x0 - 1, -ax); dx <= std::min(x1 + 1, W - 1 - ax); ++dx) {
                const long qu = C * dx + S * dy, qv = C * dy - S * dx;
                long u, r;
                bool on;
                if (two_samples) {
                    u = sample(qu, 0.425), r = b + sample(qv, 0.425);
                    on = on_cell(u, r) || (r >= 0 && r < H && on_cell(sample(qu, 0.575), b + sample(qv, 0.575)));
                } else {
                    u = long(near(double(qu) / 1000)), r = b + long(near(double(qv) / 1000));
                    on = on_cell(u, r);
                }
                uint8_t &o = px[size_t(ay + dy) * W + size_t(ax + dx)];
                const long lower = (k == 0 || two_samples) ? -gx : 0;
                if (on) o = uint8_t(fg);
                else if (v && u >= lower && u < cw + gx && ((r >= 0 && r < H) || (gy != 0 && r >= -gy && r < H + gy)))
                    o = uint8_t(bgv);
            }
    }
    return px;
}

// The same for cells laid out one after another in a byte vector.
std::vector<uint8_t> rotated_ref(int W, int Hi, int x, int y, const std::vector<uint8_t> &cells, int cw, int H,
                                 int b, int n, double angle, int gx, int gy, bool two_samples, int fg, int bgv)
{
    const auto ink = [&](int k, long u, long r) { return cells[size_t(k) * cw * H + size_t(r) * cw + size_t(u)] != 0; };
    return rotated_layout(W, Hi, x, y, ink, cw, H, b, n, angle, gx, gy, two_samples, fg, bgv);
}

}  // namespace

TEST(DrawText, UnscaledGlyphsEqualTheFontTables)
{
    struct {
        const char *file;
        int rows, w, h, base;
    } fonts[] = {{"font8x8.bin", 8, 7, 7, 6}, {"font8x16.bin", 16, 7, 10, 11}};
    for (auto &f : fonts) {
        const auto t = table(f.file);
        ASSERT_EQ(t.size(), 256u * f.rows) << f.file;
        for (int ch = 0; ch < 256; ++ch) {
            image8 im(12, 40);
            int count = 0;
            const uint8_t c = static_cast<uint8_t>(ch);
            const qvxy p{1, 25};
            const uint32_t one = 1;
            ASSERT_EQ(qvip8_drawchars3(nullptr, &im.img, &p, &c, 1, f.w, f.h, 0.0, 2, 3, 's', &one, nullptr, nullptr,
                                       &count),
                      0);
            int ink = 0;
            for (int r = 0; r < f.rows; ++r)
                for (int j = 0; j < 8; ++j) {
                    const bool bit = (t[f.rows * ch + r] << j) & 0x80;
                    ink += bit;
                    ASSERT_EQ(im.at(1 + 2 + j, 25 - 3 - f.base + r), bit ? 1 : 0) << f.file << " " << ch << " " << r;
                }
            EXPECT_EQ(count, ink);
        }
    }
}

TEST(DrawText, EarlyReturnsAndErrors)
{
    image8 im(20, 20);
    const uint32_t bg = 9;
    for (auto [w, h, s] : {std::tuple{0, 10, "A"}, std::tuple{7, 0, "A"}, std::tuple{7, 10, ""}}) {
        int count = 5;
        EXPECT_EQ(text(im, 2, 15, s, w, h, 0, 1, 1, 's', 1, &bg, &count), 0);
        EXPECT_EQ(count, 0);
    }
    int count = 5;
    EXPECT_EQ(text(im, 2, 15, "A", -1, 10, 0, 1, 1, 's', 1, &bg, &count), QV_EARG);
    EXPECT_EQ(text(im, 2, 15, "A", 7, -10, 0, 1, 1, 's', 1, &bg, &count), QV_EARG);
    EXPECT_EQ(qvip8_drawchars3(nullptr, &im.img, nullptr, nullptr, 1, 7, 7, 0, 0, 0, 's', nullptr, nullptr, nullptr,
                               &count),
              QV_EARG);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(text(im, 2, 15, "A", 7, 10, 0, 1, 1, 'q', 1, &bg, &count), QV_EARG);
    EXPECT_EQ(count, 0);
    for (uint8_t v : im.px) EXPECT_EQ(v, 0);
    // Bitmaps: sizes below 1 or a baseline outside 0..height draw nothing.
    const uint8_t bm[4] = {1, 1, 1, 1};
    const qvxy p{5, 5};
    for (auto [w, h, b] : {std::tuple{0, 2, 0}, std::tuple{2, 2, 3}, std::tuple{2, 2, -1}}) {
        count = 5;
        EXPECT_EQ(qvip8_drawchars4(nullptr, &im.img, &p, bm, w, h, 0, b, 0, 0, 's', nullptr, nullptr, nullptr, &count),
                  0);
        EXPECT_EQ(count, 0);
    }
    // A baseline equal to the height puts the bitmap wholly above the row.
    const uint32_t one = 1;
    ASSERT_EQ(qvip8_drawchars4(nullptr, &im.img, &p, bm, 2, 2, 0, 2, 0, 0, 's', &one, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(im.at(5, 3) + im.at(6, 4), 2);
    EXPECT_EQ(im.at(5, 5), 0);
}

TEST(DrawText, BackgroundsGapsAndModes)
{
    const uint32_t bg = 5;
    struct {
        int w, h, gx, gy;
        double angle;
    } cases[] = {{7, 10, 0, 0, 0.0}, {7, 10, 2, 3, 0.0}, {11, 15, 1, 2, 0.0}, {5, 6, 3, 0, 0.0}, {9, 9, 0, 1, 0.0}};
    for (auto &c : cases) {
        image8 a(120, 60), b(120, 60);
        a.window(3, 2, 110, 50);
        b.window(3, 2, 110, 50);
        int ca = 0, cb = 0;
        // 's' with a background equals 'v' with one; an angle of 1e-9 equals 0.
        ASSERT_EQ(text(a, 1, 30, "Hg\x01q", c.w, c.h, 0.0, c.gx, c.gy, 's', 1, &bg, &ca), 0);
        ASSERT_EQ(text(b, 1, 30, "Hg\x01q", c.w, c.h, 1e-9, c.gx, c.gy, 'v', 1, &bg, &cb), 0);
        EXPECT_EQ(a.px, b.px) << c.w << "x" << c.h;
        EXPECT_EQ(ca, cb);
        // Without a count, 's' with a background goes line by line: the same pixels.
        image8 l(120, 60);
        l.window(3, 2, 110, 50);
        ASSERT_EQ(text(l, 1, 30, "Hg\x01q", c.w, c.h, 0.0, c.gx, c.gy, 's', 1, &bg, nullptr), 0);
        EXPECT_EQ(l.px, a.px) << c.w << "x" << c.h;
        // The box: Wt x (H + 2 gy) pixels, clipped at the window's left edge.
        const int cw = (8 * c.w + 3) / 7, H = (c.h > 9 && c.w > 6) ? (16 * c.h + 5) / 10 : (8 * c.h + 3) / 7;
        const int wt = c.gx + 4 * (cw + c.gx);
        int nonzero = 0;
        for (uint8_t v : a.px) nonzero += v != 0;
        EXPECT_EQ(nonzero, (wt - 2) * (H + 2 * c.gy));
        EXPECT_EQ(ca, nonzero);
        // 's' without a background in the point path leaves the gaps alone; with 1e-9 too.
        image8 s0(120, 60), s1(120, 60);
        ASSERT_EQ(text(s0, 1, 30, "Hg", c.w, c.h, 0.0, c.gx, c.gy, 's', 1, nullptr, &ca), 0);
        ASSERT_EQ(text(s1, 1, 30, "Hg", c.w, c.h, 1e-9, c.gx, c.gy, 's', 1, nullptr, &cb), 0);
        EXPECT_EQ(s0.px, s1.px);
        EXPECT_EQ(ca, cb);
        // A background with 'x' is ignored: only ink changes.
        image8 x(120, 60);
        ASSERT_EQ(text(x, 1, 30, "Hg", c.w, c.h, 0.0, c.gx, c.gy, 'x', 1, &bg, &cb), 0);
        EXPECT_EQ(x.px, s0.px);
    }
}

// Upright solid text goes line by line, each cell column's font bit found once per call for
// cells up to 256 columns wide (a division a pixel beyond): the same pixels as the point
// path (a count with a background, or an angle of 1e-9 without one), for cells about that
// width, narrow and scaled ones, cut by the window on both sides.
TEST(DrawText, LineByLineCellWidthsAsThePointPath)
{
    const uint32_t bg = 9;
    for (int w : {1, 2, 6, 7, 8, 13, 222, 223, 224, 225, 231})
        for (int h : {5, 12, 17}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h);
            const int cw = (8 * w + 3) / 7;
            image8 line(2 * cw + 40, 40), point(2 * cw + 40, 40), line0(2 * cw + 40, 40), point0(2 * cw + 40, 40);
            for (image8 *im : {&line, &point, &line0, &point0}) im->window(cw / 3 + 1, 2, 2 * cw + 17, 37);
            int n = 0;
            ASSERT_EQ(text(line, 3, 25, "gW@", w, h, 0.0, 2, 1, 's', 201, &bg, nullptr), 0);
            ASSERT_EQ(text(point, 3, 25, "gW@", w, h, 0.0, 2, 1, 's', 201, &bg, &n), 0);
            EXPECT_TRUE(line.px == point.px);
            ASSERT_EQ(text(line0, 3, 25, "gW@", w, h, 0.0, 2, 1, 's', 201, nullptr, nullptr), 0);
            ASSERT_EQ(text(point0, 3, 25, "gW@", w, h, 1e-9, 2, 1, 's', 201, nullptr, nullptr), 0);
            EXPECT_TRUE(line0.px == point0.px);
        }
}

// Text in 'x', '+' and '-' changes each pixel of its ink once, however many characters
// ink it: turned cells whose scan rectangles share pixels, and cells that overlap through a
// negative gap. 'x' flips every pixel 's' sets, '+' adds once, '-' subtracts once, and the
// count is the pixels handed over (each once), whether or not their values change.
TEST(DrawText, CountingModesChangeEachInkPixelOnce)
{
    struct {
        const char *s;
        int w, h, gx, gy;
        double angle;
        int inked;  // pixels 's' sets (-1: not checked)
    } cases[] = {
        {"5G,", 1, 13, 0, 3, 4.20961, 11},  // turned: neighbouring scan rectangles share ink
        {"HH", 8, 12, -3, 0, 0.0, 102},     // upright cells overlapping by 3 columns
        {"HH", 8, 12, -3, 0, 0.6, -1},
        {"WMW", 7, 10, -6, 2, 0.0, -1},
        {"@#&", 9, 9, -4, 0, -2.5, -1},
        {"HI", 7, 10, -8, 1, 1.0, -1},      // both cells on one place
        {"HH", 8, 12, 0, 0, 0.0, -1},       // upright cells side by side, sharing no pixel
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.s << "\" " << c.w << " x " << c.h << " gaps " << c.gx << ","
                                        << c.gy << " angle " << c.angle);
        image8 set(80, 80);
        int count = 0;
        ASSERT_EQ(text(set, 40, 40, c.s, c.w, c.h, c.angle, c.gx, c.gy, 's', 1, nullptr, &count), 0);
        const int inked = static_cast<int>(std::count(set.px.begin(), set.px.end(), 1));
        if (c.inked >= 0) {
            EXPECT_EQ(inked, c.inked);
        }
        ASSERT_GT(inked, 0);
        for (int mode : {'x', '+', '-'}) {
            SCOPED_TRACE(char(mode));
            image8 im(80, 80);
            const uint8_t start = mode == '-' ? 5 : 0;
            std::fill(im.px.begin(), im.px.end(), start);
            count = -1;
            ASSERT_EQ(text(im, 40, 40, c.s, c.w, c.h, c.angle, c.gx, c.gy, mode, 1, nullptr, &count), 0);
            EXPECT_EQ(count, inked);
            int wrong = 0;
            for (size_t i = 0; i < im.px.size(); ++i)
                wrong += im.px[i] != (set.px[i] ? (mode == '-' ? 4 : 1) : start);
            EXPECT_EQ(wrong, 0);
        }
        // Value 0 in '+' changes nothing, yet every ink pixel is handed over and counted.
        image8 zero(80, 80);
        ASSERT_EQ(text(zero, 40, 40, c.s, c.w, c.h, c.angle, c.gx, c.gy, '+', 0, nullptr, &count), 0);
        EXPECT_EQ(count, inked);
        EXPECT_EQ(std::count(zero.px.begin(), zero.px.end(), 0), 80 * 80);
    }
}

TEST(DrawText, RotationAndBitmaps)
{
    // A quarter turn runs the text down the image from the position.
    image8 im(60, 120);
    int count = 0;
    ASSERT_EQ(text(im, 30, 10, "HHHH", 7, 10, std::acos(0.0), 0, 0, 's', 1, nullptr, &count), 0);
    int x0 = 99, x1 = -1, y0 = 999, y1 = -1;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 60; ++x)
            if (im.at(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    EXPECT_GE(y0, 10);
    EXPECT_GE(y1 - y0, 28);
    EXPECT_LE(x1 - x0, 10);
    EXPECT_GT(count, 0);
    // A bitmap of a glyph's cell draws that glyph, upright and rotated alike.
    const auto t = table("font8x16.bin");
    ASSERT_EQ(t.size(), 4096u);
    std::vector<uint8_t> bm(8 * 16);
    for (int r = 0; r < 16; ++r)
        for (int j = 0; j < 8; ++j) bm[r * 8 + j] = (t[16 * 'R' + r] << j) & 0x80 ? 1 : 0;
    for (double angle : {0.0, 0.7, -2.0}) {
        image8 a(80, 80), b(80, 80);
        int ca = 0, cb = 0;
        const qvxy p{40, 40};
        const uint32_t one = 1, bg = 3;
        ASSERT_EQ(qvip8_drawchars4(nullptr, &a.img, &p, bm.data(), 8, 16, angle, 11, 1, 1, 's', &one, &bg, nullptr,
                                   &ca),
                  0);
        ASSERT_EQ(text(b, 40, 40, "R", 7, 10, angle, 1, 1, 's', 1, &bg, &cb), 0);
        if (angle == 0.0) {
            EXPECT_EQ(a.px, b.px);
            EXPECT_EQ(ca, cb);
        }
        // Rotated, each follows its own sampling rule pixel for pixel.
        EXPECT_EQ(differing(a.px, rotated_ref(80, 80, 40, 40, bm, 8, 16, 11, 1, angle, 1, 1, true, 1, 3)), 0)
            << angle;
        EXPECT_EQ(differing(b.px, rotated_ref(80, 80, 40, 40, glyph_cells(t, "R", 8, 16), 8, 16, 11, 1, angle, 1, 1,
                                              false, 1, 3)),
                  0)
            << angle;
    }
}

TEST(DrawText, RotatedStringsPixelExact)
{
    // Strings at a few angles and cell sizes (the 8x16 font unscaled and
    // scaled), with and without a background, against the rotation rule
    // worked out independently.
    const auto t = table("font8x16.bin");
    if (t.size() != 4096) GTEST_SKIP() << "glyph files not present";
    struct {
        const char *s;
        int w, h, gx, gy;
        double angle;
        bool bg;
    } cases[] = {{"Rg", 7, 10, 1, 1, 0.7, true},  {"Rg", 7, 10, 0, 0, -2.0, false}, {"A%", 10, 14, 2, 0, 0.3, true},
                 {"Wy", 10, 14, 0, 2, -0.9, false}, {"Q", 7, 10, 2, 2, 3.0, true}};
    for (auto &c : cases) {
        const int cw = (8 * c.w + 3) / 7, H = (16 * c.h + 5) / 10, base = ((12 * H + 15) >> 4) - 1;
        image8 im(120, 120);
        const uint32_t bg = 7;
        int count = 0;
        ASSERT_EQ(text(im, 55, 60, c.s, c.w, c.h, c.angle, c.gx, c.gy, 's', 200, c.bg ? &bg : nullptr, &count), 0);
        const auto want = rotated_ref(120, 120, 55, 60, glyph_cells(t, c.s, cw, H), cw, H, base,
                                      int(std::string(c.s).size()), c.angle, c.gx, c.gy, false, 200,
                                      c.bg ? 7 : -1);
        EXPECT_EQ(differing(im.px, want), 0) << c.s << " " << c.angle;
    }
}

// Characters of any size, gaps up to the int range and long texts cost what their pixels in
// a 16 x 16 window cost, with the pixels the layout rule gives there; angles that are not
// finite are refused before anything is drawn.
TEST(DrawText, HugeSizesAndGapsCostThePixelsInTheWindow)
{
    const auto t = table("font8x16.bin");
    ASSERT_EQ(t.size(), 4096u);
    const uint32_t fg = 200, bg = 7;
    const std::string ab = "AB";
    struct {
        int x, y, w, h, gx, gy;
        double angle;
    } cases[] = {
        {8, 8, 100000, 100000, 1, 1, 0.0},  {8, 8, 20000, 20000, 1, 1, 0.5},  {-50000, 90000, 100000, 100000, 3, 2, 0.0},
        {8, 8, 7, 10, 100000000, 100000000, 0.0}, {8, 8, 7, 10, INT_MAX, INT_MAX, 0.0}, {8, 8, 7, 10, INT_MIN, INT_MIN, 0.0},
        {8, 8, 7, 10, 100000000, 100000000, 0.3}, {8, 8, 7, 10, INT_MAX, 3, -2.0},
        // The first character lands in the window, the second a gap beyond it.
        {2 - INT_MAX, 12, 7, 10, INT_MAX, 0, 0.0}, {2 - 100000000, 100000013, 7, 10, 100000000, 100000000, 0.0},
    };
    for (auto &c : cases)
        for (int variant = 0; variant < 3; ++variant) {
            // 's' line by line; with a background and a count through the points; a background alone.
            const uint32_t *b = variant == 0 ? nullptr : &bg;
            int count = -1;
            image8 im(16, 16);
            const qvxy p{c.x, c.y};
            int r = -1;
            const callcost::cost cost = callcost::of([&] {
                r = qvip8_drawchars3(nullptr, &im.img, &p, reinterpret_cast<const uint8_t *>(ab.data()), 2, c.w, c.h,
                                     c.angle, c.gx, c.gy, 's', &fg, b, nullptr, variant == 2 ? nullptr : &count);
            });
            ASSERT_EQ(r, 0);
            const long cw = (8L * c.w + 3) / 7, H = (16L * c.h + 5) / 10, base = ((12 * H + 15) >> 4) - 1;
            const auto ink = [&](int k, long u, long row) {
                return ((t[16 * static_cast<uint8_t>(ab[k]) + row * 16 / H] << (u * 8 / cw)) & 0x80) != 0;
            };
            const auto want = rotated_layout(16, 16, c.x, c.y, ink, cw, H, base, 2, c.angle, c.gx, c.gy, false, 200,
                                             b ? 7 : -1);
            EXPECT_EQ(differing(im.px, want), 0) << c.w << " " << c.gx << " " << c.angle << " " << variant;
            if (variant < 2) {
                int lit = 0;
                for (uint8_t v : im.px) lit += v != 0;
                EXPECT_EQ(count, lit);
            }
            if (callcost::bounded) {
                EXPECT_LT(cost.cpu_seconds, 0.1) << c.w << " " << c.gx << " " << c.angle;
            }
        }
    // With gaps of INT_MAX only the first character lands: as "A" alone with a gap as wide as the window.
    image8 a(16, 16), one(16, 16);
    const qvxy pa{2 - INT_MAX, 12}, po{2 - 16, 12};
    ASSERT_EQ(qvip8_drawchars3(nullptr, &a.img, &pa, reinterpret_cast<const uint8_t *>("AB"), 2, 7, 10, 0, INT_MAX, 0,
                               's', &fg, &bg, nullptr, nullptr),
              0);
    ASSERT_EQ(qvip8_drawchars3(nullptr, &one.img, &po, reinterpret_cast<const uint8_t *>("A"), 1, 7, 10, 0, 16, 0, 's',
                               &fg, &bg, nullptr, nullptr),
              0);
    EXPECT_EQ(a.px, one.px);
    EXPECT_GT(std::count(a.px.begin(), a.px.end(), 200), 10);
    // A long text far beyond the window costs no more.
    const std::string longtext(1 << 20, 'W');
    image8 l(16, 16);
    const qvxy pl{8, 8};
    const callcost::cost cl = callcost::of([&] {
        EXPECT_EQ(qvip8_drawchars3(nullptr, &l.img, &pl, reinterpret_cast<const uint8_t *>(longtext.data()),
                                   longtext.size(), 7, 10, 0.3, 1, 1, 'x', &fg, &bg, nullptr, nullptr),
                  0);
    });
    if (callcost::bounded) {
        EXPECT_LT(cl.cpu_seconds, 0.1);
    }
    // Angles that are not finite: QV_EARG, nothing drawn, count untouched.
    const uint8_t bm[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
    for (double angle : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        image8 im(16, 16);
        int count = 5;
        const qvxy p{8, 8};
        EXPECT_EQ(qvip8_drawchars3(nullptr, &im.img, &p, reinterpret_cast<const uint8_t *>("AB"), 2, 8, 8, angle, 1, 1,
                                   's', &fg, &bg, nullptr, &count),
                  QV_EARG);
        EXPECT_EQ(qvip8_drawchars4(nullptr, &im.img, &p, bm, 3, 3, angle, 1, 1, 1, 's', &fg, &bg, nullptr, &count),
                  QV_EARG);
        EXPECT_EQ(count, 5);
        for (uint8_t v : im.px) EXPECT_EQ(v, 0);
    }
}

TEST(DrawText, ThreePixiesClipped)
{
    std::vector<uint16_t> px(30 * 20 * 3, 0);
    qvimage img{};
    const qvxy dims{30, 20};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT16, 16, 3, QVIM_HINT_RGB, 0), 0);
    ASSERT_EQ(qvimage_setwind(&img, 0, 0, 30, 10), 0);
    const uint32_t fg[3] = {100, 200, 300}, bg[3] = {1, 2, 3};
    const qvxy p{-3, 12};
    const uint8_t s[2] = {'M', 'M'};
    int count = 0;
    ASSERT_EQ(qvip8_drawchars3(nullptr, &img, &p, s, 2, 7, 10, 0, 0, 0, 's', fg, bg, nullptr, &count), 0);
    // Cells span x -3..12 and rows 1..16; the window keeps x 0..12, rows 1..9.
    EXPECT_EQ(count, 13 * 9);
    int fgn = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const uint16_t *q = &px[(y * 30 + x) * 3];
            const bool in = x <= 12 && y >= 1 && y <= 9;
            if (!in) {
                EXPECT_EQ(q[0] + q[1] + q[2], 0);
            } else if (q[0] == 100) {
                ++fgn;
                EXPECT_EQ(q[2], 300);
            } else {
                EXPECT_EQ(q[1], 2);
                EXPECT_EQ(q[2], 3);
            }
        }
    EXPECT_GT(fgn, 10);
    // Line by line (no count) gives the same pixels.
    std::vector<uint16_t> lp(30 * 20 * 3, 0);
    qvimage li{};
    ASSERT_EQ(qvimage_memory(&li, lp.data(), &dims, 0, QVIM_UINT16, 16, 3, QVIM_HINT_RGB, 0), 0);
    ASSERT_EQ(qvimage_setwind(&li, 0, 0, 30, 10), 0);
    ASSERT_EQ(qvip8_drawchars3(nullptr, &li, &p, s, 2, 7, 10, 0, 0, 0, 's', fg, bg, nullptr, nullptr), 0);
    EXPECT_EQ(lp, px);
}

namespace {

// Glyph rows of a PSF1 console font (4-byte header, 256 glyphs); empty when not installed.
std::vector<uint8_t> console_font(const char *name, size_t rows)
{
    const std::string cmd = std::string("gzip -dc /usr/share/consolefonts/") + name + " 2>/dev/null";
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::vector<uint8_t> d;
    int c;
    while ((c = std::fgetc(p)) != EOF) d.push_back(static_cast<uint8_t>(c));
    ::pclose(p);
    if (d.size() < 4 + 256 * rows || d[0] != 0x36 || d[1] != 0x04) return {};
    return std::vector<uint8_t>(d.begin() + 4, d.begin() + 4 + 256 * rows);
}

}  // namespace

TEST(DrawText, GlyphsEqualTheConsoleFonts)
{
    struct {
        const char *file;
        size_t rows;
        int w, h, base;
    } fonts[] = {{"default8x16.psf.gz", 16, 7, 10, 11}, {"cp865-8x8.psf.gz", 8, 7, 7, 6}};
    for (auto &f : fonts) {
        const auto t = console_font(f.file, f.rows);
        if (t.empty()) return tooltest::missing_tool("console-data fonts");
        for (int ch = 0; ch < 256; ++ch) {
            // The 8x8 font keeps its own 'A' and the code page 437 cent, yen and guillemet.
            if (f.rows == 8 && (ch == 0x41 || ch == 0x9B || ch == 0x9D || ch == 0xAF)) continue;
            image8 im(12, 40);
            const uint8_t c = static_cast<uint8_t>(ch);
            const qvxy p{1, 25};
            const uint32_t one = 1;
            ASSERT_EQ(qvip8_drawchars3(nullptr, &im.img, &p, &c, 1, f.w, f.h, 0.0, 0, 0, 's', &one, nullptr, nullptr,
                                       nullptr),
                      0);
            for (size_t r = 0; r < f.rows; ++r)
                for (int j = 0; j < 8; ++j)
                    ASSERT_EQ(im.at(1 + j, 25 - f.base + static_cast<int>(r)), ((t[f.rows * ch + r] << j) & 0x80) ? 1 : 0)
                        << f.file << " glyph " << ch << " row " << r;
        }
    }
}

// Text and icons on a plain 8-bit image hand their pixels straight to the image's rows; drawn
// again with every pixel through the point queue (the reference path), they leave the same
// pixels, count and status: both fonts and a caller's bitmap, turned or not, with gaps and a
// background, in every mode, in a window that cuts them and in one they miss.
TEST(DrawText, TextAndIconsAsTheReference)
{
    std::vector<uint8_t> bitmap(23 * 17);
    uint32_t seed = 12345;
    for (uint8_t &b : bitmap) b = ((seed = seed * 1103515245u + 12345u) >> 28) & 1;
    const std::string words = "Qv 0123 ~wg|";
    struct drawing {
        const char *name;
        std::function<int(image8 &, int mode, const uint32_t *fg, const uint32_t *bg, int *count)> draw;
    };
    const drawing drawings[] = {
        {"8x16 text", [&](image8 &im, int mode, const uint32_t *fg, const uint32_t *bg, int *count) {
             const qvxy p{7, 9};
             return qvip8_drawchars3(nullptr, &im.img, &p, reinterpret_cast<const uint8_t *>(words.data()), words.size(),
                                     8, 16, 0.0, 1, 0, mode, fg, bg, nullptr, count);
         }},
        {"scaled turned text", [&](image8 &im, int mode, const uint32_t *fg, const uint32_t *bg, int *count) {
             const qvxy p{20, 5};
             return qvip8_drawchars3(nullptr, &im.img, &p, reinterpret_cast<const uint8_t *>(words.data()), words.size(),
                                     11, 21, 0.45, 2, 3, mode, fg, bg, nullptr, count);
         }},
        {"bitmap character", [&](image8 &im, int mode, const uint32_t *fg, const uint32_t *bg, int *count) {
             const qvxy p{30, 40};
             return qvip8_drawchars4(nullptr, &im.img, &p, bitmap.data(), 23, 17, -0.8, 12, 0, 0, mode, fg, bg, nullptr,
                                     count);
         }},
        {"icon", [&](image8 &im, int mode, const uint32_t *fg, const uint32_t *, int *count) {
             const qvxy p{50, 33}, size{23, 17}, offset{4, 6};
             return qvip8_drawicon(&im.img, &p, bitmap.data(), &size, &offset, 1, mode, fg, nullptr, count);
         }},
    };
    const int windows[][4] = {{0, 0, 160, 100}, {25, 12, 71, 49}, {140, 90, 160, 100}};
    const int modes[] = {0, 's', 'v', 'x', '+', '-'};
    for (const drawing &d : drawings)
        for (const auto &wd : windows)
            for (int mode : modes)
                for (bool with_back : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << d.name << " mode " << mode << " window " << wd[0] << ","
                                                      << wd[1] << " background " << with_back);
                    const uint32_t fg = 201, bg = 77;
                    auto run = [&](bool reference, int &count) {
                        image8 im(160, 100);
                        for (size_t i = 0; i < im.px.size(); ++i) im.px[i] = static_cast<uint8_t>(i * 7);
                        im.window(wd[0], wd[1], wd[2], wd[3]);
                        count = 5;
                        int status;
                        if (reference) {
                            qvtest::reference_on on("QV_DRAW_REFERENCE");
                            status = d.draw(im, mode, &fg, with_back ? &bg : nullptr, &count);
                        } else {
                            status = d.draw(im, mode, &fg, with_back ? &bg : nullptr, &count);
                        }
                        return std::make_pair(status, im.px);
                    };
                    int nf = 0, nr = 0;
                    const auto fast = run(false, nf), ref = run(true, nr);
                    ASSERT_EQ(fast.first, ref.first);
                    ASSERT_EQ(nf, nr);
                    ASSERT_TRUE(fast.second == ref.second);
                }
}
