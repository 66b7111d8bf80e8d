// Edge operators (Sobel, absolute Sobel, Roberts, Kirsch) in four output
// modes and the thinning of coded Kirsch images, as 8-bit line kernels run
// through the neighbourhood frames.
#include <bit>
#include <cmath>

#include "qv_memory.h"
#include "qv_neighbourhood.h"
#include "qv_point_kernels.h"
#include "qv_spatial_edges.h"
#include "primitives/memory.hpp"
#include "kernels/neighbour_kernels.hpp"
#include "spatial/neighbourhood.hpp"

namespace qv::spatial {
namespace {

using i32 = std::int32_t;

// Octant of the brighter side from a vertical difference a (top minus bottom)
// and a horizontal difference b (right minus left), counter-clockwise from
// the right.
int angle(int a, int b)
{
    if (b == 0) return a > 0 ? 2 : 6;
    const double r = static_cast<double>(a) / b;
    const double ar = std::fabs(r);
    if (ar < 0.41421356) return b > 0 ? 0 : 4;
    if (ar > 2.41421356) return a > 0 ? 2 : 6;
    if (r > 0) return a > 0 ? 1 : 5;
    return a > 0 ? 3 : 7;
}

inline u8 clamp255(i32 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Square root of an integer q below 2^24 (held exactly in a float), rounded
// to the nearest integer and returned as a float, in arithmetic that
// vectorises: two Newton steps of the inverse root from a bit-level first
// guess approach the root from below to within 0.015; rounding at 0.499
// keeps the guess at or below the answer, and one test q > m*m + m (exact in
// float, compared through the bit patterns, which order non-negative floats)
// raises it where needed.
inline float rounded_sqrt(float q)
{
    float y = std::bit_cast<float>(0x5f3759dfu - (std::bit_cast<u32>(q) >> 1));
    const float h = 0.5f * q;
    y = y * (1.5f - h * y * y);
    y = y * (1.5f - h * y * y);
    const float m = static_cast<float>(static_cast<i32>(q * y + 0.499f));
    return m + (std::bit_cast<i32>(q) > std::bit_cast<i32>(m * m + m) ? 1.0f : 0.0f);
}

// (m * 255 + 570) / 1140 for integer m up to 1140, as m * (255/1140) +
// 570.5/1140 truncated: the half keeps every quotient at least 0.5/1140 above
// its integer part, far more than the float rounding.
inline i32 scale1140(float m) { return static_cast<i32>(m * (255.0f / 1140.0f) + (570.5f / 1140.0f)); }

// Sobel: Abs picks |gx| + |gy| over the rounded magnitude. The gradients
// come from column sums in 16 bits (v = A + 2C + B, d = A - B; gx = v right
// minus v left, gy = d left + 2 d centre + d right), a chunk at a time.
template <bool Abs, int Mode>
[[gnu::always_inline]] inline void sobel(const u8 *const *lines, u8 *out, u64 width, const u8 *table)
{
    if (width < 3) return;
    const u8 *A = lines[0], *C = lines[1], *B = lines[2];
    constexpr u64 chunk = 1024;
    std::int16_t v[chunk + 2], d[chunk + 2];
    for (u64 s0 = 1; s0 < width - 1; s0 += chunk) {
        const u64 len = width - 1 - s0 < chunk ? width - 1 - s0 : chunk;
        const u8 *a = A + s0 - 1, *c = C + s0 - 1, *b = B + s0 - 1;
        for (u64 k = 0; k < len + 2; ++k) {
            v[k] = static_cast<std::int16_t>(a[k] + 2 * c[k] + b[k]);
            d[k] = static_cast<std::int16_t>(a[k] - b[k]);
        }
        u8 *__restrict o = out + s0;
        const u8 *__restrict cen = C + s0;
        for (u64 k = 0; k < len; ++k) {
            const i32 gx = v[k + 2] - v[k];
            const i32 gy = d[k] + 2 * d[k + 1] + d[k + 2];
            i32 s;
            float mf = 0;
            if constexpr (Abs) {
                s = (gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy);
            } else {
                const float fx = static_cast<float>(gx), fy = static_cast<float>(gy);
                mf = rounded_sqrt(fx * fx + fy * fy);
                s = static_cast<i32>(mf);
            }
            if constexpr (Mode == 0) o[k] = static_cast<u8>(Abs ? s / 6 : scale1140(mf));
            else if constexpr (Mode == 1) o[k] = clamp255(i32{cen[k]} - (Abs ? s / 6 : scale1140(mf)));
            else if constexpr (Mode == 3) o[k] = static_cast<u8>(s > 255 ? 255 : s);
            else {
                const u8 code = table[s];
                o[k] = static_cast<u8>(code ? (code << 3) | angle(gy, gx) : 0);
            }
        }
    }
}

// Roberts cross on output row y (lines[0]) and the row below (lines[1]):
// columns 1 .. width-1; column 0 is 0, or a copy of column 1 in mode 1.
template <int Mode>
[[gnu::always_inline]] inline void roberts(const u8 *const *lines, u8 *out, u64 width, const u8 *table)
{
    if (width < 2) return;
    const u8 *Y = lines[0], *Z = lines[1];
    for (u64 x = 1; x < width; ++x) {
        const i32 d1 = i32{Y[x]} - i32{Z[x - 1]};
        const i32 d2 = i32{Z[x]} - i32{Y[x - 1]};
        const i32 s = (d1 < 0 ? -d1 : d1) + (d2 < 0 ? -d2 : d2);
        if constexpr (Mode == 0) out[x] = static_cast<u8>(s >> 1);
        else if constexpr (Mode == 1) out[x] = clamp255(i32{Z[x]} - s / 2);
        else if constexpr (Mode == 3) out[x] = static_cast<u8>(s > 255 ? 255 : s);
        else {
            const u8 code = table[s];
            out[x] = static_cast<u8>(code ? (code << 3) | ((angle(d1, d2) - 1) & 7) : 0);
        }
    }
    out[0] = Mode == 1 ? out[1] : 0;
}

// Kirsch compass: the best of the eight masks (5 on three neighbours in a
// row of the ring, -3 on the other five), the first mask reaching it.
void kirsch(const u8 *const *lines, u8 *out, u32, u64 width, const i32 *parms, const i32 *)
{
    const int mode = parms[0];
    if (width < 3 || mode < 0 || mode > 3) return;
    const u8 *A = lines[0], *C = lines[1], *B = lines[2];
    for (u64 x = 1; x < width - 1; ++x) {
        const i32 n[8] = {A[x - 1], A[x], A[x + 1], C[x + 1], B[x + 1], B[x], B[x - 1], C[x - 1]};
        i32 total = 0;
        for (i32 v : n) total += v;
        i32 r = 8 * (n[0] + n[1] + n[2]) - 3 * total;
        i32 t = r;
        int best = 0;
        for (int k = 1; k < 8; ++k) {
            r += 8 * n[(k + 2) & 7] - 8 * n[(k + 7) & 7];
            if (r > t) {
                t = r;
                best = k;
            }
        }
        t = t < 0 ? 0 : t;
        switch (mode) {
        case 0: out[x] = static_cast<u8>(t / 15); break;
        case 1: out[x] = clamp255(i32{C[x]} - t / 15); break;
        case 2: {
            const int code = static_cast<int>(std::log(static_cast<double>(t) + 1) * 31 / 8.24957515);
            out[x] = static_cast<u8>(code ? (code << 3) | ((2 - best) & 7) : 0);
            break;
        }
        default: out[x] = static_cast<u8>(t > 255 ? 255 : t);
        }
    }
}

// Non-maximum suppression of coded Kirsch bytes along the coded direction.
void ksrthin(u64 width, i32, u8 *const *lines, const i32 *, i32 flag, i32, u32)
{
    if (width < 3) return;
    u8 *out = lines[0];
    const u8 *A = lines[1], *C = lines[2], *B = lines[3];
    for (u64 x = 1; x < width - 1; ++x) {
        const u8 v = C[x];
        if (v < 8) {
            out[x] = 0;
            continue;
        }
        const int d = v & 7;
        const u8 AL = A[x - 1], AM = A[x], AR = A[x + 1], CL = C[x - 1], CR = C[x + 1], BL = B[x - 1], BM = B[x],
                 BR = B[x + 1];
        u8 p, q, s1[3], s2[3];
        switch (d & 3) {
        case 0: p = CL; q = CR; s1[0] = AL; s1[1] = AM; s1[2] = AR; s2[0] = BL; s2[1] = BM; s2[2] = BR; break;
        case 1: p = AR; q = BL; s1[0] = AL; s1[1] = AM; s1[2] = CL; s2[0] = CR; s2[1] = BM; s2[2] = BR; break;
        case 2: p = AM; q = BM; s1[0] = AL; s1[1] = CL; s1[2] = BL; s2[0] = AR; s2[1] = CR; s2[2] = BR; break;
        default: p = AL; q = BR; s1[0] = CL; s1[1] = BL; s1[2] = BM; s2[0] = AM; s2[1] = AR; s2[2] = CR; break;
        }
        auto compatible = [d](u8 nb) {
            if (nb < 8) return false;
            const int e = (nb & 7) - d;
            const int m = e & 7;
            return m == 0 || m == 1 || m == 7;
        };
        const bool side1 = compatible(s1[0]) || compatible(s1[1]) || compatible(s1[2]);
        const bool side2 = compatible(s2[0]) || compatible(s2[1]) || compatible(s2[2]);
        const int sv = v & 0xF8, sp = p & 0xF8, sq = q & 0xF8;
        bool keep;
        if (flag) keep = sv > sp && sv > sq && side1 && side2;
        else keep = sv >= sp && sv >= sq && (side1 || side2);
        out[x] = keep ? v : 0;
    }
}

#define QV_EDGE_ARGS const u8 *const *lines, u8 *out, u32, u64 width, const i32 *p1, const i32 *
#define QV_EDGE_KERNELS(name, body)                                                                              \
    QV_HOT_CLONES void name##0(QV_EDGE_ARGS) { (void)p1; body<0>(lines, out, width, nullptr); }                  \
    QV_HOT_CLONES void name##1(QV_EDGE_ARGS) { (void)p1; body<1>(lines, out, width, nullptr); }                  \
    void name##2(QV_EDGE_ARGS) { body<2>(lines, out, width, reinterpret_cast<const u8 *>(p1)); }                 \
    QV_HOT_CLONES void name##3(QV_EDGE_ARGS) { (void)p1; body<3>(lines, out, width, nullptr); }
template <int M> [[gnu::always_inline]] inline void sobelsqrt(const u8 *const *l, u8 *o, u64 w, const u8 *t) { sobel<false, M>(l, o, w, t); }
template <int M> [[gnu::always_inline]] inline void sobelabs(const u8 *const *l, u8 *o, u64 w, const u8 *t) { sobel<true, M>(l, o, w, t); }
QV_EDGE_KERNELS(sobelsqrt1mode, sobelsqrt)
QV_EDGE_KERNELS(sobelabs1mode, sobelabs)
QV_EDGE_KERNELS(roberts1mode, roberts)
#undef QV_EDGE_KERNELS

// Frame call shared by the four operators: border replicated in mode 1 only,
// values as 8-bit elements at their own bits.
int run_edge(qvabort *ab, qvimage *src, qvimage *dst, int mode, const qvip81nbyfunc kernels[4], int N, u64 tablesize)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // Only modes 0..3 have kernels (mode 2 also its table).
    if (mode < 0 || mode > 3) return QV_EARG;
    block<u8> table;
    if (mode == 2) {
        if (!table.allocate(tablesize)) return QV_ENOMEM;
        npfpix1_patlog(table.get(), tablesize, 31);
    }
    const u32 flags = (mode == 1 ? QVIP8_REPLICATE : 0u) | QVIP8_PIXIES | QVIP8_UINT8;
    return qvip81_nbynew1(ab, src, dst, 1, kernels[mode], N, table.get(), nullptr, flags, 0x201);
}

}  // namespace
}  // namespace qv::spatial

using namespace qv;
using namespace qv::spatial;

QV_EXPORT int qvip8_3x3sobel(qvabort *ab, qvimage *src, qvimage *dst, int mode)
{
    static const qvip81nbyfunc k[4] = {sobelsqrt1mode0, sobelsqrt1mode1, sobelsqrt1mode2, sobelsqrt1mode3};
    return run_edge(ab, src, dst, mode, k, 3, 1141);
}

QV_EXPORT int qvip8_3x3sobela(qvabort *ab, qvimage *src, qvimage *dst, int mode)
{
    static const qvip81nbyfunc k[4] = {sobelabs1mode0, sobelabs1mode1, sobelabs1mode2, sobelabs1mode3};
    return run_edge(ab, src, dst, mode, k, 3, 1531);
}

QV_EXPORT int qvip8_2x2roberts(qvabort *ab, qvimage *src, qvimage *dst, int mode)
{
    static const qvip81nbyfunc k[4] = {roberts1mode0, roberts1mode1, roberts1mode2, roberts1mode3};
    return run_edge(ab, src, dst, mode, k, 2, 511);
}

QV_EXPORT int qvip8_3x3kirsch(qvabort *ab, qvimage *src, qvimage *dst, int mode)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (src->data.pixtype != 1 && src->data.pixtype != 2) return QV_ETYPE;
    if (mode < 0 || mode > 3) return QV_EARG;
    i32 blk[1] = {mode};
    const u32 flags = (mode == 1 ? QVIP8_REPLICATE : 0u) | QVIP8_PIXIES | QVIP8_UINT8;
    return qvip81_nbynew1(ab, src, dst, 1, kirsch, 3, blk, nullptr, flags, 0x201);
}

QV_EXPORT int qvip8_3x3ksrthin(qvabort *ab, qvimage *src, qvimage *dst, int flag)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    return qvip8_nbynold(ab, src, dst, ksrthin, 3, QVIP8_REPLICATE, nullptr, flag, 0, 0);
}
