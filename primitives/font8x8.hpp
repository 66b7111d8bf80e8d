// The built-in 8x8 glyph table (2048 bytes, glyph c at bytes 8c .. 8c+7).
#pragma once

namespace qv {
extern const unsigned char font_8x8[2048];
}
