// The component copy and the colour-converting copy: results against the
// colour kernels and plain component picking, untouched components, windows,
// the abort protocol and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qv_colour_kernels.h"
#include "qv_colour_views.h"
#include "qv_status.h"
#include "image/view_test_support.hpp"
#include "primitives/colour_tables.hpp"

namespace {

using viewtest::elem_size;
using viewtest::memimg;

// A progress callback with a memory. The copies receive only a pointer to ab, and f casts it back
// to the whole counter, so ab must stay the first member. The first call, if made with 0, 0, is
// answered with first; any later 0, 0 call gets second, and calls with other arguments get 0,
// which lets a test tell the opening answer from the one that ends the copy.
struct counter {
    qvabort ab;
    int calls = 0, first = 0, second = 0;
    static int f(qvabort *self, int a, int b)
    {
        counter *c = reinterpret_cast<counter *>(self);
        ++c->calls;
        if (a == 0 && b == 0) return c->calls == 1 ? c->first : c->second;
        return 0;
    }
    counter(int first_, int second_) : ab{f}, first(first_), second(second_) {}
};

TEST(CopyColorConvert, RgbToGreyAndBgrToCmyk)
{
    memimg src(1, 3, 67, 50, 7, 8);
    src.fill(1);
    memimg dst(1, 1, 1, 50, 7, 8);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, &src.img, &dst.img, 0, 1, 0, 0), 0);
    std::vector<uint8_t> want(50 * 7);
    // The kernel runs over all 350 pixels as one line, 3 elements apart in the source and 1 in the
    // result, which works because the images hold their rows without padding.
    npfclx1_matrix3sl8r0(src.px.data(), want.data(), 3, 1, 50 * 7, 255, qv::colour::RGBtoGREYmatrix8);
    EXPECT_EQ(dst.px, want);

    memimg bgr(2, 3, 3, 20, 3, 12);
    bgr.fill(2);
    memimg cmyk(2, 4, 68, 20, 3, 12);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, &bgr.img, &cmyk.img, 0, 68, 0, 0), 0);
    std::vector<unsigned char> w(cmyk.px.size());
    int bits = 12;
    // Steps are in bytes here: 3 components of 2 bytes make 6, 4 make 8. The 60 pixels are 20 x 3,
    // and 4095 is the largest 12-bit value.
    npfclx2_BGRtoCMYK(bgr.px.data(), w.data(), 6, 8, 60, 4095, &bits);
    EXPECT_EQ(cmyk.px, w);
}

TEST(CopyColorConvert, SameHintCopiesPlainlyAndWindowsApply)
{
    memimg src(1, 3, 3, 10, 6, 8);
    src.fill(3);
    memimg dst(1, 3, 3, 4, 2, 8);
    // The far corner is exclusive, so 5..9 by 2..4 gives 4 x 2 pixels, exactly the size of the
    // destination.
    ASSERT_EQ(qvimage_setwind(&src.img, 5, 2, 9, 4), 0);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, &src.img, &dst.img, 0, 3, 0, 0), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(0, std::memcmp(dst.at(x, y), src.at(5 + x, 2 + y), 3));
    // Through a view of another layout, the window of the source still applies.
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, &src.img, &dst.img, 0, 67, 0, 0), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // The requested hint 67 differs from the source's 3, so the outer components trade
            // places although the destination record itself says 3.
            EXPECT_EQ(dst.at(x, y)[0], src.at(5 + x, 2 + y)[2]);
            EXPECT_EQ(dst.at(x, y)[2], src.at(5 + x, 2 + y)[0]);
        }
}

TEST(CopyColorConvert, InPlaceSwapOfComponentOrder)
{
    memimg img(2, 3, 3, 9, 4, 16);
    img.fill(8);
    // The call overwrites its own source, so the expected values need a copy taken beforehand.
    std::vector<unsigned char> before(img.px);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, &img.img, &img.img, 0, 67, 0, 0), 0);
    // 9 x 4 pixels of three 16-bit components: in each 6-byte pixel, bytes 0-1 and 4-5 change
    // places and the middle pair stays.
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(0, std::memcmp(&img.px[6 * i], &before[6 * i + 4], 2));
        EXPECT_EQ(0, std::memcmp(&img.px[6 * i + 2], &before[6 * i + 2], 2));
        EXPECT_EQ(0, std::memcmp(&img.px[6 * i + 4], &before[6 * i], 2));
    }
}

TEST(CopyColorConvert, RefusalsAndAbort)
{
    memimg src(1, 3, 3, 4, 4, 8), grey(1, 1, 1, 4, 4, 8), small(1, 1, 1, 3, 4, 8);
    memimg flt(16, 3, 67, 4, 4, 0);
    EXPECT_EQ(qvip8_copycolorconvert(nullptr, nullptr, &grey.img, 0, 1, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copycolorconvert(nullptr, &src.img, nullptr, 0, 1, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copycolorconvert(nullptr, &src.img, &grey.img, 0, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copycolorconvert(nullptr, &src.img, &grey.img, 0, 17, 0, 0), QV_EPIXIES);
    EXPECT_EQ(qvip8_copycolorconvert(nullptr, &flt.img, &grey.img, 0, 19, 0, 0), QV_EPIXIES);
    // The destination is 3 pixels wide against 4 in the source; sizes must agree exactly.
    EXPECT_EQ(qvip8_copycolorconvert(nullptr, &src.img, &small.img, 0, 1, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copycolorconvert(nullptr, &src.img, &src.img, 0, 1, 0, 0), QV_EARG);  // pixies differ
    // The first answer, 1, does not end the call; the second 0, 0 call returns 42, which becomes
    // the result. Exactly two calls show that nothing else was reported in between.
    counter stop(1, 42);
    EXPECT_EQ(qvip8_copycolorconvert(&stop.ab, &src.img, &grey.img, 0, 1, 0, 0), 42);
    EXPECT_EQ(stop.calls, 2);
}

TEST(CopySlice, OneComponentIntoAnotherInEveryType)
{
    const int types[][2] = {{1, 8}, {2, 16}, {4, 32}, {16, 0}, {32, 0}};
    for (const auto &t : types) {
        SCOPED_TRACE(t[0]);
        const int es = elem_size(t[0]);
        memimg src(t[0], 3, 3, 30, 5, t[1]);
        memimg dst(t[0], 4, 68, 30, 5, t[1]);
        src.fill(4);
        dst.fill(5);
        // Taken after the fill, so that components the copy must leave alone can be compared with
        // what they held.
        std::vector<unsigned char> before(dst.px);
        ASSERT_EQ(qvip8_copyslice(nullptr, &src.img, &dst.img, 2, 1), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 30; ++x)
                for (int k = 0; k < 4; ++k) {
                    // Only component 1 may change, and it takes component 2 of the source. The
                    // saved bytes are found by hand: with 2-byte elements, x 2, y 1, k 3 lies at
                    // ((30 + 2) * 4 + 3) * 2 = 262.
                    const unsigned char *want =
                        k == 1 ? src.at(x, y) + 2 * es : before.data() + ((static_cast<size_t>(y) * 30 + x) * 4 + k) * es;
                    ASSERT_EQ(0, std::memcmp(dst.at(x, y) + k * es, want, es)) << x << "," << y << "," << k;
                }
        // Into a one-pixie image and back out of it.
        memimg one(t[0], 1, 1, 30, 5, t[1]);
        // Source and destination may differ in their number of components; each index is held
        // against its own image. The last row is compared, so the row steps of both layouts count.
        ASSERT_EQ(qvip8_copyslice(nullptr, &dst.img, &one.img, 3, 0), 0);
        for (int x = 0; x < 30; ++x) ASSERT_EQ(0, std::memcmp(one.at(x, 4), dst.at(x, 4) + 3 * es, es));
    }
}

TEST(CopySlice, WithinOneImage)
{
    memimg img(1, 3, 3, 8, 3, 8);
    img.fill(6);
    std::vector<unsigned char> before(img.px);
    // Both sides are the same image, so component 0 is read from the very pixels whose component 2
    // is written; component 1 must survive.
    ASSERT_EQ(qvip8_copyslice(nullptr, &img.img, &img.img, 0, 2), 0);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(img.px[3 * i + 2], before[3 * i]);
        EXPECT_EQ(img.px[3 * i + 1], before[3 * i + 1]);
    }
}

TEST(CopySlice, Refusals)
{
    memimg src(1, 3, 3, 4, 4, 8), dst(1, 3, 3, 4, 4, 8), narrow(1, 3, 3, 3, 4, 8), wide(2, 3, 3, 4, 4, 16);
    EXPECT_EQ(qvip8_copyslice(nullptr, &src.img, &dst.img, 3, 0), QV_EARG);  // index equal to the pixie count
    EXPECT_EQ(qvip8_copyslice(nullptr, &src.img, &dst.img, -1, 0), QV_EARG);
    // The destination index has the same range as the source index, 0 to 2 for three components.
    EXPECT_EQ(qvip8_copyslice(nullptr, &src.img, &dst.img, 0, 3), QV_EARG);
    EXPECT_EQ(qvip8_copyslice(nullptr, &src.img, &dst.img, 0, 40), QV_EARG);
    EXPECT_EQ(qvip8_copyslice(nullptr, nullptr, &dst.img, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copyslice(nullptr, &src.img, nullptr, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copyslice(nullptr, &src.img, &narrow.img, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_copyslice(nullptr, &src.img, &wide.img, 0, 0), QV_EARG);  // types differ
    // Images and indices are valid here, so the result can only come from the callback: 9, its
    // second answer, and not 3, its first.
    counter stop(3, 9);
    EXPECT_EQ(qvip8_copyslice(&stop.ab, &src.img, &dst.img, 0, 0), 9);
}

}  // namespace
