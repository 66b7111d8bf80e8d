// Slot plumbing shared by the image views: the record's entry points for both
// dimensions from one template, the pass-throughs that forward a slot to the
// parent with the position translated, the line walks (in chunks through the
// parent's line slots, or over the parent's mapped runs with each map released
// before the next), the query slot of a view and the no-op set of a view whose
// parent is refused.
//
// A view states only what differs: its own transfer bodies, written once over
// the dimension N with a dimension-free point, and installed through entry<N>.
#pragma once

#include "image/view_kit.hpp"

namespace qv::viewkit {

// ---- Entry points -------------------------------------------------------------------
//
// entry<N>::io<F> is an ioread/iorite slot of the N-dimensional record calling
// F(v, opt, buf, count, point); len<F> an iolen slot calling F(v, count, point);
// map<F> an imap slot calling F(v, map, point). Slots whose argument lists do
// not hold a position (ioset, bxt*, imapset, imapr, iowait, aeiou, xwind) are
// plain templates over N taking img_t<N> *.

template <int N>
struct entry;

template <>
struct entry<2> {
    template <auto F>
    static u32 io(qvimage *v, u32 opt, void *buf, u32 count, int x, int y)
    {
        return F(v, opt, buf, count, pt{{x, y, 0}});
    }
    template <auto F>
    static u32 len(qvimage *v, u32 count, int x, int y)
    {
        return F(v, count, pt{{x, y, 0}});
    }
    template <auto F>
    static int map(qvimage *v, qvimap *m, int x, int y)
    {
        return F(v, m, pt{{x, y, 0}});
    }
};

template <>
struct entry<3> {
    template <auto F>
    static u32 io(qvimage3 *v, u32 opt, void *buf, u32 count, int x, int y, int z)
    {
        return F(v, opt, buf, count, pt{{x, y, z}});
    }
    template <auto F>
    static u32 len(qvimage3 *v, u32 count, int x, int y, int z)
    {
        return F(v, count, pt{{x, y, z}});
    }
    template <auto F>
    static int map(qvimage3 *v, qvimap *m, int x, int y, int z)
    {
        return F(v, m, pt{{x, y, z}});
    }
};

// ---- Pass-throughs -------------------------------------------------------------------
//
// forward<N, Shares> sends a slot to the view's parent (of the view's own record
// type), the position translated by the view window's near corner unless
// Shares(v) says the view shares the parent's coordinates. The slots a view
// may hold before its set-up has checked the parent (map, wait, block
// transfers) refuse, or do nothing, for a view that is its own parent.

// Adds the view window's near corner to each 12-byte point entry of a block
// transfer whose flags hold 0x80 (points in the view's coordinates); answers
// whether any point moved.
template <typename Img>
inline bool translate_points(const Img *v, bool share, u32 flags, void *points, u32 count)
{
    constexpr int N = dims_of<Img>;
    if (!(flags & 0x80) || share) return false;
    int add[3] = {v->window.nw.x, v->window.nw.y, 0};
    if constexpr (N == 3) add[2] = v->window.nw.z;
    if (add[0] == 0 && add[1] == 0 && add[2] == 0) return false;
    auto *e = static_cast<unsigned char *>(points);
    for (u32 i = 0; i < count; ++i, e += 12) {
        for (int a = 0; a < N; ++a) {
            i32 c;
            std::memcpy(&c, e + 4 * a, 4);
            c += add[a];
            std::memcpy(e + 4 * a, &c, 4);
        }
    }
    return true;
}

// Slots a view passes to a parent p of any record type; a view that is its
// own parent refuses the set-up (QV_ESTATE) and has nothing to wait for (1).
template <typename Img, typename Par>
inline int passed_bxts(Img *v, Par *p, u32 mode, u32 dtype, u32 mask)
{
    return is_self(v, p) ? QV_ESTATE : p->bxts(p, mode, dtype, mask);
}
template <typename Img, typename Par>
inline int passed_bxtw(Img *v, Par *p, u32 flags, void *values, void *points)
{
    return is_self(v, p) ? 1 : p->bxtw(p, flags, values, points);
}
template <typename Img, typename Par>
inline int passed_wait(Img *v, Par *p)
{
    return is_self(v, p) ? 1 : p->iowait(p);
}

// The same as slots, for the parent ParentOf(v) names.
template <auto ParentOf>
struct pass_to {
    template <typename Img>
    static int bxts(Img *v, u32 mode, u32 dtype, u32 mask)
    {
        return passed_bxts(v, ParentOf(v), mode, dtype, mask);
    }
    template <typename Img>
    static int bxtw(Img *v, u32 flags, void *values, void *points)
    {
        return passed_bxtw(v, ParentOf(v), flags, values, points);
    }
    template <typename Img>
    static int wait(Img *v)
    {
        return passed_wait(v, ParentOf(v));
    }
};

// Rewrites each 12-byte point entry of a block transfer through map(entry)
// (which stores the parent's point there, or `nowhere`) when the flags say
// the points are in the view's coordinates; answers whether it did.
template <typename Map>
inline bool map_points(u32 flags, void *points, u32 count, Map map)
{
    if (!(flags & QVIM_BXT_COORDS) || !points) return false;
    auto *e = static_cast<unsigned char *>(points);
    for (u32 i = 0; i < count; ++i, e += 12) map(e);
    return true;
}

// The block transfer of a view whose point slot Bxtp maps the points: the
// points mapped (once), then the parent's transfer over them. A view that is
// its own parent moves nothing.
template <auto Bxtp, typename Img, typename Par>
inline int bxta_mapped(Img *v, Par *p, u32 flags, void *values, void *points, u32 count, int op)
{
    if (is_self(v, p)) return 0;
    if (Bxtp(v, flags, values, points, count, op) & QVIM_BXT_COORDS) flags &= ~u32{QVIM_BXT_COORDS};
    return p->bxta(p, flags, values, points, count, op);
}

template <int N, auto Shares>
struct forward {
    using Img = img_t<N>;
    static u32 read(Img *v, u32 opt, void *buf, u32 count, const pt &p)
    {
        Img *par = parent_of(v);
        return pread(par, opt, buf, count, to_parent(v, Shares(v), p));
    }
    static u32 write(Img *v, u32 opt, void *buf, u32 count, const pt &p)
    {
        Img *par = parent_of(v);
        return pwrite(par, opt, buf, count, to_parent(v, Shares(v), p));
    }
    static u32 len(Img *v, u32 count, const pt &p)
    {
        Img *par = parent_of(v);
        return plen(par, count, to_parent(v, Shares(v), p));
    }
    static int map(Img *v, qvimap *m, const pt &p)
    {
        Img *par = parent_of(v);
        if (par == v) return QV_ESTATE;
        return pmap(par, m, to_parent(v, Shares(v), p));
    }
    static void mapr(Img *v, qvimap *m)
    {
        Img *par = parent_of(v);
        par->imapr(par, m);
    }
    static int wait(Img *v) { return passed_wait(v, parent_of(v)); }
    static int bxtw(Img *v, u32 flags, void *a, void *b)
    {
        Img *par = parent_of(v);
        return par == v ? QV_ESTATE : par->bxtw(par, flags, a, b);
    }
    // Point-list block transfers: the points moved into the parent's
    // coordinates when flags ask for it (0x80 set in the answer then).
    static int bxtp(Img *v, u32 flags, void *values, void *points, u32 count, int op)
    {
        Img *par = parent_of(v);
        if (par == v) return QV_ESTATE;
        bool moved = translate_points(v, Shares(v), flags, points, count);
        int r = par->bxtp(par, flags, values, points, count, op);
        return moved ? (r | 0x80) : r;
    }
    static int bxta(Img *v, u32 flags, void *values, void *points, u32 count, int op)
    {
        Img *par = parent_of(v);
        if (par == v) return QV_ESTATE;
        v->bxtp(v, flags, values, points, count, op);
        return par->bxta(par, flags & ~u32{0x80}, values, points, count, op);
    }
    // The line slots, all four passed through.
    static void install_io(Img *v)
    {
        v->ioread = entry<N>::template io<read>;
        v->iorite = entry<N>::template io<write>;
        v->iowait = wait;
        v->iolen = entry<N>::template len<len>;
    }
};

// ---- Generic block transfer -----------------------------------------------------------
//
// Block transfers served by the record's generic block transfer over the view's
// own line slots; Bx(v) is the view's block-transfer state (a qvimbxt *).

inline int gbxts(qvimbxt *bx, qvimage *v, u32 m, u32 d, u32 p) { return qvimbxts(bx, v, m, d, p); }
inline int gbxts(qvimbxt *bx, qvimage3 *v, u32 m, u32 d, u32 p) { return qvim3bxts(bx, v, m, d, p); }
inline int gbxta(qvimbxt *bx, qvimage *v, u32 f, void *a, void *b, u32 c, int o) { return qvimbxta(bx, v, f, a, b, c, o); }
inline int gbxta(qvimbxt *bx, qvimage3 *v, u32 f, void *a, void *b, u32 c, int o)
{
    return qvim3bxta(bx, v, f, a, b, c, o);
}
inline int gbxtp(qvimbxt *bx, qvimage *v, u32 f, void *a, void *b, u32 c, int o) { return qvimbxtp(bx, v, f, a, b, c, o); }
inline int gbxtp(qvimbxt *bx, qvimage3 *v, u32 f, void *a, void *b, u32 c, int o)
{
    return qvim3bxtp(bx, v, f, a, b, c, o);
}
inline int gbxtw(qvimbxt *bx, qvimage *v, u32 f, void *a, void *b) { return qvimbxtw(bx, v, f, a, b); }
inline int gbxtw(qvimbxt *bx, qvimage3 *v, u32 f, void *a, void *b) { return qvim3bxtw(bx, v, f, a, b); }

// Parented: the record is a view, refused when it is its own parent (an image
// that owns its pixels has no parent reference).
inline void nop_bxt_points(qvimage *v)
{
    v->bxta = qvimnopbxta;
    v->bxtp = qvimnopbxtp;
}
inline void nop_bxt_points(qvimage3 *v)
{
    v->bxta = qvim3nopbxta;
    v->bxtp = qvim3nopbxtp;
}

template <int N, auto Bx, bool Parented = true>
struct generic_bxt {
    using Img = img_t<N>;
    static int bxts(Img *v, u32 m, u32 d, u32 p)
    {
        if constexpr (Parented) {
            if (parent_of(v) == v) return QV_ESTATE;
        }
        return gbxts(Bx(v), v, m, d, p);
    }
    // The same, the point slots kept only while a set-up is accepted.
    static int bxts_kept(Img *v, u32 m, u32 d, u32 p)
    {
        nop_bxt_points(v);
        int r = bxts(v, m, d, p);
        if (r >= 0) {
            v->bxta = bxta;
            v->bxtp = bxtp;
        }
        return r;
    }
    static int bxta(Img *v, u32 f, void *a, void *b, u32 c, int o) { return gbxta(Bx(v), v, f, a, b, c, o); }
    static int bxtp(Img *v, u32 f, void *a, void *b, u32 c, int o) { return gbxtp(Bx(v), v, f, a, b, c, o); }
    static int bxtw(Img *v, u32 f, void *a, void *b) { return gbxtw(Bx(v), v, f, a, b); }
    static void install(Img *v)
    {
        v->bxts = bxts;
        v->bxta = bxta;
        v->bxtp = bxtp;
        v->bxtw = bxtw;
    }
};

// ---- Line walks ------------------------------------------------------------------------

// The view's part of a line request: where its access lengths come from
// (acc_a the request's run, acc_b the run each step is held to), how a
// position advances, whether it shares the parent's coordinates, and whether
// the steps are held to acc_b (commonly: when not sharing, acc_b being then
// the run inside the parent's window).
struct walk {
    void *acc_a, *acc_b;
    int scan;
    bool share;
    bool clip;
};

// At most `count` elements of the view's run from p.
template <typename Img>
inline u64 run_length(const Img *v, const walk &w, const pt &p, u32 count)
{
    u64 a = acc(v, w.acc_a, p);
    return a < count ? a : count;
}

// One step's length: at most `limit`, and not past the parent window's run.
template <typename Img>
inline u64 step_length(const Img *v, const walk &w, const pt &p, u64 limit)
{
    if (w.clip) {
        u64 b = acc(v, w.acc_b, p);
        if (b < limit) return b;
    }
    return limit;
}

// Walks `remaining` elements from p in steps of at most `chunk` elements:
// step(k, parent point) moves k elements (and its own buffers) and answers
// how many moved; a step of 0 elements, or one that moves none, ends the walk.
// Answers the elements moved; p is left after them.
template <typename Img, typename Step>
inline u32 chunk_walk(Img *v, const walk &w, pt &p, u64 remaining, u64 chunk, Step step)
{
    u32 total = 0;
    while (remaining > 0) {
        u64 k = step_length(v, w, p, remaining < chunk ? remaining : chunk);
        if (k == 0) break;
        u32 moved = step(k, to_parent(v, w.share, p));
        if (moved == 0) break;
        total += moved;
        advance(v, w.scan, p, moved);
        remaining -= moved;
    }
    return total;
}

// A chunked walk through the parent's line reads: each step reads into
// `chunk`, and after(moved) converts the elements read (moving its own buffer).
template <typename Img, typename After>
inline u32 read_walk(Img *v, const walk &w, pt &p, u64 remaining, u64 step, u32 opt, void *chunk, After after)
{
    Img *par = parent_of(v);
    return chunk_walk(v, w, p, remaining, step, [&](u64 k, const pt &pp) {
        u32 moved = pread(par, opt, chunk, static_cast<u32>(k), pp);
        if (moved) after(moved);
        return moved;
    });
}

// A chunked walk through the parent's line writes: before(k) fills `chunk`
// with the step's k elements, which are then written; the caller's buffer
// moves by `unit` bytes for each element written.
template <typename Img, typename Before>
inline u32 write_walk(Img *v, const walk &w, pt &p, u64 remaining, u64 step, u32 opt, void *chunk,
                      unsigned char *&buf, u64 unit, Before before)
{
    Img *par = parent_of(v);
    return chunk_walk(v, w, p, remaining, step, [&](u64 k, const pt &pp) {
        before(k);
        u32 moved = pwrite(par, opt, chunk, static_cast<u32>(k), pp);
        buf += moved * unit;
        return moved;
    });
}

// Walks over the parent's mapped runs from p: each run is mapped, `body`
// handed its address, increment and the k elements of it the request covers,
// and the map released before the next (and before an early end). Answers the
// elements moved; p and remaining are left after them, for a chunked walk to
// carry on where the parent stops mapping.
template <typename Img, typename Body>
inline u32 mapped_walk(Img *v, const walk &w, pt &p, u64 &remaining, Body body)
{
    Img *par = parent_of(v);
    u32 total = 0;
    while (remaining > 0) {
        qvimap m{};
        if (pmap(par, &m, to_parent(v, w.share, p)) <= 0) break;
        u64 k = m.length == 0 ? 0 : step_length(v, w, p, remaining < m.length ? remaining : m.length);
        if (k == 0) {
            par->imapr(par, &m);
            break;
        }
        body(m.address, m.increment, k);
        par->imapr(par, &m);
        total += static_cast<u32>(k);
        advance(v, w.scan, p, static_cast<u32>(k));
        remaining -= k;
    }
    return total;
}

// A line request of a view over a parent of its own record type: the parent,
// the caller's buffer (moved by the walks' callbacks), the walk, the position
// and the elements left of the request's run.
template <typename Img>
struct line_run {
    Img *v, *par;
    unsigned char *buf;
    walk w;
    pt p;
    u64 remaining;
    line_run(Img *view, const walk &wk, void *vbuf, u32 count, const pt &at)
        : v(view), par(parent_of(view)), buf(static_cast<unsigned char *>(vbuf)), w(wk), p(at),
          remaining(run_length(view, wk, at, count))
    {
    }
    template <typename Step>
    u32 chunks(u64 step, Step f) { return chunk_walk(v, w, p, remaining, step, f); }
    template <typename After>
    u32 reads(u64 step, u32 opt, void *chunk, After after) { return read_walk(v, w, p, remaining, step, opt, chunk, after); }
    template <typename Before>
    u32 writes(u64 step, u32 opt, void *chunk, u64 unit, Before before)
    {
        return write_walk(v, w, p, remaining, step, opt, chunk, buf, unit, before);
    }
    template <typename Body>
    u32 mapped(Body body) { return mapped_walk(v, w, p, remaining, body); }
    // A request the parent serves itself, split where the walk's runs end;
    // the buffer moves by `unit` bytes for each element moved.
    template <bool Write>
    u32 split(u32 opt, u64 unit)
    {
        return chunks(~u64{0}, [&](u64 k, const pt &pp) {
            u32 moved = Write ? pwrite(par, opt, buf, static_cast<u32>(k), pp) : pread(par, opt, buf, static_cast<u32>(k), pp);
            buf += moved * unit;
            return moved;
        });
    }
};

// ---- Queries ------------------------------------------------------------------------------

// A parent's answer to a query as a view passes it on: the access words ('b',
// 'i', 'm') with the view's layers added (`blayers` for 'b', one for the
// others) and the view's flag bit `flag` set, other answers unchanged.
inline u32 passed_query(u32 a, u32 code, u32 flag = 0, u32 blayers = 1)
{
    if (code == 'b' || code == 'i' || code == 'm') return layered(a, flag | 0xFFu, flag, code == 'b' ? blayers : 1);
    return a;
}

// The query slot of a view: 'B' and 'I' the view's own limits; 'b', 'i' and
// 'm' the parent's access word with the view's layers added (`blayers` for
// 'b', one for the others) and the view's flag bit `flag` set; 'e' passed to
// the parent. A view that is its own parent answers 0.
template <typename Img>
inline u32 view_aeiou(Img *v, u32 code, int a3, int a4, void *ptr, u32 flag, u32 blayers = 1)
{
    Img *par = parent_of(v);
    switch (code) {
    case 'B': return 0x15555555u;
    case 'I': {
        u32 b = v->facts.pixsize > 0 ? static_cast<u32>(v->facts.pixsize) : 1u;
        return 0xFFFFFFFFu / b;
    }
    case 'b':
    case 'i':
    case 'm':
        if (par == v) return 0;
        return passed_query(par->aeiou(par, code, a3, a4, ptr), code, flag, blayers);
    case 'e':
        if (a4 == 0 || par == v) return 0;
        return par->aeiou(par, code, a3, a4, ptr);
    default: return 0;
    }
}

// ---- Slot sets ------------------------------------------------------------------------------

// Every transfer slot a no-op (the set-up slots are left as they are).
template <typename Img>
inline void nop_transfers(Img *v)
{
    nop_io(v);
    nop_map(v);
    nop_bxt(v);
}

// The initial slots of an image: every transfer a no-op, the set-up slots
// its own (a map set too, or the no-op one).
template <typename Img, typename Ioset, typename Bxts>
inline void initial_set(Img *v, Ioset ioset, Bxts bxts)
{
    nop_transfers(v);
    v->ioset = ioset;
    v->bxts = bxts;
}
template <typename Img, typename Ioset, typename Bxts, typename Mapset>
inline void initial_set(Img *v, Ioset ioset, Bxts bxts, Mapset imapset)
{
    initial_set(v, ioset, bxts);
    v->imapset = imapset;
}

// The window set of an image that owns its pixels (a memory or file image):
// the record's own rule, and an accepted 's' puts back the initial slots.
template <typename Img, void (*Reset)(Img *)>
inline wind_t<dims_of<Img>> *own_xwind(Img *v, wind_t<dims_of<Img>> *w, int letter)
{
    wind_t<dims_of<Img>> *pw = w;
    int r;
    if constexpr (dims_of<Img> == 2) r = qvimxwind(v, &pw, letter);
    else r = qvim3xwind(v, &pw, letter);
    if (r == 1) Reset(v);
    return pw;
}

}  // namespace qv::viewkit
