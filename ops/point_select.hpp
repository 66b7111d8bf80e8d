// Kernel selection shared by the point operations on images and on regions:
// the per-type kernel rows, the type index and flags, the value range of the
// bits in use, the rule for the look-up-table road and the band-threshold
// kernel tables.
#pragma once

#include "qv_pixie_kernels.h"
#include "qv_point_kernels.h"
#include "qv_threshold_kernels.h"
#include "ops/frame.hpp"
#include "primitives/finite_values.hpp"

namespace qv::frame::select {

using K = qvip8pointfunc;
template <typename F>
K pk(F f) { return fn_cast<K>(f); }
inline const K nop = pk(npfpix0_nop);

constexpr int element_bits[5] = {8, 16, 32, 0, 0};

// Real parameters of a real point operation: finite numbers, and finite as
// floats where the image's kernel takes them as floats.
template <typename... R>
bool real_parameters(const qvimage *img, R... v)
{
    return kernel_reals(type_index(img) == 3, v...);
}

// The blocks of a real contrast stretch, low and high as the image's kernel
// takes them (a float image's rounded to float, so that two rounding to one
// float are equal): {low, high, max} for the stretch, or {max} for the fill
// with max when low equals high.
struct real_contrast_block {
    bool same;
    float f[3];
    double d[3];
    real_contrast_block(const qvimage *img, double low, double high)
    {
        const double mx = img->data.place.maximum;
        const float lf = static_cast<float>(low), hf = static_cast<float>(high), mf = static_cast<float>(mx);
        same = type_index(img) == 3 ? lf == hf : low == high;
        f[0] = same ? mf : lf;
        f[1] = hf;
        f[2] = mf;
        d[0] = same ? mx : low;
        d[1] = high;
        d[2] = mx;
    }
    const void *of(const qvimage *img) const { return type_index(img) == 3 ? static_cast<const void *>(f) : d; }
};

// The gamma kernels take the exponent in thousandths as a 32-bit integer: g
// from 0 to its largest value (NaN fails the comparison).
inline bool gamma_usable(double g) { return g >= 0.0 && g * 1000.0 <= 2147483647.0; }

inline u32 bits_of(const qvimage *img) { return used_bits(img); }
inline u32 max_value(const qvimage *img) { return max_of_image(img); }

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

// Negation, most significant bit and Gray code as the image and region
// operations run them: the kernels by type and their parameters, handed to
// `direct(kernels, parms, op, rop)`, which walks the pixels with the kernel of
// the source's type and the given two-buffer kernel (op for integer types, rop
// for real ones).

// Negation: the full-width integer kernels skip the maximum; real types take
// the range {minimum, maximum}, integer types the maximum of the bits in use.
template <typename Direct>
int run_neg(const qvimage *src, Direct &&direct)
{
    const int t = type_index(src);
    const u32 bits = bits_of(src);
    const K k[5] = {bits == 8 ? pk(npfpix1_neg255) : pk(npfpix1_neg), bits == 16 ? pk(npfpix2_negffff) : pk(npfpix2_neg),
                    pk(npfpix4_neg), pk(npfpixf_neg), pk(npfpixd_neg)};
    const real_op rneg = real_op::neg;
    if (t == 3) {
        const float parms[2] = {src->data.use.minimum, src->data.place.maximum};
        return direct(k, parms, nullptr, &rneg);
    }
    if (t == 4) {
        const double parms[2] = {src->data.use.minimum, src->data.place.maximum};
        return direct(k, parms, nullptr, &rneg);
    }
    const u32 parms[1] = {max_value(src)};
    const point_op op = (t == 0 && bits == 8) || (t == 1 && bits == 16) ? point_op::not_ : point_op::neg;
    return direct(k, parms, &op, nullptr);
}

// Most significant bit of the bits in use: parameters {maximum, top bit}.
template <typename Direct>
int run_msb(const qvimage *src, Direct &&direct)
{
    const K kern[5] = QV_K3(msb);
    const u32 bits = bits_of(src);
    const u32 parms[2] = {max_value(src), bits == 0 ? 0u : bits >= 32 ? 0x80000000u : u32{1} << (bits - 1)};
    const point_op op = point_op::msb;
    return direct(kern, parms, &op, nullptr);
}

// Gray code (encode nonzero) or back to binary (encode zero) over the bits in use.
template <typename Direct>
int run_graycode(const qvimage *src, bool encode, Direct &&direct)
{
    const K to_binary[5] = QV_K3(gray1);
    const K to_gray[5] = QV_K3(gray);
    const u32 parms[1] = {bits_of(src)};
    const point_op op = encode ? point_op::gray : point_op::gray1;
    return direct(encode ? to_gray : to_binary, parms, &op, nullptr);
}

// Shift of integer values by k bits; by the element width or more, every
// value empties (an and with zero).
template <typename Direct>
int run_shift(const qvimage *src, u32 k, const K (&kern)[5], point_op op, Direct &&direct)
{
    const int t = type_index(src);
    if (t < 0 || t > 2) return QV_ETYPE;
    if (k >= static_cast<u32>(element_bits[t])) {
        const K zero[5] = QV_K3(and);
        const u32 none[1] = {0};
        const point_op land = point_op::and_;
        return direct(zero, none, &land, nullptr);
    }
    const u32 parms[1] = {k};
    return direct(kern, parms, &op, nullptr);
}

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
