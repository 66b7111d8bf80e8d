// Pieces shared by the print-chain stages: the whole-line rule of their input, a
// queue of command bytes sent across calls, and owned line buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"
#include "primitives/stage_cursor.hpp"

namespace qv::print {

// Stages that work on whole lines refuse an input that is not empty and whose bytes
// from the buffer start to the end are not a whole number of lines.
inline bool whole_lines(const stage_cursor *in, uint64_t width)
{
    if (!stage::available(in)) return true;
    if (!in->start || in->end < in->start || in->cur < in->start || width == 0) return false;
    return static_cast<uint64_t>(in->end - in->start) % width == 0;
}

// Bytes waiting to be sent: a pointer and a count that survive between calls.
struct pending {
    const uint8_t *next = nullptr;
    size_t left = 0;
    void set(const uint8_t *p, size_t n)
    {
        next = p;
        left = n;
    }
    // Sends what fits; true when nothing is left.
    bool flush(stage_cursor *out)
    {
        size_t k = stage::write_bytes(out, next, left);
        next += k;
        left -= k;
        return left == 0;
    }
};

// Byte count of n lines of w bytes, or 0 when it does not fit a size_t.
inline size_t checked_bytes(uint64_t n, uint64_t w)
{
    unsigned __int128 b = static_cast<unsigned __int128>(n) * w;
    return b > static_cast<unsigned __int128>(PTRDIFF_MAX) ? 0 : static_cast<size_t>(b);
}

// Big-endian and little-endian 16-bit fields of printer records.
inline void put_be16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_le16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace qv::print
