// PBM/PGM/PPM files: header parsing, frames, the reader's delivery, the
// writers (one frame, appending, all planes, sequences), the information
// record, and both directions against netpbm and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "file_test_util.hpp"
#include "qv_fileinfo.h"
#include "qv_io.h"
#include "qv_pnm.h"

namespace {

using ftest::bytes;

// A string built with an explicit length keeps its zero bytes here, which the writer tests rely on
// when the expected file holds samples of value 0.
bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// Piece k of a byte string cut into pieces of n bytes.
bytes piece(const bytes &b, size_t n, int k)
{
    // The range is half open, from n * k up to n * (k + 1), so b must hold at least n * (k + 1)
    // bytes. With n = 12 and k = 1 the result is bytes 12 to 23.
    return bytes(b.begin() + long(n * size_t(k)), b.begin() + long(n * size_t(k + 1)));
}

// Returns the path so that a test can write a file and open it in one expression. The tables reuse
// one name for their rows, so a row must be done with its file before the next one writes it.
std::string put(const std::string &name, const bytes &data)
{
    const std::string p = ftest::tmp_path(name);
    ftest::write_file(p, data);
    return p;
}

// Holds one open file image for the length of a scope. The destructor closes it on every way out,
// including the early return of a failed ASSERT. A copy would hand the same handle to a second
// destructor, so objects of this type are not to be copied.
struct opened {
    qvimage3 img{};
    void *h = nullptr;
    int status;
    // The default frame of -1 opens the whole file, with the frames along z. A frame number from 0
    // up opens that frame alone, and the z extent is then 1.
    explicit opened(const std::string &path, int64_t frame = -1)
    {
        status = qvimage3_pgmread(&img, &h, path.c_str(), nullptr, 0, frame);
    }
    // Runs after a failed open too, so the release call has to accept an image and a null handle
    // that were left by a refused file.
    ~opened() { qvimage3_pgmreaddone(&img, &h); }
};

// Samples of a plain (ASCII) or binary netpbm image: values in row order.
struct pnm_values {
    // Stays 0 when the text has no magic number of two characters. The sample list is then empty
    // as well, so a tool that printed nothing fails the comparison of samples.
    char magic = 0;
    int w = 0, h = 0;
    unsigned maxval = 0;
    std::vector<unsigned> v;
};

// Turns the plain text that netpbm prints into numbers in two passes: comments are cut out first,
// then the rest is read as blank-separated words. It is a second reading of the file that shares
// no code with the driver under test.
pnm_values parse_plain(const bytes &b)
{
    pnm_values r;
    std::string s(b.begin(), b.end());
    std::string clean;
    bool comment = false;
    for (char c : s) {
        if (c == '#') comment = true;
        // The flag is cleared before the character is tested, so the line feed that ends a comment
        // is kept. Without it the words before and after the comment would run together.
        if (c == '\n') comment = false;
        if (!comment) clean += c;
    }
    std::istringstream in(clean);
    std::string m;
    in >> m;
    // A magic number glued to the next word, or empty input, ends here with magic still 0.
    if (m.size() != 2) return r;
    r.magic = m[1];
    in >> r.w >> r.h;
    // A bitmap header has no maxval, so 1 stands in for it and the next line reads a number for
    // the other kinds alone.
    r.maxval = 1;
    if (r.magic != '1') in >> r.maxval;
    if (r.magic == '1') {
        // Plain PBM digits may run together.
        char c;
        // Extraction into a char skips white space and takes one digit at a time, so "0110" and "0
        // 1 1 0" both give four samples. Read as numbers, the first would become the single value
        // 110.
        while (in >> c)
            if (c == '0' || c == '1') r.v.push_back(unsigned(c - '0'));
    } else {
        // The loop ends at the end of the text or at the first word that is no number, so damaged
        // output shows up as a list that is too short.
        unsigned x;
        while (in >> x) r.v.push_back(x);
    }
    return r;
}

// The counterpart of parse_plain: makes a plain file whose samples are known, to be fed to the
// tools. For magic '1' the maxval line is left out, and v must already hold the file's sense, in
// which 1 is black.
std::string plain_text(char magic, int w, int h, unsigned maxval, const std::vector<unsigned> &v)
{
    std::string s = std::string("P") + magic + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    if (magic != '1') s += std::to_string(maxval) + "\n";
    // A line feed follows the sample when i + 1 is a multiple of 12, so i = 11 ends the first line
    // and other samples are followed by a blank.
    for (size_t i = 0; i < v.size(); ++i) s += std::to_string(v[i]) + ((i + 1) % 12 ? " " : "\n");
    return s + "\n";
}

// Delivered samples of a file image as unsigned values.
std::vector<unsigned> values_of(qvimage3 *img)
{
    // Reads through the file image rather than from the file, so the result has the driver's
    // conversions in it: bitmaps unpacked to one value a pixel, and two-byte samples in host byte
    // order.
    bytes raw = ftest::read_all3(img);
    std::vector<unsigned> v;
    if (img->data.pixtype == QVIM_UINT8) {
        for (uint8_t b : raw) v.push_back(b);
    } else {
        // Any type other than the 8-bit one is taken as two bytes a sample. The copy through
        // memcpy avoids reading a 16-bit value from an address that may not be aligned for it.
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            uint16_t s;
            std::memcpy(&s, &raw[i], 2);
            v.push_back(s);
        }
    }
    return v;
}

// Runs a table of 2 by 2 headers, good and bad, through the reader. A good row also fixes the
// element size and the number of bits in use, which follow from maxval: 4095 needs two-byte
// elements with 12 bits in use, while 255 fits one byte with 8.
TEST(PnmRead, HeaderTable)
{
    struct row {
        const char *header;
        // The columns after status are compared only when status is 0, so the refused rows fill
        // them with zeros. A colour header gives three components and hint 67, a grey one or a
        // bitmap one component and hint 1.
        int status, pixtype, bits, pixies, hint;
    } cases[] = {
        {"P5\n2 2\n255\n", 0, 1, 8, 1, 1},
        {"P5 2 2 4095 ", 0, 2, 12, 1, 1},
        {"P5\n2 2\n256\n", 0, 2, 9, 1, 1},  // 256 needs 9 bits
        {"P5\n2 2\n1\n", 0, 1, 8, 1, 1},    // the whole element
        {"P5\n2 2\n0\n", QV_EDATA, 0, 0, 0, 0},  // samples run from 0 to maxval, at least 1
        {"P5\n2 2\n2\n", 0, 1, 2, 1, 1},
        {"P5\n2 2\n1023\n", 0, 2, 10, 1, 1},
        {"P5\n2 2\n65535\n", 0, 2, 16, 1, 1},
        {"P6\n2 2\n255\n", 0, 1, 8, 3, 67},
        {"P4\n2 2\n", 0, 1, 1, 1, 1},
        {"P5\t#c\n2\r\n2 255\r", 0, 1, 8, 1, 1},
        // A comment wherever white space may stand: right after the magic
        // number, and in place of the one byte after the last number.
        {"P6#comment\n2 2\n255\n", 0, 1, 8, 3, 67},
        {"P5#a\n#b\n2#c\n2 # d\n255#e\n", 0, 1, 8, 1, 1},
        {"P4#a\r2 2#b\r", 0, 1, 1, 1, 1},
        {"P5\n2 2\n255#e", QV_EDATA, 0, 0, 0, 0},  // the comment runs to the end of the file
        {"P2#c\n2 2\n0\n", QV_EDATA, 0, 0, 0, 0},
        {"P5\n2 2\n65536\n", QV_EDATA, 0, 0, 0, 0},
        {"P5\n0 2\n255\n", QV_EDATA, 0, 0, 0, 0},
        {"P6\n2 0\n255\n", QV_EDATA, 0, 0, 0, 0},
        {"P4\n0 0\n", QV_EDATA, 0, 0, 0, 0},
        {"P5\n2 2\n255x", QV_EDATA, 0, 0, 0, 0},  // no white space after the header
        {"P5\n2 2\n255", QV_EDATA, 0, 0, 0, 0},
        {"P5\n2 x 255\n", QV_EDATA, 0, 0, 0, 0},
        // Plain (text) samples and PAM: valid headers not offered, damaged ones -10.
        {"P3\n2 2\n255\n", QV_ENOTOFFERED, 0, 0, 0, 0},
        {"P1\n2 2\n", QV_ENOTOFFERED, 0, 0, 0, 0},
        {"P2 # c\n2 2 65535\n", QV_ENOTOFFERED, 0, 0, 0, 0},
        {"P2\n2 2\n65536\n", QV_EDATA, 0, 0, 0, 0},
        {"P3\n0 2\n255\n", QV_EDATA, 0, 0, 0, 0},
        {"P1\n2\n", QV_EDATA, 0, 0, 0, 0},
        {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", QV_ENOTOFFERED, 0, 0, 0, 0},
        {"P7\n# c\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 65535\nENDHDR\n", QV_ENOTOFFERED, 0, 0, 0, 0},
        {"P7\nWIDTH 2\nHEIGHT 2\nMAXVAL 255\nENDHDR\n", QV_EDATA, 0, 0, 0, 0},  // no depth
        {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 65536\nENDHDR\n", QV_EDATA, 0, 0, 0, 0},
        {"P7\nWIDTH x\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n", QV_EDATA, 0, 0, 0, 0},
        {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\n", QV_EDATA, 0, 0, 0, 0},  // no ENDHDR
        {"P7\nWIDTH 2\nSIZE 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n", QV_EDATA, 0, 0, 0, 0},
        {"P8\n2 2\n255\n", QV_EDATA, 0, 0, 0, 0},
        {"P52 2 255\n", QV_EDATA, 0, 0, 0, 0},
        {"Q5\n2 2\n255\n", QV_EDATA, 0, 0, 0, 0},
        {"P5\n2147483648 1\n255\n", QV_EDATA, 0, 0, 0, 0},
        {"P5\n99999999999999999999999 1\n255\n", QV_EDATA, 0, 0, 0, 0},
        {"P5\n2 2\n", QV_EDATA, 0, 0, 0, 0},
        {"", QV_EDATA, 0, 0, 0, 0},
    };
    for (const row &c : cases) {
        bytes f = text(c.header);
        // The 24 bytes give every accepted header at least one whole frame, as the largest needs
        // 12. The value 0x11 is neither white space nor a digit, so it cannot finish a header that
        // was cut short: "255" followed by it still lacks its white space, and the comment in
        // "255#e" meets no line end.
        f.resize(f.size() + 24, 0x11);
        const std::string p = put("hdr.pgm", f);
        // The address difference gives the row's index, which works because the loop variable is a
        // reference into the table. The file is saved for the fuzzer before the checks, so refused
        // headers become seeds too.
        ftest::write_seed("pnm_fuzz", "hdr" + std::to_string(&c - cases), f);
        opened o(p);
        ASSERT_EQ(o.status, c.status) << c.header;
        if (c.status < 0) {
            // A refused file must leave the image marked as empty and not half filled, since the
            // destructor of opened still passes it to the release function.
            EXPECT_EQ(std::string(o.img.tag), "NULL3");
            continue;
        }
        EXPECT_EQ(std::string(o.img.tag), "QVIMPGM");
        EXPECT_EQ(o.img.data.pixtype, c.pixtype) << c.header;
        EXPECT_EQ(int(o.img.data.use.bitsused), c.bits) << c.header;
        EXPECT_EQ(o.img.data.place.justify, 0x200) << c.header;
        EXPECT_EQ(o.img.data.pixies, c.pixies);
        EXPECT_EQ(o.img.data.colorhint, c.hint);
        // The size hint must read 0, as these headers carry no physical size.
        EXPECT_EQ(o.img.hints.xsize, 0.0f);
    }
}

// Builds one header with three 5 by 3 frames and 7 stray bytes, then reads the file as a volume,
// across the frames and one frame at a time, and checks the frame counts of the information
// record.
TEST(PnmRead, FramesAndPartialFrame)
{
    const int w = 5, h = 3, k = 3;
    bytes f = text("P5\n5 3\n255\n");
    const size_t off = f.size();
    bytes px = ftest::pattern(size_t(w) * h * k, 4);
    f.insert(f.end(), px.begin(), px.end());
    // The samples are now 52 bytes long, and 52 / 15 leaves 3 whole frames and 7 bytes. The
    // remainder must neither count as a frame nor make the file invalid.
    f.insert(f.end(), 7, 0xAB);  // a partial frame
    const std::string p = put("frames.pgm", f);
    {
        opened o(p);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.extent.se.x, 5);
        EXPECT_EQ(o.img.extent.se.y, 3);
        EXPECT_EQ(o.img.extent.se.z, 3);
        EXPECT_EQ(ftest::read_all3(&o.img), px);
        // Frame order: one pixel of every frame.
        ASSERT_EQ(o.img.ioset(&o.img, 4, 0x201, 1), 1);
        uint8_t buf[3];
        // Five samples are asked for, but the run along z ends after the third frame, so the
        // return value is 3 and a buffer of three bytes is enough.
        ASSERT_EQ(o.img.ioread(&o.img, 0, buf, 5, 2, 1, 0), 3u);
        // The pixel at x = 2, y = 1 is sample 1 * 5 + 2 = 7 of its frame, and the frames lie 15
        // bytes apart.
        for (int z = 0; z < 3; ++z) EXPECT_EQ(buf[z], px[size_t(z) * 15 + 7]);
        EXPECT_EQ(o.img.aeiou(&o.img, 'e', 0, 0, nullptr), 0u);
    }
    {
        opened o(p, 2);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.extent.se.z, 1);
        // Frame 2 begins at sample 2 * 15 = 30 and runs to the end of the 45 whole samples; the
        // stray bytes behind it must not be delivered.
        EXPECT_EQ(ftest::read_all3(&o.img), bytes(px.begin() + 30, px.end()));
    }
    // The bytes of the partial frame would be frame 3. Asking for it is a data error, and no
    // handle may be left behind.
    opened none(p, 3);
    EXPECT_EQ(none.status, QV_EDATA);
    EXPECT_EQ(none.h, nullptr);
    qvimfileinfo info{};
    ASSERT_EQ(qvimage_pgminfo(&info, p.c_str(), nullptr, 0, -1), 0);
    // The two counts differ in meaning: fmt.pnm.frames is what the file holds, while images is
    // what the call asked for. Frame -1 gives 3 and 3, and frame 1 further down gives 3 and 1.
    EXPECT_EQ(int64_t(info.fmt.pnm.frames), 3);
    EXPECT_EQ(info.images, 3);
    EXPECT_EQ(info.fmt.pnm.magic, '5');
    EXPECT_EQ(std::string(info.type), "pgm");
    EXPECT_EQ(info.data.pixtype, 1);
    // The texts of a record are released before the record is filled again, because filling does
    // not free what it finds there.
    qvimage_pgminfodone(&info);
    ASSERT_EQ(qvimage_pgminfo(&info, p.c_str(), nullptr, 0, 1), 0);
    EXPECT_EQ(info.images, 1);
    EXPECT_EQ(int64_t(info.fmt.pnm.frames), 3);
    qvimage_pgminfodone(&info);
    EXPECT_EQ(qvimage_pgminfo(&info, p.c_str(), nullptr, 0, 5), QV_EDATA);
    (void)off;
}

// Files of several netpbm images, each after its own header. Every case is a
// list of images (header text and sample count); the frames are the images
// from the first on while their headers give the first one's format and
// their samples are all there.
TEST(PnmRead, SequencesOfNetpbmImages)
{
    // The sample count is given by hand and not worked out from the header, so that a row can cut
    // an image short, such as 11 bytes for a 4 by 3 image that needs 12.
    struct image {
        const char *header;
        size_t samples;  // bytes of samples that follow it
    };
    // In the rows for another maxval and another kind, the odd image still has 12 bytes of
    // samples: 32 by 3 bits make rows of 4 bytes. The size therefore cannot give the difference
    // away, and the header itself has to be compared.
    struct row {
        const char *what;
        std::vector<image> images;
        // The number of leading images that count as frames. An image of another format ends the
        // count for good, even when a matching one follows it.
        int frames;
    } cases[] = {
        {"three alike", {{"P5\n4 3\n255\n", 12}, {"P5\n4 3\n255\n", 12}, {"P5\n4 3\n255\n", 12}}, 3},
        {"headers of differing lengths",
         {{"P5 4 3 255\n", 12}, {"P5\n# a comment\n4\n3\n255\n", 12}, {"P5#c\n4 3 255#d\n", 12}, {"P5\t4 3\t255\r", 12}},
         4},
        {"second larger", {{"P5\n4 3\n255\n", 12}, {"P5\n8 6\n255\n", 48}}, 1},
        {"second smaller", {{"P5\n4 3\n255\n", 12}, {"P5\n2 1\n255\n", 2}, {"P5\n4 3\n255\n", 12}}, 1},
        {"third of another maxval", {{"P5\n4 3\n255\n", 12}, {"P5\n4 3\n255\n", 12}, {"P5\n4 3\n254\n", 12}}, 2},
        {"third of another kind", {{"P5\n4 3\n255\n", 12}, {"P5\n4 3\n255\n", 12}, {"P4\n32 3\n", 12}}, 2},
        {"second a plain image", {{"P5\n4 3\n255\n", 12}, {"P2\n1 1\n255\n", 2}}, 1},
        {"third cut short", {{"P5\n4 3\n255\n", 12}, {"P5\n4 3\n255\n", 12}, {"P5\n4 3\n255\n", 11}}, 2},
        {"third header cut", {{"P5\n4 3\n255\n", 12}, {"P5\n4 3\n255\n", 12}, {"P5\n4 3\n25", 0}}, 2},
        {"a line feed before the third",
         {{"P5\n4 3\n255\n", 12}, {"P5\n4 3\n255\n", 12}, {"\nP5\n4 3\n255\n", 12}},
         3},
        {"16-bit colour", {{"P6\n2 2\n65535\n", 24}, {"P6 2 2 65535\n", 24}}, 2},
        {"bitmaps (no maxval)", {{"P4\n10 2\n", 4}, {"P4 10 2\n", 4}, {"P4\n10\n2\n", 4}}, 3},
        // White space and comments between images, as netpbm skips white space there.
        {"white space and comments between",
         {{"P6 2 2 255\n", 12}, {" \t\r\n\v\f# note\n\nP6 2 2 255\n", 12}, {"#x\r#\nP6\n2 2\n255\n", 12}},
         3},
        {"a line feed between bitmaps", {{"P4\n10 2\n", 4}, {"\nP4\n10 2\n", 4}}, 2},
        {"blanks between 16-bit images", {{"P5\n2 1\n65535\n", 4}, {"   P5\n2 1\n65535\n", 4}}, 2},
        {"white space after the last", {{"P5\n4 3\n255\n", 12}, {"\nP5\n4 3\n255\n", 12}, {"\n\n", 0}}, 2},
        {"white space, then another size",
         {{"P5\n4 3\n255\n", 12}, {"\nP5\n2 1\n255\n", 2}, {"\nP5\n4 3\n255\n", 12}},
         1},
        {"white space, then a third cut short",
         {{"P5\n4 3\n255\n", 12}, {"\nP5\n4 3\n255\n", 12}, {"\nP5\n4 3\n255\n", 11}},
         2},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        bytes f, samples;
        std::vector<bytes> frames;
        for (size_t i = 0; i < c.images.size(); ++i) {
            const image &m = c.images[i];
            // The second argument differs from image to image, so frames that were swapped or read
            // from a wrong offset would not compare equal.
            const bytes px = ftest::pattern(m.samples, unsigned(i + 1));
            // strlen leaves out the terminating zero, which would otherwise count as the first
            // sample.
            f.insert(f.end(), m.header, m.header + std::strlen(m.header));
            f.insert(f.end(), px.begin(), px.end());
            // Images beyond the expected count go into the file but not into the expected frames,
            // so the test fails if one of them is delivered.
            if (int(i) < c.frames) frames.push_back(px);
        }
        const std::string p = put("images.pnm", f);
        if (&c - cases < 3) ftest::write_seed("pnm_fuzz", std::string("images") + std::to_string(&c - cases), f);
        opened all(p);
        ASSERT_EQ(all.status, 0);
        ASSERT_EQ(all.img.extent.se.z, c.frames);
        bytes joined;
        for (const bytes &b : frames) joined.insert(joined.end(), b.begin(), b.end());
        const bytes whole = ftest::read_all3(&all.img);
        // got is changed below into the form the file uses, while whole stays as delivered,
        // because the frames opened one by one are compared with it.
        bytes got = whole;
        // The samples arrive in host order and the file has the most significant byte first.
        // Swapping the pairs gives the file's bytes again on a little-endian host.
        if (all.img.data.pixtype == QVIM_UINT16)
            for (size_t i = 0; i + 1 < got.size(); i += 2) std::swap(got[i], got[i + 1]);  // as the file holds them
        // The second byte of the file is the digit of the magic number. The bitmap rows in the
        // table are all 10 pixels wide, which the constants in this block depend on.
        if (f[1] == '4') {
            // One byte per pixel, 1 for a clear bit: packed again to compare.
            bytes packed;
            for (size_t r = 0; r < got.size(); r += 10)
                for (size_t b = 0; b < 2; ++b) {
                    uint8_t v = 0;
                    // The test b * 8 + k < 10 leaves the 6 padding bits at 0. A row read as 0 1 0
                    // 1 0 1 0 1 0 0 packs to 0xAA 0xC0, since a pixel of 0 stands for a set bit.
                    for (size_t k = 0; k < 8; ++k)
                        if (b * 8 + k < 10 && !got[r + b * 8 + k]) v |= uint8_t(0x80 >> k);
                    packed.push_back(v);
                }
            got = packed;
            // With two bytes a row, the odd positions are second bytes, and their upper two bits
            // are pixels 8 and 9. The lower six come from the test pattern and may be anything, so
            // they are cleared before the comparison.
            for (size_t i = 1; i < joined.size(); i += 2) joined[i] &= 0xC0;  // padding bits are no pixels
        }
        EXPECT_EQ(got, joined);
        EXPECT_EQ(all.img.aeiou(&all.img, 'e', 0, 0, nullptr), 0u);
        // Each frame alone.
        const size_t n = whole.size() / size_t(c.frames);
        for (int k = 0; k < c.frames; ++k) {
            opened one(p, k);
            ASSERT_EQ(one.status, 0) << k;
            EXPECT_EQ(one.img.extent.se.z, 1);
            EXPECT_EQ(ftest::read_all3(&one.img), piece(whole, n, k)) << k;
        }
        // The first number past the last frame is refused even when the file goes on with further
        // images, as in the row whose second image is larger.
        opened beyond(p, c.frames);
        EXPECT_EQ(beyond.status, QV_EDATA);
        qvimfileinfo info{};
        ASSERT_EQ(qvimage_pgminfo(&info, p.c_str(), nullptr, 0, 0), 0);
        EXPECT_EQ(int64_t(info.fmt.pnm.frames), c.frames);
        qvimage_pgminfodone(&info);
        // The front end is asked for the last frame and must still report the count for the whole
        // file, as the driver's own function did for frame 0.
        ASSERT_EQ(qvio8_fileinfo(p.c_str(), &info, c.frames - 1, 0), 0);
        EXPECT_EQ(int64_t(info.fmt.pnm.frames), c.frames);
        qvio8_fileinfodone(&info);
        EXPECT_EQ(qvio8_fileinfo(p.c_str(), &info, c.frames, 0), QV_EDATA);
    }

    // Many images whose headers differ in length.
    bytes f;
    bytes joined;
    const int n = 40;
    for (int i = 0; i < n; ++i) {
        // Zero, one or two blanks give headers of 11, 12 and 13 bytes in turn. No fixed distance
        // from one image to the next would find the frames.
        const std::string h = "P5\n" + std::string(size_t(i % 3), ' ') + "3 2\n255\n";
        const bytes px = ftest::pattern(6, unsigned(i));
        f.insert(f.end(), h.begin(), h.end());
        f.insert(f.end(), px.begin(), px.end());
        joined.insert(joined.end(), px.begin(), px.end());
    }
    const std::string p = put("many.pgm", f);
    opened all(p);
    ASSERT_EQ(all.status, 0);
    ASSERT_EQ(all.img.extent.se.z, n);
    EXPECT_EQ(ftest::read_all3(&all.img), joined);
    // Opening the last frame alone means getting past 39 images of uneven length to reach its
    // samples.
    opened last(p, n - 1);
    ASSERT_EQ(last.status, 0);
    EXPECT_EQ(ftest::read_all3(&last.img), bytes(joined.end() - 6, joined.end()));
}

// Files of one header and raw frames (what the writers make) whose frame 1
// begins with bytes that read as white space or a comment, with no netpbm
// header after them: still frames back to back, and appended to as such.
TEST(PnmRead, RawFramesThatBeginWithWhiteSpace)
{
    const std::string spaces(12, ' ');
    // Both planes must be exactly 12 bytes, one 4 by 3 frame. In the last row the second plane
    // does read as a matching header, yet the first does not, so the file still counts as raw
    // frames.
    struct row {
        const char *what;
        std::string plane1, plane2;  // 12 samples each
    } cases[] = {
        {"spaces to the end", spaces, spaces},
        {"white space, then samples", "\n\n\t\r\v\f  AB~\x01", "0123456789ab"},
        {"a comment, then samples", " \n# x\nAAAAAA", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C"},
        {"a comment to the end", "#AAAAAAAAAAA", "BBBBBBBBBBBB"},
        {"white space, then no header", "\nP5 4 3 2x  ", "P5 4 3 255 Z"},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        // The first plane is plain test data; what decides between raw frames and a sequence of
        // images is the bytes that follow it, which are plane1.
        bytes vol = ftest::pattern(12, 3);
        vol.insert(vol.end(), c.plane1.begin(), c.plane1.end());
        vol.insert(vol.end(), c.plane2.begin(), c.plane2.end());
        qvimage3 v;
        qvxyz dims{4, 3, 3};
        ASSERT_EQ(qvimage3_memory(&v, vol.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
        const std::string p = ftest::tmp_path("raw_frames.pgm");
        // Writes one header and then the 36 samples of the volume, the layout in which frame 1
        // starts directly after frame 0.
        ASSERT_EQ(qvimage_pgmwriteseq(nullptr, &v, p.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
        {
            opened all(p);
            ASSERT_EQ(all.status, 0);
            ASSERT_EQ(all.img.extent.se.z, 3);
            EXPECT_EQ(ftest::read_all3(&all.img), vol);
            // Opening frame 1 alone must give the plane from its very first byte: none of its
            // leading white space or comment may be skipped as a gap between images.
            opened one(p, 1);
            ASSERT_EQ(one.status, 0);
            EXPECT_EQ(ftest::read_all3(&one.img), piece(vol, 12, 1));
        }
        const size_t before = ftest::read_file(p).size();
        qvimage add;
        const qvxy fdims{4, 3};
        ASSERT_EQ(qvimage_memory(&add, vol.data(), &fdims, 0, 1, 8, 1, 1, 0), 0);
        // Frame number 3 equals the number of frames present, which makes this an append. The
        // writer has to tell the two layouts apart just as the reader does, or it would put a
        // header among the raw samples.
        ASSERT_EQ(qvimage_pgmwrite(nullptr, &add, p.c_str(), nullptr, 0, 3, nullptr, 0, 0), 0);
        EXPECT_EQ(ftest::read_file(p).size(), before + 12);  // samples only, no header
        opened four(p);
        ASSERT_EQ(four.status, 0);
        EXPECT_EQ(four.img.extent.se.z, 4);
        std::remove(p.c_str());
    }
}

// Covers the two conversions between file and image: bits to bytes with the sense inverted, and
// two-byte samples to host order. It also starts reads in the middle of a byte and picks a single
// component.
TEST(PnmRead, BitmapRowsAndSixteenBitSamples)
{
    // Width 10: two bytes a row; a set bit reads as 0.
    bytes f = text("P4\n10 2\n");
    // 0xAA 0xC0 holds the bits 10101010 11, which read as 0 1 0 1 0 1 0 1 0 0. In the second row
    // 0x00 0x40 holds 00000000 01 and reads as nine ones and a zero.
    f.insert(f.end(), {0xAA, 0xC0, 0x00, 0x40});
    {
        opened o(put("b.pbm", f));
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(ftest::read_all3(&o.img), (bytes{0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
        ASSERT_EQ(o.img.ioset(&o.img, 0, 0x201, 1), 1);
        uint8_t buf[4];
        // Pixels 7 to 9 lie across the border of the two bytes: the last of the first byte and the
        // two that the second one holds.
        ASSERT_EQ(o.img.ioread(&o.img, 0, buf, 3, 7, 0, 0), 3u);
        EXPECT_EQ(bytes(buf, buf + 3), (bytes{1, 0, 0}));
    }
    // A long P4 row crosses the 2048-pixel pieces at an odd start.
    const int w = 4100;
    bytes g = text("P4\n4100 1\n");
    // 4100 pixels take (4100 + 7) / 8 = 513 bytes, the last of which holds 4 pixels.
    bytes row = ftest::pattern((w + 7) / 8, 3);
    g.insert(g.end(), row.begin(), row.end());
    {
        opened o(put("long.pbm", g));
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.img.ioset(&o.img, 0, 0x201, 1), 1);
        std::vector<uint8_t> buf(w);
        ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), w - 3, 3, 0, 0), uint32_t(w - 3));
        // Pixel x is bit 7 - x % 8 of byte x / 8, the highest bit coming first, and is inverted.
        // The read began at x = 3, so pixel x is found at position x - 3 of the buffer.
        for (int x = 3; x < w; ++x) ASSERT_EQ(buf[x - 3], ((row[x / 8] >> (7 - x % 8)) & 1) ^ 1) << x;
    }
    // 16-bit colour samples, most significant byte first in the file.
    bytes c = text("P6\n2 1\n65535\n");
    c.insert(c.end(), {0x12, 0x34, 0, 1, 0xFF, 0xFE, 0, 0, 0x80, 0, 0xAB, 0xCD});
    opened o(put("c16.ppm", c));
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(values_of(&o.img), (std::vector<unsigned>{0x1234, 1, 0xFFFE, 0, 0x8000, 0xABCD}));
    // One component of three.
    ASSERT_EQ(o.img.ioset(&o.img, 0, 0x202, 4), 1);
    uint16_t one[2];
    ASSERT_EQ(o.img.ioread(&o.img, 0, one, 2, 0, 0, 0), 2u);
    // The third components are samples 2 and 5 of the six listed above, so one buffer of two
    // values takes one from each pixel.
    EXPECT_EQ(one[0], 0xFFFE);
    EXPECT_EQ(one[1], 0xABCD);
}

// Follows header comments from a file into the record, from the record into a written file and
// back again, and checks when the texts of a record are released.
TEST(PnmRead, CommentsAndInformationRecord)
{
    bytes f = text("P5\n# one\n#  two\r\n#\n# three\n3 # four\n# five\n1\n255\n");
    f.insert(f.end(), {1, 2, 3});
    const std::string p = put("comments.pgm", f);
    // The file has six comments, and the record is expected to take the first four and drop the
    // rest.
    qvimfileinfo info{};
    ASSERT_EQ(qvimage_pgminfo(&info, p.c_str(), nullptr, 0, -1), 0);
    ASSERT_NE(info.text[0], nullptr);
    EXPECT_STREQ(info.text[0], "one");
    EXPECT_STREQ(info.text[1], "two");  // without the carriage return
    EXPECT_STREQ(info.text[2], "");     // a bare "#" stays an empty comment
    EXPECT_STREQ(info.text[3], "three");
    EXPECT_EQ(info.text[4], nullptr);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 1);
    // A record of another type keeps its texts; a fill releases nothing, so
    // the texts are freed before the record is filled again.
    std::memcpy(info.type, "avi", 4);
    // The release function looks at the record's type first. With "avi" it must leave the texts
    // alone, since they would belong to another format's record.
    qvimage_pgminfodone(&info);
    EXPECT_NE(info.text[0], nullptr);
    // The type is put back so that the next call frees the four texts; they would leak otherwise.
    std::memcpy(info.type, "pgm", 4);
    qvimage_pgminfodone(&info);
    ASSERT_EQ(qvimage_pgminfo(&info, p.c_str(), nullptr, 0, 0), 0);

    // The four comments go back into a written file, in order.
    bytes d{9, 8, 7};
    qvimage img = ftest::mem_image(d, 3, 1, 1, 8, 1, 1);
    const std::string q = ftest::tmp_path("comments_out.pgm");
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &img, q.c_str(), nullptr, 0, 0, &info, 0, 0), 0);
    // The empty comment comes out as "# " with its blank, and the numbers stand on lines of their
    // own. The fifth and sixth comments of the source are gone, as the record did not hold them.
    EXPECT_EQ(ftest::read_file(q), text("P5\n# one\n# two\n# \n# three\n3\n1\n255\n\x09\x08\x07"));
    qvimage_pgminfodone(&info);
    // Releasing sets the pointers to null, which is what makes the second call below harmless.
    for (auto *t : info.text) EXPECT_EQ(t, nullptr);
    qvimage_pgminfodone(&info);
    qvimfileinfo again{};
    ASSERT_EQ(qvimage_pgminfo(&again, q.c_str(), nullptr, 0, 0), 0);
    // The blank that was written after the bare "#" is dropped again on reading, so the empty
    // comment survives the round trip unchanged.
    EXPECT_STREQ(again.text[2], "");
    EXPECT_STREQ(again.text[3], "three");
    qvimage_pgminfodone(&again);
    EXPECT_EQ(qvimage_pgminfo(nullptr, q.c_str(), nullptr, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_pgmreadinfo(nullptr, &again, 0), QV_EARG);
}

// Adds frames to a file with one header and to a file of several netpbm images. The rule
// throughout is that an append which is refused or stopped leaves the file byte for byte as it
// was.
TEST(PnmWrite, AppendingFrames)
{
    bytes d = ftest::pattern(4 * 2, 1);
    qvimage img = ftest::mem_image(d, 4, 2, 1, 8, 1, 1);
    const std::string p = ftest::tmp_path("append.pgm");
    // Frame 0 makes a new file with its header, and frames 1 to 3 are added behind it.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, k, nullptr, 0, 0), 0);
    const bytes four = ftest::read_file(p);
    // The header "P5", 4, 2 and 255, with a line feed after each, takes 3 + 2 + 2 + 4 = 11 bytes,
    // and each frame takes 8.
    EXPECT_EQ(four.size(), 11u + 4 * 8);
    // With four frames in the file, 4 is the next number. Frame 5 would leave a gap, so it is
    // refused before anything is written.
    EXPECT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, 5, nullptr, 0, 0), QV_EDATA);
    EXPECT_EQ(ftest::read_file(p), four);
    // A frame of another size would corrupt the file.
    qvimage other = ftest::mem_image(d, 2, 4, 1, 8, 1, 1);
    EXPECT_EQ(qvimage_pgmwrite(nullptr, &other, p.c_str(), nullptr, 0, 4, nullptr, 0, 0), QV_EARG);
    EXPECT_EQ(ftest::read_file(p), four);
    // A stopped append drops its partial frame: the file is as it was.
    ftest::abort_rec stop(3, 2);
    // The status is 0 although no frame was added. A caller that needs to know has to remember
    // that its own callback asked for the stop.
    EXPECT_EQ(qvimage_pgmwrite(stop.rec(), &img, p.c_str(), nullptr, 0, 4, nullptr, 0, 0), 0);
    EXPECT_EQ(stop.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {1, 2}, {1, 2}}));
    EXPECT_EQ(ftest::read_file(p), four);
    // Bytes of a partial frame after the last one are overwritten by an added
    // frame, and come back when the frame is dropped.
    bytes tail = four;
    tail.insert(tail.end(), {0xEE, 0xDD, 0xCC});
    // The file now ends with three bytes that are no whole frame. Frame 4 belongs at their place,
    // at offset 43, and not behind them.
    ftest::write_file(p, tail);
    ftest::abort_rec late(-1, 2);
    EXPECT_EQ(qvimage_pgmwrite(late.rec(), &img, p.c_str(), nullptr, 0, 4, nullptr, 0, 0), 0);
    // The dropped frame had already overwritten the three bytes, so this equality holds only if
    // the writer keeps and restores them.
    EXPECT_EQ(ftest::read_file(p), tail);
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, 4, nullptr, 0, 0), 0);
    // The new frame took the place of the three bytes: the file grew by 8 from the four whole
    // frames, not from the longer file.
    EXPECT_EQ(ftest::read_file(p).size(), four.size() + 8);
    // Rewrite and append the fifth frame.
    ftest::write_file(p, four);
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, 4, nullptr, 0, 0), 0);
    bytes five = ftest::read_file(p);
    EXPECT_TRUE(std::equal(four.begin(), four.end(), five.begin()));
    EXPECT_EQ(bytes(five.begin() + long(four.size()), five.end()), d);
    opened o(p);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.img.extent.se.z, 5);
    // Adding a frame requires the header of an existing file, so a missing file is an error in
    // opening for reading and no file is started.
    EXPECT_EQ(qvimage_pgmwrite(nullptr, &img, ftest::tmp_path("none.pgm").c_str(), nullptr, 0, 1, nullptr, 0, 0),
              QV_EOPENREAD);
    // A header that cannot be read (a write-only stream) is an I/O error, not
    // a malformed header, for the reader as for a frame added with "ab".
    {
        qvimage3 wo{};
        void *h = nullptr;
        EXPECT_EQ(qvimage3_pgmread(&wo, &h, p.c_str(), "ab", 0, -1), QV_EIO);
        qvimage3_pgmreaddone(&wo, &h);
        EXPECT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), "ab", 0, 5, nullptr, 0, 0), QV_EIO);
        EXPECT_EQ(ftest::read_file(p), five);
    }

    // A file of netpbm images: the added frame gets a header of its own
    // (without the comments of parms), right after the last whole image.
    bytes images = text("P5 4 2 255\n");
    // The file holds two 4 by 2 images whose headers differ in length and layout, so it cannot be
    // taken for one header with raw frames.
    images.insert(images.end(), d.begin(), d.end());
    const bytes second = text("P5\n# two\n4 2\n255\n");
    images.insert(images.end(), second.begin(), second.end());
    images.insert(images.end(), d.begin(), d.end());
    bytes cut = images;
    cut.insert(cut.end(), {'P', '5', '\n', '4'});  // a third header cut short
    ftest::write_file(p, cut);
    // Two images are whole and the third has a header cut short, so the next number is 2. Frame 3
    // is refused and the cut bytes stay where they are.
    EXPECT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, 3, nullptr, 0, 0), QV_EDATA);
    EXPECT_EQ(ftest::read_file(p), cut);
    qvimfileinfo parms{};
    // The text lives in a local array, so parms must not be handed to the function that frees a
    // record's texts.
    char remark[] = "not written";
    parms.text[0] = remark;
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, 2, &parms, 0, 0), 0);
    bytes three = images;
    // The added header is in the writer's own form with one number a line, whatever the style of
    // the headers before it. It takes the place of the four cut bytes.
    const bytes own = text("P5\n4\n2\n255\n");
    three.insert(three.end(), own.begin(), own.end());
    three.insert(three.end(), d.begin(), d.end());
    EXPECT_EQ(ftest::read_file(p), three);
    opened t(p);
    ASSERT_EQ(t.status, 0);
    EXPECT_EQ(t.img.extent.se.z, 3);
}

// Checks the written bytes for the supported element types, then the images that must be refused,
// and finally how the progress callback can cut a new file short.
TEST(PnmWrite, SampleSizesComponentsAndRefusals)
{
    // 16-bit colour, maxval 65535, with the component exchange.
    std::vector<uint16_t> c16 = {0x1234, 1, 0xFFFF, 0, 0x8000, 0xABCD};
    bytes raw(c16.size() * 2);
    std::memcpy(raw.data(), c16.data(), raw.size());
    qvimage img = ftest::mem_image(raw, 2, 1, 2, 16, 3, 3);
    const std::string p = ftest::tmp_path("w16.ppm");
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, 0, nullptr, 1, 0), 0);
    // The exchange swaps the first and third component of a pixel: 1234 0001 FFFF is written as
    // FFFF 0001 1234. The length of 25, a 13-byte header and 12 bytes of samples, is given because
    // the text contains zero bytes.
    EXPECT_EQ(ftest::read_file(p), text(std::string("P6\n2\n1\n65535\n\xFF\xFF\x00\x01\x12\x34\xAB\xCD\x80\x00\x00\x00", 25)));
    {
        opened o(p);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(values_of(&o.img), (std::vector<unsigned>{0xFFFF, 1, 0x1234, 0xABCD, 0x8000, 0}));
    }
    // A 16-bit element with 8 bits in use is written with 1-byte samples.
    std::vector<uint16_t> g = {0, 17, 255, 128};
    bytes graw(8);
    std::memcpy(graw.data(), g.data(), 8);
    // The element size of 2 and the 8 bits in use are separate arguments. The file's maxval and
    // sample size follow the bits, so the four values take 4 bytes and not 8.
    qvimage gi = ftest::mem_image(graw, 4, 1, 2, 8, 1, 1);
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &gi, p.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(ftest::read_file(p), text(std::string("P5\n4\n1\n255\n\x00\x11\xFF\x80", 15)));
    // Four components with allow4: the first three.
    bytes four = {1, 2, 3, 4, 5, 6, 7, 8};
    qvimage fi = ftest::mem_image(four, 2, 1, 1, 8, 4, 36);
    // The last argument permits a fourth component. Without it the image is refused, so that a
    // component is not lost unnoticed; with it the values 4 and 8 are left out.
    EXPECT_EQ(qvimage_pgmwrite(nullptr, &fi, p.c_str(), nullptr, 0, 0, nullptr, 0, 0), QV_EARG);
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &fi, p.c_str(), nullptr, 0, 0, nullptr, 0, 1), 0);
    EXPECT_EQ(ftest::read_file(p), text(std::string("P6\n2\n1\n255\n\x01\x02\x03\x05\x06\x07", 17)));
    // A 1-bit image makes P4 with 0 black.
    bytes bits = {0, 1, 1, 0, 1, 1, 1, 1, 1, 0};
    qvimage bi = ftest::mem_image(bits, 10, 1, 1, 1, 1, 1);
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &bi, p.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
    // The pixels 0 1 1 0 1 1 1 1 | 1 0 are inverted to 10010000 and 01, which gives 0x90 and,
    // filled up with zeros, 0x40.
    EXPECT_EQ(ftest::read_file(p), text(std::string("P4\n10\n1\n\x90\x40", 10)));
    // Refusals: two components, float, 32-bit elements; nothing is left behind.
    const std::string q = ftest::tmp_path("refused.pgm");
    bytes any(64, 0);
    qvimage two = ftest::mem_image(any, 2, 2, 1, 8, 2, 0);
    EXPECT_EQ(qvimage_pgmwrite(nullptr, &two, q.c_str(), nullptr, 0, 0, nullptr, 0, 0), QV_EARG);
    qvimage fl = ftest::mem_image(any, 2, 2, 16, 0, 1, 1);
    EXPECT_EQ(qvimage_pgmwrite(nullptr, &fl, q.c_str(), nullptr, 0, 0, nullptr, 0, 0), QV_ETYPE);
    // Twenty bits in a 4-byte element are more than the 16 that a sample of the format can hold,
    // and the refusal is one of type, as for float.
    qvimage u32 = ftest::mem_image(any, 2, 2, 4, 20, 1, 1);
    EXPECT_EQ(qvimage_pgmwrite(nullptr, &u32, q.c_str(), nullptr, 0, 0, nullptr, 0, 0), QV_ETYPE);
    // The image must be checked before the file is created; otherwise a refused call would leave
    // an empty file or destroy an older one.
    EXPECT_FALSE(ftest::exists(q));
    // The callback is asked (0, 0), then with 0 .. rows-1. A stopped new
    // file keeps the rows written, its height cut to them, and the result is 0.
    bytes d(6 * 4, 5);
    qvimage di = ftest::mem_image(d, 6, 4, 1, 8, 1, 1);
    ftest::abort_rec calls;
    ASSERT_EQ(qvimage_pgmwrite(calls.rec(), &di, q.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
    // The call (0, 0) comes before the rows, and an answer given there has a different effect from
    // one given at a row, as the sequence test below shows.
    EXPECT_EQ(calls.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}}));
    ftest::abort_rec stop(-4, 2);
    EXPECT_EQ(qvimage_pgmwrite(stop.rec(), &di, q.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
    // The stop came with the question for row 1, so row 0 alone had been written. The header must
    // then say 1 where 4 rows were planned, or the file would hold no whole frame.
    EXPECT_EQ(ftest::read_file(q), text(std::string("P5\n6\n1\n255\n\x05\x05\x05\x05\x05\x05", 17)));
    std::remove(q.c_str());
}

// Writes several frames in one call from a volume, then one by one through init, add and done, and
// checks what happens to a sequence when a single add is refused, stopped or turned down.
TEST(PnmWrite, PlanesAndSequences)
{
    const int w = 3, h = 2, d = 4;
    bytes vol = ftest::pattern(size_t(w) * h * d * 3, 6);
    qvimage3 v;
    qvxyz dims{w, h, d};
    ASSERT_EQ(qvimage3_memory(&v, vol.data(), &dims, 0, 1, 8, 3, 67, 0), 0);
    // The window ends before plane 3 and takes the full width and height. The writer must follow
    // the window and not the memory, so frame 0 of the file is plane 1 of the volume.
    ASSERT_EQ(qvimage3_setwind(&v, 0, 0, 1, -1, -1, 3), 0);  // planes 1 and 2
    const std::string p = ftest::tmp_path("seq.ppm");
    ASSERT_EQ(qvimage_pgmwriteseq(nullptr, &v, p.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
    {
        opened o(p);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.extent.se.z, 2);
        // A plane has 3 * 2 * 3 = 18 bytes, so the two planes are bytes 18 to 53 of the volume.
        EXPECT_EQ(ftest::read_all3(&o.img), bytes(vol.begin() + w * h * 3, vol.begin() + 3 * w * h * 3));
    }
    // init / add / done.
    bytes a = ftest::pattern(w * h * 3, 1), b = ftest::pattern(w * h * 3, 2);
    qvimage ia = ftest::mem_image(a, w, h, 1, 8, 3, 67), ib = ftest::mem_image(b, w, h, 1, 8, 3, 67);
    void *hd = nullptr;
    const std::string q = ftest::tmp_path("seq2.ppm");
    // The image given here fixes the format of the sequence; it is not written as a frame. That is
    // why it is added again below and the finished file holds two frames, not three.
    ASSERT_EQ(qvimage_pgmwriteinit(nullptr, &hd, q.c_str(), nullptr, 0, &ia, 0, nullptr, 0, 0), 0);
    ASSERT_NE(hd, nullptr);
    // A handle that is already in use is refused. The call gets a copy of the pointer, so hd stays
    // valid whatever the call does to its argument.
    void *again = hd;
    EXPECT_EQ(qvimage_pgmwriteinit(nullptr, &again, q.c_str(), nullptr, 0, &ia, 0, nullptr, 0, 0), QV_EARG);
    ASSERT_EQ(qvimage_pgmwriteadd(nullptr, &hd, nullptr, nullptr, 0, &ia, 0, 0, 0), 0);
    ASSERT_EQ(qvimage_pgmwriteadd(nullptr, &hd, nullptr, nullptr, 0, &ib, 0, 0, 0), 0);
    bytes small(3, 0);
    qvimage is = ftest::mem_image(small, 1, 1, 1, 8, 3, 67);
    // A frame of the wrong size is refused without ending the sequence: done still succeeds, and
    // the file holds the two good frames.
    EXPECT_EQ(qvimage_pgmwriteadd(nullptr, &hd, nullptr, nullptr, 0, &is, 0, 0, 0), QV_EARG);
    ASSERT_EQ(qvimage_pgmwritedone(nullptr, &hd, nullptr, nullptr, 0), 0);
    // Closing sets the handle to null. This makes a second done a reported error, and it lets the
    // same variable start the next sequence below.
    EXPECT_EQ(hd, nullptr);
    EXPECT_EQ(qvimage_pgmwritedone(nullptr, &hd, nullptr, nullptr, 0), QV_EARG);
    {
        opened o(q);
        ASSERT_EQ(o.status, 0);
        bytes both = a;
        both.insert(both.end(), b.begin(), b.end());
        EXPECT_EQ(ftest::read_all3(&o.img), both);
    }
    // A stopped add drops its frame and the sequence goes on; an answer to
    // the first question writes nothing and is returned.
    const std::string r = ftest::tmp_path("seq3.ppm");
    ASSERT_EQ(qvimage_pgmwriteinit(nullptr, &hd, r.c_str(), nullptr, 0, &ia, 0, nullptr, 0, 0), 0);
    ASSERT_EQ(qvimage_pgmwriteadd(nullptr, &hd, nullptr, nullptr, 0, &ia, 0, 0, 0), 0);
    ftest::abort_rec stop(2, 2);
    EXPECT_EQ(qvimage_pgmwriteadd(stop.rec(), &hd, nullptr, nullptr, 0, &ib, 0, 0, 0), 0);
    ftest::abort_rec first(-2, 0);
    // Here the answer comes at the first question, before any row, and is passed on as the status.
    // The stop at a row just above gives 0 instead.
    EXPECT_EQ(qvimage_pgmwriteadd(first.rec(), &hd, nullptr, nullptr, 0, &ib, 0, 0, 0), -2);
    ASSERT_NE(hd, nullptr);
    ASSERT_EQ(qvimage_pgmwriteadd(nullptr, &hd, nullptr, nullptr, 0, &ib, 0, 0, 0), 0);
    ASSERT_EQ(qvimage_pgmwritedone(nullptr, &hd, nullptr, nullptr, 0), 0);
    {
        opened o(r);
        ASSERT_EQ(o.status, 0);
        bytes both = a;
        both.insert(both.end(), b.begin(), b.end());
        // Neither the stopped frame nor the one turned down may leave a byte behind, so the frame
        // added after them directly follows the first.
        EXPECT_EQ(ftest::read_all3(&o.img), both);
    }
    std::remove(r.c_str());
}

// ---- Real tools ---------------------------------------------------------------------

TEST(PnmTools, TheyWriteWeRead)
{
    ftest::need_tool("pnmtopnm");
    ftest::need_tool("convert");
    struct row {
        char magic;  // plain source: 1, 2, 3
        unsigned maxval;
        // Tells which of the two tools is used for the row. With both set, the same plain source
        // is converted twice and both results must give the same samples.
        bool netpbm, magick;
    } cases[] = {// ImageMagick rescales maxvals other than 2^n - 1 to its own depth.
                 {'1', 1, true, true},       {'2', 1, false, true},    {'2', 255, true, true},
                 {'2', 256, true, false},    {'2', 1023, true, false},  {'2', 65535, true, true},
                 {'3', 255, true, true},     {'3', 65535, true, true}, {'3', 1023, true, false}};
    const int w = 9, h = 4;
    for (const row &c : cases) {
        const int comps = c.magic == '3' ? 3 : 1;
        std::vector<unsigned> vals;
        const bytes pat = ftest::pattern(size_t(w) * h * comps * 2, c.maxval);
        // Two pattern bytes make a 16-bit number, which is reduced to the range 0 to maxval. For
        // 65535 the divisor is 65536 and the value stays whole; for 1 just the lowest bit is left.
        for (int i = 0; i < w * h * comps; ++i) vals.push_back(((pat[2 * i] << 8) | pat[2 * i + 1]) % (c.maxval + 1));
        const std::string plain = put("plain.pnm", text(plain_text(c.magic, w, h, c.maxval, vals)));
        std::vector<std::string> makers;
        // The source path is put in now and the "%s" is kept for the output path, which snprintf
        // fills in below.
        if (c.netpbm) makers.push_back("pnmtopnm < '" + plain + "' > '%s'");
        if (c.magick) makers.push_back("convert '" + plain + "' '%s'");
        for (const std::string &m : makers) {
            // The extension tells convert which format to write, so the bitmap needs its own.
            const std::string out = ftest::tmp_path(c.magic == '1' ? "their.pbm" : "their.pnm");
            char cmd[1024];
            std::snprintf(cmd, sizeof cmd, m.c_str(), out.c_str());
            ASSERT_EQ(std::system(cmd), 0) << cmd;
            // The first three letters of the command, "pnm" or "con", keep the seeds of the two
            // tools apart under the same magic and maxval.
            ftest::write_seed("pnm_fuzz", std::string(1, c.magic) + std::to_string(c.maxval) + m.substr(0, 3),
                              ftest::read_file(out));
            opened o(out);
            ASSERT_EQ(o.status, 0) << cmd;
            std::vector<unsigned> got = values_of(&o.img);
            if (c.magic == '1')
                for (auto &v : got) v ^= 1;  // P4 delivers 1 for white; the plain source has 1 for black
            EXPECT_EQ(got, vals) << cmd << " maxval " << c.maxval;
            const unsigned bits = o.img.data.use.bitsused;
            // Readers of the image may size tables by the bits in use, so no sample may reach
            // beyond them: with 10 bits the largest allowed value is 1023.
            for (unsigned v : got) ASSERT_LT(v, 1u << bits) << "value beyond the bits in use";
        }
    }
}

// Plain and PAM files from ImageMagick and netpbm are valid files this driver
// does not read: -11 from the reader, the front end and the information
// function, while identification, which tries every format, ends with -10.
// The same files cut inside the header stay -10.
TEST(PnmTools, PlainAndPamNotOffered)
{
    ftest::need_tool("convert");
    ftest::need_tool("pnmtoplainpnm");
    const std::string src = ftest::tmp_path("src.ppm");
    ASSERT_EQ(std::system(("convert -size 7x4 gradient:red-blue '" + src + "'").c_str()), 0);
    struct row {
        // Each command has two places to fill, first the source and then the result.
        const char *name, *cmd;
    } cases[] = {
        {"magick.pbm", "convert '%s' -compress none pbm:'%s'"},
        {"magick.pgm", "convert '%s' -compress none pgm:'%s'"},
        {"magick.ppm", "convert '%s' -compress none ppm:'%s'"},
        {"magick.pam", "convert '%s' pam:'%s'"},
        {"netpbm.ppm", "pnmtoplainpnm < '%s' > '%s'"},
    };
    for (const row &c : cases) {
        const std::string out = ftest::tmp_path(c.name);
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd, c.cmd, src.c_str(), out.c_str());
        ASSERT_EQ(std::system(cmd), 0) << cmd;
        opened o(out);
        EXPECT_EQ(o.status, QV_ENOTOFFERED) << c.name;
        EXPECT_EQ(o.h, nullptr);
        qvimfileinfo info;
        EXPECT_EQ(qvimage_pgminfo(&info, out.c_str(), nullptr, 0, -1), QV_ENOTOFFERED) << c.name;
        EXPECT_EQ(qvio8_fileinfo(out.c_str(), &info, 0, 0), QV_ENOTOFFERED) << c.name;
        bytes px(7 * 4 * 3);
        qvimage dst = ftest::mem_image(px, 7, 4, 1, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(qvio8_pgmread(nullptr, &dst, out.c_str(), 0, nullptr, 0x100 | 'n'), QV_ENOTOFFERED) << c.name;
        // Cut before the header ends.
        bytes f = ftest::read_file(out);
        // Five bytes hold the magic number and the width at most, and in 20 bytes a PAM header has
        // not reached its ENDHDR line. The files are then damaged rather than merely unsupported,
        // and the status has to change with that.
        f.resize(std::string(c.name).find("pam") != std::string::npos ? 20 : 5);
        opened cut(put("cut.pnm", f));
        EXPECT_EQ(cut.status, QV_EDATA) << c.name;
    }
}

// Several images made by ImageMagick and joined as `cat` joins them: each
// frame reads as its file alone, through the file image, the front ends and
// the information calls. Frames added to such a file get headers of their
// own, so netpbm reads every one of them.
TEST(PnmTools, ImagesJoinedByCat)
{
    ftest::need_tool("convert");
    ftest::need_tool("pamfile");
    ftest::need_tool("pnmsplit");
    struct row {
        const char *ext;
        int w, h, pixies, bits;
        // Each entry makes one image of the same size and format, so that the joined files count
        // as one sequence of frames.
        std::vector<const char *> makers;
    } cases[] = {
        {"pgm", 24, 16, 1, 8,
         {"gradient:black-white -depth 8", "radial-gradient:white-black -depth 8", "pattern:checkerboard -depth 8"}},
        {"ppm", 13, 5, 3, 8, {"gradient:red-blue -depth 8", "gradient:yellow-navy -depth 8 -set comment 'a remark'"}},
        {"pbm", 13, 5, 1, 1, {"pattern:gray50", "pattern:gray25"}},
    };
    // The tool prints one line for an image, so counting line feeds counts the images as netpbm
    // sees them, independently of the reader under test.
    auto count_images = [](const std::string &path) {
        bool ok = false;
        const bytes out = ftest::run("pamfile -allimages '" + path + "' 2>/dev/null", &ok);
        EXPECT_TRUE(ok) << path;
        return int(std::count(out.begin(), out.end(), '\n'));
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.ext);
        const int n = int(c.makers.size());
        const int hint = c.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY;
        bytes joined;
        // The two lists are kept apart because the front end fills an 8-bit image for bitmaps too,
        // so its values need not equal the samples that the file image delivers.
        std::vector<bytes> alone, front;  // each file's samples through the file image and through qvio8_pgmread
        const size_t plane = size_t(c.w) * c.h * c.pixies;
        for (int k = 0; k < n; ++k) {
            const std::string one = ftest::tmp_path("one" + std::to_string(k) + "." + c.ext);
            ASSERT_EQ(std::system(("convert -size " + std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.makers[k] +
                                   " '" + one + "'").c_str()),
                      0);
            const bytes f = ftest::read_file(one);
            joined.insert(joined.end(), f.begin(), f.end());
            opened o(one);
            ASSERT_EQ(o.status, 0);
            alone.push_back(ftest::read_all3(&o.img));
            bytes px(plane, 0);
            qvimage dst = ftest::mem_image(px, c.w, c.h, 1, 8, c.pixies, hint);
            ASSERT_EQ(qvio8_pgmread(nullptr, &dst, one.c_str(), 0, nullptr, 0), 0);
            front.push_back(px);
        }
        const std::string p = put(std::string("joined.") + c.ext, joined);
        ftest::write_seed("pnm_fuzz", std::string("joined_") + c.ext, joined);
        ASSERT_EQ(count_images(p), n);
        {
            opened all(p);
            ASSERT_EQ(all.status, 0);
            ASSERT_EQ(all.img.extent.se.z, n);
            bytes want;
            for (const bytes &b : alone) want.insert(want.end(), b.begin(), b.end());
            EXPECT_EQ(ftest::read_all3(&all.img), want);
        }
        for (int k = 0; k < n; ++k) {
            opened one(p, k);
            ASSERT_EQ(one.status, 0);
            EXPECT_EQ(ftest::read_all3(&one.img), alone[size_t(k)]) << "frame " << k;
            bytes px(plane, 0);
            qvimage dst = ftest::mem_image(px, c.w, c.h, 1, 8, c.pixies, hint);
            ASSERT_EQ(qvio8_pgmread(nullptr, &dst, p.c_str(), k, nullptr, 0), 0);
            EXPECT_EQ(px, front[size_t(k)]) << "frame " << k;
        }
        // The sequence reader fills n planes and leaves the one after them.
        bytes vol((size_t(n) + 1) * plane, 0xEE);
        qvimage3 v;
        qvxyz dims{c.w, c.h, n + 1};
        ASSERT_EQ(qvimage3_memory(&v, vol.data(), &dims, 0, 1, 8, c.pixies, hint, 0), 0);
        ASSERT_EQ(qvio8_pgmreadseq(nullptr, &v, p.c_str(), 0, nullptr, 0), 0);
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(piece(vol, plane, k), front[size_t(k)]) << "plane " << k;
        // The bytes of 0xEE were put there beforehand. A reader that ran past the last image, or
        // cleared the rest of the volume, would change them.
        EXPECT_EQ(bytes(vol.end() - long(plane), vol.end()), bytes(plane, 0xEE));
        qvimfileinfo info{};
        ASSERT_EQ(qvimage_pgminfo(&info, p.c_str(), nullptr, 0, -1), 0);
        EXPECT_EQ(int64_t(info.fmt.pnm.frames), n);
        EXPECT_EQ(info.images, n);
        qvimage_pgminfodone(&info);
        ASSERT_EQ(qvio8_fileinfo(p.c_str(), &info, n - 1, 0), 0);
        EXPECT_EQ(int64_t(info.fmt.pnm.frames), n);
        EXPECT_EQ(std::string(info.type), c.ext);
        qvio8_fileinfodone(&info);

        // Frames added by every writer: one frame, the planes of a volume, a sequence.
        bytes add = ftest::pattern(plane * 4, 9);
        // A 1-bit image has the values 0 and 1. Other pattern bits would be lost in the file, and
        // the comparison with add at the end would fail.
        if (c.bits == 1)
            for (auto &b : add) b &= 1;
        // The four images use the memory of add, one plane after the other, so add must not be
        // moved or resized while they are in use.
        qvimage frames[4];
        const qvxy fdims{c.w, c.h};
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(qvimage_memory(&frames[k], add.data() + plane * size_t(k), &fdims, 0, 1, c.bits, c.pixies, hint, 0),
                      0);
        }
        const bytes before = ftest::read_file(p);
        ftest::abort_rec stop(1, 3);  // stops at row 1
        EXPECT_EQ(qvio8_pgmwrite(stop.rec(), &frames[0], p.c_str(), c.bits, n, nullptr), 0);
        EXPECT_EQ(ftest::read_file(p), before);
        ASSERT_EQ(qvio8_pgmwrite(nullptr, &frames[0], p.c_str(), c.bits, n, nullptr), 0);
        qvimage3 pair;
        qvxyz pdims{c.w, c.h, 2};
        // Planes 1 and 2 of add, written in one call as frames n + 1 and n + 2 after the single
        // frame n. The sequence below then starts at n + 3.
        ASSERT_EQ(qvimage3_memory(&pair, add.data() + plane, &pdims, 0, 1, c.bits, c.pixies, hint, 0), 0);
        ASSERT_EQ(qvio8_pgmwriteseq(nullptr, &pair, p.c_str(), c.bits, n + 1, nullptr), 0);
        void *h = nullptr;
        ASSERT_EQ(qvio8_pgmwriteseqinit(nullptr, &h, p.c_str(), &frames[3], c.bits, n + 3, nullptr, nullptr), 0);
        ASSERT_EQ(qvio8_pgmwriteseqadd(nullptr, &h, p.c_str(), &frames[3], c.bits, nullptr), 0);
        ASSERT_EQ(qvio8_pgmwriteseqdone(nullptr, &h, p.c_str()), 0);
        const bytes after = ftest::read_file(p);
        // Adding must not rewrite the images that were there, so the old file is still the
        // beginning of the new one.
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), after.begin()));
        // The added frames show up in netpbm's count because they have headers. As raw samples
        // behind the last image they would not be separate images to it.
        ASSERT_EQ(count_images(p), n + 4);
        // netpbm's images, split into files of their own, are our frames.
        const std::string pattern = ftest::tmp_path(std::string("split%d.") + c.ext);
        ASSERT_EQ(std::system(("pnmsplit '" + p + "' '" + pattern + "' 2>/dev/null").c_str()), 0);
        opened all(p);
        ASSERT_EQ(all.status, 0);
        ASSERT_EQ(all.img.extent.se.z, n + 4);
        const bytes ours = ftest::read_all3(&all.img);
        const size_t fb = ours.size() / size_t(n + 4);
        for (int k = 0; k < n + 4; ++k) {
            char name[512];
            std::snprintf(name, sizeof name, pattern.c_str(), k);
            // Braces are needed here: with parentheses the line would declare a function that
            // takes a parameter called name.
            opened o{std::string(name)};
            ASSERT_EQ(o.status, 0) << name;
            EXPECT_EQ(ftest::read_all3(&o.img), piece(ours, fb, k)) << "image " << k;
            std::remove(name);
        }
        // The last four frames are compared with the source itself and not just with netpbm's
        // view, which would miss a fault common to the file and both readers.
        EXPECT_EQ(bytes(ours.begin() + long(fb * size_t(n)), ours.end()), add);
    }

    // A second image of another size ends the frames after the first.
    const std::string a = ftest::tmp_path("a.pgm"), b = ftest::tmp_path("b.pgm");
    ASSERT_EQ(std::system(("convert -size 8x4 gradient: -depth 8 '" + a + "'").c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 16x9 gradient: -depth 8 '" + b + "'").c_str()), 0);
    bytes ab = ftest::read_file(a);
    const bytes fb = ftest::read_file(b);
    ab.insert(ab.end(), fb.begin(), fb.end());
    const std::string p = put("mixed.pgm", ab);
    // netpbm accepts images of differing sizes in one file and counts two. A volume has one size,
    // so the reader stops after the first image and refuses frame 1.
    EXPECT_EQ(count_images(p), 2);
    opened all(p);
    ASSERT_EQ(all.status, 0);
    EXPECT_EQ(all.img.extent.se.z, 1);
    opened second(p, 1);
    EXPECT_EQ(second.status, QV_EDATA);
    qvimfileinfo info{};
    ASSERT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), 0);
    EXPECT_EQ(int64_t(info.fmt.pnm.frames), 1);
    qvio8_fileinfodone(&info);
}

// Images joined with white space or a comment between them: each frame
// reads as its image alone, netpbm counts and splits the same images (it
// skips white space between images, but ends at a comment there), and a
// frame added goes right after the last image's samples with its header.
TEST(PnmTools, WhiteSpaceBetweenImages)
{
    ftest::need_tool("pamfile");
    ftest::need_tool("pnmsplit");
    const int w = 11, h = 5, n = 3;
    struct format {
        const char *ext, *header;
        int pixies, bits;
        // The pixel rows are 11 wide, so a bitmap row takes 2 bytes, and the colour format needs 6
        // bytes a pixel: 10, 330 and 55 bytes for the bitmap, the colour and the grey image.
        size_t samples;  // bytes
    } formats[] = {
        {"pgm", "P5\n11 5\n255\n", 1, 8, w * h},
        {"ppm", "P6\n# sixteen bits\n11 5\n65535\n", 3, 16, w * h * 6},
        {"pbm", "P4\n11 5\n", 1, 1, 2 * h},
    };
    struct gap {
        const char *what, *text;
        // Decides what pamfile must report: three images and success, or one image and a failure
        // when it meets the comment.
        bool netpbm;  // netpbm reads past it
    } gaps[] = {
        {"a line feed", "\n", true},
        {"blanks", " \t\r\n  ", true},
        {"a comment", "\n# between\n", false},
    };
    for (const format &fm : formats) {
        std::vector<bytes> files, alone;
        for (int k = 0; k < n; ++k) {
            bytes f = text(fm.header);
            const bytes px = ftest::pattern(fm.samples, unsigned(k + 7));
            f.insert(f.end(), px.begin(), px.end());
            files.push_back(f);
            opened o(put(std::string("ws_one.") + fm.ext, f));
            ASSERT_EQ(o.status, 0);
            alone.push_back(ftest::read_all3(&o.img));
        }
        for (const gap &g : gaps) {
            SCOPED_TRACE(std::string(fm.ext) + ", " + g.what);
            bytes joined;
            for (int k = 0; k < n; ++k) {
                // The gap stands between images alone, so the joined file still ends with the last
                // sample, where the added header must start.
                if (k) joined.insert(joined.end(), g.text, g.text + std::strlen(g.text));
                joined.insert(joined.end(), files[size_t(k)].begin(), files[size_t(k)].end());
            }
            const std::string p = put(std::string("ws_joined.") + fm.ext, joined);
            bool ok = false;
            const bytes listed = ftest::run("pamfile -allimages '" + p + "' 2>/dev/null", &ok);
            EXPECT_EQ(ok, g.netpbm);
            EXPECT_EQ(int(std::count(listed.begin(), listed.end(), '\n')), g.netpbm ? n : 1);
            {
                opened all(p);
                ASSERT_EQ(all.status, 0);
                ASSERT_EQ(all.img.extent.se.z, n);
                bytes want;
                for (const bytes &b : alone) want.insert(want.end(), b.begin(), b.end());
                EXPECT_EQ(ftest::read_all3(&all.img), want);
            }
            for (int k = 0; k < n; ++k) {
                opened one(p, k);
                ASSERT_EQ(one.status, 0);
                EXPECT_EQ(ftest::read_all3(&one.img), alone[size_t(k)]) << "frame " << k;
            }
            qvimfileinfo info{};
            ASSERT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), 0);
            EXPECT_EQ(int64_t(info.fmt.pnm.frames), n);
            EXPECT_EQ(info.images, 1);  // the frame opened
            qvio8_fileinfodone(&info);

            // A frame added: its header right after the last samples.
            bytes add = ftest::pattern(alone[0].size(), 4);
            if (fm.bits == 1)
                for (auto &b : add) b &= 1;
            qvimage frame;
            const qvxy fdims{w, h};
            ASSERT_EQ(qvimage_memory(&frame, add.data(), &fdims, 0, fm.bits == 16 ? 2 : 1, fm.bits, fm.pixies,
                                     fm.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0),
                      0);
            ASSERT_EQ(qvio8_pgmwrite(nullptr, &frame, p.c_str(), fm.bits, n, nullptr), 0);
            const bytes after = ftest::read_file(p);
            // Checked first with an ASSERT because the byte just past the old end is looked up two
            // lines below.
            ASSERT_GT(after.size(), joined.size());
            EXPECT_TRUE(std::equal(joined.begin(), joined.end(), after.begin()));
            EXPECT_EQ(after[joined.size()], 'P');
            opened four(p);
            ASSERT_EQ(four.status, 0);
            ASSERT_EQ(four.img.extent.se.z, n + 1);
            EXPECT_EQ(piece(ftest::read_all3(&four.img), alone[0].size(), n), add);
            // netpbm stops at the comment and would not split off the later images, so the
            // comparison with its files is left out for that gap.
            if (!g.netpbm) continue;
            // netpbm's images, split into files of their own, are our frames.
            const std::string pattern = ftest::tmp_path(std::string("wssplit%d.") + fm.ext);
            ASSERT_EQ(std::system(("pnmsplit '" + p + "' '" + pattern + "' 2>/dev/null").c_str()), 0);
            const bytes ours = ftest::read_all3(&four.img);
            for (int k = 0; k < n + 1; ++k) {
                char name[512];
                std::snprintf(name, sizeof name, pattern.c_str(), k);
                opened o{std::string(name)};
                ASSERT_EQ(o.status, 0) << name;
                EXPECT_EQ(ftest::read_all3(&o.img), piece(ours, alone[0].size(), k)) << "image " << k;
                std::remove(name);
            }
        }
    }
}

// Headers as netpbm reads them: a comment right after the magic number or in
// place of the byte after the maxval is taken; maxval 0 is refused.
TEST(PnmTools, HeadersAsNetpbmReadsThem)
{
    ftest::need_tool("pamfile");
    ftest::need_tool("pnmtopnm");
    struct row {
        const char *header;
        int status;
    } cases[] = {
        {"P6#comment\n2 2\n255\n", 0},
        {"P5#a\n2 # b\n2\n255#c\n", 0},
        {"P4#a\r4 2\n", 0},
        {"P5\n2 2\n0\n", QV_EDATA},
        {"P6 # maxval 0\n2 2 0\n", QV_EDATA},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.header);
        bytes f = text(c.header);
        // The bitmap is 4 by 2 with one byte a row, the grey image has 4 samples and the colour
        // image 12, so each file holds exactly one frame.
        const size_t samples = f[1] == '4' ? 2 : f[1] == '5' ? 4 : 12;
        const bytes px = ftest::pattern(samples, 5);
        f.insert(f.end(), px.begin(), px.end());
        const std::string p = put("netpbm_header.pnm", f);
        bool ok = false;
        ftest::run("pamfile '" + p + "' 2>/dev/null", &ok);
        // The exit status of pamfile has to agree with the table, which ties the expected results
        // to netpbm's own judgement of the header.
        EXPECT_EQ(ok, c.status == 0);
        opened o(p);
        ASSERT_EQ(o.status, c.status);
        qvimfileinfo info{};
        EXPECT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), c.status);
        qvio8_fileinfodone(&info);
        if (c.status < 0) continue;
        pnm_values pv = parse_plain(ftest::run("pnmtopnm -plain < '" + p + "' 2>/dev/null", &ok));
        ASSERT_TRUE(ok);
        std::vector<unsigned> got = values_of(&o.img);
        if (f[1] == '4')
            for (auto &v : got) v ^= 1;  // plain PBM has 1 for black
        EXPECT_EQ(got, pv.v);
    }
}

// The opposite direction: known samples are written by this library, and the values that both
// tools find in the file are compared with the source.
TEST(PnmTools, WeWriteTheyRead)
{
    ftest::need_tool("pnmtopnm");
    ftest::need_tool("compare");
    const int w = 7, h = 5;
    struct row {
        int pixtype, bits, pixies;
        unsigned maxval;
    } cases[] = {{1, 1, 1, 1}, {1, 8, 1, 255}, {2, 10, 1, 1023}, {2, 16, 1, 65535}, {1, 8, 3, 255}, {2, 16, 3, 65535}, {2, 12, 3, 4095}};
    for (const row &c : cases) {
        const int n = w * h * c.pixies;
        // pixtype is 1 or 2 in this table and serves as the number of bytes in an element as well.
        bytes data(size_t(n) * c.pixtype);
        std::vector<unsigned> vals;
        const bytes pat = ftest::pattern(size_t(n) * 2, unsigned(c.bits * 10 + c.pixies));
        for (int i = 0; i < n; ++i) {
            // The mask keeps the bits in use: 12 bits give values up to 4095, which is also the
            // maxval that the written header must show.
            const unsigned v = ((pat[2 * i] << 8) | pat[2 * i + 1]) & ((1u << c.bits) - 1);
            vals.push_back(v);
            // For wider samples the first two bytes of v are copied, which are its low half on a
            // little-endian host.
            if (c.pixtype == 1) data[i] = uint8_t(v);
            else std::memcpy(&data[2 * i], &v, 2);
        }
        qvimage img = ftest::mem_image(data, w, h, c.pixtype, c.bits, c.pixies, c.pixies == 3 ? 67 : 1);
        const std::string p = ftest::tmp_path(c.bits == 1 ? "ours.pbm" : "ours.pnm");
        ASSERT_EQ(qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
        ftest::write_seed("pnm_fuzz", "ours" + std::to_string(c.bits) + "_" + std::to_string(c.pixies), ftest::read_file(p));
        bool ok = false;
        pnm_values pv = parse_plain(ftest::run("pnmtopnm -plain < '" + p + "' 2>/dev/null", &ok));
        ASSERT_TRUE(ok);
        EXPECT_EQ(pv.w, w);
        EXPECT_EQ(pv.h, h);
        EXPECT_EQ(pv.maxval, c.maxval);
        std::vector<unsigned> want = vals;
        if (c.bits == 1)
            for (auto &v : want) v ^= 1;  // image 0 is black: a set bit
        EXPECT_EQ(pv.v, want) << c.bits << " bits, " << c.pixies << " components";
        // ImageMagick finds no pixel different from netpbm's file of the same values.
        const std::string ref = put("ref.pnm", text(plain_text(c.bits == 1 ? '1' : c.pixies == 3 ? '3' : '2', w, h,
                                                                c.maxval, want)));
        // compare prints the number of differing pixels on the error stream, so that stream is
        // joined to the output. The name null: throws away the difference image it would make.
        bytes ae = ftest::run("compare -metric AE '" + p + "' '" + ref + "' null: 2>&1", &ok);
        EXPECT_EQ(std::string(ae.begin(), ae.end()), "0") << c.bits << " bits";
    }
    // Several frames: each frame with the header is one netpbm image.
    bytes vol = ftest::pattern(size_t(w) * h * 3, 77);
    qvimage3 v;
    qvxyz dims{w, h, 3};
    ASSERT_EQ(qvimage3_memory(&v, vol.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    const std::string p = ftest::tmp_path("frames.pgm");
    ASSERT_EQ(qvimage_pgmwriteseq(nullptr, &v, p.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
    const bytes f = ftest::read_file(p);
    ftest::write_seed("pnm_fuzz", "frames", f);
    // What the samples do not account for is the header. This works because the file has one
    // header for its three frames.
    const size_t hdr = f.size() - vol.size();
    for (int z = 0; z < 3; ++z) {
        bytes one(f.begin(), f.begin() + long(hdr));
        // Puts a copy of the header before the 35 samples of frame z, which turns a raw frame into
        // a complete file that netpbm can read.
        one.insert(one.end(), f.begin() + long(hdr) + z * w * h, f.begin() + long(hdr) + (z + 1) * w * h);
        const std::string q = put("frame.pgm", one);
        bool ok = false;
        pnm_values pv = parse_plain(ftest::run("pnmtopnm -plain < '" + q + "' 2>/dev/null", &ok));
        ASSERT_TRUE(ok);
        // The range constructor widens the bytes to unsigned, the type parse_plain returns, so the
        // two lists can be compared directly.
        std::vector<unsigned> want(vol.begin() + z * w * h, vol.begin() + (z + 1) * w * h);
        EXPECT_EQ(pv.v, want) << "frame " << z;
    }
}

}  // namespace
