// Real parameters of the spatial operations that no computation can use: NaN,
// infinities, and finite values whose use overflows (a divisor whose
// reciprocal, a coefficient or power that leaves the float range). Each is
// refused with QV_EARG before anything is written; every output is filled
// with a pattern first and compared after. Beside the table, the limits that
// are accepted and what they give.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qv_fft_ops.h"
#include "qv_geometry.h"
#include "qv_resize.h"
#include "qv_spatial_filters.h"
#include "tests/spatial/spatial_helpers.hpp"

using namespace qvtest;

namespace {

// Quiet NaN and infinity keep their kind when cast to float, so the same constants serve double
// arguments and float kernels alike.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A sequence of three 8 x 6 frames for the montage.
struct frames {
    // One byte per element: 8 x 6 x 3 = 144 bytes, all 40. This has to agree with dims in the
    // constructor.
    std::vector<unsigned char> px = std::vector<unsigned char>(8 * 6 * 3, 40);
    qvimage3 img{};
    frames()
    {
        // EXPECT and not ASSERT, because the fatal macros return from the enclosing function,
        // which a constructor does not allow.
        const qvxyz dims{8, 6, 3};
        EXPECT_EQ(qvimage3_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
    }
};

// Every output an operation of the table writes, filled with a pattern.
struct outputs {
    // The arguments are type, bits, pixies, width and height. Type 16 is the float kind, and big
    // is twice src each way for the enlarging copies.
    mem src{1, 8, 1, 8, 8}, dst{1, 8, 1, 8, 8}, big{1, 8, 1, 16, 16}, fdst{16, 0, 1, 8, 8};
    // The spectrum has two pixies, real and imaginary, and 8/2 + 1 = 5 rows, the half that an 8 x
    // 8 real image needs.
    mem real{16, 0, 1, 8, 8}, spectrum{16, 0, 2, 8, 5}, tiles{1, 8, 1, 40, 30};
    frames seq;
    // The tile is no image, so snapshot() does not hold it; -7 is its pattern and the test looks
    // at it separately.
    qvxywind tile{{-7, -7}, {-7, -7}};

    // Leaves out src, real and seq, which the table passes as inputs. An image added as an output
    // must be listed here, or neither reset() nor snapshot() covers it.
    std::vector<mem *> all() { return {&dst, &big, &fdst, &spectrum, &tiles}; }
    // Must run before each call, since an accepted call leaves its results behind. The spectrum is
    // overwritten after its pattern: its largest real part is 2 + 7 + 4 = 13, and 13^40 is about
    // 3.6e44, past the float limit of 3.4e38, which is why an exponent of 40 is among the refused
    // ones.
    void reset()
    {
        src.pattern(5);
        for (mem *m : all()) m->pattern(9);
        // Spectrum values of magnitude above 1 (and nonzero): |z|^1e300 leaves the float range.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x) spectrum.set(x, y, 2 + x + y, 0), spectrum.set(x, y, 1, 1);
        tile = {{-7, -7}, {-7, -7}};
    }
    // Copies the raw bytes, so float images compare by bit pattern and a NaN in them still equals
    // itself.
    std::vector<std::vector<unsigned char>> snapshot()
    {
        std::vector<std::vector<unsigned char>> s;
        for (mem *m : all()) s.push_back(m->px);
        return s;
    }
};

// One real parameter of one operation: call(v) runs the operation with v in
// that parameter and the others valid; good is accepted (answer 0), each of
// bad refused.
struct slot {
    std::string name;
    // Many of the stored lambdas capture the helpers of the test body by reference, so a slot must
    // not outlive that body.
    std::function<int(outputs &, double)> call;
    double good;
    std::vector<double> bad;
    // Every row of the table leaves this out and takes the default.
    int refusal = QV_EARG;
};

const std::vector<double> kNonFinite = {kNaN, kInf, -kInf};

// Takes its list by value, so appending to kNonFinite leaves the shared constant as it was.
std::vector<double> plus(std::vector<double> a, std::initializer_list<double> b)
{
    a.insert(a.end(), b);
    return a;
}

}  // namespace

// Each slot first runs its good value, which shows that the other arguments are valid and that a
// later refusal comes from the changed value alone.
TEST(RealParameters, UnusableValuesAreRefusedBeforeAnythingIsWritten)
{
    // Four control points (image corners) and a valid polynomial warp around the one changed value.
    auto warp = [](outputs &o, int index, bool source, double v, int order) {
        // Points are stored as x, y pairs, so an even index is an x and an odd one a y: index 2 is
        // the x of the second corner, index 5 the y of the third.
        double sp[8] = {0, 0, 7, 0, 0, 7, 7, 7}, dp[8] = {0, 0, 7, 0, 0, 7, 7, 7};
        (source ? sp : dp)[index] = v;
        return qvip8_geotranwarp2(nullptr, &o.src.img, &o.dst.img, 4, sp, dp, 'b', order);
    };
    // The index counts from the start of coef, not from c. A stitched model keeps six triplets in
    // 0 to 17 and its own coefficients from 18, hence 18 + 5 in the table; other models start at
    // 0, over the triplets, whose leftover 0.5 at 4 and 7 and 1 at 5 then serve as coefficients.
    auto lens = [](outputs &o, int model, int index, double v) {
        double coef[26] = {};
        for (int t = 0; t < 6; ++t) coef[3 * t] = 0, coef[3 * t + 1] = 0.5, coef[3 * t + 2] = 1;
        // The masks need the magnitude, as inverse models are negative: -0x173 becomes 0x173,
        // whose low byte is 0x73 = 115, the sphere.
        const int am = model < 0 ? -model : model;
        double *c = (am & 0x30000) ? coef + 18 : coef;
        // The table's radii lie on both sides of a limit on the square: 1e19 squared is 1e38 and
        // fits a float, 1e20 squared is 1e40 and does not.
        c[2] = (am & 0xFF) == 115 ? 2.0 : 0.01;  // the sphere radius, or the r^2 term
        c[3] = 0.02;
        // Comes after the defaults so that the value under test replaces them, as index 2 does for
        // the sphere.
        if (index >= 0) coef[index] = v;
        const double centre[2] = {3.5, 3.5};
        return qvip8_geotranpincushion2(nullptr, &o.src.img, &o.dst.img, model, coef, centre, 1, 1, 1, 'b');
    };
    // Selectors 0 and 1 change the centre, 2 to 4 change g, h and l. Zero is not treated alike:
    // the table has g refuse it, while l accepts 0 and refuses 1e-300.
    auto lens_gh = [](outputs &o, int which, double v) {
        double coef[8] = {0, 0, 0, 0.02};
        double centre[2] = {3.5, 3.5}, ghl[3] = {1, 1, 1};
        if (which < 2) centre[which] = v;
        else ghl[which - 2] = v;
        return qvip8_geotranpincushion2(nullptr, &o.src.img, &o.dst.img, 3, coef, centre, ghl[0], ghl[1], ghl[2], 'n');
    };
    // The kernel sums to 16, and to 4 when the middle coefficient becomes -8, so the sum stays
    // usable while the divisor is 0. As a divisor, 1e300 is accepted because its reciprocal merely
    // shrinks to 0 in float, but 1e-39 would need 1e39.
    auto convolve = [](outputs &o, int which, double v, bool real_out) {
        float coef[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
        double offset = 3, divisor = 0;
        // A finite double beyond the float range has no defined conversion, so kernel rows use
        // only values that fit a float, or NaN and infinities.
        if (which < 9) coef[which] = static_cast<float>(v);
        else if (which == 9) offset = v;
        else divisor = v;
        return qvip8_NxNconvolvef(nullptr, &o.src.img, real_out ? &o.fdst.img : &o.dst.img, 3, coef, offset, divisor, 0);
    };
    const std::vector<slot> slots = {
        {"copyinterpolate xoverlap",
         [](outputs &o, double v) { return qvip8_copyinterpolate(nullptr, &o.src.img, &o.big.img, 0, v, 0.5); }, 1e300,
         kNonFinite},
        {"copyinterpolate yoverlap",
         [](outputs &o, double v) { return qvip8_copyinterpolate(nullptr, &o.src.img, &o.big.img, 'g', -1, v); }, -1,
         kNonFinite},
        {"NxNconvolvef coefficient", [&](outputs &o, double v) { return convolve(o, 4, v, true); }, -8, kNonFinite},
        // Over a uint8 source (values up to 255) with divisor 1: 255 c must stay a float.
        {"NxNconvolvef coefficient times the source's largest value",
         [&](outputs &o, double v) {
             // 255 x 1e36 = 2.55e38 still fits a float, while 255 x 2e36 = 5.1e38 does not, though
             // the coefficient itself does.
             float coef[9] = {0, 0, 0, 0, static_cast<float>(v), 0, 0, 0, 0};
             return qvip8_NxNconvolvef(nullptr, &o.src.img, &o.fdst.img, 3, coef, 0, 1, 0);
         },
         1e36, {2e36, -1e37}},
        {"NxNconvolvef coefficients summing beyond floats",
         [&](outputs &o, double v) {
             // Nine times 3e38 is 2.7e39, so the sum overflows although each coefficient is a
             // valid float.
             float coef[9];
             for (float &c : coef) c = static_cast<float>(v);
             return qvip8_NxNconvolvef(nullptr, &o.src.img, &o.fdst.img, 3, coef, 0, 0, 0);
         },
         1e34, {3e38, -3e38}},
        {"NxNconvolvef coefficient sum without a float reciprocal",
         [&](outputs &o, double v) {
             // 1e-40 and -1e-42 are subnormal floats, not zero, so the sum is nonzero but its
             // reciprocal, 1e40 in size, is too large. 1e-30 gives 1e30 and passes.
             float coef[9] = {0, 0, 0, 0, static_cast<float>(v), 0, 0, 0, 0};
             return qvip8_NxNconvolvef(nullptr, &o.src.img, &o.dst.img, 3, coef, 0, 0, 0);
         },
         1e-30, {1e-40, -1e-42}},
        {"NxNconvolvef offset (uint8 output)", [&](outputs &o, double v) { return convolve(o, 9, v, false); }, -1e30,
         plus(kNonFinite, {1e300, -1e40})},
        {"NxNconvolvef offset (float output)", [&](outputs &o, double v) { return convolve(o, 9, v, true); }, 1e30,
         plus(kNonFinite, {1e300})},
        {"NxNconvolvef divisor", [&](outputs &o, double v) { return convolve(o, 10, v, true); }, 1e300,
         plus(kNonFinite, {1e-300, -1e-300, 1e-39})},
        {"fftfilterz value, mode g",
         [](outputs &o, double v) { return qvip8_fftfilterz(nullptr, &o.real.img, &o.spectrum.img, 'g', v); }, 1e300,
         kNonFinite},
        {"fftfilterz value, mode G",
         [](outputs &o, double v) { return qvip8_fftfilterz(nullptr, &o.real.img, &o.spectrum.img, 'G', v); }, 1e-300,
         kNonFinite},
        {"fftfilterz value, mode r",
         [](outputs &o, double v) { return qvip8_fftfilterz(nullptr, &o.real.img, &o.spectrum.img, 'r', v); }, 0.5,
         plus(kNonFinite, {1e300, 40})},
        {"geotranwarp2 source x", [&](outputs &o, double v) { return warp(o, 2, true, v, 0); }, 1e30,
         plus(kNonFinite, {1e300, -1e39})},
        {"geotranwarp2 source y", [&](outputs &o, double v) { return warp(o, 7, true, v, 0); }, -3,
         plus(kNonFinite, {-1e300})},
        {"geotranwarp2 destination x", [&](outputs &o, double v) { return warp(o, 6, false, v, 0); }, 9,
         plus(kNonFinite, {1e300, -1e39})},
        {"geotranwarp2 destination y, affine", [&](outputs &o, double v) { return warp(o, 5, false, v, 2); }, 100,
         plus(kNonFinite, {1e300})},
        // Order 1 fits the constant alone: the destination points' powers are not used.
        {"geotranwarp2 destination y, constant", [&](outputs &o, double v) { return warp(o, 5, false, v, 1); }, 1e300,
         kNonFinite},
        {"geotranpincushion2 cubic coefficient", [&](outputs &o, double v) { return lens(o, 3, 3, v); }, 1e30,
         plus(kNonFinite, {1e300, -1e39})},
        {"geotranpincushion2 inverse quintic coefficient", [&](outputs &o, double v) { return lens(o, -5, 5, v); },
         -0.5, plus(kNonFinite, {-1e300})},
        {"geotranpincushion2 septic coefficient", [&](outputs &o, double v) { return lens(o, 7, 7, v); }, 0.001,
         plus(kNonFinite, {1e40})},
        {"geotranpincushion2 sphere radius", [&](outputs &o, double v) { return lens(o, 115, 2, v); }, 1e19,
         plus(kNonFinite, {1e20, -1e300})},
        {"geotranpincushion2 inverse sphere radius (tables)", [&](outputs &o, double v) { return lens(o, -0x173, 2, v); },
         0.5, plus(kNonFinite, {1e300})},
        {"geotranpincushion2 stitch triplet", [&](outputs &o, double v) { return lens(o, 0x10003, 4, v); }, 0.25,
         plus(kNonFinite, {1e300})},
        {"geotranpincushion2 stitched model coefficient (tables)",
         [&](outputs &o, double v) { return lens(o, 0x20105, 18 + 5, v); }, 0.5, plus(kNonFinite, {1e39})},
        {"geotranpincushion2 centre x", [&](outputs &o, double v) { return lens_gh(o, 0, v); }, 1e30,
         plus(kNonFinite, {1e300})},
        {"geotranpincushion2 centre y", [&](outputs &o, double v) { return lens_gh(o, 1, v); }, -2, kNonFinite},
        {"geotranpincushion2 g", [&](outputs &o, double v) { return lens_gh(o, 2, v); }, 1e30,
         plus(kNonFinite, {1e300, 1e-300, 0})},
        {"geotranpincushion2 h", [&](outputs &o, double v) { return lens_gh(o, 3, v); }, 1e300,
         plus(kNonFinite, {1e-300, -1e-39})},
        {"geotranpincushion2 l", [&](outputs &o, double v) { return lens_gh(o, 4, v); }, 0, plus(kNonFinite, {1e-300})},
        {"geotranpincushion k[0]",
         [](outputs &o, double v) {
             const double k[1] = {v}, centre[2] = {3, 4};
             return qvip8_geotranpincushion(nullptr, &o.src.img, &o.dst.img, 0, k, centre, 1, 'n');
         },
         -0.3, plus(kNonFinite, {1e300})},
        {"geotranpincushion g",
         [](outputs &o, double v) {
             const double k[1] = {0.3}, centre[2] = {3, 4};
             return qvip8_geotranpincushion(nullptr, &o.src.img, &o.dst.img, 0, k, centre, v, 'b');
         },
         2, plus(kNonFinite, {1e300})},
        {"seqtile aspect",
         [](outputs &o, double v) {
             // The aspect is refused by sign, not size: -1e-300 fails as -1 does, while 0 is
             // accepted.
             const uint32_t border[2] = {1, 1}, gap[2] = {1, 1}, colour[1] = {200}, bg[1] = {0};
             return qvip8_seqtile(nullptr, &o.seq.img, &o.tiles.img, -1, border, gap, v, colour, bg, 'n', 0);
         },
         0, plus(kNonFinite, {-1, -1e-300})},
        {"seqtilecoord aspect",
         [](outputs &o, double v) {
             // This operation's only output is the tile, so the comparison of images cannot reveal
             // a write here; the check of -7 does.
             const uint32_t none[2] = {0, 0};
             return qvip8_seqtilecoord(nullptr, &o.seq.img, &o.tiles.img, none, none, 0, v, 1, &o.tile);
         },
         0.5, plus(kNonFinite, {-0.5})},
    };
    outputs o;
    for (const slot &s : slots) {
        SCOPED_TRACE(s.name);
        o.reset();
        EXPECT_EQ(s.call(o, s.good), 0) << "value " << s.good;
        for (double v : s.bad) {
            o.reset();
            // Taken after the reset and before the call, so it holds the patterns and not an
            // earlier result.
            const auto before = o.snapshot();
            EXPECT_EQ(s.call(o, v), s.refusal) << "value " << v;
            // EXPECT_TRUE over a comparison reports just the offending value instead of printing
            // the image bytes.
            EXPECT_TRUE(o.snapshot() == before) << "value " << v << ": output written";
            EXPECT_EQ(o.tile.nw.x, -7) << "value " << v;
        }
    }
}
