// Test fixtures for the region functions: an 8-bit memory image, region
// records of every shape built on it, and collectors for outline points and
// runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "qv_find_kernels.h"
#include "qv_image.h"
#include "qv_region.h"
#include "qv_status.h"

namespace rgt {

using pt = std::pair<int, int>;
using run = std::tuple<int, int, int>;  // x, y, len

// Time bounds are checked only in optimised builds without the sanitizers.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool release_build = true;
#else
constexpr bool release_build = false;
#endif

// An 8-bit image of w x h pixels whose window may be narrowed.
struct image8 {
    std::vector<uint8_t> px;
    qvimage img{};
    int w, h;
    image8(int w_, int h_) : px(static_cast<size_t>(w_) * h_, 0), w(w_), h(h_)
    {
        qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    }
    void window(int x0, int y0, int x1, int y1) { EXPECT_EQ(qvimage_setwind(&img, x0, y0, x1, y1), 0); }
    uint8_t &at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
};

// A region record in test-owned storage, large enough for its tail.
struct region {
    std::vector<unsigned char> mem;
    explicit region(const qvimage &img, int type, size_t size = QVIMREG_MINSIZE) : mem(size, 0)
    {
        std::memcpy(&r()->image, &img, sizeof img);
        r()->regiontype = type;
        r()->allocsize = size;
    }
    qvimregion *r() { return reinterpret_cast<qvimregion *>(mem.data()); }
    qvimregion *operator->() { return r(); }
    region &at(int x, int y)
    {
        r()->origin = qvxy{x, y};
        return *this;
    }
};

inline region ellipse(const qvimage &img, int cx, int cy, int w, int h, float angle = 0, int neg = 0)
{
    region g(img, QVIMREGELLIPSE | neg);
    g.at(cx, cy)->shape.ellipse = {w, h, angle};
    return g;
}
inline region rectangle(const qvimage &img, int cx, int cy, int w, int h, float angle = 0)
{
    region g(img, QVIMREGRECTANGLE);
    g.at(cx, cy)->shape.rectangle = {w, h, angle};
    return g;
}
inline region window(const qvimage &img, int x, int y, int w, int h)
{
    region g(img, QVIMREGWINDOW);
    g.at(x, y)->shape.window = {w, h};
    return g;
}
inline region polygon(const qvimage &img, int type, int ox, int oy, std::vector<pt> v)
{
    region g(img, type, std::max<size_t>(QVIMREG_MINSIZE, QVIMREG_POLYSIZE(v.size())));
    g.at(ox, oy)->shape.polygon.N = static_cast<int>(v.size());
    auto *p = reinterpret_cast<qvxy *>(g.mem.data() + 476);
    for (size_t i = 0; i < v.size(); ++i) p[i] = qvxy{v[i].first, v[i].second};
    return g;
}
inline region scanlist(const qvimage &img, std::vector<run> runs, int type = QVIMREGSCANLIST)
{
    region g(img, type, std::max<size_t>(QVIMREG_MINSIZE, QVIMREG_SCANSIZE(runs.size())));
    g->shape.scanlist.N = static_cast<int>(runs.size());
    auto *p = reinterpret_cast<qvimregscan *>(g.mem.data() + 476);
    for (size_t i = 0; i < runs.size(); ++i)
        p[i] = qvimregscan{std::get<0>(runs[i]), std::get<1>(runs[i]), std::get<2>(runs[i])};
    return g;
}
inline region annulus(const qvimage &img, int type, int cx, int cy, int ow, int oh, int iw, int ih)
{
    region g(img, type);
    g.at(cx, cy)->shape.annulus = {ow, oh, 0.0f, iw, ih, 0.0f, 0.0f, 0.0f};
    return g;
}

// Outline points in report order.
inline std::vector<pt> outline(const qvimregion *r, int inner = 0, uint32_t flags = 0, qvabort *ab = nullptr)
{
    std::vector<pt> v;
    qvirp_xxboundaryscan(ab, r, [](void *c, int x, int y) { static_cast<std::vector<pt> *>(c)->emplace_back(x, y); },
                         &v, inner, flags);
    return v;
}

inline std::vector<run> runs_of(const qvimregion *r)
{
    std::vector<run> v;
    auto *p = reinterpret_cast<const qvimregscan *>(reinterpret_cast<const unsigned char *>(r) + 476);
    for (int i = 0; i < r->shape.scanlist.N; ++i) v.emplace_back(p[i].x, p[i].y, p[i].len);
    return v;
}

// Converts and returns the runs; status in *status.
inline std::vector<run> convert(const qvimregion *r, int *status = nullptr)
{
    qvimregion *out = nullptr;
    int s = qvirp_xlatetoscanlist(nullptr, r, &out, 0);
    if (status) *status = s;
    std::vector<run> v;
    if (s == 0 && out) {
        EXPECT_EQ(out->regiontype, QVIMREGSCANLIST);
        EXPECT_EQ(out->allocsize, std::max<uint64_t>(QVIMREG_MINSIZE, QVIMREG_SCANSIZE(out->shape.scanlist.N)));
        v = runs_of(out);
    }
    if (s != 0) {
        EXPECT_EQ(out, nullptr);
    }
    qvirp_regionfree(&out);
    return v;
}

inline std::set<pt> pixels_of(const std::vector<run> &runs)
{
    std::set<pt> s;
    for (auto [x, y, len] : runs)
        for (int i = 0; i < len; ++i) s.emplace(x + i, y);
    return s;
}

// Every list the conversion hands back is sorted, disjoint, positive and inside the window.
inline void expect_canonical(const std::vector<run> &runs, const qvxywind &w)
{
    for (size_t i = 0; i < runs.size(); ++i) {
        auto [x, y, len] = runs[i];
        EXPECT_GT(len, 0);
        EXPECT_GE(x, w.nw.x);
        EXPECT_LE(x + len, w.se.x);
        EXPECT_GE(y, w.nw.y);
        EXPECT_LT(y, w.se.y);
        if (i > 0) {
            auto [px, py, pl] = runs[i - 1];
            EXPECT_TRUE(py < y || (py == y && px + pl < x)) << "run " << i;
        }
    }
}

// Each row's leftmost and rightmost outline point on the window's rows,
// clipped to the window: what the scan list of a convex shape holds.
inline std::vector<run> row_extremes(const std::vector<pt> &pts, const qvxywind &w)
{
    std::map<int, std::pair<int, int>> rows;
    for (auto [x, y] : pts) {
        if (y < w.nw.y || y >= w.se.y) continue;
        auto it = rows.find(y);
        if (it == rows.end()) rows[y] = {x, x};
        else it->second = {std::min(it->second.first, x), std::max(it->second.second, x)};
    }
    std::vector<run> out;
    for (auto [y, e] : rows) {
        const int a = std::max(e.first, w.nw.x), b = std::min(e.second, w.se.x - 1);
        if (a <= b) out.emplace_back(a, y, b - a + 1);
    }
    return out;
}

}  // namespace rgt
