// YCrCb kernels, the chrominance swap, and the general colour-matrix kernels.
//
// The 8- and 16-bit kernels work in fixed point: int32 coefficients scaled by
// 256 or 4096, one rounding constant added before an arithmetic shift. Their
// products and sums are 64-bit, so any int32 matrix applied to any 8- or 16-bit
// pixel is exact. The uint32, float and double kernels take double
// coefficients and sum left to right (m0*c0 + m1*c1, + m2*c2, + offset).
#include "qv_colour_kernels.h"

#include "primitives/colour_kernels.hpp"

namespace qv::colour {
namespace {

// Matrix rows and columns stay in R, G, B order for both layouts. Only the element index changes,
// so one coefficient table serves RGB and BGR pixels.
template <bool Bgr> constexpr int red_at = Bgr ? 2 : 0;
template <bool Bgr> constexpr int blue_at = Bgr ? 0 : 2;

// out = sum >> s, limited to 0..w: a result with bits outside w becomes 0 when
// the sum is negative and w otherwise.
inline i64 shift_clamp(i64 sum, int s, i64 w)
{
    i64 out = sum >> s;
    // The mask test matches a plain range test when w has the form 2^n - 1. With w = 255, 300 has
    // a bit outside and becomes 255, while a negative result has its sign bits outside and becomes
    // 0. For other limits, values inside the range can be caught too: with w = 100, 27 has bits
    // outside w and becomes 100.
    return (out & ~w) != 0 ? (sum < 0 ? 0 : w) : out;
}

// Fixed-point shape of the general YCrCb kernels: uint8 1/256, uint16 1/4096.
template <typename T> constexpr int ycc_shift = sizeof(T) == 1 ? 8 : 12;

// ---- YCrCb -------------------------------------------------------------------

// Y, Cr, Cb to R, G, B (or B, G, R), centre c = (W + 1) >> 1, clamped to 0..W.
template <typename T, bool Bgr>
inline void ycc_to_rgb(const void *src, void *dst, i64 ss, i64 ds, u64 count, i64 w, const i32 *m)
{
    constexpr int s = ycc_shift<T>;
    // Half of the divisor, 128 for uint8 and 2048 for uint16, so that the floor made by the shift
    // rounds to nearest.
    constexpr i64 h = i64{1} << (s - 1);
    const i64 c = (w + 1) >> 1;
    i64 k[3][3], off[3];
    for (int r = 0; r < 3; ++r) {
        // The coefficients sit in rows of four, of which the fourth column is skipped here.
        // Widening them to 64 bits at this point makes every later product 64-bit.
        for (int j = 0; j < 3; ++j) k[r][j] = m[4 * r + j];
        // Folds the removal of the chroma centre into one constant per row, since k1 * (cr - c) +
        // k2 * (cb - c) equals k1 * cr + k2 * cb - (k1 + k2) * c. For a row 256, 359, 0 with c =
        // 128 the offset is 128 - 45952 = -45824; Y = 100 and Cr = 138 then give 25600 + 49542 -
        // 45824 = 29318, and the shift by 8 yields 114.
        off[r] = h - (k[r][1] + k[r][2]) * c;
    }
    for_pixels(src, dst, ss, ds, count, [&](const char *sp, char *dp) {
        i64 y = get<T>(sp, 0), cr = get<T>(sp, 1), cb = get<T>(sp, 2);
        i64 o[3];
        for (int r = 0; r < 3; ++r) o[r] = shift_clamp(k[r][0] * y + k[r][1] * cr + k[r][2] * cb + off[r], s, w);
        put<T>(dp, red_at<Bgr>, static_cast<T>(o[0]));
        put<T>(dp, 1, static_cast<T>(o[1]));
        put<T>(dp, blue_at<Bgr>, static_cast<T>(o[2]));
    });
}

// R, G, B (or B, G, R) to Y, Cr, Cb; the chrominances gain the centre.
template <typename T, bool Bgr>
inline void rgb_to_ycc(const void *src, void *dst, i64 ss, i64 ds, u64 count, i64 w, const i32 *m)
{
    constexpr int s = ycc_shift<T>;
    constexpr i64 h = i64{1} << (s - 1);
    const i64 c = (w + 1) >> 1;
    i64 k[3][3];
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) k[r][j] = m[4 * r + j];
    // Luma gets only the rounding half. The chrominances also get the centre, scaled up because it
    // is added before the shift: for uint8 with c = 128 the offset is 32768 + 128 = 32896. A grey
    // pixel under a chroma row that sums to zero therefore gives 32896 >> 8 = 128.
    const i64 off[3] = {h, (c << s) + h, (c << s) + h};
    for_pixels(src, dst, ss, ds, count, [&](const char *sp, char *dp) {
        // Components are picked by colour, not by position, so column 0 of the matrix always
        // multiplies red.
        i64 r = get<T>(sp, red_at<Bgr>), g = get<T>(sp, 1), b = get<T>(sp, blue_at<Bgr>);
        i64 o[3];
        for (int q = 0; q < 3; ++q) o[q] = shift_clamp(k[q][0] * r + k[q][1] * g + k[q][2] * b + off[q], s, w);
        put<T>(dp, 0, static_cast<T>(o[0]));
        put<T>(dp, 1, static_cast<T>(o[1]));
        put<T>(dp, 2, static_cast<T>(o[2]));
    });
}

// Exchanging the last two components undoes itself, so the same kernel turns YCbCr back into
// YCrCb. The strides are still in bytes although the pointers are typed, and all three loads come
// before the stores so that a pixel can be swapped in place.
template <typename T>
inline void swap_chroma(const T *src, T *dst, i64 ss, i64 ds, u64 count)
{
    for_pixels(src, dst, ss, ds, count, [](const char *sp, char *dp) {
        T y = get<T>(sp, 0), c1 = get<T>(sp, 1), c2 = get<T>(sp, 2);
        put<T>(dp, 0, y);
        put<T>(dp, 1, c2);
        put<T>(dp, 2, c1);
    });
}

// ---- fixed-point matrices (uint8, uint16) --------------------------------------

// 3x4 matrix, >> 8, low bits stored.
template <typename T>
inline void matrix34_sl8(const void *src, void *dst, i64 ss, i64 ds, u64 count, const i32 *m)
{
    // The fourth column is added before the shift, so it is in units of 1/256: 2560 adds 10 to the
    // result, and 128 more makes the shift round to nearest. No rounding is added here, so the
    // caller's offset has to include it.
    for_pixels(src, dst, ss, ds, count, [m](const char *sp, char *dp) {
        i64 c0 = get<T>(sp, 0), c1 = get<T>(sp, 1), c2 = get<T>(sp, 2);
        i64 o[3];
        for (int k = 0; k < 3; ++k)
            o[k] = (i64{m[4 * k]} * c0 + i64{m[4 * k + 1]} * c1 + i64{m[4 * k + 2]} * c2 + m[4 * k + 3]) >> 8;
        // The cast keeps the low bits instead of limiting the value: in a uint8, 300 is stored as
        // 44 and -1 as 255.
        for (int k = 0; k < 3; ++k) put<T>(dp, k, static_cast<T>(o[k]));
    });
}

// 3x4 matrix, >> 12, clamped to 0..W; a pixel with any component at W becomes
// all W. Rev: input and output orders reversed (an RGB matrix on BGR pixels).
template <typename T, bool Rev>
inline void matrix34_sl12_clamped(const void *src, void *dst, i64 ss, i64 ds, u64 count, i64 w, const i32 *m)
{
    for_pixels(src, dst, ss, ds, count, [m, w](const char *sp, char *dp) {
        i64 c0 = get<T>(sp, Rev ? 2 : 0), c1 = get<T>(sp, 1), c2 = get<T>(sp, Rev ? 0 : 2);
        i64 o[3];
        // The test looks at the input, before any arithmetic, and needs exact equality. With w =
        // 255 the pixel 255, 10, 10 becomes 255, 255, 255 whatever the matrix holds, while a
        // component above w does not match and goes through the matrix.
        if (c0 == w || c1 == w || c2 == w) {
            o[0] = o[1] = o[2] = w;
        } else {
            // Offsets here are in units of 1/4096, so 2048 in the fourth column rounds to nearest.
            // The limits are those of shift_clamp, including its mask test on w.
            for (int k = 0; k < 3; ++k)
                o[k] = shift_clamp(i64{m[4 * k]} * c0 + i64{m[4 * k + 1]} * c1 + i64{m[4 * k + 2]} * c2 + m[4 * k + 3],
                                   12, w);
        }
        // Rev reverses the stores as well as the loads, so row 0 of the matrix still produces the
        // component that column 0 reads.
        put<T>(dp, Rev ? 2 : 0, static_cast<T>(o[0]));
        put<T>(dp, 1, static_cast<T>(o[1]));
        put<T>(dp, Rev ? 0 : 2, static_cast<T>(o[2]));
    });
}

// One output from three inputs, >> 8; Clamp limits it to the element's range.
template <typename T, bool Clamp>
inline void matrix3_sl8(const void *src, void *dst, i64 ss, i64 ds, u64 count, const i32 *m)
{
    const i64 m0 = m[0], m1 = m[1], m2 = m[2];
    constexpr i64 top = max_of<T>;
    for_pixels(src, dst, ss, ds, count, [=](const char *sp, char *dp) {
        // There is no offset and no rounding, so the shift floors. Weights 77, 150, 29 add up to
        // 256 and keep grey levels unchanged; the pixel 100, 50, 200 gives 7700 + 7500 + 5800 =
        // 21000, and 21000 >> 8 is 82.
        i64 sum = m0 * get<T>(sp, 0) + m1 * get<T>(sp, 1) + m2 * get<T>(sp, 2);
        i64 out = sum >> 8;
        // This is a true range comparison against the element's maximum, so unlike shift_clamp it
        // does not depend on a caller's limit or on its bit pattern.
        if (Clamp) out = sum < 0 ? 0 : (out > top ? top : out);
        put<T>(dp, 0, static_cast<T>(out));
    });
}

// Three outputs from one input, >> 8, low bits stored.
template <typename T>
inline void matrix31_sl8(const void *src, void *dst, i64 ss, i64 ds, u64 count, const i32 *m)
{
    // Each product is shifted on its own, without offset or clamp: coefficient 512 on a uint8 of
    // 200 gives 400, stored as 144. Three elements are written for one read, so packed data
    // converted over itself would lose source elements not yet read.
    const i64 m0 = m[0], m1 = m[1], m2 = m[2];
    for_pixels(src, dst, ss, ds, count, [=](const char *sp, char *dp) {
        i64 c = get<T>(sp, 0);
        put<T>(dp, 0, static_cast<T>((m0 * c) >> 8));
        put<T>(dp, 1, static_cast<T>((m1 * c) >> 8));
        put<T>(dp, 2, static_cast<T>((m2 * c) >> 8));
    });
}

// ---- real matrices (uint32, float, double) -------------------------------------

// Arithmetic type of the real kernels: double for uint32 and double, float for float.
template <typename T> using real_of = std::conditional_t<std::is_same_v<T, float>, float, double>;

// Stores a sum: uint32 r0 truncates toward zero to 64 bits and keeps the low 32
// bits; uint32 r1 limits to 0..W (NaN gives 0); reals r1 limit to 0..1.
template <typename T, bool Clamp>
inline T finish(real_of<T> sum, u32 w)
{
    if constexpr (is_real_element<T>) {
        // NaN fails both comparisons and stays NaN. The limit w plays no part for reals, whose
        // range is 0..1.
        if (Clamp) sum = sum < T(0) ? T(0) : (sum > T(1) ? T(1) : sum);
        return sum;
    } else if constexpr (Clamp) {
        if (sum < 0) return 0;
        // The limit is applied before the conversion, so store_clamped only sees sums up to w, or
        // NaN, which fails both tests and becomes 0 there. Fractions are cut, not rounded: 7.9
        // gives 7.
        if (sum > static_cast<double>(w)) return w;
        return store_clamped<T>(sum);
    } else {
        // Converting an out-of-range double straight to uint32 is undefined, hence the detour
        // through a saturating 64-bit integer. -1.5 truncates to -1 and is stored as 4294967295;
        // 4294967301.0 is stored as 5.
        return static_cast<T>(static_cast<u64>(trunc_to_i64(sum)));
    }
}

template <typename T, bool Clamp, bool Rev>
inline void matrix34_real(const void *src, void *dst, i64 ss, i64 ds, u64 count, u32 w, const double *m)
{
    using A = real_of<T>;
    A k[12];
    // The coefficients are doubles in memory for every element type. They are narrowed once here,
    // so the float kernel runs entirely in float, while uint32 and double keep full precision.
    for (int i = 0; i < 12; ++i) k[i] = static_cast<A>(m[i]);
    for_pixels(src, dst, ss, ds, count, [&k, w](const char *sp, char *dp) {
        A c0 = static_cast<A>(get<T>(sp, Rev ? 2 : 0)), c1 = static_cast<A>(get<T>(sp, 1)),
          c2 = static_cast<A>(get<T>(sp, Rev ? 0 : 2));
        T o[3];
        for (int r = 0; r < 3; ++r) {
            // The sum is built in separate steps to fix its order, because floating-point addition
            // is not associative: in float, (1e8 + 1) - 1e8 gives 0 but (1e8 - 1e8) + 1 gives 1.
            // Regrouping the terms could change results in the last bits.
            A sum = k[4 * r] * c0 + k[4 * r + 1] * c1;
            sum = sum + k[4 * r + 2] * c2;
            // The offset is added unscaled, in the pixel's own units, because no shift follows as
            // it does in the fixed-point kernels.
            sum = sum + k[4 * r + 3];
            o[r] = finish<T, Clamp>(sum, w);
        }
        put<T>(dp, Rev ? 2 : 0, o[0]);
        put<T>(dp, 1, o[1]);
        put<T>(dp, Rev ? 0 : 2, o[2]);
    });
}

// Reduces three components to one with three coefficients and no offset. The terms are added in
// the same left-to-right order as in matrix34_real, and finish applies the same limits.
template <typename T, bool Clamp>
inline void matrix3_real(const void *src, void *dst, i64 ss, i64 ds, u64 count, u32 w, const double *m)
{
    using A = real_of<T>;
    const A m0 = static_cast<A>(m[0]), m1 = static_cast<A>(m[1]), m2 = static_cast<A>(m[2]);
    for_pixels(src, dst, ss, ds, count, [=](const char *sp, char *dp) {
        A sum = m0 * static_cast<A>(get<T>(sp, 0)) + m1 * static_cast<A>(get<T>(sp, 1));
        sum = sum + m2 * static_cast<A>(get<T>(sp, 2));
        put<T>(dp, 0, finish<T, Clamp>(sum, w));
    });
}

template <typename T>
inline void matrix31_real(const void *src, void *dst, i64 ss, i64 ds, u64 count, const double *m)
{
    using A = real_of<T>;
    const A m0 = static_cast<A>(m[0]), m1 = static_cast<A>(m[1]), m2 = static_cast<A>(m[2]);
    for_pixels(src, dst, ss, ds, count, [=](const char *sp, char *dp) {
        A c = static_cast<A>(get<T>(sp, 0));
        // The unclamped form of finish ignores its limit, so the 0 passed here has no effect.
        // Reals are stored as computed, and uint32 keeps the low 32 bits of the truncated product.
        put<T>(dp, 0, finish<T, false>(m0 * c, 0));
        put<T>(dp, 1, finish<T, false>(m1 * c, 0));
        put<T>(dp, 2, finish<T, false>(m2 * c, 0));
    });
}

// Views the untyped argument as the coefficient table. Null is not handled, unlike for the bits in
// use, and several kernels load their coefficients before the pixel loop, so the table must be
// readable even when count is 0.
inline const i32 *ints(const void *arg) { return static_cast<const i32 *>(arg); }
inline const double *reals(const void *arg) { return static_cast<const double *>(arg); }

}  // namespace
}  // namespace qv::colour

using qv::colour::ints;
using qv::colour::reals;

#define QV_CLX_ARGS const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int value, const void *arg
// Expands to parameter names, so each function that uses it must declare its parameters under
// exactly these names, including the chroma swap exports, which have their own parameter list.
#define QV_RUN src, dst, srcstride, dststride, count

// YCrCb with the chroma centre fixed at 128 and the range 0..255.
QV_EXPORT void npfclx1_YCrCb8toRGB(QV_CLX_ARGS)
{ (void)value; qv::colour::ycc_to_rgb<std::uint8_t, false>(QV_RUN, 255, ints(arg)); }
QV_EXPORT void npfclx1_YCrCb8toBGR(QV_CLX_ARGS)
{ (void)value; qv::colour::ycc_to_rgb<std::uint8_t, true>(QV_RUN, 255, ints(arg)); }
QV_EXPORT void npfclx1_RGBtoYCrCb8(QV_CLX_ARGS)
{ (void)value; qv::colour::rgb_to_ycc<std::uint8_t, false>(QV_RUN, 255, ints(arg)); }
QV_EXPORT void npfclx1_BGRtoYCrCb8(QV_CLX_ARGS)
{ (void)value; qv::colour::rgb_to_ycc<std::uint8_t, true>(QV_RUN, 255, ints(arg)); }

// Where value is used it is the white level W, passed through value_limit: 1023 stays 1023 for
// uint16 but becomes 255 for uint8, and a negative value turns into a large unsigned one and so
// selects the element's maximum. The r0 kernels and matrix3sl8r1 ignore it. The matrjx entry
// differs from its matrix twin only in the reversed component order.
#define QV_DEFINE_YCC(L, T)                                                                                     \
    QV_EXPORT void npfclx##L##_YCrCbtoRGB(QV_CLX_ARGS)                                                         \
    { qv::colour::ycc_to_rgb<T, false>(QV_RUN, qv::colour::value_limit<T>(value), ints(arg)); }                 \
    QV_EXPORT void npfclx##L##_YCrCbtoBGR(QV_CLX_ARGS)                                                         \
    { qv::colour::ycc_to_rgb<T, true>(QV_RUN, qv::colour::value_limit<T>(value), ints(arg)); }                  \
    QV_EXPORT void npfclx##L##_RGBtoYCrCb(QV_CLX_ARGS)                                                         \
    { qv::colour::rgb_to_ycc<T, false>(QV_RUN, qv::colour::value_limit<T>(value), ints(arg)); }                 \
    QV_EXPORT void npfclx##L##_BGRtoYCrCb(QV_CLX_ARGS)                                                         \
    { qv::colour::rgb_to_ycc<T, true>(QV_RUN, qv::colour::value_limit<T>(value), ints(arg)); }                  \
    QV_EXPORT void npfclx##L##_matrix34sl8r0(QV_CLX_ARGS)                                                      \
    { (void)value; qv::colour::matrix34_sl8<T>(QV_RUN, ints(arg)); }                                            \
    QV_EXPORT void npfclx##L##_matrix34sl12r1(QV_CLX_ARGS)                                                     \
    { qv::colour::matrix34_sl12_clamped<T, false>(QV_RUN, qv::colour::value_limit<T>(value), ints(arg)); }      \
    QV_EXPORT void npfclx##L##_matrjx34sl12r1(QV_CLX_ARGS)                                                     \
    { qv::colour::matrix34_sl12_clamped<T, true>(QV_RUN, qv::colour::value_limit<T>(value), ints(arg)); }       \
    QV_EXPORT void npfclx##L##_matrix3sl8r1(QV_CLX_ARGS)                                                       \
    { (void)value; qv::colour::matrix3_sl8<T, true>(QV_RUN, ints(arg)); }                                       \
    QV_EXPORT void npfclx##L##_matrix3sl8r0(QV_CLX_ARGS)                                                       \
    { (void)value; qv::colour::matrix3_sl8<T, false>(QV_RUN, ints(arg)); }                                      \
    QV_EXPORT void npfclx##L##_matrix31sl8r0(QV_CLX_ARGS)                                                      \
    { (void)value; qv::colour::matrix31_sl8<T>(QV_RUN, ints(arg)); }
// Only 8- and 16-bit elements fit this family. Three products of an int32 and a uint16 stay below
// 2^49, whereas three with a uint32 could exceed the 64-bit sum.
QV_DEFINE_YCC(1, std::uint8_t)
QV_DEFINE_YCC(2, std::uint16_t)

#define QV_DEFINE_REAL_MATRIX(L, T)                                                                             \
    QV_EXPORT void npfclx##L##_matrix34r0(QV_CLX_ARGS)                                                         \
    { (void)value; qv::colour::matrix34_real<T, false, false>(QV_RUN, 0, reals(arg)); }                         \
    QV_EXPORT void npfclx##L##_matrix34r1(QV_CLX_ARGS)                                                         \
    { qv::colour::matrix34_real<T, true, false>(QV_RUN, static_cast<uint32_t>(value), reals(arg)); }            \
    QV_EXPORT void npfclx##L##_matrjx34r1(QV_CLX_ARGS)                                                         \
    { qv::colour::matrix34_real<T, true, true>(QV_RUN, static_cast<uint32_t>(value), reals(arg)); }             \
    QV_EXPORT void npfclx##L##_matrix3r0(QV_CLX_ARGS)                                                          \
    { (void)value; qv::colour::matrix3_real<T, false>(QV_RUN, 0, reals(arg)); }                                 \
    QV_EXPORT void npfclx##L##_matrix3r1(QV_CLX_ARGS)                                                          \
    { qv::colour::matrix3_real<T, true>(QV_RUN, static_cast<uint32_t>(value), reals(arg)); }                    \
    QV_EXPORT void npfclx##L##_matrix31r0(QV_CLX_ARGS)                                                         \
    { (void)value; qv::colour::matrix31_real<T>(QV_RUN, reals(arg)); }
QV_DEFINE_REAL_MATRIX(4, std::uint32_t)
QV_FOR_REAL_ELEMENTS(QV_DEFINE_REAL_MATRIX)

#define QV_DEFINE_CHROMA_SWAP(L, T)                                                                             \
    QV_EXPORT void npfclx##L##_YCrCbtoYCbCr(const T *src, T *dst, int64_t srcstride, int64_t dststride,         \
                                            size_t count)                                                       \
    { qv::colour::swap_chroma<T>(QV_RUN); }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_CHROMA_SWAP)
