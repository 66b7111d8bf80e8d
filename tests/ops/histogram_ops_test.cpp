// Histograms of windows, statistics and percentiles, difference histograms
// and refitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "qv_histogram_ops.h"
#include "tests/failing_allocations.hpp"
#include "tests/ops/ops_helpers.hpp"
#include "tests/reference_switch.hpp"

using namespace qvtest;

namespace {

// How many library allocation requests `call` makes (it must succeed).
template <typename Call>
long requests_of(Call &&call)
{
    fail_allocations counting(LONG_MAX);
    EXPECT_EQ(call(), 0);
    return alloc_calls;
}

// What a call under one refused request did: its answer, the bytes it left in the images
// judged, and those bytes before the call.
struct refused_run {
    int status;
    std::vector<unsigned char> left, before;
};

// `attempt(n)` makes its images afresh and runs the call with allocation request n alone
// refused (fail_allocations(n, true)), for each of the first `requests`: a call that goes on
// must leave `want`, one that refuses answers QV_ENOMEM with the images as they were. Gives
// how many went on.
template <typename Attempt>
int each_request_refused(long requests, const std::vector<unsigned char> &want, Attempt &&attempt)
{
    int served = 0;
    for (long n = 0; n < requests; ++n) {
        const refused_run a = attempt(n);
        if (a.status == 0) {
            ++served;
            EXPECT_EQ(a.left, want) << "request " << n;
        } else {
            EXPECT_EQ(a.status, QV_ENOMEM) << "request " << n;
            EXPECT_EQ(a.left, a.before) << "request " << n;
        }
    }
    return served;
}

// The bytes of two images one after the other.
std::vector<unsigned char> joined(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    std::vector<unsigned char> v = a;
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

TEST(Histograms, CountsOverTypesBitsAndBins)
{
    struct c {
        int type, bits;
        size_t nbins;
    } cases[] = {{1, 8, 256}, {1, 8, 16}, {1, 6, 64}, {1, 6, 16}, {2, 16, 65536}, {2, 12, 256}, {2, 10, 2048}};
    for (auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.type << "/" << k.bits << "/" << k.nbins);
        mem a(k.type, k.bits, 2, 9, 7);
        a.pattern();
        a.window(2, 1, 9, 7);
        std::vector<uint32_t> bins(k.nbins, 99), want(k.nbins, 0);
        uint32_t b = 0;
        while ((size_t{1} << (b + 1)) <= k.nbins) ++b;
        uint32_t shift = k.bits > static_cast<int>(b) ? k.bits - b : 0;
        for (int y = 1; y < 7; ++y)
            for (int x = 2; x < 9; ++x)
                for (int c2 = 0; c2 < 2; ++c2) want[static_cast<uint32_t>(a.get(x, y, c2)) >> shift]++;
        ASSERT_EQ(qvip8_histab2(nullptr, &a.img, bins.data(), k.nbins), 0);
        EXPECT_EQ(bins, want);
        ASSERT_EQ(qvip8_histab3(nullptr, &a.img, bins.data(), k.nbins, 0x100), 0);
        for (size_t i = 0; i < k.nbins; ++i) ASSERT_EQ(bins[i], 2 * want[i]);
    }
    // No bits in use (a descriptor set by hand) counts by the element's own
    // width, as qviminitdata takes 0: every value lands inside the bins (it
    // went to bin v of a table of one), and a pair asks for that width's bins.
    for (int type : {1, 2})
        for (size_t nbins : {size_t{1}, size_t{16}, size_t{256}}) {
            SCOPED_TRACE(testing::Message() << "no bits in use, type " << type << ", " << nbins << " bins");
            const int width = 8 * type;
            mem z(type, width, 1, 5, 3);
            z.pattern(4);
            z.set(0, 0, z.max());
            z.img.data.use.bitsused = 0;
            std::vector<uint32_t> got(nbins + 1, 7), want(nbins + 1, 0);
            uint32_t b = 0;
            while ((size_t{1} << (b + 1)) <= nbins) ++b;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) want[static_cast<uint32_t>(z.get(x, y)) >> (width - b)]++;
            want[nbins] = 7;  // the guard past the bins stays
            ASSERT_EQ(qvip8_histab2(nullptr, &z.img, got.data(), nbins), 0);
            EXPECT_EQ(got, want);
            EXPECT_EQ(qvip8_histabpair(nullptr, &z.img, &z.img, got.data(), 1, 24), QV_EARG);
        }
    mem a(1, 8, 1, 2, 2);
    uint32_t bins[4];
    EXPECT_EQ(qvip8_histab3(nullptr, &a.img, bins, 3, 0), QV_EARG);
    mem f(16, 0, 1, 2, 2);
    bins[0] = 5;
    EXPECT_EQ(qvip8_histab2(nullptr, &f.img, bins, 4), QV_ETYPE);
    EXPECT_EQ(bins[0], 0u);
}

// 8-bit values are counted sixteen at a time into private tables taken in
// turn, the rest one by one: lines of every length around those steps, whole
// images (lines joined) and windows, values that vary and runs of one value,
// against a direct count.
TEST(Histograms, EightBitCountsOverLineLengthsAndRuns)
{
    for (int bits : {8, 6})
        for (int w : {1, 15, 16, 17, 31, 33, 100})
            for (const bool windowed : {false, true})
                for (const bool runs : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "bits " << bits << " width " << w
                                                    << (windowed ? " windowed" : "") << (runs ? " runs" : ""));
                    const int h = 5, W = w + (windowed ? 3 : 0), H = h + (windowed ? 2 : 0);
                    mem a(1, bits, 1, W, H);
                    a.pattern(4);
                    if (runs)
                        for (int y = 0; y < H; ++y)
                            for (int x = 0; x < W; ++x) a.set(x, y, (x / 9 + y) % 3 == 0 ? 5 : a.get(x, y));
                    const int x0 = windowed ? 2 : 0, y0 = windowed ? 1 : 0;
                    if (windowed) a.window(x0, y0, x0 + w, y0 + h);
                    std::vector<uint32_t> bins(256, 7), want(256, 0);
                    for (int y = y0; y < y0 + h; ++y)
                        for (int x = x0; x < x0 + w; ++x) want[static_cast<uint32_t>(a.get(x, y))]++;
                    ASSERT_EQ(qvip8_histab2(nullptr, &a.img, bins.data(), 256), 0);
                    EXPECT_EQ(bins, want);
                }
}

TEST(Histograms, EightBitHistogramOfAnyType)
{
    mem a(2, 16, 1, 4, 2), f(16, 0, 1, 2, 1);
    a.pattern();
    qvhistab h;
    ASSERT_EQ(qvip8_histab(nullptr, &a.img, &h), 0);
    EXPECT_EQ(h.n, 256);
    std::vector<uint32_t> want(256, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) want[static_cast<uint32_t>(a.get(x, y)) >> 8]++;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(h.bins[i], want[i]);
    f.set(0, 0, 3.0);
    f.set(1, 0, 300.0);
    ASSERT_EQ(qvip8_histab(nullptr, &f.img, &h), 0);
    EXPECT_EQ(h.bins[3], 1u);
    EXPECT_EQ(h.bins[255], 1u);
}

TEST(Histograms, StatisticsAndPercentiles)
{
    qvhistab h{};
    h.n = 256;
    qvhiststat st;
    uint32_t pct[101];
    ASSERT_EQ(qvip8_histstat(&h, &st, pct), 0);
    EXPECT_EQ(st.count, 0u);
    EXPECT_EQ(st.mean, 0.0f);
    EXPECT_EQ(st.stddev, 0.0f);
    EXPECT_EQ(st.largest, 0u);
    EXPECT_EQ(st.largestvalue, 0u);
    EXPECT_EQ(st.smallest, 0u);
    EXPECT_EQ(st.first, 0xFFFFFFFFu);
    EXPECT_EQ(st.last, 0u);
    EXPECT_EQ(pct[50], 0xFFFFFFFFu);
    h.bins[77] = 1000;
    ASSERT_EQ(qvip8_histstat(&h, &st, pct), 0);
    EXPECT_EQ(pct[0], 77u);
    EXPECT_EQ(pct[100], 77u);
    EXPECT_EQ(st.first, 77u);
    EXPECT_EQ(st.last, 77u);
    EXPECT_EQ(st.variance, 0.0f);
    EXPECT_FALSE(std::isnan(st.stddev));
    // A constant value whose square rounds in single precision: still 0, never NaN.
    std::vector<uint32_t> big(65536, 0);
    big[65535] = 3;
    mem w(2, 16, 1, 1, 1);
    ASSERT_EQ(qvip8_histstat2(&w.img, big.data(), big.size(), &st, nullptr), 0);
    EXPECT_EQ(st.variance, 0.0f);
    EXPECT_EQ(st.stddev, 0.0f);
    // Bin i of a 10-bit image's 256-bin histogram stands for i << 2.
    mem t(2, 10, 1, 1, 1);
    std::vector<uint32_t> b256(256, 0);
    b256[10] = 1;
    b256[20] = 3;
    ASSERT_EQ(qvip8_histstat2(&t.img, b256.data(), 256, &st, pct), 0);
    EXPECT_EQ(st.first, 40u);
    EXPECT_EQ(st.last, 80u);
    EXPECT_EQ(st.largestvalue, 80u);
    EXPECT_DOUBLE_EQ(st.sum, 40.0 + 240.0);
    EXPECT_FLOAT_EQ(st.mean, 70.0f);
    EXPECT_EQ(pct[0], 40u);
    EXPECT_EQ(pct[50], 80u);
    auto twice = [](void *, void *, double v) { return 2 * v; };
    ASSERT_EQ(qvip8_histstat2f(&t.img, b256.data(), 256, twice, nullptr, &st, nullptr), 0);
    EXPECT_DOUBLE_EQ(st.sum, 560.0);
    EXPECT_EQ(qvip8_histstat2(nullptr, b256.data(), 256, &st, pct), QV_EARG);
    // The 256-bin form with a map: the two sums use the mapped values (3v + 1),
    // everything else the bin values. Bins 4 x 2 and 10 x 6: sum 2*13 + 6*31 =
    // 212, squares 2*169 + 6*961 = 6104, first 4, last and largest 10.
    qvhistab hm{};
    hm.n = 256;
    hm.bins[4] = 2;
    hm.bins[10] = 6;
    auto lin = [](void *d, void *, double v) { return *static_cast<double *>(d) * v + 1; };
    double three = 3;
    ASSERT_EQ(qvip8_histstatf(&hm, lin, &three, &st, pct), 0);
    EXPECT_EQ(st.count, 8u);
    EXPECT_DOUBLE_EQ(st.sum, 212.0);
    EXPECT_DOUBLE_EQ(st.sumsq, 6104.0);
    EXPECT_FLOAT_EQ(st.mean, 26.5f);
    EXPECT_FLOAT_EQ(st.variance, float(6104.0 / 8 - double(26.5f * 26.5f)));
    EXPECT_EQ(st.first, 4u);
    EXPECT_EQ(st.last, 10u);
    EXPECT_EQ(st.largestvalue, 10u);
    EXPECT_EQ(pct[0], 4u);
    EXPECT_EQ(pct[100], 10u);
}

TEST(Histograms, DifferencesOfTwoImages)
{
    mem a(1, 8, 1, 5, 3), b(1, 8, 1, 5, 3);
    a.pattern(1);
    b.pattern(2);
    std::vector<uint32_t> d(511), ab(256), sq(65026);
    ASSERT_EQ(qvip8_histabpair(nullptr, &a.img, &b.img, d.data(), 511, 0), 0);
    ASSERT_EQ(qvip8_histabpair(nullptr, &a.img, &b.img, ab.data(), 256, 24), 0);
    ASSERT_EQ(qvip8_histabpair(nullptr, &a.img, &b.img, sq.data(), 65026, 86), 0);
    std::vector<uint32_t> wd(511, 0), wa(256, 0), ws(65026, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            int diff = static_cast<int>(a.get(x, y)) - static_cast<int>(b.get(x, y));
            wd[255 + diff]++;
            wa[std::abs(diff)]++;
            ws[diff * diff]++;
        }
    EXPECT_EQ(d, wd);
    EXPECT_EQ(ab, wa);
    EXPECT_EQ(sq, ws);
    EXPECT_EQ(qvip8_histabpair(nullptr, &a.img, &b.img, ab.data(), 255, 24), QV_EARG);
    mem c(1, 8, 1, 4, 3);
    EXPECT_EQ(qvip8_histabpair(nullptr, &a.img, &c.img, ab.data(), 256, 24), QV_EARG);
}

TEST(Histograms, RefitFlatAndDeterministic)
{
    mem a(1, 8, 1, 256, 256), b(1, 8, 1, 256, 256), c(1, 8, 1, 256, 256);
    a.pattern();
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) a.set(x, y, (x * y) % 97);
    ASSERT_EQ(qvip8_histfit(nullptr, &a.img, &b.img, nullptr), 0);
    std::vector<int> count(256, 0);
    for (unsigned char v : b.px) count[v]++;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(count[i], 256) << i;
    // A constant image is spread over all values too, the same on every run.
    mem k(1, 8, 1, 64, 64), k1(1, 8, 1, 64, 64), k2(1, 8, 1, 64, 64);
    for (auto &v : k.px) v = 9;
    ASSERT_EQ(qvip8_histfit(nullptr, &k.img, &k1.img, nullptr), 0);
    ASSERT_EQ(qvip8_histfit(nullptr, &k.img, &k2.img, nullptr), 0);
    EXPECT_EQ(k1.px, k2.px);
    std::vector<int> kc(256, 0);
    for (unsigned char v : k1.px) kc[v]++;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(kc[i], 16) << i;
    // A target histogram of the same total is met exactly.
    qvhistab t{};
    t.n = 256;
    t.bins[10] = 32768;
    t.bins[200] = 32768;
    ASSERT_EQ(qvip8_histfit(nullptr, &a.img, &c.img, &t), 0);
    std::map<int, int> tc;
    for (unsigned char v : c.px) tc[v]++;
    EXPECT_EQ(tc.size(), 2u);
    EXPECT_EQ(tc[10], 32768);
    // Three pixies keep their ratios; black stays black.
    mem p(1, 8, 3, 16, 16), q(1, 8, 3, 16, 16);
    p.pattern();
    p.set(0, 0, 0, 0);
    p.set(0, 0, 0, 1);
    p.set(0, 0, 0, 2);
    ASSERT_EQ(qvip8_histfit(nullptr, &p.img, &q.img, nullptr), 0);
    EXPECT_EQ(q.get(0, 0, 0) + q.get(0, 0, 1) + q.get(0, 0, 2), 0);
    mem f(16, 0, 1, 2, 2), five(1, 8, 5, 2, 2);
    EXPECT_EQ(qvip8_histfit(nullptr, &f.img, &f.img, nullptr), QV_ETYPE);
    EXPECT_EQ(qvip8_histfit(nullptr, &five.img, &five.img, nullptr), QV_EPIXIES);
    t.bins[10] = t.bins[200] = 0;
    EXPECT_EQ(qvip8_histfit(nullptr, &a.img, &c.img, &t), QV_EARG);
}

// An 8-bit refit of 2^15 pixels or more counts each pixel by its value and neighbour value in
// one table of 256 x 256 and splits the value classes from it; smaller images take two passes.
// Both give the plain path's picks: at the table's last row and column (values and neighbour
// values of 255, a class whose mean neighbour value is 255 and has no upper part), with values
// above the bits in use (masked for the class, unmasked in the neighbour value), several
// pixies, widths of 1 to 3 (the neighbour value of a lone pixel is 0), on either side of the
// table's first size, and without the table's memory at each request. Images of fewer than
// 2^15 bytes of lines keep the lines read in the first pass for the second: the same picks
// either side of that size (several pixies, where it is not the table's) and at each request.
TEST(Histograms, RefitPairTableMatchesPlainPasses)
{
    struct shape {
        int bits, pixies, w, h;
    };
    const shape shapes[] = {{8, 1, 1, 5},      {8, 1, 2, 4},    {8, 1, 3, 3},     {8, 1, 17, 6},
                            {5, 1, 17, 6},     {8, 2, 9, 5},    {8, 4, 7, 4},     {3, 3, 6, 3},
                            {8, 1, 40, 1},     {8, 1, 181, 181}, {8, 1, 256, 128}, {8, 1, 3, 10923},
                            {5, 1, 256, 128},  {8, 3, 128, 256}, {8, 2, 128, 127}, {8, 2, 128, 128},
                            {8, 4, 127, 64},   {8, 4, 64, 128}};
    // 0 all 255, 1 all 0, 2 255 beside 0 (classes whose mean neighbour value is 255), 3 a column
    // of 255 among mixed values, 4 every byte (above the bits in use too).
    auto fill = [](mem &m, int kind) {
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                for (int c = 0; c < m.pixies; ++c) {
                    const uint32_t mixed = ((x * 37u + y * 101u + c * 59u) * 2654435761u) >> 9 & 255u;
                    const uint32_t v = kind == 0   ? 255u
                                       : kind == 1 ? 0u
                                       : kind == 2 ? ((x + y) % 2 ? 255u : 0u)
                                       : kind == 3 ? (x % 3 == 1 ? 255u : mixed)
                                                   : mixed;
                    m.set(x, y, v, c);
                }
    };
    for (const shape &k : shapes)
        for (int kind = 0; kind < 5; ++kind) {
            // About the table's first size, 255 beside 0 and mixed values (the cost under the sanitizers).
            const bool large = k.w * k.h > 4096;
            if (large && kind != 2 && kind != 4) continue;
            SCOPED_TRACE(testing::Message() << "bits " << k.bits << " pixies " << k.pixies << " " << k.w << "x"
                                            << k.h << " image " << kind);
            mem src(1, k.bits, k.pixies, k.w, k.h), want(1, k.bits, k.pixies, k.w, k.h);
            fill(src, kind);
            {
                qvtest::reference_on plain("QV_HISTFIT_REFERENCE");
                ASSERT_EQ(qvip8_histfit(nullptr, &src.img, &want.img, nullptr), 0);
            }
            mem got(1, k.bits, k.pixies, k.w, k.h);
            ASSERT_EQ(qvip8_histfit(nullptr, &src.img, &got.img, nullptr), 0);
            ASSERT_EQ(got.px, want.px);
            // Each request refused alone: the call gives the same pixels (the table's refusal
            // turns to the two passes) or refuses with the destination untouched. Of the large
            // images, the first that takes the table and those about the kept lines' size, once (mixed values).
            if (large && (kind != 4 || !((k.w == 256 && k.bits == 8) || k.pixies == 2))) continue;
            const long requests = requests_of([&] { return qvip8_histfit(nullptr, &src.img, &got.img, nullptr); });
            const int served = each_request_refused(requests, want.px, [&](long n) {
                mem out(1, k.bits, k.pixies, k.w, k.h);
                refused_run a{0, {}, out.px};
                {
                    fail_allocations f(n, true);
                    a.status = qvip8_histfit(nullptr, &src.img, &out.img, nullptr);
                }
                a.left = out.px;
                return a;
            });
            // (a small grey image picks list by list and asks for nothing it can do without:
            // every refusal refuses the call; the test below refuses the picker it may ask for)
            if (k.pixies != 1 || k.w * k.h >= 8192) {
                EXPECT_GT(served, 0);
            }
        }
}

// An 8-bit grey image of 2^13 to 2^15 pixels notes each pixel's value pair in the first pass
// and its sub-class in the second, and picks each line from them where it is the line the counts
// read (in place lines down, a changed line's sub-classes are found again); lists of up to four
// live nodes are held whole and close up in their record, longer ones in slots. Against the plain
// path: at both ends of that size and past them, narrow, wide and 1 wide; mixed values (lists
// of one to three nodes), sixteen values in 7 bits (four nodes and past), two values (long lists),
// 255 beside 0, a target with empty bins; two images, in place, in place 1, 3 and h - 1 lines
// down; each request refused alone for a few.
TEST(Histograms, RefitSmallGreyListsHeldWholeMatchPlainPasses)
{
    struct shape {
        int bits, w, h;
    };
    const shape shapes[] = {{8, 64, 128}, {8, 91, 90},  {8, 64, 64},   {7, 80, 103},  {8, 2, 4100},
                            {8, 1, 9000}, {8, 4500, 2}, {6, 100, 83}, {8, 181, 181}, {8, 256, 128}};
    // 0 mixed values, 1 sixteen values 37 apart, 2 two values, 3 255 beside mixed values, 4 mixed
    // values refitted to a target with empty bins.
    auto fill = [](mem &m, int kind) {
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                const uint32_t mixed = ((x * 37u + y * 101u) * 2654435761u) >> 9;
                const uint32_t v = kind == 1   ? mixed % 16 * 37
                                   : kind == 2 ? (mixed % 7 == 0 ? 200u : 3u)
                                   : kind == 3 ? ((x + y) % 2 ? 255u : mixed)
                                               : mixed;
                m.set(x, y, v & 255u);
            }
    };
    qvhistab target{};
    target.n = 256;
    for (int i = 0; i < 256; ++i) target.bins[i] = static_cast<uint32_t>((i * 37) % 11);
    for (const shape &k : shapes)
        for (int kind = 0; kind < 5; ++kind)
            for (int shift : {0, -1, 1, 3, k.h - 1}) {
                // shift: 0 two images, -1 in place, else in place that many lines down
                // (the plain path's cost under the sanitizers: every image and form at the first
                // size and below it, every form of sixteen values in 7 bits; elsewhere mixed
                // values and the target, two images and a line down; of the large images, mixed
                // values a line down and to the target, past the size mixed values alone)
                const int area = k.w * k.h;
                const bool every = area == 8192 || area == 8190 || (k.bits == 7 && kind == 1);
                if (shift >= k.h || (!every && ((kind != 0 && kind != 4) || (shift != 0 && shift != 1))) ||
                    (area > 16384 && !((kind == 0 && shift == (area < 32768 ? 1 : 0)) ||
                                      (kind == 4 && shift == 0 && area < 32768))))
                    continue;
                SCOPED_TRACE(testing::Message() << "bits " << k.bits << " " << k.w << "x" << k.h << " image " << kind
                                                << " shift " << shift);
                auto run = [&](mem &src, mem &dst) {
                    const qvhistab *t = kind == 4 ? &target : nullptr;
                    if (shift == 0) return qvip8_histfit(nullptr, &src.img, &dst.img, t);
                    if (shift < 0) return qvip8_histfit(nullptr, &src.img, &src.img, t);
                    qvimage down = src.img;
                    if (qvimage_setwind(&down, 0, shift, k.w, k.h) != 0) return -100;
                    src.window(0, 0, k.w, k.h - shift);
                    return qvip8_histfit(nullptr, &src.img, &down, t);
                };
                mem wsrc(1, k.bits, 1, k.w, k.h), want(1, k.bits, 1, k.w, k.h);
                fill(wsrc, kind);
                {
                    qvtest::reference_on plain("QV_HISTFIT_REFERENCE");
                    ASSERT_EQ(run(wsrc, want), 0);
                }
                mem gsrc(1, k.bits, 1, k.w, k.h), got(1, k.bits, 1, k.w, k.h);
                fill(gsrc, kind);
                const long requests = requests_of([&] { return run(gsrc, got); });
                ASSERT_EQ(gsrc.px, wsrc.px);
                ASSERT_EQ(got.px, want.px);
                if (k.w * k.h > 8192 || (kind != 0 && kind != 2) || shift == -1) continue;
                // (refused: the source as it was; the destination is not judged)
                const int served = each_request_refused(requests, joined(wsrc.px, want.px), [&](long n) {
                    mem src(1, k.bits, 1, k.w, k.h), out(1, k.bits, 1, k.w, k.h);
                    fill(src, kind);
                    refused_run a{0, {}, src.px};
                    {
                        fail_allocations f(n, true);
                        a.status = run(src, out);
                    }
                    a.left = a.status == 0 ? joined(src.px, out.px) : src.px;
                    return a;
                });
                // (the picker's request refused, the call walks the lists; below 2^13 pixels a
                // grey image picks list by list and asks for nothing it can do without)
                if (k.w > 1 && k.w * (k.h - std::max(shift, 0)) >= 8192) {
                    EXPECT_GT(served, 0);
                }
            }
}

// An 8-bit grey image under 2^13 pixels picks list by list from the lines the counts read, and checks each
// line the last pass reads against them: in place a few lines down, the first changed line
// sends the lists back to their nodes, the earlier lines are picked again in order and the rest
// line by line (through the picker, or walking the lists where it finds no memory). Against the
// plain path at shifts of 1, 3 and h - 1 lines, dense and per-value classes, 255 beside 0, below,
// at and past that size, each request refused alone.
TEST(Histograms, RefitListByListReplaysChangedLines)
{
    struct shape {
        int w, h;
    };
    const shape shapes[] = {{9, 7}, {16, 8}, {45, 45}, {64, 32}, {1, 6}, {91, 90}, {128, 64}, {181, 90}};
    auto fill = [](mem &m, int kind) {
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                const uint32_t mixed = ((x * 37u + y * 101u) * 2654435761u) >> 9 & 255u;
                m.set(x, y, kind == 0 ? mixed : ((x + y) % 2 ? 255u : mixed % 3));
            }
    };
    for (const shape &k : shapes)
        for (int kind = 0; kind < 2; ++kind)
            for (int shift : {0, 1, 3, k.h - 1}) {
                if (shift >= k.h || (shift == 0 && kind == 1)) continue;
                SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " image " << kind << " shift " << shift);
                auto run = [&](mem &src) {
                    if (shift == 0) return qvip8_histfit(nullptr, &src.img, &src.img, nullptr);
                    qvimage down = src.img;
                    if (qvimage_setwind(&down, 0, shift, k.w, k.h) != 0) return -100;
                    src.window(0, 0, k.w, k.h - shift);
                    return qvip8_histfit(nullptr, &src.img, &down, nullptr);
                };
                mem want(1, 8, 1, k.w, k.h);
                fill(want, kind);
                {
                    qvtest::reference_on plain("QV_HISTFIT_REFERENCE");
                    ASSERT_EQ(run(want), 0);
                }
                mem got(1, 8, 1, k.w, k.h);
                fill(got, kind);
                const long requests = requests_of([&] { return run(got); });
                ASSERT_EQ(got.px, want.px);
                if (k.w * k.h > 4096) continue;  // (the cost under the sanitizers)
                const int served = each_request_refused(requests, want.px, [&](long n) {
                    mem src(1, 8, 1, k.w, k.h);
                    fill(src, kind);
                    refused_run a{0, {}, src.px};
                    {
                        fail_allocations f(n, true);
                        a.status = run(src);
                    }
                    a.left = src.px;
                    return a;
                });
                // (a line read after it was written: the picker's request, refused, walks the lists)
                if (shift != 0 && k.h - shift > shift && k.w > 1) {
                    EXPECT_GT(served, 0);
                }
            }
}

// Small grey images pick list by list from each sub-class's places in the target order: a
// sub-class of one target value gives it to all its pixels, one of several picks node by node,
// and a line that changed before it is read sends the rest to the lists of nodes. Against the
// plain path: fewer, as many and more pixels than target values (each value's places worked
// out one way or the other), bits in use below 8 with values above them, one sub-class over
// every target value (as many nodes as values: 256), a column (no neighbours), two values, a
// target with empty bins; to a second image, in place, and in place a line down.
TEST(Histograms, RefitListByListMatchesPlainPasses)
{
    struct shape {
        int bits, w, h, kind;  // kind: 0 mixed, 1 one value, 2 two values in a chequer
    };
    const shape shapes[] = {{8, 17, 9, 0},  {8, 16, 16, 0}, {8, 32, 32, 0}, {8, 45, 45, 0}, {8, 9, 7, 0},
                            {5, 3, 5, 0},   {5, 17, 9, 0},  {8, 40, 51, 1}, {8, 1, 2047, 1}, {8, 1, 300, 0},
                            {8, 31, 33, 2}, {3, 64, 31, 0}, {8, 255, 1, 0}, {8, 1, 1, 0}, {8, 91, 90, 0},
                            {8, 1, 8191, 1}, {8, 64, 64, 2}};
    qvhistab target{};
    target.n = 256;
    for (int i = 0; i < 256; ++i) target.bins[i] = i % 7 == 3 ? 0u : static_cast<uint32_t>(1 + (i * 29) % 41);
    auto fill = [](mem &m, int kind) {
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                const uint32_t mixed = (x * 37u + y * 101u) * 2654435761u >> 11 & 255u;
                m.set(x, y, kind == 0 ? mixed : kind == 1 ? 77u : (x + y) % 2 ? 250u : 3u);
            }
    };
    for (const shape &k : shapes)
        for (int given = 0; given < 2; ++given)
            for (int form = 0; form < 3; ++form) {
                // 0 to a second image, 1 in place, 2 in place a line down
                if (form == 2 && k.h < 2) continue;
                SCOPED_TRACE(testing::Message() << "bits " << k.bits << " " << k.w << "x" << k.h << " image " << k.kind
                                                << (given ? " target" : " flat") << " form " << form);
                auto run = [&](mem &src, mem &dst) {
                    const qvhistab *t = given ? &target : nullptr;
                    if (form == 2) {
                        qvimage down = src.img;
                        if (qvimage_setwind(&down, 0, 1, k.w, k.h) != 0) return -100;
                        src.window(0, 0, k.w, k.h - 1);
                        return qvip8_histfit(nullptr, &src.img, &down, t);
                    }
                    return qvip8_histfit(nullptr, &src.img, form == 1 ? &src.img : &dst.img, t);
                };
                mem wsrc(1, k.bits, 1, k.w, k.h), want(1, k.bits, 1, k.w, k.h);
                fill(wsrc, k.kind);
                {
                    qvtest::reference_on plain("QV_HISTFIT_REFERENCE");
                    ASSERT_EQ(run(wsrc, want), 0);
                }
                mem gsrc(1, k.bits, 1, k.w, k.h), got(1, k.bits, 1, k.w, k.h);
                fill(gsrc, k.kind);
                ASSERT_EQ(run(gsrc, got), 0);
                ASSERT_EQ(gsrc.px, wsrc.px);
                ASSERT_EQ(got.px, want.px);
            }
}

// A small grey image's classes counted by value: each class's count and neighbour sum in one
// word, its mean from them (through a reciprocal below 256 pixels, a division from there), and
// only the classes that hold pixels laid out, the others' records set only where a line read
// in the last pass holds values the counts never saw. Against the plain path: classes of 1,
// 255, 256 and 257 pixels and one of thousands beside 255s (the largest neighbour sums), each
// amid spread values or few; flat and a target; to a second image, in place, and in place a
// line down, there with each request refused alone (the walk then meets unseen values).
TEST(Histograms, RefitCountedClassesMatchPlainPasses)
{
    struct shape {
        int bits, w, h;
        std::vector<std::pair<uint32_t, int>> classes;  // (value, pixels); the rest spread or few
        bool few;                                       // the rest of four values
    };
    const shape shapes[] = {{8, 40, 30, {{10, 1}, {20, 255}, {30, 256}, {40, 257}}, false},
                            {8, 33, 32, {{200, 256}, {201, 256}, {0, 255}, {255, 257}}, true},
                            {8, 90, 91, {{0, 4096}, {255, 3000}}, false},
                            {6, 64, 20, {{63, 256}, {5, 1}, {250, 300}}, true}};
    qvhistab target{};
    target.n = 256;
    for (int i = 0; i < 256; ++i) target.bins[i] = i % 5 == 1 ? 0u : static_cast<uint32_t>(1 + (i * 23) % 37);
    auto fill = [](mem &m, const shape &k) {
        std::vector<uint32_t> v;
        for (const auto &c : k.classes) v.insert(v.end(), static_cast<size_t>(c.second), c.first);
        for (uint32_t i = 0; v.size() < static_cast<size_t>(m.w) * static_cast<size_t>(m.h); ++i) {
            const uint32_t spread = (i * 2654435761u >> 13) % 150u + 60u;
            v.push_back(k.few ? 61u + 29u * (i % 4) : spread);
        }
        // (the places in a fixed order far from line order: neighbours of every kind)
        for (size_t i = 0; i < v.size(); ++i)
            std::swap(v[i], v[(i * 7919u + 104729u) % v.size()]);
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) m.set(x, y, v[static_cast<size_t>(y) * m.w + x]);
    };
    for (const shape &k : shapes)
        for (int given = 0; given < 2; ++given)
            for (int form = 0; form < 3; ++form) {
                SCOPED_TRACE(testing::Message() << "bits " << k.bits << " " << k.w << "x" << k.h
                                                << (given ? " target" : " flat") << " form " << form);
                auto run = [&](mem &src, mem &dst) {
                    const qvhistab *t = given ? &target : nullptr;
                    if (form == 2) {
                        qvimage down = src.img;
                        if (qvimage_setwind(&down, 0, 1, k.w, k.h) != 0) return -100;
                        src.window(0, 0, k.w, k.h - 1);
                        return qvip8_histfit(nullptr, &src.img, &down, t);
                    }
                    return qvip8_histfit(nullptr, &src.img, form == 1 ? &src.img : &dst.img, t);
                };
                mem wsrc(1, k.bits, 1, k.w, k.h), want(1, k.bits, 1, k.w, k.h);
                fill(wsrc, k);
                {
                    qvtest::reference_on plain("QV_HISTFIT_REFERENCE");
                    ASSERT_EQ(run(wsrc, want), 0);
                }
                mem gsrc(1, k.bits, 1, k.w, k.h), got(1, k.bits, 1, k.w, k.h);
                fill(gsrc, k);
                const long requests = requests_of([&] { return run(gsrc, got); });
                ASSERT_EQ(gsrc.px, wsrc.px);
                ASSERT_EQ(got.px, want.px);
                if (form != 2) continue;
                each_request_refused(requests, wsrc.px, [&](long n) {
                    mem src(1, k.bits, 1, k.w, k.h), dst(1, k.bits, 1, k.w, k.h);
                    fill(src, k);
                    refused_run a{0, {}, src.px};
                    {
                        fail_allocations one(n, true);
                        a.status = run(src, dst);
                    }
                    a.left = src.px;
                    return a;
                });
            }
}

// Images of fewer pixels than half their value classes (2^15 for 16 bits in use, 2048 for 12,
// 128 for 8) hold only the value classes their pixels take (numbered in ascending
// value; the values seen sorted where they are few, read off the table of every value's class
// where they are many). Against the plain path: at and past that size, few and many values,
// values above the bits in use, the ends of the range beside each other, a target histogram,
// several pixies, windows, in place, and in place a line down (the last pass then meets values
// the counts never saw); each request refused alone.
TEST(Histograms, RefitDenseClassesMatchPlainPasses)
{
    // every: each image kind (else mixed values); 16 bits in use: two images, in place a line
    // down and a target only, not each kind (the plain path's 65,536 classes cost their set-up at
    // each call, about 30 ms under the sanitizers).
    struct shape {
        int bits, pixies, w, h;
        bool every;
    };
    const shape shapes[] = {{16, 1, 1, 1, false},     {16, 1, 17, 9, true},     {16, 1, 64, 64, false},
                            {12, 3, 13, 11, true},    {12, 1, 33, 20, true},    {9, 2, 9, 7, true},
                            {12, 1, 1, 40, false},    {12, 1, 50, 1, false},    {12, 1, 45, 45, false},
                            {12, 1, 64, 32, false},   {16, 1, 181, 181, false}, {16, 1, 256, 128, false},
                            {8, 1, 127, 1, true},     {8, 1, 16, 8, true},      {8, 3, 9, 14, true},
                            {5, 1, 3, 5, true},       {5, 1, 4, 4, true}};
    qvhistab target{};
    target.n = 256;
    for (int i = 0; i < 256; ++i) target.bins[i] = static_cast<uint32_t>(1 + (i * 13) % 29);
    // 0 all the top value, 1 top beside 0, 2 four values at both ends, 3 mixed values over the
    // element's 16 bits (above the bits in use too), 4 mixed values in a few hundred classes.
    auto fill = [](mem &m, int kind) {
        const uint32_t top = m.max();
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                for (int c = 0; c < m.pixies; ++c) {
                    const uint32_t mixed = (x * 37u + y * 101u + c * 59u) * 2654435761u >> 7;
                    const uint32_t ends[4] = {0u, 1u, top - 1, top};
                    const uint32_t v = kind == 0   ? top
                                       : kind == 1 ? ((x + y) % 2 ? top : 0u)
                                       : kind == 2 ? ends[mixed % 4]
                                       : kind == 3 ? mixed & 0xFFFFu
                                                   : (mixed % 300u) * 17u & top;
                    m.set(x, y, v, c);
                }
    };
    for (const shape &k : shapes)
        for (int kind = 0; kind < 5; ++kind) {
            const bool large = k.w * k.h > 4096;  // (the plain path's cost under the sanitizers)
            if ((large || !k.every) && kind != 3) continue;
            if (k.bits == 16 && (kind == 0 || kind == 4)) continue;
            for (int form = 0; form < (large ? 1 : 5); ++form) {
                // 0 two images, 1 in place, 2 windows, 3 in place a line down, 4 a target.
                if ((form == 2 && (k.w < 5 || k.h < 5)) || (form == 3 && k.h < 2)) continue;
                if (k.bits == 16 && (form == 1 || form == 2 || (form == 4 && !k.every))) continue;
                SCOPED_TRACE(testing::Message() << "bits " << k.bits << " pixies " << k.pixies << " " << k.w << "x"
                                                << k.h << " image " << kind << " form " << form);
                auto run = [&](mem &src, mem &dst) {
                    if (form == 3) {
                        qvimage down = src.img;
                        if (qvimage_setwind(&down, 0, 1, k.w, k.h) != 0) return -100;
                        src.window(0, 0, k.w, k.h - 1);
                        return qvip8_histfit(nullptr, &src.img, &down, nullptr);
                    }
                    if (form == 2) {
                        src.window(1, 2, k.w - 2, k.h - 1);
                        dst.window(0, 0, k.w - 3, k.h - 3);
                    }
                    return qvip8_histfit(nullptr, &src.img, form == 1 || form == 3 ? &src.img : &dst.img,
                                         form == 4 ? &target : nullptr);
                };
                auto fresh = [&](mem &src) { fill(src, kind); };
                const int type = k.bits > 8 ? 2 : 1;
                mem wsrc(type, k.bits, k.pixies, k.w, k.h), want(type, k.bits, k.pixies, k.w, k.h);
                fresh(wsrc);
                {
                    qvtest::reference_on plain("QV_HISTFIT_REFERENCE");
                    ASSERT_EQ(run(wsrc, want), 0);
                }
                mem gsrc(type, k.bits, k.pixies, k.w, k.h), got(type, k.bits, k.pixies, k.w, k.h);
                fresh(gsrc);
                const long requests = requests_of([&] { return run(gsrc, got); });
                ASSERT_EQ(gsrc.px, wsrc.px);
                ASSERT_EQ(got.px, want.px);
                if (large || kind != 3 || form == 4) continue;
                // (refused: the source as it was, the destination still all 0)
                each_request_refused(requests, joined(wsrc.px, want.px), [&](long n) {
                    mem src(type, k.bits, k.pixies, k.w, k.h), out(type, k.bits, k.pixies, k.w, k.h);
                    fresh(src);
                    refused_run a{0, {}, joined(src.px, out.px)};
                    {
                        fail_allocations f(n, true);
                        a.status = run(src, out);
                    }
                    a.left = joined(src.px, out.px);
                    return a;
                });
            }
        }
}

}  // namespace
