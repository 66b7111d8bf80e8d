// Shared pieces of the neighbourhood, convolution and resampling line kernels.
#pragma once

// Compiles an internal kernel body twice, for AVX2 and for the baseline target; the
// loader picks the AVX2 copy where the processor has it.
#define QV_HOT_CLONES __attribute__((target_clones("avx2", "default")))
