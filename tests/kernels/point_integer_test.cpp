// Integer point kernels against references written from their formulas:
// exhaustive over all 8- and 16-bit values, boundary and pseudo-random values
// for 32 bits. Each case also checks that the kernel over the ramp of all
// values (the look-up-table route) equals the kernel over a scrambled line,
// that the two-buffer forms equal the in-place form (also with src == dst and
// with strides), and that n = 0 touches nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qv_point_kernels.h"

namespace {

using u32 = uint32_t;
using u64 = uint64_t;
// A plain function pointer (every reference is a captureless lambda): called
// once per value, it stays cheap in unoptimised sanitizer builds.
using Ref = u64 (*)(u64 v, int W, const u32 *b);

// Compares integer kernels with scalar references whose results are cut to the element width.
// cases() builds a table in which an entry joins the kernels for 8, 16 and 32 bits, a reference
// and the parameter blocks to try. One test feeds it to run_case, which checks the in-place result
// against the reference and then uses that result as the yardstick for the reversed line and the
// two-buffer forms. Another feeds the same table to check_table_route. The remaining tests use
// literal results, round trips or a formula of their own.
template <typename T> using PointK = void (*)(T *, uint64_t, int32_t, int32_t, const uint32_t *);
template <typename T> using TwoI = void (*)(const T *, T *, int64_t, int64_t, uint64_t, const uint32_t *);

// Entries are filled by position, so the member order matters. A null in-place kernel makes the
// checks skip that width, while a null two-buffer pointer skips just its own part. Blocks may be
// short, since the checks pad them with zeros to eight entries.
struct Case {
    std::string name;
    PointK<uint8_t> k1;
    PointK<uint16_t> k2;
    PointK<uint32_t> k4;
    Ref ref;
    std::vector<std::vector<u32>> blocks;
    TwoI<uint8_t> i1 = nullptr, n1 = nullptr;
    TwoI<uint16_t> i2 = nullptr, n2 = nullptr;
    TwoI<uint32_t> i4 = nullptr, n4 = nullptr;
};

// The largest value of W bits, 255 for W = 8. Shifting by the full 64 bits is undefined, so that
// width is answered separately.
u64 mask_of(int W) { return W == 64 ? ~0ull : (1ull << W) - 1; }

template <typename T>
std::vector<T> test_values()
{
    std::vector<T> v;
    if (sizeof(T) <= 2) {
        // A counter of type T would wrap to 0 after the largest value and the loop would not end,
        // so it runs in 64 bits.
        for (u64 i = 0; i <= mask_of(8 * sizeof(T)); ++i) v.push_back(static_cast<T>(i));
    } else {
        const u32 edges[] = {0, 1, 2, 3, 7, 8, 15, 16, 127, 128, 255, 256, 1000, 32767, 32768, 65535, 65536,
                             0x7FFFFFFF, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        for (u32 e : edges) v.push_back(e);
        u32 x = 0x12345678;
        // A xorshift generator: from a nonzero start its state never becomes zero, and the fixed
        // start repeats the same values in each run.
        for (int i = 0; i < 3000; ++i) { x ^= x << 13; x ^= x >> 17; x ^= x << 5; v.push_back(x); }
    }
    return v;
}

// Index of the first i < n with a[i * as] != b[i * bs], or n when none differs.
template <typename T>
size_t first_difference(const T *a, ptrdiff_t as, const T *b, ptrdiff_t bs, size_t n)
{
    // Strides count elements and may be negative or zero: -1 reads backwards from the given
    // pointer, 0 compares a whole run with one value.
    for (size_t i = 0; i < n; ++i)
        if (a[ptrdiff_t(i) * as] != b[ptrdiff_t(i) * bs]) return i;
    return n;
}

// The checks loop over plain pointers and report the first mismatch with one
// assertion, so that the per-value work stays cheap in unoptimised sanitizer builds.
template <typename T>
void run_case(const Case &c, PointK<T> k, TwoI<T> ki, TwoI<T> kn)
{
    if (!k) return;
    const int W = 8 * sizeof(T);
    const u64 M = mask_of(W);
    const auto vals = test_values<T>();
    const size_t n = vals.size();
    const T *v = vals.data();
    for (const auto &blk : c.blocks) {
        SCOPED_TRACE(c.name + " W=" + std::to_string(W) + " block[0]=" + std::to_string(blk[0]));
        std::vector<u32> b(blk);
        b.resize(8, 0);
        const u32 *bp = b.data();
        const Ref ref = c.ref;
        std::vector<T> line(vals);
        // The two middle arguments are 7 and 9 here but 0 in the reversed run below, so a result
        // that depended on them would show up as a difference.
        k(line.data(), n, 7, 9, bp);
        const T *lp = line.data();
        int bad = 0;
        // Stops after five mismatches, so one wrong formula does not print thousands of lines.
        for (size_t i = 0; i < n && bad < 5; ++i) {
            // A reference may leave the element's range: 15 - 200 wraps in 64 bits, and its low 8
            // bits are 71.
            u64 want = ref(v[i], W, bp) & M;
            if (lp[i] != want) {
                ++bad;
                ADD_FAILURE() << "v=" << u64(v[i]) << " got " << u64(lp[i]) << " want " << want;
            }
        }
        // Same values in another order give the same results (a pure function of the value).
        std::vector<T> scr(vals.rbegin(), vals.rend());
        k(scr.data(), scr.size(), 0, 0, bp);
        {
            // scr[n - 1 - i] against line[i]: scr read backwards.
            size_t i = n;
            if (n) i = first_difference(scr.data() + (n - 1), -1, lp, 1, n);
            if (i < n) {
                ASSERT_EQ(scr[n - 1 - i], line[i]);
            }
        }
        // n = 0 touches nothing.
        T guard = n > 5 ? v[5] : T(5);
        T one[1] = {guard};
        k(one, 0, 0, 0, bp);
        EXPECT_EQ(one[0], guard);
        if (ki) {
            std::vector<T> dst(n);
            ki(v, dst.data(), 0, 0, n, bp);
            EXPECT_EQ(dst, line);
            std::vector<T> same(vals);
            // With source and destination the same, storing a result must not disturb elements
            // still to be read.
            ki(same.data(), same.data(), 0, 0, same.size(), bp);
            EXPECT_EQ(same, line);
        }
        if (kn) {
            std::vector<T> same(vals);
            // The strides are in bytes, so sizeof(T) means adjacent elements.
            kn(same.data(), same.data(), sizeof(T), sizeof(T), same.size(), bp);
            EXPECT_EQ(same, line);
            // Every third source element, written backwards with a gap of one element.
            size_t m = n / 3;
            // For 256 values m is 85 and dst has 171 elements: results go to 168, 166 and so on
            // down to 0, and the odd places between them must keep 0x5A.
            std::vector<T> dst(2 * m + 1, T(0x5A));
            kn(v, dst.data() + 2 * (m - 1), 3 * sizeof(T), -2 * int64_t(sizeof(T)), m, bp);
            // dst[2 * (m - 1) - 2 * i] against line[3 * i].
            size_t i = m;
            if (m) i = first_difference(dst.data() + 2 * (m - 1), -2, lp, 3, m);
            if (i < m) {
                ASSERT_EQ(dst[2 * (m - 1) - 2 * i], line[3 * i]) << i;
            }
            const T gap[1] = {T(0x5A)};
            // Stride 0 on the second operand compares the m - 1 gaps with the single marker value.
            i = m ? first_difference(dst.data() + 1, 2, gap, 0, m - 1) : 0;
            if (m && i < m - 1) {
                ASSERT_EQ(dst[2 * i + 1], T(0x5A));
            }
        }
    }
}

// Literal step-by-step rotations, reduced for huge counts by the period of
// the field (after 64 steps no bit above the field is left).
u64 rot_steps(u64 v, u64 count, u64 bits, int W, bool left)
{
    u64 M = mask_of(W);
    // A field width of 0 or above the element width means the whole element, so {2, 40} rotates
    // the full 8, 16 or 32 bits.
    if (bits < 1 || bits > u64(W)) bits = W;
    auto step = [&](u64 x) -> u64 {
        // The bit leaving the field at the top is cleared there and re-enters at bit 0; bits above
        // the field move up until M cuts them off. For 0x81 in 8 bits, three steps give 0x03, 0x06
        // and 0x0C.
        if (left) return (((x << 1) & ~(1ull << bits)) | ((x >> (bits - 1)) & 1)) & M;
        // Bit 0 goes to the top of the field, while bits above the field move down into it.
        return ((x >> 1) | ((x & 1) << (bits - 1))) & M;
    };
    u64 n1 = count < 64 ? count : 64;
    for (u64 i = 0; i < n1; ++i) v = step(v);
    // Count 0xFFFFFFFF with 7 bits takes 64 steps and then 4294967231 % 7 = 2 more. The remainder
    // can replace the full count because a field with nothing above it repeats after that many
    // steps.
    for (u64 i = 0; i < (count - n1) % bits; ++i) v = step(v);
    return v;
}

// v within [b[0], b[1]] (both taken to the element width).
bool in_band(u64 v, int W, const u32 *b)
{
    // Masking changes limits that do not fit: {256, 300} becomes 0 to 44 for 8 bits. With the
    // lower limit above the upper, as in {20, 10}, no value is inside.
    u64 M = mask_of(W);
    return v >= (b[0] & M) && v <= (b[1] & M);
}

std::vector<Case> cases()
{
    const u32 big = 0xFFFFFFFFu;
    std::vector<Case> cs;
    cs.push_back({"and", npfpix1_and, npfpix2_and, npfpix4_and, [](u64 v, int, const u32 *b) { return v & b[0]; },
                  {{0}, {0x0F}, {0xFF00FF}, {big}}});
    cs.push_back({"or", npfpix1_or, npfpix2_or, npfpix4_or, [](u64 v, int, const u32 *b) { return v | b[0]; },
                  {{0}, {0x81}, {0x12345678}}});
    cs.push_back({"xor", npfpix1_xor, npfpix2_xor, npfpix4_xor, [](u64 v, int, const u32 *b) { return v ^ b[0]; },
                  {{0}, {0xA5A5}, {big}}});
    cs.push_back({"neg", npfpix1_neg, npfpix2_neg, npfpix4_neg, [](u64 v, int, const u32 *b) { return b[0] - v; },
                  {{15}, {255}, {1023}, {65535}, {big}, {0}}});
    cs.push_back({"neg255", npfpix1_neg255, nullptr, nullptr, [](u64 v, int W, const u32 *) { return mask_of(W) - v; }, {{0}}});
    cs.push_back({"negffff", nullptr, npfpix2_negffff, nullptr, [](u64 v, int W, const u32 *) { return mask_of(W) - v; }, {{0}}});
    cs.push_back({"addmodulo", npfpix1_addmodulo, npfpix2_addmodulo, npfpix4_addmodulo,
                  [](u64 v, int, const u32 *b) { return v + b[0]; }, {{0}, {1}, {200}, {70000}, {big}}});
    cs.push_back({"submodulo", npfpix1_submodulo, npfpix2_submodulo, npfpix4_submodulo,
                  [](u64 v, int, const u32 *b) { return v - b[0]; }, {{0}, {1}, {200}, {70000}, {big}}});
    auto addfull = [](u64 v, int W, const u32 *b) {
        // The sum wraps at 32 bits before it is bounded: with 0xFFFFFFFF, v = 0 gives the largest
        // element value but v = 1 gives 0.
        u64 s = (v + b[0]) & 0xFFFFFFFFu;
        return s > mask_of(W) ? mask_of(W) : s;
    };
    // Many addends sit where the bound or the wrap begins. For big - 254 and 8 bits, v = 254 still
    // gives 255, while v = 255 wraps to 0.
    const std::vector<std::vector<u32>> addks = {{0}, {1}, {10}, {254}, {255}, {256}, {65534}, {65535}, {65536},
                                                 {0x7FFFFFFF}, {big - 65535}, {big - 65534}, {big - 255},
                                                 {big - 254}, {big - 3}, {big}};
    cs.push_back({"addbound255", npfpix1_addbound255, nullptr, nullptr, addfull, addks});
    cs.push_back({"addboundffff", nullptr, npfpix2_addboundffff, nullptr, addfull, addks});
    cs.push_back({"addbound", npfpix1_addbound, npfpix2_addbound, nullptr,
                  [](u64 v, int, const u32 *b) {
                      // The bound may exceed the element: for 16 bits and {100, 70000}, 65535 +
                      // 100 = 65635 stays under it and is stored as 99.
                      u64 s = (v + b[0]) & 0xFFFFFFFFu;
                      return s < b[1] ? s : b[1];
                  },
                  {{0, 255}, {10, 200}, {300, 200}, {10, 65535}, {1, 0}, {0, big}, {100, 70000}, {big, 100}, {big - 2, big}}});
    cs.push_back({"subbound0", npfpix1_subbound0, npfpix2_subbound0, nullptr,
                  [](u64 v, int, const u32 *b) { return v > b[0] ? v - b[0] : 0; },
                  {{0}, {1}, {100}, {254}, {255}, {256}, {65534}, {65535}, {big}}});
    Case shr1{"shr1", npfpix1_shr1, npfpix2_shr1, npfpix4_shr1, [](u64 v, int, const u32 *) { return v >> 1; }, {{0}}};
    // Two-buffer forms are set for 8 bits alone; the other pairs stay null and are skipped.
    shr1.i1 = npfpix1_2shr1_i;
    shr1.n1 = npfpix1_2shr1_n;
    cs.push_back(shr1);
    const std::vector<std::vector<u32>> shifts = {{0}, {1}, {7}, {8}, {9}, {15}, {16}, {17}, {31}, {32}, {33}, {big}};
    // Counts are taken modulo 32, not modulo the element width: for 8 bits, a count of 9 clears
    // the element, 32 leaves it alone and 33 shifts by one.
    Case shl{"shl", npfpix1_shl, npfpix2_shl, npfpix4_shl,
             [](u64 v, int, const u32 *b) { return v << (b[0] & 31); }, shifts,
             npfpix1_2shl_i, npfpix1_2shl_n, npfpix2_2shl_i, npfpix2_2shl_n, npfpix4_2shl_i, npfpix4_2shl_n};
    cs.push_back(shl);
    Case shr{"shr", npfpix1_shr, npfpix2_shr, npfpix4_shr,
             [](u64 v, int, const u32 *b) { return v >> (b[0] & 31); }, shifts,
             npfpix1_2shr_i, npfpix1_2shr_n, npfpix2_2shr_i, npfpix2_2shr_n, npfpix4_2shr_i, npfpix4_2shr_n};
    cs.push_back(shr);
    // Pairs of count and field width, among them counts above the width and widths that do not fit
    // the element.
    const std::vector<std::vector<u32>> rots = {{0, 8}, {1, 8}, {3, 8}, {1, 10}, {5, 3}, {1, 1}, {13, 16}, {40, 12},
                                                {7, 32}, {100, 5}, {big, 7}, {big, 16}, {big - 1, 32}, {3, 0}, {2, 40}};
    cs.push_back({"rotl", npfpix1_rotl, npfpix2_rotl, npfpix4_rotl,
                  [](u64 v, int W, const u32 *b) { return rot_steps(v, b[0], b[1], W, true); }, rots,
                  npfpix1_2rotl_i, npfpix1_2rotl_n, npfpix2_2rotl_i, npfpix2_2rotl_n, npfpix4_2rotl_i, npfpix4_2rotl_n});
    cs.push_back({"rotr", npfpix1_rotr, npfpix2_rotr, npfpix4_rotr,
                  [](u64 v, int W, const u32 *b) { return rot_steps(v, b[0], b[1], W, false); }, rots,
                  npfpix1_2rotr_i, npfpix1_2rotr_n, npfpix2_2rotr_i, npfpix2_2rotr_n, npfpix4_2rotr_i, npfpix4_2rotr_n});
    // For {0x1FF, 0x100} an 8-bit v cannot hold the tested bit, so the result is 0 throughout,
    // while a 16-bit 0x100 gives 0x1FF.
    cs.push_back({"msb", npfpix1_msb, npfpix2_msb, npfpix4_msb,
                  [](u64 v, int W, const u32 *b) -> u64 { return (v & b[1] & mask_of(W)) ? b[0] : 0; },
                  {{255, 128}, {1023, 512}, {7, 0}, {0x1FF, 0x100}, {big, 0x80000000u}}});
    cs.push_back({"threshold", npfpix1_threshold, npfpix2_threshold, nullptr,
                  [](u64 v, int W, const u32 *b) { return in_band(v, W, b) ? u64(b[2]) : v; },
                  {{10, 20, 99}, {0, 255, 7}, {20, 10, 1}, {256, 300, 5}, {100, 65535, 3}, {0, 0, big}}});
    // Outside the band the value becomes b[3], where threshold leaves it as it was.
    cs.push_back({"threshold2", npfpix1_threshold2, npfpix2_threshold2, nullptr,
                  [](u64 v, int W, const u32 *b) { return in_band(v, W, b) ? u64(b[2]) : u64(b[3]); },
                  {{10, 20, 255, 0}, {0, 255, 1, 2}, {300, 400, 9, 8}, {5, 5, 1, 0}}});
    cs.push_back({"set", npfpix1_set, npfpix2_set, npfpix4_set, [](u64, int, const u32 *b) { return u64(b[0]); },
                  {{0}, {0x1234}, {big}}});
    auto mulref = [](u64 v, int, const u32 *b) {
        // A zero divisor answers with the limit b[2], even for v = 0, and must be caught before
        // the division.
        if (b[1] == 0) return u64(b[2]);
        u64 q = ((b[0] * v) & 0xFFFFFFFFu) / b[1];
        return q > b[2] ? u64(b[2]) : q;
    };
    cs.push_back({"mul", npfpix1_mul, npfpix2_mul, nullptr, mulref,
                  {{3, 2, 255}, {1, 1, 255}, {0, 5, 255}, {255, 256, 255}, {70000, 3, 65535}, {0x10001, 1, 65535},
                   {7, 3, big}, {5, 0, 200}}});
    auto mullref = [](u64 v, int, const u32 *b) {
        if (b[1] == 0) return u64(b[2]);
        // The product is kept whole. For {2147483649, 1, 255} and v = 2 it is 4294967298 and the
        // limit 255 applies, where the wrapped product of mulref would give 2.
        unsigned __int128 q = (unsigned __int128)b[0] * v / b[1];
        return q > b[2] ? u64(b[2]) : u64(q);
    };
    cs.push_back({"mull", npfpix1_mull, npfpix2_mull, npfpix4_mull, mullref,
                  {{3, 2, 255}, {2147483649u, 1, 255}, {3, 1, big}, {big, big, big}, {big, 2, 65535}, {9, 0, 17}}});
    cs.push_back({"contrast", npfpix1_contrast, npfpix2_contrast, nullptr,
                  [](u64 v, int W, const u32 *b) -> u64 {
                      u64 lo = b[0], hi = b[1], mx = b[2];
                      // Tested before the empty window, so with {100, 100, 255} v = 100 gives 0
                      // and v = 101 gives 255.
                      if (v <= lo) return 0;
                      if (hi <= lo) return mx;
                      u64 d = v - lo;
                      // For 8 bits the product wraps at 32 bits. With {10, 20, 0xFFFFFFFF} and v =
                      // 12 it becomes 0xFFFFFFFE and the quotient 429496729, where 16 bits give
                      // 858993459.
                      u64 q = W == 8 ? ((d * mx) & 0xFFFFFFFFu) / (hi - lo) : d * mx / (hi - lo);
                      return q < mx ? q : mx;
                  },
                  {{50, 150, 255}, {0, 255, 255}, {0, 65535, 65535}, {1000, 2000, 65535}, {100, 100, 255},
                   {150, 50, 255}, {0, 1, 255}, {10, 20, big}}});
    cs.push_back({"gamma", npfpix1_gamma, npfpix2_gamma, nullptr,
                  [](u64 v, int, const u32 *b) -> u64 {
                      double e = b[0] / 1000.0, mx = b[1];
                      // The scale maps mx to itself. For {500, 255} and v = 64, 255 / sqrt(255) *
                      // 8 is about 127.75; adding 0.5 and truncating gives 128.
                      double r = mx / std::pow(mx, e) * std::pow(double(v), e) + 0.5;
                      if (r < mx) return u64(r);
                      // NaN fails both comparisons and ends as 0; {1000, 0} gets there because its
                      // scale is 0 / 0.
                      return r >= mx ? b[1] : 0;
                  },
                  {{500, 255}, {1000, 255}, {2200, 65535}, {0, 255}, {450, 1023}, {1000, 0}, {3000, 100}}});
    cs.push_back({"gray", npfpix1_gray, npfpix2_gray, npfpix4_gray, [](u64 v, int, const u32 *) { return v ^ (v >> 1); }, {{0}}});
    cs.push_back({"gray1", npfpix1_gray1, npfpix2_gray1, npfpix4_gray1,
                  [](u64 v, int, const u32 *) {
                      // Undoes Gray coding by folding the value onto itself at shifts 1, 2, 4, 8
                      // and 16: 0b1000 becomes 0b1100 and then 0b1111.
                      u64 b = v ^ (v >> 1);
                      if (v > 3)
                          for (int s = 2; s <= 16; s *= 2) {
                              u64 t = b >> s;
                              b ^= t;
                              // With t at most 1 the highest set bit is no higher than s, so the
                              // next shift, by 2s, would give 0.
                              if (t <= 1) break;
                          }
                      return b;
                  },
                  {{0}}});
    cs.push_back({"reverse", npfpix1_reverse, npfpix2_reverse, npfpix4_reverse,
                  [](u64 v, int W, const u32 *b) {
                      u64 r = 0;
                      u64 steps = b[0] > 200 ? 200 : b[0];  // beyond 2W steps the result stays 0
                      // Each step moves the lowest bit of v to the low end of r. Past the element
                      // width zeros come in and push bits out at the top: for 8 bits, 0xFF with 10
                      // steps gives 0xFC.
                      for (u64 i = 0; i < steps; ++i) { r = ((r << 1) | (v & 1)) & mask_of(W); v >>= 1; }
                      return r;
                  },
                  {{0}, {1}, {3}, {8}, {10}, {16}, {20}, {31}, {32}, {33}, {40}, {63}, {64}, {65}, {big}}});
    return cs;
}

TEST(IntegerPointKernels, MatchFormulasOverAllValues)
{
    for (const Case &c : cases()) {
        run_case<uint8_t>(c, c.k1, c.i1, c.n1);
        run_case<uint16_t>(c, c.k2, c.i2, c.n2);
        run_case<uint32_t>(c, c.k4, c.i4, c.n4);
    }
}

// The look-up-table route: the kernel run once over the ramp of all values,
// then a line translated through that table, equals the kernel run on the line.
template <typename T>
void check_table_route(const Case &c, PointK<T> k, void (*xlat)(T *, uint64_t, int32_t, int32_t, const T *))
{
    if (!k) return;
    std::vector<T> table(size_t(1) << (8 * sizeof(T)));
    std::vector<T> line(20000);
    uint32_t s = 4711;
    // The shift drops the generator's lowest bits, which repeat with short periods when the
    // modulus is a power of two.
    for (auto &e : line) { s = s * 1664525u + 1013904223u; e = static_cast<T>(s >> 7); }
    for (auto blk : c.blocks) {
        blk.resize(8, 0);
        // The kernel overwrites the table with its results, so the ramp is rebuilt for each block.
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<T>(i);
        k(table.data(), table.size(), 0, 0, blk.data());
        std::vector<T> direct(line), via(line);
        k(direct.data(), direct.size(), 0, 0, blk.data());
        xlat(via.data(), via.size(), 0, 0, table.data());
        ASSERT_EQ(direct, via) << c.name << " W=" << 8 * sizeof(T) << " block[0]=" << blk[0];
    }
}

TEST(IntegerPointKernels, RampTableEqualsDirectRun)
{
    for (const Case &c : cases()) {
        // The route is run for 8 and 16 bits; a full table for 32 bits would need 2^32 entries.
        check_table_route<uint8_t>(c, c.k1, npfpix1_xlat);
        check_table_route<uint16_t>(c, c.k2, npfpix2_xlat);
    }
}

template <typename T, typename K>
std::vector<T> apply(K k, std::vector<T> v, std::vector<u32> b)
{
    // Works on its own copy of v, so a caller can still compare the result with the input.
    k(v.data(), v.size(), 0, 0, b.data());
    return v;
}

TEST(IntegerPointKernels, WorkedExamples)
{
    using V1 = std::vector<uint8_t>;
    using V2 = std::vector<uint16_t>;
    using V4 = std::vector<uint32_t>;
    EXPECT_EQ(apply(npfpix1_neg, V1{0, 7, 15, 200}, {15}), (V1{15, 8, 0, 71}));
    EXPECT_EQ(apply(npfpix1_addbound255, V1{250, 245, 100}, {10}), (V1{255, 255, 110}));
    EXPECT_EQ(apply(npfpix1_addbound255, V1{0, 1, 255}, {65535}), (V1{255, 255, 255}));
    EXPECT_EQ(apply(npfpix2_subbound0, V2{100, 101}, {100}), (V2{0, 1}));
    EXPECT_EQ(apply(npfpix1_shl, V1{1, 255}, {9}), (V1{0, 0}));
    EXPECT_EQ(apply(npfpix1_shl, V1{1, 255}, {33}), (V1{2, 254}));
    EXPECT_EQ(apply(npfpix1_shl, V1{1, 255}, {32}), (V1{1, 255}));
    // In a 10-bit field 0x200 is the top bit, so one step left brings it round to bit 0.
    EXPECT_EQ(apply(npfpix2_rotl, V2{0x200}, {1, 10}), (V2{0x001}));
    EXPECT_EQ(apply(npfpix2_rotr, V2{0x001}, {1, 10}), (V2{0x200}));
    EXPECT_EQ(apply(npfpix1_rotl, V1{0x81}, {3, 8}), (V1{0x0C}));
    EXPECT_EQ(apply(npfpix1_mul, V1{200, 100}, {3, 2, 255}), (V1{255, 150}));
    EXPECT_EQ(apply(npfpix1_mull, V1{2}, {2147483649u, 1, 255}), (V1{255}));
    EXPECT_EQ(apply(npfpix4_mull, V4{0x80000000u}, {3, 1, 4294967295u}), (V4{4294967295u}));
    // For 100, 50 * 255 / 100 = 127.5 is truncated to 127.
    EXPECT_EQ(apply(npfpix1_contrast, V1{50, 100, 150, 200}, {50, 150, 255}), (V1{0, 127, 255, 255}));
    EXPECT_EQ(apply(npfpix1_gamma, V1{64}, {500, 255}), (V1{128}));
    // Exponents whose power of the largest value overflows a double keep the
    // largest value and map the others by (v / max)^e.
    EXPECT_EQ(apply(npfpix1_gamma, V1{255, 254, 250, 128}, {200000, 255}), (V1{255, 116, 5, 0}));
    EXPECT_EQ(apply(npfpix2_gamma, V2{65535, 65534, 65000}, {100000, 65535}), (V2{65535, 65435, 28872}));
    EXPECT_EQ(apply(npfpix1_gray, V1{0xFF}, {}), (V1{0x80}));
    EXPECT_EQ(apply(npfpix1_reverse, V1{0b110, 0xF9}, {3}), (V1{0b011, 0b100}));
}

TEST(IntegerPointKernels, GrayCodeRoundTrips)
{
    std::vector<uint16_t> v(65536);
    for (u32 i = 0; i < 65536; ++i) v[i] = static_cast<uint16_t>(i);
    // Equality over all 65536 values shows that gray1 undoes gray, and so that gray maps no two
    // values to the same code.
    auto g = apply(npfpix2_gray1, apply(npfpix2_gray, v, {}), {});
    EXPECT_EQ(g, v);
    std::vector<uint32_t> w = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x12345678u, 0xDEADBEEFu};
    EXPECT_EQ(apply(npfpix4_gray1, apply(npfpix4_gray, w, {}), {}), w);
}

TEST(IntegerPointKernels, RotationByFieldWidthIsIdentityInsideTheField)
{
    for (u32 bits = 1; bits <= 16; ++bits) {
        std::vector<uint16_t> v;
        // Visits small values one by one up to 16, then in steps of about a sixteenth of x. x
        // stays inside the field, because bits above it would not return to their places.
        for (u32 x = 0; x < (1u << bits); x += 1 + (x >> 4)) v.push_back(static_cast<uint16_t>(x));
        for (u32 count : {bits, 2 * bits, 1000 * bits, 0u}) {
            EXPECT_EQ(apply(npfpix2_rotl, v, {count, bits}), v) << bits << " " << count;
            EXPECT_EQ(apply(npfpix2_rotr, v, {count, bits}), v) << bits << " " << count;
        }
    }
}

TEST(IntegerPointKernels, MultiValueFill)
{
    const int32_t vals[3] = {1, 2, 3};
    std::vector<uint8_t> a(7, 9);
    // Two pixels of three values fill six elements, and the seventh keeps its 9.
    npfpix1_sets(a.data(), 2, 3, 0, vals);
    EXPECT_EQ(a, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 9}));
    std::vector<uint16_t> b(4, 9);
    npfpix2_sets(b.data(), 3, 1, 0, vals);
    EXPECT_EQ(b, (std::vector<uint16_t>{1, 1, 1, 9}));
    npfpix2_sets(b.data(), 3, 0, 0, vals);  // no pixies: nothing written
    npfpix2_sets(b.data(), 0, 3, 0, vals);
    EXPECT_EQ(b, (std::vector<uint16_t>{1, 1, 1, 9}));
    const int32_t wide[2] = {-1, 300};
    std::vector<uint32_t> c(4);
    npfpix4_sets(c.data(), 2, 2, 0, wide);
    EXPECT_EQ(c, (std::vector<uint32_t>{0xFFFFFFFFu, 300, 0xFFFFFFFFu, 300}));
    std::vector<uint8_t> d(2);
    // 300 keeps its low 8 bits, which are 44, and -1 becomes 255.
    npfpix1_sets(d.data(), 1, 2, 0, wide);  // stored at the element width
    EXPECT_EQ(d, (std::vector<uint8_t>{255, 44}));
}

TEST(IntegerPointKernels, ContrastPivot)
{
    // r = (v - pivot) * gain + pivot, bounded to [lo, hi], + 0.5, truncated.
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
    // A block is lo, hi, pivot, gain. The list includes a negative gain, limits outside the 8-bit
    // range, a NaN pivot and limits in reverse order.
    const double blocks[][4] = {{0, 255, 127.5, 2.0}, {0, 255, 127.5, 0.5}, {20, 200, 100, -1.5},
                                {-10, 300, 0, 1.0}, {0, 255, NAN, 1.0}, {200, 100, 50, 1.0}};
    for (const auto &b : blocks) {
        std::vector<uint8_t> r(v);
        npfpix1_contrastpivot(r.data(), r.size(), 0, 0, b);
        for (int i = 0; i < 256; ++i) {
            double x = (i - b[2]) * b[3] + b[2];
            // With the reversed limits 200 and 100 the result is 100 throughout: x below 200 takes
            // the smaller limit, and x from 200 up exceeds 100.
            double y = x < b[0] ? std::min(b[0], b[1]) + 0.5 : (x > b[1] ? b[1] + 0.5 : x + 0.5);
            // NaN passes through both comparisons above and is caught before the cast, since
            // converting it to an integer is undefined.
            uint8_t want = std::isnan(y) ? 0 : static_cast<uint8_t>(static_cast<int64_t>(y));
            ASSERT_EQ(r[i], want) << i << " pivot " << b[2] << " gain " << b[3];
        }
    }
    std::vector<uint16_t> w = {0, 1000, 65535};
    // With gain 1 the pivot cancels out and values come back unchanged: 1000 becomes 1000.5 and
    // truncates to 1000.
    const double b16[4] = {0, 65535, 32767.5, 1.0};
    npfpix2_contrastpivot(w.data(), w.size(), 0, 0, b16);
    EXPECT_EQ(w, (std::vector<uint16_t>{0, 1000, 65535}));
}

}  // namespace
