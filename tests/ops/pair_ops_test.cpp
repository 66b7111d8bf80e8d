// Pair and triplet operations against reference rules, with a and b
// different so that a swapped operand order fails, windows off the origin,
// the result written to a third image or over b, and the frame's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "qv_pair_ops.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

// Element type code and bits in use. elem_size gives codes 1, 2 and 4 that many bytes, 16 the four
// bytes of a float and 32 the eight of a double. The reals carry 0 bits, so max() and half() have
// no meaning for them.
struct kind {
    int type, bits;
};
// Each integer size appears once with every bit in use and once with fewer. With {1, 6} the
// maximum is 63 in a byte that could hold 255, so a kernel that clips at the element's width
// instead of the bits in use fails.
const std::vector<kind> ints = {{1, 8}, {1, 6}, {2, 16}, {2, 12}, {4, 32}, {4, 20}};
const std::vector<kind> reals = {{16, 0}, {32, 0}};

using op2 = std::function<int(qvimage *a, qvimage *b, qvimage *out)>;
// Reference of one element: s from a, d from b, m the image kind.
using ref2 = std::function<double(double s, double d, const mem &m)>;

// Size of the window that check_pair compares. The images there are allocated larger, so each
// window can start at its own offset and leave pixels outside it.
constexpr int W = 13, H = 11;

// Fills a and b with different values in the bits in use (reals in [0, 1]),
// with equal values, zeros and the maximum on some pixels.
void fill_pair(mem &a, mem &b)
{
    // The seeds must differ: with equal seeds a and b would hold the same pattern, and a swapped
    // operand order could pass.
    a.pattern(1);
    b.pattern(7);
    // The coordinates are those of the whole image and line up under the windows of check_pair (a
    // at 2,1 and b at 1,3). Window pixel (0,0) gets the equal pair, (1,0) gets a = 0 against b =
    // maximum, and (2,0) the reverse. Since set does no bounds check, a must be at least 5 by 2
    // and b at least 4 by 4.
    for (int c = 0; c < a.pixies; ++c) {
        a.set(2, 1, a.type >= 16 ? 0.25 : 5, c);
        b.set(1, 3, a.type >= 16 ? 0.25 : 5, c);  // equal values
        a.set(3, 1, 0, c);
        b.set(2, 3, a.type >= 16 ? 1.0 : b.max(), c);
        a.set(4, 1, a.type >= 16 ? 1.0 : a.max(), c);
        b.set(3, 3, 0, c);
    }
}

// Runs op on a (window at 2,1), b (window at 1,3) and an out image (window at
// 0,2), or with out = b, and compares every element with ref.
void check_pair(const char *name, const kind &k, int pixies, const op2 &op, const ref2 &ref, bool over_b,
                double tol = 0)
{
    // Names the operation, kind and destination in the message of a failure, since the same
    // assertions run for hundreds of combinations.
    SCOPED_TRACE(testing::Message() << name << " type " << k.type << " bits " << k.bits << " pixies " << pixies
                                    << (over_b ? " over b" : " to out"));
    // All three images have different widths and heights, so code that uses one image's line
    // length or origin for another reads the wrong pixels.
    mem a(k.type, k.bits, pixies, W + 4, H + 2), b(k.type, k.bits, pixies, W + 2, H + 4),
        o(k.type, k.bits, pixies, W + 1, H + 3);
    fill_pair(a, b);
    o.pattern(3);
    // Byte copies taken before the operation, covering the pixels outside the windows too.
    const std::vector<unsigned char> a0 = a.px, b0 = b.px;
    // Readable copies of the operands. With over_b the operation overwrites b, so the expected
    // values must come from ra and rb. They need no window, because get indexes the whole image.
    mem ra(k.type, k.bits, pixies, W + 4, H + 2), rb(k.type, k.bits, pixies, W + 2, H + 4);
    ra.px = a0;
    rb.px = b0;
    a.window(2, 1, 2 + W, 1 + H);
    b.window(1, 3, 1 + W, 3 + H);
    o.window(0, 2, W, 2 + H);
    // A fatal assertion in a void helper leaves check_pair only; the calling test carries on with
    // its next combination.
    ASSERT_EQ(op(&a.img, &b.img, over_b ? &b.img : &o.img), 0);
    // The first operand must come back unchanged, inside and outside its window.
    EXPECT_EQ(a.px, a0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < pixies; ++c) {
                // get ignores windows, so each image's window origin is added by hand: window
                // pixel (0,0) is a's (2,1), b's (1,3) and the output's (0,2).
                const double s = ra.get(x + 2, y + 1, c), d = rb.get(x + 1, y + 3, c);
                const double got = over_b ? b.get(x + 1, y + 3, c) : o.get(x, y + 2, c);
                // ra is passed for its type and bits, from which the reference derives its limits.
                // The default tolerance of 0 demands exact equality, as the integer kinds need.
                ASSERT_NEAR(got, ref(s, d, ra), tol) << "at " << x << "," << y << "," << c << " s " << s << " d " << d;
            }
    // With a separate output b is an input as well, so it must also keep all its bytes.
    if (!over_b) {
        EXPECT_EQ(b.px, b0);
    }
}

double clip(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
// Wraps a value to the full element width, not to the bits in use. fmod keeps the sign of its
// first argument, so a negative remainder is moved up by one period: on uint8, 5 - 10 = -5 becomes
// 251.
double emod(double v, const mem &m)
{
    const double e = m.type == 1 ? 256.0 : m.type == 2 ? 65536.0 : 4294967296.0;
    double r = std::fmod(v, e);
    return r < 0 ? r + e : r;
}
// Midpoint that stands for a zero difference in modes 4 and 8: 128 for 8 bits, 32 for 6 bits. It
// is for integer kinds, because 0 bits would make the shift count negative.
double half(const mem &m) { return double(1u << (m.bits - 1)); }
// floor rounds towards minus infinity as an arithmetic shift does: -5 gives -3, where integer
// division would give -2.
double asr(double v) { return std::floor(v / 2); }  // arithmetic shift right by one

// One subtraction mode with two references, because the integer rules wrap, shift or clip at the
// bits in use while the real ones work on a range of 0 to 1.
struct sub_mode {
    int mode;
    ref2 ints, reals;
};

}  // namespace

TEST(PairOps, SubtractionModesOverTypes)
{
    auto M = [](const mem &m) { return double(m.max()); };
    // Integer halving gives 127 for 8 bits, one less than the 128 of half(), so modes 9 to 12 put
    // a zero difference one step lower than modes 4 and 8 do.
    auto HM = [](const mem &m) { return double(m.max() / 2); };
    // Modes 5 to 8 repeat 1 to 4 with the operands swapped, and 11 and 12 do so for 9 and 10.
    // Modes 100 to 102 push b away from a by one, two and four times their difference: with s =
    // 100 and d = 120 they give 140, 160 and 200. The three-pixie check at the end takes mode 3 by
    // its position, modes[2], so the order of the entries matters.
    const std::vector<sub_mode> modes = {
        {1, [](double s, double d, const mem &m) { return emod(d - s, m); }, [](double s, double d, const mem &) { return d - s; }},
        {2, [](double s, double d, const mem &) { return d > s ? d - s : 0.0; },
         [](double s, double d, const mem &) { return std::max(d - s, 0.0); }},
        {3, [](double s, double d, const mem &) { return std::fabs(d - s); }, [](double s, double d, const mem &) { return std::fabs(d - s); }},
        {4, [](double s, double d, const mem &m) { return half(m) + asr(d - s); },
         [](double s, double d, const mem &) { return (d - s) / 2 + 0.5; }},
        {5, [](double s, double d, const mem &m) { return emod(s - d, m); }, [](double s, double d, const mem &) { return s - d; }},
        {6, [](double s, double d, const mem &) { return s > d ? s - d : 0.0; },
         [](double s, double d, const mem &) { return std::max(s - d, 0.0); }},
        {7, [](double s, double d, const mem &) { return std::fabs(s - d); }, [](double s, double d, const mem &) { return std::fabs(s - d); }},
        {8, [](double s, double d, const mem &m) { return half(m) + asr(s - d); },
         [](double s, double d, const mem &) { return (s - d) / 2 + 0.5; }},
        {9, [=](double s, double d, const mem &m) { return clip(d - s + HM(m), 0, M(m)); },
         [](double s, double d, const mem &) { return clip(d - s + 0.5, 0, 1); }},
        {10, [=](double s, double d, const mem &m) { return clip(2 * (d - s) + HM(m), 0, M(m)); },
         [](double s, double d, const mem &) { return clip(2 * (d - s) + 0.5, 0, 1); }},
        {11, [=](double s, double d, const mem &m) { return clip(s - d + HM(m), 0, M(m)); },
         [](double s, double d, const mem &) { return clip(s - d + 0.5, 0, 1); }},
        {12, [=](double s, double d, const mem &m) { return clip(2 * (s - d) + HM(m), 0, M(m)); },
         [](double s, double d, const mem &) { return clip(2 * (s - d) + 0.5, 0, 1); }},
        {100, [=](double s, double d, const mem &m) { return clip(2 * d - s, 0, M(m)); },
         [](double s, double d, const mem &) { return clip(2 * d - s, 0, 1); }},
        {101, [=](double s, double d, const mem &m) { return clip(3 * d - 2 * s, 0, M(m)); },
         [](double s, double d, const mem &) { return clip(3 * d - 2 * s, 0, 1); }},
        {102, [=](double s, double d, const mem &m) { return clip(5 * d - 4 * s, 0, M(m)); },
         [](double s, double d, const mem &) { return clip(5 * d - 4 * s, 0, 1); }},
    };
    for (const sub_mode &sm : modes) {
        // Captures sm by reference, which holds because op is used within this turn of the loop.
        auto op = [&](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairsub(nullptr, a, b, o, sm.mode); };
        const std::string name = "sub mode " + std::to_string(sm.mode);
        for (const kind &k : ints)
            for (int over = 0; over < 2; ++over) {
                // These two modes wrap at the element width. With 6 bits in a byte a difference of
                // -1 would be expected as 255, outside the bits in use, so the reference applies
                // to full-width kinds alone.
                if ((sm.mode == 1 || sm.mode == 5) && k.bits != 8 && k.bits != 16 && k.bits != 32) continue;
                check_pair(name.c_str(), k, 1, op, sm.ints, over != 0);
            }
        // The reference is computed in double, so float results need a small tolerance. Modes 1
        // and 5 expect negative real differences to be kept, not clipped at 0.
        for (const kind &k : reals) check_pair(name.c_str(), k, 1, op, sm.reals, false, 1e-6);
    }
    // Several pixies go through one kernel over all of them.
    check_pair("sub 3 three pixies", {1, 8}, 3, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairsub(nullptr, a, b, o, 3); },
               modes[2].ints, false);
}

TEST(PairOps, SubtractionExamples)
{
    // a = 10, b = 5 on uint8.
    const std::pair<int, int> cases[] = {{1, 251}, {2, 0}, {3, 5}, {4, 125}, {5, 5}, {6, 5}, {8, 130}};
    // The expected numbers are written out, independent of the reference functions above. Mode 1
    // wraps 5 - 10 to 251; mode 4 gives 128 + floor(-2.5) = 125 and mode 8 gives 128 + floor(2.5)
    // = 130.
    for (auto [mode, want] : cases) {
        mem a(1, 8, 1, 3, 2), b(1, 8, 1, 3, 2), o(1, 8, 1, 3, 2);
        // Filling the bytes sets the pixels directly, since a uint8 element is one byte.
        std::fill(a.px.begin(), a.px.end(), 10);
        std::fill(b.px.begin(), b.px.end(), 5);
        ASSERT_EQ(qvip8_pairsub(nullptr, &a.img, &b.img, &o.img, mode), 0);
        EXPECT_EQ(o.get(2, 1), want) << "mode " << mode;
    }
    mem a(1, 8, 1, 3, 2), b(1, 8, 1, 3, 2);
    // Mode numbers on either side of the range 1 to 12, and an addition mode past 2, must be
    // refused with an error code.
    EXPECT_EQ(qvip8_pairsub(nullptr, &a.img, &b.img, &b.img, 13), QV_EARG);
    EXPECT_EQ(qvip8_pairsub(nullptr, &a.img, &b.img, &b.img, 0), QV_EARG);
    EXPECT_EQ(qvip8_pairadd(nullptr, &a.img, &b.img, &b.img, 3), QV_EARG);
}

TEST(PairOps, AdditionWrapBoundedAndSingleLine)
{
    for (const kind &k : ints) {
        // The wrap is at the element width, so it shows on the full-width kinds; with 6 bits the
        // largest sum is 63 + 63 = 126 and stays as it is.
        check_pair("add wrap", k, 1, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, 1); },
                   [](double s, double d, const mem &m) { return emod(s + d, m); }, false);
        // Run with two pixies, first into a third image and then over b. The limit is the maximum
        // of the bits in use.
        for (int over = 0; over < 2; ++over)
            check_pair("add bounded", k, 2, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, 2); },
                       [](double s, double d, const mem &m) { return std::min(s + d, double(m.max())); }, over != 0);
    }
    // Real images are bounded at 1.0, the maximum that mem records in the image.
    for (const kind &k : reals)
        check_pair("add bounded real", k, 1, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, 2); },
                   [](double s, double d, const mem &) { return std::min(s + d, 1.0); }, false, 1e-6);
    // Examples: 200 + 100 bounded at 255; with 6 bits, 60 + 10 at 63.
    for (auto [bits, x, y, want] : {std::tuple{8, 200, 100, 255}, std::tuple{6, 60, 10, 63}}) {
        mem a(1, bits, 1, 2, 1), b(1, bits, 1, 2, 1);
        a.set(0, 0, x);
        b.set(0, 0, y);
        ASSERT_EQ(qvip8_pairadd(nullptr, &a.img, &b.img, &b.img, 2), 0);
        EXPECT_EQ(b.get(0, 0), want);
    }
    // The single bit: line 0 of a added to every line of b.
    mem a(2, 16, 1, 4, 9), b(2, 16, 1, 4, 9);
    a.pattern(2);
    b.pattern(5);
    std::vector<unsigned char> b0 = b.px;
    // Holds b as it was before the call, because the result is written over b.
    mem rb(2, 16, 1, 4, 9);
    rb.px = b0;
    // 0x8001 is mode 1, the wrapping addition, with bit 15 added to select the single-line form.
    // The sums below therefore wrap at 65536.
    ASSERT_EQ(qvip8_pairadd(nullptr, &a.img, &b.img, &b.img, 0x8001), 0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.get(x, y), std::fmod(rb.get(x, y) + a.get(x, 0), 65536.0));
}

TEST(PairOps, WideningAccumulation)
{
    struct pairing {
        int ta, bitsa, tb, bitsb;
    };
    // The four pairs of a narrow source and a wider accumulator: uint8 into uint16 or uint32,
    // uint16 into uint32, and float into double.
    for (const pairing &p : {pairing{1, 8, 2, 16}, pairing{1, 8, 4, 32}, pairing{2, 16, 4, 32}, pairing{16, 0, 32, 0}}) {
        SCOPED_TRACE(testing::Message() << p.ta << " into " << p.tb);
        // a has margins around its window while the accumulator is exactly the window's size, so
        // the two line lengths differ.
        mem a(p.ta, p.bitsa, 1, W + 2, H + 1), acc(p.tb, p.bitsb, 1, W, H);
        a.pattern(4);
        acc.pattern(9);
        // Start values of the accumulator, needed because the additions below change it in place.
        mem ref(p.tb, p.bitsb, 1, W, H);
        ref.px = acc.px;
        a.window(2, 1, 2 + W, 1 + H);
        // Three frames summed into the accumulator, in place.
        for (int n = 0; n < 3; ++n) ASSERT_EQ(qvip8_pairadd(nullptr, &a.img, &acc.img, &acc.img, 1), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The same frame is added three times in place, so the source counts three times.
                double want = ref.get(x, y) + 3 * a.get(x + 2, y + 1);
                // The wrap follows the accumulator's width, not the source's: a uint16 start of
                // 65535 plus 3 * 255 is 66300 and is expected as 764. Double accumulators do not
                // wrap.
                if (p.tb != 32) want = std::fmod(want, p.tb == 2 ? 65536.0 : 4294967296.0);
                ASSERT_NEAR(acc.get(x, y), want, p.tb == 32 ? 1e-6 : 0) << x << "," << y;
            }
    }
    // A widening addition serves one pixie only.
    mem a3(1, 8, 3, 4, 4), acc3(2, 16, 3, 4, 4);
    EXPECT_EQ(qvip8_pairadd(nullptr, &a3.img, &acc3.img, &acc3.img, 1), QV_EPIXIES);
    // A pairing outside the four falls back to a's type, which b's refuses.
    mem a(2, 16, 1, 4, 4), b(1, 8, 1, 4, 4);
    EXPECT_EQ(qvip8_pairadd(nullptr, &a.img, &b.img, &b.img, 1), QV_ETYPE);
}

TEST(PairOps, AverageLogicExtremes)
{
    // With reals set, the operation is also checked on float and double. Without it, a float image
    // must be refused.
    struct op_case {
        const char *name;
        op2 op;
        ref2 ref;
        bool reals;
    };
    const std::vector<op_case> cases = {
        {"ave", [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairave(nullptr, a, b, o); },
         [](double s, double d, const mem &m) { return m.type >= 16 ? (s + d) / 2 : std::floor((s + d) / 2); }, true},
        {"max", [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairmax(nullptr, a, b, o); },
         [](double s, double d, const mem &) { return std::max(s, d); }, true},
        {"min", [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairmin(nullptr, a, b, o); },
         [](double s, double d, const mem &) { return std::min(s, d); }, true},
        {"xor", [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairxor(nullptr, a, b, o); },
         [](double s, double d, const mem &) { return double(uint32_t(s) ^ uint32_t(d)); }, false},
        {"and", [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairand(nullptr, a, b, o); },
         [](double s, double d, const mem &) { return double(uint32_t(s) & uint32_t(d)); }, false},
        {"or", [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairor(nullptr, a, b, o); },
         [](double s, double d, const mem &) { return double(uint32_t(s) | uint32_t(d)); }, false},
    };
    for (const op_case &c : cases) {
        // Two pixies for each kind. The 16-bit kinds write over b, the others into a third image.
        // The integer average rounds down, and its sum must not lose the carry: two uint8 values
        // of 255 average to 255.
        for (const kind &k : ints) check_pair(c.name, k, 2, c.op, c.ref, k.type == 2);
        if (c.reals)
            for (const kind &k : reals) check_pair(c.name, k, 1, c.op, c.ref, true, 1e-6);
        else {
            // Bitwise operations have no meaning on real pixels, so the type error is expected
            // before any result.
            mem a(16, 0, 1, 3, 3), b(16, 0, 1, 3, 3);
            EXPECT_EQ(c.op(&a.img, &b.img, &b.img), QV_ETYPE) << c.name;
        }
    }
}

TEST(PairOps, InsertionProductRatio)
{
    const std::vector<kind> narrow = {{1, 8}, {2, 12}};
    for (const kind &k : narrow) {
        // The threshold is inclusive: a difference of exactly 40 gives 0, one of 41 keeps b's
        // value.
        check_pair("insdiff", k, 1, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairinsdiff(nullptr, a, b, o, 40); },
                   [](double s, double d, const mem &) { return std::fabs(d - s) <= 40 ? 0.0 : d; }, false);
        // Written over b, so the filled pixels replace b's zeros in place. The zero that fill_pair
        // plants at window pixel (2,0) must become a's maximum.
        check_pair("insert", k, 1, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairinsert(nullptr, a, b, o); },
                   [](double s, double d, const mem &) { return d == 0 ? s : d; }, true);
    }
    mem a3(1, 8, 3, 4, 4), f(16, 0, 1, 4, 4);
    // Insertion serves one pixie per pixel, and the thresholded form refuses real images.
    EXPECT_EQ(qvip8_pairinsert(nullptr, &a3.img, &a3.img, &a3.img), QV_EPIXIES);
    EXPECT_EQ(qvip8_pairinsdiff(nullptr, &f.img, &f.img, &f.img, 1), QV_ETYPE);

    // Stands for (2a + 1)(b - 3) / 7. With a = b = 5 that is 11 * 2 / 7 = 22 / 7, truncated to 3.
    // Where b is below 3 the product is negative and clips to 0.
    const int32_t pc[5] = {2, 1, 1, -3, 7};
    const int32_t rc[4] = {3, 2, 1, -5};  // the denominator a - 5 is 0 where a is 5
    // The uint32 kind uses 20 bits here, so the product stays near 2^41 and the reference can hold
    // it exactly in a double.
    for (const kind &k : {kind{1, 8}, kind{2, 16}, kind{4, 20}}) {
        check_pair("prod", k, 1, [&](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairprod(nullptr, a, b, o, 0, pc); },
                   [&](double s, double d, const mem &m) {
                       // The quotient is truncated towards zero first and clipped to the bits in
                       // use afterwards.
                       return clip(std::trunc((2 * s + 1) * (d - 3) / 7), 0, double(m.max()));
                   }, false);
        check_pair("ratio", k, 1, [&](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairratio(nullptr, a, b, o, 0, rc); },
                   [&](double s, double d, const mem &m) {
                       const double den = s - 5;
                       // A zero denominator yields the maximum; fill_pair plants a = 5 at window
                       // pixel (0,0) to reach this case. Otherwise a = 10 and b = 5 give 17 / 5,
                       // truncated to 3, and a negative quotient clips to 0.
                       return den == 0 ? double(m.max()) : clip(std::trunc((3 * d + 2) / den), 0, double(m.max()));
                   }, false);
    }
    const double fpc[5] = {2, 0.5, 1, -0.25, 2};
    // Stands for (b + 0.5) / (2a + 0.25). For a in 0 to 1 the denominator is at least 0.25, so it
    // cannot be zero.
    const double frc[4] = {1, 0.5, 2, 0.25};
    for (const kind &k : reals) {
        check_pair("fprod", k, 1, [&](qvimage *a, qvimage *b, qvimage *o) { return qvipf_pairprod(nullptr, a, b, o, 0, fpc); },
                   [](double s, double d, const mem &) { return clip((2 * s + 0.5) * (d - 0.25) / 2, 0, 1); }, false, 1e-6);
        check_pair("fratio", k, 1, [&](qvimage *a, qvimage *b, qvimage *o) { return qvipf_pairratio(nullptr, a, b, o, 0, frc); },
                   [](double s, double d, const mem &) { return clip((d + 0.5) / (2 * s + 0.25), 0, 1); }, false, 1e-5);
    }
    // Coefficients whose products pass the width: (c0 a + c1)(c2 b + c3) wraps in
    // two's complement, 32 bits for uint8 and 64 bits for uint16 and uint32, then
    // the signed quotient (truncated) is clipped; c0 b + c1 and c2 a + c3 of the
    // ratio wrap in 32 bits for uint8 and uint16, 64 for uint32.
    const int32_t big[5] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    const int32_t bigr[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX};
    for (const kind &k : {kind{1, 8}, kind{2, 16}, kind{4, 32}}) {
        const bool w32 = k.type == 1;
        check_pair("prod wraps", k, 1, [&](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairprod(nullptr, a, b, o, 0, big); },
                   [&](double s, double d, const mem &m) {
                       // The arithmetic is done in uint64_t, where overflow is defined to wrap;
                       // the same products in signed integers would be undefined.
                       const uint64_t c = uint64_t(int64_t(INT32_MAX));
                       uint64_t v = (c * uint64_t(s) + c) * (c * uint64_t(d) + c);
                       // The low 32 bits of the 64-bit product equal the product taken in 32 bits,
                       // so one v serves both widths. With a = b = 0, v is 2^62 - 2^32 + 1: as 32
                       // bits that is 1 and the quotient 0, while as 64 bits the quotient is
                       // 2147483647, clipped to 65535 for uint16.
                       const int64_t sv = w32 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
                       return clip(double(sv / INT32_MAX), 0, double(m.max()));
                   }, false);
        // The ratio changes width at a different type than the product: uint16 works in 32 bits
        // here but in 64 bits there.
        const bool r32 = k.type != 4;
        check_pair("ratio wraps", k, 1, [&](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairratio(nullptr, a, b, o, 0, bigr); },
                   [&](double s, double d, const mem &m) {
                       // Cuts the wrapped value to the working width and reads it as signed,
                       // before the division and not after it.
                       auto width = [&](uint64_t v) { return r32 ? int64_t(int32_t(uint32_t(v))) : int64_t(v); };
                       const int64_t num = width(uint64_t(int64_t(INT32_MAX)) * uint64_t(d) + uint64_t(int64_t(INT32_MAX)));
                       // In 32 bits the denominator is -1 for odd a and INT32_MAX for even a. With
                       // a = b = 1 the numerator wraps to -2, so the expected ratio is 2.
                       const int64_t den = width(uint64_t(int64_t(INT32_MIN)) * uint64_t(s) + uint64_t(int64_t(INT32_MAX)));
                       return den == 0 ? double(m.max()) : clip(double(num / den), 0, double(m.max()));
                   }, false);
    }
    mem i(1, 8, 1, 4, 4);
    // A null coefficient list is an argument error, while a family of functions given the other
    // kind of pixels, integer or real, reports a type error.
    EXPECT_EQ(qvip8_pairprod(nullptr, &i.img, &i.img, &i.img, 0, nullptr), QV_EARG);
    EXPECT_EQ(qvipf_pairprod(nullptr, &i.img, &i.img, &i.img, 0, fpc), QV_ETYPE);
    EXPECT_EQ(qvip8_pairprod(nullptr, &f.img, &f.img, &f.img, 0, pc), QV_ETYPE);
}

TEST(PairOps, KeyedAndZeroKeyOverlay)
{
    // Keyed: a's pixel replaces b's where any pixie differs from its key.
    const int32_t key[3] = {5, 0, 7};
    const int32_t zeros[3] = {0, 0, 0};
    for (const kind &k : {kind{1, 8}, kind{2, 16}}) {
        mem a(k.type, k.bits, 3, 4, 3), b(k.type, k.bits, 3, 4, 3);
        b.pattern(3);
        const int vals[][3] = {{5, 0, 7}, {5, 1, 7}, {0, 0, 0}, {6, 0, 7}, {0, 0, 1}, {5, 0, 7}, {9, 9, 9}, {0, 0, 0},
                               {5, 0, 0}, {1, 2, 3}, {0, 0, 0}, {5, 0, 7}};
        // Lays the twelve rows of vals out as three lines of four pixels.
        for (int p = 0; p < 12; ++p)
            for (int c = 0; c < 3; ++c) a.set(p % 4, p / 4, vals[p][c], c);
        // b0 keeps the lower image, because the second overlay writes over b.
        mem b0(k.type, k.bits, 3, 4, 3), o(k.type, k.bits, 3, 4, 3);
        b0.px = b.px;
        // This call has to come first: it reads b as the lower image, and the next one overwrites
        // it.
        ASSERT_EQ(qvip8_pairoverlay(nullptr, &a.img, &b.img, &o.img, 0, key), 0);
        ASSERT_EQ(qvip8_pairoverlay(nullptr, &a.img, &b.img, &b.img, 0, zeros), 0);
        for (int p = 0; p < 12; ++p) {
            // A pixel counts as the key when all three pixies match. {5, 1, 7} differs in the
            // middle one alone, so the whole pixel is copied from a, including the 5 and the 7.
            const bool keyed = vals[p][0] == 5 && vals[p][1] == 0 && vals[p][2] == 7;
            const bool zero = vals[p][0] == 0 && vals[p][1] == 0 && vals[p][2] == 0;
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(o.get(p % 4, p / 4, c), keyed ? b0.get(p % 4, p / 4, c) : vals[p][c]) << p;
                EXPECT_EQ(b.get(p % 4, p / 4, c), zero ? b0.get(p % 4, p / 4, c) : vals[p][c]) << p;
            }
        }
    }
    // Real keys; the zero-key form is no no-op.
    const double fkey[2] = {0.5, 0.25};
    const double fzero[2] = {0, 0};
    for (const kind &k : reals) {
        mem a(k.type, 0, 2, 3, 1), b(k.type, 0, 2, 3, 1), o(k.type, 0, 2, 3, 1);
        // Pixel 0 equals fkey, pixel 1 is zero and pixel 2 differs from fkey in its first pixie
        // alone. All values are exact in binary, so the results can be compared with EXPECT_EQ
        // even on float.
        const double av[3][2] = {{0.5, 0.25}, {0, 0}, {0.75, 0.25}};
        for (int x = 0; x < 3; ++x) {
            a.set(x, 0, av[x][0], 0);
            a.set(x, 0, av[x][1], 1);
            b.set(x, 0, 0.125, 0);
            b.set(x, 0, 0.125, 1);
        }
        ASSERT_EQ(qvipf_pairoverlay(nullptr, &a.img, &b.img, &o.img, 0, fkey), 0);
        EXPECT_EQ(o.get(0, 0, 0), 0.125);
        EXPECT_EQ(o.get(1, 0, 0), 0.0);
        // One differing pixie is enough to copy the pixel from a.
        EXPECT_EQ(o.get(2, 0, 0), 0.75);
        ASSERT_EQ(qvipf_pairoverlay(nullptr, &a.img, &b.img, &b.img, 0, fzero), 0);
        EXPECT_EQ(b.get(0, 0, 0), 0.5);
        EXPECT_EQ(b.get(1, 0, 1), 0.125);
        EXPECT_EQ(b.get(2, 0, 1), 0.25);
    }
    // Nine pixies are more than the real overlay accepts, so an argument error is expected
    // although the key array has nine entries.
    mem a9(16, 0, 9, 2, 2);
    double k9[9] = {};
    EXPECT_EQ(qvipf_pairoverlay(nullptr, &a9.img, &a9.img, &a9.img, 0, k9), QV_EARG);
    mem a(1, 8, 1, 2, 2);
    EXPECT_EQ(qvip8_pairoverlay(nullptr, &a.img, &a.img, &a.img, 0, nullptr), QV_EARG);
}

TEST(PairOps, Triplets)
{
    for (const kind &k : {kind{1, 8}, kind{2, 16}, kind{2, 10}}) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits);
        // The source and weight images have window offsets of their own, while d and o are used
        // whole.
        mem s(k.type, k.bits, 1, W + 1, H), al(k.type, k.bits, 1, W, H + 2), d(k.type, k.bits, 1, W, H),
            o(k.type, k.bits, 1, W, H);
        s.pattern(1);
        al.pattern(2);
        d.pattern(3);
        s.window(1, 0, W + 1, H);
        al.window(0, 2, W, H + 2);
        // The weight runs from 0 to the maximum of the bits in use, so the 10-bit kind divides by
        // 1023 and not by 65535.
        const double mx = s.max();
        ASSERT_EQ(qvip8_pairblend(nullptr, &s.img, &al.img, &d.img, &o.img, 0), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double sv = s.get(x + 1, y), av = al.get(x, y + 2), dv = d.get(x, y);
                // Each term truncated on its own.
                const double want = std::floor((mx - av) * dv / mx) + std::floor(sv * av / mx);
                ASSERT_EQ(o.get(x, y), std::min(want, mx)) << x << "," << y;
            }
        // Weight max gives src, weight 0 gives dstin.
        mem one(k.type, k.bits, 1, W, H);
        // A checkerboard of the two extreme weights; both must return the chosen pixel exactly,
        // without rounding loss.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) one.set(x, y, (x + y) % 2 ? mx : 0);
        ASSERT_EQ(qvip8_pairblend(nullptr, &s.img, &one.img, &d.img, &o.img, 0), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(o.get(x, y), (x + y) % 2 ? s.get(x + 1, y) : d.get(x, y));

        // Normalisation between low and high; src over the result.
        mem lo(k.type, k.bits, 1, W, H), hi(k.type, k.bits, 1, W, H), v(k.type, k.bits, 1, W, H);
        lo.pattern(5);
        hi.pattern(6);
        v.pattern(7);
        // Keeps the input values, as the normalisation writes over its own source.
        mem v0(k.type, k.bits, 1, W, H);
        v0.px = v.px;
        ASSERT_EQ(qvip8_tripletnormalize(nullptr, &lo.img, &hi.img, &v.img, &v.img, 200), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double l = lo.get(x, y), h = hi.get(x, y), x0 = v0.get(x, y);
                // The test against low comes first, so a value below it gives 0 even where high is
                // not above low. Otherwise, with low 50, high 150 and scale 200, the value 100
                // gives 100, and 200 gives 300, capped at 255 for 8 bits. Where high is at or
                // below low the result is the maximum, which also avoids dividing by zero.
                const double want = x0 < l ? 0 : l < h ? std::min(std::floor(200 * (x0 - l) / (h - l)), mx) : mx;
                ASSERT_EQ(v.get(x, y), want) << x << "," << y << " " << l << " " << h << " " << x0;
            }
    }
    // Masked merge on 32-bit images.
    mem s(4, 32, 1, 3, 1), m(4, 32, 1, 3, 1), d(4, 32, 1, 3, 1), o(4, 32, 1, 3, 1);
    const uint32_t sv[3] = {0xFFFFFFFFu, 0x12345678u, 0}, mv[3] = {0xFFFF0000u, 0x0F0F0F0Fu, 0xFFFFFFFFu},
                   dv[3] = {0, 0xABCDEF01u, 0x55555555u};
    for (int x = 0; x < 3; ++x) {
        s.set(x, 0, sv[x]);
        m.set(x, 0, mv[x]);
        d.set(x, 0, dv[x]);
    }
    ASSERT_EQ(qvip8_tripletandmaskor(nullptr, &s.img, &m.img, &d.img, &o.img), 0);
    // Mask bits that are set take the bit from s, the others from d: the second pixel gives
    // 0x02040608 | 0xA0C0E000 = 0xA2C4E608. A double holds every 32-bit integer exactly, so the
    // comparison loses nothing.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(o.get(x, 0), double((mv[x] & sv[x]) | (~mv[x] & dv[x])));
    mem f(16, 0, 1, 3, 1);
    // The masked merge refuses real images, blending refuses 32-bit ones, and a null limit image
    // is an argument error.
    EXPECT_EQ(qvip8_tripletandmaskor(nullptr, &f.img, &f.img, &f.img, &f.img), QV_ETYPE);
    EXPECT_EQ(qvip8_pairblend(nullptr, &s.img, &s.img, &s.img, &s.img, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_tripletnormalize(nullptr, &s.img, nullptr, &s.img, &s.img, 1), QV_EARG);
}

TEST(PairOps, ErrorsAndAbort)
{
    // b matches a in every respect; c, d, e and p3 each differ from a in one property, so each
    // refusal below has a single cause.
    mem a(1, 8, 1, 8, 20), b(1, 8, 1, 8, 20), c(1, 8, 1, 7, 20), d(2, 16, 1, 8, 20), e(1, 7, 1, 8, 20),
        p3(1, 8, 3, 8, 20);
    EXPECT_EQ(qvip8_pairmax(nullptr, nullptr, &b.img, &b.img), QV_EARG);
    EXPECT_EQ(qvip8_pairmax(nullptr, &a.img, &b.img, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_pairmax(nullptr, &a.img, &c.img, &c.img), QV_EARG);  // sizes
    EXPECT_EQ(qvip8_pairmax(nullptr, &a.img, &d.img, &d.img), QV_ETYPE);  // types
    EXPECT_EQ(qvip8_pairmax(nullptr, &a.img, &e.img, &e.img), QV_EARG);  // bits
    EXPECT_EQ(qvip8_pairmax(nullptr, &a.img, &p3.img, &p3.img), QV_EARG);  // pixies
    // Abort at the start: the second answer is returned, nothing written.
    a.pattern(1);
    b.pattern(2);
    std::vector<unsigned char> b0 = b.px;
    abort_at start(0, 0);
    // Replaces the recording function with one that answers 9 to every call, so the two
    // constructor arguments play no part and nothing is logged.
    start.base.f = [](qvabort *, int, int) { return 9; };
    EXPECT_EQ(qvip8_pairadd(start.get(), &a.img, &b.img, &b.img, 1), 9);
    EXPECT_EQ(b.px, b0);
    // Abort at line 8: lines 0..7 done, the rest untouched.
    abort_at at8(8, 6);
    EXPECT_EQ(qvip8_pairsub(at8.get(), &a.img, &b.img, &b.img, 1), 6);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 8; ++x) {
            const int old = b0[y * 8 + x];
            // Mode 1 is b - a wrapped to a byte, hence the mask. The direct indexing works because
            // the images are 8 wide with one byte per pixel.
            const int want = y < 8 ? (old - a.px[y * 8 + x]) & 0xFF : old;
            ASSERT_EQ(b.get(x, y), want) << x << "," << y;
        }
    // Must be fatal, because the next check indexes the log.
    ASSERT_GE(at8.calls.size(), 3u);
    EXPECT_EQ(at8.calls[1], (std::pair<int, int>{0, 20}));
    // The three-input operations must honour the abort record in the same way and pass its answer
    // back.
    abort_at t8(8, 4);
    EXPECT_EQ(qvip8_tripletandmaskor(t8.get(), &a.img, &b.img, &a.img, &a.img), 4);
}

// A separate output image that maps its lines gets the result straight from
// the kernel (b's line read where it lies); an output that refuses maps takes
// the buffered road (b's line copied into the frame's buffer, the kernel run
// there, the buffer written out). Both must give the same bytes, everywhere in
// the output's memory, for every operation of one element at a time, over
// types, bits in use, pixies, odd widths and windows; and where the output is
// a second record over a's or b's memory (the same lines, or lines shifted by
// one pixel, which overlap).
TEST(PairOps, SeparateOutputMatchesTheBufferedRoad)
{
    // The two flags tell for which element types the operation runs; combinations it does not
    // serve are skipped in the loop below.
    struct opcase {
        const char *name;
        bool ints, reals;
        op2 op;
    };
    // Static storage lets the lambdas in ops use these arrays without capturing them; as automatic
    // variables they would have to be captured.
    static const int32_t pc[5] = {3, 1, 2, 5, 7}, rc[4] = {5, 3, 2, 1};
    static const double pf[5] = {1.5, 0.25, 2.0, -0.5, 3.0}, rf[4] = {2.0, 0.5, 1.5, 0.25};
    std::vector<opcase> ops = {
        {"add wrap", true, true, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, 1); }},
        {"add bounded", true, true, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairadd(nullptr, a, b, o, 2); }},
        {"ave", true, true, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairave(nullptr, a, b, o); }},
        {"xor", true, false, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairxor(nullptr, a, b, o); }},
        {"and", true, false, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairand(nullptr, a, b, o); }},
        {"or", true, false, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairor(nullptr, a, b, o); }},
        {"max", true, true, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairmax(nullptr, a, b, o); }},
        {"min", true, true, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairmin(nullptr, a, b, o); }},
        {"insdiff", true, false, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairinsdiff(nullptr, a, b, o, 9); }},
        {"insert", true, false, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairinsert(nullptr, a, b, o); }},
        {"prod", true, false, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairprod(nullptr, a, b, o, 0, pc); }},
        {"ratio", true, false, [](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairratio(nullptr, a, b, o, 0, rc); }},
        {"prod real", false, true, [](qvimage *a, qvimage *b, qvimage *o) { return qvipf_pairprod(nullptr, a, b, o, 0, pf); }},
        {"ratio real", false, true, [](qvimage *a, qvimage *b, qvimage *o) { return qvipf_pairratio(nullptr, a, b, o, 0, rf); }},
    };
    static const int sub_modes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 100, 101, 102};
    // Parallel to sub_modes, so both lists must keep the same order and length. opcase stores just
    // the pointer from c_str(), so these strings have to outlive ops.
    static const std::string sub_names[] = {"sub 1", "sub 2", "sub 3", "sub 4", "sub 5", "sub 6", "sub 7", "sub 8",
                                            "sub 9", "sub 10", "sub 11", "sub 12", "sub 100", "sub 101", "sub 102"};
    for (size_t i = 0; i < std::size(sub_modes); ++i) {
        // Copied into each lambda by value, because the lambdas run after this loop has ended.
        const int m = sub_modes[i];
        ops.push_back({sub_names[i].c_str(), true, true,
                       [m](qvimage *a, qvimage *b, qvimage *o) { return qvip8_pairsub(nullptr, a, b, o, m); }});
    }
    struct kp {
        int type, bits, pixies;
    };
    const kp kinds[] = {{1, 8, 1}, {1, 5, 1}, {1, 8, 3}, {2, 16, 1}, {2, 12, 2}, {4, 32, 1}, {4, 20, 1},
                        {16, 0, 1}, {32, 0, 1}};
    // Where the output lies: its own image, a's lines, b's lines shifted one pixel right.
    enum where { own, over_a, over_b_shifted };
    for (const opcase &oc : ops)
        for (const kp &k : kinds) {
            const bool real = k.type >= 16;
            if (real ? !oc.reals : !oc.ints) continue;
            // Zeroing near-equal values and filling zeros: 8- and 16-bit, one pixie.
            const bool narrow = std::string(oc.name) == "insdiff" || std::string(oc.name) == "insert";
            if (narrow && (k.type == 4 || k.pixies > 1)) continue;
            for (int w : {1, 7, 33, 67})
                for (where at : {own, over_a, over_b_shifted}) {
                    SCOPED_TRACE(testing::Message() << oc.name << " type " << k.type << " bits " << k.bits
                                                    << " pixies " << k.pixies << " width " << w << " output "
                                                    << int(at));
                    const int h = 5;
                    // Run r = 0 maps the output; r = 1 reaches it only through line transfers.
                    std::vector<unsigned char> got[2][3];
                    // Both runs build their images anew from the same seeds. Reusing them would
                    // feed the first run's result into the second wherever the output lies over an
                    // operand.
                    for (int r = 0; r < 2; ++r) {
                        mem a(k.type, k.bits, k.pixies, w + 5, h + 2), b(k.type, k.bits, k.pixies, w + 3, h + 3),
                            o(k.type, k.bits, k.pixies, w + 2, h + 1);
                        fill_pair(a, b);
                        o.pattern(5);
                        // These origins differ from those in check_pair, so the special pixels of
                        // fill_pair do not face each other here. That does no harm, as the two
                        // runs are compared with each other and not with a reference.
                        a.window(3, 1, 3 + w, 1 + h);
                        b.window(1, 2, 1 + w, 2 + h);
                        o.window(2, 0, 2 + w, h);
                        // A copied image record still refers to the same pixel memory. a's and b's
                        // windows must be set before the copy, since the alias takes its window
                        // from there.
                        qvimage alias{};
                        if (at == over_a) alias = a.img;
                        if (at == over_b_shifted) {
                            alias = b.img;
                            // b's window starts at column 1 and this one at 2, so output pixel x
                            // lies on b's pixel x + 1. A kernel writing there directly could
                            // destroy operands it has not read yet.
                            ASSERT_EQ(qvimage_setwind(&alias, 2, 2, 2 + w, 2 + h), 0);
                        }
                        qvimage *out = at == own ? &o.img : &alias;
                        // Made after the alias has its final window, because the constructor
                        // copies the record. It refuses maps but forwards line transfers to the
                        // same output, so both runs write the same memory.
                        counting wrap(out, true);
                        ASSERT_EQ(oc.op(&a.img, &b.img, r == 0 ? out : &wrap.rec), 0);
                        // The whole of all three images is kept, margins included, so a write
                        // outside the window or into an operand shows up as a difference between
                        // the runs.
                        got[r][0] = a.px;
                        got[r][1] = b.px;
                        got[r][2] = o.px;
                    }
                    EXPECT_EQ(got[0][0], got[1][0]);
                    EXPECT_EQ(got[0][1], got[1][1]);
                    EXPECT_EQ(got[0][2], got[1][2]);
                }
        }
}
