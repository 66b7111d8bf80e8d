// Fixed 3x3 neighbourhood filters (lowpass, sharpen, edge, Laplacian) for 8- and 16-bit
// lines, and bitwise 3x3 erosion and dilation for 8-bit lines.
//
// Every kernel reads three line pointers (above, centre, below) and writes out[1..width-2];
// the two border elements are the caller's. The loops are plain indexed loops over the
// three rows so that the compiler vectorises them; the 8- and 16-bit bodies are compiled
// twice (AVX2 and baseline) and picked at load time.
#include "qv_neighbour_kernels.h"

#include "kernels/neighbour_kernels.hpp"
#include "primitives/element_types.hpp"

namespace qv {
namespace {

using i32 = std::int32_t;

enum class fixed3 {
    lowpass421, sharpen51111, sharpen61111, sharpen41100, sharpen40011,
    edgehorz, edgehorzul, edgehorzlu, edgevert, edgevertlr, edgevertrl,
    laplac4, laplac4ce, laplac4ec, laplac8, laplac8ce, laplac8ec
};

// How the filter value s becomes the output: kept as it is, capped at max (s is never
// negative), or clipped to 0..max.
enum class finish { keep, cap, clip };

template <fixed3 F>
constexpr finish finish_of()
{
    switch (F) {
    case fixed3::lowpass421: return finish::keep;
    case fixed3::edgehorz: case fixed3::edgevert: case fixed3::laplac4: case fixed3::laplac8: return finish::cap;
    default: return finish::clip;
    }
}

template <fixed3 F, typename T>
[[gnu::always_inline]] inline void fixed_filter(const T *const *lines, T *out, u64 width, u32 max)
{
    if (width < 3) return;
    const T *a = lines[0];
    const T *b = lines[1];
    const T *c = lines[2];
    for (u64 i = 1; i < width - 1; ++i) {
        const i32 C = b[i], U = a[i], D = c[i], L = b[i - 1], R = b[i + 1];
        const i32 E4 = U + D + L + R;
        const i32 K4 = i32{a[i - 1]} + i32{a[i + 1]} + i32{c[i - 1]} + i32{c[i + 1]};
        const i32 TOP = i32{a[i - 1]} + U + i32{a[i + 1]};
        const i32 BOT = i32{c[i - 1]} + D + i32{c[i + 1]};
        const i32 LEFT = i32{a[i - 1]} + L + i32{c[i - 1]};
        const i32 RIGHT = i32{a[i + 1]} + R + i32{c[i + 1]};
        i32 s = 0;
        if constexpr (F == fixed3::lowpass421) s = (4 * C + 2 * E4 + K4 + 8) >> 4;
        else if constexpr (F == fixed3::sharpen51111) s = 5 * C - E4;
        else if constexpr (F == fixed3::sharpen61111) s = (6 * C - E4) >> 1;
        else if constexpr (F == fixed3::sharpen41100) s = (4 * C - L - R) >> 1;
        else if constexpr (F == fixed3::sharpen40011) s = (4 * C - U - D) >> 1;
        else if constexpr (F == fixed3::edgehorz) s = TOP > BOT ? TOP - BOT : BOT - TOP;
        else if constexpr (F == fixed3::edgehorzul) s = TOP - BOT;
        else if constexpr (F == fixed3::edgehorzlu) s = BOT - TOP;
        else if constexpr (F == fixed3::edgevert) s = LEFT > RIGHT ? LEFT - RIGHT : RIGHT - LEFT;
        else if constexpr (F == fixed3::edgevertlr) s = LEFT - RIGHT;
        else if constexpr (F == fixed3::edgevertrl) s = RIGHT - LEFT;
        else if constexpr (F == fixed3::laplac4) s = 4 * C > E4 ? 4 * C - E4 : E4 - 4 * C;
        else if constexpr (F == fixed3::laplac4ce) s = (4 * C - E4) >> 2;
        else if constexpr (F == fixed3::laplac4ec) s = (E4 - 4 * C) >> 2;
        else if constexpr (F == fixed3::laplac8) s = 8 * C > E4 + K4 ? 8 * C - E4 - K4 : E4 + K4 - 8 * C;
        else if constexpr (F == fixed3::laplac8ce) s = (8 * C - E4 - K4) >> 3;
        else if constexpr (F == fixed3::laplac8ec) s = (E4 + K4 - 8 * C) >> 3;
        u32 v;
        if constexpr (finish_of<F>() == finish::keep) {
            v = static_cast<u32>(s);
        } else if constexpr (finish_of<F>() == finish::cap) {
            v = static_cast<u32>(s);
            v = v < max ? v : max;
        } else {
            v = s < 0 ? 0u : static_cast<u32>(s);
            v = v < max ? v : max;
        }
        out[i] = static_cast<T>(v);
    }
}

// Centre-weighted mean: (w*C + N8 + (w+8)/2) / (w+8), capped at max. The divisor w+8 is
// a signed 32-bit value; a weight that makes it 0 leaves the weighted sum undivided
// (as a convolution with divisor 0 does) instead of dividing by zero.
template <typename T>
[[gnu::always_inline]] inline void weighted_lowpass(const T *const *lines, T *out, u64 width, u32 max, u32 w)
{
    if (width < 3) return;
    const T *a = lines[0];
    const T *b = lines[1];
    const T *c = lines[2];
    const u32 wd = w + 8u;
    const u32 half = wd >> 1;
    const i32 d = static_cast<i32>(wd);
    constexpr u64 top = max_of<T>;
    const u64 biggest = u64{w} * top + 8 * top + half;
    if (d > 0 && biggest < (u64{1} << 24)) {
        // Sums below 2^24: a float quotient of two such integers truncates to the exact
        // integer quotient (its rounding error is below the distance 1/d to the next integer).
        const float df = static_cast<float>(d);
        const i32 wi = static_cast<i32>(w);
        const i32 hi = static_cast<i32>(half);
        for (u64 i = 1; i < width - 1; ++i) {
            const i32 n8 = i32{a[i - 1]} + i32{a[i]} + i32{a[i + 1]} + i32{b[i - 1]} + i32{b[i + 1]} +
                           i32{c[i - 1]} + i32{c[i]} + i32{c[i + 1]};
            const i32 t = wi * i32{b[i]} + n8 + hi;
            const u32 v = static_cast<u32>(static_cast<i32>(static_cast<float>(t) / df));
            out[i] = static_cast<T>(v < max ? v : max);
        }
        return;
    }
    if (d > 0 && biggest < (u64{1} << 31)) {
        // Everything fits in 31 bits: divide through a double reciprocal and correct the
        // quotient by one step, which gives the exact truncated quotient.
        const double inv = 1.0 / d;
        const i32 wi = static_cast<i32>(w);
        const i32 hi = static_cast<i32>(half);
        for (u64 i = 1; i < width - 1; ++i) {
            const i32 n8 = i32{a[i - 1]} + i32{a[i]} + i32{a[i + 1]} + i32{b[i - 1]} + i32{b[i + 1]} +
                           i32{c[i - 1]} + i32{c[i]} + i32{c[i + 1]};
            const i32 t = wi * i32{b[i]} + n8 + hi;
            i32 q = static_cast<i32>(static_cast<double>(t) * inv);
            const i32 r = t - q * d;
            q += (r >= d) ? 1 : 0;
            q -= (r < 0) ? 1 : 0;
            const u32 v = static_cast<u32>(q);
            out[i] = static_cast<T>(v < max ? v : max);
        }
        return;
    }
    for (u64 i = 1; i < width - 1; ++i) {
        const u32 n8 = u32{a[i - 1]} + u32{a[i]} + u32{a[i + 1]} + u32{b[i - 1]} + u32{b[i + 1]} +
                       u32{c[i - 1]} + u32{c[i]} + u32{c[i + 1]};
        const i64 t = static_cast<i64>(u64{w} * b[i]) + static_cast<i64>(n8 + half);
        const u32 v = d == 0 ? static_cast<u32>(t) : static_cast<u32>(t / d);
        out[i] = static_cast<T>(v < max ? v : max);
    }
}

// Bitwise erosion (AND) or dilation (OR) of the 3x3 window, masked.
template <bool Erode>
[[gnu::always_inline]] inline void bitwise3(const u8 *const *lines, u8 *out, u64 width, u8 mask)
{
    if (width < 3) return;
    const u8 *a = lines[0];
    const u8 *b = lines[1];
    const u8 *c = lines[2];
    for (u64 i = 1; i < width - 1; ++i) {
        u8 v;
        if constexpr (Erode)
            v = a[i - 1] & a[i] & a[i + 1] & b[i - 1] & b[i] & b[i + 1] & c[i - 1] & c[i] & c[i + 1];
        else
            v = a[i - 1] | a[i] | a[i + 1] | b[i - 1] | b[i] | b[i + 1] | c[i - 1] | c[i] | c[i + 1];
        out[i] = static_cast<u8>(mask & v);
    }
}

#define QV_FIXED_BODIES(F)                                                                             \
    QV_HOT_CLONES void fixed1_##F(const u8 *const *lines, u8 *out, u64 width, u32 max)                 \
    { fixed_filter<fixed3::F, u8>(lines, out, width, max); }                                           \
    QV_HOT_CLONES void fixed2_##F(const u16 *const *lines, u16 *out, u64 width, u32 max)               \
    { fixed_filter<fixed3::F, u16>(lines, out, width, max); }
QV_FIXED_BODIES(lowpass421)
QV_FIXED_BODIES(sharpen51111)
QV_FIXED_BODIES(sharpen61111)
QV_FIXED_BODIES(sharpen41100)
QV_FIXED_BODIES(sharpen40011)
QV_FIXED_BODIES(edgehorz)
QV_FIXED_BODIES(edgehorzul)
QV_FIXED_BODIES(edgehorzlu)
QV_FIXED_BODIES(edgevert)
QV_FIXED_BODIES(edgevertlr)
QV_FIXED_BODIES(edgevertrl)
QV_FIXED_BODIES(laplac4)
QV_FIXED_BODIES(laplac4ce)
QV_FIXED_BODIES(laplac4ec)
QV_FIXED_BODIES(laplac8)
QV_FIXED_BODIES(laplac8ce)
QV_FIXED_BODIES(laplac8ec)
#undef QV_FIXED_BODIES

QV_HOT_CLONES void lowpass1(const u8 *const *lines, u8 *out, u64 width, u32 max, u32 w)
{ weighted_lowpass<u8>(lines, out, width, max, w); }
QV_HOT_CLONES void lowpass2(const u16 *const *lines, u16 *out, u64 width, u32 max, u32 w)
{ weighted_lowpass<u16>(lines, out, width, max, w); }
QV_HOT_CLONES void erode1(const u8 *const *lines, u8 *out, u64 width, u8 mask)
{ bitwise3<true>(lines, out, width, mask); }
QV_HOT_CLONES void dilate1(const u8 *const *lines, u8 *out, u64 width, u8 mask)
{ bitwise3<false>(lines, out, width, mask); }

}  // namespace
}  // namespace qv

using qv::u8;
using qv::u16;
using qv::u32;
using qv::u64;

#define QV_NBY_ARGS1 const u8 *const *lines, u8 *out, u32, u64 width, const std::int32_t *parms, const std::int32_t *
#define QV_NBY_ARGS2 const u16 *const *lines, u16 *out, u32, u64 width, const std::int32_t *parms, const std::int32_t *

// 8-bit name, the two 16-bit names, the filter. The 421 lowpass reads no parameter block.
#define QV_DEFINE_FIXED(N1, N2I, N2L, F)                                                              \
    QV_EXPORT void N1(QV_NBY_ARGS1)                                                                    \
    { qv::fixed1_##F(lines, out, width, qv::fixed3::F == qv::fixed3::lowpass421 ? 0u : static_cast<u32>(parms[0])); } \
    QV_EXPORT void N2I(QV_NBY_ARGS2)                                                                   \
    { qv::fixed2_##F(lines, out, width, qv::fixed3::F == qv::fixed3::lowpass421 ? 0u : static_cast<u32>(parms[0])); } \
    QV_EXPORT void N2L(QV_NBY_ARGS2)                                                                   \
    { qv::fixed2_##F(lines, out, width, qv::fixed3::F == qv::fixed3::lowpass421 ? 0u : static_cast<u32>(parms[0])); }

QV_DEFINE_FIXED(pfpix1_3lowpass421, pfpix2_3lowpass421i, pfpix2_3lowpass421l, lowpass421)
QV_DEFINE_FIXED(pfpix1_3sharpen51111, pfpix2_3sharpen51111i, pfpix2_3sharpen51111l, sharpen51111)
QV_DEFINE_FIXED(pfpix1_3sharpen61111, pfpix2_3sharpen61111i, pfpix2_3sharpen61111l, sharpen61111)
QV_DEFINE_FIXED(pfpix1_3sharpen41100, pfpix2_3sharpen41100i, pfpix2_3sharpen41100l, sharpen41100)
QV_DEFINE_FIXED(pfpix1_3sharpen40011, pfpix2_3sharpen40011i, pfpix2_3sharpen40011l, sharpen40011)
QV_DEFINE_FIXED(pfpix1_3edgehorz, pfpix2_3edgehorzi, pfpix2_3edgehorzl, edgehorz)
QV_DEFINE_FIXED(pfpix1_3edgehorzul, pfpix2_3edgehorziul, pfpix2_3edgehorzlul, edgehorzul)
QV_DEFINE_FIXED(pfpix1_3edgehorzlu, pfpix2_3edgehorzilu, pfpix2_3edgehorzllu, edgehorzlu)
QV_DEFINE_FIXED(pfpix1_3edgevert, pfpix2_3edgeverti, pfpix2_3edgevertl, edgevert)
QV_DEFINE_FIXED(pfpix1_3edgevertlr, pfpix2_3edgevertilr, pfpix2_3edgevertllr, edgevertlr)
QV_DEFINE_FIXED(pfpix1_3edgevertrl, pfpix2_3edgevertirl, pfpix2_3edgevertlrl, edgevertrl)
QV_DEFINE_FIXED(pfpix1_3edgelaplac4, pfpix2_3edgelaplac4i, pfpix2_3edgelaplac4l, laplac4)
QV_DEFINE_FIXED(pfpix1_3edgelaplac4ceDiv4, pfpix2_3edgelaplac4iceDiv4, pfpix2_3edgelaplac4lceDiv4, laplac4ce)
QV_DEFINE_FIXED(pfpix1_3edgelaplac4ecDiv4, pfpix2_3edgelaplac4iecDiv4, pfpix2_3edgelaplac4lecDiv4, laplac4ec)
QV_DEFINE_FIXED(pfpix1_3edgelaplac8, pfpix2_3edgelaplac8i, pfpix2_3edgelaplac8l, laplac8)
QV_DEFINE_FIXED(pfpix1_3edgelaplac8ceDiv8, pfpix2_3edgelaplac8iceDiv8, pfpix2_3edgelaplac8lceDiv8, laplac8ce)
QV_DEFINE_FIXED(pfpix1_3edgelaplac8ecDiv8, pfpix2_3edgelaplac8iecDiv8, pfpix2_3edgelaplac8lecDiv8, laplac8ec)

// Weighted lowpass: the centre weight is coef[4] of a row-major 3x3 coefficient array.
QV_EXPORT void pfpix1_3lowpass(const u8 *const *lines, u8 *out, u32, u64 width, const std::int32_t *parms,
                               const std::int32_t *coef)
{ qv::lowpass1(lines, out, width, static_cast<u32>(parms[0]), static_cast<u32>(coef[4])); }
QV_EXPORT void pfpix2_3lowpassi(const u16 *const *lines, u16 *out, u32, u64 width, const std::int32_t *parms,
                                const std::int32_t *coef)
{ qv::lowpass2(lines, out, width, static_cast<u32>(parms[0]), static_cast<u32>(coef[4])); }
QV_EXPORT void pfpix2_3lowpassl(const u16 *const *lines, u16 *out, u32, u64 width, const std::int32_t *parms,
                                const std::int32_t *coef)
{ qv::lowpass2(lines, out, width, static_cast<u32>(parms[0]), static_cast<u32>(coef[4])); }

// Bitwise erosion and dilation: parms[0] is the mask of the output bits.
QV_EXPORT void pfpix1_3erode(QV_NBY_ARGS1)
{ qv::erode1(lines, out, width, static_cast<u8>(parms[0])); }
QV_EXPORT void pfpix1_3dilate(QV_NBY_ARGS1)
{ qv::dilate1(lines, out, width, static_cast<u8>(parms[0])); }
