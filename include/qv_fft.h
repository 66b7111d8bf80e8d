/* One-dimensional Fourier transforms of single-precision data.
   Complex data are interleaved float pairs (re, im).
   Radix-2 path (2^m points, in place): forward X[k] = sum x[j] e^(+2 pi i jk/N), unscaled;
   the inverse divides by N. General path (any n, src into dst): forward
   X[k] = sum x[j] e^(-2 pi i jk/n), unscaled; the inverse divides by n. How it is
   computed, and what it costs, depends on n:
   - n = 2^a 3^b 5^c from 32 on (of any size on the general path, up to 2^20 on the radix-2
     path): self-sorting passes of radix 2, 3, 4, 5 and 8, about 5 n log2 n operations;
   - any other n above 128, of any size: a chirp convolution. With the chirp
     b[j] = e^(s pi i j^2/n), s the sign of the transform's exponent (-1 forward),
     X[k] = b[k] sum_j (x[j] b[j]) conj(b[k - j]);
     the convolution runs through two transforms of the first length L of the form
     2^a 3^b 5^c (a multiple of 4) that is at least 2n - 1 (2n <= L < 2.25n), the chirp's own
     transform being prepared with its tables, so its cost is O(n log n) for prime n too.
     Measured on an AMD x86-64 of family 25, one thread, a repeated call costs about
     2 times the transform of the nearest length of the first case at n of a few hundred,
     3 to 4.5 times at a few thousand, 4.5 to 8 times from 2^15 to 2^18 and 5 to 15 times
     at 2^19 to 2^20, where the transforms of length L run at the speed of memory;
   - radix-2 lengths above 2^20: an in-place radix-2 transform with double twiddle
     recurrences, O(n log n);
   - the rest (n up to 128 outside the first case): a mixed-radix transform over the caller's
     table of n-th roots (each prime factor's butterfly a small direct DFT; a prime n is
     one O(n^2) butterfly), the direct O(n^2) sums when n has a prime factor above 64 other
     than n itself.
   The first two prepare their own twiddles and chirp once per length and sign and do not
   read the caller's table. These tables are kept for later calls, shared by all threads
   (every thread gets the same floats), within 64 MiB for the passes (16 bytes a value of
   their length: 16 MiB at 2^20) and 128 MiB for the chirps (56 to 62 bytes a value of n,
   the passes of L included: 56 MiB near 2^20), the oldest dropped to make room for a new
   one: the tables of every length up to 2^20 stay kept, those of both signs of one length
   together. Tables that do not fit alone (passes of 2^22 values and more, chirps past about
   2.3 10^6) are made at each call (fresh memory, freed after it), which costs about 2 times
   a call with kept tables for a chirp and 4 times for the passes (qv_fft_ops.h's calls make
   them once per call). The first call of a length makes its tables: near 2^20 it takes 0.15 to
   0.2 s of processor time for a chirp (0.03 s for passes), a repeated one 0.04 to 0.12 s
   (0.6 to 3 times FFTW's single-precision plans of the same length, FFTW_ESTIMATE).
   A call also takes scratch memory for its length, freed after it (16 bytes a value of L for
   a chirp, 8 bytes a value for passes longer than 2048), except one chirp's scratch of 24 to
   40 MiB (n from about 750 000 to 2^20), kept for the next call, shared by all threads one at a time. When memory runs out, the
   mixed radix or the direct sums over the caller's table serve instead (O(n^2) for a
   prime n).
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
