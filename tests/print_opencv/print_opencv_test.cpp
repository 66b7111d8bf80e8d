// Print-chain stages against OpenCV: replication is nearest-neighbour resizing, plain
// area averaging by whole factors is OpenCV's area resizing, and the convolution's
// interior is filter2D's sum followed by the stage's rounded division and clamp.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "io/print_decoders.hpp"
#include "io/print_test_support.hpp"
#include "qv_image.h"

namespace {

using namespace print_test;

// One copy fills the matrix because a newly made cv::Mat has no gaps between its rows.
cv::Mat random_mat(int w, int h, unsigned seed)
{
    const bytes v = random_bytes(size_t(w) * size_t(h), seed);
    cv::Mat m(h, w, CV_8U);
    std::memcpy(m.data, v.data(), v.size());
    return m;
}
bytes bytes_of(const cv::Mat &m)
{
    // Goes row by row, so a matrix with padding after its rows gives the same packed bytes.
    bytes v;
    for (int y = 0; y < m.rows; ++y) v.insert(v.end(), m.ptr<uint8_t>(y), m.ptr<uint8_t>(y) + m.cols);
    return v;
}

TEST(PrintOpenCV, ReplicationIsNearestNeighbour)
{
    const cv::Mat src = random_mat(23, 17, 1);
    for (auto [fx, fy] : {std::pair{2, 2}, {2, 3}, {1, 4}, {5, 1}}) {
        cv::Mat want;
        cv::resize(src, want, cv::Size(23 * fx, 17 * fy), 0, 0, cv::INTER_NEAREST);
        const interp_parms p{23, 17, uint32_t(23 * fx), uint32_t(17 * fy), 0, 0, 0};
        EXPECT_EQ(run_stage(replic, p, bytes_of(src), 23 * 2, 1000, size_t(want.total())).out, bytes_of(want))
            << fx << "x" << fy;
    }
}

TEST(PrintOpenCV, PlainAreaReductionIsAreaResizing)
{
    for (int k : {2, 3, 4}) {
        // The source is an exact multiple of the target, so each output pixel averages a whole k
        // by k block.
        const int tw = 19, th = 11;
        const cv::Mat src = random_mat(tw * k, th * k, unsigned(k));
        cv::Mat want;
        cv::resize(src, want, cv::Size(tw, th), 0, 0, cv::INTER_AREA);
        const interp_parms p{uint32_t(tw * k), uint32_t(th * k), uint32_t(tw), uint32_t(th), 0, 0, 0};
        const bytes got = run_stage(area, p, bytes_of(src), size_t(tw * k), 77, size_t(tw * th)).out;
        const bytes ref = bytes_of(want);
        ASSERT_EQ(got.size(), ref.size());
        // One grey level of difference is allowed, as the two sides may round an average
        // differently.
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1) << "factor " << k << " at " << i;
    }
}

TEST(PrintOpenCV, ConvolutionInteriorIsFilter2D)
{
    const int w = 41, h = 29;
    const cv::Mat src = random_mat(w, h, 9);
    // The weights add up to 1, 16, 6, 0 and -3, so the division below meets positive, zero and
    // negative sums.
    const int kernels[][9] = {{0, -1, 0, -1, 5, -1, 0, -1, 0},
                              {1, 2, 1, 2, 4, 2, 1, 2, 1},
                              {-1, -1, -1, -1, 14, -1, -1, -1, -1},
                              {0, 0, 0, -1, 0, 1, 0, 0, 0},
                              {3, -7, 2, 0, -5, 1, 4, 0, -1}};
    for (const auto &k : kernels) {
        sharpen_parms p{uint32_t(w), {}};
        cv::Mat kf(3, 3, CV_32F);
        int d = 0;
        for (int i = 0; i < 9; ++i) {
            p.kernel[i] = k[i];
            // filter2D does not flip its kernel, so both sides take the nine weights in the same
            // row order.
            kf.at<float>(i / 3, i % 3) = float(k[i]);
            d += k[i];
        }
        cv::Mat srcf, sum;
        // In float the sums keep their sign and size; an 8-bit result would be clamped before the
        // division.
        src.convertTo(srcf, CV_32F);
        cv::filter2D(srcf, sum, CV_32F, kf, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        const bytes got = run_stage(conv, p, bytes_of(src), size_t(w) * 3, 50, size_t(w * h)).out;
        ASSERT_EQ(got.size(), size_t(w * h));
        // The outer rows and columns are left out: filter2D takes zeros for the missing neighbours
        // there, and the stage is not held to that.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                long s = lround(sum.at<float>(y, x));
                // Half the divisor is added before a division that drops the fraction: with d =
                // 16, s = 1000 gives 1008 / 16 = 63, and with d = -3, s = -10 gives -11 / -3 = 3.
                // Weights that add up to zero mean no division.
                long q = d ? (s + d / 2) / d : s;
                q = q < 0 ? 0 : (q > 255 ? 255 : q);
                ASSERT_EQ(got[size_t(y * w + x)], q) << x << "," << y << " kernel centre " << k[4];
            }
    }
}

// Replication 2 x 3 through the printer: the decoded dots are the nearest-neighbour
// enlargement of the thresholded image.
TEST(PrintOpenCV, ReplicatedPrintIsNearestNeighbour)
{
    cv::Mat src = random_mat(33, 14, 5);
    qvimage img{};
    const qvxy dims{33, 14};
    ASSERT_EQ(qvimage_memory(&img, src.data, &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    print_parms p{};
    p.xrep = 2;
    p.yrep = 3;
    p.orientation = 'p';
    p.gamma = 1;
    p.method = "threshold";
    p.parameter = 140;
    p.printer = "HPLJ4";
    p.resolution = 600;
    bytes stream;
    // u is the &stream handed to qvio8_print; each block is appended, so the output may come in
    // several pieces.
    auto write = [](void *u, const uint8_t *b, size_t n) {
        static_cast<bytes *>(u)->insert(static_cast<bytes *>(u)->end(), b, b + n);
        return 0;
    };
    ASSERT_EQ(qvio8_print(nullptr, &img, &p, write, &stream), 0);
    // The comparison gives 255 where a pixel is below 140, which is where a dot is expected; the
    // last loop turns that into 1.
    cv::Mat dots = src < 140, want;
    cv::resize(dots, want, cv::Size(66, 42), 0, 0, cv::INTER_NEAREST);
    const auto pg = print_decode::read_pcl(stream);
    ASSERT_TRUE(pg.ok);
    const auto got = print_decode::unpack(pg.rows, 66);
    ASSERT_EQ(got.size(), 42u);
    for (int y = 0; y < 42; ++y)
        for (int x = 0; x < 66; ++x) ASSERT_EQ(got[size_t(y)][size_t(x)], want.at<uint8_t>(y, x) ? 1 : 0) << x << "," << y;
}

}  // namespace
