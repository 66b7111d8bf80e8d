// Line and Bezier rasterisers: 8-connected pixel sequences handed to a point callback.
#include "qv_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// The curve is sampled in its parameter u with a step that starts at 0.005 and halves
// whenever the next pixel would not touch the last one (down to 1e-6, where a jump is
// accepted). The last sample is taken at u = 1 exactly, so the curve always ends on its
// last control point and curves joined end to end meet.
QV_EXPORT int pfdraw_bezier(int npts, const void *pts, int coordsize, pfdrawpointfunc fn, void *ctx)
{
    if (!fn) return QV_EARG;
    if (npts < 1 || npts > 10 || !pts) return QV_OK;
    double px[10], py[10], weight[10];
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
    const int n = npts - 1;
    for (int i = 0; i <= n; ++i) weight[i] = static_cast<double>(pfmath_comb(n, i));
    auto at = [&](double u) {
        double x = 0.0, y = 0.0;
        for (int i = 0; i <= n; ++i) {
            const double b = weight[i] * std::pow(u, i) * std::pow(1.0 - u, n - i);
            x += b * px[i];
            y += b * py[i];
        }
        return pixel{half_up_truncated(x), half_up_truncated(y)};
    };
    pixel last = at(0.0);
    fn(ctx, last.x, last.y);
    double step = 0.005, base = 0.0, cur = 0.0;
    for (;;) {
        double u = cur + step;
        if (u > 1.0) {
            if (cur >= 1.0) break;
            u = 1.0;
        }
        const pixel p = at(u);
        if (far_from(p, last)) {
            if (step * 0.5 >= 1e-6) {
                step *= 0.5;
                cur = base;
                continue;
            }
            // Too steep to follow: take the jump, keeping the last parameter.
            step = 1e-6;
            fn(ctx, p.x, p.y);
            last = p;
            cur = base;
            continue;
        }
        if (!(p == last)) {
            fn(ctx, p.x, p.y);
            last = p;
            base = u;
        }
        cur = u;
    }
    return QV_OK;
}
