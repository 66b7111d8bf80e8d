/* Neighbourhood frames: walk a source window with a ring of N consecutive
   lines, hand the ring to a kernel for every output line, fill the border
   rows and columns the kernel cannot compute (zeros, or the nearest computed
   pixel under QVIP8_REPLICATE) and write the destination.

   qvip8_nbynold: 8-bit values, per-pixie rings, kernel in the line
   convolution form (lines[0] the output line, lines[1..N] the source rows).
   qvip8_nbynew1: any element type, optional row step, per-pixie rings,
   kernel k(rows[0..N-1], out, N, width, p1, p2); dst may be null.
   qvip8_nbynew2: any element type, N odd, pixies left interleaved, kernel
   k(rows[0..N-1], centre row, out, N, count, parm, extra) with count =
   width * pixies; the first and last N/2 output lines are computed from the
   first and last full window with their own centre rows; dst may be null.
   The typed entry points forward to their frame; they take kernels of one
   element type so that such kernels pass without casts.

   Windows narrower than N: border rows are written as at any width (0, or
   the nearest output line under QVIP8_REPLICATE) and each output line lands
   at its row; only the border columns are left to the kernel, and the frame's
   output lines start zeroed, so an NxN kernel that computes nothing on such a
   line leaves the whole destination window 0. A window of fewer rows than N
   is refused (QV_EARG): all three frames need N source lines at once.

   qvip8_nbynew1 (ab, src, dst, rowstep, kernel, N, p1, p2, flags, dtype) and
   its typed entry points (qvip81_ for uint8 kernels, qvip82_ uint16, qvip8f_
   float, qvip8d_ double), which run NxN rank, median and other neighbourhood
   filters of your own:
   - kernel(rows, out, N, width, p1, p2) is called for every output line and
     pixie: rows[0..N-1] are N consecutive source lines of the window, top to
     bottom, width elements each; out is the output line of source line
     rows[(N-1)/2]. It writes out[h1 .. width-1-h2], h1 = (N-1)/2, h2 = N/2;
     the frame fills the h1 first and h2 last columns and rows. p1 and p2
     reach the kernel as given.
   - rowstep: 1 for a filter. With k > 1 only every k-th source line enters
     the ring and each computed line is followed by k - 1 border lines.
   - flags, QVIP8_* of qv_frame.h or'ed together:
       QVIP8_UINT8, QVIP8_UINT16, QVIP8_UINT32, QVIP8_FLOAT, QVIP8_DOUBLE: the
         element types taken when dtype is 0 (another gives QV_ETYPE);
       QVIP8_REPLICATE: border rows and columns repeat the nearest computed
         pixel; without it they are 0;
       QVIP8_PIXIES: every pixie (at most 4, else QV_EPIXIES) is filtered on
         its own, one kernel call per pixie; without it an image of more
         than one pixie is refused (QV_EPIXIES);
       QVIP8_OWNCOLUMNS: the kernel writes every column, the frame none;
       QVIP8_CLEAROUT: the output line starts zeroed and keeps, from line to
         line, what the kernel left in it.
   - dtype 0: every image is read and written in its own element type, which
     the kernel must take; source and destination then share element type
     and bits in use (else QV_EARG). A data-type request code of qv_image.h
     instead reads and writes every image as that type, converting where an
     image differs: QVIM_UINT8 | QVIM_DT_TOP (what qvip8comptype() returns)
     gives a uint8 kernel the top 8 bits of any integer image,
     QVIM_UINT16 | QVIM_DT_LOW uint16 values at their own bits, QVIM_FLOAT
     float values as they are (an 8-bit 255 is 255.0).
   - dst may be null (the kernel runs for its effect on p1, p2). Returns 0,
     the abort callback's answer, QV_EARG (null src or kernel, N < 1,
     rowstep < 1, fewer than N source lines entering the ring, mismatched
     images), QV_ETYPE, QV_EPIXIES or QV_ENOMEM.

   Example: a 5x5 median of a uint8 image of up to 4 pixies, the border
   repeating the nearest computed pixel (v[0] would give the minimum, v[24]
   the maximum, v[k] any rank; a uint16 filter is the same with uint16_t,
   qvip82_nbynew1 and QVIP8_UINT16):

     static void median5x5(const uint8_t *const *rows, uint8_t *out,
                           uint32_t N, uint64_t width, const int32_t *p1,
                           const int32_t *p2)
     {
         (void)N; (void)p1; (void)p2;
         for (uint64_t x = 2; x + 2 < width; ++x) {
             uint8_t v[25];
             int n = 0;
             for (int r = 0; r < 5; ++r)
                 for (uint64_t c = x - 2; c <= x + 2; ++c) {
                     int i = n++;
                     while (i > 0 && v[i - 1] > rows[r][c]) {
                         v[i] = v[i - 1];
                         --i;
                     }
                     v[i] = rows[r][c];
                 }
             out[x] = v[12];
         }
     }

     int status = qvip81_nbynew1(NULL, &src, &dst, 1, median5x5, 5, NULL,
                                 NULL, QVIP8_UINT8 | QVIP8_PIXIES |
                                 QVIP8_REPLICATE, 0); */
#ifndef QV_NEIGHBOURHOOD_H
#define QV_NEIGHBOURHOOD_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_neighbour_kernels.h"

QV_BEGIN_DECLS

/* Kernels of qvip8_nbynew1 and its entry points. */
typedef void (*qvip8nbyfunc)(const void *const *rows, void *out, uint32_t N, uint64_t width, void *p1, void *p2);
typedef void (*qvip81nbyfunc)(const uint8_t *const *rows, uint8_t *out, uint32_t N, uint64_t width,
                              const int32_t *p1, const int32_t *p2);
typedef void (*qvip82nbyfunc)(const uint16_t *const *rows, uint16_t *out, uint32_t N, uint64_t width,
                              const int32_t *p1, const int32_t *p2);
typedef void (*qvip8fnbyfunc)(const float *const *rows, float *out, uint32_t N, uint64_t width, const void *p1,
                              const void *p2);
typedef void (*qvip8dnbyfunc)(const double *const *rows, double *out, uint32_t N, uint64_t width, const void *p1,
                              const void *p2);

/* Kernels of qvip8_nbynew2 and its entry points. */
typedef void (*qvip8nby2func)(const void *const *rows, const void *centre, void *out, uint32_t N, uint64_t count,
                              void *parm, void *extra);
typedef void (*qvip81nby2func)(const uint8_t *const *rows, const uint8_t *centre, uint8_t *out, uint32_t N,
                               uint64_t count, const void *parm, const void *extra);
typedef void (*qvip82nby2func)(const uint16_t *const *rows, const uint16_t *centre, uint16_t *out, uint32_t N,
                               uint64_t count, const void *parm, const void *extra);
typedef void (*qvip8fnby2func)(const float *const *rows, const float *centre, float *out, uint32_t N,
                               uint64_t count, const void *parm, const void *extra);

/* The 8-bit frame takes kernels of the line convolution form
   (pfpix1_lineconvfunc): k(width, N, lines, coef, a, b, c). */
QV_API int qvip8_nbynold(qvabort *ab, qvimage *src, qvimage *dst, pfpix1_lineconvfunc kernel, int N, uint32_t flags,
                         const int32_t *coef, int32_t a, int32_t b, uint32_t c);

QV_API int qvip8_nbynew1(qvabort *ab, qvimage *src, qvimage *dst, int rowstep, qvip8nbyfunc kernel, int N, void *p1,
                         void *p2, uint32_t flags, int dtype);
QV_API int qvip81_nbynew1(qvabort *ab, qvimage *src, qvimage *dst, int rowstep, qvip81nbyfunc kernel, int N,
                          void *p1, void *p2, uint32_t flags, int dtype);
QV_API int qvip82_nbynew1(qvabort *ab, qvimage *src, qvimage *dst, int rowstep, qvip82nbyfunc kernel, int N,
                          void *p1, void *p2, uint32_t flags, int dtype);
QV_API int qvip8f_nbynew1(qvabort *ab, qvimage *src, qvimage *dst, int rowstep, qvip8fnbyfunc kernel, int N,
                          void *p1, void *p2, uint32_t flags, int dtype);
QV_API int qvip8d_nbynew1(qvabort *ab, qvimage *src, qvimage *dst, int rowstep, qvip8dnbyfunc kernel, int N,
                          void *p1, void *p2, uint32_t flags, int dtype);

QV_API int qvip8_nbynew2(qvabort *ab, qvimage *src, qvimage *dst, qvip8nby2func kernel, int N, void *parm,
                         void *extra, uint32_t flags, int dtype);
QV_API int qvip81_nbynew2(qvabort *ab, qvimage *src, qvimage *dst, qvip81nby2func kernel, int N, void *parm,
                          void *extra, uint32_t flags, int dtype);
QV_API int qvip82_nbynew2(qvabort *ab, qvimage *src, qvimage *dst, qvip82nby2func kernel, int N, void *parm,
                          void *extra, uint32_t flags, int dtype);
QV_API int qvip8f_nbynew2(qvabort *ab, qvimage *src, qvimage *dst, qvip8fnby2func kernel, int N, void *parm,
                          void *extra, uint32_t flags, int dtype);

QV_END_DECLS

#endif /* QV_NEIGHBOURHOOD_H */
