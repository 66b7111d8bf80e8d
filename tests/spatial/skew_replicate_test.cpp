// Skew and replication copies: worked shifts, inverse skews, whole pixels in
// column skews, replication against pixel division, errors and abort.
#include <gtest/gtest.h>

#include "qv_resize.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

// Horizontal shift of row y after a left-right skew, found from a marker
// pattern: the column where source column 0's value landed (or none).
TEST(SkewReplicate, LeftRightShiftsOfTheWorkedRamps)
{
    // Expected shifts follow top + (row * (bottom - top) + 50) / 100 for 100 rows, with the
    // division truncating toward zero. Row 99 of 0..10 gives 1040 / 100 = 10, while row 99 of
    // 0..-10 gives -940 / 100 = -9, so rising and falling ramps are not mirror images.
    struct ramp { int top, bottom; int row, shift; };
    const ramp cases[] = {{5, 5, 0, 5}, {5, 5, 99, 5}, {0, 10, 0, 0}, {0, 10, 50, 5}, {0, 10, 99, 10},
                          {0, -10, 99, -9}, {0, -10, 50, -4}, {-3, 3, 0, -3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << ".." << c.bottom << " row " << c.row);
        mem s(1, 8, 1, 30, 100), d(1, 8, 1, 30, 100);
        // Values start at 1, so a 0 in the result can only be a vacated column and never a moved
        // source pixel.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 30; ++x) s.set(x, y, x + 1);
        ASSERT_EQ(qvip8_copyskewlr(nullptr, &s.img, &d.img, 0, c.top, c.bottom), 0);
        for (int x = 0; x < 30; ++x) {
            const int from = x - c.shift;
            ASSERT_EQ(d.get(x, c.row), from >= 0 && from < 30 ? from + 1 : 0) << x;
        }
    }
}

TEST(SkewReplicate, SkewBackRestoresTheInteriorForEveryType)
{
    struct ty { int type, bits; };
    // The floating types 16 and 32 are created with 0 bits; the integer types give their full
    // width.
    for (const ty t : {ty{1, 8}, ty{2, 16}, ty{4, 32}, ty{16, 0}, ty{32, 0}})
        for (bool ud : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << t.type << " ud " << ud);
            mem s(t.type, t.bits, 3, 17, 12), a(t.type, t.bits, 3, 17, 12), b(t.type, t.bits, 3, 17, 12);
            s.pattern(4);
            auto op = ud ? qvip8_copyskewud : qvip8_copyskewlr;
            // a gets a ramp of shifts and b a constant one, so the loops below check uneven and
            // reversible skews together.
            ASSERT_EQ(op(nullptr, &s.img, &a.img, 0, -4, 4), 0);
            ASSERT_EQ(op(nullptr, &s.img, &b.img, 0, 3, 3), 0);
            ASSERT_EQ(op(nullptr, &b.img, &b.img, 0, -3, -3), 0);  // back, in place
            const int lines = ud ? 17 : 12;
            for (int i = 0; i < lines; ++i) {
                // The ramp spans 8 over all lines. With 12 rows it runs from -4 to -4 + 94 / 12 =
                // 3, and with 17 columns it reaches 4 on the last one.
                const int sh = -4 + (i * 8 + lines / 2) / lines;
                const int len = ud ? 12 : 17;
                for (int k = 0; k < len; ++k) {
                    const int x = ud ? i : k, y = ud ? k : i;
                    for (int c = 0; c < 3; ++c) {
                        // The pixel moved by the shift, whole (all pixies together).
                        const int from = k - sh;
                        const int ax = ud ? x : from, ay = ud ? from : y;
                        ASSERT_EQ(a.get(x, y, c), from >= 0 && from < len ? s.get(ax, ay, c) : 0);
                        // The forward shift by 3 pushes the last 3 pixels of each line out, so
                        // after shifting back they are 0 and all others match the source.
                        ASSERT_EQ(b.get(x, y, c), k < len - 3 ? s.get(x, y, c) : 0);
                    }
                }
            }
        }
    // A shift of at least the line length clears the line.
    mem s(1, 8, 1, 6, 3), d(1, 8, 1, 6, 3);
    s.pattern();
    for (int sh : {6, -6, 40}) {
        // Filling with 1 first shows that the zeros are written by the call and were not there
        // before.
        for (auto &e : d.px) e = 1;
        ASSERT_EQ(qvip8_copyskewlr(nullptr, &s.img, &d.img, 0, sh, sh), 0);
        for (int x = 0; x < 6; ++x) EXPECT_EQ(d.get(x, 2), 0);
    }
}

TEST(SkewReplicate, ReplicationRepeatsPixelsAndZeroesTheRest)
{
    // (2, 3) from 2x2 into 5x7: column 4 and row 6 are 0.
    mem s(1, 8, 1, 2, 2), d(1, 8, 1, 5, 7);
    s.set(0, 0, 1), s.set(1, 0, 2), s.set(0, 1, 3), s.set(1, 1, 4);
    for (auto &e : d.px) e = 0xEE;
    ASSERT_EQ(qvip8_copyreplic(nullptr, &s.img, &d.img, 2, 3), 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(d.get(x, y), x < 4 && y < 6 ? s.get(x / 2, y / 3) : 0) << x << "," << y;
    // A destination smaller than the enlarged source is filled and no more.
    mem s2(2, 16, 1, 5, 4), d2(2, 16, 1, 7, 9);
    // The source enlarged by (3, 2) is 15x8, but only columns 1 to 6 are compared, so just source
    // columns 0 and 1 appear. Row 0 lies outside the window and has to stay 0.
    s2.pattern();
    d2.window(1, 1, 7, 9);
    ASSERT_EQ(qvip8_copyreplic(nullptr, &s2.img, &d2.img, 3, 2), 0);
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 7; ++x) EXPECT_EQ(d2.get(x, y), s2.get((x - 1) / 3, (y - 1) / 2));
    for (int x = 0; x < 7; ++x) EXPECT_EQ(d2.get(x, 0), 0);
}

TEST(SkewReplicate, ErrorsAndAbort)
{
    mem a(1, 8, 1, 4, 4), b(1, 8, 1, 8, 8), c3(1, 8, 3, 8, 8), f(16, 0, 1, 8, 8), w(4, 32, 1, 8, 8);
    // Factors of zero and below are argument errors, as is a null image.
    EXPECT_EQ(qvip8_copyreplic(nullptr, &a.img, &b.img, 0, 2), QV_EARG);
    EXPECT_EQ(qvip8_copyreplic(nullptr, &a.img, &b.img, 2, -1), QV_EARG);
    EXPECT_EQ(qvip8_copyreplic(nullptr, nullptr, &b.img, 2, 2), QV_EARG);
    EXPECT_EQ(qvip8_copyreplic(nullptr, &f.img, &f.img, 2, 2), QV_ETYPE);
    EXPECT_EQ(qvip8_copyreplic(nullptr, &w.img, &w.img, 2, 2), QV_ETYPE);
    EXPECT_EQ(qvip8_copyreplic(nullptr, &c3.img, &c3.img, 2, 2), QV_EPIXIES);
    // A skew needs source and destination of equal size; 4x4 into 8x8 is refused, although
    // replication may change the size.
    EXPECT_EQ(qvip8_copyskewlr(nullptr, &a.img, &b.img, 0, 1, 1), QV_EARG);
    EXPECT_EQ(qvip8_copyskewud(nullptr, &a.img, nullptr, 0, 1, 1), QV_EARG);
    // Abort at line 8: skew rows, skew columns, replication rows.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        mem s(1, 8, 1, 20, 20), d(1, 8, 1, 20, 20);
        for (auto &e : s.px) e = 5;
        abort_at ab(8, 3);
        // Zero skews and factors of 1 turn all three calls into plain copies, so one set of
        // expectations serves row order and column order alike.
        int r = which == 0 ? qvip8_copyskewlr(ab.get(), &s.img, &d.img, 0, 0, 0)
                : which == 1 ? qvip8_copyskewud(ab.get(), &s.img, &d.img, 0, 0, 0)
                             : qvip8_copyreplic(ab.get(), &s.img, &d.img, 1, 1);
        ASSERT_EQ(r, 3);
        // Pixel (7, 7) lies in the last finished row and also the last finished column; (8, 8) is
        // in the first unfinished one of both.
        EXPECT_EQ(d.get(7, 7), 5);
        EXPECT_EQ(d.get(8, 8), 0);
        // The last recorded call is the one that answered 3, so nothing may be polled after the
        // abort.
        EXPECT_EQ(ab.calls.back(), std::make_pair(8, 20));
    }
}

}  // namespace

namespace {

// Runs one skew kernel on single lines and compares it with the shift formula. The kernel receives
// line length in pixels, both end shifts, line index, line count and pixies per pixel.
template <typename T>
void check_skew_kernel(void (*k)(const T *, T *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t))
{
    const int32_t len = 7, p = 2, L = 9;
    std::vector<T> src(len * p);
    for (int32_t i = 0; i < len * p; ++i) src[i] = T(i + 1);
    // With 9 lines the first ramp reaches 84 / 9 = 9, more than the 7 pixels of a line, so fully
    // cleared lines are covered too.
    for (auto [top, bottom] : {std::pair{0, 10}, std::pair{3, -4}, std::pair{-8, 8}})
        for (int32_t i = 0; i < L; ++i) {
            // The one extra element at the end keeps its 99 unless the kernel writes past the
            // line.
            std::vector<T> dst(len * p + 1, T(99));
            k(src.data(), dst.data(), len, top, bottom, i, L, p);
            const int64_t s = top + (int64_t(i) * (bottom - top) + (L >> 1)) / L;
            for (int32_t x = 0; x < len; ++x) {
                const int64_t from = x - s;
                for (int32_t c = 0; c < p; ++c)
                    EXPECT_EQ(dst[x * p + c], from >= 0 && from < len ? src[from * p + c] : T(0))
                        << top << "," << bottom << " line " << i << " x " << x;
            }
            EXPECT_EQ(dst[len * p], T(99));
        }
}

template <typename T>
void check_repl_kernel(void (*k)(const T *, T *, int32_t, int32_t, int32_t))
{
    const T src[3] = {T(7), T(8), T(9)};
    for (int32_t factor : {1, 2, 3})
        for (int32_t dstlen : {2, 7, 12}) {
            std::vector<T> dst(dstlen + 1, T(99));
            k(src, dst.data(), 3, dstlen, factor);
            for (int32_t x = 0; x < dstlen; ++x) EXPECT_EQ(dst[x], x / factor < 3 ? src[x / factor] : T(0)) << x;
            EXPECT_EQ(dst[dstlen], T(99));
        }
}

}  // namespace

// The line kernels on their own, for every element type: shifted lines with
// whole pixels moving and vacated pixels 0; replicated pixels then zeros.
TEST(SkewReplicate, LineKernelsOfEveryType)
{
    // The explicit element type makes the compiler check each kernel's pointer types against the
    // template's signature.
    check_skew_kernel<uint8_t>(pfpix1_skew);
    check_skew_kernel<uint16_t>(pfpix2_skew);
    check_skew_kernel<uint32_t>(pfpix4_skew);
    check_skew_kernel<float>(pfpixf_skew);
    check_skew_kernel<double>(pfpixd_skew);
    check_repl_kernel<uint8_t>(pfpix1_repl);
    check_repl_kernel<uint16_t>(pfpix2_repl);
}
