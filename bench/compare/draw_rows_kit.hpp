// Shapes shared by the drawing rows (rows_draw_modes, rows_draw_thick, rows_draw_thin):
// random line segments, star-shaped vertex lists, a polygon or polyline region over an
// image, the same vertices for OpenCV, and a shape as ours (in a mode) and the peer draw it.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qv_region.h"

namespace drawkit {

struct seg {
    int x0, y0, x1, y1;
};

// n segments with both ends anywhere in a w x w square.
inline std::vector<seg> random_lines(int n, unsigned seed, int w)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> p(0, w - 1);
    std::vector<seg> v;
    for (int i = 0; i < n; ++i) v.push_back({p(rng), p(rng), p(rng), p(rng)});
    return v;
}

// n vertices about (0, 0), alternately r1 and r2 out.
inline std::vector<qvxy> star(int n, double r1, double r2)
{
    std::vector<qvxy> v;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, r = i % 2 ? r2 : r1;
        v.push_back(qvxy{static_cast<int32_t>(std::lround(r * std::cos(a))),
                         static_cast<int32_t>(std::lround(r * std::sin(a)))});
    }
    return v;
}

// A polygon or polyline region over image img with the given vertices (about origin).
inline std::vector<unsigned char> vertex_region(const qvimage &img, int type, const std::vector<qvxy> &v,
                                                qvxy origin)
{
    std::vector<unsigned char> mem(QVIMREG_POLYSIZE(v.size()) + 64, 0);
    auto *r = reinterpret_cast<qvimregion *>(mem.data());
    r->image = img;
    r->regiontype = type;
    r->allocsize = mem.size();
    r->origin = origin;
    r->shape.polygon.N = static_cast<int32_t>(v.size());
    auto *p = reinterpret_cast<qvxy *>(mem.data() + 476);
    for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
    return mem;
}

// The vertices (about origin) as OpenCV points.
inline std::vector<cv::Point> to_cv(const std::vector<qvxy> &v, qvxy origin)
{
    std::vector<cv::Point> p;
    for (const qvxy &q : v) p.emplace_back(origin.x + q.x, origin.y + q.y);
    return p;
}

// A shape drawn by ours in a mode, and by the peer.
struct shape {
    std::string name, peer_name;
    std::function<void(int mode)> ours;
    std::function<void()> peer;
};

}  // namespace drawkit
