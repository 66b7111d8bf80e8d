/* The built-in 8x8 bitmap font (code page 437 order) and a floating-point hardware query.
   Character codes are taken modulo 256 (c & 0xFF). */
#ifndef QV_FONT_H
#define QV_FONT_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Copies the 8 row bytes of glyph c (most significant bit the leftmost pixel). */
QV_API void bioscgg1(int c, uint8_t out[8]);
/* Expands glyph c to 8 rows of 8 bytes (0xFF ink, 0 background); row i starts at
   out + i * (8 + gap); the gap bytes between rows are left untouched. */
QV_API void bioscgg(int c, uint8_t *out, int gap);
/* 1: floating-point hardware is present. */
QV_API int bioscoproc(void);

QV_END_DECLS

#endif /* QV_FONT_H */
