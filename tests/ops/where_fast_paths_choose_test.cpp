// The quicker paths at the edges where they choose a form or round, against their
// plain paths (the reference switches), every input there and its neighbours:
// - the 8-bit ratio's choice among its float lanes, its double quotient and its
//   table (images of 65,536 pixels and one fewer), every pair of 8-bit values, for
//   coefficient blocks at, below and past each bound of that choice; the 16-bit
//   ratio's at the same bounds;
// - the 16-bit product's float estimate and its remainder correction, every
//   divisor below 2^16, products one below, at and one above multiples of it, in
//   each of its lane forms (sixteen, eight and one at a time);
// - the 8-bit YCrCb and brightness-saturation-hue rows, every one of the 2^24
//   colours whose sums lie next to a rounding step or clamp;
// - the float contrast's sixteen- and eight-lane forms, every tail length from 0
//   to two vectors at each end of their blocks (the eight lanes, which this
//   processor skips where it has AVX-512, once more under valgrind, whose
//   processor has none);
// - the quarter turns' tiles, every size about a tile's edges (its last column
//   and row), pixels of 1 to 8 bytes.
// The inputs at the edges come from fuzz/fast_path_edges.hpp, which fast_plain_fuzz shares.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/fast_path_edges.hpp"
#include "qv_colour_views.h"
#include "qv_copy_ops.h"
#include "qv_image.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "qv_resize.h"
#include "tests/reference_switch.hpp"
#include "tests/tool_support.hpp"

namespace fast_path_edges_test {
namespace {

constexpr const char *kDivide = "QV_DIVIDE_REFERENCE";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// An image of w x h elements of `bytes` bytes over its own buffer, rows `pad`
// bytes apart past their pixels (so that each row is a line of its own).
struct plane {
    std::vector<uint8_t> px;
    qvimage img{};
    int w, h, pitch, es, pixies;
    plane(int type, int bits, int pixies_, int w_, int h_, int pad, int hint = QVIM_HINT_GREY)
        : w(w_), h(h_), es(type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_FLOAT ? 4 : 8), pixies(pixies_)
    {
        pitch = w * pixies * es + pad;
        px.assign(static_cast<size_t>(pitch) * h, 0xA5);
        const qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, pitch, type, bits, pixies, hint, 0), 0);
    }
    uint8_t *at(int x, int y) { return px.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * pixies * es; }
};

// ---- 8- and 16-bit ratio ---------------------------------------------------------------------

// Sources over every pair of 8-bit values (S in a, D in b): n pixels from pair `first` on.
void every_pair(plane &a, plane &b, uint32_t first)
{
    uint32_t i = first;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x, ++i) {
            *a.at(x, y) = static_cast<uint8_t>(i & 255);
            *b.at(x, y) = static_cast<uint8_t>(i >> 8 & 255);
        }
}

std::string block_text(const int32_t *c, int n)
{
    std::string s = "{";
    for (int i = 0; i < n; ++i) s += std::to_string(c[i]) + (i + 1 < n ? "," : "}");
    return s;
}

// The ratio into a third image both ways: the same status and bytes.
void ratio_both_ways(plane &a, plane &b, int type, int bits, const int32_t *c, const std::string &what)
{
    plane o[2] = {plane(type, bits, 1, a.w, a.h, a.pitch - a.w * a.es), plane(type, bits, 1, a.w, a.h, a.pitch - a.w * a.es)};
    int r[2];
    r[0] = qvip8_pairratio(nullptr, &a.img, &b.img, &o[0].img, 0, c);
    {
        qvtest::reference_on on(kDivide);
        r[1] = qvip8_pairratio(nullptr, &a.img, &b.img, &o[1].img, 0, c);
    }
    ASSERT_EQ(r[0], r[1]) << what;
    if (o[0].px != o[1].px) {
        size_t k = 0;
        while (o[0].px[k] == o[1].px[k]) ++k;
        FAIL() << what << ": first differing byte " << k << " (row " << k / static_cast<size_t>(a.pitch) << ", byte "
               << k % static_cast<size_t>(a.pitch) << "): quick " << int(o[0].px[k]) << ", plain " << int(o[1].px[k]);
    }
}

// Every pair of 8-bit values in a 256 x 256 image (65,536 pixels: a ratio that
// needs doubles takes the table) and in 255 x 257 (65,535: it does not; twice,
// so that every pair meets each; a third of the blocks), at every block of
// fast_path_edges::ratio_blocks.
TEST(FastPathEdges, RatioChoiceEveryEightBitPairAtItsBounds)
{
    const auto blocks = fast_path_edges::ratio_blocks(255, !kSanitized);
    const size_t stride = kSanitized ? 7 : 1;
    plane a(QVIM_UINT8, 8, 1, 256, 256, 0), b(QVIM_UINT8, 8, 1, 256, 256, 0);
    plane a1(QVIM_UINT8, 8, 1, 255, 257, 0), b1(QVIM_UINT8, 8, 1, 255, 257, 0);
    every_pair(a, b, 0);
    for (size_t i = 0; i < blocks.size(); i += stride) {
        const int32_t *c = blocks[i].data();
        ratio_both_ways(a, b, QVIM_UINT8, 8, c, "ratio 256 x 256 " + block_text(c, 4));
        if (HasFatalFailure()) return;
        if (i % 3 != 0) continue;  // the table's edge, at a third of the blocks
        for (uint32_t first : {0u, 1u}) {
            every_pair(a1, b1, first);
            ratio_both_ways(a1, b1, QVIM_UINT8, 8, c, "ratio 255 x 257 from pair " + std::to_string(first) + " " + block_text(c, 4));
            if (HasFatalFailure()) return;
        }
    }
    // Fewer bits in use (max below the element's top), the table's size.
    plane a5(QVIM_UINT8, 5, 1, 256, 256, 0), b5(QVIM_UINT8, 5, 1, 256, 256, 0);
    every_pair(a5, b5, 0);
    for (size_t i = 0; i < blocks.size(); i += 7 * stride) {
        ratio_both_ways(a5, b5, QVIM_UINT8, 5, blocks[i].data(), "ratio 5 bits " + block_text(blocks[i].data(), 4));
        if (HasFatalFailure()) return;
    }
}

// The 16-bit ratio at the same bounds (top 2^16 - 1): the extremes, their
// neighbours and spread values, rows of 16 + 8 + 7 elements.
TEST(FastPathEdges, RatioChoiceSixteenBitAtItsBounds)
{
    const auto blocks = fast_path_edges::ratio_blocks(65535, !kSanitized);
    const size_t stride = kSanitized ? 5 : 1;
    plane a(QVIM_UINT16, 16, 1, 31, 64, 2), b(QVIM_UINT16, 16, 1, 31, 64, 2);
    static const uint16_t ends[] = {0, 1, 2, 3, 255, 256, 32767, 32768, 65533, 65534, 65535};
    uint32_t r = 99;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            r ^= r << 13, r ^= r >> 17, r ^= r << 5;
            const uint16_t s = (y + x) % 3 ? ends[(y * 31 + x) % 11] : static_cast<uint16_t>(r);
            const uint16_t d = (y + x) % 2 ? ends[(y * 31 + x) / 11 % 11] : static_cast<uint16_t>(r >> 16);
            std::memcpy(a.at(x, y), &s, 2);
            std::memcpy(b.at(x, y), &d, 2);
        }
    for (size_t i = 0; i < blocks.size(); i += stride) {
        ratio_both_ways(a, b, QVIM_UINT16, 16, blocks[i].data(), "ratio 16-bit " + block_text(blocks[i].data(), 4));
        if (HasFatalFailure()) return;
    }
}

// Numerators about 2^24 over every denominator dividing them (or their
// neighbours) with a quotient in the element range: every numerator of 8-bit
// elements over four values of S in 256 x 4, and every pair in 256 x 256 (the
// table's size); 16-bit elements about their extremes.
TEST(FastPathEdges, RatioNumeratorsAboutTheBoundOverTheirDivisors)
{
    const auto blocks = fast_path_edges::ratio_divisor_blocks(255);
    plane a(QVIM_UINT8, 8, 1, 256, 4, 0), b(QVIM_UINT8, 8, 1, 256, 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) *a.at(x, y) = static_cast<uint8_t>(y * 85), *b.at(x, y) = static_cast<uint8_t>(x);
    plane a2(QVIM_UINT8, 8, 1, 256, 256, 0), b2(QVIM_UINT8, 8, 1, 256, 256, 0);
    every_pair(a2, b2, 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
        ratio_both_ways(a, b, QVIM_UINT8, 8, blocks[i].data(), "ratio 256 x 4 " + block_text(blocks[i].data(), 4));
        if (HasFatalFailure()) return;
        if (i % (kSanitized ? 61 : 5) != 0) continue;
        ratio_both_ways(a2, b2, QVIM_UINT8, 8, blocks[i].data(), "ratio 256 x 256 " + block_text(blocks[i].data(), 4));
        if (HasFatalFailure()) return;
    }
    const auto wide = fast_path_edges::ratio_divisor_blocks(65535);
    plane w1(QVIM_UINT16, 16, 1, 31, 4, 2), w2(QVIM_UINT16, 16, 1, 31, 4, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 31; ++x) {
            const uint16_t s = static_cast<uint16_t>(y * 21845), d = static_cast<uint16_t>(x % 2 ? 65535 - x / 2 : x / 2);
            std::memcpy(w1.at(x, y), &s, 2);
            std::memcpy(w2.at(x, y), &d, 2);
        }
    for (size_t i = 0; i < wide.size(); i += kSanitized ? 3 : 1) {
        ratio_both_ways(w1, w2, QVIM_UINT16, 16, wide[i].data(), "ratio 16-bit " + block_text(wide[i].data(), 4));
        if (HasFatalFailure()) return;
    }
}

// ---- 16-bit product ----------------------------------------------------------------------------

// pairprod of a and b into a third image both ways.
void product_both_ways(plane &a, plane &b, int bits, const int32_t *c, const std::string &what)
{
    plane o[2] = {plane(QVIM_UINT16, bits, 1, a.w, a.h, 2), plane(QVIM_UINT16, bits, 1, a.w, a.h, 2)};
    int r[2];
    r[0] = qvip8_pairprod(nullptr, &a.img, &b.img, &o[0].img, 0, c);
    {
        qvtest::reference_on on(kDivide);
        r[1] = qvip8_pairprod(nullptr, &a.img, &b.img, &o[1].img, 0, c);
    }
    ASSERT_EQ(r[0], r[1]) << what;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            if (std::memcmp(o[0].at(x, y), o[1].at(x, y), 2) != 0) {
                uint16_t s, d, q, p;
                std::memcpy(&s, a.at(x, y), 2);
                std::memcpy(&d, b.at(x, y), 2);
                std::memcpy(&q, o[0].at(x, y), 2);
                std::memcpy(&p, o[1].at(x, y), 2);
                FAIL() << what << ": at (" << x << ", " << y << ") S " << s << " D " << d << ": quick " << q << ", plain " << p;
            }
    ASSERT_TRUE(o[0].px == o[1].px) << what << ": padding bytes differ";
}

// Rows of 31 elements (sixteen, eight and seven: each of the estimate's lane
// forms), 12 rows: each kind of pair (one below, at, one above a multiple; small,
// largest and about max + 1 quotients) in every column.
void product_at(uint32_t div, int bits, int32_t a, int32_t b, int32_t c, int32_t d, uint32_t salt, plane &pa, plane &pb)
{
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    const uint32_t mx = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
    fast_path_edges::product_edge_pairs(div, mx, a, b, c, d, salt, static_cast<size_t>(pa.w) * pa.h, pairs);
    for (int y = 0; y < pa.h; ++y)
        for (int x = 0; x < pa.w; ++x) {
            const auto &p = pairs[static_cast<size_t>(y) * pa.w + x];
            std::memcpy(pa.at(x, y), &p.first, 2);
            std::memcpy(pb.at(x, y), &p.second, 2);
        }
    const int32_t coef[5] = {a, b, c, d, static_cast<int32_t>(div)};
    product_both_ways(pa, pb, bits, coef, "pairprod " + block_text(coef, 5) + " bits " + std::to_string(bits));
}

TEST(FastPathEdges, ProductRemainderEdgesEveryDivisor)
{
    plane pa(QVIM_UINT16, 16, 1, 31, 12, 2), pb(QVIM_UINT16, 16, 1, 31, 12, 2);
    const uint32_t stride = kSanitized ? 17 : 1;
    for (uint32_t div = 1; div <= 65535; div += stride) {
        product_at(div, 16, 1, 0, 1, 0, div, pa, pb);
        if (HasFatalFailure()) return;
    }
}

// Divisors at the edges of the forms (the narrow remainder up to 21845, 2^16 - 1
// in 16-bit lanes, 2^16 and up by the other forms), fewer bits in use, and
// factors made by odd multipliers (either sign) and offsets.
TEST(FastPathEdges, ProductRemainderEdgesCoefficientsAndBits)
{
    static const uint32_t divs[] = {1,     2,     3,     7,     255,   256,   641,   21843, 21844, 21845,
                                    21846, 21847, 32767, 32768, 32769, 43690, 65521, 65533, 65534, 65535,
                                    65536, 65537, 1000003, (1u << 30) - 1, 1u << 30};
    struct coefs {
        int32_t a, b, c, d;
    };
    static const coefs forms[] = {{1, 0, 1, 0}, {3, 7, 1, 0}, {-1, 65535, 1, 0}, {-1, 65535, -1, 65535},
                                  {257, 1, 65535, 2}, {40503, 12345, 3, 65000}};
    for (const int bits : {16, 15, 13, 9, 1})
        for (const coefs &f : forms)
            for (const uint32_t div : divs) {
                plane pa(QVIM_UINT16, bits, 1, 31, 12, 2), pb(QVIM_UINT16, bits, 1, 31, 12, 2);
                product_at(div, bits, f.a, f.b, f.c, f.d, div * 7 + static_cast<uint32_t>(bits), pa, pb);
                if (HasFatalFailure()) return;
            }
}

// ---- 8-bit colour rows -----------------------------------------------------------------------------

TEST(FastPathEdges, ColourRowsEveryColourAtARoundingStep)
{
    constexpr int W = 4096;
    // Every colour, or under the sanitizers every 13th (an odd step meets every low byte).
    const uint32_t step = kSanitized ? 13 : 1;
    for (const auto &p : fast_path_edges::colour_pairs) {
        std::vector<uint8_t> px;
        fast_path_edges::colour_edge_pixels(p, 0, size_t{1} << 24, px, step);
        const size_t n = px.size() / 3;
        ASSERT_GT(n, size_t{1000}) << p.from << " -> " << p.to;
        const int H = static_cast<int>((n + W - 1) / W);
        std::vector<uint8_t> out[2];
        int status[2];
        for (int road = 0; road < 2; ++road) {
            // Rows padded by 5 bytes (each a run of its own); the last row's end from the start again.
            plane s(QVIM_UINT8, 8, 3, W, H, 5, p.from), d(QVIM_UINT8, 8, 3, W, H, 5, p.to);
            for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i)
                std::memcpy(s.at(static_cast<int>(i % W), static_cast<int>(i / W)), px.data() + 3 * (i % n), 3);
            std::optional<qvtest::reference_on> on;
            if (road) on.emplace("QV_COLOUR_REFERENCE");
            status[road] = qvip8_copycolorconvert(nullptr, &s.img, &d.img, 0, p.to, 0, 0);
            out[road] = d.px;
        }
        ASSERT_EQ(status[0], status[1]) << p.from << " -> " << p.to;
        if (out[0] != out[1]) {
            size_t k = 0;
            while (out[0][k] == out[1][k]) ++k;
            const size_t pitch = 3 * W + 5, i = k / pitch * W + k % pitch / 3;
            FAIL() << p.from << " -> " << p.to << ": pixel (" << int(px[3 * (i % n)]) << ", " << int(px[3 * (i % n) + 1])
                   << ", " << int(px[3 * (i % n) + 2]) << ") component " << k % pitch % 3 << ": quick " << int(out[0][k])
                   << ", plain " << int(out[1][k]) << " (" << n << " pixels at the steps)";
        }
    }
}

// ---- float contrast ---------------------------------------------------------------------------------

// Every line length from 1 to two vectors of sixteen past a whole number of
// them at each end of the 256-element blocks, and each length 1..300 once, in
// one-row images (the line is the row) and rows padded apart, into a second
// image and in place; elements spread over the stretched range, away from the
// rounding steps the lanes hand back to the division.
void contrast_lengths(const std::string &where)
{
    std::vector<int> lengths;
    for (int n = 1; n <= 300; ++n) lengths.push_back(n);
    for (int n = 512 - 33; n <= 512 + 33; ++n) lengths.push_back(n);
    const float p[3] = {0.25f, 200.5f, 255.0f};
    for (const int n : lengths)
        for (const bool in_place : {false, true}) {
            const int h = n > 300 ? 1 : 2;
            std::vector<uint8_t> out[2];
            int status[2];
            for (int road = 0; road < 2; ++road) {
                plane s(QVIM_FLOAT, 0, 1, n, h, 12), d(QVIM_FLOAT, 0, 1, n, h, 12);
                for (plane *q : {&s, &d}) q->img.data.place.maximum = p[2];
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < n; ++x) {
                        const float v = static_cast<float>((x * 37 + y * 11) % 211) - 3.0f + 0.125f * static_cast<float>(x % 7);
                        std::memcpy(s.at(x, y), &v, 4);
                    }
                std::optional<qvtest::reference_on> on;
                if (road) on.emplace(kDivide);
                status[road] = qvipf_pixcontrast(nullptr, &s.img, in_place ? &s.img : &d.img, p[0], p[1]);
                out[road] = s.px;
                out[road].insert(out[road].end(), d.px.begin(), d.px.end());
            }
            ASSERT_EQ(status[0], status[1]) << where << " length " << n;
            if (out[0] != out[1]) {
                size_t k = 0;
                while (out[0][k] == out[1][k]) ++k;
                FAIL() << where << ": length " << n << (in_place ? " in place" : "") << ": first differing byte " << k;
            }
        }
}

bool has_avx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

// Set for the run of this program under valgrind below.
constexpr const char *kEightLanes = "QV_TEST_EIGHT_LANE_CONTRAST";

TEST(FastPathEdges, ContrastTailsEveryLength)
{
    const char *mark = std::getenv(kEightLanes);
    if (mark) {
        // Under valgrind: its processor has AVX2 and no AVX-512, so the eight lanes run.
        __builtin_cpu_init();
        ASSERT_TRUE(__builtin_cpu_supports("avx2") && !has_avx512()) << "the eight-lane form is not the one taken";
    }
    contrast_lengths(has_avx512() ? "sixteen lanes" : "eight lanes");
    if (mark && !HasFailure()) {
        // Tells the run below that the lengths were all checked here.
        if (std::FILE *f = std::fopen(mark, "w")) std::fclose(f);
    }
}

// The eight-lane form where this processor takes the sixteen: this program's
// test above again under valgrind (its processor has AVX2 and no AVX-512).
// Under the sanitizers valgrind cannot run the program; the optimised build runs it.
TEST(FastPathEdges, ContrastTailsOfTheEightLaneForm)
{
    if (kSanitized || std::getenv(kEightLanes) || !has_avx512()) return;  // the test above covers the form taken
    tooltest::need_tool("valgrind");
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = 0;
    // The mark the run leaves when its test passed (the run is no shard of a larger one).
    char mark[] = "/tmp/qv-eight-lanes-XXXXXX";
    const int fd = mkstemp(mark);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(mark);
    const std::string cmd = std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT ") + kEightLanes +
                            "='" + mark + "' valgrind --tool=none -q '" + self +
                            "' --gtest_filter=FastPathEdges.ContrastTailsEveryLength >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::FILE *f = std::fopen(mark, "r");
    EXPECT_TRUE(f != nullptr) << "the run under valgrind did not check the lengths: " << cmd;
    if (f) std::fclose(f);
    std::remove(mark);
}

// ---- quarter turns by tiles ------------------------------------------------------------------------

// Sizes about a tile of g lines and g pixels: 1, 2, g - 1 .. g + 1, 2g - 1 .. 2g + 1;
// with every size from 1 to 2g + 1 for pixels of 3 bytes (16 x 16 tiles).
std::vector<int> sides_about(int g, bool every)
{
    std::vector<int> s;
    if (every)
        for (int i = 1; i <= 2 * g + 1; ++i) s.push_back(i);
    else
        s = {1, 2, g - 1, g, g + 1, 2 * g - 1, 2 * g, 2 * g + 1};
    return s;
}

TEST(FastPathEdges, TurnTilesEverySizeAboutTheirEdges)
{
    struct kind {
        int type, bits, pixies, elem;
    };
    static const kind kinds[] = {{QVIM_UINT8, 8, 3, 1}, {QVIM_UINT8, 8, 1, 1},  {QVIM_UINT16, 16, 1, 2},
                                 {QVIM_UINT8, 8, 4, 1}, {QVIM_DOUBLE, 0, 1, 8}, {QVIM_UINT16, 16, 3, 2}};
    static const int codes[] = {33, 236, 63, 242, 'l', 'r'};
    for (const kind &k : kinds) {
        const int ps = k.pixies * k.elem, g = ps == 3 ? 16 : ps >= 16 ? 4 : (64 + ps - 1) / ps;
        const bool every = ps == 3 && !kSanitized;
        const std::vector<int> sides = sides_about(g, every);
        for (const int W : sides)
            for (const int H : sides)
                for (const int code : codes) {
                    std::vector<uint8_t> out[2];
                    int status[2];
                    for (int road = 0; road < 2; ++road) {
                        const int hint = k.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY;
                        plane s(k.type, k.bits, k.pixies, W, H, 3, hint), d(k.type, k.bits, k.pixies, H, W, 1, hint);
                        for (size_t i = 0; i < s.px.size(); ++i)
                            s.px[i] = static_cast<uint8_t>((i * 167 + (i >> 7) * 13) & (k.elem == 8 && i % 8 == 7 ? 0x3F : 0xFF));
                        std::optional<qvtest::reference_on> on;
                        if (road) on.emplace("QV_TURN_REFERENCE");
                        status[road] = qvip8_copyinterpnearest(nullptr, &s.img, &d.img, 'n', code);
                        out[road] = d.px;
                    }
                    ASSERT_EQ(status[0], status[1]) << ps << "-byte pixels " << W << " x " << H << " code " << code;
                    ASSERT_TRUE(out[0] == out[1]) << ps << "-byte pixels " << W << " x " << H << " code " << code;
                }
    }
}

}  // namespace
}  // namespace fast_path_edges_test
