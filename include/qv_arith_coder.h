/* Adaptive multi-symbol arithmetic coder with 16-bit registers and frequency models kept
   sorted by frequency. Coding and bit transfer are separate resumable steps over stage
   cursors (qv_stage.h); every stream, code bits and frequency tables alike, fills bytes
   least significant bit first, and the bits of the last byte stay in the cursor's
   `bitbuf`/`bitcount` until a further bit is added.

   Encoding: parth_encode per symbol, then parth_encodeout until it returns 1 (0: the
   output is full, call again with room). Ending: parth_encode with a negative symbol
   (the model's escape), or a caller's end request, then parth_encodeout.
   Decoding: parth_decodein until it returns 1 (0: more input needed), then parth_decode. */
#ifndef QV_ARITH_CODER_H
#define QV_ARITH_CODER_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_stage.h"

QV_BEGIN_DECLS

/* Most symbols a model takes (escape included): beyond it a frequency total could exceed
   what 16-bit registers resolve. */
#define PARTH_SYMBOLS_MAX 0x2000

/* QV_EARG for a null coder or a non-null *coder; QV_ENOMEM without memory; 0. */
QV_API int parth_stateinit(void **coder);
QV_API void parth_statedone(void **coder);
/* A model of n symbols (plus an escape symbol, the last, when escape is nonzero), every
   frequency 1, symbol s at index s + 1. A nonzero limit (the total at which frequencies
   are halved) is lowered to 0x3FFF and raised to twice the number of symbols; 0 makes
   a static model. QV_EARG for a null model, a non-null *model, no symbols or more than
   PARTH_SYMBOLS_MAX; QV_ENOMEM without memory; 0. */
QV_API int parth_modelinit(void **model, int n, int limit, int escape);
QV_API void parth_modeldone(void **model);
/* Narrows the interval to the symbol's share (a negative symbol: the escape, raising the
   end request) and updates an adaptive model. Symbols the model cannot code (out of
   range, zero frequency) code nothing. */
QV_API void parth_encode(void *coder, void *model, int symbol);
/* Writes the bits that have become fixed: 1 when done (after an end request: when the
   stream has been ended), 0 when the output is full. */
QV_API int parth_encodeout(void *coder, stage_cursor *out);
/* Takes bits until a symbol can be decoded: 1, or 0 when the input ran out first. */
QV_API int parth_decodein(void *coder, stage_cursor *in);
/* The decoded symbol, or -1 for the escape. */
QV_API int parth_decode(void *coder, void *model);
/* Frequencies from counts (64-bit or 32-bit; both null: every frequency 1), then sorts. */
QV_API void parth_modelskew(void *model, const uint64_t *counts64, const uint32_t *counts32);
/* Sorts the model by decreasing frequency and rebuilds its cumulative counts. */
QV_API void parth_modelsort(void *model);
/* The frequencies of the given symbols as 14-bit values: QV_EARG for a null model, 0 when
   the cursor ran out (call again with resume nonzero), 1 when done. */
QV_API int parth_freqout(void *model, stage_cursor *out, int resume);
QV_API int parth_freqin(void *model, stage_cursor *in, int resume);
/* *rest = total - frequency of the symbol, *total = the model's total. */
QV_API void parth_symbolcost(void *model, int symbol, int32_t *rest, int32_t *total);

QV_END_DECLS

#endif /* QV_ARITH_CODER_H */
