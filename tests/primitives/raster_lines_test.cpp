// Bezier curves too steep for the finest parameter step: every call ends, and the pixels
// handed over stay 8-connected from the first control point to the last.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "qv_raster.h"
#include "qv_status.h"

namespace {

// Follows the points as they come: how many, whether each touches the one before
// (sharing a side or a corner, or repeating it), the first and the last.
struct walk {
    int64_t n = 0, gaps = 0;
    int x0 = 0, y0 = 0, x = 0, y = 0;
    static void add(void *ctx, int px, int py)
    {
        auto *w = static_cast<walk *>(ctx);
        if (w->n == 0) w->x0 = px, w->y0 = py;
        else if (std::llabs(int64_t{px} - w->x) > 1 || std::llabs(int64_t{py} - w->y) > 1) ++w->gaps;
        w->x = px, w->y = py;
        ++w->n;
    }
};

}  // namespace

TEST(RasterLines, SteepBezierCurvesStayConnectedAndEnd)
{
    // A parameter step of 1e-6 moves these more than a pixel: the samples are joined by lines.
    const int32_t cases[][8] = {
        {-300000, 5, 300000, -400000, 300000, 400000, -300000, 5},
    };
    for (const auto &c : cases) {
        walk w;
        ASSERT_EQ(pfdraw_bezier(4, c, 4, walk::add, &w), QV_OK);
        EXPECT_EQ(w.gaps, 0);
        // Pixels are (int)(v + 0.5): a negative end lands one pixel towards zero.
        auto pix = [](int32_t v) { return static_cast<int>(v + 0.5); };
        EXPECT_EQ(w.x0, pix(c[0]));
        EXPECT_EQ(w.y0, pix(c[1]));
        EXPECT_EQ(w.x, pix(c[6]));
        EXPECT_EQ(w.y, pix(c[7]));
        // Every pixel of the curve goes to the callback: at least the span of its ends and
        // of its extreme x, at most a few times the control polygon's length.
        EXPECT_GT(w.n, 600000);
        EXPECT_LT(w.n, 20000000);
    }
}
