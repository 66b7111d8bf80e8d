// 4:2:2 kernels: the worked colours, the phase of the chrominance sequence, the
// two byte orders, and every 8-bit colour against the fixed formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qv_colour_kernels.h"

namespace {

int luma(int r, int g, int b) { return (76 * r + 150 * g + 28 * b) >> 8; }
int chroma_r(int r, int g, int b) { return (128 * r - 107 * g - 20 * b + 32768) >> 8; }
int chroma_b(int r, int g, int b) { return (128 * b - 43 * r - 84 * g + 32768) >> 8; }

TEST(Colour422, WorkedColours)
{
    struct Case { int r, g, b, y, cr, cb; };
    for (Case c : {Case{255, 255, 255, 253, 128, 128}, Case{0, 0, 0, 0, 128, 128}, Case{255, 0, 0, 75, 255, 85},
                   Case{0, 0, 255, 27, 108, 255}}) {
        const uint8_t rgb[6] = {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)};
        uint8_t out[4] = {};
        npfclx1_RGBtoYUYV_std(rgb, out, 3, 2, 2, 0, nullptr);  // Cr first
        EXPECT_EQ(c.y, out[0]);
        EXPECT_EQ(c.cr, out[1]);
        EXPECT_EQ(c.y, out[2]);
        EXPECT_EQ(c.cb, out[3]);
    }
}

TEST(Colour422, PhaseAndByteOrder)
{
    // Four different pixels, so that each position shows which chrominance it has.
    const uint8_t rgb[12] = {255, 0, 0, 0, 0, 255, 10, 200, 30, 90, 90, 250};
    const uint8_t bgr[12] = {0, 0, 255, 255, 0, 0, 30, 200, 10, 250, 90, 90};
    for (int phase : {0, 1, 2, 7, -1}) {
        uint8_t want_yuyv[8], want_uyvy[8];
        for (int i = 0; i < 4; ++i) {
            int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            int c = ((phase + i) & 1) ? chroma_b(r, g, b) : chroma_r(r, g, b);
            want_yuyv[2 * i] = uint8_t(luma(r, g, b));
            want_yuyv[2 * i + 1] = uint8_t(c);
            want_uyvy[2 * i] = uint8_t(c);
            want_uyvy[2 * i + 1] = uint8_t(luma(r, g, b));
        }
        struct K { pfclxfunc k; const uint8_t *src; const uint8_t *want; };
        for (K k : {K{npfclx1_RGBtoYUYV_std, rgb, want_yuyv}, K{npfclx1_BGRtoYUYV_std, bgr, want_yuyv},
                    K{npfclx1_RGBtoUYVY_std, rgb, want_uyvy}, K{npfclx1_BGRtoUYVY_std, bgr, want_uyvy}}) {
            uint8_t out[8];
            k.k(k.src, out, 3, 2, 4, phase, nullptr);
            for (int j = 0; j < 8; ++j) EXPECT_EQ(k.want[j], out[j]) << "phase " << phase << " byte " << j;
        }
    }
    // Value 1: Y Cb Y Cr Y Cb Y Cr; value 0: Y Cr Y Cb ...
    const uint8_t red4[12] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    uint8_t out[8];
    npfclx1_RGBtoYUYV_std(red4, out, 3, 2, 4, 1, nullptr);
    const uint8_t want1[8] = {75, 85, 75, 255, 75, 85, 75, 255};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(want1[j], out[j]);
}

TEST(Colour422, EveryColourFromFourBytePixels)
{
    // All 2^24 colours would be slow under the sanitizers; every colour with
    // components on a step of 3 covers the whole range and both ends.
    std::vector<uint8_t> src, out;
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 3) src.insert(src.end(), {uint8_t(b), uint8_t(g), uint8_t(r), 0xEE});
    const size_t n = src.size() / 4;
    out.assign(2 * n + 2, 0x5A);
    npfclx1_BGRtoUYVY_std(src.data(), out.data(), 4, 2, n, 3, nullptr);
    for (size_t i = 0; i < n; ++i) {
        int b = src[4 * i], g = src[4 * i + 1], r = src[4 * i + 2];
        int c = ((3 + i) & 1) ? chroma_b(r, g, b) : chroma_r(r, g, b);
        ASSERT_EQ(c, out[2 * i]) << i;
        ASSERT_EQ(luma(r, g, b), out[2 * i + 1]) << i;
    }
    EXPECT_EQ(0x5A, out[2 * n]);  // nothing written past the last pair
    npfclx1_BGRtoUYVY_std(src.data(), out.data(), 4, 2, 0, 3, nullptr);
    EXPECT_EQ(0x5A, out[2 * n + 1]);
}

TEST(Colour422, CountZeroWritesNothing)
{
    const uint8_t src[3] = {1, 2, 3};
    uint8_t out[2] = {7, 7};
    npfclx1_RGBtoYUYV_std(src, out, 3, 2, 0, 0, nullptr);
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(7, out[1]);
}

}  // namespace
