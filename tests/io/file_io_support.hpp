// Helpers of the file front-end tests: memory images that own their pixels,
// temporary files, outside tools and their PNM output.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv_image.h"
#include "qv_views.h"
#include "tests/abort_recorder.hpp"
#include "tests/tool_support.hpp"

namespace iot {

using bytes = std::vector<uint8_t>;
using tooltest::max_diff;
using tooltest::need_tool;
using tooltest::parse_pnm;
using tooltest::pnm;
using tooltest::run;

// The bytes depend only on n and seed, so a caller can build the same data again as an expected
// value. Unsigned arithmetic wraps by definition, and bits 16 to 23 of the state are taken because
// the low bits of such a generator repeat quickly.
inline bytes pattern(size_t n, uint32_t seed)
{
    bytes b(n);
    // The added 1 gives seed 0 a non-zero start: s becomes 1, then 1103527590, and the first byte
    // is 198.
    uint32_t s = seed * 2654435761u + 1;
    for (auto &v : b) {
        s = s * 1103515245u + 12345u;
        v = static_cast<uint8_t>(s >> 16);
    }
    return b;
}

// The descriptor im works on the memory of px, so px must keep its size for as long as im is in
// use. Copying is deleted because a copied im would still refer to the pixels of the original.
struct img2 {
    bytes px;
    qvimage im;
    img2(int w, int h, int type, int bits, int pixies, int hint)
        : px(static_cast<size_t>(w) * h * pixies * qvimdatasize(static_cast<uint32_t>(type)))
    {
        qvxy dims{w, h};
        // A constructor cannot use the ASSERT macros, which return from the function; a failure is
        // recorded and construction goes on.
        EXPECT_EQ(qvimage_memory(&im, px.data(), &dims, 0, type, bits, pixies, hint, 0), 0);
    }
    img2(const img2 &) = delete;
    // Copies into the existing storage instead of assigning the vector, so the address given to im
    // stays valid.
    void fill(uint32_t seed)
    {
        const bytes p = pattern(px.size(), seed);
        std::copy(p.begin(), p.end(), px.begin());
    }
    qvimage *operator->() { return &im; }
    qvimage *get() { return &im; }
};

struct img3 {
    bytes px;
    qvimage3 im;
    img3(int w, int h, int d, int type, int bits, int pixies, int hint)
        : px(static_cast<size_t>(w) * h * d * pixies * qvimdatasize(static_cast<uint32_t>(type)))
    {
        qvxyz dims{w, h, d};
        EXPECT_EQ(qvimage3_memory(&im, px.data(), &dims, 0, type, bits, pixies, hint, 0), 0);
    }
    img3(const img3 &) = delete;
    void fill(uint32_t seed)
    {
        const bytes p = pattern(px.size(), seed);
        std::copy(p.begin(), p.end(), px.begin());
    }
    qvimage3 *get() { return &im; }
    // Frames lie one after another in px, so the total divided by the depth is one frame; the
    // depth must not be zero.
    size_t plane() const { return px.size() / static_cast<size_t>(im.extent.se.z); }
    bytes frame(int z) const
    {
        return bytes(px.begin() + static_cast<long>(plane() * z), px.begin() + static_cast<long>(plane() * (z + 1)));
    }
};

// A temporary file removed at both ends of its life.
struct tmp {
    std::string path;
    explicit tmp(const std::string &name)
    {
        const char *dir = std::getenv("QV_TEST_TMP");
        // The process id keeps parallel test processes apart; within one process, objects alive
        // together need different names.
        path = std::string(dir ? dir : "/tmp") + "/io_" + std::to_string(::getpid()) + "_" + name;
        std::remove(path.c_str());
    }
    ~tmp() { std::remove(path.c_str()); }
    const char *c() const { return path.c_str(); }
    bool exists() const { return ::access(path.c_str(), F_OK) == 0; }
};

inline void put(const std::string &path, const std::string &data)
{
    // Binary mode, as the data may hold pixel bytes equal to a newline.
    FILE *f = std::fopen(path.c_str(), "wb");
    // A failed open returns from put alone; the caller carries on.
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// Components 0 and 2 of every 3-byte pixel exchanged.
inline bytes swap13(bytes b)
{
    // The bound i + 2 < size leaves an incomplete last pixel untouched and makes an empty vector a
    // no-op.
    for (size_t i = 0; i + 2 < b.size(); i += 3) std::swap(b[i], b[i + 2]);
    return b;
}

using abort_rec = qvtest::abort_recorder;

}  // namespace iot
