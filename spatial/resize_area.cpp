// Area-averaging resizing copies, with overlap and Gaussian weights: whole
// factors through the box means (kernels/box_means.hpp), other ratios through
// eight-lane sums laid out as source rows come in, small copies and the
// reference switch by the plain rule.
#include <algorithm>
#include <bit>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>

#include "qv_resize.h"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"
#include "primitives/target_clones.hpp"
#include "kernels/box_means.hpp"
#include "ops/frame.hpp"
#include "spatial/op_state.hpp"
#include "spatial/resize_shared.hpp"

using namespace qv;
using namespace qv::frame;
using namespace qv::resize;
using qv::spatial::op_state;

namespace {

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

// Elements of a row above top held at it: the box means of whole factors are
// exact rounded means of the source's elements, which may pass the image's
// bits in use, and the rule holds every mean at the bits' largest value.
template <typename T>
QV_AVX2_CLONES void hold_at(T *row, size_t n, u32 top)
{
    const T t = static_cast<T>(top);
    for (size_t i = 0; i < n; ++i) row[i] = row[i] > t ? t : row[i];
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
                const T *ml = line_in_place<const T>(sm, static_cast<int>(r), W, pix);
                sm.release();
                if (ml && sm.base) {
                    rowp[static_cast<size_t>(k)] = ml;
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
        T *mapped = line_in_place<T>(dm, static_cast<int>(y), dw, pix);
        out = mapped ? mapped : buffered;
        if (y > 0 && !boxes && same_span(rs, prev)) {
            // The same rows with the same weights as the line before: the same line.
            if (out != prevline) std::memcpy(out, prevline, rowbytes_out);
        } else if (boxes) {
            box::row_means(rowp.get(), static_cast<size_t>(fy), out, static_cast<size_t>(dw), static_cast<size_t>(fx), p,
                           scratch.get());
            if (top < static_cast<u32>(max_of<T>)) hold_at(out, static_cast<size_t>(dw * p), top);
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

}  // namespace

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
