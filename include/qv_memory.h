/* Memory, rounding, saturating conversion, run-time-size integers,
   locale-free ASCII classes and a defined-at-origin arc tangent. */
#ifndef QV_MEMORY_H
#define QV_MEMORY_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Allocation: every block of the library comes from these. A request of 0 bytes yields null. */
QV_API void *qvmalloc(size_t size);
QV_API void *qvmallocz(size_t size);
QV_API void *qvrealloc(void *block, size_t size);
QV_API void qvfree(void *block);
QV_API void qvfreep(void *pblock);               /* pblock: address of a pointer variable */
QV_API void *qvmallocf16(size_t size);
QV_API void qvfreef16(void *block);
QV_API void qvfreef16p(void *pblock);
QV_API char *qvmalstrdup(const char *text);

/* Rounding half away from zero. */
QV_API double pfmath_round(double x);
QV_API int64_t roundtolong(double x);
QV_API int32_t roundtoint(double x);
QV_API int32_t roundtoint32(double x);

/* Saturating conversions (truncation toward zero inside the range). */
QV_API float dtofloat(double x);
QV_API double ldtodouble(double x);
QV_API int64_t dtolong(double x);
QV_API int32_t dtoint(double x);
QV_API int32_t dtoint32(double x);
QV_API int32_t ltoint(int64_t v);
QV_API uint32_t ltouint(int64_t v);

/* Zero guards: x, or 1 when x is 0. */
QV_API double d0to1(double x);
QV_API float f0to1(float x);
QV_API int32_t i0to1(int32_t x);
QV_API uint32_t ui0to1(uint32_t x);
QV_API int64_t l0to1(int64_t x);
QV_API uint64_t ul0to1(uint64_t x);

/* Native-order integers of size 1, 2, 4 or 8 bytes. */
QV_API int64_t intsget(const void *address, int size);
QV_API uint64_t intuget(const void *address, int size);
QV_API int intsput(void *address, int size, int64_t v);
QV_API int intuput(void *address, int size, uint64_t v);

/* 7-bit ASCII classes, independent of the C locale. */
QV_API int ciswhite(int c);
QV_API int cisspacetab(int c);
QV_API int cisdigit(int c);
QV_API int cishexdigit(int c);
QV_API int cislower(int c);
QV_API int cisupper(int c);
QV_API int cistoupper(int c);
QV_API int cistolower(int c);
QV_API int cisalnum(int c);
QV_API int cisalnum_(int c);

/* atan2 that answers 0 for the zero vector. */
QV_API double atan20(double y, double x);

QV_END_DECLS

#endif /* QV_MEMORY_H */
