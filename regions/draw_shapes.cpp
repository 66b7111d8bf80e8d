// Outlines through the point queue: lines, boxes, ellipses, elliptic arcs, Bezier curves and
// arrows. End points and corners go through the end entry (always drawn), rasterised points
// through the line entry (thickness and dot spacing). In modes 'x', '+' and '-' each call
// changes each pixel of its shape once: the tail gathers them, except for thin lines and
// boxes, whose pixels come once each as they are.
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "ops/frame.hpp"
#include "qv_draw.h"
#include "qv_memory.h"
#include "qv_raster.h"
#include "primitives/finite_values.hpp"
#include "primitives/raster_ellipses.hpp"
#include "primitives/raster_lines.hpp"
#include "qv_status.h"
#include "regions/draw_tail.hpp"

using qv::draw::tail;

namespace {

// p - nearest(d), kept in the int range.
int offset(int p, double d)
{
    const int64_t v = int64_t{p} - roundtoint(d);
    return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// The window widened by the disc's reach and a pixel: points outside it draw nothing.
qv::raster::box near_window(const tail &t, const qvimage *img)
{
    const int64_t pad = t.reach() + 1;
    const qvxywind &w = img->window;
    return {w.nw.x - pad, w.nw.y - pad, w.se.x - 1 + pad, w.se.y - 1 + pad};
}

// With a dot spacing the points of the outline passed over still count.
qv::raster::pass_counter dot_pass(tail &t)
{
    return t.q.dot > 1 ? qv::raster::pass_counter{tail::linepass, &t} : qv::raster::pass_counter{nullptr, nullptr};
}

// The integer tracer's record with no pixel twice, for a thin outline the tail gathers (in
// 'x', '+' and '-', to change each pixel once): it needs no gathering, and goes to the image
// as in 's' (ctx the tail).
void distinct_points(void *ctx, const qv::raster::point *p, size_t n)
{
    auto *t = static_cast<tail *>(ctx);
    t->points_distinct();
    if (const qv::raster::pointsfunc many = t->linebatch()) {
        many(t->linectx(), p, n);
        return;
    }
    const qvimbltqpointfunc fn = t->linefn();
    void *const c = t->linectx();
    for (size_t i = 0; i < n; ++i) fn(c, p[i].x, p[i].y);
}

}  // namespace

QV_EXPORT int qvip8_drawline(qvabort *ab, qvimage *img, const qvxy *p0, const qvxy *p1, int dot, int thick, int mode,
                             const uint32_t *values, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !p0 || !p1 || qvimchkimage(img) < 1) return QV_EARG;
    // The everyday thin line on a plain 8-bit image goes straight into its rows.
    if (thick <= 1 && dot <= 1 && !img2) {
        int status = QV_OK;
        if (qv::draw::straight_line(img, mode, values, count, p0->x, p0->y, p1->x, p1->y, status)) return status;
    }
    tail t;
    if (int r = t.open_outline(img, mode, values, img2, count, dot, thick); r < 0) return r;
    // Two different ends and the interior between them are different pixels.
    if (p0->x != p1->x || p0->y != p1->y) t.points_distinct();
    t.end(p0->x, p0->y);
    t.line(p0->x, p0->y, p1->x, p1->y);
    t.end(p1->x, p1->y);
    return t.done();
}

QV_EXPORT int qvip8_drawbox(qvabort *ab, qvimage *img, const int32_t box[4], int dot, int thick, int mode,
                            const uint32_t *values, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !box || qvimchkimage(img) < 1) return QV_EARG;
    tail t;
    if (int r = t.open_outline(img, mode, values, img2, count, dot, thick); r < 0) return r;
    const int x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
    // With two columns and two rows the corners differ and each side's interior lies
    // between two of them on a line of its own.
    if (x0 != x1 && y0 != y1) t.points_distinct();
    const int cx[5] = {x0, x1, x1, x0, x0}, cy[5] = {y0, y0, y1, y1, y0};
    for (int i = 0; i < 4; ++i) {
        t.end(cx[i], cy[i]);
        t.line(cx[i], cy[i], cx[i + 1], cy[i + 1]);
    }
    return t.done();
}

QV_EXPORT int qvip8_drawellipse(qvabort *ab, qvimage *img, const qvxy *centre, int width, int height, double angle,
                                int dot, int thick, int mode, const uint32_t *values, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !centre || qvimchkimage(img) < 1 || !qv::all_finite(angle)) return QV_EARG;
    tail t;
    if (int r = t.open(img, mode, values, img2, count); r < 0) return r;
    t.each_pixel_once();
    t.options(dot, thick);
    {
        // Every pixel lies within 1.5 pixels of the curve, inside its box widened by 2; the
        // outline holds about as many pixels as its length, below 1.6 (|w| + |h|).
        const double a = std::abs(width) / 2.0, b = std::abs(height) / 2.0, c = std::cos(angle), s = std::sin(angle);
        const double rx = std::sqrt(a * c * a * c + b * s * b * s) + 2, ry = std::sqrt(a * s * a * s + b * c * b * c) + 2;
        t.thin_extent(static_cast<int64_t>(std::floor(centre->x - rx)), static_cast<int64_t>(std::floor(centre->y - ry)),
                      static_cast<int64_t>(std::ceil(centre->x + rx)), static_cast<int64_t>(std::ceil(centre->y + ry)),
                      static_cast<int64_t>(1.6 * (a + b) * 2));
    }
    // Only the outline's parts near the window are stepped; a dot spacing counts on over
    // the parts passed over.
    // A thin outline gathered without dot spacing (ranges_apply) need not be where the
    // tracer's record holds no pixel twice.
    const int r = qv::raster::ellipse_in_box(t.linefn(), t.linebatch(), t.linectx(), centre->x, centre->y, width, height, angle,
                                             near_window(t, img), dot_pass(t), qv::draw::reference_path(),
                                             t.ranges_apply() ? distinct_points : nullptr);
    return t.close(r);
}

QV_EXPORT int qvip8_drawellipsesect(qvabort *ab, qvimage *img, const qvxy *centre, int width, int height,
                                    double angle, double start, double end, int dot, int thick, int mode,
                                    const uint32_t *values, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !centre || qvimchkimage(img) < 1 || !qv::all_finite(angle, start, end)) return QV_EARG;
    tail t;
    if (int r = t.open(img, mode, values, img2, count); r < 0) return r;
    t.each_pixel_once();
    t.options(dot, thick);
    const int r = qv::raster::ellipsesect_in_box(t.linefn(), t.linectx(), centre->x, centre->y, width, height, angle,
                                                 start, end, near_window(t, img), dot_pass(t),
                                                 qv::draw::reference_path());
    return t.close(r);
}

QV_EXPORT int qvip8_drawbezier(qvabort *ab, qvimage *img, int npts, const int32_t *points, int dot, int thick,
                               int mode, const uint32_t *values, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !points || qvimchkimage(img) < 1) return QV_EARG;
    tail t;
    if (int r = t.open(img, mode, values, img2, count); r < 0) return r;
    t.each_pixel_once();
    t.options(dot, thick);
    // Only the parts of the curve near the window are stepped: the window widened by the
    // disc's reach and a margin, within which the curve is followed as pfdraw_bezier does.
    const int64_t pad = t.reach() + 64;
    const qvxywind &w = img->window;
    const qv::raster::box near{w.nw.x - pad, w.nw.y - pad, w.se.x - 1 + pad, w.se.y - 1 + pad};
    qv::raster::bezier_in_box(npts, points, near, t.linefn(), t.linectx(), tail::linegap, &t);
    return t.done();
}

QV_EXPORT int qvip8_drawarrow(qvabort *ab, qvimage *img, const qvxy *tip, int head1, int head2, double length,
                              double angle, double aspect, double headlen1, double headangle1, double headlen2,
                              double headangle2, int dot, int thick, int mode, const uint32_t *values,
                              qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !tip || qvimchkimage(img) < 1) return QV_EARG;
    // An aspect of 0 or a non-finite argument has no finite geometry.
    for (double v : {length, angle, aspect, headlen1, headangle1, headlen2, headangle2})
        if (!std::isfinite(v)) return QV_EARG;
    if (aspect == 0.0) return QV_EARG;
    tail t;
    if (int r = t.open(img, mode, values, img2, count); r < 0) return r;
    t.each_pixel_once();
    // The mode settled first (mode 'v' draws with the caller's values, as 's' does) with
    // neither thickness nor spacing, so that the tip and tail go in as single pixels.
    t.options(1, 0);
    // A thick outline's tip and tail are part of its union: drawn with it, or not at all.
    if (thick > 1) t.hold_pixels();
    constexpr double kTwoPi = 6.283185307179586, kPi = 3.141592653589793;
    const double A = kTwoPi - angle;
    const int x0 = tip->x, y0 = tip->y;
    const int x1 = offset(x0, length * std::cos(A));
    const int y1 = offset(y0, length * std::sin(A) / aspect);
    // Tip and tail before the options: single pixels whatever the thickness.
    t.end(x0, y0);
    t.end(x1, y1);
    t.options(dot, thick);
    t.line(x0, y0, x1, y1);
    auto barbs = [&](int px, int py, double len, double b1, double b2) {
        for (double B : {b1, b2}) {
            const int bx = offset(px, len * std::cos(B));
            const int by = offset(py, len * std::sin(B) / aspect);
            t.end(bx, by);
            t.line(px, py, bx, by);
        }
    };
    if (head1 == 'v') barbs(x0, y0, headlen1, A - headangle1, A + headangle1);
    if (head2 == 'v') barbs(x1, y1, headlen2, A + kPi - headangle2, A + kPi + headangle2);
    return t.done();
}
