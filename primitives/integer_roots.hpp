#pragma once
// Integer square roots taken through a double and corrected by whole steps,
// exact for every value the callers give.
#include <algorithm>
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

// The rows of the disc of offsets (i, j) with |i|, |j| <= radius and i*i + j*j <= limit
// around (x, y), cut to the box [x0, x1) x [y0, y1): fn(row, a, b) for each row that keeps
// a run a <= column < b, top to bottom. Only the disc's rows within the box are visited,
// each row's run found at once, so the cost follows the box's rows however wide the disc.
template <typename F>
inline void disc_rows(int64_t x, int64_t y, int64_t radius, int64_t limit, int64_t x0, int64_t y0, int64_t x1,
                      int64_t y1, F &&fn)
{
    const int64_t first = std::max(-radius, y0 - y), last = std::min(radius, y1 - 1 - y);
    for (int64_t i = first; i <= last; ++i) {
        const int64_t rest = limit - i * i;
        if (rest < 0) continue;
        const int64_t h = std::min(radius, floor_sqrt(rest));
        const int64_t a = std::max(x - h, x0), b = std::min(x + h + 1, x1);
        if (a < b) fn(y + i, a, b);
    }
}

}  // namespace qv
