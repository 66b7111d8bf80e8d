// The qvip8_draw* calls on an 8-bit image of up to 64 x 64 with a random window, shapes of
// any size and place the headers accept, checked against what qv_draw.h promises:
// - lines (a point with a thickness is a disc), ellipses, arcs and Bezier curves in modes
//   's' and 'v': the pixels changed are those a direct reference computes over the
//   window's pixels alone (the rasteriser's points from the pfdraw_ calls, each with the
//   disc rule of qv_point_queue.h where it reaches the window), or the call answers a
//   status below 0 and changes nothing; pixels outside the window never change; a dot
//   spacing keeps a subset of the pixels;
// - where the reference is out of reach (an outline of millions of pixels, a curve too
//   fast to be followed whole, axes beyond 2^24): every pixel painted lies within the
//   disc's reach of the true curve, and an ellipse whose curve runs through the middle of
//   the window is drawn there (status 0 with nothing drawn is a fault);
// - the same outlines in mode 'x' (ellipses and arcs whose outline the reference can
//   walk): each pixel of the shape (the union of the discs, the pixels mode 's' paints)
//   is flipped once, none twice, nothing else changes, the status is the same and count
//   gives the pixels changed;
// - boxes, arrows, chain-code paths and region boundaries (qvirp8_drawpath,
//   qvirp8_drawboundary of ellipses, rectangles, rings, polygons and polylines) in the same modes: pixels outside the window never change, 'x'
//   flips each pixel of the shape once, a dot spacing keeps a subset;
// - every call in mode 'v' draws what it draws in 's' (none sends values with its points):
//   the same status, pixels and count;
// - text (qvip8_drawchars3, qvip8_drawchars4) and icons (qvip8_drawicon): the drawing in a
//   window equals the whole-image drawing clipped to it, with the same status; 'v' equals
//   's' (with the same background; 's' without a count too, which may take another way);
//   and 'x' flips each pixel 's' sets once, counting each once, however many characters
//   ink it (overlapping cells, turned cells sharing pixels).
// - thick outlines in modes 0, 's', 'x', '+' and '-', which go as row spans of their union
//   of discs: the same status, pixels and count as the per-point reference path, also on
//   an image 24 times as tall with the shape's rows spread as far (long stretches), and on
//   16-, 32-bit, float, double, RGB and converter images spread up to 8 or 64 to 128 times
//   (windows of 4096 to 8192 rows), dot-spaced discs wider than the window among them;
// - thin outlines in every mode against the per-point reference, also spread 8 times on an
//   image 8 times as wide and tall (their pixels kept in tiles in 'x', '+' and '-');
// - thin and thick outlines leave the image record (window, slots, what the maps answer,
//   set by the caller in row or column order or left unset) as the reference path does;
// Every call must also end within the time-out: qv_draw.h says a call costs what its
// pixels in the window cost, however large or far away the shape.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz/oracle_shapes.hpp"
#include "qv_converter.h"
#include "qv_draw.h"
#include "qv_image.h"
#include "qv_raster.h"
#include "qv_region.h"
#include "qv_status.h"
#include "tests/reference_switch.hpp"

namespace {

using qv_oracle::fail;
using qv_oracle::reader;

constexpr uint8_t kBackground = 0x5A;
// The reference walks the rasteriser's whole outline: up to this many points (an outline
// of 2^21 pixels takes some tens of milliseconds under the sanitizers).
constexpr int64_t kReferencePoints = int64_t{1} << 21;
constexpr double kWholeSpeed = 32768.0;  // a Bezier curve at most this fast is followed whole

struct canvas {
    int w, h;
    std::vector<uint8_t> px;
    qvimage img{};
    canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, kBackground)
    {
        qvxy dims{w, h};
        if (qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) != 0) fail("image %dx%d", w, h);
    }
    void window(int x0, int y0, int x1, int y1)
    {
        if (qvimage_setwind(&img, x0, y0, x1, y1) != 0) fail("window (%d, %d)-(%d, %d)", x0, y0, x1, y1);
    }
    bool changed(int x, int y) const { return px[static_cast<size_t>(y) * w + x] != kBackground; }
};

struct win {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
    bool inside(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The reference: the window's pixels covered by a disc around some rasteriser point.
struct reference {
    win wd;
    qv_oracle::disc d;
    std::vector<uint8_t> mark;
    bool all = false;
    int64_t points = 0;
    bool over = false;  // more points than the reference walks
    reference(win w_, int thick) : wd(w_), d(thick), mark(static_cast<size_t>(w_.x1 - w_.x0) * (w_.y1 - w_.y0), 0) {}

    void put(int64_t x, int64_t y)
    {
        const int W = wd.x1 - wd.x0;
        if (d.radius == 0) {
            if (wd.inside(x, y)) mark[static_cast<size_t>(y - wd.y0) * W + (x - wd.x0)] = 1;
            return;
        }
        if (all) return;
        const int64_t r = d.radius;
        if (x + r < wd.x0 || x - r >= wd.x1 || y + r < wd.y0 || y - r >= wd.y1) return;
        // The disc is the lattice points of a convex set: it holds the window when it holds
        // the window's four corners.
        if (d.holds(wd.x0 - x, wd.y0 - y) && d.holds(wd.x1 - 1 - x, wd.y0 - y) && d.holds(wd.x0 - x, wd.y1 - 1 - y) &&
            d.holds(wd.x1 - 1 - x, wd.y1 - 1 - y)) {
            std::fill(mark.begin(), mark.end(), 1);
            all = true;
            return;
        }
        for (int yy = wd.y0; yy < wd.y1; ++yy) {
            const int64_t j = yy - y;
            if (j < -r || j > r || j * j > d.limit) continue;
            // The widest i with i*i <= limit - j*j, and |i| <= r.
            int64_t i = static_cast<int64_t>(std::sqrt(static_cast<double>(d.limit - j * j)));
            while (i > 0 && i * i > d.limit - j * j) --i;
            while ((i + 1) * (i + 1) <= d.limit - j * j) ++i;
            i = std::min(i, r);
            const int64_t lo = std::max<int64_t>(wd.x0, x - i), hi = std::min<int64_t>(wd.x1 - 1, x + i);
            for (int64_t xx = lo; xx <= hi; ++xx) mark[static_cast<size_t>(yy - wd.y0) * W + (xx - wd.x0)] = 1;
        }
    }
    static void add(void *ctx, int x, int y)
    {
        auto *r = static_cast<reference *>(ctx);
        if (++r->points > kReferencePoints) {
            r->over = true;
            return;
        }
        r->put(x, y);
    }
    bool at(int x, int y) const { return mark[static_cast<size_t>(y - wd.y0) * (wd.x1 - wd.x0) + (x - wd.x0)] != 0; }
};

// Pixels outside the window never change.
void outside_unchanged(const canvas &c, const win &w, const char *what)
{
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            if (!w.inside(x, y) && c.changed(x, y)) fail("%s: pixel (%d, %d) outside the window changed", what, x, y);
}

void nothing_changed(const canvas &c, const char *what, int st)
{
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            if (c.changed(x, y)) fail("%s: status %d, yet pixel (%d, %d) changed", what, st, x, y);
}

void equals_reference(const canvas &c, const win &w, const reference &ref, const char *what)
{
    for (int y = w.y0; y < w.y1; ++y)
        for (int x = w.x0; x < w.x1; ++x)
            if (c.changed(x, y) != ref.at(x, y))
                fail("%s: pixel (%d, %d) %s, the reference %s (window (%d, %d)-(%d, %d), disc radius %lld limit %lld)", what,
                     x, y, c.changed(x, y) ? "painted" : "left", ref.at(x, y) ? "paints it" : "does not",
                     w.x0, w.y0, w.x1, w.y1, static_cast<long long>(ref.d.radius), static_cast<long long>(ref.d.limit));
}

// A thickness: none, small, an edge of the queue's reach, or any int.
int thickness(reader &in)
{
    static constexpr int edges[] = {2, 3, 92680, 92681, 92682, 92683, 200000, 2147483647, 2147483646, 1000001};
    const uint8_t c = in.u8();
    switch (c & 7) {
    case 0: case 1: case 2: return 0;
    case 3: case 4: return c >> 3;
    case 5: return static_cast<int>(in.u32() & 0x7FFFFFFF);
    case 6: return edges[(c >> 3) % (sizeof edges / sizeof edges[0])];
    default: return static_cast<int>(std::llabs(in.wide()) & 0x7FFFFFFF);
    }
}

struct tail_args {
    int dot, thick, mode;
    uint32_t value;
};

tail_args read_tail(reader &in)
{
    tail_args t{};
    const uint8_t m = in.u8();
    t.mode = (m & 1) ? 'v' : 's';
    t.dot = (m & 0x0E) == 0x0E ? 2 + (m >> 4) % 6 : 0;  // now and then a dot spacing
    t.thick = thickness(in);
    t.value = in.u8();
    if (t.value == kBackground) t.value = 0;
    return t;
}

// The first four kinds come from the kind byte's low bits; with its bits 2, 3 and 7 all set
// (a pattern the kind bytes of the older inputs never have, so they keep their meaning) the
// same bits choose among the last four.
enum class kind { line, ellipse, sector, bezier, box, arrow, path, boundary };

struct shape {
    kind k;
    qvxy p0{}, p1{};
    int width = 0, height = 0;
    double angle = 0, start = 0, end = 0;
    std::vector<int32_t> pts;  // Bezier control points, path points
    int32_t box[4] = {};
    // Arrows: heads, length, aspect, head lengths and angles.
    int head1 = 0, head2 = 0;
    double length = 0, aspect = 1, headlen1 = 0, headangle1 = 0, headlen2 = 0, headangle2 = 0;
    // Boundaries: the region's type, outer size (width, height), inner size and angle.
    int regtype = QVIMREGELLIPSE, inner_w = 0, inner_h = 0;
};

// The values a call reads: one a pixie (images of three pixies read three), the first the
// case's value.
struct values {
    uint32_t v[4];
    explicit values(const tail_args &t) : v{t.value, t.value ^ 0x33u, t.value + 1u, 9u} {}
};

// A path through the shape's points on an image (with its window).
int draw_path(const qvimage *img, const shape &s, const tail_args &t, int dot, int *count)
{
    qvimregion *path = nullptr;
    int32_t xy[2] = {s.pts[0], s.pts[1]};
    if (qvirp_pathcreate(&path, xy) != 0) fail("path create at (%d, %d)", xy[0], xy[1]);
    for (size_t i = 2; i + 1 < s.pts.size(); i += 2) {
        xy[0] = s.pts[i];
        xy[1] = s.pts[i + 1];
        if (qvirp_pathextend(&path, xy) != 0) fail("path extend to (%d, %d)", xy[0], xy[1]);
    }
    std::memcpy(&path->image, img, sizeof *img);
    int32_t first[2], last[2];
    const values v(t);
    const int r = qvirp8_drawpath(nullptr, path, 0, -1, first, last, dot, t.thick, t.mode, v.v, nullptr, count);
    qvirp_regionfree(&path);
    return r;
}

// The outline of a region (and the inner one of a ring) on an image.
int draw_boundary(const qvimage *img, const shape &s, const tail_args &t, int dot, int *count)
{
    if (s.regtype == QVIMREGPOLYGON || s.regtype == QVIMREGPOLYLINE) {
        const size_t n = s.pts.size() / 2;
        std::vector<unsigned char> mem(QVIMREG_POLYSIZE(n) + 64, 0);
        auto *r = reinterpret_cast<qvimregion *>(mem.data());
        std::memcpy(&r->image, img, sizeof *img);
        r->regiontype = s.regtype;
        r->allocsize = mem.size();
        r->shape.polygon.N = static_cast<int32_t>(n);
        std::memcpy(mem.data() + QVIMREG_POLYSIZE(0), s.pts.data(), n * sizeof(qvxy));
        const values v(t);
        return qvirp8_drawboundary(nullptr, r, 0, dot, t.thick, t.mode, v.v, nullptr, count);
    }
    std::vector<unsigned char> mem(QVIMREG_MINSIZE, 0);
    auto *r = reinterpret_cast<qvimregion *>(mem.data());
    std::memcpy(&r->image, img, sizeof *img);
    r->regiontype = s.regtype;
    r->allocsize = mem.size();
    r->origin = s.p0;
    const float a = static_cast<float>(s.angle);
    if (s.regtype == QVIMREGANNULUS || s.regtype == QVIMREGFRAME)
        r->shape.annulus = {s.width, s.height, a, s.inner_w, s.inner_h, a, 0, 0};
    else
        r->shape.ellipse = {s.width, s.height, a};
    const values v(t);
    return qvirp8_drawboundary(nullptr, r, 0, dot, t.thick, t.mode, v.v, nullptr, count);
}

int draw(qvimage *img, const shape &s, const tail_args &t, int dot, int *counted = nullptr)
{
    int local = 0;
    int &count = counted ? *counted : local;
    const values v(t);
    switch (s.k) {
    case kind::line: return qvip8_drawline(nullptr, img, &s.p0, &s.p1, dot, t.thick, t.mode, v.v, nullptr, &count);
    case kind::ellipse:
        return qvip8_drawellipse(nullptr, img, &s.p0, s.width, s.height, s.angle, dot, t.thick, t.mode, v.v, nullptr,
                                 &count);
    case kind::sector:
        return qvip8_drawellipsesect(nullptr, img, &s.p0, s.width, s.height, s.angle, s.start, s.end, dot, t.thick,
                                     t.mode, v.v, nullptr, &count);
    case kind::bezier:
        return qvip8_drawbezier(nullptr, img, static_cast<int>(s.pts.size() / 2), s.pts.data(), dot, t.thick, t.mode,
                                v.v, nullptr, &count);
    case kind::box: return qvip8_drawbox(nullptr, img, s.box, dot, t.thick, t.mode, v.v, nullptr, &count);
    case kind::arrow:
        return qvip8_drawarrow(nullptr, img, &s.p0, s.head1, s.head2, s.length, s.angle, s.aspect, s.headlen1,
                               s.headangle1, s.headlen2, s.headangle2, dot, t.thick, t.mode, v.v, nullptr, &count);
    case kind::path: return draw_path(img, s, t, dot, &count);
    default: return draw_boundary(img, s, t, dot, &count);
    }
}
int draw(canvas &c, const shape &s, const tail_args &t, int dot, int *counted = nullptr)
{
    return draw(&c.img, s, t, dot, counted);
}

// The image's maps as the caller may leave them before a draw: unset, in column order, in
// row order.
void set_maps(qvimage *img, int how)
{
    if (how % 3 == 0) return;
    const uint32_t scan = how % 3 == 1 ? QVIM_SCAN_Y | QVIM_SCAN_COLMAP : QVIM_SCAN_X;
    const uint32_t all = img->data.pixies >= 32 ? 0xFFFFFFFFu : (1u << img->data.pixies) - 1;
    img->imapset(img, scan, static_cast<uint32_t>(img->data.pixtype), all);
}

// A draw leaves the image record as the per-point path leaves it (qv_draw.h): the same
// window, description and slots, and maps that answer alike (the private state holds each
// record's own pixels, so only what it answers is compared).
void same_record(qvimage *fast, qvimage *ref, const char *what)
{
    constexpr size_t kPrivate = 56, kDescription = 284;  // the kind's state lies between
    const auto *f = reinterpret_cast<const unsigned char *>(fast), *r = reinterpret_cast<const unsigned char *>(ref);
    if (std::memcmp(f, r, kPrivate) != 0 || std::memcmp(f + kDescription, r + kDescription, sizeof *fast - kDescription) != 0)
        fail("%s: the image record differs from the one the reference leaves (slots or window)", what);
    qvimap mf{}, mr{};
    const int af = fast->imap(fast, &mf, 0, 0), ar = ref->imap(ref, &mr, 0, 0);
    if (af != ar || mf.count != mr.count || mf.increment != mr.increment || mf.length != mr.length)
        fail("%s: after the draw the maps answer %d (increment %lld), after the reference's %d (increment %lld)", what, af,
             static_cast<long long>(mf.increment), ar, static_cast<long long>(mr.increment));
}

const char *name_of(kind k)
{
    static const char *const names[] = {"line", "ellipse", "arc", "bezier", "box", "arrow", "path", "boundary"};
    return names[static_cast<int>(k)];
}

// No call sends values with its points: mode 'v' draws what 's' draws, with the same
// status, pixels and count. first is the drawing in t's mode (st, count).
void v_draws_as_s(const canvas &first, int st, int count, const shape &s, const tail_args &t, const win &w,
                  const char *what)
{
    tail_args o = t;
    o.mode = t.mode == 'v' ? 's' : 'v';
    canvas c(first.w, first.h);
    c.window(w.x0, w.y0, w.x1, w.y1);
    int n = -1;
    const int so = draw(c, s, o, 0, &n);
    if (so != st) fail("%s: status %d in mode %c, %d in mode %c", what, st, t.mode, so, o.mode);
    if (so < 0) return;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            if (c.px[static_cast<size_t>(y) * c.w + x] != first.px[static_cast<size_t>(y) * c.w + x])
                fail("%s: pixel (%d, %d) is %u in mode %c, %u in mode %c", what, x, y,
                     first.px[static_cast<size_t>(y) * c.w + x], t.mode, c.px[static_cast<size_t>(y) * c.w + x], o.mode);
    if (n != count) fail("%s: count %d in mode %c, %d in mode %c", what, count, t.mode, n, o.mode);
}

// Mode 'x' exclusive-ors each pixel of the shape with the value once: where the drawing in
// a set mode (set, status st) changed a pixel, 'x' leaves it flipped, elsewhere untouched,
// and its count is the number of pixels flipped.
void xor_flips_each_pixel_once(const canvas &set, int st, const shape &s, const tail_args &t, const win &w,
                               const char *what)
{
    tail_args x = t;
    x.mode = 'x';
    x.value = t.value ? t.value : 0xA5;  // a value that flips
    canvas c(set.w, set.h);
    c.window(w.x0, w.y0, w.x1, w.y1);
    int count = -1;
    const int sx = draw(c, s, x, 0, &count);
    if (sx != st) fail("%s: status %d in mode 'x', %d in mode %c", what, sx, st, t.mode);
    if (sx < 0) {
        nothing_changed(c, what, sx);
        return;
    }
    int flipped = 0;
    for (int y = 0; y < c.h; ++y)
        for (int xx = 0; xx < c.w; ++xx) {
            const uint8_t want = set.changed(xx, y) ? static_cast<uint8_t>(kBackground ^ x.value) : kBackground;
            const uint8_t got = c.px[static_cast<size_t>(y) * c.w + xx];
            if (got != want)
                fail("%s: mode 'x' with %u leaves pixel (%d, %d) %u, flipping each pixel of the shape once gives %u", what,
                     x.value, xx, y, got, want);
            flipped += set.changed(xx, y);
        }
    if (count != flipped) fail("%s: mode 'x' counts %d, %d pixels flipped", what, count, flipped);
}

// A thin outline drawn the quicker ways (straight into the image's rows, the combining
// modes' bitmaps) against the per-point reference (QV_DRAW_REFERENCE set): the same status,
// pixels and count in every mode, with and without a dot spacing, on an image whose pixels
// start at a value of the input's choosing.
void thin_matches_reference(const shape &s, const tail_args &t, int W, int H, const win &w, uint8_t background,
                            const char *what)
{
    for (int mode : {int{'s'}, int{'v'}, int{'x'}, int{'+'}, int{'-'}, 0})
        for (int dot : {0, t.dot}) {
            tail_args m = t;
            m.mode = mode;
            canvas fast(W, H), ref(W, H);
            std::fill(fast.px.begin(), fast.px.end(), background);
            std::fill(ref.px.begin(), ref.px.end(), background);
            fast.window(w.x0, w.y0, w.x1, w.y1);
            ref.window(w.x0, w.y0, w.x1, w.y1);
            set_maps(&fast.img, background);
            set_maps(&ref.img, background);
            int nf = -1, nr = -1;
            const int sf = draw(fast, s, m, dot, &nf);
            qvtest::set_switch("QV_DRAW_REFERENCE", "1");
            const int sr = draw(ref, s, m, dot, &nr);
            qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
            if (sf != sr) fail("%s: mode %d dot %d: status %d, the reference's %d", what, mode, dot, sf, sr);
            same_record(&fast.img, &ref.img, what);
            if (nf != nr) fail("%s: mode %d dot %d: count %d, the reference's %d", what, mode, dot, nf, nr);
            for (size_t i = 0; i < fast.px.size(); ++i)
                if (fast.px[i] != ref.px[i])
                    fail("%s: mode %d dot %d: pixel (%zu, %zu) is %u, the reference's %u", what, mode, dot,
                         i % static_cast<size_t>(W), i / static_cast<size_t>(W), fast.px[i], ref.px[i]);
        }
}

// Thick outlines in the modes whose result does not follow the order of the points (0, 's',
// 'x', '+', '-'; 'v' draws as 's') go as row spans of their union of discs: the same status,
// pixels and count as the per-point reference path (QV_DRAW_REFERENCE), dot spacing too.
void spans_match_reference(const shape &s, const tail_args &t, int mode, int W, int H, const win &w, const char *what)
{
    tail_args m = t;
    m.mode = mode;
    if (mode != 's' && m.value == 0) m.value = 0xA5;  // a value that changes pixels
    canvas fast(W, H), ref(W, H);
    fast.window(w.x0, w.y0, w.x1, w.y1);
    ref.window(w.x0, w.y0, w.x1, w.y1);
    set_maps(&fast.img, t.value / 25);
    set_maps(&ref.img, t.value / 25);
    int nf = -7, nr = -7;
    const int sf = draw(fast, s, m, t.dot, &nf);
    qvtest::set_switch("QV_DRAW_REFERENCE", "1");
    const int sr = draw(ref, s, m, t.dot, &nr);
    qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
    const char mc = mode ? static_cast<char>(mode) : '0';
    if (sf != sr) fail("%s: mode %c as spans status %d, the reference's %d", what, mc, sf, sr);
    same_record(&fast.img, &ref.img, what);
    if (nf != nr) fail("%s: mode %c as spans counts %d, the reference %d", what, mc, nf, nr);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (fast.px[static_cast<size_t>(y) * W + x] != ref.px[static_cast<size_t>(y) * W + x])
                fail("%s: mode %c as spans leaves pixel (%d, %d) %u, the reference %u", what, mc, x, y,
                     fast.px[static_cast<size_t>(y) * W + x], ref.px[static_cast<size_t>(y) * W + x]);
}

static constexpr int kSpanModes[] = {0, 's', 'x', '+', '-'};

void thick_spans_match_reference(const shape &s, const tail_args &t, int W, int H, const win &w, const char *what)
{
    // Discs of radius above 65535 always go point by point: nothing to compare.
    if (t.thick < 2 || t.thick > 131071) return;
    // One of the modes a case, chosen by the value (each case's drawing taken twice more).
    spans_match_reference(s, t, kSpanModes[t.value % 5], W, H, w, what);
}

// The shape with its rows spread f times (lines, boxes, Bezier curves, ellipses and arcs near
// the image; with paths and polygons or polylines of a few vertices near it when more is
// true): false where it is not one of them, or lies far from the image.
bool spread_rows(shape &u, int f, bool more = false)
{
    const auto near = [](int64_t v) { return v >= -1024 && v <= 1024; };
    switch (u.k) {
    case kind::line:
        if (!near(u.p0.x) || !near(u.p0.y) || !near(u.p1.x) || !near(u.p1.y)) return false;
        u.p0.y *= f;
        u.p1.y *= f;
        return true;
    case kind::box:
        for (int32_t v : u.box)
            if (!near(v)) return false;
        u.box[1] *= f;
        u.box[3] *= f;
        return true;
    case kind::bezier:
        for (int32_t v : u.pts)
            if (!near(v)) return false;
        for (size_t i = 1; i < u.pts.size(); i += 2) u.pts[i] *= f;
        return true;
    case kind::ellipse: case kind::sector:
        if (!near(u.p0.x) || !near(u.p0.y) || !near(u.width) || !near(u.height)) return false;
        u.p0.y *= f;
        u.height *= f;
        return true;
    case kind::path: case kind::boundary:
        if (!more || (u.k == kind::boundary && u.pts.empty()) || u.pts.size() > 16) return false;
        for (int32_t v : u.pts)
            if (!near(v)) return false;
        for (size_t i = 1; i < u.pts.size(); i += 2) u.pts[i] *= f;
        return true;
    default: return false;
    }
}

// The shape spread f times along both axes (lines, boxes, Bezier curves, ellipses and arcs,
// paths and polygon or polyline boundaries near the image): false where it is not one of
// them, or lies far from the image.
bool spread_both(shape &u, int f)
{
    const auto near = [](int64_t v) { return v >= -1024 && v <= 1024; };
    switch (u.k) {
    case kind::line:
        if (!near(u.p0.x) || !near(u.p0.y) || !near(u.p1.x) || !near(u.p1.y)) return false;
        u.p0 = qvxy{u.p0.x * f, u.p0.y * f};
        u.p1 = qvxy{u.p1.x * f, u.p1.y * f};
        return true;
    case kind::ellipse: case kind::sector:
        if (!near(u.p0.x) || !near(u.p0.y) || !near(u.width) || !near(u.height)) return false;
        u.p0 = qvxy{u.p0.x * f, u.p0.y * f};
        u.width *= f;
        u.height *= f;
        return true;
    case kind::box:
        for (int32_t v : u.box)
            if (!near(v)) return false;
        for (int32_t &v : u.box) v *= f;
        return true;
    case kind::bezier: case kind::path: case kind::boundary:
        if (u.pts.empty()) return false;
        for (int32_t v : u.pts)
            if (!near(v)) return false;
        for (int32_t &v : u.pts) v *= f;
        return true;
    default: return false;
    }
}

// A thin outline, spread 8 times along both axes, on an image and window 8 times as wide and
// as tall as the case's (up to 512 x 512; or the whole image as the window): windows whose bitmap costs more to clear than a
// sparse outline's pixels, which the combining modes keep in tiles (changing the image as
// they come), against the per-point reference as thin_matches_reference does.
void wide_thin_matches_reference(const shape &s, const tail_args &t, int W, int H, const win &w, const char *what)
{
    constexpr int kWide = 8;
    if (t.thick > 1 || !(t.value & 0x40)) return;
    shape u = s;
    if (!spread_both(u, kWide)) return;
    char wide_what[600];
    std::snprintf(wide_what, sizeof wide_what, "%s, spread %d times on %d x %d%s", what, kWide, W * kWide, H * kWide,
                  (t.value & 0x80) ? ", the whole image the window" : "");
    // The window spread as far or, with the value's top bit, the whole image.
    const win ww = (t.value & 0x80) ? win{0, 0, W * kWide, H * kWide}
                                    : win{w.x0 * kWide, w.y0 * kWide, w.x1 * kWide, w.y1 * kWide};
    thin_matches_reference(u, t, W * kWide, H * kWide, ww, static_cast<uint8_t>(t.value * 29 + 5), wide_what);
}

// The same on an image 24 times as tall as the largest, with the shape's rows spread as far
// (lines, boxes, Bezier curves, ellipses and arcs near the image, thickness up to 9):
// outlines of more rows than a stretch holds at once (1024), which roll on, and many spans
// out of order.
void tall_spans_match_reference(const shape &s, const tail_args &t, int W, int H, const win &w, const char *what)
{
    constexpr int kTall = 24;
    if (t.thick < 2 || !(t.value & 0x40)) return;
    shape u = s;
    if (!spread_rows(u, kTall)) return;
    tail_args m = t;
    m.thick = std::min(t.thick, 9);
    // The image 64 * 24 rows tall, the window's rows as many times the image's share (or,
    // with the value's top bit, the whole image).
    constexpr int kRows = 64 * kTall;
    const win tw = (t.value & 0x80) ? win{0, 0, W, kRows} : win{w.x0, w.y0 * kRows / H, w.x1, w.y1 * kRows / H};
    char tall_what[600];
    std::snprintf(tall_what, sizeof tall_what, "%s, its rows spread %d times on %d x %d, window rows %d to %d (thick %d)",
                  what, kTall, W, kRows, tw.y0, tw.y1, m.thick);
    spans_match_reference(u, m, kSpanModes[(t.value / 5) % 5], W, kRows, tw, tall_what);
}

// Images beyond 8-bit grey for the spans' comparison: 16- and 32-bit, float, double, three
// 8-bit pixies, a converter view over an 8-bit image, and 8-bit grey, their bytes a pattern
// that each mode changes visibly.
constexpr int kKinds = 7;
struct typed_canvas {
    std::vector<unsigned char> bytes;
    qvimage mem{}, view{};
    qvimage *img = &mem;
    typed_canvas(int w, int h, int kind, const win &wd, int maps)
    {
        static constexpr int types[kKinds] = {QVIM_UINT16, QVIM_UINT32, QVIM_FLOAT, QVIM_DOUBLE,
                                              QVIM_UINT8,  QVIM_UINT8,  QVIM_UINT8};
        const int type = types[kind], pixies = kind == 4 ? 3 : 1;
        const size_t es = type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4;
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(pixies);
        bytes.resize(n * es);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 5));
        for (size_t i = 0; i < n && (type == QVIM_FLOAT || type == QVIM_DOUBLE); ++i) {
            const double v = static_cast<double>(i % 13) * 0.25;
            if (type == QVIM_FLOAT) {
                const float f = static_cast<float>(v);
                std::memcpy(bytes.data() + i * es, &f, es);
            } else {
                std::memcpy(bytes.data() + i * es, &v, es);
            }
        }
        const qvxy dims{w, h};
        const int bits = type == QVIM_UINT8 ? 8 : type == QVIM_UINT16 ? 16 : type == QVIM_UINT32 ? 32 : 0;
        if (qvimage_memory(&mem, bytes.data(), &dims, 0, type, bits, pixies, pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY,
                           0) != 0)
            fail("image %dx%d of kind %d", w, h, kind);
        if (kind == 5) {
            if (qvimage_converter(&view, &mem, nullptr, 1, 0, 0, 0) != 0) fail("converter over %dx%d", w, h);
            img = &view;
        }
        if (qvimage_setwind(img, wd.x0, wd.y0, wd.x1, wd.y1) != 0)
            fail("window (%d, %d)-(%d, %d)", wd.x0, wd.y0, wd.x1, wd.y1);
        set_maps(&mem, maps);
    }
};

// Thick outlines as spans on images of other kinds and on windows of 4096 to 8192 rows,
// against the per-point reference (status, count, bytes, record): the shape's rows spread
// 64 to 128 times (paths and polylines of a few vertices too), or up to 8 times, on an image
// as many times as tall; with a dot spacing, discs wider than the window where the
// cost allows (each kept point's disc a stretch of its own, the rows of each overlapping
// those before: spans out of order from the start, past the list's first merge).
void typed_spans_match_reference(const shape &s, const tail_args &t, int W, int H, const win &w, const char *what)
{
    if (t.thick < 2 || t.thick > 131071 || (t.value & 0x60) != 0x60) return;
    const int kind = static_cast<int>((t.value + static_cast<uint32_t>(t.thick)) % kKinds);
    // Spread 64 to 128 times (windows of 4096 to 8192 rows), or 1 to 8 times.
    const uint32_t pick = t.value * 13 + static_cast<uint32_t>(t.thick);
    const int f = (t.value & 0x80) ? 64 + static_cast<int>(pick % 65) : 1 + static_cast<int>(pick % 8);
    shape u = s;
    tail_args m = t;
    int rows = H;
    win tw = w;
    if (f > 1) {
        if (!spread_rows(u, f, true)) return;
        rows = (f >= 64 ? 64 : H) * f;
        tw = win{w.x0, w.y0 * rows / H, w.x1, std::max(w.y1 * rows / H, w.y0 * rows / H + 1)};
        // The outline's points (a bound: the control polygon, the ellipse's box) at most 2^16,
        // each a disc of at most 9 pixels across in the reference.
        double reach = 0;
        const auto polyline = [&](const std::vector<int32_t> &p) {
            for (size_t i = 2; i + 1 < p.size(); i += 2)
                reach += std::fabs(static_cast<double>(p[i]) - p[i - 2]) + std::fabs(static_cast<double>(p[i + 1]) - p[i - 1]);
        };
        if (u.k == kind::line) reach = std::fabs(static_cast<double>(u.p1.y) - u.p0.y) + std::fabs(static_cast<double>(u.p1.x) - u.p0.x);
        else if (u.k == kind::box) reach = 2.0 * (std::fabs(static_cast<double>(u.box[2]) - u.box[0]) + std::fabs(static_cast<double>(u.box[3]) - u.box[1]));
        else if (u.k == kind::ellipse || u.k == kind::sector) reach = 3.2 * (std::fabs(static_cast<double>(u.width)) + std::fabs(static_cast<double>(u.height)));
        else polyline(u.pts);
        if (u.k == kind::boundary) reach *= 2;  // and back
        if (reach > 65536) return;
        m.thick = std::min(t.thick, 9);
    }
    const int64_t window_pixels = int64_t{tw.x1 - tw.x0} * (tw.y1 - tw.y0);
    if (t.dot > 1) {
        // A kept point's disc costs its rows in the window, and a kept point comes every dot
        // points along the outline: thickness times window pixels held below dot * 2^17 (a
        // narrow window takes discs many times its width).
        const int64_t wider = 2 * int64_t{tw.x1 - tw.x0} + 1 + t.thick % 128;
        m.thick = static_cast<int>(
            std::min<int64_t>(wider, std::max<int64_t>(2, t.dot * (int64_t{1} << 17) / window_pixels)));
    }
    const int mode = kSpanModes[(t.value / 3) % 5];
    m.mode = mode;
    if (mode != 's' && m.value == 0) m.value = 0xA5;
    char typed_what[700];
    std::snprintf(typed_what, sizeof typed_what,
                  "%s, on an image of kind %d, %d x %d (rows spread %d times), window (%d, %d)-(%d, %d), thick %d dot %d "
                  "mode %c",
                  what, kind, W, rows, f, tw.x0, tw.y0, tw.x1, tw.y1, m.thick, t.dot, mode ? mode : '0');
    if (std::getenv("QV_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", typed_what);
    typed_canvas fast(W, rows, kind, tw, t.value / 7), ref(W, rows, kind, tw, t.value / 7);
    int nf = -7, nr = -7;
    const int sf = draw(fast.img, u, m, t.dot, &nf);
    qvtest::set_switch("QV_DRAW_REFERENCE", "1");
    const int sr = draw(ref.img, u, m, t.dot, &nr);
    qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
    if (sf != sr) fail("%s: status %d, the reference's %d", typed_what, sf, sr);
    if (nf != nr) fail("%s: count %d, the reference's %d", typed_what, nf, nr);
    if (fast.bytes != ref.bytes) {
        size_t i = 0;
        while (fast.bytes[i] == ref.bytes[i]) ++i;
        fail("%s: byte %zu is %u, the reference's %u", typed_what, i, fast.bytes[i], ref.bytes[i]);
    }
    same_record(fast.img, ref.img, typed_what);
    if (fast.img != &fast.mem) same_record(&fast.mem, &ref.mem, typed_what);
}

void outline_case(reader &in, int W, int H, const win &w)
{
    shape s;
    const uint8_t which = in.u8();
    s.k = static_cast<kind>(which % 4 + ((which & 0x8C) == 0x8C ? 4 : 0));
    tail_args t = read_tail(in);
    // A disc costs the window's rows it covers for each point sent (qv_point_queue.h), and
    // every point of a line or curve within the disc's reach of the window sends one, about
    // twice the thickness for a curve crossing it: the thickness of a line or curve times
    // the window's pixels is held below 2^20, some 2 million pixels painted at most, so
    // that a case stays within about a second under the sanitizers (1.6 million took 0.3
    // to 1.6 s). A single point takes any thickness. (Ellipses and arcs, dot-spaced ones
    // too, otherwise cost their part near the window, whatever their size.)
    const bool single = s.k == kind::line && (which & 0x10);
    const int64_t window_pixels = int64_t{w.x1 - w.x0} * (w.y1 - w.y0);
    if (!single) t.thick = static_cast<int>(std::min<int64_t>(t.thick, std::max<int64_t>(2, (int64_t{1} << 20) / window_pixels)));
    // Places near the image, or anywhere in the int range.
    auto coord = [&]() -> int32_t { return (in.u8() & 3) ? static_cast<int8_t>(in.u8()) + 32 : in.wide32(); };
    switch (s.k) {
    case kind::line:
        s.p0 = qvxy{coord(), coord()};
        s.p1 = (which & 0x10) ? s.p0 : qvxy{coord(), coord()};  // a point: a disc
        break;
    case kind::ellipse: case kind::sector:
        s.p0 = qvxy{coord(), coord()};
        s.width = (in.u8() & 1) ? static_cast<int32_t>(in.u8()) : in.wide32();
        s.height = (in.u8() & 1) ? static_cast<int32_t>(in.u8()) : in.wide32();
        s.angle = (in.u8() & 3) ? 0.0 : in.real();
        if (s.k == kind::sector) {
            s.start = in.real();
            s.end = in.real();
        }
        break;
    case kind::bezier: {
        s.pts.reserve(24);  // a pointer even for no control point
        const int n = in.u8() % 12;
        int64_t x = coord(), y = coord();
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                x += (in.u8() & 1) ? in.wide() : static_cast<int8_t>(in.u8());
                y += (in.u8() & 1) ? in.wide() : static_cast<int8_t>(in.u8());
                x = std::clamp<int64_t>(x, INT32_MIN, INT32_MAX);
                y = std::clamp<int64_t>(y, INT32_MIN, INT32_MAX);
            }
            s.pts.push_back(static_cast<int32_t>(x));
            s.pts.push_back(static_cast<int32_t>(y));
        }
        break;
    }
    case kind::box:
        for (int32_t &v : s.box) v = coord();
        break;
    case kind::arrow: {
        s.p0 = qvxy{coord(), coord()};
        // Heads: 'v' draws one; any other value none.
        const uint8_t heads = in.u8();
        s.head1 = (heads & 1) ? 'v' : (heads & 2) ? heads : 0;
        s.head2 = (heads & 4) ? 'v' : (heads & 8) ? heads : 0;
        // Lengths and angles: a byte whose low bits are both set is followed by any real;
        // any other gives a small value from its upper bits (up to 47 pixels, 64ths of a
        // turn, aspect 1), so that short inputs draw arrows.
        auto len = [&]() {
            const uint8_t b = in.u8();
            return (b & 3) == 3 ? in.real() : static_cast<double>((b >> 2) % 48);
        };
        auto turn = [&]() {
            const uint8_t b = in.u8();
            return (b & 3) == 3 ? in.real() : (b >> 2) * (qv_oracle::kTwoPi / 64);
        };
        s.length = len();
        s.angle = turn();
        s.aspect = (in.u8() & 3) == 3 ? in.real() : 1.0;
        s.headlen1 = len();
        s.headangle1 = turn();
        s.headlen2 = len();
        s.headangle2 = turn();
        break;
    }
    case kind::path: {
        // Steps of a byte between points near the image: a path of at most some thousand points.
        const int n = 1 + in.u8() % 6;
        for (int i = 0; i < n; ++i) {
            s.pts.push_back(static_cast<int8_t>(in.u8()) + 32);
            s.pts.push_back(static_cast<int8_t>(in.u8()) + 32);
        }
        break;
    }
    case kind::boundary: {
        static constexpr int types[] = {QVIMREGELLIPSE, QVIMREGRECTANGLE, QVIMREGANNULUS, QVIMREGFRAME};
        const uint8_t type = in.u8();
        s.regtype = types[type % 4];
        if ((type & 0xFC) == 0xFC) {
            // A polygon or polyline of up to 300 vertices near the image (now and then one
            // far off, or one across the first vertex from the last, so that the line between
            // passes through it and many lines meet at one pixel): lines crossing, touching,
            // retraced, mostly outside the window.
            s.regtype = (type & 1) ? QVIMREGPOLYGON : QVIMREGPOLYLINE;
            const uint8_t count = in.u8(), times = in.u8();
            if (times == 0xFB) {
                // A serpentine of 200 to 576 short lines across the image, rows of them 3 or 4
                // pixels apart, each within a pixel of its row, starting again at the top below
                // the image (a generator seeded by four bytes): more lines near the window than
                // the pairs of the bitmaps' path take, meeting at their shared vertices, across
                // the long lines from row to row, and where a second pass crosses the first.
                uint32_t seed = in.u32() | 1;
                const auto next = [&seed] {
                    seed ^= seed << 13;
                    seed ^= seed >> 17;
                    seed ^= seed << 5;
                    return seed;
                };
                // Thin, or thick enough to join the lines (the reference's discs cost their rows
                // for each of hundreds of points).
                t.thick = std::min(t.thick, 3);
                const int lines = 200 + count % 48 * 8, gap = 3 + static_cast<int>(next() % 2);
                int x = -4, row = static_cast<int>(next() % 8) - 4;
                s.pts.push_back(x);
                s.pts.push_back(row);
                for (int i = 0; i < lines; ++i) {
                    const uint32_t r = next();
                    x += 1 + static_cast<int>(r % 4);
                    if (x > W + 4) {
                        x = -4 - static_cast<int>((r >> 4) % 4);
                        row += gap;
                        if (row > H + 4) row = static_cast<int>((r >> 6) % 4) - 4;
                    }
                    s.pts.push_back(x);
                    s.pts.push_back(row + static_cast<int>((r >> 2) % 3) - 1);
                }
                break;
            }
            const int n = 2 + count % 48 * ((times & 3) == 3 ? 6 : 1);
            for (int i = 0; i < n; ++i) {
                // Far vertices stay below 2^24, which regions take.
                const uint8_t pick = in.u8() & 15;
                if (pick == 14 && i >= 2) {
                    const size_t last = s.pts.size() - 2;
                    for (size_t k = 0; k < 2; ++k)
                        s.pts.push_back(static_cast<int32_t>(
                            std::clamp<int64_t>(2 * int64_t{s.pts[k]} - s.pts[last + k], -16777215, 16777215)));
                    continue;
                }
                const bool wide = pick == 15;
                s.pts.push_back(wide ? in.wide32() % 16777215 : static_cast<int8_t>(in.u8()) + 32);
                s.pts.push_back(wide ? in.wide32() % 16777215 : static_cast<int8_t>(in.u8()) + 32);
            }
            break;
        }
        s.p0 = qvxy{static_cast<int8_t>(in.u8()) + 32, static_cast<int8_t>(in.u8()) + 32};
        s.width = in.u8();
        s.height = in.u8();
        s.inner_w = in.u8() % (s.width + 1);
        s.inner_h = in.u8() % (s.height + 1);
        s.angle = (in.u8() & 3) ? 0.0 : in.u8() * (qv_oracle::kTwoPi / 256);
        break;
    }
    }
    // Discs of radius above 65535 go point by point, each point near the window costing its
    // rows there: a shape of several pieces (sides, edges, control points) may pass near the
    // window once a piece, so its thickness is held below 2^20 over the window's pixels times
    // its pieces (thinner ones keep the bound above).
    if (!single && t.thick > 131071) {
        const int64_t pieces = !s.pts.empty()              ? static_cast<int64_t>(s.pts.size() / 2)
                               : s.k == kind::box          ? 4
                               : s.k == kind::arrow        ? 5
                               : s.k == kind::boundary     ? 8
                                                           : 1;
        t.thick = static_cast<int>(
            std::min<int64_t>(t.thick, std::max<int64_t>(2, (int64_t{1} << 20) / (window_pixels * pieces))));
    }
    char what[480];
    if (s.k == kind::box)
        std::snprintf(what, sizeof what, "box (%d, %d) (%d, %d), thick %d dot %d mode %c", s.box[0], s.box[1], s.box[2],
                      s.box[3], t.thick, t.dot, t.mode);
    else if (s.k == kind::arrow)
        std::snprintf(what, sizeof what,
                      "arrow tip (%d, %d) heads %d %d length %.17g angle %.17g aspect %.17g head 1 %.17g at %.17g, "
                      "head 2 %.17g at %.17g, thick %d dot %d mode %c",
                      s.p0.x, s.p0.y, s.head1, s.head2, s.length, s.angle, s.aspect, s.headlen1, s.headangle1,
                      s.headlen2, s.headangle2, t.thick, t.dot, t.mode);
    else if (s.k == kind::path) {
        int k = std::snprintf(what, sizeof what, "path thick %d dot %d mode %c through", t.thick, t.dot, t.mode);
        for (size_t i = 0; i + 1 < s.pts.size(); i += 2)
            k += std::snprintf(what + k, sizeof what - static_cast<size_t>(k), " (%d, %d)", s.pts[i], s.pts[i + 1]);
    } else if (s.k == kind::boundary && !s.pts.empty()) {
        int k = std::snprintf(what, sizeof what, "%s thick %d dot %d mode %c through",
                              s.regtype == QVIMREGPOLYGON ? "polygon" : "polyline", t.thick, t.dot, t.mode);
        for (size_t i = 0; i + 1 < s.pts.size() && k < static_cast<int>(sizeof what) - 40; i += 2)
            k += std::snprintf(what + k, sizeof what - static_cast<size_t>(k), " (%d, %d)", s.pts[i], s.pts[i + 1]);
    } else if (s.k == kind::boundary)
        std::snprintf(what, sizeof what,
                      "boundary of region type %d at (%d, %d) %d x %d inner %d x %d angle %.9g, thick %d dot %d mode %c",
                      s.regtype, s.p0.x, s.p0.y, s.width, s.height, s.inner_w, s.inner_h, s.angle, t.thick, t.dot,
                      t.mode);
    else
        std::snprintf(what, sizeof what,
                      "%s (%d, %d) (%d, %d) %d x %d angle %.17g from %.17g to %.17g, %zu control points, thick %d dot %d "
                      "mode %c",
                      name_of(s.k), s.p0.x, s.p0.y, s.p1.x, s.p1.y, s.width, s.height, s.angle, s.start, s.end,
                      s.pts.size() / 2, t.thick, t.dot, t.mode);
    if (std::getenv("QV_FUZZ_VERBOSE")) std::fprintf(stderr, "image %dx%d window (%d, %d)-(%d, %d): %s\n", W, H, w.x0, w.y0, w.x1, w.y1, what);

    // A centre or axis beyond 2^24, which the rasteriser refuses: the call draws the
    // window's pixels or answers the rasteriser's QV_EARG.
    auto far = [](int64_t v) { return v > 16777216 || v < -16777216; };
    const bool beyond = (s.k == kind::ellipse || s.k == kind::sector) &&
                        (far(s.p0.x) || far(s.p0.y) || far(s.width) || far(s.height));
    canvas c(W, H);
    c.window(w.x0, w.y0, w.x1, w.y1);
    int count = -1;
    const int st = draw(c, s, t, 0, &count);
    outside_unchanged(c, w, what);
    // A large ellipse may cost its outline (a thin one 2^24 long takes seconds under the
    // sanitizers): it is drawn once more only when the reference could walk it.
    const bool outline_walkable =
        (s.k != kind::ellipse && s.k != kind::sector) ||
        3.2 * (std::fabs(static_cast<double>(s.width)) + std::fabs(static_cast<double>(s.height))) <= kReferencePoints;
    if (outline_walkable) {
        v_draws_as_s(c, st, count, s, t, w, what);
        xor_flips_each_pixel_once(c, st, s, t, w, what);
        if (t.thick <= 1) thin_matches_reference(s, t, W, H, w, static_cast<uint8_t>(t.value * 37 + 11), what);
        wide_thin_matches_reference(s, t, W, H, w, what);
        thick_spans_match_reference(s, t, W, H, w, what);
        tall_spans_match_reference(s, t, W, H, w, what);
        typed_spans_match_reference(s, t, W, H, w, what);
    }
    if (st < 0) {
        nothing_changed(c, what, st);
        // Refusals the header gives: a real argument that is not finite, an arrow's aspect 0.
        const bool bad_real = !std::isfinite(s.angle) || !std::isfinite(s.start) || !std::isfinite(s.end) ||
                              !std::isfinite(s.length) || !std::isfinite(s.aspect) || s.aspect == 0.0 ||
                              !std::isfinite(s.headlen1) || !std::isfinite(s.headangle1) ||
                              !std::isfinite(s.headlen2) || !std::isfinite(s.headangle2);
        if (st == QV_EARG && (bad_real || beyond)) return;
        fail("%s: status %d", what, st);
    }
    if (st != 0) fail("%s: status %d", what, st);
    if (!std::isfinite(s.angle) || !std::isfinite(s.start) || !std::isfinite(s.end) || !std::isfinite(s.length) ||
        !std::isfinite(s.aspect) || !std::isfinite(s.headlen1) || !std::isfinite(s.headangle1) ||
        !std::isfinite(s.headlen2) || !std::isfinite(s.headangle2))
        fail("%s: status 0 for a real argument that is not finite", what);
    if (s.k == kind::arrow && s.aspect == 0.0) fail("%s: status 0 for aspect 0", what);

    // The reference over the window alone.
    reference ref(w, t.thick);
    bool exact = true;
    switch (s.k) {
    case kind::line: {
        const int64_t n = std::max(std::llabs(int64_t{s.p1.x} - s.p0.x), std::llabs(int64_t{s.p1.y} - s.p0.y)) + 1;
        if (n > kReferencePoints) exact = false;
        else pfdraw_line(s.p0.x, s.p0.y, s.p1.x, s.p1.y, 0, 0, reference::add, &ref);
        break;
    }
    case kind::ellipse: case kind::sector: {
        const double perimeter = 3.2 * (std::fabs(static_cast<double>(s.width)) + std::fabs(static_cast<double>(s.height)));
        if (perimeter > kReferencePoints || beyond) {
            exact = false;
            break;
        }
        if (s.k == kind::ellipse) pfdraw_ellipse(reference::add, &ref, s.p0.x, s.p0.y, s.width, s.height, s.angle);
        else pfdraw_ellipsesect(reference::add, &ref, s.p0.x, s.p0.y, s.width, s.height, s.angle, s.start, s.end);
        break;
    }
    case kind::bezier: {
        const int n = static_cast<int>(s.pts.size() / 2);
        double speed = 0;
        for (int i = 0; i + 1 < n; ++i)
            speed = std::max({speed, std::fabs(static_cast<double>(s.pts[2 * i + 2]) - s.pts[2 * i]),
                              std::fabs(static_cast<double>(s.pts[2 * i + 3]) - s.pts[2 * i + 1])});
        speed *= n - 1;
        if (n > 10) {
            // More than 10 control points draw nothing.
            break;
        }
        if (speed > kWholeSpeed) exact = false;
        else if (n > 0) pfdraw_bezier(n, s.pts.data(), 4, reference::add, &ref);
        break;
    }
    case kind::box: case kind::arrow: case kind::path: case kind::boundary:
        // Checked through the other modes only.
        exact = false;
        break;
    }
    if (ref.over) exact = false;
    if (exact) {
        equals_reference(c, w, ref, what);
    } else if (s.k == kind::ellipse || s.k == kind::sector) {
        // Painted pixels lie within the disc's reach of the true curve (a pixel of the
        // outline is within 1.5 of it).
        const qv_oracle::ellipse e{static_cast<double>(s.p0.x), static_cast<double>(s.p0.y), static_cast<double>(s.width), static_cast<double>(s.height), s.angle};
        const double reach = std::sqrt(static_cast<double>(ref.d.limit)) + 1.5 + 1e-6;
        bool any = false;
        if (s.width > 0 && s.height > 0) {
            for (int y = w.y0; y < w.y1; ++y)
                for (int x = w.x0; x < w.x1; ++x) {
                    if (!c.changed(x, y)) continue;
                    any = true;
                    const double dd = e.distance(x, y, reach);
                    if (dd > reach) fail("%s: pixel (%d, %d) painted %.6g from the curve", what, x, y, dd);
                }
        }
        // A full ellipse whose curve passes within half a pixel of a pixel three pixels or
        // more inside the window has outline pixels in the window.
        if (s.k == kind::ellipse && s.width > 0 && s.height > 0 && !any) {
            for (int y = w.y0 + 3; y < w.y1 - 3; ++y)
                for (int x = w.x0 + 3; x < w.x1 - 3; ++x)
                    if (e.distance(x, y, 0.5) <= 0.5)
                        fail("%s: status 0 and nothing drawn, yet the curve passes by pixel (%d, %d)", what, x, y);
        }
    }
    // A dot spacing keeps some of those pixels.
    if (t.dot > 1) {
        canvas d(W, H);
        d.window(w.x0, w.y0, w.x1, w.y1);
        const int sd = draw(d, s, t, t.dot);
        if (sd != 0) fail("%s: status %d with dot spacing %d", what, sd, t.dot);
        for (int y = w.y0; y < w.y1; ++y)
            for (int x = w.x0; x < w.x1; ++x)
                if (d.changed(x, y) && !c.changed(x, y))
                    fail("%s: dot spacing %d paints (%d, %d), which the full drawing does not", what, t.dot, x, y);
    }
}

// Text and icons: drawn into the whole image and into the window, the window's drawing
// equals the whole drawing clipped, with the same status, and the reference path's.
void clip_case(reader &in, int W, int H, const win &w)
{
    const uint8_t which = in.u8();
    const int mode = (which & 2) ? 'v' : 's';
    const uint32_t value = in.u8(), back = in.u8();
    const bool with_back = (which & 4) != 0;
    auto coord = [&]() -> int32_t { return (in.u8() & 3) ? static_cast<int8_t>(in.u8()) + 32 : in.wide32(); };
    const qvxy pos{coord(), coord()};
    auto small_or_wide = [&]() -> int32_t { return (in.u8() & 3) ? in.u8() % 40 : in.wide32(); };
    const double angle = (in.u8() & 3) ? 0.0 : in.real();
    const int hgap = small_or_wide(), vgap = small_or_wide();
    char what[200];
    std::vector<uint8_t> bytes;
    const int kindno = ((which >> 5) & 3) % 3;  // 0 drawchars3, 1 drawchars4, 2 icon
    int width = 0, height = 0, baseline = 0, anywhere = 0;
    qvxy size{}, offset{};
    if (kindno == 0) {
        width = small_or_wide();
        height = small_or_wide();
        const int n = in.u8() % 6;
        for (int i = 0; i < n; ++i) bytes.push_back(in.u8());
        std::snprintf(what, sizeof what, "drawchars3 at (%d, %d) %d bytes %d x %d angle %.17g gaps %d %d mode %c", pos.x,
                      pos.y, n, width, height, angle, hgap, vgap, mode);
    } else if (kindno == 1) {
        width = 1 + in.u8() % 16;
        height = 1 + in.u8() % 16;
        baseline = in.u8() % (height + 1);
        for (int i = 0; i < width * height; ++i) bytes.push_back(in.u8() & 1);
        std::snprintf(what, sizeof what, "drawchars4 at (%d, %d) %d x %d baseline %d angle %.17g gaps %d %d mode %c",
                      pos.x, pos.y, width, height, baseline, angle, hgap, vgap, mode);
    } else {
        const bool bitmap = (which & 8) != 0;
        anywhere = (which & 16) != 0;
        if (bitmap) {
            size = qvxy{1 + in.u8() % 24, 1 + in.u8() % 24};
            offset = qvxy{static_cast<int8_t>(in.u8()), static_cast<int8_t>(in.u8())};
            for (int i = 0; i < (size.x + 7) / 8 * size.y; ++i) bytes.push_back(in.u8());
        } else {
            size = qvxy{small_or_wide(), small_or_wide()};
            offset = qvxy{small_or_wide(), small_or_wide()};
        }
        std::snprintf(what, sizeof what, "drawicon at (%d, %d) %s size %d x %d offset (%d, %d) anywhere %d mode %c",
                      pos.x, pos.y, bitmap ? "bitmap" : "cross-hair", size.x, size.y, offset.x, offset.y, anywhere, mode);
        if (!bitmap) bytes.clear();
    }
    if (std::getenv("QV_FUZZ_VERBOSE")) std::fprintf(stderr, "image %dx%d window (%d, %d)-(%d, %d): %s\n", W, H, w.x0, w.y0, w.x1, w.y1, what);
    const bool icon_bitmap = kindno == 2 && !bytes.empty();
    // Draws in mode m with value v and the case's background (when bg), counting into *count
    // (which may be null).
    auto run_with = [&](canvas &c, int m, uint32_t v, bool bg, int *count) {
        const uint32_t *b = bg ? &back : nullptr;
        if (kindno == 0)
            return qvip8_drawchars3(nullptr, &c.img, &pos, bytes.data(), bytes.size(), width, height, angle, hgap, vgap,
                                    m, &v, b, nullptr, count);
        if (kindno == 1)
            return qvip8_drawchars4(nullptr, &c.img, &pos, bytes.data(), width, height, angle, baseline, hgap, vgap, m,
                                    &v, b, nullptr, count);
        return qvip8_drawicon(&c.img, &pos, icon_bitmap ? bytes.data() : nullptr, &size, &offset, anywhere, m, &v,
                              nullptr, count);
    };
    auto run = [&](canvas &c, int m, int *count) { return run_with(c, m, value, with_back, count); };
    // An icon drawn only when its position lies inside the window (anywhere 0) may be
    // drawn in the whole image and not in the window (its count then left untouched).
    const bool position_rule = kindno == 2 && !anywhere && !w.inside(pos.x, pos.y);
    canvas whole(W, H), part(W, H);
    int cw = -1, cp = -1;
    const int sw = run(whole, mode, &cw);
    part.window(w.x0, w.y0, w.x1, w.y1);
    const int sp = run(part, mode, &cp);
    {
        // The same drawing with every pixel through the point queue (the reference path):
        // the same status, pixels and count.
        canvas ref(W, H);
        ref.window(w.x0, w.y0, w.x1, w.y1);
        int cr = -1;
        qvtest::set_switch("QV_DRAW_REFERENCE", "1");
        const int sr = run(ref, mode, &cr);
        qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
        if (sr != sp || cr != cp || ref.px != part.px)
            fail("%s: status %d, count %d and pixels%s; the reference's status %d, count %d", what, sp, cp,
                 ref.px == part.px ? " equal" : " differ", sr, cr);
    }
    {
        // No call sends values with its points: 'v' draws what 's' draws (with the same
        // background), the same status, pixels and count; 's' without a count too (solid
        // upright text may then go line by line).
        canvas other(W, H), uncounted(W, H);
        other.window(w.x0, w.y0, w.x1, w.y1);
        uncounted.window(w.x0, w.y0, w.x1, w.y1);
        const int om = mode == 'v' ? 's' : 'v';
        int co = -1;
        const int so = run(other, om, &co);
        const int su = run(uncounted, 's', nullptr);
        if (so != sp || other.px != part.px)
            fail("%s: mode %c (status %d) differs from mode %c (status %d)", what, om, so, mode, sp);
        if (sp >= 0 && co != cp) fail("%s: count %d in mode %c, %d in mode %c", what, co, om, cp, mode);
        if (su != sp || uncounted.px != part.px)
            fail("%s: mode 's' without a count (status %d) differs from mode %c with one (status %d)", what, su, mode, sp);
    }
    {
        // 'x' flips each pixel that 's' (without a background) sets once, however many
        // characters ink it, and counts each once.
        canvas set(W, H), flip(W, H);
        set.window(w.x0, w.y0, w.x1, w.y1);
        flip.window(w.x0, w.y0, w.x1, w.y1);
        const uint32_t ink = 1, x = 0xA5;  // 1 is not the background, 0xA5 flips bits
        int cs = -1, cx = -1;
        const int ss = run_with(set, 's', ink, false, &cs);
        const int sx = run_with(flip, 'x', x, false, &cx);
        if (sx != ss) fail("%s: status %d in mode 'x', %d in mode 's'", what, sx, ss);
        if (sx >= 0) {
            int flipped = 0;
            for (size_t i = 0; i < set.px.size(); ++i) {
                const uint8_t want = set.px[i] != kBackground ? static_cast<uint8_t>(kBackground ^ x) : kBackground;
                if (flip.px[i] != want)
                    fail("%s: mode 'x' leaves pixel (%d, %d) %u, flipping each pixel 's' sets once gives %u "
                         "(window (%d, %d)-(%d, %d))",
                         what, static_cast<int>(i % static_cast<size_t>(W)), static_cast<int>(i / static_cast<size_t>(W)),
                         flip.px[i], want, w.x0, w.y0, w.x1, w.y1);
                flipped += set.px[i] != kBackground;
            }
            if (cx != (position_rule ? -1 : flipped)) fail("%s: mode 'x' counts %d, %d pixels flipped", what, cx, flipped);
        }
    }
    if (sw < 0) nothing_changed(whole, what, sw);
    if (sp < 0) nothing_changed(part, what, sp);
    outside_unchanged(part, w, what);
    if (position_rule) {
        if (sp != 0) fail("%s: status %d", what, sp);
        nothing_changed(part, what, sp);
        return;
    }
    if (sw != sp) fail("%s: status %d in the whole image, %d in the window", what, sw, sp);
    if (sp < 0) return;
    for (int y = w.y0; y < w.y1; ++y)
        for (int x = w.x0; x < w.x1; ++x)
            if (whole.px[static_cast<size_t>(y) * W + x] != part.px[static_cast<size_t>(y) * W + x])
                fail("%s: pixel (%d, %d) is %d in the window, %d in the whole image (window (%d, %d)-(%d, %d))", what, x, y,
                     part.px[static_cast<size_t>(y) * W + x], whole.px[static_cast<size_t>(y) * W + x], w.x0, w.y0,
                     w.x1, w.y1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    reader in(data, size);
    const int W = 1 + in.u8() % 64, H = 1 + in.u8() % 64;
    const int x0 = in.u8() % W, y0 = in.u8() % H;
    const win w{x0, y0, x0 + 1 + in.u8() % (W - x0), y0 + 1 + in.u8() % (H - y0)};
    for (int k = 0; k < 4 && in.left() > 0; ++k) {
        if (in.u8() & 0x80) clip_case(in, W, H, w);
        else outline_case(in, W, H, w);
    }
    return 0;
}
