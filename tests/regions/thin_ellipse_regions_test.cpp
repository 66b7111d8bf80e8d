// Regions of ellipse shape take their outline from the ellipse rasteriser: thin and
// needle-thin ellipses give regions whose pixels are those of their curve.
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "qv_raster.h"
#include "region_helpers.hpp"

using namespace rgt;

namespace {

std::vector<pt> drawn(double cx, double cy, double w, double h, double angle)
{
    std::vector<pt> v;
    pfdraw_ellipse([](void *c, int x, int y) { static_cast<std::vector<pt> *>(c)->emplace_back(x, y); }, &v, cx, cy,
                   w, h, angle);
    return v;
}

}  // namespace

// An ELLIPSEF region 40 x 1e-20 along the row line y = 29.5 from x 10.25 to 50.25: its
// outline closes along both rows the line divides, between the columns of the ends,
// and those pixels are the region.
TEST(ThinEllipseRegions, NeedleRegionIsItsClosedOutline)
{
    image8 im(64, 64);
    for (float h : {1e-20f, 1e-13f, 1e-30f}) {
        SCOPED_TRACE(h);
        region ef(im.img, QVIMREGELLIPSEF);
        ef.at(30, 30)->shape.ellipsef = {{0.25f, -0.5f}, 40.0f, h, 0.0f};
        const std::vector<pt> line = outline(ef.r());
        EXPECT_EQ(line, drawn(30.25, 29.5, 40, h, 0));
        ASSERT_EQ(line.size(), 82u);
        // Closed: the last pixel touches the first.
        EXPECT_LE(std::abs(line.back().first - line.front().first), 1);
        EXPECT_LE(std::abs(line.back().second - line.front().second), 1);
        std::set<pt> want;
        for (int x = 10; x <= 50; ++x) {
            want.emplace(x, 29);
            want.emplace(x, 30);
        }
        EXPECT_EQ(std::set<pt>(line.begin(), line.end()), want);
        int status = -1;
        EXPECT_EQ(pixels_of(convert(ef.r(), &status)), want);
        EXPECT_EQ(status, 0);
    }
}

// An ELLIPSEF region whose curve leaves its first pixel and comes straight back into it:
// its outline goes on round the ellipse, and the region holds the whole filled shape.
TEST(ThinEllipseRegions, RegionWhoseCurveComesBackAtOnceIsWhole)
{
    image8 im(64, 64);
    region ef(im.img, QVIMREGELLIPSEF);
    ef.at(35, 28)->shape.ellipsef = {{0.032001411948201f, 0.915007209844756f}, 23.409326947148287f,
                                     5.7953734116457563f, 3.605828208398421f};
    const std::vector<pt> line = outline(ef.r());
    EXPECT_EQ(line, drawn(35.0f + 0.032001411948201f, 28.0f + 0.915007209844756f, 23.409326947148287f,
                          5.7953734116457563f, 3.605828208398421f));
    ASSERT_GT(line.size(), 60u);
    // Across the columns of its curve, 24.45 .. 45.61.
    const auto [lo, hi] = std::minmax_element(line.begin(), line.end());
    EXPECT_EQ(lo->first, 24);
    EXPECT_EQ(hi->first, 46);
    int status = -1;
    const std::set<pt> got = pixels_of(convert(ef.r(), &status));
    EXPECT_EQ(status, 0);
    // Convex: each row from its leftmost to its rightmost outline pixel.
    EXPECT_EQ(got, pixels_of(row_extremes(line, qvxywind{{0, 0}, {64, 64}})));
    EXPECT_GT(got.size(), 100u);
}

// An ELLIPSE region 1100 x 12 spans the columns of its curve, 50.4 .. 1149.6 (the
// integer tracer, whose rounding carried it to 52 .. 1185, is not used for it).
TEST(ThinEllipseRegions, ThinRegionSpansItsCurve)
{
    image8 im(1200, 40);
    region e = ellipse(im.img, 600, 20, 1100, 12, 0.0f);
    int32_t box[4] = {};
    ASSERT_EQ(qvirp_regionbounds(e.r(), box, 0), 1);
    std::vector<pt> line = outline(e.r());
    ASSERT_FALSE(line.empty());
    const auto [lo, hi] = std::minmax_element(line.begin(), line.end());
    EXPECT_EQ(lo->first, 50);
    EXPECT_EQ(hi->first, 1150);
    EXPECT_EQ(box[0], 50);
}
