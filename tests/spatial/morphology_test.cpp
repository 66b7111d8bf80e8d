// Binary morphology: the worked examples, a plain reference (every origin
// placement tested directly on the image) for erosion, dilation, opening,
// closing and hit-or-miss over elements, rotations and truth tables, the
// thinning pass, the 3x3 forms, errors, short windows and aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "qv_spatial_morphology.h"
#include "tests/call_cost.hpp"
#include "tests/reference_switch.hpp"
#include "tests/spatial/spatial_helpers.hpp"

using namespace qvtest;

namespace {

struct cell {
    int dx, dy, flags;
};
using element = std::vector<cell>;

// Cells of an n x n element with a bit of mask, relative to its origin.
element cells_of(const std::vector<uint8_t> &se, int n, int mask)
{
    int origin = -1;
    for (int k = 0; k < n * n; ++k)
        if (se[k] & QVMORPH_ORIGIN) origin = k;
    const int ox = origin >= 0 ? origin % n : n / 2, oy = origin >= 0 ? origin / n : n / 2;
    element e;
    for (int k = 0; k < n * n; ++k)
        if (se[k] & mask) e.push_back({k % n - ox, k / n - oy, se[k]});
    return e;
}

// 45-degree step of the 8-neighbourhood, counter-clockwise on screen.
cell turn45(cell c, int steps)
{
    static const int ring[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    if (steps == 0 || (c.dx == 0 && c.dy == 0)) return c;
    int i = 0;
    while (ring[i][0] != c.dx || ring[i][1] != c.dy) ++i;
    i = (i + steps) & 7;
    return {ring[i][0], ring[i][1], c.flags};
}

enum class op { erode, dilate, open, close, hitmiss };

// Reference: marks per placement as the operations define them, then T.
std::vector<int> reference(const mem &s, const std::vector<element> &copies, op o, int T)
{
    const int w = s.w, h = s.h;
    int mindx = 0, maxdx = 0, mindy = 0, maxdy = 0;
    for (const element &e : copies)
        for (const cell &c : e) {
            mindx = std::min(mindx, c.dx);
            maxdx = std::max(maxdx, c.dx);
            mindy = std::min(mindy, c.dy);
            maxdy = std::max(maxdy, c.dy);
        }
    auto P = [&](int x, int y) { return (static_cast<int>(s.get(x, y)) & 128) != 0; };
    std::vector<int> mark(static_cast<size_t>(w * h), 0);
    for (int y = -mindy; y < h - maxdy; ++y)
        for (int x = -mindx; x < w - maxdx; ++x)
            for (const element &e : copies) {
                bool all = true, any = false, allclear = true, hm = true;
                for (const cell &c : e) {
                    const bool p = P(x + c.dx, y + c.dy);
                    all &= p;
                    any |= p;
                    allclear &= !p;
                    const int f = c.flags & 0xC0;
                    if (f == 0xC0 || (f == 0x80 && !p) || (f == 0x40 && p)) hm = false;
                }
                if ((o == op::erode && all) || (o == op::dilate && any) || (o == op::hitmiss && hm))
                    mark[y * w + x] = 1;
                if ((o == op::open && all) || (o == op::close && allclear))
                    for (const cell &c : e)
                        if (c.flags & 0x80) mark[(y + c.dy) * w + x + c.dx] = 1;
            }
    std::vector<int> out(static_cast<size_t>(w * h));
    const int t = o == op::close ? (((T >> 1) & 5) | ((T & 5) << 1)) : T;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[y * w + x] = ((t >> (mark[y * w + x] + 2 * P(x, y))) & 1) ? 128 : 0;
    return out;
}

int run(op o, qvabort *ab, mem &s, mem &d, const std::vector<uint8_t> &se, int n, int rot, int T, int *count)
{
    switch (o) {
    case op::erode: return qvip8_morperode(ab, &s.img, &d.img, se.data(), n, rot, T, count);
    case op::dilate: return qvip8_morpdilate(ab, &s.img, &d.img, se.data(), n, rot, T, count);
    case op::open: return qvip8_morpopen(ab, &s.img, &d.img, se.data(), n, rot, T, count);
    case op::close: return qvip8_morpclose(ab, &s.img, &d.img, se.data(), n, rot, T, count);
    default: return qvip8_morphitmiss(ab, &s.img, &d.img, se.data(), n, rot, T, count);
    }
}

void binary_noise(mem &m, uint32_t seed, int percent)
{
    uint32_t r = seed * 747796405u + 1u;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            r = r * 1664525u + 1013904223u;
            // Other bits set too: only bit 7 counts.
            m.set(x, y, ((r >> 16) % 100 < static_cast<uint32_t>(percent) ? 128 : 0) | ((r >> 8) & 0x7F));
        }
}

void fill_rect(mem &m, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) m.set(x, y, 255);
}

}  // namespace

TEST(Morphology, ErosionOfASquareWorkedExample)
{
    mem s(1, 8, 1, 9, 9), d(1, 8, 1, 9, 9);
    fill_rect(s, 2, 2, 7, 7);
    const std::vector<uint8_t> se(9, QVMORPH_MEMBER);
    int count = -1;
    ASSERT_EQ(qvip8_morperode(nullptr, &s.img, &d.img, se.data(), 3, 0, 10, &count), 1);
    EXPECT_EQ(count, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(d.get(x, y), (x >= 3 && x < 6 && y >= 3 && y < 6) ? 128 : 0);
    ASSERT_EQ(qvip8_morperode(nullptr, &s.img, &d.img, se.data(), 3, 0, 4, &count), 1);
    EXPECT_EQ(count, 16);
    // Nothing set: nothing changes.
    mem e(1, 8, 1, 6, 6), f(1, 8, 1, 6, 6);
    count = -1;
    EXPECT_EQ(qvip8_morperode(nullptr, &e.img, &f.img, se.data(), 3, 0, 10, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(Morphology, EngineMatchesThePlacementReference)
{
    struct kase {
        int n;
        std::vector<uint8_t> se;
    };
    const uint8_t M = QVMORPH_MEMBER, X = QVMORPH_MISS, O = QVMORPH_ORIGIN;
    const std::vector<kase> cases = {
        {3, {M, M, M, M, M, M, M, M, M}},
        {3, {0, M, 0, M, M, M, 0, M, 0}},
        {3, {0, 0, 0, 0, M, M, 0, 0, 0}},                 // one-sided
        {3, {X, X, X, 0, M, 0, M, M, M}},                 // hit-or-miss pattern
        {3, {M | X, M, 0, 0, M, 0, 0, 0, 0}},             // member and miss: never fits
        {2, {M, M, M, M}},                                // even n, origin below right of the centre
        {4, {M, 0, 0, M, 0, M | O, 0, 0, 0, 0, M, 0, M, 0, 0, M}},
        {5, std::vector<uint8_t>(25, M)},                 // a square: common runs per row
        {5, {0, 0, 0, 0, 0, M, M, M, M, 0, M, M, M, M, 0, M, M, M, M, 0, 0, 0, 0, 0, 0}},
    };
    const op ops[] = {op::erode, op::dilate, op::open, op::close, op::hitmiss};
    for (size_t ci = 0; ci < cases.size(); ++ci) {
        const kase &k = cases[ci];
        for (op o : ops)
            for (int T : {10, 4, 6, 9})
                for (int rot : {0, 2, -1}) {
                    if (rot != 0 && k.n != 3) continue;
                    SCOPED_TRACE(testing::Message() << "case " << ci << " op " << int(o) << " T " << T << " rot " << rot);
                    mem s(1, 8, 1, 17, 13), d(1, 8, 1, 17, 13);
                    binary_noise(s, static_cast<uint32_t>(ci * 7 + T), o == op::erode || o == op::open ? 75 : 30);
                    const int mask = o == op::hitmiss ? 0xC0 : 0x80;
                    element base = cells_of(k.se, k.n, mask);
                    std::vector<element> copies;
                    for (int c = 0; c < (rot < 0 ? 8 : 1); ++c) {
                        element e;
                        for (const cell &x : base) e.push_back(turn45(x, rot < 0 ? c : rot));
                        copies.push_back(e);
                    }
                    const std::vector<int> want = reference(s, copies, o, T);
                    int count = -1;
                    const int r = run(o, nullptr, s, d, k.se, k.n, rot, T, &count);
                    int changed = 0, set = 0, bad = 0;
                    for (int y = 0; y < 13; ++y)
                        for (int x = 0; x < 17; ++x) {
                            const int v = want[y * 17 + x];
                            set += v != 0;
                            changed |= (v ^ static_cast<int>(s.get(x, y))) & 128;
                            if (d.get(x, y) != v && ++bad < 4) ADD_FAILURE() << x << "," << y << ": " << d.get(x, y) << " != " << v;
                        }
                    EXPECT_EQ(r, changed ? 1 : 0);
                    EXPECT_EQ(count, set);
                }
    }
}

// Eight steps of 45 degrees are a full turn, on every ring of the element: a
// rotation of 8k + r, up to INT_MAX, gives what r gives, at r's cost, for
// every operation and elements of 3 x 3 to 15 x 15.
TEST(Morphology, LargeRotationsEqualTheirRemainderModuloEight)
{
    const uint8_t M = QVMORPH_MEMBER, X = QVMORPH_MISS;
    const op ops[] = {op::erode, op::dilate, op::open, op::close, op::hitmiss};
    mem s(1, 8, 1, 32, 24);
    binary_noise(s, 11, 50);
    for (int n : {3, 7, 15}) {
        // A lopsided element (members and misses on several rings) whose turns all differ.
        std::vector<uint8_t> se(static_cast<size_t>(n * n), 0);
        for (int k = 0; k < n * n; ++k)
            if ((k * 7 + k / n) % 5 == 0) se[static_cast<size_t>(k)] = (k % 3 == 0) ? X : M;
        se[static_cast<size_t>(n * (n / 2) + n - 1)] = M;
        for (op o : ops)
            for (int rot : {INT_MAX, 8 * 100000000 + 3, 8 * 268435455 + 6, 8 * 37 + 1}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " op " << int(o) << " rot " << rot);
                mem want(1, 8, 1, 32, 24), got(1, 8, 1, 32, 24);
                int wc = -1, gc = -1, wr = run(o, nullptr, s, want, se, n, rot % 8, 6, &wc), gr = -1;
                const callcost::cost c = callcost::of([&] { gr = run(o, nullptr, s, got, se, n, rot, 6, &gc); });
                EXPECT_EQ(gr, wr);
                EXPECT_EQ(gc, wc);
                EXPECT_EQ(got.px, want.px);
                if (callcost::bounded) {
                    EXPECT_LT(c.cpu_seconds, 0.1);
                }
            }
    }
    // The remainders themselves differ: the element is not turned in vain.
    const std::vector<uint8_t> one = {0, 0, 0, 0, M, M, 0, 0, 0};
    mem a(1, 8, 1, 32, 24), b(1, 8, 1, 32, 24);
    ASSERT_EQ(run(op::erode, nullptr, s, a, one, 3, 0, 10, nullptr), 1);
    ASSERT_EQ(run(op::erode, nullptr, s, b, one, 3, INT_MAX, 10, nullptr), 1);
    EXPECT_NE(a.px, b.px);
}

TEST(Morphology, OpeningAndClosingWithTheTableOfTheCaller)
{
    const std::vector<uint8_t> se(9, QVMORPH_MEMBER);
    mem s(1, 8, 1, 16, 10), d(1, 8, 1, 16, 10);
    fill_rect(s, 1, 1, 5, 5);   // kept: larger than the element
    s.set(9, 3, 255);           // speck: removed
    fill_rect(s, 11, 2, 15, 8);
    s.set(13, 5, 0);            // hole in the second square
    ASSERT_EQ(qvip8_morpopen(nullptr, &s.img, &d.img, se.data(), 3, 0, 10, nullptr), 1);
    EXPECT_EQ(d.get(9, 3), 0);
    EXPECT_EQ(d.get(1, 1), 128);
    EXPECT_EQ(d.get(4, 4), 128);
    ASSERT_EQ(qvip8_morpclose(nullptr, &s.img, &d.img, se.data(), 3, 0, 10, nullptr), 1);
    EXPECT_EQ(d.get(13, 5), 128);
    EXPECT_EQ(d.get(9, 3), 128);
    EXPECT_EQ(d.get(7, 7), 0);
}

TEST(Morphology, ThinningPass)
{
    mem s(1, 8, 1, 14, 12), d(1, 8, 1, 14, 12);
    s.set(2, 2, 255);                      // isolated: stays
    for (int x = 5; x < 10; ++x) s.set(x, 2, 255);  // line: its ends stay
    fill_rect(s, 3, 5, 11, 10);           // region: its top edge is removable
    s.set(0, 0, 255);                      // border pixel: cleared by T = 4
    int count = -1;
    ASSERT_EQ(qvip8_binmaxisthin(nullptr, &s.img, &d.img, nullptr, 0, 0, 4, &count), 1);
    EXPECT_EQ(d.get(2, 2), 128);
    EXPECT_EQ(d.get(5, 2), 128);
    EXPECT_EQ(d.get(9, 2), 128);
    EXPECT_EQ(d.get(6, 5), 0);
    EXPECT_EQ(d.get(6, 7), 128);
    EXPECT_EQ(d.get(0, 0), 0);
    EXPECT_GT(count, 0);
}

TEST(Morphology, ThreeByThreeErosionAndDilation)
{
    mem s(1, 8, 1, 12, 9), d(1, 8, 1, 12, 9);
    binary_noise(s, 4, 60);
    auto bit = [&](int x, int y) { return static_cast<int>(s.get(x, y)) & 128; };
    for (int erode = 0; erode < 2; ++erode) {
        ASSERT_EQ(erode ? qvip8_morperode3x3(nullptr, &s.img, &d.img) : qvip8_morpdilate3x3(nullptr, &s.img, &d.img), 0);
        EXPECT_EQ(expect_neighbourhood(d, 12, 9, 1, 1, 1, true, [&](int x, int y, int) {
                      int v = erode ? 128 : 0;
                      for (int j = -1; j <= 1; ++j)
                          for (int i = -1; i <= 1; ++i) v = erode ? (v & bit(x + i, y + j)) : (v | bit(x + i, y + j));
                      return double(v);
                  }), 0);
    }
    EXPECT_EQ(qvip8_morperode3x3(nullptr, nullptr, &d.img), QV_EARG);
    EXPECT_EQ(qvip8_morpdilate3x3(nullptr, &s.img, nullptr), 0);
}

TEST(Morphology, RefusalsShortWindowsAndAborts)
{
    mem s(1, 8, 1, 10, 20), d(1, 8, 1, 10, 20), s3(1, 8, 3, 10, 20), d3(1, 8, 3, 10, 20);
    const std::vector<uint8_t> se(9, QVMORPH_MEMBER), misses(9, QVMORPH_MISS);
    EXPECT_EQ(qvip8_morperode(nullptr, nullptr, &d.img, se.data(), 3, 0, 10, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_morperode(nullptr, &s.img, &d.img, nullptr, 3, 0, 10, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_morperode(nullptr, &s.img, &d.img, se.data(), 0, 0, 10, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_morperode(nullptr, &s.img, &d.img, se.data(), -3, 0, 10, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_morperode(nullptr, &s.img, &d.img, misses.data(), 3, 0, 10, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_morphitmiss(nullptr, &s.img, &d.img, misses.data(), 3, 0, 10, nullptr), 1);
    EXPECT_EQ(qvip8_morperode(nullptr, &s3.img, &d3.img, se.data(), 3, 0, 10, nullptr), QV_EPIXIES);

    // A window of 2 lines under a 5-line ring: both rows written, nothing else.
    mem t(1, 8, 1, 8, 6), u(1, 8, 1, 8, 6);
    fill_rect(t, 0, 0, 8, 6);
    u.pattern(2);
    mem before(1, 8, 1, 8, 6);
    before.px = u.px;
    t.window(0, 0, 8, 2);
    u.window(0, 0, 8, 2);
    const std::vector<uint8_t> big(25, QVMORPH_MEMBER);
    int count = -1;
    EXPECT_EQ(qvip8_morperode(nullptr, &t.img, &u.img, big.data(), 5, 0, 4, &count), 0);
    EXPECT_EQ(count, 16);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(u.get(x, y), y < 2 ? 128 : before.get(x, y));

    // Abort when asked at row 8: the second answer comes back, no count.
    binary_noise(s, 9, 50);
    abort_at ab(8, 3);
    count = -1;
    EXPECT_EQ(qvip8_morperode(ab.get(), &s.img, &d.img, se.data(), 3, 0, 10, &count), 3);
    EXPECT_EQ(count, -1);
    const auto stage1 = std::find(ab.calls.begin(), ab.calls.end(), std::pair<int, int>{1, -2});
    EXPECT_NE(stage1, ab.calls.end());
}

TEST(Morphology, WindowsAndInPlace)
{
    // Every element operation on a window, in place, equals the operation on
    // a copy of that window.
    const std::vector<uint8_t> se = {0, QVMORPH_MEMBER, 0, QVMORPH_MEMBER, QVMORPH_MEMBER, QVMORPH_MEMBER, 0,
                                     QVMORPH_MEMBER, 0};
    const op ops[] = {op::erode, op::dilate, op::open, op::close, op::hitmiss};
    for (op o : ops) {
        SCOPED_TRACE(int(o));
        mem big(1, 8, 1, 20, 16), part(1, 8, 1, 13, 11), po(1, 8, 1, 13, 11);
        binary_noise(big, 12, 55);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13; ++x) part.set(x, y, big.get(x + 4, y + 3));
        int c1 = -1, c2 = -2;
        const int r1 = run(o, nullptr, part, po, se, 3, 0, 10, &c1);
        big.window(4, 3, 17, 14);
        const int r2 = run(o, nullptr, big, big, se, 3, 0, 10, &c2);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(c1, c2);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(big.get(x + 4, y + 3), po.get(x, y)) << x << "," << y;
    }
}

// The engine reads source lines and writes result lines in image memory where
// the images map them, and through line transfers where they do not (records
// that refuse maps). Both must give the same bytes, answer and count, for
// erosion, dilation, opening, closing and hit-or-miss, over odd widths,
// windows, element shapes and rotations, and in place.
TEST(Morphology, MappedLinesMatchLineTransfers)
{
    std::vector<uint8_t> square5(25, QVMORPH_MEMBER), cross(9, 0), ring(9, QVMORPH_MEMBER), line7(49, 0);
    for (int i : {1, 3, 4, 5, 7}) cross[static_cast<size_t>(i)] = QVMORPH_MEMBER;
    for (int i = 21; i < 28; ++i) line7[static_cast<size_t>(i)] = QVMORPH_MEMBER;  // the middle row of 7 x 7
    ring[4] = QVMORPH_MISS;
    struct shape {
        const char *name;
        const std::vector<uint8_t> *se;
        int n;
    };
    const shape shapes[] = {{"square 5", &square5, 5}, {"cross", &cross, 3}, {"ring", &ring, 3}, {"line 7", &line7, 7}};
    using opfn = int (*)(qvabort *, qvimage *, qvimage *, const uint8_t *, int, int, int, int *);
    const std::pair<const char *, opfn> ops[] = {{"erode", qvip8_morperode},  {"dilate", qvip8_morpdilate},
                                                 {"open", qvip8_morpopen},    {"close", qvip8_morpclose},
                                                 {"hitmiss", qvip8_morphitmiss}};
    for (const auto &[oname, op] : ops)
        for (const shape &sh : shapes)
            for (int w : {9, 17, 40})
                for (int rot : {0, 1})
                    for (int where = 0; where < 3; ++where) {  // whole image, windows, in place
                        if (std::string(oname) == "hitmiss" && sh.se != &ring) continue;
                        SCOPED_TRACE(testing::Message() << oname << " " << sh.name << " width " << w << " rot "
                                                        << rot << " case " << where);
                        const int h = 11, W = w + (where == 1 ? 4 : 0), H = h + (where == 1 ? 3 : 0);
                        std::vector<unsigned char> got[2];
                        int answer[2] = {0, 0}, count[2] = {-1, -1};
                        for (int road = 0; road < 2; ++road) {
                            mem s(1, 8, 1, W, H), d(1, 8, 1, W, H);
                            for (int y = 0; y < H; ++y)
                                for (int x = 0; x < W; ++x)
                                    s.set(x, y, (((x / 3) ^ (y / 2)) % 3 ? 0x80 : 0) | ((x * 7 + y) & 0x7F));
                            d.pattern(2);
                            if (where == 1) {
                                s.window(3, 2, 3 + w, 2 + h);
                                d.window(1, 1, 1 + w, 1 + h);
                            }
                            mem &out = where == 2 ? s : d;
                            counting cs(&s.img, true), cd(&out.img, true);
                            qvimage *si = road == 0 ? &s.img : &cs.rec;
                            qvimage *di = road == 0 ? &out.img : &cd.rec;
                            answer[road] = op(nullptr, si, di, sh.se->data(), sh.n, rot, 10, &count[road]);
                            got[road] = out.px;
                        }
                        EXPECT_EQ(answer[0], answer[1]);
                        EXPECT_EQ(count[0], count[1]);
                        EXPECT_EQ(got[0], got[1]);
                    }
}

// An erosion or dilation by one copy whose rows are all one run of columns
// (squares, rectangles, lines) runs on bit-packed lines, 64 pixels to a word;
// the byte-line engine (QV_MORPH_REFERENCE) must give the same bytes, answer
// and count. Widths and heights around the word size and the element, runs
// reaching past a word (33 x 3, 70 x 1), origins off the centre, rotations,
// every truth table, windows, and line transfers in place of image memory.
TEST(Morphology, PackedRunsMatchTheByteEngine)
{
    const uint8_t M = QVMORPH_MEMBER;
    struct shape {
        const char *name;
        int n, w, h, ox, oy;  // a w x h rectangle at (ox, oy) in an n x n element, no origin cell
    };
    const shape shapes[] = {{"square 15", 15, 15, 15, 0, 0}, {"square 2", 2, 2, 2, 0, 0}, {"2 x 5", 5, 2, 5, 3, 0},
                            {"33 x 3", 33, 33, 3, 0, 30},    {"70 x 1", 70, 70, 1, 0, 2}, {"9 x 4 left", 9, 4, 4, 0, 5}};
    using opfn = int (*)(qvabort *, qvimage *, qvimage *, const uint8_t *, int, int, int, int *);
    const std::pair<const char *, opfn> ops[] = {{"erode", qvip8_morperode}, {"dilate", qvip8_morpdilate}};
    const int sizes[][2] = {{1, 1}, {63, 2}, {64, 17}, {65, 16}, {130, 9}, {200, 31}};
    int k = 0;
    for (const shape &sh : shapes) {
        std::vector<uint8_t> se(static_cast<size_t>(sh.n) * sh.n, 0);
        for (int y = sh.oy; y < sh.oy + sh.h; ++y)
            for (int x = sh.ox; x < sh.ox + sh.w; ++x) se[static_cast<size_t>(y * sh.n + x)] = M;
        for (const auto &[oname, op] : ops)
            for (const auto &sz : sizes)
                for (int rot : {0, 2, 5}) {
                    ++k;
                    const int T = k % 16, w = sz[0], h = sz[1];
                    const bool windowed = k % 3 == 1, transfers = k % 4 == 2;
                    SCOPED_TRACE(testing::Message() << oname << " " << sh.name << " " << w << " x " << h << " rot "
                                                    << rot << " T " << T << (windowed ? " windowed" : "")
                                                    << (transfers ? " transfers" : ""));
                    std::vector<unsigned char> got[2];
                    int answer[2] = {0, 0}, count[2] = {-1, -1};
                    for (int road = 0; road < 2; ++road) {
                        std::unique_ptr<reference_on> plain;
                        if (road == 1) plain = std::make_unique<reference_on>("QV_MORPH_REFERENCE");
                        const int W = w + (windowed ? 5 : 0), H = h + (windowed ? 3 : 0);
                        mem s(1, 8, 1, W, H), d(1, 8, 1, W, H);
                        // Blocks of 6 x 4 mostly set (erosion) or mostly clear (dilation), so that the
                        // large elements fit somewhere; the low bits are noise.
                        const uint32_t on = op == qvip8_morperode ? 85 : 15;
                        for (int y = 0; y < H; ++y)
                            for (int x = 0; x < W; ++x) {
                                uint32_t v = static_cast<uint32_t>((x + k) / 6 * 7919 + y / 4 * 104729 + k) * 2654435761u;
                                v ^= v >> 15;
                                s.set(x, y, ((v >> 8) % 100 < on ? 128u : 0u) | ((v >> 20) & 0x7F));
                            }
                        d.pattern(3);
                        if (windowed) {
                            s.window(4, 1, 4 + w, 1 + h);
                            d.window(2, 3, 2 + w, 3 + h);
                        }
                        counting cs(&s.img, true), cd(&d.img, true);
                        answer[road] = op(nullptr, transfers ? &cs.rec : &s.img, transfers ? &cd.rec : &d.img,
                                          se.data(), sh.n, rot, T, &count[road]);
                        got[road] = d.px;
                    }
                    EXPECT_EQ(answer[0], answer[1]);
                    EXPECT_EQ(count[0], count[1]);
                    EXPECT_EQ(got[0], got[1]);
                }
    }
}
