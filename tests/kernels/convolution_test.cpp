// Generic integer convolution kernels against a direct formula.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qv_neighbour_kernels.h"
#include "qv_spatial_filters.h"
#include "tests/ops/ops_helpers.hpp"
#include "tests/reference_switch.hpp"

namespace {

enum class arith { s32, s64, u32 };

// Direct formula for one output column. rows[r][c] is input row r; centre is row h.
// half8: the 8-bit rounding term divisor >> 1, else divisor / 2.
template <typename T>
int64_t conv_ref(const std::vector<std::vector<T>> &rows, uint64_t N, uint64_t i, const int32_t *coef, int32_t offset,
                 int32_t divisor, uint32_t flags, arith a, bool half8, uint32_t max)
{
    const uint64_t h = N >> 1;
    int64_t sum = 0;  // exact; wrapped below
    for (uint64_t r = 0; r < N; ++r)
        for (uint64_t c = 0; c < N; ++c) sum += int64_t{coef[r * N + c]} * int64_t{rows[r][i - h + c]};
    const int64_t centre = rows[h][i];
    if (a == arith::u32) {
        uint32_t s = static_cast<uint32_t>(sum) + static_cast<uint32_t>(offset) + (static_cast<uint32_t>(divisor) >> 1);
        if (divisor != 0) s /= static_cast<uint32_t>(divisor);
        if (flags & 2) return s < centre ? centre - s : 0;
        return s < max ? s : max;
    }
    const int64_t half = half8 ? (divisor >> 1) : (divisor / 2);
    int64_t s = sum + offset + half;
    if (a == arith::s32) s = static_cast<int32_t>(static_cast<uint32_t>(s));
    if (divisor != 0) s /= divisor;
    if (a == arith::s32) s = static_cast<int32_t>(static_cast<uint32_t>(s));
    if (flags & 1) s = s < 0 ? -s : s;
    if (a == arith::s32) s = static_cast<int32_t>(static_cast<uint32_t>(s));
    if (flags & 2) s = centre - s;
    if (a == arith::s32) s = static_cast<int32_t>(static_cast<uint32_t>(s));
    if (s < 0) return 0;
    return s > max ? max : s;
}

using LK = void (*)(uint64_t, int32_t, uint8_t *const *, const int32_t *, int32_t, int32_t, uint32_t);
using K2 = void (*)(const uint16_t *const *, uint16_t *, uint32_t, uint64_t, const int32_t *, const int32_t *);

struct line_case {
    const char *name;
    LK k;
    int fixedN;       // 3 or 5 for the fixed-size kernels, 0 for the NxN kernels
    bool takesflags;  // m kernels
};

const line_case line_cases[] = {
    {"line3conv8", pfpix1_line3conv8, 3, false},     {"line3conv16", pfpix1_line3conv16, 3, false},
    {"line3conv32", pfpix1_line3conv32, 3, false},   {"line3conv16m", pfpix1_line3conv16m, 3, true},
    {"line3conv32m", pfpix1_line3conv32m, 3, true},  {"line5conv8", pfpix1_line5conv8, 5, false},
    {"line5conv16", pfpix1_line5conv16, 5, false},   {"line5conv32", pfpix1_line5conv32, 5, false},
    {"lineNconv8", pfpix1_lineNconv8, 0, false},     {"lineNconv16", pfpix1_lineNconv16, 0, false},
    {"lineNconv32", pfpix1_lineNconv32, 0, false},   {"lineNconv16m", pfpix1_lineNconv16m, 0, true},
    {"lineNconv32m", pfpix1_lineNconv32m, 0, true},
};

struct conv_params {
    int32_t offset, divisor;
    uint32_t flags;
    int coefrange;
};

const conv_params params[] = {
    {0, 0, 0, 3},   {0, 9, 0, 4},     {5, 4, 1, 10},  {-7, -3, 2, 10}, {100, 16, 3, 50},
    {0, -1, 1, 8},  {0, 1, 0, 1000},  {3, 7, 2, 1 << 20}, {0, INT_MIN, 3, 1 << 24}, {INT_MAX, 2, 0, 1 << 28},
};

TEST(LineConvolution, EightBitKernelsMatchFormula)
{
    std::mt19937 rng(21);
    for (const auto &lc : line_cases)
        for (int N : {1, 3, 4, 5, 7})
            for (uint64_t width : {0ull, 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 9ull, 33ull, 700ull})
                for (const auto &p : params) {
                    if (lc.fixedN && N != lc.fixedN) continue;
                    std::vector<std::vector<uint8_t>> rows(N, std::vector<uint8_t>(width));
                    for (auto &r : rows)
                        for (auto &v : r) v = static_cast<uint8_t>(rng() % 4 == 0 ? 255 : rng());
                    std::vector<int32_t> coef(N * N);
                    for (auto &c : coef) c = static_cast<int32_t>(rng() % (2 * p.coefrange + 1)) - p.coefrange;
                    std::vector<uint8_t> out(width + 2, 0x77);
                    std::vector<uint8_t *> lines{out.data()};
                    for (auto &r : rows) lines.push_back(r.data());
                    lc.k(width, N, lines.data(), coef.data(), p.offset, p.divisor, p.flags);
                    const uint32_t fl = lc.takesflags ? p.flags : 0;
                    const uint64_t h = N >> 1;
                    for (uint64_t i = 0; i < width + 2; ++i) {
                        const bool inner = uint64_t(N) <= width && i >= h && i + h < width;
                        const int64_t want = inner ? conv_ref(rows, N, i, coef.data(), p.offset, p.divisor, fl,
                                                              arith::s32, true, 255)
                                                   : 0x77;
                        ASSERT_EQ(out[i], want) << lc.name << " N " << N << " width " << width << " i " << i
                                                << " offset " << p.offset << " divisor " << p.divisor;
                    }
                }
}

// Runs an 8-bit line kernel on one window of N rows and N columns (width N) and returns the
// middle output.
int conv_window(LK k, int N, const std::vector<uint8_t> &win, const std::vector<int32_t> &coef, int32_t offset,
                int32_t divisor, uint32_t flags)
{
    std::vector<uint8_t> out(N, 0x77);
    std::vector<uint8_t *> lines{out.data()};
    for (int r = 0; r < N; ++r) lines.push_back(const_cast<uint8_t *>(win.data()) + r * N);
    k(N, N, lines.data(), coef.data(), offset, divisor, flags);
    return out[N / 2];
}

TEST(LineConvolution, WorkedExamples)
{
    const std::vector<uint8_t> hundreds(9, 100);
    const std::vector<int32_t> ones(9, 1);
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, ones, 0, 9, 0), 100);
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, ones, 0, 0, 0), 255);
    // A single coefficient picks s from the centre: sum -40 through the flags.
    std::vector<int32_t> centre(9, 0);
    centre[4] = -1;
    std::vector<uint8_t> win(9, 0);
    win[4] = 40;
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, win, centre, 0, 0, 1), 40);
    // flags 2: centre 100 minus s = 40 gives 60 (s from offset, coefficients 0).
    std::vector<int32_t> zero(9, 0);
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, zero, 40, 0, 2), 60);
    win[4] = 30;
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, win, zero, -40, 0, 3), 0);
    // Rounding is not symmetric: (6 + 2) / 4 = 2 and (-6 + 2) / 4 = -1 -> 0.
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, zero, 6, 4, 0), 2);
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, zero, -6, 4, 0), 0);
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, zero, -6, 4, 1), 1);
    // Divisor -3, s = 10: (10 - 2) / -3 = -2 (8-bit rounding term -2), clipped; abs gives 2.
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, zero, 10, -3, 1), 2);
    // The most negative sum divided by -1 wraps instead of trapping; abs keeps it negative.
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, zero, INT_MIN, -1, 0), 0);
    EXPECT_EQ(conv_window(pfpix1_line3conv16m, 3, hundreds, zero, INT_MIN + 2, -1, 0), 255);
}

TEST(LineConvolution, SizeBoundsOfTheNxNKernels)
{
    std::vector<uint8_t> row(8, 10);
    std::vector<uint8_t> out(8, 0x77);
    std::vector<uint8_t *> lines(6, row.data());
    lines[0] = out.data();
    const std::vector<int32_t> coef(25, 1);
    // N = 5: width 5 writes out[2] only, width 4 nothing.
    pfpix1_line5conv8(4, 5, lines.data(), coef.data(), 0, 0, 0);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0x77));
    pfpix1_line5conv8(5, 5, lines.data(), coef.data(), 0, 25, 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x77, 0x77, 10, 0x77, 0x77, 0x77, 0x77, 0x77}));
    // N = 0: the 16m kernel writes every element from offset and centre, the 32m kernel nothing.
    std::vector<uint8_t> o2(8, 0x77);
    lines[0] = o2.data();
    pfpix1_lineNconv32m(8, 0, lines.data(), coef.data(), 3, 0, 2);
    EXPECT_EQ(o2, std::vector<uint8_t>(8, 0x77));
    pfpix1_lineNconv16m(8, 0, lines.data(), coef.data(), 3, 0, 2);
    EXPECT_EQ(o2, std::vector<uint8_t>(8, 7));
    // A negative N does nothing.
    std::vector<uint8_t> o3(8, 0x77);
    lines[0] = o3.data();
    pfpix1_lineNconv16m(8, -3, lines.data(), coef.data(), 3, 0, 0);
    EXPECT_EQ(o3, std::vector<uint8_t>(8, 0x77));
}

struct k2_case {
    const char *name;
    K2 k;
    arith a;
    bool nxn;
};

const k2_case k2_cases[] = {
    {"3convi", pfpix2_3convi, arith::s32, false},
    {"3convl", pfpix2_3convl, arith::s64, false},
    {"3convu", pfpix2_3convu, arith::u32, false},
    {"Nconvl", pfpix2_Nconvl, arith::s64, true},
};

TEST(SixteenBitConvolution, KernelsMatchFormula)
{
    std::mt19937 rng(22);
    for (const auto &kc : k2_cases)
        for (uint32_t N : {1u, 2u, 3u, 5u})
            for (uint64_t width : {0ull, 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 40ull, 600ull})
                for (const auto &p : params)
                    for (uint32_t max : {65535u, 1023u}) {
                        if (!kc.nxn && N != 3) continue;
                        std::vector<std::vector<uint16_t>> rows(N, std::vector<uint16_t>(width));
                        for (auto &r : rows)
                            for (auto &v : r) v = static_cast<uint16_t>(rng() % 4 == 0 ? max : rng() % (max + 1));
                        std::vector<int32_t> coef(N * N);
                        for (auto &c : coef) {
                            c = static_cast<int32_t>(rng() % (2 * p.coefrange + 1)) - p.coefrange;
                            if (kc.a == arith::u32 && c < 0) c = -c;
                        }
                        std::vector<uint16_t> out(width + 2, 0x7777);
                        std::vector<const uint16_t *> lines;
                        for (auto &r : rows) lines.push_back(r.data());
                        const int32_t parms[4] = {static_cast<int32_t>(max), static_cast<int32_t>(p.flags), p.offset,
                                                  p.divisor};
                        kc.k(lines.data(), out.data(), N, width, parms, coef.data());
                        const uint64_t h = N >> 1;
                        for (uint64_t i = 0; i < width + 2; ++i) {
                            const bool inner = N <= width && i >= h && i + h < width;
                            const int64_t want = inner ? conv_ref(rows, N, i, coef.data(), p.offset, p.divisor, p.flags,
                                                                  kc.a, false, max)
                                                       : 0x7777;
                            ASSERT_EQ(out[i], want) << kc.name << " N " << N << " width " << width << " i " << i
                                                    << " divisor " << p.divisor << " flags " << p.flags;
                        }
                    }
}

TEST(SixteenBitConvolution, WorkedExamples)
{
    std::vector<uint16_t> r(3, 0);
    const uint16_t *lines[3] = {r.data(), r.data(), r.data()};
    std::vector<int32_t> zero(9, 0);
    uint16_t out[3] = {1, 1, 1};
    // Divisor -3 with s = 0 and s = 10 (16-bit rounding term -1), abs taken.
    int32_t p1[4] = {65535, 1, 0, -3};
    pfpix2_3convi(lines, out, 3, 3, p1, zero.data());
    EXPECT_EQ(out[1], 0);
    int32_t p2[4] = {65535, 1, 10, -3};
    pfpix2_3convi(lines, out, 3, 3, p2, zero.data());
    EXPECT_EQ(out[1], 3);
    // Unsigned kernel with flags 2 and centre 50: s = 70 gives 0, s = 20 gives 30.
    std::vector<uint16_t> c50 = {0, 50, 0};
    const uint16_t *cl[3] = {r.data(), c50.data(), r.data()};
    int32_t p3[4] = {65535, 2, 70, 0};
    pfpix2_3convu(cl, out, 3, 3, p3, zero.data());
    EXPECT_EQ(out[1], 0);
    int32_t p4[4] = {65535, 2, 20, 0};
    pfpix2_3convu(cl, out, 3, 3, p4, zero.data());
    EXPECT_EQ(out[1], 30);
    // 65535 * 65535 exceeds 2^31: the 64-bit kernel caps it at max.
    std::vector<uint16_t> big = {65535, 65535, 65535};
    const uint16_t *bl[3] = {big.data(), big.data(), big.data()};
    std::vector<int32_t> centre(9, 0);
    centre[4] = 65535;
    int32_t p5[4] = {65535, 0, 0, 0};
    pfpix2_3convl(bl, out, 3, 3, p5, centre.data());
    EXPECT_EQ(out[1], 65535);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 1);
}

// The integer convolution by an outer product u[r] v[c] goes a quicker road:
// each source row convolved with v once and kept (sums in 16 bits where
// sum |v| 255 fits them, else 32), then the kept rows weighted by u; mirrored
// vectors take one product per pair of taps. Against the one NxN pass (the
// reference switch), for every N the passes unroll and one past them: u and v
// each not mirrored (a tap dropped or swapped shows), mirrored and constant,
// v with 16- and with 32-bit row sums, negative taps with the absolute value
// taken, on sources whose bytes hold bits above the bits in use.
TEST(SeparableConvolution, EveryPassAgainstTheNxNPass)
{
    enum shape { rising, rising_wide, mirrored, constant, mixed };
    auto vec = [](shape k, int N) {
        std::vector<int32_t> v(static_cast<size_t>(N));
        for (int c = 0; c < N; ++c) {
            const int m = c < N - 1 - c ? c : N - 1 - c;
            v[static_cast<size_t>(c)] = k == rising        ? 1 + c                     // sum |v| 255 below 2^15
                                        : k == rising_wide ? 10 + 13 * c                // past it
                                        : k == mirrored    ? 1 + m
                                        : k == constant    ? 3
                                                           : (c % 2 ? -(c + 2) : 2 * c + 1);
        }
        return v;
    };
    int calls = 0;
    for (int N : {3, 5, 7, 9, 11, 13})
        for (shape su : {rising, mirrored, constant, mixed})
            for (shape sv : {rising, rising_wide, mirrored, constant, mixed}) {
                const std::vector<int32_t> u = vec(su, N), v = vec(sv, N);
                std::vector<int32_t> coef;
                for (int32_t a : u)
                    for (int32_t b : v) coef.push_back(a * b);
                const bool negative = su == mixed || sv == mixed;
                for (int bits : {8, 6}) {
                    if (bits == 6 && !(su == rising && sv == rising)) continue;
                    const int w = 2 * N + 37, h = N + 3;
                    qvtest::mem src(1, bits, 1, w, h);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) src.set(x, y, ((x * 73 + y * 151) ^ (x * y)) & 0xFF);
                    std::vector<unsigned char> got[2];
                    int status[2];
                    for (int plain = 0; plain < 2; ++plain) {
                        qvtest::mem dst(1, bits, 1, w, h);
                        std::unique_ptr<qvtest::reference_on> on;
                        if (plain) on = std::make_unique<qvtest::reference_on>("QV_SEPARABLE_REFERENCE");
                        // Divided by the coefficients' sum (or, with negative taps, by a
                        // divisor that keeps the absolute values within the byte).
                        status[plain] = qvip8_NxNconvolve(nullptr, &src.img, &dst.img, N, coef.data(), 0,
                                                          negative ? 4 * N : 0, negative ? 1 : 0);
                        got[plain] = dst.px;
                    }
                    SCOPED_TRACE(testing::Message() << "N " << N << " u shape " << su << " v shape " << sv << " bits " << bits);
                    ASSERT_EQ(status[0], 0);
                    ASSERT_EQ(status[1], 0);
                    ASSERT_TRUE(got[0] == got[1]);
                    ++calls;
                }
            }
    EXPECT_EQ(calls, 6 * 4 * 5 + 6);
}

}  // namespace
