// Ellipses and elliptic arcs stepped only near a box (outlines drawn into a window).
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/raster_lines.hpp"
#include "qv_raster.h"

namespace qv::raster {

// The points pfdraw_ellipse and pfdraw_ellipsesect hand over with the same arguments, in
// the same order and with the same status, except points outside the box: where the
// polar angle is stepped (ellipses up to an elongation of 8 that the integer tracer does
// not take), stretches of the walk that stay away from the box and from the arc's first
// pixel are passed over without being stepped; where the grid-line crossings are walked
// (more elongated ellipses), the walk jumps over the columns of each monotone piece that
// lie away from the box, and along a column over the rows it runs through there. Either way it goes on after them exactly as it would have, so
// the cost follows the parts of the curve near the box. The integer tracer's ellipses
// (axes up to 1599) are traced whole.
//
// passed (when its fn is not null) is told, in order among the points, how many points
// each stretch passed over would have handed on, so that a dot spacing counts on over
// them: exactly for the grid-line walk (each pixel it plots there shares a side with the
// one before except where the curve passes through a pixel corner, which a stretch passed
// over is taken not to do); for the angle-stepped walk an estimate from the stretch's
// length in x and y and how often a step crosses both a column and a row line. With it,
// outlines up to exact_outline pixels long (by the ellipse's perimeter) are stepped whole,
// so that their count is exact.
//
// The angle-stepped walk finds most of its points' pixels without the sine and cosine of
// each, 64 at a time (the same pixels: see angle_steps); the integer tracer traces
// once into a record, measured after. exact_steps makes the walk compute every point
// afresh and the tracer trace and measure point by point: the plain forms the quicker
// ones are compared with.
using passfunc = void (*)(void *ctx, int64_t n);
constexpr double exact_outline = 65536;
struct pass_counter {
    passfunc fn;
    void *ctx;
    void operator()(int64_t n) const
    {
        if (fn && n > 0) fn(ctx, n);
    }
};
// A point handed on among others at once.
struct point {
    int x, y;
    bool operator==(const point &o) const { return x == o.x && y == o.y; }
};
// Receives n points at once, in their order (ctx as the point entry's): the same as
// handing each to the point entry in turn.
using pointsfunc = void (*)(void *ctx, const point *p, size_t n);
// many, where not null, takes the points the integer tracer hands on from its record in
// one call instead of fn one by one (the plain way, exact_steps, stays point by point).
int ellipse_in_box(pfdrawpointfunc fn, pointsfunc many, void *ctx, double cx, double cy, double w, double h,
                   double angle, const box &near, const pass_counter &passed = {}, bool exact_steps = false);
int ellipsesect_in_box(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                       double start, double end, const box &near, const pass_counter &passed = {},
                       bool exact_steps = false);

}  // namespace qv::raster
