// Boundary following: worked walks, the memory walk and the block-transfer
// walk giving the same path, refusals and stops.
#include "regions/grow_helpers.hpp"

#include "qv_region_grow.h"

using namespace rgt;

namespace {

// Path points from the seed, one per element (elements 0 +x, 1 +x-y, 2 -y,
// 3 -x-y, 4 -x, 5 -x+y, 6 +y, 7 +x+y).
std::vector<pt> path_points(const qvimregion *p)
{
    static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    std::vector<pt> v{{p->origin.x, p->origin.y}};
    // The path elements start 484 bytes into the region, packed two to a byte.
    const auto *nib = reinterpret_cast<const uint8_t *>(p) + 484;
    for (int k = 0; k < p->shape.path.N; ++k) {
        // The even element is in the low half of the byte and the odd one in the high half: the
        // walk 0, 6, 4, 2 is stored as 0x60, 0x24. An element has to be 0 to 7 to index dx and dy.
        const int e = (k & 1) ? nib[k >> 1] >> 4 : nib[k >> 1] & 15;
        v.emplace_back(v.back().first + dx[e], v.back().second + dy[e]);
    }
    // N elements give N + 1 points, so a closed walk shows the seed both first and last.
    return v;
}

// Unpacks the same half bytes as path_points but keeps the directions, so that two walks can be
// compared step by step.
std::vector<int> elements(const qvimregion *p)
{
    std::vector<int> v;
    const auto *nib = reinterpret_cast<const uint8_t *>(p) + 484;
    for (int k = 0; k < p->shape.path.N; ++k) v.push_back((k & 1) ? nib[k >> 1] >> 4 : nib[k >> 1] & 15);
    return v;
}

// Follows on the memory image and on a copy without maps; both must agree.
int follow_both(qvimage &img, qvxy seed, int cond, uint32_t value, owned &got)
{
    owned other;
    qvimage plain = without_maps(img);
    // Only the result for the image as given goes back to the caller; the one from the copy is
    // used for comparison alone.
    const int a = qvirp8_followregionv(nullptr, &img, nullptr, &seed, cond, value, 0, got.out());
    const int b = qvirp8_followregionv(nullptr, &plain, nullptr, &seed, cond, value, 0, other.out());
    EXPECT_EQ(a, b);
    EXPECT_EQ(got.r == nullptr, other.r == nullptr);
    if (got.r && other.r) {
        EXPECT_EQ(got.r->regiontype, other.r->regiontype);
        // The packed elements exist only in a path; for other region types just the type is
        // compared.
        if (got.r->regiontype == QVIMREGPATH) {
            EXPECT_EQ(elements(got.r), elements(other.r));
        }
    }
    return a;
}

TEST(BoundaryFollow, WorkedWalks)
{
    image8 m(10, 8);
    // 2 x 2 block: right, down, left, up.
    m.at(3, 3) = m.at(4, 3) = m.at(3, 4) = m.at(4, 4) = 1;
    owned a;
    ASSERT_EQ(follow_both(m.img, {3, 3}, QV_COND_GE, 1, a), 0);
    ASSERT_EQ(a.r->regiontype, QVIMREGPATH);
    // From (3, 3) the walk goes to (4, 3), (4, 4), (3, 4) and back to (3, 3), its last element
    // being the step that closes it.
    EXPECT_EQ(elements(a.r), (std::vector<int>{0, 6, 4, 2}));
    // The region carries a byte-for-byte copy of the image descriptor it was traced on.
    EXPECT_EQ(std::memcmp(&a.r->image, &m.img, sizeof m.img), 0);
    // An isolated pixel: one run.
    m.at(8, 6) = 1;
    owned b;
    ASSERT_EQ(follow_both(m.img, {8, 6}, QV_COND_GE, 1, b), 0);
    // With no neighbour to step to there is no path, so the pixel comes back as a scan list;
    // callers must check regiontype before reading elements.
    EXPECT_EQ(b.r->regiontype, QVIMREGSCANLIST);
    EXPECT_EQ(b.r->allocsize, 516u);
    EXPECT_EQ(runs_of(b.r), (std::vector<run>{{8, 6, 1}}));
    // A cut point: the walk goes on through it until its first step repeats.
    image8 c(6, 5);
    for (pt p : std::vector<pt>{{1, 0}, {2, 0}, {3, 0}, {0, 1}, {0, 2}}) c.at(p.first, p.second) = 7;
    owned cut;
    ASSERT_EQ(follow_both(c.img, {1, 0}, QV_COND_EQ, 7, cut), 0);
    // Two steps to (3, 0) and two back, then two to (0, 2) and two back: 8 in all. The walk stands
    // on the seed after four steps, so reaching the seed alone must not end it.
    EXPECT_EQ(cut.r->shape.path.N, 8);
    EXPECT_EQ(path_points(cut.r).back(), pt(1, 0));
}

// Checks what holds for any blob: both walks agree, the path closes on its seed, and it never
// leaves the blob.
TEST(BoundaryFollow, RandomBlobsAgreeAcrossWalksAndClose)
{
    for (unsigned s = 1; s <= 16; ++s) {
        image8 m(23 + static_cast<int>(s % 4), 17 + static_cast<int>(s % 5));
        random_fill(m, s, 40 + static_cast<int>(s % 3) * 10, 200);
        // First passing pixel in raster order.
        qvxy seed{-1, -1};
        // The first passing pixel has nothing passing above it or to its left, so it lies on the
        // boundary and is a valid seed.
        for (int i = 0; i < m.w * m.h && seed.x < 0; ++i)
            if (m.px[i] >= 100) seed = qvxy{i % m.w, i / m.w};
        ASSERT_GE(seed.x, 0);
        owned got;
        ASSERT_EQ(follow_both(m.img, seed, QV_COND_GE, 100, got), 0) << s;
        // A lone seed pixel gives a scan list, which has no path to check.
        if (got.r->regiontype != QVIMREGPATH) continue;
        auto pts = path_points(got.r);
        EXPECT_EQ(pts.back(), pt(seed.x, seed.y));
        // Paths may step diagonally, so the blob must be flooded over 8 neighbours; with 4 it
        // would miss pixels joined only by a corner.
        const auto blob = flood(m.w, m.h, {seed.x, seed.y}, 8, [&](int x, int y) { return m.at(x, y) >= 100; });
        for (pt p : pts) EXPECT_TRUE(blob.count(p)) << s;
    }
    // 16-bit images and a blob along the image border.
    std::vector<uint16_t> px(12 * 9, 0);
    // An L shape: columns 0 to 4 over the full height, and rows 7 and 8 over the full width.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) px[y * 12 + x] = (x < 5 || y > 6) ? 40000 : 3;
    qvimage img;
    qvxy dims{12, 9};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0), 0);
    owned w;
    ASSERT_EQ(follow_both(img, {0, 0}, QV_COND_GT, 30000, w), 0);
    auto pts = path_points(w.r);
    std::set<pt> seen(pts.begin(), pts.end());
    EXPECT_TRUE(seen.count({11, 8}) && seen.count({0, 8}) && seen.count({4, 0}) && seen.count({11, 7}));
    // All neighbours of (2, 3) pass, so the walk along the edge does not come to it.
    EXPECT_FALSE(seen.count({2, 3}));
}

TEST(BoundaryFollow, RefusalsAndStops)
{
    image8 m(10, 10);
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 9; ++x) m.at(x, y) = 1;
    m.at(5, 5) = 0;  // a one-pixel hole
    qvimregion *out = nullptr;
    qvxy seed{1, 1};
    EXPECT_EQ(qvirp8_followregionv(nullptr, &m.img, nullptr, &seed, 92, 1, 0, &out), QV_EARG);
    EXPECT_EQ(qvirp8_followregionv(nullptr, &m.img, nullptr, &seed, 50, 1, 0, &out), QV_EARG);
    EXPECT_EQ(qvirp8_followregionv(nullptr, &m.img, nullptr, nullptr, QV_COND_EQ, 1, 0, &out), QV_EARG);
    EXPECT_EQ(qvirp8_followregionv(nullptr, &m.img, nullptr, &seed, QV_COND_EQ, 1, 0, nullptr), QV_EARG);
    // A window narrower than the image is refused even though the seed lies inside it; the full
    // window is set again for the calls after.
    m.window(0, 0, 9, 10);
    EXPECT_EQ(qvirp8_followregionv(nullptr, &m.img, nullptr, &seed, QV_COND_EQ, 1, 0, &out), QV_EARG);
    m.window(0, 0, 10, 10);
    owned g;
    // An interior seed and a failing seed beside passing pixels (the hole).
    for (auto [sd, want] : std::vector<std::pair<qvxy, int>>{{{4, 4}, QV_EARG}, {{5, 5}, QV_ESTATE}}) {
        qvimage plain = without_maps(m.img);
        // (4, 4) touches the hole at (5, 5) by a corner only and still counts as interior, as its
        // four side neighbours pass. (5, 5) itself fails the condition, which has its own answer.
        EXPECT_EQ(qvirp8_followregionv(nullptr, &m.img, nullptr, &sd, QV_COND_EQ, 1, 0, &out), want);
        EXPECT_EQ(qvirp8_followregionv(nullptr, &plain, nullptr, &sd, QV_COND_EQ, 1, 0, &out), want);
        EXPECT_EQ(out, nullptr);
    }
    std::vector<float> fl(100);
    qvimage fimg;
    qvxy dims{10, 10};
    ASSERT_EQ(qvimage_memory(&fimg, fl.data(), &dims, 0, QVIM_FLOAT, 32, 1, QVIM_HINT_GREY, 0), 0);
    EXPECT_EQ(qvirp8_followregionv(nullptr, &fimg, nullptr, &seed, QV_COND_EQ, 1, 0, &out), QV_ETYPE);
    std::vector<uint8_t> rgb(300);
    qvimage cimg;
    ASSERT_EQ(qvimage_memory(&cimg, rgb.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0), 0);
    EXPECT_EQ(qvirp8_followregionv(nullptr, &cimg, nullptr, &seed, QV_COND_EQ, 1, 0, &out), QV_EPIXIES);

    // Abort answers, including 1, are returned with *out null.
    for (int answer : {1, 2}) {
        // Made anew for each answer, so the count of calls starts at 0 both times.
        struct stopper : qvabort {
            int calls = 0, answer = 0;
        } ab;
        ab.answer = answer;
        ab.f = [](qvabort *self, int, int) {
            auto *s = static_cast<stopper *>(self);
            // The first call lets the walk begin and the stop comes from the second on.
            return ++s->calls > 1 ? s->answer : 0;
        };
        // This seed is a corner of the block and valid, so the answer can only come from the
        // callback.
        EXPECT_EQ(qvirp8_followregionv(&ab, &m.img, nullptr, &seed, QV_COND_EQ, 1, 0, &out), answer);
        EXPECT_EQ(out, nullptr);
    }
}

}  // namespace
