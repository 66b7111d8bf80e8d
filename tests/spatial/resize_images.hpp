// Images for the resizing copies' tests whose rows do not start at a whole
// element: the memory one byte into a buffer, at a pitch one byte longer than
// a row, so that rows of 16-bit elements lie at odd addresses every other row
// (and a row of 8-bit elements anywhere). Values are moved to and from a
// packed image of the same size, which the copies' results are checked
// against.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qv_image.h"
#include "tests/ops/ops_helpers.hpp"

namespace qvtest {

struct odd_rows {
    std::vector<unsigned char> buf;
    qvimage img{};
    size_t row = 0, pitch = 0;
    int h = 0;

    // An image of the packed one's kind and size, holding its values.
    explicit odd_rows(const mem &m) : row(static_cast<size_t>(m.w) * m.pixies * elem_size(m.type)), h(m.h)
    {
        pitch = row + 1;
        buf.assign(1 + pitch * static_cast<size_t>(m.h), 0x5A);
        for (int y = 0; y < m.h; ++y) std::memcpy(at(y), m.px.data() + row * static_cast<size_t>(y), row);
        qvxy dims{m.w, m.h};
        const int bits = m.type == 16 || m.type == 32 ? 0 : m.bits;
        EXPECT_EQ(qvimage_memory(&img, buf.data() + 1, &dims, static_cast<int>(pitch), m.type, bits, m.pixies, 1, 0), 0);
    }
    odd_rows(const odd_rows &) = delete;
    unsigned char *at(int y) { return buf.data() + 1 + pitch * static_cast<size_t>(y); }
    // The rows as a packed image holds them.
    std::vector<unsigned char> packed()
    {
        std::vector<unsigned char> out(row * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) std::memcpy(out.data() + row * static_cast<size_t>(y), at(y), row);
        return out;
    }
};

}  // namespace qvtest
