// Helpers for stages that move bytes through stage_cursor records: room and
// availability, byte and block moves that keep `cur` and `count` in step, bit
// fields through `bitbuf`/`bitcount`, and the common checks and allocation of
// state init / state done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "qv_memory.h"
#include "qv_stage.h"
#include "qv_status.h"

namespace qv::stage {

// Bytes an input cursor still offers, or room an output cursor still has.
// A zeroed cursor (both pointers null) offers nothing.
inline size_t available(const stage_cursor *c)
{
    return (c->cur && c->end > c->cur) ? static_cast<size_t>(c->end - c->cur) : 0;
}

// True when the bytes of an input cursor are the last of the stream.
inline bool final_input(const stage_cursor *in) { return in->more <= 0; }

// Advances a cursor past n bytes that have been consumed or filled.
inline void advance(stage_cursor *c, size_t n)
{
    c->cur += n;
    c->count += static_cast<int64_t>(n);
}

// One byte in or out; false when the cursor has nothing left.
inline bool get_byte(stage_cursor *in, uint8_t &b)
{
    if (!available(in)) return false;
    b = *in->cur;
    advance(in, 1);
    return true;
}
inline bool put_byte(stage_cursor *out, uint8_t b)
{
    if (!available(out)) return false;
    *out->cur = b;
    advance(out, 1);
    return true;
}

// Copies up to n bytes from src into the output; returns the number written.
inline size_t write_bytes(stage_cursor *out, const uint8_t *src, size_t n)
{
    size_t k = available(out);
    if (k > n) k = n;
    if (k) std::memcpy(out->cur, src, k);
    advance(out, k);
    return k;
}

// Copies up to n bytes of the input into dst; returns the number read.
inline size_t read_bytes(stage_cursor *in, uint8_t *dst, size_t n)
{
    size_t k = available(in);
    if (k > n) k = n;
    if (k) std::memcpy(dst, in->cur, k);
    advance(in, k);
    return k;
}

// Consumes up to n input bytes without looking at them; returns the number skipped.
inline size_t skip_bytes(stage_cursor *in, size_t n)
{
    size_t k = available(in);
    if (k > n) k = n;
    advance(in, k);
    return k;
}

// Result of a stage that maps input bytes to output bytes one to one, after it
// moved what the cursors allowed: 1 once the last input is consumed, else 0.
inline int one_to_one_result(const stage_cursor *in)
{
    return (available(in) == 0 && final_input(in)) ? 1 : 0;
}

// Bit fields, most significant bit first. `bitbuf` holds `bitcount` pending bits in
// its low bits, so a stage resumes with whatever the cursor carries.
//
// Output: queue a field (the caller keeps bitcount + width <= 32 by flushing first),
// then flush whole bytes while there is room.
inline void put_bits(stage_cursor *out, uint32_t value, int width)
{
    uint32_t mask = width >= 32 ? ~0u : ((1u << width) - 1);
    out->bitbuf = (width >= 32 ? 0 : out->bitbuf << width) | (value & mask);
    out->bitcount += width;
}
// Writes whole pending bytes; true when fewer than 8 bits remain pending.
inline bool flush_bits(stage_cursor *out)
{
    while (out->bitcount >= 8) {
        if (!put_byte(out, static_cast<uint8_t>(out->bitbuf >> (out->bitcount - 8)))) return false;
        out->bitcount -= 8;
    }
    out->bitbuf &= out->bitcount ? ((1u << out->bitcount) - 1) : 0u;
    return true;
}
// Writes the last partial byte, padded with zero bits; true when nothing remains.
inline bool flush_bits_final(stage_cursor *out)
{
    if (!flush_bits(out)) return false;
    if (out->bitcount == 0) return true;
    if (!put_byte(out, static_cast<uint8_t>(out->bitbuf << (8 - out->bitcount)))) return false;
    out->bitbuf = 0;
    out->bitcount = 0;
    return true;
}
// Input: reads a field of 1..24 bits into value; false (nothing consumed beyond the
// bytes now held in bitbuf) when the input ran out before the field was complete.
inline bool get_bits(stage_cursor *in, int width, uint32_t &value)
{
    while (in->bitcount < width) {
        uint8_t b;
        if (!get_byte(in, b)) return false;
        in->bitbuf = (in->bitbuf << 8) | b;
        in->bitcount += 8;
    }
    in->bitcount -= width;
    value = (in->bitbuf >> in->bitcount) & ((1u << width) - 1);
    in->bitbuf &= in->bitcount ? ((1u << in->bitcount) - 1) : 0u;
    return true;
}

// First checks of every state init: the state pointer must exist and be empty, and the
// parameter record must exist (stages that ignore their parameters pass need_parms false).
inline int check_stateinit(void **st, const void *p, bool need_parms = true)
{
    if (!st || *st) return QV_EARG;
    if (need_parms && !p) return QV_EARG;
    return QV_OK;
}

// Allocates a state record of type S with qvmalloc, constructed from args; null when
// memory runs out. S must not need a destructor beyond what destroy_state runs.
template <typename S, typename... A>
inline S *create_state(A &&...args)
{
    void *m = qvmalloc(sizeof(S));
    if (!m) return nullptr;
    return ::new (m) S(std::forward<A>(args)...);
}

// Destroys and frees a state made by create_state and nulls the pointer; null `st`
// or `*st` is allowed.
template <typename S>
inline void destroy_state(void **st)
{
    if (!st || !*st) return;
    S *s = static_cast<S *>(*st);
    s->~S();
    qvfree(s);
    *st = nullptr;
}

}  // namespace qv::stage
