// Single-precision Fourier transforms: an in-place radix-2 complex FFT with double
// twiddle recurrences, a real-input FFT through a half-length complex FFT, and a
// direct O(n^2) DFT for other lengths.
#include "qv_fft.h"

#include <cmath>
#include <cstring>

#include "primitives/element_types.hpp"

namespace {

constexpr double pi = 3.14159265358979323846;

// Radix-2 lengths the routines accept: 2^1 .. 2^40 complex values.
inline bool radix2_ok(int m) { return m > 0 && m <= 40; }

void bit_reverse(float *d, size_t n)
{
    // j runs through the bit-reversed counterparts of i; each pair is swapped once.
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i < j) {
            float r = d[2 * i], m = d[2 * i + 1];
            d[2 * i] = d[2 * j];
            d[2 * i + 1] = d[2 * j + 1];
            d[2 * j] = r;
            d[2 * j + 1] = m;
        }
        size_t bit = n >> 1;
        while (bit && (j & bit)) { j ^= bit; bit >>= 1; }
        j |= bit;
    }
}

// X[k] = sum x[j] e^(+2 pi i jk/N). For stage s (half span h = 2^(s-1)) the twiddle of
// butterfly offset j is e^(i pi j/h), advanced from (1, 0) by complex multiplication with
// (cos(pi/h), sin(pi/h)) in double. Each butterfly forms t = q w in double, rounds it to
// float, and sets q = p - t, p = p + t in float. The twiddles of a run of offsets are
// produced first (in the order of the recurrence, so their values do not change) and then
// applied block by block, which keeps the inner loop on contiguous data.
void radix2(float *d, int m, const double *tw)
{
    constexpr size_t run = 256;
    double wbuf[2 * run];
    const size_t n = size_t{1} << m;
    bit_reverse(d, n);
    for (int s = 1; s <= m; ++s) {
        const size_t h = size_t{1} << (s - 1), le = h << 1;
        const double cr = tw[s], ci = tw[m + 1 + s];
        double wr = 1.0, wi = 0.0;
        for (size_t j0 = 0; j0 < h; j0 += run) {
            const size_t jn = h - j0 < run ? h - j0 : run;
            for (size_t j = 0; j < jn; ++j) {
                wbuf[2 * j] = wr;
                wbuf[2 * j + 1] = wi;
                const double t = wr;
                wr = t * cr - wi * ci;
                wi = t * ci + wi * cr;
            }
            for (size_t b = j0; b < n; b += le) {
                float *a = d + 2 * b, *q = d + 2 * (b + h);
                for (size_t j = 0; j < jn; ++j) {
                    const double qr = q[2 * j], qi = q[2 * j + 1];
                    const double vr = wbuf[2 * j], vi = wbuf[2 * j + 1];
                    const float tr = static_cast<float>(qr * vr - qi * vi);
                    const float ti = static_cast<float>(qr * vi + qi * vr);
                    q[2 * j] = a[2 * j] - tr;
                    q[2 * j + 1] = a[2 * j + 1] - ti;
                    a[2 * j] += tr;
                    a[2 * j + 1] += ti;
                }
            }
        }
    }
}

// The direct DFT from src into dst; `conj_input` reads the source conjugated, which the
// inverse uses instead of negating the caller's data.
template <bool ConjInput>
void direct_dft(const float *src, float *dst, int n, const double *tw)
{
    const size_t un = static_cast<size_t>(n);
    for (size_t k = 0; k < un; ++k) {
        float re = 0.0f, im = 0.0f;
        size_t idx = 0;   // (j k) mod n, stepped by k
        for (size_t j = 0; j < un; ++j) {
            const float c = static_cast<float>(tw[idx]);
            const float s = static_cast<float>(tw[un + idx]);
            const float xr = src[2 * j];
            const float xi = ConjInput ? -src[2 * j + 1] : src[2 * j + 1];
            re += xr * c - xi * s;
            im += xr * s + xi * c;
            idx += k;
            if (idx >= un) idx -= un;
        }
        dst[2 * k] = re;
        dst[2 * k + 1] = im;
    }
}

}  // namespace

QV_EXPORT size_t pfmath_ffft2twiddlesize(int m) { return m < -1 ? 0 : static_cast<size_t>(m + 1) * 16; }

QV_EXPORT void pfmath_ffft2twiddle(double *tw, int m)
{
    if (m <= 0) return;
    tw[0] = 0.0;
    tw[m + 1] = 0.0;
    for (int k = 0; k < m; ++k) {
        const double a = pi / std::ldexp(1.0, k);
        tw[1 + k] = std::cos(a);
        tw[m + 2 + k] = std::sin(a);
    }
}

QV_EXPORT void pfmath_ffft2(float *data, int m, const double *tw)
{
    if (!radix2_ok(m)) return;
    radix2(data, m, tw);
}

namespace {
void conjugate(float *data, size_t n)
{
    for (size_t i = 0; i < n; ++i) data[2 * i + 1] = -data[2 * i + 1];
}
void conjugate_scaled(float *data, size_t n)
{
    const float fn = static_cast<float>(n);
    for (size_t i = 0; i < n; ++i) {
        data[2 * i] = data[2 * i] / fn;
        data[2 * i + 1] = -data[2 * i + 1] / fn;
    }
}
}  // namespace

QV_EXPORT void pfmath_fftinvpreset(float *data, int n)
{
    if (n > 0) conjugate(data, static_cast<size_t>(n));
}

QV_EXPORT void pfmath_fftinvpostset(float *data, int n)
{
    if (n > 0) conjugate_scaled(data, static_cast<size_t>(n));
}

QV_EXPORT void pfmath_ffft2i(float *data, int m, const double *tw)
{
    if (!radix2_ok(m)) return;
    const size_t n = size_t{1} << m;
    conjugate(data, n);
    radix2(data, m, tw);
    conjugate_scaled(data, n);
}

// n = 2^m reals seen as n/2 complex values z[p] = (x[2p], x[2p+1]). The forward transform
// takes Z = FFT(z) and separates the spectra of the even and odd samples:
// X[p] = (Z[p] + conj Z[n/2-p]) / 2 + w^p (Z[p] - conj Z[n/2-p]) / (2i), w = e^(2 pi i/n),
// for p and its partner q = n/2 - p together; X[0] and X[n/2] share element 0. The inverse
// runs the same separation backwards (w conjugated, signs of the odd part flipped) and
// finishes with the inverse half-length transform.
QV_EXPORT void pfmath_ffft2real(float *data, int m, const double *tw, int inverse)
{
    if (m < 1 || m > 41) return;
    const size_t n = size_t{1} << m, half = n / 2;
    const double theta = (inverse ? -2.0 : 2.0) * pi / static_cast<double>(n);
    const double c2 = inverse ? 0.5 : -0.5;
    if (!inverse) pfmath_ffft2(data, m - 1, tw);
    const double sh = std::sin(0.5 * theta);
    const double wpr = -2.0 * sh * sh, wpi = std::sin(theta);
    double wr = 1.0 + wpr, wi = wpi;
    for (size_t p = 1, q = half - 1; p < q; ++p, --q) {
        float *a = data + 2 * p, *b = data + 2 * q;
        const double h1r = 0.5 * (a[0] + b[0]), h1i = 0.5 * (a[1] - b[1]);
        const double h2r = -c2 * (a[1] + b[1]), h2i = c2 * (a[0] - b[0]);
        a[0] = static_cast<float>(h1r + wr * h2r - wi * h2i);
        a[1] = static_cast<float>(h1i + wr * h2i + wi * h2r);
        b[0] = static_cast<float>(h1r - wr * h2r + wi * h2i);
        b[1] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
        const double t = wr;
        wr += t * wpr - wi * wpi;
        wi += wi * wpr + t * wpi;
    }
    const float r0 = data[0], i0 = data[1];
    if (!inverse) {
        data[0] = r0 + i0;
        data[1] = r0 - i0;
    } else {
        data[0] = 0.5f * (r0 + i0);
        data[1] = 0.5f * (r0 - i0);
        conjugate(data, half);
        pfmath_ffft2(data, m - 1, tw);
        conjugate_scaled(data, half);
    }
}

QV_EXPORT int pfmath_fftrealsize(int n) { return (n - (n & 1)) / 2 + 1; }

QV_EXPORT size_t pfmath_ffftNtwiddlesize(int n) { return n < 0 ? 0 : static_cast<size_t>(n) * 16; }

QV_EXPORT void pfmath_ffftNtwiddle(double *tw, int n)
{
    if (n < 1) return;
    for (int k = 0; k < n; ++k) {
        const double a = (2.0 * k) * pi / n;
        tw[k] = std::cos(a);
        tw[n + k] = -std::sin(a);
    }
}

QV_EXPORT void pfmath_ffftN(const float *src, float *dst, int n, const double *tw)
{
    if (n < 1) return;
    if (n == 1) {
        dst[0] = src[0];
        dst[1] = src[1];
        return;
    }
    direct_dft<false>(src, dst, n, tw);
}

// The inverse reads the source conjugated instead of negating it in place, so the
// caller's spectrum survives the call.
QV_EXPORT void pfmath_ffftNi(const float *src, float *dst, int n, const double *tw)
{
    if (n < 1) return;
    if (n == 1) {
        dst[0] = src[0];
        dst[1] = -src[1];
    } else {
        direct_dft<true>(src, dst, n, tw);
    }
    pfmath_fftinvpostset(dst, n);
}
