// Choice of the element kernels that move values between an image's stored
// form and the form a caller asks for (bit placement, masking, byte order).
#pragma once

#include <cstdint>

#include "qv_image.h"
#include "primitives/element_types.hpp"

namespace qv::select {

// Two-buffer element kernel: (src, dst, srcstride, dststride, count, shift, mask).
using copy_kernel = pfbixfunc;
// In-place element kernel: (data, stride, count, param).
using inplace_kernel = qvimadjustfunc;

// Adjustment codes.
constexpr u32 adj_left = 0x08, adj_right = 0x10, adj_mask = 0x20, adj_swap = 0x40;

// The bit adjustment between a stored descriptor and a data-type request:
// the adjustment code, the table index of the adjust kernel (variant + 4 per
// element size step), its parameter and the swap slot of the stored element.
struct adjustment {
    u32 code;
    int index;
    u32 param;
    int swap_slot;
};
adjustment bit_adjust(const qvimdata &d, const qvimfacts &f, int side, u32 dtype);

// Kernels by table slot (never null once the conversion kernels are present).
copy_kernel two_buffer_adjust(int index);
copy_kernel swap_copy(int slot);
inplace_kernel in_place_adjust(int index);
inplace_kernel in_place_swap(int slot);

}  // namespace qv::select
