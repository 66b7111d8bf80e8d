// LZW strip codec (ptiflzw).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "codec_test_util.hpp"
#include "tests/tool_support.hpp"
#include "qv_image.h"
#include "qv_status.h"
#include "qv_tiff.h"
#include "qv_tiff_codecs.h"
#include "tool_support.hpp"

namespace {

using codec_test::bytes;

struct lzw {
    void *st = nullptr;
    lzw() { EXPECT_EQ(ptiflzw_stateinit(&st, nullptr), 0); }
    ~lzw() { ptiflzw_statedone(&st); }
};

bytes encode(const bytes &data, size_t in_piece = 0, size_t out_room = 0)
{
    lzw s;
    auto r = stage_test::run(s.st, ptiflzw_encode, data, in_piece, out_room, data.size() * 2 + 64);
    EXPECT_EQ(r.last, 1);
    return r.out;
}

struct decode_result {
    bytes out;
    int last = 0;
};

// Decodes with the output offered in pieces of out_room bytes (0: all at once) but never
// past n bytes in all, as the TIFF reader offers a strip's rows: once n bytes are out,
// the decoder is called with no room until it answers; when it has ended (1) with fewer
// than n bytes out, it is asked once more with room. Checks the cursor rules on every
// call: moves only within the cursors, counts what it moves, no write past the room.
decode_result decode_exact(const bytes &coded, size_t n, size_t in_piece = 0, size_t out_room = 0)
{
    decode_result r;
    lzw s;
    if (in_piece == 0) in_piece = coded.size() ? coded.size() : 1;
    if (out_room == 0) out_room = n ? n : 1;
    constexpr size_t guard = 16;
    size_t fed = 0;
    bytes piece, room;
    stage_cursor in{}, out{};
    auto feed = [&] {
        const size_t k = std::min(in_piece, coded.size() - fed);
        const auto from = coded.begin() + static_cast<std::ptrdiff_t>(fed);
        piece.assign(from, from + static_cast<std::ptrdiff_t>(k));
        fed += k;
        in.cur = in.start = piece.data();
        in.end = in.cur + k;
        in.more = fed < coded.size() ? 1 : 0;
    };
    auto offer = [&] {
        const size_t k = std::min(out_room, n - r.out.size());
        room.assign(k + guard, 0xA5);
        out.cur = out.start = room.data();
        out.end = out.cur + k;
    };
    feed();
    offer();
    const size_t limit = 4 * (coded.size() + n) + 64;
    for (size_t calls = 0; calls < limit; ++calls) {
        const stage_cursor in0 = in, out0 = out;
        const bytes given = piece;
        r.last = ptiflzw_decode(s.st, &in, &out);
        EXPECT_TRUE(in.cur >= in0.cur && in.cur <= in0.end);
        EXPECT_TRUE(out.cur >= out0.cur && out.cur <= out0.end);
        EXPECT_EQ(in.count - in0.count, in.cur - in0.cur);
        EXPECT_EQ(out.count - out0.count, out.cur - out0.cur);
        EXPECT_EQ(piece, given) << "decoder wrote into its input";
        for (uint8_t *g = out.end; g < room.data() + room.size(); ++g) EXPECT_EQ(*g, 0xA5) << "write past the room";
        if (::testing::Test::HasFailure()) return r;
        r.out.insert(r.out.end(), out0.cur, out.cur);
        if (r.last == 1 && r.out.size() < n && out.cur == out.end) {
            offer();
            continue;
        }
        if (r.last != 0) return r;
        const bool no_room = out.cur == out.end, wants_input = in.cur == in.end && in.more > 0;
        if (!no_room && !wants_input) {
            ADD_FAILURE() << "0 with input left and room in the output";
            return r;
        }
        if (!wants_input && r.out.size() == n) return r;  // codes go on past n bytes
        if (no_room) offer();
        if (wants_input) feed();
    }
    ADD_FAILURE() << "decoder does not finish";
    return r;
}

// Decodes a stream of n bytes in pieces; the decoder must end at End of Information.
bytes decode(const bytes &coded, size_t n, size_t in_piece = 0, size_t out_room = 0)
{
    auto r = decode_exact(coded, n, in_piece, out_room);
    EXPECT_EQ(r.last, 1);
    return r.out;
}

// Packs codes most significant bit first with the given widths, the last byte padded.
bytes pack(const std::vector<std::pair<int, int>> &codes)
{
    bytes out;
    uint64_t acc = 0;
    int n = 0;
    for (auto [code, width] : codes) {
        acc = acc << width | static_cast<uint64_t>(code);
        n += width;
        while (n >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (n - 8)));
            n -= 8;
        }
    }
    if (n) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
    return out;
}

// A plain decoder written from the TIFF rules: codes MSB first, the decoder's table one
// entry behind the encoder's, widths 10/11/12 from next free 511/1023/2047. Returns the
// bytes, the code count and the next free code before End of Information.
struct reference_result {
    bytes out;
    bool ok = false;
    int next_at_end = 0;
};
reference_result reference_decode(const bytes &in)
{
    reference_result r;
    // The table as entries of (earlier entry, last byte, length): an entry's string is its
    // earlier entry's string followed by its last byte; 0..255 are the single bytes, 256
    // and 257 (Clear, End of Information) stand for no string. An entry is spelt out by
    // walking back through its earlier entries, with no string copied (the checks that run
    // this decoder over thousands of streams stay quick in unoptimised builds).
    std::vector<int> prefix, length;
    std::vector<uint8_t> last;
    auto reset = [&]() {
        prefix.assign(258, -1);
        length.assign(258, 1);
        last.assign(258, 0);
        for (int i = 0; i < 256; ++i) last[i] = static_cast<uint8_t>(i);
        length[256] = length[257] = 0;
    };
    auto add = [&](int earlier, uint8_t byte) {
        prefix.push_back(earlier);
        last.push_back(byte);
        length.push_back(length[earlier] + 1);
    };
    // Appends entry code's string to the output and returns its first byte.
    auto put = [&](int code) {
        const size_t at = r.out.size();
        r.out.resize(at + static_cast<size_t>(length[code]));
        size_t k = r.out.size();
        for (int c = code; c >= 0; c = prefix[c]) r.out[--k] = last[c];
        return r.out[at];
    };
    auto first_byte = [&](int code) {
        while (prefix[code] >= 0) code = prefix[code];
        return last[code];
    };
    reset();
    size_t bitpos = 0;
    int prev = -1;
    for (;;) {
        const int next = static_cast<int>(prefix.size());
        const int width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
        if (bitpos + width > in.size() * 8) return r;
        int code = 0;
        for (int i = 0; i < width; ++i, ++bitpos) code = code << 1 | ((in[bitpos / 8] >> (7 - bitpos % 8)) & 1);
        if (code == 257) {
            r.ok = true;
            r.next_at_end = next;
            return r;
        }
        if (code == 256) {
            reset();
            prev = -1;
            continue;
        }
        if (prev < 0) {
            if (code > 255) return r;
            put(code);
        } else if (code < next) {
            add(prev, put(code));
        } else if (code == next) {
            add(prev, first_byte(prev));
            put(code);
        } else {
            return r;
        }
        prev = code;
    }
}

// The encoder's rules written out plainly over a child table: Clear first; a code for
// each longest known string; widths 10, 11, 12 from next free 512, 1024, 2048; at next
// free 4094 the code of the byte that ended the last string, Clear (both 12 bits) and a
// fresh table; at the end the current code (Clear when no string is open) and End of
// Information at the width the decoder reads after its last entry.
struct reference_encoder {
    std::vector<int> child = std::vector<int>(4096 * 256, 0);
    std::vector<int> made;  // child slots filled since the last Clear
    std::vector<std::pair<int, int>> codes{{256, 9}};
    int next = 258, width = 9, cur = 256;
    bool open = false;  // a string is open (cur is its code)

    void add(uint8_t c)
    {
        if (!open) {
            cur = c;
            open = true;
            return;
        }
        const int slot = cur * 256 + c;
        if (child[slot]) {
            cur = child[slot];
            return;
        }
        codes.push_back({cur, width});
        child[slot] = next++;
        made.push_back(slot);
        cur = c;
        width = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
        if (next == 4094) {
            codes.push_back({cur, 12});
            codes.push_back({256, 12});
            for (int m : made) child[m] = 0;
            made.clear();
            next = 258;
            width = 9;
            open = false;
        }
    }
    bytes finish()
    {
        codes.push_back({open ? cur : 256, width});
        codes.push_back({257, next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9});
        return pack(codes);
    }
};

bytes reference_encode(const bytes &data)
{
    reference_encoder e;
    for (uint8_t c : data) e.add(c);
    return e.finish();
}

// A smooth gradient with sparse noise, rows of w bytes.
bytes gradient(size_t w, size_t h, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes v(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) v[y * w + x] = static_cast<uint8_t>(((3 * x + 2 * y) >> 4) + (rng() % 3 == 0));
    return v;
}

// A short random pattern repeated: strings of varied bytes hundreds of bytes long.
bytes periodic(size_t n, size_t period, unsigned seed)
{
    const bytes p = codec_test::random_bytes(period, seed);
    bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = p[i % period];
    return v;
}

TEST(Lzw, WorkedExamples)
{
    // Empty input: Clear, Clear, End of Information, 9 bits each, in 4 bytes.
    EXPECT_EQ(encode({}), pack({{256, 9}, {256, 9}, {257, 9}}));
    EXPECT_EQ(encode({}).size(), 4u);
    // 41 41 41 41: Clear, 65, 258, 65, End of Information.
    const bytes aaaa{0x41, 0x41, 0x41, 0x41};
    EXPECT_EQ(encode(aaaa), pack({{256, 9}, {65, 9}, {258, 9}, {65, 9}, {257, 9}}));
    // The decoder meets code 258 while its next free code is 258: the previous string
    // plus its own first byte.
    EXPECT_EQ(decode(pack({{256, 9}, {65, 9}, {258, 9}, {65, 9}, {257, 9}}), 4), aaaa);
    EXPECT_EQ(decode(pack({{256, 9}, {66, 9}, {258, 9}, {258, 9}, {257, 9}}), 5), bytes(5, 0x42));
    // Without the leading Clear a stream still decodes from a fresh table.
    EXPECT_EQ(decode(pack({{65, 9}, {258, 9}, {257, 9}}), 3), bytes(3, 0x41));
}

TEST(Lzw, RoundTripsInPieces)
{
    for (const auto &c : codec_test::data_cases(5000)) {
        const bytes whole = encode(c.data);
        auto ref = reference_decode(whole);
        EXPECT_TRUE(ref.ok) << c.name;
        EXPECT_EQ(ref.out, c.data) << c.name;
        for (size_t in_piece : {1, 2, 7, 1024, 0})
            for (size_t room : {1, 3, 100, 0}) {
                EXPECT_EQ(encode(c.data, in_piece, room), whole) << c.name;
                EXPECT_EQ(decode(whole, c.data.size(), in_piece, room), c.data) << c.name;
            }
    }
}

// Every stream length up to some thousand bytes, so the code count at the end passes
// each width change: the End of Information code must be written at the width the
// decoder reads after adding the last entry.
TEST(Lzw, EveryEndingWidth)
{
    const bytes data = codec_test::random_bytes(2600, 31);
    std::vector<int> seen(4096, 0);
    for (size_t n = 0; n <= data.size(); ++n) {
        const bytes part(data.begin(), data.begin() + n);
        const bytes coded = encode(part);
        auto ref = reference_decode(coded);
        ASSERT_TRUE(ref.ok) << n;
        ASSERT_EQ(ref.out, part) << n;
        seen[ref.next_at_end] = 1;
        ASSERT_EQ(decode(coded, n), part) << n;
    }
    EXPECT_TRUE(seen[511] && seen[1023] && seen[2047]);
}

TEST(Lzw, TableFullEmitsClearAndStartsAgain)
{
    // Incompressible input runs the table to 4094 entries (Clear), repeatedly.
    const bytes data = codec_test::random_bytes(20000, 32);
    const bytes coded = encode(data);
    auto ref = reference_decode(coded);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(ref.out, data);
    // The first Clear after the start comes when entries 258..4093 exist: count codes.
    size_t bitpos = 9;  // after the leading Clear
    int next = 258, codes = 0;
    bool first = true;
    for (;;) {
        const int width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
        int code = 0;
        for (int i = 0; i < width; ++i, ++bitpos)
            code = code << 1 | ((coded[bitpos / 8] >> (7 - bitpos % 8)) & 1);
        if (code == 256) break;
        ++codes;
        if (!first) ++next;
        first = false;
    }
    EXPECT_EQ(codes, 4094 - 258 + 1);
    EXPECT_EQ(decode(coded, data.size(), 1000, 333), data);
}

// The encoder's output, code for code, over inputs that end at every kind of point:
// empty, single bytes, each width change and the table-full Clear (input lengths found
// by running the plain encoder over random bytes), long runs and long varied strings.
TEST(Lzw, EncoderMatchesPlainEncoder)
{
    std::vector<codec_test::data_case> cases = codec_test::data_cases(3000);
    cases.push_back({"two equal", bytes(2, 9)});
    cases.push_back({"gradient", gradient(512, 64, 3)});
    cases.push_back({"equal 200000", bytes(200000, 0xC3)});
    cases.push_back({"period 5", periodic(1500000, 5, 4)});
    cases.push_back({"period 37", periodic(300000, 37, 5)});
    // Random bytes cut where the next free code is at a width change or the table has
    // just been cleared (and one byte later).
    const bytes noise = codec_test::random_bytes(40000, 6);
    {
        reference_encoder e;
        std::vector<int> wanted{510, 511, 512, 513, 1022, 1023, 1024, 1025, 2046, 2047, 2048, 2049, 4092, 4093};
        bool cleared_seen = false;
        for (size_t n = 1; n <= noise.size(); ++n) {
            e.add(noise[n - 1]);
            auto at = std::find(wanted.begin(), wanted.end(), e.next);
            const bool cleared = !e.open && !cleared_seen;
            if (at == wanted.end() && !cleared) continue;
            if (at != wanted.end()) wanted.erase(at);
            for (size_t k : {n, n + 1}) {
                cases.push_back({cleared ? "just cleared" : "width change",
                                 bytes(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(k))});
            }
            if (cleared) cleared_seen = true;
        }
        EXPECT_TRUE(wanted.empty() && cleared_seen);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.data.size()));
        const bytes want = reference_encode(c.data);
        ASSERT_EQ(encode(c.data), want);
        EXPECT_EQ(encode(c.data, 1000, 37), want);  // rooms just over a bulk step
        if (c.data.size() <= 50000) {
            EXPECT_EQ(encode(c.data, 1, 1), want);
            EXPECT_EQ(encode(c.data, 13, 5), want);
            EXPECT_EQ(decode(want, c.data.size(), 1, 1), c.data);
        }
        EXPECT_EQ(decode(want, c.data.size(), 4096, 333), c.data);
    }
}

// Strings up to the longest a table holds: Clear, one byte, then each new code at
// once (the previous string plus its own first byte) until the table is full, Clear,
// and the same again over a string code of mixed bytes.
TEST(Lzw, LongestStrings)
{
    std::vector<std::pair<int, int>> codes{{256, 9}, {0xB7, 9}};
    bytes want{0xB7};
    for (int next = 258; next < 4096; ++next) {
        codes.push_back({next, next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9});
        want.insert(want.end(), static_cast<size_t>(next - 256), 0xB7);
    }
    codes.push_back({256, 12});
    // Mixed strings: 1 2 3 make 258 = 1 2 and 259 = 2 3; then 258 259 258 ... each extend
    // the table by strings that grow by whole earlier strings.
    for (int c : {1, 2, 3}) {
        codes.push_back({c, 9});
        want.push_back(static_cast<uint8_t>(c));
    }
    codes.push_back({257, 9});
    const bytes stream = pack(codes);
    auto ref = reference_decode(stream);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.out, want);
    EXPECT_EQ(decode(stream, want.size()), want);
    EXPECT_EQ(decode(stream, want.size(), 3, 4093), want);
    EXPECT_EQ(decode(stream, want.size(), 1, 100000), want);
}

// End of Information ends the stream with 1 whether or not the output has room left (a
// stream of unknown length decoded into a larger buffer, the cursor telling how many
// bytes came), also behind Clear codes and into a full output; a finished state answers
// 1 on every later call and moves nothing.
TEST(Lzw, EndOfInformationEndsTheStreamWithOne)
{
    const bytes data = gradient(64, 20, 8);
    const bytes coded = reference_encode(data);
    for (size_t extra : {size_t{0}, size_t{1}, size_t{1000}}) {
        for (size_t room : {size_t{1}, size_t{64}, size_t{0}}) {
            const auto r = decode_exact(coded, data.size() + extra, 7, room);
            EXPECT_EQ(r.last, 1) << extra << " " << room;
            EXPECT_EQ(r.out, data) << extra << " " << room;
        }
    }
    // A byte, Clear, Clear, End of Information into one byte of room, and into more.
    const bytes cleared = pack({{256, 9}, {0x41, 9}, {256, 9}, {256, 9}, {257, 9}});
    EXPECT_EQ(decode(cleared, 1), bytes{0x41});
    EXPECT_EQ(decode(cleared, 50), bytes{0x41});
    // Codes past the expected bytes: the decoder stops at the full output and waits.
    auto more = decode_exact(pack({{256, 9}, {0x41, 9}, {0x42, 9}, {257, 9}}), 1);
    EXPECT_EQ(more.last, 0);
    EXPECT_EQ(more.out, bytes{0x41});

    for (size_t first_room : {size_t{1}, size_t{4}}) {
        lzw s;
        bytes src = pack({{256, 9}, {0x41, 9}, {257, 9}}), out(4, 0);
        stage_cursor a{}, b{};
        a.cur = a.start = src.data();
        a.end = src.data() + src.size();
        b.cur = b.start = out.data();
        b.end = out.data() + first_room;
        EXPECT_EQ(ptiflzw_decode(s.st, &a, &b), 1) << first_room;
        EXPECT_EQ(ptiflzw_decode(s.st, &a, &b), 1) << first_room;
        b.end = out.data() + out.size();
        EXPECT_EQ(ptiflzw_decode(s.st, &a, &b), 1) << first_room;
        EXPECT_EQ(b.count, 1) << first_room;
        EXPECT_EQ(out, (bytes{0x41, 0, 0, 0})) << first_room;
    }
}

// Through the TIFF reader: a strip whose codes end before its rows leaves -10 pending
// for 'e' (the rows it holds read back, the rest are zeros); full strips, and a last
// strip of fewer rows because the image ends there, read without error.
TEST(Lzw, ShortStripsInFiles)
{
    const uint32_t w = 24, h = 10;
    const bytes pix = gradient(w, h, 9);
    auto rows = [&](uint32_t from, uint32_t n) {
        return bytes(pix.begin() + from * w, pix.begin() + (from + n) * w);
    };
    struct file_case {
        const char *name;
        uint32_t rps;
        std::vector<uint32_t> coded_rows;  // rows each strip's codes hold
        uint32_t good_rows;                // rows read back before the shortfall
        int pending;
    };
    const file_case cases[] = {
        {"one full strip", 10, {10}, 10, 0},
        {"last strip shorter with the image", 4, {4, 4, 2}, 10, 0},
        {"one strip cut at 6 rows", 10, {6}, 6, QV_EDATA},
        {"middle strip cut at 1 row", 4, {4, 1, 2}, 5, QV_EDATA},
        {"empty stream", 10, {0}, 0, QV_EDATA},
    };
    const std::string path = codec_test::tmp_path("lzw_short.tif");
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bytes> strips;
        for (size_t k = 0; k < c.coded_rows.size(); ++k)
            strips.push_back(reference_encode(rows(static_cast<uint32_t>(k) * c.rps, c.coded_rows[k])));
        codec_test::write_file(path, codec_test::tiny_tiff(w, h, c.rps, 5, strips));
        qvimage img;
        void *handle = nullptr;
        ASSERT_EQ(qvimage_tiffread(&img, nullptr, &handle, path.c_str(), nullptr, 0, 0, 0), 0);
        ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8, 1), 1);
        bytes got(w * h, 0x5A);
        int pending = 0;
        for (uint32_t y = 0; y < h; ++y) {
            EXPECT_EQ(img.ioread(&img, 0, got.data() + y * w, w, 0, static_cast<int>(y)), w);
            const int e = static_cast<int>(img.aeiou(&img, QVIM_Q_ERROR, 1, 0, nullptr));
            if (e && !pending) pending = e;
        }
        EXPECT_EQ(pending, c.pending);
        const uint32_t good = c.good_rows;
        EXPECT_EQ(bytes(got.begin(), got.begin() + good * w), rows(0, good));
        if (c.pending) {
            // The rows of the short strip past its codes are zeros.
            const uint32_t cut_strip_end = (good / c.rps + 1) * c.rps;
            EXPECT_EQ(bytes(got.begin() + good * w, got.begin() + std::min(cut_strip_end, h) * w),
                      bytes((std::min(cut_strip_end, h) - good) * w, 0));
        }
        qvimage_tiffreaddone(&img, nullptr, &handle);
    }
    std::remove(path.c_str());
}

TEST(Lzw, CorruptCodes)
{
    auto run = [](const bytes &in, int more) {
        lzw s;
        bytes out(64, 0), src = in;
        stage_cursor a{}, b{};
        a.cur = a.start = src.data();
        a.end = src.data() + src.size();
        a.more = more;
        b.cur = b.start = out.data();
        b.end = out.data() + out.size();
        return ptiflzw_decode(s.st, &a, &b);
    };
    // A code beyond the next free code.
    EXPECT_EQ(run(pack({{256, 9}, {65, 9}, {300, 9}, {257, 9}}), 0), QV_EDATA);
    // A string code as the first code of a table.
    EXPECT_EQ(run(pack({{256, 9}, {258, 9}, {257, 9}}), 0), QV_EDATA);
    EXPECT_EQ(run(pack({{258, 9}, {257, 9}}), 0), QV_EDATA);
    // A stream cut off without End of Information.
    EXPECT_EQ(run(pack({{256, 9}, {65, 9}, {66, 9}}), 0), QV_EARG);
    EXPECT_EQ(run(pack({{256, 9}, {65, 9}, {66, 9}}), 1), 0);
    EXPECT_EQ(run({}, 0), QV_EARG);

    // A table filled to 4096 entries without Clear: the next code has no room.
    std::vector<std::pair<int, int>> codes{{256, 9}};
    int next = 258;
    codes.push_back({1, 9});
    while (next < 4096) {  // each code read at the decoder's width adds one entry
        codes.push_back({next % 200, next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9});
        ++next;
    }
    // Entry 4095 exists now; one more code would need a 4097th entry.
    codes.push_back({5, 12});
    codes.push_back({257, 12});
    lzw s;
    const bytes in = pack(codes);
    bytes out(8192, 0);
    stage_cursor a{}, b{};
    bytes src = in;
    a.cur = a.start = src.data();
    a.end = src.data() + src.size();
    b.cur = b.start = out.data();
    b.end = out.data() + out.size();
    EXPECT_EQ(ptiflzw_decode(s.st, &a, &b), QV_EDATA);
}

TEST(Lzw, GarbageStaysInsideTheCursors)
{
    std::mt19937 rng(7);
    for (int k = 0; k < 300; ++k) {
        bytes junk = codec_test::random_bytes(rng() % 600, rng());
        if (k % 2 && !junk.empty()) junk[0] = 0x80;  // begin with Clear
        lzw s;
        auto r = codec_test::drive(s.st, ptiflzw_decode, junk, 1 + rng() % 50, 1 + rng() % 100, 0, 1 << 22);
        EXPECT_TRUE(r.last == 1 || r.last == QV_EDATA || r.last == QV_EARG) << r.last;
    }
}

TEST(Lzw, FinishedStatesStayFinished)
{
    lzw s;
    stage_cursor a{}, b{};
    bytes out(16);
    b.cur = b.start = out.data();
    b.end = out.data() + out.size();
    EXPECT_EQ(ptiflzw_encode(s.st, &a, &b), 1);
    EXPECT_EQ(ptiflzw_encode(s.st, &a, &b), 1);
    EXPECT_EQ(b.count, 4);
    EXPECT_EQ(ptiflzw_encode(nullptr, &a, &b), QV_EARG);
    void *busy = &a;
    EXPECT_EQ(ptiflzw_stateinit(&busy, nullptr), QV_EARG);
    EXPECT_EQ(ptiflzw_stateinit(nullptr, nullptr), QV_EARG);
    ptiflzw_statedone(nullptr);
}

// A state serves the direction of its first call (the encoder's tables come with the
// first encode call) and refuses the other, before and after finishing.
TEST(Lzw, OneDirectionPerState)
{
    const bytes text = {'a', 'b', 'a', 'b', 'a', 'b', 'a'};
    const bytes coded = encode(text);
    for (const bool decoder : {true, false}) {
        SCOPED_TRACE(decoder ? "decoder" : "encoder");
        lzw s;
        bytes src = decoder ? coded : text, out(64, 0);
        stage_cursor a{}, b{};
        a.cur = a.start = src.data();
        a.end = src.data() + src.size();
        b.cur = b.start = out.data();
        b.end = out.data() + out.size();
        auto own = decoder ? ptiflzw_decode : ptiflzw_encode;
        auto other = decoder ? ptiflzw_encode : ptiflzw_decode;
        stage_cursor c{}, d{};
        d.cur = d.start = out.data();
        d.end = out.data() + out.size();
        EXPECT_EQ(own(s.st, &a, &b), 1);
        EXPECT_EQ(other(s.st, &c, &d), QV_EARG);
        EXPECT_EQ(own(s.st, &a, &b), 1);
        out.resize(static_cast<size_t>(b.count));
        EXPECT_EQ(out, decoder ? text : coded);
    }
}

// libtiff's LZW writer and reader check ours both ways.
TEST(Lzw, AgreesWithLibtiff)
{
    tooltest::need_tool("tiffcp");
    const uint32_t w = 301, h = 40;
    bytes pix = codec_test::ramp(w * h, 41);
    const bytes noise = codec_test::random_bytes(w * 20, 42);
    std::copy(noise.begin(), noise.end(), pix.begin() + w * 10);
    for (uint32_t i = w * 30; i < w * h; ++i) pix[i] = static_cast<uint8_t>(i % 5 * 40);  // long strings
    const std::string raw = codec_test::tmp_path("lzw_raw.tif"), lib = codec_test::tmp_path("lzw_lib.tif"),
                      ours = codec_test::tmp_path("lzw_ours.tif"), back = codec_test::tmp_path("lzw_back.tif");
    codec_test::write_file(raw, codec_test::tiny_tiff(w, h, h, 1, {pix}));
    for (const char *rows : {"1", "7", "40"}) {
        ASSERT_TRUE(codec_test::tiffcp(std::string("-c lzw -r ") + rows, raw, lib));
        auto t = codec_test::read_strips(codec_test::read_file(lib));
        ASSERT_TRUE(t.ok);
        ASSERT_EQ(t.compression, 5u);
        bytes got;
        const uint32_t r = static_cast<uint32_t>(std::stoul(rows));
        for (size_t k = 0; k < t.strips.size(); ++k) {
            const uint32_t n = std::min(r, h - static_cast<uint32_t>(k) * r) * w;
            bytes d = decode(t.strips[k], n, 5, 77);
            got.insert(got.end(), d.begin(), d.end());
        }
        EXPECT_EQ(got, pix) << rows;
    }

    // Our strips, of lengths that end the code stream at each width change.
    std::vector<bytes> strips;
    for (uint32_t y = 0; y < h; y += 8) {
        const uint32_t rows = std::min(8u, h - y);
        strips.push_back(encode(bytes(pix.begin() + y * w, pix.begin() + (y + rows) * w)));
    }
    codec_test::write_file(ours, codec_test::tiny_tiff(w, h, 8, 5, strips));
    ASSERT_TRUE(codec_test::tiffcp("-c none -r 1000", ours, back));
    auto u = codec_test::read_strips(codec_test::read_file(back));
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.strips.at(0), pix);

    const bytes data = codec_test::random_bytes(2600, 31);
    int checked = 0;
    for (size_t n = 1; n <= data.size() && checked < 3; ++n) {
        const bytes part(data.begin(), data.begin() + n);
        const bytes coded = encode(part);
        const int end = reference_decode(coded).next_at_end;
        if (end != 511 && end != 1023 && end != 2047) continue;
        ++checked;
        codec_test::write_file(ours, codec_test::tiny_tiff(static_cast<uint32_t>(n), 1, 1, 5, {coded}));
        ASSERT_TRUE(codec_test::tiffcp("-c none", ours, back)) << n;
        auto v = codec_test::read_strips(codec_test::read_file(back));
        ASSERT_TRUE(v.ok);
        EXPECT_EQ(v.strips.at(0), part) << n;
    }
    EXPECT_EQ(checked, 3);

    // Streams through table-full Clears: random bytes, and random bytes cut right after
    // a Clear (the stream ends with Clear, Clear, End of Information).
    const bytes junk = codec_test::random_bytes(20000, 33);
    size_t cut = 0;
    {
        reference_encoder e;
        for (size_t n = 1; n <= junk.size() && !cut; ++n) {
            e.add(junk[n - 1]);
            if (!e.open) cut = n;
        }
    }
    ASSERT_GT(cut, 0u);
    for (size_t n : {junk.size(), cut}) {
        const bytes part(junk.begin(), junk.begin() + static_cast<std::ptrdiff_t>(n));
        codec_test::write_file(ours, codec_test::tiny_tiff(static_cast<uint32_t>(n), 1, 1, 5, {encode(part)}));
        ASSERT_TRUE(codec_test::tiffcp("-c none", ours, back)) << n;
        auto v = codec_test::read_strips(codec_test::read_file(back));
        ASSERT_TRUE(v.ok);
        EXPECT_EQ(v.strips.at(0), part) << n;
    }
    for (const std::string &p : {raw, lib, ours, back}) std::remove(p.c_str());
}

}  // namespace
