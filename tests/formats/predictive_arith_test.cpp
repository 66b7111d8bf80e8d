// Predictive arithmetic strip codec (ptifprar).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "codec_test_util.hpp"
#include "qv_arith_coder.h"
#include "qv_status.h"
#include "qv_tiff_codecs.h"

namespace {

using codec_test::bytes;

struct prar {
    void *st = nullptr;
    prar(int32_t b, int32_t w, int32_t s)
    {
        const int32_t p[3] = {b, w, s};
        EXPECT_EQ(ptifprar_stateinit(&st, p), 0);
    }
    ~prar() { ptifprar_statedone(&st); }
};

bytes encode(const bytes &samples, int32_t b, int32_t w, int32_t s, size_t in_piece = 0, size_t out_room = 0)
{
    prar c(b, w, s);
    auto r = stage_test::run(c.st, ptifprar_encode, samples, in_piece, out_room, samples.size() * 2 + 64);
    EXPECT_EQ(r.last, 1);
    return r.out;
}

bytes decode(const bytes &coded, int32_t b, int32_t w, int32_t s, size_t want, size_t in_piece = 0,
             size_t out_room = 0)
{
    prar c(b, w, s);
    auto r = codec_test::drive(c.st, ptifprar_decode, coded, in_piece, out_room ? out_room : want, want, want);
    EXPECT_EQ(r.last, 0);
    return r.out;
}

// The residuals of a coded 8-bit single-sample strip, read with the coder itself.
std::vector<int> residuals(const bytes &coded, size_t count)
{
    void *coder = nullptr, *model = nullptr;
    EXPECT_EQ(parth_stateinit(&coder), 0);
    EXPECT_EQ(parth_modelinit(&model, 256, 0x4000, 0), 0);
    bytes src = coded;
    stage_cursor in{};
    in.cur = in.start = src.data();
    in.end = src.data() + src.size();
    std::vector<int> out;
    while (out.size() < count) {
        while (!parth_decodein(coder, &in)) {
            in.bitbuf = 0;
            in.bitcount = 8;
        }
        out.push_back(parth_decode(coder, model));
    }
    parth_modeldone(&model);
    parth_statedone(&coder);
    return out;
}

// Samples of b bits: one byte each up to 8 bits, native uint16 beyond.
bytes samples_of(const std::vector<int> &v, int b)
{
    bytes out;
    for (int x : v) {
        if (b <= 8) {
            out.push_back(static_cast<uint8_t>(x));
        } else {
            uint16_t u = static_cast<uint16_t>(x);
            uint8_t two[2];
            std::memcpy(two, &u, 2);
            out.insert(out.end(), two, two + 2);
        }
    }
    return out;
}

TEST(PredictiveArith, WorkedExamples)
{
    // First row 10, 20, 30: residuals 138, 10, 10 (the first predicted from 128).
    EXPECT_EQ(residuals(encode({10, 20, 30}, 8, 3, 1), 3), (std::vector<int>{138, 10, 10}));
    // Later row, N 100, W 110, NW 90: P = trunc((900 + 990 - 720 + 5) / 10) = 117. Column 0
    // of the second row is predicted from 128, not from the value above (90).
    EXPECT_EQ(residuals(encode({90, 100, 110, 200}, 8, 2, 1), 4),
              (std::vector<int>{(90 - 128) & 255, 10, (110 - 128) & 255, (200 - 117) & 255}));
    // NW much larger: (0 + 0 - 2040 + 5) / 10 truncates to -203, not -204.
    EXPECT_EQ(residuals(encode({255, 0, 0, 0}, 8, 2, 1), 4)[3], 203);
}

struct shape {
    int32_t b, w, s, rows;
};

std::vector<int> make_values(const shape &sh, int kind, unsigned seed)
{
    std::mt19937 rng(seed);
    const int mask = (1 << sh.b) - 1;
    std::vector<int> v;
    for (int y = 0; y < sh.rows; ++y)
        for (int x = 0; x < sh.w; ++x)
            for (int k = 0; k < sh.s; ++k) {
                int val = kind == 0 ? static_cast<int>(rng())
                          : kind == 1 ? (x * 7 + y * 3 + k * 50 + static_cast<int>(rng() % 3))
                                      : mask;
                v.push_back(val & mask);
            }
    return v;
}

TEST(PredictiveArith, RoundTripsInPieces)
{
    const shape shapes[] = {{8, 17, 1, 9}, {1, 13, 1, 6}, {4, 5, 3, 7}, {8, 1, 4, 11}, {9, 6, 2, 5}, {12, 11, 1, 8},
                            {12, 3, 4, 4}};
    for (const shape &sh : shapes)
        for (int kind = 0; kind < 3; ++kind) {
            const bytes data = samples_of(make_values(sh, kind, 100 + kind), sh.b);
            const bytes whole = encode(data, sh.b, sh.w, sh.s);
            const size_t sb = sh.b > 8 ? 2 : 1;
            const size_t row = static_cast<size_t>(sh.w * sh.s) * sb;
            for (size_t in_piece : {size_t{1}, size_t{3}, row, size_t{0}})
                for (size_t room : {1, 7, 0})
                    EXPECT_EQ(encode(data, sh.b, sh.w, sh.s, in_piece, room), whole) << sh.b << " " << kind;
            for (size_t in_piece : {size_t{1}, size_t{5}, size_t{0}})
                for (size_t room : {size_t{1}, size_t{3}, row, size_t{0}})
                    EXPECT_EQ(decode(whole, sh.b, sh.w, sh.s, data.size(), in_piece, room), data)
                        << sh.b << " " << sh.w << " " << sh.s << " " << kind << " " << in_piece << " " << room;
        }
}

TEST(PredictiveArith, ZeroBitsPastTheEndCompleteStreamsButNotCutOnes)
{
    // Every complete stream decodes with the zero bits the decoder feeds itself,
    // whatever its shape and wherever its last byte ends.
    std::mt19937 rng(29);
    for (int k = 0; k < 400; ++k) {
        const shape sh{1 + static_cast<int32_t>(rng() % 12), 1 + static_cast<int32_t>(rng() % 20),
                       1 + static_cast<int32_t>(rng() % 4), 1 + static_cast<int32_t>(rng() % 6)};
        const bytes data = samples_of(make_values(sh, static_cast<int>(rng() % 3), rng()), sh.b);
        ASSERT_EQ(decode(encode(data, sh.b, sh.w, sh.s), sh.b, sh.w, sh.s, data.size()), data)
            << sh.b << " " << sh.w << " " << sh.s << " " << sh.rows;
    }
    // A stream cut short, and no stream at all, end with -10 after a few bytes
    // of zero bits instead of decoding zero bits for every sample asked for.
    const shape sh{8, 64, 1, 16};
    const bytes data = samples_of(make_values(sh, 0, 5), 8);
    const bytes whole = encode(data, 8, 64, 1);
    for (const bytes &cut : {bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)), bytes{}}) {
        prar c(8, 64, 1);
        const auto r = codec_test::drive(c.st, ptifprar_decode, cut, 0, data.size(), data.size(), data.size());
        EXPECT_EQ(r.last, QV_EDATA);
        // Random samples cost about a byte each: few come out of the zero bits.
        EXPECT_LT(r.out.size(), cut.size() + 64);
    }
}

TEST(PredictiveArith, EmptyStripAndBitsAboveTheSampleSize)
{
    const bytes none = encode({}, 8, 4, 1);
    EXPECT_EQ(none.size(), 1u);
    // Bits above b cannot be stored: they are dropped, and the rest still decodes right.
    const bytes data{0xF3, 0x12, 0xFF, 0x7A, 0x05, 0xE1};
    bytes masked = data;
    for (auto &x : masked) x &= 0x0F;
    EXPECT_EQ(decode(encode(data, 4, 3, 1), 4, 3, 1, data.size()), masked);
    EXPECT_EQ(encode(data, 4, 3, 1), encode(masked, 4, 3, 1));
}

TEST(PredictiveArith, Arguments)
{
    void *st = nullptr;
    for (auto p : std::vector<std::array<int32_t, 3>>{{0, 1, 1}, {13, 1, 1}, {8, 0, 1}, {8, 1, 0}, {8, 1, 5}})
        EXPECT_EQ(ptifprar_stateinit(&st, p.data()), QV_EARG);
    EXPECT_EQ(ptifprar_stateinit(&st, nullptr), QV_EARG);
    const int32_t ok[3] = {12, 1, 4};
    EXPECT_EQ(ptifprar_stateinit(nullptr, ok), QV_EARG);
    void *busy = &st;
    EXPECT_EQ(ptifprar_stateinit(&busy, ok), QV_EARG);
    EXPECT_EQ(st, nullptr);
    stage_cursor a{}, b{};
    EXPECT_EQ(ptifprar_encode(nullptr, &a, &b), QV_EARG);
    EXPECT_EQ(ptifprar_decode(nullptr, &a, &b), QV_EARG);
    ptifprar_statedone(nullptr);
    ptifprar_statedone(&st);
    // A 16-bit sample cut in half at the end of the input cannot be coded.
    prar c(12, 4, 1);
    bytes in{1, 2, 3}, out(64);
    a.cur = a.start = in.data();
    a.end = in.data() + 3;
    b.cur = b.start = out.data();
    b.end = out.data() + out.size();
    EXPECT_EQ(ptifprar_encode(c.st, &a, &b), QV_EARG);
}

TEST(PredictiveArith, GarbageStaysInsideTheCursors)
{
    std::mt19937 rng(13);
    for (int k = 0; k < 60; ++k) {
        const int32_t b = 1 + static_cast<int32_t>(rng() % 12), w = 1 + static_cast<int32_t>(rng() % 9),
                      s = 1 + static_cast<int32_t>(rng() % 4);
        const bytes junk = codec_test::random_bytes(rng() % 200, rng());
        const size_t want = static_cast<size_t>(w * s) * (b > 8 ? 2 : 1) * 5 + rng() % 3;
        prar c(b, w, s);
        const auto r = codec_test::drive(c.st, ptifprar_decode, junk, 1 + rng() % 7, 1 + rng() % 11, want, want);
        const bytes &out = r.out;
        // Junk decodes to some samples, or is found cut short once the zero bits run out.
        EXPECT_TRUE(r.last == 0 || r.last == QV_EDATA) << r.last;
        if (r.last == 0) EXPECT_EQ(out.size(), want);
        else EXPECT_LE(out.size(), want);
        if (b > 8)
            for (size_t i = 0; i + 1 < out.size(); i += 2) EXPECT_LT(out[i] | out[i + 1] << 8, 1 << b);
        else
            for (uint8_t x : out) EXPECT_LT(x, 1 << b);
    }
}

}  // namespace
