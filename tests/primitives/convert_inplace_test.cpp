// In-place element kernels: shifts, masks, byte reversal and fills, checked
// against the per-element definitions over every 8- and 16-bit value and an
// edge table of 32-bit values, with contiguous, odd, negative and zero strides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "qv_element_inplace.h"

namespace {

// The value an in-place kernel leaves in an element of `bits` bits.
std::uint32_t ref_shift(std::uint32_t v, int bits, int kind, int shift)
{
    // The reference result, with kind 0 a logical right shift, 1 a left shift and 2 an arithmetic
    // right shift.
    if (shift == 0) return v;
    // Only the low five bits count: 33 acts as 1, 40 as 8 and -1 as 31.
    const int c = shift & 31;
    // The 32-bit case is separate because shifting a 32-bit 1 by 32 is undefined.
    const std::uint32_t cut = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    std::uint32_t r;
    if (kind == 0) r = v >> c;
    else if (kind == 1) r = v << c;
    else {
        // Sign extension in 64 bits: the byte 0x80 becomes 128 - 256 = -128, which >> 1 makes -64,
        // and the cut to 8 bits leaves 0xC0. For counts past the element's width, negative values
        // end as all ones and the others as 0.
        std::int64_t sv = v;
        if (v >> (bits - 1)) sv -= std::int64_t{1} << bits;  // read as signed
        r = static_cast<std::uint32_t>(static_cast<std::int32_t>(sv) >> c);
    }
    return r & cut;
}

template <typename T>
using inplace_fn = void (*)(T *, std::int64_t, size_t, int);
template <typename T>
using mask_fn = void (*)(T *, std::int64_t, size_t, std::uint32_t);

// Groups the kernels of one element width so that check_family can run the same cases for each.
template <typename T>
struct family {
    inplace_fn<T> rshift, lshift, rshifta;
    mask_fn<T> mask;
};

const family<std::uint8_t> f1 = {npfbix1_rshift, npfbix1_lshift, npfbix1_rshifta, npfbix1_mask};
const family<std::uint16_t> f2 = {npfbix2_rshift, npfbix2_lshift, npfbix2_rshifta, npfbix2_mask};
const family<std::uint32_t> f4 = {npfbix4_rshift, npfbix4_lshift, npfbix4_rshifta, npfbix4_mask};

// The counts surround the widths 8, 16 and 32, where a shift done in the element's own width or
// without the modulo would differ.
const int k_shifts[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, -1};
// 0xFF and 0xFFFF are all ones for one width and partial for a wider one, and 0x1FFFF has a bit
// above a 16-bit element that must be ignored.
const std::uint32_t k_masks[] = {0, 0xFF, 0xFFFF, 0x1FFFF, 0xFFFFFFFF, 0x0FFF, 0x0F, 0xF0F0F0F0, 0x80000001};

// Runs fn over `vals` laid out with `stride` bytes, compares with the model
// per element, and checks the bytes between elements are untouched.
template <typename T>
void check(const std::vector<T> &vals, std::int64_t stride, const std::function<void(T *, std::int64_t, size_t)> &fn,
           const std::function<T(T)> &model, const char *what)
{
    const std::int64_t n = static_cast<std::int64_t>(vals.size());
    // With a negative stride the last element has the lowest address. Thirteen 4-byte elements at
    // stride -9 give span = lo = -108, a buffer of 144 bytes and base at 124, so the last element
    // starts at 16. Either sign leaves 16 guard bytes at each end.
    const std::int64_t span = n ? (n - 1) * stride : 0, lo = std::min<std::int64_t>(0, span);
    std::vector<unsigned char> buf(std::max<std::int64_t>(0, span) - lo + sizeof(T) + 32, 0x5A);
    unsigned char *base = buf.data() + 16 - lo;
    for (std::int64_t i = 0; i < n; ++i) std::memcpy(base + i * stride, &vals[i], sizeof(T));
    std::vector<unsigned char> want = buf;
    for (std::int64_t i = 0; i < n; ++i) {
        T v;
        // Uses the same offset in the copy as base has in buf; elements go through memcpy because
        // odd strides leave them unaligned.
        std::memcpy(&v, want.data() + (base - buf.data()) + i * stride, sizeof v);
        v = model(v);
        std::memcpy(want.data() + (base - buf.data()) + i * stride, &v, sizeof v);
    }
    fn(reinterpret_cast<T *>(base), stride, vals.size());
    // Compares the whole buffer, so a write into a gap or a guard area fails as surely as a wrong
    // element.
    ASSERT_EQ(buf, want) << what << " stride " << stride;
}

template <typename T>
void check_family(const family<T> &f, const std::vector<T> &vals)
{
    const int bits = 8 * sizeof(T);
    const std::int64_t sz = sizeof(T);
    // For 16-bit elements these are 2, 7, -2 and -5: contiguous and spaced runs, upwards and
    // downwards.
    for (std::int64_t stride : {sz, 3 * sz + 1, -sz, -2 * sz - 1}) {
        for (int s : k_shifts) {
            const int kinds[] = {0, 1, 2};
            for (int kind : kinds) {
                inplace_fn<T> fn = kind == 0 ? f.rshift : kind == 1 ? f.lshift : f.rshifta;
                // The lambdas capture the loop variables by reference, which holds because check
                // calls them before it returns.
                check<T>(vals, stride, [&](T *d, std::int64_t st, size_t n) { fn(d, st, n, s); },
                         [&](T v) { return static_cast<T>(ref_shift(v, bits, kind, s)); },
                         kind == 0 ? "rshift" : kind == 1 ? "lshift" : "rshifta");
            }
        }
        for (std::uint32_t m : k_masks)
            check<T>(vals, stride, [&](T *d, std::int64_t st, size_t n) { f.mask(d, st, n, m); },
                     [&](T v) { return static_cast<T>(v & m); }, "mask");
    }
}

template <typename T>
std::vector<T> every_value()
{
    // 256 or 65536 values for the types used here; with 32-bit elements this would be 2^32 of
    // them, hence the edge table below.
    std::vector<T> v(std::size_t{1} << (8 * sizeof(T)));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(i);
    return v;
}

TEST(ElementInPlace, EveryUint8Value) { check_family(f1, every_value<std::uint8_t>()); }
TEST(ElementInPlace, EveryUint16Value) { check_family(f2, every_value<std::uint16_t>()); }
TEST(ElementInPlace, Uint32EdgeValues)
{
    std::vector<std::uint32_t> v = {0, 1, 0x7F, 0x80, 0xFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                                    0xFFFFFFFF, 0x12345678, 0xDEADBEEF};
    // The fixed seed gives the same 50 values on every run, so a failure can be repeated.
    std::mt19937 g(3);
    for (int i = 0; i < 50; ++i) v.push_back(g());
    check_family(f4, v);
}

TEST(ElementInPlace, ShiftWorkedCases)
{
    std::uint8_t b[3] = {0x80, 0x80, 0x7F};
    npfbix1_rshift(b, 1, 1, 1);
    EXPECT_EQ(b[0], 0x40);
    // Arithmetic shift on the other two bytes: 0x80 copies its sign bit down and gives 0xC0, while
    // 0x7F has none and gives 0x3F.
    npfbix1_rshifta(b + 1, 1, 2, 1);
    EXPECT_EQ(b[1], 0xC0);
    EXPECT_EQ(b[2], 0x3F);
    std::uint8_t c[4] = {0xFF, 0x81, 0xFF, 0x81};
    // A count of 8 reaches past the byte but stays below 32, so it is not reduced and clears the
    // elements, unlike the count of 32 further down.
    npfbix1_lshift(c, 1, 2, 8);
    npfbix1_rshift(c + 2, 1, 2, 31);
    EXPECT_EQ(c[0] | c[1] | c[2] | c[3], 0);
    std::uint8_t d[2] = {0x81, 0x42};
    npfbix1_rshift(d, 1, 2, 32);  // count 32 & 31 = 0: unchanged
    EXPECT_EQ(d[0], 0x81);
    npfbix1_lshift(d, 1, 2, 32);
    EXPECT_EQ(d[1], 0x42);
    std::uint32_t w = 0x89ABCDEF;
    npfbix4_rshift(&w, 4, 1, 32);
    EXPECT_EQ(w, 0x89ABCDEFu);
    npfbix4_rshifta(&w, 4, 1, 4);
    EXPECT_EQ(w, 0xF89ABCDEu);
    // Stride 0: the operation is applied count times to one element.
    std::uint16_t h = 64;
    // Each pass sees the result of the one before: 64, 32, 16, 8. A kernel that loads several
    // elements before storing any would break this.
    npfbix2_rshift(&h, 0, 3, 1);
    EXPECT_EQ(h, 8);
}

TEST(ElementInPlace, MaskAllOnesTouchesNothing)
{
    // A null run with a nonzero count shows no memory is touched.
    npfbix1_mask(nullptr, 1, 5, 0x1FF);
    // Only the low 16 bits of the mask matter to this kernel, so 0x1FFFF is all ones for it. The
    // shifts by 0 below likewise return without access.
    npfbix2_mask(nullptr, 2, 5, 0x1FFFF);
    npfbix4_mask(nullptr, 4, 5, 0xFFFFFFFF);
    npfbix1_rshift(nullptr, 1, 5, 0);
    npfbix2_lshift(nullptr, 2, 5, 0);
    npfbix4_rshifta(nullptr, 4, 5, 0);
    npfbix0_nop(nullptr, 4, 5, 7);
    std::uint16_t v[2] = {0xFFFF, 0x1234};
    npfbix2_mask(v, 2, 2, 0x0FFF);
    EXPECT_EQ(v[0], 0x0FFF);
    EXPECT_EQ(v[1], 0x0234);
}

TEST(ElementInPlace, ByteSwaps)
{
    std::uint32_t w[5] = {0x11223344, 0, 0xA1B2C3D4, 0, 0x01020304};
    npfbix4_swab(w, 8, 3);
    EXPECT_EQ(w[0], 0x44332211u);
    EXPECT_EQ(w[2], 0xD4C3B2A1u);
    EXPECT_EQ(w[4], 0x04030201u);
    EXPECT_EQ(w[1] | w[3], 0u);
    // Reversing the bytes twice restores the original value.
    npfbix4_swab(w, 8, 3);
    EXPECT_EQ(w[0], 0x11223344u);
    std::uint16_t h[3] = {0x1234, 0xABCD, 0x00FF};
    // Starts at the last element and walks down through h[1] to h[0].
    npfbix2_swab(h + 2, -2, 3);
    EXPECT_EQ(h[0], 0x3412);
    EXPECT_EQ(h[1], 0xCDAB);
    EXPECT_EQ(h[2], 0xFF00);
    // Every 16-bit value, contiguous.
    std::vector<std::uint16_t> all = every_value<std::uint16_t>();
    npfbix2_swab(all.data(), 2, all.size());
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<std::uint16_t>((i >> 8) | (i << 8)));
}

TEST(ElementInPlace, TwoBufferSwaps)
{
    const std::uint16_t h[3] = {0x1234, 0xABCD, 0x00FF};
    std::uint16_t out[6] = {};
    // The destination stride of -4 bytes is two elements down, so the results land at 4, 2 and 0
    // and the odd positions stay 0.
    npfbix2_2swab(h, out + 4, 2, -4, 3);
    EXPECT_EQ(out[4], 0x3412);
    EXPECT_EQ(out[2], 0xCDAB);
    EXPECT_EQ(out[0], 0xFF00);
    EXPECT_EQ(out[1] | out[3] | out[5], 0);
    std::uint32_t w[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    npfbix4_2swab(w, w, 4, 4, 4);  // in place
    EXPECT_EQ(w[0], 0x44332211u);
    EXPECT_EQ(w[3], 0x00FFEEDDu);
    // Null buffers are accepted when the count is 0.
    npfbix2_2swab(nullptr, nullptr, 2, 2, 0);
    npfbix4_2swab(nullptr, nullptr, 4, 4, 0);
}

TEST(ElementInPlace, Fills)
{
    std::uint8_t b[9];
    std::memset(b, 0x11, sizeof b);
    // The fill value is cut to the element, 0x1FF to 0xFF, and goes to bytes 0, 3 and 6 only.
    npfbix1_set(b, 3, 3, 0x1FF);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 9),
              (std::vector<std::uint8_t>{0xFF, 0x11, 0x11, 0xFF, 0x11, 0x11, 0xFF, 0x11, 0x11}));
    npfbix1_set(b, 1, 9, 0x42);
    for (std::uint8_t c : b) EXPECT_EQ(c, 0x42);
    // Four steps of -2 from byte 8 clear 8, 6, 4 and 2; the odd bytes keep 0x42.
    npfbix1_set0(b + 8, -2, 4);
    EXPECT_EQ(b[8] | b[6] | b[4] | b[2], 0);
    EXPECT_EQ(b[7], 0x42);

    std::uint16_t h[4] = {1, 2, 3, 4};
    npfbix2_set(h, 2, 4, 0x12345);
    for (std::uint16_t v : h) EXPECT_EQ(v, 0x2345);
    // A stride of -4 bytes from h[3] reaches h[1] next and skips h[2].
    npfbix2_set0(h + 3, -4, 2);
    EXPECT_EQ(h[3], 0);
    EXPECT_EQ(h[1], 0);
    EXPECT_EQ(h[2], 0x2345);

    std::uint32_t w[5] = {};
    npfbix4_set(w, 8, 3, 0xCAFEBABE);
    EXPECT_EQ(w[0], 0xCAFEBABEu);
    EXPECT_EQ(w[2], 0xCAFEBABEu);
    EXPECT_EQ(w[4], 0xCAFEBABEu);
    EXPECT_EQ(w[1] | w[3], 0u);
    npfbix4_set0(w, 4, 5);
    for (std::uint32_t v : w) EXPECT_EQ(v, 0u);

    float f[7];
    // The value is passed as a double and must be rounded to the nearest float, which makes it
    // equal 0.1f.
    npfbixf_set(f, 4, 7, 0.1);
    for (float v : f) EXPECT_EQ(v, 0.1f);
    npfbixf_set0(f, 8, 4);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f[i], i % 2 ? 0.1f : 0.0f);
    // -0.0 compares equal to 0, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(f[0]));

    // An odd length of 59 leaves a remainder after any power-of-two block, so the tail of the fill
    // is covered too.
    double d[59];
    npfbixd_set(d, 8, 59, -2.5);
    for (double v : d) EXPECT_EQ(v, -2.5);
    npfbixd_set0(d, 8, 59);
    for (double v : d) {
        // The bit pattern is compared because == would also accept -0.0.
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        EXPECT_EQ(bits, 0u);
    }
}

// The pointers are null and the shifts and masks are not no-ops, so the kernels must stop on the
// count alone; any access would crash the test before it reaches the end.
TEST(ElementInPlace, CountZeroTouchesNothing)
{
    npfbix1_rshift(nullptr, 1, 0, 3);
    npfbix1_rshifta(nullptr, 1, 0, 3);
    npfbix1_lshift(nullptr, 1, 0, 3);
    npfbix1_mask(nullptr, 1, 0, 3);
    npfbix1_set(nullptr, 1, 0, 3);
    npfbix1_set0(nullptr, 1, 0);
    npfbix2_rshift(nullptr, 2, 0, 3);
    npfbix2_rshifta(nullptr, 2, 0, 3);
    npfbix2_lshift(nullptr, 2, 0, 3);
    npfbix2_mask(nullptr, 2, 0, 3);
    npfbix2_swab(nullptr, 2, 0);
    npfbix2_set(nullptr, 2, 0, 3);
    npfbix2_set0(nullptr, 2, 0);
    npfbix4_rshift(nullptr, 4, 0, 3);
    npfbix4_rshifta(nullptr, 4, 0, 3);
    npfbix4_lshift(nullptr, 4, 0, 3);
    npfbix4_mask(nullptr, 4, 0, 3);
    npfbix4_swab(nullptr, 4, 0);
    npfbix4_set(nullptr, 4, 0, 3);
    npfbix4_set0(nullptr, 4, 0);
    npfbixf_set(nullptr, 4, 0, 3.0);
    npfbixf_set0(nullptr, 4, 0);
    npfbixd_set(nullptr, 8, 0, 3.0);
    npfbixd_set0(nullptr, 8, 0);
    npfbix0_nop(nullptr, 0, 0, 0);
    SUCCEED();
}

}  // namespace
