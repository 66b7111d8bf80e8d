// Pieces shared by the colour kernels: strided pixel walks, element access at
// byte addresses, the scale that the bits in use give, and safe stores of
// integers and reals into elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "primitives/element_types.hpp"
#include "qv_colour_kernels.h"

namespace qv::colour {

using i32 = std::int32_t;

// Component k of the pixel at byte address p.
template <typename T>
inline T get(const char *p, int k) { return load_at<T>(p + k * static_cast<int>(sizeof(T))); }
template <typename T>
inline void put(char *p, int k, T v) { store_at<T>(p + k * static_cast<int>(sizeof(T)), v); }

// Calls f(source pixel, destination pixel) for count pixels in ascending order.
// Addresses are formed from the index, so negative strides work and nothing is
// formed beyond the last pixel.
template <typename F>
inline void for_pixels(const void *src, void *dst, i64 ss, i64 ds, u64 count, F f)
{
    const char *s = static_cast<const char *>(src);
    char *d = static_cast<char *>(dst);
    for (u64 i = 0; i < count; ++i) {
        i64 k = static_cast<i64>(i);
        f(s + k * ss, d + k * ds);
    }
}

// 2^n - 1 for the n bits in use that arg points at: 0xFFFFFFFF shifted right by
// 32 - n, the shift count taken modulo 32 (null or 0 gives all 32 bits).
inline u32 bits_mask(const void *arg)
{
    int n = arg ? *static_cast<const int *>(arg) : 0;
    return 0xFFFFFFFFu >> ((32u - static_cast<u32>(n)) & 31u);
}

inline int bits_in_use(const void *arg) { return arg ? *static_cast<const int *>(arg) : 0; }

// The largest value W of a component for the general YCrCb and the clamping
// matrix kernels: the caller's value, or the element's largest value when the
// value does not fit the element (all ones, as for "full width").
template <typename T>
inline i64 value_limit(int value)
{
    u32 w = static_cast<u32>(value);
    return w > static_cast<u32>(max_of<T>) ? static_cast<i64>(max_of<T>) : static_cast<i64>(w);
}

// Floor division of a by a positive b.
inline i64 floor_div(i64 a, i64 b)
{
    i64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Truncation of a real toward zero to 64 bits, saturating at the ends of the
// range (NaN gives 0).
inline i64 trunc_to_i64(double x)
{
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x >= -9223372036854775808.0) return static_cast<i64>(x);
    return x < 0 ? INT64_MIN : 0;
}

// A non-negative real stored in an unsigned element: truncated, kept in 0..max
// (NaN gives 0).
template <typename T>
inline T store_clamped(double x)
{
    constexpr double top = static_cast<double>(max_of<T>);
    if (!(x > 0)) return T{0};
    if (x >= top) return max_of<T>;
    return static_cast<T>(static_cast<u64>(x));
}

}  // namespace qv::colour
