// The image record: layout, the null image, window exchange and setters.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "qv_image.h"
#include "qv_status.h"

namespace {

// Reads a member of a packed record by value (no reference to a misaligned field).
template <typename T>
T val(T v)
{
    return v;
}

TEST(ImageRecord, NullImageFromGarbage)
{
    qvimage img;
    // Nonzero filler makes a field that qvimage_defnull fails to set stand out in the comparisons
    // below.
    std::memset(&img, 0xA5, sizeof img);
    qvimage_defnull(&img);
    EXPECT_STREQ(img.tag, "NULL2");
    qvxywind zero{};
    EXPECT_EQ(std::memcmp(&img.window, &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&img.extent, &zero, sizeof zero), 0);
    unsigned char buf[4] = {};
    EXPECT_EQ(img.ioread(&img, 0, buf, 4, 0, 0), 0u);
    EXPECT_EQ(img.iorite(&img, 0, buf, 4, 0, 0), 0u);
    EXPECT_EQ(img.imapset(&img, 0, 1, 1), QV_ENOTOFFERED);
    // Waiting reports 1, done, since nothing can be pending, while the transfer slots report 0
    // moved.
    EXPECT_EQ(img.iowait(&img), 1);
    EXPECT_EQ(img.bxtw(&img, 0, nullptr, nullptr), 1);
    // The setters answer 0, meaning that nothing was set up, whereas imapset answers with an error
    // code. Code that tests only for negative results would take the 0 for success.
    EXPECT_EQ(img.ioset(&img, 0, 1, 1), 0);
    EXPECT_EQ(img.bxts(&img, 0, 1, 1), 0);
    EXPECT_EQ(img.iolen(&img, 5, 0, 0), 0u);
    qvimap map{};
    // A nonzero count beforehand shows that imap itself writes the 0, so a caller that ignores the
    // return value still sees an empty map.
    map.count = 7;
    EXPECT_EQ(img.imap(&img, &map, 0, 0), 0);
    EXPECT_EQ(val(map.count), 0);
    map.count = 7;
    img.imapr(&img, &map);
    EXPECT_EQ(val(map.count), 0);
    // Descriptor, facts and hints are zero.
    unsigned char z[56] = {};
    // One comparison of 56 bytes from data onwards covers all three parts, so it relies on their
    // lying next to each other in the record.
    EXPECT_EQ(std::memcmp(&img.data, z, 56), 0);
}

TEST(ImageRecord, NullQueries)
{
    qvimage img;
    qvimage_defnull(&img);
    EXPECT_EQ(img.aeiou(&img, 'B', 0, 0, nullptr), 357913941u);
    EXPECT_EQ(img.aeiou(&img, 'I', 0, 0, nullptr), 4294967295u);
    EXPECT_EQ(img.aeiou(&img, 'b', 0, 0, nullptr), 0u);
    EXPECT_EQ(img.aeiou(&img, 'e', 0, 0, nullptr), 0u);
    EXPECT_EQ(img.aeiou(&img, 0x2A78, 0, 0, nullptr), 0u);

    qvimage3 im3;
    // The three-dimensional record also starts from filler, so its answers cannot come from memory
    // that happened to be zero.
    std::memset(&im3, 0x5A, sizeof im3);
    qvimage3_defnull(&im3);
    EXPECT_STREQ(im3.tag, "NULL3");
    EXPECT_EQ(im3.aeiou(&im3, 'B', 0, 0, nullptr), 357913941u);
    EXPECT_EQ(im3.imapset(&im3, 0, 1, 1), QV_ENOTOFFERED);
    EXPECT_EQ(im3.ioset(&im3, 0, 1, 1), 0);
    EXPECT_EQ(im3.iowait(&im3), 1);
}

TEST(ImageRecord, NullXwindStoresAnyWindow)
{
    qvimage img;
    qvimage_defnull(&img);
    // The null xwind checks nothing: a window beyond the (empty) extent stays.
    EXPECT_EQ(qvimage_setwind(&img, 1, 2, 30, 40), QV_OK);
    EXPECT_EQ(img.window.nw.x, 1);
    EXPECT_EQ(img.window.se.y, 40);
    qvxywind w{};
    // The call does two things: it copies the window into w and returns the address of the image's
    // own. 'i' does the same with the extent, and an unknown letter gives null.
    EXPECT_EQ(img.xwind(&img, &w, 'w'), &img.window);
    EXPECT_EQ(w.se.x, 30);
    EXPECT_EQ(img.xwind(&img, &w, 'i'), &img.extent);
    EXPECT_EQ(w.se.x, 0);
    EXPECT_EQ(img.xwind(&img, &w, 'q'), nullptr);
}

TEST(ImageRecord, DefnopDescribesWithoutAccess)
{
    EXPECT_EQ(qvimage_defnop(nullptr, nullptr, nullptr, nullptr), QV_EARG);
    qvimage img;
    qvxy dims{20, 10};
    // With dimensions alone, extent and window both become 20 by 10, and the descriptor stays zero
    // because none was given.
    EXPECT_EQ(qvimage_defnop(&img, &dims, nullptr, nullptr), 0);
    EXPECT_STREQ(img.tag, "NULL2");
    EXPECT_EQ(img.extent.se.x, 20);
    EXPECT_EQ(img.window.se.y, 10);
    EXPECT_EQ(img.data.pixtype, 0);
    qvimdata d{};
    ASSERT_EQ(qviminitdata(&d, 2, 12, 3, 3), 1);
    qvimhints h{};
    qviminithints(&h, 183, 183, 0, 0.5f, 0.25f, 0.0f);
    EXPECT_EQ(qvimage_defnop(&img, &dims, &d, &h), 0);
    EXPECT_EQ(img.facts.elemsize, 2);
    // The facts are derived from the descriptor: three pixies of 2 bytes each make 6 bytes per
    // pixel.
    EXPECT_EQ(img.facts.pixsize, 6);
    EXPECT_EQ(img.hints.xunit, 183);
    EXPECT_FLOAT_EQ(img.hints.ysize, 0.25f);
}

TEST(ImageRecord, SetwindOnMemoryImage)
{
    unsigned char buf[10 * 6] = {};
    qvimage img;
    qvxy dims{10, 6};
    ASSERT_EQ(qvimage_memory(&img, buf, &dims, 0, 1, 8, 1, 1, 0), 0);
    // A far corner of -1, -1 stands for the extent's far edge, here (10, 6).
    EXPECT_EQ(qvimage_setwind(&img, 0, 0, -1, -1), QV_OK);
    EXPECT_EQ(img.window.se.x, 10);
    EXPECT_EQ(img.window.se.y, 6);
    // The far edge of the extent is inclusive for se; one beyond is refused.
    EXPECT_EQ(qvimage_setwind(&img, 2, 1, 10, 6), QV_OK);
    // A refused window does not leave the previous one in force. The window becomes zero and the
    // null slots are installed, so a caller that ignores the error can move no pixels.
    EXPECT_EQ(qvimage_setwind(&img, 0, 0, 11, 6), QV_EARG);
    qvxywind zero{};
    EXPECT_EQ(std::memcmp(&img.window, &zero, sizeof zero), 0);
    EXPECT_EQ(val(img.ioset), qvimnopioset);
    EXPECT_EQ(val(img.imapset), qvimnopimapset);
    EXPECT_EQ(val(img.bxts), qvimnopbxts);
    // A later valid window makes the image usable again.
    EXPECT_EQ(qvimage_setwind(&img, 3, 3, 3, 6), QV_OK);  // empty window accepted
    EXPECT_NE(val(img.ioset), qvimnopioset);
    EXPECT_EQ(qvimage_setwind(&img, 1, 1, 5, 5), QV_OK);
    EXPECT_NE(val(img.ioset), qvimnopioset);
    // After an accepted window, ioread moves nothing until ioset.
    unsigned char line[4];
    // Accepting a window restores the real ioset but leaves ioread null, since no scan has been
    // chosen for the new window yet.
    EXPECT_EQ(img.ioread(&img, 0, line, 4, 0, 0), 0u);
    EXPECT_EQ(img.ioset(&img, 0, 1, 1), 1);
    EXPECT_EQ(img.ioread(&img, 0, line, 4, 0, 0), 4u);
    EXPECT_EQ(qvimage_setwind(&img, 0, 0, 4, 4), QV_OK);
    // The earlier ioset does not carry over: changing the window discards it, so each
    // qvimage_setwind must be followed by a new ioset before pixels move.
    EXPECT_EQ(img.ioread(&img, 0, line, 4, 0, 0), 0u);
}

TEST(ImageRecord, XwindExchangeLetters)
{
    unsigned char buf[8 * 4] = {};
    qvimage img;
    qvxy dims{8, 4};
    ASSERT_EQ(qvimage_memory(&img, buf, &dims, 0, 1, 8, 1, 1, 0), 0);
    qvxywind w{{1, 1}, {5, 3}};
    qvxywind *pw = &w;
    // The pointer is both input and output: it brings the requested window in and leaves pointing
    // to the image's own, or null on refusal.
    EXPECT_EQ(qvimxwind(&img, &pw, 's'), 1);
    EXPECT_EQ(pw, &img.window);
    EXPECT_EQ(img.window.se.x, 5);
    pw = &w;
    // The return value tells whether a window was set, not whether the call succeeded. 'i' returns
    // 0 although it worked, so the pointer is what separates success from failure. The caller's w
    // has been overwritten with the extent.
    EXPECT_EQ(qvimxwind(&img, &pw, 'i'), 0);
    EXPECT_EQ(pw, &img.extent);
    EXPECT_EQ(w.se.x, 8);
    pw = nullptr;
    EXPECT_EQ(qvimxwind(&img, &pw, 's'), 1);  // null: the whole extent
    EXPECT_EQ(img.window.se.x, 8);
    qvxywind bad{{-1, 0}, {3, 3}};
    pw = &bad;
    // The refusal also clears the window that was valid before, so its far corner is 0 rather than
    // 8.
    EXPECT_EQ(qvimxwind(&img, &pw, 's'), 0);
    EXPECT_EQ(pw, nullptr);
    EXPECT_EQ(img.window.se.x, 0);
    pw = &w;
    EXPECT_EQ(qvimxwind(&img, &pw, 'z'), 0);
    EXPECT_EQ(pw, nullptr);
    // The kind's xwind answers null for a refused window.
    EXPECT_EQ(img.xwind(&img, &bad, 's'), nullptr);
    // After that refusal a null window restores the whole extent, so a refused window does not
    // disable the image for good.
    EXPECT_EQ(img.xwind(&img, nullptr, 's'), &img.window);
}

// The null window installs the named null slots (all but aeiou and xwind),
// and each answers as a null slot does.
TEST(ImageRecord, NullWindSlotsIn2DAnd3D)
{
    unsigned char buf[6 * 4] = {};
    qvimage img;
    qvxy dims{6, 4};
    ASSERT_EQ(qvimage_memory(&img, buf, &dims, 0, 1, 8, 1, 1, 0), 0);
    // Both slots are saved first because qvimnullwind must keep them: queries still work, and
    // xwind is the way back to a usable window.
    const auto aeiou = val(img.aeiou);
    const auto xwind = val(img.xwind);
    qvimnullwind(&img);
    qvxywind zero{};
    EXPECT_EQ(std::memcmp(&img.window, &zero, sizeof zero), 0);
    // Only the window is cleared. The extent survives, so a later window can still be checked
    // against it.
    EXPECT_EQ(img.extent.se.x, 6);
    EXPECT_EQ(val(img.ioread), qvimnopio);
    EXPECT_EQ(val(img.iorite), qvimnopio);
    EXPECT_EQ(val(img.iowait), qvimnopiowait);
    EXPECT_EQ(val(img.iolen), qvimnopiolen);
    EXPECT_EQ(val(img.bxtp), qvimnopbxtp);
    EXPECT_EQ(val(img.bxta), qvimnopbxta);
    EXPECT_EQ(val(img.bxtw), qvimnopbxtw);
    EXPECT_EQ(val(img.imap), qvimnopimap);
    EXPECT_EQ(val(img.imapr), qvimnopimapr);
    EXPECT_EQ(val(img.aeiou), aeiou);
    EXPECT_EQ(val(img.xwind), xwind);
    int32_t pts[4] = {1, 1, 2, 2};
    EXPECT_EQ(qvimnopiowait(&img), 1);
    EXPECT_EQ(qvimnopiolen(&img, 5, 0, 0), 0u);
    EXPECT_EQ(qvimnopbxtp(&img, 0, buf, pts, 2, 0), 0);
    // The null slot returns 0 and leaves the caller's points as they were.
    EXPECT_EQ(pts[3], 2);
    EXPECT_EQ(qvimnopbxta(&img, 0, buf, pts, 2, 0), 0);
    EXPECT_EQ(qvimnopbxtw(&img, 0, buf, pts), 1);

    unsigned short b3[3 * 2 * 2] = {};
    qvimage3 im3;
    qvxyz d3{3, 2, 2};
    ASSERT_EQ(qvimage3_memory(&im3, b3, &d3, 0, 2, 16, 1, 1, 0), 0);
    // The three-dimensional window exchange: an accepted 's', 'i' and a refusal.
    qvxyzwind w{{0, 0, 1}, {3, 2, 2}};
    qvxyzwind *pw = &w;
    EXPECT_EQ(qvim3xwind(&im3, &pw, 's'), 1);
    EXPECT_EQ(pw, &im3.window);
    EXPECT_EQ(im3.window.nw.z, 1);
    pw = &w;
    EXPECT_EQ(qvim3xwind(&im3, &pw, 'i'), 0);
    EXPECT_EQ(pw, &im3.extent);
    EXPECT_EQ(w.se.z, 2);
    // The width of 4 exceeds the extent's 3 by one; the other two directions fit, so a check of x
    // alone must cause the refusal.
    qvxyzwind bad{{0, 0, 0}, {4, 2, 2}};
    pw = &bad;
    EXPECT_EQ(qvim3xwind(&im3, &pw, 's'), 0);
    EXPECT_EQ(pw, nullptr);
    qvxyzwind zero3{};
    EXPECT_EQ(std::memcmp(&im3.window, &zero3, sizeof zero3), 0);
    // A refusal leaves the null slots, as qvim3nullwind does.
    EXPECT_EQ(val(im3.ioread), qvim3nopio);
    EXPECT_EQ(val(im3.iowait), qvim3nopiowait);
    EXPECT_EQ(val(im3.iolen), qvim3nopiolen);
    EXPECT_EQ(val(im3.bxts), qvim3nopbxts);
    EXPECT_EQ(val(im3.bxtp), qvim3nopbxtp);
    EXPECT_EQ(val(im3.bxta), qvim3nopbxta);
    EXPECT_EQ(val(im3.bxtw), qvim3nopbxtw);
    EXPECT_EQ(val(im3.imapset), qvim3nopimapset);
    EXPECT_EQ(val(im3.imap), qvim3nopimap);
    EXPECT_EQ(val(im3.imapr), qvim3nopimapr);
    // The named functions are also called directly, because the comparisons above show only that
    // they are installed, not what they answer.
    EXPECT_EQ(qvim3nopio(&im3, 0, b3, 2, 0, 0, 0), 0u);
    EXPECT_EQ(qvim3nopiowait(&im3), 1);
    EXPECT_EQ(qvim3nopiolen(&im3, 2, 0, 0, 0), 0u);
    EXPECT_EQ(qvim3nopbxts(&im3, 0, 2, 1), 0);
    EXPECT_EQ(qvim3nopbxtp(&im3, 0, b3, pts, 1, 0), 0);
    EXPECT_EQ(qvim3nopbxta(&im3, 0, b3, pts, 1, 0), 0);
    EXPECT_EQ(qvim3nopbxtw(&im3, 0, b3, pts), 1);
    EXPECT_EQ(qvim3nopimapset(&im3, 0, 2, 1), QV_ENOTOFFERED);
    qvimap map{};
    map.count = 5;
    EXPECT_EQ(qvim3nopimap(&im3, &map, 0, 0, 0), 0);
    EXPECT_EQ(val(map.count), 0);
    map.count = 5;
    qvim3nopimapr(&im3, &map);
    EXPECT_EQ(val(map.count), 0);
}

TEST(ImageRecord, Setwind3)
{
    unsigned short buf[4 * 3 * 5] = {};
    qvimage3 img;
    qvxyz dims{4, 3, 5};
    ASSERT_EQ(qvimage3_memory(&img, buf, &dims, 0, 2, 16, 1, 1, 0), 0);
    // Here -1 is given for all three far coordinates and is resolved to the extent, z included:
    // planes 2 to 4 of 5.
    EXPECT_EQ(qvimage3_setwind(&img, 1, 0, 2, -1, -1, -1), QV_OK);
    EXPECT_EQ(img.window.se.z, 5);
    EXPECT_EQ(img.window.nw.z, 2);
    // Only z is out of range, 6 against a depth of 5, and the whole window is cleared, not just
    // that direction.
    EXPECT_EQ(qvimage3_setwind(&img, 0, 0, 0, 4, 3, 6), QV_EARG);
    qvxyzwind zero{};
    EXPECT_EQ(std::memcmp(&img.window, &zero, sizeof zero), 0);
    EXPECT_EQ(qvimage3_setwind(nullptr, 0, 0, 0, 1, 1, 1), QV_EARG);
    qvim3nullwind(&img);
    EXPECT_EQ(img.imapset(&img, 0, 2, 1), QV_ENOTOFFERED);
    // Clearing the window does not change the image's kind: the tag stays that of a memory image,
    // unlike after qvimage3_defnull.
    EXPECT_EQ(std::string(img.tag, 8), "QVIMMEM3");
}

}  // namespace
