// PCL soft fonts: loading (field conversion, command forms, every bound of a hostile file),
// the descriptor queries, and drawing ink only and with a background box, against the
// built-in text drawing over pixel types and windows.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/file_test_util.hpp"
#include "pcl_font_writer.hpp"
#include "qv_draw.h"
#include "qv_pcl_font.h"
#include "qv_converter.h"
#include "region_helpers.hpp"

using pclw::bytes;

namespace {

// The process id in the name keeps test processes running side by side out of each other's files;
// QV_TEST_TMP, when set, replaces /tmp as the directory.
std::string tmp_path(const std::string &name)
{
    const char *dir = std::getenv("QV_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/pclfont_" + std::to_string(::getpid()) + "_" + name;
}

// Unloads the font at the end of the scope, so a failing ASSERT that leaves the test early does
// not leak it. After a failed load f is still null, which the unload ignores.
struct font_owner {
    qvip8pclfont *f = nullptr;
    font_owner() = default;
    // A copy would hold the same pointer, and two destructors would then unload one block.
    font_owner(const font_owner &) = delete;
    ~font_owner() { qvip8_pclfontunload(&f); }
};

// Loads the bytes through a temporary file; a failure must leave the font null.
int load(const bytes &data, font_owner &out)
{
    // Counts the calls in this process, so a load never meets the file name of an earlier one.
    static int serial = 0;
    std::string name = std::to_string(serial++);
    name += ".pcl";
    const std::string path = tmp_path(name);
    ftest::write_file(path, data);
    const int r = qvip8_pclfontload(path.c_str(), &out.f, nullptr);
    // The file goes before the font is looked at, so whatever the tests read afterwards comes from
    // the block in memory.
    std::remove(path.c_str());
    if (r != 0) {
        EXPECT_EQ(out.f, nullptr);
    } else {
        EXPECT_NE(out.f, nullptr);
    }
    return r;
}

// For tests that want only the result code: the font, if one was made, is unloaded again on
// return.
int load(const bytes &data)
{
    font_owner f;
    return load(data, f);
}

// Reads in the host's byte order, which is how the loaded fields are expected to be stored. The
// memcpy allows any offset, aligned or not.
uint16_t u16(const void *p, int at)
{
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + at, 2);
    return v;
}
// The signed twin of u16, for character fields that may be negative, such as the left offset and
// delta X.
int16_t s16(const void *p, int at)
{
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + at, 2);
    return v;
}

// A memory image of any pixel type, cleared.
struct image {
    // The pixels belong to this vector and img points into it, so px must not be resized while img
    // is in use.
    std::vector<uint8_t> px;
    qvimage img{};
    int w, h;
    image(int w_, int h_, int type, int bits, int pixies) : w(w_), h(h_)
    {
        // Bytes per pixie; the last branch, 4, serves both QVIM_UINT32 and QVIM_FLOAT.
        const int esize = type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4;
        // Rows are packed without padding: a 300 by 40 image of three doubles takes 300 * 40 * 3 *
        // 8 = 288000 bytes.
        px.assign(static_cast<size_t>(w) * h * pixies * esize, 0);
        const qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, 0, type, bits, pixies,
                                 pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0),
                  0);
    }
    // x1 and y1 are exclusive: a window with x1 = 30 has 29 as its last column. The pixels outside
    // stay in px, so a test can see whether a draw left them alone.
    void window(int x0, int y0, int x1, int y1) { EXPECT_EQ(qvimage_setwind(&img, x0, y0, x1, y1), 0); }
};

// One row per image format to test; the floating types give 0 as their bit count.
struct pixel_type {
    int type, bits, pixies;
};
const pixel_type all_types[] = {{QVIM_UINT8, 8, 1},  {QVIM_UINT8, 8, 3}, {QVIM_UINT16, 12, 1}, {QVIM_UINT16, 16, 3},
                                {QVIM_UINT32, 32, 1}, {QVIM_FLOAT, 0, 1}, {QVIM_DOUBLE, 0, 3}};
// The first pixie is 200 for ink and 9 for background. Both differ from the cleared 0 and from the
// 1 to 5 that the box test fills in, so one stored value tells where a pixel came from.
const uint32_t fore[4] = {200, 100, 50, 7};
const uint32_t back[4] = {9, 8, 7, 6};

// Returns the number of characters drawn or a negative error, and moves pos.x on success. A
// background of -1 draws ink only and 0 fills the box first. The length is passed explicitly, so
// the text may contain code 0.
int draw(image &im, const qvip8pclfont *f, qvxy &pos, const std::string &s, int gap, int vgap, int background,
         qvabort *ab = nullptr)
{
    return qvip8_pclfontdraw(ab, &im.img, f, &pos, reinterpret_cast<const uint8_t *>(s.data()),
                             static_cast<int>(s.size()), 0, 0, gap, vgap, background, back, fore);
}

// Every value of a pixel (as stored) set to v, for an 8-bit one-pixie image.
int ink_count(const image &im, uint8_t v)
{
    // Called with v = 0 on a cleared image, this counts untouched pixels: a result equal to width
    // times height means that nothing was drawn.
    int n = 0;
    for (uint8_t p : im.px) n += p == v;
    return n;
}

// A proportional test font: 'A' 5 wide advancing 6, 'B' with a negative left offset, a
// space with ink (never drawn), 'W' reaching past its advance.
pclw::font small_font()
{
    // Distances along the line are in quarter dots, and loading rounds them to dots: 24 becomes 6,
    // 18 becomes 5, 12 becomes 3 and 16 becomes 4. Drawn at y, a cell starts at row y - 5 and
    // covers 7 rows.
    pclw::font f;
    f.spacing = 1;
    f.baseline = 5;
    f.cellheight = 7;
    f.pitch = 40;  // 10 dots
    pclw::glyph a;
    a.code = 'A', a.left = 0, a.top = 5, a.width = 5, a.height = 6, a.deltax = 24;
    // One byte per row, leftmost dot in the top bit: 0x70 is .###. and 0x88 is #...# in the 5
    // columns used.
    a.bits = {0x70, 0x88, 0xF8, 0x88, 0x88, 0x00};
    pclw::glyph b = a;
    b.code = 'B', b.left = -1, b.deltax = 18, b.bits = {0xF0, 0x88, 0xF0, 0x88, 0xF0, 0x00};
    pclw::glyph sp = a;
    sp.code = ' ', sp.deltax = 12, sp.bits = {0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8};
    pclw::glyph w = a;
    // Nine columns need two bytes per row, so the six bytes make three rows: FF 80, 80 00 and FF
    // 80. The ink is 9 wide while the advance is 4, which separates the fit test from the advance.
    w.code = 'W', w.width = 9, w.height = 3, w.top = 2, w.deltax = 16, w.bits = {0xFF, 0x80, 0x80, 0x00, 0xFF, 0x80};
    // Tests pick glyphs by their place here: 0 is 'A', 1 is 'B', 2 is the space and 3 is 'W'. Keep
    // the order when adding one.
    f.glyphs = {a, b, sp, w};
    return f;
}

}  // namespace

TEST(PclFont, LoadConvertsFieldsAndAnswersQueries)
{
    // Quarter dots round to dots: (v + 2) >> 2; delta X shifts arithmetically.
    struct {
        // The edge rows pin the arithmetic. 65535 + 2 no longer fits in 16 bits, and a sum that
        // wrapped would give 0 in place of 16384. For delta X, -7 + 2 = -5 shifts down to -2,
        // where a division by 4 would truncate to -1.
        int quarter, dots;
        int deltax, advance;
    } cases[] = {{40, 10, 32, 8}, {42, 11, -6, -1}, {41, 10, 13, 3}, {0, 0, -7, -2}, {65535, 16384, 32767, 8192},
                 {1, 0, -32768, -8192}};
    for (auto &c : cases) {
        pclw::font f = small_font();
        f.pitch = c.quarter;
        f.height = c.quarter;
        f.xheight = c.quarter;
        f.textheight = c.quarter;
        f.textwidth = c.quarter;
        // The mask gives the 16-bit two's complement pattern the file stores: -6 becomes 0xFFFA.
        // The load has to read it back as a signed value.
        f.glyphs[0].deltax = c.deltax & 0xFFFF;
        f.glyphs[0].left = -3 & 0xFFFF;
        f.glyphs[0].top = -2 & 0xFFFF;
        font_owner fo;
        ASSERT_EQ(load(pclw::file(f), fo), 0) << c.quarter;
        const void *d = qvip8_pclfontinfo(fo.f);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(u16(d, QVIP8_PCLFONT_SIZE), 64);
        EXPECT_EQ(u16(d, QVIP8_PCLFONT_BASELINE), 5);
        EXPECT_EQ(u16(d, QVIP8_PCLFONT_CELLWIDTH), 8);
        EXPECT_EQ(u16(d, QVIP8_PCLFONT_CELLHEIGHT), 7);
        EXPECT_EQ(static_cast<const uint8_t *>(d)[QVIP8_PCLFONT_SPACING], 1);
        EXPECT_EQ(u16(d, QVIP8_PCLFONT_SYMBOLSET), 341);
        for (int at : {QVIP8_PCLFONT_PITCH, QVIP8_PCLFONT_HEIGHT, QVIP8_PCLFONT_XHEIGHT, QVIP8_PCLFONT_TEXTHEIGHT,
                       QVIP8_PCLFONT_TEXTWIDTH})
            EXPECT_EQ(u16(d, at), c.dots) << at;
        // The bytes not named stay as in the file.
        const bytes raw = pclw::descriptor(f);
        EXPECT_EQ(std::memcmp(static_cast<const uint8_t *>(d) + 22, raw.data() + 22, 10), 0);
        EXPECT_EQ(std::memcmp(static_cast<const uint8_t *>(d) + 36, raw.data() + 36, 28), 0);
        uint8_t copy[64];
        ASSERT_EQ(qvip8_pclfontinfo2(fo.f, copy, 64), 0);
        EXPECT_EQ(std::memcmp(copy, d, 64), 0);

        const void *a = qvip8_pclfontcinfo(fo.f, 'A');
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(s16(a, QVIP8_PCLCHAR_LEFT), -3);
        EXPECT_EQ(s16(a, QVIP8_PCLCHAR_TOP), -2);
        EXPECT_EQ(u16(a, QVIP8_PCLCHAR_WIDTH), 5);
        EXPECT_EQ(u16(a, QVIP8_PCLCHAR_HEIGHT), 6);
        EXPECT_EQ(s16(a, QVIP8_PCLCHAR_DELTAX), c.advance);
        // With one byte per row, offset 2 is the third row of 'A', its full bar. This shows that
        // the bitmap follows the character's descriptor unchanged.
        EXPECT_EQ(static_cast<const uint8_t *>(a)[QVIP8_PCLCHAR_BITMAP + 2], 0xF8);
        uint8_t cd[16];
        ASSERT_EQ(qvip8_pclfontcinfo2(fo.f, 'A', cd, 16), 0);
        EXPECT_EQ(std::memcmp(cd, a, 16), 0);
        // The index holds offsets from the block's start.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(fo.f) + fo.f->character[static_cast<unsigned char>('A')], a);
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(fo.f) + fo.f->descriptor, d);
    }
    // The second half asks for what cannot be answered. A valid code without a character is
    // QV_EABSENT, while a code outside 0 to 255, a null font or a size other than exactly 16 is
    // QV_EARG.
    font_owner fo;
    ASSERT_EQ(load(pclw::file(small_font()), fo), 0);
    uint8_t buf[64];
    struct {
        const qvip8pclfont *f;
        int code, size, want;
    } queries[] = {{fo.f, 'C', 16, QV_EABSENT}, {fo.f, 0, 16, QV_EABSENT}, {fo.f, 'A', 15, QV_EARG},
                   {fo.f, 'A', 64, QV_EARG},     {fo.f, 256, 16, QV_EARG},  {fo.f, -1, 16, QV_EARG},
                   {nullptr, 'A', 16, QV_EARG}};
    for (auto &q : queries) {
        EXPECT_EQ(qvip8_pclfontcinfo2(q.f, q.code, buf, q.size), q.want) << q.code << " " << q.size;
        // The pointer form takes no size, so the rows with a wrong size for 'A' still expect a
        // pointer here; the other rows expect null.
        EXPECT_EQ(qvip8_pclfontcinfo(q.f, q.code) != nullptr, q.f && q.code == 'A');
    }
    EXPECT_EQ(qvip8_pclfontcinfo2(fo.f, 'A', nullptr, 16), QV_EARG);
    EXPECT_EQ(qvip8_pclfontinfo(nullptr), nullptr);
    EXPECT_EQ(qvip8_pclfontinfo2(nullptr, buf, 64), QV_EARG);
    EXPECT_EQ(qvip8_pclfontinfo2(fo.f, nullptr, 64), QV_EARG);
    EXPECT_EQ(qvip8_pclfontinfo2(fo.f, buf, 63), QV_EARG);
}

TEST(PclFont, CommandForms)
{
    const pclw::font base = small_font();
    // Only the command that announces 64 bytes of data. Keeping it apart from d64 lets a case
    // shorten, replace or misplace the data.
    const bytes desc = pclw::command(")s", 64, 'W');
    const bytes d64 = pclw::descriptor(base);
    // 22 is the 16-byte character descriptor plus six bitmap rows of one byte; the counts written
    // out as (s22W below depend on it.
    const bytes ch = pclw::character(base.glyphs[0]);  // 'A' data, 22 bytes
    auto join = [](std::initializer_list<bytes> parts) {
        bytes b;
        for (auto &p : parts) pclw::append(b, p);
        return b;
    };
    // Takes the text up to its first zero byte, so cases that need zeros join a bytes value
    // instead.
    auto raw = [](const std::string &s) { return bytes(s.begin(), s.end()); };
    const bytes head = join({desc, d64});
    const bytes chw = join({pclw::command("(s", 22, 'W'), ch});
    // A lowercase terminator keeps the command sequence open. In ESC *c1d65E the 'd' ends the
    // first command but leaves the group *c in force, so 65E means ESC *c65E. A new group may also
    // follow directly, without its ESC, as in *c65e(s22W.
    struct {
        const char *what;
        // The data skipped after an unknown W holds a decoy. In the 9W case the nine bytes are ESC
        // *c66E (six) and ESC *c (three); a loader that looked for ESC instead of counting would
        // pick up code 66, but the character has to land on 65.
        bytes file;
        // Several rows come in pairs around a limit: a magnitude of 65536 passes and 65537 fails,
        // code 255 passes and 256 fails, a descriptor of 80 bytes passes and one of 63 fails.
        // Zeros are accepted only as the tail of the file.
        int want;
        int code;  // the one code present (-1: none)
    } cases[] = {
        {"plain", join({head, pclw::command("*c", 65, 'E'), chw}), 0, 'A'},
        {"descriptor after the characters", join({pclw::command("*c", 65, 'E'), chw, head}), 0, 'A'},
        {"lowercase terminator, ESC left out", join({pclw::command("*c", 65, 'e'), raw("(s22W"), ch, head}), 0, 'A'},
        {"lowercase 'w' data, then the next group", join({raw("\x1b)s64w"), d64, raw("*c66E"), chw}), 0, 'B'},
        {"combined form continues the group", join({head, raw("\x1b*c1d65E"), chw}), 0, 'A'},
        {"combined form with a sign", join({head, raw("\x1b*c1d+65E"), chw}), 0, 'A'},
        {"combined form: two codes", join({head, raw("\x1b*c65e66E"), chw}), QV_EDATA, -1},
        {"ESC after a lowercase terminator", join({head, raw("\x1b*c1d\x1b*c65E"), chw}), 0, 'A'},
        {"empty value is 0", join({head, raw("\x1b*cE"), chw}), 0, 0},
        {"unknown W skips its data", join({head, raw("\x1b*b9W\x1b*c66E\x1b*c"), pclw::command("*c", 65, 'E'), chw}),
         0, 'A'},
        {"unknown w skips its data", join({head, raw("\x1b*b6w\x1b*c66E*c65E"), chw}), 0, 'A'},
        {"unknown commands skipped", join({raw("\x1b&l65536A\x1b*c-5F"), head}), 0, -1},
        {"magnitude 65537", join({raw("\x1b&l65537A"), head}), QV_EDATA, -1},
        {"magnitude of many digits", join({raw("\x1b&l0000000000000000000001A"), head}), 0, -1},
        {"code 256", join({head, pclw::command("*c", 256, 'E'), chw}), QV_EDATA, -1},
        {"code -1", join({head, pclw::command("*c", -1, 'E'), chw}), QV_EDATA, -1},
        {"code 255", join({head, pclw::command("*c", 255, 'E'), chw}), 0, 255},
        {"two codes in a row", join({head, pclw::command("*c", 65, 'E'), pclw::command("*c", 66, 'E'), chw}),
         QV_EDATA, -1},
        {"character without a code", join({head, chw}), QV_EDATA, -1},
        {"a code left pending", join({head, pclw::command("*c", 65, 'E')}), 0, -1},
        {"non-letter terminator", join({head, raw("\x1b*c65.0E"), chw}), QV_EDATA, -1},
        {"negative W", join({head, raw("\x1b*b-1W")}), QV_EDATA, -1},
        {"W beyond the file", join({head, raw("\x1b*b3W12")}), QV_EDATA, -1},
        {"descriptor beyond the file", join({desc, bytes(d64.begin(), d64.end() - 1)}), QV_EDATA, -1},
        {"descriptor of 63 bytes", join({pclw::command(")s", 63, 'W'), bytes(d64.begin(), d64.end() - 1)}), QV_EDATA,
         -1},
        {"descriptor of 80 bytes", join({pclw::command(")s", 80, 'W'), d64, bytes(16, 1)}), 0, -1},
        {"ESC with two bytes left", join({head, raw("\x1b*c")}), QV_EDATA, -1},
        {"ESC with three bytes left", join({head, raw("\x1b*cE")}), 0, -1},
        {"trailing zeros", join({head, bytes(40, 0)}), 0, -1},
        {"trailing non-zero byte", join({head, raw("x")}), QV_EDATA, -1},
        {"zeros, then a command", join({head, bytes(3, 0), raw("\x1b*c65E")}), QV_EDATA, -1},
        {"zeros after a lowercase terminator", join({head, raw("\x1b&l1a"), bytes(5, 0)}), 0, -1},
        {"no descriptor", join({pclw::command("*c", 65, 'E'), chw}), QV_EDATA, -1},
        {"empty file", bytes{}, QV_EDATA, -1},
        {"only zeros", bytes(100, 0), QV_EDATA, -1},
    };
    for (auto &c : cases) {
        font_owner fo;
        EXPECT_EQ(load(c.file, fo), c.want) << c.what;
        if (c.want == 0 && fo.f) {
            // Walking all 256 codes also catches a character stored under a second, unwanted code.
            // With code -1 no index matches, so every query must give null.
            for (int code = 0; code < 256; ++code)
                EXPECT_EQ(qvip8_pclfontcinfo(fo.f, code) != nullptr, code == c.code) << c.what << " " << code;
            if (c.code >= 0) {
                // All cases carry the data of 'A', so the width is 5 under whichever code the
                // command named.
                EXPECT_EQ(u16(qvip8_pclfontcinfo(fo.f, c.code), QVIP8_PCLCHAR_WIDTH), 5) << c.what;
            }
        }
    }
}

TEST(PclFont, HostileDescriptorsAreRejected)
{
    // The edits hit the second glyph, after 'A' has been read without trouble, so a refusal must
    // also discard what was already taken in; load() checks that the font stays null. The size
    // rows each claim more than the six bitmap bytes present: height 7 needs 7 bytes, and width 9
    // needs 2 * 6 = 12.
    struct {
        const char *what;
        void (*edit)(pclw::font &);
        int want;
    } cases[] = {
        {"format byte 5", [](pclw::font &f) { f.glyphs[1].format = 5; }, QV_EDATA},
        {"character descriptor size 13", [](pclw::font &f) { f.glyphs[1].descsize = 13; }, QV_EDATA},
        {"class 2 (compressed)", [](pclw::font &f) { f.glyphs[1].cls = 2; }, QV_EDATA},
        {"descriptor size 80", [](pclw::font &f) { f.descsize = 80; }, QV_EDATA},
        {"bitmap larger than its command", [](pclw::font &f) { f.glyphs[1].height = 7; }, QV_EDATA},
        {"bitmap wider than its command", [](pclw::font &f) { f.glyphs[1].width = 9; }, QV_EDATA},
        {"huge bitmap claim", [](pclw::font &f) { f.glyphs[1].width = f.glyphs[1].height = 65535; }, QV_EDATA},
        {"character command of 16 bytes", [](pclw::font &f) {
             // This leaves the 16-byte descriptor with no bitmap byte behind it, which is refused
             // even though a height of 0 claims none.
             f.glyphs[1].height = 0;
             f.glyphs[1].bits.clear();
         },
         QV_EDATA},
        {"a bitmap with ESC bytes inside", [](pclw::font &f) { f.glyphs[1].bits = {0x1B, '*', 'c', '6', '7', 'E'}; },
         0},
        {"extra bytes after a bitmap", [](pclw::font &f) { f.glyphs[1].bits.resize(10, 0x1B); }, 0},
    };
    for (auto &c : cases) {
        pclw::font f = small_font();
        c.edit(f);
        font_owner fo;
        EXPECT_EQ(load(pclw::file(f), fo), c.want) << c.what;
        if (fo.f) {
            // The ESC row spells out ESC *c67E inside the bitmap, and 67 is 'C'. A character under
            // that code would mean that bitmap data had been read as commands.
            EXPECT_EQ(qvip8_pclfontcinfo(fo.f, 'C'), nullptr) << c.what;
        }
    }
}

TEST(PclFont, TruncatedAndDamagedFiles)
{
    // Every prefix: accepted exactly at the end of a command after the descriptor.
    std::vector<size_t> ends;
    pclw::font f = small_font();
    // Every prefix length costs one load through a file, so two characters keep the loop short.
    f.glyphs.resize(2);
    const bytes whole = pclw::file(f, &ends);
    for (size_t n = 0; n <= whole.size(); ++n) {
        // A cut between two commands leaves a complete, shorter font file; a cut anywhere else
        // splits a command or its data. The second case includes the prefixes that end before the
        // descriptor is complete, length 0 among them.
        const bool boundary = std::find(ends.begin(), ends.end(), n) != ends.end();
        EXPECT_EQ(load(bytes(whole.begin(), whole.begin() + static_cast<long>(n))), boundary ? 0 : QV_EDATA) << n;
    }
    // Damaged bytes: the load either refuses or gives a font that draws without reading
    // outside its block (the sanitizer build watches).
    bytes d = pclw::file(small_font());
    const bytes noise = ftest::pattern(d.size() * 4, 11);
    for (size_t k = 0; k < noise.size(); ++k) {
        bytes e = d;
        // Each round changes one byte of a fresh copy: one noise byte selects the place and the
        // next gives the value, with the index wrapping at the last round.
        e[noise[k] * 7 % e.size()] = noise[(k + 1) % noise.size()];
        font_owner fo;
        const int r = load(e, fo);
        ASSERT_TRUE(r == 0 || r == QV_EDATA) << k;
        if (r != 0) continue;
        for (int bg : {-1, 0}) {
            image im(40, 12, QVIM_UINT8, 8, 1);
            qvxy pos{1, 11};
            // The text mixes present characters, a space and the absent code 0x80. A damaged
            // baseline larger than 11 puts the cell top above row 0, which is why QV_EARG is
            // accepted next to a count.
            const int n = draw(im, fo.f, pos, "AB W\x80", 1, 1, bg);
            EXPECT_TRUE(n >= 0 || n == QV_EARG) << k;
        }
    }
}

TEST(PclFont, LoadArgumentsAndFileErrors)
{
    const bytes good = pclw::file(small_font());
    const std::string path = tmp_path("args");
    ftest::write_file(path, good);
    qvip8pclfont *f = nullptr;
    EXPECT_EQ(qvip8_pclfontload(path.c_str(), nullptr, nullptr), QV_EARG);
    ASSERT_EQ(qvip8_pclfontload(path.c_str(), &f, nullptr), 0);
    // Kept to show that the refused second load neither replaces nor clears the caller's pointer;
    // either would leak the first font.
    qvip8pclfont *held = f;
    EXPECT_EQ(qvip8_pclfontload(path.c_str(), &f, nullptr), QV_EARG);  // *font must be null
    EXPECT_EQ(f, held);
    qvip8_pclfontunload(&f);
    EXPECT_EQ(f, nullptr);
    qvip8_pclfontunload(&f);        // a null *font is ignored
    qvip8_pclfontunload(nullptr);   // and so is a null pointer
    std::remove(path.c_str());
    EXPECT_EQ(qvip8_pclfontload(path.c_str(), &f, nullptr), QV_EOPENREAD);
    EXPECT_EQ(f, nullptr);
    // A directory opens but cannot be read.
    const std::string dir = tmp_path("dir");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ftest::write_file(dir + "/entry", good);  // a directory size above 0 on every file system
    EXPECT_EQ(qvip8_pclfontload(dir.c_str(), &f, nullptr), QV_EIO);
    EXPECT_EQ(f, nullptr);
    // The entry has to go first, as rmdir removes only empty directories.
    std::remove((dir + "/entry").c_str());
    ::rmdir(dir.c_str());
    // The size limit: 65021 bytes are read, one more is refused.
    bytes big = good;
    // The padding is zeros, which a font file may end with, so the size alone decides between the
    // two results.
    big.resize(QVIP8_PCLFONT_MAXFILE, 0);
    EXPECT_EQ(load(big), 0);
    big.push_back(0);
    EXPECT_EQ(load(big), QV_EDATA);
}

TEST(PclFont, InkEqualsBuiltInTextOverTypesAndWindows)
{
    // All glyphs of this font have 8 by 8 cells, and at y = 20 they cover rows 14 to 21. The
    // second window ends before row 21 and so cuts off the last row.
    font_owner fo;
    ASSERT_EQ(load(pclw::file(pclw::bios_font()), fo), 0);
    // Windows: the whole image; the bottom row of the cells cut off; the right edge where
    // only 13 of the 32 characters fit.
    struct {
        int x0, y0, x1, y1;
    } windows[] = {{0, 0, 300, 40}, {2, 14, 290, 21}, {5, 3, 110, 40}};
    for (const pixel_type &t : all_types)
        for (auto &w : windows)
            for (int gap : {0, 1, 3})
                for (int line = 0; line < 8; ++line) {
                    std::string s;
                    // The eight lines of 32 go through all 256 codes, including 0, which must be
                    // drawn like the others rather than end the text.
                    for (int c = 0; c < 32; ++c) s.push_back(static_cast<char>(line * 32 + c));
                    image a(300, 40, t.type, t.bits, t.pixies), b(300, 40, t.type, t.bits, t.pixies);
                    a.window(w.x0, w.y0, w.x1, w.y1);
                    b.window(w.x0, w.y0, w.x1, w.y1);
                    // The gap counts twice for each character, so neighbours are 8 + 2 * gap
                    // apart: 14 columns for a gap of 3.
                    const int x0 = w.x0 + 1, step = 8 + 2 * gap;
                    // Character k fits while x0 + k step + 2 gap + 8 stays within the window.
                    const int fit = std::min(32, (w.x1 - x0 - 8 - 2 * gap) / step + 1);
                    qvxy pos{x0, 20};
                    const int n = draw(a, fo.f, pos, s, gap, 0, -1);
                    ASSERT_EQ(n, fit) << t.type << " " << w.x1 << " gap " << gap;
                    EXPECT_EQ(pos.x, x0 + n * (8 + 2 * gap));
                    // The built-in text with hgap 2 gap, one gap to the left, draws the same.
                    const qvxy p3{x0 - gap, 20};
                    // The reference gets n, not the full length, so both images hold the same
                    // characters even where the window stops the line early.
                    ASSERT_EQ(qvip8_drawchars3(nullptr, &b.img, &p3, reinterpret_cast<const uint8_t *>(s.data()),
                                               static_cast<size_t>(n), 7, 7, 0.0, 2 * gap, 0, 's', fore, nullptr,
                                               nullptr, nullptr),
                              0);
                    // Compares the whole buffers, so ink outside the window fails the test as
                    // well.
                    ASSERT_EQ(a.px, b.px) << "type " << t.type << " pixies " << t.pixies << " window " << w.x1
                                          << " gap " << gap << " line " << line;
                    if (line == 2) {  // capitals: ink was drawn
                        // Two blank images would also compare equal; this rules that out on a line
                        // that must have ink.
                        EXPECT_GT(std::count_if(a.px.begin(), a.px.end(), [](uint8_t v) { return v != 0; }), 100);
                    }
                }
}

TEST(PclFont, BoxEqualsBuiltInTextWithBackground)
{
    font_owner fo;
    ASSERT_EQ(load(pclw::file(pclw::bios_font()), fo), 0);
    const std::string s = "Hg\x01q_|\xDB";
    // Windows: whole; the cell top on the window's top row (the upper band is clipped);
    // the bottom rows cut off.
    struct {
        int x0, y0, x1, y1;
    } windows[] = {{0, 0, 100, 40}, {0, 14, 100, 40}, {4, 0, 90, 22}};
    for (const pixel_type &t : all_types) {
        // Only these two types can take a background box; the others return QV_ETYPE, as
        // DrawRefusalsAndAbort checks.
        if (t.type != QVIM_UINT8 && t.type != QVIM_UINT16) continue;
        for (auto &w : windows)
            for (int vgap : {0, 2, 5}) {
                image a(100, 40, t.type, t.bits, t.pixies), b(100, 40, t.type, t.bits, t.pixies);
                a.window(w.x0, w.y0, w.x1, w.y1);
                b.window(w.x0, w.y0, w.x1, w.y1);
                qvxy pos{5, 20};
                // Only the cell top has to lie inside the window. With the window starting at row
                // 14 and a vgap of 5, the box would begin at row 9; its upper band is clipped and
                // the call still draws all 7 characters.
                ASSERT_EQ(draw(a, fo.f, pos, s, 0, vgap, 0), 7);
                EXPECT_EQ(pos.x, 5 + 7 * 8);
                EXPECT_EQ(a.img.window.nw.y, w.y0);  // the caller's window is left alone
                EXPECT_EQ(a.img.window.se.x, w.x1);
                // The reference is placed vgap rows lower so that both boxes cover the same rows.
                const qvxy p3{5, 20 + vgap};
                ASSERT_EQ(qvip8_drawchars3(nullptr, &b.img, &p3, reinterpret_cast<const uint8_t *>(s.data()), s.size(),
                                           7, 7, 0.0, 0, vgap, 's', fore, back, nullptr, nullptr),
                          0);
                ASSERT_EQ(a.px, b.px) << t.type << " " << t.pixies << " window " << w.y0 << " vgap " << vgap;
            }
    }
}

TEST(PclFont, BoxIntoViewNamingItsParentRelatively)
{
    // A view whose parent is the record before it in the same array: the box is drawn
    // through the view's own record, so the reference still resolves.
    font_owner fo;
    ASSERT_EQ(load(pclw::file(pclw::bios_font()), fo), 0);
    image direct(60, 30, QVIM_UINT8, 8, 1), parent(60, 30, QVIM_UINT8, 8, 1);
    std::vector<qvimage> pair(2);
    // The copied record still points at parent's pixels, so what is drawn through the view shows
    // up in parent.px.
    pair[0] = parent.img;
    ASSERT_EQ(qvimage_converter(&pair[1], reinterpret_cast<qvimage *>(intptr_t{-66}), nullptr, 0, 0, 0, 0), 0);
    qvxy p1{3, 15}, p2{3, 15};
    ASSERT_EQ(draw(direct, fo.f, p1, "Ab", 1, 2, 0), 2);
    // Called directly because draw() takes an image, while the target here is a bare record that
    // has to stay at its place in the array. Gaps and background match the direct draw above.
    ASSERT_EQ(qvip8_pclfontdraw(nullptr, &pair[1], fo.f, &p2, reinterpret_cast<const uint8_t *>("Ab"), 2, 0, 0, 1, 2,
                                0, back, fore),
              2);
    EXPECT_EQ(p1.x, p2.x);
    EXPECT_EQ(parent.px, direct.px);
    EXPECT_EQ(pair[1].window.se.x, 60);  // the view's window put back
}

TEST(PclFont, BoxWithGapsIsFilledBoxUnderInk)
{
    font_owner fo;
    ASSERT_EQ(load(pclw::file(small_font()), fo), 0);
    // The box path equals a background rectangle with the ink path drawn over it; text that
    // does not fit fills the box to the window's right edge.
    struct {
        // In "A\x80" "A" the literal is split because a hex escape takes every hex digit that
        // follows, and 'A' is one.
        std::string s;
        // boxend is 10 plus advance + 2 * gap for each character: for "ABA W" with gap 2 that is
        // 10 + 10 + 9 + 10 + 7 + 8 = 54. Where the text does not fit, it is the window's right
        // edge instead: "AW" draws 'A' up to 16, 'W' would need column 24, and the box runs to 24.
        int gap, vgap, right, n, boxend;
    } cases[] = {{"AB", 0, 0, 60, 2, 10 + 6 + 5},
                 {"ABA W", 2, 1, 60, 5, 10 + 10 + 9 + 10 + 7 + 8},  // W's ink runs 2 columns past the box
                 {"BAAAAAAAAAAA", 1, 3, 50, 5, 50},
                 {"A\x80" "A", 1, 0, 60, 3, 10 + 8 + 5 + 8},
                 {"AW", 0, 2, 24, 1, 24}};
    for (auto &c : cases) {
        image a(64, 24, QVIM_UINT8, 8, 1), b(64, 24, QVIM_UINT8, 8, 1);
        for (image *im : {&a, &b}) {
            // A pattern of 1 to 5 instead of a cleared image, so that a pixel wrongly set to 0
            // outside the box is noticed too.
            for (size_t i = 0; i < im->px.size(); ++i) im->px[i] = static_cast<uint8_t>(i % 5 + 1);
            im->window(2, 1, c.right, 24);
        }
        qvxy pa{10, 12}, pb{10, 12};
        ASSERT_EQ(draw(a, fo.f, pa, c.s, c.gap, c.vgap, 0), c.n) << c.s;
        EXPECT_EQ(pa.x, c.boxend) << c.s;
        ASSERT_EQ(draw(b, fo.f, pb, c.s, c.gap, c.vgap, -1), c.n) << c.s;
        // Inside the box the background with the ink; outside it the image as it was.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 64; ++x) {
                const size_t i = static_cast<size_t>(y) * 64 + x;
                // The cell starts at row 12 - 5 = 7 and ends before 7 + 7 = 14; vgap widens that
                // on both sides.
                const bool inside = x >= 10 && x < c.boxend && y >= 7 - c.vgap && y < 14 + c.vgap;
                // Outside the box the old pixel is expected even where the ink-only image has ink,
                // so the box path must clip a character such as the last 'W' at the box's right
                // edge.
                const uint8_t want = inside ? static_cast<uint8_t>(b.px[i] == fore[0] ? fore[0] : back[0])
                                            : static_cast<uint8_t>(i % 5 + 1);
                ASSERT_EQ(a.px[i], want) << c.s << " at " << x << "," << y;
            }
    }
}

TEST(PclFont, LayoutFitAndAdvance)
{
    font_owner fo;
    ASSERT_EQ(load(pclw::file(small_font()), fo), 0);
    // Advances: A 6, B 5 (18 quarter dots: 4.5 -> 5), space 3, W 4 (bitmap 9 wide).
    struct {
        std::string s;
        int gap, right, n, x;
    } cases[] = {
        {"AB", 0, 64, 2, 11},
        {"A A", 1, 64, 3, 8 + 5 + 8},
        {"A\x80" "A", 0, 64, 3, 6 + 3 + 6},  // an absent code takes the space's advance
        {"ABA", 0, 10 + 11 + 4, 2, 11},      // the third does not fit: x after the second
        {"AW", 0, 10 + 6 + 8, 1, 6},         // W needs 9 columns although it advances 4
        {"AW", 0, 10 + 6 + 9, 2, 10},
    };
    for (auto &c : cases) {
        image im(64, 20, QVIM_UINT8, 8, 1);
        im.window(0, 0, c.right, 20);
        qvxy pos{10, 12};
        EXPECT_EQ(draw(im, fo.f, pos, c.s, c.gap, 0, -1), c.n) << c.s;
        EXPECT_EQ(pos.x, 10 + c.x) << c.s;
    }
    // The space and absent codes draw nothing, whatever the space's bitmap holds.
    image sp(64, 20, QVIM_UINT8, 8, 1);
    qvxy pos{10, 12};
    // The space's bitmap is solid ink, so drawing it even once would leave pixels of 200. All four
    // characters advance by the space's 3 dots.
    ASSERT_EQ(draw(sp, fo.f, pos, "  \x80\x01", 0, 0, -1), 4);
    EXPECT_EQ(ink_count(sp, 200), 0);
    EXPECT_EQ(pos.x, 10 + 4 * 3);
    // The same string twice from one position continues where the first ended.
    for (int bg : {-1, 0}) {
        image once(64, 20, QVIM_UINT8, 8, 1), twice(64, 20, QVIM_UINT8, 8, 1);
        qvxy p1{3, 12}, p2{3, 12};
        ASSERT_EQ(draw(once, fo.f, p1, "BA ABA A", 1, 1, bg), 8);
        // The two halves "BA A" join to the eight characters drawn above, so position and pixels
        // must match with and without the box.
        ASSERT_EQ(draw(twice, fo.f, p2, "BA A", 1, 1, bg), 4);
        ASSERT_EQ(draw(twice, fo.f, p2, "BA A", 1, 1, bg), 4);
        EXPECT_EQ(p1.x, p2.x);
        EXPECT_EQ(once.px, twice.px) << bg;
    }
    // Without a space, absent codes advance by the pitch (40 quarter dots, 10 dots).
    pclw::font f = small_font();
    // Index 2 is the space; the fixed-pitch check further down goes on using this font without it.
    f.glyphs.erase(f.glyphs.begin() + 2);
    font_owner np;
    ASSERT_EQ(load(pclw::file(f), np), 0);
    image im(64, 20, QVIM_UINT8, 8, 1);
    pos = {10, 12};
    ASSERT_EQ(draw(im, np.f, pos, "A A", 0, 0, -1), 3);
    EXPECT_EQ(pos.x, 10 + 6 + 10 + 6);
    // A fixed-pitch font advances every character by the pitch.
    f.spacing = 0;
    font_owner fixed;
    ASSERT_EQ(load(pclw::file(f), fixed), 0);
    pos = {10, 12};
    ASSERT_EQ(draw(im, fixed.f, pos, "ABW", 0, 0, -1), 3);
    // Three advances of 10 dots from x = 10; the characters' own 6, 5 and 4 play no part.
    EXPECT_EQ(pos.x, 40);
    // Extreme gaps: the layout sums in 64 bits; x saturates; nothing lands in the image.
    for (int bg : {-1, 0}) {
        image ex(64, 20, QVIM_UINT8, 8, 1);
        pos = {10, 12};
        // Twice INT_MAX exceeds 32 bits, and a wrapped sum would come out as -2 and let the text
        // fit. When no character fits, x stays put and even the box path draws nothing, unlike a
        // line of which a part fits.
        EXPECT_EQ(draw(ex, fo.f, pos, "AB", INT_MAX, 0, bg), 0);
        EXPECT_EQ(pos.x, 10);
        // The huge negative gap moves the text far to the left, so both characters count as
        // fitting, but x would fall below the range of int and is held at INT_MIN.
        EXPECT_EQ(draw(ex, fo.f, pos, "AB", INT_MIN, 0, bg), 2);
        EXPECT_EQ(pos.x, INT_MIN);
        EXPECT_EQ(ink_count(ex, 0), 64 * 20);
    }
    // A third character that does not fit in the box path: 2, x at the window's edge.
    image bx(64, 20, QVIM_UINT8, 8, 1);
    bx.window(0, 0, 10 + 11 + 4, 20);
    pos = {10, 12};
    ASSERT_EQ(draw(bx, fo.f, pos, "ABA", 0, 0, 0), 2);
    EXPECT_EQ(pos.x, 25);
    // The two characters end at column 21, so background in column 24 shows that the box was
    // filled on to the window's edge.
    EXPECT_EQ(bx.px[12 * 64 + 24], back[0]);
}

TEST(PclFont, DrawRefusalsAndAbort)
{
    font_owner fo;
    ASSERT_EQ(load(pclw::file(small_font()), fo), 0);
    image im(40, 20, QVIM_UINT8, 8, 1);
    // The rows below follow from these bounds: x = 30 and y = 18 are the first positions outside,
    // and with a baseline of 5 the cell top at y = 7 is row 2, one above the window, while y = 8
    // puts it on row 3.
    im.window(2, 3, 30, 18);
    const uint8_t *txt = reinterpret_cast<const uint8_t *>("AB");
    struct {
        const char *what;
        int x, y;
        bool nopos, notext, nofont;
        int want;
    } cases[] = {
        {"null position", 5, 10, true, false, false, QV_EARG},
        {"null text", 5, 10, false, true, false, QV_EARG},
        {"null font", 5, 10, false, false, true, QV_EARG},
        {"left of the window", 1, 10, false, false, false, QV_EARG},
        {"right of the window", 30, 10, false, false, false, QV_EARG},
        {"below the window", 5, 18, false, false, false, QV_EARG},
        {"cell top above the window", 5, 7, false, false, false, QV_EARG},
        {"cell top on the window's top row", 5, 8, false, false, false, 2},
        {"last column", 29, 17, false, false, false, 0},
    };
    for (auto &c : cases)
        for (int bg : {-1, 0}) {
            qvxy pos{c.x, c.y};
            EXPECT_EQ(qvip8_pclfontdraw(nullptr, &im.img, c.nofont ? nullptr : fo.f, c.nopos ? nullptr : &pos,
                                        c.notext ? nullptr : txt, 2, 0, 0, 0, 0, bg, back, fore),
                      c.want)
                << c.what << " " << bg;
        }
    // Length 0 returns 0 before any check.
    EXPECT_EQ(qvip8_pclfontdraw(nullptr, &im.img, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, back, fore), 0);
    // An empty window.
    image em(10, 10, QVIM_UINT8, 8, 1);
    // Written straight into the record: left and right are both 3, so the window has no columns
    // and even a position on its corner lies outside.
    em.img.window = qvxywind{{3, 3}, {3, 9}};
    qvxy pos{3, 8};
    EXPECT_EQ(qvip8_pclfontdraw(nullptr, &em.img, fo.f, &pos, txt, 2, 0, 0, 0, 0, -1, back, fore), QV_EARG);
    // A background box on 32-bit and real images: -19; their ink goes through the queue.
    for (int type : {QVIM_UINT32, QVIM_FLOAT, QVIM_DOUBLE}) {
        image r(40, 20, type, type == QVIM_UINT32 ? 32 : 0, 1);
        pos = {5, 10};
        EXPECT_EQ(draw(r, fo.f, pos, "AB", 0, 0, 0), QV_ETYPE);
        // The refusal must leave x alone; the ink-only draw that follows starts from the same
        // position.
        EXPECT_EQ(pos.x, 5);
        EXPECT_EQ(draw(r, fo.f, pos, "AB", 0, 0, -1), 2);
    }
    // Abort: a nonzero first answer returns the second, with nothing drawn or advanced.
    for (int bg : {-1, 0}) {
        ftest::abort_rec ab(-4);
        image a(40, 20, QVIM_UINT8, 8, 1);
        pos = {5, 10};
        EXPECT_EQ(draw(a, fo.f, pos, "AB", 0, 0, bg, ab.rec()), -4);
        EXPECT_EQ(ab.calls.size(), 2u);
        EXPECT_EQ(ab.calls[0], std::make_pair(0, 0));
        EXPECT_EQ(pos.x, 5);
        EXPECT_EQ(ink_count(a, 0), 40 * 20);
        ftest::abort_rec go(0);
        // An abort record that answers 0 lets the same call run to its end, on the image and
        // position the aborted one left untouched.
        EXPECT_EQ(draw(a, fo.f, pos, "AB", 0, 0, bg, go.rec()), 2);
    }
}

TEST(PclFont, FuzzSeeds)
{
    // Seeds for the soft-font fuzz target (fuzz/seeds/pclfont_fuzz holds copies).
    pclw::font bios = pclw::bios_font();
    bios.glyphs.resize(100);
    ftest::write_seed("pclfont_fuzz", "bios", pclw::file(bios));
    ftest::write_seed("pclfont_fuzz", "small", pclw::file(small_font()));
    pclw::font f = small_font();
    // The seed chains its commands through lowercase terminators, a form that pclw::file need not
    // produce. The last command announces four data bytes, ESC *c6, which look like the start of
    // another command.
    bytes combined = pclw::command(")s", 64, 'w');
    pclw::append(combined, pclw::descriptor(f));
    pclw::append(combined, std::string("*c1d65e(s22w"));
    pclw::append(combined, pclw::character(f.glyphs[0]));
    pclw::append(combined, std::string("\x1b*b4W\x1b*c6"));
    ftest::write_seed("pclfont_fuzz", "combined", combined);
    // A seed that the loader refused early would exercise little of it, so this one must load.
    EXPECT_EQ(load(combined), 0);
}
