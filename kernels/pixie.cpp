// Component-wise pixel kernels: minimum, maximum and average across the K pixies
// of each pixel (in place, or reduced to one value per pixel), and the copy of
// one pixie into others.
#include "qv_pixie_kernels.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/element_types.hpp"

namespace qv {
namespace {

// Integer sums of 8- and 16-bit pixies in 32 bits, of 32-bit pixies in 64 bits.
template <typename T>
using pixie_sum = std::conditional_t<(sizeof(T) < 4), std::uint32_t, std::uint64_t>;

// The average of K pixies: exact floors for integers; for reals the pixies are
// summed left to right and scaled by 0.5, divided by 3 or scaled by 0.25.
template <typename T, int K>
inline T average(const T *c)
{
    if constexpr (is_real_element<T>) {
        if constexpr (K == 2) return (c[0] + c[1]) * T(0.5);
        else if constexpr (K == 3) return ((c[0] + c[1]) + c[2]) / T(3);
        else return (((c[0] + c[1]) + c[2]) + c[3]) * T(0.25);
    } else {
        using S = pixie_sum<T>;
        if constexpr (K == 2) return T((S(c[0]) + c[1]) >> 1);
        else if constexpr (K == 3) return T((S(c[0]) + c[1] + c[2]) / 3);
        else return T((S(c[0]) + c[1] + c[2] + c[3]) >> 2);
    }
}

template <typename T, int K>
inline T smallest(const T *c)
{
    T m = c[0];
    for (int i = 1; i < K; ++i) m = c[i] < m ? c[i] : m;
    return m;
}

template <typename T, int K>
inline T largest(const T *c)
{
    T m = c[0];
    for (int i = 1; i < K; ++i) m = c[i] > m ? c[i] : m;
    return m;
}

// Sets every pixie of each whole pixel to f(pixel); a partial pixel at the end
// stays as it is. All pixies of a pixel are read before any is written.
template <typename T, int K, typename F>
inline void per_pixel(T *line, size_t n, F f)
{
    const size_t npix = n / K;
    for (size_t j = 0; j < npix; ++j) {
        T *px = line + j * K;
        T v = f(px);
        for (int i = 0; i < K; ++i) px[i] = v;
    }
}

template <typename T, int K>
void min_pixie(T *line, size_t n) { per_pixel<T, K>(line, n, smallest<T, K>); }
template <typename T, int K>
void max_pixie(T *line, size_t n) { per_pixel<T, K>(line, n, largest<T, K>); }
template <typename T, int K>
void ave_pixie(T *line, size_t n) { per_pixel<T, K>(line, n, average<T, K>); }

// Average of pixel i (pixies at src[i K sstep + c]) into dst[i dstep]. Each
// pixel is read before its result is stored, in ascending order, so src may be
// dst whenever dstep <= K sstep.
template <typename T, int K>
void ave_pixie_reduce(const T *src, T *dst, size_t npixels, size_t sstep, size_t dstep)
{
    const size_t sinc = K * sstep;
    for (size_t i = 0; i < npixels; ++i) dst[i * dstep] = average<T, K>(src + i * sinc);
}

// Block {pixies, from, mask}: pixie j of every pixel receives the bit pattern of
// pixie `from`, for each set mask bit j. Mask bits at or beyond the pixie count
// name no pixie of the pixel and are ignored (they would otherwise write into the
// next pixel or past the line); a block without a pixie to copy from (pixies < 1,
// from outside 0..pixies-1) leaves the line as it is.
template <typename T>
void copy_pixie(T *line, size_t n, const std::int32_t *p)
{
    const std::int32_t pixies = p[0], from = p[1];
    if (pixies < 1 || from < 0 || from >= pixies) return;
    const size_t P = size_t(pixies);
    std::uint32_t mask = std::uint32_t(p[2]);
    if (pixies < 32) mask &= (std::uint32_t(1) << pixies) - 1;
    if (from < 32) mask &= ~(std::uint32_t(1) << from);   // copying a pixie onto itself changes nothing
    const size_t npix = n / P;
    for (int j = 0; mask != 0; ++j, mask >>= 1) {
        if (!(mask & 1)) continue;
        T *to = line + j;
        const T *fr = line + from;
        for (size_t k = 0; k < npix; ++k) std::memcpy(to + k * P, fr + k * P, sizeof(T));
    }
}

}  // namespace
}  // namespace qv

#define QV_PIXIE_INPLACE(L, T, name, fn, K) \
    QV_EXPORT void npfpix##L##_##name(T *line, size_t n, int32_t, int32_t, const int32_t *) \
    { qv::fn<T, K>(line, n); }
#define QV_PIXIE_REDUCE(L, T, K) \
    QV_EXPORT void npfpix##L##_avepixie##K##_n(const T *src, T *dst, size_t npixels, size_t sstep, \
                                               size_t dstep) \
    { qv::ave_pixie_reduce<T, K>(src, dst, npixels, sstep, dstep); }

#define QV_DEFINE_PIXIE(L, T) \
    QV_PIXIE_INPLACE(L, T, minpixie2, min_pixie, 2) \
    QV_PIXIE_INPLACE(L, T, minpixie3, min_pixie, 3) \
    QV_PIXIE_INPLACE(L, T, minpixie4, min_pixie, 4) \
    QV_PIXIE_INPLACE(L, T, maxpixie2, max_pixie, 2) \
    QV_PIXIE_INPLACE(L, T, maxpixie3, max_pixie, 3) \
    QV_PIXIE_INPLACE(L, T, maxpixie4, max_pixie, 4) \
    QV_PIXIE_INPLACE(L, T, avepixie2, ave_pixie, 2) \
    QV_PIXIE_INPLACE(L, T, avepixie3, ave_pixie, 3) \
    QV_PIXIE_INPLACE(L, T, avepixie4, ave_pixie, 4) \
    QV_PIXIE_REDUCE(L, T, 2) \
    QV_PIXIE_REDUCE(L, T, 3) \
    QV_PIXIE_REDUCE(L, T, 4) \
    QV_EXPORT void npfpix##L##_cpypixie(T *line, size_t n, int32_t, int32_t, const int32_t *parms) \
    { qv::copy_pixie<T>(line, n, parms); }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_PIXIE)
