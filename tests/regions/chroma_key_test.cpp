// Keyed overlay: enlargement with and without fill, reduction, key pixels, pixie counts,
// given values, refusals and abort.
#include "qv_draw.h"
#include "region_helpers.hpp"

using namespace rgt;

TEST(ChromaKey, EnlargeReduceAndKey)
{
    // A 4 x 3 graphics onto an 8 x 6 destination window at (2, 1).
    image8 g(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) g.at(x, y) = static_cast<uint8_t>((x + y) % 3 ? 10 * (x + 1) + y : 0);
    for (int fill : {1, 0}) {
        image8 d(12, 9);
        for (auto &v : d.px) v = 200;
        d.window(2, 1, 10, 7);
        ASSERT_EQ(qvip8_ckeygraphics(nullptr, &g.img, &d.img, 0, fill, nullptr), 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) {
                int want = 200;
                const int wx = x - 2, wy = y - 1;
                if (wx >= 0 && wx < 8 && wy >= 0 && wy < 6 && (fill == 1 || (wx % 2 == 0 && wy % 2 == 0))) {
                    const uint8_t gv = g.at(wx / 2, wy / 2);
                    if (gv) want = gv;
                }
                EXPECT_EQ(d.at(x, y), want) << fill << " " << x << "," << y;
            }
    }
    // Shrinking: the last graphics pixel in scan order wins; zeros are transparent.
    image8 big(6, 4), small(3, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) big.at(x, y) = static_cast<uint8_t>(x == 5 && y == 3 ? 0 : 1 + x + 6 * y);
    ASSERT_EQ(qvip8_ckeygraphics(nullptr, &big.img, &small.img, 0, 1, nullptr), 0);
    EXPECT_EQ(small.at(0, 0), 1 + 1 + 6);
    EXPECT_EQ(small.at(2, 1), 1 + 4 + 18);  // (5, 3) is a key pixel
    // Given values replace the graphics pixel's own.
    const uint32_t v = 77;
    image8 e(8, 6);
    ASSERT_EQ(qvip8_ckeygraphics(nullptr, &g.img, &e.img, 0, 1, &v), 0);
    EXPECT_EQ(e.at(2, 0), 77);
    EXPECT_EQ(e.at(0, 0), 0);
}

TEST(ChromaKey, PixiesRefusalsAndAbort)
{
    // One 16-bit pixie over three 16-bit pixies reaches all three.
    std::vector<uint16_t> gp = {0, 1000, 0, 65535}, dp(2 * 2 * 3, 5);
    qvimage g{}, d{};
    const qvxy dims{2, 2};
    ASSERT_EQ(qvimage_memory(&g, gp.data(), &dims, 0, QVIM_UINT16, 16, 1, QVIM_HINT_GREY, 0), 0);
    ASSERT_EQ(qvimage_memory(&d, dp.data(), &dims, 0, QVIM_UINT16, 16, 3, QVIM_HINT_RGB, 0), 0);
    ASSERT_EQ(qvip8_ckeygraphics(nullptr, &g, &d, 0, 1, nullptr), 0);
    EXPECT_EQ(dp, (std::vector<uint16_t>{5, 5, 5, 1000, 1000, 1000, 5, 5, 5, 65535, 65535, 65535}));
    // More than four pixies, a float graphics image, null images.
    std::vector<uint8_t> five(2 * 2 * 5, 1);
    qvimage f{};
    ASSERT_EQ(qvimage_memory(&f, five.data(), &dims, 0, QVIM_UINT8, 8, 5, QVIM_HINT_GREY, 0), 0);
    EXPECT_EQ(qvip8_ckeygraphics(nullptr, &f, &d, 0, 1, nullptr), QV_EARG);
    std::vector<float> fl(4, 1.0f);
    qvimage r{};
    ASSERT_EQ(qvimage_memory(&r, fl.data(), &dims, 0, QVIM_FLOAT, 32, 1, QVIM_HINT_GREY, 0), 0);
    EXPECT_LT(qvip8_ckeygraphics(nullptr, &r, &d, 0, 1, nullptr), 0);
    EXPECT_EQ(qvip8_ckeygraphics(nullptr, nullptr, &d, 0, 1, nullptr), QV_EARG);
    // The abort callback stops the walk at row 8 with rows 0-7 drawn.
    image8 src(1, 20), dst(1, 20);
    for (auto &v : src.px) v = 3;
    struct rec : qvabort {
        std::vector<pt> calls;
    } ab;
    ab.f = [](qvabort *s, int a, int b) {
        static_cast<rec *>(s)->calls.emplace_back(a, b);
        return a == 8 ? 4 : 0;
    };
    EXPECT_EQ(qvip8_ckeygraphics(&ab, &src.img, &dst.img, 0, 1, nullptr), 4);
    EXPECT_EQ(ab.calls, (std::vector<pt>{{0, 0}, {0, 20}, {8, 20}}));
    for (int y = 0; y < 20; ++y) EXPECT_EQ(dst.at(0, y), y < 8 ? 3 : 0) << y;
}
