// Find kernels against a reference written from the definitions: first element,
// first run and positioned run, for every test, both element types, forward and
// backward, with contiguous, reversed, zero, odd and misaligned increments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qv_find_kernels.h"

namespace {

// Runs every find kernel, for 8-bit and 16-bit elements, against a slow reference built on one
// predicate, then pins edge cases with hand-worked lines. A table holds one entry per condition
// with its kernel pointers; calls hides whether an entry takes a map, and reference computes the
// expected answer for the same arguments. Searches return the number of steps to the first hit, or
// n when there is none. Run kernels return 1 and store start and length, or return 0 and leave the
// output untouched.
template <typename T>
struct find_set {
    const char *name;
    int index;   // condition index 0..7
    int (*up)(const T *, ptrdiff_t, size_t, uint32_t);
    int (*dn)(const T *, ptrdiff_t, size_t, uint32_t);
    int (*run)(const T *, ptrdiff_t, size_t, uint32_t, int32_t *);
    int (*run_at)(const T *, ptrdiff_t, size_t, uint32_t, uint32_t, uint32_t, int32_t *);
    // The map kernels take the lookup table as an extra last argument, hence separate pointer
    // types. An entry fills either the four pointers above or these four, and the others stay
    // null.
    int (*mup)(const T *, ptrdiff_t, size_t, uint32_t, const uint8_t *);
    int (*mdn)(const T *, ptrdiff_t, size_t, uint32_t, const uint8_t *);
    int (*mrun)(const T *, ptrdiff_t, size_t, uint32_t, int32_t *, const uint8_t *);
    int (*mrun_at)(const T *, ptrdiff_t, size_t, uint32_t, uint32_t, uint32_t, int32_t *, const uint8_t *);
};

// The initializers are positional, so their order must follow the fields of find_set. L is pasted
// into the kernel name as the element size in bytes, and C becomes both part of that name and the
// printed label.
#define VALUE_SET(L, C, I) {#C, I, npfpix##L##_find##C##up, npfpix##L##_find##C##dn, npfpix##L##_find2##C, \
                            npfpix##L##_find3##C, nullptr, nullptr, nullptr, nullptr}
#define MAP_SET(L, C, I) {#C, I, nullptr, nullptr, nullptr, nullptr, npfpix##L##_find##C##up, \
                          npfpix##L##_find##C##dn, npfpix##L##_find2##C, npfpix##L##_find3##C}
// The index given here selects the case in meets, so the two must agree. Neighbours 0/1, 2/3, 4/5
// and 6/7 are complements of each other.
#define ALL_SETS(L) { VALUE_SET(L, ge, 0), VALUE_SET(L, lt, 1), VALUE_SET(L, gt, 2), VALUE_SET(L, le, 3), \
                      VALUE_SET(L, eq, 4), VALUE_SET(L, ne, 5), MAP_SET(L, map1, 6), MAP_SET(L, map0, 7) }

const find_set<uint8_t> sets8[] = ALL_SETS(1);
const find_set<uint16_t> sets16[] = ALL_SETS(2);

// Only the specializations have a body. They return the array by reference, which keeps its length
// so that a range-based for can walk it.
template <typename T> const auto &sets();
template <> const auto &sets<uint8_t>() { return sets8; }
template <> const auto &sets<uint16_t>() { return sets16; }

// The test of condition index c, straight from the table of tests.
bool meets(int c, uint32_t v, uint32_t value, const uint8_t *map)
{
    // Elements arrive widened to 32 bits and value is not narrowed, so 256 really is larger than
    // any 8-bit element. In the map cases the table holds bytes, so bits of value above the low
    // eight have no effect.
    switch (c) {
    case 0: return v >= value;
    case 1: return v < value;
    case 2: return v > value;
    case 3: return v <= value;
    case 4: return v == value;
    case 5: return v != value;
    case 6: return (map[v] & value) != 0;
    default: return (map[v] & value) == 0;
    }
}

template <typename T>
T at(const T *data, int64_t k, ptrdiff_t inc)
{
    T v;
    // Copying bytes avoids an unaligned load: odd increments and the one-byte shift put 16-bit
    // elements at odd addresses. k may be negative.
    std::memcpy(&v, reinterpret_cast<const char *>(data) + k * inc, sizeof v);
    return v;
}

template <typename T>
struct reference {
    const T *data; ptrdiff_t inc; int c; uint32_t value; const uint8_t *map;
    bool q(int64_t k) const { return meets(c, at(data, k, inc), value, map); }
    int up(size_t n) const { for (size_t k = 0; k < n; ++k) if (q(int64_t(k))) return int(k); return int(n); }
    // Walks the same increment with k negated, so the result is still a non-negative step count.
    int dn(size_t n) const { for (size_t k = 0; k < n; ++k) if (q(-int64_t(k))) return int(k); return int(n); }
    int run(size_t n, int32_t *out) const
    {
        size_t k = 0;
        while (k < n && !q(int64_t(k))) ++k;
        // Returns before out is touched, which the callers check through their preset values.
        if (k == n) return 0;
        size_t len = 1;
        while (k + len < n && q(int64_t(k + len))) ++len;
        out[0] = int32_t(k); out[1] = int32_t(len);
        return 1;
    }
    // Finds the first hit inside the window from start to start + count - 1, then widens it to the
    // whole run, which may reach beyond the window. The window must lie within the n elements.
    int run_at(size_t n, uint32_t start, uint32_t count, int32_t *out) const
    {
        uint32_t h = start;
        while (h < start + count && !q(h)) ++h;
        // Also covers count = 0: the loop does not advance and h already equals the end.
        if (h == start + count) return 0;
        uint32_t s = h, e = h;
        // Looking backward is needed only for a hit on the first window element. For a later hit,
        // the element before it was already tested and failed, so the run starts at h.
        if (h == start) while (s > 0 && q(s - 1)) --s;
        while (e + 1 < n && q(e + 1)) ++e;
        out[0] = int32_t(s); out[1] = int32_t(e - s + 1);
        return 1;
    }
};

template <typename T>
struct calls {
    const find_set<T> &f; const uint8_t *map;
    // Relies on map entries having a null up pointer; the methods below use this to choose the
    // call with or without the table.
    bool is_map() const { return f.up == nullptr; }
    int up(const T *d, ptrdiff_t inc, size_t n, uint32_t v) const { return is_map() ? f.mup(d, inc, n, v, map) : f.up(d, inc, n, v); }
    int dn(const T *d, ptrdiff_t inc, size_t n, uint32_t v) const { return is_map() ? f.mdn(d, inc, n, v, map) : f.dn(d, inc, n, v); }
    int run(const T *d, ptrdiff_t inc, size_t n, uint32_t v, int32_t *o) const
    { return is_map() ? f.mrun(d, inc, n, v, o, map) : f.run(d, inc, n, v, o); }
    int run_at(const T *d, ptrdiff_t inc, size_t n, uint32_t v, uint32_t s, uint32_t c, int32_t *o) const
    { return is_map() ? f.mrun_at(d, inc, n, v, s, c, o, map) : f.run_at(d, inc, n, v, s, c, o); }
};

template <typename T>
void compare_with_reference(uint32_t seed)
{
    // The complement of T{0} is computed as int and gives -1; the cast back to T yields 255 or
    // 65535.
    constexpr uint32_t top = static_cast<T>(~T{0});
    std::mt19937 rng(seed);
    // One byte for every possible element value, since elements index the table directly.
    std::vector<uint8_t> map(size_t(top) + 1);
    for (auto &m : map) m = static_cast<uint8_t>(rng() & rng());   // sparse bits

    // A byte buffer with room on both sides for negative and backward walks.
    const size_t half = 300 * 8 * sizeof(T);
    // Walks start near the middle and go either way. The longest covers 299 steps of 7 bytes, 2093
    // in all, against at least 2400 bytes on each side; the extra 64 leave room for the shift and
    // the last element.
    std::vector<uint8_t> buf(2 * half + 64);
    // The lengths sit just below, at and just above 64, where code that works in blocks changes
    // over to its remainder.
    const size_t lengths[] = {0, 1, 2, 63, 64, 65, 130, 300};
    const int64_t incs[] = {int64_t(sizeof(T)), -int64_t(sizeof(T)), 0, 3, -5, int64_t(2 * sizeof(T)), 7};
    const size_t misalign[] = {0, 1};

    for (const auto &f : sets<T>()) {
        for (int round = 0; round < 12; ++round) {
            // Few distinct values so that tests hit and miss; long runs in some rounds.
            const uint32_t base = rng() % (top + 1);
            for (size_t i = 0; i < buf.size(); i += sizeof(T)) {
                // Every third round is nearly constant, with base + 1 about once in 64 elements,
                // which produces long runs. The other rounds mix four neighbouring values. Near
                // the top of the range the cast wraps to 0.
                T v = static_cast<T>(round % 3 == 0 ? base + (rng() % 64 == 0) : base + rng() % 4);
                std::memcpy(&buf[i], &v, sizeof v);
            }
            // Values near base give a mix of hits and misses. Those above the element range catch
            // a kernel that narrows value first, since their low bits alone could match an
            // element.
            const uint32_t values[] = {base, base + 1, base + 2, 0, top, top + 1, 256, 65536, 0xffffffffu,
                                       uint32_t(rng() & 0xff), 0x100 | uint32_t(rng() & 0xff)};
            for (size_t n : lengths)
                for (int64_t inc : incs)
                    for (size_t mis : misalign)
                        for (uint32_t value : values) {
                            const T *data = reinterpret_cast<const T *>(buf.data() + half + mis);
                            const reference<T> r{data, inc, f.index, value, map.data()};
                            const calls<T> k{f, map.data()};
                            SCOPED_TRACE(testing::Message() << f.name << " n=" << n << " inc=" << inc << " mis=" << mis
                                                            << " value=" << value);
                            ASSERT_EQ(k.up(data, inc, n, value), r.up(n));
                            ASSERT_EQ(k.dn(data, inc, n, value), r.dn(n));
                            // Both arrays start at -7, so the comparison after a failed search
                            // also proves that the kernel wrote nothing.
                            int32_t got[2] = {-7, -7}, want[2] = {-7, -7};
                            ASSERT_EQ(k.run(data, inc, n, value, got), r.run(n, want));
                            ASSERT_EQ(got[0], want[0]); ASSERT_EQ(got[1], want[1]);
                            // The next line takes a remainder by n, which must not be zero.
                            if (n == 0) continue;
                            // start is below n and count is at most n - start, so the window never
                            // leaves the line; an empty window can occur.
                            const uint32_t start = rng() % n, count = rng() % (n - start + 1);
                            got[0] = got[1] = want[0] = want[1] = -7;
                            ASSERT_EQ(k.run_at(data, inc, n, value, start, count, got), r.run_at(n, start, count, want));
                            ASSERT_EQ(got[0], want[0]); ASSERT_EQ(got[1], want[1]);
                        }
        }
    }
}

TEST(FindKernels, Uint8MatchesReference) { compare_with_reference<uint8_t>(1); }
TEST(FindKernels, Uint16MatchesReference) { compare_with_reference<uint16_t>(2); }

TEST(FindKernels, ValuesBeyondTheElementRange)
{
    const uint8_t d[5] = {0, 255, 7, 255, 0};
    EXPECT_EQ(npfpix1_findgeup(d, 1, 5, 256), 5);
    EXPECT_EQ(npfpix1_findltup(d, 1, 5, 256), 0);
    // 511 has the low byte 255, so a kernel comparing only eight bits would report index 1 instead
    // of 5.
    EXPECT_EQ(npfpix1_findequp(d, 1, 5, 256 + 255), 5);   // no wrap to 255
    EXPECT_EQ(npfpix1_findneup(d, 1, 5, 256), 0);
    EXPECT_EQ(npfpix1_findgtup(d, 1, 5, 255), 5);
    EXPECT_EQ(npfpix1_findleup(d, 1, 5, 255), 0);
    EXPECT_EQ(npfpix1_findgeup(d, 1, 5, 255), 1);
    const uint16_t w[3] = {1, 65535, 2};
    EXPECT_EQ(npfpix2_findgeup(w, 2, 3, 65536), 3);
    EXPECT_EQ(npfpix2_findequp(w, 2, 3, 65535 + 65536), 3);
    // Walking back from the last element reads 2, then 65535, so the hit comes after one step.
    EXPECT_EQ(npfpix2_findgtdn(w + 2, 2, 3, 65534), 1);
}

TEST(FindKernels, MapMaskZeroAndHighBits)
{
    std::vector<uint8_t> map(256, 0xff);
    map[3] = 0x01;
    const uint8_t d[4] = {5, 3, 3, 9};
    // With mask 0 no element has a selected bit: map1 fails everywhere and returns 4, while map0
    // holds at once and returns 0.
    EXPECT_EQ(npfpix1_findmap1up(d, 1, 4, 0, map.data()), 4);
    EXPECT_EQ(npfpix1_findmap0up(d, 1, 4, 0, map.data()), 0);
    EXPECT_EQ(npfpix1_findmap0up(d, 1, 4, 0xfffffe02, map.data()), 1);   // only the low 8 bits count
    int32_t out[2] = {};
    // 0x102 reduces to bit 0x02. map[5] has it, map[3] does not, so the two threes form the run at
    // index 1 with length 2.
    EXPECT_EQ(npfpix1_find2map0(d, 1, 4, 0x102, out, map.data()), 1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
}

TEST(FindKernels, WorkedExamples)
{
    // Backward result counts steps: data, data - inc, data - 2 inc hold 1, 1, 9.
    const uint8_t b[3] = {9, 1, 1};
    EXPECT_EQ(npfpix1_findgedn(b + 2, 1, 3, 5), 2);
    // An up kernel with a negative increment is the dn kernel with the positive one.
    EXPECT_EQ(npfpix1_findgeup(b + 2, -1, 3, 5), 2);

    // Increment 0: every step reads element 0.
    int32_t out[2] = {-1, -1};
    const uint16_t z[1] = {40};
    EXPECT_EQ(npfpix2_findgtup(z, 0, 9, 30), 0);
    EXPECT_EQ(npfpix2_findltup(z, 0, 9, 30), 9);
    EXPECT_EQ(npfpix2_find2gt(z, 0, 9, 30, out), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 9);

    // Positioned run: n = 12, window 5..7.
    uint8_t line[12] = {};
    for (int i = 2; i <= 9; ++i) line[i] = 1;
    // The window's first element, 5, already qualifies, so the run is followed back to 2 and
    // forward to 9, giving length 8.
    EXPECT_EQ(npfpix1_find3eq(line, 1, 12, 1, 5, 3, out), 1);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 8);
    std::memset(line, 0, sizeof line);
    for (int i = 7; i <= 10; ++i) line[i] = 1;
    // The hit is at 7, the last window element; nothing before it qualifies, and the run goes on
    // past the window to 10, giving length 4.
    EXPECT_EQ(npfpix1_find3eq(line, 1, 12, 1, 5, 3, out), 1);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 4);
    // Window start 0 qualifying: no backward step.
    std::memset(line, 1, sizeof line);
    EXPECT_EQ(npfpix1_find3eq(line, 1, 12, 1, 0, 2, out), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 12);

    // Nothing found: out untouched; n = 0 and count = 0.
    out[0] = out[1] = -3;
    EXPECT_EQ(npfpix1_find2eq(line, 1, 12, 2, out), 0);
    EXPECT_EQ(npfpix1_find3eq(line, 1, 12, 1, 4, 0, out), 0);
    EXPECT_EQ(npfpix1_find2eq(line, 1, 0, 1, out), 0);
    EXPECT_EQ(out[0], -3);
    EXPECT_EQ(out[1], -3);
    EXPECT_EQ(npfpix1_findequp(line, 1, 0, 1), 0);
    EXPECT_EQ(npfpix2_findnedn(z, 2, 0, 1), 0);
}

TEST(FindKernels, RunReachingTheEndOfALongLine)
{
    // A run from k to the end, found past several blocks of the contiguous path.
    std::vector<uint16_t> d(1000, 3);
    for (size_t i = 777; i < d.size(); ++i) d[i] = 9;
    int32_t out[2] = {};
    ASSERT_EQ(npfpix2_find2ge(d.data(), 2, d.size(), 9, out), 1);
    EXPECT_EQ(out[0], 777);
    EXPECT_EQ(out[1], 1000 - 777);
    EXPECT_EQ(npfpix2_findgeup(d.data(), 2, d.size(), 9), 777);
    // Backward from index 999 the nines take up steps 0 to 222, so the first 3, at index 776, is
    // step 223.
    EXPECT_EQ(npfpix2_findltdn(d.data() + 999, 2, d.size(), 9), 1000 - 777);
}

TEST(FindKernels, ConditionCodesNegateByBitZero)
{
    // Negation (bit 0x80) toggles bit 0 of the index: the complementary pairs.
    EXPECT_EQ(QV_FINDIX_GE ^ 1, QV_FINDIX_LT);
    EXPECT_EQ(QV_FINDIX_GT ^ 1, QV_FINDIX_LE);
    EXPECT_EQ(QV_FINDIX_EQ ^ 1, QV_FINDIX_NE);
    EXPECT_EQ(QV_FINDIX_MAP1 ^ 1, QV_FINDIX_MAP0);
    // The kernels of complementary indices split every line exactly.
    const uint8_t d[6] = {4, 9, 2, 7, 7, 1};
    for (uint32_t v : {0u, 2u, 7u, 8u, 300u}) {
        // An element meets exactly one of two complementary tests, so exactly one kernel of the
        // pair stops at step 0. For 300, beyond the 8-bit range, that is the lt kernel, and the ge
        // kernel returns 6.
        EXPECT_EQ(npfpix1_findgeup(d, 1, 6, v) == 0, npfpix1_findltup(d, 1, 6, v) != 0) << v;
        EXPECT_EQ(npfpix1_findequp(d, 1, 6, v) == 0, npfpix1_findneup(d, 1, 6, v) != 0) << v;
    }
}

}  // namespace
