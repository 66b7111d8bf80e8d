// Generic block transfer over an image's slots: direct and per-point paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_image.h"
#include "qv_status.h"

namespace {

struct pt {
    int32_t x, y, z;
};

// Walks one context through refused and accepted set-ups and checks what a transfer does after
// each. Refused set-ups return a negative-style status name, a successful one returns 1, and
// transfers return a count of points.
TEST(GenericBlockTransfer, SetupRefusals)
{
    std::vector<uint16_t> buf(6 * 4 * 3);
    qvimage img;
    qvxy dims{6, 4};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 2, 16, 3, 3, 0), 0);
    qvimbxt bx{};
    // The image holds 16-bit samples as type 2, so asking for type 1 is refused.
    EXPECT_EQ(qvimbxts(&bx, &img, 0, 1, 1), QV_ETYPE);
    // For this three-pixie image the masks 0 (none), 3 (two of three) and 8 (beyond the last) are
    // refused. The masks accepted in these tests name one pixie or the full set.
    EXPECT_EQ(qvimbxts(&bx, &img, 0, 2, 0), QV_EPIXIES);
    EXPECT_EQ(qvimbxts(&bx, &img, 0, 2, 3), QV_EPIXIES);
    EXPECT_EQ(qvimbxts(&bx, &img, 0, 2, 8), QV_EPIXIES);
    pt p{0, 0, 0};
    uint16_t v[3] = {1, 2, 3};
    // No set-up has succeeded yet, so the transfer serves no point and the buffer keeps its zero.
    EXPECT_EQ(qvimbxta(&bx, &img, 0, v, &p, 1, 3), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(qvimbxtp(&bx, &img, 0x80, v, &p, 1, 3), 0);
    EXPECT_EQ(qvimbxtw(&bx, &img, 0, v, &p), 1);
    EXPECT_EQ(qvimbxts(&bx, &img, 0, 2, 7), 1);
    EXPECT_EQ(bx.pixiecount, 3);
    // A count of zero is valid and serves nothing, even with a working set-up.
    EXPECT_EQ(qvimbxta(&bx, &img, 0, v, &p, 0, 3), 0);
    EXPECT_EQ(qvimbxta(&bx, &img, 0, v, &p, 1, 6), 1);  // unknown op moves nothing
    EXPECT_EQ(buf[0], 0);
    // More than eight pixies cannot be named by the context.
    std::vector<uint8_t> wide(10 * 4);
    qvxy d1{4, 1};
    ASSERT_EQ(qvimage_memory(&img, wide.data(), &d1, 0, 1, 8, 10, 0, 0), 0);
    // Ten pixies need mask 0x3FF and the tenth alone needs 0x200; both go past the eighth bit and
    // are refused. The eighth pixie, 0x80, is still accepted.
    EXPECT_EQ(qvimbxts(&bx, &img, 0, 1, 0x3FF), QV_EPIXIES);
    EXPECT_EQ(qvimbxts(&bx, &img, 0, 1, 0x200), QV_EPIXIES);
    EXPECT_EQ(qvimbxts(&bx, &img, 0, 1, 0x80), 1);
}

// Applies ops through both paths (full-width window: direct; narrower
// window: per pixel through ioread/iorite) and compares with a reference.
template <typename T>
void run_ops(int pixtype, int pixies, uint32_t mask, bool narrow)
{
    const int X = 7, Y = 5;
    std::vector<T> buf(size_t(X) * Y * pixies);
    // Values run from 238 to 250, so adding the operands below overflows 8-bit samples and
    // exercises wrapping as well as plain sums.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<T>(250 - i % 13);
    std::vector<T> ref = buf;
    qvimage img;
    qvxy dims{X, Y};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, pixtype, 0, pixies, 0, 0), 0);
    // Window ends are exclusive. The narrow window covers columns 1 to 5 and rows 1 to 3, the
    // other one the same rows at full width.
    if (narrow) ASSERT_EQ(qvimage_setwind(&img, 1, 1, 6, 4), 0);
    else ASSERT_EQ(qvimage_setwind(&img, 0, 1, X, 4), 0);
    const int nwx = narrow ? 1 : 0, nwy = 1;
    qvimbxt bx{};
    ASSERT_EQ(qvimbxts(&bx, &img, 0, uint32_t(pixtype), mask), 1);
    // Values are packed n to a point, beginning with the lowest selected pixie. Mask 2 gives n = 1
    // and first = 1, so one value is moved to or from the middle pixie.
    const int n = __builtin_popcount(mask);
    const int first = __builtin_ctz(mask);
    // Points: inside, outside the window but inside the extent, outside the extent.
    std::vector<pt> pts = {{0, 0, 0}, {2, 1, 0}, {-1, -1, 0}, {X - 2 - nwx, Y - 1 - nwy, 0}, {X - nwx, 0, 0},
                           {0, -2, 0}, {2, 1, 0}};
    for (int op = 0; op <= 5; ++op) {
        std::vector<T> vals(pts.size() * n);
        for (size_t i = 0; i < vals.size(); ++i) vals[i] = static_cast<T>(10 + i + op);
        std::vector<T> rvals = vals;
        int served = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            // Points are relative to the window, but the limit is the whole image. Point (-1, -1)
            // becomes (0, 0) in the narrow case and is served, but (-1, 0) at full width and is
            // skipped. Five of the seven points are served when narrow, four otherwise.
            int ax = pts[i].x + nwx, ay = pts[i].y + nwy;
            if (ax < 0 || ax >= X || ay < 0 || ay >= Y) continue;
            ++served;
            for (int k = 0; k < n; ++k) {
                // Points are applied in order, and (2, 1) appears twice, so its second operation
                // must see the result of the first.
                T &px = ref[(size_t(ay) * X + ax) * pixies + first + k];
                T &v = rvals[i * n + k];
                T old = px;
                switch (op) {
                case 0: px = v; v = old; break;
                case 1: px = static_cast<T>(old + v); break;
                case 2: v = old; break;
                case 3: px = v; break;
                case 4:
                    // Op 4 is an exclusive or for integers and a product for floating-point
                    // samples.
                    if constexpr (std::is_floating_point_v<T>) px = old * v;
                    else px = static_cast<T>(old ^ v);
                    break;
                case 5: px = static_cast<T>(old - v); break;
                }
            }
        }
        SCOPED_TRACE(::testing::Message() << "op " << op << " narrow " << narrow << " mask " << mask);
        ASSERT_EQ(qvimbxta(&bx, &img, 0, vals.data(), pts.data(), uint32_t(pts.size()), op), served);
        ASSERT_EQ(buf, ref);
        // Comparing the full value array also shows that skipped points leave their values alone
        // and that ops 1, 3, 4 and 5 do not write values back.
        ASSERT_EQ(vals, rvals);
    }
}

TEST(GenericBlockTransfer, AllTypesBothPaths)
{
    for (bool narrow : {false, true}) {
        run_ops<uint8_t>(1, 1, 1, narrow);
        run_ops<uint8_t>(1, 3, 7, narrow);
        run_ops<uint16_t>(2, 3, 7, narrow);
        run_ops<uint16_t>(2, 3, 2, narrow);
        run_ops<uint32_t>(4, 2, 2, narrow);
        run_ops<float>(16, 1, 1, narrow);
        run_ops<double>(32, 4, 15, narrow);
    }
}

TEST(GenericBlockTransfer, WrapWithinUsedBits)
{
    std::vector<uint8_t> buf(4 * 4, 0);
    qvimage img;
    qvxy dims{4, 4};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 1, 1, 0), 0);
    qvimbxt bx{};
    ASSERT_EQ(qvimbxts(&bx, &img, 0, 1, 1), 1);
    buf[5] = 250;
    buf[6] = 3;
    pt p[2] = {{1, 1, 0}, {2, 1, 0}};
    uint8_t add[2] = {10, 0};
    // The count of 1 uses the first point alone. 250 + 10 = 260 wraps to 4 in eight bits.
    ASSERT_EQ(qvimbxta(&bx, &img, 0, add, p, 1, 1), 1);
    EXPECT_EQ(buf[5], 4);
    uint8_t sub[1] = {5};
    // 3 - 5 = -2 wraps to 254.
    ASSERT_EQ(qvimbxta(&bx, &img, 0, sub, &p[1], 1, 5), 1);
    EXPECT_EQ(buf[6], 254);
    // Seven bits in use at the low end: add and subtract wrap modulo 128.
    std::vector<uint8_t> b7(4, 0);
    qvxy d7{4, 1};
    ASSERT_EQ(qvimage_memory(&img, b7.data(), &d7, 0, 1, 7, 1, 1, 0), 0);
    ASSERT_EQ(qvimbxts(&bx, &img, 0, 1, 1), 1);
    b7[1] = 120;
    uint8_t a7[1] = {10};
    pt q{1, 0, 0};
    // With seven bits in use, 120 + 10 = 130 wraps to 2, although the byte could hold 130.
    ASSERT_EQ(qvimbxta(&bx, &img, 0, a7, &q, 1, 1), 1);
    EXPECT_EQ(b7[1], 2);
}

TEST(GenericBlockTransfer, KeepsLineSetups)
{
    std::vector<uint8_t> buf(8 * 4 * 3);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
    qvimage img;
    qvxy dims{8, 4};
    ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, 1, 8, 3, 3, 0), 0);
    ASSERT_EQ(qvimage_setwind(&img, 1, 0, 7, 4), 0);
    // The row set-up for all three pixies is made before the block set-up for one pixie, so the
    // later read shows whether the second disturbed the first.
    ASSERT_EQ(img.ioset(&img, 0, 1, 7), 1);
    qvimbxt bx{};
    ASSERT_EQ(qvimbxts(&bx, &img, 0, 1, 2), 1);
    pt p{0, 0, 0};
    uint8_t v = 0;
    ASSERT_EQ(qvimbxta(&bx, &img, 0, &v, &p, 1, 2), 1);
    // The window starts at column 1, so its first pixel begins at byte 3 and the middle pixie is
    // byte 4.
    EXPECT_EQ(v, 4);
    // The caller's own three-pixie row set-up still reads whole pixels.
    uint8_t line[6 * 3];
    ASSERT_EQ(img.ioread(&img, 0, line, 6, 0, 1), 6u);
    // A row takes 24 bytes, and the first window column lies 3 bytes into it.
    for (int i = 0; i < 18; ++i) EXPECT_EQ(line[i], buf[24 + 3 + i]);
}

TEST(GenericBlockTransfer, ThreeDimensions)
{
    const int X = 4, Y = 3, Z = 3;
    std::vector<uint16_t> buf(X * Y * Z, 100);
    qvimage3 img;
    qvxyz dims{X, Y, Z};
    ASSERT_EQ(qvimage3_memory(&img, buf.data(), &dims, 0, 2, 16, 1, 1, 0), 0);
    for (bool narrow : {false, true}) {
        if (narrow) {
            ASSERT_EQ(qvimage3_setwind(&img, 1, 0, 1, 3, 3, 3), 0);
        }
        qvimbxt bx{};
        ASSERT_EQ(qvim3bxts(&bx, &img, 0, 2, 1), 1);
        const int nx = narrow ? 1 : 0, nz = narrow ? 1 : 0;
        // The third point has z = 5, beyond the three slices, so two of three points are served.
        // In the narrow case the first two points move by one column and one slice.
        pt p[3] = {{0, 0, 0}, {1, 2, 1}, {0, 0, 5}};
        uint16_t v[3] = {7, 8, 9};
        ASSERT_EQ(qvim3bxta(&bx, &img, 0, v, p, 3, 1), 2);
        // The samples start at 100 and the op adds 7 and 8.
        EXPECT_EQ(buf[(0 + nz) * X * Y + 0 * X + nx], 107);
        EXPECT_EQ(buf[(1 + nz) * X * Y + 2 * X + 1 + nx], 108);
        uint16_t r[3] = {};
        ASSERT_EQ(qvim3bxta(&bx, &img, 0, r, p, 3, 2), 2);
        EXPECT_EQ(r[0], 107);
        EXPECT_EQ(r[1], 108);
        EXPECT_EQ(qvim3bxtp(&bx, &img, 0, r, p, 3, 2), 0);
        EXPECT_EQ(qvim3bxtw(&bx, &img, 0, r, p), 1);
        // Restoring 100 lets the narrow pass expect the same sums.
        std::fill(buf.begin(), buf.end(), uint16_t(100));
    }
}

}  // namespace
