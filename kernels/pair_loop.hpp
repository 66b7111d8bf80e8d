// The element loop shared by the pair kernels: dst[k] = f(in[k], src[k]), in
// being dst itself (the exported in-place kernels) or a third line (the
// three-operand forms the pair frame uses for a separate destination).
#pragma once

#include "primitives/target_clones.hpp"
#include <cstddef>

#include "qv_frame.h"
#include "primitives/const_divide.hpp"

// Pair kernels pay for wider vectors: their loops are built for AVX2 and for the
// baseline, and the loader binds the build the processor runs. Put on internal
// functions only (the resolver of an exported one would be exported too).
#define QV_PAIR_CLONES QV_AVX2_CLONES

namespace qv {

// Applies f(D, S) with D = in[k], S = src[k] to every element in ascending
// order and stores the result in dst. A plain indexed loop over a function the
// compiler inlines, so it vectorises; each result depends only on its own
// index, so src and in may be dst.
template <typename T, typename F>
inline void pair_map(const T *src, const T *in, T *dst, std::size_t n, F f)
{
    for (std::size_t k = 0; k < n; ++k) dst[k] = f(in[k], src[k]);
}

// The integer product and ratio with the caller's block, for their quicker
// kernels (internal, with three-operand forms): the product's divisor in its
// multiply-high form; the ratio computed as a real quotient where that is
// exact (every 32-bit quotient in double, and in float where the block keeps
// every numerator below 2^24 and every denominator at most 2^24 in
// magnitude). Both read max as a clamp of at least 0, as the operations pass
// it (2^bits - 1).
// Where both factors a S + b and c D + d stay within [0, 2^16) (or [0,
// 2^32), [0, 2^31) for 8-bit elements) over elements 0..top and so does
// their product, the product is exact in that many bits, nothing wraps and
// nothing is negative: the kernel then works in lanes of that width
// (`width` 16 or 32; 0 otherwise).
struct prod_block {
    std::int32_t a, b, c, d, mx;
    bool div_negative;
    int width = 0;
    udiv16 d16;
    udiv32 d32;
    udiv64 d64;
    rdiv64 rd;  // width 32: the quotient of the exact product in doubles
    // Width 32 for 16-bit elements whose factors both stay below 2^16, with a
    // divisor below 2^30 and max below 2^16 (`estimate`): the quotient
    // estimated in floats and corrected by its remainder (prod_const).
    bool estimate = false;
    std::uint32_t divisor = 1;
    float recip = 1.0f, limit = 1.0f;  // 1 / divisor rounded to float; max + 1
    prod_block(const std::int32_t *p, std::uint32_t top)  // {a, b, c, d, div, max}
        : a(p[0]), b(p[1]), c(p[2]), d(p[3]), mx(p[5]), div_negative(p[4] < 0),
          d32(magnitude(p[4] != 0 ? p[4] : 1)), d64(magnitude(p[4] != 0 ? p[4] : 1))
    {
        const std::uint32_t div = magnitude(p[4] != 0 ? p[4] : 1);
        const std::int64_t t = top;
        const std::int64_t f0 = b, f1 = std::int64_t{a} * t + b, g0 = d, g1 = std::int64_t{c} * t + d;
        const std::int64_t fhi = f0 > f1 ? f0 : f1, ghi = g0 > g1 ? g0 : g1;
        const bool nonneg = f0 >= 0 && f1 >= 0 && g0 >= 0 && g1 >= 0;
        // fhi, ghi < 2^32 here, so the product is exact in unsigned 64 bits.
        const auto fits = [&](std::int64_t lim) {
            return nonneg && fhi < lim && ghi < lim &&
                   static_cast<std::uint64_t>(fhi) * static_cast<std::uint64_t>(ghi) < static_cast<std::uint64_t>(lim);
        };
        // 8-bit elements form the product as a signed 32-bit value: one of
        // 2^31 or more is negative there.
        const std::int64_t wide = top <= 0xFF ? std::int64_t{1} << 31 : std::int64_t{1} << 32;
        if (fits(std::int64_t{1} << 16) && div < 0x10000u && static_cast<std::uint32_t>(mx) < 0x10000u) {
            width = 16;
            d16 = udiv16(div);
        } else if (fits(wide)) {
            width = 32;
            rd = rdiv64(static_cast<double>(div));
            if (top == 0xFFFFu && fits(std::int64_t{1} << 16 << 16) && fhi < 0x10000 && ghi < 0x10000 &&
                div < (std::uint32_t{1} << 30) && static_cast<std::uint32_t>(mx) < 0x10000u) {
                estimate = true;
                divisor = div;
                recip = static_cast<float>(1.0 / div);
                limit = static_cast<float>(mx) + 1.0f;
            }
        }
    }
};
// Row 0 uint8, 1 uint16, 2 uint32.
qvip8pairfunc prod_kernel(int row);
// Rows 0 (uint8) and 1 (uint16); block {a, b, c, d, max} as the exported
// kernel's. Null for other rows.
qvip8pairfunc ratio_kernel(int row, bool single);
// Whether the float quotient serves a ratio block over elements up to top.
bool ratio_in_float(const std::int32_t *p, std::uint32_t top);
// The 8-bit ratio of every pair of elements by the quicker kernel into a
// table of 65,536 bytes (entry 256 S + D), and the pair kernel that looks the
// results up (block: the table), for images with many more pixels than pairs.
void fill_ratio_table(const std::int32_t *p, bool single, std::uint8_t *table);
qvip8pairfunc ratio_table_kernel();

// Three-operand form of a pair kernel: out[k] = in[k] op line1[k], for lines
// that are each either disjoint from out or out itself.
using pair3_fn = void (*)(const void *line1, const void *in, void *out, std::size_t n, const void *data);

// The three-operand form of an exported pair kernel, or null where it has none
// (kernels that read the position or work on whole multi-element pixels).
pair3_fn pair_three_integer(qvip8pairfunc k);
pair3_fn pair_three_real(qvip8pairfunc k);
inline pair3_fn pair_three_of(qvip8pairfunc k)
{
    pair3_fn f = pair_three_integer(k);
    return f ? f : pair_three_real(k);
}

}  // namespace qv

// Exported pair kernels: each is an internal function built for AVX2 and for
// the baseline, called by its exported C name. The including file defines
// QV_PAIR_BLOCK_TYPE(T), the element type of the kernels' parameter block.
#define QV_PAIR_SIGNATURE(L, T, op) \
    QV_EXPORT void npfpix##L##_##op(const T *src, T *dst, size_t n, int32_t, int32_t, \
                                    const QV_PAIR_BLOCK_TYPE(T) *parms)
// The internal function op_L is the kernel's three-operand form (in: the line
// holding D); the exported one passes dst as in.
#define QV_PAIR_KERNEL(L, T, op, ...) \
    static QV_PAIR_CLONES void op##_##L(const T *src, const T *in, T *dst, size_t n, \
                                        [[maybe_unused]] const QV_PAIR_BLOCK_TYPE(T) *parms) \
    { __VA_ARGS__; } \
    QV_PAIR_SIGNATURE(L, T, op) { op##_##L(src, dst, dst, n, parms); }
// Kernels without a block.
#define QV_PAIR_PLAIN(L, T, op, fn) QV_PAIR_KERNEL(L, T, op, qv::fn<T>(src, in, dst, n))
// Kernels reading a block.
#define QV_PAIR_BLOCK(L, T, op, ...) QV_PAIR_KERNEL(L, T, op, qv::__VA_ARGS__(src, in, dst, n, parms))
// One row of a table pairing an exported kernel with its three-operand form.
#define QV_PAIR_THREE_ROW(L, op) \
    {reinterpret_cast<qvip8pairfunc>(reinterpret_cast<void (*)(void)>(npfpix##L##_##op)), \
     reinterpret_cast<qv::pair3_fn>(reinterpret_cast<void (*)(void)>(op##_##L))},
// Looks k up in a table of such rows.
#define QV_PAIR_THREE_LOOKUP(table, k) \
    for (const auto &row : table) \
        if (row.k2 == (k)) return row.k3; \
    return nullptr
