// Filled shapes whose outline visits a pixel twice: the scan list is the
// outline plus every pixel the outside cannot reach, clipped to the window.
#include "regions/grow_helpers.hpp"

using namespace rgt;

namespace {

// Oracle: outline pixels drawn into a box one pixel larger than the outline,
// outside flooded from the corner, the rest kept, clipped to the window.
std::set<pt> filled_oracle(const qvimregion *r)
{
    auto o = outline(r, 0, QVIRP_OWNSHAPE);
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (auto [x, y] : o) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    std::set<pt> line(o.begin(), o.end()), res;
    if (o.empty()) return res;
    const int w = x1 - x0 + 3, h = y1 - y0 + 3;
    auto out = flood(w, h, {0, 0}, 4, [&](int x, int y) { return !line.count({x + x0 - 1, y + y0 - 1}); });
    const qvxywind win = r->image.window;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int ix = x + x0 - 1, iy = y + y0 - 1;
            if (!out.count({x, y}) && ix >= win.nw.x && ix < win.se.x && iy >= win.nw.y && iy < win.se.y)
                res.insert({ix, iy});
        }
    return res;
}

std::set<pt> as_pixels(const std::vector<run> &v)
{
    std::set<pt> s;
    for (auto [x, y, len] : v)
        for (int i = 0; i < len; ++i) s.insert({x + i, y});
    return s;
}

struct path_owner {
    qvimregion *p = nullptr;
    ~path_owner() { qvirp_regionfree(&p); }
};

// A path through the points, its image part the given image.
void make_path(path_owner &o, const qvimage &img, std::vector<pt> pts, int neg = 0)
{
    int32_t xy[2] = {pts[0].first, pts[0].second};
    ASSERT_EQ(qvirp_pathcreate(&o.p, xy), 0);
    for (size_t i = 1; i < pts.size(); ++i) {
        int32_t q[2] = {pts[i].first, pts[i].second};
        ASSERT_EQ(qvirp_pathextend(&o.p, q), 0);
    }
    std::memcpy(&o.p->image, &img, sizeof img);
    o.p->regiontype |= neg;
}

TEST(OutlineFill, ShapesWhoseOutlineVisitsAPixelTwice)
{
    image8 im(60, 50);
    im.window(2, 1, 55, 45);
    std::vector<region> shapes;
    shapes.push_back(polygon(im.img, QVIMREGPOLYGON, 3, 4, {{0, 0}, {10, 1}, {0, 2}}));  // height 3, acute
    shapes.push_back(polygon(im.img, QVIMREGPOLYGON, 3, 4, {{0, 0}, {12, 1}, {0, 1}}));  // height 2
    shapes.push_back(polygon(im.img, QVIMREGPOLYGON, 3, 4, {{0, 0}, {20, 3}, {0, 5}}));
    shapes.push_back(polygon(im.img, QVIMREGPOLYGON, 10, 10, {{0, 0}, {8, 8}, {8, 0}, {0, 8}}));  // bow-tie
    shapes.push_back(polygon(im.img, QVIMREGPOLYGON, 0, 0, {{0, 0}, {30, 2}, {0, 4}, {25, 30}}));  // past the window
    for (auto &g : shapes) {
        int s;
        auto got = convert(g.r(), &s);
        ASSERT_EQ(s, 0);
        EXPECT_EQ(as_pixels(got), filled_oracle(g.r()));
        qvimregion *o = nullptr;
        ASSERT_EQ(qvirp_xlatetoscanlist(nullptr, g.r(), &o, 0), 0);
        EXPECT_TRUE(well_formed(o));
        qvirp_regionfree(&o);
    }
}

TEST(OutlineFill, PathsThatRetraceThemselvesAndTheirComplement)
{
    image8 im(40, 30);
    const std::vector<std::vector<pt>> paths = {
        {{5, 5}, {20, 5}, {20, 15}, {10, 15}, {10, 5}, {5, 5}},           // retraces the top edge
        {{3, 3}, {15, 3}, {15, 3}, {3, 10}, {3, 3}, {15, 3}, {3, 3}},     // thin sliver, twice over
        {{2, 20}, {30, 20}, {2, 21}, {2, 20}},                           // two rows high
        {{0, 0}, {39, 0}, {39, 29}, {0, 29}, {0, 0}, {39, 29}},           // along the image edge
    };
    for (auto &p : paths) {
        path_owner o;
        make_path(o, im.img, p);
        int s;
        auto got = convert(o.p, &s);
        ASSERT_EQ(s, 0);
        const auto want = filled_oracle(o.p);
        EXPECT_EQ(as_pixels(got), want);
        // The negative path is the rest of the window; the record is left as it was.
        path_owner n;
        make_path(n, im.img, p, QVIMREGNEGATIVE);
        std::vector<unsigned char> before(reinterpret_cast<unsigned char *>(n.p),
                                          reinterpret_cast<unsigned char *>(n.p) + n.p->allocsize);
        auto comp = as_pixels(convert(n.p, &s));
        ASSERT_EQ(s, 0);
        EXPECT_EQ(comp.size() + want.size(), 40u * 30u);
        for (auto q : want) EXPECT_FALSE(comp.count(q));
        EXPECT_EQ(std::memcmp(before.data(), n.p, before.size()), 0);
    }
}

TEST(OutlineFill, AbortDuringTheFillIsReturned)
{
    image8 im(40, 30);
    path_owner o;
    make_path(o, im.img, {{5, 5}, {20, 5}, {20, 15}, {10, 15}, {10, 5}, {5, 5}});
    struct stopper : qvabort {
        int calls = 0;
    } ab;
    ab.f = [](qvabort *self, int, int) { return ++static_cast<stopper *>(self)->calls > 2 ? 6 : 0; };
    qvimregion *out = nullptr;
    EXPECT_EQ(qvirp_xlatetoscanlist(&ab, o.p, &out, 0), 6);
    EXPECT_EQ(out, nullptr);
}

}  // namespace

namespace {

// Outlines traced around random blobs touch themselves diagonally and run
// along one-pixel parts: converted back they give the blob with its holes.
TEST(OutlineFill, TracedBlobOutlinesGiveTheFilledBlob)
{
    for (unsigned s = 1; s <= 20; ++s) {
        image8 m(40, 32);
        random_fill(m, s, 55);
        const pt seed{static_cast<int>(s * 3 % 40), static_cast<int>(s * 5 % 32)};
        m.at(seed.first, seed.second) = 1;
        auto blob = flood(m.w, m.h, seed, 4, [&](int x, int y) { return m.at(x, y) != 0; });
        std::vector<run> rv;  // maximal runs, as the growers give them
        std::set<pt> by_row;
        for (auto [x, y] : blob) by_row.insert({y, x});
        for (auto [y, x] : by_row) {
            if (!rv.empty() && std::get<1>(rv.back()) == y && std::get<0>(rv.back()) + std::get<2>(rv.back()) == x)
                ++std::get<2>(rv.back());
            else
                rv.emplace_back(x, y, 1);
        }
        region list = scanlist(m.img, rv);
        qvimregion *path = nullptr, *back = nullptr;
        ASSERT_EQ(qvirp_xlatetopath(nullptr, list.r(), &path, 0), 0);
        ASSERT_EQ(qvirp_xlatetoscanlist(nullptr, path, &back, 0), 0);
        // Oracle: the blob plus what its 4-connected outside cannot reach.
        auto out = flood(m.w + 2, m.h + 2, {0, 0}, 4, [&](int x, int y) { return !blob.count({x - 1, y - 1}); });
        std::set<pt> want;
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                if (!out.count({x + 1, y + 1})) want.insert({x, y});
        EXPECT_EQ(pixels_of(back), want) << s;
        qvirp_regionfree(&path);
        qvirp_regionfree(&back);
    }
}

}  // namespace
