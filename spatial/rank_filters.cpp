// 3x3 rank, median and life filters: per-line kernels for 8- and 16-bit
// elements run through the row-stepping neighbourhood frame.
//
// The minimum, maximum and median kernels work on sorted columns: each
// column of three is ordered once per chunk (lo <= mid <= hi), and the median
// of the nine values is med3(max of the los, med3 of the mids, min of the
// his), which equals the fifth smallest value. All of it is min/max
// arithmetic over whole chunks, so the loops vectorise.
#include "qv_neighbourhood.h"
#include "qv_spatial_filters.h"
#include "kernels/neighbour_kernels.hpp"
#include "spatial/neighbourhood.hpp"

namespace qv::spatial {
namespace {

using i32 = std::int32_t;

template <typename T> inline T mn(T a, T b) { return a < b ? a : b; }
template <typename T> inline T mx(T a, T b) { return a < b ? b : a; }
template <typename T> inline T med3(T a, T b, T c) { return mx(mn(a, b), mn(mx(a, b), c)); }

enum class rank { low, high, median };

constexpr u64 chunk = 512;

template <rank R, typename T>
[[gnu::always_inline]] inline void rank3(const T *const *lines, T *out, u32 N, u64 width)
{
    if (N != 3 || width < 3) return;
    const T *a = lines[0], *b = lines[1], *c = lines[2];
    T lo[chunk + 2], mid[chunk + 2], hi[chunk + 2];
    // Output columns s .. s+len-1 use columns s-1 .. s+len.
    for (u64 s = 1; s < width - 1; s += chunk) {
        const u64 len = width - 1 - s < chunk ? width - 1 - s : chunk;
        const u64 base = s - 1;
        for (u64 k = 0; k < len + 2; ++k) {
            const T p = a[base + k], q = b[base + k], r = c[base + k];
            if constexpr (R == rank::low) {
                lo[k] = mn(mn(p, q), r);
            } else if constexpr (R == rank::high) {
                hi[k] = mx(mx(p, q), r);
            } else {
                const T l1 = mn(p, q), h1 = mx(p, q);
                lo[k] = mn(l1, r);
                const T h2 = mx(l1, r);
                mid[k] = mn(h1, h2);
                hi[k] = mx(h1, h2);
            }
        }
        T *o = out + s;
        for (u64 k = 0; k < len; ++k) {
            if constexpr (R == rank::low) o[k] = mn(mn(lo[k], lo[k + 1]), lo[k + 2]);
            else if constexpr (R == rank::high) o[k] = mx(mx(hi[k], hi[k + 1]), hi[k + 2]);
            else {
                const T l = mx(mx(lo[k], lo[k + 1]), lo[k + 2]);
                const T m = med3(mid[k], mid[k + 1], mid[k + 2]);
                const T h = mn(mn(hi[k], hi[k + 1]), hi[k + 2]);
                o[k] = med3(l, m, h);
            }
        }
    }
}

// b where at least half of (9 * b) is reached by the sum of (v & b), else 0.
template <typename T>
[[gnu::always_inline]] inline void binmedian3(const T *const *lines, T *out, u32 N, u64 width, u32 b)
{
    if (N != 3 || width < 3) return;
    const T *a = lines[0], *m = lines[1], *c = lines[2];
    const u32 half = (9u * b) >> 1;
    for (u64 i = 1; i < width - 1; ++i) {
        u32 s = 0;
        for (int d = -1; d <= 1; ++d) s += (u32{a[i + d]} & b) + (u32{m[i + d]} & b) + (u32{c[i + d]} & b);
        out[i] = static_cast<T>(s < half ? 0u : b);
    }
}

// Median of the eight neighbours and three copies of the centre: the centre
// clamped between the third smallest and the third largest neighbour.
template <typename T>
[[gnu::always_inline]] inline void medianw3(const T *const *lines, T *out, u32 N, u64 width)
{
    if (N != 3 || width < 3) return;
    const T *a = lines[0], *m = lines[1], *c = lines[2];
    for (u64 i = 1; i < width - 1; ++i) {
        T v[8] = {a[i - 1], a[i], a[i + 1], m[i - 1], m[i + 1], c[i - 1], c[i], c[i + 1]};
        for (int j = 1; j < 8; ++j)
            for (int k = j; k > 0 && v[k - 1] > v[k]; --k) {
                const T t = v[k];
                v[k] = v[k - 1];
                v[k - 1] = t;
            }
        out[i] = med3(m[i], v[2], v[5]);
    }
}

// One generation: n live cells among the nine (bit 7); a live centre stays
// alive with n of 3 or 4, a dead one is born with n of 3; bits 5..0 keep the
// previous value shifted right by 2.
[[gnu::always_inline]] inline void life3(const u8 *const *lines, u8 *out, u64 width)
{
    if (width < 3) return;
    const u8 *a = lines[0], *m = lines[1], *c = lines[2];
    for (u64 i = 1; i < width - 1; ++i) {
        u32 n = 0;
        for (int d = -1; d <= 1; ++d) n += static_cast<u32>((a[i + d] >> 7) + (m[i + d] >> 7) + (c[i + d] >> 7));
        const u8 v = m[i];
        const bool alive = (v & 0x80) ? (n == 3 || n == 4) : (n == 3);
        out[i] = static_cast<u8>((alive ? 0x80 : 0) | (v >> 2));
    }
}

QV_HOT_CLONES void ranklow1(const u8 *const *l, u8 *o, u32 N, u64 w) { rank3<rank::low, u8>(l, o, N, w); }
QV_HOT_CLONES void ranklow2(const u16 *const *l, u16 *o, u32 N, u64 w) { rank3<rank::low, u16>(l, o, N, w); }
QV_HOT_CLONES void rankhigh1(const u8 *const *l, u8 *o, u32 N, u64 w) { rank3<rank::high, u8>(l, o, N, w); }
QV_HOT_CLONES void rankhigh2(const u16 *const *l, u16 *o, u32 N, u64 w) { rank3<rank::high, u16>(l, o, N, w); }
QV_HOT_CLONES void median1(const u8 *const *l, u8 *o, u32 N, u64 w) { rank3<rank::median, u8>(l, o, N, w); }
QV_HOT_CLONES void median2(const u16 *const *l, u16 *o, u32 N, u64 w) { rank3<rank::median, u16>(l, o, N, w); }

inline bool rank_type(const qvimage *src) { return src->data.pixtype == 1 || src->data.pixtype == 2; }

// Runs the uint8 or uint16 kernel of a 3x3 filter with the border replicated.
int run3(qvabort *ab, qvimage *src, qvimage *dst, qvip81nbyfunc k1, qvip82nbyfunc k2, i32 *parm)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (!rank_type(src)) return QV_ETYPE;
    if (src->data.pixtype == 1)
        return qvip81_nbynew1(ab, src, dst, 1, k1, 3, parm, nullptr, per_pixie_replicated(1), 0);
    return qvip82_nbynew1(ab, src, dst, 1, k2, 3, parm, nullptr, per_pixie_replicated(2), 0);
}

}  // namespace
}  // namespace qv::spatial

using namespace qv;
using namespace qv::spatial;

#define QV_RANK_ARGS(T) const T *const *lines, T *out, uint32_t N, uint64_t width, const std::int32_t *p1, const std::int32_t *
QV_EXPORT void pfpix1_3ranklow(QV_RANK_ARGS(u8)) { (void)p1; ranklow1(lines, out, N, width); }
QV_EXPORT void pfpix2_3ranklow(QV_RANK_ARGS(u16)) { (void)p1; ranklow2(lines, out, N, width); }
QV_EXPORT void pfpix1_3rankhigh(QV_RANK_ARGS(u8)) { (void)p1; rankhigh1(lines, out, N, width); }
QV_EXPORT void pfpix2_3rankhigh(QV_RANK_ARGS(u16)) { (void)p1; rankhigh2(lines, out, N, width); }
QV_EXPORT void pfpix1_3median(QV_RANK_ARGS(u8)) { (void)p1; median1(lines, out, N, width); }
QV_EXPORT void pfpix2_3median(QV_RANK_ARGS(u16)) { (void)p1; median2(lines, out, N, width); }
QV_EXPORT void pfpix1_3medianw(QV_RANK_ARGS(u8)) { (void)p1; medianw3<u8>(lines, out, N, width); }
QV_EXPORT void pfpix2_3medianw(QV_RANK_ARGS(u16)) { (void)p1; medianw3<u16>(lines, out, N, width); }
QV_EXPORT void pfpix1_3binmedian(QV_RANK_ARGS(u8)) { binmedian3<u8>(lines, out, N, width, static_cast<u32>(p1[0])); }
QV_EXPORT void pfpix2_3binmedian(QV_RANK_ARGS(u16)) { binmedian3<u16>(lines, out, N, width, static_cast<u32>(p1[0])); }
QV_EXPORT void qvip8_line3life(QV_RANK_ARGS(u8)) { (void)p1; (void)N; life3(lines, out, width); }

QV_EXPORT int qvip8_3x3ranklow(qvabort *ab, qvimage *src, qvimage *dst)
{ return run3(ab, src, dst, pfpix1_3ranklow, pfpix2_3ranklow, nullptr); }
QV_EXPORT int qvip8_3x3rankhigh(qvabort *ab, qvimage *src, qvimage *dst)
{ return run3(ab, src, dst, pfpix1_3rankhigh, pfpix2_3rankhigh, nullptr); }
QV_EXPORT int qvip8_3x3medianw(qvabort *ab, qvimage *src, qvimage *dst)
{ return run3(ab, src, dst, pfpix1_3medianw, pfpix2_3medianw, nullptr); }
QV_EXPORT int qvip8_3x3median(qvabort *ab, qvimage *src, qvimage *dst)
{ return run3(ab, src, dst, pfpix1_3median, pfpix2_3median, nullptr); }

QV_EXPORT int qvip8_3x3binmedian(qvabort *ab, qvimage *src, qvimage *dst)
{
    // The tested bit is the top bit in use of the source.
    std::int32_t b[1] = {src ? static_cast<std::int32_t>(u32{1} << ((used_bits(src) - 1) & 31)) : 0};
    return run3(ab, src, dst, pfpix1_3binmedian, pfpix2_3binmedian, b);
}

QV_EXPORT int qvip8_3x3life(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    // Output lines cleared once and not replicated: border rows and columns are 0.
    return qvip81_nbynew1(ab, src, dst, 1, qvip8_line3life, 3, nullptr, nullptr,
                          QVIP8_CLEAROUT | QVIP8_PIXIES | QVIP8_UINT8, qvip8comptype());
}
