// PackBits strip codec (ptifpabi).
#include <gtest/gtest.h>

#include "codec_test_util.hpp"
#include "qv_status.h"
#include "qv_tiff_codecs.h"
#include "tool_support.hpp"

namespace {

using codec_test::bytes;

// Owns one codec state for the length of a scope, so a test that returns early still releases it.
// Keep it a local: a copy would hand the same pointer to ptifpabi_statedone twice.
struct packbits {
    void *st = nullptr;
    explicit packbits(int32_t rowbytes)
    {
        ptifpabi_parms p{rowbytes, 0};
        // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(ptifpabi_stateinit(&st, &p), 0);
    }
    ~packbits() { ptifpabi_statedone(&st); }
};

// The output limit of twice the input covers the worst case, one-byte rows, where each byte costs
// a header plus itself.
bytes encode(const bytes &data, int32_t rowbytes, size_t in_piece = 0, size_t out_room = 0)
{
    packbits s(rowbytes);
    auto r = stage_test::run(s.st, ptifpabi_encode, data, in_piece, out_room, data.size() * 2 + 16);
    EXPECT_EQ(r.last, 1);
    return r.out;
}

bytes decode(const bytes &coded, size_t in_piece = 0, size_t out_room = 0, size_t max_out = 1 << 16)
{
    // The row length of 1 does not match the coded rows; the decoder is expected to follow the
    // token headers alone.
    packbits s(1);
    auto r = stage_test::run(s.st, ptifpabi_decode, coded, in_piece, out_room, max_out);
    EXPECT_EQ(r.last, 1);
    return r.out;
}

TEST(PackBits, WorkedExamples)
{
    // A header n up to 127 announces n + 1 literal bytes, one from 0x81 up 257 - n copies. So 300
    // sevens become 128 + 128 + 44, the last header being 257 - 44 = 0xD5.
    struct {
        bytes row, coded;
    } cases[] = {
        {{1, 1, 1, 2, 3}, {0xFE, 1, 0x01, 2, 3}},
        {bytes(300, 7), {0x81, 7, 0x81, 7, 0xD5, 7}},
        {{5}, {0x00, 5}},
        {{1, 2, 2, 3}, {0x03, 1, 2, 2, 3}},
        {{4, 4}, {0xFF, 4}},                          // two equal bytes at a token start: a run
        {{1, 2, 2, 2}, {0x00, 1, 0xFE, 2}},           // three equal bytes end a literal
        {{9, 8, 8, 7, 7, 6}, {0x05, 9, 8, 8, 7, 7, 6}},  // pairs inside a literal do not end it
    };
    for (const auto &c : cases) {
        EXPECT_EQ(encode(c.row, static_cast<int32_t>(c.row.size())), c.coded);
        EXPECT_EQ(decode(c.coded), c.row);
    }
    // A literal longer than 128 bytes is split; runs never cross a row end.
    bytes lit = codec_test::random_bytes(200, 1);
    // Leaves no two neighbours equal, so no run can form. Going upwards matters: each byte is
    // compared with its already changed predecessor.
    for (size_t i = 1; i < lit.size(); ++i)
        if (lit[i] == lit[i - 1]) lit[i] ^= 0x55;
    bytes coded = encode(lit, 200);
    ASSERT_GT(coded.size(), 130u);
    // Header 127 covers the 128 bytes at 1 to 128, which puts the next header at 129; that one is
    // 71, for the remaining 72 bytes.
    EXPECT_EQ(coded[0], 127);
    EXPECT_EQ(coded[129], 200 - 128 - 1);
    // Taken as one row, six equal bytes would be a single run with header 0xFB; the row length of
    // 3 forces two runs.
    EXPECT_EQ(encode(bytes(6, 3), 3), (bytes{0xFE, 3, 0xFE, 3}));
}

TEST(PackBits, DecoderEdgeCases)
{
    // The no-operation header is skipped.
    EXPECT_EQ(decode({0x80, 0xFE, 5, 0x80}), (bytes{5, 5, 5}));
    // FE 05 with room for exactly 3 bytes and no more input: 05 05 05 and 1.
    packbits s(1);
    bytes in{0xFE, 5};
    uint8_t out[3] = {};
    stage_cursor ci{}, co{};
    ci.cur = ci.start = in.data();
    ci.end = in.data() + 2;
    co.cur = co.start = out;
    co.end = out + 3;
    // Input and output run out in the same call, and the answer must be finished, not a request
    // for more room.
    EXPECT_EQ(ptifpabi_decode(s.st, &ci, &co), 1);
    EXPECT_EQ(bytes(out, out + 3), (bytes{5, 5, 5}));
    EXPECT_EQ(ci.count, 2);
    EXPECT_EQ(co.count, 3);

    // Coded data that ends inside a token: -10 without more input, 0 with more to come.
    for (const bytes &cut : {bytes{0xFE}, bytes{0x02, 1, 2}, bytes{0x00}}) {
        packbits t(1);
        // Sixteen bytes exceed what any of the cut tokens could produce, so a full output cannot
        // be the reason for the 0.
        bytes buf(16, 0);
        stage_cursor a{}, b{};
        bytes src = cut;
        a.cur = a.start = src.data();
        a.end = src.data() + src.size();
        a.more = 1;
        b.cur = b.start = buf.data();
        b.end = buf.data() + buf.size();
        EXPECT_EQ(ptifpabi_decode(t.st, &a, &b), 0);
        // Same state and cursors as before; only the promise of more input is withdrawn, which
        // turns waiting into an error.
        a.more = 0;
        EXPECT_EQ(ptifpabi_decode(t.st, &a, &b), QV_EDATA);
    }
}

TEST(PackBits, FullOutputResumesTheSameRunOrLiteral)
{
    // Output offered one byte at a time (and other sizes) gives the same bytes, also
    // inside a run whose last coded byte has already been consumed.
    const bytes coded{0x81, 9, 0x04, 1, 2, 3, 4, 5, 0xFD, 6};
    const bytes want = decode(coded);
    // Pins the reference first, since the loops below only compare decodes with each other: 0x81
    // gives 128 bytes, 0x04 five literals, 0xFD four copies.
    ASSERT_EQ(want.size(), 128u + 5 + 4);
    for (size_t in_piece : {1, 2, 3, 0})
        for (size_t room : {1, 2, 5, 127, 0}) EXPECT_EQ(decode(coded, in_piece, room), want);
}

TEST(PackBits, RoundTripsInPieces)
{
    // 127, 128 and 129 lie around the longest token, 128 bytes.
    for (int32_t rowbytes : {1, 2, 3, 127, 128, 129, 300}) {
        for (const auto &c : codec_test::data_cases(static_cast<size_t>(rowbytes) * 7)) {
            const bytes &data = c.data;
            // The encoder refuses partial rows, so data that does not divide evenly is left out.
            if (data.size() % rowbytes) continue;
            const bytes whole = encode(data, rowbytes);
            // One header per 128 bytes, plus one more per row because tokens restart there. Seven
            // rows of 129 bytes need at most 903 + 14 = 917 bytes, and the bound is 919.
            EXPECT_LE(whole.size(), data.size() + (data.size() + 127) / 128 + data.size() / rowbytes + 1);
            for (size_t rows_per_piece : {1, 2, 0})
                for (size_t room : {1, 3, 0})
                    EXPECT_EQ(encode(data, rowbytes, rows_per_piece * rowbytes, room), whole)
                        << c.name << " row " << rowbytes;
            // Unlike the encoder's, these pieces may cut a token anywhere.
            for (size_t in_piece : {1, 7, 0})
                for (size_t room : {1, 13, 0})
                    EXPECT_EQ(decode(whole, in_piece, room, data.size() + 16), data) << c.name;
        }
    }
}

TEST(PackBits, EncoderTakesWholeRowsOnly)
{
    packbits s(4);
    bytes row(6, 1), out(32);
    stage_cursor in{}, o{};
    in.cur = in.start = row.data();
    in.end = row.data() + row.size();
    o.cur = o.start = out.data();
    o.end = out.data() + out.size();
    // The first four bytes are a complete row, yet the call is refused as a whole and neither
    // cursor moves.
    EXPECT_EQ(ptifpabi_encode(s.st, &in, &o), QV_EARG);
    EXPECT_EQ(in.cur, row.data());
    EXPECT_EQ(o.cur, out.data());
    // A zeroed output offers no room: nothing is consumed.
    stage_cursor none{};
    in.end = row.data() + 4;
    EXPECT_EQ(ptifpabi_encode(s.st, &in, &none), 0);
    EXPECT_EQ(in.cur, row.data());
}

TEST(PackBits, Arguments)
{
    void *st = nullptr;
    ptifpabi_parms bad{0, 0}, good{8, 0};
    EXPECT_EQ(ptifpabi_stateinit(nullptr, &good), QV_EARG);
    EXPECT_EQ(ptifpabi_stateinit(&st, nullptr), QV_EARG);
    EXPECT_EQ(ptifpabi_stateinit(&st, &bad), QV_EARG);
    EXPECT_EQ(st, nullptr);
    // A handle that is not null counts as in use and must stay untouched, so callers set it to
    // null before init.
    void *busy = &good;
    EXPECT_EQ(ptifpabi_stateinit(&busy, &good), QV_EARG);
    EXPECT_EQ(busy, &good);
    stage_cursor a{}, b{};
    EXPECT_EQ(ptifpabi_encode(nullptr, &a, &b), QV_EARG);
    EXPECT_EQ(ptifpabi_decode(nullptr, &a, &b), QV_EARG);
    // Both a null address and an address holding null must be accepted; returning at all is the
    // check.
    ptifpabi_statedone(nullptr);
    ptifpabi_statedone(&st);
}

TEST(PackBits, GarbageStaysInsideTheCursors)
{
    std::mt19937 rng(5);
    for (int k = 0; k < 200; ++k) {
        // The seed is fixed, but C++ leaves the order of argument evaluation open, so another
        // compiler may draw different cases.
        bytes junk = codec_test::random_bytes(rng() % 300, rng());
        packbits s(1);
        auto r = codec_test::drive(s.st, ptifpabi_decode, junk, 1 + rng() % 20, 1 + rng() % 40, 0, 1 << 16);
        EXPECT_TRUE(r.last == 1 || r.last == QV_EDATA) << r.last;
        // A loose bound, as two coded bytes give at most 128; it also demands that empty input
        // gives empty output.
        EXPECT_LE(r.out.size(), junk.size() * 128);
    }
}

// libtiff's encoder and decoder check ours: strips tiffcp writes decode to the pixels,
// and strips we write decode in tiffcp to the pixels.
TEST(PackBits, AgreesWithLibtiff)
{
    if (!codec_test::have_tool("tiffcp")) return tooltest::missing_tool("tiffcp (libtiff-tools)");
    const uint32_t w = 37, h = 23;
    bytes pix = codec_test::runs(w * h, 21, 9);
    const bytes noise = codec_test::random_bytes(w * 4, 22);
    // Overwrites rows 10 to 13 with noise, so the image needs literals as well as runs.
    std::copy(noise.begin(), noise.end(), pix.begin() + w * 10);
    const std::string raw = codec_test::tmp_path("pb_raw.tif"), lib = codec_test::tmp_path("pb_lib.tif"),
                      ours = codec_test::tmp_path("pb_ours.tif"), back = codec_test::tmp_path("pb_back.tif");
    codec_test::write_file(raw, codec_test::tiny_tiff(w, h, h, 1, {pix}));

    ASSERT_TRUE(codec_test::tiffcp("-c packbits -r 5", raw, lib));
    auto t = codec_test::read_strips(codec_test::read_file(lib));
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.compression, 32773u);
    bytes got;
    for (const bytes &s : t.strips) {
        bytes d = decode(s, 0, 0, w * h);
        got.insert(got.end(), d.begin(), d.end());
    }
    EXPECT_EQ(got, pix);

    std::vector<bytes> strips;
    // 23 rows make five strips of 4 and a last one of 3.
    for (uint32_t y = 0; y < h; y += 4) {
        const uint32_t rows = std::min(4u, h - y);
        strips.push_back(encode(bytes(pix.begin() + y * w, pix.begin() + (y + rows) * w), w, w));
    }
    codec_test::write_file(ours, codec_test::tiny_tiff(w, h, 4, 32773, strips));
    // 1000 rows per strip exceeds the height, so the result is one strip that compares directly
    // with the pixels.
    ASSERT_TRUE(codec_test::tiffcp("-c none -r 1000", ours, back));
    auto u = codec_test::read_strips(codec_test::read_file(back));
    ASSERT_TRUE(u.ok);
    ASSERT_EQ(u.strips.size(), 1u);
    EXPECT_EQ(u.strips[0], pix);
    for (const std::string &p : {raw, lib, ours, back}) std::remove(p.c_str());
}

}  // namespace
