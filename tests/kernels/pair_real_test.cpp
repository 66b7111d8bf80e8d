// Float and double pair kernels: worked examples, the two clamps with NaN and
// crossed bounds, and every kernel against a reference in the element's precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qv_pair_kernels.h"

namespace {

// Runs kernels that combine a source array with a destination array, the destination being both an
// operand and the place of the result. A table ties each arithmetic kernel to a scalar formula,
// and check_all pushes special values and random pairs through both, first with separate buffers
// and then with one buffer as both operands. The scalar clamps feed those formulas, so a change
// there moves what the kernels are held to. Literal cases pin chosen results without going through
// the formulas, and the overlay kernels, which decide per pixel rather than per element, have
// their own check.
template <typename T>
using pair_fn = void (*)(const T *, T *, size_t, int32_t, int32_t, const T *);

// CH as described: below high, raised to low; otherwise (or NaN) high, low when the bounds cross.
template <typename T>
T ch(T v, T high, T low)
{
    // The test is written as v < high so that NaN fails it and ends at a bound. With high 0 and
    // low 1, -7 is below high and is raised to 1, while 0.5 skips this branch and gets 1 because
    // low > high. A NaN high fails both comparisons that use it and is returned itself.
    if (v < high) return low > v ? low : v;
    return low > high ? low : high;
}
// CL as described: below low, low (high when crossed); above high, high; NaN passes.
template <typename T>
T cl(T v, T high, T low)
{
    // With high 0 and low 1, 0.5 is below low and gives 0, and 2 is above high and gives 0 too.
    // NaN fails both tests and reaches the last return, unlike in ch, which replaces it with a
    // bound.
    if (v < low) return low > high ? high : low;
    if (v > high) return high;
    return v;
}

template <typename T>
bool same(T a, T b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The reference is a plain function pointer, so its lambda cannot capture anything and has to take
// bounds and factors from p.
template <typename T>
struct real_case {
    std::string name;
    pair_fn<T> k;
    T (*ref)(T D, T S, const T *p);
};

// The parameters share one pointer type, so swapped arguments still compile and only show up as
// mismatches. Keep this order in step with QV_REAL_CASES.
template <typename T>
std::vector<real_case<T>> real_cases(pair_fn<T> add, pair_fn<T> sub, pair_fn<T> sub1, pair_fn<T> ave,
                                     pair_fn<T> mn, pair_fn<T> mx, pair_fn<T> addb, pair_fn<T> subb,
                                     pair_fn<T> subb1, pair_fn<T> suba, pair_fn<T> suba1, pair_fn<T> subc,
                                     pair_fn<T> subc1, pair_fn<T> subd, pair_fn<T> subd1, pair_fn<T> subd2,
                                     pair_fn<T> sube, pair_fn<T> sube1, pair_fn<T> subf, pair_fn<T> subf1,
                                     pair_fn<T> prodb, pair_fn<T> ratiob)
{
    // The operand order in the comparisons fixes the NaN result. S < D ? S : D falls back to D, so
    // D 0.5 with S NaN gives 0.5, while the maximum of D NaN and S 0.5 stays NaN.
    return {
        {"pairadd", add, [](T D, T S, const T *) { return T(D + S); }},
        {"pairsub", sub, [](T D, T S, const T *) { return T(D - S); }},
        {"pairsub1", sub1, [](T D, T S, const T *) { return T(S - D); }},
        {"pairave", ave, [](T D, T S, const T *) { return T((D + S) * T(0.5)); }},
        {"pairmin", mn, [](T D, T S, const T *) { return S < D ? S : D; }},
        {"pairmax", mx, [](T D, T S, const T *) { return S > D ? S : D; }},
        {"pairaddb", addb, [](T D, T S, const T *p) { T v = D + S; return p[0] < v ? p[0] : v; }},
        {"pairsubb", subb, [](T D, T S, const T *p) { T v = D - S; return p[1] > v ? p[1] : v; }},
        {"pairsubb1", subb1, [](T D, T S, const T *p) { T v = S - D; return p[1] > v ? p[1] : v; }},
        {"pairsuba", suba, [](T D, T S, const T *) { T v = D - S; return v < 0 ? -v : v; }},
        {"pairsuba1", suba1, [](T D, T S, const T *) { T v = S - D; return v < 0 ? -v : v; }},
        {"pairsubc", subc, [](T D, T S, const T *p) { return T((D - S) * T(0.5) + p[0] * T(0.5)); }},
        {"pairsubc1", subc1, [](T D, T S, const T *p) { return T((S - D) * T(0.5) + p[0] * T(0.5)); }},
        {"pairsubd", subd, [](T D, T S, const T *p) { return ch<T>((D + D) - S, p[0], p[1]); }},
        {"pairsubd1", subd1, [](T D, T S, const T *p) { return ch<T>(((D - S) + (D - S)) + D, p[0], p[1]); }},
        {"pairsubd2", subd2, [](T D, T S, const T *p) { return ch<T>((D - S) * T(4) + D, p[0], p[1]); }},
        {"pairsube", sube, [](T D, T S, const T *p) { return ch<T>((D - S) + p[0] * T(0.5), p[0], p[1]); }},
        {"pairsube1", sube1, [](T D, T S, const T *p) { return ch<T>((S - D) + p[0] * T(0.5), p[0], p[1]); }},
        {"pairsubf", subf, [](T D, T S, const T *p) { return ch<T>(((D - S) + (D - S)) + p[0] * T(0.5), p[0], p[1]); }},
        {"pairsubf1", subf1, [](T D, T S, const T *p) { return ch<T>(((S - D) + (S - D)) + p[0] * T(0.5), p[0], p[1]); }},
        // prodb and ratiob take their own blocks, mapped from the {high, low} test blocks below.
        {"pairprodb", prodb, [](T D, T S, const T *p) {
             // A zero divisor counts as 1 instead of producing infinity. With block {2, -1, 0.5,
             // 0.25, 3, 1, -1} and D = S = 1 the result is (1 * 0.75) / 3 = 0.25, inside the
             // bounds.
             T div = p[4] == T(0) ? T(1) : p[4];
             return cl<T>(((S * p[0] + p[1]) * (D * p[2] + p[3])) / div, p[5], p[6]);
         }},
        {"pairratiob", ratiob, [](T D, T S, const T *p) {
             T m = S * p[2] + p[3];
             // A zero denominator returns the high bound directly, before any clamping. With block
             // {2, 1, -1, 1, 5, -5}, S = 1 makes m zero and gives 5, while S = 0.5 and D = 0.25
             // give 1.5 / 0.5 = 3. A NaN denominator is not equal to zero, so it goes through the
             // division and stays NaN.
             if (m == T(0)) return p[4];
             return cl<T>((D * p[0] + p[1]) / m, p[4], p[5]);
         }},
    };
}

template <typename T>
void check_all(const std::vector<real_case<T>> &cases)
{
    const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
    // Every value meets every other as D and as S, giving 225 pairs. They include inf - inf, which
    // is NaN, and 1e30 * 1e30, which overflows to infinity in float but not in double.
    std::vector<T> vals = {0, -0.0, 0.25, 0.5, 0.75, 1, 1.5, -1, -0.25, 2, 1e30f, -1e30f, inf, -inf, nan};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-2, 2);
    std::vector<T> D, S;
    for (T a : vals)
        for (T b : vals) { D.push_back(a); S.push_back(b); }
    for (int i = 0; i < 999; ++i) { D.push_back(T(u(rng))); S.push_back(T(u(rng))); }
    // {high, low} pairs (crossed and NaN among them), and product/ratio blocks.
    const std::vector<std::vector<T>> bounds = {{1, 0}, {0, 1}, {255, 0}, {0.5, -0.5}, {inf, -inf}, {nan, 0}};
    // In order: a zero divisor, nontrivial scales and offsets, crossed bounds, and a negative
    // divisor.
    const std::vector<std::vector<T>> prod_blocks = {{1, 0, 1, 0, 0, 1, 0}, {2, -1, 0.5, 0.25, 3, 1, -1},
                                                     {1, 0, 1, 0, 1, 0, 1}, {-1, 0.5, 1, 0, -2, 2, 0}};
    // The third block has zero scale and offset for S, so the denominator is zero for finite S and
    // NaN for infinite S. The fourth has crossed bounds.
    const std::vector<std::vector<T>> ratio_blocks = {{1, 0, 1, 0, 1, 0}, {2, 1, -1, 1, 5, -5},
                                                      {1, 0, 0, 0, 1, 0}, {1, 0, 1, 0, 0, 1}};
    for (const auto &c : cases) {
        // The formulas for these two kernels read up to p[6] and p[5], beyond the end of a {high,
        // low} pair, so a kernel with a longer block needs its own choice here.
        const auto &blocks = c.name == "pairprodb" ? prod_blocks : c.name == "pairratiob" ? ratio_blocks : bounds;
        for (const auto &p : blocks) {
            // The kernel overwrites its destination, so it works on a copy and D keeps the
            // original operands for the reference.
            std::vector<T> got = D;
            c.k(S.data(), got.data(), got.size(), 0, 0, p.data());
            for (size_t i = 0; i < D.size(); ++i) {
                T want = c.ref(D[i], S[i], p.data());
                if (!same(got[i], want)) {
                    ADD_FAILURE() << c.name << " D=" << D[i] << " S=" << S[i] << " p0=" << p[0] << " got "
                                  << got[i] << " want " << want;
                    // One report per kernel and block is enough; a wrong formula would otherwise
                    // print over a thousand lines.
                    break;
                }
            }
            // With source and destination the same buffer, both operands are D[i]. A kernel that
            // stored a result before it had read both operands for that element would fail here.
            std::vector<T> self = D;
            c.k(self.data(), self.data(), self.size(), 0, 0, p.data());
            for (size_t i = 0; i < D.size(); ++i)
                if (!same(self[i], c.ref(D[i], D[i], p.data()))) {
                    ADD_FAILURE() << c.name << " in place v=" << D[i];
                    break;
                }
        }
    }
}

// L is pasted into the kernel names and T picks the element type, so the two must agree: f with
// float, d with double.
#define QV_REAL_CASES(L, T) \
    real_cases<T>(npfpix##L##_pairadd, npfpix##L##_pairsub, npfpix##L##_pairsub1, npfpix##L##_pairave, \
                  npfpix##L##_pairmin, npfpix##L##_pairmax, npfpix##L##_pairaddb, npfpix##L##_pairsubb, \
                  npfpix##L##_pairsubb1, npfpix##L##_pairsuba, npfpix##L##_pairsuba1, npfpix##L##_pairsubc, \
                  npfpix##L##_pairsubc1, npfpix##L##_pairsubd, npfpix##L##_pairsubd1, npfpix##L##_pairsubd2, \
                  npfpix##L##_pairsube, npfpix##L##_pairsube1, npfpix##L##_pairsubf, npfpix##L##_pairsubf1, \
                  npfpix##L##_pairprodb, npfpix##L##_pairratiob)

TEST(PairReal, EveryKernelMatchesItsFormula)
{
    check_all<float>(QV_REAL_CASES(f, float));
    check_all<double>(QV_REAL_CASES(d, double));
}

// D is a by-value parameter that serves as a one-element destination, so the caller's value is
// untouched. Taking p by value lets a call pass a braced list.
float one_f(pair_fn<float> k, std::vector<float> p, float D, float S)
{
    k(&S, &D, 1, 0, 0, p.data());
    return D;
}

TEST(PairReal, WorkedExamples)
{
    // The block is high 1, low 0. For pairsubc, (0.75 - 0.25) * 0.5 + 0.5 gives 0.75; for
    // pairsube, 1 - 0 + 0.5 = 1.5 is cut to 1.
    const std::vector<float> unit = {1.0f, 0.0f};
    EXPECT_EQ(one_f(npfpixf_pairsubc, unit, 0.75f, 0.25f), 0.75f);
    EXPECT_EQ(one_f(npfpixf_pairsubc, unit, 0.3f, 0.3f), 0.5f);
    EXPECT_EQ(one_f(npfpixf_pairsube, unit, 0.3f, 0.3f), 0.5f);
    EXPECT_EQ(one_f(npfpixf_pairsube, unit, 1.0f, 0.0f), 1.0f);
    EXPECT_EQ(one_f(npfpixf_pairsubd, unit, 0.5f, 0.75f), 0.25f);
    EXPECT_EQ(one_f(npfpixf_pairsubd, unit, 0.25f, 0.75f), 0.0f);
    EXPECT_EQ(one_f(npfpixf_pairsubd, unit, NAN, 0.75f), 1.0f);
    EXPECT_EQ(one_f(npfpixf_pairsubd, {0.0f, 1.0f}, 0.5f, 0.5f), 1.0f);   // crossed bounds
    EXPECT_EQ(one_f(npfpixf_pairsubd, {0.0f, 1.0f}, -7.0f, 0.5f), 1.0f);
    EXPECT_EQ(one_f(npfpixf_pairaddb, unit, 0.75f, 0.5f), 1.0f);
    EXPECT_EQ(one_f(npfpixf_pairsubb, unit, 0.25f, 0.5f), 0.0f);
    EXPECT_TRUE(std::isnan(one_f(npfpixf_pairaddb, unit, NAN, 0.5f)));
    EXPECT_EQ(one_f(npfpixf_pairmin, unit, 0.5f, NAN), 0.5f);
    EXPECT_TRUE(std::isnan(one_f(npfpixf_pairmax, unit, NAN, 0.5f)));

    // The zero divisor acts as 1, so 2 * 2 = 4 is cut to 1. NaN survives here, whereas pairsubd
    // above turned it into the high bound.
    const std::vector<float> prod = {1, 0, 1, 0, 0, 1.0f, 0.0f};
    EXPECT_EQ(one_f(npfpixf_pairprodb, prod, 0.5f, 0.5f), 0.25f);
    EXPECT_EQ(one_f(npfpixf_pairprodb, prod, 2.0f, 2.0f), 1.0f);
    EXPECT_TRUE(std::isnan(one_f(npfpixf_pairprodb, prod, NAN, 0.5f)));

    const double ratio[] = {1, 0, 1, 0, 1.0, 0.0};
    // The three cases are a zero denominator giving high, 0.25 / 0.5 inside the bounds, and -1 / 1
    // raised to 0. D is set again each time because it holds the previous result.
    double S = 0, D = 0.3;
    npfpixd_pairratiob(&S, &D, 1, 0, 0, ratio);
    EXPECT_EQ(D, 1.0);
    S = 0.5; D = 0.25;
    npfpixd_pairratiob(&S, &D, 1, 0, 0, ratio);
    EXPECT_EQ(D, 0.5);
    S = 1; D = -1;
    npfpixd_pairratiob(&S, &D, 1, 0, 0, ratio);
    EXPECT_EQ(D, 0.0);
}

template <typename T>
void check_overlay(pair_fn<T> overlay, pair_fn<T> overlaz)
{
    // Block {3.0, 0, 0, 1}: (0, 0, 1) keeps the destination, (0, 0.5, 1) replaces it whole.
    const T key[] = {3, 0, 0, 1};
    // The last pixel starts with -0.0, which equals the key 0, so the destination keeps its 7s. In
    // the middle pixel one differing component is enough to replace all three.
    T src[9] = {0, 0, 1, 0, T(0.5), 1, -0.0, 0, 1};
    T dst[9] = {9, 9, 9, 8, 8, 8, 7, 7, 7};
    overlay(src, dst, 9, 0, 0, key);
    const T want[9] = {9, 9, 9, 0, T(0.5), 1, 7, 7, 7};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[i], want[i]) << i;

    // A count stored as 2.9 is taken as 3; a NaN component never equals its key.
    const T key29[] = {T(2.9), 5, 5, 5};
    T s2[6] = {5, 5, 5, 5, std::numeric_limits<T>::quiet_NaN(), 5};
    T d2[6] = {1, 1, 1, 1, 1, 1};
    overlay(s2, d2, 6, 0, 0, key29);
    EXPECT_EQ(d2[0], 1);
    EXPECT_EQ(d2[2], 1);
    EXPECT_EQ(d2[3], 5);
    EXPECT_TRUE(std::isnan(d2[4]));
    EXPECT_EQ(d2[5], 5);

    // Zero keys: zero (and -0.0) elements keep dst, others replace it; bit patterns are copied.
    const T one[] = {1};
    T s3[4] = {0, -0.0, 2, 0};
    T d3[4] = {7, 7, 7, 7};
    T payload;
    if constexpr (sizeof(T) == 4) { uint32_t b = 0x7fc01234u; std::memcpy(&payload, &b, 4); }
    else { uint64_t b = 0x7ff8000000001234ull; std::memcpy(&payload, &b, 8); }
    // The NaN has marked low bits and is later compared with memcmp, because == fails for NaN and
    // would not show whether the bits survived.
    s3[3] = payload;
    overlaz(s3, d3, 4, 0, 0, one);
    EXPECT_EQ(d3[0], 7);
    EXPECT_EQ(d3[1], 7);
    EXPECT_EQ(d3[2], 2);
    EXPECT_EQ(std::memcmp(&d3[3], &payload, sizeof(T)), 0);

    // A count below 1 (or NaN) describes no pixel: nothing changes.
    for (T bad : {T(0), T(0.5), T(-3), std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity()}) {
        const T p[] = {bad, 0, 0};
        T s[3] = {1, 2, 3}, d[3] = {4, 5, 6};
        overlay(s, d, 3, 0, 0, p);
        overlaz(s, d, 3, 0, 0, p);
        EXPECT_EQ(d[0], 4);
        EXPECT_EQ(d[2], 6);
    }
    // n = 0 changes nothing.
    T s[1] = {1}, d[1] = {4};
    overlaz(s, d, 0, 0, 0, one);
    EXPECT_EQ(d[0], 4);
}

TEST(PairReal, Overlay)
{
    check_overlay<float>(npfpixf_pairoverlay, npfpixf_pairoverlaz);
    check_overlay<double>(npfpixd_pairoverlay, npfpixd_pairoverlaz);
}

}  // namespace
