// Brightness-saturation-hue kernels: worked examples, an integer reference
// written from the formulas, the float algorithm against a double model, the
// BGR kernels against the RGB ones, hue reduction and the wide-integer scales.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qv_colour_kernels.h"

namespace {

using A3 = std::array<long long, 3>;

template <typename T>
A3 run(pfclxfunc k, A3 in, int bits = 0, bool with_arg = true)
{
    T s[3] = {static_cast<T>(in[0]), static_cast<T>(in[1]), static_cast<T>(in[2])};
    T d[4] = {T(0), T(0), T(0), T(77)};
    k(s, d, 3 * sizeof(T), 4 * sizeof(T), 1, 12345, with_arg ? &bits : nullptr);
    EXPECT_EQ(T(77), d[3]);
    return {static_cast<long long>(d[0]), static_cast<long long>(d[1]), static_cast<long long>(d[2])};
}

TEST(ColourBsh, Uint8Examples)
{
    EXPECT_EQ((A3{255, 255, 0}), run<uint8_t>(npfclx1_RGBtoBSH, {255, 0, 0}));
    EXPECT_EQ((A3{255, 255, 85}), run<uint8_t>(npfclx1_RGBtoBSH, {0, 255, 0}));
    EXPECT_EQ((A3{255, 255, 171}), run<uint8_t>(npfclx1_RGBtoBSH, {0, 0, 255}));
    EXPECT_EQ((A3{255, 255, 235}), run<uint8_t>(npfclx1_RGBtoBSH, {255, 0, 128}));
    EXPECT_EQ((A3{255, 255, 235}), run<uint8_t>(npfclx1_RGBtoBSH, {255, 0, 128}, 0, false));
    EXPECT_EQ((A3{15, 15, 0}), run<uint8_t>(npfclx1_RGBtoBSH, {15, 0, 0}, 4));
    EXPECT_EQ((A3{200, 1, 0}), run<uint8_t>(npfclx1_RGBtoBSH, {200, 199, 199}));  // (255 + 100) / 200
    EXPECT_EQ((A3{0, 0, 0}), run<uint8_t>(npfclx1_RGBtoBSH, {0, 0, 0}));
    EXPECT_EQ((A3{2, 255, 0}), run<uint8_t>(npfclx1_BSHtoRGB, {255, 255, 85}));
    EXPECT_EQ((A3{15, 0, 6}), run<uint8_t>(npfclx1_BSHtoRGB, {15, 15, 15}, 4));
    EXPECT_EQ((A3{0, 0, 0}), run<uint8_t>(npfclx1_BSHtoRGB, {15, 15, 16}, 4));  // hue of a full turn
    EXPECT_EQ((A3{0, 0, 0}), run<uint8_t>(npfclx1_BSHtoRGB, {9, 3, 200}, 4));
    EXPECT_EQ((A3{9, 9, 9}), run<uint8_t>(npfclx1_BSHtoRGB, {9, 0, 200}, 4));  // no saturation: grey
    // Bits beyond the element: the low 8 bits of 2^n - 1, that is 255.
    EXPECT_EQ((A3{255, 255, 235}), run<uint8_t>(npfclx1_RGBtoBSH, {255, 0, 128}, 12));
}

// The integer formulas, written out for one pixel.
A3 ref_to_bsh(long long r, long long g, long long b, long long M)
{
    long long v = std::max({r, g, b}), mn = std::min({r, g, b});
    if (v == 0) return {0, 0, 0};
    long long d = v - mn, s = (M * d + v / 2) / v;
    if (s == 0) return {v, 0, 0};
    long long n = r == v ? g - b : g == v ? b - r + 2 * d : r - g + 4 * d, T = M + 1, h;
    if (n > 0) h = (n * T + 3 * d) / (6 * d);
    else {
        long long k = (-n * T + 3 * d) / (6 * d);
        h = k == 0 ? 0 : T - k;
    }
    return {v, s, h};
}

long long fdiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

A3 ref_from_bsh(long long v, long long s, long long H, long long M, long long K)
{
    if (s == 0) return {v, v, v};
    long long h = (6 * K * H + M / 2) / (M + 1), sec = h / K, f = h - sec * K, KM = K * M;
    long long p = fdiv(v * (M - s) + M / 2, M), q = fdiv(v * (KM - s * f) + KM / 2, KM),
              t = fdiv(v * (KM - s * (K - f)) + KM / 2, KM);
    switch (sec) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    case 5: return {v, p, q};
    default: return {0, 0, 0};
    }
}

// Runs a kernel over a whole list of pixels in one call (count > 1) and checks
// each result against the reference; the BGR kernel must agree with the RGB one.
template <typename T>
void check_integer_path(pfclxfunc to, pfclxfunc to_bgr, pfclxfunc from, pfclxfunc from_bgr, int bits, long long M,
                        long long K, int step)
{
    std::vector<T> px;
    for (long long r = 0; r <= M; r += step)
        for (long long g = 0; g <= M; g += step)
            for (long long b = 0; b <= M; b += (step > 1 ? step - 1 : 1)) {
                px.push_back(T(r)); px.push_back(T(g)); px.push_back(T(b));
            }
    // A few values above M (data beyond the bits in use) must not upset anything.
    for (long long x : {M + 1, (long long)std::numeric_limits<T>::max()}) {
        px.push_back(T(x)); px.push_back(T(0)); px.push_back(T(M / 3));
    }
    const size_t n = px.size() / 3;
    std::vector<T> out(px.size()), outb(px.size()), swapped(px.size());
    for (size_t i = 0; i < n; ++i) {
        swapped[3 * i] = px[3 * i + 2]; swapped[3 * i + 1] = px[3 * i + 1]; swapped[3 * i + 2] = px[3 * i];
    }
    to(px.data(), out.data(), 3 * sizeof(T), 3 * sizeof(T), n, 0, &bits);
    to_bgr(swapped.data(), outb.data(), 3 * sizeof(T), 3 * sizeof(T), n, 0, &bits);
    for (size_t i = 0; i < n; ++i) {
        A3 want = ref_to_bsh(px[3 * i], px[3 * i + 1], px[3 * i + 2], M);
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(T(want[c]), out[3 * i + c]) << i << " c" << c;
            ASSERT_EQ(out[3 * i + c], outb[3 * i + c]);
        }
    }
    // Back, in place on the converted pixels (src = dst, equal strides).
    std::vector<T> back = out, backb = out;
    from(back.data(), back.data(), 3 * sizeof(T), 3 * sizeof(T), n, 0, &bits);
    from_bgr(backb.data(), backb.data(), 3 * sizeof(T), 3 * sizeof(T), n, 0, &bits);
    for (size_t i = 0; i < n; ++i) {
        A3 want = ref_from_bsh(out[3 * i], out[3 * i + 1], out[3 * i + 2], M, K);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(T(want[c]), back[3 * i + c]) << i << " c" << c;
        ASSERT_EQ(back[3 * i], backb[3 * i + 2]);
        ASSERT_EQ(back[3 * i + 1], backb[3 * i + 1]);
        ASSERT_EQ(back[3 * i + 2], backb[3 * i]);
    }
    // Hues all round the turn, saturations and brightnesses on a grid.
    std::vector<T> bsh;
    for (long long h = 0; h <= M + 2 && h <= (long long)std::numeric_limits<T>::max(); h += (M > 300 ? M / 97 : 1))
        for (long long s : {0LL, 1LL, M / 2, M})
            for (long long v : {0LL, 1LL, M / 3, M}) {
                bsh.push_back(T(v)); bsh.push_back(T(s)); bsh.push_back(T(h));
            }
    std::vector<T> rgb(bsh.size());
    from(bsh.data(), rgb.data(), 3 * sizeof(T), 3 * sizeof(T), bsh.size() / 3, 0, &bits);
    for (size_t i = 0; i < bsh.size() / 3; ++i) {
        A3 want = ref_from_bsh(bsh[3 * i], bsh[3 * i + 1], bsh[3 * i + 2], M, K);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(T(want[c]), rgb[3 * i + c]) << i;
    }
}

TEST(ColourBsh, Uint8IntegerPathAgainstFormulas)
{
    for (int bits : {0, 8, 4, 1, 6})
        check_integer_path<uint8_t>(npfclx1_RGBtoBSH, npfclx1_BGRtoBSH, npfclx1_BSHtoRGB, npfclx1_BSHtoBGR, bits,
                                    bits == 0 ? 255 : (1 << bits) - 1, 256, bits == 0 || bits == 8 ? 5 : 1);
}

TEST(ColourBsh, Uint16IntegerPathAgainstFormulas)
{
    for (int bits : {14, 10, 3})
        check_integer_path<uint16_t>(npfclx2_RGBtoBSH, npfclx2_BGRtoBSH, npfclx2_BSHtoRGB, npfclx2_BSHtoBGR, bits,
                                     (1 << bits) - 1, 16384, bits > 6 ? (1 << bits) / 23 : 1);
}

// The float algorithm in double, for a model of the real kernels.
std::array<double, 3> model_to_bsh(double r, double g, double b)
{
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    if (mx == 0) return {mx, 0, 0};
    double d = mx - mn, s = d / mx;
    if (s == 0) return {mx, 0, 0};
    double h = r == mx ? 60 * (g - b) / d : g == mx ? 60 * ((b - r) / d + 2) : 60 * ((r - g) / d + 4);
    if (h < 0) h += 360;
    return {mx, s, h};
}

template <typename F>
std::array<F, 3> runf(pfclxfunc k, std::array<F, 3> in)
{
    std::array<F, 3> out{};
    k(in.data(), out.data(), sizeof in, sizeof out, 1, 0, nullptr);
    return out;
}

template <typename F>
void check_real(pfclxfunc to, pfclxfunc to_bgr, pfclxfunc from, pfclxfunc from_bgr, double tol)
{
    using V = std::array<F, 3>;
    EXPECT_EQ((V{1, 1, 0}), runf<F>(to, {1, 0, 0}));
    EXPECT_EQ((V{1, 1, 240}), runf<F>(to, {0, 0, 1}));
    EXPECT_EQ((V{1, 1, 330}), runf<F>(to, {1, 0, F(0.5)}));
    EXPECT_EQ((V{F(0.25), 0, 0}), runf<F>(to, {F(0.25), F(0.25), F(0.25)}));
    EXPECT_EQ((V{0, 0, 0}), runf<F>(to, {0, 0, 0}));
    EXPECT_EQ((V{F(0.5), F(0.5), F(0.5)}), runf<F>(from, {F(0.5), 0, 123}));
    EXPECT_EQ(runf<F>(from, {F(0.8), F(0.6), 0}), runf<F>(from, {F(0.8), F(0.6), 360}));
    // Hues outside 0..360 are reduced into the range; a hue that is no number
    // converts like 0 rather than leaving anything undefined.
    for (auto [h, same] : {std::pair<F, F>{420, 60}, {-60, 300}, {720, 0}, {-720, 0}, {1000, 280}}) {
        V a = runf<F>(from, {F(0.8), F(0.6), h}), b = runf<F>(from, {F(0.8), F(0.6), same});
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c], 1e-5) << h;
    }
    for (F h : {std::numeric_limits<F>::quiet_NaN(), std::numeric_limits<F>::infinity(), -std::numeric_limits<F>::infinity()})
        EXPECT_EQ(runf<F>(from, {F(0.8), F(0.6), 0}), runf<F>(from, {F(0.8), F(0.6), h}));
    // In place on one pixel with strides 0 (as the colour wheel calls it).
    V p = {F(0.9), F(0.5), F(200)};
    V want = runf<F>(from, p);
    from(p.data(), p.data(), 0, 0, 1, 0, nullptr);
    EXPECT_EQ(want, p);
    // Against the double model on a grid; BGR kernels agree with RGB ones; the
    // way back recovers the colour.
    for (int r = 0; r <= 10; ++r)
        for (int g = 0; g <= 10; ++g)
            for (int b = 0; b <= 10; ++b) {
                V in = {F(r / 10.0), F(g / 10.0), F(b / 10.0)};
                V o = runf<F>(to, in), ob = runf<F>(to_bgr, {in[2], in[1], in[0]});
                std::array<double, 3> m = model_to_bsh(in[0], in[1], in[2]);
                for (int c = 0; c < 3; ++c) {
                    ASSERT_NEAR(m[c], o[c], c == 2 ? 360 * tol : tol) << r << g << b;
                    ASSERT_EQ(o[c], ob[c]);
                }
                V back = runf<F>(from, o), backb = runf<F>(from_bgr, o);
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(in[c], back[c], 4 * tol) << r << g << b;
                ASSERT_EQ(back[0], backb[2]);
                ASSERT_EQ(back[2], backb[0]);
            }
}

TEST(ColourBsh, FloatAndDouble)
{
    check_real<float>(npfclxf_RGBtoBSH, npfclxf_BGRtoBSH, npfclxf_BSHtoRGB, npfclxf_BSHtoBGR, 1e-6);
    check_real<double>(npfclxd_RGBtoBSH, npfclxd_BGRtoBSH, npfclxd_BSHtoRGB, npfclxd_BSHtoBGR, 1e-12);
}

// Float path of uint16 (no bits, 15 or 16 bits) and uint32: near the double
// model at the scale, within one unit plus float rounding.
template <typename T>
void check_wide(pfclxfunc to, pfclxfunc from, int bits, double g, double turn)
{
    const double tol = 1 + g * 3e-7;
    for (double fr : {0.0, 0.1, 0.5, 0.9, 1.0})
        for (double fg : {0.0, 0.3, 0.7, 1.0})
            for (double fb : {0.0, 0.2, 0.6, 1.0}) {
                A3 in = {(long long)(fr * g), (long long)(fg * g), (long long)(fb * g)};
                A3 o = run<T>(to, in, bits);
                auto m = model_to_bsh(in[0] / g, in[1] / g, in[2] / g);
                ASSERT_NEAR(m[0] * g, double(o[0]), tol);
                ASSERT_NEAR(m[1] * g, double(o[1]), tol);
                double hw = m[2] * turn / 360, dh = std::fabs(hw - double(o[2]));
                ASSERT_LE(std::min(dh, turn - dh), tol + turn * 1e-6) << in[0] << " " << in[1] << " " << in[2];
                A3 back = run<T>(from, o, bits);
                for (int c = 0; c < 3; ++c) ASSERT_NEAR(double(in[c]), double(back[c]), 8 * tol + g * 4e-6);
            }
}

TEST(ColourBsh, WideIntegersUseTheFloatPath)
{
    check_wide<uint16_t>(npfclx2_RGBtoBSH, npfclx2_BSHtoRGB, 0, 65535, 65536);
    check_wide<uint16_t>(npfclx2_RGBtoBSH, npfclx2_BSHtoRGB, 16, 65535, 65536);
    check_wide<uint16_t>(npfclx2_RGBtoBSH, npfclx2_BSHtoRGB, 15, 32767, 32768);
    check_wide<uint32_t>(npfclx4_RGBtoBSH, npfclx4_BSHtoRGB, 20, 1048575, 1048576);
    check_wide<uint32_t>(npfclx4_RGBtoBSH, npfclx4_BSHtoRGB, 0, 4294967295.0, 4294967296.0);
    // The uint32 BGR kernels are the RGB ones with the colour order reversed.
    for (A3 c : {A3{1000, 2000000, 3000000000LL}, A3{4294967295LL, 5, 77777}, A3{9, 9, 9}})
        for (int bits : {0, 20}) {
            const A3 rgb = run<uint32_t>(npfclx4_RGBtoBSH, c, bits);
            EXPECT_EQ(run<uint32_t>(npfclx4_BGRtoBSH, {c[2], c[1], c[0]}, bits), rgb);
            const A3 back = run<uint32_t>(npfclx4_BSHtoRGB, rgb, bits);
            EXPECT_EQ(run<uint32_t>(npfclx4_BSHtoBGR, rgb, bits), (A3{back[2], back[1], back[0]}));
        }
}

TEST(ColourBsh, Uint32FullScaleSaturatesInsteadOfWrapping)
{
    const long long top = 0xFFFFFFFFLL;
    // Brightness and saturation of 1.0 at the scale 2^32 are stored as the
    // largest value, not cut to 0.
    EXPECT_EQ((A3{top, top, 0}), run<uint32_t>(npfclx4_RGBtoBSH, {top, 0, 0}));
    EXPECT_EQ((A3{top, top, 0}), run<uint32_t>(npfclx4_RGBtoBSH, {top, 0, 0}, 32));
    EXPECT_EQ((A3{top, 0, 0}), run<uint32_t>(npfclx4_RGBtoBSH, {top, top, top}));
    EXPECT_EQ((A3{top, 0, 0}), run<uint32_t>(npfclx4_BSHtoRGB, {top, top, 0}));
    EXPECT_EQ((A3{top, top, top}), run<uint32_t>(npfclx4_BSHtoRGB, {top, 0, 5}));
}

TEST(ColourBsh, WideHueBeyondAFullTurnIsReduced)
{
    // 15 bits: the hue unit is 1/32768 of a turn; 65535 lies almost two turns on,
    // and converts like 32767.
    A3 a = run<uint16_t>(npfclx2_BSHtoRGB, {30000, 20000, 65535}, 15);
    A3 b = run<uint16_t>(npfclx2_BSHtoRGB, {30000, 20000, 32767}, 15);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(double(b[c]), double(a[c]), 2.0);
}

TEST(ColourBsh, CountZeroWritesNothing)
{
    uint8_t s[3] = {1, 2, 3}, d[3] = {9, 9, 9};
    for (pfclxfunc k : {npfclx1_RGBtoBSH, npfclx1_BSHtoBGR}) {
        k(s, d, 3, 3, 0, 0, nullptr);
        EXPECT_EQ(9, d[0]);
        EXPECT_EQ(9, d[2]);
    }
}

}  // namespace
