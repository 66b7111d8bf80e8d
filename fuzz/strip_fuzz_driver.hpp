// Drives a strip coder through cursors over exactly sized heap pieces, so that any
// read or write outside a cursor is caught by AddressSanitizer. The output room is one
// such piece, offered again each time it fills (a fresh allocation per fill made a decoder
// with a room of one byte allocate once per output byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_stage.h"

namespace qv_fuzz {

using coder_fn = int (*)(void *, stage_cursor *, stage_cursor *);

struct result {
    std::vector<uint8_t> out;  // the output, when kept
    size_t count = 0;          // bytes that came out
    int last = 0;
};

// Feeds `data` in pieces of in_piece bytes, drains output in pieces of out_room bytes,
// until the coder returns nonzero or `limit` bytes have come out; keeps the output when
// `keep`. Aborts when the coder breaks the cursor rules.
inline result drive(void *st, coder_fn fn, const uint8_t *data, size_t size, size_t in_piece, size_t out_room,
                    size_t limit, bool keep = true)
{
    result r;
    if (in_piece == 0) in_piece = 1;
    if (out_room == 0) out_room = 1;
    stage_cursor in{}, out{};
    size_t fed = 0;
    uint8_t *piece = nullptr;
    uint8_t *room = nullptr;
    auto feed = [&]() {
        std::free(piece);
        size_t k = size - fed < in_piece ? size - fed : in_piece;
        piece = static_cast<uint8_t *>(std::malloc(k ? k : 1));
        if (k) std::memcpy(piece, data + fed, k);
        fed += k;
        in.cur = in.start = piece;
        in.end = piece + k;
        in.more = fed < size ? 1 : 0;
    };
    room = static_cast<uint8_t *>(std::malloc(out_room));
    if (!room) std::abort();
    auto fresh_out = [&]() {
        out.cur = out.start = room;
        out.end = room + out_room;
    };
    feed();
    fresh_out();
    for (long calls = 0;; ++calls) {
        if (calls > static_cast<long>(8 * (size + limit) + 256)) std::abort();  // no progress
        const stage_cursor in0 = in, out0 = out;
        r.last = fn(st, &in, &out);
        if (in.cur < in0.cur || in.cur > in0.end || out.cur < out0.cur || out.cur > out0.end) std::abort();
        if (in.count - in0.count != in.cur - in0.cur || out.count - out0.count != out.cur - out0.cur) std::abort();
        const bool full = out.cur == out.end;
        if (keep) r.out.insert(r.out.end(), out0.cur, out.cur);
        r.count += static_cast<size_t>(out.cur - out0.cur);
        out.start = out.cur;  // what came out is taken; the rest of the room stays offered
        if (r.last != 0 || r.count >= limit) break;
        if (full) fresh_out();
        if (in.cur == in.end && in.more > 0)
            feed();
        else if (!full)
            std::abort();  // 0 with input left and room in the output
    }
    std::free(piece);
    std::free(room);
    return r;
}

}  // namespace qv_fuzz
