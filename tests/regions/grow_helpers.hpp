// Fixtures for growing, following and blob lists: random masks, a plain
// flood-fill oracle, pixel sets of scan lists and a memory image seen
// without direct access.
#pragma once

#include <deque>
#include <random>
#include <set>
#include <vector>

#include "region_helpers.hpp"

namespace rgt {

// A memory image copy whose maps are refused: every row goes through ioread.
inline qvimage without_maps(const qvimage &img)
{
    qvimage v = img;
    v.imapset = qvimnopimapset;
    v.imap = qvimnopimap;
    v.imapr = qvimnopimapr;
    return v;
}

// A copy of an image's pixels with its own memory image.
inline void copy_pixels(image8 &to, const image8 &from) { to.px = from.px; }

// Random 0/1 image with about `percent` ones, then scaled by `one`.
inline void random_fill(image8 &m, unsigned seed, int percent, uint8_t one = 1)
{
    std::mt19937 g(seed);
    for (auto &p : m.px) p = static_cast<int>(g() % 100) < percent ? one : 0;
}

// Pixels 4- or 8-connected to seed through pixels where in(x, y) holds; the
// seed is always part of the set.
template <typename In>
std::set<pt> flood(int w, int h, pt seed, int conn, In in)
{
    std::set<pt> s{seed};
    std::deque<pt> q{seed};
    while (!q.empty()) {
        auto [x, y] = q.front();
        q.pop_front();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if ((dx == 0 && dy == 0) || (conn == 4 && dx != 0 && dy != 0)) continue;
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || !in(nx, ny) || s.count({nx, ny})) continue;
                s.insert({nx, ny});
                q.push_back({nx, ny});
            }
    }
    return s;
}

inline std::set<pt> pixels_of(const qvimregion *r)
{
    std::set<pt> s;
    for (auto [x, y, len] : runs_of(r))
        for (int i = 0; i < len; ++i) s.insert({x + i, y});
    return s;
}

// Runs sorted by y then x, disjoint and not touching within a row.
inline bool well_formed(const qvimregion *r)
{
    auto v = runs_of(r);
    for (size_t i = 1; i < v.size(); ++i) {
        auto [x0, y0, l0] = v[i - 1];
        auto [x1, y1, l1] = v[i];
        if (y1 < y0 || (y1 == y0 && x1 <= x0 + l0)) return false;
        (void)l1;
    }
    for (auto [x, y, len] : v)
        if (len <= 0) return false;
    return true;
}

struct owned {
    qvimregion *r = nullptr;
    owned() = default;
    owned(const owned &) = delete;
    ~owned() { qvirp_regionfree(&r); }
    qvimregion **out() { return &r; }
};

}  // namespace rgt
