// Building blocks of the element conversion kernels (qv_convert.h) and the
// in-place element kernels (qv_element_inplace.h).
//
// A kernel is a walk over the elements (contiguous, strided with a run-time
// byte stride, or strided with fixed byte strides) that applies a value
// policy to each element. A policy is a small object built once per call from
// the shift and mask arguments; it holds the per-call constants (reciprocal,
// clamp limit, shifted limit, power of two) and maps one source element to
// one destination element. The exported C names are produced from macro lists
// over (source type, destination type, policy, walk) in the convert_*.cpp
// sources.
//
// Every element is read through load_at and written through store_at (byte
// copies the compiler turns into plain loads and stores), so a kernel may run
// with its destination over its source without type-based aliasing trouble.
#pragma once

#include "primitives/target_clones.hpp"
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "primitives/element_types.hpp"

namespace qv::conv {

using i32 = std::int32_t;

// ---------------------------------------------------------------------------
// Walks

// Contiguous: element i at src + i * sizeof(S), dst + i * sizeof(D).
template <typename S, typename D, typename F>
inline void walk_contiguous(const void *src, void *dst, u64 n, const F &f)
{
    const char *s = static_cast<const char *>(src);
    char *d = static_cast<char *>(dst);
    for (u64 i = 0; i < n; ++i)
        store_at<D>(d + i * sizeof(D), f(load_at<S>(s + i * sizeof(S))));
}

// Fixed byte strides known at compile time (may be negative).
template <typename S, typename D, i64 SS, i64 DS, typename F>
inline void walk_fixed(const void *src, void *dst, u64 n, const F &f)
{
    const char *s = static_cast<const char *>(src);
    char *d = static_cast<char *>(dst);
    for (u64 i = 0; i < n; ++i) {
        const i64 k = static_cast<i64>(i);
        store_at<D>(d + k * DS, f(load_at<S>(s + k * SS)));
    }
}

// Run-time byte strides. When both strides equal the element sizes the
// contiguous loop runs instead; both give the same elements in the same order.
template <typename S, typename D, typename F>
inline void walk_strided(const void *src, void *dst, i64 ss, i64 ds, u64 n, const F &f)
{
    if (ss == static_cast<i64>(sizeof(S)) && ds == static_cast<i64>(sizeof(D))) {
        walk_contiguous<S, D>(src, dst, n, f);
        return;
    }
    const char *s = static_cast<const char *>(src);
    char *d = static_cast<char *>(dst);
#pragma GCC unroll 4
    for (u64 i = 0; i < n; ++i) {
        const i64 k = static_cast<i64>(i);
        store_at<D>(d + k * ds, f(load_at<S>(s + k * ss)));
    }
}

// One forward block copy of `bytes`; src == dst is allowed and copies nothing.
inline void block_copy(const void *src, void *dst, u64 bytes)
{
    if (bytes != 0 && src != dst) std::memcpy(dst, src, bytes);
}

// ---------------------------------------------------------------------------
// Byte reversal

inline u16 reverse_bytes(u16 v) { return __builtin_bswap16(v); }
inline u32 reverse_bytes(u32 v) { return __builtin_bswap32(v); }
inline u64 reverse_bytes(u64 v) { return __builtin_bswap64(v); }

template <typename T>
struct reverse_policy {
    reverse_policy(int, u32) {}
    T operator()(T v) const { return reverse_bytes(v); }
};

// Bit-for-bit copy of an element (reals are moved as integers of their size so
// that a NaN keeps its payload).
template <typename T>
struct copy_policy {
    copy_policy(int, u32) {}
    T operator()(T v) const { return v; }
};

// ---------------------------------------------------------------------------
// Integer to integer

// Operation letters of the integer and integer-to-real kernels.
enum : unsigned { op_mask = 1, op_right = 2, op_left = 4, op_scale = 8 };

// v = zero-extended source; AND mask, then shift (count mod 32) in 32 bits;
// the destination keeps the low bits.
//
// When neither side is wider than 16 bits the same value is formed in lanes
// of the wider side's width L (so the loop vectorises over 8- or 16-bit
// lanes): the result's low bits come only from bits below L, and a count at
// or above L gives 0 both ways, so such a count is turned into a zero mask.
template <typename S, typename D, unsigned Ops>
struct int_policy {
    static constexpr bool shifts = (Ops & (op_right | op_left)) != 0;
    static constexpr bool narrow = sizeof(S) <= 2 && sizeof(D) <= 2 && shifts;
    using L = std::conditional_t<narrow, std::conditional_t<(sizeof(S) > sizeof(D)), S, D>, u32>;
    static constexpr int lane_bits = bit_width_of<L>;
    u32 m;
    int s;
    L keep;  // all ones, or 0 when the count empties the lane
    int_policy(int shift, u32 mask)
        : m(mask), s(narrow ? (shift & 31) & (lane_bits - 1) : shift & 31),
          keep((shift & 31) >= lane_bits && narrow ? L{0} : static_cast<L>(~L{0}))
    {
    }
    D operator()(S x) const
    {
        if constexpr (narrow) {
            L v = x;
            if constexpr ((Ops & op_mask) != 0) v = static_cast<L>(v & static_cast<L>(m));
            if constexpr ((Ops & op_right) != 0) v = static_cast<L>(v >> s);
            if constexpr ((Ops & op_left) != 0) v = static_cast<L>(v << s);
            return static_cast<D>(v & keep);
        } else {
            u32 v = x;
            if constexpr ((Ops & op_mask) != 0) v &= m;
            if constexpr ((Ops & op_right) != 0) v >>= s;
            if constexpr ((Ops & op_left) != 0) v <<= s;
            return static_cast<D>(v);
        }
    }
};

// Fixed shift: right by R or left by L bits; shift and mask ignored.
template <typename S, typename D, int R, int L>
struct fixed_shift_policy {
    fixed_shift_policy(int, u32) {}
    D operator()(S x) const { return static_cast<D>((static_cast<u32>(x) >> R) << L); }
};

// ---------------------------------------------------------------------------
// Integer to real

// Real value of an unsigned 32-bit quantity known to be below 2^31 when the
// source is 8 or 16 bits wide (the signed conversion vectorises).
template <typename R, bool Narrow>
inline R to_real(u32 v)
{
    if constexpr (Narrow) return static_cast<R>(static_cast<i32>(v));
    else return static_cast<R>(v);
}

// Mask, shift, convert, scale. For 8- and 16-bit sources the plain left
// shift multiplies by the real power of two 2^s (nothing is lost); for 32-bit
// sources, and in the scaled forms, the value is shifted in 32 bits and the
// unsigned result converted. In the scaled forms the mask argument is K (and
// also the AND mask when masking); the reciprocal 1/K is formed once in R.
template <typename S, typename R, unsigned Ops>
struct int_to_real_policy {
    static constexpr bool narrow = sizeof(S) < 4;
    static constexpr bool real_power = narrow && (Ops & op_left) != 0 && (Ops & op_scale) == 0;
    u32 m;
    int s;
    R p;
    R r;
    int_to_real_policy(int shift, u32 mask)
        : m(mask), s(shift & 31), p(static_cast<R>(static_cast<i64>(1) << (shift & 31))),
          r(static_cast<R>(1) / static_cast<R>(mask))
    {
    }
    R operator()(S x) const
    {
        u32 v = x;
        if constexpr ((Ops & op_mask) != 0) v &= m;
        R out;
        if constexpr ((Ops & op_right) != 0) {
            out = to_real<R, narrow>(v >> s);
        } else if constexpr (real_power) {
            out = to_real<R, true>(v) * p;
        } else if constexpr ((Ops & op_left) != 0) {
            out = to_real<R, false>(v << s);
        } else {
            out = to_real<R, narrow>(v);
        }
        if constexpr ((Ops & op_scale) != 0) out = out * r;
        return out;
    }
};

// ---------------------------------------------------------------------------
// Real to integer

template <typename D>
inline constexpr u32 width_max = static_cast<u32>(max_of<D>);

// Truncation toward zero of a real c with 0 <= c < 2^32 (c below 2^31 for 8-
// and 16-bit destinations), as an unsigned 32-bit value.
// For 32-bit destinations the values from 2^31 up are lowered by 2^31 (an
// exact subtraction in either precision) and the bit put back afterwards, so
// that only the signed 32-bit conversion is needed, which vectorises.
template <typename D, typename R>
inline u32 truncate_nonneg(R c)
{
    if constexpr (sizeof(D) < 4) {
        return static_cast<u32>(static_cast<i32>(c));
    } else {
        // (A select between two real constants here keeps GCC from
        // vectorising; the product with 0 or 1 does not.)
        const i32 high = -static_cast<i32>(c >= R(2147483648.0));  // all ones from 2^31 up
        const R lowered = c - static_cast<R>(high & 1) * R(2147483648.0);
        return static_cast<u32>(static_cast<i32>(lowered)) | (static_cast<u32>(high) & 0x80000000u);
    }
}

// Clamped kernels (a, ar, al; ak, ark, alk).
//  Unscaled: limit = (R)A; x >= limit stores A (shifted), x <= 0 or NaN 0,
//  otherwise trunc(x) (shifted). A above the destination's largest value
//  saturates at that value.
//  Scaled: limit T = (R)(K cut to W) / (R)K; x >= T stores K cut to W
//  (shifted), x <= 0 or NaN 0, otherwise trunc(x * (R)K) cut to W (shifted).
//  Every result is cut to the destination width.
// The loop body has no branch: x is clamped into [0, limit] first (which
// keeps every conversion in range). For 8- and 16-bit destinations the
// clamped value converts to the result at the limit by itself: unscaled
// because A (at most 65535 there) is exact in R, scaled whenever T * K
// truncates to K cut to W (true for every K up to the destination's largest
// value; the constructor checks). Otherwise (32-bit destinations, or an odd
// K: the `fallback` variant) the value at the limit is selected.
template <typename R, typename D, unsigned Ops, bool Select = (sizeof(D) == 4)>
struct clamp_policy {
    static constexpr bool scaled = (Ops & op_scale) != 0;
    using fallback = clamp_policy<R, D, Ops, true>;
    R limit;
    R k;
    R klimit;  // limit * k
    R cap;     // the bound of the converted value: klimit, below 2^32 for 32-bit destinations
    u32 top;   // the result for x at or above the limit
    int s;
    bool plain_top = true;  // the clamped value converts to `top` by itself
    static u32 shifted(u32 v, int s)
    {
        if constexpr ((Ops & op_right) != 0) return v >> s;
        else if constexpr ((Ops & op_left) != 0) return v << s;
        else return v;
    }
    clamp_policy(int shift, u32 mask) : s(shift & 31)
    {
        if constexpr (scaled) {
            const u32 kw = mask & width_max<D>;
            k = static_cast<R>(mask);
            limit = static_cast<R>(kw) / k;
            klimit = limit * k;
            top = shifted(kw, s) & width_max<D>;
            if constexpr (sizeof(D) < 4) plain_top = truncate_nonneg<D>(klimit) == kw;
        } else {
            const u32 a = mask < width_max<D> ? mask : width_max<D>;
            k = 1;
            limit = static_cast<R>(a);
            klimit = limit;
            top = shifted(a, s) & width_max<D>;
        }
        cap = klimit;
        if constexpr (sizeof(D) == 4) {
            plain_top = false;
            // A float limit may round up to 2^32, beyond the conversion's
            // range; values at the limit take `top` anyway, and every value
            // below it is at most the largest real below 2^32.
            const R below = std::nextafter(R(4294967296.0), R(0));
            cap = klimit < below ? klimit : below;
        }
    }
    D operator()(R x) const
    {
        const R c = x > R(0) ? x : R(0);  // negatives, -0, NaN -> 0
        R in;
        if constexpr (scaled) {
            // min(c, T) * K, formed as min(c * K, T * K): rounding is
            // monotonic, so both give the same value.
            const R p = c * k;
            in = p < cap ? p : cap;
        } else {
            in = c < cap ? c : cap;  // in [0, limit]
        }
        if constexpr (!Select) {
            return static_cast<D>(shifted(truncate_nonneg<D>(in), s));
        } else {
            const u32 t = shifted(truncate_nonneg<D>(in) & width_max<D>, s) & width_max<D>;
            const u32 pick_top = 0u - static_cast<u32>(!(c < limit));  // all ones at the limit
            return static_cast<D>((top & pick_top) | (t & ~pick_top));
        }
    }
};

// Unclamped scaled kernels (k, rk, lk): t = x * (R)K truncated toward zero
// into a signed 32-bit integer (8- and 16-bit destinations) or a signed
// 64-bit integer (32-bit destinations); NaN or a product outside that range
// gives 0; t cut to W, then shifted, then cut to W again.
template <typename R, typename D, unsigned Ops>
struct scale_policy {
    R k;
    int s;
    scale_policy(int shift, u32 mask) : k(static_cast<R>(mask)), s(shift & 31) {}
    static bool in_range(R p)
    {
        if constexpr (sizeof(D) < 4) {
            if constexpr (sizeof(R) == 4) return p >= -0x1p31f && p < 0x1p31f;
            else return p > -2147483649.0 && p < 2147483648.0;
        } else {
            if constexpr (sizeof(R) == 4) return p >= -0x1p63f && p < 0x1p63f;
            else return p >= -0x1p63 && p < 0x1p63;
        }
    }
    D operator()(R x) const
    {
        R p = x * k;
        p = in_range(p) ? p : R(0);
        u32 t;
        if constexpr (sizeof(D) < 4) t = static_cast<u32>(static_cast<i32>(p));
        else t = static_cast<u32>(static_cast<u64>(static_cast<i64>(p)));
        t &= width_max<D>;
        if constexpr ((Ops & op_right) != 0) t >>= s;
        if constexpr ((Ops & op_left) != 0) t <<= s;
        return static_cast<D>(t & width_max<D>);
    }
};

// ---------------------------------------------------------------------------
// Real to real

struct float_to_double_policy {
    float_to_double_policy(int, u32) {}
    double operator()(float x) const { return x; }
};

// Rounds to the nearest float; beyond the float range saturates at the
// largest finite float of that sign (infinities included); NaN stays NaN.
// The saturation is a select on the bit pattern: |x| above the largest float
// and not NaN (magnitude bits above those of the largest float, at most those
// of infinity). An integer select vectorises, where a select between reals
// followed by the narrowing conversion does not.
struct double_to_float_policy {
    double_to_float_policy(int, u32) {}
    float operator()(double x) const
    {
        constexpr u64 sign = u64{1} << 63, big = 0x47EFFFFFE0000000ull /* largest float */,
                      inf = 0x7FF0000000000000ull;
        static_assert(std::numeric_limits<float>::max() == std::bit_cast<double>(big));
        const u64 b = std::bit_cast<u64>(x);
        const u64 a = b & ~sign;
        // all ones when big < a <= inf (one unsigned range test)
        const u64 over = u64{0} - static_cast<u64>(a - (big + 1) < inf - big);
        const u64 r = (b & ~over) | (((b & sign) | big) & over);
        return static_cast<float>(std::bit_cast<double>(r));
    }
};

// ---------------------------------------------------------------------------
// Fused conversions (convert_direct.hpp): two kernels and an optional scaling
// in one pass, computing what the kernels compute one after the other.

// Scaling of doubles between two steps: v * factor + offset, kept within
// [lo, hi] (a NaN stays NaN). The general road of a converting copy scales
// its line of doubles with this same function, so both roads round alike
// (a product and a sum, each rounded: the library is built without FMA
// contraction targets).
struct scaling {
    double factor = 1.0, offset = 0.0, lo = 0.0, hi = 0.0;
};
inline double scale_clip(double v, double factor, double offset, double lo, double hi)
{
    double x = v * factor + offset;
    x = x < lo ? lo : x;
    return x > hi ? hi : x;
}

// Per-call constants of a fused kernel.
struct chain_params {
    // First step of an integer source: mask and shifts; for 8- and 16-bit
    // sources converted to reals the left shift is the product with p1 = 2^l1.
    u32 m1 = ~u32{0};
    int r1 = 0, l1 = 0;
    double p1 = 1.0;
    // Second step: the shifts after a clamp.
    int r2 = 0, l2 = 0;
    double limit = 0.0;  // real to integer: the clamp limit min(A, destination maximum)
    scaling mid;
    // The same scaling in float (see float_scale_policy): the factor (or
    // its reciprocal) fk, or the factor split into fk + fk2, and the offset
    // and bounds.
    float fk = 1.0f, fk2 = 0.0f, fo = 0.0f, flo = 0.0f, fhi = 0.0f;
};

// The forms of float_scale_policy: v * fk; v / fk; v * fk + v * fk2, where fk
// keeps the factor's 16 leading significant bits so that the first product
// of an 8-bit value is exact and fk2 is the rest of the factor (the quotient's
// value at the cost of two products: division costs several times a product).
enum class float_scale_form { product, quotient, split };

// 8-bit integers to float with the scaling computed in float, in one of the
// forms above, + fo, kept within [flo, fhi]; without the offset and the bounds
// where Bounded is false (a scaling onto 0..1 needs neither). Eight lanes per
// AVX2 vector instead of four doubles; used only where a check of all 256
// source values has shown that it stores what the computation in double stores.
template <float_scale_form Form, bool Bounded>
struct float_scale_policy {
    float k, k2, o, lo, hi;
    explicit float_scale_policy(const chain_params &p) : k(p.fk), k2(p.fk2), o(p.fo), lo(p.flo), hi(p.fhi) {}
    float operator()(u8 x) const
    {
        const float v = to_real<float, true>(x);
        float q;
        if constexpr (Form == float_scale_form::product) q = v * k;
        else if constexpr (Form == float_scale_form::quotient) q = v / k;
        else q = v * k + v * k2;
        if constexpr (Bounded) {
            q = q + o;
            q = q < lo ? lo : q;
            q = q > hi ? hi : q;
        }
        return q;
    }
};

// Source elements to double, then the scaling (Mid 1, or Mid 2 when its
// bounds lie inside the float range so that a float destination needs no
// saturation), then double to the destination: the float narrowing of
// double_to_float_policy, the double as it is, or the clamp of clamp_policy
// (computed in double, where the limit is exact: the value at the limit
// needs no select) followed by its shift.
// The first step mirrors int_to_real_policy (IntOps: mask and shifts) or
// widens a float exactly.
template <typename S, typename D, bool IntOps, int Mid>
struct real_chain_policy {
    chain_params p;
    explicit real_chain_policy(const chain_params &q) : p(q) {}
    D operator()(S x) const
    {
        if constexpr (std::is_integral_v<S> && std::is_same_v<D, float> && Mid == 0) {
            // Integer to float without scaling: the double of the first step
            // is exact (the 8/16-bit left shift is a product by a power of
            // two that keeps at most 16 significant bits), and narrowing
            // rounds it once without reaching the float limits; converting in
            // float gives that same single rounding.
            if constexpr (!IntOps) {
                return to_real<float, (sizeof(S) < 4)>(x);
            } else {
                const u32 w = (static_cast<u32>(x) & p.m1) >> p.r1;
                if constexpr (sizeof(S) < 4) return to_real<float, true>(w) * static_cast<float>(p.p1);
                else return to_real<float, false>(w << p.l1);
            }
        }
        double v;
        if constexpr (std::is_integral_v<S>) {
            constexpr bool narrow = sizeof(S) < 4;
            if constexpr (IntOps) {
                const u32 w = (static_cast<u32>(x) & p.m1) >> p.r1;
                if constexpr (narrow) v = to_real<double, true>(w) * p.p1;
                else v = to_real<double, false>(w << p.l1);
            } else {
                v = to_real<double, narrow>(x);
            }
        } else {
            v = static_cast<double>(x);
        }
        if constexpr (Mid != 0) v = scale_clip(v, p.mid.factor, p.mid.offset, p.mid.lo, p.mid.hi);
        if constexpr (std::is_same_v<D, float>) {
            if constexpr (Mid == 2) return static_cast<float>(v);
            else return double_to_float_policy(0, 0)(v);
        } else if constexpr (std::is_same_v<D, double>) {
            return v;
        } else {
            const double c = v > 0.0 ? v : 0.0;  // negatives, -0, NaN -> 0
            const double in = c < p.limit ? c : p.limit;
            return static_cast<D>((truncate_nonneg<D>(in) >> p.r2) << p.l2);
        }
    }
};

// Quicker forms of real_chain_policy for particular calls, each storing what
// it stores (fuse picks them unless the plain kernels are asked for).

// Floats to 8- or 16-bit integers, unscaled: the clamp and the truncation in
// float, eight lanes a vector. The clamp limit (at most 65535) is exact in
// float, comparing a float with it or with 0 answers as its double does, and
// truncating a float gives what truncating its double gives.
template <typename D>
struct float_to_narrow_policy {
    static_assert(sizeof(D) < 4);
    float limit;
    int r2, l2;
    explicit float_to_narrow_policy(const chain_params &p)
        : limit(static_cast<float>(p.limit)), r2(p.r2), l2(p.l2)
    {
    }
    D operator()(float x) const
    {
        const float c = x > 0.0f ? x : 0.0f;  // negatives, -0, NaN -> 0
        const float in = c < limit ? c : limit;
        return static_cast<D>((truncate_nonneg<D>(in) >> r2) << l2);
    }
};

// Reals scaled onto integers where the scaling's bounds are lo = +0 and
// hi <= the clamp limit: the four comparisons of the scaling and the clamp
// come to two (NaN, negatives and -0 give 0 both ways; values above hi, hi).
template <typename S, typename D>
struct scaled_to_int_policy {
    double f, o, hi;
    int r2, l2;
    explicit scaled_to_int_policy(const chain_params &p)
        : f(p.mid.factor), o(p.mid.offset), hi(p.mid.hi), r2(p.r2), l2(p.l2)
    {
    }
    D operator()(S x) const
    {
        const double y = static_cast<double>(x) * f + o;
        const double c = y > 0.0 ? y : 0.0;
        const double in = c < hi ? c : hi;
        return static_cast<D>((truncate_nonneg<D>(in) >> r2) << l2);
    }
};

// Integers scaled onto reals where no element value reaches past the bounds
// (checked at the two ends of the element range: the scaling is monotone and
// so is its rounding), and the bounds lie within the float range: no clamp,
// no saturation, and no offset where it is +0 and no product can be -0.
template <typename S, typename D, bool Offset>
struct scaled_from_int_policy {
    double f, o;
    explicit scaled_from_int_policy(const chain_params &p) : f(p.mid.factor), o(p.mid.offset) {}
    D operator()(S x) const
    {
        double v = to_real<double, (sizeof(S) < 4)>(x) * f;
        if constexpr (Offset) v = v + o;
        return static_cast<D>(v);
    }
};

// ---------------------------------------------------------------------------
// In-place element kernels

// Visits data, data + stride, ... reading then writing each element; the
// stride equal to the element size takes the contiguous loop (same result).
template <typename T, typename F>
inline void walk_in_place(void *data, i64 stride, u64 n, const F &f)
{
    char *p = static_cast<char *>(data);
    if (stride == static_cast<i64>(sizeof(T))) {
        for (u64 i = 0; i < n; ++i) store_at<T>(p + i * sizeof(T), f(load_at<T>(p + i * sizeof(T))));
        return;
    }
#pragma GCC unroll 4
    for (u64 i = 0; i < n; ++i) {
        char *e = p + static_cast<i64>(i) * stride;
        store_at<T>(e, f(load_at<T>(e)));
    }
}

// Shift kernels: 0 touches nothing; otherwise the count is shift & 31 on the
// element widened to 32 bits (sign-extended when Arithmetic).
template <typename T, int Dir /* 1 right, 2 arithmetic right, 3 left */>
inline void shift_in_place(void *data, i64 stride, u64 n, int shift)
{
    if (shift == 0) return;
    const int c = shift & 31;
    walk_in_place<T>(data, stride, n, [c](T x) {
        if constexpr (Dir == 1) return static_cast<T>(static_cast<u32>(x) >> c);
        else if constexpr (Dir == 2)
            return static_cast<T>(static_cast<i32>(static_cast<std::make_signed_t<T>>(x)) >> c);
        else return static_cast<T>(static_cast<u32>(x) << c);
    });
}

// AND with the mask cut to the element width; all ones touches nothing.
template <typename T>
inline void mask_in_place(void *data, i64 stride, u64 n, u32 mask)
{
    const T m = static_cast<T>(mask);
    if (m == max_of<T>) return;
    walk_in_place<T>(data, stride, n, [m](T x) { return static_cast<T>(x & m); });
}

template <typename T>
inline void reverse_in_place(void *data, i64 stride, u64 n)
{
    walk_in_place<T>(data, stride, n, [](T x) { return reverse_bytes(x); });
}

// Stores v into every element (a plain byte fill for contiguous bytes).
template <typename T>
inline void fill(void *data, i64 stride, u64 n, T v)
{
    if constexpr (sizeof(T) == 1) {
        if (stride == 1) {
            if (n != 0) std::memset(data, v, n);
            return;
        }
    }
    char *p = static_cast<char *>(data);
    if (stride == static_cast<i64>(sizeof(T))) {
        for (u64 i = 0; i < n; ++i) store_at<T>(p + i * sizeof(T), v);
        return;
    }
#pragma GCC unroll 8
    for (u64 i = 0; i < n; ++i) store_at<T>(p + static_cast<i64>(i) * stride, v);
}

// ---------------------------------------------------------------------------
// Kernel bodies behind the exported names

// Contiguous copies between elements of one size are one block copy.
template <typename S, typename D, typename P>
inline void run_i(const void *src, void *dst, u64 n, int shift, u32 mask)
{
    if constexpr (std::is_same_v<P, int_policy<S, S, 0>>) block_copy(src, dst, n * sizeof(S));
    else walk_contiguous<S, D>(src, dst, n, P(shift, mask));
}

// A policy with a `fallback` variant runs it when its fast form does not
// serve the call's arguments (plain_top false).
template <typename S, typename D, typename P>
inline void run_n(const void *src, void *dst, i64 ss, i64 ds, u64 n, int shift, u32 mask)
{
    const P p(shift, mask);
    if constexpr (requires { typename P::fallback; }) {
        if constexpr (!std::is_same_v<P, typename P::fallback>) {
            if (!p.plain_top) {
                walk_strided<S, D>(src, dst, ss, ds, n, typename P::fallback(shift, mask));
                return;
            }
        }
    }
    walk_strided<S, D>(src, dst, ss, ds, n, p);
}

template <typename S, typename D, i64 SS, i64 DS, typename P>
inline void run_fixed(const void *src, void *dst, u64 n, int shift, u32 mask)
{
    walk_fixed<S, D, SS, DS>(src, dst, n, P(shift, mask));
}

}  // namespace qv::conv

#define QV_BIX_ARGS \
    const void *src, void *dst, int64_t srcstride, int64_t dststride, uint64_t count, int32_t shift, uint32_t mask

// Contiguous, strided and fixed-stride definitions of one exported kernel.
#define QV_BIX_I(NAME, S, D, POLICY) \
    QV_EXPORT void NAME(QV_BIX_ARGS) \
    { (void)srcstride; (void)dststride; qv::conv::run_i<S, D, POLICY>(src, dst, count, shift, mask); }
#define QV_BIX_N(NAME, S, D, POLICY) \
    QV_EXPORT void NAME(QV_BIX_ARGS) \
    { qv::conv::run_n<S, D, POLICY>(src, dst, srcstride, dststride, count, shift, mask); }
// Kernels whose loop is also compiled for AVX2, picked at load time
// on machines that have it (for the conversions whose lanes widen or narrow,
// where twice the vector width pays).
#define QV_BIX_N_WIDE(NAME, S, D, POLICY) \
    QV_AVX2_CLONES static void NAME##_lanes(QV_BIX_ARGS) \
    { qv::conv::run_n<S, D, POLICY>(src, dst, srcstride, dststride, count, shift, mask); } \
    QV_EXPORT void NAME(QV_BIX_ARGS) { NAME##_lanes(src, dst, srcstride, dststride, count, shift, mask); }
#define QV_BIX_I_WIDE(NAME, S, D, POLICY) \
    QV_AVX2_CLONES static void NAME##_lanes(QV_BIX_ARGS) \
    { (void)srcstride; (void)dststride; qv::conv::run_i<S, D, POLICY>(src, dst, count, shift, mask); } \
    QV_EXPORT void NAME(QV_BIX_ARGS) { NAME##_lanes(src, dst, srcstride, dststride, count, shift, mask); }
#define QV_BIX_FIXED(NAME, S, D, SS, DS, POLICY) \
    QV_EXPORT void NAME(QV_BIX_ARGS) \
    { (void)srcstride; (void)dststride; qv::conv::run_fixed<S, D, SS, DS, POLICY>(src, dst, count, shift, mask); }

