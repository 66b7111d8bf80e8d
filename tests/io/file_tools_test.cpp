// The front ends against the standard tools: files our writers make are
// accepted and decoded by the tools to the expected pixels; files the tools
// make are read into each kind of destination as the tools decode them, and
// identified as the tools describe them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "qv_colour_views.h"
#include "qv_io.h"
#include "qv_status.h"
#include "tests/io/file_io_support.hpp"

using namespace iot;

namespace {

// Smooth shading with a little texture (JPEG-friendly), 3 components.
void shade(img2 &img, int comps)
{
    const int w = img->window.se.x, h = img->window.se.y;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c) {
                // The value stays between 38 and 218, so the cast cannot overflow. The terms in c
                // shift the phase, which makes the components differ and lets a swapped order show
                // up.
                const double v = 128 + 90 * std::sin(0.11 * x + 1.3 * c) * std::cos(0.07 * y - 0.5 * c);
                img.px[(static_cast<size_t>(y) * w + x) * comps + c] = static_cast<uint8_t>(v);
            }
}

// The tool's error output is dropped to keep messages out of the test log. A failing command is
// only recorded here, so callers assert the component count before they compare pixels.
pnm tool_ppm(const std::string &cmd)
{
    bool ok = false;
    const bytes out = run(cmd + " 2>/dev/null", &ok);
    EXPECT_TRUE(ok) << cmd;
    return parse_pnm(out);
}

// Binary PPM: a text header with the maximum value 255, then the samples unseparated, red first.
// The vector must hold exactly w * h * 3 bytes.
std::string raw_ppm(int w, int h, const bytes &rgb)
{
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(rgb.begin(), rgb.end());
}

}  // namespace

// Our files through the tools: BGR images arrive red first, RGB as they are.
TEST(IoTools, ToolsDecodeOurFiles)
{
    need_tool("convert");
    need_tool("tiffinfo");
    need_tool("ffprobe");
    need_tool("fitsverify");
    // With an odd width of 19 a row takes 57 bytes, which is no multiple of four, so the row
    // padding of BMP is exercised too.
    const int w = 19, h = 11;
    img2 bgr(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR), rgb(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    bgr.fill(41);
    // Both images hold the same bytes and differ only in their hint, so the expected pixels
    // differ: swapped for bgr, unchanged for rgb. The sizes are equal, which keeps the storage
    // that rgb's descriptor refers to.
    rgb.px = bgr.px;
    const bytes red_first = swap13(bgr.px);
    struct ours {
        const char *ext;
        const char *check;  // a tool that must accept the file
        // Every writer gets both images and picks one. The lambdas capture nothing, so they
        // convert to plain function pointers.
        int (*write)(qvimage *bgr, qvimage *rgb, const char *path);
    };
    const ours cases[] = {
        {"tif", "tiffinfo", [](qvimage *b, qvimage *, const char *p) { return qvio8_tifwrite(nullptr, b, nullptr, p, 8, 8, 0, nullptr); }},
        {"bmp", "identify", [](qvimage *b, qvimage *, const char *p) { return qvio8_bmpwrite(nullptr, b, nullptr, p, 8, nullptr); }},
        {"pcx", "identify", [](qvimage *b, qvimage *, const char *p) { return qvio8_pcxwrite(nullptr, b, nullptr, p, 8, nullptr); }},
        {"tga", "identify", [](qvimage *, qvimage *r, const char *p) { return qvio8_tgawrite(nullptr, r, nullptr, p, 0, 0); }},
        {"ppm", "identify", [](qvimage *b, qvimage *, const char *p) { return qvio8_pgmwrite(nullptr, b, p, 8, 0, nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ext);
        tmp f(std::string("ours.") + c.ext);
        ASSERT_EQ(c.write(bgr.get(), rgb.get(), f.c()), 0);
        bool ok = false;
        run(std::string(c.check) + " '" + f.path + "' >/dev/null 2>&1", &ok);
        EXPECT_TRUE(ok);
        // Converting each format to 8-bit PPM on standard output leaves a single layout to parse
        // and compare.
        const pnm p = tool_ppm("convert '" + f.path + "' -depth 8 ppm:-");
        ASSERT_EQ(p.comps, 3);
        // The TGA case writes the RGB image: its components are red first already.
        EXPECT_EQ(p.px, std::string(c.ext) == "tga" ? rgb.px : red_first);
    }

    // Index images with palettes: the tools see the palette's colours.
    img2 idx(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), pal(256, 1, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    pal.fill(42);
    struct indexed {
        const char *ext;
        int bits;  // index bits written
        int (*write)(qvimage *i, qvimage *p, const char *path, int bits);
    };
    const indexed pals[] = {
        {"tif", 8, [](qvimage *i, qvimage *p, const char *f, int b) { return qvio8_tifwrite(nullptr, i, p, f, b, 8, 0, nullptr); }},
        {"bmp", 1, [](qvimage *i, qvimage *p, const char *f, int b) { return qvio8_bmpwrite(nullptr, i, p, f, b, nullptr); }},
        {"pcx", 4, [](qvimage *i, qvimage *p, const char *f, int b) { return qvio8_pcxwrite(nullptr, i, p, f, b, nullptr); }},
        {"tga", 8, [](qvimage *i, qvimage *p, const char *f, int) { return qvio8_tgawrite(nullptr, i, p, f, 0, 0); }},
    };
    for (const auto &c : pals) {
        SCOPED_TRACE(std::string("palette ") + c.ext);
        // The number of palette entries the index width can address: 2 for bmp, 16 for pcx, 256
        // for tif and tga.
        const int n = 1 << c.bits;
        bytes ids = pattern(idx.px.size(), 43);
        // The remainder keeps each index inside the palette part in use; with 4 bits, 200 becomes
        // 8.
        for (size_t i = 0; i < ids.size(); ++i) idx.px[i] = static_cast<uint8_t>(ids[i] % n);
        // One palette serves all the cases, so its window is set anew in each round. The bytes in
        // pal.px stay where they are, and the lookup below can go on using 3 * v.
        qvimage_setwind(pal.get(), 0, 0, n, 1);
        idx->data.use.bitsused = static_cast<uint32_t>(c.bits);
        tmp f(std::string("pal.") + c.ext);
        ASSERT_EQ(c.write(idx.get(), pal.get(), f.c(), c.bits), 0);
        const pnm p = tool_ppm("convert '" + f.path + "' -depth 8 ppm:-");
        ASSERT_EQ(p.comps, 3);
        bytes want;
        // Counting k down turns the BGR entry into red, green, blue: index 5 yields bytes 17, 16
        // and 15 of the palette.
        for (uint8_t v : idx.px)
            for (int k = 2; k >= 0; --k) want.push_back(pal.px[3 * v + k]);
        // A TIFF ColorMap holds 16-bit entries (v << 8): the tool's 16-to-8
        // bit scaling may land one below.
        EXPECT_LE(max_diff(p.px, want), std::string(c.ext) == "tif" ? 1 : 0);
    }

    // JPEG through djpeg: close to the source at high quality.
    img2 smooth(32, 24, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    // Smooth content keeps the JPEG loss small; the noise of fill() would not stay within the
    // tolerance below.
    shade(smooth, 3);
    tmp j("ours.jpg");
    ASSERT_EQ(qvio8_jpegwrite2(nullptr, smooth.get(), nullptr, j.c(), 8, 0, 1, 1, 950, 0, 0, 0, 0, nullptr,
                               nullptr, nullptr), 0);
    const pnm dj = tool_ppm("djpeg -pnm '" + j.path + "'");
    ASSERT_EQ(dj.comps, 3);
    // djpeg delivers red first, so the BGR source is swapped before the comparison.
    EXPECT_LE(max_diff(dj.px, swap13(smooth.px)), 12);

    // FITS accepted by the verifier (16-bit, bits in use 12).
    img2 u16(9, 7, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
    // The pattern sets bits over the full 16-bit range, so the reduction to 12 bits on writing
    // really changes the samples.
    u16.fill(3);
    tmp ft("ours.fits");
    ASSERT_EQ(qvio8_fitswrite(nullptr, u16.get(), nullptr, ft.c(), 12, nullptr, nullptr, nullptr, nullptr), 0);
    const bytes fv = run("fitsverify -q '" + ft.path + "' 2>&1");
    // The verifier's whole output is attached to the failure message, as the search for OK alone
    // would not tell what it disliked.
    EXPECT_NE(std::string(fv.begin(), fv.end()).find("OK"), std::string::npos) << std::string(fv.begin(), fv.end());
    // astropy's decoding: the samples at 12 bits, rows in image order.
    bool ok = false;
    // FITS stores big-endian samples; the conversion to '<u2' makes the output little-endian, the
    // byte order of the expected data built below.
    const bytes ap = run("/usr/bin/python3 -c \"import sys; from astropy.io import fits; "
                         "sys.stdout.buffer.write(fits.getdata(sys.argv[1]).astype('<u2').tobytes())\" '" +
                             ft.path + "' 2>/dev/null",
                         &ok);
    // A Python module is not a command that can be looked up beforehand, so its presence shows
    // only after the script has run.
    if (!ok) tooltest::end_for_missing_tool("astropy (python3-astropy)");
    bytes want(u16.px.size());
    for (size_t i = 0; i < want.size(); i += 2) {
        // Joins the low and high byte and keeps the top 12 bits: bytes 0x34 0x12 form 0x1234,
        // which becomes 0x123 and is stored as 0x23 0x01.
        const unsigned v = (u16.px[i] | u16.px[i + 1] << 8) >> 4;
        want[i] = static_cast<uint8_t>(v);
        want[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    EXPECT_EQ(ap, want);

    // AVI: three BGR frames, counted by ffprobe, decoded by ffmpeg.
    img3 seq(w, h, 3, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    seq.fill(8);
    tmp a("ours.avi");
    // The braces zero all the fields that are not set here. AVI expresses the frame rate as rate /
    // scale, here 25 frames per second.
    qvimfileinfo rec{};
    rec.fmt.avi.rate = 25;
    rec.fmt.avi.scale = 1;
    ASSERT_EQ(qvio8_aviodmlwriteseq(nullptr, seq.get(), nullptr, a.c(), 8, &rec), 0);
    const bytes n = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                        "-of csv=p=0 '" + a.path + "'");
    // atoi stops at the newline after the number and returns 0 for empty output, so a failed
    // ffprobe fails the check as well.
    EXPECT_EQ(std::atoi(std::string(n.begin(), n.end()).c_str()), 3);
    qvimfileinfo info;
    ASSERT_EQ(qvio8_fileinfo(a.c(), &info, 0, 0), 0);
    EXPECT_EQ(info.images, 3);
    // Only the first three characters are compared, so nothing is assumed about what follows them
    // in the field.
    EXPECT_EQ(std::string(info.type, 3), "avi");
    // Release comes after the last use of info; each successful qvio8_fileinfo in these tests is
    // paired with this call.
    qvio8_fileinfodone(&info);
    const bytes raw = run("ffmpeg -v error -i '" + a.path + "' -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
    // ffmpeg writes the frames back to back without row padding, the same layout as seq.px.
    // Equality therefore covers frame order, row order and component order together.
    EXPECT_EQ(raw, seq.px);
}

// Tool files through our readers into grey, BGR (colour bit) and 16-bit
// destinations, and identified as the tools describe them.
TEST(IoTools, OurReadersDecodeToolFiles)
{
    need_tool("convert");
    need_tool("cjpeg");
    need_tool("ffmpeg");
    const int w = 23, h = 13;
    img2 src(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    src.fill(17);
    img2 grey(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    // The expected grey comes from the library's own conversion of the source, so the readers must
    // arrive at the same bytes when they convert while reading.
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, src.get(), grey.get(), 0, QVIM_HINT_GREY, 0, 0), 0);
    tmp ppm("tool.ppm");
    put(ppm.path, raw_ppm(w, h, src.px));

    struct theirs {
        // make is a printf format with exactly two %s, the source first and the made file second.
        // A null magick skips the comparison with identify.
        const char *ext, *make, *magick;
        int (*read)(qvimage *img, const char *path, int mode);
    };
    const theirs cases[] = {
        {"tif", "convert '%s' -compress lzw '%s'", "TIFF",
         [](qvimage *i, const char *p, int m) { return qvio8_tifread(nullptr, i, nullptr, p, 0, nullptr, m); }},
        {"bmp", "convert '%s' BMP3:'%s'", "BMP3",
         [](qvimage *i, const char *p, int m) { return qvio8_bmpread(nullptr, i, nullptr, p, nullptr, m); }},
        {"ppm", "pnmtopnm < '%s' > '%s'", "PPM",
         [](qvimage *i, const char *p, int m) { return qvio8_pgmread(nullptr, i, p, 0, nullptr, m); }},
        {"avi", "ffmpeg -v error -y -i '%s' -c:v rawvideo -pix_fmt bgr24 '%s'", nullptr,
         [](qvimage *i, const char *p, int m) { return qvio8_aviread(nullptr, i, nullptr, p, 0, nullptr, m); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ext);
        tmp f(std::string("made.") + c.ext);
        char cmd[512];
        std::snprintf(cmd, sizeof cmd, c.make, ppm.c(), f.c());
        ASSERT_EQ(std::system((std::string(cmd) + " 2>/dev/null").c_str()), 0) << cmd;

        img2 bgr(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        // Mode 0x100 goes with the three-component destination, 0 with the grey one. LZW, BMP, PPM
        // and raw video lose nothing, so the pixels must match exactly.
        EXPECT_EQ(c.read(bgr.get(), f.c(), 0x100), 0);
        EXPECT_EQ(bgr.px, swap13(src.px));
        img2 g(w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        EXPECT_EQ(c.read(g.get(), f.c(), 0), 0);
        EXPECT_EQ(g.px, grey.px);

        if (!c.magick) continue;
        // identify prints one line per image; head keeps the first, whose %n already gives the
        // number of images.
        const bytes id = run("identify -format '%m %w %h %n\\n' '" + f.path + "' 2>/dev/null | head -1");
        char magick[16] = {};
        int iw = 0, ih = 0, in = 0;
        // The width 15 leaves room for the terminator in magick. Fewer than four converted fields,
        // as with empty output, end the test here.
        ASSERT_EQ(std::sscanf(std::string(id.begin(), id.end()).c_str(), "%15s %d %d %d", magick, &iw, &ih, &in), 4);
        // Three letters are enough to tell the formats apart and let BMP and BMP3 count as equal.
        EXPECT_EQ(std::string(magick).substr(0, 3), std::string(c.magick).substr(0, 3));
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(f.c(), &info, 0, 0), 0);
        EXPECT_EQ(info.width, iw);
        EXPECT_EQ(info.height, ih);
        EXPECT_EQ(info.images, in);
        qvio8_fileinfodone(&info);
    }

    // cjpeg's file read into RGB equals djpeg's decoding but for rounding;
    // into a 16-bit grey destination it is scaled to 16 bits.
    img2 smooth(40, 24, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    shade(smooth, 3);
    tmp sp("smooth.ppm"), j("tool.jpg");
    put(sp.path, raw_ppm(40, 24, smooth.px));
    // Sampling 1x1 keeps the colour components at full resolution, so the two decoders cannot
    // differ in how they enlarge them.
    ASSERT_EQ(std::system(("cjpeg -quality 90 -sample 1x1 '" + sp.path + "' > '" + j.path + "'").c_str()), 0);
    const pnm dj = tool_ppm("djpeg -pnm '" + j.path + "'");
    img2 got(40, 24, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_jpegread(nullptr, got.get(), nullptr, j.c(), nullptr, 0), 0);
    // Both sides decode the same file, so the compression loss cancels out and only small
    // arithmetic differences remain.
    EXPECT_LE(max_diff(got.px, dj.px), 2);
    img2 gj(40, 24, QVIM_UINT8, 8, 1, QVIM_HINT_GREY), gwant(40, 24, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    // The expected grey is made from the decoded RGB image, not from smooth. That takes the JPEG
    // loss out of the comparison, and the direct grey read can be held to exact equality.
    ASSERT_EQ(qvip8_copycolorconvert(nullptr, got.get(), gwant.get(), 0, QVIM_HINT_GREY, 0, 0), 0);
    EXPECT_EQ(qvio8_jpegread(nullptr, gj.get(), nullptr, j.c(), nullptr, 0), 0);
    EXPECT_EQ(gj.px, gwant.px);
    qvimfileinfo info;
    ASSERT_EQ(qvio8_fileinfo(j.c(), &info, 0, 0), 0);
    EXPECT_EQ(std::string(info.type, 3), "jpg");
    qvio8_fileinfodone(&info);
}
