// Local dynamic threshold (centre pixel against percentages of the mean of
// its N x N window, two output levels) and contrast inversion (local mean
// over local standard deviation), for 8- and 16-bit images.
#include "qv_intmath.h"
#include "qv_neighbourhood.h"
#include "qv_spatial_filters.h"
#include "spatial/neighbourhood.hpp"

namespace qv::spatial {
namespace {

using i32 = std::int32_t;

struct dynblock {
    u32 max, lowpct, highpct;
    i32 value;
};

// Sum of column x over the N rows.
template <typename T>
inline u64 column(const T *const *rows, u32 N, u64 x)
{
    u64 s = 0;
    for (u32 r = 0; r < N; ++r) s += rows[r][x];
    return s;
}

// Window sum slid along the line; the first and last N/2 columns use the
// first and last full window.
template <typename T>
void dynthreshold(const T *const *rows, const T *centre, T *out, u32 N, u64 width, const void *parm, const void *)
{
    if (width < N) return;
    const dynblock &b = *static_cast<const dynblock *>(parm);
    const u64 h = N / 2, nn = u64{N} * N;
    const T in = static_cast<T>(static_cast<u32>(b.value));
    const T outside = static_cast<T>(b.max - static_cast<u32>(b.value));
    u64 S = 0;
    for (u64 x = 0; x < N; ++x) S += column(rows, N, x);
    for (u64 x = 0; x < width; ++x) {
        if (x > h && x + h < width) S += column(rows, N, x + h) - column(rows, N, x - h - 1);
        const u64 lo = (u64{b.lowpct} * S / nn) / 100, hi = (u64{b.highpct} * S / nn) / 100;
        const u64 c = centre[x];
        out[x] = (lo <= c && c <= hi) ? in : outside;
    }
}

// Rounded mean over the rounded standard deviation, capped at max.
template <typename T>
void contrastinvert(const T *const *rows, T *out, u32 N, u64 width, const i32 *parms, const i32 *)
{
    if (width < N) return;
    const u32 max = static_cast<u32>(parms[0]);
    const u64 h = N / 2, nn = u64{N} * N;
    for (u64 x = h; x + h < width; ++x) {
        u64 S = 0;
        for (u32 r = 0; r < N; ++r)
            for (u64 k = x - h; k <= x + h; ++k) S += rows[r][k];
        const u64 m = (S + nn / 2) / nn;
        u64 V = 0;
        for (u32 r = 0; r < N; ++r)
            for (u64 k = x - h; k <= x + h; ++k) {
                const i64 d = static_cast<i64>(rows[r][k]) - static_cast<i64>(m);
                V += static_cast<u64>(d * d);
            }
        const u64 sd = static_cast<u64>(pfmath_longsqrt((V + nn / 2) / nn));
        const u64 r = sd ? (m + (sd >> 1)) / sd : m;
        out[x] = static_cast<T>(r < max ? r : max);
    }
}

}  // namespace
}  // namespace qv::spatial

using namespace qv;
using namespace qv::spatial;

QV_EXPORT int qvip8_NxNdynthreshold(qvabort *ab, qvimage *src, qvimage *dst, int N, uint32_t lowpct, uint32_t highpct,
                                    int value)
{
    if (!src || !dst) return QV_EARG;
    QV_ABORT_START(ab);
    if (N < 3 || (N & 1) == 0) return QV_EARG;
    dynblock blk{source_max(src), lowpct, highpct, value};
    if (src->data.pixtype == 1)
        return qvip81_nbynew2(ab, src, dst, dynthreshold<u8>, N, &blk, nullptr, QVIP8_UINT8, 0);
    if (src->data.pixtype == 2)
        return qvip82_nbynew2(ab, src, dst, dynthreshold<u16>, N, &blk, nullptr, QVIP8_UINT16, 0);
    return QV_ETYPE;
}

QV_EXPORT int qvip8_NxNcontrastinvert(qvabort *ab, qvimage *src, qvimage *dst, int N)
{
    QV_ABORT_START(ab);
    if (!src || !dst || N < 3 || (N & 1) == 0) return QV_EARG;
    i32 blk[1] = {static_cast<i32>(source_max(src))};
    if (src->data.pixtype == 1)
        return qvip81_nbynew1(ab, src, dst, 1, contrastinvert<u8>, N, blk, nullptr, per_pixie_replicated(1), 0);
    if (src->data.pixtype == 2)
        return qvip82_nbynew1(ab, src, dst, 1, contrastinvert<u16>, N, blk, nullptr, per_pixie_replicated(2), 0);
    return QV_ETYPE;
}
