// Copies between image windows of the same size: plain (memory moves between
// mapped lines), exchanged, mirrored and flipped, shifted, and converted
// between pixel types (one direct kernel between mapped lines, converter
// views otherwise).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "qv_convert.h"
#include "qv_copy_ops.h"
#include "qv_memory.h"
#include "qv_point_kernels.h"
#include "image/converter_view.hpp"
#include "image/image_record.hpp"
#include "ops/frame.hpp"
#include "ops/known_records.hpp"
#include "ops/pitched_rows.hpp"
#include "primitives/convert_direct.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"
#include "primitives/seq_entries.hpp"
#include "kernels/transpose_tiles.hpp"

using namespace qv;
using namespace qv::frame;

QV_EXPORT int qvip8_copy(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, qv::frame::any_type_pixies, 1, 0, all_pixies_of(src));
    if (r < 0) return r;
    qvip8block &sb = st.block[0], &db = st.block[2];
    qvimage *sio = sb.ioimage, *dio = db.ioimage;
    const i64 pix = src->facts.pixsize;
    const size_t bytes = static_cast<size_t>(sb.width) * static_cast<size_t>(pix);
    void *buf = st.bufs[0];
    mapper sm{sio}, dm{dio};
    // Lines that follow one another in both images are moved together.
    const u32 mask = all_pixies_of(src);
    const u32 sdt = (static_cast<u32>(src->data.pixtype) & 0xFF) | 0x200u;
    const u32 ddt = (static_cast<u32>(dst->data.pixtype) & 0xFF) | 0x200u;
    const bool checks = ab && ab->f;
    // A file-backed source reads straight into the destination's lines: as
    // many following one another as its lines run on, where it reads with
    // its lines running on (set back to the frame's line mode at the end).
    const bool straight = sio->aeiou(sio, query_file_backed, 0, 0, nullptr) == 1;
    const bool src_runs = sb.width == db.width && run_on_maps(sio, sdt, mask);
    const bool dst_runs = sb.width == db.width && (src_runs || straight) &&
                          (dio == sio ? src_runs : run_on_maps(dio, ddt, mask));
    const bool join = src_runs && dst_runs;
    const bool run_on = straight && dst_runs;
    const bool straight_runs = run_on && sio->ioset(sio, QVIM_SCAN_WRAP, sdt, mask) >= 0;
    auto finish = [&] {
        if (run_on) sio->ioset(sio, 0, sdt, mask);
        qvip8initr(&st);
    };
    for (i64 i = 0; i < sb.height;) {
        if (int a = abort_check(ab, i, sb.height)) {
            finish();
            return a;
        }
        const int y = static_cast<int>(i);
        void *sl = sm.line(y, sb.width, pix);
        const bool mapped = sl != nullptr;
        if (!sl && straight) {
            if (auto *dl = static_cast<unsigned char *>(dm.line(y, db.width, pix))) {
                const i64 run = straight_runs ? joined_lines(dm, nullptr, db.width, i, sb.height, checks) : 1;
                const u64 want = static_cast<u64>(sb.width) * static_cast<u64>(run);
                u64 got = want <= 0xFFFFFFFFu ? sio->ioread(sio, 0, dl, static_cast<u32>(want), 0, y) : 0;
                // Lines the source did not run on to, one at a time.
                for (i64 k = static_cast<i64>(got / static_cast<u64>(sb.width)); k < run; ++k)
                    sio->ioread(sio, 0, dl + static_cast<size_t>(k) * bytes, static_cast<u32>(sb.width), 0,
                                static_cast<int>(i + k));
                dm.release();
                i += run;
                continue;
            }
            // A destination line refused only for where it lies (its elements
            // split): the buffer stands for it and starts with its bytes, as
            // the source may write part of each pixel (a pad) and keep the rest.
            if (dm.split) dio->ioread(dio, 0, buf, static_cast<u32>(db.width), 0, y);
        }
        if (!sl) {
            sio->ioread(sio, 0, buf, static_cast<u32>(sb.width), 0, y);
            sl = buf;
        }
        void *dl = dm.line(y, db.width, pix);
        i64 run = join && mapped && dl ? joined_lines(sm, &dm, sb.width, i, sb.height, checks) : 1;
        void *target = dl ? dl : buf;
        // Overlapping lines (two records over one memory) go one by one.
        if (run > 1 && !disjoint(sl, target, bytes * static_cast<size_t>(run))) run = 1;
        if (target != sl) std::memmove(target, sl, bytes * static_cast<size_t>(run));
        sm.release();
        if (!dl) dio->iorite(dio, QVIM_IO_SCRATCH, buf, static_cast<u32>(db.width), 0, y);
        dm.release();
        i += run;
    }
    finish();
    return 0;
}

QV_EXPORT int qvip8_copyexchange(qvabort *ab, qvimage *a, qvimage *b)
{
    QV_ABORT_START(ab);
    if (!a || !b) return QV_EARG;
    qvip8state s1, s2;
    u32 mask = all_pixies_of(a);
    int r = qvip8init(&s1, a, nullptr, b, qv::frame::any_type_pixies, 1, 0, mask);
    if (r < 0) return r;
    r = qvip8init(&s2, b, nullptr, a, qv::frame::any_type_pixies, 1, 0, mask);
    if (r < 0) {
        qvip8initr(&s1);
        return r;
    }
    qvimage *ai = s1.block[0].ioimage, *bi = s1.block[2].ioimage;
    const i64 w = s1.block[0].width, h = s1.block[0].height;
    int result = 0;
    for (i64 i = 0; i < h; ++i) {
        if ((result = abort_check(ab, i, h)) != 0) break;
        const int y = static_cast<int>(i);
        ai->ioread(ai, 0, s1.bufs[0], static_cast<u32>(w), 0, y);
        bi->ioread(bi, 0, s2.bufs[0], static_cast<u32>(w), 0, y);
        bi->iorite(bi, QVIM_IO_SCRATCH, s1.bufs[0], static_cast<u32>(w), 0, y);
        ai->iorite(ai, QVIM_IO_SCRATCH, s2.bufs[0], static_cast<u32>(w), 0, y);
    }
    qvip8initr(&s2);
    qvip8initr(&s1);
    return result;
}

namespace {

using mirror_fn = void (*)(void *line, u64 n);
using mirror_n_fn = void (*)(void *line, i64 stride, u64 n);

void mirror(void *buf, const qvimage *img, i64 width)
{
    const mirror_fn whole[5] = {fn_cast<mirror_fn>(npfpix1_transpose), fn_cast<mirror_fn>(npfpix2_transpose),
                                       fn_cast<mirror_fn>(npfpix4_transpose), fn_cast<mirror_fn>(npfpixf_transpose),
                                       fn_cast<mirror_fn>(npfpixd_transpose)};
    const mirror_n_fn strided[5] = {
        fn_cast<mirror_n_fn>(npfpix1_transpose_n), fn_cast<mirror_n_fn>(npfpix2_transpose_n),
        fn_cast<mirror_n_fn>(npfpix4_transpose_n), fn_cast<mirror_n_fn>(npfpixf_transpose_n),
        fn_cast<mirror_n_fn>(npfpixd_transpose_n)};
    int t;
    switch (img->data.pixtype & 0xFF) {
    case QVIM_UINT16: t = 1; break;
    case QVIM_UINT32: t = 2; break;
    case QVIM_FLOAT: t = 3; break;
    case QVIM_DOUBLE: t = 4; break;
    default: t = 0; break;
    }
    const int p = img->data.pixies;
    const i64 es = img->facts.elemsize;
    if (p == 1 && (t != 0 || es == 1)) {
        whole[t](buf, static_cast<u64>(width));
        return;
    }
    if (t == 0 && es != 1) {
        // Elements without a kernel of their size: reverse whole pixels bytewise.
        const i64 ps = img->facts.pixsize;
        auto *b = static_cast<unsigned char *>(buf);
        for (i64 j = 0; j < ps; ++j) npfpix1_transpose_n(b + j, ps, static_cast<u64>(width));
        return;
    }
    for (int j = 0; j < p; ++j)
        strided[t](static_cast<unsigned char *>(buf) + j * es, p * es, static_cast<u64>(width));
}

// Flips and shifts straight on the rows of two memory images: where both map
// all their window rows at one pitch in the frame's form (the bytes their line
// transfers would move) and the rows are either apart or the very same (in
// place), rows are moved with memory copies instead of through a line buffer
// each way. QV_TURN_REFERENCE keeps the line transfers.
bool rows_to_move(qvimage *sio, qvimage *dio, i64 w, i64 h, i64 pix, pitched_rows &sr, pitched_rows &dr)
{
    if (!rows_at_pitch(sio, w, h, pix, sr) || !rows_at_pitch(dio, w, h, pix, dr)) return false;
    return rows_apart(sr, dr) || same_rows(sr, dr);
}
bool direct_rows(qvimage *sio, qvimage *dio, i64 w, i64 h, i64 pix, pitched_rows &sr, pitched_rows &dr)
{
    return !reference_switch(tiles::kTurnReference) && rows_to_move(sio, dio, w, h, pix, sr, dr);
}

// The reversing copy on direct rows, with the progress checks of the line
// transfers' loop: the rows of a pair are read before either is written, so
// that in place a flip exchanges them.
[[gnu::always_inline]] inline int reverse_rows(qvabort *ab, const qvimage *src, bool mir, bool flip,
                                               const pitched_rows &sr, const pitched_rows &dr)
{
    // The width in pixels only for a mirror (a division costs a small flip).
    const i64 h = sr.rows, w = mir ? sr.bytes / src->facts.pixsize : 0, half = h / 2;
    const i64 bytes = sr.bytes;
    const bool in_place = same_rows(sr, dr);
    // Destination rows a and b from source rows b and a (flipped) or a and b.
    auto pair = [&](i64 a, i64 b) {
        if (flip) tiles::rows_crossed(sr.row(a), sr.row(b), dr.row(a), dr.row(b), bytes);
        else if (!in_place) tiles::rows_crossed(sr.row(a), sr.row(b), dr.row(b), dr.row(a), bytes);
        if (mir) {
            mirror(dr.row(a), src, w);
            if (b != a) mirror(dr.row(b), src, w);
        }
    };
    int result = 0;
    for (i64 i = 0; i < half; ++i) {
        if ((result = abort_check(ab, i, half)) != 0) return result;
        pair(i, h - 1 - i);
    }
    if (h & 1) {
        result = (half & 7) == 0 ? abort_check(ab, half, half) : 0;
        if (result == 0) pair(half, half);
    }
    return result;
}

// ---- Known flips without the frame ------------------------------------------------
//
// A small flip or mirror between memory images costs its set-up several times
// its pixels: the frame's checks, both images' line transfers and maps, the
// line buffers. Whether the frame takes both records as they are, and finds
// their rows at one pitch, follows from the values of the records alone
// (ops/known_records.hpp), so a call that went that way keeps those values in
// a small table of the process (at the second such call within the last
// misses: records that come back soon). A later call with the same values
// sets both images' maps as the frame would, finds their rows at one pitch,
// apart or the very same, their elements whole where it mirrors, and reverses
// them as the frame's road does, with the same progress checks and the same
// bytes. Only rows whose two line buffers fit the frame's room come here (that
// road asks the heap for nothing, so a failing allocation fails neither),
// never a copy of the first line (mode 0x8000), never while QV_TURN_REFERENCE
// is on. Anything else (a miss, rows the call cannot reach, rows that
// overlap, split elements under a mirror) takes the frame, no byte written
// before it.
//
// The table cannot go stale, nor answer two threads differently: it holds no
// address and no slot, only values that decide the frame's answer whatever
// memory the pixels lie in. Another thread freeing a block, or reusing it for
// an image of other values, leaves no entry pointing at it; the rows are
// found anew through the records at every call. More sizes in turn than the
// table's entries only push the oldest out, or are not kept: a miss takes the
// frame, which gives the same bytes. The marks beside the table (a filter and
// the last misses) only decide whether a look-up or a keeping is tried.
using flip_key = records_key<0>;
constinit known_records<0> known_flips;

// Whether the flip of rows of w pixels of pix bytes may have its key made:
// the frame's two line buffers of such rows fit its room.
bool roomy_flip(i64 w, i64 h, i64 pix)
{
    return w > 0 && h > 0 && w * pix <= static_cast<i64>(state_room::line_bytes / 2);
}

// The known road for a reversing copy between two memory images whose key
// has mark m: true with the call's result, false when the frame must run (no
// byte written then; held tells whether the key was found).
bool reverse_known_rows(qvabort *ab, qvimage *src, qvimage *dst, int mode, std::uint64_t m, int &result, bool &held)
{
    if (!known_flips.may_hold(m) || reference_switch(tiles::kTurnReference)) return false;
    flip_key k;
    put_records(src, dst, k);
    if (!(held = known_flips.find(k)) || !map_known(src, dst)) return false;
    const i64 w = window_width(src), h = window_height(src), es = src->facts.elemsize;
    const bool mir = (mode & 1) != 0;
    pitched_rows sr, dr;
    if (!rows_to_move(src, dst, w, h, src->facts.pixsize, sr, dr) ||
        (mir && !(rows_aligned(sr, es) && rows_aligned(dr, es))))
        return false;
    result = reverse_rows(ab, src, mir, (mode & 2) != 0, sr, dr);
    return true;
}

}  // namespace

QV_EXPORT int qvip8_copyreverse(qvabort *ab, qvimage *src, qvimage *dst, int mode)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const bool mir = (mode & 1) != 0, flip = (mode & 2) != 0, first = (mode & 0x8000) != 0;
    // Small rows between memory images whose records earlier calls found
    // fit: the known road, without the frame. Else the mark goes with the
    // frame's road, which keeps the key where it fits.
    std::uint64_t mark = 0;
    if (!first && memory_image(src) && memory_image(dst) &&
        roomy_flip(window_width(src), window_height(src), src->facts.pixsize)) {
        mark = known_flips.mark_of(src, dst);
        int result;
        bool held = false;
        if (reverse_known_rows(ab, src, dst, mode, mark, result, held)) return result;
        if (held) mark = 0;  // known, but not for these rows: nothing to keep
    }
    qvip8state st;
    state_room room;  // the line buffers of small images, off the heap
    int r = init_in_room(&st, src, nullptr, dst, qv::frame::any_type_pixies, 2, 0, all_pixies_of(src), &room);
    if (r < 0) return r;
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    const i64 w = st.block[0].width, h = st.block[0].height;
    void *b0 = st.bufs[0], *b1 = st.bufs[1];
    const i64 half = h / 2;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(src->facts.pixsize);
    if (first) {
        // Every line comes from line 0: read (and mirror) it once, before
        // anything is written, so that the copy also works in place.
        sio->ioread(sio, 0, b0, static_cast<u32>(w), 0, 0);
        if (mir) mirror(b0, src, w);
        std::memcpy(b1, b0, bytes);
    }
    int result = 0;
    pitched_rows sr, dr;
    // The mirror kernels take elements of their own type: rows that do not
    // start at a whole element keep the line buffers.
    const i64 es = src->facts.elemsize;
    if (!first && direct_rows(sio, dio, w, h, src->facts.pixsize, sr, dr)) {
        // Both records taken as they are, their line buffers in the room: a
        // later call with the same values goes the known road (from the
        // second such call within the last misses on).
        const auto in_room = [&room](const void *b) {
            const auto a = reinterpret_cast<uintptr_t>(b), lo = reinterpret_cast<uintptr_t>(room.lines);
            return a >= lo && a < lo + state_room::line_bytes;
        };
        if (mark && sio == src && dio == dst && in_room(b0) && in_room(b1) && known_flips.seen_before(mark)) {
            flip_key k;
            put_records(src, dst, k);
            known_flips.keep(k, mark);
        }
        if (!mir || (rows_aligned(sr, es) && rows_aligned(dr, es))) {
            result = reverse_rows(ab, src, mir, flip, sr, dr);
            release_in_room(&st, &room);
            return result;
        }
    }
    for (i64 i = 0; i < half; ++i) {
        if ((result = abort_check(ab, i, half)) != 0) break;
        const int top = static_cast<int>(i), bottom = static_cast<int>(h - 1 - i);
        if (!first) {
            sio->ioread(sio, 0, b0, static_cast<u32>(w), 0, top);
            sio->ioread(sio, 0, b1, static_cast<u32>(w), 0, bottom);
            if (mir) {
                mirror(b0, src, w);
                mirror(b1, src, w);
            }
        }
        dio->iorite(dio, 0, flip ? b1 : b0, static_cast<u32>(w), 0, top);
        dio->iorite(dio, 0, flip ? b0 : b1, static_cast<u32>(w), 0, bottom);
    }
    if (result == 0 && (h & 1)) {
        result = (half & 7) == 0 ? abort_check(ab, half, half) : 0;
        if (result == 0) {
            if (!first) {
                sio->ioread(sio, 0, b0, static_cast<u32>(w), 0, static_cast<int>(half));
                if (mir) mirror(b0, src, w);
            }
            dio->iorite(dio, 0, b0, static_cast<u32>(w), 0, static_cast<int>(half));
        }
    }
    release_in_room(&st, &room);
    return result;
}

namespace {

// The shifting copy on direct rows, in the order and with the progress
// checks of the line transfers' loop: row y takes source row y - dy moved by
// dx, and zeros where that lies outside. Rows go bottom-up for a shift down,
// so that in place no source row is overwritten before it is read.
int shift_rows(qvabort *ab, int dx, int dy, const pitched_rows &sr, const pitched_rows &dr, i64 pix)
{
    const i64 h = sr.rows, w = sr.bytes / pix;
    const i64 adx = dx < 0 ? -i64{dx} : dx, ady = dy < 0 ? -i64{dy} : dy;
    const bool empty = adx >= w || ady >= h;
    const size_t bytes = static_cast<size_t>(sr.bytes), gap = static_cast<size_t>(adx * pix);
    for (i64 k = 0; k < h; ++k) {
        const i64 y = (!empty && dy > 0) ? h - 1 - k : k;
        if (int a = abort_check(ab, y, h)) return a;
        unsigned char *d = dr.row(y);
        const i64 sy = y - dy;
        if (empty || sy < 0 || sy >= h) {
            std::memset(d, 0, bytes);
        } else if (dx >= 0) {
            std::memmove(d + gap, sr.row(sy), bytes - gap);
            std::memset(d, 0, gap);
        } else {
            std::memmove(d, sr.row(sy) + gap, bytes - gap);
            std::memset(d + bytes - gap, 0, gap);
        }
    }
    return 0;
}

}  // namespace

QV_EXPORT int qvip8_copyshift(qvabort *ab, qvimage *src, qvimage *dst, int dx, int dy)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, qv::frame::any_type_pixies, 0, 0, all_pixies_of(src));
    if (r < 0) return r;
    if (dx == 0 && dy == 0) {
        qvip8initr(&st);
        return qvip8_copy(ab, src, dst);
    }
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    const i64 w = st.block[0].width, h = st.block[0].height;
    const i64 adx = dx < 0 ? -i64{dx} : dx, ady = dy < 0 ? -i64{dy} : dy;
    const i64 pix = src->facts.pixsize;
    const bool empty = adx >= w || ady >= h;
    const i64 bufpix = empty ? w : w + adx;
    block<unsigned char> buf(static_cast<size_t>(bufpix * pix), true);
    if (!buf) {
        qvip8initr(&st);
        return QV_ENOMEM;
    }
    unsigned char *b = buf.get();
    int result = 0;
    pitched_rows sr, dr;
    if (direct_rows(sio, dio, w, h, pix, sr, dr)) {
        result = shift_rows(ab, dx, dy, sr, dr, pix);
        qvip8initr(&st);
        return result;
    }
    for (i64 k = 0; k < h; ++k) {
        const i64 y = (!empty && dy > 0) ? h - 1 - k : k;
        if ((result = abort_check(ab, y, h)) != 0) break;
        if (empty) {
            dio->iorite(dio, 0, b, static_cast<u32>(w), 0, static_cast<int>(y));
            continue;
        }
        const i64 sy = y - dy;
        if (sy < 0 || sy >= h) {
            std::memset(b, 0, static_cast<size_t>(bufpix * pix));
        } else {
            sio->ioread(sio, 0, b + (dx >= 0 ? adx * pix : 0), static_cast<u32>(w), 0, static_cast<int>(sy));
        }
        dio->iorite(dio, 0, b + (dx >= 0 ? 0 : adx * pix), static_cast<u32>(w), 0, static_cast<int>(y));
    }
    qvip8initr(&st);
    return result;
}

namespace {

// The direct road of a converting copy: where both images map their lines
// with the elements of their pixels following one another, one kernel
// converts each source line straight into the destination line. It is the
// fusion of what the two converter views would do through the line of 32-bit
// integers or doubles (the source view's read step, the scaling, the
// destination view's write step), so it stores the same values; lines that do
// not map keep the road through the views.
bool elements_in_sequence(const qvimage *img)
{
    return img->facts.pixsize == i64{img->data.pixies} * img->facts.elemsize;
}

// The data-type code of an image's own stored form (as its converter view
// asks its parent for it).
u32 own_code(const qvimage *img)
{
    u32 c = static_cast<u32>(img->data.pixtype) & 0xFF;
    if (is_integer(img))
        c |= u32{img->data.readmask} | img->data.writemask | static_cast<u32>(img->data.place.justify);
    return c;
}

bool choose_direct(qvimage *src, qvimage *dst, qvimage *sio, qvimage *dio, u32 code, const conv::scaling *sc,
                   u32 mask, conv::direct &dk, conv::step &read, conv::step &write)
{
    if (!elements_in_sequence(src) || !elements_in_sequence(dst)) return false;
    conv::step unused;
    if (!convview::line_steps(sio, code, read, unused) || !convview::line_steps(dio, code, unused, write)) return false;
    if (!conv::fuse(read, sc, write, dk, reference_switch(conv::kConvertReference))) return false;
    // Direct access in the images' own form (the frame set up the views').
    for (qvimage *img : {src, dst}) {
        int ms = img->imapset(img, 0, own_code(img), mask);
        if (ms <= 0 || !(ms & 1)) return false;
    }
    return true;
}

bool overlap(const void *a, size_t an, const void *b, size_t bn)
{
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bn && y < x + an;
}

// The direct road without the frame. The line steps of a converting copy
// between two memory images follow from the values of their records alone
// (windows, extents, kind, data description, facts and hints: never the
// addresses of their pixels) and the form of the conversion, yet finding them
// through the frame's converter views costs a small call many times its
// conversion. A call that found them keeps them in a small table of the
// process, keyed by those values; a later call with the same values whose
// rows all lie at one pitch, apart from one another, converts them row by row
// with the fused kernel, as the direct road of the frame would, and stores the
// same bytes. Anything else (a miss, rows the call cannot reach at one pitch,
// rows that overlap, the reference switch on) takes the frame.

// The key: the values of both records (ops/known_records.hpp), the form and
// the scaling.
using road_key = records_key<1>;

void key_of(const qvimage *src, const qvimage *dst, u32 code, bool scale, road_key &k)
{
    put_records(src, dst, k);
    *k.extra() = u64{code} | (scale ? u64{1} << 32 : 0);
}

// What a call finds through the frame: the two line steps and the size.
struct road_steps {
    conv::step read, write;
    i64 w, h;
};
constexpr size_t kStepWords = (sizeof(road_steps) + 7) / 8;

// Process-wide and bounded (the oldest entry makes room). A look-up writes no
// shared memory (entries under sequence numbers, primitives/seq_entries.hpp),
// so calls in many threads find their steps as fast as in one; a caller that
// finds another keeping steps leaves its own unkept (it takes the frame again
// at its next call, and keeps them then).
class road_table {
public:
    bool find(const road_key &k, road_steps &out) const
    {
        uint64_t v[kStepWords];
        if (!entries_.find(k.w, v)) return false;
        std::memcpy(&out, v, sizeof out);
        return true;
    }
    void keep(const road_key &k, const road_steps &steps)
    {
        uint64_t v[kStepWords] = {};
        std::memcpy(v, &steps, sizeof steps);
        entries_.keep(k.w, v);
    }

private:
    kept_entries<road_key::words, kStepWords, 8> entries_;
};

constinit road_table roads;

// The road for src and dst when the table holds their values and their rows
// allow it: true with the call's result, false when the frame must run (no
// byte written then).
bool convert_known_rows(qvabort *ab, qvimage *src, qvimage *dst, u32 code, const conv::scaling *sc, u32 mask,
                        int &result)
{
    if (!memory_image(src) || !memory_image(dst) || !elements_in_sequence(src) || !elements_in_sequence(dst))
        return false;
    if (reference_switch(conv::kConvertReference)) return false;
    road_key k;
    key_of(src, dst, code, sc != nullptr, k);
    road_steps r;
    if (!roads.find(k, r)) return false;
    conv::direct dk;
    if (!conv::fuse(r.read, sc, r.write, dk, false)) return false;
    for (qvimage *img : {src, dst}) {
        const int ms = img->imapset(img, 0, own_code(img), mask);
        if (ms <= 0 || !(ms & 1)) return false;
    }
    const i64 spix = src->facts.pixsize, dpix = dst->facts.pixsize;
    pitched_rows sr, dr;
    if (!rows_at_pitch(src, r.w, r.h, spix, sr) || !rows_at_pitch(dst, r.w, r.h, dpix, dr) || !rows_apart(sr, dr))
        return false;
    const u64 n = static_cast<u64>(r.w) * static_cast<u64>(popcount(mask));
    result = 0;
    // Rows that follow one another in both images, with no progress questions
    // between them, go to the kernel as one line (it converts element by
    // element, whatever their position): a small image's rows would otherwise
    // pay a kernel call's set-up each.
    if (!(ab && ab->f) && sr.pitch == sr.bytes && dr.pitch == dr.bytes) {
        dk(sr.row(0), dr.row(0), n * static_cast<u64>(r.h));
        return true;
    }
    for (i64 i = 0; i < r.h; ++i) {
        if ((result = abort_check(ab, i, r.h)) != 0) break;
        dk(sr.row(i), dr.row(i), n);
    }
    return true;
}

}  // namespace

QV_EXPORT int qvip8_copyconvert(qvabort *ab, qvimage *src, qvimage *dst, int bitmode, int scalemode, int, int)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    u32 bit;
    if (bitmode == 'm') bit = 0x100;
    else if (bitmode == 'l') bit = 0x200;
    else if (bitmode == 0) bit = 0;
    else return QV_EARG;
    const u32 mask = all_pixies_of(src);
    const bool ints = is_integer(src) && is_integer(dst);
    // Scaling of the real cases: v' = v * factor + offset, kept within [lo, hi].
    conv::scaling sc;
    bool scale = false;
    if (!ints && scalemode == 's') {
        if (is_integer(src) && !is_integer(dst)) {
            double dmin = dst->data.use.minimum, dmax = dst->data.place.maximum;
            u32 b = used_bits(src);
            double range = b >= 32 ? 4294967296.0 : static_cast<double>((u64{1} << b) - 1);
            sc.factor = dmin == dmax ? 1.0 : (dmax - dmin) / range;
            sc.offset = dmin;
            sc.lo = dmin;
            sc.hi = dmax;
            scale = true;
        } else if (!is_integer(src) && is_integer(dst)) {
            double smin = src->data.use.minimum, smax = src->data.place.maximum;
            u32 b = used_bits(dst);
            double top = b >= 32 ? 4294967295.0 : static_cast<double>((u64{1} << b) - 1);
            if (smin != smax) {
                sc.factor = top / (smax - smin);
                sc.offset = -smin * sc.factor;
            }
            sc.lo = 0.0;
            sc.hi = top;
            scale = true;
        }
    }
    const u32 code = ints ? (4u | bit) : 32u;
    int result = 0;
    if (convert_known_rows(ab, src, dst, code, scale ? &sc : nullptr, mask, result)) return result;
    qvip8state st;
    state_room room;  // the line buffers of small images, off the heap
    int r = ints ? init_in_room(&st, src, nullptr, dst, 0x90607, 1, 4, mask, &room)
                 : init_in_room(&st, src, nullptr, dst, 0x90637, 1, 32, mask, &room);
    if (r < 0) return r;
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    // The views' line transfers in the form of the conversion. The frame set
    // them up in `framed`: where that is the form, the views' kernels stand,
    // and the transfers are set again (for the parents' maps, which the views'
    // map set-up left in the views' form) only where the direct road is not
    // taken.
    const u32 framed = ints ? 4u : 32u;
    auto set_views = [&]() -> int {
        for (qvimage *io : {sio, dio}) {
            const int k = io->ioset(io, 0, code, mask);
            if (k < 0) return k;
        }
        return 0;
    };
    if (code != framed && (r = set_views()) < 0) {
        release_in_room(&st, &room);
        return r;
    }
    const i64 w = st.block[0].width, h = st.block[0].height;
    void *buf = st.bufs[0];
    const u64 n = static_cast<u64>(w) * static_cast<u64>(popcount(mask));
    conv::direct dk;
    conv::step read, write;
    const bool direct = choose_direct(src, dst, sio, dio, code, scale ? &sc : nullptr, mask, dk, read, write);
    if (direct && memory_image(src) && memory_image(dst) && !reference_switch(conv::kConvertReference)) {
        road_key k;
        key_of(src, dst, code, scale, k);
        roads.keep(k, road_steps{read, write, w, h});
    }
    if (!direct && code == framed && (r = set_views()) < 0) {
        release_in_room(&st, &room);
        return r;
    }
    mapper sm{direct ? src : nullptr}, dm{direct ? dst : nullptr};
    const i64 spix = src->facts.pixsize, dpix = dst->facts.pixsize;
    const size_t sbytes = static_cast<size_t>(w * spix), dbytes = static_cast<size_t>(w * dpix);
    const bool checks = ab && ab->f;
    for (i64 i = 0; i < h; ++i) {
        if ((result = abort_check(ab, i, h)) != 0) break;
        const int y = static_cast<int>(i);
        // Mapped lines of both images convert in one pass; any other line
        // goes through the views and the 32-bit or double line.
        void *sl = direct ? sm.line(y, w, spix) : nullptr;
        void *dl = sl ? dm.line(y, w, dpix) : nullptr;
        if (dl && !overlap(sl, sbytes, dl, dbytes)) {
            dk(sl, dl, n);
            sm.release();
            dm.release();
            // The following lines that both images hold at their pitch, up to
            // the next progress check, go straight to the kernel (a window's
            // short lines would otherwise pay a good part of their cost in
            // finding their addresses).
            i64 more = std::min({sm.pitched_lines(y, w, spix), dm.pitched_lines(y, w, dpix), h - i}) - 1;
            if (checks) more = std::min(more, 7 - (i & 7));
            const auto *s = static_cast<const unsigned char *>(sl);
            auto *d = static_cast<unsigned char *>(dl);
            for (i64 k = 0; k < more; ++k) {
                s += sm.pitch;
                d += dm.pitch;
                if (overlap(s, sbytes, d, dbytes)) break;
                dk(s, d, n);
                ++i;
            }
            continue;
        }
        sm.release();
        dm.release();
        sio->ioread(sio, 0, buf, static_cast<u32>(w), 0, static_cast<int>(i));
        if (scale) {
            auto *v = static_cast<double *>(buf);
            for (u64 j = 0; j < n; ++j) v[j] = conv::scale_clip(v[j], sc.factor, sc.offset, sc.lo, sc.hi);
        }
        dio->iorite(dio, 0, buf, static_cast<u32>(w), 0, static_cast<int>(i));
    }
    release_in_room(&st, &room);
    return result;
}
