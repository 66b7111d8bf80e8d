// Two-dimensional transform of a 512 x 512 float window into its half-plane
// spectrum, against cv::dft of the same window (packed real output); and the
// normalised correlation profile of a 32 x 32 template over a 512 x 512 8-bit
// search image, against cv::matchTemplate TM_CCOEFF_NORMED.
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_correlation.h"
#include "qv_fft_ops.h"

namespace {
constexpr int N = 512, T = 32;
}  // namespace

QV_COMPARE_ROWS
{
    static cv::Mat f(N, N, CV_32FC1), spectrum(N / 2 + 1, N, CV_32FC2), out;
    cv::randu(f, 0.0f, 1.0f);
    static qvimage qf = bench::wrap(f.data, N, N, f.step[0], QVIM_FLOAT, 0),
                   qs = bench::wrap(spectrum.data, N, N / 2 + 1, spectrum.step[0], QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX);
    qf.data.use.minimum = 0.0f;
    qf.data.place.maximum = 1.0f;
    bench::add("fft 512x512 float / dft", [] { qvip8_fft(nullptr, &qf, &qs); }, [] { cv::dft(f, out); });

    static cv::Mat s(N, N, CV_8UC1), t, prof(N, N, CV_32FC1), ref;
    cv::randu(s, 0, 256);
    t = s(cv::Rect(200, 100, T, T)).clone();
    static qvimage qsearch = bench::wrap(s.data, N, N, s.step[0], QVIM_UINT8, 8),
                   qt = bench::wrap(t.data, T, T, t.step[0], QVIM_UINT8, 8),
                   qp = bench::wrap(prof.data, N, N, prof.step[0], QVIM_FLOAT, 0);
    qp.data.use.minimum = 0.0f;
    qp.data.place.maximum = 1.0f;
    bench::add(
        "correlateprof 'n' 512x512 u8, 32x32 / matchTemplate CCOEFF_NORMED",
        [] { qvip8_correlateprof(nullptr, &qt, &qsearch, &qp, 1, 1, 'n'); },
        [] { cv::matchTemplate(s, t, ref, cv::TM_CCOEFF_NORMED); },
        [] {
            for (int ky = 0; ky < ref.rows; ky += 7)
                for (int kx = 0; kx < ref.cols; kx += 5) {
                    const double r = ref.at<float>(ky, kx);
                    if (std::fabs(prof.at<float>((T - 1) / 2 + ky, T / 2 + kx) - r * r) > 1e-3) return false;
                }
            return true;
        });
}
