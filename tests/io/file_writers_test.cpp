// The writer front ends: argument rules of the free-bits and 8-bit families,
// what reaches the files (bits, layouts), the init / add / done sequences,
// file identification, and 0 bits in use read as the element's width by every
// writer, dump, display and print.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "qv_avi.h"
#include "qv_bmp.h"
#include "qv_colour_views.h"
#include "qv_copy_ops.h"
#include "qv_display.h"
#include "qv_dumps.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_jpeg.h"
#include "qv_pcx.h"
#include "qv_pnm.h"
#include "qv_print.h"
#include "qv_status.h"
#include "qv_tga.h"
#include "qv_tiff.h"
#include "tests/io/file_io_support.hpp"
#include "tests/reference_switch.hpp"

using namespace iot;

namespace {

// A failed identification is recorded without ending the test, and the trace shows the path. The
// record comes back by value, so whatever its text pointers refer to becomes the caller's to
// release with qvio8_fileinfodone.
qvimfileinfo info_of(const char *path)
{
    qvimfileinfo info;
    EXPECT_EQ(qvio8_fileinfo(path, &info, 0, 0), 0) << path;
    return info;
}

// The length is capped at 4 characters, so a tag that fills its field without a terminating zero
// still gives a proper string. A shorter tag such as "tif" stops at its zero.
std::string type_of(const qvimfileinfo &i) { return std::string(i.type, strnlen(i.type, 4)); }

}  // namespace

// Bits of the free-bits family: sign rule, limits, real images as they are.
TEST(IoWrite, FreeBitsRules)
{
    img2 u8(9, 4, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), fl(9, 4, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY);
    // Sixteen entries are what 4-bit indices can address, so this palette fits the last case of
    // the table, where a palette image is written at 4 bits.
    img2 pal(16, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    u8.fill(1);
    struct bits_case {
        qvimage *img;
        qvimage *palette;
        int bits;
        int status;
        // Compared just for the cases that succeed; the refused ones carry 0 here as a filler.
        int filebits;  // BitsPerSample of the page written
    };
    // The integer image has 8 bits in use. Positive counts may go below that (4 is accepted),
    // while a negative count must not: -16 and -8 pass, -4 is refused. 65 is above the limit, and
    // 0 is refused for integers but accepted for the float image, whose page then holds 32 bits
    // per sample. A float image together with a palette is refused.
    const bits_case cases[] = {
        {u8.get(), nullptr, 16, 0, 16},  {u8.get(), nullptr, -16, 0, 16}, {u8.get(), nullptr, 4, 0, 4},
        {u8.get(), nullptr, -4, QV_EARG, 0}, {u8.get(), nullptr, 65, QV_EARG, 0}, {u8.get(), nullptr, 0, QV_EARG, 0},
        {u8.get(), nullptr, -8, 0, 8},   {fl.get(), nullptr, 0, 0, 32},   {fl.get(), pal.get(), 8, QV_EARG, 0},
        {u8.get(), pal.get(), 4, 0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        tmp f("bits.tif");
        EXPECT_EQ(qvio8_tifwrite(nullptr, c.img, c.palette, f.c(), c.bits, 8, 0, nullptr), c.status);
        // A refused call must leave no file behind, so the arguments have to be checked before the
        // file is created. This also needs a path that holds nothing from the previous case.
        EXPECT_EQ(f.exists(), c.status == 0);
        if (c.status != 0) continue;
        qvimfileinfo info = info_of(f.c());
        EXPECT_EQ(info.fmt.tiff.bitspersample[0], c.filebits);
        EXPECT_EQ(info.fmt.tiff.colormap, c.palette ? 1 : 0);
        qvio8_fileinfodone(&info);
    }
    // Positive bits scale the values to the new width; negative bits keep
    // them (only the container grows).
    for (int bits : {16, -16}) {
        tmp t("scale.tif");
        ASSERT_EQ(qvio8_tifwrite(nullptr, u8.get(), nullptr, t.c(), bits, 8, 0, nullptr), 0);
        img2 back(9, 4, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
        ASSERT_EQ(qvio8_tifread(nullptr, back.get(), nullptr, t.c(), 0, nullptr, 0), 0);
        // The image has 9 x 4 = 36 pixels of one sample, and the index runs straight through them,
        // which relies on rows stored without padding.
        for (int i = 0; i < 36; ++i) {
            // Puts a 16-bit sample together from two bytes, low byte first, so the loop expects a
            // little-endian host. The shift binds tighter than the |, hence no parentheses.
            const unsigned v = back.px[2 * i] | back.px[2 * i + 1] << 8;
            // For a pixel of 0x12, writing with 16 bits must read back as 0x1200, and writing with
            // -16 as 0x0012.
            ASSERT_EQ(v, bits > 0 ? u8.px[i] << 8u : u8.px[i]) << bits << " " << i;
        }
    }
    // Each call given this path is meant to fail, both the TIFF ones and the PGM ones further
    // down, so a single existence check after them covers the whole group.
    tmp f("page.tif");
    // Page numbers start at 0, so -1 is an argument error, as is the missing image in the next
    // call.
    EXPECT_EQ(qvio8_tifwrite(nullptr, u8.get(), nullptr, f.c(), 8, 8, -1, nullptr), QV_EARG);
    EXPECT_EQ(qvio8_tifwrite(nullptr, nullptr, nullptr, f.c(), 8, 8, 0, nullptr), QV_EARG);
    // PBM/PGM/PPM: limit 16, four pixies only with RGB pad, integers only.
    img2 bgrx(5, 3, QVIM_UINT8, 8, 4, QVIM_HINT_BGRPAD), rgbx(5, 3, QVIM_UINT8, 8, 4, QVIM_HINT_RGBPAD);
    img2 two(5, 3, QVIM_UINT8, 8, 2, QVIM_HINT_UNKNOWN);
    rgbx.fill(5);
    EXPECT_EQ(qvio8_pgmwrite(nullptr, u8.get(), f.c(), 17, 0, nullptr), QV_EARG);
    EXPECT_EQ(qvio8_pgmwrite(nullptr, bgrx.get(), f.c(), 8, 0, nullptr), QV_EPIXIES);
    EXPECT_EQ(qvio8_pgmwrite(nullptr, two.get(), f.c(), 8, 0, nullptr), QV_EPIXIES);
    EXPECT_EQ(qvio8_pgmwrite(nullptr, fl.get(), f.c(), 8, 0, nullptr), QV_ETYPE);
    EXPECT_FALSE(f.exists());
    tmp p("rgbx.ppm");
    ASSERT_EQ(qvio8_pgmwrite(nullptr, rgbx.get(), p.c(), 8, 0, nullptr), 0);
    img2 back(5, 3, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_pgmread(nullptr, back.get(), p.c(), 0, nullptr, 0), 0);
    // The 15 pixels are 3 samples wide in the file and 4 in the source, so the two indices advance
    // at different rates: pixel 2 compares samples 6 to 8 with samples 8 to 10. The fourth sample
    // is the pad and never reaches the file.
    for (int i = 0; i < 15; ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(back.px[3 * i + k], rgbx.px[4 * i + k]);
    // A 16-bit image written with 12 bits keeps its samples' values scaled.
    img2 u16(4, 2, QVIM_UINT16, 16, 1, QVIM_HINT_GREY), r16(4, 2, QVIM_UINT16, 12, 1, QVIM_HINT_GREY);
    u16.fill(8);
    tmp q("u16.pgm");
    ASSERT_EQ(qvio8_pgmwrite(nullptr, u16.get(), q.c(), 12, 0, nullptr), 0);
    ASSERT_EQ(qvio8_pgmread(nullptr, r16.get(), q.c(), 0, nullptr, 0), 0);
    const uint16_t *a = reinterpret_cast<const uint16_t *>(u16.px.data());
    const uint16_t *b = reinterpret_cast<const uint16_t *>(r16.px.data());
    // The target was made with 12 bits in use, the same as the file, so the read adds no scaling
    // of its own. What remains is the writer's step from 16 to 12 bits: 0xABCD must come back as
    // 0x0ABC.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], a[i] >> 4) << i;
}

// The 8-bit family: bit sets per format, -21 / -19 / -1 in this order, BMP
// converting other colour layouts to RGB.
TEST(IoWrite, EightBitFamilyRules)
{
    img2 g(6, 4, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), rgb(6, 4, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    img2 two(6, 4, QVIM_UINT8, 8, 2, 0), fl(6, 4, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY);
    // A palette needs three samples per entry to be a colour table; this one has two and serves
    // the case where the image is fine and the palette is not.
    img2 pal2(4, 1, QVIM_UINT8, 8, 2, 0);
    tmp f("eight");
    struct rule {
        const char *what;
        int status;
        // Holds the result of the call itself. The writers run while the table is being
        // initialised, in the order listed, and the loop afterwards just compares.
        int got;
    };
    const rule rules[] = {
        {"bmp bits 2", QV_EARG, qvio8_bmpwrite(nullptr, g.get(), nullptr, f.c(), 2, nullptr)},
        {"bmp two pixies", QV_EPIXIES, qvio8_bmpwrite(nullptr, two.get(), nullptr, f.c(), 8, nullptr)},
        {"bmp float", QV_ETYPE, qvio8_bmpwrite(nullptr, fl.get(), nullptr, f.c(), 3, nullptr)},
        {"bmp palette of 2", QV_EARG, qvio8_bmpwrite(nullptr, g.get(), pal2.get(), f.c(), 8, nullptr)},
        {"pcx rgb bits 3", QV_EARG, qvio8_pcxwrite(nullptr, rgb.get(), nullptr, f.c(), 3, nullptr)},
        {"pcx float", QV_ETYPE, qvio8_pcxwrite(nullptr, fl.get(), nullptr, f.c(), 8, nullptr)},
        {"tga two pixies", QV_EPIXIES, qvio8_tgawrite(nullptr, two.get(), nullptr, f.c(), 0, 0)},
        {"jpeg bits 10", QV_EARG, qvio8_jpegwrite(nullptr, g.get(), nullptr, f.c(), 10, nullptr)},
        {"jpeg two pixies", QV_EPIXIES, qvio8_jpegwrite(nullptr, two.get(), nullptr, f.c(), 8, nullptr)},
        {"jpeg float", QV_ETYPE, qvio8_jpegwrite(nullptr, fl.get(), nullptr, f.c(), 8, nullptr)},
    };
    for (const auto &r : rules) EXPECT_EQ(r.got, r.status) << r.what;
    // All the refused calls shared this one path, so a file here would mean that one of them had
    // opened its output before checking its arguments.
    EXPECT_FALSE(f.exists());

    // bits 4: a 4-bit bitmap; a YCrCb image goes to the file as RGB.
    tmp b4("b4.bmp");
    ASSERT_EQ(qvio8_bmpwrite(nullptr, g.get(), nullptr, b4.c(), 4, nullptr), 0);
    qvimfileinfo info = info_of(b4.c());
    EXPECT_EQ(info.fmt.bmp.bitcount, 4);
    img2 ycc(6, 4, QVIM_UINT8, 8, 3, QVIM_HINT_YCRCB), want(6, 4, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    ycc.fill(12);
    // The expected pixels come from the library's own colour conversion. The writers must
    // therefore give the same result as a conversion done by hand, to the last bit, which can be
    // asked because the bitmap stores these samples without loss.
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, ycc.get(), want.get(), 0, QVIM_HINT_RGB, 0, 0), 0);
    tmp yb("ycc.bmp");
    ASSERT_EQ(qvio8_bmpwrite(nullptr, ycc.get(), nullptr, yb.c(), 8, nullptr), 0);
    info = info_of(yb.c());
    // Three samples of 8 bits make 24 bits per pixel, which shows that the colour image was not
    // reduced to grey or to a palette.
    EXPECT_EQ(info.fmt.bmp.bitcount, 24);
    img2 got(6, 4, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_bmpread(nullptr, got.get(), nullptr, yb.c(), nullptr, 0), 0);
    EXPECT_EQ(got.px, want.px);
    // The AVI writers convert it too (the colour view serves YCrCb).
    tmp ya("ycc.avi");
    alignas(8) qvimage3 v;
    // The sequence writer takes a three-dimensional image, so the flat one is described as a
    // sequence first; its picture is then read back as frame 0.
    ASSERT_EQ(qvimage_def3from2(&v, ycc.get(), 0), 0);
    // An all-zero record is enough for this writer, but a record must be there: a null pointer is
    // an argument error, as the test of the argument forms checks.
    qvimfileinfo rec{};
    ASSERT_EQ(qvio8_aviwriteseq(nullptr, &v, nullptr, ya.c(), 8, &rec), 0);
    img2 gota(6, 4, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_aviread(nullptr, gota.get(), nullptr, ya.c(), 0, nullptr, 0), 0);
    EXPECT_EQ(gota.px, want.px);
}

// jpegwrite2 and aviwriteseq2 write what the record forms write.
TEST(IoWrite, ArgumentFormsEqualRecordForms)
{
    img2 rgb(16, 8, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    rgb.fill(2);
    tmp a("a.jpg"), b("b.jpg");
    ASSERT_EQ(qvio8_jpegwrite2(nullptr, rgb.get(), nullptr, a.c(), 8, 1, 300, 300, 750, 0, 0, 0, 0, "hello",
                               nullptr, nullptr), 0);
    qvimfileinfo rec;
    // The fields not set below have to be zero, because the argument form passes 0 for the
    // matching values and the two files are compared byte for byte.
    std::memset(&rec, 0, sizeof rec);
    rec.fmt.jpeg.quality = 750;
    rec.fmt.jpeg.densityunit = 1;
    rec.fmt.jpeg.xdensity = rec.fmt.jpeg.ydensity = 300;
    // The record just points at this local array, so the array has to stay alive until the write
    // has returned.
    char text[] = "hello";
    rec.text[0] = text;
    ASSERT_EQ(qvio8_jpegwrite(nullptr, rgb.get(), nullptr, b.c(), 8, &rec), 0);
    // cmp prints nothing and exits with 0 when the files are equal, so "same" is the entire
    // output. A difference or an absent file breaks the && and the comparison fails.
    EXPECT_EQ(run("cmp '" + a.path + "' '" + b.path + "' && echo same"), bytes({'s', 'a', 'm', 'e', '\n'}));
    qvimfileinfo ji = info_of(a.c());
    EXPECT_EQ(ji.fmt.jpeg.xdensity, 300);
    ASSERT_NE(ji.text[0], nullptr);
    qvio8_fileinfodone(&ji);
    // Releasing the record also resets its text pointer, so no stale pointer is left for the
    // caller to follow.
    EXPECT_EQ(ji.text[0], nullptr);

    img3 seq(8, 4, 2, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    seq.fill(3);
    tmp c("c.avi"), d("d.avi");
    ASSERT_EQ(qvio8_aviwriteseq2(nullptr, seq.get(), nullptr, c.c(), 8, 25, 1, 1000, 2000, 0, 0, 0, 0), 0);
    // The record is used again for another format. Clearing it drops the JPEG settings and the
    // pointer to the text before the AVI fields are filled in.
    std::memset(&rec, 0, sizeof rec);
    rec.fmt.avi.rate = 25;
    rec.fmt.avi.scale = 1;
    rec.fmt.avi.xppm = 1000;
    rec.fmt.avi.yppm = 2000;
    ASSERT_EQ(qvio8_aviwriteseq(nullptr, seq.get(), nullptr, d.c(), 8, &rec), 0);
    EXPECT_EQ(run("cmp '" + c.path + "' '" + d.path + "' && echo same"), bytes({'s', 'a', 'm', 'e', '\n'}));
    tmp e("e.avi");
    EXPECT_EQ(qvio8_aviwriteseq(nullptr, seq.get(), nullptr, e.c(), 8, nullptr), QV_EARG);
    EXPECT_FALSE(e.exists());
}

// Blue-first colour images go to the JPEG writer without a view swapping their
// pixels: the files are the bytes the swapping view gave (the reference switch
// keeps the view) and the bytes of the same pixels stored red first, for widths
// around the block size, a window, and 16-bit pixels written at 8 bits.
TEST(IoWrite, BlueFirstJpegIsTheFileOfTheSwappedPixels)
{
    // Gives an empty result when the file can't be opened. Two unreadable files would therefore
    // compare equal, which is why the size is checked before the contents are.
    auto read_bytes = [](const std::string &path) {
        bytes b;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return b;
        // The character is kept as an int so that a byte of 0xFF, which each JPEG marker begins
        // with, is not mistaken for EOF.
        for (int ch; (ch = std::fgetc(f)) != EOF;) b.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
        return b;
    };
    struct cas {
        int w, h, type, x0, y0;
    };
    // JPEG blocks are 8 pixels wide: 37 leaves a remainder of 5, 8 is exactly one block, and 17
    // leaves a remainder of 1. The third case moves the window's corner to (3, 5), so the first
    // pixel used is not the first one stored.
    for (const cas &c : {cas{37, 13, QVIM_UINT8, 0, 0}, cas{8, 8, QVIM_UINT8, 0, 0}, cas{50, 20, QVIM_UINT8, 3, 5},
                         cas{17, 9, QVIM_UINT16, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " type " << c.type << " at " << c.x0);
        const int bits = c.type == QVIM_UINT16 ? 16 : 8;
        img2 bgr(c.w, c.h, c.type, bits, 3, QVIM_HINT_BGR), rgb(c.w, c.h, c.type, bits, 3, QVIM_HINT_RGB);
        bgr.fill(static_cast<uint32_t>(c.w));
        const size_t es = bits / 8;
        // Swaps whole samples and not single bytes, so the byte order inside a sample survives.
        // With 16-bit samples es is 2 and a pixel takes 6 bytes: bytes 4 and 5 go to 0 and 1,
        // bytes 2 and 3 stay, and bytes 0 and 1 go to 4 and 5.
        for (size_t i = 0; i < bgr.px.size(); i += 3 * es)
            for (size_t k = 0; k < es; ++k) {
                rgb.px[i + k] = bgr.px[i + 2 * es + k];
                rgb.px[i + es + k] = bgr.px[i + es + k];
                rgb.px[i + 2 * es + k] = bgr.px[i + k];
            }
        // Both images get the same window corner; otherwise the red-first file would show a
        // different part of the picture and could not match.
        for (img2 *m : {&bgr, &rgb}) {
            m->im.window.nw.x = c.x0;
            m->im.window.nw.y = c.y0;
        }
        qvimfileinfo rec{};
        rec.fmt.jpeg.quality = 900;
        tmp quick("q.jpg"), plain("p.jpg"), red("r.jpg");
        ASSERT_EQ(qvio8_jpegwrite(nullptr, bgr.get(), nullptr, quick.c(), 8, &rec), 0);
        qvtest::set_switch("QV_CODEC_REFERENCE", "1");
        // The result is kept and asserted after the switch is put back. An ASSERT here would leave
        // the function on failure with the switch still set, and later tests would run on the
        // reference path.
        const int r = qvio8_jpegwrite(nullptr, bgr.get(), nullptr, plain.c(), 8, &rec);
        qvtest::set_switch("QV_CODEC_REFERENCE", nullptr);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(qvio8_jpegwrite(nullptr, rgb.get(), nullptr, red.c(), 8, &rec), 0);
        const bytes q = read_bytes(quick.path);
        EXPECT_GT(q.size(), 100u);
        EXPECT_EQ(q, read_bytes(plain.path));
        EXPECT_EQ(q, read_bytes(red.path));
    }
}

// init / add / done of TIFF, PBM/PGM/PPM and AVI, with the handle rules.
TEST(IoWrite, Sequences)
{
    img2 a(7, 3, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), b(7, 3, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    a.fill(1);
    b.fill(2);
    qvimfileinfo rec{};
    // A handle that is not null, standing for a sequence already begun. The TIFF and PGM init
    // calls must refuse it, so that a running sequence is not overwritten.
    void *set = &rec;
    {
        tmp f("s.tif");
        void *h = nullptr;
        EXPECT_EQ(qvio8_tifwriteseqinit(nullptr, &set, f.c(), nullptr, nullptr, 0, 0, 0, nullptr), QV_EARG);
        // The handle is still null because no init has succeeded yet, so both add and done must
        // refuse it.
        EXPECT_EQ(qvio8_tifwriteseqadd(nullptr, &h, f.c(), a.get(), nullptr, 8, 8, nullptr), QV_EARG);
        EXPECT_EQ(qvio8_tifwriteseqdone(nullptr, &h, f.c()), QV_EARG);
        ASSERT_EQ(qvio8_tifwriteseqinit(nullptr, &h, f.c(), nullptr, nullptr, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(qvio8_tifwriteseqadd(nullptr, &h, f.c(), a.get(), nullptr, 8, 8, nullptr), 0);
        // -8 on an image with 8 bits in use keeps the values, so this page must read back exactly
        // like the one added with 8. The two signs may be mixed within one sequence.
        EXPECT_EQ(qvio8_tifwriteseqadd(nullptr, &h, f.c(), b.get(), nullptr, -8, 8, nullptr), 0);
        EXPECT_EQ(qvio8_tifwriteseqdone(nullptr, &h, f.c()), 0);
        // Done resets the caller's handle, which makes the variable fit for another init.
        EXPECT_EQ(h, nullptr);
        img3 back(7, 3, 2, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        EXPECT_EQ(qvio8_tifreadseq(nullptr, back.get(), nullptr, f.c(), 0, nullptr, 0), 0);
        EXPECT_EQ(back.frame(0), a.px);
        EXPECT_EQ(back.frame(1), b.px);
    }
    {
        tmp f("s.pgm");
        void *h = nullptr;
        EXPECT_EQ(qvio8_pgmwriteseqinit(nullptr, &set, f.c(), a.get(), 8, 0, nullptr, nullptr), QV_EARG);
        // Init takes an image but does not store it as a frame: a is added again below, and the
        // read finds a at frame 0 and b at frame 1.
        ASSERT_EQ(qvio8_pgmwriteseqinit(nullptr, &h, f.c(), a.get(), 8, 0, nullptr, nullptr), 0);
        EXPECT_EQ(qvio8_pgmwriteseqadd(nullptr, &h, f.c(), a.get(), 8, nullptr), 0);
        EXPECT_EQ(qvio8_pgmwriteseqadd(nullptr, &h, f.c(), b.get(), 8, nullptr), 0);
        EXPECT_EQ(qvio8_pgmwriteseqdone(nullptr, &h, f.c()), 0);
        img3 back(7, 3, 2, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        EXPECT_EQ(qvio8_pgmreadseq(nullptr, back.get(), f.c(), 0, nullptr, 0), 0);
        EXPECT_EQ(back.frame(0), a.px);
        EXPECT_EQ(back.frame(1), b.px);
    }
    // The two kinds of AVI file differ in their init call alone; add and done are shared, so one
    // body tests both.
    for (int odml = 0; odml < 2; ++odml) {
        tmp f("s.avi");
        void *h = nullptr;
        auto init = odml ? qvio8_aviodmlwriteseqinit : qvio8_aviwriteseqinit;
        // The last argument is too large here, and the refusal must leave h in a state from which
        // the next init, with 2, can succeed.
        EXPECT_EQ(init(nullptr, &h, f.c(), a.get(), nullptr, 8, &rec, 0x10000000L), QV_EARG);
        ASSERT_EQ(init(nullptr, &h, f.c(), a.get(), nullptr, 8, &rec, 2), 0);
        img2 two(7, 3, QVIM_UINT8, 8, 2, 0);
        // This add and the next are refused, one for the image's two pixies and one for the
        // missing record. Neither may count as a frame or damage the sequence: the file must end
        // up with exactly 2 images.
        EXPECT_EQ(qvio8_aviwriteseqadd(nullptr, &h, f.c(), two.get(), nullptr, 8, &rec), QV_EPIXIES);
        EXPECT_EQ(qvio8_aviwriteseqadd(nullptr, &h, f.c(), a.get(), nullptr, 8, nullptr), QV_EARG);
        EXPECT_EQ(qvio8_aviwriteseqadd(nullptr, &h, f.c(), a.get(), nullptr, 8, &rec), 0);
        EXPECT_EQ(qvio8_aviwriteseqadd(nullptr, &h, f.c(), b.get(), nullptr, 8, &rec), 0);
        EXPECT_EQ(qvio8_aviwriteseqdone(nullptr, &h, f.c()), 0);
        // The first done has used up the handle, so a second one is an argument error and not a
        // second close.
        EXPECT_EQ(qvio8_aviwriteseqdone(nullptr, &h, f.c()), QV_EARG);
        img3 back(7, 3, 2, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        EXPECT_EQ(qvio8_avireadseq(nullptr, back.get(), nullptr, f.c(), 0, nullptr, 0), 0);
        EXPECT_EQ(back.frame(0), a.px);
        EXPECT_EQ(back.frame(1), b.px);
        qvimfileinfo info = info_of(f.c());
        EXPECT_EQ(info.images, 2);
        qvio8_fileinfodone(&info);
    }
}

// FITS: strict reads, the pixie check after the colour step, real images.
TEST(IoFits, ReadAndWrite)
{
    img2 f32(6, 5, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY), back(6, 5, QVIM_FLOAT, 0, 1, QVIM_HINT_GREY);
    float *v = reinterpret_cast<float *>(f32.px.data());
    // The values run from -3.0 to 4.25 in steps of 0.25. Each has an exact float representation,
    // so the round trip can be compared byte for byte, negative values and zero included.
    for (int i = 0; i < 30; ++i) v[i] = 0.25f * static_cast<float>(i) - 3.0f;
    tmp f("r.fits");
    // 99 would be no valid width for integers. A real image is stored as it is, so the count must
    // not matter.
    ASSERT_EQ(qvio8_fitswrite(nullptr, f32.get(), nullptr, f.c(), 99, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qvio8_fitsread(nullptr, back.get(), nullptr, f.c(), nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(back.px, f32.px);

    img2 rgb(6, 5, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    rgb.fill(4);
    tmp c("c.fits");
    ASSERT_EQ(qvio8_fitswrite(nullptr, rgb.get(), nullptr, c.c(), 8, nullptr, nullptr, nullptr, nullptr), 0);
    img2 four(6, 5, QVIM_UINT8, 8, 4, QVIM_HINT_RGBPAD);
    // A known pattern in the target shows whether the refused read touched it. The pixies have to
    // be compared before the first sample is stored.
    std::fill(four.px.begin(), four.px.end(), 0x42);
    EXPECT_EQ(qvio8_fitsread(nullptr, four.get(), nullptr, c.c(), nullptr, nullptr, nullptr, 0), QV_EPIXIES);
    EXPECT_EQ(four.px, bytes(four.px.size(), 0x42));
    img2 same(6, 5, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_fitsread(nullptr, same.get(), nullptr, c.c(), nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(same.px, rgb.px);
    EXPECT_EQ(qvio8_fitswrite(nullptr, rgb.get(), nullptr, c.c(), -4, nullptr, nullptr, nullptr, nullptr), QV_EARG);
}

// Identification: the formats in their order, the stopping statuses, pages.
TEST(IoIdentify, FormatsAndStops)
{
    img2 g(10, 6, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), rgb(10, 6, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    g.fill(5);
    rgb.fill(6);
    tmp tif("id.tif"), bmp("id.bmp"), ppm("id.ppm"), pbm("id.pbm"), jpg("id.jpg"), fts("id.fits"), avi("id.avi"),
        txt("id.txt");
    ASSERT_EQ(qvio8_tifwrite(nullptr, g.get(), nullptr, tif.c(), 8, 8, 0, nullptr), 0);
    // The second call names page 1 of the same file and must add to it, not replace it; the page
    // count further down expects 2.
    ASSERT_EQ(qvio8_tifwrite(nullptr, g.get(), nullptr, tif.c(), 8, 8, 1, nullptr), 0);
    ASSERT_EQ(qvio8_bmpwrite(nullptr, rgb.get(), nullptr, bmp.c(), 8, nullptr), 0);
    ASSERT_EQ(qvio8_pgmwrite(nullptr, rgb.get(), ppm.c(), 8, 0, nullptr), 0);
    // One bit per sample makes the PGM writer produce a bitmap, which has to be identified as
    // "pbm".
    ASSERT_EQ(qvio8_pgmwrite(nullptr, g.get(), pbm.c(), 1, 0, nullptr), 0);
    ASSERT_EQ(qvio8_jpegwrite2(nullptr, g.get(), nullptr, jpg.c(), 8, 0, 1, 1, 500, 0, 0, 0, 0, "c", nullptr,
                               nullptr), 0);
    ASSERT_EQ(qvio8_fitswrite(nullptr, g.get(), nullptr, fts.c(), 8, nullptr, nullptr, nullptr, nullptr), 0);
    alignas(8) qvimage3 v;
    ASSERT_EQ(qvimage_def3from2(&v, g.get(), 0), 0);
    qvimfileinfo rec{};
    ASSERT_EQ(qvio8_aviwriteseq(nullptr, &v, nullptr, avi.c(), 8, &rec), 0);
    put(txt.path, "just some words\n");

    // The table holds pointers so that the tmp objects, which stand for files on disk, are not
    // copied.
    const std::pair<const tmp *, const char *> kinds[] = {{&tif, "tif"}, {&bmp, "bmp"}, {&ppm, "ppm"}, {&pbm, "pbm"},
                                                          {&jpg, "jpg"}, {&fts, "fts"}, {&avi, "avi"}};
    for (const auto &k : kinds) {
        qvimfileinfo info;
        std::memset(&info, 0xA5, sizeof info);  // whatever the caller's memory held
        ASSERT_EQ(qvio8_fileinfo(k.first->c(), &info, 0, 0), 0) << k.second;
        EXPECT_EQ(type_of(info), k.second);
        EXPECT_EQ(info.width, 10);
        EXPECT_EQ(info.height, 6);
        qvio8_fileinfodone(&info);
    }
    qvimfileinfo info;
    EXPECT_EQ(qvio8_fileinfo("/nonexistent/file", &info, 0, 0), QV_EOPENREAD);
    EXPECT_EQ(qvio8_fileinfo(txt.c(), &info, 0, 0), QV_EDATA);
    EXPECT_EQ(qvio8_fileinfo(nullptr, &info, 0, 0), QV_EDATA);
    // The file has pages 0 and 1, so asking for page 3 gives a data error and not an open error:
    // the file itself could be read.
    EXPECT_EQ(qvio8_fileinfo(tif.c(), &info, 3, 0), QV_EDATA);
    EXPECT_EQ(qvio8_fileinfo(tif.c(), nullptr, 0, 0), QV_EARG);
    // The test never sets this record itself. Releasing it works because the failed calls above
    // must leave it in a state that qvio8_fileinfodone can take.
    qvio8_fileinfodone(&info);

    qvimfileinfo many[4];
    std::memset(many, 0xA5, sizeof many);
    // The array has room for 4 records and the file has 2 pages. The return value counts the
    // pages, and the entries past them must be zeroed over the 0xA5 filling.
    EXPECT_EQ(qvio8_fileinfoN(tif.c(), many, 4, 0, 0), 2);
    const int64_t page = many[1].fmt.tiff.page;  // a packed field: copied, not bound
    EXPECT_EQ(page, 1);
    const qvimfileinfo zero{};
    EXPECT_EQ(std::memcmp(&many[2], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&many[3], &zero, sizeof zero), 0);
    for (auto &m : many) qvio8_fileinfodone(&m);
    EXPECT_EQ(qvio8_fileinfoN(jpg.c(), many, 4, 0, 0), 1);
    EXPECT_EQ(type_of(many[0]), "jpg");
    qvio8_fileinfodone(&many[0]);
    // Room for zero records is an argument error, even though the file is one that was just
    // identified.
    EXPECT_EQ(qvio8_fileinfoN(jpg.c(), many, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvio8_fileinfoN(txt.c(), many, 2, 0, 0), QV_EDATA);
    EXPECT_EQ(qvio8_fileinfoN("/nonexistent/file", many, 2, 0, 0), QV_EOPENREAD);
}

// ---- 0 bits in use ---------------------------------------------------------------

namespace {

// Clears every "YYYY:MM:DD HH:MM:SS" in the bytes (the TIFF DateTime a writer stamps).
void blank_time_stamps(bytes &b)
{
    // In the pattern a 'd' stands for any digit and the other characters for themselves. The
    // length leaves out the terminating zero, which gives 19 characters.
    static const char shape[] = "dddd:dd:dd dd:dd:dd";
    const size_t n = sizeof shape - 1;
    // The sum is compared with the size, as size minus n would wrap round for a buffer shorter
    // than the pattern. A match is overwritten with zeros and not removed, so later offsets stay
    // the same in both buffers.
    for (size_t i = 0; i + n <= b.size(); ++i) {
        size_t k = 0;
        while (k < n && (shape[k] == 'd' ? (b[i + k] >= '0' && b[i + k] <= '9') : b[i + k] == shape[k])) ++k;
        if (k == n) std::fill(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(i + n), 0);
    }
}

// Returns nothing when the file can't be opened; the caller checks for an empty result wherever a
// call has reported success.
bytes file_bytes(const char *path)
{
    bytes b;
    FILE *f = std::fopen(path, "rb");
    if (!f) return b;
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

// The bits in use the image was made with: 0, or its element's width.
int bits_of(const qvimage *img) { return static_cast<int>(img->data.use.bitsused); }

// m (made at its element's width: the memory image records 0 as the width)
// put at 0 bits in use when img is.
img2 &follow(const qvimage *img, img2 &m)
{
    // The field is changed after construction because passing 0 to the constructor would record
    // the full width. m is returned so that a fill can be chained to the call.
    if (bits_of(img) == 0) m->data.use.bitsused = 0;
    return m;
}

// u is the byte vector passed along with the print call. The stream may arrive in several pieces,
// so each one is appended.
int print_sink(void *u, const uint8_t *b, size_t n)
{
    static_cast<bytes *>(u)->insert(static_cast<bytes *>(u)->end(), b, b + n);
    return 0;
}

}  // namespace

// An integer image at 0 bits in use is the image at its element's width
// (8 x element size) for every call that reads its bits: the same status and
// the same file bytes, text, display lines or printer stream, for uint8,
// uint16 and uint32 wherever the call takes the type. `twin` is the same
// pixels at the other setting (sequences mix the two); palettes, look-up
// tables and displays follow the image's setting.
TEST(IoWrite, ZeroBitsInUseIsTheElementWidth)
{
    using run_fn = int (*)(qvimage *img, qvimage *twin, const char *path, bytes &out);
    // Each flag is a single bit, so sets of types can be joined with | and tested with &.
    enum : int { U8 = 1, U16 = 2, U32 = 4 };
    struct zero_case {
        const char *name;
        int pixies;
        int types;  // element types tried
        // May be smaller than the set above. "tifwrite -8" tries uint16 too, where -8 would cut 16
        // bits and is refused; such a pair must still give the same status at both settings.
        int ok;     // types whose full-width call must succeed
        // A plain function pointer, so the lambdas in the table capture nothing and get all they
        // need through the parameters. Output goes either to the file at path or into out.
        run_fn run;
    };
    static const zero_case cases[] = {
        // Front ends: scaling from the image's bits, the sign rule, palettes.
        {"tifwrite 16", 1, U8 | U16 | U32, U8 | U16 | U32,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvio8_tifwrite(nullptr, i, nullptr, p, 16, 8, 0, nullptr);
         }},
        {"tifwrite -8", 1, U8 | U16, U8,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvio8_tifwrite(nullptr, i, nullptr, p, -8, 8, 0, nullptr);
         }},
        {"tifwrite palette", 1, U8, U8,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             img2 pal(16, 1, QVIM_UINT16, 16, 3, QVIM_HINT_RGB);
             follow(i, pal).fill(21);
             return qvio8_tifwrite(nullptr, i, pal.get(), p, 8, 0, 0, nullptr);
         }},
        {"pgmwrite 16", 3, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *, const char *p, bytes &) { return qvio8_pgmwrite(nullptr, i, p, 16, 0, nullptr); }},
        {"bmpwrite", 1, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvio8_bmpwrite(nullptr, i, nullptr, p, 8, nullptr);
         }},
        {"jpegwrite", 3, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvio8_jpegwrite(nullptr, i, nullptr, p, 8, nullptr);
         }},
        {"pcxwrite", 1, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvio8_pcxwrite(nullptr, i, nullptr, p, 8, nullptr);
         }},
        {"fitswrite 16", 1, U8 | U16 | U32, U8 | U16 | U32,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvio8_fitswrite(nullptr, i, nullptr, p, 16, nullptr, nullptr, nullptr, nullptr);
         }},
        // The format writers, given the image itself.
        {"tiff", 1, U8 | U16 | U32, U8 | U16 | U32,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvimage_tiffwrite(nullptr, i, nullptr, p, nullptr, 0, 0, nullptr, 0, 0, 0);
         }},
        {"tiff palette", 1, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             img2 pal(256, 1, static_cast<int>(i->data.pixtype), 0, 3, QVIM_HINT_RGB);
             // The palette has the image's element type and is made at full width, then set to 0
             // when the image is. Both runs use the same fill number, so the setting is what
             // differs between them.
             follow(i, pal).fill(22);
             return qvimage_tiffwrite(nullptr, i, pal.get(), p, nullptr, 0, 0, nullptr, 0, 0, 0);
         }},
        {"pnm", 1, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvimage_pgmwrite(nullptr, i, p, nullptr, 0, 0, nullptr, 0, 0);
         }},
        {"bmp", 1, U8, U8,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvimage_bmpwrite(nullptr, i, nullptr, p, nullptr, 0, nullptr, 0, 0, 0);
         }},
        {"tga", 1, U8, U8,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvimage_tgawrite(nullptr, i, nullptr, p, nullptr, 0, 0, 0);
         }},
        {"pcx", 1, U8, U8,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvimage_pcxwrite(nullptr, i, nullptr, p, nullptr, 0, 0, 0);
         }},
        {"jpeg", 1, U8, U8,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvimage_jpegwrite(nullptr, i, p, nullptr, 0, nullptr);
         }},
        {"fits", 1, U8 | U16 | U32, U8 | U16 | U32,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             return qvimage_fitswrite(nullptr, i, nullptr, p, nullptr, 0, nullptr);
         }},
        {"avi", 1, U8, U8,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             qvimfileinfo rec{};
             rec.fmt.avi.rate = 25;
             rec.fmt.avi.scale = 1;
             void *h = nullptr;
             int r = qvimage_aviwriteinit(nullptr, &h, p, nullptr, 0, i, nullptr, &rec, 0, 0, 1, QVIM_AVI_KIND_AVI1);
             if (r < 0) return r;
             r = qvimage_aviwriteadd(nullptr, &h, p, nullptr, 0, i, nullptr, nullptr, 0, 0);
             // Done runs even when the add has failed, so the sequence is closed either way. The
             // add's error takes precedence in the returned status.
             const int d = qvimage_aviwritedone(nullptr, &h, p, nullptr, 0);
             return r < 0 ? r : d;
         }},
        // A read into the image: the file's 12 bits scaled to the image's bits.
        {"pgmread", 1, U8 | U16 | U32, U8 | U16 | U32,
         [](qvimage *i, qvimage *, const char *p, bytes &) {
             img2 src(13, 5, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
             src.fill(24);
             int r = qvio8_pgmwrite(nullptr, src.get(), p, 12, 0, nullptr);
             if (r == 0) r = qvio8_pgmread(nullptr, i, p, 0, nullptr, 0);
             // The pixels just read are dumped over the PGM file at the same path. The caller's
             // file comparison then compares what the read put into the image, not the 12-bit
             // source, which is alike in both runs.
             return r < 0 ? r : qvio8_binwrite(nullptr, i, p);
         }},
        // Dumps: text widths, bit-packed fields, a raw sequence of both settings.
        {"ascii", 1, U8 | U16 | U32, U8 | U16 | U32,
         [](qvimage *i, qvimage *, const char *p, bytes &) { return qvio8_asciiwrite(nullptr, i, p, 0, '\n', 0); }},
        {"bin1 bits", 1, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *, const char *p, bytes &) { return qvio8_bin1write(nullptr, i, p, QVDUMP_BITSUSED); }},
        {"bin sequence", 1, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *t, const char *p, bytes &) {
             void *h = nullptr;
             int r = qvio8_binwriteseqinit(nullptr, &h, p, i, QVDUMP_PACKED | QVDUMP_BITSUSED);
             if (r < 0) return r;
             r = qvio8_binwriteseqadd(nullptr, &h, p, i);
             // One frame comes from each setting: the first run writes full then zero, the second
             // zero then full. The pixels are the same, so the two files must be too.
             const int r2 = qvio8_binwriteseqadd(nullptr, &h, p, t);
             const int d = qvio8_binwriteseqdone(nullptr, &h, p);
             return r < 0 ? r : r2 < 0 ? r2 : d;
         }},
        // Displays (the display image at the same setting) and prints.
        {"display", 1, U8 | U16 | U32, U8 | U16 | U32,
         [](qvimage *i, qvimage *, const char *, bytes &out) {
             img2 disp(13, 5, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
             follow(i, disp);
             const int r = qvio8_vgadisplay(nullptr, i, nullptr, 6, '1', QVIO8_DISPLAY_DITHER, 0, disp.get(), nullptr,
                                            nullptr);
             // The pixels of the display image are the result here. With out filled, the caller
             // compares these bytes and reads no file.
             out = disp.px;
             return r;
         }},
        {"display lut", 1, U8 | U16, U8 | U16,
         [](qvimage *i, qvimage *, const char *, bytes &out) {
             const bool u16 = i->data.pixtype == QVIM_UINT16;
             img2 lut(256, 1, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
             follow(i, lut).fill(23);
             img2 disp(13, 5, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
             follow(i, disp);
             const int r = qvio8_vgadisplay(nullptr, i, lut.get(), 8, '1',
                                            u16 ? QVIO8_DISPLAY_PRELUT : QVIO8_DISPLAY_LUT, 0, disp.get(), nullptr,
                                            nullptr);
             out = disp.px;
             return r;
         }},
        {"print", 1, U8, U8,
         [](qvimage *i, qvimage *, const char *, bytes &out) {
             print_parms pp{};
             pp.orientation = 'p';
             pp.gamma = 1.0f;
             pp.method = "screen";
             pp.parameter = 20;
             pp.printer = "PostScript";
             pp.resolution = 300;
             return qvio8_print(nullptr, i, &pp, print_sink, &out);
         }},
    };
    struct type_case {
        int flag, type, width;
    };
    const type_case types[] = {{U8, QVIM_UINT8, 8}, {U16, QVIM_UINT16, 16}, {U32, QVIM_UINT32, 32}};
    for (const auto &c : cases)
        for (const auto &t : types) {
            // Skips the types the call is not tried with: a set of U8 | U16 is 3, and 3 & 4 is 0,
            // so uint32 is left out.
            if (!(c.types & t.flag)) continue;
            SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(t.type));
            img2 full(13, 5, t.type, t.width, c.pixies, c.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY);
            img2 zero(13, 5, t.type, t.width, c.pixies, c.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY);
            full.fill(7);
            zero.px = full.px;
            // Set after the pixels are copied, so the two images hold the same bytes and differ in
            // this one field.
            zero->data.use.bitsused = 0;
            tmp ff("zero_full.out"), fz("zero_zero.out");
            bytes of, oz;
            const int rf = c.run(full.get(), zero.get(), ff.c(), of);
            // The roles are exchanged, with the other image as the twin. Each run has its own path
            // and buffer, so the second can't overwrite the first one's result.
            const int rz = c.run(zero.get(), full.get(), fz.c(), oz);
            if (c.ok & t.flag) {
                EXPECT_GE(rf, 0);  // raw dumps answer 1
            }
            // Compared for failures as well: a call that refuses the type at full width has to
            // refuse it with the same status at 0.
            EXPECT_EQ(rz, rf);
            // An empty buffer means that the call wrote to its path, so the bytes to compare are
            // loaded from the two files.
            if (of.empty()) {
                of = file_bytes(ff.c());
                oz = file_bytes(fz.c());
            }
            // A TIFF writer stamps the time of writing: two writes a second apart differ there.
            blank_time_stamps(of);
            blank_time_stamps(oz);
            EXPECT_EQ(oz, of);
            if (rf >= 0) {
                // Without this check a call that reports success and writes nothing would pass, as
                // two empty results are equal.
                EXPECT_FALSE(of.empty());
            }
        }
}
