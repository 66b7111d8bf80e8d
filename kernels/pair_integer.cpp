// Pair kernels of the unsigned integer element types: dst[k] = dst[k] op src[k].
//
// Intermediate widths: the 8- and 16-bit kernels form sums, differences and
// multiples of elements as signed 32-bit values, the 32-bit kernels as signed
// 64-bit values with zero-extended elements, so none of them overflows. The
// product and ratio wrap in their stated width; that wrap is computed in
// unsigned arithmetic, and the one quotient that has no value in the signed
// width (the most negative number divided by -1) is taken as the largest
// positive quotient, which then clamps at max.
#include "qv_pair_kernels.h"

#include <cstdint>
#include <limits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <type_traits>

#include "kernels/pair_loop.hpp"
#include "primitives/element_types.hpp"

namespace qv {
namespace {

using i32 = std::int32_t;

template <typename T>
inline constexpr bool narrow_element = sizeof(T) < 4;

// Signed intermediate of an element type: 32 bits for 8- and 16-bit elements, 64 for 32-bit ones.
template <typename T>
using wide = std::conditional_t<narrow_element<T>, std::int32_t, std::int64_t>;

// ---- single expressions ---------------------------------------------------------

template <typename T>
void add(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return T(D + S); }); }
template <typename T>
void sub(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return T(D - S); }); }
template <typename T>
void sub1(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return T(S - D); }); }
template <typename T>
void bit_and(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return T(D & S); }); }
template <typename T>
void bit_or(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return T(D | S); }); }
template <typename T>
void bit_xor(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return T(D ^ S); }); }
template <typename T>
void ave(const T *s, const T *in, T *d, size_t n)
{
    // floor((D + S) / 2) without forming the wider sum: the common bits plus half the others.
    pair_map(s, in, d, n, [](T D, T S) { return T((D & S) + ((D ^ S) >> 1)); });
}
template <typename T>
void min(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return S < D ? S : D; }); }
template <typename T>
void max(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return S > D ? S : D; }); }

// min(D + S, m) of the true sum. Worked at the element width: min(D, M - S) + S
// (M the element maximum) is the sum saturated at M, as it cannot wrap; then
// the bound m <= M. Narrow and branch-free, so it vectorises to minimum and add.
template <typename T>
void add_bounded(const T *s, const T *in, T *d, size_t n, T m)
{
    pair_map(s, in, d, n, [m](T D, T S) {
        T room = T(~S);
        T sum = T((D < room ? D : room) + S);
        return sum < m ? sum : m;
    });
}
// The bound of the block is taken at the element width.
template <typename T>
void addb(const T *s, const T *in, T *d, size_t n, const i32 *p) { add_bounded<T>(s, in, d, n, T(std::uint32_t(p[0]))); }

template <typename T>
void subb(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return D > S ? T(D - S) : T(0); }); }
template <typename T>
void subb1(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return S > D ? T(S - D) : T(0); }); }
template <typename T>
void suba(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return D > S ? T(D - S) : T(S - D); }); }

// offset + floor(difference / 2), the offset added with 32-bit wrap-around.
template <typename T, bool Swap>
void subc(const T *s, const T *in, T *d, size_t n, const i32 *p)
{
    const std::uint32_t offset = std::uint32_t(p[0]);
    pair_map(s, in, d, n, [offset](T D, T S) {
        wide<T> diff = Swap ? wide<T>(S) - wide<T>(D) : wide<T>(D) - wide<T>(S);
        wide<T> half = diff >> 1;   // arithmetic shift: rounds toward minus infinity
        return T(offset + std::uint32_t(half));
    });
}

// Gain differences: G(v) = max(0, min(v, max)), v formed by Form(D, S, h).
template <typename T, typename Form>
void gain(const T *s, const T *in, T *d, size_t n, const i32 *p, Form form)
{
    using W = wide<T>;
    W mx, h;
    if constexpr (narrow_element<T>) {
        mx = p[0];
        h = p[0] / 2;
    } else {
        mx = W(std::uint32_t(p[0]));
        h = W(std::uint32_t(p[0]) >> 1);
    }
    pair_map(s, in, d, n, [mx, h, form](T D, T S) {
        W v = form(W(D), W(S), h);
        W m = v < mx ? v : mx;
        return T(m < 0 ? 0 : m);
    });
}
#define QV_GAIN_FORM(name, expr) \
    template <typename T> \
    void name(const T *s, const T *in, T *d, size_t n, const i32 *p) \
    { gain<T>(s, in, d, n, p, [](auto D, auto S, [[maybe_unused]] auto h) { return expr; }); }
QV_GAIN_FORM(subd, 2 * D - S)
QV_GAIN_FORM(subd1, 3 * D - 2 * S)
QV_GAIN_FORM(subd2, 5 * D - 4 * S)
QV_GAIN_FORM(sube, D - S + h)
QV_GAIN_FORM(sube1, S - D + h)
QV_GAIN_FORM(subf, 2 * (D - S) + h)
QV_GAIN_FORM(subf1, 2 * (S - D) + h)
#undef QV_GAIN_FORM

// 0 where |S - D| <= tol (signed), else D.
template <typename T>
void insdiff(const T *s, const T *in, T *d, size_t n, const i32 *p)
{
    const i32 tol = p[0];
    pair_map(s, in, d, n, [tol](T D, T S) {
        i32 diff = i32(S) - i32(D);
        i32 mag = diff < 0 ? -diff : diff;
        return mag <= tol ? T(0) : D;
    });
}
template <typename T>
void insert(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return D == 0 ? S : D; }); }

// ---- product and ratio ---------------------------------------------------------

// The width of the product: 32 bits for 8-bit elements, 64 bits otherwise; of the
// ratio: 32 bits for 8- and 16-bit elements, 64 bits for 32-bit ones.
template <typename T> using prod_int = std::conditional_t<sizeof(T) == 1, std::int32_t, std::int64_t>;
template <typename T> using ratio_int = wide<T>;

// Clamp bound: a signed 32-bit max for 8- and 16-bit elements, an unsigned one for 32-bit elements.
template <typename T, typename I>
inline I clamp_bound(i32 max)
{
    if constexpr (narrow_element<T>) return I(max);
    else return I(std::uint32_t(max));
}

// Signed quotient without a trap: the one overflowing case gives the largest value.
template <typename I>
inline I quotient(I num, I den)
{
    bool overflow = num == std::numeric_limits<I>::min() && den == -1;
    I q = num / (overflow ? I(1) : den);
    return overflow ? std::numeric_limits<I>::max() : q;
}

template <typename T>
void prod(const T *s, const T *in, T *d, size_t n, const i32 *p)
{
    using I = prod_int<T>;
    using U = std::make_unsigned_t<I>;
    // Coefficients sign-extended to the width, then used in wrapping unsigned arithmetic.
    const U a = U(I(p[0])), b = U(I(p[1])), c = U(I(p[2])), dd = U(I(p[3]));
    const I div = p[4] != 0 ? I(p[4]) : I(1);
    const I mx = clamp_bound<T, I>(p[5]);
    pair_map(s, in, d, n, [=](T D, T S) {
        I v = I((a * U(S) + b) * (c * U(D) + dd));
        I q = quotient<I>(v, div);
        return T(q < 0 ? I(0) : (q > mx ? mx : q));
    });
}

template <typename T>
void ratio(const T *s, const T *in, T *d, size_t n, const i32 *p)
{
    using I = ratio_int<T>;
    using U = std::make_unsigned_t<I>;
    const U a = U(I(p[0])), b = U(I(p[1])), c = U(I(p[2])), dd = U(I(p[3]));
    const I mx = clamp_bound<T, I>(p[4]);
    const T at_zero = T(std::uint32_t(p[4]));
    pair_map(s, in, d, n, [=](T D, T S) {
        I den = I(c * U(S) + dd);
        I num = I(a * U(D) + b);
        I q = quotient<I>(num, den == 0 ? I(1) : den);
        T r = T(q < 0 ? I(0) : (q > mx ? mx : q));
        return den == 0 ? at_zero : r;
    });
}

// Product and ratio with quicker quotients (prod_block; the ratio's block as
// the exported kernel's): the same results. Inlined into each clone of the
// kernels that run them.
#define QV_PAIR_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__)
// Loops written with SSE4.1 instructions, taken where the processor has them
// (every x86-64-v2 one; the sanitizer builds, made for plain x86-64, ask).
#define QV_PAIR_SSE41 __attribute__((target("sse4.1")))
const bool pair_sse41 = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));
#endif

#if defined(__x86_64__)
// The product's float estimate (prod_const, `estimate`) for divisors below
// 2^16, eight 16-bit elements at a time, the remainder worked in 16-bit
// lanes: e is held at min(max + 1, 2^16 - 1), so that q0 = trunc(e) fits
// them; P = f g and q0 div are each a high and a low half, and R = P - q0 div
// is their difference with a borrow. R is at least -div (R < 0: the high half
// is all ones), and P < 2^32 - 2^16 keeps a large R's high half below that.
// R >= div (high half neither 0 nor all ones, or 0 with a low half >= div)
// adds one, saturating at 2^16 - 1 (a quotient past every max); R < 0 takes
// one off (q0 >= 1 there). Coefficients: f = a S + b and g = c D + d formed
// (exact modulo 2^16, where they lie); otherwise f = S and g = D.
// Narrow (divisors up to 21845, so that [-div, 2 div) spans less than 2^16):
// R is known from its low half alone, once the lanes whose e reaches max + 1
// are set aside (their quotient is at least max: they take max); there
// q0 <= floor(Q) + 1 and q0 >= floor(Q) - 1 put R in that span.
template <bool Coefficients, bool Narrow>
QV_PAIR_SSE41 void prod_estimate_lanes(const std::uint16_t *s, const std::uint16_t *in, std::uint16_t *d, size_t n,
                                        const prod_block *p)
{
    using U32 = std::uint32_t;
    const std::uint16_t div = std::uint16_t(p->divisor), mx = std::uint16_t(p->mx);
    const U32 a = std::uint16_t(p->a), b = std::uint16_t(p->b), c = std::uint16_t(p->c), dd = std::uint16_t(p->d);
    const float cap = p->limit < 65535.0f ? p->limit : 65535.0f;
    const __m128 r = _mm_set1_ps(p->recip), top = _mm_set1_ps(cap), limit = _mm_set1_ps(p->limit);
    const __m128i BELOW = _mm_set1_epi16(short(0x10000u - div));  // R < 0 in the low half: from 2^16 - div up
    const __m128i A = _mm_set1_epi16(short(a)), B = _mm_set1_epi16(short(b)), C = _mm_set1_epi16(short(c)),
                  DD = _mm_set1_epi16(short(dd)), DIV = _mm_set1_epi16(short(div)), MX = _mm_set1_epi16(short(mx));
    const __m128i none = _mm_setzero_si128(), ones = _mm_set1_epi16(-1);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
        __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        if constexpr (Coefficients) {
            f = _mm_add_epi16(_mm_mullo_epi16(f, A), B);
            g = _mm_add_epi16(_mm_mullo_epi16(g, C), DD);
        }
        const __m128 elo = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(f, none)),
                                                 _mm_cvtepi32_ps(_mm_unpacklo_epi16(g, none))), r);
        const __m128 ehi = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(f, none)),
                                                 _mm_cvtepi32_ps(_mm_unpackhi_epi16(g, none))), r);
        const __m128i q0 = _mm_packus_epi32(_mm_cvttps_epi32(_mm_min_ps(elo, top)), _mm_cvttps_epi32(_mm_min_ps(ehi, top)));
        if constexpr (Narrow) {
            const __m128i capped = _mm_packs_epi32(_mm_castps_si128(_mm_cmpge_ps(elo, limit)),
                                                   _mm_castps_si128(_mm_cmpge_ps(ehi, limit)));
            const __m128i rlo = _mm_sub_epi16(_mm_mullo_epi16(f, g), _mm_mullo_epi16(q0, DIV));
            const __m128i neg = _mm_cmpeq_epi16(_mm_max_epu16(rlo, BELOW), rlo);
            const __m128i ge = _mm_andnot_si128(neg, _mm_cmpeq_epi16(_mm_max_epu16(rlo, DIV), rlo));
            const __m128i q = _mm_add_epi16(_mm_adds_epu16(q0, _mm_srli_epi16(ge, 15)), neg);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + k), _mm_min_epu16(_mm_blendv_epi8(q, MX, capped), MX));
            continue;
        }
        const __m128i phi = _mm_mulhi_epu16(f, g), plo = _mm_mullo_epi16(f, g);
        const __m128i mhi = _mm_mulhi_epu16(q0, DIV), mlo = _mm_mullo_epi16(q0, DIV);
        const __m128i no_borrow = _mm_cmpeq_epi16(_mm_max_epu16(plo, mlo), plo);
        const __m128i rlo = _mm_sub_epi16(plo, mlo);
        const __m128i rhi = _mm_add_epi16(_mm_sub_epi16(phi, mhi), _mm_andnot_si128(no_borrow, ones));
        const __m128i neg = _mm_cmpeq_epi16(rhi, ones), hi0 = _mm_cmpeq_epi16(rhi, none);
        const __m128i lo_ge = _mm_cmpeq_epi16(_mm_max_epu16(rlo, DIV), rlo);
        const __m128i ge = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(hi0, neg), ones), _mm_and_si128(hi0, lo_ge));
        const __m128i q = _mm_sub_epi16(_mm_adds_epu16(q0, _mm_srli_epi16(ge, 15)), _mm_srli_epi16(neg, 15));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + k), _mm_min_epu16(q, MX));
    }
    for (; k < n; ++k) {
        U32 f = s[k], g = in[k];
        if constexpr (Coefficients) {
            f = std::uint16_t(a * f + b);
            g = std::uint16_t(c * g + dd);
        }
        const U32 q = (f * g) / div;
        d[k] = std::uint16_t(q < mx ? q : mx);
    }
}
#endif

#if defined(__x86_64__)
// prod_estimate_lanes sixteen elements at a time, with AVX2: the same steps
// in each 128-bit half (the unpacking and packing keep to the halves, so the
// elements come back in their order); the rest by the eight-lane loop.
#define QV_PAIR_AVX2 __attribute__((target("avx2")))
const bool pair_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

template <bool Coefficients, bool Narrow>
QV_PAIR_AVX2 void prod_estimate_lanes16(const std::uint16_t *s, const std::uint16_t *in, std::uint16_t *d, size_t n,
                                        const prod_block *p)
{
    const std::uint16_t div = std::uint16_t(p->divisor), mx = std::uint16_t(p->mx);
    const float cap = p->limit < 65535.0f ? p->limit : 65535.0f;
    const __m256 r = _mm256_set1_ps(p->recip), top = _mm256_set1_ps(cap), limit = _mm256_set1_ps(p->limit);
    const __m256i BELOW = _mm256_set1_epi16(short(0x10000u - div));
    const __m256i A = _mm256_set1_epi16(short(std::uint16_t(p->a))), B = _mm256_set1_epi16(short(std::uint16_t(p->b))),
                  C = _mm256_set1_epi16(short(std::uint16_t(p->c))), DD = _mm256_set1_epi16(short(std::uint16_t(p->d))),
                  DIV = _mm256_set1_epi16(short(div)), MX = _mm256_set1_epi16(short(mx));
    const __m256i none = _mm256_setzero_si256(), ones = _mm256_set1_epi16(-1);
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + k));
        __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + k));
        if constexpr (Coefficients) {
            f = _mm256_add_epi16(_mm256_mullo_epi16(f, A), B);
            g = _mm256_add_epi16(_mm256_mullo_epi16(g, C), DD);
        }
        const __m256 elo = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(f, none)),
                                                       _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(g, none))), r);
        const __m256 ehi = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(f, none)),
                                                       _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(g, none))), r);
        const __m256i q0 = _mm256_packus_epi32(_mm256_cvttps_epi32(_mm256_min_ps(elo, top)),
                                               _mm256_cvttps_epi32(_mm256_min_ps(ehi, top)));
        if constexpr (Narrow) {
            const __m256i capped = _mm256_packs_epi32(_mm256_castps_si256(_mm256_cmp_ps(elo, limit, _CMP_GE_OQ)),
                                                      _mm256_castps_si256(_mm256_cmp_ps(ehi, limit, _CMP_GE_OQ)));
            const __m256i rlo = _mm256_sub_epi16(_mm256_mullo_epi16(f, g), _mm256_mullo_epi16(q0, DIV));
            const __m256i neg = _mm256_cmpeq_epi16(_mm256_max_epu16(rlo, BELOW), rlo);
            const __m256i ge = _mm256_andnot_si256(neg, _mm256_cmpeq_epi16(_mm256_max_epu16(rlo, DIV), rlo));
            const __m256i q = _mm256_add_epi16(_mm256_adds_epu16(q0, _mm256_srli_epi16(ge, 15)), neg);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + k),
                                _mm256_min_epu16(_mm256_blendv_epi8(q, MX, capped), MX));
            continue;
        }
        const __m256i phi = _mm256_mulhi_epu16(f, g), plo = _mm256_mullo_epi16(f, g);
        const __m256i mhi = _mm256_mulhi_epu16(q0, DIV), mlo = _mm256_mullo_epi16(q0, DIV);
        const __m256i no_borrow = _mm256_cmpeq_epi16(_mm256_max_epu16(plo, mlo), plo);
        const __m256i rlo = _mm256_sub_epi16(plo, mlo);
        const __m256i rhi = _mm256_add_epi16(_mm256_sub_epi16(phi, mhi), _mm256_andnot_si256(no_borrow, ones));
        const __m256i neg = _mm256_cmpeq_epi16(rhi, ones), hi0 = _mm256_cmpeq_epi16(rhi, none);
        const __m256i lo_ge = _mm256_cmpeq_epi16(_mm256_max_epu16(rlo, DIV), rlo);
        const __m256i ge =
            _mm256_or_si256(_mm256_andnot_si256(_mm256_or_si256(hi0, neg), ones), _mm256_and_si256(hi0, lo_ge));
        const __m256i q = _mm256_sub_epi16(_mm256_adds_epu16(q0, _mm256_srli_epi16(ge, 15)), _mm256_srli_epi16(neg, 15));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + k), _mm256_min_epu16(q, MX));
    }
    prod_estimate_lanes<Coefficients, Narrow>(s + k, in + k, d + k, n - k, p);
}
#endif

#if defined(__x86_64__)
// prod_estimate_lanes thirty-two elements at a time with AVX-512 (its byte and
// word forms, the x86-64-v4 level): the same steps, the comparisons as masks.
// The float comparisons give a mask bit for each 32-bit lane; after the
// packing, 128-bit lane l holds the words of dword lanes 4l..4l+3 of the low
// half and then of the high half, so the bits of the two masks go to the
// word mask four at a time, alternately (bit deposits). The rest by the
// sixteen-lane loop.
#define QV_PAIR_V4 __attribute__((target("arch=x86-64-v4")))
const bool pair_v4 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                                                __builtin_cpu_supports("bmi2"));
// GCC 12 takes the undefined vectors inside its AVX-512 intrinsics for
// uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <bool Coefficients, bool Narrow>
QV_PAIR_V4 void prod_estimate_lanes32(const std::uint16_t *s, const std::uint16_t *in, std::uint16_t *d, size_t n,
                                      const prod_block *p)
{
    const std::uint16_t div = std::uint16_t(p->divisor), mx = std::uint16_t(p->mx);
    const float cap = p->limit < 65535.0f ? p->limit : 65535.0f;
    const __m512 r = _mm512_set1_ps(p->recip), top = _mm512_set1_ps(cap), limit = _mm512_set1_ps(p->limit);
    const __m512i BELOW = _mm512_set1_epi16(short(0x10000u - div));
    const __m512i A = _mm512_set1_epi16(short(std::uint16_t(p->a))), B = _mm512_set1_epi16(short(std::uint16_t(p->b))),
                  C = _mm512_set1_epi16(short(std::uint16_t(p->c))), DD = _mm512_set1_epi16(short(std::uint16_t(p->d))),
                  DIV = _mm512_set1_epi16(short(div)), MX = _mm512_set1_epi16(short(mx)), ONE = _mm512_set1_epi16(1);
    const __m512i none = _mm512_setzero_si512();
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        __m512i f = _mm512_loadu_si512(s + k);
        __m512i g = _mm512_loadu_si512(in + k);
        if constexpr (Coefficients) {
            f = _mm512_add_epi16(_mm512_mullo_epi16(f, A), B);
            g = _mm512_add_epi16(_mm512_mullo_epi16(g, C), DD);
        }
        const __m512 elo = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_unpacklo_epi16(f, none)),
                                                       _mm512_cvtepi32_ps(_mm512_unpacklo_epi16(g, none))), r);
        const __m512 ehi = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_unpackhi_epi16(f, none)),
                                                       _mm512_cvtepi32_ps(_mm512_unpackhi_epi16(g, none))), r);
        const __m512i q0 = _mm512_packus_epi32(_mm512_cvttps_epi32(_mm512_min_ps(elo, top)),
                                               _mm512_cvttps_epi32(_mm512_min_ps(ehi, top)));
        if constexpr (Narrow) {
            const unsigned clo = _mm512_cmp_ps_mask(elo, limit, _CMP_GE_OQ), chi = _mm512_cmp_ps_mask(ehi, limit, _CMP_GE_OQ);
            const __mmask32 capped = _pdep_u32(clo, 0x0F0F0F0Fu) | _pdep_u32(chi, 0xF0F0F0F0u);
            const __m512i rlo = _mm512_sub_epi16(_mm512_mullo_epi16(f, g), _mm512_mullo_epi16(q0, DIV));
            const __mmask32 neg = _mm512_cmpge_epu16_mask(rlo, BELOW);
            const __mmask32 ge = _mm512_mask_cmpge_epu16_mask(static_cast<__mmask32>(~neg), rlo, DIV);
            __m512i q = _mm512_mask_sub_epi16(_mm512_mask_adds_epu16(q0, ge, q0, ONE), neg, q0, ONE);
            q = _mm512_mask_mov_epi16(q, capped, MX);
            _mm512_storeu_si512(d + k, _mm512_min_epu16(q, MX));
            continue;
        }
        const __m512i phi = _mm512_mulhi_epu16(f, g), plo = _mm512_mullo_epi16(f, g);
        const __m512i mhi = _mm512_mulhi_epu16(q0, DIV), mlo = _mm512_mullo_epi16(q0, DIV);
        const __mmask32 borrow = _mm512_cmplt_epu16_mask(plo, mlo);
        const __m512i rlo = _mm512_sub_epi16(plo, mlo);
        const __m512i rhi = _mm512_mask_sub_epi16(_mm512_sub_epi16(phi, mhi), borrow, _mm512_sub_epi16(phi, mhi), ONE);
        const __mmask32 neg = _mm512_cmpeq_epi16_mask(rhi, _mm512_set1_epi16(-1)), hi0 = _mm512_cmpeq_epi16_mask(rhi, none);
        const __mmask32 ge = static_cast<__mmask32>(~(hi0 | neg)) | (hi0 & _mm512_cmpge_epu16_mask(rlo, DIV));
        const __m512i q = _mm512_mask_sub_epi16(_mm512_mask_adds_epu16(q0, ge, q0, ONE), neg, q0, ONE);
        _mm512_storeu_si512(d + k, _mm512_min_epu16(q, MX));
    }
    prod_estimate_lanes16<Coefficients, Narrow>(s + k, in + k, d + k, n - k, p);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

template <typename T>
QV_PAIR_INLINE void prod_const(const T *s, const T *in, T *d, size_t n, const prod_block *p)
{
    using I = prod_int<T>;
    using U = std::make_unsigned_t<I>;
    const bool dneg = p->div_negative;
    if constexpr (sizeof(T) <= 2) {
        if (p->width != 0 && dneg) {
            // Every product is at least 0: the quotient is at most 0.
            pair_map(s, in, d, n, [](T, T) { return T(0); });
            return;
        }
        if (p->width == 16) {
            // Factors and product exact in 16 bits.
            // (Computed in unsigned 32 bits and cut to 16: each value is exact there.)
            using W = std::uint16_t;
            using U32 = std::uint32_t;
            const U32 a = W(p->a), b = W(p->b), c = W(p->c), dd = W(p->d);
            const W mx = W(p->mx);
            p->d16.with_form([=](auto q) {
                pair_map(s, in, d, n, [=](T D, T S) {
                    const U32 f = W(a * U32(S) + b), g = W(c * U32(D) + dd);
                    const W v = W(f * g);
                    const W uq = q(v);
                    return T(uq > mx ? mx : uq);
                });
            });
            return;
        }
        if constexpr (sizeof(T) == 2) {
            if (p->estimate && p->divisor == 0xFFFFu) {
                // Factors below 2^16 and the divisor 2^16 - 1 (a product
                // scaled back to the 16-bit range), in 16-bit lanes: with
                // P = hi 2^16 + lo = hi (2^16 - 1) + hi + lo and hi + lo <
                // 2^17, the quotient is hi, plus one where hi + lo reaches
                // 2^16 - 1, plus one more only at hi = lo = 2^16 - 1. From
                // hi = 2^16 - 1 up the quotient is past every max: it is held
                // there.
                using W = std::uint16_t;
                using U32 = std::uint32_t;
                const U32 a = W(p->a), b = W(p->b), c = W(p->c), dd = W(p->d);
                const W mx = W(p->mx);
                pair_map(s, in, d, n, [=](T D, T S) {
                    const W f = W(a * U32(S) + b), g = W(c * U32(D) + dd);
                    const W hi = W((U32(f) * U32(g)) >> 16), lo = W(U32(f) * U32(g));
                    const W sum = W(hi + lo);
                    const W up = W((sum < hi) | (sum == 0xFFFFu));
                    const W q = hi == 0xFFFFu ? hi : W(hi + up);
                    return T(q < mx ? q : mx);
                });
                return;
            }
#if defined(__x86_64__)
            if (pair_v4 && p->estimate && p->divisor < 0x10000u) {
                const bool plain = p->a == 1 && p->b == 0 && p->c == 1 && p->d == 0, narrow = p->divisor <= 21845;
                if (plain && narrow) prod_estimate_lanes32<false, true>(s, in, d, n, p);
                else if (plain) prod_estimate_lanes32<false, false>(s, in, d, n, p);
                else if (narrow) prod_estimate_lanes32<true, true>(s, in, d, n, p);
                else prod_estimate_lanes32<true, false>(s, in, d, n, p);
                return;
            }
            if (pair_avx2 && p->estimate && p->divisor < 0x10000u) {
                const bool plain = p->a == 1 && p->b == 0 && p->c == 1 && p->d == 0, narrow = p->divisor <= 21845;
                if (plain && narrow) prod_estimate_lanes16<false, true>(s, in, d, n, p);
                else if (plain) prod_estimate_lanes16<false, false>(s, in, d, n, p);
                else if (narrow) prod_estimate_lanes16<true, true>(s, in, d, n, p);
                else prod_estimate_lanes16<true, false>(s, in, d, n, p);
                return;
            }
            if (pair_sse41 && p->estimate && p->divisor < 0x10000u) {
                const bool plain = p->a == 1 && p->b == 0 && p->c == 1 && p->d == 0, narrow = p->divisor <= 21845;
                if (plain && narrow) prod_estimate_lanes<false, true>(s, in, d, n, p);
                else if (plain) prod_estimate_lanes<false, false>(s, in, d, n, p);
                else if (narrow) prod_estimate_lanes<true, true>(s, in, d, n, p);
                else prod_estimate_lanes<true, false>(s, in, d, n, p);
                return;
            }
#endif
            if (p->estimate) {
                // Factors below 2^16, their product P exact in 32 bits. The
                // float estimate e of Q = P / div (three roundings, each at
                // most 2^-24 relatively) is within 0.012 of Q while Q is
                // below 2^16 + 2, so trunc(e) is floor(Q) or one away; the
                // remainder R = P - trunc(e) div (|R| < 2 div < 2^31, exact
                // modulo 2^32) says which. e is first held at max + 1: a Q
                // beyond it still gives a quotient of at least max + 1, one
                // below it the exact one (R < div there).
                using U32 = std::uint32_t;
                using W = std::uint16_t;
                const U32 a = W(p->a), b = W(p->b), c = W(p->c), dd = W(p->d);
                const U32 div = p->divisor, mx = U32(p->mx);
                const float r = p->recip, lim = p->limit;
                pair_map(s, in, d, n, [=](T D, T S) {
                    const U32 f = W(a * U32(S) + b), g = W(c * U32(D) + dd);
                    float e = float(i32(f)) * float(i32(g)) * r;
                    e = e < lim ? e : lim;
                    const U32 q0 = U32(i32(e));
                    const i32 rem = i32(f * g - q0 * div);
                    const U32 q = q0 + U32(rem >= i32(div)) - U32(rem < 0);
                    return T(q < mx ? q : mx);
                });
                return;
            }
        }
        if (p->width == 32) {
            // Factors and product exact in doubles (below 2^32), the quotient by rdiv64.
            const double a = p->a, b = p->b, c = p->c, dd = p->d, mx = p->mx;
            const rdiv64 q = p->rd;
            pair_map(s, in, d, n, [=](T D, T S) {
                const double v = q((a * double(i32(S)) + b) * (c * double(i32(D)) + dd));
                return T(i32(v < mx ? v : mx));
            });
            return;
        }
    }
    const U a = U(I(p->a)), b = U(I(p->b)), c = U(I(p->c)), dd = U(I(p->d));
    const U mx = U(clamp_bound<T, I>(p->mx));
    if constexpr (sizeof(U) == 4) {
        const udiv32 q = p->d32;
        pair_map(s, in, d, n, [=](T D, T S) {
            const I v = I((a * U(S) + b) * (c * U(D) + dd));
            const U uq = q(magnitude(v));
            // A quotient of the other sign is at most 0: it clamps to 0.
            return T((v < 0) != dneg ? U(0) : (uq > mx ? mx : uq));
        });
    } else {
        const udiv64 q = p->d64;
        pair_map(s, in, d, n, [=](T D, T S) {
            const I v = I((a * U(S) + b) * (c * U(D) + dd));
            const U uq = q(magnitude(v));
            return T((v < 0) != dneg ? U(0) : (uq > mx ? mx : uq));
        });
    }
}

#if defined(__x86_64__)
// ratio_real's float quotient of 16-bit elements whose terms a D + b and
// c S + d are exact in floats, max (the block's last entry) within
// [0, 2^16): eight elements at a time (two vectors of four floats), the rest
// one by one with the same operations. A zero denominator gives max (the
// element's cut of max is max itself); its lanes divide by zero (a masked
// exception, no trap) and their results are replaced. Offsets: b and d are
// added (zero both, they are left out).
template <bool Offsets>
QV_PAIR_SSE41 void ratio_lanes(const std::uint16_t *s, const std::uint16_t *in, std::uint16_t *d, size_t n, const i32 *p)
{
    const float fa = float(p[0]), fb = float(p[1]), fc = float(p[2]), fd = float(p[3]), mx = float(p[4]);
    const __m128 A = _mm_set1_ps(fa), B = _mm_set1_ps(fb), C = _mm_set1_ps(fc), D4 = _mm_set1_ps(fd);
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(mx);
    const __m128i at_zero = _mm_set1_epi32(p[4]), none = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i s8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
        const __m128i d8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i sv = h ? _mm_unpackhi_epi16(s8, none) : _mm_unpacklo_epi16(s8, none);
            const __m128i dv = h ? _mm_unpackhi_epi16(d8, none) : _mm_unpacklo_epi16(d8, none);
            __m128 den = _mm_mul_ps(C, _mm_cvtepi32_ps(sv)), num = _mm_mul_ps(A, _mm_cvtepi32_ps(dv));
            if constexpr (Offsets) {
                den = _mm_add_ps(den, D4);
                num = _mm_add_ps(num, B);
            }
            const __m128 z = _mm_cmpeq_ps(den, zero);
            const __m128 q = _mm_min_ps(_mm_max_ps(_mm_div_ps(num, den), zero), top);
            half[h] = _mm_blendv_epi8(_mm_cvttps_epi32(q), at_zero, _mm_castps_si128(z));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + k), _mm_packus_epi32(half[0], half[1]));
    }
    for (; k < n; ++k) {
        const float den = fc * float(i32(s[k])) + fd, num = fa * float(i32(in[k])) + fb;
        float q = den == 0.0f ? mx : num / den;
        q = q > 0.0f ? q : 0.0f;
        d[k] = std::uint16_t(i32(q < mx ? q : mx));
    }
}
#endif

#if defined(__x86_64__)
// ratio_lanes with AVX2 for 8- and 16-bit elements: eight elements a step in
// one vector of floats, the same operations (max, the block's last entry,
// within the element's range, so that the packing keeps every result); the
// rest one by one as there.
template <typename T>
QV_PAIR_AVX2 inline __m256i widen8(const T *x)
{
    if constexpr (sizeof(T) == 1) return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(x)));
    else return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(x)));
}

template <typename T, bool Offsets>
QV_PAIR_AVX2 void ratio_lanes8(const T *s, const T *in, T *d, size_t n, const i32 *p)
{
    const float fa = float(p[0]), fb = float(p[1]), fc = float(p[2]), fd = float(p[3]), mx = float(p[4]);
    const __m256 A = _mm256_set1_ps(fa), B = _mm256_set1_ps(fb), C = _mm256_set1_ps(fc), D8 = _mm256_set1_ps(fd);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(mx);
    const __m256i at_zero = _mm256_set1_epi32(p[4]);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 den = _mm256_mul_ps(C, _mm256_cvtepi32_ps(widen8(s + k)));
        __m256 num = _mm256_mul_ps(A, _mm256_cvtepi32_ps(widen8(in + k)));
        if constexpr (Offsets) {
            den = _mm256_add_ps(den, D8);
            num = _mm256_add_ps(num, B);
        }
        const __m256 z = _mm256_cmp_ps(den, zero, _CMP_EQ_OQ);
        const __m256 q = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(num, den), zero), top);
        const __m256i r = _mm256_blendv_epi8(_mm256_cvttps_epi32(q), at_zero, _mm256_castps_si256(z));
        // The eight 32-bit results to 16 bits (each half packed with itself),
        // the halves' first quarters together.
        const __m128i w = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(r, r), 0x08));
        if constexpr (sizeof(T) == 1) _mm_storel_epi64(reinterpret_cast<__m128i *>(d + k), _mm_packus_epi16(w, w));
        else _mm_storeu_si128(reinterpret_cast<__m128i *>(d + k), w);
    }
    for (; k < n; ++k) {
        const float den = fc * float(i32(s[k])) + fd, num = fa * float(i32(in[k])) + fb;
        float q = den == 0.0f ? mx : num / den;
        q = q > 0.0f ? q : 0.0f;
        d[k] = T(i32(q < mx ? q : mx));
    }
}
#endif

#if defined(__x86_64__)
// ratio_lanes8 for 16-bit elements, sixteen a step with AVX2 and thirty-two
// with AVX-512 (the x86-64-v4 level, where a 512-bit division costs about as
// much as a 256-bit one): the words widened and packed back within 128-bit
// lanes (which keeps their order), the same operations on each element; the
// rest by ratio_lanes8.
template <bool Offsets>
QV_PAIR_AVX2 size_t ratio_lanes16(const std::uint16_t *s, const std::uint16_t *in, std::uint16_t *d, size_t n,
                                  const i32 *p)
{
    const __m256 A = _mm256_set1_ps(float(p[0])), B = _mm256_set1_ps(float(p[1])), C = _mm256_set1_ps(float(p[2])),
                 D8 = _mm256_set1_ps(float(p[3]));
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(float(p[4]));
    const __m256i at_zero = _mm256_set1_epi32(p[4]), none = _mm256_setzero_si256();
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + k));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + k));
        __m256i half[2];
        for (int h = 0; h < 2; ++h) {
            __m256 den = _mm256_mul_ps(C, _mm256_cvtepi32_ps(h ? _mm256_unpackhi_epi16(sv, none) : _mm256_unpacklo_epi16(sv, none)));
            __m256 num = _mm256_mul_ps(A, _mm256_cvtepi32_ps(h ? _mm256_unpackhi_epi16(dv, none) : _mm256_unpacklo_epi16(dv, none)));
            if constexpr (Offsets) {
                den = _mm256_add_ps(den, D8);
                num = _mm256_add_ps(num, B);
            }
            const __m256 z = _mm256_cmp_ps(den, zero, _CMP_EQ_OQ);
            const __m256 q = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(num, den), zero), top);
            half[h] = _mm256_blendv_epi8(_mm256_cvttps_epi32(q), at_zero, _mm256_castps_si256(z));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + k), _mm256_packus_epi32(half[0], half[1]));
    }
    return k;
}
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <bool Offsets>
QV_PAIR_V4 size_t ratio_lanes32(const std::uint16_t *s, const std::uint16_t *in, std::uint16_t *d, size_t n,
                                const i32 *p)
{
    const __m512 A = _mm512_set1_ps(float(p[0])), B = _mm512_set1_ps(float(p[1])), C = _mm512_set1_ps(float(p[2])),
                 D8 = _mm512_set1_ps(float(p[3]));
    const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(float(p[4]));
    const __m512i at_zero = _mm512_set1_epi32(p[4]), none = _mm512_setzero_si512();
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m512i sv = _mm512_loadu_si512(s + k);
        const __m512i dv = _mm512_loadu_si512(in + k);
        __m512i half[2];
        for (int h = 0; h < 2; ++h) {
            __m512 den = _mm512_mul_ps(C, _mm512_cvtepi32_ps(h ? _mm512_unpackhi_epi16(sv, none) : _mm512_unpacklo_epi16(sv, none)));
            __m512 num = _mm512_mul_ps(A, _mm512_cvtepi32_ps(h ? _mm512_unpackhi_epi16(dv, none) : _mm512_unpacklo_epi16(dv, none)));
            if constexpr (Offsets) {
                den = _mm512_add_ps(den, D8);
                num = _mm512_add_ps(num, B);
            }
            const __mmask16 z = _mm512_cmp_ps_mask(den, zero, _CMP_EQ_OQ);
            const __m512 q = _mm512_min_ps(_mm512_max_ps(_mm512_div_ps(num, den), zero), top);
            half[h] = _mm512_mask_mov_epi32(_mm512_cvttps_epi32(q), z, at_zero);
        }
        _mm512_storeu_si512(d + k, _mm512_packus_epi32(half[0], half[1]));
    }
    return k;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The quotient of two 32-bit values in R (double always; float within the
// bounds of ratio_in_float) is within less than 1/|den| of the exact one,
// whose distance from the next integer is at least 1/|den|: truncation
// gives the integer quotient. Clamped to [0, max] before it is truncated;
// a zero denominator divides by 1 and its result is replaced (no branch, so
// that the loop vectorises).
template <typename T, typename R>
QV_PAIR_INLINE void ratio_real(const T *s, const T *in, T *d, size_t n, const i32 *p)
{
    const std::uint32_t a = std::uint32_t(p[0]), b = std::uint32_t(p[1]), c = std::uint32_t(p[2]),
                        dd = std::uint32_t(p[3]);
    const R mx = R(p[4]);
    const std::uint32_t at_zero = std::uint32_t(T(std::uint32_t(p[4])));
#if defined(__x86_64__)
    if constexpr (std::is_same_v<R, float> && sizeof(T) <= 2) {
        // The float quotient serves numerators and denominators below 2^24
        // in magnitude (ratio_in_float). Where a D and c S stay within 2^24
        // as well, the two terms are exact in floats (each product and each
        // sum an integer within 2^24): the lanes form them there.
        const std::int64_t top = sizeof(T) == 1 ? 0xFF : 0xFFFF, lim = std::int64_t{1} << 24;
        const std::int64_t ma = p[0] < 0 ? -std::int64_t{p[0]} : p[0], mc = p[2] < 0 ? -std::int64_t{p[2]} : p[2];
        const bool exact = ma * top <= lim && mc * top <= lim && p[4] >= 0 && p[4] <= top;
        if constexpr (sizeof(T) == 2) {
            if (pair_avx2 && exact) {
                const bool offsets = p[1] != 0 || p[3] != 0;
                const size_t k = pair_v4 ? (offsets ? ratio_lanes32<true>(s, in, d, n, p) : ratio_lanes32<false>(s, in, d, n, p))
                                         : (offsets ? ratio_lanes16<true>(s, in, d, n, p) : ratio_lanes16<false>(s, in, d, n, p));
                s += k;
                in += k;
                d += k;
                n -= k;
            }
        }
        if (pair_avx2 && exact) {
            if (p[1] == 0 && p[3] == 0) ratio_lanes8<T, false>(s, in, d, n, p);
            else ratio_lanes8<T, true>(s, in, d, n, p);
            return;
        }
        if constexpr (sizeof(T) == 2) {
            if (pair_sse41 && exact) {
                if (p[1] == 0 && p[3] == 0) ratio_lanes<false>(s, in, d, n, p);
                else ratio_lanes<true>(s, in, d, n, p);
                return;
            }
        }
    }
#endif
    pair_map(s, in, d, n, [=](T D, T S) {
        const i32 den = i32(c * std::uint32_t(S) + dd);
        const i32 num = i32(a * std::uint32_t(D) + b);
        R q = R(num) / R(den | i32(den == 0));
        q = q > R(0) ? q : R(0);
        q = q < mx ? q : mx;
        const std::uint32_t r = std::uint32_t(i32(q));
        return T(den == 0 ? at_zero : r);
    });
}

// ---- overlay ---------------------------------------------------------------------

// Copies whole source pixels of `count` components where some component differs
// from its key. Keys: with count 1 or 3 the 8- and 16-bit kernels compare with the
// key's low element bits; otherwise the zero-extended element meets the whole
// 32-bit key. A count below 1 describes no pixel and leaves dst alone.
template <typename T, bool ZeroKey>
void overlay(const T *s, const T *, T *d, size_t n, const i32 *p)
{
    const i32 count = p[0];
    if (count < 1) return;
    const size_t K = size_t(count);
    const size_t npix = n / K;
    const i32 *key = p + 1;
    auto key_at = [key](size_t i, bool low_bits) -> std::uint32_t {
        if constexpr (ZeroKey) return 0;
        std::uint32_t k = std::uint32_t(key[i]);
        return low_bits ? std::uint32_t(T(k)) : k;
    };
    if (K == 1) {
        // With count 1 every element width compares at the element width.
        const T k0 = T(key_at(0, true));
        pair_map(s, d, d, n, [=](T D, T S) { return S != k0 ? S : D; });
        return;
    }
    if (K == 3) {
        const T k0 = T(key_at(0, true)), k1 = T(key_at(1, true)), k2 = T(key_at(2, true));
        for (size_t j = 0; j < npix; ++j) {
            const T *sp = s + 3 * j;
            T *dp = d + 3 * j;
            T s0 = sp[0], s1 = sp[1], s2 = sp[2];
            bool differ = (s0 != k0) | (s1 != k1) | (s2 != k2);
            dp[0] = differ ? s0 : dp[0];
            dp[1] = differ ? s1 : dp[1];
            dp[2] = differ ? s2 : dp[2];
        }
        return;
    }
    for (size_t j = 0; j < npix; ++j) {
        const T *sp = s + K * j;
        T *dp = d + K * j;
        bool differ = false;
        for (size_t i = 0; i < K; ++i) differ |= std::uint32_t(sp[i]) != key_at(i, false);
        if (differ)
            for (size_t i = 0; i < K; ++i) dp[i] = sp[i];
    }
}

}  // namespace
}  // namespace qv

// ---- exported names ------------------------------------------------------------------

// Integer kernels read a block of 32-bit integers.
#define QV_PAIR_BLOCK_TYPE(T) int32_t

#define QV_DEFINE_INT_PAIR(L, T) \
    QV_PAIR_PLAIN(L, T, pairadd, add) \
    QV_PAIR_PLAIN(L, T, pairsub, sub) \
    QV_PAIR_PLAIN(L, T, pairsub1, sub1) \
    QV_PAIR_PLAIN(L, T, pairand, bit_and) \
    QV_PAIR_PLAIN(L, T, pairor, bit_or) \
    QV_PAIR_PLAIN(L, T, pairxor, bit_xor) \
    QV_PAIR_PLAIN(L, T, pairave, ave) \
    QV_PAIR_PLAIN(L, T, pairmin, min) \
    QV_PAIR_PLAIN(L, T, pairmax, max) \
    QV_PAIR_BLOCK(L, T, pairaddb, addb<T>) \
    QV_PAIR_PLAIN(L, T, pairsubb, subb) \
    QV_PAIR_PLAIN(L, T, pairsubb1, subb1) \
    QV_PAIR_PLAIN(L, T, pairsuba, suba) \
    QV_PAIR_PLAIN(L, T, pairsuba1, suba) \
    QV_PAIR_BLOCK(L, T, pairsubc, subc<T, false>) \
    QV_PAIR_BLOCK(L, T, pairsubc1, subc<T, true>) \
    QV_PAIR_BLOCK(L, T, pairsubd, subd<T>) \
    QV_PAIR_BLOCK(L, T, pairsubd1, subd1<T>) \
    QV_PAIR_BLOCK(L, T, pairsubd2, subd2<T>) \
    QV_PAIR_BLOCK(L, T, pairsube, sube<T>) \
    QV_PAIR_BLOCK(L, T, pairsube1, sube1<T>) \
    QV_PAIR_BLOCK(L, T, pairsubf, subf<T>) \
    QV_PAIR_BLOCK(L, T, pairsubf1, subf1<T>) \
    QV_PAIR_BLOCK(L, T, pairprod, prod<T>) \
    QV_PAIR_BLOCK(L, T, pairratio, ratio<T>) \
    QV_PAIR_BLOCK(L, T, pairoverlay, overlay<T, false>) \
    QV_PAIR_BLOCK(L, T, pairoverlaz, overlay<T, true>)
QV_FOR_INT_ELEMENTS(QV_DEFINE_INT_PAIR)

// The near-equal zeroing and the zero filling exist for 8- and 16-bit elements.
#define QV_DEFINE_NARROW_PAIR(L, T) \
    QV_PAIR_BLOCK(L, T, pairinsdiff, insdiff<T>) \
    QV_PAIR_PLAIN(L, T, pairinsert, insert)
QV_DEFINE_NARROW_PAIR(1, std::uint8_t)
QV_DEFINE_NARROW_PAIR(2, std::uint16_t)

// The quicker product and ratio: internal kernels with their pair forms.
#define QV_PAIR_INTERNAL(L, T, op, B, ...) \
    static QV_PAIR_CLONES void op##_##L(const T *src, const T *in, T *dst, size_t n, const B *parms) \
    { __VA_ARGS__(src, in, dst, n, parms); } \
    static void op##_##L##_pair(const T *src, T *dst, size_t n, int64_t, int64_t, const B *parms) \
    { op##_##L(src, dst, dst, n, parms); }
QV_PAIR_INTERNAL(1, std::uint8_t, prodconst, qv::prod_block, qv::prod_const<std::uint8_t>)
QV_PAIR_INTERNAL(2, std::uint16_t, prodconst, qv::prod_block, qv::prod_const<std::uint16_t>)
QV_PAIR_INTERNAL(4, std::uint32_t, prodconst, qv::prod_block, qv::prod_const<std::uint32_t>)
QV_PAIR_INTERNAL(1, std::uint8_t, ratiof, int32_t, qv::ratio_real<std::uint8_t, float>)
QV_PAIR_INTERNAL(2, std::uint16_t, ratiof, int32_t, qv::ratio_real<std::uint16_t, float>)
QV_PAIR_INTERNAL(1, std::uint8_t, ratiod, int32_t, qv::ratio_real<std::uint8_t, double>)
QV_PAIR_INTERNAL(2, std::uint16_t, ratiod, int32_t, qv::ratio_real<std::uint16_t, double>)
namespace qv {
namespace {
void table_lookup(const std::uint8_t *s, const std::uint8_t *in, std::uint8_t *d, size_t n, const std::uint8_t *table)
{
    for (size_t k = 0; k < n; ++k) d[k] = table[(size_t{s[k]} << 8) | in[k]];
}
}  // namespace
}  // namespace qv
QV_PAIR_INTERNAL(1, std::uint8_t, ratiotable, std::uint8_t, qv::table_lookup)
#undef QV_PAIR_INTERNAL

void qv::fill_ratio_table(const std::int32_t *p, bool single, std::uint8_t *table)
{
    std::uint8_t ramp[256], same[256];
    for (int i = 0; i < 256; ++i) ramp[i] = std::uint8_t(i);
    for (int sv = 0; sv < 256; ++sv) {
        for (std::uint8_t &v : same) v = std::uint8_t(sv);
        if (single) ratiof_1(same, ramp, table + 256 * sv, 256, p);
        else ratiod_1(same, ramp, table + 256 * sv, 256, p);
    }
}

qvip8pairfunc qv::ratio_table_kernel()
{
    return reinterpret_cast<qvip8pairfunc>(reinterpret_cast<void (*)(void)>(ratiotable_1_pair));
}

qvip8pairfunc qv::prod_kernel(int row)
{
    switch (row) {
    case 0: return reinterpret_cast<qvip8pairfunc>(reinterpret_cast<void (*)(void)>(prodconst_1_pair));
    case 1: return reinterpret_cast<qvip8pairfunc>(reinterpret_cast<void (*)(void)>(prodconst_2_pair));
    case 2: return reinterpret_cast<qvip8pairfunc>(reinterpret_cast<void (*)(void)>(prodconst_4_pair));
    default: return nullptr;
    }
}

qvip8pairfunc qv::ratio_kernel(int row, bool single)
{
    void (*f)(void) = nullptr;
    if (row == 0) f = single ? reinterpret_cast<void (*)(void)>(ratiof_1_pair) : reinterpret_cast<void (*)(void)>(ratiod_1_pair);
    if (row == 1) f = single ? reinterpret_cast<void (*)(void)>(ratiof_2_pair) : reinterpret_cast<void (*)(void)>(ratiod_2_pair);
    return reinterpret_cast<qvip8pairfunc>(f);
}

// Numerators a * D + b and denominators c * S + d over elements 0..top, taken
// exactly (no 32-bit wrap), are linear: their extremes lie at 0 and top.
bool qv::ratio_in_float(const std::int32_t *p, std::uint32_t top)
{
    const std::int64_t t = top, lim = std::int64_t{1} << 24;
    const std::int64_t n0 = p[1], n1 = std::int64_t{p[0]} * t + p[1];
    const std::int64_t d0 = p[3], d1 = std::int64_t{p[2]} * t + p[3];
    auto abs64 = [](std::int64_t v) { return v < 0 ? -v : v; };
    return abs64(n0) < lim && abs64(n1) < lim && abs64(d0) <= lim && abs64(d1) <= lim;
}

// Saturation at the full element range.
QV_PAIR_KERNEL(1, std::uint8_t, pairaddb255, qv::add_bounded<std::uint8_t>(src, in, dst, n, 255))
QV_PAIR_KERNEL(2, std::uint16_t, pairaddbffff, qv::add_bounded<std::uint16_t>(src, in, dst, n, 65535))

// Three-operand forms: every kernel of one element at a time (the overlays
// work on whole pixels in place and have none).
namespace {
struct three_row {
    qvip8pairfunc k2;
    qv::pair3_fn k3;
};
#define QV_INT_THREE_ROWS(L, T) \
    QV_PAIR_THREE_ROW(L, pairadd) QV_PAIR_THREE_ROW(L, pairsub) QV_PAIR_THREE_ROW(L, pairsub1) \
    QV_PAIR_THREE_ROW(L, pairand) QV_PAIR_THREE_ROW(L, pairor) QV_PAIR_THREE_ROW(L, pairxor) \
    QV_PAIR_THREE_ROW(L, pairave) QV_PAIR_THREE_ROW(L, pairmin) QV_PAIR_THREE_ROW(L, pairmax) \
    QV_PAIR_THREE_ROW(L, pairaddb) QV_PAIR_THREE_ROW(L, pairsubb) QV_PAIR_THREE_ROW(L, pairsubb1) \
    QV_PAIR_THREE_ROW(L, pairsuba) QV_PAIR_THREE_ROW(L, pairsuba1) QV_PAIR_THREE_ROW(L, pairsubc) \
    QV_PAIR_THREE_ROW(L, pairsubc1) QV_PAIR_THREE_ROW(L, pairsubd) QV_PAIR_THREE_ROW(L, pairsubd1) \
    QV_PAIR_THREE_ROW(L, pairsubd2) QV_PAIR_THREE_ROW(L, pairsube) QV_PAIR_THREE_ROW(L, pairsube1) \
    QV_PAIR_THREE_ROW(L, pairsubf) QV_PAIR_THREE_ROW(L, pairsubf1) QV_PAIR_THREE_ROW(L, pairprod) \
    QV_PAIR_THREE_ROW(L, pairratio)
#define QV_INTERNAL_THREE_ROW(L, op) \
    {reinterpret_cast<qvip8pairfunc>(reinterpret_cast<void (*)(void)>(op##_##L##_pair)), \
     reinterpret_cast<qv::pair3_fn>(reinterpret_cast<void (*)(void)>(op##_##L))},
const three_row integer_three[] = {
    QV_FOR_INT_ELEMENTS(QV_INT_THREE_ROWS)
    QV_PAIR_THREE_ROW(1, pairinsdiff) QV_PAIR_THREE_ROW(2, pairinsdiff)
    QV_PAIR_THREE_ROW(1, pairinsert) QV_PAIR_THREE_ROW(2, pairinsert)
    QV_PAIR_THREE_ROW(1, pairaddb255) QV_PAIR_THREE_ROW(2, pairaddbffff)
    QV_INTERNAL_THREE_ROW(1, prodconst) QV_INTERNAL_THREE_ROW(2, prodconst) QV_INTERNAL_THREE_ROW(4, prodconst)
    QV_INTERNAL_THREE_ROW(1, ratiof) QV_INTERNAL_THREE_ROW(2, ratiof)
    QV_INTERNAL_THREE_ROW(1, ratiod) QV_INTERNAL_THREE_ROW(2, ratiod) QV_INTERNAL_THREE_ROW(1, ratiotable)
};
#undef QV_INTERNAL_THREE_ROW
#undef QV_INT_THREE_ROWS
}  // namespace

qv::pair3_fn qv::pair_three_integer(qvip8pairfunc k) { QV_PAIR_THREE_LOOKUP(integer_three, k); }
