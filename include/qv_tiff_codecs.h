/* TIFF strip codecs, driven through the stage contract of qv_stage.h:
     ptifpabi  PackBits (Compression 32773), rows coded independently
     ptiflzw   LZW with early change (Compression 5), one code stream per strip
     ptifprar  predictive arithmetic coding (Compression 32885), one stream per strip

   stateinit: QV_EARG for a null `state`, a non-null `*state` or refused parameters;
   QV_ENOMEM without memory; 0 with `*state` holding a new state. statedone frees the
   state and nulls `*state` (null arguments are ignored). encode / decode: 0 call again
   (input exhausted while its `more` > 0, or output full), 1 finished, negative a
   failure; a null state gives QV_EARG. */
#ifndef QV_TIFF_CODECS_H
#define QV_TIFF_CODECS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_stage.h"

QV_BEGIN_DECLS

/* PackBits parameters: the row length in bytes (> 0) and a word kept but not used. */
typedef struct ptifpabi_parms {
    int32_t rowbytes;
    int32_t spare;
} ptifpabi_parms;

/* The encoder takes whole rows: an input whose length from `start` to `end` is not a
   whole number of rows gives QV_EARG. The decoder returns QV_EDATA when the coded data
   ends inside a literal or a run and no more input follows. */
QV_API int ptifpabi_stateinit(void **state, const void *parms);
QV_API int ptifpabi_encode(void *state, stage_cursor *in, stage_cursor *out);
QV_API int ptifpabi_decode(void *state, stage_cursor *in, stage_cursor *out);
QV_API void ptifpabi_statedone(void **state);

/* LZW takes no parameters (`parms` is ignored). Every encoded stream begins with Clear
   and ends with End of Information. The decoder fills the output it is offered: with
   the output full it still takes Clear and End of Information codes. It returns 1 at
   End of Information whether or not the output has room left (a stream of unknown
   length decoded into a larger buffer ends with 1; the output cursor tells how many
   bytes arrived), and 1 on every later call. It returns QV_EDATA for a code the table
   does not hold, and QV_EARG when the input ends before End of Information with no more
   input to follow. The encoder's tables are allocated by the first encode call on a
   state, which returns QV_ENOMEM without memory for them (a later call may try again). */
QV_API int ptiflzw_stateinit(void **state, const void *parms);
QV_API int ptiflzw_encode(void *state, stage_cursor *in, stage_cursor *out);
QV_API int ptiflzw_decode(void *state, stage_cursor *in, stage_cursor *out);
QV_API void ptiflzw_statedone(void **state);

/* Predictive arithmetic coding. parms: bits per sample (1..12), width in pixels (> 0),
   samples per pixel (1..4). Samples are one byte each up to 8 bits, a native uint16
   from 9 to 12 bits. The state holds the previous row of every sample position: a
   bit a sample for 1-bit samples, a byte up to 8 bits, 2 bytes above, besides a
   model of 2^bits symbols per position. The decoder never returns 1: its caller stops once the bytes of
   its rows have arrived. Past the end of the final input it reads zero bits (the
   encoder leaves the last few bits of a stream unwritten), for 4 bytes at most: a
   stream that needs more was cut short and the decoder returns QV_EDATA. */
QV_API int ptifprar_stateinit(void **state, const int32_t *parms);
QV_API int ptifprar_encode(void *state, stage_cursor *in, stage_cursor *out);
QV_API int ptifprar_decode(void *state, stage_cursor *in, stage_cursor *out);
QV_API void ptifprar_statedone(void **state);

QV_END_DECLS

#endif /* QV_TIFF_CODECS_H */
