// Real point kernels: every element of a float or double line is replaced by
// a function of that element and a block of the element's own type, computed
// in the element's precision. Most blocks are {lo, hi, k}: the value range of
// the image and the operation's constant.
#include "qv_point_kernels.h"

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

// Contrast stretch {lo, hi, top}: 0 at or below lo, else (v - lo) * top /
// (hi - lo), taken only when below top (so a NaN element becomes top). The
// quotient is formed for every element and the two tests select (no branch,
// so the loop vectorises).
template <typename T>
auto op_contrast(const T *p)
{
    T lo = p[0], top = p[2], w = p[1] - p[0];
    return [=](T v) -> T {
        T q = ((v - lo) * top) / w;
        q = q < top ? q : top;
        return v <= lo ? T(0) : q;
    };
}

// Bounded scale {lo, hi, f}. A factor above 1 can only push values of the
// range past hi, a factor in (0, 1] only below lo, so each tests that one
// bound. Any other factor (0, negative, NaN) scales and then bounds on both
// sides, so the line is never left untouched by a bounded scale.
template <typename T>
void scale_bounded(T *line, u64 n, const T *p)
{
    T lo = p[0], hi = p[1], f = p[2];
    if (f > T(1)) {
        map_inplace(line, n, [=](T v) -> T { T q = v * f; return hi < q ? hi : q; });
    } else if (f > T(0)) {
        map_inplace(line, n, [=](T v) -> T { T q = v * f; return lo > q ? lo : q; });
    } else {
        map_inplace(line, n, [=](T v) -> T {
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
// that sit in the cache).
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
    QV_REAL(L, T, contrast, op_contrast)                                                   \
    QV_CLONES static void run_##L##_scalebound(T *line, uint64_t n, const T *parms)      \
    { qv::scale_bounded(line, n, parms); }                                                 \
    QV_EXPORT void npfpix##L##_scalebound(T *line, uint64_t n, int32_t, int32_t, const T *parms) \
    { run_##L##_scalebound(line, n, parms); }                                              \
    QV_EXPORT void npfpix##L##_sets(T *line, uint64_t npixels, int32_t pixies, int32_t, const T *values) \
    { qv::fill_pixels(line, npixels, pixies, values); }
QV_FOR_REAL_ELEMENTS(QV_DEF_REAL)
