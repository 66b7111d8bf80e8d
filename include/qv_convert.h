/* Element conversion kernels: copy a run of elements from a source array to a
   destination array, converting each element on the way (type, bit position,
   mask, byte order, integer/real scaling, clamping).

   Name scheme: npfbix_<S>to<D>_<ops><layout>
     S, D    1 uint8, 2 uint16, 4 uint32, f float, d double,
             z1..z8, z10, z12 opaque elements of that many bytes, zn opaque
             elements whose size is the shift argument, 0 nothing.
     ops     r / l shift right / left by `shift`; m AND with `mask` before any
             shift; r8 r16 r24 / l8 l16 l24 fixed shifts; sb reverse byte order;
             k integer<->real scaling by K = `mask` (integer to real multiplies
             by 1/K); a clamp a real into [0, A], A = `mask`, then truncate.
     layout  i contiguous (strides ignored), n strided (byte strides, may be
             negative), n<src><dst> fixed byte strides (FE = -2, F8 = -8).

   Common rules: count 0 touches no memory; integer arithmetic is done in 32
   bits on the zero-extended value and cut to the destination width, except in
   the left shifts of 8- and 16-bit integers to reals (1tod, 2tod, 1tof, 2tof
   in their ln and mln forms), which keep the bits shifted past bit 31:
   npfbix_1tod_ln of 89 shifted by 29 gives 89 x 2^29 = 47781511168, where the
   32-bit forms (4tod_ln, and the lkn forms) give 536870912; shift counts are
   taken modulo 32; reals are truncated toward zero. Elements are
   visited in ascending order and each is read before it is written, so a
   same-size kernel may run with dst == src and equal strides, and a
   narrowing kernel may run in place over contiguous data. */
#ifndef QV_CONVERT_H
#define QV_CONVERT_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* The form of every element conversion kernel. Arguments a kernel does not
   use are ignored (callers pass 0). */
typedef void (*pfbixfunc)(const void *src, void *dst, int64_t srcstride, int64_t dststride, uint64_t count,
                          int32_t shift, uint32_t mask);

#define QV_PFBIX(name) \
    QV_API void name(const void *src, void *dst, int64_t srcstride, int64_t dststride, uint64_t count, \
                     int32_t shift, uint32_t mask)

/* Does nothing: the kernel for "no conversion" and for unknown types. */
QV_PFBIX(npfbix_0to0);

/* Integer to integer: i n ri rn li ln mi mn mrn mln for every pair, plus the
   fixed shifts, byte reversals and fixed-stride copies. */
QV_PFBIX(npfbix_1to1_i); QV_PFBIX(npfbix_1to1_n); QV_PFBIX(npfbix_1to1_ri); QV_PFBIX(npfbix_1to1_rn);
QV_PFBIX(npfbix_1to1_li); QV_PFBIX(npfbix_1to1_ln); QV_PFBIX(npfbix_1to1_mi); QV_PFBIX(npfbix_1to1_mn);
QV_PFBIX(npfbix_1to1_mrn); QV_PFBIX(npfbix_1to1_mln); QV_PFBIX(npfbix_1to1_n12); QV_PFBIX(npfbix_1to1_n21);
QV_PFBIX(npfbix_1to1_n1FE); QV_PFBIX(npfbix_1to1_nFE1); QV_PFBIX(npfbix_1to1_n48); QV_PFBIX(npfbix_1to1_n4F8);
QV_PFBIX(npfbix_1to1_n84); QV_PFBIX(npfbix_1to1_nF84);
QV_PFBIX(npfbix_1to2_i); QV_PFBIX(npfbix_1to2_n); QV_PFBIX(npfbix_1to2_ri); QV_PFBIX(npfbix_1to2_rn);
QV_PFBIX(npfbix_1to2_li); QV_PFBIX(npfbix_1to2_ln); QV_PFBIX(npfbix_1to2_mi); QV_PFBIX(npfbix_1to2_mn);
QV_PFBIX(npfbix_1to2_mrn); QV_PFBIX(npfbix_1to2_mln); QV_PFBIX(npfbix_1to2_l8i); QV_PFBIX(npfbix_1to2_l8n);
QV_PFBIX(npfbix_1to2_ln14);
QV_PFBIX(npfbix_1to4_i); QV_PFBIX(npfbix_1to4_n); QV_PFBIX(npfbix_1to4_ri); QV_PFBIX(npfbix_1to4_rn);
QV_PFBIX(npfbix_1to4_li); QV_PFBIX(npfbix_1to4_ln); QV_PFBIX(npfbix_1to4_mi); QV_PFBIX(npfbix_1to4_mn);
QV_PFBIX(npfbix_1to4_mrn); QV_PFBIX(npfbix_1to4_mln); QV_PFBIX(npfbix_1to4_l24i); QV_PFBIX(npfbix_1to4_l24n);
QV_PFBIX(npfbix_2to1_i); QV_PFBIX(npfbix_2to1_n); QV_PFBIX(npfbix_2to1_ri); QV_PFBIX(npfbix_2to1_rn);
QV_PFBIX(npfbix_2to1_li); QV_PFBIX(npfbix_2to1_ln); QV_PFBIX(npfbix_2to1_mi); QV_PFBIX(npfbix_2to1_mn);
QV_PFBIX(npfbix_2to1_mrn); QV_PFBIX(npfbix_2to1_mln); QV_PFBIX(npfbix_2to1_r8i); QV_PFBIX(npfbix_2to1_r8n);
QV_PFBIX(npfbix_2to1_rn41);
QV_PFBIX(npfbix_2to2_i); QV_PFBIX(npfbix_2to2_n); QV_PFBIX(npfbix_2to2_ri); QV_PFBIX(npfbix_2to2_rn);
QV_PFBIX(npfbix_2to2_li); QV_PFBIX(npfbix_2to2_ln); QV_PFBIX(npfbix_2to2_mi); QV_PFBIX(npfbix_2to2_mn);
QV_PFBIX(npfbix_2to2_mrn); QV_PFBIX(npfbix_2to2_mln); QV_PFBIX(npfbix_2to2_n24); QV_PFBIX(npfbix_2to2_n42);
QV_PFBIX(npfbix_2to2_sbi); QV_PFBIX(npfbix_2to2_sbn);
QV_PFBIX(npfbix_2to4_i); QV_PFBIX(npfbix_2to4_n); QV_PFBIX(npfbix_2to4_ri); QV_PFBIX(npfbix_2to4_rn);
QV_PFBIX(npfbix_2to4_li); QV_PFBIX(npfbix_2to4_ln); QV_PFBIX(npfbix_2to4_mi); QV_PFBIX(npfbix_2to4_mn);
QV_PFBIX(npfbix_2to4_mrn); QV_PFBIX(npfbix_2to4_mln); QV_PFBIX(npfbix_2to4_l16i); QV_PFBIX(npfbix_2to4_l16n);
QV_PFBIX(npfbix_4to1_i); QV_PFBIX(npfbix_4to1_n); QV_PFBIX(npfbix_4to1_ri); QV_PFBIX(npfbix_4to1_rn);
QV_PFBIX(npfbix_4to1_li); QV_PFBIX(npfbix_4to1_ln); QV_PFBIX(npfbix_4to1_mi); QV_PFBIX(npfbix_4to1_mn);
QV_PFBIX(npfbix_4to1_mrn); QV_PFBIX(npfbix_4to1_mln); QV_PFBIX(npfbix_4to1_r24i); QV_PFBIX(npfbix_4to1_r24n);
QV_PFBIX(npfbix_4to2_i); QV_PFBIX(npfbix_4to2_n); QV_PFBIX(npfbix_4to2_ri); QV_PFBIX(npfbix_4to2_rn);
QV_PFBIX(npfbix_4to2_li); QV_PFBIX(npfbix_4to2_ln); QV_PFBIX(npfbix_4to2_mi); QV_PFBIX(npfbix_4to2_mn);
QV_PFBIX(npfbix_4to2_mrn); QV_PFBIX(npfbix_4to2_mln); QV_PFBIX(npfbix_4to2_r16i); QV_PFBIX(npfbix_4to2_r16n);
QV_PFBIX(npfbix_4to4_i); QV_PFBIX(npfbix_4to4_n); QV_PFBIX(npfbix_4to4_ri); QV_PFBIX(npfbix_4to4_rn);
QV_PFBIX(npfbix_4to4_li); QV_PFBIX(npfbix_4to4_ln); QV_PFBIX(npfbix_4to4_mi); QV_PFBIX(npfbix_4to4_mn);
QV_PFBIX(npfbix_4to4_mrn); QV_PFBIX(npfbix_4to4_mln); QV_PFBIX(npfbix_4to4_sbi); QV_PFBIX(npfbix_4to4_sbn);

/* Integer to real (strided only): by value, shifted, masked; the k forms
   multiply by 1/K (K = mask; in the mk forms mask is both AND mask and K). */
QV_PFBIX(npfbix_1tod_n); QV_PFBIX(npfbix_1tod_rn); QV_PFBIX(npfbix_1tod_ln); QV_PFBIX(npfbix_1tod_mn);
QV_PFBIX(npfbix_1tod_mrn); QV_PFBIX(npfbix_1tod_mln); QV_PFBIX(npfbix_1tod_kn); QV_PFBIX(npfbix_1tod_rkn);
QV_PFBIX(npfbix_1tod_lkn); QV_PFBIX(npfbix_1tod_mkn); QV_PFBIX(npfbix_1tod_mrkn); QV_PFBIX(npfbix_1tod_mlkn);
QV_PFBIX(npfbix_2tod_n); QV_PFBIX(npfbix_2tod_rn); QV_PFBIX(npfbix_2tod_ln); QV_PFBIX(npfbix_2tod_mn);
QV_PFBIX(npfbix_2tod_mrn); QV_PFBIX(npfbix_2tod_mln); QV_PFBIX(npfbix_2tod_kn); QV_PFBIX(npfbix_2tod_rkn);
QV_PFBIX(npfbix_2tod_lkn); QV_PFBIX(npfbix_2tod_mkn); QV_PFBIX(npfbix_2tod_mrkn); QV_PFBIX(npfbix_2tod_mlkn);
QV_PFBIX(npfbix_4tod_n); QV_PFBIX(npfbix_4tod_rn); QV_PFBIX(npfbix_4tod_ln); QV_PFBIX(npfbix_4tod_mn);
QV_PFBIX(npfbix_4tod_mrn); QV_PFBIX(npfbix_4tod_mln); QV_PFBIX(npfbix_4tod_kn); QV_PFBIX(npfbix_4tod_rkn);
QV_PFBIX(npfbix_4tod_lkn); QV_PFBIX(npfbix_4tod_mkn); QV_PFBIX(npfbix_4tod_mrkn); QV_PFBIX(npfbix_4tod_mlkn);
QV_PFBIX(npfbix_1tof_n); QV_PFBIX(npfbix_1tof_rn); QV_PFBIX(npfbix_1tof_ln); QV_PFBIX(npfbix_1tof_mn);
QV_PFBIX(npfbix_1tof_mrn); QV_PFBIX(npfbix_1tof_mln); QV_PFBIX(npfbix_1tof_kn); QV_PFBIX(npfbix_1tof_rkn);
QV_PFBIX(npfbix_1tof_lkn); QV_PFBIX(npfbix_1tof_mkn); QV_PFBIX(npfbix_1tof_mrkn); QV_PFBIX(npfbix_1tof_mlkn);
QV_PFBIX(npfbix_2tof_n); QV_PFBIX(npfbix_2tof_rn); QV_PFBIX(npfbix_2tof_ln); QV_PFBIX(npfbix_2tof_mn);
QV_PFBIX(npfbix_2tof_mrn); QV_PFBIX(npfbix_2tof_mln); QV_PFBIX(npfbix_2tof_kn); QV_PFBIX(npfbix_2tof_rkn);
QV_PFBIX(npfbix_2tof_lkn); QV_PFBIX(npfbix_2tof_mkn); QV_PFBIX(npfbix_2tof_mrkn); QV_PFBIX(npfbix_2tof_mlkn);
QV_PFBIX(npfbix_4tof_n); QV_PFBIX(npfbix_4tof_rn); QV_PFBIX(npfbix_4tof_ln); QV_PFBIX(npfbix_4tof_mn);
QV_PFBIX(npfbix_4tof_mrn); QV_PFBIX(npfbix_4tof_mln); QV_PFBIX(npfbix_4tof_kn); QV_PFBIX(npfbix_4tof_rkn);
QV_PFBIX(npfbix_4tof_lkn); QV_PFBIX(npfbix_4tof_mkn); QV_PFBIX(npfbix_4tof_mrkn); QV_PFBIX(npfbix_4tof_mlkn);

/* Real to integer (strided only): a forms clamp to [0, A] (A = mask) and
   truncate; ak forms clamp to [0, 1], scale by K = mask and truncate; the k
   forms without a scale by K and truncate with no clamp (the result wraps to
   the destination width). Shifts apply after the truncation. */
QV_PFBIX(npfbix_dto1_an); QV_PFBIX(npfbix_dto1_arn); QV_PFBIX(npfbix_dto1_aln); QV_PFBIX(npfbix_dto1_akn);
QV_PFBIX(npfbix_dto1_arkn); QV_PFBIX(npfbix_dto1_alkn); QV_PFBIX(npfbix_dto1_kn); QV_PFBIX(npfbix_dto1_rkn);
QV_PFBIX(npfbix_dto1_lkn);
QV_PFBIX(npfbix_dto2_an); QV_PFBIX(npfbix_dto2_arn); QV_PFBIX(npfbix_dto2_aln); QV_PFBIX(npfbix_dto2_akn);
QV_PFBIX(npfbix_dto2_arkn); QV_PFBIX(npfbix_dto2_alkn); QV_PFBIX(npfbix_dto2_kn); QV_PFBIX(npfbix_dto2_rkn);
QV_PFBIX(npfbix_dto2_lkn);
QV_PFBIX(npfbix_dto4_an); QV_PFBIX(npfbix_dto4_arn); QV_PFBIX(npfbix_dto4_aln); QV_PFBIX(npfbix_dto4_akn);
QV_PFBIX(npfbix_dto4_arkn); QV_PFBIX(npfbix_dto4_alkn); QV_PFBIX(npfbix_dto4_kn); QV_PFBIX(npfbix_dto4_rkn);
QV_PFBIX(npfbix_dto4_lkn);
QV_PFBIX(npfbix_fto1_an); QV_PFBIX(npfbix_fto1_arn); QV_PFBIX(npfbix_fto1_aln); QV_PFBIX(npfbix_fto1_akn);
QV_PFBIX(npfbix_fto1_arkn); QV_PFBIX(npfbix_fto1_alkn); QV_PFBIX(npfbix_fto1_kn); QV_PFBIX(npfbix_fto1_rkn);
QV_PFBIX(npfbix_fto1_lkn);
QV_PFBIX(npfbix_fto2_an); QV_PFBIX(npfbix_fto2_arn); QV_PFBIX(npfbix_fto2_aln); QV_PFBIX(npfbix_fto2_akn);
QV_PFBIX(npfbix_fto2_arkn); QV_PFBIX(npfbix_fto2_alkn); QV_PFBIX(npfbix_fto2_kn); QV_PFBIX(npfbix_fto2_rkn);
QV_PFBIX(npfbix_fto2_lkn);
QV_PFBIX(npfbix_fto4_an); QV_PFBIX(npfbix_fto4_arn); QV_PFBIX(npfbix_fto4_aln); QV_PFBIX(npfbix_fto4_akn);
QV_PFBIX(npfbix_fto4_arkn); QV_PFBIX(npfbix_fto4_alkn); QV_PFBIX(npfbix_fto4_kn); QV_PFBIX(npfbix_fto4_rkn);
QV_PFBIX(npfbix_fto4_lkn);

/* Real to real: ftof and dtod copy bits, ftod widens exactly, dtof rounds to
   nearest and saturates at the largest finite float (NaN stays NaN). */
QV_PFBIX(npfbix_ftof_n);
QV_PFBIX(npfbix_ftod_n);
QV_PFBIX(npfbix_dtof_n);
QV_PFBIX(npfbix_dtod_n);

/* Opaque copies of N-byte elements (zn: N is the shift argument). The
   strided forms write exactly N bytes per element. */
QV_PFBIX(npfbix_z1toz1_i); QV_PFBIX(npfbix_z1toz1_n);
QV_PFBIX(npfbix_z2toz2_i); QV_PFBIX(npfbix_z2toz2_n);
QV_PFBIX(npfbix_z3toz3_i); QV_PFBIX(npfbix_z3toz3_n);
QV_PFBIX(npfbix_z4toz4_i); QV_PFBIX(npfbix_z4toz4_n);
QV_PFBIX(npfbix_z5toz5_i); QV_PFBIX(npfbix_z5toz5_n);
QV_PFBIX(npfbix_z6toz6_i); QV_PFBIX(npfbix_z6toz6_n);
QV_PFBIX(npfbix_z7toz7_i); QV_PFBIX(npfbix_z7toz7_n);
QV_PFBIX(npfbix_z8toz8_i); QV_PFBIX(npfbix_z8toz8_n);
QV_PFBIX(npfbix_z10toz10_i); QV_PFBIX(npfbix_z10toz10_n);
QV_PFBIX(npfbix_z12toz12_i); QV_PFBIX(npfbix_z12toz12_n);
QV_PFBIX(npfbix_zntozn_i); QV_PFBIX(npfbix_zntozn_n);

/* The strided opaque copy for elements of n bytes: z1..z8, z10, z12; null for
   any other size. */
QV_API pfbixfunc npfbix_ztoz_n_func(uint64_t n);

#undef QV_PFBIX

QV_END_DECLS

#endif /* QV_CONVERT_H */
