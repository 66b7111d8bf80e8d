// Copy, replicate, reverse and swap helpers for records of any byte size.
#include "qv_bits.h"

#include <cstring>

#include "primitives/element_types.hpp"

using namespace qv;

namespace {

template <unsigned N>
void pack_fixed(char *d, const char *s, unsigned count, i64 ds, i64 ss)
{
    // N is a compile-time constant, so the compiler can expand each memcpy into a few moves
    // instead of a library call.
    for (unsigned i = 0; i < count; ++i, d += ds, s += ss) std::memcpy(d, s, N);
}

}  // namespace

QV_EXPORT void npfbyte_pack(void *dst, const void *src, unsigned n, unsigned count, size_t dststride,
                            size_t srcstride)
{
    char *d = static_cast<char *>(dst);
    const char *s = static_cast<const char *>(src);
    // Strides are reinterpreted as signed, so a size_t holding -4 steps back four bytes per
    // record.
    const i64 ds = static_cast<i64>(dststride), ss = static_cast<i64>(srcstride);
    switch (n) {
    case 1: pack_fixed<1>(d, s, count, ds, ss); return;
    case 2: pack_fixed<2>(d, s, count, ds, ss); return;
    case 3: pack_fixed<3>(d, s, count, ds, ss); return;
    case 4: pack_fixed<4>(d, s, count, ds, ss); return;
    default:
        for (unsigned i = 0; i < count; ++i, d += ds, s += ss) std::memcpy(d, s, n);
    }
}

QV_EXPORT void npfbyte_repl(void *dst, const void *elem, unsigned n, unsigned count)
{
    // Leaving here for a zero count also keeps the one-byte case below from reading elem.
    if (count == 0 || n == 0) return;
    char *d = static_cast<char *>(dst);
    if (n == 1) { std::memset(d, *static_cast<const unsigned char *>(elem), count); return; }
    // elem is read again for each copy, so it must not overlap the records being written.
    for (unsigned i = 0; i < count; ++i, d += n) std::memcpy(d, elem, n);
}

QV_EXPORT void npfbyte_transpose(void *base, size_t n, size_t count, void *scratch)
{
    // With a count of 0, count - 1 would wrap and put hi far outside the array.
    if (count < 2 || n == 0) return;
    char *lo = static_cast<char *>(base);
    char *hi = lo + (count - 1) * n;
    // Swaps pairs from both ends inward through scratch, which needs n bytes outside the array.
    // Five records swap 0 with 4 and 1 with 3; record 2 stays.
    for (; lo < hi; lo += n, hi -= n) {
        std::memcpy(scratch, lo, n);
        std::memcpy(lo, hi, n);
        std::memcpy(hi, scratch, n);
    }
}

QV_EXPORT void npfbyte_exchange(void *a, void *b, size_t n, size_t count, size_t astride, size_t bstride)
{
    char *pa = static_cast<char *>(a);
    char *pb = static_cast<char *>(b);
    for (size_t i = 0; i < count; ++i, pa += static_cast<i64>(astride), pb += static_cast<i64>(bstride)) {
        // Swapping bytewise needs no scratch buffer, whatever n is.
        for (size_t k = 0; k < n; ++k) {
            char t = pa[k];
            pa[k] = pb[k];
            pb[k] = t;
        }
    }
}
