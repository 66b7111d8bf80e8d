// The PostScript encoder checked by Ghostscript: pages rendered at one point a pixel
// equal the image, the bounding box device finds the picture where the header says,
// and Ghostscript's own PCL writer decodes through the test PCL reader.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "qv_halftone.h"
#include "qv_curves.h"
#include "qv_image.h"
#include "print_decoders.hpp"
#include "print_test_support.hpp"
#include "tool_support.hpp"

namespace {

using namespace print_test;
namespace pd = print_decode;

// The process id keeps test programs running side by side apart. Names repeat within one process,
// so the tests remove their files before the next use.
std::string tmp_path(const std::string &name)
{
    const char *dir = std::getenv("QV_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/print_" + std::to_string(::getpid()) + "_" + name;
}

// The shell looks gs up and answers 0 when it is found. Both outputs are discarded to keep the
// test log quiet.
bool have_gs() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

void write_file(const std::string &path, const bytes &b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}
// A file that cannot be opened comes back as empty bytes, not as an error. read_pgm then finds no
// magic and returns an empty image.
bytes read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs gs on an EPS file; its stderr (where the bbox device reports) is returned.
int gs(const std::string &args, std::string *err = nullptr)
{
    const std::string e = tmp_path("gs.err");
    // BATCH makes gs leave after the last file and NOPAUSE keeps it from waiting for a key between
    // pages; without them the test could hang. The arguments go through the shell unquoted, so
    // paths must not contain spaces.
    const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE " + args + " 2>" + e + " >/dev/null";
    // The result is the raw status from system(), not the exit code itself, so callers compare it
    // with 0 and nothing else.
    const int rc = std::system(cmd.c_str());
    if (err) {
        bytes b = read_file(e);
        err->assign(b.begin(), b.end());
    }
    std::remove(e.c_str());
    return rc;
}

// Zero sizes and no pixels stand for a file that could not be read; the size checks in the tests
// then fail before a pixel is touched.
struct grey {
    int w = 0, h = 0;
    bytes px;
};
grey read_pgm(const std::string &path)
{
    grey g;
    const bytes b = read_file(path);
    // P5, width, height, maxval, separated by white space and comment lines.
    size_t i = 0;
    // Starts over after each comment line, because more white space or another comment may follow
    // it. It stops on the white space behind the token without consuming it.
    auto token = [&]() {
        std::string t;
        for (;;) {
            while (i < b.size() && std::isspace(b[i])) ++i;
            if (i < b.size() && b[i] == '#') {
                while (i < b.size() && b[i] != '\n') ++i;
                continue;
            }
            break;
        }
        while (i < b.size() && !std::isspace(b[i])) t += char(b[i++]);
        return t;
    };
    // The declarations run from left to right, so the tokens are taken in file order.
    const std::string magic = token(), ws = token(), hs = token(), ms = token();
    if (magic != "P5" || ms != "255") return grey{};
    g.w = std::atoi(ws.c_str());
    g.h = std::atoi(hs.c_str());
    // Exactly one white space byte separates the maximum value from the pixels. Skipping more
    // would eat pixels whose value happens to be a white space code.
    const size_t off = i + 1, n = size_t(g.w) * size_t(g.h);
    if (b.size() < off + n) return grey{};
    g.px.assign(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
    return g;
}

// Renders an EPS stream at 72 dpi cropped to its bounding box.
grey render(const bytes &eps)
{
    const std::string in = tmp_path("x.eps"), out = tmp_path("x.pgm");
    write_file(in, eps);
    // At 72 dpi a point is a pixel, and the crop makes the page as large as the bounding box.
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_EQ(gs("-dEPSCrop -r72 -sDEVICE=pgmraw -o " + out + " " + in), 0);
    grey g = read_pgm(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return g;
}

bytes encode_ps(const printer_parms &p, const bytes &img)
{
    // The room is far above the two hex digits and line breaks that a pixel needs, with 4096 bytes
    // on top for the header and the ending.
    return run_stage(print_test::ps, p, img, 0, 0, 64 * img.size() + 4096).out;
}

// Size and offset stay at zero, which places the picture at the origin with one point a pixel.
// That default is what lets render() return the image in its own size.
printer_parms ps_parms(int w, int h, int bits)
{
    printer_parms p{};
    p.width = w;
    p.height = h;
    p.word11 = bits;
    return p;
}

TEST(PrintGhostscript, PagesRenderAsTheImage)
{
    if (!have_gs()) return tooltest::missing_tool("ghostscript");
    // A width of 45 leaves 3 padding bits in the last byte of a one bit row, so a renderer reading
    // rows out of step would show up.
    const int w = 45, h = 23;
    bytes img = random_bytes(size_t(w) * h, 11);
    // 8 bits: each grey within 1 (the renderer moves some levels by one).
    grey g = render(encode_ps(ps_parms(w, h, 8), img));
    ASSERT_EQ(g.w, w);
    ASSERT_EQ(g.h, h);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_NEAR(g.px[i], img[i], 1) << i;
    // 1 bit: exact, white from 128 up.
    g = render(encode_ps(ps_parms(w, h, 1), img));
    ASSERT_EQ(g.px.size(), img.size());
    for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(g.px[i], img[i] >= 128 ? 255 : 0) << i;
}

// Through the driver: the page is the halftone stage alone on the gamma-mapped image.
TEST(PrintGhostscript, PrintedPagesRenderAsTheHalftone)
{
    if (!have_gs()) return tooltest::missing_tool("ghostscript");
    const int w = 40, h = 26;
    bytes px = random_bytes(size_t(w) * h, 4);
    // Adds a ramp from left to right to the noise. The largest value is 255 / 3 + 39 * 4 = 241, so
    // nothing wraps around in a byte.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y * w + x)] = uint8_t(px[size_t(y * w + x)] / 3 + x * 4);
    qvimage img{};
    const qvxy dims{w, h};
    ASSERT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    uint8_t lut[256];
    // The same gamma as in the print parameters below, applied by hand, so the expected page
    // starts from the values the driver should feed to its halftone stage.
    pflut8_gamma(lut, 0.8);
    bytes mapped(px.size());
    for (size_t i = 0; i < px.size(); ++i) mapped[i] = lut[px[i]];
    // Holds both ways to ask for a method: name and parameter for the driver, functions and param
    // for calling the stage directly. The two numbers need not match: threshold uses 110 in both
    // places, screen 1000 for the driver and 7 for the stage.
    struct method_case {
        const char *method;
        float parameter;
        int (*init)(void **, const halftone_parms *);
        int (*enc)(void *, stage_cursor *, stage_cursor *);
        void (*done)(void **);
        int param;
    };
    for (const method_case &c : {method_case{"threshold", 110, i2tonet_stateinit, i2tonet_encode, i2tonet_statedone, 110},
                                 method_case{"screen", 1000, i2tonep_stateinit, i2tonep_encode, i2tonep_statedone, 7}}) {
        print_parms p{};
        p.orientation = 'l';  // ignored
        p.gamma = 0.8f;
        p.method = c.method;
        p.parameter = c.parameter;
        p.printer = "postscript";
        bytes eps;
        // Collects the stream piece by piece in the vector passed as the last argument of
        // qvio8_print. It returns 0 to report success.
        auto write = [](void *u, const uint8_t *b, size_t n) {
            static_cast<bytes *>(u)->insert(static_cast<bytes *>(u)->end(), b, b + n);
            return 0;
        };
        ASSERT_EQ(qvio8_print(nullptr, &img, &p, write, &eps), 0);
        const halftone_parms hp{w, h, c.param};
        void *st = nullptr;
        ASSERT_EQ(c.init(&st, &hp), 0);
        const bytes want = stage_test::run(st, c.enc, mapped, size_t(w), 0, mapped.size()).out;
        c.done(&st);
        const grey g = render(eps);
        ASSERT_EQ(g.w, w) << c.method;
        ASSERT_EQ(g.h, h);
        // No tolerance is needed here: a halftoned page should come back exactly, unlike the grey
        // levels above.
        EXPECT_EQ(g.px, want) << c.method;
    }
}

// The drawn rectangle is the translate and scale of the header, inside its box.
TEST(PrintGhostscript, BoundingBoxHoldsThePicture)
{
    if (!have_gs()) return tooltest::missing_tool("ghostscript");
    struct placement {
        float left, top, width, height;
    };
    // One placement with all four values set, one with none, and one with a width but no height,
    // so that the fallback for a zero size is tried for each direction alone.
    for (const placement &pl : {placement{1, 2, 3, 1.5f}, placement{0, 0, 0, 0}, placement{0.3f, 0, 2.2f, 0}}) {
        const int w = 20, h = 10;
        printer_parms p = ps_parms(w, h, 8);
        p.word7.f = pl.width;
        p.word8.f = pl.height;
        p.word9.f = pl.left;
        p.word10 = pl.top;
        // All pixels are black, so the whole rectangle leaves ink and the bbox device reports its
        // full extent.
        const bytes eps = encode_ps(p, bytes(size_t(w) * h, 0));
        const std::string in = tmp_path("b.eps");
        write_file(in, eps);
        std::string err;
        ASSERT_EQ(gs("-sDEVICE=bbox " + in, &err), 0);
        std::remove(in.c_str());
        double x0, y0, x1, y1;
        const size_t at = err.find("%%HiResBoundingBox:");
        ASSERT_NE(at, std::string::npos) << err;
        // In a scanf format %% stands for one percent sign, so four are needed for the two in the
        // text.
        ASSERT_EQ(std::sscanf(err.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4);
        auto pts = [](float cm) { return double(72.0f * cm) / 2.54; };
        const double tx = pts(pl.left), ty = pts(pl.top);
        // A size of 0 means one point a pixel, so the expected extent falls back to w or h.
        // Offsets have no such case, as 0 is simply the origin.
        const double sx = pl.width ? pts(pl.width) : w, sy = pl.height ? pts(pl.height) : h;
        EXPECT_NEAR(x0, tx, 0.01);
        EXPECT_NEAR(y0, ty, 0.01);
        EXPECT_NEAR(x1, tx + sx, 0.01);
        EXPECT_NEAR(y1, ty + sy, 0.01);
        int bx0, by0, bx1, by1;
        const std::string text(eps.begin(), eps.end());
        ASSERT_EQ(std::sscanf(text.c_str() + text.find("%%BoundingBox:"), "%%%%BoundingBox: %d %d %d %d", &bx0, &by0,
                              &bx1, &by1),
                  4);
        // The whole number box has to hold the picture, yet lie less than one point outside it.
        // For the first placement x runs from 28.35 to 113.39 and the box from 28 to 114. The 0.01
        // allows for rounding in the figures gs prints.
        EXPECT_LE(bx0, x0);
        EXPECT_LE(by0, y0);
        EXPECT_GE(bx1 + 0.01, x1);
        EXPECT_GE(by1 + 0.01, y1);
        EXPECT_GT(bx0 + 1, x0);
        EXPECT_LT(bx1 - 1, x1);
    }
}

// Ghostscript's PCL writer, at one dot a pixel inside the printable area, decodes with
// the test reader to the bitmap that was drawn.
TEST(PrintGhostscript, PclReaderReadsARealWriter)
{
    if (!have_gs()) return tooltest::missing_tool("ghostscript");
    const int w = 61, h = 37;
    bytes img = random_bytes(size_t(w) * h, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The black frame makes the extent of the dots equal to the image size, whatever the
            // random pixels are. Rows 21 to 25 are blank apart from it.
            uint8_t &v = img[size_t(y * w + x)];
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) v = 0;  // a frame marks the extent
            else if (y > 20 && y < 26) v = 255;                       // blank rows inside
        }
    printer_parms p = ps_parms(w, h, 1);
    // 61 pixels become 61 / 150 inch, so each covers one dot at 150 dpi. The offsets of 2.54 cm
    // are one inch, or 150 dots, from the page edges.
    p.word7.f = float(w * 2.54 / 150);
    p.word8.f = float(h * 2.54 / 150);
    p.word9.f = 2.54f;
    p.word10 = 2.54f;
    const std::string in = tmp_path("l.eps"), out = tmp_path("l.pcl");
    write_file(in, encode_ps(p, img));
    ASSERT_EQ(gs("-sDEVICE=ljetplus -r150 -o " + out + " " + in), 0);
    const bytes pcl = read_file(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    const auto pg = pd::read_pcl(pcl);
    ASSERT_TRUE(pg.ok);
    EXPECT_EQ(pg.compression, 0);
    EXPECT_GE(pg.raster_starts, 1);
    // Rows may differ in length, so the longest one sets the width for unpacking.
    size_t width = 0;
    for (auto &r : pg.rows) width = std::max(width, r.size() * 8);
    const pd::bitmap page = pd::unpack(pg.rows, width);
    // The dots' extent, then the bitmap inside it.
    long top = -1, bottom = -1, left = long(width), right = -1;
    for (size_t y = 0; y < page.size(); ++y)
        for (size_t x = 0; x < width; ++x)
            if (page[y][x]) {
                if (top < 0) top = long(y);
                bottom = long(y);
                left = std::min(left, long(x));
                right = std::max(right, long(x));
            }
    ASSERT_EQ(bottom - top + 1, h);
    ASSERT_EQ(right - left + 1, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(page[size_t(top + y)][size_t(left + x)], img[size_t(y * w + x)] < 128 ? 1 : 0) << x << "," << y;
}

}  // namespace
