// Text with the built-in 8x8 and 8x16 fonts and caller bitmaps, scaled to a character size,
// upright or rotated, with an optional background box, through the point queue.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ops/frame.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/font8x16.hpp"
#include "primitives/font8x8.hpp"
#include "qv_draw.h"
#include "qv_frame.h"
#include "qv_font.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "regions/draw_tail.hpp"

namespace {

int64_t nearest(double v) { return roundtolong(v); }

int64_t floordiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// What a character looks like, cw x h with baseline row b: a caller bitmap (one byte per
// pixel, nonzero ink) or a glyph of the built-in fonts sampled at the cell size, read
// pixel by pixel so that only the pixels drawn are looked at. Exactly 8 x 8 is the 8x8
// glyph unscaled; cells of at least 8 x 16 sample the 8x16 font (row r from font row
// 16 r / h, column u from bit 8 u / cw); others sample the 8x8 font alike.
struct cell {
    const uint8_t *px = nullptr;
    const unsigned char *font = nullptr;  // the glyph's font rows
    int64_t fontrows = 8;
    int64_t cw = 0, h = 0, b = 0;

    static cell of_bitmap(const uint8_t *bitmap, int64_t w, int64_t h, int64_t b) { return {bitmap, nullptr, 0, w, h, b}; }
    static cell of_font(int64_t cw, int64_t h)
    {
        cell c;
        c.cw = cw;
        c.h = h;
        const bool big = h >= 16 && cw >= 8;
        c.fontrows = big ? 16 : 8;
        c.b = (cw == 8 && h == 8) ? 6 : big ? ((12 * h + 15) >> 4) - 1 : (7 * h + 7) / 8 - 1;
        return c;
    }
    void glyph(int ch)
    {
        const unsigned code = static_cast<unsigned>(ch) & 0xFFu;
        font = fontrows == 16 ? qv::font_8x16 + 16 * code : qv::font_8x8 + 8 * code;
    }
    // The font row of cell row r (0 <= r < h) as bits, leftmost in bit 7.
    unsigned bits(int64_t r) const { return font[r * fontrows / h]; }
    bool ink(unsigned rowbits, int64_t u) const { return ((rowbits << (u * 8 / cw)) & 0x80u) != 0; }
    bool at(int64_t u, int64_t r) const
    {
        if (u < 0 || u >= cw || r < 0 || r >= h) return false;
        return px ? px[r * cw + u] != 0 : ink(bits(r), u);
    }
};

// [lo, hi] intersected with [a, b]; empty when lo > hi.
struct span {
    int64_t lo, hi;
    bool empty() const { return lo > hi; }
};
span meet(span s, int64_t a, int64_t b) { return {std::max(s.lo, a), std::min(s.hi, b)}; }

// The k in [0, n) with lo <= f(k) <= hi, f monotonic in k (either way): an interval,
// found by bisection, so that long texts cost what the characters near the window cost.
template <typename F>
span where_between(F &&f, int64_t n, int64_t lo, int64_t hi)
{
    if (n <= 0 || lo > hi) return {0, -1};
    const bool up = f(0) <= f(n - 1);
    // The first k in [0, n] with pred(k), pred false then true along k.
    auto first = [&](auto &&pred) {
        int64_t l = 0, h = n;
        while (l < h) {
            const int64_t m = l + (h - l) / 2;
            if (pred(m)) h = m; else l = m + 1;
        }
        return l;
    };
    if (up) return {first([&](int64_t k) { return f(k) >= lo; }), first([&](int64_t k) { return f(k) > hi; }) - 1};
    return {first([&](int64_t k) { return f(k) <= hi; }), first([&](int64_t k) { return f(k) < lo; }) - 1};
}

// a + k d in 128 bits, kept in the int64 range (positions far beyond the window only
// need to stay far beyond it).
int64_t along(int64_t a, int64_t k, int64_t d)
{
    const __int128 v = static_cast<__int128>(a) + static_cast<__int128>(k) * d;
    return v > INT64_MAX / 4 ? INT64_MAX / 4 : v < INT64_MIN / 4 ? INT64_MIN / 4 : static_cast<int64_t>(v);
}

// The i in [0, n) with a + i (or a - i when down) in [lo, hi].
span steps_onto(int64_t a, bool down, int64_t n, int64_t lo, int64_t hi)
{
    const span s = down ? span{a - hi, a - lo} : span{lo - a, hi - a};
    return meet(s, 0, n - 1);
}

// One drawing: the queue, the mode, the values, the window and the emitters.
struct text_job {
    qv::draw::tail t;
    bool vmode = false;
    uint32_t fg[qv::draw::kMaxPixies], bg[qv::draw::kMaxPixies];
    int64_t x = 0, y = 0;           // the position
    int64_t wx0, wy0, wx1, wy1;     // the window, last row and column included

    // An ink pixel: with the foreground values in mode 'v', else through the end entry (no
    // thickness or spacing), which gathers it when each pixel is to change once.
    void ink(int64_t px, int64_t py)
    {
        if (vmode) t.q.pointvabs(&t.q, static_cast<int>(px), static_cast<int>(py), fg);
        else t.end(static_cast<int>(px), static_cast<int>(py));
    }
    void back(int64_t px, int64_t py)
    {
        if (vmode) t.q.pointvabs(&t.q, static_cast<int>(px), static_cast<int>(py), bg);
    }
    // Columns [left, left + w) and rows [top, top + h) cut to the window (as offsets).
    span cols(int64_t left, int64_t w) const { return meet({wx0 - left, wx1 - left}, 0, w - 1); }
    span rows(int64_t top, int64_t h) const { return meet({wy0 - top, wy1 - top}, 0, h - 1); }
};

// Opens the queue for text: 's' with a background becomes 'v'; 'v' without one is 's'.
int open_text(text_job &j, qvimage *img, const qvxy *position, int mode, const uint32_t *values,
              const uint32_t *background, qvimage *img2, int *count)
{
    if (mode == 's' && background) mode = 'v';
    if (mode == 'v' && !background) mode = 's';
    j.vmode = mode == 'v';
    j.x = position->x;
    j.y = position->y;
    j.wx0 = img->window.nw.x;
    j.wy0 = img->window.nw.y;
    j.wx1 = int64_t{img->window.se.x} - 1;
    j.wy1 = int64_t{img->window.se.y} - 1;
    qv::draw::pad_values(j.fg, values, img);
    qv::draw::pad_values(j.bg, background, img);
    const int r = j.t.open(img, mode, values, img2, count);
    if (r < 0 && count) *count = 0;
    return r;
}

// Upright text: the background lead, the characters with their trailing gaps, and the
// bands above and below, each visited only where it meets the window, in the order of
// the whole walk (rows from the top, each left to right).
void upright_lead(text_job &j, const cell &c, int64_t gx, int64_t gy)
{
    if (!j.vmode) return;
    const int64_t top = j.y - gy - c.b;
    const span rs = j.rows(top, c.h), us = j.cols(j.x, gx);
    for (int64_t r = rs.lo; r <= rs.hi; ++r)
        for (int64_t u = us.lo; u <= us.hi; ++u) j.back(j.x + u, top + r);
}

void upright_char(text_job &j, const cell &c, int64_t left, int64_t gx, int64_t gy)
{
    const int64_t top = j.y - gy - c.b;
    const span rs = j.rows(top, c.h), us = j.cols(left, c.cw);
    for (int64_t r = rs.lo; r <= rs.hi && !us.empty(); ++r) {
        const unsigned bits = c.px ? 0u : c.bits(r);
        for (int64_t u = us.lo; u <= us.hi; ++u) {
            if (c.px ? c.px[r * c.cw + u] != 0 : c.ink(bits, u)) j.ink(left + u, top + r);
            else j.back(left + u, top + r);
        }
    }
    if (!j.vmode) return;
    const span gs = j.cols(left + c.cw, gx);
    for (int64_t r = rs.lo; r <= rs.hi && !gs.empty(); ++r)
        for (int64_t u = gs.lo; u <= gs.hi; ++u) j.back(left + c.cw + u, top + r);
}

// Rows top + h + i (below) and top - 1 - i (above) for i in [0, gy), in the order of i,
// below before above: calls row(wy) for those in [lo, hi].
template <typename F>
void band_rows(int64_t top, int64_t h, int64_t gy, int64_t lo, int64_t hi, F &&row)
{
    const span below = steps_onto(top + h, false, gy, lo, hi), above = steps_onto(top - 1, true, gy, lo, hi);
    auto visit = [&](span s) {
        for (int64_t i = s.lo; i <= s.hi; ++i) {
            if (i >= below.lo && i <= below.hi) row(top + h + i);
            if (i >= above.lo && i <= above.hi) row(top - 1 - i);
        }
    };
    if (below.empty() || above.empty() || below.hi < above.lo - 1 || above.hi < below.lo - 1) {
        // Apart: each in turn, the one with the smaller steps first.
        const bool bfirst = above.empty() || (!below.empty() && below.lo < above.lo);
        visit(bfirst ? below : above);
        visit(bfirst ? above : below);
    } else {
        visit({std::min(below.lo, above.lo), std::max(below.hi, above.hi)});
    }
}

void upright_bands(text_job &j, const cell &c, int64_t n, int64_t gx, int64_t gy)
{
    if (!j.vmode || gy <= 0) return;
    const int64_t top = j.y - gy - c.b, wt = along(gx, n, c.cw + gx);
    const span us = j.cols(j.x, wt);
    if (us.empty()) return;
    band_rows(top, c.h, gy, j.wy0, j.wy1, [&](int64_t py) {
        for (int64_t u = us.lo; u <= us.hi; ++u) j.back(j.x + u, py);
    });
}

// The characters k of a text of n whose box (left + k d over w columns) meets the
// window's columns.
span upright_range(const text_job &j, int64_t left0, int64_t d, int64_t w, int64_t n)
{
    return where_between([&](int64_t k) { return along(left0, k, d); }, n, j.wx0 - w + 1, j.wx1);
}

// The scan rectangle of a rotated character box.
struct rect {
    int64_t x0, y0, x1, y1;
};

rect scan_rect(int64_t C, int64_t S, int64_t ul, int64_t ur, int64_t vt, int64_t vb, bool truncate)
{
    rect r{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (int side = 0; side < 2; ++side)
        for (int64_t v : {vt, vb}) {
            const int64_t u = side ? ur : ul;
            const int64_t X = C * u - S * v, Y = S * u + C * v;
            int64_t px, py;
            if (truncate) {
                px = X / 1000;
                py = Y / 1000;
            } else if (side == 0) {
                px = floordiv(X, 1000);
                py = floordiv(Y, 1000);
            } else {
                px = -floordiv(-X, 1000);
                py = -floordiv(-Y, 1000);
            }
            r.x0 = std::min(r.x0, px);
            r.y0 = std::min(r.y0, py);
            r.x1 = std::max(r.x1, px);
            r.y1 = std::max(r.y1, py);
        }
    return {r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1};
}

// The origin of the character starting xo along the baseline, (C xo + S gy, S xo - C gy)
// / 1000 rounded, the products taken in 128 bits.
int64_t origin_x(int64_t C, int64_t S, int64_t xo, int64_t gy)
{
    return nearest(static_cast<double>(static_cast<__int128>(C) * xo + static_cast<__int128>(S) * gy) / 1000.0);
}
int64_t origin_y(int64_t C, int64_t S, int64_t xo, int64_t gy)
{
    return nearest(static_cast<double>(static_cast<__int128>(S) * xo - static_cast<__int128>(C) * gy) / 1000.0);
}

// The scan rectangle placed at the position plus (ox, oy), cut to the window: the
// offsets dx, dy still to visit (empty spans when it misses the window).
struct scan_part {
    span dx, dy;
};
scan_part clipped(const text_job &j, const rect &sr, int64_t ox, int64_t oy)
{
    const int64_t px = j.x + ox, py = j.y + oy;
    return {meet({sr.x0, sr.x1}, j.wx0 - px, j.wx1 - px), meet({sr.y0, sr.y1}, j.wy0 - py, j.wy1 - py)};
}

// Whether a rotated non-ink pixel at (u, r) belongs to the background box.
bool in_back(int64_t u, int64_t r, int64_t lo, int64_t hi, const cell &c, int64_t gy)
{
    return u >= lo && u < hi && ((r >= 0 && r < c.h) || (gy != 0 && r >= -gy && r < c.h + gy));
}

// Upright solid text line by line on integer images: each box row inside the window is read
// (without a background, so the pixels between strokes keep their values), its ink set to
// the foreground and, with a background, every other box pixel to the background, and
// written back. The pixels are those of the point path; *count gets the pixels the point
// path would send inside the window. done stays false when the frame refuses the image.
template <typename T>
int text_lines(qvimage *img, int64_t x, int64_t y, const uint8_t *text, int64_t n, cell c, int64_t gx, int64_t gy,
               const uint32_t *fgv, const uint32_t *bgv, int *count, bool &done)
{
    qvip8state st;
    if (qvip8init(&st, img, nullptr, nullptr, qv::frame::any_type_pixies, 1, 0, qv::frame::all_pixies_of(img)) < 0) return 0;
    done = true;
    qvimage *io = st.block[0].ioimage;
    const int64_t ww = st.block[0].width, wh = st.block[0].height;
    const int64_t nx = img->window.nw.x, ny = img->window.nw.y;
    const int pixies = img->data.pixies;
    T fg[qv::draw::kMaxPixies], bg[qv::draw::kMaxPixies];
    for (int k = 0; k < pixies && k < qv::draw::kMaxPixies; ++k) {
        fg[k] = static_cast<T>(fgv[k]);
        bg[k] = static_cast<T>(bgv ? bgv[k] : 0u);
    }
    const int64_t cw = c.cw, H = c.h, d = cw + gx;
    const int64_t wt = along(gx, n, d);
    // Window columns [x0, x1), relative to the window.
    const int64_t x0 = std::max(x, nx) - nx, x1 = std::min(along(x, 1, wt), nx + ww) - nx;
    int64_t handled = 0;
    T *line = static_cast<T *>(st.bufs[0]);
    auto put = [&](int64_t wx, const T *v) {
        if (pixies == 1) line[wx] = v[0];
        else
            for (int k = 0; k < pixies; ++k) line[wx * pixies + k] = v[k];
    };
    auto fill_bg = [&] {
        if (pixies == 1) std::fill(line, line + (x1 - x0), bg[0]);
        else
            for (int64_t wx = x0; wx < x1; ++wx) put(wx - x0, bg);
    };
    // The font bit of each cell column (cell::ink's, found once; a division a pixel
    // otherwise), for cells up to 256 columns wide.
    unsigned column_bits[256];
    const unsigned *columns = nullptr;
    if (cw <= 256) {
        for (int64_t j = 0; j < cw; ++j) column_bits[j] = 0x80u >> (j * 8 / cw);
        columns = column_bits;
    }
    if (x0 < x1) {
        const int64_t top = y - gy - c.b;
        // The characters whose columns meet the window's.
        const int64_t left0 = x + gx - nx;
        const span ks = where_between([&](int64_t k) { return along(left0, k, d); }, n, x0 - cw + 1, x1 - 1);
        const span rs = meet({-top + ny, -top + ny + wh - 1}, 0, H - 1);
        for (int64_t r = rs.lo; r <= rs.hi; ++r) {
            const int64_t wy = top + r - ny;
            if (bgv) {
                fill_bg();
                handled += x1 - x0;
            } else {
                io->ioread(io, 0, line, static_cast<uint32_t>(x1 - x0), static_cast<int>(x0), static_cast<int>(wy));
            }
            const int64_t fr = r * c.fontrows / c.h;  // the font row of every cell's row r
            for (int64_t k = ks.lo; k <= ks.hi; ++k) {
                const int64_t left = left0 + k * d;
                c.glyph(text[k]);
                const unsigned bits = c.font[fr];
                const int64_t j0 = std::max<int64_t>(0, x0 - left), j1 = std::min(cw, x1 - left);
                if (columns) {
                    for (int64_t j = j0; j < j1; ++j)
                        if (bits & columns[j]) {
                            put(left + j - x0, fg);
                            handled += bgv ? 0 : 1;
                        }
                } else {
                    for (int64_t j = j0; j < j1; ++j)
                        if (c.ink(bits, j)) {
                            put(left + j - x0, fg);
                            handled += bgv ? 0 : 1;
                        }
                }
            }
            io->iorite(io, 0, line, static_cast<uint32_t>(x1 - x0), static_cast<int>(x0), static_cast<int>(wy));
        }
        if (bgv && gy > 0) {
            fill_bg();
            band_rows(top - ny, H, gy, 0, wh - 1, [&](int64_t wy) {
                io->iorite(io, 0, line, static_cast<uint32_t>(x1 - x0), static_cast<int>(x0), static_cast<int>(wy));
                handled += x1 - x0;
            });
        }
    }
    qvip8initr(&st);
    if (count) *count = static_cast<int>(std::min<int64_t>(handled, INT_MAX));
    return 0;
}

}  // namespace

QV_EXPORT int qvip8_drawchars3(qvabort *ab, qvimage *img, const qvxy *position, const uint8_t *text, size_t length,
                               int width, int height, double angle, int hgap, int vgap, int mode,
                               const uint32_t *values, const uint32_t *background, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !position || !text || qvimchkimage(img) < 1) return QV_EARG;
    if (width < 0 || height < 0 || !qv::all_finite(angle)) return QV_EARG;
    if (width == 0 || height == 0 || length == 0) {
        if (count) *count = 0;
        return QV_OK;
    }
    const int64_t w = width, h = height;
    const int64_t cw = (8 * w + 3) / 7;
    const int64_t H = (h > 9 && w > 6) ? (16 * h + 5) / 10 : (8 * h + 3) / 7;
    cell c = cell::of_font(cw, H);
    const int64_t gx = hgap, gy = vgap, n = static_cast<int64_t>(std::min<size_t>(length, INT64_MAX / 2));
    // Upright solid text goes line by line on integer images.
    if (mode == 's' && angle == 0.0 && !img2 && !(count && background) && img->data.pixies <= 4 && gx >= 0 && gy >= 0) {
        uint32_t fg[qv::draw::kMaxPixies], bg[qv::draw::kMaxPixies];
        qv::draw::pad_values(fg, values, img);
        qv::draw::pad_values(bg, background, img);
        const uint32_t *bgp = background ? bg : nullptr;
        bool done = false;
        int r = 0;
        const int64_t x = position->x, y = position->y;
        switch (img->data.pixtype) {
        case QVIM_UINT8: r = text_lines<uint8_t>(img, x, y, text, n, c, gx, gy, fg, bgp, count, done); break;
        case QVIM_UINT16: r = text_lines<uint16_t>(img, x, y, text, n, c, gx, gy, fg, bgp, count, done); break;
        case QVIM_UINT32: r = text_lines<uint32_t>(img, x, y, text, n, c, gx, gy, fg, bgp, count, done); break;
        default: break;
        }
        if (done) return r;
    }
    text_job j;
    if (int r = open_text(j, img, position, mode, values, background, img2, count); r < 0) return r;
    // Neighbouring cells overlap when the gap is negative, and turned ones share pixels of
    // their scan rectangles: in 'x', '+' and '-' their ink is gathered and each pixel handed
    // over once. Upright cells with a gap of 0 or more never share a pixel, and their ink
    // goes straight to the queue (gathering would cost about half as much again).
    if (angle != 0.0 || gx < 0) j.t.each_pixel_once();
    const int64_t d = cw + gx;  // from one character to the next along the baseline
    if (angle == 0.0) {
        upright_lead(j, c, gx, gy);
        const int64_t top = j.y - gy - c.b;
        if (!j.rows(top, c.h).empty()) {
            const span ks = upright_range(j, j.x + gx, d, cw + (j.vmode ? std::max<int64_t>(gx, 0) : 0), n);
            for (int64_t k = ks.lo; k <= ks.hi; ++k) {
                c.glyph(text[k]);
                upright_char(j, c, j.x + gx + k * d, gx, gy);
            }
        }
        upright_bands(j, c, n, gx, gy);
    } else {
        const int64_t C = nearest(1000 * std::cos(angle)), S = nearest(1000 * std::sin(angle));
        const rect sr = scan_rect(C, S, -gx, cw - 1 + (j.vmode ? gx : 0), -c.b - gy, H - c.b + gy, false);
        // Character k's origin moves monotonically with k along each axis: the characters
        // whose scan rectangle meets the window form one run.
        auto ox = [&](int64_t k) { return origin_x(C, S, along(gx, k, d), gy); };
        auto oy = [&](int64_t k) { return origin_y(C, S, along(gx, k, d), gy); };
        const span kx = where_between(ox, n, j.wx0 - j.x - sr.x1, j.wx1 - j.x - sr.x0);
        const span ky = where_between(oy, n, j.wy0 - j.y - sr.y1, j.wy1 - j.y - sr.y0);
        const span ks = meet(kx, ky.lo, ky.hi);
        for (int64_t k = ks.lo; k <= ks.hi; ++k) {
            c.glyph(text[k]);
            const int64_t xo = gx + k * d;
            const int64_t ox = origin_x(C, S, xo, gy), oy = origin_y(C, S, xo, gy);
            const int64_t lo = k == 0 ? -gx : 0;
            const scan_part part = clipped(j, sr, ox, oy);
            for (int64_t dy = part.dy.lo; dy <= part.dy.hi; ++dy)
                for (int64_t dx = part.dx.lo; dx <= part.dx.hi; ++dx) {
                    const int64_t u = nearest((C * dx + S * dy) / 1000.0);
                    const int64_t r = c.b + nearest((C * dy - S * dx) / 1000.0);
                    if (c.at(u, r)) j.ink(j.x + ox + dx, j.y + oy + dy);
                    else if (j.vmode && in_back(u, r, lo, cw + gx, c, gy)) j.back(j.x + ox + dx, j.y + oy + dy);
                }
        }
    }
    return j.t.done();
}

namespace {

// A coordinate rounded away from zero only from the given fraction on.
int64_t round_from(int64_t num, double bias)
{
    const double a = std::floor(static_cast<double>(num < 0 ? -num : num) / 1000.0 + bias);
    return num < 0 ? -static_cast<int64_t>(a) : static_cast<int64_t>(a);
}

}  // namespace

QV_EXPORT int qvip8_drawchars4(qvabort *ab, qvimage *img, const qvxy *position, const uint8_t *bitmap, int width,
                               int height, double angle, int baseline, int hgap, int vgap, int mode,
                               const uint32_t *values, const uint32_t *background, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !position || !bitmap || qvimchkimage(img) < 1 || !qv::all_finite(angle)) return QV_EARG;
    if (width < 1 || height < 1 || baseline < 0 || baseline > height) {
        if (count) *count = 0;
        return QV_OK;
    }
    text_job j;
    if (int r = open_text(j, img, position, mode, values, background, img2, count); r < 0) return r;
    const int64_t gx = hgap, gy = vgap;
    const cell c = cell::of_bitmap(bitmap, width, height, baseline);
    if (angle == 0.0) {
        upright_lead(j, c, gx, gy);
        upright_char(j, c, j.x + gx, gx, gy);
        upright_bands(j, c, 1, gx, gy);
    } else {
        const int64_t C = nearest(1000 * std::cos(angle)), S = nearest(1000 * std::sin(angle));
        const rect sr = scan_rect(C, S, -gx, c.cw - 1 + (j.vmode ? gx : 0), -c.b - gy, c.h - c.b + gy, true);
        const int64_t ox = origin_x(C, S, gx, gy), oy = origin_y(C, S, gx, gy);
        const scan_part part = clipped(j, sr, ox, oy);
        for (int64_t dy = part.dy.lo; dy <= part.dy.hi; ++dy)
            for (int64_t dx = part.dx.lo; dx <= part.dx.hi; ++dx) {
                const int64_t nu = C * dx + S * dy, nv = C * dy - S * dx;
                const int64_t u = round_from(nu, 0.425), r = c.b + round_from(nv, 0.425);
                bool inked = c.at(u, r);
                if (!inked && r >= 0 && r < c.h) inked = c.at(round_from(nu, 0.575), c.b + round_from(nv, 0.575));
                if (inked) j.ink(j.x + ox + dx, j.y + oy + dy);
                else if (j.vmode && in_back(u, r, -gx, c.cw + gx, c, gy)) j.back(j.x + ox + dx, j.y + oy + dy);
            }
    }
    return j.t.done();
}
