// Two-dimensional transform of a 512 x 512 float window into its half-plane
// spectrum, against cv::dft of the same window (packed real output); the same
// transform of a 512 x 512 8-bit image against FFTW's real-to-complex 2-D plan
// (FFTW_MEASURE, planned once outside the timing; FFTW loaded at run time from
// libfftw3f.so.3), once on floats already converted and once with the 8-bit to
// float conversion timed too; the inverses back to 8 bits (512 x 512) and to
// float (1000 x 1000) against FFTW's complex-to-real plans.
#include <dlfcn.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fftw_entry.hpp"
#include "harness.hpp"
#include "qv_fft_ops.h"

namespace {
using bench::fftw_api;
using bench::fftw_measure;
constexpr int N = 512;

// Our spectrum Z (exponent +i, centred, half plane in y) against FFTW's F of
// the transposed image (exponent -i, half plane in its last index, here y):
// for even W and H, Z(u, v) = F((W/2 - u) mod W, H/2 - v).
bool spectra_agree(const cv::Mat &ours, const float *fftw, int W, int H)
{
    const int Hc = H / 2 + 1;
    const std::complex<float> dc(fftw[0], fftw[1]);
    const double tol = 1e-5 * std::abs(dc) + 1e-3;
    for (int v = 0; v < Hc; ++v)
        for (int u = 0; u < W; ++u) {
            const float *z = ours.ptr<float>(v) + 2 * u;
            const int fx = (W / 2 - u + W) % W, fy = H / 2 - v;
            const float *f = fftw + 2 * (static_cast<size_t>(fx) * Hc + fy);
            if (std::abs(std::complex<float>(z[0], z[1]) - std::complex<float>(f[0], f[1])) > tol) return false;
        }
    return true;
}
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

    static fftw_api fftw;
    if (!fftw.plan_dft_r2c_2d || !fftw.plan_dft_c2r_2d || !fftw.execute) {
        std::fprintf(stderr, "FFTW (libfftw3f.so.3) not found\n");
        std::exit(1);
    }
    static cv::Mat g(N, N, CV_8UC1), gspec(N / 2 + 1, N, CV_32FC2);
    cv::randu(g, 0, 256);
    // FFTW reads the image transposed (x slow, y fast) so that its half plane
    // runs along y as ours does; the transposition is done once, untimed.
    static float *fin = static_cast<float *>(std::malloc(sizeof(float) * N * N)),
                 *fout = static_cast<float *>(std::malloc(sizeof(float) * 2 * N * (N / 2 + 1)));
    static void *fplan = fftw.plan_dft_r2c_2d(N, N, fin, fout, fftw_measure);
    for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y) fin[static_cast<size_t>(x) * N + y] = g.at<unsigned char>(y, x);
    static qvimage qg = bench::wrap(g.data, N, N, g.step[0], QVIM_UINT8, 8),
                   qgs = bench::wrap(gspec.data, N, N / 2 + 1, gspec.step[0], QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX);
    bench::add(
        "fft 512x512 u8 / fftw r2c MEASURE (float input)", [] { qvip8_fft(nullptr, &qg, &qgs); },
        [] { fftw.execute(fplan); }, [] { return spectra_agree(gspec, fout, N, N); });
    // The same with the conversion timed, as a caller holding 8-bit pixels
    // would run it: rows converted in place order into a plan of the image's
    // own orientation (its half plane along x; the layout differs, the work
    // is the same).
    static float *nin = static_cast<float *>(std::malloc(sizeof(float) * N * N)),
                 *nout = static_cast<float *>(std::malloc(sizeof(float) * 2 * N * (N / 2 + 1)));
    static void *nplan = fftw.plan_dft_r2c_2d(N, N, nin, nout, fftw_measure);
    bench::add(
        "fft 512x512 u8 / fftw r2c MEASURE (u8 to float timed)", [] { qvip8_fft(nullptr, &qg, &qgs); },
        [] {
            for (int y = 0; y < N; ++y) {
                const unsigned char *row = g.ptr<unsigned char>(y);
                float *to = nin + static_cast<size_t>(y) * N;
                for (int x = 0; x < N; ++x) to[x] = row[x];
            }
            fftw.execute(nplan);
        });

    // The inverse back to 8 bits, against FFTW's complex-to-real plan (float
    // output). Both overwrite their input, so each call starts from a copy of
    // the spectrum (timed on both sides).
    qvip8_fft(nullptr, &qg, &qgs);
    fftw.execute(fplan);
    static cv::Mat gback(N, N, CV_8UC1), spec0 = gspec.clone();
    static float *fspec0 = static_cast<float *>(std::malloc(sizeof(float) * 2 * N * (N / 2 + 1)));
    std::memcpy(fspec0, fout, sizeof(float) * 2 * N * (N / 2 + 1));
    static qvimage qgb = bench::wrap(gback.data, N, N, gback.step[0], QVIM_UINT8, 8);
    static float *cin = static_cast<float *>(std::malloc(sizeof(float) * 2 * N * (N / 2 + 1))),
                 *cout = static_cast<float *>(std::malloc(sizeof(float) * N * N));
    static void *iplan = fftw.plan_dft_c2r_2d(N, N, cin, cout, fftw_measure);
    bench::add(
        "ffti 512x512 to u8 / fftw c2r MEASURE (float output)",
        [] {
            spec0.copyTo(gspec);
            qvip8_ffti(nullptr, &qgs, &qgb, 0);
        },
        [] {
            std::memcpy(cin, fspec0, sizeof(float) * 2 * N * (N / 2 + 1));
            fftw.execute(iplan);
        });

    // The inverse of a 1000 x 1000 spectrum (1000 = 2^3 5^3: the mixed-radix
    // transforms in both directions) back to a float image, against FFTW's
    // complex-to-real plan; as above, each call starts from a copy.
    constexpr int M = 1000, Mc = M / 2 + 1;
    static cv::Mat h(M, M, CV_32FC1), hspec(Mc, M, CV_32FC2), hback(M, M, CV_32FC1), hspec0;
    cv::randu(h, 0.0f, 1.0f);
    static qvimage qh = bench::wrap(h.data, M, M, h.step[0], QVIM_FLOAT, 0),
                   qhs = bench::wrap(hspec.data, M, Mc, hspec.step[0], QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX),
                   qhb = bench::wrap(hback.data, M, M, hback.step[0], QVIM_FLOAT, 0);
    qh.data.use.minimum = 0.0f;
    qh.data.place.maximum = 1.0f;
    qhb.data.use.minimum = 0.0f;
    qhb.data.place.maximum = 1.0f;
    qvip8_fft(nullptr, &qh, &qhs);
    hspec0 = hspec.clone();
    static float *hin = static_cast<float *>(std::malloc(sizeof(float) * M * M)),
                 *hcin = static_cast<float *>(std::malloc(sizeof(float) * 2 * M * Mc)),
                 *hc0 = static_cast<float *>(std::malloc(sizeof(float) * 2 * M * Mc)),
                 *hout = static_cast<float *>(std::malloc(sizeof(float) * M * M));
    for (int x = 0; x < M; ++x)
        for (int y = 0; y < M; ++y) hin[static_cast<size_t>(x) * M + y] = h.at<float>(y, x);
    static void *hfplan = fftw.plan_dft_r2c_2d(M, M, hin, hcin, fftw_measure);
    for (int x = 0; x < M; ++x)  // the plan may have written over its input
        for (int y = 0; y < M; ++y) hin[static_cast<size_t>(x) * M + y] = h.at<float>(y, x);
    fftw.execute(hfplan);
    std::memcpy(hc0, hcin, sizeof(float) * 2 * M * Mc);
    static void *hiplan = fftw.plan_dft_c2r_2d(M, M, hcin, hout, fftw_measure);
    bench::add(
        "ffti 1000x1000 to float / fftw c2r MEASURE",
        [] {
            hspec0.copyTo(hspec);
            qvip8_ffti(nullptr, &qhs, &qhb, 0);
        },
        [] {
            std::memcpy(hcin, hc0, sizeof(float) * 2 * M * Mc);
            fftw.execute(hiplan);
        },
        [] {
            // Both give the image times M * M before scaling: FFTW unscaled,
            // ours divided by the lengths.
            for (int y = 0; y < M; ++y)
                for (int x = 0; x < M; ++x) {
                    const float a = hback.at<float>(y, x), b = hout[static_cast<size_t>(x) * M + y] / (M * M);
                    if (std::fabs(a - h.at<float>(y, x)) > 1e-4f || std::fabs(b - h.at<float>(y, x)) > 1e-4f)
                        return false;
                }
            return true;
        });
}
