// A 5x5 median written from qv_neighbourhood.h alone, as its example shows:
// the kernel sorts the 25 values of each neighbourhood and takes the 13th;
// the frame runs it per pixie with the border repeated. Inside the border it
// equals ImageMagick's 5x5 median filter, for grey and colour images.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "qv_neighbourhood.h"
#include "tests/ops/ops_helpers.hpp"
#include "tests/tool_support.hpp"

using namespace qvtest;

namespace {

// The header's example, unchanged.
void median5x5(const uint8_t *const *rows, uint8_t *out, uint32_t N, uint64_t width, const int32_t *p1,
               const int32_t *p2)
{
    (void)N;
    (void)p1;
    (void)p2;
    for (uint64_t x = 2; x + 2 < width; ++x) {
        uint8_t v[25];
        int n = 0;
        for (int r = 0; r < 5; ++r)
            for (uint64_t c = x - 2; c <= x + 2; ++c) {
                int i = n++;
                while (i > 0 && v[i - 1] > rows[r][c]) {
                    v[i] = v[i - 1];
                    --i;
                }
                v[i] = rows[r][c];
            }
        out[x] = v[12];
    }
}

TEST(NeighbourhoodMedian, HeaderExampleEqualsImageMagickInsideTheBorder)
{
    tooltest::need_tool("convert");
    const char *dir = std::getenv("QV_TEST_TMP");
    const std::string path = std::string(dir ? dir : "/tmp") + "/ops_median5_" + std::to_string(::getpid()) + ".pnm";
    for (int pixies : {1, 3}) {
        SCOPED_TRACE(pixies);
        const int w = 37, h = 23;
        mem src(QVIM_UINT8, 8, pixies, w, h), dst(QVIM_UINT8, 8, pixies, w, h);
        src.pattern(static_cast<uint32_t>(pixies));
        ASSERT_EQ(qvip81_nbynew1(NULL, &src.img, &dst.img, 1, median5x5, 5, NULL, NULL,
                                 QVIP8_UINT8 | QVIP8_PIXIES | QVIP8_REPLICATE, 0),
                  0);

        // The same pixels as a binary PGM or PPM, filtered by ImageMagick.
        const std::string head = std::string(pixies == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " +
                                 std::to_string(h) + "\n255\n";
        tooltest::bytes file(head.begin(), head.end());
        file.insert(file.end(), src.px.begin(), src.px.end());
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
        ASSERT_EQ(std::fclose(f), 0);
        bool ok = false;
        const tooltest::pnm im = tooltest::parse_pnm(tooltest::run(
            "convert '" + path + "' -statistic Median 5x5 -depth 8 " + (pixies == 1 ? "pgm:-" : "ppm:-"), &ok));
        ASSERT_TRUE(ok);
        ASSERT_EQ(im.w, w);
        ASSERT_EQ(im.h, h);
        ASSERT_EQ(im.comps, pixies);

        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < pixies; ++c) {
                    // The border repeats the nearest computed pixel.
                    const int cx = x < 2 ? 2 : x > w - 3 ? w - 3 : x, cy = y < 2 ? 2 : y > h - 3 ? h - 3 : y;
                    const double want = im.px[(static_cast<size_t>(cy) * w + cx) * pixies + c];
                    if (dst.get(x, y, c) != want && ++bad <= 5)
                        ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << dst.get(x, y, c) << " != " << want;
                }
        EXPECT_EQ(bad, 0);
    }
    std::remove(path.c_str());
}

}  // namespace
