// Radial lens-distortion models: polynomial radius maps and their Newton inverses, a
// spherical projection and its inverse, and a segment rasteriser bent by the cubic model.
#include "qv_lens.h"

#include <cmath>
#include <cstdint>

#include "primitives/element_types.hpp"
#include "qv_memory.h"
#include "qv_status.h"

namespace {

// rho(r) = r + sum of k[p] r^p over the powers p in [Lo, Hi] that the model uses
// (Odd: only the odd ones), evaluated by Horner's rule in the precision of T.
template <typename T, int Lo, int Hi, bool Odd>
struct poly_model {
    static bool uses(int p) { return p >= Lo && p <= Hi && (!Odd || (p & 1)); }
    static T rho(const T *k, T r)
    {
        T acc = 0;
        for (int p = Hi; p >= 2; --p) acc = acc * r + (uses(p) ? k[p] : T(0));
        return r + acc * r * r;
    }
    // 1 + sum of p k[p] r^(p-1)
    static T slope(const T *k, T r)
    {
        T acc = 0;
        for (int p = Hi; p >= 2; --p) acc = acc * r + (uses(p) ? T(p) * k[p] : T(0));
        return T(1) + acc * r;
    }
    // Newton's method from r = rho: at most 40 steps, stopping on a zero slope or a step
    // smaller than tol; the result is the last r.
    static T rho1(const T *k, T rho_value, T tol)
    {
        T r = rho_value;
        for (int i = 0; i < 40; ++i) {
            const T d = slope(k, r);
            if (d == 0) break;
            const T step = (rho(k, r) - rho_value) / d;
            r -= step;
            if (std::fabs(step) < tol) break;
        }
        return r;
    }
};

using m3d = poly_model<double, 3, 3, true>;
using m35d = poly_model<double, 3, 5, true>;
using m2345d = poly_model<double, 2, 5, false>;
using m234567d = poly_model<double, 2, 7, false>;
using m3f = poly_model<float, 3, 3, true>;
using m35f = poly_model<float, 3, 5, true>;
using m2345f = poly_model<float, 2, 5, false>;
using m234567f = poly_model<float, 2, 7, false>;

// Points on or outside the sphere have no image; they are pushed out along their ray as
// if s were R / 65536, and nothing moves when R is 0 (or not a number).
constexpr double rim_fraction = 1.0 / 65536.0;

// A bent pixel offset, rounded half away from zero and held within +-2^40 so that the
// sums and differences taken with it stay in range (plotted pixels saturate to int).
inline int64_t pixel_offset(double v)
{
    constexpr int64_t bound = int64_t{1} << 40;
    const int64_t r = roundtolong(v);   // NaN comes out as the lowest value
    return r > bound ? bound : (r < -bound ? -bound : r);
}

template <typename T>
void spherical(T *xy, const T *k)
{
    const double R = k[2], x = xy[0], y = xy[1];
    if (!(R != 0.0)) return;
    double s2 = R * R - x * x - y * y;
    const double floor2 = R * R * rim_fraction * rim_fraction;
    if (!(s2 > floor2)) s2 = floor2;
    const double f = R / std::sqrt(s2);
    xy[0] = static_cast<T>(x * f);
    xy[1] = static_cast<T>(y * f);
}

template <typename T>
void spherical1(T *xy, const T *k)
{
    const double R = k[2], x = xy[0], y = xy[1];
    const double s = std::sqrt(x * x + y * y + R * R);
    if (!(s > 0.0)) return;
    const double f = R / s;
    xy[0] = static_cast<T>(x * f);
    xy[1] = static_cast<T>(y * f);
}

}  // namespace

#define QV_DEFINE_PINCUSHION(NAME, MD, MF)                                                                         \
    QV_EXPORT double pfmath_pincushion##NAME##rho(const double *k, double r) { return MD::rho(k, r); }             \
    QV_EXPORT double pfmath_pincushion##NAME##rho1(const double *k, double rho, double tol)                         \
    {                                                                                                                \
        return MD::rho1(k, rho, tol);                                                                                \
    }                                                                                                                \
    QV_EXPORT float pfmath_pincushion##NAME##rho_f(const float *k, float r) { return MF::rho(k, r); }                \
    QV_EXPORT float pfmath_pincushion##NAME##rho1_f(const float *k, float rho, float tol) { return MF::rho1(k, rho, tol); }

QV_DEFINE_PINCUSHION(3, m3d, m3f)
QV_DEFINE_PINCUSHION(35, m35d, m35f)
QV_DEFINE_PINCUSHION(2345, m2345d, m2345f)
QV_DEFINE_PINCUSHION(234567, m234567d, m234567f)

QV_EXPORT float pfmath_pincushionnop_f(const float *, float r, float) { return r; }

QV_EXPORT void pfmath_spherical(double xy[2], const double *k) { spherical(xy, k); }
QV_EXPORT void pfmath_spherical_f(float xy[2], const float *k) { spherical(xy, k); }
QV_EXPORT void pfmath_spherical1(double xy[2], const double *k) { spherical1(xy, k); }
QV_EXPORT void pfmath_spherical1_f(float xy[2], const float *k) { spherical1(xy, k); }

// The straight segment is sampled in t (step 1 / its longest side, halved whenever the
// bent pixel would not touch the last one, down to 1e-6 where the jump is accepted); each
// sample's radius about (cx, cy), normalised by s = max(w, h), goes through the cubic
// model. The segment ends at the first sample that rounds to the end point, or at t = 1.
QV_EXPORT int pfdraw_linepincushion(int x0, int y0, int x1, int y1, int omitfirst, int omitlast, double k, int cx,
                                    int cy, int w, int h, pfdrawpointfunc fn, void *ctx)
{
    if (!fn || !std::isfinite(k)) return QV_EARG;
    double s = w > h ? w : h;
    if (s < 1.0) s = 1.0;
    const double model[8] = {0, 0, 0, k * s / 1024.0, 0, 0, 0, 0};
    const double px = static_cast<double>(x0) - cx, py = static_cast<double>(y0) - cy;
    const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
    const double ex = static_cast<double>(x1) - cx, ey = static_cast<double>(y1) - cy;
    const double longest = std::fmax(std::fabs(dx), std::fabs(dy));
    double step = longest > 0.0 ? 1.0 / longest : 1.0;

    struct rel { int64_t u, v; };
    auto bent = [&](double t, bool *at_end) {
        const double X = px + dx * t, Y = py + dy * t;
        *at_end = pfmath_round(X) == ex && pfmath_round(Y) == ey;
        const double r = std::hypot(X / s, Y / s);
        double c = 1.0, sn = 0.0;
        if (X != 0.0 || Y != 0.0) {
            const double th = std::atan2(Y, X);
            c = std::cos(th);
            sn = std::sin(th);
        }
        double rho = m3d::rho(model, r);
        if (rho < 0.0) rho = 0.0;
        return rel{pixel_offset(rho * c * s), pixel_offset(rho * sn * s)};
    };
    auto plot = [&](rel p) {
        const int64_t X = cx + p.u, Y = cy + p.v;
        fn(ctx, static_cast<int>(X < INT32_MIN ? INT32_MIN : (X > INT32_MAX ? INT32_MAX : X)),
           static_cast<int>(Y < INT32_MIN ? INT32_MIN : (Y > INT32_MAX ? INT32_MAX : Y)));
    };

    bool at_end = false;
    rel last = bent(0.0, &at_end);
    if (!omitfirst) plot(last);
    if (at_end) return QV_OK;   // zero length: the end is the first pixel
    double t = step, last_t = 0.0;
    for (;;) {
        if (t > 1.0) t = 1.0;   // the end is sampled at the latest at t = 1
        const rel p = bent(t, &at_end);
        if (at_end || t >= 1.0) {
            if (!omitlast && !(p.u == last.u && p.v == last.v)) plot(p);
            return QV_OK;
        }
        const int64_t du = p.u - last.u, dv = p.v - last.v;
        if (du > 1 || du < -1 || dv > 1 || dv < -1) {
            if (step * 0.5 >= 1e-6) {
                step *= 0.5;
                t = last_t + step;
                continue;
            }
            step = 1e-6;
        }
        if (!(p.u == last.u && p.v == last.v)) {
            plot(p);
            last = p;
            last_t = t;
        }
        t += step;
    }
}
