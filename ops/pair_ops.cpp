// Pair and triplet operations: each picks the pair (or three-line) kernel of
// the first source's element type, fills its parameter block and runs the
// pair or triplet line frame. The frame hands a's line as the kernel's first
// line and b's line as its second, which receives the result: out = b op a.
#include "qv_average_kernels.h"
#include "qv_pair_kernels.h"
#include "qv_pair_ops.h"
#include "kernels/pair_loop.hpp"
#include "ops/frame.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

using P = qvip8pairfunc;
using T3 = qvip8triplefunc;
template <typename F>
P pp(F f) { return fn_cast<P>(f); }
template <typename F>
T3 tp(F f) { return fn_cast<T3>(f); }


// n real parameters of a real image's kernel: finite numbers, and finite as
// floats where the kernel (t = 3) takes them as floats.
bool real_parameters(const double *v, int n, int t)
{
    for (int i = 0; i < n; ++i)
        if (!kernel_reals(t == 3, v[i])) return false;
    return true;
}

// {max} of an integer image's bits in use, as the int32 the kernels read.
i32 max_block(const qvimage *img) { return static_cast<i32>(max_of_image(img)); }

// {high, low} of a real destination in the element type of the kernels.
struct real_bounds {
    float f[2];
    double d[2];
    explicit real_bounds(const qvimage *out)
    {
        d[0] = out->data.place.maximum;
        d[1] = out->data.use.minimum;
        f[0] = out->data.place.maximum;
        f[1] = out->data.use.minimum;
    }
    void *for_type(int t) { return t == 4 ? static_cast<void *>(d) : static_cast<void *>(f); }
};

// One pair walk of the exact type of a over its pixies.
int run_pair(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, P k, void *data, int t, bool single = false)
{
    return qvip8run1by2(ab, a, b, out, k, k, data, QVIP8_PIXIES | type_flag[t], 0, a->data.pixies, 0, 0,
                        single ? 1 : 0);
}

// Common start: abort protocol, then the images.
#define QV_PAIR_START(ab, a, b, out)                                                                            \
    QV_ABORT_START(ab);                                                                                         \
    if (!(a) || !(b) || !(out)) return QV_EARG

// A plain per-type operation: kernels per row, null where the type is not served.
int plain(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, const P (&k)[5])
{
    QV_PAIR_START(ab, a, b, out);
    const int t = type_index(a);
    if (t < 0 || !k[t]) return QV_ETYPE;
    i32 mx = t <= 2 ? max_block(a) : 0;
    return run_pair(ab, a, b, out, k[t], &mx, t);
}

#define QV_ROW5(name) {pp(npfpix1_##name), pp(npfpix2_##name), pp(npfpix4_##name), pp(npfpixf_##name), pp(npfpixd_##name)}
#define QV_ROW3(name) {pp(npfpix1_##name), pp(npfpix2_##name), pp(npfpix4_##name), nullptr, nullptr}

// Widening additions: a narrower a summed into b and out of a wider type.
P widening_kernel(const qvimage *a, const qvimage *b, u32 *flags)
{
    const int ta = a->data.pixtype & 0xFF, tb = b->data.pixtype & 0xFF;
    *flags = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_ANYTYPE | QVIP8_ANYBITS;
    if (ta == QVIM_UINT8 && tb == QVIM_UINT16) return pp(npfpix12_pairadd);
    if (ta == QVIM_UINT8 && tb == QVIM_UINT32) return pp(npfpix14_pairadd);
    if (ta == QVIM_UINT16 && tb == QVIM_UINT32) return pp(npfpix24_pairadd);
    *flags = QVIP8_FLOAT | QVIP8_DOUBLE | QVIP8_ANYTYPE | QVIP8_ANYBITS;
    if (ta == QVIM_FLOAT && tb == QVIM_DOUBLE) return pp(npfpixfd_pairadd);
    return nullptr;
}

}  // namespace

QV_EXPORT int qvip8_pairadd(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int mode)
{
    QV_PAIR_START(ab, a, b, out);
    const int m = mode & 0xFF;
    const bool single = (mode & QVIP8_PAIR_SINGLE) != 0;
    if (m != QVIP8_PAIRADD_WRAP && m != QVIP8_PAIRADD_BOUNDED) return QV_EARG;
    if (m == QVIP8_PAIRADD_WRAP && (a->data.pixtype & 0xFF) != (b->data.pixtype & 0xFF) &&
        (b->data.pixtype & 0xFF) == (out->data.pixtype & 0xFF)) {
        u32 flags = 0;
        if (P k = widening_kernel(a, b, &flags))
            return qvip8run1by2(ab, a, b, out, k, k, nullptr, flags, 0, 1, 0, 0, single ? 1 : 0);
    }
    const int t = type_index(a);
    if (t < 0) return QV_ETYPE;
    if (m == QVIP8_PAIRADD_WRAP) {
        const P k[5] = QV_ROW5(pairadd);
        return run_pair(ab, a, b, out, k[t], nullptr, t, single);
    }
    if (t >= 3) {
        real_bounds rb(out);
        P k = t == 3 ? pp(npfpixf_pairaddb) : pp(npfpixd_pairaddb);
        return run_pair(ab, a, b, out, k, rb.for_type(t), t, single);
    }
    const u32 bits = used_bits(a);
    i32 mx = max_block(a);
    P k = t == 0 ? (bits == 8 ? pp(npfpix1_pairaddb255) : pp(npfpix1_pairaddb))
        : t == 1 ? (bits == 16 ? pp(npfpix2_pairaddbffff) : pp(npfpix2_pairaddb))
                 : pp(npfpix4_pairaddb);
    return run_pair(ab, a, b, out, k, &mx, t, single);
}

QV_EXPORT int qvip8_pairsub(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int mode)
{
    QV_PAIR_START(ab, a, b, out);
    // Block of the integer kernels: none, {half} or {max}.
    enum { none, half, max };
    struct row {
        int mode;
        P k[5];
        int block;
    };
    const row rows[] = {
        {1, QV_ROW5(pairsub), none},     {2, QV_ROW5(pairsubb), none},     {3, QV_ROW5(pairsuba), none},
        {4, QV_ROW5(pairsubc), half},    {5, QV_ROW5(pairsub1), none},     {6, QV_ROW5(pairsubb1), none},
        {7, QV_ROW5(pairsuba1), none},   {8, QV_ROW5(pairsubc1), half},    {9, QV_ROW5(pairsube), max},
        {10, QV_ROW5(pairsubf), max},    {11, QV_ROW5(pairsube1), max},    {12, QV_ROW5(pairsubf1), max},
        {100, QV_ROW5(pairsubd), max},   {101, QV_ROW5(pairsubd1), max},   {102, QV_ROW5(pairsubd2), max},
    };
    const int m = mode & 0xFF;
    const row *r = nullptr;
    for (const row &x : rows)
        if (x.mode == m) r = &x;
    if (!r) return QV_EARG;
    const int t = type_index(a);
    if (t < 0) return QV_ETYPE;
    const bool single = (mode & QVIP8_PAIR_SINGLE) != 0;
    if (t >= 3) {
        real_bounds rb(out);
        return run_pair(ab, a, b, out, r->k[t], rb.for_type(t), t, single);
    }
    const u32 bits = used_bits(a);
    i32 blk = r->block == half ? static_cast<i32>(bits == 0 ? 0u : bits >= 33 ? 0u : u32{1} << (bits - 1))
                               : max_block(a);
    return run_pair(ab, a, b, out, r->k[t], &blk, t, single);
}

QV_EXPORT int qvip8_pairave(qvabort *ab, qvimage *a, qvimage *b, qvimage *out)
{
    const P k[5] = QV_ROW5(pairave);
    return plain(ab, a, b, out, k);
}
QV_EXPORT int qvip8_pairxor(qvabort *ab, qvimage *a, qvimage *b, qvimage *out)
{
    const P k[5] = QV_ROW3(pairxor);
    return plain(ab, a, b, out, k);
}
QV_EXPORT int qvip8_pairand(qvabort *ab, qvimage *a, qvimage *b, qvimage *out)
{
    const P k[5] = QV_ROW3(pairand);
    return plain(ab, a, b, out, k);
}
QV_EXPORT int qvip8_pairor(qvabort *ab, qvimage *a, qvimage *b, qvimage *out)
{
    const P k[5] = QV_ROW3(pairor);
    return plain(ab, a, b, out, k);
}
QV_EXPORT int qvip8_pairmax(qvabort *ab, qvimage *a, qvimage *b, qvimage *out)
{
    const P k[5] = QV_ROW5(pairmax);
    return plain(ab, a, b, out, k);
}
QV_EXPORT int qvip8_pairmin(qvabort *ab, qvimage *a, qvimage *b, qvimage *out)
{
    const P k[5] = QV_ROW5(pairmin);
    return plain(ab, a, b, out, k);
}

namespace {

// The narrow one-pixie operations: uint8 and uint16 only (flags 0x3).
int narrow(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, P k1, P k2, void *data)
{
    QV_PAIR_START(ab, a, b, out);
    const int t = type_index(a);
    if (t != 0 && t != 1) return QV_ETYPE;
    return qvip8run1by2(ab, a, b, out, t == 0 ? k1 : k2, t == 0 ? k1 : k2, data, QVIP8_UINT8 | QVIP8_UINT16, 0, 1,
                        0, 0, 0);
}

}  // namespace

QV_EXPORT int qvip8_pairinsdiff(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, uint32_t tol)
{
    i32 blk = static_cast<i32>(tol);
    return narrow(ab, a, b, out, pp(npfpix1_pairinsdiff), pp(npfpix2_pairinsdiff), &blk);
}

QV_EXPORT int qvip8_pairinsert(qvabort *ab, qvimage *a, qvimage *b, qvimage *out)
{
    return narrow(ab, a, b, out, pp(npfpix1_pairinsert), pp(npfpix2_pairinsert), nullptr);
}

QV_EXPORT int qvip8_pairprod(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int, const int32_t coef[5])
{
    QV_PAIR_START(ab, a, b, out);
    if (!coef) return QV_EARG;
    const P k[5] = QV_ROW3(pairprod);
    const int t = type_index(a);
    if (t < 0 || !k[t]) return QV_ETYPE;
    i32 blk[6] = {coef[0], coef[1], coef[2], coef[3], coef[4], max_block(a)};
    if (!reference_switch(kDivideReference)) {
        // The division by the call's divisor in its multiply-high form.
        prod_block pb(blk, t == 0 ? 0xFFu : t == 1 ? 0xFFFFu : 0xFFFFFFFFu);
        return run_pair(ab, a, b, out, prod_kernel(t), &pb, t);
    }
    return run_pair(ab, a, b, out, k[t], blk, t);
}

QV_EXPORT int qvip8_pairratio(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int, const int32_t coef[4])
{
    QV_PAIR_START(ab, a, b, out);
    if (!coef) return QV_EARG;
    const P k[5] = QV_ROW3(pairratio);
    const int t = type_index(a);
    if (t < 0 || !k[t]) return QV_ETYPE;
    i32 blk[5] = {coef[0], coef[1], coef[2], coef[3], max_block(a)};
    if (t <= 1 && !reference_switch(kDivideReference)) {
        // The 32-bit quotients as real quotients, which vectorise; for 8-bit
        // images of at least as many pixels as pairs of values whose quotients
        // need doubles, once per pair into a table (without its memory,
        // directly). Float quotients go eight or more to a vector division,
        // quicker than a table's lookup of one element at a time.
        const bool single = ratio_in_float(blk, t == 0 ? 0xFFu : 0xFFFFu);
        const u64 pixels = static_cast<u64>(i64{a->window.se.x} - a->window.nw.x) *
                           static_cast<u64>(i64{a->window.se.y} - a->window.nw.y) * static_cast<u64>(a->data.pixies);
        if (t == 0 && !single && pixels >= 65536) {
            block<u8> table(65536);
            if (table) {
                fill_ratio_table(blk, single, table.get());
                return run_pair(ab, a, b, out, ratio_table_kernel(), table.get(), t);
            }
        }
        return run_pair(ab, a, b, out, ratio_kernel(t, single), blk, t);
    }
    return run_pair(ab, a, b, out, k[t], blk, t);
}

namespace {

// Real product and ratio: n coefficients, then the destination's high and low,
// in the element type of the kernel.
int real_coef(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, const double *coef, int n, P kf, P kd)
{
    QV_PAIR_START(ab, a, b, out);
    if (!coef) return QV_EARG;
    const int t = type_index(a);
    if (t != 3 && t != 4) return QV_ETYPE;
    if (!real_parameters(coef, n, t)) return QV_EARG;
    double d[7];
    float f[7];
    for (int i = 0; i < n; ++i) d[i] = coef[i];
    d[n] = out->data.place.maximum;
    d[n + 1] = out->data.use.minimum;
    for (int i = 0; i < n + 2; ++i) f[i] = static_cast<float>(d[i]);
    return run_pair(ab, a, b, out, t == 3 ? kf : kd, t == 3 ? static_cast<void *>(f) : static_cast<void *>(d), t);
}

}  // namespace

QV_EXPORT int qvipf_pairprod(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int, const double coef[5])
{
    return real_coef(ab, a, b, out, coef, 5, pp(npfpixf_pairprodb), pp(npfpixd_pairprodb));
}

QV_EXPORT int qvipf_pairratio(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int, const double coef[4])
{
    return real_coef(ab, a, b, out, coef, 4, pp(npfpixf_pairratiob), pp(npfpixd_pairratiob));
}

QV_EXPORT int qvip8_pairoverlay(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int, const int32_t *key)
{
    QV_PAIR_START(ab, a, b, out);
    if (!key) return QV_EARG;
    const int t = type_index(a);
    if (t != 0 && t != 1) return QV_ETYPE;
    const int p = a->data.pixies;
    if (p <= 0) return QV_EARG;
    block<i32> blk(static_cast<size_t>(p) + 1);
    if (!blk) return QV_ENOMEM;
    bool any = false;
    blk.get()[0] = p;
    for (int i = 0; i < p; ++i) {
        blk.get()[i + 1] = key[i];
        any = any || key[i] != 0;
    }
    P k = any ? (t == 0 ? pp(npfpix1_pairoverlay) : pp(npfpix2_pairoverlay))
              : (t == 0 ? pp(npfpix1_pairoverlaz) : pp(npfpix2_pairoverlaz));
    return run_pair(ab, a, b, out, k, blk.get(), t);
}

QV_EXPORT int qvipf_pairoverlay(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int, const double *key)
{
    QV_PAIR_START(ab, a, b, out);
    if (!key) return QV_EARG;
    const int t = type_index(a);
    if (t != 3 && t != 4) return QV_ETYPE;
    const int p = a->data.pixies;
    if (p <= 0 || p > 8 || !real_parameters(key, p, t)) return QV_EARG;
    // The count is a real number for both real kernels, as they read it.
    double d[9];
    float f[9];
    bool any = false;
    d[0] = p;
    for (int i = 0; i < p; ++i) {
        d[i + 1] = key[i];
        any = any || key[i] != 0;
    }
    for (int i = 0; i <= p; ++i) f[i] = static_cast<float>(d[i]);
    P k = t == 3 ? (any ? pp(npfpixf_pairoverlay) : pp(npfpixf_pairoverlaz))
                 : (any ? pp(npfpixd_pairoverlay) : pp(npfpixd_pairoverlaz));
    return run_pair(ab, a, b, out, k, t == 3 ? static_cast<void *>(f) : static_cast<void *>(d), t);
}

namespace {

// A triplet walk: line1, line2 and the result line3 go to the kernel; the
// result goes to out.
int run_triple(qvabort *ab, qvimage *l1, qvimage *l2, qvimage *l3, qvimage *out, T3 k, void *data, u32 flags,
               int npix)
{
    return qvip8run1by3(ab, l1, l2, l3, out, k, k, data, flags, 0, npix);
}

}  // namespace

QV_EXPORT int qvip8_pairblend(qvabort *ab, qvimage *src, qvimage *alpha, qvimage *dstin, qvimage *out, int)
{
    QV_ABORT_START(ab);
    if (!src || !alpha || !dstin || !out) return QV_EARG;
    const int t = type_index(src);
    if (t != 0 && t != 1) return QV_ETYPE;
    u32 blk[1] = {static_cast<u32>(max_block(src))};
    return run_triple(ab, alpha, src, dstin, out, t == 0 ? tp(npfpix1_pairblend) : tp(npfpix2_pairblend), blk,
                      QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16, alpha->data.pixies);
}

QV_EXPORT int qvip8_tripletnormalize(qvabort *ab, qvimage *low, qvimage *high, qvimage *src, qvimage *out,
                                     uint32_t scale)
{
    QV_ABORT_START(ab);
    if (!low || !high || !src || !out) return QV_EARG;
    const int t = type_index(low);
    if (t != 0 && t != 1) return QV_ETYPE;
    u32 blk[2] = {static_cast<u32>(max_block(low)), scale};
    return run_triple(ab, low, high, src, out, t == 0 ? tp(npfpix1_tripletnorm) : tp(npfpix2_tripletnorm), blk,
                      QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16, high->data.pixies);
}

QV_EXPORT int qvip8_tripletandmaskor(qvabort *ab, qvimage *src, qvimage *mask, qvimage *dstin, qvimage *out)
{
    QV_ABORT_START(ab);
    if (!src || !mask || !dstin || !out) return QV_EARG;
    const int t = type_index(src);
    if (t < 0 || t > 2) return QV_ETYPE;
    const T3 k[3] = {tp(npfpix1_pairpaste), tp(npfpix2_pairpaste), tp(npfpix4_pairpaste)};
    return run_triple(ab, mask, src, dstin, out, k[t], nullptr, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32,
                      mask->data.pixies);
}
