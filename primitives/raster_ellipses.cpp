// Ellipse, elliptic-arc and annulus-sector rasterisers: 8-connected pixel sequences
// handed to a point callback.
#include "qv_raster.h"

#include <cmath>

#include "primitives/element_types.hpp"
#include "primitives/raster_ellipse_walks.hpp"
#include "primitives/raster_ellipses.hpp"
#include "qv_status.h"

using namespace qv::raster::ellipse_walks;

// Once the arguments pass, arc does the whole walk. It needs somewhere to leave its end pixels,
// but here they are dropped.
QV_EXPORT int pfdraw_ellipsesect(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                                 double start, double end)
{
    // arc takes its arguments as already checked, so NaN or infinite angles must be turned away
    // here, before any point reaches fn.
    if (!fn || !arc_args_ok(cx, cy, w, h, angle) || !std::isfinite(start) || !std::isfinite(end)) return QV_EARG;
    arc_ends ends;
    arc(fn, ctx, cx, cy, w, h, angle, start, end, &ends);
    return QV_OK;
}

// fn receives the first arc, then the second, then the two lines joining their ends. The arcs
// share centre, start and end, but each has its own axes and turn.
QV_EXPORT int pfdraw_annulussect(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w1, double h1,
                                 double angle1, double w2, double h2, double angle2, double start, double end)
{
    // Both ellipses are checked before either is walked, so a bad second one cannot leave the
    // first arc already drawn.
    if (!fn || !arc_args_ok(cx, cy, w1, h1, angle1) || !arc_args_ok(cx, cy, w2, h2, angle2) || !std::isfinite(start) ||
        !std::isfinite(end))
        return QV_EARG;
    arc_ends e1, e2;
    arc(fn, ctx, cx, cy, w1, h1, angle1, start, end, &e1);
    arc(fn, ctx, cx, cy, w2, h2, angle2, start, end, &e2);
    // An arc that plotted nothing still holds INT32_MIN in its ends, which must not become line
    // coordinates.
    if (e1.plotted() && e2.plotted()) {
        pfdraw_line(e1.first_x, e1.first_y, e2.first_x, e2.first_y, 1, 1, fn, ctx);
        pfdraw_line(e1.last_x, e1.last_y, e2.last_x, e2.last_y, 1, 1, fn, ctx);
    }
    return QV_OK;
}

QV_EXPORT int pfdraw_ellipse(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle)
{
    return ellipse(fn, ctx, cx, cy, w, h, angle, nullptr);
}

namespace qv::raster {

int ellipse_in_box(pfdrawpointfunc fn, pointsfunc many, void *ctx, double cx, double cy, double w, double h,
                   double angle, const box &near, const pass_counter &passed, bool exact_steps, pointsfunc distinct)
{
    // many and distinct have the same type, so swapping them would still compile.
    return ellipse(fn, ctx, cx, cy, w, h, angle, &near, &passed, exact_steps, many, distinct);
}

int ellipsesect_in_box(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                       double start, double end, const box &near, const pass_counter &passed, bool exact_steps)
{
    if (!fn || !arc_args_ok(cx, cy, w, h, angle) || !std::isfinite(start) || !std::isfinite(end)) return QV_EARG;
    arc_ends ends;
    // many stays null by default, so arc is given only fn to take the points.
    arc(fn, ctx, cx, cy, w, h, angle, start, end, &ends, &near, &passed, exact_steps);
    return QV_OK;
}

}  // namespace qv::raster
