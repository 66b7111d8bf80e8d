// The point queue: single points are window-tested, stored as window-relative
// entries of the current batch and handed to the image's block transfer a
// batch at a time, double-buffered so that the image may complete one batch
// while the next one fills. Only points the image reports as handled count.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "image/image_record.hpp"
#include "image/point_queue.hpp"
#include "primitives/integer_roots.hpp"
#include "qv_bits.h"
#include "qv_converter.h"
#include "qv_memory.h"
#include "qv_point_queue.h"

namespace qv::pointqueue {
namespace {

inline qvimbltq *Q(void *p) { return static_cast<qvimbltq *>(p); }

// Adds n points to the handled count, which stops at INT_MAX: a thick disc along a long
// curve can paint more pixels than an int counts.
inline void add_handled(qvimbltq *q, i64 n)
{
    q->handled = static_cast<int32_t>(std::min<i64>(i64{q->handled} + n, INT32_MAX));
}

// ---- No-op entries ------------------------------------------------------------

void nop(void *, int, int) {}
void nopv(void *, int, int, const uint32_t *) {}
void nopvf(void *, int, int, const double *) {}

void all_nop(qvimbltq *q)
{
    q->pointvabs = nopv;
    q->pointvaoi = nopv;
    q->pointvfabs = nopvf;
    q->pointvfaoi = nopvf;
    q->pointabs_base = q->pointaoi_base = nop;
    q->pointabs_nodot = q->pointaoi_nodot = nop;
    q->pointabs = q->pointaoi = nop;
}

// ---- Window tests -----------------------------------------------------------------

// Window-relative position of an image-coordinate point; false outside.
inline bool inside_abs(const qvimbltq *q, int x, int y, int &wx, int &wy)
{
    const qvxywind &w = q->target->window;
    if (x < w.nw.x || x >= w.se.x || y < w.nw.y || y >= w.se.y) return false;
    wx = x - w.nw.x;
    wy = y - w.nw.y;
    return true;
}
inline bool inside_aoi(const qvimbltq *q, int x, int y)
{
    return x >= 0 && x < q->width && y >= 0 && y < q->height;
}

// ---- Counting (mode 0) ------------------------------------------------------------

void pointabs_0(void *p, int x, int y)
{
    int wx, wy;
    if (inside_abs(Q(p), x, y, wx, wy)) add_handled(Q(p), 1);
}
void pointaoi_0(void *p, int x, int y)
{
    if (inside_aoi(Q(p), x, y)) add_handled(Q(p), 1);
}
void pointvabs_0(void *p, int x, int y, const uint32_t *) { pointabs_0(p, x, y); }
void pointvaoi_0(void *p, int x, int y, const uint32_t *) { pointaoi_0(p, x, y); }
void pointvfabs_0(void *p, int x, int y, const double *) { pointabs_0(p, x, y); }
void pointvfaoi_0(void *p, int x, int y, const double *) { pointaoi_0(p, x, y); }

// ---- Batches ------------------------------------------------------------------------

inline size_t value_width(const qvimbltq *q) { return (q->flags & QVIMBLTQ_DOUBLES) ? 8 : 4; }

int op_of(int mode)
{
    switch (mode) {
    case 's': case 'v': return QVIM_BXT_WRITE;
    case '+': return QVIM_BXT_ADD;
    case '-': return QVIM_BXT_SUB;
    case 'x': return QVIM_BXT_XOR;
    case 'R': return QVIM_BXT_READ;
    default: return QVIM_BXT_EXCHANGE;  // 'W' and 'b'
    }
}

// Waits for the batch in flight; in 'R' and 'b' its values (the target's
// pixels) go to the source at the write position.
void wait_inflight(qvimbltq *q)
{
    if (q->inflight == 0) return;
    qvimbltqbatch &b = q->batch[q->current ^ 1];
    qvimage *t = q->target;
    t->bxtw(t, 0, b.values, b.points);
    if ((q->mode == 'R' || q->mode == 'b') && q->src) {
        qvimage *s = q->src;
        const unsigned es = static_cast<unsigned>(s->facts.elemsize);
        const u32 n = static_cast<u32>(q->inflight);
        npfbyte_pack(q->srcline, b.values, es, static_cast<unsigned>(q->srcpixies) * n, es, value_width(q));
        s->iorite(s, QVIM_IO_SCRATCH, q->srcline, n, q->writex, q->writey);
        qvimnewcoordxscan(s, &q->writex, &q->writey, n);
    }
    q->inflight = 0;
}

// n points' worth of the constants (up to four, the other pixies zero).
template <typename V>
void fill_constants(V *dst, const V *constants, int vp, u32 n)
{
    if (vp == 1) {
        std::fill_n(dst, n, constants[0]);
        return;
    }
    V one[32] = {};
    for (int k = 0; k < vp && k < 4; ++k) one[k] = constants[k];
    const size_t bytes = static_cast<size_t>(vp) * sizeof(V);
    for (u32 i = 0; i < n; ++i) std::memcpy(dst + size_t{i} * static_cast<size_t>(vp), one, bytes);
}

// Hands the current batch to the target.
[[gnu::noinline]] void flush(qvimbltq *q)
{
    u32 n = q->queued;
    if (n == 0 || q->mode == 0 || q->mode == 'c') return;
    qvimbltqbatch &b = q->batch[q->current];
    const int vp = q->valuepixies;
    const size_t vw = value_width(q);
    switch (q->mode) {
    case 's': case '+': case '-': case 'x':
        // The constants again for every batch: a transfer adjusts its value
        // array in place.
        if (vw == 8) fill_constants(static_cast<double *>(b.values), q->dconstants, vp, n);
        else fill_constants(static_cast<u32 *>(b.values), q->constants, vp, n);
        break;
    case 'W': case 'b': {
        qvimage *s = q->src;
        const unsigned es = static_cast<unsigned>(s->facts.elemsize);
        const u32 got = s->ioread(s, QVIM_IO_SCRATCH, q->srcline, n, q->readx, q->ready);
        // Points beyond the pixels the source delivered are not drawn.
        n = std::min(n, got);
        std::memset(b.values, 0, size_t{n} * static_cast<size_t>(vp) * vw);
        npfbyte_pack(b.values, q->srcline, es, static_cast<unsigned>(q->srcpixies) * n, vw, es);
        qvimnewcoordxscan(s, &q->readx, &q->ready, n);
        break;
    }
    default: break;
    }
    wait_inflight(q);
    int r = 0;
    if (n) {
        qvimage *t = q->target;
        r = t->bxta(t, 0x880, b.values, b.points, n, op_of(q->mode));
    }
    // Only the points the image reports as handled count as drawn.
    add_handled(q, std::clamp<int>(r, 0, static_cast<int>(n)));
    q->current ^= 1;
    q->queued = 0;
    q->inflight = static_cast<int32_t>(n);
}

inline void store(qvimbltq *q, int wx, int wy)
{
    int32_t *e = q->batch[q->current].points + size_t{q->queued} * 3;
    e[0] = wx;
    e[1] = wy;
    if (++q->queued == q->batchsize) flush(q);
}

// The window-relative run x0 <= x < x1 of row wy, left to right: the same
// entries, in the same order and with the same batch boundaries, as storing
// its points one at a time.
void store_run(qvimbltq *q, int x0, int x1, int wy)
{
    while (x0 < x1) {
        const u32 k = std::min(q->batchsize - q->queued, static_cast<u32>(x1 - x0));
        int32_t *e = q->batch[q->current].points + size_t{q->queued} * 3;
        for (u32 i = 0; i < k; ++i, e += 3) {
            e[0] = x0 + static_cast<int>(i);
            e[1] = wy;
        }
        x0 += static_cast<int>(k);
        q->queued += k;
        if (q->queued == q->batchsize) flush(q);
    }
}

// ---- Storing ------------------------------------------------------------------------

void pointabs_s(void *p, int x, int y)
{
    int wx, wy;
    if (inside_abs(Q(p), x, y, wx, wy)) store(Q(p), wx, wy);
}
void pointaoi_s(void *p, int x, int y)
{
    if (inside_aoi(Q(p), x, y)) store(Q(p), x, y);
}

// Value entries of the other modes: the values are not used.
void pointvabs_dotabs(void *p, int x, int y, const uint32_t *) { Q(p)->pointabs(p, x, y); }
void pointvaoi_dotaoi(void *p, int x, int y, const uint32_t *) { Q(p)->pointaoi(p, x, y); }
void pointvfabs_dotabs(void *p, int x, int y, const double *) { Q(p)->pointabs(p, x, y); }
void pointvfaoi_dotaoi(void *p, int x, int y, const double *) { Q(p)->pointaoi(p, x, y); }

// ---- Storing with values ('v') ----------------------------------------------------------

template <typename V>
inline void store_values(qvimbltq *q, int wx, int wy, const V *values)
{
    const size_t vp = static_cast<size_t>(q->valuepixies);
    V *slot = static_cast<V *>(q->batch[q->current].values) + size_t{q->queued} * vp;
    for (size_t k = 0; k < vp; ++k) slot[k] = values ? values[k] : V{};
    store(q, wx, wy);
}

// uint32 values standing for the target's real range.
inline void store_scaled(qvimbltq *q, int wx, int wy, const uint32_t *values)
{
    double d[32];
    const float range = q->target->data.place.maximum - q->target->data.use.minimum;
    for (int k = 0; k < q->valuepixies && k < 32; ++k)
        d[k] = (values ? values[k] : 0u) / 4294967295.0 * range + q->target->data.use.minimum;
    store_values<double>(q, wx, wy, d);
}

void pointvabs_v(void *p, int x, int y, const uint32_t *v)
{
    int wx, wy;
    if (inside_abs(Q(p), x, y, wx, wy)) store_values<u32>(Q(p), wx, wy, v);
}
void pointvaoi_v(void *p, int x, int y, const uint32_t *v)
{
    if (inside_aoi(Q(p), x, y)) store_values<u32>(Q(p), x, y, v);
}
void pointvfabs_v(void *p, int x, int y, const double *v)
{
    int wx, wy;
    if (inside_abs(Q(p), x, y, wx, wy)) store_values<double>(Q(p), wx, wy, v);
}
void pointvfaoi_v(void *p, int x, int y, const double *v)
{
    if (inside_aoi(Q(p), x, y)) store_values<double>(Q(p), x, y, v);
}
void pointvffabs_v(void *p, int x, int y, const uint32_t *v)
{
    int wx, wy;
    if (inside_abs(Q(p), x, y, wx, wy)) store_scaled(Q(p), wx, wy, v);
}
void pointvffaoi_v(void *p, int x, int y, const uint32_t *v)
{
    if (inside_aoi(Q(p), x, y)) store_scaled(Q(p), x, y, v);
}

// ---- Coordinates ('c') ----------------------------------------------------------------

inline void put_coords(qvimbltq *q, int wx, int wy)
{
    qvimage *s = q->src;
    u32 pair[2] = {static_cast<u32>(wx), static_cast<u32>(wy)};
    const u32 m = s->iorite(s, QVIM_IO_SCRATCH, pair, 1, q->writex, q->writey);
    qvimnewcoordxscan(s, &q->writex, &q->writey, 1);
    if (m == 1) add_handled(q, 1);
}
void pointabs_c(void *p, int x, int y)
{
    int wx, wy;
    if (inside_abs(Q(p), x, y, wx, wy)) put_coords(Q(p), wx, wy);
}
void pointaoi_c(void *p, int x, int y)
{
    if (inside_aoi(Q(p), x, y)) put_coords(Q(p), x, y);
}
void pointvabs_c(void *p, int x, int y, const uint32_t *) { Q(p)->pointabs(p, x, y); }
void pointvaoi_c(void *p, int x, int y, const uint32_t *) { Q(p)->pointaoi(p, x, y); }
void pointvfabs_c(void *p, int x, int y, const double *) { Q(p)->pointabs(p, x, y); }
void pointvfaoi_c(void *p, int x, int y, const double *) { Q(p)->pointaoi(p, x, y); }

// ---- Thickness and dot spacing ----------------------------------------------------------

// One disc rule for both coordinate systems: offsets with i*i + j*j <= limit
// and |i|, |j| <= radius, row by row (i), each row left to right (j). Row i
// holds the run -h(i) <= j <= h(i). Every base action drops the points outside
// the window, so only the disc's rows and columns within the window are
// walked (disc_rows), each row's run found at once: the cost follows the
// window's rows, however thick the disc. Storing and counting take the clipped
// run at once; any other base action gets each point.
template <bool Abs>
void thick(void *p, int x, int y)
{
    qvimbltq *q = Q(p);
    const i64 r = q->radius;
    const i64 limit = disc_limit(q->radius, q->limit);
    qvimbltqpointfunc base = Abs ? q->pointabs_base : q->pointaoi_base;
    const bool stores = base == (Abs ? pointabs_s : pointaoi_s);
    const bool counts = base == (Abs ? pointabs_0 : pointaoi_0);
    // The window in the entry's coordinates.
    i64 wx0 = 0, wy0 = 0, wx1 = q->width, wy1 = q->height;
    if constexpr (Abs) {
        const qvxywind &w = q->target->window;
        wx0 = w.nw.x;
        wy0 = w.nw.y;
        wx1 = w.se.x;
        wy1 = w.se.y;
    }
    disc_rows(x, y, r, limit, wx0, wy0, wx1, wy1, [&](i64 py, i64 a, i64 b) {
        if (counts) add_handled(q, b - a);
        else if (stores) store_run(q, static_cast<int>(a - wx0), static_cast<int>(b - wx0), static_cast<int>(py - wy0));
        else
            for (i64 px = a; px < b; ++px) base(p, static_cast<int>(px), static_cast<int>(py));
    });
}

template <bool Abs>
void space(void *p, int x, int y)
{
    qvimbltq *q = Q(p);
    if (--q->dotcount > 0) return;
    q->dotcount = q->dot;
    (Abs ? q->pointabs_nodot : q->pointaoi_nodot)(p, x, y);
}

// The batches and the source line live in one allocation (one request and
// one release per drawing; most drawings are short), held by the first
// batch's value pointer.
void release(qvimbltq *q)
{
    qvfreep(&q->batch[0].values);
    q->batch[0].points = nullptr;
    q->batch[1].values = nullptr;
    q->batch[1].points = nullptr;
    q->srcline = nullptr;
}

// Each part of the allocation starts on a 64-byte boundary.
constexpr size_t part(size_t bytes) { return (bytes + 63) & ~size_t{63}; }

bool allocate(qvimbltq *q, u32 batch, size_t valuebytes, size_t srcbpp)
{
    const size_t vb = part(size_t{batch} * valuebytes), pb = part(size_t{batch} * 12);
    const size_t sb = srcbpp ? part(size_t{batch} * srcbpp) : 0;
    auto *base = static_cast<unsigned char *>(qvmalloc(2 * (vb + pb) + sb));
    if (!base) return false;
    q->batch[0].values = base;
    q->batch[1].values = base + vb;
    q->batch[0].points = reinterpret_cast<int32_t *>(base + 2 * vb);
    q->batch[1].points = reinterpret_cast<int32_t *>(base + 2 * vb + pb);
    q->srcline = sb ? base + 2 * (vb + pb) : nullptr;
    return true;
}

// The entries of the modes that store with the queue's constants ('s', '+', '-', 'x', 'R',
// 'W', 'b'), without thickness or dot spacing.
void storing_entries(qvimbltq *q)
{
    q->pointabs_base = q->pointabs_nodot = q->pointabs = pointabs_s;
    q->pointaoi_base = q->pointaoi_nodot = q->pointaoi = pointaoi_s;
    q->pointvabs = pointvabs_dotabs;
    q->pointvaoi = pointvaoi_dotaoi;
    q->pointvfabs = pointvfabs_dotabs;
    q->pointvfaoi = pointvfaoi_dotaoi;
}

bool valid_mode(int mode)
{
    return mode == 's' || mode == '+' || mode == '-' || mode == 'x' || mode == 'v' || mode == 'R' || mode == 'W' ||
           mode == 'b';
}

}  // namespace

void set_to_constants(qvimbltq *q)
{
    if (!q || q->mode != 'v' || !q->target || !q->batch[0].values) return;
    // What opening in 's' would leave: the same batches, constants and target; no source.
    q->mode = 's';
    q->src = nullptr;
    q->srcpixies = 0;
    storing_entries(q);
}

}  // namespace qv::pointqueue

using namespace qv;
namespace pq = qv::pointqueue;

QV_EXPORT int qvimbltq_init(qvimbltq *q, qvimage *img, int mode, const uint32_t *values, const double *dvalues,
                            qvimage *src, uint32_t flags, uint32_t start)
{
    if (!q) return QV_EARG;
    std::memset(q, 0, sizeof *q);
    pq::all_nop(q);
    if (!img) return QV_EARG;
    q->target = img;
    q->mode = mode;
    q->flags = flags;
    q->dot = q->dotcount = 1;
    const bool dbl = (flags & QVIMBLTQ_DOUBLES) != 0;

    if (mode == 0) {
        q->pointvabs = pq::pointvabs_0;
        q->pointvaoi = pq::pointvaoi_0;
        q->pointvfabs = pq::pointvfabs_0;
        q->pointvfaoi = pq::pointvfaoi_0;
        q->pointabs_base = q->pointabs_nodot = q->pointabs = pq::pointabs_0;
        q->pointaoi_base = q->pointaoi_nodot = q->pointaoi = pq::pointaoi_0;
        q->width = static_cast<int32_t>(width_of(img));
        q->height = static_cast<int32_t>(height_of(img));
        return QV_OK;
    }

    if (mode == 'c') {
        if (!src || qvimtypemap(static_cast<u32>(src->data.pixtype)) != QVIM_UINT32 || src->data.pixies < 2)
            return QV_EARG;
        q->src = src;
        src->ioset(src, QVIM_SCAN_WRAP, static_cast<u32>(src->data.pixtype), 3);
        i64 w = width_of(src);
        if (w <= 0) w = 1;
        q->writex = static_cast<int32_t>(start % w);
        q->writey = static_cast<int32_t>(start / w);
        q->pointabs_base = q->pointabs_nodot = q->pointabs = pq::pointabs_c;
        q->pointaoi_base = q->pointaoi_nodot = q->pointaoi = pq::pointaoi_c;
        if (dbl) {
            q->pointvfabs = pq::pointvfabs_c;
            q->pointvfaoi = pq::pointvfaoi_c;
        } else {
            q->pointvabs = pq::pointvabs_c;
            q->pointvaoi = pq::pointvaoi_c;
        }
        q->width = static_cast<int32_t>(width_of(img));
        q->height = static_cast<int32_t>(height_of(img));
        return QV_OK;
    }

    if (!pq::valid_mode(mode)) return QV_EARG;
    if ((mode == 'W' || mode == 'b') && !src) return QV_EARG;
    const int p = img->data.pixies;
    if (p < 1 || p > 32) return QV_EPIXIES;
    if ((flags & QVIMBLTQ_ALLPIXIES) && src && src->data.pixies != p) return QV_EARG;

    // Batch size: the image's points per transfer, at least 128, and one
    // batch's values and entries within 16 KB.
    const size_t w = dbl ? 8 : 4;
    u32 batch = std::max<u32>(img->aeiou(img, QVIM_Q_BATCH, 0, 0, nullptr), 128);
    batch = std::min<u32>(batch, static_cast<u32>(16384 / (static_cast<size_t>(p) * w + 12)));
    const size_t srcbpp = src ? static_cast<size_t>(std::max(src->facts.pixsize, 1)) : 0;
    while (!pq::allocate(q, batch, static_cast<size_t>(p) * w, srcbpp)) {
        batch /= 2;
        if (batch < 8) return QV_ENOMEM;
    }
    q->batchsize = batch;

    // Constants for up to four pixies (the others are zero).
    const int nc = std::min(p, 4);
    if (values)
        for (int k = 0; k < nc; ++k) q->constants[k] = values[k];
    if (dvalues)
        for (int k = 0; k < nc; ++k) q->dconstants[k] = dvalues[k];
    if (dbl && values) {
        const float range = img->data.place.maximum - img->data.use.minimum;
        for (int k = 0; k < nc; ++k) q->dconstants[k] = values[k] / 4294967295.0 * range + img->data.use.minimum;
    }

    q->src = src;
    const bool all = (flags & QVIMBLTQ_ALLPIXIES) != 0;
    q->valuepixies = all ? p : 1;
    const u32 mask = all ? all_pixies(p) : 1;
    const u32 code = dbl ? QVIM_DOUBLE : (QVIM_DT_LOW | QVIM_UINT32);
    int r = img->bxts(img, 0, code, mask);
    if (r < 0) {
        // The image cannot take the value type itself: a converter view that
        // shares its coordinates and window takes the values instead.
        qvimage_converter(&q->conv, img, nullptr, 1, 0, 0, 0);
        q->target = &q->conv;
        r = q->conv.bxts(&q->conv, 0, code, mask);
        if (r < 0) {
            pq::release(q);
            q->target = img;
            return r;
        }
    }
    if (src) {
        q->srcpixies = all ? src->data.pixies : 1;
        src->ioset(src, QVIM_SCAN_WRAP, static_cast<u32>(src->data.pixtype), all ? all_pixies(src->data.pixies) : 1);
    }

    if (mode == 'v') {
        if (dbl) {
            q->pointvabs = pq::pointvffabs_v;
            q->pointvaoi = pq::pointvffaoi_v;
            q->pointvfabs = pq::pointvfabs_v;
            q->pointvfaoi = pq::pointvfaoi_v;
        } else {
            q->pointvabs = pq::pointvabs_v;
            q->pointvaoi = pq::pointvaoi_v;
        }
    } else {
        pq::storing_entries(q);
    }
    q->width = static_cast<int32_t>(width_of(q->target));
    q->height = static_cast<int32_t>(height_of(q->target));
    return QV_OK;
}

QV_EXPORT void qvimbltq_optioninit(qvimbltq *q, int dot, int thick)
{
    if (!q) return;
    if (thick > 1) {
        // (thick / 2)^2 rounded: r^2 for an even thickness, r^2 + r for an odd one. Past
        // the int32 range the field holds which of the two (see disc_limit).
        const i64 r = thick / 2, limit = r * r + (thick % 2 ? r : 0);
        q->radius = static_cast<int32_t>(r);
        q->limit = limit <= INT32_MAX ? static_cast<int32_t>(limit) : thick % 2 ? -2 : -1;
        q->pointabs_nodot = q->pointabs = pq::thick<true>;
        q->pointaoi_nodot = q->pointaoi = pq::thick<false>;
    }
    if (dot > 1) {
        q->dot = q->dotcount = dot;
        q->pointabs = pq::space<true>;
        q->pointaoi = pq::space<false>;
    }
}

QV_EXPORT void qvimbltq_dotinit(qvimbltq *q, int n)
{
    if (!q) return;
    if (n < 1) n = 1;
    q->dot = q->dotcount = n;
    q->pointabs = pq::space<true>;
    q->pointaoi = pq::space<false>;
}

QV_EXPORT int qvimbltq_done(qvimbltq *q)
{
    if (!q) return 0;
    if (q->mode != 0 && q->target) {
        pq::wait_inflight(q);
        pq::flush(q);
        pq::wait_inflight(q);
        pq::release(q);
    }
    pq::all_nop(q);
    return q->handled;
}
