// Odd/even line view over memory images: line substitution for reads,
// writes, column scans, direct maps and block transfers; nothing outside the
// parent's window is ever reached.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qv_copy_ops.h"
#include "qv_image.h"
#include "qv_status.h"
#include "qv_views.h"

namespace {

// img addresses the storage of buf, and the views built on img go on using it, so a Parent must
// outlive its views and buf must not be resized.
struct Parent {
    int W, H;
    std::vector<uint8_t> buf;
    qvimage img;
    Parent(int w, int h) : W(w), H(h), buf(size_t(w) * h)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) buf[size_t(y) * w + x] = static_cast<uint8_t>(y * 16 + x);
        qvxy d{w, h};
        // The ASSERT macros return from the enclosing function and do not compile in a
        // constructor, so a failure is only recorded here.
        EXPECT_EQ(qvimage_memory(&img, buf.data(), &d, 0, 1, 8, 1, 1, 0), 0);
    }
    // Takes buffer coordinates and bypasses windows and views, so it serves as the reference for
    // what a view delivers.
    uint8_t at(int x, int y) const { return buf[size_t(y) * W + x]; }
};

// Sets up the view anew on each call, which is needed after a window change, and reads from x = 0.
// Pixels that are not delivered keep 0xEE, and moved reports how many were.
std::vector<uint8_t> read_row(qvimage *v, int y, uint32_t count, uint32_t mode = 0, uint32_t *moved = nullptr)
{
    std::vector<uint8_t> out(count, 0xEE);
    EXPECT_EQ(v->ioset(v, mode, QVIM_DT_LOW | 1, 1), 1);
    uint32_t m = v->ioread(v, 0, out.data(), count, 0, y);
    if (moved) *moved = m;
    return out;
}

TEST(OddEvenView, LinesShowTheChosenParity)
{
    Parent p(6, 4);
    for (int odd : {0, 1}) {
        qvimage v;
        ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, odd), 0);
        // The tag fills its eight bytes without a terminator, so the length has to be given
        // explicitly.
        EXPECT_EQ(std::string(v.tag, 8), std::string("QVIMYOdd", 8));
        EXPECT_EQ(v.extent.se.x, 6);
        EXPECT_EQ(v.extent.se.y, 4);
        const int want[2][4] = {{0, 0, 2, 2}, {1, 1, 3, 3}};
        for (int y = 0; y < 4; ++y) {
            auto row = read_row(&v, y, 6);
            for (int x = 0; x < 6; ++x) ASSERT_EQ(row[x], p.at(x, want[odd][y])) << odd << " " << y;
        }
    }
}

TEST(OddEvenView, WritingBothViewLinesWritesTheParentLineTwice)
{
    Parent p(5, 4);
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 1), 0);
    ASSERT_EQ(v.ioset(&v, 0, QVIM_DT_LOW | 1, 1), 1);
    std::vector<uint8_t> a(5, 100), b(5, 200);
    EXPECT_EQ(v.iorite(&v, 0, a.data(), 5, 0, 0), 5u);
    EXPECT_EQ(v.iorite(&v, 0, b.data(), 5, 0, 1), 5u);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(p.at(x, 1), 200);
        EXPECT_EQ(p.at(x, 0), x);  // even lines untouched
        EXPECT_EQ(p.at(x, 2), 32 + x);
    }
}

TEST(OddEvenView, WrappingRowReadTakesBothLinesFromTheOddLine)
{
    Parent p(4, 4);
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 1), 0);
    uint32_t moved = 0;
    auto row = read_row(&v, 0, 8, QVIM_SCAN_WRAP, &moved);
    EXPECT_EQ(moved, 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(row[i], p.at(i % 4, 1));
}

TEST(OddEvenView, ColumnReadSubstitutesEachLine)
{
    Parent p(8, 4);
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 0), 0);
    ASSERT_EQ(v.ioset(&v, QVIM_SCAN_Y, QVIM_DT_LOW | 1, 1), 1);
    uint8_t col[4];
    // A column scan crosses lines at each pixel, so the line is chosen per pixel: rows 0 to 3
    // deliver 5, 5, 37, 37.
    EXPECT_EQ(v.ioread(&v, 0, col, 4, 5, 0), 4u);
    EXPECT_EQ(col[0], p.at(5, 0));
    EXPECT_EQ(col[1], p.at(5, 0));
    EXPECT_EQ(col[2], p.at(5, 2));
    EXPECT_EQ(col[3], p.at(5, 2));
}

TEST(OddEvenView, OneLineParent)
{
    Parent p(3, 1);
    qvimage v;
    // A single line has no odd field to show, so odd 1 is refused, while the even field is just
    // that line.
    EXPECT_EQ(qvimage_yodd(&v, &p.img, 0, 1), QV_EARG);
    EXPECT_EQ(std::string(v.tag), "NULL2");
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 0), 0);
    auto row = read_row(&v, 0, 3);
    EXPECT_EQ(row, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(qvimage_yodd(nullptr, &p.img, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_yodd(&v, nullptr, 0, 0), QV_EARG);
    // odd names one of the two fields: nothing else is taken for one.
    Parent tall(3, 4);
    for (int odd : {2, -1, INT_MIN, INT_MAX}) {
        // A valid view is built first in each round, so the NULL2 tag checked below can only come
        // from the refusal.
        ASSERT_EQ(qvimage_yodd(&v, &tall.img, 0, 0), 0);
        EXPECT_EQ(qvimage_yodd(&v, &tall.img, 0, odd), QV_EARG) << odd;
        EXPECT_EQ(std::string(v.tag), "NULL2") << odd;
    }
}

// The last view line of an odd-height window with odd 1 would name the line
// just below the parent's window: it shows the last odd line inside instead,
// for line I/O, maps and block transfers alike.
TEST(OddEvenView, NoLineBelowTheParentWindowIsReached)
{
    Parent p(4, 6);
    ASSERT_EQ(qvimage_setwind(&p.img, 0, 1, 4, 4), 0);  // parent lines 1..3 (window lines 0..2)
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 1), 0);
    ASSERT_EQ(v.extent.se.y, 3);
    auto row = read_row(&v, 2, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(row[x], p.at(x, 2));  // window line 1
    std::vector<uint8_t> w(4, 99);
    ASSERT_EQ(v.ioset(&v, 0, QVIM_DT_LOW | 1, 1), 1);
    EXPECT_EQ(v.iorite(&v, 0, w.data(), 4, 0, 2), 4u);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(p.at(x, 2), 99);
        EXPECT_EQ(p.at(x, 4), 64 + x);  // below the parent's window: untouched
    }
    ASSERT_EQ(v.bxts(&v, 0, QVIM_DT_LOW | 1, 1), 1);
    int32_t pts[3] = {1, 2, 0};
    uint8_t val = 7;
    EXPECT_EQ(v.bxta(&v, 0x880, &val, pts, 1, QVIM_BXT_WRITE), 1);
    EXPECT_EQ(p.at(1, 2), 7);
    EXPECT_EQ(p.at(1, 4), 65);
}

TEST(OddEvenView, DirectMapsFollowTheSubstitutedLine)
{
    Parent p(6, 4);
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 1), 0);
    // Neighbouring view lines repeat a parent line, so they do not form one linear run in memory
    // that a wrapping map could expose.
    EXPECT_EQ(v.imapset(&v, QVIM_SCAN_WRAP, 1, 1), QV_ENOTOFFERED);
    EXPECT_EQ(v.imapset(&v, QVIM_SCAN_NOCHECK, 1, 1), QV_ENOTOFFERED);
    EXPECT_EQ(v.imapset(&v, 0, QVIM_DT_LOW | 1, 1), p.img.imapset(&p.img, 0, QVIM_DT_LOW | 1, 1));
    qvimap m{};
    EXPECT_EQ(v.imap(&v, &m, 2, 2), 1);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(static_cast<void *>(m.address), static_cast<void *>(&p.buf[3 * 6 + 2]));
    EXPECT_EQ(uint64_t{m.length}, uint64_t{4u});
    v.imapr(&v, &m);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(v.imap(&v, &m, 6, 0), 0);  // outside the view
}

TEST(OddEvenView, BlockTransferMovesPointsToTheSubstitutedLines)
{
    Parent p(5, 4);
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 1), 0);
    ASSERT_EQ(v.bxts(&v, 0, QVIM_DT_LOW | 1, 1), 1);
    int32_t pts[3][3] = {{0, 0, 0}, {1, 2, 0}, {4, 3, 0}};
    uint8_t vals[3] = {0, 0, 0};
    EXPECT_EQ(v.bxta(&v, 0x880, vals, pts, 3, QVIM_BXT_READ), 3);
    EXPECT_EQ(vals[0], p.at(0, 1));
    EXPECT_EQ(vals[1], p.at(1, 3));
    EXPECT_EQ(vals[2], p.at(4, 3));
}

TEST(OddEvenView, OffsetWindowAndSharedWindow)
{
    Parent p(6, 6);
    ASSERT_EQ(qvimage_setwind(&p.img, 1, 0, 5, 6), 0);
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 0), 0);
    EXPECT_EQ(v.extent.se.x, 4);
    ASSERT_EQ(qvimage_setwind(&v, 1, 2, 3, 6), 0);  // view window offset
    auto row = read_row(&v, 1, 2);                   // view line 3 -> parent window line 2
    EXPECT_EQ(row[0], p.at(1 + 1 + 0, 2));
    EXPECT_EQ(row[1], p.at(1 + 1 + 1, 2));
    // Shared: setting the view's window sets the parent's.
    qvimage s;
    ASSERT_EQ(qvimage_yodd(&s, &p.img, 1, 1), 0);
    // A shared view spans the parent's full extent of 6 columns, whereas the unshared view above
    // was limited to the 4 columns of the parent's window.
    EXPECT_EQ(s.extent.se.x, 6);
    ASSERT_EQ(qvimage_setwind(&s, 0, 2, 6, 6), 0);
    EXPECT_EQ(p.img.window.nw.y, 2);
    auto r2 = read_row(&s, 0, 6);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(r2[x], p.at(x, 3));
    // A refused window leaves the view without slots.
    EXPECT_EQ(qvimage_setwind(&s, 0, 0, 7, 6), QV_EARG);
    EXPECT_EQ(s.window.se.x, 0);
}

TEST(OddEvenView, AccessWordAndSelfReference)
{
    Parent p(4, 4);
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 0), 0);
    const uint32_t a = p.img.aeiou(&p.img, 'i', 0, 0, nullptr);
    // The view passes the parent's word on with the low byte raised by one and bit 0x10000 set.
    // For a parent word of 0x201 that gives 0x10202.
    EXPECT_EQ(v.aeiou(&v, 'i', 0, 0, nullptr), (a & ~0x100FFu) | 0x10000u | ((a & 0xFF) + 1));
    EXPECT_EQ(v.aeiou(&v, 'B', 0, 0, nullptr), p.img.aeiou(&p.img, 'B', 0, 0, nullptr));
    // A view named by a relative reference to its own record refuses.
    qvimage arr[2];
    arr[0] = p.img;
    // Small negative values name records relative to the view: -65 is the view itself and -66 the
    // record just before it. This relies on both records lying next to each other in the array.
    ASSERT_EQ(qvimage_yodd(&arr[1], reinterpret_cast<qvimage *>(intptr_t(-66)), 0, 0), 0);
    EXPECT_EQ(arr[1].extent.se.y, 4);
    auto row = read_row(&arr[1], 3, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(row[x], p.at(x, 2));
    qvimage self;
    ASSERT_EQ(qvimage_yodd(&self, &p.img, 0, 0), 0);
    int64_t ref = -65;
    std::memcpy(reinterpret_cast<unsigned char *>(&self) + QVIM_PARENT_OFFSET, &ref, 8);
    // The self-reference must be recognised before it is followed, as forwarding calls to itself
    // would never end.
    EXPECT_EQ(self.ioset(&self, 0, 1, 1), QV_ESTATE);
    EXPECT_EQ(self.aeiou(&self, 'i', 0, 0, nullptr), 0u);
}

TEST(OddEvenView, ReadAndWrittenThroughCopies)
{
    Parent p(7, 5);
    qvimage v;
    ASSERT_EQ(qvimage_yodd(&v, &p.img, 0, 1), 0);
    std::vector<uint8_t> out(7 * 5, 0);
    qvimage dst;
    qvxy d{7, 5};
    ASSERT_EQ(qvimage_memory(&dst, out.data(), &d, 0, 1, 8, 1, 1, 0), 0);
    ASSERT_EQ(qvip8_copy(nullptr, &v, &dst), 0);
    const int line[5] = {1, 1, 3, 3, 3};  // the last view line keeps inside the window
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(out[y * 7 + x], p.at(x, line[y])) << x << "," << y;
    std::vector<uint8_t> in(7 * 5);
    // These values run from 200 to 234, above the parent's largest of 4 * 16 + 6 = 70, so copied
    // pixels cannot be confused with untouched ones.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(200 + i % 50);
    qvimage src;
    ASSERT_EQ(qvimage_memory(&src, in.data(), &d, 0, 1, 8, 1, 1, 0), 0);
    const std::vector<uint8_t> before = p.buf;
    ASSERT_EQ(qvip8_copy(nullptr, &src, &v), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // Odd parent lines hold the last view line written onto them.
            const uint8_t want = y == 1 ? in[1 * 7 + x] : y == 3 ? in[4 * 7 + x] : before[y * 7 + x];
            ASSERT_EQ(p.at(x, y), want) << x << "," << y;
        }
}

}  // namespace
