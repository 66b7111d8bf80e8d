// Memory images over bytes of their own, every byte from a seed, in the layouts
// the tests run an operation on (padded rows, bottom-up, rows at an odd address),
// and what a call left behind, for tests that run a call on two roads and compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qv_image.h"

namespace qvtest {

// A pixel form: element type, bits in use, pixies and element size in bytes.
struct pixel_kind {
    int type, bits, pixies, elem;
};

// A memory image over its own bytes: rows of w pixels and `pad` bytes more,
// `lead` bytes before the first row (1: rows at an odd address), bottom-up
// when asked. Real elements get finite values only.
struct seeded_image {
    std::vector<unsigned char> px;
    qvimage img{};
    int w, h, pitch;
    seeded_image(const pixel_kind &k, int w_, int h_, uint32_t seed, int pad = 0, bool bottom_up = false,
                 int lead = 0)
        : w(w_), h(h_), pitch(w_ * k.pixies * k.elem + pad)
    {
        px.resize(static_cast<size_t>(pitch) * static_cast<size_t>(h) + static_cast<size_t>(lead));
        uint32_t s = seed * 2654435761u + 3u;
        for (auto &b : px) {
            s = s * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(s >> 24);
        }
        if (k.type == QVIM_FLOAT || k.type == QVIM_DOUBLE)  // each element's top byte
            for (size_t i = static_cast<size_t>(k.elem - 1 + lead) % static_cast<size_t>(k.elem); i < px.size();
                 i += static_cast<size_t>(k.elem))
                px[i] &= 0x3F;
        unsigned char *data = px.data() + lead + (bottom_up ? static_cast<size_t>(pitch) * static_cast<size_t>(h - 1) : 0);
        const qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, data, &dims, bottom_up ? -pitch : pitch, k.type, k.bits, k.pixies,
                                 k.pixies == 3 ? QVIM_HINT_RGB : QVIM_HINT_GREY, 0),
                  0);
    }
    void window(int x0, int y0, int x1, int y1) { EXPECT_EQ(qvimage_setwind(&img, x0, y0, x1, y1), 0); }
};

// What a call left: its answer, both images' bytes and the progress calls it made.
struct call_outcome {
    int status = 0;
    std::vector<unsigned char> src, dst;
    std::vector<std::pair<int, int>> calls;
    bool operator==(const call_outcome &o) const
    {
        return status == o.status && src == o.src && dst == o.dst && calls == o.calls;
    }
};

}  // namespace qvtest
