// Checks shared by the neighbourhood operation tests: an expected image built
// from a per-pixel rule on the computed interior, with the border either
// zero or repeating the nearest computed pixel.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tests/ops/ops_helpers.hpp"

namespace qvtest {

// Compares dst (window at dx, dy) with rule(x, y, c) on columns h1 .. w-1-h2
// and rows h1 .. h-1-h2 of a w x h window; the rest is 0 or the nearest
// computed pixel. Returns the number of mismatches (the first few reported).
inline int expect_neighbourhood(const mem &dst, int w, int h, int pixies, int h1, int h2, bool replicate,
                                const std::function<double(int, int, int)> &rule, int dx = 0, int dy = 0,
                                double tol = 0)
{
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < pixies; ++c) {
                const bool inner = x >= h1 && x <= w - 1 - h2 && y >= h1 && y <= h - 1 - h2;
                double want;
                if (inner) want = rule(x, y, c);
                else if (!replicate) want = 0;
                else {
                    const int cx = x < h1 ? h1 : x > w - 1 - h2 ? w - 1 - h2 : x;
                    const int cy = y < h1 ? h1 : y > h - 1 - h2 ? h - 1 - h2 : y;
                    want = rule(cx, cy, c);
                }
                const double got = dst.get(x + dx, y + dy, c);
                if (std::fabs(got - want) > tol) {
                    if (++bad <= 5) ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << got << " != " << want;
                }
            }
    return bad;
}

// Random-looking but reproducible fill within the bits in use.
inline void noise(mem &m, uint32_t seed)
{
    uint32_t s = seed * 2654435761u + 12345u;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            for (int c = 0; c < m.pixies; ++c) {
                s = s * 1664525u + 1013904223u;
                if (m.type == 16 || m.type == 32) m.set(x, y, ((s >> 8) % 10000) / 10000.0, c);
                else m.set(x, y, (s >> 7) & m.max(), c);
            }
}

// Abort record that answers the n-th call (1-based) with answers[n-1], 0 after.
struct abort_seq {
    qvabort base;
    std::vector<int> answers;
    std::vector<std::pair<int, int>> calls;
    static int f(qvabort *self, int a, int b)
    {
        auto *me = reinterpret_cast<abort_seq *>(self);
        me->calls.push_back({a, b});
        const size_t n = me->calls.size();
        return n <= me->answers.size() ? me->answers[n - 1] : 0;
    }
    explicit abort_seq(std::vector<int> a) : base{f}, answers(std::move(a)) {}
    qvabort *get() { return &base; }
};

}  // namespace qvtest
