// Region record, rectangle rewriting, outline scan, bounds and outline paths.
#include "region_helpers.hpp"

using namespace rgt;

namespace {

// Reads the vertices straight from byte 476 of the record, so r must already be a polygon-type
// record whose N is valid. The values are relative to the region's origin, as stored.
std::vector<pt> polyverts(const qvimregion *r)
{
    std::vector<pt> v;
    auto *p = reinterpret_cast<const qvxy *>(reinterpret_cast<const unsigned char *>(r) + 476);
    for (int i = 0; i < r->shape.polygon.N; ++i) v.emplace_back(p[i].x, p[i].y);
    return v;
}

}  // namespace

TEST(RegionRecord, RectangleBecomesFourVertexPolygon)
{
    image8 im(200, 100);
    // A width of 5 reaches (5 - 1) / 2 = 2 either side of the origin and a height of 3 reaches 1,
    // giving the corners (-2, -1) to (2, 1). Width 0 with height -3 must collapse to four equal
    // vertices, not fail. In the quarter turn each (x, y) becomes (y, -x), so the first corner
    // (-2, -1) ends up at (-1, 2).
    struct {
        int w, h;
        float angle;
        std::vector<pt> expect;
    } cases[] = {
        {5, 3, 0.0f, {{-2, -1}, {2, -1}, {2, 1}, {-2, 1}}},
        {4, 3, 0.0f, {{-2, -1}, {2, -1}, {2, 1}, {-2, 1}}},  // half size 1.5 rounds away from zero
        {0, -3, 0.0f, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {5, 3, static_cast<float>(M_PI / 2), {{-1, 2}, {-1, -2}, {1, -2}, {1, 2}}},
    };
    for (auto &c : cases) {
        region g = rectangle(im.img, 100, 50, c.w, c.h, c.angle);
        // The negative flag is added after the rectangle is built, to check that rewriting
        // replaces only the type and carries the flag over.
        g->regiontype |= QVIMREGNEGATIVE;
        ASSERT_EQ(qvirp_xlaterecttopoly(g.r()), 0);
        EXPECT_EQ(g->regiontype, QVIMREGPOLYGONX | QVIMREGNEGATIVE);
        EXPECT_EQ(g->origin.x, 100);
        EXPECT_EQ(polyverts(g.r()), c.expect) << c.w << "x" << c.h;
    }
    region f(im.img, QVIMREGRECTANGLEF);
    // The fractional centre is folded into the integer origin: 10 + 0.5 = 10.5 becomes 11 and 10 -
    // 0.5 = 9.5 becomes 10, both halves rounding away from zero. The vertices are then relative to
    // that new origin.
    f.at(10, 10)->shape.rectanglef = {{0.5f, -0.5f}, 2.0f, 2.0f, 0.0f};
    ASSERT_EQ(qvirp_xlaterecttopoly(f.r()), 0);
    EXPECT_EQ(f->origin.x, 11);
    EXPECT_EQ(f->origin.y, 10);
    EXPECT_EQ(polyverts(f.r()), (std::vector<pt>{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}));

    region e = ellipse(im.img, 5, 5, 3, 3);
    // A refused region must come back byte for byte unchanged, so the whole record is copied
    // before the call.
    const std::vector<unsigned char> before = e.mem;
    EXPECT_EQ(qvirp_xlaterecttopoly(e.r()), QV_EARG);
    EXPECT_EQ(e.mem, before);
    EXPECT_EQ(qvirp_xlaterecttopoly(nullptr), QV_EARG);
    // Freeing has to accept both a pointer to a null region and a null pointer itself; there is no
    // result to check, so these calls pass by returning.
    qvimregion *none = nullptr;
    qvirp_regionfree(&none);
    qvirp_regionfree(nullptr);
}

TEST(RegionOutline, PolygonWindowAndPolylineWalks)
{
    image8 im(64, 64);
    // Each side of the square contributes 4 points because a corner is counted with only one of
    // its two sides, so the closed walk has 4 * 4 = 16 distinct points.
    region sq = polygon(im.img, QVIMREGPOLYGON, 10, 10, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    auto pts = outline(sq.r());
    ASSERT_EQ(pts.size(), 16u);
    EXPECT_EQ(pts[0], pt(10, 10));
    EXPECT_EQ(pts[1], pt(11, 10));
    EXPECT_EQ(std::set<pt>(pts.begin(), pts.end()).size(), 16u);
    // A point belongs to the border when at least one coordinate lies on an edge, which rules out
    // interior points.
    for (auto [x, y] : pts) EXPECT_TRUE(x == 10 || x == 14 || y == 10 || y == 14);

    // The same vertices as a polyline lose the closing edge from (0, 4) back to (0, 0): three
    // sides of 4 steps plus the starting point make 13.
    sq->regiontype = QVIMREGPOLYLINE;
    EXPECT_EQ(outline(sq.r()).size(), 13u);

    // The window covers columns 5 to 7 and rows 7 to 8. The walk starts at the top left, goes
    // right along the top row and back along the bottom, without repeating the start.
    region w = window(im.img, 5, 7, 3, 2);
    EXPECT_EQ(outline(w.r()), (std::vector<pt>{{5, 7}, {6, 7}, {7, 7}, {7, 8}, {6, 8}, {5, 8}}));

    // The vertex is relative to the origin, so (3, 3) + (1, 1) is reported as (4, 4). A lone
    // vertex still counts as a polygon outline, but as a polyline it has no segment and yields
    // nothing.
    region one = polygon(im.img, QVIMREGPOLYGON, 3, 3, {{1, 1}});
    EXPECT_EQ(outline(one.r()), (std::vector<pt>{{4, 4}}));
    one->regiontype = QVIMREGPOLYLINE;
    EXPECT_TRUE(outline(one.r()).empty());

    // This region type takes its rectangle from the image's window. The right and bottom limits
    // are exclusive, so it is 20 wide and 5 high, and the four corners shared by two sides are
    // subtracted: 40 + 10 - 4 = 46.
    im.window(10, 20, 30, 25);
    region wind(im.img, QVIMREGWIND);
    EXPECT_EQ(outline(wind.r()).size(), 2u * 20 + 2u * 5 - 4);
}

TEST(RegionOutline, NegativeRingsAndUnknownTypes)
{
    image8 im(64, 64);
    region e = ellipse(im.img, 30, 30, 11, 7, 0.3f, QVIMREGNEGATIVE);
    // A negative region has no outline unless its own shape is asked for, and then it must match
    // the positive ellipse point for point. Overwriting regiontype below drops the flag while
    // keeping the geometry.
    EXPECT_TRUE(outline(e.r()).empty());
    const auto own = outline(e.r(), 0, QVIRP_OWNSHAPE);
    ASSERT_FALSE(own.empty());
    e->regiontype = QVIMREGELLIPSE;
    EXPECT_EQ(outline(e.r()), own);

    region a = annulus(im.img, QVIMREGANNULUS, 30, 30, 21, 21, 9, 9);
    region big = ellipse(im.img, 30, 30, 21, 21), small = ellipse(im.img, 30, 30, 9, 9);
    // The second argument of outline picks the ring: 0 is the outer ellipse, 1 the inner one.
    EXPECT_EQ(outline(a.r(), 0), outline(big.r()));
    EXPECT_EQ(outline(a.r(), 1), outline(small.r()));
    region arc = annulus(im.img, QVIMREGANNULUSARC, 30, 30, 21, 21, 9, 9);
    arc->shape.annulusarc.starta = 0.2f;
    arc->shape.annulusarc.enda = 2.0f;
    EXPECT_FALSE(outline(arc.r(), 0).empty());
    // An arc has a single outline that runs along both radii, so the ring number makes no
    // difference.
    EXPECT_EQ(outline(arc.r(), 0), outline(arc.r(), 1));

    // The geometry stays that of a valid ellipse, so only the type can make the outline empty. An
    // extra bit on top of QVIMREGELLIPSE must not be ignored and the region treated as an ellipse.
    for (int t : {7, 15, 16, 21, 0x200 | QVIMREGELLIPSE}) {
        region g = ellipse(im.img, 30, 30, 9, 9);
        g->regiontype = t;
        EXPECT_TRUE(outline(g.r(), 0, QVIRP_OWNSHAPE).empty()) << t;
    }
}

TEST(RegionOutline, ScanListTraceFollowsTheWholeBlob)
{
    image8 im(64, 64);
    // Runs are given as x, y, length. A run one pixel high is walked out and back: {3, 4, 3} goes
    // to (5, 4) and returns through (4, 4), so inner pixels appear twice while the start is not
    // repeated at the end.
    struct {
        std::vector<run> runs;
        std::vector<pt> expect;
    } cases[] = {
        {{{3, 4, 1}}, {{3, 4}}},
        {{{3, 4, 3}}, {{3, 4}, {4, 4}, {5, 4}, {4, 4}}},
        // A start pixel joining two lobes: both are traced, the start reported where passed.
        {{{1, 0, 3}, {0, 1, 1}, {0, 2, 1}}, {{1, 0}, {2, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 1}, {0, 2}, {0, 1}}},
        // A second blob is not visited.
        {{{0, 0, 2}, {10, 0, 2}}, {{0, 0}, {1, 0}}},
        {{}, {}},
    };
    for (auto &c : cases) {
        region g = scanlist(im.img, c.runs);
        EXPECT_EQ(outline(g.r()), c.expect);
    }
    // A 3x3 block: the eight border pixels once each.
    region sq = scanlist(im.img, {{5, 5, 3}, {5, 6, 3}, {5, 7, 3}});
    EXPECT_EQ(outline(sq.r()).size(), 8u);
    // Unsorted input is traced the same.
    region un = scanlist(im.img, {{5, 7, 3}, {5, 5, 3}, {5, 6, 3}});
    auto u = outline(un.r());
    // Comparing sets ignores where the walk starts and in which order it goes, leaving only the
    // pixels that were visited.
    EXPECT_EQ(std::set<pt>(u.begin(), u.end()), [&] {
        auto s = outline(sq.r());
        return std::set<pt>(s.begin(), s.end());
    }());
    // The same run gives four points as a SCANLIST above, but a SCANLISTB has no outline to trace.
    region b = scanlist(im.img, {{3, 4, 3}}, QVIMREGSCANLISTB);
    EXPECT_TRUE(outline(b.r()).empty());
}

TEST(RegionOutline, ScanListTraceAsksTheAbortRecordEveryStep)
{
    image8 im(64, 64);
    region sq = scanlist(im.img, {{5, 5, 3}, {5, 6, 3}, {5, 7, 3}});
    // The counters live in a type derived from the abort record, so the callback can cast its self
    // pointer back and reach them. With stop_at at 0 the callback never asks to stop, since calls
    // is incremented to at least 1 before the comparison.
    struct counting : qvabort {
        int calls = 0, stop_at = 0;
    } ab;
    ab.f = [](qvabort *self, int a, int b) {
        auto *c = static_cast<counting *>(self);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        return ++c->calls == c->stop_at ? 1 : 0;
    };
    EXPECT_EQ(outline(sq.r(), 0, 0, &ab).size(), 8u);
    EXPECT_EQ(ab.calls, 8);
    ab.calls = 0;
    // The third call returns 1 and three points come out, so the point of a step is reported
    // before the abort takes effect.
    ab.stop_at = 3;
    EXPECT_EQ(outline(sq.r(), 0, 0, &ab).size(), 3u);
}

TEST(RegionBounds, ShapesNegativesAndWindowTests)
{
    image8 im(64, 64);
    im.window(10, 20, 30, 25);
    // Filled with values no expected box contains, so a call that reports success without writing
    // the box is caught.
    int32_t b[4] = {-7, -7, -7, -7};
    region wind(im.img, QVIMREGWIND);
    ASSERT_EQ(qvirp_regionbounds(wind.r(), b, 0), 1);
    EXPECT_EQ(std::vector<int32_t>(b, b + 4), (std::vector<int32_t>{10, 20, 30, 25}));

    image8 full(64, 64);
    region e = ellipse(full.img, 30, 30, 11, 7, 0, QVIMREGNEGATIVE);
    ASSERT_EQ(qvirp_regionbounds(e.r(), b, 0), 1);
    // A negative region covers everything outside its ellipse, so its box is the full image; with
    // QVIRP_OWNSHAPE the box shrinks to the ellipse itself.
    EXPECT_EQ(std::vector<int32_t>(b, b + 4), (std::vector<int32_t>{0, 0, 64, 64}));
    ASSERT_EQ(qvirp_regionbounds(e.r(), b, QVIRP_OWNSHAPE), 1);
    // Builds the half-open box around a list of points, adding 1 on the far sides. It reads v[0]
    // first, so the list must not be empty.
    auto box_of = [](const std::vector<pt> &v) {
        std::vector<int32_t> r{v[0].first, v[0].second, v[0].first + 1, v[0].second + 1};
        for (auto [x, y] : v) {
            r[0] = std::min(r[0], x);
            r[1] = std::min(r[1], y);
            r[2] = std::max(r[2], x + 1);
            r[3] = std::max(r[3], y + 1);
        }
        return r;
    };
    EXPECT_EQ(std::vector<int32_t>(b, b + 4), box_of(outline(e.r(), 0, QVIRP_OWNSHAPE)));

    region sl = scanlist(full.img, {{3, 4, 3}, {1, 6, 2}});
    ASSERT_EQ(qvirp_regionbounds(sl.r(), b, 0), 1);
    // Columns run from 1 to 3 + 3 = 6 and rows from 4 to 6 + 1 = 7, both far ends exclusive.
    EXPECT_EQ(std::vector<int32_t>(b, b + 4), (std::vector<int32_t>{1, 4, 6, 7}));
    region empty = scanlist(full.img, {});
    EXPECT_EQ(qvirp_regionbounds(empty.r(), b, 0), 0);
    // A SCANLISTB is boxed from its runs as a SCANLIST is, whatever their
    // order and overlaps; a run of no length holds no pixel.
    region slb = scanlist(full.img, {{10, 20, 3}, {5, 7, 3}, {30, 40, 3}, {12, 20, 4}, {2, 50, 3}, {40, 9, 3}},
                          QVIMREGSCANLISTB);
    ASSERT_EQ(qvirp_regionbounds(slb.r(), b, 0), 1);
    // Each side comes from a different run: left 2 and bottom 50 + 1 from {2, 50, 3}, top 7 from
    // {5, 7, 3}, right 40 + 3 from {40, 9, 3}.
    EXPECT_EQ(std::vector<int32_t>(b, b + 4), (std::vector<int32_t>{2, 7, 43, 51}));
    region slb_empty = scanlist(full.img, {{70, 1, 5}, {1, 60, 0}, {0, 62, 0}, {-3, 61, -4}}, QVIMREGSCANLISTB);
    ASSERT_EQ(qvirp_regionbounds(slb_empty.r(), b, 0), 1);
    EXPECT_EQ(std::vector<int32_t>(b, b + 4), (std::vector<int32_t>{70, 1, 75, 2}));
    EXPECT_EQ(qvirp_regionbounds(slb_empty.r(), b, QVIRP_CLIPWINDOW), 0);  // outside the window
    region slb_none = scanlist(full.img, {{1, 60, 0}, {-3, 61, -4}}, QVIMREGSCANLISTB);
    EXPECT_EQ(qvirp_regionbounds(slb_none.r(), b, 0), 0);
    // Run lists of either type at the edges of the int range: only runs of
    // positive length are boxed, wherever they start (INT_MIN, the boundary
    // scan's skip marker, included), and a box whose exclusive far edge
    // passes INT_MAX is refused, with or without the window.
    struct edge_case {
        const char *name;
        std::vector<run> runs;
        // The return value expected without flags: 1 when a box was written, 0 when no run holds a
        // pixel, QV_EARG when the box cannot be represented. The box is left empty for the last
        // two.
        int status;
        std::vector<int32_t> box;
    };
    // The limit applies to the exclusive end. A run at INT32_MAX - 2 of length 2 ends exactly at
    // INT32_MAX and fits, while length 5 would end 3 past it. A pixel on row INT32_MAX would need
    // a bottom of INT32_MAX + 1, so it is refused, yet an empty run on that row does no harm.
    const edge_case edges[] = {
        {"a run from INT_MIN", {{INT32_MIN, 5, 3}, {10, 6, 2}}, 1, {INT32_MIN, 5, 12, 7}},
        {"one run of no length", {{5, 5, 0}}, 0, {}},
        {"a run of no length after a run", {{5, 5, 3}, {2, 6, 0}}, 1, {5, 5, 8, 6}},
        {"a run of negative length", {{5, 5, 3}, {1, 7, -4}}, 1, {5, 5, 8, 6}},
        {"a run of no length at INT_MIN", {{INT32_MIN, 3, 0}, {7, 7, 1}}, 1, {7, 7, 8, 8}},
        {"a run ending at INT_MAX", {{INT32_MAX - 2, 3, 2}, {0, 1, 1}}, 1, {0, 1, INT32_MAX, 4}},
        {"a run on the row before INT_MAX", {{4, INT32_MAX - 1, 2}}, 1, {4, INT32_MAX - 1, 6, INT32_MAX}},
        {"a run of no length on row INT_MAX", {{4, INT32_MAX, 0}, {4, 4, 1}}, 1, {4, 4, 5, 5}},
        {"a run ending past INT_MAX", {{0, 1, 1}, {INT32_MAX - 2, 3, 5}}, QV_EARG, {}},
        {"a run of INT_MAX from 1", {{1, 3, INT32_MAX}}, QV_EARG, {}},
        {"a run on row INT_MAX", {{0, 1, 1}, {1, INT32_MAX, 2}}, QV_EARG, {}},
    };
    // A negative list taken as its own shape is boxed from its runs alike.
    for (const edge_case &c : edges)
        for (const int32_t type : {QVIMREGSCANLIST, QVIMREGSCANLISTB, QVIMREGSCANLIST | QVIMREGNEGATIVE,
                                   QVIMREGSCANLISTB | QVIMREGNEGATIVE}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", type " << type);
            region r = scanlist(full.img, c.runs, type);
            int32_t got[4] = {-1, -1, -1, -1};
            const bool negative = (type & QVIMREGNEGATIVE) != 0;
            if (negative) {
                // Its own shape: the flag is nonzero, so a box that misses the window gives 0.
                const int own = qvirp_regionbounds(r.r(), got, QVIRP_OWNSHAPE);
                // Repeats the window test for the 64 by 64 image on half-open boxes. The run on
                // the row before INT_MAX has a representable box but misses the window, so 0 is
                // expected in place of 1. A box that does overlap is returned whole, not clipped.
                const bool inside = c.status == 1 && c.box[0] < 64 && c.box[2] > 0 && c.box[1] < 64 && c.box[3] > 0;
                EXPECT_EQ(own, c.status == 1 && !inside ? 0 : c.status);
                if (own == 1) {
                    EXPECT_EQ(std::vector<int32_t>(got, got + 4), c.box);
                }
                // The plain calls below would box the area outside the runs for a negative list,
                // so they apply to the positive types only.
                continue;
            }
            ASSERT_EQ(qvirp_regionbounds(r.r(), got, 0), c.status);
            if (c.status == 1) {
                EXPECT_EQ(std::vector<int32_t>(got, got + 4), c.box);
            }
            if (c.status == QV_EARG) {
                // Asking for the window must not turn an unrepresentable box into a miss or a
                // clipped result.
                EXPECT_EQ(qvirp_regionbounds(r.r(), got, QVIRP_CLIPWINDOW), QV_EARG);
            }
        }

    // A ring's box covers both outlines even when the inner one is larger.
    region ring = annulus(full.img, QVIMREGANNULUS, 30, 30, 5, 5, 21, 3);
    ASSERT_EQ(qvirp_regionbounds(ring.r(), b, 0), 1);
    auto both = outline(ring.r(), 0), in = outline(ring.r(), 1);
    both.insert(both.end(), in.begin(), in.end());
    EXPECT_EQ(std::vector<int32_t>(b, b + 4), box_of(both));
    EXPECT_EQ(b[0], box_of(outline(ring.r(), 1))[0]);

    // Window [10, 30) x [20, 25): a box whose last column is 9 misses it.
    image8 w2(64, 64);
    w2.window(10, 20, 30, 25);
    // Width 5 from column 5 ends at column 9 and misses the window; width 6 adds column 10,
    // clipped to [10, 11). On the other side, column 30 is already outside, while a start at 29
    // keeps just [29, 30).
    struct {
        int x0, w;
        int expect;
        int32_t clipped0, clipped2;
    } edge[] = {{5, 5, 0, 0, 0}, {5, 6, 1, 10, 11}, {30, 3, 0, 0, 0}, {29, 3, 1, 29, 30}};
    for (auto &c : edge) {
        region r = window(w2.img, c.x0, 21, c.w, 2);
        // Without the flag the window is not consulted, so even the boxes that miss it are
        // reported.
        EXPECT_EQ(qvirp_regionbounds(r.r(), b, 0), 1);
        EXPECT_EQ(qvirp_regionbounds(r.r(), b, QVIRP_CLIPWINDOW), c.expect) << c.x0;
        if (c.expect) {
            EXPECT_EQ(b[0], c.clipped0);
            EXPECT_EQ(b[2], c.clipped2);
        }
    }
    // A region attached to a null image is refused before any box is given, as is a null region.
    qvimage bad;
    qvimage_defnull(&bad);
    region nul(bad, QVIMREGELLIPSE);
    EXPECT_EQ(qvirp_regionbounds(nul.r(), b, 0), QV_EARG);
    EXPECT_EQ(qvirp_regionbounds(nullptr, b, 0), QV_EARG);
}

TEST(RegionOutline, OutlineAsPath)
{
    image8 im(64, 64);
    region w = window(im.img, 10, 10, 3, 3);
    qvimregion *p = nullptr;
    ASSERT_EQ(qvirp_xlatetopath(nullptr, w.r(), &p, 0), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->regiontype, QVIMREGPATH);
    EXPECT_EQ(p->origin.x, 10);
    EXPECT_EQ(p->origin.y, 10);
    EXPECT_EQ(p->shape.path.N, 7);
    // Each step is a direction code: 0 goes right, 6 down, 4 left and 2 up, with y growing
    // downwards. From (10, 10) they pass (12, 10), (12, 12) and (10, 12) and stop at (10, 11).
    // Eight outline points need seven steps, and the step back to the start is not stored.
    const int expect[7] = {0, 0, 6, 6, 4, 4, 2};
    for (int k = 0; k < 7; ++k) {
        const uint8_t byte = p->shape.path.nibbles[k / 2];
        // Two steps share a byte, the even one in the low four bits and the odd one in the high
        // four.
        EXPECT_EQ((k & 1) ? byte >> 4 : byte & 15, expect[k]) << k;
    }
    EXPECT_EQ(p->shape.path.end.x, 10);
    EXPECT_EQ(p->shape.path.end.y, 11);
    EXPECT_EQ(std::memcmp(&p->image, &im.img, sizeof(qvimage)), 0);
    // A non-null *out, and an outline without points.
    EXPECT_EQ(qvirp_xlatetopath(nullptr, w.r(), &p, 0), QV_EARG);
    // Freeing also has to reset p to null; otherwise the next call would be refused with QV_EARG
    // for a non-null output instead of reporting the absent outline.
    qvirp_regionfree(&p);
    region neg = ellipse(im.img, 30, 30, 9, 9, 0, QVIMREGNEGATIVE);
    EXPECT_EQ(qvirp_xlatetopath(nullptr, neg.r(), &p, 0), QV_EABSENT);
    EXPECT_EQ(p, nullptr);
}

namespace {

// The outline path as qvirp_pathcreate and qvirp_pathextend build it, point by point.
struct point_by_point {
    qvimregion *path = nullptr;
    int status = 0;
    // Scan callback: the first point creates the path and later ones extend it. A negative result
    // is stored in status and not cleared by later successes, so one check after the scan is
    // enough.
    static void add(void *ctx, int x, int y)
    {
        auto *b = static_cast<point_by_point *>(ctx);
        const int32_t xy[2] = {x, y};
        const int r = b->path ? qvirp_pathextend(&b->path, xy) : qvirp_pathcreate(&b->path, xy);
        if (r < 0) b->status = r;
    }
};

// qvirp_xlatetopath's record against the point-by-point one: every allocated byte.
void expect_same_path(const qvimregion *region, const char *what)
{
    SCOPED_TRACE(what);
    point_by_point ref;
    qvirp_xxboundaryscan(nullptr, region, point_by_point::add, &ref, 0, 0);
    ASSERT_EQ(ref.status, 0);
    ASSERT_NE(ref.path, nullptr);
    // The reference is built from coordinates alone and knows no image, so the region's image is
    // copied in before the records are compared byte by byte.
    std::memcpy(&ref.path->image, &region->image, sizeof(qvimage));
    qvimregion *got = nullptr;
    ASSERT_EQ(qvirp_xlatetopath(nullptr, region, &got, 0), 0);
    EXPECT_EQ(got->allocsize, ref.path->allocsize) << "nibbles " << ref.path->shape.path.N;
    // The comparison covers allocsize bytes of both records, so it runs only when the sizes agree;
    // otherwise it would read past the smaller one. Unused space after the last nibble has to
    // match too.
    if (got->allocsize == ref.path->allocsize) {
        EXPECT_EQ(std::memcmp(got, ref.path, got->allocsize), 0) << "nibbles " << ref.path->shape.path.N;
    }
    qvirp_regionfree(&got);
    qvirp_regionfree(&ref.path);
}

}  // namespace

TEST(RegionOutline, PathIsTheRecordBuiltPointByPoint)
{
    image8 im(64, 64);
    // Shapes whose outline points are neighbours and shapes whose edges are joined by
    // lines between reported points; lengths around every growth step of the record
    // (the 772-byte record is full at 509 nibbles, then every 512 more).
    region e = ellipse(im.img, 30, 30, 21, 13, 0.4f);
    expect_same_path(e.r(), "ellipse");
    region p = polygon(im.img, QVIMREGPOLYGON, 5, 5, {{0, 0}, {40, 3}, {17, 29}, {-6, 50}});
    expect_same_path(p.r(), "polygon");
    region t = rectangle(im.img, 30, 30, 300, 170, 0.7f);
    expect_same_path(t.r(), "rotated rectangle");
    // A window of side s has 4s - 4 outline points and so 4s - 5 nibbles. Sides 128 and 129 give
    // 507 and 511, either side of the 509 limit; 256 and 257 give 1019 and 1023, either side of
    // 1021. The negative corner also puts part of the outline outside the image, where it must not
    // be cut off.
    for (int side : {2, 126, 127, 128, 129, 255, 256, 257, 258, 1000}) {
        region w = window(im.img, -3, -4, side, side);
        expect_same_path(w.r(), ("window of side " + std::to_string(side)).c_str());
    }
    // About a million outline points (an ellipse far larger than the image): built once,
    // not grown 256 bytes at a time, and still the same record.
    region huge = ellipse(im.img, 32, 32, 360000, 350000);
    expect_same_path(huge.r(), "huge ellipse");
}

TEST(RegionOutline, LensRectangleWithoutDistortionIsTheRectangle)
{
    image8 im(64, 64);
    region rf(im.img, QVIMREGRECTANGLEF);
    rf.at(30, 30)->shape.rectanglef = {{0.25f, 0.0f}, 21.0f, 13.0f, 0.3f};
    region lens(im.img, QVIMREGLENSRECT);
    lens.at(30, 30)->shape.lensrect = {{0.25f, 0.0f}, 21.0f, 13.0f, 0.3f, 0, 64.0f, 64.0f, 0, 0.0f};
    const auto a = outline(rf.r()), b = outline(lens.r());
    ASSERT_FALSE(b.empty());
    // The two shapes may start at different points or walk in a different order, so only the sets
    // of points are compared; the next check then rules out repeats in the lens outline.
    EXPECT_EQ(std::set<pt>(a.begin(), a.end()), std::set<pt>(b.begin(), b.end()));
    EXPECT_EQ(b.size(), std::set<pt>(b.begin(), b.end()).size());  // every corner once
    int s;
    EXPECT_EQ(convert(lens.r(), &s), convert(rf.r()));
    EXPECT_EQ(s, 0);
    // A bent lens still gives a closed outline that converts.
    lens->shape.lensrect.lensk = -8.0f;
    convert(lens.r(), &s);
    EXPECT_EQ(s, 0);
    const size_t bent = pixels_of(convert(lens.r())).size(), straight = pixels_of(convert(rf.r())).size();
    EXPECT_NE(bent, straight);
    // Bending must change the pixel count, but by no more than a fifth of the straight
    // rectangle's, which would catch an outline that collapses or runs away.
    EXPECT_NEAR(static_cast<double>(bent), static_cast<double>(straight), 0.2 * straight);
}
