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

// The bound on i*i + j*j of a point queue's disc of the given radius, from the queue's
// int32 limit field: the bound itself when it fits, or, for the larger discs, -1 for
// radius^2 (even thickness) and -2 for radius^2 + radius (odd thickness).
inline int64_t disc_limit(int32_t radius, int32_t limit)
{
    if (limit >= 0) return limit;
    const int64_t r = radius;
    return r * r + (limit == -2 ? r : 0);
}

}  // namespace qv
