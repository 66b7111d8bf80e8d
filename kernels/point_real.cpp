// Real point kernels: every element of a float or double line is replaced by
// a function of that element and a block of the element's own type, computed
// in the element's precision. Most blocks are {lo, hi, k}: the value range of
// the image and the operation's constant.
#include "qv_point_kernels.h"

#include <cmath>
#include <limits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels/point_ops.hpp"

namespace qv {
namespace {

// Reflection within [lo, hi]: c - v with c = (hi - lo) + lo * 2 formed once.
template <typename T>
auto op_neg(const T *p)
{
    T c = (p[1] - p[0]) + p[0] * T(2);
    return [c](T v) -> T { return c - v; };
}

// The bounded forms select a bound only when the comparison with it holds,
// so a NaN result stays NaN.
template <typename T>
auto op_subbound(const T *p)
{
    T lo = p[0], k = p[2];
    return [=](T v) -> T { T t = v - k; return lo > t ? lo : t; };
}
template <typename T>
auto op_addbound(const T *p)
{
    T hi = p[1], k = p[2];
    return [=](T v) -> T { T s = v + k; return hi < s ? hi : s; };
}
template <typename T> auto op_subnobound(const T *p) { T k = p[2]; return [k](T v) -> T { return v - k; }; }
template <typename T> auto op_addnobound(const T *p) { T k = p[2]; return [k](T v) -> T { return v + k; }; }
template <typename T> auto op_scalenobound(const T *p) { T f = p[2]; return [f](T v) -> T { return v * f; }; }

template <typename T>
auto op_threshold(const T *p)
{
    T lo = p[0], hi = p[1], value = p[2];
    return [=](T v) -> T { return (lo <= v && v <= hi) ? value : v; };
}
template <typename T>
auto op_threshold2(const T *p)
{
    T lo = p[0], hi = p[1], in = p[2], out = p[3];
    return [=](T v) -> T { return (lo <= v && v <= hi) ? in : out; };
}
template <typename T> auto op_set(const T *p) { T k = p[0]; return [k](T) -> T { return k; }; }

// Ratio with a ceiling: (v * num) / den, max when max < q.
template <typename T>
auto op_mul(const T *p)
{
    T num = p[0], den = p[1], mx = p[2];
    return [=](T v) -> T { T q = (v * num) / den; return mx < q ? mx : q; };
}

// The contrast quotient ((v - lo) * top) / (hi - lo) of double elements in
// long double, whose range holds every product and difference of doubles: for
// the elements whose double product leaves the normal range (or a gap hi - lo
// past the largest double), where the double quotient would saturate, vanish
// or lose its digits. Out of the double range it is an infinity.
[[gnu::noinline]] double wide_contrast(double v, double lo, double hi, double top)
{
    const long double q = ((static_cast<long double>(v) - lo) * top) / (static_cast<long double>(hi) - lo);
    constexpr long double most = std::numeric_limits<double>::max();
    constexpr double inf = std::numeric_limits<double>::infinity();
    return q > most ? inf : q < -most ? -inf : static_cast<double>(q);
}

// Contrast stretch {lo, hi, top}: 0 at or below lo, else (v - lo) * top /
// (hi - lo), taken only when below top (so a NaN element becomes top). hi <= lo
// (or not above it, NaN) is a step at lo, as for integers: top above it, so a
// gap below 0 never gives negative values (nor -inf when it is tiny).
// The quotient is formed in double: no product of floats leaves its range, so
// a float image gets the double image's quotient rounded once to float.
// Double elements whose product is not a normal double take the quotient in
// long double. This is the whole rule for one element: contrast_line runs it
// where its quicker loops do not apply, and they give its results to the bit.
template <typename T>
auto op_contrast(const T *p)
{
    constexpr double dmax = std::numeric_limits<double>::max(), dmin = std::numeric_limits<double>::min();
    constexpr double tlow = std::numeric_limits<T>::lowest();
    const T lo = p[0];
    const double lod = p[0], hid = p[1], top = p[2], w = hid - lod;
    const bool stretch = p[1] > p[0], wide_gap = !(std::fabs(w) <= dmax);
    return [=](T v) -> T {
        const double n = (v - lod) * top;
        double q = n / w;
        if constexpr (sizeof(T) == sizeof(double)) {
            const double an = std::fabs(n);
            if (__builtin_expect(!(an >= dmin && an <= dmax) || wide_gap, 0)) q = wide_contrast(v, lod, hid, top);
        }
        q = stretch && q < top ? q : top;
        q = q < tlow ? -std::numeric_limits<double>::infinity() : q;
        return v <= lo ? T(0) : static_cast<T>(q);
    };
}

// Runs `fast` along a line (dst[i] = fast(src[i], off); src may be dst) in
// blocks, and works again by `careful` every block in which `fast` set `off`
// for an element (an element whose result it cannot vouch for). The block
// loop has no branch, so it vectorises; in place, a block is formed aside so
// that its sources are still there for the second pass.
template <typename T, typename Fast, typename Careful>
QV_INLINE void checked_blocks(const T *src, T *dst, u64 n, Fast fast, Careful careful)
{
    constexpr u64 block = 256;
    T aside[block];
    for (u64 i = 0; i < n; i += block) {
        const u64 m = n - i < block ? n - i : block;
        const T *s = src + i;
        T *o = src == dst ? aside : dst + i;
        u64 off = 0;
        for (u64 j = 0; j < m; ++j) o[j] = fast(s[j], off);
        if (__builtin_expect(off != 0, 0))
            for (u64 j = 0; j < m; ++j) o[j] = careful(s[j]);
        if (o == aside) __builtin_memcpy(dst + i, aside, m * sizeof(T));
    }
}

// Contrast over a line, dst[i] = op_contrast(src[i]) (src may be dst), by a
// quicker road where lo, hi and top allow one; the choice is made once per
// call, and each road gives op_contrast's result to the bit.
//
// Float, with lo < hi and top >= 0: the double quotient q of an element above
// lo is not negative (or NaN), so op_contrast's bound at the lowest float does
// nothing, and its result min(q, top) rounded to float is min(float(q), top),
// top being a float and rounding keeping order (a NaN q gives top both ways).
// Bounding after the rounding, in float, is what lets the loop vectorise.
// Double, with lo < hi and hi - lo a finite double: an element above lo takes
// the long double quotient only where its product (v - lo) * top is below the
// normal doubles or infinite, and its block is worked again by op_contrast;
// every other element's result is the plain double formula.
// Any other lo, hi or top: op_contrast, element by element.
template <typename T>
QV_INLINE void contrast_line(const T *src, T *dst, u64 n, const T *p)
{
    const auto careful = op_contrast<T>(p);
    if constexpr (sizeof(T) == sizeof(float)) {
        if (!(p[1] > p[0] && p[2] >= 0)) {
            map_either(src, dst, n, careful);
            return;
        }
        const float lo = p[0], top = p[2];
        const double lod = p[0], topd = p[2], w = double(p[1]) - lod;
        map_either(src, dst, n, [=](float v) -> float {
            const float r = static_cast<float>(((v - lod) * topd) / w);
            const float m = r < top ? r : top;
            return v <= lo ? 0.0f : m;
        });
    } else {
        constexpr double dmax = std::numeric_limits<double>::max(), dmin = std::numeric_limits<double>::min();
        const double lo = p[0], top = p[2], w = p[1] - p[0];
        if (!(p[1] > p[0] && w <= dmax)) {
            map_either(src, dst, n, careful);
            return;
        }
        checked_blocks(src, dst, n,
                       [=](double v, u64 &off) -> double {
                           const double prod = (v - lo) * top, q = prod / w;
                           off |= static_cast<u64>((v > lo) & ((prod < dmin) | (prod > dmax)));
                           const double r = q < top ? q : top;
                           return v <= lo ? 0.0 : r;
                       },
                       careful);
    }
}

// Bounded scale {lo, hi, f}. A factor above 1 can only push values of the
// range past hi, a factor in (0, 1] only below lo, so each tests that one
// bound. Any other factor (0, negative, NaN) scales and then bounds on both
// sides, so the line is never left untouched by a bounded scale. The element
// function is handed to `apply`, which runs it along the line.
template <typename T, typename A>
QV_INLINE void scale_bounded(A apply, const T *p)
{
    T lo = p[0], hi = p[1], f = p[2];
    if (f > T(1)) {
        apply([=](T v) -> T { T q = v * f; return hi < q ? hi : q; });
    } else if (f > T(0)) {
        apply([=](T v) -> T { T q = v * f; return lo > q ? lo : q; });
    } else {
        apply([=](T v) -> T {
            T q = v * f;
            q = lo > q ? lo : q;
            return hi < q ? hi : q;
        });
    }
}

template <typename T>
inline void fill_pixels(T *line, u64 npixels, i64 pixies, const T *values)
{
    if (pixies <= 0) return;
    for (u64 k = 0; k < npixels; ++k)
        for (i64 i = 0; i < pixies; ++i)
            __builtin_memcpy(line + k * static_cast<u64>(pixies) + static_cast<u64>(i), values + i, sizeof(T));
}

}  // namespace
}  // namespace qv

// Each kernel's loop is also compiled for AVX2 (twice the lanes for lines
// that sit in the cache); contrast, whose loops wait on divisions,
// for AVX-512 as well.
#define QV_REAL(L, T, NAME, MAKER) \
    QV_CLONES static void run_##L##_##NAME(T *line, uint64_t n, const T *parms) \
    { qv::map_inplace(line, n, qv::MAKER<T>(parms)); } \
    QV_EXPORT void npfpix##L##_##NAME(T *line, uint64_t n, int32_t, int32_t, const T *parms) \
    { run_##L##_##NAME(line, n, parms); }

#define QV_DEF_REAL(L, T)                                                                  \
    QV_REAL(L, T, neg, op_neg)                                                             \
    QV_REAL(L, T, subbound, op_subbound)                                                   \
    QV_REAL(L, T, addbound, op_addbound)                                                   \
    QV_REAL(L, T, subnobound, op_subnobound)                                               \
    QV_REAL(L, T, addnobound, op_addnobound)                                               \
    QV_REAL(L, T, scalenobound, op_scalenobound)                                           \
    QV_REAL(L, T, threshold, op_threshold)                                                 \
    QV_REAL(L, T, threshold2, op_threshold2)                                               \
    QV_REAL(L, T, set, op_set)                                                             \
    QV_REAL(L, T, mul, op_mul)                                                             \
    QV_V4_CLONES static void run_##L##_contrast(T *line, uint64_t n, const T *parms)        \
    { qv::contrast_line(line, line, n, parms); }                                           \
    QV_EXPORT void npfpix##L##_contrast(T *line, uint64_t n, int32_t, int32_t, const T *parms) \
    { run_##L##_contrast(line, n, parms); }                                                \
    QV_CLONES static void run_##L##_scalebound(T *line, uint64_t n, const T *parms)      \
    { qv::scale_bounded<T>([=](auto f) { qv::map_inplace(line, n, f); }, parms); }         \
    QV_EXPORT void npfpix##L##_scalebound(T *line, uint64_t n, int32_t, int32_t, const T *parms) \
    { run_##L##_scalebound(line, n, parms); }                                              \
    QV_EXPORT void npfpix##L##_sets(T *line, uint64_t npixels, int32_t pixies, int32_t, const T *values) \
    { qv::fill_pixels(line, npixels, pixies, values); }
QV_FOR_REAL_ELEMENTS(QV_DEF_REAL)

// ---- Two-buffer kernels of the direct road --------------------------------------------

namespace qv {
namespace {

// dst[i] = f(src[i]) in the masked-kernel form (reals have no mask to apply).
template <typename T, typename Runner>
QV_INLINE void real_two(const void *src, void *dst, u64 n, const void *parms)
{
    const T *s = static_cast<const T *>(src);
    T *d = static_cast<T *>(dst);
    Runner::run([=](auto f) { map_either(s, d, n, f); }, static_cast<const T *>(parms));
}

template <typename T, auto Maker>
struct real_by_maker {
    template <typename A>
    QV_INLINE static void run(A apply, const T *p) { apply(Maker(p)); }
};
template <typename T> struct rr_neg : real_by_maker<T, op_neg<T>> {};
template <typename T> struct rr_subbound : real_by_maker<T, op_subbound<T>> {};
template <typename T> struct rr_addbound : real_by_maker<T, op_addbound<T>> {};
template <typename T> struct rr_subnobound : real_by_maker<T, op_subnobound<T>> {};
template <typename T> struct rr_addnobound : real_by_maker<T, op_addnobound<T>> {};
template <typename T> struct rr_scalenobound : real_by_maker<T, op_scalenobound<T>> {};
template <typename T> struct rr_threshold : real_by_maker<T, op_threshold<T>> {};
template <typename T> struct rr_threshold2 : real_by_maker<T, op_threshold2<T>> {};
template <typename T> struct rr_set : real_by_maker<T, op_set<T>> {};
template <typename T> struct rr_scalebound { template <typename A> QV_INLINE static void run(A a, const T *p) { scale_bounded<T>(a, p); } };

}  // namespace
}  // namespace qv

#define QV_REAL_TWO(L, T, NAME)                                                                            \
    namespace {                                                                                           \
    QV_CLONES void two_##L##_##NAME(const void *src, void *dst, uint64_t n, uint32_t, const void *parms)  \
    { qv::real_two<T, qv::rr_##NAME<T>>(src, dst, n, parms); }                                            \
    }
#define QV_REAL_TWO_ALL(L, T)                                                                              \
    QV_REAL_TWO(L, T, neg) QV_REAL_TWO(L, T, subbound) QV_REAL_TWO(L, T, addbound)                        \
    QV_REAL_TWO(L, T, subnobound) QV_REAL_TWO(L, T, addnobound) QV_REAL_TWO(L, T, scalenobound)           \
    QV_REAL_TWO(L, T, scalebound) QV_REAL_TWO(L, T, threshold) QV_REAL_TWO(L, T, threshold2)              \
    QV_REAL_TWO(L, T, set)                                                                                \
    namespace {                                                                                           \
    QV_V4_CLONES void two_##L##_contrast(const void *src, void *dst, uint64_t n, uint32_t, const void *parms) \
    { qv::contrast_line(static_cast<const T *>(src), static_cast<T *>(dst), n, static_cast<const T *>(parms)); } \
    }
QV_FOR_REAL_ELEMENTS(QV_REAL_TWO_ALL)

#if defined(__x86_64__)
namespace qv {
namespace {

// Elements from lo up to the bound (taken up from the estimate's form, with
// room for its error) may have q below twice the smallest normal float.
inline float near_subnormal_bound(const float_contrast_block &b, double scaled)
{
    const double reach = b.top == 0 ? -HUGE_VAL : b.lo + 4.0 * std::numeric_limits<float>::min() / scaled;
    float small = static_cast<float>(reach);
    if (static_cast<double>(small) < reach) small = std::nextafter(small, HUGE_VALF);
    return small;
}

// Contrast of floats by the gap's reciprocal (see float_contrast_block), eight
// at a time. q, the difference v - lo times top by the reciprocal (formed
// once), is within 4.5 units of the last place of the correctly rounded
// double quotient of the rule (four roundings apart from the rule's product
// and quotient, and the quotient's own); a
// double keeps 29 bits below a float's last place, and where those bits of q
// lie more than 8 units from the halfway pattern 1 << 28 no halfway point lies
// between q and the quotient, so both round to the same float. Near a binade's
// edge the bits are near 0 or all ones, far from the pattern; q below the
// smallest normal float rounds to fewer bits, so an element above lo close
// enough to it for such a q (below a bound found once per call) counts as
// near too. NaN and infinities come out alike both ways. Then the float is
// bounded and stepped as contrast_line does. Elements are worked in blocks of
// 256 (aside, when in place), a block with an element near a halfway point
// again by op_contrast.
__attribute__((target("avx2"))) void float_contrast_lanes(const float *src, float *dst, u64 n,
                                                          const float_contrast_block &b)
{
    const auto careful = op_contrast<float>(b.p);
    const double scaled = b.top * b.recip;
    const float small = near_subnormal_bound(b, scaled);
    const __m256 lo = _mm256_set1_ps(b.p[0]), top = _mm256_set1_ps(b.p[2]), vsmall = _mm256_set1_ps(small);
    const __m256d lod = _mm256_set1_pd(b.lo), scale = _mm256_set1_pd(scaled);
    const __m256i low29 = _mm256_set1_epi32((1 << 29) - 1), shift = _mm256_set1_epi32(8 - (1 << 28)),
                  within = _mm256_set1_epi32(17);
    constexpr u64 block = 256;
    alignas(32) float aside[block];
    for (u64 i = 0; i < n; i += block) {
        const u64 m = n - i < block ? n - i : block, whole = m & ~u64{7};
        const float *s = src + i;
        float *o = src == dst ? aside : dst + i;
        __m256i near = _mm256_setzero_si256();
        for (u64 j = 0; j < whole; j += 8) {
            const __m256 v = _mm256_loadu_ps(s + j);
            const __m256d q0 = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), lod), scale);
            const __m256d q1 = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), lod), scale);
            // The low halves of the eight doubles (in an order of their own).
            const __m256i bits =
                _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(q0), _mm256_castpd_ps(q1), _MM_SHUFFLE(2, 0, 2, 0)));
            near = _mm256_or_si256(near, _mm256_cmpgt_epi32(within, _mm256_and_si256(_mm256_add_epi32(bits, shift), low29)));
            near = _mm256_or_si256(near, _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GT_OQ),
                                                                           _mm256_cmp_ps(v, vsmall, _CMP_LT_OQ))));
            const __m256 r = _mm256_set_m128(_mm256_cvtpd_ps(q1), _mm256_cvtpd_ps(q0));
            const __m256 t = _mm256_min_ps(r, top);
            _mm256_storeu_ps(o + j, _mm256_andnot_ps(_mm256_cmp_ps(v, lo, _CMP_LE_OQ), t));
        }
        for (u64 j = whole; j < m; ++j) o[j] = careful(s[j]);
        if (__builtin_expect(!_mm256_testz_si256(near, near), 0))
            for (u64 j = 0; j < whole; ++j) o[j] = careful(s[j]);
        if (o == aside) __builtin_memcpy(dst + i, aside, m * sizeof(float));
    }
}

// The same with AVX-512: eight doubles a vector, two vectors a step, each
// straight from eight floats loaded and back to eight stored (no moves across
// vector halves), the near elements gathered in vectors and the bound at lo as
// a mask of the conversion. Taken where the processor has AVX-512: there the
// plain contrast runs its copy of the x86-64-v4 level (QV_V4_CLONES), sixteen
// quotients a step, and the eight lanes above were 1.15-1.25 times slower than
// it on a 4096 x 4096 image. A block's last 1 to 15 elements take masked loads
// and stores rather than the rule element by element (a 1000-element row, a
// window's, ended in eight divisions). On an AMD EPYC of family 26 a 1000 x
// 1000 window (in the third-level cache) is bound by these steps' work, about
// twice the time its bytes take to move (stores that bypass the caches, tried,
// took 1.6-1.9 times as long).
#define QV_CONTRAST_V4 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))
// GCC 12 takes the undefined vectors inside its AVX-512 conversion and
// extraction intrinsics for uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// One step of eight elements (those of `live`), in doubles from the floats'
// load to the floats' store: the results, with what tells near elements gathered
// in vectors across the steps of a block, so that no mask leaves its register in
// the loop: `low` keeps the least of the doubles' low 29 bits less the halfway
// pattern (near where below 17; a carry out of the low half changes none of
// them), `band` is set in the lanes of elements above lo and below the bound for
// small quotients. The comparisons of an element are those of its float (each
// float is a double exactly), and min(float(q), top) is float(min(q, top)) for a
// float top (rounding keeps order).
struct contrast16_consts {
    __m512d lo, top, vsmall, scale;
    __m512i low29, shift, ones;
};
template <bool Tail>
QV_CONTRAST_V4 inline __attribute__((always_inline)) void contrast8_step(const float *s, float *o,
                                                                        const contrast16_consts &c, __mmask8 live,
                                                                        __m512i &low, __m512i &band)
{
    const __m512d v = _mm512_cvtps_pd(Tail ? _mm256_maskz_loadu_ps(live, s) : _mm256_loadu_ps(s));
    const __m512d q = _mm512_mul_pd(_mm512_sub_pd(v, c.lo), c.scale);
    const __m512i t = _mm512_and_si512(_mm512_add_epi64(_mm512_castpd_si512(q), c.shift), c.low29);
    low = Tail ? _mm512_mask_min_epu64(low, live, low, t) : _mm512_min_epu64(low, t);
    const __mmask8 above = _mm512_mask_cmp_pd_mask(live, v, c.lo, _CMP_GT_OQ);
    band = _mm512_mask_mov_epi64(band, _mm512_mask_cmp_pd_mask(above, v, c.vsmall, _CMP_LT_OQ), c.ones);
    const __mmask8 keep = static_cast<__mmask8>(~_mm512_cmp_pd_mask(v, c.lo, _CMP_LE_OQ));
    const __m256 r = _mm512_maskz_cvtpd_ps(keep, _mm512_min_pd(q, c.top));
    if constexpr (Tail) _mm256_mask_storeu_ps(o, live, r);
    else _mm256_storeu_ps(o, r);
}

// The last 1 to 15 elements of a block go through one step of masked loads and
// stores (the lanes past them load nothing, store nothing, and count as not
// near): a line whose length is not a multiple of sixteen (a window's rows)
// needs no element-by-element rule at its end.
QV_CONTRAST_V4 void float_contrast_lanes16(const float *src, float *dst, u64 n, const float_contrast_block &b)
{
    const auto careful = op_contrast<float>(b.p);
    const double scaled = b.top * b.recip;
    const float small = near_subnormal_bound(b, scaled);
    const contrast16_consts c{_mm512_set1_pd(b.lo),          _mm512_set1_pd(b.p[2]),          _mm512_set1_pd(small),
                              _mm512_set1_pd(scaled),        _mm512_set1_epi64((1 << 29) - 1), _mm512_set1_epi64(8 - (1 << 28)),
                              _mm512_set1_epi64(-1)};
    const __m512i within = _mm512_set1_epi64(17), none = _mm512_setzero_si512();
    constexpr u64 block = 256;
    alignas(64) float aside[block];
    for (u64 i = 0; i < n; i += block) {
        const u64 m = n - i < block ? n - i : block, whole = m & ~u64{15};
        const float *s = src + i;
        float *o = src == dst ? aside : dst + i;
        __m512i low = c.low29, band = none;
        for (u64 j = 0; j < whole; j += 16) {
            contrast8_step<false>(s + j, o + j, c, 0xFF, low, band);
            contrast8_step<false>(s + j + 8, o + j + 8, c, 0xFF, low, band);
        }
        for (u64 j = whole; j < m; j += 8) {
            const u64 rest = m - j;
            contrast8_step<true>(s + j, o + j, c, static_cast<__mmask8>(rest >= 8 ? 0xFF : (1u << rest) - 1), low, band);
        }
        const bool near = _mm512_cmplt_epu64_mask(low, within) != 0 || _mm512_test_epi64_mask(band, band) != 0;
        if (__builtin_expect(near, 0))
            for (u64 j = 0; j < m; ++j) o[j] = careful(s[j]);
        if (o == aside) __builtin_memcpy(dst + i, aside, m * sizeof(float));
    }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

const bool float_contrast_v4 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                                        __builtin_cpu_supports("avx512dq") &&
                                                        __builtin_cpu_supports("avx512bw") &&
                                                        __builtin_cpu_supports("avx512vl"));

void float_contrast_two_buffers(const void *src, void *dst, u64 n, u32, const void *parms)
{
    const auto &b = *static_cast<const float_contrast_block *>(parms);
    const float *s = static_cast<const float *>(src);
    float *d = static_cast<float *>(dst);
    if (float_contrast_v4) float_contrast_lanes16(s, d, n, b);
    else float_contrast_lanes(s, d, n, b);
}

}  // namespace
}  // namespace qv

// Read at load time, as a namespace-scope constant: a function-local static
// would pull the C++ run time's guarded initialisation into the library.
static const bool float_contrast_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

qv::masked_point_fn qv::float_contrast_kernel() { return float_contrast_avx2 ? float_contrast_two_buffers : nullptr; }
#else
qv::masked_point_fn qv::float_contrast_kernel() { return nullptr; }
#endif

qv::masked_point_fn qv::real_point_kernel(real_op op, bool dbl)
{
#define QV_ROW(NAME) {two_f_##NAME, two_d_##NAME}
    static const masked_point_fn table[][2] = {QV_ROW(neg),        QV_ROW(subbound),     QV_ROW(addbound),
                                               QV_ROW(subnobound), QV_ROW(addnobound),   QV_ROW(scalenobound),
                                               QV_ROW(scalebound), QV_ROW(threshold),    QV_ROW(threshold2),
                                               QV_ROW(set),        QV_ROW(contrast)};
#undef QV_ROW
    const int i = static_cast<int>(op);
    if (i < 0 || i >= static_cast<int>(sizeof table / sizeof table[0])) return nullptr;
    return table[i][dbl ? 1 : 0];
}
