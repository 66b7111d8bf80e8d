// Scan-list conversion: every shape turned into sorted runs clipped to the
// window (row extremes for convex shapes, two outlines for rings; for other
// filled shapes a parity rule on the window's rows, or a fill from the
// outside when the whole outline passes a pixel twice, and always for paths;
// the complement for negative regions); seeded propagation over
// caller-supplied lines; pixel counts. A polygon of up to 2048 edges is told
// edge pair by edge pair instead of walked (polygon_edge_pairs.cpp).
#include <algorithm>
#include <climits>
#include <cmath>

#include "ops/frame.hpp"
#include "primitives/reference_switch.hpp"
#include "qv_find_kernels.h"
#include "regions/gap_sets.hpp"
#include "regions/polygon_edge_pairs.hpp"
#include "regions/region_internal.hpp"

using namespace qv::region;

namespace {

struct row_extremes {
    i32 minx, maxx;
    bool any;
};

// Row-extreme table over the window's rows, fed by an outline scan.
struct extreme_table {
    row_extremes *rows;
    i32 y0;
    i64 nrows;
    static void add(void *ctx, int x, int y)
    {
        auto *t = static_cast<extreme_table *>(ctx);
        const i64 r = i64{y} - t->y0;
        if (r < 0 || r >= t->nrows) return;
        row_extremes &e = t->rows[r];
        if (!e.any) {
            e = row_extremes{x, x, true};
            return;
        }
        e.minx = std::min(e.minx, x);
        e.maxx = std::max(e.maxx, x);
    }
};

// Where an ellipse's outline lies against the window, when that can be told
// without walking it: all round the window (on every row of the window it has
// points left of the window's first column less one and right of its last
// column plus one) or apart from it (the ellipse's pixels miss the window).
enum class placing { unknown, around, apart };

// The outline pixels of an ellipse lie within a pixel and a half of the
// curve, the rasterisers' reach: a window whose box widened by kMargin (more
// than twice that) lies inside the ellipse is ringed by
// the outline (which, stepping at most one row at a time, has pixels on each
// of the window's rows on both sides of it), and one whose widened box misses
// the ellipse is apart from all of it. Only outlines of kTold pixels across
// and more are told this way: below that the walk costs little, and small
// ellipses are traced by a rasteriser whose pixels may stray further.
constexpr double kMargin = 4.0;
constexpr double kTold = 4096.0;

placing place(double cx, double cy, double w, double h, double angle, const qvxywind &win)
{
    if (!(w >= kTold || h >= kTold) || !(w > 0.0 && h > 0.0) || !std::isfinite(angle)) return placing::unknown;
    const double a = w / 2, b = h / 2, ca = std::cos(angle), sa = std::sin(angle);
    // The widened box's corners in the frame where the ellipse is the unit circle.
    const double xs[2] = {win.nw.x - kMargin, win.se.x - 1 + kMargin};
    const double ys[2] = {win.nw.y - kMargin, win.se.y - 1 + kMargin};
    double u[4], v[4];
    int inside = 0;
    for (int k = 0; k < 4; ++k) {
        const double dx = xs[k == 1 || k == 2] - cx, dy = ys[k >= 2] - cy;
        u[k] = (dx * ca - dy * sa) / a;
        v[k] = (dx * sa + dy * ca) / b;
        if (u[k] * u[k] + v[k] * v[k] < 1.0 - 1e-9) ++inside;
    }
    if (inside == 4) return placing::around;  // the ellipse is convex
    if (inside > 0) return placing::unknown;
    // Apart when the corners' quadrilateral holds the centre nowhere and its
    // edges pass the unit circle by.
    bool pos = false, neg = false;
    for (int k = 0; k < 4; ++k) {
        const int j = (k + 1) & 3;
        const double ex = u[j] - u[k], ey = v[j] - v[k];
        const double cross = ex * (0.0 - v[k]) - ey * (0.0 - u[k]);
        (cross > 0 ? pos : neg) = true;
        const double len2 = ex * ex + ey * ey;
        const double t = len2 > 0 ? std::clamp(-(u[k] * ex + v[k] * ey) / len2, 0.0, 1.0) : 0.0;
        const double px = u[k] + t * ex, py = v[k] + t * ey;
        if (px * px + py * py <= 1.0 + 1e-9) return placing::unknown;
    }
    return pos && neg ? placing::apart : placing::unknown;
}

// The ellipse an outline of an ellipse or ring region is drawn from, as the
// outline scan draws it; false for other shapes.
bool ellipse_of(const qvimregion *r, int inner, double *e)
{
    const qvimregshape &s = r->shape;
    const double ox = r->origin.x, oy = r->origin.y;
    switch (shape_of(r->regiontype)) {
    case QVIMREGELLIPSE:
        e[0] = ox, e[1] = oy, e[2] = s.ellipse.width, e[3] = s.ellipse.height, e[4] = s.ellipse.angle;
        return true;
    case QVIMREGELLIPSEF:
        e[0] = static_cast<float>(r->origin.x) + s.ellipsef.originf.xf;
        e[1] = static_cast<float>(r->origin.y) + s.ellipsef.originf.yf;
        e[2] = s.ellipsef.width, e[3] = s.ellipsef.height, e[4] = s.ellipsef.angle;
        return true;
    case QVIMREGANNULUS: {
        const qvimregannulus &n = s.annulus;
        e[0] = ox, e[1] = oy;
        if (inner) e[2] = n.innerwidth, e[3] = n.innerheight, e[4] = n.innerangle;
        else e[2] = n.outerwidth, e[3] = n.outerheight, e[4] = n.outerangle;
        return true;
    }
    case QVIMREGANNULUSF: {
        const qvimregannulusf &n = s.annulusf;
        e[0] = static_cast<float>(r->origin.x) + n.originf.xf;
        e[1] = static_cast<float>(r->origin.y) + n.originf.yf;
        if (inner) e[2] = n.innerwidth, e[3] = n.innerheight, e[4] = n.innerangle;
        else e[2] = n.outerwidth, e[3] = n.outerheight, e[4] = n.outerangle;
        return true;
    }
    default:
        return false;
    }
}

// The row extremes of one outline over the window's rows: for a large
// ellipse or ring outline that lies all round the window or apart from it,
// told without a walk (extremes just outside the window's columns on every
// row, or no points), which gives the same clipped runs, alone or combined
// with another outline; otherwise from the outline's points on those rows.
bool fill_table(const qvimregion *shape, int inner, qv::block<row_extremes> &rows, i32 y0, i64 n)
{
    if (!rows.allocate(static_cast<size_t>(n), true)) return false;
    const qvxywind &w = shape->image.window;
    double e[5];
    const placing p = ellipse_of(shape, inner, e) ? place(e[0], e[1], e[2], e[3], e[4], w) : placing::unknown;
    if (p == placing::apart) return true;
    if (p == placing::around) {
        const row_extremes all{static_cast<i32>(std::max<i64>(i64{w.nw.x} - 2, INT_MIN)),
                               static_cast<i32>(std::min<i64>(i64{w.se.x} + 1, INT_MAX)), true};
        for (i64 r = 0; r < n; ++r) rows[r] = all;
        return true;
    }
    extreme_table t{rows.get(), y0, n};
    outline_row_ends(shape, inner, QVIRP_OWNSHAPE, row_range{y0, i64{y0} + n}, extreme_table::add, &t);
    return true;
}

int convex_method(const qvimregion *region, runlist &out)
{
    const qvxywind w = region->image.window;
    const i64 R = i64{w.se.y} - w.nw.y;
    if (R > kLimit) return QV_ERANGE;
    const i32 t = shape_of(region->regiontype);
    if (t == QVIMREGWIND) {
        if (!out.reserve(R)) return QV_ENOMEM;
        for (i32 y = w.nw.y; y < w.se.y; ++y)
            if (!push_clipped(out, w.nw.x, i64{w.se.x} - 1, y, w)) return QV_ENOMEM;
        return 0;
    }
    if (t == QVIMREGWINDOW) {
        const qvimregwindow s = region->shape.window;
        if (s.height <= 0 || s.width <= 0) return 0;
        const i64 y0 = std::max<i64>(region->origin.y, w.nw.y);
        const i64 y1 = std::min<i64>(i64{region->origin.y} + s.height, w.se.y);
        for (i64 y = y0; y < y1; ++y)
            if (!push_clipped(out, region->origin.x, i64{region->origin.x} + s.width - 1, static_cast<i32>(y), w))
                return QV_ENOMEM;
        return 0;
    }
    qvimregion copy;
    const qvimregion *shape = region;
    if (t == QVIMREGRECTANGLE || t == QVIMREGRECTANGLEF) {
        std::memcpy(&copy, region, sizeof copy);
        copy.allocsize = QVIMREG_MINSIZE;
        qvirp_xlaterecttopoly(&copy);
        shape = &copy;
    }
    const bool ring = t == QVIMREGANNULUS || t == QVIMREGFRAME || t == QVIMREGANNULUSF || t == QVIMREGFRAMEF;
    qv::block<row_extremes> outer, inner;
    if (R <= 0) return 0;
    if (!fill_table(shape, 0, outer, w.nw.y, R)) return QV_ENOMEM;
    if (!ring) {
        for (i64 r = 0; r < R; ++r) {
            const row_extremes e = outer[r];
            if (e.any && !push_clipped(out, e.minx, e.maxx, static_cast<i32>(w.nw.y + r), w)) return QV_ENOMEM;
        }
        return 0;
    }
    if (!fill_table(shape, 1, inner, w.nw.y, R)) return QV_ENOMEM;
    for (i64 r = 0; r < R; ++r) {
        const row_extremes a = outer[r], b = inner[r];
        const i32 y = static_cast<i32>(w.nw.y + r);
        bool ok = true;
        if (!a.any) {
            if (b.any) ok = push_clipped(out, b.minx, b.maxx, y, w);
        } else if (!b.any) {
            ok = push_clipped(out, a.minx, a.maxx, y, w);
        } else if (a.maxx < b.minx || b.maxx < a.minx) {
            const row_extremes &l = a.minx < b.minx ? a : b, &h = a.minx < b.minx ? b : a;
            if (i64{l.maxx} + 1 == h.minx) ok = push_clipped(out, l.minx, h.maxx, y, w);
            else ok = push_clipped(out, l.minx, l.maxx, y, w) && push_clipped(out, h.minx, h.maxx, y, w);
        } else {
            if (a.minx != b.minx) ok = push_clipped(out, std::min(a.minx, b.minx), i64{std::max(a.minx, b.minx)} - 1, y, w);
            if (ok && a.maxx != b.maxx)
                ok = push_clipped(out, i64{std::min(a.maxx, b.maxx)} + 1, std::max(a.maxx, b.maxx), y, w);
        }
        if (!ok) return QV_ENOMEM;
    }
    return 0;
}

// Number of stretches of a neighbouring row (0, 1 or 2 meaning more) that
// meet the columns a - 1 .. b + 1.
int touching(const stretch *s, i64 n, const stretch &t)
{
    i64 lo = 0, hi = n;
    while (lo < hi) {
        const i64 mid = (lo + hi) / 2;
        if (i64{s[mid].b} < i64{t.a} - 1) lo = mid + 1; else hi = mid;
    }
    int c = 0;
    for (i64 i = lo; i < n && i64{s[i].a} <= i64{t.b} + 1 && c < 2; ++i) ++c;
    return c;
}

// The open segment of outline points on one row, columns a .. b.
struct open_segment {
    i32 y = 0, a = 0, b = 0;
    bool open = false;
    // Extends the open segment by (x, y) when the point lies on its row one
    // column past either end; false otherwise.
    bool joins(int x, int yy)
    {
        if (!open || yy != y) return false;
        if (i64{x} == i64{b} + 1) b = x;
        else if (i64{x} == i64{a} - 1) a = x;
        else return false;
        return true;
    }
    void open_at(int x, int yy)
    {
        y = yy;
        a = b = x;
        open = true;
    }
};

// Outline points gathered as horizontal segments (x, y, len): a point on the
// row of the open segment that extends it by one column at either end joins
// it, any other point closes it and opens the next. A long outline along a row
// so costs one entry, and a column is never counted twice within a segment (a
// point landing inside it opens a new, overlapping one). Points on rows
// outside [rows.lo, rows.hi) are dropped; the box of every point is kept.
struct segment_collector : open_segment {
    row_range rows;
    runlist segs;
    bool failed = false;
    i64 minx = 0, miny = 0, maxx = -1, maxy = -1;
    bool any = false;
    static void add(void *ctx, int x, int y)
    {
        auto *c = static_cast<segment_collector *>(ctx);
        if (!c->any) {
            c->minx = c->maxx = x;
            c->miny = c->maxy = y;
            c->any = true;
        } else {
            c->minx = std::min<i64>(c->minx, x);
            c->maxx = std::max<i64>(c->maxx, x);
            c->miny = std::min<i64>(c->miny, y);
            c->maxy = std::max<i64>(c->maxy, y);
        }
        if (y < c->rows.lo || y >= c->rows.hi) return;
        if (c->joins(x, y)) return;
        c->close();
        c->open_at(x, y);
    }
    void close()
    {
        if (open && !segs.push(a, y, static_cast<i32>(i64{b} - a + 1))) failed = true;
        open = false;
    }
    // Closes the last segment and, with `sort`, sorts them by row and column
    // (else parity_fill orders them row by row); false without memory.
    bool finish(bool sort)
    {
        close();
        if (failed) return false;
        if (sort) sort_runs(segs.data(), segs.size());
        return true;
    }
};

// The outline's segments in chains: a chain holds one segment on each of a
// run of consecutive rows, taken in rising or in falling order, as an outline
// comes (the pieces of a curve between its turning points, a line). The rows
// are swept by taking the next segment of every chain that covers the row, so
// the outline is sorted by row without a sort. A chain keeps its first
// segment whole and every later one in two bytes, its left end's step from
// the segment before (-128 .. 127) and its width less one (0 .. 255); a
// segment that does not fit begins a new chain. Large blocks of fresh memory
// are dear, so an outline of tens of millions of pixels is kept in a few
// bytes a row. A chain left with one pixel (where the outline's points jump
// rather than step, nearly every point) is kept as that pixel alone, its row
// and column packed in eight bytes (see key).
struct chain_collector : open_segment {
    struct step {
        int8_t da;
        u8 w;
    };
    struct chain {
        i64 first;
        i32 count;  // segments (a chain ends before it would pass INT32_MAX)
        i32 y0, dir;  // rows y0, y0 + dir, ...; dir 0 while the chain has one segment
        i32 a0, w0;   // first segment: left end, width less one
        i32 alast;    // left end of the last segment
        i64 lo() const { return dir >= 0 ? y0 : i64{y0} + i64{dir} * (count - 1); }
        i64 hi() const { return dir <= 0 ? y0 : i64{y0} + i64{dir} * (count - 1); }
    };
    static_assert(sizeof(chain) == 32, "chains of more than one pixel");
    pod_list<step> segs;
    pod_list<chain> chains;
    // Lone pixels: row above, column below, each offset by 2^31 so that the
    // keys sort by row, then column.
    pod_list<u64> points;
    static u64 key(i64 x, i64 y)
    {
        return static_cast<u64>(static_cast<u32>(y) ^ 0x80000000u) << 32 | (static_cast<u32>(x) ^ 0x80000000u);
    }
    static i32 key_y(u64 k) { return static_cast<i32>(static_cast<u32>(k >> 32) ^ 0x80000000u); }
    static i32 key_x(u64 k) { return static_cast<i32>(static_cast<u32>(k) ^ 0x80000000u); }
    // Bytes the outline takes so far.
    i64 bytes() const
    {
        return segs.size() * i64{sizeof(step)} + chains.size() * i64{sizeof(chain)} + points.size() * i64{sizeof(u64)};
    }
    bool failed = false, dropped = false;
    // A point equal to the one before it is not kept, only noted: the
    // outline then visits that pixel twice.
    bool repeated = false, started = false;
    i32 lastx = 0, lasty = 0;
    static void add(void *ctx, int x, int y)
    {
        auto *c = static_cast<chain_collector *>(ctx);
        if (c->started && x == c->lastx && y == c->lasty) {
            c->repeated = true;
            return;
        }
        c->started = true;
        c->lastx = x;
        c->lasty = y;
        if (c->joins(x, y)) return;
        c->close();
        c->open_at(x, y);
    }
    void close()
    {
        if (!open) return;
        open = false;
        const i64 w = i64{b} - a;
        if (!chains.empty() && extend(chains.back(), w)) {
            chain &c = chains.back();
            if (!segs.push(step{static_cast<int8_t>(i64{a} - c.alast), static_cast<u8>(w)})) {
                failed = true;
                return;
            }
            c.alast = a;
            ++c.count;
            return;
        }
        if (!chains.empty() && !loosen(chains.back())) {
            failed = true;
            return;
        }
        if (!chains.push(chain{segs.size(), 1, y, 0, a, static_cast<i32>(w), a}) || !segs.push(step{0, 0}))
            failed = true;
    }
    // A chain of at most kLoose one-pixel segments takes less room as lone
    // pixels: the last chain c, which no segment will extend, becomes those
    // when it is such (its segments are the last ones). False without memory.
    static constexpr i32 kLoose = 5;
    bool loosen(const chain &c)
    {
        if (c.count > kLoose || c.w0 != 0) return true;
        for (i64 k = c.first + 1; k < c.first + c.count; ++k)
            if (segs[k].w != 0) return true;
        i64 x = c.a0;
        for (i32 k = 0; k < c.count; ++k) {
            if (k > 0) x += segs[c.first + k].da;
            if (!points.push(key(x, i64{c.y0} + i64{c.dir} * k))) return false;
        }
        segs.resize(c.first);
        chains.resize(chains.size() - 1);
        return true;
    }
    // Gives the segments up (they grew too many to keep).
    void drop()
    {
        segs.reset();
        chains.reset();
        points.reset();
        open = false;
        repeated = started = false;
        dropped = true;
    }
    // Whether the open segment (width w + 1) continues the chain: its row
    // next to the chain's last one, on the chain's side, and its step and
    // width within two bytes.
    bool extend(chain &c, i64 w) const
    {
        const i64 last = i64{c.y0} + i64{c.dir} * (c.count - 1);
        const i64 dy = i64{y} - last, da = i64{a} - c.alast;
        if ((dy != 1 && dy != -1) || w > 255 || da < -128 || da > 127 || c.count == INT32_MAX) return false;
        if (c.dir == 0) c.dir = static_cast<i32>(dy);
        return dy == c.dir;
    }
    // A chain read in rising row order: its next segment [a, a + width].
    struct cursor {
        i64 chain, idx;
        i32 a;
    };
    cursor start(i64 k) const
    {
        const chain &c = chains[k];
        return c.dir >= 0 ? cursor{k, c.first, c.a0} : cursor{k, c.first + c.count - 1, c.alast};
    }
    i32 width(const cursor &u) const
    {
        const chain &c = chains[u.chain];
        return u.idx == c.first ? c.w0 : segs[u.idx].w;
    }
    void advance(cursor &u) const
    {
        if (chains[u.chain].dir >= 0) {
            ++u.idx;
            if (u.idx < chains[u.chain].first + chains[u.chain].count) u.a += segs[u.idx].da;
        } else {
            u.a -= segs[u.idx].da;
            --u.idx;
        }
    }
};

// The walk of a curved outline keeps the points of the window's rows for the
// parity rule and the chains and lone pixels of the whole outline for the
// check for a pixel visited twice and the fill from the outside, which need
// all of them: one walk serves both.
struct both_collectors {
    segment_collector *rows;
    chain_collector *all;
    static void add(void *ctx, int x, int y)
    {
        auto *b = static_cast<both_collectors *>(ctx);
        segment_collector::add(b->rows, x, y);
        chain_collector::add(b->all, x, y);
    }
};

// The outline of a polygon of very many edges is kept while it takes at
// most 128 MB; past that it is given up (and the polygon told edge pair by
// edge pair, which needs no outline).
constexpr i64 kKeptBytes = i64{1} << 27;
struct capped_collector {
    chain_collector *all;
    bool over = false;
    static void add(void *ctx, int x, int y)
    {
        auto *k = static_cast<capped_collector *>(ctx);
        if (k->over) return;
        chain_collector::add(k->all, x, y);
        if (k->all->bytes() > kKeptBytes || k->all->failed) {
            k->all->drop();
            k->over = true;
        }
    }
};

// The stretches of consecutive hit columns of one row from its sorted
// segments [i, e); false when a column is hit twice.
bool stretches_of(const qvimregscan *s, i64 i, i64 e, stretch *out, i64 *count)
{
    i64 k = 0;
    i64 end = 0;  // one past the last column so far
    for (; i < e; ++i) {
        const i64 a = s[i].x, b = a + s[i].len;
        if (k > 0 && a < end) return false;
        if (k > 0 && a == end) out[k - 1].b = static_cast<i32>(b - 1);
        else out[k++] = stretch{static_cast<i32>(a), static_cast<i32>(b - 1)};
        end = b;
    }
    *count = k;
    return true;
}

// Segments [s, s + n) of one row in order of column. The columns differ
// (else the row hits a column twice and the caller gives up whatever the
// order), so this is the order sort_runs gives.
void sort_row(qvimregscan *s, i64 n)
{
    if (n > 24) {
        std::sort(s, s + n, [](const qvimregscan &a, const qvimregscan &b) { return a.x < b.x; });
        return;
    }
    for (i64 i = 1; i < n; ++i) {
        const qvimregscan v = s[i];
        i64 j = i;
        for (; j > 0 && s[j - 1].x > v.x; --j) s[j] = s[j - 1];
        s[j] = v;
    }
}

// The switch that sends the conversion of filled shapes to runs down its
// plain path: the outline's segments sorted by row and column as a whole
// before the parity rule, rather than laid out by row (a count per row) and
// each row's few sorted alone.
bool runs_reference() { return qv::reference_switch("QV_RUNS_REFERENCE"); }

// The parity rule on the window's rows, from the outline's points on those
// rows and the rows next to them (c, finished) and the largest column of the
// whole outline. For an outline that visits no pixel twice. With `sorted`
// c's segments come sorted by row and column; else they are ordered here.
int parity_fill(const qvimregion *region, const segment_collector &c, i64 boxmax, runlist &out, bool sorted)
{
    const qvxywind w = region->image.window;
    if (!c.any) return 0;
    // The rows worked on: the window's rows the points reach, and the rows
    // next to them (a huge window costs no more than the shape).
    const i64 y0 = std::max<i64>(c.rows.lo + 1, c.miny) - 1, nrows = std::min<i64>(c.rows.hi - 1, c.maxy + 1) + 1 - y0;
    if (nrows < 3) return 0;
    const qvimregscan *sg = c.segs.data();
    const i64 total = c.segs.size();
    // Segments of each row: [start[i], start[i + 1]).
    qv::block<i64> start, nst;
    qv::block<stretch> st;
    qv::block<qvimregscan> byrow;
    if (!start.allocate(static_cast<size_t>(nrows + 1), true) || !nst.allocate(static_cast<size_t>(nrows), true) ||
        (total > 0 && !st.allocate(static_cast<size_t>(total))) ||
        (!sorted && total > 0 && !byrow.allocate(static_cast<size_t>(total))))
        return QV_ENOMEM;
    for (i64 k = 0; k < total; ++k) ++start[sg[k].y - y0 + 1];
    for (i64 i = 0; i < nrows; ++i) start[i + 1] += start[i];
    if (!sorted) {
        // Each segment to its row's place (nst counts those placed so far),
        // then each row's segments by column.
        qvimregscan *b = byrow.get();
        for (i64 k = 0; k < total; ++k) {
            const i64 r = sg[k].y - y0;
            b[start[r] + nst[r]++] = sg[k];
        }
        for (i64 i = 0; i < nrows; ++i) {
            sort_row(b + start[i], nst[i]);
            nst[i] = 0;
        }
        sg = b;
    }
    for (i64 i = 0; i < nrows; ++i)
        if (!stretches_of(sg, start[i], start[i + 1], st.get() + start[i], &nst[i])) return QV_ESTATE;
    for (i64 i = 1; i + 1 < nrows; ++i) {
        const stretch *cur = st.get() + start[i];
        const i64 n = nst[i];
        const i32 y = static_cast<i32>(y0 + i);
        if (n == 0) continue;
        if (n == 1) {
            if (!push_clipped(out, cur[0].a, cur[0].b, y, w)) return QV_ENOMEM;
            continue;
        }
        const stretch *up = st.get() + start[i - 1], *dn = st.get() + start[i + 1];
        bool inside = false;
        i64 runstart = cur[0].a;
        for (i64 k = 0; k < n; ++k) {
            if (touching(up, nst[i - 1], cur[k]) == 1 && touching(dn, nst[i + 1], cur[k]) == 1) inside = !inside;
            if (k + 1 == n) {
                if (!push_clipped(out, runstart, inside ? boxmax : cur[k].b, y, w)) return QV_ENOMEM;
            } else if (!inside) {
                if (!push_clipped(out, runstart, cur[k].b, y, w)) return QV_ENOMEM;
                runstart = cur[k + 1].a;
            }
        }
    }
    return 0;
}

// Filled shapes whose outline visits a pixel twice, and paths: the
// shape is its outline and every pixel the outline closes off, that is every
// pixel not joined to the far outside through a chain of side-sharing pixels
// off the outline. Worked on the outline's stretches row by row rather than on
// an image of its box: the gaps between the stretches of a row are joined to
// the gaps they overlap on the rows above and below (a union-find over sets of
// gaps, set 0 the outside, which holds the gaps before the first and after the
// last stretch of every row and every gap next to a row without outline), so
// the cost follows the outline's length and the box's height, not its area.
// The abort record is asked at every row. The gap sets are in gap_sets.hpp.

// The whole outline in c: walked when its chains were never gathered (or
// given up), with no cap (the fill needs all of it).
bool whole_outline(const qvimregion *region, chain_collector &c)
{
    if (c.dropped || c.failed) {
        c.drop();
        c.dropped = false;
        qvirp_xxboundaryscan(nullptr, region, chain_collector::add, &c, 0, QVIRP_OWNSHAPE);
    }
    c.close();
    return !c.failed;
}

// The chains' indexes in the order of their first rows, into order (one per
// chain), by a radix sort on those rows (chains can be as many as the
// outline's points when the points jump); false without memory.
bool by_first_row(const chain_collector::chain *ch, i64 n, i64 *order)
{
    i64 lo = INT64_MAX;
    for (i64 k = 0; k < n; ++k) lo = std::min(lo, ch[k].lo());
    if (n >= (i64{1} << 32)) {
        for (i64 k = 0; k < n; ++k) order[k] = k;
        std::sort(order, order + n, [&](i64 p, i64 q) { return ch[p].lo() < ch[q].lo(); });
        return true;
    }
    // Row (less the first, under 2^32) above, index below.
    u64 *a = reinterpret_cast<u64 *>(order);
    u64 top = 0;
    for (i64 k = 0; k < n; ++k) {
        a[k] = static_cast<u64>(ch[k].lo() - lo) << 32 | static_cast<u64>(k);
        top |= a[k];
    }
    qv::block<u64> tmp;
    if ((top >> 32) != 0 && !tmp.allocate(static_cast<size_t>(n))) return false;
    u64 *from = a, *to = tmp.get();
    for (int shift = 32; shift < 64 && (top >> shift) != 0; shift += 8) {
        i64 count[257] = {};
        for (i64 k = 0; k < n; ++k) ++count[((from[k] >> shift) & 0xFF) + 1];
        for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
        for (i64 k = 0; k < n; ++k) to[count[(from[k] >> shift) & 0xFF]++] = from[k];
        std::swap(from, to);
    }
    if (from != a) std::memcpy(a, from, static_cast<size_t>(n) * sizeof(u64));
    for (i64 k = 0; k < n; ++k) order[k] = static_cast<i64>(a[k] & 0xFFFFFFFFu);
    return true;
}

// The rows of an outline's chains and lone pixels in rising order, each with
// its segments sorted by left end; rows without outline are passed over. The
// lone pixels are sorted where they lie (their keys put them in row order).
// The abort record is asked at every row.
class row_sweep {
public:
    explicit row_sweep(chain_collector &c) : c_(c) {}
    // The next row into *y, its segments in segs(), *more false past the
    // last row: 0, QV_ENOMEM or an abort answer.
    int next(qvabort *ab, i64 *y, bool *more)
    {
        *more = false;
        const i64 nchains = c_.chains.size(), npoints = c_.points.size();
        const auto *ch = c_.chains.data();
        const u64 *pt = c_.points.data();
        if (!started_) {
            started_ = true;
            if (nchains == 0 && npoints == 0) return 0;
            if (nchains > 0) {
                if (!order_.allocate(static_cast<size_t>(nchains))) return QV_ENOMEM;
                if (!by_first_row(ch, nchains, order_.get())) return QV_ENOMEM;
            }
            std::sort(c_.points.data(), c_.points.data() + npoints);
            y_ = INT64_MIN;
        } else {
            // Chains ending on this row leave.
            i64 keep = 0;
            for (i64 k = 0; k < active_.size(); ++k) {
                if (ch[active_[k].chain].hi() <= y_) continue;
                c_.advance(active_[k]);
                active_[keep++] = active_[k];
            }
            active_.resize(keep);
            ++y_;
        }
        if (next_ >= nchains && nextpt_ >= npoints && active_.empty()) return 0;
        if (active_.empty()) {
            // On to the first row of the next chain or lone pixel.
            i64 first = INT64_MAX;
            if (next_ < nchains) first = ch[order_[next_]].lo();
            if (nextpt_ < npoints) first = std::min<i64>(first, chain_collector::key_y(pt[nextpt_]));
            y_ = std::max(y_, first);
        }
        while (next_ < nchains && ch[order_[next_]].lo() == y_)
            if (!active_.push(c_.start(order_[next_++]))) return QV_ENOMEM;
        if (ab && ab->f) {
            if (const int r = ab->f(ab, 0, 0)) return r;
        }
        segs_.clear();
        for (i64 k = 0; k < active_.size(); ++k) {
            const chain_collector::cursor &u = active_[k];
            if (!segs_.push(stretch{u.a, static_cast<i32>(i64{u.a} + c_.width(u))})) return QV_ENOMEM;
        }
        std::sort(segs_.data(), segs_.data() + segs_.size(), [](const stretch &p, const stretch &q) { return p.a < q.a; });
        // The row's lone pixels, in column order, merged in.
        i64 endpt = nextpt_;
        while (endpt < npoints && chain_collector::key_y(pt[endpt]) == y_) ++endpt;
        if (endpt > nextpt_) {
            // Merged from the back, where the list has grown room for them.
            i64 i = segs_.size() - 1, k = endpt - 1, to = segs_.size() + (endpt - nextpt_);
            for (i64 j = nextpt_; j < endpt; ++j)
                if (!segs_.push(stretch{0, 0})) return QV_ENOMEM;
            stretch *sg = segs_.data();
            while (k >= nextpt_) {
                const i32 x = chain_collector::key_x(pt[k]);
                if (i >= 0 && sg[i].a > x) {
                    sg[--to] = sg[i--];
                } else {
                    sg[--to] = stretch{x, x};
                    --k;
                }
            }
            nextpt_ = endpt;
        }
        *y = y_;
        *more = true;
        return 0;
    }
    const pod_list<stretch> &segs() const { return segs_; }

private:
    chain_collector &c_;
    qv::block<i64> order_;
    pod_list<chain_collector::cursor> active_;
    pod_list<stretch> segs_;
    i64 next_ = 0, nextpt_ = 0, y_ = 0;
    bool started_ = false;
};

// Whether the outline in c visits a pixel twice, into *twice: 0, QV_ENOMEM
// or an abort answer.
int revisits(qvabort *ab, const qvimregion *region, chain_collector &c, bool *twice)
{
    *twice = false;
    if (!whole_outline(region, c)) return QV_ENOMEM;
    if (c.repeated) {
        *twice = true;
        return 0;
    }
    row_sweep rows(c);
    i64 y;
    bool more;
    for (;;) {
        if (const int r = rows.next(ab, &y, &more); r != 0) return r;
        if (!more) return 0;
        const pod_list<stretch> &sg = rows.segs();
        for (i64 k = 1; k < sg.size(); ++k) {
            if (sg[k].a <= sg[k - 1].b) {  // (disjoint so far, so the last one reaches furthest)
                *twice = true;
                return 0;
            }
        }
    }
}

// The fill from the outside, fed the outline row by row in rising order
// (rows not given hold no outline, unless said otherwise). The stretches of
// the window's rows, and the sets of the gaps between them, are kept for the
// runs.
class outside_fill {
public:
    explicit outside_fill(const qvxywind &w) : w_(w) {}
    bool init() { return sets_.init() && sets_.make() == 0 && prev_->push(kWhole); }
    // Row y, its outline segments sorted by left end. same_gaps: every row
    // since the last one given holds as many stretches as this one, and each
    // of its gaps joins the gap of the same rank on the rows next to it.
    int row(i64 y, const stretch *segs, i64 n, bool same_gaps)
    {
        if (n == 0) {  // a row without outline is all outside
            prev_->clear();
            if (!prev_->push(kWhole)) return QV_ENOMEM;
            prevy_ = y;
            return 0;
        }
        rowst_.clear();
        i64 end = INT64_MIN;
        for (i64 k = 0; k < n; ++k) {
            const i64 a = segs[k].a, b = segs[k].b;
            if (!rowst_.empty() && a <= end + 1) {
                if (b > end) rowst_.back().b = static_cast<i32>(b);
            } else if (!rowst_.push(stretch{static_cast<i32>(a), static_cast<i32>(b)})) {
                return QV_ENOMEM;
            }
            end = std::max(end, b);
        }
        cur_->clear();
        if (!cur_->push(row_gap{INT64_MIN, i64{rowst_[0].a} - 1, 0})) return QV_ENOMEM;
        for (i64 k = 1; k < rowst_.size(); ++k)
            if (!cur_->push(row_gap{i64{rowst_[k - 1].b} + 1, i64{rowst_[k].a} - 1, -1})) return QV_ENOMEM;
        if (!cur_->push(row_gap{i64{rowst_.back().b} + 1, INT64_MAX, 0})) return QV_ENOMEM;
        if (same_gaps) {
            if (prev_->size() != cur_->size()) return QV_ESTATE;
            for (i64 k = 1; k + 1 < cur_->size(); ++k) (*cur_)[k].id = (*prev_)[k].id;
        } else {
            // A row without outline between this one and the last is all outside.
            if (prevy_ != INT64_MIN && y != prevy_ + 1) {
                prev_->clear();
                if (!prev_->push(kWhole)) return QV_ENOMEM;
            }
            if (!link(*prev_, *cur_)) return QV_ENOMEM;
        }
        if (y >= w_.nw.y && y < w_.se.y) {
            if (!kept_.push(kept_row{static_cast<i32>(y), kst_.size(), kst_.size() + rowst_.size(), kgap_.size()}))
                return QV_ENOMEM;
            for (i64 k = 0; k < rowst_.size(); ++k)
                if (!kst_.push(rowst_[k])) return QV_ENOMEM;
            for (i64 k = 1; k + 1 < cur_->size(); ++k)
                if (!kgap_.push((*cur_)[k].id)) return QV_ENOMEM;
        }
        std::swap(prev_, cur_);
        prevy_ = y;
        return 0;
    }
    // The runs of the window's rows: stretches and the gaps closed off.
    int finish(runlist &out)
    {
        // The row after the last is outside.
        cur_->clear();
        if (!cur_->push(kWhole) || !link(*cur_, *prev_)) return QV_ENOMEM;
        return emit_kept_rows(kept_, kst_, kgap_, sets_, w_, out);
    }

private:
    static constexpr row_gap kWhole{INT64_MIN, INT64_MAX, 0};
    bool link(const pod_list<row_gap> &a, pod_list<row_gap> &b) { return link_gaps(sets_, a, b); }
    qvxywind w_;
    gap_sets sets_;
    pod_list<row_gap> rows_[2];
    pod_list<row_gap> *prev_ = &rows_[0], *cur_ = &rows_[1];
    pod_list<stretch> rowst_, kst_;
    pod_list<i64> kgap_;
    pod_list<kept_row> kept_;
    i64 prevy_ = INT64_MIN;
};

// The fill from the outside of the outline in c.
int sparse_fill(qvabort *ab, const qvimregion *region, runlist &out, chain_collector &c)
{
    if (!whole_outline(region, c)) return QV_ENOMEM;
    if (c.chains.empty() && c.points.empty()) return 0;
    outside_fill fill(region->image.window);
    if (!fill.init()) return QV_ENOMEM;
    row_sweep sweep(c);
    i64 y;
    bool more;
    for (;;) {
        if (const int r = sweep.next(ab, &y, &more); r != 0) return r;
        if (!more) break;
        const pod_list<stretch> &sg = sweep.segs();
        if (const int r = fill.row(y, sg.data(), sg.size(), false); r < 0) return r;
    }
    return fill.finish(out);
}

// Filled shapes other than paths: the parity rule on the window's rows when
// the whole outline visits no pixel twice, else the fill from the outside.
// Either way the pixels do not depend on the window. A polygon is told edge
// pair by edge pair (polygon_pair_fill), unless it has very
// many edges. A curved outline is walked once: its points on the window's
// rows (and the rows next to them) are kept for the parity rule, and all of
// them in chains for the check and the fill from the outside.
int filled_method(qvabort *ab, const qvimregion *region, runlist &out)
{
    const qvxywind w = region->image.window;
    segment_collector c;
    c.rows = row_range{i64{w.nw.y} - 1, i64{w.se.y} + 1};
    chain_collector all;
    i64 boxmax;
    if (shape_of(region->regiontype) == QVIMREGPOLYGON) {
        pod_list<poly_edge> raw;
        if (!polygon_edges(region, raw)) return QV_ENOMEM;
        bool twice = false, paired = raw.size() <= kPairedEdges;
        if (!paired) {
            // Many edges: the outline walked and kept while it takes at most
            // kKeptBytes, else told edge pair by edge pair after all.
            capped_collector k{&all};
            qvirp_xxboundaryscan(nullptr, region, capped_collector::add, &k, 0, QVIRP_OWNSHAPE);
            paired = k.over;
            if (!paired) {
                const int r = revisits(ab, region, all, &twice);
                if (r != 0) return r;
                if (twice) return sparse_fill(ab, region, out, all);
            }
        }
        if (paired) {
            const int r = polygon_pair_fill(ab, w, raw, out, &twice);
            if (twice) {
                if (r != QV_ESTATE) return r;
                out.clear();
                all.dropped = true;
                return sparse_fill(ab, region, out, all);
            }
            if (r != 0) return r;
        }
        // Straight outlines: the box from the vertices, the points of the rows alone.
        int32_t box[4];
        const int r = qvirp_regionbounds(region, box, QVIRP_OWNSHAPE);
        if (r <= 0) return r;
        boxmax = i64{box[2]} - 1;
        outline_rows(region, 0, QVIRP_OWNSHAPE, c.rows, segment_collector::add, &c);
    } else {
        both_collectors both{&c, &all};
        qvirp_xxboundaryscan(nullptr, region, both_collectors::add, &both, 0, QVIRP_OWNSHAPE);
        if (!c.any) return 0;
        boxmax = c.maxx;
        bool twice;
        const int r = revisits(ab, region, all, &twice);
        if (r != 0) return r;
        if (twice) return sparse_fill(ab, region, out, all);
    }
    const bool sorted = runs_reference();
    if (!c.finish(sorted)) return QV_ENOMEM;
    return parity_fill(region, c, boxmax, out, sorted);
}

// The complement of a clipped, sorted, disjoint list inside the window.
template <typename Emit>
void complement_walk(const qvimregscan *rs, i64 n, const qvxywind &w, Emit &&emit)
{
    const i32 nx = w.nw.x, fx = w.se.x, fy = w.se.y;
    i64 cx = nx, cy = w.nw.y;
    auto rest_and_rows = [&](i64 upto) {
        if (cy >= upto) return;
        if (cx < fx) emit(cx, cy, fx - cx);
        for (i64 y = cy + 1; y < upto; ++y) emit(nx, y, i64{fx} - nx);
    };
    for (i64 i = 0; i < n; ++i) {
        const qvimregscan s = rs[i];
        if (s.len == 0) continue;
        if (s.y != cy) {
            rest_and_rows(s.y);
            cx = nx;
            cy = s.y;
        }
        if (s.x > cx) emit(cx, cy, s.x - cx);
        cx = i64{s.x} + s.len;
        if (cx >= fx) {
            cx = nx;
            cy = i64{s.y} + 1;
        }
    }
    rest_and_rows(fy);
}

int complement(runlist &pos, const qvxywind &w, runlist &out)
{
    i64 count = 0;
    complement_walk(pos.data(), pos.size(), w, [&](i64, i64, i64) { ++count; });
    if (count > 0 && !out.reserve(count)) return QV_ENOMEM;
    i64 k = 0;
    bool over = false;
    complement_walk(pos.data(), pos.size(), w, [&](i64 x, i64 y, i64 len) {
        if (k >= count) {
            over = true;
            return;
        }
        out.push(static_cast<i32>(x), static_cast<i32>(y), static_cast<i32>(len));
        ++k;
    });
    if (over || k != count) return QV_ESTATE;
    return 0;
}

}  // namespace

QV_EXPORT int qvirp_xlatetoscanlist(qvabort *ab, const qvimregion *region, qvimregion **out, int)
{
    QV_ABORT_START(ab);
    if (!out || *out || !region || qvimchkimage(&region->image) <= 0) return QV_EARG;
    const i32 type = region->regiontype;
    if (type == QVIMREGSCANLIST) return QV_EARG;
    if (const int r = tail_check(region); r < 0) return r;
    const qvxywind w = region->image.window;
    if (type == QVIMREGSCANLISTB) {
        const i64 n = run_count(region);
        const size_t size = region->allocsize < QVIMREG_MINSIZE ? QVIMREG_MINSIZE : region->allocsize;
        auto *copy = static_cast<qvimregion *>(qvmallocz(size));
        if (!copy) return QV_ENOMEM;
        std::memcpy(copy, region, std::min<size_t>(size, QVIMREG_SCANSIZE(n) < QVIMREG_MINSIZE ? QVIMREG_MINSIZE
                                                                                                 : QVIMREG_SCANSIZE(n)));
        copy->allocsize = size;
        qvimregscan *rs = runs(copy);
        i64 k = clip_runs(rs, n, w);
        // Runs handed in may come in any order and overlap; the list returned
        // is sorted with overlapping runs of a row merged, so that its pixels
        // are counted once. A list already sorted and disjoint passes the
        // check unchanged (touching runs stay apart, as given).
        bool canonical = true;
        for (i64 i = 1; i < k && canonical; ++i) {
            const qvimregscan a = rs[i - 1], b = rs[i];
            canonical = b.y > a.y || (b.y == a.y && i64{b.x} >= i64{a.x} + a.len);
        }
        if (!canonical) {
            sort_runs(rs, k);
            i64 m = 0;
            for (i64 i = 0; i < k; ++i) {
                const qvimregscan s = rs[i];
                if (m > 0 && rs[m - 1].y == s.y && s.x < i64{rs[m - 1].x} + rs[m - 1].len) {
                    // Clipped to the window, so the merged length fits.
                    const i64 end = std::max(i64{rs[m - 1].x} + rs[m - 1].len, i64{s.x} + s.len);
                    rs[m - 1].len = static_cast<i32>(end - rs[m - 1].x);
                } else {
                    rs[m++] = s;
                }
            }
            k = m;
        }
        copy->shape.scanlist.N = static_cast<i32>(k);
        *out = copy;
        return 0;
    }
    if (!type_known_bits(type)) return QV_EARG;
    if (const int r = shape_check(region); r < 0) return r;
    const i32 t = shape_of(type);
    runlist list;
    int r;
    switch (t) {
    case QVIMREGWIND: case QVIMREGELLIPSE: case QVIMREGRECTANGLE: case QVIMREGPOLYGONX: case QVIMREGANNULUS:
    case QVIMREGFRAME: case QVIMREGWINDOW: case QVIMREGELLIPSEF: case QVIMREGRECTANGLEF: case QVIMREGANNULUSF:
    case QVIMREGFRAMEF:
        r = convex_method(region, list);
        break;
    case QVIMREGPATH: {
        // Traced outlines (blob boundaries, walks) run along one-pixel parts
        // and touch themselves diagonally, where crossing parity is not
        // reliable: a path is filled from its outside.
        chain_collector chains;
        chains.dropped = true;
        r = sparse_fill(ab, region, list, chains);
        if (r > 0) return r;
        break;
    }
    case QVIMREGPOLYGON: case QVIMREGANNULUSARC: case QVIMREGANNULUSARCF: case QVIMREGLENSRECT:
        r = filled_method(ab, region, list);
        if (r > 0) return r;
        break;
    default:
        return QV_EARG;
    }
    if (r < 0) return r;
    const qvimregscan *rs = list.data();
    i64 n = list.size();
    runlist comp;
    if (is_negative(type)) {
        r = complement(list, w, comp);
        if (r < 0) return r;
        rs = comp.data();
        n = comp.size();
    }
    if (n > INT_MAX) return QV_ERANGE;
    qvimregion *res = new_scanlist(&region->image, region, QVIMREGSCANLIST, rs, n);
    if (!res) return QV_ENOMEM;
    *out = res;
    return 0;
}

QV_EXPORT int qvirp_regionarea(const qvimregion *region, int32_t *area)
{
    if (!region || qvimchkimage(&region->image) <= 0) return QV_EARG;
    if (!area) return 0;  // nothing asked, nothing done
    i64 sum = 0;
    if (region->regiontype == QVIMREGWIND) {
        const qvxywind w = region->image.window;
        sum = (i64{w.se.x} - w.nw.x) * (i64{w.se.y} - w.nw.y);
    } else {
        const qvimregion *list;
        qvimregion *tmp;
        int r = as_scanlist(nullptr, region, &list, &tmp);
        if (r < 0) return r;
        const i64 n = run_count(list);
        const qvimregscan *rs = runs(list);
        for (i64 i = 0; i < n; ++i)
            if (rs[i].len > 0) sum += rs[i].len;
        qvirp_regionfree(&tmp);
    }
    if (sum > INT_MAX) return QV_ERANGE;
    *area = static_cast<i32>(sum);
    return 0;
}

// ---- Propagation ---------------------------------------------------------------

namespace {

bool meets(int idx, u32 v, u32 value, const u8 *map)
{
    switch (idx) {
    case QV_FINDIX_GE: return v >= value;
    case QV_FINDIX_LT: return v < value;
    case QV_FINDIX_GT: return v > value;
    case QV_FINDIX_LE: return v <= value;
    case QV_FINDIX_EQ: return v == value;
    case QV_FINDIX_NE: return v != value;
    case QV_FINDIX_MAP1: return (map[v] & value & 0xFF) != 0;
    default: return (map[v] & value & 0xFF) == 0;
    }
}

}  // namespace

QV_EXPORT int qvirp_xxpropagtoscan2(qvabort *ab, uint32_t pixtype, const qvxywind *wind, const qvxy *seed,
                                    const void *map, uint32_t value, int cond, int mode, qvirplinefunc fn,
                                    void *user, qvimregion **out)
{
    if (!wind || !seed || !fn || !out || *out) return QV_EARG;
    if (map) cond = QV_COND_MAP1;
    qvip8findfunc up, dn, upc;
    int r = qvip8selectfindfunc(static_cast<int>(pixtype), cond, 0, &up, &dn);
    if (r < 0) return r;
    r = qvip8selectfindfunc(static_cast<int>(pixtype), cond, 1, &upc, nullptr);
    if (r < 0) return r;
    const int idx = qvip8mapcond(cond, 0);
    if (qvimchkwind(wind) <= 0 || qvimchkxyi(wind, seed) <= 0) return QV_EARG;
    const i64 W = i64{wind->se.x} - wind->nw.x, H = i64{wind->se.y} - wind->nw.y;
    if (W * H > (i64{1} << 30)) return QV_ERANGE;
    const size_t es = pixtype == QVIM_UINT16 ? 2 : 1;
    // Cell bits: 1 member, 2 reached, 4 in the result.
    qv::block<u8> cells(static_cast<size_t>(W * H), true);
    qv::block<u8> line(static_cast<size_t>(W) * es);
    if (!cells || !line) return QV_ENOMEM;
    const u8 *m8 = static_cast<const u8 *>(map);
    const void *prev = nullptr;
    for (i64 y = 0; y < H; ++y) {
        if (ab && ab->f) {
            if (int a = ab->f(ab, 0, 0)) {
                if (prev) fn(user, nullptr, 0, 0, prev);
                return a;
            }
        }
        const void *got = fn(user, line.get(), static_cast<int>(W), static_cast<int>(wind->nw.y + y), prev);
        const void *src = got ? got : line.get();
        u8 *row = cells.get() + y * W;
        for (i64 x = 0; x < W; ++x) {
            const u32 v = es == 2 ? static_cast<const std::uint16_t *>(src)[x] : static_cast<const u8 *>(src)[x];
            row[x] = meets(idx, v, value, m8) ? 0 : 1;
        }
        if (got) fn(user, nullptr, 0, 0, got);
        prev = nullptr;
    }
    // Span fill from the seed (the seed pixel belongs whatever its value).
    struct span { i64 y, x0, x1; };
    qv::block<span> stack;
    i64 sp = 0, cap = 0;
    auto push = [&](i64 y, i64 x0, i64 x1) {
        if (sp == cap) {
            qv::block<span> bigger(static_cast<size_t>(cap ? cap * 2 : 256));
            if (!bigger) return false;
            if (sp) std::memcpy(bigger.get(), stack.get(), static_cast<size_t>(sp) * sizeof(span));
            stack = std::move(bigger);
            cap = static_cast<i64>(stack.size());
        }
        stack[sp++] = span{y, x0, x1};
        return true;
    };
    const i64 sx = seed->x - wind->nw.x, sy = seed->y - wind->nw.y;
    u8 *c = cells.get();
    c[sy * W + sx] = 1;
    // Fills the member stretch through x on row y and queues its neighbours.
    auto grow = [&](i64 y, i64 x) {
        u8 *row = c + y * W;
        i64 a = x, b = x;
        while (a > 0 && (row[a - 1] & 3) == 1) --a;
        while (b + 1 < W && (row[b + 1] & 3) == 1) ++b;
        for (i64 k = a; k <= b; ++k) row[k] |= 2;
        if (y > 0 && !push(y - 1, a, b)) return false;
        if (y + 1 < H && !push(y + 1, a, b)) return false;
        return true;
    };
    if (!grow(sy, sx)) return QV_ENOMEM;
    while (sp > 0) {
        const span s = stack[--sp];
        u8 *row = c + s.y * W;
        for (i64 x = s.x0; x <= s.x1; ++x)
            if ((row[x] & 3) == 1 && !grow(s.y, x)) return QV_ENOMEM;
    }
    runlist list;
    for (i64 y = 0; y < H; ++y) {
        const u8 *row = c + y * W;
        const u8 *above = y > 0 ? row - W : nullptr, *below = y + 1 < H ? row + W : nullptr;
        auto in = [&](i64 x) {
            if (row[x] & 2) return true;
            if (mode != QVIRP_PROPAG_BORDER) return false;
            return (x > 0 && (row[x - 1] & 2)) || (x + 1 < W && (row[x + 1] & 2)) || (above && (above[x] & 2)) ||
                   (below && (below[x] & 2));
        };
        for (i64 x = 0; x < W;) {
            if (!in(x)) {
                ++x;
                continue;
            }
            i64 e = x;
            while (e < W && in(e)) ++e;
            if (!list.push(static_cast<i32>(wind->nw.x + x), static_cast<i32>(wind->nw.y + y),
                           static_cast<i32>(e - x)))
                return QV_ENOMEM;
            x = e;
        }
    }
    if (list.size() > INT_MAX) return QV_ERANGE;
    qvimregion *res = new_scanlist(nullptr, nullptr, QVIMREGSCANLIST, list.data(), list.size());
    if (!res) return QV_ENOMEM;
    *out = res;
    return 0;
}
