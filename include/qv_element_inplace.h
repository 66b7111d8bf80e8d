/* In-place element kernels: shift, mask, byte-reverse or fill a run of
   equally spaced elements where they lie.

   A run is the address of its first element, a stride (signed byte distance
   from one element to the next; zero and negative strides are allowed) and a
   count. Elements are visited in order data, data + stride, ...; each is read
   and then written. A count of 0 changes nothing. */
#ifndef QV_ELEMENT_INPLACE_H
#define QV_ELEMENT_INPLACE_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Shifts: a shift of exactly 0 touches nothing; otherwise the count is
   shift & 31. 8- and 16-bit elements are widened to 32 bits (zero-extended;
   sign-extended for rshifta) and their low bits stored, so a count at or
   above the element width gives 0 (or the sign fill for rshifta). */
QV_API void npfbix1_rshift(uint8_t *data, int64_t stride, size_t count, int shift);
QV_API void npfbix1_rshifta(uint8_t *data, int64_t stride, size_t count, int shift);
QV_API void npfbix1_lshift(uint8_t *data, int64_t stride, size_t count, int shift);
QV_API void npfbix2_rshift(uint16_t *data, int64_t stride, size_t count, int shift);
QV_API void npfbix2_rshifta(uint16_t *data, int64_t stride, size_t count, int shift);
QV_API void npfbix2_lshift(uint16_t *data, int64_t stride, size_t count, int shift);
QV_API void npfbix4_rshift(uint32_t *data, int64_t stride, size_t count, int shift);
QV_API void npfbix4_rshifta(uint32_t *data, int64_t stride, size_t count, int shift);
QV_API void npfbix4_lshift(uint32_t *data, int64_t stride, size_t count, int shift);

/* AND with the mask cut to the element width; a cut mask of all ones touches nothing. */
QV_API void npfbix1_mask(uint8_t *data, int64_t stride, size_t count, uint32_t mask);
QV_API void npfbix2_mask(uint16_t *data, int64_t stride, size_t count, uint32_t mask);
QV_API void npfbix4_mask(uint32_t *data, int64_t stride, size_t count, uint32_t mask);

/* Byte order reversed in place (uint16: the two bytes exchanged). */
QV_API void npfbix2_swab(uint16_t *data, int64_t stride, size_t count);
QV_API void npfbix4_swab(uint32_t *data, int64_t stride, size_t count);

/* Byte order reversed while copying; src and dst may be the same run with equal strides. */
QV_API void npfbix2_2swab(const uint16_t *src, uint16_t *dst, int64_t srcstride, int64_t dststride, size_t count);
QV_API void npfbix4_2swab(const uint32_t *src, uint32_t *dst, int64_t srcstride, int64_t dststride, size_t count);

/* Fill: the value cut to the element width (rounded to the nearest float for
   npfbixf_set) stored in every element; set0 stores zero. */
QV_API void npfbix1_set(uint8_t *data, int64_t stride, size_t count, uint32_t value);
QV_API void npfbix2_set(uint16_t *data, int64_t stride, size_t count, uint32_t value);
QV_API void npfbix4_set(uint32_t *data, int64_t stride, size_t count, uint32_t value);
QV_API void npfbixf_set(float *data, int64_t stride, size_t count, double value);
QV_API void npfbixd_set(double *data, int64_t stride, size_t count, double value);
QV_API void npfbix1_set0(uint8_t *data, int64_t stride, size_t count);
QV_API void npfbix2_set0(uint16_t *data, int64_t stride, size_t count);
QV_API void npfbix4_set0(uint32_t *data, int64_t stride, size_t count);
QV_API void npfbixf_set0(float *data, int64_t stride, size_t count);
QV_API void npfbixd_set0(double *data, int64_t stride, size_t count);

/* Does nothing and touches nothing: the kernel for "no adjustment". */
QV_API void npfbix0_nop(void *data, int64_t stride, size_t count, uint32_t param);

QV_END_DECLS

#endif /* QV_ELEMENT_INPLACE_H */
