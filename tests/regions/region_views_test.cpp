// Region views: a scan list read and written as an image, the path outline
// read as visit counts, and the slot rules (ioset refusals, no I/O before an
// ioset, a new window asking for a new ioset).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qv_region_ops.h"
#include "region_helpers.hpp"

namespace {

// The order of the members matters: list is built from im, and view is opened on list. The runs
// cover x 2 to 4 and 7 to 8 on row 1, and x 0 to 3 on row 3.
struct view_fixture {
    rgt::image8 im{10, 4};
    rgt::region list;
    qvimage view{};
    view_fixture() : list(rgt::scanlist(im.img, {{2, 1, 3}, {7, 1, 2}, {0, 3, 4}}))
    {
        // Each pixel tells its place: 13 is row 1, x = 2. With 1 added no pixel is zero, and the
        // largest is 40.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 10; ++x) im.at(x, y) = static_cast<uint8_t>(10 * y + x + 1);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // doesn't allow.
        EXPECT_EQ(qvimqvirprectacc(&view, list.r(), 7), 0);
    }
};

TEST(RegionViews, ScanListViewReadsRunsAndValueAndWritesOnlyRuns)
{
    view_fixture f;
    EXPECT_EQ(std::memcmp(f.view.tag, "QVRPREGD", 8), 0);
    uint8_t buf[10];
    // No transfer before an ioset.
    EXPECT_EQ(f.view.ioread(&f.view, 0, buf, 8, 0, 1), 0u);
    ASSERT_EQ(f.view.ioset(&f.view, 0, QVIM_UINT8, 1), 1);
    ASSERT_EQ(f.view.ioread(&f.view, 0, buf, 10, 0, 1), 10u);
    // 7 is the outside value given when the view was opened; the rest are the image's own pixels
    // at x 2 to 4 and 7 to 8.
    const uint8_t want[10] = {7, 7, 13, 14, 15, 7, 7, 18, 19, 7};
    EXPECT_EQ(std::memcmp(buf, want, 10), 0);
    // Without wrap a read ends with the line; with it, it runs on (row 2 holds
    // no run, row 3 one).
    uint8_t two[16];
    // From x = 4 a line of 10 has 6 elements left, so 6 of the 16 are moved.
    EXPECT_EQ(f.view.ioread(&f.view, 0, two, 16, 4, 2), 6u);
    // 0x40 turns wrapping on. The read then takes 6 elements of row 2 and goes on with row 3, so
    // two[6] is x = 0 with 31, two[9] is x = 3 with 34, and two[10] is past the run.
    ASSERT_EQ(f.view.ioset(&f.view, 0x40, QVIM_UINT8, 1), 1);
    ASSERT_EQ(f.view.ioread(&f.view, 0, two, 16, 4, 2), 16u);
    EXPECT_EQ(two[0], 7);
    EXPECT_EQ(two[6], 31);
    EXPECT_EQ(two[9], 34);
    EXPECT_EQ(two[10], 7);

    const auto before = f.im.px;
    uint8_t w[10];
    std::memset(w, 99, sizeof w);
    // The count is that of the elements taken, 10, although only the 5 inside runs reach the
    // image.
    ASSERT_EQ(f.view.iorite(&f.view, 0, w, 10, 0, 1), 10u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool in = y == 1 && ((x >= 2 && x <= 4) || x == 7 || x == 8);
            ASSERT_EQ(f.im.at(x, y), in ? 99 : before[y * 10 + x]) << x << "," << y;
        }
    // The region image's window is left as it was.
    EXPECT_EQ(f.im.img.window.se.x, 10);
    EXPECT_EQ(f.view.aeiou(&f.view, 'b', 0, 0, nullptr), 0x800001u);
    EXPECT_EQ(f.view.aeiou(&f.view, 'e', 0, 0, nullptr), 0u);
}

TEST(RegionViews, ScanListViewOfANarrowedImageAddressesItsWindow)
{
    rgt::image8 im(10, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) im.at(x, y) = static_cast<uint8_t>(10 * y + x);
    im.window(2, 2, 9, 5);
    auto list = rgt::scanlist(im.img, {{3, 3, 4}});
    qvimage v;
    ASSERT_EQ(qvimqvirprectacc(&v, list.r(), 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, QVIM_UINT8, 1), 1);
    uint8_t buf[10];
    // The position is in image coordinates, not relative to the window's corner at 2,2: index 3 of
    // the buffer is x = 3 with pixel 33, and places left of the window read as the outside value.
    ASSERT_EQ(v.ioread(&v, 0, buf, 10, 0, 3), 10u);
    const uint8_t want[10] = {0, 0, 0, 33, 34, 35, 36, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf, want, 10), 0);
    EXPECT_EQ(im.img.window.nw.x, 2);
    EXPECT_EQ(im.img.window.se.y, 5);
}

TEST(RegionViews, SixteenBitOutsideValueIsStoredAsTheElement)
{
    std::vector<uint16_t> px(8 * 2, 500);
    qvimage img;
    qvxy d{8, 2};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &d, 0, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0), 0);
    auto list = rgt::scanlist(img, {{1, 0, 2}});
    qvimage v;
    // The two bytes of the value differ, so an outside value cut to one byte or repeated bytewise
    // would show.
    ASSERT_EQ(qvimqvirprectacc(&v, list.r(), 0x1234), 0);
    ASSERT_EQ(v.ioset(&v, 0, QVIM_UINT16, 1), 1);
    uint16_t buf[8];
    ASSERT_EQ(v.ioread(&v, 0, buf, 8, 0, 0), 8u);
    const uint16_t want[8] = {0x1234, 500, 500, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234};
    EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
}

TEST(RegionViews, SlotRulesAndRefusedRegions)
{
    view_fixture f;
    // The type and the number of pixies must be those of the region's image; the view doesn't
    // convert.
    EXPECT_EQ(f.view.ioset(&f.view, 0, QVIM_UINT16, 1), QV_ETYPE);
    EXPECT_EQ(f.view.ioset(&f.view, 0, QVIM_UINT8, 3), QV_EPIXIES);
    EXPECT_EQ(f.view.ioset(&f.view, 2, QVIM_UINT8, 1), QV_ENOTOFFERED);
    ASSERT_EQ(f.view.ioset(&f.view, 0, QVIM_UINT8, 1), 1);
    qvxywind w{{0, 0}, {5, 4}};
    // Setting a window cancels the earlier ioset, so the next read moves nothing until ioset is
    // called again.
    f.view.xwind(&f.view, &w, 's');
    uint8_t buf[8];
    EXPECT_EQ(f.view.ioread(&f.view, 0, buf, 4, 0, 1), 0u);
    ASSERT_EQ(f.view.ioset(&f.view, 0, QVIM_UINT8, 1), 1);
    // The window's right edge is exclusive, so it is 5 wide and a request for 8 gives 5.
    EXPECT_EQ(f.view.ioread(&f.view, 0, buf, 8, 0, 1), 5u);

    qvimage v;
    for (int t : {QVIMREGSCANLISTB, QVIMREGPOLYGON}) {
        auto r = rgt::scanlist(f.im.img, {{0, 0, 1}}, t);
        EXPECT_EQ(qvimqvirprectacc(&v, r.r(), 0), QV_EARG);
        // The test never sets v, so the tag shows that a refused call still leaves the view marked
        // as holding no image.
        EXPECT_EQ(std::memcmp(v.tag, "NULL2", 5), 0);
        EXPECT_EQ(qvimqvirprectacc2(&v, r.r(), 0), QV_EARG);
    }
}

TEST(RegionViews, PathOutlineViewCountsVisits)
{
    rgt::image8 im(9, 8);
    qvimregion *p = nullptr;
    int32_t xy[2] = {1, 1};
    ASSERT_EQ(qvirp_pathcreate(&p, xy), 0);
    // The path runs once round a square, back to its start at 1,1, and then on to 3,1, so part of
    // the top edge is walked again.
    const int corners[][2] = {{5, 1}, {5, 5}, {1, 5}, {1, 1}, {3, 1}};
    for (auto &c : corners) {
        int32_t q[2] = {c[0], c[1]};
        ASSERT_EQ(qvirp_pathextend(&p, q), 0);
    }
    // The path has no image of its own yet; it needs one before the view is opened on it.
    std::memcpy(&p->image, &im.img, sizeof im.img);
    qvimage v;
    ASSERT_EQ(qvimqvirprectacc2(&v, p, 0), 0);
    EXPECT_EQ(std::memcmp(v.tag, "QVRPREGE", 8), 0);
    EXPECT_EQ(v.ioset(&v, 0, QVIM_UINT16, 1), QV_ETYPE);
    ASSERT_EQ(v.ioset(&v, 0, QVIM_UINT8, 1), 1);
    uint8_t row[9];
    ASSERT_EQ(v.ioread(&v, 0, row, 9, 0, 1), 9u);
    // Row 1 is walked twice from x = 1 to 3 (the path goes on past its start).
    const uint8_t want1[9] = {0, 0x82, 0x82, 0x82, 0x81, 0x81, 0, 0, 0};
    for (int x = 0; x < 9; ++x) EXPECT_EQ(row[x], want1[x]) << x;
    ASSERT_EQ(v.ioread(&v, 0, row, 9, 0, 3), 9u);
    // Row 3 only crosses the two upright sides, at x = 1 and x = 5, once each.
    const uint8_t want3[9] = {0, 0x81, 0, 0, 0, 0x81, 0, 0, 0};
    EXPECT_EQ(std::memcmp(row, want3, 9), 0);
    // Read-only: writes move nothing.
    EXPECT_EQ(v.iorite(&v, 0, row, 9, 0, 3), 0u);
    qvirp_regionfree(&p);
}

}  // namespace
