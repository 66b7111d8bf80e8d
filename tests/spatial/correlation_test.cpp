// Template matching: profiles and find lists against a direct per-position
// computation over types, profile types, scores and sampling steps; the
// worked examples (exact match, inverted contrast, uniform windows, ties,
// one position, tall templates keep their edge scores); errors and aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "qv_correlation.h"
#include "tests/spatial/spatial_helpers.hpp"

using namespace qvtest;

namespace {

int bits_of(int type) { return type == 1 ? 8 : type == 2 ? 16 : 0; }

struct pos {
    int kx, ky;
    double score;
};

// Every tested position with its score, computed directly.
std::vector<pos> reference(const mem &t, const mem &s, int xsub, int ysub, bool norm)
{
    const int xs = std::clamp(xsub < 1 ? 1 : xsub, 1, t.w), ys = std::clamp(ysub < 1 ? 1 : ysub, 1, t.h);
    const int cols = (t.w + xs - 1) / xs, rows = (t.h + ys - 1) / ys;
    const double n = double(cols) * rows;
    const double max = t.type >= 16 ? 1.0 : double(s.max());
    const int S = (s.h + ys - 1) / ys;
    std::vector<pos> out;
    for (int ky = 0; ky + rows <= S; ++ky)
        for (int kx = 0; kx <= (s.w - t.w) / xs; ++kx) {
            double St = 0, Stt = 0, Ss = 0, Sss = 0, Sts = 0, sq = 0;
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) {
                    const double a = t.get(j * xs, i * ys), b = s.get((kx + j) * xs, (ky + i) * ys);
                    St += a;
                    Stt += a * a;
                    Ss += b;
                    Sss += b * b;
                    Sts += a * b;
                    sq += (a - b) * (a - b);
                }
            double score;
            if (norm) {
                const double D = (n * Sss - Ss * Ss) * (n * Stt - St * St);
                score = D == 0 ? 0 : (n * Sts - St * Ss) * (n * Sts - St * Ss) / D;
            } else {
                score = 1 - sq / (max * max * n);
            }
            out.push_back({kx, ky, score});
        }
    return out;
}

void fill(mem &m, uint32_t seed) { noise(m, seed); }

}  // namespace

// Every pixel of the profile is a score or 0, whatever it held before; also
// where the template has more rows than the search window has columns (the
// frame then writes its border rows all the same).
TEST(Correlation, ProfileMatchesDirectComputation)
{
    struct sampling { int xs, ys; };
    const sampling samplings[] = {{1, 1}, {2, 3}, {0, 0}, {9, 1}, {1, 2}};
    struct geometry { int tw, th, sw, sh; };
    const geometry geometries[] = {{5, 4, 13, 11}, {3, 7, 6, 20}, {3, 9, 6, 9}, {3, 7, 7, 20}, {2, 6, 3, 8}};
    for (const geometry &g : geometries)
        for (int type : {1, 2, 16, 32})
            for (int ptype : {type, 16})
                for (bool norm : {false, true})
                    for (const sampling &sm : samplings) {
                        SCOPED_TRACE(::testing::Message() << "template " << g.tw << "x" << g.th << " search " << g.sw
                                                          << "x" << g.sh << " type " << type << " profile " << ptype
                                                          << " norm " << norm << " xs " << sm.xs << " ys " << sm.ys);
                        mem t(type, bits_of(type), 1, g.tw, g.th), s(type, bits_of(type), 1, g.sw, g.sh),
                            p(ptype, ptype == 16 ? 0 : bits_of(ptype), 1, g.sw, g.sh);
                        fill(t, 3);
                        fill(s, 7);
                        // Close to the template somewhere, so high scores occur.
                        const int ox = (g.sw - g.tw) / 2, oy = (g.sh - g.th) / 2;
                        for (int y = 0; y < g.th; ++y)
                            for (int x = 0; x < g.tw; ++x) s.set(x + ox, y + oy, t.get(x, y));
                        for (int y = 0; y < g.sh; ++y)
                            for (int x = 0; x < g.sw; ++x) p.set(x, y, ptype == 16 ? 7.0 : 77);  // stale contents
                        ASSERT_EQ(qvip8_correlateprof(nullptr, &t.img, &s.img, &p.img, sm.xs, sm.ys, norm ? 'n' : 'a'),
                                  0);
                        const int xs = sm.xs < 1 ? 1 : std::min(sm.xs, g.tw), ys = sm.ys < 1 ? 1 : std::min(sm.ys, g.th);
                        const int rows = (g.th + ys - 1) / ys, T = ((rows - 1) * ys) / 2;
                        std::vector<double> want(static_cast<size_t>(g.sw) * g.sh, 0.0);
                        const double scale = (ptype == 16 || type >= 16) ? 1.0 : double(s.max());
                        for (const pos &q : reference(t, s, sm.xs, sm.ys, norm)) {
                            const int x = g.tw / 2 + q.kx * xs, y = T + q.ky * ys;
                            double v = std::min(1.0, q.score) * scale;
                            if (ptype != 16 && ptype != 32) v = std::floor(std::max(0.0, v));
                            want[static_cast<size_t>(y) * g.sw + x] = v;
                        }
                        const double tol = (ptype == 16 || ptype == 32) ? 1e-5 : 1.0;
                        for (int y = 0; y < g.sh; ++y)
                            for (int x = 0; x < g.sw; ++x)
                                ASSERT_NEAR(p.get(x, y), want[static_cast<size_t>(y) * g.sw + x], tol)
                                    << "at " << x << "," << y;
                    }
}

TEST(Correlation, FindListMatchesBestPositions)
{
    for (int type : {1, 2, 16, 32})
        for (bool norm : {false, true})
            for (int xs : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << "type " << type << " norm " << norm << " xs " << xs);
                mem t(type, bits_of(type), 1, 4, 5), s(type, bits_of(type), 1, 17, 12);
                fill(t, 11);
                fill(s, 5);
                auto ref = reference(t, s, xs, 1, norm);
                // Ascending, a later equal score above an earlier one.
                std::stable_sort(ref.begin(), ref.end(), [](const pos &a, const pos &b) { return a.score < b.score; });
                const int N = 6;
                std::vector<qvcorrresult> got(N);
                ASSERT_EQ(qvip8_correlatefind(nullptr, &t.img, &s.img, xs, 1, norm ? 'n' : 0, N, got.data()), 0);
                for (int i = 0; i < N; ++i) {
                    const pos &q = ref[ref.size() - N + i];
                    EXPECT_DOUBLE_EQ(got[i].x, q.kx * xs + 2.0) << i;
                    EXPECT_DOUBLE_EQ(got[i].y, q.ky + 2.5) << i;
                    EXPECT_NEAR(got[i].score, q.score, 1e-9) << i;
                }
            }
}

TEST(Correlation, WorkedExamples)
{
    // The template cut out of the search image: score 1 both ways, 255 in
    // an 8-bit profile and 1.0 in a float one; inverted contrast scores 1
    // normalised.
    mem s(1, 8, 1, 12, 10), t(1, 8, 1, 5, 3), inv(1, 8, 1, 5, 3), p8(1, 8, 1, 12, 10), pf(16, 0, 1, 12, 10);
    noise(s, 21);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            t.set(x, y, s.get(x + 4, y + 6));
            inv.set(x, y, 255 - s.get(x + 4, y + 6));
        }
    ASSERT_EQ(qvip8_correlateprof(nullptr, &t.img, &s.img, &p8.img, 1, 1, 0), 0);
    EXPECT_EQ(p8.get(4 + 2, 6 + 1), 255);
    ASSERT_EQ(qvip8_correlateprof(nullptr, &t.img, &s.img, &pf.img, 1, 1, 'n'), 0);
    EXPECT_NEAR(pf.get(4 + 2, 6 + 1), 1.0, 1e-12);
    ASSERT_EQ(qvip8_correlateprof(nullptr, &inv.img, &s.img, &pf.img, 1, 1, 'n'), 0);
    EXPECT_NEAR(pf.get(4 + 2, 6 + 1), 1.0, 1e-12);
    qvcorrresult best[2];
    ASSERT_EQ(qvip8_correlatefind(nullptr, &t.img, &s.img, 1, 1, 0, 2, best), 0);
    EXPECT_EQ(best[1].x, 6.5);
    EXPECT_EQ(best[1].y, 7.5);
    EXPECT_EQ(best[1].score, 1.0);

    // A uniform template scores 0 normalised everywhere.
    mem flat(1, 8, 1, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) flat.set(x, y, 40);
    ASSERT_EQ(qvip8_correlateprof(nullptr, &flat.img, &s.img, &pf.img, 1, 1, 'n'), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(pf.get(x, y), 0.0);

    // Equal best scores: the later position is the last entry.
    mem twice(1, 8, 1, 12, 10);
    noise(twice, 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            twice.set(x + 1, y + 2, t.get(x, y));
            twice.set(x + 6, y + 2, t.get(x, y));
        }
    ASSERT_EQ(qvip8_correlatefind(nullptr, &t.img, &twice.img, 1, 1, 0, 2, best), 0);
    EXPECT_EQ(best[0].score, 1.0);
    EXPECT_EQ(best[1].x, 6 + 2.5);
    EXPECT_EQ(best[0].x, 1 + 2.5);

    // Search window of the template's size: one position; the other entries
    // keep their sentinels, moved by the centre offsets.
    qvcorrresult three[3];
    ASSERT_EQ(qvip8_correlatefind(nullptr, &t.img, &t.img, 0, 0, 'n', 3, three), 0);
    EXPECT_EQ(three[2].x, 2.5);
    EXPECT_EQ(three[2].y, 1.5);
    EXPECT_NEAR(three[2].score, 1.0, 1e-12);
    EXPECT_EQ(three[0].x, -1000000.0 + 2.5);
    EXPECT_EQ(three[1].y, -1000000.0 + 1.5);
    EXPECT_EQ(three[1].score, -1000000.0);
}

// A template taller than wide keeps the scores of its edge positions.
TEST(Correlation, TallTemplateKeepsEdgeColumns)
{
    mem t(1, 8, 1, 3, 21), s(1, 8, 1, 25, 23), p(16, 0, 1, 25, 23);
    noise(s, 9);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 3; ++x) t.set(x, y, s.get(x, y + 1));
    ASSERT_EQ(qvip8_correlateprof(nullptr, &t.img, &s.img, &p.img, 1, 1, 0), 0);
    const auto ref = reference(t, s, 1, 1, false);
    for (const pos &q : ref) ASSERT_NEAR(p.get(1 + q.kx, 10 + q.ky), std::min(1.0, q.score), 1e-6) << q.kx << "," << q.ky;
    EXPECT_NEAR(p.get(1, 11), 1.0, 1e-12);
    for (int y = 0; y < 23; ++y) {
        EXPECT_EQ(p.get(0, y), 0.0);
        EXPECT_EQ(p.get(24, y), 0.0);
    }
}

TEST(Correlation, ErrorsAndAbort)
{
    mem t(1, 8, 1, 5, 3), s(1, 8, 1, 12, 10), small(1, 8, 1, 4, 10), p(1, 8, 1, 12, 9), rgb(1, 8, 3, 12, 10),
        s16(2, 16, 1, 12, 10), u32(4, 32, 1, 12, 10), t32(4, 32, 1, 5, 3), pf(16, 0, 1, 12, 10);
    qvcorrresult r[2];
    EXPECT_EQ(qvip8_correlateprof(nullptr, &t.img, &s.img, &p.img, 1, 1, 0), QV_EARG);
    EXPECT_EQ(qvip8_correlateprof(nullptr, &t.img, &small.img, &pf.img, 1, 1, 0), QV_EARG);
    EXPECT_EQ(qvip8_correlateprof(nullptr, &t.img, &s.img, &pf.img, -1, 1, 0), QV_EARG);
    EXPECT_EQ(qvip8_correlateprof(nullptr, nullptr, &s.img, &pf.img, 1, 1, 0), QV_EARG);
    EXPECT_EQ(qvip8_correlateprof(nullptr, &t.img, &rgb.img, &pf.img, 1, 1, 0), QV_EPIXIES);
    EXPECT_EQ(qvip8_correlateprof(nullptr, &t.img, &s16.img, &pf.img, 1, 1, 0), QV_EARG);
    EXPECT_EQ(qvip8_correlateprof(nullptr, &t32.img, &u32.img, &pf.img, 1, 1, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_correlatefind(nullptr, &t.img, &s.img, 1, 1, 0, 0, r), QV_EARG);
    EXPECT_EQ(qvip8_correlatefind(nullptr, &t.img, &s.img, 1, 1, 0, 2, nullptr), QV_EARG);
    // An abort answer from the walk is returned; stopped before any work,
    // the list keeps its sentinels plus the centre offsets.
    abort_at ab(8, 9);
    EXPECT_EQ(qvip8_correlatefind(ab.get(), &t.img, &s.img, 1, 1, 0, 2, r), 9);
    abort_seq first({1, 4});
    EXPECT_EQ(qvip8_correlatefind(first.get(), &t.img, &s.img, 1, 1, 0, 2, r), 4);
    EXPECT_EQ(r[1].x, -1000000.0 + 2.5);
    EXPECT_EQ(r[0].y, -1000000.0 + 1.5);
    bool staged = false;
    for (auto [a, b] : ab.calls) staged |= (a == 3 && b == -3);
    EXPECT_TRUE(staged);
}

// 8-bit images take their own road (integer multiply-adds on sample pairs);
// the same values in a 16-bit image of the same bits take the general one.
// Both must give the very same scores and lists, over template and search
// sizes (odd widths, position counts off the block size, template rows split
// into several 32-bit groups), sampling steps, windows, bits in use and
// extreme values.
TEST(Correlation, EightBitRoadMatchesGeneralRoad)
{
    struct cs {
        int tw, th, sw, sh, xs, ys, bits;
        int wx, wy;    // search window origin (0: whole image)
        bool extreme;  // values 0 or the largest only
    };
    const cs cases[] = {
        {5, 4, 45, 13, 1, 1, 8, 0, 0, false},    {32, 32, 90, 70, 1, 1, 8, 0, 0, false},
        {7, 3, 77, 9, 1, 1, 8, 3, 2, true},      {6, 5, 70, 12, 2, 3, 8, 0, 0, false},
        {9, 6, 101, 20, 3, 2, 5, 5, 1, false},   {1, 1, 40, 3, 1, 1, 8, 0, 0, true},
        {33, 2, 64, 4, 1, 1, 8, 0, 0, true},     {3, 21, 25, 23, 1, 1, 1, 0, 0, false},
        {2001, 24, 2006, 27, 1, 1, 8, 0, 0, true}, {2001, 19, 2040, 22, 2, 1, 8, 1, 1, false},
    };
    for (const cs &c : cases)
        for (bool norm : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "template " << c.tw << "x" << c.th << " search " << c.sw << "x"
                                              << c.sh << " step " << c.xs << "," << c.ys << " bits " << c.bits
                                              << " window at " << c.wx << "," << c.wy << " norm " << norm);
            const int W = c.sw + c.wx + 2, H = c.sh + c.wy + 1;
            mem t8(1, c.bits, 1, c.tw, c.th), s8(1, c.bits, 1, W, H), t16(2, c.bits, 1, c.tw, c.th),
                s16(2, c.bits, 1, W, H), p8(16, 0, 1, c.sw, c.sh), p16(16, 0, 1, c.sw, c.sh);
            noise(t8, 17);
            noise(s8, 29);
            if (c.extreme) {
                for (int y = 0; y < c.th; ++y)
                    for (int x = 0; x < c.tw; ++x) t8.set(x, y, t8.get(x, y) > t8.max() / 8 ? t8.max() : 0);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) s8.set(x, y, s8.get(x, y) > s8.max() / 8 ? s8.max() : 0);
            }
            // The template somewhere in the search window, so high scores occur.
            for (int y = 0; y < c.th; ++y)
                for (int x = 0; x < c.tw; ++x) s8.set(c.wx + x + (c.sw - c.tw) / 2, c.wy + y + 1, t8.get(x, y));
            for (int y = 0; y < c.th; ++y)
                for (int x = 0; x < c.tw; ++x) t16.set(x, y, t8.get(x, y));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) s16.set(x, y, s8.get(x, y));
            s8.window(c.wx, c.wy, c.wx + c.sw, c.wy + c.sh);
            s16.window(c.wx, c.wy, c.wx + c.sw, c.wy + c.sh);
            const int mode = norm ? QV_CORR_NORMALISED : 0;
            ASSERT_EQ(qvip8_correlateprof(nullptr, &t8.img, &s8.img, &p8.img, c.xs, c.ys, mode), 0);
            ASSERT_EQ(qvip8_correlateprof(nullptr, &t16.img, &s16.img, &p16.img, c.xs, c.ys, mode), 0);
            int bad = 0;
            for (int y = 0; y < c.sh; ++y)
                for (int x = 0; x < c.sw; ++x)
                    if (p8.get(x, y) != p16.get(x, y) && ++bad <= 5)
                        ADD_FAILURE() << "at " << x << "," << y << ": " << p8.get(x, y) << " != " << p16.get(x, y);
            ASSERT_EQ(bad, 0);
            qvcorrresult a[4], b[4];
            ASSERT_EQ(qvip8_correlatefind(nullptr, &t8.img, &s8.img, c.xs, c.ys, mode, 4, a), 0);
            ASSERT_EQ(qvip8_correlatefind(nullptr, &t16.img, &s16.img, c.xs, c.ys, mode, 4, b), 0);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(a[i].x, b[i].x) << i;
                EXPECT_EQ(a[i].y, b[i].y) << i;
                EXPECT_EQ(a[i].score, b[i].score) << i;
            }
        }
}
