// The integer convolution of 8-bit lines by a kernel that is an outer product of two
// integer vectors, coef[r N + c] = u[r] v[c]: every source row is convolved with v once
// and kept, and each output line sums N such rows weighted by u (running column sums
// where u is constant, running row sums where v is). The sums are the exact integer sums
// of the NxN kernel, which cannot wrap in 32 bits where the operation accepts the
// coefficients, and they are finished (offset, rounding, division, flags, clipping) by the
// NxN line kernel's own code: the same bytes. A box whose every output fits 16 bits (N up
// to 15, weight w and offset plus rounding term not negative, w N N 255 plus that term below
// 2^16) is summed, offset and divided in 16-bit lanes instead, the quotient by the
// divisor's multiply-high form (udiv16), which the NxN finish's truncating division equals.
#pragma once

#include <cstdint>

#include "qv_neighbour_kernels.h"
#include "primitives/element_types.hpp"

namespace qv {

// Integer vectors with coef[r N + c] = u[r] v[c] exactly (v without a common factor);
// false where there are none or every coefficient is 0.
bool separable_factors(const std::int32_t *coef, int N, std::int32_t *u, std::int32_t *v);

// What separable_line reads through its coefficient pointer. The kept rows of a pixie
// belong to the ring of line pointers its frame hands over; a call whose rows are not
// those of the previous call turned by one row convolves them all again.
struct separable_state {
    const std::int32_t *coef = nullptr;  // the whole kernel (lines wider than the stores)
    const std::int32_t *u = nullptr, *v = nullptr;
    int N = 0;
    u64 width = 0;             // the widest line the stores hold
    bool ubox = false, vbox = false;  // all of u equal, all of v equal
    struct pixie {
        std::uint8_t *const *ring = nullptr;  // the lines array of this pixie's calls
        const std::uint8_t **seen = nullptr;  // its lines[0..N] at the previous call
        std::int32_t *rows = nullptr;         // N rows of v-sums; lines[1 + r] at slot (first + r) % N
        std::int32_t *colsum = nullptr;       // their column sums (ubox)
        std::uint16_t *scratch = nullptr;     // room for the block sums of a row (2 (width + N))
        int first = 0;
    } pix[4];
};

// Line kernel of the pfpix1_lineconvfunc form; `state` is a separable_state.
void separable_line(u64 width, std::int32_t N, std::uint8_t *const *lines, const std::int32_t *state,
                    std::int32_t offset, std::int32_t divisor, u32 flags);

}  // namespace qv
