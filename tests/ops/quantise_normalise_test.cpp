// Spatial quantisation against brute-force block statistics (partial last
// blocks, reduce mode, limits), intensity normalisation on flat and ramp
// images and the refused sizes, and mean normalisation of lines and columns.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "qv_quantise_ops.h"
#include "tests/reference_switch.hpp"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

// Value of block (bx, by) of pixie c over the window at (x0, y0) of w x h.
double block_value(const mem &s, int x0, int y0, int w, int h, int bw, int bh, int bx, int by, int c, bool sums,
                   double limit)
{
    double sum = 0;
    int count = 0;
    for (int y = by * bh; y < std::min(h, (by + 1) * bh); ++y)
        for (int x = bx * bw; x < std::min(w, (bx + 1) * bw); ++x, ++count) sum += s.get(x0 + x, y0 + y, c);
    if (sums) return std::min(sum, limit);
    if (s.type >= 16) return sum / count;
    return std::floor((count / 2 + sum) / count);
}

struct kind {
    int type, bits;
};

}  // namespace

TEST(SpatialQuantise, BlocksInPlaceAndReduced)
{
    const kind kinds[] = {{1, 8}, {1, 5}, {2, 16}, {2, 12}, {16, 0}, {32, 0}};
    struct shape {
        int bw, bh;
    };
    for (const kind &k : kinds)
        for (const shape &b : {shape{4, 4}, shape{3, 2}, shape{20, 1}})
            for (int options : {0, 1, 2, 3, 5, 11, 10}) {
                SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " block " << b.bw << "x"
                                                << b.bh << " options " << options);
                const int W = 10, H = 10, P = 2;
                mem s(k.type, k.bits, P, W + 3, H + 1);
                s.pattern(3);
                s.window(3, 1, W + 3, H + 1);
                const bool reduce = options & 1, sums = options & 2;
                const int bw = std::min(b.bw, W), bh = std::min(b.bh, H);
                const int nbx = (W + bw - 1) / bw, nby = (H + bh - 1) / bh;
                const int dw = reduce ? 4 : W, dh = reduce ? 7 : H;
                mem d(k.type, k.bits, P, dw + 1, dh + 2);
                d.pattern(9);
                const std::vector<unsigned char> d0 = d.px;
                mem dref(k.type, k.bits, P, dw + 1, dh + 2);
                dref.px = d0;
                d.window(1, 2, dw + 1, dh + 2);
                ASSERT_EQ(qvip8_spatialquantize(nullptr, &s.img, &d.img, b.bw, b.bh, options), 0);
                double limit = k.type >= 16 ? 1.0 : double(d.max());
                if (options & 8) limit = k.type == 1 ? 255 : k.type == 2 ? 65535 : k.type == 16 ? FLT_MAX : DBL_MAX;
                for (int y = 0; y < dh; ++y)
                    for (int x = 0; x < dw; ++x)
                        for (int c = 0; c < P; ++c) {
                            double want;
                            if (!reduce) want = block_value(s, 3, 1, W, H, bw, bh, x / bw, y / bh, c, sums, limit);
                            else if (y < nby) want = x < nbx ? block_value(s, 3, 1, W, H, bw, bh, x, y, c, sums, limit) : 0;
                            else want = (options & 4) ? dref.get(x + 1, y + 2, c) : 0;
                            if (k.type == 16) want = float(want);
                            ASSERT_NEAR(d.get(x + 1, y + 2, c), want, k.type >= 16 ? 1e-6 : 0) << x << "," << y << "," << c;
                        }
                // Nothing outside the window changes.
                for (int y = 0; y < dh + 2; ++y)
                    for (int x = 0; x < dw + 1; ++x)
                        if (x < 1 || y < 2) {
                            ASSERT_EQ(d.get(x, y), dref.get(x, y));
                        }
            }
}

// Reducing 8-bit images to block means takes 16-bit column sums and the box
// means for the whole blocks: the plain path's bytes over blocks of 1 to 257
// rows (258 takes the plain path), widths around the vector widths with and
// without a narrower last block, one to four pixies, full-scale values, short
// last bands, a window and kept rows.
TEST(SpatialQuantise, ReducedMeansMatchThePlainPath)
{
    struct shape { int w, h, bw, bh; };
    const shape shapes[] = {{64, 16, 8, 8},  {65, 17, 8, 8},   {15, 9, 2, 2},   {33, 10, 3, 5}, {40, 3, 16, 1},
                            {7, 40, 1, 16},  {300, 2, 257, 1}, {3, 514, 1, 257}, {2, 516, 2, 258}, {129, 9, 4, 4}};
    for (const shape &z : shapes)
        for (int pixies = 1; pixies <= 4; ++pixies)
            for (int fill : {0, 1})
                for (int options : {1, 5}) {
                    SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " blocks " << z.bw << "x" << z.bh
                                                    << " pixies " << pixies << (fill ? " full" : "") << " options "
                                                    << options);
                    mem s(1, 8, pixies, z.w + 1, z.h + 2);
                    if (fill)
                        for (size_t i = 0; i < s.px.size(); ++i) s.px[i] = static_cast<unsigned char>(255 - i % 3 / 2);
                    else
                        s.pattern(5);
                    s.window(1, 2, z.w + 1, z.h + 2);
                    const int dw = (z.w + z.bw - 1) / z.bw + 1, dh = (z.h + z.bh - 1) / z.bh + 1;
                    mem fast(1, 8, pixies, dw, dh), plain(1, 8, pixies, dw, dh);
                    fast.pattern(2);
                    plain.pattern(2);
                    ASSERT_EQ(qvip8_spatialquantize(nullptr, &s.img, &fast.img, z.bw, z.bh, options), 0);
                    {
                        reference_on ref("QV_AREA_REFERENCE");
                        ASSERT_EQ(qvip8_spatialquantize(nullptr, &s.img, &plain.img, z.bw, z.bh, options), 0);
                    }
                    ASSERT_EQ(fast.px, plain.px);
                }
}

TEST(SpatialQuantise, ExamplesWideSumsAndErrors)
{
    // 8-bit 100s, 4 x 4 blocks, reduce and sums: min(255, 1600).
    for (int options : {3, 11}) {
        mem s(1, 8, 1, 8, 8), d(1, 8, 1, 2, 2);
        std::fill(s.px.begin(), s.px.end(), 100);
        ASSERT_EQ(qvip8_spatialquantize(nullptr, &s.img, &d.img, 4, 4, options), 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(d.px[i], 255);
    }
    // Blocks whose 16-bit sums pass 32 bits: 300 x 300 of values near 65535.
    mem s(2, 16, 1, 300, 300), d(2, 16, 1, 1, 1);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) s.set(x, y, 65535 - ((x * 7 + y * 3) % 5));
    ASSERT_EQ(qvip8_spatialquantize(nullptr, &s.img, &d.img, 300, 300, 1), 0);
    EXPECT_EQ(d.get(0, 0), block_value(s, 0, 0, 300, 300, 300, 300, 0, 0, 0, false, 0));
    ASSERT_EQ(qvip8_spatialquantize(nullptr, &s.img, &d.img, 300, 300, 3), 0);
    EXPECT_EQ(d.get(0, 0), 65535);
    mem f(4, 32, 1, 4, 4);
    EXPECT_EQ(qvip8_spatialquantize(nullptr, &f.img, &f.img, 2, 2, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_spatialquantize(nullptr, &s.img, &s.img, 0, 2, 0), QV_EARG);
    EXPECT_EQ(qvip8_spatialquantize(nullptr, &s.img, nullptr, 2, 2, 0), QV_EARG);
    // Abort at the output row 8 of an in-place quantisation.
    mem t(1, 8, 1, 4, 20);
    abort_at ab(8, 3);
    EXPECT_EQ(qvip8_spatialquantize(ab.get(), &t.img, &t.img, 2, 2, 0), 3);
}

TEST(NormalizeIntensity, FlatRampAndSizes)
{
    for (auto [w, h] : {std::pair{16, 12}, std::pair{5, 5}, std::pair{13, 10}, std::pair{40, 33}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // A flat image stays as it is.
        mem s(1, 8, 1, w, h), d(1, 8, 1, w, h);
        std::fill(s.px.begin(), s.px.end(), 77);
        ASSERT_EQ(qvip8_normalizeintensity(nullptr, &s.img, &d.img), 0);
        for (auto v : d.px) ASSERT_EQ(v, 77);
        // A ramp with a small texture: the ramp goes, the texture stays.
        mem r(2, 12, 1, w, h), o(2, 12, 1, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) r.set(x, y, 1000 + 40 * x + 30 * y + ((x + y) % 2) * 8);
        ASSERT_EQ(qvip8_normalizeintensity(nullptr, &r.img, &o.img), 0);
        double lo = 1e9, hi = -1e9;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                lo = std::min(lo, o.get(x, y));
                hi = std::max(hi, o.get(x, y));
            }
        EXPECT_LT(hi - lo, 0.25 * (40 * w + 30 * h)) << lo << " " << hi;
    }
    for (auto [w, h] : {std::pair{3, 8}, std::pair{8, 3}, std::pair{6, 12}, std::pair{12, 7}, std::pair{11, 16}}) {
        mem s(1, 8, 1, w, h);
        EXPECT_EQ(qvip8_normalizeintensity(nullptr, &s.img, &s.img), QV_EARG) << w << "x" << h;
    }
    mem f(16, 0, 1, 8, 8);
    EXPECT_EQ(qvip8_normalizeintensity(nullptr, &f.img, &f.img), QV_ETYPE);
}

namespace {

// Mean normalisation of one run of values.
std::vector<double> norm_ref(const std::vector<double> &v, int type, double mx, long num, long den)
{
    std::vector<double> out(v.size(), 0);
    double s = 0;
    for (double x : v) s += x;
    const double n = double(v.size());
    if (type == 1) {
        const double f = std::floor(4 * s / n);
        if (den == 0 || f == 0) return out;
        for (size_t i = 0; i < v.size(); ++i) out[i] = std::min(mx, std::floor(v[i] * num * 4 / (den * f)));
    } else {
        if (den == 0 || s == 0) return out;
        for (size_t i = 0; i < v.size(); ++i) out[i] = std::min(mx, std::floor(v[i] * num * n / (den * s)));
    }
    return out;
}

}  // namespace

TEST(NormalizeMean, LinesAndColumnsWithAndWithoutTable)
{
    // Elements above the bits in use (4 of 8, 10 of 16: some at the element's
    // largest value) take the formula on the table road as on the direct one,
    // and no read past the table of maxval + 1 entries.
    for (const kind &k : {kind{1, 8}, kind{2, 10}, kind{1, 4}, kind{2, 11}})
        for (int w : {12, 2100})  // the long lines go through a table
            for (int columns = 0; columns < 2; ++columns) {
                SCOPED_TRACE(testing::Message() << k.type << " width " << w << " columns " << columns);
                const int W = columns ? 6 : w, H = columns ? w : 5;
                mem s(k.type, k.bits, 1, W + 1, H);
                s.pattern(2);
                if (k.bits == 4 || k.bits == 11)
                    for (int y = 0; y < H; ++y)
                        for (int x = 1; x <= W; x += 5) s.set(x, y, x % 2 ? (k.type == 1 ? 255 : 65535) : s.max() + 1 + x % 7);
                for (int x = 0; x < W; ++x) s.set(x + 1, 0, 0);  // a zero line (line form)
                if (columns)
                    for (int y = 0; y < H; ++y) s.set(1, y, 0);  // a zero column
                s.window(1, 0, W + 1, H);
                mem d(k.type, k.bits, 1, W, H);
                const int num = k.type == 1 ? 300 : 500, den = 3;
                auto op = columns ? qvip8_normalizemeancolumn : qvip8_normalizemeanline;
                ASSERT_EQ(op(nullptr, &s.img, &d.img, num, den), 0);
                const int runs = columns ? W : H, len = columns ? H : W;
                for (int r = 0; r < runs; ++r) {
                    std::vector<double> v(len);
                    for (int i = 0; i < len; ++i) v[i] = columns ? s.get(r + 1, i) : s.get(i + 1, r);
                    auto want = norm_ref(v, k.type, s.max(), num, den);
                    for (int i = 0; i < len; ++i)
                        ASSERT_EQ(columns ? d.get(r, i) : d.get(i, r), want[i]) << "run " << r << " at " << i;
                }
                // den 0 gives zeros; a negative ratio is refused; two negatives make a positive ratio.
                ASSERT_EQ(op(nullptr, &s.img, &d.img, num, 0), 0);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) ASSERT_EQ(d.get(x, y), 0);
                EXPECT_EQ(op(nullptr, &s.img, &d.img, -num, den), QV_EARG);
                mem d2(k.type, k.bits, 1, W, H);
                ASSERT_EQ(op(nullptr, &s.img, &d2.img, -num, -den), 0);
                ASSERT_EQ(op(nullptr, &s.img, &d.img, num, den), 0);
                EXPECT_EQ(d.px, d2.px);
            }
    // 128/1 on an 8-bit line of mean 64 doubles every value.
    mem s(1, 8, 1, 4, 1);
    const int v[4] = {10, 50, 100, 96};
    for (int x = 0; x < 4; ++x) s.set(x, 0, v[x]);
    ASSERT_EQ(qvip8_normalizemeanline(nullptr, &s.img, &s.img, 128, 1), 0);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(s.get(x, 0), std::min(255, 2 * v[x]));
    mem f(16, 0, 1, 4, 1);
    EXPECT_EQ(qvip8_normalizemeanline(nullptr, &f.img, &f.img, 1, 1), QV_ETYPE);
    // The column form asks the abort record first, too.
    abort_at start(0, 0);
    start.base.f = [](qvabort *, int, int) { return 2; };
    EXPECT_EQ(qvip8_normalizemeancolumn(start.get(), &s.img, &s.img, 1, 1), 2);
}
