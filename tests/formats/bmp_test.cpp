// BMP and ICO files: the reader against files built here byte by byte, the
// common file-image frame through the BMP driver, the writer, the information
// record, and both directions against ImageMagick and netpbm.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "file_test_util.hpp"
#include "qv_bmp.h"
#include "qv_copy_ops.h"
#include "qv_fileinfo.h"
#include "qv_io.h"

namespace {

using ftest::bytes;

// A bitmap built from top-down pixel values: for bits <= 8 one index per
// pixel, else bits/8 stored bytes (blue first) per pixel.
struct bmp_layout {
    int bits = 24;
    int width = 4;
    int height = 3;  // negative: top-down storage
    std::vector<uint32_t> palette;  // 0xRRGGBB entries written (4 bytes each)
    uint32_t colorsused = 0;
    uint32_t compression = 0;
    int filesize_delta = 0;
    bool filesize_zero = false;
    int32_t xppm = 0, yppm = 0;
    // Above 40: red, green, blue, alpha masks follow, then zeros. At 40 with bit
    // fields (compression 3) and 16 bits or more: the three masks follow the header.
    uint32_t header_size = 40;
    uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0};
    bytes pixels;  // top-down
};

uint64_t row_len(int w, int bits)
{
    if (bits == 24) return (3ull * w + 3) & ~3ull;
    if (bits == 32) return 4ull * w;
    return ((uint64_t(w) * bits + 7) / 8 + 3) & ~3ull;
}

// Stored bytes of one row of the layout (top-down row r).
bytes stored_row(const bmp_layout &s, int r)
{
    const int w = std::abs(s.width);
    bytes row(row_len(w, s.bits), 0);
    if (s.bits > 8) {
        const int bpp = s.bits / 8;
        std::memcpy(row.data(), s.pixels.data() + size_t(r) * w * bpp, size_t(w) * bpp);
    } else {
        for (int x = 0; x < w; ++x) {
            const uint8_t v = s.pixels[size_t(r) * w + x];
            const int bit = x * s.bits;
            row[bit / 8] |= uint8_t(v << (8 - s.bits - bit % 8));
        }
    }
    return row;
}

bytes info_header(const bmp_layout &s, int32_t height)
{
    bytes b;
    ftest::put32(b, s.header_size);
    ftest::put32(b, uint32_t(s.width));
    ftest::put32(b, uint32_t(height));
    ftest::put16(b, 1);
    ftest::put16(b, uint32_t(s.bits));
    ftest::put32(b, s.compression);
    ftest::put32(b, 0);
    ftest::put32(b, uint32_t(s.xppm));
    ftest::put32(b, uint32_t(s.yppm));
    ftest::put32(b, s.colorsused);
    ftest::put32(b, 0);
    for (uint32_t m : s.masks)
        if (b.size() < s.header_size) ftest::put32(b, m);
    b.resize(s.header_size, 0);
    return b;
}

bytes pixel_rows(const bmp_layout &s)
{
    bytes b;
    const int h = std::abs(s.height);
    for (int i = 0; i < h; ++i) {
        const int r = s.height < 0 ? i : h - 1 - i;
        bytes row = stored_row(s, r);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

bytes palette_bytes(const bmp_layout &s)
{
    bytes b;
    for (uint32_t e : s.palette) {
        b.push_back(uint8_t(e));
        b.push_back(uint8_t(e >> 8));
        b.push_back(uint8_t(e >> 16));
        b.push_back(0);
    }
    return b;
}

bytes make_bmp(const bmp_layout &s)
{
    bytes pal = palette_bytes(s), rows = pixel_rows(s), masks;
    if (s.header_size == 40 && s.compression == 3 && s.bits >= 16)
        for (int k = 0; k < 3; ++k) ftest::put32(masks, s.masks[k]);
    const uint32_t off = 14 + s.header_size + uint32_t(masks.size() + pal.size());
    const uint32_t size = off + uint32_t(rows.size());
    bytes b{'B', 'M'};
    ftest::put32(b, s.filesize_zero ? 0 : uint32_t(int64_t(size) + s.filesize_delta));
    ftest::put32(b, 0);
    ftest::put32(b, off);
    bytes ih = info_header(s, s.height);
    b.insert(b.end(), ih.begin(), ih.end());
    b.insert(b.end(), masks.begin(), masks.end());
    b.insert(b.end(), pal.begin(), pal.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

std::vector<uint32_t> grey_palette(int n)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i) p.push_back(uint32_t(i) * 0x010101u);
    return p;
}

struct opened {
    qvimage img{}, pal{};
    void *h = nullptr;
    int status = 0;
    opened(const std::string &path, bool with_pal, int rgb = 0, int accept = 0, int icon = 0)
    {
        status = qvimage_bmpread(&img, with_pal ? &pal : nullptr, &h, path.c_str(), nullptr, 0, rgb, accept, icon);
    }
    ~opened() { qvimage_bmpreaddone(&img, &pal, &h); }
};

std::string put(const std::string &name, const bytes &data)
{
    const std::string p = ftest::tmp_path(name);
    ftest::write_file(p, data);
    return p;
}

// Expected delivered pixels: indices (or grey) for single-component forms,
// colours looked up (blue first unless rgb) for the expanded form.
bytes expand(const bmp_layout &s, bool rgb)
{
    bytes out;
    for (uint8_t v : s.pixels) {
        const uint32_t e = s.palette[v];
        const uint8_t b = uint8_t(e), g = uint8_t(e >> 8), r = uint8_t(e >> 16);
        if (rgb) out.insert(out.end(), {r, g, b});
        else out.insert(out.end(), {b, g, r});
    }
    return out;
}

// What every way in answers for a file: the reader (compressed files refused),
// the information function, identification and the front end.
struct statuses {
    int reader, info, identify, front;
    static statuses same(int s) { return {s, s, s, s}; }
    bool operator==(const statuses &o) const
    {
        return reader == o.reader && info == o.info && identify == o.identify && front == o.front;
    }
    friend std::ostream &operator<<(std::ostream &os, const statuses &s)
    {
        return os << "reader " << s.reader << ", info " << s.info << ", identify " << s.identify << ", front end "
                  << s.front;
    }
};

statuses all_statuses(const std::string &path, int icon = 0)
{
    statuses s;
    s.reader = opened(path, true, 0, 0, icon).status;
    qvimfileinfo info;
    s.info = qvimage_bmpinfo(&info, path.c_str(), nullptr, 0, icon);
    s.identify = qvio8_fileinfo(path.c_str(), &info, 0, 0);
    qvio8_fileinfodone(&info);
    bytes px(2 * 2 * 3);
    qvimage dst = ftest::mem_image(px, 2, 2, 1, 8, 3, QVIM_HINT_RGB);
    s.front = qvio8_bmpread(nullptr, &dst, nullptr, path.c_str(), nullptr, (icon ? INT32_MIN : 0) | 0x100 | 'n');
    return s;
}

TEST(BmpRead, TwentyFourBitsBottomUpAndTopDown)
{
    for (int sign : {1, -1}) {
        for (int rgb : {0, 1}) {
            bmp_layout s;
            s.width = 5;
            s.height = 3 * sign;
            s.pixels = ftest::pattern(5 * 3 * 3, 7);
            const std::string p = put("b24.bmp", make_bmp(s));
            opened o(p, true, rgb);
            ASSERT_EQ(o.status, 0);
            EXPECT_EQ(std::string(o.img.tag), "QVIMBMP");
            EXPECT_EQ(o.img.extent.se.x, 5);
            EXPECT_EQ(o.img.extent.se.y, 3);
            EXPECT_EQ(o.img.data.pixies, 3);
            EXPECT_EQ(o.img.data.colorhint, rgb ? 67 : 3);
            EXPECT_EQ(std::string(o.pal.tag), "NULL2");
            bytes want = s.pixels;
            if (rgb)
                for (size_t i = 0; i < want.size(); i += 3) std::swap(want[i], want[i + 2]);
            EXPECT_EQ(ftest::read_all(&o.img), want) << "sign " << sign << " rgb " << rgb;
        }
    }
}

TEST(BmpRead, ThirtyTwoBitsRedFirstLeavesFourthByte)
{
    bmp_layout s;
    s.bits = 32;
    s.width = 3;
    s.height = 2;
    s.pixels = ftest::pattern(3 * 2 * 4, 3);
    const std::string p = put("b32.bmp", make_bmp(s));
    {
        opened o(p, false, 0);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.data.colorhint, 4);
        EXPECT_EQ(ftest::read_all(&o.img), s.pixels);
    }
    opened o(p, false, 1);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.img.data.colorhint, 36);
    ASSERT_GT(o.img.ioset(&o.img, 0, 0x201, 15), 0);
    bytes got(12, 0xEE);
    ASSERT_EQ(o.img.ioread(&o.img, 0, got.data(), 3, 0, 1), 3u);
    for (int x = 0; x < 3; ++x) {
        const uint8_t *src = s.pixels.data() + 12 + 4 * x;
        EXPECT_EQ(got[4 * x], src[2]);
        EXPECT_EQ(got[4 * x + 1], src[1]);
        EXPECT_EQ(got[4 * x + 2], src[0]);
        EXPECT_EQ(got[4 * x + 3], 0xEE);
    }
}

// Palette files: 8-bit pixels with the palette (i, i, i) give one grey
// component, others an index image with a palette image, or colours looked up
// without a palette record. The entries (i, i, i) of 1- and 4-bit palettes are
// near-black colours, never grey.
TEST(BmpRead, PaletteForms)
{
    struct row {
        int bits, colorsused;
        bool identity;  // entry i is (i, i, i)
        bool grey;
    } cases[] = {{8, 0, true, true},    {8, 0, false, false}, {4, 16, false, false}, {4, 0, false, false},
                 {1, 0, false, false},  {8, 20, false, false}, {8, 20, true, true},  {1, 0, true, false},
                 {4, 0, true, false},   {4, 6, true, false}};
    for (const row &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.colorsused) + " used" +
                     (c.identity ? ", (i, i, i)" : ""));
        bmp_layout s;
        s.bits = c.bits;
        s.width = 13;
        s.height = 5;
        const int n = c.colorsused ? c.colorsused : 1 << c.bits;
        s.colorsused = uint32_t(c.colorsused);
        s.palette = grey_palette(n);
        if (!c.identity)
            for (int i = 0; i < n; ++i) s.palette[i] = 0x102030u * uint32_t(i + 1) ^ 0x5A5A5Au;
        bytes pix = ftest::pattern(13 * 5, uint32_t(c.bits));
        for (auto &v : pix) v = uint8_t(v % n);
        s.pixels = pix;
        const std::string p = put("pal.bmp", make_bmp(s));
        {
            opened o(p, true);
            ASSERT_EQ(o.status, 0) << c.bits;
            EXPECT_EQ(o.img.data.pixies, 1);
            EXPECT_EQ(int(o.img.data.use.bitsused), c.bits);
            EXPECT_EQ(o.img.data.colorhint, c.grey ? 1 : 17);
            EXPECT_EQ(ftest::read_all(&o.img), s.pixels);
            if (c.grey) {
                EXPECT_EQ(std::string(o.pal.tag), "NULL2");
            } else {
                EXPECT_EQ(o.pal.extent.se.x, 1 << c.bits);
                bytes pal = ftest::read_all(&o.pal);
                for (int i = 0; i < (1 << c.bits); ++i) {
                    const uint32_t e = i < n ? s.palette[i] : 0;  // entries not read are black
                    EXPECT_EQ(pal[3 * i], uint8_t(e)) << i;
                    EXPECT_EQ(pal[3 * i + 1], uint8_t(e >> 8));
                    EXPECT_EQ(pal[3 * i + 2], uint8_t(e >> 16));
                }
            }
        }
        if (!c.grey) {
            for (int rgb : {0, 1}) {
                opened o(p, false, rgb);
                ASSERT_EQ(o.status, 0);
                EXPECT_EQ(o.img.data.pixies, 3);
                EXPECT_EQ(ftest::read_all(&o.img), expand(s, rgb)) << c.bits;
            }
        }
        qvimfileinfo info;
        ASSERT_EQ(qvimage_bmpinfo(&info, p.c_str(), nullptr, 0, 0), 0);
        EXPECT_EQ(info.fmt.bmp.palettekind, c.grey ? 2 : 1);
    }
}

TEST(BmpRead, HeaderChecks)
{
    bmp_layout base;
    base.pixels = ftest::pattern(4 * 3 * 3, 1);
    struct row {
        const char *what;
        int status;
        void (*edit)(bytes &);
    } cases[] = {
        {"valid", 0, [](bytes &) {}},
        {"file size 0", 0, [](bytes &b) { std::memset(&b[2], 0, 4); }},
        {"file size one more", QV_EDATA, [](bytes &b) { b[2]++; }},
        {"not BM", QV_EDATA, [](bytes &b) { b[1] = 'A'; }},
        {"header size 20", QV_EDATA, [](bytes &b) { b[14] = 20; }},
        {"header size 124 inside the pixels", QV_EDATA, [](bytes &b) { b[14] = 124; }},
        {"OS/2 header", QV_ENOTOFFERED, [](bytes &b) { b[14] = 12; }},
        {"OS/2 2.x header", QV_ENOTOFFERED, [](bytes &b) { b[14] = 64; }},
        {"OS/2 2.x short header", QV_ENOTOFFERED, [](bytes &b) { b[14] = 16; }},
        {"bit count 16", QV_ENOTOFFERED, [](bytes &b) { b[28] = 16; }},
        {"bit count 2", QV_EDATA, [](bytes &b) { b[28] = 2; }},
        {"width 0", QV_EDATA, [](bytes &b) { std::memset(&b[18], 0, 4); }},
        {"height 0", QV_EDATA, [](bytes &b) { std::memset(&b[22], 0, 4); }},
        {"width INT32_MIN", QV_EDATA, [](bytes &b) { b[18] = b[19] = b[20] = 0, b[21] = 0x80; }},
        {"width huge", QV_EDATA, [](bytes &b) { b[21] = 0x10; }},
        // 24-bit pixels may carry an optional palette of up to 2^24 entries.
        {"colours used 257 at 24 bits", 0, [](bytes &b) { b[46] = 1, b[47] = 1; }},
        {"colours used 2^24 + 1 at 24 bits", QV_EDATA, [](bytes &b) { b[46] = 1, b[49] = 1; }},
        {"file size of the two headers", QV_EDATA, [](bytes &b) { std::memset(&b[2], 0, 4), b[2] = 54; }},
        {"compressed", QV_ENOTOFFERED, [](bytes &b) { b[30] = 1; }},
        {"data offset past the end", QV_EDATA, [](bytes &b) { b[13] = 0x10; }},
        {"data offset inside the headers", QV_EDATA, [](bytes &b) { b[10] = 53; }},
        {"data offset 0", QV_EDATA, [](bytes &b) { b[10] = 0; }},
        {"planes 0", 0, [](bytes &b) { b[26] = 0; }},
        {"negative width", 0, [](bytes &b) {
             b[18] = 0xFC, b[19] = b[20] = b[21] = 0xFF;
         }},
    };
    for (const row &c : cases) {
        bytes f = make_bmp(base);
        c.edit(f);
        const std::string p = put("chk.bmp", f);
        opened o(p, true);
        EXPECT_EQ(o.status, c.status) << c.what;
        if (c.status < 0) {
            EXPECT_EQ(std::string(o.img.tag), "NULL2") << c.what;
            EXPECT_EQ(o.h, nullptr);
        } else {
            EXPECT_EQ(ftest::read_all(&o.img), base.pixels) << c.what;
        }
    }
    // Too short for the headers.
    bytes f = make_bmp(base);
    f.resize(53);
    opened shortf(put("short.bmp", f), false);
    EXPECT_EQ(shortf.status, QV_EDATA);
    // OS/2 bitmaps shorter than a 40-byte header are still recognised, once
    // their whole header is in the file: 1 x 1, 24 bits, right after the
    // header. The header decides before the file-size field, which some OS/2
    // writers set to the size of the two headers (26 or 78).
    for (const uint32_t size : {12u, 16u, 64u}) {
        for (const int form : {0, 1, 2, 3}) {  // file size: the length, the headers', 0; the header cut
            const bool cut = form == 3;
            bytes o{'B', 'M'};
            const uint32_t len = 14 + size + 4;
            ftest::put32(o, cut ? len - 8 : form == 1 ? 14 + size : form == 2 ? 0 : len);
            ftest::put32(o, 0);
            ftest::put32(o, 14 + size);
            ftest::put32(o, size);
            if (size == 12) {  // 16-bit width and height, planes, bits
                for (uint32_t v : {1u, 1u, 1u, 24u}) ftest::put16(o, v);
            } else {  // 32-bit width and height, planes, bits, then zeros
                ftest::put32(o, 1);
                ftest::put32(o, 1);
                ftest::put16(o, 1);
                ftest::put16(o, 24);
                o.resize(14 + size, 0);
            }
            ftest::put32(o, 0x00112233);
            if (cut) o.resize(len - 8);  // ends inside the header
            const statuses st = all_statuses(put("os2.bmp", o));
            EXPECT_EQ(st, statuses::same(cut ? QV_EDATA : QV_ENOTOFFERED)) << size << " form " << form;
        }
    }
    // Compressed files open when accepted.
    f = make_bmp(base);
    f[30] = 1;
    opened acc(put("acc.bmp", f), false, 0, 1);
    EXPECT_EQ(acc.status, 0);
    // Arguments.
    qvimage img;
    void *h = &img;
    EXPECT_EQ(qvimage_bmpread(&img, nullptr, &h, "x", nullptr, 0, 0, 0, 0), QV_EARG);
    EXPECT_EQ(std::string(img.tag), "NULL2");
    h = nullptr;
    EXPECT_EQ(qvimage_bmpread(&img, nullptr, &h, ftest::tmp_path("none.bmp").c_str(), nullptr, 0, 0, 0, 0),
              QV_EOPENREAD);
    EXPECT_EQ(qvimage_bmpread(&img, nullptr, nullptr, "x", nullptr, 0, 0, 0, 0), QV_EARG);
}

// Information headers longer than 40 bytes: their first 40 bytes hold the
// same fields, the palette follows the whole header, and colour masks that
// give the plain byte order store the pixels uncompressed, as do the masks
// in 12 bytes of their own after a 40-byte header.
TEST(BmpRead, LongerInformationHeaders)
{
    const uint32_t plain[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, swapped[4] = {0xFF, 0xFF00, 0xFF0000, 0};
    const uint32_t short565[4] = {0xF800, 0x7E0, 0x1F, 0};
    struct row {
        const char *what;
        uint32_t size;
        int bits;
        uint32_t compression;
        const uint32_t *masks;
        int status;
    } cases[] = {
        {"108, 1 bit", 108, 1, 0, plain, 0},
        {"124, 4 bits", 124, 4, 0, plain, 0},
        {"124, 8 bits", 124, 8, 0, plain, 0},
        {"52, 8 bits", 52, 8, 0, plain, 0},
        {"56, 24 bits", 56, 24, 0, plain, 0},
        {"124, 24 bits", 124, 24, 0, plain, 0},
        {"52, 24 bits, masks", 52, 24, 3, plain, 0},
        {"56, 32 bits, masks and alpha", 56, 32, 3, plain, 0},
        {"108, 32 bits, masks and alpha", 108, 32, 3, plain, 0},
        {"124, 32 bits, masks", 124, 32, 3, plain, 0},
        {"124, 32 bits, red and blue masks exchanged", 124, 32, 3, swapped, QV_ENOTOFFERED},
        {"124, 8 bits, masks", 124, 8, 3, plain, QV_ENOTOFFERED},
        {"124, 16 bits, masks", 124, 16, 3, short565, QV_ENOTOFFERED},
        {"124, 16 bits", 124, 16, 0, plain, QV_ENOTOFFERED},
        {"124, 8 bits, RLE", 124, 8, 1, plain, QV_ENOTOFFERED},
        {"124, 24 bits, JPEG", 124, 24, 4, plain, QV_ENOTOFFERED},
        {"40, 24 bits, PNG", 40, 24, 5, plain, QV_ENOTOFFERED},
        {"40, 32 bits, masks after the header", 40, 32, 3, plain, 0},
        {"40, 24 bits, masks after the header", 40, 24, 3, plain, 0},
        {"40, 32 bits, red and blue masks exchanged after the header", 40, 32, 3, swapped, QV_ENOTOFFERED},
        {"40, 16 bits, masks after the header", 40, 16, 3, short565, QV_ENOTOFFERED},
    };
    for (const row &c : cases) {
        bmp_layout s;
        s.header_size = c.size;
        s.bits = c.bits;
        s.compression = c.compression;
        s.width = 5;
        s.height = 3;
        std::memcpy(s.masks, c.masks, sizeof s.masks);
        const int bpp = c.bits > 8 ? c.bits / 8 : 1;
        s.pixels = ftest::pattern(size_t(5 * 3 * bpp), uint32_t(c.bits));
        if (c.bits <= 8) {
            for (auto &v : s.pixels) v &= uint8_t((1 << c.bits) - 1);
            for (uint32_t i = 0; i < (1u << c.bits); ++i) s.palette.push_back(0x123456u * (i + 1) & 0xFFFFFF);
        }
        const std::string p = put("long.bmp", make_bmp(s));
        {
            // Palette files looked up red first; colour pixels as stored.
            opened o(p, false, c.bits <= 8);
            ASSERT_EQ(o.status, c.status) << c.what;
            if (c.status == 0) {
                EXPECT_EQ(ftest::read_all(&o.img), c.bits <= 8 ? expand(s, true) : s.pixels) << c.what;
            }
        }
        qvimfileinfo info;
        // Identification answers what the reader answers.
        EXPECT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), c.status) << c.what;
        // The information function describes compressed files; not 16-bit
        // pixels, nor a JPEG or PNG image in place of the rows.
        const bool described = c.bits != 16 && c.compression != 4 && c.compression != 5;
        ASSERT_EQ(qvimage_bmpinfo(&info, p.c_str(), nullptr, 0, 0), described ? 0 : QV_ENOTOFFERED) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(info.fmt.bmp.bitcount, c.bits);
            EXPECT_EQ(info.width, 5);
            EXPECT_EQ(info.data.colorhint, c.bits <= 8 ? 17 : c.bits == 24 ? 3 : 4) << c.what;
        }
        if (c.status == 0 && c.bits <= 8) {
            opened ix(p, true);
            EXPECT_EQ(ftest::read_all(&ix.img), s.pixels) << c.what;
            bytes pal;  // blue, green, red
            for (uint32_t e : s.palette) pal.insert(pal.end(), {uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16)});
            EXPECT_EQ(ftest::read_all(&ix.pal), pal) << c.what;
        }
    }
    // A JPEG or PNG image in place of the rows, as such files hold it (bit
    // count 0), whatever header precedes it: not read, not described, even
    // when compressed files are accepted; other compressions with bit count 0
    // are damaged.
    for (const uint32_t size : {40u, 124u}) {
        for (const uint32_t compression : {4u, 5u, 1u}) {
            bmp_layout z;
            z.header_size = size;
            z.compression = compression;
            const bytes ih = info_header(z, 3);
            bytes f{'B', 'M'};
            const bytes image = {0x89, 'P', 'N', 'G', 0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0};
            ftest::put32(f, uint32_t(14 + ih.size() + image.size()));
            ftest::put32(f, 0);
            ftest::put32(f, uint32_t(14 + ih.size()));
            f.insert(f.end(), ih.begin(), ih.end());
            f[28] = f[29] = 0;  // bit count 0
            f.insert(f.end(), image.begin(), image.end());
            const std::string p = put("embedded.bmp", f);
            // RLE is refused as compressed first, and described as damaged.
            const int want = compression == 1 ? QV_EDATA : QV_ENOTOFFERED;
            statuses expected = statuses::same(QV_ENOTOFFERED);
            expected.info = want;
            EXPECT_EQ(all_statuses(p), expected) << size << " " << compression;
            EXPECT_EQ(opened(p, false, 0, 1).status, want) << size << " " << compression;
        }
    }
    // The pixel offset of a 40-byte header with masks leaves room for them.
    bmp_layout s;
    s.bits = 32;
    s.compression = 3;
    s.pixels = ftest::pattern(4 * 3 * 4, 5);
    bytes f = make_bmp(s);
    ASSERT_EQ(f[10], 14 + 40 + 12);
    for (const int back : {0, 1, 12}) {
        f[10] = uint8_t(14 + 40 + 12 - back);
        opened o(put("masks_offset.bmp", f), false);
        EXPECT_EQ(o.status, back ? QV_EDATA : 0) << back;
    }
}

TEST(BmpRead, TruncatedFileReadsZerosAndReportsOnce)
{
    bmp_layout s;
    s.width = 4;
    s.height = -4;  // top-down: the last rows are cut
    s.pixels = ftest::pattern(4 * 4 * 3, 9);
    bytes f = make_bmp(s);
    f.resize(f.size() - 20);
    std::memset(&f[2], 0, 4);
    opened o(put("trunc.bmp", f), false);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.img.aeiou(&o.img, 'e', 0, 0, nullptr), 0u);
    bytes got = ftest::read_all(&o.img);
    // Rows of 12 bytes: two whole rows and 4 bytes of the third remain.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 28, s.pixels.begin()));
    EXPECT_EQ(got[47], 0);
    EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 0, 0, nullptr)), QV_EDATA);
    EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), QV_EDATA);
    EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
}

TEST(BmpRead, HugeDeclaredHeightOfATinyFile)
{
    // 1 x (2^31 - 1) pixels of 24 bits in a 70-byte file: it opens, its one
    // stored row reads, and every other row arrives as zeros with -10 pending.
    bmp_layout s;
    s.width = 1;
    s.height = -1;
    s.pixels = {10, 20, 30};
    bytes f = make_bmp(s);
    f.resize(70, 0);
    std::memset(&f[2], 0, 4);
    const uint32_t h = 0x7FFFFFFF;
    const uint32_t neg = ~h + 1;  // top-down
    std::memcpy(&f[22], &neg, 4);
    opened o(put("huge.bmp", f), false);
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(o.img.extent.se.y, 0x7FFFFFFF);
    ASSERT_EQ(o.img.ioset(&o.img, 0, 0x201, 7), 1);
    uint8_t px[3];
    ASSERT_EQ(o.img.ioread(&o.img, 0, px, 1, 0, 0), 1u);
    EXPECT_EQ(bytes(px, px + 3), (bytes{10, 20, 30}));
    EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
    for (int y : {5, 1000000, 0x7FFFFFFE, 77}) {
        px[0] = px[1] = px[2] = 0xEE;
        ASSERT_EQ(o.img.ioread(&o.img, 0, px, 1, 0, y), 1u);
        EXPECT_EQ(bytes(px, px + 3), (bytes{0, 0, 0})) << y;
        EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), QV_EDATA) << y;
    }
}

TEST(BmpRead, PackedPixelsFromAnyColumn)
{
    for (int bits : {1, 4}) {
        bmp_layout s;
        s.bits = bits;
        s.width = 37;
        s.height = 5;
        for (int i = 0; i < (1 << bits); ++i) s.palette.push_back(uint32_t(0x123456u * (i + 1)) & 0xFFFFFFu);
        const bytes pat = ftest::pattern(37 * 5, bits);
        for (uint8_t v : pat) s.pixels.push_back(uint8_t(v % (1 << bits)));
        const std::string p = put("packed.bmp", make_bmp(s));
        const bytes colours = expand(s, false);
        for (bool with_pal : {true, false}) {
            opened o(p, with_pal);
            ASSERT_EQ(o.status, 0);
            const size_t ps = with_pal ? 1 : 3;
            const uint32_t all = with_pal ? 1 : 7;
            const bytes &want = with_pal ? s.pixels : colours;
            bytes buf(37 * 3);
            ASSERT_EQ(o.img.ioset(&o.img, 0, 0x201, all), 1);
            for (int x = 0; x < 37; ++x) {
                const uint32_t n = uint32_t(std::min(x % 9 + 1, 37 - x));
                ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), n, x, x % 5), n);
                EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + long(n * ps), want.begin() + long(((x % 5) * 37 + x) * ps)))
                    << bits << " " << with_pal << " " << x;
            }
            ASSERT_EQ(o.img.ioset(&o.img, 2, 0x201, all), 1);
            for (int x = 0; x < 37; ++x) {
                ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), 5, x, 0), 5u);
                for (int y = 0; y < 5; ++y)
                    EXPECT_TRUE(std::equal(buf.begin() + long(y * ps), buf.begin() + long((y + 1) * ps),
                                           want.begin() + long((y * 37 + x) * ps)))
                        << bits << " " << with_pal << " " << x << " " << y;
            }
            EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
        }
    }
}

// The common frame, through the BMP driver.
TEST(FileImageFrame, SlotsWindowsAndModes)
{
    bmp_layout s;
    s.width = 6;
    s.height = 4;
    s.pixels = ftest::pattern(6 * 4 * 3, 5);
    opened o(put("frame.bmp", make_bmp(s)), false);
    ASSERT_EQ(o.status, 0);
    qvimage &img = o.img;
    auto px = [&](int x, int y, int c) { return s.pixels[(size_t(y) * 6 + x) * 3 + c]; };

    EXPECT_EQ(img.aeiou(&img, 'B', 0, 0, nullptr), 6u);
    EXPECT_EQ(img.aeiou(&img, 'I', 0, 0, nullptr), 0xFFFFFFFFu / 3);
    EXPECT_EQ(img.aeiou(&img, 'b', 0, 0, nullptr), 0x2002u);
    EXPECT_EQ(img.aeiou(&img, 'i', 0, 0, nullptr), 0x2001u);
    EXPECT_EQ(img.aeiou(&img, 'm', 0, 0, nullptr), 0x2001u);
    EXPECT_EQ(img.aeiou(&img, 'z', 0, 0, nullptr), 0u);
    EXPECT_EQ(img.imapset(&img, 0, 0x201, 7), QV_ENOTOFFERED);

    // Reading needs ioset; a window change drops it again.
    uint8_t buf[64] = {};
    EXPECT_EQ(img.ioread(&img, 0, buf, 3, 0, 0), 0u);
    ASSERT_EQ(img.ioset(&img, 0, 0x201, 7), 1);
    ASSERT_EQ(img.ioread(&img, 0, buf, 3, 1, 2), 3u);
    EXPECT_EQ(buf[0], px(1, 2, 0));
    EXPECT_EQ(buf[8], px(3, 2, 2));
    ASSERT_EQ(qvimage_setwind(&img, 2, 1, 5, 4), 0);
    EXPECT_EQ(img.ioread(&img, 0, buf, 3, 0, 0), 0u);
    ASSERT_EQ(img.ioset(&img, 0, 0x201, 7), 1);
    // Without wrap a request stops at the end of the window row; with it the
    // read runs on into the next row.
    EXPECT_EQ(img.ioread(&img, 0, buf, 5, 1, 0), 2u);
    EXPECT_EQ(img.iolen(&img, 5, 1, 0), 2u);
    ASSERT_EQ(img.ioset(&img, 0x40, 0x201, 7), 1);
    EXPECT_EQ(img.ioread(&img, 0, buf, 5, 1, 0), 5u);
    EXPECT_EQ(buf[3 * 2], px(2, 2, 0));
    EXPECT_EQ(buf[3 * 4 + 2], px(4, 2, 2));
    // Column order.
    ASSERT_EQ(img.ioset(&img, 2, 0x201, 7), 1);
    EXPECT_EQ(img.ioread(&img, 0, buf, 9, 1, 0), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[3 * i + 1], px(3, 1 + i, 1));
    // One component of three, row and column order.
    ASSERT_EQ(img.ioset(&img, 0, 0x201, 2), 1);
    ASSERT_EQ(img.ioread(&img, 0, buf, 3, 0, 1), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[i], px(2 + i, 2, 1));
    ASSERT_EQ(img.ioset(&img, 2, 0x201, 4), 1);
    ASSERT_EQ(img.ioread(&img, 0, buf, 3, 2, 0), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[i], px(4, 1 + i, 2));
    // Refusals.
    EXPECT_EQ(img.ioset(&img, 0, 0x201, 3), QV_EPIXIES);
    EXPECT_EQ(img.ioset(&img, 0, 0x202, 7), QV_ETYPE);
    EXPECT_EQ(img.ioset(&img, 4, 0x201, 7), QV_EARG);
    EXPECT_EQ(img.ioset(&img, 6, 0x201, 7), QV_EARG);
    EXPECT_EQ(img.ioread(&img, 0, buf, 3, 0, 0), 0u);
    // Writes move nothing.
    ASSERT_EQ(img.ioset(&img, 0, 0x201, 7), 1);
    EXPECT_EQ(img.iorite(&img, 0, buf, 3, 0, 0), 0u);
}

TEST(FileImageFrame, BlockTransferReadsAndNeverWrites)
{
    bmp_layout s;
    s.bits = 8;
    s.width = 5;
    s.height = 2;
    s.palette = grey_palette(256);
    s.pixels = ftest::pattern(10, 2);
    const std::string p = put("bxt.bmp", make_bmp(s));
    const bytes before = ftest::read_file(p);
    opened o(p, false);
    ASSERT_EQ(o.status, 0);
    ASSERT_GE(o.img.bxts(&o.img, 0, 0x201, 1), 0);
    int32_t pts[6] = {3, 1, 0, 0, 0, 0};  // x, y, z per point
    uint8_t vals[2] = {};
    ASSERT_GE(o.img.bxta(&o.img, 0, vals, pts, 2, QVIM_BXT_READ), 0);
    EXPECT_EQ(vals[0], s.pixels[8]);
    EXPECT_EQ(vals[1], s.pixels[0]);
    vals[0] = vals[1] = 0x77;
    o.img.bxta(&o.img, 0, vals, pts, 2, QVIM_BXT_WRITE);
    EXPECT_EQ(ftest::read_file(p), before);
}

// Reading a file is opening it as an image and copying with qvip8_copy.
TEST(BmpRead, CopiedIntoMemoryImages)
{
    bmp_layout s;
    s.width = 37;
    s.height = 19;
    s.pixels = ftest::pattern(37 * 19 * 3, 12);
    opened o(put("copy.bmp", make_bmp(s)), false, 1);
    ASSERT_EQ(o.status, 0);
    bytes mem(s.pixels.size());
    qvimage dst = ftest::mem_image(mem, 37, 19, 1, 8, 3, 67);
    ASSERT_EQ(qvip8_copy(nullptr, &o.img, &dst), 0);
    for (size_t i = 0; i < mem.size(); i += 3) {
        ASSERT_EQ(mem[i], s.pixels[i + 2]) << i;
        ASSERT_EQ(mem[i + 2], s.pixels[i]) << i;
    }
    // A window of the file into a window of the same size.
    ASSERT_EQ(qvimage_setwind(&o.img, 5, 3, 15, 9), 0);
    bytes part(10 * 6 * 3);
    qvimage pd = ftest::mem_image(part, 10, 6, 1, 8, 3, 67);
    ASSERT_EQ(qvip8_copy(nullptr, &o.img, &pd), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(part[(y * 10 + x) * 3 + 1], s.pixels[((y + 3) * 37 + x + 5) * 3 + 1]);

    // A 4-bit index file into a 4-bit memory image.
    bmp_layout q;
    q.bits = 4;
    q.width = 21;
    q.height = -6;
    q.palette = grey_palette(16);
    q.palette[1] = 0x123456;
    bytes pix = ftest::pattern(21 * 6, 5);
    for (auto &v : pix) v &= 15;
    q.pixels = pix;
    opened i(put("copy4.bmp", make_bmp(q)), true);
    ASSERT_EQ(i.status, 0);
    bytes idx(21 * 6);
    qvimage id = ftest::mem_image(idx, 21, 6, 1, 4, 1, 17);
    ASSERT_EQ(qvip8_copy(nullptr, &i.img, &id), 0);
    EXPECT_EQ(idx, pix);
}

// Copies into memory images take whole rows straight from the file where
// pixels are delivered as stored: they must match row-by-row reads for every
// stored form, both row orders, red first or not, whole and windowed.
TEST(BmpRead, CopiesMatchRowByRowReads)
{
    for (const int bits : {8, 24, 32})
        for (const int sign : {1, -1})
            for (const int rgb : {0, 1}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, sign " << sign << ", rgb " << rgb);
                bmp_layout s;
                s.bits = bits;
                s.width = 13;
                s.height = 9 * sign;
                const int pixies = bits / 8;
                s.pixels = ftest::pattern(size_t(13) * 9 * pixies, 31);
                if (bits == 8) {
                    s.palette = grey_palette(256);
                    s.palette[3] = 0x102030;  // not grey: indices with a palette image
                }
                opened o(put("rows.bmp", make_bmp(s)), bits == 8, rgb);
                ASSERT_EQ(o.status, 0);
                ASSERT_EQ(o.img.data.pixies, pixies);
                for (const qvxywind win : {qvxywind{{0, 0}, {13, 9}}, qvxywind{{0, 2}, {13, 8}}, qvxywind{{4, 1}, {11, 9}}}) {
                    ASSERT_EQ(qvimage_setwind(&o.img, win.nw.x, win.nw.y, win.se.x, win.se.y), 0);
                    const int w = win.se.x - win.nw.x, h = win.se.y - win.nw.y;
                    bytes mem(size_t(w) * h * pixies, 0xEE);
                    qvimage dst = ftest::mem_image(mem, w, h, 1, 8, pixies, o.img.data.colorhint);
                    ASSERT_EQ(qvip8_copy(nullptr, &o.img, &dst), 0);
                    // Red first in 32 bits leaves the fourth byte of the destination as it was.
                    bytes want = ftest::read_all(&o.img);
                    if (bits == 32 && rgb)
                        for (size_t i = 3; i < want.size(); i += 4) want[i] = 0xEE;
                    EXPECT_EQ(mem, want) << "window from " << win.nw.x << "," << win.nw.y;
                }
            }
}

// ---- ICO -----------------------------------------------------------------------

bytes make_ico(const bmp_layout &s, uint8_t colors, uint8_t hbyte, bool mask)
{
    bmp_layout m = s;
    const int h = std::abs(s.height);
    bytes img = info_header(s, mask ? 2 * h : h);
    bytes pal = palette_bytes(s), rows = pixel_rows(s);
    img.insert(img.end(), pal.begin(), pal.end());
    img.insert(img.end(), rows.begin(), rows.end());
    if (mask) img.insert(img.end(), size_t(h) * row_len(s.width, 1), 0);
    bytes b;
    ftest::put16(b, 0);
    ftest::put16(b, 1);
    ftest::put16(b, 1);
    b.push_back(uint8_t(s.width));
    b.push_back(hbyte);
    b.push_back(colors);
    b.push_back(0);
    ftest::put16(b, 1);
    ftest::put16(b, uint32_t(s.bits));
    ftest::put32(b, uint32_t(img.size()));
    ftest::put32(b, 22);
    b.insert(b.end(), img.begin(), img.end());
    return b;
}

TEST(IcoRead, FirstImageColourMask)
{
    bmp_layout s;
    s.bits = 4;
    s.width = 16;
    s.height = 8;
    s.palette = grey_palette(16);
    s.palette[3] = 0xFF0000;
    bytes pix = ftest::pattern(16 * 8, 4);
    for (auto &v : pix) v &= 15;
    s.pixels = pix;
    {
        opened o(put("a.ico", make_ico(s, 16, 8, true)), false, 1, 0, 1);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.extent.se.y, 8);
        EXPECT_EQ(ftest::read_all(&o.img), expand(s, true));
    }
    // Colour count 0 (256 colours or more) is a valid icon not read; 4 is no count an icon has.
    opened deep(put("b.ico", make_ico(s, 0, 8, true)), false, 0, 0, 1);
    EXPECT_EQ(deep.status, QV_ENOTOFFERED);
    opened bad(put("b4.ico", make_ico(s, 4, 8, true)), false, 0, 0, 1);
    EXPECT_EQ(bad.status, QV_EDATA);
    bytes f = make_ico(s, 16, 8, true);
    f[2] = 2;  // type 2: cursor
    opened cur(put("c.ico", f), false, 0, 0, 1);
    EXPECT_EQ(cur.status, QV_EDATA);
    f = make_ico(s, 16, 8, true);
    f[14 + 3] = 0x10;  // resource bytes beyond the file
    opened big(put("d.ico", f), false, 0, 0, 1);
    EXPECT_EQ(big.status, QV_EDATA);
    // A 4-bit palette of (i, i, i) holds near-black colours: indices with the
    // palette image, or the entries looked up.
    s.palette = grey_palette(16);
    const std::string near = put("near.ico", make_ico(s, 16, 8, true));
    opened ix(near, true, 1, 0, 1);
    ASSERT_EQ(ix.status, 0);
    EXPECT_EQ(ix.img.data.colorhint, QVIM_HINT_PALETTE);
    EXPECT_EQ(ftest::read_all(&ix.img), s.pixels);
    opened col(near, false, 1, 0, 1);
    ASSERT_EQ(col.status, 0);
    EXPECT_EQ(ftest::read_all(&col.img), expand(s, true));
    // 24-bit rows follow the optional palette their header declares.
    bmp_layout t;
    t.width = 4;
    t.height = 2;
    t.colorsused = 3;
    t.palette = {0x111111, 0x222222, 0x333333};
    t.pixels = ftest::pattern(4 * 2 * 3, 8);
    opened tc(put("tc.ico", make_ico(t, 16, 2, true)), false, 0, 0, 1);
    ASSERT_EQ(tc.status, 0);
    EXPECT_EQ(ftest::read_all(&tc.img), t.pixels);
}

// ---- Writer ----------------------------------------------------------------------

TEST(BmpWrite, TwentyFourBitRowsAndSize)
{
    bytes data = ftest::pattern(5 * 3 * 3, 11);
    qvimage img = ftest::mem_image(data, 5, 3, 1, 8, 3, 3);
    const std::string p = ftest::tmp_path("w24.bmp");
    qvimfileinfo parms{};
    parms.fmt.bmp.xppm = 3780;
    parms.fmt.bmp.yppm = -2;
    ASSERT_EQ(qvimage_bmpwrite(nullptr, &img, nullptr, p.c_str(), nullptr, 0, &parms, 0, 0, 0), 0);
    bytes f = ftest::read_file(p);
    ASSERT_EQ(f.size(), 54u + 16 * 3);
    EXPECT_EQ(ftest::read_file(p)[2], uint8_t(54 + 48));
    // Bottom row first, 15 data bytes and a zero.
    for (int r = 0; r < 3; ++r) {
        EXPECT_TRUE(std::equal(data.begin() + (2 - r) * 15, data.begin() + (3 - r) * 15, f.begin() + 54 + 16 * r));
        EXPECT_EQ(f[54 + 16 * r + 15], 0);
    }
    qvimfileinfo info{};
    ASSERT_EQ(qvimage_bmpinfo(&info, p.c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(int64_t(info.fmt.bmp.xppm), 3780);
    EXPECT_EQ(int64_t(info.fmt.bmp.yppm), -2);
    EXPECT_EQ(info.fmt.bmp.bitcount, 24);
    EXPECT_EQ(info.fmt.bmp.palettekind, 0);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.images, 1);
    EXPECT_EQ(std::string(info.type), "bmp");
    qvimage_bmpinfodone(&info);
    // The record filled from the file gives the writer the same resolution.
    const std::string q = ftest::tmp_path("w24b.bmp");
    ASSERT_EQ(qvimage_bmpwrite(nullptr, &img, nullptr, q.c_str(), nullptr, 0, &info, 0, 0, 0), 0);
    EXPECT_EQ(ftest::read_file(q), f);
}

TEST(BmpWrite, OneBitGreyRampAndRoundTrips)
{
    bytes data(9 * 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 7 / 3) & 1);
    qvimage img = ftest::mem_image(data, 9, 3, 1, 1, 1, 1);
    const std::string p = ftest::tmp_path("w1.bmp");
    ASSERT_EQ(qvimage_bmpwrite(nullptr, &img, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), 0);
    bytes f = ftest::read_file(p);
    EXPECT_EQ(f[10], 62);
    EXPECT_EQ(bytes(f.begin() + 54, f.begin() + 62), (bytes{0, 0, 0, 0, 255, 255, 255, 0}));
    opened o(p, true);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.img.data.colorhint, 17);  // 0 and 255 is not the identity palette
    EXPECT_EQ(ftest::read_all(&o.img), data);
    EXPECT_EQ(ftest::read_all(&o.pal), (bytes{0, 0, 0, 255, 255, 255}));
    // Four bits: steps of 17 from black to white.
    qvimage img4 = ftest::mem_image(data, 9, 3, 1, 4, 1, 1);
    ASSERT_EQ(qvimage_bmpwrite(nullptr, &img4, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), 0);
    f = ftest::read_file(p);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes(f.begin() + 54 + 4 * i, f.begin() + 58 + 4 * i), (bytes{uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i), 0})) << i;

    // Depths 4 and 8 with a palette image; 24 and 32 bits with rgb.
    for (int bits : {4, 8}) {
        bytes d = ftest::pattern(7 * 4, uint32_t(bits));
        for (auto &v : d) v = uint8_t(v >> (8 - bits));
        bytes pal = ftest::pattern(3 << bits, 99);
        qvimage pimg = ftest::mem_image(pal, 1 << bits, 1, 1, 8, 3, 67);
        qvimage im = ftest::mem_image(d, 7, 4, 1, bits, 1, 17);
        const std::string q = ftest::tmp_path("wp.bmp");
        ASSERT_EQ(qvimage_bmpwrite(nullptr, &im, &pimg, q.c_str(), nullptr, 0, nullptr, 0, 1, 0), 0);
        opened r(q, true, 1);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(ftest::read_all(&r.img), d);
        EXPECT_EQ(ftest::read_all(&r.pal), pal);
    }
    for (int four : {0, 1}) {
        bytes d = ftest::pattern(6 * 5 * 4, 8);
        qvimage im = ftest::mem_image(d, 6, 5, 1, 8, 4, 36);
        const std::string q = ftest::tmp_path("w32.bmp");
        ASSERT_EQ(qvimage_bmpwrite(nullptr, &im, nullptr, q.c_str(), nullptr, 0, nullptr, 1, 0, four), 0);
        opened r(q, false, 1);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.img.data.pixies, four ? 4 : 3);
        bytes got = ftest::read_all(&r.img);
        for (int i = 0; i < 30; ++i)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got[size_t(i) * (four ? 4 : 3) + c], d[size_t(i) * 4 + c]);
    }
}

TEST(BmpWrite, RefusalsAndAbort)
{
    bytes d(8 * 4 * 2, 3);
    const std::string p = ftest::tmp_path("wr.bmp");
    // One component must have 1, 4 or 8 bits; two components cannot be written.
    qvimage img12 = ftest::mem_image(d, 8, 4, 2, 12, 1, 1);
    EXPECT_EQ(qvimage_bmpwrite(nullptr, &img12, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), QV_EARG);
    EXPECT_FALSE(ftest::exists(p));
    qvimage img2 = ftest::mem_image(d, 8, 4, 1, 8, 2, 0);
    EXPECT_EQ(qvimage_bmpwrite(nullptr, &img2, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), QV_EPIXIES);
    EXPECT_FALSE(ftest::exists(p));
    qvimage img16 = ftest::mem_image(d, 8, 4, 2, 8, 1, 1);
    EXPECT_EQ(qvimage_bmpwrite(nullptr, &img16, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), QV_ETYPE);
    EXPECT_FALSE(ftest::exists(p));
    EXPECT_EQ(qvimage_bmpwrite(nullptr, &img16, nullptr, "/nonexistent-dir/x.bmp", nullptr, 0, nullptr, 0, 0, 0),
              QV_EOPENWRITE);

    // The abort callback is asked (0, 0) first, then with 1 .. rows. A stop
    // answers the second answer. Before the first row the file would hold no
    // image and goes, whatever the sign; later a negative one removes the
    // file, a positive one keeps the rows written.
    qvimage img = ftest::mem_image(d, 8, 4, 1, 8, 1, 1);
    ftest::abort_rec none;
    ASSERT_EQ(qvimage_bmpwrite(none.rec(), &img, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(none.calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    std::remove(p.c_str());
    for (int answer : {1, -1}) {
        ftest::abort_rec before(answer, 0);  // no file is made
        EXPECT_EQ(qvimage_bmpwrite(before.rec(), &img, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), answer);
        EXPECT_EQ(before.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
        EXPECT_FALSE(ftest::exists(p));
        ftest::abort_rec stop(answer, 1);
        EXPECT_EQ(qvimage_bmpwrite(stop.rec(), &img, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), answer);
        EXPECT_EQ(stop.calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 4}, {1, 4}}));
        EXPECT_FALSE(ftest::exists(p));
        ftest::abort_rec later(answer, 2);
        EXPECT_EQ(qvimage_bmpwrite(later.rec(), &img, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0), answer);
        EXPECT_EQ(later.calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 4}, {2, 4}, {2, 4}}));
        EXPECT_EQ(ftest::exists(p), answer > 0);
        if (answer > 0) {
            EXPECT_EQ(ftest::read_file(p).size(), 54u + 4 * 256 + 8);  // one row of 8 bytes
        }
        std::remove(p.c_str());
    }
}

// ---- Real tools --------------------------------------------------------------------

// Pixels as 8-bit RGB through ImageMagick.
bytes magick_rgb(const std::string &file)
{
    bool ok = false;
    bytes b = ftest::run("/usr/bin/convert '" + file + "' -depth 8 rgb:- 2>/dev/null", &ok);
    EXPECT_TRUE(ok) << file;
    return b;
}

// Parses a binary PPM (P6, maxval 255) from netpbm.
bytes ppm_pixels(const bytes &ppm)
{
    std::string s(ppm.begin(), ppm.end());
    int w = 0, h = 0, m = 0, n = 0;
    if (std::sscanf(s.c_str(), "P6 %d %d %d%n", &w, &h, &m, &n) != 3 || m != 255) return {};
    return bytes(ppm.begin() + n + 1, ppm.end());
}

TEST(BmpTools, WeWriteTheyRead)
{
    ftest::need_tool("convert");
    ftest::need_tool("bmptopnm");
    const int w = 11, h = 6;
    struct row {
        int bits, pixies;
    } cases[] = {{1, 1}, {4, 1}, {8, 1}, {24, 3}, {32, 4}};
    for (const row &c : cases) {
        bytes d = ftest::pattern(size_t(w) * h * c.pixies, uint32_t(c.bits));
        if (c.pixies == 1)
            for (auto &v : d) v = uint8_t(v >> (8 - c.bits));
        qvimage img = ftest::mem_image(d, w, h, 1, c.pixies == 1 ? c.bits : 8, c.pixies, c.pixies == 1 ? 1 : 67);
        const std::string p = ftest::tmp_path("tools_out.bmp");
        ASSERT_EQ(qvimage_bmpwrite(nullptr, &img, nullptr, p.c_str(), nullptr, 0, nullptr, 1, 0, 1), 0);
        ftest::write_seed("bmp_fuzz", std::string("w").append(std::to_string(c.bits)), ftest::read_file(p));
        bytes want;  // RGB of each pixel
        for (int i = 0; i < w * h; ++i) {
            if (c.pixies == 1) {
                const uint8_t v = uint8_t(d[i] * 255 / ((1 << c.bits) - 1));  // the grey ramp, black to white
                want.insert(want.end(), {v, v, v});
            } else {
                want.insert(want.end(), d.begin() + i * c.pixies, d.begin() + i * c.pixies + 3);
            }
        }
        EXPECT_EQ(magick_rgb(p), want) << c.bits;
        bool ok = false;
        bytes ppm = ftest::run("bmptopnm '" + p + "' 2>/dev/null | pamtopnm 2>/dev/null | ppmtoppm 2>/dev/null", &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(ppm_pixels(ppm), want) << c.bits;
    }
}

TEST(BmpTools, TheyWriteWeRead)
{
    ftest::need_tool("convert");
    ftest::need_tool("ppmtobmp");
    const int w = 13, h = 7;
    // A source with few colours, as raw RGB.
    bytes src(size_t(w) * h * 3);
    const uint8_t colours[16][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},    {0, 0, 255},
                                    {255, 255, 0}, {0, 255, 255}, {255, 0, 255},  {255, 255, 255},
                                    {128, 0, 0},   {0, 128, 0},   {0, 0, 128},    {128, 128, 0},
                                    {0, 128, 128}, {128, 0, 128}, {128, 128, 128}, {64, 32, 16}};
    const std::string raw = ftest::tmp_path("src.rgb");
    for (int ncol : {2, 16, 200}) {
        for (int i = 0; i < w * h; ++i) {
            const int k = (i * 7 + i / w) % ncol;
            if (ncol <= 16) std::memcpy(&src[3 * i], colours[k], 3);
            else src[3 * i] = uint8_t(k), src[3 * i + 1] = uint8_t(255 - k), src[3 * i + 2] = uint8_t(k * 3);
        }
        ftest::write_file(raw, src);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string ppm = ftest::tmp_path("src.ppm");
        ASSERT_EQ(std::system(("convert -size " + size + " -depth 8 rgb:'" + raw + "' '" + ppm + "'").c_str()), 0);
        std::vector<std::pair<std::string, std::string>> makers = {
            {"magick-palette", "convert '" + ppm + "' -type Palette -compress None BMP3:'%s'"},
            {"magick-24", "convert '" + ppm + "' -type TrueColor -compress None BMP3:'%s'"},
        };
        for (int bpp : {1, 4, 8, 24}) {
            if ((bpp == 1 && ncol > 2) || (bpp == 4 && ncol > 16) || (bpp == 8 && ncol > 256)) continue;
            makers.push_back({"netpbm-" + std::to_string(bpp),
                              "ppmtobmp -windows -bpp " + std::to_string(bpp) + " '" + ppm + "' > '%s' 2>/dev/null"});
        }
        for (const auto &m : makers) {
            const std::string out = ftest::tmp_path("their.bmp");
            char cmd[1024];
            std::snprintf(cmd, sizeof cmd, m.second.c_str(), out.c_str());
            ASSERT_EQ(std::system(cmd), 0) << cmd;
            ftest::write_seed("bmp_fuzz", m.first + std::to_string(ncol), ftest::read_file(out));
            opened o(out, false, 1);
            ASSERT_EQ(o.status, 0) << m.first << " " << ncol;
            ASSERT_EQ(o.img.data.pixies, o.img.data.colorhint == 1 ? 1 : 3);
            bytes got = ftest::read_all(&o.img);
            if (o.img.data.pixies == 1) {  // grey palette: value = index
                bytes g;
                for (uint8_t v : got) g.insert(g.end(), {v, v, v});
                got = g;
            }
            // What ImageMagick reads from the file (its palette writer may
            // quantise); netpbm writes the source colours exactly.
            EXPECT_EQ(got, magick_rgb(out)) << m.first << " colours " << ncol;
            if (m.first.rfind("netpbm", 0) == 0) {
                EXPECT_EQ(got, src) << m.first << " colours " << ncol;
            }
        }
    }
}

// ImageMagick's default bitmaps carry 108- and 124-byte information headers
// (32 bits: colour masks). They read exactly through the reader and the
// front end; its default 8-bit file is RLE-compressed and not offered, by
// the reader and identification alike, as is its RLE file of 40-byte header.
TEST(BmpTools, ImageMagickDefaultHeaders)
{
    ftest::need_tool("convert");
    const int w = 13, h = 6;
    const std::string noise = ftest::tmp_path("noise.ppm");
    ASSERT_EQ(std::system(("convert -size 13x6 xc: +noise Random -depth 8 '" + noise + "'").c_str()), 0);
    struct row {
        const char *what, *options;
        int bits, header, status;
        const char *prefix = "";
    } cases[] = {
        {"1 bit", "-type bilevel", 1, 108, 0},
        {"4 bits", "-colors 16 -type palette", 4, 124, 0},
        {"8 bits", "-colors 200 -type palette -compress none", 8, 124, 0},
        {"8 bits RLE", "-colors 200 -type palette", 8, 124, QV_ENOTOFFERED},
        {"8 bits RLE, 40-byte header", "-colors 200 -type palette -compress RLE", 8, 40, QV_ENOTOFFERED, "BMP3:"},
        {"24 bits", "", 24, 124, 0},
        {"32 bits", "-alpha set -channel A -fx 'i/w' +channel", 32, 124, 0},
    };
    for (const row &c : cases) {
        const std::string out = ftest::tmp_path("magick_default.bmp");
        ASSERT_EQ(std::system(("convert '" + noise + "' " + c.options + " " + c.prefix + "'" + out + "'").c_str()), 0)
            << c.what;
        const bytes f = ftest::read_file(out);
        ftest::write_seed("bmp_fuzz", std::string("magick-v5-").append(std::to_string(c.bits)), f);
        ASSERT_GT(f.size(), 30u);
        ASSERT_EQ(f[14], c.header) << c.what;
        ASSERT_EQ(f[28], c.bits) << c.what;
        ASSERT_EQ(f[30], c.bits == 32 ? 3 : c.status < 0 ? 1 : 0) << c.what;  // masks; RLE
        opened o(out, false, 1);
        ASSERT_EQ(o.status, c.status) << c.what;
        bytes fe(size_t(w) * h * 3);
        qvimage dst = ftest::mem_image(fe, w, h, 1, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(qvio8_bmpread(nullptr, &dst, nullptr, out.c_str(), nullptr, 0x100 | 'n'), c.status) << c.what;
        qvimfileinfo id;
        EXPECT_EQ(qvio8_fileinfo(out.c_str(), &id, 0, 0), c.status) << c.what;
        qvio8_fileinfodone(&id);
        if (c.status < 0) continue;
        const bytes want = magick_rgb(out);
        bytes got = ftest::read_all(&o.img);
        if (c.bits == 32) {  // red, green, blue of the four components
            bytes rgb;
            for (size_t i = 0; i < got.size(); i += 4) rgb.insert(rgb.end(), got.begin() + long(i), got.begin() + long(i) + 3);
            got = rgb;
        }
        EXPECT_EQ(got, want) << c.what;
        EXPECT_EQ(fe, want) << c.what << " through the front end";
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(out.c_str(), &info, 0, 0), 0) << c.what;
        EXPECT_EQ(std::string(info.type, 3), "bmp");
        EXPECT_EQ(info.fmt.bmp.bitcount, c.bits);
        qvio8_fileinfodone(&info);
    }
}

// Palettes of 1 and 4 bits whose entry i is (i, i, i): near-black colours.
// The reader (colours looked up, or indices with the palette image) and the
// front end into an RGB image give what ImageMagick reads.
TEST(BmpTools, NearBlackPalettesReadAsImageMagickReadsThem)
{
    ftest::need_tool("/usr/bin/convert");
    for (const int bits : {1, 4}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        bmp_layout s;
        s.bits = bits;
        s.width = 13;
        s.height = 5;
        s.palette = grey_palette(1 << bits);
        s.pixels = ftest::pattern(13 * 5, 40 + uint32_t(bits));
        for (auto &v : s.pixels) v &= uint8_t((1 << bits) - 1);
        const std::string p = put("near_black.bmp", make_bmp(s));
        const bytes want = magick_rgb(p);
        ASSERT_EQ(want, expand(s, true));  // ImageMagick takes the entries as they are
        {
            opened o(p, false, 1);
            ASSERT_EQ(o.status, 0);
            EXPECT_EQ(ftest::read_all(&o.img), want);
        }
        opened ix(p, true, 1);
        ASSERT_EQ(ix.status, 0);
        EXPECT_EQ(ix.img.data.colorhint, QVIM_HINT_PALETTE);
        const bytes idx = ftest::read_all(&ix.img), pal = ftest::read_all(&ix.pal);
        ASSERT_EQ(pal.size(), size_t(3) << bits);
        bytes looked;
        for (uint8_t v : idx) looked.insert(looked.end(), pal.begin() + 3 * v, pal.begin() + 3 * v + 3);
        EXPECT_EQ(looked, want);
        bytes fe(13 * 5 * 3, 0xEE);
        qvimage dst = ftest::mem_image(fe, 13, 5, 1, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(qvio8_bmpread(nullptr, &dst, nullptr, p.c_str(), nullptr, 0x100 | 'n'), 0);
        EXPECT_EQ(fe, want) << "through the front end";
    }
}

// A 24- or 32-bit file of w x h pixels reads with ImageMagick's colours (the
// fourth byte of 32-bit pixels left out) through the reader and the front end,
// and identification gives its bit count.
void expect_colours_as_imagemagick(const std::string &p, int bits, int w, int h)
{
    const bytes want = magick_rgb(p);
    opened o(p, false, 1);
    ASSERT_EQ(o.status, 0);
    const bytes got = ftest::read_all(&o.img);
    bytes rgb;
    for (size_t i = 0; i + 3 <= got.size(); i += size_t(bits / 8)) rgb.insert(rgb.end(), got.begin() + long(i), got.begin() + long(i) + 3);
    EXPECT_EQ(rgb, want);
    bytes fe(size_t(w * h * 3), 0xEE);
    qvimage dst = ftest::mem_image(fe, w, h, 1, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_bmpread(nullptr, &dst, nullptr, p.c_str(), nullptr, 0x100 | 'n'), 0);
    EXPECT_EQ(fe, want) << "through the front end";
    qvimfileinfo info;
    ASSERT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), 0);
    EXPECT_EQ(info.fmt.bmp.bitcount, bits);
    qvio8_fileinfodone(&info);
}

// Windows' 32-bit bitmaps: a 40-byte header, compression 3 and the masks in
// 12 bytes after it. ImageMagick reports the pad byte as alpha: colours only.
TEST(BmpTools, MasksAfterFortyByteHeaderReadAsImageMagickReadsThem)
{
    ftest::need_tool("/usr/bin/convert");
    for (const int bits : {32, 24}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        bmp_layout s;
        s.bits = bits;
        s.compression = 3;
        s.width = 5;
        s.height = 3;
        s.pixels = ftest::pattern(size_t(5 * 3 * bits / 8), 50 + uint32_t(bits));
        const bytes f = make_bmp(s);
        ASSERT_EQ(f[14], 40);
        ASSERT_EQ(f[10], 14 + 40 + 12);
        const std::string p = put("masks40.bmp", f);
        expect_colours_as_imagemagick(p, bits, 5, 3);
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(int64_t(info.fmt.bmp.compression), 3);  // a packed field: copied
        qvio8_fileinfodone(&info);
    }
}

// 24- and 32-bit pixels with an optional palette of more than 256 entries
// (300, as in bmpsuite's rgb24largepal): the palette plays no part in the
// pixels, which read as ImageMagick reads them, through every way in. An
// 8-bit palette of 257 entries, or a 24-bit one above 2^24, is damaged.
TEST(BmpTools, OptionalPaletteOfColourPixelsReadAsImageMagickReadsIt)
{
    ftest::need_tool("/usr/bin/convert");
    for (const int bits : {24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        bmp_layout s;
        s.bits = bits;
        s.width = 5;
        s.height = 3;
        s.colorsused = 300;
        for (uint32_t i = 0; i < 300; ++i) s.palette.push_back(0x010203u * i & 0xFFFFFF);
        s.pixels = ftest::pattern(size_t(5 * 3 * bits / 8), 70 + uint32_t(bits));
        const bytes f = make_bmp(s);
        ASSERT_EQ(f[10] | f[11] << 8, 14 + 40 + 4 * 300);
        const std::string p = put("largepal.bmp", f);
        EXPECT_EQ(all_statuses(p), statuses::same(0));
        expect_colours_as_imagemagick(p, bits, 5, 3);
    }
    for (const int bits : {8, 24}) {
        bmp_layout s;
        s.bits = bits;
        s.colorsused = bits == 8 ? 257 : (1u << 24) + 1;
        if (bits == 8) s.palette = grey_palette(257);
        s.pixels = ftest::pattern(size_t(4 * 3 * bits / 8), 3);
        EXPECT_EQ(all_statuses(put("toomany.bmp", make_bmp(s))), statuses::same(QV_EDATA)) << bits;
    }
}

TEST(BmpTools, TopDownAndIconReadByImageMagick)
{
    ftest::need_tool("convert");
    bmp_layout s;
    s.width = 7;
    s.height = -5;
    s.pixels = ftest::pattern(7 * 5 * 3, 21);
    const std::string p = put("td.bmp", make_bmp(s));
    ftest::write_seed("bmp_fuzz", "topdown", ftest::read_file(p));
    opened o(p, false, 1);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(ftest::read_all(&o.img), magick_rgb(p));

    // An icon ImageMagick writes from a 16-colour picture.
    bytes raw(16 * 16 * 3);
    for (int i = 0; i < 256; ++i) raw[3 * i] = uint8_t((i % 4) * 80), raw[3 * i + 1] = uint8_t((i / 64) * 80);
    const std::string rawp = ftest::tmp_path("ico.rgb"), ico = ftest::tmp_path("their.ico");
    ftest::write_file(rawp, raw);
    ASSERT_EQ(std::system(("convert -size 16x16 -depth 8 rgb:'" + rawp + "' -colors 16 -type Palette ICO:'" + ico +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    ftest::write_seed("ico_fuzz", "magick", ftest::read_file(ico));
    opened i(ico, false, 1, 0, 1);
    if (i.status == QV_ENOTOFFERED) {
        // ImageMagick chose a directory entry the reader does not take
        // (colour count 0: 256 colours or true colour), a valid variant.
        const bytes f = ftest::read_file(ico);
        ASSERT_GE(f.size(), 9u);
        EXPECT_TRUE(f[8] != 2 && f[8] != 8 && f[8] != 16);
        return;
    }
    ASSERT_EQ(i.status, 0);
    EXPECT_EQ(ftest::read_all(&i.img), magick_rgb(ico));
}

// Valid icons of kinds the reader does not take: ImageMagick's icons of a
// true-colour picture (32-bit bitmap, colour count 0; PNG at 256 x 256) and a
// PNG image behind an entry built here that claims 16 colours. The reader, the
// information function and identification answer -11, and the same
// icon with its entry reaching past the file end is damaged (-10).
TEST(BmpTools, IconsNotOffered)
{
    ftest::need_tool("convert");
    const std::string png = ftest::tmp_path("tc.png");
    ASSERT_EQ(std::system(("convert -size 16x16 xc: +noise Random '" + png + "'").c_str()), 0);
    bytes hand;
    {
        const bytes image = ftest::read_file(png);
        ASSERT_GT(image.size(), 8u);
        ftest::put16(hand, 0);
        ftest::put16(hand, 1);
        ftest::put16(hand, 1);
        hand.insert(hand.end(), {16, 16, 16, 0});
        ftest::put16(hand, 1);
        ftest::put16(hand, 32);
        ftest::put32(hand, uint32_t(image.size()));
        ftest::put32(hand, 22);
        hand.insert(hand.end(), image.begin(), image.end());
    }
    struct row {
        const char *what;
        std::string path;
        uint8_t colors;
    } cases[] = {
        {"magick 16 x 16", ftest::tmp_path("tc16.ico"), 0},
        {"magick 256 x 256", ftest::tmp_path("tc256.ico"), 0},
        {"PNG built here", put("hand.ico", hand), 16},
    };
    ASSERT_EQ(std::system(("convert '" + png + "' '" + cases[0].path + "'").c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 256x256 gradient:red-blue '" + cases[1].path + "'").c_str()), 0);
    for (const row &c : cases) {
        bytes f = ftest::read_file(c.path);
        ASSERT_GT(f.size(), 30u);
        EXPECT_EQ(f[8], c.colors) << c.what;
        const bool is_png = std::memcmp(&f[size_t(f[18] | f[19] << 8 | f[20] << 16)], "\x89PNG", 4) == 0;
        EXPECT_EQ(is_png, c.path != cases[0].path) << c.what;
        ftest::write_seed("ico_fuzz", std::string("notoffered").append(std::to_string(&c - cases)), f);
        opened o(c.path, true, 0, 0, 1);
        EXPECT_EQ(o.status, QV_ENOTOFFERED) << c.what;
        qvimfileinfo info;
        EXPECT_EQ(qvimage_bmpinfo(&info, c.path.c_str(), nullptr, 0, 1), QV_ENOTOFFERED) << c.what;
        EXPECT_EQ(qvio8_fileinfo(c.path.c_str(), &info, 0, 0), QV_ENOTOFFERED) << c.what;
        bytes qv(16 * 16 * 3);
        qvimage dst = ftest::mem_image(qv, 16, 16, 1, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(qvio8_bmpread(nullptr, &dst, nullptr, c.path.c_str(), nullptr, INT32_MIN | 0x100 | 'n'),
                  QV_ENOTOFFERED)
            << c.what;
        f[14 + 3] = 0x7F;  // resource bytes beyond the file
        opened cut(put("cut.ico", f), true, 0, 0, 1);
        EXPECT_EQ(cut.status, QV_EDATA) << c.what;
    }
}

}  // namespace
