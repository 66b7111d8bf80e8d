// Helpers shared by the operation frame and the operations built on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv_frame.h"
#include "qv_image.h"
#include "qv_status.h"
#include "image/image_record.hpp"
#include "kernels/point_ops.hpp"
#include "primitives/element_types.hpp"

namespace qv::frame {

using i32 = std::int32_t;

// Stores a kernel of a per-type signature as the frame's common kernel type.
template <typename To, typename From>
inline To fn_cast(From f)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

// Start of every image-walking operation: a nonzero first answer makes the
// operation return a second call's answer. Returns true when the operation
// must stop, with the answer in *out.
inline bool abort_start(qvabort *ab, int *out)
{
    if (!ab || !ab->f) return false;
    if (ab->f(ab, 0, 0) == 0) return false;
    *out = ab->f(ab, 0, 0);
    return true;
}
#define QV_ABORT_START(ab)                                                                                      \
    do {                                                                                                        \
        int qv_abort_answer_;                                                                                   \
        if (qv::frame::abort_start((ab), &qv_abort_answer_)) return qv_abort_answer_;                           \
    } while (0)

// Progress check before line i of n (every eighth line, line 0 included).
inline int abort_check(qvabort *ab, std::int64_t i, std::int64_t n)
{
    if (!ab || !ab->f || (i & 7) != 0) return 0;
    return ab->f(ab, static_cast<int>(i), static_cast<int>(n));
}

// Stage mark k of m (answer ignored).
inline void stage(qvabort *ab, int k, int m)
{
    if (ab && ab->f) ab->f(ab, k, -m);
}

inline int popcount(std::uint32_t m) { return __builtin_popcount(m); }
inline std::uint32_t all_pixies_of(const qvimage *img)
{
    int p = img->data.pixies;
    return p <= 0 ? 0u : p >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << p) - 1;
}
inline bool is_integer(const qvimage *img) { return (img->facts.flags & QVIM_FACT_INTEGER) != 0; }
inline std::uint32_t max_of_bits(std::uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1; }
// The largest value of an integer image's bits in use (used_bits: 0 bits in
// use is the element's width).
template <typename Img>
inline std::uint32_t max_of_image(const Img *img)
{
    return max_of_bits(used_bits(img));
}

// Row of the per-type kernel tables: uint8, uint16, uint32, float, double; -1
// for any other pixel type.
inline int type_index(const qvimage *img)
{
    switch (img->data.pixtype & 0xFF) {
    case QVIM_UINT8: return 0;
    case QVIM_UINT16: return 1;
    case QVIM_UINT32: return 2;
    case QVIM_FLOAT: return 3;
    case QVIM_DOUBLE: return 4;
    default: return -1;
    }
}
// Kernel type flag of each row of type_index.
constexpr std::uint32_t type_flag[5] = {QVIP8_UINT8, QVIP8_UINT16, QVIP8_UINT32, QVIP8_FLOAT, QVIP8_DOUBLE};

// Flag sets the operations pass to the frame: the pixel types accepted, several pixies allowed.
constexpr std::uint32_t any_type_pixies =
    QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_FLOAT | QVIP8_DOUBLE | QVIP8_PIXIES;
constexpr std::uint32_t integer_pixies = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_PIXIES;
constexpr std::uint32_t small_integer_pixies = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_PIXIES;
constexpr std::uint32_t real_pixies = QVIP8_FLOAT | QVIP8_DOUBLE | QVIP8_PIXIES;

// The alignment at which an element of `bytes` bytes is whole for a kernel
// that takes it by its own type: the largest power of two up to 8 dividing
// its size. One rule for every line handed to kernels in place (the frames'
// line maps, rows found by the pitch, the resizing copies' rows).
inline std::uintptr_t element_alignment(std::int64_t bytes)
{
    const auto b = static_cast<std::uintptr_t>(bytes > 0 ? bytes : 1);
    const std::uintptr_t low = b & (~b + 1);
    return low < 8 ? low : 8;
}
// The alignment a mapped line of an image's pixels (pixbytes each) needs: its
// element's, and never more than its pixels' size gives.
template <typename Img>
inline std::uintptr_t line_alignment(const Img *img, std::int64_t pixbytes)
{
    const std::uintptr_t e = element_alignment(img->facts.elemsize), p = element_alignment(pixbytes);
    return e < p ? e : p;
}
// Whether a line at `a` has its elements whole under that rule.
// (align is a power of two: a mask, not a division, on a path every call takes.)
inline bool elements_whole(const void *a, std::uintptr_t align)
{
    return (reinterpret_cast<std::uintptr_t>(a) & (align - 1)) == 0;
}

// Direct access to a line or a run, with the walk's try counter: it counts as
// mapped only when imap answers and the map reaches all of it with elements
// following one another. A failed map costs credit, a short one neither.
// Where the image is a memory image with row-order maps (query_line_pitch)
// and the first map of a whole line (from its start) reaches all of it, later
// lines of that length inside the image's extent are found at that line's
// address plus the image's pitch per line, without a map and release of their
// own. `map` keeps the image's answer for such a line: where the maps stop at
// each line's end, the first line's (its length is every line's); where they
// run on into the lines below, the length to the window's end is set.
// The image is asked for its pitch only when a second line is wanted (or
// pitched_lines asks): a walk whose first map serves every line (one line, or
// maps that run on to the window's end) makes no such query.
// The kernels take a mapped line's elements by their own type, so a line is
// handed out only where its elements are whole (element_alignment): a memory
// image takes any pitch and any address, and a line of 16-bit elements at an
// odd address goes through the caller's line buffer instead (a refusal that
// costs no credit; `split` tells it from the others). The pitch finds lines
// only where it keeps them so. Pixels of several elements need no more than
// their element's alignment: an 8-bit four-pixie line at any address goes in
// place.
struct mapper {
    // A constructor of its own, so that a new mapper has its fields stored
    // one by one: as a plain aggregate its zeroing became a block clear that
    // costs more than a small call's whole walk.
    mapper(qvimage *i = nullptr) noexcept : img(i) {}
    qvimage *img = nullptr;
    int credit = 1;
    qvimap map{};
    bool held = false;
    // The first whole line is mapped and its pitch not yet asked for.
    bool pending = false;
    // Pitched lines: the first line's address, row, length and increment.
    unsigned char *base = nullptr;
    int basey = 0;
    std::uint64_t baselen = 0;
    std::int64_t baseinc = 0, pitch = 0;
    std::int64_t ylo = 0, yhi = 0;  // the window rows the image's extent holds
    // The first line's map length; with maps that run on, a window line's
    // width less for each line further down.
    std::uint64_t maplen = 0;
    std::int64_t runstep = 0;
    std::uintptr_t basealign = 1;
    // The last line asked for lies in memory as asked but with its elements
    // split (it was refused only for where it starts).
    bool split = false;

    void *line(int y, std::int64_t width, std::int64_t pixbytes) { return at(0, y, width, pixbytes); }
    void *at(int x, int y, std::int64_t len, std::int64_t pixbytes)
    {
        split = false;
        if (!img || credit <= 0) return nullptr;
        if (pending) ask_pitch();
        if (base && x == 0 && y >= ylo && y < yhi && baselen == static_cast<std::uint64_t>(len) &&
            baseinc == pixbytes) {
            const std::int64_t d = static_cast<std::int64_t>(y) - basey;
            unsigned char *a = base + d * pitch;
            if (runstep != 0) {
                // The map runs on to the window's end: from this line on.
                map.count = 1;
                map.address = a;
                map.length = maplen - static_cast<std::uint64_t>(d * runstep);
            }
            return a;
        }
        map = qvimap{};
        int r = img->imap(img, &map, x, y);
        if (r == 0 || r < 0 || map.count == 0) {
            --credit;
            return nullptr;
        }
        held = true;
        const std::uintptr_t align = line_alignment(img, pixbytes);
        if (map.length < static_cast<std::uint64_t>(len) || map.increment != pixbytes) {
            release();
            return nullptr;
        }
        if (!elements_whole(map.address, align)) {
            split = true;
            release();
            return nullptr;
        }
        ++credit;
        if (!base && x == 0) {
            // The pitch is asked for when a second line is wanted.
            pending = true;
            base = static_cast<unsigned char *>(map.address);
            basey = y;
            baselen = static_cast<std::uint64_t>(len);
            baseinc = map.increment;
            maplen = map.length;
            basealign = align;
        }
        return map.address;
    }
    // The image's line pitch for the first line kept: its lines are found by
    // the pitch from then on where the image gives one that serves them.
    void ask_pitch()
    {
        pending = false;
        line_pitch lp{};
        if (img->aeiou(img, query_line_pitch, 0, 0, &lp) == 1 && lp.image == img &&
            static_cast<std::int64_t>(baselen) <= lp.width &&
            (lp.runs_on || maplen == static_cast<std::uint64_t>(lp.width)) &&
            (static_cast<std::uintptr_t>(lp.pitch < 0 ? -lp.pitch : lp.pitch) & (basealign - 1)) == 0) {
            pitch = lp.pitch;
            ylo = lp.ylo;
            yhi = lp.yhi;
            runstep = lp.runs_on ? lp.width : 0;
        } else {
            base = nullptr;
        }
    }
    void release()
    {
        if (held) img->imapr(img, &map);
        held = false;
    }
    // How many lines from y on (y included) `line` would find by the pitch
    // alone, for lines of len pixels of pixbytes; 0 where it would map them.
    std::int64_t pitched_lines(int y, std::int64_t len, std::int64_t pixbytes)
    {
        if (!img || credit <= 0) return 0;
        if (pending) ask_pitch();
        if (!base || baselen != static_cast<std::uint64_t>(len) || baseinc != pixbytes || y < ylo || y >= yhi)
            return 0;
        return yhi - y;
    }
};

// Asks an I/O image, already set up for row order in data type dt, for maps
// that run on from the end of one window line into the next (scan mode 0x40),
// so that lines which follow one another in memory can be handled in one go.
// True when the image grants them; otherwise its plain maps are set again.
inline bool run_on_maps(qvimage *io, u32 dt, u32 pixiemask)
{
    int r = io->imapset(io, 0x40, dt, pixiemask);
    if (r >= 0 && (r & 0x9) == 0x9) return true;
    io->imapset(io, 0, dt, pixiemask);
    return false;
}

// Number of lines, from line i of n, that one call may handle through the maps
// held by a (and b, when given) of lines `width` pixels long: what the maps
// reach, and never past the next abort check.
inline i64 joined_lines(const mapper &a, const mapper *b, i64 width, i64 i, i64 n, bool checks)
{
    i64 r = n - i;
    if (checks && r > 8 - (i & 7)) r = 8 - (i & 7);
    if (width <= 0 || r <= 1) return 1;
    // A division only where a map falls short of the lines wanted.
    if (a.map.length < static_cast<u64>(r) * static_cast<u64>(width))
        r = static_cast<i64>(a.map.length / static_cast<u64>(width));
    if (b && b->map.length < static_cast<u64>(r) * static_cast<u64>(width))
        r = static_cast<i64>(b->map.length / static_cast<u64>(width));
    return r < 1 ? 1 : r;
}

// Whether the byte ranges [a, a + n) and [b, b + n) have no byte in common.
inline bool disjoint(const void *a, const void *b, std::size_t n)
{
    auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x + n <= y || y + n <= x;
}

// Room for the state of a call that sets up small images: line buffers whose
// sum (each rounded up to 64 bytes) fits line_bytes, and the caller's windows
// during a whole-image switch, are placed in it instead of on the heap. The
// room must outlive the state and be released with it (release_in_room).
struct state_room {
    static constexpr std::size_t line_bytes = 512;
    alignas(64) unsigned char lines[line_bytes];
    qvxywind winds[3];
    // Set before init: each image set up for plain row order is asked first
    // for maps that run on (as run_on_maps asks), and keeps them where it
    // grants them (ran_on), so that a walk joining lines asks each image once.
    // (ran_on, lines_pending, line_dt and line_mask are set by init before
    // they are read: a room is not cleared on every call.)
    bool run_on = false;
    bool ran_on[3];
    // Set before init by a walk that sets up each image's line transfers
    // itself, before its first ioread or iorite (lines_for): a memory image
    // whose maps are granted, and whose line set-up is sure to succeed, then
    // has its lines set up only if the walk needs them (a walk that maps every
    // line never does). lines_pending tells which blocks wait for theirs.
    bool lines_later = false;
    bool lines_pending[3];
    u32 line_dt[3], line_mask[3];
    // Sets up the line transfers of block i where they were left for later.
    void lines_for(qvimage *io, int i)
    {
        if (lines_pending[i]) set_up_pending_lines(io, i);
    }
    void set_up_pending_lines(qvimage *io, int i);
};
// qvip8init and qvip8initr with a room (null: both as the public calls).
int init_in_room(qvip8state *st, qvimage *img1, qvimage *img2, qvimage *img3, u32 flags, int nbuf, int dtype,
                 u32 pixiemask, state_room *room);
void release_in_room(qvip8state *st, const state_room *room);

// The kernels of a point walk (qvip8_1byn and the operations that run point
// kernels directly).
struct point_kernels {
    qvip8pointfunc fk = nullptr;  // in place, lines in image memory
    qvip8pointfunc nk = nullptr;  // in place, lines in the buffer
    // Optional two-buffer kernel with its mask; where given it serves every
    // line (in place too) and fk, nk are not called.
    masked_point_fn two = nullptr;
    u32 mask = 0xFFFFFFFFu;
    // The kernels ignore the line position: lines that follow one another in
    // memory may go to one call.
    bool joinable = false;
};

// qvip8_1byn with the kernels above.
int point_walk(qvabort *ab, qvimage *src, qvimage *dst, const point_kernels &k, void *data, u32 flags, int dtype,
               u32 pixiemask, int c, int e);

}  // namespace qv::frame
