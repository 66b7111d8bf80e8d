// Montage of a sequence: every frame of a three-dimensional window shrunk into
// a tile of a two-dimensional window, tiles in rows with a border and a gap,
// the rest background. The frame already shown full size in the destination
// is shrunk where it stands and moved to its tile.
#include "qv_copy_ops.h"
#include "qv_point_ops.h"
#include "qv_resize.h"
#include "qv_views.h"
#include "primitives/finite_values.hpp"
#include "ops/frame.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

struct tiling {
    i64 W = 0, H = 0;  // destination window
    i64 tw = 0, th = 0;
    i64 bx = 0, by = 0, gx = 0, gy = 0;

    i64 cell_w() const { return tw + 2 * bx + 2 * gx; }
    i64 cell_h() const { return th + 2 * by + 2 * gy; }
    // Tiles the layout places inside the window, borders included: the cursor
    // below wraps after W / cell_w columns, and the bordered tiles of row j
    // end gy rows before (j + 1) cell_h (the last row's gap may pass the
    // window, as it always could).
    i64 capacity() const { return (W / cell_w()) * ((H + gy) / cell_h()); }
};

// Tile size by bisection over the width: the widest tile for which the columns
// times the rows of the layout hold n tiles. Returns false for tiles below 2 x 2.
bool tile_size(tiling &t, i64 sw, i64 sh, i64 n, double aspect)
{
    if (aspect == 0) aspect = 1;
    // The height is the exact one truncated (14 x 7 / 5 = 19.6 gives 19 rows,
    // which fit a window 19 rows tall). One whose integer part passes the
    // window never fits: it is cut to the window's height plus one, which
    // keeps a huge aspect's height within an integer and changes no answer.
    auto height = [&](i64 w) {
        const double h = static_cast<double>(w) * aspect * static_cast<double>(sh) / static_cast<double>(sw);
        return h >= static_cast<double>(t.H + 1) ? t.H + 1 : static_cast<i64>(h);
    };
    auto fits = [&](i64 w) {
        const i64 h = height(w);
        const i64 cols = t.W / (w + 2 * t.bx + 2 * t.gx);
        const i64 rows = t.H / ((h > 1 ? h : 1) + 2 * t.by + 2 * t.gy);
        return cols * rows >= n;
    };
    i64 lo = 1, hi = t.W;
    while (hi - lo >= 2) {
        const i64 mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    t.tw = lo;
    t.th = height(lo);
    return t.tw >= 2 && t.th >= 2;
}

// Tile offsets from the window's near corner, in layout order.
struct cursor {
    const tiling &t;
    i64 x, y;
    explicit cursor(const tiling &tt) : t(tt), x(tt.bx + tt.gx), y(tt.by + tt.gy) {}
    void next()
    {
        x += t.cell_w();
        if (x + t.tw + t.bx + t.gx > t.W) {
            x = t.bx + t.gx;
            y += t.cell_h();
        }
    }
};

// Common checks of both entry points; 0 or a status.
int prepare(qvimage3 *seq, qvimage *dst, const uint32_t *border, const uint32_t *gap, int count, double aspect,
            tiling &t, i64 &frames)
{
    if (qvim3chkimage(seq) <= 0 || qvimchkimage(dst) <= 0 || !border || !gap) return QV_EARG;
    if (!all_finite(aspect) || aspect < 0) return QV_EARG;
    const i64 sw = seq->window.se.x - seq->window.nw.x, sh = seq->window.se.y - seq->window.nw.y;
    frames = seq->window.se.z - seq->window.nw.z;
    t.W = dst->window.se.x - dst->window.nw.x;
    t.H = dst->window.se.y - dst->window.nw.y;
    t.bx = border[0];
    t.by = border[1];
    t.gx = gap[0];
    t.gy = gap[1];
    if (!tile_size(t, sw, sh, count < 1 ? frames : count, aspect)) return QV_ESMALL;
    // A count below the frames can size tiles that leave no room for the
    // rest: refused before anything is written, so that no frame is drawn
    // (or placed) outside the window.
    return t.capacity() < frames ? QV_EARG : 0;
}

// A record over the destination's pixels with the window (x0, y0) .. (x1, y1)
// relative to the destination window's near corner.
int part_of(const qvimage *dst, i64 x0, i64 y0, i64 x1, i64 y1, qvimage *out)
{
    *out = *dst;
    const i64 nx = dst->window.nw.x, ny = dst->window.nw.y;
    return qvimage_setwind(out, static_cast<int>(nx + x0), static_cast<int>(ny + y0), static_cast<int>(nx + x1),
                           static_cast<int>(ny + y1));
}

// Step results: the lowest negative code is kept; an abort answer stops.
struct outcome {
    int low = 0;
    int stop = 0;
    bool take(int r)
    {
        if (r > 0) {
            stop = r;
            return false;
        }
        if (r < low) low = r;
        return true;
    }
    int result() const { return stop ? stop : low; }
};

}  // namespace

QV_EXPORT int qvip8_seqtile(qvabort *ab, qvimage3 *seq, qvimage *dst, int cur, const uint32_t border[2],
                            const uint32_t gap[2], double aspect, const uint32_t *bordercolour,
                            const uint32_t *background, int mode, int count)
{
    QV_ABORT_START(ab);
    tiling t;
    i64 frames = 0;
    if (!bordercolour || !background) return QV_EARG;
    if (int r = prepare(seq, dst, border, gap, count, aspect, t, frames)) return r;
    stage(ab, 1, 2);
    auto shrink = [&](qvimage *from, qvimage *to) {
        return mode == 'n' ? qvip8_copyinterpnearest(ab, from, to, 'n', 0) : qvip8_copyinterpbilinear(ab, from, to, 'b', 0);
    };
    auto fill = [&](i64 x0, i64 y0, i64 x1, i64 y1, const uint32_t *colour) {
        qvimage part;
        int r = part_of(dst, x0, y0, x1, y1, &part);
        return r < 0 ? r : qvip8_pixset3(ab, &part, colour);
    };
    outcome out;
    const bool shown = cur >= 0 && cur < frames;
    if (!shown) {
        if (!out.take(qvip8_pixset3(ab, dst, background))) return out.result();
    } else {
        qvimage part;
        bool go = out.take(part_of(dst, 0, 0, t.tw, t.th, &part));
        if (go && out.low == 0) go = out.take(shrink(dst, &part));
        // Background right of and below the shrunk frame, where there is room.
        const qvxywind right{{static_cast<int>(dst->window.nw.x + t.tw), dst->window.nw.y}, dst->window.se};
        const qvxywind below{{dst->window.nw.x, static_cast<int>(dst->window.nw.y + t.th)}, dst->window.se};
        if (go && qvimchkwindsub(&dst->extent, &right) > 0) go = out.take(fill(t.tw, 0, t.W, t.H, background));
        if (go && qvimchkwindsub(&dst->extent, &below) > 0) go = out.take(fill(0, t.th, t.W, t.H, background));
        cursor c(t);
        for (int k = 0; k < cur; ++k) c.next();
        if (go) go = out.take(qvip8_copyshift(ab, dst, dst, static_cast<int>(c.x), static_cast<int>(c.y)));
        if (go && c.x > 0) go = out.take(fill(0, 0, c.x, t.H, background));
        if (go && c.y > 0) go = out.take(fill(0, 0, t.W, c.y, background));
        if (go && t.bx > 0) {
            go = out.take(fill(c.x - t.bx, c.y - t.by, c.x, c.y + t.th + t.by, bordercolour)) &&
                 out.take(fill(c.x + t.tw, c.y - t.by, c.x + t.tw + t.bx, c.y + t.th + t.by, bordercolour));
        }
        if (go && t.by > 0) {
            go = out.take(fill(c.x, c.y - t.by, c.x + t.tw, c.y, bordercolour)) &&
                 out.take(fill(c.x, c.y + t.th, c.x + t.tw, c.y + t.th + t.by, bordercolour));
        }
        if (!go) return out.result();
    }
    stage(ab, 2, 2);
    cursor c(t);
    for (i64 f = 0; f < frames; ++f, c.next()) {
        if (f == cur) continue;
        qvimage view;
        if (!out.take(qvimage_def2from3(&view, seq, 0, 2, static_cast<int>(f), 0))) break;
        if ((t.bx > 0 || t.by > 0) &&
            !out.take(fill(c.x - t.bx, c.y - t.by, c.x + t.tw + t.bx, c.y + t.th + t.by, bordercolour)))
            break;
        if (ab && ab->f) ab->f(ab, static_cast<int>(f + 1), static_cast<int>(frames));
        qvimage tile;
        int r = part_of(dst, c.x, c.y, c.x + t.tw, c.y + t.th, &tile);
        if (!out.take(r < 0 ? r : shrink(&view, &tile))) break;
    }
    return out.result();
}

QV_EXPORT int qvip8_seqtilecoord(qvabort *ab, qvimage3 *seq, qvimage *dst, const uint32_t border[2],
                                 const uint32_t gap[2], int count, double aspect, int k, qvxywind *tile)
{
    QV_ABORT_START(ab);
    tiling t;
    i64 frames = 0;
    if (!tile) return QV_EARG;
    const int r = prepare(seq, dst, border, gap, count, aspect, t, frames);
    if (r == QV_EARG) return r;
    if (k < 0 || k >= frames) return QV_EARG;
    if (r < 0) return r;
    cursor c(t);
    for (int i = 0; i < k; ++i) c.next();
    tile->nw.x = static_cast<int>(dst->window.nw.x + c.x);
    tile->nw.y = static_cast<int>(dst->window.nw.y + c.y);
    tile->se.x = static_cast<int>(tile->nw.x + t.tw);
    tile->se.y = static_cast<int>(tile->nw.y + t.th);
    return 0;
}
