// The point operations that run cheap kernels directly on windows large
// enough for a look-up table give what the table gives: the kernel applied to
// every possible value, then each pixel looked up with its value masked to the
// bits in use. Pixels carry bits above the bits in use, so the masking shows. Small
// windows (fewer than twice as many pixels as values) run the kernel on the
// pixel values as they are. Also: the abort protocol of the joined walks, and
// 8-bit histograms against a plain count.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_point_kernels.h"
#include "qv_point_ops.h"
#include "qv_threshold_kernels.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

// The operation on an image pair, and the kernel applied in place to a line
// of values of the image's element type (the road of the table).
struct op_case {
    const char *name;
    std::function<int(qvimage *, qvimage *)> op;
    std::function<void(void *line, size_t n, int type)> kernel;
    bool always_masked;  // the operation masks at every window size (a caller's table)
};

template <typename K1, typename K2, typename P>
std::function<void(void *, size_t, int)> point(K1 k1, K2 k2, std::vector<P> parms)
{
    return [=](void *line, size_t n, int type) {
        if (type == 1) k1(static_cast<uint8_t *>(line), n, 0, 0, parms.data());
        else k2(static_cast<uint16_t *>(line), n, 0, 0, parms.data());
    };
}

template <typename K1, typename K2>
std::function<void(void *, size_t, int)> band(K1 k1, K2 k2, std::vector<int32_t> parms)
{
    return [=](void *line, size_t n, int type) {
        if (type == 1) k1(static_cast<uint8_t *>(line), n, 0, parms.data());
        else k2(static_cast<uint16_t *>(line), n, 0, parms.data());
    };
}

// A caller's table for the look-up operations: entry v = 3v + 7 (wrapping).
std::vector<uint16_t> caller_table(int type, int bits)
{
    std::vector<uint16_t> t(size_t{1} << bits);
    for (size_t v = 0; v < t.size(); ++v) t[v] = static_cast<uint16_t>((3 * v + 7) & (type == 1 ? 0xFF : 0xFFFF));
    return t;
}

std::vector<op_case> cases(int type, int bits)
{
    const uint32_t mx = (1u << bits) - 1;
    const bool full = bits == (type == 1 ? 8 : 16);
    const uint32_t lo = mx / 5, hi = mx / 2;
    const int32_t blo = static_cast<int32_t>(lo), bhi = static_cast<int32_t>(hi);
    std::vector<uint16_t> t16 = caller_table(type, bits);
    std::vector<uint8_t> t8(t16.begin(), t16.end());
    return {
        {"threshold", [=](qvimage *s, qvimage *d) { return qvip8_pixthreshold(nullptr, s, d, lo, hi, 3); },
         point(npfpix1_threshold, npfpix2_threshold, std::vector<uint32_t>{lo, hi, 3}), false},
        {"threshold2", [=](qvimage *s, qvimage *d) { return qvip8_pixthreshold2(nullptr, s, d, lo, hi, mx, 1); },
         point(npfpix1_threshold2, npfpix2_threshold2, std::vector<uint32_t>{lo, hi, mx, 1}), false},
        {"threshold2 above", [=](qvimage *s, qvimage *d) { return qvip8_pixthreshold2(nullptr, s, d, lo, ~0u, 9, 2); },
         point(npfpix1_threshold2, npfpix2_threshold2, std::vector<uint32_t>{lo, ~0u, 9, 2}), false},
        {"threshold2 below", [=](qvimage *s, qvimage *d) { return qvip8_pixthreshold2(nullptr, s, d, 0, hi, 9, 2); },
         point(npfpix1_threshold2, npfpix2_threshold2, std::vector<uint32_t>{0, hi, 9, 2}), false},
        {"add saturating", [=](qvimage *s, qvimage *d) { return qvip8_pixadd(nullptr, s, d, 40, 2); },
         full ? point(npfpix1_addbound255, npfpix2_addboundffff, std::vector<uint32_t>{40, mx})
              : point(npfpix1_addbound, npfpix2_addbound, std::vector<uint32_t>{40, mx}),
         false},
        {"subtract saturating", [=](qvimage *s, qvimage *d) { return qvip8_pixadd(nullptr, s, d, -9, 2); },
         point(npfpix1_subbound0, npfpix2_subbound0, std::vector<uint32_t>{9, mx}), false},
        {"add wrapping", [=](qvimage *s, qvimage *d) { return qvip8_pixadd(nullptr, s, d, 250, 0); },
         point(npfpix1_addmodulo, npfpix2_addmodulo, std::vector<uint32_t>{250, mx}), false},
        {"contrast low = high", [=](qvimage *s, qvimage *d) { return qvip8_pixcontrast(nullptr, s, d, 4, 4); },
         point(npfpix1_set, npfpix2_set, std::vector<uint32_t>{mx}), false},
        {"contrast (table kept)", [=](qvimage *s, qvimage *d) { return qvip8_pixcontrast(nullptr, s, d, lo, hi); },
         point(npfpix1_contrast, npfpix2_contrast, std::vector<uint32_t>{lo, hi, mx}), false},
        {"band lhio", [=](qvimage *s, qvimage *d) {
             const uint32_t l[1] = {lo}, h[1] = {hi}, i[1] = {5}, o[1] = {6};
             return qvip8_pixthreshold3(nullptr, s, d, l, h, i, o);
         },
         band(npfpix1_i1nn_threshc0_lhio, npfpix2_i1nn_threshc0_lhio, {blo, bhi, 5, 6}), false},
        {"band lhi inverted", [=](qvimage *s, qvimage *d) {
             const uint32_t l[1] = {hi}, h[1] = {lo}, i[1] = {5};
             return qvip8_pixthreshold3(nullptr, s, d, l, h, i, nullptr);
         },
         band(npfpix1_i1nn_threshc1_lhi, npfpix2_i1nn_threshc1_lhi, {blo, bhi, 5, 0}), false},
        {"band lho", [=](qvimage *s, qvimage *d) {
             const uint32_t l[1] = {lo}, h[1] = {hi}, o[1] = {6};
             return qvip8_pixthreshold3(nullptr, s, d, l, h, nullptr, o);
         },
         band(npfpix1_i1nn_threshc0_lho, npfpix2_i1nn_threshc0_lho, {blo, bhi, 0, 6}), false},
        {"look-up table", [=](qvimage *s, qvimage *d) {
             return type == 1 ? qvip8_pixmap(nullptr, s, d, t8.data(), t8.size())
                              : qvip8_pixmaps(nullptr, s, d, t16.data(), t16.size());
         },
         // The table read at every value (only values within the bits in use are asked).
         [=](void *line, size_t n, int ty) {
             const size_t m = t16.size() - 1;
             for (size_t i = 0; i < n; ++i) {
                 if (ty == 1) static_cast<uint8_t *>(line)[i] = t8[static_cast<uint8_t *>(line)[i] & m];
                 else static_cast<uint16_t *>(line)[i] = t16[static_cast<uint16_t *>(line)[i] & m];
             }
         },
         true},
    };
}

// The kernel's result for every element value 0 .. emax (one call on a ramp).
std::vector<uint32_t> results(const op_case &c, int type)
{
    const size_t n = type == 1 ? 256 : 65536;
    std::vector<uint32_t> r(n);
    if (type == 1) {
        std::vector<uint8_t> ramp(n);
        for (size_t i = 0; i < n; ++i) ramp[i] = static_cast<uint8_t>(i);
        c.kernel(ramp.data(), n, type);
        r.assign(ramp.begin(), ramp.end());
    } else {
        std::vector<uint16_t> ramp(n);
        for (size_t i = 0; i < n; ++i) ramp[i] = static_cast<uint16_t>(i);
        c.kernel(ramp.data(), n, type);
        r.assign(ramp.begin(), ramp.end());
    }
    return r;
}

struct shape {
    int ew, eh;          // extent
    int x0, y0, w, h;    // window
};

void check(const op_case &c, int type, int bits, const shape &s, bool inplace)
{
    SCOPED_TRACE(testing::Message() << c.name << " type " << type << " bits " << bits << " window " << s.w << "x"
                                    << s.h << " in " << s.ew << "x" << s.eh << (inplace ? " in place" : ""));
    mem a(type, bits, 1, s.ew, s.eh), b(type, bits, 1, s.ew, s.eh);
    // Whole elements at random: most carry bits above the bits in use.
    std::mt19937 rng(static_cast<unsigned>(type * 131 + bits * 7 + s.w));
    const uint32_t emax = type == 1 ? 0xFF : 0xFFFF;
    for (int y = 0; y < s.eh; ++y)
        for (int x = 0; x < s.ew; ++x) {
            a.set(x, y, rng() & emax);
            b.set(x, y, rng() & emax);
        }
    const std::vector<unsigned char> a0 = a.px, b0 = b.px;
    a.window(s.x0, s.y0, s.x0 + s.w, s.y0 + s.h);
    b.window(s.x0, s.y0, s.x0 + s.w, s.y0 + s.h);
    mem &out = inplace ? a : b;
    ASSERT_EQ(c.op(&a.img, &out.img), 0);
    // On a window large enough for the table each value is masked to the bits
    // in use first; the kernel on a small window sees the value as it is.
    const bool table = c.always_masked || uint64_t(s.w) * s.h / 2 >= (uint64_t{1} << bits);
    const uint32_t m = table ? (1u << bits) - 1 : emax;
    const std::vector<uint32_t> f = results(c, type);
    mem before(type, bits, 1, s.ew, s.eh);
    before.px = inplace ? a0 : b0;
    mem src(type, bits, 1, s.ew, s.eh);
    src.px = a0;
    for (int y = 0; y < s.eh; ++y)
        for (int x = 0; x < s.ew; ++x) {
            const bool inside = x >= s.x0 && x < s.x0 + s.w && y >= s.y0 && y < s.y0 + s.h;
            const uint32_t v = static_cast<uint32_t>(src.get(x, y));
            const uint32_t want = inside ? f[v & m] : static_cast<uint32_t>(before.get(x, y));
            ASSERT_EQ(static_cast<uint32_t>(out.get(x, y)), want) << "at " << x << "," << y << " from " << v;
        }
    if (!inplace) {
        EXPECT_EQ(a.px, a0);
    }
}

TEST(PointDirect, SameResultsAsTheTableRoad)
{
    const int kinds[][2] = {{1, 8}, {1, 5}, {2, 16}, {2, 12}, {2, 7}};
    for (auto &k : kinds) {
        const int type = k[0], bits = k[1];
        const int64_t values = int64_t{1} << bits;
        // Small window (kernel per pixel); a window inside a wider image and
        // one spanning the extent (lines that follow in memory), both with at
        // least twice as many pixels as values.
        const int big_w = 64, big_h = static_cast<int>((2 * values + big_w - 1) / big_w) + 3;
        const shape shapes[] = {{9, 6, 2, 1, 5, 3}, {big_w + 5, big_h + 2, 3, 1, big_w, big_h},
                                {big_w, big_h, 0, 0, big_w, big_h}};
        for (const op_case &c : cases(type, bits))
            for (const shape &s : shapes)
                for (int inplace = 0; inplace < 2; ++inplace) check(c, type, bits, s, inplace != 0);
    }
}

// A walk that handles lines following in memory together still asks the
// abort callback before every eighth line and stops there.
TEST(PointDirect, JoinedLinesKeepTheAbortProtocol)
{
    const std::function<int(qvabort *, qvimage *, qvimage *)> ops[] = {
        [](qvabort *ab, qvimage *s, qvimage *d) { return qvip8_pixthreshold2(ab, s, d, 10, 100, 1, 2); },
        [](qvabort *ab, qvimage *s, qvimage *d) { return qvip8_pixneg(ab, s, d); },
        [](qvabort *ab, qvimage *s, qvimage *d) { return qvip8_pixand(ab, s, d, 0x0F); },
    };
    for (const auto &op : ops)
        for (int inplace = 0; inplace < 2; ++inplace) {
            mem a(1, 8, 1, 256, 30), b(1, 8, 1, 256, 30);
            a.pattern();
            const std::vector<unsigned char> a0 = a.px;
            mem &out = inplace ? a : b;
            abort_at none(-1, 0);
            ASSERT_EQ(op(none.get(), &a.img, &out.img), 0);
            const std::vector<std::pair<int, int>> asked = {{0, 0}, {0, 30}, {8, 30}, {16, 30}, {24, 30}};
            EXPECT_EQ(none.calls, asked);
            const std::vector<unsigned char> all = out.px;
            a.px = a0;
            b.px.assign(b.px.size(), 0);
            abort_at stop(16, 9);
            ASSERT_EQ(op(stop.get(), &a.img, &out.img), 9);
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 256; ++x) {
                    const size_t i = static_cast<size_t>(y) * 256 + x;
                    ASSERT_EQ(out.px[i], y < 16 ? all[i] : inplace ? a0[i] : 0) << y;
                }
        }
}

// Two image records over one memory, the windows shifted against each other:
// every line is read whole before it is written, line after line, as through
// the line buffer.
TEST(PointDirect, OverlappingRecordsGoLineByLine)
{
    const int W = 40, H = 12;
    const std::function<int(qvimage *, qvimage *)> ops[] = {
        [](qvimage *s, qvimage *d) { return qvip8_pixneg(nullptr, s, d); },
        [](qvimage *s, qvimage *d) { return qvip8_pixthreshold2(nullptr, s, d, 50, 150, 7, 9); },
        [](qvimage *s, qvimage *d) { return qvip8_copy(nullptr, s, d); },
    };
    const std::function<uint8_t(uint8_t)> refs[] = {
        [](uint8_t v) { return static_cast<uint8_t>(255 - v); },
        [](uint8_t v) { return static_cast<uint8_t>(v >= 50 && v <= 150 ? 7 : 9); },
        [](uint8_t v) { return v; },
    };
    const int shifts[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {3, 1}};
    for (int o = 0; o < 3; ++o)
        for (auto &sh : shifts) {
            SCOPED_TRACE(testing::Message() << "operation " << o << " shift " << sh[0] << "," << sh[1]);
            mem a(1, 8, 1, W, H);
            a.pattern();
            std::vector<unsigned char> want = a.px;
            qvimage other;
            qvxy dims{W, H};
            ASSERT_EQ(qvimage_memory(&other, a.px.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
            const int dx = sh[0], dy = sh[1];
            // Windows as wide as the image when only the lines shift: the lines follow in memory.
            const int sx = dx < 0 ? -dx : 0, sy = dy < 0 ? -dy : 0, w = dx == 0 ? W : W - 3, h = H - 1;
            a.window(sx, sy, sx + w, sy + h);
            ASSERT_EQ(qvimage_setwind(&other, sx + dx, sy + dy, sx + dx + w, sy + dy + h), 0);
            for (int y = 0; y < h; ++y) {
                std::vector<unsigned char> line(want.begin() + (sy + y) * W + sx, want.begin() + (sy + y) * W + sx + w);
                for (int x = 0; x < w; ++x) want[(sy + dy + y) * W + sx + dx + x] = refs[o](line[x]);
            }
            ASSERT_EQ(ops[o](&a.img, &other), 0);
            EXPECT_EQ(a.px, want);
        }
}

// Real operations run two-buffer kernels directly: the same bits as the
// exported in-place kernel on every value, NaN and infinities included.
TEST(PointDirect, RealOperationsMatchTheirKernels)
{
    struct real_case {
        const char *name;
        std::function<int(qvimage *, qvimage *)> op;
        std::function<void(void *line, size_t n, int type)> kernel;
    };
    // The exported kernel with the block {min, max, k} of the images' range [0, 1].
    auto rk = [](auto kf, auto kd, double k) {
        return [=](void *line, size_t n, int type) {
            if (type == 16) {
                const float p[3] = {0.0f, 1.0f, static_cast<float>(k)};
                kf(static_cast<float *>(line), n, 0, 0, p);
            } else {
                const double p[3] = {0.0, 1.0, k};
                kd(static_cast<double *>(line), n, 0, 0, p);
            }
        };
    };
    const real_case cases[] = {
        {"neg", [](qvimage *s, qvimage *d) { return qvip8_pixneg(nullptr, s, d); }, rk(npfpixf_neg, npfpixd_neg, 0)},
        {"add bounded", [](qvimage *s, qvimage *d) { return qvipf_pixadd(nullptr, s, d, 1, 0.25); },
         rk(npfpixf_addbound, npfpixd_addbound, 0.25)},
        {"subtract", [](qvimage *s, qvimage *d) { return qvipf_pixadd(nullptr, s, d, 0, -0.25); },
         rk(npfpixf_subnobound, npfpixd_subnobound, 0.25)},
        {"subtract bounded", [](qvimage *s, qvimage *d) { return qvipf_pixadd(nullptr, s, d, 1, -0.25); },
         rk(npfpixf_subbound, npfpixd_subbound, 0.25)},
        {"scale", [](qvimage *s, qvimage *d) { return qvipf_pixscale(nullptr, s, d, 0, 3.0); },
         rk(npfpixf_scalenobound, npfpixd_scalenobound, 3.0)},
        {"scale bounded up", [](qvimage *s, qvimage *d) { return qvipf_pixscale(nullptr, s, d, 1, 2.0); },
         rk(npfpixf_scalebound, npfpixd_scalebound, 2.0)},
        {"scale bounded down", [](qvimage *s, qvimage *d) { return qvipf_pixscale(nullptr, s, d, 1, 0.5); },
         rk(npfpixf_scalebound, npfpixd_scalebound, 0.5)},
        {"scale bounded negative", [](qvimage *s, qvimage *d) { return qvipf_pixscale(nullptr, s, d, 1, -1.5); },
         rk(npfpixf_scalebound, npfpixd_scalebound, -1.5)},
        {"contrast", [](qvimage *s, qvimage *d) { return qvipf_pixcontrast(nullptr, s, d, 0.25, 0.75); },
         [](void *line, size_t n, int type) {  // {low, high, image maximum}
             if (type == 16) {
                 const float p[3] = {0.25f, 0.75f, 1.0f};
                 npfpixf_contrast(static_cast<float *>(line), n, 0, 0, p);
             } else {
                 const double p[3] = {0.25, 0.75, 1.0};
                 npfpixd_contrast(static_cast<double *>(line), n, 0, 0, p);
             }
         }},
        {"contrast high below low", [](qvimage *s, qvimage *d) { return qvipf_pixcontrast(nullptr, s, d, 0.75, 0.25); },
         [](void *line, size_t n, int type) {  // a step at low: 0 at or below it, the image maximum above
             if (type == 16) {
                 const float p[3] = {0.75f, 0.25f, 1.0f};
                 npfpixf_contrast(static_cast<float *>(line), n, 0, 0, p);
             } else {
                 const double p[3] = {0.75, 0.25, 1.0};
                 npfpixd_contrast(static_cast<double *>(line), n, 0, 0, p);
             }
         }},
        {"contrast low and high rounding to one float",
         [](qvimage *s, qvimage *d) { return qvipf_pixcontrast(nullptr, s, d, 0.5, 0.5 + 0x1p-40); },
         [](void *line, size_t n, int type) {  // a float image takes them as floats: equal, max everywhere
             if (type == 16) {
                 const float p[1] = {1.0f};
                 npfpixf_set(static_cast<float *>(line), n, 0, 0, p);
             } else {
                 const double p[3] = {0.5, 0.5 + 0x1p-40, 1.0};
                 npfpixd_contrast(static_cast<double *>(line), n, 0, 0, p);
             }
         }},
        {"contrast low = high", [](qvimage *s, qvimage *d) { return qvipf_pixcontrast(nullptr, s, d, 0.5, 0.5); },
         [](void *line, size_t n, int type) {  // every value becomes the image maximum
             if (type == 16) {
                 const float p[1] = {1.0f};
                 npfpixf_set(static_cast<float *>(line), n, 0, 0, p);
             } else {
                 const double p[1] = {1.0};
                 npfpixd_set(static_cast<double *>(line), n, 0, 0, p);
             }
         }},
    };
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), -0.0, -3.5, 7.25, 1e300};
    const shape shapes[] = {{13, 9, 2, 1, 10, 7}, {13, 9, 0, 0, 13, 9}};
    for (int type : {16, 32})
        for (const real_case &c : cases)
            for (const shape &s : shapes)
                for (int inplace = 0; inplace < 2; ++inplace) {
                    SCOPED_TRACE(testing::Message() << c.name << " type " << type << " window " << s.w << "x" << s.h
                                                    << (inplace ? " in place" : ""));
                    mem a(type, 0, 1, s.ew, s.eh), b(type, 0, 1, s.ew, s.eh);
                    a.pattern();
                    for (int i = 0; i < 7; ++i) a.set(s.x0 + i, s.y0 + 1, specials[i]);
                    const std::vector<unsigned char> a0 = a.px;
                    a.window(s.x0, s.y0, s.x0 + s.w, s.y0 + s.h);
                    b.window(s.x0, s.y0, s.x0 + s.w, s.y0 + s.h);
                    mem &out = inplace ? a : b;
                    ASSERT_EQ(c.op(&a.img, &out.img), 0);
                    const size_t es = type == 16 ? 4 : 8;
                    for (int y = 0; y < s.h; ++y) {
                        // The kernel on the source line, compared bit for bit.
                        const size_t at = (static_cast<size_t>(s.y0 + y) * s.ew + s.x0) * es;
                        std::vector<unsigned char> line(a0.begin() + at, a0.begin() + at + s.w * es);
                        c.kernel(line.data(), s.w, type);
                        ASSERT_EQ(0, std::memcmp(line.data(), out.px.data() + at, line.size())) << "line " << y;
                    }
                }
}

TEST(PointDirect, EightBitHistogramsMatchAPlainCount)
{
    struct c {
        int bits;
        size_t nbins;
        shape s;
    } cases[] = {{8, 256, {300, 40, 0, 0, 300, 40}}, {8, 256, {310, 41, 7, 1, 300, 40}},
                 {8, 32, {300, 40, 0, 0, 300, 40}},  {5, 32, {33, 9, 1, 1, 30, 8}},
                 {5, 8, {300, 40, 0, 0, 300, 40}},   {3, 256, {17, 5, 0, 0, 17, 5}}};
    for (auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.bits << " bits, " << k.nbins << " bins, " << k.s.w << "x" << k.s.h);
        mem a(1, k.bits, 1, k.s.ew, k.s.eh);
        std::mt19937 rng(k.bits * 1000 + static_cast<unsigned>(k.nbins));
        // Runs of equal values and values with bits above the bits in use.
        for (int y = 0; y < k.s.eh; ++y)
            for (int x = 0; x < k.s.ew; ++x) a.set(x, y, (x / 7 + y) % 3 == 0 ? 200 : rng() & 0xFF);
        a.window(k.s.x0, k.s.y0, k.s.x0 + k.s.w, k.s.y0 + k.s.h);
        uint32_t b = 0;
        while ((size_t{1} << (b + 1)) <= k.nbins) ++b;
        const uint32_t shift = k.bits > static_cast<int>(b) ? k.bits - b : 0, m = (1u << k.bits) - 1;
        std::vector<uint32_t> want(k.nbins, 0), bins(k.nbins, 5);
        for (int y = 0; y < k.s.h; ++y)
            for (int x = 0; x < k.s.w; ++x)
                want[(static_cast<uint32_t>(a.get(x + k.s.x0, y + k.s.y0)) & m) >> shift]++;
        ASSERT_EQ(qvip8_histab2(nullptr, &a.img, bins.data(), k.nbins), 0);
        EXPECT_EQ(bins, want);
        // Stopped at line 8: the lines before it are counted.
        abort_at stop(8, 3);
        std::vector<uint32_t> part(k.nbins, 0), part_want(k.nbins, 0);
        for (int y = 0; y < std::min(8, k.s.h); ++y)
            for (int x = 0; x < k.s.w; ++x)
                part_want[(static_cast<uint32_t>(a.get(x + k.s.x0, y + k.s.y0)) & m) >> shift]++;
        ASSERT_EQ(qvip8_histab2(stop.get(), &a.img, part.data(), k.nbins), k.s.h > 8 ? 3 : 0);
        EXPECT_EQ(part, k.s.h > 8 ? part_want : want);
    }
    // The 8-bit histogram of any image type.
    mem a(1, 8, 1, 64, 20);
    a.pattern();
    qvhistab h;
    ASSERT_EQ(qvip8_histab(nullptr, &a.img, &h), 0);
    std::vector<uint32_t> want(256, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 64; ++x) want[static_cast<uint32_t>(a.get(x, y))]++;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(h.bins[i], want[i]) << i;
}

}  // namespace
