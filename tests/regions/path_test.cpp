// Chain-code paths: building, growth, compression, walking and drawing.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <thread>

#include "qv_memory.h"
#include "region_helpers.hpp"
#include "tests/call_cost.hpp"
#include "tests/failing_allocations.hpp"

using namespace rgt;

namespace {

std::vector<int> nibbles_of(const qvimregion *p, int count)
{
    std::vector<int> v;
    for (int k = 0; k < count; ++k) {
        const uint8_t b = reinterpret_cast<const uint8_t *>(p)[484 + k / 2];
        v.push_back((k & 1) ? b >> 4 : b & 15);
    }
    return v;
}

struct path_owner {
    qvimregion *p = nullptr;
    ~path_owner() { qvirp_regionfree(&p); }
};

qvimregion *straight(int steps)
{
    qvimregion *p = nullptr;
    int32_t xy[2] = {0, 0};
    EXPECT_EQ(qvirp_pathcreate(&p, xy), 0);
    xy[0] = steps;
    EXPECT_EQ(qvirp_pathextend(&p, xy), 0);
    return p;
}

struct walk {
    std::vector<pt> pts;
    static void add(void *c, int x, int y) { static_cast<walk *>(c)->pts.emplace_back(x, y); }
};

std::vector<pt> points_of(const qvimregion *p)
{
    walk w;
    qvirp_xxdrawpath(p, 0, -1, nullptr, nullptr, walk::add, &w);
    return w.pts;
}

// The allocated size the building calls give a path from qvirp_pathcreate once it holds
// `nibbles` nibbles: 772, grown by half as much again in steps of 256 bytes while nibble
// k = nibbles - 1 would find k / 2 + 516 >= size - 1.
uint64_t grown_size(int64_t nibbles)
{
    uint64_t size = 772;
    while (nibbles > 0 && static_cast<uint64_t>((nibbles - 1) / 2 + 516) >= size - 1)
        size += 256 * std::max<uint64_t>(1, size / 512);
    return size;
}

}  // namespace

TEST(Path, CreateExtendAndGrow)
{
    path_owner o;
    int32_t xy[2] = {5, 5};
    ASSERT_EQ(qvirp_pathcreate(&o.p, xy), 0);
    EXPECT_EQ(o.p->allocsize, 772u);
    EXPECT_EQ(o.p->regiontype, QVIMREGPATH);
    EXPECT_EQ(qvirp_pathcreate(&o.p, xy), QV_EARG);
    xy[0] = 8;
    ASSERT_EQ(qvirp_pathextend(&o.p, xy), 0);
    EXPECT_EQ(o.p->shape.path.N, 3);
    EXPECT_EQ(nibbles_of(o.p, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(o.p->shape.path.end.x, 8);
    ASSERT_EQ(qvirp_pathextend(&o.p, xy), 0);
    EXPECT_EQ(o.p->shape.path.N, 3);

    path_owner d;
    int32_t z[2] = {0, 0}, t[2] = {3, 1};
    ASSERT_EQ(qvirp_pathcreate(&d.p, z), 0);
    ASSERT_EQ(qvirp_pathextend(&d.p, t), 0);
    EXPECT_EQ(nibbles_of(d.p, 3), (std::vector<int>{7, 0, 0}));

    // Every direction through extend1, and its refusals.
    const int dirs[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    int32_t cur[2] = {3, 1};
    for (auto &dd : dirs) {
        cur[0] += dd[0];
        cur[1] += dd[1];
        ASSERT_EQ(qvirp_pathextend1(&d.p, cur), 0);
    }
    EXPECT_EQ(nibbles_of(d.p, 11), (std::vector<int>{7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}));
    int32_t farpt[2] = {cur[0] + 2, cur[1]};
    EXPECT_EQ(qvirp_pathextend1(&d.p, farpt), QV_EARG);
    EXPECT_EQ(qvirp_pathextend1(&d.p, cur), QV_EARG);
    EXPECT_EQ(d.p->shape.path.N, 11);
    qvimregion *none = nullptr;
    EXPECT_EQ(qvirp_pathextend(&none, cur), QV_EARG);
    EXPECT_EQ(qvirp_pathextend1(&none, cur), QV_EARG);

    // A long line grows the record by half as much again at a time and keeps every nibble.
    path_owner l;
    l.p = straight(3000);
    EXPECT_EQ(l.p->shape.path.N, 3000);
    EXPECT_EQ(l.p->allocsize, 2308u);  // 772, 1028, 1540, 2308: nibble 2999 needs 1499 + 516 < size - 1
    walk w;
    qvirp_xxdrawpath(l.p, 0, -1, nullptr, nullptr, walk::add, &w);
    ASSERT_EQ(w.pts.size(), 3001u);
    EXPECT_EQ(w.pts.back(), pt(3000, 0));
}

// Step by step through qvirp_pathextend1, the record's allocated size is at
// every step the one its growth reaches (772, then half as much again in steps
// of 256 bytes each time nibble N / 2 + 516 would pass size - 2), and every
// byte of it past the nibbles and before its note (its last QVIMREG_PATHNOTE bytes)
// is zero, as in a record grown by copying into a cleared block.
TEST(Path, GrowthKeepsTheSizeRuleAndClearsTheNewBytes)
{
    path_owner o;
    int32_t xy[2] = {0, 0};
    ASSERT_EQ(qvirp_pathcreate(&o.p, xy), 0);
    static const int turn[4][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
    for (int n = 1; n <= 6000; ++n) {
        xy[0] += turn[n % 4][0];
        xy[1] += turn[n % 4][1];
        ASSERT_EQ(qvirp_pathextend1(&o.p, xy), 0) << n;
        const uint64_t want = grown_size(n);
        ASSERT_EQ(o.p->allocsize, want) << n;
        const auto *b = reinterpret_cast<const uint8_t *>(o.p);
        for (uint64_t i = 484 + (n + 1) / 2; i < want - QVIMREG_PATHNOTE; ++i)
            ASSERT_EQ(b[i], 0) << "byte " << i << " at " << n;
    }
    EXPECT_EQ(o.p->allocsize, 4868u);
    EXPECT_EQ(nibbles_of(o.p, 8), (std::vector<int>{7, 6, 5, 0, 7, 6, 5, 0}));
}

// Growth refused: QV_ENOMEM, the record the same block with its allocated
// size and the steps appended so far (a line: the 1022 nibbles 1028 bytes
// hold; one step: none), and the path goes on once memory comes back. A
// growth whose roomier request (1540 bytes) alone is refused takes the least
// size in 256-byte steps (1284).
TEST(Path, RefusedGrowthKeepsTheRecord)
{
    struct item {
        bool extend1, just_one;
        int status, steps;  // answer and nibbles after the refused call
        uint64_t size;      // allocated size after it
    };
    const item items[] = {{false, false, QV_ENOMEM, 1022, 1028},
                          {true, false, QV_ENOMEM, 1022, 1028},
                          {false, true, 0, 2000, 1796},
                          {true, true, 0, 1023, 1284}};
    for (const item &it : items) {
        SCOPED_TRACE(::testing::Message() << "extend1 " << it.extend1 << " just one " << it.just_one);
        path_owner o;
        int32_t xy[2] = {0, 0};
        ASSERT_EQ(qvirp_pathcreate(&o.p, xy), 0);
        xy[0] = 1022;
        ASSERT_EQ(qvirp_pathextend(&o.p, xy), 0);  // full: the next step grows the record
        ASSERT_EQ(o.p->allocsize, 1028u);
        const qvimregion *before = o.p;
        {
            fail_allocations f(0, it.just_one);
            xy[0] = it.extend1 ? 1023 : 2000;
            EXPECT_EQ(it.extend1 ? qvirp_pathextend1(&o.p, xy) : qvirp_pathextend(&o.p, xy), it.status);
        }
        ASSERT_NE(o.p, nullptr);
        EXPECT_EQ(o.p->shape.path.N, it.steps);
        EXPECT_EQ(o.p->shape.path.end.x, it.steps);
        EXPECT_EQ(o.p->allocsize, it.size);
        EXPECT_EQ(nibbles_of(o.p, it.steps), std::vector<int>(static_cast<size_t>(it.steps), 0));
        if (it.status == QV_ENOMEM) {
            EXPECT_EQ(o.p, before);
        }
        xy[0] = 3000;
        ASSERT_EQ(qvirp_pathextend(&o.p, xy), 0);
        EXPECT_EQ(o.p->shape.path.N, 3000);
        const auto *b = reinterpret_cast<const uint8_t *>(o.p);
        for (uint64_t i = 484 + 1500; i < o.p->allocsize - QVIMREG_PATHNOTE; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
        const std::vector<pt> w = points_of(o.p);
        ASSERT_EQ(w.size(), 3001u);
        EXPECT_EQ(w.back(), pt(3000, 0));
    }
}

// Extending a path that holds run elements (qvirp_pathcompress's) puts the new
// plain elements after its last nibble: the walk is the old one and then the
// new steps, and further extensions go on from there.
TEST(Path, ExtendingACompressedPathAppendsAfterItsLastNibble)
{
    struct item {
        const char *name;
        std::vector<pt> vertices;  // the plain path, from the first
        std::vector<pt> more;      // then appended to the compressed one: a neighbour by extend1, else a line
    };
    const item items[] = {
        {"100 steps, then one down", {{0, 1}, {100, 1}}, {{100, 2}}},  // 6 run elements, 12 nibbles
        {"100 steps, then lines and steps", {{0, 1}, {100, 1}}, {{100, 2}, {130, 40}, {131, 41}, {0, 0}}},
        {"ends on a plain element", {{0, 0}, {18, 0}}, {{19, 1}, {19, 2}}},  // nibbles 8, 15, 0
        {"two steps", {{0, 0}, {2, 0}}, {{3, 0}, {10, 0}}},                 // nibbles 8, 0
        {"turns", {{0, 0}, {40, 0}, {40, 3}, {41, 4}, {41, 30}, {0, 30}}, {{-1, 29}, {-1, 0}}},
        {"long", {{0, 0}, {3000, 0}, {3000, 2000}}, {{3001, 2000}, {6000, 2000}}},
    };
    for (const item &it : items) {
        SCOPED_TRACE(it.name);
        path_owner plain, c;
        int32_t xy[2] = {it.vertices[0].first, it.vertices[0].second};
        ASSERT_EQ(qvirp_pathcreate(&plain.p, xy), 0);
        for (size_t i = 1; i < it.vertices.size(); ++i) {
            xy[0] = it.vertices[i].first;
            xy[1] = it.vertices[i].second;
            ASSERT_EQ(qvirp_pathextend(&plain.p, xy), 0);
        }
        ASSERT_EQ(qvirp_pathcompress(plain.p, &c.p), 0);
        ASSERT_LT(c.p->shape.path.N, plain.p->shape.path.N);
        for (const pt &q : it.more) {
            xy[0] = q.first;
            xy[1] = q.second;
            const int32_t end[2] = {plain.p->shape.path.end.x, plain.p->shape.path.end.y};
            const bool one = std::abs(q.first - end[0]) <= 1 && std::abs(q.second - end[1]) <= 1;
            ASSERT_EQ(one ? qvirp_pathextend1(&plain.p, xy) : qvirp_pathextend(&plain.p, xy), 0);
            const int32_t before = c.p->shape.path.N;
            ASSERT_EQ(one ? qvirp_pathextend1(&c.p, xy) : qvirp_pathextend(&c.p, xy), 0);
            EXPECT_EQ(c.p->shape.path.N - before, std::max(std::abs(q.first - end[0]), std::abs(q.second - end[1])))
                << "after (" << q.first << ", " << q.second << ")";
            EXPECT_EQ(points_of(c.p), points_of(plain.p)) << "after (" << q.first << ", " << q.second << ")";
            EXPECT_EQ(c.p->shape.path.end.x, q.first);
            EXPECT_EQ(c.p->shape.path.end.y, q.second);
        }
    }
    // The smallest case: 100 steps compressed into 6 elements, one step more.
    path_owner s, c;
    s.p = straight(100);
    ASSERT_EQ(qvirp_pathcompress(s.p, &c.p), 0);
    ASSERT_EQ(c.p->shape.path.N, 6);
    const int32_t next[2] = {100, 1};
    ASSERT_EQ(qvirp_pathextend1(&c.p, next), 0);
    const std::vector<pt> w = points_of(c.p);
    ASSERT_EQ(w.size(), 102u);
    EXPECT_EQ(w.back(), pt(100, 1));
    EXPECT_EQ(c.p->shape.path.N, 7);
    EXPECT_EQ(nibbles_of(c.p, 13), (std::vector<int>{8, 15, 8, 15, 8, 15, 8, 15, 8, 15, 8, 13, 6}));
}

// A record that no allocator gave (allocsize 0), on the stack or at the start of a
// caller's block with more of the caller's bytes behind it: extended in place up to the
// 64 nibbles QVIMREG_MINSIZE bytes hold, and refused with QV_EARG, untouched and with the
// bytes around it as they were, by a call that would have to grow it. Records that no call
// may extend are refused the same way.
TEST(Path, RecordsNoAllocatorGaveAreNeverGrown)
{
    struct holder {
        uint8_t before[64];
        qvimregion r;
        uint8_t after[300];
    };
    struct item {
        const char *name;
        int fill;      // steps appended in place first (one line)
        bool extend1;  // then one step, or a line of `line` steps
        int line;
        int status;
    };
    const item items[] = {{"one step into the last nibble", 63, true, 1, 0},
                          {"one step past the last nibble", 64, true, 1, QV_EARG},
                          {"a line that fits", 10, false, 54, 0},
                          {"a line one step too long", 10, false, 55, QV_EARG},
                          {"a line from empty past the record", 0, false, 300, QV_EARG}};
    for (bool heap : {false, true}) {
        for (const item &it : items) {
            SCOPED_TRACE(::testing::Message() << it.name << (heap ? ", in a caller's block" : ", on the stack"));
            holder local;
            std::vector<uint8_t> block(heap ? sizeof(qvimregion) + 300 : 0);
            qvimregion *r = heap ? reinterpret_cast<qvimregion *>(block.data()) : &local.r;
            uint8_t *around = heap ? block.data() : reinterpret_cast<uint8_t *>(&local);
            const size_t extent = heap ? block.size() : sizeof local;
            std::memset(around, 0x5A, extent);
            std::memset(r, 0, sizeof *r);
            r->regiontype = QVIMREGPATH;
            r->allocsize = 0;
            qvimregion *p = r;
            int32_t xy[2] = {0, 0};
            if (it.fill > 0) {
                xy[0] = it.fill;
                ASSERT_EQ(qvirp_pathextend(&p, xy), 0);
                ASSERT_EQ(p, r);
            }
            const std::vector<uint8_t> was(around, around + extent);
            int got;
            if (it.extend1) {
                xy[1] += 1;
                got = qvirp_pathextend1(&p, xy);
            } else {
                xy[0] += it.line;
                got = qvirp_pathextend(&p, xy);
            }
            EXPECT_EQ(got, it.status);
            EXPECT_EQ(p, r);
            const int steps = it.fill + (it.status == 0 ? it.line : 0);
            EXPECT_EQ(r->shape.path.N, steps);
            EXPECT_EQ(r->allocsize, 0u);
            // The bytes outside the record's 516 are never written; a refused call writes none.
            for (size_t i = 0; i < extent; ++i) {
                const uint8_t *rb = reinterpret_cast<const uint8_t *>(r);
                const bool inside = around + i >= rb && around + i < rb + QVIMREG_MINSIZE;
                if (it.status != 0 || !inside) {
                    ASSERT_EQ(around[i], was[i]) << "byte " << i;
                }
            }
            if (it.status == 0) {
                const std::vector<pt> w = points_of(r);
                ASSERT_EQ(w.size(), static_cast<size_t>(steps) + 1);
                EXPECT_EQ(w.back(), pt(xy[0], xy[1]));
            }
        }
    }
}

TEST(Path, BuildingRefusesRecordsItCannotExtend)
{
    const int32_t to[2] = {1, 0};
    struct item {
        const char *name;
        int type;
        int32_t n;
        uint64_t size;
    };
    const item items[] = {{"not a path", QVIMREGSCANLIST, 0, 772},
                          {"negative count", QVIMREGPATH, -1, 772},
                          {"more nibbles than the size holds", QVIMREGPATH, 600, 772},
                          {"a stack record's count past its 64 nibbles", QVIMREGPATH, 65, 0}};
    for (const item &it : items) {
        SCOPED_TRACE(it.name);
        for (bool one : {false, true}) {
            qvimregion *p = static_cast<qvimregion *>(qvmallocz(772));
            ASSERT_NE(p, nullptr);
            p->regiontype = it.type;
            p->shape.path.N = it.n;
            p->allocsize = it.size;
            std::vector<uint8_t> was(reinterpret_cast<uint8_t *>(p), reinterpret_cast<uint8_t *>(p) + 772);
            qvimregion *q = p;
            EXPECT_EQ(one ? qvirp_pathextend1(&q, to) : qvirp_pathextend(&q, to), QV_EARG);
            EXPECT_EQ(q, p);
            EXPECT_EQ(std::memcmp(was.data(), p, 772), 0);
            qvfree(p);
        }
    }
    // A negative path extends like a positive one.
    path_owner o;
    const int32_t at[2] = {0, 0};
    ASSERT_EQ(qvirp_pathcreate(&o.p, at), 0);
    o.p->regiontype = QVIMREGPATH | QVIMREGNEGATIVE;
    EXPECT_EQ(qvirp_pathextend1(&o.p, to), 0);
    EXPECT_EQ(o.p->shape.path.N, 1);
}

TEST(Path, CompressionGroupsRuns)
{
    struct {
        int steps;
        std::vector<int> nibbles;
        int n;
    } cases[] = {{20, {8, 15, 8, 1}, 2}, {18, {8, 15, 0}, 2}, {2, {8, 0}, 1}, {1, {0}, 1}, {35, {8, 15, 8, 15, 0}, 3}};
    for (auto &c : cases) {
        path_owner s, q;
        s.p = straight(c.steps);
        ASSERT_EQ(qvirp_pathcompress(s.p, &q.p), 0);
        EXPECT_EQ(q.p->shape.path.N, c.n) << c.steps;
        EXPECT_EQ(nibbles_of(q.p, static_cast<int>(c.nibbles.size())), c.nibbles) << c.steps;
        EXPECT_EQ(q.p->allocsize, std::max<uint64_t>(516, 515 + (c.nibbles.size() + 1) / 2));
        // Compressing again changes nothing; the walk is the same.
        path_owner q2;
        ASSERT_EQ(qvirp_pathcompress(q.p, &q2.p), 0);
        EXPECT_EQ(q2.p->shape.path.N, c.n);
        walk a, b;
        qvirp_xxdrawpath(s.p, 0, -1, nullptr, nullptr, walk::add, &a);
        qvirp_xxdrawpath(q2.p, 0, -1, nullptr, nullptr, walk::add, &b);
        EXPECT_EQ(a.pts, b.pts);
    }
    path_owner s, q;
    s.p = straight(3);
    EXPECT_EQ(qvirp_pathcompress(s.p, nullptr), QV_EARG);
    EXPECT_EQ(qvirp_pathcompress(nullptr, &q.p), QV_EARG);
    q.p = s.p;
    EXPECT_EQ(qvirp_pathcompress(s.p, &q.p), QV_EARG);
    q.p = nullptr;
    s.p->regiontype = QVIMREGPATH | QVIMREGNEGATIVE;
    EXPECT_EQ(qvirp_pathcompress(s.p, &q.p), QV_EARG);
}

TEST(Path, WalkSkipsCountsAndClosedOutlines)
{
    path_owner o;
    int32_t xy[2] = {0, 0};
    ASSERT_EQ(qvirp_pathcreate(&o.p, xy), 0);
    for (auto q : {pt{4, 0}, pt{4, 4}, pt{0, 4}, pt{0, 0}}) {
        xy[0] = q.first;
        xy[1] = q.second;
        ASSERT_EQ(qvirp_pathextend(&o.p, xy), 0);
    }
    walk all;
    qvirp_xxdrawpath(o.p, 0, -1, nullptr, nullptr, walk::add, &all);
    ASSERT_EQ(all.pts.size(), 16u);
    EXPECT_EQ(all.pts.front(), pt(0, 0));
    EXPECT_EQ(std::set<pt>(all.pts.begin(), all.pts.end()).size(), 16u);

    walk part;
    int32_t first[2] = {-1, -1}, last[2] = {-1, -1};
    qvirp_xxdrawpath(o.p, 3, 2, first, last, walk::add, &part);
    const int m = static_cast<int>(0x80000000u);
    ASSERT_EQ(part.pts.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(part.pts[i], pt(m, m));
    EXPECT_EQ(part.pts[3], all.pts[3]);
    EXPECT_EQ(part.pts[4], all.pts[4]);
    EXPECT_EQ(pt(first[0], first[1]), all.pts[3]);
    EXPECT_EQ(pt(last[0], last[1]), all.pts[4]);

    walk none;
    qvirp_xxdrawpath(o.p, 0, 0, nullptr, nullptr, walk::add, &none);
    EXPECT_TRUE(none.pts.empty());
    // The closing point still uses up one of count: 17 points asked, 16 reported.
    walk closing;
    qvirp_xxdrawpath(o.p, 0, 17, nullptr, nullptr, walk::add, &closing);
    EXPECT_EQ(closing.pts.size(), 16u);
}

TEST(Path, DrawThroughThePointQueue)
{
    image8 im(16, 16);
    im.window(0, 0, 10, 16);
    path_owner o;
    int32_t xy[2] = {2, 3};
    ASSERT_EQ(qvirp_pathcreate(&o.p, xy), 0);
    xy[0] = 13;  // runs out of the window at x = 10
    ASSERT_EQ(qvirp_pathextend(&o.p, xy), 0);
    std::memcpy(&o.p->image, &im.img, sizeof im.img);
    int32_t first[2], last[2];
    int counter = 0;
    const uint32_t v = 200;
    ASSERT_EQ(qvirp8_drawpath(nullptr, o.p, 0, -1, first, last, 0, 0, 's', &v, nullptr, &counter), 0);
    EXPECT_EQ(counter, 8);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(im.at(x, 3), (x >= 2 && x < 10) ? 200 : 0) << x;
    EXPECT_EQ(pt(first[0], first[1]), pt(2, 3));
    EXPECT_EQ(pt(last[0], last[1]), pt(13, 3));

    // Every second point, and a thick line.
    std::fill(im.px.begin(), im.px.end(), 0);
    ASSERT_EQ(qvirp8_drawpath(nullptr, o.p, 0, -1, first, last, 2, 0, 's', &v, nullptr, &counter), 0);
    EXPECT_EQ(counter, 4);
    std::fill(im.px.begin(), im.px.end(), 0);
    ASSERT_EQ(qvirp8_drawpath(nullptr, o.p, 0, -1, first, last, 0, 3, 's', &v, nullptr, nullptr), 0);
    EXPECT_EQ(im.at(5, 2), 200);
    EXPECT_EQ(im.at(5, 4), 200);

    EXPECT_EQ(qvirp8_drawpath(nullptr, o.p, 0, -1, nullptr, last, 0, 0, 's', &v, nullptr, nullptr), QV_EARG);
    region e = ellipse(im.img, 5, 5, 5, 5);
    EXPECT_EQ(qvirp8_drawpath(nullptr, e.r(), 0, -1, first, last, 0, 0, 's', &v, nullptr, nullptr), QV_EARG);
}

// A path that runs back over itself, thin and thick: in 'x' every pixel 's' paints flips
// once (the union of the discs), '+' adds once, and the counter is the pixels changed.
TEST(Path, CountingModesChangeEachPixelOnce)
{
    path_owner o;
    int32_t xy[2] = {3, 6};
    ASSERT_EQ(qvirp_pathcreate(&o.p, xy), 0);
    for (const auto &p : {pt(12, 6), pt(12, 9), pt(3, 9), pt(3, 6), pt(12, 6)}) {
        xy[0] = p.first;
        xy[1] = p.second;
        ASSERT_EQ(qvirp_pathextend(&o.p, xy), 0);
    }
    for (int thick : {0, 3, 5}) {
        image8 painted(16, 16), flipped(16, 16), added(16, 16);
        painted.window(1, 1, 14, 15);
        flipped.window(1, 1, 14, 15);
        added.window(1, 1, 14, 15);
        int32_t first[2], last[2];
        const uint32_t v = 1;
        std::memcpy(&o.p->image, &painted.img, sizeof painted.img);
        ASSERT_EQ(qvirp8_drawpath(nullptr, o.p, 0, -1, first, last, 0, thick, 's', &v, nullptr, nullptr), 0);
        int want = 0;
        for (uint8_t p : painted.px) want += p;
        int counter = 0;
        std::memcpy(&o.p->image, &flipped.img, sizeof flipped.img);
        ASSERT_EQ(qvirp8_drawpath(nullptr, o.p, 0, -1, first, last, 0, thick, 'x', &v, nullptr, &counter), 0);
        EXPECT_EQ(flipped.px, painted.px) << thick;
        EXPECT_EQ(counter, want) << thick;
        std::memcpy(&o.p->image, &added.img, sizeof added.img);
        ASSERT_EQ(qvirp8_drawpath(nullptr, o.p, 0, -1, first, last, 0, thick, '+', &v, nullptr, &counter), 0);
        EXPECT_EQ(added.px, painted.px) << thick;
    }
}

namespace {

// A path through `vertices` (a line to each from the one before), built by the library.
qvimregion *through(const std::vector<pt> &vertices)
{
    qvimregion *p = nullptr;
    int32_t xy[2] = {vertices[0].first, vertices[0].second};
    EXPECT_EQ(qvirp_pathcreate(&p, xy), 0);
    for (size_t i = 1; i < vertices.size(); ++i) {
        xy[0] = vertices[i].first;
        xy[1] = vertices[i].second;
        EXPECT_EQ(qvirp_pathextend(&p, xy), 0);
    }
    return p;
}

// Two paths from (0, 0) to (300, 214) of which the compressed form of the first and the
// second both hold N = 300 elements in a record of 772 bytes: the first steps 2 right and
// 1 down 86 times, then 2 right and 2 down 64 times (86 + 128 run elements and 86 plain
// ones: 514 nibbles); the second is plain, 214 diagonal steps and 86 to the right.
std::vector<pt> runs_of_300()
{
    std::vector<pt> v{{0, 0}};
    for (int i = 0; i < 150; ++i) {
        const pt at = v.back();
        v.emplace_back(at.first + 2, at.second);
        v.emplace_back(at.first + 2, at.second + (i < 86 ? 1 : 2));
    }
    return v;
}
const std::vector<pt> kPlain300 = {{0, 0}, {214, 214}, {300, 214}};

// The path `from` written by hand over the record p (same allocated size): its N, end
// point and nibbles, the other nibble bytes and the record's last QVIMREG_PATHNOTE bytes
// cleared first when `clear`, else left as they were.
void write_over(qvimregion *p, const qvimregion *from, bool clear)
{
    auto *b = reinterpret_cast<uint8_t *>(p);
    if (clear) std::memset(b + 484, 0, p->allocsize - 484);
    const auto *a = reinterpret_cast<const uint8_t *>(from) + 484;
    int64_t k = 0;  // the nibbles of its elements
    for (int e = 0; e < from->shape.path.N; ++e) k += ((k & 1 ? a[k / 2] >> 4 : a[k / 2]) & 8) ? 2 : 1;
    std::memcpy(b + 484, a, static_cast<size_t>(k + 1) / 2);
    p->shape.path.N = from->shape.path.N;
    p->shape.path.end = from->shape.path.end;
}

// Elements written by hand over the record p from its origin: (code, steps), a plain
// element for 1 step, a run element for 2 to 17. N and the end point follow them; the
// bytes from nibble byte 0 to the record's last QVIMREG_PATHNOTE bytes are cleared first
// (the rule for bytes past the last nibble kept), those last bytes are left as they were.
struct element {
    int code, steps;
};
void write_elements(qvimregion *p, const std::vector<element> &elements)
{
    auto *b = reinterpret_cast<uint8_t *>(p);
    std::memset(b + 484, 0, p->allocsize - QVIMREG_PATHNOTE - 484);
    static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    int64_t k = 0;
    auto put = [&](int nib) {
        b[484 + k / 2] = static_cast<uint8_t>((k & 1) ? (b[484 + k / 2] | nib << 4) : nib);
        ++k;
    };
    qvxy at = p->origin;
    for (const element &e : elements) {
        if (e.steps == 1) {
            put(e.code);
        } else {
            put(e.code | 8);
            put(e.steps - 2);
        }
        at.x += dx[e.code] * e.steps;
        at.y += dy[e.code] * e.steps;
    }
    p->shape.path.N = static_cast<int32_t>(elements.size());
    p->shape.path.end = at;
}

// `count` times the element `e`.
std::vector<element> times(int count, element e) { return std::vector<element>(static_cast<size_t>(count), e); }
std::vector<element> operator+(std::vector<element> a, const std::vector<element> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Thread A compresses a path into 300 elements (514 nibbles, 772 bytes); thread B puts in
// that record, at the same address, a plain path of 300 steps with the same end point
// and allocated size; thread A extends it. The extension goes after the plain path's last
// nibble: where the next nibble goes is read from the record as it stands, whichever
// thread built on it before.
TEST(Path, ARecordRebuiltInAnotherThreadExtendsFromItsOwnLastNibble)
{
    enum class how { library_copy, by_hand_cleared, by_hand_first_byte_differs };
    for (how h : {how::library_copy, how::by_hand_cleared, how::by_hand_first_byte_differs}) {
        SCOPED_TRACE(static_cast<int>(h));
        path_owner s, c, p;
        s.p = through(runs_of_300());
        ASSERT_EQ(qvirp_pathcompress(s.p, &c.p), 0);
        ASSERT_EQ(c.p->shape.path.N, 300);
        ASSERT_EQ(c.p->allocsize, 772u);
        p.p = through(kPlain300);
        ASSERT_EQ(p.p->shape.path.N, 300);
        ASSERT_EQ(p.p->allocsize, 772u);
        ASSERT_EQ(c.p->shape.path.end.x, p.p->shape.path.end.x);
        ASSERT_EQ(c.p->shape.path.end.y, p.p->shape.path.end.y);
        // Thread A has built on the compressed record once.
        const int32_t first[2] = {301, 214};
        ASSERT_EQ(qvirp_pathextend1(&c.p, first), 0);
        ASSERT_EQ(qvirp_pathextend1(&p.p, first), 0);
        std::thread b([&] {
            if (h == how::library_copy) std::memcpy(c.p, p.p, 772);
            else write_over(c.p, p.p, h == how::by_hand_cleared);
        });
        b.join();
        const int32_t next[2] = {302, 215}, line[2] = {310, 220};
        for (qvimregion **r : {&c.p, &p.p}) {
            ASSERT_EQ(qvirp_pathextend1(r, next), 0);
            ASSERT_EQ(qvirp_pathextend(r, line), 0);
        }
        EXPECT_EQ(c.p->shape.path.N, 310);
        EXPECT_EQ(points_of(c.p), points_of(p.p));
    }
}

// A record changed by hand between two extensions: the next ones go after its last
// nibble as it then stands.
TEST(Path, ARecordRewrittenByHandExtendsFromItsOwnLastNibble)
{
    struct item {
        const char *name;
        bool compressed;               // the record is the compressed form of runs_of_300()
        std::function<void(qvimregion **)> change;
    };
    auto truncate = [](int n) {
        return [n](qvimregion **r) {
            std::vector<pt> w;
            qvirp_xxdrawpath(*r, 0, -1, nullptr, nullptr, walk::add, &w);
            // the point reached after n elements: count the steps they take
            int64_t k = 0, steps = 0;
            const auto *a = reinterpret_cast<const uint8_t *>(*r) + 484;
            for (int e = 0; e < n; ++e) {
                const int nib = (k & 1) ? a[k / 2] >> 4 : a[k / 2] & 15;
                if (nib & 8) {
                    const int c = (k & 1) ? a[(k + 1) / 2] & 15 : a[k / 2] >> 4;
                    steps += c + 2;
                    k += 2;
                } else {
                    steps += 1;
                    k += 1;
                }
            }
            (*r)->shape.path.N = n;
            (*r)->shape.path.end.x = w[static_cast<size_t>(steps)].first;
            (*r)->shape.path.end.y = w[static_cast<size_t>(steps)].second;
        };
    };
    const item items[] = {
        {"plain, truncated", false, truncate(120)},
        {"compressed, truncated", true, truncate(120)},
        {"compressed, rewritten plain with its N and end point, cleared",
         true,
         [](qvimregion **r) {
             path_owner p;
             p.p = through({{0, 0}, {214, 214}, {301, 214}});  // 301 steps, as it holds after one more
             write_over(*r, p.p, true);
         }},
        {"plain, rewritten as its compressed form",
         false,
         [](qvimregion **r) {
             path_owner c;
             ASSERT_EQ(qvirp_pathcompress(*r, &c.p), 0);
             write_over(*r, c.p, true);
         }},
        {"compressed, moved to a larger block of the program's",
         true,
         [](qvimregion **r) {
             auto *q = static_cast<qvimregion *>(qvrealloc(*r, (*r)->allocsize + 1000));
             ASSERT_NE(q, nullptr);
             std::memset(reinterpret_cast<uint8_t *>(q) + q->allocsize, 0x5A, 1000);
             q->allocsize += 1000;
             *r = q;
         }},
        {"compressed, copied into a block of the program's with other bytes behind it",
         true,
         [](qvimregion **r) {
             const uint64_t size = (*r)->allocsize;
             auto *q = static_cast<qvimregion *>(qvmalloc(size));
             ASSERT_NE(q, nullptr);
             std::memset(q, 0xA5, size);
             std::memcpy(q, *r, QVIMREG_PATHSIZE(515));  // its nibbles, not its note
             qvirp_regionfree(r);
             *r = q;
         }},
        // Rewritten with N, the end point, the allocated size, nibble byte 0 and the last
        // QVIMREG_PATHNOTE bytes as they were, in more nibbles or fewer.
        {"plain, rewritten in more nibbles (runs at its start) with its old last bytes",
         false,
         [](qvimregion **r) {
             // 301 elements to (301, 214) in 306 nibbles, beginning as it did (two steps down
             // and right) and ending in 212 of them, past the 301 nibbles it held.
             const uint8_t byte0 = reinterpret_cast<const uint8_t *>(*r)[484];
             write_elements(*r, times(2, {7, 1}) + times(5, {0, 17}) + times(2, {0, 1}) +
                                    times(40, {2, 1}) + times(40, {6, 1}) + times(212, {7, 1}));
             ASSERT_EQ((*r)->shape.path.N, 301);
             ASSERT_EQ((*r)->shape.path.end.x, 301);
             ASSERT_EQ((*r)->shape.path.end.y, 214);
             ASSERT_EQ(reinterpret_cast<const uint8_t *>(*r)[484], byte0);
         }},
        {"plain, rewritten in one nibble more (a run at its end) with its old last bytes",
         false,
         [](qvimregion **r) {
             // 214 steps down and right, 84 to the right, then a run of 3: 301 elements in
             // 302 nibbles, the run's count nibble (1) the one past the 301 it held.
             write_elements(*r, times(214, {7, 1}) + times(84, {0, 1}) + std::vector<element>{{4, 1}, {0, 1}, {0, 3}});
             ASSERT_EQ((*r)->shape.path.N, 301);
             ASSERT_EQ((*r)->shape.path.end.x, 301);
             ASSERT_EQ((*r)->shape.path.end.y, 214);
         }},
        {"compressed, rewritten in fewer nibbles (its first run kept, then plain) with its old last bytes",
         true,
         [](qvimregion **r) {
             // Its first element (a run: nibble byte 0) kept, then 300 plain elements to its
             // end point: 302 nibbles where it held 515.
             const uint8_t byte0 = reinterpret_cast<const uint8_t *>(*r)[484];
             ASSERT_NE(byte0 & 8, 0);
             const element first{byte0 & 7, (byte0 >> 4) + 2};
             ASSERT_EQ(first.code, 0);
             const int dx = 301 - first.steps, dy = 214;  // left after it: dy steps down and right, then right
             ASSERT_GE(300 - dy - (dx - dy), 0);
             // Elements to spare: one step down and right split in two for an odd one, then
             // pairs of steps up and down.
             const int pad = 300 - dy - (dx - dy), odd = pad & 1;
             std::vector<element> rest = times(dy - odd, {7, 1}) + times(odd, {0, 1}) + times(odd, {6, 1}) +
                                         times(dx - dy, {0, 1}) + times(pad / 2, {2, 1}) + times(pad / 2, {6, 1});
             write_elements(*r, std::vector<element>{first} + rest);
             ASSERT_EQ((*r)->shape.path.N, 301);
             ASSERT_EQ((*r)->shape.path.end.x, 301);
             ASSERT_EQ((*r)->shape.path.end.y, 214);
             ASSERT_EQ(reinterpret_cast<const uint8_t *>(*r)[484], byte0);
         }},
    };
    for (const item &it : items) {
        SCOPED_TRACE(it.name);
        path_owner r;
        r.p = through(it.compressed ? runs_of_300() : kPlain300);
        if (it.compressed) {
            path_owner c;
            ASSERT_EQ(qvirp_pathcompress(r.p, &c.p), 0);
            std::swap(c.p, r.p);
        }
        const int32_t at[2] = {r.p->shape.path.end.x + 1, r.p->shape.path.end.y};
        ASSERT_EQ(qvirp_pathextend1(&r.p, at), 0);  // built on once as the library made it
        it.change(&r.p);
        std::vector<pt> want = points_of(r.p);
        const int32_t n = r.p->shape.path.N;
        const pt end{r.p->shape.path.end.x, r.p->shape.path.end.y};
        ASSERT_EQ(want.back(), end);
        const int32_t step[2] = {end.first, end.second + 1};
        ASSERT_EQ(qvirp_pathextend1(&r.p, step), 0);
        const int32_t line[2] = {end.first + 5, end.second + 1};
        ASSERT_EQ(qvirp_pathextend(&r.p, line), 0);
        want.emplace_back(end.first, end.second + 1);
        for (int i = 1; i <= 5; ++i) want.emplace_back(end.first + i, end.second + 1);
        EXPECT_EQ(r.p->shape.path.N, n + 6);
        EXPECT_EQ(points_of(r.p), want);
    }
}

// Any number of records built on in turn, each step after step, costs time in proportion
// to their steps: five paths (plain and compressed) of 32,000 steps each, and one path
// with a short path made and freed at each of its 64,000 steps.
TEST(Path, RecordsBuiltOnInTurnCostTheirLength)
{
    constexpr int kRecords = 5, kSteps = 32000;
    std::vector<path_owner> recs(kRecords);
    int32_t xy[2] = {0, 0};
    for (int i = 0; i < kRecords; ++i) {
        path_owner plain;
        plain.p = straight(40);
        if (i & 1) ASSERT_EQ(qvirp_pathcompress(plain.p, &recs[static_cast<size_t>(i)].p), 0);
        else std::swap(plain.p, recs[static_cast<size_t>(i)].p);
    }
    static const int dirs[4][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}};
    const callcost::cost turns = callcost::of([&] {
        for (int s = 0; s < kSteps; ++s)
            for (path_owner &r : recs) {
                const int *d = dirs[(s / 5) & 3];
                xy[0] = r.p->shape.path.end.x + d[0];
                xy[1] = r.p->shape.path.end.y + d[1];
                if (qvirp_pathextend1(&r.p, xy) != 0) return;
            }
    });
    // Each walks from (40, 0) through the same steps.
    std::vector<pt> want{{40, 0}};
    for (int s = 0; s < kSteps; ++s) {
        const int *d = dirs[(s / 5) & 3];
        want.emplace_back(want.back().first + d[0], want.back().second + d[1]);
    }
    for (path_owner &r : recs) {
        const std::vector<pt> w = points_of(r.p);
        ASSERT_EQ(w.size(), 41u + kSteps);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), w.begin() + 40));
    }
    path_owner one;
    one.p = straight(1);
    const callcost::cost temporaries = callcost::of([&] {
        for (int s = 0; s < 2 * kSteps; ++s) {
            path_owner t;
            int32_t at[2] = {s, -5};
            if (qvirp_pathcreate(&t.p, at) != 0) return;
            for (int i = 1; i <= 3; ++i) {
                at[0] = s + i;
                if (qvirp_pathextend1(&t.p, at) != 0) return;
            }
            xy[0] = one.p->shape.path.end.x + 1;
            xy[1] = 0;
            if (qvirp_pathextend1(&one.p, xy) != 0) return;
        }
    });
    EXPECT_EQ(one.p->shape.path.N, 1 + 2 * kSteps);
    const std::vector<pt> w = points_of(one.p);
    EXPECT_EQ(w.back(), pt(1 + 2 * kSteps, 0));
    if (callcost::bounded) {
        EXPECT_LT(turns.cpu_seconds, 0.2) << "five records in turn";
        EXPECT_LT(temporaries.cpu_seconds, 0.2) << "one record beside short ones";
    }
}

// The checks that need no walk of the elements come first, in both calls and in the
// same order: a record of 772 bytes that says N = INT_MAX is refused by both with
// QV_EARG (its elements cannot fit); one of 2^30 + 484 bytes (room for INT_MAX nibbles)
// is answered at once, QV_ERANGE by qvirp_pathextend1 and 0, nothing appended, by
// qvirp_pathextend, without a look at its nibbles (here they are pages that may not be
// read).
TEST(Path, ChecksThatNeedNoWalkComeFirst)
{
    qvimregion *p = static_cast<qvimregion *>(qvmallocz(772));
    ASSERT_NE(p, nullptr);
    p->regiontype = QVIMREGPATH;
    p->allocsize = 772;
    p->shape.path.N = INT_MAX;
    const std::vector<uint8_t> was(reinterpret_cast<uint8_t *>(p), reinterpret_cast<uint8_t *>(p) + 772);
    const int32_t to[2] = {1, 0};
    qvimregion *q = p;
    EXPECT_EQ(qvirp_pathextend(&q, to), QV_EARG);
    EXPECT_EQ(qvirp_pathextend1(&q, to), QV_EARG);
    EXPECT_EQ(q, p);
    EXPECT_EQ(std::memcmp(was.data(), p, 772), 0);
    qvfree(p);

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = (size_t{1} << 30) + 484, mapped = (size + page - 1) / page * page;
    void *m = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    ASSERT_EQ(mprotect(m, page, PROT_READ | PROT_WRITE), 0);  // the head; the nibbles past 3612 unreadable
    auto *big = static_cast<qvimregion *>(m);
    big->regiontype = QVIMREGPATH;
    big->allocsize = size;
    big->shape.path.N = INT_MAX;
    q = big;
    EXPECT_EQ(qvirp_pathextend1(&q, to), QV_ERANGE);
    EXPECT_EQ(qvirp_pathextend(&q, to), 0);
    EXPECT_EQ(q, big);
    EXPECT_EQ(big->shape.path.N, INT_MAX);
    EXPECT_EQ(big->shape.path.end.x, 0);
    munmap(m, mapped);
}
