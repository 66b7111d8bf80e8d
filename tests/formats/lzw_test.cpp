// LZW strip codec (ptiflzw).
#include <gtest/gtest.h>

#include <string>

#include "codec_test_util.hpp"
#include "qv_status.h"
#include "qv_tiff_codecs.h"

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

bytes decode(const bytes &coded, size_t max_out, size_t in_piece = 0, size_t out_room = 0)
{
    lzw s;
    auto r = stage_test::run(s.st, ptiflzw_decode, coded, in_piece, out_room, max_out);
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
    std::vector<std::string> table;
    auto reset = [&]() {
        table.assign(258, std::string());
        for (int i = 0; i < 256; ++i) table[i] = std::string(1, static_cast<char>(i));
    };
    reset();
    size_t bitpos = 0;
    int prev = -1;
    for (;;) {
        const int next = static_cast<int>(table.size());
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
        std::string s;
        if (prev < 0) {
            if (code > 255) return r;
            s = table[code];
        } else if (code < next) {
            s = table[code];
            table.push_back(table[prev] + s[0]);
        } else if (code == next) {
            s = table[prev] + table[prev][0];
            table.push_back(s);
        } else {
            return r;
        }
        r.out.insert(r.out.end(), s.begin(), s.end());
        prev = code;
    }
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
    EXPECT_EQ(decode(pack({{256, 9}, {65, 9}, {258, 9}, {65, 9}, {257, 9}}), 16), aaaa);
    EXPECT_EQ(decode(pack({{256, 9}, {66, 9}, {258, 9}, {258, 9}, {257, 9}}), 16), bytes(5, 0x42));
    // Without the leading Clear a stream still decodes from a fresh table.
    EXPECT_EQ(decode(pack({{65, 9}, {258, 9}, {257, 9}}), 16), bytes(3, 0x41));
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
                EXPECT_EQ(decode(whole, c.data.size() + 16, in_piece, room), c.data) << c.name;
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
        ASSERT_EQ(decode(coded, n + 16), part) << n;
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
    EXPECT_EQ(decode(coded, data.size() + 16, 1000, 333), data);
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

// libtiff's LZW writer and reader check ours both ways.
TEST(Lzw, AgreesWithLibtiff)
{
    if (!codec_test::have_tool("tiffcp")) GTEST_SKIP() << "tiffcp not installed";
    const uint32_t w = 301, h = 40;
    bytes pix = codec_test::ramp(w * h, 41);
    const bytes noise = codec_test::random_bytes(w * 20, 42);
    std::copy(noise.begin(), noise.end(), pix.begin() + w * 10);
    const std::string raw = codec_test::tmp_path("lzw_raw.tif"), lib = codec_test::tmp_path("lzw_lib.tif"),
                      ours = codec_test::tmp_path("lzw_ours.tif"), back = codec_test::tmp_path("lzw_back.tif");
    codec_test::write_file(raw, codec_test::tiny_tiff(w, h, h, 1, {pix}));
    for (const char *rows : {"1", "7", "40"}) {
        ASSERT_TRUE(codec_test::tiffcp(std::string("-c lzw -r ") + rows, raw, lib));
        auto t = codec_test::read_strips(codec_test::read_file(lib));
        ASSERT_TRUE(t.ok);
        ASSERT_EQ(t.compression, 5u);
        bytes got;
        for (const bytes &s : t.strips) {
            bytes d = decode(s, w * h, 5, 77);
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
    for (const std::string &p : {raw, lib, ours, back}) std::remove(p.c_str());
}

}  // namespace
