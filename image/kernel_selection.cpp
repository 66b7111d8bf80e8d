// Selection of element kernels for the image access layer: the bit
// adjustment between stored and requested forms, the packing copies and the
// general selector between any two element types.
#include "image/kernel_selection.hpp"

#include "primitives/convert_tables.hpp"
#include "qv_status.h"

#include "image/image_record.hpp"

namespace qv::select {

namespace ct = qv::convert_tables;
// Turns a description of stored and wanted elements into function pointers from the conversion
// tables; no pixel is moved here. The mode selectors run bit_adjust for one side of an image (0
// read, 1 write), index a kernel table with the result and return the adjustment code, which tells
// the caller what work is needed. The f16 and fapy exports share one template and differ in the
// tables they read. The general selector needs no image: it works from two type codes, bit counts
// and strides.
copy_kernel two_buffer_adjust(int index) { return ct::f16uint2funcs[index]; }
copy_kernel swap_copy(int slot) { return ct::f16swab2funcs[slot]; }
inplace_kernel in_place_adjust(int index) { return ct::f16uintfuncs[index]; }
inplace_kernel in_place_swap(int slot) { return ct::f16swabfuncs[slot]; }

}  // namespace qv::select

// ---- Exported selectors -------------------------------------------------------

namespace qv::select {
namespace {

namespace ct = qv::convert_tables;

template <bool Fapy>
u32 uintmode(const qvimage *img, int side, u32 dtype, u32 *param, qvimadjustfunc *k, qvimadjustfunc *swab)
{
    // Worked case: reading 2-byte elements with 12 used bits stored low, for a dtype that sets
    // 0x100, gives amount 4, code 0x08, param 4 and index 1 + 4 = 5.
    adjustment a = bit_adjust(img->data, img->facts, side, dtype);
    const qvimadjustfunc *t = Fapy ? ct::fapyuintfuncs : ct::f16uintfuncs;
    if (param) *param = a.param;
    if (k) *k = t[a.index];
    // The swap slot follows the stored element size, while the adjust index follows the size in
    // dtype. Without a swap the caller still gets a callable kernel.
    if (swab) *swab = (a.code & adj_swap) ? (Fapy ? ct::fapyswabfuncs : ct::f16swabfuncs)[a.swap_slot] : npfbix0_nop;
    return a.code;
}

template <bool Fapy>
u32 uint2mode(const qvimage *img, int side, u32 dtype, u32 *param, pfbixfunc *k, pfbixfunc *swab)
{
    if (dtype & 0x30) {
        // Reals are copied as they are.
        if (k) *k = (dtype & 0x20) ? npfbix_dtod_n : npfbix_ftof_n;
        if (swab) *swab = npfbix_0to0;
        return 0;
    }
    adjustment a = bit_adjust(img->data, img->facts, side, dtype);
    if (param) *param = a.param;
    if (k) *k = (Fapy ? ct::fapyuint2funcs : ct::f16uint2funcs)[a.index];
    if (swab) *swab = (a.code & adj_swap) ? (Fapy ? ct::fapyswab2funcs : ct::f16swab2funcs)[a.swap_slot] : npfbix_0to0;
    return a.code;
}

inline bool known_type(u32 code)
{
    switch (code & 0xFF) {
    case 1: case 2: case 4: case 16: case 32: return true;
    default: return false;
    }
}
inline int type_index(u32 code) { return (code & 0xFF) == 2 ? 1 : (code & 0xFF) == 4 ? 2 : (code & 0xFF) == 1 ? 0 : 3; }

}  // namespace
}  // namespace qv::select

// No swap kernel is handed out here, yet the returned code can still carry adj_swap, which is then
// left to the caller.
QV_EXPORT uint32_t qvimdatauintmodexxf16(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                         qvimadjustfunc *k)
{
    return qv::select::uintmode<false>(img, side, dtype, param, k, nullptr);
}
QV_EXPORT uint32_t qvimdatauintmodexxfapy(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                          qvimadjustfunc *k)
{
    return qv::select::uintmode<true>(img, side, dtype, param, k, nullptr);
}
QV_EXPORT uint32_t qvimdatauintmodexxswabf16(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                             qvimadjustfunc *k, qvimadjustfunc *swab)
{
    return qv::select::uintmode<false>(img, side, dtype, param, k, swab);
}
QV_EXPORT uint32_t qvimdatauintmodexxswabfapy(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                              qvimadjustfunc *k, qvimadjustfunc *swab)
{
    return qv::select::uintmode<true>(img, side, dtype, param, k, swab);
}
QV_EXPORT uint32_t qvimdatauint2modexxf16(const qvimage *img, int side, uint32_t dtype, uint32_t *param, pfbixfunc *k)
{
    return qv::select::uint2mode<false>(img, side, dtype, param, k, nullptr);
}
QV_EXPORT uint32_t qvimdatauint2modexxfapy(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                           pfbixfunc *k)
{
    return qv::select::uint2mode<true>(img, side, dtype, param, k, nullptr);
}
QV_EXPORT uint32_t qvimdatauint2modexxswabf16(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                              pfbixfunc *k, pfbixfunc *swab)
{
    return qv::select::uint2mode<false>(img, side, dtype, param, k, swab);
}
QV_EXPORT uint32_t qvimdatauint2modexxswabfapy(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                               pfbixfunc *k, pfbixfunc *swab)
{
    return qv::select::uint2mode<true>(img, side, dtype, param, k, swab);
}

QV_EXPORT void qvimdatapackf16(int n, pfbixfunc *k) { *k = qv::convert_tables::f16packfuncs[qv::convert_tables::pack_slot(n)]; }
QV_EXPORT void qvimdatapackfapy(int n, pfbixfunc *k) { *k = qv::convert_tables::fapypackfuncs[qv::convert_tables::pack_slot(n)]; }

QV_EXPORT int qvimselectpfbixfunc(int srcstride, int dststride, uint32_t s, uint32_t d, int side, uint32_t srcbits,
                                  uint32_t dstbits, int scale, pfbixfunc *kernel, int *shift, uint32_t *mask)
{
    using namespace qv;
    using namespace qv::select;
    namespace ct = qv::convert_tables;
    // A pair of types no kernel serves (8-byte integers, unknown codes) is
    // refused with the kernel that does nothing.
    if (!known_type(s) || !known_type(d)) {
        *kernel = npfbix_0to0;
        *shift = 0;
        *mask = 0;
        return QV_ETYPE;
    }
    const bool sint = (s & 0xF) != 0, dint = (d & 0xF) != 0;
    if (!sint && !dint) {
        *shift = 0;
        *mask = 0;
        *kernel = ct::real_to_real(static_cast<int>(s & 0xFF), static_cast<int>(d & 0xFF));
        return QV_OK;
    }
    const u32 ssize = qvimdatasize(s), dsize = qvimdatasize(d);
    const u32 u = 8 * ssize;
    // B is the bit position just above the source value: srcbits when it sits low (0x200), else
    // the full width, so 12 bits in a 16-bit element give 12 or 16. A real source has no such
    // position, so one of the two bit counts stands in.
    u32 B = sint ? ((s & 0x200) && srcbits < u ? srcbits : u) : (scale == 1 ? dstbits : srcbits);
    u32 v, w;
    if (dint) {
        v = 8 * dsize;
        w = (d & 0x200) ? (dstbits < v ? dstbits : v) : v;
    } else {
        // A real has no bit layout; 32 only bounds the test for stray bits further down.
        v = 32;
        w = scale == 1 ? srcbits : dstbits;
    }
    u32 F = 0, G = 0;
    bool noshift = false;
    // A read whose destination names no placement keeps that of the source, so 12 low bits of 16
    // stay where they are instead of moving up by 4.
    if (side == 0 && dint && !(d & 0x300)) w = B;
    // A write whose source names no placement is taken to be laid out like the destination. B has
    // to move along because the mask below is placed from it.
    if (side == 1 && sint && !(s & 0x300)) {
        B = w;
        noshift = true;
    }
    if (!noshift) {
        // At most one of F (left) and G (right) is nonzero, so their sum can serve as the shift.
        // Writing 12 low bits to a plain byte has B = 12 and w = 8, hence G = 4.
        if (w > B) F = w - B;
        if (w < B) G = B - w;
    }
    *shift = static_cast<int>(F + G);

    // The used bits of the source element, masked only when the other bits
    // would survive into the destination.
    u32 H = 0;
    *mask = 0;
    if (sint && (s & 0x400) && !(dint && (d & 0x400))) {
        u64 h = low_bits(srcbits);
        // A placement below the bits in use shifts them down, never by a negative count.
        h = B >= srcbits ? (B - srcbits < 64 ? h << (B - srcbits) : 0) : h >> (srcbits - B < 64 ? srcbits - B : 63);
        h &= u64{low_bits(u)};
        // X sends the bits outside the value through the same shift. With 12 bits at the top of 16
        // going to a byte, X is 0x000F and G is 8, so nothing is left and no mask is needed.
        u64 X = (~h & u64{low_bits(u)});
        X = G < 64 ? X >> G : 0;
        X = F < 32 ? X << F : 0;
        if (X & u64{low_bits(v)}) {
            H = static_cast<u32>(h);
            *mask = H;
        }
    }
    const int rl = G ? 1 : F ? 2 : 0;
    if (!sint) {
        const int idx = 3 * type_index(d) + rl;
        const bool dbl = (s & 0xFF) == 32;
        *kernel = scale == 1 ? (dbl ? ct::du1funcs : ct::fu1funcs)[idx] : (dbl ? ct::dufuncs : ct::fufuncs)[idx];
        *mask = (scale == 1 || side == 0) ? low_bits(v) : low_bits(dstbits);
        return QV_OK;
    }
    if (!dint) {
        // Six slots per source size: no shift, right, left, then the same three with a mask.
        const int idx = 6 * type_index(s) + rl + (H ? 3 : 0);
        const bool dbl = (d & 0xFF) == 32;
        if (scale == 1) {
            *kernel = (dbl ? ct::ud1funcs : ct::uf1funcs)[idx];
            *mask = low_bits(u);
        } else {
            *kernel = (dbl ? ct::udfuncs : ct::uffuncs)[idx];
        }
        return QV_OK;
    }
    // A negative stride compares unequal after the cast and so counts as strided.
    const bool strided = static_cast<u32>(srcstride) != ssize || static_cast<u32>(dststride) != dsize;
    const int si = type_index(s), di = type_index(d);
    // Twelve slots per type pair, the masked ones from 6 on. A masked right shift from 2-byte to
    // 1-byte elements with strides is 36 + 0 + 6 + 2 + 1 = 45.
    if (H) {
        *kernel = ct::uintfuncs[36 * si + 12 * di + 6 + (G ? 2 : F ? 4 : 0) + (strided ? 1 : 0)];
        return QV_OK;
    }
    pfbixfunc fixed = ct::fixed_shift_kernel(si, di, static_cast<int>(G), static_cast<int>(F), strided);
    *kernel = fixed ? fixed : ct::uintfuncs[36 * si + 12 * di + (G ? 2 : F ? 4 : 0) + (strided ? 1 : 0)];
    return QV_OK;
}
