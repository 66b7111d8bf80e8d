// Scan-list conversion of every shape, complements, clipping, pixel counts and
// seeded propagation over caller lines; the filled shapes' runs laid out row by
// row against the plain path that sorts the outline whole (QV_RUNS_REFERENCE).
#include <array>
#include <string>

#include "../reference_switch.hpp"
#include "tests/failing_allocations.hpp"
#include "region_helpers.hpp"

using namespace rgt;

TEST(ScanList, WorkedExamples)
{
    image8 im(64, 64);
    region rect = rectangle(im.img, 10, 10, 5, 3);
    EXPECT_EQ(convert(rect.r()), (std::vector<run>{{8, 9, 5}, {8, 10, 5}, {8, 11, 5}}));

    region tri = polygon(im.img, QVIMREGPOLYGON, 0, 0, {{0, 0}, {8, 0}, {0, 8}});
    std::vector<run> want;
    for (int y = 0; y <= 8; ++y) want.emplace_back(0, y, 9 - y);
    EXPECT_EQ(convert(tri.r()), want);

    // A U: two runs on the rows of the gap, one on the rows of the bottom bar.
    region u = polygon(im.img, QVIMREGPOLYGON, 10, 10,
                       {{0, 0}, {3, 0}, {3, 6}, {6, 6}, {6, 0}, {9, 0}, {9, 9}, {0, 9}});
    const auto ur = convert(u.r());
    expect_canonical(ur, im.img.window);
    for (auto [x, y, len] : ur)
        if (y >= 10 && y < 16) {
            EXPECT_TRUE((x == 10 && len == 4) || (x == 16 && len == 4)) << x << "," << y;
        }
    EXPECT_EQ(pixels_of(ur).size(), 4u * 6 * 2 + 10u * 4);

    region w = window(im.img, 60, 2, 10, 2);  // cut by the right edge
    EXPECT_EQ(convert(w.r()), (std::vector<run>{{60, 2, 4}, {60, 3, 4}}));
    region flat = window(im.img, 5, 5, 10, 0);
    EXPECT_TRUE(convert(flat.r()).empty());
}

TEST(ScanList, ConvexShapesAgreeWithTheParityRule)
{
    image8 im(64, 48);
    im.window(3, 2, 50, 40);
    const std::vector<std::vector<pt>> polys = {
        {{0, 0}, {20, 0}, {20, 10}, {0, 10}},
        {{0, 0}, {12, 6}, {4, 20}, {-9, 11}},
        {{-20, -5}, {30, -3}, {40, 30}, {-10, 25}},  // sticks out of the window on all sides
        {{0, 0}, {10, 10}, {0, 20}, {-10, 10}},
    };
    for (const auto &v : polys) {
        region x = polygon(im.img, QVIMREGPOLYGONX, 20, 15, v);
        region p = polygon(im.img, QVIMREGPOLYGON, 20, 15, v);
        int s1, s2;
        const auto a = convert(x.r(), &s1), b = convert(p.r(), &s2);
        ASSERT_EQ(s1, 0);
        ASSERT_EQ(s2, 0);
        expect_canonical(a, im.img.window);
        EXPECT_EQ(a, b);
        // Every outline point inside the window is covered.
        const auto px = pixels_of(a);
        for (auto [ox, oy] : outline(x.r()))
            if (ox >= 3 && ox < 50 && oy >= 2 && oy < 40) {
                EXPECT_TRUE(px.count({ox, oy})) << ox << "," << oy;
            }
    }
}

TEST(ScanList, RingsAndNegativeRegions)
{
    image8 im(64, 64);
    region same = annulus(im.img, QVIMREGANNULUS, 30, 30, 21, 15, 21, 15);
    int s;
    EXPECT_TRUE(convert(same.r(), &s).empty());
    EXPECT_EQ(s, 0);

    region ring = annulus(im.img, QVIMREGANNULUS, 30, 30, 31, 31, 21, 21);
    const auto rr = convert(ring.r());
    expect_canonical(rr, im.img.window);
    const auto outer = pixels_of(convert(ellipse(im.img, 30, 30, 31, 31).r()));
    const auto inner = pixels_of(convert(ellipse(im.img, 30, 30, 21, 21).r()));
    const auto ring_px = pixels_of(rr);
    for (auto p : ring_px) EXPECT_TRUE(outer.count(p));
    // Row 30 crosses both ellipses: two runs; row 15 only the outer one: one run.
    int on30 = 0, on15 = 0;
    for (auto [x, y, len] : rr) on30 += y == 30, on15 += y == 15;
    EXPECT_EQ(on30, 2);
    EXPECT_EQ(on15, 1);
    EXPECT_LT(ring_px.size(), outer.size());
    EXPECT_EQ(ring_px.size(), outer.size() - inner.size());  // the symmetric difference of the row spans
    for (auto q : inner) EXPECT_FALSE(ring_px.count(q));

    // Negative shapes: the window less the shape, under a cutting window.
    image8 cut(64, 64);
    cut.window(20, 10, 60, 50);
    const qvxywind w = cut.img.window;
    for (int t : {QVIMREGELLIPSE, QVIMREGRECTANGLE, QVIMREGWINDOW}) {
        region pos(cut.img, t);
        pos.at(18, 12);
        if (t == QVIMREGWINDOW) pos->shape.window = {15, 9};
        else pos->shape.ellipse = {25, 17, 0.4f};
        region neg = pos;
        neg->regiontype |= QVIMREGNEGATIVE;
        const auto p = pixels_of(convert(pos.r()));
        const auto nr = convert(neg.r());
        expect_canonical(nr, w);
        const auto n = pixels_of(nr);
        EXPECT_EQ(p.size() + n.size(), 40u * 40) << t;
        for (auto q : p) EXPECT_FALSE(n.count(q));
    }
    region wneg(cut.img, QVIMREGWIND | QVIMREGNEGATIVE);
    EXPECT_TRUE(convert(wneg.r(), &s).empty());
    EXPECT_EQ(s, 0);
}

TEST(ScanList, RefusalsCopiesAndEmptyResults)
{
    image8 im(64, 64);
    im.window(0, 0, 40, 40);
    int s;
    for (int t : {QVIMREGPOLYLINE, QVIMREGSCANLIST, QVIMREGSCANLIST | QVIMREGNEGATIVE, 15, 16, 21,
                  QVIMREGELLIPSE | 0x400}) {
        region g = polygon(im.img, t, 5, 5, {{0, 0}, {4, 0}, {4, 4}});
        convert(g.r(), &s);
        EXPECT_EQ(s, QV_EARG) << t;
    }
    region e = ellipse(im.img, 5, 5, 5, 5);
    qvimregion *out = nullptr;
    EXPECT_EQ(qvirp_xlatetoscanlist(nullptr, e.r(), nullptr, 0), QV_EARG);
    EXPECT_EQ(qvirp_xlatetoscanlist(nullptr, nullptr, &out, 0), QV_EARG);
    out = e.r();
    EXPECT_EQ(qvirp_xlatetoscanlist(nullptr, e.r(), &out, 0), QV_EARG);

    // Outlines that visit a pixel twice (an acute triangle, a bow-tie) are
    // filled from their outside and hold every outline pixel.
    region acute = polygon(im.img, QVIMREGPOLYGON, 0, 0, {{0, 0}, {10, 1}, {0, 2}});
    region bow = polygon(im.img, QVIMREGPOLYGON, 10, 10, {{0, 0}, {8, 8}, {8, 0}, {0, 8}});
    for (region *g : {&acute, &bow}) {
        auto got = convert(g->r(), &s);
        EXPECT_EQ(s, 0);
        std::set<pt> px;
        for (auto [x, y, len] : got)
            for (int i = 0; i < len; ++i) px.insert({x + i, y});
        for (pt q : outline(g->r())) EXPECT_TRUE(px.count(q));
    }

    // Wholly outside: an empty list of the minimum size.
    region far = polygon(im.img, QVIMREGPOLYGON, 100, 100, {{0, 0}, {4, 0}, {0, 4}});
    out = nullptr;
    ASSERT_EQ(qvirp_xlatetoscanlist(nullptr, far.r(), &out, 0), 0);
    EXPECT_EQ(out->shape.scanlist.N, 0);
    EXPECT_EQ(out->allocsize, 516u);
    qvirp_regionfree(&out);

    // SCANLISTB: a clipped copy that keeps its type, its runs sorted.
    region b = scanlist(im.img, {{35, 3, 10}, {-5, 1, 8}, {50, 2, 3}, {2, 41, 3}, {4, 0, -2}}, QVIMREGSCANLISTB);
    ASSERT_EQ(qvirp_xlatetoscanlist(nullptr, b.r(), &out, 0), 0);
    EXPECT_EQ(out->regiontype, QVIMREGSCANLISTB);
    EXPECT_EQ(runs_of(out), (std::vector<run>{{0, 1, 3}, {35, 3, 5}}));
    qvirp_regionfree(&out);

    int32_t area = -1;
    EXPECT_EQ(qvirp_regionarea(b.r(), &area), 0);
    EXPECT_EQ(area, 8);
}

TEST(ScanList, UnclippedRunListsComeBackSortedAndDisjoint)
{
    image8 im(64, 64);
    im.window(0, 0, 40, 40);
    struct kase {
        const char *name;
        std::vector<run> in, want;
    };
    const std::vector<kase> cases = {
        {"overlapping, out of order", {{10, 3, 10}, {5, 3, 10}}, {{5, 3, 15}}},
        {"one inside another", {{2, 0, 20}, {5, 0, 3}, {1, 1, 2}}, {{2, 0, 20}, {1, 1, 2}}},
        {"same run twice", {{4, 2, 4}, {4, 2, 4}}, {{4, 2, 4}}},
        {"rows out of order", {{0, 9, 2}, {0, 1, 2}, {30, 5, 20}}, {{0, 1, 2}, {30, 5, 10}, {0, 9, 2}}},
        {"overlap made by clipping", {{-8, 4, 10}, {0, 4, 3}}, {{0, 4, 3}}},
        // Sorted and disjoint lists come back as they were, touching runs apart.
        {"sorted, touching",
         {{0, 0, 3}, {3, 0, 2}, {7, 0, 1}, {0, 6, 40}},
         {{0, 0, 3}, {3, 0, 2}, {7, 0, 1}, {0, 6, 40}}},
    };
    for (const kase &c : cases) {
        region b = scanlist(im.img, c.in, QVIMREGSCANLISTB);
        qvimregion *out = nullptr;
        ASSERT_EQ(qvirp_xlatetoscanlist(nullptr, b.r(), &out, 0), 0) << c.name;
        EXPECT_EQ(out->regiontype, QVIMREGSCANLISTB) << c.name;
        const auto got = runs_of(out);
        qvirp_regionfree(&out);
        int64_t pixels = 0;
        std::set<pt> px;
        for (auto [x, y, len] : got) {
            pixels += len;
            for (int i = 0; i < len; ++i) px.insert({x + i, y});
        }
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(pixels, static_cast<int64_t>(px.size())) << c.name;
        int32_t area = -1;
        EXPECT_EQ(qvirp_regionarea(b.r(), &area), 0) << c.name;
        EXPECT_EQ(area, static_cast<int32_t>(px.size())) << c.name;
    }
}

TEST(ScanList, AbortAnswerBeforeAnyWork)
{
    image8 im(16, 16);
    region e = ellipse(im.img, 5, 5, 5, 5);
    struct answer : qvabort {
        int calls = 0;
    } ab;
    ab.f = [](qvabort *self, int, int) { return ++static_cast<answer *>(self)->calls == 1 ? 1 : 7; };
    qvimregion *out = nullptr;
    EXPECT_EQ(qvirp_xlatetoscanlist(&ab, e.r(), &out, 0), 7);
    EXPECT_EQ(out, nullptr);
}

TEST(ScanList, FilledPathsAndSectors)
{
    image8 im(64, 64);
    // A closed 5x5 square path: the whole square.
    qvimregion *p = nullptr;
    int32_t xy[2] = {10, 10};
    ASSERT_EQ(qvirp_pathcreate(&p, xy), 0);
    std::memcpy(&p->image, &im.img, sizeof im.img);
    for (auto q : {pt{14, 10}, pt{14, 14}, pt{10, 14}, pt{10, 10}}) {
        xy[0] = q.first;
        xy[1] = q.second;
        ASSERT_EQ(qvirp_pathextend(&p, xy), 0);
    }
    std::vector<run> sq;
    for (int y = 10; y <= 14; ++y) sq.emplace_back(10, y, 5);
    EXPECT_EQ(convert(p), sq);
    p->regiontype |= QVIMREGNEGATIVE;
    EXPECT_EQ(pixels_of(convert(p)).size(), 64u * 64 - 25);
    qvirp_regionfree(&p);

    // An annulus sector: inside the ring and on the side of its angles.
    region arc = annulus(im.img, QVIMREGANNULUSARC, 32, 32, 41, 41, 21, 21);
    arc->shape.annulusarc.starta = 0.25f;
    arc->shape.annulusarc.enda = 1.25f;
    int s;
    const auto ar = convert(arc.r(), &s);
    ASSERT_EQ(s, 0);
    expect_canonical(ar, im.img.window);
    // Between the two circles (radii 20.5 and 10.5, give or take a pixel of rasterising).
    for (auto [x, y] : pixels_of(ar)) {
        const double r = std::hypot(x - 32, y - 32);
        EXPECT_LE(r, 21.5);
        EXPECT_GE(r, 9.5);
    }
    EXPECT_GT(pixels_of(ar).size(), 100u);
    // Above the centre for angles in (0, pi/2) turning upward on the image, or below; one side only.
    int above = 0, below = 0;
    for (auto [x, y] : pixels_of(ar)) (y < 32 ? above : below) += 1;
    EXPECT_TRUE(above == 0 || below == 0);
}

TEST(RegionArea, CountsOfShapes)
{
    image8 im(64, 64);
    im.window(10, 20, 30, 25);
    int32_t a = -1;
    region wind(im.img, QVIMREGWIND);
    EXPECT_EQ(qvirp_regionarea(wind.r(), &a), 0);
    EXPECT_EQ(a, 100);
    region empty = scanlist(im.img, {});
    EXPECT_EQ(qvirp_regionarea(empty.r(), &a), 0);
    EXPECT_EQ(a, 0);
    region neg = window(im.img, 12, 21, 3, 2);
    neg->regiontype |= QVIMREGNEGATIVE;
    EXPECT_EQ(qvirp_regionarea(neg.r(), &a), 0);
    EXPECT_EQ(a, 94);
    a = 5;
    region line(im.img, QVIMREGPOLYLINE);
    EXPECT_EQ(qvirp_regionarea(line.r(), &a), QV_EARG);
    EXPECT_EQ(a, 5);
    // A null area pointer asks nothing: 0, for any region type; an invalid image still comes first.
    EXPECT_EQ(qvirp_regionarea(wind.r(), nullptr), 0);
    EXPECT_EQ(qvirp_regionarea(line.r(), nullptr), 0);
    EXPECT_EQ(qvirp_regionarea(nullptr, nullptr), QV_EARG);
    qvimregion broken = *wind.r();
    broken.image.window.se.x = broken.image.window.nw.x - 1;
    EXPECT_EQ(qvirp_regionarea(&broken, nullptr), QV_EARG);
    // A huge window overflows int32.
    qvimage big;
    qvxy dims{65536, 65536};
    qvimdata d;
    qviminitdata(&d, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    ASSERT_EQ(qvimage_defnop(&big, &dims, &d, nullptr), 0);
    region huge(big, QVIMREGWIND);
    EXPECT_EQ(qvirp_regionarea(huge.r(), &a), QV_ERANGE);
}

namespace {

struct lines {
    const image8 *im;
    int fetched = 0, released = 0;
    static const void *fn(void *user, void *buffer, int width, int y, const void *)
    {
        auto *l = static_cast<lines *>(user);
        if (!buffer) {
            ++l->released;
            return nullptr;
        }
        ++l->fetched;
        // Odd rows are copied into the buffer, even rows handed out in place.
        const uint8_t *row = l->im->px.data() + static_cast<size_t>(y) * l->im->w;
        if (y & 1) {
            std::memcpy(buffer, row, static_cast<size_t>(width));
            return nullptr;
        }
        return row;
    }
};

}  // namespace

TEST(Propagation, GrowsTheFourConnectedSetOfTheSeed)
{
    image8 im(12, 8);
    // Zeros are members (condition: value != 0 stops growth); a wall of 1s splits the area.
    for (int y = 0; y < 8; ++y) im.at(5, y) = 1;
    im.at(5, 3) = 0;  // a gap joins the halves through row 3 only
    im.at(9, 6) = 1;
    const qvxywind wind{{0, 0}, {12, 8}};
    lines l{&im};
    qvxy seed{1, 1};
    qvimregion *out = nullptr;
    ASSERT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_UINT8, &wind, &seed, nullptr, 0, QV_COND_NE, 0, lines::fn, &l, &out),
              0);
    EXPECT_EQ(l.fetched, 8);
    EXPECT_EQ(l.released, 4);
    EXPECT_EQ(pixels_of(runs_of(out)).size(), 12u * 8 - 8 + 1 - 1);
    expect_canonical(runs_of(out), wind);
    qvirp_regionfree(&out);

    // A closed wall: only the left part; with the border mode one more column.
    im.at(5, 3) = 1;
    ASSERT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_UINT8, &wind, &seed, nullptr, 0, QV_COND_NE, 0, lines::fn, &l, &out),
              0);
    EXPECT_EQ(runs_of(out).size(), 8u);
    EXPECT_EQ(pixels_of(runs_of(out)).size(), 5u * 8);
    qvirp_regionfree(&out);
    ASSERT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_UINT8, &wind, &seed, nullptr, 0, QV_COND_NE, QVIRP_PROPAG_BORDER,
                                    lines::fn, &l, &out),
              0);
    EXPECT_EQ(pixels_of(runs_of(out)).size(), 6u * 8);
    qvirp_regionfree(&out);

    // A map: values whose map byte has the value's bits stop growth.
    uint8_t map[256] = {};
    map[1] = 4;
    ASSERT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_UINT8, &wind, &seed, map, 4, QV_COND_EQ, 0, lines::fn, &l, &out), 0);
    EXPECT_EQ(pixels_of(runs_of(out)).size(), 5u * 8);
    qvirp_regionfree(&out);

    // Refusals: seed outside, a filled *out, a bad condition, a type without kernels.
    qvxy outside{12, 0};
    EXPECT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_UINT8, &wind, &outside, nullptr, 0, QV_COND_NE, 0, lines::fn, &l,
                                    &out),
              QV_EARG);
    qvimregion *taken = reinterpret_cast<qvimregion *>(&l);
    EXPECT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_UINT8, &wind, &seed, nullptr, 0, QV_COND_NE, 0, lines::fn, &l,
                                    &taken),
              QV_EARG);
    EXPECT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_UINT8, &wind, &seed, nullptr, 0, 77, 0, lines::fn, &l, &out),
              QV_EARG);
    EXPECT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_FLOAT, &wind, &seed, nullptr, 0, QV_COND_NE, 0, lines::fn, &l, &out),
              QV_ETYPE);
    EXPECT_EQ(out, nullptr);
}

TEST(ScanList, EveryShapeUnderNegativeBitsAndCuttingWindows)
{
    image8 im(80, 60);
    const std::vector<std::array<int, 4>> windows = {{0, 0, 80, 60}, {25, 12, 61, 47}};
    for (auto wv : windows) {
        im.window(wv[0], wv[1], wv[2], wv[3]);
        const qvxywind w = im.img.window;
        std::vector<region> shapes;
        shapes.push_back(ellipse(im.img, 30, 25, 31, 19, 0.7f));
        shapes.push_back(rectangle(im.img, 40, 30, 25, 13, -0.4f));
        shapes.push_back(window(im.img, 20, 20, 30, 14));
        shapes.push_back(polygon(im.img, QVIMREGPOLYGONX, 30, 20, {{0, 0}, {25, 5}, {18, 30}, {-6, 16}}));
        shapes.push_back(polygon(im.img, QVIMREGPOLYGON, 30, 20, {{0, 0}, {25, 5}, {10, 12}, {18, 30}, {-6, 16}}));
        shapes.push_back(annulus(im.img, QVIMREGANNULUS, 40, 30, 41, 33, 21, 15));
        shapes.push_back(annulus(im.img, QVIMREGFRAME, 40, 30, 41, 33, 21, 15));
        region ef(im.img, QVIMREGELLIPSEF);
        ef.at(40, 30)->shape.ellipsef = {{0.5f, 0.25f}, 30.5f, 20.0f, 0.2f};
        shapes.push_back(ef);
        region rf(im.img, QVIMREGRECTANGLEF);
        rf.at(40, 30)->shape.rectanglef = {{0.5f, 0.25f}, 30.5f, 20.0f, 0.2f};
        shapes.push_back(rf);
        for (int t : {QVIMREGANNULUSF, QVIMREGFRAMEF}) {
            region af(im.img, t);
            af.at(40, 30)->shape.annulusf = {{0.5f, 0.5f}, 44.0f, 30.0f, 0.3f, 20.0f, 12.0f, 0.1f, 0.0f, 0.0f};
            shapes.push_back(af);
        }
        for (auto &pos : shapes) {
            const int t = pos->regiontype;
            int s1, s2;
            const auto pr = convert(pos.r(), &s1);
            region neg = pos;
            neg->regiontype |= QVIMREGNEGATIVE;
            const auto nr = convert(neg.r(), &s2);
            ASSERT_EQ(s1, 0) << t;
            ASSERT_EQ(s2, 0) << t;
            expect_canonical(pr, w);
            expect_canonical(nr, w);
            const auto p = pixels_of(pr), n = pixels_of(nr);
            const size_t all = static_cast<size_t>(w.se.x - w.nw.x) * (w.se.y - w.nw.y);
            EXPECT_EQ(p.size() + n.size(), all) << t;
            int32_t area = -1;
            ASSERT_EQ(qvirp_regionarea(pos.r(), &area), 0);
            EXPECT_EQ(static_cast<size_t>(area), p.size()) << t;
            ASSERT_EQ(qvirp_regionarea(neg.r(), &area), 0);
            EXPECT_EQ(static_cast<size_t>(area), n.size()) << t;
            // The outer outline lies in the runs wherever it is inside the window.
            for (auto [x, y] : outline(pos.r()))
                if (x >= w.nw.x && x < w.se.x && y >= w.nw.y && y < w.se.y) {
                    EXPECT_TRUE(p.count({x, y})) << t << " " << x << "," << y;
                }
            // The clipped bounds hold every pixel.
            int32_t b[4];
            if (!p.empty()) {
                ASSERT_EQ(qvirp_regionbounds(pos.r(), b, QVIRP_CLIPWINDOW), 1);
                for (auto [x, y] : p) EXPECT_TRUE(x >= b[0] && x < b[2] && y >= b[1] && y < b[3]) << t;
            }
        }
    }
}

TEST(Propagation, SixteenBitLinesAndAbort)
{
    // 16-bit rows: values of 1000 and more stop growth.
    std::vector<uint16_t> px(10 * 4, 5);
    for (int y = 0; y < 4; ++y) px[static_cast<size_t>(y) * 10 + 6] = 1000;
    struct src {
        const uint16_t *p;
        static const void *fn(void *user, void *buffer, int, int y, const void *)
        {
            return buffer ? static_cast<src *>(user)->p + static_cast<size_t>(y - 10) * 10 : nullptr;
        }
    } s{px.data()};
    const qvxywind wind{{20, 10}, {30, 14}};
    qvxy seed{21, 12};
    qvimregion *out = nullptr;
    ASSERT_EQ(qvirp_xxpropagtoscan2(nullptr, QVIM_UINT16, &wind, &seed, nullptr, 1000, QV_COND_GE, 0, src::fn, &s, &out),
              0);
    EXPECT_EQ(runs_of(out), (std::vector<run>{{20, 10, 6}, {20, 11, 6}, {20, 12, 6}, {20, 13, 6}}));
    qvirp_regionfree(&out);
    struct stop : qvabort {
    } ab;
    ab.f = [](qvabort *, int, int) { return 3; };
    EXPECT_EQ(qvirp_xxpropagtoscan2(&ab, QVIM_UINT16, &wind, &seed, nullptr, 1000, QV_COND_GE, 0, src::fn, &s, &out), 3);
    EXPECT_EQ(out, nullptr);
}

namespace {

// Filled shapes that go through the parity rule: polygons (a star, a comb
// whose rows cross more than 24 edges, one of more than 2048 edges, walked),
// sectors and lens rectangles.
std::vector<region> parity_shapes(const qvimage &img)
{
    std::vector<region> v;
    v.push_back(polygon(img, QVIMREGPOLYGON, 30, 20, {{0, 0}, {25, 5}, {10, 12}, {18, 30}, {-6, 16}}));
    std::vector<pt> star, comb, many;
    for (int i = 0; i < 48; ++i) {
        const double a = i * M_PI / 24, r = (i & 1) ? 0.9 * 28 : 28;
        star.emplace_back(static_cast<int>(std::lround(r * std::cos(a))), static_cast<int>(std::lround(r * std::sin(a))));
    }
    v.push_back(polygon(img, QVIMREGPOLYGON, 40, 30, star));
    // 13 teeth, walked from right to left: 26 edges on a row, met in falling column order.
    comb.insert(comb.end(), {{0, 50}, {78, 50}, {78, 40}});
    for (int t = 12; t >= 0; --t) comb.insert(comb.end(), {{6 * t + 5, 40}, {6 * t + 3, 0}, {6 * t + 2, 0}, {6 * t, 40}});
    v.push_back(polygon(img, QVIMREGPOLYGON, 1, 4, comb));
    for (int i = 0; i < 2100; ++i) {
        const double a = i * 2 * M_PI / 2100, r = (i & 1) ? 24 : 30;
        many.emplace_back(static_cast<int>(std::lround(r * std::cos(a))), static_cast<int>(std::lround(r * std::sin(a))));
    }
    v.push_back(polygon(img, QVIMREGPOLYGON, 40, 30, many));
    region arc(img, QVIMREGANNULUSARC);
    arc.at(40, 30)->shape.annulusarc = {61, 45, 0.3f, 25, 17, 0.1f, -2.5f, 1.0f};
    v.push_back(arc);
    region lens(img, QVIMREGLENSRECT);
    lens.at(40, 30)->shape.lensrect = {{0.25f, 0.5f}, 50.0f, 30.0f, 0.4f, 0, 60.0f, 40.0f, 0, 0.7f};
    v.push_back(lens);
    return v;
}

}  // namespace

// Runs of the parity rule's shapes, with their rows laid out by counting,
// against the outline sorted whole: the same runs and status in windows that
// hold the shape, cut it, keep one column or one row of it, or miss it, for
// positive and negative regions.
TEST(ScanList, RowLayoutMatchesTheSortedOutline)
{
    image8 im(80, 60);
    const std::vector<std::array<int, 4>> windows = {{0, 0, 80, 60}, {25, 12, 61, 47}, {40, 0, 41, 60},
                                                     {0, 30, 80, 31}, {70, 0, 80, 4}};
    for (auto wv : windows) {
        im.window(wv[0], wv[1], wv[2], wv[3]);
        std::vector<region> shapes = parity_shapes(im.img);
        for (auto &g : shapes)
            for (int neg : {0, int{QVIMREGNEGATIVE}}) {
                // The walked polygon (the dearest) in the whole image and a cutting window.
                if (g->shape.polygon.N > 2048 && g->regiontype == QVIMREGPOLYGON && wv[2] - wv[0] < 30) continue;
                region r = g;
                r->regiontype |= neg;
                int fast, plain;
                const auto a = convert(r.r(), &fast);
                std::vector<run> b;
                {
                    qvtest::reference_on ref("QV_RUNS_REFERENCE");
                    b = convert(r.r(), &plain);
                }
                const std::string what = "type " + std::to_string(r->regiontype) + " window " + std::to_string(wv[0]) +
                                         "," + std::to_string(wv[1]) + "," + std::to_string(wv[2]) + "," +
                                         std::to_string(wv[3]);
                ASSERT_EQ(fast, plain) << what;
                ASSERT_EQ(fast, 0) << what;
                ASSERT_EQ(a, b) << what;
            }
    }
}

// Under a memory failure at any of its requests the conversion gives all of
// its runs or QV_ENOMEM and no list, on either path.
TEST(ScanList, MemoryFailuresGiveAllOrNothing)
{
    image8 im(80, 60);
    std::vector<region> shapes = parity_shapes(im.img);
    int refused = 0;
    for (size_t i : {size_t{1}, size_t{2}, size_t{4}})
        for (bool reference : {false, true}) {
            int st = 0;
            std::vector<run> whole;
            {
                qvtest::reference_on ref(reference ? "QV_RUNS_REFERENCE" : "QV_RUNS_REFERENCE_UNUSED");
                whole = convert(shapes[i].r(), &st);
            }
            ASSERT_EQ(st, 0);
            bool reached_end = false;
            for (long n = 0; n < 2000 && !reached_end; ++n) {
                qvtest::reference_on ref(reference ? "QV_RUNS_REFERENCE" : "QV_RUNS_REFERENCE_UNUSED");
                qvimregion *out = nullptr;
                int s;
                {
                    fail_allocations f(n);
                    s = qvirp_xlatetoscanlist(nullptr, shapes[i].r(), &out, 0);
                    reached_end = alloc_calls <= n;
                }
                const std::string what = "shape " + std::to_string(i) + (reference ? " plain" : " fast") +
                                         " failing from allocation " + std::to_string(n);
                if (s == 0) {
                    ASSERT_NE(out, nullptr) << what;
                    ASSERT_EQ(runs_of(out), whole) << what;
                } else {
                    ASSERT_EQ(s, QV_ENOMEM) << what;
                    ASSERT_EQ(out, nullptr) << what;
                    ++refused;
                }
                qvirp_regionfree(&out);
            }
            ASSERT_TRUE(reached_end) << i;
        }
    EXPECT_GT(refused, 6);
}
