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
#include "primitives/target_clones.hpp"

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

// The step of a window of n samples from its moments: its position from the window start
// and strength, kept only where the position lies in the window's middle (else both stay
// as they are, 0 for the callers). Answers whether it was kept.
inline bool edge_from_moments(int n, double m0, double m1, double m2, double *position, double *strength)
{
    if (m1 == 0) return false;
    const double l = (3 * m2 - m0) / (2 * m1);
    const double pos = std::round(n / 2.0 * (1 + l) * 10000.0) / 10000.0;
    const double whole = std::trunc(pos);
    // The comparisons also refuse NaN and infinite positions.
    if (whole != n / 2 && whole != n / 2 + 1) return false;
    const double d = 1 - l * l;
    const double k = d == 0 ? 0.0 : 2 * m1 / d;
    *position = pos;
    *strength = k * 100.0 / 255.0;
    return true;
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
    if (edge_from_moments(n, m0, m1, m2, position, strength) && Scaled)
        *strength = std::ldexp(*strength, shift);  // scaled back last: past DBL_MAX it is infinite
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

// Screening of one window size's positions (general windows, 7 samples and more): which
// positions may hold an accepted edge. The moments of every window are estimated in long
// double from running sums that cover the window's own samples only (a front part summed
// backwards from a boundary when it is rebuilt, every w positions, and a back part summed
// forwards from it), relative to that boundary, so each estimate costs a few operations
// whatever the window's size. Beside the estimate goes a bound on how far the fitted
// moments (summed in double sample by sample) can lie from it: a few units of rounding of
// the window's sum of magnitudes, and the subnormals the fit may meet. A position whose
// edge location, over every moment within that bound, falls outside the window's middle
// (where the fit accepts it) holds no edge, and is not fitted; every other one is fitted
// as always, so the records are the fit's to the bit. A window of one constant value is
// fitted once for all positions of that value.
struct screen {
    qv::block<i64> cand;    // the positions to fit, ascending
    qv::block<signed char> sign;  // per candidate: +1 or -1 where its strength's sign is known, else 0
    i64 candidates = 0, positive = 0, negative = 0, unknown = 0;
};

struct sums {
    long double s0 = 0, s1 = 0, s2 = 0, mag = 0;  // sums of v, (t - m) v, (t - m)^2 v, |v|
    double lo = HUGE_VAL, hi = -HUGE_VAL;         // smallest and largest sample
    void add(double v, long double d)
    {
        const long double x = v;
        s0 += x;
        s1 += d * x;
        s2 += d * d * x;
        mag += std::fabs(x);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

// What a position costs, in samples of the grouped fit (fit_group, below; about 2 ns a
// sample on an AMD EPYC of family 23 at 2.0 GHz), measured on profiles of 50,000 samples: a
// screened position about kScreenCost, a fitted one w + kFitBase (the fit's end, the edge
// from the moments, costs about that many samples). So an explicit window is screened from
// 40 samples on, and only where the screen passes over most positions.
constexpr i64 kScreenCost = 41, kFitBase = 12;
// An explicit window is screened where the screen would pay with a quarter to spare if it
// passed over every position, and a stretch goes on screened while the screen costs less
// than a quarter more than the fits it saves (near the balance the screen is kept: it also
// finds the few positions to fit of the next stretches where the profile turns quiet).
bool screen_pays(i64 screened, i64 passed, int w) { return 4 * kScreenCost * screened < 5 * passed * (w + kFitBase); }
bool worth_screening(int w) { return 5 * kScreenCost < 4 * (w + kFitBase); }
// An adaptive screen works the positions in stretches of kStretch; after a stretch where it
// did not pay, it leaves the next ones to the fit (every position a candidate of unknown
// sign), kBackoff of them, doubled each time it fails again up to kMaxBackoff, then tries
// again.
constexpr i64 kStretch = 128, kBackoff = 2, kMaxBackoff = 64;

// Fills sc for window w over the profile; false without memory. shift: the profile's
// scaling shift (an upper bound on every window's). adaptive: the screen may leave
// stretches of positions unscreened where it does not pay (an explicit window); else every
// position is screened (window 0, whose choice needs every window's candidates and signs).
bool screen_window(const double *profile, int n, int w, int shift, screen &sc, bool adaptive)
{
    const i64 nr = static_cast<i64>(n) - w + 1;
    if (!sc.cand.allocate(static_cast<size_t>(nr)) || !sc.sign.allocate(static_cast<size_t>(nr))) return false;
    qv::block<sums> front(static_cast<size_t>(w) + 1);
    if (!front) return false;
    sc.candidates = sc.positive = sc.negative = sc.unknown = 0;
    const long double h = 2.0L / w;
    const long double c20 = h / 3 * (3 - 3 * h + h * h), c21 = h / 3 * (3 * h * h - 6 * h), c22 = h * h * h;
    const long double c10 = -2.0L * (w - 1) / (static_cast<long double>(w) * w), c11 = 4.0L / (static_cast<long double>(w) * w);
    // Rounding of the fit, per unit of the window's sum of magnitudes: about 5 units of
    // 2^-52 for each moment; taken six times over. Subnormals: at most a few of 2^-1074
    // (scaled) per operation on each sample.
    const long double unit = 32.0L * DBL_EPSILON;
    const long double tiny = 8.0L * w * std::ldexp(1.0L, shift - 1074);
    const long double slack = 0.01L / w + 1e-12L;
    const long double lmin = -1.0L / w - slack, lmax = 3.0L / w + slack;
    i64 m = 0, base = 0;  // boundary; front[t - base] sums [t, m)
    sums back;            // sums [m, s + w)
    bool screening = true;
    i64 stretch_start = 0, stretch_end = 0, stretch_candidates = 0, skip = 0, backoff = kBackoff;
    for (i64 s = 0; s < nr; ++s) {
        if (adaptive && s == stretch_end) {
            if (screening && s > 0) {
                if (screen_pays(s - stretch_start, s - stretch_start - (sc.candidates - stretch_candidates), w)) {
                    backoff = kBackoff;
                } else {
                    screening = false;
                    skip = backoff;
                    backoff = std::min(2 * backoff, kMaxBackoff);
                }
            } else if (!screening && --skip == 0) {
                screening = true;
            }
            stretch_start = s;
            stretch_candidates = sc.candidates;
            stretch_end = std::min(nr, s + kStretch);
            if (!screening) {
                for (i64 t = s; t < stretch_end; ++t) {
                    sc.cand[static_cast<size_t>(sc.candidates)] = t;
                    sc.sign[static_cast<size_t>(sc.candidates)] = 0;
                    ++sc.candidates;
                }
                sc.unknown += stretch_end - s;
                m = stretch_end;  // the next screened position starts its sums afresh
                s = stretch_end - 1;
                continue;
            }
        }
        if (s == m) {
            base = s;
            m = s + w;
            front[static_cast<size_t>(w)] = sums{};
            for (i64 t = m - 1; t >= s; --t) {
                sums a = front[static_cast<size_t>(t - base + 1)];
                a.add(profile[t], static_cast<long double>(t - m));
                front[static_cast<size_t>(t - base)] = a;
            }
            back = sums{};
        }
        const sums &f = front[static_cast<size_t>(s - base)];
        const long double d = static_cast<long double>(m - s);
        const long double a0 = f.s0 + back.s0, a1 = f.s1 + back.s1, a2 = f.s2 + back.s2;
        const long double S0 = a0, S1 = a1 + d * a0, S2 = a2 + 2 * d * a1 + d * d * a0;
        const long double T = f.mag + back.mag;
        const double lo = std::min(f.lo, back.lo), hi = std::max(f.hi, back.hi);
        if (s + w < n) back.add(profile[s + w], static_cast<long double>(s + w - m));
        if (T == 0) continue;  // all zeros: no first moment, no edge
        signed char sg = 0;
        bool fit = true;
        if (lo != hi) {
            const long double M0 = h * S0, M1 = c10 * S0 + c11 * S1, M2 = c20 * S0 + c21 * S1 + c22 * S2;
            const long double beta = unit * T + tiny;
            const long double num = 3 * M2 - M0, nerr = 4 * beta + 4 * DBL_EPSILON * (3 * std::fabs(M2) + std::fabs(M0));
            const long double den = 2 * M1, derr = 2 * beta;
            if (den - derr > 0 || den + derr < 0) {
                const long double n0 = num - nerr, n1 = num + nerr, d0 = den - derr, d1 = den + derr;
                // The smallest and largest of the four quotients n / d (rounded division is
                // monotonic in each operand): over a positive denominator the lowest numerator
                // gives the smallest, over a negative one the highest, each over the end of the
                // denominator that the numerator's sign makes the smaller.
                long double qlo, qhi;
                if (d0 > 0) {
                    qlo = n0 >= 0 ? n0 / d1 : n0 / d0;
                    qhi = n1 >= 0 ? n1 / d0 : n1 / d1;
                } else {
                    qlo = n1 >= 0 ? n1 / d1 : n1 / d0;
                    qhi = n0 >= 0 ? n0 / d0 : n0 / d1;
                }
                qlo -= std::fabs(qlo) * 1e-12L;
                qhi += std::fabs(qhi) * 1e-12L;
                if (qhi < lmin || qlo > lmax) fit = false;
                sg = den > 0 ? 1 : -1;
            }
        }
        if (!fit) continue;
        sc.cand[static_cast<size_t>(sc.candidates)] = s;
        sc.sign[static_cast<size_t>(sc.candidates)] = sg;
        ++sc.candidates;
        sc.positive += sg > 0;
        sc.negative += sg < 0;
        sc.unknown += sg == 0;
    }
    return true;
}

// The general fit (windows of 7 samples and more, unscaled) of kGroup window positions side
// by side, the windows at x, x + 1, ...: each position's moments are summed sample by sample
// in the order and with the operations of window_edge, so that each record is window_edge's
// to the bit, but a sample's weights (from its interval's ends) are worked out once for all
// the positions, and the positions' sums go in vector lanes.
constexpr int kGroup = 8;
// A group costs about what three positions fitted one at a time cost: a screened position
// whose group holds fewer candidates is fitted alone.
constexpr i64 kGroupFrom = 3;

QV_AVX2_CLONES void fit_group(const double *x, int n, double *pos, double *strength)
{
    double s[kGroup] = {}, m1[kGroup] = {}, m2[kGroup] = {};
    double a = -1.0;  // the first interval's start, -1.0 + 2.0 * 0 / n
    for (int i = 0; i < n; ++i) {
        const double b = -1.0 + 2.0 * (i + 1) / n;
        const double c1 = b * b - a * a, c2 = b * b * b - a * a * a;
        for (int l = 0; l < kGroup; ++l) {
            const double v = x[i + l];
            s[l] += v;
            m1[l] += v * c1 / 2.0;
            m2[l] += v * c2 / 3.0;
        }
        a = b;  // the next interval starts where this one ends, the same expression
    }
    for (int l = 0; l < kGroup; ++l) {
        pos[l] = strength[l] = 0;
        edge_from_moments(n, 2.0 / n * s[l], m1[l], m2[l], pos + l, strength + l);
    }
}

bool same_bits(double a, double b) { return std::bit_cast<u64>(a) == std::bit_cast<u64>(b); }

// Fits the window at each candidate position of sc (all positions without a screen),
// calling out(i, pos, strength) for each in ascending order. Unscaled windows of 7 samples
// and more are fitted kGroup positions at a time where the group holds kGroupFrom
// candidates or more: a group starts at a candidate and also fits the positions after it
// up to its end, candidates or not (a position the screen passes over fits to no edge,
// which is what its record holds). A window of one constant value is fitted once per
// value (a group once all its windows are).
template <typename Out>
void fit_positions(const double *profile, int n, int w, bool scaled, const screen *sc, Out out)
{
    const i64 nr = static_cast<i64>(n) - w + 1;
    const i64 m = sc ? sc->candidates : nr;
    double memo_value = 0, memo_pos = 0, memo_strength = 0;
    bool memo = false;
    auto flat_fit = [&](const double *x, double *pos, double *strength) {
        if (memo && same_bits(memo_value, x[0])) {
            *pos = memo_pos;
            *strength = memo_strength;
            return;
        }
        if (scaled) window_edge<true>(x, w, pos, strength);
        else window_edge<false>(x, w, pos, strength);
        memo = true;
        memo_value = x[0];
        memo_pos = *pos;
        memo_strength = *strength;
    };
    const bool grouped = !scaled && w >= 7;
    for (i64 c = 0; c < m;) {
        const i64 i = sc ? sc->cand[static_cast<size_t>(c)] : c;
        const double *x = profile + i;
        i64 next = c + kGroup;  // the first candidate past the group
        if (sc) {
            next = c + 1;
            while (next < m && sc->cand[static_cast<size_t>(next)] < i + kGroup) ++next;
        }
        if (grouped && i + kGroup <= nr && next - c >= kGroupFrom) {
            double pos[kGroup], strength[kGroup];
            if (same_bits(x[0], x[1]) && std::all_of(x + 2, x + w + kGroup - 1, [&](double v) { return same_bits(v, x[0]); })) {
                flat_fit(x, pos, strength);
                for (int l = 1; l < kGroup; ++l) {
                    pos[l] = pos[0];
                    strength[l] = strength[0];
                }
            } else {
                fit_group(x, w, pos, strength);
            }
            for (int l = 0; l < kGroup; ++l) out(i + l, pos[l], strength[l]);
            c = next;
            continue;
        }
        double pos, strength;
        const bool flat = (!sc || sc->sign[static_cast<size_t>(c)] == 0) &&
                          std::all_of(x + 1, x + w, [&](double v) { return same_bits(v, x[0]); });
        if (flat) flat_fit(x, &pos, &strength);
        else if (scaled) window_edge<true>(x, w, &pos, &strength);
        else window_edge<false>(x, w, &pos, &strength);
        out(i, pos, strength);
        ++c;
    }
}

bool bad_common(const double *profile, int n, int window, int count, const double *positions,
                const double *strengths)
{
    return !profile || !positions || !strengths || count <= 0 || n < 0 ||
           (window != 0 && (window < 3 || window % 2 == 0 || window > n)) ||
           !qv::all_finite_n(profile, static_cast<size_t>(n));
}

// Windows of at least this many samples may be screened before they are fitted: every such
// window the chosen window tries (its choice needs their candidates), an explicit one where
// worth_screening (the closed forms of 3 and 5 samples cost less than any screen).
constexpr int kScreened = 7;

int edges_with(const double *profile, int n, int w, int clip, int mode, int count, const screen *sc,
               double *positions, double *strengths)
{
    const i64 nr = static_cast<i64>(n) - w + 1;
    qv::block<record> rec(static_cast<size_t>(nr));
    if (!rec) return QV_ENOMEM;
    const bool scaled = shift_for(largest_magnitude(profile, n), w) != 0;
    for (i64 i = 0; i < nr; ++i) rec[static_cast<size_t>(i)] = record{0, 0, 0, i, false};
    fit_positions(profile, n, w, scaled, sc, [&](i64 i, double pos, double strength) {
        rec[static_cast<size_t>(i)].pos = pos;
        rec[static_cast<size_t>(i)].strength = strength;
    });
    return picking(rec.get(), nr, clip, mode, count, true, w / 2, positions, strengths, nullptr);
}

struct line_args {
    double percent, minwidth, maxwidth;
};

bool opposite(double a, double b) { return (a < 0 && b > 0) || (a > 0 && b < 0); }

int lines_with(const double *profile, int n, int w, int clip, int mode, int count, const line_args &la,
               const screen *sc, double *positions, double *strengths, double *widths)
{
    const i64 nr = static_cast<i64>(n) - w + 1;
    qv::block<record> rec(static_cast<size_t>(nr));
    qv::block<bool> drop(static_cast<size_t>(nr));
    if (!rec || !drop) return QV_ENOMEM;
    i64 k = 0;
    const bool scaled = shift_for(largest_magnitude(profile, n), w) != 0;
    fit_positions(profile, n, w, scaled, sc, [&](i64 i, double pos, double strength) {
        if (strength == 0 || std::isnan(strength)) return;
        rec[static_cast<size_t>(k++)] = record{pos + static_cast<double>(i), strength, 0, i, false};
    });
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
        // Every step leaves the records before its first unpaired one paired or cleared (a
        // match is always the next record: the previous one is paired or cleared), so the
        // search for the first goes on from where the last step found it: linear time.
        i64 j = 0;
        for (;;) {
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

// Tries the odd windows from the largest down to 3; the first that fills every entry wins,
// else the one that found most (the largest of equal ones) is run again. A screened window
// whose screen shows it cannot find as many entries as the best so far (nor every entry)
// is not fitted: bound(sc) answers the most entries its candidates can give.
template <typename Bound, typename Run>
int automatic(const double *profile, int n, int count, Bound bound, Run run)
{
    if (n < 3) return 0;
    const int shift = shift_for(largest_magnitude(profile, n), n);
    int best = 0, bestw = 0;
    screen sc;
    for (int w = (n % 2) ? n : n - 1; w >= 3; w -= 2) {
        const bool screened = w >= kScreened;
        if (screened) {
            if (!screen_window(profile, n, w, shift, sc, false)) return QV_ENOMEM;
            const i64 most = bound(sc, w);
            if (most < count && most <= best) continue;
        }
        const int r = run(w, screened ? &sc : nullptr);
        if (r < 0 || r >= count) return r;
        if (r > best) {
            best = r;
            bestw = w;
        }
    }
    if (best == 0) return 0;
    if (bestw >= kScreened && !screen_window(profile, n, bestw, shift, sc, false)) return QV_ENOMEM;
    return run(bestw, bestw >= kScreened ? &sc : nullptr);
}

// Runs an explicit window w: screened where the screen can pay (adaptively), else every
// position fitted.
template <typename Run>
int explicit_window(const double *profile, int n, int w, Run run)
{
    if (w < kScreened || !worth_screening(w)) return run(w, nullptr);
    screen sc;
    if (!screen_window(profile, n, w, shift_for(largest_magnitude(profile, n), n), sc, true)) return QV_ENOMEM;
    return run(w, &sc);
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
    const bool unsorted = (mode & 0xFF) == QV_FRACT_UNSORTED;
    auto run = [&](int w, const screen *sc) {
        return edges_with(profile, n, w, clip, mode, count, sc, positions, strengths);
    };
    if (window) return explicit_window(profile, n, window, run);
    // Unsorted, every record is copied; else each pick clears w / 2 records on either side,
    // so picks lie at least w / 2 + 1 apart, and only candidates can be picked.
    auto bound = [&](const screen &sc, int w) -> i64 {
        const i64 nr = static_cast<i64>(n) - w + 1;
        if (unsorted) return nr;
        return std::min(sc.candidates, (nr - 1) / (w / 2 + 1) + 1);
    };
    return automatic(profile, n, count, bound, run);
}

QV_EXPORT int qvip_fractlines(const double *profile, int n, int window, int clip, int mode, int count,
                              double percent, double minwidth, double maxwidth, double *positions,
                              double *strengths, double *widths)
{
    if (bad_common(profile, n, window, count, positions, strengths)) return QV_EARG;
    if (!qv::all_finite(percent, minwidth, maxwidth)) return QV_EARG;
    const line_args la{percent, minwidth, maxwidth};
    const bool unsorted = (mode & 0xFF) == QV_FRACT_UNSORTED;
    auto run = [&](int w, const screen *sc) {
        return lines_with(profile, n, w, clip, mode, count, la, sc, positions, strengths, widths);
    };
    if (window) return explicit_window(profile, n, window, run);
    // Unsorted, the records kept are copied: at most the candidates. Else each line joins
    // an edge of each sign.
    auto bound = [&](const screen &sc, int) -> i64 {
        if (unsorted) return sc.candidates;
        return std::min(sc.positive + sc.unknown, sc.negative + sc.unknown);
    };
    return automatic(profile, n, count, bound, run);
}
