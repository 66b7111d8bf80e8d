// 3x3 filters and NxN convolutions: each operation checks its arguments,
// picks a line kernel for the source's element type (and, for the integer
// convolution, for the coefficient set) and hands it to a neighbourhood frame.
#include <cmath>
#include <cstdlib>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "qv_spatial_filters.h"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"
#include "kernels/convolution_separable.hpp"
#include "kernels/convolution_tables.hpp"
#include "spatial/neighbourhood.hpp"

namespace qv::spatial {
namespace {

using frame::fn_cast;
using i32 = std::int32_t;

// Threshold-limited smoothing: the centre and every neighbour within
// centre -/+ thresh (the upper bound saturating at max), rounded mean.
template <typename T>
void lowpassmear(const T *const *lines, T *out, u64 width, u32 max, u32 thresh)
{
    if (width < 3) return;
    const T *a = lines[0], *b = lines[1], *c = lines[2];
    for (u64 i = 1; i < width - 1; ++i) {
        const u32 v = b[i];
        const u64 up = u64{v} + thresh;
        const u32 upper = up < max ? static_cast<u32>(up) : max;
        const u32 lower = v >= thresh ? v - thresh : 0u;
        const u32 nb[8] = {a[i - 1], a[i], a[i + 1], b[i - 1], b[i + 1], c[i - 1], c[i], c[i + 1]};
        u64 s = v;
        u32 n = 1;
        for (u32 x : nb) {
            const bool in = x >= lower && x <= upper;
            s += in ? x : 0u;
            n += in ? 1u : 0u;
        }
        out[i] = static_cast<T>((s + n / 2) / n);
    }
}

void lowpassmear1(const u8 *const *lines, u8 *out, u32, u64 width, const i32 *parms, const i32 *)
{ lowpassmear<u8>(lines, out, width, static_cast<u32>(parms[0]), static_cast<u32>(parms[1])); }
void lowpassmear2(const u16 *const *lines, u16 *out, u32, u64 width, const i32 *parms, const i32 *)
{ lowpassmear<u16>(lines, out, width, static_cast<u32>(parms[0]), static_cast<u32>(parms[1])); }

// Real convolution block.
struct realconv {
    const float *coef;
    double offset;
    double divisor;
    int mode;
    bool lanes;  // side-by-side pixels where the processor has the instructions
};

// acc = offset + sum of single-precision products (summed in double); g = acc / divisor,
// biased by 0.5 away from zero (mode bit 0: |g| + 0.5); mode bit 1: centre minus that.
// One output pixel from its accumulated sum.
[[gnu::always_inline]] inline float conv_result(double acc, double divisor, bool absval, bool fromcentre,
                                                float centre)
{
    const double g = acc / divisor;
    double v = g >= 0 ? g + 0.5 : (absval ? 0.5 - g : g - 0.5);
    if (fromcentre) v = static_cast<double>(centre) - v;
    return static_cast<float>(v);
}

// One output pixel at i0 in the one-pixel order: row by row, left to right.
inline void conv_one(const float *const *lines, float *out, u64 N, u64 i0, const realconv &blk, bool absval,
                     bool fromcentre)
{
    const u64 h = N / 2;
    double acc = blk.offset;
    for (u64 r = 0; r < N; ++r) {
        const float *row = lines[r] + i0 - h;
        const float *cr = blk.coef + r * N;
        for (u64 k = 0; k < N; ++k) acc += static_cast<double>(cr[k] * row[k]);
    }
    out[i0] = conv_result(acc, blk.divisor, absval, fromcentre, lines[h][i0]);
}

#if defined(__x86_64__)
// Output pixels side by side, 16 (then 8) at a time: each lane multiplies in
// single precision and adds its products in double in the one-pixel order,
// so every pixel's result is the same to the bit; the lanes only share the
// instructions. The last step is conv_result lane by lane, with selects in
// place of the branches. Answers the first pixel left for conv_one.
template <int L>
__attribute__((target("avx2"))) inline void conv_lanes(const float *const *lines, float *out, u64 N, u64 i0,
                                                      const realconv &blk, bool absval, bool fromcentre)
{
    constexpr int A = L / 4;  // accumulators of four doubles
    const u64 h = N / 2;
    __m256d acc[A];
    for (int a = 0; a < A; ++a) acc[a] = _mm256_set1_pd(blk.offset);
    for (u64 r = 0; r < N; ++r) {
        const float *row = lines[r] + i0 - h;
        const float *cr = blk.coef + r * N;
        for (u64 k = 0; k < N; ++k) {
            const __m256 c = _mm256_set1_ps(cr[k]);
            for (int a = 0; a < A; a += 2) {
                const __m256 p = _mm256_mul_ps(c, _mm256_loadu_ps(row + k + 4 * a));
                acc[a] = _mm256_add_pd(acc[a], _mm256_cvtps_pd(_mm256_castps256_ps128(p)));
                acc[a + 1] = _mm256_add_pd(acc[a + 1], _mm256_cvtps_pd(_mm256_extractf128_ps(p, 1)));
            }
        }
    }
    const __m256d div = _mm256_set1_pd(blk.divisor), half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd();
    const float *cen = lines[h] + i0;
    for (int a = 0; a < A; ++a) {
        const __m256d g = _mm256_div_pd(acc[a], div);
        const __m256d neg = absval ? _mm256_sub_pd(half, g) : _mm256_sub_pd(g, half);
        // g >= 0 (false for NaN, as in the one-pixel form).
        const __m256d ge = _mm256_cmp_pd(g, zero, _CMP_GE_OQ);
        __m256d v = _mm256_blendv_pd(neg, _mm256_add_pd(g, half), ge);
        if (fromcentre) v = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(cen + 4 * a)), v);
        _mm_storeu_ps(out + i0 + 4 * a, _mm256_cvtpd_ps(v));
    }
}

template <int NK>
__attribute__((target("avx2"))) u64 conv_avx2(const float *const *lines, float *out, u32 Nin, u64 width,
                                             const realconv &blk, u64 i)
{
    const u64 N = NK ? NK : Nin;
    const u64 h = N / 2;
    const bool absval = blk.mode & 1, fromcentre = blk.mode & 2;
    for (; i + 16 <= width - h; i += 16) conv_lanes<16>(lines, out, N, i, blk, absval, fromcentre);
    for (; i + 8 <= width - h; i += 8) conv_lanes<8>(lines, out, N, i, blk, absval, fromcentre);
    return i;
}

// GCC 12 takes the undefined pass-through operands of its AVX-512 conversion
// intrinsics for uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same with eight doubles to an accumulator, 32 (then 16) pixels at a
// time: half the instructions of the four-double form for the same sums.
template <int L>
__attribute__((target("avx512f"))) inline void conv_lanes512(const float *const *lines, float *out, u64 N, u64 i0,
                                                           const realconv &blk, bool absval, bool fromcentre)
{
    constexpr int A = L / 8;  // accumulators of eight doubles
    const u64 h = N / 2;
    __m512d acc[A];
    for (int a = 0; a < A; ++a) acc[a] = _mm512_set1_pd(blk.offset);
    for (u64 r = 0; r < N; ++r) {
        const float *row = lines[r] + i0 - h;
        const float *cr = blk.coef + r * N;
        for (u64 k = 0; k < N; ++k) {
            // Products of eight floats, each widened whole into an accumulator.
            const __m256 c = _mm256_set1_ps(cr[k]);
            for (int a = 0; a < A; ++a)
                acc[a] = _mm512_add_pd(acc[a], _mm512_cvtps_pd(_mm256_mul_ps(c, _mm256_loadu_ps(row + k + 8 * a))));
        }
    }
    const __m512d div = _mm512_set1_pd(blk.divisor), half = _mm512_set1_pd(0.5), zero = _mm512_setzero_pd();
    const float *cen = lines[h] + i0;
    for (int a = 0; a < A; ++a) {
        const __m512d g = _mm512_div_pd(acc[a], div);
        const __m512d neg = absval ? _mm512_sub_pd(half, g) : _mm512_sub_pd(g, half);
        // g >= 0 (false for NaN, as in the one-pixel form).
        const __mmask8 ge = _mm512_cmp_pd_mask(g, zero, _CMP_GE_OQ);
        __m512d v = _mm512_mask_blend_pd(ge, neg, _mm512_add_pd(g, half));
        if (fromcentre) v = _mm512_sub_pd(_mm512_cvtps_pd(_mm256_loadu_ps(cen + 8 * a)), v);
        _mm256_storeu_ps(out + i0 + 8 * a, _mm512_cvtpd_ps(v));
    }
}

template <int NK>
__attribute__((target("avx512f"))) u64 conv_avx512(const float *const *lines, float *out, u32 Nin, u64 width,
                                                   const realconv &blk)
{
    const u64 N = NK ? NK : Nin;
    const u64 h = N / 2;
    const bool absval = blk.mode & 1, fromcentre = blk.mode & 2;
    u64 i = h;
    for (; i + 32 <= width - h; i += 32) conv_lanes512<32>(lines, out, N, i, blk, absval, fromcentre);
    for (; i + 16 <= width - h; i += 16) conv_lanes512<16>(lines, out, N, i, blk, absval, fromcentre);
    return i;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool has_avx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
#endif

template <int NK>
void lineconvolve(const float *const *lines, float *out, u32 Nin, u64 width, const void *p1, const void *)
{
    const realconv &blk = *static_cast<const realconv *>(p1);
    const u64 N = NK ? NK : Nin;
    const u64 h = N / 2;
    if (width < N) return;
    const bool absval = blk.mode & 1, fromcentre = blk.mode & 2;
    u64 i = h;
#if defined(__x86_64__)
    if (blk.lanes) {
        if (has_avx512) i = conv_avx512<NK>(lines, out, Nin, width, blk);
        // What is left of the line, or all of it, eight pixels or more at a time.
        if (has_avx2) i = conv_avx2<NK>(lines, out, Nin, width, blk, i);
    }
#endif
    for (; i < width - h; ++i) conv_one(lines, out, N, i, blk, absval, fromcentre);
}

constexpr i32 coeflowpass[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
constexpr i32 coefhigh51111pass[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
constexpr i32 coefhigh61111pass[9] = {0, -1, 0, -1, 6, -1, 0, -1, 0};
constexpr i32 coefhigh41100pass[9] = {0, 0, 0, -1, 4, -1, 0, 0, 0};
constexpr i32 coefhigh40011pass[9] = {0, -1, 0, 0, 4, 0, 0, -1, 0};
constexpr i32 coefedgehorzmp[9] = {-1, -1, -1, 0, 0, 0, 1, 1, 1};
constexpr i32 coefedgehorzpm[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
constexpr i32 coefedgevertmp[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};
constexpr i32 coefedgevertpm[9] = {1, 0, -1, 1, 0, -1, 1, 0, -1};
constexpr i32 coefedgelap4mp[9] = {0, 1, 0, 1, -4, 1, 0, 1, 0};
constexpr i32 coefedgelap4pm[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
constexpr i32 coefedgelap8mp[9] = {1, 1, 1, 1, -8, 1, 1, 1, 1};
constexpr i32 coefedgelap8pm[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};

bool same9(const i32 *a, const i32 *b)
{
    for (int k = 0; k < 9; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

// One fixed kernel: the 8-bit form, the two 16-bit forms, and the factor f in
// the bound f*max > limit that picks the second 16-bit form.
struct fixedk {
    qvip81nbyfunc k1;
    qvip82nbyfunc k2i, k2l;
    u64 factor, limit;
};
constexpr u64 lim32 = 0x7FFFFFFF, limu32 = 0xFFFFFFFF;
#define QV_FIXED(n1, n2i, n2l, f, lim) fixedk{n1, n2i, n2l, f, lim}

// Runs an 8- or 16-bit neighbourhood kernel through the row-stepping frame,
// picking the 16-bit form by max.
int run_fixed(qvabort *ab, qvimage *src, qvimage *dst, const fixedk &k, u32 max, i32 *parms, const i32 *coef,
              u32 flags)
{
    i32 *c = const_cast<i32 *>(coef);
    if (src->data.pixtype == 1)
        return qvip81_nbynew1(ab, src, dst, 1, k.k1, 3, parms, c, flags | QVIP8_PIXIES | QVIP8_UINT8, 0);
    const qvip82nbyfunc k2 = k.factor * max > k.limit ? k.k2l : k.k2i;
    return qvip82_nbynew1(ab, src, dst, 1, k2, 3, parms, c, flags | QVIP8_PIXIES | QVIP8_UINT16, 0);
}

inline bool int_type(const qvimage *src) { return src->data.pixtype == 1 || src->data.pixtype == 2; }

}  // namespace
}  // namespace qv::spatial

using namespace qv;
using namespace qv::spatial;

QV_EXPORT int qvip8_3x3lowpass(qvabort *ab, qvimage *src, qvimage *dst, uint32_t w)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (!int_type(src)) return QV_ETYPE;
    // w + 8 must stay a positive 32-bit divisor.
    if (w > 0x7FFFFFF7u) return QV_EARG;
    const u32 max = source_max(src);
    i32 parms[1] = {static_cast<i32>(max)};
    i32 coef[9] = {0, 0, 0, 0, static_cast<i32>(w), 0, 0, 0, 0};
    return run_fixed(ab, src, dst, QV_FIXED(pfpix1_3lowpass, pfpix2_3lowpassi, pfpix2_3lowpassl, u64{w} + 8, limu32),
                     max, parms, coef, QVIP8_REPLICATE);
}

QV_EXPORT int qvip8_3x3lowpassf(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (!int_type(src)) return QV_ETYPE;
    const u32 max = source_max(src);
    i32 parms[1] = {static_cast<i32>(max)};
    return run_fixed(ab, src, dst,
                     QV_FIXED(pfpix1_3lowpass421, pfpix2_3lowpass421i, pfpix2_3lowpass421l, 16, limu32), max, parms,
                     nullptr, QVIP8_REPLICATE);
}

QV_EXPORT int qvip8_3x3sharpenl(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (!int_type(src)) return QV_ETYPE;
    const u32 max = source_max(src);
    i32 parms[1] = {static_cast<i32>(max)};
    return run_fixed(ab, src, dst,
                     QV_FIXED(pfpix1_3sharpen51111, pfpix2_3sharpen51111i, pfpix2_3sharpen51111l, 9, lim32), max,
                     parms, nullptr, QVIP8_REPLICATE);
}

QV_EXPORT int qvip8_3x3lowpassmear(qvabort *ab, qvimage *src, qvimage *dst, uint32_t thresh)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (!int_type(src)) return QV_ETYPE;
    const u32 max = source_max(src);
    i32 parms[2] = {static_cast<i32>(max), static_cast<i32>(thresh)};
    return run_fixed(ab, src, dst, QV_FIXED(lowpassmear1, lowpassmear2, lowpassmear2, 0, 0), max, parms, nullptr,
                     QVIP8_REPLICATE);
}

QV_EXPORT int qvip8_NxNconvolvef(qvabort *ab, qvimage *src, qvimage *dst, int N, const float *coef, double offset,
                                 double divisor, int mode)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !coef || N < 3 || (N & 1) == 0) return QV_EARG;
    if (!all_finite(offset, divisor) || !all_finite_n(coef, static_cast<size_t>(N) * static_cast<size_t>(N)))
        return QV_EARG;
    float sum = 0, amax = 0;
    double asum = 0;
    for (i64 k = 0; k < i64{N} * N; ++k) {
        sum += coef[k];
        asum += std::fabs(static_cast<double>(coef[k]));
        amax = std::fabs(coef[k]) > amax ? std::fabs(coef[k]) : amax;
    }
    if (divisor == 0) divisor = sum != 0 ? sum : 1.0;
    // The products and results are floats: a divisor in use (given, or the
    // coefficient sum) whose reciprocal leaves the float range, or, over the
    // values an integer source can hold, a product or a result beyond it,
    // can only give infinities.
    const double vmax = frame::is_integer(src) ? static_cast<double>(source_max(src)) : 0.0;
    if (!all_finite(divisor) ||
        !all_float_finite(1.0 / divisor, vmax * amax, (std::fabs(offset) + vmax * asum) / divisor))
        return QV_EARG;
    u32 flags = ((mode <= 1 && sum != 0) || (mode > 1 && sum == 0)) ? QVIP8_REPLICATE : 0u;
    realconv blk{coef, offset, divisor, mode, !reference_switch(kConvReference)};
    qvip8fnbyfunc k = lineconvolve<0>;
    if (N == 3) k = lineconvolve<3>;
    if (N == 5) k = lineconvolve<5>;
    if (N == 3 || N == 5) flags |= QVIP8_PIXIES;
    return qvip8f_nbynew1(ab, src, dst, 1, k, N, &blk, nullptr, flags, QVIM_FLOAT);
}

QV_EXPORT int qvip8_NxNconvolve(qvabort *ab, qvimage *src, qvimage *dst, int N, const int32_t *coef, int32_t offset,
                                int32_t divisor, int32_t mode)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !coef || N < 3 || (N & 1) == 0 || mode < 0 || mode > 3) return QV_EARG;
    // A window lower than N cannot hold one neighbourhood; refused before the
    // coefficients are read.
    if (N > src->window.se.y - src->window.nw.y) return QV_EARG;
    const i64 NN = i64{N} * N;
    i64 possum = 0, negsum = 0, maxpos = 0;
    for (i64 k = 0; k < NN; ++k) {
        const i64 c = coef[k];
        if (c >= 0) {
            possum += c;
            maxpos = c > maxpos ? c : maxpos;
        } else {
            negsum += c;
        }
    }
    const i64 sum = possum + negsum;
    if (sum > 0x7FFFFFFF || sum < -0x7FFFFFFF) return QV_EARG;
    const u32 flags = ((sum != 0 && mode <= 1) || (sum == 0 && mode >= 2)) ? QVIP8_REPLICATE : 0u;
    const i32 d = divisor ? divisor : static_cast<i32>(sum);
    const u32 max = source_max(src);
    i32 blk[4] = {static_cast<i32>(max), mode, offset, d};
    const int type = src->data.pixtype;
    if (type != 1 && type != 2) return QV_ETYPE;

    // Largest magnitude of a sum plus offset, rounding term and centre: within
    // 31 bits the 32-bit kernels cannot wrap.
    const i64 reach = (possum > -negsum ? possum : -negsum);
    const i64 aoff = offset < 0 ? -i64{offset} : i64{offset};
    const i64 ahalf = (d < 0 ? -i64{d} : i64{d}) / 2;

    // Fixed kernels: 3x3 with offset 0, tried in order, a later match winning.
    const fixedk *fixed = nullptr;
    fixedk chosen{};
    auto pick = [&](const fixedk &k) {
        chosen = k;
        fixed = &chosen;
    };
    if (N == 3 && offset == 0) {
        if (mode == 0 && divisor == 0 && sum == 16 && same9(coef, coeflowpass))
            pick(QV_FIXED(pfpix1_3lowpass421, pfpix2_3lowpass421i, pfpix2_3lowpass421l, 16, limu32));
        if (mode == 0 && divisor == 0 && sum == 1 && same9(coef, coefhigh51111pass))
            pick(QV_FIXED(pfpix1_3sharpen51111, pfpix2_3sharpen51111i, pfpix2_3sharpen51111l, 9, lim32));
        if (mode == 0 && divisor == 0 && coef[4] >= 0) {
            bool ones = true;
            for (int k = 0; k < 9; ++k)
                if (k != 4 && coef[k] != 1) ones = false;
            if (ones)
                pick(QV_FIXED(pfpix1_3lowpass, pfpix2_3lowpassi, pfpix2_3lowpassl, u64(coef[4]) + 8, limu32));
        }
        if (mode == 0 && divisor == 2 && sum == 2) {
            if (same9(coef, coefhigh61111pass))
                pick(QV_FIXED(pfpix1_3sharpen61111, pfpix2_3sharpen61111i, pfpix2_3sharpen61111l, 9, lim32));
            if (same9(coef, coefhigh41100pass))
                pick(QV_FIXED(pfpix1_3sharpen41100, pfpix2_3sharpen41100i, pfpix2_3sharpen41100l, 9, lim32));
            if (same9(coef, coefhigh40011pass))
                pick(QV_FIXED(pfpix1_3sharpen40011, pfpix2_3sharpen40011i, pfpix2_3sharpen40011l, 9, lim32));
        }
        if (sum == 0 && mode == 1 && divisor == 0) {
            if (same9(coef, coefedgehorzmp) || same9(coef, coefedgehorzpm))
                pick(QV_FIXED(pfpix1_3edgehorz, pfpix2_3edgehorzi, pfpix2_3edgehorzl, 6, lim32));
            if (same9(coef, coefedgevertmp) || same9(coef, coefedgevertpm))
                pick(QV_FIXED(pfpix1_3edgevert, pfpix2_3edgeverti, pfpix2_3edgevertl, 6, lim32));
            if (same9(coef, coefedgelap4mp) || same9(coef, coefedgelap4pm))
                pick(QV_FIXED(pfpix1_3edgelaplac4, pfpix2_3edgelaplac4i, pfpix2_3edgelaplac4l, 8, lim32));
            if (same9(coef, coefedgelap8mp) || same9(coef, coefedgelap8pm))
                pick(QV_FIXED(pfpix1_3edgelaplac8, pfpix2_3edgelaplac8i, pfpix2_3edgelaplac8l, 16, lim32));
        }
        if (sum == 0 && mode == 0 && divisor == 0) {
            if (same9(coef, coefedgehorzmp))
                pick(QV_FIXED(pfpix1_3edgehorzlu, pfpix2_3edgehorzilu, pfpix2_3edgehorzllu, 6, lim32));
            if (same9(coef, coefedgehorzpm))
                pick(QV_FIXED(pfpix1_3edgehorzul, pfpix2_3edgehorziul, pfpix2_3edgehorzlul, 6, lim32));
            if (same9(coef, coefedgevertmp))
                pick(QV_FIXED(pfpix1_3edgevertrl, pfpix2_3edgevertirl, pfpix2_3edgevertlrl, 6, lim32));
            if (same9(coef, coefedgevertpm))
                pick(QV_FIXED(pfpix1_3edgevertlr, pfpix2_3edgevertilr, pfpix2_3edgevertllr, 6, lim32));
        }
        if (sum == 0 && mode == 0 && divisor == 4) {
            if (same9(coef, coefedgelap4mp))
                pick(QV_FIXED(pfpix1_3edgelaplac4ecDiv4, pfpix2_3edgelaplac4iecDiv4, pfpix2_3edgelaplac4lecDiv4, 8,
                              lim32));
            if (same9(coef, coefedgelap4pm))
                pick(QV_FIXED(pfpix1_3edgelaplac4ceDiv4, pfpix2_3edgelaplac4iceDiv4, pfpix2_3edgelaplac4lceDiv4, 8,
                              lim32));
        }
        if (sum == 0 && mode == 0 && divisor == 8) {
            if (same9(coef, coefedgelap8mp))
                pick(QV_FIXED(pfpix1_3edgelaplac8ecDiv8, pfpix2_3edgelaplac8iecDiv8, pfpix2_3edgelaplac8lecDiv8, 16,
                              lim32));
            if (same9(coef, coefedgelap8pm))
                pick(QV_FIXED(pfpix1_3edgelaplac8ceDiv8, pfpix2_3edgelaplac8iceDiv8, pfpix2_3edgelaplac8lceDiv8, 16,
                              lim32));
        }
    }

    pfpix1_lineconvfunc table = nullptr;
    qvip82nbyfunc k16 = nullptr;
    if (!fixed && type == 1) {
        // The 32-bit 8-bit kernels would wrap beyond this.
        if (reach * 255 + 255 + aoff + ahalf > 0x7FFFFFFF) return QV_EARG;
        int cls;
        if (maxpos <= 127 && negsum == 0 && possum * NN * 255 + aoff <= 0x7FFF) cls = 0;
        else if (negsum < -127 || possum > 127) cls = 16;
        else if (-negsum * possum * NN * 255 + aoff <= 0x7FFF) cls = 8;
        else cls = 16;
        const int index = cls | mode | ((sum == 0 || sum == 1) ? 4 : 0);
        table = (N == 3 ? con3func : N == 5 ? con5func : conNfunc)[index];
    } else if (!fixed) {
        if (N != 3) {
            k16 = pfpix2_Nconvl;
        } else if (negsum == 0 && offset >= 0 && u64(possum) * max + u64(offset) + u64(ahalf) <= 0xFFFFFFFFu) {
            k16 = pfpix2_3convu;
        } else if (reach * i64{max} + i64{max} + aoff + ahalf <= 0x7FFFFFFF) {
            k16 = pfpix2_3convi;
        } else {
            k16 = pfpix2_3convl;
        }
    }

    QV_ABORT_START(ab);
    if (fixed) return run_fixed(ab, src, dst, *fixed, max, blk, coef, flags);
    // A kernel that is an outer product of two integer vectors runs as two passes
    // of N (running sums for constant vectors); the line kernel's sums are the same.
    // Its kept rows (N + 2 lines of 32-bit sums a pixie) stay within 64 MB; the
    // NxN pass keeps N lines of bytes.
    const u64 keep = (u64(N) + 2) * u64(i64{src->window.se.x} - src->window.nw.x) * u64(src->data.pixies) * 4;
    if (table && N >= 5 && src->data.pixies <= 4 && keep <= (u64{64} << 20) && !reference_switch(kSeparableReference)) {
        qv::block<i32> uv(2 * static_cast<size_t>(N));
        if (!uv) return QV_ENOMEM;
        i32 *u = uv.get(), *v = u + N;
        if (separable_factors(coef, N, u, v)) {
            separable_state st;
            st.coef = coef;
            st.u = u;
            st.v = v;
            st.N = N;
            st.width = static_cast<u64>(i64{src->window.se.x} - src->window.nw.x);
            st.ubox = st.vbox = true;
            for (int k = 1; k < N; ++k) {
                st.ubox = st.ubox && u[k] == u[0];
                st.vbox = st.vbox && v[k] == v[0];
            }
            const size_t np = static_cast<size_t>(src->data.pixies), W = static_cast<size_t>(st.width);
            const size_t per = (static_cast<size_t>(N) + 2) * W + static_cast<size_t>(N);
            qv::block<i32> rows(np * per);
            qv::block<const u8 *> seen(np * (static_cast<size_t>(N) + 1));
            if (!rows || !seen) return QV_ENOMEM;
            for (size_t p = 0; p < np; ++p) {
                st.pix[p].rows = rows.get() + p * per;
                st.pix[p].colsum = st.pix[p].rows + static_cast<size_t>(N) * W;
                st.pix[p].scratch = reinterpret_cast<u16 *>(st.pix[p].colsum + W);
                st.pix[p].seen = seen.get() + p * (static_cast<size_t>(N) + 1);
            }
            return qvip8_nbynold(ab, src, dst, separable_line, N, flags | QVIP8_PIXIES,
                                 reinterpret_cast<const i32 *>(&st), offset, d, static_cast<u32>(mode));
        }
    }
    if (table) return qvip8_nbynold(ab, src, dst, table, N, flags | QVIP8_PIXIES, coef, offset, d, static_cast<u32>(mode));
    return qvip82_nbynew1(ab, src, dst, 1, k16, N, blk, const_cast<i32 *>(coef), flags | QVIP8_PIXIES | QVIP8_UINT16, 0);
}
