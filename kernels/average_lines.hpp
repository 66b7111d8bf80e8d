// Line access shared by the running-average kernels: element i of a line at
// index i (contiguous) or at i * step bytes with an unsigned increment, so the
// strided lines run forward only; and the streaming form of the real
// recursive average.
#pragma once

#include <cstddef>

#include "primitives/element_types.hpp"

namespace qv {

template <typename T, bool Strided>
struct avg_line {
    char *base;
    u64 step;   // bytes between elements; unused when contiguous

    avg_line(const T *p, u32 inc) : base(reinterpret_cast<char *>(const_cast<T *>(p))), step(inc) {}

    T get(u64 i) const
    {
        if constexpr (Strided) return load_at<T>(base + i * step);
        else return reinterpret_cast<const T *>(base)[i];
    }
    void put(u64 i, T v) const
    {
        if constexpr (Strided) store_at<T>(base + i * step, v);
        else reinterpret_cast<T *>(base)[i] = v;
    }
};

}  // namespace qv

namespace qv {

// The recursive average of contiguous float or double lines (t = acc + src;
// dst = t / k; acc = t - dst, as npfpixf_recurseave_i and npfpixd_recurseave_i)
// with dst written by streaming stores: for large images, where the average
// line would only push other data out of the caches and its old contents
// need not be read. dst may be src (nothing is gained then); acc overlaps
// neither.
template <typename T>
void recurseave_streamed(const T *src, T *dst, T *acc, size_t n, u32 k);

}  // namespace qv
