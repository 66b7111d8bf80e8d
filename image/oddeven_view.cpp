// The odd/even line view: one field of an interlaced image shown at the
// image's full height. View lines 2i and 2i + 1 both show parent line 2i + odd;
// reads, writes, block transfers and direct access go to the parent at the
// substituted line. A substituted line never lies outside the parent's
// window: where the last view line would name the line just below it, the
// last line of the chosen parity inside the window serves instead.
#include <algorithm>
#include <cstring>

#include "image/image_record.hpp"
#include "image/view_kit.hpp"
#include "image/view_kit_slots.hpp"
#include "qv_views.h"

namespace qv::yodd {
namespace {

using viewkit::parent_as;

#pragma pack(push, 4)
struct state {
    u8 share;          // nonzero: the parent's coordinates and window
    i32 odd;           // 0 even lines, 1 odd lines
    i32 tsize;         // bytes per transferred pixel, from ioset
    qvimacclenfn acclen;
};
#pragma pack(pop)
static_assert(sizeof(state) <= viewkit::parent_at, "odd/even view state overlaps the parent reference");

inline state *st(qvimage *v) { return state_of<state>(v); }
inline qvimage *parent(qvimage *v) { return parent_as<qvimage>(v); }

// Offset from view to parent coordinates.
inline i64 dx(qvimage *v) { return st(v)->share ? 0 : v->window.nw.x; }
inline i64 dy(qvimage *v) { return st(v)->share ? 0 : v->window.nw.y; }

// The parent line (relative to its window) shown by view line y, or -1 when
// the parent's window holds no line of the chosen parity.
i64 line_of(qvimage *v, qvimage *p, i64 y)
{
    const i64 odd = st(v)->odd;
    i64 l = ((y + dy(v)) | odd) & (odd ^ -2);
    const i64 h = height_of(p);
    if (l >= h) {
        l = h - 1;
        if ((l & 1) != odd) l -= 1;
    }
    return l < 0 ? -1 : l;
}

void install_initial(qvimage *v);

template <bool Write>
uint32_t xscan(qvimage *v, uint32_t opt, void *buf, uint32_t count, int x, int y)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return 0;
    const u64 total = std::min<u64>(count, st(v)->acclen(v, x, y));
    const i64 w = width_of(v);
    const i64 ts = st(v)->tsize;
    unsigned char *b = static_cast<unsigned char *>(buf);
    u64 done = 0;
    while (done < total) {
        u64 piece = total - done;
        const bool inline_x = x >= 0 && x < w;
        if (inline_x) piece = std::min<u64>(piece, static_cast<u64>(w - x));
        const i64 l = line_of(v, p, y);
        if (l < 0) break;
        const int px = static_cast<int>(x + dx(v));
        u32 m = Write ? p->iorite(p, opt, b + done * ts, static_cast<u32>(piece), px, static_cast<int>(l))
                      : p->ioread(p, opt, b + done * ts, static_cast<u32>(piece), px, static_cast<int>(l));
        done += std::min<u64>(m, piece);
        if (m < piece || !inline_x) break;
        qvimnewcoordxscan(v, &x, &y, static_cast<u32>(piece));
    }
    return static_cast<uint32_t>(done);
}

template <bool Write>
uint32_t yscan(qvimage *v, uint32_t opt, void *buf, uint32_t count, int x, int y)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return 0;
    const u64 total = std::min<u64>(count, st(v)->acclen(v, x, y));
    const i64 ts = st(v)->tsize;
    unsigned char *b = static_cast<unsigned char *>(buf);
    u64 done = 0;
    for (; done < total; ++done) {
        const i64 l = line_of(v, p, y);
        if (l < 0) break;
        const int px = static_cast<int>(x + dx(v));
        u32 m = Write ? p->iorite(p, opt, b + done * ts, 1, px, static_cast<int>(l))
                      : p->ioread(p, opt, b + done * ts, 1, px, static_cast<int>(l));
        if (m == 0) break;
        qvimnewcoordyscan(v, &x, &y, 1);
    }
    return static_cast<uint32_t>(done);
}

uint32_t iolen(qvimage *v, uint32_t count, int x, int y)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return 0;
    const u64 own = std::min<u64>(count, st(v)->acclen(v, x, y));
    const i64 l = line_of(v, p, y);
    if (own == 0 || l < 0) return 0;
    return std::min<u32>(static_cast<u32>(own),
                         p->iolen(p, static_cast<u32>(own), static_cast<int>(x + dx(v)), static_cast<int>(l)));
}

int ioset(qvimage *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    viewkit::nop_lines(v);
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return QV_ESTATE;
    st(v)->acclen = qvimacclenfunc(v, mode);
    switch (mode & 6) {
    case 0: v->ioread = xscan<false>; v->iorite = xscan<true>; break;
    case 2: v->ioread = yscan<false>; v->iorite = yscan<true>; break;
    default: return QV_ENOTOFFERED;
    }
    v->iolen = iolen;
    int first = 0;
    u32 es = qvimdatasize(dtype & 0xFF);
    if (es == 0) es = static_cast<u32>(v->facts.elemsize);
    st(v)->tsize = static_cast<i32>(es) * qvimcolormap(v->data.pixies, mask, &first);
    return p->ioset(p, mode, dtype, mask);
}

int imapset(qvimage *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return QV_ESTATE;
    if (mode != 0) return QV_ENOTOFFERED;
    return p->imapset(p, 0, dtype, mask);
}

int imap(qvimage *v, qvimap *map, int x, int y)
{
    qvimage *p = parent(v);
    map->count = 0;
    if (viewkit::is_self(v, p)) return 0;
    if (qvimacclenxscanchknowrap(v, x, y) == 0) return 0;
    const i64 l = line_of(v, p, y);
    if (l < 0) return 0;
    int r = p->imap(p, map, static_cast<int>(x + dx(v)), static_cast<int>(l));
    if (r > 0 && map->count) {
        const u64 rest = static_cast<u64>(width_of(v) - x);
        if (map->length > rest) map->length = rest;
    }
    return r;
}

void imapr(qvimage *v, qvimap *map)
{
    qvimage *p = parent(v);
    if (map->count && !viewkit::is_self(v, p)) p->imapr(p, map);
    map->count = 0;
}

using passed = viewkit::pass_to<parent>;

int bxtp(qvimage *v, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return 0;
    const qvxy size{static_cast<int32_t>(width_of(v)), static_cast<int32_t>(height_of(v))};
    const bool moved = viewkit::map_points(flags, points, count, [&](unsigned char *e) {
        int32_t c[2];
        std::memcpy(c, e, 8);
        const bool in = c[0] >= 0 && c[0] < size.x && c[1] >= 0 && c[1] < size.y;
        const i64 l = in ? line_of(v, p, c[1]) : -1;
        if (l < 0) {
            c[0] = c[1] = viewkit::nowhere;
        } else {
            c[0] = static_cast<int32_t>(c[0] + dx(v));
            c[1] = static_cast<int32_t>(l);
        }
        std::memcpy(e, c, 8);
    });
    int r = p->bxtp(p, flags, values, points, count, op);
    return moved ? (r | QVIM_BXT_COORDS) : r;
}

int bxta(qvimage *v, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    return viewkit::bxta_mapped<bxtp>(v, parent(v), flags, values, points, count, op);
}

uint32_t aeiou(qvimage *v, uint32_t code, int a3, int a4, void *ptr)
{
    qvimage *p = parent(v);
    if (viewkit::is_self(v, p)) return 0;
    return viewkit::passed_query(p->aeiou(p, code, a3, a4, ptr), code, 0x10000);
}

qvxywind *xwind(qvimage *v, qvxywind *w, int letter)
{
    qvxywind *pw = w;
    if (!qvimxwind(v, &pw, letter)) return pw;
    qvimage *p = parent(v);
    if (st(v)->share && !viewkit::is_self(v, p)) {
        qvxywind nw = v->window;
        p->xwind(p, &nw, 's');
    }
    install_initial(v);
    return &v->window;
}

void install_initial(qvimage *v)
{
    viewkit::nop_io(v);
    v->ioset = ioset;
    v->bxts = passed::bxts<qvimage>;
    v->bxtp = bxtp;
    v->bxta = bxta;
    v->bxtw = passed::bxtw<qvimage>;
    v->imapset = imapset;
    v->imap = imap;
    v->imapr = imapr;
}

}  // namespace
}  // namespace qv::yodd

QV_EXPORT int qvimage_yodd(qvimage *view, qvimage *parent, int mode, int odd)
{
    using namespace qv;
    if (!view) return QV_EARG;
    qvimage *p = viewkit::resolve<qvimage>(view, parent);
    // odd names one of the two fields: any other value is refused, not taken as 1.
    if (!p || (odd != 0 && odd != 1)) {
        qvimage_defnull(view);
        return QV_EARG;
    }
    // The parent's geometry and descriptor are read before the view is
    // cleared, so that a relative reference to the view itself stays harmless.
    const qvxywind pw = p->window, pe = p->extent;
    const qvimdata d = p->data;
    const qvimhints h = p->hints;
    std::memset(view, 0, sizeof *view);
    yodd::state *s = state_of<yodd::state>(view);
    s->share = static_cast<u8>(mode & 0xFF);
    if (s->share) {
        view->window = pw;
        view->extent = pe;
    } else {
        view->extent.se.x = pw.se.x - pw.nw.x;
        view->extent.se.y = pw.se.y - pw.nw.y;
        view->window = view->extent;
    }
    if (height_of(view) == 1 && odd == 1) {
        qvimage_defnull(view);
        return QV_EARG;
    }
    s->odd = odd;
    viewkit::store_parent(view, parent);
    view->data = d;
    view->hints = h;
    qviminitfacts(&view->facts, &view->data);
    set_tag(view->tag, "QVIMYOdd");
    view->aeiou = yodd::aeiou;
    view->xwind = yodd::xwind;
    qvxywind w = view->window;
    qvimnullwind(view);  // every slot a no-op until the window is set
    view->xwind(view, &w, 's');
    return QV_OK;
}
