// Real point kernels: worked examples, references from the formulas in the
// element's own precision (compared bit for bit, NaN included), and the fill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qv_point_kernels.h"

namespace {

// Runs the float and double point kernels in place over lines of ordinary and special values, and
// holds each result to a formula evaluated on the untouched input. real_cases pairs each kernel
// with its formula and the parameter blocks to try, and check walks through those pairs, padding
// each block to four values before both sides read it. Hand-computed cases go through run, which
// works on copies and returns the changed line. The multi-value fill has a different contract, so
// it gets a test of its own with an element beyond the filled range as a guard.
template <typename T> using K = void (*)(T *, uint64_t, int32_t, int32_t, const T *);

// The memcmp tells -0 from +0, which == would not; any NaN matches any other, whatever its payload
// or sign.
template <typename T>
bool same(T a, T b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

template <typename T>
std::vector<T> values()
{
    // The values 0.2 and 0.4 sit exactly on band limits used below, since both go through the same
    // T conversion, and 0.41 falls just outside. The smallest denormal would expose a flush to
    // zero.
    const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
    return {T(0), T(-0.0), T(0.1), T(0.2), T(0.25), T(0.3), T(0.4), T(0.41), T(0.5), T(0.75), T(1), T(1.5), T(2),
            T(-0.5), T(-1), T(3), T(1e30), T(-1e30), inf, -inf, nan, std::numeric_limits<T>::denorm_min()};
}

template <typename T>
struct RealCase {
    std::string name;
    K<T> k;
    std::function<T(T v, const T *b)> ref;
    std::vector<std::vector<T>> blocks;
};

template <typename T>
std::vector<RealCase<T>> real_cases(K<T> neg, K<T> subb, K<T> addb, K<T> scaleb, K<T> subn, K<T> addn, K<T> scalen,
                                     K<T> thr, K<T> thr2, K<T> set, K<T> mul, K<T> con)
{
    const T nan = std::numeric_limits<T>::quiet_NaN();
    std::vector<std::vector<T>> rng = {{0, 1, T(0.5)}, {-1, 3, 2}, {T(0.2), 1, T(-0.25)}, {0, 1, nan}, {0, 0, 0}};
    std::vector<RealCase<T>> cs;
    // The order of operations decides the rounding, so it is part of the reference. For bounds -1
    // and 3, c is 4 + -2 = 2, and v = 3 gives -1.
    cs.push_back({"neg", neg, [](T v, const T *b) { T c = (b[1] - b[0]) + b[0] * T(2); return c - v; }, rng});
    // A NaN t makes the comparison false and is returned as it is; swapping the operands would
    // return the bound instead.
    cs.push_back({"subbound", subb, [](T v, const T *b) { T t = v - b[2]; return b[0] > t ? b[0] : t; }, rng});
    cs.push_back({"addbound", addb, [](T v, const T *b) { T s = v + b[2]; return b[1] < s ? b[1] : s; }, rng});
    cs.push_back({"scalebound", scaleb,
                  [](T v, const T *b) {
                      T lo = b[0], hi = b[1], f = b[2], p = v * f;
                      // A factor above 1 is bounded only from above, and one in (0, 1] only from
                      // below. Zero, negative and NaN factors fall through to both bounds.
                      if (f > T(1)) return hi < p ? hi : p;
                      if (f > T(0)) return lo > p ? lo : p;
                      p = lo > p ? lo : p;
                      return hi < p ? hi : p;
                  },
                  {{0, 1, 2}, {T(0.2), 1, T(0.5)}, {0, 1, 1}, {0, 1, 0}, {0, 1, -2}, {-1, 1, nan}}});
    cs.push_back({"subnobound", subn, [](T v, const T *b) { return v - b[2]; }, rng});
    cs.push_back({"addnobound", addn, [](T v, const T *b) { return v + b[2]; }, rng});
    cs.push_back({"scalenobound", scalen, [](T v, const T *b) { return v * b[2]; }, rng});
    // Both ends belong to the band. With limits 1 and 0, or a NaN limit, no value qualifies and
    // the line stays unchanged.
    cs.push_back({"threshold", thr, [](T v, const T *b) { return (b[0] <= v && v <= b[1]) ? b[2] : v; },
                  {{T(0.2), T(0.4), 9}, {1, 0, 9}, {nan, 1, 9}}});
    cs.push_back({"threshold2", thr2, [](T v, const T *b) { return (b[0] <= v && v <= b[1]) ? b[2] : b[3]; },
                  {{T(0.2), T(0.4), 1, 0}, {-1, 1, nan, 5}}});
    cs.push_back({"set", set, [](T, const T *b) { return b[0]; }, {{T(0.5)}, {nan}}});
    // Dividing by zero is deliberate here: with {1, 0, 5}, v = 1 gives infinity and is capped to
    // 5, v = -1 stays -infinity, and v = 0 stays NaN.
    cs.push_back({"mul", mul, [](T v, const T *b) { T q = (v * b[0]) / b[1]; return b[2] < q ? b[2] : q; },
                  {{3, 2, 1}, {1, 3, 10}, {1, 0, 5}, {0, 0, 5}}});
    // Contrast takes its quotient in double for both types (a float's
    // product never leaves that range).
    cs.push_back({"contrast", con,
                  [](T v, const T *b) {
                      if (v <= b[0]) return T(0);
                      // These blocks keep b[1] at or above b[0]; with reversed bounds the quotient
                      // would turn negative, while the kernels are expected to step to the top
                      // value, as the worked examples check.
                      double q = ((double(v) - b[0]) * b[2]) / (double(b[1]) - b[0]);
                      return q < b[2] ? T(q) : b[2];
                  },
                  {{T(0.5), 1, 1}, {0, 2, 255}, {1, 1, 1}}});
    return cs;
}

template <typename T>
void check(const std::vector<RealCase<T>> &cs)
{
    for (const auto &c : cs)
        for (auto b : c.blocks) {
            b.resize(4, T(0));
            auto v = values<T>();
            auto line = v;
            // The kernel overwrites line, so v keeps the inputs for the reference. The 3 and 4
            // must not affect the result; run passes zeros in the same places.
            c.k(line.data(), line.size(), 3, 4, b.data());
            for (size_t i = 0; i < v.size(); ++i)
                EXPECT_TRUE(same(line[i], c.ref(v[i], b.data())))
                    << c.name << " v=" << v[i] << " got " << line[i] << " want " << c.ref(v[i], b.data());
            // A count of zero must leave the element alone.
            T one[1] = {T(7)};
            c.k(one, 0, 0, 0, b.data());
            EXPECT_EQ(one[0], T(7)) << c.name;
        }
}

TEST(RealPointKernels, MatchFormulasInTheirPrecision)
{
    // All these kernels share one pointer type, so a swapped argument still compiles and shows up
    // only as a mismatch. Keep the order of real_cases' parameters.
    check(real_cases<float>(npfpixf_neg, npfpixf_subbound, npfpixf_addbound, npfpixf_scalebound, npfpixf_subnobound,
                            npfpixf_addnobound, npfpixf_scalenobound, npfpixf_threshold, npfpixf_threshold2,
                            npfpixf_set, npfpixf_mul, npfpixf_contrast));
    check(real_cases<double>(npfpixd_neg, npfpixd_subbound, npfpixd_addbound, npfpixd_scalebound, npfpixd_subnobound,
                             npfpixd_addnobound, npfpixd_scalenobound, npfpixd_threshold, npfpixd_threshold2,
                             npfpixd_set, npfpixd_mul, npfpixd_contrast));
}

// T is deduced from v alone, which lets callers write b as a bare brace list.
template <typename T, typename Kern>
std::vector<T> run(Kern k, std::vector<T> v, std::vector<T> b)
{
    b.resize(4, T(0));
    k(v.data(), v.size(), 0, 0, b.data());
    return v;
}

TEST(RealPointKernels, WorkedExamples)
{
    using F = std::vector<float>;
    using D = std::vector<double>;
    EXPECT_EQ(run(npfpixf_neg, F{0.25f}, {0, 1}), F{0.75f});
    EXPECT_EQ(run(npfpixf_neg, F{3}, {-1, 3}), F{-1});
    EXPECT_EQ(run(npfpixd_addbound, D{0.75, 0.25}, {0, 1, 0.5}), (D{1, 0.75}));
    EXPECT_EQ(run(npfpixd_subbound, D{0.25}, {0, 1, 0.5}), D{0});
    // 0.75 * 2 = 1.5 is cut to 1, but -0.5 * 2 = -1 stays below the lower bound, which a factor
    // above 1 ignores.
    EXPECT_EQ(run(npfpixf_scalebound, F{0.75f, -0.5f}, {0, 1, 2}), (F{1, -1}));
    EXPECT_EQ(run(npfpixf_scalebound, F{0.3f}, {0.2f, 1, 0.5f}), F{0.2f});
    EXPECT_EQ(run(npfpixf_scalebound, F{-0.5f}, {0, 1, 1}), F{0});
    EXPECT_EQ(run(npfpixd_threshold2, D{0.2, 0.4, 0.41}, {0.2, 0.4, 1, 0}), (D{1, 1, 0}));
    EXPECT_EQ(run(npfpixf_contrast, F{0.5f, 0.75f, 2}, {0.5f, 1, 1}), (F{0, 0.5f, 1}));
    // hi below lo is a step at lo, as for integers: never below 0, nor -inf for a tiny gap.
    EXPECT_EQ(run(npfpixf_contrast, F{0.25f, 0.5f, 0.75f}, {0.5f, 0.25f, 1}), (F{0, 0, 1}));
    EXPECT_EQ(run(npfpixd_contrast, D{0, 1}, {std::numeric_limits<double>::denorm_min(), 0, 1}), (D{0, 1}));
    EXPECT_EQ(run(npfpixf_contrast, F{1}, {1e-45f, -1e-45f, 1}), F{1});
    // A NaN element: contrast gives top, bands never hold it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(run(npfpixf_contrast, F{nan}, {0, 1, 7}), F{7});
    EXPECT_EQ(run(npfpixf_threshold2, F{nan}, {-1, 1, 1, 2}), F{2});
    // A bounded scale by a factor of 0 or below still scales, then bounds on both sides.
    EXPECT_EQ(run(npfpixd_scalebound, D{0.5, 1}, {0.1, 1, 0}), (D{0.1, 0.1}));
    EXPECT_EQ(run(npfpixd_scalebound, D{0.5, -4}, {-1, 1, -1}), (D{-0.5, 1}));
}

TEST(RealPointKernels, MultiValueFillCopiesBits)
{
    const double vals[2] = {0.5, 1.5};
    std::vector<double> a(5, 9);
    // Two elements of two values each fill four slots; the fifth must keep its 9.
    npfpixd_sets(a.data(), 2, 2, 0, vals);
    EXPECT_EQ(a, (std::vector<double>{0.5, 1.5, 0.5, 1.5, 9}));
    const float fv[1] = {-0.0f};
    std::vector<float> b(3, 1);
    npfpixf_sets(b.data(), 2, 1, 0, fv);
    // -0 compares equal to 0, so only the sign bit shows that the bits were copied.
    EXPECT_TRUE(std::signbit(b[0]) && std::signbit(b[1]));
    EXPECT_EQ(b[2], 1.0f);
    // Zero values per element writes nothing, even with a count of 3.
    npfpixf_sets(b.data(), 3, 0, 0, fv);
    EXPECT_EQ(b[2], 1.0f);
}

}  // namespace
