// The drawing tail shared by the outline, painting, icon and text functions: a point queue
// opened with the caller's mode, values (at most four read, the rest zeros), second image and
// start count, an end entry (thickness only) and a line entry (thickness and dot spacing),
// and a clipped line walk that skips what lies far outside the window. In modes 'x', '+' and
// '-' an outline call hands each of its pixels once, all at its end, so that a call that
// runs out of memory draws nothing: a thin outline's kept as they come in a bitmap of the
// pixels sent so far (tiles, or one plain bitmap of the outline's box), or, where the caller
// vouches that none comes twice (the steps of a boundary's line outside the boxes of its
// other lines), as the walks that make them; a thick outline's gathered as row runs. A whole
// thin line or box, whose pixels never come twice, goes straight on. A thin outline on a plain memory
// image of one 8-bit pixie skips the queue: its pixels change the image's bytes as they
// come (plain_rows), in every one of 's', 'v', 'x', '+' and '-'.
#pragma once

#include <cstdint>

#include "primitives/memory.hpp"
#include "qv_image.h"
#include "qv_point_queue.h"
#include "regions/draw_spans.hpp"
#include "regions/draw_thin.hpp"

namespace qv::draw {

constexpr int kMaxPixies = 32;  // the most pixies an image has

// True when the environment variable QV_DRAW_REFERENCE is set to anything but "" or "0": every
// drawing call then hands its pixels point by point through the queue (the reference that the
// quicker paths must match pixel for pixel, count for count and status for status; the tests
// and draw_window_fuzz compare the two). Read once per drawing call.
bool reference_path();

// The caller's values padded for the queue: at most four read (no more than the image's
// pixies), every other entry 0.
void pad_values(uint32_t (&out)[kMaxPixies], const uint32_t *values, const qvimage *img);

// A set of pixels held as runs x0 <= x < x1 of a row, merged where they overlap or touch.
// Runs are added as they come (one that overlaps or touches the last run added on its row
// widens it in place); when their number doubles they are sorted and merged, so memory and
// time follow the runs added and the runs of the union, never more: the caller cuts what it
// adds to the window, so a huge shape costs what its part in the window costs.
class pixel_union {
public:
    // Readies an empty set (the memory of recent rows is set up here, not by every tail).
    void begin() { forget_recent(); }
    // Adds the pixels x0 <= x < x1 (x0 < x1) of row y; begin first.
    void add(int32_t y, int32_t x0, int32_t x1);
    // False once memory ran out (the set is then incomplete).
    bool ok() const { return ok_; }
    // Calls fn(ctx, x, y) once for each pixel of the set, row by row, left to right.
    void each(void (*fn)(void *, int, int), void *ctx);

private:
    struct run {
        int32_t y, x0, x1;
    };
    static constexpr int kRecent = 1024;  // rows whose last run is remembered (by y modulo this)
    static constexpr int64_t kFirstMerge = 4096;
    void merge();
    void forget_recent();
    pod_list<run> runs_;
    int64_t merge_at_ = kFirstMerge;
    int64_t recent_[kRecent];  // index in runs_ of the last run added on a row, -1 none
    bool ok_ = true;
};

// A set of single pixels of a window that tells, as each comes, whether it is new: a bit a
// pixel in tiles of 32 x 32, made (zeroed) when first touched, the last one kept at hand.
// Tiles are found through a table of the window's tiles where it has at most 4096 (a
// window of up to 2048 x 2048 pixels: 16 KB to clear), else through a table of the window's
// tile rows, each row's table (of blocks of 64 tile columns) made when first touched, and
// each block's table when first touched; on windows more than 262144 pixels wide or tall,
// through a small open hash on the tile's position. Memory and time follow the pixels added and the tiles, blocks and tile rows they
// touch, never the window's area or width; nothing is sorted.
class pixel_set {
public:
    // Readies an empty set for pixels 0 <= x < w, 0 <= y < h (positions in the window).
    void begin(int64_t w, int64_t h);
    // True when (x, y) was not in the set (it is now); false when it was, or once memory
    // ran out (see ok).
    bool insert(uint32_t x, uint32_t y)
    {
        if (tile_key(x, y) != last_key_ && !find(tile_key(x, y))) return false;
        return mark(x, y);
    }
    // insert for a pixel of the tile at hand (the last one inserted shares its tile).
    bool mark(uint32_t x, uint32_t y)
    {
        uint32_t &word = last_[y & 31u];
        const uint32_t bit = uint32_t{1} << (x & 31u);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    // Whether (x, y) lies in the tile at hand.
    bool at_hand(uint32_t x, uint32_t y) const { return tile_key(x, y) == last_key_; }
    // The tile at hand's key and words, for a loop that keeps them in locals: the key of
    // (x, y) with key_of; where it is not the one at hand, take_tile makes that tile the one
    // at hand (adding it when new) and gives its words (bit x & 31 of word y & 31), or null
    // once memory ran out.
    static uint64_t key_of(uint32_t x, uint32_t y) { return tile_key(x, y); }
    uint64_t key_at_hand() const { return last_key_; }
    uint32_t *words_at_hand() const { return last_; }
    uint32_t *take_tile(uint64_t key) { return find(key) ? last_ : nullptr; }
    // Whether (x, y) is in the set.
    bool contains(uint32_t x, uint32_t y) const;
    bool empty() const { return keys_.empty(); }
    bool ok() const { return ok_; }
    // Calls fn(x, y, v) for each row of 32 pixels of a tile holding one (bit i of v for
    // (x + i, y), positions in the window), tile by tile in the order they were made.
    template <typename Fn>
    void each_word(Fn fn) const
    {
        for (int64_t t = 0; t < keys_.size(); ++t) {
            const uint32_t x = static_cast<uint32_t>(keys_[t] & 0xFFFFFFFFu) * 32;
            const uint32_t y = static_cast<uint32_t>(keys_[t] >> 32) * 32;
            const uint32_t *rows = tile(t);
            for (uint32_t r = 0; r < 32; ++r)
                if (rows[r] != 0) fn(x, y + r, rows[r]);
        }
    }

    pixel_set() = default;
    pixel_set(const pixel_set &) = delete;
    pixel_set &operator=(const pixel_set &) = delete;
    ~pixel_set();

private:
    static constexpr int64_t kChunkTiles = 64;     // tiles a block of memory holds (8 KB)
    static constexpr int64_t kMaxGrid = 8192;       // tile rows and columns the table takes
    static constexpr int64_t kBlock = 64;           // tile columns a block of the table holds
    static constexpr int64_t kFlatCells = 4096;     // tiles of a window whose cells are one table
    static uint64_t tile_key(uint32_t x, uint32_t y) { return (uint64_t{y >> 5} << 32) | (x >> 5); }
    static uint64_t hash(uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 32; }
    struct slot {
        uint64_t key;
        int64_t tile;  // the tile's number, -1 for an empty slot
    };
    uint32_t *tile(int64_t t) const { return chunks_[t / kChunkTiles] + 32 * (t % kChunkTiles); }
    // The number of the tile at key, or -1 when it has none.
    int64_t lookup(uint64_t key) const;
    int64_t slot_of(uint64_t key) const;
    // Makes the tile of key the one at hand, adding it when new; false when memory ran out.
    bool find(uint64_t key);
    int64_t new_tile(uint64_t key);
    bool grow();
    bool grid_ = false;
    bool flat_ = false;  // cells_ holds a cell for every tile of the window (row by row)
    int64_t columns_ = 0, rows_ = 0;  // tile columns and rows of the window (table mode)
    pod_list<int32_t> row_at_;   // a tile row's first cell in blocks_ + 1, 0 while untouched
    pod_list<int32_t> blocks_;   // the touched rows' blocks: first cell in cells_ + 1, 0 for none
    pod_list<int32_t> cells_;    // the touched blocks' cells (or every tile's): tile number + 1, 0 for none
    pod_list<slot> slots_;       // hash mode: a power of two of them, at most half in use
    pod_list<uint64_t> keys_;    // the tiles' positions, in the order made
    pod_list<uint32_t *> chunks_;  // the tiles, 32 words each (bit x of word y), in blocks
                                   // that stay where they are as more are made
    uint64_t last_key_ = ~uint64_t{0};  // no tile's (tile columns and rows stay below 2^27)
    uint32_t *last_ = nullptr;
    bool ok_ = true;
};

// A set of the pixels of one box as a plain bitmap, for thin outlines that fill enough of
// their box to pay for clearing it: each pixel a bit, looked up with no tile to find. The
// bits of 8 x 8 pixels share a 64-bit word (bit 8 k + i for the pixel i to the right and k
// down from its corner), so that a line's steps, in whatever direction, find their bits in
// the same word and cache line for some steps. A box of no pixels holds nothing (every
// lookup misses).
class pixel_box {
public:
    // Readies the box x0 <= x < x1, y0 <= y < y1 (absolute positions; x1 - x0 and y1 - y0
    // below 2^31), all clear: false when memory ran out (the box then holds nothing).
    // lazy: a large box's words are cleared eight at a time (a cache line), each group the
    // first time one of its words is asked for, for a sparse outline in a large box that
    // touches few of them.
    bool begin(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool lazy = false);
    // Whether (x, y) lies in the box.
    bool covers(int x, int y) const { return column(x) < w_ && row(y) < h_; }
    // For (x, y) in the box: true when it was not in the set (it is now).
    bool mark(int x, int y)
    {
        uint64_t &word = view().at_ready(column(x), row(y));
        const uint64_t bit = bit_of(column(x), row(y));
        if (word & bit) return false;
        word |= bit;
        any_ = true;
        return true;
    }
    // For (x, y) in the box: puts it in the set.
    void set(int x, int y)
    {
        view().at(column(x), row(y)) |= bit_of(column(x), row(y));
        any_ = true;
    }
    // Calls fn(x, y, v) for each 32 pixels of a row holding one (bit i of v for (x + i, y)),
    // row by row, left to right.
    template <typename Fn>
    void each_word(Fn fn) const
    {
        if (!any_) return;
        settle();
        const uint32_t bands = (h_ + 7) / 8;
        constexpr size_t kHeld = 256;  // groups of 4 blocks holding pixels, noted per band
        uint32_t held[kHeld];
        for (uint32_t r = 0; r < bands; ++r) {
            const uint64_t *line = bits_ + size_t{r} * words_;
            // The band's groups of 4 blocks that hold a pixel, and the rows that do.
            uint64_t any = 0;
            size_t n = 0;
            for (size_t j = 0; j < words_; j += 4) {
                uint64_t g = 0;
                for (size_t b = 0; b < 4 && j + b < words_; ++b) g |= line[j + b];
                if (g == 0) continue;
                any |= g;
                if (n < kHeld) held[n] = static_cast<uint32_t>(j);
                ++n;
            }
            if (any == 0) continue;
            for (int k = 0; k < 8; ++k) {
                if (((any >> (8 * k)) & 0xFFu) == 0) continue;
                const int y = y0_ + static_cast<int>(8 * r) + k;
                auto group = [&](size_t j) {
                    uint32_t v = 0;
                    for (size_t b = 0; b < 4 && j + b < words_; ++b)
                        v |= static_cast<uint32_t>((line[j + b] >> (8 * k)) & 0xFFu) << (8 * b);
                    if (v != 0) fn(x0_ + static_cast<int>(8 * j), y, v);
                };
                if (n <= kHeld) {
                    for (size_t i = 0; i < n; ++i) group(held[i]);
                } else {
                    for (size_t j = 0; j < words_; j += 4) group(j);
                }
            }
        }
    }
    // Calls fn(x, y, v) for each 16 pixels of a row holding one (bit i of v, below 2^16, for
    // (x + i, y)): bands of 8 rows in turn, in each the pairs of blocks left to right and
    // a pair's rows top to bottom.
    template <typename Fn>
    void each_pair(Fn fn) const
    {
        if (!any_) return;
        settle();
        const uint32_t bands = (h_ + 7) / 8;
        for (uint32_t r = 0; r < bands; ++r) {
            const uint64_t *line = bits_ + size_t{r} * words_;
            const int y = y0_ + static_cast<int>(8 * r);
            for (size_t j = 0; j < words_; j += 2) {
                const uint64_t a = line[j], b = j + 1 < words_ ? line[j + 1] : 0;
                if ((a | b) == 0) continue;
                for (int k = 0; k < 8; ++k) {
                    const uint32_t v = static_cast<uint32_t>((a >> (8 * k)) & 0xFFu) |
                                       static_cast<uint32_t>((b >> (8 * k)) & 0xFFu) << 8;
                    if (v != 0) fn(x0_ + static_cast<int>(8 * j), y + k, v);
                }
            }
        }
    }
    // Whether the box holds no pixel.
    bool empty_box() const { return w_ == 0; }
    // The bitmap as plain values, for a loop that keeps them in registers: set or test
    // the bit of (x, y) in it with at and bit, then tell noted when any was set.
    struct view_t {
        uint64_t *bits;
        size_t words;
        int x0, y0;
        uint32_t w, h;
        uint64_t *ready;  // a lazy box's groups cleared (bit g for words 8 g .. 8 g + 7), else null
        // The word and bit of the pixel at column cx, row ry of the box (not a lazy one).
        uint64_t &at(uint32_t cx, uint32_t ry) const { return bits[size_t{ry >> 3} * words + (cx >> 3)]; }
        // at for any box: a lazy box's group of the word cleared first where it was not.
        uint64_t &at_ready(uint32_t cx, uint32_t ry) const
        {
            const size_t i = size_t{ry >> 3} * words + (cx >> 3);
            if (ready) {
                const size_t g = i >> 3;
                if (!((ready[g >> 6] >> (g & 63)) & 1)) {
                    ready[g >> 6] |= uint64_t{1} << (g & 63);
                    for (size_t k = 0; k < 8; ++k) bits[8 * g + k] = 0;
                }
            }
            return bits[i];
        }
        static uint64_t bit(uint32_t cx, uint32_t ry) { return uint64_t{1} << (((ry & 7u) << 3) | (cx & 7u)); }
    };
    view_t view() const { return view_t{bits_, words_, x0_, y0_, w_, h_, ready_}; }
    void noted() { any_ = true; }
    // Whether (x, y) is in the set.
    bool contains(int x, int y) const
    {
        return covers(x, y) && (view().at_ready(column(x), row(y)) & bit_of(column(x), row(y))) != 0;
    }
    bool empty() const { return !any_; }

    pixel_box() = default;
    pixel_box(const pixel_box &) = delete;
    pixel_box &operator=(const pixel_box &) = delete;
    ~pixel_box();

private:
    static constexpr size_t kSmallWords = 256;  // boxes of up to 16384 pixels use no heap
    uint32_t column(int x) const { return static_cast<uint32_t>(x) - static_cast<uint32_t>(x0_); }
    uint32_t row(int y) const { return static_cast<uint32_t>(y) - static_cast<uint32_t>(y0_); }
    static uint64_t bit_of(uint32_t cx, uint32_t ry) { return view_t::bit(cx, ry); }
    // A lazy box's groups not asked for yet cleared, for a pass over every word.
    void settle() const;
    int x0_ = 0, y0_ = 0;
    uint32_t w_ = 0, h_ = 0;
    size_t words_ = 0;            // words (blocks) a band of 8 rows
    uint64_t *bits_ = nullptr;
    uint64_t *heap_ = nullptr;    // bits_ when it did not fit small_
    uint64_t *ready_ = nullptr;   // a lazy box's groups of 8 words cleared (view_t::ready)
    bool any_ = false;
    uint64_t small_[kSmallWords];
};

// The interior steps of a Bresenham line (both ends left out) that lie within pad of the
// window w, as the line rasteriser walks them: steps tlo .. thi of the M along the major axis,
// and the walk's state before step tlo (a, b along the major and minor axes, the error term
// err; plain_rows::walk's arguments), with b's start and the first error term (b0, e0: b
// is b0 + sb k(t) after t steps). Returns -1 for a line of no interior (M < 2), 0 where no
// step lies near the window, 1 otherwise.
struct line_steps {
    bool xmajor = false;
    int64_t M = 0, m = 0, sa = 1, sb = 1, tlo = 1, thi = 0, a = 0, b = 0, err = 0, b0 = 0, e0 = 0;
};
int line_near(const qvxywind &w, int64_t pad, int x0, int y0, int x1, int y1, line_steps &s);

// A thin line (thickness 0 or 1) without dot spacing or second image, straight into the
// rows of a plain 8-bit memory image as the tail would draw it (open_outline, its two ends and
// interior, done: the same pixels, count and image record) but without setting up a tail, whose
// set-up costs a short line more than its pixels. False, nothing done, where the tail is to draw
// it: other images, modes, the reference path, and in 'x', '+' and '-' a line of one point
// (sent twice, changed once); true with the call's status in status otherwise.
bool straight_line(qvimage *img, int mode, const uint32_t *values, int *count, int x0, int y0, int x1, int y1,
                   int &status);

struct tail {
    qvimbltq q;
    int *count = nullptr;

    // Opens the queue; flags 6 for float and double images, 2 otherwise. A failure leaves
    // *count untouched and returns the queue's status.
    int open(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt);
    // The same with the values handed to the queue as they are (it reads one a pixie).
    int open_as_given(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt);
    // open, each_pixel_once and options in one, for an outline call. A thin outline without
    // dot spacing whose pixels go straight into a plain image's rows (see options) never
    // opens the queue: nothing of it would reach the queue, whose opening (buffers, a view
    // taking the values) would cost a short line more than its pixels.
    int open_outline(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt, int dot, int thick);
    // In modes 'x', '+' and '-', each pixel the call sends through end, point, line, the
    // line entry (linefn, linectx) or linepoint changes once, however often it is sent: a
    // thick outline is the union of its discs. Those pixels (cut to the window) are kept
    // and handed over by done(), each once, in no particular order (every one changes
    // alike, so the order does not matter). Call after open, before any point; other
    // modes are left as they are.
    void each_pixel_once();
    // Thickness and dot spacing of the end and line entries. In mode 'v', which sets each
    // point to the values sent with it, those entries send the caller's values (as 's').
    void options(int dot, int thick);
    // After options: the caller vouches that no pixel it sends from here on comes twice
    // (the interior of one thin line and its two different ends; the sides of a thin box
    // with different corners). A thin outline then goes to the queue as in 's', with no
    // gathering (and needs no memory); a thick one (whose discs overlap) is still gathered.
    // Call before any point.
    void points_distinct();
    // After options, before any point: the thin outline to come lies (mostly) in the box
    // x0 <= x <= x1, y0 <= y <= y1 and has about `pixels` pixels. Where clearing the box's
    // part in the window costs little beside those pixels, the pixels handed so far are kept
    // in a plain bitmap of that part, the rest (pixels outside it) in the tiles as before.
    // The bitmap is made here, before any pixel: a bitmap that cannot be had leaves the
    // tiles to take every pixel.
    void thin_extent(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t pixels);
    // In 'x', '+' and '-', before a thickness above 1 is set: the (at most two) single pixels
    // sent until then join the thick outline's union instead of going to the queue at once,
    // so that an outline that runs out of memory draws nothing of them either.
    void hold_pixels() { hold_ = gather_; }
    void end(int x, int y)
    {
        if (gather_) gather(x, y);
        else if (direct_) plain_.entry()(&plain_, x, y);
        else q.pointabs_nodot(&q, x, y);
    }
    void point(int x, int y)
    {
        if (gather_) linefn()(this, x, y);
        else if (direct_lines()) plain_.entry()(&plain_, x, y);
        else q.pointabs(&q, x, y);
    }
    // The interior of the Bresenham line from (x0, y0) to (x1, y1) (both ends omitted)
    // through the line entry, the points the rasteriser gives in its order; runs far
    // outside the window are skipped with the dot count advanced over them.
    void line(int x0, int y0, int x1, int y1) { line(x0, y0, x1, y1, nullptr, -1); }
    // Steps lo <= t <= hi of a line.
    struct steps {
        int64_t lo, hi;
    };
    // The same for a thin outline whose caller knows where the line may meet its other
    // pixels: only the steps in the n sorted, disjoint ranges check[0 .. n) (steps
    // t = 1 .. major - 1 counted from (x0, y0)) are kept among the pixels sent so far; the
    // others, which no other pixel of the call can equal, are kept as the walks that make
    // them (a few numbers each) and handed over with the rest. n < 0: every step is
    // checked, as line.
    void line(int x0, int y0, int x1, int y1, const steps *check, int n);
    // Whether a thin outline may instead send every pixel straight on as it comes, however
    // often it comes, and take back the repeats at the end (send_repeated): in 'x', '+' and
    // '-' into a plain image's rows, without dot spacing, off the reference path, before any
    // pixel is kept.
    bool repeats_apply() const
    {
        return gather_ && direct_ && q.radius <= 0 && q.dot <= 1 && !reference_ && !runs_begun_ && seen_.empty() &&
               box_.empty() && walks_.empty();
    }
    // After repeats_apply: each pixel sent from here on changes the image (and is counted) each
    // time it comes, with nothing kept; the caller, which knows the pixels of the window it
    // sends more than once, then calls repeated for each before done. Nothing of this asks
    // for memory.
    void send_repeated() { gather_ = false; }
    // For a pixel (x, y) of the window sent n + 1 times after send_repeated: n of its changes
    // taken back and uncounted, so that it changed once, as every pixel of the call.
    void repeated(int x, int y, int64_t n) { plain_.unrepeat(x, y, n); }
    // Whether line with ranges can pass steps over unchecked: a thin outline without dot
    // spacing whose pixels go through the tail's own check, off the reference path (which
    // looks up every step: the ranges are a quicker path it is compared with).
    bool ranges_apply() const { return gather_ && q.radius <= 0 && q.dot <= 1 && !reference_; }
    // Hands over the gathered pixels, closes the queue and stores the number of points
    // handled in *count: QV_OK, or QV_ENOMEM when the pixels could not be held (*count is
    // left untouched and nothing of the outline, thin or thick, is drawn).
    int done();
    // Closes the queue after a rasteriser's status: done() for 0; for a refusal (nothing
    // drawn) the queue is released, *count left untouched and the status returned.
    int close(int status);
    // Rasteriser callback for the interior of a line between two points (ctx is the tail).
    static void linegap(void *ctx, int x0, int y0, int x1, int y1) { static_cast<tail *>(ctx)->line(x0, y0, x1, y1); }
    // Rasteriser callback sending each point through the line entry (ctx is the tail).
    static void linepoint(void *ctx, int x, int y) { static_cast<tail *>(ctx)->point(x, y); }
    // Rasteriser callback for n points of a line or curve passed over unsent: the dot
    // spacing counts on over them (ctx is the tail).
    static void linepass(void *ctx, int64_t n) { static_cast<tail *>(ctx)->skip(n); }
    // The line entry itself and its context, for a rasteriser called after options: the
    // same points as linepoint with one indirect call less per point.
    qvimbltqpointfunc linefn() const
    {
        if (!gather_) return direct_lines() ? plain_.entry() : q.pointabs;
        if (q.radius > 0) return gathered_point;
        if (q.dot > 1) return thin_dotted;
        return box_.empty_box() ? thin_point : box_point;
    }
    // The line entry for points handed at once (ctx linectx()), where it takes them so:
    // a thin outline straight into a plain image's rows or kept in 'x', '+' and '-', or a
    // thick one as row spans, without dot spacing. Null otherwise, and on the reference path (every point through linefn).
    qv::raster::pointsfunc linebatch() const
    {
        if (reference_) return nullptr;
        if (!gather_) return direct_lines() ? plain_.batch() : nullptr;
        if (q.radius <= 0) return q.dot <= 1 ? thin_points : nullptr;
        return q.dot <= 1 && spans_.active() ? gathered_points : nullptr;
    }
    void *linectx()
    {
        if (gather_) return this;
        return direct_lines() ? static_cast<void *>(&plain_) : static_cast<void *>(&q);
    }
    // How far from a point its disc reaches (0 without thickness).
    int64_t reach() const;

private:
    // Whether the line entry's points (a thin outline's without dot spacing) go straight
    // into the image's rows.
    bool direct_lines() const { return direct_ && q.dot <= 1; }
    void skip(int64_t n);
    // Keeps a pixel of a thin outline sent in 'x', '+' or '-' (those outside the window
    // are dropped): in the box's bitmap where it lies there, else in the tiles.
    [[gnu::always_inline]] void record(int x, int y)
    {
        if (!box_.covers(x, y)) record_outside(x, y);
        else if (!now_) box_.set(x, y);
        else if (box_.mark(x, y)) plain_.entry()(&plain_, x, y);
    }
    // record for a pixel outside box_.
    [[gnu::noinline]] void record_outside(int x, int y);
    // Hands the kept pixels of a thin outline (the box's, the tiles' and the walks') to the
    // image: straight into its rows or through the queue's base entry.
    void hand_thin();
    template <int Op>
    void hand_thin_rows();
    // Changes back the pixels of the tiles (Op as plain_rows::op), which changed the image as
    // they came (live_), for a call that ran out of memory.
    template <int Op>
    void undo_tiles();
    // walk_checked's steps in the box: see draw_tail.cpp.
    [[gnu::noinline]] bool set_in_box(bool xmajor, int64_t &a, int64_t &b, int64_t sa, int64_t sb, int64_t &err,
                                      int64_t m, int64_t M, int64_t n);
    // set_in_box's steps while now_: each pixel not in the box's set yet is put there and
    // changed in the image's rows at once (Op as plain_rows::op).
    template <int Op>
    void change_new(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t m, int64_t M,
                    int64_t n);
    // line's steps tlo .. thi for a thin outline without dot spacing in 'x', '+' or '-':
    // those in check[0 .. n) (every one for n < 0) kept as pixels, the others as walks.
    void walk_checked(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t m, int64_t M,
                      int64_t tlo, int64_t thi, const steps *check, int n);
    // A point with its disc (as the end entry), cut to the window, into the gathered set.
    void gather(int x, int y);
    // The line entry while gathering: the dot spacing, then gather (ctx is the tail).
    static void gathered_point(void *ctx, int x, int y);
    // gathered_point for points handed at once, as row spans without dot spacing (ctx is the
    // tail).
    static void gathered_points(void *ctx, const qv::raster::point *p, size_t n);
    // The same without thickness: a pixel in the window is kept (ctx is the tail). The usual
    // case, a pixel of the tile at hand, calls nothing; the rest goes through keep_thin.
    static void thin_point(void *ctx, int x, int y)
    {
        auto *t = static_cast<tail *>(ctx);
        const uint32_t rx = static_cast<uint32_t>(x) - static_cast<uint32_t>(t->wx0_);
        const uint32_t ry = static_cast<uint32_t>(y) - static_cast<uint32_t>(t->wy0_);
        if (rx >= t->ww_ || ry >= t->wh_) return;
        if (!t->seen_.at_hand(rx, ry)) return keep_thin(t, x, y);
        if (t->seen_.mark(rx, ry) && t->live_) t->plain_.entry()(&t->plain_, x, y);
    }
    // thin_point while the pixels of a box are kept in its bitmap (the box lies in the
    // window): a pixel of the box calls nothing.
    static void box_point(void *ctx, int x, int y)
    {
        auto *t = static_cast<tail *>(ctx);
        if (!t->box_.covers(x, y)) keep_thin(t, x, y);
        else if (!t->now_) t->box_.set(x, y);
        else if (t->box_.mark(x, y)) t->plain_.entry()(&t->plain_, x, y);
    }
    // thin_point (or box_point) for points handed at once, the tile at hand kept in
    // locals between them (ctx is the tail).
    static void thin_points(void *ctx, const qv::raster::point *p, size_t n);
    // thin_points for a tail whose tiles' pixels change the image as they come (Op as
    // plain_rows::op), the tile at hand and the rows kept in locals.
    template <int Op>
    void thin_points_now(const qv::raster::point *p, size_t n);
    // thin_point after the dot spacing.
    static void thin_dotted(void *ctx, int x, int y);
    // thin_point for any pixel.
    [[gnu::noinline]] static void keep_thin(tail *t, int x, int y);
    // Steps of a line kept to be handed at the end: walk's arguments (plain_rows::walk).
    struct straight {
        int64_t a, b, sa, sb, err, m, M, n;
        bool xmajor;
    };
    int wx0_ = 0, wy0_ = 0;     // the window's corner, while gathering
    uint32_t ww_ = 0, wh_ = 0;  // and its size
    qvimage *img_ = nullptr;
    bool gather_ = false;
    // A thin outline into a plain image's rows whose box's bitmap covers the whole window
    // (thin_extent): each pixel changes the image as it comes, the first time, its bit
    // telling whether it came before; nothing is kept to hand over, so nothing can fail
    // once the bitmap is had.
    bool now_ = false;
    bool direct_ = false;  // a thin outline's pixels go into plain_, not the queue
    // A sparse thin outline going into plain_ whose box's bitmap did not pay (thin_extent):
    // the pixels kept in the tiles (seen_) change the image the first time they come, and
    // are changed back when the call runs out of memory, so that it draws nothing (every
    // mode that keeps pixels adds, subtracts or exclusive-ors one byte: the changes undo
    // exactly, in any order). Otherwise the tiles are handed at the end, row by row, which
    // pays for denser outlines (a spiral path measured 1.18 times as slow changing its
    // pixels as they came).
    bool live_ = false;
    bool reference_ = false;   // every call point by point (QV_DRAW_REFERENCE), read in options
    plain_rows plain_;
    bool runs_begun_ = false;  // pixels_ readied (on the first disc)
    bool hold_ = false;        // single pixels held for the union (hold_pixels)
    int held_ = 0;
    int held_at_[2][2] = {};
    thick_spans spans_;    // a thick outline as row spans, where its result allows
    pixel_union pixels_;   // thick outlines: the union of the discs, as row runs
    pixel_set seen_;       // thin outlines: the pixels sent so far outside box_
    pixel_box box_;        // and inside it
    pod_list<straight> walks_;  // and the steps no other pixel can equal
    bool walks_ok_ = true;      // false once a walk could not be kept
};

}  // namespace qv::draw
