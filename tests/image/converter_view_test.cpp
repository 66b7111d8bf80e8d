// The data-type converter view: pass-through with coordinate translation,
// splitting of wrapping runs, conversion in chunks, byte order, relative
// parent references, block transfers and queries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qv_converter.h"
#include "qv_image.h"
#include "qv_status.h"

namespace {

// Tests a view that stands in front of a parent image and converts its pixels to the type asked
// for. A view is built with qvimage_converter, may get its own window through qvimage_setwind, and
// is then prepared with ioset or bxts before pixels move. Requests go down to the parent with the
// coordinates translated, and the values are converted on the way in either direction. The tests
// compare results with the parent's pixel array, and one puts a recording wrapper between view and
// parent to see how requests are split.
struct mem8 {
    std::vector<uint8_t> px;
    qvimage img{};
    mem8(int w, int h)
    {
        px.resize(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + 3);
        qvxy d{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &d, 0, 1, 8, 1, 1, 0), 0);
    }
};

// A parent wrapper recording the reads it is asked for.
struct spy {
    // Must stay the first member: me() turns a pointer to this record back into a pointer to the
    // whole spy.
    qvimage rec;
    // Not owned; the inner image has to outlive the spy.
    qvimage *inner;
    std::vector<std::pair<uint32_t, std::pair<int, int>>> reads;
    static spy *me(qvimage *i) { return reinterpret_cast<spy *>(i); }
    static uint32_t rd(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y)
    {
        me(i)->reads.push_back({n, {x, y}});
        // The call uses whatever reader the inner image's own ioset installed, so ioset has to run
        // before the first read.
        return me(i)->inner->ioread(me(i)->inner, o, b, n, x, y);
    }
    static int ioset(qvimage *i, uint32_t m, uint32_t d, uint32_t p)
    {
        int r = me(i)->inner->ioset(me(i)->inner, m, d, p);
        // Installed here rather than in the constructor, so reads are recorded only once ioset has
        // been called through rec.
        i->ioread = rd;
        return r;
    }
    explicit spy(qvimage *in) : inner(in)
    {
        // Copies size, window and functions as they are now; a later window change on the inner
        // image does not reach rec.
        rec = *in;
        rec.ioset = ioset;
    }
};

TEST(ConverterView, PassThroughTranslatesCoordinates)
{
    mem8 m(8, 6);
    // The parent window covers columns 2 to 7 and rows 1 to 5, so the new view must report 6 by 5.
    ASSERT_EQ(qvimage_setwind(&m.img, 2, 1, 8, 6), 0);
    qvimage v;
    ASSERT_EQ(qvimage_converter(&v, &m.img, nullptr, 0, 0, 0, 0), 0);
    // Compares exactly eight characters, without relying on a terminating zero in the tag.
    EXPECT_EQ(std::string(v.tag, 8), std::string("QVIMCONV"));
    EXPECT_EQ(v.extent.se.x, 6);
    EXPECT_EQ(v.extent.se.y, 5);
    ASSERT_EQ(qvimage_setwind(&v, 1, 1, 4, 3), 0);
    ASSERT_EQ(v.ioset(&v, 0, 0x201, 1), 1);
    uint8_t line[3];
    ASSERT_EQ(v.ioread(&v, 0, line, 3, 0, 0), 3u);
    // View (1,1) is parent window (1,1), image (3,2).
    for (int i = 0; i < 3; ++i) EXPECT_EQ(line[i], m.px[2 * 8 + 3 + i]);
    uint32_t w = m.img.aeiou(&m.img, 'i', 0, 0, nullptr);
    // The view passes on the parent's answer with bit 0x40000 set and the low byte raised by one,
    // and keeps the other bits.
    EXPECT_EQ(v.aeiou(&v, 'i', 0, 0, nullptr), (w & ~0x400FFu) | 0x40000u | ((w & 0xFF) + 1));
    EXPECT_EQ(v.aeiou(&v, 'e', 0, 0, nullptr), 0u);
}

TEST(ConverterView, ConvertsToSixteenBitsByPlacement)
{
    mem8 m(5, 2);
    qvimage v;
    ASSERT_EQ(qvimage_converter(&v, &m.img, nullptr, 0, 0, 0, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 0x102, 1), 1);
    uint16_t line[5];
    ASSERT_EQ(v.ioread(&v, 0, line, 5, 0, 1), 5u);
    // The 8 bits go to the top of 16: pixel 5 holds 38, or 0x26, and reads as 0x2600. With 0x202
    // below it reads as plain 38.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(line[i], m.px[5 + i] << 8);
    ASSERT_EQ(v.ioset(&v, 0, 0x202, 1), 1);
    ASSERT_EQ(v.ioread(&v, 0, line, 5, 0, 1), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(line[i], m.px[5 + i]);
    for (int i = 0; i < 5; ++i) line[i] = static_cast<uint16_t>(200 + i);
    // The way back narrows 16-bit values to the parent's bytes, so the values are kept within 0 to
    // 255.
    ASSERT_EQ(v.iorite(&v, 0, line, 5, 0, 0), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.px[i], 200 + i);
    // Refusals: no pixies, a scan the two-dimensional view has not.
    EXPECT_EQ(v.ioset(&v, 0, 0x102, 0), QV_EPIXIES);
    // The refused ioset just before leaves the view without a usable setting, so a read moves
    // nothing, although earlier reads worked.
    EXPECT_EQ(v.ioread(&v, 0, line, 5, 0, 0), 0u);
    EXPECT_EQ(v.ioset(&v, 4, 0x102, 1), QV_EARG);
    EXPECT_EQ(v.imapset(&v, 0, 0x110, 1), QV_ETYPE);
}

TEST(ConverterView, LongLinesConvertInChunks)
{
    mem8 m(3000, 1);
    qvimage v;
    ASSERT_EQ(qvimage_converter(&v, &m.img, nullptr, 0, 0, 0, 0), 0);
    // Each byte grows to an eight-byte double, so the line takes 24000 bytes. Values are not
    // scaled: 255 must read as 255.0.
    ASSERT_EQ(v.ioset(&v, 0, 0x20, 1), 1);
    std::vector<double> line(3000);
    ASSERT_EQ(v.ioread(&v, 0, line.data(), 3000, 0, 0), 3000u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(line[i], m.px[i]);
}

TEST(ConverterView, WrappingRunsSplitAtTheViewsLineEnds)
{
    mem8 m(10, 4);
    spy s(&m.img);
    qvimage v;
    ASSERT_EQ(qvimage_converter(&v, &s.rec, nullptr, 0, 0, 0, 0), 0);
    // The view is 8 wide on a parent 10 wide, so a run on the parent would pick up columns 8 and
    // 9, which the view does not show.
    ASSERT_EQ(qvimage_setwind(&v, 0, 0, 8, 4), 0);
    ASSERT_EQ(v.ioset(&v, 0x40, 0x201, 1), 1);
    uint8_t buf[10];
    ASSERT_EQ(v.ioread(&v, 0, buf, 10, 5, 0), 10u);
    ASSERT_EQ(s.reads.size(), 2u);
    EXPECT_EQ(s.reads[0].first, 3u);
    EXPECT_EQ(s.reads[1].first, 7u);
    EXPECT_EQ(s.reads[1].second, std::make_pair(0, 1));
    // The fourth value is parent element 10, the start of row 1, and not element 8, which follows
    // directly in memory.
    EXPECT_EQ(buf[3], m.px[10]);
    // Spanning the parent: the wrapping read goes down in one call.
    s.reads.clear();
    qvimage full;
    ASSERT_EQ(qvimage_converter(&full, &s.rec, nullptr, 0, 0, 0, 0), 0);
    ASSERT_EQ(full.ioset(&full, 0x40, 0x201, 1), 1);
    ASSERT_EQ(full.ioread(&full, 0, buf, 10, 7, 0), 10u);
    EXPECT_EQ(s.reads.size(), 1u);
}

TEST(ConverterView, RelativeParentsAndSelfReference)
{
    mem8 m(4, 2);
    std::vector<qvimage> arr(2);
    arr[1] = m.img;
    // Small negative numbers in place of a pointer name a parent by its position relative to the
    // view: -65 is the view itself, -64 the record after it and -66 the one before.
    ASSERT_EQ(qvimage_converter(&arr[0], reinterpret_cast<qvimage *>(intptr_t{-64}), nullptr, 0, 0, 0, 0), 0);
    std::vector<qvimage> moved = arr;  // the pair keeps working after a copy
    ASSERT_EQ(moved[0].ioset(&moved[0], 0, 0x202, 1), 1);
    uint16_t line[4];
    ASSERT_EQ(moved[0].ioread(&moved[0], 0, line, 4, 0, 1), 4u);
    EXPECT_EQ(line[0], m.px[4]);
    // A view at an odd place of an array (records are 452 bytes, packed to 4)
    // naming the record before it, converting.
    std::vector<qvimage> arr2(2);
    arr2[0] = m.img;
    ASSERT_EQ(qvimage_converter(&arr2[1], reinterpret_cast<qvimage *>(intptr_t{-66}), nullptr, 0, 0, 0, 0), 0);
    ASSERT_EQ(arr2[1].ioset(&arr2[1], 0, 0x102, 1), 1);
    ASSERT_EQ(arr2[1].ioread(&arr2[1], 0, line, 4, 0, 1), 4u);
    EXPECT_EQ(line[2], m.px[6] << 8);
    qvimage self;
    ASSERT_EQ(qvimage_converter(&self, reinterpret_cast<qvimage *>(intptr_t{-65}), nullptr, 0, 0, 0, 0), 0);
    // Building a view on itself succeeds; the loop is noticed only when a transfer is set up, by
    // each of the three setup calls.
    EXPECT_EQ(self.ioset(&self, 0, 0x201, 1), QV_ESTATE);
    EXPECT_EQ(self.bxts(&self, 0, 0x201, 1), QV_ESTATE);
    EXPECT_EQ(self.imapset(&self, 0, 0x201, 1), QV_ESTATE);
    qvimage v;
    EXPECT_EQ(qvimage_converter(&v, nullptr, nullptr, 0, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_converter(nullptr, &m.img, nullptr, 0, 0, 0, 0), QV_EARG);
}

TEST(ConverterView, OtherByteOrderReadAsFloat)
{
    std::vector<uint16_t> px = {0x0102, 0x0304};
    qvimage m;
    qvxy d{2, 1};
    ASSERT_EQ(qvimage_memory(&m, px.data(), &d, 0, 2, 16, 1, 1, 0), 0);
    // Changed before the view is made, so the view sees a parent in the other byte order.
    m.data.byteorder = 0x800;  // stored big end first
    qvimage v;
    ASSERT_EQ(qvimage_converter(&v, &m, nullptr, 0, 0, 0, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 0x10, 1), 1);
    float out[2];
    ASSERT_EQ(v.ioread(&v, 0, out, 2, 0, 0), 2u);
    // The bytes are swapped before the change to float: 0x0102 becomes 0x0201 and reads as 513.0.
    EXPECT_EQ(out[0], 0x0201);
    EXPECT_EQ(out[1], 0x0403);
    // The same view accepted this type in ioset, where values can be converted as they are copied;
    // imapset refuses it.
    EXPECT_EQ(v.imapset(&v, 0, 0x10, 1), QV_ETYPE);
}

TEST(ConverterView, ExchangeThroughConvertingBlockTransfer)
{
    mem8 m(4, 2);
    qvimage v;
    ASSERT_EQ(qvimage_converter(&v, &m.img, nullptr, 0, 0, 0, 0), 0);
    ASSERT_EQ(v.bxts(&v, 0, 0x20, 1), 1);
    // Two x, y, z triples, naming parent elements 1 and 1 * 4 + 3 = 7.
    int32_t pts[6] = {1, 0, 0, 3, 1, 0};
    double vals[2] = {11.0, 22.0};
    // Saved first, because the exchange overwrites both pixels.
    uint8_t old1 = m.px[1], old2 = m.px[7];
    // Operation 0 converts both ways in one call: the doubles are stored as bytes, and the old
    // bytes come back in vals as doubles.
    v.bxta(&v, 0x80, vals, pts, 2, 0);
    EXPECT_EQ(m.px[1], 11);
    EXPECT_EQ(m.px[7], 22);
    EXPECT_EQ(vals[0], old1);
    EXPECT_EQ(vals[1], old2);
}

}  // namespace
