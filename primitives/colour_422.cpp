// 4:2:2 kernels: 8-bit RGB or BGR pixels to two-byte luminance-chrominance
// pairs, the chrominance alternating Cr, Cb from pixel to pixel. Fixed 8-bit
// coefficients, truncated (no rounding term); every sum is non-negative.
#include "qv_colour_kernels.h"

#include "primitives/colour_kernels.hpp"

namespace qv::colour {
namespace {

// Bgr: the source holds blue first. LumaFirst: YUYV order (Y, chrominance),
// else UYVY order (chrominance, Y). Pixel i carries Cr when (phase + i) is even.
template <bool Bgr, bool LumaFirst>
inline void to_422(const void *src, void *dst, i64 ss, i64 ds, u64 count, int phase)
{
    const char *s = static_cast<const char *>(src);
    char *d = static_cast<char *>(dst);
    const u64 odd = static_cast<u32>(phase) & 1u;
    for (u64 i = 0; i < count; ++i) {
        const char *sp = s + static_cast<i64>(i) * ss;
        char *dp = d + static_cast<i64>(i) * ds;
        i32 r = get<u8>(sp, Bgr ? 2 : 0), g = get<u8>(sp, 1), b = get<u8>(sp, Bgr ? 0 : 2);
        i32 y = (76 * r + 150 * g + 28 * b) >> 8;
        i32 cr = (128 * r - 107 * g - 20 * b + 32768) >> 8;
        i32 cb = (128 * b - 43 * r - 84 * g + 32768) >> 8;
        i32 c = ((odd + i) & 1u) ? cb : cr;
        put<u8>(dp, LumaFirst ? 0 : 1, static_cast<u8>(y));
        put<u8>(dp, LumaFirst ? 1 : 0, static_cast<u8>(c));
    }
}

}  // namespace
}  // namespace qv::colour

#define QV_CLX_ARGS const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *
QV_EXPORT void npfclx1_RGBtoYUYV_std(QV_CLX_ARGS)
{ qv::colour::to_422<false, true>(src, dst, srcstride, dststride, count, value); }
QV_EXPORT void npfclx1_BGRtoYUYV_std(QV_CLX_ARGS)
{ qv::colour::to_422<true, true>(src, dst, srcstride, dststride, count, value); }
QV_EXPORT void npfclx1_RGBtoUYVY_std(QV_CLX_ARGS)
{ qv::colour::to_422<false, false>(src, dst, srcstride, dststride, count, value); }
QV_EXPORT void npfclx1_BGRtoUYVY_std(QV_CLX_ARGS)
{ qv::colour::to_422<true, false>(src, dst, srcstride, dststride, count, value); }
