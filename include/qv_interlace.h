/* Interlace repair and column interleave: regrouping the lines of a frame
   into two or N fields and back (in place by following the permutation's
   cycles), pair mean, swap and duplicate, half-line shift, softening of single
   outstanding lines; dealing the columns of each line into halves or N
   sections and back, and shuffling the elements of line pairs. Every
   operation takes a source and a destination of the same window size, pixel
   type, bits in use and pixie count (else QV_EARG); the destination may be
   the source (the same window over the same pixels), with the out-of-place
   result (docs/USING.md, "Work in place"). */
#ifndef QV_INTERLACE_H
#define QV_INTERLACE_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* ---- Field conversions -------------------------------------------------- */

/* Pair swap flags. */
#define QV_ILACE_FROM1 0x1   /* pairs start at line 1; line 0 is copied */
#define QV_ILACE_COLUMNS 0x2 /* swap columns instead of lines */
/* Pair duplicate flag: keep the second line of each pair. */
#define QV_ILACE_SECOND 0x1
/* Half-line shift direction. */
#define QV_ILACE_UP 'u'

QV_API int qvip8_ilacelinetofield(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_ilacefieldtoline(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_ilacelinetoNfield(qvabort *ab, qvimage *src, qvimage *dst, int n);
QV_API int qvip8_ilaceNfieldtoline(qvabort *ab, qvimage *src, qvimage *dst, int n);
QV_API int qvip8_ilacepairave(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_ilacepairswap(qvabort *ab, qvimage *src, qvimage *dst, int flags);
QV_API int qvip8_ilacepairdup(qvabort *ab, qvimage *src, qvimage *dst, int flags);
QV_API int qvip8_ilacelineshift(qvabort *ab, qvimage *src, qvimage *dst, int mode);
QV_API int qvip8_ilacemodsingular(qvabort *ab, qvimage *src, qvimage *dst, int unused, int threshold,
                                  int centregain, int sidegain);

/* Half-line averages: out[i] = mean of a[i] and b[i] (integers rounded down). */
QV_API void pfpix1_shift(const uint8_t *a, const uint8_t *b, uint8_t *out, size_t n);
QV_API void pfpix2_shift(const uint16_t *a, const uint16_t *b, uint16_t *out, size_t n);
QV_API void pfpix4_shift(const uint32_t *a, const uint32_t *b, uint32_t *out, size_t n);
QV_API void pfpixf_shift(const float *a, const float *b, float *out, size_t n);
QV_API void pfpixd_shift(const double *a, const double *b, double *out, size_t n);

/* ---- Column interleave -------------------------------------------------- */

QV_API int qvip8_xlacecolumntohalves(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_xlacehalvestocolumn(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_xlacecolumntoNsection(qvabort *ab, qvimage *src, qvimage *dst, int unused, int n);
QV_API int qvip8_xlaceNsectiontocolumn(qvabort *ab, qvimage *src, qvimage *dst, int unused, int n);
QV_API int qvip8_xlaceshuffle(qvabort *ab, qvimage *src, qvimage *dst, int unused);
QV_API int qvip8_xlaceunshuffle(qvabort *ab, qvimage *src, qvimage *dst, int unused);

/* Dealing kernels on a line of len pixels (src and dst distinct): to
   sections, output pixel s*L + t takes input pixel N*t + s (L = len / N);
   back ("un"), the inverse. The last len - N*L pixels stay in place. The
   "2" forms fix N = 2 and the forms without "k" one pixie; the others read
   k (pixies per pixel) and N. */
#define QV_XLACE_DECL(L, T)                                                                     \
    QV_API void npfpix##L##_xlace2(const T *src, T *dst, size_t len, int k, int n);            \
    QV_API void npfpix##L##_xlaceun2(const T *src, T *dst, size_t len, int k, int n);          \
    QV_API void npfpix##L##_xlace2k(const T *src, T *dst, size_t len, int k, int n);           \
    QV_API void npfpix##L##_xlaceun2k(const T *src, T *dst, size_t len, int k, int n);         \
    QV_API void npfpix##L##_xlaceN(const T *src, T *dst, size_t len, int k, int n);            \
    QV_API void npfpix##L##_xlaceunN(const T *src, T *dst, size_t len, int k, int n);          \
    QV_API void npfpix##L##_xlaceNk(const T *src, T *dst, size_t len, int k, int n);           \
    QV_API void npfpix##L##_xlaceunNk(const T *src, T *dst, size_t len, int k, int n);         \
    QV_API void pfpix##L##_xlac(const T *a, const T *b, T *out1, T *out2, size_t n);           \
    QV_API void pfpix##L##_xlacun(const T *a, const T *b, T *out1, T *out2, size_t n);
QV_XLACE_DECL(1, uint8_t)
QV_XLACE_DECL(2, uint16_t)
QV_XLACE_DECL(4, uint32_t)
QV_XLACE_DECL(f, float)
QV_XLACE_DECL(d, double)
#undef QV_XLACE_DECL

QV_END_DECLS

#endif /* QV_INTERLACE_H */
