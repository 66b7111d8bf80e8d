// Glyph look-ups in the built-in 8x8 font.
#include "qv_font.h"

#include <cstddef>
#include <cstring>

#include "primitives/element_types.hpp"
#include "primitives/font8x8.hpp"

// Only the low byte of c selects a glyph, so 256 gives glyph 0.
QV_EXPORT void bioscgg1(int c, uint8_t out[8]) { std::memcpy(out, qv::font_8x8 + 8 * (c & 0xFF), 8); }

QV_EXPORT void bioscgg(int c, uint8_t *out, int gap)
{
    const unsigned char *g = qv::font_8x8 + 8 * (c & 0xFF);
    for (int row = 0; row < 8; ++row) {
        // Rows start 8 + gap bytes apart; the gap bytes are left unwritten.
        uint8_t *o = out + static_cast<std::ptrdiff_t>(row) * (8 + gap);
        // Bit 7 is column 0: 0x81 sets columns 0 and 7.
        for (int col = 0; col < 8; ++col) o[col] = (g[row] & (0x80 >> col)) ? 0xFF : 0;
    }
}

QV_EXPORT int bioscoproc(void) { return 1; }
