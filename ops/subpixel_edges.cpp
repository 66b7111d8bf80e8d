// Sub-pixel edges and lines along intensity profiles: a moment-preserving
// step fit in each window position, then picking of the strongest records in
// one of several orders, with lines paired from rising and falling edges.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "qv_fitting.h"
#include "qv_status.h"
#include "primitives/element_types.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"

using namespace qv;

namespace {

struct record {
    double pos;
    double strength;
    double width;
    i64 index;  // order of creation, for a stable sort
    bool paired;
};

// Power of two by which samples of magnitude below `top` are scaled down
// before the moments of a window of n of them are taken: 0 while the sum of n
// such samples, the moment combinations, the strength's * 100 and the
// division by 1 - l * l (at least 2^-14 wherever a position is kept) stay
// below DBL_MAX, else the smallest shift that keeps them there. Scaling by a
// power of two is exact except for samples that fall into the subnormals,
// which takes samples about 2^1900 below the largest: those cannot move sums
// dominated by the largest.
int shift_for(double top, int n)
{
    if (!std::isfinite(top) || top == 0) return 0;
    int e = 0;
    std::frexp(top, &e);  // top < 2^e
    const int headroom = std::bit_width(static_cast<unsigned>(n)) + 24;
    return e + headroom > DBL_MAX_EXP ? e + headroom - DBL_MAX_EXP : 0;
}

double largest_magnitude(const double *v, i64 n)
{
    double top = 0;
    for (i64 i = 0; i < n; ++i) top = std::max(top, std::fabs(v[i]));
    return top;
}

// Moments of the window's samples as a step function over [-1, 1]; the
// windows of 3 and 5 samples use their weights in closed form. Scaled: the
// samples are taken scaled by 2^-shift (shift_for the window's largest) and
// the strength scaled back, so that steps near the top of the double range
// keep their edge. A profile whose largest sample needs no shift is fitted
// unscaled throughout, which is what every one of its windows would do.
template <bool Scaled>
void window_edge(const double *samples, int n, double *position, double *strength)
{
    *position = 0;
    *strength = 0;
    if (n <= 0 || !samples) return;
    int shift = 0;
    double f = 1;
    if constexpr (Scaled) {
        shift = shift_for(largest_magnitude(samples, n), n);
        f = std::ldexp(1.0, -shift);
    }
    auto v = [&](int i) {
        if constexpr (Scaled) return samples[i] * f;
        else return samples[i];
    };
    double m0 = 0, m1 = 0, m2 = 0;
    if (n == 3) {
        m0 = 2.0 / 3.0 * (v(0) + v(1) + v(2));
        m1 = 4.0 / 9.0 * (v(2) - v(0));
        m2 = 26.0 / 81.0 * (v(0) + v(2)) + 2.0 / 81.0 * v(1);
    } else if (n == 5) {
        m0 = 0.4 * (v(0) + v(1) + v(2) + v(3) + v(4));
        m1 = 0.32 * (v(4) - v(0)) + 0.16 * (v(3) - v(1));
        m2 = 0.784 / 3.0 * (v(0) + v(4)) + 0.208 / 3.0 * (v(1) + v(3)) + 0.016 / 3.0 * v(2);
    } else {
        double s = 0;
        for (int i = 0; i < n; ++i) {
            const double a = -1.0 + 2.0 * i / n, b = -1.0 + 2.0 * (i + 1) / n;
            const double x = v(i);
            s += x;
            m1 += x * (b * b - a * a) / 2.0;
            m2 += x * (b * b * b - a * a * a) / 3.0;
        }
        m0 = 2.0 / n * s;
    }
    if (m1 == 0) return;
    const double l = (3 * m2 - m0) / (2 * m1);
    const double d = 1 - l * l;
    const double k = d == 0 ? 0.0 : 2 * m1 / d;
    const double pos = std::round(n / 2.0 * (1 + l) * 10000.0) / 10000.0;
    const double whole = std::trunc(pos);
    // The comparisons also refuse NaN and infinite positions.
    if (whole == n / 2 || whole == n / 2 + 1) {
        *position = pos;
        // Scaled back last: a strength past DBL_MAX comes out infinite.
        const double st = k * 100.0 / 255.0;
        *strength = Scaled ? std::ldexp(st, shift) : st;
    }
}

// Index of the record with the largest |strength| in the mode's order of ties.
i64 pick(const record *r, i64 n, int order)
{
    auto mag = [&](i64 i) { return std::fabs(r[i].strength); };
    i64 best = 0;
    switch (order) {
    case QV_FRACT_HIGH:
        best = n - 1;
        for (i64 i = n - 2; i >= 0; --i)
            if (mag(i) > mag(best)) best = i;
        break;
    case QV_FRACT_MIDDLE: {
        const i64 c = n / 2;
        best = c;
        for (i64 d = 1; c + d < n || c - d >= 0; ++d) {
            if (c + d < n && mag(c + d) > mag(best)) best = c + d;
            if (c - d >= 0 && mag(c - d) > mag(best)) best = c - d;
        }
        break;
    }
    case QV_FRACT_ENDS: {
        const i64 c = n / 2;
        best = 0;
        for (i64 d = 1;; ++d) {
            const i64 hi = n - d, lo = (n & 1) ? d - 1 : d;
            const bool h = hi > c, l = lo < c;
            if (!h && !l) break;
            if (h && mag(hi) > mag(best)) best = hi;
            if (l && mag(lo) > mag(best)) best = lo;
        }
        if (mag(c) > mag(best)) best = c;
        break;
    }
    default:
        for (i64 i = 1; i < n; ++i)
            if (mag(i) > mag(best)) best = i;
        break;
    }
    return best;
}

// The picking step shared by both finders. offset: add the record index to
// positions (edges); suppress: records cleared on each side of a pick.
int picking(record *r, i64 n, int clip, int mode, int count, bool offset, i64 suppress, double *positions,
            double *strengths, double *widths)
{
    const int order = mode & 0xFF, polarity = (mode >> 8) & 0xFF;
    if (order == QV_FRACT_UNSORTED) {
        int copied = 0;
        for (int e = 0; e < count; ++e) {
            const bool have = e < n;
            positions[e] = have ? r[e].pos : 0;
            strengths[e] = have ? r[e].strength : 0;
            if (widths) widths[e] = have ? r[e].width : 0;
            copied += have;
        }
        return copied;
    }
    // The clip limits magnitudes, so its sign does not count: |clip|, taken as
    // a double so that that of the most negative int is a number too.
    const double limit = std::fabs(static_cast<double>(clip));
    for (i64 i = 0; i < n; ++i) {
        double &s = r[i].strength;
        if (clip) s = std::fabs(s) >= limit ? (s < 0 ? -limit : limit) : 0.0;
        if (polarity == QV_FRACT_POSITIVE && s < 0) s = 0;
        if (polarity == QV_FRACT_NEGATIVE && s > 0) s = 0;
    }
    int found = 0;
    for (int e = 0; e < count; ++e) {
        if (n <= 0) {
            positions[e] = strengths[e] = 0;
            if (widths) widths[e] = 0;
            continue;
        }
        const i64 b = pick(r, n, order);
        const double s = r[b].strength;
        // A pick of strength 0 means nothing is left: the entry reads all 0.
        const bool any = s != 0 && !std::isnan(s);
        positions[e] = any ? r[b].pos + (offset ? static_cast<double>(b) : 0.0) : 0.0;
        strengths[e] = any ? s : 0.0;
        if (widths) widths[e] = any ? r[b].width : 0.0;
        found += any;
        const i64 lo = std::max<i64>(0, b - suppress), hi = std::min<i64>(n - 1, b + suppress);
        for (i64 i = lo; i <= hi; ++i) r[i].strength = 0;
    }
    return found;
}

bool bad_common(const double *profile, int n, int window, int count, const double *positions,
                const double *strengths)
{
    return !profile || !positions || !strengths || count <= 0 || n < 0 ||
           (window != 0 && (window < 3 || window % 2 == 0 || window > n)) ||
           !qv::all_finite_n(profile, static_cast<size_t>(n));
}

int edges_with(const double *profile, int n, int w, int clip, int mode, int count, double *positions,
               double *strengths)
{
    const i64 nr = static_cast<i64>(n) - w + 1;
    qv::block<record> rec(static_cast<size_t>(nr));
    if (!rec) return QV_ENOMEM;
    const bool scaled = shift_for(largest_magnitude(profile, n), w) != 0;
    for (i64 i = 0; i < nr; ++i) {
        record &r = rec[static_cast<size_t>(i)];
        if (scaled) window_edge<true>(profile + i, w, &r.pos, &r.strength);
        else window_edge<false>(profile + i, w, &r.pos, &r.strength);
        r.width = 0;
        r.index = i;
        r.paired = false;
    }
    return picking(rec.get(), nr, clip, mode, count, true, w / 2, positions, strengths, nullptr);
}

struct line_args {
    double percent, minwidth, maxwidth;
};

bool opposite(double a, double b) { return (a < 0 && b > 0) || (a > 0 && b < 0); }

int lines_with(const double *profile, int n, int w, int clip, int mode, int count, const line_args &la,
               double *positions, double *strengths, double *widths)
{
    const i64 nr = static_cast<i64>(n) - w + 1;
    qv::block<record> rec(static_cast<size_t>(nr));
    qv::block<bool> drop(static_cast<size_t>(nr));
    if (!rec || !drop) return QV_ENOMEM;
    i64 k = 0;
    const bool scaled = shift_for(largest_magnitude(profile, n), w) != 0;
    for (i64 i = 0; i < nr; ++i) {
        record r{};
        if (scaled) window_edge<true>(profile + i, w, &r.pos, &r.strength);
        else window_edge<false>(profile + i, w, &r.pos, &r.strength);
        if (r.strength == 0 || std::isnan(r.strength)) continue;
        r.pos += static_cast<double>(i);
        r.index = i;
        rec[static_cast<size_t>(k++)] = r;
    }
    record *R = rec.get();
    std::sort(R, R + k, [](const record &a, const record &b) {
        return a.pos < b.pos || (a.pos == b.pos && a.index < b.index);
    });
    // Of neighbours within half a pixel with the same polarity the stronger
    // survives, of equal ones the later.
    auto same_sign = [](double a, double b) { return (a < 0) == (b < 0); };
    for (i64 i = 0; i < k; ++i) {
        const double m = std::fabs(R[i].strength);
        bool d = false;
        if (i + 1 < k && R[i + 1].pos - R[i].pos <= 0.5 && same_sign(R[i].strength, R[i + 1].strength) &&
            std::fabs(R[i + 1].strength) >= m)
            d = true;
        if (i > 0 && R[i].pos - R[i - 1].pos <= 0.5 && same_sign(R[i].strength, R[i - 1].strength) &&
            std::fabs(R[i - 1].strength) > m)
            d = true;
        drop[static_cast<size_t>(i)] = d;
    }
    i64 kept = 0;
    for (i64 i = 0; i < k; ++i)
        if (!drop[static_cast<size_t>(i)]) R[kept++] = R[i];
    k = kept;

    const double maxw = la.maxwidth == 0 ? 2.25 * w : la.maxwidth;
    i64 unpaired = k;
    if (unpaired >= 2) {
        for (;;) {
            i64 j = 0;
            while (j < k && (R[j].paired || R[j].strength == 0)) ++j;
            if (j == k) break;
            const double sj = R[j].strength;
            const bool interior = j > 0 && j + 1 < k;
            const i64 pref = (interior && std::fabs(R[j - 1].strength) > std::fabs(R[j + 1].strength)) ? j - 1 : j + 1;
            const i64 other = pref == j + 1 ? j - 1 : j + 1;
            i64 match = -1;
            double E = 0;
            for (i64 c : {pref, other}) {
                if (c < 0 || c >= k || R[c].paired) continue;
                const double sc = R[c].strength;
                if (!opposite(sj, sc)) continue;
                const double e = std::fabs(R[c].pos - R[j].pos);
                if (!(e >= la.minwidth && e <= maxw)) continue;
                if (!(std::fabs(sc) >= la.percent / 100.0 * std::fabs(sj))) continue;
                match = c;
                E = e;
                break;
            }
            if (match >= 0) {
                record &a = R[j], &b = R[match];
                const record &first = a.pos <= b.pos ? a : b;
                // Halved apart where the sum passes DBL_MAX (steps near the top of the
                // range); elsewhere the same value as halving the sum.
                const double sum = std::fabs(a.strength) + std::fabs(b.strength);
                const double s = std::isfinite(sum) ? sum / 2 : std::fabs(a.strength) / 2 + std::fabs(b.strength) / 2;
                const bool dark = first.strength < 0;  // falling, then rising
                a.pos = (a.pos + b.pos) / 2;
                a.width = E;
                a.strength = dark ? -s : s;
                a.paired = true;
                b.strength = 0;
                b.paired = true;
                unpaired -= 2;
                if (unpaired > 1) continue;
                break;
            }
            R[j].strength = 0;
            if (unpaired >= 3) {
                --unpaired;
                continue;
            }
            break;
        }
    }
    for (i64 i = 0; i < k; ++i)
        if (!R[i].paired) R[i].strength = 0;
    return picking(R, k, clip, mode, count, false, 0, positions, strengths, widths);
}

// Tries the odd windows from the largest down to 3; the first that fills
// every entry wins, else the one that found most is run again.
template <typename Run>
int automatic(int n, int count, Run run)
{
    if (n < 3) return 0;
    int best = 0, bestw = 0;
    for (int w = (n % 2) ? n : n - 1; w >= 3; w -= 2) {
        int r = run(w);
        if (r < 0 || r >= count) return r;
        if (r > best) {
            best = r;
            bestw = w;
        }
    }
    if (best == 0) return 0;
    return run(bestw);
}

}  // namespace

QV_EXPORT void qvip_xxfractedges(const double *samples, int n, double *position, double *strength)
{
    double p, s;
    window_edge<true>(samples, n, &p, &s);
    if (position) *position = p;
    if (strength) *strength = s;
}

QV_EXPORT int qvip_fractedges(const double *profile, int n, int window, int clip, int mode, int count,
                              double *positions, double *strengths)
{
    if (bad_common(profile, n, window, count, positions, strengths)) return QV_EARG;
    if (window) return edges_with(profile, n, window, clip, mode, count, positions, strengths);
    return automatic(n, count,
                     [&](int w) { return edges_with(profile, n, w, clip, mode, count, positions, strengths); });
}

QV_EXPORT int qvip_fractlines(const double *profile, int n, int window, int clip, int mode, int count,
                              double percent, double minwidth, double maxwidth, double *positions,
                              double *strengths, double *widths)
{
    if (bad_common(profile, n, window, count, positions, strengths)) return QV_EARG;
    if (!qv::all_finite(percent, minwidth, maxwidth)) return QV_EARG;
    const line_args la{percent, minwidth, maxwidth};
    if (window) return lines_with(profile, n, window, clip, mode, count, la, positions, strengths, widths);
    return automatic(n, count, [&](int w) {
        return lines_with(profile, n, w, clip, mode, count, la, positions, strengths, widths);
    });
}
