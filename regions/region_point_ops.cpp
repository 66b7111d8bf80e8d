// Point operations, set and copy inside regions. Each picks its kernel as the
// image operation of the same name does (the selection is shared with it) and
// walks the runs of the regions through the region frame. With no shape on
// either side the image operation itself does the work: its window is the
// region.
#include <cstring>
#include <utility>

#include "qv_copy_ops.h"
#include "qv_element_inplace.h"
#include "qv_point_ops.h"
#include "qv_region_ops.h"
#include "ops/point_select.hpp"
#include "primitives/memory.hpp"
#include "regions/region_internal.hpp"

using namespace qv;
using namespace qv::frame;
using namespace qv::frame::select;
using namespace qv::region;

namespace {

// Both regions present and neither with a shape: the image twin serves.
inline bool plain(const qvimregion *src, const qvimregion *dst)
{
    // Null is tested before has_shape, so a missing region gives false here and falls through to
    // the caller's own argument check. A shape on just one side is enough to send the call through
    // the frame.
    return src && dst && !has_shape(src) && !has_shape(dst);
}

// One kernel per type over all pixies of the source; the masked two-buffer
// kernel of `op` / `rop` (values as they are) where the type has one.
int direct(qvabort *ab, qvimregion *src, qvimregion *dst, const K (&k)[5], const void *parms,
           const point_op *op = nullptr, const real_op *rop = nullptr)
{
    // Reads the source without a null test, so callers must have checked both regions first. The
    // index runs 0 to 2 for 8, 16 and 32-bit integers, 3 for float and 4 for double.
    const int t = type_index(&src->image);
    // The negative index has to be caught before k[t] is read. An empty slot and a nop slot both
    // mean that the operation has no kernel for this type.
    if (t < 0 || !k[t] || k[t] == nop) return QV_ETYPE;
    point_kernels pk;
    pk.fk = pk.nk = k[t];
    // The two tests on t cannot both hold, so at most one of them sets pk.two: op counts only for
    // integer types and rop only for real ones.
    if (op && t <= 2) pk.two = masked_point_kernel(*op, t);
    if (rop && t >= 3) pk.two = real_point_kernel(*rop, t == 4);
    return region_point_walk(ab, src, dst, pk, const_cast<void *>(parms), 0x80000u | type_flag[t], 0,
                             all_pixies_of(&src->image), 0, 0);
}

// `direct` over one source and destination, for the preparations shared with
// the image operations.
auto direct_on(qvabort *ab, qvimregion *src, qvimregion *dst)
{
    // The capture is by value because the lambda outlives this function's parameters. It holds
    // just the three pointers, so the regions must still exist when it is called; the kernels and
    // parameters are used only during the call.
    return [=](const K (&k)[5], const void *parms, const point_op *op, const real_op *rop) {
        return direct(ab, src, dst, k, parms, op, rop);
    };
}

// The masked kernel over the values cut to their bits: what a look-up table
// of the kernel gives, without building it.
int table_equivalent(qvabort *ab, qvimregion *src, qvimregion *dst, int t, K fk, masked_point_fn mk,
                     const void *parms)
{
    // t must be 0, 1 or 2, as the callers ensure. Example: 12-bit values in a 16-bit type make
    // masked true, so the mask is that of 12 bits, QVIP8_CONSTANTS is set and 12 goes to the walk.
    // With 16 bits the mask is all ones and 0 is passed.
    const u32 bits = bits_of(&src->image);
    const bool masked = bits < static_cast<u32>(element_bits[t]);
    point_kernels pk;
    pk.fk = pk.nk = fk;
    pk.two = mk;
    pk.mask = masked ? max_of_bits(bits) : 0xFFFFFFFFu;
    return region_point_walk(ab, src, dst, pk, const_cast<void *>(parms),
                             0x80000u | type_flag[t] | (masked ? QVIP8_CONSTANTS : 0u), 0,
                             all_pixies_of(&src->image), masked ? static_cast<int>(bits) : 0, 0);
}

// T is the pixel type of both the image and the table. xlat serves when the values fill the whole
// element, xlats when they have fewer bits and must be limited before they index the table.
template <typename T, typename F>
int map_with_table(qvabort *ab, qvimregion *src, qvimregion *dst, const T *table, size_t len, u32 type, F xlat,
                   F xlats)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !table) return QV_EARG;
    // The low byte of pixtype must equal the one type the entry point asks for; there is no
    // conversion between table width and pixel width.
    if (static_cast<u32>(src->image.data.pixtype & 0xFF) != type) return QV_ETYPE;
    u32 bits = bits_of(&src->image);
    const u32 ebits = 8 * sizeof(T);
    // A depth recorded as larger than the element is cut to the element, since a pixel cannot hold
    // more. This also keeps the shift in the length check at 32 or less.
    if (bits > ebits) bits = ebits;
    // The table needs an entry for each value the bits can express, otherwise a pixel could index
    // past its end. A 10-bit image needs 1024 entries; a longer table is accepted and its tail is
    // not needed.
    if (static_cast<unsigned long long>(len) < (1ull << bits)) return QV_EARG;
    const u32 flag = type == QVIM_UINT8 ? 0x1 : type == QVIM_UINT16 ? 0x2 : 0x4;
    const bool full = bits == ebits;
    // Named k and not pk, because a local pk would hide the function pk() that the next line
    // calls.
    point_kernels k;
    k.fk = k.nk = full ? pk(xlat) : pk(xlats);
    k.two = masked_xlat_kernel(sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2);
    k.mask = full ? 0xFFFFFFFFu : max_of_bits(bits);
    // When the image is not full, the extra flag and the bit count go together; a full image
    // passes neither. The const_cast only fits the walk's parameter type.
    return region_point_walk(ab, src, dst, k, const_cast<T *>(table), (full ? 0x80000u : 0x4080000u) | flag, 0,
                             all_pixies_of(&src->image), full ? 0 : static_cast<int>(bits), 0);
}

// Lets the kernel work on a line holding every possible value once, then maps the image through
// the result. *done tells the caller whether the return value is final: false means no table was
// made and the pixels must be processed another way.
template <typename T>
int table_run(qvabort *ab, qvimregion *src, qvimregion *dst, K kernel, const void *parms, bool *done)
{
    *done = false;
    const u32 bits = bits_of(&src->image);
    // Shifting a 64-bit one by 64 or more is undefined, so such depths leave before the shift.
    if (bits >= 64) return 0;
    const u64 n = u64{1} << bits;
    // Keeps n times the entry size within size_t, which matters where size_t has 32 bits.
    if (n > SIZE_MAX / sizeof(T)) return 0;
    block<T> table(static_cast<size_t>(n));
    // Running out of memory is not an error here. *done is still false, so run falls back to the
    // frame, which needs no table.
    if (!table) return 0;
    *done = true;
    // *done is already true, so run returns this error instead of trying the frame.
    if (kernel == nop) return QV_ETYPE;
    // Identity fill: entry v holds v, so 8 bits give 0 to 255. The counter is 64 bits wide because
    // with 32-bit values n is 2^32, which a 32-bit counter would never reach.
    for (u64 i = 0; i < n; ++i) table.get()[i] = static_cast<T>(i);
    // The kernel overwrites the table in place, treating it as a line of n pixels. Afterwards
    // entry v holds the operation's result for v.
    kernel(table.get(), n, 0, 0, parms);
    // n is 2 to the power of the source's bits, so the table meets the length check of the mapping
    // function. The table is freed on return, after the mapping has finished.
    if constexpr (sizeof(T) == 1) return qvirp8_pixmap(ab, src, dst, table.get(), static_cast<size_t>(n));
    else if constexpr (sizeof(T) == 2) return qvirp8_pixmaps(ab, src, dst, table.get(), static_cast<size_t>(n));
    else return qvirp8_pixmapl(ab, src, dst, table.get(), static_cast<size_t>(n));
}

// The dispatcher: the look-up table where the source's image window holds at
// least twice as many pixels as the bits have values (the masked kernel in
// its place where it has one), the frame otherwise.
int run(qvabort *ab, qvimregion *src, qvimregion *dst, const K (&k)[5], const void *parms, u32 flags,
        const point_op *op = nullptr, const real_op *rop = nullptr)
{
    // Several entry points pass their regions on untested and rely on this check.
    if (!src || !dst) return QV_EARG;
    const qvimage *si = &src->image;
    const int t = type_index(si);
    // The range test on t must stay ahead of k[t]. A nop slot gets no masked kernel, so an
    // unsupported type still ends in QV_ETYPE below.
    masked_point_fn mk = op && t >= 0 && t <= 2 && k[t] != nop ? masked_point_kernel(*op, t) : nullptr;
    if (rop && t >= 3 && k[t] != nop) mk = real_point_kernel(*rop, t == 4);
    // The shortcut is for integer types that flags names, and only when neither QVIP8_ANYTYPE nor
    // QVIP8_ANYBITS is set. Real types go straight on to the walk.
    if (t >= 0 && t <= 2 && !(flags & (QVIP8_ANYTYPE | QVIP8_ANYBITS)) && (flags & type_flag[t])) {
        // An operation with a masked kernel never builds a table. If a table would not pay, it
        // leaves this block and mk is used by the walk at the end, with the values as they are.
        if (mk) {
            if (table_pays(si, t)) return table_equivalent(ab, src, dst, t, k[t], mk, parms);
        } else if (table_pays(si, t)) {
            bool done = false;
            int r = t == 0   ? table_run<u8>(ab, src, dst, k[0], parms, &done)
                    : t == 1 ? table_run<u16>(ab, src, dst, k[1], parms, &done)
                             : table_run<u32>(ab, src, dst, k[2], parms, &done);
            // Errors found after the table was allocated are returned too. Only a table that could
            // not be made lets the code go on to the frame.
            if (done) return r;
        }
    }
    // Repeats the test made in direct, because types that skipped the table block have not been
    // checked yet.
    if (t < 0 || !k[t] || k[t] == nop) return QV_ETYPE;
    point_kernels pk;
    pk.fk = pk.nk = k[t];
    pk.two = mk;
    return region_point_walk(ab, src, dst, pk, const_cast<void *>(parms), flags | 0x80000u, 0, all_pixies_of(si), 0,
                             0);
}

// Reduces or combines the components of each pixel. The kernel table has one row per type and one
// column per component count.
int pixie_op(qvabort *ab, qvimregion *src, qvimregion *dst, const K (&k)[5][3])
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int p = src->image.data.pixies;
    // With a single component there is nothing to combine, so the call succeeds before any kernel
    // runs and before the type is looked at.
    if (p <= 1) return 0;
    if (p > 4) return QV_EPIXIES;
    const int t = type_index(&src->image);
    if (t < 0) return QV_ETYPE;
    // Columns stand for 2, 3 and 4 components, hence p - 2: a three-component image uses column 1.
    // The checks above keep the index within 0 to 2.
    return qvirp8_1byn(ab, src, dst, k[t][p - 2], k[t][p - 2], nullptr, qv::frame::any_type_pixies, 0, all_pixies_of(&src->image), 0,
                       0);
}

// run_shift receives the kernels, the operation and a callable that ends in direct, so the shared
// preparation runs over regions without knowing about them. The signed count is reinterpreted as
// unsigned: -1 becomes 0xFFFFFFFF.
int shift_op(qvabort *ab, qvimregion *src, qvimregion *dst, i32 k, const K (&kern)[5], point_op op)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    return run_shift(&src->image, static_cast<u32>(k), kern, op, direct_on(ab, src, dst));
}

// The operand travels as a one-word block on the stack, which is enough because the walk is done
// when direct returns.
int logic_op(qvabort *ab, qvimregion *src, qvimregion *dst, const K (&kern)[5], u32 k, point_op op)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const u32 parms[1] = {k};
    return direct(ab, src, dst, kern, parms, &op);
}

// Kernels that depend on the depth get two words, and the second is always the bit count. A
// rotation by 3 on 12-bit values passes {3, 12}; an operation without a count passes {12, 12}.
int bits_op(qvabort *ab, qvimregion *src, qvimregion *dst, const K (&kern)[5], u32 first, bool with_bits,
            point_op op)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const u32 bits = bits_of(&src->image);
    const u32 parms[2] = {with_bits ? first : bits, bits};
    return direct(ab, src, dst, kern, parms, &op);
}

}  // namespace

// The three mapping functions differ only in element type. A null region makes plain false, and
// map_with_table then returns QV_EARG; table_run also ends in these functions.
QV_EXPORT int qvirp8_pixmap(qvabort *ab, qvimregion *src, qvimregion *dst, const uint8_t *table, size_t n)
{
    if (plain(src, dst)) return qvip8_pixmap(ab, &src->image, &dst->image, table, n);
    return map_with_table<u8>(ab, src, dst, table, n, QVIM_UINT8, npfpix1_xlat, npfpix1_xlats);
}
QV_EXPORT int qvirp8_pixmaps(qvabort *ab, qvimregion *src, qvimregion *dst, const uint16_t *table, size_t n)
{
    if (plain(src, dst)) return qvip8_pixmaps(ab, &src->image, &dst->image, table, n);
    return map_with_table<u16>(ab, src, dst, table, n, QVIM_UINT16, npfpix2_xlat, npfpix2_xlats);
}
QV_EXPORT int qvirp8_pixmapl(qvabort *ab, qvimregion *src, qvimregion *dst, const uint32_t *table, size_t n)
{
    if (plain(src, dst)) return qvip8_pixmapl(ab, &src->image, &dst->image, table, n);
    return map_with_table<u32>(ab, src, dst, table, n, QVIM_UINT32, npfpix4_xlat, npfpix4_xlats);
}

QV_EXPORT int qvirp8_pixshr(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t k)
{
    if (plain(src, dst)) return qvip8_pixshr(ab, &src->image, &dst->image, static_cast<u32>(k));
    const K kern[5] = QV_K3(shr);
    return shift_op(ab, src, dst, k, kern, point_op::shr);
}
QV_EXPORT int qvirp8_pixshl(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t k)
{
    if (plain(src, dst)) return qvip8_pixshl(ab, &src->image, &dst->image, static_cast<u32>(k));
    const K kern[5] = QV_K3(shl);
    return shift_op(ab, src, dst, k, kern, point_op::shl);
}
// The count is handed on without being reduced to the depth; the kernel receives the depth beside
// it. A negative count arrives as its 32-bit unsigned pattern, the same on both paths.
QV_EXPORT int qvirp8_pixrotl(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t count)
{
    if (plain(src, dst)) return qvip8_pixrotl(ab, &src->image, &dst->image, static_cast<u32>(count));
    const K kern[5] = QV_K3(rotl);
    return bits_op(ab, src, dst, kern, static_cast<u32>(count), true, point_op::rotl);
}
QV_EXPORT int qvirp8_pixrotr(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t count)
{
    if (plain(src, dst)) return qvip8_pixrotr(ab, &src->image, &dst->image, static_cast<u32>(count));
    const K kern[5] = QV_K3(rotr);
    return bits_op(ab, src, dst, kern, static_cast<u32>(count), true, point_op::rotr);
}
QV_EXPORT int qvirp8_pixand(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t k)
{
    if (plain(src, dst)) return qvip8_pixand(ab, &src->image, &dst->image, k);
    const K kern[5] = QV_K3(and);
    return logic_op(ab, src, dst, kern, k, point_op::and_);
}
QV_EXPORT int qvirp8_pixor(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t k)
{
    if (plain(src, dst)) return qvip8_pixor(ab, &src->image, &dst->image, k);
    const K kern[5] = QV_K3(or);
    return logic_op(ab, src, dst, kern, k, point_op::or_);
}
QV_EXPORT int qvirp8_pixxor(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t k)
{
    if (plain(src, dst)) return qvip8_pixxor(ab, &src->image, &dst->image, k);
    const K kern[5] = QV_K3(xor);
    return logic_op(ab, src, dst, kern, k, point_op::xor_);
}

QV_EXPORT int qvirp8_pixneg(qvabort *ab, qvimregion *src, qvimregion *dst)
{
    if (plain(src, dst)) return qvip8_pixneg(ab, &src->image, &dst->image);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // direct_on takes the regions after the null check, since both run_neg's first argument and
    // direct dereference them.
    return run_neg(&src->image, direct_on(ab, src, dst));
}

QV_EXPORT int qvirp8_pixmsb(qvabort *ab, qvimregion *src, qvimregion *dst)
{
    if (plain(src, dst)) return qvip8_pixmsb(ab, &src->image, &dst->image);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    return run_msb(&src->image, direct_on(ab, src, dst));
}

QV_EXPORT int qvirp8_pixgraycode(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t encode)
{
    if (plain(src, dst)) return qvip8_pixgraycode(ab, &src->image, &dst->image, encode);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // Any non-zero encode counts as true; zero selects the other direction.
    return run_graycode(&src->image, encode != 0, direct_on(ab, src, dst));
}

QV_EXPORT int qvirp8_pixreverse(qvabort *ab, qvimregion *src, qvimregion *dst)
{
    if (plain(src, dst)) return qvip8_pixreverse(ab, &src->image, &dst->image);
    const K kern[5] = QV_K3(reverse);
    // Reversal has no count, so first is ignored and the bit count fills both parameter words.
    return bits_op(ab, src, dst, kern, 0, false, point_op::reverse);
}

// The component operations have no shortcut to an image twin; regions without a shape go through
// the frame as well.
QV_EXPORT int qvirp8_pixiemin(qvabort *ab, qvimregion *src, qvimregion *dst)
{
    const K k[5][3] = QV_PIXIE(minpixie);
    return pixie_op(ab, src, dst, k);
}
QV_EXPORT int qvirp8_pixiemax(qvabort *ab, qvimregion *src, qvimregion *dst)
{
    const K k[5][3] = QV_PIXIE(maxpixie);
    return pixie_op(ab, src, dst, k);
}
QV_EXPORT int qvirp8_pixieave(qvabort *ab, qvimregion *src, qvimregion *dst)
{
    const K k[5][3] = QV_PIXIE(avepixie);
    return pixie_op(ab, src, dst, k);
}

QV_EXPORT int qvirp8_pixiecopy(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t from, uint32_t mask)
{
    const K k[5] = QV_K5(cpypixie);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int p = src->image.data.pixies;
    // The unsigned comparison also rejects a negative index: -1 becomes 4294967295, which is not
    // below p. It comes before the mask test, so a bad index is reported even when nothing would
    // be copied.
    if (static_cast<u32>(from) >= static_cast<u32>(p)) return QV_EARG;
    // Bits for components the image does not have are dropped first. A mask made only of such bits
    // becomes zero and the call succeeds without running a kernel.
    mask &= all_pixies_of(&src->image);
    if (mask == 0 || p <= 1) return 0;
    const int t = type_index(&src->image);
    if (t < 0) return QV_ETYPE;
    // The kernel reads the block in this order: component count, source component, destination
    // mask.
    const i32 parms[3] = {p, from, static_cast<i32>(mask)};
    return qvirp8_1byn(ab, src, dst, k[t], k[t], const_cast<i32 *>(parms), qv::frame::any_type_pixies, 0, all_pixies_of(&src->image), 0,
                       0);
}

// ---- Through the dispatcher ------------------------------------------------------------

QV_EXPORT int qvirp8_pixthreshold(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t low, uint32_t high,
                                  uint32_t value)
{
    if (plain(src, dst)) return qvip8_pixthreshold(ab, &src->image, &dst->image, low, high, value);
    // Only the 8 and 16-bit slots hold kernels, matching the flags 0x3 below. Other types find nop
    // and run returns QV_ETYPE, as it returns QV_EARG for a null region.
    const K k[5] = {pk(npfpix1_threshold), pk(npfpix2_threshold), nop, nop, nop};
    QV_ABORT_START(ab);
    const u32 parms[3] = {low, high, value};
    const point_op op = point_op::threshold;
    return run(ab, src, dst, k, parms, 0x3, &op);
}

QV_EXPORT int qvirp8_pixthreshold2(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t low, uint32_t high,
                                   uint32_t in, uint32_t out)
{
    if (plain(src, dst)) return qvip8_pixthreshold2(ab, &src->image, &dst->image, low, high, in, out);
    const K k[5] = {pk(npfpix1_threshold2), pk(npfpix2_threshold2), nop, nop, nop};
    QV_ABORT_START(ab);
    const u32 parms[4] = {low, high, in, out};
    const point_op op = point_op::threshold2;
    return run(ab, src, dst, k, parms, 0x3, &op);
}

QV_EXPORT int qvirp8_pixcontrast(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t low, uint32_t high)
{
    if (plain(src, dst)) return qvip8_pixcontrast(ab, &src->image, &dst->image, low, high);
    const K stretch[5] = {pk(npfpix1_contrast), pk(npfpix2_contrast), nop, nop, nop};
    const K set[5] = {pk(npfpix1_set), pk(npfpix2_set), nop, nop, nop};
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const u32 mx = max_value(&src->image);
    // Equal limits leave no span to stretch, so every pixel is set to the maximum value instead.
    // The operation passed along must name the same job as the kernel table, because run may use
    // either.
    if (low == high) {
        const u32 parms[1] = {mx};
        const point_op op = point_op::set;
        return run(ab, src, dst, set, parms, 0x3, &op);
    }
    const u32 parms[3] = {low, high, mx};
    // No point_op is given for the stretch, so run has no masked kernel for it and builds a real
    // look-up table where one pays.
    return run(ab, src, dst, stretch, parms, 0x3);
}

QV_EXPORT int qvirpf_pixcontrast(qvabort *ab, qvimregion *src, qvimregion *dst, double low, double high)
{
    if (plain(src, dst)) return qvipf_pixcontrast(ab, &src->image, &dst->image, low, high);
    const K stretch[5] = {nop, nop, nop, pk(npfpixf_contrast), pk(npfpixd_contrast)};
    const K set[5] = {nop, nop, nop, pk(npfpixf_set), pk(npfpixd_set)};
    QV_ABORT_START(ab);
    // real_parameters reads the source image, so the null tests have to stand to its left.
    if (!src || !dst || !real_parameters(&src->image, low, high)) return QV_EARG;
    const real_contrast_block b(&src->image, low, high);
    const real_op rset = real_op::set, rstretch = real_op::contrast;
    // b.same selects both the kernel table and the real_op; the two must agree, since the walk is
    // given both. The parameter block lives inside b, which stays alive until run returns.
    return run(ab, src, dst, b.same ? set : stretch, b.of(&src->image), 0x30, nullptr, b.same ? &rset : &rstretch);
}

QV_EXPORT int qvirp8_pixcontrastpivot(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t p2, double gain)
{
    if (plain(src, dst)) return qvip8_pixcontrastpivot(ab, &src->image, &dst->image, p2, gain);
    const K k[5] = {pk(npfpix1_contrastpivot), pk(npfpix2_contrastpivot), nop, nop, nop};
    QV_ABORT_START(ab);
    if (!src || !dst || !all_finite(gain)) return QV_EARG;
    // The pivot is given in half steps so that it can lie between two values: p2 = 255 means
    // 127.5. The block holds the lower limit, the upper limit, the pivot and the gain.
    const double parms[4] = {0.0, static_cast<double>(max_value(&src->image)), p2 * 0.5, gain};
    return run(ab, src, dst, k, parms, 0x3);
}

QV_EXPORT int qvirp8_pixgamma(qvabort *ab, qvimregion *src, qvimregion *dst, double gamma)
{
    if (plain(src, dst)) return qvip8_pixgamma(ab, &src->image, &dst->image, gamma);
    const K k[5] = {pk(npfpix1_gamma), pk(npfpix2_gamma), nop, nop, nop};
    QV_ABORT_START(ab);
    if (!src || !dst || !gamma_usable(gamma)) return QV_EARG;
    // Gamma is passed as whole thousandths, cut and not rounded: 1.5 becomes 1500 and 0.4567
    // becomes 456. gamma_usable must come first, as converting a double outside the int range is
    // undefined.
    const u32 parms[2] = {static_cast<u32>(static_cast<i32>(gamma * 1000.0)), max_value(&src->image)};
    return run(ab, src, dst, k, parms, 0x3);
}

QV_EXPORT int qvirp8_pixscale(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t num, uint32_t den)
{
    if (plain(src, dst)) return qvip8_pixscale(ab, &src->image, &dst->image, num, den);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // A zero divisor is refused rather than divided by.
    if (den == 0) return QV_EARG;
    // The 32-bit product holds every source value times num.
    const bool wide = u64{num} * max_value(&src->image) > 0xFFFFFFFFull;
    // For 16-bit data with maximum 65535, num = 65537 gives exactly 0xFFFFFFFF and keeps the
    // 32-bit kernel, while 65538 needs the wide one. The test multiplies in 64 bits so that it
    // cannot wrap itself. 32-bit sources use the wide kernel regardless of num.
    const K k[5] = {wide ? pk(npfpix1_mull) : pk(npfpix1_mul), wide ? pk(npfpix2_mull) : pk(npfpix2_mul),
                    pk(npfpix4_mull), nop, nop};
    // The limit is taken from the destination, not the source, because the two may differ in
    // depth.
    const u32 parms[3] = {num, den, max_value(&dst->image)};
    // The low bits name the types the call accepts: 4 for 32-bit sources, 3 for 8 and 16-bit ones.
    // run tests them against the source type before it considers a table.
    const u32 flags = type_index(&src->image) == 2 ? 0x404 : 0x403;
    return run(ab, src, dst, k, parms, flags);
}

QV_EXPORT int qvirp8_pixadd(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t k, int32_t mode)
{
    if (plain(src, dst)) return qvip8_pixadd(ab, &src->image, &dst->image, k, mode);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const u32 bits = bits_of(&src->image);
    // Slots that no branch below fills stay nop, so 32-bit and real images end in QV_ETYPE.
    K kern[5] = {nop, nop, nop, nop, nop};
    // A negative k keeps its two's complement pattern, which works for modulo addition: 5 +
    // 0xFFFFFFFF wraps to 4, the same as 5 - 1.
    u32 parms[2] = {static_cast<u32>(k), max_value(&src->image)};
    point_op op;
    // Mode 2 is the bounded form and any other mode is modulo. Each branch sets the kernels and op
    // together, so the masked kernel does the same job as the plain one.
    if (mode != 2) {
        kern[0] = pk(npfpix1_addmodulo);
        kern[1] = pk(npfpix2_addmodulo);
        op = point_op::addmodulo;
    } else if (k < 0) {
        kern[0] = pk(npfpix1_subbound0);
        kern[1] = pk(npfpix2_subbound0);
        // Negated in 64 bits because the lowest int32 has no positive counterpart; it becomes
        // 2147483648, which fits the unsigned word.
        parms[0] = static_cast<u32>(-static_cast<i64>(k));
        op = point_op::subbound0;
    } else {
        const int t = type_index(&src->image);
        // True when the values fill their element, so that the kernels with a fixed limit of 255
        // or 0xFFFF apply. 12-bit values in a 16-bit image take addbound, which gets its limit
        // from parms[1].
        const bool full = (t == 0 && bits == 8) || (t == 1 && bits == 16);
        kern[0] = full ? pk(npfpix1_addbound255) : pk(npfpix1_addbound);
        kern[1] = full ? pk(npfpix2_addboundffff) : pk(npfpix2_addbound);
        op = full ? point_op::addbound_full : point_op::addbound;
    }
    const K(&kr)[5] = kern;
    return run(ab, src, dst, kr, parms, 0x3, &op);
}

namespace {
// Shared end of the real scale and add functions. The caller must have checked both regions, since
// the source is read at once. kf, kd and rop must describe the same operation.
int real_run(qvabort *ab, qvimregion *src, qvimregion *dst, K kf, K kd, real_op rop, double k)
{
    if (!real_parameters(&src->image, k)) return QV_EARG;
    const K kern[5] = {nop, nop, nop, kf, kd};
    const qvimage *si = &src->image;
    const int t = type_index(si);
    // The parameter block is built in the pixel's own precision: the double kernel gets doubles,
    // the float kernel floats. Both hold minimum, maximum and k in that order, so the unbounded
    // kernels receive the limits as well.
    if (t == 4) {
        const double parms[3] = {si->data.use.minimum, si->data.place.maximum, k};
        return run(ab, src, dst, kern, parms, 0x20, nullptr, &rop);
    }
    // Everything but double comes here. An integer image that gets past real_parameters finds a
    // nop slot in run and gets QV_ETYPE.
    const float parms[3] = {si->data.use.minimum, si->data.place.maximum, static_cast<float>(k)};
    return run(ab, src, dst, kern, parms, 0x10, nullptr, &rop);
}
}  // namespace

QV_EXPORT int qvirpf_pixscale(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t bound, double k)
{
    if (plain(src, dst)) return qvipf_pixscale(ab, &src->image, &dst->image, bound, k);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (bound)
        return real_run(ab, src, dst, pk(npfpixf_scalebound), pk(npfpixd_scalebound), real_op::scalebound, k);
    return real_run(ab, src, dst, pk(npfpixf_scalenobound), pk(npfpixd_scalenobound), real_op::scalenobound, k);
}

QV_EXPORT int qvirpf_pixadd(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t bound, double k)
{
    if (plain(src, dst)) return qvipf_pixadd(ab, &src->image, &dst->image, bound, k);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // The sign is moved into the choice of kernel, so the amount handed on is not negative: k =
    // -0.25 with bound set runs subbound with 0.25.
    if (k >= 0) {
        if (bound) return real_run(ab, src, dst, pk(npfpixf_addbound), pk(npfpixd_addbound), real_op::addbound, k);
        return real_run(ab, src, dst, pk(npfpixf_addnobound), pk(npfpixd_addnobound), real_op::addnobound, k);
    }
    if (bound) return real_run(ab, src, dst, pk(npfpixf_subbound), pk(npfpixd_subbound), real_op::subbound, -k);
    return real_run(ab, src, dst, pk(npfpixf_subnobound), pk(npfpixd_subnobound), real_op::subnobound, -k);
}

QV_EXPORT int qvirp8_pixthreshold3(qvabort *ab, qvimregion *src, qvimregion *dst, const uint32_t *low,
                                   const uint32_t *high, const uint32_t *in, const uint32_t *out)
{
    if (plain(src, dst)) return qvip8_pixthreshold3(ab, &src->image, &dst->image, low, high, in, out);
    QV_ABORT_START(ab);
    // Either in or out may be missing, but not both.
    if (!src || !dst || !low || !high || (!in && !out)) return QV_EARG;
    // The form says which replacement values exist: 0 for both, 1 for in alone, 2 for out alone.
    // It is the last index of the kernel tables.
    const int form = in && out ? 0 : in ? 1 : 2;
    const int t = type_index(&src->image);
    const int sp = src->image.data.pixies;
    if (sp == 1) {
        if (t != 0 && t != 1) return QV_ETYPE;
        u32 lo = low[0], hi = high[0];
        int c = 0;
        // Reversed limits are put in order and remembered in c, which selects a different kernel.
        // low = 200 and high = 50 become lo = 50, hi = 200, c = 1.
        if (hi < lo) {
            std::swap(lo, hi);
            c = 1;
        }
        // A missing value is stored as 0 only to fill the block; the form has already picked a
        // kernel for that case.
        const i32 blk[4] = {static_cast<i32>(lo), static_cast<i32>(hi), static_cast<i32>(in ? in[0] : 0),
                            static_cast<i32>(out ? out[0] : 0)};
        // Where a look-up table would pay, the masked band kernel gives its
        // result directly.
        if (table_pays(&src->image, t))
            return table_equivalent(ab, src, dst, t, nop, masked_band_kernel(t, c != 0, form), blk);
        // Indexing by t is valid because types other than 0 and 1 were refused above. Both kernels
        // must be picked with the same c and form.
        const T1 k1 = one_in[t][c][form];
        const T2 k2 = one_two[t][c][form];
        return qvirp8_1byn2(ab, src, dst, k1, k2, k1, k2, const_cast<i32 *>(blk), qv::frame::small_integer_pixies, 0, 1);
    }
    if (sp != 3) return QV_EARG;
    // Four groups of three words: lower limits at 0, upper limits at 3, in values at 6, out values
    // at 9.
    i32 blk[12];
    int c = 0;
    for (int p = 0; p < 3; ++p) {
        u32 lo = low[p], hi = high[p];
        if (hi < lo) {
            std::swap(lo, hi);
            // Each component has its own bit, so c runs from 0 to 7 and picks one of eight
            // kernels. If only the middle component has reversed limits, c is 2.
            c |= 1 << p;
        }
        blk[p] = static_cast<i32>(lo);
        blk[3 + p] = static_cast<i32>(hi);
    }
    // From here the destination's component count decides: three give a result per component, one
    // gives a single result for the whole pixel, and other counts are refused.
    const int dp = dst->image.data.pixies;
    if (dp == 3) {
        for (int p = 0; p < 3; ++p) {
            blk[6 + p] = static_cast<i32>(in ? in[p] : 0);
            blk[9 + p] = static_cast<i32>(out ? out[p] : 0);
        }
        if (t != 0 && t != 1) return QV_ETYPE;
        const T1 k1 = three_in[t][c][form];
        const T2 k2 = three_two[t][c][form];
        return qvirp8_1byn2(ab, src, dst, k1, k2, k1, k2, blk, t == 0 ? 0x2080001 : 0x2080002, 0, 7);
    }
    if (dp == 1) {
        // The kernels for a single result are indexed by type and c without a form, so both values
        // are required. Only the first entry of each is read, and it is repeated in all three
        // places.
        if (!in || !out) return QV_EARG;
        for (int p = 0; p < 3; ++p) {
            blk[6 + p] = static_cast<i32>(in[0]);
            blk[9 + p] = static_cast<i32>(out[0]);
        }
        if (t != 0 && t != 1) return QV_ETYPE;
        const T1 k1 = fn_cast<T1>(npfpix0_i1nn_thresh);
        const T2 k2 = three_one[t][c];
        return qvirp8_1byn2(ab, src, dst, k1, k2, k1, k2, blk, t == 0 ? 0x2080081 : 0x2080082, 0, 7);
    }
    return QV_EARG;
}

QV_EXPORT int qvirp8_pixcontrastperc(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t lowpct,
                                     uint32_t highpct, uint32_t *low, uint32_t *high)
{
    QV_ABORT_START(ab);
    // pct has 101 entries, one for each percentage from 0 to 100, so this test also protects the
    // indexing further down.
    if (!src || !dst || lowpct > 100 || highpct > 100) return QV_EARG;
    // Bins beyond 2^30 are refused as in the image operation.
    const u32 bits = bits_of(&src->image);
    if (bits > 30) return QV_ETYPE;
    const size_t n = size_t{1} << bits;
    block<u32> bins(n);
    if (!bins) return QV_ENOMEM;
    stage(ab, 1, 2);
    // First of two passes: count the source pixels inside the region. The percentiles come from
    // these bins, 256 of them for an 8-bit image.
    int r = qvirp8_histab2(ab, src, bins.get(), static_cast<u32>(n));
    uint32_t pct[101];
    qvhiststat stat;
    // pct and stat are filled only when the histogram succeeded; the error return below comes
    // before anything reads them.
    if (r == 0) qvip8_histstat2f(&src->image, bins.get(), n, nullptr, nullptr, &stat, pct);
    // The bins are released before the second pass, which may allocate a table of its own, and on
    // the error path too.
    bins.reset();
    if (r != 0) return r;
    // The limits are delivered before the contrast runs, so the caller has them even if that step
    // fails. Either pointer may be null.
    if (low) *low = pct[lowpct];
    if (high) *high = pct[highpct];
    stage(ab, 2, 2);
    // If both percentages fall on the same value, the contrast function takes its equal-limits
    // branch and sets the pixels to the maximum.
    return qvirp8_pixcontrast(ab, src, dst, pct[lowpct], pct[highpct]);
}

// ---- Set and copy -----------------------------------------------------------------------

namespace {

// Carries the values through the frame to set3linefunc. One of the two pointers is null and
// pixtype decides which one is read, so the pair must match. The values are borrowed and must
// outlive the walk.
struct set3_block {
    const uint32_t *ivalues;
    const double *dvalues;
    i32 pixies;
    i32 pixtype;
};

// Component i of every pixel of the line becomes the i-th value.
void set3linefunc(void *line, uint64_t n, int32_t, int32_t, const void *data)
{
    const auto *b = static_cast<const set3_block *>(data);
    // Guards the division on the next line against a count below one.
    const i32 p = b->pixies < 1 ? 1 : b->pixies;
    // n counts components, not pixels: 12 components of a three-component image are 4 pixels.
    const size_t count = static_cast<size_t>(n / static_cast<u64>(p));
    // One pass per component, starting i elements into the line. The step is given in bytes, so
    // three 16-bit components are 6 bytes apart and the pass touches only its own component.
    for (i32 i = 0; i < p; ++i) {
        switch (b->pixtype) {
        case QVIM_UINT16: npfbix2_set(static_cast<u16 *>(line) + i, 2 * p, count, b->ivalues[i]); break;
        case QVIM_UINT32: npfbix4_set(static_cast<u32 *>(line) + i, 4 * p, count, b->ivalues[i]); break;
        case QVIM_FLOAT: npfbixf_set(static_cast<float *>(line) + i, 4 * p, count, b->dvalues[i]); break;
        case QVIM_DOUBLE: npfbixd_set(static_cast<double *>(line) + i, 8 * p, count, b->dvalues[i]); break;
        default: npfbix1_set(static_cast<u8 *>(line) + i, p, count, b->ivalues[i] & 0xFF); break;
        }
    }
}

int set3(qvabort *ab, qvimregion *region, const uint32_t *iv, const double *dv, u32 flags)
{
    set3_block b{iv, dv, region->image.data.pixies, static_cast<i32>(region->image.data.pixtype & 0xFF)};
    // The cast gives the line function the general kernel type; its parameters have to stay in
    // step with what the frame passes.
    const K k = fn_cast<K>(set3linefunc);
    // There is no source, and the kernel goes into the second slot only. b is on the stack, which
    // is enough because the call uses it before returning.
    return qvirp8_1byn(ab, nullptr, region, nullptr, k, &b, flags, 0, all_pixies_of(&region->image), 0, 0);
}

}  // namespace

QV_EXPORT int qvirp8_pixset(qvabort *ab, qvimregion *region, uint32_t value)
{
    // A null region skips the shortcut and is reported by the check below.
    if (region && !has_shape(region)) return qvip8_pixset(ab, &region->image, value);
    QV_ABORT_START(ab);
    if (!region) return QV_EARG;
    const int t = type_index(&region->image);
    if (t != 0 && t != 1) return QV_ETYPE;
    const u32 parms[1] = {value};
    point_kernels k;
    // The same kernel fills both slots, and the single value goes to all components of the pixels.
    // The walk gets no source region.
    k.fk = k.nk = t == 0 ? pk(npfpix1_set) : pk(npfpix2_set);
    return region_point_walk(ab, nullptr, region, k, const_cast<u32 *>(parms), t == 0 ? (QVIP8_UINT8 | QVIP8_PIXIES) : (QVIP8_UINT16 | QVIP8_PIXIES), 0,
                             all_pixies_of(&region->image), 0, 0);
}

QV_EXPORT int qvirp8_pixset3(qvabort *ab, qvimregion *region, const uint32_t *values)
{
    // values must hold one entry per component of the image. A null pointer avoids the shortcut
    // and returns QV_EARG below.
    if (region && values && !has_shape(region)) return qvip8_pixset3(ab, &region->image, values);
    QV_ABORT_START(ab);
    if (!region || !values) return QV_EARG;
    const int t = type_index(&region->image);
    if (t < 0 || t > 2) return QV_ETYPE;
    return set3(ab, region, values, nullptr, type_flag[t] | 0x80000u);
}

QV_EXPORT int qvirpf_pixset3(qvabort *ab, qvimregion *region, const double *values)
{
    if (region && values && !has_shape(region)) return qvipf_pixset3(ab, &region->image, values);
    QV_ABORT_START(ab);
    if (!region || !values) return QV_EARG;
    const int t = type_index(&region->image);
    if (t != 3 && t != 4) return QV_ETYPE;
    // All values are checked before the first pixel is written, so a refused value leaves the
    // region unchanged.
    for (int i = 0; i < region->image.data.pixies; ++i)
        if (!real_parameters(&region->image, values[i])) return QV_EARG;
    return set3(ab, region, nullptr, values, t == 3 ? 0x80030u : 0x80020u);
}

QV_EXPORT int qvirp8_copy(qvabort *ab, qvimregion *src, qvimregion *dst)
{
    if (plain(src, dst)) return qvip8_copy(ab, &src->image, &dst->image);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // Here nop is meant as a kernel: the values stay as they are and the frame carries them
    // across. It calls qvirp8_1byn itself because direct and run treat nop as an unsupported type.
    return qvirp8_1byn(ab, src, dst, nop, nop, nullptr, qv::frame::any_type_pixies, 0, all_pixies_of(&src->image), 0, 0);
}
