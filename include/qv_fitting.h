/* Sub-pixel edges and lines along one-dimensional intensity profiles, and
   conic, ellipse and hyperbola fits to point lists. Arrays only: no image. */
#ifndef QV_FITTING_H
#define QV_FITTING_H

#include "qv_export.h"

QV_BEGIN_DECLS

/* Mode of the finders: the low byte the order of picking, the second byte
   the polarity kept (QV_FRACT_POSITIVE << 8 or QV_FRACT_NEGATIVE << 8). */
#define QV_FRACT_MIDDLE 'm'   /* from the middle outwards */
#define QV_FRACT_ENDS 'e'     /* from the ends inwards */
#define QV_FRACT_HIGH 'h'     /* from the high end */
#define QV_FRACT_UNSORTED 'u' /* records in order, no picking */
#define QV_FRACT_LOW 'l'      /* from the low end (any other value) */
#define QV_FRACT_POSITIVE 'p'
#define QV_FRACT_NEGATIVE 'n'

/* Edge inside one window of n samples: *position in samples from the window
   start, *strength the signed step height * 100 / 255; both 0 when none. */
QV_API void qvip_xxfractedges(const double *samples, int n, double *position, double *strength);

/* Up to count strongest edges along the profile with an odd window (0: the
   window is chosen); clip nonzero limits strengths to +-|clip| and drops
   those of smaller magnitude: a negative clip acts as its magnitude. The
   number of entries with nonzero strength, QV_EARG (also for a profile
   sample that is not finite) or QV_ENOMEM. */
QV_API int qvip_fractedges(const double *profile, int n, int window, int clip, int mode, int count,
                           double *positions, double *strengths);
/* Up to count lines, each a rising and a falling edge minwidth..maxwidth
   apart (maxwidth 0: 2.25 windows) whose weaker edge has at least percent
   percent of the stronger's strength; negative strength: a dark line. widths
   may be null. percent, minwidth and maxwidth not finite: QV_EARG.
   Cost (both finders): a window of w samples is fitted at each of its
   n - w + 1 positions, w operations each (a window of one constant value
   once for all positions of that value); from 40 samples on the positions
   are first screened (a few tens of operations each), in stretches, and
   fitted only where the screen shows that the edge may lie in the window's
   middle; where it rules out too few positions to pay, the next stretches
   are fitted without it. Lines are paired in one pass over their sorted
   records. Window 0 screens every odd window from n down, about n * n / 4
   positions in all, and fits in full only the windows whose screen shows
   they may find every entry or more entries than the best so far: about
   n * n operations for profiles of scattered edges. Where the screen can
   rule out hardly any position, nearly every position of each window fitted
   in full is fitted, up to n * n * n / 12 operations: a profile with an edge
   in the middle of nearly every window position (a steady ramp, for edges;
   its edges all rise, so it gives no lines), and a plateau whose samples
   differ only at the rounding level (1e6 with a jitter of 1e-9), where the
   fitted edge of any window may lie anywhere (edges and lines). n = 2,000,
   processor time: edges (count 16) of either 0.6 to 0.8 s on an AMD EPYC
   (family 23) at 2.0 GHz and 0.2 to 0.25 s on an AMD EPYC (family 26) at
   2.1 GHz; lines of the plateau (count 256) 1.7 to 2 s and 0.5 to 0.6 s. */
QV_API int qvip_fractlines(const double *profile, int n, int window, int clip, int mode, int count, double percent,
                           double minwidth, double maxwidth, double *positions, double *strengths, double *widths);

/* Conic A x^2 + B xy + C y^2 + D x + E y + F = 0 (A = 1) through n >= 5
   points (x, y pairs): 1 fitted, 0 degenerate (conic all zeros), QV_EARG
   (also for a coordinate that is not finite). The fit is made on the points
   moved to the centre of their bounding box and scaled to it, then carried
   back; a conic with a coefficient beyond the double range (points far out
   near 1e154 and above) is degenerate. */
QV_API int qvip_fitconic(const double *xy, int n, int reserved, double conic[6]);
/* {centre x, centre y, semi-axis along the rotated x, along the rotated y,
   angle, angle}, angle in radians 0..pi/2: 2 ellipse, 1 a conic that is not
   an ellipse, 0 degenerate (also when the shape's numbers pass the double
   range), QV_EARG. conic (may be null) receives the fit. */
QV_API int qvip_fitellipse(const double *xy, int n, int reserved, double *ellipse, double *conic);
/* As the ellipse, with p = F'/A' and q = F'/C' of the centred, rotated conic. */
QV_API int qvip_fithyperbola(const double *xy, int n, int reserved, double *hyperbola, double *conic);

QV_END_DECLS

#endif /* QV_FITTING_H */
