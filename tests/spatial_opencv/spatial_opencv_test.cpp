// Neighbourhood operations against OpenCV. OpenCV computes the raw window
// results (correlation sums, Sobel derivatives, compass responses, minima,
// maxima, medians, box sums, morphology); the library's integer rules are
// applied to them here. Only the interior of the window is compared: the
// library's borders repeat the nearest computed pixel or are 0, which no
// OpenCV border mode reproduces.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "qv_image.h"
#include "qv_spatial_edges.h"
#include "qv_spatial_filters.h"
#include "qv_spatial_morphology.h"
#include "qv_status.h"

namespace {

// An image record over a continuous OpenCV matrix.
struct view {
    // Value initialisation zeroes the record before qvimage_memory fills it in.
    qvimage img{};
    // The record is built over m.data, and the tests read results back through the matrix. The
    // matrix must therefore outlive the view and must not be reallocated while the view is in use.
    view(cv::Mat &m, int bits = 0)
    {
        const int depth = m.depth();
        // Depths other than 8-bit, 16-bit and 32-bit float all map to type 32, so only CV_64F
        // should be passed beyond those three.
        const int type = depth == CV_8U ? 1 : depth == CV_16U ? 2 : depth == CV_32F ? 16 : 32;
        if (!bits) bits = depth == CV_8U ? 8 : depth == CV_16U ? 16 : 0;
        qvxy dims{m.cols, m.rows};
        // Only a start pointer and the dimensions are passed on, so a region of a larger matrix,
        // whose rows have gaps between them, would be read wrongly.
        EXPECT_TRUE(m.isContinuous());
        EXPECT_EQ(qvimage_memory(&img, m.data, &dims, 0, type, bits, m.channels(), 1, 0), 0);
        if (type == 16 || type == 32) {
            img.data.use.minimum = 0.0f;
            img.data.place.maximum = 1.0f;
        }
    }
};

// Fills uniformly from lo up to but not including hi, so 0 and 256 cover all 8-bit values. A fixed
// seed gives the same image on each run.
cv::Mat random_image(int type, int rows, int cols, double lo, double hi, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// Reads one element of a single-channel matrix as double. Arguments are x, y, while OpenCV's at()
// takes row first, hence the swap.
double at(const cv::Mat &m, int x, int y)
{
    switch (m.depth()) {
    case CV_8U: return m.at<uint8_t>(y, x);
    case CV_16U: return m.at<uint16_t>(y, x);
    case CV_16S: return m.at<int16_t>(y, x);
    case CV_32S: return m.at<int32_t>(y, x);
    case CV_32F: return m.at<float>(y, x);
    default: return m.at<double>(y, x);
    }
}

// Compares got with want(x, y) on columns and rows h1 .. size-1-h2.
int compare_interior(const cv::Mat &got, int h1, int h2, const std::function<double(int, int)> &want, double reltol = 0)
{
    // Counts all mismatches but reports only the first five, so a broadly wrong result does not
    // flood the log. Callers expect a count of 0.
    int bad = 0;
    for (int y = h1; y < got.rows - h2; ++y)
        for (int x = h1; x < got.cols - h2; ++x) {
            const double w = want(x, y), g = at(got, x, y);
            // Without reltol the match must be exact. Otherwise the tolerance scales with the
            // expected value but never drops below reltol itself, which keeps values near 0
            // comparable.
            const double tol = reltol ? reltol * std::max(1.0, std::fabs(w)) : 0;
            if (std::fabs(g - w) > tol && ++bad <= 5) ADD_FAILURE() << x << "," << y << ": " << g << " != " << w;
        }
    return bad;
}

// Returns raw weighted sums without scaling or clipping. filter2D does not flip the kernel, so
// coefficients, stored row by row, apply to the pixels exactly as they are laid out.
cv::Mat correlate(const cv::Mat &src, const std::vector<int32_t> &coef, int N, cv::Point anchor = {-1, -1})
{
    cv::Mat k(N, N, CV_64F), s64, out;
    for (int i = 0; i < N * N; ++i) k.at<double>(i / N, i % N) = coef[i];
    // In double, the integer sums used here stay exact; at CV_8U depth they would be saturated
    // before the library's own rule could be applied.
    src.convertTo(s64, CV_64F);
    cv::filter2D(s64, out, CV_64F, k, anchor, 0, cv::BORDER_CONSTANT);
    return out;
}

// The integer convolution rule applied to an exact correlation sum.
int64_t finish(double accd, double centre, int32_t offset, int32_t d, int mode, bool is8, int64_t top)
{
    // Half the divisor is added before a division that truncates toward zero. The two halves
    // differ only for negative odd divisors: -3 >> 1 is -2, whereas -3 / 2 is -1.
    int64_t v = static_cast<int64_t>(accd) + offset + (is8 ? (d >> 1) : (d / 2));
    // A divisor of 0 means no division, which zero-sum kernels rely on.
    if (d) v /= d;
    // The order matters: absolute value, then subtraction from the centre, then clamping. A sum of
    // -20 with divisor 8 gives (-20 + 4) / 8 = -2. With centre 100, mode 0 yields 0 after
    // clamping, mode 1 yields 2, mode 2 yields 102 and mode 3 yields 98.
    if (mode & 1) v = v < 0 ? -v : v;
    if (mode & 2) v = static_cast<int64_t>(centre) - v;
    return v < 0 ? 0 : v > top ? top : v;
}

}  // namespace

TEST(SpatialOpenCV, IntegerConvolutionAndFixedFilters)
{
    // A divisor of 0 asks for the coefficient sum instead. The list covers a sum of 10, two zero
    // sums, a sum of 81 with a negative offset, and a 7x7 box whose divisor 17 is far below its
    // sum of 98, so bright areas hit the upper clamp.
    struct kase {
        int N;
        std::vector<int32_t> coef;
        int32_t offset, divisor;
    };
    std::vector<kase> cases = {
        {3, {1, -2, 1, 3, 5, -1, 0, 1, 2}, 7, 0},
        {3, {-1, -1, -1, 0, 0, 0, 1, 1, 1}, 0, 0},
        {3, {0, -1, 0, -1, 4, -1, 0, -1, 0}, 0, 0},
        {5, {1, 2, 3, 2, 1, 2, 4, 6, 4, 2, 3, 6, 9, 6, 3, 2, 4, 6, 4, 2, 1, 2, 3, 2, 1}, -9, 0},
        {7, std::vector<int32_t>(49, 2), 3, 17},
    };
    for (int depth : {CV_8U, CV_16U})
        for (const kase &k : cases)
            for (int mode = 0; mode < 4; ++mode) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << " N " << k.N << " mode " << mode);
                cv::Mat src = random_image(depth, 40, 53, 0, depth == CV_8U ? 256 : 65536, k.N * 10 + mode);
                // Clearing dst is not needed for the comparison, which skips the N / 2 border
                // pixels on each side.
                cv::Mat dst(src.size(), src.type(), cv::Scalar(0));
                view vs(src), vd(dst);
                ASSERT_EQ(qvip8_NxNconvolve(nullptr, &vs.img, &vd.img, k.N, k.coef.data(), k.offset, k.divisor, mode), 0);
                const cv::Mat acc = correlate(src, k.coef, k.N);
                int64_t sum = 0;
                for (int32_t c : k.coef) sum += c;
                // Repeats the choice expected of the library: an explicit divisor wins, otherwise
                // the sum is used, and that may itself be 0.
                const int32_t d = k.divisor ? k.divisor : static_cast<int32_t>(sum);
                const int64_t top = depth == CV_8U ? 255 : 65535;
                EXPECT_EQ(compare_interior(dst, k.N / 2, k.N / 2, [&](int x, int y) {
                              return double(finish(at(acc, x, y), at(src, x, y), k.offset, d, mode, depth == CV_8U, top));
                          }), 0);
            }
    // Fixed filters: the weighted lowpass, the 1-2-1 lowpass and the sharpen.
    for (int depth : {CV_8U, CV_16U}) {
        cv::Mat src = random_image(depth, 30, 41, 0, depth == CV_8U ? 256 : 65536, 77);
        cv::Mat dst(src.size(), src.type(), cv::Scalar(0));
        view vs(src), vd(dst);
        const bool is8 = depth == CV_8U;
        const int64_t top = is8 ? 255 : 65535;
        // The argument 5 is the centre weight; with eight neighbours of weight 1 the divisor
        // becomes 13. As it is positive, the is8 flag passed to finish makes no difference here.
        ASSERT_EQ(qvip8_3x3lowpass(nullptr, &vs.img, &vd.img, 5), 0);
        cv::Mat acc = correlate(src, {1, 1, 1, 1, 5, 1, 1, 1, 1}, 3);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return double(finish(at(acc, x, y), 0, 0, 13, 0, false, top)); }), 0);
        ASSERT_EQ(qvip8_3x3lowpassf(nullptr, &vs.img, &vd.img), 0);
        acc = correlate(src, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 3);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return double(finish(at(acc, x, y), 0, 0, 16, 0, true, top)); }), 0);
        // The weights add up to 1, so no division is needed, only clamping. A centre of 200 among
        // neighbours of 100 gives 1000 - 400 = 600, stored as 255 in an 8-bit image.
        ASSERT_EQ(qvip8_3x3sharpenl(nullptr, &vs.img, &vd.img), 0);
        acc = correlate(src, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 3);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return double(finish(at(acc, x, y), 0, 0, 0, 0, is8, top)); }), 0);
    }
}

TEST(SpatialOpenCV, RealConvolutionOnFloatImages)
{
    for (int N : {3, 5, 7})
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << "N " << N << " mode " << mode);
            cv::Mat src = random_image(CV_32F, 30, 37, -1, 1, N + mode);
            cv::Mat dst(src.size(), src.type(), cv::Scalar(0));
            std::vector<float> coef(static_cast<size_t>(N * N));
            cv::Mat k(N, N, CV_64F);
            // The weights run from -0.9 to 1.1. The chained assignment stores the rounded float in
            // coef first and copies that value into k, so both sides use identical coefficients.
            for (int i = 0; i < N * N; ++i) k.at<double>(i / N, i % N) = coef[i] = 0.25f * float((i * 7) % 9) - 0.9f;
            view vs(src), vd(dst);
            const double offset = 0.3, divisor = 1.7;
            ASSERT_EQ(qvip8_NxNconvolvef(nullptr, &vs.img, &vd.img, N, coef.data(), offset, divisor, mode), 0);
            cv::Mat s64, acc;
            src.convertTo(s64, CV_64F);
            cv::filter2D(s64, acc, CV_64F, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
            EXPECT_EQ(compare_interior(dst, N / 2, N / 2, [&](int x, int y) {
                          const double g = (at(acc, x, y) + offset) / divisor;
                          // The half is added away from zero even though the result stays real,
                          // and nothing is clamped. For g = -0.4 the value is -0.9, or 0.9 when
                          // mode bit 1 asks for the absolute value.
                          double v = g >= 0 ? g + 0.5 : ((mode & 1) ? 0.5 - g : g - 0.5);
                          if (mode & 2) v = at(src, x, y) - v;
                          return v;
                      }, 1e-5), 0);
        }
}

namespace {

// Maps a direction with vertical part a (up positive) and horizontal part b to eight sectors of 45
// degrees, counted anticlockwise from 0 at the right. (3, 3) gives 1, (3, -3) gives 3 and (-3, 3)
// gives 7.
int octant(int a, int b)
{
    // Handled first to avoid dividing by zero. A zero vector also ends here and yields 6.
    if (b == 0) return a > 0 ? 2 : 6;
    const double r = double(a) / b;
    // The limits are the tangents of 22.5 and 67.5 degrees, the edges between neighbouring
    // sectors.
    if (std::fabs(r) < 0.41421356) return b > 0 ? 0 : 4;
    if (std::fabs(r) > 2.41421356) return a > 0 ? 2 : 6;
    if (r > 0) return a > 0 ? 1 : 5;
    return a > 0 ? 3 : 7;
}

// Compresses a strength from 0 to n - 1 onto 0 to 31 logarithmically. Five bits leave room for the
// 3-bit direction: 31 << 3 | 7 is 255.
int logcode(int s, int n) { return static_cast<int>(31.0 * std::log(s + 1.0) / std::log(double(n)) + 0.5); }

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

TEST(SpatialOpenCV, SobelKirschAndRoberts)
{
    cv::Mat src = random_image(CV_8U, 36, 47, 0, 256, 5);
    // Smooth areas next to sharp ones: every strength range occurs.
    cv::GaussianBlur(src(cv::Rect(0, 0, 20, 36)), src(cv::Rect(0, 0, 20, 36)), cv::Size(5, 5), 2);
    cv::Mat dx, dy;
    // Sobel sums of 8-bit pixels reach 1020 in either sign, so a signed 16-bit result holds them
    // without saturation.
    cv::Sobel(src, dx, CV_16S, 1, 0, 3);
    cv::Sobel(src, dy, CV_16S, 0, 1, 3);
    std::vector<cv::Mat> kir(8);
    // Neighbours as x, y pairs, clockwise from the top left. Mask k puts 5 on three consecutive
    // entries starting at k: mask 0 is the top row and mask 2 the right column.
    const int ring[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    for (int k = 0; k < 8; ++k) {
        // Three weights of 5 and five of -3 cancel, so flat areas give 0 in all eight masks.
        cv::Mat m(3, 3, CV_32F, cv::Scalar(-3));
        m.at<float>(1, 1) = 0;
        for (int j = 0; j < 3; ++j) m.at<float>(ring[(k + j) & 7][1], ring[(k + j) & 7][0]) = 5;
        cv::filter2D(src, kir[k], CV_32F, m, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    }
    cv::Mat r1, r2;
    // With the anchor at (1, 0), the block covers columns x - 1 and x and rows y and y + 1. r1 is
    // then pixel (x, y) minus (x - 1, y + 1), and r2 is pixel (x, y + 1) minus (x - 1, y).
    const cv::Mat k1 = (cv::Mat_<float>(2, 2) << 0, 1, -1, 0), k2 = (cv::Mat_<float>(2, 2) << -1, 0, 0, 1);
    cv::filter2D(src, r1, CV_32F, k1, cv::Point(1, 0), 0, cv::BORDER_CONSTANT);
    cv::filter2D(src, r2, CV_32F, k2, cv::Point(1, 0), 0, cv::BORDER_CONSTANT);
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        cv::Mat dst(src.size(), CV_8U, cv::Scalar(0));
        view vs(src), vd(dst);
        // Applies the output mode to a strength: 0 gives the scaled strength, 1 the centre minus
        // it, 3 the raw strength capped at 255, and 2 the log code combined with the direction.
        auto finish_mode = [&](int s, int c, int m0, int m1, int n, int dir) {
            if (mode == 0) return double(m0);
            if (mode == 1) return double(clamp255(c - m1));
            if (mode == 3) return double(std::min(255, s));
            const int code = logcode(s, n);
            // A code of 0 drops the direction, so flat areas come out as plain 0.
            return double(code ? (code << 3) | dir : 0);
        };
        ASSERT_EQ(qvip8_3x3sobel(nullptr, &vs.img, &vd.img, mode), 0);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) {
                      // Image rows count downwards, so dy is negated to make an upward rise
                      // positive, as octant expects.
                      const int gx = int(at(dx, x, y)), gy = -int(at(dy, x, y));
                      const int m = int(std::sqrt(double(gx * gx + gy * gy)) + 0.5);
                      // Scales with rounding so that 1140, the largest rounded magnitude 8-bit
                      // pixels can produce (1020 along one axis with 510 along the other), becomes
                      // 255. A magnitude of 100 becomes 26070 / 1140 = 22.
                      const int m0 = (m * 255 + 570) / 1140;
                      return finish_mode(m, int(at(src, x, y)), m0, m0, 1141, octant(gy, gx));
                  }), 0);
        ASSERT_EQ(qvip8_3x3sobela(nullptr, &vs.img, &vd.img, mode), 0);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) {
                      const int gx = int(at(dx, x, y)), gy = -int(at(dy, x, y));
                      // The sum of absolute values peaks at 1530, which explains both the division
                      // by 6 to reach 255 and the log base count of 1531.
                      const int s = std::abs(gx) + std::abs(gy);
                      return finish_mode(s, int(at(src, x, y)), s / 6, s / 6, 1531, octant(gy, gx));
                  }), 0);
        ASSERT_EQ(qvip8_2x2roberts(nullptr, &vs.img, &vd.img, mode), 0);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) {
                      const int d1 = int(at(r1, x, y)), d2 = int(at(r2, x, y));
                      const int s = std::abs(d1) + std::abs(d2);
                      // The centre is the lower right pixel of the block, not the anchor. The two
                      // differences lie on diagonals, so the sector is turned back by one: r1
                      // alone and positive gives 2 - 1 = 1, towards the upper right.
                      return finish_mode(s, int(at(src, x, y + 1)), s >> 1, s / 2, 511, (octant(d1, d2) - 1) & 7);
                  }), 0);
        ASSERT_EQ(qvip8_3x3kirsch(nullptr, &vs.img, &vd.img, mode), 0);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) {
                      int t = int(at(kir[0], x, y)), best = 0;
                      for (int k = 1; k < 8; ++k)
                          if (int(at(kir[k], x, y)) > t) {
                              t = int(at(kir[k], x, y));
                              best = k;
                          }
                      t = std::max(t, 0);
                      if (mode == 2) {
                          // Unlike logcode, this truncates without adding a half: t = 100 gives
                          // 17.34, hence 17.
                          const int code = int(std::log(t + 1.0) * 31 / 8.24957515);
                          // Mask numbers run clockwise from the top while sectors run
                          // anticlockwise from the right. Mask 0 therefore maps to 2 and mask 3 to
                          // 7.
                          return double(code ? (code << 3) | ((2 - best) & 7) : 0);
                      }
                      // The largest response is 15 * 255, so dividing by 15 fits it into 8 bits.
                      // The zero passed for n is never used, since mode 2 has already returned.
                      return finish_mode(t, int(at(src, x, y)), t / 15, t / 15, 0, 0);
                  }), 0);
    }
}

TEST(SpatialOpenCV, RanksAndMedians)
{
    for (int depth : {CV_8U, CV_16U}) {
        SCOPED_TRACE(depth);
        cv::Mat src = random_image(depth, 33, 70, 0, depth == CV_8U ? 256 : 65536, 9);
        cv::Mat dst(src.size(), src.type(), cv::Scalar(0)), ref;
        view vs(src), vd(dst);
        // A full 3x3 kernel makes erosion the window minimum and dilation the window maximum, the
        // lowest and highest ranks.
        const cv::Mat k3 = cv::Mat::ones(3, 3, CV_8U);
        ASSERT_EQ(qvip8_3x3ranklow(nullptr, &vs.img, &vd.img), 0);
        cv::erode(src, ref, k3);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return at(ref, x, y); }), 0);
        ASSERT_EQ(qvip8_3x3rankhigh(nullptr, &vs.img, &vd.img), 0);
        cv::dilate(src, ref, k3);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return at(ref, x, y); }), 0);
        ASSERT_EQ(qvip8_3x3median(nullptr, &vs.img, &vd.img), 0);
        cv::medianBlur(src, ref, 3);
        EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return at(ref, x, y); }), 0);
    }
}

TEST(SpatialOpenCV, DynamicThresholdAndContrastInversion)
{
    for (int depth : {CV_8U, CV_16U})
        for (int N : {3, 5, 9}) {
            SCOPED_TRACE(testing::Message() << depth << " N " << N);
            cv::Mat src = random_image(depth, 31, 44, 0, depth == CV_8U ? 256 : 65536, N);
            cv::Mat dst(src.size(), src.type(), cv::Scalar(0)), S, Q;
            view vs(src), vd(dst);
            // Normalisation is off, so S holds the plain window sum and Q the sum of squares. Both
            // stay exact in double, even for 81 squared 16-bit values.
            cv::boxFilter(src, S, CV_64F, cv::Size(N, N), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
            cv::sqrBoxFilter(src, Q, CV_64F, cv::Size(N, N), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
            const uint64_t nn = uint64_t(N) * N;
            const uint32_t max = depth == CV_8U ? 255 : 65535;
            ASSERT_EQ(qvip8_NxNdynthreshold(nullptr, &vs.img, &vd.img, N, 85, 110, 17), 0);
            EXPECT_EQ(compare_interior(dst, N / 2, N / 2, [&](int x, int y) {
                          const uint64_t s = uint64_t(at(S, x, y));
                          // The limits are 85 and 110 percent of the mean, truncated after each of
                          // two divisions, so the order must be kept. A 3x3 sum of 900 gives 85
                          // and 110; both limits count as inside and yield 17, anything else max -
                          // 17.
                          const uint64_t lo = (85 * s / nn) / 100, hi = (110 * s / nn) / 100;
                          const uint64_t c = uint64_t(at(src, x, y));
                          return double(lo <= c && c <= hi ? 17 : max - 17);
                      }), 0);
            ASSERT_EQ(qvip8_NxNcontrastinvert(nullptr, &vs.img, &vd.img, N), 0);
            EXPECT_EQ(compare_interior(dst, N / 2, N / 2, [&](int x, int y) {
                          const int64_t s = int64_t(at(S, x, y)), q = int64_t(at(Q, x, y));
                          const int64_t m = (s + int64_t(nn / 2)) / int64_t(nn);
                          // Expands the sum of (p - m) squared over the window, using the rounded
                          // mean m. Integer arithmetic keeps it exact.
                          const int64_t V = q - 2 * m * s + int64_t(nn) * m * m;
                          const int64_t sd = int64_t(std::sqrt(double((V + int64_t(nn / 2)) / int64_t(nn))) + 0.5);
                          // The result is the mean divided by the deviation, rounded: m = 100 and
                          // sd = 30 give 115 / 30 = 3. A window with zero deviation keeps its
                          // mean, which also avoids a division by zero.
                          const int64_t r = sd ? (m + sd / 2) / sd : m;
                          return double(std::min<int64_t>(r, max));
                      }), 0);
        }
}

TEST(SpatialOpenCV, Morphology)
{
    // A binary image with a clear band of 8 pixels: no placement near the
    // edges sees anything, so every pixel can be compared.
    cv::Mat noise = random_image(CV_8U, 48, 64, 0, 256, 3), src(48, 64, CV_8U, cv::Scalar(0));
    // The comparison yields 255 or 0, so the source is strictly binary and can be combined bitwise
    // further down.
    cv::Mat inner = noise(cv::Rect(8, 8, 48, 32)) > 90;
    inner.copyTo(src(cv::Rect(8, 8, 48, 32)));
    const uint8_t M = QVMORPH_MEMBER, O = QVMORPH_ORIGIN;
    // Elements are n x n flag arrays stored row by row. Without an origin flag the centre n / 2 is
    // used. The 4x4 element marks its origin at column 1, row 1, and is not its own reflection.
    struct element {
        int n;
        std::vector<uint8_t> se;
        bool symmetric;
    };
    const std::vector<element> elements = {
        {3, std::vector<uint8_t>(9, M), true},
        {3, {0, M, 0, M, M, M, 0, M, 0}, true},
        {5, {0, M, M, M, 0, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, 0, M, M, M, 0}, true},
        {4, {M, M, 0, 0, M, M | O, M, 0, 0, M, M, 0, 0, 0, M, 0}, false},
    };
    for (size_t ei = 0; ei < elements.size(); ++ei) {
        const element &e = elements[ei];
        SCOPED_TRACE(ei);
        cv::Mat kernel(e.n, e.n, CV_8U, cv::Scalar(0));
        cv::Point anchor(e.n / 2, e.n / 2);
        for (int i = 0; i < e.n * e.n; ++i) {
            if (e.se[i] & M) kernel.at<uint8_t>(i / e.n, i % e.n) = 1;
            if (e.se[i] & O) anchor = cv::Point(i % e.n, i / e.n);
        }
        cv::Mat dst(src.size(), CV_8U), ref;
        view vs(src), vd(dst);
        // The library writes 128 for set pixels while OpenCV keeps 255, so only set or clear is
        // taken from the reference.
        auto check = [&](const cv::Mat &want, int margin = 0) {
            return compare_interior(dst, margin, margin, [&](int x, int y) { return at(want, x, y) ? 128.0 : 0.0; });
        };
        // Non-negative returns are accepted here; only a negative one counts as failure.
        ASSERT_GE(qvip8_morperode(nullptr, &vs.img, &vd.img, e.se.data(), e.n, 0, 10, nullptr), 0);
        cv::erode(src, ref, kernel, anchor);
        EXPECT_EQ(check(ref), 0);
        // T = 4: the source without the eroded pixels.
        ASSERT_GE(qvip8_morperode(nullptr, &vs.img, &vd.img, e.se.data(), e.n, 0, 4, nullptr), 0);
        EXPECT_EQ(check(src & ~ref), 0);
        ASSERT_GE(qvip8_morpdilate(nullptr, &vs.img, &vd.img, e.se.data(), e.n, 0, 10, nullptr), 0);
        cv::dilate(src, ref, kernel, anchor);
        EXPECT_EQ(check(ref), 0);
        // OpenCV uses the same unreflected kernel for both steps of an opening or closing. That
        // equals the set operation only if the element is symmetric about its origin.
        if (e.symmetric) {
            ASSERT_GE(qvip8_morpopen(nullptr, &vs.img, &vd.img, e.se.data(), e.n, 0, 10, nullptr), 0);
            cv::morphologyEx(src, ref, cv::MORPH_OPEN, kernel, anchor);
            EXPECT_EQ(check(ref), 0);
            ASSERT_GE(qvip8_morpclose(nullptr, &vs.img, &vd.img, e.se.data(), e.n, 0, 10, nullptr), 0);
            cv::morphologyEx(src, ref, cv::MORPH_CLOSE, kernel, anchor);
            // Corner pixels no placement of the origins examined can cover stay set.
            EXPECT_EQ(check(ref, e.n / 2), 0);
        }
    }
    // Hit-or-miss: an isolated-corner pattern.
    const uint8_t X = QVMORPH_MISS;
    // Matches an upper left corner: the pixel, its right and its lower neighbour are set, while
    // the left, upper and upper left ones are clear. Entries of 0 match either state.
    const std::vector<uint8_t> hm = {X, X, 0, X, M, M, 0, M, 0};
    // The same pattern in OpenCV's notation, where 1 must be set, -1 must be clear and 0 is
    // ignored.
    cv::Mat kernel = (cv::Mat_<int>(3, 3) << -1, -1, 0, -1, 1, 1, 0, 1, 0), ref;
    cv::Mat dst(src.size(), CV_8U);
    view vs(src), vd(dst);
    ASSERT_GE(qvip8_morphitmiss(nullptr, &vs.img, &vd.img, hm.data(), 3, 0, 10, nullptr), 0);
    cv::morphologyEx(src, ref, cv::MORPH_HITMISS, kernel);
    EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return at(ref, x, y) ? 128.0 : 0.0; }), 0);
    // 3x3 erosion and dilation.
    ASSERT_EQ(qvip8_morperode3x3(nullptr, &vs.img, &vd.img), 0);
    cv::erode(src, ref, cv::Mat::ones(3, 3, CV_8U));
    EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return at(ref, x, y) ? 128.0 : 0.0; }), 0);
    ASSERT_EQ(qvip8_morpdilate3x3(nullptr, &vs.img, &vd.img), 0);
    cv::dilate(src, ref, cv::Mat::ones(3, 3, CV_8U));
    EXPECT_EQ(compare_interior(dst, 1, 1, [&](int x, int y) { return at(ref, x, y) ? 128.0 : 0.0; }), 0);
}
