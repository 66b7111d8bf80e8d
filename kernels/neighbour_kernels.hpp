// Shared pieces of the neighbourhood, convolution and resampling line kernels.
#pragma once

#include "primitives/target_clones.hpp"

// Compiles an internal kernel body twice, for AVX2 and for the baseline target; the
// loader picks the AVX2 copy where the processor has it.
#define QV_HOT_CLONES QV_AVX2_CLONES
