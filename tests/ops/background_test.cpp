// Background normalisation on its three roads (map, direct, floating-point
// log), speckle repair along mask lines, and blending of window interiors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qv_background_ops.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

TEST(NormalizeBackground, DifferenceOnMapAndDirectRoads)
{
    // 41 x 32 pixels reach the map's pixel count for 8 bits; 41 x 2 do not.
    for (int h : {32, 2})
        for (int type : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "height " << h << " type " << type);
            const int bits = type == 1 ? 8 : 9;  // 9 bits: 41 x 32 < 4 x 512, the direct road
            mem bg(type, bits, 1, 43, h + 1), img(type, bits, 1, 41, h), dst(type, bits, 1, 41, h);
            bg.pattern(4);
            for (auto &v : bg.px) v &= 0x7F;
            if (type == 2)
                for (int y = 0; y <= h; ++y)
                    for (int x = 0; x < 43; ++x) bg.set(x, y, int(bg.get(x, y)) & 0x7F);
            bg.window(2, 1, 43, h + 1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 41; ++x) img.set(x, y, bg.get(x + 2, y + 1) + 10 + x);
            ASSERT_EQ(qvip8_normalizebackground(nullptr, &bg.img, &img.img, &dst.img, 0), 0);
            const double mx = dst.max();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 41; ++x)
                    ASSERT_EQ(dst.get(x, y), std::floor((x * mx + 20) / 40)) << x << "," << y;
            if (type == 1) {
                EXPECT_EQ(dst.get(0, 0), 0);
                EXPECT_EQ(dst.get(20, 0), 128);
                EXPECT_EQ(dst.get(40, 0), 255);
            }
            // The image over itself: the result goes into the image's memory.
            ASSERT_EQ(qvip8_normalizebackground(nullptr, &bg.img, &img.img, &img.img, 0), 0);
            EXPECT_EQ(img.px, dst.px);
            // A flat difference sets 0.
            ASSERT_EQ(qvip8_normalizebackground(nullptr, &bg.img, &bg.img, &dst.img, 0), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 41; ++x) ASSERT_EQ(dst.get(x, y), 0);
        }
}

TEST(NormalizeBackground, RatioOnLogTableAndFloatRoads)
{
    for (int h : {32, 3}) {
        SCOPED_TRACE(testing::Message() << "height " << h);
        mem bg(1, 8, 1, 40, h), img(1, 8, 1, 40, h), dst(1, 8, 1, 40, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 40; ++x) {
                bg.set(x, y, 20 + 3 * y % 60);
                img.set(x, y, std::min(255.0, bg.get(x, y) * (1 + x / 10.0)));
            }
        ASSERT_EQ(qvip8_normalizebackground(nullptr, &bg.img, &img.img, &dst.img, 'r'), 0);
        if (h == 32) {
            // The log-table road against its rule: d = L[img] - L[bg] stretched
            // over the range found, back through the exponential.
            auto L = [](double k) { return std::floor(255 * std::log(k + 1) / std::log(256.0) + 0.5); };
            double lo = 1e9, hi = -1e9;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 40; ++x) {
                    const double d = L(img.get(x, y)) - L(bg.get(x, y));
                    lo = std::min(lo, d);
                    hi = std::max(hi, d);
                }
            const double range = hi - lo, sc = std::log(256.0) / 255;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 40; ++x) {
                    const double d = L(img.get(x, y)) - L(bg.get(x, y));
                    const double c = std::max(0.0, std::trunc((255 * (d - lo) + std::floor(range / 2)) / range));
                    ASSERT_EQ(dst.get(x, y), std::trunc(std::exp(std::min(255.0, c) * sc) - 1)) << x << "," << y;
                }
        } else {
            // The floating-point road: the ratio is about the same down each
            // column (logs of 1 + value), and so is the result, rising.
            for (int x = 0; x < 40; ++x) {
                for (int y = 1; y < h; ++y) ASSERT_NEAR(dst.get(x, y), dst.get(x, 0), 8) << x << "," << y;
                if (x) {
                    EXPECT_GE(dst.get(x, 0) + 1, dst.get(x - 1, 0)) << x;
                }
            }
        }
        // The range found spans 0 .. 255 (the exponential of the top lands
        // a hair below 255 and truncates to 254).
        EXPECT_EQ(*std::min_element(dst.px.begin(), dst.px.end()), 0);
        EXPECT_GE(*std::max_element(dst.px.begin(), dst.px.end()), 254);
    }
    mem f(16, 0, 1, 4, 4);
    EXPECT_EQ(qvip8_normalizebackground(nullptr, &f.img, &f.img, &f.img, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_normalizebackground(nullptr, &f.img, nullptr, &f.img, 0), QV_EARG);
    // A stop in the first pass ends the operation with the answer.
    mem a(1, 8, 1, 4, 12), b(1, 8, 1, 4, 12);
    a.pattern(1);
    abort_at at8(8, 7);
    EXPECT_EQ(qvip8_normalizebackground(at8.get(), &a.img, &b.img, &b.img, 0), 7);
}

TEST(SpeckleRepair, NeighboursRunsAndUnmarkedLines)
{
    // Mask marks (value 1): a speck at 0, a speck with both neighbours
    // marked, and a run of five.
    const int marks[16] = {1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0};
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form ? "value form" : "table form");
        const int type = form ? 2 : 1;
        mem m(type, 8 * type, 1, 16, 3), s(type, 8 * type, 1, 16, 3), d(type, 8 * type, 1, 16, 3);
        for (int x = 0; x < 16; ++x) {
            m.set(x, 0, marks[x] ? (form ? 7 : 0x81) : 0);
            for (int y = 0; y < 3; ++y) s.set(x, y, 100 + x + 20 * y);
        }
        d.pattern(5);
        const std::vector<unsigned char> s0 = s.px;
        uint8_t table[256] = {};
        table[0x81] = 0x10;  // marked by 0x30; 0x81 & 0x30 is not a mark by itself
        const int r = form ? qvip8_normalizespecklemask2(nullptr, &m.img, &s.img, &d.img, 7)
                           : qvip8_normalizespecklemask(nullptr, &m.img, &s.img, &d.img, table, 256, 0x30);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(s.px, s0);
        // Position 0 takes 1; 3 takes 2; 4 (both neighbours marked) takes 2
        // (the repaired buffer); 5 takes 6; the run 8..12 fills from both
        // ends except its middle 10.
        const int want[16] = {101, 101, 102, 102, 102, 106, 106, 107, 107, 107, 110, 113, 113, 113, 114, 115};
        for (int x = 0; x < 16; ++x) EXPECT_EQ(d.get(x, 0), want[x]) << x;
        // Unmarked lines are copied into the other destination.
        for (int y = 1; y < 3; ++y)
            for (int x = 0; x < 16; ++x) EXPECT_EQ(d.get(x, y), s.get(x, y));
    }
    mem m(2, 10, 1, 4, 1), s(2, 10, 1, 4, 1);
    uint8_t table[256] = {};
    EXPECT_EQ(qvip8_normalizespecklemask(nullptr, &m.img, &s.img, &s.img, table, 256, 1), QV_EARG);
    EXPECT_EQ(qvip8_normalizespecklemask(nullptr, &m.img, &s.img, &s.img, nullptr, 2048, 1), QV_EARG);
    mem f(16, 0, 1, 4, 1);
    EXPECT_EQ(qvip8_normalizespecklemask2(nullptr, &f.img, &f.img, &f.img, 1), QV_ETYPE);
}

TEST(Blend, InteriorFromBorder)
{
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        // A constant border keeps the interior at that constant.
        mem c(type, type == 1 ? 8 : 16, 2, 9, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                c.set(x, y, (x == 0 || y == 0 || x == 8 || y == 6) ? 90 : (x * 31 + y * 7) % 250, 0);
                c.set(x, y, (x == 0 || y == 0 || x == 8 || y == 6) ? 200 : 3, 1);
            }
        ASSERT_EQ(qvip8_blend(nullptr, &c.img, &c.img), 0);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                ASSERT_EQ(c.get(x, y, 0), 90) << x << "," << y;
                ASSERT_EQ(c.get(x, y, 1), 200) << x << "," << y;
            }
        // A ramp border: the interior is the ramp, within rounding; the
        // destination gets the source's border.
        const double scale = type == 1 ? 1 : 250;
        mem s(type, type == 1 ? 8 : 16, 1, 12, 10), d(type, type == 1 ? 8 : 16, 1, 11, 9);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) s.set(x, y, (20 * (x - 1) + 5 * (y - 1)) * scale / 4 + 10 * scale);
        s.window(1, 1, 12, 10);
        ASSERT_EQ(qvip8_blend(nullptr, &s.img, &d.img), 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x) {
                const double want = (20 * x + 5 * y) * scale / 4 + 10 * scale;
                ASSERT_NEAR(d.get(x, y), want, 2 * scale) << x << "," << y;
                if (x == 0 || y == 0 || x == 10 || y == 8) {
                    ASSERT_EQ(d.get(x, y), s.get(x + 1, y + 1));
                }
            }
    }
    // 3 x 3: only the centre is computed.
    mem t(1, 8, 1, 3, 3);
    const int v[9] = {10, 20, 30, 40, 0, 60, 70, 80, 90};
    for (int i = 0; i < 9; ++i) t.set(i % 3, i / 3, v[i]);
    ASSERT_EQ(qvip8_blend(nullptr, &t.img, &t.img), 0);
    for (int i = 0; i < 9; ++i)
        if (i != 4) {
            EXPECT_EQ(t.get(i % 3, i / 3), v[i]);
        }
    EXPECT_EQ(t.get(1, 1), 50);  // (20 + 80 + 40 + 60 + 2) >> 2
    mem thin(1, 8, 1, 2, 6), wide5(1, 8, 5, 6, 6), f(16, 0, 1, 6, 6);
    EXPECT_EQ(qvip8_blend(nullptr, &thin.img, &thin.img), QV_EARG);
    EXPECT_EQ(qvip8_blend(nullptr, &wide5.img, &wide5.img), QV_EARG);
    EXPECT_EQ(qvip8_blend(nullptr, &f.img, &f.img), QV_ETYPE);
}
