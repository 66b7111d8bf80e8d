// TIFF reader: descriptions of pages, row decoding in and out of order,
// windows, scan orders and component selection, photometric conversions and
// the pending errors of truncated or corrupt strips.
#include "tests/formats/tiff_test_util.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include "tests/tool_support.hpp"

#include "qv_io.h"
#include "qv_stage.h"
#include "qv_tiff_codecs.h"
#include "tool_support.hpp"

using namespace tiff_test;

namespace {

bytes ramp(size_t n, int step = 7)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * step + 3);
    return b;
}

struct opened {
    qvimage img{};
    void *h = nullptr;
    int status;
    opened(const std::string &path, int page = 0, qvimage *pal = nullptr)
    {
        status = qvimage_tiffread(&img, pal, &h, path.c_str(), nullptr, 0, page, 0);
    }
    ~opened() { qvimage_tiffreaddone(&img, nullptr, &h); }
};

}  // namespace

TEST(TiffReader, RowsOutOfOrderInCompressedStrips)
{
    mem_image m(33, 40, QVIM_UINT8, 8, 3, 67);
    fill_smooth(m, 8);
    const std::string path = tmp_path("r_order.tif");
    for (int c : {5, 517, 32773, 32885}) {
        ASSERT_EQ(write_tiff(&m.img, path, c, 0, nullptr, 33 * 3 * 16), 0);
        opened o(path);
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT8, 7), 1);
        std::vector<uint8_t> row(33 * 3);
        for (int y : {5, 2, 3, 39, 17, 16, 0, 31, 32, 2}) {
            ASSERT_EQ(o.img.ioread(&o.img, 0, row.data(), 33, 0, y), 33u);
            EXPECT_EQ(std::memcmp(row.data(), m.at<uint8_t>(0, y), row.size()), 0) << c << " row " << y;
        }
        EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
    }
    std::remove(path.c_str());
}

TEST(TiffReader, WindowsScanOrdersAndComponents)
{
    mem_image m(30, 40, QVIM_UINT16, 16, 3, 67);
    fill_random(m, 16, 3);
    const std::string path = tmp_path("r_window.tif");
    ASSERT_EQ(write_tiff(&m.img, path, 517, 0, nullptr, 1000), 0);
    opened o(path);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(std::string(o.img.tag), "TIFF");
    EXPECT_EQ(o.img.aeiou(&o.img, 'b', 0, 0, nullptr), 0x402002u);
    EXPECT_EQ(o.img.aeiou(&o.img, 'i', 0, 0, nullptr), 0x402001u);
    // A window at (10, 20): window point (0, 0) is the page's pixel (10, 20).
    qvimage_setwind(&o.img, 10, 20, 25, 30);
    uint16_t px[3];
    EXPECT_EQ(o.img.ioread(&o.img, 0, px, 1, 0, 0), 0u);  // no reads before ioset
    ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT16, 7), 1);
    ASSERT_EQ(o.img.ioread(&o.img, 0, px, 1, 0, 0), 1u);
    EXPECT_EQ(std::memcmp(px, m.at<uint16_t>(10, 20), 6), 0);
    // Row reads stop at the window's end unless they wrap.
    std::vector<uint16_t> buf(3 * 40);
    EXPECT_EQ(o.img.ioread(&o.img, 0, buf.data(), 40, 5, 1), 10u);
    ASSERT_EQ(o.img.ioset(&o.img, 0x40, QVIM_UINT16, 7), 1);
    ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), 20, 5, 1), 20u);
    EXPECT_EQ(std::memcmp(&buf[3 * 10], m.at<uint16_t>(10, 22), 6), 0);
    // Column order.
    ASSERT_EQ(o.img.ioset(&o.img, 0x02, QVIM_UINT16, 7), 1);
    ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), 10, 4, 0), 10u);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(std::memcmp(&buf[3 * k], m.at<uint16_t>(14, 20 + k), 6), 0) << k;
    // The second component alone; two of three is refused.
    ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT16, 2), 1);
    ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), 15, 0, 3), 15u);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(buf[k], m.at<uint16_t>(10 + k, 23)[1]) << k;
    EXPECT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT16, 3), -21);
    EXPECT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT8, 7), -19);
    // Writes change nothing.
    ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT16, 7), 1);
    EXPECT_EQ(o.img.iorite(&o.img, 0, px, 1, 0, 0), 0u);
    std::remove(path.c_str());
}

TEST(TiffReader, Descriptions)
{
    const std::string path = tmp_path("r_desc.tif");
    struct c {
        int pixtype, bits, pixies, hint, want_hint, want_just;
    } cases[] = {
        {QVIM_UINT16, 12, 1, 1, 1, 0x200}, {QVIM_UINT8, 8, 1, 1, 1, 0x300},   {QVIM_UINT32, 20, 1, 1, 1, 0x200},
        {QVIM_UINT8, 8, 3, 67, 67, 0x300}, {QVIM_UINT8, 8, 4, 68, 68, 0x300}, {QVIM_UINT8, 8, 2, 0, 0, 0x300},
        {QVIM_UINT8, 8, 4, 0, 0, 0x300},
    };
    for (const auto &k : cases) {
        mem_image m(9, 4, k.pixtype, k.bits, k.pixies, k.hint);
        fill_random(m, k.bits, 4);
        ASSERT_EQ(write_tiff(&m.img, path), 0);
        opened o(path);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.data.pixtype, k.pixtype);
        EXPECT_EQ(static_cast<int>(o.img.data.use.bitsused), k.bits);
        EXPECT_EQ(o.img.data.place.justify, k.want_just);
        EXPECT_EQ(o.img.data.colorhint, k.want_hint);
        EXPECT_EQ(read_pixels(&o.img), m.data);
    }
    std::remove(path.c_str());
}

TEST(TiffReader, PhotometricConversions)
{
    // WhiteIsZero: values negated within their bits.
    for (int bits : {4, 8}) {
        builder b;
        b.header();
        const bytes stored = bits == 8 ? bytes{0, 1, 200, 255} : bytes{0x01, 0xEF};
        const uint32_t at = b.data(stored);
        b.ifd(4, {{256, 3, 1, b.shorts({4})}, {257, 3, 1, b.shorts({1})}, {258, 3, 1, b.shorts({static_cast<uint32_t>(bits)})},
                  {262, 3, 1, b.shorts({0})}, {273, 4, 1, b.longs({at})}, {278, 4, 1, b.longs({1})}});
        const std::string path = tmp_path("r_wiz.tif");
        write_file(path, b.f);
        int st = 0;
        const bytes px = read_tiff(path, 0, &st);
        ASSERT_EQ(st, 0);
        if (bits == 8) EXPECT_EQ(px, (bytes{255, 254, 55, 0}));
        else EXPECT_EQ(px, (bytes{15, 14, 1, 0}));
        std::remove(path.c_str());
    }
    // Resolution hints and units.
    builder b;
    b.header();
    b.grey_page(4, 4, 3, ramp(12), {{282, 5, 1, b.longs({300, 2})}, {283, 5, 1, b.longs({100, 1})}, {296, 3, 1, b.shorts({2})}});
    const std::string path = tmp_path("r_res.tif");
    write_file(path, b.f);
    opened o(path);
    ASSERT_EQ(o.status, 0);
    EXPECT_FLOAT_EQ(o.img.hints.xsize, 2.0f / 300.0f);
    EXPECT_FLOAT_EQ(o.img.hints.ysize, 0.01f);
    EXPECT_EQ(o.img.hints.xunit, 188);
    EXPECT_EQ(o.img.hints.yunit, 188);
    // RowsPerStrip beyond ImageLength: one strip.
    builder r;
    r.header();
    r.grey_page(4, 4, 3, ramp(12), {{278, 4, 1, r.longs({1000})}});
    write_file(path, r.f);
    int st = 0;
    EXPECT_EQ(read_tiff(path, 0, &st), ramp(12));
    EXPECT_EQ(st, 0);
    // Samples of unequal bits.
    builder u;
    u.header();
    u.grey_page(4, 4, 3, ramp(12), {{258, 3, 3, u.shorts({8, 8, 16})}, {277, 3, 1, u.shorts({3})}});
    write_file(path, u.f);
    read_tiff(path, 0, &st);
    EXPECT_EQ(st, -11);
    std::remove(path.c_str());
}

TEST(TiffReader, PendingErrorsOfTruncatedAndCorruptStrips)
{
    const std::string path = tmp_path("r_err.tif");
    // An uncompressed strip past the end of the file: zeros and -10 pending once.
    builder b;
    b.header();
    b.grey_page(4, 4, 3, ramp(12), {{273, 4, 1, b.longs({100000})}});
    write_file(path, b.f);
    {
        opened o(path);
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT8, 1), 1);
        uint8_t row[4] = {1, 1, 1, 1};
        EXPECT_EQ(o.img.ioread(&o.img, 0, row, 4, 0, 1), 4u);
        EXPECT_EQ(row[0], 0);
        EXPECT_EQ(static_cast<int>(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), -10);
        EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
    }
    // LZW: Clear, then a code the table does not hold; and a strip cut short.
    const bytes corrupt = {0x80, 0x3F, 0xFF, 0xFF, 0xFF};
    mem_image m(40, 10, QVIM_UINT8, 8, 1, 1);
    fill_random(m, 8, 1);
    for (int k = 0; k < 2; ++k) {
        builder c;
        c.header();
        bytes strip = corrupt;
        if (k == 1) {
            ASSERT_EQ(write_tiff(&m.img, path, 5), 0);
            const bytes f = read_file(path);
            // The strip of a one-strip page: from its offset, cut to half.
            uint32_t d, so = 0, sbc = 0;
            std::memcpy(&d, &f[4], 4);
            uint16_t n;
            std::memcpy(&n, &f[d], 2);
            for (int e = 0; e < n; ++e) {
                uint16_t tag;
                std::memcpy(&tag, &f[d + 2 + 12 * e], 2);
                if (tag == 273) std::memcpy(&so, &f[d + 2 + 12 * e + 8], 4);
                if (tag == 279) std::memcpy(&sbc, &f[d + 2 + 12 * e + 8], 4);
            }
            strip.assign(f.begin() + so, f.begin() + so + sbc / 2);
        }
        c.grey_page(4, 40, 10, strip, {{259, 3, 1, c.shorts({5})}, {279, 4, 1, c.longs({static_cast<uint32_t>(strip.size())})}});
        // The directory follows the strip: cut the file after the strip instead,
        // so the decoder meets the end of the file.
        bytes f = c.f;
        uint32_t d;
        std::memcpy(&d, &f[4], 4);
        bytes moved(f.begin() + d, f.end());
        bytes g(f.begin(), f.begin() + 8);
        const uint32_t nd = 8;
        std::memcpy(&g[4], &nd, 4);
        g.insert(g.end(), moved.begin(), moved.end());
        const uint32_t so = static_cast<uint32_t>(g.size());
        g.insert(g.end(), strip.begin(), strip.end());
        // Patch StripOffsets in the moved directory.
        uint16_t n;
        std::memcpy(&n, &g[nd], 2);
        for (int e = 0; e < n; ++e) {
            uint16_t tag;
            std::memcpy(&tag, &g[nd + 2 + 12 * e], 2);
            if (tag == 273) std::memcpy(&g[nd + 2 + 12 * e + 8], &so, 4);
        }
        std::memset(&g[nd + 2 + 12 * n], 0, 4);
        write_file(path, g);
        opened o(path);
        ASSERT_EQ(o.status, 0) << k;
        ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT8, 1), 1);
        std::vector<uint8_t> row(40);
        int err = 0;
        for (int y = 0; y < 10 && err == 0; ++y) {
            EXPECT_EQ(o.img.ioread(&o.img, 0, row.data(), 40, 0, y), 40u);
            err = static_cast<int>(o.img.aeiou(&o.img, 'e', 1, 0, nullptr));
        }
        EXPECT_EQ(err, -10) << k;
    }
    std::remove(path.c_str());
}

TEST(TiffReader, OpenArguments)
{
    const std::string path = tmp_path("r_args.tif");
    mem_image m(4, 4, QVIM_UINT8, 8, 1, 1);
    ASSERT_EQ(write_tiff(&m.img, path), 0);
    qvimage img;
    void *h = nullptr;
    EXPECT_EQ(qvimage_tiffread(nullptr, nullptr, &h, path.c_str(), nullptr, 0, 0, 0), -1);
    EXPECT_EQ(qvimage_tiffread(&img, nullptr, nullptr, path.c_str(), nullptr, 0, 0, 0), -1);
    EXPECT_EQ(qvimage_tiffread(&img, nullptr, &h, nullptr, nullptr, 0, 0, 0), -1);
    void *busy = &img;
    EXPECT_EQ(qvimage_tiffread(&img, nullptr, &busy, path.c_str(), nullptr, 0, 0, 0), -1);
    EXPECT_EQ(std::string(img.tag), "NULL2");
    EXPECT_EQ(qvimage_tiffread(&img, nullptr, &h, "/nonexistent/x.tif", nullptr, 0, 0, 0), -13);
    EXPECT_EQ(h, nullptr);
    qvimfileinfo info;
    EXPECT_EQ(qvimage_tiffinfo(nullptr, path.c_str(), nullptr, 0, 0), -1);
    EXPECT_EQ(qvimage_tiffinfoN(&info, 0, path.c_str(), nullptr, 0, 0), -1);
    EXPECT_EQ(qvimage_tiffreadinfo(nullptr, &info, 0), -1);
    EXPECT_EQ(qvimage_tiffreaddone(nullptr, nullptr, nullptr), 0);
    std::remove(path.c_str());
}

TEST(TiffReader, PlanesOfDifferentPagesAndPalettes)
{
    const std::string path = tmp_path("r_planes.tif");
    // Palette pages: the caller's palette record stays valid while reads switch pages.
    mem_image idx(8, 3, QVIM_UINT8, 8, 1, 1);
    mem_image pal(256, 1, QVIM_UINT8, 8, 3, 67);
    fill_random(idx, 8, 1);
    fill_random(pal, 8, 2);
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &idx.img, &pal.img, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    mem_image idx2(8, 3, QVIM_UINT8, 8, 1, 1);
    fill_random(idx2, 8, 3);
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &idx2.img, &pal.img, path.c_str(), nullptr, 0, 1, nullptr, 0, 0, 0), 0);
    qvimage3 img;
    qvimage p;
    void *h = nullptr;
    ASSERT_EQ(qvimage3_tiffread(&img, &p, &h, path.c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(std::string(img.tag), "TIFF3");
    EXPECT_EQ(img.data.colorhint, 17);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8, 1), 1);
    std::vector<uint8_t> row(8);
    for (int z : {0, 1, 0}) {
        ASSERT_EQ(img.ioread(&img, 0, row.data(), 8, 0, 2, z), 8u);
        EXPECT_EQ(std::memcmp(row.data(), (z ? idx2 : idx).at<uint8_t>(0, 2), 8), 0) << z;
    }
    const bytes colours = read_pixels(&p);
    ASSERT_EQ(colours.size(), 768u);
    EXPECT_EQ(colours, pal.data);
    qvimage3_tiffreaddone(&img, &p, &h);
    // Pages of different sizes are not one three-dimensional image.
    mem_image other(9, 3, QVIM_UINT8, 8, 1, 1);
    ASSERT_EQ(write_tiff(&other.img, path, 1, 2), 0);
    EXPECT_EQ(qvimage3_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, 0), -11);
    EXPECT_EQ(h, nullptr);
    std::remove(path.c_str());
}

namespace {

// Moves the directory of a one-strip file made by the builder to offset 8 and
// puts the strip at the very end, so that a decoder reading on meets the end of
// the file right after the strip.
bytes strip_at_end(const bytes &built, const bytes &strip)
{
    uint32_t d;
    std::memcpy(&d, &built[4], 4);
    const size_t dirlen = built.size() - d;
    bytes g(8 + dirlen + strip.size());
    std::memcpy(g.data(), built.data(), 8);
    const uint32_t nd = 8;
    std::memcpy(&g[4], &nd, 4);
    std::memcpy(&g[8], &built[d], dirlen);
    const uint32_t so = static_cast<uint32_t>(8 + dirlen);
    if (!strip.empty()) std::memcpy(&g[so], strip.data(), strip.size());
    uint16_t n;
    std::memcpy(&n, &g[nd], 2);
    for (int e = 0; e < n; ++e) {
        uint16_t tag;
        std::memcpy(&tag, &g[nd + 2 + 12 * e], 2);
        if (tag == 273) std::memcpy(&g[nd + 2 + 12 * e + 8], &so, 4);
    }
    std::memset(&g[nd + 2 + 12 * n], 0, 4);
    return g;
}

// LZW codes of 9 bits, most significant bit first.
bytes lzw9(const std::vector<uint32_t> &codes)
{
    bytes out;
    uint32_t acc = 0;
    int nbits = 0;
    for (uint32_t c : codes) {
        acc = acc << 9 | c;
        nbits += 9;
        while (nbits >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (nbits - 8)));
            nbits -= 8;
        }
    }
    if (nbits) out.push_back(static_cast<uint8_t>(acc << (8 - nbits)));
    return out;
}

// Codes w x rows pixels of spp 8-bit samples as one predictive arithmetic strip.
bytes prar_code(const bytes &px, int w, int spp)
{
    void *st = nullptr;
    const int32_t parms[3] = {8, w, spp};
    EXPECT_EQ(ptifprar_stateinit(&st, parms), 0);
    bytes in = px, out(px.size() * 2 + 64);
    stage_cursor a{}, b{};
    a.start = a.cur = in.data();
    a.end = in.data() + in.size();
    b.start = b.cur = out.data();
    b.end = out.data() + out.size();
    EXPECT_EQ(ptifprar_encode(st, &a, &b), 1);
    out.resize(static_cast<size_t>(b.cur - out.data()));
    ptifprar_statedone(&st);
    return out;
}

// A predictive arithmetic strip of `rows` rows of w 8-bit samples of one value.
bytes prar_strip(int w, int rows, uint8_t value)
{
    return prar_code(bytes(static_cast<size_t>(w) * rows, value), w, 1);
}

}  // namespace

TEST(TiffReader, OneComponentAndColumnsOfWideCompressedStripsDecodeOnce)
{
    // One strip of 32768 x 8 CMYK pixels: a component read in 2048-byte pieces
    // and column reads come from the rows decoded once (decoding the strip again
    // for every piece or pixel takes minutes).
    mem_image m(32768, 8, QVIM_UINT8, 8, 4, 68);
    fill_smooth(m, 8);
    const std::string path = tmp_path("r_wide.tif");
    for (int c : {5, 32773, 32885}) {
        ASSERT_EQ(write_tiff(&m.img, path, c, 0, nullptr, 32768 * 4 * 8), 0);
        opened o(path);
        ASSERT_EQ(o.status, 0);
        std::vector<uint8_t> buf(32768);
        ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT8, 4), 1);
        for (int y : {7, 0, 1, 2, 3, 4, 5, 6}) {
            ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), 32768, 0, y), 32768u);
            for (int x = 0; x < 32768; x += 97) ASSERT_EQ(buf[x], m.at<uint8_t>(x, y)[2]) << c << " " << x << " " << y;
        }
        ASSERT_EQ(o.img.ioset(&o.img, 2, QVIM_UINT8, 15), 1);
        for (int x = 0; x < 32768; x += 8) {
            ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), 8, x, 0), 8u);
            for (int y = 0; y < 8; ++y) ASSERT_EQ(std::memcmp(&buf[4 * y], m.at<uint8_t>(x, y), 4), 0) << c << " " << x;
        }
        EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
    }
    std::remove(path.c_str());
}

TEST(TiffReader, StripLargerThanTheKeptRowsReadsInAnyOrder)
{
    // A page of a three-dimensional image keeps at most 2 MiB of decoded rows:
    // 1100 rows of 4096 bytes in one strip go round 512 slots.
    mem_image m(4096, 1100, QVIM_UINT8, 8, 1, 1);
    fill_smooth(m, 8);
    const std::string path = tmp_path("r_ring.tif");
    ASSERT_EQ(write_tiff(&m.img, path, 5, 0, nullptr, 4096u * 1100u), 0);
    qvimage3 img;
    void *h = nullptr;
    ASSERT_EQ(qvimage3_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, 0), 0);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8, 1), 1);
    std::vector<uint8_t> row(4096);
    for (int y : {0, 1, 1099, 1090, 80, 79, 1098, 1099, 0, 1050, 600, 599, 1099}) {
        ASSERT_EQ(img.ioread(&img, 0, row.data(), 4096, 0, y, 0), 4096u);
        EXPECT_EQ(std::memcmp(row.data(), m.at<uint8_t>(0, y), 4096), 0) << y;
    }
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), 0u);
    qvimage3_tiffreaddone(&img, nullptr, &h);
    std::remove(path.c_str());
}

TEST(TiffReader, ColumnsOfTallStripsAndManySmallOnes)
{
    // Columns go back to the first row of the strip for every column: the rows
    // decoded for the first column serve the others, whatever the strip size.
    mem_image m(64, 120, QVIM_UINT16, 12, 1, 1);
    fill_random(m, 12, 8);
    const std::string path = tmp_path("r_tall.tif");
    for (uint32_t strip : {64u * 2u * 120u, 64u * 2u}) {
        for (int c : {5, 32885}) {
            ASSERT_EQ(write_tiff(&m.img, path, c, 0, nullptr, strip), 0);
            opened o(path);
            ASSERT_EQ(o.status, 0);
            ASSERT_EQ(o.img.ioset(&o.img, 2, QVIM_UINT16, 1), 1);
            std::vector<uint16_t> col(120);
            for (int x : {0, 1, 2, 63, 30, 31}) {
                ASSERT_EQ(o.img.ioread(&o.img, 0, col.data(), 120, x, 0), 120u);
                for (int y = 0; y < 120; ++y) ASSERT_EQ(col[y], *m.at<uint16_t>(x, y)) << c << " " << x << " " << y;
            }
            EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
        }
    }
    std::remove(path.c_str());
}

TEST(TiffReader, FrameOrderAcrossMorePagesThanAreKept)
{
    const std::string path = tmp_path("r_frames.tif");
    const int pages = 37, w = 24, h = 6;
    std::vector<mem_image> ms;
    for (int z = 0; z < pages; ++z) {
        ms.emplace_back(w, h, QVIM_UINT8, 8, 1, 1);
        fill_random(ms.back(), 8, 40 + z);
        ASSERT_EQ(write_tiff(&ms.back().img, path, z % 2 ? 32773 : 5, z, nullptr, 2 * w), 0);
    }
    qvimage3 img;
    void *hd = nullptr;
    ASSERT_EQ(qvimage3_tiffread(&img, nullptr, &hd, path.c_str(), nullptr, 0, 0), 0);
    ASSERT_EQ(img.extent.se.z, pages);
    std::vector<uint8_t> buf(pages);
    for (int pass = 0; pass < 2; ++pass) {
        // Frame order: every page at one pixel, then the next pixel.
        ASSERT_EQ(img.ioset(&img, 4, QVIM_UINT8, 1), 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(img.ioread(&img, 0, buf.data(), pages, x, y, 0), static_cast<uint32_t>(pages));
                for (int z = 0; z < pages; ++z) ASSERT_EQ(buf[z], *ms[z].at<uint8_t>(x, y)) << x << " " << y << " " << z;
            }
        // Rows page after page, backwards.
        ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8, 1), 1);
        std::vector<uint8_t> row(w);
        for (int z = pages - 1; z >= 0; --z)
            for (int y = h - 1; y >= 0; --y) {
                ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, y, z), static_cast<uint32_t>(w));
                ASSERT_EQ(std::memcmp(row.data(), ms[z].at<uint8_t>(0, y), w), 0) << y << " " << z;
            }
    }
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), 0u);
    qvimage3_tiffreaddone(&img, nullptr, &hd);
    std::remove(path.c_str());
}

TEST(TiffReader, ShortStripsOfEveryCodecLeaveMinusTenAndAreNotDecodedAgain)
{
    // 40 x 4 grey pixels in one strip whose data end after the first row.
    bytes first(40);
    for (int i = 0; i < 40; ++i) first[i] = static_cast<uint8_t>(3 * i + 1);
    bytes packbits(41, 39);  // a literal of the whole first row
    std::memcpy(&packbits[1], first.data(), 40);
    std::vector<uint32_t> codes = {256};
    for (uint8_t v : first) codes.push_back(v);
    codes.push_back(257);  // End of Information after one row
    const bytes lzw = lzw9(codes);
    struct c {
        uint32_t compression;
        bytes strip;
        bool first_row;  // the first row decodes
    } cases[] = {
        {32773, packbits, true},
        {5, lzw, true},
        {5, lzw9({256, 65, 257}), false},    // End of Information inside the first row
        {32773, bytes{0x05, 1, 2}, false},   // a literal cut short
        {32885, bytes{}, false},             // no data at all
        {32885, prar_strip(40, 1, 9), true}, // one row of data for four
    };
    const std::string path = tmp_path("r_short.tif");
    for (const c &k : cases) {
        builder b;
        b.header();
        b.grey_page(4, 40, 4, k.strip,
                    {{259, 3, 1, b.shorts({k.compression})},
                     {279, 4, 1, b.longs({static_cast<uint32_t>(k.strip.size())})}});
        write_file(path, strip_at_end(b.f, k.strip));
        opened o(path);
        ASSERT_EQ(o.status, 0) << k.compression;
        ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT8, 1), 1);
        std::vector<uint8_t> row(40, 0xEE);
        ASSERT_EQ(o.img.ioread(&o.img, 0, row.data(), 40, 0, 0), 40u);
        if (k.first_row) {
            if (k.compression == 32885) EXPECT_EQ(row, bytes(40, 9));
            else EXPECT_EQ(row, first) << k.compression;
            EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u) << k.compression;
        } else {
            EXPECT_EQ(row, bytes(40, 0)) << k.compression;
            EXPECT_EQ(static_cast<int>(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), -10) << k.compression;
        }
        // The rows the strip lacks are zeros, with -10 pending at every read.
        for (int y : {1, 3, 2}) {
            ASSERT_EQ(o.img.ioread(&o.img, 0, row.data(), 40, 0, y), 40u);
            EXPECT_EQ(row, bytes(40, 0)) << k.compression << " " << y;
            EXPECT_EQ(static_cast<int>(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), -10) << k.compression << " " << y;
        }
        // Going back to the start decodes the strip again.
        if (k.first_row) {
            ASSERT_EQ(o.img.ioread(&o.img, 0, row.data(), 40, 0, 0), 40u);
            EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u) << k.compression;
        }
    }
    std::remove(path.c_str());
}

// A coded strip is decoded from its byte count alone. 64 x 4 grey pixels of one row
// per strip, the strips one right after the other: strip 0 cut to 36 bytes (LZW: Clear
// and 31 pixels; PackBits: the literal's header and 35 pixels) leaves row 0 missing
// (zeros, -10 pending), not completed with the next strip's bytes, and the other rows
// exact; libtiff refuses the cut files too. Uncut, with counts, without StripByteCounts
// or with a count of 0 (read on to the end of the file), every row is exact.
TEST(TiffReader, CodedStripsEndAtTheirByteCount)
{
    tooltest::need_tool("tiffinfo");
    const uint32_t w = 64, h = 4;
    std::vector<bytes> rows;
    for (uint32_t y = 0; y < h; ++y) rows.push_back(ramp(w, 3 + 4 * static_cast<int>(y)));
    const auto coded = [&](uint32_t compression, const bytes &row) {
        if (compression == 5) {
            std::vector<uint32_t> codes = {256};
            codes.insert(codes.end(), row.begin(), row.end());
            codes.push_back(257);
            return lzw9(codes);
        }
        bytes b{static_cast<uint8_t>(w - 1)};
        b.insert(b.end(), row.begin(), row.end());
        return b;
    };
    enum counts { exact, none, zero };
    const struct {
        uint32_t compression;
        bool cut;
        counts cnt;
    } cases[] = {
        {5, true, exact},      {32773, true, exact}, {5, false, exact}, {32773, false, exact},
        {5, false, none},      {32773, false, none}, {5, false, zero},  {32773, false, zero},
    };
    const std::string path = tmp_path("r_cut.tif");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.compression) + (c.cut ? " cut" : " whole") + " counts " + std::to_string(c.cnt));
        builder b;
        b.header();
        bytes strips;
        std::vector<uint32_t> sizes;
        for (uint32_t y = 0; y < h; ++y) {
            bytes s = coded(c.compression, rows[y]);
            if (y == 0 && c.cut) s.resize(36);
            sizes.push_back(static_cast<uint32_t>(s.size()));
            strips.insert(strips.end(), s.begin(), s.end());
        }
        const uint32_t at = b.data(strips);
        bytes offs, cnts;
        for (uint32_t y = 0, pos = at; y < h; pos += sizes[y], ++y) {
            b.put32(offs, pos);
            b.put32(cnts, c.cnt == zero && y == 0 ? 0 : sizes[y]);
        }
        std::vector<entry> es = {{256, 3, 1, b.shorts({w})}, {257, 3, 1, b.shorts({h})}, {258, 3, 1, b.shorts({8})},
                                 {259, 3, 1, b.shorts({c.compression})}, {262, 3, 1, b.shorts({1})},
                                 {273, 4, h, offs}, {277, 3, 1, b.shorts({1})}, {278, 4, 1, b.longs({1})}};
        if (c.cnt != none) es.push_back({279, 4, h, cnts});
        b.ifd(4, es);
        write_file(path, b.f);
        if (c.cnt == exact) {
            std::string err;
            EXPECT_EQ(run("tiffinfo -D " + path, &err) != 0, c.cut) << err;
        }
        opened o(path);
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT8, 1), 1);
        for (uint32_t y : {0u, 1u, 3u, 2u, 0u}) {
            bytes row(w, 0xEE);
            ASSERT_EQ(o.img.ioread(&o.img, 0, row.data(), w, 0, static_cast<int>(y)), w);
            const bool missing = c.cut && y == 0;
            EXPECT_EQ(row, missing ? bytes(w, 0) : rows[y]) << y;
            EXPECT_EQ(static_cast<int>(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), missing ? -10 : 0) << y;
        }
    }
    std::remove(path.c_str());
}

// What a file declares must fit in its bytes: a directory whose strips cannot hold
// the declared rows even at the codec's greatest expansion of the whole file is
// refused at open with -10, by the information call and identification alike, before
// anything is reserved for its rows.
bytes file_of_width_2p30()
{
    // 186 bytes: one uncompressed grey row of 2^30 - 1 pixels, 64 bytes of data.
    builder b;
    b.header();
    b.grey_page(4, 1, 1, ramp(64), {{256, 4, 1, b.longs({0x3FFFFFFF})}, {279, 4, 1, b.longs({64})}});
    return b.f;
}

bytes packbits_file_of_528_bytes()
{
    // Two directories; the first declares 5 rows of 430,047,307 12-bit pixels in
    // PackBits from offset 8 on (no byte count): 3.2 GB of rows from 520 bytes.
    static const uint8_t f[] = {
        0x49, 0x49, 0x2A, 0x00, 0x54, 0x00, 0x00, 0x00, 0x0D, 0xAF, 0x9F, 0x0D, 0x88, 0x81, 0x30, 0xC4, 0xCE, 0x4C, 0x32, 0x33, 0xA2, 0x19, 0x00, 0x0D,
        0xC2, 0xAA, 0x8A, 0xC7, 0xCF, 0x6D, 0x29, 0x1A, 0x8A, 0x51, 0x54, 0x34, 0x96, 0x90, 0x0D, 0x3B, 0x27, 0x07, 0xD3, 0xBD, 0x0B, 0x6C, 0x5F, 0xAF,
        0x97, 0x90, 0x2F, 0x35, 0x20, 0x0D, 0xB9, 0xB6, 0x75, 0x36, 0x2A, 0x18, 0x74, 0x75, 0xC4, 0x85, 0x85, 0xD4, 0xFA, 0xF0, 0x0D, 0xB9, 0xBE, 0xCE,
        0xD9, 0xD4, 0xE5, 0x8E, 0x7D, 0xDD, 0xDA, 0xD8, 0x97, 0x17, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00,
        0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00,
        0x00, 0x00, 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x80, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x0A, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00,
        0x00, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x16, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x17, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4B, 0x00,
        0xA2, 0x19, 0x00, 0x0D, 0xC2, 0xAA, 0x8A, 0xC7, 0xCF, 0x6D, 0x29, 0x1A, 0x8A, 0x51, 0x54, 0x34, 0x96, 0x90, 0x0D, 0x3B, 0x27, 0x07, 0xD3, 0xBD,
        0x0B, 0x6C, 0x5F, 0xAF, 0x97, 0x90, 0x2F, 0x35, 0x20, 0x0D, 0xB9, 0xB6, 0x75, 0x36, 0x2A, 0x18, 0x74, 0x75, 0xC4, 0x85, 0x85, 0xD4, 0xFA, 0xF0,
        0x0D, 0xB9, 0xBE, 0xCE, 0xD9, 0xD4, 0xE5, 0x8E, 0x7D, 0xDD, 0xDA, 0xD8, 0x97, 0x17, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x20, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x80, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x01, 0x04, 0x00, 0x01, 0x00,
        0x00, 0x00, 0xF6, 0x00, 0x00, 0x00, 0x12, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x10, 0x10, 0x02, 0x00, 0x01, 0xFB, 0xFE, 0xFF, 0x4F, 0x00,
        0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x92, 0x24, 0xAA, 0x00, 0xFC, 0x18, 0xA4, 0x00,
        0x01, 0x80, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x80, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4B, 0x00, 0x00, 0x00, 0x1C, 0x01, 0x03, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x29, 0x01, 0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0x00,
    };
    return bytes(f, f + sizeof f);
}

void expect_status(const std::string &path, int want)
{
    qvimage img;
    void *h = nullptr;
    EXPECT_EQ(qvimage_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, 0, 0), want);
    if (want) {
        EXPECT_EQ(h, nullptr);
    }
    qvimage_tiffreaddone(&img, nullptr, &h);
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0), want);
    if (want == 0) qvimage_tiffinfodone(&info);
    qvimage3 img3;
    EXPECT_EQ(qvimage3_tiffread(&img3, nullptr, &h, path.c_str(), nullptr, 0, 0), want);
    qvimage3_tiffreaddone(&img3, nullptr, &h);
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), want);
    if (want == 0) qvio8_fileinfodone(&info);
}

TEST(TiffReader, DirectoriesWhoseStripsCannotHoldTheirRowsAreRefused)
{
    const std::string path = tmp_path("r_huge.tif");
    const auto page = [](uint32_t w, uint32_t h, uint32_t compression, uint32_t bits, const bytes &strip) {
        builder b;
        b.header();
        b.grey_page(4, w, h, strip,
                    {{256, 4, 1, b.longs({w})}, {257, 4, 1, b.longs({h})}, {258, 3, 1, b.shorts({bits})},
                     {259, 3, 1, b.shorts({compression})}, {278, 4, 1, b.longs({h})},
                     {279, 4, 1, b.longs({static_cast<uint32_t>(strip.size())})}});
        return b.f;
    };
    // A PackBits strip of runs of 128 (2 bytes each): 64 pixels per byte.
    bytes runs;
    for (int i = 0; i < 64; ++i) runs.insert(runs.end(), {0x81, 5});
    const struct {
        const char *what;
        bytes file;
        int want;
    } cases[] = {
        {"width 2^30 - 1, 186 bytes", file_of_width_2p30(), -10},
        {"PackBits, 528 bytes", packbits_file_of_528_bytes(), -10},
        {"uncompressed 65536 x 65536 in a few hundred bytes", page(65536, 65536, 1, 8, ramp(16)), -10},
        {"predictive 4096 x 4096 with data for 16 rows", page(4096, 4096, 32885, 8, prar_strip(4096, 16, 77)), -10},
        {"LZW 2^24 x 2^6, 4 bytes", page(1u << 24, 64, 5, 8, {0x80, 0, 0, 0}), -10},
        {"predictive 1-bit 2^31 - 1 x 64, 8 bytes", page(0x7FFFFFFF, 64, 32885, 1, bytes(8, 0)), -10},
        // Samples the coder does not take: refused as such, whatever the size.
        {"predictive 16-bit 2^24 x 64, 8 bytes", page(1u << 24, 64, 32885, 16, bytes(8, 0)), -11},
        {"predictive 16-bit 8 x 1, 8 bytes", page(8, 1, 32885, 16, bytes(8, 0)), -11},
        // The same strip under a width it can hold: 8192 pixels of 64 per byte.
        {"PackBits runs of 128, 8192 wide", page(8192, 1, 32773, 8, runs), 0},
        {"PackBits runs of 128, 8192 wide, 2^20 rows", page(8192, 1u << 20, 32773, 8, runs), -10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.file);
        expect_status(path, c.want);
    }
    std::remove(path.c_str());
}

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool address_limits = true;
#else
constexpr bool address_limits = false;
#endif

// KiB of address space the process holds (VmSize), 0 when unknown.
long address_space_kib()
{
    long v = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmSize:", 7) == 0) v = std::atol(line + 7);
        std::fclose(f);
    }
    return v;
}

// Describing, identifying or opening a predictive arithmetic page takes nothing
// for its rows: the codec's state (its previous row) is taken when a read
// starts, and holds a 1-bit page's samples as bits. A page of one row of 200
// million 1-bit samples (its 1,000 bytes could hold them), and the codec's state
// for 400 million, under an address space of 160 MB more than the process
// holds: a row's state of 2 bytes a sample would take 400 and 800 MB.
TEST(TiffReader, PredictivePagesTakeTheirRowStateWhenAReadStarts)
{
    if (!address_limits) GTEST_SKIP() << "address space limits do not hold under the address sanitizer";
    const std::string path = tmp_path("r_prar_state.tif");
    const uint32_t w = 200000000;
    builder b;
    b.header();
    b.grey_page(4, w, 1, bytes(1000, 0),
                {{256, 4, 1, b.longs({w})}, {258, 3, 1, b.shorts({1})}, {259, 3, 1, b.shorts({32885})},
                 {278, 4, 1, b.longs({1})}, {279, 4, 1, b.longs({1000})}});
    write_file(path, b.f);
    const long room = address_space_kib();
    ASSERT_GT(room, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlim_t limit = static_cast<rlim_t>(room + 160 * 1024) * 1024;
        rlimit r{limit, limit};
        if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(100);
        int failed = 0;
        qvimfileinfo info;
        std::memset(&info, 0, sizeof info);
        if (qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0) == 0) qvimage_tiffinfodone(&info);
        else failed |= 1;
        std::memset(&info, 0, sizeof info);
        if (qvio8_fileinfo(path.c_str(), &info, 0, 0) == 0) qvio8_fileinfodone(&info);
        else failed |= 2;
        for (int infoonly : {1, 0}) {
            qvimage img;
            void *h = nullptr;
            if (qvimage_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, 0, infoonly) != 0) failed |= 4 << infoonly;
            qvimage_tiffreaddone(&img, nullptr, &h);
        }
        qvimage3 img3;
        void *h = nullptr;
        if (qvimage3_tiffread(&img3, nullptr, &h, path.c_str(), nullptr, 0, 0) != 0) failed |= 16;
        qvimage3_tiffreaddone(&img3, nullptr, &h);
        void *st = nullptr;
        const int32_t parms[3] = {1, 400000000, 1};
        if (ptifprar_stateinit(&st, parms) != 0) failed |= 32;
        ptifprar_statedone(&st);
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Bits: information 1, identification 2, description 4, reader 8, 3-D reader
    // 16, the codec's state 32.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::remove(path.c_str());
}

// Valid files at the greatest expansions the codecs reach (uniform pages in one
// strip, from our writer and from tiffcp) open and read exactly.
TEST(TiffReader, UniformPagesOfEveryCodecInOneStripOpen)
{
    const std::string path = tmp_path("r_uniform.tif"), src = tmp_path("r_uniform_src.tif");
    const struct {
        int w, h, bits, compression;
    } cases[] = {
        {8192, 1024, 1, 32885}, {4096, 1024, 8, 32885}, {1024, 256, 12, 32885}, {4096, 2048, 8, 32773},
        {4096, 2048, 8, 5},     {4096, 2048, 8, 517},   {4096, 256, 1, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + std::to_string(c.bits) +
                     " bits, compression " + std::to_string(c.compression));
        const int type = c.bits > 8 ? QVIM_UINT16 : QVIM_UINT8;
        mem_image m(c.w, c.h, type, c.bits, 1, 1);
        const bytes before = read_pixels(&m.img);
        const uint32_t whole = 0xFFFFFFFFu;  // one strip
        ASSERT_EQ(write_tiff(&m.img, path, c.compression, 0, nullptr, whole), 0);
        int st = -1;
        EXPECT_EQ(read_tiff(path, 0, &st), before);
        EXPECT_EQ(st, 0);
        expect_status(path, 0);
        if (!have_tool("tiffcp") || c.compression == 32885 || c.compression == 517) continue;
        // tiffcp's strip of the same page.
        std::rename(path.c_str(), src.c_str());
        const std::string how = c.compression == 5 ? "lzw" : "packbits";
        ASSERT_EQ(run("tiffcp -c " + how + " -r " + std::to_string(c.h) + " " + src + " " + path), 0);
        EXPECT_EQ(read_tiff(path, 0, &st), before);
        EXPECT_EQ(st, 0);
        expect_status(path, 0);
        std::remove(src.c_str());
    }
    std::remove(path.c_str());
}

TEST(TiffReader, RefusedExtentsAndPalettePagesWithoutPalette)
{
    const std::string path = tmp_path("r_refused.tif");
    struct c {
        uint32_t w, h, photometric;
        int want;
    } cases[] = {
        {0x80000000u, 1, 1, -11}, {1, 0x80000000u, 1, -11}, {0xFFFFFFFFu, 1, 1, -11},
        {1, 0xFFFFFFFFu, 1, -11}, {4, 3, 3, -10},           {4, 3, 1, 0},
    };
    for (const c &k : cases) {
        builder b;
        b.header();
        b.grey_page(4, k.w, k.h, ramp(12),
                    {{256, 4, 1, b.longs({k.w})}, {257, 4, 1, b.longs({k.h})}, {262, 3, 1, b.shorts({k.photometric})},
                     {278, 4, 1, b.longs({k.h})}});
        write_file(path, b.f);
        qvimage img;
        void *h = nullptr;
        EXPECT_EQ(qvimage_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, 0, 0), k.want) << k.w << " " << k.h;
        qvimage_tiffreaddone(&img, nullptr, &h);
        qvimfileinfo info;
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0), k.want) << k.w << " " << k.h;
        qvimage_tiffinfodone(&info);
        qvimage3 img3;
        EXPECT_EQ(qvimage3_tiffread(&img3, nullptr, &h, path.c_str(), nullptr, 0, 0), k.want) << k.w << " " << k.h;
        qvimage3_tiffreaddone(&img3, nullptr, &h);
    }
    std::remove(path.c_str());
}

TEST(TiffReader, PackedUncompressedSamplesFromAnyPixel)
{
    const std::string path = tmp_path("r_packed.tif");
    struct c {
        int pixtype, bits, pixies, hint;
    } cases[] = {
        {QVIM_UINT8, 1, 1, 1}, {QVIM_UINT8, 4, 1, 1}, {QVIM_UINT8, 2, 3, 67}, {QVIM_UINT16, 12, 1, 1},
        {QVIM_UINT16, 10, 3, 67}, {QVIM_UINT32, 20, 1, 1}, {QVIM_UINT8, 8, 3, 67},
    };
    for (const c &k : cases) {
        mem_image m(37, 5, k.pixtype, k.bits, k.pixies, k.hint);
        fill_random(m, k.bits, 11);
        ASSERT_EQ(write_tiff(&m.img, path), 0);
        opened o(path);
        ASSERT_EQ(o.status, 0);
        const size_t ps = static_cast<size_t>(o.img.facts.pixsize);
        const uint32_t all = (1u << k.pixies) - 1;
        std::vector<uint8_t> buf(37 * ps);
        // Pieces of rows from every start.
        ASSERT_EQ(o.img.ioset(&o.img, 0, static_cast<uint32_t>(k.pixtype), all), 1);
        for (int x = 0; x < 37; ++x) {
            const uint32_t n = static_cast<uint32_t>(x % 5 + 1 < 37 - x ? x % 5 + 1 : 37 - x);
            ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), n, x, x % 5), n);
            ASSERT_EQ(std::memcmp(buf.data(), m.at<uint8_t>(0, 0) + ((x % 5) * 37 + x) * ps, n * ps), 0)
                << k.bits << " " << k.pixies << " " << x;
        }
        // Columns.
        ASSERT_EQ(o.img.ioset(&o.img, 2, static_cast<uint32_t>(k.pixtype), all), 1);
        for (int x = 0; x < 37; ++x) {
            ASSERT_EQ(o.img.ioread(&o.img, 0, buf.data(), 5, x, 0), 5u);
            for (int y = 0; y < 5; ++y)
                ASSERT_EQ(std::memcmp(&buf[y * ps], m.at<uint8_t>(0, 0) + (y * 37 + x) * ps, ps), 0) << k.bits << " " << x;
        }
        EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
    }
    std::remove(path.c_str());
}

TEST(TiffReader, OneComponentColumnsOfStripsTiffcpWrote)
{
    tooltest::need_tool("tiffcp");
    mem_image m(45, 21, QVIM_UINT16, 16, 3, 67);
    fill_smooth(m, 16);
    const std::string src = tmp_path("r_cp_src.tif"), out = tmp_path("r_cp_out.tif");
    ASSERT_EQ(write_tiff(&m.img, src), 0);
    for (const char *o : {"-c lzw -r 4", "-c packbits -r 3", "-B -c lzw:2 -r 5", "-c lzw:2 -r 21"}) {
        ASSERT_EQ(run(std::string("tiffcp ") + o + " " + src + " " + out), 0) << o;
        opened f(out);
        ASSERT_EQ(f.status, 0) << o;
        for (int comp = 0; comp < 3; ++comp) {
            ASSERT_EQ(f.img.ioset(&f.img, 2, QVIM_UINT16, 1u << comp), 1);
            std::vector<uint16_t> col(21);
            for (int x = 0; x < 45; ++x) {
                ASSERT_EQ(f.img.ioread(&f.img, 0, col.data(), 21, x, 0), 21u);
                for (int y = 0; y < 21; ++y) ASSERT_EQ(col[y], m.at<uint16_t>(x, y)[comp]) << o << " " << x << " " << y;
            }
        }
        EXPECT_EQ(f.img.aeiou(&f.img, 'e', 1, 0, nullptr), 0u) << o;
    }
    std::remove(src.c_str());
    std::remove(out.c_str());
}

// An uncompressed strip is read no further than its byte count: rows beyond it are
// missing (zeros, -10 pending), never the bytes that follow (here the next page's
// pixels). A page without StripByteCounts, or with a count of 0, reads its rows where
// they would lie, as before.
TEST(TiffReader, UncompressedRowsBeyondTheStripByteCountAreMissing)
{
    const std::string path = tmp_path("r_counts.tif");
    const uint32_t w = 8, h = 4;
    const bytes first = ramp(2 * w), second = ramp(w * h, 5);
    const struct {
        uint32_t rps;
        std::vector<uint32_t> counts;  // empty: no StripByteCounts
        std::vector<int> missing;      // rows delivered as zeros with -10
    } cases[] = {
        {4, {16}, {2, 3}},
        {2, {16, 8}, {3}},
        {2, {16, 0}, {}},
        {4, {}, {}},
        {4, {0}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rps) + " rows per strip, counts " + std::to_string(c.counts.size()));
        builder b;
        b.header();
        // Page 1's 16 bytes, then at once page 2's pixels.
        const uint32_t at1 = b.data(first), at2 = b.data(second);
        ASSERT_EQ(at2, at1 + 16);
        std::vector<entry> e1 = {{256, 3, 1, b.shorts({w})},  {257, 3, 1, b.shorts({h})}, {258, 3, 1, b.shorts({8})},
                                 {259, 3, 1, b.shorts({1})},  {262, 3, 1, b.shorts({1})}, {277, 3, 1, b.shorts({1})},
                                 {278, 4, 1, b.longs({c.rps})}};
        e1.push_back(c.rps == 4 ? entry{273, 4, 1, b.longs({at1})} : entry{273, 4, 2, b.longs({at1, at1 + 2 * w})});
        if (!c.counts.empty()) {
            entry cnt{279, 4, static_cast<uint32_t>(c.counts.size()), {}};
            for (uint32_t k : c.counts) {
                const bytes one = b.longs({k});
                cnt.value.insert(cnt.value.end(), one.begin(), one.end());
            }
            e1.push_back(cnt);
        }
        std::sort(e1.begin(), e1.end(), [](const entry &a, const entry &z) { return a.tag < z.tag; });
        const size_t next = b.ifd(4, e1);
        b.ifd(next, {{256, 3, 1, b.shorts({w})}, {257, 3, 1, b.shorts({h})}, {258, 3, 1, b.shorts({8})},
                     {259, 3, 1, b.shorts({1})}, {262, 3, 1, b.shorts({1})}, {273, 4, 1, b.longs({at2})},
                     {277, 3, 1, b.shorts({1})}, {278, 4, 1, b.longs({h})}, {279, 4, 1, b.longs({w * h})}});
        write_file(path, b.f);
        // Both openers: the page alone, and the first plane of the two pages.
        for (int three = 0; three < 2; ++three) {
            qvimage img;
            qvimage3 img3;
            void *hd = nullptr;
            if (three) {
                ASSERT_EQ(qvimage3_tiffread(&img3, nullptr, &hd, path.c_str(), nullptr, 0, 0), 0);
                ASSERT_EQ(img3.ioset(&img3, 0, QVIM_UINT8, 1), 1);
            } else {
                ASSERT_EQ(qvimage_tiffread(&img, nullptr, &hd, path.c_str(), nullptr, 0, 0, 0), 0);
                ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8, 1), 1);
            }
            for (int y : {0, 3, 1, 2}) {
                bytes row(w, 0xEE);
                const uint32_t got = three ? img3.ioread(&img3, 0, row.data(), w, 0, y, 0)
                                           : img.ioread(&img, 0, row.data(), w, 0, y);
                ASSERT_EQ(got, w);
                const int err = static_cast<int>(three ? img3.aeiou(&img3, 'e', 1, 0, nullptr)
                                                       : img.aeiou(&img, 'e', 1, 0, nullptr));
                const bool missing = std::find(c.missing.begin(), c.missing.end(), y) != c.missing.end();
                // Where the rows would lie: page 1's bytes, then page 2's.
                const bytes &from = y < 2 ? first : second;
                const bytes there(from.begin() + (y % 2) * w, from.begin() + (y % 2 + 1) * w);
                EXPECT_EQ(row, missing ? bytes(w, 0) : there) << y;
                EXPECT_EQ(err, missing ? -10 : 0) << y;
            }
            if (three) {
                // Page 2 reads whole.
                bytes row(w);
                for (int y = 0; y < 4; ++y) {
                    ASSERT_EQ(img3.ioread(&img3, 0, row.data(), w, 0, y, 1), w);
                    EXPECT_EQ(row, bytes(second.begin() + y * w, second.begin() + (y + 1) * w));
                }
                EXPECT_EQ(img3.aeiou(&img3, 'e', 1, 0, nullptr), 0u);
                qvimage3_tiffreaddone(&img3, nullptr, &hd);
            } else {
                qvimage_tiffreaddone(&img, nullptr, &hd);
            }
        }
    }
    std::remove(path.c_str());
}

// A predictive arithmetic strip whose StripByteCounts stops 1 or 2 bytes short of its
// coded stream: the decoder reads ahead of the samples it delivers and stands zero
// bits in for the few the encoder leaves unwritten, so it must not stand them in for
// bytes the count leaves out. Pages of strips laid one after the other (the bytes
// after a short count are the next strip's), of noise, smooth, flat and RGB pixels,
// with each strip in turn cut: every row arrives exact or missing (zeros, -10
// pending), never with a wrong pixel and 0 pending; a strip 2 bytes short always
// leaves rows missing; uncut strips read exact.
TEST(TiffReader, PredictiveStripsShortOfTheirStreamLeaveRowsMissing)
{
    struct kind {
        const char *name;
        int w, spp, rps;
    } kinds[] = {{"noise", 13, 1, 3}, {"smooth", 40, 1, 4}, {"flat", 7, 1, 5}, {"rgb", 9, 3, 2}, {"narrow", 1, 1, 6}};
    const int h = 12;
    const std::string path = tmp_path("r_prar_short.tif");
    for (const kind &kd : kinds) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            const std::string what = std::string(kd.name) + " seed " + std::to_string(seed);
            const size_t rowbytes = static_cast<size_t>(kd.w) * kd.spp;
            bytes px(rowbytes * h);
            std::mt19937 rng(seed);
            for (size_t i = 0; i < px.size(); ++i) {
                const size_t x = i % rowbytes, y = i / rowbytes;
                if (kd.name[0] == 'n') px[i] = static_cast<uint8_t>(rng());
                else if (kd.name[0] == 'f') px[i] = static_cast<uint8_t>(seed * 40 + (rng() % 64 == 0 ? 1 : 0));
                else px[i] = static_cast<uint8_t>(x * 5 + y * 3 + seed + rng() % 3);
            }
            const int nstrips = (h + kd.rps - 1) / kd.rps;
            std::vector<bytes> coded;
            for (int k = 0; k < nstrips; ++k) {
                const size_t a = static_cast<size_t>(k) * kd.rps * rowbytes;
                const size_t b = std::min(px.size(), a + static_cast<size_t>(kd.rps) * rowbytes);
                coded.push_back(prar_code(bytes(px.begin() + static_cast<long>(a), px.begin() + static_cast<long>(b)), kd.w, kd.spp));
            }
            for (int cut : {0, 1, 2}) {
                for (int k = 0; k < (cut ? nstrips : 1); ++k) {
                    SCOPED_TRACE(what + " strip " + std::to_string(k) + " cut " + std::to_string(cut));
                    builder b;
                    b.header();
                    bytes all, offs, cnts, bits;
                    const uint32_t base = static_cast<uint32_t>(b.f.size());
                    for (int j = 0; j < nstrips; ++j) {
                        b.put32(offs, base + static_cast<uint32_t>(all.size()));
                        b.put32(cnts, static_cast<uint32_t>(coded[j].size()) - (j == k ? cut : 0));
                        all.insert(all.end(), coded[j].begin(), coded[j].end());
                    }
                    b.f.insert(b.f.end(), all.begin(), all.end());
                    for (int c = 0; c < kd.spp; ++c) b.put16(bits, 8);
                    const uint32_t n = static_cast<uint32_t>(nstrips);
                    b.ifd(4, {{256, 3, 1, b.shorts({static_cast<uint32_t>(kd.w)})},
                              {257, 3, 1, b.shorts({h})},
                              {258, 3, static_cast<uint32_t>(kd.spp), bits},
                              {259, 3, 1, b.shorts({32885})},
                              {262, 3, 1, b.shorts({kd.spp == 3 ? 2u : 1u})},
                              {273, 4, n, offs},
                              {277, 3, 1, b.shorts({static_cast<uint32_t>(kd.spp)})},
                              {278, 4, 1, b.longs({static_cast<uint32_t>(kd.rps)})},
                              {279, 4, n, cnts}});
                    write_file(path, b.f);
                    opened o(path);
                    ASSERT_EQ(o.status, 0);
                    ASSERT_EQ(o.img.ioset(&o.img, 0, QVIM_UINT8, (1u << kd.spp) - 1), 1);
                    bool missing = false;
                    // In order, then backwards (rows decoded again from the strip's start).
                    for (int pass = 0; pass < 2; ++pass) {
                        for (int i = 0; i < h; ++i) {
                            const int y = pass ? h - 1 - i : i;
                            bytes row(rowbytes, 0xEE);
                            ASSERT_EQ(o.img.ioread(&o.img, 0, row.data(), static_cast<uint32_t>(kd.w), 0, y),
                                      static_cast<uint32_t>(kd.w));
                            const int e = static_cast<int>(o.img.aeiou(&o.img, 'e', 1, 0, nullptr));
                            const bytes want(px.begin() + static_cast<long>(y * rowbytes),
                                             px.begin() + static_cast<long>((y + 1) * rowbytes));
                            if (e == 0) {
                                ASSERT_EQ(row, want) << y;
                            } else {
                                ASSERT_EQ(e, -10) << y;
                                ASSERT_EQ(row, bytes(rowbytes, 0)) << y;
                                ASSERT_EQ(y / kd.rps, k) << y;
                                missing = true;
                            }
                        }
                    }
                    if (cut == 0) {
                        EXPECT_FALSE(missing);
                    }
                    if (cut == 2) {
                        EXPECT_TRUE(missing);
                    }
                }
            }
        }
    }
    std::remove(path.c_str());
}
