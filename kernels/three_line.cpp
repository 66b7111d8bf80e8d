// Three-line kernels: line3[k] = f(line1[k], line2[k], line3[k]).
#include "qv_pair_kernels.h"

#include <cstdint>

#include "primitives/element_types.hpp"

namespace qv {
namespace {

template <typename T, typename F>
inline void three_map(const T *l1, const T *l2, T *l3, size_t n, F f)
{
    for (size_t k = 0; k < n; ++k) l3[k] = f(l1[k], l2[k], l3[k]);
}

// Blend of L3 (weight 0) toward L2 (weight max) by the weight L1, in unsigned
// 32-bit arithmetic: (max - L1) L3 / max + L2 L1 / max, each quotient truncated
// on its own, clamped to [0, max] (a sum that reads as negative in 32 bits,
// possible only with elements above max, gives 0). Because the two terms are
// truncated separately, a blend of two equal values may fall one below them.
// With max = 0 the clamp leaves nothing but 0, which is stored without dividing.
template <typename T>
void blend(const T *l1, const T *l2, T *l3, size_t n, const std::uint32_t *p)
{
    const std::uint32_t mx = p[0];
    if (mx == 0) {
        for (size_t k = 0; k < n; ++k) l3[k] = 0;
        return;
    }
    three_map(l1, l2, l3, n, [mx](T w, T a, T b) {
        std::uint32_t t1 = ((mx - w) * std::uint32_t(b)) / mx;
        std::uint32_t t2 = (std::uint32_t(a) * w) / mx;
        std::uint32_t s = t1 + t2;
        s = std::int32_t(s) < 0 ? 0 : s;
        return T(s > mx ? mx : s);
    });
}

// Maps L3 from [L1, L2] onto [0, scale] and clamps at max; max and scale are
// taken at the element width. Below L1 gives 0; an empty or inverted range
// (L2 <= L1) gives max.
template <typename T>
void normalise(const T *l1, const T *l2, T *l3, size_t n, const std::uint32_t *p)
{
    const std::uint32_t mx = T(p[0]), scale = T(p[1]);
    three_map(l1, l2, l3, n, [mx, scale](T lo, T hi, T v) {
        if (v < lo) return T(0);
        if (!(lo < hi)) return T(mx);
        std::uint32_t q = (std::uint32_t(v - lo) * scale) / std::uint32_t(hi - lo);
        return T(q > mx ? mx : q);
    });
}

// Bits of L2 where the mask L1 has ones, bits of L3 elsewhere.
template <typename T>
void paste(const T *l1, const T *l2, T *l3, size_t n)
{
    three_map(l1, l2, l3, n, [](T m, T a, T b) { return T((m & a) | (~m & b)); });
}

}  // namespace
}  // namespace qv

#define QV_THREE_SIGNATURE(L, T, op) \
    QV_EXPORT void npfpix##L##_##op(const T *line1, const T *line2, T *line3, size_t n, \
                                    [[maybe_unused]] const std::uint32_t *parms)

#define QV_DEFINE_BLEND_NORM(L, T) \
    QV_THREE_SIGNATURE(L, T, pairblend) { qv::blend<T>(line1, line2, line3, n, parms); } \
    QV_THREE_SIGNATURE(L, T, tripletnorm) { qv::normalise<T>(line1, line2, line3, n, parms); }
QV_DEFINE_BLEND_NORM(1, std::uint8_t)
QV_DEFINE_BLEND_NORM(2, std::uint16_t)

#define QV_DEFINE_PASTE(L, T) \
    QV_THREE_SIGNATURE(L, T, pairpaste) { qv::paste<T>(line1, line2, line3, n); }
QV_FOR_INT_ELEMENTS(QV_DEFINE_PASTE)
