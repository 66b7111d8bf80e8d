// Ellipses and elliptic arcs stepped only near a box (outlines drawn into a window).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "primitives/raster_lines.hpp"
#include "qv_raster.h"

namespace qv::raster {

// The points pfdraw_ellipse and pfdraw_ellipsesect hand over with the same arguments, in
// the same order and with the same status, except points outside the box: where the
// polar angle is stepped (ellipses up to an elongation of 8 that the integer tracer does
// not take), stretches of the walk that stay away from the box and from the arc's first
// pixel are passed over without being stepped; where the grid-line crossings are walked
// (more elongated ellipses), the walk jumps over the columns of each monotone piece that
// lie away from the box, and along a column over the rows it runs through there. Either way it goes on after them exactly as it would have, so
// the cost follows the parts of the curve near the box. The integer tracer's ellipses
// (axes up to 1599) are traced whole.
//
// passed (when its fn is not null) is told, in order among the points, how many points
// each stretch passed over would have handed on, so that a dot spacing counts on over
// them: exactly for the grid-line walk (each pixel it plots there shares a side with the
// one before except where the curve passes through a pixel corner, which a stretch passed
// over is taken not to do); for the angle-stepped walk an estimate from the stretch's
// length in x and y and how often a step crosses both a column and a row line. With it,
// outlines up to exact_outline pixels long (by the ellipse's perimeter) are stepped whole,
// so that their count is exact.
//
// The angle-stepped walk finds most of its points' pixels without the sine and cosine of
// each, 64 at a time (the same pixels: see angle_steps); the integer tracer traces
// once into a record, measured after. exact_steps makes the walk compute every point
// afresh and the tracer trace and measure point by point: the plain forms the quicker
// ones are compared with.
using passfunc = void (*)(void *ctx, int64_t n);
constexpr double exact_outline = 65536;
struct pass_counter {
    passfunc fn;
    void *ctx;
    void operator()(int64_t n) const
    {
        if (fn && n > 0) fn(ctx, n);
    }
};
// A point handed on among others at once.
struct point {
    int x, y;
    bool operator==(const point &o) const { return x == o.x && y == o.y; }
};
// Receives n points at once, in their order (ctx as the point entry's): the same as
// handing each to the point entry in turn.
using pointsfunc = void (*)(void *ctx, const point *p, size_t n);
// Whether the n pixels of a trace are all different, shown cheaply or not at all. The trace
// is cut into runs along which every step moves x one way only (or not) and y one way only
// (or not), and moves: along a run sx x + sy y grows each step (sx, sy the signs of its
// moves), so its pixels differ. Two runs can share a pixel only inside both their boxes, and
// as x and y are monotone along a run, its pixels in a box are one stretch, found by
// halving; the two runs' stretches there are compared pixel by pixel. An ellipse's trace is a
// few long runs (its four quarters between the extreme points, and short ones where the
// tracer wobbles at an octant change) whose boxes meet in few pixels. More runs or longer
// stretches than kept here answer false (not shown).
inline bool all_different(const point *p, size_t n)
{
    struct run {
        size_t lo, hi;  // pixels lo .. hi - 1
        int sx, sy;     // the signs of its moves (0: none)
    };
    constexpr int kRuns = 64;
    run runs[kRuns];
    int nr = 0;
    // What the steps of a stretch do, as bits: 1 some x grows, 2 some x falls, 4 and 8 the
    // same for y, 16 some step stays. A run's bits keep x and y monotone and every step moving.
    auto fits = [](uint32_t f) { return (f & 3u) != 3u && (f & 12u) != 12u && !(f & 16u); };
    auto step = [p](size_t j) {
        const int dx = p[j].x - p[j - 1].x, dy = p[j].y - p[j - 1].y;
        return uint32_t{dx > 0} | uint32_t{dx < 0} << 1 | uint32_t{dy > 0} << 2 | uint32_t{dy < 0} << 3 |
               uint32_t{dx == 0 && dy == 0} << 4;
    };
    auto close_run = [&](size_t lo, size_t hi, uint32_t f) {
        if (nr == kRuns) return false;
        runs[nr++] = run{lo, hi, (f & 1u) ? 1 : (f & 2u) ? -1 : 0, (f & 4u) ? 1 : (f & 8u) ? -1 : 0};
        return true;
    };
    const __m128i zero = _mm_setzero_si128();
    constexpr size_t kAtOnce = 32;
    size_t lo = 0, one_by_one = 0;  // steps before one_by_one are looked at one by one
    uint32_t f = 0;
    for (size_t j = 1; j < n;) {
        if (j >= one_by_one && j + kAtOnce <= n) {
            // kAtOnce steps at once, two a vector (x, y, x, y): where they keep the run going,
            // none needs a look of its own.
            __m128i up = zero, down = zero, stay = zero;
            for (size_t k = j; k < j + kAtOnce; k += 2) {
                const __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k - 1)));
                up = _mm_or_si128(up, _mm_cmpgt_epi32(d, zero));
                down = _mm_or_si128(down, _mm_cmpgt_epi32(zero, d));
                const __m128i still = _mm_cmpeq_epi32(d, zero);  // x and y of a step both 0
                stay = _mm_or_si128(stay, _mm_and_si128(still, _mm_shuffle_epi32(still, 0xB1)));
            }
            const auto mu = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(up)));
            const auto md = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(down)));
            const uint32_t c = uint32_t{(mu & 5u) != 0} | uint32_t{(md & 5u) != 0} << 1 | uint32_t{(mu & 10u) != 0} << 2 |
                               uint32_t{(md & 10u) != 0} << 3 | uint32_t{_mm_movemask_epi8(stay) != 0} << 4;
            if (fits(f | c)) {
                f |= c;
                j += kAtOnce;
                continue;
            }
            one_by_one = j + kAtOnce;
        }
        const uint32_t c = step(j);
        if (fits(f | c)) {
            f |= c;
        } else {
            if (!close_run(lo, j, f)) return false;
            lo = j;
            f = 0;
        }
        ++j;
    }
    if (n > 0 && !close_run(lo, n, f)) return false;
    // The pixels of run c whose coordinate (x, or y) lies in [lo, hi]: one stretch [*b, *e).
    auto stretch = [p](const run &c, bool of_x, int lo, int hi, size_t &b, size_t &e) {
        auto v = [p, of_x](size_t k) { return of_x ? p[k].x : p[k].y; };
        const int s = of_x ? c.sx : c.sy;
        // The first pixel of the run (from k on) whose coordinate, taken along s, passes t.
        auto first_past = [&](size_t k, int64_t t, bool or_at) {
            size_t a = k, z = c.hi;
            while (a < z) {
                const size_t m = a + (z - a) / 2;
                const int64_t key = int64_t{s} * v(m);
                if (or_at ? key >= t : key > t) z = m;
                else a = m + 1;
            }
            return a;
        };
        if (s == 0) {
            const bool in = v(c.lo) >= lo && v(c.lo) <= hi;
            b = c.lo;
            e = in ? c.hi : c.lo;
        } else if (s > 0) {
            b = first_past(c.lo, lo, true);
            e = first_past(b, hi, false);
        } else {
            b = first_past(c.lo, -int64_t{hi}, true);
            e = first_past(b, -int64_t{lo}, false);
        }
    };
    auto box = [p](const run &c, int &x0, int &x1, int &y0, int &y1) {
        x0 = std::min(p[c.lo].x, p[c.hi - 1].x);
        x1 = std::max(p[c.lo].x, p[c.hi - 1].x);
        y0 = std::min(p[c.lo].y, p[c.hi - 1].y);
        y1 = std::max(p[c.lo].y, p[c.hi - 1].y);
    };
    int64_t compared = 0;
    for (int a = 0; a < nr; ++a) {
        int ax0, ax1, ay0, ay1;
        box(runs[a], ax0, ax1, ay0, ay1);
        for (int b = a + 1; b < nr; ++b) {
            int bx0, bx1, by0, by1;
            box(runs[b], bx0, bx1, by0, by1);
            const int x0 = std::max(ax0, bx0), x1 = std::min(ax1, bx1), y0 = std::max(ay0, by0), y1 = std::min(ay1, by1);
            if (x0 > x1 || y0 > y1) continue;
            size_t s[2][2];
            for (int k = 0; k < 2; ++k) {
                const run &c = runs[k ? b : a];
                size_t xb, xe, yb, ye;
                stretch(c, true, x0, x1, xb, xe);
                stretch(c, false, y0, y1, yb, ye);
                s[k][0] = std::max(xb, yb);
                s[k][1] = std::max(s[k][0], std::min(xe, ye));
            }
            compared += static_cast<int64_t>(s[0][1] - s[0][0]) * static_cast<int64_t>(s[1][1] - s[1][0]);
            if (compared > 4096) return false;
            for (size_t u = s[0][0]; u < s[0][1]; ++u)
                for (size_t w = s[1][0]; w < s[1][1]; ++w)
                    if (p[u] == p[w]) return false;
        }
    }
    return true;
}

// many, where not null, takes the points the integer tracer hands on from its record in
// one call instead of fn one by one (the plain way, exact_steps, stays point by point).
// distinct, where not null, takes them instead of many (the same ctx) when no two points of
// the record are the same pixel (so a caller that keeps each pixel once need not look).
int ellipse_in_box(pfdrawpointfunc fn, pointsfunc many, void *ctx, double cx, double cy, double w, double h,
                   double angle, const box &near, const pass_counter &passed = {}, bool exact_steps = false,
                   pointsfunc distinct = nullptr);
int ellipsesect_in_box(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                       double start, double end, const box &near, const pass_counter &passed = {},
                       bool exact_steps = false);

}  // namespace qv::raster
