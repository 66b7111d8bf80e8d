// Rendering into display images: sizes and zoom, field modes, grey tables
// (shift, rounding, dithering), look-up tables, colour order, 4:2:2 packing,
// the cursor drawn while rendering and alone, coordinates, the waterfall and
// the entry points' argument checks. Display buffers are exactly the
// window's size, so a write past them is caught under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/view_test_support.hpp"
#include "qv_colour_views.h"
#include "qv_display.h"
#include "qv_memory.h"
#include "qv_resize.h"
#include "qv_status.h"
#include "tests/reference_switch.hpp"

namespace {

using viewtest::memimg;

constexpr uint8_t kUntouched = 0xEE;

memimg grey(int w, int h, uint32_t seed = 1)
{
    memimg m(QVIM_UINT8, 1, QVIM_HINT_GREY, w, h, 8);
    m.fill(seed);
    return m;
}

memimg display(int w, int h, int pixies = 1, int hint = QVIM_HINT_GREY, int bits = 8)
{
    memimg m(QVIM_UINT8, pixies, hint, w, h, bits);
    std::fill(m.px.begin(), m.px.end(), kUntouched);
    return m;
}

int render(memimg &src, memimg &disp, int mode, int bits = 8, int flags = 0, int field = 0, qvimage *lut = nullptr)
{
    return qvio8_vgadisplay(nullptr, &src.img, lut, bits, mode, flags, field, &disp.img, nullptr, nullptr);
}

// ---- Sizes, modes and fields ------------------------------------------------------

TEST(DisplayModes, ZoomReducesAndEnlargesIntoTheUpperLeftCorner)
{
    struct Case {
        int sw, sh, dw, dh;
        int fx, fy;  // > 0: every f-th pixel; < 0: each pixel -f times
        int pw, ph;  // picture size
    };
    const Case cases[] = {
        {64, 48, 32, 24, 2, 2, 32, 24},   // every second pixel of every second line
        {10, 10, 35, 25, -3, -2, 30, 20}, // enlarged 3 x 2
        {9, 7, 4, 4, 3, 2, 3, 3},         // ceil(9/4) = 3, ceil(7/4) = 2
        {8, 8, 8, 8, 1, 1, 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " on " << c.dw << "x" << c.dh);
        memimg src = grey(c.sw, c.sh, 3);
        memimg disp = display(c.dw, c.dh);
        ASSERT_EQ(render(src, disp, 's'), 0);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                if (x >= c.pw || y >= c.ph) {
                    ASSERT_EQ(*disp.at(x, y), kUntouched) << x << "," << y;
                    continue;
                }
                const int sx = c.fx > 0 ? x * c.fx : x / -c.fx;
                const int sy = c.fy > 0 ? y * c.fy : y / -c.fy;
                ASSERT_EQ(*disp.at(x, y), *src.at(sx, sy)) << x << "," << y;
            }
    }
}

TEST(DisplayModes, OneToOneWritesOnlyTheOverlap)
{
    memimg src = grey(5, 4);
    memimg disp = display(9, 6);
    ASSERT_EQ(render(src, disp, '1'), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(*disp.at(x, y), x < 5 && y < 4 ? *src.at(x, y) : kUntouched) << x << "," << y;

    // A larger source is cropped to the display.
    memimg big = grey(12, 9, 4);
    memimg d2 = display(7, 5);
    ASSERT_EQ(render(big, d2, '1'), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(*d2.at(x, y), *big.at(x, y));
}

TEST(DisplayModes, FieldModesPickTheRightLines)
{
    // Display line -> source line (-1: not drawn), for an 8-line source on an
    // 8-line display in mode '1'.
    struct Case {
        int field;
        int src_of[8];
    };
    const Case cases[] = {
        {41, {0, -1, 2, -1, 4, -1, 6, -1}},
        {42, {-1, 1, -1, 3, -1, 5, -1, 7}},
        {1, {0, 2, 4, 6, -1, -1, -1, -1}},
        {2, {1, 3, 5, 7, -1, -1, -1, -1}},
        {21, {1, 1, 3, 3, 5, 5, 7, 7}},
        {22, {0, 0, 2, 2, 4, 4, 6, 6}},
        {0, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    memimg src(QVIM_UINT8, 1, QVIM_HINT_GREY, 3, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 3; ++x) *src.at(x, y) = static_cast<uint8_t>(10 * y + x);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        memimg disp = display(3, 8);
        ASSERT_EQ(render(src, disp, '1', 8, 0, c.field), 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(*disp.at(x, y), c.src_of[y] < 0 ? kUntouched : *src.at(x, c.src_of[y])) << y;
    }
}

TEST(DisplayModes, FieldModesInZoomNeverReadBeyondTheWindow)
{
    // 41 in mode 's': display line i shows source line 2i; the lower half asks
    // for lines past the window and is not drawn.
    memimg src(QVIM_UINT8, 1, QVIM_HINT_GREY, 4, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) *src.at(x, y) = static_cast<uint8_t>(10 * y + x);
    memimg disp = display(4, 8);
    ASSERT_EQ(render(src, disp, 's', 8, 0, 41), 0);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(*disp.at(1, y), 2 * y < 8 ? *src.at(1, 2 * y) : kUntouched) << y;
}

TEST(DisplayModes, ArgumentsAndUnsupportedLayouts)
{
    memimg src = grey(6, 4);
    memimg disp = display(6, 4);
    const std::vector<uint8_t> before = disp.px;
    EXPECT_EQ(render(src, disp, 'x'), 0);  // a letter without rendering draws nothing
    EXPECT_EQ(disp.px, before);
    EXPECT_EQ(render(src, disp, '1', 9), QV_EARG);
    EXPECT_EQ(render(src, disp, '1', -1), QV_EARG);
    EXPECT_EQ(qvio8_vgadisplay(nullptr, nullptr, nullptr, 8, '1', 0, 0, &disp.img, nullptr, nullptr), QV_EARG);
    EXPECT_EQ(qvio8_vgadisplay(nullptr, &src.img, nullptr, 8, '1', 0, 0, nullptr, nullptr, nullptr), QV_EARG);
    memimg one = grey(6, 1);
    EXPECT_EQ(render(one, disp, '1', 8, 0, 1), QV_EARG);  // a field of a one-line source
    memimg two(QVIM_UINT8, 2, 0, 6, 4, 8);
    EXPECT_EQ(render(two, disp, '1'), QV_EPIXIES);
    memimg bgr(QVIM_UINT8, 3, QVIM_HINT_BGR, 6, 4, 8);
    memimg odd422 = display(6, 4, 2, QVIM_HINT_YCRCB);
    EXPECT_EQ(render(bgr, odd422, '1'), QV_EPIXIES);
    EXPECT_EQ(disp.px, before);
    // A two-pixie display must name its 4:2:2 order: hint 0 is refused for any source, untouched.
    memimg bare422 = display(6, 4, 2, 0);
    const std::vector<uint8_t> bare_before = bare422.px;
    EXPECT_EQ(render(bgr, bare422, '1'), QV_EPIXIES);
    EXPECT_EQ(render(src, bare422, '1'), QV_EPIXIES);
    EXPECT_EQ(render(src, bare422, 'b'), QV_EPIXIES);
    EXPECT_EQ(bare422.px, bare_before);

    // Pre-LUT tables on elements wider than two bytes.
    memimg wide(QVIM_UINT32, 1, QVIM_HINT_GREY, 6, 4, 12);
    memimg lut(QVIM_UINT16, 1, QVIM_HINT_GREY, 16, 1, 12);
    EXPECT_EQ(render(wide, disp, '1', 8, QVIO8_DISPLAY_PRELUT, 0, &lut.img), QV_ETYPE);
}

// ---- Grey displays ------------------------------------------------------------------

TEST(DisplayGrey, ShiftRoundAndDither)
{
    memimg src(QVIM_UINT8, 1, QVIM_HINT_GREY, 8, 1, 8);
    std::fill(src.px.begin(), src.px.end(), 200);
    {
        memimg disp = display(8, 1);
        ASSERT_EQ(render(src, disp, '1', 4), 0);
        EXPECT_EQ(*disp.at(0, 0), 12);  // 200 >> 4
    }
    {
        memimg disp = display(8, 1, 1, QVIM_HINT_GREY, 4);
        ASSERT_EQ(render(src, disp, '1', 4), 0);
        EXPECT_EQ(*disp.at(3, 0), 13);  // min(200 + 8, 255) & 0xF0 = 208, >> 4
    }
    {
        std::fill(src.px.begin(), src.px.end(), 100);
        memimg disp = display(8, 1);
        ASSERT_EQ(render(src, disp, '1', 4, QVIO8_DISPLAY_DITHER), 0);
        const uint8_t want[8] = {6, 7, 6, 6, 6, 7, 6, 6};
        EXPECT_EQ(0, std::memcmp(disp.px.data(), want, 8));
    }
    {
        // Every bit count on an 8-bit display: v >> (8 - b).
        memimg ramp(QVIM_UINT8, 1, QVIM_HINT_GREY, 256, 1, 8);
        for (int v = 0; v < 256; ++v) ramp.px[v] = static_cast<uint8_t>(v);
        for (int b = 0; b <= 8; ++b) {
            memimg disp = display(256, 1);
            ASSERT_EQ(render(ramp, disp, '1', b), 0);
            for (int v = 0; v < 256; v += 17) ASSERT_EQ(disp.px[v], v >> (8 - b)) << b;
        }
    }
    {
        // Widths about the eight bytes the shift takes at a time, in windows, every pixel.
        for (int w : {1, 7, 8, 9, 15, 17, 33})
            for (int b : {1, 4, 7}) {
                memimg s2 = grey(w + 3, 3, static_cast<uint32_t>(w));
                memimg disp = display(w + 2, 4);
                ASSERT_EQ(qvimage_setwind(&s2.img, 2, 1, 2 + w, 3), 0);
                ASSERT_EQ(qvimage_setwind(&disp.img, 1, 1, 1 + w, 3), 0);
                ASSERT_EQ(render(s2, disp, '1', b), 0);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < w + 2; ++x) {
                        const bool in = x >= 1 && x <= w && y >= 1 && y <= 2;
                        ASSERT_EQ(*disp.at(x, y), in ? *s2.at(x + 1, y) >> (8 - b) : kUntouched) << w << " " << b;
                    }
            }
    }
}

TEST(DisplayGrey, LookUpTableAppliesOnlyWithItsFlag)
{
    memimg src(QVIM_UINT8, 1, QVIM_HINT_GREY, 256, 1, 8);
    for (int v = 0; v < 256; ++v) src.px[v] = static_cast<uint8_t>(v);
    memimg lut(QVIM_UINT8, 1, QVIM_HINT_GREY, 256, 1, 8);
    for (int v = 0; v < 256; ++v) lut.px[v] = static_cast<uint8_t>(255 - v);
    memimg d1 = display(256, 1), d2 = display(256, 1), d3 = display(256, 1, 1, QVIM_HINT_GREY, 6);
    ASSERT_EQ(render(src, d1, '1', 8, 0, 0, &lut.img), 0);
    ASSERT_EQ(render(src, d2, '1', 6, QVIO8_DISPLAY_LUT, 0, &lut.img), 0);
    ASSERT_EQ(render(src, d3, '1', 8, QVIO8_DISPLAY_LUT, 0, &lut.img), 0);
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(d1.px[v], v);
        ASSERT_EQ(d2.px[v], (255 - v) >> 2);
        ASSERT_EQ(d3.px[v], 255 - v);  // b = 8: table, no reduction
    }
    // A table that is not 256 entries long is seen as 256.
    memimg small(QVIM_UINT8, 1, QVIM_HINT_GREY, 16, 1, 8);
    for (int v = 0; v < 16; ++v) small.px[v] = static_cast<uint8_t>(16 * v);
    memimg d4 = display(256, 1);
    ASSERT_EQ(render(src, d4, '1', 8, QVIO8_DISPLAY_LUT, 0, &small.img), 0);
    EXPECT_EQ(d4.px[0x35], 0x30);
    EXPECT_EQ(d4.px[0xFF], 0xF0);
}

TEST(DisplayGrey, PreLutOnDeepSources)
{
    // A 12-bit source through an inverting 12-bit table, then to 8 bits.
    memimg src(QVIM_UINT16, 1, QVIM_HINT_GREY, 4, 1, 12);
    const uint16_t vals[4] = {0, 1000, 2048, 4095};
    std::memcpy(src.px.data(), vals, sizeof vals);
    memimg lut(QVIM_UINT16, 1, QVIM_HINT_GREY, 4096, 1, 12);
    for (int v = 0; v < 4096; ++v) {
        uint16_t t = static_cast<uint16_t>(4095 - v);
        std::memcpy(lut.px.data() + 2 * v, &t, 2);
    }
    memimg disp = display(4, 1);
    ASSERT_EQ(render(src, disp, '1', 8, QVIO8_DISPLAY_PRELUT, 0, &lut.img), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(disp.px[i], (4095 - vals[i]) >> 4, 1) << i;
}

// ---- Colour displays ------------------------------------------------------------------

TEST(DisplayColour, RedBlueOrderAndPixelSizes)
{
    struct Case {
        int sp, shint, dp, dhint;
        bool swap;
    };
    const Case cases[] = {
        {3, QVIM_HINT_RGB, 3, QVIM_HINT_BGR, true},
        {3, QVIM_HINT_BGR, 3, QVIM_HINT_BGR, false},
        {4, QVIM_HINT_RGBPAD, 3, QVIM_HINT_BGR, true},   // pixel sizes differ
        {3, QVIM_HINT_BGR, 4, QVIM_HINT_RGBPAD, true},
        {4, QVIM_HINT_BGRPAD, 4, QVIM_HINT_BGRPAD, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.shint << " on " << c.dhint);
        memimg src(QVIM_UINT8, c.sp, c.shint, 5, 3, 8);
        src.fill(7);
        memimg disp = display(5, 3, c.dp, c.dhint);
        for (int mode : {'1', 's'}) {
            ASSERT_EQ(render(src, disp, mode), 0);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    const uint8_t *s = src.at(x, y), *d = disp.at(x, y);
                    EXPECT_EQ(d[0], s[c.swap ? 2 : 0]);
                    EXPECT_EQ(d[1], s[1]);
                    EXPECT_EQ(d[2], s[c.swap ? 0 : 2]);
                }
        }
    }
}

// BGR shown on RGB, where the display's rows lie in memory and are written in
// place: lines of every length about the shuffles' 15 bytes, in a display
// window inside a larger image (nothing outside it touched), and a display
// that is the source itself.
TEST(DisplayColour, RedBlueExchangeOfLongLines)
{
    for (int w : {1, 4, 5, 6, 10, 11, 33, 200})
        for (int dx : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "width " << w << " at " << dx);
            memimg src(QVIM_UINT8, 3, QVIM_HINT_BGR, w, 3, 8);
            src.fill(static_cast<uint32_t>(w));
            memimg disp = display(w + dx + 1, 4, 3, QVIM_HINT_RGB);
            ASSERT_EQ(qvimage_setwind(&disp.img, dx, 1, dx + w, 4), 0);
            ASSERT_EQ(render(src, disp, '1'), 0);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < w + dx + 1; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const bool shown = y >= 1 && x >= dx && x < dx + w;
                        ASSERT_EQ(disp.at(x, y)[c], shown ? src.at(x - dx, y - 1)[2 - c] : kUntouched) << x << "," << y;
                    }
        }
    // The source shown on itself seen as RGB: each pixel exchanged once.
    memimg src(QVIM_UINT8, 3, QVIM_HINT_BGR, 40, 2, 8);
    src.fill(3);
    const std::vector<uint8_t> before = src.px;
    qvimage self = src.img;
    self.data.colorhint = QVIM_HINT_RGB;
    ASSERT_EQ(qvio8_vgadisplay(nullptr, &src.img, nullptr, 8, '1', 0, 0, &self, nullptr, nullptr), 0);
    for (size_t i = 0; i < before.size(); i += 3) {
        ASSERT_EQ(src.px[i], before[i + 2]);
        ASSERT_EQ(src.px[i + 1], before[i + 1]);
        ASSERT_EQ(src.px[i + 2], before[i]);
    }
}

TEST(DisplayColour, GreyOnColourAndColourOnGrey)
{
    memimg src = grey(6, 2, 9);
    memimg disp = display(6, 2, 3, QVIM_HINT_BGR);
    ASSERT_EQ(render(src, disp, '1'), 0);
    for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(disp.at(x, 1)[c], *src.at(x, 1));

    // Through a colour palette given red first: entries land blue first.
    memimg pal(QVIM_UINT8, 3, QVIM_HINT_RGB, 256, 1, 8);
    for (int v = 0; v < 256; ++v) {
        pal.at(v, 0)[0] = static_cast<uint8_t>(v);        // red
        pal.at(v, 0)[1] = static_cast<uint8_t>(v / 2);    // green
        pal.at(v, 0)[2] = static_cast<uint8_t>(255 - v);  // blue
    }
    memimg d4 = display(6, 2, 4, QVIM_HINT_BGRPAD);
    ASSERT_EQ(render(src, d4, '1', 8, QVIO8_DISPLAY_LUT, 0, &pal.img), 0);
    const int v = *src.at(2, 0);
    EXPECT_EQ(d4.at(2, 0)[0], 255 - v);
    EXPECT_EQ(d4.at(2, 0)[1], v / 2);
    EXPECT_EQ(d4.at(2, 0)[2], v);

    // A colour source on a grey display: the grey the colour view gives.
    memimg col(QVIM_UINT8, 3, QVIM_HINT_BGR, 6, 2, 8);
    col.fill(11);
    memimg g1 = display(6, 2), g2 = display(6, 2);
    ASSERT_EQ(render(col, g1, '1'), 0);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, &col.img, &g2.img, 0, QVIM_HINT_GREY, 0, 0), 0);
    EXPECT_EQ(g1.px, g2.px);
}

// ---- 4:2:2 displays ---------------------------------------------------------------------

TEST(Display422, ChromaPhaseFollowsTheWindowsLeftEdge)
{
    // Pure red, blue first: Y 75, Cr 255, Cb 85.
    memimg src(QVIM_UINT8, 3, QVIM_HINT_BGR, 4, 1, 8);
    for (int x = 0; x < 4; ++x) src.at(x, 0)[2] = 255;
    struct Case {
        int hint, left;
        uint8_t px0[2], px1[2];
    };
    const Case cases[] = {
        {QVIM_HINT_CBYCRY, 0, {255, 75}, {85, 75}},
        {QVIM_HINT_CBYCRY, 1, {85, 75}, {255, 75}},
        {QVIM_HINT_CRYCBY, 0, {85, 75}, {255, 75}},
        {QVIM_HINT_YCBYCR, 0, {75, 255}, {75, 85}},
        {QVIM_HINT_YCRYCB, 1, {75, 255}, {75, 85}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hint << " left " << c.left);
        memimg disp = display(4 + c.left, 1, 2, c.hint);
        ASSERT_EQ(qvimage_setwind(&disp.img, c.left, 0, 4 + c.left, 1), QV_OK);
        ASSERT_EQ(render(src, disp, '1'), 0);
        EXPECT_EQ(disp.at(c.left, 0)[0], c.px0[0]);
        EXPECT_EQ(disp.at(c.left, 0)[1], c.px0[1]);
        EXPECT_EQ(disp.at(c.left + 1, 0)[0], c.px1[0]);
        EXPECT_EQ(disp.at(c.left + 1, 0)[1], c.px1[1]);
    }
    // Red first gives the same bytes.
    memimg rgb(QVIM_UINT8, 3, QVIM_HINT_RGB, 4, 1, 8);
    for (int x = 0; x < 4; ++x) rgb.at(x, 0)[0] = 255;
    memimg disp = display(4, 1, 2, QVIM_HINT_CBYCRY);
    ASSERT_EQ(render(rgb, disp, '1'), 0);
    const uint8_t want[8] = {255, 75, 85, 75, 255, 75, 85, 75};
    EXPECT_EQ(0, std::memcmp(disp.px.data(), want, 8));
}

TEST(Display422, GreySourceKeepsNeutralChroma)
{
    memimg src = grey(6, 2, 5);
    for (int hint : {QVIM_HINT_CBYCRY, QVIM_HINT_YCBYCR}) {
        memimg disp = display(6, 2, 2, hint);
        ASSERT_EQ(render(src, disp, '1'), 0);
        const int yb = hint == QVIM_HINT_CBYCRY ? 1 : 0;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(disp.at(x, y)[yb], *src.at(x, y));
                EXPECT_EQ(disp.at(x, y)[1 - yb], 128);
            }
    }
}

// The packing formulas, for the expected bytes of the look-up cases.
void pack(int b, int g, int r, bool cr, bool chroma_first, uint8_t out[2])
{
    const int y = (76 * r + 150 * g + 28 * b) >> 8;
    const int c = cr ? (128 * r - 107 * g - 20 * b + 32768) >> 8 : (128 * b - 43 * r - 84 * g + 32768) >> 8;
    out[chroma_first ? 0 : 1] = static_cast<uint8_t>(c);
    out[chroma_first ? 1 : 0] = static_cast<uint8_t>(y);
}

TEST(Display422, ThroughLookUpTables)
{
    // Component c of the table maps v to (v * (c + 1) + 40 c) & 255; the
    // table is given red first, so its planes are taken in reverse.
    memimg lut(QVIM_UINT8, 3, QVIM_HINT_RGB, 256, 1, 8);
    auto entry = [](int v, int c) { return (v * (c + 1) + 40 * c) & 255; };
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c) lut.at(v, 0)[c] = static_cast<uint8_t>(entry(v, c));
    memimg g1 = grey(6, 1, 13);
    memimg bgr(QVIM_UINT8, 3, QVIM_HINT_BGR, 6, 1, 8);
    bgr.fill(14);
    for (int hint : {QVIM_HINT_CBYCRY, QVIM_HINT_YCRYCB}) {
        SCOPED_TRACE(hint);
        const bool cf = hint == QVIM_HINT_CBYCRY;
        memimg d1 = display(6, 1, 2, hint), d2 = display(6, 1, 2, hint);
        ASSERT_EQ(render(g1, d1, '1', 8, QVIO8_DISPLAY_LUT, 0, &lut.img), 0);
        ASSERT_EQ(render(bgr, d2, '1', 8, QVIO8_DISPLAY_LUT, 0, &lut.img), 0);
        for (int x = 0; x < 6; ++x) {
            const bool cr = ((x + (cf ? 0 : 1)) & 1) == 0;
            uint8_t want[2];
            const int v = *g1.at(x, 0);
            pack(entry(v, 2), entry(v, 1), entry(v, 0), cr, cf, want);  // palette entries blue first
            EXPECT_EQ(d1.at(x, 0)[0], want[0]) << x;
            EXPECT_EQ(d1.at(x, 0)[1], want[1]) << x;
            const uint8_t *s = bgr.at(x, 0);
            pack(entry(s[0], 2), entry(s[1], 1), entry(s[2], 0), cr, cf, want);
            EXPECT_EQ(d2.at(x, 0)[0], want[0]) << x;
            EXPECT_EQ(d2.at(x, 0)[1], want[1]) << x;
        }
    }
    // A grey table on a grey source: the luma bytes through it.
    memimg inv(QVIM_UINT8, 1, QVIM_HINT_GREY, 256, 1, 8);
    for (int v = 0; v < 256; ++v) inv.px[v] = static_cast<uint8_t>(255 - v);
    memimg d3 = display(6, 1, 2, QVIM_HINT_YCBYCR);
    ASSERT_EQ(render(g1, d3, '1', 8, QVIO8_DISPLAY_LUT, 0, &inv.img), 0);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(d3.at(x, 0)[0], 255 - *g1.at(x, 0));
        EXPECT_EQ(d3.at(x, 0)[1], 128);
    }

    // Colour onto colour through the planes, with and without the exchange.
    for (int shint : {QVIM_HINT_BGR, QVIM_HINT_RGB}) {
        SCOPED_TRACE(shint);
        memimg src(QVIM_UINT8, 3, shint, 6, 1, 8);
        src.fill(15);
        memimg d = display(6, 1, 4, QVIM_HINT_BGRPAD);
        ASSERT_EQ(render(src, d, '1', 8, QVIO8_DISPLAY_LUT, 0, &lut.img), 0);
        const bool swap = shint == QVIM_HINT_RGB;
        for (int x = 0; x < 6; ++x) {
            const uint8_t *a = src.at(x, 0);
            EXPECT_EQ(d.at(x, 0)[0], entry(a[swap ? 2 : 0], 2));
            EXPECT_EQ(d.at(x, 0)[1], entry(a[1], 1));
            EXPECT_EQ(d.at(x, 0)[2], entry(a[swap ? 0 : 2], 0));
            EXPECT_EQ(d.at(x, 0)[3], 0);  // the pad: no stale buffer bytes
        }
    }
}

// ---- Cursor -------------------------------------------------------------------------------

struct cursor_fixture {
    memimg src = grey(20, 10, 21);
    memimg disp = display(20, 10);
    memimg cur{QVIM_UINT8, 1, QVIM_HINT_GREY, 30, 1, 8};
    cursor_fixture()
    {
        for (int i = 0; i < 30; ++i) cur.px[i] = static_cast<uint8_t>(200 + i % 50);
    }
};

TEST(DisplayCursor, DrawnWhileRenderingAndKeptInTheCursorImage)
{
    cursor_fixture f;
    const std::vector<uint8_t> cursor_px = f.cur.px;
    qvxy pos{5, 7};
    ASSERT_EQ(qvio8_vgadisplay(nullptr, &f.src.img, nullptr, 8, '1', 0, 0, &f.disp.img, &pos, &f.cur.img), 1);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(*f.disp.at(x, 7), cursor_px[10 + x]);
        EXPECT_EQ(f.cur.px[10 + x], *f.src.at(x, 7));
    }
    for (int r = 0; r < 10; ++r) {
        if (r == 7) continue;
        EXPECT_EQ(*f.disp.at(5, r), cursor_px[r]) << r;
        EXPECT_EQ(f.cur.px[r], *f.src.at(5, r)) << r;
        EXPECT_EQ(*f.disp.at(4, r), *f.src.at(4, r));
    }
    EXPECT_EQ(f.cur.px[7], cursor_px[7]);  // the crossing pixel belongs to the row

    // The stand-alone cursor at the same position takes it off again.
    ASSERT_GT(qvio8_vgacursor(nullptr, &f.src.img, '1', 0, &f.disp.img, &pos, &f.cur.img), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(*f.disp.at(x, y), *f.src.at(x, y));
    EXPECT_EQ(f.cur.px, cursor_px);
}

TEST(DisplayCursor, StandAloneTwiceRestoresBothImages)
{
    const qvxy positions[] = {{5, 7}, {0, 0}, {19, 9}, {3, 0}, {0, 9}};
    for (qvxy p0 : positions) {
        SCOPED_TRACE(testing::Message() << p0.x << "," << p0.y);
        cursor_fixture f;
        ASSERT_EQ(render(f.src, f.disp, '1'), 0);
        const std::vector<uint8_t> d0 = f.disp.px, c0 = f.cur.px;
        qvxy pos = p0;
        ASSERT_GT(qvio8_vgacursor(nullptr, &f.src.img, '1', 0, &f.disp.img, &pos, &f.cur.img), 0);
        // The row and column show the cursor image.
        for (int x = 0; x < 20; ++x) ASSERT_EQ(*f.disp.at(x, p0.y), c0[10 + x]);
        for (int r = 0; r < 10; ++r)
            if (r != p0.y) {
                ASSERT_EQ(*f.disp.at(p0.x, r), c0[r]);
            }
        ASSERT_GT(qvio8_vgacursor(nullptr, &f.src.img, '1', 0, &f.disp.img, &pos, &f.cur.img), 0);
        EXPECT_EQ(f.disp.px, d0);
        EXPECT_EQ(f.cur.px, c0);
    }
}

TEST(DisplayCursor, PositionsNotShownChangeNothing)
{
    cursor_fixture f;
    ASSERT_EQ(render(f.src, f.disp, '1'), 0);
    const std::vector<uint8_t> d0 = f.disp.px, c0 = f.cur.px;
    for (qvxy pos : {qvxy{25, 3}, qvxy{3, -1}, qvxy{-4, 12}}) {
        EXPECT_EQ(qvio8_vgacursor(nullptr, &f.src.img, '1', 0, &f.disp.img, &pos, &f.cur.img), 0);
        EXPECT_EQ(qvio8_vgadisplay(nullptr, &f.src.img, nullptr, 8, '1', 0, 0, &f.disp.img, &pos, &f.cur.img), 0);
    }
    EXPECT_EQ(f.disp.px, d0);
    EXPECT_EQ(f.cur.px, c0);
    qvxy pos{1, 1};
    EXPECT_EQ(qvio8_vgacursor(nullptr, &f.src.img, '1', 0, &f.disp.img, nullptr, &f.cur.img), QV_EARG);
    memimg shortcur(QVIM_UINT8, 1, QVIM_HINT_GREY, 29, 1, 8);
    EXPECT_EQ(qvio8_vgacursor(nullptr, &f.src.img, '1', 0, &f.disp.img, &pos, &shortcur.img), QV_EARG);
    EXPECT_EQ(f.disp.px, d0);
}

TEST(DisplayCursor, ColourDisplayAndFieldModes)
{
    // Field mode 41 draws even rows only: the cursor column is exchanged on
    // those, and the stand-alone call then restores every pixel.
    memimg src(QVIM_UINT8, 3, QVIM_HINT_BGR, 8, 6, 8);
    src.fill(4);
    memimg disp = display(8, 6, 3, QVIM_HINT_BGR);
    memimg cur(QVIM_UINT8, 3, QVIM_HINT_BGR, 14, 1, 8);
    cur.fill(5);
    const std::vector<uint8_t> c0 = cur.px;
    qvxy pos{2, 2};
    ASSERT_EQ(qvio8_vgadisplay(nullptr, &src.img, nullptr, 8, '1', 0, 41, &disp.img, &pos, &cur.img), 1);
    EXPECT_EQ(0, std::memcmp(disp.at(2, 4), &c0[3 * 4], 3));
    EXPECT_EQ(*disp.at(2, 3), kUntouched);
    EXPECT_EQ(0, std::memcmp(disp.at(0, 2), &c0[3 * 6], 3 * 8));
}

// ---- Coordinates ------------------------------------------------------------------------

TEST(DisplayCoordinates, MapsBothWays)
{
    memimg s100 = grey(100, 100);
    memimg d200 = display(200, 50);
    qvxy p{10, 10};
    ASSERT_EQ(qvio8_vgacoord(&s100.img, 'b', 0, &d200.img, &p), 1);
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 5);
    ASSERT_EQ(qvio8_vgacoord1(&s100.img, 'b', 0, &d200.img, &p), 1);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 10);

    memimg s10 = grey(10, 10);
    memimg d35 = display(35, 25);
    p = {7, 1};
    ASSERT_EQ(qvio8_vgacoord(&s10.img, 's', 0, &d35.img, &p), 1);  // zoom -3
    EXPECT_EQ(p.x, 21);
    memimg s64 = grey(64, 48);
    memimg d32 = display(32, 24);
    p = {7, 1};
    ASSERT_EQ(qvio8_vgacoord(&s64.img, 's', 0, &d32.img, &p), 1);  // zoom 2
    EXPECT_EQ(p.x, 3);
    p = {63, 47};
    ASSERT_EQ(qvio8_vgacoord(&s64.img, 's', 0, &d32.img, &p), 1);
    EXPECT_EQ(p.x, 31);
    EXPECT_EQ(p.y, 23);
    p = {64, 0};
    EXPECT_EQ(qvio8_vgacoord(&s64.img, '1', 0, &d32.img, &p), 0);

    // Field mode 1 halves y on the way to the display and doubles it back.
    memimg s8 = grey(8, 8);
    memimg d8 = display(8, 8);
    p = {3, 6};
    ASSERT_EQ(qvio8_vgacoord(&s8.img, '1', 1, &d8.img, &p), 1);
    EXPECT_EQ(p.y, 3);
    ASSERT_EQ(qvio8_vgacoord1(&s8.img, '1', 1, &d8.img, &p), 1);
    EXPECT_EQ(p.y, 6);

    // Nearest fit: display pixel -> source pixel -> a display pixel showing it.
    memimg d17 = display(17, 23);
    for (int x = 0; x < 17; ++x) {
        qvxy q{x, x};
        ASSERT_EQ(qvio8_vgacoord1(&s8.img, 'n', 0, &d17.img, &q), 1);
        ASSERT_EQ(qvio8_vgacoord(&s8.img, 'n', 0, &d17.img, &q), 1);
        qvxy back = q;
        ASSERT_EQ(qvio8_vgacoord1(&s8.img, 'n', 0, &d17.img, &back), 1);
        qvxy again{x, x};
        qvio8_vgacoord1(&s8.img, 'n', 0, &d17.img, &again);
        EXPECT_EQ(back.x, again.x);
    }

    // The window forms take a rectangle and give the same answers.
    const qvxywind w{{3, 4}, {203, 54}};
    p = {10, 10};
    ASSERT_EQ(qvio8_GDICoord(&s100.img, 'b', 0, nullptr, &w, &p), 1);
    EXPECT_EQ(p.x, 20);
    ASSERT_EQ(qvio8_GDICoord1(&s100.img, 'b', 0, nullptr, &w, &p), 1);
    EXPECT_EQ(p.x, 10);
    const qvxywind empty{{3, 4}, {3, 54}};
    EXPECT_EQ(qvio8_GDICoord(&s100.img, 'b', 0, nullptr, &empty, &p), QV_EARG);
    EXPECT_EQ(qvio8_GDICoord(&s100.img, 'b', 0, nullptr, nullptr, &p), QV_EARG);
    EXPECT_EQ(qvio8_vgacoord(&s100.img, 'b', 0, &d200.img, nullptr), QV_EARG);
    memimg one = grey(5, 1);
    EXPECT_EQ(qvio8_vgacoord(&one.img, '1', 2, &d200.img, &p), QV_EARG);
}

// ---- Resizing fits ------------------------------------------------------------------------

TEST(DisplayFit, SameAsTheResizingCopyIntoAMemoryImage)
{
    for (int mode : {'b', 'n', 'o'}) {
        for (int pixies : {1, 3}) {
            SCOPED_TRACE(testing::Message() << char(mode) << " pixies " << pixies);
            memimg src(QVIM_UINT8, pixies, pixies == 1 ? QVIM_HINT_GREY : QVIM_HINT_BGR, 23, 17, 8);
            src.fill(8);
            memimg disp = display(40, 9, pixies, pixies == 1 ? QVIM_HINT_GREY : QVIM_HINT_BGR);
            memimg ref(QVIM_UINT8, pixies, pixies == 1 ? QVIM_HINT_GREY : QVIM_HINT_BGR, 40, 9, 8);
            ASSERT_EQ(render(src, disp, mode), 0);
            if (mode == 'b') ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, &src.img, &ref.img, mode, 0), 0);
            else ASSERT_EQ(qvip8_copyinterpnearest(nullptr, &src.img, &ref.img, mode, 0), 0);
            EXPECT_EQ(disp.px, ref.px);
        }
    }
    // A 16-bit source is seen as 8-bit values first.
    memimg deep(QVIM_UINT16, 1, QVIM_HINT_GREY, 4, 4, 16);
    for (int i = 0; i < 16; ++i) {
        uint16_t v = static_cast<uint16_t>(i * 4096);
        std::memcpy(deep.px.data() + 2 * i, &v, 2);
    }
    memimg disp = display(4, 4);
    ASSERT_EQ(render(deep, disp, 'n'), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(disp.px[i], i * 16);
}

// ---- Abort ---------------------------------------------------------------------------------

struct counting_abort {
    qvabort ab{};
    int calls = 0;
    int answer_from = 1 << 30;  // call index from which the answer is nonzero
    int answer = 0;
    std::vector<std::pair<int, int>> args;
};

int counting_f(qvabort *self, int a, int b)
{
    auto *c = reinterpret_cast<counting_abort *>(self);
    c->args.emplace_back(a, b);
    return c->calls++ >= c->answer_from ? c->answer : 0;
}

TEST(DisplayAbort, FirstAnswerAndLineChecks)
{
    memimg src = grey(4, 20);
    {
        counting_abort c;
        c.ab.f = counting_f;
        c.answer_from = 0;
        c.answer = 9;
        memimg disp = display(4, 20);
        EXPECT_EQ(qvio8_vgadisplay(&c.ab, &src.img, nullptr, 8, '1', 0, 0, &disp.img, nullptr, nullptr), 9);
        EXPECT_EQ(c.calls, 2);
        EXPECT_EQ(disp.px, std::vector<uint8_t>(80, kUntouched));
    }
    {
        // '1' asks every eighth line and stops silently.
        counting_abort c;
        c.ab.f = counting_f;
        c.answer_from = 2;
        c.answer = 5;
        memimg disp = display(4, 20);
        EXPECT_EQ(qvio8_vgadisplay(&c.ab, &src.img, nullptr, 8, '1', 0, 0, &disp.img, nullptr, nullptr), 0);
        ASSERT_EQ(c.args.size(), 3u);
        EXPECT_EQ(c.args[1], std::make_pair(0, 20));
        EXPECT_EQ(c.args[2], std::make_pair(8, 20));
        EXPECT_EQ(*disp.at(0, 7), *src.at(0, 7));
        EXPECT_EQ(*disp.at(0, 8), kUntouched);
    }
    {
        // The fits return the copy's answer.
        counting_abort c;
        c.ab.f = counting_f;
        c.answer_from = 1;
        c.answer = 4;
        memimg disp = display(8, 30);
        EXPECT_EQ(qvio8_vgadisplay(&c.ab, &src.img, nullptr, 8, 'n', 0, 0, &disp.img, nullptr, nullptr), 4);
    }
}

// The one-to-one copy of 8-bit grey rows straight between memory images against the line
// walk (QV_DISPLAY_REFERENCE): the same display bytes, status and abort questions for widths
// around the vector widths, 1 x N and N x 1, windows of larger images (rows apart in memory),
// field modes, abort answers, displays smaller and larger than the source, a display over the
// source's own memory and a display that takes 7 of its 8 bits (the line walk).
TEST(DisplayModes, OneToOneStraightRowsMatchTheLineWalk)
{
    struct outcome {
        int status;
        std::vector<uint8_t> px;
        std::vector<std::pair<int, int>> asked;
        bool operator==(const outcome &) const = default;
    };
    auto run = [](int sw, int sh, const int (&swin)[4], int dw, int dh, const int (&dwin)[4], int field, int stop,
                  int bits, bool reference) {
        memimg src = grey(sw, sh, static_cast<uint32_t>(sw * 31 + sh));
        memimg disp = display(dw, dh, 1, QVIM_HINT_GREY, bits);
        if (swin[2]) {
            EXPECT_EQ(qvimage_setwind(&src.img, swin[0], swin[1], swin[2], swin[3]), 0);
        }
        if (dwin[2]) {
            EXPECT_EQ(qvimage_setwind(&disp.img, dwin[0], dwin[1], dwin[2], dwin[3]), 0);
        }
        counting_abort c;
        c.ab.f = counting_f;
        c.answer_from = stop;
        c.answer = 6;
        if (reference) qvtest::set_switch("QV_DISPLAY_REFERENCE", "1");
        const int st = qvio8_vgadisplay(stop >= 0 ? &c.ab : nullptr, &src.img, nullptr, 8, '1', 0, field, &disp.img,
                                        nullptr, nullptr);
        qvtest::set_switch("QV_DISPLAY_REFERENCE", nullptr);
        return outcome{st, disp.px, c.args};
    };
    const int whole[4] = {0, 0, 0, 0};
    int cases = 0;
    for (int w : {1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130})
        for (int h : {1, 2, 9, 20})
            for (int field : {0, 1, 2, 41, 42})
                for (int stop : {-1, 1 << 30, 2}) {
                    if (field && h == 1) continue;  // one line has no fields
                    const std::string what = std::to_string(w) + "x" + std::to_string(h) + " field " +
                                             std::to_string(field) + " stop " + std::to_string(stop);
                    // Whole images (rows follow one another), then windows of larger ones.
                    const outcome a = run(w, h, whole, w, h, whole, field, stop, 8, false);
                    ASSERT_EQ(a, run(w, h, whole, w, h, whole, field, stop, 8, true)) << what;
                    const int sw[4] = {3, 2, 3 + w, 2 + h}, dwn[4] = {1, 4, 1 + w, 4 + h};
                    const outcome b = run(w + 5, h + 3, sw, w + 3, h + 6, dwn, field, stop, 8, false);
                    ASSERT_EQ(b, run(w + 5, h + 3, sw, w + 3, h + 6, dwn, field, stop, 8, true)) << what;
                    ++cases;
                }
    // Displays cropping the source and larger than it, and a 7-bit display.
    for (auto [sw, sh, dw, dh] : std::vector<std::array<int, 4>>{{40, 30, 17, 9}, {9, 5, 33, 21}, {64, 1, 1, 64}}) {
        for (int bits : {8, 7}) {
            const outcome a = run(sw, sh, whole, dw, dh, whole, 0, -1, bits, false);
            ASSERT_EQ(a, run(sw, sh, whole, dw, dh, whole, 0, -1, bits, true)) << sw << "x" << sh;
        }
    }
    ASSERT_GT(cases, 500);
    // A display over the source's memory, a row below it: the rows overlap, and
    // the line walk writes them.
    for (bool reference : {false, true}) {
        memimg src = grey(32, 12, 5);
        qvimage over{};
        qvxy dims{32, 11};
        ASSERT_EQ(qvimage_memory(&over, src.px.data() + 32, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
        if (reference) qvtest::set_switch("QV_DISPLAY_REFERENCE", "1");
        std::vector<uint8_t> expect(src.px);
        ASSERT_EQ(qvio8_vgadisplay(nullptr, &src.img, nullptr, 8, '1', 0, 0, &over, nullptr, nullptr), 0);
        qvtest::set_switch("QV_DISPLAY_REFERENCE", nullptr);
        // Each row copied down before the next is read: the first row everywhere.
        for (int y = 1; y < 12; ++y)
            ASSERT_EQ(0, std::memcmp(src.px.data() + 32 * y, expect.data(), 32)) << y << (reference ? " plain" : "");
    }
}

// ---- Init, Draw, Done ----------------------------------------------------------------------

TEST(DisplayState, InitDrawDone)
{
    memimg src = grey(6, 4);
    memimg disp = display(6, 4);
    qvio8_displaystate *st = nullptr;
    ASSERT_EQ(qvio8_vgadisplayInit(nullptr, &st, &src.img, nullptr, 8, 's', 0, 0, &disp.img, nullptr, nullptr), 0);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(qvio8_vgadisplayInit(nullptr, &st, &src.img, nullptr, 8, 's', 0, 0, &disp.img, nullptr, nullptr),
              QV_EARG);
    EXPECT_EQ(qvio8_vgadisplayDraw(nullptr, &st, &src.img, nullptr, 8, 's', 0, 0, &disp.img), 0);
    EXPECT_EQ(disp.px, std::vector<uint8_t>(24, kUntouched));
    EXPECT_EQ(qvio8_vgadisplayDone(), 0);
    qvfreep(&st);
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(qvio8_vgadisplayDraw(nullptr, &st, &src.img, nullptr, 8, 's', 0, 0, &disp.img), QV_EARG);
    EXPECT_EQ(qvio8_vgadisplayInit(nullptr, nullptr, &src.img, nullptr, 8, 's', 0, 0, &disp.img, nullptr, nullptr),
              QV_EARG);
    memimg two(QVIM_UINT8, 2, 0, 6, 4, 8);
    EXPECT_EQ(qvio8_vgadisplayInit(nullptr, &st, &two.img, nullptr, 8, 's', 0, 0, &disp.img, nullptr, nullptr),
              QV_EPIXIES);
    EXPECT_EQ(st, nullptr);
}

// ---- Waterfall -----------------------------------------------------------------------------

// The abort callback drives the waterfall: each call writes a new source
// line (value 10 k + x for line k) and bumps the counter, until the counter
// reaches `stop`.
struct waterfall_driver {
    qvabort ab{};
    int counter = 0;
    int stop = 0;
    memimg *src = nullptr;
    std::vector<int> callbacks;
};

int waterfall_abort(qvabort *self, int, int)
{
    auto *w = reinterpret_cast<waterfall_driver *>(self);
    if (w->counter >= w->stop) return 3;
    ++w->counter;
    for (int x = 0; x < w->src->w; ++x) *w->src->at(x, 0) = static_cast<uint8_t>(10 * w->counter + x);
    return 0;
}
int waterfall_counter(void *user) { return static_cast<waterfall_driver *>(user)->counter; }
void waterfall_line(void *data, qvimage *, int dir, int every)
{
    static_cast<waterfall_driver *>(data)->callbacks.push_back(dir * 100 + every);
}

TEST(DisplayWaterfall, ScrollsDownOneLinePerCounterChange)
{
    memimg src = grey(4, 1);
    memimg disp = display(4, 6);
    waterfall_driver w;
    w.ab.f = waterfall_abort;
    w.src = &src;
    w.stop = 5;  // lines 2..5 are drawn
    int32_t stats[3] = {};
    EXPECT_EQ(qvio8_vgawaterfall(&w.ab, waterfall_counter, &w, &src.img, nullptr, 8, '1', 0, 0, &disp.img, 1, nullptr,
                                 nullptr, stats),
              3);
    EXPECT_EQ(stats[0], 1);
    EXPECT_EQ(stats[1], 5);
    EXPECT_EQ(stats[2], 4);
    // Newest on top (line 0 keeps it after the move), older below.
    const int want[6] = {5, 5, 4, 3, 2, -1};
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(*disp.at(1, y), want[y] < 0 ? kUntouched : 10 * want[y] + 1) << y;
}

TEST(DisplayWaterfall, BlocksWithALineCallback)
{
    for (int dir : {0, 1}) {
        SCOPED_TRACE(dir);
        memimg src = grey(3, 1);
        memimg disp = display(3, 10);
        waterfall_driver w;
        w.ab.f = waterfall_abort;
        w.src = &src;
        w.stop = 5;  // four lines: 2, 3, 4, 5
        EXPECT_EQ(qvio8_vgawaterfall(&w.ab, waterfall_counter, &w, &src.img, nullptr, 8, 's', 0, dir, &disp.img, 4,
                                     waterfall_line, &w, nullptr),
                  3);
        ASSERT_EQ(w.callbacks.size(), 1u);
        EXPECT_EQ(w.callbacks[0], (dir ? 100 : 0) + 4);
        // dir 0: lines 3, 2, 1, 0; else dh - 4 .. dh - 1 with dh = 8.
        for (int i = 0; i < 4; ++i) {
            const int y = dir == 0 ? 3 - i : 4 + i;
            EXPECT_EQ(*disp.at(0, y), 10 * (2 + i)) << i;
        }
    }
}

TEST(DisplayWaterfall, Arguments)
{
    memimg src = grey(3, 1);
    memimg disp = display(3, 4);
    waterfall_driver w;
    w.ab.f = waterfall_abort;
    w.src = &src;
    w.stop = 100;
    EXPECT_EQ(qvio8_vgawaterfall(&w.ab, nullptr, &w, &src.img, nullptr, 8, '1', 0, 0, &disp.img, 1, nullptr, nullptr,
                                 nullptr),
              QV_EARG);
    EXPECT_EQ(qvio8_vgawaterfall(&w.ab, waterfall_counter, &w, &src.img, nullptr, 8, '1', 0, 0, &disp.img, 0, nullptr,
                                 nullptr, nullptr),
              QV_EARG);
    EXPECT_EQ(qvio8_vgawaterfall(&w.ab, waterfall_counter, &w, &src.img, nullptr, 8, '1', 0, 0, &disp.img, 5, nullptr,
                                 nullptr, nullptr),
              QV_EARG);
    EXPECT_EQ(qvio8_vgawaterfall(&w.ab, waterfall_counter, &w, &src.img, nullptr, 9, '1', 0, 0, &disp.img, 1, nullptr,
                                 nullptr, nullptr),
              QV_EARG);
    EXPECT_EQ(disp.px, std::vector<uint8_t>(12, kUntouched));
}

}  // namespace
