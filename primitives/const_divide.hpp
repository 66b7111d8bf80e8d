// Division by a divisor that stays the same over many numerators: the
// quotient from a multiplication by a precomputed factor and two shifts
// (Granlund and Montgomery's round-up method), which gives floor(x / d) for
// every numerator of the width and every divisor d >= 1. The factor is found
// once per call; the per-element work is a multiply-high, a subtraction, an
// addition and two shifts, which vectorises where a division does not.
//
// For a W-bit divisor d >= 1 let l = ceil(log2 d). Then
//   m  = floor(2^W * (2^l - d) / d) + 1, which is below 2^W,
//   s1 = min(l, 1), s2 = max(l - 1, 0),
//   t  = floor(m * x / 2^W),  x / d = (t + ((x - t) >> s1)) >> s2
// for every W-bit x: m / 2^W + 1 approximates 2^l / d from above closely
// enough that the error stays below one unit in the quotient. t <= x, so
// (x - t) never wraps and the sum never overflows.
//
// Signed quotients truncated toward zero, as C divides, are the unsigned
// quotient of the magnitudes with the sign of the two operands' signs
// combined (`magnitude`).
#pragma once

#include <cmath>

#include "primitives/element_types.hpp"

namespace qv {

// The switch that sends the operations dividing by a call's constant (the
// integer scaling, product and ratio) down their plain per-element division.
inline constexpr const char *kDivideReference = "QV_DIVIDE_REFERENCE";

// x / d for 16-bit unsigned numerators, 1 <= d < 2^16 (16-bit lanes: twice
// as many per vector as udiv32). For vector loops `with_form` hands the
// caller the quotient as a function without run-time shift counts (which
// would widen the lanes): d = 1 is x itself; otherwise s1 = 1, and the shift
// by s2 is the high half of the product with 2^(16 - s2).
struct udiv16 {
    u16 m = 1;
    u16 s1 = 0, s2 = 0;
    u16 k = 0;  // 2^(16 - s2) for s2 >= 1 (kept in the record: a power of two in sight becomes a wide shift)
    udiv16() = default;
    explicit udiv16(u32 d)
    {
        u32 l = 0;
        while (l < 16 && (u32{1} << l) < d) ++l;
        m = static_cast<u16>(((u32{1} << 16) * ((u32{1} << l) - d)) / d + 1);
        s1 = static_cast<u16>(l < 1 ? l : 1);
        s2 = static_cast<u16>(l > 1 ? l - 1 : 0);
        k = static_cast<u16>(s2 ? (u32{1} << (16 - s2)) : 0);
    }
    u16 operator()(u16 x) const
    {
        const u16 t = static_cast<u16>((static_cast<u32>(x) * m) >> 16);
        return static_cast<u16>(static_cast<u16>(t + static_cast<u16>(static_cast<u16>(x - t) >> s1)) >> s2);
    }
    // Calls f with the quotient function of this divisor's form.
    template <typename F>
    void with_form(F f) const
    {
        const u16 mm = m, kk = k;
        auto high = [](u16 a, u16 b) { return static_cast<u16>((static_cast<u32>(a) * b) >> 16); };
        if (s1 == 0) {
            f([](u16 x) { return x; });
        } else if (s2 == 0) {
            f([=](u16 x) {
                const u16 t = high(x, mm);
                return static_cast<u16>(t + static_cast<u16>(static_cast<u16>(x - t) >> 1));
            });
        } else {
            f([=](u16 x) {
                const u16 t = high(x, mm);
                return high(static_cast<u16>(t + static_cast<u16>(static_cast<u16>(x - t) >> 1)), kk);
            });
        }
    }
};

// x / d for 32-bit unsigned numerators, d >= 1.
struct udiv32 {
    u32 m = 1;
    u32 s1 = 0, s2 = 0;
    udiv32() = default;
    explicit udiv32(u32 d)
    {
        u32 l = 0;
        while (l < 32 && (u64{1} << l) < d) ++l;
        // (2^l - d) < 2^32, so the product fits in 64 bits.
        m = static_cast<u32>(((u64{1} << 32) * ((u64{1} << l) - d)) / d + 1);
        s1 = l < 1 ? l : 1;
        s2 = l > 1 ? l - 1 : 0;
    }
    u32 operator()(u32 x) const
    {
        const u32 t = static_cast<u32>((static_cast<u64>(x) * m) >> 32);
        return (t + ((x - t) >> s1)) >> s2;
    }
};

// x / d for 64-bit unsigned numerators, d >= 1 (a 128-bit product per element).
struct udiv64 {
    u64 m = 1;
    u32 s1 = 0, s2 = 0;
    udiv64() = default;
    explicit udiv64(u64 d)
    {
        using u128 = unsigned __int128;
        u32 l = 0;
        while (l < 64 && (u128{1} << l) < d) ++l;
        const u128 span = (u128{1} << l) - d;  // below 2^64
        m = static_cast<u64>(((span << 64) / d) + 1);
        s1 = l < 1 ? l : 1;
        s2 = l > 1 ? l - 1 : 0;
    }
    u64 operator()(u64 x) const
    {
        using u128 = unsigned __int128;
        const u64 t = static_cast<u64>((static_cast<u128>(x) * m) >> 64);
        return (t + ((x - t) >> s1)) >> s2;
    }
};

// floor(x / d) for integers 0 <= x < 2^51 held in doubles, d >= 1 below
// 2^53: the product with 1/d rounded up (r), truncated. x r lies in
// [x/d, x/d (1 + 2^-52)] and its rounding adds at most 2^-53 relatively, so
// the result is at least x/d (or its integer part, if x/d is one) and below
// x/d + x 2^-51 / d < x/d + 1/d, which does not reach the next integer.
struct rdiv64 {
    double r = 1.0;
    rdiv64() = default;
    explicit rdiv64(double d) : r(1.0 / d)
    {
        if (std::fma(r, d, -1.0) < 0.0) r = std::nextafter(r, 2.0);
    }
    double operator()(double x) const { return x * r; }
};

// The same in floats for integers 0 <= x < 2^22 and 1 <= d < 2^24: r is
// within 2^-23 of 1/d relatively, the rounded product within 2^-22 of x/d,
// x 2^-22 / d < 1/d.
struct rdiv32f {
    float r = 1.0f;
    rdiv32f() = default;
    explicit rdiv32f(u32 d) : r(1.0f / static_cast<float>(d))
    {
        // r d has at most 48 significant bits: exact in double.
        if (static_cast<double>(r) * static_cast<double>(d) < 1.0) r = std::nextafter(r, 2.0f);
    }
    float operator()(float x) const { return x * r; }
};

// The magnitude of a signed value as the unsigned type of its width (the
// most negative value gives 2^(W-1)).
template <typename I>
inline auto magnitude(I v)
{
    using U = std::make_unsigned_t<I>;
    return v < 0 ? static_cast<U>(U{0} - static_cast<U>(v)) : static_cast<U>(v);
}

}  // namespace qv
