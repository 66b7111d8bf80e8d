// Spatial and intensity calibration records, their map functions and the
// identity maps that stand in for a missing calibration.
#include <cmath>

#include "qv_calibration.h"
#include "qv_linalg.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "primitives/element_types.hpp"
#include "primitives/finite_values.hpp"

namespace {

// A 3 x 3 single-precision system in the 1-based form of the LU routines.
struct system3 {
    float rows[4][4];
    float *a[4];
    int indx[4];
    float vv[4];
    int d;

    // Rows (p_k, q_k, 1); false when singular.
    bool factor(const double *pq)
    {
        for (int k = 0; k < 3; ++k) {
            rows[k + 1][1] = static_cast<float>(pq[2 * k]);
            rows[k + 1][2] = static_cast<float>(pq[2 * k + 1]);
            rows[k + 1][3] = 1.0f;
        }
        a[0] = nullptr;
        for (int k = 1; k < 4; ++k) a[k] = rows[k];
        return pfnumb_ludcmp(a, 3, indx, &d, vv) == 1;
    }
    // Solves for the right-hand side taken from component c of the targets.
    void solve(const double *targets, int c, float *out)
    {
        float b[4] = {0, static_cast<float>(targets[c]), static_cast<float>(targets[2 + c]),
                      static_cast<float>(targets[4 + c])};
        pfnumb_lubksb(a, 3, indx, b);
        out[0] = b[1];
        out[1] = b[2];
        out[2] = b[3];
    }
};

int affine(const double *xy, const double *hv, qvcalibxyhv *c)
{
    // The systems are solved in float: points beyond its range cannot be used.
    for (int k = 0; k < 6; ++k)
        if (!qv::all_float_finite(xy[k], hv[k])) return 0;
    system3 s;
    if (!s.factor(xy)) return 0;
    float *f = c->forward, *g = c->inverse;
    s.solve(hv, 0, f);
    s.solve(hv, 1, f + 3);
    if ((f[0] == 0 && f[3] == 0) || (f[1] == 0 && f[4] == 0)) return 0;
    system3 t;
    if (!t.factor(hv)) return 0;
    t.solve(xy, 0, g);
    t.solve(xy, 1, g + 3);
    double M = 0;
    for (int k = 0; k < 6; ++k) M = std::fmax(M, std::fmax(std::fabs(xy[k]), std::fabs(hv[k])));
    // A signed comparison: only coefficients far above the inputs' scale count as degenerate.
    for (int k = 0; k < 6; ++k)
        if (f[k] > 100 * M || g[k] > 100 * M) return 0;
    // A system close enough to singular overflows the float solution.
    if (!qv::all_finite_n(f, 6) || !qv::all_finite_n(g, 6)) return 0;
    return 1;
}

int scales(const double *xy, const double *hv, qvcalibxyhv *c)
{
    const double dx = xy[2] - xy[0], dy = xy[3] - xy[1], dh = hv[2] - hv[0], dv = hv[3] - hv[1];
    if (dx == 0 || dy == 0 || dh == 0 || dv == 0) return 0;
    // Scales and offsets are stored as floats: each must be a finite float, and
    // the scales nonzero ones, or the inverse map would divide by zero.
    const double ad = dh / dx, bd = dv / dy;
    if (!qv::all_float_finite(ad, bd)) return 0;
    const float a = static_cast<float>(ad), b = static_cast<float>(bd);
    if (a == 0 || b == 0) return 0;
    const double off_h = hv[0] - static_cast<double>(a) * xy[0], off_v = hv[1] - static_cast<double>(b) * xy[1];
    if (!qv::all_float_finite(off_h, off_v)) return 0;
    float *f = c->forward;
    f[0] = a;
    f[1] = 0;
    f[2] = static_cast<float>(off_h);
    f[3] = 0;
    f[4] = b;
    f[5] = static_cast<float>(off_v);
    return 1;
}

// The threshold shape: (0, 0), (z1, 0), (z1 + 1, z1 + 1), (z3, z3), z3 above.
bool threshold_shape(const qvcalibzi &c)
{
    const float *z = c.z, *i = c.i;
    return c.n == 4 && z[0] == 0 && i[0] == 0 && z[1] > 0 && i[1] == 0 && z[2] == z[1] + 1 && i[2] == z[2] &&
           z[3] > z[2] && i[3] == z[3];
}

}  // namespace

QV_EXPORT int qvip_calibxyhv(void *, int kind, const double *xy, const double *hv, qvcalibxyhv **calib)
{
    if (!calib || *calib || (kind != 2 && kind != 3) || !xy || !hv) return QV_EARG;
    if (!qv::all_finite_n(xy, 2 * static_cast<size_t>(kind)) || !qv::all_finite_n(hv, 2 * static_cast<size_t>(kind)))
        return QV_EARG;
    auto *c = static_cast<qvcalibxyhv *>(qvmallocz(sizeof(qvcalibxyhv)));
    if (!c) return QV_ENOMEM;
    int r = kind == 2 ? scales(xy, hv, c) : affine(xy, hv, c);
    if (r != 1) {
        qvfree(c);
        return 0;
    }
    c->kind = kind;
    *calib = c;
    return 1;
}

QV_EXPORT void qvip_calibxyhvdone(qvcalibxyhv **calib)
{
    if (!calib) return;
    qvfree(*calib);
    *calib = nullptr;
}

QV_EXPORT void qvip_calibxyhvmap(const qvcalibxyhv *calib, const double xy[2], double hv[2])
{
    const double x = xy[0], y = xy[1];
    if (!calib || (calib->kind != 2 && calib->kind != 3)) {
        hv[0] = x;
        hv[1] = y;
        return;
    }
    const float *f = calib->forward;
    hv[0] = f[0] * x + f[1] * y + f[2];
    hv[1] = f[3] * x + f[4] * y + f[5];
}

QV_EXPORT void qvip_calibhvxymap(const qvcalibxyhv *calib, const double hv[2], double xy[2])
{
    const double h = hv[0], v = hv[1];
    if (calib && calib->kind == 2) {
        const float *f = calib->forward;
        xy[0] = (h - f[2]) / f[0];
        xy[1] = (v - f[5]) / f[4];
    } else if (calib && calib->kind == 3) {
        const float *g = calib->inverse;
        xy[0] = g[0] * h + g[1] * v + g[2];
        xy[1] = g[3] * h + g[4] * v + g[5];
    } else {
        xy[0] = h;
        xy[1] = v;
    }
}

QV_EXPORT int qvip_calibzi(int kind, int n, const double *z, const double *i, qvcalibzi **calib)
{
    if (!calib || *calib || n < 1 || n > 6 || !z || !i) return QV_EARG;
    // The pairs are kept as floats.
    for (int k = 0; k < n; ++k)
        if (!qv::all_float_finite(z[k], i[k])) return QV_EARG;
    qvcalibzi c{};
    for (int k = 0; k < n; ++k) {
        // Insertion sort by z: equal values keep their order.
        const float zk = static_cast<float>(z[k]), ik = static_cast<float>(i[k]);
        int p = k;
        while (p > 0 && c.z[p - 1] > zk) {
            c.z[p] = c.z[p - 1];
            c.i[p] = c.i[p - 1];
            --p;
        }
        c.z[p] = zk;
        c.i[p] = ik;
    }
    // Pairs of equal z merge into one holding the mean of all their i.
    int m = 0, same = 0;
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        if (m > 0 && c.z[m - 1] == c.z[k]) {
            sum += c.i[k];
            ++same;
            c.i[m - 1] = static_cast<float>(sum / same);
            continue;
        }
        c.z[m] = c.z[k];
        c.i[m] = c.i[k];
        sum = c.i[k];
        same = 1;
        ++m;
    }
    for (int k = m; k < 6; ++k) c.z[k] = c.i[k] = 0;
    c.n = m;
    if (m == 1) {
        c.kind = QV_CALIB_CONSTANT;
    } else if (kind == QV_CALIB_LINEAR) {
        c.kind = threshold_shape(c) ? QV_CALIB_THRESHOLD : QV_CALIB_LINEAR;
    } else if (kind == QV_CALIB_SPLINE) {
        c.kind = QV_CALIB_SPLINE;
        float x1[7] = {}, y1[7] = {}, d1[7], u[7];  // one-based: element 0 unused
        for (int k = 0; k < m; ++k) {
            x1[k + 1] = c.z[k];
            y1[k + 1] = c.i[k];
        }
        if (pfnumb_spline(x1, y1, m, d1, u, 1e30f, 1e30f) != 1) return QV_EARG;
        // Pairs too far apart for float arithmetic give no spline.
        if (!qv::all_finite_n(d1 + 1, static_cast<size_t>(m))) return QV_EARG;
        for (int k = 0; k < m; ++k) c.d2[k] = d1[k + 1];
    } else {
        return QV_EARG;
    }
    auto *rec = static_cast<qvcalibzi *>(qvmalloc(sizeof(qvcalibzi)));
    if (!rec) return QV_EARG;
    *rec = c;
    *calib = rec;
    return 1;
}

QV_EXPORT void qvip_calibzidone(qvcalibzi **calib)
{
    if (!calib) return;
    qvfree(*calib);
    *calib = nullptr;
}

QV_EXPORT double qvip_calibzimap(const qvcalibzi *calib, const double *, double z)
{
    if (!calib) return z;
    const int n = calib->n < 0 ? 0 : calib->n > 6 ? 6 : calib->n;
    float x1[7], y1[7], d1[7], out = 0;
    for (int k = 0; k < n; ++k) {
        x1[k + 1] = calib->z[k];
        y1[k + 1] = calib->i[k];
        d1[k + 1] = calib->d2[k];
    }
    switch (calib->kind) {
    case QV_CALIB_CONSTANT: return calib->i[0];
    case QV_CALIB_LINEAR:
        return pfnumb_piecelint(x1, y1, n, static_cast<float>(z), &out) == 1 ? static_cast<double>(out) : 0.0;
    case QV_CALIB_SPLINE:
        return pfnumb_splint(x1, y1, n, d1, static_cast<float>(z), &out) == 1 ? static_cast<double>(out) : 0.0;
    case QV_CALIB_THRESHOLD: return z <= calib->z[1] ? 0.0 : z;
    default: return z;
    }
}

QV_EXPORT void qvip_xxmapxyhvnull(void *, const double xy[2], double hv[2])
{
    hv[0] = xy[0];
    hv[1] = xy[1];
}

QV_EXPORT double qvip_xxmapzinull(void *, const double *, double z) { return z; }
