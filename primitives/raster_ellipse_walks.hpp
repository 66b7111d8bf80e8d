// What the ellipse rasteriser's files share: the bounds and constants of its arguments,
// the ends an arc leaves, and the walks each file holds (raster_ellipse_steps.cpp the
// angle-stepped walk and the common arc routine, raster_ellipse_crossings.cpp the
// grid-line crossing walk, raster_ellipse_tracer.cpp the integer tracer and the choice
// of a whole ellipse's walk; raster_ellipses.cpp the entry points).
#pragma once

#include <cstdint>

#include "primitives/raster_ellipses.hpp"
#include "qv_raster.h"

namespace qv::raster::ellipse_walks {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double half_pi = 1.5707963267948966;
// Centres and axis lengths are kept within +-2^24 so that every pixel fits an int and no
// curve takes more than a few hundred million steps.
constexpr double coord_limit = 16777216.0;

using pixel = qv::raster::point;

// Half away from zero, then truncation (the values are bounded by coord_limit).
inline int round_half_away(double v) { return static_cast<int>(v < 0.0 ? v - 0.5 : v + 0.5); }

struct arc_ends {
    int first_x = INT32_MIN, first_y = INT32_MIN, last_x = INT32_MIN, last_y = INT32_MIN;
    bool plotted() const { return first_x != INT32_MIN || first_y != INT32_MIN; }
};

// The crossing walk of an arc whose first pixel is plotted (raster_ellipse_crossings.cpp).
pixel walk_crossings(pfdrawpointfunc fn, void *ctx, double cx, double cy, double a, double b, double ca, double sa,
                     pixel first, double phi0, double phi1, pixel to, const qv::raster::box *near,
                     const qv::raster::pass_counter *passed);

// The common arc routine (raster_ellipse_steps.cpp): walks the polar angle of the ellipse
// from start to end, its first and last pixels left in ends. Arguments are already checked.
void arc(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle, double start,
         double end, arc_ends *ends, const qv::raster::box *near = nullptr,
         const qv::raster::pass_counter *passed = nullptr, bool exact_steps = false,
         qv::raster::pointsfunc many = nullptr);

// Whether an ellipse's centre, axes and turn are arguments the walks take.
bool arc_args_ok(double cx, double cy, double w, double h, double angle);

// Integral centres and axes from 11 to 1599 go through the exact integer tracer when
// every pixel it plots lies within 1.5 pixels of the curve; any other ellipse through
// the arc routine over a full turn.
int ellipse(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
            const qv::raster::box *near, const qv::raster::pass_counter *passed = nullptr, bool exact_steps = false,
            qv::raster::pointsfunc many = nullptr, qv::raster::pointsfunc distinct = nullptr);

}  // namespace qv::raster::ellipse_walks
