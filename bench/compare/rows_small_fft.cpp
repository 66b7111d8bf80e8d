// The two-dimensional transform at the small sizes a program calls many times, against
// FFTW (single precision, loaded at run time from libfftw3f.so.3; real-to-complex and
// complex-to-real 2-D plans of the same sizes, FFTW_MEASURE, planned once outside the
// timing), beside the float rows of rows_fft_lengths.cpp:
// - qvip8_fft of 8-bit images (17 x 9, 64 x 64) against the plan with the 8-bit to float
//   conversion timed too, as a caller holding 8-bit pixels would run it;
// - qvip8_fft and qvip8_ffti of float images of 9 x 9, 15 x 17 and 31 x 31 (short general
//   lengths, several lines of each at once), the inverse starting from a copy of the
//   spectrum on both sides (both overwrite their input);
// - qvip8_fft of a 17 x 9 float window on padded rows (the rows not one run) into a
//   spectrum window on padded rows, against the plan on packed floats.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fftw_entry.hpp"
#include "harness.hpp"
#include "qv_fft_ops.h"

namespace {
using bench::fftw;
using bench::keep;
using bench::fftw_measure;

float value(size_t i) { return static_cast<float>((i * 2654435761u >> 8) & 255) / 255.0f; }

// An 8-bit image through qvip8_fft, against the u8 to float conversion and the plan.
void add_u8(int W, int H)
{
    const int Hc = H / 2 + 1;
    const size_t n = static_cast<size_t>(W) * H;
    unsigned char *img = keep<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) img[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    float *spectrum = keep<float>(2 * static_cast<size_t>(W) * Hc);
    auto *qr = new qvimage(bench::wrap(img, W, H, W, QVIM_UINT8, 8));
    auto *qs = new qvimage(bench::wrap(spectrum, W, Hc, static_cast<long>(W) * 8, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX));
    float *fin = keep<float>(n), *fout = keep<float>(2 * static_cast<size_t>(W) * Hc);
    void *plan = fftw().plan_dft_r2c_2d(H, W, fin, fout, fftw_measure);
    bench::add(
        "small fft " + std::to_string(W) + "x" + std::to_string(H) + " u8 / fftw r2c (u8 to float timed)",
        [qr, qs] { qvip8_fft(nullptr, qr, qs); },
        [plan, img, fin, n] {
            for (size_t i = 0; i < n; ++i) fin[i] = img[i];
            fftw().execute(plan);
        });
}

// qvip8_fft and qvip8_ffti of a float image against the plans both ways.
void add_float(int W, int H)
{
    const int Hc = H / 2 + 1;
    const size_t n = static_cast<size_t>(W) * H, cn = 2 * static_cast<size_t>(W) * Hc;
    float *img = keep<float>(n), *spectrum = keep<float>(cn), *spectrum0 = keep<float>(cn), *back = keep<float>(n);
    for (size_t i = 0; i < n; ++i) img[i] = value(i);
    auto *qr = new qvimage(bench::wrap(img, W, H, static_cast<long>(W) * 4, QVIM_FLOAT, 0));
    auto *qb = new qvimage(bench::wrap(back, W, H, static_cast<long>(W) * 4, QVIM_FLOAT, 0));
    auto *qs = new qvimage(bench::wrap(spectrum, W, Hc, static_cast<long>(W) * 8, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX));
    for (qvimage *q : {qr, qb}) {
        q->data.use.minimum = 0.0f;
        q->data.place.maximum = 1.0f;
    }
    qvip8_fft(nullptr, qr, qs);
    for (size_t i = 0; i < cn; ++i) spectrum0[i] = spectrum[i];
    float *fin = keep<float>(n), *fout = keep<float>(cn), *cin = keep<float>(cn), *cin0 = keep<float>(cn),
          *cout = keep<float>(n);
    // FFTW's half plane along its last index, here y (the image transposed), as ours.
    void *fwd = fftw().plan_dft_r2c_2d(W, H, fin, fout, fftw_measure);
    void *inv = fftw().plan_dft_c2r_2d(W, H, cin, cout, fftw_measure);
    for (size_t i = 0; i < n; ++i) fin[i] = img[i];
    fftw().execute(fwd);
    for (size_t i = 0; i < cn; ++i) cin0[i] = fout[i];
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    bench::add(
        "small fft " + size + " float / fftw r2c", [qr, qs] { qvip8_fft(nullptr, qr, qs); },
        [fwd] { fftw().execute(fwd); });
    bench::add(
        "small ffti " + size + " to float / fftw c2r",
        [qs, qb, spectrum, spectrum0, cn] {
            for (size_t i = 0; i < cn; ++i) spectrum[i] = spectrum0[i];
            qvip8_ffti(nullptr, qs, qb, 0);
        },
        [inv, cin, cin0, cn] {
            for (size_t i = 0; i < cn; ++i) cin[i] = cin0[i];
            fftw().execute(inv);
        });
}

// A 17 x 9 window of padded float rows into a spectrum window of padded rows.
void add_padded()
{
    constexpr int W = 17, H = 9, Hc = H / 2 + 1, RW = W + 3, SW = W + 2;
    float *img = keep<float>(static_cast<size_t>(RW) * H), *spectrum = keep<float>(2 * static_cast<size_t>(SW) * (Hc + 1));
    for (size_t i = 0; i < static_cast<size_t>(RW) * H; ++i) img[i] = value(i);
    auto *qr = new qvimage(bench::window(bench::wrap(img, RW, H, RW * 4, QVIM_FLOAT, 0), 2, 0, 2 + W, H));
    auto *qs = new qvimage(
        bench::window(bench::wrap(spectrum, SW, Hc + 1, SW * 8, QVIM_FLOAT, 0, 2, QVIM_HINT_COMPLEX), 1, 1, 1 + W, 1 + Hc));
    qr->data.use.minimum = 0.0f;
    qr->data.place.maximum = 1.0f;
    float *fin = keep<float>(static_cast<size_t>(W) * H), *fout = keep<float>(2 * static_cast<size_t>(W) * Hc);
    void *plan = fftw().plan_dft_r2c_2d(W, H, fin, fout, fftw_measure);
    for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) fin[i] = value(i);
    bench::add(
        "small fft 17x9 float padded windows / fftw r2c", [qr, qs] { qvip8_fft(nullptr, qr, qs); },
        [plan] { fftw().execute(plan); });
}

}  // namespace

QV_COMPARE_ROWS
{
    for (const auto &s : {std::pair{17, 9}, std::pair{64, 64}}) add_u8(s.first, s.second);
    for (const auto &s : {std::pair{9, 9}, std::pair{15, 17}, std::pair{31, 31}}) add_float(s.first, s.second);
    add_padded();
}
