// Subtractive colour kernels: RGB or BGR pixels to CMY (complements) and to
// CMYK with full black replacement, and back. Cyan pairs with red, magenta with
// green and yellow with blue wherever red and blue sit in the RGB-side pixel.
#include "qv_colour_kernels.h"

#include "primitives/colour_kernels.hpp"

namespace qv::colour {
namespace {

// Element index of red in the RGB-side pixel. Blue takes the opposite end and green stays at 1, so
// this constant and blue_at must change together or two components would share an index.
template <bool Bgr> constexpr int red_at = Bgr ? 2 : 0;
template <bool Bgr> constexpr int blue_at = Bgr ? 0 : 2;

// White W for the bits in use: uint8 the low 8 bits of 2^n - 1; uint16 2^n - 1
// for n of 1 to 15, else 65535; uint32 2^n - 1 for n of 1 to 31, else all ones.
template <typename T>
inline u32 white_of(const void *arg)
{
    // The shift count wraps modulo 32: n = 5 gives 31, n = 8 gives 255, and n = 10 gives 1023,
    // which the mask cuts to 255. Null or 0 shifts by nothing and also ends at 255.
    if constexpr (sizeof(T) == 1) {
        return bits_mask(arg) & 0xFFu;
    } else {
        int n = bits_in_use(arg);
        constexpr int width = bit_width_of<T>;
        // The range test keeps the shift count between 1 and 31, where the shift is defined. For n
        // = 10 it shifts by 22 and gives 1023; zero, negative and full-width counts take the
        // element's maximum.
        return (n >= 1 && n < width) ? (0xFFFFFFFFu >> (32 - n)) : static_cast<u32>(max_of<T>);
    }
}

// Complement of each component; the component order is reversed when the two
// sides differ in order (Swap). Reads the pixel before writing, so in place works.
template <typename T, bool Swap>
inline void complement(const void *src, void *dst, i64 ss, i64 ds, u64 count, const void *arg)
{
    if constexpr (is_real_element<T>) {
        for_pixels(src, dst, ss, ds, count, [](const char *s, char *d) {
            T c0 = get<T>(s, 0), c1 = get<T>(s, 1), c2 = get<T>(s, 2);
            // White is 1 for reals and arg is not read. Nothing is clamped, so 1.25 becomes -0.25,
            // and a second pass gives 1.25 again.
            put<T>(d, Swap ? 2 : 0, T(1) - c0);
            put<T>(d, 1, T(1) - c1);
            put<T>(d, Swap ? 0 : 2, T(1) - c2);
        });
    } else {
        const u32 w = white_of<T>(arg);
        for_pixels(src, dst, ss, ds, count, [w](const char *s, char *d) {
            u32 c0 = get<T>(s, 0), c1 = get<T>(s, 1), c2 = get<T>(s, 2);
            // The difference is unsigned and cut to the element, so a component above w wraps
            // rather than stopping at 0: with w = 31 in a uint8, 40 gives 247.
            put<T>(d, Swap ? 2 : 0, static_cast<T>(w - c0));
            put<T>(d, 1, static_cast<T>(w - c1));
            put<T>(d, Swap ? 0 : 2, static_cast<T>(w - c2));
        });
    }
}

// Black is the complement of the largest component, and each ink is its own complement less that
// black. With w = 255, R, G, B of 200, 100, 50 give C, M, Y, K of 0, 100, 150, 55. Four elements
// are written for three read, so tightly packed pixels cannot be converted over themselves: K
// would overwrite the next pixel's first component before it is read.
template <typename T, bool Bgr>
inline void to_cmyk(const void *src, void *dst, i64 ss, i64 ds, u64 count, const void *arg)
{
    if constexpr (is_real_element<T>) {
        for_pixels(src, dst, ss, ds, count, [](const char *s, char *d) {
            T r = get<T>(s, red_at<Bgr>), g = get<T>(s, 1), b = get<T>(s, blue_at<Bgr>);
            T x = r > g ? r : g;
            x = x > b ? x : b;
            T k = T(1) - x;
            // Kept as complement minus black: in floating point this can round differently from x
            // - r, the short form that the integer branch uses.
            put<T>(d, 0, (T(1) - r) - k);
            put<T>(d, 1, (T(1) - g) - k);
            put<T>(d, 2, (T(1) - b) - k);
            put<T>(d, 3, k);
        });
    } else {
        const u32 w = white_of<T>(arg);
        for_pixels(src, dst, ss, ds, count, [w](const char *s, char *d) {
            u32 r = get<T>(s, red_at<Bgr>), g = get<T>(s, 1), b = get<T>(s, blue_at<Bgr>);
            u32 x = r > g ? r : g;
            x = x > b ? x : b;
            // White cancels out of (w - r) - (w - x), leaving x - r. As x is the largest
            // component, the difference cannot go below zero.
            put<T>(d, 0, static_cast<T>(x - r));
            put<T>(d, 1, static_cast<T>(x - g));
            put<T>(d, 2, static_cast<T>(x - b));
            put<T>(d, 3, static_cast<T>(w - x));
        });
    }
}

// Undoes to_cmyk by adding black back to each ink and taking the complement: with w = 255, inks 0,
// 100, 150 and black 55 give 200, 100, 50.
template <typename T, bool Bgr>
inline void from_cmyk(const void *src, void *dst, i64 ss, i64 ds, u64 count, const void *arg)
{
    if constexpr (is_real_element<T>) {
        for_pixels(src, dst, ss, ds, count, [](const char *s, char *d) {
            T c = get<T>(s, 0), m = get<T>(s, 1), y = get<T>(s, 2), k = get<T>(s, 3);
            T ck = c + k, mk = m + k, yk = y + k;
            // Ink plus black above 1 gives 0 instead of a negative value, so 0.75 + 0.5 ends at 0.
            // Negative sums are not limited and give results above 1.
            put<T>(d, red_at<Bgr>, ck > T(1) ? T(0) : T(1) - ck);
            put<T>(d, 1, mk > T(1) ? T(0) : T(1) - mk);
            put<T>(d, blue_at<Bgr>, yk > T(1) ? T(0) : T(1) - yk);
        });
    } else {
        const u64 w = white_of<T>(arg);
        for_pixels(src, dst, ss, ds, count, [w](const char *s, char *d) {
            u64 c = get<T>(s, 0), m = get<T>(s, 1), y = get<T>(s, 2), k = get<T>(s, 3);
            u64 ck = c + k, mk = m + k, yk = y + k;  // 64-bit sums: no overflow for any element
            put<T>(d, red_at<Bgr>, static_cast<T>(w - (ck < w ? ck : w)));
            put<T>(d, 1, static_cast<T>(w - (mk < w ? mk : w)));
            put<T>(d, blue_at<Bgr>, static_cast<T>(w - (yk < w ? yk : w)));
        });
    }
}

}  // namespace
}  // namespace qv::colour

#define QV_CLX_ARGS const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int, const void *arg
// Both directions of a CMY pair call the same instance, because complementing and reversing the
// order each undo themselves. The CMYK directions need separate kernels.
#define QV_DEFINE_CMY(L, T)                                                                                     \
    QV_EXPORT void npfclx##L##_RGBtoCMY(QV_CLX_ARGS)                                                           \
    { qv::colour::complement<T, false>(src, dst, srcstride, dststride, count, arg); }                           \
    QV_EXPORT void npfclx##L##_CMYtoRGB(QV_CLX_ARGS)                                                           \
    { qv::colour::complement<T, false>(src, dst, srcstride, dststride, count, arg); }                           \
    QV_EXPORT void npfclx##L##_BGRtoCMY(QV_CLX_ARGS)                                                           \
    { qv::colour::complement<T, true>(src, dst, srcstride, dststride, count, arg); }                            \
    QV_EXPORT void npfclx##L##_CMYtoBGR(QV_CLX_ARGS)                                                           \
    { qv::colour::complement<T, true>(src, dst, srcstride, dststride, count, arg); }                            \
    QV_EXPORT void npfclx##L##_RGBtoCMYK(QV_CLX_ARGS)                                                          \
    { qv::colour::to_cmyk<T, false>(src, dst, srcstride, dststride, count, arg); }                              \
    QV_EXPORT void npfclx##L##_BGRtoCMYK(QV_CLX_ARGS)                                                          \
    { qv::colour::to_cmyk<T, true>(src, dst, srcstride, dststride, count, arg); }                               \
    QV_EXPORT void npfclx##L##_CMYKtoRGB(QV_CLX_ARGS)                                                          \
    { qv::colour::from_cmyk<T, false>(src, dst, srcstride, dststride, count, arg); }                            \
    QV_EXPORT void npfclx##L##_CMYKtoBGR(QV_CLX_ARGS)                                                          \
    { qv::colour::from_cmyk<T, true>(src, dst, srcstride, dststride, count, arg); }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_CMY)
