/* Correlation vector kernels: dot products, sums, column statistics over a list of lines,
   list dot products and the per-position template correlation sums.
   Increments (ainc, binc, inc, lineinc, tmplinc) and the template gap are in bytes; column
   indices (col, acol, bcol) and posinc are in elements; linestride counts list entries.
   8-bit products and sums accumulate modulo 2^32, 16-bit list and correlation products in
   64 bits, float sums in float (in element order); every result is written, not added. */
#ifndef QV_VECTOR_KERNELS_H
#define QV_VECTOR_KERNELS_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* *out = sum of a[k] * b[k], k < n. */
QV_API void npfpix1_vectprod(const uint8_t *a, const uint8_t *b, int64_t ainc, int64_t binc, uint64_t n, double *out);
QV_API void npfpix2_vectprodl(const uint16_t *a, const uint16_t *b, int64_t ainc, int64_t binc, uint64_t n, double *out);
QV_API void npfpix2_vectprodd(const uint16_t *a, const uint16_t *b, int64_t ainc, int64_t binc, uint64_t n, double *out);
QV_API void npfpixf_vectprod(const float *a, const float *b, int64_t ainc, int64_t binc, uint64_t n, double *out);
QV_API void npfpixd_vectprod(const double *a, const double *b, int64_t ainc, int64_t binc, uint64_t n, double *out);

/* *out = sum of n elements taken every inc bytes. */
QV_API void npfpix1_vectsum(const uint8_t *data, int64_t inc, uint64_t n, uint64_t *out);
QV_API void npfpix2_vectsum(const uint16_t *data, int64_t inc, uint64_t n, uint64_t *out);
QV_API void npfpixf_vectsum(const float *data, int64_t inc, uint64_t n, double *out);
QV_API void npfpixd_vectsum(const double *data, int64_t inc, uint64_t n, double *out);

/* out[0] = sum of lines[k][col], out[1] = sum of their squares, k < nlines. */
QV_API void npfpix1_vectlsum(const uint8_t *const *lines, uint64_t col, uint64_t nlines, double *out);
QV_API void npfpix2_vectlsuml(const uint16_t *const *lines, uint64_t col, uint64_t nlines, double *out);
QV_API void npfpixf_vectlsum(const float *const *lines, uint64_t col, uint64_t nlines, double *out);
QV_API void npfpixd_vectlsum(const double *const *lines, uint64_t col, uint64_t nlines, double *out);

/* *out = sum over i < count, k < len of la[i][acol + k*ainc/size] * lb[i][bcol + k*binc/size]. */
QV_API void npfpix1_vectlprod(const uint8_t *const *la, const uint8_t *const *lb, int64_t ainc, int64_t binc,
                              uint64_t acol, uint64_t bcol, uint64_t len, uint64_t count, double *out);
QV_API void npfpix2_vectlprodl(const uint16_t *const *la, const uint16_t *const *lb, int64_t ainc, int64_t binc,
                               uint64_t acol, uint64_t bcol, uint64_t len, uint64_t count, double *out);
QV_API void npfpixf_vectlprod(const float *const *la, const float *const *lb, int64_t ainc, int64_t binc,
                              uint64_t acol, uint64_t bcol, uint64_t len, uint64_t count, double *out);
QV_API void npfpixd_vectlprod(const double *const *la, const double *const *lb, int64_t ainc, int64_t binc,
                              uint64_t acol, uint64_t bcol, uint64_t len, uint64_t count, double *out);

/* For every position p < npos: out[3p] = sum over rows of the template product sum,
   out[3p+1] = sum of the search element in the row's last column, out[3p+2] = sum of its
   squares. Row r is lines[r*linestride] from element p*posinc, read every lineinc bytes;
   template row r starts ncols*tmplinc + tmplgap bytes after row r-1. */
#define QV_VECT2PROD_DECL(L, T)                                                                              \
    QV_API void npfpix##L##_vect2prod(const T *const *lines, const T *tmpl, int64_t lineinc, int64_t tmplinc, \
                                      uint64_t linestride, int64_t tmplgap, uint64_t ncols, uint64_t nrows,  \
                                      uint64_t npos, uint64_t posinc, double *out);
QV_VECT2PROD_DECL(1, uint8_t)
QV_VECT2PROD_DECL(2, uint16_t)
QV_VECT2PROD_DECL(f, float)
QV_VECT2PROD_DECL(d, double)
#undef QV_VECT2PROD_DECL

QV_END_DECLS

#endif /* QV_VECTOR_KERNELS_H */
