// 3x3 rank, median and life filters: sorted-window references over types,
// bits and pixies, the worked examples, and the life border and history bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qv_spatial_filters.h"
#include "tests/spatial/spatial_helpers.hpp"

using namespace qvtest;

namespace {

// Values come row by row from the top left, so index 4 is the centre (x, y). Only channel c is
// read, so the pixies of a pixel never mix in one window.
std::vector<double> window9(const mem &s, int x, int y, int c)
{
    std::vector<double> v;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) v.push_back(s.get(x + i, y + j, c));
    return v;
}

}  // namespace

// The whole-image filters run against rules that work in doubles on nine gathered values, first
// into a second image and then in place.
TEST(RankFilters, MatchSortedWindowsOverTypesAndPixies)
{
    struct kind {
        int type, bits, pixies;
    };
    // Type 2 comes with 12 and with 16 bits, which puts the top bit at 2048 and at 32768, and the
    // 1-bit kind puts it at 1. The binary median's answer depends on that bit.
    const kind kinds[] = {{1, 8, 1}, {1, 8, 3}, {1, 1, 1}, {2, 12, 1}, {2, 16, 2}};
    using op = int (*)(qvabort *, qvimage *, qvimage *);
    struct filter {
        const char *name;
        op f;
        // The window comes by value, so a rule may sort it or append to it. The lambdas capture
        // nothing, which lets them convert to plain function pointers.
        double (*rule)(std::vector<double>, double centre, uint32_t b);
    };
    const filter filters[] = {
        {"low", qvip8_3x3ranklow, [](std::vector<double> v, double, uint32_t) { return *std::min_element(v.begin(), v.end()); }},
        {"high", qvip8_3x3rankhigh, [](std::vector<double> v, double, uint32_t) { return *std::max_element(v.begin(), v.end()); }},
        {"median", qvip8_3x3median, [](std::vector<double> v, double, uint32_t) {
             std::sort(v.begin(), v.end());
             return v[4];
         }},
        {"medianw", qvip8_3x3medianw, [](std::vector<double> v, double c, uint32_t) {
             // With the two pushes the centre counts three times among 11 values, and index 5 is
             // the middle of the sorted list.
             v.push_back(c);
             v.push_back(c);
             std::sort(v.begin(), v.end());
             return v[5];
         }},
        {"binmedian", qvip8_3x3binmedian, [](std::vector<double> v, double, uint32_t b) {
             uint32_t s = 0;
             for (double x : v) s += static_cast<uint32_t>(x) & b;
             // The sum is b times the number of values with bit b set. For b = 128 the limit is
             // 1152 >> 1 = 576, so four (512) give 0 and five (640) give 128. For b = 1 the
             // halving rounds 4.5 down to 4, so four are enough.
             return s < ((9 * b) >> 1) ? 0.0 : double(b);
         }},
    };
    for (const kind &k : kinds)
        for (const filter &f : filters) {
            SCOPED_TRACE(testing::Message() << f.name << " type " << k.type << " bits " << k.bits << " pixies " << k.pixies);
            mem s(k.type, k.bits, k.pixies, 37, 9), d(k.type, k.bits, k.pixies, 37, 9);
            noise(s, 21);
            const uint32_t b = 1u << (k.bits - 1);
            ASSERT_EQ(f.f(nullptr, &s.img, &d.img), 0);
            EXPECT_EQ(expect_neighbourhood(d, 37, 9, k.pixies, 1, 1, true, [&](int x, int y, int c) {
                          return f.rule(window9(s, x, y, c), s.get(x, y, c), b);
                      }), 0);
            // In place gives the same.
            ASSERT_EQ(f.f(nullptr, &s.img, &s.img), 0);
            // The in-place run overwrites s, so it has to come after the check above, which still
            // reads its windows from s.
            EXPECT_EQ(s.px, d.px);
        }
    mem f(16, 0, 1, 5, 5);
    EXPECT_EQ(qvip8_3x3median(nullptr, &f.img, &f.img), QV_ETYPE);
    EXPECT_EQ(qvip8_3x3ranklow(nullptr, nullptr, &f.img), QV_EARG);
}

TEST(RankFilters, WorkedExamples)
{
    // In a 3 x 3 image only (1, 1) has its whole window inside, so that is the one pixel checked.
    mem s(1, 8, 1, 3, 3), d(1, 8, 1, 3, 3);
    // The values 1 to 9 once each, with 1 at the centre: a filter that merely copied the centre
    // would not give the median 5.
    const int perm[9] = {7, 2, 9, 4, 1, 8, 3, 6, 5};
    for (int i = 0; i < 9; ++i) s.set(i % 3, i / 3, perm[i]);
    ASSERT_EQ(qvip8_3x3median(nullptr, &s.img, &d.img), 0);
    EXPECT_EQ(d.get(1, 1), 5);
    // Centre-weighted: a centre unlike its eight equal neighbours is replaced.
    for (int i = 0; i < 9; ++i) s.set(i % 3, i / 3, i == 4 ? 200 : 40);
    ASSERT_EQ(qvip8_3x3medianw(nullptr, &s.img, &d.img), 0);
    EXPECT_EQ(d.get(1, 1), 40);
    // Binary median: 5 of 9 at or above 128 give 128, 4 give 0; a 1-bit image needs 4.
    for (int ones = 4; ones <= 5; ++ones) {
        // 130 and 127 differ in bit 7, the only bit that counts here. The result is the bit
        // itself, 128, and not the 130 found in the window.
        for (int i = 0; i < 9; ++i) s.set(i % 3, i / 3, i < ones ? 130 : 127);
        ASSERT_EQ(qvip8_3x3binmedian(nullptr, &s.img, &d.img), 0);
        EXPECT_EQ(d.get(1, 1), ones == 5 ? 128 : 0);
    }
    mem b(1, 1, 1, 3, 3), e(1, 1, 1, 3, 3);
    // The four ones fill the top row and the left neighbour. The centre is 0 and still becomes 1.
    for (int i = 0; i < 9; ++i) b.set(i % 3, i / 3, i < 4 ? 1 : 0);
    ASSERT_EQ(qvip8_3x3binmedian(nullptr, &b.img, &e.img), 0);
    EXPECT_EQ(e.get(1, 1), 1);
}

TEST(LifeFilter, BlinkerHistoryAndZeroBorder)
{
    mem s(1, 8, 1, 5, 5), d(1, 8, 1, 5, 5);
    for (int x = 1; x <= 3; ++x) s.set(x, 2, 128);
    // The destination starts with other bytes, so the zeros expected in the border must have been
    // written by the filter.
    d.pattern(4);
    ASSERT_EQ(qvip8_3x3life(nullptr, &s.img, &d.img), 0);
    // The centre has three live cells in its window and stays: 128 | (128 >> 2) = 160. The ends of
    // the bar see only two and die, leaving 32 as history. The cells above and below the centre
    // were 0 and are born with three, giving a plain 128.
    const int want[5][5] = {{0, 0, 0, 0, 0},
                            {0, 0, 128, 0, 0},
                            {0, 32, 160, 32, 0},
                            {0, 0, 128, 0, 0},
                            {0, 0, 0, 0, 0}};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(d.get(x, y), want[y][x]) << x << "," << y;
    // History: the next generation shifts the previous value down by 2.
    mem d2(1, 8, 1, 5, 5);
    ASSERT_EQ(qvip8_3x3life(nullptr, &d.img, &d2.img), 0);
    EXPECT_EQ(d2.get(1, 2), 128 | (32 >> 2));
    EXPECT_EQ(d2.get(2, 2), 128 | (160 >> 2));
    EXPECT_EQ(d2.get(2, 1), 128 >> 2);
    // An empty image stays 0 everywhere; a null destination only walks.
    mem z(1, 8, 1, 6, 4), zd(1, 8, 1, 6, 4);
    zd.pattern(8);
    ASSERT_EQ(qvip8_3x3life(nullptr, &z.img, &zd.img), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(zd.get(x, y), 0);
    EXPECT_EQ(qvip8_3x3life(nullptr, &z.img, nullptr), 0);
    EXPECT_EQ(qvip8_3x3life(nullptr, nullptr, &z.img), QV_EARG);
}

namespace {

// The line kernels on their own: three random rows, output columns 1..w-2,
// the outer columns untouched; every kernel of both element types and life.
template <typename T>
using rank_kernel = void (*)(const T *const *, T *, uint32_t, uint64_t, const int32_t *, const int32_t *);

// The expected value for kernel number which: 0 lowest, 1 highest, 2 binary median, 3
// centre-weighted median, 4 median. The kernel tables passed to check_rank_kernels must keep this
// order.
template <typename T>
double rank_ref(int which, const std::vector<double> &v9, uint32_t b)
{
    // The sort works on a copy because the weighted case needs v9 in window order, where index 4
    // is the centre.
    std::vector<double> s = v9;
    std::sort(s.begin(), s.end());
    switch (which) {
    case 0: return s[0];
    case 1: return s[8];
    case 2: {
        int set = 0;
        for (double v : v9) set += (uint32_t(v) & b) != 0;
        return set * b >= (9 * b) >> 1 ? b : 0;
    }
    case 3: {
        std::vector<double> w = v9;
        w.push_back(v9[4]);
        w.push_back(v9[4]);
        std::sort(w.begin(), w.end());
        return w[5];
    }
    default: return s[4];
    }
}

template <typename T>
void check_rank_kernels(const rank_kernel<T> (&k)[5], uint32_t bits)
{
    const uint64_t W = 19;
    uint32_t seed = 7;
    std::vector<T> rows[3];
    for (auto &r : rows)
        for (uint64_t i = 0; i < W; ++i) {
            // A fixed seed gives the same rows on each run. The low 8 bits of the state are
            // dropped and the rest masked to the given number of bits.
            seed = seed * 1103515245u + 12345u;
            r.push_back(T((seed >> 8) & ((1u << bits) - 1)));
        }
    const T *lines[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    const int32_t b = int32_t(1u << (bits - 1));
    for (int which = 0; which < 5; ++which) {
        // The filler 3 shows whether the kernel wrote to the outer columns, which have no full
        // window.
        std::vector<T> out(W, T(3));
        // The kernel gets the address of b, the top bit of a sample: 128 for 8 bits, 2048 for 12.
        k[which](lines, out.data(), 3, W, &b, nullptr);
        EXPECT_EQ(out[0], T(3));
        EXPECT_EQ(out[W - 1], T(3));
        for (uint64_t x = 1; x + 1 < W; ++x) {
            std::vector<double> v9;
            for (int j = 0; j < 3; ++j)
                for (int i = -1; i <= 1; ++i) v9.push_back(rows[j][x + i]);
            EXPECT_EQ(double(out[x]), rank_ref<T>(which, v9, uint32_t(b))) << "kernel " << which << " at " << x;
        }
        // N other than 3: nothing written.
        std::vector<T> none(W, T(3));
        k[which](lines, none.data(), 5, W, &b, nullptr);
        EXPECT_EQ(none, std::vector<T>(W, T(3))) << which;
    }
}

}  // namespace

TEST(RankFilters, LineKernelsOfBothTypesAndLife)
{
    const rank_kernel<uint8_t> k1[5] = {pfpix1_3ranklow, pfpix1_3rankhigh, pfpix1_3binmedian, pfpix1_3medianw,
                                        pfpix1_3median};
    const rank_kernel<uint16_t> k2[5] = {pfpix2_3ranklow, pfpix2_3rankhigh, pfpix2_3binmedian, pfpix2_3medianw,
                                         pfpix2_3median};
    check_rank_kernels<uint8_t>(k1, 8);
    check_rank_kernels<uint16_t>(k2, 12);
    // Life: alive with 3 or 4 live cells among the nine (the cell itself
    // included), born with exactly 3; the output keeps v >> 2 as history.
    const uint8_t r0[6] = {128, 0, 128, 0, 0, 128}, r1[6] = {0, 129, 128, 200, 4, 0}, r2[6] = {0, 128, 0, 255, 0, 0};
    const uint8_t *lines[3] = {r0, r1, r2};
    // Unlike the whole-image filter, which zeroes its border, the line kernel leaves the first and
    // last column alone, so the 9s must survive there.
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    qvip8_line3life(lines, out, 3, 6, nullptr, nullptr);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[5], 9);
    for (int x = 1; x < 5; ++x) {
        int n = 0;
        for (auto *r : lines)
            for (int i = -1; i <= 1; ++i) n += r[x + i] >> 7;
        const uint8_t v = r1[x];
        const bool alive = (v & 128) ? (n == 3 || n == 4) : n == 3;
        EXPECT_EQ(out[x], uint8_t((alive ? 128 : 0) | (v >> 2))) << x;
    }
}
