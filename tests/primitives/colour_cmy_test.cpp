// CMY and CMYK kernels: worked examples, and every kernel of every type against
// the formulas over grids of values and bit counts, in both component orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "qv_colour_kernels.h"

namespace {

// Runs a kernel on one pixel. The output holds one element more than the kernel should write,
// preset to 55 and checked afterwards, so a kernel that stores a fourth component for a
// three-component result fails here. The 999 fills the integer argument that the grid tests set to
// 0; results must not depend on it. Steps are in bytes.
template <typename T, size_t N, size_t M>
std::array<T, M> run(pfclxfunc k, std::array<T, N> in, const int *bits)
{
    std::array<T, M + 1> out{};
    out[M] = T(55);
    k(in.data(), out.data(), N * sizeof(T), (M + 1) * sizeof(T), 1, 999, bits);
    EXPECT_EQ(T(55), out[M]);  // components beyond the output are left alone
    std::array<T, M> r;
    std::copy(out.begin(), out.begin() + M, r.begin());
    return r;
}

using B3 = std::array<uint8_t, 3>;
using B4 = std::array<uint8_t, 4>;

TEST(ColourCmy, Uint8Examples)
{
    const int four = 4;
    // The largest component is 200, so K = 255 - 200 = 55 and the inks are 200 - 200, 200 - 100
    // and 200 - 50. The next line adds K back to each ink and complements, which returns the same
    // pixel.
    EXPECT_EQ((B4{0, 100, 150, 55}), (run<uint8_t, 3, 4>(npfclx1_RGBtoCMYK, {200, 100, 50}, nullptr)));
    EXPECT_EQ((B3{200, 100, 50}), (run<uint8_t, 4, 3>(npfclx1_CMYKtoRGB, {0, 100, 150, 55}, nullptr)));
    EXPECT_EQ((B4{0, 0, 0, 0}), (run<uint8_t, 3, 4>(npfclx1_RGBtoCMYK, {255, 255, 255}, nullptr)));
    EXPECT_EQ((B4{0, 0, 0, 255}), (run<uint8_t, 3, 4>(npfclx1_RGBtoCMYK, {0, 0, 0}, nullptr)));
    // The first ink plus black is 200 + 100 = 300, which passes 255 and clamps to 0 instead of
    // wrapping; the others give 255 - 100 = 155.
    EXPECT_EQ((B3{0, 155, 155}), (run<uint8_t, 4, 3>(npfclx1_CMYKtoRGB, {200, 0, 0, 100}, nullptr)));
    // Four bits make white 15, so the results are 15 - 15, 15 - 0 and 15 - 3.
    EXPECT_EQ((B3{0, 15, 12}), (run<uint8_t, 3, 3>(npfclx1_RGBtoCMY, {15, 0, 3}, &four)));
    EXPECT_EQ((B4{0, 15, 12, 0}), (run<uint8_t, 3, 4>(npfclx1_RGBtoCMYK, {15, 0, 3}, &four)));
    // The input is read as blue 10, green 20, red 30, while the output stays in C, M, Y order, so
    // C = 255 - 30 comes first.
    EXPECT_EQ((B3{225, 235, 245}), (run<uint8_t, 3, 3>(npfclx1_BGRtoCMY, {10, 20, 30}, nullptr)));
}

TEST(ColourCmy, WideExamples)
{
    const int sixteen = 16, twelve = 12, n32 = 32;
    using W3 = std::array<uint16_t, 3>;
    EXPECT_EQ((W3{65535, 65525, 0}), (run<uint16_t, 3, 3>(npfclx2_RGBtoCMY, {0, 10, 65535}, &sixteen)));
    EXPECT_EQ((W3{65535, 65525, 0}), (run<uint16_t, 3, 3>(npfclx2_RGBtoCMY, {0, 10, 65535}, nullptr)));
    EXPECT_EQ((W3{4095, 4085, 0}), (run<uint16_t, 3, 3>(npfclx2_RGBtoCMY, {0, 10, 4095}, &twelve)));
    const uint32_t top = 0xFFFFFFFFu;
    using D3 = std::array<uint32_t, 3>;
    // Ink plus black exceeds 32 bits here. A wrapped sum would be 0xFFFFFFFE and leave 1 in the
    // first component, so the kernel has to detect the overflow to reach 0.
    EXPECT_EQ((D3{0, 0, 0}), (run<uint32_t, 4, 3>(npfclx4_CMYKtoRGB, {top, 0, 0, top}, &n32)));
    EXPECT_EQ((D3{0, top, 1}), (run<uint32_t, 4, 3>(npfclx4_CMYKtoRGB, {top, 0, top - 1, 0}, &n32)));
    using F4 = std::array<float, 4>;
    using F3 = std::array<float, 3>;
    EXPECT_EQ((F4{0, 0.5f, 1, 0}), (run<float, 3, 4>(npfclxf_RGBtoCMYK, {1, 0.5f, 0}, nullptr)));
    // 0.7 + 0.5 is above 1, so the result clamps to 0 rather than going negative.
    EXPECT_EQ(0.0f, (run<float, 4, 3>(npfclxf_CMYKtoRGB, {0.7f, 0, 0, 0.5f}, nullptr))[0]);
    EXPECT_EQ((F3{0.75f, 0.5f, 0}), (run<float, 3, 3>(npfclxf_CMYtoRGB, {0.25f, 0.5f, 1}, nullptr)));
}

// White for a type and a bit count, as the kernels define it.
template <typename T>
uint64_t white(int n)
{
    const int w = sizeof(T) * 8;
    // The shift count is taken modulo 32, so n = 0 or 32 shifts by nothing and the mask yields
    // 255; n = 4 shifts by 28 and gives 15; n = 12 gives 0xFFF, cut to 255.
    if (w == 8) return (0xFFFFFFFFu >> ((32 - n) & 31)) & 0xFF;
    // Counts outside 1 to w - 1, such as 0, 17 or -3 for 16 bits, mean full width. The 64-bit one
    // keeps the shift by w defined even when w is 32.
    return (n >= 1 && n < w) ? (uint64_t{1} << n) - 1 : (uint64_t{1} << w) - 1;
}

// The callers fill this by position and the members share one type, so swapping two entries still
// compiles and shows up only as failing comparisons. Keep the order in step with the lists in the
// tests below.
struct Set {
    pfclxfunc rgb2cmy, bgr2cmy, cmy2rgb, cmy2bgr, rgb2cmyk, bgr2cmyk, cmyk2rgb, cmyk2bgr;
};

// Integer kernels over a grid of values for several bit counts, in one call per
// kernel, against the formulas.
template <typename T>
void check_integer(const Set &k, std::initializer_list<int> bit_counts)
{
    const uint64_t full = (uint64_t{1} << (sizeof(T) * 8)) - 1;
    for (int n : bit_counts) {
        const uint64_t W = white<T>(n);
        std::vector<uint64_t> vals;
        // Both ends of the range, their neighbours and two middle values. For one bit W is 1, so
        // the value 2 is dropped by the test below; otherwise W - v would wrap. Repeated values do
        // no harm.
        for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{2}, W / 3, W / 2, W - 1, W})
            if (v <= W) vals.push_back(v);
        std::vector<T> rgb, cmyk;
        for (uint64_t a : vals)
            for (uint64_t b : vals)
                for (uint64_t c : vals) {
                    rgb.insert(rgb.end(), {T(a), T(b), T(c)});
                    for (uint64_t kk : vals) cmyk.insert(cmyk.end(), {T(a), T(b), T(c), T(kk)});
                }
        const size_t n3 = rgb.size() / 3, n4 = cmyk.size() / 4;
        // The RGB and CMYK grids differ in size: seven values give 343 RGB pixels but 2401 CMYK
        // pixels. Each output is therefore sized from the pixel count of its own source.
        std::vector<T> o3(rgb.size()), o3b(rgb.size()), o4(4 * n3), o4b(4 * n3), r3(3 * n4), r3b(3 * n4);
        std::vector<T> bgr(rgb.size());
        // The same pixels with the first and third components exchanged, so a BGR kernel fed from
        // here must match its RGB partner exactly.
        for (size_t i = 0; i < n3; ++i) { bgr[3 * i] = rgb[3 * i + 2]; bgr[3 * i + 1] = rgb[3 * i + 1]; bgr[3 * i + 2] = rgb[3 * i]; }
        const size_t E = sizeof(T);
        k.rgb2cmy(rgb.data(), o3.data(), 3 * E, 3 * E, n3, 0, &n);
        k.bgr2cmy(bgr.data(), o3b.data(), 3 * E, 3 * E, n3, 0, &n);
        for (size_t i = 0; i < 3 * n3; ++i) {
            ASSERT_EQ(T(W - rgb[i]), o3[i]);
            ASSERT_EQ(o3[i], o3b[i]);
        }
        // Back, in place; the BGR kernel stores blue first.
        std::vector<T> back = o3, backb = o3;
        // Complementing twice gives W - (W - v) = v, so the original pixels serve as the expected
        // result.
        k.cmy2rgb(back.data(), back.data(), 3 * E, 3 * E, n3, 0, &n);
        k.cmy2bgr(backb.data(), backb.data(), 3 * E, 3 * E, n3, 0, &n);
        ASSERT_EQ(rgb, back);
        ASSERT_EQ(bgr, backb);

        k.rgb2cmyk(rgb.data(), o4.data(), 3 * E, 4 * E, n3, 0, &n);
        k.bgr2cmyk(bgr.data(), o4b.data(), 3 * E, 4 * E, n3, 0, &n);
        ASSERT_EQ(o4, o4b);
        for (size_t i = 0; i < n3; ++i) {
            // Black is what the brightest component lacks to reach W, and each ink is measured
            // from that maximum, so at least one ink is 0.
            uint64_t x = std::max({uint64_t(rgb[3 * i]), uint64_t(rgb[3 * i + 1]), uint64_t(rgb[3 * i + 2])});
            for (int c = 0; c < 3; ++c) ASSERT_EQ(T(x - rgb[3 * i + c]), o4[4 * i + c]);
            ASSERT_EQ(T(W - x), o4[4 * i + 3]);
        }
        // Full black replacement is undone exactly.
        std::vector<T> rt(3 * n3);
        // No clamping can occur here: ink plus black is (x - r) + (W - x) = W - r, which never
        // exceeds W, and its complement is r. That is why equality is exact for every bit count.
        k.cmyk2rgb(o4.data(), rt.data(), 4 * E, 3 * E, n3, 0, &n);
        ASSERT_EQ(rgb, rt) << "bits " << n;

        k.cmyk2rgb(cmyk.data(), r3.data(), 4 * E, 3 * E, n4, 0, &n);
        k.cmyk2bgr(cmyk.data(), r3b.data(), 4 * E, 3 * E, n4, 0, &n);
        for (size_t i = 0; i < n4; ++i)
            for (int c = 0; c < 3; ++c) {
                // Summed in 64 bits so that the reference cannot wrap: for 8 bits, 254 + 255 = 509
                // is limited to 255 and gives 0.
                uint64_t s = uint64_t(cmyk[4 * i + c]) + cmyk[4 * i + 3];
                ASSERT_EQ(T(W - std::min(W, s)), r3[3 * i + c]);
                ASSERT_EQ(r3[3 * i + c], r3b[3 * i + 2 - c]);
            }
        (void)full;
    }
}

TEST(ColourCmy, IntegerTypesAgainstFormulas)
{
    // For 8 bits the counts 0, 12 and 32 must behave like 8.
    check_integer<uint8_t>({npfclx1_RGBtoCMY, npfclx1_BGRtoCMY, npfclx1_CMYtoRGB, npfclx1_CMYtoBGR, npfclx1_RGBtoCMYK,
                            npfclx1_BGRtoCMYK, npfclx1_CMYKtoRGB, npfclx1_CMYKtoBGR},
                           {0, 8, 4, 1, 7, 12, 32});
    check_integer<uint16_t>({npfclx2_RGBtoCMY, npfclx2_BGRtoCMY, npfclx2_CMYtoRGB, npfclx2_CMYtoBGR, npfclx2_RGBtoCMYK,
                             npfclx2_BGRtoCMYK, npfclx2_CMYKtoRGB, npfclx2_CMYKtoBGR},
                            {0, 16, 12, 15, 1, 17, -3});
    check_integer<uint32_t>({npfclx4_RGBtoCMY, npfclx4_BGRtoCMY, npfclx4_CMYtoRGB, npfclx4_CMYtoBGR, npfclx4_RGBtoCMYK,
                             npfclx4_BGRtoCMYK, npfclx4_CMYKtoRGB, npfclx4_CMYKtoBGR},
                            {0, 32, 31, 20, 1});
}

// Floating-point results are compared for exact equality, so the expected expressions must follow
// the kernels' order of operations. Ink is written (1 - r) - K and not x - r, since the two can
// round differently.
template <typename F>
void check_real(const Set &k)
{
    std::vector<F> vals = {0, F(0.1), F(0.25), F(0.5), F(0.7), 1};
    for (F r : vals)
        for (F g : vals)
            for (F b : vals) {
                auto cmy = run<F, 3, 3>(k.rgb2cmy, {r, g, b}, nullptr);
                EXPECT_EQ((std::array<F, 3>{F(1) - r, F(1) - g, F(1) - b}), cmy);
                EXPECT_EQ(cmy, (run<F, 3, 3>(k.bgr2cmy, {b, g, r}, nullptr)));
                // The input stays in C, M, Y order and only the output is reversed, so the
                // complement of the third ink comes first.
                EXPECT_EQ((std::array<F, 3>{F(1) - cmy[2], F(1) - cmy[1], F(1) - cmy[0]}),
                          (run<F, 3, 3>(k.cmy2bgr, cmy, nullptr)));
                F x = std::max({r, g, b}), K = F(1) - x;
                auto cmyk = run<F, 3, 4>(k.rgb2cmyk, {r, g, b}, nullptr);
                EXPECT_EQ((std::array<F, 4>{(F(1) - r) - K, (F(1) - g) - K, (F(1) - b) - K, K}), cmyk);
                EXPECT_EQ(cmyk, (run<F, 3, 4>(k.bgr2cmyk, {b, g, r}, nullptr)));
                for (F kk : vals) {
                    std::array<F, 4> in = {r, g, b, kk};
                    auto out = run<F, 4, 3>(k.cmyk2rgb, in, nullptr), outb = run<F, 4, 3>(k.cmyk2bgr, in, nullptr);
                    for (int c = 0; c < 3; ++c) {
                        F s = in[c] + kk;
                        // An ink sum above 1 gives 0; 0.25 + 0.5 gives 0.25.
                        EXPECT_EQ(s > F(1) ? F(0) : F(1) - s, out[c]);
                        EXPECT_EQ(out[c], outb[2 - c]);
                    }
                }
            }
}

TEST(ColourCmy, RealTypesAgainstFormulas)
{
    check_real<float>({npfclxf_RGBtoCMY, npfclxf_BGRtoCMY, npfclxf_CMYtoRGB, npfclxf_CMYtoBGR, npfclxf_RGBtoCMYK,
                       npfclxf_BGRtoCMYK, npfclxf_CMYKtoRGB, npfclxf_CMYKtoBGR});
    check_real<double>({npfclxd_RGBtoCMY, npfclxd_BGRtoCMY, npfclxd_CMYtoRGB, npfclxd_CMYtoBGR, npfclxd_RGBtoCMYK,
                        npfclxd_BGRtoCMYK, npfclxd_CMYKtoRGB, npfclxd_CMYKtoBGR});
}

TEST(ColourCmy, CountZeroAndNegativeStrides)
{
    uint8_t px[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, out[12] = {};
    // A count of zero must leave the output untouched, which the zeros from the initialiser
    // reveal.
    npfclx1_RGBtoCMYK(px, out, 3, 4, 0, 0, nullptr);
    for (uint8_t v : out) EXPECT_EQ(0, v);
    // Walk the source backwards from its last pixel.
    npfclx1_RGBtoCMYK(px + 6, out, -3, 4, 3, 0, nullptr);
    const uint8_t want[12] = {2, 1, 0, 246, 2, 1, 0, 249, 2, 1, 0, 252};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(want[i], out[i]) << i;
}

}  // namespace
