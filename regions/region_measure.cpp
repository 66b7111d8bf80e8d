// Moments of the pixels inside a region and the region's shape measures in
// calibrated units: area, centroid, orientation, longest chord with the widths
// beside it, radii, outline extremes, perimeter and extents.
#include <cfloat>
#include <cmath>

#include "ops/frame.hpp"
#include "regions/region_internal.hpp"

using namespace qv::region;

namespace {

// Accumulates the runs' first-pixie values (read as float) into m and
// completes it; positions are image coordinates. The image record is copied
// so the caller's window is never switched.
int run_moments(qvabort *ab, const qvimage *image, const qvimregscan *rs, i64 n, qvzimap vmap, qvxyhvmap cmap,
                void *vdata, void *cdata, double *m)
{
    qvimage img;
    std::memcpy(&img, image, sizeof img);
    qvip8state st;
    int r = qvip8init(&st, &img, nullptr, nullptr, QVIP8_WHOLE1 | QVIP8_WHOLE2 | QVIP8_WHOLE3 | QVIP8_WHOLESIZE, 1,
                      QVIM_FLOAT, 1);
    if (r < 0) return r;
    qvimage *io = st.block[0].ioimage;
    const i64 width = st.block[0].width, height = st.block[0].height;
    auto *buf = static_cast<float *>(st.bufs[0]);
    int answer = 0;
    for (i64 i = 0; i < n; ++i) {
        // A nonzero answer stops the reading only: the state is still released and m still
        // completed, so m then holds the moments of the runs read so far.
        if ((answer = qv::frame::abort_check(ab, i, n)) != 0) break;
        const qvimregscan s = rs[i];
        // Runs are clipped to the window, which lies inside the extent; anything else is skipped.
        if (s.len <= 0 || s.x < 0 || s.y < 0 || s.y >= height || i64{s.x} + s.len > width) continue;
        // The check above bounds len by the image width, so one row's worth of buffer serves any
        // run.
        io->ioread(io, 0, buf, static_cast<u32>(s.len), s.x, s.y);
        qvip_xxmoments(m, buf, s.x, s.y, static_cast<u32>(s.len), 0, nullptr, vmap, cmap, vdata, cdata);
    }
    qvip8initr(&st);
    qvip_xxmomentsd(m);
    return answer;
}

// Stands in for a null position map in qvirp_regionshapef, which then measures in pixel units.
void identity(void *, const double in[2], double out[2])
{
    out[0] = in[0];
    out[1] = in[1];
}

// Gives every pixel the value 1, so that the moments describe the shape alone: m[0] becomes the
// pixel count and the centroid ignores brightness.
double one(void *, const double *, double) { return 1.0; }

}  // namespace

QV_EXPORT int qvirp8_momentsf(qvabort *ab, qvimregion *region, int, qvzimap vmap, qvxyhvmap cmap, void *vdata,
                              void *cdata, double *m)
{
    QV_ABORT_START(ab);
    if (!region) return QV_EARG;
    if (region->regiontype == QVIMREGWIND) return qvip8_momentsf(ab, &region->image, 0, vmap, cmap, vdata, cdata, m);
    if (!m) return QV_EARG;
    // run_moments adds to m, so it must start from zero. Clearing before the remaining checks also
    // leaves zeros behind when one of them refuses the region.
    std::memset(m, 0, QV_MOMENTS_COUNT * sizeof *m);
    if (qvimchkimage(&region->image) <= 0) return QV_EARG;
    const qvimregion *list;
    qvimregion *tmp;
    int r = as_scanlist(nullptr, region, &list, &tmp);
    if (r < 0) return r;
    r = run_moments(ab, &region->image, runs(list), run_count(list), vmap, cmap, vdata, cdata, m);
    // Only tmp is freed, never list, because list may be the caller's own region.
    qvirp_regionfree(&tmp);
    return r;
}

QV_EXPORT int qvirp8_moments(qvabort *ab, qvimregion *region, int reserved, double *m)
{
    return qvirp8_momentsf(ab, region, reserved, nullptr, nullptr, nullptr, nullptr, m);
}

namespace {

// A calibration as a pair of maps sharing one data pointer: map1 takes image coordinates to
// calibrated ones, map2 goes the other way.
struct calib {
    qvxyhvmap map1, map2;
    void *data;
    void to(const double p[2], double out[2]) const { map1(data, p, out); }
    void to(double x, double y, double out[2]) const
    {
        const double p[2] = {x, y};
        map1(data, p, out);
    }
    double dist(const double a[2], const double b[2]) const { return std::hypot(a[0] - b[0], a[1] - b[1]); }
    // Calibrated length of one pixel's crossing along calibrated angle a.
    double crossing(double a) const
    {
        // The calibrated direction is mapped back to pixels as a unit vector, and the mapped zero
        // is subtracted so that an offset in the calibration drops out and only the direction
        // remains.
        const double dir[2] = {std::cos(a), std::sin(a)}, zero[2] = {0, 0};
        double pd[2], p0[2];
        map2(data, dir, pd);
        map2(data, zero, p0);
        const double dx = pd[0] - p0[0], dy = pd[1] - p0[1];
        double b = (dx == 0 && dy == 0) ? 0.0 : std::fabs(std::atan2(dy, dx));
        while (b > M_PI) b -= M_PI;
        // A pixel is crossed at the same length by mirrored directions, so the angle is folded
        // into 0 to a quarter turn.
        if (b > M_PI / 2) b = M_PI - b;
        // The step spans one full pixel along the steeper axis of the direction. At 30 degrees it
        // is (1, 0.577), at 60 degrees (0.577, 1), both 1.155 long; splitting at 45 degrees keeps
        // the tangent from growing without bound.
        const double step[2] = {b < M_PI / 4 ? 1.0 : std::tan(M_PI / 2 - b), b < M_PI / 4 ? std::tan(b) : 1.0};
        double s[2], o[2];
        map1(data, step, s);
        map1(data, zero, o);
        return dist(s, o);
    }
};

// Brings the angle of an undirected axis into [0, pi): -pi/4 becomes 3pi/4, and pi becomes 0. The
// finite check comes first because the loop would not end on minus infinity. One subtraction is
// enough as callers pass at most pi.
double half_turn(double a)
{
    if (!std::isfinite(a)) return 0;
    while (a < 0) a += M_PI;
    if (a >= M_PI) a -= M_PI;
    return a;
}

// Running extremes and step counts of the outline, fed point by point through add. The caller sets
// the chord line, its length L and the centroid before the walk, and adds the closing step after
// it.
struct outline_walk {
    const calib *c;
    double a, b, cc, L;
    double xc, yc;
    double posmax = 0, negmin = 0;
    double rmin = DBL_MAX, rmax = 0;
    double umin = DBL_MAX, umax = -DBL_MAX, vmin = DBL_MAX, vmax = -DBL_MAX;
    qvirpshape *s;
    i64 points = 0, diag = 0, vert = 0, horiz = 0;
    i32 fx = 0, fy = 0, px = 0, py = 0;
    void step(i32 x0, i32 y0, i32 x1, i32 y1)
    {
        if (x0 == x1) ++vert;
        else if (y0 == y1) ++horiz;
        else ++diag;
    }
    static void add(void *ctx, int x, int y)
    {
        auto *w = static_cast<outline_walk *>(ctx);
        double p[2];
        w->c->to(x, y, p);
        const double u = p[0], v = p[1];
        qvirpshape *s = w->s;
        // L is 0 when the chord's ends coincide; there is no line to measure from, and both side
        // distances stay 0.
        if (w->L != 0) {
            const double d = (w->a * u + w->b * v + w->cc) / w->L;
            if (d > 0) {
                if (d >= w->posmax) {
                    w->posmax = d;
                    s->side1xy[0] = x;
                    s->side1xy[1] = y;
                }
            } else if (d <= w->negmin) {
                // A point on the chord itself (d of 0) lands in this branch too, and is recorded
                // as long as nothing farther out on this side has been met.
                w->negmin = d;
                s->side2xy[0] = x;
                s->side2xy[1] = y;
            }
        }
        const double r = std::hypot(u - w->xc, v - w->yc);
        // The strict test keeps the first of equally near points, while the other extremes take
        // the last of equals.
        if (r < w->rmin) {
            w->rmin = r;
            s->rminxy[0] = x;
            s->rminxy[1] = y;
        }
        if (r >= w->rmax) {
            w->rmax = r;
            s->rmaxxy[0] = x;
            s->rmaxxy[1] = y;
        }
        if (u >= w->umax) { w->umax = u; s->xmaxxy[0] = x; s->xmaxxy[1] = y; }
        if (u <= w->umin) { w->umin = u; s->xminxy[0] = x; s->xminxy[1] = y; }
        if (v >= w->vmax) { w->vmax = v; s->ymaxxy[0] = x; s->ymaxxy[1] = y; }
        if (v <= w->vmin) { w->vmin = v; s->yminxy[0] = x; s->yminxy[1] = y; }
        if (w->points == 0) {
            w->fx = x;
            w->fy = y;
        } else {
            w->step(w->px, w->py, x, y);
        }
        w->px = x;
        w->py = y;
        ++w->points;
    }
};

}  // namespace

QV_EXPORT int qvirp_regionshapef(qvabort *ab, const qvimregion *region, qvxyhvmap map1, qvxyhvmap map2,
                                 void *mapdata, qvirpshape *shape)
{
    QV_ABORT_START(ab);
    if (!shape || !region) return QV_EARG;
    std::memset(shape, 0, sizeof *shape);
    if (qvimchkimage(&region->image) <= 0) return QV_EARG;
    // From here on neither map is null, so the code below calls them unchecked.
    const calib c{map1 ? map1 : identity, map2 ? map2 : identity, mapdata};
    const qvimregion *list;
    qvimregion *tmp;
    int r = as_scanlist(nullptr, region, &list, &tmp);
    if (r < 0) return r;
    if (r = shape_check(list); r < 0) return r;  // a list handed in whose outline is too long to walk
    struct releaser {
        qvimregion **p;
        ~releaser() { qvirp_regionfree(p); }
    } rel{&tmp};
    const i64 n = run_count(list);
    const qvimregscan *rs = runs(list);
    i64 pixels = 0;
    for (i64 i = 0; i < n; ++i)
        if (rs[i].len > 0) pixels += rs[i].len;
    if (pixels == 0) return 0;  // an empty region: every measure 0

    qv::frame::stage(ab, 1, 3);
    qv::block<double> m(QV_MOMENTS_COUNT, true);
    if (!m) return QV_ENOMEM;
    r = run_moments(ab, &list->image, rs, n, one, c.map1, nullptr, mapdata, m.get());
    if (r < 0) return r;
    shape->pixels = m[0];
    shape->xc = m[2];
    shape->yc = m[3];
    const double mu20 = m[28], mu02 = m[22], mu11 = m[25];
    // Standard principal-axis formula. A level bar has mu20 above mu02 and mu11 of 0, giving 0; an
    // upright one gives half of pi, a quarter turn.
    shape->orientation = half_turn(0.5 * std::atan2(2 * mu11, mu20 - mu02));

    // Longest chord over the row ends, mapped once.
    qv::frame::stage(ab, 2, 3);
    // Rows are counted by changes of y between neighbouring runs, the same test that opens an
    // entry in the loop below, so the block holds exactly the entries written.
    i64 rows = 0;
    for (i64 i = 0; i < n; ++i)
        if (i == 0 || rs[i].y != rs[i - 1].y) ++rows;
    // Under a linear calibration the farthest two pixels are row ends, since a pixel between two
    // others is never farther from a point than both of them. Comparing ends alone is therefore
    // enough, at a cost that grows with the square of the rows.
    struct rowend {
        i32 y, left, right;
        i64 first;  // index of the row's first run
        double l[2], r[2];
    };
    qv::block<rowend> re(static_cast<size_t>(rows));
    if (!re) return QV_ENOMEM;
    {
        i64 k = -1;
        for (i64 i = 0; i < n; ++i) {
            const qvimregscan s = rs[i];
            // The last pixel is included: x 10 with len 5 ends at 14.
            const i32 right = static_cast<i32>(i64{s.x} + s.len - 1);
            if (k < 0 || s.y != re[k].y) {
                re[++k] = rowend{s.y, s.x, right, i, {0, 0}, {0, 0}};
            } else {
                re[k].left = std::min(re[k].left, s.x);
                re[k].right = std::max(re[k].right, right);
            }
        }
        for (i64 i = 0; i < rows; ++i) {
            c.to(re[i].left, re[i].y, re[i].l);
            c.to(re[i].right, re[i].y, re[i].r);
        }
    }
    double best = 0;
    int chord_answer = 0;
    auto offer = [&](const double *a, const double *b, i32 ax, i32 ay, i32 bx, i32 by) {
        const double d = c.dist(a, b);
        if (d > best) {
            best = d;
            shape->chordxy[0] = ax;
            shape->chordxy[1] = ay;
            shape->chordxy[2] = bx;
            shape->chordxy[3] = by;
        }
    };
    for (i64 i = 0; i < rows && chord_answer == 0; ++i) {
        if (ab && ab->f && (re[i].first & 7) == 0) {
            if ((chord_answer = ab->f(ab, static_cast<int>(re[i].first), static_cast<int>(n))) != 0) break;
        }
        const rowend &a = re[i];
        // A row's own two ends count as a pair, which gives a single-row region its chord.
        offer(a.l, a.r, a.left, a.y, a.right, a.y);
        for (i64 j = i + 1; j < rows; ++j) {
            if (ab && ab->f && ab->f(ab, 0, 0) != 0) break;
            const rowend &b = re[j];
            offer(a.l, b.l, a.left, a.y, b.left, b.y);
            offer(a.l, b.r, a.left, a.y, b.right, b.y);
            offer(a.r, b.l, a.right, a.y, b.left, b.y);
            offer(a.r, b.r, a.right, a.y, b.right, b.y);
        }
    }
    double C[2], D[2];
    c.to(shape->chordxy[0], shape->chordxy[1], C);
    c.to(shape->chordxy[2], shape->chordxy[3], D);
    shape->chordlength = c.dist(C, D);
    const double cdx = C[0] - D[0], cdy = C[1] - D[1];
    shape->chordangle = (cdx == 0 && cdy == 0) ? 0.0 : half_turn(std::atan2(cdy, cdx));

    // Outline walk.
    qv::frame::stage(ab, 3, 3);
    outline_walk w;
    w.c = &c;
    // Coefficients of the line through C and D: a*u + b*v + cc is 0 at both, and its value divided
    // by L is the signed distance. With C (0, 0), D (4, 0) and the point (1, 3) that is 12 / 4 =
    // 3.
    w.a = C[1] - D[1];
    w.b = D[0] - C[0];
    w.cc = C[0] * D[1] - D[0] * C[1];
    // Must be the centre-to-centre length, taken before the pixel crossing is added to chordlength
    // below; the distances would be scaled wrongly otherwise.
    w.L = shape->chordlength;
    w.xc = shape->xc;
    w.yc = shape->yc;
    w.s = shape;
    // The trace follows the outer outline of the connected part holding the first run's first
    // pixel. Extents, radii, sides and perimeter describe that part, while pixel count, centroid
    // and chord cover all runs.
    qvirp_xxboundaryscan(ab, list, outline_walk::add, &w, 0, 0);
    // The trace does not hand over its start point again at the end, so the step back to it is
    // counted here. A 2 by 2 block yields four points and, with this step, a perimeter of 4.
    if (w.points > 0) w.step(w.px, w.py, w.fx, w.fy);

    double o[2], p11[2], p01[2], p10[2];
    c.to(0, 0, o);
    c.to(1, 1, p11);
    c.to(0, 1, p01);
    c.to(1, 0, p10);
    // One pixel's area is the product of the mapped unit steps, which presumes a calibration that
    // scales each axis on its own. A scale of 0.5 both ways gives 0.25 per pixel.
    shape->area = shape->pixels * std::fabs((p11[0] - o[0]) * (p11[1] - o[1]));
    shape->perimeter = static_cast<double>(w.diag) * c.dist(p11, o) + static_cast<double>(w.vert) * c.dist(p01, o) +
                       static_cast<double>(w.horiz) * c.dist(p10, o);
    if (w.points > 0) {
        // The walk measures between pixel centres, so one crossing is added for the half pixel at
        // either end: centres from 3 to 7 give 4 + 1 = 5.
        shape->xextent = w.umax - w.umin + c.crossing(0);
        shape->yextent = w.vmax - w.vmin + c.crossing(M_PI / 2);
        shape->rmin = w.rmin;
        shape->rmax = w.rmax;
        auto toward = [&](const int32_t *xy) {
            double q[2];
            c.to(xy[0], xy[1], q);
            const double dx = q[0] - shape->xc, dy = q[1] - shape->yc;
            return (dx == 0 && dy == 0) ? 0.0 : std::atan2(dy, dx);
        };
        // Only the outline end of a radius lies at a pixel centre, hence half a crossing, taken in
        // the direction from the centroid to that point.
        shape->rmin += 0.5 * c.crossing(toward(shape->rminxy));
        shape->rmax += 0.5 * c.crossing(toward(shape->rmaxxy));
    }
    shape->chordlength += c.crossing(shape->chordangle);
    const double across = 0.5 * c.crossing(shape->chordangle + M_PI / 2);
    shape->side1dist = w.posmax + across;
    shape->side2dist = std::fabs(w.negmin) + across;
    // An abort during the chord search does not skip the later measures; they are filled from the
    // best chord found until then, and the answer is returned here.
    return chord_answer;
}
