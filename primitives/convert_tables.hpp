// Tables of element conversion kernels, in the slot order the image access
// layer indexes when it picks a kernel for a conversion between data types.
//
// Type index of an integer element: 0 uint8, 1 uint16, 2 uint32 (size_index).
// Every slot holds a kernel (never null): "no conversion" is npfbix_0to0 in
// the two-buffer form and npfbix0_nop in the in-place form. The tables are
// constant data in this header, so every user (and the tests) indexes the
// same arrays of exported kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv_convert.h"
#include "qv_element_inplace.h"
#include "primitives/convert_kernels.hpp"

namespace qv::convert_tables {

// ---------------------------------------------------------------------------
// Slot helpers

// Type index of an integer element size (1, 2, 4); 0 for any other size.
inline int size_index(int size) { return size == 2 ? 1 : size == 4 ? 2 : 0; }

// Slot of the byte-order tables for an element of `size` bytes: 0 any other
// size, 1 one byte, 2 two bytes, 3 four bytes, 4 eight bytes.
inline int swap_slot(int size)
{
    switch (size) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return 0;
    }
}

// Slot of the pack tables for a pixel of `size` bytes (0 or less: 0; 9 or more: 9).
inline int pack_slot(long size) { return size <= 0 ? 0 : size >= 9 ? 9 : static_cast<int>(size); }

// ---------------------------------------------------------------------------
// 8-byte reversals. No exported kernel reverses 8-byte elements; these let
// doubles stored in the other byte order be swapped like the other sizes.

inline void reverse8_n(const void *src, void *dst, std::int64_t srcstride, std::int64_t dststride,
                       std::uint64_t count, std::int32_t, std::uint32_t)
{
    conv::walk_strided<u64, u64>(src, dst, srcstride, dststride, count, conv::reverse_policy<u64>(0, 0));
}

inline void reverse8_i(const void *src, void *dst, std::int64_t, std::int64_t, std::uint64_t count, std::int32_t,
                       std::uint32_t)
{
    conv::walk_contiguous<u64, u64>(src, dst, count, conv::reverse_policy<u64>(0, 0));
}

// ---------------------------------------------------------------------------
// Two-buffer tables (pfbixfunc)

#define QV_UINT_ROW(S, D) \
    npfbix_##S##to##D##_i, npfbix_##S##to##D##_n, npfbix_##S##to##D##_ri, npfbix_##S##to##D##_rn, \
    npfbix_##S##to##D##_li, npfbix_##S##to##D##_ln, npfbix_##S##to##D##_mi, npfbix_##S##to##D##_mn, \
    npfbix_##S##to##D##_mrn, npfbix_##S##to##D##_mrn, npfbix_##S##to##D##_mln, npfbix_##S##to##D##_mln,

// Integer to integer, 3 x 3 x 12 slots: index 36 * source + 12 * destination
// + slot. Slots 0..11: i, n, ri, rn, li, ln, mi, mn, mrn, mrn, mln, mln. Slot =
// 0, 2 or 4 for no shift, right shift, left shift; + 6 with a mask; + 1 for
// the strided form. No contiguous masked-and-shifted kernel exists, so slots
// 8 and 10 hold the strided one: callers pass the real strides.
inline constexpr pfbixfunc uintfuncs[108] = {
    QV_UINT_ROW(1, 1) QV_UINT_ROW(1, 2) QV_UINT_ROW(1, 4)
    QV_UINT_ROW(2, 1) QV_UINT_ROW(2, 2) QV_UINT_ROW(2, 4)
    QV_UINT_ROW(4, 1) QV_UINT_ROW(4, 2) QV_UINT_ROW(4, 4)
};

#define QV_TOREAL_ROW(S, R) \
    npfbix_##S##to##R##_n, npfbix_##S##to##R##_rn, npfbix_##S##to##R##_ln, \
    npfbix_##S##to##R##_mn, npfbix_##S##to##R##_mrn, npfbix_##S##to##R##_mln,
#define QV_TOREAL_SCALED_ROW(S, R) \
    npfbix_##S##to##R##_kn, npfbix_##S##to##R##_rkn, npfbix_##S##to##R##_lkn, \
    npfbix_##S##to##R##_mkn, npfbix_##S##to##R##_mrkn, npfbix_##S##to##R##_mlkn,

// Integer to float / double, 3 sources x 6 slots: n, rn, ln, mn, mrn, mln;
// the scaled tables (uf1funcs, ud1funcs) hold kn, rkn, lkn, mkn, mrkn, mlkn.
// Index 6 * source + (right ? 1 : left ? 2 : 0) + (mask ? 3 : 0).
inline constexpr pfbixfunc uffuncs[18] = {QV_TOREAL_ROW(1, f) QV_TOREAL_ROW(2, f) QV_TOREAL_ROW(4, f)};
inline constexpr pfbixfunc udfuncs[18] = {QV_TOREAL_ROW(1, d) QV_TOREAL_ROW(2, d) QV_TOREAL_ROW(4, d)};
inline constexpr pfbixfunc uf1funcs[18] = {
    QV_TOREAL_SCALED_ROW(1, f) QV_TOREAL_SCALED_ROW(2, f) QV_TOREAL_SCALED_ROW(4, f)};
inline constexpr pfbixfunc ud1funcs[18] = {
    QV_TOREAL_SCALED_ROW(1, d) QV_TOREAL_SCALED_ROW(2, d) QV_TOREAL_SCALED_ROW(4, d)};

#define QV_FROMREAL_ROW(R, D) npfbix_##R##to##D##_an, npfbix_##R##to##D##_arn, npfbix_##R##to##D##_aln,
#define QV_FROMREAL_SCALED_ROW(R, D) npfbix_##R##to##D##_akn, npfbix_##R##to##D##_arkn, npfbix_##R##to##D##_alkn,

// Float / double to integer, 3 destinations x 3 slots: an, arn, aln; the
// scaled tables (fu1funcs, du1funcs) hold akn, arkn, alkn.
// Index 3 * destination + (right ? 1 : left ? 2 : 0).
inline constexpr pfbixfunc fufuncs[9] = {QV_FROMREAL_ROW(f, 1) QV_FROMREAL_ROW(f, 2) QV_FROMREAL_ROW(f, 4)};
inline constexpr pfbixfunc dufuncs[9] = {QV_FROMREAL_ROW(d, 1) QV_FROMREAL_ROW(d, 2) QV_FROMREAL_ROW(d, 4)};
inline constexpr pfbixfunc fu1funcs[9] = {
    QV_FROMREAL_SCALED_ROW(f, 1) QV_FROMREAL_SCALED_ROW(f, 2) QV_FROMREAL_SCALED_ROW(f, 4)};
inline constexpr pfbixfunc du1funcs[9] = {
    QV_FROMREAL_SCALED_ROW(d, 1) QV_FROMREAL_SCALED_ROW(d, 2) QV_FROMREAL_SCALED_ROW(d, 4)};

// Bit adjustment of memory images (the f16 and fapy tables are alike), 3
// element sizes x 4 slots: npfbix_0to0, then the same-size ln, rn and mn
// kernels. Index 4 * size_index + variant (0 none, 1 left, 2 right, 3 mask).
#define QV_UINT2_TABLE \
    {npfbix_0to0, npfbix_1to1_ln, npfbix_1to1_rn, npfbix_1to1_mn, \
     npfbix_0to0, npfbix_2to2_ln, npfbix_2to2_rn, npfbix_2to2_mn, \
     npfbix_0to0, npfbix_4to4_ln, npfbix_4to4_rn, npfbix_4to4_mn}
inline constexpr pfbixfunc f16uint2funcs[12] = QV_UINT2_TABLE;
inline constexpr pfbixfunc fapyuint2funcs[12] = QV_UINT2_TABLE;

// Byte-order copies of memory images, by swap_slot: npfbix_0to0,
// npfbix_1to1_n, npfbix_2to2_sbn, npfbix_4to4_sbn, and the 8-byte reversal.
#define QV_SWAB2_TABLE {npfbix_0to0, npfbix_1to1_n, npfbix_2to2_sbn, npfbix_4to4_sbn, reverse8_n}
inline constexpr pfbixfunc f16swab2funcs[5] = QV_SWAB2_TABLE;
inline constexpr pfbixfunc fapyswab2funcs[5] = QV_SWAB2_TABLE;

// Opaque copies by pack_slot: npfbix_0to0, npfbix_z1toz1_n .. npfbix_z8toz8_n,
// then npfbix_zntozn_n (which takes the pixel size in its shift argument).
#define QV_PACK_TABLE \
    {npfbix_0to0, npfbix_z1toz1_n, npfbix_z2toz2_n, npfbix_z3toz3_n, npfbix_z4toz4_n, npfbix_z5toz5_n, \
     npfbix_z6toz6_n, npfbix_z7toz7_n, npfbix_z8toz8_n, npfbix_zntozn_n}
inline constexpr pfbixfunc f16packfuncs[10] = QV_PACK_TABLE;
inline constexpr pfbixfunc fapypackfuncs[10] = QV_PACK_TABLE;

// The fixed-shift kernels between two integer types (size_index): right by
// `right` from wider to narrower, left by `left` from narrower to wider.
struct fixed_shift_row {
    int s, d, right, left;
    pfbixfunc i, n;
};
inline constexpr fixed_shift_row fixed_shift_rows[] = {
    {1, 0, 8, 0, npfbix_2to1_r8i, npfbix_2to1_r8n},    {2, 0, 24, 0, npfbix_4to1_r24i, npfbix_4to1_r24n},
    {2, 1, 16, 0, npfbix_4to2_r16i, npfbix_4to2_r16n}, {0, 1, 0, 8, npfbix_1to2_l8i, npfbix_1to2_l8n},
    {0, 2, 0, 24, npfbix_1to4_l24i, npfbix_1to4_l24n}, {1, 2, 0, 16, npfbix_2to4_l16i, npfbix_2to4_l16n},
};

// Fixed-shift kernel between two integer types (size_index) when the shift
// is exactly the difference of their widths (right from wider to narrower,
// left from narrower to wider), contiguous or strided; null otherwise.
inline pfbixfunc fixed_shift_kernel(int src_index, int dst_index, int right_shift, int left_shift, bool strided)
{
    for (const fixed_shift_row &r : fixed_shift_rows)
        if (r.s == src_index && r.d == dst_index && r.right == right_shift && r.left == left_shift)
            return strided ? r.n : r.i;
    return nullptr;
}

// Real to real by pixel type codes (16 float, 32 double); null for other pairs.
inline pfbixfunc real_to_real(int src_type, int dst_type)
{
    if (src_type == 16 && dst_type == 16) return npfbix_ftof_n;
    if (src_type == 16 && dst_type == 32) return npfbix_ftod_n;
    if (src_type == 32 && dst_type == 16) return npfbix_dtof_n;
    if (src_type == 32 && dst_type == 32) return npfbix_dtod_n;
    return nullptr;
}

// Byte reversal of a contiguous chunk in place (called with src == dst):
// npfbix_1to1_i, npfbix_2to2_sbi, npfbix_4to4_sbi, the 8-byte reversal;
// npfbix_0to0 for any other element size.
inline pfbixfunc reverse_contiguous(int size)
{
    switch (size) {
    case 1: return npfbix_1to1_i;
    case 2: return npfbix_2to2_sbi;
    case 4: return npfbix_4to4_sbi;
    case 8: return reverse8_i;
    default: return npfbix_0to0;
    }
}

// Copy of lines of one pixel type (1, 2, 4, 16 float, 32 double):
// npfbix_1to1_n, npfbix_2to2_n, npfbix_4to4_n, npfbix_ftof_n, npfbix_dtod_n;
// npfbix_0to0 for any other type.
inline pfbixfunc copy_by_type(int pixel_type)
{
    switch (pixel_type) {
    case 1: return npfbix_1to1_n;
    case 2: return npfbix_2to2_n;
    case 4: return npfbix_4to4_n;
    case 16: return npfbix_ftof_n;
    case 32: return npfbix_dtod_n;
    default: return npfbix_0to0;
    }
}

// ---------------------------------------------------------------------------
// In-place tables, for the block transfers of the image access layer. The
// exported in-place kernels take typed element pointers; these entries run
// the same templates in one form (data, stride, count, param).

typedef void (*inplacefunc)(void *data, std::int64_t stride, std::size_t count, std::uint32_t param);

namespace detail {
template <typename T, int Dir>
inline void shift_entry(void *data, std::int64_t stride, std::size_t count, std::uint32_t param)
{
    conv::shift_in_place<T, Dir>(data, stride, count, static_cast<int>(param));
}
template <typename T>
inline void mask_entry(void *data, std::int64_t stride, std::size_t count, std::uint32_t param)
{
    conv::mask_in_place<T>(data, stride, count, param);
}
template <typename T>
inline void swap_entry(void *data, std::int64_t stride, std::size_t count, std::uint32_t)
{
    conv::reverse_in_place<T>(data, stride, count);
}
}  // namespace detail

// 3 element sizes x 4 (index as f16uint2funcs): nop, lshift, rshift, mask.
#define QV_UINT_INPLACE_ROW(T) \
    npfbix0_nop, detail::shift_entry<T, 3>, detail::shift_entry<T, 1>, detail::mask_entry<T>,
#define QV_UINT_INPLACE_TABLE {QV_UINT_INPLACE_ROW(u8) QV_UINT_INPLACE_ROW(u16) QV_UINT_INPLACE_ROW(u32)}
inline constexpr inplacefunc f16uintfuncs[12] = QV_UINT_INPLACE_TABLE;
inline constexpr inplacefunc fapyuintfuncs[12] = QV_UINT_INPLACE_TABLE;

// By swap_slot: nop (other sizes), nop (1 byte), 2-byte, 4-byte and 8-byte swaps.
#define QV_SWAB_TABLE \
    {npfbix0_nop, npfbix0_nop, detail::swap_entry<u16>, detail::swap_entry<u32>, detail::swap_entry<u64>}
inline constexpr inplacefunc f16swabfuncs[5] = QV_SWAB_TABLE;
inline constexpr inplacefunc fapyswabfuncs[5] = QV_SWAB_TABLE;

#undef QV_UINT_ROW
#undef QV_TOREAL_ROW
#undef QV_TOREAL_SCALED_ROW
#undef QV_FROMREAL_ROW
#undef QV_FROMREAL_SCALED_ROW
#undef QV_UINT2_TABLE
#undef QV_SWAB2_TABLE
#undef QV_PACK_TABLE
#undef QV_UINT_INPLACE_ROW
#undef QV_UINT_INPLACE_TABLE
#undef QV_SWAB_TABLE

}  // namespace qv::convert_tables
