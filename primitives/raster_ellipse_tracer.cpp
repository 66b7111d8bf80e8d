// The ellipse rasteriser's integer conic tracer, the check of its pixels against the
// curve, and the choice of the walk that draws a whole ellipse.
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

namespace qv::raster::ellipse_walks {

// Integral centres and axes from 11 to 1599 go through the exact integer tracer when
// every pixel it plots lies within 1.5 pixels of the curve; any other ellipse through
// the arc routine over a full turn.
int ellipse(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle,
            const qv::raster::box *near, const qv::raster::pass_counter *passed, bool exact_steps,
            qv::raster::pointsfunc many, qv::raster::pointsfunc distinct)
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

}  // namespace qv::raster::ellipse_walks
