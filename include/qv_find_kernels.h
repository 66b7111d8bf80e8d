/* Find kernels: search a line of 8- or 16-bit unsigned elements for elements that meet a
   test against a value (ge, lt, gt, le, eq, ne; unsigned 32-bit comparison of the zero-extended
   element) or against a byte map of value classes (map1: map[v] & mask != 0, map0: == 0).

   Element k lies at data + k * inc bytes (forward kernels `up`, both run forms) or at
   data - k * inc bytes (backward kernels `dn`); any increment is allowed, 0 and negative ones too.
   A map holds 256 (8-bit) or 65536 (16-bit) entries; only the low 8 bits of the mask matter.

   findXXup / findXXdn: index of (or steps back to) the first element meeting the test; n
     (truncated to 32 bits) when none does.
   find2XX: first run of elements meeting the test: returns 1 with out[0] = first index and
     out[1] = run length, or 0 with out untouched.
   find3XX: looks for the first qualifying element h in elements start .. start + count - 1 and
     returns the maximal run of qualifying elements of the line that contains it (the run is
     extended backward only when h = start); 1 with out filled, or 0 with out untouched.
     Needs start + count <= n. */
#ifndef QV_FIND_KERNELS_H
#define QV_FIND_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

/* The condition codes (QV_COND_*) and find-kernel indices (QV_FINDIX_*). */
#include "qv_conditions.h"

QV_BEGIN_DECLS

/* uint8_t */
QV_API int npfpix1_findgeup(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findgedn(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findltup(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findltdn(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findgtup(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findgtdn(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findleup(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findledn(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findequp(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findeqdn(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findneup(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findnedn(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix1_findmap1up(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t mask, const uint8_t *map);
QV_API int npfpix1_findmap1dn(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t mask, const uint8_t *map);
QV_API int npfpix1_findmap0up(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t mask, const uint8_t *map);
QV_API int npfpix1_findmap0dn(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t mask, const uint8_t *map);
QV_API int npfpix1_find2ge(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix1_find2lt(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix1_find2gt(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix1_find2le(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix1_find2eq(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix1_find2ne(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix1_find2map1(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t mask, int32_t out[2], const uint8_t *map);
QV_API int npfpix1_find2map0(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t mask, int32_t out[2], const uint8_t *map);
QV_API int npfpix1_find3ge(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix1_find3lt(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix1_find3gt(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix1_find3le(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix1_find3eq(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix1_find3ne(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix1_find3map1(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t mask, uint32_t start,
                              uint32_t count, int32_t out[2], const uint8_t *map);
QV_API int npfpix1_find3map0(const uint8_t *data, ptrdiff_t inc, size_t n, uint32_t mask, uint32_t start,
                              uint32_t count, int32_t out[2], const uint8_t *map);

/* uint16_t */
QV_API int npfpix2_findgeup(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findgedn(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findltup(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findltdn(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findgtup(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findgtdn(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findleup(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findledn(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findequp(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findeqdn(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findneup(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findnedn(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value);
QV_API int npfpix2_findmap1up(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t mask, const uint8_t *map);
QV_API int npfpix2_findmap1dn(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t mask, const uint8_t *map);
QV_API int npfpix2_findmap0up(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t mask, const uint8_t *map);
QV_API int npfpix2_findmap0dn(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t mask, const uint8_t *map);
QV_API int npfpix2_find2ge(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix2_find2lt(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix2_find2gt(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix2_find2le(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix2_find2eq(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix2_find2ne(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t out[2]);
QV_API int npfpix2_find2map1(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t mask, int32_t out[2], const uint8_t *map);
QV_API int npfpix2_find2map0(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t mask, int32_t out[2], const uint8_t *map);
QV_API int npfpix2_find3ge(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix2_find3lt(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix2_find3gt(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix2_find3le(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix2_find3eq(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix2_find3ne(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                            uint32_t count, int32_t out[2]);
QV_API int npfpix2_find3map1(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t mask, uint32_t start,
                              uint32_t count, int32_t out[2], const uint8_t *map);
QV_API int npfpix2_find3map0(const uint16_t *data, ptrdiff_t inc, size_t n, uint32_t mask, uint32_t start,
                              uint32_t count, int32_t out[2], const uint8_t *map);

QV_END_DECLS

#endif /* QV_FIND_KERNELS_H */
