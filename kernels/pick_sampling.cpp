// Resampling without arithmetic: picking elements along a list of byte steps, repeating each
// element K times (oversample) or keeping every K-th (subsample), and, for 8-bit display
// lines, writing each byte a number of times in a row (replicate). Values are moved
// unchanged; real elements are copied bit for bit.
#include "qv_resample_kernels.h"

#include <cstring>

#include "primitives/element_types.hpp"

namespace qv {
namespace {

// Four picks a step: their offsets from the step's start are summed apart from
// the running pointer, which then waits on one addition per four elements
// instead of one per element. Each element is still read and then written in
// turn, so a destination that overlaps the source sees what it saw one at a time.
template <typename T>
inline void pick_i(const T *src, T *dst, u64 n, const u32 *inc)
{
    // The steps in inc are byte counts, not element counts, so the running pointer is a char
    // pointer.
    const char *p = reinterpret_cast<const char *>(src);
    u64 i = 0;
    for (; i + 4 <= n; i += 4) {
        // Each step is added before its read, so inc[0] already moves off src. Steps {0, 4, 4, 8}
        // give the offsets 0, 4, 8 and 16. As a is 64 bits wide, the sums do not wrap at 32 bits.
        const u64 a = inc[i], b = a + inc[i + 1], c = b + inc[i + 2], d = c + inc[i + 3];
        store_at<T>(dst + i, load_at<T>(p + a));
        store_at<T>(dst + i + 1, load_at<T>(p + b));
        store_at<T>(dst + i + 2, load_at<T>(p + c));
        store_at<T>(dst + i + 3, load_at<T>(p + d));
        // p rests on the last element read, not past it, because the next entry of inc counts from
        // there. With the steps above it moves 16 bytes.
        p += d;
    }
    // The last zero to three elements continue from the same p, one step each.
    for (; i < n; ++i) {
        p += inc[i];
        store_at<T>(dst + i, load_at<T>(p));
    }
}

// The picks of pick_i written to a strided destination: dstinc is a signed distance between
// successive results, while inc keeps its meaning of a step taken before each read.
template <typename T>
inline void pick_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)
{
    const char *p = reinterpret_cast<const char *>(src);
    for (u64 i = 0; i < n; ++i) {
        p += inc[i];
        store_at<T>(byte_step(dst, static_cast<i64>(i) * dstinc), load_at<T>(p));
    }
}

// n counts source elements, so dst receives K * n: with K = 3, {a, b} becomes {a, a, a, b, b, b}.
// For K of 2 or more dst must not be src, since the copies of src[0] would overwrite src[1] before
// it is read.
template <typename T, int K>
inline void oversample_i(const T *src, T *dst, u64 n)
{
    for (u64 i = 0; i < n; ++i)
        for (int m = 0; m < K; ++m) dst[K * i + m] = src[i];
}

// Here n counts the elements written; the last read is src[K * (n - 1)]. Reads never fall behind
// writes, so dst may be src.
template <typename T, int K>
inline void subsample_i(const T *src, T *dst, u64 n)
{
    for (u64 i = 0; i < n; ++i) dst[i] = src[K * i];
}

// Unlike pick_n, this uses inc[0] alone, as a constant source step, and the first element is read
// at src itself with no leading step. n again counts source elements.
template <typename T, int K>
inline void oversample_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)
{
    // Read even when n is 0, so inc must point to at least one entry.
    const u64 step = inc[0];
    for (u64 i = 0; i < n; ++i) {
        const T v = load_at<T>(reinterpret_cast<const char *>(src) + i * step);
        // dstinc separates all the copies, including those of one element: with K = 3, copy m = 1
        // of element i = 2 is output 7, at 7 * dstinc. The index becomes signed before the product
        // so that a negative stride stays negative.
        for (int m = 0; m < K; ++m) store_at<T>(byte_step(dst, static_cast<i64>(K * i + m) * dstinc), v);
    }
}

// The source step K*inc[0] is formed in 64 bits, so large steps do not wrap.
template <typename T, int K>
inline void subsample_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)
{
    // With inc[0] = 4 and K = 3 the reads fall at bytes 0, 12, 24 and so on.
    const u64 step = u64{inc[0]} * K;
    for (u64 i = 0; i < n; ++i)
        store_at<T>(byte_step(dst, static_cast<i64>(i) * dstinc),
                    load_at<T>(reinterpret_cast<const char *>(src) + i * step));
}

// The run length is fixed at compile time here; replicate_any_i takes it at run time. For K of 2
// or more the source must not be the destination, as in oversample_i.
template <int K>
inline void replicate_i(const u8 *src, u8 *dst, u64 n)
{
    for (u64 i = 0; i < n; ++i)
        for (int m = 0; m < K; ++m) dst[K * i + m] = src[i];
}

// Writes n * k bytes in all; a k of 0 writes none.
inline void replicate_any_i(const u8 *src, u8 *dst, u64 n, u64 k)
{
    for (u64 i = 0; i < n; ++i) std::memset(dst + i * k, src[i], k);
}

// dstinc separates the starts of the runs, and the k bytes of a run are adjacent. A dstinc above k
// leaves gaps untouched; with k = 4 and dstinc = 3, each run's fourth byte is overwritten by the
// next run.
inline void replicate_any_n(const u8 *src, u8 *dst, i64 srcinc, i64 dstinc, u64 n, u64 k)
{
    for (u64 i = 0; i < n; ++i)
        std::memset(byte_step(dst, static_cast<i64>(i) * dstinc), *byte_step(src, static_cast<i64>(i) * srcinc), k);
}

template <int K>
inline void replicate_n(const u8 *src, u8 *dst, i64 srcinc, i64 dstinc, u64 n)
{
    for (u64 i = 0; i < n; ++i) {
        // Held in v before the run is written, so a run that covers its own source byte still
        // repeats the original value.
        const u8 v = *byte_step(src, static_cast<i64>(i) * srcinc);
        u8 *g = byte_step(dst, static_cast<i64>(i) * dstinc);
        for (int m = 0; m < K; ++m) g[m] = v;
    }
}

}  // namespace
}  // namespace qv

using qv::i64;
using qv::u16;
using qv::u32;
using qv::u64;
using qv::u8;

// The _i forms ignore their third argument, which sits where the _n forms take dstinc; only the
// pick form among them takes steps. A factor of 1 exists only as oversample1_i.
#define QV_DEFINE_PICK(L, T)                                                                                  \
    QV_EXPORT void npfpix##L##_resamplepick_i(const T *src, T *dst, u64, u64 n, const u32 *inc)               \
    { qv::pick_i(src, dst, n, inc); }                                                                         \
    QV_EXPORT void npfpix##L##_resamplepick_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)        \
    { qv::pick_n(src, dst, dstinc, n, inc); }                                                                 \
    QV_EXPORT void npfpix##L##_oversample1_i(const T *src, T *dst, u64, u64 n) { qv::oversample_i<T, 1>(src, dst, n); } \
    QV_EXPORT void npfpix##L##_oversample2_i(const T *src, T *dst, u64, u64 n) { qv::oversample_i<T, 2>(src, dst, n); } \
    QV_EXPORT void npfpix##L##_oversample3_i(const T *src, T *dst, u64, u64 n) { qv::oversample_i<T, 3>(src, dst, n); } \
    QV_EXPORT void npfpix##L##_oversample4_i(const T *src, T *dst, u64, u64 n) { qv::oversample_i<T, 4>(src, dst, n); } \
    QV_EXPORT void npfpix##L##_subsample2_i(const T *src, T *dst, u64, u64 n) { qv::subsample_i<T, 2>(src, dst, n); }   \
    QV_EXPORT void npfpix##L##_subsample3_i(const T *src, T *dst, u64, u64 n) { qv::subsample_i<T, 3>(src, dst, n); }   \
    QV_EXPORT void npfpix##L##_subsample4_i(const T *src, T *dst, u64, u64 n) { qv::subsample_i<T, 4>(src, dst, n); }   \
    QV_EXPORT void npfpix##L##_oversample2_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)         \
    { qv::oversample_n<T, 2>(src, dst, dstinc, n, inc); }                                                     \
    QV_EXPORT void npfpix##L##_oversample3_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)         \
    { qv::oversample_n<T, 3>(src, dst, dstinc, n, inc); }                                                     \
    QV_EXPORT void npfpix##L##_oversample4_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)         \
    { qv::oversample_n<T, 4>(src, dst, dstinc, n, inc); }                                                     \
    QV_EXPORT void npfpix##L##_subsample2_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)          \
    { qv::subsample_n<T, 2>(src, dst, dstinc, n, inc); }                                                      \
    QV_EXPORT void npfpix##L##_subsample3_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)          \
    { qv::subsample_n<T, 3>(src, dst, dstinc, n, inc); }                                                      \
    QV_EXPORT void npfpix##L##_subsample4_n(const T *src, T *dst, i64 dstinc, u64 n, const u32 *inc)          \
    { qv::subsample_n<T, 4>(src, dst, dstinc, n, inc); }
QV_DEFINE_PICK(1, u8)
QV_DEFINE_PICK(2, u16)
QV_DEFINE_PICK(f, float)
QV_DEFINE_PICK(d, double)

// A plain copy; nothing to do when source and destination are the same bytes.
QV_EXPORT void npfpix1_replicate_1i(const u8 *src, u8 *dst, u64 n)
{
    // memmove keeps partly overlapping lines correct, and the test of n keeps an empty call, whose
    // pointers may be null, away from it.
    if (src != dst && n != 0) std::memmove(dst, src, n);
}
QV_EXPORT void npfpix1_replicate_2i(const u8 *src, u8 *dst, u64 n) { qv::replicate_i<2>(src, dst, n); }
QV_EXPORT void npfpix1_replicate_3i(const u8 *src, u8 *dst, u64 n) { qv::replicate_i<3>(src, dst, n); }
QV_EXPORT void npfpix1_replicate_4i(const u8 *src, u8 *dst, u64 n) { qv::replicate_i<4>(src, dst, n); }
QV_EXPORT void npfpix1_replicate_fi(const u8 *src, u8 *dst, u64 n, u64 k) { qv::replicate_any_i(src, dst, n, k); }
// A strided byte copy in ascending order; unlike the contiguous form, it does not allow for
// overlap.
QV_EXPORT void npfpix1_replicate_1n(const u8 *src, u8 *dst, i64 srcinc, i64 dstinc, u64 n)
{ qv::replicate_n<1>(src, dst, srcinc, dstinc, n); }
QV_EXPORT void npfpix1_replicate_2n(const u8 *src, u8 *dst, i64 srcinc, i64 dstinc, u64 n)
{ qv::replicate_n<2>(src, dst, srcinc, dstinc, n); }
QV_EXPORT void npfpix1_replicate_3n(const u8 *src, u8 *dst, i64 srcinc, i64 dstinc, u64 n)
{ qv::replicate_n<3>(src, dst, srcinc, dstinc, n); }
QV_EXPORT void npfpix1_replicate_4n(const u8 *src, u8 *dst, i64 srcinc, i64 dstinc, u64 n)
{ qv::replicate_n<4>(src, dst, srcinc, dstinc, n); }
QV_EXPORT void npfpix1_replicate_fn(const u8 *src, u8 *dst, i64 srcinc, i64 dstinc, u64 n, u64 k)
{ qv::replicate_any_n(src, dst, srcinc, dstinc, n, k); }
