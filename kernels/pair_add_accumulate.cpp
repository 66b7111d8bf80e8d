// Accumulator pair add: a line of narrow source elements added element by
// element into a line of wider accumulator elements (integer sums wrap modulo
// the accumulator width; floats are widened exactly and added in double).
#include "qv_average_kernels.h"

#include <cstdint>

#include "primitives/element_types.hpp"

namespace qv {
namespace {

template <typename S, typename A>
inline void pair_add_into(const S *src, A *acc, u64 n)
{
    for (u64 i = 0; i < n; ++i) {
        if constexpr (is_real_element<A>) acc[i] = acc[i] + static_cast<A>(src[i]);
        else acc[i] = static_cast<A>(static_cast<u32>(acc[i]) + static_cast<u32>(src[i]));
    }
}

}  // namespace
}  // namespace qv

#define QV_PAIRADD(L, S, A)                                                                                 \
    QV_EXPORT void npfpix##L##_pairadd(const S *src, A *acc, size_t n, std::int32_t, std::int32_t,          \
                                      const void *)                                                         \
    { qv::pair_add_into<S, A>(src, acc, n); }

QV_PAIRADD(12, std::uint8_t, std::uint16_t)
QV_PAIRADD(14, std::uint8_t, std::uint32_t)
QV_PAIRADD(24, std::uint16_t, std::uint32_t)
QV_PAIRADD(fd, float, double)
