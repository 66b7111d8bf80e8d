// Screen cell of the dot-pattern halftone stage: its points, their growth order
// (the order in which pixels of a cell turn 255 as its brightness rises) and the
// way cells tile the raster.
#pragma once

#include <cstdint>

#include "primitives/memory.hpp"

namespace qv::halftone {

struct dot_point {
    int32_t x, y;    // offset from the cell origin; after building, y counts rows 0..t-1
    int32_t level;   // growth level, 0..4080 after building (-1 while unordered)
    int32_t core;    // 1 for a point of the cell's core
    int64_t weight;  // ordering weight (squared distance to a centre, in quarter pixels)
    uint64_t dist;   // scratch: squared distance to the previously ordered point
    int32_t link;    // scratch: next candidate of the same weight, -1 at the end
};

struct dot_cell {
    int32_t size = 0;       // cell size C, 6..128
    int32_t s = 0, t = 0;   // cell diameter and height in lines (t <= 64)
    int32_t r = 0;          // half diameter, s >> 1
    int32_t n = 0;          // number of points
    int32_t x_step = 0;     // distance between cells along a band
    int32_t band_lines = 0; // lines emitted per band
    int32_t band_shift = 0; // shift of the cell positions from band to band ...
    int32_t shift_mod = 0;  // ... modulo this
    int32_t cx = 0, cy = 0; // core centre, quarter pixels
    int32_t wx = 0, wy = 0; // white centre, quarter pixels
    block<dot_point> points;
};

// Geometry of a cell size: s, t and r. The size must be 6..128.
struct dot_geometry {
    int32_t s, t, r;
};
dot_geometry dot_cell_geometry(int32_t size);

// Lists the points of a cell of the given size, orders their growth and sets the
// tiling. False when memory runs out.
bool build_dot_cell(int32_t size, dot_cell &cell);

}  // namespace qv::halftone
