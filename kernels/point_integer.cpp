// Integer point kernels: every element of a line of unsigned 8-, 16- or 32-bit
// integers is replaced by a function of that element and the kernel's block.
//
// Each operation is a maker that reads the block once and returns the element
// function; the exported kernels apply it in place, from a contiguous source
// or between strided buffers. Arithmetic is done in 32 bits (64 where named)
// and the result is stored at the element width.
#include "qv_point_kernels.h"

#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels/point_ops.hpp"

namespace qv {
namespace {

template <typename T>
inline constexpr u32 top_of = static_cast<u32>(max_of<T>);

template <typename T> auto op_and(const u32 *p) { T k = static_cast<T>(p[0]); return [k](T v) -> T { return v & k; }; }
template <typename T> auto op_or(const u32 *p) { T k = static_cast<T>(p[0]); return [k](T v) -> T { return v | k; }; }
template <typename T> auto op_xor(const u32 *p) { T k = static_cast<T>(p[0]); return [k](T v) -> T { return v ^ k; }; }
template <typename T> auto op_neg(const u32 *p) { T k = static_cast<T>(p[0]); return [k](T v) -> T { return static_cast<T>(k - v); }; }
template <typename T> auto op_not(const u32 *) { return [](T v) -> T { return static_cast<T>(~v); }; }
template <typename T> auto op_addmodulo(const u32 *p) { T k = static_cast<T>(p[0]); return [k](T v) -> T { return static_cast<T>(v + k); }; }
template <typename T> auto op_submodulo(const u32 *p) { T k = static_cast<T>(p[0]); return [k](T v) -> T { return static_cast<T>(v - k); }; }

// Saturating add and subtract. The results are those of the 32-bit forms
// below; the common cases are done at the element width, as a minimum and an
// add (or a maximum and a subtract), which vectorise to a few instructions.
// Each runner picks its element function per call and hands it to `apply`,
// which runs it along the line (in place, or masked from a source).

// Sum formed in 32 bits (wrapping), saturated at the element's maximum.
template <typename T, typename A>
QV_INLINE void run_addbound_full(A apply, const u32 *p)
{
    constexpr u32 M = top_of<T>;
    u32 k = p[0];
    if (k <= M) {
        T kk = static_cast<T>(k), lim = static_cast<T>(M - k);
        apply([=](T v) -> T { return static_cast<T>((v < lim ? v : lim) + kk); });
    } else if (k <= 0xFFFFFFFFu - M) {
        apply([](T) -> T { return static_cast<T>(M); });  // never wraps, always >= M + 1
    } else {
        T c = static_cast<T>(0u - k);  // v + k wraps to v - c exactly when v >= c
        apply([=](T v) -> T { return v >= c ? static_cast<T>(v - c) : static_cast<T>(M); });
    }
}

// Sum formed in 32 bits (wrapping), saturated at the block's maximum, stored
// at the element width.
template <typename T, typename A>
QV_INLINE void run_addbound(A apply, const u32 *p)
{
    constexpr u32 M = top_of<T>;
    u32 k = p[0], mx = p[1];
    if (k <= M && mx <= M) {
        T kk = static_cast<T>(k), lim = static_cast<T>(M - k), top = static_cast<T>(mx);
        apply([=](T v) -> T {
            T s = static_cast<T>((v < lim ? v : lim) + kk);
            return s < top ? s : top;
        });
    } else {
        apply([=](T v) -> T {
            u32 s = static_cast<u32>(v) + k;
            return static_cast<T>(s > mx ? mx : s);
        });
    }
}

// v - k when v > k (unsigned 32-bit compare), else 0.
template <typename T, typename A>
QV_INLINE void run_subbound0(A apply, const u32 *p)
{
    u32 k = p[0];
    if (k >= top_of<T>) {
        apply([](T) -> T { return 0; });
    } else {
        T kk = static_cast<T>(k);
        apply([=](T v) -> T { return static_cast<T>((v > kk ? v : kk) - kk); });
    }
}

// The plain element functions in the runners' form.
template <typename T, auto Maker>
struct by_maker {
    template <typename A>
    QV_INLINE static void run(A apply, const u32 *p) { apply(Maker(p)); }
};

template <typename T> auto op_shr1(const u32 *) { return [](T v) -> T { return static_cast<T>(v >> 1); }; }

// Only the count's low five bits are used; the shift is done in 32 bits, so
// narrow elements shifted by their width or more become 0.
template <typename T>
auto op_shl(const u32 *p)
{
    u32 s = p[0] & 31;
    return [s](T v) -> T { return static_cast<T>(static_cast<u32>(v) << s); };
}
template <typename T>
auto op_shr(const u32 *p)
{
    u32 s = p[0] & 31;
    return [s](T v) -> T { return static_cast<T>(static_cast<u32>(v) >> s); };
}

// Field width of a rotation: 1 .. W; any other value rotates the whole element.
template <typename T>
inline u32 rotation_field(u32 bits)
{
    return (bits >= 1 && bits <= static_cast<u32>(bit_width_of<T>)) ? bits : bit_width_of<T>;
}

// Rotation of the low b bits of x (x has no bits above them) by r < b places left.
inline u32 field_rotl(u32 x, u32 r, u32 b, u32 fm)
{
    if (r == 0) return x;
    return ((x << r) | (x >> (b - r))) & fm;
}

// Rotate left within the low `bits` bits, `count` single steps: the bit that
// leaves the field at the top re-enters at bit 0, bits above the field move
// up and leave the element. Field and upper bits never mix, so the result is
// the field rotated by count mod bits and the upper bits shifted by count.
template <typename T>
auto op_rotl(const u32 *p)
{
    constexpr u32 W = bit_width_of<T>;
    u32 count = p[0], b = rotation_field<T>(p[1]);
    u32 fm = b == 32 ? 0xFFFFFFFFu : (1u << b) - 1;
    u32 r = count % b;
    bool gone = count >= W;  // the bits above the field have all left
    u32 up = gone ? 0 : count;
    return [=](T v) -> T {
        u32 x = v;
        u32 high = gone ? 0u : static_cast<u32>(static_cast<u64>(x & ~fm) << up);
        return static_cast<T>(field_rotl(x & fm, r, b, fm) | high);
    };
}

// Rotate right within the low `bits` bits, `count` single steps
// v <- (v >> 1) | ((v & 1) << (bits - 1)). Bits above the field drift down
// into it; after W - bits steps none is left and the rest is a plain rotation
// of the field, so at most W - bits steps are taken one at a time.
template <typename T>
auto op_rotr(const u32 *p)
{
    constexpr u32 W = bit_width_of<T>;
    u32 count = p[0], b = rotation_field<T>(p[1]);
    u32 fm = b == 32 ? 0xFFFFFFFFu : (1u << b) - 1;
    u32 slow = count < W - b ? count : W - b;
    u32 r = (count - slow) % b;
    u32 rl = r == 0 ? 0 : b - r;  // right by r = left by b - r
    return [=](T v) -> T {
        u32 x = v;
        for (u32 i = 0; i < slow; ++i) x = (x >> 1) | ((x & 1u) << (b - 1));
        // Bits above the field remain only when every step was taken above.
        return static_cast<T>(field_rotl(x & fm, rl, b, fm) | (x & ~fm));
    };
}

template <typename T>
auto op_msb(const u32 *p)
{
    T value = static_cast<T>(p[0]), mask = static_cast<T>(p[1]);
    return [=](T v) -> T { return (v & mask) != 0 ? value : T{0}; };
}

template <typename T>
auto op_threshold(const u32 *p)
{
    T lo = static_cast<T>(p[0]), hi = static_cast<T>(p[1]), value = static_cast<T>(p[2]);
    return [=](T v) -> T { return (v >= lo && v <= hi) ? value : v; };
}

template <typename T>
auto op_threshold2(const u32 *p)
{
    T lo = static_cast<T>(p[0]), hi = static_cast<T>(p[1]);
    T in = static_cast<T>(p[2]), out = static_cast<T>(p[3]);
    return [=](T v) -> T { return (v >= lo && v <= hi) ? in : out; };
}

// The same band test with a bound at the end of the element range left out
// (a one-sided test), which is all a binary threshold needs.
template <typename T, typename A>
QV_INLINE void run_threshold2(A apply, const u32 *p)
{
    T lo = static_cast<T>(p[0]), hi = static_cast<T>(p[1]);
    T in = static_cast<T>(p[2]), out = static_cast<T>(p[3]);
    if (hi == max_of<T>) apply([=](T v) -> T { return v >= lo ? in : out; });
    else if (lo == 0) apply([=](T v) -> T { return v <= hi ? in : out; });
    else apply(op_threshold2<T>(p));
}

template <typename T> auto op_set(const u32 *p) { T k = static_cast<T>(p[0]); return [k](T) -> T { return k; }; }

// Scale by num/den with a ceiling. The product wraps in 32 bits (mul) or is
// exact in 64 bits (mull); the whole quotient is compared with max.
// The operation refuses den = 0; a direct call with den = 0 takes the
// quotient as beyond every bound and stores max.
template <typename T>
auto op_mul(const u32 *p)
{
    u32 num = p[0], den = p[1], mx = p[2];
    return [=](T v) -> T {
        u32 q = (num * static_cast<u32>(v)) / den;
        return static_cast<T>(q > mx ? mx : q);
    };
}
template <typename T>
auto op_mull(const u32 *p)
{
    u64 num = p[0], den = p[1], mx = p[2];
    return [=](T v) -> T {
        u64 q = (num * static_cast<u64>(v)) / den;
        return static_cast<T>(q > mx ? mx : q);
    };
}

// Contrast stretch {lo, hi, max}: v <= lo gives 0, else (v - lo) * max /
// (hi - lo) capped at max; the product is 32-bit for 8-bit elements and
// 64-bit for 16-bit ones. When hi <= lo the stretch has no width: it is a
// step at lo (0 at or below, max above), never a division by zero or by a
// wrapped difference.
template <typename T>
auto op_contrast(const u32 *p)
{
    u32 lo = p[0], hi = p[1], mx = p[2];
    u32 den = hi - lo;
    bool step = hi <= lo;
    return [=](T v) -> T {
        u32 w = v;
        if (w <= lo) return 0;
        if (step) return static_cast<T>(mx);
        u64 q;
        if constexpr (sizeof(T) == 1) q = static_cast<u32>((w - lo) * mx) / den;
        else q = static_cast<u64>(w - lo) * mx / den;
        return static_cast<T>(q > mx ? mx : q);
    };
}

// Gamma {g, max}: e = g / 1000, v becomes max / max^e * v^e + 0.5 truncated,
// capped at max (values above max, and a NaN from an overflowing power,
// never reach an undefined conversion). Where max^e overflows, the same value
// is taken as max * (v / max)^e, so that max stays max.
template <typename T>
auto op_gamma(const u32 *p)
{
    double e = p[0] / 1000.0;
    u32 mx = p[1];
    double mxd = mx;
    double pm = std::pow(mxd, e);
    bool ratio = !std::isfinite(pm);
    double s = mxd / pm;
    return [=](T v) -> T {
        double vd = static_cast<double>(v);
        double r = (ratio ? mxd * std::pow(vd / mxd, e) : s * std::pow(vd, e)) + 0.5;
        if (r < mxd) return static_cast<T>(static_cast<u32>(r));
        return static_cast<T>(r >= mxd ? mx : 0u);
    };
}

// Contrast about a pivot, double block {lo, hi, pivot, gain}.
template <typename T>
auto op_contrastpivot(const double *p)
{
    double lo = p[0], hi = p[1], pivot = p[2], gain = p[3];
    double below = (lo < hi ? lo : hi) + 0.5, above = hi + 0.5;
    return [=](T v) -> T {
        double r = (static_cast<double>(v) - pivot) * gain + pivot;
        double x = r < lo ? below : (r > hi ? above : r + 0.5);
        return static_cast<T>(trunc_to_u32(x));
    };
}

template <typename T> auto op_gray(const u32 *) { return [](T v) -> T { return static_cast<T>(v ^ (v >> 1)); }; }

// Each result bit is the XOR of the same and all higher bits of v.
template <typename T>
auto op_gray1(const u32 *)
{
    return [](T v) -> T {
        u32 b = static_cast<u32>(v);
        b ^= b >> 1;
        b ^= b >> 2;
        b ^= b >> 4;
        b ^= b >> 8;
        b ^= b >> 16;
        return static_cast<T>(b);
    };
}

inline u64 reverse64(u64 x)
{
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
    return (x >> 32) | (x << 32);
}

// Bit reversal {bits}: bits times, the result moves left by one and takes the
// lowest bit of v, and v moves right by one. Bit j of v thus lands at
// bits - 1 - j, kept only below the element width: for bits <= W the low bits
// bits are reversed, above W the reversed element moves up, and bits = 0 or
// bits >= 64 (every position at or beyond 32) give 0.
template <typename T>
auto op_reverse(const u32 *p)
{
    u32 bits = p[0];
    bool zero = bits == 0 || bits >= 64;
    u32 s = zero ? 0 : 64 - bits;
    return [=](T v) -> T { return zero ? T{0} : static_cast<T>(reverse64(v) >> s); };
}

// Multi-value fill: npixels pixels of `pixies` elements each.
template <typename T, typename V>
inline void fill_pixels(T *line, u64 npixels, i64 pixies, const V *values)
{
    if (pixies <= 0) return;
    if (pixies == 1) {
        T k = static_cast<T>(values[0]);
        for (u64 i = 0; i < npixels; ++i) line[i] = k;
        return;
    }
    for (u64 k = 0; k < npixels; ++k)
        for (i64 i = 0; i < pixies; ++i) line[k * static_cast<u64>(pixies) + static_cast<u64>(i)] = static_cast<T>(values[i]);
}

}  // namespace
}  // namespace qv

using qv::u32;
using qv::u64;

// The exported forms of one operation: in place; contiguous two-buffer;
// strided two-buffer. ATTR (the AVX2 clones) goes on an internal copy of the
// loop, so that only the kernel's own name is exported.
#define QV_INPLACE(L, T, NAME, MAKER, ATTR)                                                               \
    namespace {                                                                                          \
    ATTR void run_##L##_##NAME(T *line, uint64_t n, const uint32_t *parms)                              \
    { qv::map_inplace(line, n, qv::MAKER<T>(parms)); }                                                   \
    }                                                                                                    \
    QV_EXPORT void npfpix##L##_##NAME(T *line, uint64_t n, int32_t, int32_t, const uint32_t *parms)     \
    { run_##L##_##NAME(line, n, parms); }
#define QV_TWOBUF(L, T, NAME, MAKER, ATTR)                                                                \
    namespace {                                                                                          \
    ATTR void run_##L##_2##NAME(const T *src, T *dst, uint64_t n, const uint32_t *parms)               \
    { qv::map_two(src, dst, n, qv::MAKER<T>(parms)); }                                                   \
    }                                                                                                    \
    QV_EXPORT void npfpix##L##_2##NAME##_i(const T *src, T *dst, int64_t, int64_t, uint64_t n,          \
                                           const uint32_t *parms)                                       \
    { run_##L##_2##NAME(src, dst, n, parms); }                                                          \
    QV_EXPORT void npfpix##L##_2##NAME##_n(const T *src, T *dst, int64_t srcstride, int64_t dststride,  \
                                           uint64_t n, const uint32_t *parms)                           \
    {                                                                                                    \
        if (srcstride == sizeof(T) && dststride == sizeof(T)) run_##L##_2##NAME(src, dst, n, parms);   \
        else qv::map_two_n(src, dst, srcstride, dststride, n, qv::MAKER<T>(parms));                     \
    }

// Kernels whose runner picks its loop per call.
#define QV_INPLACE_RUN(L, T, NAME, RUNNER)                                                                \
    namespace {                                                                                          \
    QV_CLONES void run_##L##_##NAME(T *line, uint64_t n, const uint32_t *parms)                         \
    { qv::RUNNER<T>([=](auto f) { qv::map_inplace(line, n, f); }, parms); }                             \
    }                                                                                                    \
    QV_EXPORT void npfpix##L##_##NAME(T *line, uint64_t n, int32_t, int32_t, const uint32_t *parms)     \
    { run_##L##_##NAME(line, n, parms); }

// Scaling: a zero denominator fills with the ceiling (see op_mul).
#define QV_SCALE(L, T, NAME, MAKER)                                                                  \
    QV_EXPORT void npfpix##L##_##NAME(T *line, uint64_t n, int32_t, int32_t, const uint32_t *parms)  \
    {                                                                                                \
        if (parms[1] == 0) qv::map_inplace(line, n, qv::op_set<T>(parms + 2));                    \
        else qv::map_inplace(line, n, qv::MAKER<T>(parms));                                         \
    }

// Logic, negation, wrapping arithmetic, halving, shifts, fill: 8, 16, 32 bits.
#define QV_DEF_SIMPLE(L, T)                                         \
    QV_INPLACE(L, T, and, op_and, QV_CLONES)                        \
    QV_INPLACE(L, T, or, op_or, QV_CLONES)                          \
    QV_INPLACE(L, T, xor, op_xor, QV_CLONES)                        \
    QV_INPLACE(L, T, neg, op_neg, QV_CLONES)                        \
    QV_INPLACE(L, T, addmodulo, op_addmodulo, QV_CLONES)            \
    QV_INPLACE(L, T, submodulo, op_submodulo, QV_CLONES)            \
    QV_INPLACE(L, T, shr1, op_shr1, QV_CLONES)                      \
    QV_INPLACE(L, T, shl, op_shl, QV_CLONES)                        \
    QV_INPLACE(L, T, shr, op_shr, QV_CLONES)                        \
    QV_INPLACE(L, T, set, op_set, QV_CLONES)                        \
    QV_INPLACE(L, T, msb, op_msb, QV_CLONES)                        \
    QV_INPLACE(L, T, rotl, op_rotl, )                               \
    QV_INPLACE(L, T, rotr, op_rotr, )                               \
    QV_SCALE(L, T, mull, op_mull)                                   \
    QV_INPLACE(L, T, gray, op_gray, QV_CLONES)                      \
    QV_INPLACE(L, T, gray1, op_gray1, QV_CLONES)                    \
    QV_INPLACE(L, T, reverse, op_reverse, QV_CLONES)                \
    QV_TWOBUF(L, T, shl, op_shl, QV_CLONES)                         \
    QV_TWOBUF(L, T, shr, op_shr, QV_CLONES)                         \
    QV_TWOBUF(L, T, rotl, op_rotl, )                                \
    QV_TWOBUF(L, T, rotr, op_rotr, )                                \
    QV_EXPORT void npfpix##L##_sets(T *line, uint64_t npixels, int32_t pixies, int32_t, const int32_t *values) \
    { qv::fill_pixels(line, npixels, pixies, values); }
QV_FOR_INT_ELEMENTS(QV_DEF_SIMPLE)

// Saturating arithmetic, bands, scaling, contrast and gamma: 8 and 16 bits.
#define QV_DEF_NARROW(L, T)                                         \
    QV_INPLACE_RUN(L, T, addbound, run_addbound)              \
    QV_INPLACE_RUN(L, T, subbound0, run_subbound0)            \
    QV_INPLACE(L, T, threshold, op_threshold, QV_CLONES)            \
    QV_INPLACE(L, T, threshold2, op_threshold2, QV_CLONES)          \
    QV_INPLACE(L, T, contrast, op_contrast, )                       \
    QV_INPLACE(L, T, gamma, op_gamma, )                             \
    QV_SCALE(L, T, mul, op_mul)                                     \
    QV_EXPORT void npfpix##L##_contrastpivot(T *line, uint64_t n, int32_t, int32_t, const double *parms)     \
    { qv::map_inplace(line, n, qv::op_contrastpivot<T>(parms)); }
QV_FOR_NARROW_INT_ELEMENTS(QV_DEF_NARROW)

// Whole-element inversion and saturation at the element maximum.
QV_INPLACE(1, std::uint8_t, neg255, op_not, QV_CLONES)
QV_INPLACE(2, std::uint16_t, negffff, op_not, QV_CLONES)
QV_INPLACE_RUN(1, std::uint8_t, addbound255, run_addbound_full)
QV_INPLACE_RUN(2, std::uint16_t, addboundffff, run_addbound_full)

// Halving from a source line: 8 bits only.
QV_TWOBUF(1, std::uint8_t, shr1, op_shr1, QV_CLONES)

// ---- Masked two-buffer kernels of the direct road -------------------------------------

namespace qv {
namespace {

template <typename T, typename Runner>
QV_INLINE void masked_run(const void *src, void *dst, u64 n, u32 mask, const void *parms)
{
    const T *s = static_cast<const T *>(src);
    T *d = static_cast<T *>(dst);
    const T m = static_cast<T>(mask);
    Runner::run([=](auto f) { map_masked(s, d, n, m, f); }, static_cast<const u32 *>(parms));
}

template <typename T> struct r_and : by_maker<T, op_and<T>> {};
template <typename T> struct r_or : by_maker<T, op_or<T>> {};
template <typename T> struct r_xor : by_maker<T, op_xor<T>> {};
template <typename T> struct r_neg : by_maker<T, op_neg<T>> {};
template <typename T> struct r_not : by_maker<T, op_not<T>> {};
template <typename T> struct r_addmodulo : by_maker<T, op_addmodulo<T>> {};
template <typename T> struct r_shl : by_maker<T, op_shl<T>> {};
template <typename T> struct r_shr : by_maker<T, op_shr<T>> {};
template <typename T> struct r_msb : by_maker<T, op_msb<T>> {};
template <typename T> struct r_set : by_maker<T, op_set<T>> {};
template <typename T> struct r_rotl : by_maker<T, op_rotl<T>> {};
template <typename T> struct r_rotr : by_maker<T, op_rotr<T>> {};
template <typename T> struct r_gray : by_maker<T, op_gray<T>> {};
template <typename T> struct r_gray1 : by_maker<T, op_gray1<T>> {};
template <typename T> struct r_reverse : by_maker<T, op_reverse<T>> {};
template <typename T> struct r_threshold : by_maker<T, op_threshold<T>> {};
template <typename T> struct r_threshold2 { template <typename A> QV_INLINE static void run(A a, const u32 *p) { run_threshold2<T>(a, p); } };
template <typename T> struct r_addbound { template <typename A> QV_INLINE static void run(A a, const u32 *p) { run_addbound<T>(a, p); } };
template <typename T> struct r_addbound_full { template <typename A> QV_INLINE static void run(A a, const u32 *p) { run_addbound_full<T>(a, p); } };
template <typename T> struct r_subbound0 { template <typename A> QV_INLINE static void run(A a, const u32 *p) { run_subbound0<T>(a, p); } };

}  // namespace
}  // namespace qv

// One internal kernel per operation and type, with the AVX2 clones.
#define QV_MASKED(L, T, NAME)                                                                              \
    namespace {                                                                                           \
    QV_CLONES void masked_##L##_##NAME(const void *src, void *dst, uint64_t n, uint32_t mask, const void *parms) \
    { qv::masked_run<T, qv::r_##NAME<T>>(src, dst, n, mask, parms); }                                     \
    }
// Rotations step element by element: no vector clones.
#define QV_MASKED_PLAIN(L, T, NAME)                                                                        \
    namespace {                                                                                           \
    void masked_##L##_##NAME(const void *src, void *dst, uint64_t n, uint32_t mask, const void *parms)    \
    { qv::masked_run<T, qv::r_##NAME<T>>(src, dst, n, mask, parms); }                                     \
    }
#define QV_MASKED_ALL(L, T)                                                                                \
    QV_MASKED(L, T, and) QV_MASKED(L, T, or) QV_MASKED(L, T, xor) QV_MASKED(L, T, neg) QV_MASKED(L, T, not) \
    QV_MASKED(L, T, addmodulo) QV_MASKED(L, T, shl) QV_MASKED(L, T, shr) QV_MASKED(L, T, msb)              \
    QV_MASKED(L, T, set) QV_MASKED(L, T, gray) QV_MASKED(L, T, gray1) QV_MASKED(L, T, reverse)            \
    QV_MASKED_PLAIN(L, T, rotl) QV_MASKED_PLAIN(L, T, rotr)
#define QV_MASKED_NARROW(L, T)                                                                             \
    QV_MASKED(L, T, addbound) QV_MASKED(L, T, addbound_full) QV_MASKED(L, T, subbound0)                   \
    QV_MASKED(L, T, threshold) QV_MASKED(L, T, threshold2)
QV_FOR_INT_ELEMENTS(QV_MASKED_ALL)
QV_FOR_NARROW_INT_ELEMENTS(QV_MASKED_NARROW)

// ---- Scaling by a divisor's multiply-high form ------------------------------------------

namespace qv {
namespace {

// The element functions of op_mul and op_mull with the quotient of the
// divisor's multiply-high form (exact for every numerator of the width).
template <typename T>
auto op_mul_const(const scale_block *b)
{
    const u32 num = b->num, mx = b->mx;
    const udiv32 d = b->d32;
    return [=](T v) -> T {
        const u32 q = d(num * static_cast<u32>(v));
        return static_cast<T>(q > mx ? mx : q);
    };
}
// op_mul_const for 8-bit elements where every product fits in 16 bits: the
// element function for each form of the divisor.
template <typename A>
QV_INLINE void run_mul_short(A apply, const scale_block *b)
{
    const u16 num = static_cast<u16>(b->num), mx = static_cast<u16>(b->mx);
    b->d16.with_form([=](auto d) {
        apply([=](u8 v) -> u8 {
            const u16 q = d(static_cast<u16>(num * v));
            return static_cast<u8>(q > mx ? mx : q);
        });
    });
}
// op_mul_const for 16-bit elements whose products never wrap, by real
// quotients (the product exact in the real type, its quotient truncated).
template <typename A>
QV_INLINE void run_mul_real(A apply, const scale_block *b)
{
    if (b->real == 1) {
        const float num = static_cast<float>(b->num), mx = static_cast<float>(b->mx);
        const rdiv32f d = b->rf;
        apply([=](u16 v) -> u16 {
            const float q = d(static_cast<float>(static_cast<int>(v)) * num);
            return static_cast<u16>(static_cast<int>(q < mx ? q : mx));
        });
    } else {
        const double num = static_cast<double>(b->num), mx = static_cast<double>(b->mx);
        const rdiv64 d = b->rd;
        apply([=](u16 v) -> u16 {
            const double q = d(static_cast<double>(static_cast<int>(v)) * num);
            return static_cast<u16>(static_cast<int>(q < mx ? q : mx));
        });
    }
}
#if defined(__x86_64__)
// Where the processor has SSE4.1 (every x86-64-v2 one; the sanitizer builds,
// made for plain x86-64, ask): run_mul_real's float quotients (`real` 1) of
// 16-bit elements for a ceiling below 2^16, eight elements at a time (two
// vectors of four floats: the same operations in the same order), the rest
// one by one. Held at the ceiling before the conversion, every result lies in
// [0, max]: packed as it is.
const bool scale_sse41 = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));
__attribute__((target("sse4.1"))) void scale_real_lanes(const u16 *s, u16 *d, u64 n, u16 m, const scale_block *b)
{
    const float num = static_cast<float>(b->num), mx = static_cast<float>(b->mx), r = b->rf.r;
    const __m128 vnum = _mm_set1_ps(num), vr = _mm_set1_ps(r), vmx = _mm_set1_ps(mx);
    const __m128i mask = _mm_set1_epi16(static_cast<short>(m)), none = _mm_setzero_si128();
    u64 i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)), mask);
        const __m128 lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, none)), hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, none));
        const __m128 qlo = _mm_min_ps(_mm_mul_ps(_mm_mul_ps(lo, vnum), vr), vmx);
        const __m128 qhi = _mm_min_ps(_mm_mul_ps(_mm_mul_ps(hi, vnum), vr), vmx);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_packus_epi32(_mm_cvttps_epi32(qlo), _mm_cvttps_epi32(qhi)));
    }
    for (; i < n; ++i) {
        const float q = static_cast<float>(static_cast<int>(s[i] & m)) * num * r;
        d[i] = static_cast<u16>(static_cast<int>(q < mx ? q : mx));
    }
}
#endif

// The same sixteen elements a step with AVX2 and thirty-two with AVX-512 (its
// byte and word forms: the x86-64-v4 level), in the same operations and order;
// the rest of each line by the eight-element loop above. The words are widened
// and packed within 128-bit lanes (unpacking with zero and packing back keep
// their order there), so no step crosses lanes. Two steps are left out where
// they change nothing: the mask where it keeps all 16 bits, and the ceiling
// where the largest element the mask lets through (a quotient rises with the
// element: each product by a positive constant rounds monotonically) gives a
// quotient of at most the ceiling.
const bool scale_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool scale_v4 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                                 __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"));
// Whether the ceiling can bind on elements masked by m (the lanes' products in their order).
inline bool scale_ceiling_binds(u16 m, const scale_block *b)
{
    return static_cast<float>(static_cast<int>(m)) * static_cast<float>(b->num) * b->rf.r > static_cast<float>(b->mx);
}
template <bool Masked, bool Ceiling>
__attribute__((target("avx2"))) u64 scale_real_lanes16(const u16 *s, u16 *d, u64 n, u16 m, const scale_block *b)
{
    const __m256 vnum = _mm256_set1_ps(static_cast<float>(b->num)), vr = _mm256_set1_ps(b->rf.r),
                 vmx = _mm256_set1_ps(static_cast<float>(b->mx));
    const __m256i mask = _mm256_set1_epi16(static_cast<short>(m)), none = _mm256_setzero_si256();
    u64 i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        if constexpr (Masked) v = _mm256_and_si256(v, mask);
        const __m256 lo = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(v, none));
        const __m256 hi = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(v, none));
        __m256 qlo = _mm256_mul_ps(_mm256_mul_ps(lo, vnum), vr), qhi = _mm256_mul_ps(_mm256_mul_ps(hi, vnum), vr);
        if constexpr (Ceiling) {
            qlo = _mm256_min_ps(qlo, vmx);
            qhi = _mm256_min_ps(qhi, vmx);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i),
                            _mm256_packus_epi32(_mm256_cvttps_epi32(qlo), _mm256_cvttps_epi32(qhi)));
    }
    return i;
}
// GCC 12 takes the undefined vectors inside its AVX-512 intrinsics for
// uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <bool Masked, bool Ceiling>
__attribute__((target("arch=x86-64-v4"))) u64 scale_real_lanes32(const u16 *s, u16 *d, u64 n, u16 m,
                                                                  const scale_block *b)
{
    const __m512 vnum = _mm512_set1_ps(static_cast<float>(b->num)), vr = _mm512_set1_ps(b->rf.r),
                 vmx = _mm512_set1_ps(static_cast<float>(b->mx));
    const __m512i mask = _mm512_set1_epi16(static_cast<short>(m)), none = _mm512_setzero_si512();
    u64 i = 0;
    for (; i + 32 <= n; i += 32) {
        __m512i v = _mm512_loadu_si512(s + i);
        if constexpr (Masked) v = _mm512_and_si512(v, mask);
        const __m512 lo = _mm512_cvtepi32_ps(_mm512_unpacklo_epi16(v, none));
        const __m512 hi = _mm512_cvtepi32_ps(_mm512_unpackhi_epi16(v, none));
        __m512 qlo = _mm512_mul_ps(_mm512_mul_ps(lo, vnum), vr), qhi = _mm512_mul_ps(_mm512_mul_ps(hi, vnum), vr);
        if constexpr (Ceiling) {
            qlo = _mm512_min_ps(qlo, vmx);
            qhi = _mm512_min_ps(qhi, vmx);
        }
        _mm512_storeu_si512(d + i, _mm512_packus_epi32(_mm512_cvttps_epi32(qlo), _mm512_cvttps_epi32(qhi)));
    }
    return i;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
// The widest lanes the processor has, in the form the block and mask need;
// returns the elements done.
inline u64 scale_real_wide(const u16 *s, u16 *d, u64 n, u16 m, const scale_block *b)
{
    const bool masked = m != 0xFFFF, ceiling = scale_ceiling_binds(m, b);
    if (scale_v4) {
        if (masked) return ceiling ? scale_real_lanes32<true, true>(s, d, n, m, b) : scale_real_lanes32<true, false>(s, d, n, m, b);
        return ceiling ? scale_real_lanes32<false, true>(s, d, n, m, b) : scale_real_lanes32<false, false>(s, d, n, m, b);
    }
    if (scale_avx2) {
        if (masked) return ceiling ? scale_real_lanes16<true, true>(s, d, n, m, b) : scale_real_lanes16<true, false>(s, d, n, m, b);
        return ceiling ? scale_real_lanes16<false, true>(s, d, n, m, b) : scale_real_lanes16<false, false>(s, d, n, m, b);
    }
    return 0;
}

template <typename T>
auto op_mull_const(const scale_block *b)
{
    const u64 num = b->num, mx = b->mx;
    const udiv64 d = b->d64;
    return [=](T v) -> T {
        const u64 q = d(num * static_cast<u64>(v));
        return static_cast<T>(q > mx ? mx : q);
    };
}

}  // namespace
}  // namespace qv

namespace {
#define QV_SCALE_CONST(L, T)                                                                                  \
    QV_CLONES void scale_##L(const void *src, void *dst, uint64_t n, uint32_t mask, const void *parms)       \
    {                                                                                                         \
        qv::map_masked(static_cast<const T *>(src), static_cast<T *>(dst), n, static_cast<T>(mask),           \
                       qv::op_mul_const<T>(static_cast<const qv::scale_block *>(parms)));                     \
    }
#define QV_SCALEL_CONST(L, T)                                                                                 \
    void scalel_##L(const void *src, void *dst, uint64_t n, uint32_t mask, const void *parms)                \
    {                                                                                                         \
        qv::map_masked(static_cast<const T *>(src), static_cast<T *>(dst), n, static_cast<T>(mask),           \
                       qv::op_mull_const<T>(static_cast<const qv::scale_block *>(parms)));                    \
    }
QV_CLONES void scale_short_1(const void *src, void *dst, uint64_t n, uint32_t mask, const void *parms)
{
    const auto *s = static_cast<const std::uint8_t *>(src);
    auto *d = static_cast<std::uint8_t *>(dst);
    const auto m = static_cast<std::uint8_t>(mask);
    qv::run_mul_short([=](auto f) { qv::map_masked(s, d, n, m, f); }, static_cast<const qv::scale_block *>(parms));
}
QV_CLONES void scale_real_2(const void *src, void *dst, uint64_t n, uint32_t mask, const void *parms)
{
    const auto *s = static_cast<const std::uint16_t *>(src);
    auto *d = static_cast<std::uint16_t *>(dst);
    const auto m = static_cast<std::uint16_t>(mask);
#if defined(__x86_64__)
    const auto *b = static_cast<const qv::scale_block *>(parms);
    if (qv::scale_sse41 && b->real == 1 && b->mx <= 0xFFFFu) {
        const std::uint64_t done = qv::scale_real_wide(s, d, n, m, b);
        qv::scale_real_lanes(s + done, d + done, n - done, m, b);
        return;
    }
#endif
    qv::run_mul_real([=](auto f) { qv::map_masked(s, d, n, m, f); }, static_cast<const qv::scale_block *>(parms));
}
QV_FOR_NARROW_INT_ELEMENTS(QV_SCALE_CONST)
QV_FOR_INT_ELEMENTS(QV_SCALEL_CONST)
#undef QV_SCALE_CONST
#undef QV_SCALEL_CONST
}  // namespace

namespace qv {
namespace {
// op_contrast with the quotient of contrast_block's divisor.
template <typename T>
auto op_contrast_const(const contrast_block *b)
{
    const u32 lo = b->lo, mx = b->mx;
    const bool step = b->hi <= b->lo;
    const udiv32 den = b->den;
    // Every case formed and the one that applies picked (a product of w <=
    // lo wraps harmlessly), so that the loop vectorises.
    return [=](T v) -> T {
        const u32 w = v;
        const u32 q = den(static_cast<u32>((w - lo) * mx));
        const u32 r = step ? mx : (q > mx ? mx : q);
        return static_cast<T>(w <= lo ? 0u : r);
    };
}
}  // namespace
}  // namespace qv

namespace {
#define QV_CONTRAST_CONST(L, T)                                                                                   \
    QV_CLONES void contrast_const_##L(void *line, uint64_t n, int32_t, int32_t, const void *parms)              \
    {                                                                                                             \
        qv::map_inplace(static_cast<T *>(line), n,                                                                \
                        qv::op_contrast_const<T>(static_cast<const qv::contrast_block *>(parms)));                \
    }
QV_FOR_NARROW_INT_ELEMENTS(QV_CONTRAST_CONST)
#undef QV_CONTRAST_CONST
}  // namespace

qv::point_kernel_fn qv::contrast_kernel(int row)
{
    return row == 0 ? contrast_const_1 : row == 1 ? contrast_const_2 : nullptr;
}

#if defined(__x86_64__)
namespace {
using qv::contrast_block;
using qv::u32;
using qv::u64;
using qv::u8;
using qv::u16;
// The contrast stretch of contrast_block as op_contrast_const gives it, sixteen elements
// at a time in 16-bit lanes: the gap d = (v & mask) - lo saturated at 0 (which gives 0
// for v <= lo), 8-bit elements: d max in 16 bits (below 2^16), its quotient by the 16-bit
// multiply-high form, held at max; 16-bit elements: d held at the divisor (at or past it
// the result is max), d max in 32-bit lanes from the low and high halves of the 16-bit
// products, its quotient by the 32-bit multiply-high form (at most max, so it packs back
// whole), or, where contrast_block found the one-step form exact, d in 32-bit lanes times
// its M shifted right by its L. A step (hi <= lo) divides by 1. A line of whole steps is formed step by step;
// in a longer one the last sixteen (overlapping the steps before) are formed from the
// source first and stored last, so a line in place gives the same; a line shorter than
// sixteen goes through a buffer of sixteen (one of fewer than four elements is formed one
// at a time, which costs less than the lanes' set-up).
struct contrast_lanes {
    __m256i lo, gap, mx, mask, m16, m32, mw;
    __m128i s16a, s16b, s32a, s32b, lw;
    bool one;  // 16-bit elements: the gap's quotient in one step (contrast_block::wide_one)
    __attribute__((target("avx2"))) explicit contrast_lanes(const contrast_block &b, u32 elem_mask)
        : lo(_mm256_set1_epi16(static_cast<short>(b.lo16))), gap(_mm256_set1_epi16(static_cast<short>(b.gap16))),
          mx(_mm256_set1_epi16(static_cast<short>(b.mx))), mask(_mm256_set1_epi16(static_cast<short>(elem_mask))),
          m16(_mm256_set1_epi16(static_cast<short>(b.m16))), m32(_mm256_set1_epi32(static_cast<int>(b.den.m))),
          mw(_mm256_set1_epi32(static_cast<int>(b.wide_m))), s16a(_mm_cvtsi32_si128(static_cast<int>(b.s16a))),
          s16b(_mm_cvtsi32_si128(static_cast<int>(b.s16b))), s32a(_mm_cvtsi32_si128(static_cast<int>(b.den.s1))),
          s32b(_mm_cvtsi32_si128(static_cast<int>(b.den.s2))), lw(_mm_cvtsi32_si128(static_cast<int>(b.wide_l))),
          one(b.wide_one)
    {
    }
    // (g M) >> L of the gaps g in eight 32-bit lanes: even lanes, then odd lanes moved up.
    __attribute__((target("avx2"))) __m256i one_step(__m256i g) const
    {
        const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(g, mw), lw);
        const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(g, 32), mw), lw);
        return _mm256_blend_epi32(even, _mm256_shuffle_epi32(odd, 0xA0), 0xAA);
    }
    // x / den in eight 32-bit lanes.
    __attribute__((target("avx2"))) __m256i quotient32(__m256i x) const
    {
        // The high halves of x m, lane by lane: even lanes, then odd lanes moved down.
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, m32), 32);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), m32);
        const __m256i t = _mm256_blend_epi32(even, odd, 0xAA);
        return _mm256_srl_epi32(_mm256_add_epi32(t, _mm256_srl_epi32(_mm256_sub_epi32(x, t), s32a)), s32b);
    }
    // Sixteen results (16-bit lanes) of sixteen elements of type T (16-bit lanes); One: the
    // one-step quotient of 16-bit elements.
    template <typename T, bool One = false>
    __attribute__((target("avx2"))) __m256i of(__m256i v) const
    {
        const __m256i d = _mm256_subs_epu16(_mm256_and_si256(v, mask), lo);
        if constexpr (One) {
            // The gaps held at the divisor, in 32-bit lanes (elements 0-3 and 8-11, then 4-7
            // and 12-15, as the pack puts them back).
            const __m256i g = _mm256_min_epu16(d, gap), z = _mm256_setzero_si256();
            return _mm256_packus_epi32(one_step(_mm256_unpacklo_epi16(g, z)), one_step(_mm256_unpackhi_epi16(g, z)));
        } else if constexpr (sizeof(T) == 1) {
            const __m256i p = _mm256_mullo_epi16(d, mx);
            const __m256i t = _mm256_mulhi_epu16(p, m16);
            const __m256i q = _mm256_srl_epi16(_mm256_add_epi16(t, _mm256_srl_epi16(_mm256_sub_epi16(p, t), s16a)), s16b);
            return _mm256_min_epu16(q, mx);
        } else {
            const __m256i g = _mm256_min_epu16(d, gap);
            const __m256i pl = _mm256_mullo_epi16(g, mx), ph = _mm256_mulhi_epu16(g, mx);
            // Elements 0-3 and 8-11, then 4-7 and 12-15, as the pack puts them back.
            return _mm256_packus_epi32(quotient32(_mm256_unpacklo_epi16(pl, ph)),
                                       quotient32(_mm256_unpackhi_epi16(pl, ph)));
        }
    }
    // Sixteen elements of type T at s (unaligned) to sixteen results.
    template <typename T, bool One = false>
    __attribute__((target("avx2"))) __m256i sixteen(const unsigned char *s) const
    {
        if constexpr (sizeof(T) == 1)
            return of<T>(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s))));
        else
            return of<T, One>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s)));
    }
    template <typename T>
    __attribute__((target("avx2"))) static void put(unsigned char *d, __m256i words)
    {
        if constexpr (sizeof(T) == 1)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                             _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), words);
    }
    // One line of n elements from s to d (the same line or apart).
    template <typename T>
    __attribute__((target("avx2"))) void line(const unsigned char *s, unsigned char *d, u64 n) const
    {
        if constexpr (sizeof(T) == 2)
            if (one) return line_as<T, true>(s, d, n);
        line_as<T, false>(s, d, n);
    }
    template <typename T, bool One>
    __attribute__((target("avx2"))) void line_as(const unsigned char *s, unsigned char *d, u64 n) const
    {
        constexpr u64 step = 16, bytes = 16 * sizeof(T);
        if (n < step) {
            unsigned char in[bytes] = {}, out[bytes];
            std::memcpy(in, s, n * sizeof(T));
            put<T>(out, sixteen<T, One>(in));
            std::memcpy(d, out, n * sizeof(T));
            return;
        }
        if (n % step == 0) {
            // Whole steps: no overlapping last sixteen.
            for (u64 i = 0; i < n; i += step) put<T>(d + i * sizeof(T), sixteen<T, One>(s + i * sizeof(T)));
            return;
        }
        // The last sixteen set aside in memory (not held in a register across the loop).
        const u64 last = (n - step) * sizeof(T);
        unsigned char tail[bytes];
        put<T>(tail, sixteen<T, One>(s + last));
        for (u64 i = 0; i + step <= n; i += step) put<T>(d + i * sizeof(T), sixteen<T, One>(s + i * sizeof(T)));
        std::memcpy(d + last, tail, bytes);
    }
};

// Lines shorter than this are formed one element at a time.
constexpr u64 kFewContrast = 4;

template <typename T>
void contrast_few(const unsigned char *s, unsigned char *d, u64 n, u32 mask, const contrast_block &b)
{
    // A few elements cost less one at a time than the lanes' set-up.
    const auto f = qv::op_contrast_const<T>(&b);
    const T m = static_cast<T>(mask);
    for (u64 i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, s + i * sizeof(T), sizeof v);
        v = f(static_cast<T>(v & m));
        std::memcpy(d + i * sizeof(T), &v, sizeof v);
    }
}

template <typename T>
__attribute__((target("avx2"))) void contrast_two_avx2(const void *src, void *dst, u64 n, u32 mask, const void *parms)
{
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    const auto &b = *static_cast<const contrast_block *>(parms);
    if (n < kFewContrast) return contrast_few<T>(s, d, n, mask, b);
    const contrast_lanes c(b, static_cast<u32>(static_cast<T>(mask)));
    c.line<T>(s, d, n);
}

template <typename T>
__attribute__((target("avx2"))) void contrast_rows_avx2(const unsigned char *s, qv::i64 spitch, unsigned char *d,
                                                        qv::i64 dpitch, u64 n, u64 rows, const contrast_block &b)
{
    if (n < kFewContrast) {
        for (u64 r = 0; r < rows; ++r, s += spitch, d += dpitch) contrast_few<T>(s, d, n, 0xFFFFFFFFu, b);
        return;
    }
    const contrast_lanes c(b, static_cast<u32>(static_cast<T>(~T{0})));
    for (u64 r = 0; r < rows; ++r, s += spitch, d += dpitch) c.line<T>(s, d, n);
}

const bool contrast_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
}  // namespace

qv::masked_point_fn qv::contrast_two_kernel(int row)
{
    if (!contrast_avx2) return nullptr;
    return row == 0 ? contrast_two_avx2<u8> : row == 1 ? contrast_two_avx2<u16> : nullptr;
}

qv::contrast_rows_fn qv::contrast_rows_kernel(int row)
{
    if (!contrast_avx2) return nullptr;
    return row == 0 ? contrast_rows_avx2<u8> : row == 1 ? contrast_rows_avx2<u16> : nullptr;
}
#else
qv::masked_point_fn qv::contrast_two_kernel(int) { return nullptr; }
qv::contrast_rows_fn qv::contrast_rows_kernel(int) { return nullptr; }
#endif

qv::masked_point_fn qv::scale_kernel(int row, bool wide, bool short_product, bool real)
{
    switch (row) {
    case 0: return wide ? scalel_1 : short_product ? scale_short_1 : scale_1;
    case 1: return wide ? scalel_2 : real ? scale_real_2 : scale_2;
    case 2: return wide ? scalel_4 : nullptr;
    default: return nullptr;
    }
}

qv::masked_point_fn qv::masked_point_kernel(point_op op, int row)
{
#define QV_ROW3(NAME) {masked_1_##NAME, masked_2_##NAME, masked_4_##NAME}
#define QV_ROW2(NAME) {masked_1_##NAME, masked_2_##NAME, nullptr}
    static const masked_point_fn table[][3] = {
        QV_ROW3(and),      QV_ROW3(or),       QV_ROW3(xor),           QV_ROW3(neg),       QV_ROW3(not),
        QV_ROW3(addmodulo), QV_ROW3(shl),     QV_ROW3(shr),           QV_ROW3(msb),       QV_ROW3(set),
        QV_ROW2(addbound), QV_ROW2(addbound_full), QV_ROW2(subbound0), QV_ROW2(threshold), QV_ROW2(threshold2),
        QV_ROW3(rotl),     QV_ROW3(rotr),     QV_ROW3(gray),          QV_ROW3(gray1),     QV_ROW3(reverse)};
#undef QV_ROW3
#undef QV_ROW2
    const int i = static_cast<int>(op);
    if (i < 0 || i >= static_cast<int>(sizeof table / sizeof table[0]) || row < 0 || row > 2) return nullptr;
    return table[i][row];
}
