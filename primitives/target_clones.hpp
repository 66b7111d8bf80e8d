// Hot loops compiled twice, for AVX2 and for the baseline target; the dynamic
// loader binds the copy the processor runs, so one binary runs everywhere.
// Put it on internal functions only: an exported one would export its
// resolver too. Clang (the fuzz build) does not clone function templates; it
// compiles the baseline copy alone.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
// AVX2 with FMA, BMI and the rest of the x86-64-v3 level, for loops that
// gain from fused multiply-adds.
#define QV_V3_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
// AVX-512 (the x86-64-v4 level) ahead of AVX2, for loops bound by divisions
// of doubles: a 512-bit division takes about as long as a 256-bit one, so
// such a loop runs about twice as fast where the processor has it.
#define QV_V4_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define QV_AVX2_CLONES
#define QV_V3_CLONES
#define QV_V4_CLONES
#endif
