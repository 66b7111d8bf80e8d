// Nearest neighbour resizing copies, which also mirror, flip, transpose and
// turn by quarter turns while resizing: source rows picked through index
// lists, the destination written by rows or (transposed) by columns; between
// memory images a transposing copy goes through cache-sized tiles, and a small
// one at the very size whose records an earlier call found fit goes there
// without the frame.
#include <cstddef>
#include <cstring>

#include "qv_resize.h"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"
#include "kernels/transpose_tiles.hpp"
#include "ops/frame.hpp"
#include "ops/known_records.hpp"
#include "ops/pitched_rows.hpp"
#include "spatial/op_state.hpp"
#include "spatial/resize_shared.hpp"

using namespace qv;
using namespace qv::frame;
using namespace qv::resize;
using qv::spatial::op_state;

namespace {

// ---- Quarter turns on memory rows ------------------------------------------------
//
// A transposing nearest copy (a transpose, a quarter turn, an anti-transpose)
// between two memory images whose window rows lie at one pitch each writes
// its destination columns a group at a time through cache-sized tiles
// (kernels/transpose_tiles.hpp) instead of one column per line transfer. A
// source line that is resampled is picked into a line of the group first; a
// mirrored line is written from the bottom row up. Other images, and every
// call while QV_TURN_REFERENCE is on, keep the line transfers.

// The source's and the destination's rows for the tiles. The frame set the
// destination up for columns; its maps are set in row order in the frame's
// form (the image's own stored form: the line transfers would move the same
// bytes).
bool turn_rows(op_state &s, const lines_of &g, i64 pix, pitched_rows &src, pitched_rows &dst)
{
    qvimage *dio = s.dst().ioimage;
    if (dio != s.dst().image) return false;
    if (!rows_at_pitch(s.src().ioimage, g.W, g.H, pix, src)) return false;
    const u32 dt = (static_cast<u32>(dio->data.pixtype) & 0xFF) | 0x200u;
    const int ms = dio->imapset(dio, 0, dt, all_pixies_of(dio));
    if (ms <= 0 || !(ms & 1)) return false;
    return rows_at_pitch(dio, g.nL, g.nP, pix, dst) && rows_apart(src, dst);
}

// True when the pick list (steps of pix bytes, the first from the row's
// start) takes every pixel of a row of n in order.
bool picks_all(const u32 *cols, i64 n, i64 W, i64 pix)
{
    if (n != W || n < 1 || cols[0] != 0) return false;
    for (i64 j = 1; j < n; ++j)
        if (cols[j] != static_cast<u32>(pix)) return false;
    return true;
}

// The nearest copy's destination columns, a group at a time; the answer in
// *result. Source line i is row rows[i] (row i where rows is null), its
// pixels picked through cols unless `resample` is false (every pixel in
// order). False when the group buffer of a resampling copy cannot be had:
// the caller then takes the line transfers, whose own buffers decide the
// answer.
template <typename T>
bool nearest_turn(qvabort *ab, const orientation &o, const lines_of &g, bool resample, const u32 *cols,
                  const u32 *rows, const pitched_rows &src, const pitched_rows &dst, int *result)
{
    const i64 pix = static_cast<i64>(sizeof(T)) * g.p;
    const int G = tiles::group_lines(pix);
    const size_t linelen = static_cast<size_t>(g.nP * g.p);
    block<T> picked;
    if (resample && !picked.allocate(static_cast<size_t>(G) * linelen)) return false;
    *result = 0;
    const unsigned char *lines[64];
    unsigned char *d0 = dst.base + (o.mirror ? (g.nP - 1) * dst.pitch : 0);
    const i64 dstep = o.mirror ? -dst.pitch : dst.pitch;
    for (i64 i0 = 0; i0 < g.nL; i0 += G) {
        i64 gn = g.nL - i0 < G ? g.nL - i0 : G;
        // The progress checks of the group's lines, as line by line: a stop
        // leaves the lines before it written.
        int stop = 0;
        if (ab)
            for (i64 i = i0; i < i0 + gn; ++i)
                if ((stop = abort_check(ab, i, g.nL)) != 0) {
                    gn = i - i0;
                    break;
                }
        for (i64 k = 0; k < gn; ++k) {
            const i64 li = o.flip ? g.nL - 1 - (i0 + k) : i0 + k;
            const i64 sr = rows ? rows[static_cast<size_t>(li)] : li;
            const T *row = reinterpret_cast<const T *>(src.row(sr));
            if (!resample) {
                lines[k] = reinterpret_cast<const unsigned char *>(row);
                continue;
            }
            T *out = picked.get() + static_cast<size_t>(k) * linelen;
            if (g.p == 1) {
                kernels<T>::pick_i(row, out, static_cast<u64>(g.nP), cols);
            } else {
                for (int c = g.p - 1; c >= 0; --c) kernels<T>::pick_n(row + c, out + c, pix, static_cast<u64>(g.nP), cols);
            }
            lines[k] = reinterpret_cast<const unsigned char *>(out);
        }
        if (gn > 0) tiles::lines_to_columns(lines, static_cast<int>(gn), g.nP, pix, d0 + i0 * pix, dstep);
        if (stop) {
            *result = stop;
            break;
        }
    }
    return true;
}

// ---- Known transposes without the frame ------------------------------------------
//
// A small transposing copy at the very size (the destination window the
// source's turned) between two memory images costs its set-up many times its
// pixels: the frame's checks and its line transfers' set-up for both images,
// the pick lists, the line buffers. Whether the frame takes two records with
// no conversion follows from the values of the records alone (windows,
// extents, kind, data description, facts and hints: never the addresses of
// their pixels, which the records' private bytes hold, nor the slots, which
// the kind sets by the mode of its transfers), so a call that
// went through the frame and found both images as they are, their rows at one
// pitch, keeps those values in a small table of the process. A later call with
// the same values sets both images' maps in their own form, finds their rows
// at one pitch, apart, and moves them through the tiles as the frame's road
// would, with the same progress checks and the same bytes. Only sizes whose
// frame road asks the heap for nothing come here (the lists and lines fit
// their rooms below), so that a failing allocation fails neither road.
// Anything else (a miss, rows the call cannot reach, rows that overlap, the
// reference switch on) takes the frame.

// The rooms of the pick lists and of the row and line buffers (bytes).
constexpr size_t kListRoom = 256, kLineRoom = 128;

// The key: the values of both records (ops/known_records.hpp) and the nearest rule.
using turn_key = records_key<1>;

void key_of(const qvimage *src, const qvimage *dst, bool parity, turn_key &k)
{
    put_records(src, dst, k);
    *k.extra() = parity ? 1u : 0u;
}

// Process-wide and bounded; look-ups write no shared memory (ops/known_records.hpp).
// A key's presence is the answer.
constinit known_records<1> known_turns;

// The pixel's bytes of the types the nearest copy takes (0: another type).
i64 element_bytes(const qvimage *img)
{
    switch (img->data.pixtype & 0xFF) {
    case QVIM_UINT8: return 1;
    case QVIM_UINT16: return 2;
    case QVIM_FLOAT: return 4;
    case QVIM_DOUBLE: return 8;
    default: return 0;
    }
}

// True when a transposing copy of a W x H source at the very size asks the
// heap for nothing on the frame's road.
bool roomy_turn(i64 W, i64 H, i64 pix)
{
    return W * 4 <= static_cast<i64>(kListRoom) && H * 4 <= static_cast<i64>(kListRoom) &&
           W * pix <= static_cast<i64>(kLineRoom);
}

// The known road for a transposing copy: true with the call's result, false
// when the frame must run (no byte written then).
template <typename T>
bool turn_known_rows(qvabort *ab, qvimage *src, qvimage *dst, const orientation &o, const turn_key &k, int &result)
{
    if (!known_turns.find(k) || !map_known(src, dst)) return false;
    lines_of g;
    g.W = g.nP = window_width(src);
    g.H = g.nL = window_height(src);
    g.p = src->data.pixies;
    const i64 pix = static_cast<i64>(sizeof(T)) * g.p;
    pitched_rows sp, dp;
    if (!rows_at_pitch(src, g.W, g.H, pix, sp) || !rows_at_pitch(dst, g.nL, g.nP, pix, dp) || !rows_apart(sp, dp))
        return false;
    return nearest_turn<T>(ab, o, g, false, nullptr, nullptr, sp, dp, &result);
}

// After a transposing call through the frame that moved its rows by tiles:
// keeps the records' values (the key the call made before the frame, for a
// transpose at the very size between memory images that asks the heap for
// nothing) when the frame took both images as they are. At the very size both
// nearest rules pick every pixel and every line in order.
void learn_turn(op_state &s, const lines_of &g, const turn_key *k)
{
    if (!k || s.src().ioimage != s.src().image || s.dst().ioimage != s.dst().image) return;
    if (g.nP != g.W || g.nL != g.H) return;
    known_turns.keep(*k);
}

// ---- Nearest neighbour ---------------------------------------------------------

template <typename T>
int nearest_walk(qvabort *ab, op_state &s, const orientation &o, bool parity, const turn_key *key)
{
    const lines_of g(s, o, s.src().image->data.pixies);
    const i64 pix = static_cast<i64>(sizeof(T)) * g.p;
    // The lists and lines of a small image (a tile, a thumbnail) stay off the heap.
    small_block<u32, kListRoom> cols(static_cast<size_t>(g.nP)), rows(static_cast<size_t>(g.nL));
    if (!cols || !rows) return QV_ENOMEM;
    if (parity) {
        pfpix0_linternflist(cols.get(), static_cast<size_t>(g.W), static_cast<size_t>(g.nP), static_cast<size_t>(pix), 1);
        pfpix0_linternflist(rows.get(), static_cast<size_t>(g.H), static_cast<size_t>(g.nL), 1, 0);
    } else {
        pfpix0_linternnlist(cols.get(), static_cast<size_t>(g.W), static_cast<size_t>(g.nP), static_cast<int>(pix), 1);
        pfpix0_linternnlist(rows.get(), static_cast<size_t>(g.H), static_cast<size_t>(g.nL), 1, 0);
    }
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    // A source that lends no rows and whose picks are sparse is read as runs:
    // the step list then walks the short row of the runs.
    column_runs runs;
    bool sparse = false;
    if (g.nP < g.W && !lends_rows(sio, g.W, pix)) {
        block<u32> at(static_cast<size_t>(g.nP));
        if (!at || !runs.reserve(static_cast<size_t>(g.nP))) return QV_ENOMEM;
        if (parity) pfpix0_linternflist(at.get(), static_cast<size_t>(g.W), static_cast<size_t>(g.nP), 1, 0);
        else pfpix0_linternnlist(at.get(), static_cast<size_t>(g.W), static_cast<size_t>(g.nP), 1, 0);
        // The picks go left to right; runs are only made of such lists.
        bool ordered = true;
        u32 last = 0;
        for (size_t e = 0; e < static_cast<size_t>(g.nP) && ordered; ++e) {
            ordered = at[e] >= last;
            last = at[e];
            if (ordered) at[e] = static_cast<u32>(runs.add(at[e], at[e]));
        }
        if (ordered) runs.add_last(g.W);
        sparse = ordered && runs.pays(g.W);
        if (sparse) {
            u32 prev = 0;
            for (size_t e = 0; e < static_cast<size_t>(g.nP); ++e) {
                cols[e] = static_cast<u32>(pix) * (at[e] - prev);
                prev = at[e];
            }
        }
    }
    const i64 rowlen = sparse ? runs.held : g.W;
    small_block<T, kLineRoom> rowbuf(static_cast<size_t>(rowlen * g.p), true),
        linebuf(static_cast<size_t>(g.nP * g.p), true);
    if (!rowbuf || !linebuf) return QV_ENOMEM;
    // Transposes between memory images go by tiles (after the same requests
    // for memory, so that a failing one fails both roads alike).
    const bool quick = !reference_switch(tiles::kTurnReference);
    if (o.transpose && !sparse && quick) {
        pitched_rows sp, dp;
        int r = 0;
        const bool resample = !picks_all(cols.get(), g.nP, g.W, pix);
        if (turn_rows(s, g, pix, sp, dp) && nearest_turn<T>(ab, o, g, resample, cols.get(), rows.get(), sp, dp, &r)) {
            if (!resample) learn_turn(s, g, key);
            return r;
        }
    }
    T *b0 = rowbuf.get(), *b1 = linebuf.get();
    mapper sm{sparse ? nullptr : sio}, dm{o.transpose ? nullptr : dio};
    const bool resample = g.nP != g.W || o.mirror;
    // A mirror at the source's width picks every pixel in order: a copy of
    // the row from its end, where the row and the line lie apart.
    const bool reversed = quick && o.mirror && !o.transpose && !sparse && picks_all(cols.get(), g.nP, g.W, pix);
    const size_t linebytes = static_cast<size_t>(g.nP * pix);
    i64 held = -1;
    const T *row = nullptr;
    int result = 0;
    for (i64 i = 0; i < g.nL; ++i) {
        if ((result = abort_check(ab, i, g.nL)) != 0) break;
        const i64 sr = rows[static_cast<size_t>(o.flip ? g.nL - 1 - i : i)];
        if (sr != held) {
            sm.release();
            row = static_cast<const T *>(sm.line(static_cast<int>(sr), g.W, pix));
            if (!row) {
                if (sparse) runs.read(sio, b0, sr, pix);
                else sio->ioread(sio, 0, b0, static_cast<u32>(g.W), 0, static_cast<int>(sr));
                row = b0;
            }
            held = sr;
        }
        T *mapped = static_cast<T *>(dm.line(static_cast<int>(i), g.nP, pix));
        T *out = mapped ? mapped : b1;
        if (reversed && disjoint(row, out, linebytes)) {
            tiles::pixels_reversed(reinterpret_cast<const unsigned char *>(row), reinterpret_cast<unsigned char *>(out),
                                   g.nP, pix);
        } else if (resample) {
            if (g.p == 1) {
                kernels<T>::pick_i(row, out, static_cast<u64>(g.nP), cols.get());
                if (o.mirror) kernels<T>::reverse(out, static_cast<u64>(g.nP));
            } else {
                for (int k = g.p - 1; k >= 0; --k) {
                    kernels<T>::pick_n(row + k, out + k, pix, static_cast<u64>(g.nP), cols.get());
                    if (o.mirror) kernels<T>::reverse_n(out + k, pix, static_cast<u64>(g.nP));
                }
            }
        } else if (out != row) {
            std::memmove(out, row, linebytes);
        }
        if (!mapped) write_line(dio, QVIM_IO_SCRATCH, out, g.nP, i, o.transpose);
        dm.release();
    }
    sm.release();
    return result;
}

}  // namespace

QV_EXPORT int qvip8_copyinterpnearest(qvabort *ab, qvimage *src, qvimage *dst, int mode, int orient)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const orientation o = decode_orient(orient);
    const bool parity = mode == 'o';
    // A small transpose at the very size between memory images whose records
    // an earlier call found fit: the known road, without the frame. Else the
    // key goes with the frame's road, which keeps it where it fits.
    turn_key k;
    const turn_key *key = nullptr;
    if (o.transpose && memory_image(src) && memory_image(dst) && src->data.pixies >= 1) {
        const i64 eb = element_bytes(src), W = window_width(src), H = window_height(src);
        if (eb && W > 0 && H > 0 && window_width(dst) == H && window_height(dst) == W &&
            roomy_turn(W, H, eb * src->data.pixies) && !reference_switch(tiles::kTurnReference)) {
            key_of(src, dst, parity, k);
            key = &k;
            int r = 0;
            bool done;
            switch (eb) {
            case 2: done = turn_known_rows<u16>(ab, src, dst, o, k, r); break;
            case 4: done = turn_known_rows<float>(ab, src, dst, o, k, r); break;
            case 8: done = turn_known_rows<double>(ab, src, dst, o, k, r); break;
            default: done = turn_known_rows<u8>(ab, src, dst, o, k, r); break;
            }
            if (done) return r;
        }
    }
    op_state s;
    int r = s.init(src, nullptr, dst,
                   QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_FLOAT | QVIP8_DOUBLE | kResizeFlags |
                       (o.transpose ? QVIP8_COLUMNS3 : 0u),
                   0, 0, all_pixies_of(src));
    if (r < 0) return r;
    switch (src->data.pixtype & 0xFF) {
    case QVIM_UINT16: return nearest_walk<u16>(ab, s, o, parity, key);
    case QVIM_FLOAT: return nearest_walk<float>(ab, s, o, parity, key);
    case QVIM_DOUBLE: return nearest_walk<double>(ab, s, o, parity, key);
    default: return nearest_walk<u8>(ab, s, o, parity, key);
    }
}
