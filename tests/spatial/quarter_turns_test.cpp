// Quarter turns, transposes, flips and shifts between memory images go by
// tiles and straight on the rows; QV_TURN_REFERENCE sends them through the
// line transfers. Both roads must leave the same bytes and answers: element
// sizes 1 to 16, sizes about the tiles' widths, 1 x N and N x 1, resampling,
// windows, padded and bottom-up rows, views, in place, progress stops and
// failing allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv_copy_ops.h"
#include "qv_memory.h"
#include "qv_resize.h"
#include "tests/ops/ops_helpers.hpp"
#include "tests/reference_switch.hpp"
#include "tests/seeded_image.hpp"
#include "tests/spatial/spatial_helpers.hpp"
#include "tests/failing_allocations.hpp"

namespace {

constexpr const char *kSwitch = "QV_TURN_REFERENCE";

using kind = qvtest::pixel_kind;
// Pixels of 1, 3, 2, 2 (12 bits), 4, 4, 8, 8, 12 and 16 bytes.
const kind kinds[] = {{QVIM_UINT8, 8, 1, 1},  {QVIM_UINT8, 8, 3, 1},   {QVIM_UINT16, 16, 1, 2}, {QVIM_UINT16, 12, 1, 2},
                      {QVIM_UINT8, 8, 4, 1},  {QVIM_FLOAT, 0, 1, 4},   {QVIM_UINT16, 16, 4, 2}, {QVIM_DOUBLE, 0, 1, 8},
                      {QVIM_FLOAT, 0, 3, 4},  {QVIM_DOUBLE, 0, 2, 8}};

using pic = qvtest::seeded_image;

using outcome = qvtest::call_outcome;

// Runs a scenario (it makes its images and calls the operation) both ways.
using scenario = std::function<outcome()>;
void same_both_ways(const scenario &run, const std::string &what)
{
    const outcome fast = run();
    outcome plain;
    {
        qvtest::reference_on ref(kSwitch);
        plain = run();
    }
    ASSERT_EQ(fast.status, plain.status) << what;
    ASSERT_TRUE(fast.src == plain.src) << what << ": source bytes differ";
    ASSERT_TRUE(fast.dst == plain.dst) << what << ": destination bytes differ";
    ASSERT_TRUE(fast.calls == plain.calls) << what << ": progress calls differ";
}

std::string name_of(const kind &k, int W, int H, const char *op, int code)
{
    return std::string(op) + " " + std::to_string(code) + " type " + std::to_string(k.type) + "x" +
           std::to_string(k.pixies) + " bits " + std::to_string(k.bits) + " " + std::to_string(W) + "x" +
           std::to_string(H);
}

// The turns, and the mirrors at equal width that copy rows from their ends.
const int turn_codes[] = {33, 63, 'l', 'r', 56, 'd'};
bool turns(int code) { return code != 56 && code != 'd'; }

// Sizes about a group of g lines (the tile's width in pixels too).
std::vector<std::pair<int, int>> sizes_about(int g)
{
    return {{1, 1}, {1, 2 * g + 5}, {2 * g + 5, 1}, {g, g}, {g + 1, 2 * g - 1}, {2 * g + 3, g - 1}, {7, 9}};
}

int group_of(const kind &k)
{
    const int ps = k.pixies * k.elem;
    return ps >= 16 ? 4 : (64 + ps - 1) / ps;
}

TEST(QuarterTurns, TilesMatchLineTransfersInEveryTypeAndSize)
{
    for (const kind &k : kinds)
        for (auto [W, H] : sizes_about(group_of(k)))
            for (int code : turn_codes)
                same_both_ways(
                    [&, W = W, H = H] {
                        pic s(k, W, H, 1), d(k, turns(code) ? H : W, turns(code) ? W : H, 2);
                        const int r = qvip8_copyinterpnearest(nullptr, &s.img, &d.img, 'n', code);
                        return outcome{r, s.px, d.px, {}};
                    },
                    name_of(k, W, H, "turn", code));
}

// 3-byte pixels go by tiles of 16 lines and 16 pixels (widened to 4 bytes on
// the way): sizes about those, in windows of images whose rows are padded by
// an odd number of bytes, top-down and bottom-up.
TEST(QuarterTurns, ThreeBytePixelsAboutTheirTiles)
{
    const kind &k = kinds[1];
    for (auto [W, H] : sizes_about(16))
        for (int code : turn_codes)
            for (int layout = 0; layout < 2; ++layout)
                same_both_ways(
                    [&, W = W, H = H] {
                        const int dw = turns(code) ? H : W, dh = turns(code) ? W : H;
                        pic s(k, W + 3, H + 2, 5, 7, layout == 1), d(k, dw + 1, dh + 2, 6, 3, layout == 1);
                        s.window(2, 1, 2 + W, 1 + H);
                        d.window(1, 2, 1 + dw, 2 + dh);
                        const int r = qvip8_copyinterpnearest(nullptr, &s.img, &d.img, 'n', code);
                        return outcome{r, s.px, d.px, {}};
                    },
                    name_of(k, W, H, "turn of windows", code) + " layout " + std::to_string(layout));
}

// Bytes of short lines go through 16 x 16 block transposes, 16 lines and 16
// bytes at a time, the rest byte by byte: every count of lines and pixels
// about 16, 32 and 48 (up to a whole group), in odd-padded windows, top-down
// and bottom-up.
TEST(QuarterTurns, ShortByteLinesAboutTheirBlocks)
{
    const kind &k = kinds[0];
    const int sides[] = {1, 2, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65};
    for (const int W : sides)
        for (const int H : sides)
            for (int code : {33, 63, int{'l'}, int{'r'}})
                for (int layout = 0; layout < 2; ++layout)
                    same_both_ways(
                        [&] {
                            const int dw = H, dh = W;
                            pic s(k, W + 3, H + 2, 5, 7, layout == 1), d(k, dw + 1, dh + 2, 6, 3, layout == 1);
                            s.window(2, 1, 2 + W, 1 + H);
                            d.window(1, 2, 1 + dw, 2 + dh);
                            const int r = qvip8_copyinterpnearest(nullptr, &s.img, &d.img, 'n', code);
                            return outcome{r, s.px, d.px, {}};
                        },
                        name_of(k, W, H, "turn of byte windows", code) + " layout " + std::to_string(layout));
}

// Windows in padded and bottom-up images, resampling to other sizes (both
// nearest rules), a group's lines from rows repeated or skipped.
TEST(QuarterTurns, WindowsPaddingAndResamplingMatch)
{
    struct shape {
        int W, H, dw, dh, mode;
    };
    const shape shapes[] = {{70, 50, 33, 90, 'n'}, {70, 50, 130, 21, 'o'}, {65, 64, 64, 65, 'n'},
                            {9, 200, 150, 5, 'o'}, {40, 40, 40, 40, 'o'}, {70, 50, 70, 50, 'n'}};
    int n = 0;
    for (const kind &k : {kinds[0], kinds[1], kinds[2]})
        for (const shape &sh : shapes)
            for (int code : turn_codes)
                for (int layout = n++ % 3; layout < 3; layout += 3)
                    same_both_ways(
                        [&] {
                            // layout 0 plain, 1 windows in padded images, 2 bottom-up and windowed
                            const int pad = layout ? 13 : 0, m = layout ? 3 : 0;
                            pic s(k, sh.W + 2 * m, sh.H + m, 3, pad, layout == 2),
                                d(k, sh.dw + m, sh.dh + 2 * m, 4, pad + 5, layout == 2);
                            if (layout) {
                                s.window(m, 1, m + sh.W, 1 + sh.H);
                                d.window(1, m, 1 + sh.dw, m + sh.dh);
                            }
                            const int r = qvip8_copyinterpnearest(nullptr, &s.img, &d.img, sh.mode, code);
                            return outcome{r, s.px, d.px, {}};
                        },
                        name_of(k, sh.W, sh.H, "resampled turn", code) + " to " + std::to_string(sh.dw) + "x" +
                            std::to_string(sh.dh) + " layout " + std::to_string(layout));
}

// Views (no maps, or maps through a view), one image in place and two records
// over one buffer keep the line transfers: the same bytes either way.
TEST(QuarterTurns, ViewsInPlaceAndSharedBuffersMatch)
{
    const kind k = kinds[0];
    for (int code : turn_codes) {
        for (int view = 0; view < 4; ++view)
            same_both_ways(
                [&] {
                    pic s(k, 40, 30, 5), d(k, turns(code) ? 30 : 40, turns(code) ? 40 : 30, 6);
                    qvtest::counting vs(&s.img, view & 1), vd(&d.img, view & 1);
                    qvimage *src = view & 2 ? &vs.rec : &s.img, *dst = view & 2 ? &d.img : &vd.rec;
                    const int r = qvip8_copyinterpnearest(nullptr, src, dst, 'n', code);
                    return outcome{r, s.px, d.px, {}};
                },
                name_of(k, 40, 30, "view turn", code) + " view " + std::to_string(view));
        same_both_ways(
            [&] {
                pic s(k, 48, 48, 7);
                const int r = qvip8_copyinterpnearest(nullptr, &s.img, &s.img, 'n', code);
                return outcome{r, s.px, {}, {}};
            },
            name_of(k, 48, 48, "in-place turn", code));
        same_both_ways(
            [&] {
                pic s(k, 80, 80, 8);
                qvimage other = s.img;
                EXPECT_EQ(qvimage_setwind(&s.img, 0, 0, 40, 30), 0);
                EXPECT_EQ(qvimage_setwind(&other, 20, 10, turns(code) ? 50 : 60, turns(code) ? 50 : 40), 0);
                const int r = qvip8_copyinterpnearest(nullptr, &s.img, &other, 'n', code);
                return outcome{r, s.px, {}, {}};
            },
            name_of(k, 40, 30, "overlapping turn", code));
    }
}

// A stop at a progress check leaves the lines before it written, as line by
// line; the checks come with the same arguments.
TEST(QuarterTurns, ProgressStopsMatch)
{
    for (const kind &k : {kinds[0], kinds[2]})
        for (int code : turn_codes)
            for (int stop_at : {1, 9})
                same_both_ways(
                    [&] {
                        pic s(k, 100, 80, 9), d(k, turns(code) ? 80 : 100, turns(code) ? 100 : 80, 10);
                        std::vector<int> answers(static_cast<size_t>(stop_at), 0);
                        answers.back() = 17;
                        qvtest::abort_seq ab(answers);
                        const int r = qvip8_copyinterpnearest(ab.get(), &s.img, &d.img, 'n', code);
                        return outcome{r, s.px, d.px, ab.calls};
                    },
                    name_of(k, 100, 80, "stopped turn", code) + " at call " + std::to_string(stop_at));
}

// Failing allocations fail both roads alike (or neither), whatever request fails.
TEST(QuarterTurns, FailingAllocationsMatch)
{
    int refused = 0;
    for (bool resample : {false, true})
        for (long n = 0; n < 10; ++n)
            same_both_ways(
                [&] {
                    pic s(kinds[1], 70, 50, 11), d(kinds[1], resample ? 20 : 50, resample ? 90 : 70, 12);
                    int r;
                    {
                        fail_allocations f(n);
                        r = qvip8_copyinterpnearest(nullptr, &s.img, &d.img, 'n', 'r');
                    }
                    refused += r == QV_ENOMEM;
                    return outcome{r, s.px, d.px, {}};
                },
                std::string("turn failing from allocation ") + std::to_string(n) + (resample ? " resampled" : ""));
    EXPECT_GT(refused, 4);
}

// Rows that do not start at a whole element (an odd pitch of 16-bit pixels): the
// mirroring nearest copies pick and reverse their lines in place there, element by
// element through byte copies (under the sanitizers the typed stores were faults).
TEST(QuarterTurns, MirrorsOnRowsOffTheirElementsKeepTheirValues)
{
    for (int code : {56, int{'d'}, int{'l'}})
        for (bool resample : {false, true}) {
            pic s(kinds[2], 9, 4, 21, 1), d(kinds[2], resample ? 5 : (code == 'l' ? 4 : 9), code == 'l' ? 9 : 4, 22, 3);
            ASSERT_EQ(qvip8_copyinterpnearest(nullptr, &s.img, &d.img, 'n', code), 0);
            if (resample) continue;  // no fault is the check
            auto at = [](const pic &p, int x, int y) {
                uint16_t v;
                std::memcpy(&v, p.px.data() + static_cast<size_t>(y) * p.pitch + static_cast<size_t>(x) * 2, 2);
                return v;
            };
            for (int y = 0; y < d.h; ++y)
                for (int x = 0; x < d.w; ++x) {
                    const int sx = code == 'l' ? 8 - y : 8 - x, sy = code == 'l' ? x : code == 'd' ? 3 - y : y;
                    ASSERT_EQ(at(d, x, y), at(s, sx, sy)) << "orient " << code << " at " << x << "," << y;
                }
        }
}

// Lines of every length up to 20 bytes (read in words of 8 and 4 bytes and bytes,
// the last word ending at the line's end) and every count of lines up to 20, in
// packed images whose last line ends the buffer (a read past a line's end is then a
// fault under the sanitizers), top-down and bottom-up.
TEST(QuarterTurns, ShortLinesOfEveryLength)
{
    const kind &k = kinds[0];
    for (int W = 1; W <= 20; ++W)
        for (int H = 1; H <= 20; ++H)
            for (int code : {33, int{'r'}})
                same_both_ways(
                    [&] {
                        const bool up = (W + H) % 3 == 0;
                        pic s(k, W, H, 31, 0, up), d(k, H, W, 32, 0, up);
                        const int r = qvip8_copyinterpnearest(nullptr, &s.img, &d.img, 'n', code);
                        return outcome{r, s.px, d.px, {}};
                    },
                    name_of(k, W, H, "turn of short lines", code));
}

// ---- Transposes at the very size, after a first call --------------------------------
//
// A transposing call at the very size between memory images whose records an
// earlier call found fit goes without the frame. Each case here first makes
// that earlier call on other images with the same records (the same values,
// other pixel memory), then the call itself, against the line transfers.

// Layouts: 0 packed, 1 padded by a byte, 2 at an odd address, 3 bottom-up, 4
// windows of larger images (bottom-up, odd padding), 5 padded by a pixel; then
// the first call between two images and the call itself within one: 6 in
// place (W = H), 7 between two windows of one image that overlap.
struct turn_case {
    const kind &k;
    int W, H, code, mode, layout;
};
outcome known_turn(const turn_case &c, uint32_t seed, qvabort *ab = nullptr, long fail_from = -1)
{
    const int dw = c.H, dh = c.W, ps = c.k.pixies * c.k.elem;
    const int pad = c.layout == 1 ? 1 : c.layout == 4 ? 5 : c.layout == 5 ? ps : 0;
    const bool up = c.layout == 3 || c.layout == 4;
    const int lead = c.layout == 2 ? 1 : 0, m = c.layout == 4 ? 2 : 0;
    auto make = [&](uint32_t sd) {
        auto p = std::make_unique<std::pair<pic, pic>>(pic(c.k, c.W + m, c.H + 2 * m, sd, pad, up, lead),
                                                       pic(c.k, dw + 2 * m, dh + m, sd + 1, pad + 2, up, lead));
        if (m) {
            p->first.window(m, 1, m + c.W, 1 + c.H);
            p->second.window(1, m, 1 + dw, m + dh);
        }
        return p;
    };
    if (c.layout >= 6) {
        // One image of S x S: the source window at (0, 0), the destination's
        // at (1, 2); in place both the whole image.
        const int S = c.layout == 6 ? c.W : std::max(c.W, c.H) + 3;
        auto one = [&](uint32_t sd, bool src) {
            pic p(c.k, S, S, sd, 3);
            if (c.layout == 7) {
                if (src) p.window(0, 0, c.W, c.H);
                else p.window(1, 2, 1 + dw, 2 + dh);
            }
            return p;
        };
        pic a = one(seed + 100, true), b = one(seed + 101, false);
        if (qvip8_copyinterpnearest(nullptr, &a.img, &b.img, c.mode, c.code) != 0) ADD_FAILURE() << "first call";
        pic now = one(seed, true);
        qvimage other = now.img;
        if (c.layout == 7) {
            EXPECT_EQ(qvimage_setwind(&other, 1, 2, 1 + dw, 2 + dh), 0);
        }
        int r;
        {
            fail_allocations f(fail_from);
            r = qvip8_copyinterpnearest(ab, &now.img, c.layout == 6 ? &now.img : &other, c.mode, c.code);
        }
        return outcome{r, now.px, {}, {}};
    }
    auto first = make(seed + 100);
    if (qvip8_copyinterpnearest(nullptr, &first->first.img, &first->second.img, c.mode, c.code) != 0)
        ADD_FAILURE() << "first call";
    auto now = make(seed);
    int r;
    {
        fail_allocations f(fail_from);
        r = qvip8_copyinterpnearest(ab, &now->first.img, &now->second.img, c.mode, c.code);
    }
    return outcome{r, now->first.px, now->second.px, {}};
}
std::string name_of(const turn_case &c)
{
    return name_of(c.k, c.W, c.H, "known turn", c.code) + " mode " + std::to_string(c.mode) + " layout " +
           std::to_string(c.layout);
}

// Every type, sides about the byte blocks and the tiles (1 .. 65), every layout,
// every transposing code and both nearest rules.
TEST(QuarterTurns, KnownTransposesMatchInEveryTypeSizeAndLayout)
{
    const int sides[] = {1, 2, 15, 17, 33, 64, 65};
    const int codes[] = {33, 63, int{'l'}, int{'r'}, 236, 242};
    int n = 0;
    for (const kind &k : kinds)
        for (const int W : sides)
            for (const int H : sides) {
                // Source rows far past the room of 128 bytes take the frame (the tests above).
                if (W * k.pixies * k.elem > 192) continue;
                const int code = codes[(n / 6) % 6];  // layouts and codes meet in every pairing
                const turn_case c{k, W, H, code, (code & 1) ? 'o' : 'n', n % 6};
                same_both_ways([&] { return known_turn(c, static_cast<uint32_t>(W * 131 + H)); }, name_of(c));
                ++n;
            }
    // In place and overlapping windows of one image (the frame's road then).
    for (const kind &k : {kinds[0], kinds[1], kinds[2], kinds[7]})
        for (const int W : {1, 16, 17, 33})
            for (int code : {33, int{'r'}})
                for (int layout : {6, 7}) {
                    const turn_case c{k, W, layout == 6 ? W : W / 2 + 1, code, 'n', layout};
                    same_both_ways([&] { return known_turn(c, static_cast<uint32_t>(W)); }, name_of(c));
                }
}

// Progress stops at the first and later checks, and failing allocations at each
// request on sizes at and past the rooms of the lists (64 lines or pixels) and of
// the lines (128 bytes): both roads stop alike, and fail alike or not at all.
TEST(QuarterTurns, KnownTransposesStopAndFailAlike)
{
    for (const kind &k : {kinds[0], kinds[1], kinds[2], kinds[7]})
        for (int code : {33, int{'r'}})
            for (int stop_at : {1, 3})
                same_both_ways(
                    [&] {
                        std::vector<int> answers(static_cast<size_t>(stop_at), 0);
                        answers.back() = 9;
                        qvtest::abort_seq ab(answers);
                        outcome o = known_turn({k, 30, 41, code, 'n', 0}, 3, ab.get());
                        o.calls = ab.calls;
                        return o;
                    },
                    name_of({k, 30, 41, code, 'n', 0}) + " stopped at call " + std::to_string(stop_at));
    int refused = 0;
    const std::pair<int, int> edges[] = {{64, 64}, {65, 64}, {64, 65}, {42, 16}, {43, 16}, {16, 43}};
    for (const kind &k : {kinds[0], kinds[1], kinds[2]})
        for (auto [W, H] : edges)
            for (long f = 0; f < 4; ++f)
                same_both_ways(
                    [&, W = W, H = H] {
                        outcome o = known_turn({k, W, H, 'l', 'n', 0}, 5, nullptr, f);
                        refused += o.status == QV_ENOMEM;
                        return o;
                    },
                    name_of({k, W, H, 'l', 'n', 0}) + " failing from allocation " + std::to_string(f));
    EXPECT_GT(refused, 8);
}

// ---- Flips and shifts ---------------------------------------------------------------

TEST(DirectRows, ReversesMatchInEveryTypeLayoutAndInPlace)
{
    int n = 0;
    for (const kind &k : {kinds[0], kinds[1], kinds[2], kinds[6], kinds[9]})
        for (auto [W, H] : std::vector<std::pair<int, int>>{{1, 1}, {1, 9}, {9, 1}, {33, 16}, {17, 31}})
            for (int mode : {0, 1, 2, 3, 0x8002})
                for (int layout = n++ % 4; layout < 4; layout += 2)
                    same_both_ways(
                        [&, W = W, H = H] {
                            // 0 plain, 1 windows in padded images, 2 bottom-up source, 3 in place
                            pic s(k, W + 4, H + 2, 13, layout ? 7 : 0, layout == 2), d(k, W + 2, H + 4, 14, 3);
                            if (layout == 1 || layout == 2) {
                                s.window(3, 1, 3 + W, 1 + H);
                                d.window(1, 2, 1 + W, 2 + H);
                            }
                            qvimage *dst = layout == 3 ? &s.img : &d.img;
                            const int r = qvip8_copyreverse(nullptr, &s.img, dst, mode);
                            return outcome{r, s.px, d.px, {}};
                        },
                        name_of(k, W, H, "reverse", mode) + " layout " + std::to_string(layout));
}

// Rows of every length from 1 to 40 bytes (exchanged as two words or vectors from
// 4 to 32 bytes, the second ending at the row's end), flipped apart and in place,
// with an odd and an even number of rows.
TEST(DirectRows, FlipsOfEveryRowLength)
{
    for (const kind &k : {kinds[0], kinds[2]})
        for (int W = 1; W * k.elem * k.pixies <= 40; ++W)
            for (int H : {2, 5})
                for (int mode : {2, 3})
                    for (bool in_place : {false, true})
                        same_both_ways(
                            [&] {
                                pic s(k, W, H, 41, 0, false), d(k, W, H, 42, 0, false);
                                const int r = qvip8_copyreverse(nullptr, &s.img, in_place ? &s.img : &d.img, mode);
                                return outcome{r, s.px, d.px, {}};
                            },
                            name_of(k, W, H, in_place ? "flip in place" : "flip", mode));
}

TEST(DirectRows, ShiftsMatchInEveryDirectionAndInPlace)
{
    const std::pair<int, int> shifts[] = {{37, -21}, {-5, 3}, {0, 7}, {4, 0}, {-3, -2}, {0, 0}, {50, 1}, {2, -40}, {-1, 17}};
    for (const kind &k : {kinds[0], kinds[1], kinds[5]})
        for (auto [dx, dy] : shifts)
            for (int layout = 0; layout < 3; ++layout)
                same_both_ways(
                    [&, dx = dx, dy = dy] {
                        // 0 plain, 1 windows in padded images, 2 in place
                        pic s(k, 45, 33, 15, layout == 1 ? 9 : 0), d(k, 45, 33, 16);
                        if (layout == 1) {
                            s.window(2, 3, 42, 30);
                            d.window(5, 0, 45, 27);
                        }
                        qvimage *dst = layout == 2 ? &s.img : &d.img;
                        const int r = qvip8_copyshift(nullptr, &s.img, dst, dx, dy);
                        return outcome{r, s.px, d.px, {}};
                    },
                    name_of(k, dx, dy, "shift by", layout));
}

TEST(DirectRows, StopsAndFailingAllocationsMatch)
{
    for (int stop_at : {1, 2, 4})
        for (int op = 0; op < 3; ++op)
            same_both_ways(
                [&] {
                    pic s(kinds[0], 50, 70, 17), d(kinds[0], 50, 70, 18);
                    std::vector<int> answers(static_cast<size_t>(stop_at), 0);
                    answers.back() = 3;
                    qvtest::abort_seq ab(answers);
                    const int r = op == 0   ? qvip8_copyreverse(ab.get(), &s.img, &d.img, 3)
                                  : op == 1 ? qvip8_copyshift(ab.get(), &s.img, &d.img, 5, 9)
                                            : qvip8_copyshift(ab.get(), &s.img, &d.img, -5, -9);
                    return outcome{r, s.px, d.px, ab.calls};
                },
                "stopped at call " + std::to_string(stop_at) + " op " + std::to_string(op));
    int refused = 0;
    for (long n = 0; n < 6; ++n)
        for (int op = 0; op < 2; ++op)
            same_both_ways(
                [&] {
                    // Rows wider than the frame's room for small images' line
                    // buffers, so that the flip asks the heap for them.
                    pic s(kinds[1], 100, 20, 19), d(kinds[1], 100, 20, 20);
                    int r;
                    {
                        fail_allocations f(n);
                        r = op == 0 ? qvip8_copyreverse(nullptr, &s.img, &d.img, 2)
                                    : qvip8_copyshift(nullptr, &s.img, &d.img, 3, -4);
                    }
                    refused += r == QV_ENOMEM;
                    return outcome{r, s.px, d.px, {}};
                },
                "failing from allocation " + std::to_string(n) + " op " + std::to_string(op));
    EXPECT_GT(refused, 2);
}

}  // namespace
