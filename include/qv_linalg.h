/* Small dense single-precision numerics: LU decomposition, cubic splines, piecewise-linear
   interpolation and singular value decomposition. Vectors and matrices are 1-based: a vector
   of n is used from index 1 to n; a matrix is an array of row pointers used from 1 to rows,
   each row used from 1 to cols. */
#ifndef QV_LINALG_H
#define QV_LINALG_H

#include "qv_export.h"

QV_BEGIN_DECLS

/* Allocation of 1-based vectors (n + 1 elements) and matrices; null on failure. */
QV_API float *pfnumb_vectormalloc(int n);
QV_API void pfnumb_vectorfree(float *v, int n);
QV_API int *pfnumb_ivectormalloc(int n);
QV_API void pfnumb_ivectorfree(int *v, int n);
QV_API float **pfnumb_matrixmalloc(int rows, int cols);
QV_API void pfnumb_matrixfree(float **m, int rows, int cols);

/* LU decomposition in place (Crout, implicit partial pivoting); row interchanges in
   indx[1..n], *d = +1 or -1 by their parity, vv[1..n] scratch. Returns 1; 0 when a row is
   all zero; QV_ESINGULAR when a pivot is exactly 0. Leaves a partly decomposed
   matrix on failure. */
QV_API int pfnumb_ludcmp(float **a, int n, int *indx, int *d, float *vv);
/* Solves A x = b from the factors; b[1..n] becomes x. */
QV_API void pfnumb_lubksb(float **a, int n, const int *indx, float *b);
/* y = the inverse of A from its factors, column by column; col[1..n] scratch. */
QV_API void pfnumb_ludinv(float **a, int n, const int *indx, float **y, float *col);

/* Second derivatives y2[1..n] of the cubic spline through (x[i], y[i]); yp1, ypn the end
   slopes, above 9.9e29 for a natural end; u[1..n] scratch. Returns 1; 0 when n < 2 or two
   neighbouring knots are equal. */
QV_API int pfnumb_spline(const float *x, const float *y, int n, float *y2, float *u, float yp1, float ypn);
/* Spline value at x; 1, or 0 when n < 2 or the bracketing knots coincide. */
QV_API int pfnumb_splint(const float *xa, const float *ya, int n, const float *y2a, float x, float *y);
/* Piecewise-linear value at x; 1, or 0 when n < 1 or the bracketing knots coincide. */
QV_API int pfnumb_piecelint(const float *xa, const float *ya, int n, float x, float *y);

/* A (m x n, replaced by U) = U diag(w) V^T; w[1..n], v[1..n][1..n]. The singular values are
   not sorted. 1, QV_ENOMEM without memory, QV_ESINGULAR when an iteration does not converge. */
QV_API int pfnumb_svdcmp(float **a, int m, int n, float *w, float **v);
/* Least-squares solution x[1..n] of A x = b from the decomposition; terms with w[j] = 0
   are left out. 1, or QV_ENOMEM. */
QV_API int pfnumb_svbksb(float **u, const float *w, float **v, int m, int n, const float *b, float *x);

/* Basis callback of pfnumb_svdfit: stores the ma basis function values at x in afunc[1..ma]. */
typedef void (*pfnumbbasisfunc)(float *afunc, int ma, float x);
/* Weighted linear least-squares fit of a[1..ma] to (x[i], y[i] +- sig[i]), i = 1..ndata;
   u is ndata x ma, v ma x ma, w[1..ma] the singular values; *chisq the chi-square.
   1, QV_ENOMEM, QV_ESINGULAR. */
QV_API int pfnumb_svdfit(const float *x, const float *y, const float *sig, int ndata, float *a, int ma,
                         float **u, float **v, float *w, float *chisq, pfnumbbasisfunc funcs);

QV_END_DECLS

#endif /* QV_LINALG_H */
