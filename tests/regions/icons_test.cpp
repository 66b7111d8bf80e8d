// Icons: the cross-hair and bitmap shapes drawn once, persistent icons and their round
// trips, clipping at the window's edge, refusals.
#include <climits>
#include <map>

#include "qv_draw.h"
#include "region_helpers.hpp"
#include "tests/call_cost.hpp"

using namespace rgt;

namespace {

std::set<pt> drawn(image8 &im)
{
    std::set<pt> s;
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x)
            if (im.at(x, y)) s.insert({x, y});
    return s;
}

struct icon_owner {
    qvimage *img;
    qvip8icon *p = nullptr;
    ~icon_owner() { qvip8_drawiconfree(img, &p); }
};

}  // namespace

TEST(Icons, ShapesDrawnOnce)
{
    struct {
        int w, h, cw, ch, points;
        std::vector<pt> absent;  // offsets from the position never drawn
    } cases[] = {
        {15, 15, 1, 1, 28, {{0, 0}}},
        {9, 9, 3, 2, 9 * 2 - 1 + 3 * (9 - 3), {{0, 0}, {0, 1}, {1, 1}}},
        {1, 1, 128, 128, 127, {{0, 0}}},
    };
    for (auto &c : cases) {
        image8 im(300, 300);
        const qvxy pos{150, 150}, size{c.w, c.h}, off{c.cw, c.ch};
        const uint32_t one = 1;
        int count = 0;
        ASSERT_EQ(qvip8_drawicon(&im.img, &pos, nullptr, &size, &off, 0, '+', &one, nullptr, &count), 0);
        EXPECT_EQ(count, c.points) << c.w << " " << c.cw << " " << c.ch;
        EXPECT_EQ(drawn(im).size(), static_cast<size_t>(c.points));  // no pixel twice
        for (auto [dx, dy] : c.absent) EXPECT_EQ(im.at(150 + dx, 150 + dy), 0);
        // The persistent form stores as many points.
        icon_owner ic{&im.img};
        ASSERT_EQ(qvip8_drawiconinit(&im.img, &pos, nullptr, &size, &off, 0, &ic.p), 0);
        ASSERT_NE(ic.p, nullptr);
        EXPECT_EQ(ic.p->count, c.points);
    }
    // A bitmap with its hotspot; clipped at the window's left edge.
    const uint8_t bm[3 * 2] = {0x81, 0x80, 0x00, 0x00, 0xFF, 0x80};  // 9 wide, 3 rows
    image8 im(20, 20);
    im.window(3, 0, 20, 20);
    const qvxy pos{4, 5}, size{9, 3}, hot{2, 1};
    int count = 0;
    ASSERT_EQ(qvip8_drawicon(&im.img, &pos, bm, &size, &hot, 0, 's', nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 2 + 8);  // row 0: columns 7, 8 (0 is outside); row 2: 1..8
    image8 s(20, 20);
    s.window(3, 0, 20, 20);
    const uint32_t v = 9;
    ASSERT_EQ(qvip8_drawicon(&s.img, &pos, bm, &size, &hot, 0, 's', &v, nullptr, &count), 0);
    std::set<pt> got = drawn(s);
    EXPECT_EQ(got, std::set<pt>({{9, 4}, {10, 4}, {3, 6}, {4, 6}, {5, 6}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 6}}));
    // Mode 'v' sets each point to the values as 's' does (the points come with none).
    image8 sv(20, 20);
    sv.window(3, 0, 20, 20);
    count = 0;
    ASSERT_EQ(qvip8_drawicon(&sv.img, &pos, bm, &size, &hot, 0, 'v', &v, nullptr, &count), 0);
    EXPECT_EQ(count, 2 + 8);
    EXPECT_EQ(drawn(sv), got);
    EXPECT_EQ(sv.px, s.px);
    // Outside the window with anywhere 0: nothing, count untouched.
    const qvxy away{1, 1};
    count = 42;
    ASSERT_EQ(qvip8_drawicon(&s.img, &away, bm, &size, &hot, 0, 's', &v, nullptr, &count), 0);
    EXPECT_EQ(count, 42);
}

TEST(Icons, PersistentRoundTrips)
{
    image8 im(40, 30);
    for (int i = 0; i < 40 * 30; ++i) im.px[i] = static_cast<uint8_t>(i * 7);
    const auto before = im.px;
    const qvxy pos{38, 10}, size{15, 7}, bars{1, 3};  // runs past the right edge
    icon_owner ic{&im.img};
    ASSERT_EQ(qvip8_drawiconinit(&im.img, &pos, nullptr, &size, &bars, 0, &ic.p), 0);
    ASSERT_NE(ic.p, nullptr);
    EXPECT_LT(ic.p->count, 15 * 3 - 1 + 4);
    const uint32_t v = 0x1FF;  // cut to 8 bits
    // 's' then a plain exchange.
    ASSERT_EQ(qvip8_drawiconhit(&im.img, ic.p, 's', &v, nullptr), 0);
    EXPECT_EQ(im.at(37, 10), 0xFF);
    EXPECT_EQ(im.at(38, 9), 0xFF);
    ASSERT_EQ(qvip8_drawiconhit(&im.img, ic.p, 0, nullptr, nullptr), 0);
    EXPECT_EQ(im.px, before);
    // 'x' twice; '+' then '-'.
    for (int m : {'x', '+'}) {
        ASSERT_EQ(qvip8_drawiconhit(&im.img, ic.p, m, &v, nullptr), 0);
        EXPECT_NE(im.px, before);
        ASSERT_EQ(qvip8_drawiconhit(&im.img, ic.p, m == 'x' ? 'x' : '-', &v, nullptr), 0);
        EXPECT_EQ(im.px, before) << char(m);
    }
    // 'b' swaps with image2's pixels; hitw puts the replaced ones into image2.
    image8 other(40, 30);
    for (auto &p : other.px) p = 5;
    ASSERT_EQ(qvip8_drawiconhit(&im.img, ic.p, 'b', nullptr, &other.img), 0);
    EXPECT_EQ(im.at(37, 10), 5);
    EXPECT_EQ(qvip8_drawiconhitw(&im.img, ic.p, 1, 'b', &other.img), 1);
    EXPECT_EQ(other.at(0, 0), before[11 * 40 + 39]);  // first point inside: bar's bottom row, right end
    // Another pixie count is refused with nothing changed.
    std::vector<uint8_t> rgb(40 * 30 * 3, 1);
    qvimage c{};
    const qvxy dims{40, 30};
    ASSERT_EQ(qvimage_memory(&c, rgb.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0), 0);
    const auto mid = im.px;
    EXPECT_EQ(qvip8_drawiconhit(&im.img, ic.p, 'b', nullptr, &c), QV_EARG);
    EXPECT_EQ(im.px, mid);
}

TEST(Icons, InitRefusalsAndEmptyShapes)
{
    image8 im(20, 20);
    const qvxy pos{5, 5}, ok{8, 8}, wide{129, 8}, bars{1, 1}, nobar{0, 1};
    qvip8icon *ic = nullptr;
    EXPECT_EQ(qvip8_drawiconinit(&im.img, &pos, nullptr, &wide, &bars, 0, &ic), QV_EARG);
    EXPECT_EQ(qvip8_drawiconinit(&im.img, &pos, nullptr, &ok, &nobar, 0, &ic), QV_EARG);
    const uint8_t empty[8] = {};
    EXPECT_EQ(qvip8_drawiconinit(&im.img, &pos, empty, &ok, &bars, 0, &ic), 0);
    EXPECT_EQ(ic, nullptr);
    const qvxy away{30, 5};
    EXPECT_EQ(qvip8_drawiconinit(&im.img, &away, nullptr, &ok, &bars, 0, &ic), 0);
    EXPECT_EQ(ic, nullptr);
    EXPECT_EQ(qvip8_drawiconhit(&im.img, nullptr, 's', nullptr, nullptr), 0);
    EXPECT_EQ(qvip8_drawiconhitw(&im.img, nullptr, 1, 0, nullptr), 1);
    EXPECT_EQ(qvip8_drawiconfree(&im.img, &ic), 0);
    // A 16-bit image takes 16-bit values.
    std::vector<uint16_t> px(10 * 10, 3);
    qvimage w{};
    const qvxy dims{10, 10};
    ASSERT_EQ(qvimage_memory(&w, px.data(), &dims, 0, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0), 0);
    icon_owner o{&w};
    ASSERT_EQ(qvip8_drawiconinit(&w, &pos, nullptr, &ok, &bars, 0, &o.p), 0);
    const uint32_t v = 0x12345;
    ASSERT_EQ(qvip8_drawiconhit(&w, o.p, 's', &v, nullptr), 0);
    EXPECT_EQ(px[5 * 10 + 6], 0x2345);
    ASSERT_EQ(qvip8_drawiconhit(&w, o.p, 0, nullptr, nullptr), 0);
    EXPECT_EQ(px[5 * 10 + 6], 3);
}

// A cross-hair with bars as long or as wide as the int range costs what its points in a
// 16 x 16 window cost, and draws the points of the bars' rule there.
TEST(Icons, HugeCrossHairsCostTheirPointsInTheWindow)
{
    const int big[] = {100000000, INT_MAX, 3, 6};
    struct {
        int x, y;
    } positions[] = {{8, 8}, {8, -1000000000}, {-1000000000, 5}};
    const uint32_t one = 1;
    for (auto pos : positions)
        for (int sx : big)
            for (int sy : big)
                for (int ox : big)
                    for (int oy : {INT_MAX, 3}) {
                        image8 im(16, 16);
                        const qvxy p{pos.x, pos.y}, size{sx, sy}, off{ox, oy};
                        int count = 0;
                        const callcost::cost c = callcost::of([&] {
                            EXPECT_EQ(qvip8_drawicon(&im.img, &p, nullptr, &size, &off, 1, '+', &one, nullptr, &count), 0);
                        });
                        // The rule: the horizontal bar sx wide and oy high without its centre, the
                        // vertical bar ox wide and sy high without the rows around the centre.
                        std::map<pt, int> want;
                        const int64_t w = sx, h = sy, cw = ox, ch = oy;
                        for (int64_t Y = 0; Y < 16; ++Y)
                            for (int64_t X = 0; X < 16; ++X) {
                                const int64_t j = X - p.x + w / 2, i = Y - p.y + ch / 2;
                                int hits = j >= 0 && j < w && i >= 0 && i < ch && !(j == w / 2 && i == ch / 2);
                                const int64_t k = Y - p.y + h / 2, n = X - p.x + cw / 2;
                                hits += k >= 0 && k < h && !(k >= h / 2 - ch / 2 && k <= h / 2 + ch / 2) && n >= 0 && n < cw;
                                if (hits) want[{int(X), int(Y)}] = hits;
                            }
                        std::map<pt, int> got;
                        int total = 0;
                        for (int Y = 0; Y < 16; ++Y)
                            for (int X = 0; X < 16; ++X)
                                if (im.at(X, Y)) got[{X, Y}] = im.at(X, Y), total += im.at(X, Y);
                        EXPECT_EQ(got, want) << pos.x << "," << pos.y << " " << sx << "x" << sy << " " << ox << "x" << oy;
                        EXPECT_EQ(count, total);
                        if (callcost::bounded) {
                            EXPECT_LT(c.cpu_seconds, 0.1);
                        }
                    }
}
