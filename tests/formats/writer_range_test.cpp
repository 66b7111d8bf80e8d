// The writers' sample range: an element may hold more than its bits in use
// (a conversion that keeps values at their own bits leaves them there), and
// every writer stores such an element as the largest value its file declares
// (maxval, BitsPerSample, DATAMAX, the last palette entry), never as its low
// bits. Checked by netpbm, ImageMagick, ffmpeg and astropy reading the files
// back, and by our own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "file_test_util.hpp"
#include "qv_avi.h"
#include "qv_bmp.h"
#include "qv_copy_ops.h"
#include "qv_fileinfo.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_pcx.h"
#include "qv_pnm.h"
#include "qv_tiff.h"

namespace {

using ftest::bytes;
using values = std::vector<uint32_t>;

// An image of one row per copy of vals (each row the values rotated by its
// index), each pixel `pixies` elements of `elem` bytes.
struct test_image {
    int w, h, pixies, pixtype, bits, elem;
    bytes data;
    values vals;  // every element in row order
    test_image(const values &v, int pixies_, int pixtype_, int bits_, int rows = 2)
        : w(0), h(rows), pixies(pixies_), pixtype(pixtype_), bits(bits_)
    {
        elem = pixtype == QVIM_UINT8 ? 1 : pixtype == QVIM_UINT16 ? 2 : 4;
        w = static_cast<int>((v.size() + pixies - 1) / pixies);
        const size_t row = size_t(w) * pixies;
        for (int y = 0; y < h; ++y)
            for (size_t i = 0; i < row; ++i) vals.push_back(v[(i + y) % v.size()]);
        data.resize(vals.size() * elem);
        for (size_t i = 0; i < vals.size(); ++i) {
            const uint32_t x = vals[i];
            if (elem == 1) data[i] = static_cast<uint8_t>(x);
            else if (elem == 2) { const uint16_t t = static_cast<uint16_t>(x); std::memcpy(&data[2 * i], &t, 2); }
            else std::memcpy(&data[4 * i], &x, 4);
        }
    }
    qvimage image()
    {
        qvimage img;
        qvxy dims{w, h};
        const int hint = pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY;
        EXPECT_EQ(qvimage_memory(&img, data.data(), &dims, 0, pixtype, bits, pixies, hint, 0), 0);
        return img;
    }
    qvimage3 image3()
    {
        qvimage3 img;
        qvxyz dims{w, h, 1};
        const int hint = pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY;
        EXPECT_EQ(qvimage3_memory(&img, data.data(), &dims, 0, pixtype, bits, pixies, hint, 0), 0);
        return img;
    }
    // What the file must hold: each element held at 2^bits - 1.
    values limited() const
    {
        const uint32_t top = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
        values r;
        for (uint32_t x : vals) r.push_back(std::min(x, top));
        return r;
    }
};

// Values that tell a limit from the low bits: in range, at the limit, just
// above, with low bits 0 above (stored as 0 by a writer that masks), and the
// element's largest value.
values probe_values(int bits, int elem)
{
    const uint64_t top = (uint64_t{1} << bits) - 1;
    const uint64_t emax = elem == 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * elem)) - 1;
    values v = {0, 1, static_cast<uint32_t>(top / 2), static_cast<uint32_t>(top)};
    for (uint64_t x : {top + 1, top + 2, 2 * (top + 1), top + 1 + top / 2, emax})
        if (x <= emax) v.push_back(static_cast<uint32_t>(x));
    return v;
}

// Elements of es bytes as values.
values to_values(const bytes &b, int es)
{
    values r;
    for (size_t i = 0; i + es <= b.size(); i += es) {
        uint32_t x = 0;
        if (es == 1) x = b[i];
        else if (es == 2) { uint16_t t; std::memcpy(&t, &b[i], 2); x = t; }
        else std::memcpy(&x, &b[i], 4);
        r.push_back(x);
    }
    return r;
}

// Element values of a whole image read through its slots.
values elements(qvimage *img)
{
    bool ok = false;
    const bytes b = ftest::read_all(img, &ok);
    EXPECT_TRUE(ok);
    return to_values(b, img->facts.elemsize);
}

// The samples of a plain netpbm image (P1, P2, P3) and its maxval (1 for P1,
// whose 1 is black: given here as 0, white as 1, as our images hold them).
struct plain {
    uint32_t maxval = 0;
    values v;
};
plain parse_plain(const bytes &out)
{
    plain p;
    std::string s(out.begin(), out.end());
    if (s.size() < 2 || s[0] != 'P') return p;
    const char kind = s[1];
    size_t at = 2;
    auto number = [&](uint32_t *x) {
        while (at < s.size() && (std::isspace(static_cast<unsigned char>(s[at])) || s[at] == '#')) {
            if (s[at] == '#') while (at < s.size() && s[at] != '\n') ++at;
            else ++at;
        }
        if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at]))) return false;
        uint64_t n = 0;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) n = n * 10 + uint64_t(s[at++] - '0');
        *x = static_cast<uint32_t>(n);
        return true;
    };
    uint32_t w = 0, h = 0;
    if (!number(&w) || !number(&h)) return p;
    if (kind == '1') {
        p.maxval = 1;
        for (; at < s.size(); ++at)
            if (s[at] == '0' || s[at] == '1') p.v.push_back(s[at] == '0' ? 1 : 0);
        return p;
    }
    if (!number(&p.maxval)) return p;
    uint32_t x;
    while (number(&x)) p.v.push_back(x);
    return p;
}

// Tool samples of maxval m brought to the largest value top (ImageMagick
// gives 8 or 16 bits whatever the file's depth).
values rescaled(const plain &p, uint32_t top)
{
    values r;
    for (uint32_t x : p.v)
        r.push_back(p.maxval == top ? x : static_cast<uint32_t>((uint64_t{x} * top + p.maxval / 2) / p.maxval));
    return r;
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

plain tool_plain(const std::string &cmd)
{
    bool ok = false;
    const bytes out = ftest::run(cmd + " 2>/dev/null", &ok);
    EXPECT_TRUE(ok) << cmd;
    return parse_plain(out);
}

// netpbm refuses a sample above maxval, so its plain form is the check.
plain netpbm(const std::string &path) { return tool_plain("pnmtopnm -plain " + quoted(path)); }
plain magick(const std::string &path, int pixies)
{
    return tool_plain("convert " + quoted(path) + " -compress none " + (pixies == 3 ? "ppm:-" : "pgm:-"));
}

}  // namespace

// The case of a 12-bit image holding 5000: bit mode 'l' keeps a uint16 5000
// (and 65535) as it is in a 12-bit image, and cuts uint16 1000 to its low
// byte 232 in a uint8 one. Written as a 12-bit PGM, every sample above 4095 is
// 4095: netpbm takes the file, pamfile reports maxval 4095, and our reader
// gives 4095 back.
TEST(WriterRangeTools, TwelveBitPgmHoldsMaxval)
{
    ftest::need_tool("pamfile");
    ftest::need_tool("pnmtopnm");
    std::vector<uint16_t> src = {5000, 4095, 4096, 65535, 1000, 0};
    qvxy dims{6, 1};
    qvimage s;
    ASSERT_EQ(qvimage_memory(&s, src.data(), &dims, 0, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0), 0);
    for (int mode : {int('l'), 0}) {
        SCOPED_TRACE(mode);
        std::vector<uint16_t> d12(6);
        std::vector<uint8_t> d8(6);
        qvimage a, b;
        ASSERT_EQ(qvimage_memory(&a, d12.data(), &dims, 0, QVIM_UINT16, 12, 1, QVIM_HINT_GREY, 0), 0);
        ASSERT_EQ(qvimage_memory(&b, d8.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
        ASSERT_EQ(qvip8_copyconvert(nullptr, &s, &a, mode, 0, 0, 0), 0);
        ASSERT_EQ(qvip8_copyconvert(nullptr, &s, &b, mode, 0, 0, 0), 0);
        EXPECT_EQ(d12, src);
        EXPECT_EQ(d8, (std::vector<uint8_t>{136, 255, 0, 255, 232, 0}));

        const std::string path = ftest::tmp_path("twelve.pgm");
        ASSERT_EQ(qvio8_pgmwrite(nullptr, &a, path.c_str(), 12, 0, nullptr), 0);
        bool ok = false;
        const bytes info = ftest::run("pamfile " + quoted(path) + " 2>&1", &ok);
        EXPECT_TRUE(ok);
        EXPECT_NE(std::string(info.begin(), info.end()).find("maxval 4095"), std::string::npos)
            << std::string(info.begin(), info.end());
        const plain p = netpbm(path);
        EXPECT_EQ(p.maxval, 4095u);
        EXPECT_EQ(p.v, (values{4095, 4095, 4095, 4095, 1000, 0}));
        std::vector<uint16_t> back(6, 7);
        qvimage r;
        ASSERT_EQ(qvimage_memory(&r, back.data(), &dims, 0, QVIM_UINT16, 12, 1, QVIM_HINT_GREY, 0), 0);
        ASSERT_EQ(qvio8_pgmread(nullptr, &r, path.c_str(), 0, nullptr, 0), 0);
        EXPECT_EQ(back, (std::vector<uint16_t>{4095, 4095, 4095, 4095, 1000, 0}));
        std::remove(path.c_str());
    }
}

namespace {

// ---- writers, outside tools and our readers of the table tests -------------

using writer = int (*)(test_image &, const std::string &);
// What an outside tool reads, as values of the image's bits.
using reader = values (*)(const test_image &, const std::string &);
using ours_fn = values (*)(const std::string &);

int pgm(test_image &t, const std::string &p)
{
    qvimage img = t.image();
    return qvimage_pgmwrite(nullptr, &img, p.c_str(), nullptr, 0, 0, nullptr, 0, 0);
}
int pgm3(test_image &t, const std::string &p)
{
    qvimage3 img = t.image3();
    return qvimage_pgmwriteseq(nullptr, &img, p.c_str(), nullptr, 0, 0, nullptr, 0, 0);
}
template <int Compression>
int tiff(test_image &t, const std::string &p)
{
    qvimfileinfo rec{};
    rec.fmt.tiff.compression = Compression;
    qvimage img = t.image();
    return qvimage_tiffwrite(nullptr, &img, nullptr, p.c_str(), nullptr, 0, 0, &rec, 0, 0, 0);
}
int bmp(test_image &t, const std::string &p)
{
    qvimage img = t.image();
    return qvimage_bmpwrite(nullptr, &img, nullptr, p.c_str(), nullptr, 0, nullptr, 0, 0, 0);
}
int pcx(test_image &t, const std::string &p)
{
    qvimage img = t.image();
    return qvimage_pcxwrite(nullptr, &img, nullptr, p.c_str(), nullptr, 0, 0, 0);
}
int avi(test_image &t, const std::string &p)
{
    qvimfileinfo rec{};
    rec.fmt.avi.rate = 25;
    rec.fmt.avi.scale = 1;
    qvimage3 img = t.image3();
    return qvimage3_aviwrite(nullptr, &img, nullptr, p.c_str(), nullptr, 0, &rec, 0, 0, QVIM_AVI_KIND_AVI1);
}

uint32_t top_of(const test_image &t) { return static_cast<uint32_t>((uint64_t{1} << t.bits) - 1); }

// netpbm's samples (it refuses a sample above maxval).
values by_netpbm(const test_image &t, const std::string &p)
{
    const plain r = netpbm(p);
    EXPECT_EQ(r.maxval, top_of(t));
    return r.v;
}
// ImageMagick's levels, brought back to the image's bits.
values by_magick(const test_image &t, const std::string &p) { return rescaled(magick(p, t.pixies), top_of(t)); }
// The grey ramp the BMP writer makes without a palette image: entry i is
// i x 255 / (2^bits - 1), as ImageMagick reports it.
values by_bmp_ramp(const test_image &t, const std::string &p)
{
    const plain r = magick(p, 1);
    values v;
    for (uint32_t x : r.v) v.push_back(((r.maxval == 255 ? x : x / 257) * top_of(t) + 127) / 255);
    return v;
}
// The PCX writer's header palette without a palette image: entry i is
// i x 255 / (2^bits - 1), as netpbm's pcxtoppm reports it.
values by_pcx_ramp(const test_image &t, const std::string &p)
{
    const plain r = tool_plain("pcxtoppm " + quoted(p) + " | pnmtopnm -plain");
    EXPECT_EQ(r.maxval, 255u);
    values v;
    for (size_t i = 0; i < r.v.size(); i += 3) v.push_back((r.v[i] * top_of(t) + 127) / 255);
    return v;
}
// ffmpeg's palette indices.
values by_ffmpeg(const test_image &t, const std::string &p)
{
    bool ok = false;
    const bytes out = ftest::run("ffmpeg -v error -i " + quoted(p) + " -f rawvideo -pix_fmt pal8 - 2>/dev/null", &ok);
    EXPECT_TRUE(ok) << p;
    const size_t n = size_t(t.w) * t.h;
    values v;
    for (size_t i = 0; i < n && i < out.size(); ++i) v.push_back(out[i]);
    return v;
}

values pnm_ours(const std::string &p)
{
    qvimage3 img{};
    void *h = nullptr;
    values v;
    if (qvimage3_pgmread(&img, &h, p.c_str(), nullptr, 0, 0) != 0) return v;
    v = to_values(ftest::read_all3(&img), img.facts.elemsize);
    qvimage3_pgmreaddone(&img, &h);
    return v;
}
values tiff_ours(const std::string &p)
{
    qvimage img{};
    void *h = nullptr;
    values v;
    if (qvimage_tiffread(&img, nullptr, &h, p.c_str(), nullptr, 0, 0, 0) != 0) return v;
    v = elements(&img);
    qvimage_tiffreaddone(&img, nullptr, &h);
    return v;
}
// Palette files open as index images when a palette record is given.
values bmp_ours(const std::string &p)
{
    qvimage img{}, pal{};
    void *h = nullptr;
    values v;
    if (qvimage_bmpread(&img, &pal, &h, p.c_str(), nullptr, 0, 0, 0, 0) != 0) return v;
    v = elements(&img);
    qvimage_bmpreaddone(&img, &pal, &h);
    return v;
}
values avi_ours(const std::string &p)
{
    qvimage3 img{};
    qvimage pal{};
    void *h = nullptr;
    values v;
    if (qvimage3_aviread(&img, &pal, &h, p.c_str(), nullptr, 0, 0, 0, 0) != 0) return v;
    v = to_values(ftest::read_all3(&img), img.facts.elemsize);
    qvimage3_avireaddone(&img, &pal, &h);
    return v;
}

struct range_case {
    const char *name;
    const char *ext;
    int pixtype, bits, pixies;
    writer write;
    reader tool;   // null: no outside reader of this form
    ours_fn ours;  // null: the format has no pixel reader
};

// Writes each case's probe image and compares what the tool and our reader
// get back with the elements held at 2^bits - 1.
void check_cases(std::initializer_list<range_case> cases)
{
    for (const range_case &c : cases) {
        SCOPED_TRACE(c.name);
        const int elem = c.pixtype == QVIM_UINT8 ? 1 : c.pixtype == QVIM_UINT16 ? 2 : 4;
        test_image t(probe_values(c.bits, elem), c.pixies, c.pixtype, c.bits);
        const std::string path = ftest::tmp_path(std::string("range.") + c.ext);
        ASSERT_EQ(c.write(t, path), 0);
        const values want = t.limited();
        if (c.tool) {
            EXPECT_EQ(c.tool(t, path), want);
        }
        if (c.ours) {
            EXPECT_EQ(c.ours(path), want);
        }
        std::remove(path.c_str());
    }
}

}  // namespace

// PGM and PPM samples above maxval are stored as maxval, whatever the
// element (one-byte samples of 16-bit elements included); a PBM stores 0 as
// black and any other value as white.
TEST(WriterRangeTools, PnmSamplesHeldAtMaxval)
{
    ftest::need_tool("pnmtopnm");
    check_cases({
        {"pgm 4 of 8", "pgm", QVIM_UINT8, 4, 1, pgm, by_netpbm, pnm_ours},
        {"pgm 8 of 16", "pgm", QVIM_UINT16, 8, 1, pgm, by_netpbm, pnm_ours},
        {"pgm 15 of 16, all planes", "pgm", QVIM_UINT16, 15, 1, pgm3, by_netpbm, pnm_ours},
        {"ppm 6 of 8", "ppm", QVIM_UINT8, 6, 3, pgm, by_netpbm, pnm_ours},
        {"ppm 10 of 16", "ppm", QVIM_UINT16, 10, 3, pgm, by_netpbm, pnm_ours},
        {"pbm 1 of 8", "pbm", QVIM_UINT8, 1, 1, pgm, by_netpbm, pnm_ours},
        {"pbm 1 of 16", "pbm", QVIM_UINT16, 1, 1, pgm, by_netpbm, pnm_ours},
    });
}

// TIFF samples narrower than their elements are held at BitsPerSample's
// largest value, packed or compressed (LZW, PackBits, predictive coding, whose
// samples take one byte up to 8 bits and two above, whatever the element).
TEST(WriterRangeTools, TiffSamplesHeldAtBitsPerSample)
{
    ftest::need_tool("convert");
    check_cases({
        {"4 of 8", "tif", QVIM_UINT8, 4, 1, tiff<1>, by_magick, tiff_ours},
        {"12 of 16", "tif", QVIM_UINT16, 12, 1, tiff<1>, by_magick, tiff_ours},
        {"12 of 16 LZW", "tif", QVIM_UINT16, 12, 1, tiff<5>, by_magick, tiff_ours},
        {"10 of 16 RGB PackBits", "tif", QVIM_UINT16, 10, 3, tiff<32773>, by_magick, tiff_ours},
        {"2 of 8 RGB LZW", "tif", QVIM_UINT8, 2, 3, tiff<5>, by_magick, tiff_ours},
        {"12 of 16 predictive", "tif", QVIM_UINT16, 12, 1, tiff<32885>, nullptr, tiff_ours},
        {"7 of 16 predictive", "tif", QVIM_UINT16, 7, 1, tiff<32885>, nullptr, tiff_ours},
        {"5 of 16 RGB predictive", "tif", QVIM_UINT16, 5, 3, tiff<32885>, nullptr, tiff_ours},
        {"11 of 32 predictive", "tif", QVIM_UINT32, 11, 1, tiff<32885>, nullptr, tiff_ours},
        {"8 of 32 predictive", "tif", QVIM_UINT32, 8, 1, tiff<32885>, nullptr, tiff_ours},
        {"20 of 32", "tif", QVIM_UINT32, 20, 1, tiff<1>, nullptr, tiff_ours},
    });
}

// BMP and PCX palette files: an index above the palette's last entry is that
// entry.
TEST(WriterRangeTools, BmpPcxIndicesHeldAtTheLastEntry)
{
    ftest::need_tool("convert");
    ftest::need_tool("pcxtoppm");
    ftest::need_tool("pnmtopnm");
    check_cases({
        {"bmp 1", "bmp", QVIM_UINT8, 1, 1, bmp, by_bmp_ramp, bmp_ours},
        {"bmp 4", "bmp", QVIM_UINT8, 4, 1, bmp, by_bmp_ramp, bmp_ours},
        {"pcx 1", "pcx", QVIM_UINT8, 1, 1, pcx, by_pcx_ramp, nullptr},
        {"pcx 2", "pcx", QVIM_UINT8, 2, 1, pcx, by_pcx_ramp, nullptr},
        {"pcx 4", "pcx", QVIM_UINT8, 4, 1, pcx, by_pcx_ramp, nullptr},
    });
}

// AVI palette frames likewise (ffmpeg reads the 4-bit frames as indices).
TEST(WriterRangeTools, AviIndicesHeldAtTheLastEntry)
{
    ftest::need_tool("ffmpeg");
    check_cases({
        {"avi 1", "avi", QVIM_UINT8, 1, 1, avi, nullptr, avi_ours},
        {"avi 4", "avi", QVIM_UINT8, 4, 1, avi, by_ffmpeg, avi_ours},
    });
}

// FITS: DATAMAX is 2^bits - 1, and no stored element is above it, as astropy
// reads the files (uint8, uint16 and uint32 elements with fewer bits in use,
// planes and interleaved); our reader gives the same elements back.
TEST(WriterRangeTools, FitsDataWithinDatamax)
{
    const char *python = "/usr/bin/python3";
    ftest::need_tool(python);
    struct row {
        int pixtype, bits, pixies, interleaved;
    } rows[] = {
        {QVIM_UINT8, 5, 1, 0}, {QVIM_UINT16, 12, 1, 0}, {QVIM_UINT16, 15, 3, 1}, {QVIM_UINT32, 20, 3, 0},
    };
    std::string args, want;
    std::vector<std::string> paths;
    for (const row &c : rows) {
        const int elem = c.pixtype == QVIM_UINT8 ? 1 : c.pixtype == QVIM_UINT16 ? 2 : 4;
        // Four rows: more than the components, so that the reader takes the
        // interleaved layout back as such.
        test_image t(probe_values(c.bits, elem), c.pixies, c.pixtype, c.bits, 4);
        const std::string path = ftest::tmp_path("range" + std::to_string(paths.size()) + ".fits");
        qvimfileinfo rec{};
        rec.fmt.fits.interleaved = static_cast<uint8_t>(c.interleaved);
        qvimage img = t.image();
        ASSERT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &rec), 0);
        const values lim = t.limited();
        // Our reader: the elements, in the image's order.
        qvimage back{};
        void *h = nullptr;
        ASSERT_EQ(qvimage_fitsread(&back, nullptr, &h, path.c_str(), nullptr, 0, 0), 0);
        EXPECT_EQ(elements(&back), lim) << path;
        qvimage_fitsreaddone(&back, nullptr, &h);
        // astropy: DATAMAX, then the largest and smallest element, and their sum.
        uint64_t sum = 0;
        for (uint32_t x : lim) sum += x;
        const uint32_t top = static_cast<uint32_t>((uint64_t{1} << c.bits) - 1);
        want += std::to_string(top) + " " + std::to_string(*std::max_element(lim.begin(), lim.end())) + " 0 " +
                std::to_string(sum) + "\n";
        args += " " + quoted(path);
        paths.push_back(path);
    }
    const std::string script = R"PY(
import sys
from astropy.io import fits
for p in sys.argv[1:]:
    with fits.open(p) as f:
        d = f[0].data.astype("int64")
        print(int(f[0].header["DATAMAX"]), int(d.max()), int(d.min()), int(d.sum()))
)PY";
    const std::string spath = ftest::tmp_path("range.py");
    ftest::write_file(spath, bytes(script.begin(), script.end()));
    bool ok = false;
    const bytes out = ftest::run(std::string(python) + " " + quoted(spath) + args + " 2>&1", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
    for (const std::string &p : paths) std::remove(p.c_str());
    std::remove(spath.c_str());
}

// A TIFF ColorMap from a palette of 4 bits in use: a colour above 15 is full
// intensity (65535), as 15 is, not the scaled value of its low bits.
TEST(WriterRangeTools, ColorMapHeldAtFullIntensity)
{
    ftest::need_tool("tiffinfo");
    bytes index = {0, 1, 2, 3};
    qvimage img = ftest::mem_image(index, 4, 1, QVIM_UINT8, 4, 1, QVIM_HINT_GREY);
    bytes colours(16 * 3, 0);
    const uint8_t first[] = {15, 16, 5, 200, 31, 0};  // entries 0 and 1, red first
    std::memcpy(colours.data(), first, sizeof first);
    qvimage pal = ftest::mem_image(colours, 16, 1, QVIM_UINT8, 4, 3, QVIM_HINT_RGB);
    const std::string path = ftest::tmp_path("range_map.tif");
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &img, &pal, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    bool ok = false;
    const bytes out = ftest::run("tiffinfo -c " + quoted(path) + " 2>&1", &ok);
    const std::string s(out.begin(), out.end());
    EXPECT_TRUE(ok) << s;
    EXPECT_NE(s.find("0: 65535 65535 21845\n"), std::string::npos) << s;
    EXPECT_NE(s.find("1: 65535 65535     0\n"), std::string::npos) << s;
    std::remove(path.c_str());
}
