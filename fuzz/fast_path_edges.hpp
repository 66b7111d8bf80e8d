// Inputs at the edges where the quicker paths choose their form or round, shared by
// fast_plain_fuzz's edge cases and tests/ops/where_fast_paths_choose_test.cpp:
// - the integer ratio's coefficient blocks at the bounds of its float quotient
//   (numerators below 2^24, denominators up to 2^24 in magnitude, at each end of
//   the element range) and of its exact float terms (|a| top and |c| top up to
//   2^24), one below, at and past each bound, both signs; and numerators about
//   2^24 over the denominators that divide them (where a rounded numerator would
//   show);
// - pairs of 16-bit elements whose factors' product lies one below, at and one
//   above a multiple of the product's divisor (the remainders that correct its
//   float estimate), quotients from 0 up to and past max + 1;
// - 8-bit colour pixels whose sums lie next to a rounding step of the YCrCb and
//   brightness-saturation-hue conversions (and their clamps), from the
//   conversions' own constants.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "primitives/colour_tables.hpp"

namespace fast_path_edges {

// ---- integer ratio -----------------------------------------------------------------------

// One term's pair (multiplier, offset) over elements 0..top: m e + o.
struct term {
    std::int32_t m, o;
};

// Terms whose value at 0 or at top lies at bound + delta (delta -2..2), either
// sign, with multipliers about the exact-terms bound 2^24 / top; and two plain ones.
// bound is 2^24: numerators must stay below it, denominators at or below it.
inline std::vector<term> ratio_terms(std::int64_t top, bool dense)
{
    const std::int64_t L = std::int64_t{1} << 24, exact_m = L / top;
    std::vector<term> t{{1, 0}, {3, -2}};
    const std::int64_t deltas_dense[] = {-2, -1, 0, 1, 2}, deltas_few[] = {-1, 0, 1};
    const std::int64_t *deltas = dense ? deltas_dense : deltas_few;
    const int nd = dense ? 5 : 3;
    for (int k = 0; k < nd; ++k)
        for (const std::int64_t sign : {1, -1}) {
            const std::int64_t v = sign * (L + deltas[k]);
            // At 0: the offset; the multiplier turns the term back inside at top.
            t.push_back({static_cast<std::int32_t>(-sign), static_cast<std::int32_t>(v)});
            // At top: multipliers 1, the exact bound's and two past it (an even
            // multiplier's products stay exact one step further).
            for (const std::int64_t m : {std::int64_t{1}, exact_m, exact_m + 1, exact_m + 2})
                t.push_back({static_cast<std::int32_t>(sign * m), static_cast<std::int32_t>(v - sign * m * top)});
        }
    return t;
}

// Coefficient blocks {a, b, c, d} of the ratio (b + a D) / (d + c S) from pairs
// of numerator and denominator terms.
inline std::vector<std::array<std::int32_t, 4>> ratio_blocks(std::int64_t top, bool dense)
{
    const std::vector<term> t = ratio_terms(top, dense);
    std::vector<std::array<std::int32_t, 4>> out;
    for (const term &n : t)
        for (const term &d : t) out.push_back({n.m, n.o, d.m, d.o});
    return out;
}

// A numerator past its bound (2^24 + 1, + 3: not a float) rounds to a neighbour
// when it is taken as a float, and the quotient's truncation changes where the
// denominator divides the numerator or that neighbour. Blocks whose numerator
// term meets |v| = 2^24 + delta (delta -4..4) at 0 or at top, over a constant
// denominator (c = 0) dividing |v| - 1, |v| or |v| + 1 with a quotient from 1 to
// top, the signs alike: a quotient within the element range that a float
// numerator would move.
inline std::vector<std::array<std::int32_t, 4>> ratio_divisor_blocks(std::int64_t top)
{
    const std::int64_t L = std::int64_t{1} << 24;
    std::vector<std::array<std::int32_t, 4>> out;
    for (std::int64_t delta = -4; delta <= 4; ++delta)
        for (const std::int64_t sign : {1, -1}) {
            const std::int64_t v = sign * (L + delta);
            const term terms[] = {{static_cast<std::int32_t>(-sign), static_cast<std::int32_t>(v)},
                                  {static_cast<std::int32_t>(sign), static_cast<std::int32_t>(v - sign * top)}};
            for (std::int64_t w = L + delta - 1; w <= L + delta + 1; ++w)
                for (std::int64_t k = 1; k <= top; ++k)
                    if (w % k == 0 && w / k <= L)
                        for (const term &n : terms) out.push_back({n.m, n.o, 0, static_cast<std::int32_t>(sign * (w / k))});
        }
    return out;
}

// ---- 16-bit product ------------------------------------------------------------------------

inline std::uint64_t gcd64(std::uint64_t a, std::uint64_t b)
{
    while (b) {
        const std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}
// s^-1 modulo m for gcd(s, m) = 1, m >= 1.
inline std::uint64_t inverse_mod(std::uint64_t s, std::uint64_t m)
{
    if (m == 1) return 0;
    std::int64_t t = 0, nt = 1, r = static_cast<std::int64_t>(m), nr = static_cast<std::int64_t>(s % m);
    while (nr != 0) {
        const std::int64_t q = r / nr, t2 = t - q * nt, r2 = r - q * nr;
        t = nt, nt = t2, r = nr, nr = r2;
    }
    return static_cast<std::uint64_t>(t < 0 ? t + static_cast<std::int64_t>(m) : t);
}

// A factor f of 16 bits made by a e + b (modulo 2^16) from an element e, a odd:
// e = (f - b) a^-1.
inline std::uint16_t element_for(std::uint32_t f, std::int32_t a, std::int32_t b)
{
    const std::uint32_t inv = static_cast<std::uint32_t>(inverse_mod(static_cast<std::uint16_t>(a), 65536));
    return static_cast<std::uint16_t>((f - static_cast<std::uint32_t>(b)) * inv);
}

// count pairs (S, D) of 16-bit elements whose factors f = a S + b and g = c D + d
// (a and c odd, modulo 2^16) have a product one below, at or one above a
// multiple of div (div 1..65535), in turn; the quotients spread from small to
// the largest (g at the top of its residue class) and about max + 1 (the cap of
// the estimate), from the salt.
// Divisors past 2^16 take factors about the largest instead.
inline void product_edge_pairs(std::uint32_t div, std::uint32_t mx, std::int32_t a, std::int32_t b, std::int32_t c,
                               std::int32_t d, std::uint32_t salt, std::size_t count,
                               std::vector<std::pair<std::uint16_t, std::uint16_t>> &out)
{
    std::uint32_t r = salt * 2654435761u + div;
    auto next = [&r] {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        return r;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const int residue = static_cast<int>(i % 3) - 1;  // -1, 0, +1
        const int spread = static_cast<int>(i / 3 % 4);   // 0 any, 1 largest, 2 about max + 1, 3 small
        std::uint64_t f = 1 + next() % 65535;
        if (spread == 1) f = 65535 - next() % 64;
        if (spread == 3) f = 1 + next() % 300;
        std::uint64_t g;
        if (div > 65535) {
            g = 65535 - next() % 256;
        } else if (residue == 0) {
            // f g = div k: g a multiple of div / gcd(f, div).
            const std::uint64_t step = div / gcd64(f, div);
            std::uint64_t room = 65535 / step;
            std::uint64_t k = spread == 1 ? room - next() % (room < 4 ? room + 1 : 4) : next() % (room + 1);
            if (spread == 2 && f) {
                const std::uint64_t want = (std::uint64_t{mx} + 1) * div / f / step;
                k = want > room ? room : want;
            }
            g = k * step;
        } else {
            while (gcd64(f, div) != 1) f = f % 65535 + 1;
            const std::uint64_t g0 = (residue > 0 ? 1 : div - 1) % div * inverse_mod(f, div) % div;
            const std::uint64_t room = g0 > 65535 ? 0 : (65535 - g0) / div;
            std::uint64_t j = spread == 1 ? room - next() % (room < 4 ? room + 1 : 4) : next() % (room + 1);
            if (spread == 2) {
                const std::uint64_t want = (std::uint64_t{mx} + 1) * div / f;
                j = want / div > room ? room : want / div;
            }
            g = g0 + j * div;
            if (g > 65535) g = g0;
        }
        if (next() & 1) std::swap(f, g);
        out.push_back({element_for(static_cast<std::uint32_t>(f), a, b), element_for(static_cast<std::uint32_t>(g), c, d)});
    }
}

// ---- 8-bit colour --------------------------------------------------------------------------

// The row conversions with a rounding step in them (from hint, to hint).
enum colour_edge_kind { to_ycc, from_ycc, to_bsh, from_bsh, kinds };
struct colour_pair {
    int from, to;
    colour_edge_kind kind;
};
inline constexpr colour_pair colour_pairs[] = {{67, 19, to_ycc},   {3, 19, to_ycc},   {19, 67, from_ycc},
                                              {19, 3, from_ycc},  {67, 35, to_bsh},  {3, 35, to_bsh},
                                              {35, 67, from_bsh}, {35, 3, from_bsh}};

// v next to a multiple of m: v mod m in {m - 1, 0, 1} (v >= 0).
inline bool next_to_step(std::int64_t v, std::int64_t m)
{
    const std::int64_t k = v % m;
    return k <= 1 || k == m - 1;
}

// Pixel (c0, c1, c2) in the source's component order: RGB (bgr false) or BGR
// for to_ycc and to_bsh; (Y, Cr, Cb) and (V, S, H) for the others.
inline bool colour_edge(colour_edge_kind kind, int c0, int c1, int c2, bool bgr)
{
    using qv::colour::RGBtoYCRCBmatrix8;
    using qv::colour::YCRCBtoRGBmatrix8;
    switch (kind) {
    case to_ycc: {
        const std::int64_t R = bgr ? c2 : c0, G = c1, B = bgr ? c0 : c2;
        for (int row = 0; row < 3; ++row) {
            const std::int32_t *m = RGBtoYCRCBmatrix8 + 4 * row;
            // Y rounds by + 128; the chrominances are centred at 32768 and round by + 128.
            const std::int64_t s = m[0] * R + m[1] * G + m[2] * B + (row ? 32768 : 0) + 128;
            if (next_to_step(s, 256)) return true;
            if (row && (s >> 8 == 255 || s >> 8 == 256)) return true;  // the clamp at 255
        }
        return false;
    }
    case from_ycc: {
        const std::int64_t y = c0, cr = c1, cb = c2;
        for (int row = 0; row < 3; ++row) {
            const std::int32_t *m = YCRCBtoRGBmatrix8 + 4 * row;
            const std::int64_t x = 256 * y + m[1] * cr + m[2] * cb + 128 - 128 * (m[1] + m[2]);
            if (next_to_step(x + (std::int64_t{1} << 24), 256)) return true;
            const std::int64_t o = (x + (std::int64_t{1} << 24)) / 256 - (std::int64_t{1} << 16);
            if (o == -1 || o == 0 || o == 255 || o == 256) return true;  // the clamps
        }
        return false;
    }
    case to_bsh: {
        const std::int64_t r = bgr ? c2 : c0, g = c1, b = bgr ? c0 : c2;
        const std::int64_t v = r > g ? (r > b ? r : b) : (g > b ? g : b);
        const std::int64_t mn = r < g ? (r < b ? r : b) : (g < b ? g : b), d = v - mn;
        if (v == 0 || d == 0) return false;
        if (next_to_step(255 * d + v / 2, v)) return true;  // the saturation's half
        const std::int64_t n = r == v ? g - b : (g == v ? b - r + 2 * d : r - g + 4 * d);
        const std::int64_t a = n < 0 ? -n : n;
        return next_to_step(256 * a + 3 * d, 6 * d);  // the hue's half
    }
    case from_bsh: {
        const std::int64_t v = c0, s = c1, hue = c2;
        if (s == 0) return false;
        const std::int64_t h = (1536 * hue + 127) >> 8, f = h & 255;
        if (f <= 1 || f >= 254) return true;  // the sector's edges
        return next_to_step(v * (255 - s) + 127, 255) || next_to_step(v * (65280 - s * f) + 32640, 65280) ||
               next_to_step(v * (65280 - s * (256 - f)) + 32640, 65280);
    }
    default: return false;
    }
}

// Pixels at the edges of a conversion, in the order of the 2^24 colours from
// `start` (wrapping; every step-th colour, step odd), until `count` are found
// or the colours run out.
inline void colour_edge_pixels(const colour_pair &p, std::uint32_t start, std::size_t count,
                               std::vector<std::uint8_t> &out, std::uint32_t step = 1)
{
    const bool bgr = p.from == 3 || p.to == 3;
    std::size_t found = 0;
    for (std::uint32_t i = 0; i < (1u << 24) / step && found < count; ++i) {
        const std::uint32_t c = (start + i * step) & 0xFFFFFFu;
        const int c0 = static_cast<int>(c >> 16), c1 = static_cast<int>(c >> 8 & 255), c2 = static_cast<int>(c & 255);
        if (!colour_edge(p.kind, c0, c1, c2, bgr)) continue;
        out.push_back(static_cast<std::uint8_t>(c0));
        out.push_back(static_cast<std::uint8_t>(c1));
        out.push_back(static_cast<std::uint8_t>(c2));
        ++found;
    }
}

}  // namespace fast_path_edges
