// Template matching and Fourier transforms against OpenCV: matchTemplate's
// squared differences and normalised correlation coefficients give the
// absolute and normalised scores; dft of the centred window gives the
// spectrum (with bins mirrored on power-of-two axes, whose transforms use
// the +i exponent); dft of each pixel's sequence gives the time-frequency
// results.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "qv_correlation.h"
#include "qv_fft_ops.h"
#include "qv_image.h"
#include "qv_status.h"

namespace {

// An image record over a continuous OpenCV matrix (reals declared 0..1).
struct view {
    // Borrows the matrix memory, so the matrix must outlive the view; what the library writes
    // through this record shows up in the matrix.
    qvimage img{};
    view(cv::Mat &m)
    {
        const int depth = m.depth();
        const int type = depth == CV_8U ? 1 : depth == CV_16U ? 2 : depth == CV_32F ? 16 : 32;
        qvxy dims{m.cols, m.rows};
        // The record is made with a row step of 0, so the rows must follow each other without
        // gaps.
        EXPECT_TRUE(m.isContinuous());
        EXPECT_EQ(qvimage_memory(&img, m.data, &dims, 0, type, type == 1 ? 8 : type == 2 ? 16 : 0, m.channels(), 1, 0), 0);
        if (type >= 16) {
            img.data.use.minimum = 0.0f;
            img.data.place.maximum = 1.0f;
        }
    }
};

cv::Mat random_image(int type, int rows, int cols, double lo, double hi, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// A single bit is set when n & (n - 1) is 0: 16 & 15 = 0, but 12 & 11 = 8. One is excluded.
bool pow2(int n) { return n >= 2 && (n & (n - 1)) == 0; }

}  // namespace

TEST(CorrelationOpenCV, ScoresMatchTemplateMatching)
{
    for (int depth : {CV_8U, CV_32F})
        for (bool norm : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "depth " << depth << " norm " << norm);
            const double hi = depth == CV_8U ? 256 : 1;
            cv::Mat search = random_image(depth, 37, 45, 0, hi, 3), tmpl = random_image(depth, 7, 6, 0, hi, 4);
            cv::Mat ref;
            // The result has one entry for each place where the template fits wholly: 37 - 7 + 1 =
            // 31 rows and 45 - 6 + 1 = 40 columns.
            cv::matchTemplate(search, tmpl, ref, norm ? cv::TM_CCOEFF_NORMED : cv::TM_SQDIFF);
            const double max = depth == CV_8U ? 255.0 : 1.0, n = 7.0 * 6.0;
            // Squared differences are divided by their largest possible sum, 255 * 255 * 42 for
            // bytes, so a perfect match scores 1 and the worst 0. The coefficient is squared,
            // which drops its sign: -0.5 scores 0.25.
            auto score = [&](int kx, int ky) {
                const double r = ref.at<float>(ky, kx);
                return norm ? r * r : 1 - r / (max * max * n);
            };
            view s(search), t(tmpl);
            // The profile is asked for as reals and in the source's own depth; for real sources
            // both rounds use reals.
            for (int pdepth : {CV_32F, depth}) {
                cv::Mat prof(37, 45, pdepth, cv::Scalar(0));
                view p(prof);
                ASSERT_EQ(qvip8_correlateprof(nullptr, &t.img, &s.img, &p.img, 1, 1, norm ? 'n' : 0), 0);
                for (int ky = 0; ky < ref.rows; ++ky)
                    for (int kx = 0; kx < ref.cols; ++kx) {
                        // OpenCV indexes a score by the template's top left corner, the profile by
                        // a pixel inside it. Both offsets are 3 here, so the score for corner (0,
                        // 0) is at column 3, row 3.
                        const int y = (7 - 1) / 2 + ky, x = 6 / 2 + kx;
                        if (pdepth == CV_32F) {
                            // Rounding can lift a squared coefficient slightly above 1, hence the
                            // cap on the expected value.
                            ASSERT_NEAR(prof.at<float>(y, x), std::min(1.0, score(kx, ky)), 1e-4) << kx << "," << ky;
                        } else {
                            ASSERT_NEAR(prof.at<uint8_t>(y, x), std::clamp(score(kx, ky), 0.0, 1.0) * 255, 1.0)
                                << kx << "," << ky;
                        }
                    }
            }
            // The find list holds the N best scores.
            std::vector<double> all;
            for (int ky = 0; ky < ref.rows; ++ky)
                for (int kx = 0; kx < ref.cols; ++kx) all.push_back(score(kx, ky));
            // Ascending order matches the find list, whose last entry is the best: with 1240
            // scores, best[0] is compared with all[1235] and best[4] with all[1239].
            std::sort(all.begin(), all.end());
            qvcorrresult best[5];
            ASSERT_EQ(qvip8_correlatefind(nullptr, &t.img, &s.img, 1, 1, norm ? 'n' : 0, 5, best), 0);
            for (int i = 0; i < 5; ++i) {
                EXPECT_NEAR(best[i].score, all[all.size() - 5 + i], 1e-4) << i;
                // Found positions are template centres, half of 6 by 7 from the corner: x = 13.0,
                // y = 7.5 goes back to corner (10, 4). Looking up the score there checks that
                // position and score belong together.
                const int kx = static_cast<int>(best[i].x - 3.0), ky = static_cast<int>(best[i].y - 3.5);
                EXPECT_NEAR(score(kx, ky), best[i].score, 1e-4) << i;
            }
        }
}

TEST(FftOpenCV, SpectrumMatchesDft)
{
    struct size { int w, h; };
    // Covers both axes a power of two, neither, only the width and only the height, since each
    // axis chooses its bin order separately.
    for (const size &sz : {size{16, 16}, size{12, 10}, size{16, 9}, size{10, 8}, size{32, 6}}) {
        SCOPED_TRACE(::testing::Message() << sz.w << "x" << sz.h);
        cv::Mat real = random_image(CV_8U, sz.h, sz.w, 0, 256, sz.w * 7 + sz.h);
        cv::Mat centred(sz.h, sz.w, CV_64F);
        // Alternating signs move frequency zero by half of each axis. The height in the sum flips
        // all signs when it is odd: pixel (0, 0) is negated for height 9 but not for 16.
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x)
                centred.at<double>(y, x) = ((x + y + sz.h) & 1) ? -real.at<uint8_t>(y, x) : real.at<uint8_t>(y, x);
        cv::Mat ref;
        cv::dft(centred, ref, cv::DFT_COMPLEX_OUTPUT);
        // The input is real, so the remaining rows are conjugates of these and are not stored;
        // height 16 gives 9 rows, height 9 gives 5.
        const int hc = sz.h / 2 + 1;
        cv::Mat spectrum(hc, sz.w, CV_32FC2);
        view r(real), c(spectrum);
        ASSERT_EQ(qvip8_fft(nullptr, &r.img, &c.img), 0);
        // The tolerance scales with the largest magnitude in the spectrum, because bins near zero
        // carry rounding errors of the large ones.
        double peak = 0;
        for (int v = 0; v < sz.h; ++v)
            for (int u = 0; u < sz.w; ++u) peak = std::max(peak, std::abs(std::complex<double>(ref.at<cv::Vec2d>(v, u)[0], ref.at<cv::Vec2d>(v, u)[1])));
        for (int v = 0; v < hc; ++v)
            for (int u = 0; u < sz.w; ++u) {
                // On a power-of-two axis bin v is read from n - v, so 3 of 16 comes from 13; the
                // remainder maps bin 0 to itself.
                const int ov = pow2(sz.h) ? (sz.h - v) % sz.h : v, ou = pow2(sz.w) ? (sz.w - u) % sz.w : u;
                const cv::Vec2d want = ref.at<cv::Vec2d>(ov, ou);
                const cv::Vec2f got = spectrum.at<cv::Vec2f>(v, u);
                ASSERT_NEAR(got[0], want[0], 1e-4 * peak) << u << "," << v;
                ASSERT_NEAR(got[1], want[1], 1e-4 * peak) << u << "," << v;
            }
    }
}

TEST(FftOpenCV, TimeFrequencyMatchesDftOfEachSequence)
{
    for (int D : {8, 12}) {
        SCOPED_TRACE(D);
        // Bins 1 to K - 1 are searched, which leaves out the mean and, for these even lengths, the
        // bin at D / 2: 1 to 3 for D = 8, 1 to 5 for D = 12.
        const int W = 5, H = 4, K = (D + 1) / 2;
        cv::Mat seq = random_image(CV_8U, H * D, W, 0, 256, D);  // frame z is rows z*H .. z*H + H - 1
        qvimage3 s3;
        qvxyz dims{W, H, D};
        ASSERT_EQ(qvimage3_memory(&s3, seq.data, &dims, 0, 1, 8, 1, 1, 0), 0);
        cv::Mat res(H, W, CV_8U, cv::Scalar(0));
        view r(res);
        ASSERT_EQ(qvip8_timefreqanalysis(nullptr, &s3, &r.img, 'm'), 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                cv::Mat v(1, D, CV_64F), f;
                for (int z = 0; z < D; ++z) v.at<double>(0, z) = seq.at<uint8_t>(z * H + y, x);
                // No mirroring is needed here: for a real sequence the opposite exponent only
                // conjugates a bin, and its power stays the same.
                cv::dft(v, f, cv::DFT_COMPLEX_OUTPUT);
                int best = 1;
                double bv = -1;
                for (int k = 1; k < K; ++k) {
                    const cv::Vec2d z = f.at<cv::Vec2d>(0, k);
                    // The added 1 is the same for every bin, so it keeps their order but stops
                    // rounding noise from deciding between bins with almost no power.
                    const double p = z[0] * z[0] + 1 + z[1] * z[1];
                    // A later bin must be clearly stronger, so near ties stay with the lower
                    // frequency. Starting from -1 means bin 1 is accepted first.
                    if (p > bv * (1 + 1e-6)) {
                        bv = p;
                        best = k;
                    }
                }
                // Integer division scales the bin to a byte: bin 3 with K = 6 gives 765 / 6 = 127.
                EXPECT_EQ(res.at<uint8_t>(y, x), (255u * best) / K) << x << "," << y;
            }
    }
}
