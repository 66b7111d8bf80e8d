// Resizing copies: nearest neighbour through index lists, bilinear
// interpolation in integer arithmetic and area averaging with overlap and
// Gaussian weights. The first two also mirror, flip, transpose and turn by
// quarter turns while resizing. Each walks the destination itself on an
// operation state: the source is read by rows, the destination written by rows
// or (transposed) by columns.
#include <algorithm>
#include <bit>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <type_traits>
#include <utility>

#include "qv_memory.h"
#include "qv_point_kernels.h"
#include "qv_resample_kernels.h"
#include "qv_resize.h"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"
#include "primitives/target_clones.hpp"
#include "kernels/box_means.hpp"
#include "kernels/lerp_bytes.hpp"
#include "kernels/transpose_tiles.hpp"
#include "ops/frame.hpp"
#include "ops/pitched_rows.hpp"
#include "spatial/op_state.hpp"

using namespace qv;
using namespace qv::frame;
using qv::spatial::op_state;
using i16 = std::int16_t;

namespace {

// What an orient code asks of the destination lines.
struct orientation {
    bool flip = false;       // lines produced in reverse order
    bool mirror = false;     // each line reversed end to end
    bool transpose = false;  // destination lines are columns
};

orientation decode_orient(int code)
{
    switch (code) {
    case 33: case 236: return {false, false, true};
    case 41: case 228: return {true, false, false};
    case 56: case 245: return {false, true, false};
    case 63: case 242: return {true, true, true};
    case 'd': return {true, true, false};
    case 'l': return {false, true, true};
    case 'r': return {true, false, true};
    default: return {};
    }
}

// Kernels of one element type.
template <typename T> struct kernels;
#define QV_RESIZE_KERNELS(L, TT)                                                                                \
    template <> struct kernels<TT> {                                                                            \
        static void pick_i(const TT *s, TT *d, u64 n, const u32 *inc) { npfpix##L##_resamplepick_i(s, d, 0, n, inc); } \
        static void pick_n(const TT *s, TT *d, i64 inc, u64 n, const u32 *l) { npfpix##L##_resamplepick_n(s, d, inc, n, l); } \
        static void reverse(TT *l, u64 n) { npfpix##L##_transpose(l, n); }                                      \
        static void reverse_n(TT *l, i64 inc, u64 n) { npfpix##L##_transpose_n(l, inc, n); }                    \
    };
QV_RESIZE_KERNELS(1, u8)
QV_RESIZE_KERNELS(2, u16)
QV_RESIZE_KERNELS(f, float)
QV_RESIZE_KERNELS(d, double)
#undef QV_RESIZE_KERNELS

// Reverses a line of n pixels of p pixies, per pixie.
template <typename T>
void reverse_pixels(T *line, int p, i64 n)
{
    if (p == 1) {
        kernels<T>::reverse(line, static_cast<u64>(n));
        return;
    }
    for (int k = 0; k < p; ++k)
        kernels<T>::reverse_n(line + k, static_cast<i64>(p * sizeof(T)), static_cast<u64>(n));
}

// Line geometry shared by the orienting copies.
struct lines_of {
    i64 W, H;    // source window
    i64 nL, nP;  // destination lines and their length
    int p;       // pixies
    lines_of(op_state &s, const orientation &o, int pixies)
        : W(s.src().width), H(s.src().height),
          nL(o.transpose ? s.dst().width : s.dst().height),
          nP(o.transpose ? s.dst().height : s.dst().width), p(pixies) {}
};

// Writes destination line y (a row, or a column when transposing).
inline void write_line(qvimage *dio, u32 opt, void *buf, i64 n, i64 y, bool transpose)
{
    const int Y = static_cast<int>(y);
    dio->iorite(dio, opt, buf, static_cast<u32>(n), transpose ? Y : 0, transpose ? 0 : Y);
}

// ---- Sparse source rows -----------------------------------------------------------

// The source columns a resize reads, as runs of the source row. A source that
// lends no row in place (a file image, a view) is read run by run into a short
// row when the runs hold at most half the row: a source declaring very wide
// rows then costs what the destination samples, not its declared width. Runs
// less than k_join pixels apart are joined, as one longer read costs less than
// two calls.
struct column_runs {
    static constexpr i64 k_join = 64;
    block<i64> from, len;  // run r: source pixels from[r] .. from[r] + len[r] - 1
    size_t n = 0;
    i64 held = 0;          // pixels of the short row

    // Room for `most` picks and the row's last pixel (see add_last).
    bool reserve(size_t most) { return from.allocate(most + 1) && len.allocate(most + 1); }
    // Adds source pixels lo .. hi (lo never below an earlier lo, at most
    // `most` runs) and answers where lo lies in the short row.
    i64 add(i64 lo, i64 hi)
    {
        if (n && lo <= from[n - 1] + len[n - 1] + k_join) {
            const i64 end = from[n - 1] + len[n - 1];
            if (hi + 1 > end) {
                held += hi + 1 - end;
                len[n - 1] = hi + 1 - from[n - 1];
            }
        } else {
            from[n] = lo;
            len[n] = hi - lo + 1;
            held += len[n];
            ++n;
        }
        return held - len[n - 1] + (lo - from[n - 1]);
    }
    // Reads the runs of window row y into row, one after another.
    void read(qvimage *io, void *row, i64 y, i64 pix) const
    {
        auto *p = static_cast<unsigned char *>(row);
        for (size_t r = 0; r < n; ++r) {
            io->ioread(io, 0, p, static_cast<u32>(len[r]), static_cast<int>(from[r]), static_cast<int>(y));
            p += len[r] * pix;
        }
    }
    // Adds the last pixel of a row of W, read with every row though no pick
    // uses it: a row the file holds only in part (a file that ends early) is
    // then reported as missing, as reading the whole row would report it.
    void add_last(i64 W) { add(W - 1, W - 1); }
    // True when reading the runs pays: they hold at most half a row of W.
    bool pays(i64 W) const { return held <= W / 2; }
};

// True when the source maps its first row in place (a memory image or a view
// of one): such rows are used where they lie, whatever their width.
bool lends_rows(qvimage *io, i64 W, i64 pix)
{
    mapper m{io};
    const bool lends = m.line(0, W, pix) != nullptr;
    m.release();
    return lends;
}

// ---- Quarter turns on memory rows ------------------------------------------------
//
// A transposing nearest copy (a transpose, a quarter turn, an anti-transpose)
// between two memory images whose window rows lie at one pitch each writes
// its destination columns a group at a time through cache-sized tiles
// (kernels/transpose_tiles.hpp) instead of one column per line transfer. A
// source line that is resampled is picked into a line of the group first; a
// mirrored line is written from the bottom row up. Other images, and every
// call while QV_TURN_REFERENCE is on, keep the line transfers.

// The source's and the destination's rows for the tiles. The frame set the
// destination up for columns; its maps are set in row order in the frame's
// form (the image's own stored form: the line transfers would move the same
// bytes).
bool turn_rows(op_state &s, const lines_of &g, i64 pix, pitched_rows &src, pitched_rows &dst)
{
    qvimage *dio = s.dst().ioimage;
    if (dio != s.dst().image) return false;
    if (!rows_at_pitch(s.src().ioimage, g.W, g.H, pix, src)) return false;
    const u32 dt = (static_cast<u32>(dio->data.pixtype) & 0xFF) | 0x200u;
    const int ms = dio->imapset(dio, 0, dt, all_pixies_of(dio));
    if (ms <= 0 || !(ms & 1)) return false;
    return rows_at_pitch(dio, g.nL, g.nP, pix, dst) && rows_apart(src, dst);
}

// True when the pick list (steps of pix bytes, the first from the row's
// start) takes every pixel of a row of n in order.
bool picks_all(const u32 *cols, i64 n, i64 W, i64 pix)
{
    if (n != W || n < 1 || cols[0] != 0) return false;
    for (i64 j = 1; j < n; ++j)
        if (cols[j] != static_cast<u32>(pix)) return false;
    return true;
}

// The nearest copy's destination columns, a group at a time; the answer in
// *result. False when the group buffer of a resampling copy cannot be had:
// the caller then takes the line transfers, whose own buffers decide the
// answer.
template <typename T>
bool nearest_turn(qvabort *ab, const orientation &o, const lines_of &g, const u32 *cols, const u32 *rows,
                  const pitched_rows &src, const pitched_rows &dst, int *result)
{
    const i64 pix = static_cast<i64>(sizeof(T)) * g.p;
    const int G = tiles::group_lines(pix);
    const bool resample = !picks_all(cols, g.nP, g.W, pix);
    const size_t linelen = static_cast<size_t>(g.nP * g.p);
    block<T> picked;
    if (resample && !picked.allocate(static_cast<size_t>(G) * linelen)) return false;
    *result = 0;
    const unsigned char *lines[64];
    unsigned char *d0 = dst.base + (o.mirror ? (g.nP - 1) * dst.pitch : 0);
    const i64 dstep = o.mirror ? -dst.pitch : dst.pitch;
    for (i64 i0 = 0; i0 < g.nL; i0 += G) {
        i64 gn = g.nL - i0 < G ? g.nL - i0 : G;
        // The progress checks of the group's lines, as line by line: a stop
        // leaves the lines before it written.
        int stop = 0;
        for (i64 i = i0; i < i0 + gn; ++i)
            if ((stop = abort_check(ab, i, g.nL)) != 0) {
                gn = i - i0;
                break;
            }
        for (i64 k = 0; k < gn; ++k) {
            const i64 sr = rows[static_cast<size_t>(o.flip ? g.nL - 1 - (i0 + k) : i0 + k)];
            const T *row = reinterpret_cast<const T *>(src.row(sr));
            if (!resample) {
                lines[k] = reinterpret_cast<const unsigned char *>(row);
                continue;
            }
            T *out = picked.get() + static_cast<size_t>(k) * linelen;
            if (g.p == 1) {
                kernels<T>::pick_i(row, out, static_cast<u64>(g.nP), cols);
            } else {
                for (int c = g.p - 1; c >= 0; --c) kernels<T>::pick_n(row + c, out + c, pix, static_cast<u64>(g.nP), cols);
            }
            lines[k] = reinterpret_cast<const unsigned char *>(out);
        }
        if (gn > 0) tiles::lines_to_columns(lines, static_cast<int>(gn), g.nP, pix, d0 + i0 * pix, dstep);
        if (stop) {
            *result = stop;
            break;
        }
    }
    return true;
}

// ---- Nearest neighbour ---------------------------------------------------------

template <typename T>
int nearest_walk(qvabort *ab, op_state &s, const orientation &o, bool parity)
{
    const lines_of g(s, o, s.src().image->data.pixies);
    const i64 pix = static_cast<i64>(sizeof(T)) * g.p;
    block<u32> cols(static_cast<size_t>(g.nP)), rows(static_cast<size_t>(g.nL));
    if (!cols || !rows) return QV_ENOMEM;
    if (parity) {
        pfpix0_linternflist(cols.get(), static_cast<size_t>(g.W), static_cast<size_t>(g.nP), static_cast<size_t>(pix), 1);
        pfpix0_linternflist(rows.get(), static_cast<size_t>(g.H), static_cast<size_t>(g.nL), 1, 0);
    } else {
        pfpix0_linternnlist(cols.get(), static_cast<size_t>(g.W), static_cast<size_t>(g.nP), static_cast<int>(pix), 1);
        pfpix0_linternnlist(rows.get(), static_cast<size_t>(g.H), static_cast<size_t>(g.nL), 1, 0);
    }
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    // A source that lends no rows and whose picks are sparse is read as runs:
    // the step list then walks the short row of the runs.
    column_runs runs;
    bool sparse = false;
    if (g.nP < g.W && !lends_rows(sio, g.W, pix)) {
        block<u32> at(static_cast<size_t>(g.nP));
        if (!at || !runs.reserve(static_cast<size_t>(g.nP))) return QV_ENOMEM;
        if (parity) pfpix0_linternflist(at.get(), static_cast<size_t>(g.W), static_cast<size_t>(g.nP), 1, 0);
        else pfpix0_linternnlist(at.get(), static_cast<size_t>(g.W), static_cast<size_t>(g.nP), 1, 0);
        // The picks go left to right; runs are only made of such lists.
        bool ordered = true;
        u32 last = 0;
        for (size_t e = 0; e < static_cast<size_t>(g.nP) && ordered; ++e) {
            ordered = at[e] >= last;
            last = at[e];
            if (ordered) at[e] = static_cast<u32>(runs.add(at[e], at[e]));
        }
        if (ordered) runs.add_last(g.W);
        sparse = ordered && runs.pays(g.W);
        if (sparse) {
            u32 prev = 0;
            for (size_t e = 0; e < static_cast<size_t>(g.nP); ++e) {
                cols[e] = static_cast<u32>(pix) * (at[e] - prev);
                prev = at[e];
            }
        }
    }
    const i64 rowlen = sparse ? runs.held : g.W;
    block<T> rowbuf(static_cast<size_t>(rowlen * g.p), true), linebuf(static_cast<size_t>(g.nP * g.p), true);
    if (!rowbuf || !linebuf) return QV_ENOMEM;
    // Transposes between memory images go by tiles (after the same requests
    // for memory, so that a failing one fails both roads alike).
    const bool quick = !reference_switch(tiles::kTurnReference);
    if (o.transpose && !sparse && quick) {
        pitched_rows sp, dp;
        int r = 0;
        if (turn_rows(s, g, pix, sp, dp) && nearest_turn<T>(ab, o, g, cols.get(), rows.get(), sp, dp, &r)) return r;
    }
    T *b0 = rowbuf.get(), *b1 = linebuf.get();
    mapper sm{sparse ? nullptr : sio}, dm{o.transpose ? nullptr : dio};
    const bool resample = g.nP != g.W || o.mirror;
    // A mirror at the source's width picks every pixel in order: a copy of
    // the row from its end, where the row and the line lie apart.
    const bool reversed = quick && o.mirror && !o.transpose && !sparse && picks_all(cols.get(), g.nP, g.W, pix);
    const size_t linebytes = static_cast<size_t>(g.nP * pix);
    i64 held = -1;
    const T *row = nullptr;
    int result = 0;
    for (i64 i = 0; i < g.nL; ++i) {
        if ((result = abort_check(ab, i, g.nL)) != 0) break;
        const i64 sr = rows[static_cast<size_t>(o.flip ? g.nL - 1 - i : i)];
        if (sr != held) {
            sm.release();
            row = static_cast<const T *>(sm.line(static_cast<int>(sr), g.W, pix));
            if (!row) {
                if (sparse) runs.read(sio, b0, sr, pix);
                else sio->ioread(sio, 0, b0, static_cast<u32>(g.W), 0, static_cast<int>(sr));
                row = b0;
            }
            held = sr;
        }
        T *mapped = static_cast<T *>(dm.line(static_cast<int>(i), g.nP, pix));
        T *out = mapped ? mapped : b1;
        if (reversed && disjoint(row, out, linebytes)) {
            tiles::pixels_reversed(reinterpret_cast<const unsigned char *>(row), reinterpret_cast<unsigned char *>(out),
                                   g.nP, pix);
        } else if (resample) {
            if (g.p == 1) {
                kernels<T>::pick_i(row, out, static_cast<u64>(g.nP), cols.get());
                if (o.mirror) kernels<T>::reverse(out, static_cast<u64>(g.nP));
            } else {
                for (int k = g.p - 1; k >= 0; --k) {
                    kernels<T>::pick_n(row + k, out + k, pix, static_cast<u64>(g.nP), cols.get());
                    if (o.mirror) kernels<T>::reverse_n(out + k, pix, static_cast<u64>(g.nP));
                }
            }
        } else if (out != row) {
            std::memmove(out, row, linebytes);
        }
        if (!mapped) write_line(dio, QVIM_IO_SCRATCH, out, g.nP, i, o.transpose);
        dm.release();
    }
    sm.release();
    return result;
}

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
        T *mapped = static_cast<T *>(dm.line(static_cast<int>(Y), g.nP, pix));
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
        const T *row = static_cast<const T *>(sm.line(static_cast<int>(r), g.W, pix));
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

// ---- Area averaging --------------------------------------------------------------

// The source span of one destination pixel along one axis, with the weights of
// its first and last source pixel and, for Gaussian weighting, of each pixel.
struct span {
    i64 first = 0, last = -1;
    float lo = 0, hi = 0;          // covered interval [lo, hi)
    float wfirst = 1, wlast = 1;
};

span span_of(i64 i, float ratio, float overlap, i64 n)
{
    span s;
    float lo = static_cast<float>(i) * ratio - overlap;
    if (lo > 0) {
        s.first = static_cast<i64>(std::floor(lo));
        s.wfirst = 1.0f - (lo - static_cast<float>(s.first));
    } else {
        lo = 0;
        s.first = 0;
        s.wfirst = 1;
    }
    float hi = static_cast<float>(i + 1) * ratio + overlap;
    if (hi > static_cast<float>(n)) hi = static_cast<float>(n);
    s.last = static_cast<i64>(std::floor(hi));
    s.wlast = hi - static_cast<float>(s.last);
    if (s.wlast == 0) {
        s.last -= 1;
        s.wlast = 1;
    }
    s.lo = lo;
    s.hi = hi;
    return s;
}

// Weight of source pixel k within the span from its edges: 1, times the first
// weight at the first pixel and the last weight at the last.
float edge_weight(const span &s, i64 k)
{
    float w = 1;
    if (k == s.first) w *= s.wfirst;
    if (k == s.last) w *= s.wlast;
    return w;
}

// Square of the Gaussian distance of source pixel k within the span: 0 when
// the pixel's covered interval holds the span's centre, else the square of
// the interval's end nearer to it, in units of a third of the span.
float gauss_square(const span &s, i64 k)
{
    const float c = s.lo + (s.hi - s.lo) / 2, sc = 3.0f / (s.hi - s.lo);
    const float a = k == s.first ? s.lo : static_cast<float>(k);
    const float b = k == s.last ? s.hi : static_cast<float>(k + 1);
    float gg = 0;
    if (!(a <= c && c <= b)) {
        const float ga = (a - c) * sc, gb = (b - c) * sc;
        gg = std::fabs(ga) < std::fabs(gb) ? ga : gb;
    }
    return gg * gg;
}

// Edge weights and Gaussian squares of the taps of span sp, first to last.
// With e, also the Gaussian factor of each tap alone, exp(-g2): the factor of a
// tap pair whose other square is 0 (-(g2 + 0) is -g2).
// Plain weights (gauss false) leave g2 and e alone: they are read only with
// Gaussian weights.
void taps_of(const span &sp, float *weight, float *g2, float *e, bool gauss = true)
{
    for (i64 k = sp.first; k <= sp.last; ++k) {
        weight[k - sp.first] = edge_weight(sp, k);
        if (!gauss) continue;
        g2[k - sp.first] = gauss_square(sp, k);
        if (e) e[k - sp.first] = std::exp(-g2[k - sp.first]);
    }
}

// k when span i of n is source pixels i k .. i k + k - 1, every one of weight
// 1 (and Gaussian distance 0 with Gaussian weighting); else 0. The spans come
// from span_at(i).
template <typename F>
i64 whole_factor(i64 n, bool gauss, F span_at)
{
    if (n == 0) return 0;
    const span s0 = span_at(0);
    const i64 k = s0.last - s0.first + 1;
    if (s0.first != 0 || k <= 0) return 0;
    for (i64 i = 0; i < n; ++i) {
        const span sp = span_at(i);
        if (sp.first != i * k || sp.last != i * k + k - 1) return 0;
        for (i64 j = sp.first; j <= sp.last; ++j)
            if (edge_weight(sp, j) != 1 || (gauss && gauss_square(sp, j) != 0)) return 0;
    }
    return k;
}

// The taps of every destination column's span: edge weights and Gaussian
// squares of span x start at start[x].
// Floats of one block shared by several arrays: the part of one array (so
// that a call makes one allocation for them).
struct float_part {
    float *p = nullptr;
    float *get() const { return p; }
    float &operator[](size_t i) const { return p[i]; }
};

struct column_taps {
    block<span> spans;
    block<i64> start;
    block<float> store;  // weight, g2 and e, one after another
    float_part weight, g2, e;

    bool make(i64 n, float ratio, float overlap, i64 limit, bool gauss)
    {
        if (!spans.allocate(static_cast<size_t>(n)) || !start.allocate(static_cast<size_t>(n) + 1)) return false;
        i64 total = 0;
        for (i64 i = 0; i < n; ++i) {
            const span sp = span_of(i, ratio, overlap, limit);
            spans[static_cast<size_t>(i)] = sp;
            start[static_cast<size_t>(i)] = total;
            if (sp.last >= sp.first) total += sp.last - sp.first + 1;
        }
        start[static_cast<size_t>(n)] = total;
        const size_t t = static_cast<size_t>(total > 0 ? total : 1);
        if (t > SIZE_MAX / 3 / sizeof(float) || !store.allocate(3 * t)) return false;
        weight.p = store.get();
        g2.p = store.get() + t;
        e.p = store.get() + 2 * t;
        for (i64 i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(start[static_cast<size_t>(i)]);
            taps_of(spans[static_cast<size_t>(i)], weight.get() + at, g2.get() + at, gauss ? e.get() + at : nullptr,
                    gauss);
        }
        return true;
    }
};

// The Gaussian factors of a copy, exp(-(gx^2 + gy^2)) for each pair of a
// column tap's and a row tap's squares, both non-zero (a zero square leaves
// the other axis's own factor, computed with the taps), found once per pair of
// distinct values rather than once per tap of every pixel. The sum of the two
// squares and its exponential are the very float operations of the rule, so
// the factors are the same.
//
// The distinct non-zero squares of the columns are numbered (cid per column
// tap). Where the distinct squares of the rows times those of the columns make
// at most kGaussTable factors, all of them are computed at the start, a row of
// the table per distinct row square; otherwise each destination row computes
// its row taps' factors for every column square. Either way each factor is
// computed at most as often as the rule computes it (every column square is
// used by every destination row, every row square by some row).
constexpr size_t kGaussTable = size_t{1} << 16;
// Row taps examined to find the distinct row squares: past this the factors
// are computed per destination row.
constexpr size_t kGaussRowTaps = size_t{1} << 18;

struct gauss_factors {
    size_t nc = 0;           // distinct non-zero column squares
    block<float> cvals;      // sorted
    block<u32> cid;          // per column tap: its square's number (0 for a zero square)
    size_t nr = 0;           // distinct non-zero row squares (table form)
    block<float> rvals;      // sorted
    block<float> table;      // nr x nc factors, or ring x nc for the current row
    bool whole = false;      // table holds every pair
    block<const float *> row_of;  // per row tap of the current row: its factors (null for a zero square)

    // Distinct non-zero values of v[0 .. n - 1] into out (sorted); their count.
    static size_t distinct(const float *v, size_t n, float *out)
    {
        size_t m = 0;
        for (size_t i = 0; i < n; ++i)
            if (v[i] != 0) out[m++] = v[i];
        std::sort(out, out + m);
        return static_cast<size_t>(std::unique(out, out + m) - out);
    }

    // False without memory: the copy then computes every factor itself.
    bool make(const column_taps &cols, i64 dw, i64 dh, float ry, float yo, i64 H, i64 ring)
    {
        const size_t t = static_cast<size_t>(cols.start[static_cast<size_t>(dw)]);
        if (!cvals.allocate(t ? t : 1) || !cid.allocate(t ? t : 1) || !row_of.allocate(static_cast<size_t>(ring)))
            return false;
        nc = distinct(cols.g2.get(), t, cvals.get());
        for (size_t i = 0; i < t; ++i)
            cid[i] = cols.g2[i] == 0 ? 0
                                     : static_cast<u32>(std::lower_bound(cvals.get(), cvals.get() + nc, cols.g2[i]) -
                                                        cvals.get());
        if (nc == 0) return table.allocate(1);
        // The rows' squares, when there are not too many of them.
        size_t rt = 0;
        for (i64 y = 0; y < dh && rt <= kGaussRowTaps; ++y) {
            const span rs = span_of(y, ry, yo, H);
            if (rs.last >= rs.first) rt += static_cast<size_t>(rs.last - rs.first + 1);
        }
        if (rt <= kGaussRowTaps) {
            block<float> all(rt ? rt : 1), w(static_cast<size_t>(ring));
            if (!all || !w || !rvals.allocate(rt ? rt : 1)) return false;
            size_t at = 0;
            for (i64 y = 0; y < dh; ++y) {
                const span rs = span_of(y, ry, yo, H);
                if (rs.last < rs.first) continue;
                taps_of(rs, w.get(), all.get() + at, nullptr);
                at += static_cast<size_t>(rs.last - rs.first + 1);
            }
            nr = distinct(all.get(), rt, rvals.get());
            whole = nr <= kGaussTable / nc;
        }
        if (whole) {
            if (!table.allocate(nr > 0 ? nr * nc : 1)) return false;
            for (size_t r = 0; r < nr; ++r)
                for (size_t c = 0; c < nc; ++c) table[r * nc + c] = std::exp(-(cvals[c] + rvals[r]));
            return true;
        }
        return static_cast<size_t>(ring) <= SIZE_MAX / sizeof(float) / nc &&
               table.allocate(static_cast<size_t>(ring) * nc);
    }

    // The factors of the current destination row's taps (squares rg2, n taps).
    void row(const float *rg2, i64 n)
    {
        for (i64 r = 0; r < n; ++r) {
            const float g = rg2[r];
            if (g == 0 || nc == 0) {
                row_of[static_cast<size_t>(r)] = nullptr;
            } else if (whole) {
                const size_t k = static_cast<size_t>(std::lower_bound(rvals.get(), rvals.get() + nr, g) - rvals.get());
                row_of[static_cast<size_t>(r)] = table.get() + k * nc;
            } else {
                float *f = table.get() + static_cast<size_t>(r) * nc;
                for (size_t c = 0; c < nc; ++c) f[c] = std::exp(-(cvals[c] + g));
                row_of[static_cast<size_t>(r)] = f;
            }
        }
    }
};

inline bool same_span(const span &a, const span &b)
{
    return a.first == b.first && a.last == b.last && a.lo == b.lo && a.hi == b.hi && a.wfirst == b.wfirst &&
           a.wlast == b.wlast;
}

// A pixel's value from its rounded quotient q = sum / total + 0.5: q
// truncated, held at top, the largest value the image's bits in use hold.
// The single-precision sums of a box of values at or near it can come out
// above it (the box of 256 or more 16-bit values of 65535 sums to 65536.x
// times its total, stored as 0 in 16 bits; 12-bit values of 4095 reached
// 4096), and a mean never exceeds its largest input.
template <typename T>
inline T area_value(float q, u32 top)
{
    const i64 v = static_cast<i64>(q);
    return static_cast<T>(v > static_cast<i64>(top) ? static_cast<i64>(top) : v);
}

// The largest value of `bits` bits in use of elements of type T.
template <typename T>
inline u32 area_top(int bits)
{
    return bits > 0 && bits < static_cast<int>(8 * sizeof(T)) ? (u32{1} << bits) - 1 : static_cast<u32>(max_of<T>);
}

// One destination row by the rule: each pixel sums its source box row by row,
// each row from its first column to its last, in single precision: weight =
// column weight x row weight (x exp(-(gx^2 + gy^2)) with Gaussian weighting),
// sum += value x weight, total += weight; the result is (sum / total + 0.5)
// truncated, with total 1 for an empty box or a total of 0.
template <typename T>
void area_row_by_rule(const T *const *rows, const span &rs, const float *rw, const float *rg2, const float *re,
                      const column_taps &cols, const gauss_factors *gf, i64 dw, int p, bool gauss, u32 top, float *sums,
                      T *out)
{
    const bool no_rows = rs.last < rs.first;
    const size_t pp = static_cast<size_t>(p);
    for (i64 x = 0; x < dw; ++x) {
        const span &c = cols.spans[static_cast<size_t>(x)];
        if (x > 0 && same_span(c, cols.spans[static_cast<size_t>(x - 1)])) {
            // The same box as the pixel before (spans stretched over the
            // whole source by large overlaps): the same sums.
            for (size_t k = 0; k < pp; ++k) out[static_cast<size_t>(x) * pp + k] = out[static_cast<size_t>(x - 1) * pp + k];
            continue;
        }
        const float *cw = cols.weight.get() + cols.start[static_cast<size_t>(x)];
        const float *cg2 = cols.g2.get() + cols.start[static_cast<size_t>(x)];
        const float *ce = cols.e.get() + cols.start[static_cast<size_t>(x)];
        // The factor of tap q of row r whose squares are both non-zero: from
        // the table where there is one.
        const u32 *ci = gf ? gf->cid.get() + cols.start[static_cast<size_t>(x)] : nullptr;
        auto pair_factor = [&](i64 r, i64 q, float g_r) {
            return ci ? gf->row_of[static_cast<size_t>(r)][ci[q]] : std::exp(-(cg2[q] + g_r));
        };
        if (pp == 1 && gauss) {
            // One pixie, Gaussian weights: the sum kept in a register.
            float sum = 0, tot = 0;
            if (!no_rows && c.last >= c.first)
                for (i64 r = 0; r <= rs.last - rs.first; ++r) {
                    const T *src = rows[r] + c.first;
                    const float w_r = rw[r], g_r = rg2[r], e_r = re[r];
                    for (i64 q = 0; q <= c.last - c.first; ++q) {
                        const float f = cg2[q] == 0 ? e_r : g_r == 0 ? ce[q] : pair_factor(r, q, g_r);
                        const float w = cw[q] * w_r * f;
                        sum += static_cast<float>(src[q]) * w;
                        tot += w;
                    }
                }
            if (no_rows || c.last < c.first || tot == 0) tot = 1;
            out[x] = area_value<T>(sum / tot + 0.5f, top);
            continue;
        }
        for (size_t k = 0; k < pp; ++k) sums[k] = 0;
        float tot = 0;
        if (!no_rows && c.last >= c.first) {
            for (i64 r = 0; r <= rs.last - rs.first; ++r) {
                const T *src = rows[r] + static_cast<size_t>(c.first) * pp;
                const float w_r = rw[r];
                if (pp == 1 && !gauss) {
                    float s = sums[0];
                    for (i64 q = 0; q <= c.last - c.first; ++q) {
                        const float w = cw[q] * w_r;
                        s += static_cast<float>(src[q]) * w;
                        tot += w;
                    }
                    sums[0] = s;
                    continue;
                }
                for (i64 q = 0; q <= c.last - c.first; ++q) {
                    float w = cw[q] * w_r;
                    if (gauss) w *= cg2[q] == 0 ? re[r] : rg2[r] == 0 ? ce[q] : pair_factor(r, q, rg2[r]);
                    for (size_t k = 0; k < pp; ++k) sums[k] += static_cast<float>(src[static_cast<size_t>(q) * pp + k]) * w;
                    tot += w;
                }
            }
        }
        if (no_rows || c.last < c.first || tot == 0) tot = 1;
        for (size_t k = 0; k < pp; ++k)
            out[static_cast<size_t>(x) * pp + k] = area_value<T>(sums[k] / tot + 0.5f, top);
    }
}

// The rule for plain weights, eight destination elements at a time: each lane
// takes its pixel's taps in order, a group of eight lanes padded to its
// longest box with taps of weight 0 (adding 0 x v and 0 leaves a sum of
// non-negative terms as it is), so every element sums exactly what the rule
// sums, in the rule's order, with no branch per box.
//
// The values come from tap-major rows: when a source row enters the ring, it
// is converted to floats and the value each lane of each group reads at each
// tap is laid out in the order of the taps (tap j of group g's eight lanes at
// first[g] + 8 j, beside the taps' column weights), once for all the
// destination rows that read that source row; each destination row then
// loads eight lanes' values at once from consecutive floats. (A gather of
// eight scattered elements per tap and destination row, or the tap-major rows
// made element by element, cost more than the whole sums.) A lane's taps are
// consecutive pixels, so the layout is a transposition:
// - pixels of two or four pixies: a group is the elements of four or two
//   pixels in order, and a tap of a pixel is p consecutive floats: four taps
//   of four pixels of two pixies are a 4 x 4 transposition of 64-bit pairs,
//   a tap of two pixels of four pixies two 128-bit loads;
// - other pixie counts: each pixie is split into a plane of its own, a group
//   is eight consecutive pixels of one plane, and four taps of eight lanes a
//   4 x 4 transposition in each half of a 256-bit register.
constexpr int kAreaLanes = 8;
// Taps are laid out four at a time: a group's taps are padded to a multiple
// of four with weights of 0 in the tap-major rows (the sums stop at the
// group's own taps).
constexpr i64 kTapBlock = 4;
// Longest box the lanes take; the reads of its padded taps reach this far
// past a plane's end (zeros, of weight 0).
constexpr i64 kMaxLaneTaps = 64;

struct area_lanes {
    int p = 1;
    u32 top = 0;               // the largest value of the image's bits (area_value)
    bool interleaved = false;  // groups of whole pixels of 2 or 4 pixies, else one plane per pixie
    int planes = 1;            // planes of a converted row
    int step = 1;              // floats from a lane's tap to its next in a plane
    i64 lanes = 0;             // lanes of one plane: pixels, or elements when interleaved
    i64 groups = 0;            // groups of one plane
    size_t plane = 0;          // floats of a converted plane, zeros after the row's
    size_t per_plane = 0;      // floats of one plane's tap-major row
    block<i64> first;          // per group: offset of its taps (blocks x kTapBlock x lanes entries)
    block<u32> taps;           // per group: taps of its longest box
    block<u32> start;          // per group and lane: the float of its first tap in the plane
    block<float> weight;

    // Floats of a tap-major row (every plane).
    size_t entries() const { return per_plane * static_cast<size_t>(planes); }

    // False when out of memory or when a box is longer than kMaxLaneTaps.
    bool make(const column_taps &cols, i64 dw, i64 W, int pixies)
    {
        p = pixies;
        interleaved = p == 2 || p == 4;
        planes = interleaved ? 1 : p;
        step = interleaved ? p : 1;
        lanes = interleaved ? dw * p : dw;
        plane = static_cast<size_t>((W + kMaxLaneTaps + kTapBlock) * step);
        groups = (lanes + kAreaLanes - 1) / kAreaLanes;
        if (!first.allocate(static_cast<size_t>(groups) + 1) || !taps.allocate(static_cast<size_t>(groups)) ||
            !start.allocate(static_cast<size_t>(groups * kAreaLanes)))
            return false;
        auto pixel_of = [&](i64 lane) { return interleaved ? lane / p : lane; };
        i64 total = 0;
        for (i64 g = 0; g < groups; ++g) {
            i64 longest = 0;
            for (i64 e = g * kAreaLanes; e < lanes && e < (g + 1) * kAreaLanes; ++e) {
                const span &c = cols.spans[static_cast<size_t>(pixel_of(e))];
                const i64 k = c.last >= c.first ? c.last - c.first + 1 : 0;
                if (k > longest) longest = k;
            }
            if (longest > kMaxLaneTaps) return false;
            first[static_cast<size_t>(g)] = total;
            taps[static_cast<size_t>(g)] = static_cast<u32>(longest);
            total += (longest + kTapBlock - 1) / kTapBlock * kTapBlock * kAreaLanes;
        }
        first[static_cast<size_t>(groups)] = total;
        per_plane = static_cast<size_t>(total);
        if (!weight.allocate(per_plane ? per_plane : 1)) return false;
        for (i64 g = 0; g < groups; ++g) {
            const i64 room = (first[static_cast<size_t>(g) + 1] - first[static_cast<size_t>(g)]) / kAreaLanes;
            for (i64 l = 0; l < kAreaLanes; ++l) {
                const i64 e = g * kAreaLanes + l, x = pixel_of(e);
                const span *c = e < lanes ? &cols.spans[static_cast<size_t>(x)] : nullptr;
                const bool some = c && c->last >= c->first;
                const i64 k = interleaved ? e % p : 0;
                start[static_cast<size_t>(e)] = static_cast<u32>((some ? c->first : 0) * step + k);
                for (i64 j = 0; j < room; ++j)
                    weight[static_cast<size_t>(first[static_cast<size_t>(g)] + j * kAreaLanes + l)] =
                        some && c->first + j <= c->last
                            ? cols.weight[static_cast<size_t>(cols.start[static_cast<size_t>(x)] + j)]
                            : 0.0f;
            }
        }
        return true;
    }

    // The destination pixel of lane e of a plane.
    i64 pixel(i64 e) const { return interleaved ? e / p : e; }

    // Where lane l of group g of plane k stores its result in a row of
    // destination elements, and whether it is one.
    size_t out_at(i64 g, i64 l, int k) const
    {
        const i64 e = g * kAreaLanes + l;
        return static_cast<size_t>(interleaved ? e : e * p + k);
    }
};

// A source row as floats: `planes` planes of n elements (every planes-th
// element of the row, from the plane's own), each followed by zeros up to
// its length.
template <typename T, int P>
[[gnu::always_inline]] inline void split_planes(const T *row, i64 n, int planes, float *out, size_t plane)
{
    const int pp = P ? P : planes;
    for (int k = 0; k < pp; ++k) {
        float *o = out + static_cast<size_t>(k) * plane;
        const T *s = row + k;
        for (i64 i = 0; i < n; ++i) o[i] = static_cast<float>(s[i * pp]);
        for (size_t i = static_cast<size_t>(n); i < plane; ++i) o[i] = 0;
    }
}

template <typename T>
QV_AVX2_CLONES void to_planes(const T *row, i64 n, int planes, float *out, size_t plane)
{
    switch (planes) {
    case 1: split_planes<T, 1>(row, n, planes, out, plane); break;
    case 3: split_planes<T, 3>(row, n, planes, out, plane); break;
    default: split_planes<T, 0>(row, n, planes, out, plane); break;
    }
}

// The tap-major row of the planes, one plane after another: entry
// first[g] + 8 j + l of a plane is its float start[8 g + l] + j step.
void tap_major_plain(const area_lanes &pl, const float *planes, float *tm)
{
    for (int k = 0; k < pl.planes; ++k) {
        const float *src = planes + static_cast<size_t>(k) * pl.plane;
        float *dst = tm + static_cast<size_t>(k) * pl.per_plane;
        for (i64 g = 0; g < pl.groups; ++g) {
            const size_t at = static_cast<size_t>(pl.first[static_cast<size_t>(g)]);
            const i64 room = (pl.first[static_cast<size_t>(g) + 1] - pl.first[static_cast<size_t>(g)]) / kAreaLanes;
            const u32 *s = pl.start.get() + g * kAreaLanes;
            for (i64 j = 0; j < room; ++j)
                for (int l = 0; l < kAreaLanes; ++l)
                    dst[at + static_cast<size_t>(j * kAreaLanes + l)] = src[s[l] + static_cast<size_t>(j * pl.step)];
        }
    }
}

#if defined(__x86_64__)
// Four floats at a (low half) and at b (high half).
__attribute__((target("avx2"))) inline __m256 halves(const float *a, const float *b)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

__attribute__((target("avx2"))) void tap_major_avx2(const area_lanes &pl, const float *planes, float *tm)
{
    for (int k = 0; k < pl.planes; ++k) {
        const float *src = planes + static_cast<size_t>(k) * pl.plane;
        float *dst = tm + static_cast<size_t>(k) * pl.per_plane;
        for (i64 g = 0; g < pl.groups; ++g) {
            float *o = dst + pl.first[static_cast<size_t>(g)];
            const i64 room = (pl.first[static_cast<size_t>(g) + 1] - pl.first[static_cast<size_t>(g)]) / kAreaLanes;
            const u32 *s = pl.start.get() + g * kAreaLanes;
            if (pl.step == 4) {
                // Two pixels of four pixies: a tap is four floats of each.
                for (i64 j = 0; j < room; ++j, o += kAreaLanes)
                    _mm256_storeu_ps(o, halves(src + s[0] + 4 * j, src + s[4] + 4 * j));
                continue;
            }
            for (i64 j = 0; j < room; j += kTapBlock, o += kTapBlock * kAreaLanes) {
                __m256 q0, q1, q2, q3;
                if (pl.step == 2) {
                    // Four pixels of two pixies: each pixel's taps j .. j + 3
                    // (a 64-bit pair each) in one load, the four loads
                    // transposed as 64-bit elements.
                    const __m256d a0 = _mm256_loadu_pd(reinterpret_cast<const double *>(src + s[0] + 2 * j));
                    const __m256d a1 = _mm256_loadu_pd(reinterpret_cast<const double *>(src + s[2] + 2 * j));
                    const __m256d a2 = _mm256_loadu_pd(reinterpret_cast<const double *>(src + s[4] + 2 * j));
                    const __m256d a3 = _mm256_loadu_pd(reinterpret_cast<const double *>(src + s[6] + 2 * j));
                    const __m256d t0 = _mm256_unpacklo_pd(a0, a1), t1 = _mm256_unpackhi_pd(a0, a1);
                    const __m256d t2 = _mm256_unpacklo_pd(a2, a3), t3 = _mm256_unpackhi_pd(a2, a3);
                    q0 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
                    q1 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
                    q2 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
                    q3 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
                } else {
                    // Eight lanes of one plane: lanes l and l + 4 in the low
                    // and high halves, each half's 4 x 4 block transposed.
                    const __m256 r0 = halves(src + s[0] + j, src + s[4] + j);
                    const __m256 r1 = halves(src + s[1] + j, src + s[5] + j);
                    const __m256 r2 = halves(src + s[2] + j, src + s[6] + j);
                    const __m256 r3 = halves(src + s[3] + j, src + s[7] + j);
                    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
                    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
                    q0 = _mm256_shuffle_ps(t0, t2, 0x44);
                    q1 = _mm256_shuffle_ps(t0, t2, 0xEE);
                    q2 = _mm256_shuffle_ps(t1, t3, 0x44);
                    q3 = _mm256_shuffle_ps(t1, t3, 0xEE);
                }
                _mm256_storeu_ps(o, q0);
                _mm256_storeu_ps(o + 8, q1);
                _mm256_storeu_ps(o + 16, q2);
                _mm256_storeu_ps(o + 24, q3);
            }
        }
    }
}

const bool area_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// Lays out a source row of W pixels (planes: scratch of the converted planes).
template <typename T>
void tap_major(const area_lanes &pl, const T *row, i64 W, float *planes, float *tm)
{
    to_planes(row, pl.interleaved ? W * pl.p : W, pl.planes, planes, pl.plane);
#if defined(__x86_64__)
    if (area_avx2) {
        tap_major_avx2(pl, planes, tm);
        return;
    }
#endif
    tap_major_plain(pl, planes, tm);
}

// The weights of a group's taps in a destination row: plain, the column
// weight times the row's (cw[j] * w_r, as the rule forms it); with Gaussian
// weights, rows of the taps' whole weights made for the destination row
// (gauss_lanes).
template <typename T>
[[gnu::always_inline]] inline void lanes_row_body(const float *const *rows, i64 nrows, const float *rw,
                                                  const float *const *wrows, const area_lanes &pl, T *out)
{
    for (int k = 0; k < pl.planes; ++k)
        for (i64 g = 0; g < pl.groups; ++g) {
            float sum[kAreaLanes] = {}, tot[kAreaLanes] = {};
            const u32 taps = pl.taps[static_cast<size_t>(g)];
            const size_t at = static_cast<size_t>(pl.first[static_cast<size_t>(g)]);
            for (i64 r = 0; r < nrows; ++r) {
                const float *v = rows[r] + static_cast<size_t>(k) * pl.per_plane + at;
                const float w_r = rw[r];
                const float *cw = (wrows ? wrows[r] : pl.weight.get()) + at;
                for (u32 j = 0; j < taps; ++j, v += kAreaLanes, cw += kAreaLanes)
                    for (int l = 0; l < kAreaLanes; ++l) {
                        const float w = wrows ? cw[l] : cw[l] * w_r;
                        sum[l] += v[l] * w;
                        tot[l] += w;
                    }
            }
            float res[kAreaLanes];
            for (int l = 0; l < kAreaLanes; ++l) res[l] = sum[l] / (tot[l] == 0 ? 1.0f : tot[l]) + 0.5f;
            for (int l = 0; l < kAreaLanes && g * kAreaLanes + l < pl.lanes; ++l)
                out[pl.out_at(g, l, k)] = area_value<T>(res[l], pl.top);
        }
}

void lanes_row_plain(const float *const *rows, i64 nrows, const float *rw, const float *const *wrows,
                     const area_lanes &pl, u8 *out)
{
    lanes_row_body(rows, nrows, rw, wrows, pl, out);
}
void lanes_row_plain(const float *const *rows, i64 nrows, const float *rw, const float *const *wrows,
                     const area_lanes &pl, u16 *out)
{
    lanes_row_body(rows, nrows, rw, wrows, pl, out);
}

#if defined(__x86_64__)
// The same sums in AVX2, a multiply and an add apart (no fused multiply-add,
// as in the rule). Two groups of as many taps go side by side, so that two
// chains of additions overlap; each lane's operations are those of
// lanes_row_body, in its order.
__attribute__((target("avx2"))) inline __m256 lanes_result(__m256 sum, __m256 tot)
{
    tot = _mm256_blendv_ps(tot, _mm256_set1_ps(1.0f), _mm256_cmp_ps(tot, _mm256_setzero_ps(), _CMP_EQ_OQ));
    return _mm256_add_ps(_mm256_div_ps(sum, tot), _mm256_set1_ps(0.5f));
}

// Eight taps' weights: whole (Gaussian weight rows), or column weights times the row's.
template <bool Whole>
__attribute__((target("avx2"))) inline __m256 lane_weight(const float *cw, __m256 w_r)
{
    return Whole ? _mm256_loadu_ps(cw) : _mm256_mul_ps(_mm256_loadu_ps(cw), w_r);
}

template <bool Whole>
__attribute__((target("avx2"))) inline void lanes_groups_avx2(const float *const *rows, i64 nrows, const float *rw,
                                                              const float *const *wrows, size_t plane_at, size_t at,
                                                              size_t at2, const float *cw0, u32 taps, bool two,
                                                              float *res)
{
    __m256 sum = _mm256_setzero_ps(), tot = _mm256_setzero_ps();
    __m256 sum2 = _mm256_setzero_ps(), tot2 = _mm256_setzero_ps();
    for (i64 r = 0; r < nrows; ++r) {
        const float *v = rows[r] + plane_at;
        const float *cw = Whole ? wrows[r] : cw0;
        const __m256 w_r = _mm256_set1_ps(rw[r]);
        if (two) {
            for (u32 j = 0; j < taps; ++j) {
                const size_t o = j * kAreaLanes;
                const __m256 w = lane_weight<Whole>(cw + at + o, w_r), w2 = lane_weight<Whole>(cw + at2 + o, w_r);
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(v + at + o), w));
                sum2 = _mm256_add_ps(sum2, _mm256_mul_ps(_mm256_loadu_ps(v + at2 + o), w2));
                tot = _mm256_add_ps(tot, w);
                tot2 = _mm256_add_ps(tot2, w2);
            }
        } else {
            for (u32 j = 0; j < taps; ++j) {
                const size_t o = j * kAreaLanes;
                const __m256 w = lane_weight<Whole>(cw + at + o, w_r);
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(v + at + o), w));
                tot = _mm256_add_ps(tot, w);
            }
        }
    }
    _mm256_storeu_ps(res, lanes_result(sum, tot));
    if (two) _mm256_storeu_ps(res + kAreaLanes, lanes_result(sum2, tot2));
}

// Eight results stored as area_value stores them: truncated (the results are
// at least 0.5 and below 2^31), held at the type's largest value.
template <typename T>
__attribute__((target("avx2"))) inline void store_lanes(const float *res, T *out, u32 top)
{
    const __m256i v =
        _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_loadu_ps(res)), _mm256_set1_epi32(static_cast<int>(top)));
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
    if constexpr (sizeof(T) == 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(_mm256_packus_epi16(w, w)));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(w));
    }
}

template <bool Whole, typename T>
__attribute__((target("avx2"))) void lanes_row_avx2(const float *const *rows, i64 nrows, const float *rw,
                                                   const float *const *wrows, const area_lanes &pl, T *out)
{
    for (int k = 0; k < pl.planes; ++k)
        for (i64 g = 0; g < pl.groups;) {
            float res[2 * kAreaLanes];
            const size_t gs = static_cast<size_t>(g);
            const u32 taps = pl.taps[gs];
            const bool two = g + 1 < pl.groups && pl.taps[gs + 1] == taps;
            lanes_groups_avx2<Whole>(rows, nrows, rw, wrows, static_cast<size_t>(k) * pl.per_plane,
                                     static_cast<size_t>(pl.first[gs]), two ? static_cast<size_t>(pl.first[gs + 1]) : 0,
                                     pl.weight.get(), taps, two, res);
            const i64 m = two ? 2 * kAreaLanes : kAreaLanes;
            if (pl.planes == 1 && (g + (two ? 2 : 1)) * kAreaLanes <= pl.lanes) {
                // Whole groups of consecutive elements: stored eight at a time.
                store_lanes(res, out + g * kAreaLanes, pl.top);
                if (two) store_lanes(res + kAreaLanes, out + (g + 1) * kAreaLanes, pl.top);
            } else {
                for (i64 l = 0; l < m && g * kAreaLanes + l < pl.lanes; ++l)
                    out[pl.out_at(g, l, k)] = area_value<T>(res[l], pl.top);
            }
            g += two ? 2 : 1;
        }
}
#endif

// One destination row from the tap-major rows of its source rows (nrows of
// them, row weights rw; wrows: the Gaussian taps' weight rows, else null).
template <typename T>
void lanes_row(const float *const *rows, i64 nrows, const float *rw, const float *const *wrows,
               const area_lanes &pl, T *out)
{
#if defined(__x86_64__)
    if (area_avx2) {
        if (wrows) lanes_row_avx2<true>(rows, nrows, rw, wrows, pl, out);
        else lanes_row_avx2<false>(rows, nrows, rw, wrows, pl, out);
        return;
    }
#endif
    lanes_row_plain(rows, nrows, rw, wrows, pl, out);
}

// The window form of the lanes, for short boxes (enlarging copies: a box of
// two or three source pixels a side). Where the taps of a group's eight lanes
// all lie within eight consecutive floats of a plane, a source row's tap
// values come from one load of those eight floats a group and one lane
// permutation per tap (window_taps), laid out once as the row enters the ring
// and read by every destination row that takes it (an enlarging copy by 3/2
// reads each source row three times: the permutations, the dearest part of
// the sums when done per destination row, are made a third as often). The
// tap-major rows' transpositions cost more than the sums there. Each
// lane sums the same taps with the same weights in the same order as
// lanes_row_body; every group takes the longest box's count of taps (at most
// kWindowTaps), a lane's taps past its own of weight 0 (adding 0 x v and 0
// leaves its non-negative sums as they are).
constexpr i64 kWindowTaps = 4;
// Where its time goes (8-bit grey 1000 x 1000 to 1500 x 1500 on a Zen 1 core,
// 2.5-2.6 ms): the destination rows' sums about 1.75 ms, the taps laid out as
// the source rows come in about 0.5 ms, set-up (spans, lanes, window, kept
// weights) about 0.1 ms and the rows' bookkeeping the rest. Both stages are
// at their floors there: the sums of four groups of two taps by two rows, with
// the operands in the first-level cache, take 1.6 ms (their loads, two 128-bit
// halves each, bound them; the division adds about 0.25 ms), and the layout is
// bound by its stores (0.4 ms with the conversion to floats left out).
// Measured and slower: each quotient from the total's reciprocal, bracketed
// and checked (2.0 ms for those sums), the taps picked from the source bytes
// inside the sums instead of laid out (2.4-2.7 ms for both stages against
// 2.0-2.1), taps held as half-precision floats, weights formed per row from
// the column weights instead of kept; and narrower images, whose rows of taps
// and weights fit the first-level cache, take no less time an element.

struct area_window {
    int taps = 0;           // taps every group takes
    block<u32> base;        // per group: its first float in the plane
    block<i32> index;       // per group and tap: eight lanes' offsets from base (lane indices)
    block<float> weight;    // per group and tap: eight lanes' column weights (0 past a lane's taps)
    // Per group and tap, for rows of one plane: a byte shuffle of the window's
    // 16 bytes (in both 128-bit halves) that puts lane l's element,
    // zero-extended, in 32-bit element l.
    block<u8> shuffle;

    // False when the window form does not apply (a box longer than
    // kWindowTaps, a group whose taps do not fit eight floats) or without
    // memory. elem: bytes of a source element.
    bool make(const area_lanes &pl, const column_taps &cols, size_t elem)
    {
        taps = 0;
        for (i64 g = 0; g < pl.groups; ++g)
            if (pl.taps[static_cast<size_t>(g)] > static_cast<u32>(taps)) taps = static_cast<int>(pl.taps[static_cast<size_t>(g)]);
        if (taps == 0 || taps > kWindowTaps) return false;
        const size_t groups = static_cast<size_t>(pl.groups), t = static_cast<size_t>(taps);
        if (!base.allocate(groups) || !index.allocate(groups * t * kAreaLanes) ||
            !weight.allocate(groups * t * kAreaLanes))
            return false;
        for (i64 g = 0; g < pl.groups; ++g) {
            const size_t gs = static_cast<size_t>(g);
            const u32 *s = pl.start.get() + g * kAreaLanes;
            u32 lo = ~u32{0};
            for (i64 l = 0; l < kAreaLanes; ++l)
                if (g * kAreaLanes + l < pl.lanes && s[l] < lo) lo = s[l];
            base[gs] = g * kAreaLanes < pl.lanes ? lo : 0;
            for (i64 l = 0; l < kAreaLanes; ++l) {
                const i64 e = g * kAreaLanes + l;
                const span *c = e < pl.lanes ? &cols.spans[static_cast<size_t>(pl.pixel(e))] : nullptr;
                const i64 own = c && c->last >= c->first ? c->last - c->first + 1 : 0;
                for (i64 j = 0; j < taps; ++j) {
                    const size_t at = (gs * t + static_cast<size_t>(j)) * kAreaLanes + static_cast<size_t>(l);
                    if (j < own) {
                        const i64 off = static_cast<i64>(s[l]) + j * pl.step - static_cast<i64>(base[gs]);
                        if (off < 0 || off >= kAreaLanes) return false;
                        index[at] = static_cast<i32>(off);
                        weight[at] = cols.weight[static_cast<size_t>(cols.start[static_cast<size_t>(pl.pixel(e))] + j)];
                    } else {
                        index[at] = 0;
                        weight[at] = 0;
                    }
                }
            }
        }
        if (pl.planes != 1) return true;
        const size_t n = groups * t;
        if (!shuffle.allocate(n * 32)) return false;
        for (size_t i = 0; i < n; ++i)
            for (size_t l = 0; l < kAreaLanes; ++l)
                for (size_t b = 0; b < 4; ++b)
                    shuffle[i * 32 + l * 4 + b] =
                        b < elem ? static_cast<u8>(static_cast<size_t>(index[i * kAreaLanes + l]) * elem + b) : u8{0x80};
        return true;
    }
};

// The window form's weights kept for the row taps they were made for. A
// destination row's weights (column weight times row weight, as the rule forms
// them) and each lane's total (their sum in the rule's order) depend only on
// its row taps' weights, and enlarging copies come back to a few sets of those
// again and again (a ratio of 2/3 to 23 sets over 1,500 rows): the products and
// totals of the last few sets are kept, so that a row whose set is kept only
// multiplies values by kept weights and adds. The same floats as computing
// them in the row.
constexpr i64 kKeptRows = 4;   // row taps of a kept set, at most
constexpr int kKeptSets = 8;   // sets kept, the least recently used replaced

struct window_kept {
    // (Entries are set by make: a copy that keeps nothing pays nothing for them.)
    struct entry {
        i64 n;  // row taps (-1: empty)
        float rw[kKeptRows];
        u64 used;
        float *w, *tot;  // n rows of `per_row` weights; a total per lane (0 as 1)
    };
    entry sets[kKeptSets];
    block<float> store;
    size_t per_row = 0;  // groups x taps x 8
    u64 clock = 0;

    void clear()
    {
        for (entry &e : sets) e.n = -1, e.used = 0, e.w = e.tot = nullptr;
        clock = 0;
    }

    static bool same(const entry &e, const float *rw, i64 n)
    {
        if (e.n != n) return false;
        for (i64 r = 0; r < n; ++r)
            if (std::bit_cast<u32>(e.rw[r]) != std::bit_cast<u32>(rw[r])) return false;
        return true;
    }

    // True when keeping pays: the sets of the copy's destination rows (row
    // spans by span_at, each of at most kKeptRows taps) found kept for at
    // least three rows in four. False also without memory.
    template <typename F>
    bool make(const area_lanes &pl, const area_window &win, i64 dh, F span_at)
    {
        // The rows' sets played through the replacement first.
        clear();
        i64 misses = 0;
        float rw[kKeptRows];
        for (i64 y = 0; y < dh; ++y) {
            const span rs = span_at(y);
            const i64 n = rs.last >= rs.first ? rs.last - rs.first + 1 : 0;
            if (n > kKeptRows) return false;
            taps_of(rs, rw, nullptr, nullptr, false);
            if (!find(rw, n)) {
                ++misses;
                place(rw, n);
            }
        }
        if (4 * misses > dh) return false;
        clear();
        per_row = static_cast<size_t>(pl.groups) * static_cast<size_t>(win.taps) * kAreaLanes;
        const size_t lanes = static_cast<size_t>(pl.groups) * kAreaLanes;
        const size_t each = per_row * kKeptRows + lanes;
        if (each > SIZE_MAX / sizeof(float) / kKeptSets || !store.allocate(each * kKeptSets)) return false;
        for (int k = 0; k < kKeptSets; ++k) {
            sets[k].w = store.get() + static_cast<size_t>(k) * each;
            sets[k].tot = sets[k].w + per_row * kKeptRows;
        }
        return true;
    }

    entry *find(const float *rw, i64 n)
    {
        for (entry &e : sets)
            if (same(e, rw, n)) {
                e.used = ++clock;
                return &e;
            }
        return nullptr;
    }

    // The least recently used slot, given the set rw (its weights not made).
    entry &place(const float *rw, i64 n)
    {
        entry *old = &sets[0];
        for (entry &e : sets)
            if (e.used < old->used) old = &e;
        old->n = n;
        for (i64 r = 0; r < n; ++r) old->rw[r] = rw[r];
        old->used = ++clock;
        return *old;
    }

    // The entry of row taps rw[0 .. n - 1] (n <= kKeptRows), made if not kept:
    // weights cw x w_r, and per lane 0 + each weight, rows in order and taps
    // in order within a row.
    const entry &get(const area_lanes &pl, const area_window &win, const float *rw, i64 n)
    {
        if (entry *e = find(rw, n)) return *e;
        entry &e = place(rw, n);
        weigh(win.weight.get(), rw, n, per_row, static_cast<size_t>(pl.groups), static_cast<size_t>(win.taps), e.w, e.tot);
        return e;
    }

    // The weights of row taps rw[0 .. n - 1], column weight times row weight
    // (n rows of per_row floats into w), and per lane of each group the total
    // 0 + its weights, rows in order and taps in order within a row (the
    // eight lanes side by side), made group by group in one pass; a total of
    // 0 as 1, as lanes_result divides.
#if defined(__x86_64__)
    // (The window form runs only where the processor has AVX2.)
    static __attribute__((target("avx2"))) void weigh(const float *cw, const float *rw, i64 n, size_t per_row,
                                                      size_t groups, size_t t, float *w, float *tot)
    {
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
        for (size_t g = 0; g < groups; ++g) {
            const size_t at = g * t * kAreaLanes;
            __m256 sum = zero;
            for (i64 r = 0; r < n; ++r) {
                const __m256 w_r = _mm256_set1_ps(rw[r]);
                float *o = w + static_cast<size_t>(r) * per_row + at;
                for (size_t j = 0; j < t; ++j) {
                    const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(cw + at + j * kAreaLanes), w_r);
                    _mm256_storeu_ps(o + j * kAreaLanes, x);
                    sum = _mm256_add_ps(sum, x);
                }
            }
            _mm256_storeu_ps(tot + g * kAreaLanes, _mm256_blendv_ps(sum, one, _mm256_cmp_ps(sum, zero, _CMP_EQ_OQ)));
        }
    }
#else
    static void weigh(const float *cw, const float *rw, i64 n, size_t per_row, size_t groups, size_t t, float *w,
                      float *tot)
    {
        for (size_t g = 0; g < groups; ++g) {
            float sum[kAreaLanes] = {};
            for (i64 r = 0; r < n; ++r)
                for (size_t j = 0; j < t; ++j) {
                    const size_t at = (g * t + j) * kAreaLanes;
                    for (size_t l = 0; l < kAreaLanes; ++l) {
                        const float x = cw[at + l] * rw[r];
                        w[static_cast<size_t>(r) * per_row + at + l] = x;
                        sum[l] += x;
                    }
                }
            for (size_t l = 0; l < kAreaLanes; ++l) tot[g * kAreaLanes + l] = sum[l] == 0 ? 1.0f : sum[l];
        }
    }
#endif
};

#if defined(__x86_64__)
// A source row's window taps from its converted planes, laid out as the
// destination rows read them: per plane (groups x T x 8 floats apart), group
// and tap, the eight lanes' values (lane l takes the window's element
// index[l]).
template <int T>
__attribute__((target("avx2"))) void window_taps_avx2(const float *planes, const area_lanes &pl, const area_window &win,
                                                      float *out)
{
    const i64 groups = pl.groups;
    const u32 *base = win.base.get();
    for (int k = 0; k < pl.planes; ++k) {
        const float *src = planes + static_cast<size_t>(k) * pl.plane;
        const i32 *index = win.index.get();
        for (i64 g = 0; g < groups; ++g) {
            const __m256 w = _mm256_loadu_ps(src + base[g]);
            for (int j = 0; j < T; ++j, out += kAreaLanes, index += kAreaLanes)
                _mm256_storeu_ps(out, _mm256_permutevar8x32_ps(w, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(index))));
        }
    }
}

// The same from a source row of one plane (an element a lane, or pixels of two
// or four pixies interleaved) of n elements, converted as its window is
// loaded: the window's 16 bytes in both halves of a register, each tap's
// lanes picked and zero-extended by one byte shuffle (a shuffle within
// 128-bit halves, far cheaper than a lane permutation across them) and
// widened to floats (the same values as to_planes gives). Near the row's
// end, where 16 bytes would pass it: eight elements widened, past the end
// zeros (the plane's padding), and a lane permutation per tap.
template <int T, typename E>
__attribute__((target("avx2"))) void window_taps_row_avx2(const E *row, size_t n, const area_lanes &pl,
                                                          const area_window &win, float *out)
{
    constexpr size_t kWindowElems = 16 / sizeof(E);
    const i64 groups = pl.groups;
    const u32 *base = win.base.get();
    const i32 *index = win.index.get();
    const u8 *shuffle = win.shuffle.get();
    for (i64 g = 0; g < groups; ++g) {
        const size_t b = base[g];
        if (b + kWindowElems <= n) {
            const __m256i x = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b)));
            for (int j = 0; j < T; ++j, out += kAreaLanes, index += kAreaLanes, shuffle += 32) {
                const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(shuffle));
                _mm256_storeu_ps(out, _mm256_cvtepi32_ps(_mm256_shuffle_epi8(x, pick)));
            }
            continue;
        }
        shuffle += T * 32;
        __m256 w;
        if (b + kAreaLanes <= n) {
            __m256i v;
            if constexpr (sizeof(E) == 1)
                v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + b)));
            else
                v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + b)));
            w = _mm256_cvtepi32_ps(v);
        } else {
            float tail[kAreaLanes] = {};
            for (size_t i = 0; b + i < n; ++i) tail[i] = static_cast<float>(row[b + i]);
            w = _mm256_loadu_ps(tail);
        }
        for (int j = 0; j < T; ++j, out += kAreaLanes, index += kAreaLanes)
            _mm256_storeu_ps(out, _mm256_permutevar8x32_ps(w, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(index))));
    }
}

void window_taps_planes(const float *planes, const area_lanes &pl, const area_window &win, float *out);

// A source row's window taps: straight from the row where it is one plane,
// else from its planes converted into `planes`.
template <typename E>
void window_taps(const E *row, i64 W, const area_lanes &pl, const area_window &win, float *planes, float *out)
{
    const i64 n = pl.interleaved ? W * pl.p : W;
    if (pl.planes == 1) {
        switch (win.taps) {
        case 1: window_taps_row_avx2<1>(row, static_cast<size_t>(n), pl, win, out); return;
        case 2: window_taps_row_avx2<2>(row, static_cast<size_t>(n), pl, win, out); return;
        case 3: window_taps_row_avx2<3>(row, static_cast<size_t>(n), pl, win, out); return;
        default: window_taps_row_avx2<4>(row, static_cast<size_t>(n), pl, win, out); return;
        }
    }
    to_planes(row, n, pl.planes, planes, pl.plane);
    window_taps_planes(planes, pl, win, out);
}

void window_taps_planes(const float *planes, const area_lanes &pl, const area_window &win, float *out)
{
    switch (win.taps) {
    case 1: window_taps_avx2<1>(planes, pl, win, out); break;
    case 2: window_taps_avx2<2>(planes, pl, win, out); break;
    case 3: window_taps_avx2<3>(planes, pl, win, out); break;
    default: window_taps_avx2<4>(planes, pl, win, out); break;
    }
}

// G groups side by side (G chains of additions overlap), each lane's
// operations those of lanes_row_body in its order; results into res. The
// source rows' window taps are read at `at` (the groups' first float there).
// With kept weights (kw: the rows' weights at the groups' own, `per_row`
// apart; kt: the lanes' totals), each tap a load of its weight and a
// multiply-add apart.
template <int T, int G, bool First>
__attribute__((target("avx2"))) inline void window_terms_kept(const float *v, const float *w, __m256 *sum)
{
    for (int k = 0; k < G; ++k)
        for (int j = 0; j < T; ++j) {
            const size_t o = static_cast<size_t>(k * T + j) * kAreaLanes;
            const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(v + o), _mm256_loadu_ps(w + o));
            sum[k] = First && j == 0 ? p : _mm256_add_ps(sum[k], p);
        }
}

// (The first term of a sum is its product alone: 0 + x is x for the
// non-negative products. Two rows, the most common count of an enlarging
// copy, go without a loop.)
template <int T, int G>
__attribute__((target("avx2"))) inline void window_quotients_kept(const float *const *rows, i64 nrows, const float *kw,
                                                                  size_t per_row, const float *kt, size_t at,
                                                                  __m256 *q)
{
    __m256 sum[G];
    for (int k = 0; k < G; ++k) sum[k] = _mm256_setzero_ps();
    if (nrows == 2) {
        window_terms_kept<T, G, true>(rows[0] + at, kw, sum);
        window_terms_kept<T, G, false>(rows[1] + at, kw + per_row, sum);
    } else {
        for (i64 r = 0; r < nrows; ++r) {
            const float *v = rows[r] + at, *w = kw + static_cast<size_t>(r) * per_row;
            if (r == 0) window_terms_kept<T, G, true>(v, w, sum);
            else window_terms_kept<T, G, false>(v, w, sum);
        }
    }
    for (int k = 0; k < G; ++k)
        q[k] = _mm256_add_ps(_mm256_div_ps(sum[k], _mm256_loadu_ps(kt + k * kAreaLanes)), _mm256_set1_ps(0.5f));
}

template <int T, int G>
__attribute__((target("avx2"))) inline void window_groups_kept(const float *const *rows, i64 nrows, const float *kw,
                                                               size_t per_row, const float *kt, size_t at, float *res)
{
    __m256 q[G];
    window_quotients_kept<T, G>(rows, nrows, kw, per_row, kt, at, q);
    for (int k = 0; k < G; ++k) _mm256_storeu_ps(res + k * kAreaLanes, q[k]);
}

// Thirty-two results stored as store_lanes stores them, where the image's
// largest value is the type's: the packs' saturation then holds the values
// at it (the results are at least 0.5 and far below 2^31).
template <typename T>
__attribute__((target("avx2"))) inline void store_lanes32(const __m256 *q, T *out)
{
    const __m256i v0 = _mm256_cvttps_epi32(q[0]), v1 = _mm256_cvttps_epi32(q[1]);
    const __m256i v2 = _mm256_cvttps_epi32(q[2]), v3 = _mm256_cvttps_epi32(q[3]);
    const __m256i a = _mm256_packus_epi32(v0, v1), b = _mm256_packus_epi32(v2, v3);
    if constexpr (sizeof(T) == 1) {
        // Dwords of four bytes: v0 v1 v2 v3 (low halves), then the high halves.
        const __m256i c = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), c);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute4x64_epi64(a, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16), _mm256_permute4x64_epi64(b, 0xD8));
    }
}

template <int T, int G>
__attribute__((target("avx2"))) inline void window_quotients(const float *const *rows, i64 nrows, const float *rw,
                                                             const float *weight, size_t at, __m256 *q)
{
    __m256 sum[G], tot[G];
    for (int k = 0; k < G; ++k) sum[k] = tot[k] = _mm256_setzero_ps();
    for (i64 r = 0; r < nrows; ++r) {
        const float *v = rows[r] + at;
        const __m256 w_r = _mm256_set1_ps(rw[r]);
        for (int k = 0; k < G; ++k)
            for (int j = 0; j < T; ++j) {
                const size_t o = static_cast<size_t>(k * T + j) * kAreaLanes;
                const __m256 w = _mm256_mul_ps(_mm256_loadu_ps(weight + o), w_r);
                sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(_mm256_loadu_ps(v + o), w));
                tot[k] = _mm256_add_ps(tot[k], w);
            }
    }
    for (int k = 0; k < G; ++k) q[k] = lanes_result(sum[k], tot[k]);
}

template <int T, int G>
__attribute__((target("avx2"))) inline void window_groups(const float *const *rows, i64 nrows, const float *rw,
                                                          const float *weight, size_t at, float *res)
{
    __m256 q[G];
    window_quotients<T, G>(rows, nrows, rw, weight, at, q);
    for (int k = 0; k < G; ++k) _mm256_storeu_ps(res + k * kAreaLanes, q[k]);
}

template <int T, typename Out>
__attribute__((target("avx2"))) void window_row_avx2(const float *const *rows, i64 nrows, const float *rw,
                                                     const area_lanes &pl, const area_window &win,
                                                     const window_kept::entry *kept, size_t per_row, Out *out)
{
    constexpr int G = 4;  // (store_lanes32 takes four groups)
    const float *weight = win.weight.get();
    const size_t taps_plane = static_cast<size_t>(pl.groups) * T * kAreaLanes;  // floats of a plane's window taps
    for (int k = 0; k < pl.planes; ++k) {
        const size_t plane_at = static_cast<size_t>(k) * taps_plane;
        i64 g = 0;
        if (pl.planes == 1 && pl.top == static_cast<u32>(max_of<Out>))
            // Whole runs of four groups of one plane: the results converted
            // and stored from the registers.
            for (; (g + G) * kAreaLanes <= pl.lanes; g += G) {
                const size_t gs = static_cast<size_t>(g), o = gs * T * kAreaLanes;
                __m256 q[G];
                if (kept)
                    window_quotients_kept<T, G>(rows, nrows, kept->w + o, per_row, kept->tot + gs * kAreaLanes,
                                                plane_at + o, q);
                else
                    window_quotients<T, G>(rows, nrows, rw, weight + o, plane_at + o, q);
                store_lanes32(q, out + g * kAreaLanes);
            }
        while (g < pl.groups) {
            float res[G * kAreaLanes];
            const size_t gs = static_cast<size_t>(g), o = gs * T * kAreaLanes;
            const i64 m = g + G <= pl.groups ? G : 1;
            if (kept) {
                const float *kt = kept->tot + gs * kAreaLanes;
                if (m == G) window_groups_kept<T, G>(rows, nrows, kept->w + o, per_row, kt, plane_at + o, res);
                else window_groups_kept<T, 1>(rows, nrows, kept->w + o, per_row, kt, plane_at + o, res);
            } else if (m == G) {
                window_groups<T, G>(rows, nrows, rw, weight + o, plane_at + o, res);
            } else {
                window_groups<T, 1>(rows, nrows, rw, weight + o, plane_at + o, res);
            }
            if (pl.planes == 1 && (g + m) * kAreaLanes <= pl.lanes) {
                if (m == G && pl.top == static_cast<u32>(max_of<Out>)) {
                    for (int i = 0; i < G; i += 4) {
                        const __m256 q[4] = {_mm256_loadu_ps(res + i * kAreaLanes), _mm256_loadu_ps(res + (i + 1) * kAreaLanes),
                                             _mm256_loadu_ps(res + (i + 2) * kAreaLanes),
                                             _mm256_loadu_ps(res + (i + 3) * kAreaLanes)};
                        store_lanes32(q, out + (g + i) * kAreaLanes);
                    }
                } else
                    for (i64 i = 0; i < m; ++i) store_lanes(res + i * kAreaLanes, out + (g + i) * kAreaLanes, pl.top);
            } else if (pl.planes == 1) {
                // The row's last groups: whole groups of eight lanes stored
                // eight at a time, the lanes of the part-filled one alone.
                for (i64 i = 0; i < m; ++i) {
                    const i64 e = (g + i) * kAreaLanes;
                    if (e + kAreaLanes <= pl.lanes)
                        store_lanes(res + i * kAreaLanes, out + e, pl.top);
                    else
                        for (i64 l = 0; e + l < pl.lanes; ++l) out[e + l] = area_value<Out>(res[i * kAreaLanes + l], pl.top);
                }
            } else {
                for (i64 l = 0; l < m * kAreaLanes && g * kAreaLanes + l < pl.lanes; ++l)
                    out[pl.out_at(g, l, k)] = area_value<Out>(res[l], pl.top);
            }
            g += m;
        }
    }
}

// One destination row in the window form (AVX2 only; rows: the window taps of
// its source rows; kept: the kept weights, or null).
template <typename Out>
void window_row(const float *const *rows, i64 nrows, const float *rw, const area_lanes &pl, const area_window &win,
                window_kept *kept, Out *out)
{
    const window_kept::entry *e = kept ? &kept->get(pl, win, rw, nrows) : nullptr;
    const size_t per_row = kept ? kept->per_row : 0;
    switch (win.taps) {
    case 1: window_row_avx2<1>(rows, nrows, rw, pl, win, e, per_row, out); break;
    case 2: window_row_avx2<2>(rows, nrows, rw, pl, win, e, per_row, out); break;
    case 3: window_row_avx2<3>(rows, nrows, rw, pl, win, e, per_row, out); break;
    default: window_row_avx2<4>(rows, nrows, rw, pl, win, e, per_row, out); break;
    }
}
#endif

// Gaussian weights in the lanes: per entry of a plane's tap-major row, the
// column tap's square (zero or not), its own factor exp(-gx^2) and its
// square's number among the distinct ones. A destination row's row tap r
// then has the weight row (cw x w_r) x f of its entries, f the rule's
// factor: exp(-gy^2) where gx^2 is 0, exp(-gx^2) where gy^2 is 0, else the
// pair's factor from the table. Where the table holds every pair and there is
// room, the factors of each distinct row square (and of a zero one) are laid
// out as rows of entries once, and a weight row is then two products an
// entry.
constexpr size_t kGaussFactorRows = size_t{1} << 18;

struct gauss_lanes {
    size_t count = 0;    // entries of a plane's tap-major row
    block<u32> zero;     // all ones where the column square is 0
    block<float> ce;
    block<u32> cid;
    block<float> frows;  // laid-out factors: row 0 for a zero row square, 1 + k for row square k
    const gauss_factors *gf = nullptr;

    bool make(const area_lanes &pl, const column_taps &cols, const gauss_factors &factors)
    {
        gf = &factors;
        count = pl.per_plane;
        const size_t t = count ? count : 1;
        if (!zero.allocate(t) || !ce.allocate(t) || !cid.allocate(t)) return false;
        for (size_t i = 0; i < t; ++i) zero[i] = ~u32{0}, ce[i] = 1, cid[i] = 0;
        for (i64 g = 0; g < pl.groups; ++g) {
            const i64 room = (pl.first[static_cast<size_t>(g) + 1] - pl.first[static_cast<size_t>(g)]) / kAreaLanes;
            for (i64 l = 0; l < kAreaLanes; ++l) {
                const i64 e = g * kAreaLanes + l;
                if (e >= pl.lanes) continue;
                const i64 x = pl.pixel(e);
                const span &c = cols.spans[static_cast<size_t>(x)];
                for (i64 j = 0; j < room && c.first + j <= c.last; ++j) {
                    const size_t at = static_cast<size_t>(pl.first[static_cast<size_t>(g)] + j * kAreaLanes + l);
                    const size_t tap = static_cast<size_t>(cols.start[static_cast<size_t>(x)] + j);
                    zero[at] = cols.g2[tap] == 0 ? ~u32{0} : 0;
                    ce[at] = cols.e[tap];
                    cid[at] = factors.cid[tap];
                }
            }
        }
        if (factors.whole && factors.nc > 0 && factors.nr + 1 <= kGaussFactorRows / t &&
            frows.allocate((factors.nr + 1) * t)) {
            lay_out(1.0f, nullptr, frows.get());
            for (size_t k = 0; k < factors.nr; ++k)
                lay_out(std::exp(-factors.rvals[k]), factors.table.get() + k * factors.nc, frows.get() + (k + 1) * t);
        }
        return true;
    }

    // The factors of the entries for a row square of factor e_r (pairs: its
    // factors with each column square, null where the row square is 0). Both
    // sides of each choice are read (the number of a zero square is 0, a
    // valid one) and picked by a mask of bits: no branch on the data.
    void lay_out(float e_r, const float *pairs, float *out) const
    {
        const u32 er = std::bit_cast<u32>(e_r);
        for (size_t i = 0; i < count; ++i) {
            const u32 m = zero[i];
            const float other = pairs ? pairs[cid[i]] : ce[i];
            out[i] = std::bit_cast<float>((er & m) | (std::bit_cast<u32>(other) & ~m));
        }
    }

    // The weight row of a row tap of weight w_r, square g_r and factor e_r
    // (pairs: the factors of its square with each column square, or null).
    void row(const area_lanes &pl, float w_r, float g_r, float e_r, const float *pairs, float *out) const
    {
        const float *cw = pl.weight.get();
        if (frows) {
            const size_t k = g_r == 0 ? 0
                                      : 1 + static_cast<size_t>(std::lower_bound(gf->rvals.get(), gf->rvals.get() + gf->nr,
                                                                                 g_r) -
                                                                gf->rvals.get());
            weigh(cw, w_r, frows.get() + k * (count ? count : 1), out, count);
            return;
        }
        lay_out(e_r, g_r == 0 ? nullptr : pairs, out);
        weigh(cw, w_r, out, out, count);
    }

    // out[i] = cw[i] x w_r x f[i], as the rule forms a weight.
    static QV_AVX2_CLONES void weigh(const float *cw, float w_r, const float *f, float *out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) out[i] = cw[i] * w_r * f[i];
    }
};

// Destination elements from which the lanes (and the Gaussian factor tables)
// pay for their set-up.
constexpr i64 kLanesFrom = 16;

template <typename T>
int area_walk(qvabort *ab, op_state &s, bool gauss, double xoverlap, double yoverlap)
{
    const i64 W = s.src().width, H = s.src().height, dw = s.dst().width, dh = s.dst().height;
    const int p = s.src().image->data.pixies;
    const u32 top = area_top<T>(s.src().image->data.use.bitsused);
    const float rx = static_cast<float>(W) / static_cast<float>(dw), ry = static_cast<float>(H) / static_cast<float>(dh);
    if (xoverlap < 0) xoverlap = rx < 0.75f ? 0.25 : 0;
    if (yoverlap < 0) yoverlap = ry < 0.75f ? 0.25 : 0;
    // An overlap of the source's size already stretches every span over the
    // whole source (spans are clamped to it): a larger one gives the same
    // spans, so it is cut to twice that size (clear of the float rounding of
    // large sizes), and the ring of rows never holds more rows than the
    // source has.
    if (xoverlap > 2 * static_cast<double>(W)) xoverlap = 2 * static_cast<double>(W);
    if (yoverlap > 2 * static_cast<double>(H)) yoverlap = 2 * static_cast<double>(H);
    const float xo = static_cast<float>(xoverlap), yo = static_cast<float>(yoverlap);
    i64 ring = (H > dh ? (H + dh - 1) / dh + 1 : 2) + static_cast<i64>(std::ceil(2 * yoverlap));
    if (ring > H && H > 0) ring = H;
    const size_t rowlen = static_cast<size_t>(W * p);
    block<T *> slots(static_cast<size_t>(ring), true);
    block<T> rows;
    // The size test in size_t: SIZE_MAX / rowlen does not fit an i64 when a
    // row holds a single element.
    if (!slots || static_cast<size_t>(ring) > SIZE_MAX / rowlen || !rows.allocate(rowlen * static_cast<size_t>(ring)))
        return QV_ENOMEM;
    for (i64 k = 0; k < ring; ++k) slots[static_cast<size_t>(k)] = rows.get() + static_cast<size_t>(k) * rowlen;
    // The rows the sums read: a slot, or the source row itself where the
    // source is a memory image (its lines stay where they are); turned with
    // the slots.
    block<const T *> rowp(static_cast<size_t>(ring), true);
    if (!rowp) return QV_ENOMEM;
    column_taps cols;
    // Row taps' edge weights, Gaussian squares and factors.
    block<float> rstore(3 * static_cast<size_t>(ring));
    if (!rstore || !cols.make(dw, rx, xo, W, gauss)) return QV_ENOMEM;
    const float_part rw{rstore.get()}, rg2{rstore.get() + ring}, re{rstore.get() + 2 * ring};
    // Whole factors with every weight 1: each pixel is the exact rounded mean
    // of its k x m box, which the rule's float sums reach too (they are exact
    // integers there, and the quotient cannot round onto a half).
    const i64 fx = whole_factor(dw, gauss, [&](i64 x) { return cols.spans[static_cast<size_t>(x)]; });
    const i64 fy = fx ? whole_factor(dh, gauss, [&](i64 y) { return span_of(y, ry, yo, H); }) : 0;
    const bool boxes = fx && fy && !box::plain_only() &&
                       box::quotient_exact(static_cast<u64>(fx * fy), max_of<T>);
    // Plain weights at other ratios: the rule eight elements at a time, from
    // tap-major rows made as the source rows come in, while boxes are short.
    // The tap-major rows turn with the slots.
    // Gaussian weights: each factor of a pair of squares computed once (the
    // plain path computes it at every tap).
    gauss_factors factors;
    const bool use_factors = gauss && !boxes && dw * dh * p >= kLanesFrom && !box::plain_only() &&
                             factors.make(cols, dw, dh, ry, yo, H, ring);
    area_lanes lanes;
    gauss_lanes glanes;
    // (A small copy keeps the plain path: the lanes' set-up would cost more
    // than they save.)
    const bool small = dw * dh * p < kLanesFrom;
    lanes.top = top;
    const bool use_lanes = !boxes && !small && (!gauss || use_factors) && !box::plain_only() &&
                           rowlen < (size_t{1} << 31) && lanes.make(cols, dw, W, p) &&
                           (!gauss || glanes.make(lanes, cols, factors));
    // Short boxes of plain weights: the window form (the ring then holds the
    // source rows' window taps instead of tap-major rows).
    area_window window;
#if defined(__x86_64__)
    const bool use_window = use_lanes && !gauss && area_avx2 && window.make(lanes, cols, sizeof(T));
    window_kept kept;
    const bool use_kept = use_window && kept.make(lanes, window, dh, [&](i64 y) { return span_of(y, ry, yo, H); });
#else
    const bool use_window = false;
#endif
    // With Gaussian weights, the weight rows of a destination row's row taps.
    block<float> wrowsb;
    block<const float *> wrows;
    if (use_lanes && gauss &&
        (!wrows.allocate(static_cast<size_t>(ring)) ||
         static_cast<size_t>(ring) > SIZE_MAX / sizeof(float) / (lanes.per_plane ? lanes.per_plane : 1) ||
         !wrowsb.allocate((lanes.per_plane ? lanes.per_plane : 1) * static_cast<size_t>(ring))))
        return QV_ENOMEM;
    const size_t tmlen = use_window ? static_cast<size_t>(lanes.groups * lanes.planes * window.taps) * kAreaLanes
                         : use_lanes  ? lanes.entries()
                                      : 0;
    block<float> tmrows, planes;
    block<float *> tmp(use_lanes ? static_cast<size_t>(ring) : 0);
    if (use_lanes) {
        if (!tmp || static_cast<size_t>(ring) > SIZE_MAX / sizeof(float) / (tmlen ? tmlen : 1) ||
            !tmrows.allocate((tmlen ? tmlen : 1) * static_cast<size_t>(ring)) ||
            !planes.allocate(lanes.plane * static_cast<size_t>(lanes.planes)))
            return QV_ENOMEM;
        for (i64 k = 0; k < ring; ++k) tmp[static_cast<size_t>(k)] = tmrows.get() + static_cast<size_t>(k) * tmlen;
    }
    block<unsigned char> scratch;
    block<float> sums(static_cast<size_t>(p));
    if (!sums) return QV_ENOMEM;
    if (boxes && !scratch.allocate(box::row_means_scratch(static_cast<size_t>(dw * fx * p), static_cast<size_t>(fy),
                                                          sizeof(T))))
        return QV_ENOMEM;
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    T *out = static_cast<T *>(s.st.bufs[0]);
    const size_t rowbytes_out = static_cast<size_t>(dw * p) * sizeof(T);
    // Source rows are read in place only from a memory image, and only when
    // the destination is a memory image elsewhere in memory: rows held by
    // address must not change under the writes of the result.
    auto bytes_of = [](qvimage *io, i64 w, i64 h, i64 pix, std::uintptr_t &lo, std::uintptr_t &hi) {
        frame::mapper m{io};
        const void *l0 = h > 0 ? m.line(0, w, pix) : nullptr;
        m.release();
        if (!l0 || !m.base) return false;
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(l0);
        const std::uintptr_t b = a + static_cast<std::uintptr_t>((h - 1) * m.pitch);
        lo = a < b ? a : b;
        hi = (a < b ? b : a) + static_cast<std::uintptr_t>(w * pix);
        return true;
    };
    std::uintptr_t slo = 0, shi = 0, dlo = 0, dhi = 0;
    const i64 pix = p * static_cast<i64>(sizeof(T));
    const bool in_place_rows = bytes_of(sio, W, H, pix, slo, shi) && bytes_of(dio, dw, dh, pix, dlo, dhi) &&
                               (shi <= dlo || dhi <= slo);
    frame::mapper sm{in_place_rows ? sio : nullptr};
    // Under the same condition the lines are made in the destination itself
    // where it maps them (no copy of a line buffer after each).
    frame::mapper dm{in_place_rows ? dio : nullptr};
    T *const buffered = out;
    i64 base = -1;  // source row held in slot 0
    span prev;      // the span of the line before
    const T *prevline = nullptr;  // where the line before was made
    for (i64 y = 0; y < dh; ++y) {
        if (int a = abort_check(ab, y, dh)) return a;
        const span rs = span_of(y, ry, yo, H);
        if (rs.last - rs.first >= ring) return QV_ESTATE;
        // Bring rows first .. first + ring - 1 into the ring, reading each row once.
        i64 from = 0;
        if (base >= 0 && rs.first - base < ring) {
            const i64 d = rs.first - base;
            if (d > 0) {
                // The first d slots (and their tap-major rows) go to the end,
                // to be filled with the rows coming in.
                std::rotate(slots.get(), slots.get() + d, slots.get() + ring);
                std::rotate(rowp.get(), rowp.get() + d, rowp.get() + ring);
                if (use_lanes) std::rotate(tmp.get(), tmp.get() + d, tmp.get() + ring);
            }
            from = ring - d;
        }
        if (base < 0 || rs.first != base) {
            for (i64 k = from; k < ring; ++k) {
                const i64 r = rs.first + k;
                T *slot = slots[static_cast<size_t>(k)];
                if (r >= H) {
                    if (k == 0) return QV_ESTATE;
                    rowp[static_cast<size_t>(k)] = rowp[static_cast<size_t>(k - 1)];
                    continue;
                }
                const void *ml = sm.line(static_cast<int>(r), W, pix);
                sm.release();
                if (ml && sm.base) {
                    rowp[static_cast<size_t>(k)] = static_cast<const T *>(ml);
                } else {
                    sio->ioread(sio, 0, slot, static_cast<u32>(W), 0, static_cast<int>(r));
                    rowp[static_cast<size_t>(k)] = slot;
                }
#if defined(__x86_64__)
                if (use_window)
                    window_taps(rowp[static_cast<size_t>(k)], W, lanes, window, planes.get(), tmp[static_cast<size_t>(k)]);
                else
#endif
                    if (use_lanes)
                    tap_major(lanes, rowp[static_cast<size_t>(k)], W, planes.get(), tmp[static_cast<size_t>(k)]);
            }
            base = rs.first;
        }
        T *mapped = static_cast<T *>(dm.line(static_cast<int>(y), dw, pix));
        out = mapped ? mapped : buffered;
        if (y > 0 && !boxes && same_span(rs, prev)) {
            // The same rows with the same weights as the line before: the same line.
            if (out != prevline) std::memcpy(out, prevline, rowbytes_out);
        } else if (boxes) {
            box::row_means(rowp.get(), static_cast<size_t>(fy), out, static_cast<size_t>(dw), static_cast<size_t>(fx), p,
                           scratch.get());
        } else if (use_lanes) {
            taps_of(rs, rw.get(), rg2.get(), gauss ? re.get() : nullptr, gauss);
            const i64 nrows = rs.last >= rs.first ? rs.last - rs.first + 1 : 0;
            if (gauss) {
                factors.row(rg2.get(), nrows);
                for (i64 r = 0; r < nrows; ++r) {
                    float *wr = wrowsb.get() + static_cast<size_t>(r) * lanes.per_plane;
                    glanes.row(lanes, rw[static_cast<size_t>(r)], rg2[static_cast<size_t>(r)],
                               re[static_cast<size_t>(r)], factors.row_of[static_cast<size_t>(r)], wr);
                    wrows[static_cast<size_t>(r)] = wr;
                }
            }
#if defined(__x86_64__)
            if (use_window) window_row(tmp.get(), nrows, rw.get(), lanes, window, use_kept ? &kept : nullptr, out);
            else
#endif
                lanes_row(tmp.get(), nrows, rw.get(), gauss ? wrows.get() : nullptr, lanes, out);
        } else {
            taps_of(rs, rw.get(), rg2.get(), gauss ? re.get() : nullptr, gauss);
            if (use_factors) factors.row(rg2.get(), rs.last - rs.first + 1);
            area_row_by_rule<T>(rowp.get(), rs, rw.get(), rg2.get(), re.get(), cols, use_factors ? &factors : nullptr,
                                dw, p, gauss, top, sums.get(), out);
        }
        if (!mapped) dio->iorite(dio, 0, out, static_cast<u32>(dw), 0, static_cast<int>(y));
        dm.release();
        prev = rs;
        prevline = out;
    }
    return 0;
}

constexpr u32 kResizeFlags = QVIP8_ANYSIZE | QVIP8_PIXIES;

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

QV_EXPORT int qvip8_copyinterpnearest(qvabort *ab, qvimage *src, qvimage *dst, int mode, int orient)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const orientation o = decode_orient(orient);
    op_state s;
    int r = s.init(src, nullptr, dst,
                   QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_FLOAT | QVIP8_DOUBLE | kResizeFlags |
                       (o.transpose ? QVIP8_COLUMNS3 : 0u),
                   0, 0, all_pixies_of(src));
    if (r < 0) return r;
    const bool parity = mode == 'o';
    switch (src->data.pixtype & 0xFF) {
    case QVIM_UINT16: return nearest_walk<u16>(ab, s, o, parity);
    case QVIM_FLOAT: return nearest_walk<float>(ab, s, o, parity);
    case QVIM_DOUBLE: return nearest_walk<double>(ab, s, o, parity);
    default: return nearest_walk<u8>(ab, s, o, parity);
    }
}

QV_EXPORT int qvip8_copyinterpolate(qvabort *ab, qvimage *src, qvimage *dst, int mode, double xoverlap,
                                    double yoverlap)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !all_finite(xoverlap, yoverlap)) return QV_EARG;
    op_state s;
    int r = s.init(src, nullptr, dst, QVIP8_UINT8 | QVIP8_UINT16 | kResizeFlags, 1, 0, all_pixies_of(src));
    if (r < 0) return r;
    const bool gauss = mode == 'g';
    return (src->data.pixtype & 0xFF) == QVIM_UINT16 ? area_walk<u16>(ab, s, gauss, xoverlap, yoverlap)
                                                      : area_walk<u8>(ab, s, gauss, xoverlap, yoverlap);
}
