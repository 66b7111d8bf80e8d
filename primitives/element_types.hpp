// Element types and the letters that name them in exported kernel names.
//
// A kernel family is written once as a template over its element type(s);
// its C names are produced by expanding one of the lists below with a small
// macro that defines an extern "C" wrapper calling the template (which the
// compiler inlines, so the wrapper is the kernel). See docs/ARCHITECTURE.md.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qv {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

// Width in bits of an integer element type.
template <typename T>
inline constexpr int bit_width_of = static_cast<int>(sizeof(T) * 8);

// Largest value of an unsigned integer element.
template <typename T>
inline constexpr T max_of = static_cast<T>(~T{0});

template <typename T>
inline constexpr bool is_real_element = std::is_floating_point_v<T>;

// Reads / writes an element at a byte address (for strided kernels).
template <typename T>
inline T load_at(const void *p) { T v; __builtin_memcpy(&v, p, sizeof v); return v; }
template <typename T>
inline void store_at(void *p, T v) { __builtin_memcpy(p, &v, sizeof v); }

// Advances a pointer by a signed byte stride.
template <typename P>
inline P *byte_step(P *p, i64 bytes)
{
    using B = std::conditional_t<std::is_const_v<P>, const char, char>;
    return reinterpret_cast<P *>(reinterpret_cast<B *>(p) + bytes);
}

}  // namespace qv

// Type lists for the X-macro expansion of kernel families: X(letter, C type).
#define QV_FOR_INT_ELEMENTS(X) X(1, std::uint8_t) X(2, std::uint16_t) X(4, std::uint32_t)
#define QV_FOR_REAL_ELEMENTS(X) X(f, float) X(d, double)
#define QV_FOR_ALL_ELEMENTS(X) QV_FOR_INT_ELEMENTS(X) QV_FOR_REAL_ELEMENTS(X)

// Marks a function defined in C++ with a C name exported from the library.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))
