// Printer encoders: byte streams as the printers read them, checked literally and
// through the test decoders, with every piece and room size.
#include <string>

#include "qv_status.h"
#include "print_decoders.hpp"
#include "print_test_support.hpp"

namespace {

using namespace print_test;
namespace pd = print_decode;

// A literal reaches this through a C string, so it would stop at the first zero byte. Expected
// streams that hold zero bytes are therefore spelled as byte lists instead.
bytes B(const std::string &s) { return bytes(s.begin(), s.end()); }
std::string S(const bytes &b) { return std::string(b.begin(), b.end()); }
bytes cat(std::initializer_list<bytes> parts)
{
    bytes r;
    for (const auto &p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The resolution goes into word7.i and the printer model flags into word9.i. The remaining fields
// are zero, so a test that wants margins, copies, landscape or a form feed sets them afterwards.
printer_parms laser(int32_t w, int32_t h, int32_t dpi, int32_t models = 0)
{
    printer_parms p{};
    p.width = w;
    p.height = h;
    p.word7.i = dpi;
    p.word9.i = models;
    return p;
}

// Random 0/255 pixels (what the halftone stages deliver) and what prints as a dot.
bytes halftoned(size_t n, unsigned seed)
{
    // Values below 100 turn dark, roughly two pixels in five, so rows mix dots and blanks.
    bytes v = random_bytes(n, seed);
    for (auto &b : v) b = b < 100 ? 0 : 255;
    return v;
}
// Builds the reference bitmap, one byte a pixel with 1 for a dot. The caller picks the limit: 128
// for hp and ibml, where darker than mid grey prints, and 1 for ibm and ccpm, where just the value
// 0 prints. The image must hold whole rows of w, because the inner loop reads a full row once it
// has started one.
pd::bitmap dots_of(const bytes &img, size_t w, int dark_below)
{
    pd::bitmap m;
    for (size_t y = 0; y * w < img.size(); ++y) {
        bytes row(w);
        for (size_t x = 0; x < w; ++x) row[x] = img[y * w + x] < dark_below;
        m.push_back(row);
    }
    return m;
}

TEST(PrintEncoders, ParameterChecks)
{
    struct enc_case {
        const stage_calls<printer_parms> *s;
        printer_parms p;
        int ok;
        const char *what;
    };
    // Takes the parameters by value, so each case changes one field of its own copy and the shared
    // base set stays valid for the next case.
    auto with = [](printer_parms p, auto f) {
        f(p);
        return p;
    };
    const printer_parms hp300 = laser(8, 2, 300), ibml300 = laser(8, 2, 300);
    printer_parms dm{};
    dm.width = 8;
    dm.height = 2;
    // The limits come from 16 bit fields. An ibml record counts 9 bytes before its pixels, so
    // 65526 bytes of pixels make 65535, and one pixel more needs another byte. A top of 27307 at
    // 300 dpi is 27307 * 720 / 300 = 65536 units, one too many. For ibm the left margin and the
    // width share one count: 65527 + 8 = 65535 fits, 65528 + 8 does not.
    const enc_case cases[] = {
        {&hp, hp300, 1, "300 dpi"},
        {&hp, laser(8, 2, 600), 0, "600 dpi needs flag 8 or 0x10"},
        {&hp, laser(8, 2, 600, QVPRINT_HPLJ4), 1, "600 dpi HPLJ4"},
        {&hp, laser(8, 2, 1200, QVPRINT_HPLJ4), 0, "1200 dpi HPLJ4"},
        {&hp, laser(8, 2, 1200, QVPRINT_HPLJ4000), 1, "1200 dpi HPLJ4000"},
        {&hp, laser(8, 2, 200, QVPRINT_HPLJ3), 0, "200 dpi HPLJ3"},
        {&hp, laser(8, 2, 123), 0, "odd resolution"},
        {&hp, laser(0, 2, 300), 0, "width 0"},
        {&hp, laser(8, -1, 300), 0, "negative height"},
        {&hp, with(hp300, [](auto &p) { p.left = -1; }), 0, "negative left"},
        {&ibml, ibml300, 1, "300 dpi"},
        {&ibml, laser(8, 2, 600, QVPRINT_HPLJ4), 0, "600 dpi"},
        {&ibml, laser(8 * 65526, 2, 300), 1, "longest record"},
        {&ibml, laser(8 * 65526 + 1, 2, 300), 0, "record length beyond 16 bits"},
        {&ibml, with(ibml300, [](auto &p) { p.top = 27307; }), 0, "top beyond 16 bits in 1/720 inch"},
        {&ibml, with(ibml300, [](auto &p) { p.top = -3; }), 0, "negative top"},
        {&ibm, dm, 1, "dot matrix"},
        {&ibm, with(dm, [](auto &p) { p.left = -1; }), 0, "negative left"},
        {&ibm, with(dm, [](auto &p) { p.left = 65527; }), 1, "band of 65535"},
        {&ibm, with(dm, [](auto &p) { p.left = 65528; }), 0, "band beyond 16 bits"},
        {&ccpm, dm, 1, "ccpm"},
        {&ccpm, with(dm, [](auto &p) { p.top = 65536; }), 0, "ccpm top beyond 16 bits"},
        {&ccpm, with(dm, [](auto &p) { p.left = -8; }), 0, "ccpm negative left"},
        {&alden, with(dm, [](auto &p) { p.left = 2046; }), 1, "alden left 2046"},
        {&alden, with(dm, [](auto &p) { p.left = 2047; }), 0, "alden left 2047"},
        {&alden, with(dm, [](auto &p) { p.height = 65536; }), 0, "alden height beyond 16 bits"},
        {&ps, dm, 1, "ps"},
        {&ps, with(dm, [](auto &p) { p.word9.f = -1; }), 0, "ps negative left"},
        {&ps, with(dm, [](auto &p) { p.word7.f = INFINITY; }), 0, "ps infinite width"},
        {&ps, with(dm, [](auto &p) { p.height = 0; }), 0, "ps height 0"},
    };
    for (const auto &c : cases) {
        // Both sides are reduced to true or false, so parmchk may answer with any nonzero value
        // for good parameters.
        EXPECT_EQ(c.s->parmchk(&c.p) != 0, c.ok != 0) << c.s->name << ": " << c.what;
        void *st = nullptr;
        // stateinit has to agree with parmchk on the same parameters. After a refusal st is
        // expected to be of no use, yet statedone is still called on it, so cleaning up after a
        // failed start must work.
        EXPECT_EQ(c.s->stateinit(&st, &c.p), c.ok ? 0 : QV_EARG) << c.s->name << ": " << c.what;
        c.s->statedone(&st);
    }
    for (auto *s : {&hp, &ibml, &ibm, &ps, &ccpm, &alden}) {
        EXPECT_EQ(s->parmchk(nullptr), 0);
        void *st = nullptr;
        EXPECT_EQ(s->stateinit(&st, nullptr), QV_EARG);
        // The slot already holds a non-null pointer here. A stateinit that accepted it would
        // overwrite a state its owner still has to release, so QV_EARG is expected.
        void *taken = &st;
        EXPECT_EQ(s->stateinit(&taken, &dm), QV_EARG);
        stage_cursor in{}, out{};
        EXPECT_EQ(s->encode(nullptr, &in, &out), QV_EARG);
        s->statedone(nullptr);
    }
}

// Ends the raster and, with the last sequence, pops the cursor position that the opening pushed
// with ESC &f0S. It follows the rows even when there are none, and comes before any form feed.
const bytes hp_close = B("\33*rB\33*r3F\33&f1S");

TEST(PrintEncoders, HpStreams)
{
    // Width 1: a byte a line, 0x80 for a dark pixel.
    printer_parms p = laser(1, 3, 300);
    // Orientation, cursor push, horizontal and vertical position, then the resolution before the
    // raster start. The closing sequence undoes the push.
    const bytes open = B("\33&l0O\33&f0S\33*p+0X\33*p+0Y\33*r0F\33*t300R\33*r1A");
    // Of the pixels 0, 200 and 127 the first and last are below 128 and print, giving 0x80, 0x00,
    // 0x80. A blank row is still sent, since it moves the raster down by one line.
    EXPECT_EQ(run_all_ways(hp, p, bytes{0, 200, 127}, 1, 200, true),
              cat({open, B("\33*b1W"), {0x80}, B("\33*b1W"), {0x00}, B("\33*b1W"), {0x80}, hp_close}));
    // No lines at all: opening and closing.
    EXPECT_EQ(run_all_ways(hp, p, bytes{}, 1, 200, true), cat({open, hp_close}));
    // Copies and landscape lead; margins in 1/300 inch; a form feed ends the page.
    p = laser(9, 1, 600, QVPRINT_HPLJ4);
    p.copies = 2;
    // For the laser encoders a nonzero word8.i selects landscape, seen in the stream as ESC &l1O.
    p.word8.i = 1;
    // At 600 dpi a left margin of 600 dots becomes 600 * 300 / 600 = 300. The top margin of 61
    // gives 30.5 and is expected as 31, so halves round up.
    p.left = 600;
    p.top = 61;
    p.formfeed = 1;
    // Nine pixels need two bytes a row, hence the count in ESC *b2W. Both are zero because 255 is
    // white.
    EXPECT_EQ(run_all_ways(hp, p, bytes(9, 255), 9, 200, true),
              cat({B("\33&l2X\33&l1O\33&f0S\33*p+300X\33*p+31Y\33*r0F\33*t600R\33*r1A\33*b2W"), {0, 0}, hp_close,
                   {0x0C}}));
}

// Lines packed in place come out whole whatever the output room: a full output in the
// middle of a line neither loses nor repacks its bytes.
TEST(PrintEncoders, HpAndIbm4019RowsDecode)
{
    // The widths cover a single pixel, one short of a byte, exactly one byte, a partly filled
    // second byte and several full bytes.
    for (int32_t w : {1, 7, 8, 13, 64}) {
        const bytes img = halftoned(size_t(w) * 5, unsigned(w));
        const auto pcl = pd::read_pcl(run_all_ways(hp, laser(w, 5, 150), img, size_t(w), 4096, true));
        ASSERT_TRUE(pcl.ok);
        EXPECT_EQ(pcl.resolution, 150);
        // unpack is given the true width, so the padding bits that fill up the last byte of a row
        // do not take part in the comparison.
        EXPECT_EQ(pd::unpack(pcl.rows, size_t(w)), dots_of(img, size_t(w), 128)) << w;
        const auto ibm4019 = pd::read_ibml(run_all_ways(ibml, laser(w, 5, 150), img, size_t(w), 4096, true));
        ASSERT_TRUE(ibm4019.ok);
        EXPECT_EQ(pd::unpack(ibm4019.rows, size_t(w)), dots_of(img, size_t(w), 128)) << w;
    }
}

TEST(PrintEncoders, Ibm4019Records)
{
    printer_parms p = laser(16, 1, 300);
    p.left = 30;  // 72/720 inch
    p.top = 5;    // 12/720 inch
    p.copies = 3;
    p.formfeed = 1;
    // Dark pixels at 0, 7 and 15 set the two end bits of the first byte and the last bit of the
    // second: 0x81, 0x01.
    const bytes line{0, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 0};
    // Record lengths are sent low byte first and the values inside them high byte first. The
    // raster record has length 0x0B, 0 for 9 header bytes and 2 pixel bytes, while 0x01, 0x2C is
    // the resolution 300, given twice. The copy count 3 closes the first record, and the margins
    // 72 and 12 end the Q record.
    EXPECT_EQ(run_all_ways(ibml, p, line, 16, 200, true),
              (bytes{0x1B, 'k', 0x1B, '[', 'F', 5, 0, 0, 0, 0, 0, 3, 0x1B, '[', 'j', 1, 0, 0, 0x1B, '[', 'Q', 6, 0, 1, 3,
                     0, 72, 0, 12, 0x1B, '[', 'h', 0x0B, 0, 8, 0x01, 0x2C, 0x01, 0x2C, 0, 0, 0, 0, 0x81, 0x01, 0x1B,
                     '[', 'j', 1, 0, 3, 0x0C}));
    // A fresh parameter set clears the copies, margins and form feed of the first half. With a
    // copy count of 0 the reader is expected to report -1.
    p = laser(16, 1, 75);
    p.word8.i = 1;
    const auto pg = pd::read_ibml(run_all_ways(ibml, p, bytes{}, 16, 200, true));
    EXPECT_TRUE(pg.ok && pg.landscape && pg.rows.empty() && pg.copies == -1);
    // The j records with 0 and 3 enclose the page, so both must be present even when it has no
    // rows.
    EXPECT_EQ(pg.j_codes, (bytes{0, 3}));
}

TEST(PrintEncoders, DotMatrixBands)
{
    printer_parms p{};
    p.width = 3;
    p.height = 12;
    p.left = 2;
    p.top = 100;
    p.formfeed = 1;
    // ibmgp: feeds of 36, 36, 28 with ESC 2; all-dark lines: a full band, then rows 8-11.
    const bytes feed0 = {0x1B, 'A', 8, 0x1B, '2', 0x0A};
    // A band packs 8 lines, the first in the top bit, so a full dark band is 0xFF and the last 4
    // of 12 lines give 0xF0. The column count 5, sent low byte first, is 2 blank margin columns
    // and 3 of picture. The top margin of 100 is split because one feed carries at most 36 here:
    // 36 + 36 + 28.
    EXPECT_EQ(run_all_ways(ibm, p, bytes(36, 0), 3, 400),
              cat({{0x1B, 'A', 36, 0x1B, '2', 0x0A, 0x1B, 'A', 36, 0x1B, '2', 0x0A, 0x1B, 'A', 28, 0x1B, '2', 0x0A},
                   {0x1B, 'L', 5, 0, 0, 0, 0xFF, 0xFF, 0xFF},
                   feed0,
                   {0x1B, 'L', 5, 0, 0, 0, 0xF0, 0xF0, 0xF0},
                   feed0,
                   {0x0C}}));
    // epsongp: feeds without ESC 2; only pixels of value 0 print; 16 lines end on a band
    // boundary and send no empty band.
    p.word7.i = 1;
    p.top = 0;
    p.formfeed = 0;
    p.height = 16;
    bytes img = halftoned(3 * 16, 9);
    // Separates "equal to 0" from "dark": a limit of 128 would print this pixel.
    img[4] = 1;  // not 0: blank
    const auto pg = pd::read_dotmatrix(run_all_ways(ibm, p, img, 3, 400));
    ASSERT_TRUE(pg.ok);
    EXPECT_EQ(pg.variant, 1);
    // Two bands of 8 lines and two feeds. A third entry would mean that an empty band had been
    // sent at the end.
    EXPECT_EQ(pg.feeds, (std::vector<int>{8, 8}));
    pd::bitmap want = dots_of(img, 3, 1);
    // The reader returns the columns as printed, margin included, so two blank ones go in front of
    // each expected row.
    for (auto &r : want) r.insert(r.begin(), 2, 0);
    EXPECT_EQ(pg.dots, want);
    // Nothing to print: nothing but the top margin.
    p.top = 5;
    EXPECT_EQ(run_all_ways(ibm, p, bytes{}, 3, 400), (bytes{0x1B, 'A', 5, 0x0A}));
}

TEST(PrintEncoders, PostScriptText)
{
    printer_parms p{};
    p.width = 100;
    p.height = 1;
    // With word7 to word11 at zero the encoder falls back to no offset, one point a pixel and 8
    // bits. The negative fourth matrix entry and the final 1 flip the image, since its rows come
    // top first while PostScript counts upwards.
    const std::string head =
        "%!PS-Adobe-2.0 EPSF-1.2\n%%BoundingBox: 0 0 100 1\n%%EndComments\n/ld {load def} bind def\n"
        "/s /stroke ld /f /fill ld /m /moveto ld /l /lineto ld /c /curveto ld\n"
        "/rgb {255 div 3 1 roll 255 div 3 1 roll 255 div 3 1 roll setrgbcolor} def\n"
        "0.000000 0.000000 translate\n100.000000 1.000000 scale\n/picstr 2 string def\n"
        "100 1 8 [100 0 0 -1 0 1] {currentfile picstr readhexstring pop} image\n";
    const std::string tail = "showpage\n\x04\n";
    // Width 100, 8 bits: 4 items a text line, 25 text lines.
    bytes img(100);
    // Odd values from 1 to 199, each different, so a swapped, lost or repeated byte changes the
    // text.
    for (size_t i = 0; i < 100; ++i) img[i] = static_cast<uint8_t>(i * 2 + 1);
    std::string data;
    const char *hx = "0123456789ABCDEF";
    for (size_t i = 0; i < 100; ++i) {
        data += hx[img[i] >> 4];
        data += hx[img[i] & 15];
        // Breaks after each fourth byte, which makes 8 hex digits a line and 100 / 4 = 25 lines.
        if (i % 4 == 3) data += '\n';
    }
    EXPECT_EQ(run_all_ways(ps, p, img, 100, 4096), B(head + data + tail));
    EXPECT_EQ(run_all_ways(ps, p, bytes{}, 100, 4096), B(head + tail));
    // Width 64, height 2, zeros: 32 items a line, four lines of 64 zero digits.
    p.width = 64;
    p.height = 2;
    const std::string out64 = S(run_all_ways(ps, p, bytes(128, 0), 64, 4096));
    EXPECT_NE(out64.find("EndComments"), std::string::npos);
    std::string zeros;
    // 128 pixels give 256 digits, which is four lines of 64.
    for (int i = 0; i < 4; ++i) zeros += std::string(64, '0') + "\n";
    // Compares from the end backwards, so the header, which differs from the one above, need not
    // be spelled out again.
    EXPECT_EQ(out64.substr(out64.size() - tail.size() - zeros.size()), zeros + tail);
    // Width 20, 1 bit: 3 bytes a line (the last ending in 4 zero bits), one text line.
    p.width = 20;
    p.height = 2;
    p.word11 = 1;
    // In one bit mode a set bit is white, the reverse of the printer dots. Row 0 has pixels 0 to 7
    // and 19 black, giving 00 FF E0, and row 1 has its first pixel black, giving 7F FF F0. The low
    // 4 bits of each third byte are padding.
    bytes two(40, 255);
    for (size_t i = 0; i < 8; ++i) two[i] = 0;
    two[19] = 0;
    two[20] = 0;
    const std::string o1 = S(run_all_ways(ps, p, two, 20, 4096));
    EXPECT_NE(o1.find("20 2 1 [20 0 0 -2 0 2]"), std::string::npos);
    EXPECT_NE(o1.find("\n00FFE0\n7FFFF0\nshowpage"), std::string::npos) << o1;
    // Placement in cm: 1 cm margins and sizes, 28.35 points; the box rounds outwards.
    p.word7.f = p.word8.f = p.word9.f = 1.0f;
    p.word10 = 1.0f;
    const std::string o2 = S(run_all_ways(ps, p, two, 20, 4096));
    EXPECT_NE(o2.find("%%BoundingBox: 28 28 57 57\n"), std::string::npos) << o2;
    EXPECT_NE(o2.find("28.346457 28.346457 translate\n28.346457 28.346457 scale\n"), std::string::npos) << o2;
}

TEST(PrintEncoders, CcpmLines)
{
    printer_parms p{};
    p.width = 10;
    p.height = 1;
    p.left = 11;  // left / 8 = 1, bit offset 3
    p.top = 7;
    // Zeros print, so the dots are 1010111001. Moved right by the bit offset 3 they fill two
    // bytes, 0x15 and 0xC8.
    const bytes px{0, 255, 0, 255, 0, 0, 0, 255, 255, 0};
    // Positions and counts go high byte first: top 7, then left / 8 = 1. The count 10 covers 8
    // zero bytes in front of the 2 pixel bytes.
    EXPECT_EQ(run_all_ways(ccpm, p, px, 10, 100),
              (bytes{2, 'P', 0x1B, 'O', 0, 7, 0, 1, 0x1B, 'K', 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0x15, 0xC8, 4}));
    // The position now says 0 for the top, and the margin of 2 appears as two records of a single
    // zero byte. The picture record has length 2, because landscape leaves out the 8 leading
    // zeros.
    p.word7.i = 1;  // landscape: the top margin as blank lines, no zero bytes
    p.top = 2;
    EXPECT_EQ(run_all_ways(ccpm, p, px, 10, 100),
              (bytes{2, 'L', 0x1B, 'O', 0, 0, 0, 1, 0x1B, 'K', 0, 1, 0, 0x1B, 'K', 0, 1, 0, 0x1B, 'K', 0, 2, 0x15, 0xC8, 4}));
    // Random lines decode to the pixels that are 0.
    p.word7.i = 0;
    p.left = 0;
    p.height = 6;
    p.width = 21;
    const bytes img = halftoned(21 * 6, 4);
    const auto pg = pd::read_ccpm(run_all_ways(ccpm, p, img, 21, 400));
    ASSERT_TRUE(pg.ok && pg.closed);
    EXPECT_EQ(pd::unpack(pg.rows, 21), dots_of(img, 21, 1));
}

TEST(PrintEncoders, AldenHeaderAndLines)
{
    printer_parms p{};
    p.width = 3000;
    p.height = 2;
    p.left = 300;
    const bytes img = random_bytes(6000, 1);
    const bytes out = run_all_ways(alden, p, img, 3000, 8000);
    // Checked with ASSERT because the slices below would run past the end of a shorter stream.
    ASSERT_EQ(out.size(), 384u + 2 * 2048);
    // Values sit high byte first: 1, 44 is the left margin 300 and 8, 0 is the line length 2048,
    // cut down from 3000. The height 2 is in byte 6.
    bytes head(384, 0);
    head[0] = 1;
    head[1] = 1;
    head[2] = 44;
    head[3] = 8;
    head[4] = 0;
    head[6] = 2;
    head[7] = 0xFF;
    head[17] = 8;
    head[18] = 0x0F;
    EXPECT_EQ(bytes(out.begin(), out.begin() + 384), head);
    EXPECT_EQ(bytes(out.begin() + 384, out.begin() + 384 + 2048), bytes(img.begin(), img.begin() + 2048));
    // The second line starts at input 3000, not 2048, so the 952 pixels cut from the first line
    // must be skipped and not carried over.
    EXPECT_EQ(bytes(out.begin() + 384 + 2048, out.end()), bytes(img.begin() + 3000, img.begin() + 5048));
    p.width = 100;
    const auto pg = pd::read_alden(run_all_ways(alden, p, bytes(img.begin(), img.begin() + 200), 100, 1000));
    ASSERT_TRUE(pg.ok);
    EXPECT_EQ(pg.width, 100u);
    ASSERT_EQ(pg.rows.size(), 2u);
    EXPECT_EQ(pg.rows[1], bytes(img.begin() + 100, img.begin() + 200));
}

// Encoders that take whole lines refuse a piece that is not; every encoder answers 1
// again once finished, without output.
TEST(PrintEncoders, WholeLinesAndFinish)
{
    // One parameter set has to be acceptable to the six encoders, as each stateinit below is
    // asserted to succeed.
    printer_parms lp = laser(4, 2, 300);
    // Six bytes at width 4 are one line and a half.
    bytes buf(6, 0), o(1024);
    for (auto *s : {&hp, &ibml, &ps}) {
        void *st = nullptr;
        ASSERT_EQ(s->stateinit(&st, &lp), 0);
        stage_cursor in{}, out{};
        in.start = in.cur = buf.data();
        in.end = buf.data() + 6;
        in.more = 1;
        out.start = out.cur = o.data();
        out.end = o.data() + o.size();
        EXPECT_EQ(s->encode(st, &in, &out), QV_EARG) << s->name;
        // A refused piece must leave the input cursor where it was, so the caller can still offer
        // the same bytes again.
        EXPECT_EQ(in.cur, buf.data()) << s->name;
        s->statedone(&st);
    }
    for (auto *s : {&hp, &ibml, &ibm, &ps, &ccpm, &alden}) {
        void *st = nullptr;
        ASSERT_EQ(s->stateinit(&st, &lp), 0);
        bytes px(8, 0);
        stage_cursor in{}, out{};
        // more stays 0, which marks these two full lines as the end of the input. The output has
        // room for the complete stream, so a single call can finish.
        in.start = in.cur = px.data();
        in.end = px.data() + 8;
        out.start = out.cur = o.data();
        out.end = o.data() + o.size();
        EXPECT_EQ(s->encode(st, &in, &out), 1) << s->name;
        uint8_t *done = out.cur;
        EXPECT_EQ(s->encode(st, &in, &out), 1) << s->name;
        EXPECT_EQ(out.cur, done) << s->name;
        s->statedone(&st);
    }
}

}  // namespace
