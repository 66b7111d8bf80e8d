// Tables of element conversion kernels, in the slot order the image access
// layer indexes when it picks a kernel for a conversion between data types.
//
// Type index of an integer element: 0 uint8, 1 uint16, 2 uint32.
// Every slot holds a kernel (never null); "no conversion" is npfbix_0to0 for
// the two-buffer form and npfbix0_nop for the in-place form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv_convert.h"
#include "qv_element_inplace.h"

namespace qv::convert_tables {

// Integer to integer, 3 x 3 x 12 = 108 slots: index 36 * source + 12 * destination
// + slot. Slots 0..11: i, n, ri, rn, li, ln, mi, mn, mrn, mrn, mln, mln (no
// contiguous masked-and-shifted kernel exists, so slots 8 and 10 hold the
// strided one; callers pass the real strides). Slot = 0, 2 or 4 for no
// shift, right shift, left shift; + 6 with a mask; + 1 for the strided form.
extern const pfbixfunc uintfuncs[108];

// Integer to float / double, 3 sources x 6 slots: n, rn, ln, mn, mrn, mln;
// the scaled tables (uf1funcs, ud1funcs) hold kn, rkn, lkn, mkn, mrkn, mlkn.
// Index 6 * source + (right ? 1 : left ? 2 : 0) + (mask ? 3 : 0).
extern const pfbixfunc uffuncs[18];
extern const pfbixfunc udfuncs[18];
extern const pfbixfunc uf1funcs[18];
extern const pfbixfunc ud1funcs[18];

// Float / double to integer, 3 destinations x 3 slots: an, arn, aln; the
// scaled tables (fu1funcs, du1funcs) hold akn, arkn, alkn.
// Index 3 * destination + (right ? 1 : left ? 2 : 0).
extern const pfbixfunc fufuncs[9];
extern const pfbixfunc dufuncs[9];
extern const pfbixfunc fu1funcs[9];
extern const pfbixfunc du1funcs[9];

// Bit adjustment of memory images (two alike tables), 3 element sizes x 4
// slots: npfbix_0to0, then the same-size ln, rn and mn kernels. Index
// 4 * (0 for 1 byte, 1 for 2, 2 for 4) + variant (0 none, 1 left, 2 right, 3 mask).
extern const pfbixfunc f16uint2funcs[12];
extern const pfbixfunc fapyuint2funcs[12];

// Byte-order copies of memory images (two alike tables), by element size:
// slot 0 any other size (npfbix_0to0), 1 one byte (npfbix_1to1_n), 2 two
// bytes (npfbix_2to2_sbn), 3 four bytes (npfbix_4to4_sbn), 4 eight bytes (a
// strided 8-byte reversal, so doubles in the other byte order are swapped
// too). swap_slot() gives the slot for an element size.
extern const pfbixfunc f16swab2funcs[5];
extern const pfbixfunc fapyswab2funcs[5];

// Opaque copies by pixel size (two alike tables), 10 slots: npfbix_0to0, then
// npfbix_z1toz1_n .. npfbix_z8toz8_n, then npfbix_zntozn_n (size in its shift
// argument). pack_slot() clamps a pixel size to a slot.
extern const pfbixfunc f16packfuncs[10];
extern const pfbixfunc fapypackfuncs[10];

// In-place adjust kernels in one form (data, stride, count, param), for the
// block transfers of the image access layer; the same templates as the
// exported npfbixN_ kernels of the same names.
typedef void (*inplacefunc)(void *data, std::int64_t stride, std::size_t count, std::uint32_t param);

// 3 element sizes x 4: nop, lshift, rshift, mask (index as f16uint2funcs).
extern const inplacefunc f16uintfuncs[12];
extern const inplacefunc fapyuintfuncs[12];
// By swap_slot(): nop (other), nop (1 byte), 2-byte swap, 4-byte swap, 8-byte swap.
extern const inplacefunc f16swabfuncs[5];
extern const inplacefunc fapyswabfuncs[5];

// Slot of the byte-order tables for an element of `size` bytes.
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

// Type index of an integer element size (1, 2, 4); 0 for any other size.
inline int size_index(int size) { return size == 2 ? 1 : size == 4 ? 2 : 0; }

// Fixed-shift kernel between two integer types when the shift is exactly the
// difference of their widths (right from wider to narrower, left from
// narrower to wider), in its contiguous or strided form; null otherwise.
pfbixfunc fixed_shift_kernel(int src_index, int dst_index, int right_shift, int left_shift, bool strided);

// Real to real by pixel type codes (16 float, 32 double); null for other pairs.
pfbixfunc real_to_real(int src_type, int dst_type);

// In-place byte reversal used by the converter view on a contiguous chunk
// (called with src == dst): npfbix_1to1_i, npfbix_2to2_sbi, npfbix_4to4_sbi,
// and an 8-byte reversal; npfbix_0to0 for any other element size.
pfbixfunc reverse_contiguous(int size);

// Copy of lines of one pixel type (1, 2, 4, 16 float, 32 double):
// npfbix_1to1_n, npfbix_2to2_n, npfbix_4to4_n, npfbix_ftof_n, npfbix_dtod_n;
// npfbix_0to0 for any other type.
pfbixfunc copy_by_type(int pixel_type);

// The 8-byte reversals (internal: no exported name).
void reverse8_n(const void *src, void *dst, std::int64_t srcstride, std::int64_t dststride, std::uint64_t count,
                std::int32_t shift, std::uint32_t mask);
void reverse8_i(const void *src, void *dst, std::int64_t srcstride, std::int64_t dststride, std::uint64_t count,
                std::int32_t shift, std::uint32_t mask);
void reverse8_in_place(void *data, std::int64_t stride, std::size_t count, std::uint32_t param);

}  // namespace qv::convert_tables
