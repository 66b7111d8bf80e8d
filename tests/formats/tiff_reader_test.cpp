// TIFF reader: descriptions of pages, row decoding in and out of order,
// windows, scan orders and component selection, photometric conversions and
// the pending errors of truncated or corrupt strips.
#include "tests/formats/tiff_test_util.hpp"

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
