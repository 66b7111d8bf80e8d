// Table translation (all eight forms, three element types), line reversal,
// curve tables and translate-and-count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "qv_point_kernels.h"

namespace {

// Runs table lookup, line reversal, curve-table and translate-and-count kernels and compares them
// with plain loops or hand-worked values. The struct below gathers the eight lookup forms of one
// element type so that a single checker can drive all of them over the same source lines and
// table. The checker first computes the wanted line by indexing the table directly, then calls
// contiguous, strided, in-place and masked forms against it. Strides are in bytes and may be
// negative, and each family is also tried with a count of zero.
template <typename T>
struct Xlat {
    // The structs are filled by position from brace lists, and several members share a signature,
    // so swapping two kernels of the same type would still compile. The forms without a mask need
    // each element to be a valid table index.
    void (*full)(T *, uint64_t, int32_t, int32_t, const T *);
    // The third argument is the number of low bits of each element used as index.
    void (*masked)(T *, uint64_t, int32_t, int32_t, const T *);
    void (*full_n)(T *, int64_t, uint64_t, int32_t, int32_t, const T *);
    void (*masked_n)(T *, int64_t, uint64_t, int32_t, int32_t, const T *);
    // Takes separate source and destination but works on adjacent elements; the tests pass 0 for
    // both strides and still expect a contiguous result.
    void (*two_i)(const T *, T *, int64_t, int64_t, uint64_t, int32_t, const T *);
    // Here the two strides count, each in bytes and each with its own sign.
    void (*two_n)(const T *, T *, int64_t, int64_t, uint64_t, int32_t, const T *);
    void (*twos_i)(const T *, T *, int64_t, int64_t, uint64_t, int32_t, const T *);
    void (*twos_n)(const T *, T *, int64_t, int64_t, uint64_t, int32_t, const T *);
};

uint64_t mask_for(int W, uint32_t b)
{
    // For narrow elements the bit count works modulo 32 and is then limited to the element width:
    // 4 gives 0xF, 0 and 32 give the whole element, and 33 gives mask 1, because 32 - 33 wraps and
    // leaves a shift of 31.
    if (W < 32) return (0xFFFFFFFFu >> ((32 - b) % 32)) & ((1u << W) - 1);
    // For 32-bit elements the rule differs: 0 bits gives mask 0, so every element reads entry 0,
    // and 32 or more gives the whole element. The early test also avoids shifting by 64 or more.
    return b >= 32 ? 0xFFFFFFFFu : (1ull << b) - 1;
}

template <typename T>
void check_xlat(const Xlat<T> &x, size_t tablesize)
{
    const int W = 8 * sizeof(T);
    uint32_t s = 99;
    // A fixed-seed generator in wrapping 32-bit arithmetic, so that every run sees the same table
    // and sources.
    auto rnd = [&] { s = s * 1664525u + 1013904223u; return s; };
    std::vector<T> table(tablesize);
    for (auto &e : table) e = static_cast<T>(rnd() >> 3);
    // Source values: every value below the table size (a ramp) and random ones
    // reduced into the table for the full forms, unreduced for the masked ones.
    std::vector<T> src(tablesize + 1000);
    for (size_t i = 0; i < tablesize; ++i) src[i] = static_cast<T>(i);
    // The reduction keeps indices inside the table, which matters for 32-bit elements with just
    // 5000 entries.
    for (size_t i = tablesize; i < src.size(); ++i) src[i] = static_cast<T>(rnd() % tablesize);
    std::vector<T> want(src.size());
    for (size_t i = 0; i < src.size(); ++i) want[i] = table[src[i]];

    std::vector<T> a(src);
    x.full(a.data(), a.size(), 0, 0, table.data());
    EXPECT_EQ(a, want);
    std::vector<T> b(src.size());
    x.two_i(src.data(), b.data(), 0, 0, src.size(), 0, table.data());
    EXPECT_EQ(b, want);
    b = src;
    x.two_i(b.data(), b.data(), 0, 0, b.size(), 0, table.data());  // src == dst
    EXPECT_EQ(b, want);
    b = src;
    x.full_n(b.data(), sizeof(T), b.size(), 0, 0, table.data());
    EXPECT_EQ(b, want);
    // Strided: every second element of the source, destination backwards.
    size_t m = src.size() / 2;
    std::vector<T> c(m);
    // The destination starts at its last element and steps down, so source element 2 * i lands at
    // m - 1 - i.
    x.two_n(src.data(), c.data() + m - 1, 2 * sizeof(T), -int64_t(sizeof(T)), m, 0, table.data());
    for (size_t i = 0; i < m; ++i) ASSERT_EQ(c[m - 1 - i], want[2 * i]);
    b = src;
    x.full_n(b.data() + 1, 2 * sizeof(T), m - 1, 0, 0, table.data());  // odd elements only
    // The m - 1 steps from element 1 end at index 2 * m - 3. Even elements and the odd one at 2 *
    // m - 1 must keep their source value, which catches both a wrong stride and one step too many.
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], (i % 2 == 1 && i < 2 * m - 1) ? want[i] : src[i]) << i;

    // Masked forms over unreduced values, for several bit counts.
    std::vector<T> raw(3000);
    for (auto &e : raw) e = static_cast<T>(rnd());
    for (uint32_t bits : {0u, 1u, 4u, 7u, 8u, 12u, 16u, 31u, 32u, 33u}) {
        uint64_t mk = mask_for(W, bits);
        // With the 5000-entry table the counts up to 12 bits run (mask 4095), while 16 and above
        // are skipped. The 8-bit and 16-bit tables cover their whole element range, so nothing is
        // skipped there.
        if (mk >= tablesize) continue;  // the table must cover every index
        std::vector<T> w(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) w[i] = table[raw[i] & mk];
        std::vector<T> d(raw);
        x.masked(d.data(), d.size(), bits, 0, table.data());
        EXPECT_EQ(d, w) << bits;
        d = raw;
        x.masked_n(d.data(), sizeof(T), d.size(), bits, 0, table.data());
        EXPECT_EQ(d, w) << bits;
        std::vector<T> e(raw.size());
        x.twos_i(raw.data(), e.data(), 0, 0, raw.size(), bits, table.data());
        EXPECT_EQ(e, w) << bits;
        // Clears the results of the previous call, so that a form that writes nothing cannot pass
        // on leftovers.
        std::fill(e.begin(), e.end(), T(0));
        // Reads the source from its last element down and writes upwards, so the wanted line
        // appears reversed.
        x.twos_n(raw.data() + raw.size() - 1, e.data(), -int64_t(sizeof(T)), sizeof(T), raw.size(), bits, table.data());
        for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(e[i], w[raw.size() - 1 - i]);
    }
    // Every length up to 19 (the loops of eight and four elements and the rest), at an odd offset.
    for (size_t len = 1; len < 20; ++len) {
        std::vector<T> d(src.begin() + 3, src.begin() + 3 + static_cast<long>(len)), e(len);
        x.two_i(src.data() + 3, e.data(), 0, 0, len, 0, table.data());
        x.full(d.data(), len, 0, 0, table.data());
        for (size_t i = 0; i < len; ++i) {
            ASSERT_EQ(d[i], want[3 + i]) << len;
            ASSERT_EQ(e[i], want[3 + i]) << len;
        }
    }
    // n = 0 touches nothing.
    T one[1] = {T(1)};
    x.full(one, 0, 0, 0, table.data());
    x.masked_n(one, sizeof(T), 0, 0, 0, table.data());
    x.two_i(one, one, 0, 0, 0, 0, table.data());
    EXPECT_EQ(one[0], T(1));
}

TEST(TableTranslation, AllFormsMatchTheTable)
{
    // 256 and 65536 entries cover every possible 8-bit and 16-bit element; a table for every
    // 32-bit element would be too large, so a short one is used and the sources are kept within
    // it.
    check_xlat<uint8_t>({npfpix1_xlat, npfpix1_xlats, npfpix1_xlat_n, npfpix1_xlats_n, npfpix1_2xlat_i,
                         npfpix1_2xlat_n, npfpix1_2xlats_i, npfpix1_2xlats_n}, 256);
    check_xlat<uint16_t>({npfpix2_xlat, npfpix2_xlats, npfpix2_xlat_n, npfpix2_xlats_n, npfpix2_2xlat_i,
                          npfpix2_2xlat_n, npfpix2_2xlats_i, npfpix2_2xlats_n}, 65536);
    check_xlat<uint32_t>({npfpix4_xlat, npfpix4_xlats, npfpix4_xlat_n, npfpix4_xlats_n, npfpix4_2xlat_i,
                          npfpix4_2xlat_n, npfpix4_2xlats_i, npfpix4_2xlats_n}, 5000);
}

TEST(TableTranslation, WorkedExamples)
{
    std::vector<uint8_t> t16(16);
    std::iota(t16.begin(), t16.end(), uint8_t(100));
    uint8_t v[1] = {0xF3};
    // Four bits keep the low digit of 0xF3, so entry 3 is read: 100 + 3 = 103.
    npfpix1_xlats(v, 1, 4, 0, t16.data());
    EXPECT_EQ(v[0], 103);

    std::vector<uint16_t> t2(65536);
    for (uint32_t i = 0; i < 65536; ++i) t2[i] = static_cast<uint16_t>(65535 - i);
    uint16_t w[2] = {0x1234, 0xFFFF};
    npfpix2_xlats(w, 2, 0, 0, t2.data());  // bits 0: the whole element
    EXPECT_EQ(w[0], 65535 - 0x1234);
    EXPECT_EQ(w[1], 0);

    const uint32_t t4[2] = {77, 88};
    uint32_t u[3] = {5, 0xFFFFFFFFu, 1};
    npfpix4_xlats(u, 3, 0, 0, t4);  // bits 0 on 32-bit elements: entry 0 for everything
    EXPECT_EQ(u[0], 77u);
    EXPECT_EQ(u[1], 77u);
    EXPECT_EQ(u[2], 77u);

    // bits 32 and above on 32-bit elements use the whole element.
    uint32_t big[2] = {1, 0};
    npfpix4_xlats(big, 2, 32, 0, t4);
    EXPECT_EQ(big[0], 88u);
    EXPECT_EQ(big[1], 77u);
    big[0] = 0;
    big[1] = 1;
    npfpix4_xlats(big, 2, 40, 0, t4);
    EXPECT_EQ(big[0], 77u);
    EXPECT_EQ(big[1], 88u);

    // 2xlat_n with srcstride 8 and dststride 4 reads every second 32-bit element.
    const uint32_t src[6] = {0, 9, 1, 9, 2, 9};
    const uint32_t t[3] = {10, 11, 12};
    uint32_t dst[3] = {};
    // The 9s lie between the elements to be read and are not valid indices, as the table has three
    // entries; stepping by elements instead of bytes would go wrong at once.
    npfpix4_2xlat_n(src, dst, 8, 4, 3, 0, t);
    EXPECT_EQ(dst[0], 10u);
    EXPECT_EQ(dst[1], 11u);
    EXPECT_EQ(dst[2], 12u);
}

template <typename T>
void check_reversal(void (*flat)(T *, uint64_t), void (*strided)(T *, int64_t, uint64_t))
{
    // The lengths include empty, single, odd and even lines; an odd line has a middle element that
    // stays in place.
    for (uint64_t n : {0, 1, 2, 5, 8, 33}) {
        // The strided line interleaves the elements to reverse with others that must not change;
        // the values reach at most 166, so they stay distinct even in 8 bits.
        std::vector<T> a(n), b(2 * n + 1);
        for (uint64_t i = 0; i < n; ++i) a[i] = T(i + 1);
        for (uint64_t i = 0; i < b.size(); ++i) b[i] = T(100 + i);
        flat(a.data(), n);
        strided(b.data(), int64_t(2 * sizeof(T)), n);
        for (uint64_t i = 0; i < n; ++i) {
            EXPECT_EQ(a[i], T(n - i)) << n << " " << i;
            EXPECT_EQ(b[2 * i], T(100 + 2 * (n - 1 - i))) << n << " " << i;
            EXPECT_EQ(b[2 * i + 1], T(100 + 2 * i + 1));
        }
    }
}

TEST(LineReversal, ContiguousAndStrided)
{
    std::vector<uint16_t> a = {1, 2, 3, 4, 5};
    npfpix2_transpose(a.data(), a.size());
    EXPECT_EQ(a, (std::vector<uint16_t>{5, 4, 3, 2, 1}));
    double d = 1.5;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    npfpix1_transpose(reinterpret_cast<uint8_t *>(&d), 8);
    uint64_t swapped;
    std::memcpy(&swapped, &d, 8);
    // Reversing the eight bytes of a double is a byte swap of its 64-bit pattern. The pattern is
    // copied out with memcpy, as reading a double through an integer pointer would be undefined.
    EXPECT_EQ(swapped, __builtin_bswap64(bits));
    for (uint64_t n = 0; n < 6; ++n) {
        std::vector<float> f = {0, 1, 2, 3, 4, 5};
        npfpixf_transpose(f.data(), n);
        // The first n elements are reversed and the rest must keep their place, so a write past n
        // shows up.
        for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(f[i], i < n ? float(n - 1 - i) : float(i));
    }
    // Strided: the column of a 3-wide table of doubles, and a negative stride.
    std::vector<double> g = {0, 10, 20, 1, 11, 21, 2, 12, 22, 3, 13, 23};
    // The stride of 24 bytes steps one row, so column 1 goes from 10, 11, 12, 13 to 13, 12, 11, 10
    // while the other two columns stay put.
    npfpixd_transpose_n(g.data() + 1, 3 * sizeof(double), 4);
    EXPECT_EQ(g, (std::vector<double>{0, 13, 20, 1, 12, 21, 2, 11, 22, 3, 10, 23}));
    std::vector<uint32_t> h = {1, 2, 3, 4};
    // Starting at the last element with a stride of -4 covers the same four elements, and the
    // reversal comes out the same as with a forward walk.
    npfpix4_transpose_n(h.data() + 3, -int64_t(sizeof(uint32_t)), 4);
    EXPECT_EQ(h, (std::vector<uint32_t>{4, 3, 2, 1}));
    npfpix4_transpose_n(h.data(), 4, 0);
    npfpix4_transpose_n(h.data(), 4, 1);
    EXPECT_EQ(h, (std::vector<uint32_t>{4, 3, 2, 1}));
    std::vector<uint8_t> k = {1, 2, 3};
    npfpix1_transpose_n(k.data(), 1, 3);
    EXPECT_EQ(k, (std::vector<uint8_t>{3, 2, 1}));
    // Every element type, contiguous and with a stride of two elements.
    check_reversal<uint8_t>(npfpix1_transpose, npfpix1_transpose_n);
    check_reversal<uint16_t>(npfpix2_transpose, npfpix2_transpose_n);
    check_reversal<uint32_t>(npfpix4_transpose, npfpix4_transpose_n);
    check_reversal<float>(npfpixf_transpose, npfpixf_transpose_n);
    check_reversal<double>(npfpixd_transpose, npfpixd_transpose_n);
}

TEST(CurveTables, WorkedExamplesAndDegenerateSizes)
{
    std::vector<uint8_t> t(256);
    npfpix1_patlog(t.data(), 256, 255);
    EXPECT_EQ(t[0], 0);
    // The scale is 255 / log(256), so entry 1 is 255 / 8 = 31.875, rounded to 32.
    EXPECT_EQ(t[1], 32);
    EXPECT_EQ(t[255], 255);
    npfpix1_patgamma(t.data(), 256, 1.0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
    npfpix1_patramp(t.data(), 4, 250, 3);
    EXPECT_EQ(t[0], 250);
    EXPECT_EQ(t[1], 253);
    // 250 + 2 * 3 = 256 wraps to 0 at the element width; the ramp does not saturate.
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(t[3], 3);
    npfpix1_patexp(t.data(), 256, 255);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
    // The entries follow 256^(i / 256) - 1, rounded: 16 - 1 = 15 at the middle. The exponent stays
    // below 1 at the last entry, which is about 249.51 and so 250, not 255.
    EXPECT_EQ(t[128], 15);
    EXPECT_EQ(t[255], 250);

    // n = 1 and n = 0: defined tables, nothing beyond n written.
    uint16_t one[2] = {7, 7};
    // For one entry the scale would divide by log(1) = 0, so this size needs its own result, 0.
    // The gamma form below has the same difficulty, with 0 / 0. The second element stands guard
    // against writes past n.
    npfpix2_patlog(one, 1, 1000);
    EXPECT_EQ(one[0], 0);
    one[0] = 7;
    npfpix2_patexp(one, 1, 1000);
    EXPECT_EQ(one[0], 0);
    one[0] = 7;
    npfpix2_patgamma(one, 1, 2.2);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(one[1], 7);
    npfpix2_patlog(one, 0, 5);
    npfpix2_patexp(one, 0, 5);
    npfpix2_patgamma(one, 0, 5);
    npfpix2_patramp(one, 0, 5, 5);
    EXPECT_EQ(one[1], 7);

    // Extreme parameters stay defined (no NaN reaches a conversion).
    std::vector<uint16_t> u(1000);
    npfpix2_patexp(u.data(), u.size(), 0xFFFFFFFFu);  // max + 1 wraps to 0 in 32 bits
    for (auto e : u) ASSERT_EQ(e, 0);
    // No values are checked for these three exponents; the calls must simply complete.
    npfpix2_patgamma(u.data(), u.size(), 0.0);
    npfpix2_patgamma(u.data(), u.size(), -1.0);
    npfpix2_patgamma(u.data(), u.size(), NAN);
    npfpix2_patramp(u.data(), u.size(), 2147483647, 2147483647);  // wraps in 32 bits
    // Start plus step is 4294967294 in 32 bits, and its low 16 bits are 65534.
    EXPECT_EQ(u[1], static_cast<uint16_t>(2147483647u * 2u));

    // Formulas on a 16-bit table (entry at the element width).
    std::vector<uint16_t> lg(1141);
    npfpix2_patlog(lg.data(), lg.size(), 31);
    const double s = 31 / std::log(1141.0);
    // Adding 0.5 before the truncating cast rounds to nearest; log(i + 1) keeps entry 0 at exactly
    // 0, and the last entry reaches the maximum 31.
    for (size_t i = 0; i < lg.size(); ++i) ASSERT_EQ(lg[i], static_cast<uint16_t>(s * std::log(i + 1.0) + 0.5));
    EXPECT_EQ(lg.back(), 31);
    std::vector<uint16_t> g(4096);
    npfpix2_patgamma(g.data(), g.size(), 0.45);
    // c is the last index, and dividing by p maps it onto itself, so the curve runs from 0 to 4095
    // whatever the exponent bends in between.
    const double c = 4095, p = std::pow(c, 0.45);
    for (size_t i = 0; i < g.size(); ++i)
        ASSERT_EQ(g[i], static_cast<uint16_t>(std::pow(double(i), 0.45) * c / p + 0.5));
    EXPECT_EQ(g.back(), 4095);
}

TEST(TranslateAndCount, ReportsNonzeroAndChangedBits)
{
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    table[1] = 0;
    table[2] = 2;
    table[3] = 1;
    uint8_t line[3] = {1, 2, 3};
    uint32_t changed = 99;
    // The line becomes 0, 2, 1, of which two are nonzero. The changed mask collects the differing
    // bits of old and new values: 1^0 = 1, 2^2 = 0 and 3^1 = 2 combine to 3.
    EXPECT_EQ(pfpix1_xlatdico(line, 3, table, &changed), 2u);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[1], 2);
    EXPECT_EQ(line[2], 1);
    EXPECT_EQ(changed, 3u);
    changed = 99;
    EXPECT_EQ(pfpix1_xlatdico(line, 0, table, &changed), 0u);
    // An empty line still writes the mask, replacing the 99 with 0.
    EXPECT_EQ(changed, 0u);
}

}  // namespace
