// Scan-list conversion: every shape turned into sorted runs clipped to the
// window (row extremes for convex shapes, two outlines for rings, a parity
// rule on hit rows for other filled shapes, the complement for negative
// regions); seeded propagation over caller-supplied lines; pixel counts.
#include <algorithm>
#include <climits>

#include "ops/frame.hpp"
#include "qv_find_kernels.h"
#include "qv_region_grow.h"
#include "qv_region_ops.h"
#include "regions/region_internal.hpp"

using namespace qv::region;

namespace {

struct row_extremes {
    i32 minx, maxx;
    bool any;
};

// Row-extreme table over the window's rows, fed by an outline scan.
struct extreme_table {
    row_extremes *rows;
    i32 y0;
    i64 nrows;
    static void add(void *ctx, int x, int y)
    {
        auto *t = static_cast<extreme_table *>(ctx);
        const i64 r = i64{y} - t->y0;
        if (r < 0 || r >= t->nrows) return;
        row_extremes &e = t->rows[r];
        if (!e.any) {
            e = row_extremes{x, x, true};
            return;
        }
        e.minx = std::min(e.minx, x);
        e.maxx = std::max(e.maxx, x);
    }
};

// Appends the inclusive span [a, b] of row y, clipped to the window's columns.
bool push_clipped(runlist &out, i64 a, i64 b, i32 y, const qvxywind &w)
{
    a = std::max<i64>(a, w.nw.x);
    b = std::min<i64>(b, i64{w.se.x} - 1);
    if (b < a) return true;
    return out.push(static_cast<i32>(a), y, static_cast<i32>(b - a + 1));
}

bool fill_table(const qvimregion *shape, int inner, qv::block<row_extremes> &rows, i32 y0, i64 n)
{
    if (!rows.allocate(static_cast<size_t>(n), true)) return false;
    extreme_table t{rows.get(), y0, n};
    outline_rows(shape, inner, QVIRP_OWNSHAPE, row_range{y0, i64{y0} + n}, extreme_table::add, &t);
    return true;
}

int convex_method(const qvimregion *region, runlist &out)
{
    const qvxywind w = region->image.window;
    const i64 R = i64{w.se.y} - w.nw.y;
    if (R > kLimit) return QV_ERANGE;
    const i32 t = shape_of(region->regiontype);
    if (t == QVIMREGWIND) {
        if (!out.reserve(R)) return QV_ENOMEM;
        for (i32 y = w.nw.y; y < w.se.y; ++y)
            if (!push_clipped(out, w.nw.x, i64{w.se.x} - 1, y, w)) return QV_ENOMEM;
        return 0;
    }
    if (t == QVIMREGWINDOW) {
        const qvimregwindow s = region->shape.window;
        if (s.height <= 0 || s.width <= 0) return 0;
        const i64 y0 = std::max<i64>(region->origin.y, w.nw.y);
        const i64 y1 = std::min<i64>(i64{region->origin.y} + s.height, w.se.y);
        for (i64 y = y0; y < y1; ++y)
            if (!push_clipped(out, region->origin.x, i64{region->origin.x} + s.width - 1, static_cast<i32>(y), w))
                return QV_ENOMEM;
        return 0;
    }
    qvimregion copy;
    const qvimregion *shape = region;
    if (t == QVIMREGRECTANGLE || t == QVIMREGRECTANGLEF) {
        std::memcpy(&copy, region, sizeof copy);
        copy.allocsize = QVIMREG_MINSIZE;
        qvirp_xlaterecttopoly(&copy);
        shape = &copy;
    }
    const bool ring = t == QVIMREGANNULUS || t == QVIMREGFRAME || t == QVIMREGANNULUSF || t == QVIMREGFRAMEF;
    qv::block<row_extremes> outer, inner;
    if (R <= 0) return 0;
    if (!fill_table(shape, 0, outer, w.nw.y, R)) return QV_ENOMEM;
    if (!ring) {
        for (i64 r = 0; r < R; ++r) {
            const row_extremes e = outer[r];
            if (e.any && !push_clipped(out, e.minx, e.maxx, static_cast<i32>(w.nw.y + r), w)) return QV_ENOMEM;
        }
        return 0;
    }
    if (!fill_table(shape, 1, inner, w.nw.y, R)) return QV_ENOMEM;
    for (i64 r = 0; r < R; ++r) {
        const row_extremes a = outer[r], b = inner[r];
        const i32 y = static_cast<i32>(w.nw.y + r);
        bool ok = true;
        if (!a.any) {
            if (b.any) ok = push_clipped(out, b.minx, b.maxx, y, w);
        } else if (!b.any) {
            ok = push_clipped(out, a.minx, a.maxx, y, w);
        } else if (a.maxx < b.minx || b.maxx < a.minx) {
            const row_extremes &l = a.minx < b.minx ? a : b, &h = a.minx < b.minx ? b : a;
            if (i64{l.maxx} + 1 == h.minx) ok = push_clipped(out, l.minx, h.maxx, y, w);
            else ok = push_clipped(out, l.minx, l.maxx, y, w) && push_clipped(out, h.minx, h.maxx, y, w);
        } else {
            if (a.minx != b.minx) ok = push_clipped(out, std::min(a.minx, b.minx), i64{std::max(a.minx, b.minx)} - 1, y, w);
            if (ok && a.maxx != b.maxx)
                ok = push_clipped(out, i64{std::min(a.maxx, b.maxx)} + 1, std::max(a.maxx, b.maxx), y, w);
        }
        if (!ok) return QV_ENOMEM;
    }
    return 0;
}

// Outline points bucketed by row: one pass counts, a second stores the x
// values, so a filled shape costs two outline scans however tall it is.
struct row_buckets {
    i32 y0 = 0;
    i64 nrows = 0;
    qv::block<i64> start;  // nrows + 1 offsets
    qv::block<i32> xs;
    i64 *fill = nullptr;
    bool counting = true;
    static void add(void *ctx, int x, int y)
    {
        auto *b = static_cast<row_buckets *>(ctx);
        const i64 r = i64{y} - b->y0;
        if (r < 0 || r >= b->nrows) return;
        if (b->counting) ++b->start[r + 1];
        else b->xs[b->fill[r]++] = x;
    }
};

struct stretch {
    i32 a, b;
};

// Sorts the x values of one bucket. They come in outline order, as rising and
// falling stretches that can be millions of points long (a long thin outline
// runs along a row): falling stretches are turned round and neighbours merged
// pairwise through tmp (room for n values) until one is left, so the cost
// grows with n times the logarithm of the number of stretches. Short buckets
// are sorted directly.
void sort_bucket(i32 *xs, i64 n, i32 *tmp)
{
    if (n < 64 || !tmp) {
        std::sort(xs, xs + n);
        return;
    }
    for (i64 i = 0; i < n;) {
        i64 e = i + 1;
        while (e < n && xs[e] < xs[e - 1]) ++e;
        std::reverse(xs + i, xs + e);
        i = e;
    }
    i32 *src = xs, *dst = tmp;
    for (;;) {
        bool merged = false;
        for (i64 i = 0; i < n;) {
            i64 m = i + 1;
            while (m < n && src[m - 1] <= src[m]) ++m;
            i64 e = m;
            if (e < n) {
                ++e;
                while (e < n && src[e - 1] <= src[e]) ++e;
                merged = true;
            }
            std::merge(src + i, src + m, src + m, src + e, dst + i);
            i = e;
        }
        if (!merged) break;
        std::swap(src, dst);
    }
    if (src != xs) std::copy(src, src + n, xs);
}

// Stretches of consecutive hit columns of one bucket (sorted xs); false on a
// column hit twice.
bool stretches_of(const i32 *xs, i64 n, stretch *out, i64 *count)
{
    i64 k = 0;
    for (i64 i = 0; i < n; ++i) {
        if (i > 0 && xs[i] == xs[i - 1]) return false;
        if (k > 0 && i64{out[k - 1].b} + 1 == xs[i]) out[k - 1].b = xs[i];
        else out[k++] = stretch{xs[i], xs[i]};
    }
    *count = k;
    return true;
}

// Number of stretches of a neighbouring row (0, 1 or 2 meaning more) that
// meet the columns a - 1 .. b + 1.
int touching(const stretch *s, i64 n, const stretch &t)
{
    i64 lo = 0, hi = n;
    while (lo < hi) {
        const i64 mid = (lo + hi) / 2;
        if (i64{s[mid].b} < i64{t.a} - 1) lo = mid + 1; else hi = mid;
    }
    int c = 0;
    for (i64 i = lo; i < n && i64{s[i].a} <= i64{t.b} + 1 && c < 2; ++i) ++c;
    return c;
}

int filled_method(const qvimregion *region, runlist &out)
{
    int32_t box[4];
    int r = qvirp_regionbounds(region, box, QVIRP_OWNSHAPE);
    if (r < 0) return r;
    if (r == 0) return 0;
    if (i64{box[2]} - box[0] > kLimit || i64{box[3]} - box[1] > kLimit) return QV_ERANGE;
    const qvxywind w = region->image.window;
    const i64 r0 = std::max<i64>(box[1], w.nw.y), r1 = std::min<i64>(box[3], w.se.y);
    if (r1 <= r0) return 0;
    row_buckets b;
    b.y0 = static_cast<i32>(r0 - 1);
    b.nrows = r1 - r0 + 2;
    if (!b.start.allocate(static_cast<size_t>(b.nrows + 1), true)) return QV_ENOMEM;
    const row_range rows{b.y0, i64{b.y0} + b.nrows};
    outline_rows(region, 0, QVIRP_OWNSHAPE, rows, row_buckets::add, &b);
    for (i64 i = 0; i < b.nrows; ++i) b.start[i + 1] += b.start[i];
    const i64 total = b.start[b.nrows];
    qv::block<i64> fill;
    if (!fill.allocate(static_cast<size_t>(b.nrows))) return QV_ENOMEM;
    if (total > 0 && !b.xs.allocate(static_cast<size_t>(total))) return QV_ENOMEM;
    for (i64 i = 0; i < b.nrows; ++i) fill[i] = b.start[i];
    b.fill = fill.get();
    b.counting = false;
    outline_rows(region, 0, QVIRP_OWNSHAPE, rows, row_buckets::add, &b);
    // Stretches of every bucket row, in one array indexed like the points.
    qv::block<stretch> st;
    qv::block<i64> nst;
    if ((total > 0 && !st.allocate(static_cast<size_t>(total))) || !nst.allocate(static_cast<size_t>(b.nrows)))
        return QV_ENOMEM;
    i64 longest = 0;
    for (i64 i = 0; i < b.nrows; ++i) longest = std::max(longest, b.start[i + 1] - b.start[i]);
    qv::block<i32> tmp;
    if (longest >= 64 && !tmp.allocate(static_cast<size_t>(longest))) return QV_ENOMEM;
    for (i64 i = 0; i < b.nrows; ++i) {
        i32 *xs = b.xs.get() + b.start[i];
        const i64 n = b.start[i + 1] - b.start[i];
        sort_bucket(xs, n, tmp.get());
        if (!stretches_of(xs, n, st.get() + b.start[i], &nst[i])) return QV_ENOTOFFERED;
    }
    const i64 boxmax = i64{box[2]} - 1;
    for (i64 i = 1; i + 1 < b.nrows; ++i) {
        const stretch *cur = st.get() + b.start[i];
        const i64 n = nst[i];
        const i32 y = static_cast<i32>(b.y0 + i);
        if (n == 0) continue;
        if (n == 1) {
            if (!push_clipped(out, cur[0].a, cur[0].b, y, w)) return QV_ENOMEM;
            continue;
        }
        const stretch *up = st.get() + b.start[i - 1], *dn = st.get() + b.start[i + 1];
        bool inside = false;
        i64 runstart = cur[0].a;
        for (i64 k = 0; k < n; ++k) {
            if (touching(up, nst[i - 1], cur[k]) == 1 && touching(dn, nst[i + 1], cur[k]) == 1) inside = !inside;
            if (k + 1 == n) {
                if (!push_clipped(out, runstart, inside ? boxmax : cur[k].b, y, w)) return QV_ENOMEM;
            } else if (!inside) {
                if (!push_clipped(out, runstart, cur[k].b, y, w)) return QV_ENOMEM;
                runstart = cur[k + 1].a;
            }
        }
    }
    return 0;
}

// Filled shapes whose outline visits a pixel twice: the outline is shown in a
// box one pixel larger than the shape on every side, the outside is grown
// from the box corner, and the gaps between outside runs of each row are the
// shape's pixels. Paths are shown through the path-outline view of a private
// copy of the record moved into the box; other shapes have their outline
// drawn once into a private byte image of the box.
struct outline_marks {
    u8 *p;
    i64 x0, y0, w, h;
    static void add(void *ctx, int x, int y)
    {
        auto *m = static_cast<outline_marks *>(ctx);
        const i64 cx = x - m->x0, cy = y - m->y0;
        if (cx >= 0 && cy >= 0 && cx < m->w && cy < m->h) m->p[cy * m->w + cx] = 1;
    }
};

int outline_fill(qvabort *ab, const qvimregion *region, runlist &out)
{
    int32_t box[4];
    int r = qvirp_regionbounds(region, box, QVIRP_OWNSHAPE);
    if (r < 0) return r;
    if (r == 0) return 0;
    const i64 bw = i64{box[2]} - box[0] + 2, bh = i64{box[3]} - box[1] + 2;
    if (bw > kLimit || bh > kLimit || bw * bh > (i64{1} << 31)) return QV_ERANGE;
    qvimage shown;
    qv::block<u8> pixels;
    qv::block<unsigned char> copy;
    if (shape_of(region->regiontype) == QVIMREGPATH) {
        const size_t size = static_cast<size_t>(std::max<u64>(region->allocsize, QVIMREG_MINSIZE));
        if (!copy.allocate(size)) return QV_ENOMEM;
        std::memcpy(copy.get(), region, size);
        auto *c = reinterpret_cast<qvimregion *>(copy.get());
        c->regiontype = QVIMREGPATH;  // the shape itself; a complement is taken afterwards
        c->image.extent = c->image.window = qvxywind{{0, 0}, {static_cast<i32>(bw), static_cast<i32>(bh)}};
        c->origin.x = static_cast<i32>(c->origin.x + 1 - i64{box[0]});
        c->origin.y = static_cast<i32>(c->origin.y + 1 - i64{box[1]});
        r = qvimqvirprectacc2(&shown, c, QVIRP_OWNSHAPE);
    } else {
        if (!pixels.allocate(static_cast<size_t>(bw * bh), true)) return QV_ENOMEM;
        outline_marks m{pixels.get(), i64{box[0]} - 1, i64{box[1]} - 1, bw, bh};
        qvirp_xxboundaryscan(nullptr, region, outline_marks::add, &m, 0, QVIRP_OWNSHAPE);
        const qvxy dims{static_cast<i32>(bw), static_cast<i32>(bh)};
        r = qvimage_memory(&shown, pixels.get(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0);
    }
    if (r < 0) return r;
    const qvxy corner{0, 0};
    qvimregion *outside = nullptr;
    r = qvirp8_connectregionv(ab, &shown, &corner, QV_COND_NE, 0, &outside, 'e');
    if (r != 0) {
        qvirp_regionfree(&outside);
        return r;
    }
    const qvimregscan *o = runs(outside);
    const i64 n = run_count(outside);
    const qvxywind w = region->image.window;
    for (i64 i = 1; i < n; ++i) {
        const qvimregscan p = o[i - 1], q = o[i];
        const i64 y = i64{q.y} + box[1] - 1;
        if (p.y != q.y || q.y < 1 || y < w.nw.y || y >= w.se.y) continue;
        const i64 a = i64{p.x} + p.len + box[0] - 1, b = i64{q.x} + box[0] - 2;
        if (!push_clipped(out, a, b, static_cast<i32>(y), w)) {
            qvirp_regionfree(&outside);
            return QV_ENOMEM;
        }
    }
    qvirp_regionfree(&outside);
    return 0;
}

// The complement of a clipped, sorted, disjoint list inside the window.
template <typename Emit>
void complement_walk(const qvimregscan *rs, i64 n, const qvxywind &w, Emit &&emit)
{
    const i32 nx = w.nw.x, fx = w.se.x, fy = w.se.y;
    i64 cx = nx, cy = w.nw.y;
    auto rest_and_rows = [&](i64 upto) {
        if (cy >= upto) return;
        if (cx < fx) emit(cx, cy, fx - cx);
        for (i64 y = cy + 1; y < upto; ++y) emit(nx, y, i64{fx} - nx);
    };
    for (i64 i = 0; i < n; ++i) {
        const qvimregscan s = rs[i];
        if (s.len == 0) continue;
        if (s.y != cy) {
            rest_and_rows(s.y);
            cx = nx;
            cy = s.y;
        }
        if (s.x > cx) emit(cx, cy, s.x - cx);
        cx = i64{s.x} + s.len;
        if (cx >= fx) {
            cx = nx;
            cy = i64{s.y} + 1;
        }
    }
    rest_and_rows(fy);
}

int complement(runlist &pos, const qvxywind &w, runlist &out)
{
    i64 count = 0;
    complement_walk(pos.data(), pos.size(), w, [&](i64, i64, i64) { ++count; });
    if (count > 0 && !out.reserve(count)) return QV_ENOMEM;
    i64 k = 0;
    bool over = false;
    complement_walk(pos.data(), pos.size(), w, [&](i64 x, i64 y, i64 len) {
        if (k >= count) {
            over = true;
            return;
        }
        out.push(static_cast<i32>(x), static_cast<i32>(y), static_cast<i32>(len));
        ++k;
    });
    if (over || k != count) return QV_ESTATE;
    return 0;
}

}  // namespace

QV_EXPORT int qvirp_xlatetoscanlist(qvabort *ab, const qvimregion *region, qvimregion **out, int)
{
    QV_ABORT_START(ab);
    if (!out || *out || !region || qvimchkimage(&region->image) <= 0) return QV_EARG;
    const i32 type = region->regiontype;
    if (type == QVIMREGSCANLIST) return QV_EARG;
    const qvxywind w = region->image.window;
    if (type == QVIMREGSCANLISTB) {
        const i64 n = run_count(region);
        const size_t size = region->allocsize < QVIMREG_MINSIZE ? QVIMREG_MINSIZE : region->allocsize;
        auto *copy = static_cast<qvimregion *>(qvmallocz(size));
        if (!copy) return QV_ENOMEM;
        std::memcpy(copy, region, std::min<size_t>(size, QVIMREG_SCANSIZE(n) < QVIMREG_MINSIZE ? QVIMREG_MINSIZE
                                                                                                 : QVIMREG_SCANSIZE(n)));
        copy->allocsize = size;
        copy->shape.scanlist.N = static_cast<i32>(clip_runs(runs(copy), n, w));
        *out = copy;
        return 0;
    }
    if (!type_known_bits(type)) return QV_EARG;
    if (const int r = shape_check(region); r < 0) return r;
    const i32 t = shape_of(type);
    runlist list;
    int r;
    switch (t) {
    case QVIMREGWIND: case QVIMREGELLIPSE: case QVIMREGRECTANGLE: case QVIMREGPOLYGONX: case QVIMREGANNULUS:
    case QVIMREGFRAME: case QVIMREGWINDOW: case QVIMREGELLIPSEF: case QVIMREGRECTANGLEF: case QVIMREGANNULUSF:
    case QVIMREGFRAMEF:
        r = convex_method(region, list);
        break;
    case QVIMREGPATH:
        // Traced outlines (blob boundaries, walks) run along one-pixel parts
        // and touch themselves diagonally, where crossing parity is not
        // reliable: a path is filled from its outside.
        r = outline_fill(ab, region, list);
        if (r > 0) return r;
        break;
    case QVIMREGPOLYGON: case QVIMREGANNULUSARC: case QVIMREGANNULUSARCF: case QVIMREGLENSRECT:
        r = filled_method(region, list);
        if (r == QV_ENOTOFFERED) {
            list.resize(0);
            r = outline_fill(ab, region, list);
            if (r > 0) return r;
        }
        break;
    default:
        return QV_EARG;
    }
    if (r < 0) return r;
    const qvimregscan *rs = list.data();
    i64 n = list.size();
    runlist comp;
    if (is_negative(type)) {
        r = complement(list, w, comp);
        if (r < 0) return r;
        rs = comp.data();
        n = comp.size();
    }
    if (n > INT_MAX) return QV_ERANGE;
    qvimregion *res = new_scanlist(&region->image, region, QVIMREGSCANLIST, rs, n);
    if (!res) return QV_ENOMEM;
    *out = res;
    return 0;
}

QV_EXPORT int qvirp_regionarea(const qvimregion *region, int32_t *area)
{
    if (!region || qvimchkimage(&region->image) <= 0) return QV_EARG;
    if (!area) return 0;  // nothing asked, nothing done
    i64 sum = 0;
    if (region->regiontype == QVIMREGWIND) {
        const qvxywind w = region->image.window;
        sum = (i64{w.se.x} - w.nw.x) * (i64{w.se.y} - w.nw.y);
    } else {
        const qvimregion *list;
        qvimregion *tmp;
        int r = as_scanlist(nullptr, region, &list, &tmp);
        if (r < 0) return r;
        const i64 n = run_count(list);
        const qvimregscan *rs = runs(list);
        for (i64 i = 0; i < n; ++i)
            if (rs[i].len > 0) sum += rs[i].len;
        qvirp_regionfree(&tmp);
    }
    if (sum > INT_MAX) return QV_ERANGE;
    *area = static_cast<i32>(sum);
    return 0;
}

// ---- Propagation ---------------------------------------------------------------

namespace {

bool meets(int idx, u32 v, u32 value, const u8 *map)
{
    switch (idx) {
    case QV_FINDIX_GE: return v >= value;
    case QV_FINDIX_LT: return v < value;
    case QV_FINDIX_GT: return v > value;
    case QV_FINDIX_LE: return v <= value;
    case QV_FINDIX_EQ: return v == value;
    case QV_FINDIX_NE: return v != value;
    case QV_FINDIX_MAP1: return (map[v] & value & 0xFF) != 0;
    default: return (map[v] & value & 0xFF) == 0;
    }
}

}  // namespace

QV_EXPORT int qvirp_xxpropagtoscan2(qvabort *ab, uint32_t pixtype, const qvxywind *wind, const qvxy *seed,
                                    const void *map, uint32_t value, int cond, int mode, qvirplinefunc fn,
                                    void *user, qvimregion **out)
{
    if (!wind || !seed || !fn || !out || *out) return QV_EARG;
    if (map) cond = QV_COND_MAP1;
    qvip8findfunc up, dn, upc;
    int r = qvip8selectfindfunc(static_cast<int>(pixtype), cond, 0, &up, &dn);
    if (r < 0) return r;
    r = qvip8selectfindfunc(static_cast<int>(pixtype), cond, 1, &upc, nullptr);
    if (r < 0) return r;
    const int idx = qvip8mapcond(cond, 0);
    if (qvimchkwind(wind) <= 0 || qvimchkxyi(wind, seed) <= 0) return QV_EARG;
    const i64 W = i64{wind->se.x} - wind->nw.x, H = i64{wind->se.y} - wind->nw.y;
    if (W * H > (i64{1} << 30)) return QV_ERANGE;
    const size_t es = pixtype == QVIM_UINT16 ? 2 : 1;
    // Cell bits: 1 member, 2 reached, 4 in the result.
    qv::block<u8> cells(static_cast<size_t>(W * H), true);
    qv::block<u8> line(static_cast<size_t>(W) * es);
    if (!cells || !line) return QV_ENOMEM;
    const u8 *m8 = static_cast<const u8 *>(map);
    const void *prev = nullptr;
    for (i64 y = 0; y < H; ++y) {
        if (ab && ab->f) {
            if (int a = ab->f(ab, 0, 0)) {
                if (prev) fn(user, nullptr, 0, 0, prev);
                return a;
            }
        }
        const void *got = fn(user, line.get(), static_cast<int>(W), static_cast<int>(wind->nw.y + y), prev);
        const void *src = got ? got : line.get();
        u8 *row = cells.get() + y * W;
        for (i64 x = 0; x < W; ++x) {
            const u32 v = es == 2 ? static_cast<const std::uint16_t *>(src)[x] : static_cast<const u8 *>(src)[x];
            row[x] = meets(idx, v, value, m8) ? 0 : 1;
        }
        if (got) fn(user, nullptr, 0, 0, got);
        prev = nullptr;
    }
    // Span fill from the seed (the seed pixel belongs whatever its value).
    struct span { i64 y, x0, x1; };
    qv::block<span> stack;
    i64 sp = 0, cap = 0;
    auto push = [&](i64 y, i64 x0, i64 x1) {
        if (sp == cap) {
            qv::block<span> bigger(static_cast<size_t>(cap ? cap * 2 : 256));
            if (!bigger) return false;
            if (sp) std::memcpy(bigger.get(), stack.get(), static_cast<size_t>(sp) * sizeof(span));
            stack = std::move(bigger);
            cap = static_cast<i64>(stack.size());
        }
        stack[sp++] = span{y, x0, x1};
        return true;
    };
    const i64 sx = seed->x - wind->nw.x, sy = seed->y - wind->nw.y;
    u8 *c = cells.get();
    c[sy * W + sx] = 1;
    // Fills the member stretch through x on row y and queues its neighbours.
    auto grow = [&](i64 y, i64 x) {
        u8 *row = c + y * W;
        i64 a = x, b = x;
        while (a > 0 && (row[a - 1] & 3) == 1) --a;
        while (b + 1 < W && (row[b + 1] & 3) == 1) ++b;
        for (i64 k = a; k <= b; ++k) row[k] |= 2;
        if (y > 0 && !push(y - 1, a, b)) return false;
        if (y + 1 < H && !push(y + 1, a, b)) return false;
        return true;
    };
    if (!grow(sy, sx)) return QV_ENOMEM;
    while (sp > 0) {
        const span s = stack[--sp];
        u8 *row = c + s.y * W;
        for (i64 x = s.x0; x <= s.x1; ++x)
            if ((row[x] & 3) == 1 && !grow(s.y, x)) return QV_ENOMEM;
    }
    runlist list;
    for (i64 y = 0; y < H; ++y) {
        const u8 *row = c + y * W;
        const u8 *above = y > 0 ? row - W : nullptr, *below = y + 1 < H ? row + W : nullptr;
        auto in = [&](i64 x) {
            if (row[x] & 2) return true;
            if (mode != QVIRP_PROPAG_BORDER) return false;
            return (x > 0 && (row[x - 1] & 2)) || (x + 1 < W && (row[x + 1] & 2)) || (above && (above[x] & 2)) ||
                   (below && (below[x] & 2));
        };
        for (i64 x = 0; x < W;) {
            if (!in(x)) {
                ++x;
                continue;
            }
            i64 e = x;
            while (e < W && in(e)) ++e;
            if (!list.push(static_cast<i32>(wind->nw.x + x), static_cast<i32>(wind->nw.y + y),
                           static_cast<i32>(e - x)))
                return QV_ENOMEM;
            x = e;
        }
    }
    if (list.size() > INT_MAX) return QV_ERANGE;
    qvimregion *res = new_scanlist(nullptr, nullptr, QVIMREGSCANLIST, list.data(), list.size());
    if (!res) return QV_ENOMEM;
    *out = res;
    return 0;
}
