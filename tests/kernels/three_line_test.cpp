// Three-line kernels against references written from their formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qv_pair_kernels.h"

namespace {

// Checks blend, normalise and masked-paste kernels that read three lines and write their result
// over the third. The triples helper builds operand lines, which are run through every parameter
// block, and the check function compares each output element with a scalar reference. It then
// repeats the call with the output line sharing memory with the first or the second input. Small
// one-element wrappers serve the worked examples, and separate tests cover paste and a count of
// zero.
template <typename T>
using three_fn = void (*)(const T *, const T *, T *, size_t, const uint32_t *);

// Blend in unsigned 32-bit arithmetic, each quotient truncated on its own.
uint32_t blend_ref(uint32_t w, uint32_t a, uint32_t b, uint32_t mx)
{
    // Must come before the divisions below, which use mx as divisor.
    if (mx == 0) return 0;
    uint32_t s = uint32_t((mx - w) * b) / mx + uint32_t(a * w) / mx;
    // A weight above mx makes mx - w wrap, and the sum can then look negative as a signed number.
    // With mx = 1, w = 2, a = 0, b = 1 the first quotient is 4294967295, read as -1, so the result
    // is 0 and not the clamp value 1.
    if (int32_t(s) < 0) s = 0;
    return s > mx ? mx : s;
}

template <typename T>
uint32_t norm_ref(uint32_t lo, uint32_t hi, uint32_t v, const uint32_t *p)
{
    // Both parameters are cut to the element width here, unlike in the blend, which uses its
    // maximum at full 32 bits. For 8-bit elements 300 becomes 44.
    const uint32_t mx = T(p[0]), scale = T(p[1]);
    // The order of these tests matters: a value below lo gives 0 even when hi <= lo, and the next
    // test keeps hi - lo from being zero or wrapping in the division.
    if (v < lo) return 0;
    if (hi <= lo) return mx;
    uint64_t q = uint64_t(v - lo) * scale / (hi - lo);
    return q > mx ? mx : uint32_t(q);
}

template <typename T, typename Ref>
void check(three_fn<T> k, Ref ref, const std::vector<T> &l1, const std::vector<T> &l2, const std::vector<T> &l3,
           const uint32_t *p, const char *what)
{
    // The third line is input and output at once, so the kernel gets a copy and l3 stays intact
    // for the reference.
    std::vector<T> out = l3;
    k(l1.data(), l2.data(), out.data(), out.size(), p);
    for (size_t i = 0; i < out.size(); ++i) {
        T want = T(ref(l1[i], l2[i], l3[i], p));
        if (out[i] != want) {
            ADD_FAILURE() << what << " p0=" << p[0] << " L1=" << uint64_t(l1[i]) << " L2=" << uint64_t(l2[i])
                          << " L3=" << uint64_t(l3[i]) << " got " << uint64_t(out[i]) << " want " << uint64_t(want);
            // Stops at the first mismatch, since a broken kernel could otherwise report hundreds
            // of thousands of elements.
            return;
        }
    }
    // line3 may be line1 or line2.
    std::vector<T> as1 = l1;
    k(as1.data(), l2.data(), as1.data(), as1.size(), p);
    std::vector<T> as2 = l2;
    k(l1.data(), as2.data(), as2.data(), as2.size(), p);
    size_t bad1 = 0, bad2 = 0;
    for (size_t i = 0; i < l1.size(); ++i) {
        // With shared memory the third operand is the original first line, so the reference gets
        // l1[i] twice. A kernel that stored a result before reading all its inputs for that
        // element would differ here.
        bad1 += as1[i] != T(ref(l1[i], l2[i], l1[i], p));
        bad2 += as2[i] != T(ref(l1[i], l2[i], l2[i], p));
    }
    EXPECT_EQ(bad1, 0u) << what << " line3 = line1, p0=" << p[0];
    EXPECT_EQ(bad2, 0u) << what << " line3 = line2, p0=" << p[0];
}

// Every 8-bit (L1, L2) with L3 from a spread of values; random 16-bit triples.
template <typename T>
void triples(std::vector<T> &a, std::vector<T> &b, std::vector<T> &c)
{
    if constexpr (sizeof(T) == 1) {
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 256; ++y)
                for (int z : {0, 1, 5, 100, 127, 128, 200, 254, 255}) {
                    // The three lines grow together, so they stay equally long; the 8-bit case
                    // yields 256 * 256 * 9 = 589824 triples.
                    a.push_back(T(x)); b.push_back(T(y)); c.push_back(T(z));
                }
    } else {
        std::mt19937 rng(9);
        const uint32_t edges[] = {0, 1, 2, 255, 256, 32767, 32768, 65534, 65535};
        for (uint32_t x : edges)
            for (uint32_t y : edges)
                for (uint32_t z : edges) { a.push_back(T(x)); b.push_back(T(y)); c.push_back(T(z)); }
        // The 729 edge combinations plus 30001 random triples make 30730 elements; the fixed seed
        // keeps a failure repeatable.
        for (int i = 0; i < 30001; ++i) { a.push_back(T(rng())); b.push_back(T(rng())); c.push_back(T(rng())); }
    }
}

template <typename T>
void check_blend_norm(three_fn<T> blend, three_fn<T> norm)
{
    std::vector<T> a, b, c;
    triples(a, b, c);
    // Each block holds the maximum and the scale. They cover a zero maximum, maxima below many of
    // the weights, and values too wide for the element: 70000 becomes 112 in 8 bits and 4464 in 16
    // bits for the normalise form.
    const std::vector<std::vector<uint32_t>> blocks = {{255, 255}, {65535, 65535}, {100, 300}, {1, 7},
                                                       {0, 0}, {0xffffffffu, 3}, {300, 44}, {70000, 1}};
    for (const auto &p : blocks) {
        check<T>(blend, [](T w, T x, T y, const uint32_t *q) { return blend_ref(w, x, y, q[0]); }, a, b, c, p.data(),
                 "pairblend");
        check<T>(norm, [](T lo, T hi, T v, const uint32_t *q) { return norm_ref<T>(lo, hi, v, q); }, a, b, c,
                 p.data(), "tripletnorm");
    }
}

TEST(ThreeLine, BlendAndNormaliseMatchTheirFormulas)
{
    check_blend_norm<uint8_t>(npfpix1_pairblend, npfpix1_tripletnorm);
    check_blend_norm<uint16_t>(npfpix2_pairblend, npfpix2_tripletnorm);
}

// Runs the kernel on one element. The by-value b serves as the third line, so it is also where the
// result appears, and the parameter block is a single value, so nothing past p[0] may be read.
uint8_t blend8(uint8_t w, uint8_t a, uint8_t b, uint32_t mx = 255)
{
    npfpix1_pairblend(&w, &a, &b, 1, &mx);
    return b;
}
uint8_t norm8(uint8_t lo, uint8_t hi, uint8_t v, uint32_t mx = 255, uint32_t scale = 255)
{
    const uint32_t p[] = {mx, scale};
    npfpix1_tripletnorm(&lo, &hi, &v, 1, p);
    return v;
}

TEST(ThreeLine, WorkedExamples)
{
    EXPECT_EQ(blend8(255, 17, 200), 17);     // full weight: line2
    EXPECT_EQ(blend8(0, 17, 200), 200);      // zero weight: line3
    EXPECT_EQ(blend8(128, 255, 255), 255);   // 127 + 128
    // The two terms are truncated on their own: two equal values can blend to one less.
    EXPECT_EQ(blend8(1, 100, 100), 99);
    EXPECT_EQ(blend8(9, 100, 100, 0), 0);    // max 0 gives 0 and does not divide

    // (60 - 10) * 255 / 100 is 127.5, truncated to 127.
    EXPECT_EQ(norm8(10, 110, 60), 127);
    EXPECT_EQ(norm8(10, 110, 5), 0);
    EXPECT_EQ(norm8(10, 110, 200), 255);     // 484 clamped
    EXPECT_EQ(norm8(10, 110, 10), 0);
    EXPECT_EQ(norm8(10, 10, 10), 255);
    EXPECT_EQ(norm8(10, 110, 60, 255, 300), norm8(10, 110, 60, 255, 44));
    // The scale 300 is cut to 44, and 50 * 44 / 100 = 22; uncut it would give 150.
    EXPECT_EQ(norm8(10, 110, 60, 255, 300), 22);

    uint8_t m = 0xF0, a = 0xAB, b = 0xCD;
    npfpix1_pairpaste(&m, &a, &b, 1, nullptr);
    // Mask bits that are set take line2, clear bits keep line3: high digit A from 0xAB, low digit
    // D from 0xCD.
    EXPECT_EQ(b, 0xAD);
}

template <typename T>
void check_paste(three_fn<T> paste)
{
    std::mt19937_64 rng(3);
    // The lengths sit at and around 8, and 67 leaves three elements after whole groups of eight.
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(67)}) {
        std::vector<T> m(n), a(n), b(n);
        for (size_t i = 0; i < n; ++i) { m[i] = T(rng()); a[i] = T(rng()); b[i] = T(rng()); }
        if (n > 2) { m[0] = 0; m[1] = T(~T(0)); }
        std::vector<T> out = b;
        paste(m.data(), a.data(), out.data(), n, nullptr);
        // The cast to T drops the high bits that ~ sets when a narrow element is promoted to int.
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], T((m[i] & a[i]) | (~m[i] & b[i])));
        if (n > 2) { EXPECT_EQ(out[0], b[0]); EXPECT_EQ(out[1], a[1]); }
    }
}

TEST(ThreeLine, PasteTakesMaskedBits)
{
    check_paste<uint8_t>(npfpix1_pairpaste);
    check_paste<uint16_t>(npfpix2_pairpaste);
    check_paste<uint32_t>(npfpix4_pairpaste);
}

TEST(ThreeLine, CountZeroTouchesNothing)
{
    uint16_t a[2] = {1, 2}, b[2] = {3, 4}, c[2] = {5, 6};
    const uint32_t p[] = {65535, 65535};
    // A blend that did process the first element would turn 5 into 4, so the checks below would
    // notice it.
    npfpix2_pairblend(a, b, c, 0, p);
    npfpix2_tripletnorm(a, b, c, 0, p);
    npfpix2_pairpaste(a, b, c, 0, p);
    EXPECT_EQ(c[0], 5);
    EXPECT_EQ(c[1], 6);
}

}  // namespace
