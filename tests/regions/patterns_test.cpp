// Synthetic patterns: the grating, the tiled profiles, Gaussian spots, fiducial marks and
// the alignment composite on every pixel type, with the windows they narrow put back, the
// abort record's questions, the error statuses, and ImageMagick's -fx as a second opinion.
#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "qv_image.h"
#include "qv_patterns.h"
#include "qv_status.h"
#include "tool_support.hpp"

namespace {

// A memory image of any pattern type whose every element starts at a sentinel, so that
// writes outside the window show.
struct pimage {
    std::vector<unsigned char> px;
    qvimage img{};
    int w, h, type, pixies, esize;
    uint32_t maxval = 0;
    double min = 0, max = 1;
    static constexpr double sentinel = 7;

    pimage(int w_, int h_, int type_, int bits = 0, int pixies_ = 1, double min_ = 0, double max_ = 1)
        : w(w_), h(h_), type(type_), pixies(pixies_), min(min_), max(max_)
    {
        esize = type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4;
        px.resize(static_cast<size_t>(w) * h * pixies * esize);
        const qvxy d{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &d, 0, type, bits, pixies, pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY,
                                 0),
                  0);
        if (real()) {
            img.data.use.minimum = static_cast<float>(min);
            img.data.place.maximum = static_cast<float>(max);
        } else {
            const unsigned b = img.data.use.bitsused;
            maxval = b >= 32 ? 0xFFFFFFFFu : (1u << b) - 1;
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < pixies; ++k) set(x, y, k, sentinel);
    }
    bool real() const { return type == QVIM_FLOAT || type == QVIM_DOUBLE; }
    unsigned char *at(int x, int y, int k) { return &px[((static_cast<size_t>(y) * w + x) * pixies + k) * esize]; }
    void set(int x, int y, int k, double v)
    {
        unsigned char *p = at(x, y, k);
        if (type == QVIM_FLOAT) {
            const float f = static_cast<float>(v);
            std::memcpy(p, &f, 4);
        } else if (type == QVIM_DOUBLE) {
            std::memcpy(p, &v, 8);
        } else {
            const uint32_t u = static_cast<uint32_t>(v);
            std::memcpy(p, &u, esize);
        }
    }
    double get(int x, int y, int k = 0)
    {
        const unsigned char *p = at(x, y, k);
        if (type == QVIM_FLOAT) {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        if (type == QVIM_DOUBLE) {
            double d;
            std::memcpy(&d, p, 8);
            return d;
        }
        uint32_t u = 0;
        std::memcpy(&u, p, esize);
        return u;
    }
    // The pixel as a fraction of the range.
    double level(int x, int y) { return real() ? (get(x, y) - min) / (max - min) : get(x, y) / maxval; }
    // Every pixie of (x, y) holds the same value.
    bool uniform(int x, int y)
    {
        for (int k = 1; k < pixies; ++k)
            if (get(x, y, k) != get(x, y, 0)) return false;
        return true;
    }
    void window(int x0, int y0, int x1, int y1) { EXPECT_EQ(qvimage_setwind(&img, x0, y0, x1, y1), 0); }
    bool in_window(int x, int y) const
    {
        return x >= img.window.nw.x && x < img.window.se.x && y >= img.window.nw.y && y < img.window.se.y;
    }
    // Pixels outside the window kept their sentinel, inside every pixie is the same.
    void expect_clean_outside(const char *what)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (in_window(x, y)) {
                    ASSERT_TRUE(uniform(x, y)) << what << " " << x << "," << y;
                    continue;
                }
                for (int k = 0; k < pixies; ++k) ASSERT_EQ(get(x, y, k), sentinel) << what << " " << x << "," << y;
            }
    }
    std::vector<double> row(int y, int x0 = 0, int x1 = -1)
    {
        std::vector<double> r;
        for (int x = x0; x < (x1 < 0 ? w : x1); ++x) r.push_back(get(x, y));
        return r;
    }
};

// The pixel types of the tables: 8-bit, 12 bits in 16, 32-bit, float and double on
// ranges other than [0, 1], one to three pixies.
struct ptype {
    int type, bits, pixies;
    double min, max;
};
const ptype types[] = {{QVIM_UINT8, 8, 1, 0, 1},   {QVIM_UINT8, 8, 3, 0, 1},    {QVIM_UINT16, 12, 1, 0, 1},
                       {QVIM_UINT16, 16, 2, 0, 1}, {QVIM_UINT32, 32, 1, 0, 1},  {QVIM_FLOAT, 0, 3, -1, 3},
                       {QVIM_DOUBLE, 0, 1, 0, 1},  {QVIM_DOUBLE, 0, 2, 10, 11}};

pimage make(const ptype &t, int w, int h) { return pimage(w, h, t.type, t.bits, t.pixies, t.min, t.max); }

// The windows of the tables on a 26 x 19 image: whole, and an inner one at an offset.
struct wcase {
    int x0, y0, x1, y1;
};
const wcase windows[] = {{0, 0, 26, 19}, {3, 2, 21, 17}};

// An abort record that writes down every question and answers from a rule.
struct recorder : qvabort {
    std::vector<std::pair<int, int>> calls;
    std::function<int(int, int)> rule = [](int, int) { return 0; };
    recorder()
    {
        f = [](qvabort *self, int a, int b) {
            auto *r = static_cast<recorder *>(self);
            r->calls.emplace_back(a, b);
            return r->rule(a, b);
        };
    }
    std::vector<std::pair<int, int>> stages() const
    {
        std::vector<std::pair<int, int>> s;
        for (auto &c : calls)
            if (c.second < 0) s.push_back(c);
        return s;
    }
};

qvpatternparms parms(int nx, int ny, int cycles = 1, int mult = 1)
{
    qvpatternparms p{};
    p.nx = nx;
    p.ny = ny;
    p.cycles = cycles;
    p.mult = mult;
    return p;
}

bool same_window(const qvxywind &a, const qvxywind &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ImageMagick's convert, when installed: an 8-bit grey picture of w x h from an -fx
// expression, read back as PGM; empty when the tool or its output is missing.
std::vector<int> fx_picture(int w, int h, const std::string &expr)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0) return {};
    const std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:black -fx '" + expr +
                            "' -depth 8 pgm:- 2>/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return {};
    std::vector<unsigned char> data;
    unsigned char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    pclose(f);
    // P5, width, height, maxval, one whitespace byte, then the samples.
    size_t pos = 0;
    int fields[3] = {0, 0, 0};
    if (data.size() < 2 || data[0] != 'P' || data[1] != '5') return {};
    pos = 2;
    for (int &v : fields) {
        while (pos < data.size() && std::isspace(data[pos])) ++pos;
        while (pos < data.size() && std::isdigit(data[pos])) v = v * 10 + (data[pos++] - '0');
    }
    ++pos;
    if (fields[0] != w || fields[1] != h || fields[2] != 255 || data.size() < pos + static_cast<size_t>(w) * h) return {};
    return std::vector<int>(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos) + w * h);
}

}  // namespace

// ---- Cosine grating -----------------------------------------------------------------

TEST(PatternCos, OnePeriodAcrossGivesFullAtTheEdgeAndZeroInTheMiddle)
{
    pimage im(16, 5, QVIM_UINT8, 8, 3);
    const int32_t cycles[2] = {1, 0};
    ASSERT_EQ(qvip8_patterncos(nullptr, &im.img, cycles), 0);
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(im.get(0, y), 255);
        EXPECT_EQ(im.get(8, y), 0);
        EXPECT_EQ(im.row(y), im.row(0));
        for (int x = 0; x < 16; ++x) EXPECT_TRUE(im.uniform(x, y));
    }
    // 32-bit: (1 + 1) * 4294967295 * 0.5 fits the element without passing through int.
    pimage big(8, 2, QVIM_UINT32, 32);
    ASSERT_EQ(qvip8_patterncos(nullptr, &big.img, cycles), 0);
    EXPECT_EQ(big.get(0, 1), 4294967295.0);
    EXPECT_EQ(big.get(4, 1), 0.0);
}

TEST(PatternCos, EveryTypeAndWindowFollowsTheGrating)
{
    const int32_t cycle_cases[][2] = {{1, 0}, {2, 3}, {-3, 1}, {0, 0}};
    for (const ptype &t : types)
        for (const wcase &wc : windows)
            for (auto &c : cycle_cases) {
                pimage im = make(t, 26, 19);
                im.window(wc.x0, wc.y0, wc.x1, wc.y1);
                const qvxywind before = im.img.window;
                ASSERT_EQ(qvip8_patterncos(nullptr, &im.img, c), 0);
                EXPECT_TRUE(same_window(before, im.img.window));
                im.expect_clean_outside("cos");
                const int W = wc.x1 - wc.x0, H = wc.y1 - wc.y0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const double cs = std::cos(2 * M_PI * (double(x) * c[0] / W + double(y) * c[1] / H));
                        const double got = im.get(wc.x0 + x, wc.y0 + y);
                        if (im.real())
                            ASSERT_NEAR(got, im.min + (cs + 1) * 0.5 * (im.max - im.min), 1e-5 * (im.max - im.min))
                                << t.type << " " << x << "," << y;
                        else
                            ASSERT_NEAR(got, std::trunc((cs + 1) * im.maxval * 0.5), 1.0) << t.type << " " << x << "," << y;
                    }
            }
}

TEST(PatternCos, ImageMagickComputesTheSameGrating)
{
    const int W = 40, H = 24;
    const auto ref = fx_picture(W, H, "(1+cos(2*pi*(i*3/w+j*2/h)))/2");
    if (ref.empty()) return tooltest::missing_tool("ImageMagick convert");
    pimage im(W, H, QVIM_UINT8, 8);
    const int32_t cycles[2] = {3, 2};
    ASSERT_EQ(qvip8_patterncos(nullptr, &im.img, cycles), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_NEAR(im.get(x, y), ref[y * W + x], 1.0) << x << "," << y;
}

// ---- Tiled profiles -----------------------------------------------------------------

TEST(Patterns, RampRowsAndSingleEntryProfiles)
{
    struct {
        int xdouble;
        std::vector<double> row;
    } cases[] = {{0, {255, 191, 128, 64, 0, 64, 128, 191, 255}}, {1, {255, 223, 191, 159, 128, 96, 64, 32, 0}}};
    for (auto &c : cases) {
        pimage im(9, 3, QVIM_UINT8, 8);
        qvpatternparms p = parms(1, 0);
        p.xdouble = static_cast<uint8_t>(c.xdouble);
        ASSERT_EQ(qvip8_patterns(nullptr, &im.img, &p, 'r'), 0);
        for (int y = 0; y < 3; ++y) EXPECT_EQ(im.row(y), c.row) << c.xdouble;
    }
    // A count of 1 (width 1, or as many tiles as columns) is maxval, whatever the letter.
    for (int letter : {'c', 'l', 'r', 'g'})
        for (auto [w, nx] : {std::pair{1, 1}, std::pair{6, 6}}) {
            pimage im(w, 2, QVIM_UINT16, 12);
            qvpatternparms p = parms(nx, 0);
            p.xwidth = p.ywidth = 3;
            ASSERT_EQ(qvip8_patterns(nullptr, &im.img, &p, letter), 0);
            for (int x = 0; x < w; ++x) EXPECT_EQ(im.get(x, 1), 4095) << char(letter) << " " << w;
        }
}

TEST(Patterns, ProductsAndMultipliersKeepTheLowBits)
{
    struct {
        const char *what;
        int ny, cycles, mult;
        std::vector<double> row0;
    } cases[] = {
        // cycles 2: the ramp falls below 0 and is held there; (P*Q) >> 8 with Q of row 0 = 255.
        {"cycles 2", 1, 2, 1, {254, 127, 0, 0, 0, 0, 0, 127, 254}},
        // mult 3: 765, 574, 383, 191, 0 ANDed with 255, then the product with 255.
        {"mult 3", 0, 1, 3, {252, 61, 126, 190, 0, 190, 126, 61, 252}},
        // mult -1: -254, -190, -127, -63, 0 keep their two's-complement low bits.
        {"mult -1", 0, 1, -1, {1, 65, 128, 192, 0, 192, 128, 65, 1}},
    };
    for (auto &c : cases) {
        pimage im(9, 9, QVIM_UINT8, 8);
        qvpatternparms p = parms(1, c.ny, c.cycles, c.mult);
        ASSERT_EQ(qvip8_patterns(nullptr, &im.img, &p, 'r'), 0) << c.what;
        EXPECT_EQ(im.row(0), c.row0) << c.what;
    }
    // The cycles-2 product on row 1 (Q = 128): (255*128) >> 8 and (128*128) >> 8.
    pimage im(9, 9, QVIM_UINT8, 8);
    qvpatternparms p = parms(1, 1, 2);
    ASSERT_EQ(qvip8_patterns(nullptr, &im.img, &p, 'r'), 0);
    EXPECT_EQ(im.row(1), (std::vector<double>{127, 64, 0, 0, 0, 0, 0, 64, 127}));
}

TEST(Patterns, TileRulesRaiseAndScaleWithinMaxval)
{
    // Tiles of 4 columns, profile 255, 0, 0, 255; two tiles across, one down.
    struct {
        const char *what;
        uint8_t xflags, yflags;
        int ny, h, y;
        std::vector<double> row;
    } cases[] = {
        // (S + 1)/2 + (255q + 1)/2: the bright tile's edge 128 + 128 is held at 255.
        {"raise x", 4, 0, 0, 1, 0, {128, 0, 0, 128, 255, 128, 128, 255}},
        {"scale x", 2, 0, 0, 1, 0, {128, 0, 0, 128, 255, 0, 0, 255}},
        // Two rows of tiles (ly 1, y profile [255]): k = r*2 + q out of 4.
        {"raise both, row 0", 4, 4, 2, 2, 0, {64, 0, 0, 64, 128, 64, 64, 128}},
        {"raise both, row 1", 4, 4, 2, 2, 1, {192, 128, 128, 192, 255, 191, 191, 255}},
        {"scale both, row 0", 2, 2, 2, 2, 0, {64, 0, 0, 64, 128, 0, 0, 128}},
        {"scale both, row 1", 2, 2, 2, 2, 1, {128, 0, 0, 128, 255, 0, 0, 255}},
    };
    for (auto &c : cases) {
        pimage im(8, c.h, QVIM_UINT8, 8);
        qvpatternparms p = parms(2, c.ny);
        p.xflags = c.xflags;
        p.yflags = c.yflags;
        ASSERT_EQ(qvip8_patterns(nullptr, &im.img, &p, 'r'), 0) << c.what;
        EXPECT_EQ(im.row(c.y), c.row) << c.what;
    }
}

TEST(Patterns, MirrorInvertAndPeriodOnEveryType)
{
    for (const ptype &t : types)
        for (int letter : {'c', 'l', 'r'}) {
            const int W = 23, H = 3;
            qvpatternparms p = parms(1, 0);
            // One tile across: the row is its own mirror image.
            pimage plain = make(t, W, H);
            ASSERT_EQ(qvip8_patterns(nullptr, &plain.img, &p, letter), 0);
            for (int x = 0; x < W; ++x) ASSERT_EQ(plain.get(x, 1), plain.get(W - 1 - x, 1)) << char(letter) << x;
            // Inverted: maxval - v, or min + max - v.
            pimage inv = make(t, W, H);
            p.xflags = QVPATTERN_INVERT;
            ASSERT_EQ(qvip8_patterns(nullptr, &inv.img, &p, letter), 0);
            for (int x = 0; x < W; ++x) {
                if (inv.real())
                    ASSERT_NEAR(inv.get(x, 1), inv.min + inv.max - plain.get(x, 1), 1e-5) << char(letter) << x;
                else
                    ASSERT_EQ(inv.get(x, 1), inv.maxval - plain.get(x, 1)) << char(letter) << x;
            }
            // Three tiles of 7 (two columns left over): the pattern repeats every 7 columns.
            pimage tiles = make(t, W, H);
            p = parms(3, 0);
            ASSERT_EQ(qvip8_patterns(nullptr, &tiles.img, &p, letter), 0);
            for (int x = 0; x + 7 < W; ++x) ASSERT_EQ(tiles.get(x, 2), tiles.get(x + 7, 2)) << char(letter) << x;
            tiles.expect_clean_outside("tiles");
        }
}

TEST(Patterns, GaussianProfilesIgnoreInvert)
{
    for (const ptype &t : types) {
        qvpatternparms p = parms(2, 3);
        p.xwidth = 5;
        p.ywidth = 2.5f;
        pimage a = make(t, 20, 12), b = make(t, 20, 12);
        ASSERT_EQ(qvip8_patterns(nullptr, &a.img, &p, 'g'), 0);
        p.xflags = p.yflags = QVPATTERN_INVERT | QVPATTERN_RAISE | QVPATTERN_SCALE;
        ASSERT_EQ(qvip8_patterns(nullptr, &b.img, &p, 'g'), 0);
        EXPECT_EQ(a.px, b.px) << t.type;
        // The larger of the two profiles: 1 at the tile's centre column, 10 % of 20 / 2 = 5.
        EXPECT_NEAR(a.level(5, 0), 1.0, 1e-6);
    }
}

TEST(Patterns, IntegerAndRealImagesAgreeWithinOneLevel)
{
    struct {
        int letter, nx, ny, cycles, mult, xdouble;
    } cases[] = {{'c', 1, 1, 1, 1, 0}, {'c', 2, 3, 1, 1, 1}, {'r', 1, 0, 1, 1, 0},
                 {'r', 3, 2, 1, 1, 1}, {'g', 2, 2, 1, 1, 0}, {'g', 3, 1, 1, 1, 1}};
    for (auto &c : cases)
        for (auto [type, bits] : {std::pair{QVIM_UINT8, 8}, std::pair{QVIM_UINT16, 16}, std::pair{QVIM_UINT32, 32}}) {
            qvpatternparms p = parms(c.nx, c.ny, c.cycles, c.mult);
            p.xdouble = p.ydouble = static_cast<uint8_t>(c.xdouble);
            p.xwidth = 4;
            p.ywidth = 3;
            pimage in(24, 18, type, bits), re(24, 18, QVIM_DOUBLE, 0, 1, -2, 2);
            ASSERT_EQ(qvip8_patterns(nullptr, &in.img, &p, c.letter), 0);
            ASSERT_EQ(qvip8_patterns(nullptr, &re.img, &p, c.letter), 0);
            // Each integer profile entry and the combined value are rounded once: one level
            // across a single profile, and a level and a half where two combine.
            const double tol = (c.ny == 0 ? 1.0 : 1.5) / in.maxval + 1e-9;
            for (int y = 0; y < 18; ++y)
                for (int x = 0; x < 24; ++x)
                    ASSERT_NEAR(in.level(x, y), re.level(x, y), tol) << char(c.letter) << " bits " << bits << " " << x << "," << y;
        }
}

TEST(Patterns, UndefinedProfilesAndBadArgumentsAreRefused)
{
    pimage im(10, 10, QVIM_UINT8, 8), onebit(10, 10, QVIM_UINT8, 1);
    qvpatternparms p = parms(1, 1);
    p.xwidth = p.ywidth = 2;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        const char *what;
        qvimage *img;
        int letter, mult;
        float xwidth, ywidth;
    } cases[] = {{"letter", &im.img, 'x', 1, 2, 2},     {"letter 0", &im.img, 0, 1, 2, 2},
                 {"g mult", &im.img, 'g', 2, 2, 2},     {"l 1 bit", &onebit.img, 'l', 1, 2, 2},
                 {"g xwidth 0", &im.img, 'g', 1, 0, 2}, {"g ywidth nan", &im.img, 'g', 1, 2, nan},
                 {"g xwidth inf", &im.img, 'g', 1, inf, 2}};
    for (auto &c : cases) {
        p.mult = c.mult;
        p.xwidth = c.xwidth;
        p.ywidth = c.ywidth;
        EXPECT_EQ(qvip8_patterns(nullptr, c.img, &p, c.letter), QV_EARG) << c.what;
    }
    im.expect_clean_outside("refused");
    EXPECT_EQ(im.get(0, 0), pimage::sentinel);
    p = parms(1, 1);
    EXPECT_EQ(qvip8_patterns(nullptr, nullptr, &p, 'r'), QV_EARG);
    EXPECT_EQ(qvip8_patterns(nullptr, &im.img, nullptr, 'r'), QV_EARG);
    EXPECT_EQ(qvip8_patterncos(nullptr, nullptr, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_patterncos(nullptr, &im.img, nullptr), QV_EARG);
    // 'l' on real images and 1-bit 'r' are fine.
    EXPECT_EQ(qvip8_patterns(nullptr, &onebit.img, &p, 'r'), 0);
    pimage d(10, 10, QVIM_DOUBLE);
    EXPECT_EQ(qvip8_patterns(nullptr, &d.img, &p, 'l'), 0);
    // A pixel type without patterns.
    std::vector<uint64_t> px(16);
    qvimage wide{};
    const qvxy dims{4, 4};
    if (qvimage_memory(&wide, px.data(), &dims, 0, QVIM_UINT64, 64, 1, QVIM_HINT_GREY, 0) == 0) {
        const int32_t cycles[2] = {1, 1};
        EXPECT_EQ(qvip8_patterncos(nullptr, &wide, cycles), QV_ETYPE);
        EXPECT_EQ(qvip8_patterns(nullptr, &wide, &p, 'r'), QV_ETYPE);
        EXPECT_EQ(qvip8_patterngaussian(nullptr, &wide, &p), QV_ETYPE);
        EXPECT_EQ(qvip8_patternfiducial(nullptr, &wide, &p, nullptr, nullptr, nullptr), QV_ETYPE);
        EXPECT_EQ(qvip8_patternalign(nullptr, &wide, nullptr), QV_ETYPE);
    }
}

TEST(Patterns, AbortIsAskedFirstAndEveryEightRows)
{
    const int32_t cycles[2] = {1, 1};
    qvpatternparms p = parms(2, 2);
    p.xwidth = p.ywidth = 3;
    const std::vector<std::pair<const char *, std::function<int(qvabort *, qvimage *)>>> calls = {
        {"cos", [&](qvabort *ab, qvimage *img) { return qvip8_patterncos(ab, img, cycles); }},
        {"r", [&](qvabort *ab, qvimage *img) { return qvip8_patterns(ab, img, &p, 'r'); }},
        {"g", [&](qvabort *ab, qvimage *img) { return qvip8_patterns(ab, img, &p, 'g'); }},
    };
    for (auto &[name, call] : calls) {
        // A nonzero first answer: the second answer comes back and nothing is drawn.
        pimage im(6, 20, QVIM_UINT8, 8);
        recorder first;
        first.rule = [&](int, int) { return first.calls.size() == 1 ? 1 : 9; };
        EXPECT_EQ(call(&first, &im.img), 9) << name;
        EXPECT_EQ(first.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}})) << name;
        EXPECT_EQ(im.get(0, 0), pimage::sentinel);
        // Questions at rows 0, 8, 16 of 20; the answer at row 8 stops the walk there.
        recorder every;
        every.rule = [](int a, int b) { return a == 8 && b == 20 ? 4 : 0; };
        EXPECT_EQ(call(&every, &im.img), 4) << name;
        EXPECT_EQ(every.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 20}, {8, 20}})) << name;
        EXPECT_NE(im.get(0, 7), pimage::sentinel) << name;
        EXPECT_EQ(im.get(0, 8), pimage::sentinel) << name;
        recorder all;
        EXPECT_EQ(call(&all, &im.img), 0) << name;
        EXPECT_EQ(all.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 20}, {8, 20}, {16, 20}})) << name;
    }
}

// ---- Gaussian spots -----------------------------------------------------------------

TEST(PatternGaussian, SpotPeaksAtTheCellCentreWithItsHalfWidth)
{
    // Cell 33 x 21: centre column 32 - 16 = 16, row 10; half maximum 5 columns and 3 rows away.
    pimage im(33, 21, QVIM_UINT8, 8);
    qvpatternparms p = parms(1, 1);
    p.xwidth = 10;
    p.ywidth = 6;
    ASSERT_EQ(qvip8_patterngaussian(nullptr, &im.img, &p), 0);
    EXPECT_EQ(im.get(16, 10), 255);
    for (auto [x, y] : {std::pair{11, 10}, std::pair{21, 10}, std::pair{16, 7}, std::pair{16, 13}})
        EXPECT_EQ(im.get(x, y), 127) << x << "," << y;
    for (int y = 0; y < 21; ++y)
        for (int d = 1; d <= 16; ++d) ASSERT_EQ(im.get(16 - d, y), im.get(16 + d, y));
    // ywidth 0 counts as 1 in the aspect's square: the same spot as ywidth 2.
    pimage zero(33, 21, QVIM_UINT8, 8), two(33, 21, QVIM_UINT8, 8);
    p.ywidth = 0;
    ASSERT_EQ(qvip8_patterngaussian(nullptr, &zero.img, &p), 0);
    p.ywidth = 2;
    ASSERT_EQ(qvip8_patterngaussian(nullptr, &two.img, &p), 0);
    EXPECT_EQ(zero.px, two.px);
    EXPECT_EQ(zero.get(16, 11), 127);
}

TEST(PatternGaussian, CellsRepeatAreMarkedAsStagesAndTheWindowReturns)
{
    for (const ptype &t : types) {
        pimage im = make(t, 40, 30);
        im.window(4, 3, 34, 23);  // 30 x 20: three cells of 10 across, two of 10 down
        const qvxywind before = im.img.window;
        qvpatternparms p = parms(3, 2);
        p.xwidth = 4;
        p.ywidth = 3;
        recorder ab;
        ASSERT_EQ(qvip8_patterngaussian(&ab, &im.img, &p), 0);
        EXPECT_TRUE(same_window(before, im.img.window));
        im.expect_clean_outside("gaussian");
        EXPECT_EQ(ab.stages(), (std::vector<std::pair<int, int>>{{1, -6}, {2, -6}, {3, -6}, {4, -6}, {5, -6}, {6, -6}}));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                for (auto [q, r] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{0, 1}, std::pair{2, 1}})
                    ASSERT_EQ(im.get(4 + x, 3 + y), im.get(4 + 10 * q + x, 3 + 10 * r + y)) << t.type;
        // The peak of each cell at column 10 - 1 - 5 = 4, row 5.
        EXPECT_NEAR(im.level(4 + 4, 3 + 5), 1.0, 1e-6);
    }
}

TEST(PatternGaussian, MoreCellsThanPixelsVisitOnlyTheCellsThatHoldOne)
{
    // A billion cells each way on 10 x 4: forty cells of one pixel, each its own peak.
    pimage im(10, 4, QVIM_UINT8, 8);
    qvpatternparms p = parms(1000000000, 1000000000);
    p.xwidth = 2;
    recorder ab;
    ASSERT_EQ(qvip8_patterngaussian(&ab, &im.img, &p), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(im.row(y), std::vector<double>(10, 255.0));
    const auto st = ab.stages();
    ASSERT_EQ(st.size(), 40u);
    // The first cell holding a pixel is (10^8 - 1, 2.5 * 10^8 - 1): r*nx + q + 1 and nx*ny
    // beyond an int are held at INT_MAX.
    EXPECT_EQ(st[0], std::make_pair(INT_MAX, -INT_MAX));
    // The fiducial marks of one-pixel cells are empty: background only.
    ASSERT_EQ(qvip8_patternfiducial(nullptr, &im.img, &p, nullptr, nullptr, nullptr), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(im.row(y), std::vector<double>(10, 0.0));
}

TEST(PatternGaussian, TileRulesUseTheCellIndex)
{
    // Two cells across, raise on x: peaks (255 + 1)/2 + (255q + 1)/2, the second held at 255.
    pimage im(20, 9, QVIM_UINT8, 8);
    qvpatternparms p = parms(2, 1);
    p.xwidth = p.ywidth = 3;
    p.xflags = QVPATTERN_RAISE;
    ASSERT_EQ(qvip8_patterngaussian(nullptr, &im.img, &p), 0);
    EXPECT_EQ(im.get(4, 4), 128);
    EXPECT_EQ(im.get(14, 4), 255);
    EXPECT_EQ(im.get(0, 0), 0);
    EXPECT_EQ(im.get(10, 0), 128);
    // Real image: half the range raised by q/2.
    pimage re(20, 9, QVIM_FLOAT, 0, 1, -1, 1);
    ASSERT_EQ(qvip8_patterngaussian(nullptr, &re.img, &p), 0);
    EXPECT_NEAR(re.get(4, 4), 0.0, 1e-6);
    EXPECT_NEAR(re.get(14, 4), 1.0, 1e-6);
    EXPECT_NEAR(re.get(10, 0), 0.0, 1e-3);
}

TEST(PatternGaussian, IntegerAndRealImagesAgree)
{
    qvpatternparms p = parms(2, 3);
    p.xwidth = 5;
    p.ywidth = 2;
    p.xflags = QVPATTERN_SCALE;
    p.yflags = QVPATTERN_SCALE;
    pimage re(25, 21, QVIM_DOUBLE, 0, 1, 3, 5);
    ASSERT_EQ(qvip8_patterngaussian(nullptr, &re.img, &p), 0);
    for (auto [type, bits, pixies] : {std::tuple{QVIM_UINT8, 8, 3}, std::tuple{QVIM_UINT16, 12, 1},
                                      std::tuple{QVIM_UINT32, 32, 2}}) {
        pimage in(25, 21, type, bits, pixies);
        ASSERT_EQ(qvip8_patterngaussian(nullptr, &in.img, &p), 0);
        in.expect_clean_outside("uniform");
        // Truncation then the scale rule's rounding: within two levels.
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 25; ++x)
                ASSERT_NEAR(in.level(x, y), re.level(x, y), 2.0 / in.maxval + 1e-9) << bits << " " << x << "," << y;
    }
}

TEST(PatternGaussian, ImageMagickComputesTheSameSpot)
{
    // One cell of 31 x 20: centre (31 - 1 - 15, 10) = (15, 10), FWHM 9 by 5.
    const double sx = 4.5 * 4.5 / std::log(2.0), aspect = (4.5 * 4.5) / (2.5 * 2.5);
    const auto ref = fx_picture(31, 20, "exp(-((i-15)^2+(j-10)^2*" + std::to_string(aspect) + ")/" + std::to_string(sx) + ")");
    if (ref.empty()) return tooltest::missing_tool("ImageMagick convert");
    pimage im(31, 20, QVIM_UINT8, 8);
    qvpatternparms p = parms(1, 1);
    p.xwidth = 9;
    p.ywidth = 5;
    ASSERT_EQ(qvip8_patterngaussian(nullptr, &im.img, &p), 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 31; ++x) ASSERT_NEAR(im.get(x, y), ref[y * 31 + x], 1.0) << x << "," << y;
}

TEST(PatternGaussian, WidthsThatDivideMustBeUsable)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    pimage im(12, 12, QVIM_UINT8, 8);
    for (auto [xw, yw] : {std::pair{0.0f, 2.0f}, std::pair{nan, 2.0f}, std::pair{inf, 2.0f}, std::pair{-0.0f, 1.0f},
                          std::pair{3.0f, nan}, std::pair{3.0f, -inf}}) {
        qvpatternparms p = parms(2, 2);
        p.xwidth = xw;
        p.ywidth = yw;
        EXPECT_EQ(qvip8_patterngaussian(nullptr, &im.img, &p), QV_EARG) << xw << " " << yw;
    }
    EXPECT_EQ(im.get(0, 0), pimage::sentinel);
    qvpatternparms p = parms(2, 2);
    p.xwidth = 3;
    EXPECT_EQ(qvip8_patterngaussian(nullptr, nullptr, &p), QV_EARG);
    EXPECT_EQ(qvip8_patterngaussian(nullptr, &im.img, nullptr), QV_EARG);
}

TEST(PatternGaussian, AbortInACellEndsEverythingWithTheWindowBack)
{
    pimage im(20, 20, QVIM_UINT8, 8);
    im.window(1, 1, 19, 19);
    const qvxywind before = im.img.window;
    qvpatternparms p = parms(2, 2);
    p.xwidth = 3;
    recorder ab;
    // Cells of 9 x 9: rows 0 and 8 asked; the second cell's row 8 stops.
    ab.rule = [&](int a, int b) { return a == 8 && b == 9 && ab.stages().size() == 2 ? 6 : 0; };
    EXPECT_EQ(qvip8_patterngaussian(&ab, &im.img, &p), 6);
    EXPECT_TRUE(same_window(before, im.img.window));
    EXPECT_EQ(ab.stages().size(), 2u);
    EXPECT_NE(im.get(1, 9), pimage::sentinel);   // the first cell is whole
    EXPECT_EQ(im.get(10, 9), pimage::sentinel);  // the second stopped before its row 8
    EXPECT_EQ(im.get(1, 10), pimage::sentinel);  // the lower cells never started
}

// ---- Fiducial marks -----------------------------------------------------------------

TEST(PatternFiducial, MarkOfA32Cell)
{
    // R = 16, r1 = 11, r2 = 13, r3 = 15 about (16, 16).
    pimage im(32, 32, QVIM_UINT8, 8, 3);
    qvpatternparms p = parms(1, 1);
    ASSERT_EQ(qvip8_patternfiducial(nullptr, &im.img, &p, nullptr, nullptr, nullptr), 0);
    int ink = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int F = (16 - x) * (16 - x) + (16 - y) * (16 - y);
            const bool quarter = (x < 16 && y < 16) || (x >= 16 && y >= 16);
            const bool mark = (F < 121 && quarter) || (169 <= F && F < 225);
            ASSERT_EQ(im.get(x, y), mark ? 255 : 0) << x << "," << y;
            ASSERT_TRUE(im.uniform(x, y));
            ink += mark;
        }
    EXPECT_GT(ink, 0);
    // Spot checks: the centre belongs to the lower-right quarter, the upper-right is empty.
    EXPECT_EQ(im.get(16, 16), 255);
    EXPECT_EQ(im.get(15, 15), 255);
    EXPECT_EQ(im.get(17, 15), 0);
    EXPECT_EQ(im.get(30, 16), 255);  // F = 196 in the ring
    EXPECT_EQ(im.get(28, 16), 0);    // F = 144 between disc and ring
}

TEST(PatternFiducial, LevelsFromTheCellIndexOrTheCaller)
{
    // 2 x 2 cells of 8 x 8; raise on both axes: b = (255k + 2)/4, f = (255(k + 1) + 2)/4.
    qvpatternparms p = parms(2, 2);
    p.xflags = p.yflags = QVPATTERN_RAISE;
    pimage im(16, 16, QVIM_UINT8, 8);
    recorder ab;
    ASSERT_EQ(qvip8_patternfiducial(&ab, &im.img, &p, nullptr, nullptr, nullptr), 0);
    const double b[4] = {0, 64, 128, 191}, f[4] = {64, 128, 191, 255};
    for (int k = 0; k < 4; ++k) {
        const int x0 = 8 * (k % 2), y0 = 8 * (k / 2);
        EXPECT_EQ(im.get(x0, y0), b[k]) << k;
        EXPECT_EQ(im.get(x0 + 4, y0 + 4), f[k]) << k;  // the cell centre
    }
    EXPECT_EQ(ab.stages(), (std::vector<std::pair<int, int>>{{1, -4}, {2, -4}, {3, -4}, {4, -4}}));
    // Scale on x alone: f = (255(q + 1) + 1)/2, b = 0.
    p.xflags = QVPATTERN_SCALE;
    p.yflags = 0;
    ASSERT_EQ(qvip8_patternfiducial(nullptr, &im.img, &p, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(im.get(4, 4), 128);
    EXPECT_EQ(im.get(12, 4), 255);
    EXPECT_EQ(im.get(8, 0), 0);
    // The caller's arrays replace the computed levels one by one, per pixie.
    pimage rgb(16, 16, QVIM_UINT16, 16, 3);
    const uint32_t bg[3] = {1, 2, 3}, fg[3] = {40000, 50000, 60000};
    ASSERT_EQ(qvip8_patternfiducial(nullptr, &rgb.img, &p, bg, nullptr, nullptr), 0);
    EXPECT_EQ(rgb.get(0, 0, 2), 3);
    EXPECT_EQ(rgb.get(4, 4, 2), 32768);  // computed (65535 + 1)/2
    ASSERT_EQ(qvip8_patternfiducial(nullptr, &rgb.img, &p, nullptr, fg, nullptr), 0);
    EXPECT_EQ(rgb.get(0, 0, 1), 0);
    EXPECT_EQ(rgb.get(12, 4, 1), 50000);
    // Real images always use computed levels, as fractions of their range.
    pimage re(16, 16, QVIM_DOUBLE, 0, 2, -4, 4);
    p.xflags = p.yflags = QVPATTERN_RAISE;
    ASSERT_EQ(qvip8_patternfiducial(nullptr, &re.img, &p, bg, fg, nullptr), 0);
    EXPECT_DOUBLE_EQ(re.get(8, 8, 1), -4 + 8 * 3.0 / 4);
    EXPECT_DOUBLE_EQ(re.get(12, 12, 0), 4.0);
    EXPECT_DOUBLE_EQ(re.get(8, 0), -4 + 8 * 1.0 / 4);
}

TEST(PatternFiducial, EveryTypeAndWindowAndTheAbortRecord)
{
    for (const ptype &t : types)
        for (const wcase &wc : windows) {
            pimage im = make(t, 26, 19);
            im.window(wc.x0, wc.y0, wc.x1, wc.y1);
            const qvxywind before = im.img.window;
            qvpatternparms p = parms(2, 1);
            ASSERT_EQ(qvip8_patternfiducial(nullptr, &im.img, &p, nullptr, nullptr, nullptr), 0);
            EXPECT_TRUE(same_window(before, im.img.window));
            im.expect_clean_outside("fiducial");
            const int cw = (wc.x1 - wc.x0) / 2, ch = wc.y1 - wc.y0;
            EXPECT_NEAR(im.level(wc.x0 + cw / 2, wc.y0 + ch / 2), 1.0, 1e-6) << t.type;
            EXPECT_NEAR(im.level(wc.x0, wc.y0), 0.0, 1e-6) << t.type;
        }
    // The answer at a cell's row 8 stops the walk and comes back; the window is restored.
    pimage im(40, 20, QVIM_UINT8, 8);
    const qvxywind before = im.img.window;
    qvpatternparms p = parms(2, 1);
    recorder ab;
    ab.rule = [](int a, int b) { return a == 8 && b == 20 ? 3 : 0; };
    EXPECT_EQ(qvip8_patternfiducial(&ab, &im.img, &p, nullptr, nullptr, nullptr), 3);
    EXPECT_TRUE(same_window(before, im.img.window));
    EXPECT_EQ(ab.calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, -2}, {0, 20}, {8, 20}}));
    EXPECT_EQ(im.get(25, 0), pimage::sentinel);  // the second cell was never filled
    EXPECT_EQ(qvip8_patternfiducial(nullptr, nullptr, &p, nullptr, nullptr, nullptr), QV_EARG);
    EXPECT_EQ(qvip8_patternfiducial(nullptr, &im.img, nullptr, nullptr, nullptr, nullptr), QV_EARG);
}

// ---- Alignment composite --------------------------------------------------------------

TEST(PatternAlign, SmallWindowsDrawOnlyTheTwoHalves)
{
    pimage im(20, 10, QVIM_UINT8, 8);
    im.window(2, 2, 11, 8);  // 9 x 6: H/8 = 0
    const qvxywind before = im.img.window;
    recorder ab;
    ASSERT_EQ(qvip8_patternalign(&ab, &im.img, nullptr), 0);
    EXPECT_TRUE(same_window(before, im.img.window));
    im.expect_clean_outside("align");
    const std::vector<double> ramp{255, 191, 128, 64, 0, 64, 128, 191, 255}, inverted{0, 64, 127, 191, 255, 191, 127, 64, 0};
    for (int y = 2; y < 5; ++y) EXPECT_EQ(im.row(y, 2, 11), inverted) << y;
    for (int y = 5; y < 8; ++y) EXPECT_EQ(im.row(y, 2, 11), ramp) << y;
    // (0, 0) on entry, then per part its stage mark and the part's own questions.
    EXPECT_EQ(ab.stages(), (std::vector<std::pair<int, int>>{{1, -13}, {2, -13}}));
    // One row: the upper half is empty and passed over.
    pimage line(9, 1, QVIM_UINT8, 8);
    ASSERT_EQ(qvip8_patternalign(nullptr, &line.img, nullptr), 0);
    EXPECT_EQ(line.row(0), ramp);
}

TEST(PatternAlign, AllPartsInTheirPlaces)
{
    pimage im(64, 64, QVIM_UINT8, 8);
    recorder ab;
    ASSERT_EQ(qvip8_patternalign(&ab, &im.img, nullptr), 0);
    // Stages: two halves, the strip, five and five blocks, 2 * 64/32 level rows.
    const auto st = ab.stages();
    ASSERT_EQ(st.size(), 17u);
    for (int k = 0; k < 17; ++k) EXPECT_EQ(st[k], std::make_pair(k + 1, -17));
    // The strip (rows 0..7, columns 32..63): 0 at the centre up to 255 at the right edge.
    EXPECT_EQ(im.get(32, 3), 0);
    EXPECT_EQ(im.get(63, 3), 255);
    for (int x = 33; x < 64; ++x) EXPECT_GE(im.get(x, 3), im.get(x - 1, 3));
    // The level rows from row 8 at columns 32..39: 254, 255, then 0, 1.
    const double levels[4] = {254, 255, 0, 1};
    for (int i = 0; i < 4; ++i)
        for (int x = 32; x < 40; ++x) EXPECT_EQ(im.get(x, 8 + i), levels[i]) << i;
    EXPECT_NE(im.get(40, 8), 254);
    // Horizontal blocks (rows 40..47), rightmost first: W8 >> 1 = 4 tiles of 2 (profile
    // maxval, 0), then 8 >> 4 = 0 tiles (all maxval), then W8 >> 3 = 1 tile of 8.
    for (int x = 56; x < 64; x += 2) EXPECT_EQ(im.row(44, x, x + 2), (std::vector<double>{255, 0}));
    EXPECT_EQ(im.row(44, 48, 56), std::vector<double>(8, 255.0));
    EXPECT_EQ(im.row(44, 40, 48), (std::vector<double>{255, 170, 85, 0, 0, 85, 170, 255}));
    // Vertical blocks in columns 8..15, bottom first; the third (rows 40..47) one tile of 8.
    for (int y = 40; y < 48; ++y) EXPECT_EQ(im.get(10, y), im.get(10, 87 - y));
    EXPECT_EQ(im.get(10, 40), 255);
    EXPECT_EQ(im.get(10, 43), 0);
    EXPECT_EQ(im.get(10, 50), 255);
    EXPECT_EQ(im.get(10, 57), 0);
}

TEST(PatternAlign, StopsAtTheFirstPartThatAnswers)
{
    pimage im(64, 64, QVIM_UINT16, 10);
    im.window(0, 0, 48, 40);
    const qvxywind before = im.img.window;
    recorder ab;
    // The third part's first row question stops it.
    ab.rule = [&](int a, int b) { return a == 0 && b == 5 ? 11 : 0; };
    EXPECT_EQ(qvip8_patternalign(&ab, &im.img, nullptr), 11);
    EXPECT_TRUE(same_window(before, im.img.window));
    EXPECT_EQ(ab.stages().size(), 3u);
    EXPECT_EQ(im.get(24, 0), 1023);  // the upper half's value: the strip's 0 never came
    EXPECT_EQ(im.get(0, 40), pimage::sentinel);
    // Real images: the level rows are not drawn; the rest is.
    pimage re(64, 64, QVIM_FLOAT, 0, 1, 0, 2);
    recorder rab;
    EXPECT_EQ(qvip8_patternalign(&rab, &re.img, nullptr), 0);
    EXPECT_EQ(rab.stages().size(), 13u);
    EXPECT_FLOAT_EQ(re.get(63, 3), 2.0f);
    EXPECT_FLOAT_EQ(re.get(32, 3), 0.0f);
    EXPECT_EQ(qvip8_patternalign(nullptr, nullptr, nullptr), QV_EARG);
}
