// The bilinear rotation sampling of one-pixie 8-bit images in eight lanes,
// with the very arithmetic of the rotation line kernel (npfpix1_rotbili1:
// float positions, double weighting, rounding half up), for a run of a
// destination line. The rotation copy walks its destination in bands of
// columns through it (spatial/geometric_transforms.cpp).
#pragma once

#include "primitives/element_types.hpp"

namespace qv::rotation {

// True where the eight-lane form runs (AVX2).
bool bilinear_u8_available();

// Pixels x0 .. x0 + n - 1 of destination line y into dst[0 .. n - 1]: each
// the line kernel's sample of the w x h source at rows `pitch` bytes apart,
// for the rotation (cx, cy, a, b, c, d) and offsets (xoff, yoff).
void bilinear_u8(u8 *dst, const u8 *src, u32 y, u32 x0, u32 n, u32 srcw, u32 srch, float cx, float cy, float a,
                 float b, float c, float d, float xoff, float yoff, u32 pitch);

}  // namespace qv::rotation
