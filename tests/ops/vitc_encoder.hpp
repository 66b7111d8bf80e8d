// A small time-code line encoder for the decoder tests: nine groups of a
// sync pair (1, 0) and eight data bits, the last group the x^8 + 1 check,
// drawn at a given (fractional) start and bit width, either sampled at each
// pixel's left edge or as a camera would see it, each pixel the mean of the
// ideal waveform over it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vitctest {

struct timecode {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool dropframe = false, colourframe = false, fieldmark = false;
    int binarygroup = 0;
    uint8_t user[8] = {};
};

inline uint32_t crc_step(uint32_t r, uint32_t b) { return (r >> 1) | (((b ^ r) & 1u) << 7); }

inline uint32_t crc_of(const uint8_t *g)
{
    uint32_t r = 0;
    for (int k = 0; k < 9; ++k) {
        r = crc_step(r, 1);
        r = crc_step(r, 0);
        for (int b = 0; b < 8; ++b) r = crc_step(r, (g[k] >> b) & 1u);
    }
    return r;
}

inline std::vector<uint8_t> groups(const timecode &t)
{
    std::vector<uint8_t> g(9, 0);
    auto put = [&](int k, int low) { g[k] = uint8_t((t.user[k] << 4) | (low & 0xF)); };
    put(0, t.frames % 10);
    put(1, (t.frames / 10) | (t.dropframe << 2) | (t.colourframe << 3));
    put(2, t.seconds % 10);
    put(3, (t.seconds / 10) | (t.fieldmark << 3));
    put(4, t.minutes % 10);
    put(5, (t.minutes / 10) | (((t.binarygroup >> 1) & 1) << 3));
    put(6, t.hours % 10);
    put(7, (t.hours / 10) | ((t.binarygroup & 1) << 3));
    for (int c = 0; c < 256; ++c) {
        g[8] = uint8_t(c);
        if (crc_of(g.data()) == 0) break;
    }
    return g;
}

// The 90 transmitted bits of the groups.
inline std::vector<int> bits(const std::vector<uint8_t> &g)
{
    std::vector<int> b;
    for (int k = 0; k < 9; ++k) {
        b.push_back(1);
        b.push_back(0);
        for (int i = 0; i < 8; ++i) b.push_back((g[k] >> i) & 1);
    }
    return b;
}

// Pixel i shows bit floor((i - start) / width); outside the code: lo.
inline std::vector<uint8_t> line(const std::vector<int> &b, int w, double start, double width, uint8_t lo,
                                 uint8_t hi)
{
    std::vector<uint8_t> px(w, lo);
    for (int i = 0; i < w; ++i) {
        double k = std::floor((i - start) / width);
        if (k >= 0 && k < double(b.size()) && b[size_t(k)]) px[i] = hi;
    }
    return px;
}

// Pixel i covers [i, i + 1) and shows lo + (hi - lo) times the share of it
// that 1 bits cover (bit k covering [start + k width, start + (k + 1) width)),
// rounded: a cell edge inside a pixel blends the two levels.
inline std::vector<uint8_t> area_line(const std::vector<int> &b, int w, double start, double width, uint8_t lo,
                                      uint8_t hi)
{
    std::vector<uint8_t> px(w, lo);
    const int n = int(b.size());
    for (int i = 0; i < w; ++i) {
        double cover = 0;
        const int k0 = std::max(0, int(std::floor((i - start) / width)));
        const int k1 = std::min(n - 1, int(std::floor((i + 1 - start) / width)));
        for (int k = k0; k <= k1; ++k) {
            if (!b[size_t(k)]) continue;
            const double a = std::max(double(i), start + k * width);
            const double e = std::min(double(i + 1), start + (k + 1) * width);
            if (e > a) cover += e - a;
        }
        px[i] = uint8_t(std::lround(lo + (hi - lo) * cover));
    }
    return px;
}

}  // namespace vitctest
