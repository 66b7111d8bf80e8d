// Text with the built-in 8x8 and 8x16 fonts and caller bitmaps, scaled to a character size,
// upright or rotated, with an optional background box, through the point queue.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ops/frame.hpp"
#include "primitives/font8x16.hpp"
#include "primitives/memory.hpp"
#include "qv_draw.h"
#include "qv_frame.h"
#include "qv_font.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "regions/draw_tail.hpp"

namespace qv::draw {

// Renders glyph ch into buf (cw x h bytes, nonzero ink) at the cell size and returns the
// cell's baseline row. row >= 0 renders that row only; a null buf only gives the baseline.
// Exactly 8 x 8 is the 8x8 glyph unscaled; cells of at least 8 x 16 sample the 8x16 font;
// others sample the 8x8 font.
int resizechar(int ch, uint8_t *buf, int64_t cw, int64_t h, int64_t row)
{
    ch &= 0xFF;
    if (cw == 8 && h == 8) {
        if (buf) bioscgg(ch, buf, 0);
        return 6;
    }
    const bool big = h >= 16 && cw >= 8;
    const int b = big ? static_cast<int>(((12 * h + 15) >> 4) - 1) : static_cast<int>((7 * h + 7) / 8 - 1);
    if (!buf) return b;
    uint8_t small[8];
    if (!big) bioscgg1(ch, small);
    const int64_t first = row >= 0 ? row : 0, last = row >= 0 ? row : h - 1;
    for (int64_t i = first; i <= last && i < h; ++i) {
        const unsigned bits = big ? font_8x16[16 * ch + i * 16 / h] : small[i * 8 / h];
        uint8_t *out = buf + i * cw;
        if (cw == 8) {
            for (int j = 0; j < 8; ++j) out[j] = ((bits << j) & 0x80) ? 0x80 : 0;
        } else {
            for (int64_t j = 0; j < cw; ++j) out[j] = ((bits << (j * 8 / cw)) & 0x80) ? 0x80 : 0;
        }
    }
    return b;
}

}  // namespace qv::draw

namespace {

using qv::draw::tail;

int64_t nearest(double v) { return roundtolong(v); }

int64_t floordiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One drawing: the queue, the mode, the values, and the emitters.
struct text_job {
    tail t;
    bool vmode = false;
    uint32_t fg[qv::draw::kMaxPixies], bg[qv::draw::kMaxPixies];
    int64_t x = 0, y = 0;  // the position

    void ink(int64_t px, int64_t py)
    {
        if (px < INT_MIN || px > INT_MAX || py < INT_MIN || py > INT_MAX) return;
        if (vmode) t.q.pointvabs(&t.q, static_cast<int>(px), static_cast<int>(py), fg);
        else t.q.pointabs(&t.q, static_cast<int>(px), static_cast<int>(py));
    }
    void back(int64_t px, int64_t py)
    {
        if (!vmode || px < INT_MIN || px > INT_MAX || py < INT_MIN || py > INT_MAX) return;
        t.q.pointvabs(&t.q, static_cast<int>(px), static_cast<int>(py), bg);
    }
};

// What a character looks like: a glyph buffer or the caller's bitmap, cw x h, baseline b.
struct cell {
    const uint8_t *px;
    int64_t cw, h, b;
    bool at(int64_t u, int64_t r) const { return u >= 0 && u < cw && r >= 0 && r < h && px[r * cw + u] != 0; }
};

// Opens the queue for text: 's' with a background becomes 'v'; 'v' without one is 's'.
int open_text(text_job &j, qvimage *img, int mode, const uint32_t *values, const uint32_t *background,
              qvimage *img2, int *count)
{
    if (mode == 's' && background) mode = 'v';
    if (mode == 'v' && !background) mode = 's';
    j.vmode = mode == 'v';
    qv::draw::pad_values(j.fg, values, img);
    qv::draw::pad_values(j.bg, background, img);
    const int r = j.t.open(img, mode, values, img2, count);
    if (r < 0 && count) *count = 0;
    return r;
}

// Upright background gaps and bands, as the box geometry has them.
void upright_char(text_job &j, const cell &c, int64_t k, int64_t gx, int64_t gy)
{
    const int64_t top = j.y - gy - c.b;
    const int64_t left = j.x + gx + k * (c.cw + gx);
    for (int64_t r = 0; r < c.h; ++r)
        for (int64_t u = 0; u < c.cw; ++u) {
            if (c.at(u, r)) j.ink(left + u, top + r);
            else j.back(left + u, top + r);
        }
    if (j.vmode)
        for (int64_t r = 0; r < c.h; ++r)
            for (int64_t u = 0; u < gx; ++u) j.back(left + c.cw + u, top + r);
}

void upright_lead(text_job &j, const cell &c, int64_t gx, int64_t gy)
{
    if (!j.vmode) return;
    const int64_t top = j.y - gy - c.b;
    for (int64_t r = 0; r < c.h; ++r)
        for (int64_t u = 0; u < gx; ++u) j.back(j.x + u, top + r);
}

void upright_bands(text_job &j, const cell &c, int64_t n, int64_t gx, int64_t gy)
{
    if (!j.vmode || gy <= 0) return;
    const int64_t top = j.y - gy - c.b, wt = gx + n * (c.cw + gx);
    for (int64_t i = 0; i < gy; ++i) {
        for (int64_t u = 0; u < wt; ++u) j.back(j.x + u, top + c.h + i);
        for (int64_t u = 0; u < wt; ++u) j.back(j.x + u, top - 1 - i);
    }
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

int64_t origin_x(int64_t C, int64_t S, int64_t xo, int64_t gy) { return nearest((C * xo + S * gy) / 1000.0); }
int64_t origin_y(int64_t C, int64_t S, int64_t xo, int64_t gy) { return nearest((S * xo - C * gy) / 1000.0); }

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
int text_lines(qvimage *img, int64_t x, int64_t y, const uint8_t *text, int64_t n, int64_t cw, int64_t H,
               int64_t gx, int64_t gy, uint8_t *glyph, const uint32_t *fgv, const uint32_t *bgv, int *count,
               bool &done)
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
    const int64_t b = qv::draw::resizechar(0, nullptr, cw, H, -1);
    const int64_t wt = gx + n * (cw + gx);
    const int64_t x0 = std::max(x, nx) - nx, x1 = std::min(x + wt, nx + ww) - nx;  // window columns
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
    if (x0 < x1) {
        const int64_t top = y - gy - b;
        for (int64_t r = 0; r < H; ++r) {
            const int64_t wy = top + r - ny;
            if (wy < 0 || wy >= wh) continue;
            if (bgv) {
                fill_bg();
                handled += x1 - x0;
            } else {
                io->ioread(io, 0, line, static_cast<uint32_t>(x1 - x0), static_cast<int>(x0), static_cast<int>(wy));
            }
            for (int64_t k = 0; k < n; ++k) {
                const int64_t left = x + gx + k * (cw + gx) - nx;
                if (left + cw <= x0 || left >= x1) continue;
                qv::draw::resizechar(text[k], glyph, cw, H, r);
                const uint8_t *g = glyph + r * cw;
                for (int64_t j = std::max<int64_t>(0, x0 - left); j < cw && left + j < x1; ++j)
                    if (g[j]) {
                        put(left + j - x0, fg);
                        handled += bgv ? 0 : 1;
                    }
            }
            io->iorite(io, 0, line, static_cast<uint32_t>(x1 - x0), static_cast<int>(x0), static_cast<int>(wy));
        }
        if (bgv && gy > 0) {
            fill_bg();
            for (int64_t i = 0; i < gy; ++i)
                for (int64_t wy : {top + H + i - ny, top - 1 - i - ny})
                    if (wy >= 0 && wy < wh) {
                        io->iorite(io, 0, line, static_cast<uint32_t>(x1 - x0), static_cast<int>(x0),
                                   static_cast<int>(wy));
                        handled += x1 - x0;
                    }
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
    if (width < 0 || height < 0) return QV_EARG;
    if (width == 0 || height == 0 || length == 0) {
        if (count) *count = 0;
        return QV_OK;
    }
    const int64_t w = width, h = height;
    const int64_t cw = (8 * w + 3) / 7;
    const int64_t H = (h > 9 && w > 6) ? (16 * h + 5) / 10 : (8 * h + 3) / 7;
    qv::block<uint8_t> buf;
    // A size beyond 2^64 as reals is asked for as 0, which no allocator grants.
    const bool huge = static_cast<double>(cw) * static_cast<double>(H) >= 18446744073709551616.0;
    if (!buf.allocate(huge ? 0 : static_cast<size_t>(cw) * static_cast<size_t>(H))) return QV_ENOMEM;
    const int64_t gx = hgap, gy = vgap, n = static_cast<int64_t>(length);
    // Upright solid text goes line by line on integer images.
    if (mode == 's' && angle == 0.0 && !img2 && !(count && background) && img->data.pixies <= 4 && gx >= 0 && gy >= 0) {
        uint32_t fg[qv::draw::kMaxPixies], bg[qv::draw::kMaxPixies];
        qv::draw::pad_values(fg, values, img);
        qv::draw::pad_values(bg, background, img);
        const uint32_t *bgp = background ? bg : nullptr;
        bool done = false;
        int r = 0;
        switch (img->data.pixtype) {
        case QVIM_UINT8:
            r = text_lines<uint8_t>(img, position->x, position->y, text, n, cw, H, gx, gy, buf.get(), fg, bgp, count, done);
            break;
        case QVIM_UINT16:
            r = text_lines<uint16_t>(img, position->x, position->y, text, n, cw, H, gx, gy, buf.get(), fg, bgp, count, done);
            break;
        case QVIM_UINT32:
            r = text_lines<uint32_t>(img, position->x, position->y, text, n, cw, H, gx, gy, buf.get(), fg, bgp, count, done);
            break;
        default: break;
        }
        if (done) return r;
    }
    text_job j;
    j.x = position->x;
    j.y = position->y;
    if (int r = open_text(j, img, mode, values, background, img2, count); r < 0) return r;
    const cell c{buf.get(), cw, H, qv::draw::resizechar(0, nullptr, cw, H, -1)};
    if (angle == 0.0) {
        upright_lead(j, c, gx, gy);
        for (int64_t k = 0; k < n; ++k) {
            qv::draw::resizechar(text[k], buf.get(), cw, H, -1);
            upright_char(j, c, k, gx, gy);
        }
        upright_bands(j, c, n, gx, gy);
    } else {
        const int64_t C = nearest(1000 * std::cos(angle)), S = nearest(1000 * std::sin(angle));
        const rect sr = scan_rect(C, S, -gx, cw - 1 + (j.vmode ? gx : 0), -c.b - gy, H - c.b + gy, false);
        for (int64_t k = 0; k < n; ++k) {
            qv::draw::resizechar(text[k], buf.get(), cw, H, -1);
            const int64_t xo = gx + k * (cw + gx);
            const int64_t ox = origin_x(C, S, xo, gy), oy = origin_y(C, S, xo, gy);
            const int64_t lo = k == 0 ? -gx : 0;
            for (int64_t dy = sr.y0; dy <= sr.y1; ++dy)
                for (int64_t dx = sr.x0; dx <= sr.x1; ++dx) {
                    const int64_t u = nearest((C * dx + S * dy) / 1000.0);
                    const int64_t r = c.b + nearest((C * dy - S * dx) / 1000.0);
                    if (c.at(u, r)) j.ink(j.x + ox + dx, j.y + oy + dy);
                    else if (j.vmode && in_back(u, r, lo, cw + gx, c, gy)) j.back(j.x + ox + dx, j.y + oy + dy);
                }
        }
    }
    j.t.done();
    return QV_OK;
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
    if (!img || !position || !bitmap || qvimchkimage(img) < 1) return QV_EARG;
    if (width < 1 || height < 1 || baseline < 0 || baseline > height) {
        if (count) *count = 0;
        return QV_OK;
    }
    text_job j;
    j.x = position->x;
    j.y = position->y;
    if (int r = open_text(j, img, mode, values, background, img2, count); r < 0) return r;
    const int64_t gx = hgap, gy = vgap;
    const cell c{bitmap, width, height, baseline};
    if (angle == 0.0) {
        upright_lead(j, c, gx, gy);
        upright_char(j, c, 0, gx, gy);
        upright_bands(j, c, 1, gx, gy);
    } else {
        const int64_t C = nearest(1000 * std::cos(angle)), S = nearest(1000 * std::sin(angle));
        const rect sr = scan_rect(C, S, -gx, c.cw - 1 + (j.vmode ? gx : 0), -c.b - gy, c.h - c.b + gy, true);
        const int64_t ox = origin_x(C, S, gx, gy), oy = origin_y(C, S, gx, gy);
        for (int64_t dy = sr.y0; dy <= sr.y1; ++dy)
            for (int64_t dx = sr.x0; dx <= sr.x1; ++dx) {
                const int64_t nu = C * dx + S * dy, nv = C * dy - S * dx;
                const int64_t u = round_from(nu, 0.425), r = c.b + round_from(nv, 0.425);
                bool inked = c.at(u, r);
                if (!inked && r >= 0 && r < c.h) inked = c.at(round_from(nu, 0.575), c.b + round_from(nv, 0.575));
                if (inked) j.ink(j.x + ox + dx, j.y + oy + dy);
                else if (j.vmode && in_back(u, r, -gx, c.cw + gx, c, gy)) j.back(j.x + ox + dx, j.y + oy + dy);
            }
    }
    j.t.done();
    return QV_OK;
}
