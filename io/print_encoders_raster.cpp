// Printer encoders for raster printers: HP PCL raster graphics (iprthp), the raster
// records of the IBM 4019 laser printer (iprtibml) and 8-pin bit-image bands of Epson
// and IBM graphics dot-matrix printers (iprtibm). Input: one byte a pixel, whole lines.
#include <algorithm>
#include <cstdio>

#include "qv_bits.h"
#include "qv_print.h"
#include "io/print_stage_kit.hpp"

namespace qv::print {
namespace {

using u8 = uint8_t;
using u64 = uint64_t;

constexpr u8 ESC = 0x1B;
constexpr u8 FF = 0x0C;

// Common checks of the encoders' parameters: a page of at least one dot and margins
// that are not negative.
bool page_ok(const printer_parms *p)
{
    return p && p->width > 0 && p->height > 0 && p->left >= 0 && p->top >= 0;
}

// Packs a line of width pixels to one bit a pixel where it lies: a dot (bit 1) for
// values below 128, first pixel in the most significant bit.
void pack_line(u8 *line, size_t width)
{
    for (size_t i = 0; i < width; ++i) line[i] = static_cast<u8>(line[i] + 0x80);
    npfbit8_stuff(line, line, width, 1, 1);
}

// State shared by the two laser encoders: opening, a packed line at a time, closing.
struct laser_state {
    printer_parms p{};
    u64 left = 0, top = 0;  // margins in printer units
    int step = 0;           // 0 open, 1 sending opening, 2 next line, 3 head, 4 data, 5 closing, 6 done
    pending out;
    bool packed = false;    // the line at the input's cursor is packed already
    size_t cmdlen = 0;
    u8 cmd[256] = {};
};

using build_fn = size_t (*)(laser_state &s, u8 *buf);

// The loop of both laser encoders; the builders write the opening, a line head and
// the closing into the command buffer.
int laser_encode(laser_state &s, stage_cursor *in, stage_cursor *out, build_fn opening, build_fn head,
                 build_fn closing)
{
    const size_t w = static_cast<size_t>(s.p.width), nb = (w + 7) / 8;
    if (!whole_lines(in, w)) return QV_EARG;
    for (;;) {
        switch (s.step) {
        case 0:
            s.out.set(s.cmd, opening(s, s.cmd));
            s.step = 1;
            break;
        case 1:
        case 5:
            if (!s.out.flush(out)) return 0;
            if (s.step == 5) {
                s.step = 6;
                return 1;
            }
            s.step = 2;
            break;
        case 2:
            if (!qv::stage::available(in)) {
                if (!qv::stage::final_input(in)) return 0;
                s.out.set(s.cmd, closing(s, s.cmd));
                s.step = 5;
                break;
            }
            if (qv::stage::available(in) < w) return QV_EARG;
            if (!s.packed) {
                pack_line(in->cur, w);
                s.packed = true;
            }
            s.out.set(s.cmd, head(s, s.cmd));
            s.step = 3;
            break;
        case 3:
            if (!s.out.flush(out)) return 0;
            s.out.set(in->cur, nb);
            s.step = 4;
            break;
        case 4:
            // The packed bytes are sent from the input; it advances past the line only
            // once they are all out, so a full output never loses or repacks them.
            if (!s.out.flush(out)) return 0;
            qv::stage::advance(in, w);
            s.packed = false;
            s.step = 2;
            break;
        default:
            return 1;
        }
    }
}

// Margin in dots to printer units of 1/unit inch, rounded.
u64 to_units(int32_t v, int32_t dpi, u64 unit)
{
    const u64 r = static_cast<u64>(static_cast<uint32_t>(dpi));
    return (static_cast<u64>(static_cast<uint32_t>(v)) * unit + r / 2) / r;
}

// ---- HP PCL ---------------------------------------------------------------------

size_t hp_opening(laser_state &s, u8 *b)
{
    char *t = reinterpret_cast<char *>(b);
    size_t n = 0, room = sizeof s.cmd;
    auto add = [&](int k) { n += static_cast<size_t>(k > 0 ? k : 0); };
    if (s.p.copies != 0) add(std::snprintf(t + n, room - n, "\33&l%dX", s.p.copies));
    add(std::snprintf(t + n, room - n, "\33&l%dO", s.p.word8.i ? 1 : 0));
    add(std::snprintf(t + n, room - n, "\33&f0S"));
    add(std::snprintf(t + n, room - n, "\33*p+%lluX", static_cast<unsigned long long>(s.left)));
    add(std::snprintf(t + n, room - n, "\33*p+%lluY", static_cast<unsigned long long>(s.top)));
    add(std::snprintf(t + n, room - n, "\33*r0F"));
    add(std::snprintf(t + n, room - n, "\33*t%dR", s.p.word7.i));
    add(std::snprintf(t + n, room - n, "\33*r1A"));
    return n;
}
size_t hp_head(laser_state &s, u8 *b)
{
    const unsigned long long nb = (static_cast<u64>(s.p.width) + 7) / 8;
    int k = std::snprintf(reinterpret_cast<char *>(b), sizeof s.cmd, "\33*b%lluW", nb);
    return static_cast<size_t>(k);
}
size_t hp_closing(laser_state &s, u8 *b)
{
    static const u8 tail[] = {ESC, '*', 'r', 'B', ESC, '*', 'r', '3', 'F', ESC, '&', 'f', '1', 'S'};
    std::memcpy(b, tail, sizeof tail);
    size_t n = sizeof tail;
    if (s.p.formfeed) b[n++] = FF;
    return n;
}

bool hp_resolution_ok(int32_t dpi, int32_t models)
{
    switch (dpi) {
    case 75: case 100: case 150: case 300: return true;
    case 200: case 600: return (models & (QVPRINT_HPLJ4 | QVPRINT_HPLJ4000)) != 0;
    case 1200: return (models & QVPRINT_HPLJ4000) != 0;
    default: return false;
    }
}

// ---- IBM 4019 -------------------------------------------------------------------

constexpr u64 ibm_record_max = 65535;

size_t ibml_opening(laser_state &s, u8 *b)
{
    size_t n = 0;
    b[n++] = ESC;
    b[n++] = s.p.word8.i ? 'l' : 'k';
    if (s.p.copies != 0) {
        const u8 c[] = {ESC, '[', 'F', 5, 0, 0, 0, 0, 0, static_cast<u8>(s.p.copies)};
        std::memcpy(b + n, c, sizeof c);
        n += sizeof c;
    }
    const u8 j[] = {ESC, '[', 'j', 1, 0, 0, ESC, '[', 'Q', 6, 0, 1, 3};
    std::memcpy(b + n, j, sizeof j);
    n += sizeof j;
    put_be16(b + n, static_cast<uint32_t>(s.left));
    put_be16(b + n + 2, static_cast<uint32_t>(s.top));
    return n + 4;
}
size_t ibml_head(laser_state &s, u8 *b)
{
    const uint32_t nb = (static_cast<uint32_t>(s.p.width) + 7) / 8 + 9;
    b[0] = ESC;
    b[1] = '[';
    b[2] = 'h';
    put_le16(b + 3, nb);
    b[5] = 8;
    put_be16(b + 6, static_cast<uint32_t>(s.p.word7.i));
    put_be16(b + 8, static_cast<uint32_t>(s.p.word7.i));
    b[10] = b[11] = b[12] = b[13] = 0;
    return 14;
}
size_t ibml_closing(laser_state &s, u8 *b)
{
    const u8 tail[] = {ESC, '[', 'j', 1, 0, 3};
    std::memcpy(b, tail, sizeof tail);
    size_t n = sizeof tail;
    if (s.p.formfeed) b[n++] = FF;
    return n;
}

// ---- Epson / IBM graphics -------------------------------------------------------

struct dotmatrix_state {
    printer_parms p{};
    int step = 0;        // 0 top margin, 1 sending a feed, 2 band rows, 3 band head+data, 4 band feed, 5 closing, 6 done
    int32_t remaining = 0;  // top margin still to feed
    pending out;
    u8 cmd[32] = {};
    block<u8> band;      // left + width bytes
    size_t col = 0;      // pixel within the row
    int row = 0;         // row within the band
    bool started = false;   // a pixel of the band has been read
};

size_t line_feed(const dotmatrix_state &s, u8 *b, int n)
{
    size_t k = 0;
    b[k++] = ESC;
    b[k++] = 'A';
    b[k++] = static_cast<u8>(n);
    if (s.p.word7.i == 0) {
        b[k++] = ESC;
        b[k++] = '2';
    }
    b[k++] = 0x0A;
    return k;
}

}  // namespace
}  // namespace qv::print

using namespace qv::print;

// ---- HP PCL ---------------------------------------------------------------------

QV_EXPORT int iprthp_parmchk(const printer_parms *p)
{
    return page_ok(p) && hp_resolution_ok(p->word7.i, p->word9.i & 0xFF);
}

QV_EXPORT int iprthp_stateinit(void **st, const printer_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!iprthp_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<laser_state>();
    if (!s) return QV_ENOMEM;
    s->p = *p;
    s->left = to_units(p->left, p->word7.i, 300);
    s->top = to_units(p->top, p->word7.i, 300);
    *st = s;
    return QV_OK;
}

QV_EXPORT int iprthp_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    return laser_encode(*static_cast<laser_state *>(st), in, out, hp_opening, hp_head, hp_closing);
}

QV_EXPORT void iprthp_statedone(void **st) { qv::stage::destroy_state<laser_state>(st); }

// ---- IBM 4019 -------------------------------------------------------------------

QV_EXPORT int iprtibml_parmchk(const printer_parms *p)
{
    if (!page_ok(p)) return 0;
    const int32_t r = p->word7.i;
    if (r != 75 && r != 100 && r != 150 && r != 300) return 0;
    // Record length and margins are 16-bit fields.
    return (static_cast<u64>(p->width) + 7) / 8 + 9 <= ibm_record_max &&
           to_units(p->left, r, 720) <= ibm_record_max && to_units(p->top, r, 720) <= ibm_record_max;
}

QV_EXPORT int iprtibml_stateinit(void **st, const printer_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!iprtibml_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<laser_state>();
    if (!s) return QV_ENOMEM;
    s->p = *p;
    s->left = to_units(p->left, p->word7.i, 720);
    s->top = to_units(p->top, p->word7.i, 720);
    *st = s;
    return QV_OK;
}

QV_EXPORT int iprtibml_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    return laser_encode(*static_cast<laser_state *>(st), in, out, ibml_opening, ibml_head, ibml_closing);
}

QV_EXPORT void iprtibml_statedone(void **st) { qv::stage::destroy_state<laser_state>(st); }

// ---- Epson / IBM graphics -------------------------------------------------------

QV_EXPORT int iprtibm_parmchk(const printer_parms *p)
{
    // The band length goes out as a 16-bit count.
    return page_ok(p) && static_cast<u64>(p->left) + static_cast<u64>(p->width) <= 65535;
}

QV_EXPORT int iprtibm_stateinit(void **st, const printer_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!iprtibm_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<dotmatrix_state>();
    if (!s) return QV_ENOMEM;
    s->p = *p;
    s->remaining = p->top;
    if (!s->band.allocate(static_cast<size_t>(p->left) + static_cast<size_t>(p->width), true)) {
        void *h = s;
        qv::stage::destroy_state<dotmatrix_state>(&h);
        return QV_ENOMEM;
    }
    *st = s;
    return QV_OK;
}

QV_EXPORT int iprtibm_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto &s = *static_cast<dotmatrix_state *>(st);
    const size_t w = static_cast<size_t>(s.p.width), left = static_cast<size_t>(s.p.left), n = left + w;
    for (;;) {
        switch (s.step) {
        case 0:  // top margin in feeds of at most 36
            if (s.remaining <= 0) {
                s.step = 2;
                break;
            }
            {
                const int k = s.remaining < 36 ? s.remaining : 36;
                s.remaining -= k;
                s.out.set(s.cmd, line_feed(s, s.cmd, k));
            }
            s.step = 1;
            break;
        case 1:
            if (!s.out.flush(out)) return 0;
            s.step = 0;
            break;
        case 2: {  // rows of the band
            u8 *band = s.band.get() + left;
            const u8 bit = static_cast<u8>(0x80 >> s.row);
            while (s.row < 8) {
                const size_t avail = qv::stage::available(in);
                if (!avail) break;
                const size_t k = std::min(avail, w - s.col);
                const u8 *px = in->cur;
                for (size_t i = 0; i < k; ++i)
                    if (px[i] == 0) band[s.col + i] |= bit;
                qv::stage::advance(in, k);
                s.started = true;
                s.col += k;
                if (s.col == w) {
                    s.col = 0;
                    ++s.row;
                }
                break;  // the bit changes with the row: recompute it
            }
            if (s.row < 8 && !qv::stage::available(in)) {
                if (!qv::stage::final_input(in)) return 0;
                if (!s.started) {
                    s.out.set(s.cmd, 0);
                    if (s.p.formfeed) {
                        s.cmd[0] = FF;
                        s.out.set(s.cmd, 1);
                    }
                    s.step = 5;
                    break;
                }
            } else if (s.row < 8) {
                break;
            }
            s.cmd[0] = ESC;
            s.cmd[1] = 'L';
            put_le16(s.cmd + 2, static_cast<uint32_t>(n));
            s.out.set(s.cmd, 4);
            s.step = 3;
            break;
        }
        case 3:
            if (!s.out.flush(out)) return 0;
            s.out.set(s.band.get(), n);
            s.step = 7;
            break;
        case 7:
            if (!s.out.flush(out)) return 0;
            s.out.set(s.cmd, line_feed(s, s.cmd, 8));
            s.step = 4;
            break;
        case 4:
            if (!s.out.flush(out)) return 0;
            std::memset(s.band.get(), 0, n);
            s.row = 0;
            s.col = 0;
            s.started = false;
            s.step = 2;
            break;
        case 5:
            if (!s.out.flush(out)) return 0;
            s.step = 6;
            return 1;
        default:
            return 1;
        }
    }
}

QV_EXPORT void iprtibm_statedone(void **st) { qv::stage::destroy_state<dotmatrix_state>(st); }
