/*
 * Pins an 8x8 bitmap font and a set of histogram and lookup-table helpers to known results. The
 * font tests start from packed glyphs, eight bytes with the leftmost pixel in the top bit, compare
 * them with a binary file, then check their expansion to one byte per pixel. The curve tests feed
 * hand-made histograms to the threshold search and compare the 256-entry tables with fixed values
 * or a formula.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qv_curves.h"
#include "qv_font.h"

TEST(Font8x8, GlyphRows)
{
    uint8_t g[8];
    bioscgg1(0x41, g);
    const uint8_t a[8] = {0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0x00};
    EXPECT_EQ(std::memcmp(g, a, 8), 0);
    // Codes outside 0..255 wrap to their low byte instead of reading past the table.
    uint8_t h[8];
    bioscgg1(0x141, h);
    EXPECT_EQ(std::memcmp(h, a, 8), 0);
    bioscgg1(-1, g);
    bioscgg1(0xFF, h);
    EXPECT_EQ(std::memcmp(g, h, 8), 0);
    EXPECT_EQ(bioscoproc(), 1);
}

TEST(Font8x8, TableMatchesGlyphFile)
{
    std::FILE *f = std::fopen(QV_TEST_DATA_DIR "/font8x8.bin", "rb");
    ASSERT_NE(f, nullptr) << QV_TEST_DATA_DIR "/font8x8.bin";
    std::vector<uint8_t> bin(2048);
    ASSERT_EQ(std::fread(bin.data(), 1, 2048, f), 2048u);
    std::fclose(f);
    for (int c = 0; c < 256; ++c) {
        uint8_t g[8];
        bioscgg1(c, g);
        // Glyph c takes the eight bytes from offset 8 * c, so 256 glyphs fill the 2048 bytes read.
        ASSERT_EQ(std::memcmp(g, bin.data() + 8 * c, 8), 0) << c;
    }
}

TEST(Font8x8, Expansion)
{
    uint8_t out[80];
    std::memset(out, 0x55, sizeof out);
    bioscgg(0xDB, out, 2);
    // Eight rows of 8 + 2 bytes fill the buffer; the two skipped bytes after each row must keep
    // the 0x55 fill.
    for (int i = 0; i < 80; ++i) {
        const bool in_row = i < 78 && i % 10 < 8;
        EXPECT_EQ(out[i], in_row ? 0xFF : 0x55) << i;
    }
    std::memset(out, 0x55, sizeof out);
    bioscgg(0x00, out, 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 0);
    EXPECT_EQ(out[64], 0x55);
    bioscgg(0x41, out, 0);
    for (int col = 0; col < 8; ++col) EXPECT_EQ(out[col], (0x38 & (0x80 >> col)) ? 0xFF : 0) << col;
}

TEST(Curves, BimodalThreshold)
{
    std::vector<uint64_t> h(64, 0);
    for (int i = 10; i <= 14; ++i) h[i] = 5;
    for (int i = 40; i <= 45; ++i) h[i] = 5;
    // The empty bins 15 to 39 number 25, and the second run starts at 40: 40 - 25 / 2 = 28.
    EXPECT_EQ(pfhist_thresholdbm(h.data(), 64), 28);
    h[30] = 1;   // a lone count drops out at level 2
    EXPECT_EQ(pfhist_thresholdbm(h.data(), 64), 28);
    std::vector<uint64_t> near(64, 0);
    for (int i = 10; i <= 14; ++i) near[i] = 5;
    for (int i = 20; i <= 25; ++i) near[i] = 5;
    // Only five empty bins part these runs; the result is 0, as for a single peak or an empty
    // histogram.
    EXPECT_EQ(pfhist_thresholdbm(near.data(), 64), 0);
    std::vector<uint64_t> one(64, 0);
    one[7] = 100;
    EXPECT_EQ(pfhist_thresholdbm(one.data(), 64), 0);
    std::vector<uint64_t> none(64, 0);
    EXPECT_EQ(pfhist_thresholdbm(none.data(), 64), 0);
    // Whole-image counts: levels jump from count to count, so this answers at once.
    std::vector<uint64_t> big(256, 0);
    for (int i = 0; i < 20; ++i) big[i] = 1000000000000ull + i;
    big[100] = 3;   // joins the dark run's side only at low levels
    for (int i = 200; i < 220; ++i) big[i] = 5000000000000ull;
    EXPECT_EQ(pfhist_thresholdbm(big.data(), 256), 200 - 180 / 2);
}

TEST(Curves, Tables)
{
    uint8_t lut[256];
    pflut8_log(lut);
    const int logs[5] = {0, 31, 50, 63, 74};
    for (int n = 0; n < 5; ++n) EXPECT_EQ(lut[n], logs[n]);
    EXPECT_EQ(lut[255], 255);
    // The 0.1 keeps rounding error from truncating the last entry to 254; n = 1 gives 31.97,
    // stored as 31.
    for (int n = 0; n < 256; ++n)
        EXPECT_EQ(lut[n], static_cast<int>(std::log(n + 1.0) * 255.0 / 5.54517744448 + 0.1)) << n;
    pflut8_exp(lut);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[253], 244);
    EXPECT_EQ(lut[254], 249);
    EXPECT_EQ(lut[255], 255);
    pflut8_gamma(lut, 1.0);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(lut[n], n);
    pflut8_gamma(lut, 2.2);
    // 255 * (128 / 255)^2.2 is about 55.98, so the entry is rounded, not truncated.
    EXPECT_EQ(lut[128], 56);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 255);
    pflut8_gamma(lut, 0.0);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(lut[n], 255);
    pflut8_gamma(lut, -1.0);   // beyond the table's range everywhere: clamped
    for (int n = 0; n < 256; ++n) EXPECT_EQ(lut[n], 255);
    pflut8_gamma(lut, NAN);
    for (int n = 1; n < 256; ++n) EXPECT_LE(lut[n], 255);
}
