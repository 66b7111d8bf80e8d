// Fixed 3x3 filters and bitwise erosion/dilation against direct formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "qv_neighbour_kernels.h"

namespace {

using K1 = void (*)(const uint8_t *const *, uint8_t *, uint32_t, uint64_t, const int32_t *, const int32_t *);
using K2 = void (*)(const uint16_t *const *, uint16_t *, uint32_t, uint64_t, const int32_t *, const int32_t *);

// Says how the reference stores s. keep writes it as it is and ignores the maximum; cap and clip
// share one clamp to 0..max in expected_fixed. cap marks the rows whose s is an absolute value, so
// the lower bound never acts there.
enum class outrule { keep, cap, clip };

// Filter value s of the window at column i and how it becomes the output.
struct fixed_case {
    const char *name;
    K1 k1;
    K2 k2i, k2l;
    outrule rule;
    // C is the centre and U, D, L, R its direct neighbours; K4 is the sum of the four corners, and
    // TOP, BOT, LEFT and RIGHT are sums of three along one side. The 64-bit values leave room for
    // negative and large results before clamping.
    int64_t (*s)(int64_t C, int64_t U, int64_t D, int64_t L, int64_t R, int64_t K4, int64_t TOP, int64_t BOT,
                 int64_t LEFT, int64_t RIGHT);
};

// Rounds toward minus infinity, where C++ division truncates: -1 over 2 gives 0 with remainder -1,
// so q - 1 = -1 is returned. For a positive power of two that equals an arithmetic right shift. b
// must not be 0.
int64_t floordiv(int64_t a, int64_t b) { int64_t q = a / b; return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q; }

// Wraps an expression in a lambda without captures, which converts to the plain function pointer
// in fixed_case. E4, the sum of the four direct neighbours, is computed inside, and the void casts
// quiet warnings about names an expression leaves out.
#define S(expr) [](int64_t C, int64_t U, int64_t D, int64_t L, int64_t R, int64_t K4, int64_t TOP, int64_t BOT, \
                   int64_t LEFT, int64_t RIGHT) -> int64_t {                                                      \
    (void)C; (void)U; (void)D; (void)L; (void)R; (void)K4; (void)TOP; (void)BOT; (void)LEFT; (void)RIGHT;       \
    const int64_t E4 = U + D + L + R; (void)E4; return expr; }

// lowpass421 can use keep because its weights add up to 16: nine values of 255 give (16 * 255 + 8)
// / 16 = 255, so rounding never lifts the result above the largest input. The other formulas can
// fall below 0 or exceed the maximum and are clamped.
const fixed_case fixed_cases[] = {
    {"lowpass421", pfpix1_3lowpass421, pfpix2_3lowpass421i, pfpix2_3lowpass421l, outrule::keep, S(floordiv(4 * C + 2 * E4 + K4 + 8, 16))},
    {"sharpen51111", pfpix1_3sharpen51111, pfpix2_3sharpen51111i, pfpix2_3sharpen51111l, outrule::clip, S(5 * C - E4)},
    {"sharpen61111", pfpix1_3sharpen61111, pfpix2_3sharpen61111i, pfpix2_3sharpen61111l, outrule::clip, S(floordiv(6 * C - E4, 2))},
    {"sharpen41100", pfpix1_3sharpen41100, pfpix2_3sharpen41100i, pfpix2_3sharpen41100l, outrule::clip, S(floordiv(4 * C - L - R, 2))},
    {"sharpen40011", pfpix1_3sharpen40011, pfpix2_3sharpen40011i, pfpix2_3sharpen40011l, outrule::clip, S(floordiv(4 * C - U - D, 2))},
    {"edgehorz", pfpix1_3edgehorz, pfpix2_3edgehorzi, pfpix2_3edgehorzl, outrule::cap, S(std::llabs(TOP - BOT))},
    {"edgehorzul", pfpix1_3edgehorzul, pfpix2_3edgehorziul, pfpix2_3edgehorzlul, outrule::clip, S(TOP - BOT)},
    {"edgehorzlu", pfpix1_3edgehorzlu, pfpix2_3edgehorzilu, pfpix2_3edgehorzllu, outrule::clip, S(BOT - TOP)},
    {"edgevert", pfpix1_3edgevert, pfpix2_3edgeverti, pfpix2_3edgevertl, outrule::cap, S(std::llabs(LEFT - RIGHT))},
    {"edgevertlr", pfpix1_3edgevertlr, pfpix2_3edgevertilr, pfpix2_3edgevertllr, outrule::clip, S(LEFT - RIGHT)},
    {"edgevertrl", pfpix1_3edgevertrl, pfpix2_3edgevertirl, pfpix2_3edgevertlrl, outrule::clip, S(RIGHT - LEFT)},
    {"laplac4", pfpix1_3edgelaplac4, pfpix2_3edgelaplac4i, pfpix2_3edgelaplac4l, outrule::cap, S(std::llabs(4 * C - E4))},
    {"laplac4ceDiv4", pfpix1_3edgelaplac4ceDiv4, pfpix2_3edgelaplac4iceDiv4, pfpix2_3edgelaplac4lceDiv4, outrule::clip, S(floordiv(4 * C - E4, 4))},
    {"laplac4ecDiv4", pfpix1_3edgelaplac4ecDiv4, pfpix2_3edgelaplac4iecDiv4, pfpix2_3edgelaplac4lecDiv4, outrule::clip, S(floordiv(E4 - 4 * C, 4))},
    {"laplac8", pfpix1_3edgelaplac8, pfpix2_3edgelaplac8i, pfpix2_3edgelaplac8l, outrule::cap, S(std::llabs(8 * C - E4 - K4))},
    {"laplac8ceDiv8", pfpix1_3edgelaplac8ceDiv8, pfpix2_3edgelaplac8iceDiv8, pfpix2_3edgelaplac8lceDiv8, outrule::clip, S(floordiv(8 * C - E4 - K4, 8))},
    {"laplac8ecDiv8", pfpix1_3edgelaplac8ecDiv8, pfpix2_3edgelaplac8iecDiv8, pfpix2_3edgelaplac8lecDiv8, outrule::clip, S(floordiv(E4 + K4 - 8 * C, 8))},
};
#undef S

template <typename T>
std::vector<std::vector<T>> random_rows(uint64_t width, uint32_t top, std::mt19937 &rng)
{
    std::vector<std::vector<T>> rows(3, std::vector<T>(width));
    // Mix of uniform values and runs of extremes so that clipping and capping are reached.
    for (auto &r : rows)
        for (auto &v : r) {
            // On average one value in eight is forced to 0 and one in eight to top; the others are
            // uniform over 0..top. top + 1 is formed in 32 bits, so 65535 does not wrap to a
            // modulus of 0.
            const uint32_t pick = rng() % 8;
            v = static_cast<T>(pick == 0 ? 0 : pick == 1 ? top : rng() % (top + 1));
        }
    return rows;
}

template <typename T>
std::vector<T> expected_fixed(const fixed_case &fc, const std::vector<std::vector<T>> &rows, uint64_t width,
                              uint32_t max, T sentinel)
{
    // The two sentinels beyond the width, and the first and last columns, which have no full
    // window, must come back unchanged. For widths below 3 that is the whole buffer.
    std::vector<T> out(width + 2, sentinel);
    // Written as i + 1 < width because width - 1 would wrap for width 0.
    for (uint64_t i = 1; i + 1 < width; ++i) {
        auto at = [&](int r, uint64_t c) { return int64_t{rows[r][c]}; };
        const int64_t C = at(1, i), U = at(0, i), D = at(2, i), L = at(1, i - 1), R = at(1, i + 1);
        const int64_t K4 = at(0, i - 1) + at(0, i + 1) + at(2, i - 1) + at(2, i + 1);
        const int64_t TOP = at(0, i - 1) + U + at(0, i + 1), BOT = at(2, i - 1) + D + at(2, i + 1);
        const int64_t LEFT = at(0, i - 1) + L + at(2, i - 1), RIGHT = at(0, i + 1) + R + at(2, i + 1);
        int64_t s = fc.s(C, U, D, L, R, K4, TOP, BOT, LEFT, RIGHT);
        if (fc.rule != outrule::keep) {
            if (s < 0) s = 0;
            if (s > max) s = max;
        }
        out[i] = static_cast<T>(s);
    }
    return out;
}

const uint64_t widths[] = {0, 1, 2, 3, 4, 5, 17, 64, 531};

TEST(FixedNeighbourhood, EightBitMatchesFormulas)
{
    std::mt19937 rng(11);
    for (const auto &fc : fixed_cases)
        for (uint64_t w : widths)
            for (uint32_t max : {255u, 100u}) {
                auto rows = random_rows<uint8_t>(w, 255, rng);
                const uint8_t *lines[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
                std::vector<uint8_t> out(w + 2, 0xA5);
                // parms[0] is the maximum. With 100 the inputs still reach 255, so the clamp acts
                // inside the input range.
                const int32_t parms[1] = {static_cast<int32_t>(max)};
                fc.k1(lines, out.data(), 3, w, parms, nullptr);
                EXPECT_EQ(out, expected_fixed<uint8_t>(fc, rows, w, max, 0xA5)) << fc.name << " width " << w;
            }
}

TEST(FixedNeighbourhood, SixteenBitTwinsMatchFormulas)
{
    std::mt19937 rng(12);
    for (const auto &fc : fixed_cases)
        for (uint64_t w : widths)
            for (uint32_t top : {65535u, 4095u}) {
                auto rows = random_rows<uint16_t>(w, top, rng);
                const uint16_t *lines[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
                const int32_t parms[1] = {static_cast<int32_t>(top)};
                std::vector<uint16_t> outi(w + 2, 0xBEEF), outl(w + 2, 0xBEEF);
                fc.k2i(lines, outi.data(), 3, w, parms, nullptr);
                fc.k2l(lines, outl.data(), 3, w, parms, nullptr);
                const auto want = expected_fixed<uint16_t>(fc, rows, w, top, 0xBEEF);
                EXPECT_EQ(outi, want) << fc.name << " width " << w;
                EXPECT_EQ(outl, want) << fc.name << " width " << w;
            }
}

// One 3x3 window given row-major; returns out[1] of a width-3 call.
uint8_t window8(K1 k, const uint8_t (&win)[9], int32_t max, const int32_t *coef = nullptr)
{
    // The nine values are already in row order, so the rows start at offsets 0, 3 and 6. Only the
    // middle column has a full window, which is why the outer two outputs must keep 0xEE.
    const uint8_t *lines[3] = {win, win + 3, win + 6};
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    const int32_t parms[1] = {max};
    k(lines, out, 3, 3, parms, coef);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[2], 0xEE);
    return out[1];
}

TEST(FixedNeighbourhood, WorkedExamples)
{
    // 5 * 255 = 1275 is clipped to 255; the next window gives 0 - 4 * 255 and is clipped to 0.
    EXPECT_EQ(window8(pfpix1_3sharpen51111, {0, 0, 0, 0, 255, 0, 0, 0, 0}, 255), 255);
    EXPECT_EQ(window8(pfpix1_3sharpen51111, {0, 255, 0, 255, 0, 255, 0, 255, 0}, 255), 0);
    // 6*10 - 39 = 21 >> 1 = 10; with E4 = 61 the value is negative.
    EXPECT_EQ(window8(pfpix1_3sharpen61111, {0, 9, 0, 10, 10, 10, 0, 10, 0}, 255), 10);
    EXPECT_EQ(window8(pfpix1_3sharpen61111, {0, 16, 0, 15, 10, 15, 0, 15, 0}, 255), 0);
    // TOP - BOT is 600: the absolute and top-minus-bottom forms give 255, and bottom-minus-top
    // gives 0.
    EXPECT_EQ(window8(pfpix1_3edgehorz, {200, 200, 200, 7, 7, 7, 0, 0, 0}, 255), 255);
    EXPECT_EQ(window8(pfpix1_3edgehorzlu, {200, 200, 200, 7, 7, 7, 0, 0, 0}, 255), 0);
    EXPECT_EQ(window8(pfpix1_3edgehorzul, {200, 200, 200, 7, 7, 7, 0, 0, 0}, 255), 255);
    // The maximum of 0 must have no effect on this filter.
    EXPECT_EQ(window8(pfpix1_3lowpass421, {255, 255, 255, 255, 255, 255, 255, 255, 255}, 0), 255);
    const int32_t w1[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0}, w0[9] = {};
    // Only the centre weight counts: the eight zeros around it do not remove the neighbours. (100
    // + 800 + 4) / 9 = 100, where 4 is half the divisor, rounded down.
    EXPECT_EQ(window8(pfpix1_3lowpass, {100, 100, 100, 100, 100, 100, 100, 100, 100}, 255, w1), 100);
    EXPECT_EQ(window8(pfpix1_3lowpass, {0, 0, 0, 0, 255, 0, 0, 0, 0}, 255, w0), 0);
}

// Reference of the weighted lowpass; a divisor of 0 leaves the sum undivided.
template <typename T>
uint32_t lowpass_ref(const T *a, const T *b, const T *c, uint64_t i, uint32_t w, uint32_t max)
{
    const uint32_t n8 = a[i - 1] + a[i] + a[i + 1] + b[i - 1] + b[i + 1] + c[i - 1] + c[i] + c[i + 1];
    // The half divisor for rounding comes from the unsigned w + 8, not from the signed divisor
    // below, so it is never negative even when the divisor is.
    const int64_t t = static_cast<int64_t>(uint64_t{w} * b[i]) + static_cast<int64_t>(n8 + ((w + 8u) >> 1));
    // w + 8 wraps in 32 bits: 0xFFFFFFF8 gives 0, 0xFFFFFFF0 gives -8, and 0x7FFFFFF8 gives the
    // most negative int.
    const int32_t d = static_cast<int32_t>(w + 8u);
    // The quotient keeps its low 32 bits as unsigned, so a small negative one becomes large and is
    // capped: w = 0xFFFFFFF0 over an all-zero window gives 2147483644 / -8 = -268435455, and the
    // result is max.
    const uint32_t v = d == 0 ? static_cast<uint32_t>(t) : static_cast<uint32_t>(t / d);
    return v < max ? v : max;
}

TEST(FixedNeighbourhood, WeightedLowpassRoundsAndCaps)
{
    std::mt19937 rng(13);
    // Weights: small, large, one that makes the divisor negative, and one that makes it 0.
    const uint32_t weights[] = {0, 1, 2, 7, 100, 65535, 1000000, 0x7FFFFFF0u, 0x7FFFFFF8u, 0xFFFFFFF0u, 0xFFFFFFF8u};
    for (uint32_t w : weights)
        for (uint64_t width : widths) {
            const int32_t coef[9] = {1, 1, 1, 1, static_cast<int32_t>(w), 1, 1, 1, 1};
            auto r8 = random_rows<uint8_t>(width, 255, rng);
            const uint8_t *l8[3] = {r8[0].data(), r8[1].data(), r8[2].data()};
            std::vector<uint8_t> o8(width + 2, 0x5A);
            const int32_t p8[1] = {255};
            pfpix1_3lowpass(l8, o8.data(), 3, width, p8, coef);
            auto r16 = random_rows<uint16_t>(width, 65535, rng);
            const uint16_t *l16[3] = {r16[0].data(), r16[1].data(), r16[2].data()};
            std::vector<uint16_t> o16(width + 2, 0x5A5A), o16l(width + 2, 0x5A5A);
            const int32_t p16[1] = {60000};
            pfpix2_3lowpassi(l16, o16.data(), 3, width, p16, coef);
            pfpix2_3lowpassl(l16, o16l.data(), 3, width, p16, coef);
            EXPECT_EQ(o16, o16l);
            for (uint64_t i = 0; i < width + 2; ++i) {
                // lowpass_ref reads columns i - 1 and i + 1, so it may be called for inner columns
                // only.
                const bool inner = i >= 1 && i + 1 < width;
                EXPECT_EQ(o8[i], inner ? lowpass_ref(l8[0], l8[1], l8[2], i, w, 255) : 0x5A) << w << " " << i;
                EXPECT_EQ(o16[i], inner ? lowpass_ref(l16[0], l16[1], l16[2], i, w, 60000) : 0x5A5A) << w << " " << i;
            }
        }
}

TEST(FixedNeighbourhood, ErodeAndDilateCombineTheWindowBitwise)
{
    std::mt19937 rng(14);
    for (uint64_t width : widths)
        for (int32_t mask : {128, 0xFF, 0x21}) {
            // These values have bit 7 set half the time, so nine in a window would all have it
            // about once in 512. The bias below raises the chance to 15/16 per value, and so to
            // more than half of the windows.
            auto rows = random_rows<uint8_t>(width, 255, rng);
            // Bias towards bit 7 set so that erosion finds all-set windows.
            for (auto &r : rows)
                for (auto &v : r) v = static_cast<uint8_t>(v | ((rng() % 8) ? 0x80 : 0));
            const uint8_t *lines[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
            std::vector<uint8_t> ero(width + 2, 0x11), dil(width + 2, 0x11);
            // parms[0] is a bit mask for these two kernels, not a maximum; it is applied to the
            // combined window.
            const int32_t parms[1] = {mask};
            pfpix1_3erode(lines, ero.data(), 3, width, parms, nullptr);
            pfpix1_3dilate(lines, dil.data(), 3, width, parms, nullptr);
            for (uint64_t i = 0; i < width + 2; ++i) {
                if (!(i >= 1 && i + 1 < width)) {
                    EXPECT_EQ(ero[i], 0x11);
                    EXPECT_EQ(dil[i], 0x11);
                    continue;
                }
                // 0xFF and 0 are the neutral starts for AND and OR, so the result depends on the
                // nine values alone.
                uint8_t a = 0xFF, o = 0;
                for (int r = 0; r < 3; ++r)
                    for (uint64_t c = i - 1; c <= i + 1; ++c) { a &= rows[r][c]; o |= rows[r][c]; }
                EXPECT_EQ(ero[i], a & mask);
                EXPECT_EQ(dil[i], o & mask);
            }
        }
}

}  // namespace
