// Opaque element copies: elements of N bytes moved without interpretation,
// and the kernel that does nothing.
#include "qv_convert.h"

#include "primitives/convert_kernels.hpp"

namespace qv::conv {
namespace {

// An element of N bytes, moved as a whole by memcpy of constant size (which
// the compiler does in a few word-sized pieces).
template <int N>
struct opaque {
    unsigned char b[N];
};

// Strided copy of N-byte elements: exactly N bytes written per element.
template <int N>
inline void opaque_strided(const void *src, void *dst, i64 ss, i64 ds, u64 n)
{
    walk_strided<opaque<N>, opaque<N>>(src, dst, ss, ds, n, copy_policy<opaque<N>>(0, 0));
}

// Strided copy of elements whose size is known only at run time.
inline void any_size_strided(const void *src, void *dst, i64 ss, i64 ds, u64 n, u64 size)
{
    if (size == 0) return;
    const char *s = static_cast<const char *>(src);
    char *d = static_cast<char *>(dst);
    for (u64 i = 0; i < n; ++i) {
        const i64 k = static_cast<i64>(i);
        const char *from = s + k * ss;
        char *to = d + k * ds;
        if (from != to) std::memcpy(to, from, size);
    }
}

// The element size an any-size kernel reads from its shift argument.
inline u64 size_argument(int32_t shift) { return static_cast<u64>(static_cast<u32>(shift)); }

}  // namespace
}  // namespace qv::conv

QV_EXPORT void npfbix_0to0(const void *, void *, int64_t, int64_t, uint64_t, int32_t, uint32_t) {}

#define QV_DEFINE_OPAQUE(N) \
    QV_EXPORT void npfbix_z##N##toz##N##_i(QV_BIX_ARGS) \
    { (void)srcstride; (void)dststride; (void)shift; (void)mask; qv::conv::block_copy(src, dst, count * N); } \
    QV_EXPORT void npfbix_z##N##toz##N##_n(QV_BIX_ARGS) \
    { (void)shift; (void)mask; qv::conv::opaque_strided<N>(src, dst, srcstride, dststride, count); }
#define QV_OPAQUE_SIZES(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(10) X(12)
QV_OPAQUE_SIZES(QV_DEFINE_OPAQUE)

QV_EXPORT void npfbix_zntozn_i(QV_BIX_ARGS)
{
    (void)srcstride; (void)dststride; (void)mask;
    qv::conv::block_copy(src, dst, count * qv::conv::size_argument(shift));
}

QV_EXPORT void npfbix_zntozn_n(QV_BIX_ARGS)
{
    (void)mask;
    qv::conv::any_size_strided(src, dst, srcstride, dststride, count, qv::conv::size_argument(shift));
}

QV_EXPORT pfbixfunc npfbix_ztoz_n_func(uint64_t n)
{
    switch (n) {
#define QV_OPAQUE_CASE(N) case N: return npfbix_z##N##toz##N##_n;
        QV_OPAQUE_SIZES(QV_OPAQUE_CASE)
#undef QV_OPAQUE_CASE
    default: return nullptr;
    }
}
