// Region views: a scan list shown as an image (the region image's pixels
// inside the runs, a constant outside them; writes reach the image only inside
// the runs) and a chain-code path's outline shown as a read-only 8-bit image
// (outline pixels 0x80 + the number of visits, all others 0). Both work row by
// row and search their runs (or trace the outline) again for every piece of a
// line: they serve line-by-line use, not random access.
#include <algorithm>
#include <cstring>

#include "image/image_record.hpp"
#include "qv_region_ops.h"
#include "regions/region_internal.hpp"

using namespace qv;
using namespace qv::region;

namespace {

#pragma pack(push, 4)
struct view_state {
    qvimregion *region;  // held by address: it must outlive the view
    i32 value;           // outside value (scan list) or outline flags (path)
    u32 mode;            // scan mode of the last ioset
    u32 esize;           // bytes per transferred element
};
#pragma pack(pop)
static_assert(sizeof(view_state) <= QVIM_PRIVATE_SIZE, "view state");

inline view_state *st(qvimage *v) { return state_of<view_state>(v); }

void install_nop_io(qvimage *v)
{
    v->ioread = qvimnopio;
    v->iorite = qvimnopio;
    v->iolen = qvimnopiolen;
}

uint32_t iolen(qvimage *v, uint32_t count, int x, int y)
{
    return static_cast<uint32_t>(std::min<u64>(count, qvimacclenchk(v, x, y, st(v)->mode)));
}

// Stores value, as the element type, into k elements.
void fill_outside(unsigned char *p, u64 k, const qvimage *img, i32 value)
{
    switch (img->data.pixtype & 0xFF) {
    case QVIM_UINT16: for (u64 i = 0; i < k; ++i) store_at<u16>(p + 2 * i, static_cast<u16>(value)); break;
    case QVIM_UINT32: for (u64 i = 0; i < k; ++i) store_at<u32>(p + 4 * i, static_cast<u32>(value)); break;
    case QVIM_FLOAT: for (u64 i = 0; i < k; ++i) store_at<float>(p + 4 * i, static_cast<float>(value)); break;
    case QVIM_DOUBLE: for (u64 i = 0; i < k; ++i) store_at<double>(p + 8 * i, static_cast<double>(value)); break;
    default: std::memset(p, value & 0xFF, static_cast<size_t>(k)); break;
    }
}

// Calls piece(buffer offset in pixels, image x, image y, pixels) for every
// piece of a transfer of count pixels from view point (x, y), each piece
// running at most to the end of a window line. Returns the pixels served.
template <typename F>
u64 pieces(qvimage *v, u32 count, int x, int y, F piece)
{
    const u64 total = std::min<u64>(count, qvimacclenchk(v, x, y, st(v)->mode));
    u64 done = 0;
    while (done < total) {
        u64 k = std::min<u64>(total - done, qvimacclenxscannowrap(v, x, y));
        if (k == 0) break;
        piece(done, i64{v->window.nw.x} + x, i64{v->window.nw.y} + y, k);
        done += k;
        qvimnewcoordxscan(v, &x, &y, static_cast<u32>(k));
    }
    return done;
}

// ---- Scan-list view ---------------------------------------------------------------

template <bool Write>
uint32_t list_io(qvimage *v, uint32_t opt, void *buf, uint32_t count, int x, int y)
{
    view_state *s = st(v);
    qvimregion *r = s->region;
    qvimage *img = &r->image;
    opt &= ~u32{0x800};
    const qvimregscan *rs = runs(r);
    const i64 nruns = run_count(r);
    const qvxywind rw = img->window;
    const i64 es = s->esize;
    auto *b = static_cast<unsigned char *>(buf);
    // Part of a run inside the region image's window goes through that
    // image's own I/O in its window coordinates; the rest counts as outside.
    auto inside = [&](unsigned char *p, i64 ax, i64 ay, i64 k) {
        i64 a0 = std::max<i64>(ax, rw.nw.x), a1 = std::min<i64>(ax + k, rw.se.x);
        const bool row_in = ay >= rw.nw.y && ay < rw.se.y;
        if (!row_in || a1 <= a0) {
            if (!Write) fill_outside(p, static_cast<u64>(k), img, s->value);
            return;
        }
        if (!Write) {
            if (a0 > ax) fill_outside(p, static_cast<u64>(a0 - ax), img, s->value);
            if (ax + k > a1) fill_outside(p + (a1 - ax) * es, static_cast<u64>(ax + k - a1), img, s->value);
        }
        unsigned char *q = p + (a0 - ax) * es;
        const int wx = static_cast<int>(a0 - rw.nw.x), wy = static_cast<int>(ay - rw.nw.y);
        if (Write) img->iorite(img, opt, q, static_cast<u32>(a1 - a0), wx, wy);
        else img->ioread(img, opt, q, static_cast<u32>(a1 - a0), wx, wy);
    };
    const u64 done = pieces(v, count, x, y, [&](u64 off, i64 ax, i64 ay, u64 k64) {
        unsigned char *p = b + off * es;
        const i64 end = ax + static_cast<i64>(k64);
        i64 cur = ax;
        i64 i = 0;
        while (i < nruns && (rs[i].y < ay || (rs[i].y == ay && i64{rs[i].x} + rs[i].len <= cur && rs[i].len > 0))) ++i;
        for (; i < nruns && rs[i].y == ay && cur < end; ++i) {
            const qvimregscan &q = rs[i];
            if (q.len <= 0) break;
            const i64 r0 = std::max<i64>(q.x, cur), r1 = std::min<i64>(i64{q.x} + q.len, end);
            if (r0 >= end) break;
            if (r1 <= r0) continue;
            if (r0 > cur && !Write) fill_outside(p + (cur - ax) * es, static_cast<u64>(r0 - cur), img, s->value);
            inside(p + (r0 - ax) * es, r0, ay, r1 - r0);
            cur = r1;
        }
        if (cur < end && !Write) fill_outside(p + (cur - ax) * es, static_cast<u64>(end - cur), img, s->value);
    });
    return static_cast<uint32_t>(done);
}

int list_ioset(qvimage *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    install_nop_io(v);
    st(v)->mode = mode;
    if (!qvimdatasupportedwoutconversion(v, dtype)) return QV_ETYPE;
    if (mask != 1) return QV_EPIXIES;
    qvimage *img = &st(v)->region->image;
    const int r = img->ioset(img, mode, dtype, 1);
    if (r < 0) return r;
    if (mode & 6) return QV_ENOTOFFERED;
    const u32 es = qvimdatasize(dtype & 0xFF);
    st(v)->esize = es ? es : static_cast<u32>(v->facts.elemsize);
    v->ioread = list_io<false>;
    v->iorite = list_io<true>;
    v->iolen = iolen;
    return 1;
}

uint32_t list_aeiou(qvimage *v, uint32_t code, int a3, int a4, void *ptr)
{
    qvimage *img = &st(v)->region->image;
    switch (code) {
    case 'b':
    case 'i':
    case 'm': return 0x800001;
    case 'B':
    case 'I': return img->aeiou(img, code, a3, a4, ptr);
    case 'e': return a3 ? img->aeiou(img, code, a3, a4, ptr) : 0;
    default: return 0;
    }
}

// ---- Path-outline view ----------------------------------------------------------------

struct outline_piece {
    unsigned char *p;
    i64 x0, y, k;
};

void outline_point(void *ctx, int x, int y)
{
    auto *o = static_cast<outline_piece *>(ctx);
    if (y != o->y || x < o->x0 || x >= o->x0 + o->k) return;
    unsigned char &b = o->p[x - o->x0];
    b = static_cast<unsigned char>((b + 1) | 0x80);
}

uint32_t path_read(qvimage *v, uint32_t, void *buf, uint32_t count, int x, int y)
{
    view_state *s = st(v);
    auto *b = static_cast<unsigned char *>(buf);
    const u64 done = pieces(v, count, x, y, [&](u64 off, i64 ax, i64 ay, u64 k) {
        std::memset(b + off, 0, static_cast<size_t>(k));
        outline_piece o{b + off, ax, ay, static_cast<i64>(k)};
        qvirp_xxboundaryscan(nullptr, s->region, outline_point, &o, 0, static_cast<u32>(s->value));
    });
    return static_cast<uint32_t>(done);
}

int path_ioset(qvimage *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    install_nop_io(v);
    st(v)->mode = mode;
    if (!qvimdatasupportedwoutconversion(v, dtype) || (dtype & 0xFF) != QVIM_UINT8) return QV_ETYPE;
    if (mask != 1) return QV_EPIXIES;
    if (mode & 6) return QV_ENOTOFFERED;
    v->ioread = path_read;
    v->iolen = iolen;
    return 1;
}

uint32_t path_aeiou(qvimage *v, uint32_t code, int a3, int a4, void *ptr) { return list_aeiou(v, code, a3, a4, ptr); }

// A change of window asks for a new ioset before any transfer.
template <int (*Ioset)(qvimage *, uint32_t, uint32_t, uint32_t)>
qvxywind *view_xwind(qvimage *v, qvxywind *w, int letter)
{
    qvxywind *pw = w;
    if (!qvimxwind(v, &pw, letter)) return pw;
    install_nop_io(v);
    v->ioset = Ioset;
    return &v->window;
}

int build(qvimage *view, qvimregion *region, i32 value, const qvimdata &d, const char *tag,
          int (*ioset)(qvimage *, uint32_t, uint32_t, uint32_t), qvimxwindfunc xw, qvimaeioufunc ae)
{
    const qvxywind extent = region->image.extent;
    std::memset(view, 0, sizeof *view);
    qvimage_defnull(view);
    view->extent = extent;
    view->window = extent;
    view->data = d;
    qviminitfacts(&view->facts, &view->data);
    view->hints = region->image.hints;
    set_tag(view->tag, tag);
    view_state *s = st(view);
    s->region = region;
    s->value = value;
    s->mode = 0;
    view->aeiou = ae;
    view->xwind = xw;
    view->xwind(view, nullptr, 's');
    view->ioset = ioset;
    return QV_OK;
}

}  // namespace

QV_EXPORT int qvimqvirprectacc(qvimage *view, qvimregion *region, int value)
{
    if (!view) return QV_EARG;
    if (!region || region->regiontype != QVIMREGSCANLIST || tail_check(region) < 0) {
        qvimage_defnull(view);
        return QV_EARG;
    }
    return build(view, region, value, region->image.data, "QVRPREGD", list_ioset, view_xwind<list_ioset>,
                 list_aeiou);
}

QV_EXPORT int qvimqvirprectacc2(qvimage *view, qvimregion *region, int flags)
{
    if (!view) return QV_EARG;
    if (!region || region->regiontype != QVIMREGPATH) {
        qvimage_defnull(view);
        return QV_EARG;
    }
    if (const int r = shape_check(region); r < 0) {
        qvimage_defnull(view);
        return r;
    }
    qvimdata d;
    qviminitdata(&d, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    return build(view, region, flags, d, "QVRPREGE", path_ioset, view_xwind<path_ioset>, path_aeiou);
}
