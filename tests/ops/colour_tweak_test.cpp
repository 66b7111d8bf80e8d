// Colour tweak: the identity table over all interpolation flags, cell
// selection along hue, saturation (with a grey threshold) and brightness,
// wrapping hue shifts, clamping; contrast matching of mean and variance.
#include <gtest/gtest.h>

#include <cmath>

#include "qv_tweak_ops.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

struct tables {
    int nh, ns, nb;
    std::vector<float> hs, ss, bs, so, bo;
    tables(int h, int s, int b) : nh(h), ns(s), nb(b)
    {
        const size_t n = size_t(h) * s * b;
        hs.assign(n, 0);
        ss.assign(n, 1);
        bs.assign(n, 1);
        so.assign(n, 0);
        bo.assign(n, 0);
    }
    int run(qvimage *src, qvimage *dst, float grey, int flags)
    {
        return qvip8_hsbtweak(nullptr, src, dst, nh, ns, nb, grey, hs.data(), ss.data(), bs.data(), so.data(),
                              bo.data(), flags);
    }
};

}  // namespace

TEST(HsbTweak, IdentityOverFlagsAndTypes)
{
    for (auto [type, bits] : {std::pair{1, 8}, std::pair{2, 12}})
        for (int flags = 0; flags < 8; ++flags)
            for (float grey : {0.0f, 0.3f}) {
                SCOPED_TRACE(testing::Message() << type << " flags " << flags << " grey " << grey);
                mem s(type, bits, 3, 17, 9), d(type, bits, 3, 16, 9);
                s.pattern(2);
                for (int c = 0; c < 3; ++c) {
                    s.set(1, 0, s.max(), c);  // hue, saturation and brightness at their top
                    s.set(2, 0, 0, c);
                }
                s.window(1, 0, 17, 9);
                tables t(6, 4, 3);
                ASSERT_EQ(t.run(&s.img, &d.img, grey, flags), 0);
                for (int y = 0; y < 9; ++y)
                    for (int x = 0; x < 16; ++x)
                        for (int c = 0; c < 3; ++c) ASSERT_EQ(d.get(x, y, c), s.get(x + 1, y, c)) << x << "," << y << "," << c;
            }
}

TEST(HsbTweak, CellsShiftsAndClamps)
{
    // Saturation offset = a code of the cell, saturation scale 0: the stored
    // saturation shows which cell a pixel fell into.
    auto cell_of = [](tables &t, int b, int s, int h, float grey, int flags) {
        mem px(1, 8, 3, 1, 1), out(1, 8, 3, 1, 1);
        px.set(0, 0, b, 0);
        px.set(0, 0, s, 1);
        px.set(0, 0, h, 2);
        std::fill(t.ss.begin(), t.ss.end(), 0.0f);
        for (size_t i = 0; i < t.so.size(); ++i) t.so[i] = float(i) / 100;
        EXPECT_EQ(t.run(&px.img, &out.img, grey, flags), 0);
        return out.get(0, 0, 1) / 255 * 100;
    };
    tables hue(6, 1, 1);
    EXPECT_NEAR(cell_of(hue, 0, 0, 242, 0, 0), 0, 0.3);   // hue 0.95: cell 0 by the wrap
    EXPECT_NEAR(cell_of(hue, 0, 0, 26, 0, 0), 1, 0.3);    // hue 0.1: cell 1
    EXPECT_NEAR(cell_of(hue, 0, 0, 255, 0, 1), 0, 0.3);   // interpolated hue 1: cell 0, not past the axis
    tables sat(1, 5, 1);
    EXPECT_NEAR(cell_of(sat, 0, 102, 0, 0.5f, 0), 0, 0.3);  // below grey
    EXPECT_NEAR(cell_of(sat, 0, 128, 0, 0.5f, 0), 1, 0.3);
    EXPECT_NEAR(cell_of(sat, 0, 255, 0, 0.5f, 0), 4, 0.3);  // the top cell is reached
    EXPECT_NEAR(cell_of(sat, 0, 255, 0, 0.0f, 0), 4, 0.3);
    EXPECT_NEAR(cell_of(sat, 0, 60, 0, 0.0f, 0), 1, 0.3);
    tables br(1, 1, 4);
    EXPECT_NEAR(cell_of(br, 200, 0, 0, 0, 0), 3, 0.3);
    EXPECT_NEAR(cell_of(br, 70, 0, 0, 0, 0), 1, 0.3);

    // Interpolated brightness between two cells.
    tables two(1, 1, 2);
    std::fill(two.bs.begin(), two.bs.end(), 0.0f);
    two.bo = {0.2f, 0.6f};
    mem px(1, 8, 3, 1, 1), out(1, 8, 3, 1, 1);
    px.set(0, 0, 128, 0);
    ASSERT_EQ(two.run(&px.img, &out.img, 0, QVIP8_TWEAK_BRIGHTNESS), 0);
    const double p = (128 / 255.0 - 0.25) * 2;
    EXPECT_EQ(out.get(0, 0, 0), std::floor((0.2 * (1 - p) + 0.6 * p) * 255 + 0.5));

    // A hue shift of 180 degrees moves 0.75 to 0.25; scaled saturations above 1 store the maximum.
    tables t(1, 1, 1);
    t.hs = {180};
    t.ss = {3};
    t.bo = {-2};
    px.set(0, 0, 100, 0);
    px.set(0, 0, 200, 1);
    px.set(0, 0, 191, 2);
    ASSERT_EQ(t.run(&px.img, &out.img, 0, 0), 0);
    EXPECT_EQ(out.get(0, 0, 0), 0);
    EXPECT_EQ(out.get(0, 0, 1), 255);
    EXPECT_EQ(out.get(0, 0, 2), std::floor((191 / 255.0 - 0.5) * 255 + 0.5));

    mem one(1, 8, 1, 2, 2), f(16, 0, 3, 2, 2);
    EXPECT_EQ(t.run(&one.img, &one.img, 0, 0), QV_EARG);
    EXPECT_EQ(t.run(&f.img, &f.img, 0, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_hsbtweak(nullptr, &px.img, &px.img, 0, 1, 1, 0, t.hs.data(), t.ss.data(), t.bs.data(), t.so.data(),
                             t.bo.data(), 0),
              QV_EARG);
}

TEST(ContrastMatch, MeanAndVariance)
{
    const int W = 64, H = 48;
    mem ref(1, 8, 1, W, H), src(1, 8, 1, W, H), dst(1, 8, 1, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            ref.set(x, y, 100 + ((x * 7 + y * 13) % 41) - 20);  // mean 100, narrow
            src.set(x, y, 80 + ((x * 11 + y * 5) % 81) - 40);   // mean 80, wide
        }
    ASSERT_EQ(qvip8_contrastmatch(nullptr, &ref.img, &src.img, &dst.img), 0);
    auto stats = [&](const mem &m) {
        double s = 0, q = 0;
        for (auto v : m.px) {
            s += v;
            q += double(v) * v;
        }
        const double n = double(m.px.size());
        return std::pair{s / n, q / n - (s / n) * (s / n)};
    };
    const auto [mr, vr] = stats(ref);
    const auto [md, vd] = stats(dst);
    const auto [ms, vs] = stats(src);
    // The curve keeps the mean exactly (up to rounding) and brings the
    // variance most of the way (its moment model fits bell shapes best).
    EXPECT_NEAR(md, mr, 1.0);
    EXPECT_LT(std::fabs(vd - vr), 0.2 * std::fabs(vs - vr)) << vs << " " << vd << " " << vr;
    // The reference itself as source: the identity.
    ASSERT_EQ(qvip8_contrastmatch(nullptr, &src.img, &src.img, &dst.img), 0);
    EXPECT_EQ(dst.px, src.px);
    mem s16(2, 12, 1, W, H), d16(2, 12, 1, W, H);
    s16.pattern(3);
    ASSERT_EQ(qvip8_contrastmatch(nullptr, &s16.img, &s16.img, &d16.img), 0);
    EXPECT_EQ(d16.px, s16.px);
    // A constant source has no curve.
    std::fill(src.px.begin(), src.px.end(), 50);
    EXPECT_EQ(qvip8_contrastmatch(nullptr, &ref.img, &src.img, &dst.img), QV_EARG);
    EXPECT_EQ(qvip8_contrastmatch(nullptr, &ref.img, nullptr, &dst.img), QV_EARG);
    EXPECT_EQ(qvip8_contrastmatch(nullptr, &ref.img, &s16.img, &d16.img), QV_EARG);
}

// Grey at and around 1, every saturation of an 8-bit pixel, with and without
// interpolation: the cell reached is the one the header gives (below grey
// cell 0; from grey on, the cells 1 .. ns - 1; with nothing from grey to 1,
// the last cell), never an index from 0 / 0. A grey just below 1 and grey 1
// agree, so grey 1 is the limit of the greys below it.
TEST(HsbTweak, GreyAtAndAroundOne)
{
    struct grey_case {
        float grey;
        int top_cell;  // the cell of saturation 1 (255); every lower saturation is in cell 0
    };
    const int ns = 4;
    const grey_case cases[] = {{1.0f, ns - 1}, {0.99999994f, ns - 1}, {1.5f, 0}, {2.0f, 0}, {1e30f, 0}};
    for (const auto &c : cases)
        for (int flags : {0, int(QVIP8_TWEAK_SATURATION), int(QVIP8_TWEAK_HUE | QVIP8_TWEAK_SATURATION | QVIP8_TWEAK_BRIGHTNESS)}) {
            SCOPED_TRACE(testing::Message() << "grey " << c.grey << " flags " << flags);
            tables t(1, ns, 1);
            // Saturation scale 0, offset = the cell's number / 100: the stored
            // saturation shows the cell the pixel fell into.
            std::fill(t.ss.begin(), t.ss.end(), 0.0f);
            for (int i = 0; i < ns; ++i) t.so[size_t(i)] = float(i) / 100;
            mem px(1, 8, 3, 256, 1), out(1, 8, 3, 256, 1);
            for (int s = 0; s < 256; ++s) {
                px.set(s, 0, 128, 0);
                px.set(s, 0, s, 1);
                px.set(s, 0, 0, 2);
            }
            for (int s = 0; s < 256; ++s) out.set(s, 0, 77, 1);
            ASSERT_EQ(t.run(&px.img, &out.img, c.grey, flags), 0);
            for (int s = 0; s < 256; ++s) {
                const int want = s == 255 ? c.top_cell : 0;
                ASSERT_EQ(out.get(s, 0, 1), std::floor(float(want) / 100 * 255 + 0.5f)) << "saturation " << s;
            }
        }
    // The pixel: brightness 128, saturation 255, hue 0; one hue and
    // brightness cell, two saturation cells, grey 1, interpolated saturation.
    tables two(1, 2, 1);
    std::fill(two.ss.begin(), two.ss.end(), 0.0f);
    two.so = {0.25f, 0.75f};
    mem px(1, 8, 3, 1, 1), out(1, 8, 3, 1, 1);
    px.set(0, 0, 128, 0);
    px.set(0, 0, 255, 1);
    px.set(0, 0, 0, 2);
    ASSERT_EQ(two.run(&px.img, &out.img, 1.0f, QVIP8_TWEAK_SATURATION), 0);
    EXPECT_EQ(out.get(0, 0, 1), std::floor(0.75f * 255 + 0.5f));
    EXPECT_EQ(out.get(0, 0, 0), 128);
}

// Pixels above the bits in use (as readers and conversions leave them) and
// hue axes of many cells: every axis holds the pixel to the cell of 1, which
// for the cyclic hue is cell 0, on the nearest and interpolated paths alike.
// One table serves all five: entry 0 is 1 (brightness scale and offset 1),
// every other entry 0, so the stored brightness is maxval exactly when the
// pixel's cells are all 0 and 0 otherwise; a read outside the table is
// caught by the sanitizers.
TEST(HsbTweak, PixelsAboveMaxvalAndLargeHueAxes)
{
    struct above_case {
        int type, bits, nh;
        double bright, sat, hue;
    };
    const above_case cases[] = {
        {2, 1, 32768, 100, 100, 65535},  // the hue index passed INT_MAX and went below the table
        {2, 1, 40000, 0, 0, 65535},
        {2, 1, 1 << 20, 0, 0, 65535},
        {2, 12, 6, 0, 0, 4096},   // hue just above 1
        {2, 12, 6, 0, 0, 6000},   // hue 1.47: not taken round the circle
        {2, 16, 1 << 20, 0, 0, 65535},  // hue exactly 1 on a long axis
        {1, 7, 1 << 16, 0, 0, 255},
    };
    for (const auto &c : cases) {
        std::vector<float> tab(size_t(c.nh), 0.0f);
        tab[0] = 1;
        for (int flags : {0, int(QVIP8_TWEAK_HUE), int(QVIP8_TWEAK_HUE | QVIP8_TWEAK_SATURATION | QVIP8_TWEAK_BRIGHTNESS)}) {
            SCOPED_TRACE(testing::Message() << "bits " << c.bits << " nh " << c.nh << " hue " << c.hue << " flags " << flags);
            mem px(c.type, c.bits, 3, 1, 1), out(c.type, c.bits, 3, 1, 1);
            px.set(0, 0, c.bright, 0);
            px.set(0, 0, c.sat, 1);
            px.set(0, 0, c.hue, 2);
            const float *t = tab.data();
            ASSERT_EQ(qvip8_hsbtweak(nullptr, &px.img, &out.img, c.nh, 1, 1, 0, t, t, t, t, t, flags), 0);
            EXPECT_EQ(out.get(0, 0, 0), px.max());
        }
    }
}
