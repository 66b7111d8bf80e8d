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

const char *type_name(i32 code)
{
    for (const regtype *t = regtypes; t->name; ++t)
        if (t->code == code) return t->name;
    return nullptr;
}

qvimregion *new_scanlist(const qvimage *img, const qvimregion *proto, i32 t, const qvimregscan *r, i64 n)
{
    size_t size = QVIMREG_SCANSIZE(n);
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

i64 clip_runs(qvimregscan *r, i64 n, const qvxywind &w)
{
    i64 k = 0;
    for (i64 i = 0; i < n; ++i) {
        const qvimregscan s = r[i];
        if (s.len <= 0 || s.y < w.nw.y || s.y >= w.se.y) continue;
        const i64 end = static_cast<i64>(s.x) + s.len;
        if (s.x >= w.se.x || end <= w.nw.x) continue;
        const i64 x = std::max<i64>(s.x, w.nw.x);
        r[k++] = qvimregscan{static_cast<i32>(x), s.y, static_cast<i32>(std::min<i64>(w.se.x, end) - x)};
    }
    return k;
}

void sort_runs(qvimregscan *r, i64 n)
{
    std::sort(r, r + n, [](const qvimregscan &a, const qvimregscan &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
}

int as_scanlist(qvabort *ab, const qvimregion *region, const qvimregion **list, qvimregion **tmp)
{
    *tmp = nullptr;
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

QV_EXPORT void qvirp_regionfree(qvimregion **pregion)
{
    if (!pregion) return;
    qvfree(*pregion);
    *pregion = nullptr;
}

QV_EXPORT int qvirp_xlaterecttopoly(qvimregion *region)
{
    if (!region) return QV_EARG;
    const i32 t = region->regiontype;
    double W, H, angle;
    if (t == QVIMREGRECTANGLE || t == (QVIMREGRECTANGLE | QVIMREGNEGATIVE)) {
        const qvimregrectangle s = region->shape.rectangle;
        W = s.width < 1 ? 0.0 : (static_cast<double>(s.width) - 1) / 2;
        H = s.height < 1 ? 0.0 : (static_cast<double>(s.height) - 1) / 2;
        angle = s.angle;
    } else if (t == QVIMREGRECTANGLEF || t == (QVIMREGRECTANGLEF | QVIMREGNEGATIVE)) {
        const qvimregellipsef s = region->shape.rectanglef;
        W = s.width < 0 ? 0.0 : static_cast<double>(s.width) / 2;
        H = s.height < 0 ? 0.0 : static_cast<double>(s.height) / 2;
        angle = s.angle;
        const float ox = static_cast<float>(region->origin.x) + s.originf.xf;
        const float oy = static_cast<float>(region->origin.y) + s.originf.yf;
        region->origin.x = roundtoint(ox);
        region->origin.y = roundtoint(oy);
    } else {
        return QV_EARG;
    }
    const double c = std::cos(angle), s = std::sin(angle);
    const double cw = c * W, sw = s * W, ch = c * H, sh = s * H;
    const double v[4][2] = {{-cw - sh, -ch + sw}, {cw - sh, -ch - sw}, {cw + sh, ch - sw}, {-cw + sh, ch + sw}};
    region->regiontype = QVIMREGPOLYGONX | (t & QVIMREGNEGATIVE);
    region->shape.polygon.N = 4;
    qvxy *p = vertices(region);
    for (int i = 0; i < 4; ++i) p[i] = qvxy{roundtoint(v[i][0]), roundtoint(v[i][1])};
    return 0;
}
