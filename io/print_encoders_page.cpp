// Printer encoders for page devices: Encapsulated PostScript drawing the image from
// hexadecimal data (iprtps), the raster stream of a CCPM device (iprtccpm) and the
// stream of an Alden recorder (iprtalden). Input: one byte a pixel.
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "qv_print.h"
#include "io/print_stage_kit.hpp"
#include "primitives/c_numbers.hpp"

namespace qv::print {
namespace {

using u8 = uint8_t;
using u64 = uint64_t;

// Three encoders turn one-byte-a-pixel image lines into a device stream, each as a step machine
// that can stop anywhere and resume. Stateinit checks the parameters and copies them into a state,
// encode is then called repeatedly with input and output cursors, and statedone destroys the
// state. Encode returns 0 when the output cannot take what is waiting or when input has run out
// but is not final, and 1 once the closing is out. Everything half done (step, column, collected
// bits, unsent bytes) therefore lives in the state, not in locals. The PostScript and CCPM
// encoders pack pixels into bits with opposite polarity, while the Alden encoder copies bytes
// unchanged.
constexpr u8 ESC = 0x1B;
constexpr char hex_digits[] = "0123456789ABCDEF";

// ---- PostScript -----------------------------------------------------------------

struct ps_state {
    printer_parms p{};
    int step = 0;             // 0 opening, 1 sending it, 2 data, 3 closing built, 4 sending it, 5 done
    pending out;
    // One buffer serves the opening, the data and the closing in turn, so it is refilled only
    // after the previous piece has been flushed.
    char text[1024] = {};
    size_t per_line = 0;      // items (bytes) per text line
    size_t items = 0;         // items in the current text line
    bool onebit = false;
    // Kept apart from items because a text line of 8 bytes covers 64 pixels, while an image line
    // can end anywhere inside it.
    size_t col = 0;           // 1-bit: pixels of the current image line consumed
    int nbits = 0;            // 1-bit: bits collected
    unsigned acc = 0;         // 1-bit: the byte being collected
};

// Placement of the picture in points: translation and scale (a 0 cm size draws a
// point a pixel).
struct ps_frame {
    double tx, ty, sx, sy;
};
// Centimetres become points at 72 to the inch, so 2.54 cm gives 72. The parameter check and the
// opening both call this, so the range that was checked is the range that is printed.
ps_frame ps_placement(const printer_parms &p)
{
    auto pts = [](float cm) { return static_cast<double>(72.0f * cm) / 2.54; };
    ps_frame f;
    f.tx = pts(p.word9.f);
    f.ty = pts(p.word10);
    f.sx = p.word7.f == 0 ? static_cast<double>(p.width) : pts(p.word7.f);
    f.sy = p.word8.f == 0 ? static_cast<double>(p.height) : pts(p.word8.f);
    return f;
}

size_t ps_opening(ps_state &s)
{
    const ps_frame f = ps_placement(s.p);
    // The bounding box is the drawn rectangle rounded outwards.
    const int llx = static_cast<int>(std::floor(f.tx)), lly = static_cast<int>(std::floor(f.ty));
    // The casts to int rely on iprtps_parmchk having bounded both sums. With tx 10.2 and sx 100.5
    // the box runs from 10 to 111, so partly covered points stay inside it.
    const int urx = static_cast<int>(std::ceil(f.tx + f.sx)), ury = static_cast<int>(std::ceil(f.ty + f.sy));
    const int w = s.p.width, h = s.p.height;
    // In the C locale: PostScript numbers take a decimal point.
    int n = c_snprintf(s.text, sizeof s.text,
                       "%%!PS-Adobe-2.0 EPSF-1.2\n"
                       "%%%%BoundingBox: %d %d %d %d\n"
                       "%%%%EndComments\n"
                       "/ld {load def} bind def\n"
                       "/s /stroke ld /f /fill ld /m /moveto ld /l /lineto ld /c /curveto ld\n"
                       "/rgb {255 div 3 1 roll 255 div 3 1 roll 255 div 3 1 roll setrgbcolor} def\n"
                       "%f %f translate\n"
                       "%f %f scale\n"
                       "/picstr 2 string def\n"
                       "%d %d %d [%d 0 0 %d 0 %d] {currentfile picstr readhexstring pop} image\n",
                       llx, lly, urx, ury, f.tx, f.ty, f.sx, f.sy, w, h, s.onebit ? 1 : 8, w, -h, h);
    // The image matrix [w 0 0 -h 0 h] flips the vertical axis, because PostScript counts upwards
    // while the first input line is the top one. readhexstring skips characters that are not hex
    // digits, which lets the data carry line breaks freely.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

inline void put_hex(char *t, size_t &n, unsigned v)
{
    t[n++] = hex_digits[(v >> 4) & 15];
    t[n++] = hex_digits[v & 15];
}

// Converts input into text lines while the text buffer has room; returns the text size.
size_t ps_data(ps_state &s, stage_cursor *in)
{
    // Running out of input or room in the middle of a line is normal: items, col, nbits and acc
    // carry the position over to the next call. The result may be 0 even though pixels were
    // consumed, when fewer than 8 bits have been collected.
    char *t = s.text;
    size_t n = 0;
    // The loops test n before adding at most 3 characters, two digits and a line end, so starting
    // from 1019 they stop at 1022.
    const size_t room = sizeof s.text - 4;  // an item and its line end always fit
    const size_t w = static_cast<size_t>(s.p.width);
    if (!s.onebit) {
        while (n < room && qv::stage::available(in)) {
            put_hex(t, n, *in->cur);
            qv::stage::advance(in, 1);
            // No check for the end of the image line is needed here, since per_line divides the
            // width and both ends coincide.
            if (++s.items == s.per_line) {
                t[n++] = '\n';
                s.items = 0;
            }
        }
        return n;
    }
    while (n < room && qv::stage::available(in)) {
        // A set bit is white in a one-bit PostScript gray image, so the bright half from 128 up
        // gives 1.
        s.acc = (s.acc << 1) | (*in->cur >= 128 ? 1u : 0u);
        qv::stage::advance(in, 1);
        ++s.nbits;
        ++s.col;
        const bool line_end = s.col == w;
        if (s.nbits == 8 || line_end) {
            // PostScript starts each image row on a byte boundary, so a short last byte is moved
            // up to the high bits. At width 10 the second byte holds 2 pixels, shifted left by 6.
            put_hex(t, n, (s.acc << (8 - s.nbits)) & 0xFF);
            s.acc = 0;
            s.nbits = 0;
            if (++s.items == s.per_line || line_end) {
                t[n++] = '\n';
                s.items = 0;
            }
        }
        if (line_end) s.col = 0;
    }
    return n;
}

// The end of the data when the input ends inside a byte or a text line.
size_t ps_data_end(ps_state &s)
{
    size_t n = 0;
    if (s.nbits > 0) {
        put_hex(s.text, n, (s.acc << (8 - s.nbits)) & 0xFF);
        s.nbits = 0;
        s.acc = 0;
        // The padded byte counts as an open text line, which makes the test below add the line
        // end.
        s.items = 1;
    }
    if (s.items > 0) s.text[n++] = '\n';
    s.items = 0;
    return n;
}

// ---- CCPM -----------------------------------------------------------------------

struct ccpm_state {
    printer_parms p{};
    int step = 0;          // 0 opening, 1 blank lines, 2 line start, 3 head, 4 pixels, 5 closing, 6 done
    pending out;
    u8 cmd[12] = {};
    int32_t blank = 0;     // landscape top margin lines still to send
    // Margins are sent in whole bytes; these 0 to 7 remaining bits are put in front of the pixels
    // of every line.
    int lb = 0;            // bit offset of the left margin
    bool landscape = false;
    size_t col = 0;        // pixels of the line taken
    int nbits = 0;         // bits in acc
    unsigned acc = 0;
    // Set while a finished byte waits for room in the output; no further pixel is read until it
    // has gone.
    bool have_byte = false;
    u8 byte = 0;
};

}  // namespace
}  // namespace qv::print

using namespace qv::print;

// ---- PostScript -----------------------------------------------------------------

QV_EXPORT int iprtps_parmchk(const printer_parms *p)
{
    // Also called by iprtps_stateinit, so encode can rely on a width and height of at least 1.
    if (!p || p->width <= 0 || p->height <= 0) return 0;
    // Sizes and margins in cm: finite, not negative, and a placement that fits the
    // integer bounding box.
    for (float v : {p->word7.f, p->word8.f, p->word9.f, p->word10})
        if (!std::isfinite(v) || v < 0) return 0;
    const ps_frame f = ps_placement(*p);
    // Very large sizes that overflow to infinity in the conversion fail these comparisons too, so
    // they are refused before any cast to int.
    return f.tx + f.sx < 2147483647.0 && f.ty + f.sy < 2147483647.0;
}

QV_EXPORT int iprtps_stateinit(void **st, const printer_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!iprtps_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<ps_state>();
    if (!s) return QV_ENOMEM;
    s->p = *p;
    // Only the value 1 selects one-bit output; any other value sends 8 bits a pixel.
    s->onebit = p->word11 == 1;
    if (s->onebit) {
        s->per_line = 8;
    } else {
        s->per_line = 1;
        // Takes the largest of these counts that divides the width, so that text lines end where
        // image lines end. Width 100 gives 4, and an odd width keeps 1 byte a line.
        for (size_t k : {32, 16, 8, 4, 2})
            if (static_cast<size_t>(p->width) % k == 0) {
                s->per_line = k;
                break;
            }
    }
    *st = s;
    return QV_OK;
}

QV_EXPORT int iprtps_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto &s = *static_cast<ps_state *>(st);
    if (!whole_lines(in, static_cast<u64>(s.p.width))) return QV_EARG;
    for (;;) {
        switch (s.step) {
        case 0:
            s.out.set(reinterpret_cast<const u8 *>(s.text), ps_opening(s));
            s.step = 1;
            break;
        case 1:
            if (!s.out.flush(out)) return 0;
            s.step = 2;
            break;
        case 2:
            // The previous piece must be out before ps_data or the closing overwrites the text
            // buffer.
            if (!s.out.flush(out)) return 0;
            if (qv::stage::available(in)) {
                s.out.set(reinterpret_cast<const u8 *>(s.text), ps_data(s, in));
                break;
            }
            if (!qv::stage::final_input(in)) return 0;
            {
                size_t n = ps_data_end(s);
                // The closing is appended after whatever ps_data_end wrote at the start of the
                // buffer. The character 4 is Control-D, the end-of-job mark on PostScript serial
                // links.
                int k = std::snprintf(s.text + n, sizeof s.text - n, "showpage\n%c\n", 4);
                s.out.set(reinterpret_cast<const u8 *>(s.text), n + static_cast<size_t>(k > 0 ? k : 0));
            }
            s.step = 3;
            break;
        case 3:
            if (!s.out.flush(out)) return 0;
            // The step moves on before returning, so a later call that passes the checks above
            // falls into default and reports 1 again without sending the closing twice.
            s.step = 4;
            return 1;
        default:
            return 1;
        }
    }
}

QV_EXPORT void iprtps_statedone(void **st) { qv::stage::destroy_state<ps_state>(st); }

// ---- CCPM -----------------------------------------------------------------------

QV_EXPORT int iprtccpm_parmchk(const printer_parms *p)
{
    if (!p || p->width <= 0 || p->height <= 0 || p->left < 0 || p->top < 0) return 0;
    // Top margin, left margin in bytes and the line length are 16-bit fields.
    const u64 m = (static_cast<u64>(p->left % 8) + static_cast<u64>(p->width) + 7) / 8;
    return p->top <= 65535 && p->left / 8 <= 65535 && m + 8 <= 65535;
}

QV_EXPORT int iprtccpm_stateinit(void **st, const printer_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!iprtccpm_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<ccpm_state>();
    if (!s) return QV_ENOMEM;
    s->p = *p;
    s->lb = p->left % 8;
    s->landscape = p->word7.i != 0;
    *st = s;
    return QV_OK;
}

QV_EXPORT int iprtccpm_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto &s = *static_cast<ccpm_state *>(st);
    const size_t w = static_cast<size_t>(s.p.width);
    // Bytes holding the bit offset and the pixels of a line, rounded up. With left 19 and width
    // 100, lb is 3 and m is 13: 103 bits used and one bit of padding.
    const uint32_t m = static_cast<uint32_t>((static_cast<u64>(s.lb) + w + 7) / 8);
    for (;;) {
        switch (s.step) {
        case 0:
            s.cmd[0] = 0x02;
            s.cmd[1] = s.landscape ? 'L' : 'P';
            s.cmd[2] = ESC;
            s.cmd[3] = 'O';
            // Portrait leaves the top margin to this field; landscape sends 0 here and feeds the
            // margin as blank lines in step 1. The left margin goes out in whole bytes, its
            // remainder being lb.
            put_be16(s.cmd + 4, s.landscape ? 0u : static_cast<uint32_t>(s.p.top));
            put_be16(s.cmd + 6, static_cast<uint32_t>(s.p.left / 8));
            s.out.set(s.cmd, 8);
            s.blank = s.landscape ? s.p.top : 0;
            s.step = 1;
            break;
        case 1:  // opening, then the landscape top margin as blank lines
            if (!s.out.flush(out)) return 0;
            if (s.blank > 0) {
                --s.blank;
                static const u8 blank_line[5] = {ESC, 'K', 0, 1, 0};
                s.out.set(blank_line, 5);
                // The step stays 1, so each blank line is flushed before the next one is set,
                // until the count reaches 0.
                break;
            }
            s.step = 2;
            break;
        case 2:
            // The end of input is accepted only here, between lines. A line that has been started
            // is always filled to its full width in step 4, because its length has already been
            // announced.
            if (!qv::stage::available(in)) {
                if (!qv::stage::final_input(in)) return 0;
                s.cmd[0] = 0x04;
                s.out.set(s.cmd, 1);
                s.step = 5;
                break;
            }
            s.cmd[0] = ESC;
            s.cmd[1] = 'K';
            put_be16(s.cmd + 2, s.landscape ? m : m + 8);
            std::memset(s.cmd + 4, 0, 8);
            // A portrait line starts with 8 zero bytes, counted in its length of m + 8; landscape
            // sends just the 4-byte head.
            s.out.set(s.cmd, s.landscape ? 4 : 12);
            s.col = 0;
            // Starting the count at lb with acc at 0 puts that many blank bits before the first
            // pixel. With lb 3 the first byte is complete after 5 pixels.
            s.nbits = s.lb;
            s.acc = 0;
            s.step = 3;
            break;
        case 3:
            if (!s.out.flush(out)) return 0;
            s.step = 4;
            break;
        case 4:
            for (;;) {
                // Sending the waiting byte comes first, so a full output returns with nothing lost
                // and the next call retries the same byte.
                if (s.have_byte) {
                    if (!qv::stage::put_byte(out, s.byte)) return 0;
                    s.have_byte = false;
                }
                if (s.col == w) {
                    if (s.nbits > 0) {
                        s.byte = static_cast<u8>(s.acc << (8 - s.nbits));
                        s.have_byte = true;
                        s.nbits = 0;
                        s.acc = 0;
                        // Goes round once more to send the padded last byte; nbits is then 0 and
                        // the line ends. A line whose last pixel completed a byte gets no padding
                        // byte.
                        continue;
                    }
                    break;
                }
                u8 v = 255;  // pixels missing at the end of the input print nothing
                if (!qv::stage::get_byte(in, v) && !qv::stage::final_input(in)) return 0;
                // Only the value 0 prints a dot here; there is no threshold at 128 as in the
                // PostScript encoder.
                s.acc = (s.acc << 1) | (v == 0 ? 1u : 0u);
                ++s.col;
                if (++s.nbits == 8) {
                    s.byte = static_cast<u8>(s.acc);
                    s.have_byte = true;
                    s.nbits = 0;
                    s.acc = 0;
                }
            }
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

QV_EXPORT void iprtccpm_statedone(void **st) { qv::stage::destroy_state<ccpm_state>(st); }

// ---- Alden ----------------------------------------------------------------------

namespace qv::print {
namespace {

constexpr size_t alden_header = 384;
constexpr size_t alden_max_line = 2048;

struct alden_state {
    printer_parms p{};
    int step = 0;  // 0 header, 1 sending it, 2 data, 3 done
    pending out;
    u8 header[alden_header] = {};
    // Counts input pixels across the full width, including those beyond the sent part, so that it
    // stays in step with the input lines.
    size_t col = 0;
};

}  // namespace
}  // namespace qv::print

QV_EXPORT int iprtalden_parmchk(const printer_parms *p)
{
    // The height goes out as a 16-bit field.
    return p && p->width > 0 && p->height > 0 && p->height <= 65535 && p->left >= 0 && p->left <= 2046;
}

QV_EXPORT int iprtalden_stateinit(void **st, const printer_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!iprtalden_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<alden_state>();
    if (!s) return QV_ENOMEM;
    s->p = *p;
    *st = s;
    return QV_OK;
}

QV_EXPORT int iprtalden_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto &s = *static_cast<alden_state *>(st);
    // Wider lines are cut on the right: at width 3000 the first 2048 bytes are copied and the
    // other 952 skipped. The header announces the cut length, so both must use this same value.
    const size_t w = static_cast<size_t>(s.p.width), sent = std::min(w, alden_max_line);
    for (;;) {
        switch (s.step) {
        case 0: {
            u8 *h = s.header;
            h[0] = 0x01;
            put_be16(h + 1, static_cast<uint32_t>(s.p.left));
            put_be16(h + 3, static_cast<uint32_t>(sent));
            put_be16(h + 5, static_cast<uint32_t>(s.p.height));
            // Bytes not assigned here stay zero from the state's initialiser and are sent as part
            // of the fixed 384-byte header.
            h[7] = 0xFF;
            h[17] = 0x08;
            h[18] = 0x0F;
            s.out.set(h, alden_header);
            s.step = 1;
            break;
        }
        case 1:
            if (!s.out.flush(out)) return 0;
            s.step = 2;
            break;
        case 2: {
            if (!qv::stage::available(in)) {
                if (!qv::stage::final_input(in)) return 0;
                s.step = 3;
                return 1;
            }
            size_t k;
            if (s.col < sent) {
                k = std::min(qv::stage::available(in), sent - s.col);
                k = std::min(k, qv::stage::available(out));
                // Input is available and the sent part is unfinished at this point, so k can be 0
                // only because the output is full.
                if (!k) return 0;
                std::memcpy(out->cur, in->cur, k);
                qv::stage::advance(out, k);
                qv::stage::advance(in, k);
            } else {
                // Reached only for lines wider than the limit, since otherwise col goes back to 0
                // as soon as the sent part is complete. Skipping needs no room in the output.
                k = qv::stage::skip_bytes(in, w - s.col);
            }
            s.col += k;
            if (s.col == w) s.col = 0;
            break;
        }
        default:
            return 1;
        }
    }
}

QV_EXPORT void iprtalden_statedone(void **st) { qv::stage::destroy_state<alden_state>(st); }
