// Patterns drawn cell by cell, or part by part, with the image's window narrowed to each
// in turn: Gaussian spots, fiducial marks and the alignment composite.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "ops/frame.hpp"
#include "primitives/memory.hpp"
#include "qv_patterns.h"
#include "qv_point_ops.h"
#include "qv_point_queue.h"
#include "qv_status.h"
#include "regions/draw_tail.hpp"
#include "regions/patterns.hpp"
#include "regions/window_scope.hpp"
#include "spatial/op_state.hpp"

namespace {

using namespace qv::patterns;
using qv::draw::window_scope;
using i64 = std::int64_t;
using u64 = std::uint64_t;
using u32 = std::uint32_t;
using u128 = unsigned __int128;

constexpr double ln2 = 0.69314718055994530942;

// Null image, invalid or empty window, or a pixel type no pattern serves.
int check_image(const qvimage *img)
{
    if (!img || qvimchkimage(img) < 1) return QV_EARG;
    if (qv::frame::type_index(img) < 0) return QV_ETYPE;
    return QV_OK;
}

// Walks the nx x ny cells of the caller's window row by row, left to right: marks each
// as stage r*nx + q + 1 of nx*ny, narrows the window to it and calls f(q, r); stops at the
// first nonzero answer. The caller's window is put back on return.
template <typename F>
int each_cell2(qvabort *ab, qvimage *img, std::int32_t nx0, std::int32_t ny0, F f)
{
    window_scope ws(img);
    const qvxywind w = ws.saved();
    const i64 L = w.nw.x, T = w.nw.y, W = i64{w.se.x} - L, H = i64{w.se.y} - T;
    const i64 nx = nx0 < 1 ? 1 : nx0, ny = ny0 < 1 ? 1 : ny0;
    return each_cell(ny, H, [&](span rs) {
        return each_cell(nx, W, [&](span cs) {
            stage(ab, rs.index * nx + cs.index + 1, nx * ny);
            ws.narrow(static_cast<int>(L + cs.begin), static_cast<int>(T + rs.begin), static_cast<int>(L + cs.end),
                      static_cast<int>(T + rs.end));
            return f(cs.index, rs.index);
        });
    });
}

// ---- Gaussian spots -------------------------------------------------------------------

struct spot {
    double s;       // (xwidth/2)^2 / ln 2
    double aspect;  // (xwidth/2)^2 / (ywidth/2)^2
};

// One cell: the spot centred on column cw - 1 - cw/2 and row ch/2, exp(-(dx^2 +
// dy^2*aspect)/s) taken as the product of a column and a row factor.
template <typename T>
int gauss_cell(qvabort *ab, qvimage *img, const spot &sp, const tile_rule &rule, i64 q, i64 r)
{
    constexpr bool integer = std::is_integral_v<T>;
    qv::spatial::op_state os;
    if (int e = os.init(img, nullptr, nullptr, frame_flags, 1, 0, qv::frame::all_pixies_of(img)); e < 0) return e;
    qvimage *io = os.st.block[0].ioimage;
    const i64 cw = os.st.block[0].width, ch = os.st.block[0].height;
    const int pixies = img->data.pixies;
    using V = std::conditional_t<integer, u32, double>;
    qv::block<double> gx;
    qv::block<V> vals;
    if (!gx.allocate(static_cast<size_t>(cw)) || !vals.allocate(static_cast<size_t>(cw))) return QV_ENOMEM;
    for (i64 j = 0; j < cw; ++j) {
        const double dx = static_cast<double>(cw / 2 - (cw - 1 - j));
        gx[j] = std::exp(-dx * dx / sp.s);
    }
    const double maxval = os.st.valuemask;
    const double lo = std::min(rule.min, rule.min + rule.range), hi = std::max(rule.min, rule.min + rule.range);
    for (i64 y = 0; y < ch; ++y) {
        if (int a = qv::frame::abort_check(ab, y, ch)) return a;
        const double dy = static_cast<double>(ch / 2 - y);
        const double gy = std::exp(-dy * dy * sp.aspect / sp.s);
        V *v = vals.get();
        for (i64 j = 0; j < cw; ++j) {
            const double g = gx[j] * gy;
            if constexpr (integer) {
                const u64 s = static_cast<u64>(std::clamp(g * maxval, 0.0, maxval));
                v[j] = rule.any() ? rule.apply(s, q, r) : static_cast<u32>(s);
            } else {
                const double s = std::clamp(rule.min + g * rule.range, lo, hi);
                v[j] = rule.any() ? rule.apply(s, q, r) : s;
            }
        }
        store<T>(os.st.bufs[0], v, cw, pixies);
        io->iorite(io, QVIM_IO_SCRATCH, os.st.bufs[0], static_cast<u32>(cw), 0, static_cast<int>(y));
    }
    return QV_OK;
}

int gauss_cell_any(qvabort *ab, qvimage *img, const spot &sp, const tile_rule &rule, i64 q, i64 r)
{
    switch (qv::frame::type_index(img)) {
    case 0: return gauss_cell<std::uint8_t>(ab, img, sp, rule, q, r);
    case 1: return gauss_cell<std::uint16_t>(ab, img, sp, rule, q, r);
    case 2: return gauss_cell<std::uint32_t>(ab, img, sp, rule, q, r);
    case 3: return gauss_cell<float>(ab, img, sp, rule, q, r);
    default: return gauss_cell<double>(ab, img, sp, rule, q, r);
    }
}

// ---- Fiducial marks -------------------------------------------------------------------

// The background and foreground of cell (q, r) as fractions of the range.
struct levels {
    u128 b, f;  // integer levels
    double bf, ff;
};

levels cell_levels(const qvpatternparms &p, u64 maxval, i64 q, i64 r)
{
    const i64 nx = p.nx < 1 ? 1 : p.nx, ny = p.ny < 1 ? 1 : p.ny;
    const u128 v = maxval, X = static_cast<u64>(nx), Y = static_cast<u64>(ny), N = X * Y;
    const u128 Q = static_cast<u64>(q), R = static_cast<u64>(r), k = R * X + Q;
    const double dN = static_cast<double>(nx) * static_cast<double>(ny);
    levels l{};
    const bool rx = p.xflags & QVPATTERN_RAISE, ry = p.yflags & QVPATTERN_RAISE;
    if (rx && ry) {
        l.b = (v * k + N / 2) / N;
        l.f = (v * (k + 1) + N / 2) / N;
        l.bf = static_cast<double>(k) / dN;
        l.ff = static_cast<double>(k + 1) / dN;
    } else if (rx) {
        l.b = (v * Q + X / 2) / X;
        l.f = (v * (Q + 1) + X / 2) / X;
        l.bf = static_cast<double>(q) / static_cast<double>(nx);
        l.ff = static_cast<double>(q + 1) / static_cast<double>(nx);
    } else if (ry) {
        l.b = (v * R + Y / 2) / Y;
        l.f = (v * (R + 1) + Y / 2) / Y;
        l.bf = static_cast<double>(r) / static_cast<double>(ny);
        l.ff = static_cast<double>(r + 1) / static_cast<double>(ny);
    } else {
        l.b = 0;
        l.f = v;
        l.bf = 0.0;
        l.ff = 1.0;
    }
    if (p.xflags & QVPATTERN_SCALE) {
        l.f = (l.f * (Q + 1) + X / 2) / X;
        l.ff = l.ff * static_cast<double>(q + 1) / static_cast<double>(nx);
    }
    if (p.yflags & QVPATTERN_SCALE) {
        l.f = (l.f * (R + 1) + Y / 2) / Y;
        l.ff = l.ff * static_cast<double>(r + 1) / static_cast<double>(ny);
    }
    return l;
}

// One cell: background fill, then the mark through the point queue. With cx = cw/2,
// cy = ch/2, R = min(cx, cy) and F the squared distance from (cx, cy), the mark is the
// upper-left and lower-right quarters of the disc F < (11R/16)^2 and the ring
// (13R/16)^2 <= F < (15R/16)^2.
int fiducial_cell(qvabort *ab, qvimage *img, const qvpatternparms &p, const u32 *background,
                  const u32 *foreground, i64 q, i64 r)
{
    const bool real = !qv::frame::is_integer(img);
    const u32 maxval = real ? 0 : qv::frame::max_of_image(img);
    const levels l = cell_levels(p, maxval, q, r);
    u32 fg[qv::draw::kMaxPixies], bg[qv::draw::kMaxPixies];
    double dfg[qv::draw::kMaxPixies], dbg[qv::draw::kMaxPixies];
    double min = 0.0, range = 0.0;
    if (real) real_range(img, min, range);
    for (int k = 0; k < qv::draw::kMaxPixies; ++k) {
        // Levels never exceed maxval: the raise levels are fractions k/N, k <= N, and the
        // scale factors (q + 1)/nx, (r + 1)/ny are at most 1 within the grid.
        bg[k] = static_cast<u32>(l.b);
        fg[k] = static_cast<u32>(l.f);
        dbg[k] = min + l.bf * range;
        dfg[k] = min + l.ff * range;
    }
    int e = real ? qvipf_pixset3(nullptr, img, dbg) : qvip8_pixset3(nullptr, img, background ? background : bg);
    if (e != 0) return e;

    qvimbltq queue;
    e = real ? qvimbltq_init(&queue, img, 's', nullptr, dfg, nullptr, QVIMBLTQ_ALLPIXIES | QVIMBLTQ_DOUBLES, 0)
             : qvimbltq_init(&queue, img, 's', foreground ? foreground : fg, nullptr, nullptr, QVIMBLTQ_ALLPIXIES, 0);
    if (e < 0) return e;
    const i64 cw = i64{img->window.se.x} - img->window.nw.x, ch = i64{img->window.se.y} - img->window.nw.y;
    const i64 cx = cw / 2, cy = ch / 2, R = std::min(cx, cy);
    const i64 r1 = 11 * R / 16, r2 = 13 * R / 16, r3 = 15 * R / 16;
    const i64 x0 = std::max<i64>(0, cx - R), x1 = std::min(cw - 1, cx + R);
    for (i64 y = 0; y < ch; ++y) {
        if (int a = qv::frame::abort_check(ab, y, ch)) {
            qvimbltq_done(&queue);
            return a;
        }
        const i64 dy = cy - y;
        if (dy * dy >= r3 * r3) continue;  // r1 <= r3: nothing of the mark on this row
        for (i64 x = x0; x <= x1; ++x) {
            const i64 dx = cx - x, F = dx * dx + dy * dy;
            const bool quarter = (x < cx && y < cy) || (x >= cx && y >= cy);
            if ((F < r1 * r1 && quarter) || (r2 * r2 <= F && F < r3 * r3))
                queue.pointaoi(&queue, static_cast<int>(x), static_cast<int>(y));
        }
    }
    qvimbltq_done(&queue);
    return QV_OK;
}

}  // namespace

QV_EXPORT int qvip8_patterngaussian(qvabort *ab, qvimage *img, const qvpatternparms *parms)
{
    QV_ABORT_START(ab);
    if (!parms) return QV_EARG;
    if (int e = check_image(img)) return e;
    const double hx = parms->xwidth / 2.0, hy = parms->ywidth / 2.0;
    const double sx2 = hx * hx, sy2 = parms->ywidth == 0.0f ? 1.0 : hy * hy;
    // The widths divide: a zero or non-finite xwidth, or a non-finite ywidth, has no spot.
    if (!std::isfinite(parms->xwidth) || !std::isfinite(parms->ywidth) || !(sx2 > 0.0) || !(sy2 > 0.0))
        return QV_EARG;
    const spot sp{sx2 / ln2, sx2 / sy2};
    double min = 0.0, range = 0.0;
    if (!qv::frame::is_integer(img)) real_range(img, min, range);
    const tile_rule rule(*parms, true, qv::frame::is_integer(img) ? qv::frame::max_of_image(img) : 0,
                         min, range);
    return each_cell2(ab, img, parms->nx, parms->ny,
                      [&](i64 q, i64 r) { return gauss_cell_any(ab, img, sp, rule, q, r); });
}

QV_EXPORT int qvip8_patternfiducial(qvabort *ab, qvimage *img, const qvpatternparms *parms, const uint32_t *background,
                                    const uint32_t *foreground, const void * /*reserved*/)
{
    QV_ABORT_START(ab);
    if (!parms) return QV_EARG;
    if (int e = check_image(img)) return e;
    return each_cell2(ab, img, parms->nx, parms->ny, [&](i64 q, i64 r) {
        return fiducial_cell(ab, img, *parms, background, foreground, q, r);
    });
}

// ---- Alignment composite --------------------------------------------------------------

QV_EXPORT int qvip8_patternalign(qvabort *ab, qvimage *img, const void * /*reserved*/)
{
    QV_ABORT_START(ab);
    if (int e = check_image(img)) return e;
    window_scope ws(img);
    const qvxywind w = ws.saved();
    const i64 L = w.nw.x, T = w.nw.y, R = w.se.x, B = w.se.y, W = R - L, H = B - T;
    const i64 W8 = W / 8, H8 = H / 8, H32 = H / 32;
    const bool integer = qv::frame::is_integer(img);
    // The level rows of the last part are set with the integer fill, so a real image has
    // only the first 13 stages.
    const i64 stages = integer ? 2 * H32 + 13 : 13;
    i64 k = 0;
    // Marks the next stage and narrows the window to [x0, x1) x [y0, y1); false for an
    // empty part, which is passed over.
    auto next = [&](i64 x0, i64 y0, i64 x1, i64 y1) {
        stage(ab, ++k, stages);
        if (x0 >= x1 || y0 >= y1) return false;
        ws.narrow(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
        return true;
    };
    qvpatternparms p{};
    p.cycles = p.mult = 1;
    auto ramps = [&](i64 x0, i64 y0, i64 x1, i64 y1) { return next(x0, y0, x1, y1) ? qvip8_patterns(ab, img, &p, 'r') : 0; };

    // Both halves: a symmetric ramp across the width, inverted in the upper half.
    p.nx = 1;
    p.ny = 0;
    if (int e = ramps(L, T + H / 2, R, B)) return e;
    p.xflags = p.yflags = QVPATTERN_INVERT;
    if (int e = ramps(L, T, R, T + H / 2)) return e;
    if (H8 == 0 || W8 == 0) return QV_OK;

    // A one-sided ramp from 0 at the centre to maxval at the right edge.
    p.xdouble = 1;
    if (int e = ramps(L + W / 2, T, R, T + H8)) return e;

    // Five blocks of ramps of falling period, leftwards from the right edge and upwards
    // from the bottom.
    static constexpr int shifts[5] = {1, 4, 3, 2, 1};
    p.xflags = p.yflags = 0;
    p.xdouble = 0;
    for (int i = 0; i < 5; ++i) {
        p.nx = static_cast<std::int32_t>(W8 >> shifts[i]);
        if (int e = ramps(R - (i + 1) * W8, T + H / 2 + H8, R - i * W8, T + H / 2 + 2 * H8)) return e;
    }
    p.nx = 0;
    for (int i = 0; i < 5; ++i) {
        p.ny = static_cast<std::int32_t>(H8 >> shifts[i]);
        if (int e = ramps(L + W8, B - (i + 1) * H8, L + 2 * W8, B - i * H8)) return e;
    }
    if (!integer) return QV_OK;

    // Rows just below maxval and just above 0, held to 0..maxval.
    const i64 maxval = qv::frame::max_of_image(img);
    const i64 cx = L + W / 2;
    for (i64 i = 0; i < 2 * H32; ++i) {
        const i64 level = i < H32 ? maxval - (H32 - 1) + i : i - H32;
        const i64 y = T + H8 + i;
        if (!next(cx, y, cx + W8, y + 1)) continue;
        if (int e = qvip8_pixset(ab, img, static_cast<u32>(std::clamp<i64>(level, 0, maxval)))) return e;
    }
    return QV_OK;
}
