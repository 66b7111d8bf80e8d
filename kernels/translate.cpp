// Table translation, line reversal and curve-table generators.
//
// Translation replaces every element v by table[v] (full) or table[v & m]
// (masked by the bits in use); the table is of the line's own element type.
// The two-buffer forms translate straight from source to destination.
#include "qv_point_kernels.h"

#include <cmath>
#include <cstring>

#include "kernels/point_ops.hpp"

namespace qv {
namespace {

// Mask of a masked translation with bits b. 8/16 bits: the low b bits for b
// from 1 to 32, the whole element for b = 0. 32 bits: 2^b - 1 below 32 (so
// b = 0 maps everything through entry 0), all ones from 32 up.
template <typename T>
inline T xlat_mask(int32_t bits)
{
    u32 b = static_cast<u32>(bits);
    if constexpr (sizeof(T) < 4) return static_cast<T>(0xFFFFFFFFu >> ((32u - b) & 31u));
    else return b >= 32 ? 0xFFFFFFFFu : (1u << b) - 1u;
}

// dst[i] = table[src[i] & m]; src may be dst. Narrow elements go eight bytes
// at a time (16-bit ones sixteen): 64-bit loads (all of them read before any
// is written), then independent look-ups.
template <typename T, bool Masked>
inline void xlat_loop(const T *src, T *dst, u64 n, const T *table, T m)
{
    if constexpr (!Masked) m = max_of<T>;
    u64 i = 0;
    if constexpr (sizeof(T) == 2) {
        // A 16-bit table (128 KB) is read from the second-level cache: the
        // line's next stretch is fetched ahead meanwhile (prefetches never
        // fault past the end), and the results of eight look-ups leave in
        // two stores.
        for (; i + 8 <= n; i += 8) {
            u64 in0, in1;
            std::memcpy(&in0, src + i, 8);
            std::memcpy(&in1, src + i + 4, 8);
            __builtin_prefetch(src + i + 256);
            __builtin_prefetch(dst + i + 256, 1);
            u64 out0 = 0, out1 = 0;
            for (int k = 0; k < 4; ++k) {
                out0 |= u64{table[static_cast<T>(in0 >> (k * 16)) & m]} << (k * 16);
                out1 |= u64{table[static_cast<T>(in1 >> (k * 16)) & m]} << (k * 16);
            }
            std::memcpy(dst + i, &out0, 8);
            std::memcpy(dst + i + 4, &out1, 8);
        }
    }
    if constexpr (sizeof(T) < 4) {
        constexpr int per = 8 / sizeof(T);
        constexpr int w = bit_width_of<T>;
        for (; i + per <= n; i += per) {
            u64 in;
            std::memcpy(&in, src + i, 8);
            for (int k = 0; k < per; ++k) dst[i + k] = table[static_cast<T>(in >> (k * w)) & m];
        }
    }
    for (; i < n; ++i) dst[i] = table[src[i] & m];
}

// A mask that keeps the whole element costs nothing: the loop without it.
template <typename T>
inline void xlat_run(const T *src, T *dst, u64 n, const T *table, T m)
{
    if (m == max_of<T>) xlat_loop<T, false>(src, dst, n, table, m);
    else xlat_loop<T, true>(src, dst, n, table, m);
}

template <typename T>
inline void xlat_run_n(const T *src, T *dst, i64 srcstride, i64 dststride, u64 n, const T *table, T m)
{
    if (srcstride == static_cast<i64>(sizeof(T)) && dststride == static_cast<i64>(sizeof(T))) {
        xlat_run(src, dst, n, table, m);
        return;
    }
    const char *s = reinterpret_cast<const char *>(src);
    char *d = reinterpret_cast<char *>(dst);
    for (u64 i = 0; i < n; ++i) {
        store_at<T>(d, table[load_at<T>(s) & m]);
        s += srcstride;
        d += dststride;
    }
}

// Reverses n contiguous elements in place (a line of an image whose rows
// need not start at a whole element).
template <typename T>
inline void reverse_line(T *line, u64 n)
{
    for (u64 i = 0, j = n - 1; i < n / 2; ++i, --j) {
        const T a = load_at<T>(line + i);
        store_at<T>(line + i, load_at<T>(line + j));
        store_at<T>(line + j, a);
    }
}

// Reverses the n elements at line + i * stride (bytes) in place.
template <typename T>
inline void reverse_line_n(T *line, i64 stride, u64 n)
{
    if (n < 2) return;
    char *a = reinterpret_cast<char *>(line);
    char *b = a + static_cast<i64>(n - 1) * stride;
    for (u64 i = 0; i < n / 2; ++i) {
        T x = load_at<T>(a);
        store_at<T>(a, load_at<T>(b));
        store_at<T>(b, x);
        a += stride;
        b -= stride;
    }
}

// Curve tables. Entries are computed in double precision, truncated toward
// zero to 32 bits (NaN and out-of-range values give 0) and stored at the
// element width.
template <typename T>
void ramp_table(T *table, u64 n, int32_t start, int32_t step)
{
    u32 acc = static_cast<u32>(start);  // accumulates modulo 2^32
    for (u64 i = 0; i < n; ++i, acc += static_cast<u32>(step)) table[i] = static_cast<T>(acc);
}

// Entry i = max / ln(n) * ln(i + 1) + 0.5; the single entry of n = 1 is 0.
template <typename T>
void log_table(T *table, u64 n, u32 max)
{
    if (n == 0) return;
    if (n == 1) { table[0] = 0; return; }
    double s = max / std::log(static_cast<double>(n));
    for (u64 i = n; i-- > 0;) table[i] = static_cast<T>(trunc_to_u32(s * std::log(static_cast<double>(i + 1)) + 0.5));
}

// Entry i = exp(i * ln(max + 1) / n) + 0.5 - 1, max + 1 formed in 32 bits.
template <typename T>
void exp_table(T *table, u64 n, u32 max)
{
    if (n == 0) return;
    if (n == 1) { table[0] = 0; return; }
    double s = std::log(static_cast<double>(static_cast<u32>(max + 1u))) / static_cast<double>(n);
    for (u64 i = n; i-- > 0;) table[i] = static_cast<T>(trunc_to_u32((std::exp(static_cast<double>(i) * s) + 0.5) - 1.0));
}

// Entry i = i^gamma * c / c^gamma + 0.5 with c = n - 1 (as 32 bits); n = 1 gives 0.
template <typename T>
void gamma_table(T *table, u64 n, double gamma)
{
    if (n == 0) return;
    if (n == 1) { table[0] = 0; return; }
    double c = static_cast<u32>(n - 1);
    double p = std::pow(c, gamma);
    for (u64 i = n; i-- > 0;)
        table[i] = static_cast<T>(trunc_to_u32(std::pow(static_cast<double>(i), gamma) * c / p + 0.5));
}

}  // namespace
}  // namespace qv

// The contiguous forms run through one internal loop per type that carries the
// AVX2 clones; only the kernels' own names are exported.
#define QV_DEF_XLAT(L, T)                                                                                    \
    namespace {                                                                                             \
    QV_CLONES void xlat_##L(const T *src, T *dst, uint64_t n, const T *table, T m)                         \
    { qv::xlat_run<T>(src, dst, n, table, m); }                                                            \
    }                                                                                                       \
    QV_EXPORT void npfpix##L##_xlat(T *line, uint64_t n, int32_t, int32_t, const T *table)                 \
    { xlat_##L(line, line, n, table, qv::max_of<T>); }                                                     \
    QV_EXPORT void npfpix##L##_xlats(T *line, uint64_t n, int32_t bits, int32_t, const T *table)           \
    { xlat_##L(line, line, n, table, qv::xlat_mask<T>(bits)); }                                            \
    QV_EXPORT void npfpix##L##_xlat_n(T *line, int64_t stride, uint64_t n, int32_t, int32_t, const T *table) \
    { qv::xlat_run_n<T>(line, line, stride, stride, n, table, qv::max_of<T>); }                            \
    QV_EXPORT void npfpix##L##_xlats_n(T *line, int64_t stride, uint64_t n, int32_t bits, int32_t,          \
                                       const T *table)                                                      \
    { qv::xlat_run_n<T>(line, line, stride, stride, n, table, qv::xlat_mask<T>(bits)); }                  \
    QV_EXPORT void npfpix##L##_2xlat_i(const T *src, T *dst, int64_t, int64_t, uint64_t n, int32_t,         \
                                       const T *table)                                                      \
    { xlat_##L(src, dst, n, table, qv::max_of<T>); }                                                       \
    QV_EXPORT void npfpix##L##_2xlat_n(const T *src, T *dst, int64_t srcstride, int64_t dststride,          \
                                       uint64_t n, int32_t, const T *table)                                 \
    { qv::xlat_run_n<T>(src, dst, srcstride, dststride, n, table, qv::max_of<T>); }                        \
    QV_EXPORT void npfpix##L##_2xlats_i(const T *src, T *dst, int64_t, int64_t, uint64_t n, int32_t bits,   \
                                        const T *table)                                                     \
    { xlat_##L(src, dst, n, table, qv::xlat_mask<T>(bits)); }                                              \
    QV_EXPORT void npfpix##L##_2xlats_n(const T *src, T *dst, int64_t srcstride, int64_t dststride,         \
                                        uint64_t n, int32_t bits, const T *table)                           \
    { qv::xlat_run_n<T>(src, dst, srcstride, dststride, n, table, qv::xlat_mask<T>(bits)); }
QV_FOR_INT_ELEMENTS(QV_DEF_XLAT)

// The two-buffer translation in the masked-kernel form (the block is the table).
#define QV_DEF_MASKED_XLAT(L, T)                                                                             \
    namespace {                                                                                             \
    void masked_xlat_##L(const void *src, void *dst, uint64_t n, uint32_t mask, const void *table)         \
    { xlat_##L(static_cast<const T *>(src), static_cast<T *>(dst), n, static_cast<const T *>(table),       \
               static_cast<T>(mask)); }                                                                     \
    }
QV_FOR_INT_ELEMENTS(QV_DEF_MASKED_XLAT)

qv::masked_point_fn qv::masked_xlat_kernel(int row)
{
    return row == 0 ? masked_xlat_1 : row == 1 ? masked_xlat_2 : row == 2 ? masked_xlat_4 : nullptr;
}

#define QV_DEF_TRANSPOSE(L, T)                                                                     \
    QV_EXPORT void npfpix##L##_transpose(T *line, uint64_t n) { qv::reverse_line(line, n); }      \
    QV_EXPORT void npfpix##L##_transpose_n(T *line, int64_t stride, uint64_t n)                   \
    { qv::reverse_line_n(line, stride, n); }
QV_FOR_ALL_ELEMENTS(QV_DEF_TRANSPOSE)

#define QV_DEF_CURVES(L, T)                                                                        \
    QV_EXPORT void npfpix##L##_patramp(T *table, uint64_t n, int32_t start, int32_t step)         \
    { qv::ramp_table(table, n, start, step); }                                                    \
    QV_EXPORT void npfpix##L##_patlog(T *table, uint64_t n, uint32_t max) { qv::log_table(table, n, max); } \
    QV_EXPORT void npfpix##L##_patexp(T *table, uint64_t n, uint32_t max) { qv::exp_table(table, n, max); } \
    QV_EXPORT void npfpix##L##_patgamma(T *table, uint64_t n, double gamma) { qv::gamma_table(table, n, gamma); }
QV_FOR_NARROW_INT_ELEMENTS(QV_DEF_CURVES)

// Translates 8-bit elements, counts the nonzero results and reports in
// *changed which bits changed anywhere (OR of v ^ table[v]).
QV_EXPORT uint32_t pfpix1_xlatdico(uint8_t *line, uint64_t n, const uint8_t *table, uint32_t *changed)
{
    uint32_t count = 0;
    uint8_t diff = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t v = line[i], r = table[v];
        line[i] = r;
        count += r != 0;
        diff |= static_cast<uint8_t>(v ^ r);
    }
    *changed = diff;
    return count;
}
