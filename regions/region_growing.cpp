// Region growing: the set of pixels connected to a seed that do not meet a
// boundary test, as a sorted scan list. The full grower keeps one sorted
// circular run list per row and sweeps down and up until nothing changes;
// the one-run grower follows a single run per row downward from the seed.
#include <climits>

#include "ops/frame.hpp"
#include "primitives/reference_switch.hpp"
#include "qv_find_kernels.h"
#include "qv_region_grow.h"
#include "regions/region_internal.hpp"

using namespace qv::region;
using qv::frame::fn_cast;

namespace {

// Kernels with the map appended (map conditions).
using findmap = int (*)(const void *, ptrdiff_t, size_t, uint32_t, const void *);
using find2map = int (*)(const void *, ptrdiff_t, size_t, uint32_t, int32_t *, const void *);
using find3map = int (*)(const void *, ptrdiff_t, size_t, uint32_t, uint32_t, uint32_t, int32_t *, const void *);

struct kernels {
    qvip8findfunc up, dn;
    qvip8find2func f2;
    qvip8find3func f3;
    u32 value;
    const void *map;
    int find_up(const void *p, ptrdiff_t inc, size_t n) const
    {
        return map ? fn_cast<findmap>(up)(p, inc, n, value, map) : up(p, inc, n, value);
    }
    int find_dn(const void *p, ptrdiff_t inc, size_t n) const
    {
        return map ? fn_cast<findmap>(dn)(p, inc, n, value, map) : dn(p, inc, n, value);
    }
    int find2(const void *p, ptrdiff_t inc, size_t n, int32_t *o) const
    {
        return map ? fn_cast<find2map>(f2)(p, inc, n, value, o, map) : f2(p, inc, n, value, o);
    }
    int find3(const void *p, ptrdiff_t inc, size_t n, u32 s, u32 c, int32_t *o) const
    {
        return map ? fn_cast<find3map>(f3)(p, inc, n, value, s, c, o, map) : f3(p, inc, n, value, s, c, o);
    }
};

constexpr i32 kAbove = 1;     // span searched in the row above (upward sweep)
constexpr i32 kBelow = 2;     // span searched in the row below (downward sweep)
constexpr i32 kExtended = 4;  // extended sideways over region pixels
constexpr i32 kSentinel = 8;
// A row's sentinel also carries, in the bits of the three flags, those that some
// node of the row may lack: a walk that would only find every node flagged
// already is skipped.
constexpr i32 kPending = kAbove | kBelow | kExtended;

struct conregnode {
    conregnode *next, *prev;
    i32 start, end, flags;
};

// Nodes in blocks of 128 behind a link pointer; a free list of spare nodes.
struct node_pool {
    struct block {
        block *link;
        conregnode nodes[128];
    };
    block *blocks = nullptr;
    conregnode *free = nullptr;
    node_pool() = default;
    node_pool(const node_pool &) = delete;
    node_pool &operator=(const node_pool &) = delete;
    ~node_pool()
    {
        while (blocks) {
            block *b = blocks;
            blocks = b->link;
            qvfree(b);
        }
    }
    conregnode *take()
    {
        if (!free) {
            auto *b = static_cast<block *>(qvmalloc(sizeof(block)));
            if (!b) return nullptr;
            b->link = blocks;
            blocks = b;
            for (auto &n : b->nodes) {
                n.next = free;
                free = &n;
            }
        }
        conregnode *n = free;
        free = n->next;
        return n;
    }
    void give(conregnode *n)
    {
        n->next = free;
        free = n;
    }
};

void unlink(conregnode *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

void link_before(conregnode *n, conregnode *at)
{
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
}

// Where the last insertion into a row list ended: every node before `node`
// ends before `a` (the start of that insertion), so an insertion starting at
// a or later may begin its search at `node`. Valid while only addrun changes
// the list (it frees nodes after the one it stops at, never that one).
struct insert_hint {
    conregnode *node = nullptr;
    i32 a = 0;
};

// Adds the span [a, b) to a row list: 0 when a run already holds it, 1 when
// the list changed, QV_ENOMEM. With a hint, the search starts where the last
// insertion ended when that skips only runs ending before a (a walk from the
// head would pass them all), and the hint moves to where this one ends.
int addrun(node_pool &pool, conregnode *head, i32 a, i32 b, insert_hint *hint = nullptr)
{
    conregnode *n = hint && hint->node && a >= hint->a ? hint->node : head->next;
    auto ended = [&](conregnode *at) {
        if (hint) *hint = insert_hint{at, a};
    };
    for (; n != head; n = n->next) {
        if (n->start > b) break;
        if (n->start <= a && b <= n->end) {
            ended(n);
            return 0;
        }
        if (a <= n->end && b >= n->start) {
            n->start = std::min(n->start, a);
            n->end = std::max(n->end, b);
            n->flags &= ~(kAbove | kBelow | kExtended);
            while (n->next != head && n->next->start <= n->end) {
                conregnode *m = n->next;
                n->end = std::max(n->end, m->end);
                unlink(m);
                pool.give(m);
            }
            ended(n);
            head->flags |= kPending;
            return 1;
        }
    }
    conregnode *fresh = pool.take();
    if (!fresh) return QV_ENOMEM;
    fresh->start = a;
    fresh->end = b;
    fresh->flags = 0;
    link_before(fresh, n);
    ended(fresh);
    head->flags |= kPending;
    return 1;
}

// One row at a time through the image map where it reaches the whole row,
// else through the state's line buffer.
struct row_reader {
    qvimage *io;
    void *buf;
    i64 width, es;
    qv::frame::mapper m;
    row_reader(qvip8state *st, int credit)
        : io(st->block[0].ioimage), buf(st->bufs[0]), width(st->block[0].width), es(io->facts.elemsize)
    {
        m.img = io;
        m.credit = credit;
    }
    const unsigned char *read(i32 y)
    {
        m.release();
        if (void *p = m.line(y, width, es)) return static_cast<const unsigned char *>(p);
        io->ioread(io, 0, buf, static_cast<u32>(width), 0, y);
        return static_cast<const unsigned char *>(buf);
    }
    ~row_reader() { m.release(); }
};

qvimregion *new_result(const qvimage *img, u64 allocsize)
{
    auto *r = static_cast<qvimregion *>(qvmallocz(static_cast<size_t>(allocsize)));
    if (!r) return nullptr;
    std::memcpy(&r->image, img, sizeof *img);
    r->regiontype = QVIMREGSCANLIST;
    r->allocsize = allocsize;
    r->origin = qvxy{0, 0};
    r->shape.scanlist.N = 0;
    return r;
}

int full_grower(qvabort *ab, qvip8state *st, const kernels &k, const qvxy *seed, i32 connectivity, i32 mode,
                qvimregion **out)
{
    const i32 width = st->block[0].width, height = st->block[0].height;
    if (!seed || seed->x < 0 || seed->y < 0 || seed->x >= width || seed->y >= height) return QV_EARG;
    // Sentinels for every row, set up as the rows in use widen (a small
    // region in a tall image touches few of them).
    qv::block<conregnode> sentinels;
    if (!sentinels.allocate(static_cast<size_t>(height))) return QV_ENOMEM;
    i32 lo = seed->y, hi = seed->y - 1;
    auto head_of = [&](i32 y) {
        auto init = [&](i32 r) {
            conregnode &h = sentinels[r];
            h.next = h.prev = &h;
            h.start = width;
            h.end = 0;
            h.flags = kSentinel;
        };
        while (y < lo) init(--lo);
        while (y > hi) init(++hi);
        return &sentinels[y];
    };
    node_pool pool;
    if (addrun(pool, head_of(seed->y), seed->x, seed->x + 1) < 0) return QV_ENOMEM;
    i32 minrow = seed->y, maxrow = seed->y;
    row_reader rows(st, 1);
    const ptrdiff_t es = rows.es;
    const bool wide = connectivity == 8;
    const bool reference = qv::reference_switch(qv::kGrowReference);

    // The seed run counts as the first sweep's change: the rows above it are
    // explored by the second sweep.
    bool first = true;
    for (int d = 1;; d = -d) {
        const i32 pass = d > 0 ? kBelow : kAbove;
        bool changed = first;
        first = false;
        for (i32 r = d > 0 ? minrow : maxrow;; r += d) {
            if (ab && ab->f && ab->f(ab, 0, 0) != 0) return ab->f(ab, 0, 0);
            const unsigned char *line = rows.read(r);
            conregnode *head = head_of(r);
            // Neighbour scan under the new or changed runs of the row passed.
            const i32 nr = r - d;
            if (nr >= 0 && nr < height) {
                conregnode *nh = head_of(nr);
                // The spans found come in increasing order: each scan starts
                // past the last span the scan before it found (the runs of a
                // row list are apart), so the hint always serves; it is checked
                // all the same.
                insert_hint hint, *hp = reference ? nullptr : &hint;
                const bool skip = !reference && !(nh->flags & pass);
                nh->flags &= ~pass;  // every node has it after the walk
                for (conregnode *n = skip ? nh : nh->next; n != nh; n = n->next) {
                    if (n->flags & pass) continue;
                    n->flags |= pass;
                    i32 s = n->start, e = n->end;
                    if (wide) {
                        s = std::max(s - 1, 0);
                        e = std::min(e + 1, width);
                    }
                    int32_t f[2];
                    while (s < e && k.find2(line + s * es, es, static_cast<size_t>(e - s), f)) {
                        const i32 a = s + f[0], b = a + f[1];
                        const int ar = addrun(pool, head, a, b, hp);
                        if (ar < 0) return ar;
                        if (ar) changed = true;
                        s = b;
                    }
                }
            }
            // Sideways extension of the runs not yet extended.
            const bool extended = !reference && !(head->flags & kExtended);
            head->flags &= ~kExtended;
            for (conregnode *n = extended ? head : head->next; n != head; n = n->next) {
                if (n->flags & kExtended) continue;
                n->flags |= kExtended;
                bool grew = false;
                const i32 lo = n->prev == head ? 0 : n->prev->end;
                if (n->start > lo) {
                    const i32 gap = n->start - lo;
                    const i32 c = std::min(k.find_dn(line + (n->start - 1) * es, es, static_cast<size_t>(gap)), gap);
                    if (c > 0) {
                        n->start -= c;
                        grew = true;
                        if (c == gap && n->prev != head) {
                            conregnode *p = n->prev;
                            n->start = p->start;
                            unlink(p);
                            pool.give(p);
                        }
                    }
                }
                for (;;) {
                    const i32 hi = n->next == head ? width : n->next->start;
                    if (n->end >= hi) break;
                    const i32 gap = hi - n->end;
                    const i32 c = std::min(k.find_up(line + n->end * es, es, static_cast<size_t>(gap)), gap);
                    if (c <= 0) break;
                    n->end += c;
                    grew = true;
                    if (c < gap || n->next == head) break;
                    conregnode *q = n->next;
                    n->end = q->end;
                    unlink(q);
                    pool.give(q);
                }
                if (grew) {
                    n->flags &= ~(kAbove | kBelow);
                    head->flags |= kAbove | kBelow;
                    changed = true;
                }
            }
            if (head->next != head) {
                minrow = std::min(minrow, r);
                maxrow = std::max(maxrow, r);
            }
            if (r < minrow || r > maxrow || r + d < 0 || r + d >= height) break;
        }
        if ((mode & QVIRP_GROW_ONESWEEP) || !changed) break;
    }
    rows.m.release();

    if ((mode & 0x7F) == QVIRP_GROW_BORDER) {
        // Widen every run by a column, then copy each row's widened runs (as
        // they were before any copy) to the rows above and below.
        runlist copy;
        for (i32 r = minrow; r <= maxrow; ++r) {
            conregnode *head = head_of(r);
            for (conregnode *n = head->next; n != head; n = n->next) {
                n->start = std::max(n->start - 1, 0);
                n->end = std::min(n->end + 1, width);
                if (n->prev != head && n->prev->end >= n->start) {
                    conregnode *p = n->prev;
                    n->start = p->start;
                    unlink(p);
                    pool.give(p);
                }
                if (!copy.push(n->start, r, n->end - n->start)) return QV_ENOMEM;
            }
        }
        for (i64 i = 0; i < copy.size(); ++i) {
            const qvimregscan s = copy.data()[i];
            for (i32 y : {s.y - 1, s.y + 1}) {
                if (y < 0 || y >= height) continue;
                if (addrun(pool, head_of(y), s.x, s.x + s.len) < 0) return QV_ENOMEM;
            }
        }
        if (minrow > 0) --minrow;
        if (maxrow + 1 < height) ++maxrow;
    }

    i64 count = 0;
    for (i32 r = minrow; r <= maxrow; ++r)
        for (conregnode *n = head_of(r)->next; n != head_of(r); n = n->next) ++count;
    if (count > INT_MAX / 12) return QV_ERANGE;
    qvimregion *res = new_result(st->block[0].image, 12 * static_cast<u64>(count) + 516);
    if (!res) return QV_ENOMEM;
    qvimregscan *o = runs(res);
    i64 i = 0;
    for (i32 r = minrow; r <= maxrow; ++r)
        for (conregnode *n = head_of(r)->next; n != head_of(r); n = n->next) o[i++] = qvimregscan{n->start, r, n->end - n->start};
    res->shape.scanlist.N = static_cast<i32>(count);
    *out = res;
    return 0;
}

int onerun_grower(qvabort *ab, qvip8state *st, const kernels &k, const qvxy *seed, qvimregion **out)
{
    const i32 width = st->block[0].width, height = st->block[0].height;
    if (!seed || seed->x < 0 || seed->y < 0 || seed->x >= width || seed->y >= height) return QV_EARG;
    qvimregion *res = new_result(st->block[0].image, 12 * static_cast<u64>(height) + 516);
    if (!res) return QV_ENOMEM;
    qvimregscan *o = runs(res);
    o[0] = qvimregscan{seed->x, seed->y, 1};
    i32 n = 1;
    row_reader rows(st, 1);
    int32_t f[2];
    const unsigned char *line = rows.read(seed->y);
    if (k.find3(line, rows.es, static_cast<size_t>(width), static_cast<u32>(seed->x), 1, f))
        o[0] = qvimregscan{f[0], seed->y, f[1]};
    // The try-maps counter continues from the seed row: 2 mapped, 1 mapped
    // but too short, 0 not mapped (the mapper has counted exactly so).
    int answer = 0;
    for (i32 y = seed->y + 1; y < height; ++y) {
        if ((y & 7) == 0 && ab && ab->f && ab->f(ab, y, height) != 0) {
            answer = ab->f(ab, y, height);
            break;
        }
        line = rows.read(y);
        const qvimregscan p = o[n - 1];
        if (!k.find3(line, rows.es, static_cast<size_t>(width), static_cast<u32>(p.x), static_cast<u32>(p.len), f))
            break;
        o[n++] = qvimregscan{f[0], y, f[1]};
    }
    res->shape.scanlist.N = n;
    *out = res;
    return answer;
}

int checked_state(qvip8state *st, qvimage *img)
{
    return qvip8init(st, img, nullptr, nullptr, QVIP8_UINT8 | QVIP8_UINT16, 1, 0, 1);
}

struct state_guard {
    qvip8state *st;
    ~state_guard() { qvip8initr(st); }
};

bool whole_image(const qvimage *img)
{
    const qvxywind &w = img->window, &e = img->extent;
    return w.nw.x == e.nw.x && w.nw.y == e.nw.y && w.se.x == e.se.x && w.se.y == e.se.y;
}

int grow(qvabort *ab, qvimage *img, const qvxy *seed, int cond, u32 value, const void *map, qvimregion **out,
         i32 mode)
{
    const int type = static_cast<int>(img->data.pixtype & 0xFF);
    kernels k{};
    k.value = value;
    k.map = map;
    int r;
    // Seeds are window coordinates relative to the window's corner.
    const qvxy at{seed->x - img->window.nw.x, seed->y - img->window.nw.y};
    if (mode == QVIRP_GROW_ONERUN) {
        r = map ? qvip8selectfind3func(type, QV_COND_MAP0, 0, &k.f3) : qvip8selectfind3func(type, cond, 1, &k.f3);
        if (r < 0) return r;
    } else {
        r = map ? qvip8selectfindfunc(type, QV_COND_MAP0, 1, &k.up, &k.dn)
                : qvip8selectfindfunc(type, cond, 0, &k.up, &k.dn);
        if (r < 0) return r;
        r = map ? qvip8selectfind2func(type, QV_COND_MAP0, 0, &k.f2) : qvip8selectfind2func(type, cond, 1, &k.f2);
        if (r < 0) return r;
    }
    qvip8state st;
    r = checked_state(&st, img);
    if (r < 0) return r;
    state_guard g{&st};
    if (mode == QVIRP_GROW_ONERUN) return onerun_grower(ab, &st, k, &at, out);
    return full_grower(ab, &st, k, &at, 4, mode, out);
}

}  // namespace

QV_EXPORT int qvip8_xxconreg(qvabort *ab, qvip8state *st, qvip8findfunc up, qvip8findfunc down, qvip8find2func find2,
                             const qvxy *seed, uint32_t value, const void *map, int32_t connectivity, int32_t mode,
                             qvimregion **out)
{
    if (!st || !up || !down || !find2 || !seed || !out || *out) return QV_EARG;
    kernels k{up, down, find2, nullptr, value, map};
    return full_grower(ab, st, k, seed, connectivity, mode, out);
}

QV_EXPORT int qvip8_xxconregconv(qvabort *ab, qvip8state *st, qvip8find3func find3, const qvxy *seed, uint32_t value,
                                 const void *map, qvimregion **out)
{
    if (!st || !find3 || !seed || !out || *out) return QV_EARG;
    kernels k{nullptr, nullptr, nullptr, find3, value, map};
    return onerun_grower(ab, st, k, seed, out);
}

QV_EXPORT int qvirp8_connectregionv(qvabort *ab, qvimage *img, const qvxy *seed, int32_t cond, uint32_t value,
                                    qvimregion **out, int32_t mode)
{
    QV_ABORT_START(ab);
    if (!img || !seed || !out || *out || !whole_image(img) || qvimchkxyi(&img->window, seed) <= 0) return QV_EARG;
    // No map reaches the kernels: the map conditions have nothing to test.
    const int idx = qvip8mapcond(cond, 0);
    if (idx < 0 || idx == QV_FINDIX_MAP1 || idx == QV_FINDIX_MAP0) return QV_EARG;
    return grow(ab, img, seed, cond, value, nullptr, out, mode);
}

QV_EXPORT int qvirp8_connectregion(qvabort *ab, qvimage *img, const qvxy *seed, const uint8_t *map, int32_t,
                                   uint32_t mask, qvimregion **out, int32_t mode)
{
    QV_ABORT_START(ab);
    if (!img || !seed || !map || !out || *out || !whole_image(img) || qvimchkxyi(&img->window, seed) <= 0)
        return QV_EARG;
    return grow(ab, img, seed, QV_COND_MAP0, mask, map, out, mode);
}
