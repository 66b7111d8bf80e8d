// i2toned: ordered-dither halftone stage. Each input byte v at raster position
// (line, column) becomes 255 when v exceeds the threshold of the dither mode at
// that position, else 0. The position lives in the state, so the pattern stays
// aligned to the raster however the input is cut into pieces.
#include "qv_halftone.h"

#include "primitives/element_types.hpp"
#include "primitives/stage_cursor.hpp"

namespace qv {
namespace {

// Four times the 8x8 Bayer index matrix, [line & 7][column & 7].
constexpr u8 dither8[8][8] = {
    {0, 128, 32, 160, 8, 136, 40, 168},   {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152}, {240, 112, 208, 80, 248, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},  {204, 76, 236, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148}, {252, 124, 220, 92, 244, 116, 212, 84},
};
// Sixteen times the 4x4 Bayer index matrix, [line & 3][column & 3].
constexpr u8 dither4[4][4] = {
    {0, 128, 32, 160}, {192, 64, 224, 96}, {48, 176, 16, 144}, {240, 112, 208, 80}};
// Four thresholds, by line (mode 2) or by column (mode 3).
constexpr u8 rdither4[4] = {0, 80, 240, 160};

constexpr int dither_modes = 4;

struct dither_state {
    int32_t width, height, mode, column, line;
};

// Threshold row for one raster line: the thresholds of columns 0..7 (the pattern of
// every mode repeats after 8 columns).
inline void line_thresholds(int mode, int32_t line, u8 row[8])
{
    for (int c = 0; c < 8; ++c) {
        switch (mode) {
        case 0: row[c] = dither8[line & 7][c]; break;
        case 1: row[c] = dither4[line & 3][c & 3]; break;
        case 2: row[c] = rdither4[line & 3]; break;
        default: row[c] = rdither4[c & 3]; break;
        }
    }
}

}  // namespace
}  // namespace qv

using qv::u8;

// The mode indexes the threshold tables, so only the defined modes are accepted; a
// line must hold at least one byte (the column wraps at the width). The height is not
// used beyond being nonzero.
QV_EXPORT int i2toned_parmchk(const halftone_parms *p)
{
    return p && p->width > 0 && p->height != 0 && p->param >= 0 && p->param < qv::dither_modes;
}

QV_EXPORT int i2toned_stateinit(void **st, const halftone_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!i2toned_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<qv::dither_state>(
        qv::dither_state{p->width, p->height, p->param, 0, 0});
    if (!s) return QV_ENOMEM;
    *st = s;
    return QV_OK;
}

QV_EXPORT int i2toned_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto *s = static_cast<qv::dither_state *>(st);
    size_t n = qv::stage::available(in), room = qv::stage::available(out);
    if (n > room) n = room;
    const u8 *src = in->cur;
    u8 *dst = out->cur;
    size_t done = 0;
    while (done < n) {
        // One run to the end of the current raster line.
        size_t run = static_cast<size_t>(s->width - s->column);
        if (run > n - done) run = n - done;
        u8 row[8];
        qv::line_thresholds(s->mode, s->line, row);
        const unsigned c0 = static_cast<unsigned>(s->column);
        for (size_t i = 0; i < run; ++i)
            dst[done + i] = static_cast<u8>(src[done + i] > row[(c0 + i) & 7] ? 255 : 0);
        done += run;
        s->column += static_cast<int32_t>(run);
        if (s->column == s->width) {
            s->column = 0;
            // The line index only selects table rows: let it wrap without overflow.
            s->line = static_cast<int32_t>((static_cast<uint32_t>(s->line) + 1) & 0x7fffffff);
        }
    }
    qv::stage::advance(in, n);
    qv::stage::advance(out, n);
    return qv::stage::one_to_one_result(in);
}

QV_EXPORT void i2toned_statedone(void **st) { qv::stage::destroy_state<qv::dither_state>(st); }
