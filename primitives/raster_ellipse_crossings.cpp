// The grid-line crossing walk of the ellipse rasteriser: the pixels of an arc of an
// ellipse too elongated for the angle-stepped walk, one per column or row line crossed.
#include "qv_raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

#include "primitives/element_types.hpp"
#include "primitives/memory.hpp"
#include "primitives/raster_ellipses.hpp"
#include "primitives/raster_ellipse_walks.hpp"
#include "primitives/target_clones.hpp"
#include "qv_status.h"

using namespace qv::raster::ellipse_walks;

namespace {

// The pixels of an arc walked one grid line at a time: the curve is split at
// its four points of extreme x and y into pieces along which x and y are both
// monotone, and within a piece the walk goes from the pixel of one end to the
// pixel of the other, each move crossing the next half-integer column line or
// row line the curve meets first (both at once only when the curve passes
// through a pixel corner). So every pixel is one the curve passes through,
// each touches the one before (sharing a side but at such corners), and the
// cost is one square root per pixel however long or thin the ellipse.
class crossing_walk {
public:
    // Ellipse with semi-axes a, b turned by the angle whose cosine and sine are
    // ca, sa (x' = x ca + y sa, y' = -x sa + y ca), centred on (cx, cy).
    crossing_walk(double cx, double cy, double a, double b, double ca, double sa) : cx_(cx), cy_(cy)
    {
        // An axis too thin to matter is widened, so that the squares and products below
        // stay normal numbers: to 2^-20 (it then still moves a coordinate up to 2^24
        // off a column or row line the centre lies on), but never so far that it carries
        // the curve over a line the centre lies beside: along x an axis reaches its
        // length times |cos| (a) or |sin| (b), kept within a quarter of the centre's
        // distance from the nearest column line (rows alike).
        const double ex = std::fabs(cx - std::floor(cx) - 0.5), ey = std::fabs(cy - std::floor(cy) - 0.5);
        const double mx = ex == 0.0 ? 0x1p-20 : std::fmin(0x1p-20, ex / 4);
        const double my = ey == 0.0 ? 0x1p-20 : std::fmin(0x1p-20, ey / 4);
        auto widest = [](double along_x, double along_y, double mx_, double my_) {
            double m = 0x1p-20;
            if (along_x > 0.0) m = std::fmin(m, mx_ / along_x);
            if (along_y > 0.0) m = std::fmin(m, my_ / along_y);
            return std::fmax(m, 0x1p-200);
        };
        a = std::fmax(a, widest(std::fabs(ca), std::fabs(sa), mx, my));
        b = std::fmax(b, widest(std::fabs(sa), std::fabs(ca), mx, my));
        // b^2 (x ca - y sa)^2 + a^2 (x sa + y ca)^2 = a^2 b^2 relative to the centre:
        // y = (-hb x +- ab sqrt(xe^2 - x^2)) / xe^2, with xe the half extent in x.
        ab_ = a * b;
        hb_ = ca * sa * (a * a - b * b);
        xe2_ = b * b * sa * sa + a * a * ca * ca;
        xe_ = std::sqrt(xe2_);
        const double ye2 = a * a * sa * sa + b * b * ca * ca, ye = std::sqrt(ye2);
        // Points of largest x, largest y, smallest x and smallest y: the order in
        // which the polar angle meets them.
        tx_[0] = xe_;
        ty_[0] = -hb_ / xe_;
        tx_[1] = -hb_ / ye;
        ty_[1] = ye;
        tx_[2] = -tx_[0];
        ty_[2] = -ty_[0];
        tx_[3] = -tx_[1];
        ty_[3] = -ty_[1];
    }

    // Plots the pixels after `from` (already plotted) along the polar angles
    // phi0 .. phi1 (phi1 - phi0 at most one turn, measured from the x axis of
    // the image), ending on the pixel `to` of the arc's end; a last pixel equal
    // to `first` is left out. Returns the last pixel plotted (`from` when none).
    pixel walk(pfdrawpointfunc fn, void *ctx, pixel from, double phi0, double phi1, pixel to, pixel first,
               const qv::raster::box *near = nullptr, const qv::raster::pass_counter *passed = nullptr) const
    {
        // The extreme points' angles brought into [phi0, phi0 + 2 pi); k0 is the first met.
        double t[4];
        int k0 = 0;
        for (int k = 0; k < 4; ++k) {
            double v = std::atan2(ty_[k], tx_[k]);
            v += two_pi * std::ceil((phi0 - v) / two_pi);
            while (v < phi0) v += two_pi;
            while (v >= phi0 + two_pi) v -= two_pi;
            t[k] = v;
            if (t[k] < t[k0]) k0 = k;
        }
        // Each pixel is handed on when the next is known, so that a last pixel
        // equal to the first can be left out.
        pixel at = from, held = from;
        bool holding = false;
        for (int i = 0; i <= 4; ++i) {
            // Piece i runs from the previous extreme point (or the start) to
            // extreme point k (or the end) in quadrant k - 1.
            const int k = (k0 + i) & 3;
            const bool last = i == 4 || t[k] >= phi1;
            const pixel end = last ? to : pixel{round_half_away(cx_ + tx_[k]), round_half_away(cy_ + ty_[k])};
            // Pieces next to the point of largest y lie on the larger root.
            const double branch = k == 1 || k == 2 ? 1.0 : -1.0;
            int64_t wait = 0, backoff = 4096;
            while (!(at == end)) {
                if (near && --wait <= 0) {
                    wait = 64;
                    pixel to_pixel = at;
                    bool costly = false;
                    const bool jumped = jump(*near, at, end, branch, to_pixel, costly);
                    if (costly) {
                        // A try that looked back over thousands of columns without settling
                        // the row: the next waits as many steps again, and twice as many each
                        // time, so that the looking back costs at most about a step a step.
                        wait = backoff;
                        backoff = std::min<int64_t>(backoff * 2, int64_t{1} << 40);
                    }
                    if (jumped) {
                        // The pixels passed over lie outside the box: none is handed on. Along
                        // a piece each shares a side with the one before (but where the
                        // curve passes exactly through a pixel corner), so they number the
                        // moves along x and y; the pixel held and not yet handed on is one
                        // of them, and the one jumped to is held.
                        if (passed) {
                            const int64_t moves = std::llabs(int64_t{to_pixel.x} - at.x) + std::llabs(int64_t{to_pixel.y} - at.y);
                            (*passed)(moves - 1 + (holding ? 1 : 0));
                        }
                        at = held = to_pixel;
                        holding = true;
                        wait = 1;
                        continue;
                    }
                }
                const int sx = end.x > at.x ? 1 : end.x < at.x ? -1 : 0;
                const int sy = end.y > at.y ? 1 : end.y < at.y ? -1 : 0;
                pixel next{at.x + sx, at.y + sy};
                if (sx != 0 && sy != 0) {
                    // Where the curve crosses the next column line, against the next row line.
                    const double lx = at.x + 0.5 * sx, my = at.y + 0.5 * sy;
                    const double d = sy * (cy_ + y_at(lx - cx_, branch) - my);
                    if (d > 0) next.x = at.x;
                    else if (d < 0) next.y = at.y;
                }
                if (holding) {
                    fn(ctx, held.x, held.y);
                    from = held;
                }
                at = held = next;
                holding = true;
            }
            if (last) break;
        }
        if (holding && !(held == first)) {
            fn(ctx, held.x, held.y);
            from = held;
        }
        return from;
    }

private:
    // Where the walk of a piece from `at` (outside the box) to `end` would be on first
    // entering a later column, when every pixel it plots before that lies outside the box
    // (widened by a margin): false when no such jump is worth making. Along a piece x and
    // y are monotone; in column c the walk moves along y while the curve at the column's
    // far line, v = cy + y_at(c + sx / 2 - cx), lies beyond the next row line, so it
    // leaves the column on the row T(c) nearest v (diagonally, one row on, where v lies
    // exactly on a row line: a tie) unless it came in beyond that, and never passes the
    // row of `end`. So it enters column X on the row
    //   min(end.y, max(at.y, max over at.x <= c < X of T(c) + tie(c)))
    // (along y's direction). The inner maximum is taken over the columns before X back to
    // at.x, or back to one whose v lies three rows behind that of the column before X
    // (the curve is monotone there, so earlier columns, their rounding far below a row,
    // cannot give more), or at once where the rounding of v cannot change the row (a
    // flat stretch). `costly` is set when the look back ran over many columns in vain.
    bool jump(const qv::raster::box &b, pixel at, pixel end, double branch, pixel &out, bool &costly) const
    {
        constexpr int64_t m = 4;  // margin round the box
        const int64_t x0 = b.x0 - m, x1 = b.x1 + m, y0 = b.y0 - m, y1 = b.y1 + m;
        auto inside = [&](int64_t x, int64_t y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
        if (inside(at.x, at.y)) return false;
        // The piece's pixels lie in the rectangle of at and end: when that misses the box,
        // the walk goes to end.
        if (std::max<int64_t>(at.x, end.x) < x0 || std::min<int64_t>(at.x, end.x) > x1 ||
            std::max<int64_t>(at.y, end.y) < y0 || std::min<int64_t>(at.y, end.y) > y1) {
            out = end;
            return true;
        }
        const int sx = end.x > at.x ? 1 : end.x < at.x ? -1 : 0;
        const int sy = end.y > at.y ? 1 : end.y < at.y ? -1 : 0;
        if (sx == 0 || sy == 0) {
            // A piece within one row (or column) goes straight along it: to a couple of
            // pixels short of the box's columns (rows).
            const int64_t from = sx != 0 ? at.x : at.y, step = sx != 0 ? sx : sy;
            const int64_t lo = sx != 0 ? x0 : y0, hi = sx != 0 ? x1 : y1;
            const int64_t k = (step > 0 ? lo - from : from - hi) - 2;
            const int64_t len = step * ((sx != 0 ? int64_t{end.x} : int64_t{end.y}) - from);
            if (k < 64 || k >= len) return false;
            out = sx != 0 ? pixel{static_cast<int>(from + step * k), at.y} : pixel{at.x, static_cast<int>(from + step * k)};
            return true;
        }
        auto v_at = [&](int64_t c) { return cy_ + y_at(static_cast<double>(c) + 0.5 * sx - cx_, branch); };
        {
            // A steep stretch: in the column of at the walk moves along y while the curve at
            // the column's far line, v, lies beyond the next row line (the test the walk
            // makes, its sign exact), so it passes every row up to R, where it stops. The
            // jump goes along the column to a couple of rows short of R, of the end's row
            // and, where the column meets the box's columns, of the box's rows.
            const double v = v_at(at.x);
            auto moves_on = [&](int64_t r) { return sy * (v - (static_cast<double>(r) + 0.5 * sy)) > 0; };
            int64_t R = static_cast<int64_t>(std::floor(v));
            if (sy * (R - at.y) < 0) R = at.y;  // never looking back past at
            while (moves_on(R)) R += sy;
            while (sy * (R - at.y) > 0 && !moves_on(R - sy)) R -= sy;
            int64_t Y = R - 2 * sy;
            Y = sy > 0 ? std::min<int64_t>(Y, int64_t{end.y} - 2) : std::max<int64_t>(Y, int64_t{end.y} + 2);
            if (at.x >= x0 && at.x <= x1) {
                if (sy > 0 && at.y < y0) Y = std::min(Y, y0 - 2);
                if (sy < 0 && at.y > y1) Y = std::max(Y, y1 + 2);
            }
            if (sy * (Y - at.y) >= 64) {
                out = pixel{at.x, static_cast<int>(Y)};
                return true;
            }
        }
        // Columns at.x .. end.x - sx have a far line; the first whose pixels may meet the
        // box: in its columns (along x) and with v within reach of its rows (along y).
        const int64_t last = int64_t{end.x} - sx;
        const int64_t n = sx * (last - at.x);  // columns after at.x with a far line
        if (n < 64) return false;
        int64_t kx;  // first column index (0 = at.x) within the box's columns
        if (sx > 0) kx = at.x >= x0 ? 0 : x0 - at.x;
        else kx = at.x <= x1 ? 0 : at.x - x1;
        const double edge = sy > 0 ? static_cast<double>(y0) : static_cast<double>(y1);
        auto reached = [&](int64_t k) { return sy * (v_at(at.x + sx * k) - edge) >= 0.0; };
        int64_t lo = 0, hi = n + 1;  // first k in [0, n] reached, n + 1 for none
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (reached(mid)) hi = mid;
            else lo = mid + 1;
        }
        const int64_t kfirst = std::min(std::max(kx, lo), n + 1);
        int64_t kjump = kfirst - 2;  // a couple of columns short of it
        if (kjump < 64) return false;
        int64_t M = at.y;
        bool settled = false;
        // On a flat stretch no column lies three rows behind within reach, but the
        // computed v of the earlier columns stays below vlast plus the rounding of the two
        // (the curve is monotone): when that bound ends in the same row as vlast, the
        // maximum is vlast's. Where the outline runs along a row line, within that
        // rounding of it, the jump goes half as far (and the next from there again).
        for (int64_t k = kjump; k >= 64; k /= 2) {
            const double v = v_at(at.x + sx * (k - 1));
            const int64_t t = term_of(v, sy);
            if (term_of(v + sy * rounding(at.x, at.x + sx * (k - 1)), sy) == t) {
                kjump = k;
                M = sy > 0 ? std::max(M, t) : std::min(M, t);
                settled = true;
                break;
            }
        }
        const int64_t X = at.x + sx * kjump;
        // The row on entering column X.
        const double vlast = v_at(X - sx);
        for (int64_t k = kjump - 1; !settled && k >= 0 && kjump - k <= 4096; --k) {
            const int64_t c = at.x + sx * k;
            const double v = k == kjump - 1 ? vlast : v_at(c);
            if (sy * (vlast - v) >= 3.0 && sy * (vlast - at.y) >= 3.0) {
                settled = true;
                break;
            }
            const int64_t term = term_of(v, sy);
            M = sy > 0 ? std::max(M, term) : std::min(M, term);
            if (k == 0) settled = true;
        }
        if (!settled) {
            costly = kjump > 256;
            return false;
        }
        const int64_t Y = sy > 0 ? std::min<int64_t>(M, end.y) : std::max<int64_t>(M, end.y);
        out = pixel{static_cast<int>(X), static_cast<int>(Y)};
        return true;
    }

    // The row the walk leaves a column on whose far line the curve meets at v, moving
    // along y's direction sy: the first row whose far row line it does not pass, one row
    // on where v lies exactly on a row line.
    static int64_t term_of(double v, int sy)
    {
        int64_t t = static_cast<int64_t>(std::floor(v));
        if (sy > 0) {
            while (!(v <= static_cast<double>(t) + 0.5)) ++t;
            while (v <= static_cast<double>(t - 1) + 0.5) --t;
            return v == static_cast<double>(t) + 0.5 ? t + 1 : t;
        }
        while (!(v >= static_cast<double>(t) - 0.5)) --t;
        while (v >= static_cast<double>(t + 1) - 0.5) ++t;
        return v == static_cast<double>(t) - 0.5 ? t - 1 : t;
    }

    // A generous bound on how far the computed v of a far column line between columns
    // c0 and c1 lies from the curve these constants give, at the computed x (which only
    // moves the point along that curve, keeping the columns' order): each operation
    // rounds by half an ulp of its result, and none is larger than these terms.
    double rounding(int64_t c0, int64_t c1) const
    {
        const double xm = std::fmax(std::fabs(static_cast<double>(c0) - cx_), std::fabs(static_cast<double>(c1) - cx_)) + 1.0;
        const double big = std::fabs(cy_) + 1.0 + (std::fabs(hb_) * xm + ab_ * (xe_ + xm)) / xe2_;
        return std::ldexp(big, -46);
    }

    // y relative to the centre on the given root at x relative to the centre.
    double y_at(double x, double branch) const
    {
        const double r = (xe_ - x) * (xe_ + x);
        return (-hb_ * x + branch * ab_ * std::sqrt(r > 0.0 ? r : 0.0)) / xe2_;
    }

    double cx_, cy_, ab_, hb_, xe2_, xe_;
    double tx_[4], ty_[4];
};

}  // namespace

namespace qv::raster::ellipse_walks {

// Kept out of line, in a file of its own, so that the angle-stepping loop that calls it
// compiles as it does alone.
[[gnu::noinline]] pixel walk_crossings(pfdrawpointfunc fn, void *ctx, double cx, double cy, double a, double b, double ca,
                                       double sa, pixel first, double phi0, double phi1, pixel to,
                                       const qv::raster::box *near, const qv::raster::pass_counter *passed)
{
    const crossing_walk walk(cx, cy, a, b, ca, sa);
    return walk.walk(fn, ctx, first, phi0, phi1, to, first, near, passed);
}

}  // namespace qv::raster::ellipse_walks
