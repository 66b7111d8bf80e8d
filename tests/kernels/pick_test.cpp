// Pick, over-/subsample and replicate kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qv_resample_kernels.h"

namespace {

// Checks kernels that copy elements by position, repeating, skipping or picking them without
// changing their value. Small literal cases show the argument conventions: strides and steps are
// in bytes, and a pick adds its step before it reads. A templated sweep then takes a table of
// function pointers per element type and compares each output with an index formula, using fill
// values to expose writes into gaps or past the end. The byte replicate kernels are tested
// likewise, with the fixed-factor versions also held against the one that takes its factor as an
// argument.
TEST(PickSampling, WorkedExamples)
{
    const uint8_t s[] = {5, 6, 7, 8, 9};
    uint8_t d[4];
    // The steps accumulate to positions 0, 1, 2 and 4, so 8 is skipped.
    const uint32_t inc[] = {0, 1, 1, 2};
    npfpix1_resamplepick_i(s, d, 0, 4, inc);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{5, 6, 7, 9}));
    // A single step of 1 reads s[1], which shows that the first step counts too.
    const uint32_t inc1[] = {1};
    npfpix1_resamplepick_i(s, d, 0, 1, inc1);
    EXPECT_EQ(d[0], 6);

    const uint16_t s2[] = {10, 20, 30};
    uint16_t d2[9];
    for (auto &v : d2) v = 0xEEEE;
    // Steps of 2 bytes move one uint16_t on, and the destination stride of 6 bytes moves three, so
    // only d2[0], d2[3] and d2[6] are written.
    const uint32_t inc2[] = {0, 2, 2};
    npfpix2_resamplepick_n(s2, d2, 6, 3, inc2);
    EXPECT_EQ(std::vector<uint16_t>(d2, d2 + 9),
              (std::vector<uint16_t>{10, 0xEEEE, 0xEEEE, 20, 0xEEEE, 0xEEEE, 30, 0xEEEE, 0xEEEE}));

    const uint8_t o[] = {1, 2};
    uint8_t od[6];
    // The count is in source elements here, so 2 gives 6 outputs. For the subsample below it is in
    // outputs, so 2 reads u[0] and u[3].
    npfpix1_oversample3_i(o, od, 0, 2);
    EXPECT_EQ(std::vector<uint8_t>(od, od + 6), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
    const uint8_t u[] = {1, 2, 3, 4, 5, 6};
    uint8_t ud[2];
    npfpix1_subsample3_i(u, ud, 0, 2);
    EXPECT_EQ(ud[0], 1);
    EXPECT_EQ(ud[1], 4);

    const uint16_t v[] = {10, 99, 20};
    uint16_t vd[4];
    // A source step of 4 bytes passes over the 99. The destination stride of 2 bytes applies to
    // each repeated copy, not to each group.
    const uint32_t four[] = {4};
    npfpix2_oversample2_n(v, vd, 2, 2, four);
    EXPECT_EQ(std::vector<uint16_t>(vd, vd + 4), (std::vector<uint16_t>{10, 10, 20, 20}));
}

// over_i starts at factor 1 and is indexed by K - 1; the other arrays start at factor 2 and are
// indexed by K - 2.
template <typename T>
struct sampling_set {
    void (*over_i[4])(const T *, T *, uint64_t, uint64_t);
    void (*sub_i[3])(const T *, T *, uint64_t, uint64_t);
    void (*over_n[3])(const T *, T *, int64_t, uint64_t, const uint32_t *);
    void (*sub_n[3])(const T *, T *, int64_t, uint64_t, const uint32_t *);
    void (*pick_i)(const T *, T *, uint64_t, uint64_t, const uint32_t *);
    void (*pick_n)(const T *, T *, int64_t, uint64_t, const uint32_t *);
};

// The initializers fill sampling_set by position, so their order has to follow its members.
#define QV_SET(L)                                                                                              \
    {{npfpix##L##_oversample1_i, npfpix##L##_oversample2_i, npfpix##L##_oversample3_i, npfpix##L##_oversample4_i}, \
     {npfpix##L##_subsample2_i, npfpix##L##_subsample3_i, npfpix##L##_subsample4_i},                            \
     {npfpix##L##_oversample2_n, npfpix##L##_oversample3_n, npfpix##L##_oversample4_n},                         \
     {npfpix##L##_subsample2_n, npfpix##L##_subsample3_n, npfpix##L##_subsample4_n},                            \
     npfpix##L##_resamplepick_i, npfpix##L##_resamplepick_n}

template <typename T>
void check_sampling(const sampling_set<T> &set, std::mt19937 &rng)
{
    for (uint64_t n : {0, 1, 2, 3, 8, 9, 17}) {
        // The furthest read is the strided subsample at factor 4, element 12 * (n - 1), which 12 *
        // n + 4 elements cover. The extra 4 also keep the buffer non-empty when n is 0.
        std::vector<T> src(4 * n * 3 + 4);
        for (auto &v : src) {
            const uint64_t bits = (uint64_t(rng()) << 32) | rng();
            std::memcpy(&v, &bits, sizeof v);  // any bit pattern, NaNs included: moved unchanged
        }
        const T fill = T(3);
        for (int K = 1; K <= 4; ++K) {
            // Each output has one spare element that must still hold the fill afterwards, which
            // catches a write past the end.
            std::vector<T> d(K * n + 1, fill);
            set.over_i[K - 1](src.data(), d.data(), 0, n);
            for (uint64_t m = 0; m < K * n; ++m) ASSERT_EQ(std::memcmp(&d[m], &src[m / K], sizeof(T)), 0);
            ASSERT_EQ(d[K * n], fill);
            // Factor 1 has only the packed oversample; going on would index the other arrays with
            // -1.
            if (K == 1) continue;
            std::vector<T> e(n + 1, fill);
            set.sub_i[K - 2](src.data(), e.data(), 0, n);
            for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(std::memcmp(&e[i], &src[K * i], sizeof(T)), 0);
            ASSERT_EQ(e[n], fill);
            // Strided: source step of 3 elements, destination every second element.
            const uint32_t step[] = {uint32_t(3 * sizeof(T))};
            std::vector<T> f(2 * K * n + 1, fill);
            set.over_n[K - 2](src.data(), f.data(), 2 * sizeof(T), n, step);
            for (uint64_t m = 0; m < 2 * K * n; ++m) {
                // Odd elements are the gaps left by the stride of two elements and must keep the
                // fill.
                if (m % 2) { ASSERT_EQ(f[m], fill); continue; }
                // m / 2 is the output number and dividing by K gives the source number. With K =
                // 2, m = 6 is output 3, source 1, element 3.
                ASSERT_EQ(std::memcmp(&f[m], &src[3 * ((m / 2) / K)], sizeof(T)), 0);
            }
            std::vector<T> g(2 * n + 1, fill);
            set.sub_n[K - 2](src.data(), g.data(), 2 * sizeof(T), n, step);
            // The factor multiplies the source step: with K = 2, output 1 comes from element 6.
            for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(std::memcmp(&g[2 * i], &src[3 * K * i], sizeof(T)), 0);
        }
        // Picks along a random list of steps; the strided pick writes backwards.
        std::vector<uint32_t> inc(n);
        uint64_t at = 0;
        std::vector<uint64_t> pos(n);
        for (uint64_t i = 0; i < n; ++i) {
            // Steps of 0 to 3 elements include repeats and keep the last position at or below 3 *
            // n, inside the source.
            inc[i] = uint32_t((rng() % 4) * sizeof(T));
            at += inc[i] / sizeof(T);
            pos[i] = at;
        }
        std::vector<T> p(n + 1, fill), q(n + 1, fill);
        // The third argument is 12345 where other calls pass 0, yet the expected output is the
        // same, so it must not affect a packed pick.
        set.pick_i(src.data(), p.data(), 12345, n, inc.data());
        // The first pick lands in q[n - 1] and later ones move down. With n = 0 that start would
        // lie before the buffer, hence the guard.
        if (n) set.pick_n(src.data(), q.data() + n - 1, -int64_t(sizeof(T)), n, inc.data());
        for (uint64_t i = 0; i < n; ++i) {
            ASSERT_EQ(std::memcmp(&p[i], &src[pos[i]], sizeof(T)), 0);
            ASSERT_EQ(std::memcmp(&q[n - 1 - i], &src[pos[i]], sizeof(T)), 0);
        }
        ASSERT_EQ(p[n], fill);
        // A destination one element past its source: each element is read after
        // the one before it was written, so the first value runs through all.
        if (n) {
            std::vector<T> r(src.begin(), src.begin() + n + 1);
            std::vector<uint32_t> one(n, uint32_t(sizeof(T)));
            // The first step is 0 so that the first read is r[0]. For n = 2, r[0] goes to r[1],
            // then the new r[1] goes to r[2]; a kernel that loaded several elements ahead would
            // copy old values.
            one[0] = 0;
            set.pick_i(r.data(), r.data() + 1, 0, n, one.data());
            for (uint64_t i = 0; i <= n; ++i) ASSERT_EQ(std::memcmp(&r[i], &src[0], sizeof(T)), 0) << n << " " << i;
        }
    }
}

TEST(PickSampling, AllTypesMatchIndexFormulas)
{
    std::mt19937 rng(51);
    // The generator is shared, so each type continues the sequence and reordering these calls
    // changes the test data.
    check_sampling<uint8_t>(QV_SET(1), rng);
    check_sampling<uint16_t>(QV_SET(2), rng);
    check_sampling<float>(QV_SET(f), rng);
    check_sampling<double>(QV_SET(d), rng);
}

TEST(Replicate, WorkedExamples)
{
    const uint8_t s[] = {7, 8};
    std::vector<uint8_t> d(12, 0);
    npfpix1_replicate_fi(s, d.data(), 2, 5);
    EXPECT_EQ(d, (std::vector<uint8_t>{7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 0, 0}));
    std::vector<uint8_t> z(4, 1);
    // A factor of 0 writes nothing.
    npfpix1_replicate_fi(s, z.data(), 2, 0);
    EXPECT_EQ(z, std::vector<uint8_t>(4, 1));

    const uint8_t t[] = {3, 4};
    std::vector<uint8_t> e(16, 0xAA);
    // The source stride of 1 comes before the destination stride of 8. The 6 copies are adjacent,
    // so the stride separates groups and leaves 2 bytes untouched after each.
    npfpix1_replicate_fn(t, e.data(), 1, 8, 2, 6);
    EXPECT_EQ(e, (std::vector<uint8_t>{3, 3, 3, 3, 3, 3, 0xAA, 0xAA, 4, 4, 4, 4, 4, 4, 0xAA, 0xAA}));

    const uint8_t u[] = {1, 2, 3};
    std::vector<uint8_t> f(12, 0xAA);
    npfpix1_replicate_3n(u, f.data(), 1, 4, 3);
    EXPECT_EQ(f, (std::vector<uint8_t>{1, 1, 1, 0xAA, 2, 2, 2, 0xAA, 3, 3, 3, 0xAA}));

    // The plain copy leaves a buffer that is its own source alone.
    std::vector<uint8_t> same = {9, 8, 7};
    npfpix1_replicate_1i(same.data(), same.data(), 3);
    EXPECT_EQ(same, (std::vector<uint8_t>{9, 8, 7}));
}

TEST(Replicate, FixedAndAnyFactorAgree)
{
    std::mt19937 rng(52);
    using FI = void (*)(const uint8_t *, uint8_t *, uint64_t);
    using FN = void (*)(const uint8_t *, uint8_t *, int64_t, int64_t, uint64_t);
    const FI fi[] = {npfpix1_replicate_1i, npfpix1_replicate_2i, npfpix1_replicate_3i, npfpix1_replicate_4i};
    const FN fn[] = {npfpix1_replicate_1n, npfpix1_replicate_2n, npfpix1_replicate_3n, npfpix1_replicate_4n};
    for (uint64_t n : {0, 1, 3, 4, 5, 13, 64})
        for (uint64_t k = 1; k <= 4; ++k) {
            std::vector<uint8_t> src(3 * n + 1);
            for (auto &v : src) v = uint8_t(rng());
            std::vector<uint8_t> a(k * n + 3, 0xCC), b(k * n + 3, 0xCC);
            fi[k - 1](src.data(), a.data(), n);
            npfpix1_replicate_fi(src.data(), b.data(), n, k);
            // The whole buffers are compared, spare bytes included. Agreement alone would miss a
            // mistake common to both, so the index formula and the first spare byte are checked as
            // well.
            EXPECT_EQ(a, b);
            for (uint64_t m = 0; m < k * n; ++m) ASSERT_EQ(a[m], src[m / k]);
            EXPECT_EQ(a[k * n], 0xCC);
            // Strided: every third source byte, groups 6 bytes apart.
            std::vector<uint8_t> c(6 * n + 1, 0xCC), e(6 * n + 1, 0xCC);
            fn[k - 1](src.data(), c.data(), 3, 6, n);
            npfpix1_replicate_fn(src.data(), e.data(), 3, 6, n, k);
            EXPECT_EQ(c, e);
            // m / 6 is the group and m % 6 the place in it. With k = 2, m = 7 is a copy of src[3]
            // and m = 8 is a gap.
            for (uint64_t m = 0; m < 6 * n; ++m) ASSERT_EQ(c[m], m % 6 < k ? src[3 * (m / 6)] : 0xCC);
        }
}

}  // namespace
