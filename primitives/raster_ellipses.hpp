// Ellipses and elliptic arcs stepped only near a box (outlines drawn into a window).
#pragma once

#include "primitives/raster_lines.hpp"
#include "qv_raster.h"

namespace qv::raster {

// The points pfdraw_ellipse and pfdraw_ellipsesect hand over with the same arguments, in
// the same order and with the same status, except points outside the box: where the
// polar angle is stepped (ellipses up to an elongation of 8 that the integer tracer does
// not take), stretches of the walk that stay away from the box and from the arc's first
// pixel are passed over without being stepped; where the grid-line crossings are walked
// (more elongated ellipses), the walk jumps over the columns of each monotone piece that
// lie away from the box. Either way it goes on after them exactly as it would have, so
// the cost follows the parts of the curve near the box. The integer tracer's ellipses
// (axes up to 1599) are traced whole.
int ellipse_in_box(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                   const box &near);
int ellipsesect_in_box(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                       double start, double end, const box &near);

}  // namespace qv::raster
