// The quicker arithmetic paths against their plain paths (the reference
// switches): integer scaling, product and ratio by the divisor's multiply-high
// form or a real quotient, and the histogram refit's pick. Each case runs the
// public call twice on fresh copies of the same images, once with the switch
// on, and compares the status and every byte of every image: every numerator
// of 8- and 16-bit elements where the case allows, divisors across their
// range, widths around the vector widths, windows and in-place calls.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <memory>
#include <string>
#include <vector>

#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_memory.h"
#include "qv_pair_ops.h"
#include "qv_point_ops.h"
#include "tests/failing_allocations.hpp"
#include "tests/ops/ops_helpers.hpp"
#include "tests/reference_switch.hpp"

namespace {

using qvtest::mem;

constexpr const char *kDivide = "QV_DIVIDE_REFERENCE";
constexpr const char *kHistfit = "QV_HISTFIT_REFERENCE";

using images = std::vector<std::unique_ptr<mem>>;
using build_fn = std::function<images()>;
using op_fn = std::function<int(images &)>;

// op on fresh images from build, plain and quick: same status, same bytes.
void both_ways(const char *sw, const build_fn &build, const op_fn &op, const std::string &what)
{
    images plain = build(), quick = build();
    int rp, rq;
    {
        qvtest::reference_on on(sw);
        rp = op(plain);
    }
    rq = op(quick);
    ASSERT_EQ(rp, rq) << what;
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_TRUE(plain[i]->px == quick[i]->px) << what << ", image " << i;
}

// A fresh image with pixels made once per description (the two runs of a
// case, and the cases sharing a source, copy them instead of making them again).
std::unique_ptr<mem> cached(int type, int bits, int pixies, int w, int h, int tag,
                            const std::function<void(mem &)> &fill)
{
    static std::map<std::vector<int>, std::vector<unsigned char>> made;
    auto m = std::make_unique<mem>(type, bits, pixies, w, h);
    const std::vector<int> key{type, bits, pixies, w, h, tag};
    auto it = made.find(key);
    if (it == made.end()) {
        fill(*m);
        made.emplace(key, m->px);
    } else {
        std::memcpy(m->px.data(), it->second.data(), it->second.size());
    }
    return m;
}

std::unique_ptr<mem> image(int type, int bits, int pixies, int w, int h, uint32_t seed)
{
    return cached(type, bits, pixies, w, h, static_cast<int>(seed), [seed](mem &m) { m.pattern(seed); });
}

// An image holding every value of the element up to 2^16 in turn (all 256
// of a byte several times over), the elements past bits in use included.
std::unique_ptr<mem> every_value(int type, int bits, int w, int h)
{
    return cached(type, bits, 1, w, h, -1, [=](mem &m) {
        const uint32_t span = type == 1 ? 256u : 65536u;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t i = static_cast<uint32_t>(y * w + x);
                uint32_t v = (i * 40503u) % span;  // a permutation of 0..span-1 (40503 is odd)
                if (type == 4) v = v * 65537u + (i & 1 ? 0xFFFF0000u : 0u);
                m.set(x, y, v);
            }
    });
}

std::string text(const char *name, int type, int bits, int w, int h)
{
    return std::string(name) + " type " + std::to_string(type) + " bits " + std::to_string(bits) + " " +
           std::to_string(w) + " x " + std::to_string(h);
}

const uint32_t kDens[] = {1, 2, 3, 4, 7, 255, 256, 641, 65535, 65536, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
const uint32_t kNums[] = {0, 1, 3, 64, 65, 255, 257, 258, 65535, 65537, 16777216, 123456789, 0xFFFFFFFFu};

TEST(ArithFast, ScaleEveryValueAndDivisor)
{
    struct kind {
        int type, bits, w, h;
    };
    // Every 8-bit value; every 16-bit value (for a part of the pairs); 32-bit values spread over the range.
    for (const kind k : {kind{1, 8, 256, 2}, kind{1, 5, 256, 1}, kind{2, 16, 256, 256}, kind{2, 12, 64, 64},
                         kind{4, 32, 64, 32}, kind{4, 20, 32, 16}}) {
        for (uint32_t num : kNums)
            for (uint32_t den : kDens) {
                // Every 16-bit numerator for a few pairs only: the plain path divides each in hardware.
                if (k.type == 2 && k.w == 256 && !((num == 3 || num == 64 || num == 65535 || num == 0xFFFFFFFFu) &&
                                                   (den == 7 || den == 65535)))
                    continue;
                both_ways(
                    kDivide, [&] {
                        images v;
                        v.push_back(every_value(k.type, k.bits, k.w, k.h));
                        v.push_back(std::make_unique<mem>(k.type, k.bits, 1, k.w, k.h));
                        return v;
                    },
                    [&](images &v) { return qvip8_pixscale(nullptr, &v[0]->img, &v[1]->img, num, den); },
                    text("pixscale", k.type, k.bits, k.w, k.h) + " num " + std::to_string(num) + " den " +
                        std::to_string(den));
            }
    }
}

// The scaling's quicker kernels divide by the divisor's multiply-high form
// (one form per power-of-two range of the divisor: 16-bit lanes for 8-bit
// products below 2^16, else 32 or 64 bits) or a real quotient. A factor one
// unit off shows only where the product is an exact multiple of the divisor
// (or next to one), so each range is taken at its edges, 2^(l-1) + 1 and
// 2^l, and inside it, with numerators whose products with the image's
// values meet such multiples: in every range of numerators the kernels tell
// apart (1, up to 257, up to 2^16, up to 2^24, up to 2^32). The images hold
// those values and their neighbours, and the same with bits set above the
// bits in use, which the operation ignores.
uint64_t gcd64(uint64_t a, uint64_t b)
{
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// A numerator in [lo, hi] that has a value v in [1, vmax] with num v a
// multiple of den (num = den / g times a factor, g a divisor of den up to
// vmax); 0 where there is none.
uint32_t multiple_numerator(uint32_t den, uint32_t vmax, uint64_t lo, uint64_t hi)
{
    for (uint32_t g = vmax < den ? vmax : den; g >= 1; --g) {
        if (den % g != 0) continue;
        const uint64_t base = den / g;
        const uint64_t c = lo <= base ? 1 : (lo + base - 1) / base;
        if (base * c <= hi) return static_cast<uint32_t>(base * c);
    }
    return 0;
}

// Each value again with a bit set just above the bits in use and the
// element's top bit (where the element has bits beyond those in use).
void with_bits_above(std::vector<uint32_t> &vals, int type, int bits)
{
    const size_t n = vals.size();
    for (size_t i = 0; i < n; ++i)
        if (bits < 8 * type) vals.push_back(vals[i] | (1u << bits) | (1u << (8 * type - 1)));
}

// The values as one row of an image, and a destination of its description.
images row_and_destination(const std::vector<uint32_t> &vals, int type, int bits)
{
    const int w = static_cast<int>(vals.size());
    images v;
    v.push_back(std::make_unique<mem>(type, bits, 1, w, 1));
    for (int x = 0; x < w; ++x) v[0]->set(x, 0, vals[static_cast<size_t>(x)]);
    v.push_back(std::make_unique<mem>(type, bits, 1, w, 1));
    return v;
}

TEST(ArithFast, ScaleExactMultiplesInEveryDivisorRange)
{
    struct kind {
        int type, bits;
    };
    const uint64_t num_ranges[][2] = {{1, 1}, {2, 257}, {258, 65535}, {65536, 1u << 24}, {(1u << 24) + 1, 0xFFFFFFFFu}};
    for (const kind k : {kind{1, 8}, kind{1, 5}, kind{2, 16}, kind{2, 12}, kind{4, 32}, kind{4, 20}}) {
        const uint32_t vmax = k.bits >= 32 ? 0xFFFFFFFFu : (1u << k.bits) - 1;
        for (int l = 0; l <= 32; ++l) {
            const uint64_t hi_edge = l == 32 ? 0xFFFFFFFFull : uint64_t{1} << l;
            for (const uint64_t den64 : {(uint64_t{1} << l) / 2 + 1, (uint64_t{3} << l) / 4, hi_edge}) {
                const auto den = static_cast<uint32_t>(den64);
                if (l < 2 && den64 != hi_edge) continue;                    // ranges of one divisor
                if (den64 == (uint64_t{3} << l) / 4 && l % 3 != 0) continue;  // inside every third range
                for (const auto &nr : num_ranges) {
                    const uint32_t num = multiple_numerator(den, vmax, nr[0], nr[1]);
                    if (num == 0) continue;
                    const uint64_t step = den / gcd64(num, den);
                    // The values: the first and last multiples of step within the bits, each with its neighbours.
                    std::vector<uint32_t> vals = {0, 1, vmax};
                    for (uint64_t i = 1; i <= 16; ++i) {
                        for (const uint64_t m : {step * i, (vmax / step + 1 - i) * step}) {
                            if (m == 0 || m > vmax) continue;
                            for (const uint64_t v : {m - 1, m, m + 1})
                                if (v <= vmax) vals.push_back(static_cast<uint32_t>(v));
                        }
                    }
                    with_bits_above(vals, k.type, k.bits);
                    const int w = static_cast<int>(vals.size());
                    both_ways(
                        kDivide, [&] { return row_and_destination(vals, k.type, k.bits); },
                        [&](images &v) { return qvip8_pixscale(nullptr, &v[0]->img, &v[1]->img, num, den); },
                        text("pixscale multiples", k.type, k.bits, w, 1) + " num " + std::to_string(num) + " den " +
                            std::to_string(den));
                }
            }
        }
    }
}

// Widths around the vector widths, single rows and columns, windows, several
// pixies and in-place calls.
const int kWidths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100};

TEST(ArithFast, ScaleShapesWindowsInPlace)
{
    for (int type : {1, 2, 4})
        for (int w : kWidths)
            for (int h : {1, 3})
                for (int pixies : {1, 3})
                    for (int form = 0; form < 3; ++form) {  // 0 two images, 1 in place, 2 windows
                        if ((pixies == 3 || type != 1) && (h == 1) != (form == 0)) continue;  // fewer shapes there
                        const int bits = type == 1 ? 8 : type == 2 ? 16 : 32;
                        const std::string what = text("pixscale shapes", type, bits, w, h) + " pixies " +
                                                 std::to_string(pixies) + " form " + std::to_string(form);
                        both_ways(
                            kDivide, [&] {
                                images v;
                                v.push_back(image(type, bits, pixies, w + 4, h + 2, 3));
                                v.push_back(image(type, bits, pixies, w + 4, h + 2, 5));
                                if (form == 2) {
                                    v[0]->window(2, 1, 2 + w, 1 + h);
                                    v[1]->window(1, 0, 1 + w, h);
                                }
                                return v;
                            },
                            [&](images &v) {
                                qvimage *d = form == 1 ? &v[0]->img : &v[1]->img;
                                return qvip8_pixscale(nullptr, &v[0]->img, d, 7, 9);
                            },
                            what);
                    }
    // One column, many rows.
    both_ways(
        kDivide, [] {
            images v;
            v.push_back(image(1, 8, 1, 1, 77, 9));
            v.push_back(image(1, 8, 1, 1, 77, 2));
            return v;
        },
        [](images &v) { return qvip8_pixscale(nullptr, &v[0]->img, &v[1]->img, 3, 4); }, "pixscale 1 x 77");
}

// Coefficient blocks of the product: divisors 1, -1, 0 (taken as 1), small,
// powers of two, 255, 65535, the extremes; coefficients that wrap the
// product's width; the quotient that overflows (the most negative value by -1).
const int32_t kProd[][5] = {
    {1, 0, 1, 0, 255},    {1, 0, 1, 0, 65535},   {2, 1, 1, -3, 7},           {1, 0, 1, 0, 1},
    {1, 0, 1, 0, -1},     {1, 0, 1, 0, 0},       {-1, 0, 1, 0, 3},           {3, 0, 5, 0, -7},
    {1, 0, 1, 0, 2},      {1, 0, 1, 0, 256},     {1, 0, 1, 0, 65536},        {-5, 100, -3, 7, 13},
    {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},                 {INT32_MIN, 0, 1, 0, -1},
    {1, 0, 1, 0, INT32_MIN}, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 3}, {65536, 0, 65536, 0, -1},
    {1, 0, 1, 0, INT32_MAX}, {7, -3, 11, -5, -65535},
    // 16-bit factors with divisors at the bounds of the float estimate (below 2^30) and 2^16 - 1 with offsets.
    {1, 0, 1, 0, (1 << 30) - 1}, {1, 0, 1, 0, 1 << 30}, {-1, 65535, 1, 0, 65535}, {-1, 65535, -1, 65535, 641},
    // Products of 8-bit elements from 2^31 up (negative in 32 bits), below 2^32, and just below 2^31.
    {256, 0, 255, 0, 0},  {256, 0, 255, 0, 7},   {181, 0, 181, 0, 3}, {182, 0, 182, 0, 3},
    // Factors within 16 bits from negative coefficients (65535 - S).
    {-1, 65535, 0, 1, 1}, {-1, 65535, 0, 1, 3},  {-1, 255, -1, 255, 5},
};
// Coefficient blocks of the ratio: float quotients at and past their bounds
// (numerators below 2^24, denominators up to 2^24), negative and zero
// denominators, wrapping sums, the overflowing quotient.
const int32_t kRatio[][4] = {
    {64, 0, 1, 0},   {3, 2, 1, -5},   {-1, 0, 1, 0},   {1, 0, -1, 0},   {0, 0, 0, 0},   {1, 0, 1, 0},
    {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX},     {1, INT32_MIN, -1, 0},           {1, INT32_MIN, 1, -1},
    {1, (1 << 24) - 256, 1, 0},  {1, (1 << 24) - 255, 1, 0},   {1, 0, 1, (1 << 24) - 255}, {1, 0, 1, (1 << 24) - 254},
    {-1, -(1 << 24) + 256, 1, 0}, {1, 0, -1, -(1 << 24) + 255}, {255, 7, 3, -300}, {1000, -5, -7, 1000},
    {256, 0, 256, 0},  {65535, 65535, 1, 1},
};

// a = S (the first line), b = D: every pair of 8-bit values once.
images pair_grid(int type, int bits, int w, int h)
{
    // Both sources are made together, the first time either is asked for.
    auto fill = [=](mem &a, mem *b) {
        const uint32_t top = type == 1 ? 255u : type == 2 ? 65535u : 0xFFFFFFFFu;
        uint32_t r = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t s, d;
                if (type == 1 && w == 256 && h == 256) {
                    s = static_cast<uint32_t>(x);
                    d = static_cast<uint32_t>(y);
                } else {
                    r = r * 1664525u + 1013904223u;
                    // Extremes and small values now and then, spread values otherwise.
                    const uint32_t pick = r >> 28;
                    s = pick == 0 ? 0 : pick == 1 ? 1 : pick == 2 ? top : (r >> 3) & top;
                    r = r * 1664525u + 1013904223u;
                    const uint32_t pd = r >> 28;
                    d = pd == 0 ? 0 : pd == 1 ? 1 : pd == 2 ? top : (r >> 5) & top;
                }
                if (b) b->set(x, y, d);
                else a.set(x, y, s);
            }
    };
    images v;
    v.push_back(cached(type, bits, 1, w, h, -2, [&](mem &m) { fill(m, nullptr); }));
    v.push_back(cached(type, bits, 1, w, h, -3, [&](mem &m) { fill(m, &m); }));
    v.push_back(std::make_unique<mem>(type, bits, 1, w, h));
    return v;
}

TEST(ArithFast, ProductAndRatioEveryPair)
{
    struct kind {
        int type, bits, w, h;
    };
    for (const kind k : {kind{1, 8, 256, 256}, kind{1, 6, 40, 20}, kind{2, 16, 128, 64}, kind{2, 11, 40, 20},
                         kind{4, 32, 64, 32}}) {
        for (const auto &c : kProd)
            both_ways(
                kDivide, [&] { return pair_grid(k.type, k.bits, k.w, k.h); },
                [&](images &v) { return qvip8_pairprod(nullptr, &v[0]->img, &v[1]->img, &v[2]->img, 0, c); },
                text("pairprod", k.type, k.bits, k.w, k.h) + " {" + std::to_string(c[0]) + "," +
                    std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]) + "," +
                    std::to_string(c[4]) + "}");
        for (const auto &c : kRatio)
            both_ways(
                kDivide, [&] { return pair_grid(k.type, k.bits, k.w, k.h); },
                [&](images &v) { return qvip8_pairratio(nullptr, &v[0]->img, &v[1]->img, &v[2]->img, 0, c); },
                text("pairratio", k.type, k.bits, k.w, k.h) + " {" + std::to_string(c[0]) + "," +
                    std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]) + "}");
    }
}

TEST(ArithFast, ProductAndRatioShapesWindowsInPlace)
{
    const int32_t prod[5] = {1, 0, 1, 0, 255}, prod16[5] = {1, 0, 1, 0, 65535}, ratio[4] = {64, 0, 1, 0},
                  ratiod[4] = {INT32_MAX, 3, 2, -9}, ratiob[4] = {3, 2, 1, -5};
    for (int type : {1, 2, 4})
        for (int w : kWidths)
            for (int h : {1, 3})
                for (int form = 0; form < 4; ++form) {  // 0 three images, 1 into b, 2 into a, 3 windows
                    if (type != 1 && (h == 1) != (form == 0)) continue;  // fewer shapes for the wider types
                    const int bits = type == 1 ? 8 : type == 2 ? 16 : 32;
                    auto build = [&] {
                        images v = pair_grid(type, bits, w + 3, h + 2);
                        if (form == 3) {
                            v[0]->window(1, 1, 1 + w, 1 + h);
                            v[1]->window(3, 0, 3 + w, h);
                            v[2]->window(0, 2, w, 2 + h);
                        }
                        return v;
                    };
                    auto out = [form](images &v) { return form == 1 ? &v[1]->img : form == 2 ? &v[0]->img : &v[2]->img; };
                    const std::string what = text("pair shapes", type, bits, w, h) + " form " + std::to_string(form);
                    for (const int32_t *c : {prod, prod16})
                        both_ways(
                            kDivide, build,
                            [&](images &v) { return qvip8_pairprod(nullptr, &v[0]->img, &v[1]->img, out(v), 0, c); },
                            "prod " + what);
                    for (const int32_t *c : {ratio, ratiod, ratiob})
                        both_ways(
                            kDivide, build,
                            [&](images &v) { return qvip8_pairratio(nullptr, &v[0]->img, &v[1]->img, out(v), 0, c); },
                            "ratio " + what);
                }
}

// The 16-bit product S D / div where it is estimated in floats and corrected
// (or, for 2^16 - 1, worked in 16-bit lanes): pairs whose products lie one
// below, at and one above multiples of the divisor (the quotients the
// estimate may miss), quotients from 0 to past max, max at 2^16 - 1 and
// below; divisors at the edges of those forms.
TEST(ArithFast, ProductQuotientsAtMultiples)
{
    constexpr int w = 61, h = 40;
    auto inverse = [](uint64_t s, uint64_t m) {  // s^-1 mod m for gcd(s, m) = 1 (Euclid)
        int64_t t = 0, nt = 1, r = static_cast<int64_t>(m), nr = static_cast<int64_t>(s % m);
        while (nr != 0) {
            const int64_t q = r / nr;
            const int64_t t2 = t - q * nt, r2 = r - q * nr;
            t = nt, nt = t2, r = nr, nr = r2;
        }
        return static_cast<uint64_t>(t < 0 ? t + static_cast<int64_t>(m) : t);
    };
    for (const uint32_t div : {65535u, 3u, 41u, 255u, 641u, 21845u, 21846u, 65521u, 65536u, 1000003u, (1u << 30) - 1})
        for (const int bits : {16, 13}) {
            auto build = [&] {
                images v;
                for (int i = 0; i < 3; ++i) v.push_back(std::make_unique<mem>(2, bits, 1, w, h));
                uint32_t r = div * 2654435761u;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        r = r * 1664525u + 1013904223u;
                        uint64_t s = 1 + (r >> 8) % 65535, d = (r >> 3) & 0xFFFF;
                        const int kind = (x + y) % 4;  // 0 random, 1 one below, 2 at, 3 one above a multiple
                        if (div <= 65536 && kind != 0) {
                            while (std::gcd(s, uint64_t{div}) != 1) s = s % 65535 + 1;
                            const uint64_t inv = inverse(s, div);
                            d = kind == 1 ? (div - inv) % div : kind == 2 ? 0 : inv;
                            // More multiples of div where they fit in 16 bits (larger quotients).
                            const uint64_t room = (65535 - d) / div;
                            if (room) d += div * ((r >> 12) % (room + 1));
                            if (kind == 2 && d == 0 && div <= 65535) {  // div itself times any factor
                                s = div;
                                d = (r >> 16) & 0xFFFF;
                            }
                        }
                        v[0]->set(x, y, static_cast<double>(s));
                        v[1]->set(x, y, static_cast<double>(d));
                    }
                // Quotients 2^16 (S a power of two, D = div 2^j) and 2^16 - 1 exactly, at the top of 16 bits.
                if (div < 65536) {
                    uint32_t d = div, m = 0;
                    while (m < 16 && d * 2 <= 65535) d *= 2, ++m;
                    const uint32_t s = m >= 1 ? 1u << (16 - m) : 32768;  // s d = 2^16 div where it fits
                    v[0]->set(0, 0, s);
                    v[1]->set(0, 0, d);
                    v[0]->set(1, 0, 65535);
                    v[1]->set(1, 0, div);
                }
                return v;
            };
            const int32_t c[5] = {1, 0, 1, 0, static_cast<int32_t>(div)};
            both_ways(
                kDivide, build,
                [&](images &v) { return qvip8_pairprod(nullptr, &v[0]->img, &v[1]->img, &v[2]->img, 0, c); },
                "pairprod at multiples of " + std::to_string(div) + " bits " + std::to_string(bits));
        }
}

// Refit images: constant (every pixel in one value class), two values, a
// few values, every value, a pattern; 8 bits, fewer, 16 and 12 bits; one and
// three pixies; a null target and a target histogram.
std::unique_ptr<mem> refit_source(int kind, int type, int bits, int pixies, int w, int h)
{
    return cached(type, bits, pixies, w, h, 100 + kind, [=](mem &m) {
        const uint32_t top = m.max();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < pixies; ++c) {
                    const uint32_t i = static_cast<uint32_t>(y * w + x);
                    uint32_t v = 0;
                    switch (kind) {
                    case 0: v = top / 3; break;
                    case 1: v = (x + y) % 2 ? top : 0; break;
                    case 2: v = ((i * 7u) / 5u) % 4u * (top / 5); break;
                    case 3: v = (i * 40503u) & top; break;
                    default: v = ((x * 37u + y * 101u + c * 59u) * 2654435761u) >> 7 & top; break;
                    }
                    m.set(x, y, v, c);
                }
    });
}

TEST(ArithFast, RefitPicks)
{
    qvhistab target{};
    target.n = 256;
    for (int i = 0; i < 256; ++i) target.bins[i] = static_cast<uint32_t>(1 + (i * 13) % 29);
    struct kind {
        int type, bits, pixies, w, h;
    };
    for (const kind k : {kind{1, 8, 1, 37, 23}, kind{1, 5, 1, 17, 9}, kind{1, 8, 3, 13, 11}, kind{2, 16, 1, 24, 20},
                         kind{2, 12, 1, 33, 20}, kind{2, 10, 2, 9, 7}, kind{1, 8, 1, 1, 40}, kind{1, 8, 1, 50, 1}})
        for (int image_kind = 0; image_kind < 5; ++image_kind) {
            // 65,536 value classes cost their set-up each call: two images there.
            if (k.bits == 16 && image_kind != 0 && image_kind != 4) continue;
            const bool flat_only = k.bits == 16;
            for (const qvhistab *t : {static_cast<const qvhistab *>(nullptr), static_cast<const qvhistab *>(&target)})
                // 0 two images, 1 in place, 2 windows, 3 in place a line down: the lines
                // read in the last pass are not those counted, so that lists run dry.
                for (int form = 0; form < (image_kind == 4 ? (flat_only ? 3 : 4) : 1) && !(flat_only && t); ++form) {
                    const std::string what = text("histfit", k.type, k.bits, k.w, k.h) + " pixies " +
                                             std::to_string(k.pixies) + " image " + std::to_string(image_kind) +
                                             (t ? " target" : " flat") + " form " + std::to_string(form);
                    both_ways(
                        kHistfit, [&] {
                            images v;
                            v.push_back(refit_source(image_kind, k.type, k.bits, k.pixies, k.w, k.h));
                            v.push_back(std::make_unique<mem>(k.type, k.bits, k.pixies, k.w, k.h));
                            if (form == 2 && k.w > 4 && k.h > 4) {
                                v[0]->window(1, 2, k.w - 2, k.h - 1);
                                v[1]->window(0, 0, k.w - 3, k.h - 3);
                            }
                            return v;
                        },
                        [&](images &v) {
                            if (form == 3 && k.h > 2) {
                                qvimage down = v[0]->img;
                                if (qvimage_setwind(&down, 0, 1, k.w, k.h) != 0) return -100;
                                v[0]->window(0, 0, k.w, k.h - 1);
                                return qvip8_histfit(nullptr, &v[0]->img, &down, t);
                            }
                            return qvip8_histfit(nullptr, &v[0]->img, form == 1 ? &v[0]->img : &v[1]->img, t);
                        },
                        what);
                }
        }
}

// The 8-bit ratio's table of every pair (quotients that need doubles; float
// ones go by vectors): without its memory the ratio is worked out pixel by
// pixel, the same bytes.
TEST(ArithFast, RatioTableUnderAllocationFailure)
{
    const int32_t c64[4] = {64, 0, 1, 0}, wide[4] = {INT32_MAX, 3, 2, -9};
    for (const int32_t *c : {c64, wide}) {
        images want = pair_grid(1, 8, 256, 256);
        {
            qvtest::reference_on on(kDivide);
            ASSERT_EQ(qvip8_pairratio(nullptr, &want[0]->img, &want[1]->img, &want[2]->img, 0, c), 0);
        }
        int served = 0;
        for (long n = 0; n < 16; ++n) {
            images got = pair_grid(1, 8, 256, 256);
            int r;
            {
                fail_allocations f(n / 2, n % 2 == 1);
                r = qvip8_pairratio(nullptr, &got[0]->img, &got[1]->img, &got[2]->img, 0, c);
            }
            const std::string what = "failing " + std::string(n % 2 ? "only" : "from") + " allocation " +
                                     std::to_string(n / 2);
            if (r == 0) {
                ++served;
                ASSERT_TRUE(got[2]->px == want[2]->px) << what;
            } else {
                ASSERT_EQ(r, QV_ENOMEM) << what;
            }
        }
        EXPECT_GT(served, 0);
    }
}

// The 16-bit contrast stretch's table of 65,536 values: without its memory
// the stretch runs on the pixels directly, the same bytes. Where the processor
// has AVX2 the stretch takes its vector lanes and builds no table: there the
// first request is the walk's own, and every refusal gives QV_ENOMEM or the
// same bytes.
TEST(ArithFast, ContrastTableUnderAllocationFailure)
{
    const bool table = !__builtin_cpu_supports("avx2");
    auto fresh = [] {
        images v;
        v.push_back(every_value(2, 16, 512, 256));
        v.push_back(std::make_unique<mem>(2, 16, 1, 512, 256));
        return v;
    };
    images want = fresh();
    {
        qvtest::reference_on on(kDivide);
        ASSERT_EQ(qvip8_pixcontrast(nullptr, &want[0]->img, &want[1]->img, 5000, 60000), 0);
    }
    int served = 0;
    for (long n = 0; n < 8; ++n) {
        images got = fresh();
        int r;
        {
            fail_allocations f(n / 2, n % 2 == 1);
            r = qvip8_pixcontrast(nullptr, &got[0]->img, &got[1]->img, 5000, 60000);
        }
        const std::string what = "failing " + std::string(n % 2 ? "only" : "from") + " allocation " + std::to_string(n / 2);
        if (r == 0) {
            ++served;
            ASSERT_TRUE(got[1]->px == want[1]->px) << what;
        } else {
            if (table) {
                ASSERT_NE(n, 1) << what;  // the table's request refused alone: served directly
            }
            ASSERT_EQ(r, QV_ENOMEM) << what;
        }
    }
    EXPECT_GT(served, 1);
}

// Out of memory at each request: the call either refuses with QV_ENOMEM
// before writing anything, or (the pick's own arrays refused) walks the lists
// and gives the same pixels.
TEST(ArithFast, RefitUnderAllocationFailure)
{
    for (int bits : {8, 12}) {
        const int type = bits == 8 ? 1 : 2;
        auto src = refit_source(4, type, bits, 1, 30, 20);
        mem want(type, bits, 1, 30, 20), none(type, bits, 1, 30, 20);
        long requests = 0;  // every request of the call fails once, alone and with those after it
        {
            fail_allocations counting(LONG_MAX);
            ASSERT_EQ(qvip8_histfit(nullptr, &src->img, &want.img, nullptr), 0);
            requests = alloc_calls;
            ASSERT_GE(requests, 3);  // the frame's, the refit's arrays and the pick's lists at least
        }
        int refused = 0, served = 0;
        for (long n = 0; n < 2 * requests + 2; ++n) {
            mem got(type, bits, 1, 30, 20);
            int r;
            {
                fail_allocations f(n / 2, n % 2 == 1);
                r = qvip8_histfit(nullptr, &src->img, &got.img, nullptr);
            }
            const std::string what = "bits " + std::to_string(bits) + " failing " + (n % 2 ? "only" : "from") +
                                     " allocation " + std::to_string(n / 2);
            if (r == 0) {
                ++served;
                ASSERT_TRUE(got.px == want.px) << what;
            } else {
                ++refused;
                ASSERT_EQ(r, QV_ENOMEM) << what;
                ASSERT_TRUE(got.px == none.px) << what;
            }
        }
        EXPECT_GT(refused, 4);
        EXPECT_GT(served, 0);
    }
}

}  // namespace

namespace {

// Converting copies: every pair of element types, unscaled and scaled, both
// bit modes, real ranges that do and do not let the quicker kernels serve,
// real values at every edge (NaN, infinities, -0, past the float range, below
// zero, past the destination's top), widths around the vector widths and
// windows.
void fill_for_conversion(mem &m, int salt)
{
    static const double edges[] = {0.0,     -0.0,    0.5,      1.0,       -1.0,     254.9,  255.0,    255.5,   65535.0,
                                   65535.9, 65536.0, 1e10,     -1e10,     3.5e38,   -3.5e38, 1e-300, 4294967295.0,
                                   4294967296.0, 2147483648.0, 0.999999, 1e-45, 1.0 / 3.0, 123.456, -0.75};
    const size_t ne = sizeof edges / sizeof edges[0];
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            for (int c = 0; c < m.pixies; ++c) {
                const uint32_t i = static_cast<uint32_t>((y * m.w + x) * m.pixies + c + salt);
                const uint32_t h = i * 2654435761u;
                if (m.type == 16 || m.type == 32) {
                    double v = (h >> 8) % 3 == 0 ? edges[i % ne] : (static_cast<double>(h >> 12) / 1048576.0 - 0.25) * (i % 2 ? 1.0 : 300.0);
                    if (i % 37 == 5) v = std::nan("");
                    if (i % 41 == 7) v = (i & 64) ? HUGE_VAL : -HUGE_VAL;
                    m.set(x, y, v, c);
                } else {
                    m.set(x, y, (h >> 3) & 0xFFFFFFFFu, c);
                }
            }
}

TEST(ArithFast, ConvertEveryTypePair)
{
    struct kind {
        int type, bits;
    };
    const kind kinds[] = {{1, 8}, {1, 6}, {2, 16}, {2, 12}, {4, 32}, {16, 0}, {32, 0}};
    struct range {
        double lo, hi;
    };
    const range ranges[] = {{0.0, 1.0}, {0.0, 255.0}, {-1000.0, 1000.0}, {0.0, 65535.0}, {-0.0, 1e300}, {2.0, 2.0}};
    int n = 0;
    for (const kind s : kinds)
        for (const kind d : kinds)
            for (const range &rs : ranges)
                for (const range &rd : ranges)
                    for (int scale : {0, int{'s'}})
                        for (int bitmode : {0, int{'m'}, int{'l'}}) {
                            const bool sreal = s.type >= 16, dreal = d.type >= 16;
                            if ((!sreal && &rs != ranges) || (!dreal && &rd != ranges)) continue;  // ranges of reals only
                            if (bitmode && (sreal || dreal)) continue;
                            const int w = 3 + (n * 7) % 67, h = 1 + n % 3;
                            ++n;
                            both_ways(
                                "QV_CONVERT_REFERENCE", [&] {
                                    images v;
                                    v.push_back(std::make_unique<mem>(s.type, s.bits, 1, w + 2, h + 1));
                                    v.push_back(std::make_unique<mem>(d.type, d.bits, 1, w + 2, h + 1));
                                    fill_for_conversion(*v[0], n);
                                    if (sreal) {
                                        v[0]->img.data.use.minimum = static_cast<float>(rs.lo);
                                        v[0]->img.data.place.maximum = static_cast<float>(rs.hi);
                                    }
                                    if (dreal) {
                                        v[1]->img.data.use.minimum = static_cast<float>(rd.lo);
                                        v[1]->img.data.place.maximum = static_cast<float>(rd.hi);
                                    }
                                    if (n % 4 == 0) {
                                        v[0]->window(1, 1, 1 + w, 1 + h);
                                        v[1]->window(2, 0, 2 + w, h);
                                    }
                                    return v;
                                },
                                [&](images &v) {
                                    return qvip8_copyconvert(nullptr, &v[0]->img, &v[1]->img, bitmode, scale, 0, 0);
                                },
                                text("copyconvert", s.type, s.bits, w, h) + " to type " + std::to_string(d.type) +
                                    " bits " + std::to_string(d.bits) + " ranges " + std::to_string(rs.lo) + ".." +
                                    std::to_string(rs.hi) + " / " + std::to_string(rd.lo) + ".." +
                                    std::to_string(rd.hi) + " scale " + std::to_string(scale) + " bitmode " +
                                    std::to_string(bitmode));
                        }
}

}  // namespace

namespace {

// Contrast stretch of 8- and 16-bit values: through the look-up table (images
// of at least twice as many pixels as values) and directly (smaller ones),
// every value, bounds in order, reversed, equal, at the ends of the range and
// past it.
// The contrast stretch divides (v - lo) max by the gap hi - lo in its
// multiply-high form: gaps at the edges of and inside every power-of-two range
// of the element's bits, on values whose products meet exact multiples of the
// gap and their neighbours (and the same with bits above the bits in use).
TEST(ArithFast, ContrastGapsInEveryRange)
{
    struct kind {
        int type, bits;
    };
    for (const kind k : {kind{1, 8}, kind{1, 6}, kind{2, 16}, kind{2, 12}}) {
        const uint32_t mx = (1u << k.bits) - 1;
        for (int l = 0; l <= k.bits; ++l)
            for (const uint32_t gap : {(1u << l) / 2 + 1, (3u << l) / 4, 1u << l}) {
                if ((l < 2 && gap != (1u << l)) || gap > mx) continue;
                for (const uint32_t lo : {0u, 3u}) {
                    const uint64_t step = gap / gcd64(mx, gap);
                    std::vector<uint32_t> vals = {0, 1, lo, mx};
                    for (uint64_t i = 1; i <= 24; ++i)
                        for (const uint64_t m : {lo + step * i, lo + gap - step * (i - 1)})
                            for (const uint64_t v : {m - 1, m, m + 1})
                                if (v <= mx) vals.push_back(static_cast<uint32_t>(v));
                    with_bits_above(vals, k.type, k.bits);
                    const int w = static_cast<int>(vals.size());
                    both_ways(
                        kDivide, [&] { return row_and_destination(vals, k.type, k.bits); },
                        [&](images &v) { return qvip8_pixcontrast(nullptr, &v[0]->img, &v[1]->img, lo, lo + gap); },
                        text("pixcontrast gaps", k.type, k.bits, w, 1) + " " + std::to_string(lo) + ".." +
                            std::to_string(lo + gap));
                }
            }
    }
}

TEST(ArithFast, ContrastTableAndDirect)
{
    struct kind {
        int type, bits, w, h;
    };
    struct bounds {
        uint32_t lo, hi;
    };
    const bounds bs[] = {{5000, 60000}, {0, 65535}, {10, 200}, {0, 255}, {200, 10}, {77, 77}, {0, 1},
                         {254, 255}, {3, 100000}, {70000, 90000}, {0, 0xFFFFFFFFu}, {100, 4095}};
    for (const kind k : {kind{1, 8, 64, 16}, kind{1, 8, 9, 5}, kind{1, 6, 40, 9}, kind{2, 16, 512, 256},
                         kind{2, 16, 33, 7}, kind{2, 12, 128, 64}, kind{2, 12, 17, 3}})
        for (const bounds &b : bs)
            both_ways(
                kDivide, [&] {
                    images v;
                    v.push_back(every_value(k.type, k.bits, k.w, k.h));
                    v.push_back(std::make_unique<mem>(k.type, k.bits, 1, k.w, k.h));
                    return v;
                },
                [&](images &v) { return qvip8_pixcontrast(nullptr, &v[0]->img, &v[1]->img, b.lo, b.hi); },
                text("pixcontrast", k.type, k.bits, k.w, k.h) + " " + std::to_string(b.lo) + ".." +
                    std::to_string(b.hi));
}

}  // namespace

namespace {

// A float image of w x h (window x0, y0 .. x0 + ww, y0 + wh, where given) with
// image maximum `top`, holding `values` in turn and then bit patterns of every
// class (NaN, infinities, zeros, subnormals, huge) from a seed.
std::unique_ptr<mem> float_image(int w, int h, float top, const std::vector<float> &values, uint32_t seed)
{
    auto m = std::make_unique<mem>(16, 0, 1, w, h);
    m->img.data.place.maximum = top;
    uint32_t r = seed * 2654435761u + 1;
    for (int i = 0; i < w * h; ++i) {
        float v;
        if (static_cast<size_t>(i) < values.size()) {
            v = values[static_cast<size_t>(i)];
        } else {
            r = r * 1664525u + 1013904223u;
            uint32_t bits = r;
            if ((r >> 28) < 10) bits = (bits & 0x807FFFFFu) | (((r >> 8) % 12 + 120u) << 23);  // near 1 mostly
            std::memcpy(&v, &bits, sizeof v);
        }
        std::memcpy(m->px.data() + static_cast<size_t>(i) * 4, &v, 4);
    }
    return m;
}

// The float contrast stretch by the gap's reciprocal against the division per
// element: bounds of every kind (the bench's, tiny and huge gaps, quotients
// below the normal floats, top 0, -0 and huge), elements around 8-lane
// vectors and 256-element blocks, windows and in place; and elements whose
// estimate lies a unit of the last place from a halfway point between floats
// (found by a search), where a block must go back to the division.
TEST(ArithFast, FloatContrastByReciprocal)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min(), big = std::numeric_limits<float>::max();
    struct bounds {
        float lo, hi, top;
        std::vector<float> values;
    };
    const std::vector<float> specials = {nan, inf, -inf, 0.0f, -0.0f, tiny, -tiny, big, -big, 1e-38f, 0.5f, -0.5f,
                                         2.0f, 1.0f, 3e38f, -3e38f, 1.17549435e-38f, 7.0f};
    const bounds bs[] = {
        {-0.5f, 2.0f, 1.0f, specials},
        {0.0f, 255.0f, 255.0f, specials},
        {-3e38f, 3e38f, 1.0f, specials},
        {0.0f, 3e38f, 1.0f, specials},  // quotients below the normal floats: the division whole
        {0.0f, 3e38f, 1.0f, {1.0f, 3.0f, 0x1.8p-1f, 0x1.fffffep+0f, 7.0f, 1e-3f, 0.5f, 0x1.234568p+1f, 5.0f, 9.0f,
                             11.0f, 13.0f, 0x1.6p+2f, 0x1.3p+3f, 0x1.7p+1f}},
        {0.0f, 1e-30f, big, specials},
        {1.0f, 1.0000001f, 0.0f, specials},
        {-1.0f, 1.0f, -0.0f, specials},
        {-tiny, tiny, 1.0f, specials},
        {100.0f, -100.0f, 1.0f, specials},  // reversed: the plain kernel
        {-0x1.3f705p-2f, 0x1.2712a8p-1f, 0x1.0a6eaap+7f, {0x1.053c08p+0f}},
        {-0x1.60abap+1f, 0x1.3146ap+0f, 0x1.b9fc5p+7f, {0x1.7e18aep+0f}},
        {-0x1.5f1878p+1f, 0x1.b0f048p+1f, 0x1.41ebep+8f, {0x1.dd5c3ap+0f}},
        {-0x1.015974p+1f, 0x1.eaa6ecp+1f, 0x1.1ca906p+6f, {0x1.85f5a4p+1f}},
        {-0x1.b302dp+1f, 0x1.db617cp+1f, 0x1.610e94p+8f, {0x1.f6c5cp-6f}},
        {-0x1.6b6128p+0f, 0x1.05d40ep+2f, 0x1.6e9198p+8f, {0x1.6586aap+0f}},
        {-0x1.1cbccap+0f, 0x1.1665dp-1f, 0x1.33076ap+8f, {0x1.d145f8p+1f}},
        {-0x1.8fa944p+0f, 0x1.20b62cp+0f, 0x1.479464p+6f, {0x1.8e39b8p+0f}},
        {-0x1.921424p+0f, 0x1.83abd4p+0f, 0x1.fd3f14p+5f, {0x1.3e3b0ep+0f}},
        {-0x1.fa9e6p+1f, 0x1.4e63cp+0f, 0x1.604fdp+8f, {0x1.88ddd4p+1f}},
    };
    struct shape {
        int w, h, x0, y0, ww, wh;  // window ww x wh at (x0, y0); ww 0: the whole image
        bool inplace;
    };
    const shape shapes[] = {{7, 3, 0, 0, 0, 0, false},   {9, 2, 0, 0, 0, 0, true},     {257, 3, 0, 0, 0, 0, false},
                            {600, 2, 0, 0, 0, 0, true},  {300, 5, 3, 1, 263, 3, false}, {40, 9, 1, 2, 33, 6, true},
                            {1, 40, 0, 0, 0, 0, false}};
    for (const bounds &b : bs)
        for (const shape &z : shapes) {
            // The found elements stand at a block's start, an element past a vector and in the tail.
            std::vector<float> values = b.values;
            if (values.size() == 1) values = {b.values[0], 1.0f, b.values[0], b.values[0], 0.5f, 0.25f, 2.0f, 0.75f,
                                              -1.0f, b.values[0]};
            both_ways(
                kDivide,
                [&] {
                    images v;
                    v.push_back(float_image(z.w, z.h, b.top, values, static_cast<uint32_t>(z.w)));
                    v.push_back(float_image(z.w, z.h, b.top, {}, 5));
                    for (auto &m : v)
                        if (z.ww) m->window(z.x0, z.y0, z.x0 + z.ww, z.y0 + z.wh);
                    return v;
                },
                [&](images &v) {
                    return qvipf_pixcontrast(nullptr, &v[0]->img, z.inplace ? &v[0]->img : &v[1]->img, b.lo, b.hi);
                },
                "float contrast " + std::to_string(b.lo) + ".." + std::to_string(b.hi) + " top " +
                    std::to_string(b.top) + " " + std::to_string(z.w) + " x " + std::to_string(z.h) +
                    (z.inplace ? " in place" : ""));
        }
}

// ---- 16-bit scaling in wide lanes: mask and ceiling ------------------------------------

// The 16-bit scaling by float quotients leaves out the mask where all 16 bits are
// in use and the ceiling where the largest masked element's quotient stays at or
// below it. Every source width in bits against every destination maximum of a
// table, with divisors that put the largest quotient one unit and more above the
// maximum, within one unit of it, at it and below it; every 16-bit value (those
// above the bits in use included), in rows of 251 (past the 32- and 16-element
// steps, a tail of each length over the rows of a window).
TEST(ArithFastLanes, ScaleRealCeilingAndMask)
{
    const int kW = 251, kH = 262;  // 65,762 elements: every 16-bit value
    for (int sb : {16, 15, 12, 9, 1})
        for (int db : {16, 15, 12, 8, 1}) {
            const uint64_t m = (uint64_t{1} << sb) - 1, mx = (uint64_t{1} << db) - 1;
            for (uint32_t num : {1u, 3u, 64u}) {
                std::vector<uint32_t> dens{4, 7};
                const uint64_t edge = num * m / (mx + 1);  // quotients of m at about mx + 1
                for (uint64_t d = edge > 2 ? edge - 2 : 1; d <= edge + 2; ++d) dens.push_back(static_cast<uint32_t>(d));
                for (uint32_t den : dens) {
                    if (den == 0) continue;
                    both_ways(
                        kDivide, [&] {
                            images v;
                            v.push_back(every_value(2, sb, kW, kH));
                            v.push_back(image(2, db, 1, kW, kH, 11));
                            v[0]->window(3, 0, kW, kH);
                            v[1]->window(0, 0, kW - 3, kH);
                            return v;
                        },
                        [&](images &v) { return qvip8_pixscale(nullptr, &v[0]->img, &v[1]->img, num, den); },
                        "pixscale 16-bit lanes bits " + std::to_string(sb) + " -> " + std::to_string(db) + " num " +
                            std::to_string(num) + " den " + std::to_string(den));
                }
            }
        }
}

// ---- 16-bit product in wide lanes: quotients at the top of 16 bits ----------------------

// The 16-bit product S D / div estimated in floats, where the estimate's lanes
// that reach max + 1 = 2^16 are held at max whatever their remainder says: every
// lane position of the widest vectors (rows of 251 in a window, past the 32-,
// 16- and 8-element steps) with products whose quotients lie just below, at and
// just above 2^16, far above it, and small, for divisors of the narrow form
// (up to 21845), the general one, and coefficients (65535 - S).
TEST(ArithFastLanes, ProductQuotientsAtTheTop)
{
    constexpr int w = 251, h = 9;
    for (const uint32_t div : {1u, 2u, 3u, 255u, 21845u, 21846u, 40000u, 65521u})
        for (const bool coefficients : {false, true}) {
            auto build = [&] {
                images v;
                for (int i = 0; i < 3; ++i) v.push_back(std::make_unique<mem>(2, 16, 1, w, h));
                uint32_t r = div * 2246822519u + (coefficients ? 7 : 0);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        r = r * 1664525u + 1013904223u;
                        uint64_t s = 1 + (r >> 8) % 65535, d = (r >> 5) & 0xFFFF;
                        const int kind = static_cast<int>((r >> 28) % 4);  // 0 random, 1 about 2^16, 2 far above, 3 small
                        if (kind == 1) {
                            s = s < div ? div : s;
                            const uint64_t at = ((uint64_t{65536} * div + s - 1) / s);  // D whose quotient reaches 2^16
                            d = at + ((r >> 3) % 5) - 2;
                            if (d > 65535) d = 65535;
                        } else if (kind == 2) {
                            s = 65535 - (r >> 20) % 64;
                            d = 65535 - (r >> 14) % 64;
                        } else if (kind == 3) {
                            d = (r >> 9) % 300;
                        }
                        // With coefficients {-1, 65535}, the first factor is 65535 - S.
                        v[0]->set(x, y, static_cast<double>(coefficients ? 65535 - s : s));
                        v[1]->set(x, y, static_cast<double>(d));
                    }
                v[0]->window(2, 1, w, h);
                v[1]->window(1, 0, w - 1, h - 1);
                v[2]->window(0, 1, w - 2, h);
                return v;
            };
            const int32_t c[5] = {coefficients ? -1 : 1, coefficients ? 65535 : 0, 1, 0, static_cast<int32_t>(div)};
            both_ways(
                kDivide, build,
                [&](images &v) { return qvip8_pairprod(nullptr, &v[0]->img, &v[1]->img, &v[2]->img, 0, c); },
                "pairprod near 2^16 by " + std::to_string(div) + (coefficients ? " with coefficients" : ""));
        }
}

// ---- 16-bit ratio in wide lanes --------------------------------------------------------

// The 16-bit ratio's float quotients in the widest lanes: every denominator
// value 0..65535 (zero ones in every lane position) against numerators that
// make quotients at, just below and just above whole numbers, in windows whose
// rows of 248 end in tails of every step, for blocks with and without offsets,
// factors at the bound of the exact terms (255 and 256 times 2^16 - 1 about
// 2^24), and maxima below the element's.
TEST(ArithFastLanes, RatioEveryDenominator)
{
    constexpr int w = 251, h = 262;  // every 16-bit value once over the rows
    const int32_t blocks[][4] = {{64, 0, 1, 0},   {1, 0, 1, 0},   {3, 2, 1, -5},     {255, 0, 255, 0},
                                 {256, 0, 1, 0},  {1, 0, 256, 0}, {7, 100, 3, 1},    {1, 0, -1, 65535}};
    for (const auto &b : blocks)
        for (const int bits : {16, 10}) {
            auto build = [&] {
                images v;
                for (int i = 0; i < 3; ++i) v.push_back(std::make_unique<mem>(2, i == 2 ? bits : 16, 1, w, h));
                uint32_t r = static_cast<uint32_t>(b[0] * 977 + b[1] * 31 + b[2]);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        r = r * 1664525u + 1013904223u;
                        const uint32_t den = static_cast<uint32_t>(y * w + x) * 40503u % 65536u;  // every value
                        uint32_t num = (r >> 8) & 0xFFFF;
                        if (den != 0 && (r >> 28) < 12) {  // a D / S about a whole number q
                            const uint32_t q = (r >> 4) % (65536u / den + 1);
                            const int64_t at = int64_t{q} * den + static_cast<int>((r >> 2) % 3) - 1;
                            num = static_cast<uint32_t>(at < 0 ? 0 : at > 65535 ? 65535 : at);
                        }
                        v[0]->set(x, y, den);  // S, the denominator's element
                        v[1]->set(x, y, num);  // D
                    }
                v[0]->window(3, 0, w, h);
                v[1]->window(2, 0, w - 1, h);
                v[2]->window(0, 0, w - 3, h);
                return v;
            };
            both_ways(
                kDivide, build,
                [&](images &v) { return qvip8_pairratio(nullptr, &v[0]->img, &v[1]->img, &v[2]->img, 0, b); },
                "pairratio 16-bit {" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]) +
                    "," + std::to_string(b[3]) + "} into " + std::to_string(bits) + " bits");
        }
}

// ---- float contrast: the masked last step of a block -----------------------------------

// The float contrast's last step of a block loads and stores only the elements
// left (1 to 15 past the whole steps): an element whose estimate lies next to a
// halfway point between floats sends the block back to the division from
// every position of such a step, and of the whole steps before it, and the
// elements around the step's end keep to their own. Rows of 1 to 47 elements
// (whole images, so a row is a block, and windows of a wider image, whose rows
// are blocks on their own), each found element at every position, elsewhere
// elements with no such trouble.
TEST(ArithFastLanes, FloatContrastNearElementEveryTailPosition)
{
    struct found {
        float lo, hi, top, v;
    };
    const found fs[] = {{-0x1.3f705p-2f, 0x1.2712a8p-1f, 0x1.0a6eaap+7f, 0x1.053c08p+0f},
                        {-0x1.b302dp+1f, 0x1.db617cp+1f, 0x1.610e94p+8f, 0x1.f6c5cp-6f}};
    for (const found &f : fs)
        for (int w = 1; w <= 47; ++w)
            for (int at = 0; at < w; ++at)
                for (const bool window : {false, true}) {
                    std::vector<float> values(static_cast<size_t>(w + 6) * 2, 0.75f);
                    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.25f + 0.125f * static_cast<float>(i % 11);
                    // The found element in each row at `at` (the window starts at column 3).
                    const int iw = window ? w + 6 : w;
                    values[static_cast<size_t>((window ? 3 : 0) + at)] = f.v;
                    values[static_cast<size_t>(iw + (window ? 3 : 0) + at)] = f.v;
                    both_ways(
                        kDivide,
                        [&] {
                            images v;
                            v.push_back(float_image(iw, 2, f.top, values, 1));
                            v.push_back(float_image(iw, 2, f.top, {}, 2));
                            if (window)
                                for (auto &m : v) m->window(3, 0, 3 + w, 2);
                            return v;
                        },
                        [&](images &v) { return qvipf_pixcontrast(nullptr, &v[0]->img, &v[1]->img, f.lo, f.hi); },
                        "float contrast near element at " + std::to_string(at) + " of " + std::to_string(w) +
                            (window ? " in a window" : ""));
                }
}

}  // namespace
