// PCX and TGA files: the writers' bytes (headers, run-length code, palettes,
// footer), their files read by netpbm and ImageMagick, stopped and refused
// writes; the PCX header check against our files, changed headers and the
// files netpbm and ImageMagick write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_test_util.hpp"
#include "qv_fileinfo.h"
#include "qv_pcx.h"
#include "qv_tga.h"

namespace {

using ftest::bytes;

uint32_t le16(const bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }

// Pixels of a binary PPM (maxval 255) as red, green, blue bytes.
bytes ppm_pixels(const bytes &ppm, int *w = nullptr, int *h = nullptr)
{
    int fields[3] = {}, k = 0;
    size_t i = 2;
    while (k < 3 && i < ppm.size()) {
        if (ppm[i] == '#') {
            while (i < ppm.size() && ppm[i] != '\n') ++i;
        } else if (ppm[i] >= '0' && ppm[i] <= '9') {
            while (i < ppm.size() && ppm[i] >= '0' && ppm[i] <= '9') fields[k] = fields[k] * 10 + (ppm[i++] - '0');
            ++k;
            continue;
        }
        ++i;
    }
    EXPECT_TRUE(ppm.size() > 2 && ppm[0] == 'P' && ppm[1] == '6');
    EXPECT_EQ(fields[2], 255);
    if (w) *w = fields[0];
    if (h) *h = fields[1];
    ++i;  // the single whitespace after the maxval
    return bytes(ppm.begin() + static_cast<long>(i < ppm.size() ? i : ppm.size()), ppm.end());
}

bytes tool_rgb(const std::string &cmd)
{
    bool ok = false;
    const bytes out = ftest::run(cmd, &ok);
    EXPECT_TRUE(ok) << cmd;
    return ok ? ppm_pixels(out) : bytes();
}

class ImageTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *t : {"pcxtoppm", "tgatoppm", "ppmtopcx", "convert"}) ftest::need_tool(t);
    }
};

// A grey or index image with values below 2^bits, or a colour image.
struct picture {
    int w, h, pixies, bits;
    bytes data;
    picture(int w_, int h_, int pixies_, int bits_, uint32_t seed = 3) : w(w_), h(h_), pixies(pixies_), bits(bits_)
    {
        data = ftest::pattern(size_t(w) * h * pixies, seed);
        for (auto &v : data) v &= uint8_t((1 << bits) - 1);
    }
    qvimage image() { return ftest::mem_image(data, w, h, QVIM_UINT8, bits, pixies, pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY); }
};

// ---- PCX ------------------------------------------------------------------

// Every depth with and without a palette image, three planes in both component
// orders, odd widths: netpbm and ImageMagick show our pixels.
TEST_F(ImageTools, PcxReadByNetpbmAndImageMagick)
{
    const std::string path = ftest::tmp_path("w.pcx");
    struct form {
        int pixies, bits;
        bool palette;
        int rgb;
    } forms[] = {{1, 1, false, 0}, {1, 1, true, 0}, {1, 2, true, 0}, {1, 4, false, 0}, {1, 4, true, 0},
                 {1, 8, false, 0}, {1, 8, true, 0}, {3, 8, false, 0}, {3, 8, false, 1}};
    for (const form &fm : forms) {
        SCOPED_TRACE(std::to_string(fm.pixies) + "x" + std::to_string(fm.bits) + (fm.palette ? " palette" : "") +
                     (fm.rgb ? " rgb" : ""));
        picture pic(fm.pixies == 1 ? 13 : 7, 5, fm.pixies, fm.bits);
        qvimage img = pic.image();
        const int entries = 1 << fm.bits;
        bytes paldata = ftest::pattern(size_t(entries) * 3, 99);  // red, green, blue
        qvimage pal = ftest::mem_image(paldata, entries, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        ASSERT_EQ(qvimage_pcxwrite(nullptr, &img, fm.palette ? &pal : nullptr, path.c_str(), nullptr, 0, fm.rgb, 0), 0);
        bytes want;
        for (size_t i = 0; i < size_t(pic.w) * pic.h; ++i) {
            if (fm.pixies == 3) {
                const uint8_t *p = pic.data.data() + 3 * i;
                want.insert(want.end(), {p[fm.rgb ? 2 : 0], p[1], p[fm.rgb ? 0 : 2]});
            } else if (fm.palette) {
                want.insert(want.end(), paldata.begin() + 3 * pic.data[i], paldata.begin() + 3 * pic.data[i] + 3);
            } else {
                const uint8_t g = uint8_t(pic.data[i] * 255 / (entries - 1));
                want.insert(want.end(), {g, g, g});
            }
        }
        EXPECT_EQ(tool_rgb("pcxtoppm '" + path + "'"), want);
        // ImageMagick reads 1-bit files with its own polarity.
        if (fm.bits > 1) {
            EXPECT_EQ(tool_rgb("convert '" + path + "' -depth 8 ppm:-"), want);
        }
        // Our header check takes our own files.
        qvimfileinfo info;
        ASSERT_EQ(qvimage_pcxinfo(&info, path.c_str(), nullptr, 0), 0);
        EXPECT_EQ(std::string(info.type), "pcx");
        EXPECT_EQ(info.images, 1);
        EXPECT_EQ(info.width, pic.w);
        EXPECT_EQ(info.height, 5);
        EXPECT_EQ(info.window.se.x, pic.w);
        EXPECT_EQ(info.data.pixies, fm.pixies);
        EXPECT_EQ(int(info.data.use.bitsused), fm.pixies == 3 ? 8 : fm.bits);
        EXPECT_EQ(info.data.colorhint, fm.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_PALETTE);
    }
    std::remove(path.c_str());
}

// The bytes: header fields, run-length code (runs of 63, bytes at or above
// 0xC0, runs across planes), padding to an even line, the trailer palette.
TEST(Pcx, WrittenBytes)
{
    const std::string path = ftest::tmp_path("b.pcx");
    // 100 bytes of 7 in one line: runs of 63 and 37.
    bytes sevens(100, 7);
    qvimage img = ftest::mem_image(sevens, 100, 1, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    ASSERT_EQ(qvimage_pcxwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, 0, 0), 0);
    bytes b = ftest::read_file(path);
    ASSERT_EQ(b.size(), 128u + 4 + 769);
    EXPECT_EQ(bytes(b.begin(), b.begin() + 4), (bytes{10, 5, 1, 8}));
    EXPECT_EQ(le16(b, 8), 99u);
    EXPECT_EQ(le16(b, 10), 0u);
    EXPECT_EQ(b[65], 1);
    EXPECT_EQ(le16(b, 66), 100u);
    EXPECT_EQ(bytes(b.begin() + 128, b.begin() + 132), (bytes{0xFF, 7, 0xE5, 7}));
    EXPECT_EQ(b[132], 0x0C);
    EXPECT_EQ(b[132 + 1 + 3 * 200], 200);  // grey ramp in the trailer

    // 0xC5 alone, then two single bytes; width 3 pads the line to 4 bytes.
    bytes three = {0xC5, 0x10, 0x20};
    img = ftest::mem_image(three, 3, 1, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    bytes paldata(256 * 3, 0);
    paldata[3 * 255] = 1, paldata[3 * 255 + 2] = 2;
    qvimage pal = ftest::mem_image(paldata, 256, 1, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    ASSERT_EQ(qvimage_pcxwrite(nullptr, &img, &pal, path.c_str(), nullptr, 0, 0, 1), 0);
    b = ftest::read_file(path);
    EXPECT_EQ(le16(b, 66), 4u);
    EXPECT_EQ(bytes(b.begin() + 128, b.begin() + 133), (bytes{0xC1, 0xC5, 0x10, 0x20, 0}));
    ASSERT_EQ(b.size(), 133u + 769);
    EXPECT_EQ(bytes(b.end() - 3, b.end()), (bytes{2, 0, 1}));  // prgb: stored red first

    // 1 bit, width 10: two bytes a line; a 4-bit palette lands in the header.
    bytes bitsrc = {1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    img = ftest::mem_image(bitsrc, 10, 2, QVIM_UINT8, 1, 1, QVIM_HINT_GREY);
    ASSERT_EQ(qvimage_pcxwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, 0, 0), 0);
    b = ftest::read_file(path);
    EXPECT_EQ(le16(b, 66), 2u);
    EXPECT_EQ(bytes(b.begin() + 16, b.begin() + 22), (bytes{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(bytes(b.begin() + 128, b.end()), (bytes{0xAA, 0xC1, 0xC0, 0xC2, 0}));
    EXPECT_EQ(b.size(), 133u);  // no trailer below 8 bits

    // Three planes of width 5: six bytes each, the sixth 0; at width 6 one run
    // crosses the planes.
    bytes rgb(15, 9);
    img = ftest::mem_image(rgb, 5, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    ASSERT_EQ(qvimage_pcxwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, 0, 0), 0);
    b = ftest::read_file(path);
    EXPECT_EQ(b[65], 3);
    EXPECT_EQ(le16(b, 66), 6u);
    EXPECT_EQ(bytes(b.begin() + 128, b.end()), (bytes{0xC5, 9, 0, 0xC5, 9, 0, 0xC5, 9, 0}));
    bytes rgb6(18, 9);
    img = ftest::mem_image(rgb6, 6, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    ASSERT_EQ(qvimage_pcxwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, 0, 0), 0);
    b = ftest::read_file(path);
    EXPECT_EQ(bytes(b.begin() + 128, b.end()), (bytes{0xC0 + 18, 9}));
    std::remove(path.c_str());
}

// Stops and refusals: a positive stop keeps the rows written (height cut,
// trailer written), a stop before any row and a negative one remove the file.
TEST_F(ImageTools, PcxStopsAndRefusals)
{
    const std::string path = ftest::tmp_path("s.pcx");
    picture pic(6, 4, 1, 8);
    qvimage img = pic.image();
    // Also through a 2-byte file window, which has dropped the header's window
    // by the time the height is patched.
    for (int bufsize : {0, 1}) {
        SCOPED_TRACE(bufsize);
        ftest::abort_rec pos(3, 3);  // (0,0), rows 0 and 1, then row 2 stops
        EXPECT_EQ(qvimage_pcxwrite(pos.rec(), &img, nullptr, path.c_str(), nullptr, bufsize, 0, 0), 3);
        bytes got = tool_rgb("pcxtoppm '" + path + "'");
        ASSERT_EQ(got.size(), 6u * 2 * 3);
        for (size_t i = 0; i < 12; ++i) EXPECT_EQ(got[3 * i], pic.data[i]);
    }
    for (int answer : {5, -5}) {
        ftest::abort_rec first(answer, 1);
        EXPECT_EQ(qvimage_pcxwrite(first.rec(), &img, nullptr, path.c_str(), nullptr, 0, 0, 0), answer);
        EXPECT_FALSE(ftest::exists(path));
    }
    ftest::abort_rec neg(-2, 3);
    EXPECT_EQ(qvimage_pcxwrite(neg.rec(), &img, nullptr, path.c_str(), nullptr, 0, 0, 0), -2);
    EXPECT_FALSE(ftest::exists(path));

    bytes wide(65537, 1);
    qvimage w = ftest::mem_image(wide, 65537, 1, QVIM_UINT8, 1, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvimage_pcxwrite(nullptr, &w, nullptr, path.c_str(), nullptr, 0, 0, 0), QV_EARG);
    bytes odd(12, 1);
    qvimage three = ftest::mem_image(odd, 4, 3, QVIM_UINT8, 3, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvimage_pcxwrite(nullptr, &three, nullptr, path.c_str(), nullptr, 0, 0, 0), QV_EARG);
    EXPECT_FALSE(ftest::exists(path));
    bytes pairs(24, 1);
    qvimage two = ftest::mem_image(pairs, 4, 3, QVIM_UINT8, 8, 2, QVIM_HINT_UNKNOWN);
    EXPECT_EQ(qvimage_pcxwrite(nullptr, &two, nullptr, path.c_str(), nullptr, 0, 0, 0), QV_EPIXIES);
    EXPECT_FALSE(ftest::exists(path));
}

// The header check: our file changed field by field, a short file, the files
// netpbm and ImageMagick write (four planes are refused).
TEST_F(ImageTools, PcxHeaderCheck)
{
    const std::string path = ftest::tmp_path("h.pcx"), bad = ftest::tmp_path("hb.pcx");
    picture pic(9, 3, 3, 8);
    qvimage img = pic.image();
    ASSERT_EQ(qvimage_pcxwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, 0, 0), 0);
    const bytes good = ftest::read_file(path);
    struct change {
        const char *what;
        size_t at;
        std::vector<uint8_t> value;
        int status;
    } cases[] = {
        {"as written", 0, {10}, 0},
        {"manufacturer 12", 0, {12}, QV_EDATA},
        {"version 1", 1, {1}, QV_EDATA},
        {"version 0", 1, {0}, 0},
        {"bits 3", 3, {3}, QV_EDATA},
        {"encoding 0", 2, {0}, QV_ENOTOFFERED},
        {"xmax below xmin", 4, {20, 0}, QV_EDATA},
        {"ymax below ymin (unsigned)", 10, {0xFF, 0xFF}, 0},
        {"ymin above ymax", 6, {5, 0}, QV_EDATA},
        {"no bytes per line", 66, {0, 0}, QV_EDATA},
        // A plane's line holds at least the packed row: 9 bytes for 9 pixels of 8 bits.
        {"bytes per line 9 (odd)", 66, {9, 0}, 0},
        {"bytes per line 8, below the row", 66, {8, 0}, QV_EDATA},
        {"bits 1: 2 bytes hold the row", 3, {1}, 0},
        // Three planes of 2 or 4 bits have no agreed meaning.
        {"three planes of 2 bits", 3, {2}, QV_ENOTOFFERED},
        {"three planes of 4 bits", 3, {4}, QV_ENOTOFFERED},
        {"width 10 in 10 bytes per line", 8, {9, 0}, 0},
        {"width 11 in 10 bytes per line", 8, {10, 0}, QV_EDATA},
        {"width 65536 in 10 bytes per line", 8, {0xFF, 0xFF}, QV_EDATA},
        {"no planes", 65, {0}, QV_EDATA},
        {"two planes", 65, {2}, QV_ENOTOFFERED},
        {"four planes", 65, {4}, QV_ENOTOFFERED},
    };
    for (const change &c : cases) {
        SCOPED_TRACE(c.what);
        bytes b = good;
        std::copy(c.value.begin(), c.value.end(), b.begin() + c.at);
        ftest::write_file(bad, b);
        qvimage im, pl;
        std::strcpy(im.tag, "KEEP");
        std::strcpy(pl.tag, "KEEP");
        void *h = nullptr;
        EXPECT_EQ(qvimage_pcxread(&im, &pl, &h, bad.c_str(), nullptr, 0, 0), c.status);
        if (c.status == 0) {
            EXPECT_STREQ(im.tag, "KEEP");
            EXPECT_NE(h, nullptr);
            EXPECT_EQ(qvimage_pcxreaddone(&im, &pl, &h), 0);
            EXPECT_EQ(h, nullptr);
        } else {
            EXPECT_STREQ(im.tag, "NULL2");
            EXPECT_STREQ(pl.tag, "NULL2");
            EXPECT_EQ(h, nullptr);
        }
    }
    ftest::write_file(bad, bytes(good.begin(), good.begin() + 100));
    qvimfileinfo info;
    EXPECT_EQ(qvimage_pcxinfo(&info, bad.c_str(), nullptr, 0), QV_EDATA);
    EXPECT_EQ(qvimage_pcxinfo(nullptr, bad.c_str(), nullptr, 0), QV_EARG);

    // Other writers' files, described as the header says: three 1-bit planes
    // (netpbm's files of at most 8 colours) hold a 3-bit index into the
    // header's palette, three 8-bit planes red, green and blue.
    const std::string ppm = ftest::tmp_path("h.ppm"), eight = ftest::tmp_path("h8.ppm");
    ftest::run("convert -size 17x5 gradient:red-blue '" + ppm + "'");
    ftest::run("convert -size 2x5 xc:red xc:lime xc:blue xc:white xc:black xc:yellow xc:cyan xc:magenta +append -depth 8 '" +
               eight + "'");
    struct maker {
        std::string cmd;
        int status;
        int planes, bits;  // the header's
        int pixies, bitsused, hint;  // described
    } makers[] = {
        {"ppmtopcx '" + ppm + "' 2>/dev/null > '" + bad + "'", 0, 3, 1, 1, 3, QVIM_HINT_PALETTE},
        {"ppmtopcx '" + eight + "' 2>/dev/null > '" + bad + "'", 0, 3, 1, 1, 3, QVIM_HINT_PALETTE},
        {"ppmtopcx -8bit '" + ppm + "' 2>/dev/null > '" + bad + "'", 0, 1, 8, 1, 8, QVIM_HINT_PALETTE},
        {"convert '" + ppm + "' '" + bad + "'", 0, 3, 8, 3, 8, QVIM_HINT_RGB},
        {"convert '" + ppm + "' -type palette 'pcx:" + bad + "'", 0, 1, 8, 1, 8, QVIM_HINT_PALETTE},
        {"convert -size 4x4 'xc:rgba(10,20,30,0.5)' 'pcx:" + bad + "'", QV_ENOTOFFERED, 4, 8, 0, 0, 0},
    };
    for (const maker &m : makers) {
        SCOPED_TRACE(m.cmd);
        bool ok = false;
        ftest::run(m.cmd, &ok);
        ASSERT_TRUE(ok);
        const bytes f = ftest::read_file(bad);
        ASSERT_GE(f.size(), 128u);
        EXPECT_EQ(f[65], m.planes);
        EXPECT_EQ(f[3], m.bits);
        EXPECT_EQ(qvimage_pcxinfo(&info, bad.c_str(), nullptr, 0), m.status);
        ftest::write_seed("pcx_fuzz", "tool" + std::to_string(&m - makers), f);
        if (m.status == 0) {
            const bool square = m.cmd.find("xc:rgba") != std::string::npos, wide = m.cmd.find(eight) != std::string::npos;
            EXPECT_EQ(info.width, square ? 4 : wide ? 16 : 17);
            EXPECT_EQ(info.height, square ? 4 : 5);
            EXPECT_EQ(info.data.pixies, m.pixies);
            EXPECT_EQ(int(info.data.use.bitsused), m.bitsused);
            EXPECT_EQ(info.data.colorhint, m.hint);
        }
    }
    std::remove(path.c_str());
    std::remove(bad.c_str());
    std::remove(ppm.c_str());
    std::remove(eight.c_str());
}

// ---- TGA ------------------------------------------------------------------

// Grey, colour-mapped and true colour in both component orders: the layout,
// and what netpbm and ImageMagick read.
TEST_F(ImageTools, TgaReadByNetpbmAndImageMagick)
{
    const std::string path = ftest::tmp_path("w.tga");
    bytes paldata = ftest::pattern(256 * 3, 7);  // blue, green, red
    qvimage pal = ftest::mem_image(paldata, 256, 1, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
    struct form {
        int pixies;
        bool palette;
        int rgb, prgb;
        int type;
    } forms[] = {{1, false, 0, 0, 3}, {1, true, 0, 0, 1}, {1, true, 0, 1, 1}, {3, false, 0, 0, 2}, {3, false, 1, 0, 2},
                 {3, true, 0, 0, 2}};
    for (const form &fm : forms) {
        SCOPED_TRACE("type " + std::to_string(fm.type) + " rgb " + std::to_string(fm.rgb) + " prgb " +
                     std::to_string(fm.prgb));
        picture pic(7, 3, fm.pixies, 8);  // colour: blue first unless rgb
        qvimage img = pic.image();
        ASSERT_EQ(qvimage_tgawrite(nullptr, &img, fm.palette ? &pal : nullptr, path.c_str(), nullptr, 0, fm.rgb, fm.prgb), 0);
        const bytes b = ftest::read_file(path);
        const size_t map = fm.type == 1 ? 768 : 0;
        ASSERT_EQ(b.size(), 18 + map + pic.data.size() + 26);
        EXPECT_EQ(b[1], fm.type == 1 ? 1 : 0);
        EXPECT_EQ(b[2], fm.type);
        EXPECT_EQ(le16(b, 5), fm.type == 1 ? 256u : 0u);
        EXPECT_EQ(b[7], fm.type == 1 ? 24 : 0);
        EXPECT_EQ(le16(b, 12), 7u);
        EXPECT_EQ(le16(b, 14), 3u);
        EXPECT_EQ(b[16], fm.pixies == 3 ? 24 : 8);
        EXPECT_EQ(b[17], 0x20);
        EXPECT_EQ(std::string(b.end() - 18, b.end() - 1), "TRUEVISION-XFILE.");
        EXPECT_EQ(b.back(), 0);
        bytes want;
        for (size_t i = 0; i < 21; ++i) {
            if (fm.pixies == 3) {
                const uint8_t *p = pic.data.data() + 3 * i;
                // Stored blue first; the tools give red first.
                want.insert(want.end(), {p[fm.rgb ? 0 : 2], p[1], p[fm.rgb ? 2 : 0]});
            } else if (fm.palette) {
                const uint8_t *e = paldata.data() + 3 * pic.data[i];
                want.insert(want.end(), {e[fm.prgb ? 0 : 2], e[1], e[fm.prgb ? 2 : 0]});
            } else {
                want.insert(want.end(), {pic.data[i], pic.data[i], pic.data[i]});
            }
        }
        EXPECT_EQ(tool_rgb("tgatoppm '" + path + "'"), want);
        EXPECT_EQ(tool_rgb("convert '" + path + "' -depth 8 ppm:-"), want);
    }
    std::remove(path.c_str());
}

TEST_F(ImageTools, TgaStopsAndRefusals)
{
    const std::string path = ftest::tmp_path("s.tga");
    picture pic(5, 4, 3, 8);
    qvimage img = pic.image();
    for (int bufsize : {0, 1}) {  // 1: a 2-byte file window (see the PCX stops)
        SCOPED_TRACE(bufsize);
        ftest::abort_rec pos(2, 3);  // (0,0), rows 0 and 1, then row 2 stops
        EXPECT_EQ(qvimage_tgawrite(pos.rec(), &img, nullptr, path.c_str(), nullptr, bufsize, 1, 0), 2);
        const bytes b = ftest::read_file(path);
        EXPECT_EQ(le16(b, 14), 2u);
        EXPECT_EQ(b.size(), 18u + 2 * 15 + 26);
        EXPECT_EQ(tool_rgb("tgatoppm '" + path + "'"), bytes(pic.data.begin(), pic.data.begin() + 30));
    }
    ftest::abort_rec neg(-9, 2);
    EXPECT_EQ(qvimage_tgawrite(neg.rec(), &img, nullptr, path.c_str(), nullptr, 0, 0, 0), -9);
    EXPECT_FALSE(ftest::exists(path));

    bytes four(20, 1);
    qvimage nib = ftest::mem_image(four, 5, 4, QVIM_UINT8, 4, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvimage_tgawrite(nullptr, &nib, nullptr, path.c_str(), nullptr, 0, 0, 0), QV_EARG);
    bytes wide(65536, 1);
    qvimage w = ftest::mem_image(wide, 65536, 1, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvimage_tgawrite(nullptr, &w, nullptr, path.c_str(), nullptr, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_tgawrite(nullptr, &img, nullptr, "/nonexistent/dir/x.tga", nullptr, 0, 0, 0), QV_EOPENWRITE);
    EXPECT_FALSE(ftest::exists(path));
}

}  // namespace
