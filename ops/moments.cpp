// Moments of image windows up to order 3: raw moments accumulated line by
// line (also from callers that walk regions), central and normalised moments
// and the seven moment invariants.
#include "primitives/target_clones.hpp"
#include <cmath>
#include <cstring>

#include "qv_measure.h"
#include "ops/frame.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

// Raw moment m_pq at 4 + 4p + q.
constexpr int raw(int p, int q) { return QV_MOMENTS_RAW + 4 * p + q; }
constexpr int central(int p, int q) { return QV_MOMENTS_CENTRAL + 4 * p + q; }
constexpr int normalised(int p, int q) { return QV_MOMENTS_NORMALISED + 4 * p + q; }

// Sums over a line of v, vX, vX^2, vX^3 (X = x0 + i) and the count of nonzero
// values. Zero values add nothing to the sums, so they need no test. Eight
// lanes of partial sums in double vectors (two of four) keep the adds
// independent; the positions are exact integers in double.
typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

struct line_sums {
    double s[4];
    u64 nonzero;
};

QV_AVX2_CLONES u64 power_sums_into(const float *v, u64 n, double x0,
                                                                       double *out)
{
    u64 nz = 0;
    v4i c = {};  // minus the nonzero count of each lane (a true compare is -1)
    v4d a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
    v4d X = {x0, x0 + 1, x0 + 2, x0 + 3};
    const v4d four = {4, 4, 4, 4}, eight = {8, 8, 8, 8};
    u64 i = 0;
    for (; i + 8 <= n; i += 8) {
        v4f f, g;
        std::memcpy(&f, v + i, sizeof f);
        std::memcpy(&g, v + i + 4, sizeof g);
        const v4d p = __builtin_convertvector(f, v4d), q = __builtin_convertvector(g, v4d);
        c += (f != 0.0f) + (g != 0.0f);
        if ((i & 0x3FFFFF8) == 0x3FFFFF8) {  // before a lane could wrap
            for (int l = 0; l < 4; ++l) nz += static_cast<u32>(-c[l]);
            c = v4i{};
        }
        const v4d Y = X + four;
        const v4d p1 = p * X, q1 = q * Y;
        const v4d p2 = p1 * X, q2 = q1 * Y;
        a0 += p;
        b0 += q;
        a1 += p1;
        b1 += q1;
        a2 += p2;
        b2 += q2;
        a3 += p2 * X;
        b3 += q2 * Y;
        X += eight;
    }
    double s[4] = {0, 0, 0, 0};
    for (int l = 0; l < 4; ++l) {
        s[0] += a0[l] + b0[l];
        s[1] += a1[l] + b1[l];
        s[2] += a2[l] + b2[l];
        s[3] += a3[l] + b3[l];
    }
    for (int l = 0; l < 4; ++l) nz += static_cast<u32>(-c[l]);
    for (; i < n; ++i) {
        nz += v[i] != 0.0f;
        const double a = v[i], x = x0 + static_cast<double>(i);
        s[0] += a;
        s[1] += a * x;
        s[2] += a * x * x;
        s[3] += a * x * x * x;
    }
    for (int k = 0; k < 4; ++k) out[k] = s[k];
    return nz;
}

line_sums power_sums(const float *v, u64 n, double x0)
{
    line_sums r{};
    r.nonzero = power_sums_into(v, n, x0, r.s);
    return r;
}

// Folds the sums of one line at height Y into the ten raw moments.
void fold(double *m, const double *s, double Y)
{
    const double Y2 = Y * Y;
    m[raw(0, 0)] += s[0];
    m[raw(1, 0)] += s[1];
    m[raw(2, 0)] += s[2];
    m[raw(3, 0)] += s[3];
    m[raw(0, 1)] += s[0] * Y;
    m[raw(1, 1)] += s[1] * Y;
    m[raw(2, 1)] += s[2] * Y;
    m[raw(0, 2)] += s[0] * Y2;
    m[raw(1, 2)] += s[1] * Y2;
    m[raw(0, 3)] += s[0] * Y2 * Y;
}

void add_point(double *m, double v, double X, double Y)
{
    const double vX = v * X, vY = v * Y;
    m[raw(0, 0)] += v;
    m[raw(1, 0)] += vX;
    m[raw(0, 1)] += vY;
    m[raw(1, 1)] += vX * Y;
    m[raw(2, 0)] += vX * X;
    m[raw(0, 2)] += vY * Y;
    m[raw(2, 1)] += vX * X * Y;
    m[raw(1, 2)] += vX * Y * Y;
    m[raw(3, 0)] += vX * X * X;
    m[raw(0, 3)] += vY * Y * Y;
}

}  // namespace

QV_EXPORT void qvip_xxmoments(double *m, const float *values, int x, int y, uint32_t n, int relative,
                              const qvimage *image, qvzimap valuemap, qvxyhvmap coordmap, void *valuedata,
                              void *coorddata)
{
    if (!m || !values || n == 0) {
        if (m) m[0] += n;
        return;
    }
    const double nx = image ? image->window.nw.x : 0, ny = image ? image->window.nw.y : 0;
    m[0] += n;
    const double iy = static_cast<double>(y) + ny;  // image y of the line
    if (!coordmap) {
        const double X0 = relative ? static_cast<double>(x) : static_cast<double>(x) + nx;
        const double Y = relative ? static_cast<double>(y) : iy;
        if (!valuemap) {
            line_sums s = power_sums(values, n, X0);
            m[1] += static_cast<double>(s.nonzero);
            fold(m, s.s, Y);
            return;
        }
        double s[4] = {0, 0, 0, 0};
        u64 nz = 0;
        for (u32 i = 0; i < n; ++i) {
            const double xy[2] = {static_cast<double>(x) + i + nx, iy};
            const double v = valuemap(valuedata, xy, values[i]);
            if (v == 0) continue;
            ++nz;
            const double X = X0 + i;
            s[0] += v;
            s[1] += v * X;
            s[2] += v * X * X;
            s[3] += v * X * X * X;
        }
        m[1] += static_cast<double>(nz);
        fold(m, s, Y);
        return;
    }
    double origin[2] = {0, 0};
    if (relative) {
        const double near[2] = {nx, ny};
        coordmap(coorddata, near, origin);
    }
    for (u32 i = 0; i < n; ++i) {
        const double xy[2] = {static_cast<double>(x) + i + nx, iy};
        double v = values[i];
        if (valuemap) v = valuemap(valuedata, xy, v);
        double hv[2];
        coordmap(coorddata, xy, hv);
        if (v == 0) continue;
        m[1] += 1;
        add_point(m, v, hv[0] - origin[0], hv[1] - origin[1]);
    }
}

QV_EXPORT void qvip_xxmomentsd(double *m)
{
    if (!m) return;
    const double m00 = m[raw(0, 0)];
    if (m00 == 0) return;
    const double m10 = m[raw(1, 0)], m01 = m[raw(0, 1)], m11 = m[raw(1, 1)], m20 = m[raw(2, 0)],
                 m02 = m[raw(0, 2)], m21 = m[raw(2, 1)], m12 = m[raw(1, 2)], m30 = m[raw(3, 0)],
                 m03 = m[raw(0, 3)];
    const double xc = m10 / m00, yc = m01 / m00;
    m[2] = xc;
    m[3] = yc;
    m[central(0, 0)] = m00;
    m[central(1, 1)] = m11 - m10 * m01 / m00;
    m[central(2, 0)] = m20 - m10 * xc;
    m[central(0, 2)] = m02 - m01 * yc;
    m[central(2, 1)] = m21 - 2 * xc * m11 - yc * m20 + 2 * xc * xc * m01;
    m[central(1, 2)] = m12 - 2 * yc * m11 - xc * m02 + 2 * yc * yc * m10;
    m[central(3, 0)] = m30 - 3 * xc * m20 + 2 * xc * xc * m10;
    m[central(0, 3)] = m03 - 3 * yc * m02 + 2 * yc * yc * m01;
    const double d2 = m00 * m00, d3 = std::pow(m00, 2.5);
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q) {
            const int o = p + q;
            const double d = o < 2 ? 1.0 : o == 2 ? d2 : d3;
            m[normalised(p, q)] = m[central(p, q)] / d;
        }
    const double n20 = m[normalised(2, 0)], n02 = m[normalised(0, 2)], n11 = m[normalised(1, 1)],
                 n30 = m[normalised(3, 0)], n03 = m[normalised(0, 3)], n21 = m[normalised(2, 1)],
                 n12 = m[normalised(1, 2)];
    const double S = n30 + n12, T = n21 + n03;
    const double a = n30 - 3 * n12, b = 3 * n21 - n03;
    double *phi = m + QV_MOMENTS_INVARIANTS;
    phi[0] = n20 + n02;
    phi[1] = (n20 - n02) * (n20 - n02) + 4 * n11 * n11;
    phi[2] = a * a + b * b;
    phi[3] = S * S + T * T;
    phi[4] = a * S * (S * S - 3 * T * T) + b * T * (3 * S * S - T * T);
    phi[5] = (n20 - n02) * (S * S - T * T) + 4 * n11 * S * T;
    phi[6] = b * S * (S * S - 3 * T * T) + (3 * n12 - n30) * T * (3 * S * S - T * T);
}

QV_EXPORT int qvip8_momentsf(qvabort *ab, qvimage *image, int relative, qvzimap valuemap, qvxyhvmap coordmap,
                             void *valuedata, void *coorddata, double *m)
{
    QV_ABORT_START(ab);
    if (!m) return QV_EARG;
    std::memset(m, 0, QV_MOMENTS_COUNT * sizeof *m);
    qvip8state st;
    int r = qvip8init(&st, image, nullptr, nullptr, 0, 1, QVIM_FLOAT, 1);
    if (r < 0) return r;
    qvimage *io = st.block[0].ioimage;
    const i32 width = st.block[0].width, height = st.block[0].height;
    const float *buf = static_cast<const float *>(st.bufs[0]);
    int answer = 0;
    for (i32 y = 0; y < height; ++y) {
        if ((answer = abort_check(ab, y, height)) != 0) break;
        io->ioread(io, 0, st.bufs[0], static_cast<u32>(width), 0, y);
        qvip_xxmoments(m, buf, 0, y, static_cast<u32>(width), relative, image, valuemap, coordmap, valuedata,
                       coorddata);
    }
    qvip8initr(&st);
    qvip_xxmomentsd(m);
    return answer;
}

QV_EXPORT int qvip8_moments(qvabort *ab, qvimage *image, int relative, double *m)
{
    QV_ABORT_START(ab);
    return qvip8_momentsf(ab, image, relative, nullptr, nullptr, nullptr, nullptr, m);
}
