// Counting of 8-bit values over a whole walk of many lines: the values go into
// two private tables in turn (so that runs of equal values do not wait on one
// counter; more tables measured slower on random values, fewer on constant
// ones), and the tables are added into the caller's bins once, at the end. Counters wrap modulo 2^32 either way, so the sums are those of counting
// straight into the bins.
#pragma once

#include <cstdint>

#include "primitives/element_types.hpp"

namespace qv {

struct hist8_counter {
    static constexpr int parts = 2;
    u32 part[parts][256];
    u32 mask;   // bits of a value that count
    u32 shift;  // a masked value v counts in bin v >> shift
};

// Clears the tables; values are counted as (v & mask) >> shift.
void hist8_begin(hist8_counter &h, u32 mask, u32 shift);

// Point-kernel shape (line, count, x, y, counter): counts the n 8-bit values
// of a line into the counter's tables; the position is not used.
void hist8_line(void *line, u64 n, std::int32_t x, std::int32_t y, const void *counter);

// Adds the tables into bins (bins[(v & mask) >> shift] for v = 0 .. 255).
void hist8_end(const hist8_counter &h, u32 *bins);

}  // namespace qv
