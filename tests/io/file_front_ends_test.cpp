// The single-call readers and writers: the read road (colour step, type
// step, copy or resize, palette delivery, pending error), the sequence
// loop, the argument rules of both writer families and the buffer setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "qv_bmp.h"
#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "qv_io.h"
#include "qv_resize.h"
#include "qv_status.h"
#include "qv_tiff.h"
#include "qv_views.h"
#include "fuzz/unmapped_image.hpp"
#include "tests/call_cost.hpp"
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
int avi_w(qvimage *i, const char *p)
{
    alignas(8) qvimage3 v;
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
// the colour bit arrives in the source's order, RGB with or without it red
// first, grey arrives as the colour view's grey, 16-bit destinations through
// the converter's scaling. JPEG colour too opens red first.
TEST(IoRead, ColourAndTypeStepsPerFormat)
{
    const int w = 21, h = 7;
    img2 src(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    src.fill(11);
    img2 grey(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, src.get(), grey.get(), 0, QVIM_HINT_GREY, 0, 0), 0);
    img2 grey16(w, h, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
    {
        alignas(8) qvimage conv;
        ASSERT_EQ(qvimage_converter(&conv, grey.get(), &grey16->data, 0, 0, 16, 0), 0);
        ASSERT_EQ(qvip8_copy(nullptr, &conv, grey16.get()), 0);
    }
    img2 ycrcb(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_YCRCB);
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, src.get(), ycrcb.get(), 0, QVIM_HINT_YCRCB, 0, 0), 0);
    img2 greyf(w, h, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY);
    {
        alignas(8) qvimage conv;
        ASSERT_EQ(qvimage_converter(&conv, grey.get(), &greyf->data, 0, 0, 0, 0), 0);
        ASSERT_EQ(qvip8_copy(nullptr, &conv, greyf.get()), 0);
    }
    for (const auto &fc : k_lossless) {
        SCOPED_TRACE(fc.name);
        tmp f(std::string("colour.") + fc.name);
        ASSERT_EQ(fc.write(src.get(), f.c()), 0);

        img2 bgr(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        EXPECT_EQ(fc.read(bgr.get(), f.c(), nullptr, 0x100), 0);
        EXPECT_EQ(bgr.px, src.px);
        // Without the colour bit the file's own order arrives: red first
        // for TIFF and PPM, blue first for BMP and AVI.
        const std::string n = fc.name;
        EXPECT_EQ(fc.read(bgr.get(), f.c(), nullptr, 0), 0);
        EXPECT_EQ(bgr.px, n == "tif" || n == "ppm" ? swap13(src.px) : src.px);
        // An RGB destination gets red first with or without it: TIFF and PPM
        // open red first, BMP and AVI are opened red first for it.
        img2 rgb(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        for (int mode : {0, 0x100}) {
            EXPECT_EQ(fc.read(rgb.get(), f.c(), nullptr, mode), 0);
            EXPECT_EQ(rgb.px, swap13(src.px)) << mode;
        }

        // BGR pad and YCrCb destinations, converted with the colour bit.
        img2 pad(w, h, QVIM_UINT8, 8, 4, QVIM_HINT_BGRPAD), ycc(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_YCRCB);
        EXPECT_EQ(fc.read(pad.get(), f.c(), nullptr, 0x100), 0);
        for (int i = 0; i < w * h; ++i)
            for (int k = 0; k < 4; ++k) ASSERT_EQ(pad.px[4 * i + k], k < 3 ? src.px[3 * i + k] : 0) << i;
        EXPECT_EQ(fc.read(ycc.get(), f.c(), nullptr, 0x100), 0);
        EXPECT_EQ(ycc.px, ycrcb.px);

        img2 g(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        EXPECT_EQ(fc.read(g.get(), f.c(), nullptr, 0), 0);
        EXPECT_EQ(g.px, grey.px);

        img2 g16(w, h, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
        EXPECT_EQ(fc.read(g16.get(), f.c(), nullptr, 0), 0);
        EXPECT_EQ(g16.px, grey16.px);

        img2 gfl(w, h, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY);
        EXPECT_EQ(fc.read(gfl.get(), f.c(), nullptr, 0), 0);
        EXPECT_EQ(gfl.px, greyf.px);

        // A grey file into a colour destination: three equal components.
        tmp gf(std::string("grey.") + fc.name);
        ASSERT_EQ(fc.write(grey.get(), gf.c()), 0);
        img2 c(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        EXPECT_EQ(fc.read(c.get(), gf.c(), nullptr, 0), 0);
        for (size_t i = 0; i < grey.px.size(); ++i)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(c.px[3 * i + k], grey.px[i]) << i;
    }
    // JPEG (lossy: a flat red picture): red first without the bit, in the
    // destination's order with it.
    img2 red(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    for (int i = 0; i < w * h; ++i) red.px[3 * i + 2] = 255;
    tmp jf("colour.jpg");
    ASSERT_EQ(qvio8_jpegwrite(nullptr, red.get(), nullptr, jf.c(), 8, nullptr), 0);
    for (int mode : {0, 0x100}) {
        img2 bgr(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        EXPECT_EQ(qvio8_jpegread(nullptr, bgr.get(), nullptr, jf.c(), nullptr, mode), 0);
        const int r = mode ? 2 : 0;
        EXPECT_GT(bgr.px[r], 240) << mode;
        EXPECT_LT(bgr.px[2 - r], 15) << mode;
    }
}

// Reads into windows of other sizes or places go through the resizing copies
// and equal them exactly; a file window picks a rectangle of the file.
TEST(IoRead, WindowsAndResizing)
{
    const int w = 20, h = 10;
    img2 src(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    src.fill(3);
    tmp f("win.tif");
    ASSERT_EQ(tif_w(src.get(), f.c()), 0);

    struct resize_case {
        int iw, ih;       // destination image
        qvxywind win;     // its window
        int mode;
    };
    const resize_case cases[] = {
        {10, 5, {{0, 0}, {10, 5}}, 0},          // smaller, bilinear
        {10, 5, {{0, 0}, {10, 5}}, 'n'},        // smaller, nearest
        {33, 17, {{0, 0}, {33, 17}}, 0x100 | 'n'},
        {40, 30, {{10, 10}, {30, 20}}, 0},      // same size, other place
        {40, 30, {{3, 4}, {35, 9}}, 0},         // larger and offset
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iw * 1000 + c.win.nw.x * 10 + c.mode);
        img2 got(c.iw, c.ih, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), want(c.iw, c.ih, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        std::fill(got.px.begin(), got.px.end(), 0x55);
        std::fill(want.px.begin(), want.px.end(), 0x55);
        qvimage_setwind(got.get(), c.win.nw.x, c.win.nw.y, c.win.se.x, c.win.se.y);
        qvimage_setwind(want.get(), c.win.nw.x, c.win.nw.y, c.win.se.x, c.win.se.y);
        ASSERT_EQ(tif_r(got.get(), f.c(), nullptr, c.mode), 0);
        if ((c.mode & 0xFF) == 'n')
            ASSERT_EQ(qvip8_copyinterpnearest(nullptr, src.get(), want.get(), 0, 0), 0);
        else
            ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, src.get(), want.get(), 'b', 0), 0);
        EXPECT_EQ(got.px, want.px);
    }

    // A file window of the destination's size: that rectangle, unresized.
    img2 part(9, 4, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    const qvxywind fw{{5, 3}, {14, 7}};
    ASSERT_EQ(tif_r(part.get(), f.c(), &fw, 0), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(part.px[y * 9 + x], src.px[(y + 3) * w + x + 5]) << x << "," << y;
    // A window the file image refuses ends the read.
    const qvxywind bad{{5, 3}, {25, 7}};
    EXPECT_EQ(tif_r(part.get(), f.c(), &bad, 0), QV_EARG);
}

// Files with a side of one pixel read into windows that do not start at the
// image's origin, or through a file window off the file's origin: a window
// of the file's size takes the pixels as a window at the origin would, in
// every front end and both resize modes, and pixels outside it stay. (The
// resizing copies refuse lines of one pixel, so such reads must not resize.)
TEST(IoRead, OnePixelSidesIntoWindowsOffTheOrigin)
{
    int (*const jpeg_w)(qvimage *, const char *) = [](qvimage *i, const char *p) {
        return qvio8_jpegwrite(nullptr, i, nullptr, p, 8, nullptr);
    };
    int (*const jpeg_r)(qvimage *, const char *, const qvxywind *, int) = [](qvimage *i, const char *p,
                                                                             const qvxywind *w, int m) {
        return qvio8_jpegread(nullptr, i, nullptr, p, w, m);
    };
    int (*const fits_w)(qvimage *, const char *) = [](qvimage *i, const char *p) {
        return qvio8_fitswrite(nullptr, i, nullptr, p, 8, nullptr, nullptr, nullptr, nullptr);
    };
    int (*const fits_r)(qvimage *, const char *, const qvxywind *, int) = [](qvimage *i, const char *p,
                                                                             const qvxywind *w, int m) {
        return qvio8_fitsread(nullptr, i, nullptr, p, nullptr, nullptr, w, m);
    };
    std::vector<format_case> formats(std::begin(k_lossless), std::end(k_lossless));
    formats.push_back({"jpg", jpeg_w, jpeg_r});
    formats.push_back({"fits", fits_w, fits_r});
    struct shape {
        int fw, fh;       // file
        int iw, ih;       // destination image
        qvxywind win;     // its window, of the file's size
    };
    const shape shapes[] = {{17, 1, 18, 1, {{1, 0}, {18, 1}}}, {17, 1, 20, 3, {{2, 1}, {19, 2}}},
                            {1, 13, 1, 14, {{0, 1}, {1, 14}}}, {1, 13, 4, 16, {{2, 3}, {3, 16}}}};
    for (const format_case &fc : formats)
        for (const shape &sh : shapes)
            for (int mode : {0, int('n')}) {
                SCOPED_TRACE(testing::Message() << fc.name << " " << sh.fw << "x" << sh.fh << " into " << sh.iw << "x"
                                                << sh.ih << " at " << sh.win.nw.x << "," << sh.win.nw.y << " mode "
                                                << mode);
                const bool lossless = std::string(fc.name) != "jpg";
                img2 src(sh.fw, sh.fh, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
                src.fill(41);
                tmp f(std::string("side1.") + fc.name);
                ASSERT_EQ(fc.write(src.get(), f.c()), 0);
                // What a destination of the file's size at the origin gets.
                img2 ref(sh.fw, sh.fh, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
                ASSERT_EQ(fc.read(ref.get(), f.c(), nullptr, mode), 0);
                if (lossless) {
                    EXPECT_EQ(ref.px, src.px);
                }

                img2 got(sh.iw, sh.ih, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
                std::fill(got.px.begin(), got.px.end(), 0x5A);
                qvimage_setwind(got.get(), sh.win.nw.x, sh.win.nw.y, sh.win.se.x, sh.win.se.y);
                ASSERT_EQ(fc.read(got.get(), f.c(), nullptr, mode), 0);
                for (int y = 0; y < sh.ih; ++y)
                    for (int x = 0; x < sh.iw; ++x) {
                        const int fx = x - sh.win.nw.x, fy = y - sh.win.nw.y;
                        const bool in = fx >= 0 && fx < sh.fw && fy >= 0 && fy < sh.fh;
                        ASSERT_EQ(got.px[y * sh.iw + x], in ? ref.px[fy * sh.fw + fx] : 0x5A) << x << "," << y;
                    }

                // A file window off the file's origin into a window at the origin.
                const int pw = sh.fw > 1 ? 7 : 1, ph = sh.fh > 1 ? 7 : 1, px0 = sh.fw > 1 ? 5 : 0, py0 = sh.fh > 1 ? 4 : 0;
                const qvxywind fwin{{px0, py0}, {px0 + pw, py0 + ph}};
                img2 part(pw, ph, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
                ASSERT_EQ(fc.read(part.get(), f.c(), &fwin, mode), 0);
                for (int y = 0; y < ph; ++y)
                    for (int x = 0; x < pw; ++x)
                        ASSERT_EQ(part.px[y * pw + x], ref.px[(y + py0) * sh.fw + x + px0]) << x << "," << y;
            }

    // The sequence readers: planes of a one-row file into a window off the
    // origin of a three-dimensional image.
    img3 seq(17, 1, 2, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    seq.fill(43);
    qvimfileinfo rec{};
    struct seq_case {
        const char *name;
        int (*write)(qvimage3 *, const char *, const qvimfileinfo *);
        int (*read)(qvimage3 *, const char *, int);
    };
    const seq_case seqs[] = {
        {"tif", [](qvimage3 *i, const char *p, const qvimfileinfo *) { return qvio8_tifwriteseq(nullptr, i, nullptr, p, 8, 8, 0, nullptr); },
         [](qvimage3 *i, const char *p, int m) { return qvio8_tifreadseq(nullptr, i, nullptr, p, 0, nullptr, m); }},
        {"pgm", [](qvimage3 *i, const char *p, const qvimfileinfo *) { return qvio8_pgmwriteseq(nullptr, i, p, 8, 0, nullptr); },
         [](qvimage3 *i, const char *p, int m) { return qvio8_pgmreadseq(nullptr, i, p, 0, nullptr, m); }},
        {"avi", [](qvimage3 *i, const char *p, const qvimfileinfo *r) { return qvio8_aviwriteseq(nullptr, i, nullptr, p, 8, r); },
         [](qvimage3 *i, const char *p, int m) { return qvio8_avireadseq(nullptr, i, nullptr, p, 0, nullptr, m); }},
    };
    for (const seq_case &c : seqs)
        for (int mode : {0, int('n')}) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            tmp f(std::string("side1seq.") + c.name);
            ASSERT_EQ(c.write(seq.get(), f.c(), &rec), 0);
            img3 got(19, 2, 3, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
            std::fill(got.px.begin(), got.px.end(), 0x5A);
            ASSERT_EQ(qvimage3_setwind(got.get(), 2, 1, 1, 19, 2, 3), 0);
            ASSERT_EQ(c.read(got.get(), f.c(), mode), 0);
            for (int z = 0; z < 3; ++z)
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 19; ++x) {
                        const bool in = z >= 1 && y == 1 && x >= 2;
                        ASSERT_EQ(got.px[(z * 2 + y) * 19 + x], in ? seq.px[(z - 1) * 17 + x - 2] : 0x5A)
                            << x << "," << y << "," << z;
                    }
        }
}

// Files with rows thousands of pixels wide shrunk through the front end: the
// resize reads only the columns it samples through the file image and its
// colour and type views, and delivers what reading the whole file at its own
// size and resizing it in memory delivers, for grey, colour and 16-bit files,
// uncompressed and LZW, into grey and colour images, in both modes.
TEST(IoRead, WideRowsShrunkMatchWholeRows)
{
    const int w = 3001, h = 5;
    struct file_case {
        const char *name;
        int type, bits, pixies, hint, compression;
    };
    const file_case files[] = {
        {"grey", QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 1},
        {"grey lzw", QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 5},
        {"rgb", QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 1},
        {"grey16", QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 5},
    };
    struct dest_case {
        int w, h, pixies, hint;
    };
    const dest_case dests[] = {{6, 3, 1, QVIM_HINT_GREY}, {7, 5, 1, QVIM_HINT_GREY}, {4, 9, 3, QVIM_HINT_RGB},
                               {5, 2, 3, QVIM_HINT_RGB}};
    for (const file_case &fc : files) {
        img2 src(w, h, fc.type, fc.bits, fc.pixies, fc.hint);
        src.fill(17);
        tmp f("wide.tif");
        qvimfileinfo params{};
        params.fmt.tiff.compression = fc.compression;
        ASSERT_EQ(qvio8_tifwrite(nullptr, src.get(), nullptr, f.c(), fc.bits, 8, 0, &params), 0);
        for (const dest_case &dc : dests)
            for (int mode : {0, int('n')}) {
                SCOPED_TRACE(testing::Message() << fc.name << " into " << dc.w << "x" << dc.h << "x" << dc.pixies
                                                << " mode " << mode);
                // The file at its own size in the destination's form, then resized in memory.
                img2 whole(w, h, QVIM_UINT8, 8, dc.pixies, dc.hint);
                ASSERT_EQ(tif_r(whole.get(), f.c(), nullptr, 0), 0);
                img2 got(dc.w, dc.h, QVIM_UINT8, 8, dc.pixies, dc.hint), want(dc.w, dc.h, QVIM_UINT8, 8, dc.pixies, dc.hint);
                ASSERT_EQ(tif_r(got.get(), f.c(), nullptr, mode), 0);
                if (mode == 'n') ASSERT_EQ(qvip8_copyinterpnearest(nullptr, whole.get(), want.get(), 0, 0), 0);
                else ASSERT_EQ(qvip8_copyinterpbilinear(nullptr, whole.get(), want.get(), 'b', 0), 0);
                EXPECT_EQ(got.px, want.px);
            }
    }
}

// A 138-byte TIFF declaring 2^28 (or 2^30) columns of rows lying past the end
// of the file, read into 4 x 4 (it once took seconds and half a gigabyte, or
// two for 2^30): the file cannot hold the rows it declares, so it is refused
// with QV_EDATA at open, before anything is reserved for them or written to
// the destination. libtiff's tiffinfo confirms the declared size.
TEST(IoRead, TinyFileDeclaringVeryWideRowsIsCheap)
{
    need_tool("tiffinfo");
    struct wide_case {
        uint32_t width, height;
        int mode;
    };
    const wide_case cases[] = {
        {1u << 28, 1, 0}, {1u << 28, 1, 'n'}, {1u << 28, 2, 0}, {1u << 28, 2, 'n'},
        {1u << 28, 4, 0}, {1u << 28, 4, 'n'}, {1u << 30, 3, 0}, {1u << 30, 3, 'n'},
    };
    for (const wide_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " mode " << c.mode);
        std::string t = std::string("II*", 3) + std::string(1, '\0');
        auto put16 = [&](uint32_t v) { t += char(v & 0xFF); t += char(v >> 8); };
        auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
        auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
            put16(tag);
            put16(type);
            put32(1);
            if (type == 3) {
                put16(value);
                put16(0);
            } else {
                put32(value);
            }
        };
        put32(8);  // the directory follows the header
        put16(10);
        entry(256, 4, c.width);   // ImageWidth
        entry(257, 4, c.height);  // ImageLength
        entry(258, 3, 8);         // BitsPerSample
        entry(259, 3, 1);         // no compression
        entry(262, 3, 1);         // BlackIsZero
        entry(273, 4, 134);       // StripOffsets: after the directory
        entry(277, 3, 1);         // SamplesPerPixel
        entry(278, 4, c.height);  // RowsPerStrip: one strip
        entry(279, 4, 4);         // StripByteCounts: four bytes of the first row
        entry(284, 3, 1);         // PlanarConfiguration
        put32(0);
        t += "\x10\x20\x30\x40";
        ASSERT_EQ(t.size(), 138u);
        tmp f("wide.tif");
        put(f.path, t);
        if (c.mode == 0) {
            const bytes out = run("tiffinfo '" + f.path + "' 2>/dev/null");
            const std::string info(out.begin(), out.end());
            EXPECT_NE(info.find("Image Width: " + std::to_string(c.width)), std::string::npos) << info;
        }

        img2 got(4, 4, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        std::fill(got.px.begin(), got.px.end(), 0x5A);
        int r = 0;
        const callcost::cost cost = callcost::of([&] { r = tif_r(got.get(), f.c(), nullptr, c.mode); });
        EXPECT_EQ(r, QV_EDATA);
        EXPECT_EQ(got.px, bytes(16, 0x5A));
        if (callcost::bounded) {
            EXPECT_LT(cost.cpu_seconds, 0.1);
            EXPECT_LT(cost.peak_rise_kib, 64 * 1024);
        }
    }
}

// A truncated file opens, but its missing rows are reported, also when the
// pixels are seen through a colour view.
TEST(IoRead, TruncatedFileIsAnError)
{
    img2 src(16, 16, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    src.fill(9);
    tmp f("short.bmp");
    ASSERT_EQ(bmp_w(src.get(), f.c()), 0);
    ASSERT_EQ(::truncate(f.c(), 54 + 16 * 48 * 2), 0);
    img2 grey(16, 16, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    EXPECT_EQ(bmp_r(grey.get(), f.c(), nullptr, 0), QV_EDATA);
    img2 col(16, 16, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    EXPECT_EQ(bmp_r(col.get(), f.c(), nullptr, 0), QV_EDATA);
    // Missing files and wrong formats: the opener's status.
    EXPECT_EQ(bmp_r(col.get(), "/nonexistent/x.bmp", nullptr, 0), QV_EOPENREAD);
    EXPECT_EQ(tif_r(col.get(), f.c(), nullptr, 0), QV_EDATA);
}

// Palette files: indices and palette delivered (result 1), indices alone
// without a palette image, colours (here seen as grey) with bit 0x100.
TEST(IoRead, PaletteDelivery)
{
    struct pal_case {
        const char *name;
        int bits;  // index bits of the file
    };
    for (const pal_case pc : {pal_case{"tif", 8}, pal_case{"bmp", 4}, pal_case{"avi", 8}}) {
        SCOPED_TRACE(pc.name);
        const int n = 1 << pc.bits, w = 13, h = 6;
        img2 idx(w, h, QVIM_UINT8, pc.bits, 1, QVIM_HINT_GREY);
        idx.fill(21);
        for (auto &v : idx.px) v = static_cast<uint8_t>(v % n);
        img2 pal(n, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        pal.fill(22);
        tmp f(std::string("pal.") + pc.name);
        const std::string name = pc.name;
        if (name == "tif") {
            ASSERT_EQ(qvio8_tifwrite(nullptr, idx.get(), pal.get(), f.c(), 8, 8, 0, nullptr), 0);
        } else if (name == "bmp") {
            ASSERT_EQ(qvio8_bmpwrite(nullptr, idx.get(), pal.get(), f.c(), 4, nullptr), 0);
        } else {
            alignas(8) qvimage3 v;
            ASSERT_EQ(qvimage_def3from2(&v, idx.get(), 0), 0);
            qvimfileinfo rec{};
            ASSERT_EQ(qvio8_aviwriteseq(nullptr, &v, pal.get(), f.c(), 8, &rec), 0);
        }
        auto read = [&](qvimage *img, qvimage *p, int mode) {
            if (name == "tif") return qvio8_tifread(nullptr, img, p, f.c(), 0, nullptr, mode);
            if (name == "bmp") return qvio8_bmpread(nullptr, img, p, f.c(), nullptr, mode);
            return qvio8_aviread(nullptr, img, p, f.c(), 0, nullptr, mode);
        };
        // Destinations with the file's index bits take the indices unscaled.
        img2 got(w, h, QVIM_UINT8, pc.bits, 1, QVIM_HINT_GREY), gotpal(n, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(read(got.get(), gotpal.get(), 0), 1);
        EXPECT_EQ(got.px, idx.px);
        EXPECT_EQ(gotpal.px, pal.px);

        img2 plain(w, h, QVIM_UINT8, pc.bits, 1, QVIM_HINT_GREY);
        EXPECT_EQ(read(plain.get(), nullptr, 0), 0);
        EXPECT_EQ(plain.px, idx.px);

        // The colours: the palette looked up, then seen as grey.
        img2 colour(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB), grey(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        for (size_t i = 0; i < idx.px.size(); ++i)
            for (int k = 0; k < 3; ++k) colour.px[3 * i + k] = pal.px[3 * idx.px[i] + k];
        ASSERT_EQ(qvip8_copycolorconvert(nullptr, colour.get(), grey.get(), 0, QVIM_HINT_GREY, 0, 0), 0);
        img2 expanded(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        EXPECT_EQ(read(expanded.get(), nullptr, 0x100), 0);
        EXPECT_EQ(expanded.px, grey.px);
        img2 rgb(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(read(rgb.get(), gotpal.get(), 0), 0);  // a colour destination takes no palette
        EXPECT_EQ(rgb.px, colour.px);

        // 8-bit indices and a 256-entry palette stay consistent: index
        // i << (8 - bits) finds the entry of i.
        img2 wide(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), widepal(256, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(read(wide.get(), widepal.get(), 0), 1);
        for (size_t i = 0; i < idx.px.size(); ++i) {
            ASSERT_EQ(wide.px[i], idx.px[i] << (8 - pc.bits)) << i;
            for (int k = 0; k < 3; ++k) ASSERT_EQ(widepal.px[3 * wide.px[i] + k], pal.px[3 * idx.px[i] + k]);
        }

        // Palette images must have 3 integer pixies.
        img2 pal4(n, 1, QVIM_UINT8, 8, 4, QVIM_HINT_RGBPAD), palf(n, 1, QVIM_FLOAT, 0, 3, QVIM_HINT_RGB);
        EXPECT_EQ(read(got.get(), pal4.get(), 0), QV_EARG);
        EXPECT_EQ(read(got.get(), palf.get(), 0), QV_EARG);
    }
}

// Sequences: planes start + i of the file into planes i, stage marks
// (i + 1, -n), a stop at the file's last frame.
TEST(IoSequence, PlanesAndStageMarks)
{
    const int w = 12, h = 5;
    img3 src(w, h, 3, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    src.fill(31);
    qvimfileinfo rec{};
    struct seq_case {
        const char *name;
        int (*write)(qvimage3 *, const char *, const qvimfileinfo *);
        int (*read)(qvabort *, qvimage3 *, const char *, int);
    };
    const seq_case cases[] = {
        {"tif", [](qvimage3 *i, const char *p, const qvimfileinfo *) { return qvio8_tifwriteseq(nullptr, i, nullptr, p, 8, 8, 0, nullptr); },
         [](qvabort *a, qvimage3 *i, const char *p, int s) { return qvio8_tifreadseq(a, i, nullptr, p, s, nullptr, 0); }},
        {"pgm", [](qvimage3 *i, const char *p, const qvimfileinfo *) { return qvio8_pgmwriteseq(nullptr, i, p, 8, 0, nullptr); },
         [](qvabort *a, qvimage3 *i, const char *p, int s) { return qvio8_pgmreadseq(a, i, p, s, nullptr, 0); }},
        {"avi", [](qvimage3 *i, const char *p, const qvimfileinfo *r) { return qvio8_aviwriteseq(nullptr, i, nullptr, p, 8, r); },
         [](qvabort *a, qvimage3 *i, const char *p, int s) { return qvio8_avireadseq(a, i, nullptr, p, s, nullptr, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tmp f(std::string("seq.") + c.name);
        ASSERT_EQ(c.write(src.get(), f.c(), &rec), 0);

        img3 dst(w, h, 4, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        std::fill(dst.px.begin(), dst.px.end(), 0x77);
        abort_rec ab;
        EXPECT_EQ(c.read(ab.rec(), dst.get(), f.c(), 0), 0);
        const std::vector<std::pair<int, int>> marks{{1, -3}, {2, -3}, {3, -3}};
        EXPECT_EQ(ab.marks(), marks);
        for (int z = 0; z < 3; ++z) EXPECT_EQ(dst.frame(z), src.frame(z)) << z;
        EXPECT_EQ(dst.frame(3), bytes(dst.plane(), 0x77));

        // From frame 1 into two planes, then a start beyond the last frame.
        img3 two(w, h, 2, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        abort_rec ab2;
        EXPECT_EQ(c.read(ab2.rec(), two.get(), f.c(), 1), 0);
        EXPECT_EQ(two.frame(0), src.frame(1));
        EXPECT_EQ(two.frame(1), src.frame(2));
        EXPECT_EQ(ab2.marks().size(), 2u);
        std::fill(two.px.begin(), two.px.end(), 0x11);
        EXPECT_EQ(c.read(nullptr, two.get(), f.c(), 5), 0);
        EXPECT_EQ(two.px, bytes(two.px.size(), 0x11));
        EXPECT_EQ(c.read(nullptr, two.get(), f.c(), -1), QV_EARG);
    }
    // One AVI frame into a two-dimensional image.
    tmp f("frame.avi");
    ASSERT_EQ(qvio8_aviwriteseq(nullptr, src.get(), nullptr, f.c(), 8, &rec), 0);
    img2 one(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvio8_aviread(nullptr, one.get(), nullptr, f.c(), 2, nullptr, 0), 0);
    EXPECT_EQ(one.px, src.frame(2));
    img2 f1(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvio8_pgmread(nullptr, f1.get(), f.c(), -1, nullptr, 0), QV_EARG);
}

// The entry ask: a nonzero first answer returns the second answer and
// touches nothing.
TEST(IoEntry, AbortAtEntry)
{
    img2 img(8, 8, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    tmp f("entry.bmp");
    abort_rec ab(-3);
    EXPECT_EQ(qvio8_bmpwrite(ab.rec(), img.get(), nullptr, f.c(), 8, nullptr), -3);
    EXPECT_EQ(ab.calls.size(), 2u);
    EXPECT_FALSE(f.exists());
    abort_rec ab2(5);
    EXPECT_EQ(qvio8_tifread(ab2.rec(), img.get(), nullptr, "/nonexistent", 0, nullptr, 0), 5);
    abort_rec ab3(7);
    EXPECT_EQ(qvio8_pgmread(ab3.rec(), img.get(), "/nonexistent", -1, nullptr, 0), 7);
}

// A negative mode reads the first image of an icon file; low byte 'n'
// resizes it by nearest neighbour.
TEST(IoRead, IconByNegativeMode)
{
    const int n = 8;
    img2 idx(n, n, QVIM_UINT8, 4, 1, QVIM_HINT_GREY);
    for (int i = 0; i < n * n; ++i) idx.px[i] = static_cast<uint8_t>((i * 7 + i / n) & 15);
    std::string ico;
    auto u16 = [&](uint32_t v) { ico += char(v & 255); ico += char(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    u16(0), u16(1), u16(1);                                        // header: icon, one image
    ico += char(n), ico += char(n), ico += char(16), ico += char(0);  // 16 colours
    u16(1), u16(4), u32(40 + 64 + n * 4 + n * 4), u32(22);
    u32(40), u32(n), u32(2 * n), u16(1), u16(4);                   // bitmap header, doubled height
    for (int k = 0; k < 6; ++k) u32(0);
    for (int c = 0; c < 16; ++c) u32(0x00010203u * static_cast<uint32_t>(c));
    for (int y = n - 1; y >= 0; --y)                                // bottom-up 4-bit rows
        for (int x = 0; x < n; x += 2) ico += char(idx.px[y * n + x] << 4 | idx.px[y * n + x + 1]);
    ico += std::string(static_cast<size_t>(n) * 4, '\0');           // AND mask
    tmp f("first.ico");
    put(f.path, ico);

    img2 got(5, 3, QVIM_UINT8, 4, 1, QVIM_HINT_GREY), want(5, 3, QVIM_UINT8, 4, 1, QVIM_HINT_GREY);
    ASSERT_EQ(qvip8_copyinterpnearest(nullptr, idx.get(), want.get(), 0, 0), 0);
    EXPECT_EQ(qvio8_bmpread(nullptr, got.get(), nullptr, f.c(), nullptr, INT32_MIN | 'n'), 0);
    EXPECT_EQ(got.px, want.px);
    qvimfileinfo info;
    ASSERT_EQ(qvio8_fileinfo(f.c(), &info, 0, 0), 0);
    EXPECT_EQ(std::string(info.type, 3), "ico");
    qvio8_fileinfodone(&info);
    // The same file is no bitmap.
    EXPECT_EQ(qvio8_bmpread(nullptr, got.get(), nullptr, f.c(), nullptr, 'n'), QV_EDATA);
}

// A 32-bit BMP read into a destination of four pixies with hint RGB pad
// writes the first three components of each pixel and keeps the fourth as
// the caller set it, whatever the element type, wherever the destination's
// buffer starts and whatever its pitch: every byte the read must not write
// (the pads, the bytes between and around the rows) is compared with the
// caller's, the others with the aligned read's.
TEST(IoRead, PadBytesKeptOnEveryLayout)
{
    // 2 x 1 pixels (blue, green, red, fourth): 10 20 30 119, 40 50 60 119.
    const unsigned char small[] = {
        0x42, 0x4d, 0x3e, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0x20, 0, 0,
        0,    0,    0,    8, 0, 0, 0, 0x13, 0x0b, 0, 0, 0x13, 0x0b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 119, 40,
        50,   60,   119};
    tmp f("pad.bmp");
    put(f.path, std::string(reinterpret_cast<const char *>(small), sizeof small));
    // 7 x 3 pixels of other bytes (a row that lands elsewhere shows), rows
    // bottom up as most files store them.
    tmp g("pad7.bmp");
    {
        std::string b(reinterpret_cast<const char *>(small), 54);
        b[2] = static_cast<char>(54 + 7 * 3 * 4);
        b[18] = 7;
        b[22] = 3;
        b[34] = static_cast<char>(7 * 3 * 4);
        for (int i = 0; i < 7 * 3 * 4; ++i) b.push_back(static_cast<char>(i * 29 + 3));
        put(g.path, b);
    }
    struct file_case {
        const char *path;
        int w, h;
    };
    const file_case files[] = {{f.c(), 2, 1}, {g.c(), 7, 3}};
    struct dest {
        int type, bits;
    };
    const dest dests[] = {{QVIM_UINT8, 8},  {QVIM_UINT16, 16}, {QVIM_UINT16, 12},
                          {QVIM_UINT32, 32}, {QVIM_FLOAT, 0},   {QVIM_DOUBLE, 0}};
    constexpr unsigned char fill = 0xA5;
    for (const file_case &fc : files)
        for (const dest &d : dests) {
            const int eb = static_cast<int>(qvimdatasize(static_cast<uint32_t>(d.type)));
            const int row = fc.w * 4 * eb;
            // The bytes of a read at `offset` past a 64-byte boundary with
            // `extra` bytes after each row, row bytes packed for comparison;
            // the pad elements and the bytes outside the rows checked here.
            auto read = [&](int offset, int extra, std::vector<unsigned char> &rows) {
                SCOPED_TRACE(testing::Message() << fc.path << " type " << d.type << " bits " << d.bits << " offset "
                                                << offset << " extra " << extra);
                const int pitch = row + extra;
                std::vector<unsigned char> store(static_cast<size_t>(pitch) * fc.h + 128, fill);
                const auto a = reinterpret_cast<uintptr_t>(store.data());
                unsigned char *base = store.data() + (64 - a % 64) % 64 + offset;
                qvimage im;
                const qvxy dims{fc.w, fc.h};
                ASSERT_EQ(qvimage_memory(&im, base, &dims, pitch, d.type, d.bits, 4, QVIM_HINT_RGBPAD, 0), 0);
                if (d.type == QVIM_FLOAT || d.type == QVIM_DOUBLE) im.data.place.maximum = 1.0f;
                ASSERT_EQ(qvio8_bmpread(nullptr, &im, nullptr, fc.path, nullptr, 0), 0);
                rows.clear();
                for (size_t i = 0; i < store.size(); ++i) {
                    const ptrdiff_t off = store.data() + i - base;
                    const bool in_row = off >= 0 && off < static_cast<ptrdiff_t>(pitch) * fc.h && off % pitch < row;
                    if (!in_row) {
                        ASSERT_EQ(store[i], fill) << "byte " << off << " outside the rows";
                        continue;
                    }
                    rows.push_back(store[i]);
                    const bool pad = (off % pitch) % (4 * eb) >= 3 * eb;
                    if (pad) {
                        EXPECT_EQ(store[i], fill) << "pad byte " << off;
                    }
                }
            };
            std::vector<unsigned char> want, got;
            read(0, 0, want);
            if (d.type == QVIM_UINT8 && fc.w == 2) {
                const std::vector<unsigned char> first = {30, 20, 10, fill, 60, 50, 40, fill};
                EXPECT_EQ(want, first);
            }
            for (const auto &[offset, extra] : {std::pair{1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 3}, {2, 2}, {4, 4}}) {
                read(offset, extra, got);
                EXPECT_EQ(got, want) << "offset " << offset << " extra " << extra;
            }
        }
}

// Every reader, every element type, the same size and both resizes: a read
// into a destination of four pixies with hint RGB pad gives in its first
// three components what a read of the same file into an RGB destination
// gives, and leaves the fourth of each pixel as the caller set it (a refused
// read leaves every byte). Files of three components reach the pad
// destination through the colour bit, a 32-bit BMP as it is; the sequence
// readers keep the pads of every plane.
TEST(IoRead, RgbPadFourthKeptByEveryReader)
{
    const int w = 5, h = 4;
    img2 src(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    src.fill(23);
    img2 src4(w, h, QVIM_UINT8, 8, 4, QVIM_HINT_BGRPAD);
    src4.fill(29);
    tmp tif("pads.tif"), bmp("pads.bmp"), bmp32("pads32.bmp"), ppm("pads.ppm"), avi("pads.avi"), jpg("pads.jpg");
    ASSERT_EQ(tif_w(src.get(), tif.c()), 0);
    ASSERT_EQ(bmp_w(src.get(), bmp.c()), 0);
    ASSERT_EQ(qvimage_bmpwrite(nullptr, src4.get(), nullptr, bmp32.c(), nullptr, 0, nullptr, 0, 0, 1), 0);
    ASSERT_EQ(pgm_w(src.get(), ppm.c()), 0);
    ASSERT_EQ(avi_w(src.get(), avi.c()), 0);
    ASSERT_EQ(qvio8_jpegwrite(nullptr, src.get(), nullptr, jpg.c(), 8, nullptr), 0);
    using reader = int (*)(qvimage *, const char *, int);
    struct file_case {
        const char *name;
        const tmp &file;
        reader read;
    };
    const file_case files[] = {
        {"tif", tif, [](qvimage *i, const char *p, int m) { return tif_r(i, p, nullptr, m); }},
        {"bmp", bmp, [](qvimage *i, const char *p, int m) { return bmp_r(i, p, nullptr, m); }},
        {"bmp32", bmp32, [](qvimage *i, const char *p, int m) { return bmp_r(i, p, nullptr, m); }},
        {"ppm", ppm, [](qvimage *i, const char *p, int m) { return pgm_r(i, p, nullptr, m); }},
        {"avi", avi, [](qvimage *i, const char *p, int m) { return avi_r(i, p, nullptr, m); }},
        {"jpeg", jpg, [](qvimage *i, const char *p, int m) { return qvio8_jpegread(nullptr, i, nullptr, p, nullptr, m); }},
    };
    struct dest {
        int type, bits;
    };
    const dest dests[] = {{QVIM_UINT8, 8},  {QVIM_UINT16, 16}, {QVIM_UINT16, 12},
                          {QVIM_UINT32, 32}, {QVIM_FLOAT, 0},   {QVIM_DOUBLE, 0}};
    struct step {
        int mode, dw, dh;
    };
    const step steps[] = {{0x100, w, h}, {0x100 | 'n', 7, 6}, {0x100, 7, 6}, {0x100 | 'n', 3, 2}};
    auto real = [](qvimage *im, int type) {
        if (type == QVIM_FLOAT || type == QVIM_DOUBLE) im->data.place.maximum = 255.0f;
    };
    for (const file_case &fc : files)
        for (const dest &d : dests)
            for (const step &st : steps) {
                SCOPED_TRACE(testing::Message() << fc.name << " type " << d.type << " bits " << d.bits << " mode "
                                                << st.mode << " to " << st.dw << " x " << st.dh);
                const size_t es = qvimdatasize(static_cast<uint32_t>(d.type)), n = size_t(st.dw) * st.dh;
                img2 rgb(st.dw, st.dh, d.type, d.bits, 3, QVIM_HINT_RGB);
                real(rgb.get(), d.type);
                const int rs = fc.read(rgb.get(), fc.file.c(), st.mode);
                img2 pad(st.dw, st.dh, d.type, d.bits, 4, QVIM_HINT_RGBPAD);
                real(pad.get(), d.type);
                pad.fill(31);
                const bytes before = pad.px;
                const int rp = fc.read(pad.get(), fc.file.c(), st.mode);
                if (rp < 0) {
                    EXPECT_EQ(pad.px, before) << "refused with " << rp;
                    continue;
                }
                ASSERT_EQ(rp, rs);
                for (size_t i = 0; i < n; ++i) {
                    const auto p = pad.px.begin() + static_cast<long>(i * 4 * es);
                    const auto c = rgb.px.begin() + static_cast<long>(i * 3 * es);
                    ASSERT_TRUE(std::equal(p, p + 3 * static_cast<long>(es), c)) << "colour of pixel " << i;
                    const auto b = before.begin() + static_cast<long>((i * 4 + 3) * es);
                    ASSERT_TRUE(std::equal(p + 3 * static_cast<long>(es), p + 4 * static_cast<long>(es), b))
                        << "fourth of pixel " << i;
                }
            }

    // A destination that maps no rows (lines through its ioread and iorite) keeps
    // them as well, and gets the same colours.
    for (const dest &d : {dests[0], dests[1], dests[4]}) {
        SCOPED_TRACE(testing::Message() << "unmapped type " << d.type);
        img2 mapped(w, h, d.type, d.bits, 4, QVIM_HINT_RGBPAD), inner(w, h, d.type, d.bits, 4, QVIM_HINT_RGBPAD);
        real(mapped.get(), d.type);
        real(inner.get(), d.type);
        mapped.fill(43);
        inner.fill(43);
        ASSERT_EQ(bmp_r(mapped.get(), bmp32.c(), nullptr, 0), 0);
        unmapped u(inner.get());
        ASSERT_EQ(bmp_r(&u.rec, bmp32.c(), nullptr, 0), 0);
        EXPECT_EQ(inner.px, mapped.px);
    }

    // Two pages read as planes, through the sequence loop.
    tmp seq("padseq.tif");
    img2 page1(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    page1.fill(37);
    ASSERT_EQ(qvio8_tifwrite(nullptr, src.get(), nullptr, seq.c(), 8, 8, 0, nullptr), 0);
    ASSERT_EQ(qvio8_tifwrite(nullptr, page1.get(), nullptr, seq.c(), 8, 8, 1, nullptr), 0);
    for (const step &st : {steps[0], steps[1]}) {
        SCOPED_TRACE(testing::Message() << "sequence mode " << st.mode);
        img3 rgb(st.dw, st.dh, 2, QVIM_UINT16, 12, 3, QVIM_HINT_RGB);
        ASSERT_EQ(qvio8_tifreadseq(nullptr, rgb.get(), nullptr, seq.c(), 0, nullptr, st.mode), 0);
        img3 pad(st.dw, st.dh, 2, QVIM_UINT16, 12, 4, QVIM_HINT_RGBPAD);
        pad.fill(41);
        const bytes before = pad.px;
        ASSERT_EQ(qvio8_tifreadseq(nullptr, pad.get(), nullptr, seq.c(), 0, nullptr, st.mode), 0);
        for (size_t i = 0; i < pad.px.size() / 8; ++i) {
            EXPECT_TRUE(std::equal(pad.px.begin() + static_cast<long>(i * 8), pad.px.begin() + static_cast<long>(i * 8 + 6),
                                   rgb.px.begin() + static_cast<long>(i * 6)))
                << "colour of pixel " << i;
            EXPECT_EQ(pad.px[i * 8 + 6], before[i * 8 + 6]) << "fourth of pixel " << i;
            EXPECT_EQ(pad.px[i * 8 + 7], before[i * 8 + 7]) << "fourth of pixel " << i;
        }
    }
}

// Large reads go band by band where no abort callback watches them: the same
// bytes as the one copy a callback that never stops gets, over several bands
// and their last short one, from a file window and into a destination window
// off the origin, with the fourth components kept.
TEST(IoRead, RgbPadBandsMatchOneCopy)
{
    const int fw = 1030, fh = 29;
    img2 src(fw, fh, QVIM_UINT8, 8, 4, QVIM_HINT_BGRPAD);
    src.fill(47);
    tmp f("bands32.bmp");
    ASSERT_EQ(qvimage_bmpwrite(nullptr, src.get(), nullptr, f.c(), nullptr, 0, nullptr, 0, 0, 1), 0);
    struct dest {
        int type, bits;
    };
    for (const dest &d : {dest{QVIM_UINT16, 12}, dest{QVIM_FLOAT, 0}})
        for (const bool windows : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << d.type << (windows ? " windows" : ""));
            const int w = windows ? 1021 : fw, h = windows ? 25 : fh;
            img2 banded(fw + 3, fh + 2, d.type, d.bits, 4, QVIM_HINT_RGBPAD),
                watched(fw + 3, fh + 2, d.type, d.bits, 4, QVIM_HINT_RGBPAD);
            for (img2 *i : {&banded, &watched}) {
                if (d.type == QVIM_FLOAT) i->get()->data.place.maximum = 255.0f;
                i->fill(53);
                ASSERT_EQ(qvimage_setwind(i->get(), windows ? 2 : 0, windows ? 1 : 0, (windows ? 2 : 0) + w,
                                          (windows ? 1 : 0) + h),
                          0);
            }
            const bytes before = banded.px;
            const qvxywind fwin{{5, 3}, {5 + w, 3 + h}};
            abort_rec never;
            ASSERT_EQ(qvio8_bmpread(nullptr, banded.get(), nullptr, f.c(), windows ? &fwin : nullptr, 0), 0);
            ASSERT_EQ(qvio8_bmpread(never.rec(), watched.get(), nullptr, f.c(), windows ? &fwin : nullptr, 0), 0);
            EXPECT_EQ(banded.px, watched.px);
            EXPECT_NE(banded.px, before);
            const size_t es = qvimdatasize(static_cast<uint32_t>(d.type));
            for (size_t i = 0; i < banded.px.size() / (4 * es); ++i)
                ASSERT_TRUE(std::equal(banded.px.begin() + static_cast<long>((4 * i + 3) * es),
                                       banded.px.begin() + static_cast<long>((4 * i + 4) * es),
                                       before.begin() + static_cast<long>((4 * i + 3) * es)))
                    << "fourth of pixel " << i;
            EXPECT_EQ(banded.get()->window.nw.y, windows ? 1 : 0);
            EXPECT_EQ(banded.get()->window.se.y, (windows ? 1 : 0) + h);
        }
}
