// Chain-code paths: building point by point and line by line, compressing
// repeated directions into run elements, walking the points and drawing them
// through a point queue.
#include <algorithm>
#include <climits>

#include "ops/frame.hpp"
#include "qv_point_queue.h"
#include "regions/draw_tail.hpp"
#include "regions/region_internal.hpp"

using namespace qv::region;

namespace qv::region {

// Steps of the chain codes (x to the right, y downward).
constexpr int kPathDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kPathDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Code of a step from the signs of dx (1 right, 2 left) and dy (4 down, 8 up).
constexpr u8 directionmap[11] = {0, 0, 4, 0, 6, 7, 5, 0, 2, 1, 3};

}  // namespace qv::region

namespace {

constexpr u64 kNewPath = 772;
constexpr u64 kGrowth = 256;
// Nibbles a record that no allocator gave (allocsize below QVIMREG_MINSIZE)
// holds: those of QVIMREG_MINSIZE bytes.
constexpr i64 kFixedNibbles = 2 * (QVIMREG_MINSIZE - 484);

// Code of a step to a neighbour, by (dy + 1) * 3 + dx + 1.
constexpr u8 kNeighbourCode[9] = {3, 2, 1, 4, 0, 0, 5, 6, 7};

int direction_of(i64 dx, i64 dy)
{
    const int e = (dx > 0 ? 1 : dx < 0 ? 2 : 0) + (dy > 0 ? 4 : dy < 0 ? 8 : 0);
    return directionmap[e];
}

// Whether a grown record of `size` bytes has room for nibble k: k / 2 +
// QVIMREG_MINSIZE < size - 1.
bool has_room(u64 size, u64 k) { return k / 2 + QVIMREG_MINSIZE + 2 <= size; }

// Size of a record of `size` bytes once it has room for nibble k: the same
// while it has room, else grown by half as much again, in whole steps of 256
// bytes (one at least), until it has. From 772 bytes: 1028, 1540, 2308, 3332...
u64 roomy_size(u64 size, u64 k)
{
    while (!has_room(size, k)) size += kGrowth * (size / (2 * kGrowth) > 1 ? size / (2 * kGrowth) : 1);
    return size;
}

// The least size in steps of 256 bytes that has room for nibble k: taken when
// the roomy one is refused.
u64 least_size(u64 size, u64 k)
{
    const u64 need = k / 2 + QVIMREG_MINSIZE + 2;
    if (size >= need) return size;
    return size + (need - size + kGrowth - 1) / kGrowth * kGrowth;
}

bool is_path(const qvimregion *p) { return (p->regiontype & ~QVIMREGNEGATIVE) == QVIMREGPATH; }

// Where the next nibble of a path goes. N counts elements and a run element
// (qvirp_pathcompress writes them) takes two nibbles, so that place is nibble
// N only in a path without runs, and finding it means walking the elements.
// So that a path extended step after step is walked once, not at every step,
// the building calls note that place in the record itself: in its last
// kNoteBytes bytes, which lie past the nibbles in every record they make or
// grow (the growth rule leaves 32 bytes or more there), beside a copy of what
// the place depends on:
//   bytes  0-7   the end point, as the record holds it (476-483);
//   bytes  8-11  N (472-475);
//   bytes 12-15  the nibbles the N elements take (k);
//   bytes 16-23  the record's 8 bytes up to the one holding nibble k - 1 (from
//                byte 484 while k is 16 or less: window_start), their first
//                byte replaced by nibble byte 0 (a path rewritten over another
//                in the same block mostly differs there).
// A note is taken only when every part agrees with the record, k lies between
// N and 2N, and the 7 bytes past nibble k - 1 are zero (every byte past a
// path's last nibble is zero but its note's). Nibbles added or removed by hand
// thus show (a longer path puts nonzero nibbles past the noted ones, a
// shorter one zeros among the 7 copied bytes) unless the longer of the two
// holds only nibbles 0 there. So a record built, truncated, moved to another
// size or rewritten by hand is walked again, once. Nothing is kept outside the
// record: the record alone decides, in any thread. The note is stored
// byte-wise (the allocated size may be odd).
constexpr u64 kNoteBytes = QVIMREG_PATHNOTE;
// Zero bytes a note asks past the byte holding its last nibble.
constexpr u64 kNoteZeros = 7;

u64 load64(const u8 *b)
{
    u64 v;
    std::memcpy(&v, b, 8);
    return v;
}

// The end point in one 8-byte access. The store comes after a compiler barrier, so
// that it is not merged with a store of N beside it into other widths.
qvxy load_end(const qvimregion *p)
{
    qvxy e;
    std::memcpy(&e, reinterpret_cast<const u8 *>(p) + 476, 8);
    return e;
}
void store_end(qvimregion *p, qvxy e)
{
    asm volatile("" ::: "memory");
    std::memcpy(reinterpret_cast<u8 *>(p) + 476, &e, 8);
}

// The byte just past nibble k - 1 (k nibbles held), from the record's start.
u64 past_nibbles(u64 k) { return 484 + (k + 1) / 2; }
// The first of the 8 bytes a note for k nibbles copies.
u64 window_start(u64 k) { return std::max<u64>(past_nibbles(k), 492) - 8; }

// Whether a record of `size` bytes holding k nibbles has room past them for the zero
// bytes a note asks and the note.
bool note_fits(u64 size, u64 k) { return size >= QVIMREG_MINSIZE && past_nibbles(k) + kNoteZeros + kNoteBytes <= size; }

// The words of a note: bytes 0-7 the end point, bytes 8-15 N and k, bytes 16-23 the
// copy (window: the 8 bytes at window_start(k); b0: nibble byte 0). Made from the
// values where the call has them: it has just stored them in the record, and a wider
// load of fresh stores waits for them to reach the cache.
u64 note_word0(qvxy end)
{
    u64 w;
    std::memcpy(&w, &end, 8);
    return w;
}
u64 note_word1(i32 n, u64 k) { return u64{static_cast<u32>(n)} | k << 32; }
u64 note_word2(u64 window, u8 b0) { return (window & ~u64{0xFF}) | b0; }
u64 note_word2(const u8 *b, u64 k) { return note_word2(load64(b + window_start(k)), b[484]); }

// Whether the record's bytes agree with a note for k nibbles whose copy is w2: the
// copied bytes and the zero bytes past nibble k - 1. The record must hold
// past_nibbles(k) + 8 bytes.
[[gnu::always_inline]] inline bool note_bytes_agree(const u8 *b, u64 k, u64 w2, u64 *window)
{
    *window = load64(b + window_start(k));
    if (__builtin_expect(note_word2(*window, b[484]) != w2, 0)) return false;
    return __builtin_expect((load64(b + past_nibbles(k)) << (64 - 8 * kNoteZeros)) == 0, 1);
}

// The nibbles of p's N elements (n, at least 0, with end point `end`, as the
// record holds them) as its note gives them, or -1 when it has no note that
// agrees with it.
[[gnu::always_inline]] inline i64 noted_nibbles(const qvimregion *p, i32 n, qvxy end)
{
    // Each test a branch (not a select), so that the call goes on with k while the
    // last ones are still being decided.
    const u64 size = p->allocsize;
    if (__builtin_expect(size < QVIMREG_MINSIZE, 0)) return -1;
    const auto *b = reinterpret_cast<const u8 *>(p);
    const u8 *t = b + size - kNoteBytes;
    const u64 w1 = load64(t + 8);
    if (__builtin_expect(load64(t) != note_word0(end), 0)) return -1;
    if (__builtin_expect(static_cast<u32>(w1) != static_cast<u32>(n), 0)) return -1;
    const u64 k = w1 >> 32, un = static_cast<u64>(n);
    if (__builtin_expect(k - un > un, 0)) return -1;  // N <= k <= 2N
    if (__builtin_expect(!note_fits(size, k), 0)) return -1;
    u64 window;
    if (!note_bytes_agree(b, k, load64(t + 16), &window)) return -1;
    return static_cast<i64>(k);
}

// Writes p's note for k nibbles, N = n and end point `end` (as the record now
// holds them) when it fits. `fits`: the caller knows that it does.
void write_note(qvimregion *p, u64 k, i32 n, qvxy end, bool fits = false)
{
    const u64 size = p->allocsize;
    if (!fits && !note_fits(size, k)) return;
    auto *b = reinterpret_cast<u8 *>(p);
    u8 *t = b + size - kNoteBytes;
    const u64 w0 = note_word0(end), w1 = note_word1(n, k), w2 = note_word2(b, k);
    std::memcpy(t, &w0, 8);
    std::memcpy(t + 8, &w1, 8);
    std::memcpy(t + 16, &w2, 8);
}
void write_note(qvimregion *p, u64 k) { write_note(p, k, p->shape.path.N, p->shape.path.end); }

// The nibbles the path's N elements take, walked, or -1 when N is negative or
// they need more bytes than the record's allocated size.
i64 walk_nibbles(const qvimregion *p)
{
    const i64 n = p->shape.path.N;
    if (n < 0) return -1;
    const i64 cap = nibble_capacity(p);
    if (n > cap) return -1;
    const u8 *a = nibbles(p);
    i64 k = 0;
    for (i64 e = 0; e < n; ++e) {
        if (k >= cap) return -1;
        k += (nibble_at(a, k) & 8) ? 2 : 1;
    }
    return k <= cap ? k : -1;
}

// The nibbles of the path's N elements: its note's, else walked (-1 as there).
i64 count_nibbles(const qvimregion *p)
{
    const i64 k = noted_nibbles(p, p->shape.path.N, p->shape.path.end);
    return k >= 0 ? k : walk_nibbles(p);
}

// Makes room for nibble k (the path holding k nibbles): 0; QV_EARG for a
// record that no allocator gave (allocsize below QVIMREG_MINSIZE) and that it
// does not fit; QV_ENOMEM when the record cannot grow (it is kept). A grown
// record's allocated size is its block's: the size is asked of qvrealloc
// (roomy_size, or least_size when that is refused), the new bytes are zeroed
// and so are those of the old last kNoteBytes that lay past the nibbles (a
// note there would now sit among the nibbles to come).
[[gnu::noinline]] int grow_for(qvimregion **path, i64 k);
[[gnu::always_inline]] inline int make_room(qvimregion **path, i64 k)
{
    const u64 old = (*path)->allocsize;
    if (__builtin_expect(old >= QVIMREG_MINSIZE && has_room(old, static_cast<u64>(k)), 1)) return 0;
    return grow_for(path, k);
}
int grow_for(qvimregion **path, i64 k)
{
    qvimregion *p = *path;
    const u64 old = p->allocsize;
    if (old < QVIMREG_MINSIZE) return k < kFixedNibbles ? 0 : QV_EARG;
    const u64 n = static_cast<u64>(k);
    if (has_room(old, n)) return 0;
    size_t got = 0;
    auto *q = static_cast<qvimregion *>(qv::grow_block(p, least_size(old, n), roomy_size(old, n), &got));
    if (!q) return QV_ENOMEM;
    auto *b = reinterpret_cast<u8 *>(q);
    const u64 from = std::max(old - kNoteBytes, past_nibbles(n));
    if (from < old) std::memset(b + from, 0, old - from);
    std::memset(b + old, 0, got - old);
    q->allocsize = got;
    *path = q;
    return 0;
}

void store_nibble(qvimregion *p, i64 k, int code)
{
    u8 *b = nibbles(p) + k / 2;
    if (k & 1) *b = static_cast<u8>((*b & 0x0F) | (code << 4));
    else *b = static_cast<u8>(code & 0x0F);
}

// The callback of qvirp_pathextend: N, the end point and the nibble count are
// kept here during the line and put in the record when it ends (put_back).
struct extender {
    qvimregion *path;
    i64 nibbles;
    i32 n;
    qvxy end;
    int status = 0;
    static void add(void *ctx, int x, int y)
    {
        auto *e = static_cast<extender *>(ctx);
        if (e->status < 0 || e->n == INT_MAX) return;
        const i64 dx = i64{x} - e->end.x, dy = i64{y} - e->end.y;
        if (dx == 0 && dy == 0) return;
        if (int r = make_room(&e->path, e->nibbles); r < 0) {
            e->status = r;
            return;
        }
        store_nibble(e->path, e->nibbles, direction_of(dx, dy));
        e->nibbles += 1;
        e->n += 1;
        e->end = qvxy{x, y};
    }
    void put_back()
    {
        path->shape.path.N = n;
        store_end(path, end);
    }
};

}  // namespace

// One point of a line from the end: as the extender of qvirp_pathextend.
// Inlined into add(), which calls it at nearly every point of an outline.
[[gnu::always_inline]] inline void qv::region::path_chain::step(void *ctx, int x, int y)
{
    auto *c = static_cast<path_chain *>(ctx);
    if (c->failed_ || c->n_ == INT_MAX) return;
    const i64 dx = i64{x} - c->end_.x, dy = i64{y} - c->end_.y;
    if (dx == 0 && dy == 0) return;
    const u64 k = static_cast<u64>(c->n_);
    if (__builtin_expect(k / 2 >= c->cap_, 0)) {
        const u64 cap = c->cap_ < 256 ? 256 : c->cap_ * 2;
        auto *q = static_cast<u8 *>(qvrealloc(c->nib_, cap));
        if (!q) {
            c->failed_ = true;
            return;
        }
        c->nib_ = q;
        c->cap_ = cap;
    }
    u8 *b = c->nib_ + k / 2;
    const int code = direction_of(dx, dy);
    if (k & 1) *b = static_cast<u8>((*b & 0x0F) | (code << 4));
    else *b = static_cast<u8>(code & 0x0F);
    c->n_ += 1;
    c->end_ = qvxy{x, y};
}

void qv::region::path_chain::add(void *ctx, int x, int y)
{
    auto *c = static_cast<path_chain *>(ctx);
    if (!c->started_) {
        c->started_ = true;
        c->origin_ = c->end_ = qvxy{x, y};
        return;
    }
    // A neighbour of the end (the usual case) is the whole line without its first point.
    const i64 dx = i64{x} - c->end_.x, dy = i64{y} - c->end_.y;
    if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) step(c, x, y);
    else pfdraw_line(c->end_.x, c->end_.y, x, y, 1, 0, step, c);
}

int qv::region::path_chain::take(qvimregion **out)
{
    if (failed_) return QV_ENOMEM;
    if (!started_) return QV_EABSENT;
    const u64 size = n_ > 0 ? roomy_size(kNewPath, static_cast<u64>(n_) - 1) : kNewPath;
    auto *p = static_cast<qvimregion *>(qvmallocz(size));
    if (!p) return QV_ENOMEM;
    p->allocsize = size;
    p->regiontype = QVIMREGPATH;
    p->origin = origin_;
    p->shape.path.end = end_;
    p->shape.path.N = n_;
    if (n_ > 0) std::memcpy(nibbles(p), nib_, (static_cast<u64>(n_) + 1) / 2);
    write_note(p, static_cast<u64>(n_));
    *out = p;
    return 0;
}

QV_EXPORT int qvirp_pathcreate(qvimregion **path, const int32_t xy[2])
{
    if (!path || *path || !xy) return QV_EARG;
    auto *p = static_cast<qvimregion *>(qvmallocz(kNewPath));
    if (!p) return QV_ENOMEM;
    p->allocsize = kNewPath;
    p->regiontype = QVIMREGPATH;
    p->origin = qvxy{xy[0], xy[1]};
    p->shape.path.end = p->origin;
    p->shape.path.N = 0;
    write_note(p, 0);
    *path = p;
    return 0;
}

// The checks both extending calls make before they look at the elements, in
// this order: the arguments and the shape code (QV_EARG), then (extend1) the
// point being a neighbour of the end (QV_EARG), then N: negative or more than
// the record's nibbles could hold even one each (QV_EARG), then N at INT_MAX
// (extend1 QV_ERANGE; extend appends nothing and answers 0). No walk comes
// before them.
int precheck(const qvimregion *p)
{
    const i32 n = p->shape.path.N;
    if (n < 0) return QV_EARG;
    if (__builtin_expect(n == INT_MAX, 0)) return n > nibble_capacity(p) ? QV_EARG : QV_ERANGE;
    return 0;  // past the capacity: the note cannot agree and the walk refuses it
}

QV_EXPORT int qvirp_pathextend(qvimregion **path, const int32_t xy[2])
{
    if (!path || !*path || !xy || !is_path(*path)) return QV_EARG;
    qvimregion *p = *path;
    if (const int r = precheck(p); r < 0) return r == QV_ERANGE ? 0 : r;
    const i64 k = count_nibbles(p);
    if (k < 0) return QV_EARG;
    const qvxy end = p->shape.path.end;
    if (p->allocsize < QVIMREG_MINSIZE) {
        // A record that cannot grow takes the whole line or nothing.
        const i64 dx = i64{xy[0]} - end.x, dy = i64{xy[1]} - end.y;
        const i64 steps = std::min(std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy), i64{INT_MAX} - p->shape.path.N);
        if (k + steps > kFixedNibbles) return QV_EARG;
    }
    extender e{p, k, p->shape.path.N, end};
    pfdraw_line(end.x, end.y, xy[0], xy[1], 1, 0, extender::add, &e);
    *path = e.path;
    if (e.nibbles != k) {
        e.put_back();
        write_note(e.path, static_cast<u64>(e.nibbles), e.n, e.end);
    }
    return e.status;
}

namespace {

// qvirp_pathextend1 in full: every check in its order, the walk, growth.
[[gnu::noinline]] int extend1_general(qvimregion **path, const int32_t xy[2])
{
    if (!path || !*path || !xy || !is_path(*path)) return QV_EARG;
    qvimregion *p = *path;
    const i32 n = p->shape.path.N;
    const qvxy end = load_end(p), to{xy[0], xy[1]};
    const i64 dx = i64{to.x} - end.x, dy = i64{to.y} - end.y;
    if ((dx == 0 && dy == 0) || dx < -1 || dx > 1 || dy < -1 || dy > 1) return QV_EARG;
    if (const int r = precheck(p); r < 0) return r;
    i64 k = noted_nibbles(p, n, end);
    if (k < 0 && (k = walk_nibbles(p)) < 0) return QV_EARG;
    if (int r = make_room(path, k); r < 0) return r;
    qvimregion *q = *path;
    store_nibble(q, k, direction_of(dx, dy));
    q->shape.path.N = n + 1;
    store_end(q, to);
    // A record with room for nibble k (k / 2 + 518 <= allocsize) has room for the zero
    // bytes and the note of k + 1 nibbles past them; one below QVIMREG_MINSIZE has none.
    if (q->allocsize >= QVIMREG_MINSIZE) write_note(q, static_cast<u64>(k) + 1, n + 1, to, true);
    return 0;
}

}  // namespace

QV_EXPORT int qvirp_pathextend1(qvimregion **path, const int32_t xy[2])
{
    // The usual step first, with few values held: a record with a note that agrees
    // and room for the nibble. Anything else goes to extend1_general, which makes
    // every check in its order (and gives the same record and answer for this case).
    // N and the end point are read and written each in one access of its own width:
    // the calls that follow read them straight from these stores. So is each of xy's
    // two values, which a caller has mostly just stored one by one (one wider load of
    // two fresh stores waits for them to reach the cache).
    if (path && xy) {
        qvimregion *p = *path;
        if (p && is_path(p)) {
            const i32 x = *static_cast<const volatile int32_t *>(&xy[0]);
            const i32 y = *static_cast<const volatile int32_t *>(&xy[1]);
            const i32 n = p->shape.path.N;
            const qvxy end = load_end(p);
            const i64 dx = i64{x} - end.x, dy = i64{y} - end.y;
            const bool step = (dx | dy) != 0 && static_cast<u64>(dx + 1) <= 2 && static_cast<u64>(dy + 1) <= 2;
            const u64 size = p->allocsize;
            if (__builtin_expect(step && n >= 0 && n != INT_MAX && size >= QVIMREG_MINSIZE, 1)) {
                auto *b = reinterpret_cast<u8 *>(p);
                u8 *t = b + size - kNoteBytes;
                const u64 w1 = load64(t + 8), k = w1 >> 32, un = static_cast<u64>(n);
                // Room for nibble k puts past it the zero bytes and the note of k + 1.
                if (__builtin_expect(load64(t) == note_word0(end) && static_cast<u32>(w1) == static_cast<u32>(n) &&
                                         k - un <= un && has_room(size, k),
                                     1)) {
                    const u64 code = kNeighbourCode[(dy + 1) * 3 + dx + 1], w2 = load64(t + 16);
                    const u64 e = past_nibbles(k), odd = k & 1;
                    u64 window, nw2;
                    if (__builtin_expect(k >= 16, 1)) {
                        // The copy: bytes e - 7 to e - 1 (nibble k - 1 in the last), byte 0 first.
                        window = load64(b + e - 8);
                        if (__builtin_expect(((window & ~u64{0xFF}) | b[484]) != w2 || load64(b + e) << 8 != 0, 0))
                            return extend1_general(path, xy);
                        // Nibble k: the high half of byte e - 1 (odd), else byte e; the copy
                        // moves on by the byte it begins.
                        if (odd) b[e - 1] = static_cast<u8>((window >> 56 & 0x0F) | code << 4);
                        else b[e] = static_cast<u8>(code);
                        window = odd ? window | code << 60 : window >> 8 | code << 56;
                        nw2 = (window & ~u64{0xFF}) | (w2 & 0xFF);
                    } else {
                        // The copy: bytes 484-491, all of the nibbles.
                        window = load64(b + 484);
                        if (__builtin_expect(window != w2 || load64(b + e) << 8 != 0, 0)) return extend1_general(path, xy);
                        store_nibble(p, static_cast<i64>(k), static_cast<int>(code));
                        nw2 = window | code << 4 * k;
                    }
                    p->shape.path.N = n + 1;
                    store_end(p, qvxy{x, y});
                    const u64 w0 = note_word0(qvxy{x, y}), nw1 = note_word1(n + 1, k + 1);
                    std::memcpy(t, &w0, 8);
                    std::memcpy(t + 8, &nw1, 8);
                    std::memcpy(t + 16, &nw2, 8);
                    return 0;
                }
            }
        }
    }
    return extend1_general(path, xy);
}

namespace {

// Calls f(direction, steps) for each element of the path, reading no nibble
// beyond the record's allocated size.
template <typename F>
void for_each_element(const qvimregion *p, F &&f)
{
    const i64 n = p->shape.path.N, cap = nibble_capacity(p);
    const u8 *a = nibbles(p);
    i64 k = 0;
    for (i64 e = 0; e < n; ++e) {
        if (k >= cap) return;
        const int nib = nibble_at(a, k);
        if (nib & 8) {
            if (k + 1 >= cap) return;
            f(nib & 7, nibble_at(a, k + 1) + 2, e == n - 1);
            k += 2;
        } else {
            f(nib, 1, e == n - 1);
            k += 1;
        }
    }
}

}  // namespace

QV_EXPORT int qvirp_pathcompress(const qvimregion *path, qvimregion **out)
{
    if (!out || *out || !path || path->regiontype != QVIMREGPATH || tail_check(path) < 0) return QV_EARG;
    // Groups of equal directions, then the nibbles they need.
    auto emit_groups = [&](auto &&put) {
        int dir = -1;
        i64 total = 0;
        auto flush = [&] {
            if (dir < 0 || total == 0) return;
            i64 t = total;
            if (t == 1) {
                put(dir);
                return;
            }
            while (t > 0) {
                const i64 k = t < 17 ? t : 17;
                put(dir | 8);
                put(static_cast<int>(k - 2));
                t -= k;
                if (t == 1) {
                    put(dir);
                    break;
                }
            }
        };
        for_each_element(path, [&](int d, int steps, bool) {
            if (d != dir) {
                flush();
                dir = d;
                total = 0;
            }
            total += steps;
        });
        flush();
    };
    i64 count = 0;
    emit_groups([&](int) { ++count; });
    size_t size = 515 + static_cast<size_t>((count + 1) / 2);
    if (size < QVIMREG_MINSIZE) size = QVIMREG_MINSIZE;
    auto *q = static_cast<qvimregion *>(qvmallocz(size));
    if (!q) return QV_ENOMEM;
    std::memcpy(q, path, 484);
    q->allocsize = size;
    u8 *a = nibbles(q);
    i64 k = 0, elements = 0;
    bool pending_count = false;
    emit_groups([&](int nib) {
        if (k & 1) a[k / 2] = static_cast<u8>((a[k / 2] & 0x0F) | (nib << 4));
        else a[k / 2] = static_cast<u8>(nib);
        ++k;
        if (pending_count) pending_count = false;
        else {
            ++elements;
            pending_count = (nib & 8) != 0;
        }
    });
    q->shape.path.N = static_cast<i32>(elements);
    write_note(q, static_cast<u64>(k));
    *out = q;
    return 0;
}

QV_EXPORT void qvirp_xxdrawpath(const qvimregion *path, int skip, int count, int32_t first[2], int32_t last[2],
                                pfdrawpointfunc fn, void *ctx)
{
    if (!path || !fn || tail_check(path) < 0) return;
    const i32 sx = path->origin.x, sy = path->origin.y;
    i64 index = 0, reported = 0;
    bool have_first = false;
    auto point = [&](i32 x, i32 y, bool closing) {
        if (index < skip) {
            ++index;
            fn(ctx, kSkipMarker, kSkipMarker);
            return;
        }
        ++index;
        if (count >= 0 && reported >= count) return;
        ++reported;
        if (closing) return;  // a closed outline is not closed twice
        fn(ctx, x, y);
        if (first && !have_first) {
            first[0] = x;
            first[1] = y;
        }
        have_first = true;
        if (last) {
            last[0] = x;
            last[1] = y;
        }
    };
    point(sx, sy, false);
    u32 x = static_cast<u32>(sx), y = static_cast<u32>(sy);
    for_each_element(path, [&](int d, int steps, bool final_element) {
        for (int s = 0; s < steps; ++s) {
            x += static_cast<u32>(kPathDx[d]);
            y += static_cast<u32>(kPathDy[d]);
            const i32 px = static_cast<i32>(x), py = static_cast<i32>(y);
            point(px, py, final_element && s == steps - 1 && px == sx && py == sy);
        }
    });
}

QV_EXPORT int qvirp8_drawpath(qvabort *ab, qvimregion *path, int skip, int count, int32_t first[2], int32_t last[2],
                              int dot, int thick, int mode, const uint32_t *values, qvimage *img2, int *counter)
{
    QV_ABORT_START(ab);
    if (!path || qvimchkimage(&path->image) <= 0 || path->regiontype != QVIMREGPATH || !first || !last ||
        tail_check(path) < 0)
        return QV_EARG;
    // In modes 'x', '+' and '-' a path crossing itself, or drawn thick, changes each of its
    // pixels once (the tail gathers them); the other modes send every point to the queue.
    qv::draw::tail t;
    if (int r = t.open_as_given(&path->image, mode, values, img2, counter); r < 0) return r;
    t.each_pixel_once();
    // Thickness and spacing through the tail, which also draws mode 'v' with the caller's
    // values (the path's points come with none), as 's' does.
    t.options(dot, thick);
    qvirp_xxdrawpath(path, skip, count, first, last, t.linefn(), t.linectx());
    return t.done();
}
