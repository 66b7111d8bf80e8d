// Opaque element copies: N bytes per element moved as they are, exactly N
// bytes written per element, any strides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "qv_convert.h"

namespace {

// Holds one element size with its two kernels. The tests call i with contiguous data and
// meaningless strides, and s with real byte strides.
struct opaque_kernel {
    int n;
    pfbixfunc i, s;
};

const opaque_kernel k_opaque[] = {
    {1, npfbix_z1toz1_i, npfbix_z1toz1_n}, {2, npfbix_z2toz2_i, npfbix_z2toz2_n},
    {3, npfbix_z3toz3_i, npfbix_z3toz3_n}, {4, npfbix_z4toz4_i, npfbix_z4toz4_n},
    {5, npfbix_z5toz5_i, npfbix_z5toz5_n}, {6, npfbix_z6toz6_i, npfbix_z6toz6_n},
    {7, npfbix_z7toz7_i, npfbix_z7toz7_n}, {8, npfbix_z8toz8_i, npfbix_z8toz8_n},
    {10, npfbix_z10toz10_i, npfbix_z10toz10_n}, {12, npfbix_z12toz12_i, npfbix_z12toz12_n},
};

// Copies `count` elements of n bytes with kernel k between strided buffers and
// compares with a byte-by-byte model, gaps and guards included.
void check_strided(pfbixfunc k, int n, std::int64_t ss, std::int64_t ds, std::uint64_t count, int shift)
{
    // Extra bytes on both sides of the buffers. Those around the destination keep 0xEE, so a write
    // before the lowest or past the highest element shows up in the final comparison.
    const std::int64_t guard = 32;
    // Byte offset of the last element from element 0, negative for a negative stride and 0 when
    // count is 0. The lo and hi offsets derived from it bound what the elements occupy.
    auto span = [&](std::int64_t st) { return (count ? static_cast<std::int64_t>(count - 1) : 0) * st; };
    auto lo = [&](std::int64_t st) { return std::min<std::int64_t>(0, span(st)); };
    auto hi = [&](std::int64_t st) { return std::max<std::int64_t>(0, span(st)) + n; };
    std::vector<unsigned char> src(hi(ss) - lo(ss) + 2 * guard), dst(hi(ds) - lo(ds) + 2 * guard, 0xEE);
    std::iota(src.begin(), src.end(), 1);
    std::vector<unsigned char> want = dst;
    // Index of element 0, moved up so that negative strides stay inside the buffer. With n 3, ds
    // -4 and count 7 the span is -24, so db is 32 + 24 = 56 and the last element starts at 32,
    // just above the guard.
    const std::int64_t sb = guard - lo(ss), db = guard - lo(ds);
    for (std::uint64_t e = 0; e < count; ++e)
        for (int b = 0; b < n; ++b)
            want[db + static_cast<std::int64_t>(e) * ds + b] = src[sb + static_cast<std::int64_t>(e) * ss + b];
    k(src.data() + sb, dst.data() + db, ss, ds, count, shift, static_cast<std::uint32_t>(n));
    EXPECT_EQ(dst, want) << "n " << n << " strides " << ss << "," << ds << " count " << count;
}

TEST(ConvertOpaque, StridedCopiesExactlyNBytes)
{
    for (const auto &k : k_opaque) {
        const std::int64_t n = k.n;
        // Packed, gapped, reversed and mixed layouts. Source stride 0 repeats one element.
        // Destination strides are at least n in magnitude, so written elements don't overlap and
        // the order of copying can't matter.
        const std::int64_t strides[][2] = {{n, n},          {n + 1, n},      {n, n + 3},          {-n, n},
                                           {n, -n - 1},     {2 * n + 1, -2 * n}, {0, n},          {-3 * n, 3 * n}};
        // The counts lie on both sides of multiples of eight. Count 0 expects the destination to
        // stay wholly 0xEE.
        for (auto &st : strides)
            for (std::uint64_t count : {0ull, 1ull, 7ull, 8ull, 9ull, 33ull}) check_strided(k.s, k.n, st[0], st[1], count, 0);
    }
}

TEST(ConvertOpaque, AnySizeTakesTheSizeFromTheShift)
{
    // Includes sizes such as 9, 11, 17 and 40 that have no kernel of their own in k_opaque. The
    // destination stride n + 2 leaves two gap bytes that must survive.
    for (int n : {1, 3, 9, 11, 17, 40})
        for (std::int64_t ss : {std::int64_t(n), std::int64_t(n + 5), -std::int64_t(n)})
            for (std::uint64_t count : {1ull, 4ull, 5ull, 13ull})
                check_strided(npfbix_zntozn_n, n, ss, n + 2, count, n);
    // Size 0 writes nothing.
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {};
    npfbix_zntozn_n(a, b, 1, 1, 8, 0, 0);
    npfbix_zntozn_i(a, b, 1, 1, 8, 0, 0);
    for (unsigned char c : b) EXPECT_EQ(c, 0);
}

TEST(ConvertOpaque, ContiguousIsOneBlockCopy)
{
    std::vector<unsigned char> src(12 * 9);
    std::iota(src.begin(), src.end(), 3);
    for (const auto &k : k_opaque) {
        std::vector<unsigned char> dst(src.size() + 4, 0xEE);
        // The strides and the shift are junk that a contiguous kernel must ignore; 999 would
        // already lead outside these buffers. Nine elements fill 9 * n bytes, and even n 12 leaves
        // a four-byte tail of 0xEE.
        k.i(src.data(), dst.data(), 999, -999, 9, 31, 0);
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + 9 * k.n, dst.begin())) << k.n;
        EXPECT_TRUE(std::all_of(dst.begin() + 9 * k.n, dst.end(), [](unsigned char c) { return c == 0xEE; }));
        k.i(dst.data(), dst.data(), 0, 0, 9, 0, 0);  // onto itself
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + 9 * k.n, dst.begin()));
    }
    std::vector<unsigned char> dst(src.size(), 0);
    npfbix_zntozn_i(src.data(), dst.data(), 0, 0, 9, 12, 0);
    EXPECT_EQ(dst, src);
}

TEST(ConvertOpaque, ThreeBytePixelsIntoPackedLine)
{
    // The 9s are fourth bytes to be dropped. Element 1 lands at dst[3] to dst[5], so storing four
    // bytes for it would destroy the 0xEE in dst[6].
    const unsigned char src[8] = {1, 2, 3, 9, 4, 5, 6, 9};
    unsigned char dst[7] = {0, 0, 0, 0, 0, 0, 0xEE};
    npfbix_z3toz3_n(src, dst, 4, 3, 2, 0, 0);
    EXPECT_EQ(std::vector<unsigned char>(dst, dst + 7), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 0xEE}));
}

TEST(ConvertOpaque, GapsBetweenElementsKeepTheirBytes)
{
    for (auto [k, n] : {std::pair{pfbixfunc(npfbix_z5toz5_n), 5}, std::pair{pfbixfunc(npfbix_z7toz7_n), 7}}) {
        unsigned char src[21];
        std::iota(src, src + 21, 1);
        unsigned char dst[24];
        std::memset(dst, 0xEE, sizeof dst);
        k(src, dst, n, 8, 3, 0, 0);
        for (int e = 0; e < 3; ++e)
            for (int b = 0; b < 8; ++b)
                EXPECT_EQ(dst[e * 8 + b], b < n ? src[e * n + b] : 0xEE) << n << " " << e << " " << b;
    }
}

TEST(ConvertOpaque, InPlaceWithEqualStrides)
{
    // Six elements at stride 10 fit in 60 bytes, even at size 9, where the last one ends at byte
    // 59.
    std::vector<unsigned char> buf(60);
    std::iota(buf.begin(), buf.end(), 0);
    const std::vector<unsigned char> before = buf;
    npfbix_z6toz6_n(buf.data(), buf.data(), 10, 10, 6, 0, 0);
    npfbix_zntozn_n(buf.data(), buf.data(), 10, 10, 6, 9, 0);
    EXPECT_EQ(buf, before);
}

TEST(ConvertOpaque, KernelForASize)
{
    EXPECT_EQ(npfbix_ztoz_n_func(0), nullptr);
    EXPECT_EQ(npfbix_ztoz_n_func(9), nullptr);
    EXPECT_EQ(npfbix_ztoz_n_func(11), nullptr);
    EXPECT_EQ(npfbix_ztoz_n_func(13), nullptr);
    // The low 32 bits equal 4, so a lookup that narrowed the size would wrongly return the 4-byte
    // kernel.
    EXPECT_EQ(npfbix_ztoz_n_func(1ull << 32 | 4), nullptr);
    for (const auto &k : k_opaque) EXPECT_EQ(npfbix_ztoz_n_func(k.n), k.s) << k.n;
}

}  // namespace
