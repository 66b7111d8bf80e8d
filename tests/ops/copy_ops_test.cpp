// Copies: plain, exchanged, mirrored and flipped (also in place), shifted and
// converted between types.
#include <gtest/gtest.h>

#include "qv_converter.h"
#include "qv_copy_ops.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

TEST(CopyOps, CopyEveryTypeThroughMapsAndBuffers)
{
    const int types[][2] = {{1, 8}, {2, 12}, {4, 32}, {16, 0}, {32, 0}};
    for (auto &t : types)
        for (int mapped = 0; mapped < 2; ++mapped) {
            SCOPED_TRACE(testing::Message() << "type " << t[0] << " mapped " << mapped);
            mem a(t[0], t[1], 2, 9, 7), b(t[0], t[1], 2, 6, 5);
            a.pattern();
            a.window(3, 2, 9, 7);
            counting cb(&b.img, mapped == 0);
            qvimage *dst = mapped ? &b.img : &cb.rec;
            ASSERT_EQ(qvip8_copy(nullptr, &a.img, dst), 0);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 6; ++x)
                    for (int c = 0; c < 2; ++c) ASSERT_EQ(b.get(x, y, c), a.get(x + 3, y + 2, c));
        }
    mem a(1, 8, 1, 4, 4), b(1, 8, 1, 5, 4), c(2, 8, 1, 4, 4);
    EXPECT_EQ(qvip8_copy(nullptr, &a.img, &b.img), QV_EARG);
    EXPECT_EQ(qvip8_copy(nullptr, &a.img, &c.img), QV_EARG);
    EXPECT_EQ(qvip8_copy(nullptr, &a.img, &a.img), 0);
    abort_at ab(8, 4);
    mem t1(1, 8, 1, 3, 20), t2(1, 8, 1, 3, 20);
    t1.pattern();
    EXPECT_EQ(qvip8_copy(ab.get(), &t1.img, &t2.img), 4);
    EXPECT_EQ(t2.get(2, 7), t1.get(2, 7));
    EXPECT_EQ(t2.get(2, 8), 0);
}

TEST(CopyOps, ExchangeAndReverse)
{
    mem a(2, 16, 1, 4, 3), b(2, 16, 1, 4, 3);
    a.pattern(1);
    b.pattern(2);
    auto oa = a.px, ob = b.px;
    ASSERT_EQ(qvip8_copyexchange(nullptr, &a.img, &b.img), 0);
    EXPECT_EQ(a.px, ob);
    EXPECT_EQ(b.px, oa);
    for (int mode : {1, 2, 3, 0x8000, 0x8001, 0x8003})
        for (int h : {4, 5}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " h " << h);
            mem s(1, 8, 2, 5, h), d(1, 8, 2, 5, h);
            s.pattern();
            mem o(1, 8, 2, 5, h);
            o.px = s.px;
            ASSERT_EQ(qvip8_copyreverse(nullptr, &s.img, &d.img, mode), 0);
            ASSERT_EQ(qvip8_copyreverse(nullptr, &s.img, &s.img, mode), 0);  // in place
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int c = 0; c < 2; ++c) {
                        int sy = (mode & 0x8000) ? 0 : (mode & 2) ? h - 1 - y : y;
                        int sx = (mode & 1) ? 4 - x : x;
                        ASSERT_EQ(d.get(x, y, c), o.get(sx, sy, c)) << x << "," << y;
                        ASSERT_EQ(s.get(x, y, c), o.get(sx, sy, c)) << x << "," << y;
                    }
        }
}

TEST(CopyOps, ShiftWithinOneImageAndBeyond)
{
    for (int dx : {-2, 0, 1, 3})
        for (int dy : {-1, 0, 2}) {
            SCOPED_TRACE(testing::Message() << dx << "," << dy);
            mem s(1, 8, 1, 6, 5);
            s.pattern();
            mem o(1, 8, 1, 6, 5);
            o.px = s.px;
            ASSERT_EQ(qvip8_copyshift(nullptr, &s.img, &s.img, dx, dy), 0);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 6; ++x) {
                    int sx = x - dx, sy = y - dy;
                    double want = (sx >= 0 && sx < 6 && sy >= 0 && sy < 5) ? o.get(sx, sy) : 0.0;
                    ASSERT_EQ(s.get(x, y), want) << x << "," << y;
                }
        }
    mem s(2, 16, 1, 4, 4), d(2, 16, 1, 4, 4);
    s.pattern();
    d.pattern(3);
    ASSERT_EQ(qvip8_copyshift(nullptr, &s.img, &d.img, 0, 4), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(d.get(x, y), 0);
}

TEST(CopyOps, ConvertPlacementAndScaling)
{
    mem a(1, 8, 1, 2, 1), b(2, 16, 1, 2, 1);
    a.set(0, 0, 0xFF);
    a.set(1, 0, 0x12);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &a.img, &b.img, 'm', 0, 0, 0), 0);
    EXPECT_EQ(b.get(0, 0), 0xFF00);
    EXPECT_EQ(b.get(1, 0), 0x1200);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &a.img, &b.img, 'l', 0, 0, 0), 0);
    EXPECT_EQ(b.get(0, 0), 0x00FF);
    EXPECT_EQ(qvip8_copyconvert(nullptr, &a.img, &b.img, 'x', 0, 0, 0), QV_EARG);
    mem f(16, 0, 1, 2, 1), g(1, 8, 1, 2, 1);
    f.set(0, 0, 0.5);
    f.set(1, 0, 2.0);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &f.img, &g.img, 0, 's', 0, 0), 0);
    EXPECT_EQ(g.get(0, 0), 127);  // 127.5, truncated by the conversion
    EXPECT_EQ(g.get(1, 0), 255);  // clipped to the range
    ASSERT_EQ(qvip8_copyconvert(nullptr, &a.img, &f.img, 0, 's', 0, 0), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(f.get(0, 0)), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(f.get(1, 0)), 18.0f / 255.0f);
    mem d(32, 0, 1, 2, 1);
    ASSERT_EQ(qvip8_copyconvert(nullptr, &b.img, &d.img, 0, 0, 0, 0), 0);
    EXPECT_EQ(d.get(0, 0), 0xFF);
}

}  // namespace
