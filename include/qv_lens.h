/* Radial lens-distortion models. A model is k[0..7] (double, or float for the _f forms);
   k[0] and k[1] are not read; the polynomial models read k[p] as the coefficient of r^p,
   the spherical forms read k[2] as the sphere radius R. rho(r) maps an undistorted radius to
   a distorted one; rho1(rho, tol) inverts it by Newton's method (at most 40 steps). */
#ifndef QV_LENS_H
#define QV_LENS_H

#include "qv_export.h"
#include "qv_raster.h"

QV_BEGIN_DECLS

/* r + k3 r^3 */
QV_API double pfmath_pincushion3rho(const double *k, double r);
QV_API double pfmath_pincushion3rho1(const double *k, double rho, double tol);
QV_API float pfmath_pincushion3rho_f(const float *k, float r);
QV_API float pfmath_pincushion3rho1_f(const float *k, float rho, float tol);
/* r + k3 r^3 + k5 r^5 */
QV_API double pfmath_pincushion35rho(const double *k, double r);
QV_API double pfmath_pincushion35rho1(const double *k, double rho, double tol);
QV_API float pfmath_pincushion35rho_f(const float *k, float r);
QV_API float pfmath_pincushion35rho1_f(const float *k, float rho, float tol);
/* r + k2 r^2 + k3 r^3 + k4 r^4 + k5 r^5 */
QV_API double pfmath_pincushion2345rho(const double *k, double r);
QV_API double pfmath_pincushion2345rho1(const double *k, double rho, double tol);
QV_API float pfmath_pincushion2345rho_f(const float *k, float r);
QV_API float pfmath_pincushion2345rho1_f(const float *k, float rho, float tol);
/* r + k2 r^2 + ... + k7 r^7 */
QV_API double pfmath_pincushion234567rho(const double *k, double r);
QV_API double pfmath_pincushion234567rho1(const double *k, double rho, double tol);
QV_API float pfmath_pincushion234567rho_f(const float *k, float r);
QV_API float pfmath_pincushion234567rho1_f(const float *k, float rho, float tol);
/* The identity model: returns r (serves as rho and rho1; tol is not read). */
QV_API float pfmath_pincushionnop_f(const float *k, float r, float tol);

/* Spherical projection in place: (x, y) becomes (x, y) R / sqrt(R^2 - x^2 - y^2).
   A point on or outside the sphere (x^2 + y^2 >= R^2) has no spherical image; it is pushed
   out along its ray as far as a point whose s is R / 65536 (65536 times its distance from
   the centre); with R = 0 the point is left as it is. */
QV_API void pfmath_spherical(double xy[2], const double *k);
QV_API void pfmath_spherical_f(float xy[2], const float *k);
/* The inverse: (x, y) becomes (x, y) R / sqrt(x^2 + y^2 + R^2); the origin with R = 0 stays. */
QV_API void pfmath_spherical1(double xy[2], const double *k);
QV_API void pfmath_spherical1_f(float xy[2], const float *k);

/* A straight segment drawn as the cubic model k3 = k s / 1024 (s = max(w, h)) bends it about
   (cx, cy). Returns 0, or QV_EARG for a missing callback or non-finite k. */
QV_API int pfdraw_linepincushion(int x0, int y0, int x1, int y1, int omitfirst, int omitlast, double k, int cx,
                                 int cy, int w, int h, pfdrawpointfunc fn, void *ctx);

QV_END_DECLS

#endif /* QV_LENS_H */
