// Shared pieces of the per-element line kernels: the loops that apply a
// function of one element along a line (in place, contiguous two-buffer and
// strided two-buffer), the conversion of a real result to a stored integer,
// and the type list of the kernels served only for 8- and 16-bit elements.
#pragma once

#include <cmath>
#include <cstdint>

#include "primitives/element_types.hpp"

// Kernels served for 8- and 16-bit elements only: X(letter, C type).
#define QV_FOR_NARROW_INT_ELEMENTS(X) X(1, std::uint8_t) X(2, std::uint16_t)

// Hot 8/16-bit kernels get an AVX2 clone next to the baseline code; the
// dynamic loader picks one once per process.
#if defined(__x86_64__) && !defined(__clang__)
#define QV_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_CLONES
#endif

namespace qv {

// line[i] = f(line[i]) for i = 0 .. n-1.
template <typename T, typename F>
inline void map_inplace(T *line, u64 n, F f)
{
    for (u64 i = 0; i < n; ++i) line[i] = f(line[i]);
}

// dst[i] = f(src[i]); src may be dst (each element is read before it is written).
template <typename T, typename F>
inline void map_two(const T *src, T *dst, u64 n, F f)
{
    for (u64 i = 0; i < n; ++i) dst[i] = f(src[i]);
}

// The same with signed byte strides on both sides.
template <typename T, typename F>
inline void map_two_n(const T *src, T *dst, i64 srcstride, i64 dststride, u64 n, F f)
{
    if (srcstride == static_cast<i64>(sizeof(T)) && dststride == static_cast<i64>(sizeof(T))) {
        map_two(src, dst, n, f);
        return;
    }
    const char *s = reinterpret_cast<const char *>(src);
    char *d = reinterpret_cast<char *>(dst);
    for (u64 i = 0; i < n; ++i) {
        store_at<T>(d, f(load_at<T>(s)));
        s += srcstride;
        d += dststride;
    }
}

// A real result truncated toward zero to a 32-bit integer (its low 32 bits,
// so negative results wrap as two's complement); NaN and magnitudes beyond
// 2^63 give 0 instead of undefined behaviour.
inline u32 trunc_to_u32(double x)
{
    if (!(std::fabs(x) < 9223372036854775808.0)) return 0;
    return static_cast<u32>(static_cast<i64>(x));
}

}  // namespace qv
