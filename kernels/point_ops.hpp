// Shared pieces of the per-element line kernels: the loops that apply a
// function of one element along a line (in place, contiguous two-buffer and
// strided two-buffer), the conversion of a real result to a stored integer,
// the type list of the kernels served only for 8- and 16-bit elements, and the
// masked two-buffer kernels that the point operations run directly.
#pragma once

#include "primitives/target_clones.hpp"
#include <cmath>
#include <cstdint>

#include "primitives/const_divide.hpp"
#include "primitives/element_types.hpp"

// Kernels served for 8- and 16-bit elements only: X(letter, C type).
#define QV_FOR_NARROW_INT_ELEMENTS(X) X(1, std::uint8_t) X(2, std::uint16_t)

// Hot 8/16-bit kernels get an AVX2 clone next to the baseline code; the
// dynamic loader picks one once per process.
#define QV_CLONES QV_AVX2_CLONES

// Loops and element-function runners that the clones above must compile into
// themselves (an out-of-line copy would be built for the baseline only).
#define QV_INLINE inline __attribute__((always_inline))

namespace qv {

// line[i] = f(line[i]) for i = 0 .. n-1.
template <typename T, typename F>
QV_INLINE void map_inplace(T *line, u64 n, F f)
{
    for (u64 i = 0; i < n; ++i) line[i] = f(line[i]);
}

// dst[i] = f(src[i]); src may be dst (each element is read before it is written).
template <typename T, typename F>
QV_INLINE void map_two(const T *src, T *dst, u64 n, F f)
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

// dst[i] = f(src[i]) (map_either) and dst[i] = f(src[i] & m) (map_masked);
// src may be dst. The two cases get a loop each, so that both vectorise
// without a run-time overlap test.
template <typename T, typename F>
QV_INLINE void map_either(const T *src, T *dst, u64 n, F f)
{
    if (src == dst) map_inplace(dst, n, f);
    else map_two(src, dst, n, f);
}
template <typename T, typename F>
QV_INLINE void map_masked(const T *src, T *dst, u64 n, T m, F f)
{
    map_either(src, dst, n, [=](T v) -> T { return f(static_cast<T>(v & m)); });
}

// Line kernel of the point operations' direct road: every element of src is
// masked with `mask` (cut to the element width) and passed through the
// operation's element function, the result stored in dst; src may be dst.
// The block is that of the operation's exported in-place kernel.
using masked_point_fn = void (*)(const void *src, void *dst, u64 n, u32 mask, const void *parms);

// Operations with a masked kernel; the exported in-place kernel of the same
// name (and block) is noted with each.
enum class point_op : int {
    and_,           // npfpixT_and {k}
    or_,            // npfpixT_or {k}
    xor_,           // npfpixT_xor {k}
    neg,            // npfpixT_neg {max}
    not_,           // npfpix1_neg255, npfpix2_negffff (no block)
    addmodulo,      // npfpixT_addmodulo {k}
    shl,            // npfpixT_shl {k}
    shr,            // npfpixT_shr {k}
    msb,            // npfpixT_msb {value, mask}
    set,            // npfpixT_set {k}
    addbound,       // npfpixT_addbound {k, max} (8, 16 bits)
    addbound_full,  // npfpix1_addbound255, npfpix2_addboundffff {k} (8, 16 bits)
    subbound0,      // npfpixT_subbound0 {k} (8, 16 bits)
    threshold,      // npfpixT_threshold {low, high, value} (8, 16 bits)
    threshold2,     // npfpixT_threshold2 {low, high, in, out} (8, 16 bits)
    rotl,           // npfpixT_rotl {count, bits}
    rotr,           // npfpixT_rotr {count, bits}
    gray,           // npfpixT_gray (binary to Gray code)
    gray1,          // npfpixT_gray1 (Gray code to binary)
    reverse,        // npfpixT_reverse {bits}
};

// The masked kernel of an operation for element row 0 (uint8), 1 (uint16) or
// 2 (uint32); null where the operation has none for the type.
masked_point_fn masked_point_kernel(point_op op, int row);

// The masked form of the one-component band thresholds (npfpixT_i1nn_threshc<k>_<form>, block int32 {low,
// high, in, out}): row 0 uint8, 1 uint16; invert for c1; form 0 lhio, 1 lhi, 2 lho. Null for other rows.
masked_point_fn masked_band_kernel(int row, bool invert, int form);

// Real operations with a kernel in the same form (the mask is not used), the
// block being that of the exported in-place kernel npfpixf_<name> /
// npfpixd_<name> of the same name.
enum class real_op : int {
    neg,
    subbound,
    addbound,
    subnobound,
    addnobound,
    scalenobound,
    scalebound,
    threshold,
    threshold2,
    set,
    contrast,
};
masked_point_fn real_point_kernel(real_op op, bool dbl);

// Scaling by num/den with a ceiling as npfpixT_mul (wide false: the product
// wraps in 32 bits) and npfpixT_mull (wide: exact in 64 bits) give it, the
// division done by the divisor's multiply-high form, in the masked form: row
// 0 uint8, 1 uint16, 2 uint32 (wide only). Block: scale_block, den >= 1.
// Where every product of an 8-bit element fits in 16 bits (num <= 257) and so
// does den, the 8-bit kernel works in 16-bit lanes (`short_product`).
// The 16-bit kernel takes real quotients (rdiv32f, rdiv64) where no product
// of a 16-bit element wraps: in floats where every product is below 2^22
// and den below 2^24 (`real` 1), else in doubles (`real` 2).
struct scale_block {
    u32 num = 0, den = 1, mx = 0;
    udiv16 d16;
    udiv32 d32;
    udiv64 d64;
    int real = 0;
    rdiv32f rf;
    rdiv64 rd;
    scale_block(u32 n, u32 d, u32 m) : num(n), den(d), mx(m), d16(d < 0x10000u ? d : 1), d32(d), d64(d)
    {
        const u64 top = u64{num} * 0xFFFF;
        if (top < (u64{1} << 22) && den < (u32{1} << 24)) {
            real = 1;
            rf = rdiv32f(den);
        } else if (top <= 0xFFFFFFFFull) {
            real = 2;
            rd = rdiv64(static_cast<double>(den));
        }
    }
    bool short_product() const { return u64{num} * 255 <= 0xFFFF && den <= 0xFFFF && mx <= 0xFFFF; }
};
masked_point_fn scale_kernel(int row, bool wide, bool short_product, bool real);

// Contrast stretch {lo, hi, max} as npfpixT_contrast gives it, the quotient
// by hi - lo in its multiply-high form, for blocks whose product (v - lo) max
// fits in 32 bits (8-bit elements: it wraps there as the kernel's does;
// 16-bit: max below 2^16). An in-place point kernel of rows 0 (uint8) and 1
// (uint16); block: contrast_block.
//
// The lanes' forms, from the same bounds: the gap d = v - lo saturated at 0 (lo held
// at 0xFFFF, which no element passes), and for 16-bit elements held at the divisor
// (a gap of at least hi - lo gives max); a step divides by 1. Products of 8-bit
// elements stay below 2^16 and are divided in 16-bit lanes (`den16`: x / den for
// x < 2^16, every x to 0 for divisors from 2^16); 16-bit ones in 32-bit lanes.
//
// A max past 255 (16-bit elements only) and a divisor d below 2^16 may also have the
// gap's quotient in one step: floor(g max / d) = (g M) >> L for every gap g <= d, with
// L = 32 + floor(log2 d) - b for max = 2^b - 1 and M = ceil(max 2^L / d), below 2^32
// (max 2^L / d < 2^32 2^floor(log2 d) / d). With e = M d - max 2^L (0 <= e < d),
// g M / 2^L = g max / d + g e / (d 2^L), and where d e < 2^L the second term is below
// 1 / d, which never carries past the next integer (g max / d is a whole number of
// d-ths): the quotient is exact. About nine divisors in ten pass (all below 2^15 and
// all for b below 16); the others (`wide_one` false) keep the two-step form.
struct contrast_block {
    u32 lo = 0, hi = 0, mx = 0;
    udiv32 den;
    u32 lo16 = 0, gap16 = 0;  // lo and the divisor, each held at 0xFFFF
    u32 m16 = 1, s16a = 0, s16b = 0;  // den16
    u32 wide_m = 0, wide_l = 0;  // M and L of the one-step form
    bool wide_one = false;
    contrast_block(u32 l, u32 h, u32 m) : lo(l), hi(h), mx(m), den(h > l ? h - l : 1)
    {
        const u32 d = h > l ? h - l : 1;
        lo16 = l < 0xFFFFu ? l : 0xFFFFu;
        gap16 = d < 0xFFFFu ? d : 0xFFFFu;
        if (d > 0xFFFFu) {
            m16 = 0;
            s16a = 16;
        } else if (m > 0xFFu && m <= 0xFFFFu && (m & (m + 1)) == 0) {
            // (16-bit elements, which read no den16)
            const u32 b = 32 - static_cast<u32>(__builtin_clz(m));
            const u32 L = 32 + (31 - static_cast<u32>(__builtin_clz(d))) - b;  // 16 to 46
            const u64 M = ((static_cast<u64>(m) << L) + d - 1) / d;             // (m 2^L below 2^47)
            const u64 e = M * d - (static_cast<u64>(m) << L);
            wide_one = M < (u64{1} << 32) && e * d < (u64{1} << L);
            wide_m = static_cast<u32>(M);
            wide_l = L;
        } else {
            const u32 k = d == 1 ? 0 : 32 - static_cast<u32>(__builtin_clz(d - 1));  // 2^(k-1) < d <= 2^k
            m16 = ((u32{1} << 16) * ((u32{1} << k) - d)) / d + 1;
            s16a = k < 1 ? k : 1;
            s16b = k > 1 ? k - 1 : 0;
        }
    }
};
using point_kernel_fn = void (*)(void *line, u64 n, std::int32_t x, std::int32_t y, const void *parms);
point_kernel_fn contrast_kernel(int row);
// The same as a two-buffer kernel (src may be dst) of the masked form, every element
// (src[i] & mask) in vector lanes, short lines and a line's last elements included: rows
// 0 (uint8) and 1 (uint16); null where the processor lacks AVX2.
masked_point_fn contrast_two_kernel(int row);
// The two-buffer kernel over `rows` rows of n elements (all bits: mask all ones), row r
// at src + r * spitch and dst + r * dpitch (pitches in bytes, of any sign; the rows are
// either the same rows or apart), set up once for all of them: rows 0 (uint8) and 1
// (uint16); null where the processor lacks AVX2.
using contrast_rows_fn = void (*)(const unsigned char *src, i64 spitch, unsigned char *dst, i64 dpitch, u64 n,
                                  u64 rows, const contrast_block &b);
contrast_rows_fn contrast_rows_kernel(int row);

// Contrast stretch of float elements {lo, hi, top} as npfpixf_contrast gives
// it, for blocks with lo < hi and top >= 0 (`usable`): the double quotient
// (v - lo) top / (hi - lo) estimated as a product by top times the gap's
// reciprocal, within 4.5 units of its last place, and rounded to float; an
// element whose estimate lies within 8 units of a halfway point between two
// floats (where the two could round apart), or below the normal floats, sends
// its block of elements to the kernel's own rule. A two-buffer point kernel (src may be dst); null where the processor
// lacks AVX2, whose eight lanes this takes.
struct float_contrast_block {
    float p[3];  // the kernel's block {lo, hi, top}
    double lo, top, recip;
    explicit float_contrast_block(const float *b)
        : p{b[0], b[1], b[2]}, lo(b[0]), top(b[2]), recip(1.0 / (static_cast<double>(b[1]) - b[0]))
    {
    }
    bool usable() const { return p[1] > p[0] && p[2] >= 0; }
};
masked_point_fn float_contrast_kernel();

// Table translation dst[i] = table[src[i] & mask] in the masked form, the
// block being the table of the element type: row 0 uint8, 1 uint16, 2 uint32.
masked_point_fn masked_xlat_kernel(int row);

// A real result truncated toward zero to a 32-bit integer (its low 32 bits,
// so negative results wrap as two's complement); NaN and magnitudes beyond
// 2^63 give 0 instead of undefined behaviour.
inline u32 trunc_to_u32(double x)
{
    if (!(std::fabs(x) < 9223372036854775808.0)) return 0;
    return static_cast<u32>(static_cast<i64>(x));
}

}  // namespace qv
