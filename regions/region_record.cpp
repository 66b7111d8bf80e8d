// The region record: shape names, release, rectangle-to-polygon rewriting and
// the run-list helpers every conversion shares.
#include <algorithm>
#include <cmath>

#include "regions/region_internal.hpp"

namespace qv::region {

// The order is part of the text format's contract (14 before 13, 19 before 18).
const regtype regtypes[] = {
    {QVIMREGWIND, "QVIMREGWIND"},
    {QVIMREGELLIPSE, "QVIMREGELLIPSE"},
    {QVIMREGRECTANGLE, "QVIMREGRECTANGLE"},
    {QVIMREGPOLYGON, "QVIMREGPOLYGON"},
    {QVIMREGPOLYGONX, "QVIMREGPOLYGONX"},
    {QVIMREGSCANLIST, "QVIMREGSCANLIST"},
    {QVIMREGPATH, "QVIMREGPATH"},
    {QVIMREGSCANLISTB, "QVIMREGSCANLISTB"},
    {QVIMREGPOLYLINE, "QVIMREGPOLYLINE"},
    {QVIMREGANNULUS, "QVIMREGANNULUS"},
    {QVIMREGANNULUSARC, "QVIMREGANNULUSARC"},
    {QVIMREGFRAME, "QVIMREGFRAME"},
    {QVIMREGWINDOW, "QVIMREGWINDOW"},
    {QVIMREGRECTANGLEF, "QVIMREGRECTANGLEF"},
    {QVIMREGELLIPSEF, "QVIMREGELLIPSEF"},
    {QVIMREGANNULUSF, "QVIMREGANNULUSF"},
    {QVIMREGFRAMEF, "QVIMREGFRAMEF"},
    {QVIMREGANNULUSARCF, "QVIMREGANNULUSARCF"},
    {0, nullptr},
};

// The search compares the whole code, so a caller strips QVIMREGNEGATIVE first, as
// qvirp_regionexport does. The loop ends at the entry with a null name, not at a code, and an
// unlisted code gives null.
const char *type_name(i32 code)
{
    for (const regtype *t = regtypes; t->name; ++t)
        if (t->code == code) return t->name;
    return nullptr;
}

// Header fields come from proto first and img is copied afterwards, so when both are given the
// image is img's. The type, allocsize and N are set last because the copy of proto has overwritten
// them. A caller may pass null for either, and the result belongs to the caller; null means the
// allocation failed.
qvimregion *new_scanlist(const qvimage *img, const qvimregion *proto, i32 t, const qvimregscan *r, i64 n)
{
    size_t size = QVIMREG_SCANSIZE(n);
    // The record never gets smaller than QVIMREG_MINSIZE, even for an empty list, because the copy
    // from proto writes that many bytes.
    if (size < QVIMREG_MINSIZE) size = QVIMREG_MINSIZE;
    auto *out = static_cast<qvimregion *>(qvmallocz(size));
    if (!out) return nullptr;
    if (proto) std::memcpy(out, proto, QVIMREG_MINSIZE);
    if (img) std::memcpy(&out->image, img, sizeof(qvimage));
    out->regiontype = t;
    out->allocsize = size;
    out->shape.scanlist.N = static_cast<i32>(n);
    if (n > 0) std::memcpy(runs(out), r, static_cast<size_t>(n) * sizeof(qvimregscan));
    return out;
}

// Clips in place and returns how many runs are left, in their old order. The write index k never
// passes the read index i, so no unread run is overwritten. The window is half open: with x from 0
// to 5, a run at x = -3 of length 10 ends at 7 and becomes x = 0, length 5.
i64 clip_runs(qvimregscan *r, i64 n, const qvxywind &w)
{
    i64 k = 0;
    for (i64 i = 0; i < n; ++i) {
        const qvimregscan s = r[i];
        if (s.len <= 0 || s.y < w.nw.y || s.y >= w.se.y) continue;
        // The end is computed in 64 bits, since x + len of two large 32-bit values could overflow.
        const i64 end = static_cast<i64>(s.x) + s.len;
        if (s.x >= w.se.x || end <= w.nw.x) continue;
        const i64 x = std::max<i64>(s.x, w.nw.x);
        r[k++] = qvimregscan{static_cast<i32>(x), s.y, static_cast<i32>(std::min<i64>(w.se.x, end) - x)};
    }
    return k;
}

// Orders by row, then by x within a row. Length plays no part, and overlapping runs are neither
// merged nor removed.
void sort_runs(qvimregscan *r, i64 n)
{
    std::sort(r, r + n, [](const qvimregscan &a, const qvimregscan &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
}

// Compares the count stored in the record with the room its allocation gives, so that later loops
// over vertices, runs or nibbles stay inside it. Shapes without a variable tail pass at once.
int tail_check(const qvimregion *r)
{
    switch (shape_of(r->regiontype)) {
    case QVIMREGPOLYGON:
    case QVIMREGPOLYGONX:
    case QVIMREGPOLYLINE:
        return r->shape.polygon.N > vertex_capacity(r) ? QV_EARG : 0;
    case QVIMREGSCANLIST:
    case QVIMREGSCANLISTB:
        return r->shape.scanlist.N > run_capacity(r) ? QV_EARG : 0;
    case QVIMREGPATH: {
        const i64 n = r->shape.path.N, cap = nibble_capacity(r);
        if (n > cap) return QV_EARG;  // not even one nibble each
        // The nibbles the elements take, read no further than the record.
        const u8 *a = nibbles(r);
        i64 k = 0;
        for (i64 e = 0; e < n; ++e) {
            if (k >= cap) return QV_EARG;
            // An element with bit 8 set takes a second nibble for its count. With room for 4
            // nibbles, the elements run, plain, run bring k to 2, 3 and 5; the last count would
            // lie outside, so the test after the loop rejects the record.
            k += (nibble_at(a, k) & 8) ? 2 : 1;
        }
        return k > cap ? QV_EARG : 0;
    }
    default:
        return 0;
    }
}

// On success *list is what to read and *tmp is what to free. A plain scan list is lent out as it
// is and *tmp stays null; another type, a negative scan list included, is converted into *tmp. If
// tail_check fails, *list is not set, so the result must be tested first.
int as_scanlist(qvabort *ab, const qvimregion *region, const qvimregion **list, qvimregion **tmp)
{
    *tmp = nullptr;
    if (const int r = tail_check(region); r < 0) return r;
    if (region->regiontype == QVIMREGSCANLIST) {
        *list = region;
        return 0;
    }
    int r = qvirp_xlatetoscanlist(ab, region, tmp, 0);
    *list = *tmp;
    return r;
}

}  // namespace qv::region

using namespace qv::region;

// Takes the address of the pointer so that it can be cleared: a second call with the same variable
// cannot free the record again.
QV_EXPORT void qvirp_regionfree(qvimregion **pregion)
{
    if (!pregion) return;
    qvfree(*pregion);
    *pregion = nullptr;
}

// Rewrites the record in place as a four-vertex QVIMREGPOLYGONX, with vertices relative to the
// origin. Types other than the two rectangles are refused before anything is changed.
QV_EXPORT int qvirp_xlaterecttopoly(qvimregion *region)
{
    if (!region) return QV_EARG;
    const i32 t = region->regiontype;
    double W, H, angle;
    if (t == QVIMREGRECTANGLE || t == (QVIMREGRECTANGLE | QVIMREGNEGATIVE)) {
        const qvimregrectangle s = region->shape.rectangle;
        // Half the distance between the outer pixel centres: width 5 gives W = 2, so the corners
        // at -2 and 2 span five pixels. The float rectangle below has no such pixel step and
        // halves its full width, 5 giving 2.5.
        W = s.width < 1 ? 0.0 : (static_cast<double>(s.width) - 1) / 2;
        H = s.height < 1 ? 0.0 : (static_cast<double>(s.height) - 1) / 2;
        angle = s.angle;
    } else if (t == QVIMREGRECTANGLEF || t == (QVIMREGRECTANGLEF | QVIMREGNEGATIVE)) {
        const qvimregellipsef s = region->shape.rectanglef;
        W = s.width < 0 ? 0.0 : static_cast<double>(s.width) / 2;
        H = s.height < 0 ? 0.0 : static_cast<double>(s.height) / 2;
        angle = s.angle;
        // The polygon has no float offset, so it is folded into the integer origin: origin 10 with
        // offset 0.6 becomes 11.
        const float ox = static_cast<float>(region->origin.x) + s.originf.xf;
        const float oy = static_cast<float>(region->origin.y) + s.originf.yf;
        region->origin.x = roundtoint(ox);
        region->origin.y = roundtoint(oy);
    } else {
        return QV_EARG;
    }
    const double c = std::cos(angle), s = std::sin(angle);
    const double cw = c * W, sw = s * W, ch = c * H, sh = s * H;
    // Each corner (x, y) turns into (c*x + s*y, c*y - s*x). For W = 2, H = 1 and angle 0 the
    // result is (-2,-1), (2,-1), (2,1), (-2,1).
    const double v[4][2] = {{-cw - sh, -ch + sw}, {cw - sh, -ch - sw}, {cw + sh, ch - sw}, {-cw + sh, ch + sw}};
    region->regiontype = QVIMREGPOLYGONX | (t & QVIMREGNEGATIVE);
    region->shape.polygon.N = 4;
    qvxy *p = vertices(region);
    for (int i = 0; i < 4; ++i) p[i] = qvxy{roundtoint(v[i][0]), roundtoint(v[i][1])};
    return 0;
}

namespace qv::region {

namespace {

inline bool small(i64 v) { return v > -kLimit && v < kLimit; }
// NaN and infinity fail here too; in both overloads the limit itself is already out of range.
inline bool small(float v) { return std::isfinite(v) && std::fabs(v) < static_cast<float>(kLimit); }

}  // namespace

// Tells whether the shape's numbers are small enough for later arithmetic: QV_ERANGE if not, or
// tail_check's error. That check has to run first, because the loops over vertices and runs below
// trust the stored count.
int shape_check(const qvimregion *r)
{
    if (const int t = tail_check(r); t < 0) return t;
    // The window itself and an unclipped run list read no origin: any passes.
    const i32 code = shape_of(r->regiontype);
    if (code == QVIMREGWIND || code == QVIMREGSCANLISTB) return 0;
    if (!small(i64{r->origin.x}) || !small(i64{r->origin.y})) return QV_ERANGE;
    const qvimregshape &s = r->shape;
    bool ok = true;
    switch (shape_of(r->regiontype)) {
    case QVIMREGELLIPSE:
    case QVIMREGRECTANGLE:
        ok = small(i64{s.ellipse.width}) && small(i64{s.ellipse.height}) && small(s.ellipse.angle);
        break;
    case QVIMREGWINDOW:
        ok = small(i64{s.window.width}) && small(i64{s.window.height});
        break;
    case QVIMREGANNULUS:
    case QVIMREGANNULUSARC:
    case QVIMREGFRAME: {
        // The three ring shapes share one layout, so they can be read through the annulusarc
        // member.
        const qvimregannulus a = s.annulusarc;
        ok = small(i64{a.outerwidth}) && small(i64{a.outerheight}) && small(a.outerangle) &&
             small(i64{a.innerwidth}) && small(i64{a.innerheight}) && small(a.innerangle);
        // Sector angles are read by ANNULUSARC only: the other two leave them as they come.
        if (shape_of(r->regiontype) == QVIMREGANNULUSARC) ok = ok && small(a.starta) && small(a.enda);
        break;
    }
    case QVIMREGELLIPSEF:
    case QVIMREGRECTANGLEF: {
        const qvimregellipsef e = s.ellipsef;
        ok = small(e.originf.xf) && small(e.originf.yf) && small(e.width) && small(e.height) && small(e.angle);
        break;
    }
    case QVIMREGANNULUSF:
    case QVIMREGANNULUSARCF:
    case QVIMREGFRAMEF: {
        const qvimregannulusf a = s.annulusarcf;
        ok = small(a.originf.xf) && small(a.originf.yf) && small(a.outerwidth) && small(a.outerheight) &&
             small(a.outerangle) && small(a.innerwidth) && small(a.innerheight) && small(a.innerangle);
        if (shape_of(r->regiontype) == QVIMREGANNULUSARCF) ok = ok && small(a.starta) && small(a.enda);
        break;
    }
    case QVIMREGLENSRECT: {
        const qvimreglensrect l = s.lensrect;
        ok = small(l.originf.xf) && small(l.originf.yf) && small(l.width) && small(l.height) && small(l.angle) &&
             small(l.lenswidth) && small(l.lensheight) && small(l.lensk);
        break;
    }
    case QVIMREGPOLYGON:
    case QVIMREGPOLYGONX:
    case QVIMREGPOLYLINE: {
        const qvxy *v = vertices(r);
        for (i64 i = 0, n = vertex_count(r); i < n && ok; ++i) ok = small(i64{v[i].x}) && small(i64{v[i].y});
        break;
    }
    case QVIMREGSCANLIST: {
        const qvimregscan *rs = runs(r);
        for (i64 i = 0, n = run_count(r); i < n && ok; ++i)
            ok = small(i64{rs[i].x}) && small(i64{rs[i].y}) && small(i64{rs[i].len});
        break;
    }
    // A path ends up here: beyond the tail and the origin, nothing more of it is tested.
    default:
        break;
    }
    return ok ? 0 : QV_ERANGE;
}

}  // namespace qv::region
