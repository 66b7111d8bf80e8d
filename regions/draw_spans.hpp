// Thick outlines as row spans. Where the result of a drawing does not depend on the order of
// its points (counting, setting, and the modes that change each pixel once), a thick outline
// is the union of its points' discs, and that union is found a row span at a time instead of
// a disc pixel at a time:
//
//  - span_builder cuts the outline's points into stretches: runs of points, each a neighbour
//    (8-connected) of the one before, whose row never turns back. Each row of a stretch holds
//    one run of its points, and the union of the stretch's discs holds one span on each row:
//    from the least x - h(|d|) to the greatest x + h(|d|) over the runs d rows away (h the
//    disc's half-width there). Those ends are found for all rows at once, a row offset at a
//    time, in loops the compiler vectorises: the cost follows the stretch's rows times the
//    disc's, not the disc pixels sent. Only rows inside the window are found, each cut to it.
//  - span_list keeps the spans of a whole call for the modes that change each pixel once,
//    sorted and merged when their number doubles, so memory follows the rows of the window
//    the outline covers.
//  - row_writer writes spans straight into a memory image's rows, with the very values the
//    image's own block transfer gives (rows and values from direct_rows, draw_rows.hpp);
//    views, converters and file images keep the block transfers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/memory.hpp"
#include "qv_image.h"
#include "qv_point_queue.h"

namespace qv::draw {

// Receives the span x0 <= x < x1 of row y (absolute positions).
using span_fn = void (*)(void *ctx, int32_t y, int32_t x0, int32_t x1);
// Receives the spans x0[i] <= x < x1[i] of rows y + i, 0 <= i < m (none where x0[i] >= x1[i]).
using rows_fn = void (*)(void *ctx, int32_t y, int m, const int32_t *x0, const int32_t *x1);

class span_builder {
public:
    // Readies for discs of radius (>= 1) and bound limit on i*i + j*j (disc_limit) cut to the
    // window [x0, x1) x [y0, y1), handing each stretch's spans to fn(ctx, ...), rows in the
    // order found (a long stretch's a row once, in its order). False when
    // the disc or the window lies beyond what the spans hold (int32 ends): the caller then
    // keeps to discs.
    bool begin(int64_t radius, int64_t limit, int64_t x0, int64_t y0, int64_t x1, int64_t y1, rows_fn fn, void *ctx);
    // The disc around (x, y).
    void disc(int x, int y)
    {
        if (int64_t{x} < nx0_ || int64_t{x} > nx1_ || int64_t{y} < ny0_ || int64_t{y} > ny1_) {
            // Its disc misses the window: nothing to add, and the stretch ends.
            if (n_) flush();
            return;
        }
        if (n_) {
            const int dx = x - lastx_, dy = y - lasty_;
            if (dy == 0 && (dx == 1 || dx == -1)) {
                int32_t &lo = lo_[n_ - 1], &hi = hi_[n_ - 1];
                lo = x < lo ? x : lo;
                hi = x > hi ? x : hi;
                lastx_ = x;
                return;
            }
            if ((dy == 1 || dy == -1) && (dx >= -1 && dx <= 1) && (dir_ == 0 || dir_ == dy) &&
                (n_ < kRows || roll())) {
                dir_ = dy;
                lo_[n_] = hi_[n_] = x;
                ++n_;
                lastx_ = x;
                lasty_ = y;
                return;
            }
            if (dx == 0 && dy == 0) return;
            flush();
        }
        start(x, y);
    }
    // disc for each of n points in turn: while a stretch goes on up or down (each point a
    // neighbour of the last, on its row or the next row its way, near the window, with room
    // for the row) in one loop that keeps its state and the last row's run in registers,
    // with no branch on which row a point lies; every other point through disc.
    template <class Point>
    void discs(const Point *p, size_t n)
    {
        for (size_t i = 0; i < n;) {
            if (n_ == 0 || dir_ == 0) {
                disc(p[i].x, p[i].y);
                ++i;
                continue;
            }
            const int dir = dir_;
            int rows = n_, lx = lastx_, ly = lasty_;
            int32_t lo = lo_[rows - 1], hi = hi_[rows - 1];
            for (; i < n; ++i) {
                const int x = p[i].x, y = p[i].y;
                const int dx = x - lx, dy = y - ly;
                const bool step = dy == dir;
                if (!((dy == 0 || step) && dx >= -1 && dx <= 1 && (!step || rows < kRows) && int64_t{x} >= nx0_ &&
                      int64_t{x} <= nx1_ && int64_t{y} >= ny0_ && int64_t{y} <= ny1_))
                    break;
                // The last row's run as it stands (final once a point starts the next row);
                // a point on that row widens it (its own pixel again changes nothing).
                lo_[rows - 1] = lo;
                hi_[rows - 1] = hi;
                rows += step;
                lo = step ? x : (x < lo ? x : lo);
                hi = step ? x : (x > hi ? x : hi);
                lx = x;
                ly = y;
            }
            lo_[rows - 1] = lo;
            hi_[rows - 1] = hi;
            n_ = rows;
            lastx_ = lx;
            lasty_ = ly;
            if (i < n) {
                disc(p[i].x, p[i].y);
                ++i;
            }
        }
    }
    // Whether every centre in the box x0 <= x <= x1, y0 <= y <= y1 has a disc meeting the window.
    bool near(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const
    {
        return x0 >= nx0_ && x1 <= nx1_ && y0 >= ny0_ && y1 <= ny1_;
    }
    // The discs of n steps of a Bresenham walk from (a, b) (a along the major axis, x when
    // xmajor), all near the window: each step moves a by sa, and first b by sb where the error
    // is >= 0 (the error then grows by m2m, else by m2). The same as disc() for each point.
    void walk(bool xmajor, int64_t a, int64_t b, int64_t err, int sa, int sb, int64_t m2, int64_t m2m, int64_t n);
    // Hands over the last stretch.
    void finish()
    {
        if (n_) flush();
    }
    // Whether every disc centred in the box x0 <= x <= x1, y0 <= y <= y1 lies in the window.
    bool inside(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const
    {
        return x0 - r_ >= wx0_ && x1 + r_ < wx1_ && y0 - r_ >= wy0_ && y1 + r_ < wy1_;
    }
    int64_t area() const { return area_; }
    // The pixels of the disc around (x, y) in the window.
    int64_t clipped_disc(int x, int y) const
    {
        if (int64_t{x} - r_ >= wx0_ && int64_t{x} + r_ < wx1_ && int64_t{y} - r_ >= wy0_ && int64_t{y} + r_ < wy1_)
            return area_;
        return clipped_slow(x, y);
    }

private:
    static constexpr int kRows = 1024;   // rows of a stretch, and of the spans found at once
    static constexpr int kCached = 1024; // half-widths kept (radius up to this)
    void start(int x, int y)
    {
        n_ = 1;
        dir_ = 0;
        lo_[0] = hi_[0] = x;
        lastx_ = x;
        lasty_ = y;
        y0_ = y;
        carry_ = false;
    }
    void flush();
    bool roll();
    int64_t rows_down(int n, int64_t &top, int64_t &bottom);
    void emit(int n, int64_t ybase, int64_t top, int64_t bottom);
    int64_t half_width(int64_t d) const;
    int64_t clipped_slow(int x, int y) const;
    int64_t r_ = 0, limit_ = 0;
    int64_t wx0_ = 0, wy0_ = 0, wx1_ = 0, wy1_ = 0;  // the window
    int64_t nx0_ = 0, ny0_ = 0, nx1_ = 0, ny1_ = 0;  // centres whose disc meets it
    int64_t area_ = 0;                               // pixels of a whole disc
    rows_fn fn_ = nullptr;
    void *ctx_ = nullptr;
    bool carry_ = false;  // the stretch was rolled: its union's rows beyond lim_ are handed over
    int64_t lim_ = 0;     // (below lim_ going down, above it going up)
    int n_ = 0, dir_ = 0;  // rows of the stretch, its direction (+1 down, -1 up, 0 one row)
    int lastx_ = 0, lasty_ = 0, y0_ = 0;  // last point, the stretch's first row
    int cached_ = 0;                      // half-widths 0 .. cached_ - 1 in h_
    int32_t lo_[kRows + 1], hi_[kRows + 1];  // each row's run of points, in the stretch's order
                                             // (and room for the walk's next point)
    int32_t left_[kRows], right_[kRows];  // span ends of the rows being found
    int32_t h_[kCached + 1];
};

// The spans of a call, merged: each pixel once.
class span_list {
public:
    // Adds the span x0 <= x < x1 of row y.
    void add(int32_t y, int32_t x0, int32_t x1);
    static void sink(void *ctx, int32_t y, int32_t x0, int32_t x1) { static_cast<span_list *>(ctx)->add(y, x0, x1); }
    // Adds the spans of rows y .. y + m - 1 (as rows_fn).
    void add_rows(int32_t y, int m, const int32_t *x0, const int32_t *x1);
    // False once memory ran out (the set is then incomplete).
    bool ok() const { return ok_; }
    // Whether the next span added would sort and merge those held.
    bool crowded() const { return s_.size() >= merge_at_ && !sorted_; }
    // Empties the set, its memory freed.
    void reset()
    {
        s_.reset();
        room_ = 0;
        sorted_ = true;
        tangled_ = false;
        runs_ = 0;
        run0_ = 0;
        merge_at_ = 4096;
    }
    // Sorts and merges what was added (call before each_span).
    void settle();
    // fn(ctx, y, x0, x1) for each span, row by row, left to right.
    void each_span(span_fn fn, void *ctx) const;
    // The pixels held (after settle).
    int64_t pixels() const;
    struct span {
        int32_t y, x0, x1;
    };
    const span *spans() const { return s_.data(); }
    int64_t size() const { return s_.size(); }

private:
    static constexpr int kRuns = 16;  // runs merged as such, beyond the first
    void merge();
    void merge_runs();
    void merge_rows();
    // A span out of order starts a run.
    void new_run()
    {
        sorted_ = false;
        run0_ = s_.size();
        if (runs_ < kRuns) run_at_[runs_++] = run0_;
        else tangled_ = true;
    }
    pod_list<span> s_;
    pod_list<span> out_;   // merge's room, kept from one merge to the next
    pod_list<int64_t> at_;
    int64_t merge_at_ = 4096;
    int64_t room_ = 0;             // spans s_ holds at least
    int32_t ymin_ = 0, ymax_ = 0;  // the rows the spans cover
    bool sorted_ = true;  // sorted by row and start, apart and not touching
    // Otherwise, while not tangled_, runs_ + 1 runs so sorted (the first from 0, the others
    // from run_at_), merged with one another; the last from run0_.
    bool tangled_ = false;
    int runs_ = 0;
    int64_t run0_ = 0;
    int64_t run_at_[kRuns];
    bool ok_ = true;
};

class row_writer;

// The pixels of a call's spans as bits, a row of the window's width for each row touched
// (made when first touched): each pixel once, whatever the spans' order, for outlines whose
// rows the window's width keeps small.
class row_bits {
public:
    // Readies for the window [x0, x1) x [y0, y1): false where a row's bits or the rows' table
    // would be too large (the caller then keeps a span_list).
    bool begin(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
    void add(int32_t y, int32_t x0, int32_t x1);
    static void sink(void *ctx, int32_t y, int32_t x0, int32_t x1) { static_cast<row_bits *>(ctx)->add(y, x0, x1); }
    // Adds the spans of rows y .. y + m - 1 (as rows_fn).
    void add_rows(int32_t y, int m, const int32_t *x0, const int32_t *x1);
    bool ok() const { return ok_; }
    // fn(ctx, y, x0, x1) for each run of set bits, rows in the order first touched; the
    // pixels held.
    int64_t each_span(span_fn fn, void *ctx) const;
    // The same handed to a writer, a word of bits at a time where it takes them.
    int64_t write_to(row_writer &w) const;

private:
    void add_one(int32_t y, int32_t x0, int32_t x1);
    int64_t x0_ = 0, y0_ = 0, words_ = 0, rows_ = 0;
    pod_list<int32_t> row_at_;    // a row's first word in bits_ + 1, 0 while untouched
    pod_list<int32_t> touched_;   // the rows touched, in order
    pod_list<uint64_t> bits_;
    int64_t room_ = 0;            // words bits_ holds
    bool ok_ = true;
};

class row_writer {
public:
    // Readies direct writes to img in mode ('s', or 'x', '+', '-' on 8-bit integer images)
    // with the queue's values: false (nothing readied) where img is no memory image of rows
    // in memory holding its whole window, or the values cannot be found.
    bool open(qvimage *img, int mode, const uint32_t (&constants)[4], uint32_t flags);
    void write(int32_t y, int32_t x0, int32_t x1);
    static void sink(void *ctx, int32_t y, int32_t x0, int32_t x1) { static_cast<row_writer *>(ctx)->write(y, x0, x1); }
    // The spans of rows y .. y + m - 1 (as rows_fn).
    void write_rows(int32_t y, int m, const int32_t *x0, const int32_t *x1);
    static void sink_rows(void *ctx, int32_t y, int m, const int32_t *x0, const int32_t *x1)
    {
        static_cast<row_writer *>(ctx)->write_rows(y, m, x0, x1);
    }
    // Every span of a settled list.
    void write_list(const span_list &l);
    // Whether the pixels are single bytes changed by one exclusive-or or addition (write_word).
    bool bytewise() const;
    // Changes the pixels x + i of row y whose bit i is set in bits, 0 <= i < 64 (all of them
    // in the window, for bytewise writers).
    void write_word(int32_t y, int32_t x, uint64_t bits);
    int32_t right() const { return wx1_; }

private:
    unsigned char *row0_ = nullptr;  // the window's first pixel
    int64_t pitch_ = 0;
    int ps_ = 0;                     // bytes a pixel
    int wx0_ = 0, wy0_ = 0, wx1_ = 0;
    int mode_ = 0;
    int kind_ = 0;                   // how each byte changes (see row_writer::write)
    unsigned char value_[256];       // 's': one pixel's bytes; else each pixie's constant
    unsigned char lut_[4][256];      // otherwise: each pixie's new value for each old one
};

// A thick outline drawn as spans, for the drawing tail: in mode 0 counted, in 's' written
// straight into a memory image stretch by stretch, in 'x', '+' and '-' gathered as merged
// spans and handed over at the end (written straight into an 8-bit memory image, else each
// pixel once through the queue's base entry). The count of 0 and 's' is the disc pixels in
// the window summed over the points sent, as the queue would have handled them one by one.
class thick_spans {
public:
    // After the queue's thickness is set (q.radius > 0): whether the call goes as spans,
    // readied. Modes whose result follows the order of the points never do.
    bool begin(qvimbltq &q, qvimage *img);
    bool active() const { return on_; }
    // The disc around (x, y).
    void disc(int x, int y)
    {
        if (counts_) sum_ += build_.clipped_disc(x, y);
        if (builds_) build_.disc(x, y);
    }
    // disc for each of n points in turn.
    template <class Point>
    void discs(const Point *p, size_t n)
    {
        if (counts_) {
            int64_t sum = 0;
            for (size_t i = 0; i < n; ++i) sum += build_.clipped_disc(p[i].x, p[i].y);
            sum_ += sum;
        }
        if (builds_) build_.discs(p, n);
    }
    // n discs whose centres all lie at least the radius inside the window: counted at once.
    // Their points then go through place().
    bool inside(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const { return build_.inside(x0, y0, x1, y1); }
    void count_whole(int64_t n)
    {
        if (counts_) sum_ += n * build_.area();
    }
    void place(int x, int y)
    {
        if (builds_) build_.disc(x, y);
    }
    bool near(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const { return build_.near(x0, y0, x1, y1); }
    // span_builder::walk, counted as whole discs (the caller has checked inside()).
    void walk_whole(bool xmajor, int64_t a, int64_t b, int64_t err, int sa, int sb, int64_t m2, int64_t m2m, int64_t n)
    {
        count_whole(n);
        if (builds_) build_.walk(xmajor, a, b, err, sa, sb, m2, m2m, n);
    }
    // A single pixel of the union ('x', '+', '-': an arrow's tip and tail).
    void pixel(int x, int y);
    // Hands over what is gathered, closes the queue and stores the count: QV_OK, or
    // QV_ENOMEM (nothing drawn, *count untouched) when the spans could not be held.
    int end(qvimbltq &q, int *count);

private:
    bool on_ = false, counts_ = false, builds_ = false;
    int mode_ = 0;
    int64_t sum_ = 0;
    qvimage *img_ = nullptr;
    // 'x', '+', '-' written straight: the spans kept in list_ while they come in order (a
    // line), as bits (bits_) once list_ would have to sort them (many stretches crossing).
    static void to_union(void *ctx, int32_t y, int m, const int32_t *x0, const int32_t *x1);
    static void to_list(void *ctx, int32_t y, int m, const int32_t *x0, const int32_t *x1)
    {
        static_cast<span_list *>(ctx)->add_rows(y, m, x0, x1);
    }
    bool bits_may_ = false, bits_on_ = false;
    span_builder build_;
    span_list list_;
    row_bits bits_;
    row_writer writer_;
};

}  // namespace qv::draw
