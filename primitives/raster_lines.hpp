// The line rasteriser's points on a band of rows, for code that needs only
// part of a long line (outlines clipped to an image's rows), and Bezier curves
// stepped only near a box (curves drawn into a window).
#pragma once

#include <cstdint>

#include "qv_raster.h"

namespace qv::raster {

// The points pfdraw_line(x0, y0, x1, y1, omitfirst, omitlast) hands over that
// lie on the rows [lo, hi), in the same order, found without stepping through
// the others: the cost follows the rows, not the line's length.
void line_on_rows(int x0, int y0, int x1, int y1, bool omitfirst, bool omitlast, int64_t lo, int64_t hi,
                  pfdrawpointfunc fn, void *ctx);

// As line_on_rows, but of each row's points (side by side on a line that is
// wider than tall) only the first and the last in order (one when they are the
// same point): enough for a row's extremes, at a cost that follows the rows
// however long the line runs along one of them.
void line_row_ends(int x0, int y0, int x1, int y1, bool omitfirst, bool omitlast, int64_t lo, int64_t hi,
                   pfdrawpointfunc fn, void *ctx);

// A box of pixels, last row and column included.
struct box {
    int64_t x0, y0, x1, y1;
};

// Receives the interior of the line between two pixels (both ends left out).
using linefunc = void (*)(void *ctx, int x0, int y0, int x1, int y1);

// The curve pfdraw_bezier draws through npts int32 control points, its pixels in the
// same order, the gaps of a curve too steep to follow handed to line. A curve that moves
// at most 32768 pixels per unit of its parameter (its degree times the largest step
// between successive control points) gives exactly pfdraw_bezier's points. A faster one,
// whenever its last pixel lies outside the box, jumps to the next part of the curve that
// may come near the box, so that the cost follows the parts near the box; only points
// outside the box are left out, and after such a jump the curve is stepped afresh from
// there with the step size it had.
void bezier_in_box(int npts, const int32_t *pts, const box &b, pfdrawpointfunc fn, void *ctx, linefunc line,
                   void *linectx);

}  // namespace qv::raster
