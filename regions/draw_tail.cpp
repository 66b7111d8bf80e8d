// The drawing tail: queue set-up with padded values, end and line entries, clipped lines,
// and the gathered pixels of the modes that change each pixel once.
#include "regions/draw_tail.hpp"

#include <algorithm>
#include <iterator>

#include "primitives/integer_roots.hpp"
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

void pad_values(uint32_t (&out)[kMaxPixies], const uint32_t *values, const qvimage *img)
{
    for (auto &v : out) v = 0;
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

void tail::options(int dot, int thick)
{
    // Mode 'v' sets each point to the values sent with it; the end and line entries send
    // none, so there the queue is opened again in mode 's' with the caller's values (the
    // constants it holds), which sets each point to them. Nothing has been queued yet.
    if (q.mode == 'v' && q.target) {
        const uint32_t flags = q.flags;
        uint32_t v[kMaxPixies] = {};
        std::copy(std::begin(q.constants), std::end(q.constants), v);
        qvimbltq_done(&q);
        qvimbltq_init(&q, img_, 's', v, nullptr, nullptr, flags, 0);
    }
    qvimbltq_optioninit(&q, dot, thick);
}

void tail::each_pixel_once()
{
    gather_ = q.mode == 'x' || q.mode == '+' || q.mode == '-';
    if (gather_) pixels_.begin();
}

int tail::done()
{
    if (gather_) {
        if (!pixels_.ok()) {
            qvimbltq_done(&q);
            return QV_ENOMEM;
        }
        // The base entry sets, adds, subtracts or exclusive-ors one pixel, without disc or
        // dot spacing.
        pixels_.each(q.pointabs_base, &q);
    }
    const int handled = qvimbltq_done(&q);
    if (count) *count = handled;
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
    const qvxywind &w = img_->window;
    if (q.radius > 0) {
        disc_rows(x, y, q.radius, disc_limit(q.radius, q.limit), w.nw.x, w.nw.y, w.se.x, w.se.y,
                  [&](int64_t py, int64_t a, int64_t b) {
                      pixels_.add(static_cast<int32_t>(py), static_cast<int32_t>(a), static_cast<int32_t>(b));
                  });
    } else if (x >= w.nw.x && x < w.se.x && y >= w.nw.y && y < w.se.y) {
        pixels_.add(y, x, x + 1);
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
void tail::line(int x0, int y0, int x1, int y1)
{
    const int64_t ddx = static_cast<int64_t>(x1) - x0, ddy = static_cast<int64_t>(y1) - y0;
    const int64_t dx = ddx < 0 ? -ddx : ddx, dy = ddy < 0 ? -ddy : ddy;
    const bool xmajor = dx > dy;
    const int64_t M = xmajor ? dx : dy, m = xmajor ? dy : dx;
    if (M < 2) return;  // no interior points
    const int64_t sa = (xmajor ? ddx : ddy) < 0 ? -1 : 1, sb = (xmajor ? ddy : ddx) < 0 ? -1 : 1;
    const int64_t a0 = xmajor ? x0 : y0, b0 = xmajor ? y0 : x0;
    const int64_t e0 = 2 * m - M + 1;
    auto k_at = [&](int64_t t) -> int64_t {
        if (t <= 0) return 0;
        return floordiv(static_cast<__int128>(e0) + static_cast<__int128>(2 * m) * (t - 1), 2 * static_cast<__int128>(M)) + 1;
    };
    // The window widened by the disc's reach and one pixel, along each axis.
    const int64_t pad = reach() + 1;
    const qvxywind &w = img_->window;
    const int64_t lox = int64_t{w.nw.x} - pad, hix = int64_t{w.se.x} - 1 + pad;
    const int64_t loy = int64_t{w.nw.y} - pad, hiy = int64_t{w.se.y} - 1 + pad;
    const int64_t loa = xmajor ? lox : loy, hia = xmajor ? hix : hiy;
    const int64_t lob = xmajor ? loy : lox, hib = xmajor ? hiy : hix;
    int64_t tlo = 1, thi = M - 1;
    if (sa > 0) {
        tlo = std::max(tlo, loa - a0);
        thi = std::min(thi, hia - a0);
    } else {
        tlo = std::max(tlo, a0 - hia);
        thi = std::min(thi, a0 - loa);
    }
    // Minor steps allowed, then the steps t whose k(t) lies there (k is nondecreasing).
    const int64_t kmin = sb > 0 ? lob - b0 : b0 - hib, kmax = sb > 0 ? hib - b0 : b0 - lob;
    if (tlo <= thi) {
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
    if (tlo > thi) {
        skip(M - 1);
        return;
    }
    skip(tlo - 1);
    int64_t k = k_at(tlo - 1);
    int64_t err = static_cast<int64_t>(static_cast<__int128>(e0) + static_cast<__int128>(2 * m) * (tlo - 1) -
                                       static_cast<__int128>(2 * M) * k);  // in [2m - 2M, 2m)
    int64_t a = a0 + sa * (tlo - 1), b = b0 + sb * k;
    const qvimbltqpointfunc fn = linefn();
    void *const ctx = linectx();
    for (int64_t t = tlo; t <= thi; ++t) {
        if (err >= 0) {
            b += sb;
            err += 2 * (m - M);
        } else {
            err += 2 * m;
        }
        a += sa;
        if (xmajor) fn(ctx, static_cast<int>(a), static_cast<int>(b));
        else fn(ctx, static_cast<int>(b), static_cast<int>(a));
    }
    skip(M - 1 - thi);
}

}  // namespace qv::draw
