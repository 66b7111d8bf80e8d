// Line resampling: linear interpolation (whole line and part form), nearest-neighbour
// stepping and the nearest-neighbour coordinate helpers and index lists.
//
// Output j of an nsrc -> ndst interpolation lies at source position j*(nsrc-1)/(ndst-1),
// kept as an index i and a fraction e in units of c = ndst-1 that advance by counters; a
// whole-numbered position k >= 1 is reached as i = k-1, e = c. A neighbour whose weight is
// 0 is never read, so a one-element source is not read past its end.
#include "qv_resample_kernels.h"

#include <cmath>

#include "primitives/element_types.hpp"

namespace qv {
namespace {

// Element k of a line at a byte increment.
template <typename T>
constexpr T max_of_or_zero()
{
    if constexpr (std::is_integral_v<T>) return max_of<T>;
    else return T{0};
}

template <typename T>
inline T elem(const T *p, i64 inc, u64 k) { return load_at<T>(byte_step(p, static_cast<i64>(k) * inc)); }
template <typename T>
inline void put(T *p, i64 inc, u64 k, T v) { store_at<T>(byte_step(p, static_cast<i64>(k) * inc), v); }

// Exact truncated quotient num / c for num below 2^53 (num at most c*top + c), through a
// double reciprocal and one correction step; below 2^24 a float quotient is already exact.
struct divider {
    u64 c;
    double inv;
    float cf;
    bool small;
    divider(u64 cc, u64 top)
        : c(cc), inv(1.0 / static_cast<double>(cc)), cf(static_cast<float>(cc)), small(cc * (top + 1) < (u64{1} << 24)) {}
    u64 operator()(u64 num) const
    {
        if (small) return static_cast<u64>(static_cast<std::int32_t>(static_cast<float>(static_cast<std::int32_t>(num)) / cf));
        u64 q = static_cast<u64>(static_cast<double>(num) * inv);
        if (q * c > num) --q;
        else if ((q + 1) * c <= num) ++q;
        return q;
    }
};

// Weighted value ((c - e)*a + e*b + floor(c/2)) / c for integers, ((c - e)*a + e*b) / c in
// the element's precision for reals.
template <typename T>
inline T blend(T a, T b, u64 e, u64 c, const divider &div)
{
    if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(div((c - e) * a + e * b + (c >> 1)));
    } else {
        return ((static_cast<T>(c - e) * a + static_cast<T>(e) * b) / static_cast<T>(c));
    }
}

template <typename T>
inline void linterp(const T *src, T *dst, i64 sinc, i64 dinc, u64 nsrc, u64 ndst)
{
    if (nsrc == 0 || ndst == 0) return;
    if (ndst == 1) { put(dst, dinc, 0, elem(src, sinc, 0)); return; }
    const u64 c = ndst - 1;
    const u64 step = nsrc - 1;
    const divider div(c, std::is_integral_v<T> ? static_cast<u64>(max_of_or_zero<T>()) : 0);
    // The position advances by step/c: a whole part and a remainder, split once per line.
    // e is kept in 0..c-1, so a whole-numbered position k is held as i = k, e = 0 (the same
    // value as i = k-1, e = c) and only elements with a nonzero weight are read.
    const u64 whole = step / c, part = step % c;
    u64 i = 0, e = 0;
    for (u64 j = 0; j <= c; ++j) {
        const T a = elem(src, sinc, i);
        const T b = e == 0 ? a : elem(src, sinc, i + 1);
        put(dst, dinc, j, blend(a, b, e, c, div));
        i += whole;
        e += part;
        if (e >= c) { e -= c; ++i; }
    }
}

// Part form: src holds source elements srcstart .. srcstart+srclen-1. An output is computed
// from the held elements that carry weight (element i when e < c, element i+1 when e > 0)
// and is 0 when one of them is not held.
template <typename T>
inline void linterps(const T *src, T *dst, i64 sinc, i64 dinc, u64 nsrc, u64 ndst, u64 srcstart, u64 srclen,
                     u64 dststart, u64 dstlen)
{
    if (nsrc == 0 || ndst == 0) return;
    // A single output is the first held element; nothing is read or written for empty parts.
    if (ndst == 1) {
        if (srclen != 0 && dstlen != 0) put(dst, dinc, 0, elem(src, sinc, 0));
        return;
    }
    const u64 c = ndst - 1;
    const u64 step = nsrc - 1;
    const divider div(c, std::is_integral_v<T> ? static_cast<u64>(max_of_or_zero<T>()) : 0);
    const u64 p = dststart * step;
    u64 i = p / c, e = p % c;
    auto held = [&](u64 k) { return k >= srcstart && k - srcstart < srclen; };
    for (u64 j = 0; j < dstlen; ++j) {
        const bool needa = e < c, needb = e > 0;
        T v = 0;
        if ((!needa || held(i)) && (!needb || held(i + 1))) {
            const T a = needa ? elem(src, sinc, i - srcstart) : T{0};
            const T b = needb ? elem(src, sinc, i + 1 - srcstart) : T{0};
            v = blend(a, b, e, c, div);
        }
        put(dst, dinc, j, v);
        e += step;
        while (e > c) { e -= c; ++i; }
    }
}

// Nearest-neighbour stepping: calls visit(j, s) with the source index s of every output j.
// Enlarging, s advances at most once per output. Reducing, s is the smallest q >= 0 with
// q (ndst - 1) >= j (nsrc - 1) - floor(ndst / 2), i.e. floor((j (nsrc - 1) + ceil(ndst / 2) - 2)
// / (ndst - 1)) for j >= 1; the quotient and remainder of that numerator are carried from one
// output to the next (it grows by nsrc - 1 each time), so the cost follows the outputs, not
// the source length, and nothing overflows.
template <typename F>
inline void nearest_walk(u64 nsrc, u64 ndst, F visit)
{
    if (nsrc == 0 || ndst == 0) return;
    if (ndst == 1) { visit(u64{0}, u64{0}); return; }
    if (ndst >= nsrc) {
        const i64 ns = static_cast<i64>(nsrc), nd = static_cast<i64>(ndst);
        u64 s = 0;
        i64 err = -nd;
        for (u64 j = 0; j < ndst; ++j) {
            visit(j, s);
            err += ns;
            if (err >= 0) { ++s; err -= nd; }
        }
        return;
    }
    // Here 2 <= ndst < nsrc; output 0 takes source 0.
    visit(u64{0}, u64{0});
    const u64 d = ndst - 1, step = nsrc - 1;
    const u64 big = step / d, rem = step % d;
    const u64 first = step + (ndst + 1) / 2 - 2;  // numerator for j = 1 (nsrc >= 3 when ndst == 2)
    u64 q = first / d, r = first % d;
    for (u64 j = 1; j < ndst; ++j) {
        visit(j, q);
        q += big;
        r += rem;
        if (r >= d) { r -= d; ++q; }
    }
}

// Largest integer whose square stays below 2^63: products of two factors below it cannot
// overflow a signed 64-bit integer.
constexpr i64 sqrtlongmax = 3037000499;

// Truncating conversion of a real to int, saturated at the int range.
inline int to_int(double v)
{
    if (!(v > -2147483649.0)) return v != v ? 0 : INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<int>(v);
}

}  // namespace
}  // namespace qv

using qv::i64;
using qv::u16;
using qv::u32;
using qv::u64;
using qv::u8;

#define QV_DEFINE_LINTERP(L, T)                                                                       \
    QV_EXPORT void npfpix##L##_linterp(const T *src, T *dst, u64 nsrc, u64 ndst)                      \
    { qv::linterp<T>(src, dst, sizeof(T), sizeof(T), nsrc, ndst); }                                   \
    QV_EXPORT void npfpix##L##_linterp_n(const T *src, T *dst, i64 srcinc, i64 dstinc, u64 nsrc, u64 ndst) \
    { qv::linterp<T>(src, dst, srcinc, dstinc, nsrc, ndst); }
QV_DEFINE_LINTERP(1, u8)
QV_DEFINE_LINTERP(2, u16)
QV_DEFINE_LINTERP(f, float)
QV_DEFINE_LINTERP(d, double)

#define QV_DEFINE_LINTERPS(L, T)                                                                      \
    QV_EXPORT void npfpix##L##_linterps(const T *src, T *dst, u64 nsrc, u64 ndst, u64 srcstart,       \
                                        u64 srclen, u64 dststart, u64 dstlen)                         \
    { qv::linterps<T>(src, dst, sizeof(T), sizeof(T), nsrc, ndst, srcstart, srclen, dststart, dstlen); } \
    QV_EXPORT void npfpix##L##_linterps_n(const T *src, T *dst, i64 srcinc, i64 dstinc, u64 nsrc,     \
                                          u64 ndst, u64 srcstart, u64 srclen, u64 dststart, u64 dstlen) \
    { qv::linterps<T>(src, dst, srcinc, dstinc, nsrc, ndst, srcstart, srclen, dststart, dstlen); }
QV_DEFINE_LINTERPS(1, u8)
QV_DEFINE_LINTERPS(2, u16)

QV_EXPORT void npfpix1_lintern(const u8 *src, u8 *dst, u64 nsrc, u64 ndst)
{
    qv::nearest_walk(nsrc, ndst, [&](u64 j, u64 s) { dst[j] = src[s]; });
}

QV_EXPORT void npfpix1_lintern_n(const u8 *src, u8 *dst, i64 srcinc, i64 dstinc, u64 nsrc, u64 ndst)
{
    qv::nearest_walk(nsrc, ndst, [&](u64 j, u64 s) { qv::put(dst, dstinc, j, qv::elem(src, srcinc, s)); });
}

QV_EXPORT pfpix0_quotrem pfpix0_linterncoord0(size_t nsrc, size_t ndst, int j)
{
    const u64 jj = static_cast<u64>(static_cast<i64>(j));
    if (nsrc == 0 || ndst == 0 || ndst == 1) return {0, jj};
    if (ndst >= nsrc) {
        const u64 q = jj * nsrc;
        return {q / ndst, q % ndst};
    }
    const u64 q = jj * (nsrc - 1) + ((ndst - 2) >> 1);
    return {q / (ndst - 1), q % (ndst - 1)};
}

QV_EXPORT void pfpix0_linterncoord1(size_t nsrc, size_t ndst, int i, int *first, int *last)
{
    using qv::sqrtlongmax;
    if (nsrc == 0 || ndst == 0 || nsrc == 1) { *first = *last = 0; return; }
    const i64 ii = i;
    if (ndst >= nsrc) {
        if (ii + 1 < sqrtlongmax && nsrc - 1 + ndst < static_cast<u64>(sqrtlongmax)) {
            const i64 ns = static_cast<i64>(nsrc), nd = static_cast<i64>(ndst);
            *first = static_cast<int>((ns - 1 + nd * ii) / ns);
            *last = static_cast<int>((ns - 1 + nd * (ii + 1)) / ns - 1);
        } else {
            const double ns = static_cast<double>(nsrc), nd = static_cast<double>(ndst);
            *first = qv::to_int((ii * nd + (ns - 1.0)) / ns);
            *last = static_cast<int>(static_cast<i64>(qv::to_int(((ii + 1) * nd + (ns - 1.0)) / ns)) - 1);
        }
        return;
    }
    if (ii < sqrtlongmax && ndst - 1 < static_cast<u64>(sqrtlongmax) && nsrc - 1 < static_cast<u64>(sqrtlongmax)) {
        const i64 ns = static_cast<i64>(nsrc), nd = static_cast<i64>(ndst);
        *first = *last = static_cast<int>(((ns >> 1) + ii * (nd - 1)) / (ns - 1));
    } else {
        const double ns1 = static_cast<double>(nsrc - 1), nd1 = static_cast<double>(ndst - 1);
        *first = *last = qv::to_int((nd1 * ii + (1.0 + ns1) * 0.5) / ns1);
    }
}

QV_EXPORT void pfpix0_linternnlist(u32 *list, size_t nsrc, size_t ndst, int scale, int deltas)
{
    const u32 sc = static_cast<u32>(scale);
    if (nsrc == ndst) {
        // Equal sizes pick every pixel in order (what the walk below gives), in
        // a loop without the walk's carried error.
        for (size_t j = 0; j < ndst; ++j) list[j] = deltas ? (j ? sc : 0u) : sc * static_cast<u32>(j);
        return;
    }
    u64 prev = 0;
    qv::nearest_walk(nsrc, ndst, [&](u64 j, u64 s) {
        list[j] = sc * static_cast<u32>(deltas ? s - prev : s);
        prev = s;
    });
}

QV_EXPORT void pfpix0_linternflist(u32 *list, size_t nsrc, size_t ndst, size_t scale, int deltas)
{
    if (nsrc == 0 || ndst == 0) return;
    pfpix0_linternnlist(list, nsrc, ndst, 1, 0);
    for (u64 k = 1; k + 1 < ndst; ++k) {
        const u32 prev = list[k - 1], cur = list[k], next = list[k + 1];
        if (((prev ^ cur) & 1) != 0 || ((cur ^ next) & 1) != 0 || prev == next) continue;
        if (prev == cur) list[k] = cur + 1;
        else if (next == cur) list[k] = cur - 1;
        else {
            const i64 d1 = static_cast<i64>(cur) - prev, d2 = static_cast<i64>(next) - cur;
            if (d1 > d2) list[k] = cur - 1;
            else if (d1 < d2) list[k] = cur + 1;
            else list[k] = (cur & 2) ? cur + 1 : cur - 1;
        }
    }
    if (deltas)
        for (u64 k = ndst - 1; k >= 1; --k) list[k] -= list[k - 1];
    if (scale != 1)
        for (u64 k = 0; k < ndst; ++k) list[k] *= static_cast<u32>(scale);
}
