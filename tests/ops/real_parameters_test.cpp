// Real parameters of the pixel-value and measurement operations: a value that
// is not a finite number, or one outside the range the operation can use, is
// refused with QV_EARG before anything is written; the same call with a
// usable value runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qv_measure.h"
#include "qv_noise_ops.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_threshold_counts.h"
#include "qv_tweak_ops.h"
#include "tests/ops/ops_helpers.hpp"

using qvtest::mem;

namespace {

const double kInf = INFINITY;

// An operation writing dst (from src, or in place) with its real parameter v.
struct image_case {
    // Used only in the trace, to say which row of the table failed.
    const char *name;
    int type, pixies;
    // Must be accepted and must also change at least one byte of a destination prefilled with
    // pattern 5.
    double good;
    std::vector<double> out_of_range;  // beyond NaN, +inf and -inf
    // A plain function pointer, so the lambdas in the table can't capture. Each one puts v in a
    // single argument and fixes the rest, so the good run and the refused runs of a row differ
    // only in v.
    int (*call)(qvimage *src, qvimage *dst, double v);
};

// Integer images use the full depth of their element; floating types pass 0 bits to mem.
int bits_of(int type) { return type == QVIM_UINT8 ? 8 : type == QVIM_UINT16 ? 16 : 0; }

// The finite values mark where a range ends. 1e39 fits a double but lies beyond the largest float,
// about 3.4e38, so float rows list it and double rows don't. The tiny negatives -1e-9 and -1e-300
// would turn into zero if they were cut to thousandths or converted to float before the sign was
// tested, so their refusal shows that the sign of the given double counts.
const image_case image_cases[] = {
    {"pixgamma u8", QVIM_UINT8, 1, 0.45, {-1, -1e-9, 1e300, 2147484.0},
     [](qvimage *s, qvimage *d, double v) { return qvip8_pixgamma(nullptr, s, d, v); }},
    {"pixgamma u16", QVIM_UINT16, 1, 2.2, {-1, 1e300, 2147484.0},
     [](qvimage *s, qvimage *d, double v) { return qvip8_pixgamma(nullptr, s, d, v); }},
    {"pixcontrastpivot gain", QVIM_UINT8, 1, 1.5, {},
     [](qvimage *s, qvimage *d, double v) { return qvip8_pixcontrastpivot(nullptr, s, d, 128, v); }},
    {"pixcontrast low float", QVIM_FLOAT, 1, 0.2, {-1e39},
     [](qvimage *s, qvimage *d, double v) { return qvipf_pixcontrast(nullptr, s, d, v, 0.8); }},
    {"pixcontrast high double", QVIM_DOUBLE, 1, 0.8, {},
     [](qvimage *s, qvimage *d, double v) { return qvipf_pixcontrast(nullptr, s, d, 0.2, v); }},
    {"pixscale float", QVIM_FLOAT, 1, 0.5, {1e39, -1e300},
     [](qvimage *s, qvimage *d, double v) { return qvipf_pixscale(nullptr, s, d, 1, v); }},
    {"pixscale double", QVIM_DOUBLE, 1, 0.5, {},
     [](qvimage *s, qvimage *d, double v) { return qvipf_pixscale(nullptr, s, d, 0, v); }},
    {"pixadd float", QVIM_FLOAT, 1, -0.25, {-1e39, 1e39},
     [](qvimage *s, qvimage *d, double v) { return qvipf_pixadd(nullptr, s, d, 1, v); }},
    {"pixadd double", QVIM_DOUBLE, 1, 0.25, {},
     [](qvimage *s, qvimage *d, double v) { return qvipf_pixadd(nullptr, s, d, 0, v); }},
    {"pixset3 float", QVIM_FLOAT, 3, 0.5, {1e39},
     [](qvimage *, qvimage *d, double v) {
         // The value under test sits in the middle here and first in the double row, so a check of
         // one fixed element would not pass both.
         const double vals[3] = {0.25, v, 0.75};
         return qvipf_pixset3(nullptr, d, vals);
     }},
    {"pixset3 double", QVIM_DOUBLE, 3, 0.5, {},
     [](qvimage *, qvimage *d, double v) {
         const double vals[3] = {v, 0.5, 0.75};
         return qvipf_pixset3(nullptr, d, vals);
     }},
    {"pairprod float c2", QVIM_FLOAT, 1, 0.5, {1e39},
     [](qvimage *s, qvimage *d, double v) {
         // d is passed twice, so the operation works in place and the unchanged bytes of dst also
         // cover one of its operands.
         const double c[5] = {1, 0, v, 0.25, 2};
         return qvipf_pairprod(nullptr, s, d, d, 0, c);
     }},
    {"pairprod double c4", QVIM_DOUBLE, 1, 3, {},
     [](qvimage *s, qvimage *d, double v) {
         const double c[5] = {1, 0.5, 1, 0.25, v};
         return qvipf_pairprod(nullptr, s, d, d, 0, c);
     }},
    {"pairratio float c0", QVIM_FLOAT, 1, 0.5, {-1e39},
     [](qvimage *s, qvimage *d, double v) {
         const double c[4] = {v, 0.5, 2, 0.25};
         return qvipf_pairratio(nullptr, s, d, d, 0, c);
     }},
    {"pairratio double c3", QVIM_DOUBLE, 1, 0.5, {},
     [](qvimage *s, qvimage *d, double v) {
         const double c[4] = {1, 0.5, 2, v};
         return qvipf_pairratio(nullptr, s, d, d, 0, c);
     }},
    {"pairoverlay float key", QVIM_FLOAT, 3, 0.5, {1e39},
     [](qvimage *s, qvimage *d, double v) {
         const double key[3] = {0.5, 0.5, v};
         return qvipf_pairoverlay(nullptr, s, d, d, 0, key);
     }},
    {"pairoverlay double key", QVIM_DOUBLE, 1, 0.5, {},
     [](qvimage *s, qvimage *d, double v) { return qvipf_pairoverlay(nullptr, s, d, d, 0, &v); }},
    {"noiseadd variance", QVIM_UINT8, 1, 9, {-1, -1e-300},
     [](qvimage *s, qvimage *d, double v) {
         return qvip8_noiseadd(nullptr, s, d, QVIP8_NOISE_GAUSSIAN, 7, 0, v, 0, 0);
     }},
    {"noiseadd density", QVIM_UINT16, 1, 0.2, {},
     [](qvimage *s, qvimage *d, double v) {
         return qvip8_noiseadd(nullptr, s, d, QVIP8_NOISE_SALTPEPPER, 7, 0, 4, v, 0);
     }},
    {"dithernormal sd", QVIM_UINT8, 1, 3, {1e200, -1e200},
     [](qvimage *s, qvimage *d, double v) { return qvip8_dithernormal(nullptr, s, d, v); }},
    {"dithernormal sd float", QVIM_FLOAT, 1, 0.1, {},
     [](qvimage *s, qvimage *d, double v) { return qvip8_dithernormal(nullptr, s, d, v); }},
    {"hsbtweak grey", QVIM_UINT8, 3, 0.2, {},
     [](qvimage *s, qvimage *d, double v) {
         // The conversion to float keeps NaN and the infinities, which are the only refused values
         // these two rows use.
         const float hs[2] = {10, 20}, sc[2] = {1, 1}, off[2] = {0, 0};
         return qvip8_hsbtweak(nullptr, s, d, 2, 1, 1, float(v), hs, sc, sc, off, off, 0);
     }},
    {"hsbtweak table", QVIM_UINT16, 3, 30, {},
     [](qvimage *s, qvimage *d, double v) {
         // Here v is an entry of the hs array while the scalar that the row above tests stays 0,
         // so the refusal has to come from looking through the array.
         const float hs[2] = {10, float(v)}, sc[2] = {1, 1}, off[2] = {0, 0};
         return qvip8_hsbtweak(nullptr, s, d, 2, 1, 1, 0, hs, sc, sc, off, off, 0);
     }},
};

}  // namespace

TEST(RealParameters, RefusedBeforeTheImageIsWritten)
{
    for (const image_case &c : image_cases) {
        // These three apply to every row; the row's own finite values follow them.
        std::vector<double> bad = {NAN, kInf, -kInf};
        bad.insert(bad.end(), c.out_of_range.begin(), c.out_of_range.end());
        for (double v : bad) {
            SCOPED_TRACE(testing::Message() << c.name << " with " << v);
            // Fresh images for each value, so a wrong write in one round can't hide or cause a
            // failure in the next.
            mem src(c.type, bits_of(c.type), c.pixies, 9, 7), dst(c.type, bits_of(c.type), c.pixies, 9, 7);
            src.pattern(2);
            dst.pattern(5);
            // Whole buffers are compared as bytes, which also works for floating images, where a
            // NaN sample would differ from itself.
            const std::vector<unsigned char> s0 = src.px, d0 = dst.px;
            EXPECT_EQ(c.call(&src.img, &dst.img, v), QV_EARG);
            EXPECT_EQ(src.px, s0);
            EXPECT_EQ(dst.px, d0);
        }
        SCOPED_TRACE(testing::Message() << c.name << " with " << c.good);
        mem src(c.type, bits_of(c.type), c.pixies, 9, 7), dst(c.type, bits_of(c.type), c.pixies, 9, 7);
        src.pattern(2);
        dst.pattern(5);
        const std::vector<unsigned char> d0 = dst.px;
        EXPECT_EQ(c.call(&src.img, &dst.img, c.good), 0);
        // Shows only that something was written; the pixel values aren't checked here.
        EXPECT_NE(dst.px, d0);
    }
}

// Gamma through the kernel against the rule, exponents in thousandths
// truncated; the largest exponent accepted runs.
TEST(RealParameters, GammaAcrossItsRange)
{
    // 256 pixels hold each 8-bit value once, value v at (v % 16, v / 16): 200 lies at column 8,
    // row 12.
    mem src(QVIM_UINT8, 8, 1, 16, 16), dst(QVIM_UINT8, 8, 1, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) src.set(x, y, y * 16 + x);
    // 0.4567 has a fourth decimal to cut, giving 0.456. With exponent 0 the formula gives 255
    // everywhere, as pow(0, 0) is 1. 255 to the power 90 is near 1e217, still finite in a double.
    for (double g : {0.0, 0.4567, 2.0, 90.0}) {
        SCOPED_TRACE(g);
        ASSERT_EQ(qvip8_pixgamma(nullptr, &src.img, &dst.img, g), 0);
        const double e = std::trunc(g * 1000) / 1000;
        for (int v = 0; v < 256; ++v) {
            // Scaled so that 255 maps to itself, then rounded to nearest: with exponent 2, 128
            // gives 64.25 and so 64.
            const double want = std::floor(255 / std::pow(255.0, e) * std::pow(v, e) + 0.5);
            ASSERT_NEAR(dst.get(v % 16, v / 16), want, 1) << v;
        }
    }
    // In thousandths this is 2147483000, just under the 32-bit signed limit of 2147483647, while
    // the refused 2147484 would pass it. Only the return value is checked, because the formula
    // above overflows a double at this exponent.
    EXPECT_EQ(qvip8_pixgamma(nullptr, &src.img, &dst.img, 2147483.0), 0);
}

// Measurements whose output is an array (bins, a count): refused with the
// array untouched.
TEST(RealParameters, MeasurementsLeaveTheirOutputs)
{
    mem img(QVIM_FLOAT, 0, 1, 8, 6);
    img.pattern(4);
    const qvxy c{3, 2};
    const double dc[2] = {3, 2};
    // NAN is a float, so it needs the cast for the list to have one element type.
    for (double v : {double(NAN), kInf, -kInf}) {
        SCOPED_TRACE(v);
        // Filled with 5 rather than 0, so clearing the bins before the refusal would show up too.
        std::vector<double> bins(6, 5.0);
        EXPECT_EQ(qvip8_radialmass(nullptr, &img.img, &c, bins.data(), 6, v, 1), QV_EARG);
        EXPECT_EQ(qvip8_radialmass(nullptr, &img.img, &c, bins.data(), 6, 1, v), QV_EARG);
        EXPECT_EQ(qvip8_radialmassf(nullptr, &img.img, dc, bins.data(), 6, v, nullptr, nullptr, nullptr, nullptr),
                  QV_EARG);
        // Only the second coordinate of the centre is bad, so testing the first alone is not
        // enough.
        const double vc[2] = {3, v};
        EXPECT_EQ(qvip8_radialmassf(nullptr, &img.img, vc, bins.data(), 6, 1, nullptr, nullptr, nullptr, nullptr),
                  QV_EARG);
        EXPECT_EQ(bins, std::vector<double>(6, 5.0));
        double mass = 7;
        EXPECT_EQ(qvip8_masscenterpow(nullptr, &img.img, &mass, nullptr, nullptr, v), QV_EARG);
        EXPECT_EQ(mass, 7.0);
        int count = 9;
        EXPECT_EQ(qvipf_pixthresholdcnt(nullptr, &img.img, 0, &count, v), QV_EARG);
        // Unlike the bins and the mass, the count doesn't keep its old value on refusal: the 9
        // becomes 0.
        EXPECT_EQ(count, 0);
    }
    // A coordinate map that sends the centre nowhere.
    std::vector<double> bins(6, 5.0);
    // The centre passed in is finite and only its mapped position is NaN, so the refusal depends
    // on checking the result of the map.
    auto lost = [](void *, const double *, double *hv) { hv[0] = hv[1] = NAN; };
    EXPECT_EQ(qvip8_radialmassf(nullptr, &img.img, dc, bins.data(), 6, 1, nullptr, lost, nullptr, nullptr), QV_EARG);
    EXPECT_EQ(bins, std::vector<double>(6, 5.0));
    // A threshold beyond the float range for a float image; usable for double.
    int count = 9;
    EXPECT_EQ(qvipf_pixthresholdcnt(nullptr, &img.img, 0, &count, 1e39), QV_EARG);
    mem d(QVIM_DOUBLE, 0, 1, 8, 6);
    d.pattern(4);
    EXPECT_EQ(qvipf_pixthresholdcnt(nullptr, &d.img, 0, &count, 1e39), 0);
    EXPECT_EQ(count, 0);
    // Every sample lies above this threshold, so the count is the whole image, 8 x 6 = 48.
    EXPECT_EQ(qvipf_pixthresholdcnt(nullptr, &d.img, 0, &count, -1e300), 0);
    EXPECT_EQ(count, 48);
}
