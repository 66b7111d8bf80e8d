// Kernel selection shared by the point operations on images and on regions:
// the per-type kernel rows, the type index and flags, the value range of the
// bits in use, the rule for the look-up-table road and the band-threshold
// kernel tables.
#pragma once

#include "qv_pixie_kernels.h"
#include "qv_point_kernels.h"
#include "qv_threshold_kernels.h"
#include "ops/frame.hpp"

namespace qv::frame::select {

using K = qvip8pointfunc;
template <typename F>
K pk(F f) { return fn_cast<K>(f); }
inline const K nop = pk(npfpix0_nop);

constexpr int element_bits[5] = {8, 16, 32, 0, 0};

inline u32 bits_of(const qvimage *img) { return img->data.use.bitsused; }
inline u32 max_value(const qvimage *img)
{
    u32 b = bits_of(img);
    return b >= 32 ? 0xFFFFFFFFu : (u32{1} << b) - 1;
}

// Whether an integer source of type row t has enough pixels against its
// value range for the look-up table: at least twice as many pixels as values,
// and a table that can be sized.
inline bool table_pays(const qvimage *src, int t)
{
    u32 bits = bits_of(src);
    if (bits >= 64) return false;
    u64 n = u64{1} << bits;
    u64 pixels = static_cast<u64>(i64{src->window.se.x} - src->window.nw.x) *
                 static_cast<u64>(i64{src->window.se.y} - src->window.nw.y);
    const u64 esize = t == 0 ? 1 : t == 1 ? 2 : 4;
    return pixels / 2 >= n && n <= SIZE_MAX / esize;
}

#define QV_K3(OP) {pk(npfpix1_##OP), pk(npfpix2_##OP), pk(npfpix4_##OP), nop, nop}
#define QV_K5(OP) {pk(npfpix1_##OP), pk(npfpix2_##OP), pk(npfpix4_##OP), pk(npfpixf_##OP), pk(npfpixd_##OP)}
#define QV_PIXIE(OP)                                                                                            \
    {{pk(npfpix1_##OP##2), pk(npfpix1_##OP##3), pk(npfpix1_##OP##4)},                                           \
     {pk(npfpix2_##OP##2), pk(npfpix2_##OP##3), pk(npfpix2_##OP##4)},                                           \
     {pk(npfpix4_##OP##2), pk(npfpix4_##OP##3), pk(npfpix4_##OP##4)},                                           \
     {pk(npfpixf_##OP##2), pk(npfpixf_##OP##3), pk(npfpixf_##OP##4)},                                           \
     {pk(npfpixd_##OP##2), pk(npfpixd_##OP##3), pk(npfpixd_##OP##4)}}

using T1 = qvip8threshfunc;
using T2 = qvip8thresh2func;

#define QV_TH1(T, C, F) fn_cast<T1>(npfpix##T##_i1nn_thresh##C##_##F)
#define QV_TH2(T, C, F) fn_cast<T2>(npfpix##T##_i2nn_thresh##C##_##F)
#define QV_TH_FORMS(T, W, C) {W(T, C, lhio), W(T, C, lhi), W(T, C, lho)}
#define QV_TH_ROW(T, W, P) {QV_TH_FORMS(T, W, P##0), QV_TH_FORMS(T, W, P##1), QV_TH_FORMS(T, W, P##2), QV_TH_FORMS(T, W, P##3), \
                            QV_TH_FORMS(T, W, P##4), QV_TH_FORMS(T, W, P##5), QV_TH_FORMS(T, W, P##6), QV_TH_FORMS(T, W, P##7)}
inline const T1 one_in[2][2][3] = {{QV_TH_FORMS(1, QV_TH1, c0), QV_TH_FORMS(1, QV_TH1, c1)},
                            {QV_TH_FORMS(2, QV_TH1, c0), QV_TH_FORMS(2, QV_TH1, c1)}};
inline const T2 one_two[2][2][3] = {{QV_TH_FORMS(1, QV_TH2, c0), QV_TH_FORMS(1, QV_TH2, c1)},
                             {QV_TH_FORMS(2, QV_TH2, c0), QV_TH_FORMS(2, QV_TH2, c1)}};
inline const T1 three_in[2][8][3] = {QV_TH_ROW(1, QV_TH1, 3c), QV_TH_ROW(2, QV_TH1, 3c)};
inline const T2 three_two[2][8][3] = {QV_TH_ROW(1, QV_TH2, 3c), QV_TH_ROW(2, QV_TH2, 3c)};
inline const T2 three_one[2][8] = {
    {QV_TH2(1, 31c0, lhio), QV_TH2(1, 31c1, lhio), QV_TH2(1, 31c2, lhio), QV_TH2(1, 31c3, lhio),
     QV_TH2(1, 31c4, lhio), QV_TH2(1, 31c5, lhio), QV_TH2(1, 31c6, lhio), QV_TH2(1, 31c7, lhio)},
    {QV_TH2(2, 31c0, lhio), QV_TH2(2, 31c1, lhio), QV_TH2(2, 31c2, lhio), QV_TH2(2, 31c3, lhio),
     QV_TH2(2, 31c4, lhio), QV_TH2(2, 31c5, lhio), QV_TH2(2, 31c6, lhio), QV_TH2(2, 31c7, lhio)}};


}  // namespace qv::frame::select
