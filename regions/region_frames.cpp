// Region frames: the line frames of the operation frame, walking the runs of
// scan lists instead of window lines. Runs of source and destination are
// paired by index and each pair is worked over the shorter of its two runs;
// runs are reached in image memory while direct access keeps succeeding and
// through the line buffers otherwise. Regions without a shape go to the image
// frames as they stand.
#include <cstring>

#include "qv_point_kernels.h"
#include "qv_region_ops.h"
#include "qv_threshold_kernels.h"
#include "regions/region_internal.hpp"

using namespace qv;
using namespace qv::frame;
using namespace qv::region;

namespace {

// A region's runs for one walk: a type-5 list as it stands or a converted
// copy, freed with the walk.
struct run_source {
    // Points into the region's own list or into tmp, so it is valid only while both the region and
    // this object live. Copying the object would make two destructors free the same tmp.
    const qvimregscan *r = nullptr;
    i64 n = 0;
    qvimregion *tmp = nullptr;
    ~run_source() { qvirp_regionfree(&tmp); }
    int take(const qvimregion *region)
    {
        const qvimregion *list = nullptr;
        int st = as_scanlist(nullptr, region, &list, &tmp);
        if (st < 0) return st;
        r = runs(list);
        n = run_count(list);
        return 0;
    }
};

// One run clipped to the I/O extent (w x h pixels): a caller's list may hold
// runs beyond it, and no run may be longer than a line buffer.
struct span {
    int x = 0, y = 0;
    i64 len = 0;
};
// Returns length 0 for a run with nothing inside, which the walks skip. For w = 100, a run of 20
// from x = -5 becomes 15 pixels from 0, and one of 20 from x = 95 becomes 5 pixels.
span clip(const qvimregscan &s, i64 w, i64 h)
{
    span o;
    if (s.len <= 0 || s.y < 0 || s.y >= h) return o;
    // The end is computed in 64 bits because x + len can overflow an int.
    i64 x0 = s.x, x1 = i64{s.x} + s.len;
    if (x0 < 0) x0 = 0;
    if (x1 > w) x1 = w;
    if (x1 <= x0) return o;
    o.x = static_cast<int>(x0);
    o.y = s.y;
    o.len = x1 - x0;
    return o;
}

// The walk works on copies of the regions' image records, so that the
// callers' windows are never switched, not even for the duration of the call;
// one record serves source and destination when they are one region.
struct image_copies {
    // src and dst point at these members, so the object must stay where it was built and outlive
    // the state initialised from it.
    qvimage s{}, d{};
    qvimage *src = nullptr, *dst = nullptr;
    image_copies(qvimregion *a, qvimregion *b)
    {
        if (a) {
            std::memcpy(&s, &a->image, sizeof s);
            src = &s;
        }
        if (b) {
            if (b == a) dst = &s;
            else {
                std::memcpy(&d, &b->image, sizeof d);
                dst = &d;
            }
        }
    }
};

// Declared only once qvip8init has succeeded, and after the image copies and the state, so that
// every later return releases the state while both still exist.
struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

// Size of one pixie: that of the working type when dtype is given, else that of the image's own
// elements. Callers multiply by the pixies per pixel to get the byte step of a mapped run.
inline i64 element_bytes(const qvimage *io, int dtype)
{
    return dtype ? static_cast<i64>(qvimdatasize(static_cast<u32>(dtype))) : static_cast<i64>(io->facts.elemsize);
}

// Added to the flags of each region walk because runs carry image coordinates: blocks limited to a
// window would clip and place them wrongly.
constexpr u32 kWhole = QVIP8_WHOLE1 | QVIP8_WHOLE2 | QVIP8_WHOLE3 | QVIP8_WHOLESIZE;

}  // namespace

// Has three forms: destination only (one generated line), source only (the kernel works for its
// effect on data or on mapped memory) and both. If just one of the two regions has a shape, the
// other is still turned into runs. Returns 0, a negative error or the abort answer; runs finished
// before an abort stay written.
int qv::region::region_point_walk(qvabort *ab, qvimregion *src, qvimregion *dst, const point_kernels &k, void *data,
                                  u32 flags, int dtype, u32 pixiemask, int c, int e)
{
    if (!has_shape(src) && !has_shape(dst))
        return point_walk(ab, src ? &src->image : nullptr, dst ? &dst->image : nullptr, k, data, flags, dtype,
                          pixiemask, c, e);
    image_copies im(src, dst);
    qvip8state st;
    int r = qvip8init(&st, im.src, nullptr, im.dst, flags | kWhole, 1, dtype, pixiemask);
    if (r < 0) return r;
    released guard{&st};
    run_source rs, rd;
    if (src && (r = rs.take(src)) < 0) return r;
    if (dst && (r = rd.take(dst)) < 0) return r;
    qvip8block &sb = st.block[0], &db = st.block[2];
    qvimage *sio = src ? sb.ioimage : nullptr;
    qvimage *dio = dst ? db.ioimage : nullptr;
    void *buf = st.bufs[0];
    const int npix = popcount(pixiemask);
    const bool constants = (flags & QVIP8_CONSTANTS) != 0;
    const i64 sbytes = sio ? element_bytes(sio, dtype) * npix : 0;
    const i64 dbytes = dio ? element_bytes(dio, dtype) * npix : 0;
    // With no work to do on the pixels, a mapped pair can be copied straight across.
    const bool nop = k.fk == fn_cast<qvip8pointfunc>(npfpix0_nop) && !k.two;
    // Picks the kernel by where the line lies: fk for image memory, nk for the buffer. A
    // two-buffer kernel takes precedence and gets the same pointer as source and target.
    auto inplace = [&](void *line, bool mapped, u64 n, int x, int y) {
        if (k.two) k.two(line, line, n, k.mask, data);
        else (mapped ? k.fk : k.nk)(line, n, x, y, data);
    };

    if (!sio) {
        // One generated line, its start written into every run.
        inplace(buf, false, static_cast<u64>(db.width) * npix, constants ? c : 0, constants ? e : 0);
        for (i64 i = 0; i < rd.n; ++i) {
            if (int a = abort_check(ab, i, rd.n)) return a;
            span d = clip(rd.r[i], db.width, db.height);
            if (d.len) dio->iorite(dio, 0, buf, static_cast<u32>(d.len), d.x, d.y);
        }
        return 0;
    }
    mapper sm{sio}, dm{dio};
    if (!dio) {
        for (i64 i = 0; i < rs.n; ++i) {
            if (int a = abort_check(ab, i, rs.n)) return a;
            span s = clip(rs.r[i], sb.width, sb.height);
            if (!s.len) continue;
            // Kernels get the image position of the clipped run's first pixel, which is what
            // coordinate sums such as bin_line build on; with QVIP8_CONSTANTS they get c and e
            // instead.
            const int px = constants ? c : s.x, py = constants ? e : s.y;
            const u64 n = static_cast<u64>(s.len) * npix;
            if (void *sl = sm.at(s.x, s.y, s.len, sbytes)) {
                inplace(sl, true, n, px, py);
                sm.release();
            } else {
                sio->ioread(sio, 0, buf, static_cast<u32>(s.len), s.x, s.y);
                // fk serves the buffer too when there is no destination.
                if (k.two) inplace(buf, false, n, px, py);
                else k.fk(buf, n, px, py, data);
            }
        }
        return 0;
    }
    // Runs beyond the shorter list have no partner and are left alone.
    const i64 count = rs.n < rd.n ? rs.n : rd.n;
    for (i64 i = 0; i < count; ++i) {
        if (int a = abort_check(ab, i, count)) return a;
        span s = clip(rs.r[i], sb.width, sb.height);
        span d = clip(rd.r[i], db.width, db.height);
        // A pair with one side clipped away is dropped whole, so later runs keep their partners.
        if (!s.len || !d.len) continue;
        const i64 m = s.len < d.len ? s.len : d.len;
        const int px = constants ? c : s.x, py = constants ? e : s.y;
        const u64 nm = static_cast<u64>(m) * npix;
        if (void *sl = sm.at(s.x, s.y, m, sbytes)) {
            void *dl = dm.at(d.x, d.y, m, dbytes);
            // Source and destination are the same memory, so working in place already leaves the
            // result where it belongs.
            if (dl == sl) {
                inplace(sl, true, nm, px, py);
                sm.release();
                dm.release();
                continue;
            }
            const size_t bytes = static_cast<size_t>(m * dbytes);
            // The two-buffer kernel needs equal pixel sizes and memory that does not overlap. The
            // copy uses memmove, which tolerates overlap.
            if (nop || (k.two && sbytes == dbytes && disjoint(sl, dl ? dl : buf, bytes))) {
                // A plain copy, or the two-buffer kernel from memory to memory
                // (or to the buffer).
                void *to = dl ? dl : buf;
                if (nop) std::memmove(to, sl, bytes);
                else k.two(sl, to, nm, k.mask, data);
                sm.release();
                dm.release();
                if (!dl) dio->iorite(dio, QVIM_IO_SCRATCH, buf, static_cast<u32>(m), d.x, d.y);
                continue;
            }
            // A real kernel and different memory: the rest of the walk goes
            // through the buffer.
            sm.release();
            dm.release();
            sm.credit = 0;
            dm.credit = 0;
        }
        // The whole clipped source run is read and worked, but only its first m pixels are
        // written: with 10 source and 6 destination pixels the last 4 are dropped.
        sio->ioread(sio, 0, buf, static_cast<u32>(s.len), s.x, s.y);
        inplace(buf, false, static_cast<u64>(s.len) * npix, px, py);
        dio->iorite(dio, 0, buf, static_cast<u32>(m), d.x, d.y);
    }
    return 0;
}

QV_EXPORT int qvirp8_1byn(qvabort *ab, qvimregion *src, qvimregion *dst, qvip8pointfunc fk, qvip8pointfunc nk,
                          void *data, uint32_t flags, int dtype, uint32_t pixiemask, int c, int e)
{
    if (!has_shape(src) && !has_shape(dst))
        return qvip8_1byn(ab, src ? &src->image : nullptr, dst ? &dst->image : nullptr, fk, nk, data, flags, dtype,
                          pixiemask, c, e);
    point_kernels k;
    k.fk = fk;
    k.nk = nk;
    return region_point_walk(ab, src, dst, k, data, flags, dtype, pixiemask, c, e);
}

// k1 works in place on a mapped run, or on any run when there is no destination. k2 goes from one
// line to another, and k3 works inside the buffer or generates the line when there is no source.
QV_EXPORT int qvirp8_1byn2(qvabort *ab, qvimregion *src, qvimregion *dst, qvip8threshfunc k1, qvip8thresh2func k2,
                           qvip8threshfunc k3, qvip8thresh2func k4, void *data, uint32_t flags, int dtype,
                           uint32_t pixiemask)
{
    if (!has_shape(src) && !has_shape(dst))
        return qvip8_1byn2(ab, src ? &src->image : nullptr, dst ? &dst->image : nullptr, k1, k2, k3, k4, data, flags,
                           dtype, pixiemask);
    image_copies im(src, dst);
    qvip8state st;
    // A second buffer for the two-buffer kernel when the source is not mapped.
    int r = qvip8init(&st, im.src, nullptr, im.dst, flags | kWhole, 2, dtype, pixiemask);
    if (r < 0) return r;
    released guard{&st};
    run_source rs, rd;
    if (src && (r = rs.take(src)) < 0) return r;
    if (dst && (r = rd.take(dst)) < 0) return r;
    qvip8block &sb = st.block[0], &db = st.block[2];
    qvimage *sio = src ? sb.ioimage : nullptr;
    qvimage *dio = dst ? db.ioimage : nullptr;
    void *buf = st.bufs[0], *buf2 = st.bufs[1];
    // Values per pixel as the kernels count them, while spix and dpix below give the pixel's width
    // in memory. With a three-bit mask a run of 20 is passed as 60, or as 20 under QVIP8_ONEPIXIE.
    const i64 f = (flags & QVIP8_ONEPIXIE) ? 1 : popcount(pixiemask);
    // Kept apart for the two sides because under QVIP8_ALLPIXIES each image counts its own pixies:
    // with one-byte elements, 3 pixies against 1 give steps of 3 bytes and 1 byte.
    const int spix = sio ? ((flags & QVIP8_ALLPIXIES) ? sio->data.pixies : popcount(pixiemask)) : 0;
    const int dpix = dio ? ((flags & QVIP8_ALLPIXIES) ? dio->data.pixies : popcount(pixiemask)) : 0;
    const i64 sbytes = sio ? element_bytes(sio, dtype) * spix : 0;
    const i64 dbytes = dio ? element_bytes(dio, dtype) * dpix : 0;
    // The placeholder cannot work a run in place (its result has another
    // layout): an unmapped source then goes through both buffers.
    const bool no_inplace = k3 == fn_cast<qvip8threshfunc>(npfpix0_i1nn_thresh) || spix != dpix;

    if (!sio) {
        k3(buf, static_cast<size_t>(f * db.width), 0, data);
        for (i64 i = 0; i < rd.n; ++i) {
            if (int a = abort_check(ab, i, rd.n)) return a;
            span d = clip(rd.r[i], db.width, db.height);
            if (d.len) dio->iorite(dio, 0, buf, static_cast<u32>(d.len), d.x, d.y);
        }
        return 0;
    }
    mapper sm{sio}, dm{dio};
    if (!dio) {
        for (i64 i = 0; i < rs.n; ++i) {
            if (int a = abort_check(ab, i, rs.n)) return a;
            span s = clip(rs.r[i], sb.width, sb.height);
            if (!s.len) continue;
            // k1 gets the run either in place or from the buffer; the buffer is not written back,
            // so results leave through data.
            void *sl = sm.at(s.x, s.y, s.len, sbytes);
            if (!sl) sio->ioread(sio, 0, buf, static_cast<u32>(s.len), s.x, s.y);
            k1(sl ? sl : buf, static_cast<size_t>(s.len * f), 0, data);
            sm.release();
        }
        return 0;
    }
    const i64 count = rs.n < rd.n ? rs.n : rd.n;
    for (i64 i = 0; i < count; ++i) {
        if (int a = abort_check(ab, i, count)) return a;
        span s = clip(rs.r[i], sb.width, sb.height);
        span d = clip(rd.r[i], db.width, db.height);
        if (!s.len || !d.len) continue;
        const i64 m = s.len < d.len ? s.len : d.len;
        const size_t n = static_cast<size_t>(m * f);
        if (void *sl = sm.at(s.x, s.y, m, sbytes)) {
            void *dl = dm.at(d.x, d.y, m, dbytes);
            // With the source mapped, buf is free to take k2's output when the destination cannot
            // be mapped.
            if (dl == sl) k1(sl, n, 0, data);
            else k2(sl, dl ? dl : buf, n, 0, 0, data);
            sm.release();
            if (dl) dm.release();
            else dio->iorite(dio, QVIM_IO_SCRATCH, buf, static_cast<u32>(m), d.x, d.y);
            continue;
        }
        sio->ioread(sio, 0, buf, static_cast<u32>(s.len), s.x, s.y);
        if (no_inplace) {
            k2(buf, buf2, n, 0, 0, data);
            dio->iorite(dio, QVIM_IO_SCRATCH, buf2, static_cast<u32>(m), d.x, d.y);
        } else {
            k3(buf, static_cast<size_t>(s.len * f), 0, data);
            dio->iorite(dio, 0, buf, static_cast<u32>(m), d.x, d.y);
        }
    }
    return 0;
}

// Feeds pairs of runs from r1 and r2 to a kernel whose results leave through data. Once any of the
// regions has a shape, r1 and r2 are required and a given r3 ends in QV_EARG.
QV_EXPORT int qvirp8run1by2(qvabort *ab, qvimregion *r1, qvimregion *r2, qvimregion *r3, qvip8pairfunc fk,
                            qvip8pairfunc nk, void *data, uint32_t flags, int dtype, int npixies, int c, int e)
{
    if (!has_shape(r1) && !has_shape(r2) && !has_shape(r3))
        return qvip8run1by2(ab, r1 ? &r1->image : nullptr, r2 ? &r2->image : nullptr, r3 ? &r3->image : nullptr, fk,
                            nk, data, flags, dtype, npixies, c, e, 0);
    // One bit per pixie: 3 gives binary 111. Counts of 32 and more are caught first because
    // shifting a 32-bit value by 32 is undefined.
    const u32 mask = npixies >= 32 ? 0xFFFFFFFFu : npixies <= 0 ? 0u : (u32{1} << npixies) - 1;
    if (!r1 || !r2) return QV_EARG;
    // The dst slot merely holds the second source here; it goes to qvip8init as the second image
    // and so comes back as block 1, not block 2.
    image_copies im(r1, r2);
    qvip8state st;
    int r = qvip8init(&st, im.src, im.dst, nullptr, flags | kWhole, 2, dtype, mask);
    if (r < 0) return r;
    released guard{&st};
    run_source ra, rb;
    if ((r = ra.take(r1)) < 0) return r;
    if ((r = rb.take(r2)) < 0) return r;
    if (r3) {
        run_source rc;
        if ((r = rc.take(r3)) < 0) return r;
        return QV_EARG;
    }
    qvip8block &b1 = st.block[0], &b2 = st.block[1];
    qvimage *io1 = b1.ioimage, *io2 = b2.ioimage;
    const i64 pb1 = element_bytes(io1, dtype) * npixies, pb2 = element_bytes(io2, dtype) * npixies;
    const bool constants = (flags & QVIP8_CONSTANTS) != 0;
    mapper m1{io1}, m2{io2};
    const i64 count = ra.n < rb.n ? ra.n : rb.n;
    for (i64 i = 0; i < count; ++i) {
        if (int a = abort_check(ab, i, count)) return a;
        span sa = clip(ra.r[i], b1.width, b1.height);
        span sb = clip(rb.r[i], b2.width, b2.height);
        if (!sa.len || !sb.len) continue;
        const i64 m = sa.len < sb.len ? sa.len : sb.len;
        void *l1 = m1.at(sa.x, sa.y, m, pb1);
        if (!l1) {
            io1->ioread(io1, 0, st.bufs[0], static_cast<u32>(m), sa.x, sa.y);
        }
        void *l2 = m2.at(sb.x, sb.y, m, pb2);
        if (!l2) io2->ioread(io2, 0, st.bufs[1], static_cast<u32>(m), sb.x, sb.y);
        // nk is used only when both runs sit in buffers; one run in image memory is enough for fk.
        // The position passed on is that of the first region's run.
        qvip8pairfunc k = !l1 && !l2 ? nk : fk;
        k(l1 ? l1 : st.bufs[0], l2 ? l2 : st.bufs[1], static_cast<u64>(m) * npixies, constants ? c : sa.x,
          constants ? e : sa.y, data);
        // The mappings are held until the kernel is done, since l1 and l2 may point into them.
        m1.release();
        m2.release();
    }
    return 0;
}
