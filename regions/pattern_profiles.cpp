// The profile generator of the tiled patterns and the tile rules that scale or raise a
// value by its tile's index.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "qv_status.h"
#include "regions/patterns.hpp"

namespace qv::patterns {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using u32 = std::uint32_t;
using u128 = unsigned __int128;

constexpr double pi = 3.14159265358979323846;
constexpr double inv_ln_1e6 = 0.07238241365054197;  // 1 / ln 10^6

// v + 0.5 truncated and held to 0..c (integer profiles with mult 1).
u32 held(double v, u32 c)
{
    const double t = v + 0.5;
    if (!(t >= 1.0)) return 0;  // NaN and everything below 1 truncate to 0
    if (t >= static_cast<double>(c)) return c;
    return static_cast<u32>(t);
}

// v + 0.5 truncated to a 64-bit integer (held to its range), then its low bits ANDed with
// c (integer profiles with mult other than 1); the AND is taken on the signed value, so a
// negative value keeps its two's-complement low bits.
u32 wrapped(double v, u32 c)
{
    const double t = std::trunc(v + 0.5);
    i64 w;
    if (!(t == t)) w = 0;
    else if (t <= -9223372036854775808.0) w = INT64_MIN;
    else if (t >= 9223372036854775808.0) w = INT64_MAX;
    else w = static_cast<i64>(t);
    return static_cast<u32>(w & static_cast<i64>(c));
}

}  // namespace

int patset(u32 *ints, double *reals, i64 count, int letter, int invert, int phase, double width, std::int32_t cycles,
           std::int32_t mult, u32 maxval)
{
    if (letter != 'c' && letter != 'g' && letter != 'l' && letter != 'r') return QV_EARG;
    if (letter == 'g' && mult != 1) return QV_EARG;
    const bool real = ints == nullptr;
    if (!real && letter == 'l' && maxval <= 1) return QV_EARG;  // ln maxval divides
    if (count < 1) return QV_OK;
    const u32 c = maxval;
    if (count <= 2) {
        if (real) {
            reals[0] = 1.0;
            if (count == 2) reals[1] = 0.0;
        } else {
            ints[0] = c;
            if (count == 2) ints[1] = 0;
        }
        return QV_OK;
    }

    if (letter == 'g') {
        const double h = width / 2.0, h2 = h * h;
        if (!std::isfinite(width) || !(h2 > 0.0) || !std::isfinite(h2)) return QV_EARG;
        const double centre = phase ? 0.0 : static_cast<double>(count) / 2.0;
        for (i64 i = 0; i < count; ++i) {
            const double d = phase ? static_cast<double>(i) : centre - static_cast<double>(i);
            const double g = std::exp(-d * d / h2);
            if (real) reals[i] = g;
            else ints[i] = held(g * c, c);
        }
        return QV_OK;
    }

    const i64 n = (count + 1) / 2;
    const double e = static_cast<double>(std::max<i64>(n - 1, 1));
    const double cyc = cycles;
    // The profile's level scale: maxval for integer profiles, 1 (10^6 for 'l') for reals.
    const double top = real ? (letter == 'l' ? 1e6 : 1.0) : static_cast<double>(c);
    const double step = cyc * top / e;  // a real quotient of the full product
    const double t = cyc * pi / e;
    const double lnc = real ? 0.0 : std::log(static_cast<double>(c));
    double level = top;  // C_k of 'l', the running value of 'r'
    for (i64 k = 0; k < n; ++k) {
        double v;
        switch (letter) {
        case 'c': v = (1.0 + std::cos(static_cast<double>(k) * t)) * top / 2.0; break;
        case 'l':
            v = real ? std::log(level) * inv_ln_1e6 : std::log(level) * top / lnc;
            level = std::max(1.0, level - step);
            break;
        default:  // 'r', by repeated subtraction
            v = level;
            level -= step;
            break;
        }
        if (real) reals[k] = mult == 1 ? v : std::fmod(v * mult, 1.0);
        else ints[k] = mult == 1 ? held(v, c) : wrapped(v * mult, c);
    }
    for (i64 i = 0; i < count - 1 - i; ++i) {
        if (real) reals[count - 1 - i] = reals[i];
        else ints[count - 1 - i] = ints[i];
    }
    if (invert) {
        for (i64 i = 0; i < count; ++i) {
            if (real) reals[i] = 1.0 - reals[i];
            else ints[i] = c - ints[i];
        }
    }
    return QV_OK;
}

tile_rule::tile_rule(const qvpatternparms &p, bool use_flags, u32 maxval_, double min_, double range_)
    : maxval(maxval_), min(min_), range(range_)
{
    nx = p.nx < 1 ? 1 : p.nx;
    ny = p.ny < 1 ? 1 : p.ny;
    n = nx * ny;
    if (!use_flags) return;
    hx = p.nx >= 1 && (p.xflags & QVPATTERN_RAISE);
    vy = p.ny >= 1 && (p.yflags & QVPATTERN_RAISE);
    sx = p.nx >= 1 && (p.xflags & QVPATTERN_SCALE);
    sy = p.ny >= 1 && (p.yflags & QVPATTERN_SCALE);
}

u32 tile_rule::apply(u64 s0, i64 q, i64 r) const
{
    // 128 bits: maxval times a tile index reaches 2^94.
    u128 s = s0;
    const u128 N = static_cast<u64>(n), X = static_cast<u64>(nx), Y = static_cast<u64>(ny);
    const u128 Q = static_cast<u64>(q), R = static_cast<u64>(r), M = maxval;
    if (hx && vy) s = (s + N / 2) / N + (M * (R * X + Q) + N / 2) / N;
    else if (hx) s = (s + N / 2) / N + (M * Q + X / 2) / X;
    else if (vy) s = (s + N / 2) / N + (M * R + Y / 2) / Y;
    else {
        if (sx) s = (s * (Q + 1) + X / 2) / X;
        if (sy) s = (s * (R + 1) + Y / 2) / Y;
    }
    return s > M ? static_cast<u32>(maxval) : static_cast<u32>(s);
}

double tile_rule::apply(double s, i64 q, i64 r) const
{
    const double N = static_cast<double>(n), X = static_cast<double>(nx), Y = static_cast<double>(ny);
    const double Q = static_cast<double>(q), R = static_cast<double>(r);
    if (hx && vy) return min + (s - min) / N + range * (R * X + Q) / N;
    if (hx) return min + (s - min) / N + range * Q / X;
    if (vy) return min + (s - min) / N + range * R / Y;
    if (sx) s = (s - min) * (Q + 1) / X + min;
    if (sy) s = (s - min) * (R + 1) / Y + min;
    return s;
}

}  // namespace qv::patterns
