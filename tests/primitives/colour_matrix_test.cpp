// YCrCb kernels, the chrominance swap and the colour-matrix kernels: worked
// examples, references written from the formulas (64-bit sums), clamps,
// matrices too large for 32-bit sums, and the coefficient tables.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "primitives/colour_tables.hpp"
#include "qv_colour_kernels.h"

namespace {

using I3 = std::array<long long, 3>;
// Three rows of four entries: three coefficients and an offset. With a shift of 8 the value 256
// stands for 1.0, so each output takes one input unchanged and the examples show the centring and
// clamping alone.
const int32_t kIdentity8[12] = {256, 0, 0, 0, 0, 256, 0, 0, 0, 0, 256, 0};

// Runs a kernel on one pixel, narrowing the inputs to T and widening the results so that tests for
// different types can share one reference. The fourth output element is preset to 33 and must
// survive, which catches a kernel that writes past three components.
template <typename T>
I3 run(pfclxfunc k, I3 in, int value, const void *m)
{
    T s[3] = {T(in[0]), T(in[1]), T(in[2])};
    T d[4] = {0, 0, 0, T(33)};
    k(s, d, sizeof s, sizeof d, 1, value, m);
    EXPECT_EQ(T(33), d[3]);
    return {(long long)d[0], (long long)d[1], (long long)d[2]};
}

// The swap takes no value or matrix, hence its own signature. A source step of three elements and
// a destination step of four leave gaps at positions 3 and 7, which must stay 0.
template <typename T>
void check_chroma_swap(void (*k)(const T *, T *, int64_t, int64_t, size_t))
{
    T a[6] = {T(10), T(20), T(30), T(1), T(2), T(3)}, b[8] = {};
    k(a, b, 3 * sizeof(T), 4 * sizeof(T), 0);
    EXPECT_EQ(T(0), b[0]);  // count 0
    k(a, b, 3 * sizeof(T), 4 * sizeof(T), 2);
    EXPECT_EQ((std::array<T, 8>{T(10), T(30), T(20), T(0), T(1), T(3), T(2), T(0)}),
              (std::array<T, 8>{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]}));
    // In place, the kernel has to read both chrominance values before storing either. Running it a
    // second time restores the original pixels.
    k(a, a, 3 * sizeof(T), 3 * sizeof(T), 2);
    EXPECT_EQ((std::array<T, 6>{T(10), T(30), T(20), T(1), T(3), T(2)}), (std::array<T, 6>{a[0], a[1], a[2], a[3], a[4], a[5]}));
    k(a, a, 3 * sizeof(T), 3 * sizeof(T), 2);
    EXPECT_EQ((std::array<T, 6>{T(10), T(20), T(30), T(1), T(2), T(3)}), (std::array<T, 6>{a[0], a[1], a[2], a[3], a[4], a[5]}));
}

TEST(ColourYcc, ChromaSwapAllTypes)
{
    check_chroma_swap<uint8_t>(npfclx1_YCrCbtoYCbCr);
    check_chroma_swap<uint16_t>(npfclx2_YCrCbtoYCbCr);
    check_chroma_swap<uint32_t>(npfclx4_YCrCbtoYCbCr);
    check_chroma_swap<float>(npfclxf_YCrCbtoYCbCr);
    check_chroma_swap<double>(npfclxd_YCrCbtoYCbCr);
}

TEST(ColourYcc, FixedCentreExamples)
{
    // The centre 128 is taken from the second and third inputs but not from the first: 200 - 128 =
    // 72, while 50 - 128 is negative and clamps to 0.
    EXPECT_EQ((I3{100, 72, 0}), run<uint8_t>(npfclx1_YCrCb8toRGB, {100, 200, 50}, 0, kIdentity8));
    EXPECT_EQ((I3{0, 72, 100}), run<uint8_t>(npfclx1_YCrCb8toBGR, {100, 200, 50}, 0, kIdentity8));
    // The opposite direction adds the centre: 72 + 128 = 200 and 0 + 128 = 128. The BGR call below
    // reads the same colour in reverse and must give the same result.
    EXPECT_EQ((I3{100, 200, 128}), run<uint8_t>(npfclx1_RGBtoYCrCb8, {100, 72, 0}, 0, kIdentity8));
    EXPECT_EQ((I3{100, 200, 128}), run<uint8_t>(npfclx1_BGRtoYCrCb8, {0, 72, 100}, 0, kIdentity8));
}

// The general YCrCb formulas with 64-bit sums (s = 8 or 12).
I3 ref_from_ycc(I3 in, const int32_t *m, long long W, int s)
{
    // c is the chrominance centre, 128 for W = 255 and 8 for W = 15. h is half a unit before the
    // shift, so the result is rounded and not just cut.
    long long c = (W + 1) >> 1, h = 1LL << (s - 1);
    I3 o;
    for (int k = 0; k < 3; ++k) {
        // Removing (m1 + m2) * c from the sum equals subtracting the centre from both chrominance
        // inputs first, without intermediate negative components.
        long long v = (long long)m[4 * k] * in[0] + (long long)m[4 * k + 1] * in[1] + (long long)m[4 * k + 2] * in[2] -
                      ((long long)m[4 * k + 1] + m[4 * k + 2]) * c + h;
        long long out = v >> s;
        // W must be of the form 2^n - 1. Then a bit outside W means out of range, and that covers
        // negative numbers too because of their sign bits; the sign of v decides between 0 and W.
        o[k] = (out & ~W) ? (v < 0 ? 0 : W) : out;
    }
    return o;
}

I3 ref_to_ycc(I3 rgb, const int32_t *m, long long W, int s)
{
    long long c = (W + 1) >> 1, h = 1LL << (s - 1);
    I3 o;
    for (int k = 0; k < 3; ++k) {
        // Only rows 1 and 2 get the centre, scaled by the shift so that it can join the sum before
        // rounding; row 0 is luminance and has none.
        long long v = (long long)m[4 * k] * rgb[0] + (long long)m[4 * k + 1] * rgb[1] + (long long)m[4 * k + 2] * rgb[2] +
                      (k ? (c << s) : 0) + h;
        long long out = v >> s;
        o[k] = (out & ~W) ? (v < 0 ? 0 : W) : out;
    }
    return o;
}

// W is the white level the references use and value is what the kernel receives. They are separate
// because a value of -1 has to act as the full width of the type. The shift s must match the scale
// of both tables.
template <typename T>
void check_general(pfclxfunc to, pfclxfunc to_bgr, pfclxfunc from, pfclxfunc from_bgr, const int32_t *mt,
                   const int32_t *mf, long long W, int s, int value)
{
    // A step of about 1/37 of the range keeps the grid small: 6 for W = 255, 1771 for 65535. Small
    // ranges are walked in full. The third component takes the ends, the middle and a ^ b, which
    // varies with the other two.
    const long long step = W > 64 ? W / 37 : 1;
    for (long long a = 0; a <= W; a += step)
        for (long long b = 0; b <= W; b += step)
            for (long long c : {0LL, 1LL, W / 2, W - 1, W, a ^ b}) {
                if (c > W) continue;
                I3 in = {a, b, c};
                I3 y = run<T>(to, in, value, mt);
                ASSERT_EQ(ref_to_ycc(in, mt, W, s), y) << a << " " << b << " " << c;
                // The kernel towards YCrCb gets its input reversed and must return the same
                // result. The one from YCrCb gets the same input and must return a reversed
                // result.
                ASSERT_EQ(y, run<T>(to_bgr, {c, b, a}, value, mt));
                I3 r = run<T>(from, in, value, mf), rb = run<T>(from_bgr, in, value, mf);
                ASSERT_EQ(ref_from_ycc(in, mf, W, s), r);
                ASSERT_EQ((I3{rb[2], rb[1], rb[0]}), r);
                // T is unsigned, so the upper limit is the only one left to test. It matters when
                // W is narrower than the type, as with 15 in a uint8.
                for (int k = 0; k < 3; ++k) ASSERT_LE(r[k], W);
            }
}

TEST(ColourYcc, GeneralKernelsAgainstFormulas)
{
    using namespace qv::colour;
    // The 8-bit tables go with a shift of 8 and the 12-bit tables with a shift of 12; mixing them
    // would scale results by 16.
    check_general<uint8_t>(npfclx1_RGBtoYCrCb, npfclx1_BGRtoYCrCb, npfclx1_YCrCbtoRGB, npfclx1_YCrCbtoBGR,
                           RGBtoYCRCBmatrix8, YCRCBtoRGBmatrix8, 255, 8, 255);
    check_general<uint8_t>(npfclx1_RGBtoYCrCb, npfclx1_BGRtoYCrCb, npfclx1_YCrCbtoRGB, npfclx1_YCrCbtoBGR,
                           RGBtoYCRCBmatrix8, YCRCBtoRGBmatrix8, 15, 8, 15);
    check_general<uint8_t>(npfclx1_RGBtoYCrCb, npfclx1_BGRtoYCrCb, npfclx1_YCrCbtoRGB, npfclx1_YCrCbtoBGR,
                           RGBtoYCRCBmatrix8, YCRCBtoRGBmatrix8, 127, 8, 127);
    // A value of all ones (the full width) means 255 for uint8.
    check_general<uint8_t>(npfclx1_RGBtoYCrCb, npfclx1_BGRtoYCrCb, npfclx1_YCrCbtoRGB, npfclx1_YCrCbtoBGR,
                           RGBtoYCRCBmatrix8, YCRCBtoRGBmatrix8, 255, 8, -1);
    check_general<uint16_t>(npfclx2_RGBtoYCrCb, npfclx2_BGRtoYCrCb, npfclx2_YCrCbtoRGB, npfclx2_YCrCbtoBGR,
                            RGBtoYCRCBmatrix12, YCRCBtoRGBmatrix12, 1023, 12, 1023);
    check_general<uint16_t>(npfclx2_RGBtoYCrCb, npfclx2_BGRtoYCrCb, npfclx2_YCrCbtoRGB, npfclx2_YCrCbtoBGR,
                            RGBtoYCRCBmatrix12, YCRCBtoRGBmatrix12, 65535, 12, 65535);
    check_general<uint16_t>(npfclx2_RGBtoYCrCb, npfclx2_BGRtoYCrCb, npfclx2_YCrCbtoRGB, npfclx2_YCrCbtoBGR,
                            RGBtoYCRCBmatrix12, YCRCBtoRGBmatrix12, 65535, 12, -1);
}

TEST(ColourYcc, FixedCentreEqualsGeneralAtFullRange)
{
    using namespace qv::colour;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 7)
            for (int b : {0, 1, 100, 127, 128, 254, 255}) {
                I3 in = {r, g, b};
                // At value 255 the general kernel's centre is (255 + 1) >> 1 = 128, the constant
                // built into the fixed kernels, so the two must agree bit for bit. The fixed
                // kernels get 0 as the value because they have no use for it.
                ASSERT_EQ(run<uint8_t>(npfclx1_RGBtoYCrCb, in, 255, RGBtoYCRCBmatrix8),
                          run<uint8_t>(npfclx1_RGBtoYCrCb8, in, 0, RGBtoYCRCBmatrix8));
                ASSERT_EQ(run<uint8_t>(npfclx1_YCrCbtoRGB, in, 255, YCRCBtoRGBmatrix8),
                          run<uint8_t>(npfclx1_YCrCb8toRGB, in, 0, YCRCBtoRGBmatrix8));
                ASSERT_EQ(run<uint8_t>(npfclx1_YCrCbtoBGR, in, 255, YCRCBtoRGBmatrix8),
                          run<uint8_t>(npfclx1_YCrCb8toBGR, in, 0, YCRCBtoRGBmatrix8));
                ASSERT_EQ(run<uint8_t>(npfclx1_BGRtoYCrCb, in, 255, RGBtoYCRCBmatrix8),
                          run<uint8_t>(npfclx1_BGRtoYCrCb8, in, 0, RGBtoYCRCBmatrix8));
            }
    // With W = 15 the results stay in 0..15 around the centre 8.
    EXPECT_EQ((I3{15, 8, 8}), run<uint8_t>(npfclx1_RGBtoYCrCb, {15, 0, 0}, 15, kIdentity8));
    EXPECT_EQ((I3{15, 15, 15}), run<uint8_t>(npfclx1_RGBtoYCrCb, {15, 15, 15}, 15, kIdentity8));  // 15 + 8 clamped
    // The centre is 8: 15 - 8 = 7, and 0 - 8 clamps to 0.
    EXPECT_EQ((I3{12, 7, 0}), run<uint8_t>(npfclx1_YCrCbtoRGB, {12, 15, 0}, 15, kIdentity8));
    const int32_t sum[12] = {256, 256, 0, 0, 0, 256, 0, 0, 0, 0, 256, 0};
    EXPECT_EQ((I3{15, 7, 0}), run<uint8_t>(npfclx1_YCrCbtoRGB, {12, 15, 0}, 15, sum));  // 12 + 7 clamped
}

TEST(ColourYcc, TablesRoundTrip)
{
    using namespace qv::colour;
    // RGB -> YCrCb -> RGB through the 8- and 12-bit tables stays within a few
    // units (the 8-bit luminance weights sum to 254, so white loses a little).
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                I3 y = run<uint8_t>(npfclx1_RGBtoYCrCb8, {r, g, b}, 0, RGBtoYCRCBmatrix8);
                I3 back = run<uint8_t>(npfclx1_YCrCb8toRGB, y, 0, YCRCBtoRGBmatrix8);
                EXPECT_NEAR(r, back[0], 4);
                EXPECT_NEAR(g, back[1], 4);
                EXPECT_NEAR(b, back[2], 4);
                // Multiplying by 257 stretches 0..255 exactly onto 0..65535, since 255 * 257 =
                // 65535. The tolerance of 160 is therefore well under one 8-bit step, against four
                // steps for the 8-bit tables above.
                I3 y16 = run<uint16_t>(npfclx2_RGBtoYCrCb, {r * 257, g * 257, b * 257}, 65535, RGBtoYCRCBmatrix12);
                I3 back16 = run<uint16_t>(npfclx2_YCrCbtoRGB, y16, 65535, YCRCBtoRGBmatrix12);
                EXPECT_NEAR(r * 257, back16[0], 160);
                EXPECT_NEAR(g * 257, back16[1], 160);
                EXPECT_NEAR(b * 257, back16[2], 160);
            }
    // Grey has (nearly) centred chrominance: the chrominance rows sum to 1/256.
    EXPECT_EQ((I3{127, 129, 129}), run<uint8_t>(npfclx1_RGBtoYCrCb8, {128, 128, 128}, 0, RGBtoYCRCBmatrix8));
    EXPECT_EQ((I3{0, 128, 128}), run<uint8_t>(npfclx1_RGBtoYCrCb8, {0, 0, 0}, 0, RGBtoYCRCBmatrix8));
    // The centre for 1023 is 512. It comes out exact because a row sum of up to 3 either way
    // shifts the total by at most 1800, less than the rounding term of 2048.
    I3 g10 = run<uint16_t>(npfclx2_RGBtoYCrCb, {600, 600, 600}, 1023, RGBtoYCRCBmatrix12);
    EXPECT_EQ(512, g10[1]);
    EXPECT_EQ(512, g10[2]);
}

TEST(ColourYcc, KernelSetsOfThePixelTypes)
{
    using namespace qv::colour;
    const kernel_set *k8 = kernels_for_pixel_type(1);
    ASSERT_NE(nullptr, k8);
    // A type without a kernel set gives a null pointer, and a set that lacks a kernel holds null
    // in that member, so callers have to check both before calling.
    EXPECT_EQ(nullptr, kernels_for_pixel_type(8));
    EXPECT_EQ(nullptr, kernels_for_pixel_type(4)->RGBtoYCrCb);
    EXPECT_EQ(nullptr, kernels_for_pixel_type(2)->RGBtoYCrCb8);
    // Grey from RGB: (76R + 150G + 29B) >> 8; grey to RGB: (g, g, g).
    const uint8_t rgb[6] = {255, 255, 255, 10, 200, 30};
    uint8_t grey[2];
    // White gives 255 * 255 >> 8 = 254, not 255, because the result is cut and not rounded. The
    // second pixel gives 31630 >> 8 = 123.
    k8->grey_from_colour(rgb, grey, 3, 1, 2, 255, k8->to_grey_rgb);
    EXPECT_EQ(254, grey[0]);
    EXPECT_EQ((76 * 10 + 150 * 200 + 29 * 30) >> 8, grey[1]);
    // The same kernel serves BGR pixels; only the row changes, with its outer weights exchanged.
    // Passing the wrong row would swap the influence of red and blue without any error.
    k8->grey_from_colour(rgb + 3, grey, 3, 1, 1, 255, k8->to_grey_bgr);
    EXPECT_EQ((29 * 10 + 150 * 200 + 76 * 30) >> 8, grey[0]);
    uint8_t back[4] = {0, 0, 0, 9};
    const uint8_t g = 77;
    // One grey element becomes three equal components. The destination step is 4, and the 9 in the
    // last element shows that the kernel does not fill the gap.
    k8->colour_from_grey(&g, back, 1, 4, 1, 255, k8->from_grey_rgb);
    EXPECT_EQ(77, back[0]);
    EXPECT_EQ(77, back[1]);
    EXPECT_EQ(77, back[2]);
    EXPECT_EQ(9, back[3]);
    const kernel_set *kf = kernels_for_pixel_type(16);
    const float px[3] = {1.0f, 0.5f, 0.25f};
    float gf;
    kf->grey_from_colour(px, &gf, sizeof px, sizeof gf, 1, 0, kf->to_grey_rgb);
    EXPECT_FLOAT_EQ(0.299f + 0.587f * 0.5f + 0.114f * 0.25f, gf);
    // uint16 with 10 bits: the 12-bit tables and value 1023.
    const kernel_set *k16 = kernels_for_pixel_type(2);
    // The expected value uses the named 12-bit table while the kernel gets the set's own to_ycc,
    // so this also checks that the set pairs its kernel with a matrix of the right scale.
    EXPECT_EQ(ref_to_ycc({1023, 0, 512}, RGBtoYCRCBmatrix12, 1023, 12),
              run<uint16_t>(k16->RGBtoYCrCb, {1023, 0, 512}, 1023, k16->to_ycc));
}

// ---- matrices ------------------------------------------------------------------

TEST(ColourMatrix, WorkedExamples)
{
    const int32_t grey[3] = {76, 150, 29};
    uint8_t white[3] = {255, 255, 255}, out = 0;
    npfclx1_matrix3sl8r0(white, &out, 3, 1, 1, 0, grey);
    EXPECT_EQ(254, out);
    const int32_t big[3] = {200, 200, 200}, neg[3] = {-100, 10, 10};
    // 200 * 765 >> 8 = 597, which the clamping kernel limits to 255. With neg the sum is -80 *
    // 255, and the result is 0.
    npfclx1_matrix3sl8r1(white, &out, 3, 1, 1, 0, big);
    EXPECT_EQ(255, out);
    npfclx1_matrix3sl8r1(white, &out, 3, 1, 1, 0, neg);
    EXPECT_EQ(0, out);
    npfclx1_matrix3sl8r0(white, &out, 3, 1, 1, 0, big);
    // 597 keeps its low 8 bits, 597 - 512 = 85.
    EXPECT_EQ(uint8_t((200 * 765) >> 8), out);  // low 8 bits, no clamp
    uint16_t w16[3] = {65535, 65535, 65535}, o16 = 0;
    npfclx2_matrix3sl8r1(w16, &o16, 6, 2, 1, 0, big);
    EXPECT_EQ(65535, o16);

    // Any component at W gives W everywhere, whatever the matrix.
    const int32_t anym[12] = {1, 2, 3, 4, -5, 6, 7, 8, 9, 10, -11, 12};
    // W is 255 here. Without the white rule these tiny coefficients would give 0 after the shift
    // by 12, so the result of 255 can only come from the rule.
    EXPECT_EQ((I3{255, 255, 255}), run<uint8_t>(npfclx1_matrix34sl12r1, {255, 0, 0}, 255, anym));
    EXPECT_EQ((I3{255, 255, 255}), run<uint8_t>(npfclx1_matrjx34sl12r1, {0, 0, 255}, 255, anym));
    EXPECT_EQ((I3{1023, 1023, 1023}), run<uint16_t>(npfclx2_matrix34sl12r1, {3, 1023, 3}, 1023, anym));

    const double row[3] = {-1.5, 0, 0};
    const uint32_t one[3] = {1, 0, 0};
    uint32_t o32 = 7;
    // -1.5 is cut towards zero to -1 and stored modulo 2^32, giving 0xFFFFFFFF. The clamping
    // kernel below gives 0 for the same sum; its value of -1 stands for the full 32-bit limit.
    npfclx4_matrix3r0(one, &o32, 12, 4, 1, 0, row);
    EXPECT_EQ(0xFFFFFFFFu, o32);
    npfclx4_matrix3r1(one, &o32, 12, 4, 1, -1, row);
    EXPECT_EQ(0u, o32);

    const double m34[12] = {1.25, 0, 0, 0, 0, 1, 0, -0.5, 0, 0, 1, 0.25};
    const double px[3] = {1, 0, 0.5};
    double od[3];
    // The rows give 1.25, 0 - 0.5 and 0.5 + 0.25. Clamping to 0..1 changes the first two, and the
    // r0 call below keeps them.
    npfclxd_matrix34r1(px, od, 24, 24, 1, 0, m34);
    EXPECT_EQ(1.0, od[0]);
    EXPECT_EQ(0.0, od[1]);
    EXPECT_EQ(0.75, od[2]);
    npfclxd_matrix34r0(px, od, 24, 24, 1, 0, m34);
    EXPECT_EQ(1.25, od[0]);
    EXPECT_EQ(-0.5, od[1]);
    EXPECT_EQ(0.75, od[2]);
}

// Fixed-point matrix kernels against 64-bit formulas, with small matrices and
// with coefficients so large that 32-bit sums would overflow.
template <typename T>
void check_fixed(pfclxfunc m34sl8, pfclxfunc m34sl12, pfclxfunc mj34sl12, pfclxfunc m3r1, pfclxfunc m3r0,
                 pfclxfunc m31)
{
    const long long top = std::numeric_limits<T>::max();
    // The first matrix has moderate coefficients. The second overflows 32-bit sums even with 8-bit
    // pixels, and the third does so with 16-bit ones. The references stay within 64 bits, as four
    // terms of at most 2^31 * 65535 fit easily.
    const int32_t mats[3][12] = {
        {300, -20, 10, 50, 5, 400, -100, -7, -90, 30, 4096, 2048},
        {2147483647, 2147483647, 2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1, 5, 0, 1 << 30, -(1 << 30), 1 << 29, -123},
        {1 << 20, 0, 0, 0, 0, -(1 << 20), 0, 0, 0, 0, 1 << 12, 0},
    };
    const long long vals[] = {0, 1, 2, top / 3, top / 2, top - 1, top};
    for (const int32_t *m : mats)
        for (long long W : {top, top / 2, 15LL})
            for (long long a : vals)
                for (long long b : vals)
                    for (long long c : vals) {
                        I3 in = {a, b, c};
                        I3 o = run<T>(m34sl8, in, 0, m);
                        for (int k = 0; k < 3; ++k) {
                            long long s = (long long)m[4 * k] * a + (long long)m[4 * k + 1] * b + (long long)m[4 * k + 2] * c + m[4 * k + 3];
                            // This kernel does not clamp: the shifted sum, negative or not, is
                            // reduced to the low bits of T.
                            ASSERT_EQ((long long)T(s >> 8), o[k]);
                        }
                        I3 r1 = run<T>(m34sl12, in, int(W), m), rj = run<T>(mj34sl12, {c, b, a}, int(W), m);
                        ASSERT_EQ((I3{rj[2], rj[1], rj[0]}), r1);
                        for (int k = 0; k < 3; ++k) {
                            long long want;
                            // The white rule comes before the matrix and asks for equality with W.
                            // Inputs above W, such as 255 when W is 127, are not treated as white
                            // and go through the matrix.
                            if (a == W || b == W || c == W) want = W;
                            else {
                                long long s = (long long)m[4 * k] * a + (long long)m[4 * k + 1] * b + (long long)m[4 * k + 2] * c + m[4 * k + 3];
                                long long out = s >> 12;
                                // The matrix kernels add no rounding term of their own; rounding
                                // has to come from the offset. With the row -90, 30, 4096, 2048
                                // and the input 0, 1, 2 the sum is 10270, and the shift by 12
                                // gives 2.
                                want = (out & ~W) ? (s < 0 ? 0 : W) : out;
                            }
                            ASSERT_EQ(want, r1[k]) << a << " " << b << " " << c << " W " << W;
                        }
                        // The one-row kernels use three coefficients and no offset, so m[3] must
                        // not affect the result.
                        long long s3 = (long long)m[0] * a + (long long)m[1] * b + (long long)m[2] * c;
                        T one[3] = {T(a), T(b), T(c)}, out = 0;
                        m3r0(one, &out, sizeof one, sizeof out, 1, 0, m);
                        ASSERT_EQ(T(s3 >> 8), out);
                        m3r1(one, &out, sizeof one, sizeof out, 1, 0, m);
                        // The limit is the maximum of T, not the value argument, which is 0 here.
                        ASSERT_EQ(T(s3 < 0 ? 0 : std::min(s3 >> 8, top)), out);
                        T three[3];
                        m31(one, three, sizeof one, sizeof three, 1, 0, m);
                        // This kernel expands one component into three, using the first three
                        // entries as a column. Only the first element of the source matters, and
                        // the results keep their low bits without a clamp.
                        for (int k = 0; k < 3; ++k) ASSERT_EQ(T(((long long)m[k] * a) >> 8), three[k]);
                    }
}

TEST(ColourMatrix, FixedPointAgainstWideFormulas)
{
    // The clamping m3r1 comes before m3r0 in this list, whereas check_real below takes r0 first.
    // The parameters share one type, so a swap would compile.
    check_fixed<uint8_t>(npfclx1_matrix34sl8r0, npfclx1_matrix34sl12r1, npfclx1_matrjx34sl12r1, npfclx1_matrix3sl8r1,
                         npfclx1_matrix3sl8r0, npfclx1_matrix31sl8r0);
    check_fixed<uint16_t>(npfclx2_matrix34sl8r0, npfclx2_matrix34sl12r1, npfclx2_matrjx34sl12r1, npfclx2_matrix3sl8r1,
                          npfclx2_matrix3sl8r0, npfclx2_matrix31sl8r0);
}

// Real matrix kernels against left-to-right sums in the kernel's precision.
template <typename T, typename A>
T ref_finish(A s, bool clamp, uint32_t W)
{
    if constexpr (std::is_floating_point_v<T>) {
        // NaN fails both comparisons and passes through unchanged. W plays no part for
        // floating-point pixels, whose range is 0 to 1.
        if (clamp) s = s < A(0) ? A(0) : (s > A(1) ? A(1) : s);
        return T(s);
    } else {
        // NaN must be caught before the conversions below, because converting it to an integer is
        // undefined.
        if (std::isnan(s)) return 0;
        // Comparing with W in double before converting keeps the conversion within range;
        // fractions are cut towards zero.
        if (clamp) return s < 0 ? 0 : (s > double(W) ? W : uint32_t(s));
        // Sums far beyond 64 bits saturate first and are then cut to 32 bits, so a huge positive
        // sum gives 0xFFFFFFFF and a huge negative one gives 0.
        if (s >= 9.3e18) return uint32_t(INT64_MAX);
        if (s <= -9.3e18) return uint32_t(INT64_MIN);
        return uint32_t(uint64_t(int64_t(s)));
    }
}

template <typename T>
void check_real(pfclxfunc m34r0, pfclxfunc m34r1, pfclxfunc mj34r1, pfclxfunc m3r0, pfclxfunc m3r1, pfclxfunc m31)
{
    using A = std::conditional_t<std::is_same_v<T, float>, float, double>;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A luminance-chrominance matrix, one with offsets that pass both clamps, one with extreme
    // magnitudes and one with a NaN in every row. In float, 1e300 is too large to represent, which
    // brings infinities into that run.
    const double mats[4][12] = {
        {0.299, 0.587, 0.114, 0, 0.5, -0.4187, -0.0813, 0.5, -0.1687, -0.3313, 0.5, 0.5},
        {1.25, 0, 0, 0, 0, 1, 0, -0.5, 0, 0, 1, 0.25},
        {-3, 2, 1e9, -7.5, 1e300, -1e300, 1, 0, 0.001, 0.002, 0.003, 1e10},
        {nan, 1, 1, 1, 1, nan, 1, 1, 1, 1, 1, nan},
    };
    std::vector<T> vals;
    if constexpr (std::is_floating_point_v<T>) vals = {T(0), T(0.25), T(0.5), T(1), T(-0.5), T(2)};
    else vals = {0, 1, 1000, 0x7FFFFFFF, 0xFFFFFFFF};
    for (const double *md : mats)
        for (uint32_t W : {0xFFFFFFFFu, 1023u})
            for (T a : vals)
                for (T b : vals)
                    for (T c : vals) {
                        A m[12];
                        // Each kernel receives the matrix as doubles, even for float pixels. The
                        // reference narrows the coefficients to A before multiplying, so that its
                        // rounding matches the kernel's.
                        for (int i = 0; i < 12; ++i) m[i] = A(md[i]);
                        const T in[3] = {a, b, c}, rin[3] = {c, b, a};
                        T o0[3], o1[3], oj[3], o3[2], o31[3];
                        m34r0(in, o0, sizeof in, sizeof o0, 1, int(W), md);
                        m34r1(in, o1, sizeof in, sizeof o1, 1, int(W), md);
                        mj34r1(rin, oj, sizeof in, sizeof oj, 1, int(W), md);
                        for (int k = 0; k < 3; ++k) {
                            // The order of the additions is part of what is tested: floating-point
                            // addition is not associative, and grouping the terms differently
                            // could change the last bit and break the exact comparison.
                            A s = m[4 * k] * A(a) + m[4 * k + 1] * A(b);
                            s = s + m[4 * k + 2] * A(c);
                            s = s + m[4 * k + 3];
                            T w0 = ref_finish<T, A>(s, false, W), w1 = ref_finish<T, A>(s, true, W);
                            // NaN is unequal to itself, so a plain comparison would reject a
                            // correct NaN. The second half accepts the result when both sides are
                            // NaN.
                            ASSERT_TRUE(w0 == o0[k] || (w0 != w0 && o0[k] != o0[k])) << k;
                            ASSERT_TRUE(w1 == o1[k] || (w1 != w1 && o1[k] != o1[k])) << k;
                            // The matrjx kernel got the pixel reversed and stores its output
                            // reversed, so component 2 - k must equal component k of the plain
                            // kernel.
                            ASSERT_TRUE(oj[2 - k] == o1[k] || (oj[2 - k] != oj[2 - k] && o1[k] != o1[k]));
                        }
                        A s3 = m[0] * A(a) + m[1] * A(b);
                        s3 = s3 + m[2] * A(c);
                        m3r0(in, o3, sizeof in, sizeof(T), 1, int(W), md);
                        m3r1(in, o3 + 1, sizeof in, sizeof(T), 1, int(W), md);
                        T w3 = ref_finish<T, A>(s3, false, W), w31 = ref_finish<T, A>(s3, true, W);
                        ASSERT_TRUE(w3 == o3[0] || (w3 != w3 && o3[0] != o3[0]));
                        ASSERT_TRUE(w31 == o3[1] || (w31 != w31 && o3[1] != o3[1]));
                        m31(in, o31, sizeof(T), sizeof o31, 1, 0, md);
                        for (int k = 0; k < 3; ++k) {
                            // Each output is a single product with no sum or offset, built from
                            // the first component alone.
                            T w = ref_finish<T, A>(m[k] * A(a), false, W);
                            ASSERT_TRUE(w == o31[k] || (w != w && o31[k] != o31[k]));
                        }
                    }
}

TEST(ColourMatrix, RealKernelsAgainstFormulas)
{
    check_real<uint32_t>(npfclx4_matrix34r0, npfclx4_matrix34r1, npfclx4_matrjx34r1, npfclx4_matrix3r0,
                         npfclx4_matrix3r1, npfclx4_matrix31r0);
    check_real<float>(npfclxf_matrix34r0, npfclxf_matrix34r1, npfclxf_matrjx34r1, npfclxf_matrix3r0,
                      npfclxf_matrix3r1, npfclxf_matrix31r0);
    check_real<double>(npfclxd_matrix34r0, npfclxd_matrix34r1, npfclxd_matrjx34r1, npfclxd_matrix3r0,
                       npfclxd_matrix3r1, npfclxd_matrix31r0);
}

TEST(ColourMatrix, InPlaceAndCountZero)
{
    const int32_t m[12] = {0, 0, 256, 0, 0, 256, 0, 0, 256, 0, 0, 0};  // reverses the components
    uint16_t px[6] = {1, 2, 3, 4, 5, 6};
    // Working in place with this matrix, the first output needs the third input, so a kernel has
    // to load the whole pixel before it stores anything. Writing early would turn {1, 2, 3} into
    // {3, 2, 3}.
    npfclx2_matrix34sl8r0(px, px, 6, 6, 2, 0, m);
    EXPECT_EQ((std::array<uint16_t, 6>{3, 2, 1, 6, 5, 4}), (std::array<uint16_t, 6>{px[0], px[1], px[2], px[3], px[4], px[5]}));
    npfclx2_matrix34sl8r0(px, px, 6, 6, 0, 0, m);
    EXPECT_EQ(3, px[0]);
    uint8_t y[6] = {100, 200, 50, 1, 2, 3};
    // In the second pixel both chrominance inputs lie far below the centre, 2 - 128 and 3 - 128,
    // so they clamp to 0 and leave {1, 0, 0}.
    npfclx1_YCrCb8toRGB(y, y, 3, 3, 2, 0, kIdentity8);
    EXPECT_EQ((std::array<uint8_t, 6>{100, 72, 0, 1, 0, 0}), (std::array<uint8_t, 6>{y[0], y[1], y[2], y[3], y[4], y[5]}));
}

}  // namespace
