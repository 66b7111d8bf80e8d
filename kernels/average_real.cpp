// Real running-average kernels: recursive, weighted recursive and window
// averages of float or double lines with an accumulator line of the same type.
// Every step is one IEEE operation in the element's precision, in a fixed
// order (the order is part of the result), so no step may be fused or
// reassociated; k, w and w + 1 are converted once per call.
#include "primitives/target_clones.hpp"
#include "qv_average_kernels.h"

#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/average_lines.hpp"
#include "primitives/element_types.hpp"

#define QV_AVE_CLONES QV_AVX2_CLONES

namespace qv {
namespace {

// A divisor that is a power of two divides as a multiplication by its exact
// reciprocal: the same correctly rounded quotient, in a cheaper instruction.
template <typename T, bool Strided>
__attribute__((always_inline)) inline void recurseave(const T *src, T *dst, T *acc, u32 inc, u32 accinc, u64 n, u32 k)
{
    const T kk = static_cast<T>(k);
    const avg_line<T, Strided> s(src, inc), d(dst, inc), a(acc, accinc);
    if (k != 0 && (k & (k - 1)) == 0) {
        const T r = static_cast<T>(1) / kk;
        for (u64 i = 0; i < n; ++i) {
            const T t = a.get(i) + s.get(i);
            const T y = t * r;
            d.put(i, y);
            a.put(i, t - y);
        }
        return;
    }
    for (u64 i = 0; i < n; ++i) {
        const T t = a.get(i) + s.get(i);
        const T y = t / kk;
        d.put(i, y);
        a.put(i, t - y);
    }
}

#if defined(__SSE2__)
// Four floats or two doubles in an SSE register, with the operations of the
// recursive average lane by lane (the same IEEE operations as the scalar loop).
struct lanes_f {
    using V = __m128;
    static constexpr u64 n = 4;
    static V load(const float *p) { return _mm_loadu_ps(p); }
    static void store(float *p, V v) { _mm_storeu_ps(p, v); }
    static void stream(float *p, V v) { _mm_stream_ps(p, v); }
    static V set(float v) { return _mm_set1_ps(v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V div(V a, V b) { return _mm_div_ps(a, b); }
};
struct lanes_d {
    using V = __m128d;
    static constexpr u64 n = 2;
    static V load(const double *p) { return _mm_loadu_pd(p); }
    static void store(double *p, V v) { _mm_storeu_pd(p, v); }
    static void stream(double *p, V v) { _mm_stream_pd(p, v); }
    static V set(double v) { return _mm_set1_pd(v); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V div(V a, V b) { return _mm_div_pd(a, b); }
};
template <typename T>
using lanes_of = std::conditional_t<sizeof(T) == 4, lanes_f, lanes_d>;

// The recursive average with the average line written by streaming stores
// (past the caches, without first reading the line being overwritten); the
// accumulator, read anyway, is stored normally. Elements before the first
// 16-byte boundary of dst and after the last whole register go through the
// scalar loop, so every element gets the same operations.
template <typename T, bool Reciprocal>
void recurseave_streaming(const T *src, T *dst, T *acc, u64 n, T kk)
{
    using L = lanes_of<T>;
    const T r = static_cast<T>(1) / kk;
    auto one = [&](u64 i) {
        const T t = acc[i] + src[i];
        const T y = Reciprocal ? t * r : t / kk;
        dst[i] = y;
        acc[i] = t - y;
    };
    u64 i = 0;
    // A dst that is not element-aligned never reaches a boundary: all scalar.
    while (i < n && (reinterpret_cast<uintptr_t>(dst + i) & 63) != 0) one(i++);
    const typename L::V vr = L::set(r), vk = L::set(kk);
    auto vec = [&](u64 j) {
        const typename L::V t = L::add(L::load(acc + j), L::load(src + j));
        const typename L::V y = Reciprocal ? L::mul(t, vr) : L::div(t, vk);
        L::stream(dst + j, y);
        L::store(acc + j, L::sub(t, y));
    };
    // Whole 64-byte lines of dst at a time, so each write-combining buffer
    // leaves complete. One core alone does not keep enough reads in flight
    // to fill the memory's bandwidth: the src and acc lines 2 KiB ahead are
    // asked for early (a prefetch past the end of a line touches nothing).
    constexpr u64 line = 64 / sizeof(T), ahead = 2048 / sizeof(T);
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(src), a0 = reinterpret_cast<uintptr_t>(acc);
    for (; i + line <= n; i += line) {
        _mm_prefetch(reinterpret_cast<const char *>(s0 + (i + ahead) * sizeof(T)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(a0 + (i + ahead) * sizeof(T)), _MM_HINT_T0);
        for (u64 j = 0; j < line; j += L::n) vec(i + j);
    }
    // The streamed stores are ordered before anything the caller does next.
    _mm_sfence();
    for (; i < n; ++i) one(i);
}
#endif

template <typename T, bool Strided>
void recurseavep(const T *src, T *dst, T *acc, u32 inc, u32 accinc, u64 n, u32 k, u32 w)
{
    const T kk = static_cast<T>(k), ww = static_cast<T>(w), w1 = static_cast<T>(static_cast<u32>(w + 1u));
    const avg_line<T, Strided> s(src, inc), d(dst, inc), a(acc, accinc);
    for (u64 i = 0; i < n; ++i) {
        const T t0 = a.get(i);
        T q = t0 / kk;
        q = q * ww;
        const T t1 = t0 - q;
        const T p = s.get(i) * w1;
        const T t2 = p + t1;
        const T y = t2 / kk;
        d.put(i, y);
        a.put(i, t2 - y);
    }
}

template <typename T, bool Strided>
void fifoave(const T *old, const T *nw, T *out, T *acc, u32 inc, u32 accinc, u64 n, u32 k)
{
    const T kk = static_cast<T>(k);
    const avg_line<T, Strided> o(old, inc), e(nw, inc), a(acc, accinc);
    if (out == nullptr) {
        for (u64 i = 0; i < n; ++i) {
            const T d = e.get(i) - o.get(i);
            a.put(i, d + a.get(i));
        }
        return;
    }
    const avg_line<T, Strided> r(out, inc);
    for (u64 i = 0; i < n; ++i) {
        const T d = e.get(i) - o.get(i);
        const T t = d + a.get(i);
        a.put(i, t);
        r.put(i, t / kk);
    }
}

}  // namespace

template <typename T>
void recurseave_streamed(const T *src, T *dst, T *acc, size_t n, u32 k)
{
#if defined(__SSE2__)
    const T kk = static_cast<T>(k);
    if (k != 0 && (k & (k - 1)) == 0) recurseave_streaming<T, true>(src, dst, acc, n, kk);
    else recurseave_streaming<T, false>(src, dst, acc, n, kk);
#else
    recurseave<T, false>(src, dst, acc, 0, 0, n, k);
#endif
}
template void recurseave_streamed<float>(const float *, float *, float *, size_t, u32);
template void recurseave_streamed<double>(const double *, double *, double *, size_t, u32);

}  // namespace qv

#define QV_AVE_REAL_LAYOUT(L, T, SFX, STRIDED)                                                                    \
    namespace {                                                                                                   \
    QV_AVE_CLONES void recurseave_##L##SFX(const T *src, T *dst, T *acc, std::uint32_t inc, std::uint32_t accinc,  \
                                           size_t n, std::uint32_t k)                                              \
    { qv::recurseave<T, STRIDED>(src, dst, acc, inc, accinc, n, k); }                                            \
    }                                                                                                             \
    QV_EXPORT void npfpix##L##_recurseave##SFX(const T *src, T *dst, T *acc, std::uint32_t inc,                   \
                                               std::uint32_t accinc, size_t n, std::uint32_t k)                   \
    { recurseave_##L##SFX(src, dst, acc, inc, accinc, n, k); }                                                   \
    QV_EXPORT void npfpix##L##_recurseavep##SFX(const T *src, T *dst, T *acc, std::uint32_t inc,                  \
                                                std::uint32_t accinc, size_t n, std::uint32_t k, std::uint32_t w) \
    { qv::recurseavep<T, STRIDED>(src, dst, acc, inc, accinc, n, k, w); }                                        \
    QV_EXPORT void npfpix##L##_fifoave##SFX(const T *old, const T *nw, T *out, T *acc, std::uint32_t inc,         \
                                            std::uint32_t accinc, size_t n, std::uint32_t k)                      \
    { qv::fifoave<T, STRIDED>(old, nw, out, acc, inc, accinc, n, k); }

#define QV_AVE_REAL(L, T) QV_AVE_REAL_LAYOUT(L, T, _i, false) QV_AVE_REAL_LAYOUT(L, T, _n, true)
QV_FOR_REAL_ELEMENTS(QV_AVE_REAL)
