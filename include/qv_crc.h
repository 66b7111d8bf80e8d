/* CRC-16 over byte strings (reflected polynomial 0xA001, no final XOR).
   The 16-bit value holds the register with its two bytes swapped: bits 8-15 the
   register's low byte, bits 0-7 its high byte ("123456789" from 0 gives 0x3DBB). */
#ifndef QV_CRC_H
#define QV_CRC_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* A 512-byte table pair: bytes 0-255 the low bytes, 256-511 the high bytes of the table. */
typedef struct pfcrcstate {
    uint8_t low[256];
    uint8_t high[256];
} pfcrcstate;

/* Private tables. */
QV_API pfcrcstate *pfcrc_initstate(void);                 /* null when out of memory */
QV_API void pfcrc_freestate(pfcrcstate *st);               /* null allowed */
/* New 16-bit value after len bytes; len 0 returns crc unchanged; QV_EARG when st is null. */
QV_API int pfcrc_strstate(const pfcrcstate *st, uint32_t crc, const void *buf, size_t len);

/* The library-wide table, counted by users: pfcrc_set before the first pfcrc_str,
   pfcrc_unset after the last. pfcrc_set returns 1, or 0 when the table cannot be built.
   pfcrc_str returns 0xFFFFFFFF while no table exists. Not thread-safe: callers serialise. */
QV_API int pfcrc_set(void);
QV_API void pfcrc_unset(void);
QV_API uint32_t pfcrc_str(uint32_t crc, const void *buf, size_t len);

/* Folds a CRC value to 8 bits: (v & 0xFFFF0000) | ((v ^ (v >> 8)) & 0xFF). */
QV_API uint32_t pfcrc_squash(uint32_t v);

QV_END_DECLS

#endif /* QV_CRC_H */
