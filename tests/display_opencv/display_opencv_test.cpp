// Display rendering against OpenCV where both compute the same pixels: integer
// zoom by exact factors is nearest-neighbour resizing, the one-to-one mode with
// fewer bits is a table look-up of v >> (8 - b), and colour onto the other
// red/blue order is OpenCV's channel swap. Both sides run on the same cv::Mat
// memory (the display is a memory image over the OpenCV matrix).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

#include "qv_display.h"
#include "qv_image.h"
#include "qv_status.h"

namespace {

// Checks a display call against OpenCV pixel for pixel. Each case fills a seeded random source
// matrix, wraps it and a blank display matrix as image records that borrow the matrix memory, and
// lets the display call write into the second. OpenCV then computes the expected matrix from the
// same source, and the two must be identical. The matrices have to outlive their records, since
// the records hold only a pointer to the pixels and the row step in bytes.
qvimage over(cv::Mat &m, int hint)
{
    qvimage img{};
    qvxy dims{m.cols, m.rows};
    EXPECT_EQ(qvimage_memory(&img, m.data, &dims, static_cast<int>(m.step[0]), QVIM_UINT8, 8, m.channels(), hint, 0),
              0);
    return img;
}

// The upper bound of a uniform fill is exclusive, so 256 lets every byte value occur; the fixed
// seed makes a failure repeatable.
cv::Mat random_mat(int rows, int cols, int type, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The sizes are compared first because cv::norm throws on matrices of different size. A largest
// absolute difference of 0 means every channel of every pixel agrees.
bool same(const cv::Mat &a, const cv::Mat &b) { return a.size == b.size && cv::norm(a, b, cv::NORM_INF) == 0; }

int hint_of(int channels) { return channels == 1 ? QVIM_HINT_GREY : channels == 3 ? QVIM_HINT_BGR : QVIM_HINT_BGRPAD; }

TEST(DisplayOpenCV, ZoomByExactFactorsIsNearestResize)
{
    struct Case {
        int sw, sh, dw, dh;
    };
    // A half, a third, three times, and unequal factors: 16x12 to 64x24 is 4 across but 2 down.
    const Case cases[] = {{96, 64, 48, 32}, {90, 60, 30, 20}, {20, 10, 60, 30}, {16, 12, 64, 24}};
    for (int type : {CV_8UC1, CV_8UC3}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " type " << type);
            cv::Mat src = random_mat(c.sh, c.sw, type, c.sw + c.dw);
            cv::Mat disp(c.dh, c.dw, type, cv::Scalar::all(0));
            qvimage s = over(src, hint_of(src.channels())), d = over(disp, hint_of(disp.channels()));
            ASSERT_EQ(qvio8_vgadisplay(nullptr, &s, nullptr, 8, 's', 0, 0, &d, nullptr, nullptr), 0);
            cv::Mat want;
            cv::resize(src, want, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_NEAREST);
            EXPECT_TRUE(same(disp, want));
        }
    }
}

TEST(DisplayOpenCV, OneToOneIsTheWindowAndFewerBitsAreALookUp)
{
    cv::Mat src = random_mat(37, 53, CV_8UC1, 5);
    // With b = 3 the value 200 becomes 200 >> 5 = 6; b = 8 leaves values unchanged and b = 0 turns
    // them all into 0.
    for (int b = 0; b <= 8; ++b) {
        SCOPED_TRACE(b);
        cv::Mat disp(37, 53, CV_8UC1, cv::Scalar(0));
        qvimage s = over(src, QVIM_HINT_GREY), d = over(disp, QVIM_HINT_GREY);
        ASSERT_EQ(qvio8_vgadisplay(nullptr, &s, nullptr, b, '1', 0, 0, &d, nullptr, nullptr), 0);
        cv::Mat table(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v) table.at<uint8_t>(v) = static_cast<uint8_t>(v >> (8 - b));
        cv::Mat want;
        cv::LUT(src, table, want);
        EXPECT_TRUE(same(disp, want));
    }
    // A window of the source, one to one.
    cv::Mat disp(20, 30, CV_8UC1, cv::Scalar(0));
    qvimage s = over(src, QVIM_HINT_GREY), d = over(disp, QVIM_HINT_GREY);
    // Right and bottom are exclusive: 37 - 7 = 30 columns and 29 - 9 = 20 rows, just the display's
    // size.
    ASSERT_EQ(qvimage_setwind(&s, 7, 9, 37, 29), QV_OK);
    ASSERT_EQ(qvio8_vgadisplay(nullptr, &s, nullptr, 8, '1', 0, 0, &d, nullptr, nullptr), 0);
    EXPECT_TRUE(same(disp, src(cv::Rect(7, 9, 30, 20))));
}

TEST(DisplayOpenCV, ColourOntoTheOtherRedBlueOrderIsAChannelSwap)
{
    struct Case {
        int type, code, shint, dhint;
    };
    // The four-channel conversion keeps the fourth channel, so the display must carry the padding
    // byte over too.
    const Case cases[] = {
        {CV_8UC3, cv::COLOR_BGR2RGB, QVIM_HINT_BGR, QVIM_HINT_RGB},
        {CV_8UC3, cv::COLOR_RGB2BGR, QVIM_HINT_RGB, QVIM_HINT_BGR},
        {CV_8UC4, cv::COLOR_BGRA2RGBA, QVIM_HINT_BGRPAD, QVIM_HINT_RGBPAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shint);
        // Source and display have equal size, so scaling has factor 1 and both modes must give the
        // same pixels.
        for (int mode : {'1', 's'}) {
            cv::Mat src = random_mat(21, 34, c.type, c.code);
            cv::Mat disp(21, 34, c.type, cv::Scalar::all(0));
            qvimage s = over(src, c.shint), d = over(disp, c.dhint);
            ASSERT_EQ(qvio8_vgadisplay(nullptr, &s, nullptr, 8, mode, 0, 0, &d, nullptr, nullptr), 0);
            cv::Mat want;
            cv::cvtColor(src, want, c.code);
            EXPECT_TRUE(same(disp, want));
        }
    }
}

}  // namespace
