// Construction of the screen cell of the dot-pattern halftone stage.
//
// The cell is a diamond (odd diameter) or a rhombus of two half rows (even
// diameter). Its pixels are ranked once: first the core points by their distance
// from the core centre (they turn 255 first), then the other points by their
// distance from the nearest white centre between cells (the nearest turn 255
// last). Ties are broken by a walk that hops to the second-nearest candidate, which
// spreads the growth evenly around the centre.
#include "primitives/halftone_dot_cell.hpp"

#include <cstdlib>

#include "primitives/element_types.hpp"

namespace qv::halftone {
namespace {

constexpr int64_t no_weight = INT64_MAX;

// Growth order of the 15-dot cell (s = 8, t = 7), as (-x, y) pairs: a point's level
// is its index.
constexpr int8_t points8x7[32][2] = {
    {0, 0},  {1, 0},  {0, -1}, {1, -1},  {1, 1},  {2, -1}, {-1, 0}, {0, -2},
    {0, 1},  {2, 0},  {-1, -1}, {1, -2}, {-1, 1}, {2, 1},  {-1, -2}, {2, -2},
    {2, 2},  {-1, 2}, {-2, 1}, {3, 1},   {1, 2},  {3, -1}, {-2, 0}, {0, -3},
    {0, 2},  {3, 0},  {-2, -1}, {1, -3}, {1, 3},  {0, 3},  {-3, 0}, {4, 0},
};

inline int32_t fold(int32_t v) { return v < 0 ? -1 - v : v; }

inline uint64_t square(int64_t d) { return static_cast<uint64_t>(d * d); }

// Squared distance of a point from the start of an order pass, the far corner
// (2147483647, 2147483647) reached with coordinate differences that wrap as 32-bit
// values: each coordinate c contributes (2^31 - |c + 1|)^2. Up to 2^63 in all,
// so it is summed unsigned.
inline uint64_t far_corner_distance(int32_t x, int32_t y)
{
    auto term = [](int32_t c) {
        uint64_t d = (uint64_t{1} << 31) - static_cast<uint64_t>(std::llabs(int64_t{c} + 1));
        return d * d;
    };
    return term(x) + term(y);
}

// Lists the cell's points in order (x outer, y inner) with their core flags.
// Returns the number of points.
int32_t list_points(dot_cell &cell, dot_point *pts, bool store)
{
    const int32_t s = cell.s, t = cell.t, r = cell.r, g = r >> 1;
    int32_t n = 0;
    for (int32_t x = -r; x <= r; ++x) {
        for (int32_t y = -r; y <= r; ++y) {
            const int32_t fx = fold(x), fy = fold(y), ax = std::abs(x), ay = std::abs(y);
            bool in, core;
            if (s & 1) {
                in = ax + ay <= r;
                core = ((r & 1) ? fx <= g : fx < g) && ay <= g;
            } else if (t & 1) {
                in = ay < r && fx < r - ay;
                core = (r & 1) ? (ay <= g && ax <= g) : (fy < g && fx < g);
            } else {
                in = fy < r && fx < r - fy;
                core = ((r & 1) ? fx <= g : fx < g) && ay <= g;
            }
            if (!in) continue;
            if (store) pts[n] = dot_point{x, y, -1, core ? 1 : 0, 0, 0, -1};
            ++n;
        }
    }
    return n;
}

// Gives levels start, start + step, ... to the points with finite weight, smallest
// weight first; among points of equal weight the walk goes on to the candidate
// second nearest to the point ordered last (earliest in point order on ties).
void order_pass(dot_point *pts, int32_t n, int32_t start, int32_t step)
{
    int32_t level = start;
    int32_t prev = -1;  // -1: the far corner
    for (;;) {
        int64_t w = no_weight;
        for (int32_t i = 0; i < n; ++i)
            if (pts[i].level < 0 && pts[i].weight < w) w = pts[i].weight;
        if (w == no_weight) return;
        // Chain the candidates in point order.
        int32_t head = -1, *tail = &head;
        for (int32_t i = 0; i < n; ++i) {
            if (pts[i].level < 0 && pts[i].weight == w) {
                pts[i].link = -1;
                *tail = i;
                tail = &pts[i].link;
            }
        }
        while (head >= 0) {
            int32_t pick = head, *pick_from = &head;
            if (pts[head].link >= 0) {
                for (int32_t i = head; i >= 0; i = pts[i].link) {
                    pts[i].dist = prev < 0 ? far_corner_distance(pts[i].x, pts[i].y)
                                           : square(int64_t{pts[i].x} - pts[prev].x) +
                                                 square(int64_t{pts[i].y} - pts[prev].y);
                }
                int32_t nearest = head;
                for (int32_t i = pts[head].link; i >= 0; i = pts[i].link)
                    if (pts[i].dist < pts[nearest].dist) nearest = i;
                pick = -1;
                for (int32_t *from = &head; *from >= 0; from = &pts[*from].link) {
                    int32_t i = *from;
                    if (i == nearest) continue;
                    if (pick < 0 || pts[i].dist < pts[pick].dist) {
                        pick = i;
                        pick_from = from;
                    }
                }
            }
            *pick_from = pts[pick].link;
            pts[pick].level = level;
            level += step;
            prev = pick;
        }
    }
}

void order_growth(dot_cell &cell)
{
    dot_point *pts = cell.points.get();
    const int32_t n = cell.n, r = cell.r, s = cell.s;
    if (cell.s == 8 && cell.t == 7) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < 32; ++k)
                if (points8x7[k][0] == -pts[i].x && points8x7[k][1] == pts[i].y) pts[i].level = k;
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        pts[i].weight = pts[i].core ? static_cast<int64_t>(square(4 * pts[i].x - cell.cx) +
                                                           square(4 * pts[i].y - cell.cy))
                                    : no_weight;
    }
    order_pass(pts, n, 0, 1);

    // Lattice offsets to the white centres around the cell.
    int32_t offsets[7][2];
    int32_t noff;
    if (s & 1) {
        const int32_t o[7][2] = {{0, 0}, {-r, -r - 1}, {-s, -1}, {-r - 1, r}, {r + 1, -r}, {s, 1}, {r, r + 1}};
        for (int k = 0; k < 7; ++k) offsets[k][0] = o[k][0], offsets[k][1] = o[k][1];
        noff = 7;
    } else {
        const int32_t b = cell.band_lines;
        const int32_t o[4][2] = {{0, 0}, {r, -b}, {r, b}, {s, 0}};
        for (int k = 0; k < 4; ++k) offsets[k][0] = o[k][0], offsets[k][1] = o[k][1];
        noff = 4;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (pts[i].core) {
            pts[i].weight = no_weight;
            continue;
        }
        uint64_t best = UINT64_MAX;
        for (int32_t k = 0; k < noff; ++k) {
            uint64_t d = square(4 * int64_t{pts[i].x + offsets[k][0]} - cell.wx) +
                         square(4 * int64_t{pts[i].y + offsets[k][1]} - cell.wy);
            if (d < best) best = d;
        }
        pts[i].weight = static_cast<int64_t>(best);
    }
    order_pass(pts, n, n - 1, -1);
}

}  // namespace

dot_geometry dot_cell_geometry(int32_t size)
{
    switch (size & 3) {
    case 0: return {size / 2, size / 2, size / 4};
    case 1: return {(size + 1) / 2, (size + 1) / 2, (size + 1) / 4};
    case 2: return {size / 2, size / 2, size / 4};
    default: {
        int32_t s = (size + 1) / 2;
        return {s, s - 1, s >> 1};
    }
    }
}

bool build_dot_cell(int32_t size, dot_cell &cell)
{
    const dot_geometry g = dot_cell_geometry(size);
    cell.size = size;
    cell.s = g.s;
    cell.t = g.t;
    cell.r = g.r;
    const int32_t s = g.s, t = g.t, r = g.r;
    if (s & 1) {
        cell.cx = -1, cell.cy = 0;
        cell.wx = 4 * r + 1, cell.wy = 0;
    } else if ((t & 1) && (r & 1)) {
        cell.cx = -1, cell.cy = 0;
        cell.wx = 4 * r - 1, cell.wy = 0;
    } else {
        cell.cx = -2, cell.cy = -1;
        cell.wx = 4 * r - 2, cell.wy = -1;
    }
    cell.n = list_points(cell, nullptr, false);
    if (!cell.points.allocate(static_cast<size_t>(cell.n))) return false;
    list_points(cell, cell.points.get(), true);

    if (s & 1) {
        cell.x_step = cell.n;
        cell.band_lines = 1;
        cell.band_shift = s;
        cell.shift_mod = cell.n;
    } else {
        cell.x_step = s;
        cell.band_lines = (t & 1) ? r : r + 1;
        cell.band_shift = r;
        cell.shift_mod = s;
    }

    order_growth(cell);

    dot_point *pts = cell.points.get();
    int32_t ymin = pts[0].y;
    for (int32_t i = 1; i < cell.n; ++i)
        if (pts[i].y < ymin) ymin = pts[i].y;
    for (int32_t i = 0; i < cell.n; ++i) {
        pts[i].level = static_cast<int32_t>(int64_t{pts[i].level} * 4080 / (cell.n - 1));
        pts[i].y -= ymin;
    }
    return true;
}

}  // namespace qv::halftone
