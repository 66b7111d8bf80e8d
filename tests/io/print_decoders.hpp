// Small readers of the printer streams, written from the published command syntax
// (PCL) and the record layouts of the other printers: each rebuilds the printed dots
// (Alden: grey lines) and the page settings, so tests can compare what a printer
// would print with the image that was sent.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace print_decode {

using bytes = std::vector<uint8_t>;
using bitmap = std::vector<bytes>;  // rows of 0 (blank) / 1 (dot)

// Unpacks rows of bits, most significant first, into width pixels each.
inline bitmap unpack(const std::vector<bytes> &rows, size_t width)
{
    bitmap out;
    for (const bytes &r : rows) {
        bytes line(width, 0);
        // The size test leaves pixels past the end of a short row blank, so the empty rows that
        // stand for blank lines still come out width pixels wide. Padding bits after width are
        // ignored: at width 37 the last 3 bits of byte 4 are not read.
        for (size_t x = 0; x < width && x / 8 < r.size(); ++x) line[x] = (r[x / 8] >> (7 - x % 8)) & 1;
        out.push_back(line);
    }
    return out;
}

// ---- PCL ----------------------------------------------------------------------
struct pcl_page {
    bool ok = true;
    // The -1 values mean that the stream did not set copies or orientation, which a test can tell
    // apart from an explicit 0.
    int copies = -1, orientation = -1, resolution = 0, compression = 0;
    long long x = 0, y = 0;            // cursor (absolute moves set it, relative moves add)
    bool x_relative = false, y_relative = false;
    int raster_starts = 0, raster_ends = 0, formfeeds = 0;
    std::vector<bytes> rows;           // raster rows in order, blank rows empty
    std::vector<std::string> commands; // every parameterised command as "p g value C"
};

// Reads ESC p g (value c)+ commands, combined forms included, raster data after W.
inline pcl_page read_pcl(const bytes &s)
{
    pcl_page pg;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = s[i++];
        if (b == 0x0C) {
            ++pg.formfeeds;
            continue;
        }
        // Bytes outside an escape sequence are skipped without clearing ok, and so are commands
        // the reader does not know. ok turns false only when the stream ends inside a command or
        // its data.
        if (b != 0x1B) continue;
        if (i >= s.size()) { pg.ok = false; break; }
        const uint8_t p = s[i++];
        if (p < 33 || p > 47) continue;  // two-character command (ESC E and kin)
        if (i >= s.size()) { pg.ok = false; break; }
        const uint8_t g = s[i++];
        // A combined command keeps p and g for all its values, and a character from 64 to 94 ends
        // it. ESC *p300x118Y therefore runs this loop twice and is recorded as *p300X and *p118Y.
        for (;;) {
            // value: optional sign, digits, optional fraction
            bool has = false, rel = false, neg = false;
            long long v = 0;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
                // An explicit plus sign also makes the value relative, so +5 moves the cursor by 5
                // while 5 places it there.
                rel = true;
                neg = s[i] == '-';
                ++i;
            }
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                v = v * 10 + (s[i++] - '0');
                has = true;
            }
            if (i < s.size() && s[i] == '.') {
                // Fraction digits are read past but dropped, so 2.5 counts as 2.
                ++i;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            }
            if (neg) v = -v;
            if (i >= s.size()) { pg.ok = false; return pg; }
            const uint8_t c = s[i++];
            const bool last = c >= 64 && c <= 94;
            // A parameter letter in lower case becomes its upper case form, as x (120) becomes X
            // (88), so the tests below need to match one letter only.
            const uint8_t C = last ? c : static_cast<uint8_t>(c - 32);
            pg.commands.push_back(std::string{char(p), char(g)} + std::to_string(v) + char(C));
            if (p == '*' && g == 'b' && C == 'W') {
                const size_t n = has ? static_cast<size_t>(v) : 0;
                if (i + n > s.size()) { pg.ok = false; return pg; }
                pg.rows.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + n));
                // The raster bytes must be stepped over here, because a data byte of 0x1B or 0x0C
                // would otherwise be taken for a command or a form feed.
                i += n;
            } else if (p == '*' && g == 'b' && C == 'Y') {
                // Skipped lines become empty rows, so an index into rows remains the line number
                // within the raster.
                for (long long k = 0; k < v; ++k) pg.rows.emplace_back();
            } else if (p == '*' && g == 'b' && C == 'M') {
                pg.compression = static_cast<int>(v);
            } else if (p == '&' && g == 'l' && C == 'X') {
                pg.copies = static_cast<int>(v);
            } else if (p == '&' && g == 'l' && C == 'O') {
                pg.orientation = static_cast<int>(v);
            } else if (p == '*' && g == 't' && C == 'R') {
                pg.resolution = static_cast<int>(v);
            } else if (p == '*' && g == 'p' && C == 'X') {
                pg.x = rel ? pg.x + v : v;
                pg.x_relative = rel;
            } else if (p == '*' && g == 'p' && C == 'Y') {
                pg.y = rel ? pg.y + v : v;
                pg.y_relative = rel;
            } else if (p == '*' && g == 'r' && C == 'A') {
                ++pg.raster_starts;
            } else if (p == '*' && g == 'r' && C == 'B') {
                ++pg.raster_ends;
            }
            if (last) break;
        }
    }
    return pg;
}

// ---- IBM 4019 -----------------------------------------------------------------
struct ibml_page {
    bool ok = true, landscape = false;
    int copies = -1, formfeeds = 0;
    unsigned left = 0, top = 0;  // 1/720 inch
    std::vector<unsigned> resolutions;
    std::vector<bytes> rows;
    std::vector<uint8_t> j_codes;  // data of the ESC [ j records
};

// Apart from form feeds and the two orientation escapes, the stream must be a run of records: ESC
// [, a command byte, a two-byte count and that many data bytes. Unlike read_pcl, it rejects a
// stray byte or an unknown record, so ok also vouches for the whole stream having been understood.
inline ibml_page read_ibml(const bytes &s)
{
    ibml_page pg;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = s[i++];
        if (b == 0x0C) { ++pg.formfeeds; continue; }
        if (b != 0x1B || i >= s.size()) { pg.ok = false; break; }
        const uint8_t c = s[i++];
        if (c == 'k' || c == 'l') { pg.landscape = c == 'l'; continue; }
        if (c != '[' || i + 3 > s.size()) { pg.ok = false; break; }
        const uint8_t cmd = s[i];
        // The count has its low byte first, while the numbers inside the records have their high
        // byte first: count bytes 14, 0 mean 14, but margin bytes 1, 44 mean 300.
        const size_t n = s[i + 1] | (size_t{s[i + 2]} << 8);
        i += 3;
        if (i + n > s.size()) { pg.ok = false; break; }
        const uint8_t *d = s.data() + i;
        if (cmd == 'F' && n == 5) pg.copies = d[4];
        else if (cmd == 'j' && n == 1) pg.j_codes.push_back(d[0]);
        else if (cmd == 'Q' && n == 6 && d[0] == 1 && d[1] == 3) {
            pg.left = (d[2] << 8) | d[3];
            pg.top = (d[4] << 8) | d[5];
        } else if (cmd == 'h' && n >= 9 && d[0] == 8) {
            pg.resolutions.push_back((d[1] << 8) | d[2]);
            // The first 9 data bytes are the record's header and the rest are dots, so a record of
            // exactly 9 bytes gives an empty row.
            pg.rows.emplace_back(d + 9, d + n);
        } else {
            pg.ok = false;
            break;
        }
        i += n;
    }
    return pg;
}

// ---- Epson / IBM 8-pin graphics ------------------------------------------------
struct dotmatrix_page {
    bool ok = true;
    int formfeeds = 0, variant = -1;  // 0: feeds carry ESC 2
    long first_band = -1;             // position of the first band in 1/72 inch
    std::vector<int> feeds;
    bitmap dots;                      // rows from the page top, band length wide
};

// Feeds move y down the page and each graphics band is drawn into the 8 rows starting at y. A band
// does not advance y itself, so the feeds between bands decide whether they join, overlap or leave
// blank rows.
inline dotmatrix_page read_dotmatrix(const bytes &s)
{
    dotmatrix_page pg;
    long y = 0;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = s[i++];
        if (b == 0x0C) { ++pg.formfeeds; continue; }
        if (b != 0x1B || i >= s.size()) { pg.ok = false; break; }
        const uint8_t c = s[i++];
        if (c == 'A' && i < s.size()) {
            const int n = s[i++];
            int v = 1;
            // A feed is ESC A n, then perhaps ESC 2, then a line feed. The presence of ESC 2 sets
            // the variant, and the check below demands the same variant from every feed in the
            // stream.
            if (i + 1 < s.size() && s[i] == 0x1B && s[i + 1] == '2') { i += 2; v = 0; }
            if (i >= s.size() || s[i] != 0x0A) { pg.ok = false; break; }
            ++i;
            if (pg.variant < 0) pg.variant = v;
            if (pg.variant != v) pg.ok = false;
            pg.feeds.push_back(n);
            y += n;
        } else if (c == 'L' && i + 2 <= s.size()) {
            const size_t n = s[i] | (size_t{s[i + 1]} << 8);
            i += 2;
            if (i + n > s.size()) { pg.ok = false; break; }
            if (pg.first_band < 0) pg.first_band = y;
            // Growing to y + 8 also creates the blank rows above the band, so row 0 of dots is the
            // page top even when the first band lies lower.
            if (pg.dots.size() < static_cast<size_t>(y) + 8) pg.dots.resize(static_cast<size_t>(y) + 8, bytes(n, 0));
            for (int r = 0; r < 8; ++r) {
                bytes &row = pg.dots[static_cast<size_t>(y + r)];
                row.resize(std::max(row.size(), n), 0);
                // Each byte is a column of 8 dots with the top one in the highest bit: 0x81 marks
                // rows y and y + 7. The bits are ORed in, so a later band over the same rows adds
                // dots and erases none.
                for (size_t x = 0; x < n; ++x) row[x] |= (s[i + x] >> (7 - r)) & 1;
            }
            i += n;
        } else {
            pg.ok = false;
            break;
        }
    }
    return pg;
}

// ---- CCPM -----------------------------------------------------------------------
struct ccpm_page {
    bool ok = true, landscape = false, closed = false;
    unsigned top = 0, left_bytes = 0;
    int blank_lines = 0;
    std::vector<bytes> rows;  // image bytes of each line (after the 8 zero bytes in portrait)
};

// The stream is an 8-byte header, then lines of ESC K with a count, high byte first, and a final
// byte 4. That closing byte is accepted only at the very end; a stream that stops without it
// leaves closed false but ok true, so callers must check both.
inline ccpm_page read_ccpm(const bytes &s)
{
    ccpm_page pg;
    if (s.size() < 8 || s[0] != 2 || (s[1] != 'P' && s[1] != 'L') || s[2] != 0x1B || s[3] != 'O') {
        pg.ok = false;
        return pg;
    }
    pg.landscape = s[1] == 'L';
    pg.top = (s[4] << 8) | s[5];
    pg.left_bytes = (s[6] << 8) | s[7];
    size_t i = 8;
    bool data_seen = false;
    while (i < s.size()) {
        if (s[i] == 4 && i + 1 == s.size()) { pg.closed = true; break; }
        if (s[i] != 0x1B || i + 4 > s.size() || s[i + 1] != 'K') { pg.ok = false; break; }
        const size_t n = (size_t{s[i + 2]} << 8) | s[i + 3];
        i += 4;
        if (i + n > s.size()) { pg.ok = false; break; }
        // In landscape a line holding one zero byte counts as top blank space only until the first
        // other line. After that it is image data and goes into rows.
        if (pg.landscape && !data_seen && n == 1 && s[i] == 0) {
            ++pg.blank_lines;
        } else {
            data_seen = true;
            const size_t skip = pg.landscape ? 0 : 8;
            if (n < skip) { pg.ok = false; break; }
            // A non-zero byte in the portrait prefix clears ok but the line is still stored, so
            // rows stays complete for a failure message.
            for (size_t k = 0; k < skip; ++k) if (s[i + k]) pg.ok = false;
            pg.rows.emplace_back(s.begin() + static_cast<long>(i + skip), s.begin() + static_cast<long>(i + n));
        }
        i += n;
    }
    return pg;
}

// ---- Alden -----------------------------------------------------------------------
struct alden_page {
    bool ok = true;
    unsigned left = 0, width = 0, height = 0;
    std::vector<bytes> rows;
};

// A fixed header of 384 bytes is followed by grey lines of width bytes, one byte per pixel. The
// height field is not checked against the number of lines found, so the caller has to compare
// them.
inline alden_page read_alden(const bytes &s)
{
    alden_page pg;
    if (s.size() < 384 || s[0] != 1 || s[7] != 0xFF || s[17] != 8 || s[18] != 0x0F) {
        pg.ok = false;
        return pg;
    }
    pg.left = (s[1] << 8) | s[2];
    pg.width = (s[3] << 8) | s[4];
    pg.height = (s[5] << 8) | s[6];
    // The zero test must come first, since it guards the remainder from a division by zero. The
    // remainder then insists on whole lines, which keeps the loop below inside the stream.
    if (pg.width == 0 || (s.size() - 384) % pg.width) {
        pg.ok = false;
        return pg;
    }
    for (size_t i = 384; i < s.size(); i += pg.width) pg.rows.emplace_back(s.begin() + long(i), s.begin() + long(i + pg.width));
    return pg;
}

}  // namespace print_decode
