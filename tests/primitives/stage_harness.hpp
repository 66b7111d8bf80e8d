// Test driver for stages: feeds an input in pieces of a chosen size and drains the
// output through a buffer of a chosen size, checking on every call that the stage
// keeps to the cursor rules (moves only inside the cursors, counts what it moves,
// never writes into its input, returns 0 only when it has to).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_stage.h"

namespace stage_test {

using encode_fn = int (*)(void *, stage_cursor *, stage_cursor *);
using bytes = std::vector<uint8_t>;

struct run_result {
    bytes out;
    int last = 0;     // last return value
    long calls = 0;
};

constexpr uint8_t guard = 0xA5;
constexpr size_t guard_len = 16;

// Runs the stage until it returns 1 (or fails). in_piece / out_room of 0 mean "all
// at once" / "room for max_out bytes". in_place: the stage may rewrite the bytes of its
// input piece before it consumes them (encoders that pack a line where it lies).
inline run_result run(void *st, encode_fn enc, const bytes &input, size_t in_piece, size_t out_room,
                      size_t max_out, bool in_place = false)
{
    run_result r;
    if (in_piece == 0) in_piece = input.size() ? input.size() : 1;
    if (out_room == 0) out_room = max_out ? max_out : 1;

    // Input pieces live in a buffer with guard bytes around them, so reads outside the
    // piece show up under the sanitizer and writes into the input are seen.
    bytes inbuf(guard_len + in_piece + guard_len, guard);
    bytes outbuf(guard_len + out_room + guard_len, guard);
    uint8_t *obuf = outbuf.data() + guard_len;

    stage_cursor in{}, out{};
    size_t fed = 0;
    auto feed = [&]() {
        size_t k = std::min(in_piece, input.size() - fed);
        uint8_t *p = inbuf.data() + guard_len;
        if (k) std::memcpy(p, input.data() + fed, k);
        fed += k;
        in.cur = p;
        in.end = p + k;
        in.start = p;
        in.size = static_cast<int64_t>(in_piece);
        in.more = fed < input.size() ? 1 : 0;
    };
    auto reset_out = [&]() {
        out.cur = obuf;
        out.end = obuf + out_room;
        out.start = obuf;
        out.size = static_cast<int64_t>(out_room);
    };
    auto drain = [&]() {
        r.out.insert(r.out.end(), obuf, out.cur);
        std::memset(obuf, guard, out_room);
        reset_out();
    };
    feed();
    reset_out();
    const size_t limit = 4 * (input.size() + max_out) + 64;
    for (;;) {
        if (++r.calls > static_cast<long>(limit)) {
            ADD_FAILURE() << "stage does not finish";
            break;
        }
        const stage_cursor in0 = in, out0 = out;
        const bytes piece(in.cur, in.end);
        const int rc = enc(st, &in, &out);
        r.last = rc;
        // Cursor rules: only cur and count move, within range and in step.
        EXPECT_TRUE(in.cur >= in0.cur && in.cur <= in0.end);
        EXPECT_TRUE(out.cur >= out0.cur && out.cur <= out0.end);
        EXPECT_EQ(in.count - in0.count, in.cur - in0.cur);
        EXPECT_EQ(out.count - out0.count, out.cur - out0.cur);
        EXPECT_EQ(in.end, in0.end);
        EXPECT_EQ(out.end, out0.end);
        EXPECT_EQ(in.more, in0.more);
        if (!in_place) {
            EXPECT_EQ(bytes(in0.cur, in0.end), piece) << "stage wrote into its input";
        }
        for (size_t i = 0; i < guard_len; ++i) {
            EXPECT_EQ(outbuf[i], guard);
            EXPECT_EQ(outbuf[guard_len + out_room + i], guard);
            EXPECT_EQ(inbuf[i], guard);
            EXPECT_EQ(inbuf[guard_len + in_piece + i], guard);
        }
        if (::testing::Test::HasFailure()) break;
        if (rc < 0) break;
        if (rc == 1) {
            EXPECT_EQ(in.cur, in.end) << "finished with input left";
            EXPECT_EQ(fed, input.size()) << "finished before the last input";
            drain();
            break;
        }
        const bool in_empty = in.cur == in.end, out_full = out.cur == out.end;
        if (!(in_empty && in.more > 0) && !out_full) {
            ADD_FAILURE() << "stage returned 0 with input left and room in the output";
            break;
        }
        if (out_full) drain();
        if (in_empty && in.more > 0) feed();
        if (r.out.size() > max_out + out_room) {
            ADD_FAILURE() << "stage writes more than expected";
            break;
        }
    }
    return r;
}

// Piece sizes worth trying for lines of w bytes: single bytes, odd sizes, a line
// less one, a line, a line and one, several lines and all at once (0).
inline std::vector<size_t> piece_sizes(size_t w)
{
    std::vector<size_t> v{1, 2, 3, 7, 13};
    for (size_t k : {w - 1, w, w + 1, 2 * w + 3, size_t{0}})
        if (k != 1 && k != 2 && k != 3 && k != 7 && k != 13) v.push_back(k);
    return v;
}

}  // namespace stage_test
