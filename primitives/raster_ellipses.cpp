// Ellipse, elliptic-arc and annulus-sector rasterisers: 8-connected pixel sequences
// handed to a point callback.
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
#include "primitives/target_clones.hpp"
#include "qv_status.h"

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double half_pi = 1.5707963267948966;
// Centres and axis lengths are kept within +-2^24 so that every pixel fits an int and no
// curve takes more than a few hundred million steps.
constexpr double coord_limit = 16777216.0;

using pixel = qv::raster::point;

inline bool far_from(pixel a, pixel b) { return a.x - b.x > 1 || b.x - a.x > 1 || a.y - b.y > 1 || b.y - a.y > 1; }

// Half away from zero, then truncation (the values are bounded by coord_limit).
inline int round_half_away(double v) { return static_cast<int>(v < 0.0 ? v - 0.5 : v + 0.5); }

inline bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= coord_limit; }

// pi/2 in two parts: the first times an integer up to 2^20 loses nothing under the fused
// product, so off_multiple is theta less the true multiple to well within an ulp of theta.
constexpr double half_pi_hi = 1.5707963267948966, half_pi_lo = 6.123233995736766e-17;

double off_multiple(double theta, int64_t k)
{
    const auto kd = static_cast<double>(k);
    return std::fma(-kd, half_pi_hi, theta) - kd * half_pi_lo;
}

// An arc end within 2 ulp of a multiple of pi/2 is taken as that multiple: the nearest
// double to pi/2 (or 2 pi) has a cosine (or sine) of about 6e-17 rather than 0, and on an
// ellipse thinner than that ratio the point of such an angle is the centre instead of
// the end of the long axis. Sets k to the multiple's count of quarter turns and returns
// true, or returns false for any other angle. Beyond 2^20 in magnitude an ulp is no longer
// small against a turn and angles are taken as given.
bool quarter_multiple(double theta, int64_t &k)
{
    if (!(std::fabs(theta) <= 0x1p20)) return false;
    k = static_cast<int64_t>(std::nearbyint(theta / half_pi_hi));
    const double ulp = std::nextafter(std::fabs(theta), INFINITY) - std::fabs(theta);
    return std::fabs(off_multiple(theta, k)) <= 2 * ulp;
}

// The angle that stands for k quarter turns: every end taken as that multiple walks from
// (or to) the same double, so it draws the same pixels.
double multiple_value(int64_t k) { return static_cast<double>(k) * half_pi_hi; }

int quarter_of(int64_t k) { return static_cast<int>(((k % 4) + 4) % 4); }

struct arc_ends {
    int first_x = INT32_MIN, first_y = INT32_MIN, last_x = INT32_MIN, last_y = INT32_MIN;
    bool plotted() const { return first_x != INT32_MIN || first_y != INT32_MIN; }
};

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

// The crossing walk of an arc whose first pixel is plotted, kept out of line
// so that the angle-stepping loop below compiles as it does alone.
[[gnu::noinline]] pixel walk_crossings(pfdrawpointfunc fn, void *ctx, double cx, double cy, double a, double b, double ca,
                                       double sa, pixel first, double phi0, double phi1, pixel to,
                                       const qv::raster::box *near, const qv::raster::pass_counter *passed)
{
    const crossing_walk walk(cx, cy, a, b, ca, sa);
    return walk.walk(fn, ctx, first, phi0, phi1, to, first, near, passed);
}

// An ellipse whose longer axis is more than this many times its shorter one is
// walked by grid-line crossings. Stepping the polar angle, the step is set by the
// sharp ends and most steps elsewhere land on the pixel already plotted: up to
// this elongation that costs at most a few times the crossing walk (and those
// outlines stay as they were); beyond it the cost grows with the elongation
// until the step reaches its floor (seconds for 16000 x 3, far more for longer
// ones).
constexpr double elongation_limit = 8.0;

// theta after n additions of s (s > 0), each rounded as `theta += s` rounds it (to nearest,
// ties to even), found without making them one by one. Within a binade every double is a
// whole multiple t of the binade's ulp u, and t + s / u rounds to t + floor(s / u) plus one
// when the fraction of s / u is above a half; at exactly a half the sum goes to the even
// neighbour, so every increment after the first is the same. The additions that could
// leave the binade, and those near zero, are made one by one.
double advance(double theta, double s, int64_t n)
{
    while (n > 0) {
        const double m = std::fabs(theta);
        int e = 0;
        std::frexp(theta, &e);  // |theta| in [2^(e-1), 2^e)
        const double u = std::ldexp(1.0, e - 53);
        // Additions whose exact sums stay where the grid is u: below 2^e going up, at or
        // above 2^(e-1) in magnitude going up towards zero from below.
        const double room = theta > 0 ? std::ldexp(1.0, e) - m : m - std::ldexp(1.0, e - 1);
        const double k_safe = m < 0x1p-900 ? 0.0 : std::floor(room / (s + u)) - 1.0;
        if (!(k_safe >= 2.0)) {
            theta += s;
            --n;
            continue;
        }
        const int64_t k = k_safe < static_cast<double>(n) ? static_cast<int64_t>(k_safe) : n;
        const double q = s / u, f = std::floor(q), fr = q - f;
        const auto t = static_cast<int64_t>(theta / u), fi = static_cast<int64_t>(f);
        int64_t total;
        if (fr < 0.5) total = k * fi;
        else if (fr > 0.5) total = k * (fi + 1);
        else {
            // A tie goes to the even sum: from an even t by the even one of f and f + 1,
            // keeping t even; from an odd t first by the odd one, making it even.
            const int64_t even = fi % 2 == 0 ? fi : fi + 1, odd = fi % 2 == 0 ? fi + 1 : fi;
            total = k * even + ((t & 1) ? odd - even : 0);
        }
        theta = static_cast<double>(t + total) * u;
        n -= k;
    }
    return theta;
}

// The largest |sin| over [t0, t1]: 1 when the interval holds an odd multiple of pi/2, else
// the larger at its ends (a little more, for the rounding of the sines).
double abs_sin_max(double t0, double t1)
{
    if (t1 - t0 >= pi || std::floor((t1 - half_pi) / pi + 1e-9) >= std::ceil((t0 - half_pi) / pi - 1e-9)) return 1.0;
    return std::fmin(1.0, std::fmax(std::fabs(std::sin(t0)), std::fabs(std::sin(t1))) + 1e-12);
}

// Bounds on how fast the pixel coordinates of the point of polar angle theta change over
// [t0, t1] on the ellipse of semi-axes a, b turned by angle (ca, sa its cosine and sine):
// the point is (X ca + Y sa, -X sa + Y ca) with (X, Y) = r (cos theta, sin theta),
// r = ab / sqrt(g), g = a^2 sin^2 theta + b^2 cos^2 theta, and
// (X', Y') = ab (-a^2 sin theta, b^2 cos theta) / g^(3/2). So
//   x' = ab (-a^2 ca sin theta + b^2 sa cos theta) / g^(3/2),
//   y' = ab (a^2 sa sin theta + b^2 ca cos theta) / g^(3/2),
// each numerator P sin theta + Q cos theta = hypot(P, Q) sin(theta + atan2(Q, P)), bounded
// by its largest |sin| over the interval. g is least where sin^2 theta (a > b) or
// cos^2 theta (a < b) is: at an end of the interval or at a multiple of pi (of pi/2 off pi)
// inside it. Over a short interval the bounds come close to the speeds themselves.
void speed_bounds(double a, double b, double angle, double t0, double t1, double &vx, double &vy)
{
    const double a2 = a * a, b2 = b * b;
    auto g = [&](double t) {
        const double st = std::sin(t), ct = std::cos(t);
        return a2 * st * st + b2 * ct * ct;
    };
    double gmin = std::fmin(g(t0), g(t1));
    const double shift = a >= b ? 0.0 : half_pi;
    if (t1 - t0 >= pi || std::floor((t1 - shift) / pi + 1e-9) >= std::ceil((t0 - shift) / pi - 1e-9))
        gmin = std::fmin(a2, b2);
    gmin *= 1 - 1e-9;
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double scale = a * b / (gmin * std::sqrt(gmin));
    auto numerator = [&](double p, double q) {
        const double psi = std::atan2(q, p);
        return std::hypot(p, q) * abs_sin_max(t0 + psi, t1 + psi);
    };
    vx = scale * numerator(-a2 * ca, b2 * sa) * (1 + 1e-9);
    vy = scale * numerator(a2 * sa, b2 * ca) * (1 + 1e-9);
}

// Passes over a stretch of the angle-stepped walk that stays away from the box: the walk
// would look at the angles prev + step, prev + 2 step, ... (each sum rounded), taking them
// all without a change of step, meeting no pixel of the box nor the first pixel and not
// reaching the end, so that it hands nothing over there. That holds while each coordinate
// of the point moves less than a pixel a step (bounds on their speeds over the stretch
// times the step), and the stretch's bound on how far the point moves, along x or along
// y, falls short of last's distance from the box and from the first pixel on that axis.
// On passing over, the walk's state is that after the stretch, exactly: prev and theta the
// stretch's last angle and the next, last its pixel, last_theta the angle where that pixel
// began. last is the pixel of prev on entry.
// The most a coordinate of the point may move in a step of a stretch passed over: below
// a pixel by far more than the rounding of the computed points (about 1e-7 of a pixel at
// 2^24), so that each pixel touches the one before and the step is never halved there.
constexpr double max_move = 1.0 - 0x1p-20;

// About how many pixels the angle-stepped walk hands on over the angles after t0 up to t1
// in steps of s, along which each coordinate moves less than a pixel a step, from the
// pixel p0 to p1: the stretch cut in 32 parts, a coordinate changes on as many steps as
// the part moves it (each step crosses at most one of its grid lines), and both change on
// about as many as the product of their moves a step, summed over the part's steps.
template <typename Spot>
int64_t stretch_pixels(const Spot &spot, double t0, double t1, double s, int64_t steps, pixel p0, pixel p1)
{
    constexpr int parts = 32;
    const double h = (t1 - t0) / parts;
    auto [x0, y0] = spot(t0, -1);
    double moves = 0.0;
    for (int i = 1; i <= parts; ++i) {
        const auto [x, y] = spot(i == parts ? t1 : t0 + h * i, -1);
        const double dx = std::fabs(x - x0), dy = std::fabs(y - y0);
        moves += dx + dy - dx * dy * s / h;
        x0 = x;
        y0 = y;
    }
    const int64_t least = std::max(std::llabs(int64_t{p1.x} - p0.x), std::llabs(int64_t{p1.y} - p0.y));
    const double est = std::nearbyint(moves);
    return std::clamp<int64_t>(est > 0 ? static_cast<int64_t>(std::fmin(est, 0x1p62)) : 0, least, std::max(least, steps));
}

template <typename At, typename Spot>
bool pass_over(const qv::raster::box *near, const At &at, const Spot &spot, const qv::raster::pass_counter *passed,
               double a, double b, double angle, double step, double end, pixel first, double &prev, double &theta,
               pixel &last, double &last_theta)
{
    auto out = [](int64_t lo, int64_t hi, int v) -> double {
        return static_cast<double>(v < lo ? lo - v : v > hi ? v - hi : 0);
    };
    // Distances (less the two pixels that rounding can take) on each axis.
    const double bx = out(near->x0, near->x1, last.x) - 2, by = out(near->y0, near->y1, last.y) - 2;
    const double fx = std::fabs(static_cast<double>(last.x) - first.x) - 2;
    const double fy = std::fabs(static_cast<double>(last.y) - first.y) - 2;
    if (std::fmax(bx, by) < 64 || std::fmax(fx, fy) < 64) return false;
    double span = std::fmin(end - prev - 4 * step, 1.0);
    int e = 0;
    std::frexp(std::fmax(std::fabs(prev), std::fabs(prev) + 1.0), &e);
    const double most = step + std::ldexp(1.0, e - 52);  // a step, rounded
    auto too_fast = [&](double t1, double &vx, double &vy) {
        speed_bounds(a, b, angle, prev, t1, vx, vy);
        return vx * most > max_move || vy * most > max_move;
    };
    // Where the point moves about a pixel a step already, no stretch passes: that is
    // settled on the shortest stretch first.
    double vx = 0, vy = 0;
    if (!(span >= 64 * step) || too_fast(prev + 64 * step, vx, vy)) return false;
    for (int i = 0;; ++i, span *= 0.5) {
        if (i == 24 || !(span >= 64 * step)) return false;
        if (too_fast(prev + span, vx, vy)) continue;
        if ((vx * span < bx || vy * span < by) && (vx * span < fx || vy * span < fy)) break;
    }
    auto n = static_cast<int64_t>(span / step);
    double tn = 0.0;
    for (int i = 0;; ++i) {
        if (i == 8 || n < 64) return false;
        tn = advance(prev, step, n);
        if (tn - prev <= span && tn < end) break;
        n -= n / 8;
    }
    // The run of angles ending at tn whose pixel is tn's.
    const pixel pn = at(tn, -1);
    double lt = tn;
    for (int64_t k = n - 1;; --k) {
        if (n - k > 65536) return false;
        if (k == 0) {
            if (last == pn) lt = last_theta;
            break;
        }
        const double tk = advance(prev, step, k);
        if (!(at(tk, -1) == pn)) break;
        lt = tk;
    }
    if (passed && passed->fn) (*passed)(stretch_pixels(spot, prev, tn, step, n, last, pn));
    last = pn;
    last_theta = lt;
    prev = tn;
    theta = tn + step;
    return true;
}

// The shape of an angle-stepped walk's points: squared semi-axes, their product, the turn
// (its cosine and sine) and the centre, and how near a half-integer line a coordinate made
// from a turned sine and cosine must lie to be made afresh.
struct walk_form {
    double a2, b2, ab, ca, sa, cx, cy, tol;
    bool turned;
};

// The points of the walk_run angles whose sines and cosines are (st, ct) turned on by the
// turns whose cosines and sines are cj[k] and sj[k], lane by lane (an IEEE root and
// division in every lane, as for the exact point; the AVX2 lanes order their products
// otherwise, see there): out[k] the pixel point k rounds to
// (half away from zero), and bit k of the result set where a coordinate of point k lies
// within tol of a half-integer line, so that its pixel must come from the exact point.
// Two or four lanes at a time, as the processor has them (chosen once).
constexpr int walk_run = 64;
using turned_points_fn = uint64_t (*)(const walk_form &, double, double, const double *, const double *, pixel *);

uint64_t turned_points_sse2(const walk_form &f, double st, double ct, const double *cj, const double *sj, pixel *out)
{
    const __m128d a2 = _mm_set1_pd(f.a2), b2 = _mm_set1_pd(f.b2), ab = _mm_set1_pd(f.ab), s0 = _mm_set1_pd(st),
                  c0 = _mm_set1_pd(ct), ca = _mm_set1_pd(f.ca), sa = _mm_set1_pd(f.sa), cx = _mm_set1_pd(f.cx),
                  cy = _mm_set1_pd(f.cy);
    alignas(16) double px[walk_run], py[walk_run];
    for (int k = 0; k < walk_run; k += 2) {
        const __m128d tc = _mm_load_pd(cj + k), ts = _mm_load_pd(sj + k);
        const __m128d s = _mm_add_pd(_mm_mul_pd(s0, tc), _mm_mul_pd(c0, ts));
        const __m128d c = _mm_sub_pd(_mm_mul_pd(c0, tc), _mm_mul_pd(s0, ts));
        const __m128d g = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(a2, s), s), _mm_mul_pd(_mm_mul_pd(b2, c), c));
        const __m128d r = _mm_div_pd(ab, _mm_sqrt_pd(g));
        __m128d x = _mm_mul_pd(r, c), v = _mm_mul_pd(r, s);
        if (f.turned) {
            const __m128d xr = _mm_add_pd(_mm_mul_pd(x, ca), _mm_mul_pd(v, sa));
            v = _mm_sub_pd(_mm_mul_pd(v, ca), _mm_mul_pd(x, sa));
            x = xr;
        }
        _mm_store_pd(px + k, _mm_add_pd(x, cx));
        _mm_store_pd(py + k, _mm_add_pd(v, cy));
    }
    uint64_t edge = 0;
    for (int k = 0; k < walk_run; ++k) {
        const double x = px[k], v = py[k];
        const double fx = x - std::floor(x) - 0.5, fy = v - std::floor(v) - 0.5;
        edge |= uint64_t{std::fabs(fx) <= f.tol || std::fabs(fy) <= f.tol} << k;
        out[k] = pixel{round_half_away(x), round_half_away(v)};
    }
    return edge;
}

[[gnu::target("avx2")]] uint64_t turned_points_avx2(const walk_form &f, double st, double ct, const double *cj,
                                                    const double *sj, pixel *out)
{
    const __m256d a2 = _mm256_set1_pd(f.a2), b2 = _mm256_set1_pd(f.b2), ab = _mm256_set1_pd(f.ab),
                  s0 = _mm256_set1_pd(st), c0 = _mm256_set1_pd(ct), cx = _mm256_set1_pd(f.cx), cy = _mm256_set1_pd(f.cy),
                  sign = _mm256_set1_pd(-0.0);
    // Each lane's sine s gives g = b^2 + (a^2 - b^2) s^2, and the point's coordinates are r
    // times the cosine and sine of theta less the turn, (c ca + s sa, s ca - c sa), turned on
    // from those of the run's exact angle (c0r, s0r) by the table as s and c are. These differ
    // from the exact point's products by a few roundings of the sine and cosine (the table's
    // drift keeps s^2 + c^2 within about 3e-14 of 1, costing g under 2e-12 of itself at an
    // elongation of 8), far within tol. A coordinate v (|v| < 2^24 + 2^23 for every usable
    // centre and axis) is lifted to t = v + 2^25 + 1/2, positive and below 2^26, rounded by
    // at most 2^-27: t lies within 2^-27 of an integer's distance where v lies from a
    // half-integer, so a t within tol + 2^-26 of an integer marks every point within tol of
    // an edge, and any other point's pixel, half away from zero, is t truncated less 2^25.
    const __m256d s0r = _mm256_set1_pd(st * f.ca - ct * f.sa), c0r = _mm256_set1_pd(ct * f.ca + st * f.sa),
                  a2b2 = _mm256_sub_pd(a2, b2), reach = _mm256_set1_pd(f.tol + 0x1p-26),
                  lift = _mm256_set1_pd(0x1p25 + 0.5);
    const __m256i lifted = _mm256_set1_epi32(1 << 25);
    // The roots and divisions first, none waiting on another's.
    alignas(32) double rr[walk_run];
    for (int k = 0; k < walk_run; k += 4) {
        const __m256d tc = _mm256_load_pd(cj + k), ts = _mm256_load_pd(sj + k);
        const __m256d s = _mm256_add_pd(_mm256_mul_pd(s0, tc), _mm256_mul_pd(c0, ts));
        const __m256d g = _mm256_add_pd(b2, _mm256_mul_pd(a2b2, _mm256_mul_pd(s, s)));
        _mm256_store_pd(rr + k, _mm256_div_pd(ab, _mm256_sqrt_pd(g)));
    }
    uint64_t edge = 0;
    for (int k = 0; k < walk_run; k += 4) {
        const __m256d tc = _mm256_load_pd(cj + k), ts = _mm256_load_pd(sj + k), r = _mm256_load_pd(rr + k);
        const __m256d sr = _mm256_add_pd(_mm256_mul_pd(s0r, tc), _mm256_mul_pd(c0r, ts));
        const __m256d cr = _mm256_sub_pd(_mm256_mul_pd(c0r, tc), _mm256_mul_pd(s0r, ts));
        const __m256d x = _mm256_add_pd(_mm256_mul_pd(r, cr), cx), v = _mm256_add_pd(_mm256_mul_pd(r, sr), cy);
        const __m256d tx = _mm256_add_pd(x, lift), ty = _mm256_add_pd(v, lift);
        const __m256d dx = _mm256_sub_pd(tx, _mm256_round_pd(tx, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        const __m256d dy = _mm256_sub_pd(ty, _mm256_round_pd(ty, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        const __m256d near = _mm256_or_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, dx), reach, _CMP_LE_OQ),
                                          _mm256_cmp_pd(_mm256_andnot_pd(sign, dy), reach, _CMP_LE_OQ));
        edge |= static_cast<uint64_t>(_mm256_movemask_pd(near)) << k;
        const __m128i xi = _mm256_cvttpd_epi32(tx), yi = _mm256_cvttpd_epi32(ty);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k),
                            _mm256_sub_epi32(_mm256_set_m128i(_mm_unpackhi_epi32(xi, yi), _mm_unpacklo_epi32(xi, yi)),
                                             lifted));
    }
    return edge;
}

turned_points_fn pick_turned_points()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return turned_points_avx2;
    return turned_points_sse2;
}

const turned_points_fn turned_points = pick_turned_points();

// The walk's angles t, t + s, (t + s) + s, ... (n of them, each sum rounded as `t += s`
// rounds it) into out. Within a binade [2^(e-1), 2^e) every double is a multiple of its ulp
// u, and such a multiple plus s rounds to it plus the same multiple d of u, unless s / u lies
// halfway between two integers (then the even sum is taken, which alternates): while the
// sums stay below 2^e they are t + k d, each product (below 2^53 ulps) and sum exact, made
// side by side. Elsewhere (t not positive and normal, such a tie, the binade left) one by one.
void walk_angles(double t, double s, int n, double *out)
{
    if (t > 0x1p-900 && t < 0x1p900) {
        const auto biased = static_cast<uint64_t>(std::bit_cast<uint64_t>(t) >> 52);  // t > 0: no sign
        const double u = std::bit_cast<double>((biased - 52) << 52), top = std::bit_cast<double>((biased + 1) << 52);
        const double q = s / u;  // exact: u is a power of two
        const double d = (t + s) - t;
        if (q - std::floor(q) != 0.5 && t + n * (s + 2 * u) < top) {
            for (int k = 0; k < n; ++k) out[k] = t + k * d;
            return;
        }
    }
    for (int k = 0; k < n; ++k) {
        out[k] = t;
        t += s;
    }
}

// The pixels of the angle-stepped walk's points at theta, theta + step, ... as the walk takes
// them in turn (each theta the one before plus step, as the walk adds it), found without a
// sine and cosine a step wherever that gives the same pixel: the sine and cosine of the
// angle j steps on from the last exact ones (made again every `period` steps and wherever
// the walk goes elsewhere) are those turned by j steps, from a table of the step's
// multiples (each turned on from the one before), and a point lying farther than tol from
// every half-integer line (where rounding changes) rounds as the exact point does, which
// lies within tol of it: tol bounds by far the turn's drift (the additions' rounding, at most
// `period` half ulps of theta: below 128 x 2^-52 x 19 < 6e-13 for the angles walked, which
// lie within 6 pi of 0) and the rounding of the turned sine and cosine (a few ulps for each
// of the table's 128 turns, under 1e-13), each times how fast the point moves with it (up to
// 64 times the semi-axis at an elongation of 8): under 5e-11 of the larger semi-axis, tol
// being 1e-10 of it (and 1e-7 more). Any other point is the exact one. The points of a run
// are made side by side (turned_points).
template <typename Exact, typename ExactAt>
struct angle_steps {
    const Exact &exact;       // the exact pixel of an angle
    const ExactAt &exact_at;  // the same from the angle's sine and cosine
    walk_form form;
    static constexpr int run = walk_run, period = 128;
    double step = 0;           // the step the table holds
    double next = NAN;         // the angle expected next
    double st = 0, ct = 1;     // the sine and cosine of the last exact angle
    int j = period;            // steps from that angle to the next
    alignas(64) double cj[period], sj[period];

    angle_steps(const Exact &e, const ExactAt &ea, double a_, double b_, double angle, double ca_, double sa_,
                double cx_, double cy_)
        : exact(e), exact_at(ea), form{a_ * a_, b_ * b_, a_ * b_, ca_, sa_, cx_, cy_, std::fmax(a_, b_) * 1e-10 + 1e-7, angle != 0.0}
    {
    }
    // The pixels of the angles after the one asked for, made with it: the walk asks for them
    // in turn unless it halves its step.
    pixel queued[run];
    double queued_theta[run];
    int qi = 0, qn = 0;

    // The queued points from the angle theta on (the walk's next angles with step s), none
    // unless theta is the next queued angle: their count, pixels and angles. take(n) marks
    // the first n of them as taken.
    int queued_from(double theta, double s, const pixel *&p, const double *&t) const
    {
        if (!(qi < qn && theta == queued_theta[qi] && s == step)) return 0;
        p = queued + qi;
        t = queued_theta + qi;
        return qn - qi;
    }
    void take(int n) { qi += n; }

    pixel at(double theta, double s)
    {
        if (!(qi < qn && theta == queued_theta[qi] && s == step)) fill(theta, s);
        return queued[qi++];
    }

    // Makes the run of points from the angle theta on (step s); returns them as queued_from.
    int fill(double theta, double s, const pixel *&p, const double *&t)
    {
        fill(theta, s);
        p = queued;
        t = queued_theta;
        return qn;
    }

    void fill(double theta, double s)
    {
        qi = qn = 0;
        int from = 0;
        if (theta != next || s != step || j + run > period) {
            // Afresh from the exact sine and cosine.
            if (s != step) {
                step = s;
                cj[0] = 1.0;
                sj[0] = 0.0;
                cj[1] = std::cos(s);
                sj[1] = std::sin(s);
                for (int k = 2; k < period; ++k) {
                    cj[k] = cj[k - 1] * cj[1] - sj[k - 1] * sj[1];
                    sj[k] = sj[k - 1] * cj[1] + cj[k - 1] * sj[1];
                }
            }
            st = std::sin(theta);
            ct = std::cos(theta);
            queued_theta[0] = theta;
            next = theta + step;
            j = 1;
            from = 1;
        }
        // The walk's angles, each its sum; the points of the run's lanes from the table (a
        // lane before `from` made and not used).
        walk_angles(next, step, run - from, queued_theta + from);
        next = queued_theta[run - 1] + step;
        const uint64_t edge = turned_points(form, st, ct, cj + j - from, sj + j - from, queued);
        if (from) queued[0] = exact_at(st, ct);
        j += run - from;
        for (uint64_t e = edge >> from << from; e; e &= e - 1) {
            const int k = __builtin_ctzll(e);
            queued[k] = exact(queued_theta[k]);
        }
        qn = run;
    }
};

// Takes the angle walk's queued points (p[k] for k from k0 below n) in turn while each
// touches the last pixel and is not the first: those that differ from the one before are
// added to fresh (f of them so far; lk the index in p of the last of them), last becomes
// the last point taken. Returns the index of the first point not taken.
inline int take_points(const pixel *p, int k0, int n, pixel first, pixel &last, pixel *fresh, int &f, int &lk)
{
    pixel l = last;
    int k = k0;
    for (; k < n; ++k) {
        const pixel q = p[k];
        // Each coordinate within one of the last's, and not the first pixel.
        const auto dx = static_cast<unsigned>(q.x) - static_cast<unsigned>(l.x) + 1u;
        const auto dy = static_cast<unsigned>(q.y) - static_cast<unsigned>(l.y) + 1u;
        if ((dx > 2u) | (dy > 2u) | ((q.x == first.x) & (q.y == first.y))) break;
        fresh[f] = q;
        const bool changed = (dx != 1u) | (dy != 1u);
        f += changed;
        lk = changed ? k : lk;
        l = q;
    }
    last = l;
    return k;
}

// take_points over the n queued points from the first, with f and lk made 0 and -1 at the
// start; fresh holds n points. Four points at a time with AVX2: their moves from the ones
// before, the stop and the new points found side by side, the new ones packed by a table.
using take_run_fn = int (*)(const pixel *, int, pixel, pixel &, pixel *, int &, int &);

int take_run_base(const pixel *p, int n, pixel first, pixel &last, pixel *fresh, int &f, int &lk)
{
    f = 0;
    lk = -1;
    return take_points(p, 0, n, first, last, fresh, f, lk);
}

// For each set of four points, the 32-bit lanes that bring the set's points to the front.
struct pack_table {
    alignas(32) int32_t lanes[16][8];
    constexpr pack_table() : lanes{}
    {
        for (int set = 0; set < 16; ++set)
            for (int i = 0, o = 0; i < 4; ++i)
                if (set >> i & 1) {
                    lanes[set][o++] = 2 * i;
                    lanes[set][o++] = 2 * i + 1;
                }
    }
};
constexpr pack_table pack4;

inline int64_t pixel_bits(pixel q)
{
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(q.x)) |
                                static_cast<uint64_t>(static_cast<uint32_t>(q.y)) << 32);
}

[[gnu::target("avx2")]] int take_run_avx2(const pixel *p, int n, pixel first, pixel &last, pixel *fresh, int &f,
                                          int &lk)
{
    static_assert(sizeof(pixel) == 8, "a pixel is two 32-bit lanes");
    const __m256i firstv = _mm256_set1_epi64x(pixel_bits(first)), one = _mm256_set1_epi32(1),
                  bias = _mm256_set1_epi32(INT32_MIN), two = _mm256_set1_epi32(INT32_MIN + 2),
                  back = _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 4, 5);
    // Kept in registers (fresh may alias the references for all the compiler knows).
    int k = 0, nf = 0, nk = -1;
    pixel l = last;
    for (; k + 4 <= n; k += 4) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k));
        // Each point's predecessor: the last pixel, then the set's own first three.
        const __m256i before =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(q, back), _mm256_set1_epi64x(pixel_bits(l)), 0x03);
        // A coordinate moves more than one where its move plus one exceeds 2 as unsigned.
        const __m256i far =
            _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_add_epi32(_mm256_sub_epi32(q, before), one), bias), two);
        const auto far4 = static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(far, _mm256_shuffle_epi32(far, 0xB1)))));
        const auto first4 = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(q, firstv))));
        const auto same4 = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(q, before))));
        const unsigned stop = far4 | first4;
        const int taken = stop ? __builtin_ctz(stop) : 4;
        const unsigned fresh4 = ~same4 & ((1u << taken) - 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(fresh + nf),
                            _mm256_permutevar8x32_epi32(q, _mm256_load_si256(
                                                               reinterpret_cast<const __m256i *>(pack4.lanes[fresh4]))));
        nf += __builtin_popcount(fresh4);
        if (fresh4) nk = k + 31 - __builtin_clz(fresh4);
        if (stop) {
            if (taken) l = p[k + taken - 1];
            last = l;
            f = nf;
            lk = nk;
            return k + taken;
        }
        l = p[k + 3];  // from memory: the next set's predecessor waits on nothing here
    }
    last = l;
    k = take_points(p, k, n, first, last, fresh, nf, nk);
    f = nf;
    lk = nk;
    return k;
}

take_run_fn pick_take_run()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? take_run_avx2 : take_run_base;
}

const take_run_fn take_run = pick_take_run();

// The common arc routine: walks the polar angle theta of the ellipse from start to end.
// Up to the elongation limit with a step that starts at 0.01 and halves whenever the next
// pixel would not touch the last one (down to 1e-8, where the jump is accepted); a pixel
// equal to the last is skipped, and the walk ends at the end angle, or earlier on coming
// back into the first pixel once it has gone round (see below); a last pixel equal to the
// first is left out. More elongated ellipses are walked by grid-line crossings over the
// same angles, from the pixel of the start to that of the end. Arguments are already
// checked. many, where given, takes runs of the stepped points at once (as fn one by one).
void arc(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle, double start,
         double end, arc_ends *ends, const qv::raster::box *near = nullptr,
         const qv::raster::pass_counter *passed = nullptr, bool exact_steps = false,
         qv::raster::pointsfunc many = nullptr)
{
    *ends = arc_ends{};
    if (w <= 0.0 || h <= 0.0) return;
    // Semi-axes below 2^-500 (every pixel the centre's) are taken as 2^-500: the sum of
    // squares under the root below then never vanishes.
    const double a = std::fmax(w / 2, 0x1p-500), b = std::fmax(h / 2, 0x1p-500);
    // Where passing over is counted (a dot spacing), an outline up to exact_outline pixels
    // long is stepped whole, its count exact.
    if (near && passed && passed->fn &&
        pi * (3 * (a + b) - std::sqrt((3 * a + b) * (a + 3 * b))) <= qv::raster::exact_outline)
        near = nullptr;
    // Ends on a multiple of pi/2 are placed by their quarter turn, which the moves by
    // whole turns below keep. Such an end is the multiple in every decision: whether the
    // start moves down a turn, whether the end then lies below it, and whether the span
    // is a whole turn or more; and it walks from (or to) the one angle standing for the
    // multiple. Two such ends compare by their counts of quarter turns; one against an
    // angle as given by that angle less the exact multiple.
    int64_t ks = 0, ke = 0;
    const bool start_snaps = quarter_multiple(start, ks), end_snaps = quarter_multiple(end, ke);
    const int start_quarter = start_snaps ? quarter_of(ks) : -1;
    int end_quarter = end_snaps ? quarter_of(ke) : -1;
    bool over_turn = false, whole_turn = false;
    if (start_snaps && end_snaps) {
        if (ks > ke) ks -= 4;
        if (ke < ks) return;
        over_turn = ke - ks > 4;
        whole_turn = ke - ks >= 4;
        start = multiple_value(ks);
        end = multiple_value(ke);
    } else if (start_snaps || end_snaps) {
        // end less start, exactly enough to be sure of its sign.
        double delta = start_snaps ? off_multiple(end, ks) : -off_multiple(start, ke);
        if (delta < 0) {
            delta += two_pi;
            if (start_snaps) ks -= 4;
            else start -= two_pi;
        }
        if (delta < 0) return;
        over_turn = delta > two_pi;
        whole_turn = delta >= two_pi;
        if (start_snaps) start = multiple_value(ks);
        else end = multiple_value(ke);
    } else {
        if (start > end) start -= two_pi;
        if (end < start) return;
        over_turn = end - start > two_pi;
        whole_turn = end - start >= two_pi;
    }
    // More than a full turn draws a full turn; far-out angles are brought near 0 (by whole
    // turns) so that the steps still move theta.
    const double span = over_turn || whole_turn ? two_pi : end - start;
    if (over_turn) {
        end = start + two_pi;
        end_quarter = start_quarter;
    }
    if (std::fabs(start) > 0x1p50) {
        // From about 2^50 on, a product of whole turns is off by a good part of a turn
        // and grows until theta no longer moves by a step: the start is reduced exactly
        // and the span kept.
        start = std::fmod(start, two_pi);
        end = start + span;
    } else if (std::fabs(start) > 2 * two_pi) {
        const double turns = std::floor(start / two_pi) * two_pi;
        start -= turns;
        end -= turns;
    }
    angle = std::fmod(angle, two_pi);
    const double ca = std::cos(angle), sa = std::sin(angle);
    // The pixel of polar angle theta, or of the multiple of pi/2 whose quarter turn is
    // given (0..3; -1 for none).
    // The point itself: spot.
    // The point of the angle whose sine and cosine are st and ct: spot_sc.
    auto spot_sc = [&](double st, double ct) {
        const double r = a * b / std::sqrt(a * a * st * st + b * b * ct * ct);
        double x = r * ct, y = r * st;
        if (angle != 0.0) {
            const double xr = x * ca + y * sa;
            y = -x * sa + y * ca;
            x = xr;
        }
        return std::pair<double, double>{cx + x, cy + y};
    };
    auto spot = [&](double theta, int quarter = -1) {
        static constexpr double quarter_sin[4] = {0.0, 1.0, 0.0, -1.0};
        const double st = quarter < 0 ? std::sin(theta) : quarter_sin[quarter];
        const double ct = quarter < 0 ? std::cos(theta) : quarter_sin[(quarter + 1) & 3];
        return spot_sc(st, ct);
    };
    auto at = [&](double theta, int quarter = -1) {
        const auto [x, y] = spot(theta, quarter);
        return pixel{round_half_away(x), round_half_away(y)};
    };
    auto at_sc = [&](double st, double ct) {
        const auto [x, y] = spot_sc(st, ct);
        return pixel{round_half_away(x), round_half_away(y)};
    };
    const pixel first = at(start, start_quarter);
    fn(ctx, first.x, first.y);
    if (a > elongation_limit * b || b > elongation_limit * a) {
        // More than a turn ends where it began: its end angle, start plus a turn in
        // double, can lose a start a few ulp from 0 and place the end elsewhere on a needle.
        const pixel to = over_turn ? first : at(end, end_quarter);
        const pixel last =
            walk_crossings(fn, ctx, cx, cy, a, b, ca, sa, first, start - angle, end - angle, to, near, passed);
        *ends = arc_ends{first.x, first.y, last.x, last.y};
        return;
    }
    // Coming back into the first pixel ends a full turn, and an arc whose end lies in that
    // pixel, once the walk has passed the last point of extreme x or y before the end:
    // from there on x and y are both monotone, so the curve enters the first pixel once
    // and stays in it. Before that the curve can leave the first pixel and come straight
    // back (near the end of the long axis of a thin ellipse it does so within a few
    // steps), and the walk goes on. The extreme points lie at the polar angles
    // atan2(b^2 sin, a^2 cos) and atan2(b^2 cos, -a^2 sin) of the rotation (x and y
    // largest) and those plus pi (smallest).
    // A curve whose every pixel lies within 64 of the box never has a stretch passed over
    // (pass_over looks for one only from a pixel farther out): the walk then goes as without
    // a box, its runs not cut to look for one. Its pixels lie within a pixel of its extent.
    if (near) {
        const double xe = std::sqrt(a * a * ca * ca + b * b * sa * sa), ye = std::sqrt(a * a * sa * sa + b * b * ca * ca);
        if (cx - xe - 2 >= static_cast<double>(near->x0) - 64 && cx + xe + 2 <= static_cast<double>(near->x1) + 64 &&
            cy - ye - 2 >= static_cast<double>(near->y0) - 64 && cy + ye + 2 <= static_cast<double>(near->y1) + 64)
            near = nullptr;
    }
    const bool full_turn = whole_turn;
    const pixel end_pixel = full_turn ? first : at(end, end_quarter);
    double round_from = -INFINITY;
    for (double v : {std::atan2(b * b * sa, a * a * ca), std::atan2(b * b * ca, -a * a * sa)}) {
        // v or v + pi, brought into [end - pi, end): the later of the two before the end.
        v += pi * std::ceil((end - pi - v) / pi);
        while (v < end - pi) v += pi;
        while (v >= end) v -= pi;
        round_from = std::fmax(round_from, v);
    }
    const bool may_close = full_turn || end_pixel == first;
    angle_steps<decltype(at), decltype(at_sc)> steps(at, at_sc, a, b, angle, ca, sa, cx, cy);
    double theta = start, step = 0.01, last_theta = start;
    // last: the last pixel met; shown: the last one handed on. A pixel equal to the first
    // is held back until the next, so that the walk can leave it out at the end.
    pixel last = first, shown = first;
    bool holding = false;
    // plain: the last angle looked at (prev) was taken without a change of step, so that
    // last is its pixel and theta is prev + step.
    bool plain = false;
    double prev = start;
    int64_t wait = 0;
    theta += step;
    for (bool done = false; !done;) {
        if (plain && !holding && !exact_steps) {
            // The queued points in a row, as the steps below take them, while none changes
            // the step, comes back to the first pixel, reaches the end or is due for a pass
            // over: a point on the last pixel is dropped, the others handed on after the run
            // (the order kept, no branch on whether a point is new).
            const pixel *qp = nullptr;
            const double *qt = nullptr;
            int n = steps.queued_from(theta, step, qp, qt);
            if (n == 0 && theta < end) n = steps.fill(theta, step, qp, qt);
            if (near) n = static_cast<int>(std::min<int64_t>(n, std::max<int64_t>(wait - 1, 0)));
            while (n > 0 && !(qt[n - 1] < end)) --n;  // the angles rise
            pixel fresh[walk_run];
            int m = 0, lk = -1;
            const int k = take_run(qp, n, first, last, fresh, m, lk);
            if (k > 0) {
                steps.take(k);
                prev = qt[k - 1];
                theta = prev + step;
                if (near) wait -= k;
                if (m > 0) {
                    last_theta = qt[lk];
                    shown = last;
                    if (many) many(ctx, fresh, static_cast<size_t>(m));
                    else
                        for (int i = 0; i < m; ++i) fn(ctx, fresh[i].x, fresh[i].y);
                }
                continue;
            }
        }
        if (near && plain && !holding && --wait <= 0) {
            wait = 64;
            if (pass_over(near, at, spot, passed, a, b, angle, step, end, first, prev, theta, last, last_theta)) {
                shown = last;
                wait = 1;
            }
        }
        // The end angle itself is always looked at, so the arc reaches its end pixel.
        if (theta > end) theta = end;
        const pixel p = theta == end ? at(theta, end_quarter) : exact_steps ? at(theta) : steps.at(theta, step);
        plain = false;
        if (far_from(p, last)) {
            if (step * 0.5 >= 1e-8) {
                step *= 0.5;
                theta = last_theta + step;
                continue;
            }
            step = 1e-8;
            theta = last_theta;
        } else {
            plain = true;
            prev = theta;
        }
        done = theta == end;
        if (!(p == last)) {
            if (p == first && may_close && theta >= round_from) break;
            if (holding) {
                fn(ctx, first.x, first.y);
                shown = first;
                holding = false;
            }
            if (p == first) {
                holding = true;
            } else {
                fn(ctx, p.x, p.y);
                shown = p;
            }
            last = p;
            last_theta = theta;
        }
        theta += step;
    }
    *ends = arc_ends{first.x, first.y, shown.x, shown.y};
}

bool arc_args_ok(double cx, double cy, double w, double h, double angle)
{
    return usable(cx) && usable(cy) && usable(w) && usable(h) && std::isfinite(angle);
}

// ---------------------------------------------------------------- integer conic tracer

inline int64_t sign_or_plus(int64_t v) { return v < 0 ? -1 : 1; }
inline int64_t mag(int64_t v) { return v < 0 ? -v : v; }
inline int64_t rnd2(int64_t v) { return sign_or_plus(v) * ((mag(v) + 1) >> 1); }
inline int64_t rnd4(int64_t v) { return sign_or_plus(v) * ((mag(v) + 2) >> 2); }
inline int64_t rnd8(int64_t v) { return sign_or_plus(v) * ((mag(v) + 4) >> 3); }

// Octant of the gradient (gx, gy) of the conic at its start point.
int conicoct(int64_t gx, int64_t gy)
{
    if (gx > 0) {
        if (gy >= 0) return gy >= gx ? 3 : 2;
        return mag(gy) <= gx ? 1 : 0;
    }
    if (gy >= 0) return gy <= mag(gx) ? 5 : 4;
    return mag(gy) > mag(gx) ? 7 : 6;
}

// Keeps a trace's pixels in order, up to the room given, counting all.
struct trace_record {
    pixel *p;
    size_t room;
    size_t count = 0;
    void operator()(int x, int y)
    {
        if (count < room) p[count] = pixel{x, y};
        ++count;
    }
};

// One octant's run of the tracer into a record, the plain loop's steps without its
// branches: each step picks its move by the sign of F with the next F of either move made
// before the choice. Before the last two octants (Tail false) only the decision value ends
// the run; in them, as in the plain loop, also arriving at S, the count n and (in the last,
// `last`) a pixel touching S. Also stops where the record or the budget runs out, leaving
// the rest to the plain loop.
template <bool Odd, bool Tail>
[[gnu::noinline]] void quick_run(trace_record &out, int64_t &F_, int64_t &E_, int64_t &D_, int64_t &x_, int64_t &y_,
                                 int64_t half, int64_t k1, int64_t k2, int64_t k3, int64_t dgx, int64_t dgy, int64_t sqx,
                                 int64_t sqy, int64_t &budget, int64_t &n_, bool &closed, int64_t sxs, int64_t sys,
                                 int64_t &lx, int64_t &ly, bool last)
{
    // The record full (the plain loop counts on past its room when it could not be made
    // larger): nothing to write, the rest is the plain loop's.
    if (out.count >= out.room) return;
    const int64_t room = std::min<int64_t>(budget, static_cast<int64_t>(out.room - out.count));
    pixel *w = out.p + out.count, *const w0 = w, *const wend = w + room;
    // Odd octants step diagonally where F < 0, even ones squarely.
    const int64_t dD = Odd ? k3 - k1 : k1 - k3, dE = Odd ? k1 - k2 : k2 - k1;
    const int64_t mx = Odd ? dgx - sqx : sqx - dgx, my = Odd ? dgy - sqy : sqy - dgy;
    const int64_t D0 = Odd ? k1 : k3, E0 = Odd ? k2 : k1, x0 = Odd ? sqx : dgx, y0 = Odd ? sqy : dgy;
    int64_t F = F_, E = E_, D = D_, x = x_, y = y_, n = n_;
    bool near_start = false;
    if constexpr (!Tail) {
        // While x keeps its sign (a stretch of fewer steps than |x|), the pixel's bits as a
        // 64-bit word, x below and y above, move by y's step times 2^32 plus x's: the pixel
        // moves in one register. The decision values are kept with the constant each move
        // adds to F (D + k3, E + k2), and the bound moved alike.
        const uint64_t dV0 = static_cast<uint64_t>(x0) + (static_cast<uint64_t>(y0) << 32);
        const uint64_t dVm = static_cast<uint64_t>(mx) + (static_cast<uint64_t>(my) << 32);
        const int64_t bound = Odd ? half + k2 : half + k3;
        int64_t Dk = D + k3, Ek = E + k2;
        bool going = true;
        while (going) {
            const int64_t reach = std::min<int64_t>(wend - w, (x < 0 ? -x : x) - 1);
            if (reach < 16) break;
            pixel *const stop = w + reach;
            uint64_t V = static_cast<uint64_t>(static_cast<uint32_t>(x)) | static_cast<uint64_t>(y) << 32;
            while ((going = Odd ? Ek < bound : Dk <= bound) && w != stop) {
                std::memcpy(w++, &V, sizeof V);
                const int64_t m = F >> 63;
                const int64_t Fd = F + Dk, Fs = F + Ek;
                F = Odd ? Fs ^ ((Fd ^ Fs) & m) : Fd ^ ((Fs ^ Fd) & m);
                Dk += D0 + (m & dD);
                Ek += E0 + (m & dE);
                V += dV0 + (static_cast<uint64_t>(m) & dVm);
            }
            x = static_cast<int32_t>(static_cast<uint32_t>(V));
            y = static_cast<int32_t>(static_cast<uint32_t>(V >> 32));
        }
        D = Dk - k3;
        E = Ek - k2;
    }
    while ((Odd ? E < half : half >= D) && w != wend) {
        if constexpr (Tail) {
            if (n <= 0 || (x == sxs && y == sys)) break;
        }
        *w++ = pixel{static_cast<int>(x), static_cast<int>(y)};
        if constexpr (Tail) {
            if (last) near_start = mag(x - sxs) <= 1 && mag(y - sys) <= 1;
            --n;
        }
        const int64_t m = F >> 63;
        const int64_t Fd = F + D + k3, Fs = F + E + k2;
        F = Odd ? Fs ^ ((Fd ^ Fs) & m) : Fd ^ ((Fs ^ Fd) & m);
        D += D0 + (m & dD);
        E += E0 + (m & dE);
        x += x0 + (m & mx);
        y += y0 + (m & my);
        if constexpr (Tail) {
            if (near_start) break;
        }
    }
    if (w != w0) {
        lx = w[-1].x;
        ly = w[-1].y;
    }
    if constexpr (Tail) {
        if (last) closed = near_start;
    }
    F_ = F;
    E_ = E;
    D_ = D;
    x_ = x;
    y_ = y;
    n_ = n;
    out.count += static_cast<size_t>(w - w0);
    budget -= w - w0;
}

// Traces the ellipse with semi-axis vectors P and Q (integers) as the conic through its
// start point S = centre + P, relative to S:
//   Ax x^2 + Bxy x y + Cy y^2 + Dx x + Ey y = 0,
// with second-order differences of the conic as decision values, one octant at a time.
// The walk ends on coming back to S after the eighth octant change. The decision values
// are rounded at every octant change, so on small rotated ellipses the walk can drift by
// a pixel: it also ends on arriving at S during the last octant before that change, or
// after plotting a pixel that touches S once the change is past, so it neither runs on
// past S nor leaves a gap. A step budget well above the perimeter guards against a sequence that would not close.
template <bool Fast, typename Plot>
void trace_conic_to(Plot &out, int64_t cx, int64_t cy, int64_t xp, int64_t yp, int64_t xq, int64_t yq, int64_t t,
                    int64_t budget)
{
    const int64_t sxs = cx + xp, sys = cy + yp;
    const int64_t Ax = yp * yp + yq * yq;
    int64_t Bxy = -2 * (xp * yp + xq * yq);
    const int64_t Cy = xp * xp + xq * xq;
    int64_t Dx = 2 * t * yq, Ey = -2 * t * xq;

    int o = conicoct(Dx, Ey);
    if (o & 4) {
        Ey = -Ey;
        Dx = -Dx;
    }
    if (o & 2) {
        Bxy = -Bxy;
        Dx = -Dx;
    }
    int64_t dgx = (o == 0 || o == 1 || o == 6 || o == 7) ? 1 : -1, dgy = 1;
    int64_t k3 = 2 * (Cy + Ax + Bxy);
    int64_t sqx, sqy, F, E, D, k2, k1;
    if (o == 0 || o == 3 || o == 4 || o == 7) {
        sqx = (o & 2) ? -1 : 1;
        sqy = 0;
        const int64_t G = Bxy + 2 * Ax + 2 * Dx;
        const int64_t H = 2 * Bxy + 4 * Ax + Cy + 4 * Dx + 2 * Ey;
        F = rnd4(H);
        E = rnd2(G);
        D = rnd2(G + 2 * Ey);
        k2 = 2 * Ax;
        k1 = Bxy + 2 * Ax;
    } else {
        sqx = 0;
        sqy = 1;
        const int64_t G = Ax + 2 * Bxy + 4 * Cy + 2 * Dx + 4 * Ey;
        F = rnd4(G);
        E = rnd2(Bxy + 2 * Cy + 2 * Ey);
        D = rnd2(2 * Ey + Bxy + 2 * Cy + 2 * Dx);
        k2 = 2 * Cy;
        k1 = Bxy + 2 * Cy;
    }
    if (o & 4) {
        sqx = -sqx;
        sqy = -sqy;
        dgy = -1;
    }

    int64_t x = sxs, y = sys, lx = sxs, ly = sys;
    int c = 8;
    int64_t n = INT64_MAX;
    bool closed = false;
    // Plots (x, y); once the last octant change is past, a pixel touching S closes the curve.
    auto plot = [&]() {
        out(static_cast<int>(x), static_cast<int>(y));
        lx = x;
        ly = y;
        closed = c == 0 && mag(x - sxs) <= 1 && mag(y - sys) <= 1;
    };
    for (;;) {
        const int64_t half = k1 / 2;
        if (o & 1) {
            if constexpr (Fast) {
                if (c >= 2)
                    quick_run<true, false>(out, F, E, D, x, y, half, k1, k2, k3, dgx, dgy, sqx, sqy, budget, n, closed,
                                           sxs, sys, lx, ly, false);
                else
                    quick_run<true, true>(out, F, E, D, x, y, half, k1, k2, k3, dgx, dgy, sqx, sqy, budget, n, closed,
                                          sxs, sys, lx, ly, c == 0);
            }
            while (E < half && n > 0 && !(c <= 1 && x == sxs && y == sys) && budget > 0 && !closed) {
                plot();
                if (F < 0) {
                    D += k3;
                    F += D;
                    E += k1;
                    x += dgx;
                    y += dgy;
                } else {
                    E += k2;
                    D += k1;
                    F += E;
                    x += sqx;
                    y += sqy;
                }
                --n;
                --budget;
            }
            const int64_t nk3 = k3 + 4 * (k2 - k1);
            const int64_t nF = F + k2 + E - D - k1;
            const int64_t nD = 2 * E + k2 - D - k1;
            const int64_t nE = E + k2 - k1;
            const int64_t nk1 = 2 * k2 - k1;
            k3 = nk3;
            F = nF;
            D = nD;
            E = nE;
            k1 = nk1;
            const int64_t t2 = dgx;
            dgx = -dgy;
            dgy = t2;
        } else {
            if constexpr (Fast) {
                if (c >= 2)
                    quick_run<false, false>(out, F, E, D, x, y, half, k1, k2, k3, dgx, dgy, sqx, sqy, budget, n, closed,
                                            sxs, sys, lx, ly, false);
                else
                    quick_run<false, true>(out, F, E, D, x, y, half, k1, k2, k3, dgx, dgy, sqx, sqy, budget, n, closed,
                                           sxs, sys, lx, ly, c == 0);
            }
            while (half >= D && n > 0 && !(c <= 1 && x == sxs && y == sys) && budget > 0 && !closed) {
                plot();
                if (F < 0) {
                    E += k2;
                    F += E;
                    D += k1;
                    x += sqx;
                    y += sqy;
                } else {
                    D += k3;
                    F += D;
                    E += k1;
                    x += dgx;
                    y += dgy;
                }
                --n;
                --budget;
            }
            const int64_t nF = rnd8(8 * (F - E) + 3 * k3 - 4 * D - 4 * k1);
            const int64_t nE = rnd2(2 * D + k3 - 2 * E - k1);
            const int64_t nD = rnd2(k3 + 2 * D - 2 * k1);
            const int64_t nk2 = k2 + k3 - 2 * k1;
            const int64_t nk1 = k3 - k1;
            F = nF;
            E = nE;
            D = nD;
            k2 = nk2;
            k1 = nk1;
            const int64_t t2 = sqx;
            sqx = -sqy;
            sqy = t2;
        }
        ++o;
        if (c == 0 || budget <= 0 || closed) break;
        --c;
        n = c == 0 ? mag(x - sxs) + mag(y - sys) : INT64_MAX;
    }
    // The decision values are rounded at every octant change, and on small rotated
    // ellipses the last octant can end a pixel or two short of S: the gap is closed with
    // a line so the outline stays 8-connected.
    if (mag(lx - sxs) > 1 || mag(ly - sys) > 1)
        pfdraw_line(static_cast<int>(lx), static_cast<int>(ly), static_cast<int>(sxs), static_cast<int>(sys), 1, 1,
                    [](void *c, int px, int py) { (*static_cast<Plot *>(c))(px, py); }, &out);
}

void trace_conic(pfdrawpointfunc fn, void *ctx, int64_t cx, int64_t cy, int64_t xp, int64_t yp, int64_t xq,
                 int64_t yq, int64_t t, int64_t budget)
{
    auto out = [fn, ctx](int x, int y) { fn(ctx, x, y); };
    trace_conic_to<false>(out, cx, cy, xp, yp, xq, yq, t, budget);
}

// Distance from (u, v) to the ellipse u^2/a^2 + v^2/b^2 = 1 (a, b > 0). The nearest
// point of the ellipse to a point (u, v) with u, v >= 0 and a >= b is
// (a^2 u / (a^2 + s'), b^2 v / (b^2 + s')) for the one root s' >= -b^2 of
// (a u / (a^2 + s'))^2 + (b v / (b^2 + s'))^2 = 1; with s' = b^2 s the root s is
// bracketed and found by halving its interval until the bracket is two neighbouring
// doubles, which always ends and is exact to rounding, however thin the ellipse.
double ellipse_distance(double a, double b, double u, double v)
{
    u = std::fabs(u);
    v = std::fabs(v);
    if (a < b) {
        std::swap(a, b);
        std::swap(u, v);
    }
    if (v == 0.0) {
        // On the long axis: inside the centres of curvature of the two ends the nearest
        // point is off the axis.
        const double num = a * u, den = (a - b) * (a + b);
        if (num < den) {
            const double xa = num / den, x = a * xa, y = b * std::sqrt(std::fmax(0.0, 1.0 - xa * xa));
            return std::hypot(x - u, y);
        }
        return std::fabs(u - a);
    }
    if (u == 0.0) return std::fabs(v - b);
    const double zu = u / a, zv = v / b, g = zu * zu + zv * zv - 1.0;
    if (g == 0.0) return 0.0;
    const double r = (a / b) * (a / b), nu = r * zu;
    double s0 = zv - 1.0, s1 = g < 0.0 ? 0.0 : std::hypot(nu, zv) - 1.0, s = 0.0;
    for (;;) {
        s = 0.5 * (s0 + s1);
        if (s == s0 || s == s1) break;
        const double fu = nu / (s + r), fv = zv / (s + 1.0), f = fu * fu + fv * fv - 1.0;
        if (f > 0.0) s0 = s;
        else if (f < 0.0) s1 = s;
        else break;
    }
    return std::hypot(r * u / (s + r) - u, v / (s + 1.0) - v);
}

// How far the integer tracer may stray from the curve: its semi-axis vectors are whole
// numbers, halved and rounded from the sizes, which alone can cost about a pixel.
constexpr double tracer_reach = 1.5;

// Watches the pixels of a trace: whether any centre lies farther than the reach from
// the ellipse of semi-axes a, b turned by the angle of cosine ca and sine sa about (cx, cy).
// The first pixels, up to the room given, are kept so that a trace that stays near can
// be handed on without tracing it again.
struct reach_check {
    double cx, cy, a, b, ca, sa;
    pixel *kept;
    size_t room;
    size_t count = 0;
    double ia = 1 / a, ib = 1 / b;
    bool strays = false;

    static void see(void *ctx, int x, int y)
    {
        auto *c = static_cast<reach_check *>(ctx);
        if (c->strays) return;
        if (c->count < c->room) c->kept[c->count] = pixel{x, y};
        ++c->count;
        // Back into the ellipse's own axes (x' = x ca + y sa, y' = -x sa + y ca undone).
        const double px = x - c->cx, py = y - c->cy;
        const double u = px * c->ca - py * c->sa, v = px * c->sa + py * c->ca;
        // Any point of the curve bounds the distance from above. Three are at hand: the
        // one on the ray from the centre, (u, v) / q, |q - 1| |(u, v)| / q away (close on
        // round ellipses), and the ones straight across from the pixel along each axis
        // (close along the sides and at the ends of long ones). They settle nearly every
        // pixel; the rest are measured.
        c->strays = !c->near(u, v);
    }

    // Whether the point (u, v) of the ellipse's own axes lies within the reach of the curve.
    bool near(double u, double v) const
    {
        constexpr double reach2 = tracer_reach * tracer_reach;
        const double su = u * ia, sv = v * ib, q2 = su * su + sv * sv;
        if (q2 > 0.0) {
            const double q = std::sqrt(q2);
            if ((q - 1) * (q - 1) * (u * u + v * v) <= reach2 * q2) return true;
        }
        if (su * su < 1.0) {
            const double dv = std::fabs(v) - b * std::sqrt(1.0 - su * su);
            if (dv * dv <= reach2) return true;
        }
        if (sv * sv < 1.0) {
            const double du = std::fabs(u) - a * std::sqrt(1.0 - sv * sv);
            if (du * du <= reach2) return true;
        }
        return ellipse_distance(a, b, u, v) <= tracer_reach + 1e-9;
    }
};

// Whether every one of the n pixels lies within the reach of the curve, as reach_check
// finds it, most of them settled without a root: every point between the two ellipses of
// semi-axes a - r, b - r and a + r, b + r (same centre, same turn) lies within r of the
// curve. (The outer one lies inside the curve widened by r: its support function,
// |(a + r) cos, (b + r) sin|, is at most |(a cos, b sin)| + r, the widened curve's. The
// inner one widened by r holds the curve, for the same reason, and a convex set widened by
// a disc and narrowed by it again is itself; so the points of the curve's inside nearer
// than r to none of its edge lie in the inner one.) The test runs in single precision,
// eight pixels at a time: the pixels' offsets from the (whole) centre are whole numbers,
// exact, and near the curve (within 1600 of the centre) the turn and the two sums of
// squares lose well under a thousandth of a pixel, so r is the reach less 1/64; a pixel
// far off fails the outer test by far. A pixel the two do not settle is measured.
QV_AVX2_CLONES bool all_within_reach_base(const pixel *p, size_t n, const reach_check &c, int icx, int icy)
{
    constexpr double r = tracer_reach - 1.0 / 64;
    const double ai = c.a - r, bi = c.b - r, ao = c.a + r, bo = c.b + r;
    const auto ai2 = static_cast<float>(1 / (ai * ai)), bi2 = static_cast<float>(1 / (bi * bi));
    const auto ao2 = static_cast<float>(1 / (ao * ao)), bo2 = static_cast<float>(1 / (bo * bo));
    const bool annulus = ai > 0 && bi > 0 && c.a < 1600 && c.b < 1600;
    const auto ca = static_cast<float>(c.ca), sa = static_cast<float>(c.sa);
    constexpr size_t blk = 64;
    for (size_t i0 = 0; i0 < n; i0 += blk) {
        const size_t i1 = std::min(n, i0 + blk);
        int32_t off = annulus ? 0 : 1;
        for (size_t i = i0; i < i1; ++i) {
            const auto px = static_cast<float>(p[i].x - icx), py = static_cast<float>(p[i].y - icy);
            const float u = px * ca - py * sa, v = px * sa + py * ca, u2 = u * u, v2 = v * v;
            off |= static_cast<int32_t>(u2 * ai2 + v2 * bi2 < 1.0f) | static_cast<int32_t>(u2 * ao2 + v2 * bo2 > 1.0f);
        }
        if (!off) continue;
        for (size_t i = i0; i < i1; ++i) {
            const double px = p[i].x - c.cx, py = p[i].y - c.cy;
            if (!c.near(px * c.ca - py * c.sa, px * c.sa + py * c.ca)) return false;
        }
    }
    return true;
}

// The same with fused multiply-adds, eight pixels of a block at a time in whatever order the
// two loads' lanes give them (only whether any lies off the annulus matters), none off
// before the block is measured as above. A fused product rounds once, so the error stays
// within that reckoned above.
[[gnu::target("avx2,fma")]] bool all_within_reach_fma(const pixel *p, size_t n, const reach_check &c, int icx, int icy)
{
    constexpr double r = tracer_reach - 1.0 / 64;
    const double ai = c.a - r, bi = c.b - r, ao = c.a + r, bo = c.b + r;
    if (!(ai > 0 && bi > 0 && c.a < 1600 && c.b < 1600)) return all_within_reach_base(p, n, c, icx, icy);
    const __m256 ai2 = _mm256_set1_ps(static_cast<float>(1 / (ai * ai))), bi2 = _mm256_set1_ps(static_cast<float>(1 / (bi * bi)));
    const __m256 ao2 = _mm256_set1_ps(static_cast<float>(1 / (ao * ao))), bo2 = _mm256_set1_ps(static_cast<float>(1 / (bo * bo)));
    const __m256 ca = _mm256_set1_ps(static_cast<float>(c.ca)), sa = _mm256_set1_ps(static_cast<float>(c.sa)),
                 one = _mm256_set1_ps(1.0f);
    const __m256i centre = _mm256_setr_epi32(icx, icy, icx, icy, icx, icy, icx, icy);
    constexpr size_t blk = 64;
    for (size_t i0 = 0; i0 < n; i0 += blk) {
        const size_t i1 = std::min(n, i0 + blk);
        size_t i = i0;
        // The smallest inner and the largest outer sum of the block's lanes: a pixel lies
        // off the annulus where one of them passes 1.
        __m256 lo = _mm256_set1_ps(2.0f), hi = _mm256_setzero_ps();
        for (; i + 8 <= i1; i += 8) {
            const __m256 a = _mm256_cvtepi32_ps(
                _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), centre));
            const __m256 b = _mm256_cvtepi32_ps(
                _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 4)), centre));
            const __m256 px = _mm256_shuffle_ps(a, b, 0x88), py = _mm256_shuffle_ps(a, b, 0xDD);
            const __m256 u = _mm256_fmsub_ps(px, ca, _mm256_mul_ps(py, sa)), v = _mm256_fmadd_ps(px, sa, _mm256_mul_ps(py, ca));
            const __m256 u2 = _mm256_mul_ps(u, u), v2 = _mm256_mul_ps(v, v);
            const __m256 qi = _mm256_fmadd_ps(u2, ai2, _mm256_mul_ps(v2, bi2));
            const __m256 qo = _mm256_fmadd_ps(u2, ao2, _mm256_mul_ps(v2, bo2));
            lo = _mm256_min_ps(qi, lo);
            hi = _mm256_max_ps(qo, hi);
        }
        const __m256 off = _mm256_or_ps(_mm256_cmp_ps(lo, one, _CMP_LT_OQ), _mm256_cmp_ps(hi, one, _CMP_GT_OQ));
        bool any = !_mm256_testz_ps(off, off);
        for (; !any && i < i1; ++i) {
            const auto px = static_cast<float>(p[i].x - icx), py = static_cast<float>(p[i].y - icy);
            const float u = px * static_cast<float>(c.ca) - py * static_cast<float>(c.sa);
            const float v = px * static_cast<float>(c.sa) + py * static_cast<float>(c.ca), u2 = u * u, v2 = v * v;
            const auto fi2 = static_cast<float>(1 / (ai * ai)), fj2 = static_cast<float>(1 / (bi * bi));
            const auto fo2 = static_cast<float>(1 / (ao * ao)), fp2 = static_cast<float>(1 / (bo * bo));
            any = u2 * fi2 + v2 * fj2 < 1.0f || u2 * fo2 + v2 * fp2 > 1.0f;
        }
        if (!any) continue;
        for (size_t k = i0; k < i1; ++k) {
            const double px = p[k].x - c.cx, py = p[k].y - c.cy;
            if (!c.near(px * c.ca - py * c.sa, px * c.sa + py * c.ca)) return false;
        }
    }
    return true;
}

using within_reach_fn = bool (*)(const pixel *, size_t, const reach_check &, int, int);

within_reach_fn pick_within_reach()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return all_within_reach_fma;
    return all_within_reach_base;
}

const within_reach_fn all_within_reach = pick_within_reach();

}  // namespace

QV_EXPORT int pfdraw_ellipsesect(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                                 double start, double end)
{
    if (!fn || !arc_args_ok(cx, cy, w, h, angle) || !std::isfinite(start) || !std::isfinite(end)) return QV_EARG;
    arc_ends ends;
    arc(fn, ctx, cx, cy, w, h, angle, start, end, &ends);
    return QV_OK;
}

QV_EXPORT int pfdraw_annulussect(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w1, double h1,
                                 double angle1, double w2, double h2, double angle2, double start, double end)
{
    if (!fn || !arc_args_ok(cx, cy, w1, h1, angle1) || !arc_args_ok(cx, cy, w2, h2, angle2) || !std::isfinite(start) ||
        !std::isfinite(end))
        return QV_EARG;
    arc_ends e1, e2;
    arc(fn, ctx, cx, cy, w1, h1, angle1, start, end, &e1);
    arc(fn, ctx, cx, cy, w2, h2, angle2, start, end, &e2);
    if (e1.plotted() && e2.plotted()) {
        pfdraw_line(e1.first_x, e1.first_y, e2.first_x, e2.first_y, 1, 1, fn, ctx);
        pfdraw_line(e1.last_x, e1.last_y, e2.last_x, e2.last_y, 1, 1, fn, ctx);
    }
    return QV_OK;
}

// Integral centres and axes from 11 to 1599 go through the exact integer tracer when
// every pixel it plots lies within 1.5 pixels of the curve; any other ellipse through
// the arc routine over a full turn.
namespace {

int ellipse(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
            const qv::raster::box *near, const qv::raster::pass_counter *passed = nullptr, bool exact_steps = false,
            qv::raster::pointsfunc many = nullptr, qv::raster::pointsfunc distinct = nullptr)
{
    if (!fn || !arc_args_ok(cx, cy, w, h, angle)) return QV_EARG;
    if (w <= 0.0 || h <= 0.0) return QV_OK;
    arc_ends ends;
    if (w <= 10 || h <= 10 || w >= 1600 || h >= 1600 || cx != std::floor(cx) || cy != std::floor(cy) ||
        w != std::floor(w) || h != std::floor(h)) {
        arc(fn, ctx, cx, cy, w, h, angle, 0.0, two_pi, &ends, near, passed, exact_steps, many);
        return QV_OK;
    }
    // Fold the rotation into [0, pi/2): a quarter turn exchanges the axes. Whole turns go
    // first, so any finite angle (negative too) folds in at most four subtractions.
    double a = std::fmod(angle, two_pi);
    if (a < 0.0) a += two_pi;
    int quarters = 0;
    while (a >= half_pi) {
        a -= half_pi;
        ++quarters;
    }
    const int64_t L = static_cast<int64_t>(quarters % 2 == 0 ? h : w);
    const int64_t M = static_cast<int64_t>(quarters % 2 == 0 ? w : h);
    int64_t xp, yp, xq, yq;
    if (a == 0.0) {
        xp = M / 2;
        yp = 0;
        xq = 0;
        yq = L / 2;
    } else {
        const double sa = std::sin(a), ca = std::cos(a);
        xp = round_half_away(L / 2.0 * sa);
        yp = round_half_away(L / 2.0 * ca);
        xq = -round_half_away(M / 2.0 * ca);
        yq = round_half_away(M / 2.0 * sa);
    }
    int64_t t = xp * yq - xq * yp;
    if (t == 0) return QV_OK;
    if (t < 0) {
        int64_t s = xp;
        xp = xq;
        xq = s;
        s = yp;
        yp = yq;
        yq = s;
        t = -t;
    }
    // The tracer's decision values are rounded at every octant change; on thin ellipses
    // (and some wider ones) the rounding carries it well past the ends of the curve. It
    // traces once unseen and measures every pixel against the curve, and an ellipse it
    // takes too far from the curve is drawn by the arc routine instead. The quick way keeps
    // the whole trace; the plain way (exact_steps) keeps outlines up to a few hundred
    // pixels across from the first trace and traces larger ones again.
    const int64_t icx = static_cast<int64_t>(cx), icy = static_cast<int64_t>(cy), budget = 8 * (L + M) + 64;
    pixel kept[1024];
    reach_check check{cx,   cy,   w / 2, h / 2, std::cos(std::fmod(angle, two_pi)), std::sin(std::fmod(angle, two_pi)),
                      kept, 1024};
    if (!exact_steps) {
        // The trace kept whole (its closing line too, as a rule), measured after, and
        // handed on from the record (in one call where the caller takes a batch); the plain
        // way below when the record runs out of room.
        qv::block<pixel> room;
        // An 8-connected trace within reach of the curve takes at most about twice the
        // box's sides in steps.
        const auto need = static_cast<size_t>(2 * (L + M) + 256);
        trace_record rec{kept, 1024};
        if (need > rec.room && room.allocate(need)) rec = trace_record{room.get(), need};
        trace_conic_to<true>(rec, icx, icy, xp, yp, xq, yq, t, budget);
        if (rec.count <= rec.room) {
            if (!all_within_reach(rec.p, rec.count, check, static_cast<int>(icx), static_cast<int>(icy))) {
                arc(fn, ctx, cx, cy, w, h, angle, 0.0, two_pi, &ends, nullptr, nullptr, exact_steps);
            } else if (distinct && qv::raster::all_different(rec.p, rec.count)) {
                distinct(ctx, rec.p, rec.count);
            } else if (many) {
                many(ctx, rec.p, rec.count);
            } else {
                for (const pixel *q = rec.p, *const qend = rec.p + rec.count; q != qend; ++q) fn(ctx, q->x, q->y);
            }
            return QV_OK;
        }
    }
    trace_conic(reach_check::see, &check, icx, icy, xp, yp, xq, yq, t, budget);
    if (check.strays) {
        arc(fn, ctx, cx, cy, w, h, angle, 0.0, two_pi, &ends, nullptr, nullptr, exact_steps);
    } else if (check.count <= check.room) {
        for (size_t i = 0; i < check.count; ++i) fn(ctx, kept[i].x, kept[i].y);
    } else {
        trace_conic(fn, ctx, icx, icy, xp, yp, xq, yq, t, budget);
    }
    return QV_OK;
}

}  // namespace

QV_EXPORT int pfdraw_ellipse(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle)
{
    return ellipse(fn, ctx, cx, cy, w, h, angle, nullptr);
}

namespace qv::raster {

int ellipse_in_box(pfdrawpointfunc fn, pointsfunc many, void *ctx, double cx, double cy, double w, double h,
                   double angle, const box &near, const pass_counter &passed, bool exact_steps, pointsfunc distinct)
{
    return ellipse(fn, ctx, cx, cy, w, h, angle, &near, &passed, exact_steps, many, distinct);
}

int ellipsesect_in_box(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
                       double start, double end, const box &near, const pass_counter &passed, bool exact_steps)
{
    if (!fn || !arc_args_ok(cx, cy, w, h, angle) || !std::isfinite(start) || !std::isfinite(end)) return QV_EARG;
    arc_ends ends;
    arc(fn, ctx, cx, cy, w, h, angle, start, end, &ends, &near, &passed, exact_steps);
    return QV_OK;
}

}  // namespace qv::raster
