// Line frames: walk one to four image windows line by line (or column by
// column) and hand every line to a line kernel, in image memory where the
// images map their lines and through the state's line buffers otherwise.
#include <algorithm>
#include <cstring>

#include "qv_resample_kernels.h"
#include "kernels/pair_loop.hpp"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"

namespace qv::frame {
namespace {

// Bytes per element of the data the walk asks for.
inline i64 element_bytes(const qvimage *img, int dtype)
{
    if (dtype) return data_size(static_cast<u32>(dtype));
    return img->facts.elemsize;
}

// Whether two I/O images deliver their elements in the same form (type, bits
// and placement), so that a line of one may stand for a line of the other.
inline bool same_form(const qvimage *a, const qvimage *b)
{
    return a->data.pixtype == b->data.pixtype && a->data.pixies == b->data.pixies &&
           used_bits(a) == used_bits(b) && a->data.place.justify == b->data.place.justify &&
           a->data.byteorder == b->data.byteorder && a->facts.pixsize == b->facts.pixsize;
}

// Releases a state set up in a room (kept on the stack beside it: small line
// buffers come from there rather than from the heap).
struct released {
    qvip8state *st;
    const state_room *room;
    ~released() { release_in_room(st, room); }
};

}  // namespace
}  // namespace qv::frame

using namespace qv;
using namespace qv::frame;

int qv::frame::point_walk(qvabort *ab, qvimage *src, qvimage *dst, const point_kernels &k, void *data,
                          uint32_t flags, int dtype, uint32_t pixiemask, int c, int e)
{
    qvip8state st;
    state_room room;
    // Lines that follow one another in memory go to the kernel together where
    // the kernels allow it and the images map such runs: the images are asked
    // for such maps as they are set up.
    const bool may_join = k.joinable && src && !(flags & 0x704040);
    room.run_on = may_join;
    // Each image's line transfers are set up below before their first use
    // (a walk that maps every line sets up none).
    room.lines_later = true;
    int r = init_in_room(&st, src, nullptr, dst, flags, 1, dtype, pixiemask, &room);
    if (r < 0) return r;
    released guard{&st, &room};
    qvip8block &sb = st.block[0], &db = st.block[2];
    qvimage *sio = src ? sb.ioimage : nullptr;
    qvimage *dio = dst ? db.ioimage : nullptr;
    void *buf = st.bufs[0];
    const int npix = popcount(pixiemask);
    const bool constants = (flags & 0x4000000) != 0;
    qvimage *posimg = src ? src : dst;
    const qvxywind &pw = posimg->window;
    // In-place run of the kernels on a line in image memory or in the buffer.
    auto inplace = [&](void *line, bool mapped, u64 n, int x, int y) {
        if (k.two) k.two(line, line, n, k.mask, data);
        else (mapped ? k.fk : k.nk)(line, n, x, y, data);
    };

    if (flags & 0x2800) {
        const i64 cols = sb.width > db.width ? sb.width : db.width;
        const i64 hmax = sb.height > db.height ? sb.height : db.height;
        const u64 count = static_cast<u64>(hmax) * npix;
        if (sio) room.lines_for(sio, 0);
        if (dio) room.lines_for(dio, 2);
        for (i64 i = 0; i < cols; ++i) {
            if (int a = abort_check(ab, i, cols)) return a;
            if (sio) sio->ioread(sio, 0, buf, static_cast<u32>(sb.height), static_cast<int>(i), 0);
            inplace(buf, false, count, constants ? c : pw.nw.x + static_cast<int>(i), constants ? e : pw.nw.y);
            if (dio) dio->iorite(dio, QVIM_IO_SCRATCH, buf, static_cast<u32>(db.height), static_cast<int>(i), 0);
        }
        return 0;
    }

    const i64 lines = sb.height > db.height ? sb.height : db.height;
    const i64 width = src ? sb.width : db.width;
    const u64 count = static_cast<u64>(width) * npix;
    const i64 sbytes = sio ? static_cast<i64>(element_bytes(sio, dtype)) * npix : 0;
    const i64 dbytes = dio ? static_cast<i64>(element_bytes(dio, dtype)) * npix : 0;
    mapper sm{sio}, dm{dio};
    // A second line for the two-buffer kernel, had when the buffered road is
    // first taken: the road then runs it from one buffer into the other
    // rather than in place (where a kernel may set its results aside first).
    // Without it the kernel runs in place, with the same bytes.
    block<unsigned char> second;
    bool second_tried = false;
    auto out_line = [&]() -> void * {
        if (!second_tried && k.two) {
            second_tried = true;
            const i64 w = sb.width > db.width ? sb.width : db.width, b = sbytes > dbytes ? sbytes : dbytes;
            second.allocate(static_cast<size_t>(w * b));
        }
        return second.get();
    };
    // The walk joins lines where the source's maps run on, and the
    // destination's too where it is another record. An image that granted
    // such maps the walk will not use gets its plain maps back: the source
    // where the lines differ in length, the destination where the source
    // refused.
    bool join = may_join && sio && (!dio || sb.width == db.width);
    if (may_join && sio) {
        const bool sran = room.ran_on[0], dran = dio && dio != sio && room.ran_on[2];
        const u32 sdt = dtype ? static_cast<u32>(dtype) : ((static_cast<u32>(src->data.pixtype) & 0xFF) | 0x200u);
        const u32 ddt = dtype || !dst ? sdt : ((static_cast<u32>(dst->data.pixtype) & 0xFF) | 0x200u);
        if (!join && sran) sio->imapset(sio, 0, sdt, pixiemask);
        join = join && sran;
        if (!join && dran) dio->imapset(dio, 0, ddt, pixiemask);
        if (join && dio && dio != sio) join = dran;
    }
    const bool checks = ab && ab->f;
    for (i64 i = 0; i < lines;) {
        if (int a = abort_check(ab, i, lines)) return a;
        const int y = static_cast<int>(i);
        const int px = constants ? c : pw.nw.x;
        const int py = constants ? e : pw.nw.y + y;
        if (!sio) {
            inplace(buf, false, count, px, py);
            room.lines_for(dio, 2);
            dio->iorite(dio, 0, buf, static_cast<u32>(db.width), 0, y);
            ++i;
            continue;
        }
        void *sl = sm.line(y, sb.width, sbytes);
        if (!dio) {
            if (sl) {
                const i64 run = join ? joined_lines(sm, nullptr, sb.width, i, lines, checks) : 1;
                inplace(sl, true, count * static_cast<u64>(run), px, py);
                sm.release();
                i += run;
            } else {
                room.lines_for(sio, 0);
                sio->ioread(sio, 0, buf, static_cast<u32>(sb.width), 0, y);
                // fk serves the buffer too when there is no destination.
                if (k.two) inplace(buf, false, count, px, py);
                else k.fk(buf, count, px, py, data);
                ++i;
            }
            continue;
        }
        if (sl) {
            // One image record for both: its map serves as the destination's.
            const bool one = sio == dio;
            void *dl = one ? sl : dm.line(y, db.width, dbytes);
            if (dl && dl == sl) {
                const i64 run = join ? joined_lines(sm, one ? nullptr : &dm, sb.width, i, lines, checks) : 1;
                // Lines apart that the pitch finds (a window of a memory image): the
                // two-buffer kernel over each in turn, up to the next abort question,
                // without asking for each line's map.
                i64 more = run == 1 && one && k.two && lines - i > 1 ? sm.pitched_lines(y, sb.width, sbytes) : 0;
                if (more > lines - i) more = lines - i;
                if (checks && more > 8 - (i & 7)) more = 8 - (i & 7);
                if (more > 1) {
                    auto *p = static_cast<unsigned char *>(sl);
                    for (i64 j = 0; j < more; ++j, p += sm.pitch) k.two(p, p, count, k.mask, data);
                    sm.release();
                    i += more;
                    continue;
                }
                inplace(sl, true, count * static_cast<u64>(run), px, py);
                sm.release();
                dm.release();
                i += run;
                continue;
            }
            if (dl && sbytes == dbytes && same_form(sio, dio)) {
                // Both lines lie in image memory with the same layout: the
                // two-buffer kernel goes from one to the other; in-place
                // kernels get the source line moved to the destination and
                // run there. Either gives what the buffered road gives. Lines
                // that overlap (two records over one memory) go one by one,
                // each source line moved whole before it is processed.
                const size_t lb = static_cast<size_t>(width * sbytes);
                i64 run = join ? joined_lines(sm, &dm, sb.width, i, lines, checks) : 1;
                if (run > 1 && !disjoint(sl, dl, lb * static_cast<size_t>(run))) run = 1;
                const u64 n = count * static_cast<u64>(run);
                if (k.two && disjoint(sl, dl, lb)) {
                    k.two(sl, dl, n, k.mask, data);
                } else {
                    std::memmove(dl, sl, lb * static_cast<size_t>(run));
                    if (k.two) k.two(dl, dl, n, k.mask, data);
                    else k.fk(dl, n, px, py, data);
                }
                sm.release();
                dm.release();
                i += run;
                continue;
            }
            // Source and destination are different memory: from here on the
            // walk goes through the buffer. This line's progress question was
            // asked above: asking it again would stop the walk a question
            // earlier than a walk through the buffer from the start.
            sm.release();
            dm.release();
            sm.credit = 0;
            dm.credit = 0;
        }
        room.lines_for(sio, 0);
        room.lines_for(dio, 2);
        sio->ioread(sio, 0, buf, static_cast<u32>(sb.width), 0, y);
        if (void *out = out_line()) {
            // From one buffer into the other: a kernel in place may need a
            // copy of its own (the float contrast stretch keeps its results
            // aside before it writes them over its source).
            k.two(buf, out, count, k.mask, data);
            dio->iorite(dio, 0, out, static_cast<u32>(db.width), 0, y);
        } else {
            inplace(buf, false, count, px, py);
            dio->iorite(dio, 0, buf, static_cast<u32>(db.width), 0, y);
        }
        ++i;
    }
    return 0;
}

QV_EXPORT int qvip8_1byn(qvabort *ab, qvimage *src, qvimage *dst, qvip8pointfunc fk, qvip8pointfunc nk, void *data,
                         uint32_t flags, int dtype, uint32_t pixiemask, int c, int e)
{
    point_kernels k;
    k.fk = fk;
    k.nk = nk;
    return point_walk(ab, src, dst, k, data, flags, dtype, pixiemask, c, e);
}

QV_EXPORT int qvip8_1byn2(qvabort *ab, qvimage *src, qvimage *dst, qvip8threshfunc k1, qvip8thresh2func k2,
                          qvip8threshfunc k3, qvip8thresh2func, void *data, uint32_t flags, int dtype,
                          uint32_t pixiemask)
{
    qvip8state st;
    state_room room;
    int r = init_in_room(&st, src, nullptr, dst, flags, 1, dtype, pixiemask, &room);
    if (r < 0) return r;
    released guard{&st, &room};
    if (flags & 0x2800) return QV_EARG;
    qvip8block &sb = st.block[0], &db = st.block[2];
    qvimage *sio = src ? sb.ioimage : nullptr;
    qvimage *dio = dst ? db.ioimage : nullptr;
    void *buf = st.bufs[0];
    const int per = (flags & 0x2000000) ? 1 : popcount(pixiemask);
    const i64 lines = sb.height > db.height ? sb.height : db.height;
    const int spix = sio ? ((flags & 0x80) ? sio->data.pixies : popcount(pixiemask)) : 0;
    const int dpix = dio ? ((flags & 0x80) ? dio->data.pixies : popcount(pixiemask)) : 0;
    const i64 sbytes = sio ? element_bytes(sio, dtype) * spix : 0;
    const i64 dbytes = dio ? element_bytes(dio, dtype) * dpix : 0;
    mapper sm{sio}, dm{dio};
    if (!sio) {
        k3(buf, static_cast<size_t>(db.width) * per, 0, data);
        for (i64 i = 0; i < lines; ++i) {
            if (int a = abort_check(ab, i, lines)) return a;
            dio->iorite(dio, 0, buf, static_cast<u32>(db.width), 0, static_cast<int>(i));
        }
        return 0;
    }
    const size_t count = static_cast<size_t>(sb.width) * per;
    for (i64 i = 0; i < lines; ++i) {
        if (int a = abort_check(ab, i, lines)) return a;
        const int y = static_cast<int>(i);
        void *sl = sm.line(y, sb.width, sbytes);
        void *line = sl ? sl : buf;
        if (!sl) sio->ioread(sio, 0, buf, static_cast<u32>(sb.width), 0, y);
        if (!dio) {
            k1(line, count, 0, data);
            sm.release();
            continue;
        }
        if (flags & 0x80) {
            void *dl = dm.line(y, db.width, dbytes);
            if (!dl && !sl) {
                // One buffer serves both lines: the kernel may read and write it.
                k2(buf, buf, static_cast<size_t>(sb.width), 0, 0, data);
            } else {
                k2(line, dl ? dl : buf, static_cast<size_t>(sb.width), 0, 0, data);
            }
            sm.release();
            if (dl) dm.release();
            else dio->iorite(dio, QVIM_IO_SCRATCH, buf, static_cast<u32>(db.width), 0, y);
            continue;
        }
        if (!sl) {
            k3(buf, count, 0, data);
            dio->iorite(dio, 0, buf, static_cast<u32>(db.width), 0, y);
            continue;
        }
        void *dl = dm.line(y, db.width, dbytes);
        if (dl == sl) k1(sl, count, 0, data);
        else if (dl) k2(sl, dl, count, 0, 0, data);
        else k2(sl, buf, count, 0, 0, data);
        sm.release();
        if (dl) dm.release();
        else dio->iorite(dio, QVIM_IO_SCRATCH, buf, static_cast<u32>(db.width), 0, y);
    }
    return 0;
}

namespace {

// Start test of the pair and triplet frames: the result image and the output
// image get direct access only when both map line 0 to the same memory.
bool same_start(qvimage *a, qvimage *b)
{
    qvimap ma{}, mb{};
    int ra = a->imap(a, &ma, 0, 0);
    int rb = b->imap(b, &mb, 0, 0);
    bool ok = ra > 0 && rb > 0 && ma.count && mb.count && ma.address == mb.address && ma.increment == mb.increment;
    if (ra > 0) a->imapr(a, &ma);
    if (rb > 0) b->imapr(b, &mb);
    return ok;
}

// How many lines after line y (of at most `left` from y on) the pair walk's
// mappers would all find by their pitch alone, never past the next progress
// check: line 1 (unless one line serves all), the result line and the output
// line (where given).
i64 pitched_run(mapper &m1, mapper *mr, mapper *m4, int y, i64 w1, i64 pb1, i64 w2, i64 w4,
                i64 pbr, i64 left, bool checks, bool single)
{
    // The last line: no image is asked for its pitch.
    if (left <= 1) return 0;
    i64 more = left;
    if (!single) more = std::min(more, m1.pitched_lines(y, w1, pb1));
    more = std::min(more, mr->pitched_lines(y, w2, pbr));
    if (m4) more = std::min(more, m4->pitched_lines(y, w4, pbr));
    more -= 1;
    if (checks) more = std::min<i64>(more, 7 - (y & 7));
    return more;
}

// Whether lines 1 .. n of `bytes` bytes from a (a step of pa bytes each) share no
// byte with lines 1 .. n from b (step pb).
bool runs_apart(const unsigned char *a, i64 pa, const unsigned char *b, i64 pb, i64 n, size_t bytes)
{
    auto span = [&](const unsigned char *p, i64 step, std::uintptr_t &lo, std::uintptr_t &hi) {
        const auto first = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(step);
        const auto last = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(step * n);
        lo = first < last ? first : last;
        hi = (first < last ? last : first) + bytes;
    };
    std::uintptr_t alo, ahi, blo, bhi;
    span(a, pa, alo, ahi);
    span(b, pb, blo, bhi);
    return ahi <= blo || bhi <= alo;
}

int walk_pair(qvabort *ab, qvip8state &s1, qvip8state *s2, qvimage *io1, qvimage *io2, qvimage *io3,
              qvimage *io4, i64 w1, i64 h1, i64 w2, i64 w4, qvip8pairfunc pk, qvip8triplefunc tk, void *data,
              int npix, int dtype, int c, int e, bool constants, bool single, const qvxywind &pw)
{
    // Pair walk: io1 (line1), io2 (result line), io4 (output, may be null).
    // Triplet walk: io1, io2 (line1, line2), io3 (result line), io4.
    const bool triple = tk != nullptr;
    qvimage *res = triple ? io3 : io2;
    void *buf0 = s1.bufs[0];
    void *buf1 = s1.bufs[1];
    void *resbuf = triple ? s2->bufs[1] : buf1;
    const i64 pb1 = element_bytes(io1, dtype) * npix;
    const i64 pbr = element_bytes(res, dtype) * npix;
    mapper m1{io1}, m2{triple ? io2 : nullptr}, mr{res}, m4{io4};
    // A separate output image of the result's form, where the pair kernel has
    // a three-operand form: the kernel reads the result image's line and
    // writes the output's line where both are mapped, so neither line is
    // copied through the buffer.
    const qv::pair3_fn k3 = !triple && io4 && w2 >= w1 && w4 >= w1 ? qv::pair_three_of(pk) : nullptr;
    bool three = false;
    if (io4) {
        bool ok = same_start(res, io4);
        three = !ok && k3 && same_form(res, io4) && pb1 == pbr;
        mr.credit = ok || three ? 1 : 0;
        m4.credit = ok || three ? 1 : 0;
    }
    const u64 count = static_cast<u64>(w1) * npix;
    const size_t lb = static_cast<size_t>(w1 * pbr);
    const bool checks = ab && ab->f;
    void *held1 = nullptr;
    // Line 1 of row y: mapped, read into buf0, or line 0 held (single). The
    // line held is a copy in buf0, never the image's own line: in place into
    // a, the first result line overwrites line 0, which every later line must
    // still read as it was.
    auto line1 = [&](int y) -> void * {
        if (single) {
            if (!held1) {
                io1->ioread(io1, 0, buf0, static_cast<u32>(w1), 0, 0);
                held1 = buf0;
            }
            return held1;
        }
        void *l = m1.line(y, w1, pb1);
        if (!l) {
            io1->ioread(io1, 0, buf0, static_cast<u32>(w1), 0, y);
            l = buf0;
        }
        return l;
    };
    for (i64 i = 0; i < h1; ++i) {
        if (int a = abort_check(ab, i, h1)) return a;
        const int y = static_cast<int>(i);
        if (three) {
            void *rl = mr.line(y, w2, pbr);
            void *ol = m4.line(y, w4, pbr);
            void *l1 = line1(y);
            // Each input line either is the output line or shares no byte with it.
            if (rl && ol && (ol == rl || disjoint(ol, rl, lb)) && (ol == l1 || disjoint(ol, l1, lb))) {
                k3(l1, rl, ol, count, data);
                // The following lines that the three images hold at their
                // pitch, up to the next progress check, go straight to the
                // kernel: short lines would otherwise pay most of their cost
                // in finding their addresses.
                const i64 more = pitched_run(m1, &mr, &m4, y, w1, pb1, w2, w4, pbr, h1 - i, checks, single);
                auto *a1 = static_cast<unsigned char *>(l1);
                auto *ar = static_cast<unsigned char *>(rl);
                auto *ao = static_cast<unsigned char *>(ol);
                const i64 p1 = single ? 0 : m1.pitch;
                // Where the output rows of the run are the input rows or lie
                // apart from all of them, no line needs the check.
                const bool clear =
                    more > 0 && (ol == rl ? m4.pitch == mr.pitch : runs_apart(ao, m4.pitch, ar, mr.pitch, more, lb)) &&
                    (ol == l1 ? m4.pitch == p1 : runs_apart(ao, m4.pitch, a1, p1, more, lb));
                if (clear && p1 == static_cast<i64>(lb) && mr.pitch == p1 && m4.pitch == p1) {
                    // Rows that follow one another in memory with no byte
                    // between them (narrow images): one call for the run, as
                    // the kernel takes no position.
                    k3(a1 + p1, ar + p1, ao + p1, count * static_cast<u64>(more), data);
                    i += more;
                } else {
                    for (i64 k = 0; k < more; ++k) {
                        a1 += p1;
                        ar += mr.pitch;
                        ao += m4.pitch;
                        if (!clear && (!(ao == ar || disjoint(ao, ar, lb)) || !(ao == a1 || disjoint(ao, a1, lb))))
                            break;
                        k3(a1, ar, ao, count, data);
                        ++i;
                    }
                }
            } else {
                // The buffered road: the result line into the buffer, the kernel there, the buffer out.
                if (rl) std::memcpy(resbuf, rl, static_cast<size_t>(w2 * pbr));
                else res->ioread(res, 0, resbuf, static_cast<u32>(w2), 0, y);
                pk(l1, resbuf, count, constants ? c : pw.nw.x, constants ? e : pw.nw.y + y, data);
                if (ol) std::memcpy(ol, resbuf, static_cast<size_t>(w4 * pbr));
                else io4->iorite(io4, QVIM_IO_SCRATCH, resbuf, static_cast<u32>(w4), 0, y);
            }
            if (!single) m1.release();
            mr.release();
            m4.release();
            continue;
        }
        void *rl = mr.line(y, w2, pbr);
        if (!rl) {
            res->ioread(res, 0, resbuf, static_cast<u32>(w2), 0, y);
            rl = resbuf;
        }
        void *ol = nullptr;
        if (io4) {
            ol = m4.line(y, w4, pbr);
            if (!ol) ol = resbuf;
            if (ol != rl) {
                mr.release();
                m4.release();
                return QV_ESTATE;
            }
        }
        void *l1 = line1(y);
        if (triple) {
            void *l2 = m2.line(y, w1, pb1);
            if (!l2) {
                io2->ioread(io2, 0, buf1, static_cast<u32>(w1), 0, y);
                l2 = buf1;
            }
            tk(l1, l2, rl, count, data);
            m2.release();
        } else {
            pk(l1, rl, count, constants ? c : pw.nw.x, constants ? e : pw.nw.y + y, data);
            // As above: the following lines held at their pitch (the result
            // line mapped, and the output line the same where there is one).
            if (rl != resbuf && (!io4 || ol == rl) && (single || l1 != buf0)) {
                const i64 more = pitched_run(m1, &mr, io4 ? &m4 : nullptr, y, w1, pb1, w2, w4, pbr, h1 - i, checks,
                                             single);
                auto *a1 = static_cast<unsigned char *>(l1);
                auto *ar = static_cast<unsigned char *>(rl);
                auto *ao = static_cast<unsigned char *>(ol);
                for (i64 k = 0; k < more; ++k) {
                    if (!single) a1 += m1.pitch;
                    ar += mr.pitch;
                    if (io4) {
                        ao += m4.pitch;
                        if (ao != ar) break;
                    }
                    ++i;
                    pk(a1, ar, count, constants ? c : pw.nw.x, constants ? e : pw.nw.y + static_cast<int>(i), data);
                }
            }
        }
        if (!single) m1.release();
        mr.release();
        if (io4) {
            if (ol == resbuf) io4->iorite(io4, QVIM_IO_SCRATCH, resbuf, static_cast<u32>(w4), 0, y);
            m4.release();
        }
    }
    return 0;
}

}  // namespace

QV_EXPORT int qvip8run1by2(qvabort *ab, qvimage *img1, qvimage *img2, qvimage *img3, qvip8pairfunc fk, qvip8pairfunc,
                           void *data, uint32_t flags, int dtype, int npixies, int c, int e, int single)
{
    uint32_t mask = npixies >= 32 ? 0xFFFFFFFFu : npixies <= 0 ? 0u : (uint32_t{1} << npixies) - 1;
    qvip8state st;
    state_room room;
    int r = init_in_room(&st, img1, img2, img3, flags, 2, dtype, mask, &room);
    if (r < 0) return r;
    released guard{&st, &room};
    qvip8block &b1 = st.block[0], &b2 = st.block[1], &b3 = st.block[2];
    return walk_pair(ab, st, nullptr, b1.ioimage, b2.ioimage, nullptr, img3 ? b3.ioimage : nullptr, b1.width,
                     b1.height, b2.width, b3.width, fk, nullptr, data, npixies, dtype, c, e,
                     (flags & 0x4000000) != 0, single != 0, img1->window);
}

QV_EXPORT int qvip8run1by3(qvabort *ab, qvimage *img1, qvimage *img2, qvimage *img3, qvimage *img4,
                           qvip8triplefunc fk, qvip8triplefunc, void *data, uint32_t flags, int dtype, int npixies)
{
    uint32_t mask = npixies >= 32 ? 0xFFFFFFFFu : npixies <= 0 ? 0u : (uint32_t{1} << npixies) - 1;
    qvip8state st1, st2;
    state_room room1, room2;
    int r = init_in_room(&st1, img1, img2, img4, flags, 2, dtype, mask, &room1);
    if (r < 0) return r;
    r = init_in_room(&st2, img3, nullptr, img4, flags, 2, dtype, mask, &room2);
    if (r < 0) {
        release_in_room(&st1, &room1);
        return r;
    }
    // The second state is released first, so that img4's window set-up by the
    // first is the one restored last.
    released g1{&st1, &room1};
    released g2{&st2, &room2};
    return walk_pair(ab, st1, &st2, st1.block[0].ioimage, st1.block[1].ioimage, st2.block[0].ioimage,
                     img4 ? st2.block[2].ioimage : nullptr, st1.block[0].width, st1.block[0].height,
                     st2.block[0].width, st2.block[2].width, nullptr, fk, data, npixies, dtype, 0, 0, false, false,
                     img1->window);
}

namespace {
qvip8replicatefunc pick_replicate(int code, bool strided)
{
    using F = qvip8replicatefunc;
    switch (code) {
    case -1: return strided ? fn_cast<F>(npfpix1_replicate_1n) : fn_cast<F>(npfpix1_replicate_1i);
    case -2: return strided ? fn_cast<F>(npfpix1_replicate_2n) : fn_cast<F>(npfpix1_replicate_2i);
    case -3: return strided ? fn_cast<F>(npfpix1_replicate_3n) : fn_cast<F>(npfpix1_replicate_3i);
    case -4: return strided ? fn_cast<F>(npfpix1_replicate_4n) : fn_cast<F>(npfpix1_replicate_4i);
    default: return strided ? fn_cast<F>(npfpix1_replicate_fn) : fn_cast<F>(npfpix1_replicate_fi);
    }
}
}  // namespace

QV_EXPORT qvip8replicatefunc qvip8selectreplicateifunc(int code, qvip8replicatefunc *out1, qvip8replicatefunc *out2)
{
    qvip8replicatefunc f = pick_replicate(code, false);
    if (out1) *out1 = f;
    if (out2) *out2 = f;
    return f;
}

QV_EXPORT qvip8replicatefunc qvip8selectreplicatenfunc(int code, qvip8replicatefunc *out1, qvip8replicatefunc *out2)
{
    qvip8replicatefunc f = pick_replicate(code, true);
    if (out1) *out1 = f;
    if (out2) *out2 = f;
    return f;
}
