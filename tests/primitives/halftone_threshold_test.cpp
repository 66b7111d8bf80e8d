// Threshold (i2tonet) and ordered-dither (i2toned) halftone stages.
#include <gtest/gtest.h>

#include <random>

#include "qv_halftone.h"
#include "qv_status.h"
#include "stage_harness.hpp"

namespace {

using stage_test::bytes;

// The seed is fixed and the standard defines mt19937's sequence, so a failing case repeats
// exactly. Each byte is the low 8 bits of one draw.
bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// One row of entry points per stage, so a test body can loop over stages and use the name in its
// messages. A non-zero result from parmchk means the parameters are accepted; the other calls
// return a status.
struct stage_calls {
    const char *name;
    int (*parmchk)(const halftone_parms *);
    int (*stateinit)(void **, const halftone_parms *);
    int (*encode)(void *, stage_cursor *, stage_cursor *);
    void (*statedone)(void **);
};
const stage_calls threshold{"i2tonet", i2tonet_parmchk, i2tonet_stateinit, i2tonet_encode, i2tonet_statedone};
const stage_calls dither{"i2toned", i2toned_parmchk, i2toned_stateinit, i2toned_encode, i2toned_statedone};
// Used only by the null-state test, which needs no parameters or raster for this stage.
const stage_calls dot{"i2tonep", i2tonep_parmchk, i2tonep_stateinit, i2tonep_encode, i2tonep_statedone};

// Runs a stage on a whole input with the given piece and room sizes.
stage_test::run_result run_stage(const stage_calls &s, const halftone_parms &p, const bytes &input,
                                 size_t in_piece, size_t out_room, size_t max_out)
{
    // The pointer has to start as null, because stateinit refuses one that is already set. After
    // statedone it must be null again, which the last check confirms.
    void *st = nullptr;
    EXPECT_EQ(s.stateinit(&st, &p), 0);
    auto r = stage_test::run(st, s.encode, input, in_piece, out_room, max_out);
    s.statedone(&st);
    EXPECT_EQ(st, nullptr);
    return r;
}

// Dither thresholds written from the matrix definitions: 4x and 16x the Bayer index
// matrices, built recursively here.
int bayer(int n, int y, int x)
{
    // Each level splits the square into quadrants. The quadrant at the outermost level gets weight
    // 1 and the position inside it weight 4. For n = 4, y = 0, x = 1, the outer quadrant is 0 and
    // the inner one is top-right, 2, so the index is 4 * 2 + 0 = 8.
    if (n == 1) return 0;
    int h = n / 2, q = (y >= h) * 2 + (x >= h);
    static const int quad[4] = {0, 2, 3, 1};  // top-left, top-right, bottom-left, bottom-right
    return 4 * bayer(h, y % h, x % h) + quad[q];
}
int dither_threshold(int mode, long line, long col)
{
    // The masks repeat the pattern across the raster. Index 63 of the 8x8 matrix gives 252 and
    // index 15 of the 4x4 one gives 240, so no threshold reaches 255. Mode 2 looks at the line
    // alone and mode 3 at the column alone.
    static const int r4[4] = {0, 80, 240, 160};
    switch (mode) {
    case 0: return 4 * bayer(8, static_cast<int>(line & 7), static_cast<int>(col & 7));
    case 1: return 16 * bayer(4, static_cast<int>(line & 3), static_cast<int>(col & 3));
    case 2: return r4[line & 3];
    default: return r4[col & 3];
    }
}

TEST(HalftoneStages, BayerMatricesMatchTheTables)
{
    const int first8[8] = {0, 128, 32, 160, 8, 136, 40, 168};
    const int last8[8] = {252, 124, 220, 92, 244, 116, 212, 84};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(dither_threshold(0, 0, c), first8[c]);
        EXPECT_EQ(dither_threshold(0, 7, c), last8[c]);
    }
    const int d4[4][4] = {{0, 128, 32, 160}, {192, 64, 224, 96}, {48, 176, 16, 144}, {240, 112, 208, 80}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dither_threshold(1, y, x), d4[y][x]);
}

TEST(HalftoneStages, StateInitRefusals)
{
    halftone_parms ok{8, 4, 128};
    for (const stage_calls *s : {&threshold, &dither}) {
        SCOPED_TRACE(s->name);
        void *st = nullptr;
        EXPECT_EQ(s->stateinit(nullptr, &ok), QV_EARG);
        EXPECT_EQ(s->stateinit(&st, nullptr), QV_EARG);
        EXPECT_EQ(st, nullptr);
        int dummy;
        // Any non-null address will do as a state that is already in place: the call must refuse
        // it and leave the pointer as it was.
        st = &dummy;
        EXPECT_EQ(s->stateinit(&st, &ok), QV_EARG);  // *st already set: left alone
        EXPECT_EQ(st, &dummy);
        // Cleared first, so that statedone is not handed the address of a local variable.
        st = nullptr;
        s->statedone(&st);  // null *st is allowed
        s->statedone(nullptr);
        EXPECT_EQ(s->parmchk(nullptr), 0);
    }
    // The threshold stage accepts any parameters.
    for (halftone_parms p : {halftone_parms{0, 0, -7}, halftone_parms{1, 1, 1000}}) EXPECT_NE(i2tonet_parmchk(&p), 0);
}

TEST(HalftoneStages, DitherRefusesUndefinedModesAndEmptyRasters)
{
    // Modes 0 to 3 are valid. The width must be positive, while the height must only be non-zero:
    // -4 is accepted and 0 is not.
    struct row {
        halftone_parms p;
        bool ok;
    } rows[] = {
        {{8, 4, 0}, true},  {{8, 4, 3}, true},   {{1, 1, 2}, true},   {{8, 4, -1}, false},
        {{8, 4, 4}, false}, {{8, 4, 255}, false}, {{0, 4, 0}, false}, {{8, 0, 0}, false},
        {{-8, 4, 0}, false}, {{8, -4, 1}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.p.width << "x" << r.p.height << " mode " << r.p.param);
        EXPECT_EQ(i2toned_parmchk(&r.p) != 0, r.ok);
        void *st = nullptr;
        EXPECT_EQ(i2toned_stateinit(&st, &r.p), r.ok ? 0 : QV_EARG);
        EXPECT_EQ(st != nullptr, r.ok);
        // Runs for refused rows as well, where the state is still null and the call has to
        // tolerate that.
        i2toned_statedone(&st);
        EXPECT_EQ(st, nullptr);
    }
}

TEST(HalftoneStages, NullStateTouchesNothing)
{
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
    for (const stage_calls *s : {&threshold, &dither, &dot}) {
        stage_cursor in{}, out{};
        // Both cursors are usable, with four bytes to read and four of room, so the null state is
        // the only reason to refuse.
        in.cur = a, in.end = a + 4, out.cur = b, out.end = b + 4;
        const stage_cursor in0 = in, out0 = out;
        EXPECT_EQ(s->encode(nullptr, &in, &out), QV_EARG) << s->name;
        EXPECT_EQ(std::memcmp(&in, &in0, sizeof in), 0);
        EXPECT_EQ(std::memcmp(&out, &out0, sizeof out), 0);
    }
}

TEST(Threshold, EveryValueAgainstVariedThresholds)
{
    bytes all(256);
    for (int v = 0; v < 256; ++v) all[v] = static_cast<uint8_t>(v);
    // Thresholds outside the byte range are legal and are not wrapped: -100 turns every value into
    // 255, while 256 and 1000 turn every value into 0.
    for (int t : {-100, 0, 1, 127, 128, 255, 256, 1000}) {
        SCOPED_TRACE(t);
        auto r = run_stage(threshold, {16, 16, t}, all, 0, 0, 256);
        ASSERT_EQ(r.out.size(), 256u);
        // A value equal to the threshold gives 255. The dither stage treats equality the other
        // way.
        for (int v = 0; v < 256; ++v) EXPECT_EQ(r.out[v], v < t ? 0 : 255) << v;
    }
    // Two bytes pass through a raster declared as 1 by 1, so this stage does not stop at the
    // declared size.
    auto r = run_stage(threshold, {1, 1, 128}, bytes{127, 128}, 0, 0, 2);
    EXPECT_EQ(r.out, (bytes{0, 255}));
}

TEST(Dither, FormulaForEveryModeAndWidth)
{
    for (int mode = 0; mode < 4; ++mode)
        for (int w : {1, 3, 4, 8, 13}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " width " << w);
            // Eleven lines run past the eight-line matrix, so the line index has to wrap. Widths
            // such as 3 and 13 end a line in the middle of the pattern, which shows whether the
            // column restarts at 0.
            const int h = 11;
            bytes in = random_bytes(static_cast<size_t>(w * h), 7u + static_cast<unsigned>(mode * 31 + w));
            // Puts both extreme values into each random input. The smallest raster here has 11
            // bytes, so the second index is 1.
            in[0] = 0, in[1 % in.size()] = 255;
            auto r = run_stage(dither, {w, h, mode}, in, 0, 0, in.size());
            ASSERT_EQ(r.out.size(), in.size());
            EXPECT_EQ(r.last, 1);
            for (size_t i = 0; i < in.size(); ++i) {
                int t = dither_threshold(mode, static_cast<long>(i) / w, static_cast<long>(i) % w);
                ASSERT_EQ(r.out[i], in[i] > t ? 255 : 0) << "byte " << i;
            }
        }
}

TEST(Dither, WorkedExamples)
{
    // Mode 0 at line 0, column 0 has threshold 0: any value above 0 gives 255.
    EXPECT_EQ(run_stage(dither, {8, 8, 0}, bytes{1}, 0, 0, 1).out, bytes{255});
    // The value equals the threshold here, and only a strictly greater value gives 255.
    EXPECT_EQ(run_stage(dither, {8, 8, 0}, bytes{0}, 0, 0, 1).out, bytes{0});
    // Mode 1, constant 128 over a 4x4 block: 255 exactly where the matrix is below 128.
    auto r = run_stage(dither, {4, 4, 1}, bytes(16, 128), 0, 0, 16);
    const bytes expect{255, 0, 255, 0, 0, 255, 0, 255, 255, 0, 255, 0, 0, 255, 0, 255};
    EXPECT_EQ(r.out, expect);
    // Width 3: the column wraps after three bytes and the line advances (mode 2
    // thresholds change per line: 0, 80, 240, 160).
    r = run_stage(dither, {3, 4, 2}, bytes(12, 100), 1, 1, 12);
    // 100 is above 0 and 80 but not above 240 or 160, so the first two lines are 255 and the last
    // two are 0. Moving one byte per call also makes the state carry the position.
    EXPECT_EQ(r.out, (bytes{255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0}));
    // Values 0 and 255 are fixed points in every mode.
    for (int mode = 0; mode < 4; ++mode) {
        bytes in(64);
        // Every third byte, starting with the first, is 0 and the rest are 255. No threshold lies
        // below 0 or reaches 255, so the output must equal the input.
        for (size_t i = 0; i < in.size(); ++i) in[i] = (i * 5 % 3) ? 255 : 0;
        EXPECT_EQ(run_stage(dither, {5, 13, mode}, in, 0, 0, 64).out, in);
    }
}

// Any cutting of the input and any output room give the bytes of one call.
TEST(HalftoneStages, PiecesGiveTheSameOutput)
{
    struct row {
        const stage_calls *s;
        halftone_parms p;
    } rows[] = {
        {&threshold, {7, 9, 100}}, {&dither, {7, 9, 0}}, {&dither, {5, 9, 1}}, {&dither, {9, 7, 2}},
        {&dither, {6, 8, 3}},      {&dither, {1, 40, 0}},
    };
    for (const row &r : rows) {
        const size_t w = static_cast<size_t>(r.p.width), n = w * static_cast<size_t>(r.p.height);
        const bytes in = random_bytes(n, 99u + static_cast<unsigned>(r.p.param));
        // The uncut run is the reference for all the piece and room sizes below. Dithering depends
        // on position, so line and column must survive a call that ends inside a line.
        const bytes whole = run_stage(*r.s, r.p, in, 0, 0, n).out;
        ASSERT_EQ(whole.size(), n);
        for (size_t ip : stage_test::piece_sizes(w))
            for (size_t op : stage_test::piece_sizes(w)) {
                SCOPED_TRACE(testing::Message() << r.s->name << " mode " << r.p.param << " in " << ip << " out " << op);
                auto got = run_stage(*r.s, r.p, in, ip, op, n);
                EXPECT_EQ(got.last, 1);
                ASSERT_EQ(got.out, whole);
            }
    }
}

TEST(HalftoneStages, ReturnValuesAtTheEdges)
{
    for (const stage_calls *s : {&threshold, &dither}) {
        SCOPED_TRACE(s->name);
        // The last field works for both stages: a threshold of 1 for one, mode 1 for the other.
        halftone_parms p{4, 4, 1};
        void *st = nullptr;
        ASSERT_EQ(s->stateinit(&st, &p), 0);
        uint8_t src[6] = {10, 200, 30, 220, 50, 240}, dst[6] = {};
        stage_cursor in{}, out{};
        in.cur = src, in.end = src + 6, in.more = 0;
        // A zeroed output offers no room: nothing is consumed.
        EXPECT_EQ(s->encode(st, &in, &out), 0);
        EXPECT_EQ(in.cur, src);
        // Last input, less room than input: 0 until all is out, then 1.
        out.cur = dst, out.end = dst + 4;
        // Four bytes of room against six of input: four are consumed and the result stays 0
        // because two are still waiting.
        EXPECT_EQ(s->encode(st, &in, &out), 0);
        EXPECT_EQ(in.cur, src + 4);
        EXPECT_EQ(out.count, 4);
        out.cur = dst + 4, out.end = dst + 6;
        EXPECT_EQ(s->encode(st, &in, &out), 1);
        // The count adds up over calls: 4 from the first and 2 from the second.
        EXPECT_EQ(in.count, 6);
        // No input: 1 when it was the last, 0 when more follows.
        EXPECT_EQ(s->encode(st, &in, &out), 1);
        in.more = 1;
        EXPECT_EQ(s->encode(st, &in, &out), 0);
        // A zeroed cursor has no bytes and more = 0, so it reads as the end of the input.
        stage_cursor none{};
        EXPECT_EQ(s->encode(st, &none, &out), 1);
        s->statedone(&st);
    }
}

}  // namespace
