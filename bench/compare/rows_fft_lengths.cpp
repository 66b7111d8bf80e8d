// What a transform costs whatever its size, and at lengths past 2^17, against FFTW
// (single precision, loaded at run time from libfftw3f.so.3):
// - qvip8_fft of float images of 1 x 1, 17 x 9, 64 x 64 and 2048 x 2048 against
//   FFTW's real-to-complex 2-D plan of the same size (FFTW_MEASURE, planned once
//   outside the timing; FFTW_ESTIMATE at 2048 x 2048, whose measuring takes long), and
//   qvip8_ffti at the three short sizes against FFTW's complex-to-real plan;
// - pfmath_ffftN at long lengths (a prepared length, primes and products of primes
//   that take the chirp convolution) against FFTW's complex 1-D plan of the same
//   length (FFTW_ESTIMATE: measuring plans of long prime lengths takes minutes);
//   both repeated, so the tables each keeps are made once;
// - qvip8_fft of a 1 x 1048573 float image (its columns a prime length) against
//   FFTW's real-to-complex 1-D plan;
// - pfmath_ffft2 and pfmath_ffft2i at 2^17 and 2^20 against FFTW's complex plans.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fftw_entry.hpp"
#include "harness.hpp"
#include "qv_fft.h"
#include "qv_fft_ops.h"

namespace {
using bench::fftw;
using bench::keep;
using bench::fftw_estimate;
using bench::fftw_forward;
using bench::fftw_measure;

void add_image(int W, int H)
{
    const int Hc = H / 2 + 1;
    float *img = keep<float>(static_cast<size_t>(W) * H), *spectrum = keep<float>(2 * static_cast<size_t>(W) * Hc);
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) img[i] = static_cast<float>((i * 2654435761u >> 8) & 255) / 255.0f;
    auto *qr = new qvimage(bench::wrap(img, W, H, static_cast<long>(W) * 4, QVIM_FLOAT, 0));
    auto *qs = new qvimage(bench::wrap(spectrum, W, Hc, static_cast<long>(W) * 8, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX));
    qr->data.use.minimum = 0.0f;
    qr->data.place.maximum = 1.0f;
    float *fin = keep<float>(static_cast<size_t>(W) * H), *fout = keep<float>(2 * static_cast<size_t>(W) * Hc);
    // FFTW's half plane along its last index, here y (the image transposed), as ours.
    void *plan = W == 1 ? fftw().plan_dft_r2c_1d(H, fin, fout, fftw_measure)
                        : fftw().plan_dft_r2c_2d(W, H, fin, fout, H * W > (1 << 20) ? fftw_estimate : fftw_measure);
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) fin[i] = img[i];
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    bench::add(
        "fft " + size + " float / fftw r2c", [qr, qs] { qvip8_fft(nullptr, qr, qs); },
        [plan] { fftw().execute(plan); });
}

// The inverse back to a float image of the same sizes against FFTW's complex-to-real 2-D
// plan; both overwrite their input, so each call starts from a copy (timed on both sides).
void add_inverse(int W, int H)
{
    const int Hc = H / 2 + 1;
    const size_t cn = 2 * static_cast<size_t>(W) * Hc;
    float *img = keep<float>(static_cast<size_t>(W) * H), *spectrum = keep<float>(cn), *spectrum0 = keep<float>(cn);
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) img[i] = static_cast<float>((i * 2654435761u >> 8) & 255) / 255.0f;
    auto *qr = new qvimage(bench::wrap(img, W, H, static_cast<long>(W) * 4, QVIM_FLOAT, 0));
    auto *qs = new qvimage(bench::wrap(spectrum, W, Hc, static_cast<long>(W) * 8, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX));
    qr->data.use.minimum = 0.0f;
    qr->data.place.maximum = 1.0f;
    qvip8_fft(nullptr, qr, qs);
    for (size_t i = 0; i < cn; ++i) spectrum0[i] = spectrum[i];
    float *cin = keep<float>(cn), *cin0 = keep<float>(cn), *cout = keep<float>(static_cast<size_t>(W) * H);
    void *plan = fftw().plan_dft_c2r_2d(W, H, cin, cout, fftw_measure);
    for (size_t i = 0; i < cn; ++i) cin0[i] = spectrum0[i];
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    bench::add(
        "ffti " + size + " to float / fftw c2r",
        [qr, qs, spectrum, spectrum0, cn] {
            for (size_t i = 0; i < cn; ++i) spectrum[i] = spectrum0[i];
            qvip8_ffti(nullptr, qs, qr, 0);
        },
        [plan, cin, cin0, cn] {
            for (size_t i = 0; i < cn; ++i) cin[i] = cin0[i];
            fftw().execute(plan);
        });
}

void add_length(int n)
{
    float *x = keep<float>(2 * static_cast<size_t>(n)), *y = keep<float>(2 * static_cast<size_t>(n));
    float *fx = keep<float>(2 * static_cast<size_t>(n)), *fy = keep<float>(2 * static_cast<size_t>(n));
    double *tw = keep<double>(pfmath_ffftNtwiddlesize(n) / sizeof(double));
    pfmath_ffftNtwiddle(tw, n);
    for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) x[i] = fx[i] = static_cast<float>((i * 40503u >> 4) & 1023) / 1024.0f;
    void *plan = fftw().plan_dft_1d(n, fx, fy, fftw_forward, fftw_estimate);
    bench::add(
        "ffftN " + std::to_string(n) + " / fftw c2c ESTIMATE", [x, y, n, tw] { pfmath_ffftN(x, y, n, tw); },
        [plan] { fftw().execute(plan); });
}

// pfmath_ffft2 and pfmath_ffft2i of 2^m values (the radix-2 path, in place, so each call
// gives back its input) against FFTW's complex 1-D plans forward and backward (out of
// place, its input left as it was).
void add_radix2(int m)
{
    const size_t n = size_t{1} << m;
    float *x = keep<float>(2 * n), *fx = keep<float>(2 * n), *fy = keep<float>(2 * n), *fz = keep<float>(2 * n);
    double *tw = keep<double>(pfmath_ffft2twiddlesize(m) / sizeof(double) + 1);
    pfmath_ffft2twiddle(tw, m);
    for (size_t i = 0; i < 2 * n; ++i) x[i] = fx[i] = static_cast<float>((i * 40503u >> 4) & 1023) / 1024.0f;
    void *fwd = fftw().plan_dft_1d(static_cast<int>(n), fx, fy, fftw_forward, fftw_estimate);
    void *bwd = fftw().plan_dft_1d(static_cast<int>(n), fy, fz, -fftw_forward, fftw_estimate);
    bench::add(
        "ffft2 and ffft2i 2^" + std::to_string(m) + " / fftw c2c ESTIMATE both ways",
        [x, m, tw] {
            pfmath_ffft2(x, m, tw);
            pfmath_ffft2i(x, m, tw);
        },
        [fwd, bwd] {
            fftw().execute(fwd);
            fftw().execute(bwd);
        });
}

}  // namespace

QV_COMPARE_ROWS
{
    for (const auto &s : {std::pair{1, 1}, std::pair{17, 9}, std::pair{64, 64}, std::pair{2048, 2048}})
        add_image(s.first, s.second);
    for (const auto &s : {std::pair{1, 1}, std::pair{17, 9}, std::pair{64, 64}}) add_inverse(s.first, s.second);
    // 131071 prime (a chirp of 2^18, the longest kept before), 131073 = 3 43691,
    // 519689 = 7^2 10607, 1042441 = 1021^2, 1048573 prime, 2^20 (prepared passes).
    for (int n : {131071, 131073, 519689, 1042441, 1048573, 1 << 20}) add_length(n);
    add_image(1, 1048573);
    // The radix-2 path past 2^16 (once double twiddle recurrences, now the prepared passes).
    for (int m : {17, 20}) add_radix2(m);
}
