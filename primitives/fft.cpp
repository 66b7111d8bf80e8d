// Single-precision Fourier transforms.
// - Lengths 2^a 3^b 5^c from 32 on (powers of two included; on the radix-2 path up to
//   2^20): self-sorting passes of radix 4, 8, 2, 3 and 5 on vectors, with float twiddles
//   prepared once per length and sign and kept, shared by all threads, for the next calls
//   (within kept_plan_bytes and kept_chirp_bytes; tables larger than those are made for
//   each call or hold). The caller's table is not read on this path.
// - Other lengths above 128, of any size: a chirp convolution through such a transform.
// - The rest: an in-place radix-2 FFT (up to 2^13 points on vectors with a twiddle table
//   built at compile time, longer ones with double twiddle recurrences), and for other
//   lengths a mixed-radix transform over the caller's table of n-th roots (radices 4, 2,
//   3, 5, 7, ..., each factor's butterfly a small direct DFT), or the direct O(n^2) DFT
//   when n is prime. These also serve when memory for the prepared tables runs out.
// - A real-input FFT through a half-length complex FFT.
#include "primitives/target_clones.hpp"
#include "qv_fft.h"
#include "primitives/fft.hpp"
#include "primitives/reference_switch.hpp"

#include <pthread.h>
#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"

namespace {

constexpr double pi = 3.14159265358979323846;

// Radix-2 lengths the routines accept: 2^1 .. 2^40 complex values.
inline bool radix2_ok(int m) { return m > 0 && m <= 40; }

void bit_reverse(float *d, size_t n)
{
    // j runs through the bit-reversed counterparts of i; each pair is swapped once.
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i < j) {
            float r = d[2 * i], m = d[2 * i + 1];
            d[2 * i] = d[2 * j];
            d[2 * i + 1] = d[2 * j + 1];
            d[2 * j] = r;
            d[2 * j + 1] = m;
        }
        size_t bit = n >> 1;
        while (bit && (j & bit)) { j ^= bit; bit >>= 1; }
        j |= bit;
    }
}

// X[k] = sum x[j] e^(+2 pi i jk/N). For stage s (half span h = 2^(s-1)) the twiddle of
// butterfly offset j is e^(i pi j/h), advanced from (1, 0) by complex multiplication with
// (cos(pi/h), sin(pi/h)) in double. Each butterfly forms t = q w in double, rounds it to
// float, and sets q = p - t, p = p + t in float. The twiddles of a run of offsets are
// produced first (in the order of the recurrence, so their values do not change) and then
// applied block by block, which keeps the inner loop on contiguous data.
void radix2(float *d, int m, const double *tw)
{
    constexpr size_t run = 256;
    double wbuf[2 * run];
    const size_t n = size_t{1} << m;
    bit_reverse(d, n);
    for (int s = 1; s <= m; ++s) {
        const size_t h = size_t{1} << (s - 1), le = h << 1;
        const double cr = tw[s], ci = tw[m + 1 + s];
        double wr = 1.0, wi = 0.0;
        for (size_t j0 = 0; j0 < h; j0 += run) {
            const size_t jn = h - j0 < run ? h - j0 : run;
            for (size_t j = 0; j < jn; ++j) {
                wbuf[2 * j] = wr;
                wbuf[2 * j + 1] = wi;
                const double t = wr;
                wr = t * cr - wi * ci;
                wi = t * ci + wi * cr;
            }
            for (size_t b = j0; b < n; b += le) {
                float *a = d + 2 * b, *q = d + 2 * (b + h);
                for (size_t j = 0; j < jn; ++j) {
                    const double qr = q[2 * j], qi = q[2 * j + 1];
                    const double vr = wbuf[2 * j], vi = wbuf[2 * j + 1];
                    const float tr = static_cast<float>(qr * vr - qi * vi);
                    const float ti = static_cast<float>(qr * vi + qi * vr);
                    q[2 * j] = a[2 * j] - tr;
                    q[2 * j + 1] = a[2 * j + 1] - ti;
                    a[2 * j] += tr;
                    a[2 * j + 1] += ti;
                }
            }
        }
    }
}


// ---- Vectorised radix-2 for up to 2^13 points ------------------------------------------

constexpr int fast_max_m = 13;
constexpr size_t fast_max_half = size_t{1} << (fast_max_m - 1);

// sin and cos of x in [0, pi/2] by their series (double precision), for tables built
// while compiling.
constexpr double series_sin(double x)
{
    double term = x, sum = x;
    for (int k = 1; k < 30; ++k) {
        term *= -x * x / ((2.0 * k) * (2.0 * k + 1));
        sum += term;
    }
    return sum;
}
constexpr double series_cos(double x)
{
    double term = 1, sum = 1;
    for (int k = 1; k < 30; ++k) {
        term *= -x * x / ((2.0 * k - 1) * (2.0 * k));
        sum += term;
    }
    return sum;
}

// e^(i pi j/h) for j < h and h = 1, 2, 4, ... 2^12, the twiddles of stage h at entries
// h - 1 .. 2h - 2, as float pairs; each value is the double value rounded once.
struct stage_table {
    float v[2 * (2 * fast_max_half - 1)];
};
constexpr stage_table make_stage_table()
{
    stage_table t{};
    for (size_t h = 1; h <= fast_max_half; h <<= 1)
        for (size_t j = 0; j < h; ++j) {
            const bool upper = 2 * j > h;  // angle above pi/2: mirror about pi/2
            const size_t jj = upper ? h - j : j;
            const double x = pi * static_cast<double>(jj) / static_cast<double>(h);
            double c, s;
            if (4 * jj <= h) {
                c = series_cos(x);
                s = series_sin(x);
            } else {  // pi/4 < x <= pi/2: from the complementary angle
                const double y = pi / 2 - x;
                c = series_sin(y);
                s = series_cos(y);
            }
            t.v[2 * (h - 1 + j)] = static_cast<float>(upper ? -c : c);
            t.v[2 * (h - 1 + j) + 1] = static_cast<float>(s);
        }
    return t;
}
constexpr stage_table stage_twiddles = make_stage_table();

// Bit reversal of 8-bit values.
struct rev8_table {
    std::uint8_t v[256];
};
constexpr rev8_table make_rev8()
{
    rev8_table t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r |= 1 << (7 - b);
        t.v[i] = static_cast<std::uint8_t>(r);
    }
    return t;
}
constexpr rev8_table rev8 = make_rev8();

// The vector helpers are always inlined into the cloned transform, so their
// argument passing never crosses a function boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float v8f __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));
// Lanes of one vector in the order given (GCC and clang spell it differently).
#if defined(__clang__)
#define QV_SHUFFLE8(v, ...) __builtin_shufflevector(v, v, __VA_ARGS__)
#else
#define QV_SHUFFLE8(v, ...) __builtin_shuffle(v, v8i{__VA_ARGS__})
#endif

__attribute__((always_inline)) inline v8f load8(const float *p)
{
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void store8(float *p, v8f v) { std::memcpy(p, &v, sizeof v); }

// Four complex products q * w at once.
__attribute__((always_inline)) inline v8f cmul(v8f q, v8f w)
{
    const v8f wr = QV_SHUFFLE8(w, 0, 0, 2, 2, 4, 4, 6, 6);
    const v8f wi = QV_SHUFFLE8(w, 1, 1, 3, 3, 5, 5, 7, 7);
    const v8f qs = QV_SHUFFLE8(q, 1, 0, 3, 2, 5, 4, 7, 6);
    const v8f sg = {-1, 1, -1, 1, -1, 1, -1, 1};
    return q * wr + qs * wi * sg;
}

// X[k] = sum x[j] e^(+2 pi i jk/n), n = 2^m, 2 <= n <= 2^13, in place.
QV_V3_CLONES void radix2_fast(float *d, int m)
{
    const size_t n = size_t{1} << m;
    std::uint64_t *c = reinterpret_cast<std::uint64_t *>(d);  // one complex value per word
    for (size_t i = 0; i < n; ++i) {
        const size_t r = ((size_t{rev8.v[i & 255]} << 8) | rev8.v[(i >> 8) & 255]) >> (16 - m);
        if (i < r) {
            std::uint64_t t;
            std::memcpy(&t, c + i, 8);
            std::memcpy(c + i, c + r, 8);
            std::memcpy(c + r, &t, 8);
        }
    }
    size_t h = 1;
    if (m >= 2) {
        // Stages 1 and 2 together on groups of four values (twiddles 1 and i).
        for (size_t g = 0; g < n; g += 4) {
            float *a = d + 2 * g;
            const float a0r = a[0] + a[2], a0i = a[1] + a[3], a1r = a[0] - a[2], a1i = a[1] - a[3];
            const float b0r = a[4] + a[6], b0i = a[5] + a[7], b1r = a[4] - a[6], b1i = a[5] - a[7];
            a[0] = a0r + b0r;
            a[1] = a0i + b0i;
            a[4] = a0r - b0r;
            a[5] = a0i - b0i;
            a[2] = a1r - b1i;
            a[3] = a1i + b1r;
            a[6] = a1r + b1i;
            a[7] = a1i - b1r;
        }
        h = 4;
    } else {
        const float r0 = d[0], i0 = d[1];
        d[0] = r0 + d[2];
        d[1] = i0 + d[3];
        d[2] = r0 - d[2];
        d[3] = i0 - d[3];
        return;
    }
    // Two stages at a time (h and 2h) while both remain: one pass over the data.
    const v8f sgi = {-1, 1, -1, 1, -1, 1, -1, 1};
    for (; 4 * h <= n; h <<= 2) {
        const float *wa = stage_twiddles.v + 2 * (h - 1), *wb = stage_twiddles.v + 2 * (2 * h - 1);
        for (size_t b = 0; b < n; b += 4 * h) {
            float *x0 = d + 2 * b, *x1 = x0 + 2 * h, *x2 = x1 + 2 * h, *x3 = x2 + 2 * h;
            for (size_t j = 0; j < h; j += 4) {
                const v8f a = load8(wa + 2 * j), w = load8(wb + 2 * j);
                const v8f v0 = load8(x0 + 2 * j), t1 = cmul(load8(x1 + 2 * j), a);
                const v8f v2 = load8(x2 + 2 * j), t3 = cmul(load8(x3 + 2 * j), a);
                const v8f y0 = v0 + t1, y1 = v0 - t1, y2 = v2 + t3, y3 = v2 - t3;
                const v8f u2 = cmul(y2, w), u3w = cmul(y3, w);
                // The twiddle of y3 is i times that of y2.
                const v8f u3 = QV_SHUFFLE8(u3w, 1, 0, 3, 2, 5, 4, 7, 6) * sgi;
                store8(x0 + 2 * j, y0 + u2);
                store8(x2 + 2 * j, y0 - u2);
                store8(x1 + 2 * j, y1 + u3);
                store8(x3 + 2 * j, y1 - u3);
            }
        }
    }
    for (; h < n; h <<= 1) {
        const float *w = stage_twiddles.v + 2 * (h - 1);
        for (size_t b = 0; b < n; b += 2 * h) {
            float *p = d + 2 * b, *q = d + 2 * (b + h);
            for (size_t j = 0; j < h; j += 4) {
                const v8f t = cmul(load8(q + 2 * j), load8(w + 2 * j));
                const v8f u = load8(p + 2 * j);
                store8(p + 2 * j, u + t);
                store8(q + 2 * j, u - t);
            }
        }
    }
}

// ---- Self-sorting transform for lengths 2^a 3^b 5^c ------------------------------------
//
// X[k] = sum x[j] e^(S 2 pi i jk/n) (S = +1 or -1) as a sequence of passes with radices
// 4, 8, 2, 3 and 5, each reading one buffer and writing another (no bit reversal). Pass t
// with radix r, stride s (the product of the earlier radices), L = n/s and m = L/r maps
//   a_k = x[q + s (p + k m)], k < r,   to   y[q + s (r p + j)] = w_L^(j p) sum_k a_k w_r^(jk)
// for p < m, q < s, where w_L = e^(S 2 pi i/L). When s >= 4 the loop runs over q four
// values at a time with the twiddles of p broadcast; a pass with s < 4 (the first one or
// two) runs over i = q + s p, whose inputs are contiguous, with one twiddle per lane.
// Passes are out of place, so a last group of four may overlap the one before it.

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4l __attribute__((vector_size(32)));
#if defined(__clang__)
#define QV_SHUFFLE4D(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define QV_SHUFFLE4D(a, b, ...) __builtin_shuffle(a, b, v4l{__VA_ARGS__})
#endif

__attribute__((always_inline)) inline v8f swap_ri(v8f z) { return QV_SHUFFLE8(z, 1, 0, 3, 2, 5, 4, 7, 6); }

// z times S i.
template <int S>
__attribute__((always_inline)) inline v8f mul_i(v8f z)
{
    const v8f sg = S > 0 ? v8f{-1, 1, -1, 1, -1, 1, -1, 1} : v8f{1, -1, 1, -1, 1, -1, 1, -1};
    return swap_ri(z) * sg;
}

// q times w, w given as (wr, wr) and (-wi, wi) per value.
__attribute__((always_inline)) inline v8f cmul_split(v8f q, v8f wr, v8f wis) { return q * wr + swap_ri(q) * wis; }

// DFT of r values in place (a[j] = sum_k a[k] w_r^(jk), w_r = e^(S 2 pi i/r)).
template <int R, int S>
__attribute__((always_inline)) inline void butterfly(v8f *a)
{
    if constexpr (R == 2) {
        const v8f t = a[0];
        a[0] = t + a[1];
        a[1] = t - a[1];
    } else if constexpr (R == 4) {
        const v8f s0 = a[0] + a[2], d0 = a[0] - a[2], s1 = a[1] + a[3], d1 = mul_i<S>(a[1] - a[3]);
        a[0] = s0 + s1;
        a[2] = s0 - s1;
        a[1] = d0 + d1;
        a[3] = d0 - d1;
    } else if constexpr (R == 3) {
        constexpr float h = 0.866025403784438646763723170752936183f;  // sin(2 pi/3)
        const v8f t = a[1] + a[2], d = mul_i<S>(a[1] - a[2]) * h;
        const v8f mm = a[0] - t * 0.5f;
        a[0] = a[0] + t;
        a[1] = mm + d;
        a[2] = mm - d;
    } else if constexpr (R == 8) {
        // Two DFTs of 4 (even and odd inputs) joined with w_8^j, w_8 = (1 + S i)/sqrt 2.
        constexpr float h = 0.707106781186547524400844362104849039f;
        v8f e[4] = {a[0], a[2], a[4], a[6]}, o[4] = {a[1], a[3], a[5], a[7]};
        butterfly<4, S>(e);
        butterfly<4, S>(o);
        const v8f o1 = (o[1] + mul_i<S>(o[1])) * h, o2 = mul_i<S>(o[2]), o3 = (mul_i<S>(o[3]) - o[3]) * h;
        a[0] = e[0] + o[0];
        a[4] = e[0] - o[0];
        a[1] = e[1] + o1;
        a[5] = e[1] - o1;
        a[2] = e[2] + o2;
        a[6] = e[2] - o2;
        a[3] = e[3] + o3;
        a[7] = e[3] - o3;
    } else {
        static_assert(R == 5);
        constexpr float c1 = 0.309016994374947424102293417182819059f, s1 = 0.951056516295153572116439333379382143f;
        constexpr float c2 = -0.809016994374947424102293417182819059f, s2 = 0.587785252292473129168705954639072769f;
        const v8f t1 = a[1] + a[4], t2 = a[2] + a[3], d1 = a[1] - a[4], d2 = a[2] - a[3];
        const v8f m1 = a[0] + t1 * c1 + t2 * c2, m2 = a[0] + t1 * c2 + t2 * c1;
        const v8f e1 = mul_i<S>(d1 * s1 + d2 * s2), e2 = mul_i<S>(d1 * s2 - d2 * s1);
        a[0] = a[0] + t1 + t2;
        a[1] = m1 + e1;
        a[4] = m1 - e1;
        a[2] = m2 + e2;
        a[3] = m2 - e2;
    }
}

// Two floats repeated over a vector.
__attribute__((always_inline)) inline v8f bcast2(const float *p)
{
    double d;
    std::memcpy(&d, p, sizeof d);
    const v4d v = {d, d, d, d};
    v8f r;
    std::memcpy(&r, &v, sizeof r);
    return r;
}

// The butterflies of one p over q = 0 .. s-1 in a pass with stride s >= 4; w (null for
// p = 0, whose twiddles are all 1) holds (wr, wr, -wi, wi) for j = 1 .. r-1.
template <int R, int S, bool Twiddled>
__attribute__((always_inline)) inline void wide_row(const float *xp, float *yp, size_t s, size_t m, const float *w)
{
    for (size_t q0 = 0; q0 < s; q0 += 4) {
        const size_t q = q0 + 4 <= s ? q0 : s - 4;
        v8f a[R];
        for (int k = 0; k < R; ++k) a[k] = load8(xp + 2 * (q + s * static_cast<size_t>(k) * m));
        butterfly<R, S>(a);
        store8(yp + 2 * q, a[0]);
        for (int j = 1; j < R; ++j) {
            const float *wj = w + 4 * (j - 1);
            store8(yp + 2 * (q + s * static_cast<size_t>(j)), Twiddled ? cmul_split(a[j], bcast2(wj), bcast2(wj + 2)) : a[j]);
        }
    }
}

// A pass with stride s >= 4; tw holds w_L^(j p) for p < m, j = 1 .. r-1 as
// (wr, wr, -wi, wi).
template <int R, int S>
__attribute__((always_inline)) inline void pass_wide(const float *x, float *y, size_t s, size_t m, const float *tw)
{
    wide_row<R, S, false>(x, y, s, m, tw);
    for (size_t p = 1; p < m; ++p)
        wide_row<R, S, true>(x + 2 * s * p, y + 2 * s * R * p, s, m, tw + 4 * (R - 1) * p);
}

// A pass with stride s < 4 over i = q + s p (cnt = s m >= 4 values); tw holds w_L^(j p)
// for j = 1 .. r-1 as cnt pairs (wr, wr) followed by cnt pairs (-wi, wi).
template <int R, int S>
__attribute__((always_inline)) inline void pass_narrow(const float *x, float *y, size_t s, size_t m, const float *tw)
{
    const size_t cnt = s * m;
    for (size_t i0 = 0; i0 < cnt; i0 += 4) {
        const size_t i = i0 + 4 <= cnt ? i0 : cnt - 4;
        v8f a[R];
        for (int k = 0; k < R; ++k) a[k] = load8(x + 2 * (i + static_cast<size_t>(k) * cnt));
        butterfly<R, S>(a);
        for (int j = 1; j < R; ++j) {
            const float *w = tw + 4 * static_cast<size_t>(j - 1) * cnt + 2 * i;
            a[j] = cmul_split(a[j], load8(w), load8(w + 2 * cnt));
        }
        if constexpr (R == 4) {
            if (s == 1) {
                // Outputs 4i .. 4i+15: a 4 x 4 transpose of complex values.
                v4d b[4];
                std::memcpy(b, a, sizeof b);
                const v4d t0 = QV_SHUFFLE4D(b[0], b[1], 0, 4, 2, 6), t1 = QV_SHUFFLE4D(b[0], b[1], 1, 5, 3, 7);
                const v4d t2 = QV_SHUFFLE4D(b[2], b[3], 0, 4, 2, 6), t3 = QV_SHUFFLE4D(b[2], b[3], 1, 5, 3, 7);
                const v4d o0 = QV_SHUFFLE4D(t0, t2, 0, 1, 4, 5), o1 = QV_SHUFFLE4D(t1, t3, 0, 1, 4, 5);
                const v4d o2 = QV_SHUFFLE4D(t0, t2, 2, 3, 6, 7), o3 = QV_SHUFFLE4D(t1, t3, 2, 3, 6, 7);
                float *yo = y + 8 * i;
                std::memcpy(yo, &o0, 32);
                std::memcpy(yo + 8, &o1, 32);
                std::memcpy(yo + 16, &o2, 32);
                std::memcpy(yo + 24, &o3, 32);
                continue;
            }
        }
        float lanes[R][8];
        std::memcpy(lanes, a, sizeof lanes);
        for (size_t l = 0; l < 4; ++l) {
            const size_t ii = i + l, p = ii / s, q = ii - p * s;
            float *yo = y + 2 * (q + s * R * p);
            for (int j = 0; j < R; ++j) std::memcpy(yo + 2 * s * static_cast<size_t>(j), &lanes[j][2 * l], 8);
        }
    }
}

constexpr int plan_max_passes = 40;
// Lengths of the prepared passes: 2^a 3^b 5^c from 32 to 2^34 (the chirp's lengths for
// every int length lie below that).
constexpr std::int64_t plan_min_n = 32, plan_max_n = std::int64_t{1} << 34;
// The radix-2 transforms run the prepared passes up to 2^20 values (longer ones keep their
// double twiddle recurrences).
constexpr int radix2_plan_max_m = 20;
// Prepared tables are kept for later calls, shared by all threads, within these many
// bytes: the passes' (16 bytes a value of their length) and the chirp's (8 bytes a value
// of n and of its convolution's length, with the passes of that length counted in too:
// 56 to 62 bytes a value of n). The oldest entries make room for a new one; one that does
// not fit alone is made for its call or hold and freed after it. Up to 2^20 every length
// fits (a chirp 56 MiB at the longest), the chirps of both signs of one length together
// (they share the passes, counted in each).
constexpr size_t kept_plan_bytes = size_t{64} << 20, kept_chirp_bytes = size_t{128} << 20;

// e^(2 pi i e/N) for e < N in double. Up to direct_roots_max values, std::cos and std::sin
// of the angle; past that, a product of two such values (e = hi B + lo, B the power of two at or past sqrt N),
// so that a table of N roots costs about 2 sqrt(N) sines and cosines instead of N. The
// product is within a few units of the double's last place, which the rounding to float
// that follows keeps out of sight.
constexpr std::uint64_t direct_roots_max = std::uint64_t{1} << 16;
class roots {
public:
    bool make(std::uint64_t N)
    {
        N_ = N;
        if (N <= direct_roots_max) return true;
        shift_ = 0;
        while ((std::uint64_t{1} << (2 * shift_)) < N) ++shift_;
        const std::uint64_t B = std::uint64_t{1} << shift_, hi = (N + B - 1) / B;
        if (!fine_.allocate(2 * B) || !coarse_.allocate(2 * hi)) return false;
        for (std::uint64_t l = 0; l < B; ++l) angle(l, fine_.get() + 2 * l);
        for (std::uint64_t h = 0; h < hi; ++h) angle(h << shift_, coarse_.get() + 2 * h);
        return true;
    }
    // c + i s = e^(2 pi i e/N).
    void at(std::uint64_t e, double &c, double &s) const
    {
        if (N_ <= direct_roots_max) {
            double v[2];
            angle(e, v);
            c = v[0];
            s = v[1];
            return;
        }
        const double *a = coarse_.get() + 2 * (e >> shift_), *b = fine_.get() + 2 * (e & ((std::uint64_t{1} << shift_) - 1));
        c = a[0] * b[0] - a[1] * b[1];
        s = a[0] * b[1] + a[1] * b[0];
    }

private:
    void angle(std::uint64_t e, double *v) const
    {
        const double a = 2.0 * pi * static_cast<double>(e) / static_cast<double>(N_);
        v[0] = std::cos(a);
        v[1] = std::sin(a);
    }
    std::uint64_t N_ = 0;
    int shift_ = 0;  // B = 2^shift_, B^2 >= N
    qv::block<double> fine_, coarse_;
};

// Radices and float twiddles for one length and sign (read only once built; refs counts
// the holders, see shared_cache).
struct fft_plan {
    std::atomic<int> refs{0};
    std::int64_t n = 0;
    int sign = 0, passes = 0;
    int radix[plan_max_passes];
    size_t twoff[plan_max_passes];
    qv::block<float> tw;
};

// Lengths 32 .. 2^34 of the form 2^a 3^b 5^c.
inline bool plan_fits(std::int64_t n)
{
    if (n < plan_min_n || n > plan_max_n) return false;
    if ((n & (n - 1)) == 0) return true;
    // Constant divisors, so no division instructions.
    while (n % 2 == 0) n /= 2;
    while (n % 3 == 0) n /= 3;
    while (n % 5 == 0) n /= 5;
    return n == 1;
}

bool build_plan(fft_plan &pl, std::int64_t n, int sign)
{
    pl.n = 0;
    int c2 = 0, c3 = 0, c5 = 0;
    std::int64_t r = n;
    while (r % 2 == 0) { r /= 2; ++c2; }
    while (r % 3 == 0) { r /= 3; ++c3; }
    while (r % 5 == 0) { r /= 5; ++c5; }
    // The first pass strides by 1, so a radix of 4 or 5 there lets every later pass run
    // over q; radix 4 first also stores with a transpose. The other factors of 2 go in
    // radices 8, 4 and 2, in the fewest passes, preferring an even count: an in-place
    // transform with an odd count starts with a copy.
    int np = 0;
    if (c2 >= 2) { pl.radix[np++] = 4; c2 -= 2; }
    else if (c5 > 0) { pl.radix[np++] = 5; --c5; }
    int best8 = 0, best4 = 0, best2 = 0, best_score = 1 << 30;
    for (int e8 = 0; 3 * e8 <= c2; ++e8) {
        const int e4 = (c2 - 3 * e8) / 2, e2 = (c2 - 3 * e8) % 2;
        const int count = np + e8 + e4 + e2 + c3 + c5, score = 2 * count + count % 2;
        if (score < best_score) { best_score = score; best8 = e8; best4 = e4; best2 = e2; }
    }
    while (best8-- > 0) pl.radix[np++] = 8;
    while (best4-- > 0) pl.radix[np++] = 4;
    while (best2-- > 0) pl.radix[np++] = 2;
    while (c3-- > 0) pl.radix[np++] = 3;
    while (c5-- > 0) pl.radix[np++] = 5;
    size_t total = 0, s = 1;
    for (int t = 0; t < np; ++t) {
        const size_t rr = static_cast<size_t>(pl.radix[t]), m = static_cast<size_t>(n) / (s * rr);
        pl.twoff[t] = total;
        total += 4 * (rr - 1) * (s < 4 ? s * m : m);
        s *= rr;
    }
    roots rt;
    if (!pl.tw.allocate(total) || !rt.make(static_cast<std::uint64_t>(n))) return false;
    const size_t un = static_cast<size_t>(n);
    s = 1;
    for (int t = 0; t < np; ++t) {
        const size_t rr = static_cast<size_t>(pl.radix[t]), m = un / (s * rr);
        float *w = pl.tw.get() + pl.twoff[t];
        const size_t cnt = s < 4 ? s * m : m;
        for (size_t j = 1; j < rr; ++j)
            for (size_t i = 0; i < cnt; ++i) {
                const size_t p = s < 4 ? i / s : i;
                const size_t e = j * p * s;  // w_L^(j p) = w_n^(j p s), j p s < r m s = n
                double cd, sd;
                rt.at(e, cd, sd);
                const float c = static_cast<float>(cd), sn = static_cast<float>(sign * sd);
                float *o = s < 4 ? w + 4 * (j - 1) * cnt + 2 * i : w + 4 * (i * (rr - 1) + j - 1);
                float *oi = s < 4 ? o + 2 * cnt : o + 2;
                o[0] = o[1] = c;
                oi[0] = -sn;
                oi[1] = sn;
            }
        s *= rr;
    }
    pl.passes = np;
    pl.sign = sign;
    pl.n = n;
    return true;
}

// The prepared tables of the last few lengths and signs used (callers transform many
// lines of one length), shared by all threads, at most Slots entries of at most Budget
// bytes in all (entry_bytes). Entries are immutable once built; each counts its holders
// (the cache and every caller using it), and the last one to let go frees it, so an entry
// dropped from the cache while in use stays valid for its users. Trivially destructible:
// entries still cached at exit are simply left. An entry larger than Budget alone is not
// cached: each acquire builds its own, freed when its holder lets go.
// Why it cannot go stale: it is keyed by value (length and sign), never by a caller's
// memory; every entry is a block the library allocated itself, and no block is freed or
// reused while anyone holds it (a holder's count keeps it alive, so another thread
// dropping it from a slot only lets go of the cache's own hold). More users than slots
// only means more entries built and dropped: each holder keeps its own. An entry is
// built the same way from its key in any thread, so every thread gets the same floats.
template <typename T, int Slots, size_t Budget>
class shared_cache {
public:
    // The entry for (n, sign), built when missing; null when memory runs out. Give it
    // back with release().
    T *acquire(std::int64_t n, int sign)
    {
        pthread_mutex_lock(&lock_);
        T *found = nullptr;
        for (T *e : slot_)
            if (e && e->n == n && e->sign == sign) found = e;
        if (!found) {
            if (void *mem = qvmalloc(sizeof(T))) {
                found = new (mem) T();
                if (build_entry(*found, n, sign)) {
                    const size_t bytes = entry_bytes(*found);
                    if (bytes <= Budget) {
                        // The oldest entries make room (a free slot and the bytes).
                        while (slot_[next_ % Slots] || bytes_ + bytes > Budget) {
                            T *&victim = slot_[next_++ % Slots];
                            if (victim) {
                                bytes_ -= entry_bytes(*victim);
                                release(victim);
                                victim = nullptr;
                            }
                        }
                        found->refs.store(1, std::memory_order_relaxed);
                        slot_[next_++ % Slots] = found;
                        bytes_ += bytes;
                    }
                } else {
                    found->~T();
                    qvfree(mem);
                    found = nullptr;
                }
            }
        }
        if (found) found->refs.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_unlock(&lock_);
        return found;
    }
    static void release(T *e)
    {
        if (e->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            e->~T();
            qvfree(e);
        }
    }

private:
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    T *slot_[Slots] = {};
    unsigned next_ = 0;
    size_t bytes_ = 0;  // of the cached entries
};

// One entry of a shared_cache held for the length of a call.
template <typename T, int Slots, size_t Budget>
class held {
public:
    held(shared_cache<T, Slots, Budget> &c, std::int64_t n, int sign) : e_(c.acquire(n, sign)) {}
    ~held()
    {
        if (e_) shared_cache<T, Slots, Budget>::release(e_);
    }
    held(const held &) = delete;
    held &operator=(const held &) = delete;
    const T *get() const { return e_; }

private:
    T *e_;
};

bool build_entry(fft_plan &pl, std::int64_t n, int sign) { return build_plan(pl, n, sign); }
size_t entry_bytes(const fft_plan &pl) { return sizeof pl + pl.tw.size() * sizeof(float); }
using plan_cache = shared_cache<fft_plan, 8, kept_plan_bytes>;
constinit plan_cache plans;
using held_plan = held<fft_plan, 8, kept_plan_bytes>;

// scr: room for n values.
template <int S>
__attribute__((always_inline)) inline void run_passes(const fft_plan &pl, const float *src, float *dst, float *scr)
{
    const size_t n = static_cast<size_t>(pl.n);
    const float *x = src;
    if (src == dst && pl.passes % 2 == 1) {
        // In place with an odd number of passes: start from a copy so the last pass
        // lands in dst.
        std::memcpy(scr, src, 2 * n * sizeof(float));
        x = scr;
    }
    size_t s = 1;
    for (int t = 0; t < pl.passes; ++t) {
        float *y = (pl.passes - 1 - t) % 2 == 0 ? dst : scr;
        const int r = pl.radix[t];
        const size_t m = n / (s * static_cast<size_t>(r));
        const float *tw = pl.tw.get() + pl.twoff[t];
        const bool wide = s >= 4;
        switch (r) {
        case 8: wide ? pass_wide<8, S>(x, y, s, m, tw) : pass_narrow<8, S>(x, y, s, m, tw); break;
        case 4: wide ? pass_wide<4, S>(x, y, s, m, tw) : pass_narrow<4, S>(x, y, s, m, tw); break;
        case 2: wide ? pass_wide<2, S>(x, y, s, m, tw) : pass_narrow<2, S>(x, y, s, m, tw); break;
        case 3: wide ? pass_wide<3, S>(x, y, s, m, tw) : pass_narrow<3, S>(x, y, s, m, tw); break;
        default: wide ? pass_wide<5, S>(x, y, s, m, tw) : pass_narrow<5, S>(x, y, s, m, tw); break;
        }
        x = y;
        s *= static_cast<size_t>(r);
    }
}

QV_V3_CLONES void run_plan_neg(const fft_plan &pl, const float *src, float *dst, float *scr)
{
    run_passes<-1>(pl, src, dst, scr);
}
QV_V3_CLONES void run_plan_pos(const fft_plan &pl, const float *src, float *dst, float *scr)
{
    run_passes<1>(pl, src, dst, scr);
}

// Lengths up to this many values take their scratch buffer from the stack.
constexpr int stack_scratch_n = 2048;

// What a hold keeps for the transform of its length and sign (see
// qv::fft_hold), or null when h is null or was taken for another one.
inline const qv::fft_hold *holding(const qv::fft_hold *h, int n, int sign)
{
    return h && h->n_ == n && h->sign_ == sign ? h : nullptr;
}

// Runs the transform of sign `sign` when the length fits and its plan is at hand
// (the hold's plan and scratch where it has them).
bool run_plan(const float *src, float *dst, int n, int sign, const qv::fft_hold *hold = nullptr)
{
    if (!plan_fits(n)) return false;
    if (const qv::fft_hold *h = holding(hold, n, sign); h && h->plan_) {
        const auto &pl = *static_cast<const fft_plan *>(h->plan_);
        float stack_buf[2 * stack_scratch_n];
        float *scr = n > stack_scratch_n ? h->scratch_.get() : stack_buf;
        if (sign > 0) run_plan_pos(pl, src, dst, scr);
        else run_plan_neg(pl, src, dst, scr);
        return true;
    }
    const held_plan pl(plans, n, sign);
    if (!pl.get()) return false;
    float stack_buf[2 * stack_scratch_n];
    qv::block<float> heap_buf;
    float *scr = stack_buf;
    if (n > stack_scratch_n) {
        if (!heap_buf.allocate(2 * static_cast<size_t>(n))) return false;
        scr = heap_buf.get();
    }
    if (sign > 0) run_plan_pos(*pl.get(), src, dst, scr);
    else run_plan_neg(*pl.get(), src, dst, scr);
    return true;
}

// ---- Eight sequences side by side ------------------------------------------------------
//
// The passes of run_passes over eight sequences of one length at once, value i of the
// eight interleaved in two vectors (x + 16 i: re, im of sequence 0, then 1 .. 7, four to a
// vector): each vector goes through the same butterflies and twiddle products (cmul_split)
// on the same vector type as in the one-sequence passes, with the same twiddles (also
// those of p = 0 in a pass with stride below 4, which the one-sequence pass applies there
// too), only broadcast across the lanes instead of read per value. The x86-64-v3 copies
// fuse the same products into the same multiply-adds in both, as the expressions are the
// same; tests/spatial/fft_ops_test.cpp and fast_plain_fuzz compare the two bit for bit.
// The positive sign (fft_inverse_lanes) runs on split values instead (run_split_pos:
// eight real parts, then eight imaginary parts), each part computed by the expression
// that gives it on interleaved values, so that no lane swap is needed.

template <int R, int S>
__attribute__((always_inline)) inline void pass_lanes(const float *x, float *y, size_t s, size_t m, const float *tw)
{
    const size_t cnt = s * m;
    for (size_t p = 0; p < m; ++p)
        for (size_t q = 0; q < s; ++q) {
            v8f a[R], b[R];
            for (int k = 0; k < R; ++k) {
                const float *xi = x + 16 * (q + s * (p + static_cast<size_t>(k) * m));
                a[k] = load8(xi);
                b[k] = load8(xi + 8);
            }
            butterfly<R, S>(a);
            butterfly<R, S>(b);
            float *yo = y + 16 * (q + s * R * p);
            store8(yo, a[0]);
            store8(yo + 8, b[0]);
            for (int j = 1; j < R; ++j) {
                v8f u = a[j], v = b[j];
                if (s < 4) {
                    const float *w = tw + 4 * static_cast<size_t>(j - 1) * cnt + 2 * (q + s * p);
                    const v8f wr = bcast2(w), wis = bcast2(w + 2 * cnt);
                    u = cmul_split(u, wr, wis);
                    v = cmul_split(v, wr, wis);
                } else if (p > 0) {
                    const float *w = tw + 4 * ((R - 1) * p + static_cast<size_t>(j - 1));
                    const v8f wr = bcast2(w), wis = bcast2(w + 2);
                    u = cmul_split(u, wr, wis);
                    v = cmul_split(v, wr, wis);
                }
                float *yj = yo + 16 * s * static_cast<size_t>(j);
                store8(yj, u);
                store8(yj + 8, v);
            }
        }
}

// Runs the plan's passes from x, ping-ponging with scr; returns the buffer holding the result.
template <int S>
__attribute__((always_inline)) inline float *run_lanes(const fft_plan &pl, float *x, float *scr)
{
    const size_t n = static_cast<size_t>(pl.n);
    float *from = x, *to = scr;
    size_t s = 1;
    for (int t = 0; t < pl.passes; ++t) {
        const int r = pl.radix[t];
        const size_t m = n / (s * static_cast<size_t>(r));
        const float *tw = pl.tw.get() + pl.twoff[t];
        switch (r) {
        case 8: pass_lanes<8, S>(from, to, s, m, tw); break;
        case 4: pass_lanes<4, S>(from, to, s, m, tw); break;
        case 2: pass_lanes<2, S>(from, to, s, m, tw); break;
        case 3: pass_lanes<3, S>(from, to, s, m, tw); break;
        default: pass_lanes<5, S>(from, to, s, m, tw); break;
        }
        float *t2 = from;
        from = to;
        to = t2;
        s *= static_cast<size_t>(r);
    }
    return from;
}

QV_V3_CLONES float *run_lanes_neg(const fft_plan &pl, float *x, float *scr) { return run_lanes<-1>(pl, x, scr); }

// Eight complex values as a vector of their real parts and one of their
// imaginary parts (the eight-sequence passes of fft_inverse_lanes).
struct cv8 {
    v8f re, im;
};

// butterfly<R, 1> on split values: each part computed by the expression that
// gives it on interleaved values, written out part by part (z times i is
// (-z.im, z.re), exactly as swap_ri and the product by -1 or 1 give it), so
// that the products fused into multiply-adds are the same.
template <int R>
__attribute__((always_inline)) inline void butterfly_split(cv8 *a)
{
    if constexpr (R == 2) {
        const cv8 t = a[0];
        a[0] = {t.re + a[1].re, t.im + a[1].im};
        a[1] = {t.re - a[1].re, t.im - a[1].im};
    } else if constexpr (R == 4) {
        const v8f s0r = a[0].re + a[2].re, s0i = a[0].im + a[2].im, d0r = a[0].re - a[2].re, d0i = a[0].im - a[2].im;
        const v8f s1r = a[1].re + a[3].re, s1i = a[1].im + a[3].im, xr = a[1].re - a[3].re, xi = a[1].im - a[3].im;
        a[0] = {s0r + s1r, s0i + s1i};
        a[2] = {s0r - s1r, s0i - s1i};
        a[1] = {d0r - xi, d0i + xr};
        a[3] = {d0r + xi, d0i - xr};
    } else if constexpr (R == 3) {
        constexpr float h = 0.866025403784438646763723170752936183f;  // sin(2 pi/3)
        const v8f tr = a[1].re + a[2].re, ti = a[1].im + a[2].im, xr = a[1].re - a[2].re, xi = a[1].im - a[2].im;
        const v8f dr = -xi * h, di = xr * h;
        const v8f mr = a[0].re - tr * 0.5f, mi = a[0].im - ti * 0.5f;
        a[0] = {a[0].re + tr, a[0].im + ti};
        a[1] = {mr + dr, mi + di};
        a[2] = {mr - dr, mi - di};
    } else if constexpr (R == 8) {
        constexpr float h = 0.707106781186547524400844362104849039f;
        cv8 e[4] = {a[0], a[2], a[4], a[6]}, o[4] = {a[1], a[3], a[5], a[7]};
        butterfly_split<4>(e);
        butterfly_split<4>(o);
        const v8f o1r = (o[1].re - o[1].im) * h, o1i = (o[1].im + o[1].re) * h;
        const v8f o3r = (-o[3].im - o[3].re) * h, o3i = (o[3].re - o[3].im) * h;
        a[0] = {e[0].re + o[0].re, e[0].im + o[0].im};
        a[4] = {e[0].re - o[0].re, e[0].im - o[0].im};
        a[1] = {e[1].re + o1r, e[1].im + o1i};
        a[5] = {e[1].re - o1r, e[1].im - o1i};
        a[2] = {e[2].re - o[2].im, e[2].im + o[2].re};
        a[6] = {e[2].re + o[2].im, e[2].im - o[2].re};
        a[3] = {e[3].re + o3r, e[3].im + o3i};
        a[7] = {e[3].re - o3r, e[3].im - o3i};
    } else {
        static_assert(R == 5);
        constexpr float c1 = 0.309016994374947424102293417182819059f, s1 = 0.951056516295153572116439333379382143f;
        constexpr float c2 = -0.809016994374947424102293417182819059f, s2 = 0.587785252292473129168705954639072769f;
        const v8f t1r = a[1].re + a[4].re, t2r = a[2].re + a[3].re, d1r = a[1].re - a[4].re, d2r = a[2].re - a[3].re;
        const v8f t1i = a[1].im + a[4].im, t2i = a[2].im + a[3].im, d1i = a[1].im - a[4].im, d2i = a[2].im - a[3].im;
        const v8f m1r = a[0].re + t1r * c1 + t2r * c2, m2r = a[0].re + t1r * c2 + t2r * c1;
        const v8f m1i = a[0].im + t1i * c1 + t2i * c2, m2i = a[0].im + t1i * c2 + t2i * c1;
        const v8f x1r = d1r * s1 + d2r * s2, x2r = d1r * s2 - d2r * s1;
        const v8f x1i = d1i * s1 + d2i * s2, x2i = d1i * s2 - d2i * s1;
        a[0] = {a[0].re + t1r + t2r, a[0].im + t1i + t2i};
        a[1] = {m1r - x1i, m1i + x1r};
        a[4] = {m1r + x1i, m1i - x1r};
        a[2] = {m2r - x2i, m2i + x2r};
        a[3] = {m2r + x2i, m2i - x2r};
    }
}

// q times the twiddle c + i sn, given as c, -sn and sn: cmul_split part by part
// (q wr + swap_ri(q) wis).
__attribute__((always_inline)) inline cv8 cmul_parts(cv8 q, float c, float nsn, float sn)
{
    const v8f wr = {c, c, c, c, c, c, c, c}, wn = {nsn, nsn, nsn, nsn, nsn, nsn, nsn, nsn}, wp = {sn, sn, sn, sn, sn, sn, sn, sn};
    return {q.re * wr + q.im * wn, q.im * wr + q.re * wp};
}

// pass_lanes on split values: value i of the eight sequences as their real
// parts at x + 16 i and their imaginary parts at x + 16 i + 8 (the positive
// sign only). ReOnly: only the real parts of the results are stored (the
// work for the imaginary parts is left out; the real parts come out the same).
// Mirror: input values i >= stored are read as the conjugates of values
// n - i (the same floats as where a copy had put them).
template <int R, bool ReOnly, bool Mirror>
__attribute__((always_inline)) inline void pass_split(const float *x, float *y, size_t s, size_t m, const float *tw,
                                                      size_t n, size_t stored)
{
    const size_t cnt = s * m;
    for (size_t p = 0; p < m; ++p)
        for (size_t q = 0; q < s; ++q) {
            cv8 a[R];
            for (int k = 0; k < R; ++k) {
                const size_t i = q + s * (p + static_cast<size_t>(k) * m);
                if (Mirror && i >= stored) {
                    const float *xi = x + 16 * (n - i);
                    a[k] = {load8(xi), -load8(xi + 8)};
                } else {
                    const float *xi = x + 16 * i;
                    a[k] = {load8(xi), load8(xi + 8)};
                }
            }
            butterfly_split<R>(a);
            float *yo = y + 16 * (q + s * R * p);
            store8(yo, a[0].re);
            if (!ReOnly) store8(yo + 8, a[0].im);
            for (int j = 1; j < R; ++j) {
                cv8 u = a[j];
                if (s < 4) {
                    const float *w = tw + 4 * static_cast<size_t>(j - 1) * cnt + 2 * (q + s * p);
                    u = cmul_parts(u, w[0], w[2 * cnt], w[2 * cnt + 1]);
                } else if (p > 0) {
                    const float *w = tw + 4 * ((R - 1) * p + static_cast<size_t>(j - 1));
                    u = cmul_parts(u, w[0], w[2], w[3]);
                }
                float *yj = yo + 16 * s * static_cast<size_t>(j);
                store8(yj, u.re);
                if (!ReOnly) store8(yj + 8, u.im);
            }
        }
}

template <bool ReOnly, bool Mirror>
__attribute__((always_inline)) inline void pass_split_any(int r, const float *x, float *y, size_t s, size_t m,
                                                          const float *tw, size_t n, size_t stored)
{
    switch (r) {
    case 8: pass_split<8, ReOnly, Mirror>(x, y, s, m, tw, n, stored); break;
    case 4: pass_split<4, ReOnly, Mirror>(x, y, s, m, tw, n, stored); break;
    case 2: pass_split<2, ReOnly, Mirror>(x, y, s, m, tw, n, stored); break;
    case 3: pass_split<3, ReOnly, Mirror>(x, y, s, m, tw, n, stored); break;
    default: pass_split<5, ReOnly, Mirror>(x, y, s, m, tw, n, stored); break;
    }
}

// run_lanes<1> over split values. ReOnly: the last pass stores real parts
// only; values stored .. n - 1 of the input are the conjugates of values
// n - i (read so by the first pass; stored = n: all stored).
template <bool ReOnly>
__attribute__((always_inline)) inline float *run_split(const fft_plan &pl, float *x, float *scr, size_t stored)
{
    const size_t n = static_cast<size_t>(pl.n);
    float *from = x, *to = scr;
    size_t s = 1;
    for (int t = 0; t < pl.passes; ++t) {
        const int r = pl.radix[t];
        const size_t m = n / (s * static_cast<size_t>(r));
        const float *tw = pl.tw.get() + pl.twoff[t];
        const bool last = ReOnly && t + 1 == pl.passes, mirror = t == 0 && stored < n;
        if (mirror && last) pass_split_any<true, true>(r, from, to, s, m, tw, n, stored);
        else if (mirror) pass_split_any<false, true>(r, from, to, s, m, tw, n, stored);
        else if (last) pass_split_any<true, false>(r, from, to, s, m, tw, n, n);
        else pass_split_any<false, false>(r, from, to, s, m, tw, n, n);
        float *t2 = from;
        from = to;
        to = t2;
        s *= static_cast<size_t>(r);
    }
    return from;
}

QV_V3_CLONES float *run_split_pos(const fft_plan &pl, float *x, float *scr)
{
    return run_split<false>(pl, x, scr, static_cast<size_t>(pl.n));
}
QV_V3_CLONES float *run_split_pos_re(const fft_plan &pl, float *x, float *scr, size_t stored)
{
    return run_split<true>(pl, x, scr, stored);
}

// The separation step of the real transform for p = 1, 2, ... and q = half - p, four of
// each at a time while the two groups stay apart (see pfmath_ffft2real): with
// B = conj Z[q], h1 = (Z[p] + B)/2, h2 = c (i (Z[p] - B)) and t = w^p h2, Z[p] becomes
// h1 + t and Z[q] becomes conj(h1 - t); c = -1/2 forward, 1/2 inverse, and w is
// conjugated for the inverse. Returns the first p left to the caller.
// The first p the vector steps leave (groups of four while 2 p + 6 < half).
inline size_t split_vec_end(size_t half)
{
    size_t p = 1;
    while (2 * p + 6 < half) p += 4;
    return p;
}

QV_V3_CLONES size_t split_real_vec(float *data, size_t half, int inverse)
{
    const float *w = stage_twiddles.v + 2 * (half - 1);
    const v8f sg = {-1, 1, -1, 1, -1, 1, -1, 1}, cj = {1, -1, 1, -1, 1, -1, 1, -1};
    const v8f wsg = inverse ? cj : v8f{1, 1, 1, 1, 1, 1, 1, 1};
    const float c = inverse ? 0.5f : -0.5f;
    const size_t end = split_vec_end(half);
    size_t p = 1;
    for (; p < end; p += 4) {
        float *a = data + 2 * p, *b = data + 2 * (half - p - 3);
        v4d bd;
        const v8f braw = load8(b);
        std::memcpy(&bd, &braw, 32);
        bd = QV_SHUFFLE4D(bd, bd, 3, 2, 1, 0);  // Z[q], Z[q-1], Z[q-2], Z[q-3]
        v8f bv;
        std::memcpy(&bv, &bd, 32);
        const v8f av = load8(a), bc = bv * cj;
        const v8f h1 = (av + bc) * 0.5f, h2 = mul_i<1>(av - bc) * c;
        const v8f wv = load8(w + 2 * p) * wsg;
        const v8f t = cmul_split(h2, QV_SHUFFLE8(wv, 0, 0, 2, 2, 4, 4, 6, 6), QV_SHUFFLE8(wv, 1, 1, 3, 3, 5, 5, 7, 7) * sg);
        store8(a, h1 + t);
        const v8f nb = (h1 - t) * cj;
        std::memcpy(&bd, &nb, 32);
        bd = QV_SHUFFLE4D(bd, bd, 3, 2, 1, 0);
        std::memcpy(b, &bd, 32);
    }
    return p;
}

// split_real_vec's inverse steps (p from 1 to end) on eight sequences at once, value i
// of sequence l at x[16 i + 2 l]: the same operations on the same vector type, the
// twiddle of p broadcast across the lanes instead of read per value.
QV_V3_CLONES void split_real_lanes(float *x, size_t half, size_t end)
{
    const float *w = stage_twiddles.v + 2 * (half - 1);
    const v8f sg = {-1, 1, -1, 1, -1, 1, -1, 1}, cj = {1, -1, 1, -1, 1, -1, 1, -1};
    const float c = 0.5f;
    for (size_t p = 1; p < end; ++p) {
        // As split_real_vec's (w^p times (1, -1)) real parts doubled, imaginary parts doubled times sg.
        const float wr = w[2 * p] * 1.0f, wi = w[2 * p + 1] * -1.0f;
        const v8f wrv = {wr, wr, wr, wr, wr, wr, wr, wr}, wis = v8f{wi, wi, wi, wi, wi, wi, wi, wi} * sg;
        float *a = x + 16 * p, *b = x + 16 * (half - p);
        for (int h = 0; h < 16; h += 8) {
            const v8f av = load8(a + h), bc = load8(b + h) * cj;
            const v8f h1 = (av + bc) * 0.5f, h2 = mul_i<1>(av - bc) * c;
            const v8f t = cmul_split(h2, wrv, wis);
            store8(a + h, h1 + t);
            store8(b + h, (h1 - t) * cj);
        }
    }
}

// ---- Chirp transform for the other lengths ----------------------------------------------
//
// With b_j = e^(S pi i j^2/n), jk = (j^2 + k^2 - (k-j)^2)/2 turns the transform into
// X[k] = b_k sum_j (x_j b_j) conj(b_(k-j)), a convolution done as a circular one of a
// length len >= 2n - 1 with the transforms above: u = x b padded with zeros, U = F(u),
// c = conj(F(conj(U K))) with K = F(v)/len (v the conj b mirrored), X[k] = b_k c_k.
// F is the negative-sign transform of length len throughout: two of them at each call
// (K is prepared with the tables), so the cost is O(len log len) for any n.

struct chirp_plan {
    std::atomic<int> refs{0};
    std::int64_t n = 0, len = 0;
    int sign = 0;
    qv::block<float> chirp, kernel;
    const fft_plan *passes = nullptr;  // the passes of length len and sign -1, held
    chirp_plan() = default;
    chirp_plan(const chirp_plan &) = delete;
    chirp_plan &operator=(const chirp_plan &) = delete;
    ~chirp_plan()
    {
        if (passes) plan_cache::release(const_cast<fft_plan *>(passes));
    }
};

// The smallest multiple of 4 of the form 2^a 3^b 5^c that is at least `need` (need
// below 2^33).
std::int64_t chirp_length(std::int64_t need)
{
    std::int64_t best = plan_max_n;
    for (std::int64_t p5 = 1; p5 < best; p5 *= 5)
        for (std::int64_t p35 = p5; p35 < best; p35 *= 3) {
            std::int64_t l = 4 * p35;
            while (l < need) l *= 2;
            if (l < best) best = l;
        }
    return best;
}

__attribute__((always_inline)) inline void cmul1(const float *a, const float *b, float *o)
{
    const float r = a[0] * b[0] - a[1] * b[1], i = a[0] * b[1] + a[1] * b[0];
    o[0] = r;
    o[1] = i;
}

// w = x b for the first n values, 0 up to len.
QV_V3_CLONES void chirp_in(const float *x, const float *b, float *w, size_t n, size_t len)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const v8f bv = load8(b + 2 * i);
        store8(w + 2 * i, cmul_split(load8(x + 2 * i), QV_SHUFFLE8(bv, 0, 0, 2, 2, 4, 4, 6, 6),
                                     QV_SHUFFLE8(bv, 1, 1, 3, 3, 5, 5, 7, 7) * v8f{-1, 1, -1, 1, -1, 1, -1, 1}));
    }
    for (; i < n; ++i) cmul1(x + 2 * i, b + 2 * i, w + 2 * i);
    std::memset(w + 2 * n, 0, 2 * (len - n) * sizeof(float));
}

// o = conj(w k) over len values (a multiple of 4; o may be w).
QV_V3_CLONES void chirp_mid(const float *w, float *o, const float *k, size_t len)
{
    const v8f cj = {1, -1, 1, -1, 1, -1, 1, -1};
    for (size_t i = 0; i < len; i += 4) {
        const v8f kv = load8(k + 2 * i);
        store8(o + 2 * i, cmul_split(load8(w + 2 * i), QV_SHUFFLE8(kv, 0, 0, 2, 2, 4, 4, 6, 6),
                                     QV_SHUFFLE8(kv, 1, 1, 3, 3, 5, 5, 7, 7) * -cj) * cj);
    }
}

// X = b conj(w) for n values.
QV_V3_CLONES void chirp_out(const float *w, const float *b, float *X, size_t n)
{
    const v8f cj = {1, -1, 1, -1, 1, -1, 1, -1};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const v8f bv = load8(b + 2 * i);
        store8(X + 2 * i, cmul_split(load8(w + 2 * i) * cj, QV_SHUFFLE8(bv, 0, 0, 2, 2, 4, 4, 6, 6),
                                     QV_SHUFFLE8(bv, 1, 1, 3, 3, 5, 5, 7, 7) * -cj));
    }
    for (; i < n; ++i) {
        const float c[2] = {w[2 * i], -w[2 * i + 1]};
        cmul1(c, b + 2 * i, X + 2 * i);
    }
}

bool build_entry(chirp_plan &cp, std::int64_t n, int sign)
{
    const std::int64_t len = chirp_length(2 * n - 1);
    const size_t un = static_cast<size_t>(n), ul = static_cast<size_t>(len);
    qv::block<float> scr;
    roots rt;  // of 2n: b_j = e^(S 2 pi i e/(2n)), e = j^2 mod 2n
    const std::uint64_t n2 = 2 * static_cast<std::uint64_t>(n);
    if (!cp.chirp.allocate(2 * un) || !cp.kernel.allocate(2 * ul) || !scr.allocate(2 * ul) || !rt.make(n2))
        return false;
    cp.passes = plans.acquire(len, -1);
    if (!cp.passes) return false;
    float *b = cp.chirp.get(), *k = cp.kernel.get();
    std::memset(k, 0, 2 * ul * sizeof(float));
    // j^2 mod 2n stepped by (j + 1)^2 - j^2 = 2j + 1, in 64 bits (2n passes 2^31).
    std::uint64_t e = 0;
    for (size_t j = 0; j < un; ++j) {
        double c, s;
        rt.at(e, c, s);
        s = sign * s;
        e += 2 * static_cast<std::uint64_t>(j) + 1;
        while (e >= n2) e -= n2;
        b[2 * j] = static_cast<float>(c);
        b[2 * j + 1] = static_cast<float>(s);
        // v_j = v_(len - j) = conj b_j, scaled by 1/len ahead of the transform.
        const float vr = static_cast<float>(c / static_cast<double>(len)), vi = static_cast<float>(-s / static_cast<double>(len));
        k[2 * j] = vr;
        k[2 * j + 1] = vi;
        if (j > 0) {
            k[2 * (ul - j)] = vr;
            k[2 * (ul - j) + 1] = vi;
        }
    }
    run_plan_neg(*cp.passes, k, k, scr.get());
    cp.len = len;
    cp.sign = sign;
    cp.n = n;
    return true;
}
// The chirp's tables and the passes it holds (which the passes' cache may hold too).
size_t entry_bytes(const chirp_plan &cp)
{
    return sizeof cp + (cp.chirp.size() + cp.kernel.size()) * sizeof(float) + (cp.passes ? entry_bytes(*cp.passes) : 0);
}

using chirp_cache = shared_cache<chirp_plan, 4, kept_chirp_bytes>;
constinit chirp_cache chirps;

// Lengths the chirp convolution serves: every other one above 128.
inline bool chirp_fits(int n) { return n > 128 && !plan_fits(n); }

// The chirp convolution's steps with its tables and passes and scratch of 4 len floats.
void chirp_steps(const chirp_plan &cp, const float *src, float *dst, float *buf)
{
    const fft_plan &pl = *cp.passes;
    const size_t un = static_cast<size_t>(cp.n), ul = static_cast<size_t>(cp.len);
    float *w = buf, *scr = w + 2 * ul;
    // Each transform lands in w. With an odd number of passes it reads from scr, which
    // its first pass empties (an in-place one would start with a copy); with an even
    // number it runs in place in w, which needs none.
    float *in = pl.passes % 2 == 1 ? scr : w;
    chirp_in(src, cp.chirp.get(), in, un, ul);
    run_plan_neg(pl, in, w, scr);
    chirp_mid(w, in, cp.kernel.get(), ul);
    run_plan_neg(pl, in, w, scr);
    chirp_out(w, cp.chirp.get(), dst, un);
}

// The scratch of the chirp convolutions run without a hold (16 bytes a value of their
// length len): from kept_scratch_min_bytes to kept_scratch_bytes, one block kept for the
// process between calls, so that a repeated call of a long length does not fault in
// fresh pages each time (blocks that large are mapped afresh by the allocator at each
// request; smaller ones come back from its free lists, and are not kept). A call takes
// the kept block when it is free and large enough, else fresh memory, and gives back the
// larger of the two within the bounds (the other is freed): at most one block is kept,
// shared by all threads one at a time. What a call leaves in it is written again before
// it is read by the next.
constexpr size_t kept_scratch_min_bytes = size_t{24} << 20, kept_scratch_bytes = size_t{40} << 20;

class kept_scratch {
public:
    kept_scratch() = default;
    kept_scratch(const kept_scratch &) = delete;
    kept_scratch &operator=(const kept_scratch &) = delete;
    ~kept_scratch() { give_back(); }
    // Room for count floats (count * 4 bytes fit in size_t); false when memory ran out.
    bool take(size_t count)
    {
        pthread_mutex_lock(&lock_);
        if (kept_ && kept_count_ >= count && count * sizeof(float) >= kept_scratch_min_bytes) {
            p_ = kept_;
            n_ = kept_count_;
            kept_ = nullptr;
            kept_count_ = 0;
        }
        pthread_mutex_unlock(&lock_);
        if (!p_) {
            p_ = static_cast<float *>(qvmalloc(count * sizeof(float)));
            n_ = p_ ? count : 0;
        }
        return p_ != nullptr;
    }
    float *get() const { return p_; }

private:
    void give_back()
    {
        if (!p_) return;
        float *spare = p_;
        if (n_ * sizeof(float) >= kept_scratch_min_bytes && n_ * sizeof(float) <= kept_scratch_bytes) {
            pthread_mutex_lock(&lock_);
            if (!kept_ || kept_count_ < n_) {
                std::swap(spare, kept_);
                kept_count_ = n_;
            }
            pthread_mutex_unlock(&lock_);
        }
        if (spare) qvfree(spare);
        p_ = nullptr;
    }
    float *p_ = nullptr;
    size_t n_ = 0;
    // The one kept block, shared by the process. It cannot go stale: the library
    // allocated it itself (no caller's memory is remembered, so no other thread can
    // free or reuse it behind the table's back), only a call holding the lock takes
    // it, and a taken block belongs to that call alone until give_back, so no two
    // threads use it at once. It is chosen by nothing but its size (count
    // floats at least), and every value a call reads from it that call has written
    // first, so a call gives the same floats whether it got the kept block or fresh
    // memory, in any thread. With more callers than the one block, the others take
    // fresh memory and the largest block within the bounds is kept.
    static inline pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    static inline float *kept_ = nullptr;
    static inline size_t kept_count_ = 0;
};

// The transform of sign `sign` for the lengths of chirp_fits through the chirp
// convolution (with the hold's tables and scratch where it has them); false when the
// length is not one of them or memory runs out.
bool run_chirp(const float *src, float *dst, int n, int sign, const qv::fft_hold *hold = nullptr)
{
    if (!chirp_fits(n)) return false;
    if (const qv::fft_hold *h = holding(hold, n, sign); h && h->chirp_) {
        chirp_steps(*static_cast<const chirp_plan *>(h->chirp_), src, dst, h->scratch_.get());
        return true;
    }
    const held<chirp_plan, 4, kept_chirp_bytes> cp(chirps, n, sign);
    if (!cp.get()) return false;
    const size_t ul = static_cast<size_t>(cp.get()->len);
    kept_scratch buf;  // the convolution, then the scratch of its transforms
    if (!buf.take(4 * ul)) return false;
    chirp_steps(*cp.get(), src, dst, buf.get());
    return true;
}

// ---- Mixed radix for lengths with small prime factors ---------------------------------

// Twiddle e^(-2 pi i e/N) from the caller's table (slot k cos, slot N + k -sin); every
// exponent asked for lies below N.
struct root_table {
    const double *tw;
    std::uint64_t N;
    float re(std::uint64_t e) const { return static_cast<float>(tw[e]); }
    float im(std::uint64_t e) const { return static_cast<float>(tw[N + e]); }
};

inline int smallest_factor(int n)
{
    if (n % 4 == 0 && n != 4 && n != 2) return 4;
    if (n % 2 == 0) return n == 4 ? 4 : 2;
    for (int p = 3; p * p <= n; p += 2)
        if (n % p == 0) return p;
    return n;
}

// Prime lengths up to this many values take their direct sums four outputs at a time.
constexpr int prime_block_max = 256;

// The direct sums of mixed's prime lengths (n <= prime_block_max): for each k,
// re += xr c - xi s and im += xr s + xi c over j = 0 .. n-1 in order, with c and s the
// table's roots of j k mod n rounded to float, exactly as one output at a time gives
// them; here the roots and inputs are taken once, and four outputs' sums run side by
// side (independent chains, each in its own order), which the one-at-a-time loop,
// bound by the latency of each addition, cannot.
template <bool Conj>
void prime_sums(const float *src, float *dst, int n, std::uint64_t s, const root_table &rt, std::uint64_t t)
{
    float cf[prime_block_max], sf[prime_block_max], xr[prime_block_max], xi[prime_block_max];
    for (int e = 0; e < n; ++e) {
        cf[e] = rt.re(static_cast<std::uint64_t>(e) * t);
        sf[e] = rt.im(static_cast<std::uint64_t>(e) * t);
        xr[e] = src[2 * static_cast<std::uint64_t>(e) * s];
        xi[e] = Conj ? -src[2 * static_cast<std::uint64_t>(e) * s + 1] : src[2 * static_cast<std::uint64_t>(e) * s + 1];
    }
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        float re[4] = {0, 0, 0, 0}, im[4] = {0, 0, 0, 0};
        int idx[4] = {0, 0, 0, 0};
        for (int j = 0; j < n; ++j)
            for (int l = 0; l < 4; ++l) {
                const float c = cf[idx[l]], sn = sf[idx[l]];
                re[l] += xr[j] * c - xi[j] * sn;
                im[l] += xr[j] * sn + xi[j] * c;
                idx[l] += k + l;
                if (idx[l] >= n) idx[l] -= n;
            }
        for (int l = 0; l < 4; ++l) {
            dst[2 * (k + l)] = re[l];
            dst[2 * (k + l) + 1] = im[l];
        }
    }
    for (; k < n; ++k) {
        float re = 0.0f, im = 0.0f;
        int idx = 0;
        for (int j = 0; j < n; ++j) {
            const float c = cf[idx], sn = sf[idx];
            re += xr[j] * c - xi[j] * sn;
            im += xr[j] * sn + xi[j] * c;
            idx += k;
            if (idx >= n) idx -= n;
        }
        dst[2 * k] = re;
        dst[2 * k + 1] = im;
    }
}

// DFT of the n values src[0], src[s], src[2s], ... (conjugated when Conj) into dst[0..n-1].
// t = N / n: the step through the table for this length.
template <bool Conj>
void mixed(const float *src, float *dst, int n, std::uint64_t s, const root_table &rt, std::uint64_t t)
{
    if (n == 1) {
        dst[0] = src[0];
        dst[1] = Conj ? -src[1] : src[1];
        return;
    }
    const int p = smallest_factor(n);
    if (p == n && n > 5 && n <= prime_block_max) {
        prime_sums<Conj>(src, dst, n, s, rt, t);
        return;
    }
    if (p == n && n > 5) {
        // Prime length: the direct sums over the table.
        for (int k = 0; k < n; ++k) {
            float re = 0.0f, im = 0.0f;
            std::uint64_t idx = 0;
            for (int j = 0; j < n; ++j) {
                const float c = rt.re(idx * t), sn = rt.im(idx * t);
                const float xr = src[2 * j * s], xi = Conj ? -src[2 * j * s + 1] : src[2 * j * s + 1];
                re += xr * c - xi * sn;
                im += xr * sn + xi * c;
                idx += static_cast<std::uint64_t>(k);
                if (idx >= static_cast<std::uint64_t>(n)) idx -= static_cast<std::uint64_t>(n);
            }
            dst[2 * k] = re;
            dst[2 * k + 1] = im;
        }
        return;
    }
    const int m = n / p;
    if (m == 1) {
        // The last factor: its p values straight from the source.
        for (int r = 0; r < p; ++r) {
            dst[2 * r] = src[2 * r * s];
            dst[2 * r + 1] = Conj ? -src[2 * r * s + 1] : src[2 * r * s + 1];
        }
    } else {
        for (int r = 0; r < p; ++r) mixed<Conj>(src + 2 * r * s, dst + 2 * r * m, m, s * p, rt, t * p);
    }
    // Combine: X[k + q m] = sum_r W_n^(r k) Y_r[k] W_p^(r q).
    float ar[64], ai[64];
    for (int k = 0; k < m; ++k) {
        if (p <= 64) {
            for (int r = 0; r < p; ++r) {
                const float yr = dst[2 * (r * m + k)], yi = dst[2 * (r * m + k) + 1];
                const std::uint64_t e = static_cast<std::uint64_t>(r) * k * t;
                const float c = r == 0 ? 1.0f : rt.re(e), sn = r == 0 ? 0.0f : rt.im(e);
                ar[r] = yr * c - yi * sn;
                ai[r] = yr * sn + yi * c;
            }
            if (p == 2) {
                dst[2 * k] = ar[0] + ar[1];
                dst[2 * k + 1] = ai[0] + ai[1];
                dst[2 * (k + m)] = ar[0] - ar[1];
                dst[2 * (k + m) + 1] = ai[0] - ai[1];
            } else if (p == 4) {
                // W_4 = -i.
                const float s0r = ar[0] + ar[2], s0i = ai[0] + ai[2], d0r = ar[0] - ar[2], d0i = ai[0] - ai[2];
                const float s1r = ar[1] + ar[3], s1i = ai[1] + ai[3], d1r = ar[1] - ar[3], d1i = ai[1] - ai[3];
                dst[2 * k] = s0r + s1r;
                dst[2 * k + 1] = s0i + s1i;
                dst[2 * (k + 2 * m)] = s0r - s1r;
                dst[2 * (k + 2 * m) + 1] = s0i - s1i;
                dst[2 * (k + m)] = d0r + d1i;
                dst[2 * (k + m) + 1] = d0i - d1r;
                dst[2 * (k + 3 * m)] = d0r - d1i;
                dst[2 * (k + 3 * m) + 1] = d0i + d1r;
            } else if (p == 3) {
                // W_3 = c - i s.
                constexpr float c = -0.5f, sn = 0.866025403784438646763723170752936183f;
                const float tr = ar[1] + ar[2], ti = ai[1] + ai[2], dr = ar[1] - ar[2], di = ai[1] - ai[2];
                const float mr = ar[0] + c * tr, mi = ai[0] + c * ti;
                dst[2 * k] = ar[0] + tr;
                dst[2 * k + 1] = ai[0] + ti;
                dst[2 * (k + m)] = mr + sn * di;
                dst[2 * (k + m) + 1] = mi - sn * dr;
                dst[2 * (k + 2 * m)] = mr - sn * di;
                dst[2 * (k + 2 * m) + 1] = mi + sn * dr;
            } else if (p == 5) {
                // W_5 = c1 - i s1, W_5^2 = c2 - i s2.
                constexpr float c1 = 0.309016994374947424102293417182819059f, s1 = 0.951056516295153572116439333379382143f;
                constexpr float c2 = -0.809016994374947424102293417182819059f, s2 = 0.587785252292473129168705954639072769f;
                const float t1r = ar[1] + ar[4], t1i = ai[1] + ai[4], d1r = ar[1] - ar[4], d1i = ai[1] - ai[4];
                const float t2r = ar[2] + ar[3], t2i = ai[2] + ai[3], d2r = ar[2] - ar[3], d2i = ai[2] - ai[3];
                const float m1r = ar[0] + c1 * t1r + c2 * t2r, m1i = ai[0] + c1 * t1i + c2 * t2i;
                const float m2r = ar[0] + c2 * t1r + c1 * t2r, m2i = ai[0] + c2 * t1i + c1 * t2i;
                const float e1r = s1 * d1r + s2 * d2r, e1i = s1 * d1i + s2 * d2i;  // X1 = m1 - i e1
                const float e2r = s2 * d1r - s1 * d2r, e2i = s2 * d1i - s1 * d2i;  // X2 = m2 - i e2
                dst[2 * k] = ar[0] + t1r + t2r;
                dst[2 * k + 1] = ai[0] + t1i + t2i;
                dst[2 * (k + m)] = m1r + e1i;
                dst[2 * (k + m) + 1] = m1i - e1r;
                dst[2 * (k + 4 * m)] = m1r - e1i;
                dst[2 * (k + 4 * m) + 1] = m1i + e1r;
                dst[2 * (k + 2 * m)] = m2r + e2i;
                dst[2 * (k + 2 * m) + 1] = m2i - e2r;
                dst[2 * (k + 3 * m)] = m2r - e2i;
                dst[2 * (k + 3 * m) + 1] = m2i + e2r;
            } else {
                const std::uint64_t tp = t * static_cast<std::uint64_t>(m);  // N / p
                for (int q = 0; q < p; ++q) {
                    float xr = ar[0], xi = ai[0];
                    std::uint64_t e = 0;
                    for (int r = 1; r < p; ++r) {
                        e += static_cast<std::uint64_t>(q);
                        if (e >= static_cast<std::uint64_t>(p)) e -= static_cast<std::uint64_t>(p);
                        const float c = rt.re(e * tp), sn = rt.im(e * tp);
                        xr += ar[r] * c - ai[r] * sn;
                        xi += ar[r] * sn + ai[r] * c;
                    }
                    dst[2 * (k + q * m)] = xr;
                    dst[2 * (k + q * m) + 1] = xi;
                }
            }
        }
    }
}

// Large prime factors (above 64) other than the whole length are left to the direct DFT.
inline bool mixed_ok(int n)
{
    int r = n;
    while (r > 1) {
        const int p = smallest_factor(r);
        if (p > 64 && p != n) return false;
        if (p == n && n > 5) return true;
        r /= p;
    }
    return true;
}

// The direct DFT from src into dst; `conj_input` reads the source conjugated, which the
// inverse uses instead of negating the caller's data.
template <bool ConjInput>
void direct_dft(const float *src, float *dst, int n, const double *tw)
{
    const size_t un = static_cast<size_t>(n);
    for (size_t k = 0; k < un; ++k) {
        float re = 0.0f, im = 0.0f;
        size_t idx = 0;   // (j k) mod n, stepped by k
        for (size_t j = 0; j < un; ++j) {
            const float c = static_cast<float>(tw[idx]);
            const float s = static_cast<float>(tw[un + idx]);
            const float xr = src[2 * j];
            const float xi = ConjInput ? -src[2 * j + 1] : src[2 * j + 1];
            re += xr * c - xi * s;
            im += xr * s + xi * c;
            idx += k;
            if (idx >= un) idx -= un;
        }
        dst[2 * k] = re;
        dst[2 * k + 1] = im;
    }
}

// ---- The mixed radix over eight sequences at once --------------------------------------
//
// mixed<Conj> (with prime_sums) run over eight sequences side by side, value i of
// sequence l at x[16 i + l] (real part) and x[16 i + 8 + l] (imaginary part), for the
// lengths of small_lanes_ok. Each lane goes through the operations mixed gives one
// sequence, in the same order, on the same roots rounded to float (taken once for the
// eight), with no product fused into an addition (this code is built for the baseline
// only): the same floats. What the eight share (the recursion, the table reads and their
// roundings to float) is paid once for them.

// Lengths up to the kept general tables' that mixed serves (outside the prepared passes):
// their prime factors other than a prime length itself are at most 64.
constexpr int lanes_max_n = 128;

// Eight floats as two SSE vectors (held in registers in code built for the baseline).
struct f8 {
    __m128 lo, hi;
};
__attribute__((always_inline)) inline f8 operator+(f8 a, f8 b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
__attribute__((always_inline)) inline f8 operator-(f8 a, f8 b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
__attribute__((always_inline)) inline f8 operator*(f8 a, f8 b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
__attribute__((always_inline)) inline f8 operator/(f8 a, f8 b) { return {_mm_div_ps(a.lo, b.lo), _mm_div_ps(a.hi, b.hi)}; }
// Negation flips the sign bit, as -x does.
__attribute__((always_inline)) inline f8 operator-(f8 a)
{
    const __m128 sg = _mm_set1_ps(-0.0f);
    return {_mm_xor_ps(a.lo, sg), _mm_xor_ps(a.hi, sg)};
}
__attribute__((always_inline)) inline f8 splat(float c)
{
    const __m128 v = _mm_set1_ps(c);
    return {v, v};
}
__attribute__((always_inline)) inline f8 operator*(f8 a, float c) { return a * splat(c); }
__attribute__((always_inline)) inline f8 operator*(float c, f8 a) { return splat(c) * a; }
__attribute__((always_inline)) inline f8 &operator+=(f8 &a, f8 b) { return a = a + b; }

struct cf8 {
    f8 re, im;
};
__attribute__((always_inline)) inline cf8 load_cv8(const float *p)
{
    return {{_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}, {_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)}};
}
__attribute__((always_inline)) inline void store_cv8(float *p, const cf8 &v)
{
    _mm_storeu_ps(p, v.re.lo);
    _mm_storeu_ps(p + 4, v.re.hi);
    _mm_storeu_ps(p + 8, v.im.lo);
    _mm_storeu_ps(p + 12, v.im.hi);
}

#include "primitives/fft_lanes.inc"

// The same over one AVX vector a value (f8 as one __m256), for processors with AVX2:
// code built for AVX2 without FMA, so that no product is fused into an addition.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace wide {
struct f8 {
    __m256 v;
};
__attribute__((always_inline)) inline f8 operator+(f8 a, f8 b) { return {_mm256_add_ps(a.v, b.v)}; }
__attribute__((always_inline)) inline f8 operator-(f8 a, f8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
__attribute__((always_inline)) inline f8 operator*(f8 a, f8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
__attribute__((always_inline)) inline f8 operator-(f8 a) { return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))}; }
__attribute__((always_inline)) inline f8 splat(float c) { return {_mm256_set1_ps(c)}; }
__attribute__((always_inline)) inline f8 operator*(f8 a, float c) { return a * splat(c); }
__attribute__((always_inline)) inline f8 operator*(float c, f8 a) { return splat(c) * a; }
__attribute__((always_inline)) inline f8 &operator+=(f8 &a, f8 b) { return a = a + b; }
struct cf8 {
    f8 re, im;
};
__attribute__((always_inline)) inline cf8 load_cv8(const float *p) { return {{_mm256_loadu_ps(p)}, {_mm256_loadu_ps(p + 8)}}; }
__attribute__((always_inline)) inline void store_cv8(float *p, const cf8 &v)
{
    _mm256_storeu_ps(p, v.re.v);
    _mm256_storeu_ps(p + 8, v.im.v);
}
#include "primitives/fft_lanes.inc"
// fftN_lanes in this form, the inverse's scaling too (re / n and -im / n, as below).
void run(const float *x, float *y, int n, const root_table &rt, qv::lanes_way way)
{
    if (way == qv::lanes_way::forward) {
        (mixed_lanes<false>)(x, y, n, 1, rt, 1);
        return;
    }
    (mixed_lanes<true>)(x, y, n, 1, rt, 1);
    const f8 fn = splat(static_cast<float>(n));
    if (way == qv::lanes_way::inverse_real_parts) {
        for (int i = 0; i < n; ++i) _mm256_storeu_ps(y + 16 * i, _mm256_div_ps(_mm256_loadu_ps(y + 16 * i), fn.v));
        return;
    }
    for (int i = 0; i < n; ++i) {
        const cf8 v = load_cv8(y + 16 * i);
        store_cv8(y + 16 * i, {{_mm256_div_ps(v.re.v, fn.v)}, {_mm256_div_ps((-v.im).v, fn.v)}});
    }
}
}  // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif


inline bool small_lanes_ok(int n) { return n >= 2 && n <= lanes_max_n && !plan_fits(n) && mixed_ok(n); }

}  // namespace

// In size_t, so that m + 1 does not overflow: INT_MAX gives 2^35.
QV_EXPORT size_t pfmath_ffft2twiddlesize(int m) { return m < 0 ? 0 : (static_cast<size_t>(m) + 1) * 16; }

QV_EXPORT void pfmath_ffft2twiddle(double *tw, int m)
{
    if (m <= 0) return;
    tw[0] = 0.0;
    tw[m + 1] = 0.0;
    for (int k = 0; k < m; ++k) {
        const double a = pi / std::ldexp(1.0, k);
        tw[1 + k] = std::cos(a);
        tw[m + 2 + k] = std::sin(a);
    }
}

namespace {
// The kept caller's tables: radix-2 ones for m = 0 .. 30 (2 (m + 1) doubles at m (m + 1))
// and general ones for n = 1 .. 128 (2n doubles at n (n - 1)), each filled once under the
// lock by the function that fills a caller's table and published by its flag.
constexpr int kept_radix2_max = 30, kept_general_max = 128;
double kept_radix2[(kept_radix2_max + 1) * (kept_radix2_max + 2)];
double kept_general[kept_general_max * (kept_general_max + 1)];
std::atomic<bool> kept_radix2_ready[kept_radix2_max + 1], kept_general_ready[kept_general_max + 1];
pthread_mutex_t kept_tables_lock = PTHREAD_MUTEX_INITIALIZER;

template <typename Fill>
const double *kept_table(double *t, std::atomic<bool> &ready, Fill fill)
{
    if (!ready.load(std::memory_order_acquire)) {
        pthread_mutex_lock(&kept_tables_lock);
        if (!ready.load(std::memory_order_relaxed)) {
            fill(t);
            ready.store(true, std::memory_order_release);
        }
        pthread_mutex_unlock(&kept_tables_lock);
    }
    return t;
}
}  // namespace

const double *qv::kept_radix2_table(int m)
{
    if (m < 0 || m > kept_radix2_max) return nullptr;
    return kept_table(kept_radix2 + m * (m + 1), kept_radix2_ready[m], [m](double *t) { pfmath_ffft2twiddle(t, m); });
}

const double *qv::kept_general_table(int n)
{
    if (n < 1 || n > kept_general_max) return nullptr;
    return kept_table(kept_general + n * (n - 1), kept_general_ready[n], [n](double *t) { pfmath_ffftNtwiddle(t, n); });
}

namespace {
// pfmath_ffft2 with a hold for (2^m, 1) or null.
void radix2_forward(float *data, int m, const double *tw, const qv::fft_hold *h)
{
    if (!radix2_ok(m)) return;
    if (m <= radix2_plan_max_m && run_plan(data, data, 1 << m, 1, h)) return;
    if (m <= fast_max_m) radix2_fast(data, m);
    else radix2(data, m, tw);
}
}  // namespace

QV_EXPORT void pfmath_ffft2(float *data, int m, const double *tw) { radix2_forward(data, m, tw, nullptr); }

void qv::fft2_forward(float *data, int m, const double *tw, const fft_hold &h) { radix2_forward(data, m, tw, &h); }

namespace {
void conjugate(float *data, size_t n)
{
    for (size_t i = 0; i < n; ++i) data[2 * i + 1] = -data[2 * i + 1];
}
void scale(float *data, size_t n)
{
    const float fn = static_cast<float>(n);
    for (size_t i = 0; i < 2 * n; ++i) data[i] = data[i] / fn;
}
void conjugate_scaled(float *data, size_t n)
{
    const float fn = static_cast<float>(n);
    for (size_t i = 0; i < n; ++i) {
        data[2 * i] = data[2 * i] / fn;
        data[2 * i + 1] = -data[2 * i + 1] / fn;
    }
}
}  // namespace

QV_EXPORT void pfmath_fftinvpreset(float *data, int n)
{
    if (n > 0) conjugate(data, static_cast<size_t>(n));
}

QV_EXPORT void pfmath_fftinvpostset(float *data, int n)
{
    if (n > 0) conjugate_scaled(data, static_cast<size_t>(n));
}

namespace {
// pfmath_ffft2i; with tmp (room for 2^m values) the prepared passes write
// there and the division by n is a multiplication by 1/n on the way back:
// n is a power of two, so 1/n is exact and x * (1/n) is x / n rounded the
// same way (the same exact value), for every float x. The same tables are
// asked for in the same order either way.
void radix2_inverse(float *data, int m, const double *tw, float *tmp, const qv::fft_hold *h)
{
    if (!radix2_ok(m)) return;
    const size_t n = size_t{1} << m;
    // The inverse is the transform of the opposite sign, scaled.
    if (m <= radix2_plan_max_m && run_plan(data, tmp ? tmp : data, 1 << m, -1, h)) {
        if (tmp) qv::scale_by_exact(data, tmp, 2 * n, 1.0f / static_cast<float>(n));
        else scale(data, n);
        return;
    }
    conjugate(data, n);
    radix2_forward(data, m, tw, nullptr);
    conjugate_scaled(data, n);
}
}  // namespace

// The cloned loop has internal linkage: GCC gives a cloned function of external linkage a
// resolver of default visibility, which the library would export.
namespace {
QV_AVX2_CLONES void scale_lanes(float *dst, const float *src, size_t count, float f)
{
    for (size_t i = 0; i < count; ++i) dst[i] = src[i] * f;
}
}  // namespace

void qv::scale_by_exact(float *dst, const float *src, size_t count, float f) { scale_lanes(dst, src, count, f); }

QV_EXPORT void pfmath_ffft2i(float *data, int m, const double *tw) { radix2_inverse(data, m, tw, nullptr, nullptr); }

void qv::fft2_inverse_via(float *data, int m, const double *tw, float *tmp, const fft_hold &h)
{
    radix2_inverse(data, m, tw, tmp, &h);
}

// n = 2^m reals seen as n/2 complex values z[p] = (x[2p], x[2p+1]). The forward transform
// takes Z = FFT(z) and separates the spectra of the even and odd samples:
// X[p] = (Z[p] + conj Z[n/2-p]) / 2 + w^p (Z[p] - conj Z[n/2-p]) / (2i), w = e^(2 pi i/n),
// for p and its partner q = n/2 - p together; X[0] and X[n/2] share element 0. The inverse
// runs the same separation backwards (w conjugated, signs of the odd part flipped) and
// finishes with the inverse half-length transform.
namespace {
void real_transform(float *data, int m, const double *tw, int inverse, float *tmp, const qv::fft_hold *h);
}

QV_EXPORT void pfmath_ffft2real(float *data, int m, const double *tw, int inverse)
{
    real_transform(data, m, tw, inverse, nullptr, nullptr);
}

void qv::fft2_real_via(float *data, int m, const double *tw, int inverse, float *tmp, const fft_hold &h)
{
    real_transform(data, m, tw, inverse, tmp, &h);
}

namespace {
// One step of the real transform's separation in double (see pfmath_ffft2real), for
// Z[p] at a and Z[q] at b with w^p = cr + i ci. Called from code built for the
// baseline only, so its products are never fused into multiply-adds.
inline void split_pair(float *a, float *b, double cr, double ci, double c2)
{
    const double h1r = 0.5 * (a[0] + b[0]), h1i = 0.5 * (a[1] - b[1]);
    const double h2r = -c2 * (a[1] + b[1]), h2i = c2 * (a[0] - b[0]);
    a[0] = static_cast<float>(h1r + cr * h2r - ci * h2i);
    a[1] = static_cast<float>(h1i + cr * h2i + ci * h2r);
    b[0] = static_cast<float>(h1r - cr * h2r + ci * h2i);
    b[1] = static_cast<float>(-h1i + cr * h2i + ci * h2r);
}

// pfmath_ffft2real; tmp and h as for radix2_inverse (the half length's).
void real_transform(float *data, int m, const double *tw, int inverse, float *tmp, const qv::fft_hold *h)
{
    if (m < 1 || m > 41) return;
    const size_t n = size_t{1} << m, half = n / 2;
    const double c2 = inverse ? 0.5 : -0.5;
    if (!inverse) radix2_forward(data, m - 1, tw, h);
    if (half <= fast_max_half) {
        // w^p from the compile-time table (entry h = n/2, j = p: e^(2 pi i p/n)), so the
        // iterations do not wait on one another.
        const float *w = stage_twiddles.v + 2 * (half - 1);
        const double ws = inverse ? -1.0 : 1.0;
        const size_t p0 = split_real_vec(data, half, inverse);
        for (size_t p = p0, q = half - p0; p < q; ++p, --q)
            split_pair(data + 2 * p, data + 2 * q, w[2 * p], ws * w[2 * p + 1], c2);
    } else {
        // Longer: w^p by a recurrence from w (whose sines are computed here,
        // where they are used).
        const double theta = (inverse ? -2.0 : 2.0) * pi / static_cast<double>(n);
        const double sh = std::sin(0.5 * theta);
        const double wpr = -2.0 * sh * sh, wpi = std::sin(theta);
        double wr = 1.0 + wpr, wi = wpi;
        for (size_t p = 1, q = half - 1; p < q; ++p, --q) {
            split_pair(data + 2 * p, data + 2 * q, wr, wi, c2);
            const double t = wr;
            wr += t * wpr - wi * wpi;
            wi += wi * wpr + t * wpi;
        }
    }
    const float r0 = data[0], i0 = data[1];
    if (!inverse) {
        data[0] = r0 + i0;
        data[1] = r0 - i0;
    } else {
        data[0] = 0.5f * (r0 + i0);
        data[1] = 0.5f * (r0 - i0);
        radix2_inverse(data, m - 1, tw, tmp, h);
    }
}
}  // namespace

QV_EXPORT int pfmath_fftrealsize(int n) { return (n - (n & 1)) / 2 + 1; }

QV_EXPORT size_t pfmath_ffftNtwiddlesize(int n) { return n < 0 ? 0 : static_cast<size_t>(n) * 16; }

QV_EXPORT void pfmath_ffftNtwiddle(double *tw, int n)
{
    if (n < 1) return;
    for (int k = 0; k < n; ++k) {
        const double a = (2.0 * k) * pi / n;
        tw[k] = std::cos(a);
        tw[n + k] = -std::sin(a);
    }
}

namespace {
// pfmath_ffftN with a hold for (n, -1) or null.
void general_forward(const float *src, float *dst, int n, const double *tw, const qv::fft_hold *h)
{
    if (n < 1) return;
    if (n == 1) {
        dst[0] = src[0];
        dst[1] = src[1];
        return;
    }
    if (run_plan(src, dst, n, -1, h) || run_chirp(src, dst, n, -1, h)) return;
    if (mixed_ok(n)) mixed<false>(src, dst, n, 1, root_table{tw, static_cast<std::uint64_t>(n)}, 1);
    else direct_dft<false>(src, dst, n, tw);
}

// fft_inverse_unscaled with a hold for (n, 1) or null.
bool general_inverse_unscaled(const float *src, float *dst, int n, const double *tw, const qv::fft_hold *h);
}  // namespace

QV_EXPORT void pfmath_ffftN(const float *src, float *dst, int n, const double *tw)
{
    general_forward(src, dst, n, tw, nullptr);
}

void qv::fftN_forward(const float *src, float *dst, int n, const double *tw, const fft_hold &h)
{
    general_forward(src, dst, n, tw, &h);
}

// The inverse is the transform of positive sign, scaled; the fallbacks read the source
// conjugated instead of negating it in place, so the caller's spectrum survives the call.
QV_EXPORT void pfmath_ffftNi(const float *src, float *dst, int n, const double *tw)
{
    if (n >= 1 && general_inverse_unscaled(src, dst, n, tw, nullptr)) scale(dst, static_cast<size_t>(n));
}

void qv::fftN_inverse(const float *src, float *dst, int n, const double *tw, const fft_hold &h)
{
    if (n >= 1 && general_inverse_unscaled(src, dst, n, tw, &h)) scale(dst, static_cast<size_t>(n));
}

bool qv::fft_inverse_unscaled(const float *src, float *dst, int n, const double *tw, const fft_hold &h)
{
    return general_inverse_unscaled(src, dst, n, tw, &h);
}

namespace {
bool general_inverse_unscaled(const float *src, float *dst, int n, const double *tw, const qv::fft_hold *h)
{
    if (n < 1) return false;
    if (run_plan(src, dst, n, 1, h) || run_chirp(src, dst, n, 1, h)) return true;
    if (n == 1) {
        dst[0] = src[0];
        dst[1] = -src[1];
    } else if (mixed_ok(n)) {
        mixed<true>(src, dst, n, 1, root_table{tw, static_cast<std::uint64_t>(n)}, 1);
    } else {
        direct_dft<true>(src, dst, n, tw);
    }
    pfmath_fftinvpostset(dst, n);
    return false;
}
}  // namespace

// Takes what the transform of n values with sign `sign` would take at each call:
// the prepared passes of the length and, past the stack scratch, their scratch;
// or the chirp's tables (with the passes of its length) and its scratch.
bool qv::fft_hold::take(int n, int sign, bool radix2)
{
    release();
    bool ok = true;
    if (plan_fits(n) && (!radix2 || n <= 1 << radix2_plan_max_m)) {
        plan_ = plans.acquire(n, sign);
        ok = plan_ && (n <= stack_scratch_n || scratch_.allocate(2 * static_cast<size_t>(n)));
    } else if (!radix2 && chirp_fits(n)) {
        const chirp_plan *cp = chirps.acquire(n, sign);
        chirp_ = cp;
        ok = cp && scratch_.allocate(4 * static_cast<size_t>(cp->len));
    }
    if (!ok) {
        release();
        return false;
    }
    n_ = n;
    sign_ = sign;
    return true;
}

void qv::fft_hold::release()
{
    if (chirp_) chirp_cache::release(static_cast<chirp_plan *>(const_cast<void *>(chirp_)));
    if (plan_) plan_cache::release(static_cast<fft_plan *>(const_cast<void *>(plan_)));
    chirp_ = plan_ = nullptr;
    scratch_.reset();
    n_ = sign_ = 0;
}

qv::fft_inverse_lanes::fft_inverse_lanes(int n)
{
    // Longer lengths take scratch memory of their own in each one-sequence call.
    if (n <= stack_scratch_n && plan_fits(n)) plan_ = plans.acquire(n, 1);
}

qv::fft_inverse_lanes::~fft_inverse_lanes()
{
    if (plan_) plan_cache::release(static_cast<fft_plan *>(const_cast<void *>(plan_)));
}

float *qv::fft_inverse_lanes::run(float *x, float *scr) const
{
    return run_split_pos(*static_cast<const fft_plan *>(plan_), x, scr);
}

float *qv::fft_inverse_lanes::run_real_parts(float *x, float *scr, int stored) const
{
    return run_split_pos_re(*static_cast<const fft_plan *>(plan_), x, scr, static_cast<size_t>(stored));
}

qv::fft_real_inverse_lanes::fft_real_inverse_lanes(int n)
{
    // The half length's passes as pfmath_ffft2i runs them, without scratch memory of
    // their own; the separation from the compile-time table.
    const int half = n / 2;
    if (n >= 2 && (n & (n - 1)) == 0 && half <= stack_scratch_n && static_cast<size_t>(half) <= fast_max_half &&
        plan_fits(half))
        plan_ = plans.acquire(half, -1);
}

qv::fft_real_inverse_lanes::~fft_real_inverse_lanes()
{
    if (plan_) plan_cache::release(static_cast<fft_plan *>(const_cast<void *>(plan_)));
}

float *qv::fft_real_inverse_lanes::run(float *x, float *scr) const
{
    const fft_plan &pl = *static_cast<const fft_plan *>(plan_);
    const size_t half = static_cast<size_t>(pl.n);
    // Value half's real part becomes value 0's imaginary part (the packed layout).
    for (int l = 0; l < 8; ++l) x[2 * l + 1] = x[16 * half + 2 * l];
    const size_t end = split_vec_end(half);
    split_real_lanes(x, half, end);
    const float *w = stage_twiddles.v + 2 * (half - 1);
    for (size_t p = end, q = half - end; p < q; ++p, --q)
        for (int l = 0; l < 8; ++l) split_pair(x + 16 * p + 2 * l, x + 16 * q + 2 * l, w[2 * p], -1.0 * w[2 * p + 1], 0.5);
    for (int l = 0; l < 8; ++l) {
        const float r0 = x[2 * l], i0 = x[2 * l + 1];
        x[2 * l] = 0.5f * (r0 + i0);
        x[2 * l + 1] = 0.5f * (r0 - i0);
    }
    return run_lanes_neg(pl, x, scr);
}

bool qv::fft_small_lanes_fit(int n) { return small_lanes_ok(n); }

namespace {
// Whether the eight-line kernel may take its AVX form: read once, when the library
// is loaded (a guarded local static would bring the C++ runtime's guard calls in).
const bool lanes_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
}  // namespace

// One AVX vector a value where the processor has AVX2, unless the tests ask for the
// baseline form (the same floats both ways).
bool qv::fft_lanes_wide() { return lanes_avx2 && !reference_switch(kFftLanesBaseline); }

void qv::fftN_lanes(const float *x, float *y, int n, const double *tw, lanes_way way, bool wide)
{
    const root_table rt{tw, static_cast<std::uint64_t>(n)};
    if (wide && lanes_avx2) {
        wide::run(x, y, n, rt, way);
        return;
    }
    if (way == lanes_way::forward) {
        mixed_lanes<false>(x, y, n, 1, rt, 1);
        return;
    }
    mixed_lanes<true>(x, y, n, 1, rt, 1);
    // pfmath_fftinvpostset: re / n and -im / n (the real parts alone where only they are wanted).
    const float fn = static_cast<float>(n);
    if (way == lanes_way::inverse_real_parts) {
        for (int i = 0; i < n; ++i) {
            const cf8 v = load_cv8(y + 16 * i);
            store_cv8(y + 16 * i, {v.re / splat(fn), v.im});
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const cf8 v = load_cv8(y + 16 * i);
        store_cv8(y + 16 * i, {v.re / splat(fn), -v.im / splat(fn)});
    }
}
