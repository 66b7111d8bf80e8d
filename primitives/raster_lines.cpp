// Line and Bezier rasterisers: 8-connected pixel sequences handed to a point callback.
#include "qv_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "primitives/element_types.hpp"
#include "primitives/raster_lines.hpp"
#include "qv_intmath.h"
#include "qv_status.h"

namespace {

// Bresenham: the major axis is x when |dx| > |dy| (so a diagonal steps along y); the
// error term starts at 2 minor - major + 1 and decides before each major step whether the
// minor coordinate steps too. Differences are taken in 64 bits, so any int ends work.
struct bresenham {
    int x0, y0;
    int64_t major, minor;
    int sx, sy;
    bool xmajor;
    int64_t e0;
    bresenham(int x0_, int y0_, int x1, int y1) : x0(x0_), y0(y0_)
    {
        const int64_t ddx = static_cast<int64_t>(x1) - x0, ddy = static_cast<int64_t>(y1) - y0;
        const int64_t dx = ddx < 0 ? -ddx : ddx, dy = ddy < 0 ? -ddy : ddy;
        sx = ddx < 0 ? -1 : 1;
        sy = ddy < 0 ? -1 : 1;
        xmajor = dx > dy;
        major = xmajor ? dx : dy;
        minor = xmajor ? dy : dx;
        e0 = 2 * minor - major + 1;
    }
    // How often the minor coordinate has stepped after i major steps:
    // floor((e0 + 2 minor (i - 1) + 2 major) / (2 major)), the error term
    // staying in [2 minor - 2 major, 2 minor).
    int64_t minor_steps(int64_t i) const
    {
        const __int128 num = static_cast<__int128>(e0) + static_cast<__int128>(2 * minor) * (i - 1) + 2 * major;
        return static_cast<int64_t>(num / (2 * major));
    }
    // The points after major steps ilo .. ihi (1 <= ilo, ihi < major), in order.
    void steps(int64_t ilo, int64_t ihi, pfdrawpointfunc fn, void *ctx) const
    {
        if (ilo > ihi) return;
        const int64_t k = ilo == 1 ? (e0 >= 0 ? 1 : 0) : minor_steps(ilo);
        int64_t err = e0 + 2 * minor * ilo - 2 * major * k;
        int x = static_cast<int>(x0 + sx * (xmajor ? ilo : k)), y = static_cast<int>(y0 + sy * (xmajor ? k : ilo));
        fn(ctx, x, y);
        for (int64_t i = ilo + 1; i <= ihi; ++i) {
            if (err >= 0) {
                if (xmajor) y += sy; else x += sx;
                err += 2 * (minor - major);
            } else {
                err += 2 * minor;
            }
            if (xmajor) x += sx; else y += sy;
            fn(ctx, x, y);
        }
    }
};

}  // namespace

QV_EXPORT int pfdraw_line(int x0, int y0, int x1, int y1, int omitfirst, int omitlast, pfdrawpointfunc fn, void *ctx)
{
    if (!fn) return QV_EARG;
    if (!omitfirst) fn(ctx, x0, y0);
    if (x0 == x1 && y0 == y1) return QV_OK;
    const bresenham b(x0, y0, x1, y1);
    b.steps(1, b.major - 1, fn, ctx);
    if (!omitlast) fn(ctx, x1, y1);
    return QV_OK;
}

void qv::raster::line_on_rows(int x0, int y0, int x1, int y1, bool omitfirst, bool omitlast, int64_t lo, int64_t hi,
                              pfdrawpointfunc fn, void *ctx)
{
    auto on_rows = [&](int64_t y) { return y >= lo && y < hi; };
    if (!omitfirst && on_rows(y0)) fn(ctx, x0, y0);
    if (x0 == x1 && y0 == y1) return;
    const bresenham b(x0, y0, x1, y1);
    if (b.major >= 2) {
        // The y offsets from y0 on the rows, as a range of steps along y.
        const int64_t slo = b.sy > 0 ? lo - y0 : y0 - (hi - 1), shi = b.sy > 0 ? hi - 1 - y0 : y0 - lo;
        int64_t ilo = 1, ihi = b.major - 1;
        if (!b.xmajor) {
            ilo = std::max(ilo, slo);
            ihi = std::min(ihi, shi);
        } else {
            // minor_steps grows with i: the first step with a count >= slo, the last with one <= shi.
            auto first_reaching = [&](int64_t bound) {
                int64_t l = 1, h = b.major;
                while (l < h) {
                    const int64_t mid = l + (h - l) / 2;
                    if (b.minor_steps(mid) >= bound) h = mid; else l = mid + 1;
                }
                return l;
            };
            ilo = first_reaching(slo);
            ihi = first_reaching(shi + 1) - 1;
        }
        b.steps(ilo, ihi, fn, ctx);
    }
    if (!omitlast && on_rows(y1)) fn(ctx, x1, y1);
}

void qv::raster::line_row_ends(int x0, int y0, int x1, int y1, bool omitfirst, bool omitlast, int64_t lo, int64_t hi,
                               pfdrawpointfunc fn, void *ctx)
{
    if (x0 == x1 && y0 == y1) {
        line_on_rows(x0, y0, x1, y1, omitfirst, omitlast, lo, hi, fn, ctx);
        return;
    }
    const bresenham b(x0, y0, x1, y1);
    // Taller lines hold one point a row already.
    if (!b.xmajor || b.major < 2) {
        line_on_rows(x0, y0, x1, y1, omitfirst, omitlast, lo, hi, fn, ctx);
        return;
    }
    if (!omitfirst && y0 >= lo && y0 < hi) fn(ctx, x0, y0);
    // The first step whose minor count reaches bound (major when none does).
    auto first_reaching = [&](int64_t bound) {
        int64_t l = 1, h = b.major;
        while (l < h) {
            const int64_t mid = l + (h - l) / 2;
            if (b.minor_steps(mid) >= bound) h = mid; else l = mid + 1;
        }
        return l;
    };
    const int64_t slo = b.sy > 0 ? lo - y0 : y0 - (hi - 1), shi = b.sy > 0 ? hi - 1 - y0 : y0 - lo;
    const int64_t ilo = first_reaching(slo), ihi = std::min(first_reaching(shi + 1), b.major) - 1;
    // Each row's steps run from the first step reaching its minor count to the
    // one before the first reaching the next count.
    for (int64_t i = ilo; i <= ihi;) {
        const int64_t k = b.minor_steps(i);
        const int64_t j = std::min(ihi, first_reaching(k + 1) - 1);
        const int y = static_cast<int>(y0 + b.sy * k);
        fn(ctx, static_cast<int>(x0 + b.sx * i), y);
        if (j > i) fn(ctx, static_cast<int>(x0 + b.sx * j), y);
        i = j + 1;
    }
    if (!omitlast && y1 >= lo && y1 < hi) fn(ctx, x1, y1);
}

namespace {

struct pixel {
    int x, y;
    bool operator==(const pixel &o) const { return x == o.x && y == o.y; }
};

inline bool far_from(pixel a, pixel b)
{
    const int64_t dx = static_cast<int64_t>(a.x) - b.x, dy = static_cast<int64_t>(a.y) - b.y;
    return dx > 1 || dx < -1 || dy > 1 || dy < -1;
}

// (int)(v + 0.5), truncating toward zero as the curve's pixel rule has it; the values are
// convex combinations of int coordinates, so they stay in range.
inline int half_up_truncated(double v)
{
    const double t = v + 0.5;
    return t >= 2147483647.0 ? INT32_MAX : (t <= -2147483648.0 ? INT32_MIN : static_cast<int>(t));
}

}  // namespace

namespace {

// A Bezier curve of up to 10 control points, evaluated in Bernstein form.
struct bezier {
    int n = 0;  // degree
    double px[10], py[10], weight[10];

    bool load(int npts, const void *pts, int coordsize)
    {
        if (npts < 1 || npts > 10 || !pts) return false;
        for (int i = 0; i < npts; ++i) {
            if (coordsize == 4) {
                int32_t v[2];
                std::memcpy(v, static_cast<const char *>(pts) + 8 * i, sizeof v);
                px[i] = v[0];
                py[i] = v[1];
            } else {
                int16_t v[2];
                std::memcpy(v, static_cast<const char *>(pts) + 4 * i, sizeof v);
                px[i] = v[0];
                py[i] = v[1];
            }
        }
        n = npts - 1;
        for (int i = 0; i <= n; ++i) weight[i] = static_cast<double>(pfmath_comb(n, i));
        return true;
    }
    pixel at(double u) const
    {
        double x = 0.0, y = 0.0;
        for (int i = 0; i <= n; ++i) {
            const double b = weight[i] * std::pow(u, i) * std::pow(1.0 - u, n - i);
            x += b * px[i];
            y += b * py[i];
        }
        return pixel{half_up_truncated(x), half_up_truncated(y)};
    }
    // A bound on how many pixels the curve moves per unit of u along either axis: the
    // degree times the largest difference of successive control points (the hull of the
    // derivative's control points).
    double speed_bound() const
    {
        double v = 0.0;
        for (int i = 0; i < n; ++i) v = std::max({v, std::fabs(px[i + 1] - px[i]), std::fabs(py[i + 1] - py[i])});
        return n * v;
    }
    // Whether the control points of the part between parameters a and b (de Casteljau,
    // twice) all lie on one side of the box widened by two pixels: then every pixel of
    // that part lies outside the box (a pixel is within 1.5 of its point, and the part
    // lies in the hull of its control points).
    bool part_outside(double a, double b, const qv::raster::box &bx) const
    {
        double qx[10], qy[10];
        for (int i = 0; i <= n; ++i) qx[i] = px[i], qy[i] = py[i];
        // The part [0, b]: the first points of the successive de Casteljau levels.
        for (int l = 1; l <= n; ++l)
            for (int i = n; i >= l; --i) {
                qx[i] = qx[i - 1] + b * (qx[i] - qx[i - 1]);
                qy[i] = qy[i - 1] + b * (qy[i] - qy[i - 1]);
            }
        // Of that, the part from a / b on: the last points of the levels.
        const double s = b > 0 ? a / b : 0.0;
        for (int l = 1; l <= n; ++l)
            for (int i = 0; i <= n - l; ++i) {
                qx[i] = qx[i] + s * (qx[i + 1] - qx[i]);
                qy[i] = qy[i] + s * (qy[i + 1] - qy[i]);
            }
        const double x0 = static_cast<double>(bx.x0) - 2, x1 = static_cast<double>(bx.x1) + 2;
        const double y0 = static_cast<double>(bx.y0) - 2, y1 = static_cast<double>(bx.y1) + 2;
        bool left = true, right = true, above = true, below = true;
        for (int i = 0; i <= n; ++i) {
            left = left && qx[i] < x0;
            right = right && qx[i] > x1;
            above = above && qy[i] < y0;
            below = below && qy[i] > y1;
        }
        return left || right || above || below;
    }
    // The start of the first part of [a, 1], halved down to parts shorter than len, that
    // may come near the box; 2 when none does.
    double first_near(double a, double b, double len, const qv::raster::box &bx) const
    {
        if (part_outside(a, b, bx)) return 2.0;
        if (b - a < len) return a;
        const double m = a + (b - a) * 0.5;
        const double t = first_near(a, m, len, bx);
        return t <= 1.0 ? t : first_near(m, b, len, bx);
    }
};

bool in_box(pixel p, const qv::raster::box &b)
{
    return p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1;
}

// The interior of the line between two pixels, through pfdraw_line.
void line_interior(void *ctx, int x0, int y0, int x1, int y1)
{
    auto *f = static_cast<std::pair<pfdrawpointfunc, void *> *>(ctx);
    pfdraw_line(x0, y0, x1, y1, 1, 1, f->first, f->second);
}

// The curve is sampled in its parameter u with a step that starts at 0.005 and halves
// whenever the next pixel would not touch the last one, down to 1e-6; a curve that still
// moves farther in one step is joined to its next sample by the line between them. The
// last sample is taken at u = 1 exactly, so the curve always ends on its last control point
// and curves joined end to end meet. With a box, a fast curve (one that may move more than
// kWholeSpeed pixels per unit of u) jumps, whenever its last pixel lies outside the box,
// by whole steps to the first part of the curve whose control points do not all lie beyond
// one side of the box, so its far parts cost a few subdivisions.
// A curve moving at most this many pixels per unit of u is stepped in about that many
// samples, so it is followed whole even with a box: its points are exactly those without.
constexpr double kWholeSpeed = 32768.0;

void walk(const bezier &c, const qv::raster::box *bx, pfdrawpointfunc fn, void *ctx, qv::raster::linefunc line,
          void *linectx)
{
    if (c.speed_bound() <= kWholeSpeed) bx = nullptr;
    pixel last = c.at(0.0);
    fn(ctx, last.x, last.y);
    double step = 0.005, base = 0.0, cur = 0.0;
    for (;;) {
        if (bx && !in_box(last, *bx) && cur < 1.0) {
            const double t = c.first_near(cur, 1.0, step, *bx);
            if (t > 1.0) break;  // the rest of the curve stays outside
            const double m = std::floor((t - cur) / step);
            if (m >= 1) {
                cur += m * step;
                base = cur;
                last = c.at(cur);
                if (in_box(last, *bx)) fn(ctx, last.x, last.y);
            }
        }
        double u = cur + step;
        if (u > 1.0) {
            if (cur >= 1.0) break;
            u = 1.0;
        }
        const pixel p = c.at(u);
        if (far_from(p, last)) {
            if (step * 0.5 >= 1e-6) {
                step *= 0.5;
                cur = base;
                continue;
            }
            // Too steep to follow: the line to the sample fills the gap.
            step = 1e-6;
            line(linectx, last.x, last.y, p.x, p.y);
            fn(ctx, p.x, p.y);
            last = p;
            base = cur = u;
            continue;
        }
        if (!(p == last)) {
            fn(ctx, p.x, p.y);
            last = p;
            base = u;
        }
        cur = u;
    }
}

}  // namespace

QV_EXPORT int pfdraw_bezier(int npts, const void *pts, int coordsize, pfdrawpointfunc fn, void *ctx)
{
    if (!fn) return QV_EARG;
    bezier c;
    if (!c.load(npts, pts, coordsize)) return QV_OK;
    std::pair<pfdrawpointfunc, void *> f{fn, ctx};
    walk(c, nullptr, fn, ctx, line_interior, &f);
    return QV_OK;
}

void qv::raster::bezier_in_box(int npts, const int32_t *pts, const box &b, pfdrawpointfunc fn, void *ctx,
                               linefunc line, void *linectx)
{
    bezier c;
    if (c.load(npts, pts, 4)) walk(c, &b, fn, ctx, line, linectx);
}
