// Integer and real running-average kernels against references written from
// the rules, the worked sequences, strided layouts and the accumulator-only
// window form; and the accumulator pair-add kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "qv_average_kernels.h"
#include "qv_average_ops.h"

namespace {

// Kernels for one pairing of data type S and accumulator type A. The arguments run source,
// destination, accumulator, data increment, accumulator increment, count, then k or the shift, and
// last the weight where there is one; the window kernels take the leaving line before the entering
// one. Members with a 2 before the underscore shift instead of dividing. The _i forms ignore both
// increments, the _n forms step by them in bytes.
template <typename S, typename A>
struct ave_set {
    using rec_t = void (*)(const S *, S *, A *, uint32_t, uint32_t, size_t, uint32_t);
    using recp_t = void (*)(const S *, S *, A *, uint32_t, uint32_t, size_t, uint32_t, uint32_t);
    using fifo_t = void (*)(const S *, const S *, S *, A *, uint32_t, uint32_t, size_t, uint32_t);
    const char *name;
    rec_t rec_i, rec_n, rec2_i, rec2_n;
    recp_t recp_i, recp_n, recp2_i, recp2_n;
    fifo_t fifo_i, fifo_n, fifo2_i, fifo2_n;
};

// Fills the table by position, so the order here must follow the member order of ave_set. Several
// neighbours share one function type, and a swapped pair would still compile and show up only as a
// mismatch against the reference.
#define AVE_SET(L)                                                                                          \
    {#L, npfpix##L##_recurseave_i, npfpix##L##_recurseave_n, npfpix##L##_recurseave2_i,                     \
     npfpix##L##_recurseave2_n, npfpix##L##_recurseavep_i, npfpix##L##_recurseavep_n,                       \
     npfpix##L##_recurseavep2_i, npfpix##L##_recurseavep2_n, npfpix##L##_fifoave_i, npfpix##L##_fifoave_n,  \
     npfpix##L##_fifoave2_i, npfpix##L##_fifoave2_n}

// The two digits are the sizes in bytes of the data element and of the accumulator element: 12 is
// uint8_t data with a uint16_t accumulator.
const ave_set<uint8_t, uint16_t> set12 = AVE_SET(12);
const ave_set<uint8_t, uint32_t> set14 = AVE_SET(14);
const ave_set<uint16_t, uint16_t> set22 = AVE_SET(22);
const ave_set<uint16_t, uint32_t> set24 = AVE_SET(24);

// Reference rules in 64-bit arithmetic with explicit reductions. Q is the
// quotient by k (0 acting as 1) or the shift by s & 31.
struct quot {
    bool shift; uint32_t ks;
    // Masking the count makes 32 act as 0 and 40 as 8. The operand is 64 bits wide, so a count of
    // 16 to 31 on a 16-bit total is well defined and gives 0.
    uint64_t operator()(uint64_t t) const { return shift ? t >> (ks & 31) : t / (ks ? ks : 1); }
};

// The rules that the kernels are held to, one element at a time. Intermediate values stay in
// uint64_t, and the wrap of each type is written out as a remainder by ma or ms rather than left
// to narrowing.
template <typename S, typename A>
struct ref {
    static constexpr uint64_t ma = uint64_t(std::numeric_limits<A>::max()) + 1;
    static constexpr uint64_t ms = uint64_t(std::numeric_limits<S>::max()) + 1;
    static void rec(const S *src, S *dst, A *acc, size_t n, quot q)
    {
        for (size_t i = 0; i < n; ++i) {
            // The source element is read before dst[i] is written, so the rule also holds for dst
            // = src. With k = 16, accumulator 188 and source 200: t = 388, the output is 24 and
            // 364 stays behind.
            uint64_t t = (uint64_t(acc[i]) + src[i]) % ma;
            // The quotient is cut to the data type before it is subtracted, so the accumulator
            // gives up exactly what was stored. With 8-bit data, k = 1 and t = 0x1234, the output
            // is 0x34 and 0x1200 remains.
            uint64_t y = q(t) % ms;
            dst[i] = S(y);
            acc[i] = A((t + ma - y) % ma);
        }
    }
    // The weight as a product (w, w + 1 formed in 32 bits) or by shifts of ws.
    static void recp(const S *src, S *dst, A *acc, size_t n, quot q, bool shift, uint32_t w)
    {
        for (size_t i = 0; i < n; ++i) {
            const uint64_t t0 = acc[i];
            // This first quotient is not cut to the data type, unlike y below; only its product
            // with the weight is reduced, to 32 bits.
            const uint64_t wq = shift ? (uint32_t(q(t0)) << (w & 31)) : uint32_t(uint64_t(w) * q(t0));
            // Adding 2^32 keeps the difference from going below zero and does not change the
            // result, since 2^32 is a multiple of ma for both accumulator widths.
            const uint64_t t1 = (t0 + (uint64_t(1) << 32) - (wq & 0xffffffffu)) % ma;
            // With k = 16, w = 1, accumulator 375 and source 200: 375 / 16 = 23 is taken off,
            // leaving 352, then 2 * 200 is added to give 752. The output is 47 and the accumulator
            // becomes 705.
            const uint64_t w1x = shift ? uint32_t((uint32_t(src[i]) << (w & 31)) + src[i])
                                       : uint32_t(uint64_t(uint32_t(w + 1u)) * src[i]);
            const uint64_t t2 = (t1 + w1x) % ma;
            const uint64_t y = q(t2) % ms;
            dst[i] = S(y);
            acc[i] = A((t2 + ma - y) % ma);
        }
    }
    // Unlike the other two rules, the output is not taken off the accumulator, which stays the
    // plain sum of the window. A null out still moves the accumulator.
    static void fifo(const S *old, const S *nw, S *out, A *acc, size_t n, quot q)
    {
        for (size_t i = 0; i < n; ++i) {
            // ma is added before the subtraction so that a leaving value larger than the rest
            // wraps as the accumulator type does: 0 + 0 - 1 gives 65535 in 16 bits.
            const uint64_t t = (uint64_t(acc[i]) + nw[i] + ma - old[i]) % ma;
            acc[i] = A(t);
            if (out) out[i] = S(q(t) % ms);
        }
    }
};

// Copies a contiguous line into a strided byte buffer and back.
template <typename T>
void spread(std::vector<uint8_t> &buf, const std::vector<T> &v, uint32_t inc)
{
    // memcpy, because inc may be odd and the element then lies at an address its type could not be
    // read from directly. Bytes between elements are left as they were, which the gap checks rely
    // on.
    for (size_t i = 0; i < v.size(); ++i) std::memcpy(&buf[i * inc], &v[i], sizeof(T));
}
template <typename T>
std::vector<T> gather(const std::vector<uint8_t> &buf, size_t n, uint32_t inc)
{
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i) std::memcpy(&v[i], &buf[i * inc], sizeof(T));
    return v;
}

// Runs 60 rounds from a fixed seed, so a failure repeats. Even rounds divide and start from
// accumulators below 4096; odd rounds shift and start from accumulators over the full range of A.
// Large dividends for the dividing kernels are covered by DivisionIsExactForEveryDividend.
template <typename S, typename A>
void compare_all(const ave_set<S, A> &k, uint32_t seed)
{
    std::mt19937 rng(seed);
    // The values sit about the 8-, 16- and 32-bit limits. A divisor above 65535 makes the quotient
    // of any 16-bit accumulator 0.
    const uint32_t divisors[] = {0, 1, 2, 3, 5, 7, 16, 255, 256, 1000, 65535, 65536, 65537, 1u << 24, 0x7fffffffu,
                                 0xfffffffeu, 0xffffffffu};
    const uint32_t shifts[] = {0, 1, 4, 8, 15, 16, 17, 31, 32, 33, 40};
    const uint32_t weights[] = {0, 1, 2, 3, 16, 1000, 0xffffffffu};
    for (int round = 0; round < 60; ++round) {
        // Lengths run from 0 to 22, so empty lines and short remainders can both come up.
        const size_t n = rng() % 23;
        std::vector<S> src(n), old(n);
        std::vector<A> acc(n);
        for (size_t i = 0; i < n; ++i) {
            src[i] = S(round % 3 ? rng() : ~0u);   // bright input every third round
            old[i] = S(rng());
            acc[i] = A(round % 2 ? rng() : rng() % 4096);
        }
        const bool shift = round % 2;
        const uint32_t ks = shift ? shifts[rng() % std::size(shifts)] : divisors[rng() % std::size(divisors)];
        const uint32_t w = shift ? shifts[rng() % std::size(shifts)] : weights[rng() % std::size(weights)];
        const quot q{shift, ks};
        SCOPED_TRACE(testing::Message() << k.name << " round " << round << " n " << n << " k/s " << ks << " w " << w);

        // Takes one rule as three callables, the reference and the _i and _n kernels, and compares
        // output and accumulator in each layout. The callables hide the arguments that differ
        // between rules (k or shift, weight, leaving line). A failing ASSERT leaves only this
        // lambda, so compare_all goes on to the next rule.
        auto check_rule = [&](auto run_ref, auto run_i, auto run_n) {
            // Contiguous, in separate lines and with dst = src.
            std::vector<S> rd(n), kd(n, S(0x55));
            std::vector<A> ra = acc, ka = acc;
            run_ref(src.data(), rd.data(), ra.data());
            run_i(src.data(), kd.data(), ka.data(), 12345, 999);   // increments ignored
            ASSERT_EQ(kd, rd);
            ASSERT_EQ(ka, ra);
            // In place: the line is source and destination at once. For the window rule this slot
            // holds the entering line, so that case is out = new.
            std::vector<S> same = src;
            ka = acc;
            run_i(same.data(), same.data(), ka.data(), 7, 3);
            ASSERT_EQ(same, rd);
            ASSERT_EQ(ka, ra);
            // Strided: odd data increment, wide accumulator increment; bytes between stay untouched.
            const uint32_t inc = sizeof(S) + 1 + rng() % 4, accinc = sizeof(A) + 3;
            // The accumulator step is 5 or 7 bytes, so its elements fall on odd addresses too. The
            // 8 spare bytes catch writes past the last element and keep the buffers from being
            // empty when n is 0.
            std::vector<uint8_t> sb(n * inc + 8, 0xa5), db(n * inc + 8, 0xa5), ab(n * accinc + 8, 0xa5);
            spread(sb, src, inc);
            spread(ab, acc, accinc);
            // Copies taken before the kernel runs. Laying the reference results over them later
            // gives the whole expected buffer, so the comparison also covers the gaps and the
            // spare bytes.
            std::vector<uint8_t> db_before = db, ab_shape = ab;
            run_n(reinterpret_cast<const S *>(sb.data()), reinterpret_cast<S *>(db.data()),
                  reinterpret_cast<A *>(ab.data()), inc, accinc);
            ASSERT_EQ(gather<S>(db, n, inc), rd);
            ASSERT_EQ(gather<A>(ab, n, accinc), ra);
            spread(db_before, rd, inc);
            ASSERT_EQ(db, db_before);
            spread(ab_shape, ra, accinc);
            ASSERT_EQ(ab, ab_shape);
        };

        // Recursive rule.
        check_rule([&](const S *s, S *d, A *a) { ref<S, A>::rec(s, d, a, n, q); },
                   [&](const S *s, S *d, A *a, uint32_t i, uint32_t ai) { (shift ? k.rec2_i : k.rec_i)(s, d, a, i, ai, n, ks); },
                   [&](const S *s, S *d, A *a, uint32_t i, uint32_t ai) { (shift ? k.rec2_n : k.rec_n)(s, d, a, i, ai, n, ks); });
        // Weighted rule.
        check_rule([&](const S *s, S *d, A *a) { ref<S, A>::recp(s, d, a, n, q, shift, w); },
                   [&](const S *s, S *d, A *a, uint32_t i, uint32_t ai) { (shift ? k.recp2_i : k.recp_i)(s, d, a, i, ai, n, ks, w); },
                   [&](const S *s, S *d, A *a, uint32_t i, uint32_t ai) { (shift ? k.recp2_n : k.recp_n)(s, d, a, i, ai, n, ks, w); });
        // Window rule, the entering line in the src slot and the leaving line fixed; out = new.
        check_rule([&](const S *s, S *d, A *a) { ref<S, A>::fifo(old.data(), s, d, a, n, q); },
                   [&](const S *s, S *d, A *a, uint32_t i, uint32_t ai) { (shift ? k.fifo2_i : k.fifo_i)(old.data(), s, d, a, i, ai, n, ks); },
                   [&](const S *s, S *d, A *a, uint32_t i, uint32_t ai) {
                       // The window kernels have a single data increment for the leaving, entering
                       // and output lines, so the leaving line must be spread by the same step as
                       // the source.
                       std::vector<uint8_t> ob(n * i + 8);
                       spread(ob, old, i);
                       (shift ? k.fifo2_n : k.fifo_n)(reinterpret_cast<const S *>(ob.data()), s, d, a, i, ai, n, ks);
                   });
        // Window rule without an output line: the accumulator alone.
        std::vector<A> ra = acc, ka = acc;
        ref<S, A>::fifo(old.data(), src.data(), nullptr, ra.data(), n, q);
        (shift ? k.fifo2_i : k.fifo_i)(old.data(), src.data(), nullptr, ka.data(), 0, 0, n, ks);
        ASSERT_EQ(ka, ra);
        // The strided form over a contiguous line: steps equal to the element sizes must give the
        // same sums.
        ka = acc;
        (shift ? k.fifo2_n : k.fifo_n)(old.data(), src.data(), nullptr, ka.data(), sizeof(S), sizeof(A), n, ks);
        ASSERT_EQ(ka, ra);
    }
}

TEST(IntegerAverage, Pair12MatchesReference) { compare_all(set12, 21); }
TEST(IntegerAverage, Pair14MatchesReference) { compare_all(set14, 22); }
TEST(IntegerAverage, Pair22MatchesReference) { compare_all(set22, 23); }
TEST(IntegerAverage, Pair24MatchesReference) { compare_all(set24, 24); }

// Uses the recursive kernel as a bare divider: with a zero source the total is the accumulator
// itself, so the output is its quotient cut to the data type.
TEST(IntegerAverage, DivisionIsExactForEveryDividend)
{
    // Every 16-bit accumulator value divided by a range of divisors: k = 1 and a zero
    // source make dst = acc / k with the plain recursive rule.
    std::vector<uint16_t> acc(65536), acc0(65536);
    std::vector<uint16_t> src(65536, 0), dst(65536);
    for (uint32_t k : {2u, 3u, 7u, 10u, 255u, 641u, 4097u, 32767u, 65535u, 65536u, 65537u, 1u << 20, 0xffffffffu}) {
        // Refilled for each divisor, because the kernel replaces every accumulator value by what
        // is left after subtracting the output.
        for (uint32_t v = 0; v < 65536; ++v) acc[v] = uint16_t(v);
        npfpix22_recurseave_i(src.data(), dst.data(), acc.data(), 0, 0, 65536, k);
        for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(dst[v], uint16_t(v / k)) << v << " / " << k;
    }
    // 32-bit accumulators: dividends near the top, near multiples of k, random.
    std::mt19937 rng(5);
    std::vector<uint32_t> a4(4096), a4c;
    std::vector<uint16_t> s4(4096, 0), d4(4096);
    for (uint32_t k : {2u, 3u, 7u, 10u, 641u, 1024u, 65537u, 0x10001u * 3, 1000000007u, 0x7fffffffu, 0x80000000u,
                       0x80000001u, 0xc0000001u, 0xfffffffbu, 0xffffffffu}) {
        for (size_t i = 0; i < a4.size(); ++i) {
            const uint32_t r = rng();
            // Four groups of dividends: the top 64 values; multiples of k and the values one
            // below; multiples and the last value before the next quotient; plain random. For k =
            // 10 and r = 57 the middle groups give 50 or 49, then 50 or 59, where a quotient off
            // by one would show. Values that pass the 32-bit ends wrap and are still valid
            // dividends.
            a4[i] = i < 64     ? 0xffffffffu - uint32_t(i)
                    : i < 1024 ? (r / k) * k - (i & 1)
                    : i < 2048 ? (r / k) * k + (k - 1) * (i & 1)
                               : r;
        }
        // The kernel overwrites a4, so the dividends are kept for the check. Only the low 16 bits
        // of each quotient reach the output.
        a4c = a4;
        npfpix24_recurseave_i(s4.data(), d4.data(), a4.data(), 0, 0, a4.size(), k);
        for (size_t i = 0; i < a4.size(); ++i) ASSERT_EQ(d4[i], uint16_t(a4c[i] / k)) << a4c[i] << " / " << k;
    }
}

// Runs a kernel `calls` times on one element with the same source and returns the outputs.
template <typename S, typename A, typename F>
std::vector<uint32_t> sequence(F kernel, S value, int calls, A *acc)
{
    std::vector<uint32_t> out;
    for (int c = 0; c < calls; ++c) {
        S d = 0;
        kernel(&value, &d, acc);
        out.push_back(d);
    }
    return out;
}

TEST(IntegerAverage, WorkedSequences)
{
    // Recursive, k = 16, source 200: 12, 24, 35, 45, 55, 64, 72, 80, ..., 200 first on call 92, acc 3000.
    for (bool shift : {false, true}) {
        // 3000 is the resting point: 3000 + 200 = 3200, which gives 200 and leaves 3000 again.
        // From 2999 the output is still 199, though the accumulator then reaches 3000. Shift 4
        // must give the same run as k = 16.
        uint16_t acc = 0;
        auto seq = sequence<uint8_t, uint16_t>(
            [&](const uint8_t *s, uint8_t *d, uint16_t *a) {
                shift ? npfpix12_recurseave2_i(s, d, a, 1, 2, 1, 4) : npfpix12_recurseave_i(s, d, a, 1, 2, 1, 16);
            },
            200, 100, &acc);
        EXPECT_EQ(std::vector<uint32_t>(seq.begin(), seq.begin() + 8), (std::vector<uint32_t>{12, 24, 35, 45, 55, 64, 72, 80}));
        EXPECT_NE(seq[90], 200u);
        // seq counts from 0, so index 91 is call 92.
        EXPECT_EQ(seq[91], 200u);
        EXPECT_EQ(seq[99], 200u);
        EXPECT_EQ(acc, 3000);
    }
    // k = 1 with a zero accumulator: output = input, accumulator stays 0.
    {
        uint32_t acc = 0;
        uint8_t s = 77, d = 0;
        npfpix14_recurseave_i(&s, &d, &acc, 1, 4, 1, 1);
        EXPECT_EQ(d, 77);
        EXPECT_EQ(acc, 0u);
    }
    // 16-bit data in a 16-bit accumulator, k = 2, source 65535: the accumulator wraps.
    {
        // The totals are 65535, then 32768 + 65535 = 98303, which wraps to 32767, then 16384 +
        // 65535, which wraps to 16383. The halves are the three outputs, and 16383 - 8191 leaves
        // 8192.
        uint16_t acc = 0;
        auto seq = sequence<uint16_t, uint16_t>(
            [](const uint16_t *s, uint16_t *d, uint16_t *a) { npfpix22_recurseave_i(s, d, a, 2, 2, 1, 2); }, 65535, 3, &acc);
        EXPECT_EQ(seq, (std::vector<uint32_t>{32767, 16383, 8191}));
        EXPECT_EQ(acc, 8192);
    }
    // Weighted, k = 16, w = 1 (or s = 4, ws = 0), source 200: 25, 47, 66, 83, 98, 111, 122, 133, ... 206, acc 3104.
    for (bool shift : {false, true}) {
        // The weighted rule need not settle at the source. Without truncation it would rest at 400
        // * 16 / 31, about 206.45; in integers it rests at 206: 3104 - 194 + 400 = 3310, whose
        // quotient is 206, leaving 3104.
        uint16_t acc = 0;
        auto seq = sequence<uint8_t, uint16_t>(
            [&](const uint8_t *s, uint8_t *d, uint16_t *a) {
                shift ? npfpix12_recurseavep2_i(s, d, a, 1, 2, 1, 4, 0) : npfpix12_recurseavep_i(s, d, a, 1, 2, 1, 16, 1);
            },
            200, 300, &acc);
        EXPECT_EQ(std::vector<uint32_t>(seq.begin(), seq.begin() + 8), (std::vector<uint32_t>{25, 47, 66, 83, 98, 111, 122, 133}));
        EXPECT_EQ(seq.back(), 206u);
        EXPECT_EQ(acc, 3104);
    }
    // Weighted, k = 16, w = 16, source 255: 14, then 15 (quotients 270, 271 modulo 256), acc 4321.
    {
        // The first call forms 17 * 255 = 4335, quotient 270, stored as 14, leaving 4321. The next
        // takes off 16 * 270 = 4320 and adds 4335, making 4336 with quotient 271, stored as 15,
        // and leaves 4321 again, so the output stays at 15.
        uint16_t acc = 0;
        auto seq = sequence<uint8_t, uint16_t>(
            [](const uint8_t *s, uint8_t *d, uint16_t *a) { npfpix12_recurseavep_i(s, d, a, 1, 2, 1, 16, 16); }, 255, 50, &acc);
        EXPECT_EQ(seq[0], 14u);
        for (size_t i = 1; i < seq.size(); ++i) EXPECT_EQ(seq[i], 15u) << i;
        EXPECT_EQ(acc, 4321);
    }
    // Window, k = 4 (or s = 2): 25, 50, 75, 100, then 80, 60 with acc 240.
    for (bool shift : {false, true}) {
        // The sum climbs to 400 while zeros leave. Then each step removes 100 and adds 20, giving
        // 320 and 240, whose quarters are 80 and 60.
        uint16_t acc = 0;
        std::vector<uint32_t> seq;
        auto step = [&](uint8_t o, uint8_t nw) {
            uint8_t d = 0;
            shift ? npfpix12_fifoave2_i(&o, &nw, &d, &acc, 1, 2, 1, 2) : npfpix12_fifoave_i(&o, &nw, &d, &acc, 1, 2, 1, 4);
            seq.push_back(d);
        };
        for (int i = 0; i < 4; ++i) step(0, 100);
        step(100, 20);
        step(100, 20);
        EXPECT_EQ(seq, (std::vector<uint32_t>{25, 50, 75, 100, 80, 60}));
        EXPECT_EQ(acc, 240);
    }
    // Shift counts 16..31 with 16-bit accumulators give quotient 0; 32 acts as 0.
    {
        // Two calls with quotient 0 just collect 9 + 9 = 18. The third, with a count of 32, passes
        // the whole total 27 to the output and empties the accumulator.
        uint16_t acc = 0;
        uint8_t s = 9, d = 1;
        npfpix12_recurseave2_i(&s, &d, &acc, 1, 2, 1, 16);
        npfpix12_recurseave2_i(&s, &d, &acc, 1, 2, 1, 31);
        EXPECT_EQ(d, 0);
        EXPECT_EQ(acc, 18);
        npfpix12_recurseave2_i(&s, &d, &acc, 1, 2, 1, 32);
        EXPECT_EQ(d, 27);
        EXPECT_EQ(acc, 0);
    }
}

TEST(IntegerAverage, StridedLinesTouchOnlyTheirElements)
{
    // inc 3, accinc 8: data element i is byte 3i, accumulator element i bytes 8i, 8i + 1.
    std::vector<uint8_t> src(3 * 5, 0xee), dst(3 * 5, 0xee), acc(8 * 5, 0xee);
    for (int i = 0; i < 5; ++i) {
        src[3 * i] = uint8_t(10 * i);
        acc[8 * i] = 0;
        acc[8 * i + 1] = 0;
    }
    // Element 3 shows both sides of the rule: source 30 over k = 4 gives 7 at byte 9 of dst, and
    // 23 stays in accumulator bytes 24 and 25.
    npfpix12_recurseave_n(src.data(), dst.data(), reinterpret_cast<uint16_t *>(acc.data()), 3, 8, 5, 4);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(dst[i], i % 3 ? 0xee : (10 * (i / 3)) / 4) << i;
    for (int i = 0; i < 40; ++i) {
        // Bytes 2 to 7 of each 8-byte step belong to no accumulator element and must keep their
        // fill.
        if (i % 8 >= 2) {
            EXPECT_EQ(acc[i], 0xee) << i;
        }
    }
    uint16_t a3;
    std::memcpy(&a3, &acc[24], 2);
    EXPECT_EQ(a3, 30 - 7);
}

TEST(IntegerAverage, CountZeroTouchesNothing)
{
    uint8_t s = 1, d = 2;
    uint16_t a = 3;
    npfpix12_recurseave_i(&s, &d, &a, 1, 2, 0, 4);
    npfpix12_recurseavep_n(&s, &d, &a, 1, 2, 0, 4, 1);
    npfpix12_fifoave2_i(&s, &s, &d, &a, 1, 2, 0, 2);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(a, 3);
}

// Real kernels.
template <typename T>
struct real_set {
    // Data and accumulator share one type here, and there are no shift forms. As with ave_set, the
    // tables below are filled by position.
    void (*rec_i)(const T *, T *, T *, uint32_t, uint32_t, size_t, uint32_t);
    void (*rec_n)(const T *, T *, T *, uint32_t, uint32_t, size_t, uint32_t);
    void (*recp_i)(const T *, T *, T *, uint32_t, uint32_t, size_t, uint32_t, uint32_t);
    void (*recp_n)(const T *, T *, T *, uint32_t, uint32_t, size_t, uint32_t, uint32_t);
    void (*fifo_i)(const T *, const T *, T *, T *, uint32_t, uint32_t, size_t, uint32_t);
    void (*fifo_n)(const T *, const T *, T *, T *, uint32_t, uint32_t, size_t, uint32_t);
};
const real_set<float> setf = {npfpixf_recurseave_i, npfpixf_recurseave_n, npfpixf_recurseavep_i,
                              npfpixf_recurseavep_n, npfpixf_fifoave_i, npfpixf_fifoave_n};
const real_set<double> setd = {npfpixd_recurseave_i, npfpixd_recurseave_n, npfpixd_recurseavep_i,
                               npfpixd_recurseavep_n, npfpixd_fifoave_i, npfpixd_fifoave_n};

template <typename T>
class RealAverage : public testing::Test {
public:
    // if constexpr is needed: for a given T only one of the two tables has the declared return
    // type, and the other return must be discarded for the function to compile.
    static const real_set<T> &k() { if constexpr (sizeof(T) == 4) return setf; else return setd; }
};
using RealTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(RealAverage, RealTypes);

TYPED_TEST(RealAverage, WorkedSequences)
{
    using T = TypeParam;
    const auto &k = TestFixture::k();
    for (bool strided : {false, true}) {
        const uint32_t inc = strided ? sizeof(T) : 0, ainc = strided ? sizeof(T) : 0;
        T acc = 0, s = 8, d = 0;
        // The totals are 8, 14, 18.5 and 21.875, each leaving three quarters behind. All of these
        // values are exact in binary, so equality can be asked for even in float.
        const T rec[] = {2, 3.5, 4.625, 5.46875};
        for (T want : rec) {
            (strided ? k.rec_n : k.rec_i)(&s, &d, &acc, inc, ainc, 1, 4);
            EXPECT_EQ(d, want);
        }
        EXPECT_EQ(acc, T(16.40625));
        acc = 0;
        // The second call takes 12 / 4 = 3 off the accumulator and adds 2 * 8: 25 / 4 = 6.25,
        // leaving 18.75.
        const T recp[] = {4, 6.25, 7.515625};
        for (T want : recp) {
            (strided ? k.recp_n : k.recp_i)(&s, &d, &acc, inc, ainc, 1, 4, 1);
            EXPECT_EQ(d, want);
        }
        EXPECT_EQ(acc, T(22.546875));
        // Each call shrinks the distance to the resting point by 9/16, so 400 calls leave only
        // rounding error around 64/7.
        for (int i = 0; i < 400; ++i) (strided ? k.recp_n : k.recp_i)(&s, &d, &acc, inc, ainc, 1, 4, 1);
        EXPECT_NEAR(double(d), 64.0 / 7.0, 1e-5);
        acc = 0;
        T zero = 0, eight = 8;
        const T fifo[] = {2, 4, 6, 8};
        for (T want : fifo) {
            (strided ? k.fifo_n : k.fifo_i)(&zero, &eight, &d, &acc, inc, ainc, 1, 4);
            EXPECT_EQ(d, want);
        }
        (strided ? k.fifo_n : k.fifo_i)(&eight, &zero, &d, &acc, inc, ainc, 1, 4);
        EXPECT_EQ(d, 6);
        EXPECT_EQ(acc, 24);
        // Without an output line the accumulator moves alike.
        (strided ? k.fifo_n : k.fifo_i)(&eight, &zero, nullptr, &acc, inc, ainc, 1, 4);
        EXPECT_EQ(acc, 16);
    }
}

TYPED_TEST(RealAverage, OrderOfOperations)
{
    using T = TypeParam;
    const auto &k = TestFixture::k();
    // The difference is formed first: in float, 1 + 2^24 would lose the 1.
    T acc = 1, nw = T(16777216.0), old = T(16777214.0), out = -1;
    // Adding the entering value first would round 16777217 to 16777216 in float and end with
    // accumulator 2 and output 0.5 instead of 3 and 0.75.
    k.fifo_i(&old, &nw, &out, &acc, 0, 0, 1, 4);
    EXPECT_EQ(acc, 3);
    EXPECT_EQ(out, T(0.75));
    // Weighted with w = 0 equals the plain rule on finite data; division before multiplication.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::vector<T> src(37), a1(37), a2(37), d1(37), d2(37);
    for (size_t i = 0; i < src.size(); ++i) { src[i] = T(u(rng)); a1[i] = a2[i] = T(u(rng)) + T(1); }
    for (uint32_t kk : {1u, 3u, 7u, 100u}) {
        // With weight 0 the first quotient is multiplied by 0 and the source by 1, so what remains
        // is the plain rule and the results must be equal to the last bit.
        k.rec_i(src.data(), d1.data(), a1.data(), 0, 0, src.size(), kk);
        k.recp_i(src.data(), d2.data(), a2.data(), 0, 0, src.size(), kk, 0);
        EXPECT_EQ(d1, d2);
        EXPECT_EQ(a1, a2);
    }
    // Step by step against the stated order, with w + 1 formed in 32 bits (w = 2^32 - 1 gives 0).
    for (uint32_t w : {2u, 5u, 0xffffffffu}) {
        T a = T(123.456), s = T(7.25), d = 0;
        const T K = T(9), W = T(w), W1 = T(uint32_t(w + 1u));
        // Exact equality holds only if the kernel does these operations in this order. For w =
        // 2^32 - 1, W1 is 0, so the source drops out while the accumulator is still reduced by the
        // full weight.
        T q = a / K; q = q * W; const T t1 = a - q; const T p = s * W1; const T t2 = p + t1; const T y = t2 / K;
        k.recp_i(&s, &d, &a, 0, 0, 1, 9, w);
        EXPECT_EQ(d, y);
        EXPECT_EQ(a, t2 - y);
    }
}

TYPED_TEST(RealAverage, NaNStaysInItsElement)
{
    using T = TypeParam;
    const auto &k = TestFixture::k();
    T src[3] = {1, std::numeric_limits<T>::quiet_NaN(), 3}, dst[3], acc[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        k.rec_i(src, dst, acc, 0, 0, 3, 4);
        // Only the first call sees a NaN in the source. From then on the accumulator carries it,
        // so the element stays NaN although its input is finite again.
        src[1] = 5;
    }
    EXPECT_TRUE(std::isnan(dst[1]));
    EXPECT_TRUE(std::isnan(acc[1]));
    EXPECT_FALSE(std::isnan(dst[0]));
    EXPECT_FALSE(std::isnan(dst[2]));
}

TYPED_TEST(RealAverage, StridedForwardOnly)
{
    using T = TypeParam;
    const auto &k = TestFixture::k();
    // Data every 3 elements, accumulator every 2; matches the contiguous kernel.
    std::vector<T> src(3 * 9, T(-1)), dst(3 * 9, T(-2)), acc(2 * 9, T(-3));
    std::vector<T> cs(9), cd(9), ca(9);
    for (int i = 0; i < 9; ++i) { src[3 * i] = cs[i] = T(i * 1.5); acc[2 * i] = ca[i] = T(i); }
    // Increments are in bytes, hence the factors of sizeof(T). The three different negative fills
    // let the checks below tell a skipped element from a written one.
    k.recp_n(src.data(), dst.data(), acc.data(), 3 * sizeof(T), 2 * sizeof(T), 9, 5, 2);
    k.recp_i(cs.data(), cd.data(), ca.data(), 0, 0, 9, 5, 2);
    for (int i = 0; i < 27; ++i) EXPECT_EQ(dst[i], i % 3 ? T(-2) : cd[i / 3]) << i;
    for (int i = 0; i < 18; ++i) EXPECT_EQ(acc[i], i % 2 ? T(-3) : ca[i / 2]) << i;
}

// Accumulator pair add.
TEST(AccumulatorPairAdd, WrapsModuloTheAccumulator)
{
    uint8_t s8[3] = {1, 255, 7};
    uint16_t a12[3] = {65535, 65280, 10};
    npfpix12_pairadd(s8, a12, 3, 0, 0, nullptr);
    EXPECT_EQ(a12[0], 0);
    EXPECT_EQ(a12[1], 65535);
    EXPECT_EQ(a12[2], 17);
    uint32_t a14[2] = {0xffffffffu, 5};
    // The 3 and 4 do not change which elements are paired: the second sum is still s8[1] + a14[1]
    // = 255 + 5 = 260.
    npfpix14_pairadd(s8, a14, 2, 3, 4, nullptr);
    EXPECT_EQ(a14[0], 0u);
    EXPECT_EQ(a14[1], 260u);
    uint16_t s16[2] = {1, 65535};
    uint32_t a24[2] = {0xffffffffu, 0xffff0000u};
    npfpix24_pairadd(s16, a24, 2, 0, 0, nullptr);
    EXPECT_EQ(a24[0], 0u);
    EXPECT_EQ(a24[1], 0xffffffffu);
}

TEST(AccumulatorPairAdd, LongLinesAndCountZero)
{
    std::mt19937 rng(3);
    std::vector<uint16_t> s(1031), keep;
    std::vector<uint32_t> a(1031), want(1031);
    // want is formed in uint32_t, so it wraps in the same way as the accumulator should.
    for (size_t i = 0; i < s.size(); ++i) { s[i] = uint16_t(rng()); a[i] = rng(); want[i] = a[i] + s[i]; }
    npfpix24_pairadd(s.data(), a.data(), s.size(), 0, 0, nullptr);
    EXPECT_EQ(a, want);
    npfpix24_pairadd(s.data(), a.data(), 0, 0, 0, nullptr);
    EXPECT_EQ(a, want);
}

TEST(AccumulatorPairAdd, FloatWidenedExactly)
{
    const float f = 0.1f;
    // -1e300 does not fit in a float, so the second element would expose an accumulator passed
    // through single precision. Adding 1 to it is lost in rounding, which the expected value
    // shares.
    double acc[2] = {0.1, -1e300};
    const float src[2] = {f, 1.0f};
    npfpixfd_pairadd(src, acc, 2, 0, 0, nullptr);
    EXPECT_EQ(acc[0], 0.1 + double(f));
    EXPECT_NE(acc[0], 0.2);
    EXPECT_NEAR(acc[0], 0.200000001490116, 1e-14);
    EXPECT_EQ(acc[1], -1e300 + 1.0);
}

}  // namespace

namespace {

// The output kernels of the statistics across frames, for uint8 and uint16
// destinations, against their rules on a line of sums (and of squares).
template <typename D>
struct frame_out {
    // The last argument is a parameter block whose layout depends on the kernel: divisor and cap
    // for assdivlb, the divisor alone for assdivi, the shift for assshri, and scale, cap and frame
    // count for the three real ones.
    void (*assdivlb)(const uint32_t *, D *, size_t, const uint32_t *);
    void (*assdivi)(const uint32_t *, D *, size_t, const uint32_t *);
    void (*assshri)(const uint32_t *, D *, size_t, const uint32_t *);
    void (*mean)(const uint32_t *, D *, size_t, const double *);
    void (*stddev)(const uint32_t *, const double *, D *, size_t, const double *);
    void (*variance)(const uint32_t *, const double *, D *, size_t, const double *);
};

template <typename D>
void check_frame_out(const frame_out<D> &k, uint32_t maxval)
{
    const size_t n = 9;
    const uint32_t s[n] = {0, 1, 2, 3, 7, 100, 1000, 65535, 4000000000u};
    // The squares are made up but keep the variance non-negative: q / 4 - m * m comes to s * s /
    // 48 plus 4.25 * i, so the square root below is always real.
    double q[n];
    for (size_t i = 0; i < n; ++i) q[i] = double(s[i]) * s[i] / 3 + 17.0 * i;  // depth 4 below
    // The cap is applied while the value is still a double, because converting a double beyond the
    // range of D is undefined.
    const auto capped = [&](double v) { return maxval < v ? D(maxval) : D(v); };
    // One element more than the kernels are told about; it must still hold 5 at the end.
    std::vector<D> out(n + 1, D(5));
    const uint32_t lb[2] = {6, maxval};
    // Half the divisor is added before dividing, so 2 gives 0 and 3 gives 1. The cap comes before
    // the narrowing.
    k.assdivlb(s, out.data(), n, lb);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], D(std::min<uint32_t>(maxval, (3 + s[i]) / 6))) << i;
    EXPECT_EQ(out[n], D(5));
    const uint32_t di[1] = {5};
    k.assdivi(s, out.data(), n, di);
    // No cap here: the quotient is simply cut to D. The sum 65535 gives 13107, which is 51 in a
    // uint8_t.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], D(uint32_t(2 + s[i]) / 5)) << i;
    // Shift 0 is tested apart because it has no rounding term; half of the step would need a shift
    // by -1. With shift 3, 4 is added first, so 7 gives 1 and 3 gives 0.
    for (uint32_t sh : {0u, 3u}) {
        const uint32_t p[1] = {sh};
        k.assshri(s, out.data(), n, p);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(out[i], D(uint32_t((sh ? 1u << (sh - 1) : 0u) + s[i]) >> sh)) << sh << " " << i;
    }
    const double mp[3] = {1.5, double(maxval), 4};
    k.mean(s, out.data(), n, mp);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], capped(s[i] / 4.0 * 1.5 + 0.5)) << i;
    // For the sum 100 the mean is 25 and the variance about 229.58. Scaled by 1.5 and rounded,
    // that is 344, capped to 255 in the 8-bit case; the standard deviation of the same element
    // comes out as 23.
    k.variance(s, q, out.data(), n, mp);
    for (size_t i = 0; i < n; ++i) {
        const double m = s[i] / 4.0;
        EXPECT_EQ(out[i], capped((q[i] / 4 - m * m) * 1.5 + 0.5)) << i;
    }
    k.stddev(s, q, out.data(), n, mp);
    for (size_t i = 0; i < n; ++i) {
        const double m = s[i] / 4.0;
        EXPECT_EQ(out[i], capped(std::sqrt(q[i] / 4 - m * m) * 1.5 + 0.5)) << i;
    }
    EXPECT_EQ(out[n], D(5));
}

}  // namespace

TEST(FrameStatisticsKernels, OutputKernelsAndSquares)
{
    check_frame_out<uint8_t>({pfpix41_assdivlb, pfpix41_assdivi, pfpix41_assshri, pfpix41_mean, pfpix4d1_stddev,
                              pfpix4d1_variance},
                             255);
    // The cap of 4095 lies well below the uint16_t limit, so a kernel that saturated at the type's
    // maximum instead of the given cap would fail.
    check_frame_out<uint16_t>({pfpix42_assdivlb, pfpix42_assdivi, pfpix42_assshri, pfpix42_mean, pfpix4d2_stddev,
                               pfpix4d2_variance},
                              4095);
    // Squares added to doubles, the product taken in 32 bits.
    const uint8_t s8[3] = {0, 7, 255};
    const uint16_t s16[3] = {1, 300, 65535};
    double a8[3] = {0.5, 1, 2}, a16[3] = {0.5, 1, 2};
    pfpix1d_pairaddsqr(s8, a8, 3, 0, 0, nullptr);
    pfpix2d_pairaddsqr(s16, a16, 3, 0, 0, nullptr);
    EXPECT_EQ(a8[0], 0.5);
    EXPECT_EQ(a8[1], 50.0);
    EXPECT_EQ(a8[2], 65027.0);
    EXPECT_EQ(a16[0], 1.5);
    EXPECT_EQ(a16[1], 90001.0);
    // 65535 squared is 4294836225, which fits in 32 unsigned bits but not in a signed int, hence
    // the unsigned factors.
    EXPECT_EQ(a16[2], 2.0 + double(uint32_t(65535u * 65535u)));
}
