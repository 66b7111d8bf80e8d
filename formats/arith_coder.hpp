// Adaptive arithmetic coder: the coder and model records and the calls the predictive
// strip codec makes without going through the exported wrappers.
#pragma once

#include <cstdint>

#include "qv_stage.h"

namespace qv::arith {

// Coder state: the interval, the decoder's code value, the encoder's owed bits.
struct coder {
    int32_t low = 0;
    int32_t high = 0xFFFF;
    int32_t value = 0;        // decoder: the 16 code bits being looked at
    int32_t follow = 0;       // encoder: opposite bits owed after the next bit
    int32_t pending = 0;      // encoder: owed bits still to be written ...
    int32_t pending_bit = 0;  // ... and their value
    int32_t initial = 16;     // decoder: initial bits still to be read
    int32_t end = 0;          // 0 coding, 1 end requested, 2 stream ended; decoder: escapes seen
    int64_t shifts = 0;       // decoder: bits read after the initial 16 (one per shift)
    int32_t owed = 0;         // decoder: shifts of the middle half since the last decided bit
};

// Where the encoder's stream of the symbols decoded so far ends. The encoder shifts
// after the last symbol as decodein would, then its final flush writes one bit at
// position `flushbit` and opposite bits up to `bits` (the stream's length in bits);
// all but its last 1 to 8 bits are written, in (bits - 1) / 8 bytes.
struct stream_end {
    int64_t flushbit;
    int64_t bits;
    int bit;
};
stream_end decoded_end(const coder *c);

// Frequency model. Indices 1..n are kept in order of non-increasing frequency.
struct model {
    int32_t limit;    // total at which frequencies are halved; 0 for a static model
    int32_t escape;   // 1 when the last symbol is the escape
    int32_t n;        // symbols, the escape included
    int32_t *sym2idx; // n entries
    int32_t *idx2sym; // n + 1 entries, entry 0 unused
    int32_t *freq;    // n + 1 entries, freq[0] = 0
    int32_t *cum;     // n + 1 entries, cum[i] = sum of freq[i + 1 .. n]
    int32_t xfer_bits;
    int32_t xfer_sym;
    int32_t xfer_val;
    int32_t given;    // symbols without the escape
};

void encode(coder *c, model *m, int symbol);
int encodeout(coder *c, stage_cursor *out);
int decodein(coder *c, stage_cursor *in);
int decode(coder *c, model *m);

}  // namespace qv::arith
