// Element conversion between any two pixel element types for the converter
// view: the choice of a kernel with its shift and mask for a pair of
// data-type codes and bit counts, following the rules of the general kernel
// selector (placement by shift, masking of unused bits, clamping and the
// optional 0..1 scaling for real types).
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/element_types.hpp"

namespace qv::cvt {

// (src, dst, srcstride, dststride, count, shift, mask); strides in bytes.
using pfbix = void (*)(const void *src, void *dst, std::size_t srcstride, std::size_t dststride,
                       std::size_t count, int shift, std::uint32_t mask);

struct choice {
    pfbix kernel;  // null: no kernel for the pair
    int shift;
    u32 mask;
};

// side 0 read, 1 write, other neither; scale 1 maps integer ranges onto 0..1.
choice select(int srcstride, int dststride, u32 srccode, u32 dstcode, int side, u32 srcbits, u32 dstbits,
              int scale);

// Byte-reversing copy for elements of the given size (1: plain copy); null for
// other sizes.
pfbix swap_kernel(u32 size);

}  // namespace qv::cvt
