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
// (the real contrast), where the processor divides 512 bits at a time about
// as fast as 256. Measured on an AMD EPYC of family 26, model 2 (AVX2 time /
// AVX-512 time, per-thread processor time, 64-byte aligned buffers): float
// 1.9-2.0 on a line in L1, 1.8-1.9 on a 1000 x 1000 image, 1.3-1.7 on 4000 x
// 4000; double 1.3-1.4, 1.25-1.45 and 1.0-1.1 (bound by memory there). On a
// Xeon of 2.0 GHz with AVX-512 the same copies gave 0.89-1.05 (float 0.89 and
// double 0.93 in L1): they are kept for the first kind.
#define QV_V4_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define QV_AVX2_CLONES
#define QV_V3_CLONES
#define QV_V4_CLONES
#endif
