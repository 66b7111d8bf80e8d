// Area averaging copy: means of boxes of values at the element type's largest
// value, and the quicker paths (whole-factor box means, the eight-lane sums at
// other ratios and their window form for enlarging, the Gaussian factors computed once per pair of distances)
// against the plain path (QV_AREA_REFERENCE) over the constants of the lanes,
// windows, strides, unmapped sources, a destination over the source and
// allocation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "qv_resize.h"
#include "tests/ops/ops_helpers.hpp"
#include "tests/reference_switch.hpp"
#include "tests/failing_allocations.hpp"

using namespace qvtest;

namespace {

void fill_with(mem &m, uint32_t v)
{
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            for (int c = 0; c < m.pixies; ++c) m.set(x, y, v, c);
}

// The copy both ways, each into a destination first filled with a pattern:
// statuses and every byte agree. Answers the status.
int both_ways(qvimage *src, mem &fast, mem &plain, int mode, double xo, double yo)
{
    const int r = qvip8_copyinterpolate(nullptr, src, &fast.img, mode, xo, yo);
    int q;
    {
        reference_on ref("QV_AREA_REFERENCE");
        q = qvip8_copyinterpolate(nullptr, src, &plain.img, mode, xo, yo);
    }
    EXPECT_EQ(r, q);
    EXPECT_EQ(fast.px, plain.px);
    return r;
}

}  // namespace

// A box of values all at the largest value the image's bits hold means that
// value. The single-precision sums of 256 or more 16-bit values of 65535 (and
// of some 131,000 8-bit values of 255) come out at 65536.x (256.x) times the
// total: the quotient, truncated, was stored as 0; 12-bit values of 4095 gave
// 4096. Both paths, whole factors and others, one to four pixies; boxes just
// under and over 256 elements.
TEST(AreaCopy, BoxesOfTheLargestValueKeepIt)
{
    struct one {
        int type, bits, pixies, sw, sh, dw, dh;
    };
    const one cases[] = {
        {2, 16, 1, 25, 29, 1, 1},  {2, 16, 1, 256, 2, 1, 1},   {2, 16, 2, 256, 2, 1, 1},   {2, 16, 4, 256, 2, 1, 1},
        {2, 16, 1, 1000, 1, 1, 1}, {2, 16, 1, 255, 1, 1, 1},   {2, 16, 1, 16, 16, 1, 1},   {2, 16, 1, 15, 17, 1, 1},
        {2, 16, 1, 511, 1, 1, 1},  {2, 16, 1, 32, 34, 2, 2},   {2, 16, 2, 61, 37, 2, 1},   {2, 16, 1, 130, 40, 3, 2},
        {2, 16, 4, 99, 31, 3, 1},  {2, 16, 1, 700, 3, 11, 1},  {1, 8, 1, 363, 363, 1, 1},  {1, 8, 2, 363, 363, 1, 1},
        {1, 8, 1, 40, 40, 3, 3},   {2, 12, 3, 339, 225, 1, 1}, {2, 12, 1, 700, 90, 3, 1},
    };
    for (const one &z : cases)
        for (int mode : {0, int('g')}) {
            // (Gaussian weights over the largest boxes only cost time: the plain
            // path takes an exponential a tap.)
            if (mode == 'g' && z.sw * z.sh > 20000) continue;
            SCOPED_TRACE(testing::Message() << "type " << z.type << " bits " << z.bits << " pixies " << z.pixies
                                            << " " << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh << " mode "
                                            << mode);
            const int bits = z.bits;
            mem s(z.type, bits, z.pixies, z.sw, z.sh), fast(z.type, bits, z.pixies, z.dw, z.dh),
                plain(z.type, bits, z.pixies, z.dw, z.dh);
            fill_with(s, s.max());
            ASSERT_EQ(both_ways(&s.img, fast, plain, mode, -1, -1), 0);
            for (int y = 0; y < z.dh; ++y)
                for (int x = 0; x < z.dw; ++x)
                    for (int c = 0; c < z.pixies; ++c) ASSERT_EQ(fast.get(x, y, c), s.max()) << x << "," << y;
        }
}

// Sources whose elements pass their bits in use (a 12-bit image holding 5000):
// every mean is held at the largest value of the bits in use on every path
// (the box means of whole factors, also at 1:1 and with overlaps that leave
// whole boxes, the lanes, the window form, Gaussian weights, the plain rule),
// so a box of one such value gives that largest value, and boxes of values
// over the element's whole width stay within it; both paths agree.
TEST(AreaCopy, MeansAreHeldAtTheLargestValueOfTheBitsInUse)
{
    struct one {
        int type, bits, pixies, sw, sh, dw, dh;
        double ov;
        int mode;
        uint32_t value;  // every element; 0: values over the element's whole width
    };
    const one cases[] = {
        {2, 12, 1, 2, 2, 1, 1, -1, 0, 5000},     {2, 4, 1, 2, 2, 1, 1, -1, 0, 200},
        {1, 4, 1, 2, 2, 1, 1, -1, 0, 200},       {2, 12, 1, 4, 2, 2, 1, -1, 0, 5000},
        {2, 12, 1, 64, 8, 16, 4, -1, 0, 5000},   {2, 12, 1, 5, 5, 5, 5, -1, 0, 5000},
        {2, 13, 1, 7, 5, 1, 1, 0.5, 0, 14849},   {2, 12, 3, 6, 4, 3, 2, -1, 0, 5000},
        {1, 6, 2, 80, 40, 20, 10, -1, 0, 200},   {2, 12, 1, 9, 9, 6, 6, -1, 0, 5000},
        {2, 12, 1, 20, 20, 30, 30, -1, 0, 5000}, {2, 12, 1, 300, 40, 200, 30, -1, 0, 5000},
        {2, 12, 1, 64, 8, 16, 4, -1, 'g', 5000}, {2, 12, 1, 64, 8, 16, 4, -1, 0, 0},
        {2, 10, 2, 40, 20, 13, 7, -1, 0, 0},     {1, 5, 1, 48, 16, 12, 8, -1, 0, 0},
        {2, 12, 1, 20, 20, 30, 30, 0, 0, 0},     {2, 12, 1, 40, 20, 10, 5, -1, 'g', 0},
        {2, 9, 4, 3, 3, 3, 3, -1, 0, 0},
    };
    for (const one &z : cases) {
        SCOPED_TRACE(testing::Message() << "type " << z.type << " bits " << z.bits << " pixies " << z.pixies << " "
                                        << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh << " overlap "
                                        << z.ov << " mode " << z.mode << " value " << z.value);
        mem s(z.type, z.bits, z.pixies, z.sw, z.sh), fast(z.type, z.bits, z.pixies, z.dw, z.dh),
            plain(z.type, z.bits, z.pixies, z.dw, z.dh);
        for (int y = 0; y < z.sh; ++y)
            for (int x = 0; x < z.sw; ++x)
                for (int c = 0; c < z.pixies; ++c)
                    s.set(x, y, z.value ? z.value : ((x * 37u + y * 101u + c * 59u) * 2654435761u) >> 9, c);
        ASSERT_EQ(both_ways(&s.img, fast, plain, z.mode, z.ov, z.ov), 0);
        int off = 0;  // elements other than the largest value (a box of one value), or above it
        for (int y = 0; y < z.dh; ++y)
            for (int x = 0; x < z.dw; ++x)
                for (int c = 0; c < z.pixies; ++c) {
                    const double v = fast.get(x, y, c);
                    off += z.value ? v != s.max() : v > s.max();
                }
        EXPECT_EQ(off, 0);
    }
}

// The eight-lane sums at non-whole ratios against the plain path: destination
// widths about the groups of eight lanes (and pairs of groups), one to five
// pixies (two and four interleaved in a group, the others in planes), boxes
// up to the lanes' longest (64 taps) and past it, shrinking and enlarging,
// overlaps, both element types, 1 x N and N x 1; Gaussian weights (their
// factors taken once per pair of distances) the same way.
TEST(AreaCopy, LanesMatchThePlainPath)
{
    struct kind {
        int type, bits, pixies;
    };
    const kind kinds[] = {{1, 8, 1}, {1, 8, 2}, {1, 8, 3}, {1, 8, 4}, {1, 8, 5}, {2, 16, 1}, {2, 12, 2}, {2, 16, 4}};
    struct size {
        int sw, sh, dw, dh;
    };
    const size sizes[] = {
        {23, 7, 7, 2},   {50, 9, 15, 2},  {53, 5, 16, 2},   {55, 6, 17, 3},   {100, 4, 31, 1}, {107, 5, 32, 2},
        {111, 3, 33, 2}, {17, 5, 40, 7},  {9, 4, 65, 9},    {64, 3, 1, 1},    {65, 3, 1, 2},    {130, 2, 2, 1},
        {129, 2, 2, 1},  {190, 2, 3, 1},  {1, 9, 1, 4},     {1, 5, 3, 7},     {37, 1, 10, 1},   {5, 1, 12, 3},
        {300, 2, 63, 1}, {301, 2, 64, 1}, {7, 66, 2, 1},
    };
    for (const kind &k : kinds)
        for (const size &z : sizes)
            for (int mode : {0, int('g')})
                for (double ov : {-1.0, 0.7}) {
                    if (k.pixies > 2 && ov > 0) continue;
                    SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " pixies "
                                                    << k.pixies << " " << z.sw << "x" << z.sh << " to " << z.dw << "x"
                                                    << z.dh << " mode " << mode << " overlap " << ov);
                    mem s(k.type, k.bits, k.pixies, z.sw, z.sh), fast(k.type, k.bits, k.pixies, z.dw, z.dh),
                        plain(k.type, k.bits, k.pixies, z.dw, z.dh);
                    s.pattern(5);
                    ASSERT_EQ(both_ways(&s.img, fast, plain, mode, ov, ov), 0);
                }
}

// Enlarging copies (boxes of a few source pixels) in the window form, which
// reads each group's taps from eight consecutive floats of the converted
// source rows: ratios up to the default overlap's limit (0.75), where some
// groups' taps no longer fit eight floats and the copy keeps the tap-major
// rows; overlaps giving every group 1 to 4 taps and 5 (past the form);
// widths about groups of eight lanes and runs of four groups; one to four
// pixies (two and four interleaved) and 16 bits; heights whose rows come back
// to a few sets of row weights (their weights kept, the least recently used
// set replaced past eight); and kept weights over rows of one plane wide
// enough for several runs of four groups (their results stored straight from
// the registers) and a rest.
TEST(AreaCopy, EnlargingWindowFormMatchesThePlainPath)
{
    struct kind {
        int type, bits, pixies;
    };
    const kind kinds[] = {{1, 8, 1}, {1, 8, 2}, {1, 8, 3}, {1, 8, 4}, {2, 16, 1}, {2, 12, 2}};
    struct size {
        int sw, sh, dw, dh;
    };
    const size sizes[] = {
        {20, 4, 30, 6}, {5, 2, 8, 3},    {21, 3, 31, 5}, {22, 3, 33, 4}, {43, 2, 65, 3},
        {30, 2, 41, 3}, {24, 2, 32, 3},  {71, 2, 100, 2}, {7, 3, 50, 9},  {2, 2, 61, 5},  {1, 3, 17, 6},
        {40, 1, 57, 1}, {1, 20, 1, 33}, {99, 2, 131, 2}, {20, 20, 30, 30}, {9, 200, 13, 300},
    };
    for (const kind &k : kinds)
        for (const size &z : sizes)
            for (double ov : {-1.0, 0.0, 0.9, 1.6}) {
                SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " pixies " << k.pixies
                                                << " " << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh
                                                << " overlap " << ov);
                mem s(k.type, k.bits, k.pixies, z.sw, z.sh), fast(k.type, k.bits, k.pixies, z.dw, z.dh),
                    plain(k.type, k.bits, k.pixies, z.dw, z.dh);
                s.pattern(7);
                ASSERT_EQ(both_ways(&s.img, fast, plain, 0, ov, -1), 0);
            }
    const kind wide_kinds[] = {{1, 8, 1}, {2, 16, 1}, {1, 8, 2}};
    const size wide[] = {{70, 40, 105, 60}, {44, 13, 131, 39}};
    for (const kind &k : wide_kinds)
        for (const size &z : wide)
            for (double ov : {-1.0, 0.0}) {
                SCOPED_TRACE(testing::Message() << "type " << k.type << " pixies " << k.pixies << " " << z.sw << "x"
                                                << z.sh << " to " << z.dw << "x" << z.dh << " overlap " << ov);
                mem s(k.type, k.bits, k.pixies, z.sw, z.sh), fast(k.type, k.bits, k.pixies, z.dw, z.dh),
                    plain(k.type, k.bits, k.pixies, z.dw, z.dh);
                s.pattern(7);
                ASSERT_EQ(both_ways(&s.img, fast, plain, 0, ov, -1), 0);
            }
}

// The Gaussian factors: a table of every pair of distinct squares (with the
// factors laid out per row square, or not, past 2^18 floats of them), per
// destination row past 2^16 pairs, and per destination row when the row taps
// pass 2^18 (an overlap spanning the source).
TEST(AreaCopy, GaussianFactorsMatchThePlainPath)
{
    struct one {
        int sw, sh, dw, dh;
        double xo, yo;
    };
    const one cases[] = {{600, 45, 250, 20, -1, -1}, {5000, 37, 2000, 15, -1, -1}, {700, 200, 301, 87, -1, -1},
                         {3, 520, 1, 510, -1, 2000}};
    for (const one &z : cases) {
        SCOPED_TRACE(testing::Message() << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh << " overlaps "
                                        << z.xo << ", " << z.yo);
        mem s(1, 8, 1, z.sw, z.sh), fast(1, 8, 1, z.dw, z.dh), plain(1, 8, 1, z.dw, z.dh);
        s.pattern(11);
        ASSERT_EQ(both_ways(&s.img, fast, plain, 'g', z.xo, z.yo), 0);
    }
}

// Windows inside larger images (so rows lie a pitch apart that is not the
// window's width), sources that lend no rows (read through transfers), and a
// destination over the source's own memory: the same bytes both ways.
TEST(AreaCopy, LanesInWindowsAndThroughTransfers)
{
    struct kind {
        int type, bits, pixies;
    };
    const kind kinds[] = {{1, 8, 1}, {1, 8, 3}, {1, 8, 4}, {2, 16, 2}};
    for (const kind &k : kinds)
        for (int mode : {0, int('g')})
            for (const bool nomap : {false, true}) {
                SCOPED_TRACE(testing::Message() << "type " << k.type << " pixies " << k.pixies << " mode " << mode
                                                << (nomap ? " no maps" : ""));
                mem s(k.type, k.bits, k.pixies, 77, 30), fast(k.type, k.bits, k.pixies, 40, 9),
                    plain(k.type, k.bits, k.pixies, 40, 9);
                s.pattern(9);
                fast.pattern(2);
                plain.pattern(2);
                s.window(5, 3, 72, 29);
                fast.window(3, 1, 36, 8);
                plain.window(3, 1, 36, 8);
                counting cs(&s.img, nomap);
                ASSERT_EQ(both_ways(&cs.rec, fast, plain, mode, -1, -1), 0);
            }
    // Over the source: the top-left 60 x 24 shrunk into the top-left 17 x 7.
    for (int mode : {0, int('g')}) {
        std::vector<unsigned char> got[2];
        for (int road = 0; road < 2; ++road) {
            mem s(1, 8, 3, 61, 25);
            s.pattern(4);
            qvimage over = s.img;
            s.window(0, 0, 60, 24);
            ASSERT_EQ(qvimage_setwind(&over, 0, 0, 17, 7), 0);
            if (road == 1) {
                reference_on ref("QV_AREA_REFERENCE");
                ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &over, mode, -1, -1), 0);
            } else {
                ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &over, mode, -1, -1), 0);
            }
            got[road] = s.px;
        }
        EXPECT_EQ(got[0], got[1]) << "mode " << mode;
    }
}

// Lines made in the destination itself (a memory image apart from the
// source) against lines written through transfers (a destination that lends
// no lines, on the plain path): windows of both images, whole factors (the box
// means), other ratios, and rows all of one span (a line repeated from the
// one before, made elsewhere).
TEST(AreaCopy, LinesMadeInTheDestinationMatchTransfers)
{
    struct one {
        int type, bits, pixies, sw, sh, dw, dh;
        double xo, yo;
    };
    const one cases[] = {{1, 8, 1, 70, 22, 35, 11, -1, -1},  {1, 8, 3, 66, 18, 33, 9, -1, -1},
                         {1, 8, 1, 69, 27, 23, 9, -1, -1},   {1, 8, 1, 47, 13, 29, 19, -1, -1},
                         {1, 8, 2, 40, 12, 21, 7, -1, 100},  {1, 8, 1, 30, 9, 45, 6, 0.6, 100},
                         {2, 12, 1, 70, 22, 35, 11, -1, -1}, {2, 16, 2, 47, 13, 29, 19, -1, -1}};
    for (const one &z : cases)
        for (int mode : {0, int('g')}) {
            SCOPED_TRACE(testing::Message() << "bits " << z.bits << " pixies " << z.pixies << " " << z.sw << "x"
                                            << z.sh << " to " << z.dw << "x" << z.dh << " mode " << mode
                                            << " overlaps " << z.xo << ", " << z.yo);
            mem s(z.type, z.bits, z.pixies, z.sw + 5, z.sh + 3), fast(z.type, z.bits, z.pixies, z.dw + 4, z.dh + 2),
                plain(z.type, z.bits, z.pixies, z.dw + 4, z.dh + 2);
            s.pattern(6);
            fast.pattern(1);
            plain.pattern(1);
            s.window(2, 1, 2 + z.sw, 1 + z.sh);
            fast.window(3, 1, 3 + z.dw, 1 + z.dh);
            plain.window(3, 1, 3 + z.dw, 1 + z.dh);
            counting unmapped(&plain.img, true);
            ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &fast.img, mode, z.xo, z.yo), 0);
            {
                reference_on ref("QV_AREA_REFERENCE");
                ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &unmapped.rec, mode, z.xo, z.yo), 0);
            }
            EXPECT_EQ(unmapped.writes, z.dh);
            EXPECT_EQ(fast.px, plain.px);
        }
}

// An allocation failing at each request in turn: QV_ENOMEM with the
// destination untouched, or the plain path's bytes.
TEST(AreaCopy, AllocationFailuresGiveNoMemoryOrThePlainBytes)
{
    struct one {
        int type, pixies, sw, sh, dw, dh, mode;
    };
    const one cases[] = {{1, 1, 50, 9, 15, 2, 0}, {1, 3, 23, 7, 9, 2, 0},  {2, 4, 40, 9, 11, 3, 0},
                         {1, 1, 50, 9, 15, 2, 'g'}, {2, 2, 17, 5, 40, 7, 'g'}, {1, 1, 40, 20, 20, 10, 0},
                         {1, 1, 20, 6, 30, 9, 0},   {2, 3, 20, 4, 30, 5, 0},   {1, 1, 20, 40, 30, 60, 0}};
    for (const one &z : cases) {
        const int bits = z.type == 1 ? 8 : 16;
        mem s(z.type, bits, z.pixies, z.sw, z.sh), want(z.type, bits, z.pixies, z.dw, z.dh);
        s.pattern(8);
        {
            reference_on ref("QV_AREA_REFERENCE");
            ASSERT_EQ(qvip8_copyinterpolate(nullptr, &s.img, &want.img, z.mode, -1, -1), 0);
        }
        bool whole = false;
        for (long n = 0; n < 64 && !whole; ++n) {
            SCOPED_TRACE(testing::Message() << "type " << z.type << " pixies " << z.pixies << " " << z.sw << "x"
                                            << z.sh << " to " << z.dw << "x" << z.dh << " mode " << z.mode
                                            << " failing from allocation " << n);
            mem d(z.type, bits, z.pixies, z.dw, z.dh);
            d.pattern(3);
            const std::vector<unsigned char> before = d.px;
            int r;
            {
                fail_allocations f(n);
                r = qvip8_copyinterpolate(nullptr, &s.img, &d.img, z.mode, -1, -1);
                whole = alloc_calls <= n;  // no request failed
            }
            if (r == QV_ENOMEM) {
                EXPECT_EQ(d.px, before);
            } else {
                ASSERT_EQ(r, 0);
                EXPECT_EQ(d.px, want.px);
            }
        }
        EXPECT_TRUE(whole);
    }
}
