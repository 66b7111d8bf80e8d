// Component-wise pixel kernels: minimum, maximum and average across the pixies of
// each pixel, the strided reductions and the pixie copy, for every element type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qv_pixie_kernels.h"

namespace {

// Runs pixel kernels for one element type at a time and compares them exactly with simple
// references. A macro gathers a type's functions into a table, the typed tests pass it to
// check_all, and that hands it to the in-place, reduction and copy checks in turn. Each check
// draws lines from fixed seeds, keeps the original, calls a kernel and derives the expected values
// from the kept copy. Elements that must stay as they were, such as a partial last pixel, gaps
// between strided results and margins around a line, are compared too. Tests with literal results
// follow.
template <typename T>
using inplace_fn = void (*)(T *, size_t, int32_t, int32_t, const int32_t *);
template <typename T>
using reduce_fn = void (*)(const T *, T *, size_t, size_t, size_t);

template <typename T>
struct pixie_set {
    // Slot K - 2 holds the kernel for K pixies per pixel.
    inplace_fn<T> mn[3], mx[3], ave[3];
    reduce_fn<T> red[3];
    inplace_fn<T> cpy;
};

// Pastes L into the function names and lists them in the field order of pixie_set. The braces
// initialise by position, and minimum, maximum and average share one pointer type, so swapped rows
// would still compile.
#define QV_PIXIE_SET(L) \
    {{npfpix##L##_minpixie2, npfpix##L##_minpixie3, npfpix##L##_minpixie4}, \
     {npfpix##L##_maxpixie2, npfpix##L##_maxpixie3, npfpix##L##_maxpixie4}, \
     {npfpix##L##_avepixie2, npfpix##L##_avepixie3, npfpix##L##_avepixie4}, \
     {npfpix##L##_avepixie2_n, npfpix##L##_avepixie3_n, npfpix##L##_avepixie4_n}, \
     npfpix##L##_cpypixie}

// The average as written: exact floors for integers (sums in 128 bits here);
// reals summed left to right, then * 0.5, / 3 or * 0.25 in the element's precision.
template <typename T>
T average_ref(const T *c, int K)
{
    if constexpr (std::is_floating_point_v<T>) {
        // Floating-point addition is not associative, so the order of the additions is part of the
        // expected result.
        T s = c[0] + c[1];
        if (K == 2) return s * T(0.5);
        s = s + c[2];
        if (K == 3) return s / T(3);
        return (s + c[3]) * T(0.25);
    } else {
        unsigned __int128 s = 0;
        for (int i = 0; i < K; ++i) s += c[i];
        // The quotient is no larger than the largest component, so it fits T: {1, 2, 4} gives 7 /
        // 3 = 2.
        return T(s / unsigned(K));
    }
}

template <typename T>
std::vector<T> sample(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Multiples of 1/128 from -78.125 to 78.125, which float holds exactly.
        if constexpr (std::is_floating_point_v<T>) v[i] = T(std::ldexp(double(rng() % 20001) - 10000.0, -7));
        else v[i] = T(rng());
        // For float and double the same expression gives 2^64, far above the other samples.
        if (rng() % 5 == 0) v[i] = T(~uint64_t(0));   // the largest integer, so sums must not overflow
    }
    return v;
}

template <typename T>
void check_inplace(const pixie_set<T> &k)
{
    // The lengths include nothing, less than a pixel, exactly one pixel, and K - 1 spare elements
    // at the end: 4 * K + K - 1 is 19 for K = 4, four pixels and three left over.
    for (int K = 2; K <= 4; ++K)
        for (size_t n : {size_t(0), size_t(1), size_t(K), size_t(7), size_t(4 * K + K - 1), size_t(101)}) {
            const std::vector<T> line = sample<T>(n, unsigned(n * 10 + K));
            std::vector<T> mn = line, mx = line, ave = line;
            k.mn[K - 2](mn.data(), n, 0, 0, nullptr);
            k.mx[K - 2](mx.data(), n, 0, 0, nullptr);
            k.ave[K - 2](ave.data(), n, 0, 0, nullptr);
            const size_t whole = n / K * K;
            for (size_t p = 0; p < whole; p += K) {
                T lo = line[p], hi = line[p];
                for (int i = 1; i < K; ++i) { lo = std::min(lo, line[p + i]); hi = std::max(hi, line[p + i]); }
                const T a = average_ref(&line[p], K);
                for (int i = 0; i < K; ++i) {
                    EXPECT_EQ(mn[p + i], lo) << "K=" << K << " pixel " << p / K;
                    EXPECT_EQ(mx[p + i], hi) << "K=" << K << " pixel " << p / K;
                    EXPECT_EQ(ave[p + i], a) << "K=" << K << " pixel " << p / K;
                }
            }
            for (size_t i = whole; i < n; ++i) {   // the partial pixel stays
                EXPECT_EQ(mn[i], line[i]);
                EXPECT_EQ(mx[i], line[i]);
                EXPECT_EQ(ave[i], line[i]);
            }
        }
}

// sstep counts pixels of K elements, dstep counts single elements: with K = 3, sstep = 2 and dstep
// = 5, pixel 1 is read from src[6] and stored in dst[5].
template <typename T>
void check_reduce(const pixie_set<T> &k)
{
    for (int K = 2; K <= 4; ++K)
        for (size_t sstep : {1, 2, 3})
            for (size_t dstep : {1, 2, 5}) {
                const size_t npix = 9;
                const std::vector<T> src = sample<T>(npix * K * sstep, unsigned(K * 100 + sstep * 10 + dstep));
                // The extra element lies one stride past the last result and must keep its 7.
                std::vector<T> dst(npix * dstep + 1, T(7));
                k.red[K - 2](src.data(), dst.data(), npix, sstep, dstep);
                for (size_t i = 0; i < npix; ++i)
                    EXPECT_EQ(dst[i * dstep], average_ref(&src[i * K * sstep], K)) << "K=" << K << " i=" << i;
                for (size_t j = 0; j < dst.size(); ++j)
                    if (j % dstep != 0 || j / dstep >= npix) {
                        EXPECT_EQ(dst[j], T(7)) << "untouched " << j;
                    }
                // In place, where dstep <= K * sstep: each pixel is read before its result is stored.
                if (dstep <= K * sstep) {
                    // Result i lands no further than the start of pixel i, so it cannot reach a
                    // pixel still to be read. With K = 2, sstep = 1 and dstep = 5, result 1 would
                    // land in element 5, inside pixel 2.
                    std::vector<T> same = src;
                    k.red[K - 2](same.data(), same.data(), npix, sstep, dstep);
                    for (size_t i = 0; i < npix; ++i)
                        EXPECT_EQ(same[i * dstep], average_ref(&src[i * K * sstep], K)) << "in place K=" << K;
                }
                std::vector<T> none(3, T(7));
                k.red[K - 2](src.data(), none.data(), 0, sstep, dstep);
                EXPECT_EQ(none, std::vector<T>(3, T(7)));
            }
}

// A block holds the pixie count, the source pixie and a mask whose bit j selects pixie j as a
// target. Counts go up to 33 to cross the 32 bits of the mask.
template <typename T>
void check_copy(const pixie_set<T> &k)
{
    std::mt19937 rng(1);
    for (int32_t P : {1, 2, 3, 4, 5, 31, 32, 33})
        for (int t = 0; t < 12; ++t) {
            const int32_t from = int32_t(rng() % uint32_t(P));
            const int32_t mask = int32_t(rng());
            // Three whole pixels plus 0 to P - 1 spare elements, which must come back unchanged.
            const size_t n = size_t(P) * 3 + size_t(rng() % uint32_t(P));
            // The line sits inside a larger buffer: nothing outside it may change.
            std::vector<T> buf = sample<T>(n + 40, unsigned(P * 1000 + t));
            const std::vector<T> before = buf;
            const int32_t block[] = {P, from, mask};
            k.cpy(buf.data() + 20, n, 0, 0, block);
            for (size_t e = 0; e < buf.size(); ++e) {
                T want = before[e];
                if (e >= 20 && e < 20 + n) {
                    const size_t i = e - 20, pix = i / size_t(P), j = i % size_t(P);
                    // j is tested first because shifting a 32-bit value by 32 is undefined; with P
                    // = 33 the last pixie cannot be selected.
                    const bool selected = j < 32 && (uint32_t(mask) >> j & 1u);
                    if (pix < n / size_t(P) && selected) want = before[20 + pix * size_t(P) + size_t(from)];
                }
                // Comparing bytes demands the exact bit pattern, where == would take 0.0 and -0.0
                // as equal.
                EXPECT_EQ(std::memcmp(&buf[e], &want, sizeof(T)), 0) << "P=" << P << " from=" << from << " mask="
                                                                       << std::hex << mask << std::dec << " e=" << e;
            }
        }
    // Blocks without a pixie to copy from leave the line alone.
    for (auto bad : {std::vector<int32_t>{0, 0, 1}, {-2, 0, 3}, {3, 3, 1}, {3, -1, 7}}) {
        // The blocks have a zero count, a negative count, a source equal to the count, and a
        // negative source.
        std::vector<T> line = sample<T>(9, 77), before = line;
        k.cpy(line.data(), line.size(), 0, 0, bad.data());
        EXPECT_EQ(line, before);
    }
}

template <typename T>
void check_all(const pixie_set<T> &k)
{
    check_inplace(k);
    check_reduce(k);
    check_copy(k);
}

// The element type is spelled out because T cannot be deduced from a braced list.
TEST(Pixie, EightBit) { check_all<uint8_t>(QV_PIXIE_SET(1)); }
TEST(Pixie, SixteenBit) { check_all<uint16_t>(QV_PIXIE_SET(2)); }
TEST(Pixie, ThirtyTwoBit) { check_all<uint32_t>(QV_PIXIE_SET(4)); }
TEST(Pixie, Float) { check_all<float>(QV_PIXIE_SET(f)); }
TEST(Pixie, Double) { check_all<double>(QV_PIXIE_SET(d)); }

TEST(Pixie, WorkedExamples)
{
    uint8_t a[7] = {5, 3, 9, 8, 1, 2, 0};
    npfpix1_minpixie3(a, 7, 0, 0, nullptr);
    const uint8_t want_min[7] = {3, 3, 3, 1, 1, 1, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], want_min[i]);

    uint8_t b[3] = {1, 2, 4};
    npfpix1_avepixie3(b, 3, 0, 0, nullptr);
    EXPECT_EQ(b[0], 2); EXPECT_EQ(b[1], 2); EXPECT_EQ(b[2], 2);
    // 509 / 2 floors to 254; a sum kept in 8 bits would wrap to 253 and give 126.
    uint8_t c[2] = {255, 254};
    npfpix1_avepixie2(c, 2, 0, 0, nullptr);
    EXPECT_EQ(c[0], 254); EXPECT_EQ(c[1], 254);
    uint32_t d[4] = {4294967295u, 4294967295u, 4294967295u, 4294967295u};
    npfpix4_avepixie4(d, 4, 0, 0, nullptr);
    EXPECT_EQ(d[0], 4294967295u); EXPECT_EQ(d[3], 4294967295u);
    float f[3] = {1, 2, 4};
    npfpixf_avepixie3(f, 3, 0, 0, nullptr);
    EXPECT_EQ(f[0], 7.0f / 3.0f); EXPECT_EQ(f[2], 7.0f / 3.0f);

    uint8_t s[6] = {10, 20, 30, 40, 50, 60}, o[2] = {0, 0};
    npfpix1_avepixie3_n(s, o, 2, 1, 1);
    EXPECT_EQ(o[0], 20); EXPECT_EQ(o[1], 50);
    // The two results take the first two elements; the other four keep their source values.
    npfpix1_avepixie3_n(s, s, 2, 1, 1);
    const uint8_t want_s[6] = {20, 50, 30, 40, 50, 60};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], want_s[i]);
    uint8_t q[8] = {1, 2, 3, 4, 100, 100, 100, 100}, r[2];
    npfpix1_avepixie4_n(q, r, 2, 1, 1);
    EXPECT_EQ(r[0], 2); EXPECT_EQ(r[1], 100);

    // Mask 6 is binary 110, so pixies 1 and 2 take the value of pixie 0; mask 7 includes the
    // source itself.
    const int32_t rrr[] = {3, 0, 6}, ggg[] = {3, 1, 7}, none[] = {3, 1, 0};
    uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    npfpix1_cpypixie(px, 6, 0, 0, none);
    EXPECT_EQ(px[1], 2);
    npfpix1_cpypixie(px, 6, 0, 0, ggg);
    EXPECT_EQ(px[0], 2); EXPECT_EQ(px[2], 2); EXPECT_EQ(px[3], 5); EXPECT_EQ(px[5], 5);
    uint8_t px2[3] = {7, 8, 9};
    npfpix1_cpypixie(px2, 3, 0, 0, rrr);
    EXPECT_EQ(px2[1], 7); EXPECT_EQ(px2[2], 7);
}

// A mask bit at or beyond the pixie count names no pixie: nothing past the pixel
// (or the line) is written.
TEST(Pixie, CopyMaskBeyondPixiesStaysInsidePixel)
{
    // The last two elements lie past the six handed over. If bit 3 were obeyed in the second
    // pixel, which starts at index 3, line[6] would be overwritten.
    uint16_t line[8] = {1, 2, 3, 4, 5, 6, 0xBEEF, 0xBEEF};
    const int32_t block[] = {3, 0, int32_t(0xFFFFFFFF)};
    npfpix2_cpypixie(line, 6, 0, 0, block);
    const uint16_t want[8] = {1, 1, 1, 4, 4, 4, 0xBEEF, 0xBEEF};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(line[i], want[i]) << i;
}

}  // namespace
