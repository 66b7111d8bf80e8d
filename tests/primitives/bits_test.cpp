/*
 * Checks the bit packers by comparing their output with a slow model that writes a stream one bit
 * at a time, then unpacking it and comparing with the source masked to the kept bits. Random
 * elements run through widths below the full one, all four kinds and several counts; hand-worked
 * bytes then pin the bit order independently of the model. Further tests cover full width, zero
 * counts, packing in place and rejected arguments. The last ones check bit counting and scanning,
 * and the copying, repeating, reversing and swapping of byte records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "qv_bits.h"

namespace {

// Bit-by-bit model of the packed stream: a list of (value, width) chunks per
// element, each chunk entering the stream in the stream's bit order.
struct stream_model {
    std::vector<uint8_t> bytes;
    size_t nbits = 0;
    bool msb_first;
    // Each new byte starts at zero, so the unused bits of the last byte stay clear. The model
    // check depends on this, as it compares whole bytes.
    void put_bit(int b)
    {
        if (nbits % 8 == 0) bytes.push_back(0);
        int pos = static_cast<int>(nbits % 8);
        if (b) bytes.back() |= static_cast<uint8_t>(msb_first ? 0x80 >> pos : 1 << pos);
        ++nbits;
    }
    // The chunk's bits enter in the same order as the stream fills its bytes. Into an empty
    // stream, the value 6 at width 3 gives 0xC0 with msb_first and 0x06 without.
    void put(uint32_t v, int w)
    {
        for (int i = 0; i < w; ++i) put_bit(msb_first ? (v >> (w - 1 - i)) & 1 : (v >> i) & 1);
    }
};

// Bit 0 of kind selects filling bytes from the top bit; bit 1 selects keeping the low bits of an
// element instead of the high ones.
template <typename T>
std::vector<uint8_t> model_pack(const std::vector<T> &src, int bits, int kind)
{
    const int W = sizeof(T) * 8;
    stream_model m{{}, 0, (kind & 1) != 0};
    for (T e : src) {
        uint32_t v = e;
        // For 32-bit elements, kinds 0 and 3 go byte by byte: kind 0 from the top byte down, kind
        // 3 from the bottom byte up. Within each byte the bits still follow the stream's order, so
        // the result differs from sending the field as one number.
        if (W == 32 && (kind == 0 || kind == 3)) {
            int whole = bits / 8, rest = bits % 8;
            for (int j = 0; j < whole; ++j) m.put(kind == 0 ? (v >> (24 - 8 * j)) & 0xFF : (v >> (8 * j)) & 0xFF, 8);
            if (rest) {
                // The leftover bits come from the next byte in turn: its high bits for kind 0, its
                // low bits for kind 3. At 9 bits, kind 0 sends bits 31 to 24 and then bit 23. A
                // rest implies at most three whole bytes, so the shifts stay in range.
                uint32_t c = kind == 0 ? ((v >> (24 - 8 * whole)) & 0xFF) >> (8 - rest)
                                       : (v >> (8 * whole)) & ((1u << rest) - 1);
                m.put(c, rest);
            }
        } else {
            uint32_t field = (kind & 2) ? static_cast<uint32_t>(v & ((uint64_t{1} << bits) - 1))
                                        : static_cast<uint32_t>(v >> (W - bits));
            m.put(field, bits);
        }
    }
    return m.bytes;
}

// Maps the element type to its packer, so that one template can test all three widths.
template <typename T>
void stuff(const T *s, uint8_t *p, size_t n, int bits, int kind);
template <>
void stuff<uint8_t>(const uint8_t *s, uint8_t *p, size_t n, int bits, int kind) { npfbit8_stuff(s, p, n, bits, kind); }
template <>
void stuff<uint16_t>(const uint16_t *s, uint8_t *p, size_t n, int bits, int kind) { npfbit16_stuff(s, p, n, bits, kind); }
template <>
void stuff<uint32_t>(const uint32_t *s, uint8_t *p, size_t n, int bits, int kind) { npfbit32_stuff(s, p, n, bits, kind); }
template <typename T>
void unstuff(T *d, const uint8_t *p, size_t n, int bits, int kind);
template <>
void unstuff<uint8_t>(uint8_t *d, const uint8_t *p, size_t n, int bits, int kind) { npfbit8_unstuff(d, p, n, bits, kind); }
template <>
void unstuff<uint16_t>(uint16_t *d, const uint8_t *p, size_t n, int bits, int kind) { npfbit16_unstuff(d, p, n, bits, kind); }
template <>
void unstuff<uint32_t>(uint32_t *d, const uint8_t *p, size_t n, int bits, int kind) { npfbit32_unstuff(d, p, n, bits, kind); }

template <typename T>
void check_against_model()
{
    const int W = sizeof(T) * 8;
    std::mt19937 rng(1234);
    // The full width is left out here; a separate test covers it as a plain copy.
    for (int bits = 1; bits < W; ++bits) {
        for (int kind = 0; kind < 4; ++kind) {
            // Eight elements end on a byte boundary at any width, while 1, 7, 9 and 33 leave a
            // partial last byte at many widths.
            for (size_t count : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{33}}) {
                std::vector<T> src(count);
                for (auto &e : src) e = static_cast<T>(rng());
                auto want = model_pack(src, bits, kind);
                ASSERT_EQ(want.size(), (count * bits + 7) / 8);
                // The spare 0xEE bytes reveal a write beyond the packed length; the first of them
                // is checked.
                std::vector<uint8_t> got(want.size() + 4, 0xEE);
                stuff<T>(src.data(), got.data(), count, bits, kind);
                ASSERT_EQ(0, std::memcmp(got.data(), want.data(), want.size()))
                    << "W=" << W << " bits=" << bits << " kind=" << kind << " count=" << count;
                EXPECT_EQ(got[want.size()], 0xEE) << "wrote past the packed length";

                std::vector<T> back(count);
                unstuff<T>(back.data(), got.data(), count, bits, kind);
                for (size_t i = 0; i < count; ++i) {
                    // Unpacking returns the kept bits to their old place with zeros elsewhere. At
                    // 3 bits, the byte 0xB7 comes back as 0x07 for kinds 2 and 3 and as 0xA0 for
                    // kinds 0 and 1.
                    uint64_t keep = (kind & 2) ? ((uint64_t{1} << bits) - 1)
                                               : (((uint64_t{1} << bits) - 1) << (W - bits));
                    ASSERT_EQ(back[i], static_cast<T>(src[i] & keep))
                        << "W=" << W << " bits=" << bits << " kind=" << kind << " i=" << i;
                }
            }
        }
    }
}

}  // namespace

TEST(BitPacking, MatchesBitByBitModel8) { check_against_model<uint8_t>(); }
TEST(BitPacking, MatchesBitByBitModel16) { check_against_model<uint16_t>(); }
TEST(BitPacking, MatchesBitByBitModel32) { check_against_model<uint32_t>(); }

TEST(BitPacking, WorkedExamples)
{
    uint8_t src[20] = {};
    // Only element 19 is set, so at one bit each it lands in byte 2 at bit 3, giving 0x08. Twenty
    // bits take three bytes, so the fourth must keep its filler.
    src[19] = 0x80;
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    npfbit8_stuff(src, out, 20, 1, 0);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x08);
    EXPECT_EQ(out[3], 0xEE);

    // The 9-bit field is 0x8000 >> 7 = 0x100, sent from its low end: eight zeros fill the first
    // byte and the set bit opens the second.
    uint16_t e16 = 0x8000;
    uint8_t o2[2] = {};
    npfbit16_stuff(&e16, o2, 1, 9, 0);
    EXPECT_EQ(o2[0], 0x00);
    EXPECT_EQ(o2[1], 0x01);

    // The same top bit in a 32-bit element lands in the first byte instead, because kind 0 sends
    // the element's top byte whole before the ninth bit.
    uint32_t e32 = 0x80000000u;
    npfbit32_stuff(&e32, o2, 1, 9, 0);
    EXPECT_EQ(o2[0], 0x80);
    EXPECT_EQ(o2[1], 0x00);

    uint8_t o3[3];
    uint32_t low = 0x00B2B1B0u;
    npfbit32_stuff(&low, o3, 1, 24, 3);
    EXPECT_EQ(o3[0], 0xB0);
    EXPECT_EQ(o3[1], 0xB1);
    EXPECT_EQ(o3[2], 0xB2);
    uint32_t high = 0xB2B1B000u;
    npfbit32_stuff(&high, o3, 1, 24, 1);
    EXPECT_EQ(o3[0], 0xB2);
    EXPECT_EQ(o3[1], 0xB1);
    EXPECT_EQ(o3[2], 0xB0);
}

TEST(BitPacking, FullWidthIsACopyAndZeroCountWritesNothing)
{
    // At full width the packed bytes equal the elements as they lie in memory.
    uint16_t s[3] = {0x1234, 0xABCD, 0x00FF};
    uint8_t p[6];
    npfbit16_stuff(s, p, 3, 16, 2);
    EXPECT_EQ(0, std::memcmp(p, s, 6));
    uint8_t guard[2] = {0x11, 0x22};
    npfbit8_stuff(reinterpret_cast<uint8_t *>(s), guard, 0, 3, 1);
    npfbit8_unstuff(guard, p, 0, 3, 1);
    EXPECT_EQ(guard[0], 0x11);
    EXPECT_EQ(guard[1], 0x22);
}

// Packing in place can work because, below 8 bits, the output for element i ends within byte i and
// never reaches an unread element. Only the packed length is compared: 37 elements at 3 bits take
// 14 bytes.
TEST(BitPacking, InPlaceEightBitPacking)
{
    std::mt19937 rng(7);
    for (int bits = 1; bits < 8; ++bits) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<uint8_t> src(37);
            for (auto &e : src) e = static_cast<uint8_t>(rng());
            std::vector<uint8_t> want(src.size());
            npfbit8_stuff(src.data(), want.data(), src.size(), bits, kind);
            std::vector<uint8_t> buf = src;
            npfbit8_stuff(buf.data(), buf.data(), buf.size(), bits, kind);
            size_t n = (src.size() * bits + 7) / 8;
            EXPECT_EQ(0, std::memcmp(buf.data(), want.data(), n)) << bits << " " << kind;
        }
    }
}

// Widths of 0 or above the element size must leave the destination untouched, as must a kind
// outside 0 to 3 in the 8-bit functions.
TEST(BitPacking, BadArgumentsWriteNothing)
{
    uint8_t src[4] = {1, 2, 3, 4};
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    npfbit8_stuff(src, out, 4, 0, 0);
    npfbit8_stuff(src, out, 4, 9, 0);
    npfbit8_stuff(src, out, 4, 4, 7);
    npfbit8_unstuff(out, src, 4, 4, -1);
    uint16_t s16[2] = {1, 2};
    npfbit16_stuff(s16, out, 2, 0, 0);
    npfbit16_stuff(s16, out, 2, 17, 0);
    uint32_t s32[2] = {1, 2};
    npfbit32_stuff(s32, out, 2, 33, 0);
    npfbit32_unstuff(s32, out, 2, 0, 0);
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(s32[0], 1u);

    // The 16- and 32-bit packers read only the two low bits of the kind.
    uint8_t a[2] = {}, b[2] = {};
    uint16_t v = 0x0ABC;
    npfbit16_stuff(&v, a, 1, 12, 6);
    npfbit16_stuff(&v, b, 1, 12, 2);
    EXPECT_EQ(0, std::memcmp(a, b, 2));
}

TEST(BitCounting, CountAndScan)
{
    EXPECT_EQ(pfbit_count(0xFFFFFFFFu), 32);
    EXPECT_EQ(pfbit_count(0), 0);
    EXPECT_EQ(pfbit_count(0x80000001u), 2);
    const uint8_t buf[11] = {0xFF, 1, 2, 3, 0, 0, 0, 0x80, 0xF0, 0x0F, 0x11};
    // The eleven bytes are more than one 8-byte word, so a tail has to be counted as well. The
    // terms follow the buffer's order, with the zero bytes left out.
    EXPECT_EQ(npfbit8_count(buf, 11), 8 + 1 + 1 + 2 + 1 + 4 + 4 + 2);
    EXPECT_EQ(npfbit8_count(buf, 0), 0);
    // The scan finds the lowest set bit among the low 16 and returns the second argument if there
    // is none: 0x0120 has bits 5 and 8 and gives 5, while 0x10000 counts as empty.
    EXPECT_EQ(pfbit_scan(0x10000, -1), -1);
    EXPECT_EQ(pfbit_scan(0x8000, -1), 15);
    EXPECT_EQ(pfbit_scan(0x0120, -1), 5);
    EXPECT_EQ(pfbit_scan(1, -1), 0);
    EXPECT_EQ(pfbit_scan(0, 99), 99);
}

TEST(ByteRecords, PackWithStridesIncludingNegative)
{
    for (unsigned n : {1u, 2u, 3u, 4u, 5u, 12u}) {
        std::vector<uint8_t> src(n * 6), dst(n * 12, 0);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
        // Gather every second record of the source into the destination backwards.
        uint8_t *dend = dst.data() + n * 2;
        // The negative stride wraps as a size_t, and adding it to the pointer steps back n bytes.
        // Source records 0, 2 and 4 land in destination records 2, 1 and 0; for n = 1 the
        // destination starts 5, 3, 1.
        npfbyte_pack(dend, src.data(), n, 3, static_cast<size_t>(-static_cast<ptrdiff_t>(n)), 2 * n);
        for (unsigned r = 0; r < 3; ++r)
            EXPECT_EQ(0, std::memcmp(dst.data() + (2 - r) * n, src.data() + 2 * r * n, n)) << n;
        std::vector<uint8_t> before = dst;
        npfbyte_pack(dst.data(), src.data(), n, 0, n, n);
        EXPECT_EQ(before, dst);
    }
}

TEST(ByteRecords, ReplicateReverseExchange)
{
    uint8_t line[10] = {};
    const uint8_t rec[3] = {7, 8, 9};
    npfbyte_repl(line, rec, 3, 3);
    const uint8_t want[10] = {7, 8, 9, 7, 8, 9, 7, 8, 9, 0};
    EXPECT_EQ(0, std::memcmp(line, want, 10));
    uint8_t fill[4] = {1, 1, 1, 1};
    uint8_t v = 5;
    npfbyte_repl(fill, &v, 1, 0);
    EXPECT_EQ(fill[0], 1);
    npfbyte_repl(fill, &v, 1, 3);
    EXPECT_EQ(fill[2], 5);
    EXPECT_EQ(fill[3], 1);

    uint8_t recs[15];
    for (int i = 0; i < 15; ++i) recs[i] = static_cast<uint8_t>(i);
    uint8_t scratch[3];
    // Reverses the order of the records but not the bytes within them. The scratch buffer holds
    // one record, and with five records the middle one stays where it is.
    npfbyte_transpose(recs, 3, 5, scratch);
    const uint8_t rev[15] = {12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2};
    EXPECT_EQ(0, std::memcmp(recs, rev, 15));
    npfbyte_transpose(recs, 3, 0, scratch);
    EXPECT_EQ(0, std::memcmp(recs, rev, 15));

    uint16_t a[4] = {1, 2, 3, 4}, b[8] = {10, 0, 20, 0, 30, 0, 40, 0};
    // The two sides have their own strides, 2 bytes in a and 4 in b, so the zeros between b's
    // records must survive the swap.
    npfbyte_exchange(a, b, 2, 4, 2, 4);
    const uint16_t wa[4] = {10, 20, 30, 40}, wb[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    EXPECT_EQ(0, std::memcmp(a, wa, sizeof a));
    EXPECT_EQ(0, std::memcmp(b, wb, sizeof b));
}
