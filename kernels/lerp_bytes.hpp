// Two-tap interpolation of 8-bit values with exact integer rounding, shared by
// the bilinear resizing copy and the bilinear print stage:
//
//     v = (a (d - w) + b w + floor(d / 2)) / d, truncated, 0 <= w <= d,
//
// for divisors d from 1 to kMaxDivisor. `across` forms a line from a source
// row (each output from two bytes of the row at listed places), `rows` blends
// two lines with one weight. Both vectorise: the sums come from 16-bit
// multiply-adds, the quotient from a single-precision estimate that is
// exact by itself for most divisors (checked per divisor at set-up) and
// otherwise corrected by one integer step. The results equal those of the
// integer division above for every input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"

namespace qv::lerp8 {

using i16 = std::int16_t;

// Weights and their complements are 16-bit signed factors of the sums.
constexpr u64 kMaxDivisor = 32767;
// The vertical divisors up to which across_rows forms its quotient in two
// fused multiply-adds (see kernels/lerp_bytes.cpp).
constexpr u32 kTwoStepMost = 8190;

// True when the environment variable QV_BILINEAR_REFERENCE is set to anything
// but "" or "0": the bilinear copy and print stage then take their plain
// per-pixel path (the reference the vector path must match byte for byte;
// the tests and resize_bilinear_fuzz compare the two). Read once per process.
bool reference_path();

// The divisor and its single-precision reciprocal.
struct divisor {
    u32 d = 1;
    float rcp = 1, halfup = 0.5f;  // 1 / d and floor(d / 2) + 0.5
    float halfrcp = 0.5f;          // halfup * rcp, rounded
    bool exact = true;             // the estimate alone is exact for every numerator
    bool exact_fused = true;       // the same for the fused estimate of the AVX2 forms
    // False (and unusable) for d = 0 or d > kMaxDivisor.
    bool init(u64 dv);
    // The plain quotient, for tails and checks.
    u8 of(u32 a, u32 b, u32 w) const { return static_cast<u8>((a * (d - w) + b * w + d / 2) / d); }
};

// The columns of `across`: output e blends row bytes i0[e] and i1[e] with
// weight w[e] on the second. Outputs go in groups of four, each group's bytes
// read as one 16-byte load from its base and laid out as 16-bit pairs by a
// byte shuffle; groups whose bytes do not fit 16 bytes of the row are worked
// per output.
struct across_plan {
    size_t n = 0;         // outputs
    size_t blocks = 0;    // blocks of eight groups (32 outputs) worked by vectors
    block<u32> base;      // per group slot: first row byte loaded
    block<u8> mask;       // per slot: 16 shuffle bytes
    block<i16> weight;    // per slot: (d - w, w) for four outputs
    block<u8> whole;      // per block: every group of the block fits its load
    block<u32> i0, i1;    // per output, for the groups and tail worked per output
    block<u16> w;

    // Slot s of a block holds group (s / 2) + 4 (s % 2): the vector forms
    // take two slots at a time as the low and high halves of 32 bytes, whose
    // results then pack in order.
    static constexpr size_t group_of(size_t s) { return (s >> 1) + 4 * (s & 1); }

    // False without memory. rowbytes: bytes of the row the indices address.
    bool make(const u32 *i0s, const u32 *i1s, const u32 *ws, u32 d, size_t count, size_t rowbytes);
};

// out[e] for e < plan.n.
void across(const u8 *row, const across_plan &plan, const divisor &q, u8 *out);

// out[e] = (a[e] (d - f) + b[e] f + floor(d / 2)) / d for e < n, 0 <= f <= d.
void rows(const u8 *a, const u8 *b, u32 f, const divisor &q, u8 *out, size_t n);

// across on two rows and rows on the results, in one pass (the plan's loads
// shared by the two rows, no rows of intermediate bytes): out[e] for
// e < plan.n blends the outputs e of top and bottom with weight f of qv.
// Only where across_rows_available() (AVX2 with fused multiply-add).
// narrow: in 128-bit lanes (the same bytes; quicker where the processor
// splits 256-bit operations), as across_rows_narrow() answers for the call.
// ahead: where known, the top row of the next line's pair (its bottom row
// `pitch` bytes on), whose bytes the pass fetches into the cache as it goes;
// else null.
bool across_rows_available();
void across_rows(const u8 *top, const u8 *bottom, const across_plan &plan, const divisor &qh, u32 f,
                 const divisor &qv, u8 *out, bool narrow, const u8 *ahead, std::ptrdiff_t pitch);

// True where the processor carries out 256-bit operations as two 128-bit
// halves, unless QV_BILINEAR_LANES says "128" or "256" (tests run both
// forms). Read once per process.
bool across_rows_narrow();

}  // namespace qv::lerp8
