// Shared pieces of the strip codec tests: data generators, a lenient driver for decoders
// fed arbitrary bytes, and a minimal TIFF writer and strip reader so that libtiff's
// tiffcp can encode strips for our decoders and decode strips our encoders made.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitives/stage_harness.hpp"
#include "tests/formats/file_test_util.hpp"
#include "qv_stage.h"

namespace codec_test {

using stage_test::bytes;
using encode_fn = stage_test::encode_fn;

// The standard fixes the mt19937 sequence, so a given seed yields the same bytes on every platform
// and a failing case can be repeated. Each byte is the low eight bits of one draw.
inline bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Runs of random lengths (1..max_run) of random values.
inline bytes runs(size_t n, unsigned seed, unsigned max_run)
{
    std::mt19937 rng(seed);
    bytes v;
    while (v.size() < n) {
        // max_run must be at least 1, since it is the divisor here. Neighbouring runs can draw the
        // same value and merge, so a stretch of equal bytes may exceed max_run. The inner loop
        // cuts the last run so that the size is exactly n.
        size_t len = 1 + rng() % max_run;
        uint8_t b = static_cast<uint8_t>(rng() % 4);  // few values: runs and repeats
        for (size_t i = 0; i < len && v.size() < n; ++i) v.push_back(b);
    }
    return v;
}

// A smooth image-like ramp with a little noise.
inline bytes ramp(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes v(n);
    // The base rises by one every three bytes and the noise adds 0 to 2. The cast wraps the sum:
    // at i = 765 the base is 255, so the byte is 255, 0 or 1.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i / 3) + rng() % 3);
    return v;
}

struct data_case {
    const char *name;
    bytes data;
};

// n sizes the cases except "empty" and "one", which stay fixed. A max_run of 300 allows runs
// longer than a one-byte length can express, while 3 keeps runs short.
inline std::vector<data_case> data_cases(size_t n)
{
    return {{"empty", {}},
            {"one", {0x42}},
            {"random", random_bytes(n, 11)},
            {"runs", runs(n, 12, 300)},
            {"short_runs", runs(n, 13, 3)},
            {"all_equal", bytes(n, 0x77)},
            {"all_zero", bytes(n, 0)},
            {"ramp", ramp(n, 14)}};
}

struct drive_result {
    bytes out;
    // Return value of the final call. Zero means the driver ended the loop itself, through
    // stop_at, max_out or a test failure.
    int last = 0;
    long calls = 0;
};

// Drives a coder over arbitrary input in pieces, draining output of out_room bytes, until
// it returns nonzero, the output holds stop_at bytes (when stop_at > 0), or it has
// produced more than max_out bytes. Checks on every call that only the cursors' bytes
// are touched and that cur and count move together.
inline drive_result drive(void *st, encode_fn fn, const bytes &input, size_t in_piece, size_t out_room,
                          size_t stop_at, size_t max_out)
{
    using stage_test::guard;
    using stage_test::guard_len;
    drive_result r;
    if (in_piece == 0) in_piece = input.size() ? input.size() : 1;
    if (out_room == 0) out_room = 1;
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
        // Tells the coder whether bytes follow this piece, so it is 0 on the last piece and also
        // for empty input. The count is left alone and keeps running across pieces.
        in.more = fed < input.size() ? 1 : 0;
    };
    auto reset_out = [&]() {
        size_t k = out_room;
        // Shrinks the window so output cannot pass stop_at. With stop_at 10, 8 bytes collected and
        // out_room 4, k becomes 2.
        if (stop_at && stop_at - std::min(stop_at, r.out.size()) < k) k = stop_at - std::min(stop_at, r.out.size());
        out.cur = obuf;
        out.end = obuf + k;
        out.start = obuf;
    };
    auto drain = [&]() {
        r.out.insert(r.out.end(), obuf, out.cur);
        // Restoring the guard value lets the check past out.end work after a drain, when that end
        // may lie before bytes written earlier.
        std::memset(obuf, guard, out_room);
        reset_out();
    };
    feed();
    reset_out();
    // Bounds the calls so that a coder making no progress fails the test instead of hanging it.
    // For 100 input bytes and max_out 1000 the limit is 9056.
    const long limit = static_cast<long>(8 * (input.size() + max_out) + 256);
    for (;;) {
        if (++r.calls > limit) {
            ADD_FAILURE() << "coder does not stop";
            break;
        }
        const stage_cursor in0 = in, out0 = out;
        const int rc = fn(st, &in, &out);
        r.last = rc;
        EXPECT_TRUE(in.cur >= in0.cur && in.cur <= in0.end);
        EXPECT_TRUE(out.cur >= out0.cur && out.cur <= out0.end);
        EXPECT_EQ(in.count - in0.count, in.cur - in0.cur);
        EXPECT_EQ(out.count - out0.count, out.cur - out0.cur);
        for (size_t i = 0; i < guard_len; ++i) {
            EXPECT_EQ(outbuf[i], guard);
            EXPECT_EQ(outbuf[guard_len + out_room + i], guard);
        }
        // Covers the part of the buffer cut off when stop_at made the window smaller than
        // out_room.
        for (uint8_t *p = out.end; p < obuf + out_room; ++p) EXPECT_EQ(*p, guard);
        // HasFailure covers the whole current test, so an earlier failure also ends the loop here.
        // Output not yet drained is then absent from the result.
        if (::testing::Test::HasFailure()) break;
        const bool out_full = out.cur == out.end;
        const bool in_empty = in.cur == in.end;
        if (rc != 0) {
            // Bytes written before or during the final call are kept, whether the nonzero code
            // means an end or an error.
            drain();
            break;
        }
        if (out_full || stop_at) drain();
        if (stop_at && r.out.size() >= stop_at) break;
        // Tested after draining, so the result can exceed max_out, but by no more than out_room
        // bytes.
        if (r.out.size() > max_out) break;
        // A new piece is loaded only once the old one is used up, because feed overwrites the same
        // buffer.
        if (in_empty && in.more > 0) {
            feed();
        } else if (!out_full && !stop_at) {
            ADD_FAILURE() << "coder returned 0 with input left and room in the output";
            break;
        }
    }
    return r;
}

// ---- libtiff as the outside check -------------------------------------------------

inline std::string tmp_path(const std::string &name)
{
    const char *dir = std::getenv("QV_TEST_TMP");
    std::string d = dir ? dir : "/tmp";
    // The process id keeps test processes running at once from sharing files; within one process
    // the same name gives the same path.
    return d + "/codec_" + std::to_string(::getpid()) + "_" + name;
}

inline bool have_tool(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Low byte first, whatever the host order: 0x1234 is stored as 34 12. Bits above the low 16 are
// dropped.
inline void put16(bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A little-endian 8-bit grey TIFF with the given strips (already coded), rows_per_strip
// rows each.
inline bytes tiny_tiff(uint32_t width, uint32_t height, uint32_t rows_per_strip, uint16_t compression,
                       const std::vector<bytes> &strips)
{
    bytes f{'I', 'I', 42, 0};
    put32(f, 0);  // IFD offset, patched below
    std::vector<uint32_t> offsets;
    for (const bytes &s : strips) {
        offsets.push_back(static_cast<uint32_t>(f.size()));
        f.insert(f.end(), s.begin(), s.end());
        // TIFF wants values to start at even offsets. The pad byte is not part of the strip, whose
        // recorded size remains s.size().
        if (f.size() & 1) f.push_back(0);
    }
    const uint32_t n = static_cast<uint32_t>(strips.size());
    uint32_t off_array = 0, cnt_array = 0;
    // A single offset or size fits in the directory entry itself, so arrays are written out only
    // for two or more strips. At least one strip is required, as offsets[0] and strips[0] are read
    // below.
    if (n > 1) {
        off_array = static_cast<uint32_t>(f.size());
        for (uint32_t o : offsets) put32(f, o);
        cnt_array = static_cast<uint32_t>(f.size());
        for (const bytes &s : strips) put32(f, static_cast<uint32_t>(s.size()));
    }
    const uint32_t ifd = static_cast<uint32_t>(f.size());
    std::memcpy(&f[4], &ifd, 4);
    struct entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF requires entries in ascending tag order, so a new one must go in its sorted place. Type
    // 3 is a 16-bit value and type 4 a 32-bit one.
    std::vector<entry> e{{256, 4, 1, width},
                         {257, 4, 1, height},
                         {258, 3, 1, 8},
                         {259, 3, 1, compression},
                         {262, 3, 1, 1},
                         {273, 4, n, n > 1 ? off_array : offsets[0]},
                         {277, 3, 1, 1},
                         {278, 4, 1, rows_per_strip},
                         {279, 4, n, n > 1 ? cnt_array : static_cast<uint32_t>(strips[0].size())}};
    put16(f, static_cast<uint32_t>(e.size()));
    for (const entry &x : e) {
        put16(f, x.tag);
        put16(f, x.type);
        put32(f, x.count);
        // A 16-bit value occupies the first two bytes of the four-byte field, and zeros fill the
        // rest.
        if (x.type == 3 && x.count == 1) {
            put16(f, x.value);
            put16(f, 0);
        } else {
            put32(f, x.value);
        }
    }
    // A next-directory offset of zero ends the chain.
    put32(f, 0);
    return f;
}

using ftest::read_file;
using ftest::write_file;

struct tiff_strips {
    uint32_t width = 0, height = 0, compression = 0;
    std::vector<bytes> strips;
    bool ok = false;
};

// Reads the first directory of a TIFF (either byte order): size, compression and the
// raw strip bytes.
inline tiff_strips read_strips(const bytes &f)
{
    tiff_strips t;
    if (f.size() < 8) return t;
    const bool le = f[0] == 'I';
    auto u16 = [&](size_t o) -> uint32_t {
        // Reads past the end give 0 instead of failing, so a directory offset outside the file
        // shows up as zero entries and ok stays false.
        if (o + 2 > f.size()) return 0;
        return le ? (f[o] | f[o + 1] << 8) : (f[o] << 8 | f[o + 1]);
    };
    auto u32 = [&](size_t o) -> uint32_t {
        if (o + 4 > f.size()) return 0;
        return le ? (u16(o) | u16(o + 2) << 16) : (u16(o) << 16 | u16(o + 2));
    };
    const uint32_t ifd = u32(4);
    const uint32_t n = u16(ifd);
    std::vector<uint32_t> offs, cnts;
    auto values = [&](size_t e) {
        std::vector<uint32_t> v;
        const uint32_t type = u16(e + 2), count = u32(e + 4);
        const uint32_t size = type == 3 ? 2 : 4;
        // Values totalling four bytes or less sit in the entry; otherwise the field holds their
        // offset. Two 16-bit values are inline, three need 6 bytes and are stored elsewhere.
        const size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
        for (uint32_t i = 0; i < count; ++i) v.push_back(type == 3 ? u16(at + 2 * i) : u32(at + 4 * i));
        return v;
    };
    for (uint32_t i = 0; i < n; ++i) {
        // Entries are 12 bytes each, after the two-byte entry count: with ifd at 100, entry 2
        // starts at 126.
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e);
        if (tag == 256) t.width = values(e)[0];
        if (tag == 257) t.height = values(e)[0];
        if (tag == 259) t.compression = values(e)[0];
        if (tag == 273) offs = values(e);
        if (tag == 279) cnts = values(e);
    }
    if (offs.size() != cnts.size() || offs.empty()) return t;
    for (size_t i = 0; i < offs.size(); ++i) {
        // One strip outside the file rejects the whole result. Strips copied before it remain in
        // t.strips, so callers must look at ok first.
        if (offs[i] + static_cast<size_t>(cnts[i]) > f.size()) return t;
        t.strips.emplace_back(f.begin() + offs[i], f.begin() + offs[i] + cnts[i]);
    }
    t.ok = true;
    return t;
}

// Runs tiffcp with the given options; true when it succeeded without a message.
inline bool tiffcp(const std::string &opts, const std::string &from, const std::string &to)
{
    const std::string msg = to + ".msg";
    // The options and paths reach the shell unquoted: opts can carry several switches, but the
    // paths must have no spaces or shell characters.
    const std::string cmd = "tiffcp " + opts + " " + from + " " + to + " 2>" + msg;
    const int rc = std::system(cmd.c_str());
    const bytes m = read_file(msg);
    std::remove(msg.c_str());
    // Any text on stderr counts as failure even with exit status 0, so a strip that libtiff only
    // warns about still fails the test.
    if (rc != 0 || !m.empty()) {
        ADD_FAILURE() << "tiffcp " << opts << ": " << std::string(m.begin(), m.end());
        return false;
    }
    return true;
}

}  // namespace codec_test
