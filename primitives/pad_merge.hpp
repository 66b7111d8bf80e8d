// Stores pixels while leaving the last bytes of each (a caller's pad) as
// they were.
#pragma once

#include "primitives/element_types.hpp"

namespace qv {

// Bytes of n pixels of `size` bytes each from src into dst, the last `kept`
// bytes of each pixel (0 <= kept <= size) left as dst holds them. src and dst
// need no alignment and must not overlap.
void put_leading(unsigned char *dst, const unsigned char *src, u64 n, i64 size, i64 kept);

}  // namespace qv
