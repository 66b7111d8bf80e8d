// Integer-to-integer element conversion kernels: copies between uint8, uint16
// and uint32 elements with optional mask, shift, fixed shift, byte reversal
// and fixed-stride layouts.
#include "qv_convert.h"

#include "primitives/convert_kernels.hpp"

using qv::conv::op_left;
using qv::conv::op_mask;
using qv::conv::op_right;

// The ten general members of one pair: X(letter, type) for source and destination.
// Every member has its AVX2 copy, the plain ones too: widening 8 to 16 bits
// (the converting copy's 8-to-16-bit road) does twice the elements per
// instruction there, which pays whenever the lines are in cache.
#define QV_INT_POLICY(S, D, OPS) qv::conv::int_policy<S, D, OPS>
#define QV_DEFINE_INT_PAIR(SL, S, DL, D) \
    QV_BIX_I_WIDE(npfbix_##SL##to##DL##_i, S, D, QV_INT_POLICY(S, D, 0)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##DL##_n, S, D, QV_INT_POLICY(S, D, 0)) \
    QV_BIX_I_WIDE(npfbix_##SL##to##DL##_ri, S, D, QV_INT_POLICY(S, D, op_right)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##DL##_rn, S, D, QV_INT_POLICY(S, D, op_right)) \
    QV_BIX_I_WIDE(npfbix_##SL##to##DL##_li, S, D, QV_INT_POLICY(S, D, op_left)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##DL##_ln, S, D, QV_INT_POLICY(S, D, op_left)) \
    QV_BIX_I_WIDE(npfbix_##SL##to##DL##_mi, S, D, QV_INT_POLICY(S, D, op_mask)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##DL##_mn, S, D, QV_INT_POLICY(S, D, op_mask)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##DL##_mrn, S, D, QV_INT_POLICY(S, D, op_mask | op_right)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##DL##_mln, S, D, QV_INT_POLICY(S, D, op_mask | op_left))

#define QV_INT_PAIRS_FROM(SL, S) QV_DEFINE_INT_PAIR(SL, S, 1, qv::u8) QV_DEFINE_INT_PAIR(SL, S, 2, qv::u16) \
    QV_DEFINE_INT_PAIR(SL, S, 4, qv::u32)
QV_FOR_INT_ELEMENTS(QV_INT_PAIRS_FROM)

// Fixed shifts: the high part of a wider integer, or a narrower one moved to the top.
#define QV_FIXED_SHIFT_POLICY(S, D, R, L) qv::conv::fixed_shift_policy<S, D, R, L>
#define QV_DEFINE_FIXED_SHIFT(SL, S, DL, D, SUFFIX, R, L) \
    QV_BIX_I(npfbix_##SL##to##DL##_##SUFFIX##i, S, D, QV_FIXED_SHIFT_POLICY(S, D, R, L)) \
    QV_BIX_N(npfbix_##SL##to##DL##_##SUFFIX##n, S, D, QV_FIXED_SHIFT_POLICY(S, D, R, L))
#define QV_FIXED_SHIFTS(X) \
    X(2, qv::u16, 1, qv::u8, r8, 8, 0) X(4, qv::u32, 1, qv::u8, r24, 24, 0) X(4, qv::u32, 2, qv::u16, r16, 16, 0) \
    X(1, qv::u8, 2, qv::u16, l8, 0, 8) X(1, qv::u8, 4, qv::u32, l24, 0, 24) X(2, qv::u16, 4, qv::u32, l16, 0, 16)
QV_FIXED_SHIFTS(QV_DEFINE_FIXED_SHIFT)

// Byte reversal of 16- and 32-bit elements.
#define QV_DEFINE_REVERSE(L, T) \
    QV_BIX_I(npfbix_##L##to##L##_sbi, T, T, qv::conv::reverse_policy<T>) \
    QV_BIX_N(npfbix_##L##to##L##_sbn, T, T, qv::conv::reverse_policy<T>)
QV_DEFINE_REVERSE(2, qv::u16)
QV_DEFINE_REVERSE(4, qv::u32)

// Fixed-stride copies (strides in bytes, source first; FE = -2, F8 = -8) and
// the two fixed-stride shifting copies.
#define QV_FIXED_STRIDES(X) \
    X(npfbix_1to1_n12, qv::u8, qv::u8, 1, 2, qv::conv::copy_policy<qv::u8>) \
    X(npfbix_1to1_n21, qv::u8, qv::u8, 2, 1, qv::conv::copy_policy<qv::u8>) \
    X(npfbix_1to1_n1FE, qv::u8, qv::u8, 1, -2, qv::conv::copy_policy<qv::u8>) \
    X(npfbix_1to1_nFE1, qv::u8, qv::u8, -2, 1, qv::conv::copy_policy<qv::u8>) \
    X(npfbix_1to1_n48, qv::u8, qv::u8, 4, 8, qv::conv::copy_policy<qv::u8>) \
    X(npfbix_1to1_n4F8, qv::u8, qv::u8, 4, -8, qv::conv::copy_policy<qv::u8>) \
    X(npfbix_1to1_n84, qv::u8, qv::u8, 8, 4, qv::conv::copy_policy<qv::u8>) \
    X(npfbix_1to1_nF84, qv::u8, qv::u8, -8, 4, qv::conv::copy_policy<qv::u8>) \
    X(npfbix_2to2_n24, qv::u16, qv::u16, 2, 4, qv::conv::copy_policy<qv::u16>) \
    X(npfbix_2to2_n42, qv::u16, qv::u16, 4, 2, qv::conv::copy_policy<qv::u16>) \
    X(npfbix_2to1_rn41, qv::u16, qv::u8, 4, 1, QV_INT_POLICY(qv::u16, qv::u8, op_right)) \
    X(npfbix_1to2_ln14, qv::u8, qv::u16, 1, 4, QV_INT_POLICY(qv::u8, qv::u16, op_left))
QV_FIXED_STRIDES(QV_BIX_FIXED)
