// Mass centres, radial mass and moments against plain loops over the pixels,
// on windows away from the image origin (window versus image coordinates).
#include <cmath>
#include <vector>

#include "ops_helpers.hpp"
#include "qv_measure.h"

namespace {

using qvtest::mem;

// The loops below run over all five types, but the binary centre accepts just the first two and
// must answer QV_ETYPE for the rest.
const int kTypes[] = {QVIM_UINT8, QVIM_UINT16, QVIM_UINT32, QVIM_FLOAT, QVIM_DOUBLE};
// Everything other than the two small integer types gets 32, QVIM_DOUBLE included.
int bits_of(int type) { return type == QVIM_UINT8 ? 8 : type == QVIM_UINT16 ? 16 : 32; }

// 14 x 11 image, window (2, 3) .. (12, 10), values from the helper's pattern.
struct scene {
    mem m;
    explicit scene(int type) : m(type, bits_of(type), 1, 14, 11)
    {
        m.pattern(3);
        // The limits are half-open, so the window holds 10 columns and 7 rows, 70 pixels. Tests
        // that pass 2, 3, 12, 10 to the plain loops repeat these numbers and must change with
        // them.
        m.window(2, 3, 12, 10);
    }
};

// Two independent groups: mass, mx and my weigh each pixel by its mapped value, while count, xs
// and ys treat each nonzero pixel as 1. Positions in both are counted from the window corner.
struct sums {
    double mass = 0, mx = 0, my = 0;
    uint64_t count = 0, xs = 0, ys = 0;
};
// Reference for the centre functions. The bounds are half-open image coordinates, and f maps the
// pixel value before it is used as a weight; pass same for plain weights.
sums brute(const mem &m, int x0, int y0, int x1, int y1, double (*f)(double))
{
    sums s;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double v = m.get(x, y);
            // Tested on the raw pixel before f is applied, so the binary sums do not depend on
            // which map the caller chose.
            if (v != 0) {
                ++s.count;
                // x starts at x0, so the difference cannot be negative and is safe to add to an
                // unsigned sum.
                s.xs += x - x0;
                s.ys += y - y0;
            }
            v = f(v);
            s.mass += v;
            s.mx += v * (x - x0);
            s.my += v * (y - y0);
        }
    return s;
}
double same(double v) { return v; }
// The exponent has to match the 8.0 given to qvip8_masscenterpow.
double pow8(double v) { return std::pow(v, 8); }

TEST(MassCentres, WeightedAndBinaryCentresMatchPlainSumsForEveryType)
{
    for (int type : kTypes) {
        SCOPED_TRACE(type);
        scene s(type);
        sums b = brute(s.m, 2, 3, 12, 10, same);
        // No correct result is negative here, so an output the call failed to write shows up as
        // -1.
        double mass = -1, xc = -1, yc = -1;
        ASSERT_EQ(qvip8_masscenter(nullptr, &s.m.img, &mass, &xc, &yc), 0);
        // The bound is relative for the mass, which grows with the pixel type's range, and
        // absolute for the centres, which stay within the 10 x 7 window.
        EXPECT_NEAR(mass, b.mass, 1e-9 * b.mass);
        EXPECT_NEAR(xc, b.mx / b.mass, 1e-9);
        EXPECT_NEAR(yc, b.my / b.mass, 1e-9);
        sums p = brute(s.m, 2, 3, 12, 10, pow8);
        // Reuses the three outputs of the previous call; raising the weights to the 8th power
        // pulls the centre towards the brightest pixels, so the figures differ from the plain
        // ones.
        ASSERT_EQ(qvip8_masscenterpow(nullptr, &s.m.img, &mass, &xc, &yc, 8.0), 0);
        EXPECT_NEAR(mass, p.mass, 1e-9 * p.mass);
        EXPECT_NEAR(xc, p.mx / p.mass, 1e-9);
        EXPECT_NEAR(yc, p.my / p.mass, 1e-9);
        uint64_t c = 0, xs = 0, ys = 0;
        if (type == QVIM_UINT8 || type == QVIM_UINT16) {
            ASSERT_EQ(qvip8_masscenterbin(nullptr, &s.m.img, &c, &xs, &ys), 0);
            EXPECT_EQ(c, b.count);
            EXPECT_EQ(xs, b.xs);
            EXPECT_EQ(ys, b.ys);
        } else {
            EXPECT_EQ(qvip8_masscenterbin(nullptr, &s.m.img, &c, &xs, &ys), QV_ETYPE);
        }
    }
}

TEST(MassCentres, SinglePixelAndZeroWindow)
{
    // No pixel is set before the first calls, so they see an image of zeros through a window of 9
    // x 8 pixels.
    mem m(QVIM_UINT8, 8, 1, 12, 10);
    m.window(2, 1, 11, 9);
    double mass = -1, xc = -1, yc = -1;
    ASSERT_EQ(qvip8_masscenter(nullptr, &m.img, &mass, &xc, &yc), 0);
    // With no mass the centre would be 0 / 0; the rule is that all three outputs become 0 instead
    // of NaN.
    EXPECT_EQ(mass, 0.0);
    EXPECT_EQ(xc, 0.0);
    EXPECT_EQ(yc, 0.0);
    double mo[QV_MOMENTS_COUNT];
    ASSERT_EQ(qvip8_moments(nullptr, &m.img, 1, mo), 0);
    // Figure 0 counts the pixels visited, zeros included: 9 * 8 = 72.
    EXPECT_EQ(mo[0], 72.0);
    // Normalised moments and invariants divide by powers of the mass, so exact zeros here also
    // show that no NaN came out of an empty window.
    for (int i = 1; i < QV_MOMENTS_COUNT; ++i) EXPECT_EQ(mo[i], 0.0) << i;

    // set takes image coordinates: the pixel is at (5, 6) in the image and at (3, 5) in the window
    // whose corner is (2, 1).
    m.set(2 + 3, 1 + 5, 7);
    uint64_t c, xs, ys;
    ASSERT_EQ(qvip8_masscenterbin(nullptr, &m.img, &c, &xs, &ys), 0);
    EXPECT_EQ(c, 1u);
    // The pixel's value 7 plays no part in the binary sums; a weighted sum would be 21.
    EXPECT_EQ(xs, 3u);
    EXPECT_EQ(ys, 5u);
    ASSERT_EQ(qvip8_masscenter(nullptr, &m.img, &mass, &xc, &yc), 0);
    EXPECT_EQ(mass, 7.0);
    EXPECT_EQ(xc, 3.0);
    EXPECT_EQ(yc, 5.0);
    ASSERT_EQ(qvip8_moments(nullptr, &m.img, 1, mo), 0);
    // Figure 1 counts the nonzero pixels, where figure 0 counts all those visited.
    EXPECT_EQ(mo[1], 1.0);
    EXPECT_EQ(mo[2], 3.0);
    EXPECT_EQ(mo[3], 5.0);
    // The central moment of order 0 is the mass itself.
    EXPECT_EQ(mo[QV_MOMENTS_CENTRAL], 7.0);
    // One pixel is its own centre, so all its centred coordinates are 0. The zeros can be exact
    // because 21 / 7 and 35 / 7 are whole numbers.
    for (int i = QV_MOMENTS_CENTRAL + 1; i < QV_MOMENTS_NORMALISED; ++i) EXPECT_EQ(mo[i], 0.0) << i;
    // Image coordinates without relative.
    ASSERT_EQ(qvip8_moments(nullptr, &m.img, 0, mo), 0);
    // The window corner (2, 1) is now added to the position in the window: 3 + 2 = 5 and 5 + 1 =
    // 6.
    EXPECT_EQ(mo[2], 5.0);
    EXPECT_EQ(mo[3], 6.0);
    // Raw moments are stored at 4 * p + q, with p the power of x and q the power of y, so this is
    // m11 = 7 * 5 * 6 = 210.
    EXPECT_EQ(mo[QV_MOMENTS_RAW + 4 * 1 + 1], 7.0 * 5 * 6);
}

TEST(MassCentres, RefusedArguments)
{
    mem m(QVIM_UINT8, 8, 1, 4, 4);
    // The value 5 marks the outputs so that the checks below can tell that a refused call left
    // them alone.
    double mass = 5, xc = 5, yc = 5;
    EXPECT_EQ(qvip8_masscenterpow(nullptr, &m.img, &mass, &xc, &yc, 2.0), QV_EARG);
    EXPECT_EQ(qvip8_masscenterpow(nullptr, &m.img, &mass, &xc, &yc, NAN), QV_EARG);
    EXPECT_EQ(mass, 5.0);
    EXPECT_EQ(xc, 5.0);
    EXPECT_EQ(qvip8_masscenter(nullptr, nullptr, &mass, &xc, &yc), QV_EARG);
    EXPECT_EQ(qvip8_masscenterbin(nullptr, nullptr, nullptr, nullptr, nullptr), QV_EARG);
    double bins[4] = {};
    qvxy c{1, 1};
    // A null centre and null bins are refused one at a time, with the other arguments valid, so
    // each check is exercised by itself.
    EXPECT_EQ(qvip8_radialmass(nullptr, &m.img, nullptr, bins, 4, 1, 1), QV_EARG);
    EXPECT_EQ(qvip8_radialmass(nullptr, &m.img, &c, nullptr, 4, 1, 1), QV_EARG);
    EXPECT_EQ(qvip8_moments(nullptr, &m.img, 0, nullptr), QV_EARG);
    double mo[QV_MOMENTS_COUNT];
    // Only this element is planted, and it is the one read back after the failing call.
    mo[7] = 5;
    EXPECT_EQ(qvip8_moments(nullptr, nullptr, 0, mo), QV_EARG);
    EXPECT_EQ(mo[7], 0.0);  // zeroed before the set-up failed

    // Three interleaved values per pixel are refused by all six functions with QV_EPIXIES, which
    // is distinct from the QV_EARG of the cases above.
    mem three(QVIM_UINT8, 8, 3, 4, 4);
    // One variable serves as all three outputs, since just the return code matters here.
    uint64_t n;
    const double dc[2] = {1, 1};
    EXPECT_EQ(qvip8_masscenterbin(nullptr, &three.img, &n, &n, &n), QV_EPIXIES);
    EXPECT_EQ(qvip8_masscenter(nullptr, &three.img, &mass, &xc, &yc), QV_EPIXIES);
    EXPECT_EQ(qvip8_masscenterpow(nullptr, &three.img, &mass, &xc, &yc, 8), QV_EPIXIES);
    EXPECT_EQ(qvip8_radialmass(nullptr, &three.img, &c, bins, 4, 1, 1), QV_EPIXIES);
    EXPECT_EQ(qvip8_radialmassf(nullptr, &three.img, dc, bins, 4, 1, nullptr, nullptr, nullptr, nullptr), QV_EPIXIES);
    EXPECT_EQ(qvip8_moments(nullptr, &three.img, 0, mo), QV_EPIXIES);
}

TEST(MassCentres, AbortKeepsPartialSums)
{
    mem m(QVIM_UINT8, 8, 1, 5, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 5; ++x) m.set(x, y, 1);
    qvtest::abort_at ab(8, 42);
    uint64_t c, xs, ys;
    EXPECT_EQ(qvip8_masscenterbin(ab.get(), &m.img, &c, &xs, &ys), 42);
    EXPECT_EQ(c, 40u);
    double mass, xc, yc;
    qvtest::abort_at ab2(16, 43);
    EXPECT_EQ(qvip8_masscenter(ab2.get(), &m.img, &mass, &xc, &yc), 43);
    EXPECT_EQ(mass, 80.0);
    EXPECT_EQ(yc, 7.5);
    double mo[QV_MOMENTS_COUNT];
    qvtest::abort_at ab3(8, 44);
    EXPECT_EQ(qvip8_moments(ab3.get(), &m.img, 0, mo), 44);
    EXPECT_EQ(mo[0], 40.0);
    EXPECT_EQ(mo[3], 3.5);  // completed from the lines read

    // A nonzero first answer returns the second answer, before any work.
    struct first {
        // Has to stay the first member: f receives a pointer to base and casts it back to the
        // enclosing struct to reach calls.
        qvabort base{f};
        int calls = 0;
        // Answers 1 on the first call and -77 on later ones, so the result tells which of the two
        // answers was returned.
        static int f(qvabort *s, int, int) { return ++reinterpret_cast<first *>(s)->calls == 1 ? 1 : -77; }
    } st;
    // Stays 99 only if the function returns before it clears or fills its outputs.
    c = 99;
    EXPECT_EQ(qvip8_masscenterbin(&st.base, &m.img, &c, &xs, &ys), -77);
    EXPECT_EQ(c, 99u);
}

TEST(RadialMass, BinsByRoundedDistanceAndAccumulate)
{
    mem m(QVIM_UINT16, 16, 1, 9, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) m.set(x, y, 1);
    // Leaves 7 x 7 ones, with offsets from -3 to 3 around the centre (4, 4), which is given in
    // image coordinates.
    m.window(1, 1, 8, 8);
    qvxy c{4, 4};
    double bins[3] = {};
    ASSERT_EQ(qvip8_radialmass(nullptr, &m.img, &c, bins, 3, 1, 1), 0);
    // Bin 0: the centre; 1: r = 1, 1.414; 2: r = 2, 2.236 (r < 2.5); the rest dropped.
    EXPECT_EQ(bins[0], 1.0);
    EXPECT_EQ(bins[1], 8.0);
    // Four pixels at distance 2 and eight at 2.236. The diagonal ones at 2.828 round to 3, which
    // is past the last of the three bins.
    EXPECT_EQ(bins[2], 4.0 + 8.0);
    // Same bins, not cleared: the function adds to what they hold, so a caller who wants a fresh
    // profile must zero them first.
    ASSERT_EQ(qvip8_radialmass(nullptr, &m.img, &c, bins, 3, 1, 1), 0);
    EXPECT_EQ(bins[0], 2.0);
    EXPECT_EQ(bins[1], 16.0);
    EXPECT_EQ(bins[2], 24.0);
    // Huge scales never form an index outside the bins; a scale that is not a
    // number is refused before any bin changes.
    double big[2] = {};
    // Squaring an offset scaled by 1e300 overflows to infinity, so just the centre pixel, at
    // distance 0, may land in a bin.
    ASSERT_EQ(qvip8_radialmass(nullptr, &m.img, &c, big, 2, 1e300, 1e300), 0);
    EXPECT_EQ(big[0], 1.0);
    EXPECT_EQ(big[1], 0.0);
    EXPECT_EQ(qvip8_radialmass(nullptr, &m.img, &c, big, 2, NAN, 1), QV_EARG);
    EXPECT_EQ(big[0], 1.0);
}

TEST(RadialMass, PlainLoopForEveryTypeAndCalibratedForm)
{
    for (int type : kTypes) {
        SCOPED_TRACE(type);
        scene s(type);
        // Unequal scales make a swap of x and y visible, which equal ones would hide.
        const double xs = 0.7, ys = 1.3;
        qvxy c{5, 6};
        std::vector<double> want(6, 0.0), got(6, 0.0), mapped(6, 0.0);
        for (int y = 3; y < 10; ++y)
            for (int x = 2; x < 12; ++x) {
                double dx = (x - c.x) * xs, dy = (y - c.y) * ys;
                // Adding 0.5 and truncating rounds to the nearest bin. Offsets 2 and 1 give 1.4
                // and 1.3, a distance of 1.91 and bin 2.
                int k = int(std::sqrt(dx * dx + dy * dy) + 0.5);
                // Some pixels do fall outside: (11, 9) has offsets 6 and 3, scaled 4.2 and 3.9, a
                // distance of 5.73 and so k = 6.
                if (k < 6) want[k] += s.m.get(x, y);
            }
        ASSERT_EQ(qvip8_radialmass(nullptr, &s.m.img, &c, got.data(), 6, xs, ys), 0);
        // The 1 added to want keeps the tolerance above zero for a bin that is empty.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-9 * (1 + want[k]));
        // Null maps are identities.
        const double dc[2] = {5, 6};
        // Needed because the earlier sums would otherwise be added to the next ones.
        std::fill(got.begin(), got.end(), 0.0);
        ASSERT_EQ(qvip8_radialmass(nullptr, &s.m.img, &c, got.data(), 6, 0.5, 0.5), 0);
        ASSERT_EQ(qvip8_radialmassf(nullptr, &s.m.img, dc, mapped.data(), 6, 0.5, nullptr, nullptr, nullptr,
                                    nullptr),
                  0);
        for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(mapped[k], got[k]);
        // Negative scales count as their magnitudes in both forms.
        std::vector<double> neg(6, 0.0), negf(6, 0.0);
        ASSERT_EQ(qvip8_radialmass(nullptr, &s.m.img, &c, neg.data(), 6, -0.5, -0.5), 0);
        ASSERT_EQ(qvip8_radialmassf(nullptr, &s.m.img, dc, negf.data(), 6, -0.5, nullptr, nullptr, nullptr, nullptr),
                  0);
        // Exact equality is fair here, since the sign disappears when the scaled offsets are
        // squared.
        EXPECT_EQ(neg, got);
        EXPECT_EQ(negf, mapped);
    }
    // A coordinate map that doubles positions with scale 0.25 equals scale 0.5;
    // a value map that adds 1 adds the pixel count of each bin.
    scene s(QVIM_UINT8);
    qvxy c{5, 6};
    const double dc[2] = {5, 6};
    std::vector<double> plain(6, 0.0), ones(6, 0.0), mapped(6, 0.0);
    // An image of ones under the same window, whose profile is the number of pixels in each bin.
    mem one(QVIM_UINT8, 8, 1, 14, 11);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 14; ++x) one.set(x, y, 1);
    one.window(2, 3, 12, 10);
    ASSERT_EQ(qvip8_radialmass(nullptr, &s.m.img, &c, plain.data(), 6, 0.5, 0.5), 0);
    ASSERT_EQ(qvip8_radialmass(nullptr, &one.img, &c, ones.data(), 6, 0.5, 0.5), 0);
    // The profiles agree only if the centre goes through the map along with the pixels: x = 7
    // against centre 5 becomes 14 against 10, and 4 * 0.25 equals 2 * 0.5.
    auto twice = [](void *, const double xy[2], double hv[2]) {
        hv[0] = 2 * xy[0];
        hv[1] = 2 * xy[1];
    };
    // Counts its own calls through the data pointer, which is how the test sees for which pixels
    // the value map ran.
    auto plus1 = [](void *d, const double *, double v) {
        ++*static_cast<int *>(d);
        return v + 1;
    };
    int calls = 0;
    // The value map comes before the coordinate map, and their data pointers follow in the same
    // order, so &calls reaches plus1 and twice gets null.
    ASSERT_EQ(qvip8_radialmassf(nullptr, &s.m.img, dc, mapped.data(), 6, 0.25, plus1, twice, &calls, nullptr), 0);
    double total = 0;
    for (int k = 0; k < 6; ++k) {
        EXPECT_DOUBLE_EQ(mapped[k], plain[k] + ones[k]);
        total += ones[k];
    }
    EXPECT_EQ(calls, int(total));  // only pixels that land in a bin are mapped
}

// Moments from a plain double loop over (v, X, Y).
void brute_moments(const mem &m, int x0, int y0, int x1, int y1, bool relative, double *raw)
{
    // Clears all 16 places, though just the ten with p + q < 4 are summed; the others stay 0.
    for (int i = 0; i < 16; ++i) raw[i] = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double v = m.get(x, y);
            // Only the weights shift with relative; the pixel is still fetched by its image
            // coordinates.
            double X = relative ? x - x0 : x, Y = relative ? y - y0 : y;
            for (int p = 0; p < 4; ++p)
                for (int q = 0; p + q < 4; ++q) raw[4 * p + q] += v * std::pow(X, p) * std::pow(Y, q);
        }
}

TEST(Moments, RawCentralAndInvariantsMatchPlainLoops)
{
    for (int type : kTypes)
        for (int relative : {0, 1}) {
            SCOPED_TRACE(testing::Message() << type << " relative " << relative);
            scene s(type);
            // The walk reads values as float: 32-bit and double pixels round.
            const double eps = (type == QVIM_UINT32 || type == QVIM_DOUBLE) ? 1e-6 : 1e-9;
            double raw[16];
            brute_moments(s.m, 2, 3, 12, 10, relative, raw);
            double mo[QV_MOMENTS_COUNT];
            ASSERT_EQ(qvip8_moments(nullptr, &s.m.img, relative, mo), 0);
            EXPECT_EQ(mo[0], 70.0);
            for (int p = 0; p < 4; ++p)
                for (int q = 0; p + q < 4; ++q)
                    EXPECT_NEAR(mo[QV_MOMENTS_RAW + 4 * p + q], raw[4 * p + q], 1e-6 * std::fabs(raw[4 * p + q]));
            // Index 4 is p = 1, q = 0, the first moment in x, and index 1 is the first moment in
            // y.
            const double xc = raw[4] / raw[0], yc = raw[1] / raw[0];
            EXPECT_NEAR(mo[2], xc, eps * 10);
            EXPECT_NEAR(mo[3], yc, eps * 10);
            // Central moments directly from the centred coordinates.
            double mu[16] = {};
            for (int y = 3; y < 10; ++y)
                for (int x = 2; x < 12; ++x) {
                    double v = s.m.get(x, y), X = (relative ? x - 2 : x) - xc, Y = (relative ? y - 3 : y) - yc;
                    for (int p = 0; p < 4; ++p)
                        for (int q = 0; p + q < 4; ++q) mu[4 * p + q] += v * std::pow(X, p) * std::pow(Y, q);
                }
            // Orders 2 and 3. The first-order central moments are left out because they vanish by
            // definition.
            const int pq[][2] = {{1, 1}, {2, 0}, {0, 2}, {2, 1}, {1, 2}, {3, 0}, {0, 3}};
            // Central moments can come out close to zero by cancellation, where a bound relative
            // to their own size would be too strict, so the bound follows the mass and the order.
            const double scale = std::fabs(raw[0]) * 30;
            for (auto &e : pq) {
                int i = 4 * e[0] + e[1];
                EXPECT_NEAR(mo[QV_MOMENTS_CENTRAL + i], mu[i], 1e-7 * scale * (e[0] + e[1] == 2 ? 10 : 100)) << i;
                // The divisor is m00 to the power (p + q) / 2 + 1: 2 for second-order moments and
                // 2.5 for third-order ones.
                double d = std::pow(raw[0], (e[0] + e[1]) / 2.0 + 1);
                EXPECT_NEAR(mo[QV_MOMENTS_NORMALISED + i], mu[i] / d, 1e-6 * std::fabs(mu[i] / d) + 1e-10) << i;
            }
            // Indexes 8 and 2 are mu20 and mu02; the first invariant is the sum of their
            // normalised forms.
            const double n20 = mu[8] / (raw[0] * raw[0]), n02 = mu[2] / (raw[0] * raw[0]);
            EXPECT_NEAR(mo[QV_MOMENTS_INVARIANTS], n20 + n02, eps);
            // Invariants do not depend on the window's place: relative or not.
            double other[QV_MOMENTS_COUNT];
            ASSERT_EQ(qvip8_moments(nullptr, &s.m.img, !relative, other), 0);
            for (int k = 0; k < 7; ++k)
                EXPECT_NEAR(mo[QV_MOMENTS_INVARIANTS + k], other[QV_MOMENTS_INVARIANTS + k],
                            1e-6 * std::fabs(other[QV_MOMENTS_INVARIANTS + k]) + 1e-12);
        }
}

TEST(Moments, AccumulatorWithMapsAndNullImage)
{
    // One line of six values handed straight to the accumulator, starting at x = 2, y = 3; four of
    // them are nonzero.
    const float line[6] = {0, 2, 0, 5, 1, 3};
    mem host(QVIM_UINT8, 8, 1, 20, 20);
    // The accumulator takes positions within the window, and this corner (4, 7) is what turns them
    // into image coordinates.
    host.window(4, 7, 20, 20);
    auto identity = [](void *, const double xy[2], double hv[2]) {
        hv[0] = xy[0];
        hv[1] = xy[1];
    };
    auto shifted = [](void *, const double xy[2], double hv[2]) {
        hv[0] = 3 * xy[0] + 1;
        hv[1] = xy[1] - 2;
    };
    for (int relative : {0, 1}) {
        double a[QV_MOMENTS_COUNT] = {}, b[QV_MOMENTS_COUNT] = {}, c[QV_MOMENTS_COUNT] = {};
        // The runs with no coordinate map and with an identity map must give the same figures,
        // whichever origin is chosen.
        qvip_xxmoments(a, line, 2, 3, 6, relative, &host.img, nullptr, nullptr, nullptr, nullptr);
        qvip_xxmoments(b, line, 2, 3, 6, relative, &host.img, nullptr, identity, nullptr, nullptr);
        for (int i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(a[i], b[i]) << i;
        EXPECT_EQ(a[0], 6.0);
        EXPECT_EQ(a[1], 4.0);
        // Through a coordinate map: positions mapped, the mapped corner subtracted when relative.
        qvip_xxmoments(c, line, 2, 3, 6, relative, &host.img, nullptr, shifted, nullptr, nullptr);
        double m10 = 0, m01 = 0;
        for (int i = 0; i < 6; ++i) {
            // For i = 1 the image position is 2 + 1 + 4 = 7, mapped to 22. The corner maps to 3 *
            // 4 + 1 = 13, so the relative position is 9.
            double X = 3 * (2 + i + 4) + 1, Y = (3 + 7) - 2;
            if (relative) {
                X -= 3 * 4 + 1;
                Y -= 7 - 2;
            }
            m10 += line[i] * X;
            m01 += line[i] * Y;
        }
        EXPECT_DOUBLE_EQ(c[QV_MOMENTS_RAW + 4], m10);
        EXPECT_DOUBLE_EQ(c[QV_MOMENTS_RAW + 1], m01);
    }
    // A null image stands for the corner (0, 0); a value map that zeroes
    // everything leaves only the visit count.
    double a[QV_MOMENTS_COUNT] = {}, z[QV_MOMENTS_COUNT] = {};
    qvip_xxmoments(a, line, 2, 3, 6, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Without an image the line covers x = 2 to 7 as it stands, so the nonzero values sit at 3, 5,
    // 6 and 7 and the sum is 58.
    EXPECT_DOUBLE_EQ(a[QV_MOMENTS_RAW + 4], 2 * 3 + 5 * 5 + 1 * 6 + 3 * 7.0);
    auto zero = [](void *, const double *, double) { return 0.0; };
    qvip_xxmoments(z, line, 2, 3, 6, 0, nullptr, zero, nullptr, nullptr, nullptr);
    EXPECT_EQ(z[0], 6.0);
    // The nonzero count is taken after the value map: four values were nonzero before it, none is
    // afterwards.
    EXPECT_EQ(z[1], 0.0);
    EXPECT_EQ(z[QV_MOMENTS_RAW], 0.0);
    qvip_xxmomentsd(z);  // m00 = 0: nothing changes
    EXPECT_EQ(z[2], 0.0);
}

TEST(Moments, CalibratedWalkAppliesValueMap)
{
    scene s(QVIM_UINT8);
    double plain[QV_MOMENTS_COUNT], mapped[QV_MOMENTS_COUNT];
    ASSERT_EQ(qvip8_moments(nullptr, &s.m.img, 1, plain), 0);
    auto twice = [](void *, const double *, double v) { return 2 * v; };
    ASSERT_EQ(qvip8_momentsf(nullptr, &s.m.img, 1, twice, nullptr, nullptr, nullptr, mapped), 0);
    // Doubling the values doubles the mass but cancels in the centre, which is a ratio of two
    // sums.
    EXPECT_DOUBLE_EQ(mapped[QV_MOMENTS_RAW], 2 * plain[QV_MOMENTS_RAW]);
    EXPECT_DOUBLE_EQ(mapped[2], plain[2]);
    // Scale invariance of the normalised moments.
    EXPECT_NEAR(mapped[QV_MOMENTS_INVARIANTS], plain[QV_MOMENTS_INVARIANTS] / 2, 1e-12);
}

// 8-bit windows take their own road (exact integer class sums, read straight
// from the image); the same values in a 16-bit image of the same bits take the
// general one (float lines, double lanes). Every figure must be the very same,
// over widths around the vector steps, windows placed away from the corner,
// both coordinate origins, bits in use, lines of large values whose x^3 sums
// pass 2^53 (the order of the last additions shows), lines too far out
// for the exact class sums (the general road inside the 8-bit one) and an
// image that refuses direct access.
TEST(Moments, EightBitRoadMatchesGeneralRoad)
{
    // One image size, window and value range; each case runs with both coordinate origins.
    struct cs {
        int w, h, x0, y0, x1, y1, bits;
        bool full;   // every pixel within a quarter of the largest value
        bool nomap;  // read through a view that gives no direct access
    };
    // For a full line of 4096 pixels the cubes of x sum to about 2^46, and values of 192 or more
    // lift that above 2^53, where doubles stop holding each integer exactly.
    const cs cases[] = {
        {1, 1, 0, 0, 1, 1, 8, false, false},        {7, 3, 0, 0, 7, 3, 8, false, false},
        {8, 2, 0, 0, 8, 2, 8, true, false},         {15, 4, 0, 0, 15, 4, 8, false, false},
        {16, 4, 0, 0, 16, 4, 5, false, false},      {17, 3, 0, 0, 17, 3, 8, false, false},
        {90, 5, 3, 1, 90, 5, 8, false, false},      {137, 6, 4, 2, 131, 5, 8, false, false},
        {200, 9, 0, 0, 200, 9, 1, false, true},     {4096, 2, 0, 0, 4096, 2, 8, true, false},
        {4096, 3, 0, 0, 4096, 3, 8, false, false},  {4103, 2, 5, 0, 4103, 2, 8, true, true},
        {8200, 2, 0, 0, 8200, 2, 8, true, false},   {6000, 2, 3000, 0, 6000, 2, 8, true, false},
        {4864, 2, 0, 0, 4864, 2, 8, true, false},   {4870, 3, 1, 0, 4870, 3, 8, true, false},
    };
    for (const cs &c : cases)
        for (int relative : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " window " << c.x0 << "," << c.y0 << " - " << c.x1
                                            << "," << c.y1 << " bits " << c.bits << (c.full ? " full" : "")
                                            << (c.nomap ? " nomap" : "") << " relative " << relative);
            mem a(QVIM_UINT8, c.bits, 1, c.w, c.h), b(QVIM_UINT16, c.bits, 1, c.w, c.h);
            a.pattern(7);
            // Restarted for each run, so a failing case gives the same pixels again; the unsigned
            // arithmetic wraps by definition.
            uint32_t lcg = 99;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    lcg = lcg * 1664525u + 1013904223u;
                    // With a maximum of 255 this subtracts 0 to 63 and leaves 192 to 255. The
                    // shift drops the low bits, which repeat quickly in a generator of this kind.
                    if (c.full) a.set(x, y, a.max() - (lcg >> 9) % (a.max() / 4 + 1));
                    else if ((x + 3 * y) % 11 == 0) a.set(x, y, 0);
                    // Copied after the changes to a, so both images hold equal values in the whole
                    // image and not just inside the window.
                    b.set(x, y, a.get(x, y));
                }
            a.window(c.x0, c.y0, c.x1, c.y1);
            b.window(c.x0, c.y0, c.x1, c.y1);
            qvtest::counting view(&a.img, true);
            double ma[QV_MOMENTS_COUNT], mb[QV_MOMENTS_COUNT];
            ASSERT_EQ(qvip8_moments(nullptr, c.nomap ? &view.rec : &a.img, relative, ma), 0);
            ASSERT_EQ(qvip8_moments(nullptr, &b.img, relative, mb), 0);
            // NaN compares unequal to itself, so a figure that is NaN on both sides is passed
            // over; one that is NaN on a single side still fails.
            for (int i = 0; i < QV_MOMENTS_COUNT; ++i)
                if (!(std::isnan(ma[i]) && std::isnan(mb[i]))) {
                    ASSERT_EQ(ma[i], mb[i]) << "figure " << i;
                }
        }
}

}  // namespace
