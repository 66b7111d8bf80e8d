// Rows a file declares but does not hold, in the readers that fill them (BMP,
// PNM, TIFF, FITS; AVI frames short of their rows in avi_test.cpp): a read of many whole rows at once delivers what
// reading them one by one delivers, with the same pending status, and rows
// that lie past the end of the file (or of a strip that broke off) cost what
// writing them costs, however narrow they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qv_bmp.h"
#include "qv_io.h"
#include "qv_fits.h"
#include "qv_image.h"
#include "qv_pnm.h"
#include "qv_status.h"
#include "qv_tiff.h"
#include "tests/call_cost.hpp"
#include "tests/formats/file_test_util.hpp"
#include "tests/formats/tiff_test_util.hpp"

namespace {

using ftest::bytes;

void put_le(bytes &b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP of 1 x h pixels of `bits` (8 with a palette whose entry 0 is not
// black, or 24), bottom-up or top-down, holding the bytes `rows` of its stored
// rows (of 4 bytes; the reader needs one at least).
bytes bmp_file(uint32_t h, int bits, const bytes &rows, bool topdown = false)
{
    const uint32_t palette = bits == 8 ? 256 * 4 : 0, data = 54 + palette;
    bytes f{'B', 'M'};
    put_le(f, data + rows.size(), 4);
    put_le(f, 0, 4);
    put_le(f, data, 4);
    put_le(f, 40, 4);
    put_le(f, 1, 4);
    put_le(f, topdown ? 0 - h : h, 4);
    put_le(f, 1, 2);
    put_le(f, static_cast<uint64_t>(bits), 2);
    for (int i = 0; i < 6; ++i) put_le(f, 0, 4);
    for (uint32_t i = 0; i < palette / 4; ++i) {
        const uint8_t v = static_cast<uint8_t>(255 - i);
        f.insert(f.end(), {v, v, static_cast<uint8_t>(v / 2), 0});
    }
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

bytes text_file(const std::string &head, const bytes &rows)
{
    bytes f(head.begin(), head.end());
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

// A FITS file of 1 x h 8-bit elements, or 3 x h in 3 planes, holding `data`.
bytes fits_file(uint32_t h, bool planes, const bytes &data)
{
    std::vector<std::string> cards = {"SIMPLE  =                    T", "BITPIX  =                    8",
                                      planes ? "NAXIS   =                    3" : "NAXIS   =                    2",
                                      planes ? "NAXIS1  =                    3" : "NAXIS1  =                    1",
                                      "NAXIS2  = " + std::to_string(h)};
    if (planes) cards.push_back("NAXIS3  =                    3");
    cards.push_back("END");
    bytes f;
    for (std::string c : cards) {
        c.resize(80, ' ');
        f.insert(f.end(), c.begin(), c.end());
    }
    f.resize(2880, ' ');
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// A TIFF page of 1 x h 8-bit pixels: uncompressed in strips of `rps` rows,
// the first `held` of them in the file and the others past its end; or (rps
// 0) one LZW strip of 4 bytes that break off at once, in a file of `pad`
// bytes more (which its rows need).
bytes tiff_file(uint32_t h, uint32_t rps, uint32_t held, uint32_t pad = 0)
{
    tiff_test::builder b;
    b.header();
    if (rps == 0) {
        const uint32_t at = b.data({0x80, 0x00, 0x00, 0x01});
        b.data(bytes(pad, 0));
        b.ifd(4, {{256, 4, 1, b.longs({1})},
                  {257, 4, 1, b.longs({h})},
                  {258, 3, 1, b.shorts({8})},
                  {259, 3, 1, b.shorts({5})},
                  {262, 3, 1, b.shorts({1})},
                  {273, 4, 1, b.longs({at})},
                  {277, 3, 1, b.shorts({1})},
                  {278, 4, 1, b.longs({h})},
                  {279, 4, 1, b.longs({4})}});
        return b.f;
    }
    const uint32_t n = (h + rps - 1) / rps;
    bytes px(static_cast<size_t>(held) * rps);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint32_t at = b.data(px);
    b.data(bytes(pad, 0));
    bytes offsets, counts;
    for (uint32_t k = 0; k < n; ++k) {
        b.put32(offsets, k < held ? at + k * rps : 0x7FFFFF00u);
        b.put32(counts, rps);
    }
    b.ifd(4, {{256, 4, 1, b.longs({1})},
              {257, 4, 1, b.longs({h})},
              {258, 3, 1, b.shorts({8})},
              {259, 3, 1, b.shorts({1})},
              {262, 3, 1, b.shorts({1})},
              {273, 4, n, offsets},
              {277, 3, 1, b.shorts({1})},
              {278, 4, 1, b.longs({rps})},
              {279, 4, n, counts}});
    return b.f;
}

bytes ramp(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 5 + 2);
    return b;
}

// An open file image of either dimension (2-D images as one plane).
struct file_image {
    qvimage img{};
    qvimage3 img3{};
    bool three = false;
    void *h = nullptr;
    int status = -1;
    std::function<void(file_image &)> close;
    ~file_image()
    {
        if (close) close(*this);
    }
    uint32_t pixsize() const { return static_cast<uint32_t>(three ? img3.facts.pixsize : img.facts.pixsize); }
    uint32_t width() const { return static_cast<uint32_t>(three ? img3.extent.se.x : img.extent.se.x); }
    uint32_t height() const { return static_cast<uint32_t>(three ? img3.extent.se.y : img.extent.se.y); }
    int set(uint32_t mode)
    {
        return three ? img3.ioset(&img3, mode, img3.data.pixtype, (1u << img3.data.pixies) - 1)
                     : img.ioset(&img, mode, img.data.pixtype, (1u << img.data.pixies) - 1);
    }
    uint32_t read(void *buf, uint32_t n, int y)
    {
        return three ? img3.ioread(&img3, 0, buf, n, 0, y, 0) : img.ioread(&img, 0, buf, n, 0, y);
    }
    uint32_t pending() { return three ? img3.aeiou(&img3, 'e', 1, 0, nullptr) : img.aeiou(&img, 'e', 1, 0, nullptr); }
};

using opener = std::function<void(file_image &, const std::string &)>;

void open_bmp(file_image &f, const std::string &p)
{
    f.status = qvimage_bmpread(&f.img, nullptr, &f.h, p.c_str(), nullptr, 0, 0, 0, 0);
    f.close = [](file_image &g) { qvimage_bmpreaddone(&g.img, nullptr, &g.h); };
}
void open_pnm(file_image &f, const std::string &p)
{
    f.three = true;
    // Every frame, as a single frame is opened only when the file holds it.
    f.status = qvimage3_pgmread(&f.img3, &f.h, p.c_str(), nullptr, 0, -1);
    f.close = [](file_image &g) { qvimage3_pgmreaddone(&g.img3, &g.h); };
}
void open_tiff(file_image &f, const std::string &p)
{
    f.status = qvimage_tiffread(&f.img, nullptr, &f.h, p.c_str(), nullptr, 0, 0, 0);
    f.close = [](file_image &g) { qvimage_tiffreaddone(&g.img, nullptr, &g.h); };
}
void open_tiff3(file_image &f, const std::string &p)
{
    f.three = true;
    f.status = qvimage3_tiffread(&f.img3, nullptr, &f.h, p.c_str(), nullptr, 0, 0);
    f.close = [](file_image &g) { qvimage3_tiffreaddone(&g.img3, nullptr, &g.h); };
}
void open_fits(file_image &f, const std::string &p)
{
    f.status = qvimage_fitsread(&f.img, nullptr, &f.h, p.c_str(), nullptr, 0, 0);
    f.close = [](file_image &g) { qvimage_fitsreaddone(&g.img, nullptr, &g.h); };
}
struct reader_case {
    const char *what;
    bytes file;
    opener open;
};

// Every row read at once (rows running on) and row by row: the same pixels and
// the same pending status.
void expect_runs_agree(const reader_case &c, const std::string &path)
{
    SCOPED_TRACE(c.what);
    ftest::write_file(path, c.file);
    file_image whole, rows;
    c.open(whole, path);
    c.open(rows, path);
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(rows.status, 0);
    const uint32_t w = whole.width(), h = whole.height(), ps = whole.pixsize();
    bytes a(size_t{w} * h * ps, 0xA5), b(a.size(), 0x5A);
    ASSERT_EQ(whole.set(QVIM_SCAN_WRAP), 1);
    EXPECT_EQ(whole.read(a.data(), w * h, 0), w * h);
    ASSERT_EQ(rows.set(0), 1);
    for (uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(rows.read(b.data() + size_t{y} * w * ps, w, static_cast<int>(y)), w);
    EXPECT_EQ(a, b);
    EXPECT_EQ(whole.pending(), rows.pending());
}

// Reads every row at once; the processor time it took.
double whole_read_seconds(const reader_case &c, const std::string &path, uint32_t *pending, uint32_t *rows, bytes &buf)
{
    ftest::write_file(path, c.file);
    file_image f;
    c.open(f, path);
    EXPECT_EQ(f.status, 0);
    if (f.status != 0) return 0;
    const uint32_t n = f.width() * f.height();
    *rows = f.height();
    buf.assign(size_t{n} * f.pixsize(), 0xA5);  // written once before it is timed
    EXPECT_EQ(f.set(QVIM_SCAN_WRAP), 1);
    uint32_t got = 0;
    const callcost::cost cost = callcost::of([&] { got = f.read(buf.data(), n, 0); });
    EXPECT_EQ(got, n);
    *pending = f.pending();
    return cost.cpu_seconds;
}

}  // namespace

// Small files with some rows present and the others missing, bottom-up and
// top-down, in every layout the readers deliver at once or one by one.
TEST(MissingRows, ReadsOfManyRowsAgreeWithReadsOfOne)
{
    const std::string path = ftest::tmp_path("missing_rows_agree");
    const uint32_t h = 300;
    const reader_case cases[] = {
        {"BMP 24-bit, 5 rows held and a part", bmp_file(h, 24, ramp(5 * 4 + 2)), open_bmp},
        {"BMP 8-bit palette, 7 rows held", bmp_file(h, 8, ramp(7 * 4)), open_bmp},
        {"BMP 24-bit, one row", bmp_file(h, 24, ramp(4)), open_bmp},
        {"BMP 24-bit top-down, 6 rows held", bmp_file(h, 24, ramp(6 * 4), true), open_bmp},
        {"BMP 8-bit palette top-down, 7 rows held", bmp_file(h, 8, ramp(7 * 4), true), open_bmp},
        {"PGM, 11 rows held", text_file("P5\n1 300\n255\n", ramp(11)), open_pnm},
        {"PGM 16-bit, 11 rows and a byte held", text_file("P5\n1 300\n65535\n", ramp(23)), open_pnm},
        {"PPM, 4 rows held", text_file("P6\n1 300\n255\n", ramp(12)), open_pnm},
        {"PBM, 9 rows held", text_file("P4\n1 300\n", ramp(9)), open_pnm},
        {"TIFF uncompressed, 3 strips of 16 held", tiff_file(h, 16, 3), open_tiff},
        {"TIFF uncompressed as planes", tiff_file(h, 16, 3), open_tiff3},
        {"TIFF LZW strip broken off", tiff_file(h, 0, 0), open_tiff},
        {"FITS, 13 rows held", fits_file(h, false, ramp(13)), open_fits},
        {"FITS planes, 13 rows of the first held", fits_file(h, true, ramp(13)), open_fits},
    };
    for (const auto &c : cases) expect_runs_agree(c, path);
    std::remove(path.c_str());
}

// A small file declaring 1 x 16,000,000 pixels (FITS 1 x 65,535), none of them
// held: the whole read costs what writing its rows costs (a few milliseconds
// for each 16 MB), not a pass through the reader for every row. The bound
// leaves a margin of some ten times that; a pass for every row took 0.3 to
// 2 s.
TEST(MissingRows, NarrowRowsPastTheEndCostWhatWritingThemCosts)
{
    const std::string path = ftest::tmp_path("missing_rows_cost");
    const uint32_t h = callcost::bounded ? 16000000 : 20000;
    const std::string hs = std::to_string(h);
    const reader_case cases[] = {
        {"BMP 24-bit", bmp_file(h, 24, ramp(4)), open_bmp},
        {"BMP 8-bit palette", bmp_file(h, 8, ramp(4)), open_bmp},
        {"BMP 8-bit palette top-down", bmp_file(h, 8, ramp(4), true), open_bmp},
        {"PGM", text_file("P5\n1 " + hs + "\n255\n", {}), open_pnm},
        {"PBM", text_file("P4\n1 " + hs + "\n", {}), open_pnm},
        {"TIFF uncompressed, strips past the end", tiff_file(h, 8192, 0, 8192), open_tiff},
        {"TIFF LZW strip broken off", tiff_file(h, 0, 0, 8192), open_tiff},
        {"TIFF LZW as planes", tiff_file(h, 0, 0, 8192), open_tiff3},
        // FITS axes end at 65535.
        {"FITS", fits_file(65535, false, {}), open_fits},
        {"FITS planes", fits_file(65535, true, {}), open_fits},
    };
    bytes buf;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t pending = 0, rows = 1;
        const double s = whole_read_seconds(c, path, &pending, &rows, buf);
        EXPECT_EQ(pending, static_cast<uint32_t>(QV_EDATA));
        // Every row alike: the first one's pixels throughout.
        // Every row alike past the second: the pixels of one row throughout.
        const size_t row = buf.size() / rows;
        for (size_t i = 2 * row; i < buf.size(); i += 4093) ASSERT_EQ(buf[i], buf[row + i % row]) << i;
        if (callcost::bounded) {
            EXPECT_LT(s, 0.002 + 0.004 * static_cast<double>(buf.size()) / 1e6) << buf.size() << " bytes";
        }
    }
    std::remove(path.c_str());
}

// The front end's read of such a file into a memory image: its copy takes runs
// of rows through the converter view, so the rows cost what writing them costs
// there too (a pass for every row took 0.8 to 2 s for 20 million rows).
TEST(MissingRows, FrontEndReadsOfRowsPastTheEndCostWhatWritingThemCosts)
{
    const std::string path = ftest::tmp_path("missing_rows_front.bmp");
    const uint32_t h = callcost::bounded ? 16000000 : 20000;
    ftest::write_file(path, bmp_file(h, 24, ramp(4)));
    bytes px(size_t{h} * 3, 0xA5);
    qvimage img;
    const qvxy dims{1, static_cast<int32_t>(h)};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0), 0);
    int r = 0;
    const callcost::cost cost = callcost::of([&] { r = qvio8_bmpread(nullptr, &img, nullptr, path.c_str(), nullptr, 0); });
    EXPECT_EQ(r, QV_EDATA);
    // The one row held is the last; the others are zeros.
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[px.size() / 2], 0);
    EXPECT_EQ(px[px.size() - 3], 2);
    if (callcost::bounded) {
        EXPECT_LT(cost.cpu_seconds, 0.002 + 0.004 * static_cast<double>(px.size()) / 1e6);
    }
    std::remove(path.c_str());
}
