// Display coordinates in both directions, the stand-alone cursor exchange and
// the scrolling waterfall display, on the displayed sizes and line writers of
// the rendering state.
#include <cstring>

#include "qv_memory.h"
#include "qv_resample_kernels.h"
#include "qv_status.h"
#include "io/display.hpp"
#include "ops/frame.hpp"

using namespace qv::display;

namespace {

bool valid(const qvimage *img) { return img && qvimchkimage(img) >= 1; }
i32 win_w(const qvimage *i) { return i->window.se.x - i->window.nw.x; }
i32 win_h(const qvimage *i) { return i->window.se.y - i->window.nw.y; }
// A shift by 32 is undefined for a 32-bit value, so 32 or more components take the full mask
// directly. Three components give (1 << 3) - 1 = 7.
u32 mask_of(int n) { return n >= 32 ? 0xFFFFFFFFu : (u32{1} << n) - 1; }

// Shared body of the four coordinate calls. It works out the displayed sizes afresh from the two
// windows, then converts point in place. The result is QV_EARG for bad arguments, otherwise the
// answer of to_display or to_source, 1 meaning inside.
int coord(qvimage *source, int mode, int fieldmode, const qvxywind *dwin, qvxy *point, bool reverse)
{
    if (!valid(source) || !dwin || !point || qvimchkwind(dwin) < 1) return QV_EARG;
    sizes z;
    const i32 srch = win_h(source);
    if (compute_sizes(z, win_w(source), srch, dwin->se.x - dwin->nw.x, dwin->se.y - dwin->nw.y, mode, fieldmode) < 0)
        return QV_EARG;
    // The reverse map gets the full source height as well, because z.sh counts just the lines
    // taking part.
    return reverse ? to_source(z, *point, srch) : to_display(z, *point);
}

}  // namespace

QV_EXPORT int qvio8_vgacoord(qvimage *source, int mode, int fieldmode, qvimage *display, qvxy *point)
{
    // Checked here because coord sees only the window, and its address must not be formed from a
    // null display.
    if (!valid(display)) return QV_EARG;
    return coord(source, mode, fieldmode, &display->window, point, false);
}

QV_EXPORT int qvio8_vgacoord1(qvimage *source, int mode, int fieldmode, qvimage *display, qvxy *point)
{
    if (!valid(display)) return QV_EARG;
    return coord(source, mode, fieldmode, &display->window, point, true);
}

// The unnamed pointer is ignored; the displayed area comes from window alone, which coord checks
// for null.
QV_EXPORT int qvio8_GDICoord(qvimage *source, int mode, int fieldmode, void *, const qvxywind *window, qvxy *point)
{
    return coord(source, mode, fieldmode, window, point, false);
}

QV_EXPORT int qvio8_GDICoord1(qvimage *source, int mode, int fieldmode, void *, const qvxywind *window, qvxy *point)
{
    return coord(source, mode, fieldmode, window, point, true);
}

// Swaps a cross of one display column and one row with the cursor image: covered pixels go to
// buffer 1, the cursor is drawn from buffer 0, and buffer 1 is then stored in the cursor image.
// Returns 0 without drawing when the position is outside, a negative status on failure, else the
// result of the last ioset.
QV_EXPORT int qvio8_vgacursor(qvabort *abort, qvimage *source, int mode, int fieldmode, qvimage *display,
                              qvxy *sourcepos, qvimage *cursor)
{
    QV_ABORT_START(abort);
    if (!valid(source) || !valid(display) || !valid(cursor) || !sourcepos) return QV_EARG;
    sizes z;
    if (compute_sizes(z, win_w(source), win_h(source), win_w(display), win_h(display), mode, fieldmode) < 0)
        return QV_EARG;
    // cursor_position converts in place, so a copy keeps the caller's source position unchanged.
    qvxy pos = *sourcepos;
    if (cursor_position(z, pos) != 1) return 0;

    const int np = display->data.pixies;
    const size_t p = static_cast<size_t>(display->facts.elemsize) * static_cast<size_t>(np);
    // Each buffer holds the column (dh pixels) followed by the row (dw pixels), with at least 4
    // bytes reserved per pixel. For 640 x 480 at 3 bytes that is 1120 * 4 = 4480 bytes.
    const size_t curb = (static_cast<size_t>(z.dw) + static_cast<size_t>(z.dh)) * (p > 4 ? p : 4);
    // Rounds the state's size up to a multiple of 64, where the first buffer starts; 1000 would
    // become 1024.
    const size_t head = (sizeof(qvio8_displaystate) + 63) & ~size_t{63};
    unsigned char *blk = static_cast<unsigned char *>(qvmallocz(head + 2 * curb));
    if (!blk) return QV_ENOMEM;
    state *s = &reinterpret_cast<qvio8_displaystate *>(blk)->s;
    // build_state is not used here, so the fields set below are the ones this function supplies to
    // the cursor routines.
    s->z = z;
    s->display = display;
    s->cx = pos.x;
    s->cy = pos.y;
    s->p = static_cast<int>(p);
    s->curbytes = curb;
    s->curbuf[0] = blk + head;
    s->curbuf[1] = blk + head + curb;
    const u32 dt = (static_cast<u32>(display->data.pixtype) & 0xFF) | QVIM_DT_LOW;
    int r = cursor_prepare(s, cursor, 2, display->data.colorhint, np, dt);
    if (r < 0) {
        qvfree(blk);
        return r;
    }
    unsigned char *a = s->curbuf[0], *b = s->curbuf[1];
    const u32 all = mask_of(np);
    const int cx = s->cx, cy = s->cy;
    int last = 0;
    if (cy > 0) {
        last = display->ioset(display, QVIM_SCAN_WRAP | QVIM_SCAN_Y, dt, all);
        if (last < 0) {
            qvfree(blk);
            return last;
        }
        display->ioread(display, 0, b, static_cast<u32>(cy), cx, 0);
        display->iorite(display, 0, a, static_cast<u32>(cy), cx, 0);
    }
    last = display->ioset(display, QVIM_SCAN_WRAP, dt, all);
    if (last < 0) {
        qvfree(blk);
        return last;
    }
    // The row's pixels lie behind the full column of dh pixels in both buffers.
    const size_t hoff = static_cast<size_t>(z.dh) * p;
    display->ioread(display, 0, b + hoff, static_cast<u32>(z.dw), 0, cy);
    display->iorite(display, 0, a + hoff, static_cast<u32>(z.dw), 0, cy);
    if (cy < z.dh - 1) {
        last = display->ioset(display, QVIM_SCAN_WRAP | QVIM_SCAN_Y, dt, all);
        if (last < 0) {
            qvfree(blk);
            return last;
        }
        const size_t off = static_cast<size_t>(cy + 1) * p;
        const u32 n = static_cast<u32>(z.dh - 1 - cy);
        display->ioread(display, 0, b + off, n, cx, cy + 1);
        display->iorite(display, 0, a + off, n, cx, cy + 1);
    }
    // Buffer B holds the covered pixels now: the cursor image keeps them.
    cursor_cleanup(s, 1);
    qvfree(blk);
    return last;
}

namespace {

// Resamples the waterfall's source line to dw pixels.
const u8 *waterfall_line(state *s, const u8 *line, int spx)
{
    const sizes &z = s->z;
    const uint64_t sw = static_cast<uint64_t>(z.sw), dw = static_cast<uint64_t>(z.dw);
    u8 *out = s->zoom;
    // These modes fit the whole line from sw to dw pixels in one kernel call, without the zoom
    // ratios.
    if (z.mode == 'b' || z.mode == 'n' || z.mode == 'o') {
        const bool lin = z.mode == 'b';
        if (spx == 1) {
            if (lin) npfpix1_linterp(line, out, sw, dw);
            else npfpix1_lintern(line, out, sw, dw);
        } else {
            // Interleaved components are resampled one at a time: with spx = 3, component 1 starts
            // at byte 1 and steps by 3.
            for (int c = 0; c < spx; ++c) {
                if (lin) npfpix1_linterp_n(line + c, out + c, spx, spx, sw, dw);
                else npfpix1_lintern_n(line + c, out + c, spx, spx, sw, dw);
            }
        }
        return out;
    }
    // Returning the input pointer itself tells the caller that no copy was made.
    if (z.mode == '1') return line;
    return zoom_line(s, line, spx);
}

void fill_stats(int32_t *stats, int first, int now, int taken)
{
    if (!stats) return;
    stats[0] = first;
    stats[1] = now;
    stats[2] = taken;
}

}  // namespace

QV_EXPORT int qvio8_vgawaterfall(qvabort *abort, int (*counter)(void *user), void *user, qvimage *source,
                                 qvimage *lut, int bits, int mode, int flags, int dir, qvimage *display, int every,
                                 void (*linecb)(void *data, qvimage *display, int dir, int every), void *data,
                                 int32_t *stats)
{
    QV_ABORT_START(abort);
    if (bits < 0 || bits > 8 || every < 1 || !valid(source) || !valid(display) || (lut && !valid(lut)) || !counter)
        return QV_EARG;
    const i32 H = win_h(display);
    if (every > H) return QV_EARG;
    state *s = nullptr;
    int r = build_state(&s, source, lut, bits, mode, flags, 0, display, 0);
    if (r < 0) return r;
    // Cuts the height to whole groups of lines: H = 100 and every = 8 give 96. The check above
    // ensures at least one group.
    s->z.dh = every * (H / every);
    qvimage *src = s->source;
    line_source ls;
    if ((r = view8(s, &src, true)) < 0 || (r = ls.open(src)) < 0) {
        free_state(s);
        return r;
    }
    const bool ask = abort && abort->f;
    const int first = counter(user);
    // Starting one below the current count lets the first wait end at once, so a line is drawn
    // without waiting for a change.
    int last = counter(user) - 1;
    int taken = 0, i = 0;
    const u32 dw = static_cast<u32>(s->z.dw);
    for (;;) {
        if (ask) {
            r = abort->f(abort, 0, 0);
            if (r != 0) {
                fill_stats(stats, first, counter(user), taken);
                ls.done();
                free_state(s);
                return r;
            }
        }
        // Polls without sleeping. The test is for any difference, so a count jumping from 5 to 8
        // yields one line and raises taken by one. An abort here ends just the wait; the return is
        // at the top of the loop.
        while (counter(user) == last)
            if (ask && abort->f(abort, 0, 0) != 0) break;
        last = counter(user);
        ++taken;
        u32 f = 0;
        const u8 *line = ls.get(0, s->z.sw, &f);
        const u8 *out = waterfall_line(s, line, ls.spx);
        // A resampled line lives in s->zoom, so the source line can be released early and the
        // writer may modify the buffer. done is called again after the writer and has to accept
        // that.
        if (out != line) {
            ls.done();
            f = kLineChangeable | kLineBuffer;
        }
        const int h = dir == 0 ? every - 1 - i : s->z.dh - every + i;
        s->writer(s, out, f, h);
        ls.done();
        if (linecb) {
            // The callback runs once per full group, and the line-by-line scrolling below is
            // skipped.
            if (++i == every) {
                linecb(data, display, dir, every);
                i = 0;
            }
            continue;
        }
        u8 *buf = s->scratch;
        if (dir == 0) {
            for (int n = H - 2; n >= 0; --n) {
                display->ioread(display, 0, buf, dw, 0, n);
                display->iorite(display, 0, buf, dw, 0, n + 1);
            }
        } else {
            // Moving up needs the opposite order, from the top, for the same reason.
            for (int j = 1; j < H; ++j) {
                display->ioread(display, 0, buf, dw, 0, j);
                display->iorite(display, 0, buf, dw, 0, j - 1);
            }
        }
    }
}
