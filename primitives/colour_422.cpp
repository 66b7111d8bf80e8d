// 4:2:2 kernels: 8-bit RGB or BGR pixels to two-byte luminance-chrominance
// pairs, the chrominance alternating Cr, Cb from pixel to pixel. Fixed 8-bit
// coefficients, truncated (no rounding term); every sum is non-negative.
#include "qv_colour_kernels.h"

#include "primitives/colour_kernels.hpp"

namespace qv::colour {
namespace {

// Bgr: the source holds blue first. LumaFirst: YUYV order (Y, chrominance),
// else UYVY order (chrominance, Y). Pixel i carries Cr when (phase + i) is even.
// Contiguous pixels of SS bytes into contiguous pairs: the strides are
// constants, so the loop compiles to straight-line byte arithmetic.
template <bool Bgr, bool LumaFirst, int SS>
inline void to_422_packed(const u8 *s, u8 *d, u64 count, u64 odd)
{
    for (u64 i = 0; i < count; ++i) {
        const u8 *sp = s + i * SS;
        const i32 r = sp[Bgr ? 2 : 0], g = sp[1], b = sp[Bgr ? 0 : 2];
        const i32 y = (76 * r + 150 * g + 28 * b) >> 8;
        const i32 cr = (128 * r - 107 * g - 20 * b + 32768) >> 8;
        const i32 cb = (128 * b - 43 * r - 84 * g + 32768) >> 8;
        const i32 c = ((odd + i) & 1u) ? cb : cr;
        d[2 * i + (LumaFirst ? 0 : 1)] = static_cast<u8>(y);
        d[2 * i + (LumaFirst ? 1 : 0)] = static_cast<u8>(c);
    }
}

template <bool Bgr, bool LumaFirst>
inline void to_422(const void *src, void *dst, i64 ss, i64 ds, u64 count, int phase)
{
    const char *s = static_cast<const char *>(src);
    char *d = static_cast<char *>(dst);
    const u64 odd = static_cast<u32>(phase) & 1u;
    if (ds == 2 && (ss == 3 || ss == 4)) {
        const u8 *su = reinterpret_cast<const u8 *>(s);
        u8 *du = reinterpret_cast<u8 *>(d);
        if (ss == 3) to_422_packed<Bgr, LumaFirst, 3>(su, du, count, odd);
        else to_422_packed<Bgr, LumaFirst, 4>(su, du, count, odd);
        return;
    }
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
