// Bimodal histogram threshold and 256-entry logarithmic, exponential and gamma tables.
#include "qv_curves.h"

#include <cmath>

#include "primitives/element_types.hpp"

// Rising count levels: at level L the bins q..r holding at least L form runs; the
// threshold is found at the first level where exactly two runs remain with a gap of more
// than 7 bins that is at least as long as each run. Only levels equal to a count present
// can change the runs, so the walk jumps from one such level to the next instead of
// rising one at a time (which for 64-bit counts would never end).
QV_EXPORT int pfhist_thresholdbm(const uint64_t *hist, int n)
{
    if (!hist || n <= 0) return 0;
    int q = 0, r = n - 1;
    while (q < n && hist[q] == 0) ++q;
    if (q == n) return 0;
    while (hist[r] == 0) --r;
    if (q == r) return 0;
    uint64_t level = 1;
    for (;;) {
        int runs = 0, a0 = 0, a1 = 0, b0 = 0, b1 = 0;
        bool inrun = false;
        uint64_t cmin = UINT64_MAX;   // smallest count still in: the set changes at cmin + 1
        for (int i = q; i <= r; ++i) {
            bool on = hist[i] >= level;
            if (on && hist[i] < cmin) cmin = hist[i];
            if (on && !inrun) {
                ++runs;
                if (runs == 1) a0 = i;
                else if (runs == 2) b0 = i;
            }
            if (!on && inrun) {
                if (runs == 1) a1 = i - 1;
                else if (runs == 2) b1 = i - 1;
            }
            inrun = on;
        }
        if (inrun) {
            if (runs == 1) a1 = r;
            else if (runs == 2) b1 = r;
        }
        if (runs == 0) return 0;
        if (runs == 2) {
            int g = b0 - a1 - 1;
            if (g > 7 && g >= a1 - a0 + 1 && g >= b1 - b0 + 1) return b0 - g / 2;
        }
        if (cmin == UINT64_MAX) return 0;   // the next level would be empty
        level = cmin + 1;
    }
}

QV_EXPORT void pflut8_log(uint8_t lut[256])
{
    for (int n = 0; n < 256; ++n) lut[n] = static_cast<uint8_t>(static_cast<int>(std::log(n + 1.0) * 255.0 / 5.54517744448 + 0.1));
}

QV_EXPORT void pflut8_exp(uint8_t lut[256])
{
    for (int n = 0; n < 256; ++n) lut[n] = static_cast<uint8_t>(static_cast<int>(std::exp(n * 5.54517744448 / 255.0) + 0.5 - 1.0));
}

QV_EXPORT void pflut8_gamma(uint8_t lut[256], double g)
{
    double top = std::pow(255.0, g);
    for (int n = 0; n < 256; ++n) {
        double v = 255.0 * std::pow(static_cast<double>(n), g) / top + 0.5;
        // Negative g puts the formula above 255 (infinite at 0); NaN comes out as 0.
        lut[n] = static_cast<uint8_t>(v >= 255.0 ? 255 : (v >= 0.0 ? static_cast<int>(v) : 0));
    }
}
