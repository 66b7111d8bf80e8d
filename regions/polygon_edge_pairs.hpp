// A polygon's outline told edge pair by edge pair, never walked: whether it
// visits a pixel twice (two edges sharing a pixel), and if so its fill from
// the outside swept down the rows where that can change (around the
// vertices, the window's rows, where two edges come close).
#pragma once

#include "regions/region_internal.hpp"

namespace qv::region {

// A polygon's edges as its outline walk draws them: from vertex to vertex
// (image coordinates, clamped to int), an edge of no length after the first
// skipped, every edge but the first without its first point and any edge
// ending on the first vertex without its last.
struct poly_edge {
    i32 x0, y0, x1, y1;
    bool omitfirst, omitlast;
};

// The edges of the polygon r, in its order; false without memory.
bool polygon_edges(const qvimregion *r, pod_list<poly_edge> &out);

// Polygons of more edges than this are walked point by point while their
// outline takes at most 128 MB (the pairs of their edges cost more).
constexpr i64 kPairedEdges = 2048;

// From the polygon's edges: *twice whether its outline visits a pixel twice,
// and when it does, the runs of its fill from the outside on the window w's
// rows appended to out. 0, QV_ENOMEM, an abort answer (asked at every row
// worked) or QV_ESTATE when the rows do not bear the sweep out (never
// expected; out is then to be filled another way).
int polygon_pair_fill(qvabort *ab, const qvxywind &w, const pod_list<poly_edge> &edges, runlist &out, bool *twice);

}  // namespace qv::region
