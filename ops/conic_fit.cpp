// Conic through point lists: each group of five points gives its exact conic
// from the cofactors of the 5 x 6 design matrix, and the groups are summed
// with the sign that makes the x^2 cofactor positive. The ellipse and
// hyperbola rotate the conic onto its axes and move it to its centre.
//
// The cofactors are polynomials of degree 8 in the coordinates, which
// overflow a double for coordinates near 1e38. The points are therefore
// first moved to the centre of their bounding box and divided by a power of
// two that brings them within [-1, 1]: an affine change of coordinates
// multiplies every group's cofactor vector by the same positive factor and
// one fixed linear map, so the sum describes the same conic, which is then
// carried back to the caller's coordinates.
#include <cmath>

#include "qv_fitting.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "primitives/element_types.hpp"
#include "primitives/finite_values.hpp"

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

// Points in the fitting frame: u = (x - cx) / s, v = (y - cy) / s.
struct placement {
    double cx, cy, s;
};

// The bounding box centre and the power of two at or above its half size;
// false when all points coincide. Halves are taken before the differences so
// that no sum overflows.
bool place(const double *xy, int n, placement &pl)
{
    double x0 = xy[0], x1 = xy[0], y0 = xy[1], y1 = xy[1];
    for (int i = 1; i < n; ++i) {
        x0 = std::fmin(x0, xy[2 * i]);
        x1 = std::fmax(x1, xy[2 * i]);
        y0 = std::fmin(y0, xy[2 * i + 1]);
        y1 = std::fmax(y1, xy[2 * i + 1]);
    }
    const double h = std::fmax(x1 / 2 - x0 / 2, y1 / 2 - y0 / 2);
    if (!(h > 0)) return false;
    int e;
    std::frexp(h, &e);
    pl.cx = x0 / 2 + x1 / 2;
    pl.cy = y0 / 2 + y1 / 2;
    pl.s = std::ldexp(1.0, e);
    return true;
}

void add_group(const double *xy, int first, const placement &pl, double *S)
{
    double rows[5][6];
    for (int i = 0; i < 5; ++i) {
        const double x = (xy[2 * (first + i)] - pl.cx) / pl.s, y = (xy[2 * (first + i) + 1] - pl.cy) / pl.s;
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

// The conic in the fitting frame (local) and in the caller's coordinates
// (conic), A = 1 in both; 0 and six zeros in conic when the points are
// degenerate or the conic has no finite coefficients in the caller's frame.
int fit(const double *xy, int n, const placement *pl, double *local, double *conic)
{
    double S[6] = {0, 0, 0, 0, 0, 0};
    if (pl) {
        int g = 0;
        for (; g + 5 <= n; g += 5) add_group(xy, g, *pl, S);
        if (g < n) add_group(xy, n - 5, *pl, S);
    }
    double k[6] = {0, 0, 0, 0, 0, 0};
    if (S[0] != 0) {
        k[0] = 1;
        for (int j = 1; j < 6; ++j) k[j] = S[j] / S[0];
    }
    bool made = S[0] != 0 && qv::all_finite_n(k, 6);
    if (made) {
        // u = (x - cx) / s: multiplied by s^2, A u^2 + B uv + C v^2 + D u + E v + F
        // becomes the conic in x and y below.
        const double cx = pl->cx, cy = pl->cy, s = pl->s;
        conic[0] = 1;
        conic[1] = k[1];
        conic[2] = k[2];
        conic[3] = k[3] * s - 2 * cx - k[1] * cy;
        conic[4] = k[4] * s - k[1] * cx - 2 * k[2] * cy;
        conic[5] = k[5] * s * s - k[3] * s * cx - k[4] * s * cy + cx * cx + k[1] * cx * cy + k[2] * cy * cy;
        made = qv::all_finite_n(conic, 6);
    }
    if (!made) {
        for (int j = 0; j < 6; ++j) conic[j] = 0;
        return 0;
    }
    if (local)
        for (int j = 0; j < 6; ++j) local[j] = k[j];
    return 1;
}

// Points checked and placed: QV_EARG when one is not a finite number, else
// the fit's answer.
int fit_points(const double *xy, int n, placement &pl, double *local, double *conic)
{
    if (!qv::all_finite_n(xy, 2 * static_cast<size_t>(n))) return QV_EARG;
    return fit(xy, n, place(xy, n, pl) ? &pl : nullptr, local, conic);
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

// The shape is found in the fitting frame and carried back: the centre moves
// and scales, the ellipse's semi-axes scale by s, the hyperbola's F'/A' and
// F'/C' by s^2; the angle does not change.
template <bool Ellipse>
int fit_shape(const double *xy, int n, double *result, double *conic)
{
    if (n < 5 || !xy) return QV_EARG;
    placement pl;
    double local[6], k[6];
    const int r = fit_points(xy, n, pl, local, k);
    if (r <= 0) return r;
    if (conic)
        for (int j = 0; j < 6; ++j) conic[j] = k[j];
    axes a;
    if (!normalise(local, a)) return 1;
    double p, q;
    if (Ellipse) {
        if (!(a.A > 0 && a.C > 0 && a.F <= 0)) return 1;
        p = std::sqrt(std::fabs(a.F / a.A)) * pl.s;
        q = std::sqrt(std::fabs(a.F / a.C)) * pl.s;
    } else {
        if (!(a.A * a.C < 0)) return 1;
        p = a.F / a.A * pl.s * pl.s;
        q = a.F / a.C * pl.s * pl.s;
    }
    const double out[6] = {pl.cx + a.x0 * pl.s, pl.cy + a.y0 * pl.s, p, q, a.theta, a.theta};
    // A shape whose size passes the double range is degenerate.
    if (!qv::all_finite_n(out, 6)) return 0;
    if (result)
        for (int j = 0; j < 6; ++j) result[j] = ldtodouble(out[j]);
    return 2;
}

}  // namespace

QV_EXPORT int qvip_fitconic(const double *xy, int n, int, double conic[6])
{
    if (n < 5 || !xy || !conic) return QV_EARG;
    placement pl;
    return fit_points(xy, n, pl, nullptr, conic);
}

QV_EXPORT int qvip_fitellipse(const double *xy, int n, int, double *ellipse, double *conic)
{
    return fit_shape<true>(xy, n, ellipse, conic);
}

QV_EXPORT int qvip_fithyperbola(const double *xy, int n, int, double *hyperbola, double *conic)
{
    return fit_shape<false>(xy, n, hyperbola, conic);
}
