// qvio8_print: every printer, orientation and halftone method, decoded and compared
// with the halftone stage alone on the gamma-mapped image; refusals, callback and
// abort answers, block sizes, and the image left as it was.
#include <cmath>
#include <string>

#include "qv_curves.h"
#include "qv_halftone.h"
#include "qv_image.h"
#include "qv_status.h"
#include "print_decoders.hpp"
#include "print_test_support.hpp"

namespace {

using namespace print_test;
namespace pd = print_decode;

// The image under test together with its pixels. img is set up on the address of px's buffer, so
// px must not be resized while img is in use; print relies on this when it compares px to see
// whether the image was changed.
struct image8 {
    int w, h;
    bytes px;
    qvimage img{};
    image8(int w_, int h_, bytes p) : w(w_), h(h_), px(std::move(p))
    {
        const qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    }
    uint8_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// Collects the printed stream and the size of each block. write gets the sink back through the
// user pointer, and it stores the block before answering, so a block that is answered with a
// negative value is still counted.
struct sink {
    bytes all;
    std::vector<size_t> blocks;
    int answer = 0;  // returned from the first call on
    static int write(void *u, const uint8_t *b, size_t n)
    {
        auto *s = static_cast<sink *>(u);
        s->all.insert(s->all.end(), b, b + n);
        s->blocks.push_back(n);
        return s->answer;
    }
};

// The braces zero every field not set here, so margins, sizes, replication, sharpening, copies and
// form feed start at 0 and a test sets only what it is about.
print_parms page(const char *printer, const char *method, float parameter = 128, int orientation = 'p')
{
    print_parms p{};
    p.orientation = orientation;
    p.gamma = 1.0f;
    p.method = method;
    p.parameter = parameter;
    p.printer = printer;
    p.resolution = 300;
    return p;
}

// Runs a print and checks what every print must keep: blocks of 512 bytes but the
// last (which may be empty) and the image untouched.
int print(image8 &im, const print_parms &p, sink &s, qvabort *ab = nullptr)
{
    const bytes before = im.px;
    const int rc = qvio8_print(ab, &im.img, &p, sink::write, &s);
    EXPECT_EQ(im.px, before) << "image changed";
    // Writing the limit as i + 1 < size exempts the last block and also holds for an empty list,
    // where size - 1 would wrap round to a huge number.
    for (size_t i = 0; i + 1 < s.blocks.size(); ++i) EXPECT_EQ(s.blocks[i], 512u);
    if (!s.blocks.empty()) {
        EXPECT_LE(s.blocks.back(), 512u);
    }
    return rc;
}

// The three entry points of one halftone stage, so that halftone can drive threshold, dither and
// screen through the same code.
struct halftone_calls_t {
    int (*init)(void **, const halftone_parms *);
    int (*enc)(void *, stage_cursor *, stage_cursor *);
    void (*done)(void **);
};
const halftone_calls_t tone_t{i2tonet_stateinit, i2tonet_encode, i2tonet_statedone};
const halftone_calls_t tone_d{i2toned_stateinit, i2toned_encode, i2toned_statedone};
const halftone_calls_t tone_p{i2tonep_stateinit, i2tonep_encode, i2tonep_statedone};

// The page as printed: gamma-mapped, turned when asked; then the halftone stage alone.
bytes grey_page(const image8 &im, float gamma, bool turned, int &pw, int &ph)
{
    uint8_t lut[256];
    pflut8_gamma(lut, gamma);
    pw = turned ? im.h : im.w;
    ph = turned ? im.w : im.h;
    bytes g(size_t(pw) * size_t(ph));
    // A turned page is the image rotated a quarter turn anticlockwise: its top row is the image's
    // right column. For a 37 x 21 image the page is 21 wide and 37 high; page pixel (0, 0) comes
    // from image pixel (36, 0) and page pixel (20, 36) from (0, 20).
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) g[size_t(y * pw + x)] = lut[turned ? im.at(im.w - 1 - y, x) : im.at(x, y)];
    return g;
}

bytes halftone(const halftone_calls_t *t, const bytes &grey, int pw, int ph, int param)
{
    if (!t) return grey;
    // param is an int, so a caller holding a float parameter must convert it first, as the printer
    // test does.
    const halftone_parms hp{pw, ph, param};
    void *st = nullptr;
    EXPECT_EQ(t->init(&st, &hp), 0);
    auto r = stage_test::run(st, t->enc, grey, size_t(pw), 0, grey.size());
    t->done(&st);
    return r.out;
}

pd::bitmap to_bitmap(const bytes &px, int w, int dark_below)
{
    pd::bitmap m;
    for (size_t y = 0; y * size_t(w) < px.size(); ++y) {
        bytes row(static_cast<size_t>(w));
        // A pixel prints as a dot when it is darker than the limit: with 128 the values 0 to 127
        // are dots, with 1 only the value 0 is.
        for (size_t x = 0; x < size_t(w); ++x) row[x] = px[y * size_t(w) + x] < dark_below;
        m.push_back(row);
    }
    return m;
}

// The noise is cut to 0..63 and laid over a slope of 9 per column and 3 per row, wrapping at 256.
// A random 200 at x = 10, y = 5 becomes 50 + 90 + 15 = 155. The unequal slopes make rows and
// columns differ, and the seed picks the noise.
image8 test_image(int w, int h, unsigned seed)
{
    bytes px = random_bytes(size_t(w) * size_t(h), seed);
    // Smooth enough that turning errors show as a different bitmap.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y * w + x)] = uint8_t((px[size_t(y * w + x)] / 4 + x * 9 + y * 3) & 0xFF);
    return image8(w, h, px);
}

// Printer x orientation x method: the decoded dots equal the halftoned page.
TEST(PrintDriver, EveryPrinterDecodesToTheHalftonedPage)
{
    // Cases are grouped by stream format and not by printer name, since several printers share one
    // decoder.
    enum kind { PCL, IBM4019, DOTS, CCPM };
    struct print_case {
        const char *printer;
        int orientation;
        const char *method;
        float parameter;
        kind k;
        bool turned;
        int landscape;  // flag in the stream (PCL, IBM 4019)
    };
    // turned and landscape are separate expectations: HPLJ2 in landscape must get a rotated bitmap
    // and orientation 0, while HPLJ3 must get the unrotated bitmap and orientation 1. The mixed
    // case of names and methods checks that case is ignored, and orientation x is expected to
    // print upright on hplj4 but turned on epsongp.
    const print_case cases[] = {
        {"HPLJ2", 'p', "threshold", 100, PCL, false, 0},  {"HPLJ2", 'l', "Threshold", 90, PCL, true, 0},
        {"HPLJ3", 'l', "dither", 0, PCL, false, 1},       {"hplj4", 'x', "THRESHOLD", 128, PCL, false, 0},
        {"HPLJ4000", 'l', "dither", 2, PCL, false, 1},    {"ibm4019", 'l', "threshold", 60, IBM4019, false, 1},
        {"IBM4019", 'p', "dither", 1, IBM4019, false, 0}, {"epsongp", 'x', "threshold", 128, DOTS, true, 0},
        {"ibmgp", 'p', "dither", 3, DOTS, false, 0},      {"ccpm", 'p', "threshold", 77, CCPM, false, 0},
        {"CCPM", 'l', "dither", 0, CCPM, true, 0},
    };
    // Neither side is a multiple of 8, so both the padding bits of a row and a partial last band
    // are exercised, turned or not: 37 is 4 x 8 + 5 and 21 is 2 x 8 + 5.
    image8 im = test_image(37, 21, 7);
    for (const auto &c : cases) {
        for (float gamma : {1.0f, 0.6f}) {
            SCOPED_TRACE(std::string(c.printer) + " " + char(c.orientation) + " " + c.method);
            print_parms p = page(c.printer, c.method, c.parameter, c.orientation);
            p.gamma = gamma;
            sink s;
            ASSERT_EQ(print(im, p, s), 0);
            int pw, ph;
            const bytes grey = grey_page(im, gamma, c.turned, pw, ph);
            // This comparison is case-sensitive, so dither must be written in lower case in the
            // table; any other spelling would be compared with the threshold stage.
            const bool dither = std::string(c.method) == "dither";
            const bytes ht = halftone(dither ? &tone_d : &tone_t, grey, pw, ph, int(c.parameter));
            const pd::bitmap want = to_bitmap(ht, pw, c.k == PCL || c.k == IBM4019 ? 128 : 1);
            switch (c.k) {
            case PCL: {
                const auto pg = pd::read_pcl(s.all);
                ASSERT_TRUE(pg.ok);
                EXPECT_EQ(pg.orientation, c.landscape);
                EXPECT_EQ(pg.resolution, 300);
                EXPECT_EQ(pd::unpack(pg.rows, size_t(pw)), want);
                break;
            }
            case IBM4019: {
                const auto pg = pd::read_ibml(s.all);
                ASSERT_TRUE(pg.ok);
                EXPECT_EQ(pg.landscape, c.landscape != 0);
                EXPECT_EQ(pd::unpack(pg.rows, size_t(pw)), want);
                break;
            }
            case DOTS: {
                const auto pg = pd::read_dotmatrix(s.all);
                ASSERT_TRUE(pg.ok);
                pd::bitmap got = pg.dots;
                // Bands come 8 rows at a time, so a 21-line page decodes to as many as 24 rows and
                // the surplus is cut off uncompared. If rows are missing, resize adds empty ones,
                // which cannot equal a row of want.
                got.resize(size_t(ph));  // blank rows of a last partial band
                EXPECT_EQ(got, want);
                break;
            }
            case CCPM: {
                const auto pg = pd::read_ccpm(s.all);
                ASSERT_TRUE(pg.ok && pg.closed);
                // The stream is portrait even for the landscape case, because the pixels were
                // already turned. The decoder has therefore checked and removed 8 zero bytes from
                // each line.
                EXPECT_FALSE(pg.landscape);
                EXPECT_EQ(pd::unpack(pg.rows, size_t(pw)), want);
                break;
            }
            }
        }
    }
}

// Alden must get the gamma-mapped grey values themselves, whatever the method says. The second
// half uses HPLJ2 to find which cell size the screen method chose, by comparing its dots with the
// screen stage run at the expected cell.
TEST(PrintDriver, AldenGetsGreyLinesAndScreenPicksTheCell)
{
    image8 im = test_image(30, 9, 2);
    for (const char *method : {"whatever", "screen"}) {
        print_parms p = page("ALDEN", method, 0, 'l');
        p.gamma = 0.7f;
        sink s;
        ASSERT_EQ(print(im, p, s), 0);
        const auto pg = pd::read_alden(s.all);
        ASSERT_TRUE(pg.ok);
        int pw, ph;
        const bytes grey = grey_page(im, 0.7f, true, pw, ph);
        // The width has to match before the rows are joined, because the joined bytes alone would
        // not reveal a wrong line length. The turned 30 x 9 image gives lines of 9 bytes, 30 of
        // them.
        ASSERT_EQ(pg.width, unsigned(pw));
        EXPECT_EQ(pg.height, unsigned(ph));
        bytes got;
        for (auto &r : pg.rows) got.insert(got.end(), r.begin(), r.end());
        EXPECT_EQ(got, grey);
    }
    // The screen search: a very high frequency takes the smallest cell, 0 the largest.
    for (auto [freq, cell] : {std::pair{1000.0f, 7}, {0.0f, 128}}) {
        sink s;
        ASSERT_EQ(print(im, page("HPLJ2", "screen", freq), s), 0);
        int pw = 0, ph = 0;
        const bytes grey = grey_page(im, 1, false, pw, ph);
        const bytes ht = halftone(&tone_p, grey, pw, ph, cell);
        EXPECT_EQ(pd::unpack(pd::read_pcl(s.all).rows, size_t(pw)), to_bitmap(ht, pw, 128)) << cell;
    }
}

// Sizes and margins are in centimetres, and the resolution of 300 set by page turns them into
// dots. Each part of the test prints to its own sink, as a sink keeps what it already holds.
TEST(PrintDriver, PageSizesAndMargins)
{
    image8 im = test_image(40, 6, 3);
    // 10 cm at 300 dpi: (int)(10 x 118.11 + 0.5) = 1181 dots; the height stays.
    print_parms p = page("HPLJ4", "threshold");
    p.width = 10;
    p.left = 2.54f;
    p.top = 1;
    sink s;
    ASSERT_EQ(print(im, p, s), 0);
    auto pg = pd::read_pcl(s.all);
    ASSERT_EQ(pg.rows.size(), 6u);
    // 1181 dots need 1181 / 8 = 147.6 bytes, rounded up to 148.
    EXPECT_EQ(pg.rows[0].size(), 148u);
    EXPECT_EQ(pg.x, 300);  // 300 dots of 1/300 inch
    // 1 cm is 118.11 dots, which becomes 118; the left margin of 2.54 cm is exactly one inch.
    EXPECT_EQ(pg.y, 118);
    // Replication 2 x 0 doubles the width only.
    p = page("HPLJ2", "threshold", 128);
    // yrep keeps the 0 from page, and the height must then stay at 6 lines. The 40 columns become
    // 80, so output column x shows image column x / 2.
    p.xrep = 2;
    sink s2;
    ASSERT_EQ(print(im, p, s2), 0);
    pg = pd::read_pcl(s2.all);
    const pd::bitmap got = pd::unpack(pg.rows, 80);
    ASSERT_EQ(got.size(), 6u);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_EQ(got[size_t(y)][size_t(x)], im.at(x / 2, y) < 128 ? 1 : 0);
    // Sharpening keeps a flat image flat; copies and form feed pass to the printer.
    image8 flat(12, 5, bytes(60, 90));
    p = page("HPLJ2", "threshold", 100);
    p.sharpen = 3;
    p.copies = 4;
    p.formfeed = 0x100;  // only the low byte counts
    sink s3, s4;
    ASSERT_EQ(print(flat, p, s3), 0);
    p.sharpen = 0;
    ASSERT_EQ(print(flat, p, s4), 0);
    // Comparing with an unsharpened print of the same page shows that sharpening altered nothing,
    // since all other settings are equal.
    EXPECT_EQ(s3.all, s4.all);
    pg = pd::read_pcl(s3.all);
    EXPECT_EQ(pg.copies, 4);
    EXPECT_EQ(pg.formfeeds, 0);
}

// Each refused print must return its code without the callback having been called, so a caller
// never gets part of a page. The cases with code 0 mark the border of what is accepted, such as
// 1200 dpi, refused for HPLJ4 but allowed for HPLJ4000.
TEST(PrintDriver, Refusals)
{
    image8 im = test_image(8, 4, 1);
    struct refusal {
        const char *what;
        print_parms p;
        int rc;
    };
    // The settings are taken by value, so every case changes its own copy and ok remains a valid
    // page for the later cases.
    auto with = [](print_parms p, auto f) {
        f(p);
        return p;
    };
    const print_parms ok = page("HPLJ4", "threshold");
    // For the int32 case, 8 pixels repeated 1 << 29 times make 4294967296 columns, above the limit
    // of 2147483647.
    const refusal cases[] = {
        {"unknown printer", page("HPLJ5", "threshold"), QV_EARG},
        {"null printer", page(nullptr, "threshold"), QV_EARG},
        {"method missing", page("HPLJ2", nullptr), QV_EARG},
        {"unknown method", page("ccpm", "diffuse"), QV_EARG},
        {"HPLJ4 at 1200", with(ok, [](auto &p) { p.resolution = 1200; }), QV_EARG},
        {"HPLJ2 at 600", with(page("HPLJ2", "dither", 0), [](auto &p) { p.resolution = 600; }), QV_EARG},
        {"ibm4019 at 200", with(page("ibm4019", "dither", 0), [](auto &p) { p.resolution = 200; }), QV_EARG},
        {"negative replication", with(ok, [](auto &p) { p.yrep = -2; }), QV_EARG},
        {"NaN width", with(ok, [](auto &p) { p.width = std::nanf(""); }), QV_EARG},
        {"negative margin", with(ok, [](auto &p) { p.left = -0.5f; }), QV_EARG},
        {"page beyond int32", with(ok, [](auto &p) { p.xrep = 1 << 29; }), QV_EARG},
        {"dither mode 7", page("HPLJ2", "dither", 7), QV_EARG},
        {"HPLJ4000 at 1200", with(page("HPLJ4000", "threshold"), [](auto &p) { p.resolution = 1200; }), 0},
        {"alden ignores the method", page("alden", "none"), 0},
        {"PostScript without a halftone", page("PostScript", "dither"), 0},
    };
    for (const auto &c : cases) {
        sink s;
        EXPECT_EQ(print(im, c.p, s), c.rc) << c.what;
        if (c.rc) {
            EXPECT_TRUE(s.blocks.empty()) << c.what;
        }
    }
    sink s;
    EXPECT_EQ(qvio8_print(nullptr, &im.img, nullptr, sink::write, &s), QV_EARG);
    EXPECT_EQ(qvio8_print(nullptr, &im.img, &ok, nullptr, &s), QV_EARG);
    EXPECT_EQ(qvio8_print(nullptr, nullptr, &ok, sink::write, &s), QV_EARG);
    // This copies only the image description, so emptying its window leaves im as it was for the
    // other calls.
    qvimage empty = im.img;
    empty.window.se = empty.window.nw;
    EXPECT_EQ(qvio8_print(nullptr, &empty, &ok, sink::write, &s), QV_EARG);
    bytes rgb(8 * 4 * 3, 0);
    qvimage colour{};
    const qvxy dims{8, 4};
    ASSERT_EQ(qvimage_memory(&colour, rgb.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0), 0);
    EXPECT_EQ(qvio8_print(nullptr, &colour, &ok, sink::write, &s), QV_EPIXIES);
    // The colour image is tried again on a printer that turns the page, since the refusal must
    // also hold when the print would need rotating first.
    print_parms turned = page("epsongp", "threshold", 128, 'l');
    EXPECT_EQ(qvio8_print(nullptr, &colour, &turned, sink::write, &s), QV_EPIXIES);
    EXPECT_TRUE(s.blocks.empty());
}

// An abort object that logs its calls and gives chosen answers. ab must stay the first member,
// because f casts the qvabort pointer it receives back to the recorder.
struct recorder {
    qvabort ab;
    std::vector<std::pair<int, int>> calls;
    int start_answer = 0, line_answer = 0, answer_at = -1;
    static int f(qvabort *self, int a, int b)
    {
        auto *r = reinterpret_cast<recorder *>(self);
        r->calls.emplace_back(a, b);
        if (a == 0 && b == 0) return r->start_answer;
        // The test on b separates line calls, where b is the page height, from progress marks such
        // as (1, -3). With answer_at left at -1 no line matches and each line call is answered 0.
        return a == r->answer_at && b > 0 ? r->line_answer : 0;
    }
    recorder() { ab.f = f; }
};

// The 300 x 40 image gives 40 rows of 38 bytes, 1520 in all, so the stream spans several blocks
// and a stop after the first one can be seen.
TEST(PrintDriver, CallbackAndAbortAnswers)
{
    image8 im = test_image(300, 40, 5);
    const print_parms p = page("HPLJ2", "threshold");
    // The callback's negative answer stops the print at once.
    sink s;
    s.answer = -3;
    EXPECT_EQ(print(im, p, s), -3);
    EXPECT_EQ(s.blocks.size(), 1u);
    // A positive answer goes on.
    sink s2;
    s2.answer = 5;
    EXPECT_EQ(print(im, p, s2), 0);

    // Abort asked before any work: its second answer.
    recorder r;
    r.start_answer = 9;
    sink s3;
    EXPECT_EQ(print(im, p, s3, &r.ab), 9);
    // A non-zero answer to the first (0, 0) call makes the driver ask once more, and it is that
    // second answer which is returned. With line_answer at 0, the 9 can only have come from
    // another (0, 0) call.
    EXPECT_EQ(r.calls.size(), 2u);
    EXPECT_TRUE(s3.blocks.empty());
    // Every eighth line; a negative or a positive answer stops the print and is returned.
    for (int answer : {-4, 6}) {
        recorder q;
        q.answer_at = 16;
        q.line_answer = answer;
        sink s4;
        EXPECT_EQ(print(im, p, s4, &q.ab), answer);
        const std::vector<std::pair<int, int>> want{{0, 0}, {0, 40}, {8, 40}, {16, 40}};
        EXPECT_EQ(q.calls, want);
    }
    // Turned: marks 1, 2 and 3 of 3 around the print, lines counted along the page.
    recorder t;
    sink s5;
    EXPECT_EQ(print(im, page("ibmgp", "threshold", 128, 'l'), s5, &t.ab), 0);
    ASSERT_GE(t.calls.size(), 4u);
    EXPECT_EQ(t.calls[1], (std::pair{1, -3}));
    EXPECT_EQ(t.calls[2], (std::pair{2, -3}));
    EXPECT_EQ(t.calls[3], (std::pair{0, 300}));
    EXPECT_EQ(t.calls.back(), (std::pair{3, -3}));
    // Three calls come before the line calls, namely (0, 0) and marks 1 and 2, and mark 3 follows
    // them. The line calls number 296 / 8 + 1 = 38, which makes 42.
    EXPECT_EQ(t.calls.size(), 3u + 38 + 1);  // lines 0, 8, .. 296 of 300
}

}  // namespace
