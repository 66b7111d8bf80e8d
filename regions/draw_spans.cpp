// Thick outlines as row spans: stretches of an outline turned into the spans of their union
// of discs, the spans of a call merged, and spans written straight into a memory image.
#include "regions/draw_spans.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include <immintrin.h>

#include "regions/draw_rows.hpp"
#include "primitives/integer_roots.hpp"
#include "primitives/target_clones.hpp"
#include "qv_status.h"

namespace qv::draw {

bool span_builder::begin(int64_t radius, int64_t limit, int64_t x0, int64_t y0, int64_t x1, int64_t y1, rows_fn fn,
                         void *ctx)
{
    // Every end found stays within the window widened by two radii: int32 throughout.
    constexpr int64_t kMaxRadius = 65535;
    if (radius < 1 || radius > kMaxRadius || x0 - 2 * radius - 1 < INT32_MIN || x1 + 2 * radius + 1 > INT32_MAX ||
        y0 - 2 * radius - 1 < INT32_MIN || y1 + 2 * radius + 1 > INT32_MAX)
        return false;
    r_ = radius;
    limit_ = limit;
    wx0_ = x0;
    wy0_ = y0;
    wx1_ = x1;
    wy1_ = y1;
    nx0_ = x0 - radius;
    ny0_ = y0 - radius;
    nx1_ = x1 - 1 + radius;
    ny1_ = y1 - 1 + radius;
    fn_ = fn;
    ctx_ = ctx;
    n_ = 0;
    carry_ = false;
    cached_ = static_cast<int>(std::min<int64_t>(radius, kCached) + 1);
    for (int d = 0; d < cached_; ++d) h_[d] = static_cast<int32_t>(std::min<int64_t>(radius, floor_sqrt(limit - int64_t{d} * d)));
    // A whole disc's pixels, needed only where one fits in the window.
    area_ = 0;
    if (2 * radius + 1 <= x1 - x0 && 2 * radius + 1 <= y1 - y0)
        for (int64_t d = -radius; d <= radius; ++d) area_ += 2 * half_width(d < 0 ? -d : d) + 1;
    return true;
}

void span_builder::walk(bool xmajor, int64_t a, int64_t b, int64_t err, int sa, int sb, int64_t m2, int64_t m2m,
                        int64_t n)
{
    int64_t i = 0;
    // The first point as any other (it may start a stretch or turn one back); the others are
    // neighbours of the one before.
    auto step = [&] {
        if (err >= 0) {
            b += sb;
            err += m2m;
        } else {
            err += m2;
        }
        a += sa;
    };
    while (i < n) {
        step();
        ++i;
        xmajor ? disc(static_cast<int>(a), static_cast<int>(b)) : disc(static_cast<int>(b), static_cast<int>(a));
        if (n_) break;
    }
    if (xmajor) {
        while (i < n) {
            if (err >= 0) {
                // A new row: the same way as the stretch's rows go, and room for it.
                if (n_ == kRows || (dir_ != 0 && dir_ != sb)) {
                    // (disc() compares with the last point, which this loop keeps apart.)
                    lastx_ = static_cast<int>(a);
                    lasty_ = static_cast<int>(b);
                    step();
                    ++i;
                    disc(static_cast<int>(a), static_cast<int>(b));
                    continue;
                }
                b += sb;
                err += m2m;
                a += sa;
                ++i;
                dir_ = sb;
                lo_[n_] = hi_[n_] = static_cast<int32_t>(a);
                ++n_;
                // Rows begun here: along each a goes one way, so its run is from its first
                // point to its last. Each step may begin a row, so the steps up to the room
                // left go with no branch on the error: the slot after the last row always
                // holds the next point, the start of a row begun there.
                int32_t *first = sa > 0 ? lo_ : hi_, *last = sa > 0 ? hi_ : lo_;
                const int64_t k = std::min<int64_t>(n - i, kRows - n_);
                int cnt = n_;
                first[cnt] = static_cast<int32_t>(a + sa);
                for (int64_t j = 0; j < k; ++j) {
                    const int c = err >= 0;
                    err += c ? m2m : m2;
                    b += c ? sb : 0;
                    a += sa;
                    cnt += c;
                    last[cnt - 1] = static_cast<int32_t>(a);
                    first[cnt] = static_cast<int32_t>(a + sa);
                }
                n_ = cnt;
                i += k;
                continue;
            }
            // Along the row.
            err += m2;
            a += sa;
            ++i;
            int32_t &lo = lo_[n_ - 1], &hi = hi_[n_ - 1];
            lo = std::min(lo, static_cast<int32_t>(a));
            hi = std::max(hi, static_cast<int32_t>(a));
        }
        lastx_ = static_cast<int>(a);
        lasty_ = static_cast<int>(b);
    } else {
        while (i < n) {
            if (n_ == kRows || (dir_ != 0 && dir_ != sa)) {
                lastx_ = static_cast<int>(b);
                lasty_ = static_cast<int>(a);
                step();
                ++i;
                disc(static_cast<int>(b), static_cast<int>(a));
                continue;
            }
            dir_ = sa;
            // Every step a new row.
            const int64_t k = std::min<int64_t>(n - i, kRows - n_);
            for (int64_t j = 0; j < k; ++j) {
                if (err >= 0) {
                    b += sb;
                    err += m2m;
                } else {
                    err += m2;
                }
                lo_[n_ + j] = hi_[n_ + j] = static_cast<int32_t>(b);
            }
            n_ += static_cast<int>(k);
            a += sa * k;
            i += k;
        }
        lastx_ = static_cast<int>(b);
        lasty_ = static_cast<int>(a);
    }
}

int64_t span_builder::half_width(int64_t d) const
{
    if (d < cached_) return h_[d];
    return std::min<int64_t>(r_, floor_sqrt(limit_ - d * d));
}

int64_t span_builder::clipped_slow(int x, int y) const
{
    int64_t n = 0;
    const int64_t first = std::max(-r_, wy0_ - y), last = std::min(r_, wy1_ - 1 - y);
    for (int64_t i = first; i <= last; ++i) {
        const int64_t h = half_width(i < 0 ? -i : i);
        const int64_t a = std::max<int64_t>(x - h, wx0_), b = std::min<int64_t>(x + h + 1, wx1_);
        if (a < b) n += b - a;
    }
    return n;
}

namespace {

// l[i] = min(l[i], lo[i] - h) and r[i] = max(r[i], hi[i] + h) over k rows: the ends a row
// offset gives, on every row at once.
QV_AVX2_CLONES void widen_left(int32_t *__restrict l, const int32_t *__restrict lo, int k, int32_t h)
{
    for (int i = 0; i < k; ++i) {
        const int32_t a = lo[i] - h;
        l[i] = a < l[i] ? a : l[i];
    }
}

QV_AVX2_CLONES void widen_right(int32_t *__restrict r, const int32_t *__restrict hi, int k, int32_t h)
{
    for (int i = 0; i < k; ++i) {
        const int32_t b = hi[i] + h;
        r[i] = b > r[i] ? b : r[i];
    }
}

}  // namespace

// The stretch's rows run from ybase to ybase + n - 1 (turned to that order when it went up).
// The stretch's n rows turned top-down: their first row, and in [top, bottom] the window rows
// their union may touch, less those a roll of this stretch handed over already.
int64_t span_builder::rows_down(int n, int64_t &top, int64_t &bottom)
{
    int64_t ybase = y0_;
    if (dir_ < 0) {
        std::reverse(lo_, lo_ + n);
        std::reverse(hi_, hi_ + n);
        ybase = int64_t{y0_} - (n - 1);
    }
    top = std::max(wy0_, ybase - r_);
    bottom = std::min(wy1_ - 1, ybase + n - 1 + r_);
    if (carry_) {
        if (dir_ > 0) top = std::max(top, lim_);
        else bottom = std::min(bottom, lim_);
    }
    return ybase;
}

void span_builder::flush()
{
    const int n = n_;
    n_ = 0;
    int64_t top, bottom;
    const int64_t ybase = rows_down(n, top, bottom);
    carry_ = false;
    emit(n, ybase, top, bottom);
}

// A stretch that fills the rows held and goes on the same way: the rows of its union that
// no row to come can reach are handed over, and the last 2 r rows of runs (all that the
// rows of the union still open take) are kept as the stretch's first rows. The union of a
// long stretch is so handed over a row once, in its order.
bool span_builder::roll()
{
    const int keep = static_cast<int>(2 * r_);
    if (2 * r_ + 1 > kRows / 2) return false;
    const int n = n_;
    int64_t top, bottom;
    const int64_t ybase = rows_down(n, top, bottom);
    if (dir_ > 0) {
        // Rows from ybase + n - r on take rows to come.
        lim_ = ybase + n - r_;
        bottom = std::min(bottom, lim_ - 1);
        emit(n, ybase, top, bottom);
        std::memmove(lo_, lo_ + (n - keep), sizeof lo_[0] * static_cast<size_t>(keep));
        std::memmove(hi_, hi_ + (n - keep), sizeof hi_[0] * static_cast<size_t>(keep));
        y0_ = static_cast<int>(ybase + n - keep);
    } else {
        // Rows up to ybase + r - 1 take rows to come.
        lim_ = ybase + r_ - 1;
        top = std::max(top, lim_ + 1);
        emit(n, ybase, top, bottom);
        std::reverse(lo_, lo_ + keep);
        std::reverse(hi_, hi_ + keep);
        y0_ = static_cast<int>(ybase + keep - 1);
    }
    n_ = keep;
    carry_ = true;
    return true;
}

// The rows top .. bottom of the union of the n runs of rows ybase .. ybase + n - 1. A row Y
// of the union takes, from each stretch row Y + d within the disc's reach, that row's run
// widened by h(|d|): a row offset d at a time over all rows at once.
void span_builder::emit(int n, int64_t ybase, int64_t top, int64_t bottom)
{
    // Where the runs' starts never fall as the rows go down (a line going right), a run d > 0
    // rows below starts no further left than the row's own, and its h(|d|) is no wider than
    // h(0): only the rows above and the row itself can give the left end; likewise for the
    // other side and for the ends.
    bool lo_up = true, lo_down = true, hi_up = true, hi_down = true;
    for (int j = 1; j < n; ++j) {
        lo_up = lo_up && lo_[j] >= lo_[j - 1];
        lo_down = lo_down && lo_[j] <= lo_[j - 1];
        hi_up = hi_up && hi_[j] >= hi_[j - 1];
        hi_down = hi_down && hi_[j] <= hi_[j - 1];
    }
    for (int64_t c0 = top; c0 <= bottom; c0 += kRows) {
        const int64_t c1 = std::min(bottom, c0 + kRows - 1);
        const int m = static_cast<int>(c1 - c0 + 1);
        // The stretch's own rows take their run widened by h(0) first; the others start empty.
        const int64_t ia = std::max(c0, ybase), ib = std::min(c1, ybase + n - 1);
        if (ia <= ib) {
            std::fill(left_, left_ + (ia - c0), INT32_MAX);
            std::fill(right_, right_ + (ia - c0), INT32_MIN);
            std::fill(left_ + (ib + 1 - c0), left_ + m, INT32_MAX);
            std::fill(right_ + (ib + 1 - c0), right_ + m, INT32_MIN);
            const int32_t h = h_[0];
            const int32_t *lo = lo_ + (ia - ybase), *hi = hi_ + (ia - ybase);
            int32_t *l = left_ + (ia - c0), *r = right_ + (ia - c0);
            for (int64_t i = 0; i <= ib - ia; ++i) {
                l[i] = lo[i] - h;
                r[i] = hi[i] + h;
            }
        } else {
            std::fill(left_, left_ + m, INT32_MAX);
            std::fill(right_, right_ + m, INT32_MIN);
        }
        const int64_t dlo = std::max(-r_, ybase - c1), dhi = std::min(r_, ybase + n - 1 - c0);
        for (int64_t d = dlo; d <= dhi; ++d) {
            if (d == 0) continue;
            const int32_t h = static_cast<int32_t>(half_width(d < 0 ? -d : d));
            const int64_t ya = std::max(c0, ybase - d), yb = std::min(c1, ybase + n - 1 - d);
            // The rows outside the stretch still take every row offset.
            const int64_t la = (d < 0 && lo_down) ? std::max(ya, ybase + n) : ya;
            const int64_t lb = (d > 0 && lo_up) ? std::min(yb, ybase - 1) : yb;
            const int64_t ra = (d < 0 && hi_up) ? std::max(ya, ybase + n) : ya;
            const int64_t rb = (d > 0 && hi_down) ? std::min(yb, ybase - 1) : yb;
            // (Either range may be empty: no row, and no place taken in the arrays.)
            if (la <= lb) widen_left(left_ + (la - c0), lo_ + (la + d - ybase), static_cast<int>(lb - la + 1), h);
            if (ra <= rb) widen_right(right_ + (ra - c0), hi_ + (ra + d - ybase), static_cast<int>(rb - ra + 1), h);
        }
        // Cut to the window: x0 >= x1 on a row it misses.
        const int32_t wx0 = static_cast<int32_t>(wx0_), wx1 = static_cast<int32_t>(wx1_);
        for (int i = 0; i < m; ++i) {
            left_[i] = std::max(left_[i], wx0);
            right_[i] = right_[i] < wx1 ? right_[i] + 1 : wx1;
        }
        fn_(ctx_, static_cast<int32_t>(c0), m, left_, right_);
    }
}

void span_list::add(int32_t y, int32_t x0, int32_t x1)
{
    if (!ok_) return;
    // Those held are sorted and merged once their number has doubled, before the new span is
    // placed: it is then compared with the last of the merged spans (placed after a merge it
    // had already been found out of order for, it would pass for sorted and count twice).
    if (s_.size() >= merge_at_ && !sorted_) {
        merge();
        if (!ok_) return;
    }
    if (!s_.empty()) {
        span &last = s_.back();
        if (last.y == y && x0 <= last.x1 && last.x0 <= x1) {
            // Overlapping or touching the last span of its row: one span.
            const bool leftwards = x0 < last.x0;
            last.x0 = std::min(last.x0, x0);
            last.x1 = std::max(last.x1, x1);
            // A span widened leftwards may now reach the one before it in its run.
            if (leftwards && s_.size() - 1 > run0_) {
                const span &before = s_[s_.size() - 2];
                if (before.y == y && before.x1 >= last.x0) {
                    sorted_ = false;
                    tangled_ = true;
                }
            }
            return;
        }
        if (y < last.y || (y == last.y && x0 <= last.x1)) new_run();
    }
    if (s_.empty()) ymin_ = ymax_ = y;
    ymin_ = std::min(ymin_, y);
    ymax_ = std::max(ymax_, y);
    if (!s_.push(span{y, x0, x1})) ok_ = false;
}

void span_list::add_rows(int32_t y, int m, const int32_t *x0, const int32_t *x1)
{
    int i = 0;
    while (i < m && x0[i] >= x1[i]) ++i;
    if (i == m) return;
    add(y + i, x0[i], x1[i]);
    if (!ok_) return;
    if (s_.back().y != y + i) {
        for (++i; i < m; ++i)
            if (x0[i] < x1[i]) add(y + i, x0[i], x1[i]);
        return;
    }
    // The rest follow in order below the one just added: straight on, the room made first.
    const int64_t need = s_.size() + (m - i - 1);
    if (need > room_) {
        const int64_t room = std::max(need, 2 * s_.size());
        if (!s_.reserve(room)) {
            ok_ = false;
            return;
        }
        room_ = room;
    }
    span *o = s_.data();
    int64_t k = s_.size();
    for (++i; i < m; ++i)
        if (x0[i] < x1[i]) o[k++] = span{y + i, x0[i], x1[i]};
    s_.resize(k);
    ymax_ = std::max(ymax_, o[k - 1].y);
}

// A few sorted runs merged as they are: the least head each time, joined to the last span
// kept where they overlap or touch.
void span_list::merge_runs()
{
    const int64_t n = s_.size();
    if (!out_.reserve(n)) {
        ok_ = false;
        return;
    }
    // Two runs at a time, side by side (a box's sides, the halves of a curve), a pass over
    // the spans for each halving of their number; each pass's runs joined where spans of a
    // row overlap or touch.
    int runs = runs_ + 1;
    int64_t b[kRuns + 2];
    b[0] = 0;
    for (int j = 1; j < runs; ++j) b[j] = run_at_[j - 1];
    b[runs] = n;
    span *src = s_.data(), *dst = out_.data();
    const auto before = [](const span &p, const span &q) { return p.y < q.y || (p.y == q.y && p.x0 < q.x0); };
    while (runs > 1) {
        int64_t m = 0;
        int made = 0;
        for (int r = 0; r < runs; r += 2) {
            const int64_t base = m;
            const auto keep = [&](const span &v) {
                if (m > base && dst[m - 1].y == v.y && v.x0 <= dst[m - 1].x1)
                    dst[m - 1].x1 = std::max(dst[m - 1].x1, v.x1);
                else dst[m++] = v;
            };
            int64_t i = b[r];
            const int64_t e0 = b[r + 1];
            if (r + 1 < runs) {
                int64_t j = b[r + 1];
                const int64_t e1 = b[r + 2];
                while (i < e0 && j < e1) keep(before(src[j], src[i]) ? src[j++] : src[i++]);
                while (j < e1) keep(src[j++]);
            }
            while (i < e0) keep(src[i++]);
            b[++made] = m;
        }
        runs = made;
        std::swap(src, dst);
    }
    if (src != s_.data()) std::copy(src, src + b[1], s_.data());
    s_.resize(b[1]);
}

// The spans sorted and merged: a few runs as they are, others grouped by row.
void span_list::merge()
{
    if (!tangled_) {
        merge_runs();
    } else {
        merge_rows();
    }
    sorted_ = true;
    tangled_ = false;
    runs_ = 0;
    run0_ = 0;
    merge_at_ = std::max<int64_t>(4096, 2 * s_.size());
}

// Spans grouped by row (a count of each row of the rows they cover, then each span placed),
// each row's few spans sorted by start, then merged where they overlap or touch: time and
// memory follow the spans and the rows they cover.
void span_list::merge_rows()
{
    const int64_t n = s_.size();
    const int64_t rows = int64_t{ymax_} - ymin_ + 1;
    pod_list<int64_t> &at = at_;
    pod_list<span> &out = out_;
    if (!at.reserve(rows + 1) || !out.reserve(n)) {
        ok_ = false;
        return;
    }
    at.resize(rows + 1);
    std::fill(at.data(), at.data() + rows + 1, int64_t{0});
    const span *s = s_.data();
    for (int64_t i = 0; i < n; ++i) ++at[s[i].y - ymin_ + 1];
    for (int64_t r = 1; r <= rows; ++r) at[r] += at[r - 1];
    out.resize(n);
    span *o = out.data();
    for (int64_t i = 0; i < n; ++i) o[at[s[i].y - ymin_]++] = s[i];
    // at[r] is now the end of row r's group (the start of row r + 1's).
    int64_t k = 0, from = 0;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t to = at[r];
        span *g = o + from;
        const int64_t m = to - from;
        if (m > 24) {
            std::sort(g, g + m, [](const span &p, const span &q) { return p.x0 < q.x0; });
        } else {
            for (int64_t i = 1; i < m; ++i) {
                const span v = g[i];
                int64_t j = i;
                for (; j > 0 && g[j - 1].x0 > v.x0; --j) g[j] = g[j - 1];
                g[j] = v;
            }
        }
        for (int64_t i = from; i < to; ++i) {
            if (k > 0 && o[k - 1].y == o[i].y && o[i].x0 <= o[k - 1].x1) o[k - 1].x1 = std::max(o[k - 1].x1, o[i].x1);
            else o[k++] = o[i];
        }
        from = to;
    }
    std::copy(o, o + k, s_.data());
    s_.resize(k);
}

void span_list::settle()
{
    if (!sorted_) merge();
}

void span_list::each_span(span_fn fn, void *ctx) const
{
    for (int64_t i = 0; i < s_.size(); ++i) fn(ctx, s_[i].y, s_[i].x0, s_[i].x1);
}

int64_t span_list::pixels() const
{
    int64_t n = 0;
    for (int64_t i = 0; i < s_.size(); ++i) n += int64_t{s_[i].x1} - s_[i].x0;
    return n;
}

bool row_bits::begin(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    // A row of at most 2^16 pixels (8 KB), a table of at most 2^20 rows.
    if (x1 - x0 > (int64_t{1} << 16) || y1 - y0 > (int64_t{1} << 20) || x1 <= x0 || y1 <= y0) return false;
    x0_ = x0;
    y0_ = y0;
    words_ = (x1 - x0 + 63) / 64;
    rows_ = y1 - y0;
    return true;
}

void row_bits::add(int32_t y, int32_t x0, int32_t x1) { add_rows(y, 1, &x0, &x1); }

void row_bits::add_rows(int32_t y0, int m, const int32_t *xs, const int32_t *xe)
{
    for (int i = 0; i < m && ok_; ++i)
        if (xs[i] < xe[i]) add_one(y0 + i, xs[i], xe[i]);
}

inline void row_bits::add_one(int32_t y, int32_t x0, int32_t x1)
{
    if (row_at_.empty()) {
        if (!row_at_.reserve(rows_)) {
            ok_ = false;
            return;
        }
        row_at_.resize(rows_);
        std::fill(row_at_.data(), row_at_.data() + rows_, 0);
    }
    const int64_t r = int64_t{y} - y0_;
    int32_t &at = row_at_[r];
    if (at == 0) {
        const int64_t first = bits_.size();
        // Room doubled when full: each row's bits placed once, the words moved a few times.
        if (first + words_ > room_) {
            const int64_t room = std::max(first + words_, 2 * first);
            if (first + words_ >= INT32_MAX || !bits_.reserve(room)) {
                ok_ = false;
                return;
            }
            room_ = room;
        }
        if (!touched_.push(static_cast<int32_t>(r))) {
            ok_ = false;
            return;
        }
        bits_.resize(first + words_);
        std::fill(bits_.data() + first, bits_.data() + first + words_, uint64_t{0});
        at = static_cast<int32_t>(first + 1);
    }
    uint64_t *row = bits_.data() + (at - 1);
    const int64_t a = int64_t{x0} - x0_, b = int64_t{x1} - x0_;  // bits a <= i < b
    const int64_t wa = a >> 6, wb = (b - 1) >> 6;
    const uint64_t ma = ~uint64_t{0} << (a & 63), mb = ~uint64_t{0} >> (63 - ((b - 1) & 63));
    if (wa == wb) {
        row[wa] |= ma & mb;
        return;
    }
    row[wa] |= ma;
    for (int64_t k = wa + 1; k < wb; ++k) row[k] = ~uint64_t{0};
    row[wb] |= mb;
}

int64_t row_bits::each_span(span_fn fn, void *ctx) const
{
    int64_t n = 0;
    for (int64_t t = 0; t < touched_.size(); ++t) {
        const int64_t r = touched_[t];
        const uint64_t *row = bits_.data() + (row_at_[r] - 1);
        const int32_t y = static_cast<int32_t>(y0_ + r);
        int64_t start = -1;  // the run being followed
        for (int64_t k = 0; k < words_; ++k) {
            uint64_t w = row[k];
            if (start < 0 && w == 0) continue;
            if (start >= 0 && w == ~uint64_t{0}) continue;
            // Runs begin where a clear bit is followed by a set one and end the other way.
            int64_t i = 0;
            while (i < 64) {
                if (start < 0) {
                    const uint64_t rest = w >> i;
                    if (rest == 0) break;
                    i += __builtin_ctzll(rest);
                    start = k * 64 + i;
                } else {
                    const uint64_t rest = ~w >> i;
                    if (rest == 0) break;
                    i += __builtin_ctzll(rest);
                    const int64_t end = k * 64 + i;
                    fn(ctx, y, static_cast<int32_t>(x0_ + start), static_cast<int32_t>(x0_ + end));
                    n += end - start;
                    start = -1;
                }
            }
        }
        if (start >= 0) {
            const int64_t end = words_ * 64;
            fn(ctx, y, static_cast<int32_t>(x0_ + start), static_cast<int32_t>(x0_ + end));
            n += end - start;
        }
    }
    return n;
}

int64_t row_bits::write_to(row_writer &w) const
{
    if (!w.bytewise()) return each_span(row_writer::sink, &w);
    int64_t n = 0;
    for (int64_t t = 0; t < touched_.size(); ++t) {
        const int64_t r = touched_[t];
        const uint64_t *row = bits_.data() + (row_at_[r] - 1);
        const int32_t y = static_cast<int32_t>(y0_ + r);
        for (int64_t k = 0; k < words_; ++k) {
            uint64_t v = row[k];
            if (v == 0) continue;
            n += __builtin_popcountll(v);
            const int64_t x = x0_ + 64 * k;
            if (x + 64 <= w.right()) {
                w.write_word(y, static_cast<int32_t>(x), v);
                continue;
            }
            // The window ends within the word: its runs, each a span.
            while (v != 0) {
                const int a = __builtin_ctzll(v);
                const uint64_t rest = ~(v >> a);
                const int len = rest == 0 ? 64 - a : __builtin_ctzll(rest);
                w.write(y, static_cast<int32_t>(x + a), static_cast<int32_t>(x + a + len));
                v = a + len >= 64 ? 0 : v & (~uint64_t{0} << (a + len));
            }
        }
    }
    return n;
}

namespace {

// n bytes set to v, without a call for the short and middling runs of an outline's rows.
inline void fill_bytes(unsigned char *p, unsigned char v, int64_t n)
{
    if (n >= 16) {
        if (n > 256) {
            std::memset(p, v, static_cast<size_t>(n));
            return;
        }
        const __m128i w = _mm_set1_epi8(static_cast<char>(v));
        for (int64_t i = 0; i + 16 < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), w);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + n - 16), w);
        return;
    }
    const uint64_t w = 0x0101010101010101ull * v;
    if (n >= 8) {
        std::memcpy(p, &w, 8);
        std::memcpy(p + n - 8, &w, 8);
    } else if (n >= 4) {
        const uint32_t u = static_cast<uint32_t>(w);
        std::memcpy(p, &u, 4);
        std::memcpy(p + n - 4, &u, 4);
    } else {
        for (int64_t i = 0; i < n; ++i) p[i] = v;
    }
}

// n bytes exclusive-ored with v (Add false) or with v added (Add true): 16 at a time, then 8,
// then one at a time, no byte loaded where one was just stored (a load overlapping a store
// still under way waits for it).
template <bool Add>
inline void change_bytes(unsigned char *p, unsigned char v, int64_t n)
{
    const auto op = [](__m128i a, __m128i b) { return Add ? _mm_add_epi8(a, b) : _mm_xor_si128(a, b); };
    const __m128i w = _mm_set1_epi8(static_cast<char>(v));
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i *q = reinterpret_cast<__m128i *>(p + i);
        _mm_storeu_si128(q, op(_mm_loadu_si128(q), w));
    }
    if (i + 8 <= n) {
        __m128i *q = reinterpret_cast<__m128i *>(p + i);
        _mm_storel_epi64(q, op(_mm_loadl_epi64(q), w));
        i += 8;
    }
    for (; i < n; ++i) p[i] = static_cast<unsigned char>(Add ? p[i] + v : p[i] ^ v);
}

// How a span's bytes change: set, an exclusive-or, an addition or each pixie's table.
enum { kFill = 0, kXor = 1, kAdd = 2, kTable = 3 };

}  // namespace

bool row_writer::open(qvimage *img, int mode, const uint32_t (&constants)[4], uint32_t flags)
{
    direct_rows rows;
    if (!rows.open(img) || rows.ps > 256) return false;
    direct_rows::answer a;
    if (!direct_rows::learn(img, mode, constants, flags, a)) return false;
    row0_ = rows.base;
    pitch_ = rows.pitch;
    ps_ = rows.ps;
    wx0_ = rows.x0;
    wy0_ = rows.y0;
    wx1_ = static_cast<int32_t>(int64_t{rows.x0} + rows.w);
    mode_ = mode;
    if (mode == 's') {
        std::memcpy(value_, a.bytes, static_cast<size_t>(ps_));
        kind_ = kFill;
        return true;
    }
    std::memcpy(value_, a.value, sizeof a.value);
    kind_ = a.kind == direct_rows::kXor ? kXor : a.kind == direct_rows::kAdd ? kAdd : kTable;
    // Each pixie's table, where it is needed (pixels of several pixies go by their tables).
    if (kind_ == kTable || ps_ > 1)
        for (int k = 0; k < ps_; ++k)
            for (int i = 0; i < 256; ++i) lut_[k][i] = a.bytes[i * ps_ + k];
    return true;
}

void row_writer::write(int32_t y, int32_t x0, int32_t x1)
{
    unsigned char *at = row0_ + (int64_t{y} - wy0_) * pitch_ + (int64_t{x0} - wx0_) * ps_;
    const int64_t n = int64_t{x1} - x0;
    if (kind_ == kFill) {
        if (ps_ == 1) {
            fill_bytes(at, value_[0], n);
        } else {
            for (int64_t i = 0; i < n; ++i, at += ps_) std::memcpy(at, value_, static_cast<size_t>(ps_));
        }
        return;
    }
    const int64_t bytes = n * ps_;
    if (ps_ == 1) {
        const unsigned char v = value_[0];
        if (kind_ == kXor) change_bytes<false>(at, v, bytes);
        else if (kind_ == kAdd) change_bytes<true>(at, v, bytes);
        else
            for (int64_t i = 0; i < bytes; ++i) at[i] = lut_[0][at[i]];
        return;
    }
    for (int64_t i = 0; i < bytes; ++i) at[i] = lut_[i % ps_][at[i]];
}

void row_writer::write_rows(int32_t y, int m, const int32_t *x0, const int32_t *x1)
{
    if (kind_ == kFill && ps_ == 1) {
        unsigned char *row = row0_ + (int64_t{y} - wy0_) * pitch_ - wx0_;
        const unsigned char v = value_[0];
        for (int i = 0; i < m; ++i, row += pitch_)
            if (x0[i] < x1[i]) fill_bytes(row + x0[i], v, int64_t{x1[i]} - x0[i]);
        return;
    }
    for (int i = 0; i < m; ++i)
        if (x0[i] < x1[i]) write(y + i, x0[i], x1[i]);
}

void row_writer::write_list(const span_list &l)
{
    const span_list::span *s = l.spans();
    const int64_t n = l.size();
    if (ps_ == 1 && kind_ == kXor) {
        // Each span's bytes are read: those of a few spans on are asked for ahead.
        constexpr int64_t kAhead = 16;
        const unsigned char v = value_[0];
        const auto at = [&](const span_list::span &t) {
            return row0_ + ((int64_t{t.y} - wy0_) * pitch_ + (int64_t{t.x0} - wx0_));
        };
        for (int64_t i = 0; i < n; ++i) {
            if (i + kAhead < n) __builtin_prefetch(at(s[i + kAhead]), 1);
            change_bytes<false>(at(s[i]), v, int64_t{s[i].x1} - s[i].x0);
        }
        return;
    }
    for (int64_t i = 0; i < n; ++i) write(s[i].y, s[i].x0, s[i].x1);
}

bool row_writer::bytewise() const { return ps_ == 1 && (kind_ == kXor || kind_ == kAdd); }

void row_writer::write_word(int32_t y, int32_t x, uint64_t bits)
{
    unsigned char *at = row0_ + (int64_t{y} - wy0_) * pitch_ + (int64_t{x} - wx0_);
    const __m128i w = _mm_set1_epi8(static_cast<char>(value_[0]));
    // Each 16 bits spread to 16 bytes, 0xFF where set: each of the two bytes repeated eight
    // times, a bit of each picked.
    const __m128i pick = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    constexpr uint64_t kEach = 0x0101010101010101ull;
    for (int k = 0; k < 4; ++k, bits >>= 16) {
        const uint64_t b = bits & 0xFFFFu;
        if (b == 0) continue;
        const __m128i spread = _mm_set_epi64x(static_cast<long long>((b >> 8) * kEach), static_cast<long long>((b & 0xFF) * kEach));
        const __m128i m = _mm_cmpeq_epi8(_mm_and_si128(spread, pick), pick);
        __m128i *q = reinterpret_cast<__m128i *>(at + 16 * k);
        const __m128i old = _mm_loadu_si128(q), add = _mm_and_si128(w, m);
        _mm_storeu_si128(q, kind_ == kXor ? _mm_xor_si128(old, add) : _mm_add_epi8(old, add));
    }
}

}  // namespace qv::draw

namespace qv::draw {

bool thick_spans::begin(qvimbltq &q, qvimage *img)
{
    on_ = false;
    const int mode = q.mode;
    if (q.radius <= 0 || !(mode == 0 || mode == 's' || mode == 'x' || mode == '+' || mode == '-')) return false;
    img_ = img;
    mode_ = mode;
    counts_ = mode == 0 || mode == 's';
    builds_ = mode != 0;
    sum_ = 0;
    // 's' writes each stretch as it comes, so only where the rows can be written.
    if (mode == 's' && !writer_.open(img, 's', q.constants, q.flags)) return false;
    const qvxywind &w = img->window;
    rows_fn fn = mode == 's' ? row_writer::sink_rows : to_list;
    void *ctx = mode == 's' ? static_cast<void *>(&writer_) : static_cast<void *>(&list_);
    // The modes that change each pixel once, written straight: the pixels as bits.
    bits_may_ = bits_on_ = false;
    if (mode != 0 && mode != 's' && writer_.open(img, mode, q.constants, q.flags) &&
        bits_.begin(w.nw.x, w.nw.y, w.se.x, w.se.y)) {
        bits_may_ = true;
        fn = to_union;
        ctx = this;
    }
    if (!build_.begin(q.radius, disc_limit(q.radius, q.limit), w.nw.x, w.nw.y, w.se.x, w.se.y, fn, ctx)) return false;
    on_ = true;
    return true;
}

void thick_spans::to_union(void *ctx, int32_t y, int m, const int32_t *x0, const int32_t *x1)
{
    auto *t = static_cast<thick_spans *>(ctx);
    if (!t->bits_on_ && t->list_.crowded()) {
        // Spans out of order: from here on as bits, those held so far first.
        t->list_.each_span(row_bits::sink, &t->bits_);
        t->list_.reset();
        t->bits_on_ = true;
    }
    if (!t->bits_on_) {
        t->list_.add_rows(y, m, x0, x1);
        return;
    }
    t->bits_.add_rows(y, m, x0, x1);
}

void thick_spans::pixel(int x, int y)
{
    const qvxywind &w = img_->window;
    if (x >= w.nw.x && x < w.se.x && y >= w.nw.y && y < w.se.y) {
        const int32_t x0 = x, x1 = x + 1;
        if (bits_may_) to_union(this, y, 1, &x0, &x1);
        else list_.add(y, x, x + 1);
    }
}

namespace {

struct to_queue {
    qvimbltq *q;
    static void span(void *ctx, int32_t y, int32_t x0, int32_t x1)
    {
        qvimbltq *q = static_cast<to_queue *>(ctx)->q;
        for (int32_t x = x0; x < x1; ++x) q->pointabs_base(q, x, y);
    }
};

}  // namespace

int thick_spans::end(qvimbltq &q, int *count)
{
    build_.finish();
    int64_t extra = 0;
    if (mode_ == 0 || mode_ == 's') {
        extra = sum_;
    } else if (bits_on_) {
        if (!bits_.ok() || !list_.ok()) {
            qvimbltq_done(&q);
            return QV_ENOMEM;
        }
        extra = bits_.write_to(writer_);
    } else {
        list_.settle();
        if (!list_.ok()) {
            qvimbltq_done(&q);
            return QV_ENOMEM;
        }
        if (writer_.open(img_, mode_, q.constants, q.flags)) {
            writer_.write_list(list_);
            extra = list_.pixels();
        } else {
            to_queue t{&q};
            list_.each_span(to_queue::span, &t);
        }
    }
    const int handled = qvimbltq_done(&q);
    if (count) *count = static_cast<int>(std::min<int64_t>(int64_t{handled} + extra, INT32_MAX));
    return QV_OK;
}

}  // namespace qv::draw
