// Decoding and checking for real_params_fuzz: parameters drawn from a table of edge
// values or from the input's bytes, small memory images filled from a seed, and the
// oracle over every output a call may write (images and arrays, copied before the call).
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "qv_image.h"

namespace qv_fuzz {

// Reals that sit on a boundary: signs, units, the ends of the float and double ranges,
// subnormals, NaN and infinities, values just inside and outside the int32 and uint32
// ranges, the points where a power of a float leaves its range, and angles.
inline const double kEdgeReals[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 8.0, 0.25, 1e-9,
    FLT_MAX, -FLT_MAX, DBL_MAX, -DBL_MAX, FLT_MIN, DBL_MIN, std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<float>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY,
    1e-300, -1e-300, 1e300, -1e300, 1e38, 3.5e38, -3.5e38, 1e-39, 1e-45, 0.99999994, 1.0000001, 0.999999999,
    255.0, 256.0, 65535.0, 65536.0, 2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 4294967295.0,
    4294967296.0, 1.8e19, 1.9e19, 3.4e38 / 255, 2147483.647, 2147484.0, 1e19, 1e20, 1e30, 1e-30,
    1.5707963267948966, 3.141592653589793, 6.283185307179586, -6.283185307179586, 360.0, 720.0, 1e16, 9.0, 100.0,
    -100.0, 7.0, 3.0, 0.1};
constexpr size_t kEdgeRealCount = sizeof(kEdgeReals) / sizeof(kEdgeReals[0]);

// Integers at the ends of their ranges, around powers of two, and small ones.
inline const int32_t kEdgeInts[] = {0, 1, -1, 2, 3, 7, 8, 15, 16, 31, 32, 33, 63, 64, 255, 256, 65535, 65536,
                                    46340, 46341, 0x7FFFFFF7, 0x7FFFFFF8, INT32_MAX, INT32_MAX - 1, INT32_MIN,
                                    INT32_MIN + 1, 1 << 30, -(1 << 30), 1 << 24, 1 << 16 | 1, -2, -8, 100, 1000,
                                    1000000, -1000000, 2147483};
constexpr size_t kEdgeIntCount = sizeof(kEdgeInts) / sizeof(kEdgeInts[0]);

struct bytes_reader {
    const uint8_t *p;
    size_t n;
    uint32_t u8()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t u32raw()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= u8() << (8 * i);
        return v;
    }
    uint64_t u64raw()
    {
        const uint64_t lo = u32raw();  // apart from the second read: the order is then fixed
        return lo | (uint64_t{u32raw()} << 32);
    }
    // One byte picks an edge value, a small value (steps of 1/64), a float's bits or a double's.
    double real()
    {
        const uint32_t b = u8();
        if (b < kEdgeRealCount) return kEdgeReals[b];
        if (b < 0xB0) {
            const uint32_t lo = u8();
            return static_cast<int16_t>(lo | (u8() << 8)) / 64.0;
        }
        if (b < 0xE0) {
            const uint32_t bits = u32raw();
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        const uint64_t bits = u64raw();
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    int32_t i32()
    {
        const uint32_t b = u8();
        if (b < kEdgeIntCount) return kEdgeInts[b];
        if (b < 0xC0) return static_cast<int8_t>(u8());
        return static_cast<int32_t>(u32raw());
    }
    // A value of 0 .. limit - 1.
    uint32_t below(uint32_t limit) { return limit ? u8() % limit : 0; }
};

// A double narrowed to float the way the hardware does it, without relying on a
// conversion of an out-of-range value (beyond the float range: an infinity).
inline float narrow(double v)
{
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) return v > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(v);
}

inline int element_size(int type) { return type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4; }
inline bool is_real(int type) { return type == QVIM_FLOAT || type == QVIM_DOUBLE; }

// A memory image that owns its pixels (packed rows, no slack: any access past the
// image is caught by AddressSanitizer).
struct image_buf {
    std::vector<unsigned char> px;
    qvimage img{};
    int type = QVIM_UINT8, bits = 8, pixies = 1, w = 1, h = 1;
    size_t count() const { return px.size() / element_size(type); }
    double get(size_t i) const
    {
        const unsigned char *p = px.data() + i * element_size(type);
        switch (type) {
        case QVIM_UINT8: return *p;
        case QVIM_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case QVIM_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        case QVIM_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
        default: { double v; std::memcpy(&v, p, 8); return v; }
        }
    }
    void set(size_t i, double v)
    {
        unsigned char *p = px.data() + i * element_size(type);
        switch (type) {
        case QVIM_UINT8: *p = static_cast<uint8_t>(v); break;
        case QVIM_UINT16: { uint16_t t = static_cast<uint16_t>(v); std::memcpy(p, &t, 2); break; }
        case QVIM_UINT32: { uint32_t t = static_cast<uint32_t>(v); std::memcpy(p, &t, 4); break; }
        case QVIM_FLOAT: { float t = narrow(v); std::memcpy(p, &t, 4); break; }
        default: std::memcpy(p, &v, 8); break;
        }
    }
    double maxval() const { return bits >= 32 ? 4294967295.0 : double((uint64_t{1} << bits) - 1); }
};

// An output the oracle compares (status below 0) and checks for finite reals (status 0 or above).
struct watched {
    const char *what;
    unsigned char *p;
    size_t n;
    int real;  // 0, QVIM_FLOAT or QVIM_DOUBLE: the element type to check for finite values
    std::vector<unsigned char> before;
};

struct fuzz_case {
    bytes_reader r;
    const char *op = "";
    bool inputs_finite = true;   // every real input a finite number
    bool results_bounded = true; // the header promises finite results for finite inputs
    std::deque<image_buf> images;
    std::vector<watched> outs;
    std::deque<std::vector<unsigned char>> arrays;  // outputs that outlive the adapter for the check

    // n elements owned by the case, each set to init.
    template <typename T>
    T *array(size_t n, T init)
    {
        arrays.emplace_back(n * sizeof(T) + 1);
        T *p = reinterpret_cast<T *>(arrays.back().data());
        for (size_t i = 0; i < n; ++i) p[i] = init;
        return p;
    }

    [[noreturn]] void fail(const char *what, const char *how, int status)
    {
        std::fprintf(stderr, "real_params_fuzz: %s: %s %s (status %d)\n", op, what, how, status);
        std::abort();
    }

    // Real inputs: their finiteness decides whether finite results are owed.
    double real()
    {
        const double v = r.real();
        if (!std::isfinite(v)) inputs_finite = false;
        return v;
    }
    float realf()
    {
        const float v = narrow(r.real());
        if (!std::isfinite(v)) inputs_finite = false;
        return v;
    }
    int32_t i32() { return r.i32(); }
    uint32_t u32() { return static_cast<uint32_t>(r.i32()); }
    uint32_t below(uint32_t n) { return r.below(n); }
    int side(int most = 16) { return 1 + static_cast<int>(r.below(static_cast<uint32_t>(most))); }
    int pixies(int most) { return 1 + static_cast<int>(r.below(static_cast<uint32_t>(most))); }
    int int_type() { return r.u8() & 1 ? QVIM_UINT16 : QVIM_UINT8; }
    int real_type() { return r.u8() & 1 ? QVIM_DOUBLE : QVIM_FLOAT; }
    int any_type()
    {
        static const int types[] = {QVIM_UINT8, QVIM_UINT16, QVIM_UINT32, QVIM_FLOAT, QVIM_DOUBLE};
        return types[r.below(5)];
    }
    static int bits_of(int type) { return type == QVIM_UINT8 ? 8 : type == QVIM_UINT16 ? 16 : type == QVIM_UINT32 ? 32 : 0; }

    // A w x h image of the type, filled by one of: a hash pattern of the bits in use
    // (reals in [0, 1]), the extremes 0 and max only, one value everywhere, or (reals)
    // values read as parameters. Real images take the range [0, 1], or one read.
    // The description is one braced list, whose elements are evaluated left to right
    // (a call's arguments come in any order), so that it may be read in place.
    struct image_shape {
        int type, pixies, w, h;
    };
    image_buf &image(const image_shape &shape)
    {
        const int type = shape.type, pixies = shape.pixies, w = shape.w, h = shape.h;
        images.emplace_back();
        image_buf &b = images.back();
        b.type = type;
        b.bits = bits_of(type);
        b.pixies = pixies;
        b.w = w;
        b.h = h;
        b.px.assign(static_cast<size_t>(w) * h * pixies * element_size(type), 0);
        const qvxy dims{w, h};
        if (qvimage_memory(&b.img, b.px.data(), &dims, 0, type, b.bits, pixies, 1, 0) != 0)
            fail("image", "refused by qvimage_memory", -1);
        const uint32_t how = r.u8(), seed = r.u8();
        if (is_real(type)) {
            // A range read must rise to a positive maximum (the stretches map onto [0, max]).
            float lo = 0, hi = 1;
            if ((how & 0x30) == 0x30) {
                const float l = realf(), h = realf();
                if (l < h && h > 0) lo = l, hi = h;
            }
            b.img.data.use.minimum = lo;
            b.img.data.place.maximum = hi;
        }
        const size_t n = b.count();
        for (size_t i = 0; i < n; ++i) {
            const uint32_t hsh = static_cast<uint32_t>((i * 2654435761u) ^ (seed * 40503u)) * 2246822519u;
            switch (how & 3) {
            case 0: b.set(i, is_real(type) ? (hsh % 1001) / 1000.0 : double(hsh & uint32_t(b.maxval()))); break;
            case 1: b.set(i, ((hsh >> 7) & 1) ? (is_real(type) ? 1.0 : b.maxval()) : 0.0); break;
            case 2: b.set(i, is_real(type) ? seed / 255.0 : std::floor(seed / 255.0 * b.maxval())); break;
            default: b.set(i, is_real(type) ? (i < 64 ? real() : 0.5) : double(hsh & uint32_t(b.maxval()))); break;
            }
        }
        if (is_real(type))
            for (size_t i = 0; i < n; ++i)
                if (!std::isfinite(b.get(i))) inputs_finite = false;
        return b;
    }
    // A second image of the same kind as a, or a itself (work in place) now and then.
    image_buf &like(image_buf &a, bool in_place_ok = true)
    {
        if (in_place_ok && (r.u8() & 7) == 0) return a;
        return image({a.type, a.pixies, a.w, a.h});
    }

    void watch(image_buf &b, const char *what = "image")
    {
        outs.push_back({what, b.px.data(), b.px.size(), is_real(b.type) ? b.type : 0, b.px});
    }
    void watch_bytes(void *p, size_t n, const char *what)
    {
        auto *c = static_cast<unsigned char *>(p);
        outs.push_back({what, c, n, 0, std::vector<unsigned char>(c, c + n)});
    }
    void watch_doubles(double *p, size_t n, const char *what)
    {
        auto *c = reinterpret_cast<unsigned char *>(p);
        outs.push_back({what, c, n * 8, QVIM_DOUBLE, std::vector<unsigned char>(c, c + n * 8)});
    }
    void watch_floats(float *p, size_t n, const char *what)
    {
        auto *c = reinterpret_cast<unsigned char *>(p);
        outs.push_back({what, c, n * 4, QVIM_FLOAT, std::vector<unsigned char>(c, c + n * 4)});
    }

    // The oracle: a status below 0 leaves every output as it was; any other leaves the
    // real outputs finite when the inputs were and the header bounds the results.
    void check(int status)
    {
        for (const watched &w : outs) {
            if (status < 0) {
                if (std::memcmp(w.p, w.before.data(), w.n) != 0) fail(w.what, "changed by a refused call", status);
                continue;
            }
            if (!inputs_finite || !results_bounded || !w.real) continue;
            const size_t size = w.real == QVIM_FLOAT ? 4 : 8;
            for (size_t i = 0; i + size <= w.n; i += size) {
                double v;
                if (size == 4) {
                    float f;
                    std::memcpy(&f, w.p + i, 4);
                    v = f;
                } else {
                    std::memcpy(&v, w.p + i, 8);
                }
                if (!std::isfinite(v)) {
                    std::fprintf(stderr, "real_params_fuzz: %s: element %zu is %g\n", op, i / size, v);
                    fail(w.what, "not finite after finite inputs", status);
                }
            }
        }
    }
};

}  // namespace qv_fuzz
