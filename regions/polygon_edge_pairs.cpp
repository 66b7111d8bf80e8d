// A polygon's edge pairs: its edges' points row by row in closed form (and
// stepped from row to row), the check for a pixel two edges share, and the
// fill from the outside swept down the rows (see polygon_edge_pairs.hpp).
#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>

#include "regions/gap_sets.hpp"
#include "regions/polygon_edge_pairs.hpp"

using namespace qv::region;

bool qv::region::polygon_edges(const qvimregion *r, pod_list<poly_edge> &out)
{
    const i64 n = vertex_count(r);
    const qvxy *v = vertices(r);
    auto at = [&](i64 i) {
        return qvxy{static_cast<i32>(std::clamp<i64>(i64{r->origin.x} + v[i].x, INT_MIN, INT_MAX)),
                    static_cast<i32>(std::clamp<i64>(i64{r->origin.y} + v[i].y, INT_MIN, INT_MAX))};
    };
    if (n <= 0) return true;
    const qvxy p0 = at(0);
    for (i64 i = 0; i < n; ++i) {
        const qvxy pi = at(i), pj = at((i + 1) % n);
        if (pi.x == pj.x && pi.y == pj.y && i > 0) continue;
        if (!out.push(poly_edge{pi.x, pi.y, pj.x, pj.y, i != 0, pj.x == p0.x && pj.y == p0.y})) return false;
    }
    return true;
}

namespace {

i64 floor_div(i64 a, i64 b)
{
    const i64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
i64 ceil_div(i64 a, i64 b) { return -floor_div(-a, b); }

// Columns [a, b] of one row; a > b when the row holds none.
struct cols {
    i64 a, b;
    bool empty() const { return a > b; }
};

// One edge's points row by row in closed form: the points line_on_rows
// hands over for the edge, without stepping. The line rasteriser moves the
// minor coordinate ms(i) times in the first i steps along the major axis
// (raster_lines.cpp), so an edge along the rows holds on row y the steps
// whose count is y's distance from its first end, and a steep one the one
// step of that distance.
struct edge_line {
    poly_edge g;
    i64 major = 0, minor = 0, e0 = 0, sx = 1, sy = 1;
    bool xmajor = false;
    i64 ymin = 0, ymax = 0;  // rows of its ends
    i64 lo = 0, hi = -1;     // rows holding points (none when lo > hi)

    explicit edge_line(const poly_edge &e) : g(e)
    {
        const i64 dx = i64{g.x1} - g.x0, dy = i64{g.y1} - g.y0;
        sx = dx < 0 ? -1 : 1;
        sy = dy < 0 ? -1 : 1;
        xmajor = std::abs(dx) > std::abs(dy);
        major = xmajor ? std::abs(dx) : std::abs(dy);
        minor = xmajor ? std::abs(dy) : std::abs(dx);
        e0 = 2 * minor - major + 1;
        ymin = std::min(g.y0, g.y1);
        ymax = std::max(g.y0, g.y1);
        lo = ymin;
        hi = ymax;
        if (on(lo).empty()) ++lo;
        if (lo <= hi && on(hi).empty()) --hi;
    }
    i64 ms(i64 i) const { return floor_div(e0 + 2 * minor * (i - 1) + 2 * major, 2 * major); }
    // The first step whose count reaches t (minor > 0).
    i64 first_step(i64 t) const { return ceil_div(2 * major * (t - 1) - e0 + 2 * minor, 2 * minor); }
    cols on(i64 y) const
    {
        cols c{INT64_MAX, INT64_MIN};
        auto put = [&](i64 x) {
            c.a = std::min(c.a, x);
            c.b = std::max(c.b, x);
        };
        if (!g.omitfirst && y == g.y0) put(g.x0);
        if (major == 0) return c;
        if (major >= 2) {
            const i64 t = sy > 0 ? y - g.y0 : g.y0 - y;
            if (!xmajor) {
                if (t >= 1 && t <= major - 1) put(g.x0 + sx * ms(t));
            } else if (t >= 0 && t <= minor) {
                i64 ilo = 1, ihi = major - 1;
                if (minor > 0) {
                    ilo = std::max(ilo, first_step(t));
                    ihi = std::min(ihi, first_step(t + 1) - 1);
                }
                if (ilo <= ihi) {
                    put(g.x0 + sx * ilo);
                    put(g.x0 + sx * ihi);
                }
            }
        }
        if (!g.omitlast && y == g.y1) put(g.x1);
        return c;
    }
};

// An edge's points row after row, downwards from a row strictly between its
// ends, as edge_line::on gives them but without a division a row. Each end
// of a row's points is a quotient of the rasteriser's sums (the count of
// minor steps ms of an edge along the columns, the first step of the row or
// of the next one, first_step, of an edge along the rows): from row to row
// that sum moves by a fixed amount, so the quotient moves by a fixed count
// and one more whenever its remainder, kept counted up to the divisor, passes it.
struct edge_step {
    struct end {
        i64 x, r;         // column, remainder counted up
        i64 base, carry;  // columns moved a row, and once more when the remainder passes
    };
    end a{}, b{};  // left and right ends of the row's points
    i64 d = 1, dr = 0;
    bool one = true;  // one point a row (an edge along the columns): b unused

    void start(const edge_line &ed, i64 y)
    {
        const i64 t = ed.sy > 0 ? y - ed.g.y0 : ed.g.y0 - y;
        const i64 sigma = ed.sy > 0 ? 1 : -1;  // t's move a row down
        one = !ed.xmajor;
        d = 2 * (one ? ed.major : ed.minor);
        const i64 step = 2 * (one ? ed.minor : ed.major), dq = step / d;
        dr = step % d;
        // The end whose column is x0 + sx (q + off) for the quotient q of
        // n / d, rounded down or up; its remainder is counted up the way the
        // row's move takes q.
        auto make = [&](i64 n, bool ceil, i64 off) {
            const i64 q = ceil ? ceil_div(n, d) : floor_div(n, d);
            const i64 r = ceil ? q * d - n : n - q * d;  // 0 <= r < d
            // A rising n takes a floor quotient up as r passes d - 1, and a
            // ceiling one up as r drops below 0; a falling n the other way.
            const bool up_count = (sigma > 0) != ceil;
            return end{ed.g.x0 + ed.sx * (q + off), up_count ? r : d - 1 - r, ed.sx * sigma * dq,
                       ed.sx * sigma};
        };
        if (one) {
            a = make(ed.e0 + 2 * ed.minor * (t - 1) + 2 * ed.major, false, 0);
            return;
        }
        auto first = [&](i64 u) { return 2 * ed.major * (u - 1) - ed.e0 + 2 * ed.minor; };
        const end lo = make(first(t), true, 0), hi = make(first(t + 1), true, -1);
        a = ed.sx > 0 ? lo : hi;
        b = ed.sx > 0 ? hi : lo;
    }
    void move(end &e) const
    {
        e.x += e.base;
        e.r += dr;
        if (e.r >= d) {
            e.r -= d;
            e.x += e.carry;
        }
    }
    // On to the next row down.
    void next()
    {
        move(a);
        if (!one) move(b);
    }
    // The points of the row reached.
    cols at() const { return cols{a.x, one ? a.x : b.x}; }
};

// Runs of rows over which close edges move alike are looked for at some
// rows only: after a look that finds none, or fewer than kLongRun rows, the
// next is some rows on (twice as many after each, at most kLookGap), the rows
// between walked one by one, so that rows where the edges step differently
// do not pay for the looks.
constexpr i64 kLongRun = 64;
constexpr i64 kLookGap = 4096;
// Rows to walk fewer than this are worked in full (the walk's start costs
// about that).
constexpr i64 kShortWalk = 8;

// The longest run of rows from y over which every edge's points move by
// the same number of columns a row, its own s: an edge's stretch on row
// y + L is its stretch on row y moved by L s. On the rows strictly between
// an edge's ends the ends of its stretches step by one of two neighbouring
// counts a row, so a stretch L rows on that has moved by exactly L s moved
// by s on every row between. Rows y + 1 .. y + lim are looked at (all of
// them strictly between the ends of every edge), in some 2 log(lim) looks;
// the edges must move by their s from row y to y + 1.
struct mover {
    const edge_line *e;
    i64 a, b, s;  // stretch on row y, columns moved a row
};
i64 uniform_run(const mover *m, i64 n, i64 y, i64 lim)
{
    auto holds = [&](i64 L) {
        for (i64 k = 0; k < n; ++k) {
            const cols c = m[k].e->on(y + L);
            if (c.a - m[k].a != L * m[k].s || c.b - m[k].b != L * m[k].s) return false;
        }
        return true;
    };
    i64 good = 1, bad = lim + 1;
    while (good < lim) {
        const i64 t = std::min(lim, 2 * good);
        if (!holds(t)) {
            bad = t;
            break;
        }
        good = t;
    }
    while (bad - good > 1) {
        const i64 mid = good + (bad - good) / 2;
        if (holds(mid)) good = mid; else bad = mid;
    }
    return good;
}

// The rows where two edges' straight lines come within `reach` plus the
// half widths of their rows' points of each other, as an inclusive range
// within both edges' rows; false when there are none. Edges along a row
// are left out (their one row is dealt with by the caller).
bool close_rows(const poly_edge &e, const poly_edge &f, double slack, i64 *lo, i64 *hi)
{
    *lo = std::max(std::min(e.y0, e.y1), std::min(f.y0, f.y1));
    *hi = std::min(std::max(e.y0, e.y1), std::max(f.y0, f.y1));
    if (*lo > *hi || e.y0 == e.y1 || f.y0 == f.y1) return false;
    // x(y) = x0 + (y - y0) k for each line; their difference is p + q y.
    const double ke = double(i64{e.x1} - e.x0) / double(i64{e.y1} - e.y0);
    const double kf = double(i64{f.x1} - f.x0) / double(i64{f.y1} - f.y0);
    const double p = (e.x0 - e.y0 * ke) - (f.x0 - f.y0 * kf), q = ke - kf;
    const double reach = (std::abs(ke) + std::abs(kf)) * (0.5 + slack) + 3 + 2 * slack;
    if (q == 0) return std::abs(p) <= reach;
    double y0 = (-reach - p) / q, y1 = (reach - p) / q;
    if (y0 > y1) std::swap(y0, y1);
    if (y1 < double(*lo) - 1 || y0 > double(*hi) + 1) return false;
    *lo = std::max<i64>(*lo, static_cast<i64>(std::floor(y0)) - 1);
    *hi = std::min<i64>(*hi, static_cast<i64>(std::ceil(y1)) + 1);
    return *lo <= *hi;
}

// Whether two edges' points share a pixel. Off its ends' rows an edge has no
// points, and on row y its points lie within |dx / dy| / 2 + 1 columns of
// the straight line (the line rasteriser rounds to the nearest pixel); the
// rows where the two lines come that close form one range, found from the
// lines alone, and only those rows are looked at. Where both edges' points
// move by the same number of columns a row for a run of rows, the two lie
// the same way on every row of the run: the run costs a few looks, so two
// edges that run side by side cost the rows where one steps and the other
// does not.
bool edges_meet(const edge_line &e, const edge_line &f)
{
    i64 lo = std::max(e.lo, f.lo), hi = std::min(e.hi, f.hi);
    if (lo > hi) return false;
    const poly_edge &g = e.g, &h = f.g;
    if (g.y0 != g.y1 && h.y0 != h.y1) {
        // x(y) = x0 + (y - y0) k for each line; their difference is p + q y.
        const double ke = double(i64{g.x1} - g.x0) / double(i64{g.y1} - g.y0);
        const double kf = double(i64{h.x1} - h.x0) / double(i64{h.y1} - h.y0);
        const double p = (g.x0 - g.y0 * ke) - (h.x0 - h.y0 * kf), q = ke - kf;
        const double reach = std::abs(ke) / 2 + std::abs(kf) / 2 + 3;
        if (q == 0) {
            if (std::abs(p) > reach) return false;
        } else {
            double y0 = (-reach - p) / q, y1 = (reach - p) / q;
            if (y0 > y1) std::swap(y0, y1);
            if (y1 < double(lo) || y0 > double(hi)) return false;
            lo = std::max<i64>(lo, static_cast<i64>(std::floor(y0)) - 1);
            hi = std::min<i64>(hi, static_cast<i64>(std::ceil(y1)) + 1);
        }
    }
    // Rows strictly between both edges' ends, where runs are looked for and
    // the points are stepped from row to row.
    const i64 inner_lo = std::max(e.ymin, f.ymin) + 1, inner_hi = std::min(e.ymax, f.ymax) - 1;
    cols a = e.on(lo), b = f.on(lo);
    edge_step se, sf;
    bool stepping = false;
    i64 retry = INT64_MIN, wait = 1;
    for (i64 y = lo; y <= hi; ++y) {
        if (!a.empty() && !b.empty() && a.a <= b.b && b.a <= a.b) return true;
        if (y == hi) break;
        cols a1, b1;
        if (y >= inner_lo && y + 1 <= inner_hi) {
            if (!stepping) {
                se.start(e, y);
                sf.start(f, y);
                stepping = true;
            }
            se.next();
            sf.next();
            a1 = se.at();
            b1 = sf.at();
        } else {
            stepping = false;
            a1 = e.on(y + 1);
            b1 = f.on(y + 1);
        }
        const i64 s = a1.a - a.a;
        const i64 lim = std::min(hi, inner_hi) - y;
        if (y >= inner_lo && lim >= 4 && y >= retry && a1.b - a.b == s && b1.a - b.a == s && b1.b - b.b == s) {
            const mover m[2] = {{&e, a.a, a.b, s}, {&f, b.a, b.b, s}};
            const i64 L = uniform_run(m, 2, y, lim);
            if (L < kLongRun) {
                retry = y + L + wait;
                wait = std::min(2 * wait, kLookGap);
            } else {
                wait = 1;
            }
            if (L > 1) {
                y += L - 1;  // row y + L is looked at next
                a = e.on(y + 1);
                b = f.on(y + 1);
                stepping = false;
                continue;
            }
        }
        a = a1;
        b = b1;
    }
    return false;
}

// The edges of a polygon with each edge that repeats an earlier one (the
// same ends) dropped, the earlier one then leaving out an end point only
// where every copy leaves it out: the points of all copies, so the fill
// from the outside sees the same pixels. An outline walked over twice then
// costs its edges once, not the rows where the two copies run together.
bool distinct_edges(const pod_list<edge_line> &edges, pod_list<edge_line> &out)
{
    const i64 n = edges.size();
    pod_list<i64> idx;
    pod_list<u8> flags;  // per edge: 1 a later copy, else 2 | 4 for the end points left out
    if (!idx.reserve(n) || !flags.reserve(n) || !out.reserve(n)) return false;
    idx.resize(n);
    flags.resize(n);
    auto ends = [&](i64 k) {
        const poly_edge &g = edges[k].g;
        return std::make_tuple(g.x0, g.y0, g.x1, g.y1);
    };
    for (i64 k = 0; k < n; ++k) {
        idx[k] = k;
        flags[k] = static_cast<u8>((edges[k].g.omitfirst ? 2 : 0) | (edges[k].g.omitlast ? 4 : 0));
    }
    // Sorted by ends, copies in their order: each run's first keeps the run.
    std::sort(idx.data(), idx.data() + n, [&](i64 p, i64 q) { return ends(p) != ends(q) ? ends(p) < ends(q) : p < q; });
    for (i64 k = 1, first = n > 0 ? idx[0] : 0; k < n; ++k) {
        if (ends(idx[k]) != ends(first)) {
            first = idx[k];
            continue;
        }
        flags[first] &= flags[idx[k]];
        flags[idx[k]] = 1;
    }
    for (i64 k = 0; k < n; ++k) {
        if (flags[k] == 1) continue;
        poly_edge g = edges[k].g;
        g.omitfirst = (flags[k] & 2) != 0;
        g.omitlast = (flags[k] & 4) != 0;
        out.push(edge_line(g));
    }
    return true;
}

// Whether a polygon's outline visits a pixel twice, told edge pair by edge
// pair (a line never visits a pixel twice).
bool polygon_revisits(const pod_list<edge_line> &edges)
{
    const i64 n = edges.size();
    for (i64 i = 0; i < n; ++i)
        for (i64 j = i + 1; j < n; ++j)
            if (edges_meet(edges[i], edges[j])) return true;
    return false;
}

// The fill from the outside of a polygon, swept down its rows with the
// edges kept in their order along the row and, between each two neighbours,
// the set of the gap between their points (or none, where their points
// meet). Only some rows are worked:
// - whole rows: those around each vertex, where edges come and go, and the
//   window's rows (and the rows next to them), whose stretches and gaps are
//   kept for the runs;
// - the rows where two edges come close (close_rows): there only the edges
//   between the two in the order are worked, their gaps linked to those of
//   the row before; the gaps on either side continue;
// - nothing else: elsewhere every edge holds one stretch of points, the
//   edges keep their order and lie so far apart that each gap between two
//   of them meets the same gap on the next row.
// Where the edges of each group worked all move by the group's number of
// columns a row for a run of rows, the group's rows repeat moved: its gaps
// there meet their own on the next row when wider than that move, and none
// otherwise, so the run is passed over in a few looks (uniform_run). So the
// cost follows the vertices' pairs, the window's rows and the rows where
// close edges step differently, not the polygon's height. QV_ESTATE when the
// rows do not bear that out (never expected).
class polygon_sweep {
public:
    polygon_sweep(const qvxywind &w, const pod_list<edge_line> &edges) : w_(w), e_(edges) {}
    int run(qvabort *ab, runlist &out);

private:
    static constexpr i64 kNone = -1;
    static constexpr i64 kFar = INT64_MAX;
    struct zone {
        i64 lo, hi;
        i32 i, j;
    };
    struct item {
        i64 a, b, edge;
    };
    struct span {
        i64 p, q;
    };
    // Edge k's stretches on the last two rows asked for, kept for the next
    // row worked (which mostly asks for them again as its row before).
    struct seen {
        i64 y[2], a[2], b[2];
    };
    cols on(i64 k, i64 y)
    {
        seen &s = seen_[k];
        for (int i = 0; i < 2; ++i)
            if (s.y[i] == y) return cols{s.a[i], s.b[i]};
        const cols c = e_[k].on(y);
        const int i = s.y[0] < s.y[1] ? 0 : 1;  // the older row makes way
        s.y[i] = y, s.a[i] = c.a, s.b[i] = c.b;
        return c;
    }
    int prev_gaps(i64 y, i64 p, i64 q, i64 left, i64 right);
    bool same_gaps(i64 y, i64 p, i64 q);
    int work(i64 y, i64 p, i64 q, bool whole);
    int clusters(i64 y, pod_list<span> &out);
    i64 skip(i64 y, i64 lim);
    i64 walk(qvabort *ab, i64 y, i64 end, int *status);
    int finish(runlist &out);

    qvxywind w_;
    const pod_list<edge_line> &e_;
    gap_sets sets_;
    pod_list<i64> ord_, pos_, gid_, bylo_, reach_;
    pod_list<u64> starts_;
    pod_list<seen> seen_;
    i64 nb_ = 0;
    pod_list<zone> zones_;
    pod_list<i64> act_;
    pod_list<row_gap> prev_, cur_;
    pod_list<item> items_;
    pod_list<i64> slot_;
    pod_list<span> spans_;
    pod_list<mover> movers_;
    pod_list<edge_step> steps_;
    pod_list<i64> rank_, wids_[2];
    pod_list<cols> wcols_[2];
    pod_list<stretch> kst_;
    pod_list<i64> kgap_;
    pod_list<kept_row> kept_;
};

// The gaps of row y between the edges ord_[p .. q] (which must all hold
// points there, in their order), the outer two with the sets left and right
// and reaching the row's ends, into prev_; those between take their sets
// from gid_.
int polygon_sweep::prev_gaps(i64 y, i64 p, i64 q, i64 left, i64 right)
{
    prev_.clear();
    if (p > q) return prev_.push(row_gap{INT64_MIN, INT64_MAX, left}) ? 0 : QV_ENOMEM;
    i64 end = INT64_MIN, lasta = INT64_MIN;
    for (i64 k = p; k <= q; ++k) {
        const cols c = on(ord_[k], y);
        if (c.empty() || c.a < lasta) return QV_ESTATE;
        if (k == p) {
            if (!prev_.push(row_gap{INT64_MIN, c.a - 1, left})) return QV_ENOMEM;
        } else if (c.a <= end + 1) {
            if (gid_[k] != kNone) return QV_ESTATE;
        } else {
            if (gid_[k] == kNone) return QV_ESTATE;
            if (!prev_.push(row_gap{end + 1, c.a - 1, gid_[k]})) return QV_ENOMEM;
        }
        end = std::max(end, c.b);
        lasta = c.a;
    }
    return prev_.push(row_gap{end + 1, INT64_MAX, right}) ? 0 : QV_ENOMEM;
}

// Whether row y over the edges ord_[p .. q] holds the gaps of the row
// before, rank for rank, each meeting its own there: the edges in the same
// order, their stretches meeting in the same places. Then only those meet
// (a group of stretches and its own on the next row are side by side or
// diagonal), and the sets and the order stand as they are.
bool polygon_sweep::same_gaps(i64 y, i64 p, i64 q)
{
    i64 end0 = INT64_MIN, end1 = INT64_MIN, last = INT64_MIN;
    for (i64 k = p; k <= q; ++k) {
        const cols c0 = on(ord_[k], y - 1), c1 = on(ord_[k], y);
        if (c0.empty() || c1.empty() || c1.a <= last) return false;
        if (k > p) {
            const bool g0 = c0.a > end0 + 1, g1 = c1.a > end1 + 1;
            if (g0 != g1 || g0 != (gid_[k] != kNone)) return false;
            if (g0 && std::max(end0, end1) + 1 > std::min(c0.a, c1.a) - 1) return false;
        }
        end0 = std::max(end0, c0.b);
        end1 = std::max(end1, c1.b);
        last = c1.a;
    }
    return true;
}

// Works row y over the edges ord_[p .. q] (all of them, with the edges that
// begin on the row and without those that ended, when whole): their
// stretches sorted, the gaps between them linked to those of the row before,
// the order and the gaps' sets written back.
int polygon_sweep::work(i64 y, i64 p, i64 q, bool whole)
{
    const i64 left = whole ? 0 : gid_[p], right = whole ? 0 : gid_[q + 1];
    if (left == kNone || right == kNone) return QV_ESTATE;
    if (!whole && same_gaps(y, p, q)) return 0;
    if (const int r = prev_gaps(y - 1, p, q, left, right)) return r;
    items_.clear();
    for (i64 k = p; k <= q; ++k) {
        const i64 ed = ord_[k];
        if (whole && e_[ed].hi < y) {
            pos_[ed] = -1;
            continue;
        }
        const cols c = on(ed, y);
        if (c.empty()) return QV_ESTATE;
        if (!items_.push(item{c.a, c.b, ed})) return QV_ENOMEM;
    }
    if (whole) {
        for (; nb_ < bylo_.size() && e_[bylo_[nb_]].lo <= y; ++nb_) {
            const i64 ed = bylo_[nb_];
            const cols c = e_[ed].on(y);
            if (e_[ed].lo != y || c.empty()) return QV_ESTATE;
            if (!items_.push(item{c.a, c.b, ed})) return QV_ENOMEM;
        }
    }
    // In the order of the row before, so nearly sorted: sorted by insertion.
    item *it = items_.data();
    for (i64 k = 1; k < items_.size(); ++k) {
        const item v = it[k];
        i64 j = k;
        for (; j > 0 && (it[j - 1].a > v.a || (it[j - 1].a == v.a && it[j - 1].b > v.b)); --j) it[j] = it[j - 1];
        it[j] = v;
    }
    // The row's gaps: those between the groups of stretches that meet or
    // touch; slot_[k] the gap before item k, or none.
    const i64 m = items_.size();
    cur_.clear();
    if (!slot_.reserve(m + 1)) return QV_ENOMEM;
    slot_.resize(m);
    if (m == 0) {
        if (!cur_.push(row_gap{INT64_MIN, INT64_MAX, left})) return QV_ENOMEM;
    } else {
        if (!cur_.push(row_gap{INT64_MIN, items_[0].a - 1, left})) return QV_ENOMEM;
        i64 end = items_[0].b;
        slot_[0] = kNone;
        for (i64 k = 1; k < m; ++k) {
            if (items_[k].a <= end + 1) {
                slot_[k] = kNone;
            } else {
                slot_[k] = cur_.size();
                if (!cur_.push(row_gap{end + 1, items_[k].a - 1, -1})) return QV_ENOMEM;
            }
            end = std::max(end, items_[k].b);
        }
        if (!cur_.push(row_gap{end + 1, INT64_MAX, right})) return QV_ENOMEM;
    }
    if (!link_gaps(sets_, prev_, cur_)) return QV_ENOMEM;
    if (whole) {
        ord_.clear();
        gid_.clear();
        if (!ord_.reserve(m) || !gid_.reserve(m + 1)) return QV_ENOMEM;
        ord_.resize(m);
        gid_.resize(m + 1);
        gid_[0] = gid_[m] = 0;
        p = 0;
    } else if (m != q - p + 1) {
        return QV_ESTATE;
    }
    for (i64 k = 0; k < m; ++k) {
        ord_[p + k] = items_[k].edge;
        pos_[items_[k].edge] = p + k;
        if (k > 0) gid_[p + k] = slot_[k] == kNone ? kNone : cur_[slot_[k]].id;
    }
    if (whole && y >= w_.nw.y && y < w_.se.y && m > 0) {
        // A row of the window: its stretches and the sets of the gaps between them.
        const i64 st0 = kst_.size(), gp0 = kgap_.size();
        i64 a = items_[0].a, end = items_[0].b;
        for (i64 k = 1; k <= m; ++k) {
            if (k < m && slot_[k] == kNone) {
                end = std::max(end, items_[k].b);
                continue;
            }
            if (!kst_.push(stretch{static_cast<i32>(a), static_cast<i32>(end)})) return QV_ENOMEM;
            if (k < m) {
                if (!kgap_.push(cur_[slot_[k]].id)) return QV_ENOMEM;
                a = items_[k].a;
                end = items_[k].b;
            }
        }
        if (!kept_.push(kept_row{static_cast<i32>(y), st0, kst_.size(), gp0})) return QV_ENOMEM;
    }
    return 0;
}

// The groups of edges worked on row y: for each pair of close edges, the
// edges from one to the other in the order, overlapping groups joined (by
// the furthest position each group begins at reaches, gathered in reach_,
// and the positions where groups begin, marked in starts_).
int polygon_sweep::clusters(i64 y, pod_list<span> &out)
{
    out.clear();
    i64 lo = INT64_MAX, hi = INT64_MIN;
    for (i64 k = 0; k < act_.size(); ++k) {
        const zone &z = zones_[act_[k]];
        if (z.hi < y || z.lo > y) continue;
        const i64 a = pos_[z.i], b = pos_[z.j];
        if (a < 0 || b < 0) return QV_ESTATE;
        const i64 p = std::min(a, b), q = std::max(a, b);
        reach_[p] = std::max(reach_[p], q);
        starts_[p >> 6] |= u64{1} << (p & 63);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    for (i64 wd = lo < 0 ? 0 : lo >> 6; lo <= hi && wd <= hi >> 6; ++wd) {
        for (u64 bits = starts_[wd]; bits != 0; bits &= bits - 1) {
            const i64 p = (wd << 6) + __builtin_ctzll(bits), q = reach_[p];
            reach_[p] = -1;
            if (!out.empty() && p <= out.back().q + 1) out.back().q = std::max(out.back().q, q);
            else if (!out.push(span{p, q})) return QV_ENOMEM;
        }
        starts_[wd] = 0;
    }
    return 0;
}

// After row y, the rows y + 1 .. y + L (L <= lim, every one strictly
// between the ends of the edges worked there) over which every group of
// close edges moves whole by its own number of columns a row: gaps no wider
// than that move meet nothing on the next row, so row y + L's take new
// sets; the others keep theirs. 0 when there is no such run worth taking.
i64 polygon_sweep::skip(i64 y, i64 lim)
{
    if (clusters(y + 1, spans_) != 0 || spans_.empty()) return 0;
    movers_.clear();
    for (i64 c = 0; c < spans_.size(); ++c) {
        i64 s = 0;
        for (i64 k = spans_[c].p; k <= spans_[c].q; ++k) {
            const edge_line &ed = e_[ord_[k]];
            const cols c0 = on(ord_[k], y), c1 = on(ord_[k], y + 1);
            if (k == spans_[c].p) s = c1.a - c0.a;
            if (c1.a - c0.a != s || c1.b - c0.b != s || y <= ed.ymin || y + lim >= ed.ymax) return 0;
            if (!movers_.push(mover{&ed, c0.a, c0.b, s})) return 0;
        }
    }
    const i64 L = uniform_run(movers_.data(), movers_.size(), y, lim);
    if (L < 2) return 0;
    i64 at = 0;
    for (i64 c = 0; c < spans_.size(); ++c) {
        i64 end = INT64_MIN;
        for (i64 k = spans_[c].p; k <= spans_[c].q; ++k, ++at) {
            const mover &mv = movers_[at];
            if (k > spans_[c].p && gid_[k] != kNone && mv.a - end - 1 <= std::abs(mv.s)) {
                const i64 id = sets_.make();
                if (id < 0) return -1;
                gid_[k] = id;
            }
            end = std::max(end, mv.b);
        }
    }
    return L;
}

// After row y, the rows y + 1 .. end - 1 (none of them worked whole, and
// the pairs of close edges those of row y + 1), worked group by group while
// the edges of every group keep their order along the row, their points
// stepped from row to row (edge_step). In that order a gap meets on the next
// row only the gap of its rank, if any: an edge's points on two rows in a
// row are side by side or diagonal, so no side-sharing pixels pass them. A
// gap that meets its own keeps its set, one that does not takes a new one
// (made once, when the walk ends: a set that nothing else meets is left
// behind unseen when the gap parts again), and a row where two groups of
// points meet holds no gap there. The rows walked, up to the first whose
// order differs (left to work); *status an error or an abort answer.
i64 polygon_sweep::walk(qvabort *ab, i64 y, i64 end, int *status)
{
    static constexpr i64 kNew = -2;
    // The order work keeps: by left end, then right end, ties as they were.
    auto before = [](const cols &p, const cols &q) { return p.a < q.a || (p.a == q.a && p.b < q.b); };
    *status = 0;
    if (end <= y + kShortWalk) return 0;  // a few rows cost less worked in full
    if (clusters(y + 1, spans_) != 0 || spans_.empty()) return 0;
    // The groups' edges one after the other, each with its points on the
    // row and the set of the gap before it (kNone for a group's first).
    steps_.clear();
    rank_.clear();
    for (int i = 0; i < 2; ++i) wcols_[i].clear(), wids_[i].clear();
    for (i64 c = 0; c < spans_.size(); ++c) {
        cols last{INT64_MIN, INT64_MIN};
        i64 reach = INT64_MIN;
        for (i64 k = spans_[c].p; k <= spans_[c].q; ++k) {
            const edge_line &ed = e_[ord_[k]];
            if (y + 1 <= ed.ymin) return 0;
            end = std::min(end, ed.ymax);
            const cols now = on(ord_[k], y);
            // Row y as the order and the gaps' sets say (else the row is left to work).
            if (now.empty() || before(now, last)) return 0;
            const bool first = k == spans_[c].p;
            if (!first && (now.a > reach + 1) != (gid_[k] != kNone)) return 0;
            last = now;
            reach = std::max(reach, now.b);
            edge_step st;
            st.start(ed, y);
            if (!steps_.push(st) || !rank_.push(first ? kNone : k) || !wcols_[0].push(now) || !wcols_[1].push(now) ||
                !wids_[0].push(first ? kNone : gid_[k]) || !wids_[1].push(kNone)) {
                *status = QV_ENOMEM;
                return 0;
            }
        }
    }
    const i64 n = steps_.size();
    edge_step *st = steps_.data();
    const i64 *rank = rank_.data();
    cols *nw = wcols_[0].data(), *nx = wcols_[1].data();
    i64 *id = wids_[0].data(), *nid = wids_[1].data();
    i64 yy = y + 1;
    for (; yy < end; ++yy) {
        if (ab && ab->f) {
            if ((*status = ab->f(ab, 0, 0)) != 0) break;
        }
        bool same_order = true;
        cols last{};
        i64 end0 = 0, end1 = 0;
        for (i64 i = 0; i < n; ++i) {
            st[i].next();
            const cols c = st[i].at();
            nx[i] = c;
            if (rank[i] == kNone) {
                end0 = nw[i].b;
            } else if (before(c, last)) {
                same_order = false;
                break;
            } else if (c.a <= end1 + 1) {
                nid[i] = kNone;  // the groups of points meet
            } else {
                const bool meets = id[i] != kNone && std::max(end0, end1) + 1 <= std::min(nw[i].a, c.a) - 1;
                nid[i] = meets ? id[i] : kNew;
            }
            if (rank[i] != kNone) end0 = std::max(end0, nw[i].b), end1 = std::max(end1, c.b);
            else end1 = c.b;
            last = c;
        }
        if (!same_order) break;
        std::swap(nw, nx);
        std::swap(id, nid);
    }
    for (i64 i = 0; i < n; ++i) {
        if (rank[i] == kNone) continue;
        if (id[i] == kNew && (id[i] = sets_.make()) < 0) {
            *status = QV_ENOMEM;
            return 0;
        }
        gid_[rank[i]] = id[i];
    }
    return yy - (y + 1);
}

int polygon_sweep::run(qvabort *ab, runlist &out)
{
    const i64 n = e_.size();
    if (!sets_.init() || sets_.make() != 0 || !pos_.reserve(n) || !reach_.reserve(n) || !seen_.reserve(n) ||
        !starts_.reserve(n / 64 + 1))
        return QV_ENOMEM;
    starts_.resize(n / 64 + 1);
    for (i64 k = 0; k < starts_.size(); ++k) starts_[k] = 0;
    pos_.resize(n);
    reach_.resize(n);
    seen_.resize(n);
    pod_list<row_range> whole;  // inclusive ranges of rows worked whole
    i64 ylo = INT64_MAX, yhi = INT64_MIN;
    for (i64 k = 0; k < n; ++k) {
        pos_[k] = reach_[k] = -1;
        seen_[k] = seen{{INT64_MIN, INT64_MIN}, {0, 0}, {0, 0}};
        const edge_line &ed = e_[k];
        if (ed.lo > ed.hi) continue;
        if (!bylo_.push(k)) return QV_ENOMEM;
        ylo = std::min(ylo, ed.ymin);
        yhi = std::max(yhi, ed.ymax);
        if (!whole.push(row_range{ed.ymin - 1, ed.ymin + 1}) || !whole.push(row_range{ed.ymax - 1, ed.ymax + 1}))
            return QV_ENOMEM;
    }
    if (bylo_.empty()) return 0;
    if (std::max<i64>(ylo, i64{w_.nw.y} - 1) <= std::min<i64>(yhi, w_.se.y) &&
        !whole.push(row_range{std::max<i64>(ylo, i64{w_.nw.y} - 1), std::min<i64>(yhi, w_.se.y)}))
        return QV_ENOMEM;
    std::sort(whole.data(), whole.data() + whole.size(), [](const row_range &p, const row_range &q) { return p.lo < q.lo; });
    i64 nw = 0;
    for (i64 k = 0; k < whole.size(); ++k) {
        if (nw > 0 && whole[k].lo <= whole[nw - 1].hi + 1) whole[nw - 1].hi = std::max(whole[nw - 1].hi, whole[k].hi);
        else whole[nw++] = whole[k];
    }
    whole.resize(nw);
    std::sort(bylo_.data(), bylo_.data() + bylo_.size(), [&](i64 p, i64 q) { return e_[p].lo < e_[q].lo; });
    for (i64 a = 0; a < bylo_.size(); ++a) {
        for (i64 b = a + 1; b < bylo_.size(); ++b) {
            i64 lo, hi;
            const i32 i = static_cast<i32>(bylo_[a]), j = static_cast<i32>(bylo_[b]);
            if (close_rows(e_[i].g, e_[j].g, 1.0, &lo, &hi) && !zones_.push(zone{lo - 1, hi + 1, i, j}))
                return QV_ENOMEM;
        }
    }
    std::sort(zones_.data(), zones_.data() + zones_.size(), [](const zone &p, const zone &q) { return p.lo < q.lo; });
    if (!gid_.push(0)) return QV_ENOMEM;
    i64 fi = 0, zi = 0, y = whole[0].lo, retry = INT64_MIN, wait = 1;
    for (;;) {
        while (fi < nw && whole[fi].hi < y) ++fi;
        i64 keep = 0;
        for (i64 k = 0; k < act_.size(); ++k)
            if (zones_[act_[k]].hi >= y) act_[keep++] = act_[k];
        act_.resize(keep);
        for (; zi < zones_.size() && zones_[zi].lo <= y; ++zi)
            if (zones_[zi].hi >= y && !act_.push(zi)) return QV_ENOMEM;
        const bool is_whole = fi < nw && whole[fi].lo <= y;
        if (!is_whole && act_.empty()) {
            i64 t = kFar;
            if (fi < nw) t = whole[fi].lo;
            if (zi < zones_.size()) t = std::min(t, zones_[zi].lo);
            if (t == kFar) break;
            y = t;
            continue;
        }
        if (ab && ab->f) {
            if (const int r = ab->f(ab, 0, 0)) return r;
        }
        if (is_whole) {
            if (const int r = work(y, 0, ord_.size() - 1, true)) return r;
        } else {
            if (const int r = clusters(y, spans_)) return r;
            for (i64 c = 0; c < spans_.size(); ++c)
                if (const int r = work(y, spans_[c].p, spans_[c].q, false)) return r;
        }
        // The next row worked: the next one, unless the groups of close
        // edges move whole for a run of rows before the next whole row or
        // the next pair of edges that come close.
        i64 nf = kFar;
        if (fi < nw) nf = whole[fi].lo > y ? whole[fi].lo : whole[fi].hi > y ? y + 1 : fi + 1 < nw ? whole[fi + 1].lo : kFar;
        const i64 nz = zi < zones_.size() ? zones_[zi].lo : kFar;
        // Runs looked for now and then (kLookGap), the rows between walked.
        i64 step = 1;
        const i64 until = std::min(nf, nz);
        const bool looks = until != kFar && until > y + 4;
        if (looks && !act_.empty() && y >= retry) {
            const i64 L = skip(y, until - 1 - y);
            if (L < 0) return QV_ENOMEM;
            step = L + 1;
            if (L >= kLongRun) {
                retry = y + step;
                wait = 1;
            } else {
                retry = y + step + wait - 1;
                wait = std::min<i64>(2 * wait, kLookGap);
            }
        }
        if (!act_.empty()) {
            // From the last row worked or passed over to the next look, while
            // the same pairs of edges are close.
            i64 end = until;
            if (looks && retry > y) end = std::min(end, retry);
            for (i64 k = 0; k < act_.size(); ++k) end = std::min(end, zones_[act_[k]].hi + 1);
            int r = 0;
            step += walk(ab, y + step - 1, end, &r);
            if (r != 0) return r;
        }
        y += step;
    }
    return finish(out);
}

// The runs of the window's rows: stretches and the gaps closed off.
int polygon_sweep::finish(runlist &out)
{
    return emit_kept_rows(kept_, kst_, kgap_, sets_, w_, out);
}

}  // namespace

int qv::region::polygon_pair_fill(qvabort *ab, const qvxywind &w, const pod_list<poly_edge> &raw, runlist &out,
                                  bool *twice)
{
    *twice = false;
    pod_list<edge_line> edges;
    if (!edges.reserve(raw.size())) return QV_ENOMEM;
    for (i64 k = 0; k < raw.size(); ++k) edges.push(edge_line(raw[k]));
    if (!polygon_revisits(edges)) return 0;
    *twice = true;
    pod_list<edge_line> distinct;
    if (!distinct_edges(edges, distinct)) return QV_ENOMEM;
    polygon_sweep sweep(w, distinct);
    return sweep.run(ab, out);
}
