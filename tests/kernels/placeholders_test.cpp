// Placeholder kernels: they do nothing and answer "nothing found".
#include <gtest/gtest.h>

#include <cstdint>

#include "qv_point_kernels.h"

namespace {

// Calls the placeholders on small buffers and checks that the data stay as they were and that the
// searches return the element count or zero.
TEST(Placeholders, DoNothingAndFindNothing)
{
    uint8_t line[4] = {1, 2, 3, 4};
    const int32_t parms[4] = {0, 255, 9, 9};
    npfpix0_nop(line, 4, 0, 0, parms);
    npfpix0_i1nn_thresh(line, 4, 0, parms);
    uint8_t dst[4] = {7, 7, 7, 7};
    npfpix0_i2nn_thresh(line, dst, 4, 0, 0, parms);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(line[i], i + 1);
        EXPECT_EQ(dst[i], 7);
    }
    EXPECT_EQ(npfpix0_findnop(line, 1, 4, 2, nullptr), 4);
    EXPECT_EQ(npfpix0_findnop(line, 1, 0, 2, nullptr), 0);
    // 2^32 + 5 keeps its low 32 bits, which leaves 5.
    EXPECT_EQ(npfpix0_findnop(line, 1, (uint64_t{1} << 32) + 5, 2, nullptr), 5);  // 32-bit answer
    // Markers: a search that finds nothing must not write positions.
    int32_t out[2] = {-7, -7};
    EXPECT_EQ(npfpix0_find2nop(line, 1, 4, 2, out, nullptr), 0);
    EXPECT_EQ(npfpix0_find3nop(line, 1, 4, 2, 0, 4, out, nullptr), 0);
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(out[1], -7);
}

}  // namespace
