/* Two-dimensional Fourier transforms of image windows and operations on
   their spectra. The spectrum of a W x H real window is a float image of two
   pixies (real, imaginary) and W x (H/2 + 1) pixels holding the half plane:
   columns are transformed first (packed real transform for power-of-two H),
   then the kept rows. Before the transform the value at (x, y) is negated
   when x + y + H is odd, which centres the zero frequency at column W/2, row
   H/2. Power-of-two lengths use the radix-2 transforms (exponent +i), other
   lengths the general transforms (exponent -i). The real side is read and
   written as float through a converter, so every pixel type serves. The real
   image and the spectrum need memory of their own (docs/USING.md, "Work in
   place").
   Cost: W column transforms of length H and H/2 + 1 row transforms of length
   W, each as qv_fft.h gives it for its length n: n = 2^a 3^b 5^c (powers of two
   included), about 5 n log2 n operations (for power-of-two H the packed real
   transform of half that length); any other n above 128, whatever its size,
   a chirp convolution through two transforms of a length 2^a 3^b 5^c between
   2n and 2.25n (2 to 15 times the transform of a neighbouring length
   2^a 3^b 5^c, more for longer n: qv_fft.h has the figures); n up to 128
   otherwise, small mixed-radix or direct sums, run over up to eight rows or
   columns at once (the same floats). The tables of both lengths are taken
   before anything changes: a call answers QV_ENOMEM with both images as they
   were, or gives its whole result.
   qvip8_fft leaves the real image as it was. qvip8_ffti overwrites its
   spectrum when it answers 0: each of its H/2 + 1 rows is replaced by its
   inverse transform along x (the column spectra of the centred result); with
   QV_FFTI_SCALE each column x then holds, as its first H floats (the real and
   imaginary parts of its rows in turn), column x of the result before the
   scaling, its last one or two floats (odd or even H) left as the rows'
   inverse made them. Copy the spectrum first to use it again. A call
   stopped by abort leaves it partly overwritten; QV_EARG and QV_ENOMEM leave
   it as it was. */
#ifndef QV_FFT_OPS_H
#define QV_FFT_OPS_H

#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

#define QV_FFTI_SCALE 's'   /* inverse: scale the result's maximum to the value mask */
#define QV_FFT_GAUSS_LOW 'g'
#define QV_FFT_GAUSS_HIGH 'G'
#define QV_FFT_POWER 'r'
#define QV_TFA_DOMINANT 'm'
#define QV_TFA_MEAN 'c'

/* Size (W, H/2 + 1) and pixel type (float) of the spectrum of real's window. */
QV_API int qvip8_fftsizes(const qvimage *real, qvxy *dims, int *pixtype);
QV_API int qvip8_fft(qvabort *ab, qvimage *real, qvimage *complex);
QV_API int qvip8_ffti(qvabort *ab, qvimage *complex, qvimage *real, int mode);
/* Scaled log magnitude S*log(1 + |z|^2) with S = (mask >> 1) / log(1 + max |z|^2)
   (0 for an all-zero spectrum); the rows below H/2 + 1 by point symmetry. */
QV_API int qvip8_fftlogmag(qvabort *ab, qvimage *complex, qvimage *display);
/* Rescales the spectrum so that its log magnitudes follow the top rows of display. */
QV_API int qvip8_fftlmagscale(qvabort *ab, qvimage *display, qvimage *complex);
/* Filters the spectrum in place (real gives W and H only). 'g' Gaussian low
   pass, 'G' high pass: each value times exp(-(dx^2 + dy^2) / D), D = 2 value^2
   max(W/2, H/2)^2 / 65536, distances from the centre ('g') or the corners
   ('G'); value 0 changes nothing, any other finite value serves (a huge one
   keeps everything, a tiny one only the centre or corner frequency, where D
   itself would underflow too). 'r': each nonzero z becomes |z|^value at its
   phase. A value that is not finite, or in 'r' one that carries some |z|^value
   beyond the float range (about 3.4e38: value > 1 with large magnitudes,
   value < 0 with small ones), gives QV_EARG before any value changes; so
   does another mode. */
QV_API int qvip8_fftfilterz(qvabort *ab, qvimage *real, qvimage *complex, int mode, double value);
QV_API int qvip8_timefreqanalysis(qvabort *ab, qvimage3 *sequence, qvimage *result, int mode);
/* The spectrum view: the half-plane image parent seen as the full W x H
   conjugate-symmetric spectrum (dims = W, H); writes to the mirrored rows are
   dropped. parent: an address or a relative reference -128..-1. */
QV_API int qvip8_fftcimage(qvimage *view, qvimage *parent, const qvxy *dims);

QV_END_DECLS

#endif /* QV_FFT_OPS_H */
