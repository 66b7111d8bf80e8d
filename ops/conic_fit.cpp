// Conic through point lists: each group of five points gives its exact conic
// from the cofactors of the 5 x 6 design matrix, and the groups are summed
// with the sign that makes the x^2 cofactor positive. The ellipse and
// hyperbola rotate the conic onto its axes and move it to its centre.
#include <cmath>

#include "qv_fitting.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "primitives/element_types.hpp"

namespace {

// Determinant of the k x k matrix made of rows r[0..k-1] and the columns
// listed in cols, by cofactor expansion along the first row.
double det(const double (*rows)[6], const int *cols, int k)
{
    if (k == 1) return rows[0][cols[0]];
    if (k == 2) return rows[0][cols[0]] * rows[1][cols[1]] - rows[0][cols[1]] * rows[1][cols[0]];
    double sum = 0, sign = 1;
    int rest[5];
    for (int c = 0; c < k; ++c) {
        int m = 0;
        for (int j = 0; j < k; ++j)
            if (j != c) rest[m++] = cols[j];
        sum += sign * rows[0][cols[c]] * det(rows + 1, rest, k - 1);
        sign = -sign;
    }
    return sum;
}

void add_group(const double *xy, int first, double *S)
{
    double rows[5][6];
    for (int i = 0; i < 5; ++i) {
        const double x = xy[2 * (first + i)], y = xy[2 * (first + i) + 1];
        rows[i][0] = x * x;
        rows[i][1] = x * y;
        rows[i][2] = y * y;
        rows[i][3] = x;
        rows[i][4] = y;
        rows[i][5] = 1;
    }
    double c[6];
    for (int j = 0; j < 6; ++j) {
        int cols[5], m = 0;
        for (int q = 0; q < 6; ++q)
            if (q != j) cols[m++] = q;
        c[j] = ((j & 1) ? -1.0 : 1.0) * det(rows, cols, 5);
    }
    const double s = c[0] < 0 ? -1.0 : 1.0;
    for (int j = 0; j < 6; ++j) S[j] += s * c[j];
}

int fit(const double *xy, int n, double *conic)
{
    double S[6] = {0, 0, 0, 0, 0, 0};
    int g = 0;
    for (; g + 5 <= n; g += 5) add_group(xy, g, S);
    if (g < n) add_group(xy, n - 5, S);
    if (S[0] == 0) {
        for (int j = 0; j < 6; ++j) conic[j] = 0;
        return 0;
    }
    conic[0] = 1;
    for (int j = 1; j < 6; ++j) conic[j] = S[j] / S[0];
    return 1;
}

struct axes {
    double x0, y0, A, C, F, theta;
};

// Rotation onto the axes and translation to the centre; false when the conic
// has no single centre.
bool normalise(const double *k, axes &out)
{
    const double A = k[0], B = k[1], C = k[2], D = k[3], E = k[4], F = k[5];
    double theta;
    if (std::fabs(A - C) <= std::ldexp(1.0, -511)) {
        theta = M_PI / 4;
    } else {
        const double t = B / (A - C);
        const double sg = t >= 0 ? 1.0 : -1.0;  // -0.0 counts as positive: B = 0 gives angle 0
        theta = std::asin(std::sqrt((1 - sg / std::sqrt(1 + t * t)) / 2));
    }
    const double den = 4 * A * C - B * B;
    if (den == 0) return false;
    const double x0 = (B * E - 2 * C * D) / den, y0 = (B * D - 2 * A * E) / den;
    const double c = std::cos(theta), s = std::sin(theta);
    const double A1 = A * c * c + B * s * c + C * s * s;
    const double B1 = (C - A) * std::sin(2 * theta) + B * std::cos(2 * theta);
    const double C1 = A * s * s - B * s * c + C * c * c;
    if (A1 * C1 == B1 * B1 / 4) return false;
    out.x0 = x0;
    out.y0 = y0;
    out.A = A1;
    out.C = C1;
    out.F = A * x0 * x0 + B * x0 * y0 + C * y0 * y0 + D * x0 + E * y0 + F;
    out.theta = theta;
    return true;
}

template <bool Ellipse>
int fit_shape(const double *xy, int n, double *result, double *conic)
{
    if (n < 5 || !xy) return QV_EARG;
    double k[6];
    if (fit(xy, n, k) == 0) return 0;
    if (conic)
        for (int j = 0; j < 6; ++j) conic[j] = k[j];
    axes a;
    if (!normalise(k, a)) return 1;
    double p, q;
    if (Ellipse) {
        if (!(a.A > 0 && a.C > 0 && a.F <= 0)) return 1;
        p = std::sqrt(std::fabs(a.F / a.A));
        q = std::sqrt(std::fabs(a.F / a.C));
    } else {
        if (!(a.A * a.C < 0)) return 1;
        p = a.F / a.A;
        q = a.F / a.C;
    }
    if (result) {
        result[0] = ldtodouble(a.x0);
        result[1] = ldtodouble(a.y0);
        result[2] = ldtodouble(p);
        result[3] = ldtodouble(q);
        result[4] = ldtodouble(a.theta);
        result[5] = ldtodouble(a.theta);
    }
    return 2;
}

}  // namespace

QV_EXPORT int qvip_fitconic(const double *xy, int n, int, double conic[6])
{
    if (n < 5 || !xy || !conic) return QV_EARG;
    return fit(xy, n, conic);
}

QV_EXPORT int qvip_fitellipse(const double *xy, int n, int, double *ellipse, double *conic)
{
    return fit_shape<true>(xy, n, ellipse, conic);
}

QV_EXPORT int qvip_fithyperbola(const double *xy, int n, int, double *hyperbola, double *conic)
{
    return fit_shape<false>(xy, n, hyperbola, conic);
}
