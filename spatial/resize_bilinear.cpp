// Bilinear resizing copies in integer arithmetic (corner-aligned), which also
// mirror, flip, transpose and turn by quarter turns while resizing. Each
// source row is interpolated along the destination line, two such rows are
// blended into each destination line; 8-bit images of large enough copies
// go through the byte kernels (kernels/lerp_bytes.hpp).
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <type_traits>
#include <utility>

#include "qv_resize.h"
#include "primitives/memory.hpp"
#include "kernels/lerp_bytes.hpp"
#include "ops/frame.hpp"
#include "spatial/op_state.hpp"
#include "spatial/resize_shared.hpp"

using namespace qv;
using namespace qv::frame;
using namespace qv::resize;
using qv::spatial::op_state;
using i16 = std::int16_t;

namespace {

// ---- Bilinear --------------------------------------------------------------------

#if defined(__x86_64__)
// AVX2 form of the integer row blend: eight lanes, the quotient estimated in
// single precision (exact to within one while numerators stay below 2^24) and
// corrected by one step.
__attribute__((target("avx2"))) inline __m256i exact_quotient(__m256i num, __m256i den, __m256 rcp)
{
    __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(num), rcp));
    const __m256i r = _mm256_sub_epi32(num, _mm256_mullo_epi32(q, den));
    q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, _mm256_sub_epi32(den, _mm256_set1_epi32(1))));
    return _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));
}

#if defined(__SSE4_1__)
// Eight outputs of an 8-bit row whose neighbour pairs (a pixie and the same
// pixie of the next pixel) lie within 16 bytes of the source: one load, two
// byte shuffles lay out the left and right neighbours of four outputs each as
// 16-bit pairs, and a multiply-add
// with the pairs of weights (D - C, C) forms the sums. The quotient of sum
// plus one half by D, truncated in single precision, is exact while
// D (maximum quotient + 1) < 2^21: the quotient then keeps a distance of
// 0.5 / D from every integer, more than the rounding error.
struct shuffle_plan {
    block<u32> held;         // the four tables below, in one allocation
    u32 *base = nullptr;     // first source byte of each group of eight outputs
    i16 *weight = nullptr;   // (D - C, C) per output
    u8 *mask = nullptr;      // 32 shuffle bytes per group
    u8 *usable = nullptr;    // the group's pairs fit in the 16 bytes (and inside the row)
    size_t groups = 0;

    bool make(const u32 *i0, const u32 *i1, const u32 *w1, u32 den, size_t n, size_t rowbytes)
    {
        groups = n / 8;
        if (groups == 0) return true;
        // Per group: a base, 16 weights and 32 mask bytes (8 words each), a flag.
        if (!held.allocate(17 * groups + (groups + 3) / 4)) return false;
        base = held.get();
        weight = reinterpret_cast<i16 *>(base + groups);
        mask = reinterpret_cast<u8 *>(base + 9 * groups);
        usable = mask + 32 * groups;
        for (size_t g = 0; g < groups; ++g) {
            // i1[e] >= i0[e]: the right neighbour never lies left of the left one.
            u32 lo = i0[8 * g], hi = i1[8 * g];
            for (size_t k = 1; k < 8; ++k) {
                lo = i0[8 * g + k] < lo ? i0[8 * g + k] : lo;
                hi = i1[8 * g + k] > hi ? i1[8 * g + k] : hi;
            }
            base[g] = lo;
            usable[g] = hi - lo < 16 && lo + 16 <= rowbytes;
            for (size_t k = 0; k < 8; ++k) {
                const size_t e = 8 * g + k;
                u8 *m = mask + 32 * g + 4 * k;
                m[0] = static_cast<u8>(i0[e] - lo);
                m[1] = 0x80;
                m[2] = static_cast<u8>(i1[e] - lo);
                m[3] = 0x80;
                weight[2 * e] = static_cast<i16>(den - w1[e]);
                weight[2 * e + 1] = static_cast<i16>(w1[e]);
            }
        }
        return true;
    }
};

inline bool shuffle_exact(u64 den) { return den * 256 < (u64{1} << 21); }

// Four quotients (sum + half + 0.5) / den, truncated.
inline __m128i quotient_half(__m128i sum, __m128 halfup, __m128 rcp)
{
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), halfup), rcp));
}

// Groups whose pairs do not fit one load (rows shorter than 16 bytes among
// them) are worked per output, each quotient by the 32-bit reciprocal m of
// the integer path (see interpolate_row), not by a division.
inline void interpolate_groups(const u8 *src, const u32 *i0, const u32 *i1, const u32 *w1, u32 den, u64 m,
                               const shuffle_plan &plan, u16 *out)
{
    const __m128 halfup = _mm_set1_ps(static_cast<float>(den / 2) + 0.5f);
    const __m128 rcp = _mm_set1_ps(1.0f / static_cast<float>(den));
    for (size_t g = 0; g < plan.groups; ++g) {
        const size_t e = 8 * g;
        if (!plan.usable[g]) {
            for (size_t k = e; k < e + 8; ++k)
                out[k] = static_cast<u16>(
                    (u64{u32{src[i1[k]]} * w1[k] + u32{src[i0[k]]} * (den - w1[k]) + den / 2} * m) >> 32);
            continue;
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + plan.base[g]));
        const __m128i *m = reinterpret_cast<const __m128i *>(plan.mask + 32 * g);
        const __m128i *w = reinterpret_cast<const __m128i *>(plan.weight + 2 * e);
        const __m128i lo = _mm_madd_epi16(_mm_shuffle_epi8(bytes, _mm_loadu_si128(m)), _mm_loadu_si128(w));
        const __m128i hi = _mm_madd_epi16(_mm_shuffle_epi8(bytes, _mm_loadu_si128(m + 1)), _mm_loadu_si128(w + 1));
        const __m128i q = _mm_packus_epi32(quotient_half(lo, halfup, rcp), quotient_half(hi, halfup, rcp));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + e), q);
    }
}

// Rows of 8-bit values blended into 8-bit output the same way: top and bottom
// interleaved as 16-bit pairs, one multiply-add with (E - f, f).
inline void blend_rows_u8(const u16 *top, const u16 *bottom, u32 wb, u32 den, u8 *out, size_t n)
{
    const __m128 halfup = _mm_set1_ps(static_cast<float>(den / 2) + 0.5f);
    const __m128 rcp = _mm_set1_ps(1.0f / static_cast<float>(den));
    const __m128i w = _mm_set1_epi32(static_cast<int>((den - wb) | (wb << 16)));
    size_t e = 0;
    for (; e + 8 <= n; e += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + e));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + e));
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(t, b), w);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(t, b), w);
        const __m128i q = _mm_packus_epi32(quotient_half(lo, halfup, rcp), quotient_half(hi, halfup, rcp));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + e), _mm_packus_epi16(q, q));
    }
    for (; e < n; ++e) out[e] = static_cast<u8>((u32{top[e]} * (den - wb) + u32{bottom[e]} * wb + den / 2) / den);
}

#endif

template <typename T>
__attribute__((target("avx2"))) void blend_rows_avx2(const u16 *top, const u16 *bottom, u32 wb, u32 den, T *out,
                                                    size_t n)
{
    const __m256i vden = _mm256_set1_epi32(static_cast<int>(den)), half = _mm256_set1_epi32(static_cast<int>(den / 2));
    const __m256i vt = _mm256_set1_epi32(static_cast<int>(den - wb)), vb = _mm256_set1_epi32(static_cast<int>(wb));
    const __m256 rcp = _mm256_set1_ps(1.0f / static_cast<float>(den));
    size_t e = 0;
    for (; e + 8 <= n; e += 8) {
        const __m256i t = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(top + e)));
        const __m256i b = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + e)));
        const __m256i num = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t, vt), _mm256_mullo_epi32(b, vb)), half);
        const __m256i q = exact_quotient(num, vden, rcp);
        __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(q, q), 0x08);
        if constexpr (sizeof(T) == 1) {
            w = _mm256_packus_epi16(w, w);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + e), _mm256_castsi256_si128(w));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + e), _mm256_castsi256_si128(w));
        }
    }
    for (; e < n; ++e) out[e] = static_cast<T>((u32{top[e]} * (den - wb) + u32{bottom[e]} * wb + den / 2) / den);
}

const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// Exact truncated quotients of the interpolation sums. A float division is
// exact while numerator plus divisor stay within 2^24, a double one within
// 2^53; and floor(n / d) = (n * m) >> 32 with m = ceil(2^32 / d) while n * d
// stays within 2^32 (the error n (m d - 2^32) / (d 2^32) stays below 1/d).
template <typename R>
inline bool fits(u64 maxval, u64 den)
{
    const u64 lim = std::is_same_v<R, float> ? (u64{1} << 24) : (u64{1} << 53);
    return (maxval + 2) * den <= lim;
}
inline bool reciprocal_fits(u64 maxval, u64 den) { return (maxval + 1) * den <= (u64{1} << 32) / den; }

// Quotient policies: Int uses the 32-bit reciprocal, otherwise R divides.
template <typename R, bool Int>
struct quotient {
    using weight = std::conditional_t<Int, u32, R>;
    u64 m = 0;
    R den;
    explicit quotient(u64 d) : m(Int ? ((u64{1} << 32) + d - 1) / d : 0), den(static_cast<R>(d)) {}
};

// out[e] = (src[i1[e]] * w1[e] + src[i0[e]] * (den - w1[e]) + floor(den/2)) / den.
// pairs: i1[e] = i0[e] + 1 throughout.
template <typename R, bool Int, typename T>
void interpolate_row(const T *__restrict src, const u32 *__restrict i0, const u32 *__restrict i1,
                     const typename quotient<R, Int>::weight *__restrict w1, const quotient<R, Int> &q,
                     u16 *__restrict out, size_t n, bool pairs, [[maybe_unused]] const void *plan)
{
    if constexpr (Int) {
        const u32 den = static_cast<u32>(q.den), half = den / 2;
        const u64 m = q.m;
        if constexpr (sizeof(T) == 1) {
#if defined(__SSE4_1__)
            if (plan) {
                const shuffle_plan &sp = *static_cast<const shuffle_plan *>(plan);
                interpolate_groups(src, i0, i1, w1, den, m, sp, out);
                for (size_t e = 8 * sp.groups; e < n; ++e)
                    out[e] = static_cast<u16>((u64{u32{src[i1[e]]} * w1[e] + u32{src[i0[e]]} * (den - w1[e]) + half} * m) >> 32);
                return;
            }
#endif
            if (pairs) {  // both neighbours in one 16-bit load
                for (size_t e = 0; e < n; ++e) {
                    const u16 v = load_at<u16>(src + i0[e]);
                    const u32 num = u32{static_cast<u8>(v >> 8)} * w1[e] + u32{static_cast<u8>(v)} * (den - w1[e]) + half;
                    out[e] = static_cast<u16>((u64{num} * m) >> 32);
                }
                return;
            }
        }
        for (size_t e = 0; e < n; ++e) {
            const u32 num = u32{src[i1[e]]} * w1[e] + u32{src[i0[e]]} * (den - w1[e]) + half;
            out[e] = static_cast<u16>((u64{num} * m) >> 32);
        }
    } else {
        const R den = q.den, half = static_cast<R>(std::floor(den / 2));
        for (size_t e = 0; e < n; ++e) {
            const R a = static_cast<R>(src[i0[e]]), b = static_cast<R>(src[i1[e]]);
            const R v = (b * w1[e] + a * (den - w1[e]) + half) / den;
            out[e] = static_cast<u16>(static_cast<i64>(v));
        }
    }
}

// out[e] = (top[e] * (den - f) + bottom[e] * f + floor(den/2)) / den.
template <typename R, bool Int, typename T>
void blend_rows(const u16 *__restrict top, const u16 *__restrict bottom, u64 f, const quotient<R, Int> &q,
                T *__restrict out, size_t n)
{
    if constexpr (Int) {
        const u32 den = static_cast<u32>(q.den), half = den / 2, wb = static_cast<u32>(f), wt = den - wb;
        const u64 m = q.m;
#if defined(__SSE4_1__)
        if constexpr (sizeof(T) == 1) {
            if (shuffle_exact(den)) {
                blend_rows_u8(top, bottom, wb, den, out, n);
                return;
            }
        }
#endif
#if defined(__x86_64__)
        if (has_avx2) {
            blend_rows_avx2(top, bottom, wb, den, out, n);
            return;
        }
#endif
        for (size_t e = 0; e < n; ++e) {
            const u32 num = u32{top[e]} * wt + u32{bottom[e]} * wb + half;
            out[e] = static_cast<T>((u64{num} * m) >> 32);
        }
    } else {
        const R den = q.den, half = static_cast<R>(std::floor(den / 2)), fb = static_cast<R>(f), g = den - fb;
        for (size_t e = 0; e < n; ++e) {
            const R v = (static_cast<R>(top[e]) * g + static_cast<R>(bottom[e]) * fb + half) / den;
            out[e] = static_cast<T>(static_cast<i64>(v));
        }
    }
}

// Rows of equal count: each source row resampled along the line only.
template <typename T>
void linterp_line(const T *src, T *dst, i64 W, i64 nP, int p)
{
    auto one = [](const T *s, T *d, i64 si, i64 di, u64 ns, u64 nd) {
        if constexpr (sizeof(T) == 1) npfpix1_linterp_n(s, d, si, di, ns, nd);
        else npfpix2_linterp_n(s, d, si, di, ns, nd);
    };
    if (p == 1) {
        if constexpr (sizeof(T) == 1) npfpix1_linterp(src, dst, static_cast<u64>(W), static_cast<u64>(nP));
        else npfpix2_linterp(src, dst, static_cast<u64>(W), static_cast<u64>(nP));
        return;
    }
    const i64 pix = static_cast<i64>(sizeof(T)) * p;
    for (int k = 0; k < p; ++k) one(src + k, dst + k, pix, pix, static_cast<u64>(W), static_cast<u64>(nP));
}

// Moves a source position kept as whole pixels `at` and a remainder `rem` in
// 1..den (a remainder of den weighs fully on the next pixel) on after `rem` has
// grown: whole pixels are taken out by division, not one at a time, so the cost
// does not follow the source's declared size.
inline void step_position(i64 &rem, i64 &at, i64 den)
{
    if (rem <= den) return;
    const i64 q = (rem - 1) / den;
    rem -= q * den;
    at += q;
}

// The columns of a bilinear line, the same for every line: destination pixel
// j (mirror folded in: it takes the sample of position nP - 1 - j) blends
// columns c[j] and c1[j] (the next source column, or the same one at the
// row's end) with weight w[j] of c1 in 0..nP - 1. Where the source is read as
// runs (`sparse`), the columns are positions in the short row of the runs.
struct bilinear_columns {
    block<u32> c, c1;
    block<i64> w;
    column_runs runs;
    bool sparse = false;
    i64 rowlen = 0;  // pixels of the row the columns index

    int make(qvimage *sio, const lines_of &g, i64 pix, bool mirror)
    {
        const size_t n = static_cast<size_t>(g.nP);
        if (!c.allocate(n) || !c1.allocate(n) || !w.allocate(n)) return QV_ENOMEM;
        auto walk = [&](auto &&place) {
            i64 sc = 0, weight = 0;
            for (i64 j = 0; j < g.nP; ++j) {
                const size_t at = static_cast<size_t>(mirror ? g.nP - 1 - j : j);
                const i64 sc1 = sc + 1 < g.W ? sc + 1 : g.W - 1;
                const i64 pos = place(sc, sc1);
                c[at] = static_cast<u32>(pos);
                c1[at] = static_cast<u32>(pos + sc1 - sc);
                w[at] = weight;
                weight += g.W - 1;
                step_position(weight, sc, g.nP - 1);
            }
        };
        if (2 * g.nP <= g.W && !lends_rows(sio, g.W, pix)) {
            if (!runs.reserve(n)) return QV_ENOMEM;
            walk([&](i64 lo, i64 hi) { return runs.add(lo, hi); });
            runs.add_last(g.W);
            sparse = runs.pays(g.W);
        }
        if (!sparse) walk([](i64 lo, i64) { return lo; });
        rowlen = sparse ? runs.held : g.W;
        return 0;
    }
    // Source row r of the window into buf (rowlen pixels).
    void read(qvimage *sio, void *buf, i64 r, const lines_of &g, i64 pix) const
    {
        if (sparse) runs.read(sio, buf, r, pix);
        else sio->ioread(sio, 0, buf, static_cast<u32>(g.W), 0, static_cast<int>(r));
    }
};

// The destination lines of a bilinear copy, each blended from two source rows
// interpolated along the line (fetch(r, into)) and held in t and b: a row
// fetched for one line is kept for the next while the lines step through the
// source rows one at a time. blend(top, bottom, f, out) makes line out at
// vertical position f. Beyond the source (only when H = 1) the top row stands
// in for the bottom one, with weight 0.
template <typename T, typename Row, typename Fetch, typename Blend>
int blend_lines(qvabort *ab, const orientation &o, const lines_of &g, qvimage *dio, mapper &dm, i64 pix, T *buffered,
                Row *t, Row *b, size_t n, Fetch &fetch, Blend blend)
{
    const i64 E = g.nL - 1;
    auto fetch_bottom = [&](i64 r) {
        if (r < g.H) fetch(r, b);
        else std::memcpy(b, t, n * sizeof(Row));
    };
    i64 r = 0, f = 0, held = -1;
    for (i64 j = 0; j < g.nL; ++j) {
        if (int a = abort_check(ab, j, g.nL)) return a;
        if (held < 0 || r - held >= 2) {
            fetch(r, t);
            fetch_bottom(r + 1);
        } else if (r - held == 1) {
            std::swap(t, b);
            fetch_bottom(r + 1);
        }
        held = r;
        const i64 Y = o.flip ? g.nL - 1 - j : j;
        T *mapped = line_in_place<T>(dm, static_cast<int>(Y), g.nP, pix);
        T *out = mapped ? mapped : buffered;
        blend(t, b, f, out);
        if (!mapped) write_line(dio, 0, out, g.nP, Y, o.transpose);
        dm.release();
        f += g.H - 1;
        step_position(f, r, E);
    }
    return 0;
}

template <typename T, typename R, bool Int>
int bilinear_general(qvabort *ab, op_state &s, const orientation &o, const lines_of &g)
{
    const i64 D = g.nP - 1, E = g.nL - 1;
    const quotient<R, Int> qh(static_cast<u64>(D)), qv(static_cast<u64>(E));
    using W = typename quotient<R, Int>::weight;
    const size_t n = static_cast<size_t>(g.nP * g.p);
    // The per-element tables in one allocation (a small copy's time goes
    // mostly into its set-up): weights w1, indices i0 and i1, and the two
    // interpolated rows, in that order, so that each keeps its alignment.
    block<u64> tables((n * (sizeof(W) + 2 * sizeof(u32) + 2 * sizeof(u16)) + 7) / 8);
    if (!tables) return QV_ENOMEM;
    W *w1 = reinterpret_cast<W *>(tables.get());
    u32 *i0 = reinterpret_cast<u32 *>(w1 + n), *i1 = i0 + n;
    u16 *t = reinterpret_cast<u16 *>(i1 + n), *b = t + n;
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    // Column stepping is the same for every line: tabulate it once.
    bilinear_columns cols;
    const i64 pix = static_cast<i64>(sizeof(T)) * g.p;
    if (int e = cols.make(sio, g, pix, o.mirror)) return e;
    for (size_t j = 0; j < static_cast<size_t>(g.nP); ++j)
        for (int k = 0; k < g.p; ++k) {
            const size_t e = j * static_cast<size_t>(g.p) + static_cast<size_t>(k);
            i0[e] = cols.c[j] * static_cast<u32>(g.p) + static_cast<u32>(k);
            i1[e] = cols.c1[j] * static_cast<u32>(g.p) + static_cast<u32>(k);
            w1[e] = static_cast<W>(cols.w[j]);
        }
    const size_t rowelems = static_cast<size_t>(cols.rowlen * g.p);
    block<T> buffers(rowelems + n, true);  // a source row read, a destination line written
    if (!buffers) return QV_ENOMEM;
    T *rowbuf = buffers.get(), *buffered = rowbuf + rowelems;
    const bool pairs = g.p == 1 && g.W > 1;
    // Source rows and destination rows are used in place where the images map them.
    mapper sm{cols.sparse ? nullptr : sio}, dm{o.transpose ? nullptr : dio};
    const void *plan = nullptr;
#if defined(__SSE4_1__)
    shuffle_plan sp;
    if constexpr (Int && sizeof(T) == 1) {
        if (shuffle_exact(static_cast<u64>(D))) {
            if (!sp.make(i0, i1, w1, static_cast<u32>(D), n, rowelems)) return QV_ENOMEM;
            plan = &sp;
        }
    }
#endif
    auto fetch = [&](i64 r, u16 *into) {
        const T *row = line_in_place<const T>(sm, static_cast<int>(r), g.W, pix);
        if (!row) {
            cols.read(sio, rowbuf, r, g, pix);
            row = rowbuf;
        }
        interpolate_row<R, Int>(row, i0, i1, w1, qh, into, n, pairs, plan);
        sm.release();
    };
    return blend_lines(ab, o, g, dio, dm, pix, buffered, t, b, n, fetch,
                       [&](const u16 *top_row, const u16 *bottom_row, i64 f, T *out) {
                           blend_rows<R, Int>(top_row, bottom_row, static_cast<u64>(f), qv, out, n);
                       });
}

// The byte kernels' copy where each destination line moves at least two
// source rows on from the line before (shrinking to under half), so that no
// source row serves two lines: each line's two rows are interpolated along the
// line and blended in one pass (lerp8::across_rows), the same bytes as
// interpolating each row into a line of bytes and blending the two lines.
// Rows come from the source where its lines lie a pitch apart, else are read
// (rowbuf, and one more buffer for the bottom row).
int bilinear_bytes_apart(qvabort *ab, const orientation &o, const lines_of &g, qvimage *sio, qvimage *dio,
                         const bilinear_columns &cols, const lerp8::across_plan &plan, const lerp8::divisor &qh,
                         const lerp8::divisor &qv, mapper &sm, mapper &dm, u8 *rowbuf, u8 *buffered)
{
    const i64 pix = g.p, E = g.nL - 1;
    block<u8> second(static_cast<size_t>(cols.rowlen * g.p), true);
    if (!second) return QV_ENOMEM;
    const bool narrow = lerp8::across_rows_narrow();
    i64 r = 0, f = 0;
    for (i64 j = 0; j < g.nL; ++j) {
        if (int a = abort_check(ab, j, g.nL)) return a;
        // The bottom row beside the top one only through the pitch of lines
        // already known (no second mapping held at once); else both read.
        const u8 *top = static_cast<const u8 *>(sm.line(static_cast<int>(r), g.W, pix)), *bottom = top;
        if (top && r + 1 < g.H) {
            if (sm.base && r + 1 >= sm.ylo && r + 1 < sm.yhi)
                bottom = static_cast<const u8 *>(sm.line(static_cast<int>(r + 1), g.W, pix));
            else
                top = nullptr;
        }
        if (!top) {
            sm.release();
            cols.read(sio, rowbuf, r, g, pix);
            top = bottom = rowbuf;
            if (r + 1 < g.H) {
                cols.read(sio, second.get(), r + 1, g, pix);
                bottom = second.get();
            }
        }
        const i64 Y = o.flip ? g.nL - 1 - j : j;
        u8 *mapped = static_cast<u8 *>(dm.line(static_cast<int>(Y), g.nP, pix));
        u8 *out = mapped ? mapped : buffered;
        // The next line's rows, fetched into the cache during this one's pass
        // where the source's rows lie a pitch apart.
        i64 rn = r, fn = f + g.H - 1;
        step_position(fn, rn, E);
        const u8 *ahead = sm.base && rn >= sm.ylo && rn + 1 < sm.yhi && rn + 1 < g.H
                              ? sm.base + (rn - sm.basey) * sm.pitch
                              : nullptr;
        lerp8::across_rows(top, bottom, plan, qh, static_cast<u32>(f), qv, out, narrow, ahead, sm.pitch);
        sm.release();
        if (!mapped) write_line(dio, 0, out, g.nP, Y, o.transpose);
        dm.release();
        f = fn;
        r = rn;
    }
    return 0;
}

// 8-bit images whose divisors the byte kernels take: each source row
// interpolated along the line into a row of bytes, two such rows blended
// into each destination line (the arithmetic of bilinear_general).
int bilinear_bytes(qvabort *ab, op_state &s, const orientation &o, const lines_of &g, const lerp8::divisor &qh,
                   const lerp8::divisor &qv)
{
    const size_t n = static_cast<size_t>(g.nP * g.p);
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    bilinear_columns cols;
    const i64 pix = g.p;
    if (int e = cols.make(sio, g, pix, o.mirror)) return e;
    lerp8::across_plan plan;
    {
        block<u32> i0(n), i1(n), w1(n);
        if (!i0 || !i1 || !w1) return QV_ENOMEM;
        for (size_t j = 0; j < static_cast<size_t>(g.nP); ++j)
            for (int k = 0; k < g.p; ++k) {
                const size_t e = j * static_cast<size_t>(g.p) + static_cast<size_t>(k);
                i0[e] = cols.c[j] * static_cast<u32>(g.p) + static_cast<u32>(k);
                i1[e] = cols.c1[j] * static_cast<u32>(g.p) + static_cast<u32>(k);
                w1[e] = static_cast<u32>(cols.w[j]);
            }
        if (!plan.make(i0.get(), i1.get(), w1.get(), qh.d, n, static_cast<size_t>(cols.rowlen * g.p)))
            return QV_ENOMEM;
    }
    block<u8> rowblock(static_cast<size_t>(cols.rowlen * g.p), true), lineblock(n, true), top(n), bottom(n);
    if (!rowblock || !lineblock || !top || !bottom) return QV_ENOMEM;
    u8 *rowbuf = rowblock.get(), *buffered = lineblock.get(), *t = top.get(), *b = bottom.get();
    mapper sm{cols.sparse ? nullptr : sio}, dm{o.transpose ? nullptr : dio};
    if (g.H - 1 > 2 * (g.nL - 1) && lerp8::across_rows_available())
        return bilinear_bytes_apart(ab, o, g, sio, dio, cols, plan, qh, qv, sm, dm, rowbuf, buffered);
    auto fetch = [&](i64 r, u8 *into) {
        const u8 *row = static_cast<const u8 *>(sm.line(static_cast<int>(r), g.W, pix));
        if (!row) {
            cols.read(sio, rowbuf, r, g, pix);
            row = rowbuf;
        }
        lerp8::across(row, plan, qh, into);
        sm.release();
    };
    return blend_lines(ab, o, g, dio, dm, pix, buffered, t, b, n, fetch,
                       [&](const u8 *top_row, const u8 *bottom_row, i64 f, u8 *out) {
                           lerp8::rows(top_row, bottom_row, static_cast<u32>(f), qv, out, n);
                       });
}

constexpr i64 kBytesFrom = 4096;

template <typename T>
int bilinear_walk(qvabort *ab, op_state &s, const orientation &o)
{
    const lines_of g(s, o, s.src().image->data.pixies);
    if (g.nL == 1 || g.nP == 1) return QV_ESMALL;
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    if (g.nL == g.H) {
        bilinear_columns cols;
        const i64 pix = static_cast<i64>(sizeof(T)) * g.p;
        if (g.W != g.nP)
            if (int e = cols.make(sio, g, pix, o.mirror)) return e;
        const i64 rowlen = cols.sparse ? cols.rowlen : g.W;
        block<T> rowblock(static_cast<size_t>(rowlen * g.p), true), lineblock(static_cast<size_t>(g.nP * g.p), true);
        if (!rowblock || !lineblock) return QV_ENOMEM;
        T *row = rowblock.get(), *res = lineblock.get();
        const u64 D = static_cast<u64>(g.nP - 1);
        for (i64 i = 0; i < g.nL; ++i) {
            if (int a = abort_check(ab, i, g.nL)) return a;
            T *line = row;
            if (cols.sparse) {
                // The line interpolation's sums over the columns of the runs
                // (the mirror is folded into the columns).
                cols.read(sio, row, i, g, pix);
                for (size_t j = 0; j < static_cast<size_t>(g.nP); ++j) {
                    const u64 wb = static_cast<u64>(cols.w[j]);
                    for (int k = 0; k < g.p; ++k) {
                        const u64 a = row[cols.c[j] * static_cast<u32>(g.p) + static_cast<u32>(k)];
                        const u64 b = row[cols.c1[j] * static_cast<u32>(g.p) + static_cast<u32>(k)];
                        res[j * static_cast<size_t>(g.p) + static_cast<size_t>(k)] =
                            static_cast<T>((a * (D - wb) + b * wb + D / 2) / D);
                    }
                }
                line = res;
            } else {
                sio->ioread(sio, 0, row, static_cast<u32>(g.W), 0, static_cast<int>(i));
                if (g.W != g.nP) {
                    linterp_line(row, res, g.W, g.nP, g.p);
                    line = res;
                }
                if (o.mirror) reverse_pixels(line, g.p, g.nP);
            }
            write_line(dio, 0, line, g.nP, o.flip ? g.nL - 1 - i : i, o.transpose);
        }
        return 0;
    }
    // The byte kernels pay for their set-up (the divisors' checks, the
    // shuffle plan) from some thousands of destination elements; smaller
    // copies take the integer path, which gives the same values.
    if constexpr (sizeof(T) == 1) {
        lerp8::divisor qh, qv;
        if (g.nL * g.nP * g.p >= kBytesFrom && !lerp8::reference_path() && qh.init(static_cast<u64>(g.nP - 1)) &&
            qv.init(static_cast<u64>(g.nL - 1)))
            return bilinear_bytes(ab, s, o, g, qh, qv);
    }
    const u64 maxval = max_of<T>, den = static_cast<u64>(g.nP > g.nL ? g.nP : g.nL);
    if (reciprocal_fits(maxval, den)) return bilinear_general<T, float, true>(ab, s, o, g);
    if (fits<float>(maxval, den)) return bilinear_general<T, float, false>(ab, s, o, g);
    return bilinear_general<T, double, false>(ab, s, o, g);
}

}  // namespace

QV_EXPORT int qvip8_copyinterpbilinear(qvabort *ab, qvimage *src, qvimage *dst, int, int orient)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const orientation o = decode_orient(orient);
    op_state s;
    // The walks size their own line buffers: a source read as runs needs no
    // buffer as wide as its rows.
    int r = s.init(src, nullptr, dst, QVIP8_UINT8 | QVIP8_UINT16 | kResizeFlags | (o.transpose ? QVIP8_COLUMNS3 : 0u),
                   0, 0, all_pixies_of(src));
    if (r < 0) return r;
    return (src->data.pixtype & 0xFF) == QVIM_UINT16 ? bilinear_walk<u16>(ab, s, o) : bilinear_walk<u8>(ab, s, o);
}
