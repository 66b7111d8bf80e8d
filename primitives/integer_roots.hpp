#pragma once
// Integer square roots taken through a double and corrected by whole steps,
// exact for every value the callers give.
#include <cmath>
#include <cstdint>

namespace qv {

// The largest h with h * h <= v (v >= 0, below 2^62).
inline int64_t floor_sqrt(int64_t v)
{
    int64_t h = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (h > 0 && h * h > v) --h;
    while ((h + 1) * (h + 1) <= v) ++h;
    return h;
}

}  // namespace qv
