// Generic block transfer: moves values between a value array and the pixels
// at a list of points through an image's own line I/O slots, or directly in
// its memory when the image maps whole contiguous lines.
#include <cstring>

#include "image/image_record.hpp"
#include "image/kernel_selection.hpp"
#include "qv_element_inplace.h"

namespace qv::blocks {
namespace {

template <int N>
using img_t = typename dim_traits<N>::image;

// The record's private bytes 56..247 and the slots a transfer's inner set-ups
// install, kept across a set-up or transfer so that the caller's own line
// I/O and map set-ups are as they were afterwards.
template <int N>
struct saved {
    unsigned char priv[QVIM_SAVE_SIZE];
    bool kind_saved;
    decltype(img_t<N>::ioread) ioread;
    decltype(img_t<N>::iorite) iorite;
    decltype(img_t<N>::iolen) iolen;
    decltype(img_t<N>::imap) imap;
    decltype(img_t<N>::imapr) imapr;

    // The image's own hook is asked first, and the raw copy of the private bytes is made only when
    // the hook returns 0.
    void save(img_t<N> *img)
    {
        kind_saved = img->aeiou(img, QVIM_Q_SAVE, 0, 0, priv) != 0;
        if (!kind_saved) std::memcpy(priv, img->priv, QVIM_SAVE_SIZE);
        ioread = img->ioread;
        iorite = img->iorite;
        iolen = img->iolen;
        imap = img->imap;
        imapr = img->imapr;
    }
    void restore(img_t<N> *img)
    {
        // The slots go back after the private bytes, so the saved pointers win over whatever the
        // restore hook leaves in them.
        if (img->aeiou(img, QVIM_Q_RESTORE, 0, 0, priv) == 0) std::memcpy(img->priv, priv, QVIM_SAVE_SIZE);
        img->ioread = ioread;
        img->iorite = iorite;
        img->iolen = iolen;
        img->imap = imap;
        img->imapr = imapr;
    }
};

// Checks the request, tries the line I/O set-up for its result alone and picks the two in-place
// kernels that transfer later runs over the value array. Returns the non-negative result of ioset,
// or a negative one as it came.
template <int N>
int setup(qvimbxt *bx, img_t<N> *img, u32 dtype, u32 pixiemask)
{
    // Cleared first, so that a context whose set-up fails at any later step is refused by
    // transfer.
    bx->readkernel = nullptr;
    bx->writekernel = nullptr;
    // Only the low byte has to match the image's type; the higher bits carry options such as the
    // 0x800 byte order.
    if ((dtype & 0xFF) != static_cast<u32>(img->data.pixtype)) return QV_ETYPE;
    const int p = img->data.pixies;
    if (pixiemask > all_pixies(p)) return QV_EPIXIES;
    // The context keeps the selection in 8 bits: pixies beyond the eighth
    // cannot be named in it.
    if (pixiemask > 0xFF) return QV_EPIXIES;
    const int count = __builtin_popcount(pixiemask);
    // Either one pixie or all of them: with four pixies, masks 0x1 and 0xF pass, while 0x3 has a
    // count of 2 and is refused.
    if (count != 1 && count != p) return QV_EPIXIES;
    bx->dtype = static_cast<uint16_t>(dtype);
    bx->pixiemask = static_cast<uint8_t>(pixiemask);
    bx->pixiecount = static_cast<uint8_t>(count);

    saved<N> s;
    s.save(img);
    // The 0x300 bits are kept from ioset but still reach bit_adjust through dtype. The slots
    // installed here are dropped by the restore, and transfer makes its own set-up.
    int r = img->ioset(img, QVIM_SCAN_NOCHECK, dtype & ~u32{0x300}, pixiemask);
    s.restore(img);
    if (r < 0) return r;

    select::adjustment rd = select::bit_adjust(img->data, img->facts, 0, dtype);
    select::adjustment wr = select::bit_adjust(img->data, img->facts, 1, dtype);
    select::inplace_kernel rk = select::in_place_adjust(rd.index);
    select::inplace_kernel wk = select::in_place_adjust(wr.index);
    if (!rk || !wk) return QV_ETYPE;
    bx->readparam = static_cast<int32_t>(rd.param);
    bx->writeparam = static_cast<int32_t>(wr.param);
    bx->writekernel = wk;
    // Set last, since a non-null readkernel is what transfer takes as the sign of a complete
    // set-up.
    bx->readkernel = rk;
    return r;
}

// Leaves the result in px and val unchanged. Op 1 adds and op 5 subtracts; op 4 multiplies real
// values but XORs integers. Integer sums and differences wrap within m: with m = 0x3FF, 1023 + 1
// gives 0 and 0 - 1 gives 1023.
template <typename T>
__attribute__((noinline)) void combine(T *px, const T *val, int n, int op, u32 m)
{
    for (int k = 0; k < n; ++k) {
        T p = px[k], v = val[k];
        if constexpr (is_real_element<T>) {
            px[k] = op == 1 ? p + v : op == 5 ? p - v : op == 4 ? p * v : p;
        } else {
            T mm = static_cast<T>(m);
            px[k] = op == 1 ? static_cast<T>(static_cast<T>(p + v) & mm)
                  : op == 5 ? static_cast<T>(static_cast<T>(p - v) & mm)
                  : op == 4 ? static_cast<T>(p ^ v) : p;
        }
    }
}

// Points are relative to the window's corner but are tested against the whole extent, so a
// negative coordinate can be valid: with nw.x = 10, x = -3 lands on 7 and passes, while -11 lands
// on -1 and fails. The 64-bit sum cannot overflow.
inline bool in_extent(const qvimage *img, const int32_t *c)
{
    i64 x = i64{c[0]} + img->window.nw.x, y = i64{c[1]} + img->window.nw.y;
    return x >= 0 && x < img->extent.se.x && y >= 0 && y < img->extent.se.y;
}
inline bool in_extent(const qvimage3 *img, const int32_t *c)
{
    i64 x = i64{c[0]} + img->window.nw.x, y = i64{c[1]} + img->window.nw.y, z = i64{c[2]} + img->window.nw.z;
    return x >= 0 && x < img->extent.se.x && y >= 0 && y < img->extent.se.y && z >= 0 && z < img->extent.se.z;
}

inline u32 io(qvimage *img, bool write, void *buf, const int32_t *c)
{
    return (write ? img->iorite : img->ioread)(img, 0, buf, 1, c[0], c[1]);
}
inline u32 io(qvimage3 *img, bool write, void *buf, const int32_t *c)
{
    return (write ? img->iorite : img->ioread)(img, 0, buf, 1, c[0], c[1], c[2]);
}
inline int map_first(qvimage *img, qvimap *m) { return img->imap(img, m, 0, 0); }
inline int map_first(qvimage3 *img, qvimap *m) { return img->imap(img, m, 0, 0, 0); }

// Handles the points one by one and returns how many succeeded. A point outside the extent is
// skipped, yet vals still advances by n, so value group i belongs to point i throughout.
template <int N, typename T>
int apply(img_t<N> *img, bool direct, const qvimap &map, T *vals, const unsigned char *pts, u32 count, int n,
          int op, u32 m)
{
    const i64 X = img->extent.se.x, Y = img->extent.se.y;
    // The local buffers old and scratch hold eight values, so a larger n would overrun them.
    if (n < 1 || n > 8) return 0;  // the context names at most eight pixies
    int handled = 0;
    for (u32 i = 0; i < count; ++i, pts += 12, vals += n) {
        int32_t c[3];
        // Each point takes 12 bytes, even in 2-D, where the third coordinate is ignored. Copying
        // it out means the array needs no alignment.
        std::memcpy(c, pts, 12);
        if (N == 2) c[2] = 0;
        if (!in_extent(img, c)) continue;
        if (direct) {
            // Counts pixels from the mapped window origin, in lines of the extent's width: with X
            // = 100, point (-2, 1) gives 98. It is negative for points before the origin.
            i64 idx = (i64{c[2]} * Y + c[1]) * X + c[0];
            T *px = reinterpret_cast<T *>(static_cast<unsigned char *>(map.address) + idx * map.increment);
            T old[8];
            std::memcpy(old, px, sizeof(T) * static_cast<size_t>(n));
            switch (op) {
            case 0: std::memcpy(px, vals, sizeof(T) * n); std::memcpy(vals, old, sizeof(T) * n); break;
            case 2: std::memcpy(vals, old, sizeof(T) * n); break;
            case 3: std::memcpy(px, vals, sizeof(T) * n); break;
            default: combine(old, vals, n, op, m); std::memcpy(px, old, sizeof(T) * n); break;
            }
            ++handled;
            continue;
        }
        T scratch[8];
        switch (op) {
        case 2:
            if (io(img, false, vals, c)) ++handled;
            break;
        case 3:
            if (io(img, true, vals, c)) ++handled;
            break;
        case 0:
            // A pixel that cannot be read is left alone.
            if (!io(img, false, scratch, c)) break;
            io(img, true, vals, c);
            std::memcpy(vals, scratch, sizeof(T) * n);
            ++handled;
            break;
        default:
            // The new value depends on the old one, so a failed read means no write.
            if (!io(img, false, scratch, c)) break;
            combine(scratch, vals, n, op, m);
            if (io(img, true, scratch, c)) ++handled;
            break;
        }
    }
    return handled;
}

// Brings the values into the pixels' bit form, applies the operation at each point and brings back
// what was read. Op 0 exchanges, 2 reads, 3 writes, and 1, 4 and 5 combine.
template <int N>
int transfer(qvimbxt *bx, img_t<N> *img, void *values, const void *points, u32 count, int op)
{
    if (!bx || !bx->readkernel) return 0;
    const u32 T = bx->dtype & ~u32{0x300};
    const u32 type = qvimtypemap(T & 0xFF);
    if (type != 1 && type != 2 && type != 4 && type != 16 && type != 32) return 0;
    if (op < 0 || op > 5) return static_cast<int>(count);
    if (count == 0) return 0;
    u32 m = 0;
    if (img->facts.flags & QVIM_FACT_INTEGER) {
        u32 b = used_bits(img);
        u32 e = 8u * static_cast<u32>(img->facts.elemsize);
        m = low_bits(b);
        // Moves the mask to where the used bits sit: 10 used bits in a 16-bit element that is not
        // low-justified turn 0x3FF into 0xFFC0.
        if (img->data.place.justify != QVIM_JUST_LOW && e > b && e - b < 32) m <<= (e - b);
    }
    saved<N> s;
    s.save(img);
    const u32 sel = bx->pixiemask;
    qvimap map{};
    int cap = img->imapset(img, 0x2440, T, sel);
    // Mapping is attempted only if all the bits of 0xD are granted; otherwise the line I/O slots
    // are set up instead.
    bool direct = cap >= 0 && (cap & 0xD) == 0xD && map_first(img, &map) == 1;
    if (!direct && img->ioset(img, QVIM_SCAN_NOCHECK, T, sel) < 0) {
        s.restore(img);
        return 0;
    }
    const int n = bx->pixiecount;
    // Widened first, because a 32-bit count times up to eight pixies can exceed 32 bits.
    const u64 total = u64{count} * static_cast<u64>(n);
    const i64 es = static_cast<i64>(qvimdatasize(T));
    // The image exchanges values in the requested byte order; bit adjustment
    // is done in the machine's order, so values of the other order are
    // swapped around it.
    const bool other_order = (T & 0x800) != 0;
    select::inplace_kernel swap = select::in_place_swap(es == 2 ? 2 : es == 4 ? 3 : es == 8 ? 4 : 0);
    auto adjust = [&](select::inplace_kernel k, int32_t param) {
        if (k == npfbix0_nop) return;
        if (other_order) swap(values, es, total, 0);
        k(values, es, total, static_cast<u32>(param));
        if (other_order) swap(values, es, total, 0);
    };
    // This changes the caller's array in place, and only ops 0 and 2 convert it back afterwards.
    if (op != 2) adjust(bx->writekernel, bx->writeparam);
    const unsigned char *pts = static_cast<const unsigned char *>(points);
    int r = 0;
    switch (type) {
    case 1: r = apply<N>(img, direct, map, static_cast<u8 *>(values), pts, count, n, op, m); break;
    case 2: r = apply<N>(img, direct, map, static_cast<u16 *>(values), pts, count, n, op, m); break;
    case 4: r = apply<N>(img, direct, map, static_cast<u32 *>(values), pts, count, n, op, m); break;
    case 16: r = apply<N>(img, direct, map, static_cast<float *>(values), pts, count, n, op, m); break;
    default: r = apply<N>(img, direct, map, static_cast<double *>(values), pts, count, n, op, m); break;
    }
    if (op == 0 || op == 2) adjust(bx->readkernel, bx->readparam);
    // The map must be released before the restore, which puts the caller's imapr slot back.
    if (direct) img->imapr(img, &map);
    s.restore(img);
    return r;
}

}  // namespace
}  // namespace qv::blocks

QV_EXPORT int qvimbxts(qvimbxt *bx, qvimage *img, uint32_t, uint32_t dtype, uint32_t pixiemask)
{
    return qv::blocks::setup<2>(bx, img, dtype, pixiemask);
}
// The kernels in bx were chosen from the layout of the image given to qvimbxts, and nothing here
// checks that img matches it.
QV_EXPORT int qvimbxta(qvimbxt *bx, qvimage *img, uint32_t, void *values, const void *points, uint32_t count, int op)
{
    return qv::blocks::transfer<2>(bx, img, values, points, count, op);
}
QV_EXPORT int qvimbxtp(qvimbxt *, qvimage *, uint32_t, void *, void *, uint32_t, int) { return 0; }
QV_EXPORT int qvimbxtw(qvimbxt *, qvimage *, uint32_t, void *, void *) { return 1; }

QV_EXPORT int qvim3bxts(qvimbxt *bx, qvimage3 *img, uint32_t, uint32_t dtype, uint32_t pixiemask)
{
    return qv::blocks::setup<3>(bx, img, dtype, pixiemask);
}
QV_EXPORT int qvim3bxta(qvimbxt *bx, qvimage3 *img, uint32_t, void *values, const void *points, uint32_t count,
                        int op)
{
    return qv::blocks::transfer<3>(bx, img, values, points, count, op);
}
QV_EXPORT int qvim3bxtp(qvimbxt *, qvimage3 *, uint32_t, void *, void *, uint32_t, int) { return 0; }
QV_EXPORT int qvim3bxtw(qvimbxt *, qvimage3 *, uint32_t, void *, void *) { return 1; }
