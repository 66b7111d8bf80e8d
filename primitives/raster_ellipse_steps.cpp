// The ellipse rasteriser's angle-stepped walk and the common arc routine that walks an
// arc's polar angle from its start to its end (handing the most elongated ellipses to the
// crossing walk).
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

inline bool far_from(pixel a, pixel b) { return a.x - b.x > 1 || b.x - a.x > 1 || a.y - b.y > 1 || b.y - a.y > 1; }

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

}  // namespace

namespace qv::raster::ellipse_walks {

// The common arc routine: walks the polar angle theta of the ellipse from start to end.
// Up to the elongation limit with a step that starts at 0.01 and halves whenever the next
// pixel would not touch the last one (down to 1e-8, where the jump is accepted); a pixel
// equal to the last is skipped, and the walk ends at the end angle, or earlier on coming
// back into the first pixel once it has gone round (see below); a last pixel equal to the
// first is left out. More elongated ellipses are walked by grid-line crossings over the
// same angles, from the pixel of the start to that of the end. Arguments are already
// checked. many, where given, takes runs of the stepped points at once (as fn one by one).
void arc(pfdrawpointfunc fn, void *ctx, double cx, double cy, double w, double h, double angle, double start,
         double end, arc_ends *ends, const qv::raster::box *near,
         const qv::raster::pass_counter *passed, bool exact_steps,
         qv::raster::pointsfunc many)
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
    } else if (start_snaps) {
        // The end less the multiple, exactly enough to be sure of its sign, taken again
        // from the multiple a turn lower where the start moves down: a turn added in double
        // to the first difference would lose an end within an ulp of the lower multiple
        // (an end a hair below 0 after a start of 2 pi would then draw).
        if (off_multiple(end, ks) < 0) ks -= 4;
        if (off_multiple(end, ks) < 0) return;
        const double past_turn = off_multiple(end, ks + 4);
        over_turn = past_turn > 0;
        whole_turn = past_turn >= 0;
        start = multiple_value(ks);
    } else if (end_snaps) {
        // The same with the start as given against the end's multiple: the start moves down
        // a turn (in double, as an angle as given moves), the difference taken against the
        // multiple a turn higher.
        const double below = -off_multiple(start, ke);
        if (below < 0) {
            if (-off_multiple(start, ke + 4) < 0) return;
            start -= two_pi;
        } else {
            const double past_turn = -off_multiple(start, ke - 4);
            over_turn = past_turn > 0;
            whole_turn = past_turn >= 0;
        }
        end = multiple_value(ke);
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

}  // namespace qv::raster::ellipse_walks
