// Region painting with solid fills and patterns, and region outlines, through the point queue.
#include <algorithm>
#include <cstdint>

#include "ops/frame.hpp"
#include "qv_draw.h"
#include "qv_status.h"
#include "regions/draw_tail.hpp"
#include "regions/region_internal.hpp"

using qv::draw::tail;

namespace {

enum style_code { kDither, kRows, kColumns, kGrid, kDown, kUp, kCross, kSolid, kNone };

style_code style_of(int style)
{
    switch (style) {
    case 'f': return kDither;
    case 'h': return kRows;
    case 'v': return kColumns;
    case 'b': return kGrid;
    case 'l': return kDown;
    case 'r': return kUp;
    case 'c': return kCross;
    case 's': return kSolid;
    default: return kNone;
    }
}

int64_t floordiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Whether (x, y) is a pattern pixel; arithmetic in 64 bits, remainders truncating.
bool pattern_at(style_code s, int64_t x, int64_t y, int64_t sx, int64_t sy, int64_t percent)
{
    switch (s) {
    case kDither: {
        if (percent <= 0) return false;
        if (percent > 99) return true;
        const int64_t o = ((y * 32749) % 65536) >> 1;
        return floordiv(x * percent + o, 100) != floordiv((x + 1) * percent + o, 100);
    }
    case kRows: return y % sy == 0;
    case kColumns: return x % sx == 0;
    case kGrid: return y % sy == 0 || x % sx == 0;
    case kDown: return (x - y) % sy == 0;
    case kUp: return (x + y) % sx == 0;
    case kCross: return (x - y) % sy == 0 || (x + y) % sx == 0;
    default: return true;
    }
}

// Solid runs written as spans through line writes: integer images, set modes. The pixels are
// those the point path gives. done stays false when the frame refuses the image, which leaves
// the caller on the point path; else the result is 0 or the abort answer.
template <typename T>
int paint_spans(qvabort *ab, qvimage *img, const qvimregscan *runs, int32_t n, const uint32_t *values, bool &done)
{
    qvip8state st;
    if (qvip8init(&st, img, nullptr, nullptr, qv::frame::any_type_pixies, 1, 0, qv::frame::all_pixies_of(img)) < 0) return 0;
    done = true;
    qvimage *io = st.block[0].ioimage;
    const int64_t w = st.block[0].width, h = st.block[0].height;
    const int64_t nx = img->window.nw.x, ny = img->window.nw.y;
    const int pixies = img->data.pixies;
    T *line = static_cast<T *>(st.bufs[0]);
    for (int64_t i = 0; i < w; ++i)
        for (int k = 0; k < pixies; ++k) line[i * pixies + k] = static_cast<T>(k < 4 ? values[k] : 0u);
    int answer = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i % 8 == 0 && ab && ab->f && (answer = ab->f(ab, i, n)) != 0) break;
        const int64_t y = int64_t{runs[i].y} - ny;
        const int64_t x0 = std::max<int64_t>(int64_t{runs[i].x} - nx, 0);
        const int64_t x1 = std::min<int64_t>(int64_t{runs[i].x} + runs[i].len - nx, w);
        if (y < 0 || y >= h || x0 >= x1) continue;
        io->iorite(io, 0, line, static_cast<uint32_t>(x1 - x0), static_cast<int>(x0), static_cast<int>(y));
    }
    qvip8initr(&st);
    return answer;
}

// The straight lines of a boundary with few of them, and the steps of each where it may
// meet another: a line's pixels lie in the box of its ends, so a step outside the boxes of
// all the other lines (whose ends are the boundary's vertices) equals no other pixel of the
// call, and only the steps inside one are looked up among the pixels handed so far.
struct boundary_lines {
    static constexpr int kMax = 64;  // more lines are all checked (the boxes cost n^2)
    struct edge {
        int x0, y0, x1, y1;
    };
    edge e[kMax];
    int n = 0;
    bool over = false;
    int next = 0;  // the line drawn next
    tail *t = nullptr;

    static void nopoint(void *, int, int) {}
    static void collect(void *c, int x0, int y0, int x1, int y1)
    {
        auto *b = static_cast<boundary_lines *>(c);
        if (b->n == kMax) b->over = true;
        else b->e[b->n++] = edge{x0, y0, x1, y1};
    }
    static void line(void *c, int x0, int y0, int x1, int y1) { static_cast<boundary_lines *>(c)->draw(x0, y0, x1, y1); }

    void draw(int x0, int y0, int x1, int y1)
    {
        const int self = next++;
        if (self >= n || e[self].x0 != x0 || e[self].y0 != y0 || e[self].x1 != x1 || e[self].y1 != y1) {
            t->line(x0, y0, x1, y1);
            return;
        }
        const int64_t ddx = int64_t{x1} - x0, ddy = int64_t{y1} - y0;
        const int64_t dx = ddx < 0 ? -ddx : ddx, dy = ddy < 0 ? -ddy : ddy;
        const bool xmajor = dx > dy;
        const int64_t M = xmajor ? dx : dy, m = xmajor ? dy : dx;
        const int64_t sa = (xmajor ? ddx : ddy) < 0 ? -1 : 1, sb = (xmajor ? ddy : ddx) < 0 ? -1 : 1;
        const int64_t a0 = xmajor ? x0 : y0, b0 = xmajor ? y0 : x0;
        tail::steps iv[kMax];
        int k = 0;
        for (int f = 0; f < n; ++f) {
            if (f == self) continue;
            const edge &g = e[f];
            const int64_t bx0 = std::min(g.x0, g.x1), bx1 = std::max(g.x0, g.x1);
            const int64_t by0 = std::min(g.y0, g.y1), by1 = std::max(g.y0, g.y1);
            const int64_t la = xmajor ? bx0 : by0, ha = xmajor ? bx1 : by1;
            const int64_t lb = xmajor ? by0 : bx0, hb = xmajor ? by1 : bx1;
            // Major steps t with a0 + sa t in [la, ha].
            int64_t lo = sa > 0 ? la - a0 : a0 - ha, hi = sa > 0 ? ha - a0 : a0 - la;
            // Minor steps k(t) in [kl, kh]; k(t) lies within 1 of t m / M.
            int64_t kl = sb > 0 ? lb - b0 : b0 - hb, kh = sb > 0 ? hb - b0 : b0 - lb;
            if (kh < 0 || kl > m) continue;
            // k(t) lies in [0, m]: so cut, the bounds below stay within 2 M.
            kl = std::max<int64_t>(kl, 0);
            kh = std::min(kh, m);
            if (m > 0) {
                const __int128 tl = (static_cast<__int128>(kl) - 1) * M, th = (static_cast<__int128>(kh) + 1) * M;
                lo = std::max<int64_t>(lo, static_cast<int64_t>(tl >= 0 ? tl / m : -((-tl + m - 1) / m)));
                hi = std::min<int64_t>(hi, static_cast<int64_t>(th >= 0 ? (th + m - 1) / m : -(-th / m)));
            }
            lo = std::max<int64_t>(lo, 1);
            hi = std::min<int64_t>(hi, M - 1);
            if (lo > hi) continue;
            iv[k++] = tail::steps{lo, hi};
        }
        // Sorted by start and merged.
        std::sort(iv, iv + k, [](const tail::steps &l, const tail::steps &r) { return l.lo < r.lo; });
        int w = 0;
        for (int i = 0; i < k; ++i) {
            if (w > 0 && iv[i].lo <= iv[w - 1].hi + 1) iv[w - 1].hi = std::max(iv[w - 1].hi, iv[i].hi);
            else iv[w++] = iv[i];
        }
        t->line(x0, y0, x1, y1, iv, w);
    }
};

}  // namespace

QV_EXPORT int qvirp8_paintregion(qvabort *ab, qvimregion *region, int style, qvpaintparms *params, int fillflag,
                                 const uint32_t *fillvalues, const uint32_t *patternvalues, int mode)
{
    QV_ABORT_START(ab);
    const style_code s = style_of(style);
    if (!region || qvimchkimage(&region->image) < 1 || s == kNone || (!params && s != kSolid) || !patternvalues ||
        (!fillvalues && (fillflag != -1 || s == kSolid)))
        return QV_EARG;
    if (int r = qv::region::tail_check(region); r < 0) return r;
    tail t;
    if (int r = t.open(&region->image, mode == 0 ? 'v' : mode, patternvalues, nullptr, nullptr); r < 0) return r;
    if (params) {
        if (params->sx < 1) params->sx = 1;
        if (params->sy < 1) params->sy = 1;
    }
    qvimregion *converted = nullptr;
    const qvimregion *list = region;
    if (region->regiontype != QVIMREGSCANLIST) {
        if (int r = qvirp_xlatetoscanlist(ab, region, &converted, 0); r < 0) {
            qvirp_regionfree(&converted);
            t.done();
            return r;
        }
        list = converted;
    }
    uint32_t fill[qv::draw::kMaxPixies], pattern[qv::draw::kMaxPixies];
    qv::draw::pad_values(fill, fillvalues, &region->image);
    qv::draw::pad_values(pattern, patternvalues, &region->image);
    const int64_t sx = params ? params->sx : 1, sy = params ? params->sy : 1, pc = params ? params->percent : 0;
    const int32_t n = list->shape.scanlist.N;
    const qvimregscan *runs = list->shape.scanlist.scanlists;
    int answer = 0;
    // Solid set modes on integer images go as spans.
    const int qmode = mode == 0 ? 'v' : mode;
    if (s == kSolid && (qmode == 's' || qmode == 'v') && region->image.data.pixies <= qv::draw::kMaxPixies) {
        const uint32_t *vals = qmode == 'v' ? fill : pattern;
        int r = 0;
        bool done = false;
        switch (region->image.data.pixtype) {
        case QVIM_UINT8: r = paint_spans<uint8_t>(ab, &region->image, runs, n, vals, done); break;
        case QVIM_UINT16: r = paint_spans<uint16_t>(ab, &region->image, runs, n, vals, done); break;
        case QVIM_UINT32: r = paint_spans<uint32_t>(ab, &region->image, runs, n, vals, done); break;
        default: break;
        }
        if (done) {
            qvirp_regionfree(&converted);
            t.done();
            return r;
        }
    }
    for (int32_t i = 0; i < n && answer == 0; ++i) {
        if (i % 8 == 0 && ab && ab->f && (answer = ab->f(ab, i, n)) != 0) break;
        const qvimregscan r = runs[i];
        const int64_t y = r.y;
        for (int64_t x = r.x; x < int64_t{r.x} + r.len; ++x) {
            const int px = static_cast<int>(x), py = static_cast<int>(y);
            if (s == kSolid) t.q.pointvabs(&t.q, px, py, fill);
            else if (pattern_at(s, x, y, sx, sy, pc)) t.q.pointvabs(&t.q, px, py, pattern);
            else if (fillflag != -1) t.q.pointvabs(&t.q, px, py, fill);
        }
    }
    qvirp_regionfree(&converted);
    t.done();
    return answer;
}

QV_EXPORT int qvirp8_drawboundary(qvabort *ab, qvimregion *region, int /*reserved*/, int dot, int thick, int mode,
                                  const uint32_t *values, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!region || qvimchkimage(&region->image) < 1) return QV_EARG;
    if (int r = qv::region::shape_check(region); r < 0) return r;
    tail t;
    if (int r = t.open(&region->image, mode, values, img2, count); r < 0) return r;
    t.each_pixel_once();
    t.options(dot, thick);
    const int type = region->regiontype;
    const bool ring = type == QVIMREGANNULUS || type == QVIMREGFRAME || type == QVIMREGANNULUSF || type == QVIMREGFRAMEF;
    // A thin outline of straight lines tells the tail where its pixels lie and how many
    // there are, so that those handed already are looked up in a plain bitmap.
    // Only the lines' parts near the window count: lines far outside are passed over.
    int64_t box[4], pixels = 0;
    const qvxywind *near = &region->image.window;
    if (qv::region::outline_extent(region, 0, box, pixels, near)) {
        if (ring) {
            int64_t inner[4], more = 0;
            if (qv::region::outline_extent(region, 1, inner, more, near)) {
                box[0] = std::min(box[0], inner[0]);
                box[1] = std::min(box[1], inner[1]);
                box[2] = std::max(box[2], inner[2]);
                box[3] = std::max(box[3], inner[3]);
                pixels += more;
            }
        }
        t.thin_extent(box[0], box[1], box[2], box[3], pixels);
    }
    // The points straight to the line entry, as the rasteriser gives them; the interior
    // of each straight line to the tail's line walk, which passes over what lies far
    // outside the window.
    qv::raster::linefunc line = tail::linegap;
    void *linectx = &t;
    boundary_lines lines;
    if (t.ranges_apply() && pixels > 0) {
        qv::region::outline_lines(nullptr, region, 0, boundary_lines::nopoint, nullptr, boundary_lines::collect, &lines);
        if (ring)
            qv::region::outline_lines(nullptr, region, 1, boundary_lines::nopoint, nullptr, boundary_lines::collect,
                                      &lines);
        if (!lines.over) {
            lines.t = &t;
            line = boundary_lines::line;
            linectx = &lines;
        }
    }
    qv::region::outline_lines(ab, region, 0, t.linefn(), t.linectx(), line, linectx);
    if (ring) qv::region::outline_lines(ab, region, 1, t.linefn(), t.linectx(), line, linectx);
    return t.done();
}
