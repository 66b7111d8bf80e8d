// Two-dimensional transform of a 512 x 512 float window into its half-plane
// spectrum, against cv::dft of the same window (packed real output).
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "harness.hpp"
#include "qv_fft_ops.h"

namespace {
constexpr int N = 512;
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
}
