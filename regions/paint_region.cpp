// Region painting with solid fills and patterns, and region outlines, through the point queue.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ops/frame.hpp"
#include "primitives/double_rounding.hpp"
#include "qv_draw.h"
#include "qv_status.h"
#include "regions/draw_tail.hpp"
#include "regions/region_internal.hpp"

using qv::draw::tail;

namespace {

enum style_code { kDither, kRows, kColumns, kGrid, kDown, kUp, kCross, kSolid, kNone };

style_code style_of(int style)
{
    switch (style) {
    case 'f': return kDither;
    case 'h': return kRows;
    case 'v': return kColumns;
    case 'b': return kGrid;
    case 'l': return kDown;
    case 'r': return kUp;
    case 'c': return kCross;
    case 's': return kSolid;
    default: return kNone;
    }
}

int64_t floordiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Whether (x, y) is a pattern pixel; arithmetic in 64 bits, remainders truncating.
bool pattern_at(style_code s, int64_t x, int64_t y, int64_t sx, int64_t sy, int64_t percent)
{
    switch (s) {
    case kDither: {
        if (percent <= 0) return false;
        if (percent > 99) return true;
        const int64_t o = ((y * 32749) % 65536) >> 1;
        return floordiv(x * percent + o, 100) != floordiv((x + 1) * percent + o, 100);
    }
    case kRows: return y % sy == 0;
    case kColumns: return x % sx == 0;
    case kGrid: return y % sy == 0 || x % sx == 0;
    case kDown: return (x - y) % sy == 0;
    case kUp: return (x + y) % sx == 0;
    case kCross: return (x - y) % sy == 0 || (x + y) % sx == 0;
    default: return true;
    }
}

// Solid runs written as spans through line writes: integer images, set modes. The pixels are
// those the point path gives. done stays false when the frame refuses the image, which leaves
// the caller on the point path; else the result is 0 or the abort answer.
template <typename T>
int paint_spans(qvabort *ab, qvimage *img, const qvimregscan *runs, int32_t n, const uint32_t *values, bool &done)
{
    qvip8state st;
    if (qvip8init(&st, img, nullptr, nullptr, qv::frame::any_type_pixies, 1, 0, qv::frame::all_pixies_of(img)) < 0) return 0;
    done = true;
    qvimage *io = st.block[0].ioimage;
    const int64_t w = st.block[0].width, h = st.block[0].height;
    const int64_t nx = img->window.nw.x, ny = img->window.nw.y;
    const int pixies = img->data.pixies;
    T *line = static_cast<T *>(st.bufs[0]);
    for (int64_t i = 0; i < w; ++i)
        for (int k = 0; k < pixies; ++k) line[i * pixies + k] = static_cast<T>(k < 4 ? values[k] : 0u);
    int answer = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i % 8 == 0 && ab && ab->f && (answer = ab->f(ab, i, n)) != 0) break;
        const int64_t y = int64_t{runs[i].y} - ny;
        const int64_t x0 = std::max<int64_t>(int64_t{runs[i].x} - nx, 0);
        const int64_t x1 = std::min<int64_t>(int64_t{runs[i].x} + runs[i].len - nx, w);
        if (y < 0 || y >= h || x0 >= x1) continue;
        io->iorite(io, 0, line, static_cast<uint32_t>(x1 - x0), static_cast<int>(x0), static_cast<int>(y));
    }
    qvip8initr(&st);
    return answer;
}

using qv::ceil_of;
using qv::floor_of;

// A line's Bresenham walk as the tail's line walks it: M steps along the major axis
// (x where |dx| > |dy|), the minor one moved k(t) times in the first t; the pixel of step
// t is (a0 + sa t, b0 + sb k(t)) along those axes, its two ends those of steps 0 and M.
struct walk_of {
    int64_t ddx, ddy, M, m, sa, sb, a0, b0, e0;
    bool xmajor;
    bool exact;     // ends within 2^29 of the origin: moves in doubles
    double slope;   // M / m (0 for a line along an axis)
    double per;     // 1 / (2 M)
    // Every member set once, in the list (members left to a default first cost a string
    // store to clear, more than the rest of a pair's look where walks are made for each).
    template <typename Line>
    walk_of(const Line &l, bool small)
        : ddx(int64_t{l.x1} - l.x0), ddy(int64_t{l.y1} - l.y0),
          M(std::max(ddx < 0 ? -ddx : ddx, ddy < 0 ? -ddy : ddy)),
          m(std::min(ddx < 0 ? -ddx : ddx, ddy < 0 ? -ddy : ddy)),
          sa(((ddx < 0 ? -ddx : ddx) > (ddy < 0 ? -ddy : ddy) ? ddx : ddy) < 0 ? -1 : 1),
          sb(((ddx < 0 ? -ddx : ddx) > (ddy < 0 ? -ddy : ddy) ? ddy : ddx) < 0 ? -1 : 1),
          a0((ddx < 0 ? -ddx : ddx) > (ddy < 0 ? -ddy : ddy) ? l.x0 : l.y0),
          b0((ddx < 0 ? -ddx : ddx) > (ddy < 0 ? -ddy : ddy) ? l.y0 : l.x0), e0(2 * m - M + 1),
          xmajor((ddx < 0 ? -ddx : ddx) > (ddy < 0 ? -ddy : ddy)), exact(small),
          slope(m > 0 ? static_cast<double>(M) / static_cast<double>(m) : 0.0),
          per(M > 0 ? 0.5 / static_cast<double>(M) : 0.0)
    {
    }
    // k(t) for 0 <= t <= M, M >= 2: floor((e0 + 2 m (t - 1)) / (2 M)) + 1 (the numerator
    // plus 2 M is never negative). For ends within 2^29 of the origin the numerator stays
    // below 2^62 and the quotient below 2^31: its double estimate lies within a millionth
    // of it, and the remainder puts it right.
    int64_t moves(int64_t t) const
    {
        if (t <= 0) return 0;
        if (exact) {
            const int64_t num = e0 + 2 * m * (t - 1) + 2 * M;
            int64_t q = static_cast<int64_t>(static_cast<double>(num) * per);
            const int64_t r = num - q * 2 * M;
            q += (r >= 2 * M) - (r < 0);
            return q;
        }
        return qv::draw::walk_quotient(static_cast<__int128>(e0) + static_cast<__int128>(2 * m) * (t - 1) + 2 * M,
                                       2 * M);
    }
    // The error term after t steps (k = k(t)): in [2 m - 2 M, 2 m).
    int64_t error(int64_t t, int64_t k) const
    {
        return static_cast<int64_t>(static_cast<__int128>(e0) + static_cast<__int128>(2 * m) * t -
                                    static_cast<__int128>(2 * M) * k);
    }
};

// The pixels that several pieces of an outline send (the interiors of its lines, its single
// points), each with the pieces that send it: an open hash on the pixel, for the few
// thousand pixels where an outline's lines meet.
class pixel_senders {
public:
    static constexpr int kMost = 3;  // the pieces told apart at one pixel
    pixel_senders() = default;
    pixel_senders(const pixel_senders &) = delete;
    pixel_senders &operator=(const pixel_senders &) = delete;
    ~pixel_senders() { qvfree(slots_); }
    // An empty table for about n pixels: false when memory ran out.
    bool begin(int64_t n)
    {
        qvfree(slots_);
        slots_ = nullptr;
        size_ = used_ = 0;
        int64_t size = 64;
        while (size < 2 * n) size *= 2;
        return place(size);
    }
    // Notes that piece id (not negative) sends the pixel at (below 2^63), and piece also where
    // it is not -1 (a piece noted again at a pixel counts once): false when memory ran out or
    // more than kMost pieces send it.
    bool note(uint64_t at, int32_t id, int32_t also = -1)
    {
        slot *s = find(at + 1);
        return s && add(*s, id) && (also < 0 || add(*s, also));
    }
    // Keeps the pixel at with no piece noted yet (for note_if_kept): false when memory ran out.
    bool keep(uint64_t at) { return find(at + 1) != nullptr; }
    // note for a pixel kept or noted already; nothing for others.
    bool note_if_kept(uint64_t at, int32_t id)
    {
        const uint64_t key = at + 1, mask = static_cast<uint64_t>(size_ - 1);
        for (uint64_t h = hash(key);; ++h) {
            slot &s = slots_[h & mask];
            if (s.key == key) return add(s, id);
            if (s.key == 0) return true;
        }
    }
    // fn(at, n - 1) for each pixel that n > 1 pieces send.
    template <typename Fn>
    void each_repeat(Fn fn) const
    {
        for (int64_t i = 0; i < size_; ++i)
            if (slots_[i].n > 1) fn(slots_[i].key - 1, int64_t{slots_[i].n} - 1);
    }

private:
    struct slot {
        uint64_t key;  // the pixel + 1, 0 for an empty slot
        int32_t n;     // the pieces noted
        int32_t id[kMost];
    };
    static uint64_t hash(uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 40; }
    // The slot of key, made (with no piece) where it had none: null when memory ran out.
    slot *find(uint64_t key)
    {
        const uint64_t mask = static_cast<uint64_t>(size_ - 1);
        for (uint64_t h = hash(key);; ++h) {
            slot &s = slots_[h & mask];
            if (s.key == key) return &s;
            if (s.key == 0) {
                s = slot{key, 0, {0, 0, 0}};
                if (2 * ++used_ <= size_) return &s;
                return place(2 * size_) ? find(key) : nullptr;
            }
        }
    }
    static bool add(slot &s, int32_t id)
    {
        for (int i = 0; i < s.n; ++i)
            if (s.id[i] == id) return true;
        if (s.n == kMost) return false;
        s.id[s.n++] = id;
        return true;
    }
    // The table made size slots (a power of two) with the pixels held so far.
    bool place(int64_t size)
    {
        auto *table = static_cast<slot *>(qvmalloc(static_cast<size_t>(size) * sizeof(slot)));
        if (!table) return false;
        std::fill(table, table + size, slot{0, 0, {0, 0, 0}});
        const uint64_t mask = static_cast<uint64_t>(size - 1);
        for (int64_t i = 0; i < size_; ++i) {
            if (slots_[i].key == 0) continue;
            uint64_t h = hash(slots_[i].key);
            while (table[h & mask].key != 0) ++h;
            table[h & mask] = slots_[i];
        }
        qvfree(slots_);
        slots_ = table;
        size_ = size;
        return true;
    }
    slot *slots_ = nullptr;
    int64_t size_ = 0, used_ = 0;
};

// The straight lines of a boundary near the window, and the steps of each where it may
// meet another: a line's pixels lie in the box of its ends, so a step outside the boxes of
// all the other lines (whose ends are the boundary's vertices) equals no other pixel of the
// call, and only the steps inside one (and near the other line, below) are looked up among
// the pixels handed so far. Lines whose pixels all lie outside the window meet nothing that
// counts: they are left out. The lines whose boxes meet are found by a sweep along x, those
// whose ends show them apart (see apart) dropped; where they make too many pairs (every line
// near most others), or the lines are many, every step is looked up.
struct boundary_lines {
    // More lines near the window are all looked up: setting up their pairs would cost more
    // than the lookups spared.
    static constexpr int64_t kMax = 256;
    // Sending every pixel straight on (find_repeats), whose pairs cost a few steps each and
    // no lookup of the other steps, takes up to this many lines near the window (memory
    // follows them: some 50 bytes a line and a point).
    static constexpr int64_t kMaxStraight = int64_t{1} << 14;
    // find_repeats makes every line's walk once where there are at most this many (about
    // 100 bytes each), else each pair makes its two.
    static constexpr int64_t kKeptWalks = 1024;
    int64_t limit = kMax;  // the lines near the window kept (kMaxStraight while collecting sends)
    struct edge {
        int x0, y0, x1, y1;
        int64_t index;  // the line's place among the boundary's lines
        // The line's start is the very point sent as the end of the line before it (the
        // boundary's line index - 1, the entry before in this list): the two ends are one send.
        bool joined;
    };
    qv::pod_list<edge> e;         // the lines near the window, in order
    qv::pod_list<int32_t> first;  // the lines whose boxes meet e[i]'s: near[first[i] .. first[i + 1])
    qv::pod_list<int32_t> near;
    qv::pod_list<tail::steps> iv;
    int64_t total = 0;  // the boundary's lines seen
    int64_t met = 0;    // pairs of lines whose boxes meet, each counted both ways
    bool over = false;
    // Every line's ends within 2^29 of the origin: draw finds the steps in doubles.
    bool small = true;
    int64_t next = 0;  // the line drawn next
    int64_t at = 0;    // its entry in e, where it has one
    double wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;  // the window, widened by 3 pixels
    tail *t = nullptr;
    // Sending every pixel straight on (find_repeats): the window's corner and size, the
    // window's pixels the outline sends as single points (packed as row << 32 | column,
    // relative to the window), and the pixels of the window that more than one of the
    // lines' interiors or points hold (a line's once however many others it meets there).
    int64_t nx = 0, ny = 0;
    uint32_t nw = 0, nh = 0;
    qv::pod_list<uint64_t> sends;
    bool sends_ok = true;
    // The order of the pieces as collected: the last line's end while it was the last piece,
    // and whether the point sent after it was that end (a polygon's vertex between two lines);
    // a point not yet shown to be an end of a line (pending: none came before it, the next
    // may start there), and whether a point was an end of none (isolated: a frame of no size,
    // a polygon of one vertex), which no pair of lines can tell from another point there.
    bool after_line = false, after_end = false, pending = false, isolated = false;
    int last_x = 0, last_y = 0, pend_x = 0, pend_y = 0;
    pixel_senders held;

    void window(const qvxywind &w)
    {
        nx = w.nw.x;
        ny = w.nw.y;
        nw = static_cast<uint32_t>(int64_t{w.se.x} - w.nw.x);
        nh = static_cast<uint32_t>(int64_t{w.se.y} - w.nw.y);
        wx0 = static_cast<double>(w.nw.x) - 3;
        wy0 = static_cast<double>(w.nw.y) - 3;
        wx1 = static_cast<double>(w.se.x) + 2;
        wy1 = static_cast<double>(w.se.y) + 2;
    }
    // Whether the segment between the ends meets the widened window (clipped in doubles,
    // exact enough for int ends: the margin is pixels, the error far below one). A line's
    // pixels lie within a pixel of it.
    bool near_window(int x0, int y0, int x1, int y1) const
    {
        double lo = 0, hi = 1;
        const double px = x0, py = y0, dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
        const double p[4] = {-dx, dx, -dy, dy}, q[4] = {px - wx0, wx1 - px, py - wy0, wy1 - py};
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] < 0) return false;
                continue;
            }
            const double r = q[i] / p[i];
            if (p[i] < 0) lo = std::max(lo, r);
            else hi = std::min(hi, r);
        }
        return lo <= hi;
    }
    static void nopoint(void *, int, int) {}
    // The point callback while collecting, for find_repeats: a point in the window kept.
    static void collect_point(void *c, int x, int y)
    {
        auto *b = static_cast<boundary_lines *>(c);
        if (b->pending) b->isolated = true;  // the point before ended no line and started none
        b->after_end = b->after_line && x == b->last_x && y == b->last_y;
        b->pending = !b->after_end;
        b->pend_x = x;
        b->pend_y = y;
        b->after_line = false;
        const uint64_t rx = static_cast<uint32_t>(x) - static_cast<uint32_t>(b->nx);
        const uint64_t ry = static_cast<uint32_t>(y) - static_cast<uint32_t>(b->ny);
        if (rx < b->nw && ry < b->nh && b->sends_ok && !b->over && !b->sends.push((ry << 32) | rx)) b->sends_ok = false;
    }
    // After each outline collected: a point left pending started no line.
    void outline_collected()
    {
        if (pending) isolated = true;
        pending = after_line = after_end = false;
    }
    static void collect(void *c, int x0, int y0, int x1, int y1)
    {
        auto *b = static_cast<boundary_lines *>(c);
        const int64_t index = b->total++;
        const bool joined = b->after_end && x0 == b->last_x && y0 == b->last_y && !b->e.empty() &&
                            b->e[b->e.size() - 1].index == index - 1;
        if (b->pending && (x0 != b->pend_x || y0 != b->pend_y)) b->isolated = true;
        b->pending = false;
        b->after_line = true;
        b->after_end = false;
        b->last_x = x1;
        b->last_y = y1;
        if (b->over || !b->near_window(x0, y0, x1, y1)) return;
        constexpr int kSmall = 1 << 29;
        for (int v : {x0, y0, x1, y1})
            if (v <= -kSmall || v >= kSmall) b->small = false;
        if (b->e.size() == b->limit || !b->e.push(edge{x0, y0, x1, y1, index, joined})) b->over = true;
    }
    // Whether the lines of a and b (ends within 2^29 of the origin) share no pixel: the ends
    // of one lie on the same side of the other's true line, both more than 3/2 of a pixel
    // off it as draw measures (g, below). Every pixel of a line lies within 3/4 of its
    // true line along its minor axis, which moves g by at most 3/4: a shared pixel has
    // |g| <= 3/4 and lies within 3/4 of a true point of the first line, where |g| <= 3/2;
    // g changes linearly along that line, so one end at least has |g| <= 3/2, or the ends
    // lie on either side. Times 2 major of the other line: |2 cross| <= 3 major.
    static bool apart(const edge &a, const edge &b)
    {
        auto beside = [](const edge &l, const edge &o) {
            const int64_t dx = int64_t{l.x1} - l.x0, dy = int64_t{l.y1} - l.y0;
            const int64_t major = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
            if (major == 0) return false;
            const int64_t c0 = 2 * (dx * (int64_t{o.y0} - l.y0) - dy * (int64_t{o.x0} - l.x0));
            const int64_t c1 = 2 * (dx * (int64_t{o.y1} - l.y0) - dy * (int64_t{o.x1} - l.x0));
            const int64_t bound = 3 * major;
            return (c0 > bound && c1 > bound) || (c0 < -bound && c1 < -bound);
        };
        return beside(a, b) || beside(b, a);
    }
    // Many lines whose boxes each span much of the boundary's width (a star, lines across
    // the window) pair with most others: their pairs are not sought.
    bool spread() const
    {
        const int64_t n = e.size();
        if (n <= 64) return false;
        int64_t lo = INT64_MAX, hi = INT64_MIN, widths = 0;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t a = std::min(e[i].x0, e[i].x1), b = std::max(e[i].x0, e[i].x1);
            lo = std::min(lo, a);
            hi = std::max(hi, b);
            widths += b - a + 1;
        }
        return widths > 16 * (hi - lo + 1);
    }
    // The pairs of lines whose boxes meet, as each line's list; false (every step then
    // looked up) when they pass about 32 a line or memory ran out.
    bool pair_up()
    {
        const int64_t n = e.size();
        if (over || n > kMax) return false;
        const int64_t budget = 4096 + 32 * n;
        if (spread()) return false;
        qv::pod_list<int32_t> order;
        qv::pod_list<int64_t> pairs;  // i << 32 | j, both ways
        if (!order.reserve(n) || !first.reserve(n + 1)) return false;
        order.resize(n);
        for (int64_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i);
        auto xlo = [&](int64_t i) { return std::min(e[i].x0, e[i].x1); };
        auto xhi = [&](int64_t i) { return std::max(e[i].x0, e[i].x1); };
        std::sort(order.data(), order.data() + n, [&](int32_t l, int32_t r) { return xlo(l) < xlo(r); });
        int64_t looked = 0;
        for (int64_t a = 0; a < n; ++a) {
            const int32_t i = order[a];
            const int ylo = std::min(e[i].y0, e[i].y1), yhi = std::max(e[i].y0, e[i].y1);
            for (int64_t b = a + 1; b < n && xlo(order[b]) <= xhi(i); ++b) {
                if (++looked > 4 * budget) return false;
                const int32_t j = order[b];
                if (std::max(e[j].y0, e[j].y1) < ylo || std::min(e[j].y0, e[j].y1) > yhi) continue;
                met += 2;
                if (small && apart(e[i], e[j])) continue;
                if (pairs.size() + 2 > 2 * budget) return false;
                if (!pairs.push((int64_t{i} << 32) | j) || !pairs.push((int64_t{j} << 32) | i)) return false;
            }
        }
        // Each line's list, the lines in the order the sweep paired them (draw sorts what it
        // makes of them): counted, then placed.
        if (!near.reserve(pairs.size()) || !iv.reserve(pairs.size() + 1) || !order.reserve(n + 1)) return false;
        near.resize(pairs.size());
        iv.resize(pairs.size() + 1);
        first.resize(n + 1);
        order.resize(n + 1);
        std::fill(first.data(), first.data() + n + 1, 0);
        for (int64_t k = 0; k < pairs.size(); ++k) ++first[(pairs[k] >> 32) + 1];
        for (int64_t i = 0; i < n; ++i) first[i + 1] += first[i];
        std::copy(first.data(), first.data() + n + 1, order.data());  // each list's next place
        for (int64_t k = 0; k < pairs.size(); ++k)
            near[order[pairs[k] >> 32]++] = static_cast<int32_t>(pairs[k] & 0xFFFFFFFF);
        return true;
    }
    static void line(void *c, int x0, int y0, int x1, int y1) { static_cast<boundary_lines *>(c)->draw(x0, y0, x1, y1); }

    // The steps lo .. hi of the line s (its walk w) that may be pixels of the line g, its ends
    // included: within 1 .. M - 1 (s's interior), or with ends within 0 .. M (s's ends too).
    // False where none may.
    bool steps_near(const edge &s, const walk_of &w, const edge &g, int64_t &lo, int64_t &hi, bool ends = false,
                    bool tight = false) const
    {
        const int x0 = s.x0, y0 = s.y0;
        const int64_t ddx = w.ddx, ddy = w.ddy, M = w.M, m = w.m, sa = w.sa, sb = w.sb, a0 = w.a0, b0 = w.b0;
        const bool xmajor = w.xmajor;
        const double slope = w.slope;
        const int64_t bx0 = std::min(g.x0, g.x1), bx1 = std::max(g.x0, g.x1);
        const int64_t by0 = std::min(g.y0, g.y1), by1 = std::max(g.y0, g.y1);
        const int64_t la = xmajor ? bx0 : by0, ha = xmajor ? bx1 : by1;
        const int64_t lb = xmajor ? by0 : bx0, hb = xmajor ? by1 : bx1;
        // Major steps t with a0 + sa t in [la, ha].
        lo = sa > 0 ? la - a0 : a0 - ha;
        hi = sa > 0 ? ha - a0 : a0 - la;
        // Minor steps k(t) in [kl, kh]; k(t) lies within 1 of t m / M.
        int64_t kl = sb > 0 ? lb - b0 : b0 - hb, kh = sb > 0 ? hb - b0 : b0 - lb;
        if (kh < 0 || kl > m) return false;
        // k(t) lies in [0, m]: so cut, the bounds below stay within 2 M.
        kl = std::max<int64_t>(kl, 0);
        kh = std::min(kh, m);
        bool narrow = false;
        // A line's pixel lies within 1/2 + 1/(2 major) of its true line along its minor
        // axis (its ends on it): at most 3/4 off for a line with an interior, and the
        // ends of one without are exact. With g(P) = cross(d, P - start) / major of the
        // other line (d its difference), g changes by at most that offset from a true
        // point to its pixel, and linearly along this line: the two share a pixel only
        // where |g(start + t e / M)| <= 3/2 (e this line's difference). Times 2 M Mg:
        // |2 (M cross(d, start - g.start) + t cross(d, e))| <= 3 M Mg. The products are
        // exact; the quotients, taken in doubles, are widened by a step or two (steps that
        // matter lie below 2^33, where a double's error is far below one).
        {
            const int64_t gdx = int64_t{g.x1} - g.x0, gdy = int64_t{g.y1} - g.y0;
            const int64_t Mg = std::max(gdx < 0 ? -gdx : gdx, gdy < 0 ? -gdy : gdy);
            if (Mg > 0 && small) {
                // As below, with M (at least 2) taken out of c0 and the bound: the cross
                // products exact in 64 bits (differences below 2^30), the quotients in
                // doubles within a few units of their last place.
                const int64_t cross = gdx * (int64_t{y0} - g.y0) - gdy * (int64_t{x0} - g.x0);
                const int64_t c1 = gdx * ddy - gdy * ddx;
                if (c1 == 0) {
                    if (2 * (cross < 0 ? -cross : cross) > 3 * Mg) return false;  // parallel and apart
                } else {
                    const double f = static_cast<double>(M) / (2.0 * static_cast<double>(c1));
                    // tight: each line's pixel lies within 1/2 + 1/(2 major) of its true line
                    // (its minor coordinate is floor(t m / M + 1/2 + 1/(2 M))), so the two
                    // share a pixel only where |g| <= 1 + 1/(2 M) + 1/(2 Mg).
                    const double band = tight ? 2.0 * static_cast<double>(Mg) + 1.0 +
                                                    static_cast<double>(Mg) / static_cast<double>(M)
                                              : 3.0 * static_cast<double>(Mg);
                    const double e1 = (-band - 2.0 * static_cast<double>(cross)) * f;
                    const double e2 = (band - 2.0 * static_cast<double>(cross)) * f;
                    // floor and ceil of quotients within a millionth of a step: a step
                    // of margin each side.
                    const double tl = floor_of(std::min(e1, e2)) - 1, th = ceil_of(std::max(e1, e2)) + 1;
                    if (tl > static_cast<double>(hi) || th < static_cast<double>(lo)) return false;
                    if (tl > static_cast<double>(lo)) lo = static_cast<int64_t>(tl);
                    if (th < static_cast<double>(hi)) hi = static_cast<int64_t>(th);
                    narrow = th - tl <= 32;
                }
            } else if (Mg > 0) {
                const __int128 c0 = (static_cast<__int128>(gdx) * (int64_t{y0} - g.y0) -
                                     static_cast<__int128>(gdy) * (int64_t{x0} - g.x0)) * M;
                const __int128 c1 = static_cast<__int128>(gdx) * ddy - static_cast<__int128>(gdy) * ddx;
                const __int128 bound = static_cast<__int128>(3) * M * Mg;
                if (c1 == 0) {
                    if (2 * (c0 < 0 ? -c0 : c0) > bound) return false;  // parallel and apart
                } else {
                    // 2 c0 + 2 t c1 within [-bound, bound]: t between the two quotients.
                    const double e1 = static_cast<double>(-bound - 2 * c0) / static_cast<double>(2 * c1);
                    const double e2 = static_cast<double>(bound - 2 * c0) / static_cast<double>(2 * c1);
                    const double tl = floor_of(std::min(e1, e2)) - 2, th = ceil_of(std::max(e1, e2)) + 2;
                    if (tl > static_cast<double>(hi) || th < static_cast<double>(lo)) return false;
                    if (tl > static_cast<double>(lo)) lo = static_cast<int64_t>(tl);
                    if (th < static_cast<double>(hi)) hi = static_cast<int64_t>(th);
                }
            }
        }
        // Crossing lines meet in a few steps (below): the quotients of the other line's
        // box along the minor axis would narrow them no further.
        if (narrow) {
        } else if (m > 0 && small) {
            // The same quotients in doubles (M / m once a line), widened by a step: each
            // lies within a millionth of a step of its exact value wherever it could
            // bound a step (below 2^33), and farther ones bound nothing.
            const double fl = floor_of((static_cast<double>(kl) - 1) * slope) - 1;
            const double ch = ceil_of((static_cast<double>(kh) + 1) * slope) + 1;
            if (fl > static_cast<double>(hi) || ch < static_cast<double>(lo)) return false;
            if (fl > static_cast<double>(lo)) lo = static_cast<int64_t>(fl);
            if (ch < static_cast<double>(hi)) hi = static_cast<int64_t>(ch);
        } else if (m > 0) {
            const __int128 tl = (static_cast<__int128>(kl) - 1) * M, th = (static_cast<__int128>(kh) + 1) * M;
            lo = std::max<int64_t>(lo, static_cast<int64_t>(tl >= 0 ? tl / m : -((-tl + m - 1) / m)));
            hi = std::min<int64_t>(hi, static_cast<int64_t>(th >= 0 ? (th + m - 1) / m : -(-th / m)));
        }
        lo = std::max<int64_t>(lo, ends ? 0 : 1);
        hi = std::min<int64_t>(hi, ends ? M : M - 1);
        return lo <= hi;
    }

    // The pixels of the window that line i and line j both hold, among the steps lo .. hi
    // of i (0 <= lo <= hi <= M, its ends included), each noted for the line whose interior
    // holds it. The steps go in stretches of up to kChunk: each stretch's pixels, then j's
    // pixels over the stretch's span along j's major axis (a step of one line moves the
    // other's major coordinate by at most one, so at most kChunk + 1 of them), compared at
    // the same place. False where the notes could not be kept.
    bool common(int64_t i, int64_t j, const walk_of &w, const walk_of &v, int64_t lo, int64_t hi)
    {
        constexpr int64_t kChunk = 64;
        const int64_t ia1 = w.xmajor ? e[i].x1 : e[i].y1, ib1 = w.xmajor ? e[i].y1 : e[i].x1;
        const int64_t jb1 = v.xmajor ? e[j].y1 : e[j].x1;
        // i's walk before step lo, or at step 0.
        int64_t k = w.M >= 2 ? w.moves(std::max<int64_t>(lo - 1, 0)) : 0;
        int64_t err = w.error(std::max<int64_t>(lo - 1, 0), k);
        int64_t a = w.a0 + w.sa * std::max<int64_t>(lo - 1, 0), b = w.b0 + w.sb * k;
        int64_t pa[kChunk], pb[kChunk], gb[kChunk + 1];
        for (int64_t t = lo; t <= hi;) {
            const int64_t t0 = t, n = std::min(kChunk, hi - t + 1);
            for (int64_t s = 0; s < n; ++s, ++t) {
                if (t > 0) {
                    const int64_t mask = ~(err >> 63);  // all ones where err >= 0
                    b += w.sb & mask;
                    err += 2 * w.m - (2 * w.M & mask);
                    a += w.sa;
                }
                pa[s] = a;
                pb[s] = b;
            }
            if (w.M == 1 && t > w.M) {  // a line of two pixels: its ends
                pa[n - 1] = ia1;
                pb[n - 1] = ib1;
            }
            // j's steps whose major coordinate the stretch's pixels take.
            const int64_t tf = ((v.xmajor == w.xmajor ? pa[0] : pb[0]) - v.a0) * v.sa;
            const int64_t tl = ((v.xmajor == w.xmajor ? pa[n - 1] : pb[n - 1]) - v.a0) * v.sa;
            const int64_t glo = std::max<int64_t>(std::min(tf, tl), 0), ghi = std::min(std::max(tf, tl), v.M);
            if (glo > ghi) continue;
            // j's minor coordinate at each: its ends exact, its interior as its walk.
            const int64_t from = std::clamp<int64_t>(glo - 1, 0, std::max<int64_t>(v.M - 1, 0));
            const int64_t gk = v.M >= 2 ? v.moves(from) : 0;
            int64_t ge = v.error(from, gk), gv = v.b0 + v.sb * gk;
            for (int64_t u = glo; u <= ghi; ++u) {
                if (u > 0) {
                    const int64_t mask = ~(ge >> 63);
                    gv += v.sb & mask;
                    ge += 2 * v.m - (2 * v.M & mask);
                }
                gb[u - glo] = gv;
            }
            if (ghi == v.M) gb[ghi - glo] = jb1;
            const bool same = v.xmajor == w.xmajor;
            for (int64_t s = 0; s < n; ++s) {
                const int64_t ja = same ? pa[s] : pb[s], jb = same ? pb[s] : pa[s];
                const int64_t u = (ja - v.a0) * v.sa;
                if (u < glo || u > ghi || gb[u - glo] != jb) continue;
                const int64_t x = w.xmajor ? pa[s] : pb[s], y = w.xmajor ? pb[s] : pa[s];
                const uint64_t rx = static_cast<uint64_t>(x - nx), ry = static_cast<uint64_t>(y - ny);
                if (rx >= nw || ry >= nh) continue;
                const int64_t st = t0 + s;
                const bool iend = st <= 0 || st >= w.M, jend = u <= 0 || u >= v.M;
                if (iend && jend && !ends_meet(i, j, rx, ry)) return false;
                if (!iend && !held.note((ry << 32) | rx, static_cast<int32_t>(i))) return false;
                if (!jend && !held.note((ry << 32) | rx, static_cast<int32_t>(j))) return false;
            }
        }
        return true;
    }
    // common for two lines of at least two steps with ends within 2^29 of the origin, in
    // one pass over i's steps: the step of j at the same place along j's major axis moves by
    // at most one as i steps, and with it the numerator of k(u) for j by 2 m at most, so the
    // quotient and remainder of k(u) follow with one correction a step, without a division.
    // k(u)'s formula holds at j's ends too (k(0) = 0, k(M) = m for M >= 2).
    // For lines i and j with ends within 2^29 of the origin: the steps lo .. hi of i (within
    // 0 .. M, its ends included) where it may hold a pixel of j; false where it holds none.
    // With g(P) = cross(j's difference, P - j's start) / j's M, the offset of P from j's true
    // line along j's minor axis, a pixel of either line lies within 1/2 + 1/(2 M) of its true
    // line along its minor axis (its minor coordinate is floor(t m / M + 1/2 + 1/(2 M))), which
    // moves g by no more: a shared pixel has |g| <= 1 + 1/(2 Mi) + 1/(2 Mj) at the true point of
    // i at its step, and g is linear along i. So the two share none where the ends of either
    // lie on one side of the other beyond that (the cross products exact in 64 bits, compared
    // in doubles with a unit of margin), and otherwise only at the steps where |g| is within
    // it (quotients in doubles, widened by a step: each within a millionth of a step of its
    // value wherever it could bound a step), among those along j's box.
    bool crossing(int64_t i, int64_t j, const walk_of &w, const walk_of &v, int64_t &lo, int64_t &hi) const
    {
        const edge &a = e[i], &b = e[j];
        const double Mi = static_cast<double>(w.M), Mj = static_cast<double>(v.M);
        const int64_t c1 = v.ddx * w.ddy - v.ddy * w.ddx;  // cross(j's difference, i's)
        const int64_t cj0 = v.ddx * (int64_t{a.y0} - b.y0) - v.ddy * (int64_t{a.x0} - b.x0), cj1 = cj0 + c1;
        const double bj = Mj + Mj * w.per + 1.5;  // the band times Mj, with the margin
        if ((static_cast<double>(cj0) > bj && static_cast<double>(cj1) > bj) ||
            (static_cast<double>(cj0) < -bj && static_cast<double>(cj1) < -bj))
            return false;
        const int64_t ci0 = w.ddx * (int64_t{b.y0} - a.y0) - w.ddy * (int64_t{b.x0} - a.x0), ci1 = ci0 - c1;
        const double bi = Mi + Mi * v.per + 1.5;
        if ((static_cast<double>(ci0) > bi && static_cast<double>(ci1) > bi) ||
            (static_cast<double>(ci0) < -bi && static_cast<double>(ci1) < -bi))
            return false;
        // Steps along j's box on i's major axis.
        const int64_t la = w.xmajor ? std::min(b.x0, b.x1) : std::min(b.y0, b.y1);
        const int64_t ha = w.xmajor ? std::max(b.x0, b.x1) : std::max(b.y0, b.y1);
        lo = std::max<int64_t>(w.sa > 0 ? la - w.a0 : w.a0 - ha, 0);
        hi = std::min<int64_t>(w.sa > 0 ? ha - w.a0 : w.a0 - la, w.M);
        if (c1 != 0) {
            // |cj0 + c1 t / Mi| <= band Mj.
            const double f = Mi / static_cast<double>(c1), band = bj - 1.0;
            const double e1 = (-band - static_cast<double>(cj0)) * f, e2 = (band - static_cast<double>(cj0)) * f;
            const double tl = floor_of(std::min(e1, e2)) - 1, th = ceil_of(std::max(e1, e2)) + 1;
            if (tl > static_cast<double>(hi) || th < static_cast<double>(lo)) return false;
            if (tl > static_cast<double>(lo)) lo = static_cast<int64_t>(tl);
            if (th < static_cast<double>(hi)) hi = static_cast<int64_t>(th);
        }
        return lo <= hi;
    }
    template <bool Same>
    bool common_near(int64_t i, int64_t j, const walk_of &w, const walk_of &v, int64_t lo, int64_t hi)
    {
        const int64_t k = w.moves(lo);
        int64_t err = w.e0 + 2 * w.m * lo - 2 * w.M * k;
        const int64_t a = w.a0 + w.sa * lo, b = w.b0 + w.sb * k;
        // j's step u at i's pixel (a, b), its change with each step of i (du, and dum more
        // where i's minor coordinate moves), the numerator of k(u) as q 2 M + r, and the
        // difference d between j's minor coordinate there and i's pixel's.
        int64_t u = ((Same ? a : b) - v.a0) * v.sa;
        const int64_t du = Same ? w.sa * v.sa : 0, dum = Same ? 0 : w.sb * v.sa;
        const int64_t M2 = 2 * v.M, dn = 2 * v.m * du, dnm = 2 * v.m * dum;
        const int64_t num = v.e0 + 2 * v.m * (u - 1) + M2;
        int64_t q = static_cast<int64_t>(floor_of(static_cast<double>(num) * v.per));
        int64_t r = num - q * M2;
        while (r < 0) {
            r += M2;
            --q;
        }
        while (r >= M2) {
            r -= M2;
            ++q;
        }
        int64_t d = v.b0 + v.sb * q - (Same ? b : a);
        // d's change: j's minor step sb for each move of q, less i's own (its minor step where
        // it moves, when the two share a major axis; its major step otherwise).
        const int64_t dmove = Same ? w.sb : 0, dstep = Same ? 0 : w.sa;
        const int64_t vsb = v.sb, vM = v.M, e2m = 2 * w.m, e2M = 2 * w.M;
        for (int64_t t = lo;; ++t) {
            if (d == 0 && static_cast<uint64_t>(u) <= static_cast<uint64_t>(vM) && !noted(i, j, w, v, t, u, q)) return false;
            if (t == hi) return true;
            const int64_t mask = ~(err >> 63);  // all ones where err >= 0: i's minor coordinate moves
            err += e2m - (e2M & mask);
            u += du + (dum & mask);
            r += dn + (dnm & mask);
            const int64_t over = ~((r - M2) >> 63), under = r >> 63;
            r += (M2 & under) - (M2 & over);
            const int64_t dq = (over & 1) - (under & 1);
            q += dq;
            d += vsb * dq - dstep - (dmove & mask);
        }
    }
    // The pixel of step t of line i, which is step u of line j (0 <= u <= j's M, with
    // q = k(u) for j): noted for the lines whose interior holds it (a line's ends are sent as
    // points) where it lies in the window.
    bool noted(int64_t i, int64_t j, const walk_of &w, const walk_of &v, int64_t t, int64_t u, int64_t q)
    {
        const int64_t a = v.a0 + v.sa * u, b = v.b0 + v.sb * q;
        const uint64_t rx = static_cast<uint64_t>((v.xmajor ? a : b) - nx);
        const uint64_t ry = static_cast<uint64_t>((v.xmajor ? b : a) - ny);
        const int32_t ni = t > 0 && t < w.M ? static_cast<int32_t>(i) : -1;
        const int32_t nj = u > 0 && u < v.M ? static_cast<int32_t>(j) : -1;
        if (rx >= nw || ry >= nh) return true;
        if (ni < 0 && nj < 0) return ends_meet(i, j, rx, ry);
        return held.note((ry << 32) | rx, ni >= 0 ? ni : nj, ni >= 0 ? nj : -1);
    }
    // For the pixel (rx, ry) of the window, an end of line i and of line j: kept, so that the
    // points sent there are told apart (a point sent is looked up among the pixels kept, and
    // every other pixel is sent once), unless it is the one point between i and j where one
    // follows the other (their shared vertex, sent once). Two points sent at one pixel are
    // ends of two lines of which one is neither: a line's ends differ, and the lines each
    // point ends are the ones next to it, so that pair keeps the pixel.
    bool ends_meet(int64_t i, int64_t j, uint64_t rx, uint64_t ry)
    {
        const int64_t x = nx + static_cast<int64_t>(rx), y = ny + static_cast<int64_t>(ry);
        const auto after = [&](int64_t a, int64_t b) { return b == a + 1 && e[b].joined && e[b].x0 == x && e[b].y0 == y; };
        if (after(i, j) || after(j, i)) return true;
        return held.keep((ry << 32) | rx);
    }
    // For find_repeats: the pixels of the window that lines i and j (walks w and v) both
    // hold, noted; false when the notes could not be kept.
    bool pair(int64_t i, int64_t j, const walk_of &w, const walk_of &v)
    {
        int64_t lo, hi;
        if (!(small ? crossing(i, j, w, v, lo, hi) : steps_near(e[i], w, e[j], lo, hi, true))) return true;
        // Only the steps whose pixels lie across the window along i's major axis.
        const int64_t wlo = w.xmajor ? nx : ny, whi = wlo + (w.xmajor ? nw : nh) - 1;
        lo = std::max(lo, w.sa > 0 ? wlo - w.a0 : w.a0 - whi);
        hi = std::min(hi, w.sa > 0 ? whi - w.a0 : w.a0 - wlo);
        if (lo > hi) return true;
        if (!small || w.M < 2 || v.M < 2) return common(i, j, w, v, lo, hi);
        return w.xmajor == v.xmajor ? common_near<true>(i, j, w, v, lo, hi) : common_near<false>(i, j, w, v, lo, hi);
    }
    // After pair_up, before anything is drawn, where every line and point is to be sent
    // straight on: the pixels of the window that the outline sends more than once, noted in
    // held with the lines and points that send them. A line's steps hold no pixel twice, and
    // where two lines may share pixels (steps_near, from the lines paired) the steps are
    // compared exactly, once for each pair; points are the sends collected. False when memory
    // ran out or a pixel is sent by more than held keeps apart (nothing is drawn yet).
    bool find_repeats()
    {
        const int64_t n = e.size();
        // Each point sent is an end of a line near the window: the ids of lines (below n) and
        // points (n on) stay below 2^31.
        if (over || !sends_ok || isolated || n + sends.size() >= INT32_MAX) return false;
        // The table grows as the pixels come: it starts at some pixels a line, up to 2048.
        if (!held.begin(std::min<int64_t>(8 * n, 2048))) return false;
        // The sweep goes along the axis where the lines' boxes overlap least: that of the
        // smaller sum of box widths over the lines' whole extent (a zigzag along a long
        // image meets only its neighbours along it, and all of them across it).
        int64_t lox = INT64_MAX, hix = INT64_MIN, loy = INT64_MAX, hiy = INT64_MIN, sumx = 0, sumy = 0;
        for (int64_t i = 0; i < n; ++i) {
            const edge &l = e[i];
            const int64_t ax = std::min(l.x0, l.x1), bx = std::max(l.x0, l.x1);
            const int64_t ay = std::min(l.y0, l.y1), by = std::max(l.y0, l.y1);
            lox = std::min(lox, ax);
            hix = std::max(hix, bx);
            loy = std::min(loy, ay);
            hiy = std::max(hiy, by);
            sumx += bx - ax + 1;
            sumy += by - ay + 1;
        }
        // sumx / (hix - lox + 1) against sumy / (hiy - loy + 1), in 128 bits.
        const bool along_x = n == 0 || static_cast<__int128>(sumx) * (hiy - loy + 1) <=
                                           static_cast<__int128>(sumy) * (hix - lox + 1);
        // The sweep looks at some n sum / extent lines (for each line, those starting along
        // its box): where that passes twice the bound on them below, the pairs are not sought
        // (many lines across most of the outline, as random lines are).
        const int64_t budget = 4096 + 32 * n;
        if (n > 0 && (along_x ? static_cast<__int128>(sumx) * n / (hix - lox + 1)
                              : static_cast<__int128>(sumy) * n / (hiy - loy + 1)) > 8 * budget)
            return false;
        // A line's box: its span along the sweep's axis, then across it.
        struct box {
            int lo, hi, across_lo, across_hi;
            int32_t line;
        };
        const auto box_of = [&](int64_t i) {
            const edge &l = e[i];
            const int ax = std::min(l.x0, l.x1), bx = std::max(l.x0, l.x1);
            const int ay = std::min(l.y0, l.y1), by = std::max(l.y0, l.y1);
            return along_x ? box{ax, bx, ay, by, static_cast<int32_t>(i)} : box{ay, by, ax, bx, static_cast<int32_t>(i)};
        };
        // The lines' boxes by their start along the sweep: in their own order where it is so
        // (a polyline that runs one way), else sorted (as keys of start and line, which sort
        // quicker than the boxes).
        qv::pod_list<box> boxes;
        if (!boxes.reserve(n)) return false;
        bool sorted = true;
        for (int64_t i = 0; i < n; ++i) {
            boxes.push(box_of(i));
            sorted = sorted && (i == 0 || boxes[i - 1].lo <= boxes[i].lo);
        }
        if (!sorted) {
            qv::pod_list<uint64_t> order;
            if (!order.reserve(n)) return false;
            for (int64_t i = 0; i < n; ++i)
                order.push((static_cast<uint64_t>(static_cast<uint32_t>(boxes[i].lo) ^ 0x80000000u) << 32) |
                           static_cast<uint64_t>(i));
            std::sort(order.data(), order.data() + n);
            for (int64_t p = 0; p < n; ++p) boxes[p] = box_of(static_cast<int64_t>(order[p] & 0xFFFFFFFFu));
        }
        // Each line's walk: made once for every line where they are few, else where a pair
        // needs it (a few divisions: less than the memory for all of them).
        qv::pod_list<walk_of> walks;
        const bool kept = n <= kKeptWalks && walks.reserve(n);
        for (int64_t i = 0; kept && i < n; ++i) walks.push(walk_of(e[i], small));
        // As pair_up: the lines whose boxes meet by a sweep, with the same bounds on the work.
        int64_t looked = 0, paired = 0;
        for (int64_t p = 0; p < n; ++p) {
            const box bi = boxes[p];
            const int64_t i = bi.line;
            // The next line from r on whose box meets i's (n where none does), the lines
            // looked at counted: -1 once they pass the bound.
            const auto next_met = [&](int64_t r) -> int64_t {
                for (; r < n; ++r) {
                    const box &bj = boxes[r];
                    if (bj.lo > bi.hi) return n;
                    if (++looked > 4 * budget) return -1;
                    if (bj.across_hi >= bi.across_lo && bj.across_lo <= bi.across_hi) return r;
                }
                return n;
            };
            int64_t r = next_met(p + 1);
            if (r < 0) return false;
            if (r == n) continue;
            if (kept) {
                for (; r < n; r = next_met(r + 1)) {
                    if (r < 0 || ++paired > budget) return false;
                    const int64_t j = boxes[r].line;
                    if (!pair(i, j, walks[i], walks[j])) return false;
                }
                continue;
            }
            const walk_of w(e[i], small);  // i's walk, made once it pairs
            for (; r < n; r = next_met(r + 1)) {
                if (r < 0 || ++paired > budget) return false;
                const int64_t j = boxes[r].line;
                if (!pair(i, j, w, walk_of(e[j], small))) return false;
            }
        }
        // A point sent is sent again only where a line's interior or another point holds its
        // pixel: one kept there by the pairs.
        for (int64_t i = 0; i < sends.size(); ++i)
            if (!held.note_if_kept(sends[i], static_cast<int32_t>(n + i))) return false;
        return true;
    }
    // Takes back the repeats found by find_repeats, once every line and point has gone
    // straight to the tail (send_repeated).
    void unrepeat(tail &to) const
    {
        held.each_repeat([&](uint64_t at, int64_t extra) {
            to.repeated(static_cast<int>(nx + static_cast<int64_t>(at & 0xFFFFFFFFu)),
                        static_cast<int>(ny + static_cast<int64_t>(at >> 32)), extra);
        });
    }

    void draw(int x0, int y0, int x1, int y1)
    {
        const int64_t index = next++;
        if (at >= e.size() || e[at].index != index) {
            // A line far from the window (or one this list does not know): every step looked up.
            t->line(x0, y0, x1, y1);
            return;
        }
        const int64_t self = at++;
        if (e[self].x0 != x0 || e[self].y0 != y0 || e[self].x1 != x1 || e[self].y1 != y1) {
            t->line(x0, y0, x1, y1);
            return;
        }
        const walk_of walk(e[self], small);
        int64_t k = 0;
        for (int64_t c = first[self]; c < first[self + 1]; ++c) {
            int64_t lo, hi;
            if (steps_near(e[self], walk, e[near[c]], lo, hi)) iv[k++] = tail::steps{lo, hi};
        }
        // Sorted by start and merged.
        tail::steps *r = iv.data();
        std::sort(r, r + k, [](const tail::steps &l, const tail::steps &u) { return l.lo < u.lo; });
        int w = 0;
        for (int64_t i = 0; i < k; ++i) {
            if (w > 0 && r[i].lo <= r[w - 1].hi + 1) r[w - 1].hi = std::max(r[w - 1].hi, r[i].hi);
            else r[w++] = r[i];
        }
        t->line(x0, y0, x1, y1, r, w);
    }
};

}  // namespace

QV_EXPORT int qvirp8_paintregion(qvabort *ab, qvimregion *region, int style, qvpaintparms *params, int fillflag,
                                 const uint32_t *fillvalues, const uint32_t *patternvalues, int mode)
{
    QV_ABORT_START(ab);
    const style_code s = style_of(style);
    if (!region || qvimchkimage(&region->image) < 1 || s == kNone || (!params && s != kSolid) || !patternvalues ||
        (!fillvalues && (fillflag != -1 || s == kSolid)))
        return QV_EARG;
    if (int r = qv::region::tail_check(region); r < 0) return r;
    tail t;
    if (int r = t.open(&region->image, mode == 0 ? 'v' : mode, patternvalues, nullptr, nullptr); r < 0) return r;
    if (params) {
        if (params->sx < 1) params->sx = 1;
        if (params->sy < 1) params->sy = 1;
    }
    qvimregion *converted = nullptr;
    const qvimregion *list = region;
    if (region->regiontype != QVIMREGSCANLIST) {
        if (int r = qvirp_xlatetoscanlist(ab, region, &converted, 0); r < 0) {
            qvirp_regionfree(&converted);
            t.done();
            return r;
        }
        list = converted;
    }
    uint32_t fill[qv::draw::kMaxPixies], pattern[qv::draw::kMaxPixies];
    qv::draw::pad_values(fill, fillvalues, &region->image);
    qv::draw::pad_values(pattern, patternvalues, &region->image);
    const int64_t sx = params ? params->sx : 1, sy = params ? params->sy : 1, pc = params ? params->percent : 0;
    const int32_t n = list->shape.scanlist.N;
    const qvimregscan *runs = list->shape.scanlist.scanlists;
    int answer = 0;
    // Solid set modes on integer images go as spans.
    const int qmode = mode == 0 ? 'v' : mode;
    if (s == kSolid && (qmode == 's' || qmode == 'v') && region->image.data.pixies <= qv::draw::kMaxPixies) {
        const uint32_t *vals = qmode == 'v' ? fill : pattern;
        int r = 0;
        bool done = false;
        switch (region->image.data.pixtype) {
        case QVIM_UINT8: r = paint_spans<uint8_t>(ab, &region->image, runs, n, vals, done); break;
        case QVIM_UINT16: r = paint_spans<uint16_t>(ab, &region->image, runs, n, vals, done); break;
        case QVIM_UINT32: r = paint_spans<uint32_t>(ab, &region->image, runs, n, vals, done); break;
        default: break;
        }
        if (done) {
            qvirp_regionfree(&converted);
            t.done();
            return r;
        }
    }
    for (int32_t i = 0; i < n && answer == 0; ++i) {
        if (i % 8 == 0 && ab && ab->f && (answer = ab->f(ab, i, n)) != 0) break;
        const qvimregscan r = runs[i];
        const int64_t y = r.y;
        for (int64_t x = r.x; x < int64_t{r.x} + r.len; ++x) {
            const int px = static_cast<int>(x), py = static_cast<int>(y);
            if (s == kSolid) t.q.pointvabs(&t.q, px, py, fill);
            else if (pattern_at(s, x, y, sx, sy, pc)) t.q.pointvabs(&t.q, px, py, pattern);
            else if (fillflag != -1) t.q.pointvabs(&t.q, px, py, fill);
        }
    }
    qvirp_regionfree(&converted);
    t.done();
    return answer;
}

QV_EXPORT int qvirp8_drawboundary(qvabort *ab, qvimregion *region, int /*reserved*/, int dot, int thick, int mode,
                                  const uint32_t *values, qvimage *img2, int *count)
{
    QV_ABORT_START(ab);
    if (!region || qvimchkimage(&region->image) < 1) return QV_EARG;
    if (int r = qv::region::shape_check(region); r < 0) return r;
    tail t;
    // A thin outline straight into a plain image's rows opens no queue.
    if (int r = t.open_outline(&region->image, mode, values, img2, count, dot, thick); r < 0) return r;
    const int type = region->regiontype;
    const bool ring = type == QVIMREGANNULUS || type == QVIMREGFRAME || type == QVIMREGANNULUSF || type == QVIMREGFRAMEF;
    // A thin outline of straight lines tells the tail where its pixels lie and how many
    // there are, so that those handed already are looked up in a plain bitmap.
    // Only the lines' parts near the window count: lines far outside are passed over.
    int64_t box[4], pixels = 0;
    const qvxywind *near = &region->image.window;
    const bool extent = qv::region::outline_extent(region, 0, box, pixels, near);
    if (extent && ring) {
        int64_t inner[4], more = 0;
        if (qv::region::outline_extent(region, 1, inner, more, near)) {
            box[0] = std::min(box[0], inner[0]);
            box[1] = std::min(box[1], inner[1]);
            box[2] = std::max(box[2], inner[2]);
            box[3] = std::max(box[3], inner[3]);
            pixels += more;
        }
    }
    // The points straight to the line entry, as the rasteriser gives them; the interior
    // of each straight line to the tail's line walk, which passes over what lies far
    // outside the window.
    qv::raster::linefunc line = tail::linegap;
    void *linectx = &t;
    boundary_lines lines;
    if (t.ranges_apply() && extent && pixels > 0) {
        lines.window(region->image.window);
        // Straight into an image's rows, the pixels sent more than once can be found before
        // any is drawn (the points as sent, and where the lines are paired, the few steps of
        // each that other lines hold): then every pixel goes straight on as in 's', and each
        // of those is changed back at the end to have changed once, with no bitmap of the
        // pixels sent and no look at each.
        const bool straight = t.repeats_apply();
        if (straight) {
            lines.limit = boundary_lines::kMaxStraight;
            // A polygon's or polyline's lines and points, about one a vertex, kept in lists
            // made once (where that memory cannot be had they grow as they come).
            if (type == QVIMREGPOLYGON || type == QVIMREGPOLYGONX || type == QVIMREGPOLYLINE) {
                const int64_t most = std::min(qv::region::vertex_count(region) + 1, boundary_lines::kMaxStraight);
                (void)lines.e.reserve(most);
                (void)lines.sends.reserve(most);
            }
        }
        const pfdrawpointfunc points = straight ? boundary_lines::collect_point : boundary_lines::nopoint;
        qv::region::outline_lines(nullptr, region, 0, points, &lines, boundary_lines::collect, &lines);
        lines.outline_collected();
        if (ring) {
            qv::region::outline_lines(nullptr, region, 1, points, &lines, boundary_lines::collect, &lines);
            lines.outline_collected();
        }
        if (straight && lines.find_repeats()) {
            t.send_repeated();
            qv::region::outline_lines(ab, region, 0, t.linefn(), t.linectx(), tail::linegap, &t);
            if (ring) qv::region::outline_lines(ab, region, 1, t.linefn(), t.linectx(), tail::linegap, &t);
            lines.unrepeat(t);
            return t.done();
        }
        if (lines.pair_up()) {
            lines.t = &t;
            line = boundary_lines::line;
            linectx = &lines;
        }
    }
    // Where each line tells the steps that may meet the others, only those (some few
    // about each vertex and crossing) and the vertices are looked up: a bitmap of the box
    // pays where they are many, the tiles where they are few.
    if (extent) {
        // Where the lines were paired, about 16 steps looked up for each line and each pair of
        // lines whose boxes meet, as the pairs went before those apart were dropped: the few
        // looked-up steps about each crossing lie scattered over the window, where its bitmap
        // served better than the tiles (measured on 64 random lines: the tiles 1.1 times as slow).
        const int64_t looked = line == tail::linegap ? pixels : 16 * (lines.e.size() + lines.met);
        t.thin_extent(box[0], box[1], box[2], box[3], looked);
    }
    qv::region::outline_lines(ab, region, 0, t.linefn(), t.linectx(), line, linectx);
    if (ring) qv::region::outline_lines(ab, region, 1, t.linefn(), t.linectx(), line, linectx);
    return t.done();
}
