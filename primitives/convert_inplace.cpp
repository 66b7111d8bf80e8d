// In-place element kernels: shifts, masks, byte reversal and fills over a run
// of equally spaced elements, and the kernel that does nothing.
#include "qv_element_inplace.h"

#include "primitives/convert_kernels.hpp"

using qv::i64;

// Stamps out exported functions that rewrite a run of elements where they lie, each a thin wrapper
// that forwards to a template in convert_kernels.hpp. Those templates step by a signed byte stride
// and take a tighter loop when the stride equals the element size. No state is kept between calls,
// and a zero count writes nothing.
#define QV_DEFINE_INPLACE_INT(L, T) \
    QV_EXPORT void npfbix##L##_rshift(T *data, int64_t stride, size_t count, int shift) \
    { qv::conv::shift_in_place<T, 1>(data, stride, count, shift); } \
    QV_EXPORT void npfbix##L##_rshifta(T *data, int64_t stride, size_t count, int shift) \
    { qv::conv::shift_in_place<T, 2>(data, stride, count, shift); } \
    QV_EXPORT void npfbix##L##_lshift(T *data, int64_t stride, size_t count, int shift) \
    { qv::conv::shift_in_place<T, 3>(data, stride, count, shift); } \
    QV_EXPORT void npfbix##L##_mask(T *data, int64_t stride, size_t count, uint32_t mask) \
    { qv::conv::mask_in_place<T>(data, stride, count, mask); } \
    QV_EXPORT void npfbix##L##_set(T *data, int64_t stride, size_t count, uint32_t value) \
    { qv::conv::fill<T>(data, stride, count, static_cast<T>(value)); }
// Shifts use the count mod 32 on the element widened to 32 bits, so for the byte 0x80 a count of 9
// gives 0 with rshift but 0xFF with rshifta, which sign-extends first. Mask and fill values are
// cut to the element width: 0x1234 fills bytes with 0x34.
QV_FOR_INT_ELEMENTS(QV_DEFINE_INPLACE_INT)

#define QV_DEFINE_SET0(L, T) \
    QV_EXPORT void npfbix##L##_set0(T *data, int64_t stride, size_t count) \
    { qv::conv::fill<T>(data, stride, count, T{0}); }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_SET0)

#define QV_DEFINE_REAL_SET(L, T) \
    QV_EXPORT void npfbix##L##_set(T *data, int64_t stride, size_t count, double value) \
    { qv::conv::fill<T>(data, stride, count, static_cast<T>(value)); }
QV_FOR_REAL_ELEMENTS(QV_DEFINE_REAL_SET)

#define QV_DEFINE_SWAB(L, T) \
    QV_EXPORT void npfbix##L##_swab(T *data, int64_t stride, size_t count) \
    { qv::conv::reverse_in_place<T>(data, stride, count); } \
    QV_EXPORT void npfbix##L##_2swab(const T *src, T *dst, int64_t srcstride, int64_t dststride, size_t count) \
    { qv::conv::walk_strided<T, T>(src, dst, srcstride, dststride, count, qv::conv::reverse_policy<T>(0, 0)); }
QV_DEFINE_SWAB(2, std::uint16_t)
QV_DEFINE_SWAB(4, std::uint32_t)

QV_EXPORT void npfbix0_nop(void *, int64_t, size_t, uint32_t) {}
