// i2tonep: clustered-dot ("screen") halftone stage.
//
// The raster is tiled with screen cells; in every cell as many pixels turn 255 as its
// brightness sum is worth (sum / 255, rounded), chosen among the cell's pixels by
// value and growth level. The stage keeps a ring of t input and t output lines (t the
// cell height): each band of cells is decided on the ring, then the band's oldest
// lines are emitted and the ring moves on. Input and output may come and go in pieces
// of any size; the state machine remembers where it stopped.
#include "qv_halftone.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "primitives/element_types.hpp"
#include "primitives/halftone_dot_cell.hpp"
#include "primitives/stage_cursor.hpp"

namespace qv {
namespace {

using halftone::dot_cell;
using halftone::dot_point;

constexpr int32_t min_cell = 6, max_cell = 128, max_rows = 64;

enum dot_step : int32_t { start_band = 0, fill = 1, cells = 2, band_count = 3, emit = 4 };

struct dot_state {
    int32_t width = 0, height = 0, size = 0;
    dot_cell cell;
    int32_t step = start_band;
    int32_t fill_pos = 0;      // bytes of the line being filled
    u8 *in_rows[max_rows] = {};  // ring of input lines, row 0 the oldest
    u8 *out_rows[max_rows] = {};  // ring of output lines
    int32_t in_line = 0;       // ring row filled next; the ring is full at t
    int32_t lines_left = 0;    // lines of the band still to emit
    int32_t out_line = 0;      // raster line of output row 0 (negative: above the image)
    int32_t emit_pos = 0;      // bytes of output row 0 already written
    int32_t band_offset = 0;
    block<u64> keys;           // per-cell sort keys

    ~dot_state()
    {
        for (int32_t i = 0; i < max_rows; ++i) {
            if (in_rows[i]) qvfreef16(in_rows[i]);
            if (out_rows[i]) qvfreef16(out_rows[i]);
        }
    }
};

u8 *zeroed_line(size_t n)
{
    void *m = qvmallocf16(n);
    if (m) std::memset(m, 0, n);
    return static_cast<u8 *>(m);
}

// Decides one band: every cell along the ring sets its brightest-ranked pixels to 255
// in the output ring.
void run_cells(dot_state &s)
{
    const dot_cell &c = s.cell;
    const dot_point *pts = c.points.get();
    u64 *keys = s.keys.get();
    const int64_t w = s.width;
    s.band_offset = (s.band_offset + c.band_shift) % c.shift_mod;
    for (int64_t cx = int64_t{s.band_offset} - c.r; cx < w + c.r; cx += c.x_step) {
        int64_t sum = 0;
        int32_t counted = 0;
        for (int32_t i = 0; i < c.n; ++i) {
            const int64_t col = cx + pts[i].x;
            if (col < 0 || col >= w) continue;
            const int32_t v = s.in_rows[pts[i].y][col];
            sum += v;
            // Key v*16 - level (-4080..4080), larger first; among equal keys the
            // earlier point first.
            const u64 key = static_cast<u64>(v * 16 - pts[i].level + 8192);
            keys[counted++] = (key << 16) | static_cast<u64>(0xFFFF - i);
        }
        int64_t n = (sum + 127) / 255;
        if (c.n > 29) {
            if (n == 0 && sum != 0) n = 1;
            if (n == counted && sum != n * 255) n -= 1;
        }
        if (n <= 0) continue;
        if (n < counted) std::nth_element(keys, keys + n, keys + counted, std::greater<u64>());
        for (int64_t k = 0; k < n; ++k) {
            const dot_point &p = pts[0xFFFF - static_cast<int32_t>(keys[k] & 0xFFFF)];
            s.out_rows[p.y][cx + p.x] = 255;
        }
    }
}

// Emits nothing more and moves the ring by one line.
void rotate_rings(dot_state &s)
{
    const int32_t t = s.cell.t;
    std::memset(s.out_rows[0], 0, static_cast<size_t>(s.width));
    u8 *in0 = s.in_rows[0], *out0 = s.out_rows[0];
    for (int32_t i = 1; i < t; ++i) {
        s.in_rows[i - 1] = s.in_rows[i];
        s.out_rows[i - 1] = s.out_rows[i];
    }
    s.in_rows[t - 1] = in0;
    s.out_rows[t - 1] = out0;
    s.out_line += 1;
    if (s.in_line > 0) s.in_line -= 1;
}

int encode(dot_state &s, stage_cursor *in, stage_cursor *out)
{
    const int32_t t = s.cell.t;
    const size_t w = static_cast<size_t>(s.width);
    for (;;) {
        switch (s.step) {
        case start_band:
            s.fill_pos = 0;
            s.step = fill;
            [[fallthrough]];
        case fill:
            // Once every line is out, further input is consumed without output.
            if (s.out_line >= s.height) {
                stage::skip_bytes(in, stage::available(in));
                return stage::final_input(in) ? 1 : 0;
            }
            while (s.in_line < t) {
                s.fill_pos += static_cast<int32_t>(stage::read_bytes(
                    in, s.in_rows[s.in_line] + s.fill_pos, w - static_cast<size_t>(s.fill_pos)));
                if (static_cast<size_t>(s.fill_pos) == w) {
                    s.in_line += 1;
                    s.fill_pos = 0;
                    continue;
                }
                if (!stage::final_input(in)) return 0;
                break;  // the input is finished: the band works on the rows as they are
            }
            s.step = cells;
            [[fallthrough]];
        case cells:
            run_cells(s);
            s.step = band_count;
            [[fallthrough]];
        case band_count:
            s.lines_left = s.cell.band_lines;
            s.emit_pos = 0;
            s.step = emit;
            [[fallthrough]];
        case emit:
            while (s.lines_left > 0 && s.out_line < s.height) {
                if (s.out_line >= 0) {
                    s.emit_pos += static_cast<int32_t>(stage::write_bytes(
                        out, s.out_rows[0] + s.emit_pos, w - static_cast<size_t>(s.emit_pos)));
                    if (static_cast<size_t>(s.emit_pos) < w) return 0;
                }
                rotate_rings(s);
                s.emit_pos = 0;
                s.lines_left -= 1;
            }
            s.step = start_band;
            break;
        default:
            return QV_ESTATE;
        }
    }
}

}  // namespace
}  // namespace qv

using qv::i64;

// Lines must hold at least one byte and the raster at least one line; the cell size
// is 6..128.
QV_EXPORT int i2tonep_parmchk(const halftone_parms *p)
{
    return p && p->width > 0 && p->height > 0 && p->param >= qv::min_cell && p->param <= qv::max_cell;
}

QV_EXPORT int i2tonep_stateinit(void **st, const halftone_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!i2tonep_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<qv::dot_state>();
    if (!s) return QV_ENOMEM;
    void *held = s;
    s->width = p->width;
    s->height = p->height;
    s->size = p->param;
    bool ok = qv::halftone::build_dot_cell(p->param, s->cell) &&
              s->keys.allocate(static_cast<size_t>(s->cell.n));
    const size_t w = static_cast<size_t>(p->width);
    for (int32_t i = 0; ok && i < s->cell.t; ++i) {
        s->in_rows[i] = qv::zeroed_line(w);
        s->out_rows[i] = qv::zeroed_line(w);
        ok = s->in_rows[i] && s->out_rows[i];
    }
    if (!ok) {
        qv::stage::destroy_state<qv::dot_state>(&held);
        return QV_ENOMEM;
    }
    s->in_line = s->cell.t - 1;
    s->out_line = 1 - s->cell.t;
    *st = s;
    return QV_OK;
}

QV_EXPORT int i2tonep_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    return qv::encode(*static_cast<qv::dot_state *>(st), in, out);
}

QV_EXPORT void i2tonep_statedone(void **st) { qv::stage::destroy_state<qv::dot_state>(st); }

QV_EXPORT int i2tonep_config(const halftone_parms *p, int32_t *out)
{
    if (!out || !i2tonep_parmchk(p)) return QV_EARG;
    const qv::halftone::dot_geometry g = qv::halftone::dot_cell_geometry(p->param);
    if (g.s & 1) {
        out[0] = g.r + 1;
        out[1] = g.r;
    } else if (g.t & 1) {
        out[0] = g.r;
        out[1] = g.r;
    } else {
        out[0] = g.r;
        out[1] = g.r + 1;
    }
    return QV_OK;
}
