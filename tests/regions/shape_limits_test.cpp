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
#include <sstream>
#include <string>

#include "qv_draw.h"
#include "qv_region_ops.h"
#include "region_helpers.hpp"

using namespace rgt;

namespace {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool release_build = true;
#else
constexpr bool release_build = false;
#endif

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
}
