// Band-threshold kernels: classify the pixels of an 8- or 16-bit line by whether
// their one or three components lie inside (or, per mask bit, outside) bands
// [low, high], and write in / out values for the selected pixels, the others,
// or both.
#include "qv_threshold_kernels.h"

#include <cstdint>

#include "kernels/point_ops.hpp"
#include "primitives/element_types.hpp"

namespace qv {
namespace {

enum : int { form_lhio, form_lhi, form_lho };

// Output of one component: in/out value or the component itself, by form.
template <typename T, int Form>
inline T pick(bool selected, T own, T in, T out)
{
    if constexpr (Form == form_lhio) return selected ? in : out;
    else if constexpr (Form == form_lhi) return selected ? in : own;
    else return selected ? own : out;
}

// Band test of one component; Invert selects the values outside the band.
template <typename T, bool Invert>
inline bool passes(T v, T lo, T hi)
{
    const bool inside = (v >= lo) & (v <= hi);
    return inside != Invert;
}

// One component per element. In place when src == dst is passed as the same
// pointer through `line` (kept separate so the loop has a single stream).
template <typename T, int Mask, int Form>
inline void thresh1_inplace(T *line, u64 n, const std::int32_t *p)
{
    const T lo = static_cast<T>(p[0]), hi = static_cast<T>(p[1]);
    const T in = static_cast<T>(p[2]), out = static_cast<T>(p[3]);
    for (u64 i = 0; i < n; ++i) {
        const T v = line[i];
        line[i] = pick<T, Form>(passes<T, Mask & 1>(v, lo, hi), v, in, out);
    }
}

// The same on values masked first (the direct road of the point operations).
template <typename T, int Mask, int Form>
QV_INLINE void thresh1_masked(const void *src, void *dst, u64 n, u32 mask, const void *parms)
{
    const auto *p = static_cast<const std::int32_t *>(parms);
    const T lo = static_cast<T>(p[0]), hi = static_cast<T>(p[1]);
    const T in = static_cast<T>(p[2]), out = static_cast<T>(p[3]);
    map_masked(static_cast<const T *>(src), static_cast<T *>(dst), n, static_cast<T>(mask),
               [=](T v) -> T { return pick<T, Form>(passes<T, Mask & 1>(v, lo, hi), v, in, out); });
}

template <typename T, int Mask, int Form>
inline void thresh1(const T *src, T *dst, u64 n, const std::int32_t *p)
{
    const T lo = static_cast<T>(p[0]), hi = static_cast<T>(p[1]);
    const T in = static_cast<T>(p[2]), out = static_cast<T>(p[3]);
    for (u64 i = 0; i < n; ++i) {
        const T v = src[i];
        dst[i] = pick<T, Form>(passes<T, Mask & 1>(v, lo, hi), v, in, out);
    }
}

// Three interleaved components per pixel, block low[3] high[3] in[3] out[3].
struct band3 {
    template <typename T>
    struct values { T lo[3], hi[3], in[3], out[3]; };
    template <typename T>
    static values<T> read(const std::int32_t *p)
    {
        values<T> b;
        for (int j = 0; j < 3; ++j) {
            b.lo[j] = static_cast<T>(p[j]);
            b.hi[j] = static_cast<T>(p[3 + j]);
            b.in[j] = static_cast<T>(p[6 + j]);
            b.out[j] = static_cast<T>(p[9 + j]);
        }
        return b;
    }
};

template <typename T, int Mask>
inline bool selected3(T a, T b, T c, const band3::values<T> &k)
{
    // Bitwise on the three answers: no branch between the components.
    return (int{passes<T, (Mask & 1) != 0>(a, k.lo[0], k.hi[0])} & int{passes<T, (Mask & 2) != 0>(b, k.lo[1], k.hi[1])} &
            int{passes<T, (Mask & 4) != 0>(c, k.lo[2], k.hi[2])}) != 0;
}

// Three components in, three out. Every pixel is read before it is written,
// so src may be dst.
template <typename T, int Mask, int Form>
inline void thresh3(const T *src, T *dst, u64 n, const std::int32_t *p)
{
    const auto k = band3::read<T>(p);
    for (u64 i = 0; i < n; ++i) {
        const T a = src[3 * i], b = src[3 * i + 1], c = src[3 * i + 2];
        const bool s = selected3<T, Mask>(a, b, c, k);
        dst[3 * i] = pick<T, Form>(s, a, k.in[0], k.out[0]);
        dst[3 * i + 1] = pick<T, Form>(s, b, k.in[1], k.out[1]);
        dst[3 * i + 2] = pick<T, Form>(s, c, k.in[2], k.out[2]);
    }
}

// Three components in, one element out (in[0] or out[0]). dst[i] lies at or
// before the first component of pixel i, so src may be dst.
template <typename T, int Mask>
inline void thresh31(const T *src, T *dst, u64 n, const std::int32_t *p)
{
    const auto k = band3::read<T>(p);
    for (u64 i = 0; i < n; ++i) {
        const T a = src[3 * i], b = src[3 * i + 1], c = src[3 * i + 2];
        dst[i] = selected3<T, Mask>(a, b, c, k) ? k.in[0] : k.out[0];
    }
}

}  // namespace
}  // namespace qv

// One component: in place and source to destination.
#define QV_THRESH1(L, T, K, F)                                                                                  \
    QV_EXPORT void npfpix##L##_i1nn_threshc##K##_##F(T *line, size_t n, long, const std::int32_t *parms)        \
    { qv::thresh1_inplace<T, K, qv::form_##F>(line, n, parms); }                                               \
    QV_EXPORT void npfpix##L##_i2nn_threshc##K##_##F(const T *src, T *dst, size_t n, long, long,                \
                                                     const std::int32_t *parms)                                 \
    { qv::thresh1<T, K, qv::form_##F>(src, dst, n, parms); }

#define QV_THRESH3(L, T, K, F)                                                                                  \
    QV_EXPORT void npfpix##L##_i1nn_thresh3c##K##_##F(T *line, size_t n, long, const std::int32_t *parms)       \
    { qv::thresh3<T, K, qv::form_##F>(line, line, n, parms); }                                                 \
    QV_EXPORT void npfpix##L##_i2nn_thresh3c##K##_##F(const T *src, T *dst, size_t n, long, long,               \
                                                      const std::int32_t *parms)                                \
    { qv::thresh3<T, K, qv::form_##F>(src, dst, n, parms); }

#define QV_THRESH31(L, T, K)                                                                                    \
    QV_EXPORT void npfpix##L##_i2nn_thresh31c##K##_lhio(const T *src, T *dst, size_t n, long, long,             \
                                                        const std::int32_t *parms)                              \
    { qv::thresh31<T, K>(src, dst, n, parms); }

#define QV_THRESH1_FORMS(L, T, K) QV_THRESH1(L, T, K, lhio) QV_THRESH1(L, T, K, lhi) QV_THRESH1(L, T, K, lho)
#define QV_THRESH3_FORMS(L, T, K) QV_THRESH3(L, T, K, lhio) QV_THRESH3(L, T, K, lhi) QV_THRESH3(L, T, K, lho)
#define QV_THRESH_MASK8(X, L, T) X(L, T, 0) X(L, T, 1) X(L, T, 2) X(L, T, 3) X(L, T, 4) X(L, T, 5) X(L, T, 6) X(L, T, 7)

#define QV_THRESH_ALL(L, T)                      \
    QV_THRESH1_FORMS(L, T, 0)                    \
    QV_THRESH1_FORMS(L, T, 1)                    \
    QV_THRESH_MASK8(QV_THRESH3_FORMS, L, T)      \
    QV_THRESH_MASK8(QV_THRESH31, L, T)

QV_THRESH_ALL(1, std::uint8_t)
QV_THRESH_ALL(2, std::uint16_t)

#define QV_THRESH1_MASKED(L, T, K, F)                                                                          \
    namespace {                                                                                                \
    QV_CLONES void masked_##L##_c##K##_##F(const void *src, void *dst, uint64_t n, uint32_t mask,              \
                                           const void *parms)                                                  \
    { qv::thresh1_masked<T, K, qv::form_##F>(src, dst, n, mask, parms); }                                      \
    }
#define QV_THRESH1_MASKED_FORMS(L, T)                                                                          \
    QV_THRESH1_MASKED(L, T, 0, lhio) QV_THRESH1_MASKED(L, T, 0, lhi) QV_THRESH1_MASKED(L, T, 0, lho)            \
    QV_THRESH1_MASKED(L, T, 1, lhio) QV_THRESH1_MASKED(L, T, 1, lhi) QV_THRESH1_MASKED(L, T, 1, lho)
QV_THRESH1_MASKED_FORMS(1, std::uint8_t)
QV_THRESH1_MASKED_FORMS(2, std::uint16_t)

qv::masked_point_fn qv::masked_band_kernel(int row, bool invert, int form)
{
    static const masked_point_fn table[2][2][3] = {
        {{masked_1_c0_lhio, masked_1_c0_lhi, masked_1_c0_lho}, {masked_1_c1_lhio, masked_1_c1_lhi, masked_1_c1_lho}},
        {{masked_2_c0_lhio, masked_2_c0_lhi, masked_2_c0_lho}, {masked_2_c1_lhio, masked_2_c1_lhi, masked_2_c1_lho}}};
    if (row < 0 || row > 1 || form < 0 || form > 2) return nullptr;
    return table[row][invert ? 1 : 0][form];
}
