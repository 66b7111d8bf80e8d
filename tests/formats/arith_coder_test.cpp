// Adaptive arithmetic coder (parth_*).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec_test_util.hpp"
#include "formats/arith_coder.hpp"
#include "qv_arith_coder.h"
#include "qv_status.h"

namespace {

using codec_test::bytes;
using qv::arith::model;

struct owned {
    void *coder = nullptr;
    void *m = nullptr;
    owned(int n, int limit, int escape)
    {
        EXPECT_EQ(parth_stateinit(&coder), 0);
        EXPECT_EQ(parth_modelinit(&m, n, limit, escape), 0);
    }
    ~owned()
    {
        parth_modeldone(&m);
        parth_statedone(&coder);
    }
    model *md() const { return static_cast<model *>(m); }
};

int32_t freq_of(void *m, int symbol)
{
    int32_t rest = -1, total = -1;
    parth_symbolcost(m, symbol, &rest, &total);
    return total - rest;
}

// Writes the bits a transfer left in the cursor's bit buffer as one last byte.
void flush_tail(stage_cursor *c)
{
    if (c->bitcount > 0) {
        *c->cur++ = static_cast<uint8_t>(c->bitbuf >> (8 - c->bitcount));
        ++c->count;
    }
}

// Encodes symbols (a negative one: the escape), then ends the stream, writing through
// an output of out_room bytes at a time. The bits left in the buffer are not written.
bytes encode_symbols(int n, int limit, int escape, const std::vector<int> &syms, size_t out_room)
{
    owned o(n, limit, escape);
    bytes all, buf(out_room);
    stage_cursor out{};
    auto reset = [&]() {
        out.cur = out.start = buf.data();
        out.end = buf.data() + buf.size();
    };
    reset();
    auto pump = [&]() {
        while (!parth_encodeout(o.coder, &out)) {
            all.insert(all.end(), buf.data(), out.cur);
            reset();
        }
    };
    for (int s : syms) {
        parth_encode(o.coder, o.m, s);
        pump();
    }
    auto *c = static_cast<qv::arith::coder *>(o.coder);
    if (c->end == 0) c->end = 1;  // the caller's end request, unless the escape made it
    pump();
    all.insert(all.end(), buf.data(), out.cur);
    return all;
}

// Decodes count symbols from the bytes, fed in pieces, zero bits after their end.
std::vector<int> decode_symbols(int n, int limit, int escape, const bytes &coded, size_t count,
                                size_t in_piece)
{
    owned o(n, limit, escape);
    std::vector<int> got;
    size_t fed = 0;
    stage_cursor in{};
    bytes piece;
    auto feed = [&]() -> bool {
        if (fed >= coded.size()) return false;
        size_t k = std::min(in_piece, coded.size() - fed);
        piece.assign(coded.begin() + fed, coded.begin() + fed + k);
        fed += k;
        in.cur = in.start = piece.data();
        in.end = piece.data() + k;
        return true;
    };
    feed();
    while (got.size() < count) {
        while (!parth_decodein(o.coder, &in)) {
            if (!feed()) {
                in.bitbuf = 0;
                in.bitcount = 8;  // zeros after the end
            }
        }
        got.push_back(parth_decode(o.coder, o.m));
    }
    return got;
}

TEST(ArithCoder, FreshModelAndUpdate)
{
    owned o(4, 0x4000, 0);
    const model *m = o.md();
    EXPECT_EQ(m->limit, 0x3FFF);
    EXPECT_EQ(std::vector<int32_t>(m->freq + 1, m->freq + 5), (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(std::vector<int32_t>(m->cum, m->cum + 5), (std::vector<int32_t>{4, 3, 2, 1, 0}));
    parth_encode(o.coder, o.m, 2);
    EXPECT_EQ(m->sym2idx[2], 1);
    EXPECT_EQ(m->idx2sym[1], 2);
    EXPECT_EQ(m->idx2sym[3], 0);
    EXPECT_EQ(std::vector<int32_t>(m->freq + 1, m->freq + 5), (std::vector<int32_t>{2, 1, 1, 1}));
    EXPECT_EQ(std::vector<int32_t>(m->cum, m->cum + 5), (std::vector<int32_t>{5, 3, 2, 1, 0}));
    EXPECT_EQ(freq_of(o.m, 2), 2);
    EXPECT_EQ(freq_of(o.m, 0), 1);
}

TEST(ArithCoder, ModelLimits)
{
    void *m = nullptr;
    ASSERT_EQ(parth_modelinit(&m, 256, 0x4000, 0), 0);
    EXPECT_EQ(static_cast<model *>(m)->limit, 0x3FFF);
    parth_modeldone(&m);
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(parth_modelinit(&m, 0x1FFF, 100, 1), 0);  // with the escape: 0x2000 symbols
    EXPECT_EQ(static_cast<model *>(m)->limit, 0x4000);
    EXPECT_EQ(static_cast<model *>(m)->n, 0x2000);
    parth_modeldone(&m);
    ASSERT_EQ(parth_modelinit(&m, 10, 0, 0), 0);
    EXPECT_EQ(static_cast<model *>(m)->limit, 0);
    parth_modeldone(&m);
    // More symbols than 16-bit registers can keep apart are refused.
    EXPECT_EQ(parth_modelinit(&m, 16384, 0x4000, 0), QV_EARG);
    EXPECT_EQ(parth_modelinit(&m, 0x2000, 0x4000, 1), QV_EARG);
    EXPECT_EQ(parth_modelinit(&m, 0, 0x4000, 0), QV_EARG);
    EXPECT_EQ(parth_modelinit(&m, -1, 0x4000, 1), QV_EARG);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(parth_modelinit(nullptr, 4, 0, 0), QV_EARG);
    void *busy = &m;
    EXPECT_EQ(parth_modelinit(&busy, 4, 0, 0), QV_EARG);
    EXPECT_EQ(parth_stateinit(&busy), QV_EARG);
    EXPECT_EQ(parth_stateinit(nullptr), QV_EARG);
    parth_modeldone(nullptr);
    parth_statedone(nullptr);
}

TEST(ArithCoder, Halving)
{
    owned o(2, 1, 0);  // the limit is raised to twice the symbols: 4
    EXPECT_EQ(o.md()->limit, 4);
    const uint32_t counts[2] = {3, 1};
    parth_modelskew(o.m, nullptr, counts);
    EXPECT_EQ(freq_of(o.m, 0), 3);
    EXPECT_EQ(freq_of(o.m, 1), 1);
    parth_encode(o.coder, o.m, 1);  // total 4 reaches the limit: 3, 1 become 2, 1 first
    EXPECT_EQ(freq_of(o.m, 0), 2);
    EXPECT_EQ(freq_of(o.m, 1), 2);
}

TEST(ArithCoder, SingleSymbolStream)
{
    // Symbol 0 of a fresh 4-symbol adaptive model, then the end: bits 1, 1, 0 and thirteen
    // 1s; the byte FB is written and 8 bits stay in the buffer.
    owned o(4, 0x4000, 0);
    bytes buf(4, 0);
    stage_cursor out{};
    out.cur = out.start = buf.data();
    out.end = buf.data() + buf.size();
    parth_encode(o.coder, o.m, 0);
    EXPECT_EQ(parth_encodeout(o.coder, &out), 1);
    parth_encode(o.coder, o.m, -1);  // no escape in this model: only the end request
    EXPECT_EQ(static_cast<qv::arith::coder *>(o.coder)->end, 1);
    EXPECT_EQ(parth_encodeout(o.coder, &out), 1);
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(buf[0], 0xFB);
    EXPECT_EQ(out.bitcount, 8);
    EXPECT_EQ(out.bitbuf & 0xFF, 0xFFu);
    EXPECT_EQ(decode_symbols(4, 0x4000, 0, {0xFB}, 1, 1), std::vector<int>{0});
}

TEST(ArithCoder, RoundTripsAnyPieces)
{
    std::mt19937 rng(9);
    struct cfg {
        int n, limit, escape;
    } cfgs[] = {{2, 0x4000, 0}, {4, 0x4000, 1}, {256, 0x4000, 0}, {256, 0, 0}, {300, 700, 1}, {0x1FFF, 0x4000, 1}};
    for (const cfg &c : cfgs) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<int> syms;
            for (int i = 0; i < 3000; ++i) {
                int s = kind == 0 ? static_cast<int>(rng() % c.n)                        // uniform
                        : kind == 1 ? static_cast<int>(std::min<unsigned>(rng() % 8 * rng() % 8, c.n - 1))  // skewed
                                    : 0;                                                   // one symbol
                syms.push_back(s);
            }
            if (c.escape) syms.push_back(-1);
            const bytes whole = encode_symbols(c.n, c.limit, c.escape, syms, 4096);
            for (size_t room : {1, 2, 5, 333}) EXPECT_EQ(encode_symbols(c.n, c.limit, c.escape, syms, room), whole);
            for (size_t piece : {1, 3, 1000})
                EXPECT_EQ(decode_symbols(c.n, c.limit, c.escape, whole, syms.size(), piece), syms)
                    << c.n << " " << kind << " " << piece;
        }
    }
}

TEST(ArithCoder, SkewAndZeroFrequencies)
{
    owned o(3, 0x3FFF, 0);
    const uint64_t counts[3] = {0, 10, 1000000};
    parth_modelskew(o.m, counts, nullptr);
    EXPECT_EQ(freq_of(o.m, 0), 0);
    EXPECT_EQ(freq_of(o.m, 1), 1);  // the floor would be 0
    EXPECT_EQ(freq_of(o.m, 2), 16382);
    EXPECT_EQ(o.md()->idx2sym[1], 2);
    EXPECT_EQ(o.md()->idx2sym[3], 0);
    // Without counts every frequency is 1 again, in the fresh order.
    parth_modelskew(o.m, nullptr, nullptr);
    EXPECT_EQ(freq_of(o.m, 0), 1);
    EXPECT_EQ(o.md()->idx2sym[1], 0);
    // A symbol without frequency codes nothing: the stream decodes without it.
    const uint32_t c32[3] = {0, 5, 5};
    parth_modelskew(o.m, nullptr, c32);
    const int32_t before_low = static_cast<qv::arith::coder *>(o.coder)->low;
    const int32_t before_high = static_cast<qv::arith::coder *>(o.coder)->high;
    parth_encode(o.coder, o.m, 0);
    parth_encode(o.coder, o.m, 7);  // out of range
    EXPECT_EQ(static_cast<qv::arith::coder *>(o.coder)->low, before_low);
    EXPECT_EQ(static_cast<qv::arith::coder *>(o.coder)->high, before_high);
    EXPECT_EQ(freq_of(o.m, 0), 0);
}

// Sorting: a selection sort of indices 1..n by decreasing frequency (the
// first of equal largest ones taken), symbols moving with their frequencies,
// then the cumulative counts rebuilt.
TEST(ArithCoder, SortOrdersByDecreasingFrequency)
{
    owned o(6, 0, 0);
    const int32_t f[7] = {0, 3, 9, 3, 1, 9, 4};
    std::vector<int32_t> fr(f, f + 7), sym(7);
    for (int i = 1; i <= 6; ++i) {
        o.md()->freq[i] = f[i];
        sym[i] = o.md()->idx2sym[i];
    }
    for (int p = 1; p < 6; ++p) {
        int best = p;
        for (int i = p + 1; i <= 6; ++i)
            if (fr[i] > fr[best]) best = i;
        std::swap(fr[p], fr[best]);
        std::swap(sym[p], sym[best]);
    }
    parth_modelsort(o.m);
    int32_t cum = 0;
    for (int i = 6; i >= 1; --i) {
        EXPECT_EQ(o.md()->freq[i], fr[i]) << i;
        EXPECT_EQ(o.md()->idx2sym[i], sym[i]) << i;
        EXPECT_EQ(o.md()->sym2idx[sym[i]], i) << i;
        EXPECT_EQ(o.md()->cum[i], cum) << i;
        cum += fr[i];
        EXPECT_EQ(freq_of(o.m, sym[i]), fr[i]);
    }
    EXPECT_EQ(o.md()->cum[0], cum);
}

TEST(ArithCoder, FrequencyTablesTravel)
{
    std::mt19937 rng(10);
    owned a(300, 0x4000, 1), b(300, 0x4000, 1);
    std::vector<uint32_t> counts(300);
    for (auto &c : counts) c = rng() % 5000;
    parth_modelskew(a.m, nullptr, counts.data());
    // Out in pieces of one byte, in with a single cursor.
    bytes all, one(1);
    stage_cursor out{};
    int resume = 0;
    for (;;) {
        out.cur = out.start = one.data();
        out.end = one.data() + 1;
        int rc = parth_freqout(a.m, &out, resume);
        all.insert(all.end(), one.data(), out.cur);
        if (rc == 1) break;
        ASSERT_EQ(rc, 0);
        resume = 1;
    }
    bytes tail(1);
    out.cur = out.start = tail.data();
    out.end = tail.data() + 1;
    flush_tail(&out);
    all.insert(all.end(), tail.data(), out.cur);
    EXPECT_EQ(all.size(), (300 * 14 + 7) / 8);
    stage_cursor in{};
    in.cur = in.start = all.data();
    in.end = all.data() + all.size() / 2;
    EXPECT_EQ(parth_freqin(b.m, &in, 0), 0);
    in.end = all.data() + all.size();
    EXPECT_EQ(parth_freqin(b.m, &in, 1), 1);
    for (int s = 0; s < 300; ++s) EXPECT_EQ(freq_of(b.m, s), freq_of(a.m, s)) << s;
    for (int i = 1; i <= 300; ++i) EXPECT_EQ(a.md()->freq[i], b.md()->freq[i]);
    for (int i = 1; i <= 300; ++i) EXPECT_EQ(a.md()->idx2sym[i], b.md()->idx2sym[i]) << i;
    EXPECT_EQ(parth_freqout(nullptr, &out, 0), QV_EARG);
    EXPECT_EQ(parth_freqin(nullptr, &in, 0), QV_EARG);
}

TEST(ArithCoder, GarbageDecodesToSomeSymbols)
{
    std::mt19937 rng(11);
    for (int k = 0; k < 20; ++k) {
        const bytes junk = codec_test::random_bytes(200, rng());
        auto got = decode_symbols(57, 0x4000, 1, junk, 2000, 1 + rng() % 9);
        for (int s : got) EXPECT_TRUE(s >= -1 && s < 57);
    }
}

}  // namespace
