/* One-dimensional Fourier transforms of single-precision data.
   Complex data are interleaved float pairs (re, im).
   Radix-2 path (2^m points, in place): forward X[k] = sum x[j] e^(+2 pi i jk/N), unscaled;
   the inverse divides by N. General path (any n, src into dst; mixed radix for lengths
   with small prime factors, direct sums otherwise): forward
   X[k] = sum x[j] e^(-2 pi i jk/n), unscaled; the inverse divides by n.
   Note the opposite exponent signs of the two forward transforms. */
#ifndef QV_FFT_H
#define QV_FFT_H

#include <stddef.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Radix-2 twiddles for 2^m points: 2 (m + 1) doubles; slot 1 + k = cos(pi / 2^k),
   slot m + 2 + k = sin(pi / 2^k), k = 0 .. m-1. Size in bytes, 0 when m < 0. */
QV_API size_t pfmath_ffft2twiddlesize(int m);
QV_API void pfmath_ffft2twiddle(double *tw, int m);
/* In-place complex FFT of 2^m values (m = 0 does nothing) and its inverse. */
QV_API void pfmath_ffft2(float *data, int m, const double *tw);
QV_API void pfmath_ffft2i(float *data, int m, const double *tw);
/* Real transform of 2^m floats in place (tw: the table for m - 1). Forward output:
   element 0 = (X[0], X[n/2]), elements 1 .. n/2-1 = X[1] .. X[n/2-1]. The inverse
   takes that packing back to the real sequence (scale included). */
QV_API void pfmath_ffft2real(float *data, int m, const double *tw, int inverse);
/* Number of complex outputs of the real transform of n values: n/2 + 1 (n rounded down to even). */
QV_API int pfmath_fftrealsize(int n);
/* Negates the imaginary parts of n complex values. */
QV_API void pfmath_fftinvpreset(float *data, int n);
/* re = re / n, im = -im / n for n complex values. */
QV_API void pfmath_fftinvpostset(float *data, int n);

/* Direct-DFT twiddles for n points: 2n doubles; slot k = cos(2 pi k/n), slot n + k = -sin(2 pi k/n). */
QV_API size_t pfmath_ffftNtwiddlesize(int n);
QV_API void pfmath_ffftNtwiddle(double *tw, int n);
/* DFT of n complex values from src into dst (separate buffers); n = 1 copies. */
QV_API void pfmath_ffftN(const float *src, float *dst, int n, const double *tw);
/* Its inverse, into dst; src is left as it was. */
QV_API void pfmath_ffftNi(const float *src, float *dst, int n, const double *tw);

QV_END_DECLS

#endif /* QV_FFT_H */
