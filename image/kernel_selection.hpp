// Choice of the element kernels that move values between an image's stored
// form and the form a caller asks for (bit placement, masking, byte order).
#pragma once

#include <cstdint>

#include "qv_image.h"
#include "image/image_record.hpp"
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
// Inline: every set-up of an image's transfers asks for both sides.
inline adjustment bit_adjust(const qvimdata &d, const qvimfacts &f, int side, u32 dtype)
{
    adjustment a{0, 0, 0, 0};
    if (!(f.flags & QVIM_FACT_INTEGER)) return a;
    switch (f.elemsize) {
    case 1: a.swap_slot = 1; break;
    case 2: a.swap_slot = 2; break;
    case 4: a.swap_slot = 3; break;
    case 8: a.swap_slot = 4; break;
    default: a.swap_slot = 0; break;
    }
    if ((dtype & 0x800) != d.byteorder) a.code = adj_swap;
    u32 j = static_cast<u32>(d.place.justify);
    if (j == QVIM_JUST_ALL) return a;

    u32 b = used_bits(d);
    u32 width = 8u * static_cast<u32>(f.elemsize);
    u32 amount = width > b ? width - b : 0;
    u32 mask = low_bits(b);
    if (j != QVIM_JUST_LOW) mask = amount >= 32 ? 0 : mask << amount;

    int variant = 0;
    bool top = (dtype & 0x100) && !(j & 0x100);
    bool low = (dtype & 0x200) && !(j & 0x200);
    if (side == 0) {
        if (top) { a.code |= adj_left; variant = 1; }
        else if (low) { a.code |= adj_right; variant = 2; }
        else if (((dtype ^ 0x400u) & d.readmask) != 0) { a.code |= adj_mask; variant = 3; }
    } else {
        if (top) { a.code |= adj_right; variant = 2; }
        else if (low) { a.code |= adj_left; variant = 1; }
        else if ((dtype & (d.writemask ^ 0x400u)) != 0) { a.code |= adj_mask; variant = 3; }
    }
    a.param = variant == 1 || variant == 2 ? amount : variant == 3 ? mask : 0;
    u32 s = data_size(dtype);
    a.index = variant + (s == 2 ? 4 : s == 4 ? 8 : 0);
    return a;
}

// Kernels by table slot (never null once the conversion kernels are present).
copy_kernel two_buffer_adjust(int index);
copy_kernel swap_copy(int slot);
inplace_kernel in_place_adjust(int index);
inplace_kernel in_place_swap(int slot);

}  // namespace qv::select
