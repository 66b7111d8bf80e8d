// Means of whole-factor boxes (see box_means.hpp): column sums of the box's
// rows in one pass, then the sums of k neighbouring columns, divided and
// rounded half up. Loops are written for the vectoriser, with the common
// shapes (k of 2, 3, 4 and 8 with 1 to 4 elements a pixel) unrolled.
#include "kernels/box_means.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "primitives/reference_switch.hpp"
#include "primitives/target_clones.hpp"

namespace qv::box {
namespace {

template <typename T, typename S>
[[gnu::always_inline]] inline void sums_body(const T *const *rows, size_t m, S *sums, size_t n)
{
    size_t r;
    if (m >= 2) {
        const T *a = rows[0], *b = rows[1];
        for (size_t e = 0; e < n; ++e) sums[e] = static_cast<S>(static_cast<S>(a[e]) + static_cast<S>(b[e]));
        r = 2;
    } else {
        const T *a = rows[0];
        for (size_t e = 0; e < n; ++e) sums[e] = static_cast<S>(a[e]);
        r = 1;
    }
    for (; r + 1 < m; r += 2) {
        const T *a = rows[r], *b = rows[r + 1];
        for (size_t e = 0; e < n; ++e)
            sums[e] = static_cast<S>(sums[e] + static_cast<S>(static_cast<S>(a[e]) + static_cast<S>(b[e])));
    }
    if (r < m) {
        const T *a = rows[r];
        for (size_t e = 0; e < n; ++e) sums[e] = static_cast<S>(sums[e] + static_cast<S>(a[e]));
    }
}

// How a box sum becomes its mean: a shift where the count is a power of two,
// else the float quotient where that is exact (quotient_exact), else the
// double one (exact for any 32-bit sum: a quotient below a half lies at least
// 2^-33 under it, above half a double step there).
enum class divide { shift, single, twice };

template <divide D, typename O>
[[gnu::always_inline]] inline O mean_of(u32 s, u32 half, int shift, float fc, double dc)
{
    if constexpr (D == divide::shift)
        return static_cast<O>((s + half) >> shift);
    else if constexpr (D == divide::single)
        return static_cast<O>(static_cast<int>(static_cast<float>(static_cast<int>(s)) / fc + 0.5f));
    else
        return static_cast<O>(static_cast<i64>(static_cast<double>(s) / dc + 0.5));
}

template <size_t K, int P, divide D, typename S, typename O>
[[gnu::always_inline]] inline void means_body(const S *sums, O *out, size_t npix, size_t k, int p, u32 count)
{
    const size_t kk = K ? K : k;
    const int pp = P ? P : p;
    const u32 half = count / 2;
    const int shift = std::countr_zero(count);
    const float fc = static_cast<float>(count);
    const double dc = static_cast<double>(count);
    if constexpr (P == 1) {
        for (size_t i = 0; i < npix; ++i) {
            u32 s = 0;
            for (size_t j = 0; j < kk; ++j) s += sums[i * kk + j];
            out[i] = mean_of<D, O>(s, half, shift, fc, dc);
        }
    } else {
        for (size_t i = 0; i < npix; ++i)
            for (int c = 0; c < pp; ++c) {
                u32 s = 0;
                for (size_t j = 0; j < kk; ++j) s += sums[(i * kk + j) * static_cast<size_t>(pp) + static_cast<size_t>(c)];
                out[i * static_cast<size_t>(pp) + static_cast<size_t>(c)] = mean_of<D, O>(s, half, shift, fc, dc);
            }
    }
}

template <divide D, typename S, typename O>
[[gnu::always_inline]] inline void means_by_shape(const S *sums, O *out, size_t npix, size_t k, int p, u32 count)
{
#define QV_BOX_K(KK)                                                                     \
    case KK:                                                                             \
        switch (p) {                                                                     \
        case 1: means_body<KK, 1, D>(sums, out, npix, k, p, count); return;              \
        case 2: means_body<KK, 2, D>(sums, out, npix, k, p, count); return;              \
        case 3: means_body<KK, 3, D>(sums, out, npix, k, p, count); return;              \
        case 4: means_body<KK, 4, D>(sums, out, npix, k, p, count); return;              \
        default: means_body<KK, 0, D>(sums, out, npix, k, p, count); return;             \
        }
    switch (k) {
        QV_BOX_K(2)
        QV_BOX_K(3)
        QV_BOX_K(4)
        QV_BOX_K(8)
    default:
        if (p == 1)
            means_body<0, 1, D>(sums, out, npix, k, p, count);
        else
            means_body<0, 0, D>(sums, out, npix, k, p, count);
    }
#undef QV_BOX_K
}

template <typename S, typename O>
[[gnu::always_inline]] inline void means_any(const S *sums, O *out, size_t npix, size_t k, int p, u32 count)
{
    if (std::has_single_bit(count))
        means_by_shape<divide::shift>(sums, out, npix, k, p, count);
    else if (quotient_exact(count, max_of<O>))
        means_by_shape<divide::single>(sums, out, npix, k, p, count);
    else
        means_by_shape<divide::twice>(sums, out, npix, k, p, count);
}

QV_AVX2_CLONES void sums_u8_16(const u8 *const *rows, size_t m, u16 *sums, size_t n) { sums_body(rows, m, sums, n); }
QV_AVX2_CLONES void sums_u8_32(const u8 *const *rows, size_t m, u32 *sums, size_t n) { sums_body(rows, m, sums, n); }
QV_AVX2_CLONES void sums_u16_32(const u16 *const *rows, size_t m, u32 *sums, size_t n) { sums_body(rows, m, sums, n); }

QV_AVX2_CLONES void add_u8_16(const u8 *row, u16 *sums, size_t n, bool first)
{
    if (first)
        for (size_t e = 0; e < n; ++e) sums[e] = row[e];
    else
        for (size_t e = 0; e < n; ++e) sums[e] = static_cast<u16>(sums[e] + row[e]);
}

QV_AVX2_CLONES void means_16_8(const u16 *sums, u8 *out, size_t npix, size_t k, int p, u32 count)
{
    means_any(sums, out, npix, k, p, count);
}
QV_AVX2_CLONES void means_32_8(const u32 *sums, u8 *out, size_t npix, size_t k, int p, u32 count)
{
    means_any(sums, out, npix, k, p, count);
}
QV_AVX2_CLONES void means_32_16(const u32 *sums, u16 *out, size_t npix, size_t k, int p, u32 count)
{
    means_any(sums, out, npix, k, p, count);
}

// 2 x 2 boxes of pixels of P elements straight from two rows.
template <int P>
[[gnu::always_inline]] inline void means_2x2_body(const u8 *a, const u8 *b, u8 *out, size_t npix)
{
    for (size_t i = 0; i < npix; ++i)
        for (int c = 0; c < P; ++c) {
            const size_t e = 2 * P * i + static_cast<size_t>(c);
            const u16 s = static_cast<u16>(a[e] + a[e + P] + b[e] + b[e + P] + 2);
            out[P * i + static_cast<size_t>(c)] = static_cast<u8>(s >> 2);
        }
}

QV_AVX2_CLONES void means_2x2_pixies(const u8 *a, const u8 *b, u8 *out, size_t npix, int p)
{
    switch (p) {
    case 2: means_2x2_body<2>(a, b, out, npix); break;
    case 3: means_2x2_body<3>(a, b, out, npix); break;
    default: means_2x2_body<4>(a, b, out, npix); break;
    }
}

#if defined(__x86_64__)
// 2 x 2 boxes of three-element pixels, four output pixels (24 bytes of each
// row) at a time: byte shuffles gather the first and the second pixel of each
// box from two 16-byte loads of a row, and the four bytes of each element are
// summed in 16 bits, (s + 2) >> 2 as means_2x2_body forms it. The byte
// shuffle needs SSSE3, the widening SSE4.1; the baseline target may lack
// them, so the function carries its target and is chosen at run time.
__attribute__((target("sse4.1"))) void means_2x2_three(const u8 *a, const u8 *b, u8 *out, size_t npix)
{
    const __m128i lx = _mm_setr_epi8(0, 1, 2, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i ly = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, 2, 6, 7, 8, -1, -1, -1, -1);
    const __m128i rx = _mm_setr_epi8(3, 4, 5, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i ry = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 3, 4, 5, 9, 10, 11, -1, -1, -1, -1);
    const __m128i two = _mm_set1_epi16(2), zero = _mm_setzero_si128();
    size_t i = 0;
    // The second load of a row reads bytes 6 i + 12 .. 6 i + 27 of its 6 npix.
    for (; i + 5 <= npix; i += 4) {
        __m128i lo = two, hi = two;
        const u8 *const pair[2] = {a, b};
        for (const u8 *row : pair) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 6 * i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 6 * i + 12));
            const __m128i l = _mm_or_si128(_mm_shuffle_epi8(x, lx), _mm_shuffle_epi8(y, ly));
            const __m128i r = _mm_or_si128(_mm_shuffle_epi8(x, rx), _mm_shuffle_epi8(y, ry));
            lo = _mm_add_epi16(lo, _mm_add_epi16(_mm_cvtepu8_epi16(l), _mm_cvtepu8_epi16(r)));
            hi = _mm_add_epi16(hi, _mm_add_epi16(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero)));
        }
        const __m128i m = _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 3 * i), m);
        const int last = _mm_extract_epi32(m, 2);
        std::memcpy(out + 3 * i + 8, &last, 4);
    }
    means_2x2_body<3>(a + 6 * i, b + 6 * i, out + 3 * i, npix - i);
}

const bool box_sse41 = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));
#endif

#if defined(__x86_64__)
// 2 x 2 boxes of one-element pixels, 32 output pixels (64 bytes of each row)
// at a time: a multiply-add of the bytes by 1 sums each pair of neighbours in
// 16 bits (at most 510), the two rows' pair sums are added, (s + 2) >> 2 as
// means_2x2_u8 forms it, and the words are packed back to bytes (the pack
// works within 128-bit halves; a permutation puts the quarters in order).
// The vectoriser makes the pairs from even and odd bytes by packs and
// permutations instead, about twice the work.
__attribute__((target("avx2"))) void means_2x2_avx2(const u8 *a, const u8 *b, u8 *out, size_t npix)
{
    const __m256i one = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    size_t i = 0;
    for (; i + 32 <= npix; i += 32) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 2 * i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 2 * i + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 2 * i));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 2 * i + 32));
        const __m256i s0 = _mm256_add_epi16(_mm256_maddubs_epi16(a0, one), _mm256_maddubs_epi16(b0, one));
        const __m256i s1 = _mm256_add_epi16(_mm256_maddubs_epi16(a1, one), _mm256_maddubs_epi16(b1, one));
        const __m256i m0 = _mm256_srli_epi16(_mm256_add_epi16(s0, two), 2);
        const __m256i m1 = _mm256_srli_epi16(_mm256_add_epi16(s1, two), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(m0, m1), 0xD8));
    }
    for (; i < npix; ++i) {
        const u16 s = static_cast<u16>(a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2);
        out[i] = static_cast<u8>(s >> 2);
    }
}

const bool box_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

QV_AVX2_CLONES void means_2x2_u8(const u8 *a, const u8 *b, u8 *out, size_t npix)
{
    for (size_t i = 0; i < npix; ++i) {
        const u16 s = static_cast<u16>(a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2);
        out[i] = static_cast<u8>(s >> 2);
    }
}

}  // namespace

bool plain_only() { return reference_switch("QV_AREA_REFERENCE"); }

void column_sums(const u8 *const *rows, size_t m, u16 *sums, size_t n) { sums_u8_16(rows, m, sums, n); }
void column_sums(const u8 *const *rows, size_t m, u32 *sums, size_t n) { sums_u8_32(rows, m, sums, n); }
void column_sums(const u16 *const *rows, size_t m, u32 *sums, size_t n) { sums_u16_32(rows, m, sums, n); }

void add_row(const u8 *row, u16 *sums, size_t n, bool first) { add_u8_16(row, sums, n, first); }

void means(const u16 *sums, u8 *out, size_t npix, size_t k, int p, u32 count) { means_16_8(sums, out, npix, k, p, count); }
void means(const u32 *sums, u8 *out, size_t npix, size_t k, int p, u32 count) { means_32_8(sums, out, npix, k, p, count); }
void means(const u32 *sums, u16 *out, size_t npix, size_t k, int p, u32 count) { means_32_16(sums, out, npix, k, p, count); }

void means_2x2(const u8 *a, const u8 *b, u8 *out, size_t npix)
{
#if defined(__x86_64__)
    if (box_avx2) {
        means_2x2_avx2(a, b, out, npix);
        return;
    }
#endif
    means_2x2_u8(a, b, out, npix);
}

void row_means(const u8 *const *rows, size_t m, u8 *out, size_t npix, size_t k, int p, void *scratch)
{
    const size_t n = npix * k * static_cast<size_t>(p);
    const u32 count = static_cast<u32>(k * m);
    if (k == 2 && m == 2 && p == 1) {
        means_2x2(rows[0], rows[1], out, npix);
    } else if (k == 2 && m == 2 && p >= 2 && p <= 4) {
#if defined(__x86_64__)
        if (p == 3 && box_sse41) {
            means_2x2_three(rows[0], rows[1], out, npix);
            return;
        }
#endif
        means_2x2_pixies(rows[0], rows[1], out, npix, p);
    } else if (m <= 257) {
        column_sums(rows, m, static_cast<u16 *>(scratch), n);
        means(static_cast<const u16 *>(scratch), out, npix, k, p, count);
    } else {
        column_sums(rows, m, static_cast<u32 *>(scratch), n);
        means(static_cast<const u32 *>(scratch), out, npix, k, p, count);
    }
}

void row_means(const u16 *const *rows, size_t m, u16 *out, size_t npix, size_t k, int p, void *scratch)
{
    const size_t n = npix * k * static_cast<size_t>(p);
    column_sums(rows, m, static_cast<u32 *>(scratch), n);
    means(static_cast<const u32 *>(scratch), out, npix, k, p, static_cast<u32>(k * m));
}

}  // namespace qv::box
