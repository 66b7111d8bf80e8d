// The built-in 8x16 glyph table (4096 bytes, glyph c at bytes 16c .. 16c+15).
#pragma once

namespace qv {
extern const unsigned char font_8x16[4096];
}
