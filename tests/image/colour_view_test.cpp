// The colour-space converter view: every served pair of colour hints read and
// written (all pixies and one pixie at a time) in every element type the pair
// serves, checked against the colour kernels applied directly; pads produced
// as 0; refusals; coordinates, block transfer, queries and three dimensions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qv_colour_views.h"
#include "qv_image.h"
#include "qv_status.h"
#include "image/view_test_support.hpp"
#include "primitives/colour_tables.hpp"

namespace {

using viewtest::elem_size;
using viewtest::memimg;
using ks = qv::colour::kernel_set;
using kmember = pfclxfunc ks::*;

enum argsel { a_none, a_bits, a_tg_rgb, a_tg_bgr, a_fg_rgb, a_fg_bgr, a_to_ycc, a_from_ycc };

struct pairrow {
    int view, parent;
    kmember rk, wk;      // kernels in general
    kmember rk8, wk8;    // YCrCb rows: the kernels of full 8-bit uint8 pixels
    argsel ra, wa;
    bool ycc;            // served for uint8 and uint16 only
};

#define K(name) &ks::name
// Every served pair of the hint table, each multi-hint cell expanded.
const pairrow rows[] = {
    {1, 3, K(grey_from_colour), K(colour_from_grey), nullptr, nullptr, a_tg_bgr, a_fg_bgr, false},
    {1, 4, K(grey_from_colour), K(colour_from_grey), nullptr, nullptr, a_tg_bgr, a_fg_bgr, false},
    {1, 36, K(grey_from_colour), K(colour_from_grey), nullptr, nullptr, a_tg_rgb, a_fg_rgb, false},
    {1, 67, K(grey_from_colour), K(colour_from_grey), nullptr, nullptr, a_tg_rgb, a_fg_rgb, false},
    {3, 1, K(colour_from_grey), K(grey_from_colour), nullptr, nullptr, a_fg_bgr, a_tg_bgr, false},
    {4, 1, K(colour_from_grey), K(grey_from_colour), nullptr, nullptr, a_fg_bgr, a_tg_bgr, false},
    {36, 1, K(colour_from_grey), K(grey_from_colour), nullptr, nullptr, a_fg_rgb, a_tg_rgb, false},
    {67, 1, K(colour_from_grey), K(grey_from_colour), nullptr, nullptr, a_fg_rgb, a_tg_rgb, false},
    {3, 4, K(RGBxtoRGBx), K(RGBxtoRGBx), nullptr, nullptr, a_none, a_none, false},
    {4, 3, K(RGBxtoRGBx), K(RGBxtoRGBx), nullptr, nullptr, a_none, a_none, false},
    {36, 67, K(RGBxtoRGBx), K(RGBxtoRGBx), nullptr, nullptr, a_none, a_none, false},
    {67, 36, K(RGBxtoRGBx), K(RGBxtoRGBx), nullptr, nullptr, a_none, a_none, false},
    {3, 36, K(RGBxtoBGRx), K(RGBxtoBGRx), nullptr, nullptr, a_none, a_none, false},
    {3, 67, K(RGBxtoBGRx), K(RGBxtoBGRx), nullptr, nullptr, a_none, a_none, false},
    {4, 67, K(RGBxtoBGRx), K(RGBxtoBGRx), nullptr, nullptr, a_none, a_none, false},
    {36, 3, K(RGBxtoBGRx), K(RGBxtoBGRx), nullptr, nullptr, a_none, a_none, false},
    {67, 3, K(RGBxtoBGRx), K(RGBxtoBGRx), nullptr, nullptr, a_none, a_none, false},
    {67, 4, K(RGBxtoBGRx), K(RGBxtoBGRx), nullptr, nullptr, a_none, a_none, false},
    {19, 3, K(BGRtoYCrCb), K(YCrCbtoBGR), K(BGRtoYCrCb8), K(YCrCb8toBGR), a_to_ycc, a_from_ycc, true},
    {19, 4, K(BGRtoYCrCb), K(YCrCbtoBGR), K(BGRtoYCrCb8), K(YCrCb8toBGR), a_to_ycc, a_from_ycc, true},
    {19, 36, K(RGBtoYCrCb), K(YCrCbtoRGB), K(RGBtoYCrCb8), K(YCrCb8toRGB), a_to_ycc, a_from_ycc, true},
    {19, 67, K(RGBtoYCrCb), K(YCrCbtoRGB), K(RGBtoYCrCb8), K(YCrCb8toRGB), a_to_ycc, a_from_ycc, true},
    {3, 19, K(YCrCbtoBGR), K(BGRtoYCrCb), K(YCrCb8toBGR), K(BGRtoYCrCb8), a_from_ycc, a_to_ycc, true},
    {4, 19, K(YCrCbtoBGR), K(BGRtoYCrCb), K(YCrCb8toBGR), K(BGRtoYCrCb8), a_from_ycc, a_to_ycc, true},
    {36, 19, K(YCrCbtoRGB), K(RGBtoYCrCb), K(YCrCb8toRGB), K(RGBtoYCrCb8), a_from_ycc, a_to_ycc, true},
    {67, 19, K(YCrCbtoRGB), K(RGBtoYCrCb), K(YCrCb8toRGB), K(RGBtoYCrCb8), a_from_ycc, a_to_ycc, true},
    {35, 3, K(BGRtoBSH), K(BSHtoBGR), nullptr, nullptr, a_bits, a_bits, false},
    {35, 4, K(BGRtoBSH), K(BSHtoBGR), nullptr, nullptr, a_bits, a_bits, false},
    {35, 36, K(RGBtoBSH), K(BSHtoRGB), nullptr, nullptr, a_bits, a_bits, false},
    {35, 67, K(RGBtoBSH), K(BSHtoRGB), nullptr, nullptr, a_bits, a_bits, false},
    {3, 35, K(BSHtoBGR), K(BGRtoBSH), nullptr, nullptr, a_bits, a_bits, false},
    {67, 35, K(BSHtoRGB), K(RGBtoBSH), nullptr, nullptr, a_bits, a_bits, false},
    {99, 3, K(BGRtoCMY), K(CMYtoBGR), nullptr, nullptr, a_bits, a_bits, false},
    {99, 4, K(BGRtoCMY), K(CMYtoBGR), nullptr, nullptr, a_bits, a_bits, false},
    {99, 36, K(RGBtoCMY), K(CMYtoRGB), nullptr, nullptr, a_bits, a_bits, false},
    {99, 67, K(RGBtoCMY), K(CMYtoRGB), nullptr, nullptr, a_bits, a_bits, false},
    {3, 99, K(CMYtoBGR), K(BGRtoCMY), nullptr, nullptr, a_bits, a_bits, false},
    {4, 99, K(CMYtoBGR), K(BGRtoCMY), nullptr, nullptr, a_bits, a_bits, false},
    {36, 99, K(CMYtoRGB), K(RGBtoCMY), nullptr, nullptr, a_bits, a_bits, false},
    {67, 99, K(CMYtoRGB), K(RGBtoCMY), nullptr, nullptr, a_bits, a_bits, false},
    {68, 3, K(BGRtoCMYK), K(CMYKtoBGR), nullptr, nullptr, a_bits, a_bits, false},
    {68, 4, K(BGRtoCMYK), K(CMYKtoBGR), nullptr, nullptr, a_bits, a_bits, false},
    {68, 36, K(RGBtoCMYK), K(CMYKtoRGB), nullptr, nullptr, a_bits, a_bits, false},
    {68, 67, K(RGBtoCMYK), K(CMYKtoRGB), nullptr, nullptr, a_bits, a_bits, false},
    {3, 68, K(CMYKtoBGR), K(BGRtoCMYK), nullptr, nullptr, a_bits, a_bits, false},
    {4, 68, K(CMYKtoBGR), K(BGRtoCMYK), nullptr, nullptr, a_bits, a_bits, false},
    {36, 68, K(CMYKtoRGB), K(RGBtoCMYK), nullptr, nullptr, a_bits, a_bits, false},
    {67, 68, K(CMYKtoRGB), K(RGBtoCMYK), nullptr, nullptr, a_bits, a_bits, false},
};
#undef K

struct typecase {
    int type, bits;
};
// Element types with full and partial bits in use (reals carry no bits).
const typecase types[] = {{1, 8}, {1, 6}, {2, 16}, {2, 10}, {4, 32}, {4, 20}, {16, 0}, {32, 0}};

const void *arg_of(argsel a, const ks &k, const int *bits)
{
    switch (a) {
    case a_bits: return bits;
    case a_tg_rgb: return k.to_grey_rgb;
    case a_tg_bgr: return k.to_grey_bgr;
    case a_fg_rgb: return k.from_grey_rgb;
    case a_fg_bgr: return k.from_grey_bgr;
    case a_to_ycc: return k.to_ycc;
    case a_from_ycc: return k.from_ycc;
    default: return nullptr;
    }
}

bool padded(int hint) { return hint == 4 || hint == 36; }

// The direct conversions of one row and type: what the view must deliver.
struct oracle {
    pfclxfunc rk, wk;
    const void *ra, *wa;
    int value;
    int bits;
    oracle(const pairrow &r, const typecase &t)
    {
        const ks &k = *qv::colour::kernels_for_pixel_type(t.type);
        bool eight = t.type == 1 && t.bits == 8 && r.rk8;
        rk = k.*(eight ? r.rk8 : r.rk);
        wk = k.*(eight ? r.wk8 : r.wk);
        bits = t.bits;
        const bool real = t.type == 16 || t.type == 32;
        ra = arg_of(r.ra, k, real ? nullptr : &bits);
        wa = arg_of(r.wa, k, real ? nullptr : &bits);
        value = real ? -1 : static_cast<int>(t.bits >= 32 ? 0xFFFFFFFFu : (1u << t.bits) - 1);
    }
};

constexpr int W = 150, H = 3;

class ColourViewPairs : public ::testing::TestWithParam<int> {};

TEST_P(ColourViewPairs, ReadsAndWritesLikeTheKernels)
{
    const pairrow &r = rows[GetParam()];
    for (const typecase &t : types) {
        SCOPED_TRACE("view " + std::to_string(r.view) + " parent " + std::to_string(r.parent) + " type " +
                     std::to_string(t.type) + " bits " + std::to_string(t.bits));
        const int pp = r.parent & 0xF, vp = r.view & 0xF, es = elem_size(t.type);
        memimg par(t.type, pp, r.parent, W, H, t.bits);
        par.fill(static_cast<uint32_t>(GetParam() * 31 + t.type));
        qvimage v;
        int c = qvimage_colorconverter(&v, &par.img, r.view, 0);
        if (r.ycc && t.type != 1 && t.type != 2) {
            EXPECT_EQ(c, QV_EPIXIES);
            EXPECT_EQ(std::string(v.tag), "NULL2");
            continue;
        }
        ASSERT_EQ(c, 0);
        EXPECT_EQ(std::string(v.tag), "QVIMCLR");
        EXPECT_EQ(v.data.pixies, vp);
        EXPECT_EQ(v.data.colorhint, r.view);
        const oracle o(r, t);
        const int vbpp = vp * es, pbpp = pp * es;

        // All pixies read: the kernel's output, pads 0 over the caller's old bytes.
        ASSERT_EQ(v.ioset(&v, 0, static_cast<uint32_t>(t.type), (1u << vp) - 1), 1);
        std::vector<unsigned char> got = viewtest::junk(static_cast<size_t>(W) * vbpp);
        std::vector<unsigned char> want = viewtest::junk(static_cast<size_t>(W) * vbpp);
        ASSERT_EQ(v.ioread(&v, 0, got.data(), W, 0, 1), static_cast<uint32_t>(W));
        o.rk(par.at(0, 1), want.data(), pbpp, vbpp, W, o.value, o.ra);
        if (padded(r.view))
            for (int i = 0; i < W; ++i) std::memset(want.data() + i * vbpp + 3 * es, 0, es);
        ASSERT_EQ(got, want);

        // One pixie read: element i of the all-pixie reading.
        for (int i = 0; i < vp; ++i) {
            ASSERT_EQ(v.ioset(&v, 0, static_cast<uint32_t>(t.type), 1u << i), 1);
            std::vector<unsigned char> one = viewtest::junk(static_cast<size_t>(W) * es);
            ASSERT_EQ(v.ioread(&v, 0, one.data(), W, 0, 1), static_cast<uint32_t>(W));
            for (int x = 0; x < W; ++x) ASSERT_EQ(std::memcmp(one.data() + x * es, want.data() + x * vbpp + i * es, es), 0);
        }

        // All pixies written: the write kernel's output, the parent's pad 0.
        std::vector<unsigned char> vals(static_cast<size_t>(W) * vbpp);
        {
            memimg src(t.type, vp, r.view, W, 1, t.bits);
            src.fill(static_cast<uint32_t>(GetParam() + 1000));
            vals.assign(src.px.begin(), src.px.end());
        }
        std::vector<unsigned char> before(par.px);
        ASSERT_EQ(v.ioset(&v, 0, static_cast<uint32_t>(t.type), (1u << vp) - 1), 1);
        ASSERT_EQ(v.iorite(&v, 0, vals.data(), W, 0, 2), static_cast<uint32_t>(W));
        std::vector<unsigned char> line(static_cast<size_t>(W) * pbpp, 0);
        o.wk(vals.data(), line.data(), vbpp, pbpp, W, o.value, o.wa);
        ASSERT_EQ(0, std::memcmp(par.at(0, 2), line.data(), line.size()));
        ASSERT_EQ(0, std::memcmp(par.at(0, 0), before.data(), 2 * W * pbpp));  // other lines untouched

        // One pixie written: whole pixels reread, converted, changed and rewritten
        // (a one-pixie view writes all its pixies, as above).
        for (int i = 0; vp > 1 && i < vp; ++i) {
            par.fill(static_cast<uint32_t>(77 + i));
            std::vector<unsigned char> expect(par.px);
            unsigned char *row = expect.data() + static_cast<size_t>(W) * pbpp;  // line 1
            if (!(padded(r.view) && i == 3)) {
                std::vector<unsigned char> conv(static_cast<size_t>(W) * vbpp, 0);
                o.rk(row, conv.data(), pbpp, vbpp, W, o.value, o.ra);
                for (int x = 0; x < W; ++x) std::memcpy(conv.data() + x * vbpp + i * es, vals.data() + x * es, es);
                o.wk(conv.data(), row, vbpp, pbpp, W, o.value, o.wa);
            }
            ASSERT_EQ(v.ioset(&v, 0, static_cast<uint32_t>(t.type), 1u << i), 1);
            ASSERT_EQ(v.iorite(&v, 0, vals.data(), W, 0, 1), static_cast<uint32_t>(W));
            size_t diff = 0;
            while (diff < expect.size() && par.px[diff] == expect[diff]) ++diff;
            ASSERT_EQ(diff, expect.size()) << "pixie " << i << " first difference at byte " << diff;
        }
    }
}
INSTANTIATE_TEST_SUITE_P(AllPairs, ColourViewPairs, ::testing::Range(0, static_cast<int>(sizeof rows / sizeof rows[0])));

TEST(ColourView, GreyOfRgbWorkedExample)
{
    memimg par(1, 3, 67, 2, 1, 8);
    const uint8_t px[6] = {255, 255, 255, 10, 200, 30};
    std::memcpy(par.px.data(), px, 6);
    qvimage v;
    ASSERT_EQ(qvimage_colorconverter(&v, &par.img, 1, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 1, 1), 1);
    uint8_t g[2];
    ASSERT_EQ(v.ioread(&v, 0, g, 2, 0, 0), 2u);
    EXPECT_EQ(g[0], 254);  // the weights 76, 150, 29 sum to 255
    EXPECT_EQ(g[1], (76 * 10 + 150 * 200 + 29 * 30) >> 8);
    const uint8_t w[2] = {99, 7};
    ASSERT_EQ(v.iorite(&v, 0, const_cast<uint8_t *>(w), 2, 0, 0), 2u);
    const uint8_t want[6] = {99, 99, 99, 7, 7, 7};
    EXPECT_EQ(0, std::memcmp(par.px.data(), want, 6));
}

// 16-bit pixels take the same weights in 1/256 (white 65535 reads as 65279), real
// ones 0.299, 0.587, 0.114.
TEST(ColourView, GreyOfRgbWeightsOfWideAndRealPixels)
{
    memimg wide(2, 3, 67, 2, 1, 16);
    const uint16_t px[6] = {65535, 65535, 65535, 1000, 20000, 3000};
    std::memcpy(wide.px.data(), px, sizeof px);
    qvimage v;
    ASSERT_EQ(qvimage_colorconverter(&v, &wide.img, 1, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 2, 1), 1);
    uint16_t g[2];
    ASSERT_EQ(v.ioread(&v, 0, g, 2, 0, 0), 2u);
    EXPECT_EQ(g[0], 65279);
    EXPECT_EQ(g[1], (76 * 1000 + 150 * 20000 + 29 * 3000) >> 8);

    memimg real(16, 3, 67, 1, 1, 0);
    const float f[3] = {100.0f, 50.0f, 10.0f};
    std::memcpy(real.px.data(), f, sizeof f);
    ASSERT_EQ(qvimage_colorconverter(&v, &real.img, 1, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 16, 1), 1);
    float r = 0;
    ASSERT_EQ(v.ioread(&v, 0, &r, 1, 0, 0), 1u);
    EXPECT_NEAR(r, 0.299f * 100 + 0.587f * 50 + 0.114f * 10, 1e-3);
}

TEST(ColourView, OnePixieOfBgrOverGreyAndThePadOfAPaddedView)
{
    memimg par(1, 1, 1, 4, 1, 8);
    for (int i = 0; i < 4; ++i) par.px[i] = static_cast<uint8_t>(40 + i);
    qvimage v;
    ASSERT_EQ(qvimage_colorconverter(&v, &par.img, 3, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 1, 2), 1);
    uint8_t c[4];
    ASSERT_EQ(v.ioread(&v, 0, c, 4, 0, 0), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], 40 + i);
    // A BGR pad view over grey: the pad reads as 0, alone or with the others,
    // and writing it alone changes nothing.
    ASSERT_EQ(qvimage_colorconverter(&v, &par.img, 4, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 1, 8), 1);
    std::memset(c, 0xEE, 4);
    ASSERT_EQ(v.ioread(&v, 0, c, 4, 0, 0), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], 0);
    std::vector<unsigned char> before(par.px);
    ASSERT_EQ(v.iorite(&v, 0, c, 4, 0, 0), 4u);
    EXPECT_EQ(par.px, before);
}

TEST(ColourView, WritesIntoAPaddedParentClearThePad)
{
    memimg par(2, 4, 4, 3, 1, 16);
    std::fill(par.px.begin(), par.px.end(), 0x5A);
    qvimage v;
    ASSERT_EQ(qvimage_colorconverter(&v, &par.img, 1, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 2, 1), 1);
    const uint16_t g[3] = {1000, 2000, 3000};
    ASSERT_EQ(v.iorite(&v, 0, const_cast<uint16_t *>(g), 3, 0, 0), 3u);
    for (int x = 0; x < 3; ++x) {
        uint16_t p[4];
        std::memcpy(p, par.at(x, 0), 8);
        EXPECT_EQ(p[0], g[x]);
        EXPECT_EQ(p[1], g[x]);
        EXPECT_EQ(p[2], g[x]);
        EXPECT_EQ(p[3], 0);
    }
}

TEST(ColourView, YCrCbOfTenBitsUsesTheTwelveBitTables)
{
    memimg par(2, 3, 67, 5, 1, 10);
    par.fill(3);
    qvimage v;
    ASSERT_EQ(qvimage_colorconverter(&v, &par.img, 19, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 2, 7), 1);
    uint16_t got[15], want[15];
    ASSERT_EQ(v.ioread(&v, 0, got, 5, 0, 0), 5u);
    npfclx2_RGBtoYCrCb(par.px.data(), want, 6, 6, 5, 1023, qv::colour::RGBtoYCRCBmatrix12);
    EXPECT_EQ(0, std::memcmp(got, want, sizeof got));
}

TEST(ColourView, RefusedPairsTypesAndArguments)
{
    struct bad {
        int type, parent, view, code;
    };
    const bad cases[] = {
        {1, 3, 3, QV_EPIXIES},    // identical hints
        {1, 3, 17, QV_EPIXIES},   // palette index
        {1, 3, 18, QV_EPIXIES},   // 4:2:2
        {1, 3, 66, QV_EPIXIES},
        {1, 17, 3, QV_EPIXIES},
        {1, 19, 1, QV_EPIXIES},   // grey from YCrCb
        {1, 4, 36, QV_EPIXIES},   // pads of both orders
        {1, 36, 4, QV_EPIXIES},
        {1, 35, 4, QV_EPIXIES},   // padded views of BSH
        {1, 35, 36, QV_EPIXIES},
        {1, 35, 99, QV_EPIXIES},
        {16, 67, 19, QV_EPIXIES}, // YCrCb of reals
        {4, 3, 19, QV_EPIXIES},
        {8, 67, 1, QV_ETYPE},     // 64-bit elements whatever the hints
        {8, 3, 3, QV_ETYPE},
    };
    for (const bad &b : cases) {
        SCOPED_TRACE(std::to_string(b.type) + " " + std::to_string(b.parent) + " -> " + std::to_string(b.view));
        std::vector<unsigned char> mem(4 * 4 * 4 * 8);
        qvimage par;
        qvxy d{4, 4};
        ASSERT_EQ(qvimage_memory(&par, mem.data(), &d, 0, b.type, 0, b.parent & 0xF, b.parent, 0), 0);
        qvimage v;
        std::memset(&v, 0x33, sizeof v);
        EXPECT_EQ(qvimage_colorconverter(&v, &par, b.view, 0), b.code);
        EXPECT_EQ(std::string(v.tag), "NULL2");
    }
    // A parent whose pixie count is not its hint's.
    memimg odd(1, 4, 3, 4, 4, 8);
    qvimage v;
    EXPECT_EQ(qvimage_colorconverter(&v, &odd.img, 1, 0), QV_EPIXIES);
    EXPECT_EQ(qvimage_colorconverter(nullptr, &odd.img, 1, 0), QV_EARG);
    EXPECT_EQ(qvimage_colorconverter(&v, nullptr, 1, 0), QV_EARG);
    EXPECT_EQ(std::string(v.tag), "NULL2");
}

TEST(ColourView, IosetRefusals)
{
    memimg par(1, 3, 67, 8, 4, 8);
    qvimage v;
    ASSERT_EQ(qvimage_colorconverter(&v, &par.img, 3, 0), 0);
    EXPECT_EQ(v.ioset(&v, 0, 0x102, 7), QV_ETYPE);  // the view does not change the element type
    EXPECT_EQ(v.ioset(&v, 0, 1, 0x5), QV_EPIXIES);
    uint8_t b[24];
    EXPECT_EQ(v.ioread(&v, 0, b, 8, 0, 0), 0u);  // no-op after a refusal
    EXPECT_EQ(v.ioset(&v, 0, 1, 0x8), QV_EPIXIES);
    EXPECT_EQ(v.ioset(&v, 4, 1, 7), QV_EARG);  // z-scan in two dimensions
    EXPECT_EQ(v.ioset(&v, 0, 1, 0x7), 1);
    EXPECT_EQ(v.ioset(&v, 0, 1, 0x70), 1);  // three bits: all pixies
    EXPECT_EQ(v.ioread(&v, 0, b, 8, 0, 0), 8u);
    EXPECT_EQ(v.imapset(&v, 0, 1, 7), QV_ENOTOFFERED);
}

TEST(ColourView, WindowsColumnsWrappingAndChunks)
{
    // 700 pixels a line: several chunks per line.
    memimg par(1, 3, 3, 700, 6, 8);
    par.fill(5);
    ASSERT_EQ(qvimage_setwind(&par.img, 100, 1, 700, 6), 0);
    qvimage v;
    ASSERT_EQ(qvimage_colorconverter(&v, &par.img, 67, 0), 0);
    EXPECT_EQ(v.extent.se.x, 600);
    EXPECT_EQ(v.extent.se.y, 5);
    ASSERT_EQ(qvimage_setwind(&v, 10, 1, 600, 5), 0);
    ASSERT_EQ(v.ioset(&v, 0x40, 1, 7), 1);
    // A wrapping read from 2 pixels before the end of view line 0 runs on into line 1.
    std::vector<uint8_t> got(3 * 600);
    ASSERT_EQ(v.ioread(&v, 0, got.data(), 590, 588, 0), 590u);
    for (int i = 0; i < 590; ++i) {
        int vx = 588 + i, vy = 0;
        if (vx >= 590) { vx -= 590; vy = 1; }
        const uint8_t *p = par.at(100 + 10 + vx, 1 + 1 + vy);
        ASSERT_EQ(got[3 * i + 0], p[2]) << i;
        ASSERT_EQ(got[3 * i + 1], p[1]);
        ASSERT_EQ(got[3 * i + 2], p[0]);
    }
    // Column order.
    ASSERT_EQ(v.ioset(&v, 2, 1, 7), 1);
    ASSERT_EQ(v.ioread(&v, 0, got.data(), 4, 5, 0), 4u);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(got[3 * y], par.at(115, 2 + y)[2]);
    EXPECT_EQ(v.iolen(&v, 100, 5, 2), 2u);
    // A sharing view keeps the parent's coordinates.
    qvimage s;
    ASSERT_EQ(qvimage_colorconverter(&s, &par.img, 67, 1), 0);
    EXPECT_EQ(s.window.nw.x, 100);
    ASSERT_EQ(s.ioset(&s, 0, 1, 7), 1);
    ASSERT_EQ(s.ioread(&s, 0, got.data(), 1, 0, 0), 1u);
    EXPECT_EQ(got[0], par.at(100, 1)[2]);
}

TEST(ColourView, BlockTransferAndQueries)
{
    memimg par(1, 3, 3, 6, 4, 8);
    par.fill(9);
    qvimage v;
    ASSERT_EQ(qvimage_colorconverter(&v, &par.img, 67, 0), 0);
    ASSERT_GE(v.bxts(&v, 0, 1, 7), 0);
    int32_t pts[2][3] = {{1, 2, 0}, {5, 0, 0}};
    uint8_t vals[6];
    EXPECT_EQ(v.bxta(&v, 0, vals, pts, 2, QVIM_BXT_READ), 2);
    EXPECT_EQ(vals[0], par.at(1, 2)[2]);
    EXPECT_EQ(vals[2], par.at(1, 2)[0]);
    EXPECT_EQ(vals[3], par.at(5, 0)[2]);
    const uint8_t nv[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(vals, nv, 6);
    EXPECT_EQ(v.bxta(&v, 0, vals, pts, 2, QVIM_BXT_WRITE), 2);
    EXPECT_EQ(par.at(1, 2)[0], 3);
    EXPECT_EQ(par.at(1, 2)[2], 1);
    uint32_t w = par.img.aeiou(&par.img, 'b', 0, 0, nullptr);
    EXPECT_EQ(v.aeiou(&v, 'b', 0, 0, nullptr), (w & ~0x400FFu) | 0x40000u | ((w & 0xFF) + 2));
    uint32_t i = par.img.aeiou(&par.img, 'i', 0, 0, nullptr);
    EXPECT_EQ(v.aeiou(&v, 'i', 0, 0, nullptr), (i & ~0x400FFu) | 0x40000u | ((i & 0xFF) + 1));
    EXPECT_EQ(v.aeiou(&v, 'B', 0, 0, nullptr), 0x15555555u);
    EXPECT_EQ(v.aeiou(&v, 'I', 0, 0, nullptr), 0xFFFFFFFFu / 3);
    EXPECT_EQ(v.aeiou(&v, 'e', 0, 0, nullptr), 0u);
}

TEST(ColourView, RelativeParentSurvivesACopyOfTheArray)
{
    std::vector<uint8_t> mem(4 * 2 * 3);
    for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i * 11);
    qvimage a[2];
    qvxy d{4, 2};
    ASSERT_EQ(qvimage_memory(&a[1], mem.data(), &d, 0, 1, 8, 3, 3, 0), 0);
    ASSERT_EQ(qvimage_colorconverter(&a[0], reinterpret_cast<qvimage *>(intptr_t{-64}), 67, 0), 0);
    qvimage b[2];
    std::memcpy(b, a, sizeof a);
    std::memset(a, 0, sizeof a);
    ASSERT_EQ(b[0].ioset(&b[0], 0, 1, 7), 1);
    uint8_t px[3];
    ASSERT_EQ(b[0].ioread(&b[0], 0, px, 1, 1, 1), 1u);
    EXPECT_EQ(px[0], mem[(4 + 1) * 3 + 2]);
    EXPECT_EQ(px[2], mem[(4 + 1) * 3 + 0]);
}

TEST(ColourView, ThreeDimensions)
{
    std::vector<uint8_t> mem(3 * 2 * 2 * 3);
    for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i * 5 + 1);
    qvimage3 par, v;
    qvxyz d{3, 2, 2};
    ASSERT_EQ(qvimage3_memory(&par, mem.data(), &d, 0, 1, 8, 3, 67, 0), 0);
    ASSERT_EQ(qvimage3_colorconverter(&v, &par, 1, 0), 0);
    EXPECT_EQ(std::string(v.tag, 8), "QVIMCLR3");
    ASSERT_EQ(v.ioset(&v, 4, 1, 1), 1);  // frame order
    uint8_t g[2];
    ASSERT_EQ(v.ioread(&v, 0, g, 2, 1, 1, 0), 2u);
    for (int z = 0; z < 2; ++z) {
        const uint8_t *p = mem.data() + ((z * 2 + 1) * 3 + 1) * 3;
        EXPECT_EQ(g[z], (76 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
    EXPECT_EQ(v.ioset(&v, 6, 1, 1), QV_EARG);
}

}  // namespace
