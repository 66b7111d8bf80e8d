// Extremes, pixel search and signature against plain scans of the pixels,
// on windows away from the image origin.
#include <vector>

#include "ops_helpers.hpp"
#include "qv_crc.h"
#include "qv_find_kernels.h"
#include "qv_measure.h"

namespace {

using qvtest::mem;

// Each extreme is checked against a plain scan of the same window. The scan visits rows top to
// bottom and pixels left to right, so its first hit is also the position the library must report.
TEST(Extremes, FirstPositionValueAndCountMatchARasterScan)
{
    for (int type : {QVIM_UINT8, QVIM_UINT16})
        for (int seed = 1; seed < 4; ++seed) {
            // The type test for 1 stands for the 8-bit case, so 8-bit images get depth 8 and the
            // others 16.
            mem m(type, type == 1 ? 8 : 16, 1, 13, 9);
            m.pattern(seed);
            // Every seventh pixel in raster order is overwritten with a few repeated values, so
            // that an extreme can occur more than once and the count is worth checking. For 8
            // bits, i = 0 gives 250, while 7 and 14 give 3.
            for (int i = 0; i < 13 * 9; i += 7) m.set(i % 13, i / 13, type == 1 ? (i % 3 ? 3 : 250) : 60000);
            // The window is half open: columns 1 to 11 and rows 2 to 8, as the loops below walk
            // it.
            m.window(1, 2, 12, 9);
            for (bool max : {false, true}) {
                // Both start values lie outside the range of 16-bit samples, so the first pixel
                // visited replaces them.
                double best = max ? -1 : 1e9;
                int bx = 0, by = 0, count = 0;
                for (int y = 2; y < 9; ++y)
                    for (int x = 1; x < 12; ++x) {
                        double v = m.get(x, y);
                        // The comparison is strict, so an equal pixel later in the scan raises the
                        // count but does not move the position.
                        if (max ? v > best : v < best) {
                            best = v;
                            bx = x;
                            by = y;
                            count = 1;
                        } else if (v == best) {
                            ++count;
                        }
                    }
                // None of these start values can be a right answer here, so an output left
                // unwritten makes the test fail.
                qvxy xy{-1, -1};
                int value = -1, n = -1;
                int r = max ? qvip8_findpixelmax(nullptr, &m.img, &xy, &value, &n)
                            : qvip8_findpixelmin(nullptr, &m.img, &xy, &value, &n);
                EXPECT_EQ(r, 1);
                EXPECT_EQ(xy.x, bx);
                EXPECT_EQ(xy.y, by);
                EXPECT_EQ(value, int(best));
                EXPECT_EQ(n, count);
            }
        }
}

// Lines long enough that the per-lane equality counts must be flushed
// (more than 127 vectors of 8-bit, 32767 of 16-bit elements).
TEST(Extremes, LongLinesCountEveryOccurrence)
{
    // 10007 bytes pass 127 vectors even at 64 bytes each (8128), and 600011 elements pass 32767
    // vectors of 16 lanes (524272).
    struct c {
        int type, w;
    } cases[] = {{QVIM_UINT8, 10007}, {QVIM_UINT16, 600011}};
    for (const c &k : cases) {
        mem m(k.type, k.type == 1 ? 8 : 16, 1, k.w, 2);
        const int top = k.type == 1 ? 255 : 65535;
        // Multiples of 3 hold the maximum, and the remaining multiples of 5 hold 0. Both values
        // therefore recur along the whole line, up to its tail.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < k.w; ++x) m.set(x, y, (x % 3 == 0) ? top : (x % 5 == 0 ? 0 : 77));
        // Without this the first 0 would be at x = 5. Now row 0 has its first at x = 10, and the 0
        // still at x = 5 in row 1 must not win.
        m.set(5, 0, 1);
        int wantmax = 0, wantmin = 0;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < k.w; ++x) {
                wantmax += m.get(x, y) == top;
                wantmin += m.get(x, y) == 0;
            }
        qvxy xy;
        int v, n;
        // xy, v and n start unset, so a failed call has to end the test before they are read.
        ASSERT_EQ(qvip8_findpixelmax(nullptr, &m.img, &xy, &v, &n), 1);
        EXPECT_EQ(v, top);
        EXPECT_EQ(n, wantmax);
        EXPECT_EQ(xy.x, 0);
        ASSERT_EQ(qvip8_findpixelmin(nullptr, &m.img, &xy, &v, &n), 1);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(n, wantmin);
        EXPECT_EQ(xy.x, 10);
        EXPECT_EQ(xy.y, 0);
    }
}

TEST(Extremes, ConstantTiesEmptyAndRefusedWindows)
{
    mem m(QVIM_UINT8, 8, 1, 8, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) m.set(x, y, 9);
    // Columns 2 to 6 and rows 1 to 4 make 5 * 4 = 20 pixels, the count expected while all are
    // equal.
    m.window(2, 1, 7, 5);
    qvxy xy;
    int v, n;
    ASSERT_EQ(qvip8_findpixelmin(nullptr, &m.img, &xy, &v, &n), 1);
    EXPECT_EQ(xy.x, 2);
    EXPECT_EQ(xy.y, 1);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(n, 20);
    ASSERT_EQ(qvip8_findpixelmax(nullptr, &m.img, &xy, &v, &n), 1);
    EXPECT_EQ(n, 20);
    // Equal minima: the upper line wins, on one line the left one.
    m.set(5, 3, 1);
    m.set(3, 4, 1);
    // (6, 2) is the rightmost of the three minima but lies on the uppermost row, so it shows that
    // the row decides before the column.
    m.set(6, 2, 1);
    ASSERT_EQ(qvip8_findpixelmin(nullptr, &m.img, &xy, &v, &n), 1);
    EXPECT_EQ(xy.x, 6);
    EXPECT_EQ(xy.y, 2);
    EXPECT_EQ(n, 3);
    // A fourth minimum on the same row, further left, takes over the position and raises the count
    // to 4.
    m.set(4, 2, 1);
    ASSERT_EQ(qvip8_findpixelmin(nullptr, &m.img, &xy, &v, &n), 1);
    EXPECT_EQ(xy.x, 4);
    EXPECT_EQ(n, 4);
    // Empty window, several pixies, other types.
    m.window(3, 3, 3, 5);
    // The outputs are preset to 7 to show that an empty window (zero columns, two rows) sets them
    // to 0 rather than leaving them alone.
    xy = {7, 7};
    v = n = 7;
    EXPECT_EQ(qvip8_findpixelmax(nullptr, &m.img, &xy, &v, &n), 0);
    EXPECT_EQ(xy.x, 0);
    EXPECT_EQ(xy.y, 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(n, 0);
    mem three(QVIM_UINT8, 8, 3, 4, 4);
    // v is 0 from the call before, so it is set again to make the clearing visible. Several pixies
    // give 0 here, not an error code as in the value search.
    v = 7;
    EXPECT_EQ(qvip8_findpixelmax(nullptr, &three.img, &xy, &v, &n), 0);
    EXPECT_EQ(v, 0);
    mem f(QVIM_FLOAT, 0, 1, 4, 4);
    EXPECT_EQ(qvip8_findpixelmin(nullptr, &f.img, &xy, &v, &n), QV_ETYPE);
    EXPECT_EQ(qvip8_findpixelmin(nullptr, nullptr, &xy, &v, &n), QV_EARG);
    // Outputs may be null; an abort mid-walk still reports what was examined.
    mem tall(QVIM_UINT16, 16, 1, 3, 20);
    tall.set(1, 12, 500);
    qvtest::abort_at ab(8, 5);
    // The 500 sits on row 12, past the stop at row 8, so the maximum is still 0. The call returns
    // 1, not the 5 given to the abort.
    EXPECT_EQ(qvip8_findpixelmax(ab.get(), &tall.img, nullptr, &v, nullptr), 1);
    EXPECT_EQ(v, 0);
}

// Plain search with the same rules, for comparison: from the neighbour of p
// along the scan axis; dir 0 runs on through the following rows.
int brute_find(const mem &m, const qvxywind &w, qvxy &p, bool (*test)(double), int dir)
{
    // Only 'u' and 'd' scan along a column. Any code other than 'l' and 'u', including 0 and
    // unknown ones, steps forward.
    const bool col = dir == 'u' || dir == 'd';
    const int step = (dir == 'l' || dir == 'u') ? -1 : 1;
    const int W = w.se.x - w.nw.x, H = w.se.y - w.nw.y;
    const int L = col ? H : W, C = col ? W : H;
    // s is the scan coordinate and c the cross coordinate, both relative to the window. s starts
    // one step past p, so p itself is not tested.
    int s = (col ? p.y - w.nw.y : p.x - w.nw.x) + step, c = col ? p.x - w.nw.x : p.y - w.nw.y;
    auto put = [&] { p = col ? qvxy{c + w.nw.x, s + w.nw.y} : qvxy{s + w.nw.x, c + w.nw.y}; };
    // A cross coordinate outside the window skips the loop, so no pixel is read. A start s beyond
    // the near edge likewise skips the inner loop.
    while (c >= 0 && c < C) {
        for (; s >= 0 && s < L; s += step) {
            if (test(col ? m.get(c + w.nw.x, s + w.nw.y) : m.get(s + w.nw.x, c + w.nw.y))) {
                put();
                return 1;
            }
        }
        if (dir != 0) break;
        ++c;
        s = 0;
    }
    // A failed search that runs on through rows ends at the exclusive corner of the window,
    // wherever it started.
    if (dir == 0) {
        p = w.se;
        return 0;
    }
    // A failed search along one line leaves the scan coordinate just outside the window and the
    // cross coordinate as it was. With columns 2 to 8, 'r' ends at x = 9 and 'l' at x = 1.
    s = step < 0 ? -1 : L;
    put();
    return 0;
}

TEST(FindPixel, ConditionsAndDirectionsMatchAPlainSearch)
{
    struct cond {
        int code;
        bool (*test)(double);
    };
    const cond conds[] = {
        {QV_COND_GE, [](double v) { return v >= 200; }}, {QV_COND_LT, [](double v) { return v < 200; }},
        {QV_COND_GT, [](double v) { return v > 200; }},  {QV_COND_LE, [](double v) { return v <= 200; }},
        {QV_COND_EQ, [](double v) { return v == 200; }}, {QV_COND_NE, [](double v) { return v != 200; }},
        {QV_COND_EQ | QV_COND_NOT, [](double v) { return v != 200; }},
        {QV_COND_GE | QV_COND_NOT, [](double v) { return v < 200; }},
        {QV_COND_LT | QV_COND_NOT, [](double v) { return v >= 200; }},
        {QV_COND_GT | QV_COND_NOT, [](double v) { return v <= 200; }},
        {QV_COND_LE | QV_COND_NOT, [](double v) { return v > 200; }},
        {QV_COND_NE | QV_COND_NOT, [](double v) { return v == 200; }},
    };
    for (int type : {QVIM_UINT8, QVIM_UINT16}) {
        mem m(type, type == 1 ? 8 : 16, 1, 11, 9);
        // The pixels are 10, 200 or 230, so there are values below, equal to and above the
        // threshold of 200 to tell the conditions apart.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x) m.set(x, y, ((x * 7 + y * 13) % 5 == 0) ? 200 : ((x + y) % 3 ? 10 : 230));
        m.window(1, 2, 10, 8);
        // Starts run from one pixel outside the window to one outside on the far side, in both
        // axes. 'x' is no named direction and must behave like 'r'.
        for (const cond &c : conds)
            for (int dir : {int('l'), int('u'), int('d'), int('r'), int('x'), 0})
                for (int sy = 1; sy <= 8; ++sy)
                    for (int sx = 0; sx <= 10; ++sx) {
                        qvxy got{sx, sy}, want{sx, sy};
                        int rb = brute_find(m, m.img.window, want, c.test, dir);
                        int r = qvip8_findpixelv(nullptr, &m.img, &got, c.code, 200, dir);
                        ASSERT_EQ(r, rb) << c.code << " " << dir << " " << sx << "," << sy;
                        ASSERT_EQ(got.x, want.x) << c.code << " " << dir << " " << sx << "," << sy;
                        ASSERT_EQ(got.y, want.y) << c.code << " " << dir << " " << sx << "," << sy;
                    }
    }
}

TEST(FindPixel, FinalPositionsMapsAndRefusals)
{
    mem m(QVIM_UINT8, 8, 1, 10, 6);
    m.window(2, 1, 9, 5);
    qvxy p{8, 2};
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, &p, QV_COND_EQ, 0, 'r'), 0);  // from the last pixel
    EXPECT_EQ(p.x, 9);
    EXPECT_EQ(p.y, 2);
    p = {2, 3};
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, &p, QV_COND_EQ, 0, 'l'), 0);
    EXPECT_EQ(p.x, 1);
    // Since the start pixel is not tested, a search of the whole window starts one column left of
    // its first pixel.
    p = {1, 1};
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, &p, QV_COND_EQ, 0, 0), 1);
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 1);
    p = {1, 1};
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, &p, QV_COND_EQ, 5, 0), 0);
    EXPECT_EQ(p.x, 9);
    EXPECT_EQ(p.y, 5);
    p = {4, 9};  // cross coordinate outside: nothing read
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, &p, QV_COND_EQ, 0, 'r'), 0);
    EXPECT_EQ(p.y, 9);

    // Map search, rows read from a kind without direct access.
    m.set(6, 3, 77);
    // Only the entry for 77 is set, so the zero pixels around (6, 3) cannot match.
    std::vector<uint8_t> map(256, 0);
    map[77] = 4;
    qvtest::counting c(&m.img, true);
    p = {2, 3};
    EXPECT_EQ(qvip8_findpixel(nullptr, &c.rec, &p, map.data(), 0, 4, 'r'), 1);
    EXPECT_EQ(p.x, 6);
    EXPECT_GT(c.reads, 0);
    // The same search with 2 in place of 4 finds nothing, as the entry for 77 holds 4.
    p = {2, 3};
    EXPECT_EQ(qvip8_findpixel(nullptr, &m.img, &p, map.data(), 0, 2, 'r'), 0);

    // The map conditions are refused because this call takes a value and no map.
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, &p, QV_COND_MAP1, 0, 'r'), QV_EARG);
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, &p, QV_COND_MAP0 | QV_COND_NOT, 0, 'r'), QV_EARG);
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, &p, 3, 0, 'r'), QV_EARG);
    EXPECT_EQ(qvip8_findpixelv(nullptr, &m.img, nullptr, QV_COND_EQ, 0, 'r'), QV_EARG);
    EXPECT_EQ(qvip8_findpixelv(nullptr, nullptr, &p, QV_COND_EQ, 0, 'r'), QV_EARG);
    mem f(QVIM_DOUBLE, 0, 1, 4, 4);
    EXPECT_EQ(qvip8_findpixelv(nullptr, &f.img, &p, QV_COND_EQ, 0, 'r'), QV_ETYPE);
    mem three(QVIM_UINT8, 8, 3, 4, 4);
    EXPECT_EQ(qvip8_findpixelv(nullptr, &three.img, &p, QV_COND_EQ, 0, 'r'), QV_EPIXIES);

    // The abort is asked where the scan coordinate is a multiple of 8.
    mem wide(QVIM_UINT8, 8, 1, 30, 2);
    qvtest::abort_at ab(16, 9);
    // The first pixel tested is x = 16, a multiple of 8, so the abort is asked at once and its 9
    // becomes the result. The recorded pair holds that coordinate and the line length of 30.
    p = {15, 1};
    EXPECT_EQ(qvip8_findpixelv(ab.get(), &wide.img, &p, QV_COND_EQ, 1, 'r'), 9);
    EXPECT_EQ(ab.calls.back(), (std::pair<int, int>{16, 30}));
}

TEST(Signature, CrcOfTheWindowBytesLineAfterLine)
{
    for (int type : {QVIM_UINT8, QVIM_UINT16, QVIM_UINT32, QVIM_FLOAT, QVIM_DOUBLE})
        for (int pixies : {1, 3}) {
            SCOPED_TRACE(testing::Message() << type << " " << pixies);
            mem a(type, type == 1 ? 8 : 16, pixies, 9, 7);
            a.pattern(5);
            a.window(1, 2, 8, 6);
            pfcrcstate *t = pfcrc_initstate();
            const int es = qvtest::elem_size(type);
            // The expected value feeds the result of each line into the next, over 7 * pixies * es
            // bytes per line, so pixels beside the window do not count. The state is freed before
            // the first ASSERT, which could leave the test early.
            uint32_t want = 0;
            for (int y = 2; y < 6; ++y)
                want = uint32_t(pfcrc_strstate(t, want, &a.px[a.index(1, y) * es], size_t(7) * pixies * es)) & 0xFFFF;
            pfcrc_freestate(t);
            uint16_t crc = 0;
            ASSERT_EQ(qvip8_signature(nullptr, &a.img, &crc), 0);
            EXPECT_EQ(crc, want);
            // A copy in another image of the window's size signs the same; one byte changed does not.
            mem b(type, type == 1 ? 8 : 16, pixies, 7, 4);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 7; ++x)
                    for (int c = 0; c < pixies; ++c) b.set(x, y, a.get(x + 1, y + 2, c), c);
            uint16_t crc2 = 1;
            ASSERT_EQ(qvip8_signature(nullptr, &b.img, &crc2), 0);
            EXPECT_EQ(crc2, crc);
            // A row has at least 7 bytes, even with one 8-bit pixie, so byte 5 belongs to the
            // signed data for every type.
            b.px[5] ^= 1;
            ASSERT_EQ(qvip8_signature(nullptr, &b.img, &crc2), 0);
            EXPECT_NE(crc2, crc);
        }
    EXPECT_EQ(qvip8_signature(nullptr, nullptr, nullptr), QV_EARG);
    // An abort at line 8 returns its answer with the signature of lines 0..7.
    mem tall(QVIM_UINT8, 8, 1, 5, 20);
    tall.pattern(2);
    mem top(QVIM_UINT8, 8, 1, 5, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 5; ++x) top.set(x, y, tall.get(x, y));
    // The two start values differ, so the comparison at the end cannot pass if neither call writes
    // its output.
    uint16_t part = 0, want = 1;
    qvtest::abort_at ab(8, 12);
    // Unlike the extremes, an aborted signature returns the abort's own answer, here 12, and still
    // stores the partial result.
    EXPECT_EQ(qvip8_signature(ab.get(), &tall.img, &part), 12);
    ASSERT_EQ(qvip8_signature(nullptr, &top.img, &want), 0);
    EXPECT_EQ(part, want);
}

}  // namespace
