/* Bit packing and counting, and copy helpers for records of any byte size. */
#ifndef QV_BITS_H
#define QV_BITS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Packing of elements into back-to-back fields of `bits` bits.
   kind bit 0: 0 fills packed bytes from the least significant bit, 1 from the most significant;
   kind bit 1: 0 packs the element's high bits, 1 its low bits. */
QV_API void npfbit8_stuff(const uint8_t *src, uint8_t *packed, size_t count, int bits, int kind);
QV_API void npfbit8_unstuff(uint8_t *dst, const uint8_t *packed, size_t count, int bits, int kind);
QV_API void npfbit16_stuff(const uint16_t *src, uint8_t *packed, size_t count, int bits, int kind);
QV_API void npfbit16_unstuff(uint16_t *dst, const uint8_t *packed, size_t count, int bits, int kind);
QV_API void npfbit32_stuff(const uint32_t *src, uint8_t *packed, size_t count, int bits, int kind);
QV_API void npfbit32_unstuff(uint32_t *dst, const uint8_t *packed, size_t count, int bits, int kind);

QV_API int pfbit_count(uint32_t v);
QV_API int npfbit8_count(const uint8_t *buf, size_t len);
QV_API int pfbit_scan(uint32_t v, int none);

/* Records of n bytes. Strides are in bytes and may be negative. */
QV_API void npfbyte_pack(void *dst, const void *src, unsigned n, unsigned count, size_t dststride, size_t srcstride);
QV_API void npfbyte_repl(void *dst, const void *elem, unsigned n, unsigned count);
QV_API void npfbyte_transpose(void *base, size_t n, size_t count, void *scratch);
QV_API void npfbyte_exchange(void *a, void *b, size_t n, size_t count, size_t astride, size_t bstride);

QV_END_DECLS

#endif /* QV_BITS_H */
