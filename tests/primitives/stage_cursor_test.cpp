/*
 * Pins down the stage_cursor record and the helpers that move bytes and bits through it. Each test
 * builds its own cursors over small local arrays and checks what the moves leave behind. The bit
 * test goes furthest: fields pass through put_bits, flush_bits and flush_bits_final into a byte
 * stream, then come back as values through get_bits. A new one-byte window is set for every flush
 * and every read, so cur and end change all the time while bitbuf and bitcount must last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "primitives/stage_cursor.hpp"
#include "qv_stage.h"

namespace {

using namespace qv::stage;

// The figures need 8-byte pointers: cur at 8 and end at 16 leave exactly that much between them.
TEST(StageCursor, LayoutIsFixed)
{
    EXPECT_EQ(sizeof(stage_cursor), 56u);
    EXPECT_EQ(offsetof(stage_cursor, bitbuf), 0u);
    EXPECT_EQ(offsetof(stage_cursor, bitcount), 4u);
    EXPECT_EQ(offsetof(stage_cursor, cur), 8u);
    EXPECT_EQ(offsetof(stage_cursor, end), 16u);
    EXPECT_EQ(offsetof(stage_cursor, count), 24u);
    EXPECT_EQ(offsetof(stage_cursor, start), 32u);
    EXPECT_EQ(offsetof(stage_cursor, size), 40u);
    EXPECT_EQ(offsetof(stage_cursor, more), 48u);
}

TEST(StageCursor, ZeroedAndSpentCursorsOfferNothing)
{
    stage_cursor c{};
    EXPECT_EQ(available(&c), 0u);
    uint8_t b = 7;
    EXPECT_FALSE(get_byte(&c, b));
    EXPECT_FALSE(put_byte(&c, 1));
    EXPECT_EQ(write_bytes(&c, &b, 1), 0u);
    EXPECT_EQ(c.count, 0);
    uint8_t buf[4] = {};
    // A spent cursor has cur equal to end at a real address; in the zeroed one both are null.
    c.cur = c.end = buf + 2;
    EXPECT_EQ(available(&c), 0u);
}

TEST(StageCursor, ByteMovesKeepCurAndCountInStep)
{
    uint8_t src[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, dst[6] = {};
    stage_cursor in{}, out{};
    in.cur = src, in.end = src + 10, in.count = 100;
    out.cur = dst, out.end = dst + 6;
    EXPECT_EQ(skip_bytes(&in, 2), 2u);
    uint8_t tmp[3];
    EXPECT_EQ(read_bytes(&in, tmp, 3), 3u);
    EXPECT_EQ(tmp[0], 2);
    EXPECT_EQ(write_bytes(&out, tmp, 3), 3u);
    EXPECT_EQ(write_bytes(&out, src, 5), 3u);  // only 3 bytes of room left
    EXPECT_EQ(available(&out), 0u);
    EXPECT_EQ(out.count, 6);
    // count is a running total that calls add to, and skipped bytes count too: 100 + 2 + 3.
    EXPECT_EQ(in.count, 105);
    EXPECT_EQ(in.cur, src + 5);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{2, 3, 4, 0, 1, 2}));
    EXPECT_EQ(skip_bytes(&in, 50), 5u);
    EXPECT_EQ(in.cur, in.end);
}

// Fields of varied widths written through a one-byte output and read back through a
// one-byte input come back unchanged, with the pending bits carried in the cursors.
TEST(StageCursor, BitFieldsSurviveOneBytePieces)
{
    std::vector<std::pair<uint32_t, int>> fields;
    for (int i = 0; i < 200; ++i) {
        // 7 and 16 share no factor, so each run of 16 fields has every width from 1 to 16.
        int w = 1 + (i * 7) % 16;
        fields.push_back({static_cast<uint32_t>(i * 2654435761u) & ((1u << w) - 1), w});
    }
    std::vector<uint8_t> stream;
    stage_cursor out{};
    uint8_t one;
    for (auto [v, w] : fields) {
        // With w at most 16, at least 17 bits are pending here, so each flush has a whole byte to
        // give.
        while (out.bitcount + w > 32) {
            out.cur = &one, out.end = &one + 1;
            flush_bits(&out);
            if (out.cur != &one) stream.push_back(one);
        }
        put_bits(&out, v, w);
    }
    for (;;) {
        out.cur = &one, out.end = &one + 1;
        bool done = flush_bits_final(&out);
        // The byte is kept before done is tested, since the finishing call may also write one.
        if (out.cur != &one) stream.push_back(one);
        if (done) break;
    }
    EXPECT_EQ(out.count, static_cast<int64_t>(stream.size()));

    // Reference: the fields packed most significant bit first.
    std::vector<uint8_t> expect;
    int nbits = 0;
    for (auto [v, w] : fields)
        for (int k = w - 1; k >= 0; --k, ++nbits) {
            if (nbits % 8 == 0) expect.push_back(0);
            if ((v >> k) & 1) expect.back() |= static_cast<uint8_t>(0x80 >> (nbits % 8));
        }
    ASSERT_EQ(stream, expect);

    stage_cursor in{};
    size_t pos = 0;
    for (auto [v, w] : fields) {
        uint32_t got = 0;
        for (;;) {
            in.cur = stream.data() + pos;
            // At the end of the stream the window is empty, and a field can then come only from
            // bits already in the cursor.
            in.end = stream.data() + std::min(pos + 1, stream.size());
            bool ok = get_bits(&in, w, got);
            pos = static_cast<size_t>(in.cur - stream.data());
            if (ok) break;
            ASSERT_LT(pos, stream.size());
        }
        EXPECT_EQ(got, v);
    }
}

TEST(StageCursor, StateInitChecks)
{
    int p = 0;
    void *st = nullptr;
    EXPECT_EQ(check_stateinit(nullptr, &p), QV_EARG);
    EXPECT_EQ(check_stateinit(&st, nullptr), QV_EARG);
    EXPECT_EQ(check_stateinit(&st, nullptr, false), QV_OK);
    EXPECT_EQ(check_stateinit(&st, &p), QV_OK);
    // A state pointer that is already set is refused and left as it was.
    st = &p;
    EXPECT_EQ(check_stateinit(&st, &p), QV_EARG);
    EXPECT_EQ(st, &p);
}

}  // namespace
