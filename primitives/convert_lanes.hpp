// Vector forms of some fused conversion kernels (convert_direct.hpp), written
// with SSE4.1 and AVX2 instructions: reals to 8- and 16-bit integers with and
// without a scaling, doubles to floats, and 16-bit integers scaled onto reals. Each stores exactly what the
// kernel it stands for stores (the comments in convert_lanes.cpp say why),
// element for element; `fuse` picks them where they serve the call.
//
// A kernel runs the widest vectors the processor has over the bulk of the
// line, then 128-bit vectors, then the plain policy of convert_kernels.hpp one
// element at a time, so every width of a line passes through all three.
#pragma once

#include "primitives/convert_direct.hpp"

namespace qv::conv::lanes {

// Floats to 8-bit (DSize 1) or 16-bit (DSize 2) integers without scaling or
// shifts: float_to_narrow_policy. Null where the processor lacks SSE4.1.
direct::fn_t float_to_narrow(int dsize);

// Reals (SSize 4: float, 8: double) scaled onto 8- or 16-bit integers without
// shifts: scaled_to_int_policy (lo +0, 0 <= hi <= the clamp limit). With the
// factor f and the bound hi as in `p`, the kernel computes in doubles as the
// policy does, or, for floats where f > 0 is a float, hi a whole number and
// the offset +-0 (float_scale_exact), in floats with the products rounded
// toward zero, which gives the same integers. Null where the processor lacks
// SSE4.1.
direct::fn_t scaled_to_narrow(int ssize, int dsize, const chain_params &p);

// Whether the float form of scaled_to_narrow serves the scaling of `p`.
bool float_scale_exact(const chain_params &p);

// Doubles to floats unscaled: double_to_float_policy. Null where the
// processor lacks SSE4.1.
direct::fn_t double_to_float();

// Unsigned 16-bit integers scaled onto floats (DSize 4) or doubles (8):
// scaled_from_int_policy with or without its offset. Null where the processor
// lacks AVX2.
direct::fn_t scaled_from_u16(int dsize, bool offset);

}  // namespace qv::conv::lanes
