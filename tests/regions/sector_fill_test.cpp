// Sectors (and other filled shapes) whose outline passes a pixel twice: the
// shape is the outline and every pixel it closes off from the outside. The
// conversion works on the outline's row stretches, so its cost follows the
// outline's length rather than the area of its box; these tests hold its
// pixels to a plain flood fill of the outline drawn into an image of the box,
// and its cost to a small bound on sectors whose box holds billions of pixels.
#include <algorithm>
#include <climits>
#include <ctime>
#include <random>

#include "qv_region_ops.h"
#include "region_helpers.hpp"

using namespace rgt;

namespace {

struct sector_case {
    int ow, oh;
    float oangle;
    int iw, ih;
    float iangle, start, end;
};

region sector(const qvimage &img, int cx, int cy, const sector_case &c, int neg = 0)
{
    region g(img, QVIMREGANNULUSARC | neg);
    g.at(cx, cy)->shape.annulusarc = {c.ow, c.oh, c.oangle, c.iw, c.ih, c.iangle, c.start, c.end};
    return g;
}

// The pixels of a shape by the plain rule: its outline drawn into an image of
// its box with a free pixel all round, the outside grown from the corner over
// side-sharing pixels off the outline, everything else in the window kept.
// Also says whether the outline passed some pixel twice.
std::vector<run> flood_reference(qvimregion *r, bool *twice)
{
    const std::vector<pt> pts = outline(r, 0, QVIRP_OWNSHAPE);
    *twice = false;
    if (pts.empty()) return {};
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (auto [x, y] : pts) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    const int64_t bw = int64_t{x1} - x0 + 3, bh = int64_t{y1} - y0 + 3;
    std::vector<uint8_t> cell(static_cast<size_t>(bw * bh), 0);  // 1 outline, 2 outside
    auto at = [&](int64_t x, int64_t y) -> uint8_t & { return cell[static_cast<size_t>(y * bw + x)]; };
    for (auto [x, y] : pts) {
        uint8_t &c = at(int64_t{x} - x0 + 1, int64_t{y} - y0 + 1);
        if (c) *twice = true;
        c = 1;
    }
    std::vector<std::pair<int64_t, int64_t>> stack{{0, 0}};
    at(0, 0) = 2;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        const int64_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= bw || ny[k] >= bh || at(nx[k], ny[k])) continue;
            at(nx[k], ny[k]) = 2;
            stack.emplace_back(nx[k], ny[k]);
        }
    }
    const qvxywind w = r->image.window;
    std::vector<run> out;
    for (int y = std::max<int>(w.nw.y, y0); y < std::min<int>(w.se.y, y1 + 1); ++y) {
        int start = INT_MIN;
        for (int x = std::max<int>(w.nw.x, x0); x <= std::min<int>(w.se.x - 1, x1) + 1; ++x) {
            const bool in = x <= std::min<int>(w.se.x - 1, x1) && at(int64_t{x} - x0 + 1, int64_t{y} - y0 + 1) != 2;
            if (in && start == INT_MIN) start = x;
            if (!in && start != INT_MIN) {
                out.emplace_back(start, y, x - start);
                start = INT_MIN;
            }
        }
    }
    return out;
}

}  // namespace

// Thin sectors (the inner arc on or next to the outer one), turned and not,
// over a whole image and over a narrow window, and the ends of the shapes
// inside and outside the window: the same pixels as the flood fill of their
// outline, and the complement of those for a negative sector.
TEST(SectorFill, OutlinesPassingAPixelTwiceAreFilledFromOutside)
{
    image8 im(160, 120);
    const sector_case table[] = {
        {3000, 3, 0.3f, 2980, 1, 0.3f, 0.1f, 6.0f},
        {3000, 3, 0.0f, 2998, 1, 0.0f, 1.5707964f, 4.712389f},
        {900, 40, -0.7f, 898, 38, -0.7f, -2.0f, 2.5f},
        {400, 400, 0.0f, 200, 1, 0.0f, 0.1f, 6.0f},
        {500, 300, 1.2f, 499, 299, 1.1f, 3.0f, 1.0f},
        {60, 9, 0.4f, 61, 7, 0.5f, 0.0f, 6.3f},
    };
    std::mt19937 rng(99);
    int passed_twice = 0;
    for (const sector_case &c : table) {
        for (int pass = 0; pass < 4; ++pass) {
            qvimage img = im.img;
            if (pass & 1) {
                const int x0 = std::uniform_int_distribution<int>(0, 70)(rng);
                const int y0 = std::uniform_int_distribution<int>(0, 50)(rng);
                ASSERT_EQ(qvimage_setwind(&img, x0, y0, x0 + 40 + int(rng() % 40), y0 + 30 + int(rng() % 30)), 0);
            }
            const int cx = pass < 2 ? 80 : std::uniform_int_distribution<int>(-200, 360)(rng);
            const int cy = pass < 2 ? 60 : std::uniform_int_distribution<int>(-100, 220)(rng);
            region g = sector(img, cx, cy, c);
            SCOPED_TRACE(::testing::Message() << c.ow << " x " << c.oh << " pass " << pass);
            bool twice = false;
            const std::vector<run> want = flood_reference(g.r(), &twice);
            passed_twice += twice;
            int status = -1;
            const std::vector<run> got = convert(g.r(), &status);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(got, want);
            region n = sector(img, cx, cy, c, QVIMREGNEGATIVE);
            const std::set<pt> in = pixels_of(want);
            std::set<pt> rest;
            for (int y = img.window.nw.y; y < img.window.se.y; ++y)
                for (int x = img.window.nw.x; x < img.window.se.x; ++x)
                    if (!in.count({x, y})) rest.emplace(x, y);
            EXPECT_EQ(pixels_of(convert(n.r())), rest);
        }
    }
    // The table is about outlines that pass a pixel twice.
    EXPECT_GE(passed_twice, 16);
}

// Sectors whose box holds billions of pixels (one of them more than 2^31),
// turned and not, with the inner arc touching the outer: converted in a few
// hundredths of a second, with status 0, and with the pixels the same shape
// has in a wider window, clipped.
TEST(SectorFill, SectorsWithHugeBoxesAreQuick)
{
    struct huge_case {
        int iw, ih;  // image
        sector_case s;
    } table[] = {
        {64, 64, {150000, 3, 0.3f, 149000, 1, 0.3f, 0.1f, 6.0f}},
        {64, 64, {200000, 3, 0.3f, 199000, 1, 0.3f, 0.1f, 6.0f}},
        {64, 64, {100000, 30, 0.3f, 99000, 1, 0.3f, 0.1f, 6.0f}},
        {640, 480, {40000, 40000, 0.0f, 20000, 1, 0.0f, 0.1f, 6.0f}},
        {640, 480, {47343, 59371, 0.2f, 47343, 1, 0.2f, 0.1f, 6.0f}},
    };
    for (const huge_case &c : table) {
        SCOPED_TRACE(::testing::Message() << c.s.ow << " x " << c.s.oh);
        image8 im(c.iw, c.ih);
        region g = sector(im.img, c.iw / 2, c.ih / 2, c.s);
        int32_t area = -1;
        int status = -1;
        std::vector<run> runs;
        const std::clock_t start = std::clock();
        EXPECT_EQ(qvirp_regionarea(g.r(), &area), 0);
        runs = convert(g.r(), &status);
        const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_EQ(status, 0);
        if (release_build) {
            EXPECT_LT(cpu, 1.0);  // about 0.02 to 0.05 s on a quiet machine
        }
        int64_t sum = 0;
        for (auto [x, y, len] : runs) sum += len;
        EXPECT_EQ(area, sum);
        EXPECT_GT(area, 0);
        // The same shape over an image twice as large in each direction, its
        // window the first image's place: the runs do not depend on how much of
        // the shape the window shows.
        image8 wide(2 * c.iw, 2 * c.ih);
        wide.window(c.iw / 2, c.ih / 2, c.iw / 2 + c.iw, c.ih / 2 + c.ih);
        region h = sector(wide.img, c.iw / 2 + c.iw / 2, c.ih / 2 + c.ih / 2, c.s);
        std::vector<run> moved;
        for (auto [x, y, len] : runs) moved.emplace_back(x + c.iw / 2, y + c.ih / 2, len);
        EXPECT_EQ(convert(h.r()), moved);
    }
}

// The longest sector, turned so that its box holds about 8 * 10^13 pixels
// and its outline about 4 * 10^7: its pixel count (refused before, its box
// being too large to fill) in about a second of processor time on a quiet
// machine (bounded at 15, a margin no busy machine takes): a band two or three
// pixels high across the window.
TEST(SectorFill, LongestTurnedSectorCostsItsOutline)
{
    image8 im(640, 480);
    const int S = (1 << 24) - 1;
    region g = sector(im.img, 320, 240, {S, 3, 0.3f, S - 2, 1, 0.3f, 0.1f, 6.0f});
    int32_t area = -1;
    const std::clock_t start = std::clock();
    EXPECT_EQ(qvirp_regionarea(g.r(), &area), 0);
    const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
    if (release_build) {
        EXPECT_LT(cpu, 15.0);
    }
    EXPECT_GT(area, 2 * 500);
    EXPECT_LT(area, 4 * 640);
}
