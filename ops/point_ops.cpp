// Point operations: each checks its arguments, picks the point kernel of the
// source's element type, fills a small parameter block and runs the line
// frame, directly or, for integer images with many pixels against their value
// range, as a look-up table computed once over all values.
#include <cstring>

#include "qv_copy_ops.h"
#include "qv_histogram_ops.h"
#include "qv_memory.h"
#include "qv_pixie_kernels.h"
#include "qv_point_kernels.h"
#include "qv_point_ops.h"
#include "qv_threshold_kernels.h"
#include "image/kernel_selection.hpp"
#include "image/memory_image.hpp"
#include "ops/frame.hpp"
#include "ops/pitched_rows.hpp"
#include "ops/point_select.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"

namespace qv::frame {
namespace {

using namespace select;

// A direct point operation: the kernel of the source's type over all pixies;
// with `op` (integer types) or `rop` (real types), its two-buffer kernel
// (mask all ones: values as they are) where the type has one.
int direct(qvabort *ab, qvimage *src, qvimage *dst, const K (&k)[5], const void *parms, const point_op *op = nullptr,
           const real_op *rop = nullptr)
{
    // The index t follows the element type: 0 to 2 are the integer types, 3 is float and 4 is
    // double. A negative t, a null kernel or nop ends the call with QV_ETYPE before the frame is
    // started, so dst is left untouched for a type the operation does not cover.
    int t = type_index(src);
    if (t < 0 || k[t] == nop || !k[t]) return QV_ETYPE;
    point_kernels pk;
    pk.fk = pk.nk = k[t];
    // op and rop are looked up only in their own half of the type range, so a caller may pass
    // either one without testing the source type. Where neither applies, pk.two keeps its default
    // and joinable is set from it, which leaves the line kernel k[t] to do the work.
    if (op && t <= 2) pk.two = masked_point_kernel(*op, t);
    if (rop && t >= 3) pk.two = real_point_kernel(*rop, t == 4);
    pk.joinable = pk.two != nullptr;
    return point_walk(ab, src, dst, pk, const_cast<void *>(parms), 0x80000u | type_flag[t], 0, all_pixies_of(src),
                      0, 0);
}

// `direct` over one source and destination, for the preparations shared with
// the region operations.
auto direct_on(qvabort *ab, qvimage *src, qvimage *dst)
{
    // The image pointers are captured by value, so the returned callable stays valid after
    // direct_on returns. The kernel array and parms are taken by reference or pointer at the call
    // itself and need to live only until that call ends.
    return [=](const K (&k)[5], const void *parms, const point_op *op, const real_op *rop) {
        return direct(ab, src, dst, k, parms, op, rop);
    };
}

// The direct road in place of the look-up table: the masked kernel over the
// values masked to the bits in use, which is what the table gives (entry
// v & mask), through the same frame call as the table's.
int table_equivalent(qvabort *ab, qvimage *src, qvimage *dst, int t, K fk, masked_point_fn mk, const void *parms)
{
    const u32 bits = bits_of(src);
    // For a 16-bit element with 12 bits in use, masked is true: the mask covers the low 12 bits,
    // the flag 0x4000000 is added and 12 is passed on as the bit count. With all 16 bits in use
    // the mask is all ones and the count is 0. The three must change together.
    const bool masked = bits < static_cast<u32>(element_bits[t]);
    point_kernels pk;
    // mk must not be null here: qvip8_pixthreshold3 passes nop as fk, so the two-buffer kernel is
    // then the only one that can compute a line.
    pk.fk = pk.nk = fk;
    pk.two = mk;
    pk.mask = masked ? max_of_bits(bits) : 0xFFFFFFFFu;
    pk.joinable = true;
    return point_walk(ab, src, dst, pk, const_cast<void *>(parms), 0x80000u | type_flag[t] | (masked ? 0x4000000u : 0u),
                      0, all_pixies_of(src), masked ? static_cast<int>(bits) : 0, 0);
}

// Shared body of the three public table maps, where T is both the element type and the table's
// entry type. xlat is the kernel for elements that use all their bits; xlats goes with a narrower
// count, which is handed to the frame along with the matching mask.
template <typename T, typename F>
int map_with_table(qvabort *ab, qvimage *src, qvimage *dst, const T *table, size_t len, u32 type, F xlat, F xlats)
{
    QV_ABORT_START(ab);
    if (!src) return QV_EARG;
    if (static_cast<u32>(src->data.pixtype & 0xFF) != type) return QV_ETYPE;
    if (!dst || !table) return QV_EARG;
    u32 bits = bits_of(src);
    u32 ebits = 8 * sizeof(T);
    // The table needs an entry for every value the bits in use can hold: a source with 10 bits
    // asks for at least 1024 entries, and a longer table is accepted. Without this test a large
    // element value could index past the end of the table.
    if (bits > ebits) bits = ebits;
    if (bits < 64 && static_cast<unsigned long long>(len) < (1ull << bits)) return QV_EARG;
    u32 flag = type == QVIM_UINT8 ? 0x1 : type == QVIM_UINT16 ? 0x2 : 0x4;
    const bool full = bits == ebits;
    point_kernels k;
    k.fk = k.nk = full ? pk(xlat) : pk(xlats);
    k.two = masked_xlat_kernel(sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2);
    k.mask = full ? 0xFFFFFFFFu : max_of_bits(bits);
    k.joinable = true;
    return point_walk(ab, src, dst, k, const_cast<T *>(table), (full ? 0x80000u : 0x4080000u) | flag, 0,
                      all_pixies_of(src), full ? 0 : static_cast<int>(bits), 0);
}

// Builds the table by running the point kernel once over a ramp of all values, then maps the image
// through it. *done tells run whether the result stands: while it is false nothing has been
// written and the caller must take the direct road, whatever the return value.
template <typename T>
int table_run(qvabort *ab, qvimage *src, qvimage *dst, K kernel, const void *parms, bool *done)
{
    *done = false;
    u32 bits = bits_of(src);
    if (bits >= 64) return 0;
    u64 n = u64{1} << bits;
    // Each side is widened to 64 bits before subtracting, so coordinates far apart cannot overflow
    // an int. The product counts pixels, not pixies.
    u64 pixels = static_cast<u64>(i64{src->window.se.x} - src->window.nw.x) *
                 static_cast<u64>(i64{src->window.se.y} - src->window.nw.y);
    // The table is built only for at least two pixels per possible value. With 8 bits n is 256, so
    // 511 pixels give 255 and are turned away while 512 give 256 and go on; a full 16-bit range
    // needs 131072 pixels. Halving pixels rather than doubling n keeps the comparison free of
    // overflow.
    if (pixels / 2 < n) return 0;
    if (n > SIZE_MAX / sizeof(T)) return 0;
    block<T> table(static_cast<size_t>(n));
    // A failed allocation is not an error: done is still false, so run computes the same result
    // without a table.
    if (!table) return 0;
    *done = true;
    if (kernel == nop) return QV_ETYPE;
    // Entry i starts as the value i and the kernel then replaces it in place by its result for i.
    // The kernel sees the table as one line of n elements, so it must depend on the element value
    // alone and not on its position.
    for (u64 i = 0; i < n; ++i) table.get()[i] = static_cast<T>(i);
    kernel(table.get(), n, 0, 0, parms);
    if constexpr (sizeof(T) == 1) return qvip8_pixmap(ab, src, dst, table.get(), static_cast<size_t>(n));
    else if constexpr (sizeof(T) == 2) return qvip8_pixmaps(ab, src, dst, table.get(), static_cast<size_t>(n));
    else return qvip8_pixmapl(ab, src, dst, table.get(), static_cast<size_t>(n));
}

// The common road of the operations that may become a look-up table. Where
// `op` names a cheap kernel with a masked form, the table is not built: the
// masked kernel runs directly with the same result. `two`, where given, is a
// two-buffer kernel that serves every line with the block `parms` (fk and nk
// are then not called).
int run(qvabort *ab, qvimage *src, qvimage *dst, const K (&fk)[5], const K (&nk)[5], const void *parms, u32 flags,
        const point_op *op = nullptr, const real_op *rop = nullptr, masked_point_fn two = nullptr)
{
    // The null test comes before type_index and the table tests, which read the images. Callers
    // that compute nothing from the images, such as qvip8_pixthreshold, leave this check to run.
    if (!src || !dst) return QV_EARG;
    int t = type_index(src);
    // The two-buffer kernel is chosen in rising priority: from op for integer types, from rop for
    // real types, and last from two, which replaces either. The comparison with nop keeps a type
    // that the operation does not support from gaining a kernel here.
    masked_point_fn mk = op && t >= 0 && t <= 2 && fk[t] != nop ? masked_point_kernel(*op, t) : nullptr;
    if (rop && t >= 3 && fk[t] != nop) mk = real_point_kernel(*rop, t == 4);
    if (two && t >= 0 && fk[t] != nop) mk = two;
    // The table road is open to integer types that flags admits, and only when neither bit of
    // 0x600 is set. qvip8_pixscale passes 0x403 or 0x404, so its calls through here skip it and go
    // straight to the frame.
    if (t >= 0 && t <= 2 && !(flags & 0x600) && (flags & type_flag[t])) {
        if (mk) {
            // When a table would not pay, control falls through to the frame call at the end with
            // the same mk, so the choice affects the road and not the kernel.
            if (table_pays(src, t)) return table_equivalent(ab, src, dst, t, fk[t], mk, parms);
        } else {
            bool done = false;
            int r = t == 0 ? table_run<u8>(ab, src, dst, fk[0], parms, &done)
                    : t == 1 ? table_run<u16>(ab, src, dst, fk[1], parms, &done)
                             : table_run<u32>(ab, src, dst, fk[2], parms, &done);
            if (done) return r;
        }
    }
    if (t < 0) return QV_ETYPE;
    if (!(flags & type_flag[t])) {
        // Let the frame refuse the type by its flags.
        return qvip8_1byn(ab, src, dst, nop, nop, const_cast<void *>(parms), flags | 0x80000u, 0, all_pixies_of(src),
                          0, 0);
    }
    // This catches a type that flags lets through but for which the caller's list has no kernel.
    if (!fk[t] || fk[t] == nop) return QV_ETYPE;
    point_kernels pk;
    pk.fk = fk[t];
    pk.nk = nk[t];
    pk.two = mk;
    pk.joinable = mk != nullptr;
    return point_walk(ab, src, dst, pk, const_cast<void *>(parms), flags | 0x80000u, 0, all_pixies_of(src), 0, 0);
}

// The rows of a memory image for a point operation that takes its elements as stored: a
// memory image of its own (not a view), its window inside its extent, elements of all
// their bits following one another in each pixel, read and written with no adjustment
// (bits, placement, byte order). False where the frame must run.
bool stored_rows(const qvimage *img, pitched_rows &out)
{
    if (!tag_is(img->tag, "QVIMMEM") || !memimage::is_memory_image(img)) return false;
    const qvxywind &w = img->window, &e = img->extent;
    // Besides a window that leaves the extent, this refuses an empty or inverted one, so callers
    // can count on at least one row and one pixel.
    if (w.nw.x < e.nw.x || w.nw.y < e.nw.y || w.se.x > e.se.x || w.se.y > e.se.y || w.se.x <= w.nw.x ||
        w.se.y <= w.nw.y)
        return false;
    const i64 es = img->facts.elemsize;
    // The pixel size must be exactly the pixies' elements with no gap: three pixies of 2 bytes
    // need a pixsize of 6. The used bits must fill the element as well, since the kernels over
    // these rows apply no mask.
    if (img->facts.pixsize != i64{img->data.pixies} * es || used_bits(img) != 8 * static_cast<u32>(es)) return false;
    const u32 dt = (static_cast<u32>(img->data.pixtype) & 0xFF) | 0x200u;
    // Both directions are asked, 0 and 1, because the same test serves the source and the
    // destination. One non-zero code in either means the elements would need converting, which raw
    // row access skips.
    if (qv::select::bit_adjust(img->data, img->facts, 0, dt).code != 0 ||
        qv::select::bit_adjust(img->data, img->facts, 1, dt).code != 0)
        return false;
    unsigned char *first = nullptr;
    i64 pitch = 0;
    if (!memimage::window_rows(img, first, pitch)) return false;
    const i64 width = i64{w.se.x} - w.nw.x;
    out = pitched_rows{first, pitch, i64{w.se.y} - w.nw.y, width * img->facts.pixsize};
    return true;
}

// The contrast stretch straight over the rows of two memory images of one form (the
// same rows, or rows apart) and one window size, where no progress function is asked:
// the lanes' kernel set up once for every row, or once for all of them where both
// images' rows follow one another. It writes what the frame's road writes (the same
// kernel over the same elements, each line whole); true with the call's result, false
// (nothing written) where the frame must run.
bool contrast_known_rows(qvabort *ab, qvimage *src, qvimage *dst, int t, const contrast_block &b, int &result)
{
    if (ab && ab->f) return false;
    // Source and destination must agree in type and pixies, since one kernel runs over both with a
    // single element count.
    if (src->data.pixtype != dst->data.pixtype || src->data.pixies != dst->data.pixies) return false;
    const contrast_rows_fn rows = contrast_rows_kernel(t);
    if (!rows) return false;
    pitched_rows sr, dr;
    if (!stored_rows(src, sr) || !stored_rows(dst, dr)) return false;
    // Rows that overlap only in part are refused: writing one destination row could change source
    // elements that have not been read yet. Exactly the same rows are fine, because each element
    // is then replaced by its own result.
    if (sr.rows != dr.rows || sr.bytes != dr.bytes || !(same_rows(sr, dr) || rows_apart(sr, dr))) return false;
    const i64 es = src->facts.elemsize;
    u64 n = static_cast<u64>(sr.bytes / es), count = static_cast<u64>(sr.rows);
    // When neither image has padding between rows, the whole window is handled as one long line.
    // For 640 by 480 pixels of one byte with a pitch of 640, n becomes 307200 and count 1; with a
    // pitch of 704 in either image it stays 480 lines of 640. A negative pitch never equals bytes,
    // so rows stored in reverse are not joined.
    if (sr.pitch == sr.bytes && dr.pitch == dr.bytes) {
        n *= count;
        count = 1;
    }
    rows(sr.base, sr.pitch, dr.base, dr.pitch, n, count, b);
    result = 0;
    return true;
}

// Runs one of the kernels that combine the pixies of a pixel. k is indexed by element type and
// then by pixies less two, so the columns serve images of 2, 3 and 4 pixies.
int pixie_op(qvabort *ab, qvimage *src, qvimage *dst, const K (&k)[5][3])
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    int p = src->data.pixies;
    if (p > 4) return QV_EPIXIES;
    // With a single pixie the smallest, largest and mean value are that pixie itself, so the
    // result is a plain copy, or nothing at all in place. This also keeps p - 2 from going
    // negative as an index below.
    if (p <= 1) return src == dst ? 0 : qvip8_copy(ab, src, dst);
    int t = type_index(src);
    if (t < 0) return QV_ETYPE;
    return qvip8_1byn(ab, src, dst, k[t][p - 2], k[t][p - 2], nullptr, qv::frame::any_type_pixies, 0, all_pixies_of(src), 0, 0);
}

int shift_op(qvabort *ab, qvimage *src, qvimage *dst, u32 k, const K (&kern)[5], point_op op)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    return run_shift(src, k, kern, op, direct_on(ab, src, dst));
}

// parms holds the constant exactly as the caller gave it; it is not cut to the source's bits in
// use here. The block lives on the caller's stack, which is enough because direct finishes the
// whole image before it returns.
int logic_op(qvabort *ab, qvimage *src, qvimage *dst, const K (&kern)[5], const u32 *parms, point_op op)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    return direct(ab, src, dst, kern, parms, &op);
}

}  // namespace
}  // namespace qv::frame

using namespace qv;
using namespace qv::frame;
using namespace qv::frame::select;

QV_EXPORT int qvip8_pixmap(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *table, size_t len)
{
    return map_with_table<u8>(ab, src, dst, table, len, QVIM_UINT8, npfpix1_xlat, npfpix1_xlats);
}
QV_EXPORT int qvip8_pixmaps(qvabort *ab, qvimage *src, qvimage *dst, const uint16_t *table, size_t len)
{
    return map_with_table<u16>(ab, src, dst, table, len, QVIM_UINT16, npfpix2_xlat, npfpix2_xlats);
}
QV_EXPORT int qvip8_pixmapl(qvabort *ab, qvimage *src, qvimage *dst, const uint32_t *table, size_t len)
{
    return map_with_table<u32>(ab, src, dst, table, len, QVIM_UINT32, npfpix4_xlat, npfpix4_xlats);
}

// Maps each pixie of src through the same pixie of lut, with one frame pass over the image per
// pixie. The table is row 0 of lut, so its elements must match src in type, pixies and used bits.
QV_EXPORT int qvip8_pixmaplut(qvabort *ab, qvimage *lut, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!lut || !src || !dst) return QV_EARG;
    if (lut->data.pixtype != src->data.pixtype || lut->data.pixies != src->data.pixies ||
        used_bits(lut) != used_bits(src))
        return QV_EARG;
    int t = type_index(src);
    if (t < 0 || t > 2) return QV_EARG;
    u32 bits = bits_of(src);
    // The extent's right edge must be exactly two to the power of bits: 256 for 8 bits, 65536 for
    // 16. The 32-bit case is written apart in 64-bit arithmetic, as the value does not fit an int.
    if (bits > 32 || i64{lut->extent.se.x} != (bits >= 32 ? i64{1} << 32 : i64{1} << bits)) return QV_EARG;
    if (src->data.pixies < 1) return 0;
    const K xlat[3] = {pk(npfpix1_xlat), pk(npfpix2_xlat), pk(npfpix4_xlat)};
    const K xlats[3] = {pk(npfpix1_xlats), pk(npfpix2_xlats), pk(npfpix4_xlats)};
    const bool full = bits == static_cast<u32>(element_bits[t]);
    int r = 0;
    // The limit of 32 keeps the shift that forms the one-pixie mask inside a 32-bit value.
    for (int i = 0; i < src->data.pixies && i < 32; ++i) {
        qvip8state st;
        r = qvip8init(&st, lut, nullptr, nullptr, qv::frame::integer_pixies, 1, 0, u32{1} << i);
        if (r < 0) return r;
        qvimage *io = st.block[0].ioimage;
        io->ioread(io, 0, st.bufs[0], static_cast<u32>(st.block[0].width), 0, 0);
        u32 flags = 0x80000u | type_flag[t] | (full ? 0u : 0x4000000u);
        r = qvip8_1byn(ab, src, dst, full ? xlat[t] : xlats[t], full ? xlat[t] : xlats[t], st.bufs[0], flags, 0,
                       u32{1} << i, full ? 0 : static_cast<int>(bits), 0);
        qvip8initr(&st);
        if (r < 0) return r;
    }
    return r;
}

QV_EXPORT int qvip8_pixshr(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k)
{
    const K kern[5] = QV_K3(shr);
    return shift_op(ab, src, dst, k, kern, point_op::shr);
}
QV_EXPORT int qvip8_pixshl(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k)
{
    const K kern[5] = QV_K3(shl);
    return shift_op(ab, src, dst, k, kern, point_op::shl);
}
QV_EXPORT int qvip8_pixrotl(qvabort *ab, qvimage *src, qvimage *dst, uint32_t count)
{
    const K kern[5] = QV_K3(rotl);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // The block holds the bits in use next to the count, which is passed on without being reduced
    // here. It is built after the null check because bits_of needs the image.
    const u32 parms[2] = {count, bits_of(src)};
    const point_op op = point_op::rotl;
    return direct(ab, src, dst, kern, parms, &op);
}
QV_EXPORT int qvip8_pixrotr(qvabort *ab, qvimage *src, qvimage *dst, uint32_t count)
{
    const K kern[5] = QV_K3(rotr);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const u32 parms[2] = {count, bits_of(src)};
    const point_op op = point_op::rotr;
    return direct(ab, src, dst, kern, parms, &op);
}
QV_EXPORT int qvip8_pixand(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k)
{
    const K kern[5] = QV_K3(and);
    const u32 parms[1] = {k};
    return logic_op(ab, src, dst, kern, parms, point_op::and_);
}
QV_EXPORT int qvip8_pixor(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k)
{
    const K kern[5] = QV_K3(or);
    const u32 parms[1] = {k};
    return logic_op(ab, src, dst, kern, parms, point_op::or_);
}
QV_EXPORT int qvip8_pixxor(qvabort *ab, qvimage *src, qvimage *dst, uint32_t k)
{
    const K kern[5] = QV_K3(xor);
    const u32 parms[1] = {k};
    return logic_op(ab, src, dst, kern, parms, point_op::xor_);
}

QV_EXPORT int qvip8_pixneg(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    return run_neg(src, direct_on(ab, src, dst));
}

QV_EXPORT int qvip8_pixmsb(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    return run_msb(src, direct_on(ab, src, dst));
}

QV_EXPORT int qvip8_pixgraycode(qvabort *ab, qvimage *src, qvimage *dst, int dir)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // Any non-zero dir selects the same direction, so callers need not pass exactly 1.
    return run_graycode(src, dir != 0, direct_on(ab, src, dst));
}

QV_EXPORT int qvip8_pixreverse(qvabort *ab, qvimage *src, qvimage *dst)
{
    const K kern[5] = QV_K3(reverse);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const u32 parms[1] = {bits_of(src)};
    const point_op op = point_op::reverse;
    return direct(ab, src, dst, kern, parms, &op);
}

QV_EXPORT int qvip8_pixiemin(qvabort *ab, qvimage *src, qvimage *dst)
{
    const K k[5][3] = QV_PIXIE(minpixie);
    return pixie_op(ab, src, dst, k);
}
QV_EXPORT int qvip8_pixiemax(qvabort *ab, qvimage *src, qvimage *dst)
{
    const K k[5][3] = QV_PIXIE(maxpixie);
    return pixie_op(ab, src, dst, k);
}
QV_EXPORT int qvip8_pixieave(qvabort *ab, qvimage *src, qvimage *dst)
{
    const K k[5][3] = QV_PIXIE(avepixie);
    return pixie_op(ab, src, dst, k);
}

QV_EXPORT int qvip8_pixiecopy(qvabort *ab, qvimage *src, qvimage *dst, int from, uint32_t mask)
{
    const K k[5] = QV_K5(cpypixie);
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    int p = src->data.pixies;
    if (from < 0 || from >= p) return QV_EARG;
    // Bits of mask beyond the source's pixies are dropped first, so a mask naming only absent
    // pixies counts as empty. With three pixies, a mask of 0xA (pixies 1 and 3) becomes 0x2. An
    // empty mask then means a plain copy, or no work when src and dst are the same image.
    mask &= all_pixies_of(src);
    if (mask == 0 || p <= 1) return src == dst ? 0 : qvip8_copy(ab, src, dst);
    int t = type_index(src);
    if (t < 0) return QV_ETYPE;
    const i32 parms[3] = {p, from, static_cast<i32>(mask)};
    return qvip8_1byn(ab, src, dst, k[t], k[t], const_cast<i32 *>(parms), qv::frame::any_type_pixies, 0, all_pixies_of(src), 0, 0);
}

// ---- Operations through the table road ----------------------------------------------

QV_EXPORT int qvip8_pixthreshold(qvabort *ab, qvimage *src, qvimage *dst, uint32_t low, uint32_t high, uint32_t value)
{
    const K k[5] = {pk(npfpix1_threshold), pk(npfpix2_threshold), nop, nop, nop};
    QV_ABORT_START(ab);
    const u32 parms[3] = {low, high, value};
    const point_op op = point_op::threshold;
    // The flags 0x3 admit the 8-bit and 16-bit types only, matching the two kernels in k. Since op
    // names a masked form, run can use it in place of a table that would pay.
    return run(ab, src, dst, k, k, parms, 0x3, &op);
}

QV_EXPORT int qvip8_pixthreshold2(qvabort *ab, qvimage *src, qvimage *dst, uint32_t low, uint32_t high, uint32_t in,
                                  uint32_t out)
{
    const K k[5] = {pk(npfpix1_threshold2), pk(npfpix2_threshold2), nop, nop, nop};
    QV_ABORT_START(ab);
    const u32 parms[4] = {low, high, in, out};
    const point_op op = point_op::threshold2;
    return run(ab, src, dst, k, k, parms, 0x3, &op);
}

QV_EXPORT int qvip8_pixcontrast(qvabort *ab, qvimage *src, qvimage *dst, uint32_t low, uint32_t high)
{
    const K stretch[5] = {pk(npfpix1_contrast), pk(npfpix2_contrast), nop, nop, nop};
    const K set[5] = {pk(npfpix1_set), pk(npfpix2_set), nop, nop, nop};
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    u32 mx = max_value(src);
    // With equal limits the stretch would divide by high - low, which is zero, so the image is set
    // to its maximum instead.
    if (low == high) {
        const u32 parms[1] = {mx};
        const point_op op = point_op::set;
        return run(ab, src, dst, set, set, parms, 0x3, &op);
    }
    const u32 parms[3] = {low, high, mx};
    if (mx <= 0xFFFF && !reference_switch(kDivideReference)) {
        // The quotients by hi - lo in its multiply-high form (the table of
        // 65,536 values of a 16-bit image costs a division each otherwise).
        const contrast_block b(low, high, mx);
        // b, contrast_known_rows, the quick kernels and the two-buffer kernel all work from a
        // contrast_block, while the stretch kernels at the end take the plain parms array. A
        // kernel and its block must be exchanged together.
        const int t = type_index(src);
        int result = 0;
        if ((t == 0 || t == 1) && contrast_known_rows(ab, src, dst, t, b, result)) return result;
        const K quick[5] = {pk(contrast_kernel(0)), pk(contrast_kernel(1)), nop, nop, nop};
        // The lanes from a window of sixteen pixels on (below, the in-place kernel's walk
        // costs less than setting the lanes up).
        const i64 pixels = (i64{src->window.se.x} - src->window.nw.x) * (i64{src->window.se.y} - src->window.nw.y);
        // A window of 5 by 3 pixels stays with the in-place kernel, while one of 4 by 4 takes the
        // lanes. With two null, run may still build a table from quick where the pixel count
        // allows it.
        masked_point_fn two = (t == 0 || t == 1) && pixels >= 16 ? contrast_two_kernel(t) : nullptr;
        return run(ab, src, dst, quick, quick, &b, 0x3, nullptr, nullptr, two);
    }
    // Reached when the maximum exceeds 16 bits or the reference switch is on. No op is given, so
    // run may build a table for large images from the plain stretch kernel.
    return run(ab, src, dst, stretch, stretch, parms, 0x3);
}

QV_EXPORT int qvipf_pixcontrast(qvabort *ab, qvimage *src, qvimage *dst, double low, double high)
{
    const K stretch[5] = {nop, nop, nop, pk(npfpixf_contrast), pk(npfpixd_contrast)};
    const K set[5] = {nop, nop, nop, pk(npfpixf_set), pk(npfpixd_set)};
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (!real_parameters(src, low, high)) return QV_EARG;
    const real_contrast_block b(src, low, high);
    if (!b.same && type_index(src) == 3 && !reference_switch(kDivideReference)) {
        // Floats: the quotient by hi - lo as a product by its reciprocal,
        // checked to round to the same float (a division per element otherwise).
        const float_contrast_block q(b.f);
        // The reciprocal form is used only if q confirms it for these limits and a kernel exists.
        // Otherwise control falls through to the dividing kernels below, so the choice changes
        // speed and not results.
        if (masked_point_fn two = float_contrast_kernel(); two && q.usable())
            return run(ab, src, dst, stretch, stretch, &q, 0x30, nullptr, nullptr, two);
    }
    const real_op rset = real_op::set, rstretch = real_op::contrast;
    // k and the real_op passed below are both picked by b.same, so the line kernel and its
    // two-buffer form always compute the same operation.
    const K(&k)[5] = b.same ? set : stretch;
    return run(ab, src, dst, k, k, b.of(src), 0x30, nullptr, b.same ? &rset : &rstretch);
}

QV_EXPORT int qvip8_pixcontrastpivot(qvabort *ab, qvimage *src, qvimage *dst, uint32_t p, double gain)
{
    const K k[5] = {pk(npfpix1_contrastpivot), pk(npfpix2_contrastpivot), nop, nop, nop};
    QV_ABORT_START(ab);
    if (!src || !dst || !all_finite(gain)) return QV_EARG;
    // The pivot is given in half steps: p = 255 becomes 127.5, the middle of the 8-bit range,
    // which a whole number could not express. No op is passed, so on large images run can compute
    // these doubles once per value in a table instead of once per pixel.
    const double parms[4] = {0.0, static_cast<double>(max_value(src)), p * 0.5, gain};
    return run(ab, src, dst, k, k, parms, 0x3);
}

QV_EXPORT int qvip8_pixgamma(qvabort *ab, qvimage *src, qvimage *dst, double g)
{
    const K k[5] = {pk(npfpix1_gamma), pk(npfpix2_gamma), nop, nop, nop};
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (!gamma_usable(g)) return QV_EARG;
    // The exponent is handed over in thousandths with the rest cut off: 2.2 becomes 2200 and
    // 0.45455 becomes 454. gamma_usable is asked first, before the conversion to an integer.
    const u32 parms[2] = {static_cast<u32>(static_cast<i32>(g * 1000.0)), max_value(src)};
    return run(ab, src, dst, k, k, parms, 0x3);
}

QV_EXPORT int qvip8_pixscale(qvabort *ab, qvimage *src, qvimage *dst, uint32_t num, uint32_t den)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // A zero divisor is refused rather than divided by.
    if (den == 0) return QV_EARG;
    const u32 smax = max_value(src);
    // The product with the largest source value decides whether 32 bits suffice. For a full 16-bit
    // source num = 65537 gives 4294967295, which still fits, while 65538 gives 4295032830 and
    // selects the mull kernels. The 32-bit type has only the mull kernel.
    const bool wide = u64{num} * smax > 0xFFFFFFFFull;
    const K k[5] = {wide ? pk(npfpix1_mull) : pk(npfpix1_mul), wide ? pk(npfpix2_mull) : pk(npfpix2_mul),
                    pk(npfpix4_mull), nop, nop};
    // The third value is the maximum of dst, not of src, since the two images may use different
    // numbers of bits.
    const u32 parms[3] = {num, den, max_value(dst)};
    u32 flags = type_index(src) == 2 ? 0x404 : 0x403;
    const int t = type_index(src);
    if (t >= 0 && t <= 2 && !reference_switch(kDivideReference)) {
        // The kernels' quotients by the divisor's multiply-high form, from
        // each source line straight into the destination's.
        scale_block b(num, den, parms[2]);
        // This branch calls the frame directly instead of through run. The line kernel k[t] and
        // the two-buffer kernel are both given, with the scale_block as their parameter block; b
        // must therefore stay alive until point_walk returns.
        point_kernels pk;
        pk.fk = pk.nk = k[t];
        pk.two = scale_kernel(t, wide || t == 2, b.short_product(), b.real != 0);
        pk.joinable = true;
        return point_walk(ab, src, dst, pk, &b, flags | 0x80000u, 0, all_pixies_of(src), 0, 0);
    }
    // Left for the reference switch and for types outside the integer range; run hands a real type
    // to the frame to be refused, because its flag is not in flags.
    return run(ab, src, dst, k, k, parms, flags);
}

QV_EXPORT int qvip8_pixadd(qvabort *ab, qvimage *src, qvimage *dst, int32_t k, int mode)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const u32 bits = bits_of(src);
    K kern[5] = {nop, nop, nop, nop, nop};
    // A negative k is stored as its 32-bit two's complement pattern: -1 becomes 0xFFFFFFFF, and
    // adding that modulo 2^32 is the same as subtracting 1. The modulo branch relies on this and
    // needs no case for the sign.
    u32 parms[2] = {static_cast<u32>(k), max_value(src)};
    point_op op;
    if (mode != 2) {
        kern[0] = pk(npfpix1_addmodulo);
        kern[1] = pk(npfpix2_addmodulo);
        op = point_op::addmodulo;
    } else if (k < 0) {
        kern[0] = pk(npfpix1_subbound0);
        kern[1] = pk(npfpix2_subbound0);
        // The sign is turned in 64 bits because the smallest int32_t has no positive counterpart
        // in 32: -2147483648 becomes 2147483648, which fits the unsigned slot.
        parms[0] = static_cast<u32>(-static_cast<i64>(k));
        op = point_op::subbound0;
    } else {
        int t = type_index(src);
        // Elements that use their whole width take the kernels made for that fixed limit; a 12-bit
        // image in 16-bit elements takes the general ones, which get the maximum from parms[1].
        // Line kernel and op must follow the same test.
        bool full = (t == 0 && bits == 8) || (t == 1 && bits == 16);
        kern[0] = full ? pk(npfpix1_addbound255) : pk(npfpix1_addbound);
        kern[1] = full ? pk(npfpix2_addboundffff) : pk(npfpix2_addbound);
        op = full ? point_op::addbound_full : point_op::addbound;
    }
    const K (&kr)[5] = kern;
    return run(ab, src, dst, kr, kr, parms, 0x3, &op);
}

namespace {
template <typename T>
int real_run(qvabort *ab, qvimage *src, qvimage *dst, K kf, K kd, real_op rop, T k)
{
    if (!real_parameters(src, k)) return QV_EARG;
    const K kern[5] = {nop, nop, nop, kf, kd};
    // An integer source also ends up with 0x10 here. Its own type flag is not in that, so run
    // sends it to the frame to be refused.
    u32 flag = type_index(src) == 4 ? 0x20 : 0x10;
    if (type_index(src) == 4) {
        // The parameter block is built in the element type of the image, doubles for a double
        // image and floats otherwise, because the kernels receive it as an untyped pointer.
        const double parms[3] = {src->data.use.minimum, src->data.place.maximum, static_cast<double>(k)};
        return run(ab, src, dst, kern, kern, parms, flag, nullptr, &rop);
    }
    const float parms[3] = {src->data.use.minimum, src->data.place.maximum, static_cast<float>(k)};
    return run(ab, src, dst, kern, kern, parms, flag, nullptr, &rop);
}
}  // namespace

QV_EXPORT int qvipf_pixscale(qvabort *ab, qvimage *src, qvimage *dst, int bound, double factor)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (bound)
        return real_run(ab, src, dst, pk(npfpixf_scalebound), pk(npfpixd_scalebound), real_op::scalebound, factor);
    return real_run(ab, src, dst, pk(npfpixf_scalenobound), pk(npfpixd_scalenobound), real_op::scalenobound, factor);
}

QV_EXPORT int qvipf_pixadd(qvabort *ab, qvimage *src, qvimage *dst, int bound, double k)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    // The sign selects the kernel and the amount is passed on without it: k = -0.5 runs a
    // subtracting kernel with 0.5. bound then selects between the limited and unlimited form of
    // each.
    if (k >= 0) {
        if (bound) return real_run(ab, src, dst, pk(npfpixf_addbound), pk(npfpixd_addbound), real_op::addbound, k);
        return real_run(ab, src, dst, pk(npfpixf_addnobound), pk(npfpixd_addnobound), real_op::addnobound, k);
    }
    if (bound) return real_run(ab, src, dst, pk(npfpixf_subbound), pk(npfpixd_subbound), real_op::subbound, -k);
    return real_run(ab, src, dst, pk(npfpixf_subnobound), pk(npfpixd_subnobound), real_op::subnobound, -k);
}

// ---- Band thresholds per pixie ----------------------------------------------------------

QV_EXPORT int qvip8_pixthreshold3(qvabort *ab, qvimage *src, qvimage *dst, const uint32_t *low, const uint32_t *high,
                                  const uint32_t *in, const uint32_t *out)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !low || !high || (!in && !out)) return QV_EARG;
    // form records which outputs were given: 0 for both, 1 for in alone, 2 for out alone. It is
    // the last index into the kernel tables, so the zeros put in the block for a missing array
    // only fill its slot.
    const int form = in && out ? 0 : in ? 1 : 2;
    const int t = type_index(src);
    const int sp = src->data.pixies;
    if (sp == 1) {
        if (t != 0 && t != 1) return QV_ETYPE;
        u32 lo = low[0], hi = high[0];
        int c = 0;
        // Limits given in reverse order are exchanged and remembered in c, which selects a
        // different kernel. With low = 200 and high = 50 the block holds 50 and 200 and c is 1, so
        // the kernels can rely on lo not exceeding hi.
        if (hi < lo) {
            u32 x = lo;
            lo = hi;
            hi = x;
            c = 1;
        }
        const i32 blk[4] = {static_cast<i32>(lo), static_cast<i32>(hi), static_cast<i32>(in ? in[0] : 0),
                              static_cast<i32>(out ? out[0] : 0)};
        T1 k1 = one_in[t][c][form];
        T2 k2 = one_two[t][c][form];
        // Where a look-up table would pay, the masked band kernel gives its
        // result directly.
        if (table_pays(src, t))
            return table_equivalent(ab, src, dst, t, nop, masked_band_kernel(t, c != 0, form), blk);
        return qvip8_1byn2(ab, src, dst, k1, k2, k1, k2, const_cast<i32 *>(blk), qv::frame::small_integer_pixies, 0, 1);
    }
    if (sp != 3) return QV_EARG;
    // The block is laid out in groups of three, one entry per pixie: lower limits at 0, upper at
    // 3, the in values at 6 and the out values at 9.
    i32 blk[12];
    int c = 0;
    for (int p = 0; p < 3; ++p) {
        u32 lo = low[p], hi = high[p];
        if (hi < lo) {
            u32 x = lo;
            lo = hi;
            hi = x;
            // Each pixie keeps its own reversal bit, so c runs from 0 to 7 and indexes the kernels
            // directly. If only the middle pixie has its limits reversed, c is 2.
            c |= 1 << p;
        }
        blk[p] = static_cast<i32>(lo);
        blk[3 + p] = static_cast<i32>(hi);
    }
    const int dp = dst->data.pixies;
    if (dp == 3) {
        for (int p = 0; p < 3; ++p) {
            blk[6 + p] = static_cast<i32>(in ? in[p] : 0);
            blk[9 + p] = static_cast<i32>(out ? out[p] : 0);
        }
        if (t != 0 && t != 1) return QV_ETYPE;
        T1 k1 = three_in[t][c][form];
        T2 k2 = three_two[t][c][form];
        return qvip8_1byn2(ab, src, dst, k1, k2, k1, k2, blk, t == 0 ? 0x2080001 : 0x2080002, 0, 7);
    }
    if (dp == 1) {
        // Three pixies are reduced to one here, so both outputs are required and only their first
        // entries are read. The copies into all three slots keep the block layout the same as in
        // the case above.
        if (!in || !out) return QV_EARG;
        for (int p = 0; p < 3; ++p) {
            blk[6 + p] = static_cast<i32>(in[0]);
            blk[9 + p] = static_cast<i32>(out[0]);
        }
        if (t != 0 && t != 1) return QV_ETYPE;
        T1 k1 = fn_cast<T1>(npfpix0_i1nn_thresh);
        T2 k2 = three_one[t][c];
        return qvip8_1byn2(ab, src, dst, k1, k2, k1, k2, blk, t == 0 ? 0x2080081 : 0x2080082, 0, 7);
    }
    return QV_EARG;
}

QV_EXPORT int qvip8_pixcontrastperc(qvabort *ab, qvimage *src, qvimage *dst, uint32_t lowpct, uint32_t highpct,
                                    uint32_t *low, uint32_t *high)
{
    QV_ABORT_START(ab);
    // The percentages index pct, which has entries 0 to 100, so 100 is the largest allowed.
    if (!src || !dst || lowpct > 100 || highpct > 100) return QV_EARG;
    u32 bits = bits_of(src);
    // The histogram has one 32-bit count per possible value; at the limit of 30 bits that is
    // already 4 GiB. A failed allocation is reported, as there is no other road here.
    if (bits > 30) return QV_ETYPE;
    size_t n = size_t{1} << bits;
    block<u32> bins(n);
    if (!bins) return QV_ENOMEM;
    stage(ab, 1, 2);
    int r = qvip8_histab2(ab, src, bins.get(), n);
    uint32_t pct[101];
    qvhiststat stat;
    if (r >= 0) qvip8_histstat2f(src, bins.get(), n, nullptr, nullptr, &stat, pct);
    // The counts are no longer needed once the percentiles are in pct, so they are released before
    // the second pass. Any non-zero result of the histogram pass, positive ones included, is
    // returned as it is without stretching.
    bins.reset();
    if (r < 0) return r;
    if (r > 0) return r;
    u32 lo = pct[lowpct], hi = pct[highpct];
    // The limits found are reported before the stretch, so the caller has them even if that pass
    // fails. If both percentiles fall on one value, as in an image of a single value,
    // qvip8_pixcontrast takes its equal-limits branch.
    if (low) *low = lo;
    if (high) *high = hi;
    stage(ab, 2, 2);
    return qvip8_pixcontrast(ab, src, dst, lo, hi);
}

// ---- Window fills ------------------------------------------------------------------------

namespace {
template <typename V>
int fill(qvabort *ab, qvimage *img, const V *values, bool one, u32 flags)
{
    QV_ABORT_START(ab);
    if (!img || !values) return QV_EARG;
    // Every value is checked before the image is opened, so a refused one leaves the image
    // unchanged. The loop reads one value per pixie.
    if constexpr (std::is_floating_point_v<V>) {
        for (int i = 0; i < img->data.pixies; ++i)
            if (!real_parameters(img, values[i])) return QV_EARG;
    }
    qvip8state st;
    // The image is passed as the destination only, which is why its width, height and line
    // transfer are taken from block[2].
    int r = qvip8init(&st, nullptr, nullptr, img, flags, 1, 0, all_pixies_of(img));
    if (r < 0) return r;
    const int p = img->data.pixies;
    const i64 w = st.block[2].width, h = st.block[2].height;
    const int t = type_index(img);
    auto *buf = static_cast<unsigned char *>(st.bufs[0]);
    // One line is composed in the buffer and then written to every row. With three pixies and
    // values 1, 2, 3 the line reads 1, 2, 3, 1, 2, 3; with one set, values[0] fills every pixie
    // and no further entry is read.
    for (i64 i = 0; i < w * p; ++i) {
        V v = values[one ? 0 : i % p];
        switch (t) {
        // An integer value too large for the element keeps only its low bits: 300 in an 8-bit
        // image is stored as 44.
        case 0: buf[i] = static_cast<u8>(v); break;
        case 1: store_at<u16>(buf + 2 * i, static_cast<u16>(v)); break;
        case 2: store_at<u32>(buf + 4 * i, static_cast<u32>(v)); break;
        case 3: store_at<float>(buf + 4 * i, static_cast<float>(v)); break;
        default: store_at<double>(buf + 8 * i, static_cast<double>(v)); break;
        }
    }
    qvimage *io = st.block[2].ioimage;
    for (i64 i = 0; i < h; ++i) {
        // The abort is asked before each row, so rows already written stay as they are. The state
        // must be released on this way out as well as at the end.
        if (int a = abort_check(ab, i, h)) {
            qvip8initr(&st);
            return a;
        }
        io->iorite(io, 0, buf, static_cast<u32>(w), 0, static_cast<int>(i));
    }
    qvip8initr(&st);
    return 0;
}
}  // namespace

QV_EXPORT int qvip8_pixset(qvabort *ab, qvimage *img, uint32_t value)
{
    // The address of the parameter serves as a one-entry array, which is valid only because one is
    // true.
    return fill<u32>(ab, img, &value, true, qv::frame::integer_pixies);
}
QV_EXPORT int qvip8_pixset3(qvabort *ab, qvimage *img, const uint32_t *values)
{
    // values must hold at least as many entries as the image has pixies, since fill indexes it by
    // pixie and has no length to check against.
    return fill<u32>(ab, img, values, false, qv::frame::integer_pixies);
}
QV_EXPORT int qvipf_pixset3(qvabort *ab, qvimage *img, const double *values)
{
    return fill<double>(ab, img, values, false, qv::frame::real_pixies);
}
