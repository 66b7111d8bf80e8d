// Test patterns and colour charts: bars against ffmpeg's bars, the checkers against their
// tables through an independently derived NTSC matrix, the chart tables against the reference
// files they were taken from, the gamut chart against the primaries' triangle, staircases,
// ramps and the wheel over every pixel type, windows away from the origin, errors and abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qv_image.h"
#include "qv_status.h"
#include "qv_test_pattern.h"
#include "tool_support.hpp"

namespace {

// A memory image of any element type, 1-4 pixies; real images get the maximum 200 so that
// a value written as a fraction of 1 shows.
struct timg {
    int type, bits, pixies, w, h;
    // px owns the pixels and img refers to them, so px must keep its size after construction, and
    // a copied timg would still have its img refer to the source's buffer.
    std::vector<unsigned char> px;
    qvimage img{};
    timg(int type_, int bits_, int pixies_, int w_, int h_) : type(type_), bits(bits_), pixies(pixies_), w(w_), h(h_)
    {
        // Rows are packed without padding, which index() depends on.
        px.assign(static_cast<size_t>(w) * h * pixies * qvimdatasize(type), 0);
        const qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, 0, type, bits, pixies, pixies == 3 ? QVIM_HINT_RGB : 0, 0), 0);
        if (real()) img.data.place.maximum = 200.0f;
    }
    bool real() const { return type == QVIM_FLOAT || type == QVIM_DOUBLE; }
    // The value that stands for full brightness: 1023 for 10 bits, 4294967295 for 32 bits, and the
    // maximum of 200 for real images, whose bits are 0.
    double full() const { return real() ? 200.0 : bits >= 32 ? 4294967295.0 : std::ldexp(1.0, bits) - 1; }
    // Counts elements, not bytes: in an image 40 wide with 3 pixies, component 1 of pixel (2, 1)
    // is (40 + 2) * 3 + 1 = 127. Callers multiply by the element size.
    size_t index(int x, int y, int k) const { return (static_cast<size_t>(y) * w + x) * pixies + k; }
    // Takes image coordinates, not window ones. The bytes are copied out with memcpy because px is
    // a byte buffer and must not be read through a wider pointer type; a double holds each of the
    // integer types exactly.
    double at(int x, int y, int k = 0) const
    {
        const unsigned char *p = px.data() + index(x, y, k) * qvimdatasize(type);
        switch (type) {
        case QVIM_UINT8: return *p;
        case QVIM_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case QVIM_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        case QVIM_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
        default: { double v; std::memcpy(&v, p, 8); return v; }
        }
    }
    // Writes every pixel of the image whatever the window is, so that a later check can tell
    // untouched pixels by their marker.
    void set_all(double v)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < pixies; ++k) {
                    unsigned char *p = px.data() + index(x, y, k) * qvimdatasize(type);
                    switch (type) {
                    case QVIM_UINT8: *p = static_cast<uint8_t>(v); break;
                    case QVIM_UINT16: { uint16_t u = static_cast<uint16_t>(v); std::memcpy(p, &u, 2); break; }
                    case QVIM_UINT32: { uint32_t u = static_cast<uint32_t>(v); std::memcpy(p, &u, 4); break; }
                    case QVIM_FLOAT: { float f = static_cast<float>(v); std::memcpy(p, &f, 4); break; }
                    default: std::memcpy(p, &v, 8); break;
                    }
                }
    }
    // The first corner is inside the window and the second just outside it, as the loops over x0
    // <= x < x1 in the tests assume.
    void window(int x0, int y0, int x1, int y1) { EXPECT_EQ(qvimage_setwind(&img, x0, y0, x1, y1), 0); }
};

struct ptype {
    int type, bits;
};
// The 10-bit entry sits in a 16-bit element, so code that scales to the element's range instead of
// the image's bits gives 65535 where 1023 is expected.
const ptype kTypes[] = {{QVIM_UINT8, 8}, {QVIM_UINT16, 10}, {QVIM_UINT16, 16}, {QVIM_UINT32, 32},
                        {QVIM_FLOAT, 0}, {QVIM_DOUBLE, 0}};
// Labels failure messages with the type's number and its bits.
std::string name(const ptype &t) { return std::to_string(t.type) + "/" + std::to_string(t.bits); }

// Draws on a w x h image of the type, 3 pixies, with the window (x0, y0)-(x1, y1); checks
// that the window is restored and the pixels outside it keep the marker 7.
struct drawn : timg {
    int x0, y0, x1, y1, status;
    drawn(const ptype &t, int w_, int h_, int mode, int param, int ax, int ay, int bx, int by, int pix = 3)
        : timg(t.type, t.bits, pix, w_, h_), x0(ax), y0(ay), x1(bx), y1(by)
    {
        // The marker has to be in place before drawing, as outside_untouched() compares against
        // it. The status is stored rather than checked, because some tests accept an error while
        // the window and marker checks still hold.
        set_all(7);
        window(x0, y0, x1, y1);
        status = qvip8_testpattern(nullptr, &img, mode, param);
        EXPECT_EQ(img.window.nw.x, x0);
        EXPECT_EQ(img.window.nw.y, y0);
        EXPECT_EQ(img.window.se.x, x1);
        EXPECT_EQ(img.window.se.y, y1);
        outside_untouched();
    }
    // A separate void method because gtest's ASSERT macros return from the function they are in,
    // which a constructor does not permit. The first stray pixel ends the scan and marks the test
    // as failed.
    void outside_untouched() const
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
                for (int k = 0; k < pixies; ++k) ASSERT_EQ(at(x, y, k), 7) << x << "," << y;
            }
    }
    // Window-relative access.
    double v(int x, int y, int k) const { return at(x0 + x, y0 + y, k); }
    // Size of the window, not of the image; the expected layouts are computed from these two.
    int W() const { return x1 - x0; }
    int H() const { return y1 - y0; }
};

// Windows: the whole image, and one away from the origin.
struct wind {
    // Image size, then the window corners with x1 and y1 exclusive.
    int w, h, x0, y0, x1, y1;
};

// ---- colour science, derived here from the primaries -------------------------------------------

using mat = std::array<std::array<double, 3>, 3>;

mat inverse(const mat &m)
{
    // Adjugate divided by the determinant. A, B and C are the cofactors of the first row and serve
    // both for the determinant and as the first column of the result. The matrix must not be
    // singular, since det is a divisor.
    const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
                 h = m[2][1], i = m[2][2];
    const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g, det = a * A + b * B + c * C;
    return mat{{{A / det, (c * h - b * i) / det, (b * f - c * e) / det},
                {B / det, (a * i - c * g) / det, (c * d - a * f) / det},
                {C / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// XYZ to linear RGB of the NTSC (1953) primaries with illuminant C.
const mat &ntsc()
{
    // Built on the first call and shared afterwards; a function-local static is initialised once.
    static const mat m = [] {
        const double xp[3] = {0.67, 0.21, 0.14}, yp[3] = {0.33, 0.71, 0.08};
        mat P;
        // Column k is the XYZ of primary k scaled to Y = 1: X = x / y and Z = (1 - x - y) / y. Red
        // gets X = 0.67 / 0.33, about 2.03.
        for (int k = 0; k < 3; ++k) {
            P[0][k] = xp[k] / yp[k];
            P[1][k] = 1;
            P[2][k] = (1 - xp[k] - yp[k]) / yp[k];
        }
        const double wx = 0.310063, wy = 0.316158;
        // The white point in XYZ, also at Y = 1.
        const double Wt[3] = {wx / wy, 1, (1 - wx - wy) / wy};
        const mat Pi = inverse(P);
        mat M;
        // The inverse of P applied to the white gives the amount of each primary needed to make
        // it. Scaling the columns by those amounts makes RGB (1, 1, 1) land on the white.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                M[r][k] = P[r][k] * (Pi[k][0] * Wt[0] + Pi[k][1] * Wt[1] + Pi[k][2] * Wt[2]);
        // M leads from RGB to XYZ, so its inverse is the direction wanted here.
        return inverse(M);
    }();
    return m;
}

// The result is linear and unclamped: colours outside the primaries' triangle get negative
// components and bright ones exceed 1. The chart tests clamp it, while the gamut test needs the
// raw values to decide what is drawn.
std::array<double, 3> to_rgb(double X, double Y, double Z)
{
    const mat &m = ntsc();
    return {m[0][0] * X + m[0][1] * Y + m[0][2] * Z, m[1][0] * X + m[1][1] * Y + m[1][2] * Z,
            m[2][0] * X + m[2][1] * Y + m[2][2] * Z};
}

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// ---- the committed tables, read from their source file --------------------------------------------

std::vector<std::array<int, 3>> committed(const std::string &table)
{
    // A file that cannot be opened yields no rows, so callers check the row count before they
    // index.
    std::ifstream f(std::string(QV_TEST_SOURCE_DIR) + "/../regions/colour_chart_data.cpp");
    std::string line;
    std::vector<std::array<int, 3>> rows;
    bool inside = false;
    while (std::getline(f, line)) {
        if (!inside) {
            // The leading space and the bracket pin the whole name, so ColorChecker does not match
            // ColorCheckerDC or ColorCheckerXYZ. Asking for the opening brace on the same line
            // passes over plain declarations.
            inside = line.find(" " + table + "[") != std::string::npos && line.find("= {") != std::string::npos;
            continue;
        }
        // rfind with position 0 tests only the start of the line, so the table ends at a closing
        // brace in the first column.
        if (line.rfind("};", 0) == 0) break;
        std::array<int, 3> r;
        // Expects one row of three integers per line; lines of another form are skipped. The blank
        // at the start of the format accepts any indentation, or none.
        if (std::sscanf(line.c_str(), " {%d, %d, %d}", &r[0], &r[1], &r[2]) == 3) rows.push_back(r);
    }
    return rows;
}

const std::string kRef = "/usr/share/color/argyll/ref/";

// (uint16)(v * 100.0), the product truncated in double.
int scaled(const std::string &s) { return static_cast<int>(std::strtod(s.c_str(), nullptr) * 100.0); }

}  // namespace

// ---- tables ----------------------------------------------------------------------------------

TEST(TestPattern, ExportedCheckerTable)
{
    EXPECT_EQ(ColorChecker[0][0], 94);
    EXPECT_EQ(ColorChecker[0][2], 13);
    EXPECT_EQ(ColorChecker[11][1], 142);
    EXPECT_EQ(ColorChecker[16][2], 124);
    EXPECT_EQ(ColorChecker[18][1], 255);
    EXPECT_EQ(ColorChecker[23][0], 0);
    EXPECT_EQ(committed("ColorChecker").size(), 24u);
    EXPECT_EQ(committed("ColorCheckerXYZ").size(), 24u);
}

TEST(TestPattern, ChartTablesFollowTheReferenceFiles)
{
    const auto dc = committed("ColorCheckerDC"), it8 = committed("IT8_7_1XYZ");
    // The sizes are 20 columns of 12 patches, and 12 rows of 22 plus a grey scale of 24. They are
    // asserted because the loops below index up to the last row.
    ASSERT_EQ(dc.size(), 240u);
    ASSERT_EQ(it8.size(), 288u);
    // Rows the table must hold whatever the reference says.
    const std::map<int, std::array<int, 3>> dc_known = {
        {0, {7479, 7756, 6445}},   {1, {308, 319, 277}},     {2, {1898, 1971, 1653}},  {113, {8706, 9039, 7276}},
        {114, {8682, 9015, 7256}}, {125, {8685, 9018, 7255}}, {126, {8691, 9025, 7264}}, {239, {7456, 7731, 6419}}};
    // These seven rows are held to the values given here and left out of the comparison with the
    // reference file further down.
    const std::map<int, std::array<int, 3>> it8_fixed = {
        {0, {200, 172, 121}}, {1, {257, 176, 98}},     {21, {948, 451, 26}}, {22, {305, 273, 150}},
        {263, {273, 213, 196}}, {264, {7734, 8029, 6491}}, {287, {4, 5, 3}}};
    for (auto &[i, r] : dc_known) EXPECT_EQ(dc[i], r) << i;
    for (auto &[i, r] : it8_fixed) EXPECT_EQ(it8[i], r) << i;

    // The fixed rows are checked first, so they are tested even on a machine that lacks the
    // reference files.
    std::ifstream ti2(kRef + "ColorCheckerDC.ti2"), cht(kRef + "it8Wolf.cht");
    if (!ti2 || !cht) return tooltest::missing_tool("argyll-ref reference files");
    // ColorCheckerDC.ti2: SAMPLE_LOC A01..T12 with XYZ_X, XYZ_Y, XYZ_Z columns.
    std::vector<std::string> fields;
    // Keyed by patch location, so the order of the records in the file does not matter.
    std::map<std::string, std::array<int, 3>> ref;
    std::string line;
    bool data = false;
    while (std::getline(ti2, line)) {
        std::istringstream s(line);
        std::string w;
        s >> w;
        if (w == "BEGIN_DATA_FORMAT") {
            // The column names stand on the line after the keyword, and their order tells how each
            // record's values are to be read.
            std::getline(ti2, line);
            std::istringstream f(line);
            for (std::string x; f >> x;) fields.push_back(x);
        } else if (w == "BEGIN_DATA") {
            data = true;
        } else if (w == "END_DATA") {
            data = false;
        } else if (data && !w.empty()) {
            std::map<std::string, std::string> rec;
            std::istringstream f(line);
            // Pairs the values with the column names by position, so the XYZ columns may stand
            // anywhere in the record.
            for (auto &k : fields) f >> rec[k];
            std::string loc = rec["SAMPLE_LOC"];
            // Locations may be quoted in the file, while the keys built below are bare, such as
            // A01.
            loc.erase(std::remove(loc.begin(), loc.end(), '"'), loc.end());
            ref[loc] = {scaled(rec["XYZ_X"]), scaled(rec["XYZ_Y"]), scaled(rec["XYZ_Z"])};
        }
    }
    // A missing or repeated location leaves fewer than 240 keys.
    ASSERT_EQ(ref.size(), 240u);
    // The table runs column by column: J06 is column 9, row 5, at 9 * 12 + 5 = 113, and T12 is the
    // last at 239.
    for (int c = 0; c < 20; ++c)
        for (int r = 0; r < 12; ++r) {
            char loc[24];
            std::snprintf(loc, sizeof loc, "%c%02d", 'A' + c, r + 1);
            EXPECT_EQ(dc[c * 12 + r], ref.at(loc)) << loc;
        }
    // it8Wolf.cht: the EXPECTED XYZ block, A01..L22 then GS00..GS23.
    std::map<std::string, std::array<int, 3>> wolf;
    data = false;
    while (std::getline(cht, line)) {
        std::istringstream s(line);
        std::string k, x, y, z;
        s >> k;
        if (k == "EXPECTED") {
            data = true;
            continue;
        }
        if (!data) continue;
        // The block ends at the first line that does not carry three values after its key.
        if (!(s >> x >> y >> z)) break;
        wolf[k] = {scaled(x), scaled(y), scaled(z)};
    }
    ASSERT_EQ(wolf.size(), 288u);
    for (int i = 0; i < 288; ++i) {
        if (it8_fixed.count(i)) continue;
        char loc[24];
        // These patches run row by row, 22 to a letter: 21 is A22, 22 is B01 and 263 is L22. The
        // grey scale follows from 264 and counts from GS00.
        if (i < 264) std::snprintf(loc, sizeof loc, "%c%02d", 'A' + i / 22, i % 22 + 1);
        else std::snprintf(loc, sizeof loc, "GS%02d", i - 264);
        EXPECT_EQ(it8[i], wolf.at(loc)) << loc;
    }
}

// ---- colour bars ---------------------------------------------------------------------------

TEST(TestPattern, BarsOverTypesAndWindows)
{
    // Expected order from the near edge: white, yellow, cyan, green, magenta, red, blue, black.
    const int colours[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    // Mode 0 sets the bars side by side along x and mode 1 stacks them along y; the parameter is
    // the level in percent.
    for (const ptype &t : kTypes)
        for (const wind &wd : {wind{40, 24, 0, 0, 40, 24}, wind{50, 30, 5, 3, 42, 27}})
            for (int mode : {0, 1})
                for (int param : {100, 75}) {
                    drawn d(t, wd.w, wd.h, mode, param, wd.x0, wd.y0, wd.x1, wd.y1);
                    ASSERT_EQ(d.status, 0);
                    // Integer images truncate the level: 75 % of 255 is 191.25 and gives 191, 75 %
                    // of 1023 gives 767. Real images keep the fraction, 150 of 200.
                    const double level = t.type == QVIM_FLOAT || t.type == QVIM_DOUBLE
                                             ? param * d.full() / 100
                                             : std::floor(static_cast<double>(param) * d.full() / 100);
                    // S is the extent across the bars. The walk follows the middle line and
                    // compares the whole perpendicular line with it at each position.
                    const int S = mode == 0 ? d.W() : d.H();
                    int seen = -1, last = -1, start = 0;
                    for (int s = 0; s < S; ++s) {
                        const int x = mode == 0 ? s : d.W() / 2, y = mode == 0 ? d.H() / 2 : s;
                        int bar = -1;
                        for (int n = 0; n < 8; ++n) {
                            bool ok = true;
                            // All three components must match. The eight colours differ, so at
                            // most one fits.
                            for (int k = 0; k < 3; ++k)
                                ok = ok && std::abs(d.v(x, y, k) - colours[n][k] * level) <= level * 1e-6;
                            if (ok) bar = n;
                        }
                        // Each position has to be exactly one of the bars; a blended pixel on a
                        // boundary fails here.
                        ASSERT_GE(bar, 0) << name(t) << " mode " << mode << " at " << s;
                        // Whole lines across the bars.
                        for (int o = 0; o < (mode == 0 ? d.H() : d.W()); ++o) {
                            for (int k = 0; k < 3; ++k) {
                                ASSERT_EQ(mode == 0 ? d.v(x, o, k) : d.v(o, y, k), d.v(x, y, k));
                            }
                        }
                        if (bar != seen) {
                            // Bars may only advance by one, which rules out a skipped, repeated or
                            // reversed bar.
                            ASSERT_EQ(bar, seen + 1) << name(t);
                            if (seen >= 0) {
                                // Where the extent is not a multiple of 8 the widths may vary by
                                // rounding: in a window 37 wide a bar is 4.625 on average, so 4
                                // and 5 both pass.
                                EXPECT_NEAR(s - start, S / 8.0, 1.0);
                            }
                            seen = bar;
                            start = s;
                        }
                        last = bar;
                    }
                    // The walk has to end on black, so with the order check above all eight bars
                    // have been seen.
                    EXPECT_EQ(last, 7);
                }
}

TEST(TestPattern, BarLevels)
{
    const ptype u8{QVIM_UINT8, 8};
    drawn half(u8, 16, 4, 0, 50, 0, 0, 16, 4);
    // 50 % of 255 is 127.5, truncated rather than rounded.
    EXPECT_EQ(half.v(0, 0, 0), 127);
    // Beyond 100 % the level stays at the full value instead of wrapping in the element.
    drawn over(u8, 16, 4, 0, 200, 0, 0, 16, 4);
    EXPECT_EQ(over.v(0, 0, 0), 255);
    // A negative percentage is held at 0 and does not wrap to a large unsigned value.
    drawn under(u8, 16, 4, 0, -30, 0, 0, 16, 4);
    EXPECT_EQ(under.v(0, 0, 1), 0);
    // Forming 100 * 4294967295 before the division does not fit in 32 bits, so this catches a
    // level computed in too narrow a type.
    drawn wide({QVIM_UINT32, 32}, 16, 4, 1, 100, 0, 0, 16, 4);
    EXPECT_EQ(wide.v(0, 0, 2), 4294967295.0);
    // One and two pixies take the first components of the bars.
    drawn grey(u8, 16, 4, 0, 100, 0, 0, 16, 4, 1);
    // Eight bars over 16 pixels are 2 wide, so x = 4 starts the third bar and x = 2 the second.
    EXPECT_EQ(grey.v(4, 0, 0), 0);    // cyan bar: no red
    EXPECT_EQ(grey.v(2, 0, 0), 255);  // yellow bar
}

TEST(TestPattern, BarsMatchFfmpeg)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return tooltest::missing_tool("ffmpeg");
    // Both widths are multiples of 8, so the bar edges fall on whole pixels and the frames can be
    // compared pixel by pixel.
    for (int W : {64, 128}) {
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i pal100bars=size=" + std::to_string(W) +
                                "x8 -frames:v 1 -pix_fmt rgb24 -f rawvideo - 2>/dev/null";
        // One rgb24 frame takes three bytes per pixel without row padding: 64 * 8 * 3 = 1536 bytes
        // at the smaller width.
        std::vector<unsigned char> ref(static_cast<size_t>(W) * 8 * 3);
        size_t got = 0;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            got = std::fread(ref.data(), 1, ref.size(), p);
            pclose(p);
        }
        ASSERT_EQ(got, ref.size()) << "ffmpeg's pal100bars source gave a short frame";
        drawn d({QVIM_UINT8, 8}, W, 8, 0, 100, 0, 0, W, 8);
        ASSERT_EQ(d.status, 0);
        // The tolerance of 2 levels leaves room for rounding in ffmpeg's conversion to rgb24.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < W; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(d.v(x, y, k), ref[(static_cast<size_t>(y) * W + x) * 3 + k], 2)
                        << "width " << W << " at " << x << "," << y;
    }
}

// ---- checkers and charts --------------------------------------------------------------------

TEST(TestPattern, CheckerFromBytes)
{
    drawn d({QVIM_UINT8, 8}, 200, 120, ']', 0, 0, 0, 200, 120);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.v(0, 0, 0), 30);  // the grey around the patches
    EXPECT_EQ(d.v(199, 119, 2), 30);
    for (int p = 0; p < 24; ++p) {
        // Patches are numbered row by row in a 6 x 4 grid, and odd multiples of half a cell give
        // the centres. Patch 8 is column 2, row 1: x = 5 * 200 / 12 = 83, y = 3 * 120 / 8 = 45.
        const int cx = (2 * (p % 6) + 1) * 200 / 12, cy = (2 * (p / 6) + 1) * 120 / 8;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(d.v(cx, cy, k), ColorChecker[p][k]) << p;
    }
    drawn ten({QVIM_UINT16, 10}, 64, 40, ']', 0, 0, 0, 64, 40);
    // The byte table is rescaled to the image's range and rounded: 94 * 1023 / 255 = 377.1 gives
    // 377, and 13 gives 52.
    EXPECT_EQ(ten.v(6, 6, 0), 377);
    EXPECT_EQ(ten.v(6, 6, 1), 112);
    EXPECT_EQ(ten.v(6, 6, 2), 52);
    EXPECT_EQ(ten.v(0, 0, 0), 120);  // nearest(30 * 1023 / 255)
}

TEST(TestPattern, CheckerFromXyzOverTypes)
{
    // The XYZ of the 24 patches, as the table holds them (value x 100).
    const auto xyz = committed("ColorCheckerXYZ");
    ASSERT_EQ(xyz.size(), 24u);
    // Patch 18 is the white of the chart. Its components divide those of the other patches, so the
    // expected colours are relative to it.
    const auto white = to_rgb(xyz[18][0] / 1e4, xyz[18][1] / 1e4, xyz[18][2] / 1e4);
    for (const ptype &t : kTypes)
        for (int mode : {'_', 'm', '3'}) {
            drawn d(t, 290, 70, mode, 0, 7, 5, 7 + 240, 5 + 48);
            ASSERT_EQ(d.status, 0);
            // The white patch stays just below full scale: 254 of 255 in 8 bits, and 99 % of the
            // maximum, 198 of 200, in real images.
            const double f = d.real() ? 0.99 : (d.full() - 1) / d.full();
            // 0.4 % of full scale, plus half a step of rounding for the integer types.
            const double tol = d.real() ? 200 * 0.004 : d.full() * 0.004 + 0.5;
            for (int p = 0; p < 24; ++p) {
                // Mode '3' puts all 24 patches in a single row, 10 pixels each in this window,
                // with the first centre at x = 5. The other two modes use the 6 x 4 grid.
                const int cx = mode == '3' ? (2 * p + 1) * d.W() / 48 : (2 * (p % 6) + 1) * d.W() / 12;
                const int cy = mode == '3' ? d.H() / 2 : (2 * (p / 6) + 1) * d.H() / 8;
                const auto c = to_rgb(xyz[p][0] / 1e4, xyz[p][1] / 1e4, xyz[p][2] / 1e4);
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(d.v(cx, cy, k), clamp01(c[k] / white[k] * f) * d.full(), tol)
                        << name(t) << " mode " << char(mode) << " patch " << p << " pixie " << k;
            }
        }
    drawn u8({QVIM_UINT8, 8}, 120, 80, '_', 0, 0, 0, 120, 80);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(u8.v(10, 70, k), 254);  // white patch 18: column 1, row 4
}

TEST(TestPattern, ChartsFromTheirTables)
{
    const auto dc = committed("ColorCheckerDC"), it8 = committed("IT8_7_1XYZ");
    ASSERT_EQ(dc.size(), 240u);
    ASSERT_EQ(it8.size(), 288u);
    std::array<double, 3> mean{};
    // These are J06, J07, K06 and K07, the four patches in the middle. Their average serves as the
    // white that the other patches are scaled by.
    for (int i : {113, 114, 125, 126}) {
        const auto c = to_rgb(dc[i][0] / 1e4, dc[i][1] / 1e4, dc[i][2] / 1e4);
        for (int k = 0; k < 3; ++k) mean[k] += c[k] / 4;
    }
    for (const ptype &t : {ptype{QVIM_UINT8, 8}, ptype{QVIM_UINT16, 12}, ptype{QVIM_FLOAT, 0}}) {
        drawn m(t, 660, 400, 'M', 0, 10, 6, 650, 390);
        ASSERT_EQ(m.status, 0);
        const double tol = m.full() * 0.004 + 0.5;
        // The background is the byte grey 30 rescaled to the type, here read from the window's
        // corner.
        EXPECT_NEAR(m.v(0, 0, 1), 30 * m.full() / 255, 0.5);
        for (int c = 0; c < 20; ++c)
            for (int r = 0; r < 12; ++r) {
                // The 640 x 384 window has gaps of 10 and 12 pixels before each column and row and
                // after the last: 21 * 10 = 210 and 13 * 12 = 156. What remains is shared by the
                // patches, so column 0 is centred at 10 + 430 / 40 = 20.
                const int cx = 10 * (c + 1) + (2 * c + 1) * (640 - 210) / 40, cy = 12 * (r + 1) + (2 * r + 1) * (384 - 156) / 24;
                const auto v = to_rgb(dc[c * 12 + r][0] / 1e4, dc[c * 12 + r][1] / 1e4, dc[c * 12 + r][2] / 1e4);
                // The averaged white is placed at 95 % of full scale, and components that still
                // exceed the range are clamped.
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(m.v(cx, cy, k), clamp01(v[k] * 0.95 / mean[k]) * m.full(), tol) << c << "," << r;
            }
        // The four central patches make one block: no background between them.
        const int mx = 10 * 10 + 10 * (640 - 210) / 20 + 5, my = 12 * 6 + 6 * (384 - 156) / 12 + 6;
        // The point (320, 192) is the middle of the window, where a 10 x 12 gap would cross. The 7
        // x 7 square around it would show the dark grey if that gap were drawn.
        for (int dx = -3; dx <= 3; ++dx)
            for (int dy = -3; dy <= 3; ++dy)
                EXPECT_GT(m.v(mx + dx, my + dy, 1), 0.9 * m.full()) << dx << "," << dy;

        drawn e(t, 700, 420, '8', 0, 20, 10, 680, 410);
        ASSERT_EQ(e.status, 0);
        EXPECT_NEAR(e.v(0, 0, 0), 96 * e.full() / 255, 0.5);
        // The margins are 60 and 50 pixels, and the patches fill the remaining 540 x 300 without
        // gaps. Column 0 is centred at 60 + 540 / 44 = 72.
        const int gx = 660 / 11, gy = 400 / 8;
        for (int c = 0; c < 22; ++c)
            for (int r = 0; r < 12; ++r) {
                const int cx = gx + (2 * c + 1) * (660 - 2 * gx) / 44, cy = gy + (2 * r + 1) * (400 - 2 * gy) / 24;
                // This table is stored row by row, unlike the column order of the 240-patch one,
                // so row 5, column 3 is entry 113.
                const auto &x = it8[r * 22 + c];
                // No white patch divides the colours here; they are only scaled by 0.95 and
                // clamped.
                const auto v = to_rgb(x[0] / 1e4, x[1] / 1e4, x[2] / 1e4);
                for (int k = 0; k < 3; ++k) ASSERT_NEAR(e.v(cx, cy, k), clamp01(v[k] * 0.95) * e.full(), tol) << c << "," << r;
            }
    }
}

// ---- gamut chart --------------------------------------------------------------------------

TEST(TestPattern, GamutIsTheTriangleWithinRange)
{
    const double P[3][2] = {{0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}};
    // Cross product of the edge from a to b with the vector from a to the point. Its sign tells
    // the side of the edge; its size is not a distance.
    auto side = [&](int a, int b, double x, double y) {
        return (P[b][0] - P[a][0]) * (y - P[a][1]) - (P[b][1] - P[a][1]) * (x - P[a][0]);
    };
    for (const ptype &t : kTypes)
        for (const wind &wd : {wind{64, 48, 0, 0, 64, 48}, wind{80, 60, 6, 4, 76, 55}}) {
            drawn d(t, wd.w, wd.h, 'c', 0, wd.x0, wd.y0, wd.x1, wd.y1);
            ASSERT_EQ(d.status, 0);
            const int W = d.W(), H = d.H();
            // Tells whether window pixel (j, i) should be lit, and hands out its colour if asked.
            // The x axis spans 0 to 1 over the width and y grows upwards, so row 0 is y = 1.
            auto want = [&](int j, int i, std::array<double, 3> *rgb) {
                const double x = double(j) / (W - 1), y = double(H - 1 - i) / (H - 1);
                const double s0 = side(0, 1, x, y), s1 = side(1, 2, x, y), s2 = side(2, 0, x, y);
                // Accepts three signs of either kind, so the test does not depend on the order in
                // which the corners are listed.
                const bool in = (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
                // The chart's colour at (x, y) uses the chromaticities themselves as XYZ, so X + Y
                // + Z is 1.
                const auto c = to_rgb(x, y, 1 - x - y);
                if (rgb) *rgb = c;
                return in && c[0] >= 0 && c[0] <= 1 && c[1] >= 0 && c[1] <= 1 && c[2] >= 0 && c[2] <= 1;
            };
            int drawn_px = 0, dark_corner = 0;
            for (int i = 0; i < H; ++i)
                for (int j = 0; j < W; ++j) {
                    std::array<double, 3> c;
                    const bool w = want(j, i, &c);
                    bool edge = false;
                    // A pixel next to one with a different expectation is exempt from the strict
                    // check, since rounding may decide it either way. Neighbours outside the
                    // window are fine, because want() only does arithmetic.
                    for (int di = -1; di <= 1; ++di)
                        for (int dj = -1; dj <= 1; ++dj) edge = edge || want(j + dj, i + di, nullptr) != w;
                    const bool lit = d.v(j, i, 0) != 0 || d.v(j, i, 1) != 0 || d.v(j, i, 2) != 0;
                    // Counted before edge pixels are skipped, so the total includes them.
                    drawn_px += lit;
                    if (edge) continue;
                    ASSERT_EQ(lit, w) << name(t) << " at " << j << "," << i;
                    if (!w) {
                        for (int k = 0; k < 3; ++k) ASSERT_EQ(d.v(j, i, k), 0);
                        continue;
                    }
                    for (int k = 0; k < 3; ++k) ASSERT_NEAR(d.v(j, i, k), c[k] * d.full(), d.full() * 0.003 + 0.5);
                }
            // Near the red corner R' exceeds 1: inside the triangle, yet black.
            for (int i = 0; i < H; ++i)
                for (int j = 0; j < W; ++j) {
                    const double x = double(j) / (W - 1), y = double(H - 1 - i) / (H - 1);
                    // The margins of 0.002 here and 1.02 below keep clear of the triangle's edges
                    // and of the range limit, so only pixels that are black beyond doubt are
                    // counted.
                    const bool in = side(0, 1, x, y) > 0.002 && side(1, 2, x, y) > 0.002 && side(2, 0, x, y) > 0.002;
                    if (in && to_rgb(x, y, 1 - x - y)[0] > 1.02) dark_corner += d.v(j, i, 0) == 0;
                }
            // The triangle covers about 0.158 of the unit square, so even without its dark part
            // more than an eighth of the window must be lit.
            EXPECT_GT(drawn_px, W * H / 8);
            EXPECT_GT(dark_corner, 0);
        }
    // A single row or column: only the clearing fill.
    for (auto [w, h] : {std::pair{1, 9}, std::pair{9, 1}}) {
        // W - 1 or H - 1 is 0 here, so no chart coordinates can be formed. The zeros replace the
        // marker 7, which shows that the fill did run.
        drawn d({QVIM_FLOAT, 0}, w, h, 'c', 0, 0, 0, w, h);
        EXPECT_EQ(d.status, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(d.v(x, y, 0), 0);
    }
}

// ---- staircases and ramps ------------------------------------------------------------------

TEST(TestPattern, StaircasesOverTypes)
{
    // Mode 5 steps down the window and 's' steps across it. The window of 31 x 23 is odd both
    // ways, so neither the steps nor the halves divide evenly.
    for (const ptype &t : kTypes)
        for (int mode : {int{5}, int{'s'}})
            for (int steps : {2, 3, 7}) {
                drawn d(t, 37, 29, mode, steps, 4, 3, 35, 26);
                ASSERT_EQ(d.status, 0);
                const bool down = mode == 5;
                const int D = down ? d.H() : d.W(), E = down ? d.W() : d.H();
                // Addresses a pixel by its position along the steps and across them, so the same
                // checks serve both directions.
                auto at = [&](int a, int e, int k) { return down ? d.v(e, a, k) : d.v(a, e, k); };
                for (int a = 0; a < D; ++a)
                    for (int e = 0; e < E; ++e) {
                        const double v = at(a, e, 0);
                        // The staircases are grey: the three components agree everywhere.
                        for (int k = 1; k < 3; ++k) ASSERT_EQ(at(a, e, k), v);
                        if (e >= E / 2) continue;
                        // Rising along the first half, the second half its inverse.
                        if (a > 0) {
                            ASSERT_GE(v, at(a - 1, e, 0)) << name(t);
                        }
                        // Integer levels must add up to exactly the full value, so the second half
                        // has to be derived from the truncated level and not truncated on its own.
                        ASSERT_NEAR(at(a, e + E / 2, 0), d.full() - v, d.real() ? 1e-3 : 0) << name(t);
                    }
                // First step 0, last step the full value, levels t = trunc(full * o / (steps - 1)).
                const int xe = down ? 0 : D - 1, ye = down ? D - 1 : 0;
                EXPECT_EQ(d.v(0, 0, 0), 0) << name(t);
                EXPECT_NEAR(d.v(xe, ye, 0), d.full(), d.real() ? 1e-3 : 0) << name(t);
                // With three steps the middle of the window lies in the middle step, whose level
                // is truncated: 255 / 2 gives 127.
                if (steps == 3) {
                    const int xm = down ? 0 : D / 2, ym = down ? D / 2 : 0;
                    const double mid = d.real() ? d.full() / 2 : std::floor(d.full() / 2);
                    EXPECT_NEAR(d.v(xm, ym, 0), mid, d.real() ? 1e-3 : 0) << name(t);
                }
            }
    // Height 100, two steps: 0 above maxval on the left, maxval above 0 on the right.
    drawn two({QVIM_UINT8, 8}, 10, 100, 5, 2, 0, 0, 10, 100);
    EXPECT_EQ(two.v(0, 0, 0), 0);
    EXPECT_EQ(two.v(0, 49, 0), 0);
    EXPECT_EQ(two.v(0, 50, 0), 255);
    EXPECT_EQ(two.v(9, 0, 0), 255);
    EXPECT_EQ(two.v(9, 99, 0), 0);
    // More steps than lines: one step per line.
    drawn many({QVIM_UINT16, 16}, 4, 6, 5, 1000, 0, 0, 4, 6);
    // The 1000 steps are cut to the 6 lines available, which still run from 0 to full scale: 65535
    // / 5 = 13107 more per line.
    for (int y = 0; y < 6; ++y) EXPECT_EQ(many.v(0, y, 0), 65535 * y / 5);
}

TEST(TestPattern, RampsOverTypes)
{
    // Seven colours, black left out, each drawn in two neighbouring bands, which makes the 14
    // bands walked below.
    const int colours[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    for (const ptype &t : kTypes)
        for (int mode : {'%', 'S'}) {
            const int steps = 5;
            // The window is 70 x 56, so the bands come out 5 pixels wide in mode '%' and 4 in mode
            // 'S'.
            drawn d(t, 80, 60, mode, steps, 3, 2, 73, 58);
            ASSERT_EQ(d.status, 0);
            const bool down = mode == '%';
            const int D = down ? d.H() : d.W(), E = down ? d.W() : d.H();
            for (int b = 0; b < 14; ++b) {
                const int e = (2 * b + 1) * E / 28;  // middle of band b
                const int i = b / 2;
                for (int o = 0; o < steps; ++o) {
                    // Samples the middle of each step, away from its edges: with D = 56 and 5
                    // steps, the first sample is at 56 / 10 = 5.
                    const int a = (2 * o + 1) * D / (2 * steps);
                    const int x = down ? e : a, y = down ? a : e;
                    // The second band of each pair runs the other way, so step 0 there carries the
                    // full level.
                    const int s = b % 2 ? steps - 1 - o : o;
                    for (int k = 0; k < 3; ++k) {
                        // Step 1 of 5 in 8 bits is 255 / 4 = 63.75, truncated to 63. Components
                        // that the colour lacks stay 0 on every step.
                        const double want = colours[i][k] ? (d.real() ? d.full() * s / (steps - 1)
                                                                      : std::floor(d.full() * s / (steps - 1)))
                                                          : 0;
                        ASSERT_NEAR(d.v(x, y, k), want, d.real() ? 1e-3 : 0)
                            << name(t) << " band " << b << " step " << o << " pixie " << k;
                    }
                }
            }
        }
}

// ---- hue wheel ------------------------------------------------------------------------------

TEST(TestPattern, WheelOverTypes)
{
    for (const ptype &t : kTypes)
        for (int pix : {1, 2, 3}) {
            drawn d(t, 70, 60, 'h', 100, 5, 4, 69, 58, pix);
            ASSERT_EQ(d.status, 0);
            const int W = d.W(), H = d.H(), cx = W / 2, cy = H / 2;
            // The circle takes seven eighths of the smaller half extent: in the 64 x 54 window
            // that is 27 * 7 / 8 = 23.
            const int Rw = std::min(cx, cy) * 7 / 8;
            const double full = d.full(), tol = full * 1e-5 + 1;
            // White centre.
            EXPECT_NEAR(d.v(cx, cy, 0), full, tol) << name(t);
            // Mid grey outside the circle.
            for (auto [x, y] : {std::pair{0, 0}, std::pair{W - 1, H - 1}, std::pair{0, H - 1}})
                for (int k = 0; k < pix; ++k)
                    EXPECT_NEAR(d.v(x, y, k), k == 1 && pix == 2 ? 0 : full / 2, tol) << name(t);
            // With two pixies the second is 0 over the whole window, inside the circle as well as
            // outside.
            if (pix == 2) {
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) ASSERT_EQ(d.v(x, y, 1), 0);
            }
            if (pix != 3) continue;
            // The circle d <= Rw at full brightness, mid grey around it.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= Rw * Rw;
                    // The largest component is the brightness, so it must be full inside the
                    // circle whatever the hue and saturation.
                    double mx = 0;
                    for (int k = 0; k < 3; ++k) mx = std::max(mx, d.v(x, y, k));
                    ASSERT_NEAR(mx, in ? full : full / 2, tol) << name(t) << " at " << x << "," << y;
                }
            // Fully saturated at the rim: one component full, one near 0; hue by angle.
            for (int a = 0; a < 360; a += 15) {
                const double rad = a * 3.141592653589793 / 180;
                // Sine for x and cosine for y put angle 0 straight down, as y grows downwards, and
                // 90 degrees to the right. Staying 1.5 pixels inside the radius keeps the rounded
                // point within the circle.
                const int x = cx + static_cast<int>(std::lround((Rw - 1.5) * std::sin(rad)));
                const int y = cy + static_cast<int>(std::lround((Rw - 1.5) * std::cos(rad)));
                double mx = 0, mn = full;
                for (int k = 0; k < 3; ++k) {
                    mx = std::max(mx, d.v(x, y, k));
                    mn = std::min(mn, d.v(x, y, k));
                }
                EXPECT_NEAR(mx, full, tol) << name(t) << " angle " << a;
                EXPECT_LT(mn, full * 0.1) << name(t) << " angle " << a;
            }
            // Straight down (angle 0) is red, to the right (90 degrees) yellow-green.
            EXPECT_NEAR(d.v(cx, cy + Rw - 1, 0), full, tol);
            EXPECT_LT(d.v(cx, cy + Rw - 1, 1), full * 0.1);
            EXPECT_GT(d.v(cx + Rw - 1, cy, 1), full * 0.9);
            EXPECT_LT(d.v(cx + Rw - 1, cy, 2), full * 0.1);
        }
}

// ---- errors and abort -----------------------------------------------------------------------

TEST(TestPattern, Errors)
{
    EXPECT_EQ(qvip8_testpattern(nullptr, nullptr, 0, 100), QV_EARG);
    // Patterns have at most three components, so an image of four is refused.
    timg four(QVIM_UINT8, 8, 4, 8, 8);
    EXPECT_EQ(qvip8_testpattern(nullptr, &four.img, 0, 100), QV_EPIXIES);
    // These modes divide the range by the number of steps less one, so a single step is refused,
    // and before anything is drawn.
    for (int mode : {int{5}, int{'s'}, int{'%'}, int{'S'}}) {
        timg im(QVIM_UINT8, 8, 3, 8, 8);
        im.set_all(7);
        EXPECT_EQ(qvip8_testpattern(nullptr, &im.img, mode, 1), QV_EARG);
        EXPECT_EQ(im.at(0, 0), 7);
    }
    // Unknown modes draw nothing.
    timg im(QVIM_UINT8, 8, 3, 8, 8);
    im.set_all(7);
    // An unknown mode is not an error: it returns 0, and the marker check after the loop covers
    // all three calls.
    for (int mode : {int{2}, int{'q'}, int{-1}}) EXPECT_EQ(qvip8_testpattern(nullptr, &im.img, mode, 100), 0);
    for (unsigned char b : im.px) ASSERT_EQ(b, 7);
    // An image type the frame does not take.
    timg u64(QVIM_UINT8, 8, 1, 8, 8);
    // Only the type label is changed; the buffer still holds one byte per pixel. The call has to
    // refuse before it writes any 8-byte elements.
    u64.img.data.pixtype = QVIM_UINT64;
    EXPECT_EQ(qvip8_testpattern(nullptr, &u64.img, 0, 100), QV_ETYPE);
}

TEST(TestPattern, TinyWindows)
{
    // Parts too small to hold a pixel give the fill's -1; the rest is drawn, nothing outside
    // the window is touched and the window comes back.
    const int modes[] = {0, 1, ']', '_', 'm', '3', 'M', '8', 'c', 5, 's', '%', 'S', 'h'};
    for (const ptype &t : {ptype{QVIM_UINT8, 8}, ptype{QVIM_DOUBLE, 0}})
        for (int mode : modes)
            for (int side : {1, 3}) {
                // The parameter 100 acts as a percentage for the bars and as a step count, far
                // above the available lines, for staircases and ramps.
                drawn d(t, 9, 9, mode, 100, 4, 3, 4 + side, 3 + side);
                EXPECT_TRUE(d.status == 0 || d.status == QV_EARG) << char(mode) << " " << d.status;
                // Extents of one pixel can lead to 0 / 0, which would leave a NaN in the double
                // image.
                for (int k = 0; k < 3; ++k) ASSERT_FALSE(std::isnan(d.v(0, 0, k)));
            }
    // A one-pixel wheel is its white centre.
    drawn one({QVIM_FLOAT, 0}, 3, 3, 'h', 100, 1, 1, 2, 2);
    EXPECT_EQ(one.status, 0);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(one.v(0, 0, k), 200);
}

namespace {
// Logs each call of the abort hook and plays back chosen answers. By default every answer is 0, so
// drawing runs to the end.
struct recorder : qvabort {
    std::vector<std::pair<int, int>> calls;
    int first = 0, later = 0, stop_at = -1;
    recorder()
    {
        // The first call answers `first`, and if that is nonzero the second answers `later`. After
        // that only row calls, those with b > 0, can stop the work, once a reaches stop_at; marks
        // with a negative b pass.
        f = [](qvabort *s, int a, int b) {
            auto *r = static_cast<recorder *>(s);
            r->calls.emplace_back(a, b);
            if (r->calls.size() == 1) return r->first;
            if (r->calls.size() == 2 && r->first) return r->later;
            return b > 0 && a >= r->stop_at && r->stop_at >= 0 ? 9 : 0;
        };
    }
};
}  // namespace

TEST(TestPattern, AbortAndStages)
{
    {
        recorder r;
        r.first = 1;
        r.later = 42;
        timg im(QVIM_UINT8, 8, 3, 16, 16);
        im.set_all(7);
        // A nonzero first answer brings a second question, and the answer to that one becomes the
        // return value.
        EXPECT_EQ(qvip8_testpattern(&r, &im.img, 0, 100), 42);
        EXPECT_EQ(r.calls.size(), 2u);
        for (unsigned char b : im.px) ASSERT_EQ(b, 7);
    }
    {
        recorder r;
        timg im(QVIM_UINT8, 8, 3, 16, 16);
        EXPECT_EQ(qvip8_testpattern(&r, &im.img, 0, 100), 0);
        // An opening call (0, 0), then one mark per bar: its number from 0, and the number of bars
        // negated.
        const std::vector<std::pair<int, int>> want = {{0, 0}, {0, -8}, {1, -8}, {2, -8}, {3, -8},
                                                       {4, -8}, {5, -8}, {6, -8}, {7, -8}};
        EXPECT_EQ(r.calls, want);
    }
    {
        recorder r;
        timg im(QVIM_UINT8, 8, 3, 16, 16);
        EXPECT_EQ(qvip8_testpattern(&r, &im.img, ']', 0), 0);
        // The opening call plus 25 stages: the background and the 24 patches.
        ASSERT_EQ(r.calls.size(), 26u);
        // The background is marked 1, the same number as the first patch. Patches are then drawn
        // column by column but numbered row by row, so the second one drawn, in column 1, row 2,
        // is number 7.
        EXPECT_EQ(r.calls[1], std::make_pair(1, -25));
        EXPECT_EQ(r.calls[2], std::make_pair(1, -25));   // column 1, row 1
        EXPECT_EQ(r.calls[3], std::make_pair(7, -25));   // column 1, row 2
        EXPECT_EQ(r.calls[25], std::make_pair(24, -25)); // column 6, row 4
    }
    // The gamut chart and the wheel ask every 8 rows and stop on a nonzero answer.
    for (int mode : {'c', 'h'}) {
        recorder r;
        r.stop_at = 16;
        timg im(QVIM_UINT8, 8, 3, 20, 40);
        im.set_all(7);
        im.window(2, 3, 18, 37);
        EXPECT_EQ(qvip8_testpattern(&r, &im.img, mode, 100), 9) << char(mode);
        std::vector<std::pair<int, int>> rows;
        // Drops the opening call and any stage marks, leaving the row calls, whose b is the window
        // height, 37 - 3 = 34.
        for (auto &c : r.calls)
            if (c.second > 0) rows.push_back(c);
        const std::vector<std::pair<int, int>> want = {{0, 34}, {8, 34}, {16, 34}};
        EXPECT_EQ(rows, want) << char(mode);
        // The window must come back after an early stop too, not only after a full drawing.
        EXPECT_EQ(im.img.window.nw.x, 2);
        EXPECT_EQ(im.img.window.se.y, 37);
        // Rows from 16 on were not drawn.
        EXPECT_EQ(im.at(10, 3 + 20, 0), mode == 'c' ? 0 : 7);
        EXPECT_EQ(im.at(10, 3 + 20, 1), mode == 'c' ? 0 : 7);
    }
}
