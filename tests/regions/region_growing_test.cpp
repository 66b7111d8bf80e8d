// Region growing: full and one-run growers against a flood-fill oracle on
// random images, through memory maps and through rows read without them.
#include "regions/grow_helpers.hpp"

#include <memory>

#include "qv_frame.h"
#include "qv_region_grow.h"
#include "tests/reference_switch.hpp"

using namespace rgt;

namespace {

// Pixels with value 0 form the region; boundary test v != 0.
std::set<pt> zero_flood(image8 &m, pt seed, int conn)
{
    return flood(m.w, m.h, seed, conn, [&](int x, int y) { return m.at(x, y) == 0; });
}

TEST(RegionGrowing, FullGrowerMatchesFloodFillOnRandomImages)
{
    for (unsigned s = 1; s <= 12; ++s) {
        image8 m(37 + static_cast<int>(s % 5), 29 + static_cast<int>(s % 3));
        random_fill(m, s, 30 + static_cast<int>(s % 4) * 8);
        const pt seed{static_cast<int>(s * 7 % m.w), static_cast<int>(s * 5 % m.h)};
        const auto want = zero_flood(m, seed, 4);
        for (int maps = 0; maps < 2; ++maps) {
            qvimage v = maps ? m.img : without_maps(m.img);
            owned got;
            const qvxy sd{seed.first, seed.second};
            ASSERT_EQ(qvirp8_connectregionv(nullptr, &v, &sd, QV_COND_NE, 0, got.out(), 0), 0);
            EXPECT_EQ(pixels_of(got.r), want) << "seed " << s << " maps " << maps;
            EXPECT_TRUE(well_formed(got.r));
            EXPECT_EQ(got.r->regiontype, QVIMREGSCANLIST);
            EXPECT_EQ(got.r->allocsize, 12u * static_cast<unsigned>(got.r->shape.scanlist.N) + 516u);
            EXPECT_EQ(std::memcmp(&got.r->image, &v, sizeof v), 0);
        }
    }
}

TEST(RegionGrowing, EightConnectivityAndBorderMatchOracles)
{
    for (unsigned s = 20; s < 26; ++s) {
        image8 m(31, 23);
        random_fill(m, s, 55);
        const pt seed{static_cast<int>(s % 31), static_cast<int>(s % 23)};
        qvip8findfunc up, dn;
        qvip8find2func f2;
        ASSERT_GE(qvip8selectfindfunc(QVIM_UINT8, QV_COND_NE, 0, &up, &dn), 0);
        ASSERT_GE(qvip8selectfind2func(QVIM_UINT8, QV_COND_NE, 1, &f2), 0);
        for (int conn : {4, 8}) {
            for (int mode : {0, QVIRP_GROW_BORDER}) {
                qvip8state st;
                ASSERT_GE(qvip8init(&st, &m.img, nullptr, nullptr, 3, 1, 0, 1), 0);
                owned got;
                const qvxy sd{seed.first, seed.second};
                ASSERT_EQ(qvip8_xxconreg(nullptr, &st, up, dn, f2, &sd, 0, nullptr, conn, mode, got.out()), 0);
                qvip8initr(&st);
                auto want = zero_flood(m, seed, conn);
                if (mode == QVIRP_GROW_BORDER) {
                    std::set<pt> d;
                    for (auto [x, y] : want)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                if (x + dx >= 0 && y + dy >= 0 && x + dx < m.w && y + dy < m.h) d.insert({x + dx, y + dy});
                    want = d;
                }
                EXPECT_EQ(pixels_of(got.r), want) << "seed " << s << " conn " << conn << " mode " << mode;
                EXPECT_TRUE(well_formed(got.r));
            }
        }
    }
}

TEST(RegionGrowing, ShapesThatNeedSeveralSweeps)
{
    // U shape of zeros in a field of ones, seeded at the top of the left arm.
    image8 m(9, 8);
    std::fill(m.px.begin(), m.px.end(), 1);
    for (int y = 0; y < 7; ++y) m.at(1, y) = m.at(6, y) = 0;
    for (int x = 1; x <= 6; ++x) m.at(x, 6) = 0;
    const qvxy seed{1, 0};
    owned all, once;
    ASSERT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_NE, 0, all.out(), 0), 0);
    EXPECT_EQ(pixels_of(all.r), zero_flood(m, {1, 0}, 4));
    ASSERT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_NE, 0, once.out(), QVIRP_GROW_ONESWEEP), 0);
    auto p = pixels_of(once.r);
    EXPECT_TRUE(p.count({6, 6}));
    EXPECT_FALSE(p.count({6, 0}));
    // A spiral needs many alternating sweeps.
    image8 s(15, 15);
    std::fill(s.px.begin(), s.px.end(), 1);
    int x0 = 0, y0 = 0, x1 = 14, y1 = 14;
    while (x0 <= x1 && y0 <= y1) {
        for (int x = x0; x <= x1; ++x) s.at(x, y0) = 0;
        for (int y = y0; y <= y1; ++y) s.at(x1, y) = 0;
        for (int x = x0; x <= x1 && y1 > y0; ++x) s.at(x, y1) = 0;
        for (int y = y0 + 2; y <= y1 && x0 < x1; ++y) s.at(x0, y) = 0;
        x0 += 2, y0 += 2, x1 -= 2, y1 -= 2;
        if (x0 <= x1) s.at(x0 - 1, y0) = 0;
    }
    owned sp;
    const qvxy s0{0, 0};
    ASSERT_EQ(qvirp8_connectregionv(nullptr, &s.img, &s0, QV_COND_NE, 0, sp.out(), 0), 0);
    EXPECT_EQ(pixels_of(sp.r), zero_flood(s, {0, 0}, 4));
}

TEST(RegionGrowing, SeedAndSeparatedRunsAndBorderCorners)
{
    image8 m(8, 6);
    std::fill(m.px.begin(), m.px.end(), 9);
    m.at(2, 2) = m.at(4, 2) = 0;  // two zeros split by a boundary pixel
    m.at(3, 2) = 9;
    owned a;
    qvxy seed{3, 2};  // the seed itself fails the region test and is kept
    ASSERT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_NE, 0, a.out(), 0), 0);
    EXPECT_EQ(runs_of(a.r), (std::vector<run>{{2, 2, 3}}));
    owned b;
    seed = {2, 2};
    ASSERT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_NE, 0, b.out(), 0), 0);
    EXPECT_EQ(runs_of(b.r), (std::vector<run>{{2, 2, 1}}));
    // Border of a one-pixel region at the corner and next to the last column.
    owned c, d;
    seed = {0, 0};
    ASSERT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_NE, 0, c.out(), QVIRP_GROW_BORDER), 0);
    EXPECT_EQ(runs_of(c.r), (std::vector<run>{{0, 0, 2}, {0, 1, 2}}));
    seed = {6, 3};
    ASSERT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_NE, 0, d.out(), QVIRP_GROW_BORDER), 0);
    EXPECT_EQ(runs_of(d.r), (std::vector<run>{{5, 2, 3}, {5, 3, 3}, {5, 4, 3}}));
}

TEST(RegionGrowing, OneRunGrowerFollowsOneRunDownward)
{
    for (unsigned s = 40; s < 46; ++s) {
        image8 m(25, 19);
        random_fill(m, s, 25);
        const qvxy seed{static_cast<int>(s % 25), static_cast<int>(s % 7)};
        // Oracle: the run holding the seed, then per row the first region pixel
        // under the previous run, extended back only from the run's start.
        std::vector<run> want{{seed.x, seed.y, 1}};
        auto zero = [&](int x, int y) { return m.at(x, y) == 0; };
        auto run_at = [&](int x, int y, bool back) {
            int a = x, b = x;
            if (back)
                while (a > 0 && zero(a - 1, y)) --a;
            while (b + 1 < m.w && zero(b + 1, y)) ++b;
            return run{a, y, b - a + 1};
        };
        if (zero(seed.x, seed.y)) want[0] = run_at(seed.x, seed.y, true);
        for (int y = seed.y + 1; y < m.h; ++y) {
            auto [px, py, pl] = want.back();
            (void)py;
            int h = -1;
            for (int x = px; x < px + pl; ++x)
                if (zero(x, y)) {
                    h = x;
                    break;
                }
            if (h < 0) break;
            want.push_back(run_at(h, y, h == px));
        }
        for (int maps = 0; maps < 2; ++maps) {
            qvimage v = maps ? m.img : without_maps(m.img);
            owned got;
            ASSERT_EQ(qvirp8_connectregionv(nullptr, &v, &seed, QV_COND_NE, 0, got.out(), QVIRP_GROW_ONERUN), 0);
            EXPECT_EQ(runs_of(got.r), want) << s;
            EXPECT_EQ(got.r->allocsize, 12u * 19u + 516u);
        }
        // The grower itself, on a state of the image, with the find3 kernel of
        // the negated boundary test (region pixels: v == 0).
        qvip8find3func f3 = nullptr;
        ASSERT_GE(qvip8selectfind3func(QVIM_UINT8, QV_COND_NE, 1, &f3), 0);
        ASSERT_NE(f3, nullptr);
        qvip8state st;
        ASSERT_GE(qvip8init(&st, &m.img, nullptr, nullptr, 3, 1, 0, 1), 0);
        owned direct;
        ASSERT_EQ(qvip8_xxconregconv(nullptr, &st, f3, &seed, 0, nullptr, direct.out()), 0);
        qvip8initr(&st);
        EXPECT_EQ(runs_of(direct.r), want) << s;
    }
    qvip8find3func f3 = nullptr;
    EXPECT_EQ(qvip8selectfind3func(QVIM_FLOAT, QV_COND_NE, 0, &f3), QV_ETYPE);
    // A column of zeros to the last row gives one run per row from the seed.
    image8 c(4, 12);
    for (int y = 0; y < 12; ++y) c.at(1, y) = 0, c.at(0, y) = c.at(2, y) = c.at(3, y) = 5;
    owned col;
    const qvxy seed{1, 3};
    ASSERT_EQ(qvirp8_connectregionv(nullptr, &c.img, &seed, QV_COND_NE, 0, col.out(), QVIRP_GROW_ONERUN), 0);
    EXPECT_EQ(col.r->shape.scanlist.N, 9);
}

TEST(RegionGrowing, MapFormMatchesConditionForm)
{
    image8 m(30, 20);
    std::mt19937 g(7);
    for (auto &p : m.px) p = static_cast<uint8_t>(g() % 200);
    std::vector<uint8_t> map(256, 0);
    for (int v = 100; v < 256; ++v) map[v] = 4;  // boundary: v >= 100
    const qvxy seed{5, 5};
    for (int mode : {0, QVIRP_GROW_ONERUN}) {
        owned a, b;
        ASSERT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_GE, 100, a.out(), mode), 0);
        ASSERT_EQ(qvirp8_connectregion(nullptr, &m.img, &seed, map.data(), 0, 4, b.out(), mode), 0);
        EXPECT_EQ(runs_of(a.r), runs_of(b.r));
    }
}

// Each row's runs are inserted from where the last insertion into that row
// ended; the walk from the head of the row (QV_GROW_REFERENCE) must build
// the same lists. Rows of many runs (stripes with gaps, noise), 4 and 8
// neighbours (whose scans may step back a column), the border and one-sweep
// modes, through maps and without.
TEST(RegionGrowing, InsertionHintsMatchTheWalkFromTheHead)
{
    qvip8findfunc up, dn;
    qvip8find2func f2;
    ASSERT_GE(qvip8selectfindfunc(QVIM_UINT8, QV_COND_NE, 0, &up, &dn), 0);
    ASSERT_GE(qvip8selectfind2func(QVIM_UINT8, QV_COND_NE, 1, &f2), 0);
    for (unsigned s = 0; s < 6; ++s) {
        image8 m(70 + static_cast<int>(s) * 9, 40);
        random_fill(m, s + 100, 4 + static_cast<int>(s) * 3);
        // Walls of ones every third column, open one row in three: the zeros between them
        // make many runs per row, joined through the openings from above and below.
        for (int y = 0; y < m.h; ++y)
            for (int x = 2; x < m.w; x += 3)
                if ((y + x / 3 + static_cast<int>(s)) % 3 != 0) m.at(x, y) = 1;
        const pt seed{static_cast<int>(s * 11) % m.w, static_cast<int>(s * 7) % m.h};
        m.at(seed.first, seed.second) = 0;
        for (int conn : {4, 8})
            for (int mode : {0, QVIRP_GROW_BORDER, QVIRP_GROW_ONESWEEP})
                for (int maps = 0; maps < 2; ++maps) {
                    SCOPED_TRACE(testing::Message() << "image " << s << " conn " << conn << " mode " << mode
                                                    << " maps " << maps);
                    std::vector<run> got[2];
                    for (int road = 0; road < 2; ++road) {
                        std::unique_ptr<qvtest::reference_on> plain;
                        if (road == 1) plain = std::make_unique<qvtest::reference_on>("QV_GROW_REFERENCE");
                        qvimage v = maps ? m.img : without_maps(m.img);
                        qvip8state st;
                        ASSERT_GE(qvip8init(&st, &v, nullptr, nullptr, 3, 1, 0, 1), 0);
                        owned r;
                        const qvxy sd{seed.first, seed.second};
                        ASSERT_EQ(qvip8_xxconreg(nullptr, &st, up, dn, f2, &sd, 0, nullptr, conn, mode, r.out()), 0);
                        qvip8initr(&st);
                        got[road] = runs_of(r.r);
                    }
                    if (mode == 0) {
                        EXPECT_GT(got[0].size(), 300u);  // many runs a row
                    }
                    EXPECT_EQ(got[0], got[1]);
                }
    }
}

struct aborter : qvabort {
    int calls = 0, stop_at, answer;
    aborter(int s, int a) : stop_at(s), answer(a)
    {
        f = [](qvabort *self, int, int) {
            auto *me = static_cast<aborter *>(self);
            return ++me->calls >= me->stop_at ? me->answer : 0;
        };
    }
};

TEST(RegionGrowing, ErrorsAndAborts)
{
    image8 m(16, 16);
    const qvxy seed{3, 3}, outside{16, 0};
    qvimregion *out = nullptr;
    EXPECT_EQ(qvirp8_connectregionv(nullptr, nullptr, &seed, QV_COND_NE, 0, &out, 0), QV_EARG);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &m.img, nullptr, QV_COND_NE, 0, &out, 0), QV_EARG);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &m.img, &outside, QV_COND_NE, 0, &out, 0), QV_EARG);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, 92, 0, &out, 0), QV_EARG);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, 93, 0, &out, 0), QV_EARG);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, 77, 0, &out, 0), QV_EARG);
    EXPECT_EQ(qvirp8_connectregion(nullptr, &m.img, &seed, nullptr, 0, 1, &out, 0), QV_EARG);
    qvimregion *busy = reinterpret_cast<qvimregion *>(&m);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_NE, 0, &busy, 0), QV_EARG);
    m.window(1, 1, 16, 16);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &m.img, &seed, QV_COND_NE, 0, &out, 0), QV_EARG);
    m.window(0, 0, 16, 16);
    EXPECT_EQ(out, nullptr);

    std::vector<float> fl(16 * 16);
    qvimage fimg;
    qvxy dims{16, 16};
    ASSERT_EQ(qvimage_memory(&fimg, fl.data(), &dims, 0, QVIM_FLOAT, 32, 1, QVIM_HINT_GREY, 0), 0);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &fimg, &seed, QV_COND_NE, 0, &out, 0), QV_ETYPE);
    std::vector<uint8_t> rgb(16 * 16 * 3);
    qvimage cimg;
    ASSERT_EQ(qvimage_memory(&cimg, rgb.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0), 0);
    EXPECT_EQ(qvirp8_connectregionv(nullptr, &cimg, &seed, QV_COND_NE, 0, &out, 0), QV_EPIXIES);

    // Entry answer: the second (0, 0) answer is returned.
    aborter first(1, 3);
    EXPECT_EQ(qvirp8_connectregionv(&first, &m.img, &seed, QV_COND_NE, 0, &out, 0), 3);
    EXPECT_EQ(first.calls, 2);
    // During the full grower: *out stays null.
    aborter later(5, 2);
    EXPECT_EQ(qvirp8_connectregionv(&later, &m.img, &seed, QV_COND_NE, 0, &out, 0), 2);
    EXPECT_EQ(out, nullptr);
    // The one-run grower hands back what it built.
    aborter onerun(2, 4);
    EXPECT_EQ(qvirp8_connectregionv(&onerun, &m.img, &seed, QV_COND_NE, 0, &out, QVIRP_GROW_ONERUN), 4);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(runs_of(out), (std::vector<run>{{0, 3, 16}, {0, 4, 16}, {0, 5, 16}, {0, 6, 16}, {0, 7, 16}}));
    qvirp_regionfree(&out);
}

}  // namespace
