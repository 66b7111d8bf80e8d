// Generic integer NxN convolution of one output line: the 8-bit line convolution kernels
// (output in lines[0], inputs lines[1..N]) and the 16-bit convolutions in the
// neighbourhood form (inputs lines[0..N-1], separate output line).
//
// The line is processed in chunks: for every coefficient the chunk of the matching input
// row is multiplied and added into an accumulator array (coefficient loop outside, pixel
// loop inside, so the pixel loop vectorises), then offset, rounding, division, flags and
// clipping are applied to the chunk. Accumulation is modular (32-bit, or 64-bit for the l
// kernels), so sums that overflow wrap instead of being undefined.
#include "qv_neighbour_kernels.h"

#include "kernels/convolution_separable.hpp"
#include "kernels/convolution_tables.hpp"
#include "kernels/neighbour_kernels.hpp"
#include "primitives/const_divide.hpp"
#include "primitives/element_types.hpp"

namespace qv {
namespace {

using i32 = std::int32_t;

constexpr u64 chunk = 512;

// acc[k] = sum over r, c < N of coef[r*N + c] * rows[r][first + k + c], modulo 2^(bits of A).
template <typename T, typename A>
[[gnu::always_inline]] inline void accumulate(A *acc, u64 len, const T *const *rows, const i32 *coef, u64 N,
                                              u64 first)
{
    for (u64 k = 0; k < len; ++k) acc[k] = 0;
    for (u64 r = 0; r < N; ++r) {
        const T *row = rows[r] + first;
        // 3- and 5-wide rows in one pass over the accumulators.
        if (N == 3) {
            const A w0 = static_cast<A>(static_cast<i64>(coef[r * 3])), w1 = static_cast<A>(static_cast<i64>(coef[r * 3 + 1])),
                    w2 = static_cast<A>(static_cast<i64>(coef[r * 3 + 2]));
            for (u64 k = 0; k < len; ++k)
                acc[k] += w0 * static_cast<A>(row[k]) + w1 * static_cast<A>(row[k + 1]) + w2 * static_cast<A>(row[k + 2]);
            continue;
        }
        if (N == 5) {
            const i32 *cr = coef + r * 5;
            const A w0 = static_cast<A>(static_cast<i64>(cr[0])), w1 = static_cast<A>(static_cast<i64>(cr[1])),
                    w2 = static_cast<A>(static_cast<i64>(cr[2])), w3 = static_cast<A>(static_cast<i64>(cr[3])),
                    w4 = static_cast<A>(static_cast<i64>(cr[4]));
            for (u64 k = 0; k < len; ++k)
                acc[k] += w0 * static_cast<A>(row[k]) + w1 * static_cast<A>(row[k + 1]) + w2 * static_cast<A>(row[k + 2]) +
                          w3 * static_cast<A>(row[k + 3]) + w4 * static_cast<A>(row[k + 4]);
            continue;
        }
        for (u64 c = 0; c < N; ++c) {
            const A w = static_cast<A>(static_cast<i64>(coef[r * N + c]));
            if (w == 0) continue;
            const T *p = row + c;
            for (u64 k = 0; k < len; ++k) acc[k] += w * static_cast<A>(p[k]);
        }
    }
}

// How a division is carried out for a chunk: none (divisor 0), negation (divisor -1, whose
// quotient of the most negative value wraps instead of trapping), or a true division.
enum class divide { none, negate, by, by_float, by_shift };

// Signed 32-bit finish: s = acc + bias; s /= divisor; abs; centre - s; clip to 0..255 (U8)
// or 0..max.
template <typename T, divide D, typename A>
[[gnu::always_inline]] inline void finish32(const A *acc, u64 len, const T *centre, T *out, u32 bias,
                                            i32 divisor, bool absval, bool fromcentre, u32 max)
{
    const double dd = divisor;
    const float df = static_cast<float>(divisor);
    const int shift = divisor > 0 ? __builtin_ctz(static_cast<u32>(divisor)) : 0;
    for (u64 k = 0; k < len; ++k) {
        u32 s = static_cast<u32>(static_cast<i32>(acc[k])) + bias;
        if constexpr (D == divide::negate) s = 0u - s;
        // A double quotient of two 32-bit integers truncates to the exact integer quotient;
        // |divisor| >= 2 here, so it fits in 32 bits.
        if constexpr (D == divide::by) s = static_cast<u32>(static_cast<i32>(static_cast<double>(static_cast<i32>(s)) / dd));
        // Below 2^24 in magnitude the float quotient truncates to the exact quotient as well.
        if constexpr (D == divide::by_float) s = static_cast<u32>(static_cast<i32>(static_cast<float>(static_cast<i32>(s)) / df));
        // A divisor 2^k > 1: the quotient truncated toward zero by a shift.
        if constexpr (D == divide::by_shift) {
            const i32 v = static_cast<i32>(s);
            s = static_cast<u32>((v + ((v >> 31) & (divisor - 1))) >> shift);
        }
        const u32 neg = 0u - s;
        s = (absval && static_cast<i32>(s) < 0) ? neg : s;
        s = fromcentre ? static_cast<u32>(centre[k]) - s : s;
        const i32 v = static_cast<i32>(s);
        u32 o;
        if constexpr (sizeof(T) == 1) o = v < 0 ? 0u : (v > 255 ? 255u : static_cast<u32>(v));
        else o = v < 0 ? 0u : (static_cast<u32>(v) < max ? static_cast<u32>(v) : max);
        out[k] = static_cast<T>(o);
    }
}

// Accumulates and finishes the chunks of output columns i0 .. i1-1 in accumulator type A.
template <typename T, typename A>
[[gnu::always_inline]] inline void conv32_chunks(const T *const *rows, T *out, u64 N, u64 h, u64 i0, u64 i1,
                                                 const i32 *coef, i32 divisor, u32 bias, bool absval,
                                                 bool fromcentre, u32 max, bool small)
{
    A acc[chunk];
    for (u64 s0 = i0; s0 < i1; s0 += chunk) {
        const u64 len = i1 - s0 < chunk ? i1 - s0 : chunk;
        accumulate<T, A>(acc, len, rows, coef, N, s0 - h);
        const T *cen = rows[h] + s0;
        if (divisor == 0) finish32<T, divide::none>(acc, len, cen, out + s0, bias, divisor, absval, fromcentre, max);
        else if (divisor == -1) finish32<T, divide::negate>(acc, len, cen, out + s0, bias, divisor, absval, fromcentre, max);
        else if (small) finish32<T, divide::by_float>(acc, len, cen, out + s0, bias, divisor, absval, fromcentre, max);
        else finish32<T, divide::by>(acc, len, cen, out + s0, bias, divisor, absval, fromcentre, max);
    }
}

// Signed 32-bit convolution of output columns i0 .. i1-1. Half8 picks the rounding term:
// divisor >> 1 (8-bit kernels) or divisor / 2 truncated toward zero (16-bit kernels).
template <typename T, bool Half8>
[[gnu::always_inline]] inline void conv32(const T *const *rows, T *out, u64 N, u64 h, u64 i0, u64 i1,
                                          const i32 *coef, i32 offset, i32 divisor, u32 flags, u32 max)
{
    const i32 half = Half8 ? (divisor >> 1) : (divisor / 2);
    const u32 bias = static_cast<u32>(offset) + static_cast<u32>(half);
    const bool absval = (flags & 1) != 0;
    const bool fromcentre = (flags & 2) != 0;
    // When every partial sum of coefficient times element fits in 16 bits, the sums are
    // accumulated in 16-bit lanes (twice as many per vector); the result is the same.
    u64 reach = 0;
    for (u64 k = 0; k < N * N; ++k) reach += static_cast<u64>(coef[k] < 0 ? -static_cast<i64>(coef[k]) : coef[k]);
    const bool narrow = sizeof(T) == 1 && reach * 255 <= 0x7FFF;
    // Every sum plus offset and rounding term stays below 2^24 in magnitude: float division.
    const u64 bound = reach * max_of<T> + static_cast<u64>(offset < 0 ? -static_cast<i64>(offset) : offset) +
                      static_cast<u64>(half < 0 ? -static_cast<i64>(half) : half);
    const bool small = reach < (u64{1} << 32) && bound < (u64{1} << 24);
    if (narrow) conv32_chunks<T, std::int16_t>(rows, out, N, h, i0, i1, coef, divisor, bias, absval, fromcentre, max, small);
    else conv32_chunks<T, u32>(rows, out, N, h, i0, i1, coef, divisor, bias, absval, fromcentre, max, small);
}

// Signed 64-bit convolution (16-bit data): as conv32 with 64-bit sums.
template <typename T>
[[gnu::always_inline]] inline void conv64(const T *const *rows, T *out, u64 N, u64 h, u64 i0, u64 i1,
                                          const i32 *coef, i32 offset, i32 divisor, u32 flags, u32 max)
{
    u64 acc[chunk];
    const u64 bias = static_cast<u64>(static_cast<i64>(offset)) + static_cast<u64>(static_cast<i64>(divisor / 2));
    const bool absval = (flags & 1) != 0;
    const bool fromcentre = (flags & 2) != 0;
    for (u64 s0 = i0; s0 < i1; s0 += chunk) {
        const u64 len = i1 - s0 < chunk ? i1 - s0 : chunk;
        accumulate<T, u64>(acc, len, rows, coef, N, s0 - h);
        const T *cen = rows[h] + s0;
        for (u64 k = 0; k < len; ++k) {
            u64 s = acc[k] + bias;
            if (divisor == -1) s = 0u - s;
            else if (divisor != 0) s = static_cast<u64>(static_cast<i64>(s) / divisor);
            if (absval && static_cast<i64>(s) < 0) s = 0u - s;
            if (fromcentre) s = static_cast<u64>(cen[k]) - s;
            const i64 v = static_cast<i64>(s);
            out[s0 + k] = static_cast<T>(v < 0 ? 0u : (static_cast<u64>(v) < max ? static_cast<u64>(v) : u64{max}));
        }
    }
}

// Unsigned 32-bit 3x3 convolution (16-bit data, no negative coefficients).
[[gnu::always_inline]] inline void conv3u(const u16 *const *rows, u16 *out, u64 width, const i32 *coef,
                                          i32 offset, i32 divisor, u32 flags, u32 max)
{
    u32 acc[chunk];
    const u32 d = static_cast<u32>(divisor);
    const u32 bias = static_cast<u32>(offset) + (d >> 1);
    const bool fromcentre = (flags & 2) != 0;
    const double dd = d;
    for (u64 s0 = 1; s0 < width - 1; s0 += chunk) {
        const u64 len = width - 1 - s0 < chunk ? width - 1 - s0 : chunk;
        accumulate<u16, u32>(acc, len, rows, coef, 3, s0 - 1);
        const u16 *cen = rows[1] + s0;
        for (u64 k = 0; k < len; ++k) {
            u32 s = acc[k] + bias;
            // The double quotient of two 32-bit values truncates to the exact integer quotient.
            if (d != 0) s = static_cast<u32>(static_cast<double>(s) / dd);
            const u32 c = cen[k];
            const u32 o = fromcentre ? (s < c ? c - s : 0u) : (s < max ? s : max);
            out[s0 + k] = static_cast<u16>(o);
        }
    }
}

// Output columns of an NxN line kernel: h .. width-1-h, nothing when N exceeds width or
// h is not below width - h.
inline bool nxn_span(u64 N, u64 width, u64 &h)
{
    h = N >> 1;
    return N <= width && h < width - h;
}

QV_HOT_CLONES void conv8(uint8_t *const *lines, u64 width, u64 N, const i32 *coef, i32 offset, i32 divisor,
                         u32 flags)
{
    u64 h;
    if (!nxn_span(N, width, h)) return;
    conv32<u8, true>(const_cast<const u8 *const *>(lines + 1), lines[0], N, h, h, width - h, coef, offset,
                     divisor, flags, 255);
}

QV_HOT_CLONES void conv16i(const u16 *const *lines, u16 *out, u64 width, u64 N, const i32 *coef, i32 offset,
                           i32 divisor, u32 flags, u32 max)
{
    u64 h;
    if (!nxn_span(N, width, h)) return;
    conv32<u16, false>(lines, out, N, h, h, width - h, coef, offset, divisor, flags, max);
}

QV_HOT_CLONES void conv16l(const u16 *const *lines, u16 *out, u64 width, u64 N, const i32 *coef, i32 offset,
                           i32 divisor, u32 flags, u32 max)
{
    u64 h;
    if (!nxn_span(N, width, h)) return;
    conv64<u16>(lines, out, N, h, h, width - h, coef, offset, divisor, flags, max);
}

QV_HOT_CLONES void conv16u(const u16 *const *lines, u16 *out, u64 width, const i32 *coef, i32 offset,
                           i32 divisor, u32 flags, u32 max)
{
    if (width < 3) return;
    conv3u(lines, out, width, coef, offset, divisor, flags, max);
}

// Sums of N consecutive elements, out[k] = w (x[k] + ... + x[k + N - 1]), k < len: blocks of
// 1, 2, 4, ... elements formed by doubling, those of N's bits added, in 16-bit lanes (N 255s
// fit while N < 257; t: room for 2 (len + N) of them).
[[gnu::always_inline]] inline void box_row(const u8 *x, i32 *out, u16 *t, u64 len, u64 N, i32 w)
{
    const u64 span = len + N - 1;
    u16 *__restrict b = t, *__restrict o = t + span;
    for (u64 k = 0; k < span; ++k) b[k] = x[k];
    for (u64 k = 0; k < len; ++k) o[k] = 0;
    u64 pos = 0, have = 1, cur = span;  // b[k] sums x[k .. k + have - 1], k < cur
    for (;;) {
        if (N & have) {
            for (u64 k = 0; k < len; ++k) o[k] = static_cast<u16>(o[k] + b[k + pos]);
            pos += have;
        }
        if (have * 2 > N) break;
        cur -= have;
        for (u64 k = 0; k < cur; ++k) b[k] = static_cast<u16>(b[k] + b[k + have]);
        have *= 2;
    }
    for (u64 k = 0; k < len; ++k) out[k] = w * static_cast<i32>(o[k]);
}

// Output sums of NT rows q[r] weighted by u[r] (their mirrored pairs added first).
template <int NT, bool Mirror>
[[gnu::always_inline]] inline void rows_fixed(i32 *__restrict acc, const i32 *const *q, const i32 *u, u64 n)
{
    i32 w[NT];
    const i32 *p[NT];
    for (int r = 0; r < NT; ++r) {
        w[r] = u[r];
        p[r] = q[r];
    }
    for (u64 k = 0; k < n; ++k) {
        i32 s = 0;
        if constexpr (Mirror) {
            for (int r = 0; r < NT / 2; ++r) s += w[r] * (p[r][k] + p[NT - 1 - r][k]);
            s += w[NT / 2] * p[NT / 2][k];
        } else {
            for (int r = 0; r < NT; ++r) s += w[r] * p[r][k];
        }
        acc[k] = s;
    }
}

// One source row convolved with NT entries of v (mirrored pairs added first).
template <int NT, bool Mirror>
[[gnu::always_inline]] inline void cols_fixed(const u8 *x, i32 *__restrict out, u64 len, const i32 *v)
{
    i32 w[NT];
    for (int c = 0; c < NT; ++c) w[c] = v[c];
    for (u64 k = 0; k < len; ++k) {
        i32 s = 0;
        if constexpr (Mirror) {
            for (int c = 0; c < NT / 2; ++c) s += w[c] * (static_cast<i32>(x[k + c]) + static_cast<i32>(x[k + NT - 1 - c]));
            s += w[NT / 2] * static_cast<i32>(x[k + NT / 2]);
        } else {
            for (int c = 0; c < NT; ++c) s += w[c] * static_cast<i32>(x[k + c]);
        }
        out[k] = s;
    }
}

// The same with the row sums in 16 bits, where the sum of |v| times 255 fits them.
template <int NT, bool Mirror>
[[gnu::always_inline]] inline void cols_fixed16(const u8 *x, std::int16_t *__restrict out, u64 len, const i32 *v)
{
    using i16 = std::int16_t;
    i16 w[NT];
    for (int c = 0; c < NT; ++c) w[c] = static_cast<i16>(v[c]);
    for (u64 k = 0; k < len; ++k) {
        i16 s = 0;
        if constexpr (Mirror) {
            for (int c = 0; c < NT / 2; ++c)
                s = static_cast<i16>(s + w[c] * static_cast<i16>(x[k + c] + x[k + NT - 1 - c]));
            s = static_cast<i16>(s + w[NT / 2] * static_cast<i16>(x[k + NT / 2]));
        } else {
            for (int c = 0; c < NT; ++c) s = static_cast<i16>(s + w[c] * static_cast<i16>(x[k + c]));
        }
        out[k] = s;
    }
}

template <int NT, bool Mirror>
[[gnu::always_inline]] inline void rows_fixed16(i32 *__restrict acc, const std::int16_t *const *q, const i32 *u, u64 n)
{
    i32 w[NT];
    const std::int16_t *p[NT];
    for (int r = 0; r < NT; ++r) {
        w[r] = u[r];
        p[r] = q[r];
    }
    for (u64 k = 0; k < n; ++k) {
        i32 s = 0;
        if constexpr (Mirror) {
            for (int r = 0; r < NT / 2; ++r) s += w[r] * (static_cast<i32>(p[r][k]) + static_cast<i32>(p[NT - 1 - r][k]));
            s += w[NT / 2] * static_cast<i32>(p[NT / 2][k]);
        } else {
            for (int r = 0; r < NT; ++r) s += w[r] * static_cast<i32>(p[r][k]);
        }
        acc[k] = s;
    }
}

template <bool Mirror>
[[gnu::always_inline]] inline void cols_any16(const u8 *x, std::int16_t *out, u64 len, const i32 *v, u64 N)
{
    switch (N) {
    case 5: cols_fixed16<5, Mirror>(x, out, len, v); break;
    case 7: cols_fixed16<7, Mirror>(x, out, len, v); break;
    case 9: cols_fixed16<9, Mirror>(x, out, len, v); break;
    default: cols_fixed16<11, Mirror>(x, out, len, v); break;
    }
}

template <bool Mirror>
[[gnu::always_inline]] inline void rows_any16(i32 *acc, const std::int16_t *const *q, const i32 *u, u64 n, u64 N)
{
    switch (N) {
    case 5: rows_fixed16<5, Mirror>(acc, q, u, n); break;
    case 7: rows_fixed16<7, Mirror>(acc, q, u, n); break;
    case 9: rows_fixed16<9, Mirror>(acc, q, u, n); break;
    default: rows_fixed16<11, Mirror>(acc, q, u, n); break;
    }
}

template <bool Mirror>
[[gnu::always_inline]] inline bool cols_any(const u8 *x, i32 *out, u64 len, const i32 *v, u64 N)
{
    switch (N) {
    case 5: cols_fixed<5, Mirror>(x, out, len, v); return true;
    case 7: cols_fixed<7, Mirror>(x, out, len, v); return true;
    case 9: cols_fixed<9, Mirror>(x, out, len, v); return true;
    case 11: cols_fixed<11, Mirror>(x, out, len, v); return true;
    default: return false;
    }
}

template <bool Mirror>
[[gnu::always_inline]] inline bool rows_any(i32 *acc, const i32 *const *q, const i32 *u, u64 n, u64 N)
{
    switch (N) {
    case 5: rows_fixed<5, Mirror>(acc, q, u, n); return true;
    case 7: rows_fixed<7, Mirror>(acc, q, u, n); return true;
    case 9: rows_fixed<9, Mirror>(acc, q, u, n); return true;
    case 11: rows_fixed<11, Mirror>(acc, q, u, n); return true;
    default: return false;
    }
}

// One source row convolved with v: out[k] = sum over c < N of v[c] x[k + c], k < len
// (block sums where v is constant; t: 2 (len + N) halfwords of room).
[[gnu::always_inline]] inline void vrow(const u8 *x, i32 *out, u16 *t, u64 len, const i32 *v, u64 N, bool vbox)
{
    if (vbox && N < 257) {
        box_row(x, out, t, len, N, v[0]);
        return;
    }
    bool mirror = true;
    for (u64 c = 0; c < N / 2; ++c) mirror = mirror && v[c] == v[N - 1 - c];
    const u64 h = N / 2;
    if (mirror ? cols_any<true>(x, out, len, v, N) : cols_any<false>(x, out, len, v, N)) return;
    // Entries that mirror about the centre: one product for each pair.
    if (mirror) {
        const i32 wc = v[h];
        for (u64 k = 0; k < len; ++k) out[k] = wc * static_cast<i32>(x[k + h]);
        for (u64 c = 0; c < h; ++c) {
            const i32 w = v[c];
            if (w == 0) continue;
            const u8 *p = x + c, *q = x + N - 1 - c;
            for (u64 k = 0; k < len; ++k) out[k] += w * (static_cast<i32>(p[k]) + static_cast<i32>(q[k]));
        }
        return;
    }
    for (u64 k = 0; k < len; ++k) out[k] = 0;
    for (u64 c = 0; c < N; ++c) {
        const i32 w = v[c];
        if (w == 0) continue;
        const u8 *p = x + c;
        for (u64 k = 0; k < len; ++k) out[k] += w * static_cast<i32>(p[k]);
    }
}

// A kernel of one value w everywhere (N below 257): column sums of the last N
// source rows in 16 bits, kept with copies of those rows, brought up to date by
// the row that comes and the row that leaves; each output the running sum of N
// column sums times w.
QV_HOT_CLONES void box8(separable_state &st, separable_state::pixie &px, u64 width, uint8_t *const *lines,
                        bool turned)
{
    const u64 N = static_cast<u64>(st.N);
    u8 *copies = reinterpret_cast<u8 *>(px.rows);
    u16 *col = reinterpret_cast<u16 *>(px.colsum);
    auto copy_of = [&](u64 slot) { return copies + slot * st.width; };
    if (turned) {
        const u64 slot = static_cast<u64>(px.first);
        u8 *old = copy_of(slot);
        const u8 *x = lines[N];
        for (u64 k = 0; k < width; ++k) {
            col[k] = static_cast<u16>(col[k] + x[k] - old[k]);
            old[k] = x[k];
        }
        px.first = static_cast<int>(slot + 1 == N ? 0 : slot + 1);
    } else {
        for (u64 k = 0; k < width; ++k) col[k] = 0;
        for (u64 r = 0; r < N; ++r) {
            const u8 *x = lines[1 + r];
            u8 *c = copy_of(r);
            for (u64 k = 0; k < width; ++k) {
                col[k] = static_cast<u16>(col[k] + x[k]);
                c[k] = x[k];
            }
        }
        px.first = 0;
    }
}

// A box whose every output fits 16 bits (N up to 15, weight w >= 1, rounding term and offset
// b >= 0, w N N 255 + b below 2^16, divisor 1 to 2^16 - 1): the running sum of NT column
// sums, w s + b and its quotient in 16-bit lanes, finished as finish32 finishes a
// nonnegative quotient (its absolute value is itself; from the centre, below 0 gives 0).
// Form: udiv16's quotient without run-time shifts (see udiv16::with_form), 0 for divisor 1,
// 1 for s2 = 0, 2 for the rest; written out here so that it is compiled into each clone.
template <int NT, bool FromCentre, int Form>
[[gnu::always_inline]] inline void box16_out(const u16 *col, const u8 *cen, u8 *out, u64 n, u16 w, u16 b,
                                             const udiv16 &div)
{
    const u16 m = div.m, kk = div.k;
    auto high = [](u16 a, u16 c) { return static_cast<u16>((static_cast<u32>(a) * c) >> 16); };
    for (u64 k = 0; k < n; ++k) {
        u16 s = col[k];
        for (int c = 1; c < NT; ++c) s = static_cast<u16>(s + col[k + c]);
        const u16 x = static_cast<u16>(s * w + b);
        u16 q = x;
        if constexpr (Form >= 1) {
            const u16 t = high(x, m);
            q = static_cast<u16>(t + static_cast<u16>(static_cast<u16>(x - t) >> 1));
        }
        if constexpr (Form == 2) q = high(q, kk);
        if constexpr (FromCentre) out[k] = static_cast<u8>(q < cen[k] ? cen[k] - q : 0);
        else out[k] = static_cast<u8>(q < 255 ? q : 255);
    }
}

template <int NT>
[[gnu::always_inline]] inline void box16_chunk(const u16 *col, const u8 *cen, u8 *out, u64 n, u16 w, u16 b,
                                               const udiv16 &div, bool fromcentre)
{
    const int form = div.s1 == 0 ? 0 : div.s2 == 0 ? 1 : 2;
    if (fromcentre) {
        if (form == 0) box16_out<NT, true, 0>(col, cen, out, n, w, b, div);
        else if (form == 1) box16_out<NT, true, 1>(col, cen, out, n, w, b, div);
        else box16_out<NT, true, 2>(col, cen, out, n, w, b, div);
    } else {
        if (form == 0) box16_out<NT, false, 0>(col, cen, out, n, w, b, div);
        else if (form == 1) box16_out<NT, false, 1>(col, cen, out, n, w, b, div);
        else box16_out<NT, false, 2>(col, cen, out, n, w, b, div);
    }
}

// The 16-bit box finish where it applies (see box16_out); false where it does not.
QV_HOT_CLONES bool box16(u64 N, const u16 *col, const u8 *cen, u8 *out, u64 n, i32 w, u32 bias, i32 divisor,
                         u32 flags, const udiv16 &div)
{
    const i32 b = static_cast<i32>(bias);
    if (N > 15 || w < 1 || b < 0 || divisor < 1 || divisor > 0xFFFF ||
        static_cast<i64>(w) * static_cast<i64>(N * N * 255) + b > 0xFFFF)
        return false;
    const bool fromcentre = (flags & 2) != 0;
    const u16 w16 = static_cast<u16>(w), b16 = static_cast<u16>(b);
    switch (N) {
    case 5: box16_chunk<5>(col, cen, out, n, w16, b16, div, fromcentre); return true;
    case 7: box16_chunk<7>(col, cen, out, n, w16, b16, div, fromcentre); return true;
    case 9: box16_chunk<9>(col, cen, out, n, w16, b16, div, fromcentre); return true;
    case 11: box16_chunk<11>(col, cen, out, n, w16, b16, div, fromcentre); return true;
    case 13: box16_chunk<13>(col, cen, out, n, w16, b16, div, fromcentre); return true;
    case 15: box16_chunk<15>(col, cen, out, n, w16, b16, div, fromcentre); return true;
    default: return false;
    }
}

QV_HOT_CLONES void separable8(separable_state &st, separable_state::pixie &px, u64 width, uint8_t *const *lines,
                              i32 offset, i32 divisor, u32 flags)
{
    const u64 N = static_cast<u64>(st.N), h = N >> 1, len = width - N + 1;
    const bool box = st.ubox && st.vbox && N < 257;
    i32 *const rows = px.rows;
    auto row = [&](u64 slot) { return rows + slot * st.width; };
    bool turned = px.ring == lines;
    for (u64 k = 1; turned && k < N; ++k) turned = px.seen[k + 1] == lines[k];
    // Row sums in 16 bits (N 5 to 11, sum of |v| times 255 below 2^15), mirrored or not.
    u64 vabs = 0;
    bool vmirror = true;
    for (u64 c = 0; c < N; ++c) {
        vabs += static_cast<u64>(st.v[c] < 0 ? -static_cast<i64>(st.v[c]) : st.v[c]);
        vmirror = vmirror && st.v[c] == st.v[N - 1 - c];
    }
    const bool narrow = !box && !st.ubox && (N == 5 || N == 7 || N == 9 || N == 11) && vabs * 255 <= 0x7FFF;
    using i16 = std::int16_t;
    auto row16 = [&](u64 slot) { return reinterpret_cast<i16 *>(rows) + slot * st.width; };
    auto vrow16 = [&](const u8 *x, i16 *out) {
        if (vmirror) cols_any16<true>(x, out, len, st.v, N);
        else cols_any16<false>(x, out, len, st.v, N);
    };
    if (box) {
        box8(st, px, width, lines, turned);
    } else if (narrow) {
        if (turned) {
            const u64 slot = static_cast<u64>(px.first);
            vrow16(lines[N], row16(slot));
            px.first = static_cast<int>(slot + 1 == N ? 0 : slot + 1);
        } else {
            for (u64 r = 0; r < N; ++r) vrow16(lines[1 + r], row16(r));
            px.first = 0;
        }
    } else if (turned) {
        // One new row: it takes the slot of the row that left.
        const u64 slot = static_cast<u64>(px.first);
        i32 *r = row(slot);
        if (st.ubox)
            for (u64 k = 0; k < len; ++k) px.colsum[k] -= r[k];
        vrow(lines[N], r, px.scratch, len, st.v, N, st.vbox);
        if (st.ubox)
            for (u64 k = 0; k < len; ++k) px.colsum[k] += r[k];
        px.first = static_cast<int>(slot + 1 == N ? 0 : slot + 1);
    } else {
        for (u64 r = 0; r < N; ++r) vrow(lines[1 + r], row(r), px.scratch, len, st.v, N, st.vbox);
        px.first = 0;
        if (st.ubox) {
            for (u64 k = 0; k < len; ++k) px.colsum[k] = 0;
            for (u64 r = 0; r < N; ++r) {
                const i32 *q = row(r);
                for (u64 k = 0; k < len; ++k) px.colsum[k] += q[k];
            }
        }
    }
    px.ring = lines;
    for (u64 k = 0; k <= N; ++k) px.seen[k] = lines[k];

    // The NxN kernel's finish, chosen as it chooses it.
    const i32 half = divisor >> 1;
    const u32 bias = static_cast<u32>(offset) + static_cast<u32>(half);
    const bool absval = (flags & 1) != 0, fromcentre = (flags & 2) != 0;
    u64 reach = 0;
    for (u64 k = 0; k < N * N; ++k) reach += static_cast<u64>(st.coef[k] < 0 ? -static_cast<i64>(st.coef[k]) : st.coef[k]);
    const u64 bound = reach * 255 + static_cast<u64>(offset < 0 ? -static_cast<i64>(offset) : offset) +
                      static_cast<u64>(half < 0 ? -static_cast<i64>(half) : half);
    const bool small = reach < (u64{1} << 32) && bound < (u64{1} << 24);
    bool umirror = true;
    for (u64 r = 0; r < h; ++r) umirror = umirror && st.u[r] == st.u[N - 1 - r];
    const udiv16 div16(box && divisor >= 1 && divisor <= 0xFFFF ? static_cast<u32>(divisor) : 1u);
    i32 acc[chunk];
    for (u64 s0 = 0; s0 < len; s0 += chunk) {
        const u64 n = len - s0 < chunk ? len - s0 : chunk;
        if (box) {
            // Running sums of N column sums along the chunk.
            const u16 *col = reinterpret_cast<const u16 *>(px.colsum) + s0;
            const i32 w = st.u[0] * st.v[0];
            if (box16(N, col, lines[1 + h] + h + s0, lines[0] + h + s0, n, w, bias, divisor, flags, div16)) continue;
            if (N <= 16) {
                // N column sums of N pixels each stay below 2^16: added in 16-bit lanes.
                u16 t[chunk];
                for (u64 k = 0; k < n; ++k) t[k] = col[k];
                for (u64 c = 1; c < N; ++c)
                    for (u64 k = 0; k < n; ++k) t[k] = static_cast<u16>(t[k] + col[k + c]);
                for (u64 k = 0; k < n; ++k) acc[k] = w * static_cast<i32>(t[k]);
                goto finish;
            }
            i32 sum = 0;
            for (u64 c = 0; c < N; ++c) sum += col[c];
            acc[0] = w * sum;
            for (u64 k = 1; k < n; ++k) {
                sum += static_cast<i32>(col[k + N - 1]) - static_cast<i32>(col[k - 1]);
                acc[k] = w * sum;
            }
        } else if (narrow) {
            const i16 *q[11];
            for (u64 r = 0; r < N; ++r) {
                u64 slot = static_cast<u64>(px.first) + r;
                q[r] = row16(slot >= N ? slot - N : slot) + s0;
            }
            if (umirror) rows_any16<true>(acc, q, st.u, n, N);
            else rows_any16<false>(acc, q, st.u, n, N);
        } else if (st.ubox) {
            const i32 w = st.u[0];
            for (u64 k = 0; k < n; ++k) acc[k] = w * px.colsum[s0 + k];
        } else {
            auto at = [&](u64 r) {
                u64 slot = static_cast<u64>(px.first) + r;
                return row(slot >= N ? slot - N : slot) + s0;
            };
            const i32 *q[11];
            bool fixed = N <= 11;
            for (u64 r = 0; fixed && r < N; ++r) q[r] = at(r);
            if (fixed) fixed = umirror ? rows_any<true>(acc, q, st.u, n, N) : rows_any<false>(acc, q, st.u, n, N);
            if (fixed) {
            } else if (umirror) {
                // Rows that mirror about the centre: one product for each pair.
                const i32 *c = at(h);
                const i32 wc = st.u[h];
                for (u64 k = 0; k < n; ++k) acc[k] = wc * c[k];
                for (u64 r = 0; r < h; ++r) {
                    const i32 w = st.u[r];
                    if (w == 0) continue;
                    const i32 *a = at(r), *b = at(N - 1 - r);
                    for (u64 k = 0; k < n; ++k) acc[k] += w * (a[k] + b[k]);
                }
            } else {
                for (u64 k = 0; k < n; ++k) acc[k] = 0;
                for (u64 r = 0; r < N; ++r) {
                    const i32 w = st.u[r];
                    if (w == 0) continue;
                    const i32 *q = at(r);
                    for (u64 k = 0; k < n; ++k) acc[k] += w * q[k];
                }
            }
        }
    finish:
        const u8 *cen = lines[1 + h] + h + s0;
        u8 *out = lines[0] + h + s0;
        if (divisor == 0) finish32<u8, divide::none>(acc, n, cen, out, bias, divisor, absval, fromcentre, 255);
        else if (divisor == -1) finish32<u8, divide::negate>(acc, n, cen, out, bias, divisor, absval, fromcentre, 255);
        else if (divisor > 1 && (divisor & (divisor - 1)) == 0)
            finish32<u8, divide::by_shift>(acc, n, cen, out, bias, divisor, absval, fromcentre, 255);
        else if (small) finish32<u8, divide::by_float>(acc, n, cen, out, bias, divisor, absval, fromcentre, 255);
        else finish32<u8, divide::by>(acc, n, cen, out, bias, divisor, absval, fromcentre, 255);
    }
}

// N as the signed argument of the NxN 8-bit kernels: sign-extended and compared unsigned
// with width, so a negative N does nothing.
inline u64 signed_n(i32 N) { return static_cast<u64>(static_cast<i64>(N)); }

}  // namespace
}  // namespace qv

using qv::u16;
using qv::u32;
using qv::u64;
using i32 = std::int32_t;

#define QV_LCONV_ARGS u64 width, i32 N, uint8_t *const *lines, const i32 *coef, i32 offset, i32 divisor, u32 flags

QV_EXPORT void pfpix1_line3conv16m(QV_LCONV_ARGS) { (void)N; if (width >= 3) qv::conv8(lines, width, 3, coef, offset, divisor, flags); }
QV_EXPORT void pfpix1_line3conv32m(QV_LCONV_ARGS) { (void)N; if (width >= 3) qv::conv8(lines, width, 3, coef, offset, divisor, flags); }
QV_EXPORT void pfpix1_line3conv8(QV_LCONV_ARGS) { (void)N; (void)flags; if (width >= 3) qv::conv8(lines, width, 3, coef, offset, divisor, 0); }
QV_EXPORT void pfpix1_line3conv16(QV_LCONV_ARGS) { (void)N; (void)flags; if (width >= 3) qv::conv8(lines, width, 3, coef, offset, divisor, 0); }
QV_EXPORT void pfpix1_line3conv32(QV_LCONV_ARGS) { (void)N; (void)flags; if (width >= 3) qv::conv8(lines, width, 3, coef, offset, divisor, 0); }
QV_EXPORT void pfpix1_lineNconv16m(QV_LCONV_ARGS) { qv::conv8(lines, width, qv::signed_n(N), coef, offset, divisor, flags); }
QV_EXPORT void pfpix1_lineNconv32m(QV_LCONV_ARGS) { if (N >= 1) qv::conv8(lines, width, qv::signed_n(N), coef, offset, divisor, flags); }
QV_EXPORT void pfpix1_line5conv8(QV_LCONV_ARGS) { (void)N; (void)flags; qv::conv8(lines, width, 5, coef, offset, divisor, 0); }
QV_EXPORT void pfpix1_line5conv16(QV_LCONV_ARGS) { (void)N; (void)flags; qv::conv8(lines, width, 5, coef, offset, divisor, 0); }
QV_EXPORT void pfpix1_line5conv32(QV_LCONV_ARGS) { (void)N; (void)flags; qv::conv8(lines, width, 5, coef, offset, divisor, 0); }
QV_EXPORT void pfpix1_lineNconv8(QV_LCONV_ARGS) { (void)flags; qv::conv8(lines, width, qv::signed_n(N), coef, offset, divisor, 0); }
QV_EXPORT void pfpix1_lineNconv16(QV_LCONV_ARGS) { (void)flags; qv::conv8(lines, width, qv::signed_n(N), coef, offset, divisor, 0); }
QV_EXPORT void pfpix1_lineNconv32(QV_LCONV_ARGS) { (void)flags; if (N >= 1) qv::conv8(lines, width, qv::signed_n(N), coef, offset, divisor, 0); }

#define QV_NBY_ARGS2 const u16 *const *lines, u16 *out, u32 N, u64 width, const i32 *parms, const i32 *coef

// parms = {max, flags, offset, divisor}.
QV_EXPORT void pfpix2_3convi(QV_NBY_ARGS2)
{ (void)N; if (width >= 3) qv::conv16i(lines, out, width, 3, coef, parms[2], parms[3], static_cast<u32>(parms[1]), static_cast<u32>(parms[0])); }
QV_EXPORT void pfpix2_3convl(QV_NBY_ARGS2)
{ (void)N; if (width >= 3) qv::conv16l(lines, out, width, 3, coef, parms[2], parms[3], static_cast<u32>(parms[1]), static_cast<u32>(parms[0])); }
QV_EXPORT void pfpix2_3convu(QV_NBY_ARGS2)
{ (void)N; qv::conv16u(lines, out, width, coef, parms[2], parms[3], static_cast<u32>(parms[1]), static_cast<u32>(parms[0])); }
QV_EXPORT void pfpix2_Nconvl(QV_NBY_ARGS2)
{ if (N != 0) qv::conv16l(lines, out, width, N, coef, parms[2], parms[3], static_cast<u32>(parms[1]), static_cast<u32>(parms[0])); }

namespace qv {

bool separable_factors(const i32 *coef, int N, i32 *u, i32 *v)
{
    const i64 n = N;
    i64 r0 = 0;
    while (r0 < n) {
        bool any = false;
        for (i64 c = 0; c < n; ++c) any = any || coef[r0 * n + c] != 0;
        if (any) break;
        ++r0;
    }
    if (r0 == n) return false;
    // v: row r0 without its common factor, its first nonzero entry positive.
    i64 g = 0, c0 = -1;
    for (i64 c = 0; c < n; ++c) {
        i64 a = coef[r0 * n + c] < 0 ? -i64{coef[r0 * n + c]} : coef[r0 * n + c];
        if (a != 0 && c0 < 0) c0 = c;
        while (a != 0) {
            const i64 t = g % a;
            g = a;
            a = t;
        }
    }
    if (coef[r0 * n + c0] < 0) g = -g;
    for (i64 c = 0; c < n; ++c) v[c] = static_cast<i32>(coef[r0 * n + c] / g);
    // Each row is an integer multiple of v (v has no common factor) or the kernel is not
    // an outer product.
    for (i64 r = 0; r < n; ++r) {
        const i64 head = coef[r * n + c0];
        if (head % v[c0] != 0) return false;
        const i64 m = head / v[c0];
        for (i64 c = 0; c < n; ++c)
            if (m * v[c] != coef[r * n + c]) return false;
        u[r] = static_cast<i32>(m);
    }
    return true;
}

void separable_line(u64 width, i32 N, uint8_t *const *lines, const i32 *state, i32 offset, i32 divisor, u32 flags)
{
    separable_state &st = *reinterpret_cast<separable_state *>(const_cast<i32 *>(state));
    u64 h;
    if (N != st.N || !nxn_span(static_cast<u64>(N), width, h)) return;
    separable_state::pixie *px = nullptr;
    for (auto &p : st.pix)
        if (p.rows && (p.ring == lines || p.ring == nullptr)) {
            px = &p;
            break;
        }
    // Lines wider than the stores, or more rings than pixies: the NxN kernel.
    if (!px || width > st.width) {
        conv8(lines, width, static_cast<u64>(N), st.coef, offset, divisor, flags);
        return;
    }
    separable8(st, *px, width, lines, offset, divisor, flags);
}

// Line convolution kernels of the integer convolution operation for 8-bit images, indexed
// by mode (0..3) + 4 (coefficient sum 0 or 1) + class (0, 8 or 16).
#define QV_CONV_ROWS(K0, KM, K8, K8M, K16, K16M) \
    K0, KM, KM, KM, K0, KM, KM, KM, K8, K8M, K8M, K8M, K8, K8M, K8M, K8M, K16, K16M, K16M, K16M, K16, K16M, K16M, K16M
constexpr pfpix1_lineconvfunc con3func[24] = {QV_CONV_ROWS(pfpix1_line3conv8, pfpix1_line3conv16m, pfpix1_line3conv16,
                                                       pfpix1_line3conv16m, pfpix1_line3conv32, pfpix1_line3conv32m)};
constexpr pfpix1_lineconvfunc con5func[24] = {QV_CONV_ROWS(pfpix1_line5conv8, pfpix1_lineNconv16m, pfpix1_line5conv16,
                                                       pfpix1_lineNconv16m, pfpix1_line5conv32, pfpix1_lineNconv32m)};
constexpr pfpix1_lineconvfunc conNfunc[24] = {QV_CONV_ROWS(pfpix1_lineNconv8, pfpix1_lineNconv16m, pfpix1_lineNconv16,
                                                       pfpix1_lineNconv16m, pfpix1_lineNconv32, pfpix1_lineNconv32m)};
#undef QV_CONV_ROWS

// The 4 bit selects the same entry; mode 0 takes the kernels without flags.
static_assert(con3func[0] == pfpix1_line3conv8 && con3func[4] == pfpix1_line3conv8);
static_assert(con3func[1] == pfpix1_line3conv16m && con3func[7] == pfpix1_line3conv16m);
static_assert(con3func[12] == pfpix1_line3conv16 && con3func[13] == pfpix1_line3conv16m);
static_assert(con3func[20] == pfpix1_line3conv32 && con3func[23] == pfpix1_line3conv32m);
static_assert(con5func[0] == pfpix1_line5conv8 && con5func[5] == pfpix1_lineNconv16m);
static_assert(con5func[16] == pfpix1_line5conv32 && con5func[19] == pfpix1_lineNconv32m);
static_assert(conNfunc[8] == pfpix1_lineNconv16 && conNfunc[22] == pfpix1_lineNconv32m);

}  // namespace qv
