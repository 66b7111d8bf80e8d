// Vector forms of fused conversion kernels (convert_lanes.hpp).
//
// The instructions used keep the plain policies' per-element arithmetic:
// - maxps/maxpd(v, 0) is `v > 0 ? v : 0` (the second operand where either is
//   NaN or both are zeros), minps/minpd(v, L) is `v < L ? v : L`;
// - cvttps2dq/cvttpd2dq truncate toward zero as the conversion to a 32-bit
//   integer does, for the values in range they are given here;
// - cvtpd2ps rounds each double as the scalar narrowing does;
// - the saturating packs are exact for the values given them, which lie in
//   the destination's range already.
// None is compiled for fused multiply-adds, which could replace a product
// and a sum.
#include "primitives/convert_lanes.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "primitives/convert_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::conv::lanes {

#if defined(__x86_64__)

#define QV_LANES_SSE41 __attribute__((target("sse4.1")))
#define QV_LANES_AVX2 __attribute__((target("avx2")))

namespace {

const bool has_sse41 = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));
const bool has_avx2 = __builtin_cpu_supports("avx2");

using uchar = unsigned char;

// ---- Loads and stores -----------------------------------------------------------

QV_LANES_SSE41 inline __m128 load4f(const uchar *p) { return _mm_loadu_ps(reinterpret_cast<const float *>(p)); }
QV_LANES_AVX2 inline __m256 load8f(const uchar *p) { return _mm256_loadu_ps(reinterpret_cast<const float *>(p)); }

// 16 (SSE) or 32 (AVX2) 32-bit integers, each in 0..255, stored as bytes.
QV_LANES_SSE41 inline void store_u8(uchar *d, __m128i a, __m128i b, __m128i c, __m128i e)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
}
QV_LANES_AVX2 inline void store_u8(uchar *d, __m256i a, __m256i b, __m256i c, __m256i e)
{
    // Each pack works within 128-bit halves: the bytes come out in groups of
    // four from a, b, c, e (low halves), then a, b, c, e (high halves).
    const __m256i r = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, e));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d),
                        _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}
// 8 (SSE) or 16 (AVX2) 32-bit integers, each in 0..65535, stored as 16-bit values.
QV_LANES_SSE41 inline void store_u16(uchar *d, __m128i a, __m128i b)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_packus_epi32(a, b));
}
QV_LANES_AVX2 inline void store_u16(uchar *d, __m256i a, __m256i b)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
}

// The elements per loop step of a narrowing kernel: four vectors of 32-bit
// integers for bytes, two for 16-bit values.
template <typename D>
constexpr u64 vectors = sizeof(D) == 1 ? 4 : 2;

// Runs `ints(offset)` (the 32-bit integers of the 4 or 8 elements from the
// element at that offset) over whole steps of n elements and stores them as
// D; returns the count done. The macro keeps one loop for every target.
#define QV_NARROW_LOOP(D, LANES, ints, d, n, i)                                                        \
    for (; i + vectors<D> * (LANES) <= (n); i += vectors<D> * (LANES)) {                               \
        if constexpr (sizeof(D) == 1)                                                                  \
            store_u8(d + i, ints(i), ints(i + (LANES)), ints(i + 2 * (LANES)), ints(i + 3 * (LANES))); \
        else                                                                                           \
            store_u16(d + 2 * i, ints(i), ints(i + (LANES)));                                          \
    }

// ---- Floats to 8/16-bit, unscaled (float_to_narrow_policy, no shifts) -------------

template <typename D>
QV_LANES_SSE41 u64 float_narrow_sse(const uchar *s, uchar *d, u64 n, float limit)
{
    const __m128 zero = _mm_setzero_ps(), lim = _mm_set1_ps(limit);
    auto ints = [&](u64 k) QV_LANES_SSE41 {
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(load4f(s + 4 * k), zero), lim));
    };
    u64 i = 0;
    QV_NARROW_LOOP(D, 4, ints, d, n, i)
    return i;
}

template <typename D>
QV_LANES_AVX2 u64 float_narrow_avx2(const uchar *s, uchar *d, u64 n, float limit)
{
    const __m256 zero = _mm256_setzero_ps(), lim = _mm256_set1_ps(limit);
    auto ints = [&](u64 k) QV_LANES_AVX2 {
        return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(load8f(s + 4 * k), zero), lim));
    };
    u64 i = 0;
    QV_NARROW_LOOP(D, 8, ints, d, n, i)
    return i;
}

template <typename D, bool Wide>
void float_narrow(const void *src, void *dst, u64 n, const chain_params &p)
{
    const auto *s = static_cast<const uchar *>(src);
    auto *d = static_cast<uchar *>(dst);
    const float_to_narrow_policy<D> plain(p);
    u64 i = 0;
    if constexpr (Wide) i = float_narrow_avx2<D>(s, d, n, plain.limit);
    i += float_narrow_sse<D>(s + 4 * i, d + sizeof(D) * i, n - i, plain.limit);
    walk_contiguous<float, D>(s + 4 * i, d + sizeof(D) * i, n - i, plain);
}

// ---- Reals scaled onto 8/16-bit in doubles (scaled_to_int_policy, no shifts) ------

// y = v * f (+ o), max(y, 0), min(., hi), truncated: as the policy, with the
// offset left out where it is +0 or -0 (adding it changes no value but the
// sign of a zero, which the maximum with 0 turns into +0 anyway).
template <typename S, bool Offset>
struct scale_in_doubles {
    double f, o, hi;
    explicit scale_in_doubles(const chain_params &p) : f(p.mid.factor), o(p.mid.offset), hi(p.mid.hi) {}
};

template <typename S, bool Offset>
QV_LANES_SSE41 inline __m128i scaled_ints_sse(const uchar *s, __m128d f, __m128d o, __m128d hi)
{
    __m128d v0, v1;
    if constexpr (std::is_same_v<S, float>) {
        const __m128 v = load4f(s);
        v0 = _mm_cvtps_pd(v);
        v1 = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    } else {
        v0 = _mm_loadu_pd(reinterpret_cast<const double *>(s));
        v1 = _mm_loadu_pd(reinterpret_cast<const double *>(s + 16));
    }
    __m128d y0 = _mm_mul_pd(v0, f), y1 = _mm_mul_pd(v1, f);
    if constexpr (Offset) {
        y0 = _mm_add_pd(y0, o);
        y1 = _mm_add_pd(y1, o);
    }
    const __m128d zero = _mm_setzero_pd();
    const __m128i t0 = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(y0, zero), hi));
    const __m128i t1 = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(y1, zero), hi));
    return _mm_unpacklo_epi64(t0, t1);
}

template <typename S, typename D, bool Offset>
QV_LANES_SSE41 u64 scaled_doubles_sse(const uchar *s, uchar *d, u64 n, const scale_in_doubles<S, Offset> &c)
{
    const __m128d f = _mm_set1_pd(c.f), o = _mm_set1_pd(c.o), hi = _mm_set1_pd(c.hi);
    auto ints = [&](u64 k) QV_LANES_SSE41 { return scaled_ints_sse<S, Offset>(s + sizeof(S) * k, f, o, hi); };
    u64 i = 0;
    QV_NARROW_LOOP(D, 4, ints, d, n, i)
    return i;
}

template <typename S, bool Offset>
QV_LANES_AVX2 inline __m256i scaled_ints_avx2(const uchar *s, __m256d f, __m256d o, __m256d hi)
{
    __m256d v0, v1;
    if constexpr (std::is_same_v<S, float>) {
        v0 = _mm256_cvtps_pd(load4f(s));
        v1 = _mm256_cvtps_pd(load4f(s + 16));
    } else {
        v0 = _mm256_loadu_pd(reinterpret_cast<const double *>(s));
        v1 = _mm256_loadu_pd(reinterpret_cast<const double *>(s + 32));
    }
    __m256d y0 = _mm256_mul_pd(v0, f), y1 = _mm256_mul_pd(v1, f);
    if constexpr (Offset) {
        y0 = _mm256_add_pd(y0, o);
        y1 = _mm256_add_pd(y1, o);
    }
    const __m256d zero = _mm256_setzero_pd();
    const __m128i t0 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(y0, zero), hi));
    const __m128i t1 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(y1, zero), hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(t0), t1, 1);
}

template <typename S, typename D, bool Offset>
QV_LANES_AVX2 u64 scaled_doubles_avx2(const uchar *s, uchar *d, u64 n, const scale_in_doubles<S, Offset> &c)
{
    const __m256d f = _mm256_set1_pd(c.f), o = _mm256_set1_pd(c.o), hi = _mm256_set1_pd(c.hi);
    auto ints = [&](u64 k) QV_LANES_AVX2 { return scaled_ints_avx2<S, Offset>(s + sizeof(S) * k, f, o, hi); };
    u64 i = 0;
    QV_NARROW_LOOP(D, 8, ints, d, n, i)
    return i;
}

template <typename S, typename D, bool Offset, bool Wide>
void scaled_doubles(const void *src, void *dst, u64 n, const chain_params &p)
{
    const auto *s = static_cast<const uchar *>(src);
    auto *d = static_cast<uchar *>(dst);
    const scale_in_doubles<S, Offset> c(p);
    u64 i = 0;
    if constexpr (Wide) i = scaled_doubles_avx2<S, D, Offset>(s, d, n, c);
    i += scaled_doubles_sse<S, D, Offset>(s + sizeof(S) * i, d + sizeof(D) * i, n - i, c);
    walk_contiguous<S, D>(s + sizeof(S) * i, d + sizeof(D) * i, n - i, scaled_to_int_policy<S, D>(p));
}

// ---- Floats scaled onto 8/16-bit in floats (float_scale_exact) --------------------
//
// The policy stores min(floor(x * f), hi) for x > 0 (and 0 for x <= 0, -0 and
// NaN): with f a float the double product x * f is exact (24 + 24 bits), the
// offset +-0 changes nothing, and hi is whole. In floats, with x' = max(x, 0)
// and the products rounded toward zero (the rounding mode set for the loop),
// p = x' * f is the largest float not above the exact product P; every whole
// number up to 2^24 is a float, so floor(p) = floor(P) there, and with hi a
// float, p >= hi exactly where P >= hi. So trunc(min(p, hi)) is the policy's
// value; a product past the float range rounds to the largest float (>= hi),
// x' = +inf gives +inf.
//
// The loops run in functions of their own, called between setting the
// rounding mode and putting it back, so that no product moves across either.

template <typename D>
[[gnu::noinline]] QV_LANES_SSE41 u64 scaled_floats_sse(const uchar *s, uchar *d, u64 n, float f, float hi)
{
    const __m128 zero = _mm_setzero_ps(), vf = _mm_set1_ps(f), vhi = _mm_set1_ps(hi);
    auto ints = [&](u64 k) QV_LANES_SSE41 {
        return _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_max_ps(load4f(s + 4 * k), zero), vf), vhi));
    };
    u64 i = 0;
    QV_NARROW_LOOP(D, 4, ints, d, n, i)
    return i;
}

template <typename D>
[[gnu::noinline]] QV_LANES_AVX2 u64 scaled_floats_avx2(const uchar *s, uchar *d, u64 n, float f, float hi)
{
    const __m256 zero = _mm256_setzero_ps(), vf = _mm256_set1_ps(f), vhi = _mm256_set1_ps(hi);
    auto ints = [&](u64 k) QV_LANES_AVX2 {
        return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(_mm256_max_ps(load8f(s + 4 * k), zero), vf), vhi));
    };
    u64 i = 0;
    QV_NARROW_LOOP(D, 8, ints, d, n, i)
    return i;
}

template <typename D, bool Wide>
void scaled_floats(const void *src, void *dst, u64 n, const chain_params &p)
{
    const auto *s = static_cast<const uchar *>(src);
    auto *d = static_cast<uchar *>(dst);
    u64 i = 0;
    if (n >= 4 * vectors<D>) {
        const float f = static_cast<float>(p.mid.factor), hi = static_cast<float>(p.mid.hi);
        const unsigned csr = _mm_getcsr();
        _mm_setcsr((csr & ~unsigned{_MM_ROUND_MASK}) | _MM_ROUND_TOWARD_ZERO);
        if constexpr (Wide) i = scaled_floats_avx2<D>(s, d, n, f, hi);
        i += scaled_floats_sse<D>(s + 4 * i, d + sizeof(D) * i, n - i, f, hi);
        _mm_setcsr(csr);
    }
    walk_contiguous<float, D>(s + 4 * i, d + sizeof(D) * i, n - i, scaled_to_int_policy<float, D>(p));
}

// ---- Doubles to floats (double_to_float_policy) -----------------------------------
//
// The policy replaces a double beyond the float range by the largest float of
// its sign before narrowing; narrowing first and then bounding the float to
// [-max, max] stores the same: a double beyond the range (infinities
// included) narrows to the largest float or to an infinity of its sign, and
// one within it narrows within it. The bounds take their NaN operand (the
// second) as it is.

QV_LANES_SSE41 u64 narrow_doubles_sse(const uchar *s, uchar *d, u64 n)
{
    const __m128 top = _mm_set1_ps(std::numeric_limits<float>::max()), bottom = _mm_set1_ps(-std::numeric_limits<float>::max());
    u64 i = 0;
    for (; i + 4 <= n; i += 4) {
        const auto *v = reinterpret_cast<const double *>(s + 8 * i);
        const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(v)), _mm_cvtpd_ps(_mm_loadu_pd(v + 2)));
        _mm_storeu_ps(reinterpret_cast<float *>(d + 4 * i), _mm_min_ps(top, _mm_max_ps(bottom, r)));
    }
    return i;
}

QV_LANES_AVX2 u64 narrow_doubles_avx2(const uchar *s, uchar *d, u64 n)
{
    const __m256 top = _mm256_set1_ps(std::numeric_limits<float>::max()),
                 bottom = _mm256_set1_ps(-std::numeric_limits<float>::max());
    u64 i = 0;
    for (; i + 16 <= n; i += 16) {
        const auto *v = reinterpret_cast<const double *>(s + 8 * i);
        const __m256 r0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(v))),
                                               _mm256_cvtpd_ps(_mm256_loadu_pd(v + 4)), 1);
        const __m256 r1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(v + 8))),
                                               _mm256_cvtpd_ps(_mm256_loadu_pd(v + 12)), 1);
        auto *o = reinterpret_cast<float *>(d + 4 * i);
        _mm256_storeu_ps(o, _mm256_min_ps(top, _mm256_max_ps(bottom, r0)));
        _mm256_storeu_ps(o + 8, _mm256_min_ps(top, _mm256_max_ps(bottom, r1)));
    }
    return i;
}

template <bool Wide>
void narrow_doubles(const void *src, void *dst, u64 n, const chain_params &)
{
    const auto *s = static_cast<const uchar *>(src);
    auto *d = static_cast<uchar *>(dst);
    u64 i = 0;
    if constexpr (Wide) i = narrow_doubles_avx2(s, d, n);
    i += narrow_doubles_sse(s + 8 * i, d + 4 * i, n - i);
    walk_contiguous<double, float>(s + 8 * i, d + 4 * i, n - i, double_to_float_policy(0, 0));
}

#undef QV_NARROW_LOOP

// ---- Unsigned 16-bit integers scaled onto reals (scaled_from_int_policy) ----------
//
// The policy computes double(x) * f, then + o where it has an offset, and
// stores the double or narrows it to a float. Here a 16-bit x becomes its
// double without the conversion instruction (two micro-operations on the
// processors this runs on, which halved the speed of a small image's line):
// the bits of 2^52 with x in the low mantissa bits are the double 2^52 + x,
// and subtracting 2^52 leaves x exactly. The product and the sum are the
// policy's, in its order; cvtpd2ps narrows as the scalar conversion does.

template <typename D, bool Offset>
QV_LANES_AVX2 inline void scaled_u16_four(const uchar *s, uchar *d, __m256d f, __m256d o)
{
    const __m256i bits52 = _mm256_set1_epi64x(0x4330000000000000LL);
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    const __m256i w = _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s)));
    __m256d y = _mm256_mul_pd(_mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(w, bits52)), two52), f);
    if constexpr (Offset) y = _mm256_add_pd(y, o);
    if constexpr (std::is_same_v<D, float>) _mm_storeu_ps(reinterpret_cast<float *>(d), _mm256_cvtpd_ps(y));
    else _mm256_storeu_pd(reinterpret_cast<double *>(d), y);
}

template <typename D, bool Offset>
QV_LANES_AVX2 u64 scaled_u16_avx2(const uchar *s, uchar *d, u64 n, double fv, double ov)
{
    const __m256d f = _mm256_set1_pd(fv), o = _mm256_set1_pd(ov);
    u64 i = 0;
    for (; i + 8 <= n; i += 8) {
        scaled_u16_four<D, Offset>(s + 2 * i, d + sizeof(D) * i, f, o);
        scaled_u16_four<D, Offset>(s + 2 * i + 8, d + sizeof(D) * (i + 4), f, o);
    }
    for (; i + 4 <= n; i += 4) scaled_u16_four<D, Offset>(s + 2 * i, d + sizeof(D) * i, f, o);
    return i;
}

template <typename D, bool Offset>
void scaled_u16(const void *src, void *dst, u64 n, const chain_params &p)
{
    const auto *s = static_cast<const uchar *>(src);
    auto *d = static_cast<uchar *>(dst);
    const u64 i = scaled_u16_avx2<D, Offset>(s, d, n, p.mid.factor, p.mid.offset);
    walk_contiguous<u16, D>(s + 2 * i, d + sizeof(D) * i, n - i, scaled_from_int_policy<u16, D, Offset>(p));
}

}  // namespace

direct::fn_t float_to_narrow(int dsize)
{
    if (!has_sse41) return nullptr;
    if (dsize == 1) return has_avx2 ? float_narrow<u8, true> : float_narrow<u8, false>;
    return has_avx2 ? float_narrow<u16, true> : float_narrow<u16, false>;
}

bool float_scale_exact(const chain_params &p)
{
    const double f = p.mid.factor, hi = p.mid.hi;
    return f > 0.0 && f <= std::numeric_limits<float>::max() && static_cast<double>(static_cast<float>(f)) == f &&
           (std::bit_cast<u64>(p.mid.offset) << 1) == 0 && hi >= 0.0 && hi <= 65535.0 && std::floor(hi) == hi;
}

direct::fn_t scaled_to_narrow(int ssize, int dsize, const chain_params &p)
{
    if (!has_sse41) return nullptr;
    const bool offset = (std::bit_cast<u64>(p.mid.offset) << 1) != 0;
    if (ssize == 4 && float_scale_exact(p)) {
        if (dsize == 1) return has_avx2 ? scaled_floats<u8, true> : scaled_floats<u8, false>;
        return has_avx2 ? scaled_floats<u16, true> : scaled_floats<u16, false>;
    }
    auto pick = [&](auto s, auto d) -> direct::fn_t {
        using S = decltype(s);
        using D = decltype(d);
        if (offset) return has_avx2 ? scaled_doubles<S, D, true, true> : scaled_doubles<S, D, true, false>;
        return has_avx2 ? scaled_doubles<S, D, false, true> : scaled_doubles<S, D, false, false>;
    };
    if (ssize == 4) return dsize == 1 ? pick(float{}, u8{}) : pick(float{}, u16{});
    return dsize == 1 ? pick(double{}, u8{}) : pick(double{}, u16{});
}

direct::fn_t double_to_float()
{
    if (!has_sse41) return nullptr;
    return has_avx2 ? narrow_doubles<true> : narrow_doubles<false>;
}

direct::fn_t scaled_from_u16(int dsize, bool offset)
{
    if (!has_avx2) return nullptr;
    if (dsize == 4) return offset ? scaled_u16<float, true> : scaled_u16<float, false>;
    return offset ? scaled_u16<double, true> : scaled_u16<double, false>;
}

#else  // no x86-64: the plain kernels serve

direct::fn_t float_to_narrow(int) { return nullptr; }
bool float_scale_exact(const chain_params &) { return false; }
direct::fn_t scaled_to_narrow(int, int, const chain_params &) { return nullptr; }
direct::fn_t double_to_float() { return nullptr; }
direct::fn_t scaled_from_u16(int, bool) { return nullptr; }

#endif

}  // namespace qv::conv::lanes
