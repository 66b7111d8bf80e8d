// Descriptors, facts, hints, colour-hint and unit names.
#include <gtest/gtest.h>

#include <cstring>

#include "qv_image.h"

namespace {

// Checks the small helpers that describe image data: filling descriptors, facts and hints, mapping
// between sizes, bit counts and type codes, decoding pixie masks, and looking up names. Most of
// them are plain functions compared with fixed answers, including the refusals. The structures are
// often filled with junk bytes first, so that a field the helper leaves alone would show. Only the
// check for transfers without conversion needs real image records.
TEST(Descriptors, InitData)
{
    qvimdata d;
    std::memset(&d, 0xEE, sizeof d);
    ASSERT_EQ(qviminitdata(&d, 2, 0, 1, 1), 1);
    // A bit count of 0 means the whole element, and the placement is then 0x300, low and top at
    // once. With 12 bits below it is 0x200, the low end.
    EXPECT_EQ(d.use.bitsused, 16u);
    EXPECT_EQ(d.place.justify, 0x300);
    EXPECT_EQ(d.readmask, 0);
    EXPECT_EQ(d.byteorder, 0);
    ASSERT_EQ(qviminitdata(&d, 2, 12, 3, 67), 1);
    EXPECT_EQ(d.use.bitsused, 12u);
    EXPECT_EQ(d.place.justify, 0x200);
    EXPECT_EQ(d.pixies, 3);
    EXPECT_EQ(d.colorhint, 67);
    // Seventeen bits do not fit two bytes. The descriptor held valid values from the call before,
    // so the comparison with zeros shows that a refusal clears it.
    EXPECT_EQ(qviminitdata(&d, 2, 17, 1, 1), 0);
    unsigned char zero[28] = {};
    EXPECT_EQ(std::memcmp(&d, zero, 28), 0);
    EXPECT_EQ(qviminitdata(&d, 2, -3, 1, 1), 0);
    // For floating-point types the bit count is ignored, even 99, and the value range is set to 0
    // to 1.
    ASSERT_EQ(qviminitdata(&d, 16, 99, 1, 1), 1);
    EXPECT_EQ(d.use.minimum, 0.0f);
    EXPECT_EQ(d.place.maximum, 1.0f);
    // One to 32 pixies are accepted; 0 and 33 are the nearest values outside.
    EXPECT_EQ(qviminitdata(&d, 1, 8, 0, 1), 0);
    EXPECT_EQ(qviminitdata(&d, 1, 8, 33, 1), 0);
    EXPECT_EQ(qviminitdata(&d, 1, 8, 32, 1), 1);
    EXPECT_EQ(qviminitdata(&d, 3, 8, 1, 1), 0);
    ASSERT_EQ(qviminitdata(&d, 4, 32, 1, 1), 1);
    EXPECT_EQ(d.place.justify, 0x300);
}

TEST(Descriptors, SizesAndTypes)
{
    // Pairs of type code and element size. Only the low byte counts, so 0x910 has the size of
    // 0x10; unknown codes give 0.
    const unsigned sizes[][2] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 4}, {32, 8}, {3, 0}, {0, 0}, {0x201, 1},
                                 {0x910, 4}, {64, 0}};
    for (auto &s : sizes) EXPECT_EQ(qvimdatasize(s[0]), s[1]) << s[0];
    EXPECT_EQ(qvimtypemap(0x1234), 0x1234u);
    EXPECT_EQ(qvimuintsizedata(4), 4);
    EXPECT_EQ(qvimuintsizedata(3), 0);
    EXPECT_EQ(qvimfloatsizedata(4), 16);
    EXPECT_EQ(qvimfloatsizedata(8), 32);
    EXPECT_EQ(qvimfloatsizedata(2), 0);
    EXPECT_EQ(qvimdatabittype(0), 1u);
    EXPECT_EQ(qvimdatabittype(8), 1u);
    // Bit counts round up to the next element size, so 9 bits take two bytes; more than 64 fit
    // none.
    EXPECT_EQ(qvimdatabittype(9), 2u);
    EXPECT_EQ(qvimdatabittype(32), 4u);
    EXPECT_EQ(qvimdatabittype(64), 8u);
    EXPECT_EQ(qvimdatabittype(65), 0u);
}

TEST(Descriptors, Facts)
{
    qvimdata d{};
    qviminitdata(&d, 32, 0, 3, 67);
    qvimfacts f;
    std::memset(&f, 0, sizeof f);
    // The two low flag bits start clear and the others set, to show that only the low two are
    // rewritten.
    f.flags = 0xFC;
    qviminitfacts(&f, &d);
    EXPECT_EQ(f.elemsize, 8);
    EXPECT_EQ(f.pixsize, 24);
    EXPECT_EQ(f.flags, 0xFC | 2);
    qviminitdata(&d, 2, 10, 2, 0);
    qviminitfacts(&f, &d);
    // The 2 from the first call is gone, so the low bits are replaced and not merely added to.
    EXPECT_EQ(f.flags, 0xFC | 1);
}

TEST(Descriptors, ColorMap)
{
    int first = -1;
    // The mask must be one unbroken run inside the pixie count: 0x6 is two pixies from number 1,
    // 0x5 has a gap, and 0x4 lies outside a count of 2.
    EXPECT_EQ(qvimcolormap(4, 0x6, &first), 2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(qvimcolormap(4, 0x5, &first), 0);
    EXPECT_EQ(qvimcolormap(2, 0x4, &first), 0);
    // All 32 bits set is the edge case where a shift by the full word width has to be avoided.
    EXPECT_EQ(qvimcolormap(32, 0xFFFFFFFFu, &first), 32);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(qvimcolormap(32, 0x80000000u, &first), 1);
    EXPECT_EQ(first, 31);
    EXPECT_EQ(qvimcolormap(31, 0x80000000u, &first), 0);
    EXPECT_EQ(qvimcolormap(0, 1, &first), 0);
    EXPECT_EQ(qvimcolormap(3, 0, &first), 0);
    EXPECT_EQ(qvimcolormap(3, 0x7, nullptr), 3);
    int16_t f16 = -1;
    EXPECT_EQ(qvimcolormaps(8, 0x30, &f16), 2);
    EXPECT_EQ(f16, 4);
    // Exhaustive over 8 pixies against a plain reference.
    for (uint32_t m = 0; m < 512; ++m) {
        // Bit 8 lies outside the 8 pixies, so running m up to 511 also covers masks that reach too
        // far.
        int lo = -1, n = 0;
        bool ok = m != 0;
        for (int b = 0; b < 9 && ok; ++b) {
            bool set = (m >> b) & 1;
            if (set && lo < 0) lo = b;
            if (set) ++n;
        }
        // Shifted down to its lowest bit, an unbroken run equals 2^n - 1: 0x14 becomes 5, not 3,
        // and fails. Testing ok first keeps the shift from using lo = -1 when m is 0.
        if (ok) ok = (m >> lo) == ((1u << n) - 1) && lo + n <= 8;
        int f = -1;
        EXPECT_EQ(qvimcolormap(8, m, &f), ok ? n : 0) << m;
        if (ok) { EXPECT_EQ(f, lo); }
    }
}

TEST(Descriptors, SupportedWithoutConversion)
{
    unsigned short buf[4] = {};
    qvimage img;
    qvxy dims{2, 2};
    ASSERT_EQ(qvimage_memory(&img, buf, &dims, 0, 2, 12, 1, 1, 0), 0);
    // The image keeps 12 bits at the low end, so 0x202 and the code without placement need no
    // work, while a shift, mask, swap or other element size does.
    EXPECT_EQ(qvimdatasupportedwoutconversion(&img, 0x202), 1);
    EXPECT_EQ(qvimdatasupportedwoutconversion(&img, 0x002), 1);
    EXPECT_EQ(qvimdatasupportedwoutconversion(&img, 0x102), 0);
    EXPECT_EQ(qvimdatasupportedwoutconversion(&img, 0x602), 0);
    EXPECT_EQ(qvimdatasupportedwoutconversion(&img, 0xA02), 0);
    EXPECT_EQ(qvimdatasupportedwoutconversion(&img, 0x201), 0);
    ASSERT_EQ(qvimage_memory(&img, buf, &dims, 0, 16, 0, 1, 1, 0), 0);
    EXPECT_EQ(qvimdatasupportedwoutconversion(&img, 0x910), 1);
    qvimage3 im3;
    qvxyz d3{1, 2, 2};
    ASSERT_EQ(qvimage3_memory(&im3, buf, &d3, 0, 2, 16, 1, 1, 0), 0);
    // All 16 bits are in use, so top placement changes nothing and needs no conversion; a byte
    // swap still does.
    EXPECT_EQ(qvim3datasupportedwoutconversion(&im3, 0x102), 1);
    EXPECT_EQ(qvim3datasupportedwoutconversion(&im3, 0x802), 0);
}

TEST(Descriptors, HintNames)
{
    EXPECT_STREQ(qvimhinttostring(1), "Grey scale monochrome");
    EXPECT_STREQ(qvimhinttostring(52), "Bayer RGB color");
    EXPECT_STREQ(qvimhinttostring(0), "Unknown");
    EXPECT_EQ(qvimhinttostring(5), nullptr);
    // The whole code is compared, not just its low byte, so 0x101 is not taken for 1.
    EXPECT_EQ(qvimhinttostring(0x100 + 1), nullptr);
    EXPECT_EQ(qvimstringtohint("red green blue color"), 67);
    // Codes 33 and 52 share this name and the lookup returns 33, which is why 52 is left out of
    // the round trip below.
    EXPECT_EQ(qvimstringtohint("Bayer RGB color"), 33);
    EXPECT_EQ(qvimstringtohint(""), -1);
    EXPECT_EQ(qvimstringtohint(nullptr), -1);
    EXPECT_EQ(qvimstringtohint(" Red Green Blue color"), -1);
    // Every named code except 52 reads back to itself.
    const int codes[] = {0, 1, 2, 3, 4, 17, 18, 19, 20, 33, 34, 35, 36, 50, 66, 67, 68, 82, 83, 98, 99};
    for (int c : codes) {
        const char *n = qvimhinttostring(static_cast<uint32_t>(c));
        // Stops the test before a null name reaches the lookup.
        ASSERT_NE(n, nullptr) << c;
        EXPECT_EQ(qvimstringtohint(n), c);
    }
    // The mapping swaps codes in pairs, so applying it twice gives the first code back; codes
    // without a partner stay as they are.
    EXPECT_EQ(qvimhintrgbtobgr(36), 4);
    EXPECT_EQ(qvimhintrgbtobgr(4), 36);
    EXPECT_EQ(qvimhintrgbtobgr(3), 67);
    EXPECT_EQ(qvimhintrgbtobgr(67), 3);
    EXPECT_EQ(qvimhintrgbtobgr(1), 1);
}

TEST(Descriptors, UnitNames)
{
    // Case is ignored, but the spelling has to match: "Metre" is not known.
    EXPECT_EQ(qvimstringtounit("INCH"), 188);
    EXPECT_EQ(qvimstringtounit("meter"), 109);
    EXPECT_EQ(qvimstringtounit("Metre"), -1);
    EXPECT_EQ(qvimstringtounit(nullptr), -1);
    EXPECT_EQ(qvimunittostring(1), nullptr);
    const int codes[] = {0, 109, 114, 131, 171, 183, 184, 188};
    for (int c : codes) EXPECT_EQ(qvimstringtounit(qvimunittostring(c)), c);
    EXPECT_STREQ(qvimunittostring(183), "Millimeter");
    qvimhints h;
    std::memset(&h, 0xFF, sizeof h);
    // The unit 0x1BC is wider than its field, and only the low byte 0xBC is kept. The reserved
    // field was filled with ones and must come back as 0.
    qviminithints(&h, 0x1BC, 171, 131, 1.5f, 2.5f, 3.5f);
    EXPECT_EQ(h.xunit, 0xBC);
    EXPECT_EQ(h.yunit, 171);
    EXPECT_EQ(h.zunit, 131);
    EXPECT_EQ(h.reserved, 0);
    EXPECT_FLOAT_EQ(h.zsize, 3.5f);
}

}  // namespace
