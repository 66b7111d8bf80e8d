// The 8- and 16-bit contrast stretch in vector lanes against its plain road
// (QV_DIVIDE_REFERENCE set: a division per element): every line length about the
// lanes' sixteen elements (a line of fewer than four, one shorter than sixteen, and a
// line's last elements overlapping the steps before), windows of fewer than sixteen
// pixels (which keep the in-place kernel), in place and into a second image, at odd pitches,
// in windows, with bits above the bits in use set, and bounds at the edges of the
// arithmetic (a step, bounds at or past the maximum, the widest and narrowest gaps).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv_point_ops.h"
#include "tests/reference_switch.hpp"

namespace {

struct image {
    std::vector<unsigned char> px;
    qvimage img{};
    image(int type, int bits, int w, int h, int pad, uint32_t seed)
    {
        const int es = type == QVIM_UINT8 ? 1 : 2, pitch = w * es + pad;
        px.resize(static_cast<size_t>(pitch) * h + 1);
        // Elements of every value, bits above the bits in use among them.
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 151 + seed * 29) ^ (i >> 3));
        const qvxy dims{w, h};
        // One byte in: an odd address as well as an odd pitch.
        EXPECT_EQ(qvimage_memory(&img, px.data() + (pad & 1), &dims, pitch, type, bits, 1, QVIM_HINT_GREY, 0), 0);
    }
};

struct bounds {
    uint32_t lo, hi;
};

}  // namespace

TEST(ContrastLanes, EveryLengthAsThePlainRoad)
{
    struct kind {
        int type, bits;
        std::vector<bounds> b;
    };
    const kind kinds[] = {
        {QVIM_UINT8, 8, {{20, 230}, {0, 255}, {0, 1}, {254, 255}, {200, 100}, {255, 300}, {3, 5000}}},
        {QVIM_UINT8, 5, {{2, 29}, {0, 31}, {30, 31}, {10, 4}, {40, 50}}},
        {QVIM_UINT16, 16, {{5000, 60000}, {0, 65535}, {0, 1}, {65534, 65535}, {100, 40}, {1, 70000}}},
        {QVIM_UINT16, 12, {{100, 4000}, {0, 4095}, {4094, 4095}, {9, 3}}},
    };
    const int widths[] = {1, 2, 3, 4, 7, 15, 16, 17, 31, 32, 33, 47, 64, 100};
    for (const kind &k : kinds)
        for (const bounds &b : k.b)
            for (int w : widths)
                for (int form = 0; form < 3; ++form) {  // two images, in place, windows at odd pitches
                    // Narrow windows tall enough for the lanes (from sixteen pixels), whose
                    // lines in a window are shorter than the lanes' sixteen; at 5 bits, tall
                    // enough (twice 2^5 pixels) that the lanes mask each element themselves.
                    const int h = w < 5 ? (k.bits == 5 ? 40 : 10) : w < 20 ? 3 : 2, pad = form == 2 ? 3 : 0;
                    SCOPED_TRACE("type " + std::to_string(k.type) + " bits " + std::to_string(k.bits) + " bounds " +
                                 std::to_string(b.lo) + ".." + std::to_string(b.hi) + " width " + std::to_string(w) +
                                 " form " + std::to_string(form));
                    std::vector<unsigned char> out[2];
                    int status[2];
                    for (int road = 0; road < 2; ++road) {
                        image s(k.type, k.bits, w + pad, h + 1, pad, 7), d(k.type, k.bits, w + pad, h + 1, pad, 9);
                        for (image *m : {&s, &d}) {
                            const int x0 = form == 2 ? 2 : 0, y0 = form == 2 ? 1 : 0;
                            ASSERT_EQ(qvimage_setwind(&m->img, x0, y0, x0 + w, y0 + h), 0);
                        }
                        std::unique_ptr<qvtest::reference_on> on;
                        if (road == 1) on = std::make_unique<qvtest::reference_on>("QV_DIVIDE_REFERENCE");
                        status[road] = qvip8_pixcontrast(nullptr, &s.img, form == 1 ? &s.img : &d.img, b.lo, b.hi);
                        out[road] = s.px;
                        out[road].insert(out[road].end(), d.px.begin(), d.px.end());
                    }
                    ASSERT_EQ(status[0], status[1]);
                    ASSERT_TRUE(out[0] == out[1]);
                }
}

// Large enough that 8-bit elements would take a table: the lanes, whole lines joined.
TEST(ContrastLanes, LargeImagesAsThePlainRoad)
{
    for (int type : {QVIM_UINT8, QVIM_UINT16}) {
        const int bits = type == QVIM_UINT8 ? 8 : 16;
        const uint32_t lo = type == QVIM_UINT8 ? 17 : 3000, hi = type == QVIM_UINT8 ? 201 : 51000;
        std::vector<unsigned char> out[2];
        for (int road = 0; road < 2; ++road) {
            image s(type, bits, 123, 45, 0, 3);
            std::unique_ptr<qvtest::reference_on> on;
            if (road == 1) on = std::make_unique<qvtest::reference_on>("QV_DIVIDE_REFERENCE");
            ASSERT_EQ(qvip8_pixcontrast(nullptr, &s.img, &s.img, lo, hi), 0);
            out[road] = s.px;
        }
        EXPECT_TRUE(out[0] == out[1]) << "type " << type;
    }
}
