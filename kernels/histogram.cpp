// Histogram kernels: each element (or pair of elements) of a line adds 1 to
// one 32-bit counter of the caller's bins, chosen by value, shifted value,
// masked value, or the difference of two lines. Counters wrap modulo 2^32.
#include "qv_sum_kernels.h"

#include <cstring>

#include "kernels/histogram.hpp"
#include "kernels/point_ops.hpp"

namespace qv {
namespace {

// Low `bits` bits for 1..32, the whole element for 0, cut to the element width.
template <typename T>
inline u32 hist_mask(u32 bits)
{
    return (0xFFFFFFFFu >> ((32u - bits) & 31u)) & static_cast<u32>(max_of<T>);
}

// bins[(v & m) >> s] += 1 for every element. Long 8-bit lines count into four
// private tables in turn, so consecutive equal values do not wait on one
// counter, and add them into the caller's bins at the end (same sums, as the
// counters wrap modulo 2^32 either way).
template <typename T>
inline void hist_line(const T *line, u64 n, u32 m, u32 s, u32 *bins)
{
    if constexpr (sizeof(T) == 1) {
        if (n >= 4096) {
            u32 part[4][256];
            std::memset(part, 0, sizeof part);
            u64 i = 0;
            for (; i + 4 <= n; i += 4) {
                ++part[0][line[i] & m];
                ++part[1][line[i + 1] & m];
                ++part[2][line[i + 2] & m];
                ++part[3][line[i + 3] & m];
            }
            for (; i < n; ++i) ++part[0][line[i] & m];
            for (u32 v = 0; v <= m; ++v) {
                u32 c = part[0][v] + part[1][v] + part[2][v] + part[3][v];
                if (c) bins[v >> s] += c;
            }
            return;
        }
    }
    for (u64 i = 0; i < n; ++i) ++bins[(static_cast<u32>(line[i]) & m) >> s];
}

// Difference histograms; d = (a & m) - (b & m) as a signed 32-bit number.
enum class diff_kind { signed_, absolute, square };

template <typename T, diff_kind K>
inline void hist_diff(const T *a, const T *b, u64 n, u32 m, u32 *bins)
{
    for (u64 i = 0; i < n; ++i) {
        int32_t d = static_cast<int32_t>(static_cast<u32>(a[i]) & m) - static_cast<int32_t>(static_cast<u32>(b[i]) & m);
        if constexpr (K == diff_kind::signed_) {
            ++bins[d];
        } else if constexpr (K == diff_kind::absolute) {
            ++bins[d < 0 ? -d : d];
        } else {
            // Formed as an unsigned 32-bit product: never a signed overflow,
            // never a negative index (16-bit differences square to below 2^32).
            u32 u = static_cast<u32>(d < 0 ? -d : d);
            ++bins[u * u];
        }
    }
}

}  // namespace
}  // namespace qv

using qv::u32;

#define QV_DEF_HIST(L, T)                                                                                   \
    QV_EXPORT void npfpix##L##_hist(const T *line, uint64_t n, uint32_t, uint32_t, uint32_t *bins)         \
    { qv::hist_line(line, n, qv::max_of<T>, 0, bins); }                                                    \
    QV_EXPORT void npfpix##L##_histb(const T *line, uint64_t n, uint32_t shift, uint32_t, uint32_t *bins)  \
    { qv::hist_line(line, n, qv::max_of<T>, shift & 31, bins); }                                           \
    QV_EXPORT void npfpix##L##_hists(const T *line, uint64_t n, uint32_t, uint32_t bits, uint32_t *bins)   \
    { qv::hist_line(line, n, qv::hist_mask<T>(bits), 0, bins); }                                           \
    QV_EXPORT void npfpix##L##_histsb(const T *line, uint64_t n, uint32_t shift, uint32_t bits, uint32_t *bins) \
    { qv::hist_line(line, n, qv::hist_mask<T>(bits), shift & 31, bins); }                                  \
    QV_EXPORT void npfpix##L##_histdiff(const T *a, const T *b, uint64_t n, int64_t, uint32_t, uint32_t *bins) \
    { qv::hist_diff<T, qv::diff_kind::signed_>(a, b, n, qv::max_of<T>, bins); }                           \
    QV_EXPORT void npfpix##L##_histdiffabs(const T *a, const T *b, uint64_t n, int64_t, uint32_t, uint32_t *bins) \
    { qv::hist_diff<T, qv::diff_kind::absolute>(a, b, n, qv::max_of<T>, bins); }                          \
    QV_EXPORT void npfpix##L##_histdiffsqr(const T *a, const T *b, uint64_t n, int64_t, uint32_t, uint32_t *bins) \
    { qv::hist_diff<T, qv::diff_kind::square>(a, b, n, qv::max_of<T>, bins); }                            \
    QV_EXPORT void npfpix##L##_histsdiff(const T *a, const T *b, uint64_t n, int64_t, uint32_t bits,       \
                                         uint32_t *bins)                                                    \
    { qv::hist_diff<T, qv::diff_kind::signed_>(a, b, n, qv::hist_mask<T>(bits), bins); }                  \
    QV_EXPORT void npfpix##L##_histsdiffabs(const T *a, const T *b, uint64_t n, int64_t, uint32_t bits,    \
                                            uint32_t *bins)                                                 \
    { qv::hist_diff<T, qv::diff_kind::absolute>(a, b, n, qv::hist_mask<T>(bits), bins); }                 \
    QV_EXPORT void npfpix##L##_histsdiffsqr(const T *a, const T *b, uint64_t n, int64_t, uint32_t bits,    \
                                            uint32_t *bins)                                                 \
    { qv::hist_diff<T, qv::diff_kind::square>(a, b, n, qv::hist_mask<T>(bits), bins); }
QV_FOR_NARROW_INT_ELEMENTS(QV_DEF_HIST)

// ---- Counting over a whole walk ---------------------------------------------------------

void qv::hist8_begin(hist8_counter &h, u32 mask, u32 shift)
{
    std::memset(h.part, 0, sizeof h.part);
    h.mask = mask & 0xFFu;
    h.shift = shift & 31;
}

namespace {
// Sixteen values per step, each into the next table in turn; the mask is
// applied when the tables are added up.
QV_CLONES void hist8_count(const std::uint8_t *line, qv::u64 n, qv::u32 (*part)[256])
{
    constexpr int P = qv::hist8_counter::parts;
    qv::u64 i = 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 16; ++k) ++part[k % P][line[i + k]];
    for (; i < n; ++i) ++part[i % P][line[i]];
}
}  // namespace

void qv::hist8_line(void *line, u64 n, std::int32_t, std::int32_t, const void *counter)
{
    auto *h = static_cast<hist8_counter *>(const_cast<void *>(counter));
    hist8_count(static_cast<const std::uint8_t *>(line), n, h->part);
}

void qv::hist8_end(const hist8_counter &h, u32 *bins)
{
    // A value v counts as v & mask: the tables of all values with the same
    // masked value go to one bin.
    for (u32 v = 0; v < 256; ++v) {
        u32 c = 0;
        for (int p = 0; p < hist8_counter::parts; ++p) c += h.part[p][v];
        if (c) bins[(v & h.mask) >> h.shift] += c;
    }
}
