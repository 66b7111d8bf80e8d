// Pair kernels of the float and double element types: dst[k] = dst[k] op src[k],
// computed in the element's precision with the operations in the order written
// below (the order fixes the rounding). Bounded kernels clamp at the block's
// high and low values.
#include "qv_pair_kernels.h"

#include <cstdint>
#include <cstring>

#include "kernels/pair_loop.hpp"
#include "primitives/element_types.hpp"

namespace qv {
namespace {

template <typename T>
void add(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return D + S; }); }
template <typename T>
void sub(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return D - S; }); }
template <typename T>
void sub1(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return S - D; }); }
template <typename T>
void ave(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return (D + S) * T(0.5); }); }
// A NaN on either side keeps D.
template <typename T>
void min(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return S < D ? S : D; }); }
template <typename T>
void max(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { return S > D ? S : D; }); }

// One-sided bounds: a NaN sum or difference passes.
template <typename T>
void addb(const T *s, const T *in, T *d, size_t n, const T *p)
{
    const T high = p[0];
    pair_map(s, in, d, n, [high](T D, T S) { T v = D + S; return high < v ? high : v; });
}
template <typename T, bool Swap>
void subb(const T *s, const T *in, T *d, size_t n, const T *p)
{
    const T low = p[1];
    pair_map(s, in, d, n, [low](T D, T S) { T v = Swap ? S - D : D - S; return low > v ? low : v; });
}
template <typename T>
void suba(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { T v = D - S; return v < 0 ? -v : v; }); }
template <typename T>
void suba1(const T *s, const T *in, T *d, size_t n) { pair_map(s, in, d, n, [](T D, T S) { T v = S - D; return v < 0 ? -v : v; }); }

// Centred difference: half the difference plus half the high value.
template <typename T, bool Swap>
void subc(const T *s, const T *in, T *d, size_t n, const T *p)
{
    const T centre = p[0] * T(0.5);
    pair_map(s, in, d, n, [centre](T D, T S) { return (Swap ? S - D : D - S) * T(0.5) + centre; });
}

// CH: clamp of the gain differences. Below high, raised to low; at or above
// high, or NaN, high (low when the bounds are crossed).
template <typename T>
inline T clamp_high_first(T v, T high, T low)
{
    T top = low > high ? low : high;
    T in = low > v ? low : v;
    return v < high ? in : top;
}
// CL: clamp of the product and the ratio. Below low, low (high when the bounds
// are crossed); above high, high; a NaN passes.
template <typename T>
inline T clamp_low_first(T v, T high, T low)
{
    T bottom = low > high ? high : low;
    T upper = v > high ? high : v;
    return v < low ? bottom : upper;
}

template <typename T, typename Form>
void gain(const T *s, const T *in, T *d, size_t n, const T *p, Form form)
{
    const T high = p[0], low = p[1], h = high * T(0.5);
    pair_map(s, in, d, n, [=](T D, T S) { return clamp_high_first<T>(form(D, S, h), high, low); });
}
#define QV_GAIN_FORM(name, expr) \
    template <typename T> \
    void name(const T *s, const T *in, T *d, size_t n, const T *p) \
    { gain<T>(s, in, d, n, p, [](T D, T S, [[maybe_unused]] T h) { return expr; }); }
QV_GAIN_FORM(subd, (D + D) - S)
QV_GAIN_FORM(subd1, ((D - S) + (D - S)) + D)
QV_GAIN_FORM(subd2, (D - S) * T(4) + D)
QV_GAIN_FORM(sube, (D - S) + h)
QV_GAIN_FORM(sube1, (S - D) + h)
QV_GAIN_FORM(subf, ((D - S) + (D - S)) + h)
QV_GAIN_FORM(subf1, ((S - D) + (S - D)) + h)
#undef QV_GAIN_FORM

// {a, b, c, d, div, high, low}: CL(((S a + b)(D c + d)) / div), a zero div acting as 1.
template <typename T>
void prodb(const T *s, const T *in, T *d, size_t n, const T *p)
{
    const T a = p[0], b = p[1], c = p[2], dd = p[3];
    const T div = p[4] == T(0) ? T(1) : p[4];
    const T high = p[5], low = p[6];
    pair_map(s, in, d, n, [=](T D, T S) { return clamp_low_first<T>(((S * a + b) * (D * c + dd)) / div, high, low); });
}

// {a, b, c, d, high, low}: high where S c + d is zero, else CL((D a + b) / (S c + d)).
template <typename T>
void ratiob(const T *s, const T *in, T *d, size_t n, const T *p)
{
    const T a = p[0], b = p[1], c = p[2], dd = p[3];
    const T high = p[4], low = p[5];
    pair_map(s, in, d, n, [=](T D, T S) {
        T m = S * c + dd;
        T v = clamp_low_first<T>((D * a + b) / (m == T(0) ? T(1) : m), high, low);
        return m == T(0) ? high : v;
    });
}

// Components are copied as their bit patterns.
template <typename T>
inline void copy_bits(T *to, const T *from, size_t count) { std::memcpy(to, from, count * sizeof(T)); }

// Pixels of `count` components, count = the block's first field widened to double,
// plus 0.25, truncated. A count below 1 (or NaN, or beyond any line) describes no
// whole pixel and leaves dst alone.
template <typename T, bool ZeroKey>
void overlay(const T *s, const T *, T *d, size_t n, const T *p)
{
    const double c = double(p[0]) + 0.25;
    if (!(c >= 1.0 && c < 18446744073709551616.0)) return;
    const size_t K = size_t(c);
    const size_t npix = n / K;
    const T *key = p + 1;
    for (size_t j = 0; j < npix; ++j) {
        const T *sp = s + K * j;
        bool differ = false;
        for (size_t i = 0; i < K; ++i) differ |= ZeroKey ? !(sp[i] == T(0)) : !(sp[i] == key[i]);
        if (differ) copy_bits(d + K * j, sp, K);
    }
}

}  // namespace
}  // namespace qv

// Real kernels read a block of their own element type.
#define QV_PAIR_BLOCK_TYPE(T) T

#define QV_DEFINE_REAL_PAIR(L, T) \
    QV_PAIR_PLAIN(L, T, pairadd, add) \
    QV_PAIR_PLAIN(L, T, pairsub, sub) \
    QV_PAIR_PLAIN(L, T, pairsub1, sub1) \
    QV_PAIR_PLAIN(L, T, pairave, ave) \
    QV_PAIR_PLAIN(L, T, pairmin, min) \
    QV_PAIR_PLAIN(L, T, pairmax, max) \
    QV_PAIR_BLOCK(L, T, pairaddb, addb<T>) \
    QV_PAIR_BLOCK(L, T, pairsubb, subb<T, false>) \
    QV_PAIR_BLOCK(L, T, pairsubb1, subb<T, true>) \
    QV_PAIR_PLAIN(L, T, pairsuba, suba) \
    QV_PAIR_PLAIN(L, T, pairsuba1, suba1) \
    QV_PAIR_BLOCK(L, T, pairsubc, subc<T, false>) \
    QV_PAIR_BLOCK(L, T, pairsubc1, subc<T, true>) \
    QV_PAIR_BLOCK(L, T, pairsubd, subd<T>) \
    QV_PAIR_BLOCK(L, T, pairsubd1, subd1<T>) \
    QV_PAIR_BLOCK(L, T, pairsubd2, subd2<T>) \
    QV_PAIR_BLOCK(L, T, pairsube, sube<T>) \
    QV_PAIR_BLOCK(L, T, pairsube1, sube1<T>) \
    QV_PAIR_BLOCK(L, T, pairsubf, subf<T>) \
    QV_PAIR_BLOCK(L, T, pairsubf1, subf1<T>) \
    QV_PAIR_BLOCK(L, T, pairprodb, prodb<T>) \
    QV_PAIR_BLOCK(L, T, pairratiob, ratiob<T>) \
    QV_PAIR_BLOCK(L, T, pairoverlay, overlay<T, false>) \
    QV_PAIR_BLOCK(L, T, pairoverlaz, overlay<T, true>)
QV_FOR_REAL_ELEMENTS(QV_DEFINE_REAL_PAIR)

// Three-operand forms: every kernel of one element at a time (the overlays
// work on whole pixels in place and have none).
namespace {
struct three_row {
    qvip8pairfunc k2;
    qv::pair3_fn k3;
};
#define QV_REAL_THREE_ROWS(L, T) \
    QV_PAIR_THREE_ROW(L, pairadd) QV_PAIR_THREE_ROW(L, pairsub) QV_PAIR_THREE_ROW(L, pairsub1) \
    QV_PAIR_THREE_ROW(L, pairave) QV_PAIR_THREE_ROW(L, pairmin) QV_PAIR_THREE_ROW(L, pairmax) \
    QV_PAIR_THREE_ROW(L, pairaddb) QV_PAIR_THREE_ROW(L, pairsubb) QV_PAIR_THREE_ROW(L, pairsubb1) \
    QV_PAIR_THREE_ROW(L, pairsuba) QV_PAIR_THREE_ROW(L, pairsuba1) QV_PAIR_THREE_ROW(L, pairsubc) \
    QV_PAIR_THREE_ROW(L, pairsubc1) QV_PAIR_THREE_ROW(L, pairsubd) QV_PAIR_THREE_ROW(L, pairsubd1) \
    QV_PAIR_THREE_ROW(L, pairsubd2) QV_PAIR_THREE_ROW(L, pairsube) QV_PAIR_THREE_ROW(L, pairsube1) \
    QV_PAIR_THREE_ROW(L, pairsubf) QV_PAIR_THREE_ROW(L, pairsubf1) QV_PAIR_THREE_ROW(L, pairprodb) \
    QV_PAIR_THREE_ROW(L, pairratiob)
const three_row real_three[] = {QV_FOR_REAL_ELEMENTS(QV_REAL_THREE_ROWS)};
#undef QV_REAL_THREE_ROWS
}  // namespace

qv::pair3_fn qv::pair_three_real(qvip8pairfunc k) { QV_PAIR_THREE_LOOKUP(real_three, k); }
