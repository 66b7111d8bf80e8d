// Filled polygons, sectors, lens rectangles and paths: which pixels the fill
// gives does not depend on the window (a region's pixels are the shape's,
// clipped), the fill from the outside is taken whenever the outline visits a
// pixel twice anywhere, and the cost follows the outline and the window's
// rows, not the shape's box.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "call_cost.hpp"
#include "region_helpers.hpp"

using namespace rgt;

namespace {

// The runs of a whole-image list that fall inside a window.
std::vector<run> clipped(const std::vector<run> &all, const qvxywind &w)
{
    std::vector<run> out;
    for (auto [x, y, len] : all) {
        if (y < w.nw.y || y >= w.se.y) continue;
        const int a = std::max(x, w.nw.x), b = std::min(x + len, w.se.x);
        if (a < b) out.emplace_back(a, y, b - a);
    }
    return out;
}

// The pixels by the plain rule for outlines that visit a pixel twice: the
// outline drawn into an image of its box with a free pixel all round, the
// outside grown from the corner over side-sharing pixels off the outline,
// everything else kept, clipped to the window. *twice: whether some outline
// pixel came twice.
std::vector<run> outside_reference(const qvimregion *r, bool *twice)
{
    const std::vector<pt> pts = outline(r, 0, QVIRP_OWNSHAPE);
    *twice = false;
    if (pts.empty()) return {};
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (auto [x, y] : pts) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    const int64_t bw = int64_t{x1} - x0 + 3, bh = int64_t{y1} - y0 + 3;
    // Cells by index (row-major, one cell of margin round the box): 1
    // outline, 2 outside. Plain indexing keeps the flood quick in unoptimised
    // builds, where the boxes of the larger shapes hold a million cells.
    std::vector<uint8_t> cell(static_cast<size_t>(bw * bh), 0);
    uint8_t *const c = cell.data();
    auto at = [&](int64_t x, int64_t y) -> uint8_t & { return c[y * bw + x]; };
    for (auto [x, y] : pts) {
        uint8_t &v = at(int64_t{x} - x0 + 1, int64_t{y} - y0 + 1);
        if (v) *twice = true;
        v = 1;
    }
    // Each cell is pushed at most once; the stack is left uninitialised and indexed
    // through a plain pointer, as the cells are.
    const std::unique_ptr<int64_t[]> stack_cells(new int64_t[static_cast<size_t>(bw * bh)]);
    int64_t *const stack = stack_cells.get();
    int64_t top = 0;
    stack[top++] = 0;
    c[0] = 2;
    while (top > 0) {
        const int64_t i = stack[--top];
        const int64_t x = i % bw;
        if (x > 0 && !c[i - 1]) c[i - 1] = 2, stack[top++] = i - 1;
        if (x + 1 < bw && !c[i + 1]) c[i + 1] = 2, stack[top++] = i + 1;
        if (i >= bw && !c[i - bw]) c[i - bw] = 2, stack[top++] = i - bw;
        if (i + bw < bw * bh && !c[i + bw]) c[i + bw] = 2, stack[top++] = i + bw;
    }
    const qvxywind w = r->image.window;
    std::vector<run> out;
    for (int y = std::max<int>(w.nw.y, y0); y < std::min<int>(w.se.y, y1 + 1); ++y) {
        int start = INT_MIN;
        const int last = std::min<int>(w.se.x - 1, x1);
        for (int x = std::max<int>(w.nw.x, x0); x <= last + 1; ++x) {
            const bool in = x <= last && at(int64_t{x} - x0 + 1, int64_t{y} - y0 + 1) != 2;
            if (in && start == INT_MIN) start = x;
            if (!in && start != INT_MIN) {
                out.emplace_back(start, y, x - start);
                start = INT_MIN;
            }
        }
    }
    return out;
}

// The parity rule on the outline's pixels, row by row, for outlines that
// visit no pixel twice: a row's stretches of side-by-side outline pixels; a
// stretch that meets exactly one stretch of the row above and one of the
// row below switches inside and outside; an unpaired last switch runs on to
// the outline's last column.
std::vector<run> parity_reference(const qvimregion *r)
{
    const std::vector<pt> pts = outline(r, 0, QVIRP_OWNSHAPE);
    std::map<int, std::set<int>> rows;
    int maxx = INT_MIN;
    for (auto [x, y] : pts) rows[y].insert(x), maxx = std::max(maxx, x);
    auto stretches = [&](int y) {
        std::vector<std::pair<int, int>> v;
        auto it = rows.find(y);
        if (it == rows.end()) return v;
        for (int x : it->second) {
            if (!v.empty() && v.back().second + 1 == x) v.back().second = x;
            else v.emplace_back(x, x);
        }
        return v;
    };
    auto meets = [](const std::vector<std::pair<int, int>> &v, std::pair<int, int> s) {
        int n = 0;
        for (auto t : v) n += t.first <= s.second + 1 && t.second >= s.first - 1;
        return n;
    };
    const qvxywind w = r->image.window;
    std::vector<run> out;
    auto push = [&](int64_t a, int64_t b, int y) {
        a = std::max<int64_t>(a, w.nw.x), b = std::min<int64_t>(b, w.se.x - 1);
        if (a <= b) out.emplace_back(int(a), y, int(b - a + 1));
    };
    for (int y = w.nw.y; y < w.se.y; ++y) {
        const auto cur = stretches(y), up = stretches(y - 1), dn = stretches(y + 1);
        bool inside = false;
        int64_t start = cur.empty() ? 0 : cur[0].first;
        for (size_t k = 0; k < cur.size(); ++k) {
            if (cur.size() > 1 && meets(up, cur[k]) == 1 && meets(dn, cur[k]) == 1) inside = !inside;
            if (k + 1 == cur.size()) {
                push(start, inside ? maxx : cur[k].second, y);
            } else if (!inside) {
                push(start, cur[k].second, y);
                start = cur[k + 1].first;
            }
        }
    }
    return out;
}

int rnd(std::mt19937 &g, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
float rndf(std::mt19937 &g, double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(g)); }

region random_polygon(const qvimage &img, std::mt19937 &g, int reach)
{
    std::vector<pt> v(static_cast<size_t>(rnd(g, 3, 11)));
    for (pt &p : v) p = {rnd(g, -reach, reach), rnd(g, -reach, reach)};
    // Drawn one by one (the order of a call's arguments is the compiler's choice).
    const int y = rnd(g, 20, 140), x = rnd(g, 20, 180);
    return polygon(img, QVIMREGPOLYGON, x, y, v);
}

// A thin sector turned at random: its inner arc on or next to the outer one.
region thin_sector(const qvimage &img, std::mt19937 &g)
{
    region s(img, QVIMREGANNULUSARC);
    const int ow = rnd(g, 20, 600), oh = rnd(g, 1, 6), iw = ow - rnd(g, 0, 4), ih = std::max(0, oh - rnd(g, 0, 3));
    const float a = rndf(g, -3.2, 3.2);
    s.at(rnd(g, -50, 250), rnd(g, -40, 200))->shape.annulusarc = {ow,           oh, a, iw, ih, a + rndf(g, -0.05, 0.05),
                                                                  rndf(g, -7, 7), rndf(g, -7, 7)};
    return s;
}

struct path_owner {
    qvimregion *p = nullptr;
    ~path_owner() { qvirp_regionfree(&p); }
};

// Edges spanning nearly the whole range of coordinates.
constexpr int kFar = 16777000;

// n vertices spread at random over the range (xorshift64 from
// 0x9E3779B97F4A7C15 + 1, x then y each s % 33554001 - kFar).
std::vector<pt> spread_vertices(int n)
{
    uint64_t s = 0x9E3779B97F4A7C15ull + 1;
    std::vector<pt> v;
    auto next = [&] {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return int(int64_t(s % 33554001u) - kFar);
    };
    for (int i = 0; i < n; ++i) {
        const int x = next();
        v.emplace_back(x, next());
    }
    return v;
}

// A star of n vertices, each `step` n-ths of a turn from the one before.
std::vector<pt> star_vertices(int n, int step, double radius)
{
    std::vector<pt> v;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k * step / n;
        v.emplace_back(int(std::lround(radius * std::cos(a))), int(std::lround(radius * std::sin(a))));
    }
    return v;
}

}  // namespace

// The star of 11 vertices whose outline crosses itself: whatever the window,
// its rows hold what the same rows of the whole image hold, and that is the
// fill from the outside (the outline visits pixels twice).
TEST(FillRule, StarPolygonGivesTheSameRowsInEveryWindow)
{
    image8 im(1300, 1400);
    const std::vector<pt> star = {{356, 0},   {147, 323}, {-233, 269}, {147, -323}, {299, 192},  {-233, 269},
                                  {299, 192}, {299, -192}, {147, 323}, {-233, -269}, {-50, -352}};
    region whole = polygon(im.img, QVIMREGPOLYGON, 858, 1023, star);
    const std::vector<run> all = convert(whole.r());
    bool twice = false;
    EXPECT_EQ(all, outside_reference(whole.r(), &twice));
    EXPECT_TRUE(twice);
    const int windows[][4] = {{473, 690, 1117, 812}, {473, 690, 1117, 1000}, {0, 0, 1300, 1400}};
    for (const auto &wd : windows) {
        SCOPED_TRACE(::testing::Message() << "rows " << wd[1] << " to " << wd[3] - 1);
        qvimage img = im.img;
        ASSERT_EQ(qvimage_setwind(&img, wd[0], wd[1], wd[2], wd[3]), 0);
        region g = polygon(img, QVIMREGPOLYGON, 858, 1023, star);
        EXPECT_EQ(convert(g.r()), clipped(all, img.window));
    }
    // The closed-off part reaches the narrow window's rows: 33,226 pixels of
    // the outline's crossings and 351 more.
    int64_t n = 0;
    for (auto [x, y, len] : clipped(all, qvxywind{{473, 690}, {1117, 812}})) n += len;
    EXPECT_EQ(n, 33226 + 351);
    EXPECT_TRUE(pixels_of(all).count({946, 793}));
}

// Random self-crossing polygons (small, and large enough that most of their
// rows are passed over by the fill) and thin turned sectors, each in a
// random window: the whole image's pixels clipped. Where the outline visits a
// pixel twice the pixels are those of the fill from the outside.
TEST(FillRule, RandomPolygonsAndThinSectorsInRandomWindows)
{
    image8 im(220, 170);
    std::mt19937 g(58);
    int twice_seen = 0;
    for (int i = 0; i < 360; ++i) {
        const int kind = i % 3;
        region whole = kind == 0 ? random_polygon(im.img, g, 120)
                       : kind == 1 ? random_polygon(im.img, g, 500)
                                   : thin_sector(im.img, g);
        int status = -1;
        const std::vector<run> all = convert(whole.r(), &status);
        ASSERT_EQ(status, 0) << i;
        bool twice = false;
        const std::vector<run> ref = outside_reference(whole.r(), &twice);
        if (twice) {
            ++twice_seen;
            EXPECT_EQ(all, ref) << i;
        }
        qvimage img = im.img;
        const int x0 = rnd(g, 0, 200), y0 = rnd(g, 0, 160);
        ASSERT_EQ(qvimage_setwind(&img, x0, y0, rnd(g, x0 + 1, 220), rnd(g, y0 + 1, 170)), 0);
        region part(img, whole->regiontype, whole.mem.size());
        std::memcpy(part.mem.data() + sizeof(qvimage), whole.mem.data() + sizeof(qvimage),
                    whole.mem.size() - sizeof(qvimage));
        EXPECT_EQ(convert(part.r()), clipped(all, img.window)) << i;
    }
    EXPECT_GT(twice_seen, 100);
}

// Today's pixels, kept: shapes whose outline lies on the image's rows (so
// that no window cut them before) give the same pixels as before: polygons
// and paths the runs the fills before this one gave, summed into one digest
// per kind (their outlines are exact in every build); lens rectangles and
// sectors (whose outline's rounding may differ from build to build) the
// parity rule where the outline visits no pixel twice and the fill from the
// outside where it does.
TEST(FillRule, PixelsOfRandomShapesAsBefore)
{
    image8 im(160, 140);
    std::mt19937 g(2026);
    uint64_t digest[4] = {1469598103934665603ull, 1469598103934665603ull, 1469598103934665603ull,
                          1469598103934665603ull};
    int counted[4] = {};
    for (int i = 0; i < 1600; ++i) {
        const int kind = i % 4;
        path_owner path;
        region shape(im.img, QVIMREGLENSRECT);
        qvimregion *r = shape.r();
        if (kind == 0) {
            shape = random_polygon(im.img, g, 55);
            r = shape.r();
        } else if (kind == 1) {
            const qvimreglensrect lens = {{rndf(g, 0, 1), rndf(g, 0, 1)}, rndf(g, 1, 90), rndf(g, 1, 90), rndf(g, -7, 7), 0,
                                          rndf(g, -400, 400), rndf(g, -400, 400), 0, rndf(g, -1.5, 1.5)};
            const int y = rnd(g, 30, 110), x = rnd(g, 30, 130);
            shape.at(x, y)->shape.lensrect = lens;
        } else if (kind == 2) {
            shape = region(im.img, QVIMREGANNULUSARC);
            r = shape.r();
            const int ow = rnd(g, 2, 120), oh = rnd(g, 1, 120);
            const qvimregannulus arc = {ow, oh, rndf(g, -4, 4), rnd(g, 0, ow), rnd(g, 0, oh), rndf(g, -4, 4), rndf(g, -7, 7), rndf(g, -7, 7)};
            const int y = rnd(g, 20, 120), x = rnd(g, 20, 140);
            shape.at(x, y)->shape.annulusarc = arc;
        } else {
            int32_t xy[2] = {rnd(g, 10, 150), rnd(g, 10, 130)};
            ASSERT_EQ(qvirp_pathcreate(&path.p, xy), 0);
            for (int k = rnd(g, 1, 30); k > 0; --k) {
                xy[0] = rnd(g, 1, 158), xy[1] = rnd(g, 1, 138);
                ASSERT_EQ(qvirp_pathextend(&path.p, xy), 0);
            }
            std::memcpy(&path.p->image, &im.img, sizeof im.img);
            r = path.p;
        }
        int32_t box[4];
        if (qvirp_regionbounds(r, box, 0) != 1 || box[1] < 1 || box[3] > im.h - 1) continue;
        int status = -1;
        const std::vector<run> runs = convert(r, &status);
        ASSERT_EQ(status, 0) << i;
        ++counted[kind];
        if (kind == 1 || kind == 2) {
            bool twice = false;
            const std::vector<run> outside = outside_reference(r, &twice);
            EXPECT_EQ(runs, twice ? outside : parity_reference(r)) << i;
            continue;
        }
        for (auto [x, y, len] : runs)
            for (int v : {x, y, len}) digest[kind] = (digest[kind] ^ uint32_t(v)) * 1099511628211ull;
    }
    const uint64_t before[4] = {0x28232350b5372801ull, 0, 0, 0x26c551ae4f6f507dull};
    for (int k = 0; k < 4; ++k) {
        EXPECT_GT(counted[k], 100) << k;
        if (k == 0 || k == 3) {
            EXPECT_EQ(digest[k], before[k]) << k << ": " << std::hex << digest[k];
        }
    }
}

// Lens rectangles of four million outline points whose scan lists are empty
// on their small images: one whose points are repeats of one far point (in
// about half a second on a quiet machine, bounded at ten times that, and a few
// megabytes), and one whose points nearly all
// jump (no two in a row side by side), most of them onto one far row (without
// some tens of bytes per point).
TEST(FillRule, LensRectanglesOfManyPointsAreCheap)
{
    struct lens_case {
        const char *name;
        int size, wx0, wy0, ox, oy;
        qvimreglensrect shape;
        double seconds;
    };
    const lens_case cases[] = {
        {"repeated points", 10, 0, 0, 862, 1098,
         {{0.897f, 0.383f}, 24000, 49200, 4.67388f, 0, -159200, -98300, 0, 0.939817f}, 5.0},
        {"jumping points", 27, 21, 25, 12, 8,
         {{0.7818025946617126f, 0.6572555899620056f}, 1590.7828369140625f, 1009.037109375f, 3.1264796257019043f, 0,
          -9431.0830078125f, -8134.1953125f, 0, 0.5659619569778442f},
         10.0},
    };
    for (const lens_case &lc : cases) {
        SCOPED_TRACE(lc.name);
        image8 im(lc.size, lc.size);
        im.window(lc.wx0, lc.wy0, lc.size, lc.wy0 ? lc.wy0 + 1 : lc.size);
        region lens(im.img, QVIMREGLENSRECT);
        lens.at(lc.ox, lc.oy)->shape.lensrect = lc.shape;
        int status = -1;
        std::vector<run> runs;
        const callcost::cost c = callcost::of([&] { runs = convert(lens.r(), &status); });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(runs.empty());
        if (callcost::bounded) {
            EXPECT_LT(c.cpu_seconds, lc.seconds);
            EXPECT_LT(c.peak_rise_kib, 100 * 1024);
        }
    }
}

// Long random walks as paths (glibc's rand() after srand(7)): 60,026 and
// 119,680 chain steps whose box spans thousands of pixels each way, filled
// in a window of a small image nine times each well within a second.
TEST(FillRule, LongPathsCostTheirOutline)
{
    image8 im(160, 16);
    im.window(1, 4, 154, 13);
    for (const int segments : {400, 800}) {
        SCOPED_TRACE(segments);
        path_owner path;
        int32_t xy[2] = {0, 0};
        ASSERT_EQ(qvirp_pathcreate(&path.p, xy), 0);
        std::srand(7);
        for (int i = 0; i < segments; ++i) {
            xy[0] += std::rand() % 601 - 300;
            xy[1] += (std::rand() % 601 - 300) / 4;
            ASSERT_EQ(qvirp_pathextend(&path.p, xy), 0);
        }
        path.p->origin = qvxy{90, 21};
        std::memcpy(&path.p->image, &im.img, sizeof im.img);
        std::vector<run> runs;
        const callcost::cost c = callcost::of([&] {
            for (int k = 0; k < 9; ++k) runs = convert(path.p);
        });
        if (callcost::bounded) {
            EXPECT_LT(c.cpu_seconds, segments == 400 ? 0.5 : 1.0);
        }
        EXPECT_EQ(path.p->shape.path.N, segments == 400 ? 60026 : 119680);
        const std::vector<run> want = {{27, 4, 4},  {31, 5, 3},  {34, 6, 4},  {38, 7, 4}, {42, 8, 3},
                                       {45, 9, 4},  {49, 10, 3}, {52, 11, 4}, {56, 12, 4}};
        EXPECT_EQ(runs, want);
    }
}

// Polygons whose edges run side by side or cross over millions of rows, and
// polygons of many long edges crossing each other: their scan lists, areas
// and moments on a small image cost their edges' pairs and the window's rows
// (well within a second each, and some megabytes), not the rows where edges
// come close, and give the pixels they gave when those rows were all worked.
TEST(FillRule, PolygonsOfLongCloseEdgesCostTheirEdges)
{
    const int F = kFar;
    std::vector<pt> comb, diagonals;
    for (int k = 0; k < 12; ++k) comb.emplace_back(k, k % 2 ? F : -F);
    for (int k = 0; k < 6; ++k) diagonals.push_back({-F, -F + 2 * k}), diagonals.push_back({F, F + 2 * k});
    // A star's outline walked twice: each edge and its copy run together
    // along all their rows.
    const std::vector<pt> star = star_vertices(290, 191, 8399360);
    std::vector<pt> star_twice = star;
    star_twice.insert(star_twice.end(), star.begin(), star.end());
    struct polygon_case {
        const char *name;
        int origin;
        std::vector<pt> vertices;
        int64_t pixels;
        double seconds;
    };
    const polygon_case cases[] = {
        {"spike of two vertices", 0, {{0, -F}, {0, F}}, 64, 0.5},
        {"spike of two vertices", 32, {{0, -F}, {0, F}}, 64, 0.5},
        {"spike of three vertices", 0, {{0, -F}, {1, F}, {2, -F}}, 65, 0.5},
        {"comb of twelve", 0, comb, 578, 0.5},
        {"crossing diagonals", 0, {{-F, -F}, {F, F}, {-F, -F + 2}, {F, F + 2}}, 189, 0.5},
        {"twelve diagonals", 0, diagonals, 649, 0.5},
        {"128 spread vertices", 32, spread_vertices(128), 4096, 0.5},
        {"512 spread vertices", 32, spread_vertices(512), 4096, 0.5},
        {"1024 spread vertices", 32, spread_vertices(1024), 4096, 1.0},
        // Under the sanitizers (no cost bound) a star of 257 points: the same kind of
        // crossings through the same code, at a sixteenth of the pairs (its three calls
        // took some 40 s there).
        {callcost::bounded ? "star of 1025" : "star of 257", 32,
         callcost::bounded ? star_vertices(1025, 511, 100000) : star_vertices(257, 127, 100000), 4096, 2.0},
        {"star of 290 walked twice", 0, star_twice, 4096, 0.5},
        {"star of 290 walked twice", 32, star_twice, 4096, 0.5},
    };
    image8 im(64, 64);
    for (const polygon_case &pc : cases) {
        SCOPED_TRACE(::testing::Message() << pc.name << " at " << pc.origin);
        region g = polygon(im.img, QVIMREGPOLYGON, pc.origin, pc.origin, pc.vertices);
        int status = -1, area_status = -1, moments_status = -1;
        std::vector<run> runs;
        int32_t area = -1;
        double m[QV_MOMENTS_COUNT];
        const callcost::cost c = callcost::of([&] {
            runs = convert(g.r(), &status);
            area_status = qvirp_regionarea(g.r(), &area);
            moments_status = qvirp8_moments(nullptr, g.r(), 0, m);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(area_status, 0);
        EXPECT_EQ(moments_status, 0);
        int64_t n = 0;
        for (auto [x, y, len] : runs) n += len;
        EXPECT_EQ(n, pc.pixels);
        EXPECT_EQ(area, pc.pixels);
        if (callcost::bounded) {
            // Ten times the case's time: a busy machine slows a call by a few times,
            // a cost that grows with the rows by millions.
            EXPECT_LT(c.cpu_seconds, 10 * pc.seconds);
            EXPECT_LT(c.peak_rise_kib, 100 * 1024);
        }
    }
}

// Thin spikes to a far vertex at an angle, whose two long edges run within
// a few pixels of each other while stepping differently every few rows:
// such rows are stepped one by one at some nanoseconds each, with no memory
// per row (the row work they took before cost over 2 s and 30 MB for the
// first). Full size, 2^25 rows, in optimised builds; a sixteenth under the
// sanitizers. The pixels are those the fill gave before.
TEST(FillRule, ThinSpikesAtAnAngleCostTheirRowsLittle)
{
    struct spike_case {
        const char *name;
        int ox, oy;
        std::vector<pt> vertices;
        int64_t pixels, pixels_sixteenth;
    };
    const spike_case cases[] = {
        {"from a short edge along a row", 32, 0, {{-5000000, -16777000}, {-4999997, -16777000}, {5000000, 16777000}},
         161, 97},
        {"to a short edge along a row", 32, 32, {{-4194304, -16777151}, {4194304, 16777151}, {4194306, 16777151}},
         128, 64},
        // Two such spikes side by side, 16 columns apart: each costs its rows.
        {"a comb of two",
         32,
         32,
         {{-5000000, -16777000}, {-4999997, -16777000}, {5000000, 16777000}, {-4999984, -16777000},
          {-4999981, -16777000}, {5000016, 16777000}},
         1088,
         129},
    };
    image8 im(64, 64);
    const int div = callcost::bounded ? 1 : 16;
    for (const spike_case &sc : cases) {
        SCOPED_TRACE(sc.name);
        std::vector<pt> v = sc.vertices;
        for (pt &p : v) p = {p.first / div, p.second / div};
        region g = polygon(im.img, QVIMREGPOLYGON, sc.ox, sc.oy, v);
        int status = -1;
        std::vector<run> runs;
        const callcost::cost c = callcost::of([&] { runs = convert(g.r(), &status); });
        EXPECT_EQ(status, 0);
        int64_t n = 0;
        for (auto [x, y, len] : runs) n += len;
        EXPECT_EQ(n, div == 1 ? sc.pixels : sc.pixels_sixteenth);
        if (callcost::bounded) {
            EXPECT_LT(c.cpu_seconds, 3.0);
            EXPECT_LT(c.peak_rise_kib, 16 * 1024);
        }
    }
}

// Thin and crossing polygons of edges millions of rows long (spikes and
// combs along the columns or the rows, bundles of diagonals, a few edges
// spread over the whole range), each in random windows: the whole image's
// pixels clipped to the window, whichever rows the window takes.
TEST(FillRule, LongThinPolygonsGiveTheSameRowsInEveryWindow)
{
    image8 im(96, 80);
    std::mt19937 g(64);
    const int F = kFar;
    for (int i = 0; i < 120; ++i) {
        std::vector<pt> v;
        const int kind = i % 4, n = rnd(g, 2, 10);
        if (kind == 0) {  // spikes and combs, along the columns or the rows
            const int step = rnd(g, 1, 3);
            for (int k = 0; k < n; ++k) v.emplace_back(k * step + rnd(g, -1, 1), (k % 2 ? F : -F) + rnd(g, -2, 2));
        } else if (kind == 1) {  // bundles of diagonals
            const int off = rnd(g, 1, 4), dir = rnd(g, 0, 1) ? 1 : -1;
            for (int k = 0; k < n; ++k) {
                const int e = (k / 2) * off + rnd(g, -2, 2);
                v.emplace_back(k % 2 ? F - 8 : -F + 8, dir * (k % 2 ? F - 8 : -F + 8) + e);
            }
        } else if (kind == 2) {  // a few long edges anywhere
            v = spread_vertices(n + rnd(g, 1, 8));
            v.erase(v.begin(), v.begin() + (v.size() - n));
        } else {  // long edges anywhere, two of them from a vertex by the image
            v = spread_vertices(n + rnd(g, 1, 8));
            v.erase(v.begin(), v.begin() + (v.size() - n));
            v[0] = {rnd(g, -60, 60), rnd(g, -60, 60)};
        }
        if (rnd(g, 0, 1))
            for (pt &p : v) std::swap(p.first, p.second);
        const int ox = rnd(g, 0, 96), oy = rnd(g, 0, 80);
        region whole = polygon(im.img, QVIMREGPOLYGON, ox, oy, v);
        int status = -1;
        const std::vector<run> all = convert(whole.r(), &status);
        ASSERT_EQ(status, 0) << i;
        for (int w = 0; w < 3; ++w) {
            qvimage img = im.img;
            const int x0 = rnd(g, 0, 90), y0 = rnd(g, 0, 75);
            ASSERT_EQ(qvimage_setwind(&img, x0, y0, rnd(g, x0 + 1, 96), rnd(g, y0 + 1, 80)), 0);
            region part = polygon(img, QVIMREGPOLYGON, ox, oy, v);
            EXPECT_EQ(convert(part.r()), clipped(all, img.window)) << i << " window " << w;
        }
    }
    // A bundle of five near-diagonal edges 13778 rows long, two to four
    // columns apart: the gaps between them meet their own on the next row on
    // some rows and not on others; 84 pixels in this window.
    {
        image8 small(116, 145);
        small.window(5, 5, 37, 38);
        region bundle = polygon(small.img, QVIMREGPOLYGON, 171, 194,
                                {{-6888, -6889}, {6886, 6889}, {-6884, -6889}, {6891, 6889}, {-6882, -6889}});
        int64_t n = 0;
        for (auto [x, y, len] : convert(bundle.r())) n += len;
        EXPECT_EQ(n, 84);
    }
    // The same kinds some hundreds of rows long, whose boxes the plain rule
    // can fill: where the outline visits a pixel twice, its pixels.
    int twice_seen = 0;
    for (int i = 0; i < 200; ++i) {
        std::vector<pt> v;
        const int n = rnd(g, 2, 10), reach = rnd(g, 40, 400);
        if (i % 2 == 0) {
            const int step = rnd(g, 1, 3);
            for (int k = 0; k < n; ++k) v.emplace_back(k * step + rnd(g, -1, 1), (k % 2 ? reach : -reach) + rnd(g, -2, 2));
        } else {
            const int off = rnd(g, 1, 4), dir = rnd(g, 0, 1) ? 1 : -1, slope = rnd(g, 1, 3);
            for (int k = 0; k < n; ++k)
                v.emplace_back(k % 2 ? reach : -reach, dir * slope * (k % 2 ? reach : -reach) + (k / 2) * off + rnd(g, -2, 2));
        }
        if (rnd(g, 0, 1))
            for (pt &p : v) std::swap(p.first, p.second);
        qvimage img = im.img;
        const int x0 = rnd(g, 0, 90), y0 = rnd(g, 0, 75);
        ASSERT_EQ(qvimage_setwind(&img, x0, y0, rnd(g, x0 + 1, 96), rnd(g, y0 + 1, 80)), 0);
        region shape = polygon(img, QVIMREGPOLYGON, rnd(g, 0, 96), rnd(g, 0, 80), v);
        bool twice = false;
        const std::vector<run> ref = outside_reference(shape.r(), &twice);
        if (!twice) continue;
        ++twice_seen;
        EXPECT_EQ(convert(shape.r()), ref) << i;
    }
    EXPECT_GT(twice_seen, 50);
    // Thin spikes at any angle, their two long edges a few columns apart at
    // the base and stepping differently, with now and then a fourth vertex by
    // the tip, and combs sheared to an angle, whose narrow gaps between teeth
    // open to the outside: where the outline visits a pixel twice, its pixels.
    int spikes_seen = 0;
    for (int i = 0; i < 160; ++i) {
        const int reach = rnd(g, 60, 400), dx = rnd(g, -reach, reach), wide = rnd(g, 0, 6);
        std::vector<pt> v;
        if (i % 2 == 0) {
            v = {{-dx, -reach}, {-dx + wide, -reach + rnd(g, -3, 3)}, {dx + rnd(g, -3, 3), reach}};
            if (rnd(g, 0, 1)) v.emplace_back(dx + rnd(g, -5, 5), reach - rnd(g, 0, 3));
        } else {
            const int n = rnd(g, 3, 7), step = rnd(g, 1, 4), shear = rnd(g, -2 * reach, 2 * reach);
            for (int k = 0; k < n; ++k) {
                const int y = (k % 2 ? reach : -reach) + rnd(g, -2, 2);
                v.emplace_back(k * step + rnd(g, -1, 1) + y * shear / reach, y);
            }
        }
        const bool comb = i % 2 != 0;
        if (!comb && rnd(g, 0, 1))
            for (pt &p : v) std::swap(p.first, p.second);
        // A comb's window is one to three rows, across the image: its
        // channels are cut off there or not by rows the window leaves out.
        qvimage img = im.img;
        const int x0 = comb ? 0 : rnd(g, 0, 90), y0 = rnd(g, 0, 75);
        ASSERT_EQ(qvimage_setwind(&img, x0, y0, comb ? 96 : rnd(g, x0 + 1, 96),
                                  comb ? y0 + rnd(g, 1, 3) : rnd(g, y0 + 1, 80)),
                  0);
        region shape = polygon(img, QVIMREGPOLYGON, rnd(g, 0, 96), rnd(g, 0, 80), v);
        bool twice = false;
        const std::vector<run> ref = outside_reference(shape.r(), &twice);
        if (!twice) continue;
        ++spikes_seen;
        EXPECT_EQ(convert(shape.r()), ref) << "spike " << i;
    }
    EXPECT_GT(spikes_seen, 60);
}
