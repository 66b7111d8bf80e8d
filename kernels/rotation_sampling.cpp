// Rotation and coordinate-list line kernels: one destination line of a geometric transform,
// sampled from a source window in memory by nearest neighbour or bilinear interpolation.
//
// Positions are range-checked as reals before any conversion to an integer (a position that
// is not a number fails every check), and element offsets are formed in 64 bits so that
// sources of more than 2^32 elements are addressed correctly.
#include "qv_geometry_kernels.h"

#include "primitives/element_types.hpp"

namespace qv {
namespace {

template <typename T>
inline void zero(T *o, u32 P)
{
    for (u32 k = 0; k < P; ++k) o[k] = 0;
}

template <typename T>
inline void copy_pixel(T *o, const T *src, u64 ix, u64 iy, u32 P, u32 pitch)
{
    const T *p = src + ix * P + iy * pitch;
    for (u32 k = 0; k < P; ++k) o[k] = p[k];
}

// Bilinear sample at (x, y) of a w x h source; outside (or not a number) gives zeros. The
// right and bottom neighbours are clamped to the last column and row; the result is rounded
// half up from the double value.
template <typename T>
inline void bilinear(T *o, const T *src, float x, float y, u32 w, u32 h, u32 P, u32 pitch)
{
    if (!(x >= 0.0f && x < static_cast<float>(w) && y >= 0.0f && y < static_cast<float>(h))) { zero(o, P); return; }
    u64 x0 = static_cast<u64>(x), y0 = static_cast<u64>(y);
    x0 = x0 < w ? x0 : w - 1;
    y0 = y0 < h ? y0 : h - 1;
    const u64 x1 = x0 + 1 < w ? x0 + 1 : x0;
    const u64 y1 = y0 + 1 < h ? y0 + 1 : y0;
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    const double wx0 = 1.0f - fx, wx1 = fx, wy0 = 1.0f - fy, wy1 = fy;
    const T *r0 = src + y0 * pitch;
    const T *r1 = src + y1 * pitch;
    for (u32 k = 0; k < P; ++k) {
        const double top = wx0 * r0[x0 * P + k] + wx1 * r0[x1 * P + k];
        const double bottom = wx0 * r1[x0 * P + k] + wx1 * r1[x1 * P + k];
        const double v = top * wy0 + bottom * wy1;
        o[k] = static_cast<T>(static_cast<u32>(v + 0.5));
    }
}

// Nearest sample of the rotation kernels: index = (value + 0.5) truncated toward zero, so
// positions down to just above -1.5 take index 0.
template <typename T>
inline void nearest_rot(T *o, const T *src, float sx, float sy, u32 w, u32 h, u32 P, u32 pitch)
{
    const double dx = static_cast<double>(sx) + 0.5, dy = static_cast<double>(sy) + 0.5;
    if (!(dx > -1.0 && dx < static_cast<double>(w) && dy > -1.0 && dy < static_cast<double>(h))) { zero(o, P); return; }
    copy_pixel(o, src, static_cast<u64>(static_cast<i64>(dx)), static_cast<u64>(static_cast<i64>(dy)), P, pitch);
}

// Nearest sample of the coordinate-list kernels: negative positions are outside.
template <typename T>
inline void nearest_list(T *o, const T *src, float x, float y, u32 w, u32 h, u32 P, u32 pitch)
{
    const double dx = static_cast<double>(x) + 0.5, dy = static_cast<double>(y) + 0.5;
    if (!(x >= 0.0f && dx < static_cast<double>(w) && y >= 0.0f && dy < static_cast<double>(h))) { zero(o, P); return; }
    copy_pixel(o, src, static_cast<u64>(dx), static_cast<u64>(dy), P, pitch);
}

template <typename T, bool Bili>
inline void rotate(T *dst, const T *src, u32 y, u32 n, u32 srcw, u32 srch, float cx, float cy, float a, float b,
                   float c, float d, float xoff, float yoff, u32 P, u32 pitch)
{
    if (P == 0) return;
    const float dy = static_cast<float>(y) + yoff - cy;
    const float bdy = b * dy, ddy = d * dy;
    for (u32 i = 0; i < n; ++i) {
        const float dx = static_cast<float>(i) + xoff - cx;
        const float sx = cx + a * dx + bdy;
        const float sy = cy - (c * dx + ddy);
        T *o = dst + u64{i} * P;
        if constexpr (Bili) bilinear(o, src, sx, sy, srcw, srch, P, pitch);
        else nearest_rot(o, src, sx, sy, srcw, srch, P, pitch);
    }
}

template <typename T, bool Bili>
inline void geot(T *dst, const T *src, u32 n, u32 srch, u32 P, u32 pitch, const float *xy)
{
    if (P == 0) return;
    for (u32 i = 0; i < n; ++i) {
        const float x = xy[2 * u64{i}], y = xy[2 * u64{i} + 1];
        T *o = dst + u64{i} * P;
        if constexpr (Bili) bilinear(o, src, x, y, n, srch, P, pitch);
        else nearest_list(o, src, x, y, n, srch, P, pitch);
    }
}

}  // namespace
}  // namespace qv

using qv::u16;
using qv::u32;
using qv::u8;

#define QV_DEFINE_ROT(L, T, NAME, BILI, PIX)                                                                   \
    QV_EXPORT void npfpix##L##_##NAME(T *dst, const T *src, u32 y, u32 n, u32 srcw, u32 srch, float cx,        \
                                      float cy, float a, float b, float c, float d, float xoff, float yoff,    \
                                      u32 pixies, u32 pitch)                                                   \
    {                                                                                                          \
        (void)pixies;                                                                                          \
        qv::rotate<T, BILI>(dst, src, y, n, srcw, srch, cx, cy, a, b, c, d, xoff, yoff, PIX, pitch);           \
    }
#define QV_DEFINE_GEOT(L, T, NAME, BILI, PIX)                                                                  \
    QV_EXPORT void npfpix##L##_##NAME(T *dst, const T *src, u32, u32 n, u32 srch, u32 pixies, u32 pitch,       \
                                      const float *xy)                                                         \
    {                                                                                                          \
        (void)pixies;                                                                                          \
        qv::geot<T, BILI>(dst, src, n, srch, PIX, pitch, xy);                                                  \
    }
#define QV_DEFINE_GEOMETRY(L, T)                       \
    QV_DEFINE_ROT(L, T, rotnear1, false, 1u)           \
    QV_DEFINE_ROT(L, T, rotnearK, false, pixies)       \
    QV_DEFINE_ROT(L, T, rotbili1, true, 1u)            \
    QV_DEFINE_ROT(L, T, rotbiliK, true, pixies)        \
    QV_DEFINE_GEOT(L, T, geotnear1, false, 1u)         \
    QV_DEFINE_GEOT(L, T, geotnearK, false, pixies)     \
    QV_DEFINE_GEOT(L, T, geotbili1, true, 1u)          \
    QV_DEFINE_GEOT(L, T, geotbiliK, true, pixies)
QV_DEFINE_GEOMETRY(1, u8)
QV_DEFINE_GEOMETRY(2, u16)
