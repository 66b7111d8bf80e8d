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
    const int n = static_cast<int>(size / sizeof(double));
    std::vector<double> v(size_t(n) + 1);
    if (n) std::memcpy(v.data(), data, size_t(n) * sizeof(double));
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
