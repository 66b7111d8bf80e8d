// Brightness-saturation-hue kernels: RGB or BGR pixels to (V, S, H) and back.
//
// Integer pixels of up to 14 bits use exact integer formulas: the hue is carried
// as a fraction of a sextant in units of 1/K (K = 256 for uint8, 16384 for
// uint16) so that every division is an integer division. Wider integers go
// through the float algorithm with a scale; float and double pixels use it in
// their own precision, with the hue in degrees.
#include <cmath>

#include "qv_colour_kernels.h"

#include "primitives/colour_kernels.hpp"

namespace qv::colour {
namespace {

// Positions of red and blue in an RGB (Bgr false) or BGR pixel.
template <bool Bgr> constexpr int red_at = Bgr ? 2 : 0;
template <bool Bgr> constexpr int blue_at = Bgr ? 0 : 2;

// ---- integer path ----------------------------------------------------------

template <typename T, bool Bgr>
inline void rgb_to_bsh_int(const void *src, void *dst, i64 ss, i64 ds, u64 count, i64 M)
{
    const i64 T1 = M + 1;  // hue units in a full turn
    for_pixels(src, dst, ss, ds, count, [M, T1](const char *s, char *d) {
        i64 r = get<T>(s, red_at<Bgr>), g = get<T>(s, 1), b = get<T>(s, blue_at<Bgr>);
        i64 v = r > g ? r : g;
        v = v > b ? v : b;
        i64 mn = r < g ? r : g;
        mn = mn < b ? mn : b;
        i64 sat = 0, hue = 0;
        if (v != 0) {
            i64 dd = v - mn;
            sat = (M * dd + v / 2) / v;
            if (sat != 0) {  // then dd > 0
                i64 n = r == v ? g - b : (g == v ? b - r + 2 * dd : r - g + 4 * dd);
                if (n > 0) {
                    hue = (n * T1 + 3 * dd) / (6 * dd);
                } else {
                    i64 k = (-n * T1 + 3 * dd) / (6 * dd);
                    hue = k == 0 ? 0 : T1 - k;
                }
            }
        }
        put<T>(d, 0, static_cast<T>(v));
        put<T>(d, 1, static_cast<T>(sat));
        put<T>(d, 2, static_cast<T>(hue));
    });
}

template <typename T, bool Bgr>
inline void bsh_to_rgb_int(const void *src, void *dst, i64 ss, i64 ds, u64 count, i64 M, i64 K)
{
    for_pixels(src, dst, ss, ds, count, [M, K](const char *s, char *d) {
        i64 v = get<T>(s, 0), sat = get<T>(s, 1), hue = get<T>(s, 2);
        i64 r = v, g = v, b = v;
        if (sat != 0) {
            const i64 KM = K * M;
            i64 h = (6 * K * hue + M / 2) / (M + 1);
            i64 sector = h / K;
            i64 f = h - sector * K;
            i64 p = floor_div(v * (M - sat) + M / 2, M);
            i64 q = floor_div(v * (KM - sat * f) + KM / 2, KM);
            i64 t = floor_div(v * (KM - sat * (K - f)) + KM / 2, KM);
            switch (sector) {
            case 0: r = v; g = t; b = p; break;
            case 1: r = q; g = v; b = p; break;
            case 2: r = p; g = v; b = t; break;
            case 3: r = p; g = q; b = v; break;
            case 4: r = t; g = p; b = v; break;
            case 5: r = v; g = p; b = q; break;
            default: r = g = b = 0; break;  // a hue of a full turn or more
            }
        }
        put<T>(d, red_at<Bgr>, static_cast<T>(r));
        put<T>(d, 1, static_cast<T>(g));
        put<T>(d, blue_at<Bgr>, static_cast<T>(b));
    });
}

// ---- float algorithm -------------------------------------------------------

template <typename F>
struct bsh { F v, s, h; };
template <typename F>
struct rgb { F r, g, b; };

template <typename F>
inline bsh<F> rgb_to_bsh_real(F r, F g, F b)
{
    F mx = r > g ? r : g;
    mx = mx > b ? mx : b;
    F mn = r < g ? r : g;
    mn = mn < b ? mn : b;
    if (mx == 0) return {mx, F(0), F(0)};
    F d = mx - mn;
    F s = d / mx;
    if (s == 0) return {mx, s, F(0)};
    F h;
    if (r == mx) h = F(60) * ((g - b) / d + F(0));
    else if (g == mx) h = F(60) * ((b - r) / d + F(2));
    else h = F(60) * ((r - g) / d + F(4));
    if (h < 0) h = h + F(360);
    return {mx, s, h};
}

template <typename F>
inline rgb<F> bsh_to_rgb_real(F v, F s, F h)
{
    if (s == 0) return {v, v, v};
    F p = (F(1) - s) * v;
    if (h == F(360)) return {v, (F(1) - s) * v, p};
    if (!(h >= 0 && h < F(360))) {  // reduce any other hue into 0..360 (NaN and infinities give 0)
        h = std::fmod(h, F(360));
        if (h < 0) h += F(360);
        if (!(h >= 0 && h < F(360))) h = 0;
    }
    F x = h / F(60);
    int i = static_cast<int>(x);
    if (i > 5) i = 5;
    F f = x - F(i);
    F q = (F(1) - f * s) * v;
    F t = (F(1) - (F(1) - f) * s) * v;
    switch (i) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

template <typename F, bool Bgr>
inline void rgb_to_bsh_float(const void *src, void *dst, i64 ss, i64 ds, u64 count)
{
    for_pixels(src, dst, ss, ds, count, [](const char *s, char *d) {
        bsh<F> o = rgb_to_bsh_real<F>(get<F>(s, red_at<Bgr>), get<F>(s, 1), get<F>(s, blue_at<Bgr>));
        put<F>(d, 0, o.v);
        put<F>(d, 1, o.s);
        put<F>(d, 2, o.h);
    });
}

template <typename F, bool Bgr>
inline void bsh_to_rgb_float(const void *src, void *dst, i64 ss, i64 ds, u64 count)
{
    for_pixels(src, dst, ss, ds, count, [](const char *s, char *d) {
        rgb<F> o = bsh_to_rgb_real<F>(get<F>(s, 0), get<F>(s, 1), get<F>(s, 2));
        put<F>(d, red_at<Bgr>, o.r);
        put<F>(d, 1, o.g);
        put<F>(d, blue_at<Bgr>, o.b);
    });
}

// ---- float path of wide integers --------------------------------------------

// Scale g, hue scale c (units per degree) and hue limit w of the float path.
struct float_scale { float g, c, w; };

// Scale for uint16 (no bits, or 15 bits and more) and uint32 pixels.
template <typename T>
inline float_scale wide_scale(const void *arg)
{
    if (bits_in_use(arg) == 0) {
        if constexpr (sizeof(T) == 2) return {65535.0f, static_cast<float>(65536.0 / 360.0), 65535.5f};
        else return {4294967296.0f, static_cast<float>(4294967296.0 / 360.0), 4294967296.0f};
    }
    float g = static_cast<float>(bits_mask(arg));
    return {g, (1.0f + g) / 360.0f, g + 0.5f};
}

// x (a product formed in float) plus 0.5 in double, truncated. A result beyond
// the element's range (a normalised 1.0 at the scale 2^32) is stored as the
// largest value.
template <typename T>
inline T scaled_store(float x) { return store_clamped<T>(static_cast<double>(x) + 0.5); }

template <typename T, bool Bgr>
inline void rgb_to_bsh_wide(const void *src, void *dst, i64 ss, i64 ds, u64 count, float_scale k)
{
    for_pixels(src, dst, ss, ds, count, [k](const char *s, char *d) {
        float r = static_cast<float>(get<T>(s, red_at<Bgr>)) / k.g;
        float g = static_cast<float>(get<T>(s, 1)) / k.g;
        float b = static_cast<float>(get<T>(s, blue_at<Bgr>)) / k.g;
        bsh<float> o = rgb_to_bsh_real<float>(r, g, b);
        float x = o.h * k.c;
        put<T>(d, 0, scaled_store<T>(o.v * k.g));
        put<T>(d, 1, scaled_store<T>(o.s * k.g));
        put<T>(d, 2, x >= k.w ? T{0} : scaled_store<T>(x));
    });
}

template <typename T, bool Bgr>
inline void bsh_to_rgb_wide(const void *src, void *dst, i64 ss, i64 ds, u64 count, float_scale k)
{
    for_pixels(src, dst, ss, ds, count, [k](const char *s, char *d) {
        float v = static_cast<float>(get<T>(s, 0)) / k.g;
        float sat = static_cast<float>(get<T>(s, 1)) / k.g;
        float h = static_cast<float>(get<T>(s, 2)) / k.c;
        rgb<float> o = bsh_to_rgb_real<float>(v, sat, h);
        put<T>(d, red_at<Bgr>, scaled_store<T>(o.r * k.g));
        put<T>(d, 1, scaled_store<T>(o.g * k.g));
        put<T>(d, blue_at<Bgr>, scaled_store<T>(o.b * k.g));
    });
}

// ---- per element type ------------------------------------------------------

template <typename T, bool Bgr>
inline void to_bsh(const void *src, void *dst, i64 ss, i64 ds, u64 count, const void *arg)
{
    if constexpr (is_real_element<T>) {
        rgb_to_bsh_float<T, Bgr>(src, dst, ss, ds, count);
    } else if constexpr (sizeof(T) == 1) {
        rgb_to_bsh_int<T, Bgr>(src, dst, ss, ds, count, static_cast<i64>(bits_mask(arg) & 0xFFu));
    } else {
        int n = bits_in_use(arg);
        if (sizeof(T) == 2 && n >= 1 && n <= 14)
            rgb_to_bsh_int<T, Bgr>(src, dst, ss, ds, count, static_cast<i64>(bits_mask(arg)));
        else
            rgb_to_bsh_wide<T, Bgr>(src, dst, ss, ds, count, wide_scale<T>(arg));
    }
}

template <typename T, bool Bgr>
inline void from_bsh(const void *src, void *dst, i64 ss, i64 ds, u64 count, const void *arg)
{
    if constexpr (is_real_element<T>) {
        bsh_to_rgb_float<T, Bgr>(src, dst, ss, ds, count);
    } else if constexpr (sizeof(T) == 1) {
        bsh_to_rgb_int<T, Bgr>(src, dst, ss, ds, count, static_cast<i64>(bits_mask(arg) & 0xFFu), 256);
    } else {
        int n = bits_in_use(arg);
        if (sizeof(T) == 2 && n >= 1 && n <= 14)
            bsh_to_rgb_int<T, Bgr>(src, dst, ss, ds, count, static_cast<i64>(bits_mask(arg)), 16384);
        else
            bsh_to_rgb_wide<T, Bgr>(src, dst, ss, ds, count, wide_scale<T>(arg));
    }
}

}  // namespace
}  // namespace qv::colour

#define QV_CLX_ARGS const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int, const void *arg
#define QV_DEFINE_BSH(L, T)                                                                                     \
    QV_EXPORT void npfclx##L##_RGBtoBSH(QV_CLX_ARGS)                                                           \
    { qv::colour::to_bsh<T, false>(src, dst, srcstride, dststride, count, arg); }                               \
    QV_EXPORT void npfclx##L##_BGRtoBSH(QV_CLX_ARGS)                                                           \
    { qv::colour::to_bsh<T, true>(src, dst, srcstride, dststride, count, arg); }                                \
    QV_EXPORT void npfclx##L##_BSHtoRGB(QV_CLX_ARGS)                                                           \
    { qv::colour::from_bsh<T, false>(src, dst, srcstride, dststride, count, arg); }                             \
    QV_EXPORT void npfclx##L##_BSHtoBGR(QV_CLX_ARGS)                                                           \
    { qv::colour::from_bsh<T, true>(src, dst, srcstride, dststride, count, arg); }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_BSH)
