// The element loop shared by the pair kernels: dst[k] = f(dst[k], src[k]).
#pragma once

#include <cstddef>

// Pair kernels pay for wider vectors: their loops are built for AVX2 and for the
// baseline, and the loader binds the build the processor runs. Put on internal
// functions only (the resolver of an exported one would be exported too).
#define QV_PAIR_CLONES __attribute__((target_clones("avx2", "default")))

namespace qv {

// Applies f(D, S) to every element in ascending order and stores the result in
// dst. A plain indexed loop over a function the compiler inlines, so it
// vectorises; each result depends only on its own index, so src may be dst.
template <typename T, typename F>
inline void pair_map(const T *src, T *dst, std::size_t n, F f)
{
    for (std::size_t k = 0; k < n; ++k) dst[k] = f(dst[k], src[k]);
}

}  // namespace qv
