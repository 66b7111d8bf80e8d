// Edge and line finders and the conic fits on arbitrary doubles (NaN and
// infinities included) and arbitrary parameters: results within the caller's
// arrays and counts within the asked number; a negative clip gives what its
// magnitude gives; and a profile scaled by a power of two, up to the top of
// the double range, gives the same edges and lines with the strengths scaled.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_fitting.h"

namespace {

// The profile's finite samples scaled twice: to the largest magnitude in
// [0.5, 1) (low) and to just under 2^(1024 - gap) (high). Only where every
// sample is finite and the nonzero ones span at most 2^900, so that neither
// copy (nor the finders' own rescaling) meets the subnormals, where scaling
// by a power of two stops being exact. Answers the power from low to high, or
// 0 where the profile does not qualify.
int scaled_pair(const std::vector<double> &v, int n, int gap, std::vector<double> &low, std::vector<double> &high)
{
    int top = INT_MIN, bottom = INT_MAX;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[size_t(i)])) return 0;
        if (v[size_t(i)] == 0) continue;
        int e = 0;
        std::frexp(v[size_t(i)], &e);
        top = std::max(top, e);
        bottom = std::min(bottom, e);
    }
    if (top == INT_MIN || top - bottom > 900) return 0;
    low.assign(size_t(n) + 1, 0.0);
    high.assign(size_t(n) + 1, 0.0);
    for (int i = 0; i < n; ++i) {
        low[size_t(i)] = std::ldexp(v[size_t(i)], -top);
        high[size_t(i)] = std::ldexp(low[size_t(i)], 1024 - gap);
    }
    return 1024 - gap;
}

// Strengths of the high profile are those of the low one times 2^up, positions
// and widths the same, bit for bit.
void same_but_scaled(int r1, int r2, int count, int up, const double *p1, const double *s1, const double *p2,
                     const double *s2, const double *w1, const double *w2)
{
    if (r1 != r2) std::abort();
    for (int i = 0; i < count; ++i)
        if (p1[i] != p2[i] || s2[i] != std::ldexp(s1[i], up) || (w1 && w1[i] != w2[i])) std::abort();
}


// The records of window w at every position, as the single-window fit gives them.
struct fit {
    double pos, strength;
};
std::vector<fit> window_fits(const double *v, int n, int w)
{
    std::vector<fit> f(static_cast<size_t>(n - w + 1));
    for (int i = 0; i + w <= n; ++i) qvip_xxfractedges(v + i, w, &f[size_t(i)].pos, &f[size_t(i)].strength);
    return f;
}

// The edges of window w in mode 'u': every record in order, positions within the window;
// asked for count records and for all of them.
void check_unsorted_edges(const double *v, int n, int w, int count);
void check_every_edge(const double *v, int n, int w, int count)
{
    check_unsorted_edges(v, n, w, count);
    check_unsorted_edges(v, n, w, n - w + 1);
}
void check_unsorted_edges(const double *v, int n, int w, int count)
{
    const std::vector<fit> f = window_fits(v, n, w);
    std::vector<double> pos(static_cast<size_t>(count)), str(static_cast<size_t>(count));
    const int r = qvip_fractedges(v, n, w, 0, QV_FRACT_UNSORTED, count, pos.data(), str.data());
    if (r != std::min<int>(count, n - w + 1)) std::abort();
    for (int e = 0; e < r; ++e)
        if (pos[size_t(e)] != f[size_t(e)].pos || str[size_t(e)] != f[size_t(e)].strength) std::abort();
}

// The line records of window w as the rule makes them, scanning from the first record
// again after every step.
struct line_rec {
    double pos, strength, width;
    int index;
    bool paired;
};
std::vector<line_rec> model_lines(const double *v, int n, int w, double percent, double minwidth, double maxwidth)
{
    const std::vector<fit> f = window_fits(v, n, w);
    std::vector<line_rec> R;
    for (int i = 0; i + w <= n; ++i)
        if (f[size_t(i)].strength != 0 && !std::isnan(f[size_t(i)].strength))
            R.push_back({f[size_t(i)].pos + i, f[size_t(i)].strength, 0, i, false});
    std::stable_sort(R.begin(), R.end(), [](const line_rec &a, const line_rec &b) { return a.pos < b.pos; });
    const int k0 = int(R.size());
    std::vector<bool> drop(static_cast<size_t>(k0));
    auto same = [](double a, double b) { return (a < 0) == (b < 0); };
    for (int i = 0; i < k0; ++i) {
        const double m = std::fabs(R[size_t(i)].strength);
        drop[size_t(i)] = (i + 1 < k0 && R[size_t(i) + 1].pos - R[size_t(i)].pos <= 0.5 &&
                           same(R[size_t(i)].strength, R[size_t(i) + 1].strength) &&
                           std::fabs(R[size_t(i) + 1].strength) >= m) ||
                          (i > 0 && R[size_t(i)].pos - R[size_t(i) - 1].pos <= 0.5 &&
                           same(R[size_t(i)].strength, R[size_t(i) - 1].strength) &&
                           std::fabs(R[size_t(i) - 1].strength) > m);
    }
    std::vector<line_rec> K;
    for (int i = 0; i < k0; ++i)
        if (!drop[size_t(i)]) K.push_back(R[size_t(i)]);
    const int k = int(K.size());
    const double maxw = maxwidth == 0 ? 2.25 * w : maxwidth;
    auto opposite = [](double a, double b) { return (a < 0 && b > 0) || (a > 0 && b < 0); };
    int unpaired = k;
    while (unpaired >= 2) {
        int j = 0;
        while (j < k && (K[size_t(j)].paired || K[size_t(j)].strength == 0)) ++j;
        if (j == k) break;
        const double sj = K[size_t(j)].strength;
        const bool interior = j > 0 && j + 1 < k;
        const int pref =
            interior && std::fabs(K[size_t(j) - 1].strength) > std::fabs(K[size_t(j) + 1].strength) ? j - 1 : j + 1;
        int match = -1;
        double E = 0;
        for (int c : {pref, pref == j + 1 ? j - 1 : j + 1}) {
            if (c < 0 || c >= k || K[size_t(c)].paired || !opposite(sj, K[size_t(c)].strength)) continue;
            const double e = std::fabs(K[size_t(c)].pos - K[size_t(j)].pos);
            if (!(e >= minwidth && e <= maxw) || !(std::fabs(K[size_t(c)].strength) >= percent / 100.0 * std::fabs(sj)))
                continue;
            match = c;
            E = e;
            break;
        }
        if (match >= 0) {
            line_rec &a = K[size_t(j)], &b = K[size_t(match)];
            const line_rec &first = a.pos <= b.pos ? a : b;
            const double sum = std::fabs(a.strength) + std::fabs(b.strength);
            const double s = std::isfinite(sum) ? sum / 2 : std::fabs(a.strength) / 2 + std::fabs(b.strength) / 2;
            const bool dark = first.strength < 0;
            a.pos = (a.pos + b.pos) / 2;
            a.width = E;
            a.strength = dark ? -s : s;
            a.paired = b.paired = true;
            b.strength = 0;
            unpaired -= 2;
            continue;
        }
        K[size_t(j)].strength = 0;
        if (unpaired < 3) break;
        --unpaired;
    }
    for (line_rec &r : K)
        if (!r.paired) r.strength = 0;
    return K;
}

void check_unsorted_lines(const double *v, int n, int w, int count, double percent, double minwidth, double maxwidth,
                          bool all = true)
{
    const std::vector<line_rec> K = model_lines(v, n, w, percent, minwidth, maxwidth);
    // Asked for count records, then for all of them.
    if (all && static_cast<int>(K.size()) > count)
        check_unsorted_lines(v, n, w, static_cast<int>(K.size()), percent, minwidth, maxwidth, false);
    std::vector<double> pos(static_cast<size_t>(count)), str(static_cast<size_t>(count)), wid(static_cast<size_t>(count));
    const int r = qvip_fractlines(v, n, w, 0, QV_FRACT_UNSORTED, count, percent, minwidth, maxwidth, pos.data(),
                                  str.data(), wid.data());
    if (r != std::min<int>(count, int(K.size()))) std::abort();
    for (int e = 0; e < r; ++e)
        if (pos[size_t(e)] != K[size_t(e)].pos || str[size_t(e)] != K[size_t(e)].strength ||
            wid[size_t(e)] != K[size_t(e)].width)
            std::abort();
}

// Window 0 as the rule states it, through the explicit-window calls: the odd windows from
// the largest down, the first that fills every entry taken, else the one that found most.
template <typename Call>
void check_chosen_window(int n, int count, Call call)
{
    std::vector<double> p0(static_cast<size_t>(count), 7.0), s0(static_cast<size_t>(count), 7.0), w0(static_cast<size_t>(count), 7.0);
    const int r0 = call(0, p0.data(), s0.data(), w0.data());
    std::vector<double> p(static_cast<size_t>(count), 7.0), s(static_cast<size_t>(count), 7.0), w(static_cast<size_t>(count), 7.0);
    int want = 0;
    bool done = n < 3;
    int best = 0, bestw = 0;
    for (int win = (n % 2) ? n : n - 1; !done && win >= 3; win -= 2) {
        const int r = call(win, p.data(), s.data(), w.data());
        if (r < 0 || r >= count) {
            want = r;
            done = true;
        } else if (r > best) {
            best = r;
            bestw = win;
        }
    }
    if (!done && best > 0) want = call(bestw, p.data(), s.data(), w.data());
    if (r0 != want) std::abort();
    if (want >= 0 && (p0 != p || s0 != s || w0 != w)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8) return 0;
    const int window = static_cast<int8_t>(data[0]);
    const int clip = static_cast<int8_t>(data[1]);
    const int mode = data[2] | (data[3] << 8);
    const int count = 1 + data[4] % 16;
    const double percent = static_cast<int8_t>(data[5]) * 2.0;
    const double minwidth = data[6] % 8, maxwidth = data[7] % 32;
    const int spare = data[4] >> 4;  // the count reads the low four bits
    data += 8;
    size -= 8;
    // Bit 7 of the minimum width's byte: a profile of one sample per byte (0..255, as an 8-bit
    // image gives), with plateaus, ramps and steps; else one per eight bytes, any double.
    // Byte profiles run to 1,200 samples with an explicit window (the screen of windows of 40
    // samples and more works in stretches of 128 positions, leaving off where it does not
    // pay and trying again after 2, 4, 8 ... stretches), 300 with the chosen one.
    const bool byte_samples = (data[-2] & 0x80) != 0;
    const size_t byte_cap = window == 0 ? 300 : 1200;
    const int n = byte_samples ? static_cast<int>(std::min(size, byte_cap)) : static_cast<int>(size / sizeof(double));
    std::vector<double> v(size_t(n) + 1);
    if (byte_samples) {
        for (int i = 0; i < n; ++i) v[size_t(i)] = data[i];
    } else if (n) {
        std::memcpy(v.data(), data, size_t(n) * sizeof(double));
    }
    // Guard entries after each array catch writes past the asked count.
    std::vector<double> pos(count + 1, 123.0), str(count + 1, 123.0), wid(count + 1, 123.0);
    // A negative clip limits as its magnitude does (qv_fitting.h): the same results, bit for
    // bit, as the clip's magnitude.
    std::vector<double> pos2(count + 1, 123.0), str2(count + 1, 123.0), wid2(count + 1, 123.0);
    const size_t bytes = static_cast<size_t>(count) * sizeof(double);
    auto same_as_magnitude = [&](int r, int r2, bool widths) {
        if (clip < 0 && (r2 != r || std::memcmp(pos.data(), pos2.data(), bytes) != 0 ||
                         std::memcmp(str.data(), str2.data(), bytes) != 0 ||
                         (widths && std::memcmp(wid.data(), wid2.data(), bytes) != 0)))
            std::abort();
    };
    int r = qvip_fractedges(v.data(), n, window, clip, mode, count, pos.data(), str.data());
    if (r > count || pos[count] != 123.0 || str[count] != 123.0) std::abort();
    if (clip < 0)
        same_as_magnitude(r, qvip_fractedges(v.data(), n, window, -clip, mode, count, pos2.data(), str2.data()), false);
    r = qvip_fractlines(v.data(), n, window, clip, mode, count, percent, minwidth, maxwidth, pos.data(), str.data(),
                        wid.data());
    if (r > count || pos[count] != 123.0 || wid[count] != 123.0) std::abort();
    if (clip < 0)
        same_as_magnitude(r, qvip_fractlines(v.data(), n, window, -clip, mode, count, percent, minwidth, maxwidth,
                                             pos2.data(), str2.data(), wid2.data()), true);
    double p, s;
    qvip_xxfractedges(v.data(), n < 64 ? n : 64, &p, &s);
    // The plain model, on profiles of finite samples (others are refused) of up to 300 samples,
    // byte profiles up to 1,200.
    if ((n <= 300 || byte_samples) && std::all_of(v.begin(), v.begin() + n, [](double x) { return std::isfinite(x); })) {
        const int w = window >= 3 && window % 2 == 1 && window <= n ? window : ((n - 1) | 1) / 3 | 1;
        if (w >= 3 && w <= n) {
            check_every_edge(v.data(), n, w, count);
            if (std::isfinite(percent)) check_unsorted_lines(v.data(), n, w, count, percent, minwidth, maxwidth);
        }
        if (n <= 120) {
            check_chosen_window(n, count, [&](int win, double *pp, double *ss, double *) {
                return qvip_fractedges(v.data(), n, win, clip, mode, count, pp, ss);
            });
            check_chosen_window(n, count, [&](int win, double *pp, double *ss, double *ww) {
                return qvip_fractlines(v.data(), n, win, clip, mode, count, percent, minwidth, maxwidth, pp, ss, ww);
            });
        }
    }
    // Scaling by a power of two: the windows near the top of the double range
    // must find what ordinary ones find. A window of 3 may divide its moment
    // by down to 2^-14, so its strengths past DBL_MAX would tie at infinity and
    // pick in another order: windows of 3 (also the automatic one's last try)
    // are scaled to 2^-16 of the top, the others to within 2^-1..2^-16.
    std::vector<double> low, high;
    const int gap = (window == 0 || window == 3 ? 16 : 1) + spare;
    if (const int up = scaled_pair(v, n, gap, low, high)) {
        std::vector<double> pl(count), sl(count), wl(count), ph(count), sh(count), wh(count);
        int rl = qvip_fractedges(low.data(), n, window, 0, mode, count, pl.data(), sl.data());
        int rh = qvip_fractedges(high.data(), n, window, 0, mode, count, ph.data(), sh.data());
        same_but_scaled(rl, rh, count, up, pl.data(), sl.data(), ph.data(), sh.data(), nullptr, nullptr);
        rl = qvip_fractlines(low.data(), n, window, 0, mode, count, percent, minwidth, maxwidth, pl.data(), sl.data(),
                             wl.data());
        rh = qvip_fractlines(high.data(), n, window, 0, mode, count, percent, minwidth, maxwidth, ph.data(), sh.data(),
                             wh.data());
        same_but_scaled(rl, rh, count, up, pl.data(), sl.data(), ph.data(), sh.data(), wl.data(), wh.data());
        // One window of all the samples (up to 64): no picking, so strengths past
        // DBL_MAX are infinite in both, and any gap holds.
        const int m = n < 64 ? n : 64;
        double pl1, sl1, ph1, sh1;
        qvip_xxfractedges(low.data(), m, &pl1, &sl1);
        qvip_xxfractedges(high.data(), m, &ph1, &sh1);
        if (pl1 != ph1 || sh1 != std::ldexp(sl1, up)) std::abort();
    }
    double conic[7], shape[7];
    conic[6] = shape[6] = 123.0;
    const int pts = n / 2;
    r = qvip_fitconic(v.data(), pts, 0, conic);
    if (r < -1 || r > 1 || conic[6] != 123.0) std::abort();
    r = qvip_fitellipse(v.data(), pts, 0, shape, conic);
    if (r < -1 || r > 2 || shape[6] != 123.0) std::abort();
    r = qvip_fithyperbola(v.data(), pts, 0, shape, conic);
    if (r < -1 || r > 2 || shape[6] != 123.0) std::abort();
    return 0;
}
