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
   line leaves the whole destination window 0. */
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
