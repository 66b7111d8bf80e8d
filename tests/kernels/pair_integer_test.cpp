// Integer pair kernels against plain references written from their formulas:
// every 8-bit pair of values, and edge plus pseudo-random values for 16 and 32 bits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qv_pair_kernels.h"

namespace {

using i64 = int64_t;
using u64 = uint64_t;
using i128 = __int128;

// Arguments are source, destination, element count, two integers that must not affect the results
// tested here, and the parameter block. A kernel combines destination element D with source
// element S and writes the result over D.
template <typename T>
using pair_fn = void (*)(const T *, T *, size_t, int32_t, int32_t, const int32_t *);

// Reference: value stored for (D, S) with block p at element width W (before taking the low W bits).
using ref_fn = i128 (*)(i128 D, i128 S, const int32_t *p, int W);

// Keeps the low bits and, when the top one of them is set, subtracts 2^bits: 2^31 at 32 bits
// becomes -2^31. prod_ref and ratio_ref use it to model arithmetic that wraps at 32 or 64 bits.
i128 wrap_signed(i128 v, int bits)   // two's complement wrap to `bits` bits
{
    unsigned __int128 m = (static_cast<unsigned __int128>(1) << bits) - 1;
    unsigned __int128 u = static_cast<unsigned __int128>(v) & m;
    if (u >> (bits - 1)) return static_cast<i128>(u) - (static_cast<i128>(1) << bits);
    return static_cast<i128>(u);
}
// Rounds toward minus infinity: -1 gives -(2 / 2) = -1 and -4 gives -(5 / 2) = -2, where plain
// division would turn -1 into 0.
i128 floor_half(i128 v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
// The maximum is read as signed at 8 and 16 bits but as unsigned at 32: p[0] = -1 is -1 for the
// narrow widths and 4294967295 for the wide one.
i128 maxw(const int32_t *p, int W) { return W < 32 ? i128(p[0]) : i128(uint32_t(p[0])); }
i128 halfw(const int32_t *p, int W) { return W < 32 ? i128(p[0] / 2) : i128(uint32_t(p[0]) >> 1); }
// The upper bound is applied first and 0 last, so a negative maximum gives 0: v = 5 with mx = -100
// is 0.
i128 G(i128 v, i128 mx) { i128 m = v < mx ? v : mx; return m < 0 ? 0 : m; }
i128 low_bits(i128 v, int W) { return v & ((i128(1) << W) - 1); }
// A negative q gives 0, but a q of 0 or more above a negative mx gives mx itself: q = 5 with mx =
// -5 returns -5, stored as 251 in 8 bits. G would give 0 there, so the two are not
// interchangeable.
i128 clampq(i128 q, i128 mx) { return q < 0 ? 0 : (q > mx ? mx : q); }
i128 bound_of(int32_t m, int W) { return W < 32 ? i128(m) : i128(uint32_t(m)); }

// The mathematical quotient (no overflow in 128 bits), truncated toward zero.
i128 prod_ref(i128 D, i128 S, const int32_t *p, int W)
{
    // The product wraps at 32 bits for 8-bit elements and at 64 for wider ones, while ratio_ref
    // uses 64 bits only for 32-bit elements; the 16-bit width thus differs between the two.
    int width = W == 8 ? 32 : 64;
    i128 v = wrap_signed((i128(p[0]) * S + p[1]) * (i128(p[2]) * D + p[3]), width);
    // A divisor of 0 acts as 1: {1, 0, 1, 0, 0, 255} with D = 128 and S = 255 gives 32640, capped
    // to 255.
    i128 div = p[4] ? p[4] : 1;
    return clampq(v / div, bound_of(p[5], W));
}
i128 ratio_ref(i128 D, i128 S, const int32_t *p, int W)
{
    int width = W == 32 ? 64 : 32;
    i128 den = wrap_signed(i128(p[2]) * S + p[3], width);
    // A zero denominator stores the low W bits of p[4] without the clamp: 1000 becomes 232 in an
    // 8-bit element.
    if (den == 0) return low_bits(uint32_t(p[4]), W);
    i128 num = wrap_signed(i128(p[0]) * D + p[1], width);
    // Divided in 128 bits, so -2^31 over -1 is 2^31 and clamps like any other large quotient.
    return clampq(num / den, bound_of(p[4], W));
}

struct int_case {
    std::string name;
    pair_fn<uint8_t> k1;
    pair_fn<uint16_t> k2;
    pair_fn<uint32_t> k4;
    ref_fn ref;
    std::vector<std::vector<int32_t>> blocks;
};

// Holds one 0 because check prints block[0] in its failure message and so needs a non-empty block.
const std::vector<int32_t> no_block = {0};
const std::vector<std::vector<int32_t>> gain_blocks = {{255}, {65535}, {100}, {1}, {0}, {-1}, {-100},
                                                       {INT_MAX}, {INT_MIN}, {-2}};

std::vector<int_case> cases()
{
    // The formulas return 128-bit values and leave wrapping to check, which keeps the low W bits:
    // pairadd of 200 and 100 is 300 here and 44 in an 8-bit element. Lambdas without captures
    // convert to ref_fn.
    std::vector<int_case> c = {
        {"pairadd", npfpix1_pairadd, npfpix2_pairadd, npfpix4_pairadd,
         [](i128 D, i128 S, const int32_t *, int) { return D + S; }, {no_block}},
        {"pairsub", npfpix1_pairsub, npfpix2_pairsub, npfpix4_pairsub,
         [](i128 D, i128 S, const int32_t *, int) { return D - S; }, {no_block}},
        {"pairsub1", npfpix1_pairsub1, npfpix2_pairsub1, npfpix4_pairsub1,
         [](i128 D, i128 S, const int32_t *, int) { return S - D; }, {no_block}},
        {"pairand", npfpix1_pairand, npfpix2_pairand, npfpix4_pairand,
         [](i128 D, i128 S, const int32_t *, int) { return D & S; }, {no_block}},
        {"pairor", npfpix1_pairor, npfpix2_pairor, npfpix4_pairor,
         [](i128 D, i128 S, const int32_t *, int) { return D | S; }, {no_block}},
        {"pairxor", npfpix1_pairxor, npfpix2_pairxor, npfpix4_pairxor,
         [](i128 D, i128 S, const int32_t *, int) { return D ^ S; }, {no_block}},
        {"pairave", npfpix1_pairave, npfpix2_pairave, npfpix4_pairave,
         [](i128 D, i128 S, const int32_t *, int) { return (D + S) / 2; }, {no_block}},
        {"pairmin", npfpix1_pairmin, npfpix2_pairmin, npfpix4_pairmin,
         [](i128 D, i128 S, const int32_t *, int) { return D < S ? D : S; }, {no_block}},
        {"pairmax", npfpix1_pairmax, npfpix2_pairmax, npfpix4_pairmax,
         [](i128 D, i128 S, const int32_t *, int) { return D > S ? D : S; }, {no_block}},
        {"pairaddb", npfpix1_pairaddb, npfpix2_pairaddb, npfpix4_pairaddb,
         [](i128 D, i128 S, const int32_t *p, int W) {
             // The bound is cut to the element width before it is compared, but the sum is not:
             // with p[0] = 300 at 8 bits the bound is 44, and 100 + 100 gives 44.
             i128 m = low_bits(uint32_t(p[0]), W);
             return D + S < m ? D + S : m;
         },
         {{300}, {44}, {0}, {255}, {65535}, {100000}, {-1}, {INT_MIN}}},
        {"pairsubb", npfpix1_pairsubb, npfpix2_pairsubb, npfpix4_pairsubb,
         [](i128 D, i128 S, const int32_t *, int) { return D > S ? D - S : 0; }, {no_block}},
        {"pairsubb1", npfpix1_pairsubb1, npfpix2_pairsubb1, npfpix4_pairsubb1,
         [](i128 D, i128 S, const int32_t *, int) { return S > D ? S - D : 0; }, {no_block}},
        {"pairsuba", npfpix1_pairsuba, npfpix2_pairsuba, npfpix4_pairsuba,
         [](i128 D, i128 S, const int32_t *, int) { return D > S ? D - S : S - D; }, {no_block}},
        {"pairsuba1", npfpix1_pairsuba1, npfpix2_pairsuba1, npfpix4_pairsuba1,
         [](i128 D, i128 S, const int32_t *, int) { return D > S ? D - S : S - D; }, {no_block}},
        {"pairsubc", npfpix1_pairsubc, npfpix2_pairsubc, npfpix4_pairsubc,
         [](i128 D, i128 S, const int32_t *p, int) { return i128(uint32_t(p[0])) + floor_half(D - S); },
         {{128}, {0}, {32768}, {-5}, {INT_MAX}, {INT_MIN}}},
        {"pairsubc1", npfpix1_pairsubc1, npfpix2_pairsubc1, npfpix4_pairsubc1,
         [](i128 D, i128 S, const int32_t *p, int) { return i128(uint32_t(p[0])) + floor_half(S - D); },
         {{128}, {0}, {32768}, {-5}, {INT_MAX}}},
        {"pairsubd", npfpix1_pairsubd, npfpix2_pairsubd, npfpix4_pairsubd,
         [](i128 D, i128 S, const int32_t *p, int W) { return G(2 * D - S, maxw(p, W)); }, gain_blocks},
        {"pairsubd1", npfpix1_pairsubd1, npfpix2_pairsubd1, npfpix4_pairsubd1,
         [](i128 D, i128 S, const int32_t *p, int W) { return G(3 * D - 2 * S, maxw(p, W)); }, gain_blocks},
        {"pairsubd2", npfpix1_pairsubd2, npfpix2_pairsubd2, npfpix4_pairsubd2,
         [](i128 D, i128 S, const int32_t *p, int W) { return G(5 * D - 4 * S, maxw(p, W)); }, gain_blocks},
        {"pairsube", npfpix1_pairsube, npfpix2_pairsube, npfpix4_pairsube,
         [](i128 D, i128 S, const int32_t *p, int W) { return G(D - S + halfw(p, W), maxw(p, W)); }, gain_blocks},
        {"pairsube1", npfpix1_pairsube1, npfpix2_pairsube1, npfpix4_pairsube1,
         [](i128 D, i128 S, const int32_t *p, int W) { return G(S - D + halfw(p, W), maxw(p, W)); }, gain_blocks},
        {"pairsubf", npfpix1_pairsubf, npfpix2_pairsubf, npfpix4_pairsubf,
         [](i128 D, i128 S, const int32_t *p, int W) { return G(2 * (D - S) + halfw(p, W), maxw(p, W)); },
         gain_blocks},
        {"pairsubf1", npfpix1_pairsubf1, npfpix2_pairsubf1, npfpix4_pairsubf1,
         [](i128 D, i128 S, const int32_t *p, int W) { return G(2 * (S - D) + halfw(p, W), maxw(p, W)); },
         gain_blocks},
        // Blocks include the cases whose signed quotient overflows its width
        // (most negative number over -1): the result is the clamp of the true quotient.
        {"pairprod", npfpix1_pairprod, npfpix2_pairprod, npfpix4_pairprod, prod_ref,
         {{1, 0, 1, 0, 255, 255}, {1, 0, 1, 0, 0, 255}, {1, 0, 1, 0, 1, -1}, {-3, 7, 2, -5, -1, 1000},
          {65536, 1, 65536, 0, 1, INT_MAX}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 3, INT_MAX},
          {0, INT_MIN, 0, 1, -1, 255}, {0, INT_MIN, 65536, 65536, -1, INT_MAX}, {0, INT_MIN, 65536, 65536, -1, -1},
          {1, 0, 1, 0, 7, -5}}},
        {"pairratio", npfpix1_pairratio, npfpix2_pairratio, npfpix4_pairratio, ratio_ref,
         {{1, 0, 1, 0, 255}, {-1, 0, 1, 0, 255}, {3, -7, -2, 5, 1000}, {0, INT_MIN, 0, -1, 255},
          {INT_MIN, INT_MIN, 0, -1, INT_MAX}, {INT_MIN, INT_MIN, 0, -1, -1}, {65536, 0, 1, -1, -1},
          {1, 1, 1, -255, 65535}}},
    };
    return c;
}

// Gathers small values, values around half and full range, and, from 16 bits up, values around the
// 16-bit limits. Values may repeat, which only repeats pairs.
std::vector<u64> edge_values(int W)
{
    u64 M = W == 64 ? ~u64(0) : (u64(1) << W) - 1;
    std::vector<u64> v = {0, 1, 2, 3, 4, 5, 99, 100, 101, 127, 128, 129, 254, 255, 256};
    for (u64 x : {M, M - 1, M - 2, M / 2, M / 2 + 1, M / 2 - 1, M / 3, M / 4 * 3}) v.push_back(x);
    if (W >= 16) for (u64 x : {u64(32767), u64(32768), u64(65534), u64(65535), u64(65536)}) v.push_back(x);
    std::vector<u64> out;
    // Values too wide for the element, such as 65536 at 16 bits, are left out rather than
    // truncated.
    for (u64 x : v) if (x <= M) out.push_back(x);
    return out;
}

// Runs kernel k over the pairs (D, S) and compares with the reference; also runs
// it in place (src = dst) on the first operands. The loops run over plain
// pointers so that the per-pair work stays cheap in unoptimised sanitizer builds.
template <typename T>
void check(pair_fn<T> k, ref_fn ref, const std::vector<int32_t> &block, const std::vector<T> &D,
           const std::vector<T> &S, const std::string &what)
{
    const int W = static_cast<int>(sizeof(T) * 8);
    const size_t n = D.size();
    const T *d = D.data(), *s = S.data();
    const int32_t *p = block.data();
    const i128 low = (i128(1) << W) - 1;  // low_bits(v, W) is v & low
    std::vector<T> dst = D;
    // The kernel overwrites dst, so the loop below takes D from the untouched input. The arguments
    // 7 and 9 here and 0, 0 in the second run face the same formula, so a result that depended on
    // them would show up.
    k(s, dst.data(), n, 7, 9, p);
    const T *got = dst.data();
    for (size_t i = 0; i < n; ++i) {
        T want = static_cast<T>(ref(d[i], s[i], p, W) & low);
        if (got[i] != want) {
            ADD_FAILURE() << what << " W=" << W << " block[0]=" << block[0] << " D=" << u64(d[i])
                          << " S=" << u64(s[i]) << " got " << u64(got[i]) << " want " << u64(want);
            return;
        }
    }
    std::vector<T> same = D;
    // Source and destination are the same array, so each element is combined with itself and must
    // be read before it is overwritten.
    k(same.data(), same.data(), n, 0, 0, p);
    got = same.data();
    for (size_t i = 0; i < n; ++i) {
        T want = static_cast<T>(ref(d[i], d[i], p, W) & low);
        if (got[i] != want) {
            ADD_FAILURE() << what << " in place W=" << W << " v=" << u64(d[i]) << " got " << u64(got[i]);
            return;
        }
    }
}

// Appends every ordered pair of edge values, then 4001 seeded random pairs cut to T. At 16 bits
// the 27 edge values give 729 pairs. D and S must grow in step, as check takes its count from D
// alone.
template <typename T>
void pairs_of(std::vector<T> &D, std::vector<T> &S, int W, unsigned seed)
{
    std::vector<u64> e = edge_values(W);
    for (u64 a : e)
        for (u64 b : e) { D.push_back(T(a)); S.push_back(T(b)); }
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 4001; ++i) { D.push_back(T(rng())); S.push_back(T(rng())); }
}

TEST(PairInteger, EveryKernelMatchesItsFormula)
{
    std::vector<uint8_t> D1, S1;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) { D1.push_back(uint8_t(a)); S1.push_back(uint8_t(b)); }
    std::vector<uint16_t> D2, S2;
    pairs_of(D2, S2, 16, 2);
    std::vector<uint32_t> D4, S4;
    pairs_of(D4, S4, 32, 4);
    for (const int_case &c : cases())
        for (const auto &b : c.blocks) {
            std::vector<int32_t> block = b;
            // Pads the block to eight entries with zeros, so that a kernel reading past the listed
            // ones finds 0 and stays inside the vector.
            block.resize(8, 0);
            check<uint8_t>(c.k1, c.ref, block, D1, S1, c.name);
            check<uint16_t>(c.k2, c.ref, block, D2, S2, c.name);
            check<uint32_t>(c.k4, c.ref, block, D4, S4, c.name);
        }
}

TEST(PairInteger, NarrowOnlyKernels)
{
    struct narrow_case {
        std::string name;
        pair_fn<uint8_t> k1;
        pair_fn<uint16_t> k2;
        ref_fn ref;
        std::vector<std::vector<int32_t>> blocks;
    };
    // pairinsdiff clears D where it is within p[0] of S. The bound is signed: -1 matches nothing,
    // so D stays even when S equals D.
    const std::vector<narrow_case> table = {
        {"pairinsdiff", npfpix1_pairinsdiff, npfpix2_pairinsdiff,
         [](i128 D, i128 S, const int32_t *p, int) { return (S > D ? S - D : D - S) <= p[0] ? 0 : D; },
         {{0}, {-1}, {5}, {255}, {300}, {65535}, {INT_MIN}, {INT_MAX}}},
        {"pairinsert", npfpix1_pairinsert, npfpix2_pairinsert,
         [](i128 D, i128 S, const int32_t *, int) { return D == 0 ? S : D; }, {no_block}},
    };
    std::vector<uint8_t> D1, S1;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) { D1.push_back(uint8_t(a)); S1.push_back(uint8_t(b)); }
    std::vector<uint16_t> D2, S2;
    pairs_of(D2, S2, 16, 3);
    for (const auto &c : table)
        for (const auto &b : c.blocks) {
            check<uint8_t>(c.k1, c.ref, b, D1, S1, c.name);
            check<uint16_t>(c.k2, c.ref, b, D2, S2, c.name);
        }
    // Saturation at the full element range.
    auto sat8 = [](i128 D, i128 S, const int32_t *, int) { return D + S > 255 ? i128(255) : D + S; };
    auto sat16 = [](i128 D, i128 S, const int32_t *, int) { return D + S > 65535 ? i128(65535) : D + S; };
    check<uint8_t>(npfpix1_pairaddb255, sat8, no_block, D1, S1, "pairaddb255");
    check<uint16_t>(npfpix2_pairaddbffff, sat16, no_block, D2, S2, "pairaddbffff");
}

// The worked examples, one element each: (kernel, block, D, S, result).
TEST(PairInteger, WorkedExamples)
{
    struct ex { pair_fn<uint8_t> k; std::vector<int32_t> block; uint8_t D, S, want; };
    // pairsubc adds half the difference, rounded down, to its parameter: 3 - 4 = -1 halves to -1,
    // and 128 - 1 = 127. pairsube adds half of its maximum 255, so equal inputs give 127.
    // pairratio truncates 100 / 3 to 33 and clamps -33 to 0.
    const std::vector<ex> t8 = {
        {npfpix1_pairaddb255, {0}, 200, 100, 255},
        {npfpix1_pairaddb, {300}, 100, 100, 44},
        {npfpix1_pairave, {0}, 255, 255, 255},
        {npfpix1_pairsubc, {128}, 0, 255, 0},
        {npfpix1_pairsubc, {128}, 255, 0, 255},
        {npfpix1_pairsubc, {128}, 3, 4, 127},
        {npfpix1_pairsubc, {128}, 77, 77, 128},
        {npfpix1_pairsube, {255}, 9, 9, 127},
        {npfpix1_pairsube, {255}, 255, 0, 255},
        {npfpix1_pairsubd, {255}, 10, 30, 0},
        {npfpix1_pairsubd, {255}, 200, 100, 255},
        {npfpix1_pairsubd, {255}, 100, 100, 100},
        {npfpix1_pairprod, {1, 0, 1, 0, 255, 255}, 128, 255, 128},
        {npfpix1_pairprod, {1, 0, 1, 0, 0, 255}, 128, 255, 255},
        {npfpix1_pairratio, {1, 0, 1, 0, 255}, 17, 0, 255},
        {npfpix1_pairratio, {1, 0, 1, 0, 255}, 100, 3, 33},
        {npfpix1_pairratio, {-1, 0, 1, 0, 255}, 100, 3, 0},
        {npfpix1_pairinsdiff, {0}, 5, 5, 0},
        {npfpix1_pairinsdiff, {0}, 5, 6, 5},
        {npfpix1_pairinsdiff, {-1}, 5, 5, 5},
        {npfpix1_pairinsert, {0}, 0, 9, 9},
        {npfpix1_pairinsert, {0}, 3, 9, 3},
    };
    for (const ex &e : t8) {
        uint8_t s = e.S, d = e.D;
        e.k(&s, &d, 1, 0, 0, e.block.data());
        EXPECT_EQ(d, e.want) << "D=" << int(e.D) << " S=" << int(e.S);
    }
    uint16_t s2 = 1, d2 = 65535;
    // The null block means this kernel must not read its parameters. 65535 + 1 saturates instead
    // of wrapping to 0.
    npfpix2_pairaddbffff(&s2, &d2, 1, 0, 0, nullptr);
    EXPECT_EQ(d2, 65535);
    s2 = 2; d2 = 1;
    npfpix2_pairaddbffff(&s2, &d2, 1, 0, 0, nullptr);
    EXPECT_EQ(d2, 3);
    const int32_t p2[] = {1, 0, 1, 0, 65535, 65535};
    // 65535 * 65535 = 4294836225 does not fit a signed 32-bit product, which would wrap to -131071
    // and end up as 0.
    s2 = 65535; d2 = 65535;
    npfpix2_pairprod(&s2, &d2, 1, 0, 0, p2);
    EXPECT_EQ(d2, 65535);
    s2 = 65535; d2 = 32768;
    npfpix2_pairprod(&s2, &d2, 1, 0, 0, p2);
    EXPECT_EQ(d2, 32768);
    // p[5] = -1 is read as 4294967295 at 32 bits, so the 5 is not capped.
    const int32_t p4[] = {1, 0, 1, 0, 1, -1};
    uint32_t s4 = 5, d4 = 1;
    npfpix4_pairprod(&s4, &d4, 1, 0, 0, p4);
    EXPECT_EQ(d4, 5u);
    // The sum needs 33 bits; adding in 32 bits before halving would give 2147483647.
    s4 = 4294967295u; d4 = 4294967295u;
    npfpix4_pairave(&s4, &d4, 1, 0, 0, nullptr);
    EXPECT_EQ(d4, 4294967295u);
}

TEST(PairInteger, CountZeroTouchesNothing)
{
    uint8_t s[4] = {1, 2, 3, 4}, d[4] = {9, 9, 9, 9};
    const int32_t block[] = {3, 0, 0, 0, 1, 255, 0, 0};
    for (auto k : {npfpix1_pairadd, npfpix1_pairaddb255, npfpix1_pairprod, npfpix1_pairratio,
                   npfpix1_pairoverlay, npfpix1_pairoverlaz, npfpix1_pairsubd2})
        k(s, d, 0, 0, 0, block);
    for (uint8_t v : d) EXPECT_EQ(v, 9);
}

// Overlay: whole source pixels copied where some component differs from its key.
template <typename T>
void overlay_ref(const std::vector<T> &s, std::vector<T> &d, const std::vector<int32_t> &p, bool zero_key)
{
    const int count = p[0];
    // For 8- and 16-bit elements with 1 or 3 components the key is cut to the element width;
    // otherwise all 32 bits are compared. So at 8 bits a key of 263 matches 7 in a 1-component
    // pixel, while 257 in a 2-component key matches nothing and each whole pixel is copied.
    const bool low = sizeof(T) < 4 && (count == 1 || count == 3);
    // A partial pixel at the end is left alone. count must be at least 1, or j would not advance;
    // check_overlay tests lower counts without this reference.
    for (size_t j = 0; j + count <= s.size(); j += count) {
        bool differ = false;
        for (int i = 0; i < count; ++i) {
            uint32_t key = zero_key ? 0 : uint32_t(p[1 + i]);
            if (low) key = T(key);
            differ |= uint32_t(s[j + i]) != key;
        }
        if (differ)
            for (int i = 0; i < count; ++i) d[j + i] = s[j + i];
    }
}

template <typename T>
void check_overlay(pair_fn<T> overlay, pair_fn<T> overlaz)
{
    std::mt19937 rng(11);
    const std::vector<std::vector<int32_t>> blocks = {
        {1, 0}, {1, 7}, {1, 256 + 7}, {1, -1}, {2, 0, 1}, {2, 256 + 1, 1}, {3, 0, 0, 255},
        {3, 256, 1, 65536 + 2}, {4, 1, 0, 1, 0}, {5, 0, 1, 0, 1, 0}, {4, 65536 + 1, 0, 1, 0}};
    for (const auto &p : blocks) {
        const size_t count = size_t(p[0]);
        const size_t n = count * 50 + (count > 1 ? count - 1 : 0);   // a partial pixel at the end
        std::vector<T> s(n), d(n);
        for (size_t i = 0; i < n; ++i) {
            s[i] = T(rng() % 3);            // small values so that keys match often
            // Puts the key of the same component into about a quarter of the elements, cut to T,
            // so that large keys meet elements equal to their low bits.
            if (rng() % 4 == 0) s[i] = T(p[1 + i % count]);
            d[i] = T(100 + i);
        }
        // Both kernels get the same block; overlaz must compare with 0 and disregard the keys in
        // it.
        for (bool zero : {false, true}) {
            std::vector<T> want = d, got = d;
            overlay_ref(s, want, p, zero);
            (zero ? overlaz : overlay)(s.data(), got.data(), n, 0, 0, p.data());
            EXPECT_EQ(got, want) << "count " << count << " zero key " << zero << " key0 " << p[1];
        }
    }
    // A count below 1 describes no pixel.
    for (int32_t bad : {0, -3}) {
        const int32_t p[] = {bad, 0, 0};
        std::vector<T> s(6, 1), d(6, 9);
        overlay(s.data(), d.data(), 6, 0, 0, p);
        overlaz(s.data(), d.data(), 6, 0, 0, p);
        EXPECT_EQ(d, std::vector<T>(6, 9));
    }
}

TEST(PairInteger, Overlay)
{
    check_overlay<uint8_t>(npfpix1_pairoverlay, npfpix1_pairoverlaz);
    check_overlay<uint16_t>(npfpix2_pairoverlay, npfpix2_pairoverlaz);
    check_overlay<uint32_t>(npfpix4_pairoverlay, npfpix4_pairoverlaz);

    const int32_t key[] = {3, 0, 0, 255};
    // Pixels one and three equal the key and leave the destination as it was; the second differs
    // in its middle component and the fourth in each, so these two are copied whole.
    uint8_t src[12] = {0, 0, 255, 0, 1, 255, 0, 0, 255, 5, 5, 5};
    uint8_t dst[12] = {9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6};
    npfpix1_pairoverlay(src, dst, 12, 0, 0, key);
    const uint8_t want[12] = {9, 9, 9, 0, 1, 255, 7, 7, 7, 5, 5, 5};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(dst[i], want[i]) << i;
}

}  // namespace
