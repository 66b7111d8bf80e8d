// Point operations against plain reference formulas, over element types and
// bits in use, in place and out of place, with windows at the extent's edges.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "qv_point_ops.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

struct kind {
    int type, bits;
};

using op_fn = std::function<int(qvimage *, qvimage *)>;
using ref_fn = std::function<double(double v, const mem &m)>;

struct case_t {
    const char *name;
    op_fn op;
    ref_fn ref;
    std::vector<kind> kinds;
};

const std::vector<kind> ints = {{1, 8}, {1, 5}, {2, 16}, {2, 12}, {4, 32}, {4, 20}};
const std::vector<kind> small_ints = {{1, 8}, {1, 5}, {2, 16}, {2, 12}};
const std::vector<kind> reals = {{16, 0}, {32, 0}};

uint32_t rot(uint32_t v, uint32_t bits, uint32_t n, bool left)
{
    uint32_t m = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    for (uint32_t i = 0; i < n % (bits ? bits : 1); ++i) {
        if (left) v = ((v << 1) | ((v >> (bits - 1)) & 1)) & m;
        else v = (v >> 1) | ((v & 1) << (bits - 1));
    }
    return v;
}
uint32_t ebits(const mem &m) { return m.type == 1 ? 8 : m.type == 2 ? 16 : 32; }
uint32_t emask(const mem &m) { return ebits(m) == 32 ? 0xFFFFFFFFu : (1u << ebits(m)) - 1; }

// A 2^20-entry table of uint32 values for the uint32 table look-up.
const std::vector<uint32_t> &map32()
{
    static const std::vector<uint32_t> t = [] {
        std::vector<uint32_t> v(1u << 20);
        for (uint32_t i = 0; i < v.size(); ++i) v[i] = i * 2654435761u ^ 0x5A5A5A5Au;
        return v;
    }();
    return t;
}

void run_case(const case_t &c, const kind &k, bool inplace, int w, int h)
{
    SCOPED_TRACE(testing::Message() << c.name << " type " << k.type << " bits " << k.bits << " inplace " << inplace
                                    << " " << w << "x" << h);
    mem a(k.type, k.bits, 1, w + 3, h + 2), b(k.type, k.bits, 1, w + 1, h + 1);
    a.pattern();
    if (k.type <= 4) {  // make sure the extremes occur
        a.set(3, 2, 0);
        a.set(4, 2, a.max());
    }
    std::vector<unsigned char> orig = a.px;
    a.window(3, 2, w + 3, h + 2);  // right and bottom edges
    b.window(1, 1, w + 1, h + 1);
    qvimage *dst = inplace ? &a.img : &b.img;
    ASSERT_EQ(c.op(&a.img, dst), 0);
    mem o(k.type, k.bits, 1, w + 3, h + 2);
    o.px = orig;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double want = c.ref(o.get(x + 3, y + 2), o);
            double got = inplace ? a.get(x + 3, y + 2) : b.get(x + 1, y + 1);
            ASSERT_NEAR(got, want, k.type >= 16 ? 1e-5 : 0.0) << "at " << x << "," << y << " from " << o.get(x + 3, y + 2);
        }
    if (!inplace) {
        EXPECT_EQ(a.px, orig);
    }
}

TEST(PointOps, TableOfOperations)
{
    const std::vector<case_t> cases = {
        {"shr3", [](qvimage *s, qvimage *d) { return qvip8_pixshr(nullptr, s, d, 3); },
         [](double v, const mem &) { return double(uint32_t(v) >> 3); }, ints},
        {"shr40", [](qvimage *s, qvimage *d) { return qvip8_pixshr(nullptr, s, d, 40); },
         [](double, const mem &) { return 0.0; }, ints},
        {"shl5", [](qvimage *s, qvimage *d) { return qvip8_pixshl(nullptr, s, d, 5); },
         [](double v, const mem &m) { return double((uint64_t(v) << 5) & emask(m)); }, ints},
        {"shl32", [](qvimage *s, qvimage *d) { return qvip8_pixshl(nullptr, s, d, 32); },
         [](double, const mem &) { return 0.0; }, ints},
        {"rotl3", [](qvimage *s, qvimage *d) { return qvip8_pixrotl(nullptr, s, d, 3); },
         [](double v, const mem &m) { return double(rot(uint32_t(v), m.bits, 3, true)); }, ints},
        {"rotr2", [](qvimage *s, qvimage *d) { return qvip8_pixrotr(nullptr, s, d, 2); },
         [](double v, const mem &m) { return double(rot(uint32_t(v), m.bits, 2, false)); }, ints},
        {"and", [](qvimage *s, qvimage *d) { return qvip8_pixand(nullptr, s, d, 0xF0F0F0F0u); },
         [](double v, const mem &) { return double(uint32_t(v) & 0xF0F0F0F0u); }, ints},
        {"or", [](qvimage *s, qvimage *d) { return qvip8_pixor(nullptr, s, d, 0x11u); },
         [](double v, const mem &) { return double(uint32_t(v) | 0x11u); }, ints},
        {"xor", [](qvimage *s, qvimage *d) { return qvip8_pixxor(nullptr, s, d, 0x5Au); },
         [](double v, const mem &) { return double(uint32_t(v) ^ 0x5Au); }, ints},
        {"neg", [](qvimage *s, qvimage *d) { return qvip8_pixneg(nullptr, s, d); },
         [](double v, const mem &m) { return m.type >= 16 ? 1.0 - v : double(m.max() - uint32_t(v)); }, ints},
        {"negreal", [](qvimage *s, qvimage *d) { return qvip8_pixneg(nullptr, s, d); },
         [](double v, const mem &) { return 1.0 - v; }, reals},
        {"msb", [](qvimage *s, qvimage *d) { return qvip8_pixmsb(nullptr, s, d); },
         [](double v, const mem &m) { return (uint32_t(v) >> (m.bits - 1)) & 1 ? double(m.max()) : 0.0; }, ints},
        {"gray", [](qvimage *s, qvimage *d) { return qvip8_pixgraycode(nullptr, s, d, 1); },
         [](double v, const mem &) { uint32_t x = uint32_t(v); return double(x ^ (x >> 1)); }, ints},
        {"gray to binary", [](qvimage *s, qvimage *d) { return qvip8_pixgraycode(nullptr, s, d, 0); },
         [](double v, const mem &) {
             uint32_t x = uint32_t(v), r = 0;
             for (; x; x >>= 1) r ^= x;  // each bit: the XOR of itself and all bits above
             return double(r);
         }, ints},
        {"reverse", [](qvimage *s, qvimage *d) { return qvip8_pixreverse(nullptr, s, d); },
         [](double v, const mem &m) {
             uint32_t x = uint32_t(v), r = 0;
             for (int i = 0; i < m.bits; ++i) r |= ((x >> i) & 1u) << (m.bits - 1 - i);
             return double(r);
         }, ints},
        {"threshold", [](qvimage *s, qvimage *d) { return qvip8_pixthreshold(nullptr, s, d, 10, 20, 7); },
         [](double v, const mem &) { return v >= 10 && v <= 20 ? 7.0 : v; }, small_ints},
        {"threshold2", [](qvimage *s, qvimage *d) { return qvip8_pixthreshold2(nullptr, s, d, 10, 200, 1, 2); },
         [](double v, const mem &) { return v >= 10 && v <= 200 ? 1.0 : 2.0; }, small_ints},
        {"contrasteq", [](qvimage *s, qvimage *d) { return qvip8_pixcontrast(nullptr, s, d, 9, 9); },
         [](double, const mem &m) { return double(m.max()); }, small_ints},
        {"scale", [](qvimage *s, qvimage *d) { return qvip8_pixscale(nullptr, s, d, 3, 2); },
         [](double v, const mem &m) { return std::min<double>(std::floor(v * 3 / 2), m.max()); }, ints},
        {"addmod", [](qvimage *s, qvimage *d) { return qvip8_pixadd(nullptr, s, d, 10, 0); },
         [](double v, const mem &m) { return double((uint32_t(v) + 10u) & emask(m)); }, small_ints},
        {"addsat", [](qvimage *s, qvimage *d) { return qvip8_pixadd(nullptr, s, d, 10, 2); },
         [](double v, const mem &m) { return std::min<double>(v + 10, m.max()); }, small_ints},
        {"subsat", [](qvimage *s, qvimage *d) { return qvip8_pixadd(nullptr, s, d, -10, 2); },
         [](double v, const mem &) { return std::max<double>(v - 10, 0); }, small_ints},
        {"mapl", [](qvimage *s, qvimage *d) { return qvip8_pixmapl(nullptr, s, d, map32().data(), map32().size()); },
         [](double v, const mem &) { return double(uint32_t(v) * 2654435761u ^ 0x5A5A5A5Au); }, {{4, 20}, {4, 12}}},
        {"fadd", [](qvimage *s, qvimage *d) { return qvipf_pixadd(nullptr, s, d, 1, -0.5); },
         [](double v, const mem &) { return std::max(v - 0.5, 0.0); }, reals},
        {"fscale", [](qvimage *s, qvimage *d) { return qvipf_pixscale(nullptr, s, d, 0, 2.0); },
         [](double v, const mem &) { return v * 2.0; }, reals},
    };
    for (const case_t &c : cases)
        for (const kind &k : c.kinds)
            for (int inplace = 0; inplace < 2; ++inplace) {
                run_case(c, k, inplace != 0, 5, 3);    // kernel per pixel
                run_case(c, k, inplace != 0, 40, 20);  // table for narrow values
            }
}

TEST(PointOps, WorkedCasesAndRefusals)
{
    mem a(1, 8, 1, 4, 1);
    a.set(0, 0, 5);
    a.set(1, 0, 15);
    a.set(2, 0, 250);
    EXPECT_EQ(qvip8_pixscale(nullptr, &a.img, &a.img, 1, 0), QV_EARG);  // zero divisor
    mem b(1, 8, 1, 4, 1);
    b.px = a.px;
    ASSERT_EQ(qvip8_pixadd(nullptr, &b.img, &b.img, -10, 2), 0);
    EXPECT_EQ(b.get(0, 0), 0);
    EXPECT_EQ(b.get(1, 0), 5);
    b.px = a.px;
    ASSERT_EQ(qvip8_pixadd(nullptr, &b.img, &b.img, 10, 0), 0);
    EXPECT_EQ(b.get(2, 0), 4);
    std::vector<uint8_t> table(255, 1);
    EXPECT_EQ(qvip8_pixmap(nullptr, &a.img, &a.img, table.data(), 255), QV_EARG);
    mem s6(1, 6, 1, 2, 1);
    s6.set(0, 0, 63);
    std::vector<uint8_t> t64(64);
    for (int i = 0; i < 64; ++i) t64[i] = static_cast<uint8_t>(100 + i);
    ASSERT_EQ(qvip8_pixmap(nullptr, &s6.img, &s6.img, t64.data(), 64), 0);
    EXPECT_EQ(s6.get(0, 0), 163);
    mem f(16, 0, 1, 2, 2);
    EXPECT_EQ(qvip8_pixmap(nullptr, &f.img, nullptr, nullptr, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_pixshr(nullptr, &f.img, &f.img, 1), QV_ETYPE);
    EXPECT_EQ(qvip8_pixthreshold(nullptr, &f.img, &f.img, 1, 2, 3), QV_ETYPE);
    EXPECT_EQ(qvip8_pixneg(nullptr, nullptr, &a.img), QV_EARG);
    EXPECT_EQ(qvip8_pixneg(nullptr, &a.img, nullptr), QV_EARG);
    mem wide(1, 8, 1, 5, 1);
    EXPECT_EQ(qvip8_pixneg(nullptr, &a.img, &wide.img), QV_EARG);  // unequal sizes
    mem five(1, 8, 5, 2, 2);
    EXPECT_EQ(qvip8_pixiemax(nullptr, &five.img, &five.img), QV_EPIXIES);
}

TEST(PointOps, AcrossPixiesAndFills)
{
    mem a(2, 16, 3, 4, 3), b(2, 16, 3, 4, 3);
    a.pattern();
    std::vector<unsigned char> orig = a.px;
    ASSERT_EQ(qvip8_pixiemax(nullptr, &a.img, &b.img), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            double m = std::max({a.get(x, y, 0), a.get(x, y, 1), a.get(x, y, 2)});
            for (int c = 0; c < 3; ++c) ASSERT_EQ(b.get(x, y, c), m);
        }
    // The average: the floor of the sum over the pixies divided by their count.
    ASSERT_EQ(qvip8_pixieave(nullptr, &a.img, &b.img), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const double m = std::floor((a.get(x, y, 0) + a.get(x, y, 1) + a.get(x, y, 2)) / 3);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(b.get(x, y, c), m) << x << "," << y;
        }
    ASSERT_EQ(qvip8_pixiecopy(nullptr, &a.img, &a.img, 2, 0x3), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(a.get(x, y, 0), a.get(x, y, 2));
    EXPECT_EQ(qvip8_pixiecopy(nullptr, &a.img, &a.img, 3, 1), QV_EARG);
    // One pixie: the destination receives the source.
    mem one(1, 8, 1, 3, 3), out(1, 8, 1, 3, 3);
    one.pattern();
    ASSERT_EQ(qvip8_pixiemin(nullptr, &one.img, &out.img), 0);
    EXPECT_EQ(one.px, out.px);
    // Fills.
    a.window(1, 1, 3, 3);
    const uint32_t vals[3] = {7, 8, 9};
    ASSERT_EQ(qvip8_pixset3(nullptr, &a.img, vals), 0);
    EXPECT_EQ(a.get(1, 1, 2), 9);
    EXPECT_EQ(a.get(2, 2, 0), 7);
    ASSERT_EQ(qvip8_pixset(nullptr, &one.img, 0x1FF), 0);
    EXPECT_EQ(one.get(2, 2), 0xFF);
    mem f(32, 0, 2, 2, 2);
    const double fv[2] = {0.25, -1.5};
    ASSERT_EQ(qvipf_pixset3(nullptr, &f.img, fv), 0);
    EXPECT_EQ(f.get(1, 1, 1), -1.5);
    EXPECT_EQ(qvip8_pixset(nullptr, &f.img, 1), QV_ETYPE);
}

TEST(PointOps, BandThresholdsPerPixie)
{
    mem a(1, 8, 3, 3, 2), d1(1, 8, 1, 3, 2), d3(1, 8, 3, 3, 2);
    a.pattern();
    const uint32_t lo[3] = {10, 200, 0}, hi[3] = {100, 50, 255}, in[3] = {1, 2, 3}, out[3] = {4, 5, 6};
    ASSERT_EQ(qvip8_pixthreshold3(nullptr, &a.img, &d3.img, lo, hi, in, out), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
        {
            // A pixel is inside when every pixie passes its band; a band given
            // with high below low passes the values outside it.
            bool inside = true;
            for (int c = 0; c < 3; ++c) {
                double v = a.get(x, y, c);
                uint32_t l = std::min(lo[c], hi[c]), h = std::max(lo[c], hi[c]);
                bool pass = v >= l && v <= h;
                if (hi[c] < lo[c]) pass = !pass;
                inside = inside && pass;
            }
            for (int c = 0; c < 3; ++c) ASSERT_EQ(d3.get(x, y, c), inside ? in[c] : out[c]) << c;
        }
    EXPECT_EQ(qvip8_pixthreshold3(nullptr, &a.img, &d1.img, lo, hi, in, nullptr), QV_EARG);
    ASSERT_EQ(qvip8_pixthreshold3(nullptr, &a.img, &d1.img, lo, hi, in, out), 0);
}

TEST(PointOps, LookUpImageAndPercentileContrast)
{
    mem lut(1, 8, 1, 256, 1), a(1, 8, 1, 16, 16), d(1, 8, 1, 16, 16);
    for (int i = 0; i < 256; ++i) lut.set(i, 0, 255 - i);
    a.pattern();
    ASSERT_EQ(qvip8_pixmaplut(nullptr, &lut.img, &a.img, &d.img), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(d.get(x, y), 255 - a.get(x, y));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) a.set(x, y, 50 + (y * 16 + x) % 100);
    uint32_t lo = 0, hi = 0;
    ASSERT_EQ(qvip8_pixcontrastperc(nullptr, &a.img, &d.img, 0, 100, &lo, &hi), 0);
    EXPECT_EQ(lo, 50u);
    EXPECT_EQ(hi, 149u);
    EXPECT_EQ(qvip8_pixcontrastperc(nullptr, &a.img, &d.img, 0, 101, &lo, &hi), QV_EARG);
}

}  // namespace

// Real contrast over wide ranges: min(max, (v - low) max / (high - low)) for
// every finite input, against the formula in long double (whose range holds
// every product of doubles), within the rounding of the element type; a float
// image's result is besides the double image's result for the same values,
// low and high rounded to float, to the bit. Worked cases where the product
// (v - low) max leaves the float or double range or falls below its normal
// numbers, cases on both sides of each bound of the vectorised loops (high
// against low, the sign of max, a gap high - low at the largest double,
// products at the smallest normal and the largest double), long lines in
// which the elements of such products stand at the ends of the loops' blocks
// of 256 among ordinary ones, then a sweep of random ranges over both types,
// out of place and in place.
TEST(PointOps, RealContrastOverWideRanges)
{
    auto want_of = [](long double v, long double lo, long double hi, long double top) -> long double {
        if (v <= lo) return 0;
        if (!(hi > lo)) return top;
        const long double q = (v - lo) * top / (hi - lo);
        return q < top ? q : top;
    };
    // Runs one image of values; false when a value is off (with the trace).
    auto check = [&](int type, float top, double lo, double hi, const std::vector<double> &vals, bool inplace) {
        const int n = int(vals.size());
        mem a(type, 0, 1, n, 1), b(type, 0, 1, n, 1);
        a.img.data.place.maximum = top;
        b.img.data.place.maximum = top;
        for (int i = 0; i < n; ++i) a.set(i, 0, vals[size_t(i)]);
        mem o(type, 0, 1, n, 1);
        o.px = a.px;
        mem &out = inplace ? a : b;
        EXPECT_EQ(qvipf_pixcontrast(nullptr, &a.img, &out.img, lo, hi), 0);
        // A float image takes low and high as floats.
        const long double l = type == 16 ? (long double)float(lo) : lo, h = type == 16 ? (long double)float(hi) : hi;
        const bool same = lo == hi;
        // The double image of the float image's values, low and high.
        mem twin(32, 0, 1, n, 1);
        if (type == 16) {
            twin.img.data.place.maximum = top;
            for (int i = 0; i < n; ++i) twin.set(i, 0, o.get(i, 0));
            EXPECT_EQ(qvipf_pixcontrast(nullptr, &twin.img, &twin.img, double(l), double(h)), 0);
        }
        for (int i = 0; i < n; ++i) {
            const double v = o.get(i, 0), got = out.get(i, 0);
            if (type == 16) {
                // Rounded to float; past the float range an infinity.
                const double t = twin.get(i, 0);
                const float tf = t < -FLT_MAX ? -INFINITY : t > FLT_MAX ? INFINITY : float(t);
                const float gf = float(got);
                if (std::memcmp(&gf, &tf, sizeof gf) != 0) {
                    ADD_FAILURE() << "float top " << top << " low " << lo << " high " << hi << " v " << v << ": got "
                                  << got << ", the double image's " << t << (inplace ? " (in place)" : "");
                    return false;
                }
            }
            const long double w = same ? top : want_of(v, l, h, top);
            const double eps = type == 16 ? 2.0 * FLT_EPSILON : 4.0 * DBL_EPSILON;
            const double tiny = type == 16 ? 1.5e-45 : 1e-323;
            const double want = type == 16 ? double(float(w)) : double(w);
            if (!(got == want || std::fabs(got - want) <= eps * std::fabs(want) + tiny)) {
                ADD_FAILURE() << "type " << type << " top " << top << " low " << lo << " high " << hi << " v " << v
                              << ": got " << got << ", want " << want << (inplace ? " (in place)" : "");
                return false;
            }
        }
        return true;
    };
    struct wide_case {
        int type;
        float top;
        double lo, hi;
        std::vector<double> vals;
    };
    const double dmax = DBL_MAX;
    const wide_case cases[] = {
        {16, 1e30f, 0, 1e30, {5e29, 1e29, 1e30, 2e30, 0}},  // (v - low) max passed the float range
        {32, 1e30f, 0, 1e30, {5e29, 1e29, 1e30, 2e30, 0}},
        {16, 3e38f, -3e38, 3e38, {-1e38, 0, 1e38, 3e38}},     // high - low past the float range
        {16, 1e-30f, 0, 1e-30, {5e-31, 1e-31, 1e-45}},          // the product below the float range
        {32, 1e38f, 0, 1e300, {5e299, 1e250, 1e300}},           // (v - low) max past the double range
        {32, 3e38f, -1e308, 1.7e308, {-9e307, 0, 1e308, dmax}},  // high - low past the double range
        {32, 1e-30f, 0, 1e-300, {5e-301, 4.9e-324, 1e-310}},    // the product below the normal doubles
        {32, 1e-45f, 0, 1e-320, {5e-321, 1e-300}},
        // Float: max 0 and the smallest positive max (the vectorised loop), a
        // negative max and high below low (element by element); the smallest
        // gap above low; low below 0.
        {16, 0.0f, 0.25, 0.75, {0, 0.25, 0.5, 1, 2}},
        {16, 1e-45f, 0.25, 0.75, {0.25, 0.5, 0.625, 1}},
        {16, -0.5f, 0.25, 0.75, {0, 0.25, 0.3, 0.5, 1, 2}},
        {16, -3e38f, 0, 1, {0.5, 1, 2}},
        {16, 1.0f, 0.75, 0.25, {0, 0.25, 0.5, 0.75, 0.8, 1}},
        {16, 1.0f, 0.5, 0.500000059604644775390625, {0.5, 0.500000059604644775390625, 1}},
        {16, 255.0f, -1000, 1000, {-1000, -999.5, -1, 0, 3.25, 999.9, 1000, 1e30}},
        // Double: a gap high - low just inside and just past the largest double;
        // products about the smallest normal double (top 0.7, so that one below
        // it is rounded to the subnormal spacing) and about the largest; a
        // negative max and max 0 (every product below the normal doubles).
        {32, 1.0f, -8.98e307, 8.98e307, {-8e307, 0, 8e307, 1.7e308, dmax}},
        {32, 1.0f, -9e307, 9e307, {-8e307, 0, 8e307}},
        {32, 1.0f, -9e307, 9e307, {-8e307, 0, 8e307, 1.7e308, dmax}},
        {32, 0.7f, 0, 1e-300, {DBL_MIN, DBL_MIN / 0.7, DBL_MIN / 0.75, 3e-308, 1e-315, 3e-320, 4.9e-324, 5e-301}},
        {32, 4.0f, 0, 1e308, {4e307, 4.49e307, 4.5e307, 5e307, 1e308, dmax}},
        {32, -2.0f, 0, 1, {0.5, 1, 2, 1e300, 1e-310}},
        {32, 0.0f, 0, 1, {0.5, 1, 2, 1e-310}},
    };
    for (const auto &c : cases)
        for (bool inplace : {false, true}) check(c.type, c.top, c.lo, c.hi, c.vals, inplace);

    // Long lines: ordinary values, and elements whose products leave the
    // normal doubles at the ends of the blocks and of the line.
    struct long_case {
        int type;
        float top;
        double lo, hi, odd;
    };
    const long_case longs[] = {
        {32, 0.7f, 0, 1e-300, 1e-315},  // a product below the normal doubles
        {32, 4.0f, 0, 1e308, 4.5e307},  // a product past the largest double
        {32, 1.0f, 0.1, 0.9, 0.5},      // none
        {16, 1.0f, 0.1, 0.9, 0.5},
        {16, 255.0f, -3, 250, 1e20},
    };
    for (const auto &c : longs)
        for (int n : {777, 256, 255, 9}) {
            std::vector<double> vals(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) vals[size_t(i)] = c.lo + (c.hi - c.lo) * (double(i % 101) / 97.0);
            for (int i : {0, 255, 256, 511, 512, 767, n - 1})
                if (i < n) vals[size_t(i)] = c.odd;
            for (bool inplace : {false, true}) check(c.type, c.top, c.lo, c.hi, vals, inplace);
        }

    std::mt19937_64 rng(69);
    auto wide_value = [&](bool dbl) {
        std::uniform_real_distribution<double> ex(dbl ? -320.0 : -44.0, dbl ? 308.0 : 38.0);
        const double m = std::pow(10.0, ex(rng)) * (rng() & 1 ? -1 : 1);
        return dbl ? m : double(float(m));
    };
    int bad = 0;
    for (int k = 0; k < 2000 && bad < 3; ++k) {
        const bool dbl = k & 1;
        float top = float(std::fabs(wide_value(false)));
        if (top == 0) top = 1;
        double lo = wide_value(dbl), hi = wide_value(dbl);
        if (rng() % 4 == 0) lo = 0;
        if (hi < lo) std::swap(lo, hi);
        std::vector<double> vals(k % 16 < 2 ? 300 : 32);
        for (double &v : vals) v = rng() % 3 ? lo + (hi - lo) * (double(rng() % 1000) / 999) : wide_value(dbl);
        for (double &v : vals)
            if (!std::isfinite(v)) v = hi;
        bad += !check(dbl ? 32 : 16, top, lo, hi, vals, k % 4 < 2);
    }
}
