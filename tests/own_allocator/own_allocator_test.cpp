// A program that defines the library's allocation entries itself, as one that counts or
// pools its memory does: each block it hands out lies 16 bytes into a block of the C heap,
// behind a header of this program's (the size asked and a mark), so the C heap knows
// nothing of the block the library holds. The library must serve such a program wholly
// through these entries: the records it grows step by step (chain-code paths from
// qvirp_pathextend, qvirp_pathextend1 and qvirp8_followregionv) grow through qvrealloc and
// go back through qvfree, and no call asks the C heap about them. Fresh bytes are filled
// with 0xA5, so a byte a call must clear and leaves shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "qv_conditions.h"
#include "qv_image.h"
#include "qv_memory.h"
#include "qv_region.h"
#include "qv_region_grow.h"
#include "qv_status.h"

namespace {

// The mark lies where the C heap keeps the size of its own blocks, 8 bytes before the
// address it hands out, so a look there by the C heap finds no size of its own.
struct header {
    uint64_t size;
    uint64_t mark;
};
static_assert(sizeof(header) == 16, "header");
constexpr uint64_t kMark = 0xA11C0C8EDB10C4EDull;
long live = 0;  // blocks handed out and not yet released
// While set, a released block is kept (one at a time) and handed out again for the next
// request of its size, as a pooling program does: a record freed and a new one made
// then share an address.
bool pooling = false;
header *pooled = nullptr;
std::mutex entries;

header *head_of(void *block)
{
    auto *h = reinterpret_cast<header *>(static_cast<char *>(block) - sizeof(header));
    if (h->mark != kMark) {
        std::fprintf(stderr, "block %p did not come from this program's entries\n", block);
        std::abort();
    }
    return h;
}

void *hand_out(size_t size, bool zeroed)
{
    if (size == 0) return nullptr;
    header *h = nullptr;
    {
        std::lock_guard<std::mutex> hold(entries);
        if (pooled && pooled->size == size) std::swap(h, pooled);
    }
    if (!h) h = static_cast<header *>(std::malloc(sizeof(header) + size));
    if (!h) return nullptr;
    h->size = size;
    h->mark = kMark;
    ++live;
    std::memset(h + 1, zeroed ? 0 : 0xA5, size);
    return h + 1;
}

void release(void *block)
{
    if (!block) return;
    header *h = head_of(block);
    --live;
    {
        std::lock_guard<std::mutex> hold(entries);
        if (pooling && !pooled) {
            pooled = h;
            return;
        }
    }
    h->mark = 0;
    std::free(h);
}

}  // namespace

extern "C" {
QV_API void *qvmalloc(size_t size) { return hand_out(size, false); }
QV_API void *qvmallocz(size_t size) { return hand_out(size, true); }
// Always a new block: a caller that keeps the old address is caught by the sanitizers.
QV_API void *qvrealloc(void *block, size_t size)
{
    if (!block) return hand_out(size, false);
    if (size == 0) {
        release(block);
        return nullptr;
    }
    const size_t old = head_of(block)->size;
    void *q = hand_out(size, false);
    if (!q) return nullptr;
    std::memcpy(q, block, old < size ? old : size);
    release(block);
    return q;
}
QV_API void qvfree(void *block) { release(block); }
QV_API void qvfreep(void *pblock)
{
    if (!pblock) return;
    void **p = static_cast<void **>(pblock);
    release(*p);
    *p = nullptr;
}
}

namespace {

struct pt {
    int x, y;
    bool operator==(const pt &o) const { return x == o.x && y == o.y; }
};

std::vector<pt> points_of(const qvimregion *p)
{
    std::vector<pt> v;
    qvirp_xxdrawpath(
        p, 0, -1, nullptr, nullptr, [](void *c, int x, int y) { static_cast<std::vector<pt> *>(c)->push_back({x, y}); },
        &v);
    return v;
}

// Nibbles the path's elements take (two for a run element).
int64_t nibble_count(const qvimregion *p)
{
    const auto *a = reinterpret_cast<const uint8_t *>(p) + 484;
    int64_t k = 0;
    for (int e = 0; e < p->shape.path.N; ++e) k += ((k & 1 ? a[k / 2] >> 4 : a[k / 2]) & 8) ? 2 : 1;
    return k;
}

// The record's allocated size is the block this program handed out for it, and every
// byte of it past the last nibble and before its note (its last QVIMREG_PATHNOTE bytes)
// is zero.
void check_record(const qvimregion *p)
{
    EXPECT_EQ(head_of(const_cast<qvimregion *>(p))->size, p->allocsize);
    const auto *b = reinterpret_cast<const uint8_t *>(p);
    const int64_t k = nibble_count(p);
    if (k & 1) {
        EXPECT_EQ(b[484 + k / 2] >> 4, 0) << "high half of the last nibble byte";
    }
    for (uint64_t i = 484 + static_cast<uint64_t>(k + 1) / 2; i < p->allocsize - QVIMREG_PATHNOTE; ++i)
        ASSERT_EQ(b[i], 0) << "byte " << i << " of " << p->allocsize << ", " << k << " nibbles";
}

constexpr int kSteps = 20000;

// Steps in turn along the sides of squares that grow: every direction, and the point
// list to check the walk against.
std::vector<pt> square_spiral(int steps)
{
    static const int dirs[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    std::vector<pt> v{{0, 0}};
    for (int k = 0; static_cast<int>(v.size()) <= steps; ++k) {
        const int *d = dirs[k % 8];
        for (int s = 0; s < 1 + k / 3 && static_cast<int>(v.size()) <= steps; ++s)
            v.push_back({v.back().x + d[0], v.back().y + d[1]});
    }
    return v;
}

}  // namespace

TEST(OwnAllocator, PathBuiltStepByStep)
{
    const std::vector<pt> want = square_spiral(kSteps);
    qvimregion *p = nullptr;
    int32_t xy[2] = {0, 0};
    ASSERT_EQ(qvirp_pathcreate(&p, xy), 0);
    for (size_t i = 1; i < want.size(); ++i) {
        xy[0] = want[i].x;
        xy[1] = want[i].y;
        ASSERT_EQ(qvirp_pathextend1(&p, xy), 0) << "step " << i;
    }
    EXPECT_EQ(p->shape.path.N, kSteps);
    check_record(p);
    EXPECT_EQ(points_of(p), want);

    // Compressed, then extended after its last nibble.
    qvimregion *c = nullptr;
    ASSERT_EQ(qvirp_pathcompress(p, &c), 0);
    for (int i = 0; i < 600; ++i) {
        xy[1] += 1;
        ASSERT_EQ(qvirp_pathextend1(&p, xy), 0);
        ASSERT_EQ(qvirp_pathextend1(&c, xy), 0);
    }
    check_record(p);
    check_record(c);
    EXPECT_EQ(points_of(c), points_of(p));
    qvirp_regionfree(&c);
    qvirp_regionfree(&p);
    EXPECT_EQ(live, 0);
}

TEST(OwnAllocator, PathBuiltLineByLine)
{
    qvimregion *p = nullptr;
    int32_t xy[2] = {0, 0};
    ASSERT_EQ(qvirp_pathcreate(&p, xy), 0);
    std::vector<pt> want{{0, 0}};
    // Lines of 1 to 400 steps, right then down then left then up.
    static const int dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int k = 0; static_cast<int>(want.size()) <= kSteps; ++k) {
        const int len = 1 + (k * 37) % 400;
        const int *d = dirs[k % 4];
        for (int s = 0; s < len; ++s) want.push_back({want.back().x + d[0], want.back().y + d[1]});
        xy[0] = want.back().x;
        xy[1] = want.back().y;
        ASSERT_EQ(qvirp_pathextend(&p, xy), 0) << "line " << k;
        check_record(p);
    }
    EXPECT_EQ(p->shape.path.N, static_cast<int>(want.size()) - 1);
    EXPECT_EQ(points_of(p), want);
    qvirp_regionfree(&p);
    EXPECT_EQ(live, 0);
}

// qvirp8_followregionv grows its path step by step the same way: a filled rectangle of
// 900 x 800 in an image of 1000 x 1000 has an outline of 2 (899 + 799) steps.
TEST(OwnAllocator, BoundaryFollowed)
{
    const int w = 1000, h = 1000;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
    for (int y = 100; y < 900; ++y) std::memset(&px[static_cast<size_t>(y) * w + 50], 200, 900);
    qvimage img{};
    qvxy dims{w, h};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    const qvxy seed{50, 100};
    qvimregion *p = nullptr;
    ASSERT_EQ(qvirp8_followregionv(nullptr, &img, nullptr, &seed, QV_COND_GE, 100, 0, &p), 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->regiontype, QVIMREGPATH);
    EXPECT_EQ(p->shape.path.N, 2 * (899 + 799));
    EXPECT_EQ(p->shape.path.end.x, 50);
    EXPECT_EQ(p->shape.path.end.y, 100);
    check_record(p);
    qvirp_regionfree(&p);
    EXPECT_EQ(live, 0);
}

// Thread A compresses a path into 300 elements (514 nibbles) in a record of 772 bytes and
// extends it; thread B frees that record and builds, through the library, a plain path of
// 300 steps with the same end point, which this program's pooling entries place at the
// same address with the same allocated size; thread A extends it again. The step goes
// after the plain path's last nibble, whatever thread A built there before.
TEST(OwnAllocator, PathFreedAndRebuiltAtItsAddressInAnotherThread)
{
    auto build = [](const std::vector<pt> &vertices) {
        qvimregion *p = nullptr;
        int32_t xy[2] = {vertices[0].x, vertices[0].y};
        EXPECT_EQ(qvirp_pathcreate(&p, xy), 0);
        for (size_t i = 1; i < vertices.size(); ++i) {
            xy[0] = vertices[i].x;
            xy[1] = vertices[i].y;
            EXPECT_EQ(qvirp_pathextend(&p, xy), 0);
        }
        return p;
    };
    // 2 right and 1 down 86 times, then 2 right and 2 down 64 times: compressed, 214 run
    // elements and 86 plain ones, ending at (300, 214).
    std::vector<pt> runs{{0, 0}};
    for (int i = 0; i < 150; ++i) {
        const pt at = runs.back();
        runs.push_back({at.x + 2, at.y});
        runs.push_back({at.x + 2, at.y + (i < 86 ? 1 : 2)});
    }
    const std::vector<pt> plain{{0, 0}, {214, 214}, {299, 214}};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        qvimregion *s = build(runs), *c = nullptr;
        ASSERT_EQ(qvirp_pathcompress(s, &c), 0);
        qvirp_regionfree(&s);
        ASSERT_EQ(c->shape.path.N, 300);
        ASSERT_EQ(c->allocsize, 772u);
        const qvimregion *was = c;
        qvimregion *p = nullptr;
        pooling = true;
        std::thread b([&] {
            qvirp_regionfree(&c);
            p = build(plain);
            const int32_t last[2] = {300, 214};
            EXPECT_EQ(qvirp_pathextend1(&p, last), 0);
        });
        b.join();
        pooling = false;
        ASSERT_EQ(p, was);
        ASSERT_EQ(p->shape.path.N, 300);
        ASSERT_EQ(p->allocsize, 772u);
        std::vector<pt> want = points_of(p);
        const int32_t next[2] = {301, 215};
        ASSERT_EQ(qvirp_pathextend1(&p, next), 0);
        want.push_back({301, 215});
        EXPECT_EQ(points_of(p), want);
        check_record(p);
        qvirp_regionfree(&p);
    }
    EXPECT_EQ(live, 0);
}
