// Selection of element kernels for the image access layer: the bit
// adjustment between stored and requested forms, the packing copies and the
// general selector between any two element types.
#include "image/kernel_selection.hpp"

#if __has_include("primitives/convert_tables.hpp")
#include "primitives/convert_tables.hpp"
#define QV_HAVE_CONVERT_TABLES 1
#else
#define QV_HAVE_CONVERT_TABLES 0
#endif

#include "image/image_record.hpp"

namespace qv::select {

adjustment bit_adjust(const qvimdata &d, const qvimfacts &f, int side, u32 dtype)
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

    u32 b = d.use.bitsused;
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
    u32 s = qvimdatasize(dtype);
    a.index = variant + (s == 2 ? 4 : s == 4 ? 8 : 0);
    return a;
}

#if QV_HAVE_CONVERT_TABLES
namespace ct = qv::convert_tables;
copy_kernel two_buffer_adjust(int index) { return ct::f16uint2funcs[index]; }
copy_kernel swap_copy(int slot) { return ct::f16swab2funcs[slot]; }
inplace_kernel in_place_adjust(int index) { return ct::f16uintfuncs[index]; }
inplace_kernel in_place_swap(int slot) { return ct::f16swabfuncs[slot]; }
bool kernels_available() { return true; }
#else
namespace {
void nop_inplace(void *, int64_t, size_t, uint32_t) {}
}  // namespace
copy_kernel two_buffer_adjust(int) { return nullptr; }
copy_kernel swap_copy(int) { return nullptr; }
inplace_kernel in_place_adjust(int index) { return index % 4 == 0 ? nop_inplace : nullptr; }
inplace_kernel in_place_swap(int slot) { return slot <= 1 ? nop_inplace : nullptr; }
bool kernels_available() { return false; }
#endif

}  // namespace qv::select
