// The single-call readers and writers: the read road (colour step, type
// step, copy or resize, palette delivery, pending error), the sequence
// loop, the argument rules of both writer families and the buffer setting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "qv_io.h"
#include "qv_resize.h"
#include "qv_tiff.h"
#include "qv_views.h"
#include "tests/io/file_io_support.hpp"

namespace {

using namespace iot;

// Each format's whole-image writer and reader through the front ends.
struct format_case {
    const char *name;
    int (*write)(qvimage *img, const char *path);
    int (*read)(qvimage *img, const char *path, const qvxywind *w, int mode);
};

int tif_w(qvimage *i, const char *p) { return qvio8_tifwrite(nullptr, i, nullptr, p, 8, 8, 0, nullptr); }
int tif_r(qvimage *i, const char *p, const qvxywind *w, int m) { return qvio8_tifread(nullptr, i, nullptr, p, 0, w, m); }
int bmp_w(qvimage *i, const char *p) { return qvio8_bmpwrite(nullptr, i, nullptr, p, 8, nullptr); }
int bmp_r(qvimage *i, const char *p, const qvxywind *w, int m) { return qvio8_bmpread(nullptr, i, nullptr, p, w, m); }
int pgm_w(qvimage *i, const char *p) { return qvio8_pgmwrite(nullptr, i, p, 8, 0, nullptr); }
int pgm_r(qvimage *i, const char *p, const qvxywind *w, int m) { return qvio8_pgmread(nullptr, i, p, 0, w, m); }
int fits_w(qvimage *i, const char *p)
{
    return qvio8_fitswrite(nullptr, i, nullptr, p, 8, nullptr, nullptr, nullptr, nullptr);
}
int fits_r(qvimage *i, const char *p, const qvxywind *w, int m)
{
    return qvio8_fitsread(nullptr, i, nullptr, p, nullptr, nullptr, w, m);
}
int avi_w(qvimage *i, const char *p)
{
    qvimage3 v;
    EXPECT_EQ(qvimage_def3from2(&v, i, 0), 0);
    qvimfileinfo rec{};
    return qvio8_aviwriteseq(nullptr, &v, nullptr, p, 8, &rec);
}
int avi_r(qvimage *i, const char *p, const qvxywind *w, int m) { return qvio8_aviread(nullptr, i, nullptr, p, 0, w, m); }

const format_case k_lossless[] = {
    {"tif", tif_w, tif_r}, {"bmp", bmp_w, bmp_r}, {"ppm", pgm_w, pgm_r}, {"avi", avi_w, avi_r},
};

}  // namespace

TEST(IoSetting, BufferSizeReturnsPrevious)
{
    const int before = qvio8_getiobufsize();
    EXPECT_EQ(qvio8_setiobufsize(12), before);
    EXPECT_EQ(qvio8_setiobufsize(12), 12);
    EXPECT_EQ(qvio8_getiobufsize(), 12);
    // Every front end reads it afresh: a small window still reads a file right.
    img2 src(23, 9, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), dst(23, 9, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    src.fill(4);
    tmp f("bufsize.pgm");
    ASSERT_EQ(qvio8_pgmwrite(nullptr, src.get(), f.c(), 8, 0, nullptr), 0);
    qvio8_setiobufsize(6);
    EXPECT_EQ(qvio8_pgmread(nullptr, dst.get(), f.c(), 0, nullptr, 0), 0);
    EXPECT_EQ(dst.px, src.px);
    qvio8_setiobufsize(before);
}

// Same-size reads of colour files into each kind of destination: BGR with
// the colour bit arrives in the source's order, grey arrives as the colour
// view's grey, 16-bit destinations through the converter's scaling.
TEST(IoRead, ColourAndTypeStepsPerFormat)
{
    const int w = 21, h = 7;
    img2 src(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    src.fill(11);
    img2 grey(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, src.get(), grey.get(), 0, QVIM_HINT_GREY, 0, 0), 0);
    img2 grey16(w, h, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
    {
        qvimage conv;
        ASSERT_EQ(qvimage_converter(&conv, grey.get(), &grey16->data, 0, 0, 16, 0), 0);
        ASSERT_EQ(qvip8_copy(nullptr, &conv, grey16.get()), 0);
    }
    for (const auto &fc : k_lossless) {
        SCOPED_TRACE(fc.name);
        tmp f(std::string("colour.") + fc.name);
        ASSERT_EQ(fc.write(src.get(), f.c()), 0);

        img2 bgr(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        EXPECT_EQ(fc.read(bgr.get(), f.c(), nullptr, 0x100), 0);
        EXPECT_EQ(bgr.px, src.px);

        img2 g(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        EXPECT_EQ(fc.read(g.get(), f.c(), nullptr, 0), 0);
        EXPECT_EQ(g.px, grey.px);

        img2 g16(w, h, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
        EXPECT_EQ(fc.read(g16.get(), f.c(), nullptr, 0), 0);
        EXPECT_EQ(g16.px, grey16.px);

        // A grey file into a colour destination: three equal components.
        tmp gf(std::string("grey.") + fc.name);
        ASSERT_EQ(fc.write(grey.get(), gf.c()), 0);
        img2 c(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        EXPECT_EQ(fc.read(c.get(), gf.c(), nullptr, 0), 0);
        for (size_t i = 0; i < grey.px.size(); ++i)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(c.px[3 * i + k], grey.px[i]) << i;
    }
}
