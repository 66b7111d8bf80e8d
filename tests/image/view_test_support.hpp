// Memory images of any element type and pixie count over a vector, for the
// view tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_image.h"

namespace viewtest {

inline int elem_size(int type) { return type == 16 ? 4 : type == 32 ? 8 : type; }

struct memimg {
    int type, pixies, w, h, bits;
    std::vector<unsigned char> px;
    qvimage img{};
    memimg(int type_, int pixies_, int hint, int w_, int h_, int bits_)
        : type(type_), pixies(pixies_), w(w_), h(h_), bits(bits_)
    {
        px.assign(static_cast<size_t>(w) * h * pixies * elem_size(type), 0);
        qvxy d{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &d, 0, type, bits, pixies, hint, 0), 0);
    }
    int bpp() const { return pixies * elem_size(type); }
    unsigned char *at(int x, int y) { return px.data() + (static_cast<size_t>(y) * w + x) * bpp(); }
    // Deterministic contents: integers within the bits in use, reals in 0..1.
    void fill(uint32_t seed)
    {
        uint32_t s = seed * 2654435761u + 1;
        const int es = elem_size(type);
        for (size_t i = 0; i < px.size() / es; ++i) {
            s = s * 1664525u + 1013904223u;
            uint32_t v = s >> 7;
            unsigned char *p = px.data() + i * es;
            switch (type) {
            case 1: *p = static_cast<uint8_t>(v & ((1u << bits) - 1)); break;
            case 2: { uint16_t t = static_cast<uint16_t>(v & ((1u << bits) - 1)); std::memcpy(p, &t, 2); break; }
            case 4: { uint32_t t = bits >= 32 ? s : (v & ((1u << bits) - 1)); std::memcpy(p, &t, 4); break; }
            case 16: { float t = static_cast<float>(v % 1001) / 1000.0f; std::memcpy(p, &t, 4); break; }
            default: { double t = static_cast<double>(v % 100001) / 100000.0; std::memcpy(p, &t, 8); break; }
            }
        }
    }
};

// Random bytes of a pixel buffer, as for a caller's buffer with old contents.
inline std::vector<unsigned char> junk(size_t n, unsigned char b = 0xA5)
{
    return std::vector<unsigned char>(n, b);
}

}  // namespace viewtest
