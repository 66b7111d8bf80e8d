// Shared pieces of the fuzz targets that check shapes against a reference: a reader that
// turns the input bytes into parameters (small values, large values and the edge values
// of the shape range, most of them reachable in one or two bytes), the reference switches, the geometry of a
// turned ellipse as the rasterisers define it, and a failure report that names the case.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include "tests/reference_switch.hpp"

namespace qv_oracle {

// Stops the run with a message naming the case.
[[noreturn]] inline void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fputs("oracle failed: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

// Turns a quicker path's reference switch (an environment variable) on or off.
inline void set_switch(const char *name, bool on)
{
    qvtest::switch_to(name, on);
}

constexpr int64_t kShapeLimit = 16777216;  // 2^24: the bound of every shape member
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// Parameters read from the input; past its end every read gives 0.
class reader {
public:
    reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t left() const { return n_ - i_; }
    uint8_t u8() { return i_ < n_ ? p_[i_++] : 0; }
    // Several reads make one value in separate statements (the order of two reads
    // inside one expression is the compiler's choice): the lower part first.
    uint16_t u16()
    {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64()
    {
        const uint64_t lo = u32();
        return lo | (static_cast<uint64_t>(u32()) << 32);
    }
    double f64()
    {
        const uint64_t b = u64();
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    float f32()
    {
        const uint32_t b = u32();
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    // An integer of a class chosen by the first byte: small (one byte), medium (+-32768),
    // large (+-2^24, the shape range), any int32, or an edge value.
    int64_t wide()
    {
        static constexpr int64_t edges[] = {0,          1,          -1,         2,          16777215,
                                            -16777215,  16777216,   -16777216,  16777217,   -16777217,
                                            46340,      46341,      -46341,     65535,      65536,
                                            1048576,    2147483647, -2147483647 - 1, 8388608, 16000000,
                                            -16777000,  16777000,   4096,       -4096,      2097152,
                                            1024,       1025,       100000,     200000,     1000000,
                                            24000000,   -24000000};
        const uint8_t c = u8();
        switch (c & 7) {
        case 0: case 1: case 2: return static_cast<int8_t>(u8());
        case 3: return static_cast<int16_t>(u16());
        case 4: return static_cast<int64_t>(u32() % 33554431u) - 16777215;
        case 5: return i32();
        case 6: return edges[(c >> 3) % (sizeof edges / sizeof edges[0])];
        default: return static_cast<int8_t>(u8()) + edges[(c >> 3) % (sizeof edges / sizeof edges[0])];
        }
    }
    int32_t wide32()
    {
        const int64_t v = wide();
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }
    // A real of a class chosen by the first byte: a wide integer, one with a fraction,
    // a multiple of pi/2 (or an ulp or two beside one), a raw double, or an edge value.
    double real()
    {
        static constexpr double edges[] = {0.0, 0.5, -0.5, 1e-300, 16777215.0, 16777216.0, -16777216.0,
                                           3.4e38, -3.4e38, 1e300, HUGE_VAL, -HUGE_VAL, NAN, 1.5, 2.5, 1e-9};
        const uint8_t c = u8();
        switch (c & 7) {
        case 0: case 1: return static_cast<double>(wide());
        case 2: return static_cast<int16_t>(u16()) / 256.0;
        case 3: {
            const double whole = static_cast<double>(wide());
            return whole + u8() / 256.0;
        }
        case 4: {
            double v = static_cast<int8_t>(u8()) * kHalfPi;
            for (int k = (c >> 3) & 3; k > 0; --k) v = std::nextafter(v, (c & 0x20) ? HUGE_VAL : -HUGE_VAL);
            return v;
        }
        case 5: return f64();
        case 6: return edges[(c >> 3) % (sizeof edges / sizeof edges[0])];
        default: return static_cast<int16_t>(u16()) / 4096.0 * kTwoPi;
        }
    }

private:
    const uint8_t *p_;
    size_t n_, i_ = 0;
};

inline bool neighbours(std::pair<int, int> a, std::pair<int, int> b)
{
    const int64_t dx = int64_t{a.first} - b.first, dy = int64_t{a.second} - b.second;
    return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 && !(dx == 0 && dy == 0);
}

// An ellipse as the rasterisers read it: centre, full axes w (across before the turn)
// and h, turned by angle (x' = x cos + y sin, y' = -x sin + y cos).
struct ellipse {
    double cx, cy, w, h, angle;

    // The point of polar angle theta (measured from the end of the w axis, growing
    // clockwise as seen with y down); quarter >= 0 places a multiple of pi/2 exactly.
    std::pair<double, double> at(double theta, int quarter = -1) const
    {
        static constexpr double qsin[4] = {0.0, 1.0, 0.0, -1.0};
        const double a = std::fmax(w / 2, 0x1p-500), b = std::fmax(h / 2, 0x1p-500);
        const double st = quarter < 0 ? std::sin(theta) : qsin[quarter];
        const double ct = quarter < 0 ? std::cos(theta) : qsin[(quarter + 1) & 3];
        const double r = a * b / std::sqrt(a * a * st * st + b * b * ct * ct);
        const double x = r * ct, y = r * st, an = std::fmod(angle, kTwoPi);
        return {cx + x * std::cos(an) + y * std::sin(an), cy - x * std::sin(an) + y * std::cos(an)};
    }

    // Distance from (px, py) to the curve: the nearest point lies in the point's own
    // quadrant of the ellipse's frame, where the squared distance to (a cos t, b sin t)
    // has one minimum over t in [0, pi/2], found by narrowing thirds. The points
    // straight across along either axis bound it cheaply first (below `enough` is
    // enough for the caller).
    double distance(double px, double py, double enough) const
    {
        const double a = w / 2, b = h / 2, an = std::fmod(angle, kTwoPi), ca = std::cos(an), sa = std::sin(an);
        const double x = px - cx, y = py - cy;
        double u = std::fabs(x * ca - y * sa), v = std::fabs(x * sa + y * ca);
        double bound = HUGE_VAL;
        if (u < a) bound = std::fabs(v - b * std::sqrt(1 - u * u / (a * a)));
        if (v < b) bound = std::min(bound, std::fabs(u - a * std::sqrt(1 - v * v / (b * b))));
        if (bound <= enough) return bound;
        auto d2 = [&](double t) { return std::pow(a * std::cos(t) - u, 2) + std::pow(b * std::sin(t) - v, 2); };
        double lo = 0, hi = kHalfPi;
        for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
            const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
            if (d2(m1) < d2(m2)) hi = m2;
            else lo = m1;
        }
        return std::sqrt(std::min({d2(lo), d2(hi), d2(0), d2(kHalfPi)}));
    }
};

// The quarter turn (0..3) of an angle within 2 ulp of a multiple of pi/2 (below 2^20 in
// magnitude), which the arc routine takes as that multiple; -1 for any other angle.
inline int quarter_turn(double theta)
{
    if (!(std::fabs(theta) <= 0x1p20)) return -1;
    constexpr double hi = 1.5707963267948966, lo = 6.123233995736766e-17;
    const double k = std::nearbyint(theta / hi);
    const double r = std::fma(-k, hi, theta) - k * lo;
    const double ulp = std::nextafter(std::fabs(theta), HUGE_VAL) - std::fabs(theta);
    if (std::fabs(r) > 2 * ulp) return -1;
    const int q = static_cast<int>(std::fmod(k, 4.0));
    return q < 0 ? q + 4 : q;
}

// The disc rule of the point queue for a thickness: offsets (i, j) with |i|, |j| <= thick / 2
// and i*i + j*j <= (thick / 2)^2 rounded (no disc for thick <= 1: the point alone).
struct disc {
    int64_t radius = 0, limit = 0;
    explicit disc(int thick)
    {
        if (thick > 1) {
            radius = thick / 2;
            limit = std::llround((thick * 0.5) * (thick * 0.5));
        }
    }
    bool holds(int64_t i, int64_t j) const
    {
        return std::llabs(i) <= radius && std::llabs(j) <= radius && i * i + j * j <= limit;
    }
};

}  // namespace qv_oracle
