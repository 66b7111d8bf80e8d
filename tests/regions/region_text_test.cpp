// Region text format: exact lines, tolerant reading, round trips and hostile files.
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "region_helpers.hpp"

using namespace rgt;

namespace {

// Calls with the same name in one process give the same path, so later steps can reopen or
// overwrite what an earlier one wrote: the import checks at the end of HostileAndMalformedFiles
// read the in.txt that import_text left behind.
std::string tmp_path(const char *name)
{
    const char *dir = std::getenv("QV_TEST_TMP");
    // One name per test process: ctest runs the tests of this file side by side.
    return std::string(dir ? dir : "/tmp") + "/regtext_" + std::to_string(::getpid()) + "_" + name;
}

std::string slurp(const std::string &p)
{
    // Binary mode keeps line ends as they are on disk, since callers compare the text exactly. A
    // file that can't be opened yields an empty string, not an error.
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string &p, const std::string &text)
{
    // Opening this way truncates, so nothing of an earlier, longer text stays behind. The stream
    // closes when the function returns, so the text is on disk before a caller opens the path.
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// Passes the importer's status through unchanged. *out must be null on entry, because the importer
// refuses a pointer already in use with QV_EARG; on success the caller frees the region.
int import_text(const std::string &text, qvimregion **out)
{
    const std::string p = tmp_path("in.txt");
    spit(p, text);
    return qvirp_regionimport(nullptr, out, p.c_str(), nullptr);
}

bool exists(const std::string &p) { return std::ifstream(p).good(); }

}  // namespace

TEST(RegionText, NegativeEllipseLinesAndTolerantReading)
{
    image8 im(8, 8);
    region e = ellipse(im.img, 100, 50, 40, 20, 0.785398f, QVIMREGNEGATIVE);
    const std::string p = tmp_path("ellipse.txt");
    ASSERT_EQ(qvirp_regionexport(nullptr, e.r(), p.c_str(), nullptr), 0);
    // The exact text fixes the order of the keys, the '|' between type and flag, and the angle's
    // six digits.
    const std::string want =
        "[qvimregion]\nregiontype=QVIMREGELLIPSE|QVIMREGNEGATIVE\norigin.x=100\norigin.y=50\n"
        "region.ellipse.width=40\nregion.ellipse.height=20\nregion.ellipse.angle=0.785398\n";
    EXPECT_EQ(slurp(p), want);
    // Same keys in the same order, but with no section line, blanks around '=' and '|', a leading
    // tab and empty lines. Only the layout may vary: a changed key order is refused in
    // HostileAndMalformedFiles.
    const std::string loose =
        "  regiontype = QVIMREGELLIPSE | QVIMREGNEGATIVE\n\n origin.x = 100\n\torigin.y =50 \n"
        "region.ellipse.width= 40\n\n  region.ellipse.height = 20\nregion.ellipse.angle = 0.785398\n";
    for (const std::string &text : {want, loose}) {
        qvimregion *r = nullptr;
        ASSERT_EQ(import_text(text, &r), 0);
        EXPECT_EQ(r->regiontype, QVIMREGELLIPSE | QVIMREGNEGATIVE);
        // 516 bytes is the size of a region without list elements; the round trip test below adds
        // the vertices or runs to the same base.
        EXPECT_EQ(r->allocsize, 516u);
        EXPECT_EQ(r->origin.x, 100);
        EXPECT_EQ(r->origin.y, 50);
        EXPECT_EQ(r->shape.ellipse.width, 40);
        EXPECT_EQ(r->shape.ellipse.height, 20);
        EXPECT_FLOAT_EQ(r->shape.ellipse.angle, 0.785398f);
        // The text has no image keys, so the imported region must come back with the "NULL2" tag
        // and not with the exported region's image. Exactly five characters are taken, whatever
        // follows them in the tag.
        EXPECT_EQ(std::string(r->image.tag, 5), "NULL2");
        qvirp_regionfree(&r);
    }
}

TEST(RegionText, EveryShapeRoundTrips)
{
    image8 im(8, 8);
    std::vector<region> shapes;
    shapes.push_back(ellipse(im.img, 3, -4, 7, 9, 1.5f));
    shapes.push_back(rectangle(im.img, 3, 4, 7, 9, -0.25f));
    shapes.push_back(window(im.img, -3, 4, 7, 9));
    shapes.push_back(polygon(im.img, QVIMREGPOLYGON, 1, 2, {{0, 0}, {5, -1}, {3, 7}, {-2, 2}, {0, 9}, {6, 6}, {1, 1}}));
    // An empty list is legal: N is 0, so only the count is compared and the size stays 516.
    shapes.push_back(polygon(im.img, QVIMREGPOLYLINE | QVIMREGNEGATIVE, 1, 2, {}));
    shapes.push_back(scanlist(im.img, {{1, 2, 3}, {5, 2, 1}, {0, 4, 9}}));
    // The runs go from row 2 back to row 0 and one has length -1; this type keeps them as given,
    // where a plain scan list is checked for order and length.
    shapes.push_back(scanlist(im.img, {{9, 2, 3}, {1, 0, -1}}, QVIMREGSCANLISTB));
    shapes.push_back(scanlist(im.img, {}));
    for (int t : {QVIMREGANNULUS, QVIMREGANNULUSARC, QVIMREGFRAME}) {
        // The arc angles are set for all three types here and cleared again below for the two that
        // have no arc.
        region a = annulus(im.img, t, 5, 6, 20, 18, 10, 8);
        a->shape.annulus.outerangle = 0.5f;
        a->shape.annulus.starta = 0.125f;
        a->shape.annulus.enda = 2.75f;
        shapes.push_back(a);
    }
    for (int t : {QVIMREGELLIPSEF, QVIMREGRECTANGLEF}) {
        region f(im.img, t);
        // The values are short binary fractions such as 0.125 and 4.75, which a few decimal digits
        // carry exactly, so the comparison can be made on bytes instead of with a tolerance.
        f.at(7, 8)->shape.ellipsef = {{0.5f, -0.25f}, 10.5f, 4.75f, 0.125f};
        shapes.push_back(f);
    }
    for (int t : {QVIMREGANNULUSF, QVIMREGANNULUSARCF, QVIMREGFRAMEF}) {
        region f(im.img, t | QVIMREGNEGATIVE);
        f.at(7, 8)->shape.annulusarcf = {{0.5f, -0.25f}, 10.5f, 4.75f, 0.125f, 3.5f, 2.25f, -1.5f, 0.5f, 1.5f};
        shapes.push_back(f);
    }
    shapes.emplace_back(im.img, QVIMREGWIND);
    for (auto &g : shapes) {
        const int t = g->regiontype;
        // The low byte is the shape without its flags, so a polyline with QVIMREGNEGATIVE still
        // takes the polyline branch below, while t keeps the flag for the type check.
        const int s = t & 0xFF;
        // The byte comparison covers these fields too, so they are zeroed before export; a
        // non-zero value would have no place in the text of a full ring or frame and would not
        // come back.
        if (s == QVIMREGANNULUS || s == QVIMREGFRAME) g->shape.annulus.starta = g->shape.annulus.enda = 0;
        if (s == QVIMREGANNULUSF || s == QVIMREGFRAMEF) g->shape.annulusf.starta = g->shape.annulusf.enda = 0;
        const std::string p = tmp_path("round.txt");
        ASSERT_EQ(qvirp_regionexport(nullptr, g.r(), p.c_str(), "w"), 0) << t;
        qvimregion *r = nullptr;
        ASSERT_EQ(qvirp_regionimport(nullptr, &r, p.c_str(), "r"), 0) << t;
        EXPECT_EQ(r->regiontype, t);
        EXPECT_EQ(r->origin.x, g->origin.x);
        EXPECT_EQ(r->origin.y, g->origin.y);
        // body is how many bytes of the shape are compared, size the expected allocation. The
        // defaults serve the fixed shapes; lists have 4 bytes of count plus their elements. The
        // polygon of 7 vertices gives 4 + 56 = 60 and 516 + 56 = 572, the scan list of 3 runs 4 +
        // 36 = 40 and 552.
        size_t body = 44, size = 516;
        if (s == QVIMREGPOLYGON || s == QVIMREGPOLYLINE) {
            body = 4 + 8 * static_cast<size_t>(g->shape.polygon.N);
            size = 516 + 8 * static_cast<size_t>(g->shape.polygon.N);
        } else if (s == QVIMREGSCANLIST || s == QVIMREGSCANLISTB) {
            body = 4 + 12 * static_cast<size_t>(g->shape.scanlist.N);
            size = 516 + 12 * static_cast<size_t>(g->shape.scanlist.N);
        } else if (s == QVIMREGWIND) {
            // This type has no shape keys, so comparing zero bytes always succeeds; the line count
            // below does the checking instead.
            body = 0;
        }
        EXPECT_EQ(r->allocsize, size) << t;
        EXPECT_EQ(std::memcmp(&r->shape, &g->shape, body), 0) << t;
        qvirp_regionfree(&r);
        if (s == QVIMREGWIND) {
            const std::string text = slurp(p);
            // The four lines are the section line, regiontype, origin.x and origin.y.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
        }
    }
}

TEST(RegionText, PathsKeepTheirStepsAndEndPoint)
{
    image8 im(8, 8);
    qvimregion *p = nullptr, *c = nullptr, *r = nullptr;
    int32_t xy[2] = {4, 5};
    ASSERT_EQ(qvirp_pathcreate(&p, xy), 0);
    // pathcreate is given no image, so the image structure is copied in by bytes. The copy shares
    // the pixels of im, which keeps owning them.
    std::memcpy(&p->image, &im.img, sizeof im.img);
    for (auto q : {pt{25, 5}, pt{25, 9}, pt{22, 6}}) {
        xy[0] = q.first;
        xy[1] = q.second;
        ASSERT_EQ(qvirp_pathextend(&p, xy), 0);
    }
    ASSERT_EQ(qvirp_pathcompress(p, &c), 0);
    const std::string f = tmp_path("path.txt");
    // Both forms of the path must read back as the plain one, so the expected values come from p
    // in both rounds. r is reused, which works only because regionfree resets it to null.
    for (qvimregion *src : {p, c}) {
        ASSERT_EQ(qvirp_regionexport(nullptr, src, f.c_str(), nullptr), 0);
        ASSERT_EQ(qvirp_regionimport(nullptr, &r, f.c_str(), nullptr), 0);
        EXPECT_EQ(r->shape.path.N, p->shape.path.N);  // run elements come back as plain steps
        // Two nibbles share a byte, so the count is rounded up: 5 nibbles take 3 bytes.
        EXPECT_EQ(std::memcmp(r->shape.path.nibbles, p->shape.path.nibbles, (p->shape.path.N + 1) / 2), 0);
        EXPECT_EQ(r->shape.path.end.x, 22);
        EXPECT_EQ(r->shape.path.end.y, 6);
        // The division comes first, so N is rounded up to an even number of bytes: 5 would give 3
        // * 2 = 6.
        EXPECT_EQ(r->allocsize, 516u + (p->shape.path.N + 1) / 2 * 2);
        qvirp_regionfree(&r);
    }
    qvirp_regionfree(&p);
    qvirp_regionfree(&c);
    // Run elements in a file are accepted and counted as elements.
    ASSERT_EQ(import_text("regiontype=QVIMREGPATH\norigin.x=0\norigin.y=0\nregion.path.N=3\n"
                          "region.path.pathlist.nibble.0=8\nregion.path.pathlist.nibble.1=3\n"
                          "region.path.pathlist.nibble.2=6\n",
                          &r),
              0);
    // The file announces three nibbles but the region holds N = 2, so N is worked out from the
    // elements and not copied from the text.
    EXPECT_EQ(r->shape.path.N, 2);
    EXPECT_EQ(r->shape.path.end.x, 5);
    EXPECT_EQ(r->shape.path.end.y, 1);
    qvirp_regionfree(&r);
}

TEST(RegionText, HostileAndMalformedFiles)
{
    const std::string head = "[qvimregion]\nregiontype=";
    // Each entry continues the line begun in head, so it starts with the type name. Among the less
    // obvious ones, 16777217 is 2^24 + 1; 16000000 lies below 2^24 but would need 128000000 bytes
    // of vertices that the file doesn't hold; and the two-run scan list overlaps, its first run
    // covering x 0 to 3 while the second starts at 2.
    const char *bad[] = {
        "qvimregellipse\norigin.x=1\norigin.y=2\nregion.ellipse.width=1\nregion.ellipse.height=1\n"
        "region.ellipse.angle=0\n",
        "QVIMREGELLIPSE\norigin.x=1\norigin.y=2\nregion.ellipse.width=1\nregion.ellipse.angle=0\n",  // key order
        "QVIMREGELLIPSE\norigin.x=16777217\norigin.y=2\nregion.ellipse.width=1\nregion.ellipse.height=1\n"
        "region.ellipse.angle=0\n",
        "QVIMREGELLIPSE\norigin.x=99999999999999999999\norigin.y=2\n",
        "QVIMREGELLIPSE\norigin.x=1\norigin.y=2\nregion.ellipse.width=1\nregion.ellipse.height=1\n"
        "region.ellipse.angle=inf\n",
        "QVIMREGELLIPSE\norigin.x=1\norigin.y=2\nregion.ellipse.width=1\nregion.ellipse.height=1\n"
        "region.ellipse.angle=1e39\n",
        "QVIMREGPOLYGON\norigin.x=0\norigin.y=0\nregion.polygon.N=3\nregion.polygon.vertex.0.x=1\n"
        "region.polygon.vertex.0.y=1\nregion.polygon.vertex.1.x=1\nregion.polygon.vertex.1.y=1\n",
        "QVIMREGPOLYGON\norigin.x=0\norigin.y=0\nregion.polygon.N=-1\n",
        "QVIMREGPOLYGON\norigin.x=0\norigin.y=0\nregion.polygon.N=16000000\n",  // an unbacked count
        "QVIMREGPOLYGON\norigin.x=0\norigin.y=0\nregion.polygon.N=16777300\n",
        "QVIMREGPATH\norigin.x=0\norigin.y=0\nregion.path.N=1\nregion.path.pathlist.nibble.0=16\n",
        "QVIMREGPATH\norigin.x=0\norigin.y=0\nregion.path.N=1\nregion.path.pathlist.nibble.0=9\n",
        "QVIMREGSCANLIST\norigin.x=0\norigin.y=0\nregion.scanlist.N=1\nregion.scanlist.scanlists.0.coord.x=0\n"
        "region.scanlist.scanlists.0.coord.y=0\nregion.scanlist.scanlists.0.len=0\n",
        "QVIMREGSCANLIST\norigin.x=0\norigin.y=0\nregion.scanlist.N=2\nregion.scanlist.scanlists.0.coord.x=0\n"
        "region.scanlist.scanlists.0.coord.y=3\nregion.scanlist.scanlists.0.len=4\n"
        "region.scanlist.scanlists.1.coord.x=2\nregion.scanlist.scanlists.1.coord.y=3\n"
        "region.scanlist.scanlists.1.len=1\n",
        "",
        // A number must end at a blank, also on the last line.
        "QVIMREGELLIPSE\norigin.x=1\norigin.y=2\nregion.ellipse.width=1\nregion.ellipse.height=1\n"
        "region.ellipse.angle=7,5\n",
        "QVIMREGELLIPSE\norigin.x=1\norigin.y=2\nregion.ellipse.width=1\nregion.ellipse.height=1\n"
        "region.ellipse.angle=0x",
        "QVIMREGSCANLIST\norigin.x=0\norigin.y=0\nregion.scanlist.N=1\nregion.scanlist.scanlists.0.coord.x=0\n"
        "region.scanlist.scanlists.0.coord.y=0\nregion.scanlist.scanlists.0.len=1e+09\n",
        "QVIMREGSCANLIST\norigin.x=0\norigin.y=0\nregion.scanlist.N=1\nregion.scanlist.scanlists.0.coord.x=0\n"
        "region.scanlist.scanlists.0.coord.y=0\nregion.scanlist.scanlists.0.len=4,5",
    };
    for (const char *b : bad) {
        qvimregion *r = nullptr;
        EXPECT_EQ(import_text(head + b, &r), QV_EDATA) << b;
        // A failed import leaves the pointer null, so there is no half-built region to free.
        EXPECT_EQ(r, nullptr);
    }
    // SCANLISTB is taken as it stands.
    qvimregion *r = nullptr;
    // The second run lies above the first and the first has length -4; neither is refused for this
    // type.
    ASSERT_EQ(import_text(head + "QVIMREGSCANLISTB\norigin.x=0\norigin.y=0\nregion.scanlist.N=2\n"
                                 "region.scanlist.scanlists.0.coord.x=5\nregion.scanlist.scanlists.0.coord.y=3\n"
                                 "region.scanlist.scanlists.0.len=-4\nregion.scanlist.scanlists.1.coord.x=0\n"
                                 "region.scanlist.scanlists.1.coord.y=0\nregion.scanlist.scanlists.1.len=1\n",
                          &r),
              0);
    EXPECT_EQ(r->shape.scanlist.N, 2);
    EXPECT_EQ(qvirp_regionimport(nullptr, &r, tmp_path("in.txt").c_str(), nullptr), QV_EARG);  // *out taken
    qvirp_regionfree(&r);
    // r is null again after the free, so the call gets past the argument check and fails on the
    // missing file.
    EXPECT_EQ(qvirp_regionimport(nullptr, &r, tmp_path("missing.txt").c_str(), nullptr), QV_EOPENREAD);
    EXPECT_EQ(qvirp_regionimport(nullptr, nullptr, tmp_path("in.txt").c_str(), nullptr), QV_EARG);
}

TEST(RegionText, WriterRefusalsLeaveNoFile)
{
    image8 im(8, 8);
    // The last value is a valid ellipse with an extra bit, which must be refused and not silently
    // dropped.
    for (int t : {15, 16, QVIMREGLENSRECT, 0x1000 | QVIMREGELLIPSE}) {
        region g(im.img, t);
        const std::string p = tmp_path("refused.txt");
        // The path is the same in each round, so a leftover file would make the check below fail
        // for the wrong reason.
        std::remove(p.c_str());
        EXPECT_EQ(qvirp_regionexport(nullptr, g.r(), p.c_str(), nullptr), QV_EARG) << t;
        EXPECT_FALSE(exists(p));
    }
    region e = ellipse(im.img, 1, 1, 3, 3);
    // The slash turns the prefix into a directory name, "regtext_<pid>_no", which doesn't exist,
    // so opening fails.
    EXPECT_EQ(qvirp_regionexport(nullptr, e.r(), tmp_path("no/such/dir.txt").c_str(), nullptr), QV_EOPENWRITE);
    EXPECT_EQ(qvirp_regionexport(nullptr, nullptr, tmp_path("x.txt").c_str(), nullptr), QV_EARG);
    // Appending adds a second section after the first.
    const std::string p = tmp_path("append.txt");
    ASSERT_EQ(qvirp_regionexport(nullptr, e.r(), p.c_str(), "w"), 0);
    const std::string one = slurp(p);
    ASSERT_EQ(qvirp_regionexport(nullptr, e.r(), p.c_str(), "a"), 0);
    EXPECT_EQ(slurp(p), one + one);
    // "r+" over a longer file: the file ends where the region's text does, and
    // reads back as the region.
    spit(p, std::string(4000, '#'));
    // "r+" doesn't truncate on opening, so the writer itself must cut off what is left of the 4000
    // characters.
    ASSERT_EQ(qvirp_regionexport(nullptr, e.r(), p.c_str(), "r+"), 0);
    EXPECT_EQ(slurp(p), one);
    qvimregion *back = nullptr;
    ASSERT_EQ(qvirp_regionimport(nullptr, &back, p.c_str(), nullptr), 0);
    EXPECT_EQ(back->regiontype, QVIMREGELLIPSE);
    EXPECT_EQ(back->shape.ellipse.width, 3);
    qvirp_regionfree(&back);
}
