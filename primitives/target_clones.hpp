// Hot loops compiled twice, for AVX2 and for the baseline target; the dynamic
// loader binds the copy the processor runs, so one binary runs everywhere.
// Put it on internal functions only: an exported one would export its
// resolver too. Clang (the fuzz build) does not clone function templates; it
// compiles the baseline copy alone.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_AVX2_CLONES
#endif
