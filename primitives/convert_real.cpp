// Element conversion kernels between integers and reals and between the two
// real types. All of them are strided (byte strides, contiguous when the
// strides equal the element sizes).
#include "qv_convert.h"

#include "primitives/convert_kernels.hpp"

using qv::conv::op_left;
using qv::conv::op_mask;
using qv::conv::op_right;
using qv::conv::op_scale;

// Integer to real: twelve kernels per (source, real) pair.
#define QV_I2R_POLICY(S, R, OPS) qv::conv::int_to_real_policy<S, R, OPS>
#define QV_DEFINE_INT_TO_REAL(SL, S, RL, R) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_n, S, R, QV_I2R_POLICY(S, R, 0)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_rn, S, R, QV_I2R_POLICY(S, R, op_right)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_ln, S, R, QV_I2R_POLICY(S, R, op_left)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_mn, S, R, QV_I2R_POLICY(S, R, op_mask)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_mrn, S, R, QV_I2R_POLICY(S, R, op_mask | op_right)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_mln, S, R, QV_I2R_POLICY(S, R, op_mask | op_left)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_kn, S, R, QV_I2R_POLICY(S, R, op_scale)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_rkn, S, R, QV_I2R_POLICY(S, R, op_scale | op_right)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_lkn, S, R, QV_I2R_POLICY(S, R, op_scale | op_left)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_mkn, S, R, QV_I2R_POLICY(S, R, op_scale | op_mask)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_mrkn, S, R, QV_I2R_POLICY(S, R, op_scale | op_mask | op_right)) \
    QV_BIX_N_WIDE(npfbix_##SL##to##RL##_mlkn, S, R, QV_I2R_POLICY(S, R, op_scale | op_mask | op_left))
#define QV_INT_TO_REALS(SL, S) QV_DEFINE_INT_TO_REAL(SL, S, f, float) QV_DEFINE_INT_TO_REAL(SL, S, d, double)
QV_FOR_INT_ELEMENTS(QV_INT_TO_REALS)

// Real to integer: nine kernels per (real, destination) pair.
#define QV_CLAMP_POLICY(R, D, OPS) qv::conv::clamp_policy<R, D, OPS>
#define QV_SCALE_POLICY(R, D, OPS) qv::conv::scale_policy<R, D, OPS>
#define QV_DEFINE_REAL_TO_INT(DL, D, RL, R) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_an, R, D, QV_CLAMP_POLICY(R, D, 0)) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_arn, R, D, QV_CLAMP_POLICY(R, D, op_right)) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_aln, R, D, QV_CLAMP_POLICY(R, D, op_left)) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_akn, R, D, QV_CLAMP_POLICY(R, D, op_scale)) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_arkn, R, D, QV_CLAMP_POLICY(R, D, op_scale | op_right)) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_alkn, R, D, QV_CLAMP_POLICY(R, D, op_scale | op_left)) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_kn, R, D, QV_SCALE_POLICY(R, D, 0)) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_rkn, R, D, QV_SCALE_POLICY(R, D, op_right)) \
    QV_BIX_N_WIDE(npfbix_##RL##to##DL##_lkn, R, D, QV_SCALE_POLICY(R, D, op_left))
#define QV_REALS_TO_INT(DL, D) QV_DEFINE_REAL_TO_INT(DL, D, f, float) QV_DEFINE_REAL_TO_INT(DL, D, d, double)
QV_FOR_INT_ELEMENTS(QV_REALS_TO_INT)

// Real to real. The same-type copies move the bits as integers of the same
// size, so a NaN keeps its payload.
QV_BIX_N(npfbix_ftof_n, qv::u32, qv::u32, qv::conv::copy_policy<qv::u32>)
QV_BIX_N(npfbix_dtod_n, qv::u64, qv::u64, qv::conv::copy_policy<qv::u64>)
QV_BIX_N_WIDE(npfbix_ftod_n, float, double, qv::conv::float_to_double_policy)
QV_BIX_N_WIDE(npfbix_dtof_n, double, float, qv::conv::double_to_float_policy)
