/* Byte-stream cursor and calling contract shared by every stage of the library:
   halftone stages, print-chain stages and strip codecs.

   A stage is a resumable byte-stream transformer with an opaque state. Each call of its
   encode (or decode) moves as many bytes as the input and output cursors allow, remembers
   where it stopped, and returns
     0  call again: the input is exhausted while its `more` > 0, or the output is full;
     1  finished: all input consumed, the input's `more` <= 0, everything held written out;
    <0  failure (status codes of qv_status.h); a null state gives QV_EARG and touches
        nothing.
   A stage reads only [in->cur, in->end), writes only [out->cur, out->end), and advances
   `cur` and `count` of a cursor by exactly the number of bytes it moved. */
#ifndef QV_STAGE_H
#define QV_STAGE_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* 56 bytes. Owned by the driver; a stage changes only `cur`, `count` and, for stages
   that read or write bit fields, `bitbuf` and `bitcount`. A cursor with `cur` equal to
   `end` (a zeroed cursor too) offers nothing: an exhausted input or a full output. */
typedef struct stage_cursor {
    uint32_t bitbuf;   /* bit accumulator of bit-field stages */
    int32_t bitcount;  /* number of valid bits in bitbuf */
    uint8_t *cur;      /* input: next byte to consume; output: next byte to fill */
    uint8_t *end;      /* one past the last byte available or writable */
    int64_t count;     /* running total of bytes moved through cur */
    uint8_t *start;    /* start of the owner's buffer */
    int64_t size;      /* capacity of the owner's buffer */
    int32_t more;      /* > 0: more input follows; <= 0: these are the last bytes */
} stage_cursor;

/* The four calls of a stage, as a driver holds them. `parms` is the stage's own
   parameter record. */
typedef int (*stage_stateinit_func)(void **state, const void *parms);
typedef int (*stage_parmchk_func)(const void *parms);
typedef int (*stage_encode_func)(void *state, stage_cursor *in, stage_cursor *out);
typedef void (*stage_statedone_func)(void **state);

QV_END_DECLS

/* Layout checks: the record is shared with code built elsewhere. */
#ifdef __cplusplus
static_assert(sizeof(stage_cursor) == 56, "stage_cursor is 56 bytes");
static_assert(offsetof(stage_cursor, bitbuf) == 0 && offsetof(stage_cursor, bitcount) == 4 &&
                  offsetof(stage_cursor, cur) == 8 && offsetof(stage_cursor, end) == 16 &&
                  offsetof(stage_cursor, count) == 24 && offsetof(stage_cursor, start) == 32 &&
                  offsetof(stage_cursor, size) == 40 && offsetof(stage_cursor, more) == 48,
              "stage_cursor field offsets");
#else
typedef char stage_cursor_size_check[sizeof(stage_cursor) == 56 ? 1 : -1];
typedef char stage_cursor_offset_check[(offsetof(stage_cursor, count) == 24 &&
                                        offsetof(stage_cursor, start) == 32 &&
                                        offsetof(stage_cursor, more) == 48) ? 1 : -1];
#endif

#endif /* QV_STAGE_H */
