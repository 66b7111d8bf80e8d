// Colour kernels that move components without arithmetic: red/blue exchange in
// place and between runs, three-component copies, and palette expansion.
#include "qv_colour_kernels.h"

#include "primitives/colour_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::colour {
namespace {

// Reverses the three bytes of count contiguous 3-byte pixels, five pixels a
// byte shuffle of 16 bytes (the sixteenth, the next pixel's first byte, is
// stored unchanged and worked by the next step). In place, or between runs
// that do not overlap.
inline void reverse_three_bytes(const u8 *s, u8 *d, u64 count)
{
    const u64 bytes = 3 * count;
    u64 i = 0;
#if defined(__SSSE3__)
    const __m128i m = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    for (; i + 16 <= bytes; i += 15)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)), m));
#endif
    for (; i < bytes; i += 3) {
        const u8 a = s[i], b = s[i + 1], c = s[i + 2];
        d[i] = c;
        d[i + 1] = b;
        d[i + 2] = a;
    }
}

// Exchanges components 0 and 2 of count contiguous pixels of P components.
template <typename T, int P>
inline void swap_red_blue_contiguous(void *line, u64 count)
{
    T *p = static_cast<T *>(line);
    for (u64 i = 0; i < count; ++i) {
        T a = p[P * i], b = p[P * i + 2];
        p[P * i] = b;
        p[P * i + 2] = a;
    }
}

#if defined(__x86_64__)
// The same between runs that do not overlap, 96 bytes (32 pixels) a step with
// no shuffle: byte k of the result is source byte k + 2, k or k - 2 by its
// place in the pixel, taken by two byte blends from three loads. The first
// pixel goes alone, so that every load at k - 2 stays in the run.
__attribute__((target("avx2"))) void reverse_three_bytes_apart(const u8 *s, u8 *d, u64 count)
{
    if (count < 40) {
        reverse_three_bytes(s, d, count);
        return;
    }
    reverse_three_bytes(s, d, 1);
    alignas(32) u8 first[96], third[96];  // byte k takes k + 2, k - 2
    for (int k = 0; k < 96; ++k) {
        first[k] = k % 3 == 0 ? 0x80 : 0;
        third[k] = k % 3 == 2 ? 0x80 : 0;
    }
    __m256i mf[3], mt[3];
    for (int r = 0; r < 3; ++r) {
        mf[r] = _mm256_load_si256(reinterpret_cast<const __m256i *>(first + 32 * r));
        mt[r] = _mm256_load_si256(reinterpret_cast<const __m256i *>(third + 32 * r));
    }
    const u64 bytes = 3 * count;
    u64 i = 3;
    for (; i + 98 <= bytes; i += 96)
        for (int r = 0; r < 3; ++r) {
            const u8 *a = s + i + 32 * r;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
            const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 2));
            const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a - 2));
            const __m256i o = _mm256_blendv_epi8(_mm256_blendv_epi8(v, up, mf[r]), down, mt[r]);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i + 32 * r), o);
        }
    reverse_three_bytes(s + i, d + i, (bytes - i) / 3);
}

const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// dst[0..2] = src[2], src[1], src[0] (Reverse) or src[0..2]. All three source
// components are read before any is written, so the run may be converted in
// place; components beyond the third keep their contents.
template <typename T, bool Reverse>
inline void copy_three(const void *src, void *dst, i64 ss, i64 ds, u64 count)
{
    if (src == dst && ss == ds && !Reverse) return;  // a copy onto itself changes nothing
    if constexpr (sizeof(T) == 1 && Reverse) {
        // Contiguous 3-byte pixels, in place or between separate runs: by shuffles.
        const auto *s8 = static_cast<const u8 *>(src);
        auto *d8 = static_cast<u8 *>(dst);
        if (ss == 3 && ds == 3 && (s8 == d8 || s8 + 3 * count <= d8 || d8 + 3 * count <= s8)) {
#if defined(__x86_64__)
            if (s8 != d8 && has_avx2) {
                reverse_three_bytes_apart(s8, d8, count);
                return;
            }
#endif
            reverse_three_bytes(s8, d8, count);
            return;
        }
    }
    for_pixels(src, dst, ss, ds, count, [](const char *s, char *d) {
        T c0 = get<T>(s, 0), c1 = get<T>(s, 1), c2 = get<T>(s, 2);
        put<T>(d, 0, Reverse ? c2 : c0);
        put<T>(d, 1, c1);
        put<T>(d, 2, Reverse ? c0 : c2);
    });
}

// dst[0..2] = palette[E * k + 0..2], k the index element. The caller's palette
// holds an entry for every index value that occurs.
template <typename T, int E>
inline void palette_expand(const T *index, T *dst, i64 is, i64 ds, u64 count, const T *palette)
{
    for_pixels(index, dst, is, ds, count, [palette](const char *s, char *d) {
        const T *entry = palette + static_cast<u64>(E) * static_cast<u64>(load_at<T>(s));
        T c0 = entry[0], c1 = entry[1], c2 = entry[2];
        put<T>(d, 0, c0);
        put<T>(d, 1, c1);
        put<T>(d, 2, c2);
    });
}

}  // namespace
}  // namespace qv::colour

#define QV_CLX_ARGS const void *src, void *dst, int64_t srcstride, int64_t dststride, size_t count, int, const void *

#define QV_DEFINE_ORDER(L, T)                                                                                   \
    QV_EXPORT void npfclx##L##_RGB3toBGR3_1i(const void *src, void *, int64_t, int64_t, size_t count, int,      \
                                             const void *)                                                      \
    { qv::colour::swap_red_blue_contiguous<T, 3>(const_cast<void *>(src), count); }                             \
    QV_EXPORT void npfclx##L##_RGBxtoBGRx_2n(QV_CLX_ARGS)                                                      \
    { qv::colour::copy_three<T, true>(src, dst, srcstride, dststride, count); }                                 \
    QV_EXPORT void npfclx##L##_RGBxtoRGBx_2n(QV_CLX_ARGS)                                                      \
    { qv::colour::copy_three<T, false>(src, dst, srcstride, dststride, count); }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_ORDER)

#define QV_DEFINE_ORDER4(L, T)                                                                                  \
    QV_EXPORT void npfclx##L##_RGB4toBGR4_1i(const void *src, void *, int64_t, int64_t, size_t count, int,      \
                                             const void *)                                                      \
    { qv::colour::swap_red_blue_contiguous<T, 4>(const_cast<void *>(src), count); }
QV_DEFINE_ORDER4(1, std::uint8_t)
QV_DEFINE_ORDER4(2, std::uint16_t)

#define QV_DEFINE_PALETTE(L, T)                                                                                 \
    QV_EXPORT void npfclx##L##_BGRLut3toBGRx(const T *index, T *dst, int64_t indexstride, int64_t dststride,    \
                                             size_t count, const T *palette)                                    \
    { qv::colour::palette_expand<T, 3>(index, dst, indexstride, dststride, count, palette); }                   \
    QV_EXPORT void npfclx##L##_BGRLut4toBGRx(const T *index, T *dst, int64_t indexstride, int64_t dststride,    \
                                             size_t count, const T *palette)                                    \
    { qv::colour::palette_expand<T, 4>(index, dst, indexstride, dststride, count, palette); }
QV_FOR_INT_ELEMENTS(QV_DEFINE_PALETTE)
