// The element loop shared by the pair kernels: dst[k] = f(dst[k], src[k]).
#pragma once

#include "primitives/target_clones.hpp"
#include <cstddef>

// Pair kernels pay for wider vectors: their loops are built for AVX2 and for the
// baseline, and the loader binds the build the processor runs. Put on internal
// functions only (the resolver of an exported one would be exported too).
#define QV_PAIR_CLONES QV_AVX2_CLONES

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

// Exported pair kernels: each is an internal function built for AVX2 and for
// the baseline, called by its exported C name. The including file defines
// QV_PAIR_BLOCK_TYPE(T), the element type of the kernels' parameter block.
#define QV_PAIR_SIGNATURE(L, T, op) \
    QV_EXPORT void npfpix##L##_##op(const T *src, T *dst, size_t n, int32_t, int32_t, \
                                    const QV_PAIR_BLOCK_TYPE(T) *parms)
#define QV_PAIR_KERNEL(L, T, op, ...) \
    static QV_PAIR_CLONES void op##_##L(const T *src, T *dst, size_t n, \
                                        [[maybe_unused]] const QV_PAIR_BLOCK_TYPE(T) *parms) \
    { __VA_ARGS__; } \
    QV_PAIR_SIGNATURE(L, T, op) { op##_##L(src, dst, n, parms); }
// Kernels without a block.
#define QV_PAIR_PLAIN(L, T, op, fn) QV_PAIR_KERNEL(L, T, op, qv::fn<T>(src, dst, n))
// Kernels reading a block.
#define QV_PAIR_BLOCK(L, T, op, ...) QV_PAIR_KERNEL(L, T, op, qv::__VA_ARGS__(src, dst, n, parms))
