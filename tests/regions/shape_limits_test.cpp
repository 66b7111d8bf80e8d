// Shapes whose declared sizes, coordinates or angles are out of range (or not
// finite): refused before any outline walk, by every operation and by the text
// reader, and quickly; values just inside the range still work.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "call_cost.hpp"
#include "qv_draw.h"
#include "qv_region_ops.h"
#include "region_helpers.hpp"

using namespace rgt;

namespace {

constexpr int kBound = 1 << 24;

std::string tmp_path(const char *name)
{
    const char *dir = std::getenv("QV_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/shapelim_" + std::to_string(::getpid()) + "_" + name;
}

// A sane shape of each kind on a 64 x 64 image, centred on (32, 32).
region sane(const qvimage &img, int type)
{
    region g(img, type, 1024);
    g.at(32, 32);
    qvimregshape &s = g->shape;
    switch (type & 0xFF) {
    case QVIMREGELLIPSE:
    case QVIMREGRECTANGLE: s.ellipse = {20, 12, 0.3f}; break;
    case QVIMREGWINDOW: s.window = {20, 12}; break;
    case QVIMREGANNULUS:
    case QVIMREGFRAME:
    case QVIMREGANNULUSARC: s.annulusarc = {30, 24, 0.2f, 10, 8, 0.1f, 0.5f, 2.5f}; break;
    case QVIMREGELLIPSEF:
    case QVIMREGRECTANGLEF: s.ellipsef = {{0.5f, -0.5f}, 20.5f, 12.5f, 0.3f}; break;
    case QVIMREGANNULUSF:
    case QVIMREGFRAMEF:
    case QVIMREGANNULUSARCF: s.annulusarcf = {{0.5f, 0.5f}, 30.f, 24.f, 0.2f, 10.f, 8.f, 0.1f, 0.5f, 2.5f}; break;
    case QVIMREGPOLYGON:
    case QVIMREGPOLYGONX:
    case QVIMREGPOLYLINE: {
        s.polygon.N = 3;
        auto *v = reinterpret_cast<qvxy *>(g.mem.data() + 476);
        v[0] = {-10, -10};
        v[1] = {12, -4};
        v[2] = {0, 14};
        break;
    }
    case QVIMREGSCANLIST: {
        g.at(0, 0);
        s.scanlist.N = 2;
        auto *r = reinterpret_cast<qvimregscan *>(g.mem.data() + 476);
        r[0] = {10, 10, 20};
        r[1] = {12, 11, 5};
        break;
    }
    default: break;
    }
    return g;
}

// One member of a shape: its key in the text format and its place in the record
// (offset into the shape member; -1 for origin.x; 476 + k for tails).
struct member {
    int type;
    const char *key;
    int offset;
    bool real;
};

const member kMembers[] = {
    {QVIMREGELLIPSE, "origin.x", -1, false},
    {QVIMREGELLIPSE, "region.ellipse.width", 0, false},
    {QVIMREGELLIPSE, "region.ellipse.angle", 8, true},
    {QVIMREGRECTANGLE, "region.rectangle.height", 4, false},
    {QVIMREGRECTANGLE, "region.rectangle.angle", 8, true},
    {QVIMREGWINDOW, "region.window.width", 0, false},
    {QVIMREGANNULUS, "region.annulus.outerwidth", 0, false},
    {QVIMREGANNULUS, "region.annulus.innerangle", 20, true},
    {QVIMREGFRAME, "region.frame.innerheight", 16, false},
    {QVIMREGFRAME, "region.frame.outerangle", 8, true},
    {QVIMREGANNULUSARC, "region.annulusarc.outerheight", 4, false},
    {QVIMREGANNULUSARC, "region.annulusarc.starta", 24, true},
    {QVIMREGANNULUSARC, "region.annulusarc.enda", 28, true},
    {QVIMREGELLIPSEF, "region.ellipsef.originf.xf", 0, true},
    {QVIMREGELLIPSEF, "region.ellipsef.height", 12, true},
    {QVIMREGELLIPSEF, "region.ellipsef.angle", 16, true},
    {QVIMREGRECTANGLEF, "region.rectanglef.width", 8, true},
    {QVIMREGRECTANGLEF, "region.rectanglef.angle", 16, true},
    {QVIMREGANNULUSF, "region.annulusf.outerwidth", 8, true},
    {QVIMREGANNULUSF, "region.annulusf.innerangle", 28, true},
    {QVIMREGFRAMEF, "region.framef.outerheight", 12, true},
    {QVIMREGFRAMEF, "region.framef.originf.yf", 4, true},
    {QVIMREGANNULUSARCF, "region.annulusarcf.innerwidth", 20, true},
    {QVIMREGANNULUSARCF, "region.annulusarcf.starta", 32, true},
    {QVIMREGANNULUSARCF, "region.annulusarcf.enda", 36, true},
    {QVIMREGPOLYGON, "region.polygon.vertex.1.x", 476 + 8, false},
    {QVIMREGPOLYGONX, "region.polygon.vertex.2.y", 476 + 20, false},
    {QVIMREGPOLYLINE, "region.polygon.vertex.0.x", 476, false},
    {QVIMREGSCANLIST, "region.scanlist.scanlists.1.len", 476 + 20, false},
    {QVIMREGSCANLIST, "region.scanlist.scanlists.0.coord.x", 476, false},
};

void put(region &g, const member &m, double v)
{
    unsigned char *at = m.offset < 0 ? reinterpret_cast<unsigned char *>(&g->origin.x)
                        : m.offset >= 476 ? g.mem.data() + m.offset
                                          : reinterpret_cast<unsigned char *>(&g->shape) + m.offset;
    if (m.real) {
        const float f = static_cast<float>(v);
        std::memcpy(at, &f, 4);
    } else {
        const int32_t i = v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v);
        std::memcpy(at, &i, 4);
    }
}

// The exported text of g with the value of one key replaced.
std::string text_with(region &g, const char *key, const std::string &value)
{
    const std::string p = tmp_path("sane.txt");
    EXPECT_EQ(qvirp_regionexport(nullptr, g.r(), p.c_str(), nullptr), 0);
    std::ifstream f(p);
    std::string line, out;
    bool found = false;
    while (std::getline(f, line)) {
        if (line.rfind(std::string(key) + "=", 0) == 0) {
            line = std::string(key) + "=" + value;
            found = true;
        }
        out += line + "\n";
    }
    EXPECT_TRUE(found) << key;
    std::remove(p.c_str());
    return out;
}

int import_text(const std::string &text, qvimregion **out)
{
    const std::string p = tmp_path("in.txt");
    std::ofstream(p, std::ios::binary) << text;
    const int r = qvirp_regionimport(nullptr, out, p.c_str(), nullptr);
    std::remove(p.c_str());
    return r;
}

// Integer members are written in plain digits, real ones as the writer would.
std::string text_of(double v, bool real)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::ostringstream s;
    if (real) s.precision(9);
    else s << std::fixed << std::setprecision(0);
    s << v;
    return s.str();
}

// Every operation that walks the outline, on one record: all refuse with
// QV_ERANGE and the outline scan reports nothing.
void expect_all_refused(region &g, const std::string &what)
{
    SCOPED_TRACE(what);
    const bool negative = (g->regiontype & QVIMREGNEGATIVE) != 0;
    // (A run list's box comes from its runs, with no walk.)
    int32_t box[4];
    if (g->regiontype != QVIMREGSCANLIST) {
        EXPECT_EQ(qvirp_regionbounds(g.r(), box, QVIRP_OWNSHAPE), QV_ERANGE);
        if (!negative) {
            EXPECT_EQ(qvirp_regionbounds(g.r(), box, 0), QV_ERANGE);
        }
    }
    for (int inner : {0, 1}) {
        EXPECT_TRUE(outline(g.r(), inner, QVIRP_OWNSHAPE).empty());
        EXPECT_TRUE(outline(g.r(), inner, 0).empty());
    }
    qvimregion *out = nullptr;
    if (g->regiontype != QVIMREGSCANLIST) {
        EXPECT_EQ(qvirp_xlatetoscanlist(nullptr, g.r(), &out, 0), QV_ERANGE);
        EXPECT_EQ(out, nullptr);
        int32_t area = -1;
        EXPECT_EQ(qvirp_regionarea(g.r(), &area), QV_ERANGE);
        EXPECT_EQ(area, -1);
        double m[QV_MOMENTS_COUNT];
        EXPECT_EQ(qvirp8_moments(nullptr, g.r(), 0, m), QV_ERANGE);
        const uint32_t v[4] = {7, 7, 7, 7};
        EXPECT_EQ(qvirp8_paintregion(nullptr, g.r(), 's', nullptr, 0, v, v, 0), QV_ERANGE);
        EXPECT_EQ(qvirp8_pixset(nullptr, g.r(), 9), QV_ERANGE);
    }
    if (!negative) {
        EXPECT_EQ(qvirp_xlatetopath(nullptr, g.r(), &out, 0), QV_ERANGE);
        EXPECT_EQ(out, nullptr);
        qvirpshape sh;
        EXPECT_EQ(qvirp_regionshapef(nullptr, g.r(), nullptr, nullptr, nullptr, &sh), QV_ERANGE);
        const uint32_t v[4] = {5, 5, 5, 5};
        EXPECT_EQ(qvirp8_drawboundary(nullptr, g.r(), 0, 0, 1, 0, v, nullptr, nullptr), QV_ERANGE);
    }
}

}  // namespace

// Sizes, coordinates and angles far beyond 2^24 (and at it), NaN and the
// infinities: a generated file of each is refused by the reader with
// QV_EDATA, and the same record built in memory is refused by every operation,
// each case in well under a second of processor time.
TEST(ShapeLimits, HugeAndNonFiniteShapesAreRefusedQuickly)
{
    image8 im(64, 64);
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {3.4e38, -3.4e38, 1e9, double(kBound), -double(kBound), std::nan(""), inf, -inf};
    for (const member &m : kMembers) {
        for (const double v : values) {
            if (!m.real && !std::isfinite(v)) continue;
            const std::string what = std::string(m.key) + "=" + text_of(v, m.real);
            const std::clock_t start = std::clock();
            {
                region g = sane(im.img, m.type);
                qvimregion *r = nullptr;
                EXPECT_EQ(import_text(text_with(g, m.key, text_of(v, m.real)), &r), QV_EDATA) << what;
                EXPECT_EQ(r, nullptr);
                qvirp_regionfree(&r);
            }
            for (int neg : {0, QVIMREGNEGATIVE}) {
                if (neg && m.type == QVIMREGSCANLIST) continue;
                region g = sane(im.img, m.type | neg);
                put(g, m, v);
                expect_all_refused(g, what + (neg ? " negative" : ""));
            }
            const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
            if (release_build) {
                EXPECT_LT(cpu, 1.0) << what;
            }
        }
    }
    // The untouched shapes themselves pass every operation.
    for (const member &m : kMembers) {
        region g = sane(im.img, m.type);
        int32_t box[4];
        EXPECT_EQ(qvirp_regionbounds(g.r(), box, 0), 1) << m.key;
        EXPECT_FALSE(outline(g.r()).empty()) << m.key;
        qvimregion *r = nullptr;
        EXPECT_EQ(import_text(text_with(g, m.key, m.offset < 0 ? "32" : m.real ? "0.25" : "3"), &r), 0) << m.key;
        qvirp_regionfree(&r);
    }
}

// Values just inside the range are taken and give the shape's pixels; the
// next value is refused. A far-out sector angle is brought back by whole turns.
TEST(ShapeLimits, ValuesJustInsideTheRangeWork)
{
    image8 im(64, 64);
    // A window of 2^24 - 1 pixels covers the whole image; 2^24 is refused.
    region w = window(im.img, -100, -100, kBound - 1, kBound - 1);
    EXPECT_EQ(pixels_of(convert(w.r())).size(), 64u * 64u);
    w->shape.window.width = kBound;
    int status = 0;
    convert(w.r(), &status);
    EXPECT_EQ(status, QV_ERANGE);

    // An ellipse far away: empty inside the image, but accepted.
    for (const int x : {kBound - 1, -(kBound - 1)}) {
        region e = ellipse(im.img, x, 32, 20, 10);
        EXPECT_TRUE(convert(e.r(), &status).empty());
        EXPECT_EQ(status, 0);
        int32_t box[4];
        EXPECT_EQ(qvirp_regionbounds(e.r(), box, 0), 1);
        EXPECT_EQ(box[0], x - 10);
    }

    // Sector and rotation angles near 2^24 radians are taken; a rotation gives
    // the pixels of the angle brought into one turn.
    const float big = 16777215.0f;
    const float reduced = static_cast<float>(std::fmod(double(big), 2 * M_PI));
    region a = sane(im.img, QVIMREGANNULUSARC);
    a->shape.annulusarc.starta = big;
    a->shape.annulusarc.enda = big - 2.0f;
    EXPECT_FALSE(convert(a.r(), &status).empty());
    EXPECT_EQ(status, 0);
    a->shape.annulusarc.starta = -big;
    convert(a.r(), &status);
    EXPECT_EQ(status, 0);
    a->shape.annulusarc.starta = 16777216.0f;
    convert(a.r(), &status);
    EXPECT_EQ(status, QV_ERANGE);

    region e = ellipse(im.img, 32, 32, 30, 14, big);
    region f = ellipse(im.img, 32, 32, 30, 14, reduced);
    EXPECT_EQ(convert(e.r()), convert(f.r()));

    // The text reader takes the same values.
    qvimregion *r = nullptr;
    region s = sane(im.img, QVIMREGELLIPSE);
    ASSERT_EQ(import_text(text_with(s, "origin.x", std::to_string(kBound - 1)), &r), 0);
    EXPECT_EQ(r->origin.x, kBound - 1);
    qvirp_regionfree(&r);
    region sf = sane(im.img, QVIMREGANNULUSARCF);
    ASSERT_EQ(import_text(text_with(sf, "region.annulusarcf.starta", "-16777215"), &r), 0);
    EXPECT_EQ(r->shape.annulusarcf.starta, -16777215.0f);
    qvirp_regionfree(&r);
}

// A run list or path handed in directly: the operations that trace its outline
// refuse it when its runs or origin are out of range; those that only read its
// runs still work.
TEST(ShapeLimits, ListsAndPathsHandedIn)
{
    image8 im(64, 64);
    region l = scanlist(im.img, {{0, 0, 10}, {0, 1, kBound}});
    qvirpshape sh;
    EXPECT_EQ(qvirp_regionshapef(nullptr, l.r(), nullptr, nullptr, nullptr, &sh), QV_ERANGE);
    EXPECT_TRUE(outline(l.r()).empty());
    int32_t area = 0;
    EXPECT_EQ(qvirp_regionarea(l.r(), &area), 0);
    EXPECT_EQ(area, 10 + kBound);
    // Moments and painting take the list's pixels in the window, as they stand.
    double m[64];
    EXPECT_EQ(qvirp8_moments(nullptr, l.r(), 0, m), 0);
    const uint32_t ink = 7;
    ASSERT_EQ(qvirp8_paintregion(nullptr, l.r(), 's', nullptr, 0, &ink, &ink, 0), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 64; ++x) EXPECT_EQ(im.at(x, y), (y == 0 && x < 10) || y == 1 ? 7 : 0) << x << ", " << y;

    const int32_t start[2] = {kBound, 3};
    qvimregion *path = nullptr;
    ASSERT_EQ(qvirp_pathcreate(&path, start), 0);
    const int32_t next[2] = {kBound + 5, 3};
    ASSERT_EQ(qvirp_pathextend(&path, next), 0);
    std::memcpy(&path->image, &im.img, sizeof im.img);
    qvimage view;
    EXPECT_EQ(qvimqvirprectacc2(&view, path, 0), QV_ERANGE);
    qvimregion *out = nullptr;
    EXPECT_EQ(qvirp_xlatetoscanlist(nullptr, path, &out, 0), QV_ERANGE);
    EXPECT_EQ(out, nullptr);
    path->origin.x = kBound - 1;
    EXPECT_EQ(qvimqvirprectacc2(&view, path, 0), 0);
    qvirp_regionfree(&path);

    // The window itself and an unclipped run list read no origin: one out of range
    // changes nothing.
    for (const bool runs : {false, true}) {
        region g = runs ? scanlist(im.img, {{3, 4, 5}}, QVIMREGSCANLISTB) : region(im.img, QVIMREGWIND);
        g.at(kBound, -kBound);
        EXPECT_EQ(qvirp_regionarea(g.r(), &area), 0) << runs;
        EXPECT_EQ(area, runs ? 5 : 64 * 64);
        ASSERT_EQ(qvirp_xlatetoscanlist(nullptr, g.r(), &out, 0), 0) << runs;
        EXPECT_EQ(runs_of(out).size(), runs ? 1u : 64u);
        qvirp_regionfree(&out);
    }
}

namespace {

// Every call that reads a record's tail, on one record: each answers `want`
// (QV_EARG for a tail longer than the record), and where it refuses, nothing
// is drawn or written and no outline point is reported.
void expect_tail_calls(region &g, image8 &im, int want, const std::string &what)
{
    SCOPED_TRACE(what);
    const int shape = g->regiontype & 0xFF;
    const auto before = im.px;
    // A record whose tail fits may still get the call's own answer for its
    // shape (no path of a negative region's outline, no outline of unclipped
    // runs): only the refusal of the tail is looked for there.
    auto status = [&](int r) { return want == QV_EARG || r == QV_EARG ? r : 0; };
    int32_t box[4];
    EXPECT_EQ(status(qvirp_regionbounds(g.r(), box, QVIRP_OWNSHAPE)), want);
    if (want == QV_EARG || shape != QVIMREGSCANLISTB) {
        EXPECT_EQ(outline(g.r(), 0, QVIRP_OWNSHAPE).empty(), want == QV_EARG);
    }
    qvimregion *out = nullptr;
    if (shape != QVIMREGSCANLIST && shape != QVIMREGPOLYLINE) {
        EXPECT_EQ(qvirp_xlatetoscanlist(nullptr, g.r(), &out, 0), want);
        qvirp_regionfree(&out);
    }
    if (shape != QVIMREGSCANLIST) {
        EXPECT_EQ(status(qvirp_xlatetopath(nullptr, g.r(), &out, 0)), want);
        qvirp_regionfree(&out);
    }
    if (shape != QVIMREGPOLYLINE) {
        int32_t area = -1;
        EXPECT_EQ(qvirp_regionarea(g.r(), &area), want);
        if (want == QV_EARG) {
            EXPECT_EQ(area, -1);
        }
        double m[QV_MOMENTS_COUNT];
        EXPECT_EQ(qvirp8_moments(nullptr, g.r(), 0, m), want);
        qvirpshape sh;
        EXPECT_EQ(qvirp_regionshapef(nullptr, g.r(), nullptr, nullptr, nullptr, &sh), want);
        uint64_t n = 0, xs = 0, ys = 0;
        EXPECT_EQ(qvirp8_masscenterbin(nullptr, g.r(), &n, &xs, &ys, 1), want);
    }
    const std::string file = tmp_path("tail.txt");
    std::remove(file.c_str());
    EXPECT_EQ(qvirp_regionexport(nullptr, g.r(), file.c_str(), nullptr), want);
    EXPECT_EQ(std::ifstream(file).good(), want == 0);
    std::remove(file.c_str());
    qvimage view;
    if (shape == QVIMREGSCANLIST) {
        EXPECT_EQ(qvimqvirprectacc(&view, g.r(), 0), want);
    }
    if (shape == QVIMREGPATH) {
        EXPECT_EQ(qvimqvirprectacc2(&view, g.r(), 0), want);
        EXPECT_EQ(qvirp_pathcompress(g.r(), &out), want);
        qvirp_regionfree(&out);
        int32_t first[2], last[2];
        std::vector<pt> points;
        qvirp_xxdrawpath(g.r(), 0, -1, first, last,
                         [](void *c, int x, int y) { static_cast<std::vector<pt> *>(c)->emplace_back(x, y); }, &points);
        EXPECT_EQ(points.empty(), want == QV_EARG);
        const uint32_t v[1] = {9};
        EXPECT_EQ(qvirp8_drawpath(nullptr, g.r(), 0, -1, first, last, 0, 1, 's', v, nullptr, nullptr), want);
    }
    const uint32_t v[4] = {7, 7, 7, 7};
    EXPECT_EQ(qvirp8_drawboundary(nullptr, g.r(), 0, 0, 1, 0, v, nullptr, nullptr), want);
    if (shape != QVIMREGPOLYLINE) {
        EXPECT_EQ(qvirp8_paintregion(nullptr, g.r(), 's', nullptr, 0, v, v, 0), want);
        EXPECT_EQ(qvirp8_pixset(nullptr, g.r(), 9), want);
    }
    if (want == QV_EARG) {
        EXPECT_TRUE(im.px == before) << "pixels written";
    }
}

}  // namespace

// A record whose count of vertices, runs or path elements needs more bytes
// than its allocsize holds: every call that reads the tail refuses it with
// QV_EARG (a 20-vertex polygon in a record of QVIMREG_MINSIZE bytes once gave
// the area of its first five vertices). The records lie in storage that holds
// the whole tail, so only allocsize tells them short; with the allocsize the
// tail needs, every call reads them. An allocsize below QVIMREG_MINSIZE counts
// as QVIMREG_MINSIZE, so tails that fit there work with allocsize 0.
TEST(ShapeLimits, TailsLongerThanTheirRecord)
{
    image8 im(64, 64);
    std::vector<pt> star, hexagon;
    for (int k = 0; k < 20; ++k) {
        const double a = 2 * M_PI * k / 20, rad = k % 2 ? 10 : 25;
        star.emplace_back(int(std::lround(rad * std::cos(a))), int(std::lround(rad * std::sin(a))));
    }
    for (int k = 0; k < 6; ++k)
        hexagon.emplace_back(int(std::lround(20 * std::cos(M_PI * k / 3))), int(std::lround(20 * std::sin(M_PI * k / 3))));
    const std::vector<run> four = {{10, 10, 20}, {12, 11, 5}, {3, 12, 40}, {0, 13, 64}};
    // A path of 70 single steps, longer than the 64 nibbles of a minimal record.
    qvimregion *path = nullptr;
    const int32_t p0[2] = {5, 5}, p1[2] = {40, 5}, p2[2] = {40, 40};
    ASSERT_EQ(qvirp_pathcreate(&path, p0), 0);
    ASSERT_EQ(qvirp_pathextend(&path, p1), 0);
    ASSERT_EQ(qvirp_pathextend(&path, p2), 0);
    ASSERT_EQ(path->shape.path.N, 70);
    auto path_record = [&](const qvimregion *from, int nibbles) {
        region g(im.img, QVIMREGPATH, 1024);
        std::memcpy(g.r(), from, QVIMREG_PATHSIZE(nibbles));
        std::memcpy(&g->image, &im.img, sizeof im.img);
        return g;
    };
    struct tail_case {
        const char *what;
        region g;
        uint64_t full;  // the allocsize the tail needs
    };
    std::vector<tail_case> cases;
    cases.push_back({"20-vertex polygon", polygon(im.img, QVIMREGPOLYGON, 32, 32, star), QVIMREG_POLYSIZE(20)});
    cases.push_back({"negative polygon", polygon(im.img, QVIMREGPOLYGON | QVIMREGNEGATIVE, 32, 32, star),
                     QVIMREG_POLYSIZE(20)});
    cases.push_back({"6-vertex convex polygon", polygon(im.img, QVIMREGPOLYGONX, 32, 32, hexagon), QVIMREG_POLYSIZE(6)});
    cases.push_back({"polyline", polygon(im.img, QVIMREGPOLYLINE, 32, 32, star), QVIMREG_POLYSIZE(20)});
    cases.push_back({"4-run scan list", scanlist(im.img, four), QVIMREG_SCANSIZE(4)});
    cases.push_back({"4-run unclipped scan list", scanlist(im.img, four, QVIMREGSCANLISTB), QVIMREG_SCANSIZE(4)});
    cases.push_back({"70-step path", path_record(path, 70), QVIMREG_PATHSIZE(70)});
    {
        // 63 single steps and a last element of 5 steps: its count nibble is
        // the 65th, one past a minimal record, though N (64) is not.
        region g = path_record(path, 63);
        g->shape.path.N = 64;
        auto *nib = reinterpret_cast<uint8_t *>(g.mem.data() + 484);
        nib[31] = static_cast<uint8_t>((nib[31] & 0x0F) | ((8 | (nib[0] & 7)) << 4));
        nib[32] = 3;
        cases.push_back({"path whose last count lies past the record", std::move(g), QVIMREG_PATHSIZE(65)});
    }
    qvirp_regionfree(&path);
    for (auto &c : cases) {
        for (uint64_t short_size : {uint64_t{QVIMREG_MINSIZE}, uint64_t{0}, c.full - 1}) {
            if (short_size >= c.full || (short_size < QVIMREG_MINSIZE && c.full <= QVIMREG_MINSIZE)) continue;
            c.g->allocsize = short_size;
            expect_tail_calls(c.g, im, QV_EARG, std::string(c.what) + ", allocsize " + std::to_string(short_size));
        }
        c.g->allocsize = c.full;
        expect_tail_calls(c.g, im, 0, std::string(c.what) + ", allocsize it needs");
        std::fill(im.px.begin(), im.px.end(), 0);
    }
    // The 20 vertices give the star's area, not the first five's.
    region star_record = polygon(im.img, QVIMREGPOLYGON, 32, 32, star);
    int32_t area = 0;
    ASSERT_EQ(qvirp_regionarea(star_record.r(), &area), 0);
    int64_t sum = 0;
    for (const run &r : convert(star_record.r())) sum += std::get<2>(r);
    EXPECT_EQ(area, sum);
    std::vector<pt> five(star.begin(), star.begin() + 5);
    region first_five = polygon(im.img, QVIMREGPOLYGON, 32, 32, five);
    int32_t area5 = 0;
    ASSERT_EQ(qvirp_regionarea(first_five.r(), &area5), 0);
    EXPECT_GT(area, area5);
    // Short tails on the stack: allocsize 0 counts as QVIMREG_MINSIZE.
    qvimregion stack{};
    std::memcpy(&stack.image, &im.img, sizeof im.img);
    stack.regiontype = QVIMREGPOLYGON;
    stack.origin = {32, 32};
    stack.shape.polygon.N = 5;
    for (int i = 0; i < 5; ++i) stack.shape.polygon.vertex[i] = qvxy{five[size_t(i)].first, five[size_t(i)].second};
    int32_t stack_area = 0;
    EXPECT_EQ(qvirp_regionarea(&stack, &stack_area), 0);
    EXPECT_EQ(stack_area, area5);
    stack.shape.polygon.N = 6;  // one vertex more than 516 bytes hold
    EXPECT_EQ(qvirp_regionarea(&stack, &stack_area), QV_EARG);
}

namespace {

// A random straight-line shape of one of the kinds within `reach` pixels of (128, 128).
region random_line_shape(const qvimage &img, std::mt19937 &rng, int reach)
{
    auto u = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    auto f = [&](double a, double b) { return static_cast<float>(std::uniform_real_distribution<double>(a, b)(rng)); };
    const int kinds[] = {QVIMREGRECTANGLE, QVIMREGRECTANGLEF, QVIMREGFRAME, QVIMREGFRAMEF,
                         QVIMREGPOLYGON,   QVIMREGPOLYGONX,   QVIMREGPOLYLINE, QVIMREGWINDOW};
    const int type = kinds[u(0, 7)];
    region g(img, type, 1024);
    g.at(128 + u(-reach, reach), 128 + u(-reach, reach));
    const float angle = u(0, 3) == 0 ? 0.0f : f(-7, 7);
    qvimregshape &s = g->shape;
    switch (type) {
    case QVIMREGRECTANGLE: s.rectangle = {u(-2, 2 * reach), u(-2, 2 * reach), angle}; break;
    case QVIMREGRECTANGLEF: s.rectanglef = {{f(-1, 1), f(-1, 1)}, f(-1, 2 * reach), f(-1, 2 * reach), angle}; break;
    case QVIMREGFRAME: s.frame = {u(0, 2 * reach), u(0, 2 * reach), angle, u(0, 2 * reach), u(0, 2 * reach), f(-7, 7), 0, 0}; break;
    case QVIMREGFRAMEF:
        s.framef = {{f(-1, 1), f(-1, 1)}, f(0, 2 * reach), f(0, 2 * reach), angle, f(0, 2 * reach), f(0, 2 * reach), f(-7, 7), 0, 0};
        break;
    case QVIMREGWINDOW: s.window = {u(-2, 2 * reach), u(-2, 2 * reach)}; break;
    default: {
        const int n = u(1, 7);
        s.polygon.N = n;
        auto *v = reinterpret_cast<qvxy *>(g.mem.data() + 476);
        for (int i = 0; i < n; ++i) v[i] = {u(-reach, reach), u(-reach, reach)};
        if (n > 2 && u(0, 3) == 0) v[2] = v[1];  // a repeated vertex
    }
    }
    return g;
}

}  // namespace

// Outlines made of straight lines are boxed from their vertices and turned into
// runs from their points on the window's rows alone: the box is that of every
// outline point, the runs of a convex shape are its outline's row extremes, and
// narrowing the window only clips the runs.
TEST(ShapeLimits, StraightOutlinesClippedToTheWindow)
{
    image8 im(256, 256);
    std::mt19937 rng(4711);
    for (int n = 0; n < 3000; ++n) {
        qvimage img = im.img;
        const int x0 = std::uniform_int_distribution<int>(0, 200)(rng), y0 = std::uniform_int_distribution<int>(0, 200)(rng);
        ASSERT_EQ(qvimage_setwind(&img, x0, y0, x0 + 1 + int(rng() % (256 - x0)), y0 + 1 + int(rng() % (256 - y0))), 0);
        region g = random_line_shape(img, rng, n % 4 == 0 ? 2000 : 60);
        SCOPED_TRACE(::testing::Message() << "case " << n << " type " << g->regiontype);
        std::vector<pt> pts = outline(g.r());
        const int t = g->regiontype;
        if (t == QVIMREGFRAME || t == QVIMREGFRAMEF) {
            const std::vector<pt> in = outline(g.r(), 1);
            pts.insert(pts.end(), in.begin(), in.end());
        }
        // The box of every outline point (QVIRP_OWNSHAPE answers 0 when it misses the window).
        int32_t want[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (auto [x, y] : pts) {
            want[0] = std::min(want[0], x);
            want[1] = std::min(want[1], y);
            want[2] = std::max(want[2], x + 1);
            want[3] = std::max(want[3], y + 1);
        }
        const qvxywind &iw = img.window;
        const bool meets = !pts.empty() && want[0] < iw.se.x && want[2] > iw.nw.x && want[1] < iw.se.y && want[3] > iw.nw.y;
        int32_t box[4];
        ASSERT_EQ(qvirp_regionbounds(g.r(), box, QVIRP_OWNSHAPE), meets ? 1 : 0);
        if (meets) {
            EXPECT_EQ(std::vector<int32_t>(box, box + 4), std::vector<int32_t>(want, want + 4));
        }
        const std::vector<run> got = convert(g.r());
        if (t == QVIMREGRECTANGLE || t == QVIMREGRECTANGLEF || t == QVIMREGPOLYGONX) {
            EXPECT_EQ(got, row_extremes(pts, img.window));
        }
        // The same shape over the whole image, clipped here to the narrow window.
        region whole(im.img, t, 1024);
        std::memcpy(whole.mem.data() + sizeof(qvimage), g.mem.data() + sizeof(qvimage), 1024 - sizeof(qvimage));
        std::vector<run> clipped;
        const qvxywind w = img.window;
        for (auto [x, y, len] : convert(whole.r())) {
            const int a = std::max(x, w.nw.x), b = std::min(x + len, w.se.x);
            if (y >= w.nw.y && y < w.se.y && a < b) clipped.emplace_back(a, y, b - a);
        }
        EXPECT_EQ(got, clipped);
    }
}

// Straight-line shapes of any size in range cost next to nothing in the
// operations that read the window's part (or the box) of the shape.
TEST(ShapeLimits, HugeStraightOutlinesAreQuick)
{
    image8 im(64, 64);
    const int S = kBound - 1;
    std::vector<region> shapes;
    shapes.push_back(rectangle(im.img, 32, 32, S, S, 0.3f));
    shapes.push_back(polygon(im.img, QVIMREGPOLYGONX, 32, 32, {{-S, -S}, {S, -4}, {0, S}}));
    shapes.push_back(polygon(im.img, QVIMREGPOLYGON, 0, 0, {{-S / 2, -S / 2}, {S / 2, 30}, {-S / 2, S / 2}, {20, 20}}));
    region f(im.img, QVIMREGFRAMEF);
    f.at(32, 32)->shape.framef = {{0.5f, 0.5f}, float(S), float(S), 0.2f, float(S - 60), float(S - 60), 0.2f, 0, 0};
    shapes.push_back(std::move(f));
    // Flat shapes whose edges lie along rows through the window: the window's
    // rows of such an edge are told from its ends on each row, not stepped
    // through the millions of columns it runs.
    shapes.push_back(rectangle(im.img, 32, 32, S, 3));
    shapes.push_back(rectangle(im.img, 32, 32, 15999936, 0));
    shapes.push_back(polygon(im.img, QVIMREGPOLYGONX, 0, 10, {{-S, 0}, {S, 0}, {S, 2}, {-S, 2}}));
    region flatframe(im.img, QVIMREGFRAME);
    flatframe.at(32, 20)->shape.frame = {S, 9, 0.0f, S - 2, 3, 0.0f, 0.0f, 0.0f};
    shapes.push_back(std::move(flatframe));
    for (region &g : shapes) {
        SCOPED_TRACE(g->regiontype);
        const std::clock_t start = std::clock();
        int32_t box[4];
        EXPECT_EQ(qvirp_regionbounds(g.r(), box, 0), 1);
        int status = 0;
        const std::vector<run> runs = convert(g.r(), &status);
        EXPECT_EQ(status, 0);
        int32_t area = -1;
        EXPECT_EQ(qvirp_regionarea(g.r(), &area), 0);
        double m[QV_MOMENTS_COUNT];
        EXPECT_EQ(qvirp8_moments(nullptr, g.r(), 0, m), 0);
        qvirpshape sh;
        EXPECT_EQ(qvirp_regionshapef(nullptr, g.r(), nullptr, nullptr, nullptr, &sh), 0);
        const uint32_t v[4] = {7, 7, 7, 7};
        EXPECT_EQ(qvirp8_paintregion(nullptr, g.r(), 's', nullptr, 0, v, v, 0), 0);
        const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
        if (release_build) {
            EXPECT_LT(cpu, 0.5);
        }
        int64_t sum = 0;
        for (auto [x, y, len] : runs) sum += len;
        EXPECT_EQ(area, sum);
    }
    // The rotated square covers the image; the frame's hole does too.
    EXPECT_EQ(pixels_of(convert(shapes[0].r())).size(), 64u * 64u);
    EXPECT_TRUE(convert(shapes[3].r()).empty());
    // The flat ones: whole rows of the window (rows 31 to 33; row 32; rows 10
    // to 12; the frame's rows 16 to 18 and 22 to 24).
    std::vector<run> rows3, row1, poly, frame;
    for (int y = 31; y <= 33; ++y) rows3.emplace_back(0, y, 64);
    row1.emplace_back(0, 32, 64);
    for (int y = 10; y <= 12; ++y) poly.emplace_back(0, y, 64);
    for (int y : {16, 17, 18, 22, 23, 24}) frame.emplace_back(0, y, 64);
    EXPECT_EQ(convert(shapes[4].r()), rows3);
    EXPECT_EQ(convert(shapes[5].r()), row1);
    EXPECT_EQ(convert(shapes[6].r()), poly);
    EXPECT_EQ(convert(shapes[7].r()), frame);
    // Each costs the window's rows: a hundred conversions of each take what
    // one conversion stepping the edges through their columns took.
    for (size_t i = 4; i < shapes.size(); ++i) {
        const callcost::cost c = callcost::of([&] {
            for (int k = 0; k < 100; ++k) convert(shapes[i].r());
        });
        if (callcost::bounded) {
            EXPECT_LT(c.cpu_seconds, 0.1) << i;
        }
    }
}

// Ellipses, rings and sectors forty thousand pixels long and three high:
// every operation that walks their outline costs about as much as the outline's
// length, and the pixels are those of the curve. The ellipse centred on (32, 32)
// spans y 30.5 .. 33.5: rows 31 to 33 across the whole window and, on row 34,
// only its lowest point. The ring is the ellipse less the inner ellipse's
// pixels; the left half-sector is the ellipse's left half, its inner arc among
// its outline pixels.
TEST(ShapeLimits, ThinCurvedOutlinesAreQuick)
{
    image8 im(64, 64);
    const int L = 40000;
    std::vector<region> shapes;
    shapes.push_back(ellipse(im.img, 32, 32, L, 3));
    shapes.push_back(annulus(im.img, QVIMREGANNULUS, 32, 32, L, 3, L - 2, 1));
    region arc(im.img, QVIMREGANNULUSARC);
    arc.at(32, 32)->shape.annulusarc = {L, 3, 0.0f, L - 2, 1, 0.0f, 1.5707964f, 4.712389f};
    shapes.push_back(std::move(arc));
    region ef(im.img, QVIMREGELLIPSEF);
    ef.at(32, 32)->shape.ellipsef = {{0.5f, 0.25f}, float(L), 3.0f, 0.001f};
    shapes.push_back(std::move(ef));
    region af(im.img, QVIMREGANNULUSARCF);
    af.at(32, 32)->shape.annulusarcf = {{0.5f, 0.5f}, float(L), 3.0f, 0.0f, float(L - 2), 1.0f, 0.0f, -3.1f, 3.1f};
    shapes.push_back(std::move(af));
    std::vector<std::vector<run>> lists;
    for (region &g : shapes) {
        SCOPED_TRACE(g->regiontype);
        double worst = 0;
        auto timed = [&](auto &&op) {
            const std::clock_t start = std::clock();
            op();
            worst = std::max(worst, double(std::clock() - start) / CLOCKS_PER_SEC);
        };
        int32_t box[4] = {};
        timed([&] { EXPECT_EQ(qvirp_regionbounds(g.r(), box, 0), 1); });
        std::vector<pt> pts;
        timed([&] { pts = outline(g.r()); });
        timed([&] { outline(g.r(), 1); });
        int status = -1;
        std::vector<run> runs;
        timed([&] { runs = convert(g.r(), &status); });
        EXPECT_EQ(status, 0);
        int32_t area = -1;
        timed([&] { EXPECT_EQ(qvirp_regionarea(g.r(), &area), 0); });
        qvimregion *path = nullptr;
        timed([&] { EXPECT_EQ(qvirp_xlatetopath(nullptr, g.r(), &path, 0), 0); });
        qvirp_regionfree(&path);
        qvirpshape sh;
        timed([&] { EXPECT_EQ(qvirp_regionshapef(nullptr, g.r(), nullptr, nullptr, nullptr, &sh), 0); });
        double m[QV_MOMENTS_COUNT];
        timed([&] { EXPECT_EQ(qvirp8_moments(nullptr, g.r(), 0, m), 0); });
        const uint32_t v[4] = {7, 7, 7, 7};
        timed([&] { EXPECT_EQ(qvirp8_paintregion(nullptr, g.r(), 's', nullptr, 0, v, v, 0), 0); });
        timed([&] { EXPECT_EQ(qvirp8_pixset(nullptr, g.r(), 9), 0); });
        timed([&] { EXPECT_EQ(qvirp8_drawboundary(nullptr, g.r(), 0, 0, 1, 0, v, nullptr, nullptr), 0); });
        if (release_build) {
            EXPECT_LT(worst, 0.5);
        }
        // At least twice the length long; one closed chain for the ellipses and the
        // ring's outer outline (a sector's arcs come first, then the lines joining them).
        ASSERT_GE(pts.size(), size_t{2 * L});
        const int t = g->regiontype;
        for (size_t i = 0; t != QVIMREGANNULUSARC && t != QVIMREGANNULUSARCF && i < pts.size(); ++i) {
            const pt a = pts[i], b = pts[(i + 1) % pts.size()];
            ASSERT_TRUE(std::abs(a.first - b.first) <= 1 && std::abs(a.second - b.second) <= 1) << i;
        }
        int64_t sum = 0;
        for (auto [x, y, len] : runs) sum += len;
        EXPECT_EQ(area, sum);
        lists.push_back(runs);
    }
    EXPECT_EQ(lists[0], (std::vector<run>{{0, 31, 64}, {0, 32, 64}, {0, 33, 64}, {32, 34, 1}}));
    region inner = ellipse(im.img, 32, 32, L - 2, 1);
    std::set<pt> ring = pixels_of(lists[0]);
    for (pt p : pixels_of(convert(inner.r()))) ring.erase(p);
    EXPECT_EQ(pixels_of(lists[1]), ring);
    std::set<pt> left;
    for (pt p : pixels_of(lists[0]))
        if (p.first <= 32) left.insert(p);
    EXPECT_EQ(pixels_of(lists[2]), left);
}
