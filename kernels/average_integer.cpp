// Integer running-average kernels: recursive, weighted recursive and window
// averages of 8- or 16-bit data lines with 16- or 32-bit accumulator lines,
// each with a divisor k or a shift count s, contiguous or strided.
//
// Accumulator arithmetic is unsigned and wraps modulo the accumulator width
// (products included); a quotient is stored modulo the data width, and the
// recursive rules subtract that stored value from the accumulator. All sums
// and products are formed in unsigned 32-bit arithmetic, so no input can
// overflow a signed intermediate.
#include "qv_average_kernels.h"

#include <cstdint>

#include "kernels/average_lines.hpp"
#include "primitives/element_types.hpp"

namespace qv {
namespace {

// Quotient t >> s.
struct by_shift {
    u32 s;
    u32 operator()(u32 t) const { return t >> s; }
};

// Quotient t / k for k >= 2 and t < 2^16 (16-bit accumulators): with
// m = floor(2^32 / k) + 1 the error of t * m / 2^32 stays below 1/k, so the
// floor is exact; m fits 32 bits, so the widening product vectorises.
struct by_divisor16 {
    u32 m;
    explicit by_divisor16(u32 k) : m(static_cast<u32>((u64{1} << 32) / k + 1)) {}
    u32 operator()(u32 t) const { return static_cast<u32>((u64{t} * m) >> 32); }
};

// Quotient t / k for k >= 2 and any 32-bit t (32-bit accumulators), by the
// round-up reciprocal: with l = ceil(log2 k) and m = floor(2^32 (2^l - k) / k) + 1
// (which fits 32 bits), h = high half of m * t and q = (h + ((t - h) >> 1)) >> (l - 1)
// is exact for every t; all steps are 32-bit lane operations, so it vectorises.
struct by_divisor32 {
    u32 m;
    u32 sh;
    explicit by_divisor32(u32 k)
    {
        u32 l = 0;
        while (l < 32 && (u64{1} << l) < k) ++l;
        m = static_cast<u32>(((u64{1} << 32) * ((u64{1} << l) - k)) / k + 1);
        sh = l - 1;
    }
    u32 operator()(u32 t) const
    {
        const u32 h = static_cast<u32>((u64{t} * m) >> 32);
        return (h + ((t - h) >> 1)) >> sh;
    }
};

// w * q and (w + 1) * x for a weight given as a number ...
struct weight_mul {
    u32 w;
    u32 times_w(u32 q) const { return w * q; }
    u32 times_w1(u32 x) const { return (w + 1u) * x; }
};

// ... or as a shift count ws (w = 2^ws).
struct weight_shift {
    u32 ws;
    u32 times_w(u32 q) const { return q << ws; }
    u32 times_w1(u32 x) const { return (x << ws) + x; }
};

template <typename S, typename A, bool Strided, typename Q>
void recursive(const S *src, S *dst, A *acc, u32 inc, u32 accinc, u64 n, Q q)
{
    const avg_line<S, Strided> s(src, inc), d(dst, inc);
    const avg_line<A, Strided> a(acc, accinc);
    for (u64 i = 0; i < n; ++i) {
        const u32 t = static_cast<A>(u32{a.get(i)} + u32{s.get(i)});
        const S y = static_cast<S>(q(t));
        d.put(i, y);
        a.put(i, static_cast<A>(t - u32{y}));
    }
}

template <typename S, typename A, bool Strided, typename Q, typename W>
void weighted(const S *src, S *dst, A *acc, u32 inc, u32 accinc, u64 n, Q q, W w)
{
    const avg_line<S, Strided> s(src, inc), d(dst, inc);
    const avg_line<A, Strided> a(acc, accinc);
    for (u64 i = 0; i < n; ++i) {
        const u32 t0 = a.get(i);
        const u32 t1 = static_cast<A>(t0 - w.times_w(q(t0)));
        const u32 t2 = static_cast<A>(t1 + w.times_w1(s.get(i)));
        const S y = static_cast<S>(q(t2));
        d.put(i, y);
        a.put(i, static_cast<A>(t2 - u32{y}));
    }
}

template <typename S, typename A, bool Strided, typename Q>
void window(const S *old, const S *nw, S *out, A *acc, u32 inc, u32 accinc, u64 n, Q q)
{
    const avg_line<S, Strided> o(old, inc), e(nw, inc);
    const avg_line<A, Strided> a(acc, accinc);
    if (out == nullptr) {
        for (u64 i = 0; i < n; ++i) a.put(i, static_cast<A>(u32{a.get(i)} + u32{e.get(i)} - u32{o.get(i)}));
        return;
    }
    const avg_line<S, Strided> d(out, inc);
    for (u64 i = 0; i < n; ++i) {
        const u32 t = static_cast<A>(u32{a.get(i)} + u32{e.get(i)} - u32{o.get(i)});
        a.put(i, static_cast<A>(t));
        d.put(i, static_cast<S>(q(t)));
    }
}

// Runs `body` with the quotient functor for divisor k; a divisor of 0 acts as
// 1 (the kernels take no failure path), 1 is the identity.
template <typename A, typename F>
inline void with_divisor(u32 k, F &&body)
{
    if (k <= 1) body(by_shift{0});
    else if constexpr (sizeof(A) == 2) body(by_divisor16(k));
    else body(by_divisor32(k));
}

template <typename S, typename A, bool Strided>
void recurseave(const S *src, S *dst, A *acc, u32 inc, u32 accinc, u64 n, u32 k)
{
    with_divisor<A>(k, [&](auto q) { recursive<S, A, Strided>(src, dst, acc, inc, accinc, n, q); });
}

template <typename S, typename A, bool Strided>
void recurseave2(const S *src, S *dst, A *acc, u32 inc, u32 accinc, u64 n, u32 s)
{
    recursive<S, A, Strided>(src, dst, acc, inc, accinc, n, by_shift{s & 31});
}

template <typename S, typename A, bool Strided>
void recurseavep(const S *src, S *dst, A *acc, u32 inc, u32 accinc, u64 n, u32 k, u32 w)
{
    with_divisor<A>(k, [&](auto q) { weighted<S, A, Strided>(src, dst, acc, inc, accinc, n, q, weight_mul{w}); });
}

template <typename S, typename A, bool Strided>
void recurseavep2(const S *src, S *dst, A *acc, u32 inc, u32 accinc, u64 n, u32 s, u32 ws)
{
    weighted<S, A, Strided>(src, dst, acc, inc, accinc, n, by_shift{s & 31}, weight_shift{ws & 31});
}

template <typename S, typename A, bool Strided>
void fifoave(const S *old, const S *nw, S *out, A *acc, u32 inc, u32 accinc, u64 n, u32 k)
{
    with_divisor<A>(k, [&](auto q) { window<S, A, Strided>(old, nw, out, acc, inc, accinc, n, q); });
}

template <typename S, typename A, bool Strided>
void fifoave2(const S *old, const S *nw, S *out, A *acc, u32 inc, u32 accinc, u64 n, u32 s)
{
    window<S, A, Strided>(old, nw, out, acc, inc, accinc, n, by_shift{s & 31});
}

}  // namespace
}  // namespace qv

#define QV_AVE_LAYOUT(L, S, A, SFX, STRIDED)                                                                      \
    QV_EXPORT void npfpix##L##_recurseave##SFX(const S *src, S *dst, A *acc, std::uint32_t inc,                   \
                                               std::uint32_t accinc, size_t n, std::uint32_t k)                   \
    { qv::recurseave<S, A, STRIDED>(src, dst, acc, inc, accinc, n, k); }                                         \
    QV_EXPORT void npfpix##L##_recurseave2##SFX(const S *src, S *dst, A *acc, std::uint32_t inc,                  \
                                                std::uint32_t accinc, size_t n, std::uint32_t s)                  \
    { qv::recurseave2<S, A, STRIDED>(src, dst, acc, inc, accinc, n, s); }                                        \
    QV_EXPORT void npfpix##L##_recurseavep##SFX(const S *src, S *dst, A *acc, std::uint32_t inc,                  \
                                                std::uint32_t accinc, size_t n, std::uint32_t k, std::uint32_t w) \
    { qv::recurseavep<S, A, STRIDED>(src, dst, acc, inc, accinc, n, k, w); }                                     \
    QV_EXPORT void npfpix##L##_recurseavep2##SFX(const S *src, S *dst, A *acc, std::uint32_t inc,                 \
                                                 std::uint32_t accinc, size_t n, std::uint32_t s,                 \
                                                 std::uint32_t ws)                                                \
    { qv::recurseavep2<S, A, STRIDED>(src, dst, acc, inc, accinc, n, s, ws); }                                   \
    QV_EXPORT void npfpix##L##_fifoave##SFX(const S *old, const S *nw, S *out, A *acc, std::uint32_t inc,         \
                                            std::uint32_t accinc, size_t n, std::uint32_t k)                      \
    { qv::fifoave<S, A, STRIDED>(old, nw, out, acc, inc, accinc, n, k); }                                        \
    QV_EXPORT void npfpix##L##_fifoave2##SFX(const S *old, const S *nw, S *out, A *acc, std::uint32_t inc,        \
                                             std::uint32_t accinc, size_t n, std::uint32_t s)                     \
    { qv::fifoave2<S, A, STRIDED>(old, nw, out, acc, inc, accinc, n, s); }

#define QV_AVE_PAIR(L, S, A) QV_AVE_LAYOUT(L, S, A, _i, false) QV_AVE_LAYOUT(L, S, A, _n, true)

QV_AVE_PAIR(12, std::uint8_t, std::uint16_t)
QV_AVE_PAIR(14, std::uint8_t, std::uint32_t)
QV_AVE_PAIR(22, std::uint16_t, std::uint16_t)
QV_AVE_PAIR(24, std::uint16_t, std::uint32_t)
