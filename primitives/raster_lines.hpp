// The line rasteriser's points on a band of rows, for code that needs only
// part of a long line (outlines clipped to an image's rows).
#pragma once

#include <cstdint>

#include "qv_raster.h"

namespace qv::raster {

// The points pfdraw_line(x0, y0, x1, y1, omitfirst, omitlast) hands over that
// lie on the rows [lo, hi), in the same order, found without stepping through
// the others: the cost follows the rows, not the line's length.
void line_on_rows(int x0, int y0, int x1, int y1, bool omitfirst, bool omitlast, int64_t lo, int64_t hi,
                  pfdrawpointfunc fn, void *ctx);

}  // namespace qv::raster
