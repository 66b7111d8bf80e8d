/* Rasterisers: lines, Bezier curves, ellipses, elliptic arcs and annulus sectors turned into
   8-connected pixel sequences, each pixel handed to a point callback in drawing order.
   Angles are radians; ellipse sizes are full axis lengths (w across, h down before rotation).
   Each returns 0, or QV_EARG when it refuses its input and draws nothing: a missing
   callback, non-finite values, or centres and axes beyond +-2^24. */
#ifndef QV_RASTER_H
#define QV_RASTER_H

#include "qv_export.h"

QV_BEGIN_DECLS

typedef void (*pfdrawpointfunc)(void *ctx, int x, int y);

/* Bresenham line from (x0, y0) to (x1, y1); the omit flags leave out either end. */
QV_API int pfdraw_line(int x0, int y0, int x1, int y1, int omitfirst, int omitlast, pfdrawpointfunc fn, void *ctx);
/* Bezier curve through up to 10 control points (more draw nothing), given as int32 (x, y)
   pairs when coordsize is 4, as int16 pairs otherwise. Ends on the last control point.
   The parameter is stepped from 0.005, the step halved whenever the next pixel would not
   touch the last, down to 1e-6; a next pixel that still does not touch the last is
   joined to it by the line between them, so the pixels stay 8-connected and
   every call ends. Every pixel goes to the callback: a curve billions of pixels long costs
   what its pixels cost, as a line does. */
QV_API int pfdraw_bezier(int npts, const void *pts, int coordsize, pfdrawpointfunc fn, void *ctx);
/* Ellipse centred on (cx, cy), turned by angle (x' = x cos + y sin, y' = -x sin + y cos).
   In pixel coordinates, where y grows downwards, a positive angle turns the ellipse
   anticlockwise as seen on the screen: the end of the w axis lies at
   (cx + w/2 cos angle, cy - w/2 sin angle). Polar angles (the arcs' start and end) are
   measured from that end and grow clockwise as seen: from 0 to pi/2 the curve runs down
   to the end of the h axis at (cx + h/2 sin angle, cy + h/2 cos angle).
   Integral centres with integral axes from 11 to 1599 go through an integer tracer (its
   semi-axes whole pixels) when every pixel it plots lies within 1.5 pixels of the curve;
   every other ellipse, those the tracer would take farther included, is the arc below
   over a full turn from polar angle 0. So every pixel centre lies within 1.5 pixels of
   the curve, and the outline closes however thin the ellipse. */
QV_API int pfdraw_ellipse(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle);
/* Arc from polar angle start to end (start > end: start moves down by 2 pi; a span of more
   than a turn draws one turn). Any finite start, however large, is brought into one turn
   by whole turns first, so every call ends. An end within 2 ulp of a multiple of pi/2
   (below 2^20 in magnitude) is that multiple, so that an arc of a needle-thin ellipse
   still starts and ends at the end of an axis (the point of an angle a rounding away lies
   near the centre). It is that multiple in every decision: whether the start moves down
   by 2 pi (exactly, to the multiple a turn lower), whether the end then lies below the
   start (nothing drawn), and whether the span is a whole turn or more; and the walk goes
   from (or to) k times the double nearest pi/2, so all ends taken as one multiple draw
   alike. Two ends that are no such multiple are compared and moved in double arithmetic.
   Up to an elongation of 8 (longer axis over
   shorter) the polar angle is stepped from start, by 0.01 halved whenever the next pixel
   would not touch the last, and the pixel of the end angle itself is always looked at. The
   walk ends at the end angle; a full turn, or an arc whose end lies in its first pixel,
   ends on coming back into the first pixel once past the curve's last point of extreme x
   or y before the end (from there on the curve enters that pixel once and stays), so a
   curve that leaves its first pixel and comes straight back goes on. A pixel is never
   plotted twice in a row, and a last pixel equal to the first is left out. A more elongated
   ellipse is walked across the pixel grid from the pixel of start to that of end: every
   pixel the curve passes through, in order, each sharing a side with the one before (a
   corner only where the curve passes through one), a last pixel equal to the first left
   out. Either way the cost follows the pixels plotted, however thin the ellipse (16000 x 3:
   about 32000 pixels in well under a millisecond). */
QV_API int pfdraw_ellipsesect(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                              double start, double end);
/* Arcs of two ellipses over the same angles, their first points and their last points joined. */
QV_API int pfdraw_annulussect(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w1, double h1,
                              double angle1, double w2, double h2, double angle2, double start, double end);

QV_END_DECLS

#endif /* QV_RASTER_H */
