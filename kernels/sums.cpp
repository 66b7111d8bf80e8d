// Line reductions: sums into running totals, counts of elements at or above
// a threshold, and the mass pair {sum of values, sum of value x position}.
// None of them writes the line.
#include "qv_sum_kernels.h"

#include "kernels/point_ops.hpp"

namespace qv {
namespace {

// Integer line sum, formed modulo 2^32 and added to *total modulo 2^32.
template <typename T>
inline void sum_u32(const T *data, i64 stride, u64 n, u32 *total)
{
    u32 s = 0;
    if (stride == static_cast<i64>(sizeof(T))) {
        for (u64 i = 0; i < n; ++i) s += data[i];
    } else {
        const char *p = reinterpret_cast<const char *>(data);
        for (u64 i = 0; i < n; ++i, p += stride) s += load_at<T>(p);
    }
    *total += s;
}

// Real line sum in doubles, element by element in ascending order.
template <typename T>
inline void sum_real(const T *data, i64 stride, u64 n, double *total)
{
    double s = 0;
    const char *p = reinterpret_cast<const char *>(data);
    for (u64 i = 0; i < n; ++i, p += stride) s += static_cast<double>(load_at<T>(p));
    *total += s;
}

// Count of v >= t (unsigned for integers; a NaN element is not counted).
// 8- and 16-bit lines count in runs of at most 2^bits - 1 elements into a
// counter of the element's width, so the comparisons stay in full vectors.
template <typename T, typename L>
__attribute__((always_inline)) inline u64 count_at_least(const T *line, u64 n, L t)
{
    if constexpr (sizeof(T) <= 2 && static_cast<T>(-1) > 0) {
        constexpr u64 run = static_cast<T>(-1);
        if (t > run) return 0;
        const T tt = static_cast<T>(t);
        u64 c = 0;
        for (u64 i = 0; i < n; i += run) {
            const u64 m = n - i < run ? n - i : run;
            T k = 0;
            for (u64 j = 0; j < m; ++j) k = static_cast<T>(k + (line[i + j] >= tt));
            c += k;
        }
        return c;
    } else {
        u64 c = 0;
        for (u64 i = 0; i < n; ++i) c += static_cast<L>(line[i]) >= t;
        return c;
    }
}

// Exact mass of an integer line: 64-bit value sum, 128-bit weighted sum with
// positions counted modulo 2^32.
template <typename T>
inline void mass_exact(const T *line, u64 n, u32 x0, double *out)
{
    u64 s = 0;
    unsigned __int128 w = 0;
    u32 x = x0;
    for (u64 i = 0; i < n; ++i, ++x) {
        s += line[i];
        w += static_cast<u64>(line[i]) * x;
    }
    u64 hi = static_cast<u64>(w >> 64), lo = static_cast<u64>(w);
    out[0] = static_cast<double>(s);
    out[1] = static_cast<double>(hi) * 18446744073709551616.0 + static_cast<double>(lo);
}

// Integer line: exact 64-bit value sum; weighted sum in doubles, position a
// double that starts at x0.
template <typename T>
inline void mass_double_int(const T *line, u64 n, u32 x0, double *out)
{
    u64 s = 0;
    double w = 0, x = x0;
    for (u64 i = 0; i < n; ++i, x += 1.0) {
        s += line[i];
        w += static_cast<double>(line[i]) * x;
    }
    out[0] = static_cast<double>(s);
    out[1] = w;
}

template <typename T>
inline void mass_double_real(const T *line, u64 n, u32 x0, double *out)
{
    double s = 0, w = 0, x = x0;
    for (u64 i = 0; i < n; ++i, x += 1.0) {
        double v = line[i];
        s += v;
        w += v * x;
    }
    out[0] = s;
    out[1] = w;
}

}  // namespace
}  // namespace qv

using qv::u32;

#define QV_DEF_SUM4(L, T)                                                                          \
    QV_EXPORT void npfpix##L##_sum4(const T *data, int64_t stride, uint64_t n, uint32_t *total)   \
    { qv::sum_u32(data, stride, n, total); }                                                      \
    namespace {                                                                                    \
    QV_CLONES uint64_t thresholdcnt_##L(const T *line, uint64_t n, uint32_t t)                     \
    { return qv::count_at_least<T, u32>(line, n, t); }                                             \
    }                                                                                              \
    QV_EXPORT uint64_t npfpix##L##_thresholdcnt(const T *line, uint64_t n, uint32_t t, int32_t, int32_t) \
    { return thresholdcnt_##L(line, n, t); }                                                       \
    QV_EXPORT void npfpix##L##_summassl(const T *line, uint64_t n, uint32_t x0, double *out)      \
    { qv::mass_exact(line, n, x0, out); }
QV_FOR_NARROW_INT_ELEMENTS(QV_DEF_SUM4)

#define QV_DEF_SUMMASSD_INT(L, T)                                                                  \
    QV_EXPORT void npfpix##L##_summassd(const T *line, uint64_t n, uint32_t x0, double *out)      \
    { qv::mass_double_int(line, n, x0, out); }
QV_FOR_INT_ELEMENTS(QV_DEF_SUMMASSD_INT)

QV_EXPORT uint64_t npfpix4_thresholdcnt(const uint32_t *line, uint64_t n, int32_t, int32_t, const uint32_t *parms)
{
    return qv::count_at_least<uint32_t, u32>(line, n, parms[0]);
}

#define QV_DEF_REAL_SUMS(L, T)                                                                     \
    QV_EXPORT void npfpix##L##_sum(const T *data, int64_t stride, uint64_t n, double *total)      \
    { qv::sum_real(data, stride, n, total); }                                                     \
    QV_EXPORT uint64_t npfpix##L##_thresholdcnt(const T *line, uint64_t n, int32_t, int32_t, const T *parms) \
    { return qv::count_at_least<T, T>(line, n, parms[0]); }                                      \
    QV_EXPORT void npfpix##L##_summassd(const T *line, uint64_t n, uint32_t x0, double *out)      \
    { qv::mass_double_real(line, n, x0, out); }
QV_FOR_REAL_ELEMENTS(QV_DEF_REAL_SUMS)

// Sums of eighth powers, v^8 formed by seven multiplications from the left.
QV_EXPORT void npfpixd_summassd8(const double *line, uint64_t n, uint32_t x0, double *out)
{
    double s = 0, w = 0, x = x0;
    for (uint64_t i = 0; i < n; ++i, x += 1.0) {
        double v = line[i];
        double p = v * v * v * v * v * v * v * v;
        s += p;
        w += p * x;
    }
    out[0] = s;
    out[1] = w;
}
