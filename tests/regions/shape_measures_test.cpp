// Region moments and shape measures.
#include "region_helpers.hpp"

using namespace rgt;

namespace {

// With a status pointer the caller judges the return code itself; without one, a nonzero code
// fails the running test but the struct is still returned.
qvirpshape measure(const qvimregion *r, qvxyhvmap m1 = nullptr, qvxyhvmap m2 = nullptr, int *status = nullptr,
                   qvabort *ab = nullptr)
{
    qvirpshape s;
    // The 0x55 fill makes a field that the call leaves unwritten show up. The empty-region test
    // relies on it: its comparison with an all-zero struct can pass only if the call wrote those
    // zeros.
    std::memset(&s, 0x55, sizeof s);
    const int st = qvirp_regionshapef(ab, r, m1, m2, nullptr, &s);
    if (status) *status = st;
    else EXPECT_EQ(st, 0);
    return s;
}

}  // namespace

TEST(RegionMoments, MatchTheMaskedPixelsInImageCoordinates)
{
    image8 im(20, 16);
    // Values run from 0 to 10 and include zeros inside the region: pixel (7, 2) gives 49 + 6 = 55,
    // and 55 % 11 is 0.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) im.at(x, y) = static_cast<uint8_t>((x * 7 + y * 3) % 11);
    // The window starts away from the origin, so moments taken relative to the window would differ
    // from the image-coordinate sums below.
    im.window(2, 1, 18, 15);
    // Runs are {x, y, length}: {3, 2, 5} covers x 3 to 7 in row 2. Together the three hold 15
    // pixels.
    region g = scanlist(im.img, {{3, 2, 5}, {4, 3, 7}, {10, 9, 3}});
    double m[59];
    ASSERT_EQ(qvirp8_moments(nullptr, g.r(), 0, m), 0);
    // s[p][q] is the plain sum of value * x^p * y^q for p + q < 4, taken pixel by pixel as the
    // reference.
    double s[4][4] = {}, count = 0;
    for (auto [x, y, len] : runs_of(g.r()))
        for (int i = x; i < x + len; ++i) {
            const double v = im.at(i, y);
            count += 1;
            for (int p = 0; p < 4; ++p)
                for (int q = 0; p + q < 4; ++q) s[p][q] += v * std::pow(i, p) * std::pow(y, q);
        }
    EXPECT_EQ(m[0], count);
    // Raw moments start at index 4 with a stride of 4 per power of x, so p = 1, q = 2 is m[10].
    // The tolerance is relative to the expected sum.
    for (int p = 0; p < 4; ++p)
        for (int q = 0; p + q < 4; ++q) EXPECT_NEAR(m[4 + 4 * p + q], s[p][q], 1e-9 * s[p][q]) << p << q;
    EXPECT_NEAR(m[2], s[1][0] / s[0][0], 1e-12);
    // Pixels weigh their values (some are 0 here); a value map returning 1 gives the
    // moments of the shape itself: m00 its area.
    double u[59];
    ASSERT_EQ(qvirp8_momentsf(nullptr, g.r(), 0, [](void *, const double *, double) { return 1.0; }, nullptr, nullptr,
                              nullptr, u),
              0);
    // Zero-valued pixels keep m[1] below the pixel count, while the constant map, which gives each
    // pixel weight 1, makes the two equal.
    EXPECT_LT(m[1], count);
    EXPECT_EQ(u[0], count);
    EXPECT_EQ(u[1], count);
    EXPECT_EQ(u[4], count);
    double cx = 0, cy = 0;
    for (auto [x, y, len] : runs_of(g.r()))
        for (int i = x; i < x + len; ++i) cx += i, cy += y;
    EXPECT_NEAR(u[2], cx / count, 1e-12);
    EXPECT_NEAR(u[3], cy / count, 1e-12);

    // Shape code 0 is the image window itself.
    region wind(im.img, QVIMREGWIND);
    double a[59], b[59];
    ASSERT_EQ(qvirp8_moments(nullptr, wind.r(), 0, a), 0);
    ASSERT_EQ(qvip8_moments(nullptr, &im.img, 0, b), 0);
    for (int i = 0; i < 59; ++i) EXPECT_EQ(a[i], b[i]) << i;
    // The window the caller set is left as it was.
    EXPECT_EQ(g->image.window.nw.x, 2);
    EXPECT_EQ(qvirp8_moments(nullptr, g.r(), 0, nullptr), QV_EARG);
    EXPECT_EQ(qvirp8_moments(nullptr, nullptr, 0, a), QV_EARG);
}

TEST(ShapeMeasures, WorkedExamples)
{
    image8 im(64, 64);
    region dot = scanlist(im.img, {{5, 6, 1}});
    qvirpshape s = measure(dot.r());
    EXPECT_EQ(s.pixels, 1);
    EXPECT_EQ(s.area, 1);
    EXPECT_EQ(std::vector<int>(s.chordxy, s.chordxy + 4), (std::vector<int>{0, 0, 0, 0}));
    // A chord's length is the distance between its end pixels' centres plus one pixel crossing, so
    // a single pixel has length 0 + 1.
    EXPECT_DOUBLE_EQ(s.chordlength, 1);
    EXPECT_DOUBLE_EQ(s.perimeter, 1);
    EXPECT_DOUBLE_EQ(s.xextent, 1);
    EXPECT_DOUBLE_EQ(s.yextent, 1);
    EXPECT_DOUBLE_EQ(s.xc, 5);
    EXPECT_DOUBLE_EQ(s.yc, 6);

    region bar = scanlist(im.img, {{20, 7, 10}});
    s = measure(bar.r());
    // The ends are pixel centres, 20 and 29: 9 apart, plus 1 for the crossing gives the length 10.
    EXPECT_EQ(std::vector<int>(s.chordxy, s.chordxy + 4), (std::vector<int>{20, 7, 29, 7}));
    EXPECT_DOUBLE_EQ(s.chordlength, 10);
    EXPECT_DOUBLE_EQ(s.chordangle, 0);
    EXPECT_DOUBLE_EQ(s.xextent, 10);
    EXPECT_DOUBLE_EQ(s.yextent, 1);
    EXPECT_DOUBLE_EQ(s.orientation, 0);
    EXPECT_DOUBLE_EQ(s.xc, 24.5);
    EXPECT_EQ(s.xminxy[0], 20);
    EXPECT_EQ(s.xmaxxy[0], 29);

    region sq = scanlist(im.img, {{5, 5, 3}, {5, 6, 3}, {5, 7, 3}});
    s = measure(sq.r());
    // The perimeter joins the centres of the border pixels: four sides of 2 for a 3 x 3 square,
    // not 12.
    EXPECT_DOUBLE_EQ(s.perimeter, 8);
    EXPECT_EQ(s.pixels, 9);
    // From the centre (6, 6) the nearest side pixel is 1 away and a corner sqrt(2); half a pixel,
    // or half a pixel diagonal, is added to reach the outer edge.
    EXPECT_DOUBLE_EQ(s.rmin, 1 + 0.5);
    EXPECT_NEAR(s.rmax, std::sqrt(2.0) + 0.5 * std::sqrt(2.0), 1e-12);

    // Orientation of a vertical bar and of a diagonal.
    region vbar = scanlist(im.img, {{9, 1, 1}, {9, 2, 1}, {9, 3, 1}, {9, 4, 1}});
    EXPECT_DOUBLE_EQ(measure(vbar.r()).orientation, M_PI / 2);
    region diag = scanlist(im.img, {{1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}});
    s = measure(diag.r());
    EXPECT_DOUBLE_EQ(s.orientation, M_PI / 4);
    // From (1, 1) to (4, 4) is 3 * sqrt(2), and crossing a pixel diagonally adds sqrt(2) instead
    // of 1.
    EXPECT_NEAR(s.chordlength, 3 * std::sqrt(2.0) + std::sqrt(2.0), 1e-12);
    // Widths on either side of the chord of an L shape.
    region ell = scanlist(im.img, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 4}});
    s = measure(ell.r());
    // The chord runs from (0, 0) to (3, 3) and the corner (0, 3) lies 3 / sqrt(2), about 2.12,
    // from it. Summing both sides avoids depending on which one is side 1.
    EXPECT_GT(s.side1dist + s.side2dist, 1.5);
}

TEST(ShapeMeasures, CalibrationNegativesAndEmptyRegions)
{
    image8 im(64, 64);
    // The two maps must be inverses of each other. Only x is stretched, so a mix-up of the axes
    // would show: the x extent 4 becomes 8 while the y extent stays 3.
    auto twice = [](void *, const double in[2], double out[2]) {
        out[0] = 2 * in[0];
        out[1] = in[1];
    };
    auto half = [](void *, const double in[2], double out[2]) {
        out[0] = in[0] / 2;
        out[1] = in[1];
    };
    region sq = scanlist(im.img, {{5, 5, 4}, {5, 6, 4}, {5, 7, 4}});
    const qvirpshape a = measure(sq.r()), b = measure(sq.r(), twice, half);
    EXPECT_DOUBLE_EQ(b.area, 2 * a.area);
    EXPECT_DOUBLE_EQ(b.xextent, 2 * a.xextent);
    EXPECT_DOUBLE_EQ(b.yextent, a.yextent);
    EXPECT_DOUBLE_EQ(b.xc, 2 * a.xc);

    image8 cut(40, 30);
    // The pixel count of a negative region has to agree with what qvirp_regionarea reports for the
    // same region.
    region neg = ellipse(cut.img, 20, 15, 15, 9, 0.0f, QVIMREGNEGATIVE);
    int32_t area = 0;
    ASSERT_EQ(qvirp_regionarea(neg.r(), &area), 0);
    EXPECT_EQ(measure(neg.r()).pixels, area);

    region empty = scanlist(im.img, {});
    const qvirpshape e = measure(empty.r());
    const qvirpshape zero{};
    EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0);

    int st;
    EXPECT_EQ(qvirp_regionshapef(nullptr, sq.r(), nullptr, nullptr, nullptr, nullptr), QV_EARG);
    measure(nullptr, nullptr, nullptr, &st);
    EXPECT_EQ(st, QV_EARG);
    region line(im.img, QVIMREGPOLYLINE);
    measure(line.r(), nullptr, nullptr, &st);
    EXPECT_EQ(st, QV_EARG);
}

TEST(ShapeMeasures, AbortMarksAndChordSearchAnswer)
{
    image8 im(64, 64);
    std::vector<run> rows;
    for (int y = 0; y < 20; ++y) rows.emplace_back(10, y, 5);
    region g = scanlist(im.img, rows);
    // Deriving from qvabort lets the callback cast its self pointer back to reach the recorded
    // calls. The answer is 9 only for a call with b equal to the 20 rows and a equal to stop_row;
    // with -1 the first run goes through.
    struct rec : qvabort {
        std::vector<std::pair<int, int>> calls;
        int stop_row = -1;
    } ab;
    ab.f = [](qvabort *self, int a, int b) {
        auto *r = static_cast<rec *>(self);
        r->calls.emplace_back(a, b);
        return (b == 20 && a == r->stop_row) ? 9 : 0;
    };
    const qvirpshape full = measure(g.r(), nullptr, nullptr, nullptr, &ab);
    int marks = 0;
    // Calls with b == -3 are stage marks, told apart from the row calls by their negative second
    // argument.
    for (auto [a, b] : ab.calls) marks += b == -3;
    EXPECT_EQ(marks, 3);
    ab.calls.clear();
    ab.stop_row = 0;
    int st;
    const qvirpshape cut = measure(g.r(), nullptr, nullptr, &st, &ab);
    // The callback's answer comes back as the status even though the struct is filled in.
    EXPECT_EQ(st, 9);
    EXPECT_DOUBLE_EQ(cut.chordlength, 1);  // no chord found: one pixel crossing
    // The corners (10, 0) and (14, 19) are sqrt(16 + 361), about 19.4, apart before the crossing
    // is added.
    EXPECT_GT(full.chordlength, 19);
    EXPECT_EQ(cut.perimeter, full.perimeter);  // the later measures are still computed
}
