// Small dense single-precision numerics on 1-based vectors and matrices: LU
// decomposition, cubic splines, piecewise-linear interpolation and the singular value
// decomposition with a least-squares fit on top of it.
#include "qv_linalg.h"

#include <cmath>

#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"
#include "qv_memory.h"
#include "qv_status.h"

// ---------------------------------------------------------------- vectors and matrices

QV_EXPORT float *pfnumb_vectormalloc(int n)
{
    if (n < 0) return nullptr;
    return static_cast<float *>(qvmalloc((static_cast<size_t>(n) + 1) * sizeof(float)));
}
QV_EXPORT void pfnumb_vectorfree(float *v, int) { qvfree(v); }

QV_EXPORT int *pfnumb_ivectormalloc(int n)
{
    if (n < 0) return nullptr;
    return static_cast<int *>(qvmalloc((static_cast<size_t>(n) + 1) * sizeof(int)));
}
QV_EXPORT void pfnumb_ivectorfree(int *v, int) { qvfree(v); }

QV_EXPORT void pfnumb_matrixfree(float **m, int rows, int)
{
    if (!m) return;
    for (int i = 1; i <= rows; ++i) qvfree(m[i]);
    qvfree(m);
}

QV_EXPORT float **pfnumb_matrixmalloc(int rows, int cols)
{
    if (rows < 1 || cols < 0) return nullptr;
    float **m = static_cast<float **>(qvmallocz((static_cast<size_t>(rows) + 1) * sizeof(float *)));
    if (!m) return nullptr;
    for (int i = 1; i <= rows; ++i) {
        m[i] = static_cast<float *>(qvmalloc((static_cast<size_t>(cols) + 1) * sizeof(float)));
        if (!m[i]) {
            pfnumb_matrixfree(m, i - 1, cols);
            return nullptr;
        }
    }
    return m;
}

// ---------------------------------------------------------------- LU decomposition

// Crout's method with implicit partial pivoting: each row is weighted by the reciprocal of
// its largest magnitude, column j's upper part is reduced first, then the part from the
// diagonal down, whose largest weighted entry (the last on ties) becomes the pivot. An
// exactly zero pivot means the matrix is singular: that is reported, not papered over.
QV_EXPORT int pfnumb_ludcmp(float **a, int n, int *indx, int *d, float *vv)
{
    if (!a || !indx || !d || !vv || n < 0) return QV_EARG;
    for (int i = 1; i <= n; ++i) {
        float big = 0.0f;
        for (int j = 1; j <= n; ++j) big = std::fabs(a[i][j]) > big ? std::fabs(a[i][j]) : big;
        if (big == 0.0f) return 0;
        vv[i] = 1.0f / big;
    }
    *d = 1;
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i < j; ++i) {
            float sum = a[i][j];
            for (int k = 1; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        float big = 0.0f;
        int imax = j;
        for (int i = j; i <= n; ++i) {
            float sum = a[i][j];
            for (int k = 1; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            const float weighted = vv[i] * std::fabs(sum);
            if (weighted >= big) {
                big = weighted;
                imax = i;
            }
        }
        if (imax != j) {
            float *t = a[imax];
            a[imax] = a[j];
            a[j] = t;
            *d = -*d;
            vv[imax] = vv[j];
        }
        indx[j] = imax;
        if (a[j][j] == 0.0f) return QV_ESINGULAR;
        if (j != n) {
            const float r = 1.0f / a[j][j];
            for (int i = j + 1; i <= n; ++i) a[i][j] *= r;
        }
    }
    return 1;
}

QV_EXPORT void pfnumb_lubksb(float **a, int n, const int *indx, float *b)
{
    int first = 0;   // first row whose right-hand side is non-zero
    for (int i = 1; i <= n; ++i) {
        const int ip = indx[i];
        float sum = b[ip];
        b[ip] = b[i];
        if (first) {
            for (int j = first; j < i; ++j) sum -= a[i][j] * b[j];
        } else if (sum != 0.0f) {
            first = i;
        }
        b[i] = sum;
    }
    for (int i = n; i >= 1; --i) {
        float sum = b[i];
        for (int j = i + 1; j <= n; ++j) sum -= a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}

QV_EXPORT void pfnumb_ludinv(float **a, int n, const int *indx, float **y, float *col)
{
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) col[i] = 0.0f;
        col[j] = 1.0f;
        pfnumb_lubksb(a, n, indx, col);
        for (int i = 1; i <= n; ++i) y[i][j] = col[i];
    }
}

// ---------------------------------------------------------------- splines

// Second derivatives of the cubic spline: continuity of the first derivative at the inner
// knots gives a tridiagonal system, solved by one elimination sweep (y2 holding the
// multipliers, u the reduced right-hand sides) and back substitution. An end slope above
// 9.9e29 asks for a natural end (second derivative 0). Equal neighbouring knots leave the
// system without a solution and are refused before anything is written.
QV_EXPORT int pfnumb_spline(const float *x, const float *y, int n, float *y2, float *u, float yp1, float ypn)
{
    if (n < 2) return 0;
    for (int i = 1; i < n; ++i)
        if (x[i + 1] == x[i]) return 0;
    if (yp1 > 0.99e30f) {
        y2[1] = u[1] = 0.0f;
    } else {
        const float h = x[2] - x[1];
        y2[1] = -0.5f;
        u[1] = (3.0f / h) * ((y[2] - y[1]) / h - yp1);
    }
    for (int i = 2; i < n; ++i) {
        const float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const float p = sig * y2[i - 1] + 2.0f;
        y2[i] = (sig - 1.0f) / p;
        const float slope = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0f * slope / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    float qn, un;
    if (ypn > 0.99e30f) {
        qn = un = 0.0f;
    } else {
        const float h = x[n] - x[n - 1];
        qn = 0.5f;
        un = (3.0f / h) * (ypn - (y[n] - y[n - 1]) / h);
    }
    y2[n] = (un - qn * u[n - 1]) / (qn * y2[n - 1] + 1.0f);
    for (int k = n - 1; k >= 1; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
    return 1;
}

namespace {
// Bisection for the knots klo, klo + 1 bracketing x (the end intervals outside the table).
int bracket(const float *xa, int n, float x)
{
    int lo = 1, hi = n;
    while (hi - lo > 1) {
        const int k = (hi + lo) >> 1;
        if (xa[k] > x) hi = k;
        else lo = k;
    }
    return lo;
}
}  // namespace

QV_EXPORT int pfnumb_splint(const float *xa, const float *ya, int n, const float *y2a, float x, float *y)
{
    if (n < 2) return 0;
    const int lo = bracket(xa, n, x), hi = lo + 1;
    const float h = xa[hi] - xa[lo];
    if (h == 0.0f) return 0;
    const float a = (xa[hi] - x) / h, b = (x - xa[lo]) / h;
    *y = a * ya[lo] + b * ya[hi] + ((a * a * a - a) * y2a[lo] + (b * b * b - b) * y2a[hi]) * (h * h) / 6.0f;
    return 1;
}

// A table of fewer than one knot has nothing to read and answers 0; a single knot has no
// interval (its bracketing knots coincide) and answers 0 too.
QV_EXPORT int pfnumb_piecelint(const float *xa, const float *ya, int n, float x, float *y)
{
    if (n < 1) return 0;
    const int lo = bracket(xa, n, x), hi = n == 1 ? 1 : lo + 1;
    const float h = xa[hi] - xa[lo];
    if (h == 0.0f) return 0;
    const float a = (xa[hi] - x) / h, b = (x - xa[lo]) / h;
    *y = a * ya[lo] + b * ya[hi];
    return 1;
}

// ---------------------------------------------------------------- singular value decomposition

namespace {

// sqrt(a^2 + b^2) without overflow or destructive underflow.
float pythag(float a, float b)
{
    const float x = std::fabs(a), y = std::fabs(b);
    if (x > y) {
        const float r = y / x;
        return x * std::sqrt(1.0f + r * r);
    }
    if (y == 0.0f) return 0.0f;
    const float r = x / y;
    return y * std::sqrt(1.0f + r * r);
}

inline float signed_like(float magnitude, float sign_of) { return sign_of >= 0.0f ? std::fabs(magnitude) : -std::fabs(magnitude); }

// Rotates columns i and j of the rows x rows..cols matrix m: col_i' = c col_i + s col_j,
// col_j' = c col_j - s col_i.
void rotate_columns(float **m, int rows, int i, int j, float c, float s)
{
    for (int r = 1; r <= rows; ++r) {
        const float p = m[r][i], q = m[r][j];
        m[r][i] = p * c + q * s;
        m[r][j] = q * c - p * s;
    }
}

// Is x negligible next to the norm of the bidiagonal matrix? (Compared in float.)
inline bool negligible(float x, float anorm)
{
    volatile float sum = std::fabs(x) + anorm;
    return sum == anorm;
}

// Householder reduction of a (m x n) to upper bidiagonal form B = diag(w) plus the
// superdiagonal e (e[i] couples w[i-1] and w[i]; e[1] = 0). The reflectors stay in a:
// the left one of step i in column i from the diagonal down, the right one in row i right
// of the diagonal. Each reflector I + v v^T / h maps its (scaled) vector x onto g e1 with
// g = -sign(x1) |x|, v = x - g e1 and h = x1 g - |x|^2 = v1 g, so it is recovered from v
// and g alone. Returns the norm used by the convergence tests.
float bidiagonalise(float **a, int m, int n, float *w, float *e)
{
    float g = 0.0f, anorm = 0.0f;
    for (int i = 1; i <= n; ++i) {
        const int l = i + 1;
        // g of the previous step's right reflector is the superdiagonal entry of column i.
        e[i] = g;
        g = 0.0f;
        if (i <= m) {
            float scale = 0.0f;
            for (int k = i; k <= m; ++k) scale += std::fabs(a[k][i]);
            if (scale != 0.0f) {
                float s = 0.0f;
                for (int k = i; k <= m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                const float f = a[i][i];
                g = -signed_like(std::sqrt(s), f);
                const float h = f * g - s;
                a[i][i] = f - g;
                for (int j = l; j <= n; ++j) {
                    float dot = 0.0f;
                    for (int k = i; k <= m; ++k) dot += a[k][i] * a[k][j];
                    const float t = dot / h;
                    for (int k = i; k <= m; ++k) a[k][j] += t * a[k][i];
                }
                for (int k = i; k <= m; ++k) a[k][i] *= scale;
                g *= scale;
            }
        }
        w[i] = g;
        g = 0.0f;
        if (i <= m && i != n) {
            float scale = 0.0f;
            for (int k = l; k <= n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0f) {
                float s = 0.0f;
                for (int k = l; k <= n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const float f = a[i][l];
                g = -signed_like(std::sqrt(s), f);
                const float h = f * g - s;
                a[i][l] = f - g;
                for (int j = l; j <= m; ++j) {
                    float dot = 0.0f;
                    for (int k = l; k <= n; ++k) dot += a[j][k] * a[i][k];
                    const float t = dot / h;
                    for (int k = l; k <= n; ++k) a[j][k] += t * a[i][k];
                }
                for (int k = l; k <= n; ++k) a[i][k] *= scale;
                g *= scale;
            }
        }
        const float size = std::fabs(w[i]) + std::fabs(e[i]);
        anorm = size > anorm ? size : anorm;
    }
    return anorm;
}

// V = product of the right reflectors, built from the last one back to the first. The
// right reflector of row i acts on columns i+1..n; its g is e[i+1].
void accumulate_right(float **a, int m, int n, const float *e, float **v)
{
    for (int i = n; i >= 1; --i) {
        const int l = i + 1;
        if (i < n) {
            const float g = i <= m ? e[l] : 0.0f;
            if (g != 0.0f) {
                // Column i of V past the diagonal: the reflector's unit-free vector v / (v1 g).
                for (int j = l; j <= n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int j = l; j <= n; ++j) {
                    float dot = 0.0f;
                    for (int k = l; k <= n; ++k) dot += a[i][k] * v[k][j];
                    for (int k = l; k <= n; ++k) v[k][j] += dot * v[k][i];
                }
            }
            for (int j = l; j <= n; ++j) v[i][j] = v[j][i] = 0.0f;
        }
        v[i][i] = 1.0f;
    }
}

// U = product of the left reflectors, built in place of a from the last one back.
void accumulate_left(float **a, int m, int n, const float *w)
{
    for (int i = m < n ? m : n; i >= 1; --i) {
        const int l = i + 1;
        float g = w[i];
        for (int j = l; j <= n; ++j) a[i][j] = 0.0f;
        if (g != 0.0f) {
            g = 1.0f / g;
            for (int j = l; j <= n; ++j) {
                float dot = 0.0f;
                for (int k = l; k <= m; ++k) dot += a[k][i] * a[k][j];
                const float t = (dot / a[i][i]) * g;
                for (int k = i; k <= m; ++k) a[k][j] += t * a[k][i];
            }
            for (int j = i; j <= m; ++j) a[j][i] *= g;
        } else {
            for (int j = i; j <= m; ++j) a[j][i] = 0.0f;
        }
        a[i][i] += 1.0f;
    }
}

// With w[l-1] negligible, the superdiagonal entry e[l] is pushed along row l-1 and
// removed by left rotations of row l-1 against rows l..k.
void clear_row(float **u, int m, float *w, float *e, int l, int k, float anorm)
{
    float c = 0.0f, s = 1.0f;
    float f = e[l];
    e[l] = 0.0f;
    for (int i = l; i <= k; ++i) {
        if (i > l) {
            f = -s * e[i];
            e[i] = c * e[i];
        }
        if (negligible(f, anorm)) break;
        const float r = pythag(f, w[i]);
        c = w[i] / r;
        s = f / r;
        w[i] = r;
        // rows (i, l-1) mixed: row_i' = c row_i + s row_(l-1); U takes the same on its columns.
        rotate_columns(u, m, i, l - 1, c, s);
    }
}

// One implicit-shift QR step (Golub-Kahan) on the unreduced block l..k of the bidiagonal:
// the shift is the eigenvalue of the trailing 2 x 2 of B^T B nearer its last entry; the
// first right rotation is that of the shifted first column of B^T B, and the bulge it
// makes is chased down by alternating left and right rotations.
void qr_step(float **u, int m, int n, float **v, float *w, float *e, int l, int k)
{
    const double dk1 = w[k - 1], dk = w[k], ek = e[k], ek1 = k - 1 > l ? e[k - 1] : 0.0;
    const double t11 = dk1 * dk1 + ek1 * ek1, t22 = dk * dk + ek * ek, t12 = dk1 * ek;
    const double delta = 0.5 * (t11 - t22);
    const double root = std::hypot(delta, t12);
    const double denom = delta + (delta >= 0.0 ? root : -root);
    const double mu = denom != 0.0 ? t22 - t12 * t12 / denom : t22;

    float y = static_cast<float>(static_cast<double>(w[l]) * w[l] - mu);
    float z = w[l] * e[l + 1];
    for (int j = l; j < k; ++j) {
        // Right rotation of columns j, j+1 that zeroes z against y.
        float r = pythag(y, z);
        float c = r != 0.0f ? y / r : 1.0f, s = r != 0.0f ? z / r : 0.0f;
        if (j > l) e[j] = r;
        const float dj = w[j], ej1 = e[j + 1], dj1 = w[j + 1];
        w[j] = c * dj + s * ej1;
        e[j + 1] = c * ej1 - s * dj;
        float bulge = s * dj1;
        w[j + 1] = c * dj1;
        rotate_columns(v, n, j, j + 1, c, s);
        // Left rotation of rows j, j+1 that zeroes the bulge below the diagonal.
        r = pythag(w[j], bulge);
        c = r != 0.0f ? w[j] / r : 1.0f;
        s = r != 0.0f ? bulge / r : 0.0f;
        w[j] = r;
        const float e1 = e[j + 1], d1 = w[j + 1];
        e[j + 1] = c * e1 + s * d1;
        w[j + 1] = c * d1 - s * e1;
        rotate_columns(u, m, j, j + 1, c, s);
        if (j + 1 < k) {
            bulge = s * e[j + 2];
            e[j + 2] = c * e[j + 2];
            y = e[j + 1];
            z = bulge;
        }
    }
}

}  // namespace

QV_EXPORT int pfnumb_svdcmp(float **a, int m, int n, float *w, float **v)
{
    if (!a || !w || !v || m < 1 || n < 1) return QV_EARG;
    qv::block<float> scratch(static_cast<size_t>(n) + 1);
    if (!scratch) return QV_ENOMEM;
    float *e = scratch.get();
    const float anorm = bidiagonalise(a, m, n, w, e);
    accumulate_right(a, m, n, e, v);
    accumulate_left(a, m, n, w);
    for (int k = n; k >= 1; --k) {
        for (int iteration = 1;; ++iteration) {
            // Split point: the block l..k has no negligible superdiagonal entry.
            int l = k;
            bool clear = false;
            for (; l > 1; --l) {
                if (negligible(e[l], anorm)) break;
                if (negligible(w[l - 1], anorm)) {
                    clear = true;
                    break;
                }
            }
            if (clear) clear_row(a, m, w, e, l, k, anorm);
            if (l == k) {
                if (w[k] < 0.0f) {
                    w[k] = -w[k];
                    for (int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (iteration == 30) return QV_ESINGULAR;   // the 30th test failed
            qr_step(a, m, n, v, w, e, l, k);
        }
    }
    return 1;
}

QV_EXPORT int pfnumb_svbksb(float **u, const float *w, float **v, int m, int n, const float *b, float *x)
{
    qv::block<float> tmp(static_cast<size_t>(n > 0 ? n : 0) + 1);
    if (!tmp) return QV_ENOMEM;
    for (int j = 1; j <= n; ++j) {
        float s = 0.0f;
        if (w[j] != 0.0f) {
            for (int i = 1; i <= m; ++i) s += u[i][j] * b[i];
            s /= w[j];
        }
        tmp[j] = s;
    }
    for (int j = 1; j <= n; ++j) {
        float s = 0.0f;
        for (int k = 1; k <= n; ++k) s += v[j][k] * tmp[k];
        x[j] = s;
    }
    return 1;
}

QV_EXPORT int pfnumb_svdfit(const float *x, const float *y, const float *sig, int ndata, float *a, int ma, float **u,
                            float **v, float *w, float *chisq, pfnumbbasisfunc funcs)
{
    if (!x || !y || !sig || !a || !u || !v || !w || !chisq || !funcs || ndata < 1 || ma < 1) return QV_EARG;
    qv::block<float> b(static_cast<size_t>(ndata) + 1), afunc(static_cast<size_t>(ma) + 1);
    if (!b || !afunc) return QV_ENOMEM;
    for (int i = 1; i <= ndata; ++i) {
        funcs(afunc.get(), ma, x[i]);
        const float inv = 1.0f / sig[i];
        for (int j = 1; j <= ma; ++j) u[i][j] = afunc[j] * inv;
        b[i] = y[i] * inv;
    }
    int rc = pfnumb_svdcmp(u, ndata, ma, w, v);
    if (rc != 1) return rc;
    float wmax = 0.0f;
    for (int j = 1; j <= ma; ++j) wmax = w[j] > wmax ? w[j] : wmax;
    const float thresh = 1.0e-5f * wmax;
    for (int j = 1; j <= ma; ++j)
        if (w[j] < thresh) w[j] = 0.0f;
    rc = pfnumb_svbksb(u, w, v, ndata, ma, b.get(), a);
    if (rc != 1) return rc;
    float chi = 0.0f;
    for (int i = 1; i <= ndata; ++i) {
        funcs(afunc.get(), ma, x[i]);
        float sum = 0.0f;
        for (int j = 1; j <= ma; ++j) sum += a[j] * afunc[j];
        const float r = (y[i] - sum) / sig[i];
        chi += r * r;
    }
    *chisq = chi;
    return 1;
}
