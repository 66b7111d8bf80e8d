// The drawing tail: queue set-up with padded values, end and line entries, clipped lines,
// and the gathered pixels of the modes that change each pixel once.
#include "regions/draw_tail.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <emmintrin.h>
#include <iterator>

#include "primitives/integer_roots.hpp"
#include "primitives/reference_switch.hpp"
#include "image/point_queue.hpp"
#include "regions/draw_rows.hpp"
#include "qv_status.h"

namespace qv::draw {

void pixel_union::forget_recent()
{
    std::fill(std::begin(recent_), std::end(recent_), int64_t{-1});
}

void pixel_union::add(int32_t y, int32_t x0, int32_t x1)
{
    if (!ok_) return;
    int64_t &last = recent_[static_cast<uint32_t>(y) % kRecent];
    if (last >= 0) {
        run &r = runs_[last];
        // Overlapping or touching runs of a row make one run.
        if (r.y == y && x0 <= r.x1 && r.x0 <= x1) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
    }
    if (runs_.size() >= merge_at_) merge();
    if (!runs_.push(run{y, x0, x1})) {
        ok_ = false;
        return;
    }
    recent_[static_cast<uint32_t>(y) % kRecent] = runs_.size() - 1;
}

// Sorts the runs by row and start and merges those that overlap or touch; the next merge
// comes when their number has doubled, so the work per run added stays logarithmic.
void pixel_union::merge()
{
    run *r = runs_.data();
    const int64_t n = runs_.size();
    std::sort(r, r + n, [](const run &a, const run &b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; });
    int64_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (k > 0 && r[k - 1].y == r[i].y && r[i].x0 <= r[k - 1].x1) r[k - 1].x1 = std::max(r[k - 1].x1, r[i].x1);
        else r[k++] = r[i];
    }
    runs_.resize(k);
    merge_at_ = std::max(kFirstMerge, 2 * k);
    forget_recent();
}

void pixel_union::each(void (*fn)(void *, int, int), void *ctx)
{
    if (!ok_) return;
    merge();
    for (int64_t i = 0; i < runs_.size(); ++i)
        for (int32_t x = runs_[i].x0; x < runs_[i].x1; ++x) fn(ctx, x, runs_[i].y);
}

pixel_set::~pixel_set()
{
    for (int64_t i = 0; i < chunks_.size(); ++i) qvfree(chunks_[i]);
}

void pixel_set::begin(int64_t w, int64_t h)
{
    columns_ = (w + 31) / 32;
    rows_ = (h + 31) / 32;
    grid_ = columns_ <= kMaxGrid && rows_ <= kMaxGrid;
    flat_ = columns_ * rows_ <= kFlatCells;
}

// Doubles the hash (64 slots at first) and places the tiles again.
bool pixel_set::grow()
{
    const int64_t n = slots_.size() == 0 ? 64 : 2 * slots_.size();
    if (!slots_.reserve(n)) return false;
    slots_.resize(n);
    for (int64_t i = 0; i < n; ++i) slots_[i] = slot{0, -1};
    const uint64_t mask = static_cast<uint64_t>(n - 1);
    for (int64_t t = 0; t < keys_.size(); ++t) {
        uint64_t h = hash(keys_[t]);
        while (slots_[static_cast<int64_t>(h & mask)].tile >= 0) ++h;
        slots_[static_cast<int64_t>(h & mask)] = slot{keys_[t], t};
    }
    return true;
}

// The slot holding key, or the empty slot where it would go.
int64_t pixel_set::slot_of(uint64_t key) const
{
    const uint64_t mask = static_cast<uint64_t>(slots_.size() - 1);
    for (uint64_t h = hash(key);; ++h) {
        const slot &s = slots_[static_cast<int64_t>(h & mask)];
        if (s.tile < 0 || s.key == key) return static_cast<int64_t>(h & mask);
    }
}

int64_t pixel_set::lookup(uint64_t key) const
{
    if (flat_) {
        const int64_t ty = static_cast<int64_t>(key >> 32), tx = static_cast<int64_t>(key & 0xFFFFFFFFu);
        return cells_.empty() ? -1 : int64_t{cells_[ty * columns_ + tx]} - 1;
    }
    if (grid_) {
        const int64_t ty = static_cast<int64_t>(key >> 32), tx = static_cast<int64_t>(key & 0xFFFFFFFFu);
        if (row_at_.empty() || row_at_[ty] == 0) return -1;
        const int32_t block = blocks_[row_at_[ty] - 1 + tx / kBlock];
        if (block == 0) return -1;
        return int64_t{cells_[block - 1 + tx % kBlock]} - 1;
    }
    if (slots_.empty()) return -1;
    return slots_[slot_of(key)].tile;
}

// A new tile, all its bits clear: its number, or -1 when memory ran out.
int64_t pixel_set::new_tile(uint64_t key)
{
    const int64_t t = keys_.size();
    if (t % kChunkTiles == 0) {
        auto *c = static_cast<uint32_t *>(qvmalloc(sizeof(uint32_t) * 32 * kChunkTiles));
        if (!c || !chunks_.push(c)) {
            qvfree(c);
            return -1;
        }
    }
    if (!keys_.push(key)) return -1;
    // Cleared with eight plain 16-byte stores: a string store's start-up costs more (the zero
    // passes through an empty asm, so that the stores are not turned back into one).
    auto *words = reinterpret_cast<__m128i *>(tile(t));
    __m128i zero = _mm_setzero_si128();
    asm("" : "+x"(zero));
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(words + i, zero);
    return t;
}

namespace {

// Adds k zeroed cells at the end of l: their index, or -1 when memory ran out or the
// indices would pass what an int32 cell holds. The array grows to powers of two, so its
// copies cost at most twice its final size whatever the order cells come in.
int64_t append_zeroed(pod_list<int32_t> &l, int64_t k)
{
    const int64_t at = l.size();
    if (at + k >= INT32_MAX || !l.reserve(static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(at + k))))) return -1;
    l.resize(at + k);
    std::fill(l.data() + at, l.data() + at + k, 0);
    return at;
}

}  // namespace

bool pixel_set::find(uint64_t key)
{
    if (!ok_) return false;
    int64_t t = -1;
    if (flat_) {
        // A cell for every tile of the window, made on the first pixel.
        if (cells_.empty() && append_zeroed(cells_, columns_ * rows_) < 0) return ok_ = false;
        int32_t &cell = cells_[static_cast<int64_t>(key >> 32) * columns_ + static_cast<int64_t>(key & 0xFFFFFFFFu)];
        if (cell == 0) {
            if ((t = new_tile(key)) < 0) return ok_ = false;
            cell = static_cast<int32_t>(t + 1);
        }
        t = cell - 1;
    } else if (grid_) {
        const int64_t ty = static_cast<int64_t>(key >> 32), tx = static_cast<int64_t>(key & 0xFFFFFFFFu);
        if (row_at_.empty()) {
            // The table of tile rows, made on the first pixel.
            if (!row_at_.reserve(rows_)) return ok_ = false;
            row_at_.resize(rows_);
            std::fill(row_at_.data(), row_at_.data() + rows_, 0);
        }
        // A touched tile row holds a cell for each block of kBlock tile columns, a touched
        // block a cell for each of its tiles: memory follows the blocks touched, not the
        // window's width.
        const int64_t per_row = (columns_ + kBlock - 1) / kBlock;
        if (row_at_[ty] == 0) {
            const int64_t at = append_zeroed(blocks_, per_row);
            if (at < 0) return ok_ = false;
            row_at_[ty] = static_cast<int32_t>(at + 1);
        }
        if (blocks_[row_at_[ty] - 1 + tx / kBlock] == 0) {
            const int64_t at = append_zeroed(cells_, kBlock);
            if (at < 0) return ok_ = false;
            blocks_[row_at_[ty] - 1 + tx / kBlock] = static_cast<int32_t>(at + 1);
        }
        int32_t &cell = cells_[blocks_[row_at_[ty] - 1 + tx / kBlock] - 1 + tx % kBlock];
        if (cell == 0) {
            if ((t = new_tile(key)) < 0 || t >= INT32_MAX) return ok_ = false;
            cell = static_cast<int32_t>(t + 1);
        }
        t = cell - 1;
    } else {
        if (2 * (keys_.size() + 1) > slots_.size() && !grow()) return ok_ = false;
        slot &s = slots_[slot_of(key)];
        if (s.tile < 0) {
            if ((t = new_tile(key)) < 0) return ok_ = false;
            s = slot{key, t};
        }
        t = s.tile;
    }
    last_key_ = key;
    last_ = tile(t);
    return true;
}

bool pixel_set::contains(uint32_t x, uint32_t y) const
{
    const int64_t t = lookup(tile_key(x, y));
    return t >= 0 && ((tile(t)[y & 31u] >> (x & 31u)) & 1u) != 0;
}

pixel_box::~pixel_box()
{
    qvfree(heap_);
    qvfree(ready_);
}

bool pixel_box::begin(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool lazy)
{
    w_ = h_ = 0;
    qvfree(ready_);
    ready_ = nullptr;
    if (x1 <= x0 || y1 <= y0) return true;
    const size_t words = static_cast<size_t>((x1 - x0 + 7) / 8), n = words * static_cast<size_t>((y1 - y0 + 7) / 8);
    if (n <= kSmallWords) {
        bits_ = small_;
        std::fill(bits_, bits_ + n, uint64_t{0});
    } else if (lazy) {
        // Whole groups of 8 words, none cleared yet; a bit for each group, all clear.
        const size_t groups = (n + 7) / 8;
        qvfree(heap_);
        heap_ = static_cast<uint64_t *>(qvmalloc(groups * 8 * sizeof(uint64_t)));
        if (!heap_) return false;
        ready_ = static_cast<uint64_t *>(qvmallocz((groups + 63) / 64 * sizeof(uint64_t)));
        if (!ready_) return false;
        bits_ = heap_;
    } else {
        // Cleared by the allocator: a large block comes as fresh pages, zero already, and
        // only the pages the outline touches are ever brought in.
        qvfree(heap_);
        heap_ = static_cast<uint64_t *>(qvmallocz(n * sizeof(uint64_t)));
        if (!heap_) return false;
        bits_ = heap_;
    }
    x0_ = static_cast<int>(x0);
    y0_ = static_cast<int>(y0);
    w_ = static_cast<uint32_t>(x1 - x0);
    h_ = static_cast<uint32_t>(y1 - y0);
    words_ = words;
    return true;
}

void pixel_box::settle() const
{
    if (!ready_) return;
    const size_t groups = (words_ * ((h_ + 7) / 8) + 7) / 8;
    for (size_t g = 0; g < groups; ++g)
        if (!((ready_[g >> 6] >> (g & 63)) & 1)) {
            ready_[g >> 6] |= uint64_t{1} << (g & 63);
            for (size_t k = 0; k < 8; ++k) bits_[8 * g + k] = 0;
        }
}

bool reference_path() { return reference_switch("QV_DRAW_REFERENCE"); }

void pad_values(uint32_t (&out)[kMaxPixies], const uint32_t *values, const qvimage *img)
{
    for (auto &v : out) v = 0;
    if (!values) return;
    const int n = std::clamp(img->data.pixies, 0, 4);
    for (int i = 0; i < n; ++i) out[i] = values[i];
}

// The queue's four constants from the caller's values, as pad_values and qvimbltq_init
// leave them (never more than four values, nor more than the image has pixies, read), with
// no wider array cleared first: a short outline sets these up at every call.
void queue_constants(uint32_t (&out)[4], const uint32_t *values, const qvimage *img)
{
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!values) return;
    const int n = std::clamp(img->data.pixies, 0, 4);
    for (int i = 0; i < n; ++i) out[i] = values[i];
}

int tail::open(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt)
{
    img_ = img;
    count = cnt;
    // Never read more than four values, nor more than the image has pixies.
    uint32_t v[kMaxPixies];
    pad_values(v, values, img);
    return open_as_given(img, mode, v, img2, cnt);
}

int tail::open_as_given(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt)
{
    img_ = img;
    count = cnt;
    const bool real = (img->facts.flags & QVIM_FACT_REAL) != 0;
    const uint32_t flags = real ? (QVIMBLTQ_ALLPIXIES | QVIMBLTQ_DOUBLES) : QVIMBLTQ_ALLPIXIES;
    return qvimbltq_init(&q, img, mode, values, nullptr, img2, flags, cnt ? static_cast<uint32_t>(*cnt) : 0u);
}

int tail::open_outline(qvimage *img, int mode, const uint32_t *values, qvimage *img2, int *cnt, int dot, int thick)
{
    if (thick <= 1 && dot <= 1 && !img2 && (mode == 's' || mode == 'v' || mode == 'x' || mode == '+' || mode == '-') &&
        !reference_path()) {
        // The queue as open and options would leave it, unopened: mode 'v' draws as 's'
        // with the caller's values, no thickness, no dot spacing. plain_rows learns the
        // stored byte from a queue of its own on a one-pixel image of this description, so
        // where it takes the image the queue would have opened on it too.
        img_ = img;
        count = cnt;
        std::memset(&q, 0, sizeof q);
        q.mode = mode == 'v' ? 's' : mode;
        q.flags = QVIMBLTQ_ALLPIXIES;
        queue_constants(q.constants, values, img);
        q.dot = q.dotcount = 1;
        if (!(img->facts.flags & QVIM_FACT_REAL) && plain_.begin(img, q)) {
            // The image's record as opening the queue leaves it.
            direct_rows::queue_set_up(img, q.flags);
            direct_ = true;
            each_pixel_once();
            return QV_OK;
        }
    }
    if (int r = open(img, mode, values, img2, cnt); r < 0) return r;
    each_pixel_once();
    options(dot, thick);
    return QV_OK;
}

void tail::options(int dot, int thick)
{
    // Mode 'v' sets each point to the values sent with it; the end and line entries send
    // none, so there the queue turns to mode 's' with the caller's values (the constants
    // it holds), which sets each point to them. Nothing has been queued yet; the queue
    // changes in place, needing no memory (opening it again could fail, and the call would
    // then draw nothing and answer 0).
    qv::pointqueue::set_to_constants(&q);
    qvimbltq_optioninit(&q, dot, thick);
    // A thin outline straight into a plain image's rows, unless every call is to take the
    // queue (the reference the direct path is compared with).
    reference_ = reference_path();
    direct_ = q.radius <= 0 && !reference_ && plain_.begin(img_, q);
    // A thick outline whose result does not follow the order of its points goes as row spans
    // (draw_spans.hpp), its discs through the gathering entries; the reference switch keeps
    // the per-point path.
    if (q.radius > 0 && !reference_ && spans_.begin(q, img_)) gather_ = true;
}

void tail::each_pixel_once()
{
    gather_ = q.mode == 'x' || q.mode == '+' || q.mode == '-';
    if (!gather_) return;
    const qvxywind &w = img_->window;
    wx0_ = w.nw.x;
    wy0_ = w.nw.y;
    // A valid window's corners are ordered.
    ww_ = static_cast<uint32_t>(int64_t{w.se.x} - w.nw.x);
    wh_ = static_cast<uint32_t>(int64_t{w.se.y} - w.nw.y);
    seen_.begin(ww_, wh_);
}

void tail::points_distinct()
{
    if (gather_ && q.radius <= 0 && !runs_begun_ && seen_.empty() && box_.empty() && walks_.empty()) gather_ = false;
}

// A bitmap of the box costs a bit a pixel to clear, the tiles about as much a pixel of the
// outline plus the search for each tile it enters: the bitmap is taken while it holds at most
// 128 bits a pixel of the outline, or 64 Kbit at most (cleared in no time), and 32 Mbit at
// most in all.
void tail::thin_extent(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t pixels)
{
    if (!gather_ || q.radius > 0 || runs_begun_ || !seen_.empty() || !box_.empty()) return;
    const qvxywind &w = img_->window;
    x0 = std::max<int64_t>(x0, w.nw.x);
    y0 = std::max<int64_t>(y0, w.nw.y);
    x1 = std::min<int64_t>(x1 + 1, w.se.x);
    y1 = std::min<int64_t>(y1 + 1, w.se.y);
    if (x1 <= x0 || y1 <= y0) return;
    const int64_t bits = ((x1 - x0 + 7) & ~int64_t{7}) * ((y1 - y0 + 7) & ~int64_t{7});
    const bool box_pays = bits <= (int64_t{1} << 25) && (bits <= (int64_t{1} << 16) || bits / 128 <= pixels);
    // Straight into a plain image's rows without dot spacing, a bitmap of the whole window
    // lets each pixel change the image the first time it comes: no pass at the end, and no
    // pixel outside it in the window, so no tile (nor any other memory) to run out of once
    // it is had. It is taken where it holds at most 128 bits a pixel of the outline, or at
    // most twice the box's bits where the box's bitmap would be taken (whose pass at the end
    // costs as much as clearing it again); but only for an outline of at most one pixel in
    // 16 of the window: the pixels change in the outline's order, a cache line each on a
    // steep line, where the pass at the end changes them row by row (measured: a star of
    // one pixel in 45 twice as quick as with the pass, random lines of one pixel in 4 twice
    // as slow).
    const int64_t ww = ww_, wh = wh_;
    const int64_t whole = ((ww + 7) & ~int64_t{7}) * ((wh + 7) & ~int64_t{7});
    if (direct_ && q.dot <= 1 && whole <= (int64_t{1} << 25) && pixels <= whole / 16 &&
        (whole / 128 <= pixels || (box_pays && whole <= 2 * bits))) {
        // Where the pixels looked up are at most one in 64 of the window's, they touch few of
        // its words: each group of them cleared when first asked for (measured on 64 random
        // lines: clearing the whole bitmap took a quarter of the time 's' takes to draw them).
        // Denser outlines, which touch most groups, spare the check at each pixel.
        if (box_.begin(w.nw.x, w.nw.y, w.se.x, w.se.y, pixels <= whole / 64)) now_ = true;
        return;
    }
    if (!box_pays) {
        // The tiles take the pixels of a sparse outline: straight into the rows, each
        // changes the image the first time it comes (see live_).
        live_ = direct_;
        return;
    }
    // Without memory the tiles take every pixel. The pixels of the box are only set as they
    // come and changed at the end, row by row and each once (in any order: the modes here
    // add up the same), which spares the lookup of each and walks the image's rows in order;
    // the pass over the bitmap costs at most about two words a pixel of the outline.
    box_.begin(x0, y0, x1, y1);
}

namespace {

// Hands a pixel of a thick outline's union to the queue unless it was handed over already
// as a single pixel (an arrow's tip and tail, sent before the thickness was set).
struct unless_seen {
    qvimbltq *q;
    const pixel_set *seen;
    const pixel_box *box;
    int x0, y0;  // the window's corner
    static void point(void *ctx, int x, int y)
    {
        auto *u = static_cast<unless_seen *>(ctx);
        if (!u->box->contains(x, y) &&
            !u->seen->contains(static_cast<uint32_t>(x - u->x0), static_cast<uint32_t>(y - u->y0)))
            u->q->pointabs_base(u->q, x, y);
    }
};

}  // namespace

template <int Op>
void tail::hand_thin_rows()
{
    box_.each_pair([this](int x, int y, uint32_t v) { plain_.change_half<Op>(x, y, v); });
    if (live_) return;  // the tiles' pixels changed the image as they came
    seen_.each_word([this](uint32_t x, uint32_t y, uint32_t v) {
        plain_.change_word<Op>(static_cast<int>(static_cast<uint32_t>(wx0_) + x),
                               static_cast<int>(static_cast<uint32_t>(wy0_) + y), v);
    });
}

template <int Op>
void tail::undo_tiles()
{
    // Each pixel changed by the inverse of its change: exclusive-or again, subtract what was
    // added, add what was subtracted.
    constexpr int Inverse = Op == 2 ? 3 : Op == 3 ? 2 : Op;
    seen_.each_word([this](uint32_t x, uint32_t y, uint32_t v) {
        plain_.change_word<Inverse>(static_cast<int>(static_cast<uint32_t>(wx0_) + x),
                                    static_cast<int>(static_cast<uint32_t>(wy0_) + y), v);
    });
}

void tail::hand_thin()
{
    if (now_) {
        // Every pixel changed the image as it came (the window's bitmap took them all, and
        // the walks went straight on).
        return;
    }
    if (direct_) {
        switch (plain_.op()) {
        case 0: hand_thin_rows<0>(); break;
        case 1: hand_thin_rows<1>(); break;
        case 2: hand_thin_rows<2>(); break;
        default: hand_thin_rows<3>(); break;
        }
        for (int64_t i = 0; i < walks_.size(); ++i) {
            const straight &w = walks_[i];
            plain_.walk(w.xmajor, w.a, w.b, w.sa, w.sb, w.err, w.m, w.M, w.n);
        }
        return;
    }
    auto bits = [this](int x, int y, uint32_t v) {
        for (; v != 0; v &= v - 1) q.pointabs_base(&q, x + __builtin_ctz(v), y);
    };
    box_.each_word(bits);
    seen_.each_word([&](uint32_t x, uint32_t y, uint32_t v) {
        bits(static_cast<int>(static_cast<uint32_t>(wx0_) + x), static_cast<int>(static_cast<uint32_t>(wy0_) + y), v);
    });
    for (int64_t i = 0; i < walks_.size(); ++i) {
        // The steps as line walks them.
        const straight &w = walks_[i];
        int64_t a = w.a, b = w.b, err = w.err;
        for (int64_t t = 0; t < w.n; ++t) {
            if (err >= 0) {
                b += w.sb;
                err += 2 * (w.m - w.M);
            } else {
                err += 2 * w.m;
            }
            a += w.sa;
            q.pointabs_base(&q, static_cast<int>(w.xmajor ? a : b), static_cast<int>(w.xmajor ? b : a));
        }
    }
}

int tail::done()
{
    if (gather_ && held_ > 0 && !spans_.active()) {
        // Held single pixels join the union of the discs.
        if (!runs_begun_) {
            pixels_.begin();
            runs_begun_ = true;
        }
        const qvxywind &w = img_->window;
        for (int i = 0; i < held_; ++i) {
            const int x = held_at_[i][0], y = held_at_[i][1];
            if (x >= w.nw.x && x < w.se.x && y >= w.nw.y && y < w.se.y) pixels_.add(y, x, x + 1);
        }
    }
    // Nothing has been drawn in 'x', '+' and '-' yet: without all of it, nothing is.
    if (gather_ && (!pixels_.ok() || !seen_.ok() || !walks_ok_)) {
        if (live_) {
            switch (plain_.op()) {
            case 1: undo_tiles<1>(); break;
            case 2: undo_tiles<2>(); break;
            case 3: undo_tiles<3>(); break;
            default: break;  // 's' keeps no pixels
            }
        }
        qvimbltq_done(&q);
        return QV_ENOMEM;
    }
    if (gather_) hand_thin();
    if (spans_.active()) {
        for (int i = 0; i < held_; ++i) spans_.pixel(held_at_[i][0], held_at_[i][1]);
        const int r = spans_.end(q, count);
        // Single pixels drawn straight into the rows before the spans began (an arrow's tip
        // and tail in 's') count too.
        if (r >= 0 && count && plain_.count() > 0)
            *count = static_cast<int>(std::min<int64_t>(int64_t{*count} + plain_.count(), INT32_MAX));
        return r;
    }
    // The base entry sets, adds, subtracts or exclusive-ors one pixel, without disc or dot
    // spacing.
    if (gather_ && runs_begun_) {
        if (seen_.empty() && box_.empty()) {
            pixels_.each(q.pointabs_base, &q);
        } else {
            unless_seen u{&q, &seen_, &box_, wx0_, wy0_};
            pixels_.each(unless_seen::point, &u);
        }
    }
    const int handled = qvimbltq_done(&q);
    if (count) *count = static_cast<int>(std::min<int64_t>(int64_t{handled} + plain_.count(), INT32_MAX));
    return QV_OK;
}

int tail::close(int status)
{
    if (status < 0) {
        qvimbltq_done(&q);
        return status;
    }
    return done();
}

void tail::gather(int x, int y)
{
    if (q.radius <= 0) {
        if (hold_ && held_ < 2) {
            held_at_[held_][0] = x;
            held_at_[held_][1] = y;
            ++held_;
            return;
        }
        keep_thin(this, x, y);
        return;
    }
    if (spans_.active()) {
        spans_.disc(x, y);
        return;
    }
    const qvxywind &w = img_->window;
    if (!runs_begun_) {
        pixels_.begin();
        runs_begun_ = true;
    }
    {
        disc_rows(x, y, q.radius, disc_limit(q.radius, q.limit), w.nw.x, w.nw.y, w.se.x, w.se.y,
                  [&](int64_t py, int64_t a, int64_t b) {
                      pixels_.add(static_cast<int32_t>(py), static_cast<int32_t>(a), static_cast<int32_t>(b));
                  });
    }
}

void tail::gathered_point(void *ctx, int x, int y)
{
    auto *t = static_cast<tail *>(ctx);
    // Every dot-th point, as the queue's spacing entry keeps them.
    if (t->q.dot > 1) {
        if (--t->q.dotcount > 0) return;
        t->q.dotcount = t->q.dot;
    }
    t->gather(x, y);
}

void tail::gathered_points(void *ctx, const qv::raster::point *p, size_t n)
{
    static_cast<tail *>(ctx)->spans_.discs(p, n);
}

void tail::thin_points(void *ctx, const qv::raster::point *p, size_t n)
{
    auto *t = static_cast<tail *>(ctx);
    const qv::raster::point *const end = p + n;
    if (!t->box_.empty_box()) {
        for (; p != end; ++p) box_point(ctx, p->x, p->y);
        return;
    }
    const uint32_t x0 = static_cast<uint32_t>(t->wx0_), y0 = static_cast<uint32_t>(t->wy0_), w = t->ww_, h = t->wh_;
    if (t->live_) {
        switch (t->plain_.op()) {
        case 1: t->thin_points_now<1>(p, n); return;
        case 2: t->thin_points_now<2>(p, n); return;
        case 3: t->thin_points_now<3>(p, n); return;
        default: break;  // 's' keeps no pixels
        }
    }
    for (; p != end; ++p) {
        const uint32_t rx = static_cast<uint32_t>(p->x) - x0, ry = static_cast<uint32_t>(p->y) - y0;
        if (rx >= w || ry >= h) continue;
        if (!t->seen_.at_hand(rx, ry)) keep_thin(t, p->x, p->y);
        else t->seen_.mark(rx, ry);
    }
}

template <int Op>
void tail::thin_points_now(const qv::raster::point *p, size_t n)
{
    const plain_rows::rows r = plain_.view();
    const uint32_t x0 = static_cast<uint32_t>(wx0_), y0 = static_cast<uint32_t>(wy0_), w = ww_, h = wh_;
    uint64_t key = seen_.key_at_hand();
    uint32_t *words = seen_.words_at_hand();
    int64_t changed = 0;
    for (const qv::raster::point *const end = p + n; p != end; ++p) {
        const uint32_t rx = static_cast<uint32_t>(p->x) - x0, ry = static_cast<uint32_t>(p->y) - y0;
        if (rx >= w || ry >= h) continue;
        if (pixel_set::key_of(rx, ry) != key) {
            uint32_t *const got = seen_.take_tile(pixel_set::key_of(rx, ry));
            if (!got) continue;  // out of memory: the call draws nothing (see done)
            key = pixel_set::key_of(rx, ry);
            words = got;
        }
        uint32_t &word = words[ry & 31u];
        const uint32_t bit = uint32_t{1} << (rx & 31u);
        if (word & bit) continue;
        word |= bit;
        unsigned char *const at = r.base + static_cast<int64_t>(ry) * r.pitch + rx;
        if constexpr (Op == 1) *at = static_cast<unsigned char>(*at ^ r.value);
        else if constexpr (Op == 2) *at = static_cast<unsigned char>(*at + r.value);
        else *at = static_cast<unsigned char>(*at - r.value);
        ++changed;
    }
    plain_.counted(changed);
}

void tail::thin_dotted(void *ctx, int x, int y)
{
    auto *t = static_cast<tail *>(ctx);
    if (--t->q.dotcount > 0) return;
    t->q.dotcount = t->q.dot;
    thin_point(ctx, x, y);
}

void tail::keep_thin(tail *t, int x, int y) { t->record(x, y); }

// Advances the dot spacing over n points that are not sent.
void tail::skip(int64_t n)
{
    if (q.dot <= 1 || n <= 0) return;
    const int64_t d = q.dot;
    const int64_t c = ((static_cast<int64_t>(q.dotcount) - 1 - n) % d + d) % d + 1;
    q.dotcount = static_cast<int32_t>(c);
}

// A disc holds the offsets with |i|, |j| <= radius and i*i + j*j <= limit: it reaches
// min(radius, isqrt(limit)) pixels from its centre (0 without thickness).
int64_t tail::reach() const
{
    if (q.radius <= 0) return 0;
    return std::min<int64_t>(q.radius, floor_sqrt(disc_limit(q.radius, q.limit)));
}

void tail::record_outside(int x, int y)
{
    const uint32_t rx = static_cast<uint32_t>(x) - static_cast<uint32_t>(wx0_);
    const uint32_t ry = static_cast<uint32_t>(y) - static_cast<uint32_t>(wy0_);
    if (rx < ww_ && ry < wh_ && seen_.insert(rx, ry) && live_) plain_.entry()(&plain_, x, y);
}

namespace {

// Moves a Bresenham walk on by n steps: a by sa each, b by sb each time err >= 0 before
// the step. err lies in [2 m - 2 M, 2 m) before and after, and gains 2 m n less 2 M for
// each move of b, so b moves floor((err + 2 m n - 2 m + 2 M) / (2 M)) times.
void advance(int64_t &a, int64_t &b, int64_t &err, int64_t sa, int64_t sb, int64_t m, int64_t M, int64_t n)
{
    const __int128 gained = static_cast<__int128>(err) + static_cast<__int128>(2 * m) * n;
    const int64_t moves = walk_quotient(gained - 2 * m + 2 * M, 2 * M);
    a += sa * n;
    b += sb * moves;
    err = static_cast<int64_t>(gained - static_cast<__int128>(2 * M) * moves);
}

// A line's steps as box-relative positions: each step moves one along the major axis and
// one along the minor where the error term is not negative.
struct box_steps {
    uint32_t cx, cy;
    const uint32_t ax, ay, bx, by;
    int64_t e;
    const int64_t m, M;
    box_steps(const pixel_box::view_t &box, bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err,
              int64_t m_, int64_t M_)
        : cx(static_cast<uint32_t>(xmajor ? a : b) - static_cast<uint32_t>(box.x0)),
          cy(static_cast<uint32_t>(xmajor ? b : a) - static_cast<uint32_t>(box.y0)),
          ax(static_cast<uint32_t>(xmajor ? sa : 0)), ay(static_cast<uint32_t>(xmajor ? 0 : sa)),
          bx(static_cast<uint32_t>(xmajor ? 0 : sb)), by(static_cast<uint32_t>(xmajor ? sb : 0)), e(err), m(m_), M(M_)
    {
    }
    void next()
    {
        const int64_t mask = ~(e >> 63);
        const uint32_t m32 = static_cast<uint32_t>(mask);
        cx += ax + (bx & m32);
        cy += ay + (by & m32);
        e += 2 * m - (2 * M & mask);
    }
};

}  // namespace

// Steps whose pixels all lie in the box (those of the first and the last do: the line is
// monotone) only set their bits, with nothing else to decide: true, and the walk's state
// moved on over the n steps; false, nothing done, where they do not all lie there. Kept out
// of walk_checked, whose looking loop keeps more in registers without it.
bool tail::set_in_box(bool xmajor, int64_t &a, int64_t &b, int64_t sa, int64_t sb, int64_t &err, int64_t m, int64_t M,
                      int64_t n)
{
    const pixel_box::view_t box = box_.view();
    int64_t la = a, lb = b, le = err;
    advance(la, lb, le, sa, sb, m, M, n);
    int64_t fa = a, fb = b, fe = err;
    advance(fa, fb, fe, sa, sb, m, M, 1);
    const uint32_t fx = static_cast<uint32_t>(xmajor ? fa : fb) - static_cast<uint32_t>(box.x0);
    const uint32_t fy = static_cast<uint32_t>(xmajor ? fb : fa) - static_cast<uint32_t>(box.y0);
    const uint32_t lx = static_cast<uint32_t>(xmajor ? la : lb) - static_cast<uint32_t>(box.x0);
    const uint32_t ly = static_cast<uint32_t>(xmajor ? lb : la) - static_cast<uint32_t>(box.y0);
    if (!(fx < box.w && fy < box.h && lx < box.w && ly < box.h)) return false;
    if (now_) {
        switch (plain_.op()) {
        case 0: change_new<0>(xmajor, a, b, sa, sb, err, m, M, n); break;
        case 1: change_new<1>(xmajor, a, b, sa, sb, err, m, M, n); break;
        case 2: change_new<2>(xmajor, a, b, sa, sb, err, m, M, n); break;
        default: change_new<3>(xmajor, a, b, sa, sb, err, m, M, n); break;
        }
        a = la;
        b = lb;
        err = le;
        return true;
    }
    box_steps w(box, xmajor, a, b, sa, sb, err, m, M);
    for (int64_t u = 0; u < n; ++u) {
        w.next();
        box.at(w.cx, w.cy) |= pixel_box::view_t::bit(w.cx, w.cy);
    }
    a = la;
    b = lb;
    err = le;
    return true;
}

template <int Op>
void tail::change_new(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t m, int64_t M,
                      int64_t n)
{
    // The box is the window: box-relative positions are the rows' own.
    const pixel_box::view_t box = box_.view();
    const plain_rows::rows r = plain_.view();
    box_steps w(box, xmajor, a, b, sa, sb, err, m, M);
    int64_t changed = 0;
    for (int64_t u = 0; u < n; ++u) {
        w.next();
        uint64_t &word = box.at_ready(w.cx, w.cy);
        const uint64_t bit = pixel_box::view_t::bit(w.cx, w.cy);
        if (word & bit) continue;
        word |= bit;
        unsigned char *p = r.base + static_cast<int64_t>(w.cy) * r.pitch + w.cx;
        if constexpr (Op == 0) *p = r.value;
        else if constexpr (Op == 1) *p = static_cast<unsigned char>(*p ^ r.value);
        else if constexpr (Op == 2) *p = static_cast<unsigned char>(*p + r.value);
        else *p = static_cast<unsigned char>(*p - r.value);
        ++changed;
    }
    plain_.counted(changed);
}

// The steps outside the ranges are kept as one walk each, handed by done() (plain_rows::walk
// needs no look at each pixel where the walk lies in the window); the steps in them are
// kept as pixels, with the box's bitmap held in locals.
void tail::walk_checked(bool xmajor, int64_t a, int64_t b, int64_t sa, int64_t sb, int64_t err, int64_t m, int64_t M,
                        int64_t tlo, int64_t thi, const steps *check, int n)
{
    const pixel_box::view_t box = box_.view();
    bool noted = false;
    int i = 0;
    for (int64_t t = tlo; t <= thi;) {
        while (i < n && check[i].hi < t) ++i;
        const bool look = n < 0 || (i < n && check[i].lo <= t);
        const int64_t end = n < 0 ? thi : std::min(thi, look ? check[i].hi : i < n ? check[i].lo - 1 : thi);
        if (!look) {
            // No other pixel of the call can be one of these: while pixels change the image
            // as they come, they go straight on too.
            if (now_) plain_.walk(xmajor, a, b, sa, sb, err, m, M, end - t + 1);
            else if (walks_ok_ && !walks_.push(straight{a, b, sa, sb, err, m, M, end - t + 1, xmajor}))
                walks_ok_ = false;
            advance(a, b, err, sa, sb, m, M, end - t + 1);
            t = end + 1;
            continue;
        }
        if (set_in_box(xmajor, a, b, sa, sb, err, m, M, end - t + 1)) {
            noted = true;
            t = end + 1;
            continue;
        }
        for (; t <= end; ++t) {
            // The step without a branch (the minor moves follow the line's irregular pattern).
            const int64_t mask = ~(err >> 63);  // all ones where err >= 0
            b += sb & mask;
            err += 2 * m - (2 * M & mask);
            a += sa;
            const int x = static_cast<int>(xmajor ? a : b), y = static_cast<int>(xmajor ? b : a);
            const uint32_t bx = static_cast<uint32_t>(x) - static_cast<uint32_t>(box.x0);
            const uint32_t by = static_cast<uint32_t>(y) - static_cast<uint32_t>(box.y0);
            if (bx < box.w && by < box.h) {
                uint64_t &word = box.at_ready(bx, by);
                const uint64_t bit = pixel_box::view_t::bit(bx, by);
                if (now_ && !(word & bit)) plain_.entry()(&plain_, x, y);
                word |= bit;
                noted = true;
                continue;
            }
            record_outside(x, y);
        }
    }
    if (noted) box_.noted();
}

namespace {

int64_t floordiv(__int128 a, __int128 b)
{
    __int128 r = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --r;
    return static_cast<int64_t>(r);
}

}  // namespace

// Bresenham as the line rasteriser walks it: the major axis is x when |dx| > |dy|; the error
// starts at e0 = 2 minor - major + 1 and stays in [2 minor - 2 major, 2 minor), so after t
// major steps the minor axis has stepped k(t) = floor((e0 + 2 minor (t - 1)) / (2 major)) + 1
// times. That closed form finds the steps that lie near the window and the state to start at.
int line_near(const qvxywind &w, int64_t pad, int x0, int y0, int x1, int y1, line_steps &s)
{
    const int64_t ddx = static_cast<int64_t>(x1) - x0, ddy = static_cast<int64_t>(y1) - y0;
    const int64_t dx = ddx < 0 ? -ddx : ddx, dy = ddy < 0 ? -ddy : ddy;
    const bool xmajor = dx > dy;
    const int64_t M = xmajor ? dx : dy, m = xmajor ? dy : dx;
    s.xmajor = xmajor;
    s.M = M;
    s.m = m;
    if (M < 2) return -1;  // no interior points
    const int64_t sa = (xmajor ? ddx : ddy) < 0 ? -1 : 1, sb = (xmajor ? ddy : ddx) < 0 ? -1 : 1;
    const int64_t a0 = xmajor ? x0 : y0, b0 = xmajor ? y0 : x0;
    const int64_t e0 = 2 * m - M + 1;
    auto k_at = [&](int64_t t) -> int64_t {
        if (t <= 0) return 0;
        return floordiv(static_cast<__int128>(e0) + static_cast<__int128>(2 * m) * (t - 1), 2 * static_cast<__int128>(M)) + 1;
    };
    // The window widened by pad (the disc's reach and one pixel), along each axis.
    const int64_t lox = int64_t{w.nw.x} - pad, hix = int64_t{w.se.x} - 1 + pad;
    const int64_t loy = int64_t{w.nw.y} - pad, hiy = int64_t{w.se.y} - 1 + pad;
    const int64_t loa = xmajor ? lox : loy, hia = xmajor ? hix : hiy;
    const int64_t lob = xmajor ? loy : lox, hib = xmajor ? hiy : hix;
    int64_t tlo = 1, thi = M - 1;
    const bool inside = std::min(x0, x1) >= lox && std::max(x0, x1) <= hix && std::min(y0, y1) >= loy &&
                        std::max(y0, y1) <= hiy;
    if (inside) {
        // The whole line is near the window: no search.
    } else if (sa > 0) {
        tlo = std::max(tlo, loa - a0);
        thi = std::min(thi, hia - a0);
    } else {
        tlo = std::max(tlo, a0 - hia);
        thi = std::min(thi, a0 - loa);
    }
    // Minor steps allowed, then the steps t whose k(t) lies there (k is nondecreasing).
    const int64_t kmin = sb > 0 ? lob - b0 : b0 - hib, kmax = sb > 0 ? hib - b0 : b0 - lob;
    if (!inside && tlo <= thi) {
        int64_t lo = tlo, hi = thi + 1;  // first t with k(t) >= kmin
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (k_at(mid) >= kmin) hi = mid; else lo = mid + 1;
        }
        const int64_t first = lo;
        lo = tlo - 1;
        hi = thi;  // last t with k(t) <= kmax
        while (lo < hi) {
            const int64_t mid = hi - (hi - lo) / 2;
            if (k_at(mid) <= kmax) lo = mid; else hi = mid - 1;
        }
        tlo = first;
        thi = lo;
    }
    s.tlo = tlo;
    s.thi = thi;
    if (tlo > thi) return 0;
    const int64_t k = k_at(tlo - 1);
    s.err = static_cast<int64_t>(static_cast<__int128>(e0) + static_cast<__int128>(2 * m) * (tlo - 1) -
                                 static_cast<__int128>(2 * M) * k);  // in [2m - 2M, 2m)
    s.a = a0 + sa * (tlo - 1);
    s.b = b0 + sb * k;
    s.sa = sa;
    s.sb = sb;
    s.b0 = b0;
    s.e0 = e0;
    return 1;
}

bool straight_line(qvimage *img, int mode, const uint32_t *values, int *count, int x0, int y0, int x1, int y1,
                   int &status)
{
    const bool combine = mode == 'x' || mode == '+' || mode == '-';
    if (!(mode == 's' || mode == 'v' || combine) || (combine && x0 == x1 && y0 == y1) ||
        (img->facts.flags & QVIM_FACT_REAL) || reference_path())
        return false;
    // What plain_rows::begin reads of the queue open_outline sets up: mode 'v' draws as 's'
    // with the caller's values.
    qvimbltq q;
    q.mode = mode == 'v' ? 's' : mode;
    q.flags = QVIMBLTQ_ALLPIXIES;
    queue_constants(q.constants, values, img);
    plain_rows rows;
    if (!rows.begin(img, q)) return false;
    direct_rows::queue_set_up(img, q.flags);
    // The ends and the interior: different pixels in 'x', '+' and '-' (the ends differ).
    rows.entry()(&rows, x0, y0);
    line_steps s;
    if (line_near(img->window, 1, x0, y0, x1, y1, s) > 0)
        rows.walk(s.xmajor, s.a, s.b, s.sa, s.sb, s.err, s.m, s.M, s.thi - s.tlo + 1);
    rows.entry()(&rows, x1, y1);
    if (count) *count = static_cast<int>(std::min<int64_t>(rows.count(), INT32_MAX));
    status = QV_OK;
    return true;
}

void tail::line(int x0, int y0, int x1, int y1, const steps *check, int n)
{
    line_steps s;
    const int near = line_near(img_->window, reach() + 1, x0, y0, x1, y1, s);
    if (near < 0) return;
    if (near == 0) {
        skip(s.M - 1);
        return;
    }
    const bool xmajor = s.xmajor;
    const int64_t M = s.M, m = s.m, sa = s.sa, sb = s.sb, tlo = s.tlo, thi = s.thi;
    skip(tlo - 1);
    int64_t err = s.err, a = s.a, b = s.b;
    const qvimbltqpointfunc fn = linefn();
    void *const ctx = linectx();
    // The steps tlo .. thi of the walk, each point handed to put(t, x, y).
    auto steps = [&](auto &&put) {
        for (int64_t t = tlo; t <= thi; ++t) {
            if (err >= 0) {
                b += sb;
                err += 2 * (m - M);
            } else {
                err += 2 * m;
            }
            a += sa;
            put(t, static_cast<int>(xmajor ? a : b), static_cast<int>(xmajor ? b : a));
        }
    };
    if (gather_ && q.radius <= 0 && q.dot <= 1 && !reference_) {
        // A thin outline in 'x', '+' or '-': the steps kept, those outside the ranges (where
        // the caller gives them) as walks.
        walk_checked(xmajor, a, b, sa, sb, err, m, M, tlo, thi, check, n >= 0 && ranges_apply() ? n : -1);
        return;
    }
    if (!gather_ && direct_lines()) {
        plain_.walk(xmajor, a, b, sa, sb, err, m, M, thi - tlo + 1);
        return;
    }
    if (spans_.active() && q.dot <= 1) {
        // A thick outline as spans: the points straight to them, counted at once where every
        // disc lies whole in the window.
        const int64_t a1 = s.a + sa * (thi - tlo + 1);
        const int64_t b1 = s.b0 + sb * (floordiv(static_cast<__int128>(s.e0) + static_cast<__int128>(2 * m) * (thi - 1),
                                                 2 * static_cast<__int128>(M)) + 1);
        const int64_t ax = std::min(a + sa, a1), ay = std::max(a + sa, a1);
        const int64_t bx = std::min(b, b1), by = std::max(b, b1);
        const bool whole = xmajor ? spans_.inside(ax, bx, ay, by) : spans_.inside(bx, ax, by, ay);
        if (whole) {
            spans_.walk_whole(xmajor, a, b, err, static_cast<int>(sa), static_cast<int>(sb), 2 * m, 2 * (m - M),
                              thi - tlo + 1);
            return;
        }
        steps([&](int64_t, int x, int y) { spans_.disc(x, y); });
        return;
    }
    steps([&](int64_t, int x, int y) { fn(ctx, x, y); });
    skip(M - 1 - thi);
}

}  // namespace qv::draw
