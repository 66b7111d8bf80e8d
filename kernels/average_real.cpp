// Real running-average kernels: recursive, weighted recursive and window
// averages of float or double lines with an accumulator line of the same type.
// Every step is one IEEE operation in the element's precision, in a fixed
// order (the order is part of the result), so no step may be fused or
// reassociated; k, w and w + 1 are converted once per call.
#include "primitives/target_clones.hpp"
#include "qv_average_kernels.h"

#include <cstdint>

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
}  // namespace qv

#define QV_AVE_REAL_LAYOUT(L, T, SFX, STRIDED)                                                                    \
    QV_EXPORT QV_AVE_CLONES void npfpix##L##_recurseave##SFX(const T *src, T *dst, T *acc, std::uint32_t inc,                   \
                                               std::uint32_t accinc, size_t n, std::uint32_t k)                   \
    { qv::recurseave<T, STRIDED>(src, dst, acc, inc, accinc, n, k); }                                            \
    QV_EXPORT void npfpix##L##_recurseavep##SFX(const T *src, T *dst, T *acc, std::uint32_t inc,                  \
                                                std::uint32_t accinc, size_t n, std::uint32_t k, std::uint32_t w) \
    { qv::recurseavep<T, STRIDED>(src, dst, acc, inc, accinc, n, k, w); }                                        \
    QV_EXPORT void npfpix##L##_fifoave##SFX(const T *old, const T *nw, T *out, T *acc, std::uint32_t inc,         \
                                            std::uint32_t accinc, size_t n, std::uint32_t k)                      \
    { qv::fifoave<T, STRIDED>(old, nw, out, acc, inc, accinc, n, k); }

#define QV_AVE_REAL(L, T) QV_AVE_REAL_LAYOUT(L, T, _i, false) QV_AVE_REAL_LAYOUT(L, T, _n, true)
QV_FOR_REAL_ELEMENTS(QV_AVE_REAL)
