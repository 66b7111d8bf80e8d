/* Geometric transforms by inverse mapping: every destination pixel is mapped to
   a source position and sampled there by nearest neighbour ('n') or bilinear
   interpolation ('b'); positions outside the source window, or not finite,
   give 0. Rotation with scaling and shift, radial lens-distortion correction
   (polynomial models and their inverses, spherical projection, tabulated
   forms, radius stitching in six sectors), a piecewise bilinear warp through
   control points and a global polynomial warp fitted to control points. uint8
   and uint16 images, source and destination of one element type and bits in
   use (else QV_EARG). All return 0, the abort callback's answer, or a
   negative status. The maps run in single precision: the radial corrections
   and the polynomial warp refuse (QV_EARG, before anything is written) a real
   parameter that is not finite or whose use leaves the float range (about
   3.4e38), as each says; the rotations take their real parameters as they
   are, a non-finite one giving positions that are not finite (0). The
   destination needs memory of its own: in place the results can differ
   (docs/USING.md, "Work in place"). */
#ifndef QV_GEOMETRY_H
#define QV_GEOMETRY_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Mode bits of the rotation beside the sampling letter in the low byte. */
#define QVIP8_GEOT_CORNERSHIFT 0x100 /* windows of different size: shift by the near corners' difference */
#define QVIP8_GEOT_BLOCKS 0x200      /* always sample through block transfers */

/* Model values of the radial correction (negative: the inverse model). */
#define QVIP8_LENS_POLY3 3
#define QVIP8_LENS_POLY5 5
#define QVIP8_LENS_POLY7 7
#define QVIP8_LENS_SPHERE 115
#define QVIP8_LENS_TABLES 0x100
#define QVIP8_LENS_STITCH_BEFORE 0x10000 /* stitch the radius, then apply the model */
#define QVIP8_LENS_STITCH_AFTER 0x20000  /* apply the model, then stitch its result */

/* Rotation by angle degrees about centre (source window coordinates) with the
   factors p and q (0: 1) and a shift: destination (x, y) samples the source at
   x' = cx + (p cos/q) dx + (p sin) dy, y' = cy - ((sin/q) dx - cos dy),
   dx = x + xshift - cx, dy = y + yshift - cy. unused1 and unused2 are not read.
   No real parameter is refused: one that is not finite, or whose matrix entry
   leaves the float range, makes the positions it enters not finite, and
   those give 0 (a NaN angle: every pixel 0). A source whose lines map in
   memory samples alike on every layout of its rows (packed, padded, at any
   address, bottom-up): 'n' takes the pixel at trunc(x' + 0.5) for x' in
   (-1.5, width - 0.5), any other letter interpolates. With QVIP8_GEOT_BLOCKS,
   or a source without direct access, the samples come through block
   transfers: 'b' alone interpolates (in single precision), other letters
   take the nearest pixel, and a position needs x' >= 0 and x' + 0.5 < width
   (likewise y'). */
QV_API int qvip8_geotranrotate2(qvabort *ab, qvimage *src, qvimage *dst, const double centre[2], const void *unused1,
                                const void *unused2, double angle, double p, double q, double xshift, double yshift,
                                int mode);
QV_API int qvip8_geotranrotate(qvabort *ab, qvimage *src, qvimage *dst, const int centre[2], int mode, double angle,
                               double p, double q);

/* Radial correction about centre; coef holds six stitch triplets (a, b, c) first
   for the stitching models, then the model coefficients c[0..7] (c[p] of r^p;
   the sphere radius in c[2]). g is the aspect of the y axis (not 0), h and l the
   magnifications of the destination (0 acts as an infinite one). QV_EARG,
   before anything is written, for a centre, g, h or l that is not finite and
   for values beyond the float range (|v| above about 3.4e38) among: the
   coefficients the model reads (the 18 stitch values, then c[3] for the cubic
   models, c[2..5] the quintic, c[2..7] the septic, c[2] and its square for
   the spheres, so |R| up to about 1.8e19), the centre, g, 1/h, 1/l and
   2 / (g (M - 1)) with M the larger side of the source's extent. */
QV_API int qvip8_geotranpincushion2(qvabort *ab, qvimage *src, qvimage *dst, int model, const double *coef,
                                    const double centre[2], double g, double h, double l, int mode);
/* The cubic model with k[0] (positive) or its inverse (negative); k[0], g and
   the centre refused as by qvip8_geotranpincushion2 (NaN included). */
QV_API int qvip8_geotranpincushion(qvabort *ab, qvimage *src, qvimage *dst, int unused, const double *k,
                                   const double centre[2], double g, int mode);

/* Piecewise bilinear warp through n control points (x, y pairs in image
   coordinates): each destination pixel maps through the bilinear function of
   the nearest control point in each of its four quadrants. */
QV_API int qvip8_geotranwarp(qvabort *ab, qvimage *src, qvimage *dst, int n, const int *srcpts, const int *dstpts,
                             int mode);
/* Polynomial warp: a polynomial of order degrees (1 constant ... 8 and above
   degree 7; 0 as many terms as the points allow) fitted by least squares in
   single precision. QV_EARG, before anything is written, for fewer than 4
   points, a negative order, more terms than points (order o fits o(o + 1) / 2
   terms, 36 at most: order 3 needs 6 points; order 0 never asks too many), a
   source or destination window of no size, a point coordinate that is not
   finite, a source coordinate beyond the float range (about 3.4e38), a
   destination point whose powers up to the fitted degree d leave it (|x|^d:
   |x| up to 3.4e38 for an affine fit, 1.8e19 for a quadratic, 3.4e38^(1/7)
   for degree 7; order 1 fits no power), or points so far apart that the
   fit's coefficients do; a fit that does not converge gives QV_ESINGULAR. */
QV_API int qvip8_geotranwarp2(qvabort *ab, qvimage *src, qvimage *dst, int n, const double *srcpts,
                              const double *dstpts, int mode, int order);

/* Radius stitching: a radius r with a <= r <= c moves to a + (r - a)(b - a)/(c - a).
   pfmath_drsstitch_f uses the triplet abc[0..2]; pfmath_drsstitcharc_f picks
   one of six triplets abc[0..17] by the sector of (u, v), r = |(u, v)|. */
QV_API float pfmath_drsstitch_f(const float *abc, float r);
QV_API float pfmath_drsstitcharc_f(const float *abc, float u, float v, float r);

QV_END_DECLS

#endif /* QV_GEOMETRY_H */
