// Dimension adapters: a two-dimensional view of a plane (or of all frames
// stacked) of a three-dimensional image, a one-frame three-dimensional view of
// a two-dimensional image, and a three-dimensional view whose frames are
// rotated. Line transfers are split at the ends of the view's own lines, so a
// wrapping request never follows the parent's order where it differs from
// the view's; every position handed to the parent lies inside the parent's
// window.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "image/image_record.hpp"
#include "image/view_kit.hpp"
#include "image/view_kit_slots.hpp"
#include "qv_views.h"

namespace qv::adapters {
namespace {

using viewkit::parent_as;

// Axis index of a scan-mode axis code (0 x, 2 y, 4 z); -1 for another code.
inline int axis_of(int code) { return code == 0 ? 0 : code == 2 ? 1 : code == 4 ? 2 : -1; }

inline u32 transfer_size(const qvimdata &d, const qvimfacts &f, u32 dtype, u32 mask, int *nsel)
{
    int first = 0;
    *nsel = qvimcolormap(d.pixies, mask, &first);
    u32 es = qvimdatasize(dtype & 0xFF);
    if (es == 0) es = static_cast<u32>(f.elemsize);
    return es * static_cast<u32>(*nsel);
}

// ===== Two-dimensional view of a three-dimensional image ====================

#pragma pack(push, 4)
struct state2 {
    u8 stacked;         // all frames stacked vertically
    i32 sel[3];         // per parent axis: 0 view x, 1 view y, 2 the fixed coordinate
    i32 fixed;          // relative to the parent's window
    i32 xcode, ycode;   // parent axis codes of the view's x and y
    i32 column;         // last ioset scanned columns
    i32 wraps;          // last ioset: rows of a plane of the parent's x and y, the parent's lines running on
    i32 tsize;          // bytes per transferred pixel
    qvimacclenfn acclen, line;  // access length of the mode, and to the end of the view line
    qvimbxt bx;         // generic block transfer of the stacked form
};
#pragma pack(pop)
static_assert(sizeof(state2) <= viewkit::parent_at, "adapter state overlaps the parent reference");

inline state2 *st2(qvimage *v) { return state_of<state2>(v); }
inline qvimage3 *parent2(qvimage *v) { return parent_as<qvimage3>(v); }

// Parent coordinates (window-relative) of view point (x, y) (window-relative);
// false when the point names no pixel of the parent's window.
bool to_parent(qvimage *v, qvimage3 *p, i64 x, i64 y, int32_t out[3])
{
    state2 *s = st2(v);
    const i64 vx = x + v->window.nw.x, vy = y + v->window.nw.y;
    i64 c[3];
    if (s->stacked) {
        const i64 h = height_of(p);
        if (h <= 0 || vy < 0) return false;
        c[0] = vx;
        c[1] = vy % h;
        c[2] = vy / h;
    } else {
        const i64 pick[3] = {vx, vy, s->fixed};
        for (int k = 0; k < 3; ++k) c[k] = pick[s->sel[k]];
    }
    const i64 size[3] = {width_of(p), height_of(p), depth_of(p)};
    for (int k = 0; k < 3; ++k) {
        if (c[k] < 0 || c[k] >= size[k]) return false;
        out[k] = static_cast<int32_t>(c[k]);
    }
    return true;
}

template <bool Write>
uint32_t io2(qvimage *v, uint32_t opt, void *buf, uint32_t count, int x, int y)
{
    qvimage3 *p = parent2(v);
    if (viewkit::is_self(v, p)) return 0;
    state2 *s = st2(v);
    const u64 total = std::min<u64>(count, s->acclen(v, x, y));
    unsigned char *b = static_cast<unsigned char *>(buf);
    u64 done = 0;
    // A plane of the parent's own x and y axes whose window spans the
    // parent's window width: the parent's next line is the view's, so the
    // parent runs on from line to line itself.
    bool whole = s->wraps && v->window.nw.x == 0 && i64{v->window.se.x} == width_of(p);
    while (done < total) {
        u64 run = whole ? total - done : std::min<u64>(total - done, s->line(v, x, y));
        if (s->stacked && s->column) {
            // A column of the stacked view leaves the parent at each frame end.
            const i64 h = height_of(p);
            const i64 vy = i64{y} + v->window.nw.y;
            if (h > 0 && vy >= 0) run = std::min<u64>(run, static_cast<u64>(h - vy % h));
        }
        int32_t c[3];
        if (run == 0 || !to_parent(v, p, x, y, c)) break;
        u32 m = Write ? p->iorite(p, opt, b + done * s->tsize, static_cast<u32>(run), c[0], c[1], c[2])
                      : p->ioread(p, opt, b + done * s->tsize, static_cast<u32>(run), c[0], c[1], c[2]);
        done += std::min<u64>(m, run);
        if (m < run) {
            if (!whole || m == 0) break;
            // The parent stopped short of running on: line by line from here.
            whole = false;
            qvimnewcoordxscan(v, &x, &y, m);
            continue;
        }
        if (s->column) qvimnewcoordyscan(v, &x, &y, static_cast<u32>(run));
        else qvimnewcoordxscan(v, &x, &y, static_cast<u32>(run));
    }
    return static_cast<uint32_t>(done);
}

uint32_t iolen2(qvimage *v, uint32_t count, int x, int y)
{
    qvimage3 *p = parent2(v);
    if (viewkit::is_self(v, p)) return 0;
    state2 *s = st2(v);
    u64 n = std::min<u64>(count, s->acclen(v, x, y));
    int32_t c[3];
    if (n == 0 || !to_parent(v, p, x, y, c)) return 0;
    if (!s->stacked) n = std::min<u64>(n, p->iolen(p, static_cast<u32>(n), c[0], c[1], c[2]));
    return static_cast<uint32_t>(n);
}

int ioset2(qvimage *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    viewkit::nop_lines(v);
    qvimage3 *p = parent2(v);
    if (viewkit::is_self(v, p)) return QV_ESTATE;
    state2 *s = st2(v);
    const u32 scan = mode & 6;
    if (scan != 0 && scan != 2) return QV_ENOTOFFERED;
    int r;
    s->wraps = 0;
    if (s->stacked) {
        r = p->ioset(p, mode, dtype, mask);
    } else {
        // The parent scans along the view's axis of the scan; it wraps on its
        // own only in rows of a plane of its x and y axes (io2 decides where
        // its next line is the view's), else never, since its next line need
        // not be the view's.
        const u32 code = static_cast<u32>(scan == 0 ? s->xcode : s->ycode);
        r = -1;
        if (scan == 0 && (mode & QVIM_SCAN_WRAP) && s->xcode == 0 && s->ycode == 2) {
            r = p->ioset(p, (mode & ~u32{0x06}) | code, dtype, mask);
            s->wraps = r >= 0;
        }
        if (r < 0) r = p->ioset(p, (mode & ~u32{0x46}) | code, dtype, mask);
    }
    if (r < 0) return r;
    int nsel = 0;
    s->tsize = static_cast<i32>(transfer_size(v->data, v->facts, dtype, mask, &nsel));
    if (nsel == 0) return QV_EPIXIES;
    s->acclen = qvimacclenfunc(v, mode);
    s->line = qvimacclenfunc(v, mode & ~u32{QVIM_SCAN_WRAP});
    s->column = scan == 2;
    v->ioread = io2<false>;
    v->iorite = io2<true>;
    v->iolen = iolen2;
    return s->stacked ? 1 : r;
}

// Plane form: set-ups, waits and points pass to the parent.
using passed2 = viewkit::pass_to<parent2>;

int bxtp2(qvimage *v, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    qvimage3 *p = parent2(v);
    if (viewkit::is_self(v, p)) return 0;
    const bool moved = viewkit::map_points(flags, points, count, [&](unsigned char *e) {
        int32_t c[3];
        std::memcpy(c, e, 8);
        int32_t out[3];
        const bool in = c[0] >= 0 && c[0] < width_of(v) && c[1] >= 0 && c[1] < height_of(v) &&
                        to_parent(v, p, c[0], c[1], out);
        if (!in) out[0] = out[1] = out[2] = viewkit::nowhere;
        std::memcpy(e, out, 12);
    });
    int r = p->bxtp(p, flags, values, points, count, op);
    return moved ? (r | QVIM_BXT_COORDS) : r;
}
int bxta2(qvimage *v, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    return viewkit::bxta_mapped<bxtp2>(v, parent2(v), flags, values, points, count, op);
}

// Stacked form: the generic block transfer through the view's own line I/O.
qvimbxt *bx2(qvimage *v) { return &st2(v)->bx; }
using stacked_bxt = viewkit::generic_bxt<2, bx2>;

uint32_t aeiou2(qvimage *v, uint32_t code, int a3, int a4, void *ptr)
{
    qvimage3 *p = parent2(v);
    if (viewkit::is_self(v, p)) return 0;
    return viewkit::passed_query(p->aeiou(p, code, a3, a4, ptr), code);
}

void install2(qvimage *v)
{
    state2 *s = st2(v);
    viewkit::nop_io(v);
    viewkit::nop_map(v);
    v->ioset = ioset2;
    if (s->stacked) {
        v->iowait = qvimnopiowait;
        stacked_bxt::install(v);
    } else {
        v->iowait = passed2::wait<qvimage>;
        v->bxts = passed2::bxts<qvimage>;
        v->bxtp = bxtp2;
        v->bxta = bxta2;
        v->bxtw = passed2::bxtw<qvimage>;
    }
}

constexpr auto xwind2 = viewkit::own_xwind<qvimage, install2>;

// ===== Three-dimensional views =================================================

#pragma pack(push, 4)
struct state3 {
    u8 share;           // nonzero: the parent's window
    u8 flat;            // the parent is two-dimensional
    i32 zoffset;
    i32 tsize;
    i32 scan;           // 0 rows, 1 columns, 2 frames
    qvim3acclenfn acclen, line;
};
#pragma pack(pop)
static_assert(sizeof(state3) <= viewkit::parent_at, "adapter state overlaps the parent reference");

inline state3 *st3(qvimage3 *v) { return state_of<state3>(v); }

// Offset of the view's coordinates in the parent's: none in shared mode.
inline i64 off(qvimage3 *v, int axis)
{
    if (st3(v)->share) return 0;
    return axis == 0 ? v->window.nw.x : axis == 1 ? v->window.nw.y : v->window.nw.z;
}

// Parent coordinates of a view point; false outside the parent's window.
bool to_parent3(qvimage3 *v, i64 x, i64 y, i64 z, int32_t out[3])
{
    state3 *s = st3(v);
    i64 c[3] = {x + off(v, 0), y + off(v, 1), 0};
    i64 size[3];
    if (s->flat) {
        qvimage *p = parent_as<qvimage>(v);
        if (z != 0) return false;
        size[0] = width_of(p);
        size[1] = height_of(p);
        size[2] = 1;
    } else {
        qvimage3 *p = parent_as<qvimage3>(v);
        const i64 d = depth_of(p);
        if (d <= 0) return false;
        c[2] = ((z + off(v, 2) + s->zoffset) % d + d) % d;
        size[0] = width_of(p);
        size[1] = height_of(p);
        size[2] = d;
    }
    for (int k = 0; k < 3; ++k) {
        if (c[k] < 0 || c[k] >= size[k]) return false;
        out[k] = static_cast<int32_t>(c[k]);
    }
    return true;
}

inline bool self3(qvimage3 *v) { return viewkit::is_self(v, parent_as<void>(v)); }

// Calls f with the parent at its own record type: a two-dimensional image for
// the one-frame view, else a three-dimensional one.
template <typename F>
inline auto on_parent(qvimage3 *v, F f)
{
    if (st3(v)->flat) return f(parent_as<qvimage>(v));
    return f(parent_as<qvimage3>(v));
}

inline u32 pio(qvimage3 *v, bool write, uint32_t opt, void *buf, u32 n, const int32_t c[3])
{
    const viewkit::pt at{{c[0], c[1], c[2]}};
    return on_parent(v, [&](auto *p) {
        return write ? viewkit::pwrite(p, opt, buf, n, at) : viewkit::pread(p, opt, buf, n, at);
    });
}

template <bool Write>
uint32_t io3(qvimage3 *v, uint32_t opt, void *buf, uint32_t count, int x, int y, int z)
{
    if (self3(v)) return 0;
    state3 *s = st3(v);
    const u64 total = std::min<u64>(count, s->acclen(v, x, y, z));
    unsigned char *b = static_cast<unsigned char *>(buf);
    if (!s->flat) opt &= ~u32{QVIM_DT_SWAP};
    u64 done = 0;
    while (done < total) {
        // Rows and columns go in runs to the end of the view's line; frames
        // one pixel at a time, since the view's next frame need not be the
        // parent's.
        u64 run = s->scan == 2 ? 1 : std::min<u64>(total - done, s->line(v, x, y, z));
        int32_t c[3];
        if (run == 0 || !to_parent3(v, x, y, z, c)) break;
        u32 m = pio(v, Write, opt, b + done * s->tsize, static_cast<u32>(run), c);
        done += std::min<u64>(m, run);
        if (m < run) break;
        if (s->scan == 0) qvim3newcoordxscan(v, &x, &y, &z, static_cast<u32>(run));
        else if (s->scan == 1) qvim3newcoordyscan(v, &x, &y, &z, static_cast<u32>(run));
        else qvim3newcoordzscan(v, &x, &y, &z, static_cast<u32>(run));
    }
    return static_cast<uint32_t>(done);
}

uint32_t iolen3(qvimage3 *v, uint32_t count, int x, int y, int z)
{
    if (self3(v)) return 0;
    state3 *s = st3(v);
    u64 n = std::min<u64>(count, s->acclen(v, x, y, z));
    int32_t c[3];
    if (n == 0 || !to_parent3(v, x, y, z, c)) return 0;
    const viewkit::pt at{{c[0], c[1], c[2]}};
    u32 pn = on_parent(v, [&](auto *p) { return viewkit::plen(p, static_cast<u32>(n), at); });
    return static_cast<uint32_t>(std::min<u64>(n, pn));
}

int ioset3(qvimage3 *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    viewkit::nop_lines(v);
    if (self3(v)) return QV_ESTATE;
    state3 *s = st3(v);
    const u32 scan = mode & 6;
    if (!s->flat && scan == 6) return QV_EARG;
    int r = on_parent(v, [&](auto *p) { return p->ioset(p, mode, dtype, mask); });
    if (r < 0) return r;
    int nsel = 0;
    s->tsize = static_cast<i32>(transfer_size(v->data, v->facts, dtype, mask, &nsel));
    s->acclen = qvim3acclenfunc(v, mode);
    s->line = qvim3acclenfunc(v, mode & ~u32{QVIM_SCAN_WRAP});
    s->scan = static_cast<i32>(scan / 2);
    v->ioread = io3<false>;
    v->iorite = io3<true>;
    v->iolen = iolen3;
    return s->flat ? r : 1;
}

int iowait3(qvimage3 *v)
{
    return on_parent(v, [&](auto *p) { return viewkit::passed_wait(v, p); });
}

int bxts3(qvimage3 *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    return on_parent(v, [&](auto *p) { return viewkit::passed_bxts(v, p, mode, dtype, mask); });
}

int bxtw3(qvimage3 *v, uint32_t flags, void *values, void *points)
{
    return on_parent(v, [&](auto *p) { return viewkit::passed_bxtw(v, p, flags, values, points); });
}

int bxtp3(qvimage3 *v, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    if (self3(v)) return 0;
    const bool moved = viewkit::map_points(flags, points, count, [&](unsigned char *e) {
        int32_t c[3], out[3];
        std::memcpy(c, e, 12);
        if (st3(v)->flat) c[2] = 0;  // the third word of a two-dimensional point is not a z
        const bool in = c[0] >= 0 && c[0] < width_of(v) && c[1] >= 0 && c[1] < height_of(v) && c[2] >= 0 &&
                        c[2] < depth_of(v) && to_parent3(v, c[0], c[1], c[2], out);
        if (!in) out[0] = out[1] = out[2] = viewkit::nowhere;
        if (st3(v)->flat) out[2] = 0;
        std::memcpy(e, out, 12);
    });
    int r = on_parent(v, [&](auto *p) { return p->bxtp(p, flags, values, points, count, op); });
    return moved ? (r | QVIM_BXT_COORDS) : r;
}

int bxta3(qvimage3 *v, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    return on_parent(v, [&](auto *p) { return viewkit::bxta_mapped<bxtp3>(v, p, flags, values, points, count, op); });
}

// Direct access: only the one-frame view of a two-dimensional image maps, at
// frame 0, with each map cut to the view's own line.
int imapset3(qvimage3 *v, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    if (self3(v)) return QV_ESTATE;
    if (!st3(v)->flat) return QV_ENOTOFFERED;
    if ((mode & 6) == 4) return QV_EARG;
    qvimage *p = parent_as<qvimage>(v);
    return p->imapset(p, mode & ~u32{QVIM_SCAN_WRAP}, dtype, mask);
}

int imap3(qvimage3 *v, qvimap *map, int x, int y, int z)
{
    map->count = 0;
    if (self3(v) || !st3(v)->flat || z != 0) return 0;
    int32_t c[3];
    if (!to_parent3(v, x, y, z, c)) return 0;
    qvimage *p = parent_as<qvimage>(v);
    int r = p->imap(p, map, c[0], c[1]);
    if (r > 0 && map->count) {
        // Cut to the view's line in the map's direction.
        const i64 lx = width_of(v) - x, ly = height_of(v) - y;
        const u64 rest = static_cast<u64>(map->increment == p->facts.pixsize ? lx : ly);
        if (map->length > rest) map->length = rest;
    }
    return r;
}

void imapr3(qvimage3 *v, qvimap *map)
{
    if (map->count && !self3(v) && st3(v)->flat) {
        qvimage *p = parent_as<qvimage>(v);
        p->imapr(p, map);
    }
    map->count = 0;
}

uint32_t aeiou3(qvimage3 *v, uint32_t code, int a3, int a4, void *ptr)
{
    if (self3(v)) return 0;
    return viewkit::passed_query(on_parent(v, [&](auto *p) { return p->aeiou(p, code, a3, a4, ptr); }), code);
}

void install3(qvimage3 *v)
{
    viewkit::nop_io(v);
    v->iowait = iowait3;
    v->ioset = ioset3;
    v->bxts = bxts3;
    v->bxtp = bxtp3;
    v->bxta = bxta3;
    v->bxtw = bxtw3;
    v->imapset = imapset3;
    v->imap = imap3;
    v->imapr = imapr3;
}

qvxyzwind *xwind3(qvimage3 *v, qvxyzwind *w, int letter)
{
    if (letter == 's' && st3(v)->share && !self3(v)) {
        qvxyzwind want = w ? *w : v->extent;
        if (st3(v)->flat) {
            // The parent takes the x-y part; the view keeps frame 0 only.
            qvimage *p = parent_as<qvimage>(v);
            qvxywind pw{{want.nw.x, want.nw.y}, {want.se.x, want.se.y}};
            p->xwind(p, &pw, 's');
        } else {
            qvimage3 *p = parent_as<qvimage3>(v);
            p->xwind(p, &want, 's');
        }
    }
    return viewkit::own_xwind<qvimage3, install3>(v, w, letter);
}

}  // namespace
}  // namespace qv::adapters

using namespace qv;

QV_EXPORT int qvimage_def2from3(qvimage *view, qvimage3 *parent, int xaxis, int yaxis, int fixed, uint32_t flags)
{
    if (!view) return QV_EARG;
    qvimage3 *p = viewkit::resolve<qvimage3>(view, parent);
    if (!p) {
        qvimage_defnull(view);
        return QV_EARG;
    }
    const qvxyzwind pw = p->window;
    const qvimdata d = p->data;
    const qvimhints h = p->hints;
    const i64 size[3] = {i64{pw.se.x} - pw.nw.x, i64{pw.se.y} - pw.nw.y, i64{pw.se.z} - pw.nw.z};
    adapters::state2 s{};
    i64 vw, vh;
    if (size[0] < 0 || size[1] < 0 || size[2] < 0) {
        qvimage_defnull(view);
        return QV_EARG;
    }
    if (flags & 0x80) {
        s.stacked = 1;
        vw = size[0];
        vh = size[1] * size[2];
        if (vh > INT32_MAX) {
            qvimage_defnull(view);
            return QV_ERANGE;
        }
    } else {
        const int ax = adapters::axis_of(xaxis), ay = adapters::axis_of(yaxis);
        if (ax < 0 || ay < 0 || ax == ay) {
            qvimage_defnull(view);
            return QV_EARG;
        }
        const int az = 3 - ax - ay;
        if (fixed < 0 || fixed >= size[az]) {
            qvimage_defnull(view);
            return QV_EARG;
        }
        s.sel[ax] = 0;
        s.sel[ay] = 1;
        s.sel[az] = 2;
        s.fixed = fixed;
        s.xcode = xaxis;
        s.ycode = yaxis;
        vw = size[ax];
        vh = size[ay];
    }
    std::memset(view, 0, sizeof *view);
    *state_of<adapters::state2>(view) = s;
    view->extent.se.x = static_cast<int32_t>(vw);
    view->extent.se.y = static_cast<int32_t>(vh);
    viewkit::store_parent(view, parent);
    view->data = d;
    view->hints = h;
    view->hints.zsize = 0;
    view->hints.zunit = 0;
    qviminitfacts(&view->facts, &view->data);
    set_tag(view->tag, "QVIM3to2");
    qvimnullwind(view);
    view->aeiou = adapters::aeiou2;
    view->xwind = adapters::xwind2;
    view->xwind(view, nullptr, 's');
    return QV_OK;
}

namespace {

template <typename Parent>
int build3(qvimage3 *view, Parent *p, const void *parentarg, bool flat, int zoffset, int share)
{
    adapters::state3 s{};
    s.share = static_cast<u8>(share);
    s.flat = flat;
    s.zoffset = zoffset;
    qvxyzwind ext{}, win{};
    if constexpr (std::is_same_v<Parent, qvimage>) {
        if (share) {
            ext = {{0, 0, 0}, {p->extent.se.x, p->extent.se.y, 1}};
            win = {{p->window.nw.x, p->window.nw.y, 0}, {p->window.se.x, p->window.se.y, 1}};
        } else {
            ext = {{0, 0, 0}, {p->window.se.x - p->window.nw.x, p->window.se.y - p->window.nw.y, 1}};
            win = ext;
        }
    } else {
        // A shared window starts as the whole image, on the parent too.
        ext = p->extent;
        win = ext;
    }
    const qvimdata d = p->data;
    const qvimhints h = p->hints;
    std::memset(view, 0, sizeof *view);
    *state_of<adapters::state3>(view) = s;
    view->extent = ext;
    viewkit::store_parent(view, parentarg);
    view->data = d;
    view->hints = h;
    qviminitfacts(&view->facts, &view->data);
    set_tag(view->tag, flat ? "QVIM2to3" : "QVIM3to3");
    qvim3nullwind(view);
    view->aeiou = adapters::aeiou3;
    view->xwind = adapters::xwind3;
    if (share && flat) {
        // The parent's window is the view's already: set the view's alone.
        state_of<adapters::state3>(view)->share = 0;
        view->xwind(view, &win, 's');
        state_of<adapters::state3>(view)->share = 1;
    } else {
        view->xwind(view, &win, 's');
    }
    return QV_OK;
}

}  // namespace

QV_EXPORT int qvimage_def3from2(qvimage3 *view, qvimage *parent, int mode)
{
    if (!view) return QV_EARG;
    qvimage *p = viewkit::resolve<qvimage>(view, parent);
    if (!p) {
        qvimage3_defnull(view);
        return QV_EARG;
    }
    return build3(view, p, parent, true, 0, mode & 0xFF);
}

QV_EXPORT int qvimage3_def3from3(qvimage3 *view, qvimage3 *parent, int zoffset, int, int, int mode)
{
    if (!view) return QV_EARG;
    qvimage3 *p = viewkit::resolve<qvimage3>(view, parent);
    if (!p || p->extent.se.z <= 0) {
        qvimage3_defnull(view);
        return QV_EARG;
    }
    return build3(view, p, parent, false, zoffset, mode != 0);
}
