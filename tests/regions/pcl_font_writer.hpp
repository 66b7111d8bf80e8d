// Writes PCL 5 bitmap soft-font files for the tests: a font descriptor command, then per
// character a code command and a character command with its descriptor and bitmap, every
// field big-endian as the download format stores it. Fields can be set to wrong values and
// raw commands spliced in, to build hostile files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv_font.h"

namespace pclw {

using bytes = std::vector<uint8_t>;

inline void be16(bytes &b, int v)
{
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
}

inline void append(bytes &b, const bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
inline void append(bytes &b, const std::string &more) { b.insert(b.end(), more.begin(), more.end()); }

// ESC, the two group bytes, the value and the terminator, e.g. command("*c", 65, 'E').
inline bytes command(const char *group, long value, char term, bool esc = true)
{
    bytes b;
    if (esc) b.push_back(0x1B);
    append(b, std::string(group) + std::to_string(value) + term);
    return b;
}

struct glyph {
    int code = 'A';
    int left = 0, top = 6, width = 8, height = 8;
    int deltax = 32;                            // quarter dots
    bytes bits;                                 // height rows of (width + 7) / 8 bytes
    uint8_t format = 4, descsize = 14, cls = 1;
    long claim = -1;                            // announced data size; -1: the true size
    int rowbytes() const { return (width + 7) / 8; }
    bool ink(int i, int r) const { return (bits[static_cast<size_t>(r) * rowbytes() + i / 8] << (i % 8)) & 0x80; }
};

struct font {
    int descsize = 64;
    long claim = -1;  // announced descriptor data size; -1: 64
    int baseline = 6, cellwidth = 8, cellheight = 8;
    uint8_t spacing = 0;  // 0 fixed
    int symbolset = 341;
    int pitch = 32, height = 32, xheight = 20, textheight = 36, textwidth = 28;  // quarter dots
    std::vector<glyph> glyphs;
};

// The 64 descriptor bytes.
inline bytes descriptor(const font &f)
{
    bytes d;
    be16(d, f.descsize);
    d.push_back(0);  // header format: bitmap
    d.push_back(2);  // font type
    be16(d, 0);      // style MSB, reserved
    be16(d, f.baseline);
    be16(d, f.cellwidth);
    be16(d, f.cellheight);
    d.push_back(0);  // orientation
    d.push_back(f.spacing);
    be16(d, f.symbolset);
    be16(d, f.pitch);
    be16(d, f.height);
    be16(d, f.xheight);
    while (d.size() < 32) d.push_back(static_cast<uint8_t>(d.size()));  // style, weight, typeface...
    be16(d, f.textheight);
    be16(d, f.textwidth);
    while (d.size() < 64) d.push_back(static_cast<uint8_t>(0x40 + d.size()));  // codes, name...
    return d;
}

// The character command's data: 16 descriptor bytes and the bitmap.
inline bytes character(const glyph &g)
{
    bytes d{g.format, 0, g.descsize, g.cls, 0, 0};
    be16(d, g.left);
    be16(d, g.top);
    be16(d, g.width);
    be16(d, g.height);
    be16(d, g.deltax);
    append(d, g.bits);
    return d;
}

// The whole file. ends, when given, receives the offset after every command.
inline bytes file(const font &f, std::vector<size_t> *ends = nullptr)
{
    bytes b = command(")s", f.claim >= 0 ? f.claim : 64, 'W');
    append(b, descriptor(f));
    if (ends) ends->push_back(b.size());
    for (const glyph &g : f.glyphs) {
        append(b, command("*c", g.code, 'E'));
        if (ends) ends->push_back(b.size());
        const bytes d = character(g);
        append(b, command("(s", g.claim >= 0 ? g.claim : static_cast<long>(d.size()), 'W'));
        append(b, d);
        if (ends) ends->push_back(b.size());
    }
    return b;
}

// A glyph of the built-in 8x8 font: cell 8 x 8, its rows 0..7 with row 6 on the baseline.
inline glyph bios_glyph(int code)
{
    glyph g;
    g.code = code;
    g.bits.resize(8);
    bioscgg1(code, g.bits.data());
    return g;
}

// The built-in 8x8 font as a fixed-pitch soft font: pitch and advance 8 dots, baseline 6.
inline font bios_font()
{
    font f;
    for (int c = 0; c < 256; ++c) f.glyphs.push_back(bios_glyph(c));
    return f;
}

}  // namespace pclw
