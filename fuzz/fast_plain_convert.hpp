// A case of fast_plain_fuzz for the converting copy (QV_CONVERT_REFERENCE:
// the plain fused kernels instead of the vector ones): reals and integers of
// every type to every type, scaled or not, real ranges from the edges of the
// scalings (0..1, 0..255, reversed, negative, tiny) or from the input, element
// values of every class (NaN with payloads, infinities, zeros, denormals,
// whole numbers and their neighbours, k / factor next to a whole number after
// scaling, raw bits), 1 to 3 pixies, widths about the vector widths, windows
// and destinations justified high, rows at odd pitches and addresses. Runs the public call twice on copies of
// the same images, the second time with the switch on, and fails when status
// or any byte differs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/oracle_shapes.hpp"
#include "qv_copy_ops.h"
#include "qv_image.h"

namespace fuzz_convert {

using qv_oracle::fail;
using qv_oracle::reader;
using qv_oracle::set_switch;

inline int bytes_of(int type) { return type == QVIM_UINT8 ? 1 : type == QVIM_UINT16 ? 2 : type == QVIM_DOUBLE ? 8 : 4; }
inline bool real(int type) { return type == QVIM_FLOAT || type == QVIM_DOUBLE; }

// A range bound: one of the scalings' edges, or a float from the input.
inline float bound(reader &in)
{
    static const float edges[] = {0.0f, 1.0f, 255.0f, 65535.0f, -1.0f, 100.0f, 0.1f, 2.0f, -1000.0f, 1000.0f,
                                  4095.0f, 1e-30f, 3e38f, -0.0f, 0.5f, 257.0f};
    const uint8_t c = in.u8();
    return c & 0x80 ? in.f32() : edges[c % 16];
}

// One element value: a value of an edge class, or (raw true) none: the
// caller takes raw bits from the input.
inline double value(reader &in, uint32_t &s, double factor, bool &raw)
{
    static const double edges[] = {NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 0x1p-149, -0x1p-149, 0x1p-126,
                                   0x1.fffffcp-127, 3.4028234663852886e38, 0x1.ffffffp127, 0x1p128, 1e300,
                                   -1e300, 0x1p-1074, 0.5, 254.5, 255.5, 65535.5, 0x1p31, 0x1p32, -0.5, 1.0};
    s = s * 1664525u + 1013904223u;
    const uint32_t c = (s >> 24) % 8;
    raw = c >= 6;
    if (c == 0) return edges[(s >> 8) % 24];
    if (c <= 2) {
        // k / factor and its neighbours, as floats: the scaled product next to a whole number.
        const double k = static_cast<double>((s >> 8) % 65537);
        float x = static_cast<float>(factor != 0.0 ? k / factor : k);
        for (int i = static_cast<int>(s & 3); i > 0; --i) x = std::nextafter(x, (s & 4) ? INFINITY : -INFINITY);
        return x;
    }
    if (c <= 4) {
        // A whole number about the clamps, and its neighbours.
        static const double whole[] = {0, 1, 63, 64, 255, 256, 4095, 4096, 65535, 65536, 2147483648.0, 4294967295.0};
        float x = static_cast<float>(whole[(s >> 8) % 12]);
        for (int i = static_cast<int>(s & 3); i > 0; --i) x = std::nextafter(x, (s & 4) ? INFINITY : -INFINITY);
        return (s & 8) ? -x : x;
    }
    if (c == 5) return static_cast<double>(s >> 8) / 16777216.0 * (1 + in.u8());
    return 0.0;
}

// layout bit 0: rows one byte past their packed pitch; bit 1: the first row one
// byte past the buffer's start (rows of wider elements at odd addresses).
struct cimage {
    std::vector<uint8_t> px;
    qvimage img{};
    int at = 0, pitch = 0, rowbytes = 0;
    cimage(int type, int bits, int pixies, int w, int h, float lo, float hi, int layout = 0)
    {
        at = layout & 2 ? 1 : 0;
        rowbytes = w * pixies * bytes_of(type);
        pitch = rowbytes + (layout & 1);
        px.assign(static_cast<size_t>(pitch) * h + static_cast<size_t>(at), 0x5A);
        qvxy dims{w, h};
        if (qvimage_memory(&img, px.data() + at, &dims, pitch, type, real(type) ? 0 : bits, pixies, QVIM_HINT_GREY,
                           0) != 0)
            fail("convert image %dx%d type %d bits %d", w, h, type, bits);
        if (real(type)) {
            img.data.use.minimum = lo;
            img.data.place.maximum = hi;
        }
    }
};

inline void convert(reader &in)
{
    static const int types[5] = {QVIM_FLOAT, QVIM_DOUBLE, QVIM_UINT8, QVIM_UINT16, QVIM_UINT32};
    const uint8_t t = in.u8();
    const int stype = types[t % 2 == 0 ? (t / 2) % 2 : (t / 2) % 5], dtype = types[(t / 16) % 5];
    const uint8_t b = in.u8();
    const int dwidth = 8 * bytes_of(dtype), dbits = b & 1 ? dwidth : 1 + (b >> 1) % dwidth;
    const int sbits = 8 * bytes_of(stype);
    const int pixies = 1 + in.u8() % 3, w = 1 + in.u8() % 96, h = 1 + in.u8() % 6;
    const uint8_t form = in.u8();
    const int scale = form & 1 ? 's' : 0;
    const bool window = form & 2, high = form & 4, again = form & 32;
    const int layout = (form >> 3) & 3;  // odd pitch, odd address (see cimage)
    const float slo = bound(in), shi = bound(in), dlo = bound(in), dhi = bound(in);
    const double top = dbits >= 32 ? 4294967295.0 : static_cast<double>((uint64_t{1} << dbits) - 1);
    const double factor = real(stype) && slo != shi ? top / (static_cast<double>(shi) - slo) : 1.0;
    const uint32_t salt = in.u32();
    // The source elements, made once for both roads.
    std::vector<uint8_t> src(static_cast<size_t>(w + 2) * (h + 1) * pixies * bytes_of(stype));
    uint32_t s = salt;
    for (size_t i = 0; i < src.size(); i += bytes_of(stype)) {
        bool raw = false;
        double v = value(in, s, factor, raw);
        if (stype == QVIM_DOUBLE) {
            if (raw) {
                const uint64_t bits = in.u64();
                std::memcpy(&src[i], &bits, 8);
            } else {
                std::memcpy(&src[i], &v, 8);
            }
        } else if (stype == QVIM_FLOAT) {
            float f = static_cast<float>(v);
            if (raw) {
                const uint32_t bits = in.u32();
                std::memcpy(&f, &bits, 4);
            }
            std::memcpy(&src[i], &f, 4);
        } else {
            const uint32_t r = s ^ (static_cast<uint32_t>(i) * 2654435761u);
            std::memcpy(&src[i], &r, static_cast<size_t>(bytes_of(stype)));
        }
    }
    std::vector<uint8_t> out[2];
    int status[2];
    for (int road = 0; road < 2; ++road) {
        cimage a(stype, sbits, pixies, w + 2, h + 1, slo, shi, layout),
            d(dtype, dbits, pixies, w + 2, h + 1, dlo, dhi, layout);
        for (int y = 0; y < h + 1; ++y)
            std::memcpy(a.px.data() + a.at + static_cast<size_t>(y) * a.pitch,
                        src.data() + static_cast<size_t>(y) * a.rowbytes, static_cast<size_t>(a.rowbytes));
        if (high && !real(dtype)) d.img.data.place.justify = QVIM_JUST_HIGH;
        if (window) {
            if (qvimage_setwind(&a.img, 1, 1, 1 + w, 1 + h) != 0 || qvimage_setwind(&d.img, 0, 0, w, h) != 0)
                fail("convert window");
        }
        set_switch("QV_CONVERT_REFERENCE", road == 1);
        if (again && road == 0) {
            // A call on the same record values first (the second may then
            // take the steps the first found), into the same bytes as before.
            const std::vector<uint8_t> before = d.px;
            qvip8_copyconvert(nullptr, &a.img, &d.img, 0, scale, 0, 0);
            d.px = before;
        }
        status[road] = qvip8_copyconvert(nullptr, &a.img, &d.img, 0, scale, 0, 0);
        set_switch("QV_CONVERT_REFERENCE", false);
        out[road] = d.px;
    }
    if (status[0] != status[1] || out[0] != out[1])
        fail("copyconvert %dx%d pixies %d type %d -> %d bits %d ranges %g..%g / %g..%g scale %d%s%s%s layout %d: "
             "status %d/%d, pixels %s",
             w, h, pixies, stype, dtype, dbits, slo, shi, dlo, dhi, scale, window ? " window" : "",
             high ? " high" : "", again ? " again" : "", layout, status[0], status[1], out[0] == out[1] ? "same" : "differ");
}

}  // namespace fuzz_convert
