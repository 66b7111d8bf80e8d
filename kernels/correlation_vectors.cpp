// Correlation vector kernels: dot products, strided sums, column statistics, list dot
// products and the template correlation sums for every position along a band of lines.
//
// Each kernel sums in ascending element order in the accumulator of its element type
// (8-bit: modulo 2^32; 16-bit: 64-bit; float: float; double: double), so the float results
// are rounded in element order. Packed data (increments equal to the element size) take a
// plain indexed loop that computes the same sums.
#include "qv_vector_kernels.h"

#include "primitives/element_types.hpp"

namespace qv {
namespace {

// Sum of a[k] * b[k] in accumulator A (each product formed in A).
template <typename A, typename T>
inline A dot(const T *a, const T *b, i64 ainc, i64 binc, u64 n)
{
    A acc = 0;
    // Increments are in bytes, so packed means equal to sizeof(T): for 16-bit data 2 and 2 take
    // the indexed loop, while 2 and 4 take the stepping loop below.
    if (ainc == static_cast<i64>(sizeof(T)) && binc == static_cast<i64>(sizeof(T))) {
        // Both factors are cast before multiplying, because 16-bit operands would otherwise be
        // promoted to int, which 65535 * 65535 overflows. In a u32 accumulator 66051 products of
        // 255 * 255 still fit; one more wraps.
        for (u64 k = 0; k < n; ++k) acc += static_cast<A>(a[k]) * static_cast<A>(b[k]);
        return acc;
    }
    for (u64 k = 0; k < n; ++k) {
        acc += static_cast<A>(load_at<T>(a)) * static_cast<A>(load_at<T>(b));
        a = byte_step(a, ainc);
        b = byte_step(b, binc);
    }
    return acc;
}

// Adds n elements that lie inc bytes apart, starting from 0, so n = 0 gives 0. With A = u32,
// 16843009 bytes of 255 reach exactly 2^32 - 1 and the next nonzero byte wraps.
template <typename A, typename T>
inline A sum(const T *data, i64 inc, u64 n)
{
    A acc = 0;
    for (u64 k = 0; k < n; ++k) {
        acc += static_cast<A>(load_at<T>(data));
        data = byte_step(data, inc);
    }
    return acc;
}

// Square of an element as the column statistics form it: exactly in 32 bits for integers,
// in the element's precision for reals.
template <typename T>
inline double square(T v)
{
    // The unsigned casts matter for 16-bit elements: 65535 squared is 4294836225, too large for
    // int but within u32.
    if constexpr (std::is_integral_v<T>) return static_cast<double>(static_cast<u32>(v) * static_cast<u32>(v));
    else return static_cast<double>(v * v);
}

// Walks down one column: col counts elements, not bytes. out[0] gets the sum, formed in A, and
// out[1] the sum of squares, formed in double; both are 0 when nlines is 0.
template <typename A, typename T>
inline void column_stats(const T *const *lines, u64 col, u64 nlines, double *out)
{
    A s = 0;
    double sq = 0;
    for (u64 k = 0; k < nlines; ++k) {
        const T v = lines[k][col];
        s += static_cast<A>(v);
        sq += square(v);
    }
    out[0] = static_cast<double>(s);
    out[1] = sq;
}

// Adds up the dot products of count segment pairs. acol and bcol are element offsets into each
// line, while ainc and binc are byte steps.
template <typename A, typename T>
inline double list_dot(const T *const *la, const T *const *lb, i64 ainc, i64 binc, u64 acol, u64 bcol, u64 len,
                       u64 count)
{
    A acc = 0;
    // Each segment is summed from 0 and then added to acc. Merging the two loops into one running
    // sum would leave integer results alone but could change how float and double results round.
    for (u64 i = 0; i < count; ++i) acc += dot<A>(la[i] + acol, lb[i] + bcol, ainc, binc, len);
    return static_cast<double>(acc);
}

// Slides a template of nrows by ncols over npos positions and writes three doubles for each, so
// out needs room for 3 * npos. Units differ: linestride counts line pointers, posinc counts
// elements, and lineinc, tmplinc and tmplgap are bytes.
template <typename A, typename T>
inline void correlate(const T *const *lines, const T *tmpl, i64 lineinc, i64 tmplinc, u64 linestride,
                      i64 tmplgap, u64 ncols, u64 nrows, u64 npos, u64 posinc, double *out)
{
    for (u64 p = 0; p < npos; ++p) {
        double total = 0, s1 = 0, s2 = 0;
        const T *t = tmpl;
        for (u64 r = 0; r < nrows; ++r) {
            const T *line = lines[r * linestride] + p * posinc;
            // Only one row's dot product is held in A; rows are added in double. With 8-bit data
            // the modulo 2^32 reduction therefore applies to each row separately, not to the
            // total.
            total += static_cast<double>(dot<A>(line, t, lineinc, tmplinc, ncols));
            // s1 and s2 cover just the last column of the window, line[2] for three packed
            // columns. Without the test, ncols = 0 would make ncols - 1 wrap and the load would
            // fall outside the row.
            if (ncols != 0) {
                const T last = load_at<T>(byte_step(line, static_cast<i64>(ncols - 1) * lineinc));
                s1 += static_cast<double>(last);
                s2 += square(last);
            }
            // The gap is added after a full row of steps: three packed 16-bit columns with tmplgap
            // = 4 advance t by 3 * 2 + 4 = 10 bytes.
            t = byte_step(t, static_cast<i64>(ncols) * tmplinc + tmplgap);
        }
        out[3 * p] = total;
        out[3 * p + 1] = s1;
        out[3 * p + 2] = s2;
    }
}

}  // namespace
}  // namespace qv

using qv::u16;
using qv::u32;
using qv::u64;
using qv::u8;
using qv::i64;

QV_EXPORT void npfpix1_vectprod(const u8 *a, const u8 *b, i64 ainc, i64 binc, u64 n, double *out)
{ *out = static_cast<double>(qv::dot<u32>(a, b, ainc, binc, n)); }

// Exact 16-bit dot product: a 64-bit low part and a count of its carries.
QV_EXPORT void npfpix2_vectprodl(const u16 *a, const u16 *b, i64 ainc, i64 binc, u64 n, double *out)
{
    u64 low = 0, carries = 0;
    for (u64 k = 0; k < n; ++k) {
        const u64 p = static_cast<u64>(qv::load_at<u16>(a)) * qv::load_at<u16>(b);
        low += p;
        // An unsigned sum smaller than the term just added has wrapped, and one addition can wrap
        // at most once. For example, low = 2^64 - 1 plus p = 2 leaves 1, which is below 2, so a
        // carry is counted.
        carries += low < p ? 1 : 0;
        a = qv::byte_step(a, ainc);
        b = qv::byte_step(b, binc);
    }
    *out = static_cast<double>(carries) * 18446744073709551616.0 + static_cast<double>(low);
}

// Accumulates in double without counting carries: each product is below 2^32, so the sum is exact
// up to 2^53 and may round beyond that.
QV_EXPORT void npfpix2_vectprodd(const u16 *a, const u16 *b, i64 ainc, i64 binc, u64 n, double *out)
{ *out = qv::dot<double>(a, b, ainc, binc, n); }
QV_EXPORT void npfpixf_vectprod(const float *a, const float *b, i64 ainc, i64 binc, u64 n, double *out)
{ *out = static_cast<double>(qv::dot<float>(a, b, ainc, binc, n)); }
QV_EXPORT void npfpixd_vectprod(const double *a, const double *b, i64 ainc, i64 binc, u64 n, double *out)
{ *out = qv::dot<double>(a, b, ainc, binc, n); }

// The sum is reduced modulo 2^32 before it is widened, so the upper half of the 64-bit output is
// always 0.
QV_EXPORT void npfpix1_vectsum(const u8 *data, i64 inc, u64 n, u64 *out) { *out = qv::sum<u32>(data, inc, n); }
QV_EXPORT void npfpix2_vectsum(const u16 *data, i64 inc, u64 n, u64 *out) { *out = qv::sum<u64>(data, inc, n); }
// Widening to double comes after the float sum, so it restores no precision: a running sum of
// 16777216.0 no longer changes when 1.0 is added.
QV_EXPORT void npfpixf_vectsum(const float *data, i64 inc, u64 n, double *out)
{ *out = static_cast<double>(qv::sum<float>(data, inc, n)); }
QV_EXPORT void npfpixd_vectsum(const double *data, i64 inc, u64 n, double *out) { *out = qv::sum<double>(data, inc, n); }

QV_EXPORT void npfpix1_vectlsum(const u8 *const *lines, u64 col, u64 nlines, double *out)
{ qv::column_stats<u32>(lines, col, nlines, out); }
QV_EXPORT void npfpix2_vectlsuml(const u16 *const *lines, u64 col, u64 nlines, double *out)
{ qv::column_stats<u32>(lines, col, nlines, out); }
QV_EXPORT void npfpixf_vectlsum(const float *const *lines, u64 col, u64 nlines, double *out)
{ qv::column_stats<float>(lines, col, nlines, out); }
QV_EXPORT void npfpixd_vectlsum(const double *const *lines, u64 col, u64 nlines, double *out)
{ qv::column_stats<double>(lines, col, nlines, out); }

#define QV_LPROD_ARGS(T) const T *const *la, const T *const *lb, i64 ainc, i64 binc, u64 acol, u64 bcol, u64 len, u64 count, double *out
QV_EXPORT void npfpix1_vectlprod(QV_LPROD_ARGS(u8)) { *out = qv::list_dot<u32>(la, lb, ainc, binc, acol, bcol, len, count); }
// Accumulates modulo 2^64 across all segments, with no carry count as in npfpix2_vectprodl.
QV_EXPORT void npfpix2_vectlprodl(QV_LPROD_ARGS(u16)) { *out = qv::list_dot<u64>(la, lb, ainc, binc, acol, bcol, len, count); }
QV_EXPORT void npfpixf_vectlprod(QV_LPROD_ARGS(float)) { *out = qv::list_dot<float>(la, lb, ainc, binc, acol, bcol, len, count); }
QV_EXPORT void npfpixd_vectlprod(QV_LPROD_ARGS(double)) { *out = qv::list_dot<double>(la, lb, ainc, binc, acol, bcol, len, count); }

// L is pasted into the exported name, T is the element type and A the accumulator for one row's
// dot product, not for the whole window.
#define QV_DEFINE_VECT2PROD(L, T, A)                                                                            \
    QV_EXPORT void npfpix##L##_vect2prod(const T *const *lines, const T *tmpl, i64 lineinc, i64 tmplinc,         \
                                         u64 linestride, i64 tmplgap, u64 ncols, u64 nrows, u64 npos,           \
                                         u64 posinc, double *out)                                               \
    { qv::correlate<A>(lines, tmpl, lineinc, tmplinc, linestride, tmplgap, ncols, nrows, npos, posinc, out); }
QV_DEFINE_VECT2PROD(1, u8, u32)
QV_DEFINE_VECT2PROD(2, u16, u64)
QV_DEFINE_VECT2PROD(f, float, float)
QV_DEFINE_VECT2PROD(d, double, double)
