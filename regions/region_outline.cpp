// The outline of every shape, point by point: polygon walks, the rasterisers'
// ellipses and sectors, path walks, lens-bent rectangles and the neighbour
// trace of a scan list; the bounding box and the outline as a path.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "ops/frame.hpp"
#include "primitives/raster_lines.hpp"
#include "qv_lens.h"
#include "regions/region_internal.hpp"

using namespace qv::region;

namespace {

inline int clamp32(i64 v) { return static_cast<int>(std::clamp<i64>(v, INT_MIN, INT_MAX)); }

// How the straight lines of an outline are drawn: in full; only their points
// on the rows [rows->lo, rows->hi), or of those only the first and last of
// each row (row_ends: enough for a row's extremes); or as their two ends
// alone (enough for a bounding box, since every point of a line lies in the
// box of its ends and every vertex of an outline is one of its points).
struct walk_mode {
    const row_range *rows = nullptr;
    bool ends = false;
    bool row_ends = false;
    // In full, the interior of each line (both ends left out) handed to line.
    qv::raster::linefunc line = nullptr;
    void *linectx = nullptr;
};

void draw_line(const walk_mode &m, int x0, int y0, int x1, int y1, bool omitfirst, bool omitlast, pfdrawpointfunc fn,
               void *ctx)
{
    if (m.ends) {
        fn(ctx, x0, y0);
        fn(ctx, x1, y1);
    } else if (m.rows && m.row_ends) {
        qv::raster::line_row_ends(x0, y0, x1, y1, omitfirst, omitlast, m.rows->lo, m.rows->hi, fn, ctx);
    } else if (m.rows) {
        qv::raster::line_on_rows(x0, y0, x1, y1, omitfirst, omitlast, m.rows->lo, m.rows->hi, fn, ctx);
    } else if (m.line) {
        // The points of pfdraw_line, in its order.
        if (!omitfirst) fn(ctx, x0, y0);
        if (x0 == x1 && y0 == y1) return;
        m.line(m.linectx, x0, y0, x1, y1);
        if (!omitlast) fn(ctx, x1, y1);
    } else {
        pfdraw_line(x0, y0, x1, y1, omitfirst, omitlast, fn, ctx);
    }
}

// Walks the closed (or, for a polyline, open) outline over absolute vertices.
void polygon_walk(const qvimregion *r, bool polyline, pfdrawpointfunc fn, void *ctx, const walk_mode &m)
{
    const i64 n = vertex_count(r);
    if (n <= 0) return;
    const qvxy *v = vertices(r);
    auto at = [&](i64 i) {
        return qvxy{clamp32(i64{r->origin.x} + v[i].x), clamp32(i64{r->origin.y} + v[i].y)};
    };
    const qvxy p0 = at(0);
    for (i64 i = 0; i < n; ++i) {
        const i64 j = (i + 1) % n;
        const qvxy pi = at(i), pj = at(j);
        const bool same = pi.x == pj.x && pi.y == pj.y;
        if (same && i > 0) continue;
        if (j == 0 && polyline) return;
        draw_line(m, pi.x, pi.y, pj.x, pj.y, i != 0, pj.x == p0.x && pj.y == p0.y, fn, ctx);
    }
}

// Walks the polygon of a (stack) rectangle record.
void rectangle_walk(qvimregion &copy, pfdrawpointfunc fn, void *ctx, const walk_mode &m)
{
    if (qvirp_xlaterecttopoly(&copy) == 0) polygon_walk(&copy, false, fn, ctx, m);
}

// Membership of pixels in a run list: runs sorted by row and x, overlapping
// and touching runs of a row merged, and the runs of each row found through a
// row table (or by binary search when the rows are too sparse for one).
class run_index {
public:
    run_index(const qvimregscan *r, i64 n) : raw_(r), nraw_(n)
    {
        if (n <= 0 || !idx_.allocate(static_cast<size_t>(n))) return;
        i64 k = 0;
        bool sorted = true;
        for (i64 i = 0; i < n; ++i) {
            if (r[i].len <= 0) continue;
            if (k > 0 && (r[i].y < idx_[k - 1].y || (r[i].y == idx_[k - 1].y && r[i].x < idx_[k - 1].x))) sorted = false;
            idx_[k++] = r[i];
        }
        if (!sorted) sort_runs(idx_.get(), k);
        i64 m = 0;
        for (i64 i = 0; i < k; ++i) {
            const qvimregscan s = idx_[i];
            if (m > 0 && idx_[m - 1].y == s.y && i64{s.x} <= i64{idx_[m - 1].x} + idx_[m - 1].len) {
                const i64 end = std::max(i64{idx_[m - 1].x} + idx_[m - 1].len, i64{s.x} + s.len);
                idx_[m - 1].len = static_cast<i32>(std::min<i64>(end - idx_[m - 1].x, INT_MAX));
            } else {
                idx_[m++] = s;
            }
        }
        n_ = m;
        if (m == 0) return;
        y0_ = idx_[0].y;
        const i64 span = i64{idx_[m - 1].y} - y0_ + 1;
        if (span <= 4 * m + 64 && rows_.allocate(static_cast<size_t>(span + 1))) {
            i64 j = 0;
            for (i64 row = 0; row <= span; ++row) {
                while (j < m && i64{idx_[j].y} - y0_ < row) ++j;
                rows_[row] = j;
            }
            span_ = span;
        }
    }
    bool contains(i64 x, i64 y) const
    {
        if (!idx_) {
            for (i64 i = 0; i < nraw_; ++i) {
                const qvimregscan &s = raw_[i];
                if (s.y == y && x >= s.x && x < i64{s.x} + s.len) return true;
            }
            return false;
        }
        i64 lo = 0, hi = n_;
        if (rows_) {
            const i64 row = y - y0_;
            if (row < 0 || row >= span_) return false;
            lo = rows_[row];
            hi = rows_[row + 1];
            if (hi - lo <= 8) {
                for (i64 i = lo; i < hi; ++i) {
                    if (x < idx_[i].x) return false;
                    if (x < i64{idx_[i].x} + idx_[i].len) return true;
                }
                return false;
            }
        }
        // Last run with (run.y, run.x) <= (y, x), within the row's runs when known.
        const i64 base = lo;
        while (lo < hi) {
            const i64 mid = (lo + hi) / 2;
            const qvimregscan &s = idx_[mid];
            if (s.y < y || (s.y == y && s.x <= x)) lo = mid + 1; else hi = mid;
        }
        if (lo == base) return false;
        const qvimregscan &s = idx_[lo - 1];
        return s.y == y && x < i64{s.x} + s.len;
    }

private:
    const qvimregscan *raw_;
    i64 nraw_;
    qv::block<qvimregscan> idx_;
    qv::block<i64> rows_;
    i64 n_ = 0, y0_ = 0, span_ = 0;
};

// Neighbour directions, clockwise from the upper left (y grows downward).
constexpr int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

// Outer outline of the 8-connected set holding the first run's first pixel.
// The trace ends when it is about to leave the start point the way it first
// left it, so a start point where lobes meet is passed as often as needed;
// 8 steps per pixel bound the trace for lists that are not consistent.
void trace_scanlist(qvabort *ab, const qvimregion *r, pfdrawpointfunc fn, void *ctx)
{
    const i64 n = run_count(r);
    if (n <= 0) return;
    const qvimregscan *rs = runs(r);
    i64 limit = 0;
    for (i64 i = 0; i < n; ++i)
        if (rs[i].len > 0) limit += rs[i].len;
    limit *= 8;
    const i32 sx = rs[0].x, sy = rs[0].y;
    fn(ctx, sx, sy);
    run_index in(rs, n);
    auto next = [&](i32 px, i32 py, int d) {
        for (int k = 0; k < 8; ++k) {
            const int dd = (d - 2 + k) & 7;
            if (in.contains(i64{px} + kDx[dd], i64{py} + kDy[dd])) return dd;
        }
        return -1;
    };
    const int d0 = next(sx, sy, 3);
    if (d0 < 0) return;
    i32 px = sx, py = sy;
    int nd = d0;
    for (i64 step = 0; step < limit; ++step) {
        if (ab && ab->f && ab->f(ab, 0, 0) != 0) return;
        px += kDx[nd];
        py += kDy[nd];
        nd = next(px, py, nd);
        if (nd < 0) return;  // only for inconsistent lists
        if (px == sx && py == sy && nd == d0) return;
        fn(ctx, px, py);
    }
}

void lens_walk(const qvimregion *r, pfdrawpointfunc fn, void *ctx)
{
    qvimregion copy;
    std::memcpy(&copy, r, sizeof copy);
    const qvimreglensrect lens = r->shape.lensrect;
    copy.regiontype = QVIMREGRECTANGLEF;
    if (qvirp_xlaterecttopoly(&copy) != 0) return;
    const double k = lens.lensk;
    const int w = dtoint(lens.lenswidth), h = dtoint(lens.lensheight);
    const int cx = dtoint(lens.lenswidth / 2.0f), cy = dtoint(lens.lensheight / 2.0f);
    const qvxy *v = vertices(&copy);
    for (int i = 0; i < 4; ++i) {
        const qvxy a = v[i], b = v[(i + 1) % 4];
        pfdraw_linepincushion(clamp32(i64{copy.origin.x} + a.x), clamp32(i64{copy.origin.y} + a.y),
                              clamp32(i64{copy.origin.x} + b.x), clamp32(i64{copy.origin.y} + b.y), 0, 1, k, cx, cy, w,
                              h, fn, ctx);
    }
}

// The outline scan; m says how straight lines are drawn (curves, paths and
// run lists are always walked in full).
void boundary_scan(qvabort *ab, const qvimregion *region, pfdrawpointfunc fn, void *ctx, int inner, uint32_t flags,
                   const walk_mode &m)
{
    if (!region || !fn) return;
    i32 t = region->regiontype;
    if (flags & QVIRP_OWNSHAPE) t &= ~QVIMREGNEGATIVE;
    else if (is_negative(t)) return;
    if (shape_check(region) < 0) return;  // its outline could take billions of steps
    const double ox = region->origin.x, oy = region->origin.y;
    const qvimregshape &s = region->shape;
    switch (t) {
    case QVIMREGWIND: {
        const qvxywind w = region->image.window;
        qvimregion copy;
        std::memcpy(&copy, region, sizeof copy);
        copy.origin = qvxy{0, 0};
        copy.shape.polygon.N = 4;
        copy.allocsize = QVIMREG_MINSIZE;
        qvxy *v = vertices(&copy);
        v[0] = {w.nw.x, w.nw.y};
        v[1] = {clamp32(i64{w.se.x} - 1), w.nw.y};
        v[2] = {clamp32(i64{w.se.x} - 1), clamp32(i64{w.se.y} - 1)};
        v[3] = {w.nw.x, clamp32(i64{w.se.y} - 1)};
        polygon_walk(&copy, false, fn, ctx, m);
        break;
    }
    case QVIMREGWINDOW: {
        qvimregion copy;
        std::memcpy(&copy, region, sizeof copy);
        const i32 w = s.window.width, h = s.window.height;
        const i32 x1 = w > 0 ? clamp32(i64{w} - 1) : 0, y1 = h > 0 ? clamp32(i64{h} - 1) : 0;
        copy.shape.polygon.N = 4;
        copy.allocsize = QVIMREG_MINSIZE;
        qvxy *v = vertices(&copy);
        v[0] = {0, 0};
        v[1] = {x1, 0};
        v[2] = {x1, y1};
        v[3] = {0, y1};
        polygon_walk(&copy, false, fn, ctx, m);
        break;
    }
    case QVIMREGRECTANGLE:
    case QVIMREGRECTANGLEF: {
        qvimregion copy;
        std::memcpy(&copy, region, sizeof copy);
        copy.regiontype = t;
        copy.allocsize = QVIMREG_MINSIZE;
        rectangle_walk(copy, fn, ctx, m);
        break;
    }
    case QVIMREGFRAME: {
        qvimregion copy;
        std::memcpy(&copy, region, sizeof copy);
        copy.regiontype = QVIMREGRECTANGLE;
        copy.allocsize = QVIMREG_MINSIZE;
        copy.shape.rectangle = inner ? qvimregrectangle{s.frame.innerwidth, s.frame.innerheight, s.frame.innerangle}
                                     : qvimregrectangle{s.frame.outerwidth, s.frame.outerheight, s.frame.outerangle};
        rectangle_walk(copy, fn, ctx, m);
        break;
    }
    case QVIMREGFRAMEF: {
        qvimregion copy;
        std::memcpy(&copy, region, sizeof copy);
        copy.regiontype = QVIMREGRECTANGLEF;
        copy.allocsize = QVIMREG_MINSIZE;
        const qvimregannulusf f = s.framef;
        copy.shape.rectanglef = inner ? qvimregellipsef{f.originf, f.innerwidth, f.innerheight, f.innerangle}
                                      : qvimregellipsef{f.originf, f.outerwidth, f.outerheight, f.outerangle};
        rectangle_walk(copy, fn, ctx, m);
        break;
    }
    case QVIMREGPOLYGON:
    case QVIMREGPOLYGONX:
    case QVIMREGPOLYLINE:
        polygon_walk(region, t == QVIMREGPOLYLINE, fn, ctx, m);
        break;
    case QVIMREGELLIPSE:
        pfdraw_ellipse(fn, ctx, ox, oy, s.ellipse.width, s.ellipse.height, s.ellipse.angle);
        break;
    case QVIMREGELLIPSEF: {
        const qvimregellipsef e = s.ellipsef;
        pfdraw_ellipse(fn, ctx, static_cast<float>(region->origin.x) + e.originf.xf,
                       static_cast<float>(region->origin.y) + e.originf.yf, e.width, e.height, e.angle);
        break;
    }
    case QVIMREGANNULUS: {
        const qvimregannulus a = s.annulus;
        if (inner) pfdraw_ellipse(fn, ctx, ox, oy, a.innerwidth, a.innerheight, a.innerangle);
        else pfdraw_ellipse(fn, ctx, ox, oy, a.outerwidth, a.outerheight, a.outerangle);
        break;
    }
    case QVIMREGANNULUSF: {
        const qvimregannulusf a = s.annulusf;
        const double cx = static_cast<float>(region->origin.x) + a.originf.xf;
        const double cy = static_cast<float>(region->origin.y) + a.originf.yf;
        if (inner) pfdraw_ellipse(fn, ctx, cx, cy, a.innerwidth, a.innerheight, a.innerangle);
        else pfdraw_ellipse(fn, ctx, cx, cy, a.outerwidth, a.outerheight, a.outerangle);
        break;
    }
    case QVIMREGANNULUSARC: {
        const qvimregannulus a = s.annulusarc;
        pfdraw_annulussect(fn, ctx, ox, oy, a.innerwidth, a.innerheight, a.innerangle, a.outerwidth, a.outerheight,
                           a.outerangle, a.starta, a.enda);
        break;
    }
    case QVIMREGANNULUSARCF: {
        const qvimregannulusf a = s.annulusarcf;
        pfdraw_annulussect(fn, ctx, static_cast<float>(region->origin.x) + a.originf.xf,
                           static_cast<float>(region->origin.y) + a.originf.yf, a.innerwidth, a.innerheight,
                           a.innerangle, a.outerwidth, a.outerheight, a.outerangle, a.starta, a.enda);
        break;
    }
    case QVIMREGPATH:
        qvirp_xxdrawpath(region, 0, -1, nullptr, nullptr, fn, ctx);
        break;
    case QVIMREGSCANLIST:
        trace_scanlist(ab, region, fn, ctx);
        break;
    case QVIMREGLENSRECT:
        lens_walk(region, fn, ctx);
        break;
    default:
        break;
    }
}

// A point callback passing on the points of some rows only.
struct row_filter {
    pfdrawpointfunc fn;
    void *ctx;
    row_range rows;
    static void add(void *c, int x, int y)
    {
        auto *f = static_cast<row_filter *>(c);
        if (y >= f->rows.lo && y < f->rows.hi) f->fn(f->ctx, x, y);
    }
};

}  // namespace

QV_EXPORT void qvirp_xxboundaryscan(qvabort *ab, const qvimregion *region, pfdrawpointfunc fn, void *ctx, int inner,
                                    uint32_t flags)
{
    boundary_scan(ab, region, fn, ctx, inner, flags, walk_mode{});
}

void qv::region::outline_rows(const qvimregion *region, int inner, uint32_t flags, row_range rows, pfdrawpointfunc fn,
                              void *ctx)
{
    row_filter f{fn, ctx, rows};
    boundary_scan(nullptr, region, row_filter::add, &f, inner, flags, walk_mode{&rows, false});
}

void qv::region::outline_row_ends(const qvimregion *region, int inner, uint32_t flags, row_range rows,
                                  pfdrawpointfunc fn, void *ctx)
{
    row_filter f{fn, ctx, rows};
    boundary_scan(nullptr, region, row_filter::add, &f, inner, flags, walk_mode{&rows, false, true});
}

void qv::region::outline_lines(qvabort *ab, const qvimregion *region, int inner, pfdrawpointfunc fn, void *ctx,
                               qv::raster::linefunc line, void *linectx)
{
    walk_mode m;
    m.line = line;
    m.linectx = linectx;
    boundary_scan(ab, region, fn, ctx, inner, 0, m);
}

namespace {

struct box_collector {
    i32 minx = 0, miny = 0, maxx = 0, maxy = 0;
    bool any = false;
    // A point of a boundary scan: skip markers hold no pixel.
    static void add(void *ctx, int x, int y)
    {
        if (x == kSkipMarker) return;
        static_cast<box_collector *>(ctx)->include(x, y);
    }
    // A pixel, wherever it lies (a run of a scan list may start at INT_MIN).
    void include(int x, int y)
    {
        box_collector *b = this;
        if (!b->any) {
            b->minx = b->maxx = x;
            b->miny = b->maxy = y;
            b->any = true;
            return;
        }
        b->minx = std::min(b->minx, x);
        b->maxx = std::max(b->maxx, x);
        b->miny = std::min(b->miny, y);
        b->maxy = std::max(b->maxy, y);
    }
};

// The box of a straight-line outline's vertices and the pixels of its lines; with a box
// near, of the lines' parts within it.
struct extent_collector {
    box_collector box;
    i64 pixels = 0;
    bool first = true;
    i64 px = 0, py = 0;
    const qvxywind *near = nullptr;
    // The walk of ends hands each line's two ends in turn.
    static void add(void *c, int x, int y)
    {
        auto *e = static_cast<extent_collector *>(c);
        if (!e->near) {
            e->box.include(x, y);
            if (!e->first) e->pixels += std::max(std::abs(x - e->px), std::abs(y - e->py)) + 1;
        } else if (!e->first) {
            e->clipped(e->px, e->py, x, y);
        }
        e->first = !e->first;
        e->px = x;
        e->py = y;
    }
    // The part of the line from (x0, y0) to (x1, y1) within near widened by a pixel.
    void clipped(i64 x0, i64 y0, i64 x1, i64 y1)
    {
        const double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
        double t0 = 0.0, t1 = 1.0;
        const double lo[2] = {static_cast<double>(near->nw.x) - 1, static_cast<double>(near->nw.y) - 1};
        const double hi[2] = {static_cast<double>(near->se.x), static_cast<double>(near->se.y)};
        const double p0[2] = {static_cast<double>(x0), static_cast<double>(y0)}, d[2] = {dx, dy};
        for (int k = 0; k < 2; ++k) {
            if (d[k] == 0.0) {
                if (p0[k] < lo[k] || p0[k] > hi[k]) return;
                continue;
            }
            double a = (lo[k] - p0[k]) / d[k], b = (hi[k] - p0[k]) / d[k];
            if (a > b) std::swap(a, b);
            t0 = std::max(t0, a);
            t1 = std::min(t1, b);
        }
        if (t0 > t1) return;
        // The clipped ends' pixels (either rounding), kept in the int range.
        for (double t : {t0, t1})
            for (int up = 0; up < 2; ++up) {
                int c[2];
                for (int k = 0; k < 2; ++k) {
                    const double v = p0[k] + t * d[k];
                    c[k] = static_cast<int>(std::clamp(up ? std::ceil(v) : std::floor(v), std::max(lo[k], -2147483648.0),
                                                       std::min(hi[k], 2147483647.0)));
                }
                box.include(c[0], c[1]);
            }
        pixels += static_cast<i64>(std::max(std::fabs(dx), std::fabs(dy)) * (t1 - t0)) + 1;
    }
};

}  // namespace

bool qv::region::outline_extent(const qvimregion *region, int inner, i64 box[4], i64 &pixels, const qvxywind *near)
{
    switch (shape_of(region->regiontype)) {
    case QVIMREGWIND: case QVIMREGWINDOW: case QVIMREGRECTANGLE: case QVIMREGRECTANGLEF: case QVIMREGFRAME:
    case QVIMREGFRAMEF: case QVIMREGPOLYGON: case QVIMREGPOLYGONX: case QVIMREGPOLYLINE: break;
    default: return false;
    }
    extent_collector e;
    e.near = near;
    boundary_scan(nullptr, region, extent_collector::add, &e, inner, 0, walk_mode{nullptr, true});
    if (!e.box.any) return false;
    box[0] = e.box.minx;
    box[1] = e.box.miny;
    box[2] = e.box.maxx;
    box[3] = e.box.maxy;
    pixels = e.pixels;
    return true;
}

namespace {

bool is_ring(i32 t)
{
    t = shape_of(t);
    return t == QVIMREGANNULUS || t == QVIMREGFRAME || t == QVIMREGANNULUSF || t == QVIMREGFRAMEF;
}

}  // namespace

QV_EXPORT int qvirp_regionbounds(const qvimregion *region, int32_t bounds[4], uint32_t flags)
{
    if (!region || qvimchkimage(&region->image) <= 0) return QV_EARG;
    const qvxywind w = region->image.window;
    const i32 t = region->regiontype;
    if (t == QVIMREGWIND || (is_negative(t) && !(flags & QVIRP_OWNSHAPE))) {
        if (bounds) {
            bounds[0] = w.nw.x;
            bounds[1] = w.nw.y;
            bounds[2] = w.se.x;
            bounds[3] = w.se.y;
        }
        return 1;
    }
    box_collector b;
    if (shape_of(t) == QVIMREGSCANLIST || shape_of(t) == QVIMREGSCANLISTB) {
        // Boxed from the runs that hold pixels (a negative list taken as its own shape alike), in any order and overlapping
        // or not: a run of no length (or less) holds none. The box's far
        // edges are exclusive, so a run ending past INT_MAX or lying on row
        // INT_MAX has a box that an int cannot hold: refused.
        if (const int r = tail_check(region); r < 0) return r;
        const i64 n = run_count(region);
        if (n <= 0) return 0;
        const qvimregscan *r = runs(region);
        for (i64 i = 0; i < n; ++i) {
            if (r[i].len <= 0) continue;
            const i64 end = i64{r[i].x} + r[i].len;
            if (end > INT_MAX || r[i].y == INT_MAX) return QV_EARG;
            b.include(r[i].x, r[i].y);
            b.include(static_cast<i32>(end - 1), r[i].y);
        }
    } else {
        if (const int r = shape_check(region); r < 0) return r;
        // Outlines of straight lines are boxed by their vertices alone.
        const walk_mode ends{nullptr, true};
        boundary_scan(nullptr, region, box_collector::add, &b, 0, flags & QVIRP_OWNSHAPE, ends);
        if (is_ring(t)) boundary_scan(nullptr, region, box_collector::add, &b, 1, flags & QVIRP_OWNSHAPE, ends);
    }
    if (!b.any) return 0;
    i64 box[4] = {b.minx, b.miny, i64{b.maxx} + 1, i64{b.maxy} + 1};
    if (flags != 0) {
        // A box whose exclusive far edge does not pass the window's near edge misses the window.
        if (box[0] >= w.se.x || box[2] <= w.nw.x || box[1] >= w.se.y || box[3] <= w.nw.y) return 0;
        if ((flags & 0x7F) == QVIRP_CLIPWINDOW) {
            box[0] = std::max<i64>(box[0], w.nw.x);
            box[1] = std::max<i64>(box[1], w.nw.y);
            box[2] = std::min<i64>(box[2], w.se.x);
            box[3] = std::min<i64>(box[3], w.se.y);
        }
    }
    if (bounds)
        for (int i = 0; i < 4; ++i) bounds[i] = clamp32(box[i]);
    return 1;
}

QV_EXPORT int qvirp_xlatetopath(qvabort *ab, const qvimregion *region, qvimregion **out, int)
{
    QV_ABORT_START(ab);
    if (!out || *out || !region || qvimchkimage(&region->image) <= 0) return QV_EARG;
    if (const int r = shape_check(region); r < 0) return r;
    path_chain chain;
    qvirp_xxboundaryscan(ab, region, path_chain::add, &chain, 0, 0);
    qvimregion *path = nullptr;
    const int r = chain.take(&path);
    if (r < 0) return r;
    std::memcpy(&path->image, &region->image, sizeof(qvimage));
    *out = path;
    return 0;
}
