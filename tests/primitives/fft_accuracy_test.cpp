// Accuracy of the one-dimensional transforms against a long-double DFT: the
// RMS error relative to the RMS of the exact spectrum stays below a bound
// pinned per length (twice the error of the plain radix-2 with double
// twiddle recurrences and of the direct DFT), for power-of-two lengths,
// lengths with small prime factors and primes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "qv_fft.h"

namespace {

double relative_rms(int n, bool inverse)
{
    using cl = std::complex<long double>;
    const long double pi = 3.141592653589793238462643383279L;
    std::vector<float> x(2 * static_cast<size_t>(n)), y(2 * static_cast<size_t>(n));
    uint32_t s = 12345u + static_cast<uint32_t>(n);
    for (float &v : x) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>((s >> 8) % 20000) / 10000.0f - 1.0f;
    }
    const bool p2 = (n & (n - 1)) == 0;
    // Exponent sign of the forward transform: +i on the radix-2 path, -i otherwise.
    const long double sign = (p2 ? 1 : -1) * (inverse ? -1 : 1);
    std::vector<double> tw;
    if (p2) {
        int m = 0;
        while ((1 << m) < n) ++m;
        tw.resize(pfmath_ffft2twiddlesize(m) / sizeof(double) + 1);
        pfmath_ffft2twiddle(tw.data(), m);
        y = x;
        if (inverse) pfmath_ffft2i(y.data(), m, tw.data());
        else pfmath_ffft2(y.data(), m, tw.data());
    } else {
        tw.resize(pfmath_ffftNtwiddlesize(n) / sizeof(double));
        pfmath_ffftNtwiddle(tw.data(), n);
        if (inverse) pfmath_ffftNi(x.data(), y.data(), n, tw.data());
        else pfmath_ffftN(x.data(), y.data(), n, tw.data());
    }
    // The exact spectrum, summed term by term in long double. The complex
    // products are written out (ac - bd, ad + bc: what the complex type
    // computes for finite values) on plain arrays so that the quadratic loop
    // stays cheap in unoptimised sanitizer builds; the root index j * k mod n
    // is stepped by k.
    std::vector<long double> root_re(static_cast<size_t>(n)), root_im(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const cl r = std::polar(1.0L, sign * 2 * pi * k / n);
        root_re[static_cast<size_t>(k)] = r.real();
        root_im[static_cast<size_t>(k)] = r.imag();
    }
    const float *xp = x.data(), *yp = y.data();
    const long double *rre = root_re.data(), *rim = root_im.data();
    long double err = 0, ref = 0;
    for (int k = 0; k < n; ++k) {
        long double acc_re = 0, acc_im = 0;
        int idx = 0;  // (j * k) % n
        for (int j = 0; j < n; ++j) {
            const long double a = xp[2 * j], b = xp[2 * j + 1], c = rre[idx], d = rim[idx];
            acc_re += a * c - b * d;
            acc_im += a * d + b * c;
            idx += k;
            if (idx >= n) idx -= n;
        }
        if (inverse) {
            acc_re /= n;
            acc_im /= n;
        }
        const long double e_re = acc_re - yp[2 * k], e_im = acc_im - yp[2 * k + 1];
        err += e_re * e_re + e_im * e_im;
        ref += acc_re * acc_re + acc_im * acc_im;
    }
    return static_cast<double>(std::sqrt(err / ref));
}

}  // namespace

TEST(FftAccuracy, RelativeRmsErrorPinnedPerLength)
{
    struct row { int n; double bound; };
    const row rows[] = {
        {8, 1.4e-7},   {64, 1.6e-7},  {256, 1.8e-7}, {1024, 2.0e-7}, {4096, 2.2e-7}, {6, 1.1e-7},
        {12, 2.2e-7},  {15, 1.9e-7},  {30, 2.5e-7},  {97, 3.5e-7},   {100, 3.8e-7},  {210, 5.4e-7},
        {480, 7.7e-7}, {1000, 1.1e-6}, {1009, 1.2e-6},
    };
    for (const row &r : rows) {
        EXPECT_LT(relative_rms(r.n, false), r.bound) << "forward, n = " << r.n;
        EXPECT_LT(relative_rms(r.n, true), r.bound) << "inverse, n = " << r.n;
    }
}

// Long general lengths against direct sums in double at a sample of bins
// (the whole sums would cost n^2; double's error there is some 10^-16 of the
// spectrum, far below float's): the RMS and the largest error over the
// sampled bins, relative to the RMS of the exact spectrum (by Parseval
// sqrt(sum |x|^2) forward, that over n for the inverse), stay within a bound
// that grows as log2 n, as a good FFT's error does: bins 0, 1, n/2, n - 1 and
// 20 spread over the rest, both directions. Lengths about each constant of
// the fast paths: the chirp's old upper end (2^15) and primes just past it,
// the prepared passes' old end (2^16, 65521 below it with a chirp of exactly
// 2^17, 65537 just past it with one of 131220 = 4 3^8 5), the longest kept
// tables (131071: a chirp of 2^18) and the first not kept (131101: 262440;
// passes of 390625 = 5^8), and composite lengths with a large prime factor
// (2 65521, 7 31 151 = 32767).
TEST(FftAccuracy, LongLengthsAtSampledBinsWithinLogBound)
{
    using ld = double;
    const ld pi = 3.14159265358979323846, eps = 1.0 / (1 << 23);
    for (int n : {32767, 32768, 32771, 65521, 65536, 65537, 131042, 131071, 131101, 390625}) {
        const size_t un = static_cast<size_t>(n);
        std::vector<float> x(2 * un), fwd(2 * un), inv(2 * un);
        uint32_t s = 777u + static_cast<uint32_t>(n);
        for (float &v : x) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<float>((s >> 8) % 20000) / 10000.0f - 1.0f;
        }
        std::vector<double> tw(pfmath_ffftNtwiddlesize(n) / sizeof(double));
        pfmath_ffftNtwiddle(tw.data(), n);
        pfmath_ffftN(x.data(), fwd.data(), n, tw.data());
        pfmath_ffftNi(x.data(), inv.data(), n, tw.data());
        // Roots e^(-2 pi i k/n); the inverse's are their conjugates.
        std::vector<ld> rre(un), rim(un);
        for (size_t k = 0; k < un; ++k) {
            const ld a = -2 * pi * static_cast<ld>(k) / n;
            rre[k] = std::cos(a);
            rim[k] = std::sin(a);
        }
        ld energy = 0;
        for (float v : x) energy += static_cast<ld>(v) * v;
        const ld rms[2] = {std::sqrt(energy), std::sqrt(energy) / n};
        ld sq[2] = {0, 0}, worst[2] = {0, 0};
        int bins = 0;
        for (int t = 0; t < 24; ++t, ++bins) {
            const size_t k = t == 0 ? 0 : t == 1 ? 1 : t == 2 ? un / 2 : t == 3 ? un - 1 : (static_cast<uint64_t>(t) * 2654435761u) % un;
            ld fr = 0, fi = 0, ir = 0, ii = 0;
            size_t idx = 0;  // j k mod n
            for (size_t j = 0; j < un; ++j) {
                const ld a = x[2 * j], b = x[2 * j + 1], c = rre[idx], d = rim[idx];
                fr += a * c - b * d;
                fi += a * d + b * c;
                ir += a * c + b * d;
                ii += b * c - a * d;
                idx += k;
                if (idx >= un) idx -= un;
            }
            const ld e[2] = {std::hypot(fr - fwd[2 * k], fi - fwd[2 * k + 1]) / rms[0],
                             std::hypot(ir / n - inv[2 * k], ii / n - inv[2 * k + 1]) / rms[1]};
            for (int d = 0; d < 2; ++d) {
                sq[d] += e[d] * e[d];
                worst[d] = std::max(worst[d], e[d]);
            }
        }
        const ld unit = eps * std::log2(static_cast<ld>(n));
        for (int d = 0; d < 2; ++d) {
            EXPECT_LT(static_cast<double>(std::sqrt(sq[d] / bins)), static_cast<double>(0.4 * unit))
                << (d ? "inverse" : "forward") << ", n = " << n;
            EXPECT_LT(static_cast<double>(worst[d]), static_cast<double>(unit)) << (d ? "inverse" : "forward") << ", n = " << n;
        }
    }
}
