// Pixel-value operations against OpenCV: pair arithmetic, logic and extremes,
// accumulation, threshold counts, block reduction, the recursive average,
// background difference, frame statistics and the noise statistics. Exact
// unless a comment says otherwise.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qv_average_ops.h"
#include "qv_background_ops.h"
#include "qv_image.h"
#include "qv_noise_ops.h"
#include "qv_pair_ops.h"
#include "qv_quantise_ops.h"
#include "qv_threshold_counts.h"

namespace {

// A memory image over a continuous cv::Mat (the Mat keeps the pixels).
struct view {
    qvimage img{};
    // The cv::Mat must outlive the view, which holds only its data pointer. Its rows must lie back
    // to back, because the Mat's step is not passed on. A bits of 0 means the width is taken from
    // the depth.
    view(cv::Mat &m, int bits = 0)
    {
        EXPECT_TRUE(m.isContinuous());
        const int depth = m.depth();
        // CV_32S is described as unsigned, which agrees with OpenCV only while the values stay
        // non-negative. A depth not tested for here falls through to QVIM_DOUBLE.
        const int type = depth == CV_8U ? QVIM_UINT8 : depth == CV_16U ? QVIM_UINT16 : depth == CV_32S ? QVIM_UINT32
                         : depth == CV_32F ? QVIM_FLOAT : QVIM_DOUBLE;
        if (!bits) bits = depth == CV_8U ? 8 : depth == CV_16U ? 16 : depth == CV_32S ? 32 : 0;
        qvxy dims{m.cols, m.rows};
        EXPECT_EQ(qvimage_memory(&img, m.data, &dims, 0, type, bits, m.channels(), 1, 0), 0);
        // Float and double images carry a nominal range, set to 0 to 1 to match the random float
        // frames.
        if (type == QVIM_FLOAT || type == QVIM_DOUBLE) {
            img.data.use.minimum = 0.0f;
            img.data.place.maximum = 1.0f;
        }
    }
};

// The upper bound is exclusive for the integer types, so hi = 256 covers 0 to 255 and 65536 covers
// all of 16 bits. A fixed seed gives the same pixels on each run.
cv::Mat random_mat(int rows, int cols, int type, double lo, double hi, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// A failed ASSERT leaves only this helper, so the calling test carries on with its next check. The
// reshape folds the channels into columns, since minMaxLoc works on a single channel; tol is thus
// the largest error allowed in one sample.
void expect_same(const cv::Mat &a, const cv::Mat &b, double tol = 0)
{
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.type(), b.type());
    cv::Mat d;
    cv::absdiff(a, b, d);
    double mx = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &mx);
    EXPECT_LE(mx, tol);
}

}  // namespace

// The order of operands matters only for subtraction: the library takes the first source from the
// second, hence b - a on the OpenCV side. With a = 200 and b = 50, mode 2 saturates to 0 and mode
// 3 gives the absolute difference, 150. With a = 200 and b = 100, the sum saturates at 255.
TEST(PixelOpenCV, PairArithmeticLogicAndExtremes)
{
    for (int type : {CV_8UC1, CV_16UC3}) {
        SCOPED_TRACE(type);
        const double hi = CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536;
        cv::Mat a = random_mat(37, 53, type, 0, hi, 1), b = random_mat(37, 53, type, 0, hi, 2);
        cv::Mat out(a.size(), type), want;
        // The library writes straight into the pixels of out through vo, so out must keep its
        // buffer; OpenCV's results go to want, which it may reallocate.
        view va(a), vb(b), vo(out);
        ASSERT_EQ(qvip8_pairadd(nullptr, &va.img, &vb.img, &vo.img, 2), 0);
        cv::add(b, a, want);
        expect_same(out, want);
        ASSERT_EQ(qvip8_pairsub(nullptr, &va.img, &vb.img, &vo.img, 2), 0);
        cv::subtract(b, a, want);
        expect_same(out, want);
        ASSERT_EQ(qvip8_pairsub(nullptr, &va.img, &vb.img, &vo.img, 3), 0);
        cv::absdiff(b, a, want);
        expect_same(out, want);
        ASSERT_EQ(qvip8_pairand(nullptr, &va.img, &vb.img, &vo.img), 0);
        cv::bitwise_and(a, b, want);
        expect_same(out, want);
        ASSERT_EQ(qvip8_pairor(nullptr, &va.img, &vb.img, &vo.img), 0);
        cv::bitwise_or(a, b, want);
        expect_same(out, want);
        ASSERT_EQ(qvip8_pairxor(nullptr, &va.img, &vb.img, &vo.img), 0);
        cv::bitwise_xor(a, b, want);
        expect_same(out, want);
        ASSERT_EQ(qvip8_pairmax(nullptr, &va.img, &vb.img, &vo.img), 0);
        want = cv::max(a, b);
        expect_same(out, want);
        ASSERT_EQ(qvip8_pairmin(nullptr, &va.img, &vb.img, &vo.img), 0);
        want = cv::min(a, b);
        expect_same(out, want);
    }
    cv::Mat fa = random_mat(20, 30, CV_32FC1, 0, 1, 3), fb = random_mat(20, 30, CV_32FC1, 0, 1, 4), fo(20, 30, CV_32FC1);
    view va(fa), vb(fb), vo(fo);
    ASSERT_EQ(qvip8_pairmax(nullptr, &va.img, &vb.img, &vo.img), 0);
    expect_same(fo, cv::Mat(cv::max(fa, fb)));
    ASSERT_EQ(qvip8_pairmin(nullptr, &va.img, &vb.img, &vo.img), 0);
    expect_same(fo, cv::Mat(cv::min(fa, fb)));
}

// The accumulator's view is both second source and destination, so each call adds a frame to the
// running sum in place. The match is exact because both sides add the same values in the same
// order.
TEST(PixelOpenCV, Accumulation)
{
    // Float frames into a double accumulator.
    cv::Mat acc = cv::Mat::zeros(24, 31, CV_64FC1), ours = cv::Mat::zeros(24, 31, CV_64FC1);
    view vacc(ours);
    for (int k = 0; k < 4; ++k) {
        cv::Mat f = random_mat(24, 31, CV_32FC1, 0, 1, 10 + k);
        view vf(f);
        ASSERT_EQ(qvip8_pairadd(nullptr, &vf.img, &vacc.img, &vacc.img, 1), 0);
        cv::accumulate(f, acc);
    }
    expect_same(ours, acc);
    // 8-bit frames into a 32-bit accumulator.
    cv::Mat a32 = cv::Mat::zeros(24, 31, CV_32SC1), o32 = cv::Mat::zeros(24, 31, CV_32SC1);
    view v32(o32);
    for (int k = 0; k < 3; ++k) {
        cv::Mat f = random_mat(24, 31, CV_8UC1, 0, 256, 20 + k);
        view vf(f);
        ASSERT_EQ(qvip8_pairadd(nullptr, &vf.img, &v32.img, &v32.img, 1), 0);
        // Operands of different depths need an explicit output depth in cv::add. Three frames sum
        // to at most 765, far below where signed and unsigned 32-bit values part.
        cv::add(a32, f, a32, cv::noArray(), CV_32S);
    }
    expect_same(o32, a32);
}

// Samples are counted, not pixels: the three channels count separately, so threshold 0 must give
// 41 * 67 * 3 = 8241. Starting n at -1 exposes a call that leaves it unset.
TEST(PixelOpenCV, ThresholdCounts)
{
    cv::Mat a = random_mat(41, 67, CV_8UC3, 0, 256, 5), f = random_mat(41, 67, CV_32FC1, 0, 1, 6);
    view va(a), vf(f);
    for (int t : {0, 1, 100, 255}) {
        int n = -1;
        ASSERT_EQ(qvip8_pixthresholdcnt(nullptr, &va.img, uint32_t(t), 0, &n), 0);
        cv::Mat m = a.reshape(1) >= t;
        EXPECT_EQ(n, cv::countNonZero(m)) << t;
    }
    int n = -1;
    ASSERT_EQ(qvipf_pixthresholdcnt(nullptr, &vf.img, 0, &n, 0.3), 0);
    // The library gets the double 0.3 and OpenCV the slightly larger 0.3f. No float lies between
    // the two, so both thresholds select the same samples.
    cv::Mat m = f >= 0.3f;
    EXPECT_EQ(n, cv::countNonZero(m));
}

// At a whole-number scale INTER_AREA is the plain mean of each block, here 8 x 8, which takes 48
// rows by 64 columns to 6 by 8. Mat takes rows first, Size takes width first.
TEST(PixelOpenCV, BlockReductionAgainstAreaResize)
{
    for (int type : {CV_8UC1, CV_16UC2, CV_32FC1}) {
        SCOPED_TRACE(type);
        const double hi = CV_MAT_DEPTH(type) == CV_8U ? 256 : CV_MAT_DEPTH(type) == CV_16U ? 65536 : 1;
        cv::Mat s = random_mat(48, 64, type, 0, hi, 7), want;
        cv::Mat d(6, 8, type);
        view vs(s), vd(d);
        ASSERT_EQ(qvip8_spatialquantize(nullptr, &vs.img, &vd.img, 8, 8, QVIP8_SQ_REDUCE), 0);
        cv::resize(s, want, cv::Size(8, 6), 0, 0, cv::INTER_AREA);
        // Ties of the two roundings differ by one.
        expect_same(d, want, CV_MAT_DEPTH(type) == CV_32F ? 1e-5 : 1);
    }
}

// Both averages start from zero and follow avg = avg + (frame - avg) / 5, so the first frame
// contributes a fifth of its value. Only dst is compared, so the test does not pin down the scale
// of what the library keeps in acc. Both acc and its view must last through the loop, as they
// carry the state between frames.
TEST(PixelOpenCV, RecursiveAverageAgainstAccumulateWeighted)
{
    const int n = 5;
    cv::Mat cvacc = cv::Mat::zeros(19, 23, CV_32FC1), acc = cv::Mat::zeros(19, 23, CV_32FC1), dst(19, 23, CV_32FC1);
    view vacc(acc), vdst(dst);
    for (int k = 0; k < 6; ++k) {
        cv::Mat f = random_mat(19, 23, CV_32FC1, 0, 1, 30 + k);
        view vf(f);
        ASSERT_EQ(qvip8_recursiveaverage(nullptr, &vf.img, &vdst.img, &vacc.img, n, 0), 0);
        cv::accumulateWeighted(f, cvacc, 1.0 / n);
        cv::Mat rel;
        cv::absdiff(dst, cvacc, rel);
        double mx = 0;
        cv::minMaxLoc(rel, nullptr, &mx);
        EXPECT_LE(mx, 1e-5) << "frame " << k;
    }
}

TEST(PixelOpenCV, BackgroundDifferenceAgainstNormalize)
{
    // The ranges overlap on purpose: differences can run from 50 - 99 = -49 up to 255, so the
    // signed 32-bit subtraction below is needed to keep the negative ones.
    cv::Mat bg = random_mat(40, 50, CV_8UC1, 0, 100, 8), img = random_mat(40, 50, CV_8UC1, 50, 256, 9);
    cv::Mat dst(40, 50, CV_8UC1), diff, want;
    view vb(bg), vi(img), vd(dst);
    ASSERT_EQ(qvip8_normalizebackground(nullptr, &vb.img, &vi.img, &vd.img, 0), 0);
    cv::subtract(img, bg, diff, cv::noArray(), CV_32S);
    cv::normalize(diff, want, 0, 255, cv::NORM_MINMAX, CV_8U);
    // The smallest difference maps to 0 and the largest to 255. With extremes of -49 and 255, a
    // difference of 103 lands on 152 * 255 / 304 = 127.5, where the two roundings may differ by
    // one.
    expect_same(dst, want, 1);
}

TEST(PixelOpenCV, FrameStatisticsAgainstAccumulate)
{
    const int depth = 5, rows = 13, cols = 17;
    std::vector<uint8_t> frames(size_t(depth) * rows * cols);
    cv::Mat sum = cv::Mat::zeros(rows, cols, CV_64FC1), sq = cv::Mat::zeros(rows, cols, CV_64FC1);
    for (int z = 0; z < depth; ++z) {
        cv::Mat f = random_mat(rows, cols, CV_8UC1, 0, 256, 40 + z);
        // Frames lie back to back without padding, 13 * 17 = 221 bytes each, so frame z starts at
        // byte 221 * z.
        std::copy(f.data, f.data + rows * cols, frames.begin() + size_t(z) * rows * cols);
        cv::accumulate(f, sum);
        cv::accumulateSquare(f, sq);
    }
    qvimage3 src{};
    qvxyz dims{cols, rows, depth};
    ASSERT_EQ(qvimage3_memory(&src, frames.data(), &dims, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
    cv::Mat ave(rows, cols, CV_8UC1), var(rows, cols, CV_8UC1);
    view va(ave), vv(var);
    ASSERT_EQ(qvip8_averagebufs(nullptr, &src, &va.img), 0);
    ASSERT_EQ(qvip8_pixelstatsbufs(nullptr, &src, &vv.img, 0, 'v', 0.05), 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const double s = sum.at<double>(y, x), q = sq.at<double>(y, x);
            // Adding 2, half the depth rounded down, makes the floor round to nearest: a sum of 12
            // gives 14 / 5, so 2, and a sum of 13 gives 15 / 5 = 3.
            EXPECT_EQ(ave.at<uint8_t>(y, x), std::floor((s + 2) / depth));
            // This is the population variance, the mean square less the squared mean, scaled by
            // 0.05 and rounded. A variance above 255 / 0.05 = 5100 exceeds a byte and is clamped.
            const double v = std::min(255.0, std::floor((q / depth - (s / depth) * (s / depth)) * 0.05 + 0.5));
            EXPECT_EQ(var.at<uint8_t>(y, x), v);
        }
}

TEST(PixelOpenCV, NoiseStatistics)
{
    // Mid-range float images: the noise rarely leaves [0, 1], so dst - src
    // has the generator's mean and deviation, within 4 standard errors.
    const int N = 200 * 200;
    cv::Mat s(200, 200, CV_32FC1, cv::Scalar(0.5f)), d(200, 200, CV_32FC1);
    view vs(s), vd(d);
    const double sd = 0.05;
    for (int mode : {QVIP8_NOISE_GAUSSIAN, QVIP8_NOISE_UNIFORM}) {
        SCOPED_TRACE(mode);
        // The call takes a variance, 0.05 * 0.05 = 0.0025, while the checks below work with the
        // deviation.
        ASSERT_EQ(qvip8_noiseadd(nullptr, &vs.img, &vd.img, mode, 12345, 0, sd * sd, 0, 0), 0);
        cv::Scalar mean, dev;
        cv::meanStdDev(cv::Mat(d - s), mean, dev);
        EXPECT_NEAR(mean[0], 0, 4 * sd / std::sqrt(double(N)));
        // The error sd / sqrt(2N) holds for Gaussian samples; a uniform distribution's deviation
        // scatters less, so the same bound is looser there. With N = 40000 the bounds are about
        // 0.001 for the mean and 0.0007 for the deviation.
        EXPECT_NEAR(dev[0], sd, 4 * sd / std::sqrt(2.0 * N));
    }
}
