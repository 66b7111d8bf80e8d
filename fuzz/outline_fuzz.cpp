// The pfdraw_ rasterisers (ellipses, arcs, annulus sectors, lines, Bezier curves) with real
// and integer parameters, checked against what qv_raster.h promises:
// - every call answers 0, or QV_EARG (drawing nothing) for non-finite values or centres
//   and axes beyond +-2^24;
// - consecutive points are 8-connected, and no point is repeated back to back where the
//   header promises it (ellipses, arcs, lines);
// - every point of an ellipse or an arc lies within 1.5 pixels of the true curve, and a
//   full ellipse reaches the columns and rows of its extreme points, no farther (its
//   outline closes: the last point touches the first);
// - an arc starts on the pixel of its start angle and ends on that of its end angle,
//   unless that is the first, which is left out (the arc ends next to it); a span over a
//   turn draws the one turn from the start; an end within 2 ulp of a multiple of pi/2
//   draws as that multiple, and is that multiple in deciding whether the start moves down
//   a turn, whether anything is drawn and whether the span passes a turn;
// - a line runs from its first end to its last, max(|dx|, |dy|) + 1 points less the
//   omitted ends; a Bezier curve starts on its first control point and ends on its last.
// The rasterisers cost what their pixels cost: the sizes are capped so that a case plots
// at most some hundred thousand pixels (the caps below), after any rounding to integers.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz/oracle_shapes.hpp"
#include "qv_raster.h"
#include "qv_status.h"

namespace {

using qv_oracle::fail;
using qv_oracle::kHalfPi;
using qv_oracle::kTwoPi;
using qv_oracle::neighbours;
using qv_oracle::reader;
using points = std::vector<std::pair<int, int>>;

// An outline costs a few operations per pixel (qv_raster.h): axes within +-kAxisCap and
// lines and control polygons within kLineCap pixels keep a case near a millisecond.
constexpr double kAxisCap = 20000;
constexpr double kAxisCapMost = 300;  // most cases: some hundreds of pixels
constexpr int64_t kLineCap = 200000;
constexpr size_t kMaxPoints = 4000000;  // a runaway walk stops the case with a report

struct sink {
    points p;
    static void add(void *ctx, int x, int y)
    {
        auto *s = static_cast<sink *>(ctx);
        if (s->p.size() >= kMaxPoints) fail("more than %zu points", kMaxPoints);
        s->p.emplace_back(x, y);
    }
};

bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= 16777216.0; }

double capped(double v, double cap) { return usable(v) ? std::clamp(v, -cap, cap) : v; }

void connected(const points &p, bool closed, const char *what, bool repeats = false)
{
    for (size_t i = 1; i < p.size(); ++i)
        if (!neighbours(p[i - 1], p[i]) && !(repeats && p[i - 1] == p[i]))
            fail("%s: points %zu (%d, %d) and %zu (%d, %d) not 8-connected", what, i - 1, p[i - 1].first,
                 p[i - 1].second, i, p[i].first, p[i].second);
    if (closed && p.size() > 1 && !neighbours(p.back(), p.front()))
        fail("%s: the last point (%d, %d) does not touch the first (%d, %d)", what, p.back().first, p.back().second,
             p.front().first, p.front().second);
}

// The pixels a real point may round to (a point within 1e-7 of a pixel edge may go either way).
bool pixel_of(std::pair<int, int> q, std::pair<double, double> at)
{
    return std::fabs(q.first - at.first) <= 0.5 + 1e-7 && std::fabs(q.second - at.second) <= 0.5 + 1e-7;
}

void near_curve(const points &p, const qv_oracle::ellipse &e, const char *what)
{
    for (size_t i = 0; i < p.size(); ++i) {
        const double d = e.distance(p[i].first, p[i].second, 1.5);
        if (d > 1.5 + 1e-6)
            fail("%s %.17g,%.17g %.17g x %.17g angle %.17g: point %zu (%d, %d) %.6g from the curve", what, e.cx, e.cy,
                 e.w, e.h, e.angle, i, p[i].first, p[i].second, d);
    }
}

// A full ellipse reaches the columns and rows of its extreme points and no farther (the
// angle step may pass over a pixel the curve enters by less than 0.02 of a pixel).
void spans_extent(const points &p, const qv_oracle::ellipse &e)
{
    const double a = e.w / 2, b = e.h / 2, an = std::fmod(e.angle, kTwoPi), ca = std::cos(an), sa = std::sin(an);
    const double xe = std::sqrt(a * a * ca * ca + b * b * sa * sa), ye = std::sqrt(a * a * sa * sa + b * b * ca * ca);
    int x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (auto q : p) {
        x0 = std::min(x0, q.first);
        x1 = std::max(x1, q.first);
        y0 = std::min(y0, q.second);
        y1 = std::max(y1, q.second);
    }
    // The integer tracer (integral centre, integral axes from 11 to 1599) works with whole
    // semi-axes and promises only its 1.5 pixels: its extremes within 1.5 of the curve's.
    const bool tracer = e.cx == std::floor(e.cx) && e.cy == std::floor(e.cy) && e.w == std::floor(e.w) &&
                        e.h == std::floor(e.h) && e.w > 10 && e.h > 10 && e.w < 1600 && e.h < 1600;
    const double slack = tracer ? 1.5 : 0.5;
    auto within = [slack](int got, double far, double near) {
        const double lo = std::min(far, near) - slack - 1e-7, hi = std::max(far, near) + slack + 1e-7;
        return got >= lo && got <= hi;
    };
    if (!within(x0, e.cx - xe, e.cx - xe + 0.02) || !within(x1, e.cx + xe, e.cx + xe - 0.02) ||
        !within(y0, e.cy - ye, e.cy - ye + 0.02) || !within(y1, e.cy + ye, e.cy + ye - 0.02))
        fail("ellipse %.17g,%.17g %.17g x %.17g angle %.17g: outline spans x %d..%d y %d..%d, the curve %.6g..%.6g, "
             "%.6g..%.6g",
             e.cx, e.cy, e.w, e.h, e.angle, x0, x1, y0, y1, e.cx - xe, e.cx + xe, e.cy - ye, e.cy + ye);
}

void no_repeats(const points &p, const char *what)
{
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == p[i - 1]) fail("%s: point %zu (%d, %d) repeated back to back", what, i, p[i].first, p[i].second);
}

void ellipse_case(reader &in)
{
    const double cap = (in.u8() & 7) == 7 ? kAxisCap : kAxisCapMost;
    qv_oracle::ellipse e{in.real(), in.real(), in.real(), in.real(), in.real()};
    const uint8_t how = in.u8();
    if (how & 1) {  // integer parameters, as the tracer takes them
        e.cx = std::nearbyint(e.cx);
        e.cy = std::nearbyint(e.cy);
        e.w = std::nearbyint(e.w);
        e.h = std::nearbyint(e.h);
    }
    // Bits 1 and 2: the centre's x (y) brought 2^20 times nearer the pixel edge it lies
    // beside, so that a thin ellipse may lie within a millionth of a pixel of a column (row)
    // line without crossing it.
    auto beside_edge = [](double v) {
        if (!usable(v)) return v;
        const double edge = std::floor(v) + 0.5;
        return edge + (v - edge) * 0x1p-20;
    };
    if (how & 2) e.cx = beside_edge(e.cx);
    if (how & 4) e.cy = beside_edge(e.cy);
    // Capped as drawn: rounding can bring an axis just past 2^24 into range.
    e.w = capped(e.w, cap);
    e.h = capped(e.h, cap);
    sink s;
    const int st = pfdraw_ellipse(sink::add, &s, e.cx, e.cy, e.w, e.h, e.angle);
    const bool refused = !usable(e.cx) || !usable(e.cy) || !usable(e.w) || !usable(e.h) || !std::isfinite(e.angle);
    if (refused) {
        if (st != QV_EARG || !s.p.empty()) fail("ellipse: status %d and %zu points for refused input", st, s.p.size());
        return;
    }
    if (st != 0) fail("ellipse %.17g,%.17g %.17g x %.17g angle %.17g: status %d", e.cx, e.cy, e.w, e.h, e.angle, st);
    if (!(e.w > 0 && e.h > 0)) return;  // no curve: whatever it draws is not checked here
    if (s.p.empty()) fail("ellipse %.17g,%.17g %.17g x %.17g angle %.17g: no point", e.cx, e.cy, e.w, e.h, e.angle);
    connected(s.p, true, "ellipse");
    no_repeats(s.p, "ellipse");
    if (s.p.size() > 1 && s.p.back() == s.p.front()) fail("ellipse: the last point is the first");
    near_curve(s.p, e, "ellipse");
    spans_extent(s.p, e);
}

// Where the arc routine places an end: its quarter turn when within 2 ulp of a multiple of
// pi/2, else the angle itself.
std::pair<double, double> end_point(const qv_oracle::ellipse &e, double theta)
{
    return e.at(theta, qv_oracle::quarter_turn(theta));
}

// How the arc routine reads its ends: a start above the end moves down a turn, an arc
// whose end then lies below its start draws nothing, and one whose span passes a turn
// draws one turn. An end within 2 ulp of a multiple of pi/2 is that multiple in each
// decision: two such compare by their counts of quarter turns, one against an angle as
// given by the sign of the angle less the multiple (or the multiple a turn lower or higher),
// in long double (64 bits of pi, far within the 2 ulp that keep the angle off any multiple);
// two angles as given compare in double arithmetic.
struct arc_reading {
    bool draws, over;
};

arc_reading read_ends(double start, double end)
{
    const bool ss = qv_oracle::quarter_turn(start) >= 0, es = qv_oracle::quarter_turn(end) >= 0;
    if (ss && es) {
        long long ks = std::llround(start / kHalfPi);
        const long long ke = std::llround(end / kHalfPi);
        if (ks > ke) ks -= 4;
        return {ke >= ks, ke - ks > 4};
    }
    if (ss || es) {
        // The angle as given less k quarter turns: exact for k = 0, and for any other k far
        // within the 2 ulp that keep the angle off the multiple (so its sign is right
        // however small the angle is against a turn).
        constexpr long double half_pi = 1.570796326794896619231321691639751442L;
        auto less = [](double v, long long k) { return k == 0 ? static_cast<long double>(v) : v - k * half_pi; };
        if (ss) {
            long long ks = std::llround(start / kHalfPi);
            if (less(end, ks) < 0) ks -= 4;
            return {less(end, ks) >= 0, less(end, ks + 4) > 0};
        }
        const long long ke = std::llround(end / kHalfPi);
        if (less(start, ke) > 0) return {less(start, ke + 4) <= 0, false};
        return {true, less(start, ke - 4) < 0};
    }
    double s = start;
    if (s > end) s -= kTwoPi;
    return {end >= s, end - s > kTwoPi};
}

void arc_case(reader &in)
{
    const double cap = (in.u8() & 7) == 7 ? kAxisCap : kAxisCapMost;
    qv_oracle::ellipse e{in.real(), in.real(), in.real(), in.real(), in.real()};
    double start = in.real(), end = in.real();
    const uint8_t how = in.u8();
    if (how & 1) {
        e.cx = std::nearbyint(e.cx);
        e.cy = std::nearbyint(e.cy);
        e.w = std::nearbyint(e.w);
        e.h = std::nearbyint(e.h);
    }
    // Capped after rounding, as the ellipse's.
    e.w = capped(e.w, cap);
    e.h = capped(e.h, cap);
    if (how & 2) end = start + in.real();  // a span rather than an end
    if (std::getenv("QV_FUZZ_VERBOSE"))
        std::fprintf(stderr, "arc %.17g,%.17g %.17g x %.17g angle %.17g from %.17g to %.17g\n", e.cx, e.cy, e.w, e.h,
                     e.angle, start, end);
    sink s;
    const int st = pfdraw_ellipsesect(sink::add, &s, e.cx, e.cy, e.w, e.h, e.angle, start, end);
    const bool refused = !usable(e.cx) || !usable(e.cy) || !usable(e.w) || !usable(e.h) || !std::isfinite(e.angle) ||
                         !std::isfinite(start) || !std::isfinite(end);
    if (refused) {
        if (st != QV_EARG || !s.p.empty()) fail("arc: status %d and %zu points for refused input", st, s.p.size());
        return;
    }
    if (st != 0) fail("arc: status %d", st);
    if (!(e.w > 0 && e.h > 0)) return;
    // The ends as the header reads them, for angles small enough that whole turns and
    // multiples of pi/2 are exact enough to place a pixel.
    const bool checkable = std::fabs(start) < 1e6 && std::fabs(end) < 1e6;
    const arc_reading reading = read_ends(start, end);
    if (!reading.draws) {
        if (!s.p.empty()) fail("arc: end below start after the move, yet %zu points", s.p.size());
        return;
    }
    if (s.p.empty()) fail("arc: no point");
    connected(s.p, false, "arc");
    no_repeats(s.p, "arc");
    near_curve(s.p, e, "arc");
    if (!checkable) return;
    // The ends as given, and as the arc routine moves them in double arithmetic: a start
    // above the end moved down by 2 pi, then both brought near 0 by whole turns (each
    // keeping the quarter turn of the end as given). On a needle-thin ellipse the few ulp
    // such a move loses can take the point of an angle from the end of the long axis to
    // the centre; either place is taken.
    double ms = start, me = end;
    if (ms > me) ms -= kTwoPi;
    if (std::fabs(ms) > 2 * kTwoPi) {
        const double turns = std::floor(ms / kTwoPi) * kTwoPi;
        ms -= turns;
        me -= turns;
    }
    const int qs0 = qv_oracle::quarter_turn(start), qe0 = qv_oracle::quarter_turn(end);
    auto at_either = [&](std::pair<int, int> q, double given, double moved, int quarter) {
        return pixel_of(q, e.at(given, quarter)) || pixel_of(q, e.at(moved, quarter));
    };
    const auto first_at = end_point(e, start);
    if (!at_either(s.p.front(), start, ms, qs0))
        fail("arc %.17g,%.17g %.17g x %.17g angle %.17g from %.17g to %.17g: first point (%d, %d), start at (%.9g, "
             "%.9g)",
             e.cx, e.cy, e.w, e.h, e.angle, start, end, s.p.front().first, s.p.front().second, first_at.first,
             first_at.second);
    if (reading.over) {
        // More than a turn: one whole turn from the start, which closes (its last point
        // touches the first). Not compared with the arc to start + 2 pi: an end there a
        // few ulp from a multiple of pi/2 is snapped, where a turn keeps its start's.
        connected(s.p, true, "arc over a turn");
        return;
    }
    // The end pixel, or, when that is the first, a last point next to the first.
    const auto last_at = end_point(e, end);
    const bool end_is_first = at_either(s.p.front(), end, me, qe0);
    if (!at_either(s.p.back(), end, me, qe0) &&
        !(end_is_first && (s.p.size() == 1 || neighbours(s.p.back(), s.p.front()))))
        fail("arc %.17g,%.17g %.17g x %.17g angle %.17g from %.17g to %.17g: last point (%d, %d), end at (%.9g, %.9g)",
             e.cx, e.cy, e.w, e.h, e.angle, start, end, s.p.back().first, s.p.back().second, last_at.first,
             last_at.second);
    if (s.p.size() > 1 && s.p.back() == s.p.front()) fail("arc: the last point is the first");
    // An end an ulp or two off a multiple of pi/2 draws as the multiple (given as the
    // nearest double to the multiple of the double nearest pi/2, itself within 2 ulp).
    const int qs = qv_oracle::quarter_turn(start), qe = qv_oracle::quarter_turn(end);
    if (qs >= 0 || qe >= 0) {
        auto exact = [](double v, int q) { return q < 0 ? v : std::nearbyint(v / kHalfPi) * kHalfPi; };
        const double xs = exact(start, qs), xe = exact(end, qe);
        if (xs != start || xe != end) {
            sink t;
            pfdraw_ellipsesect(sink::add, &t, e.cx, e.cy, e.w, e.h, e.angle, xs, xe);
            if (t.p != s.p)
                fail("arc from %.17g to %.17g: %zu points, from the multiples %.17g to %.17g %zu", start, end,
                     s.p.size(), xs, xe, t.p.size());
        }
    }
}

void sector_case(reader &in)
{
    const double cx = in.real(), cy = in.real();
    const double cap = (in.u8() & 7) == 7 ? kAxisCap : kAxisCapMost;
    const double w1 = capped(in.real(), cap), h1 = capped(in.real(), cap), a1 = in.real();
    const double w2 = capped(in.real(), cap), h2 = capped(in.real(), cap), a2 = in.real();
    const double start = in.real(), end = in.real();
    sink s;
    const int st = pfdraw_annulussect(sink::add, &s, cx, cy, w1, h1, a1, w2, h2, a2, start, end);
    const bool refused = !usable(cx) || !usable(cy) || !usable(w1) || !usable(h1) || !usable(w2) || !usable(h2) ||
                         !std::isfinite(a1) || !std::isfinite(a2) || !std::isfinite(start) || !std::isfinite(end);
    if (refused) {
        if (st != QV_EARG || !s.p.empty()) fail("sector: status %d and %zu points for refused input", st, s.p.size());
        return;
    }
    if (st != 0) fail("sector: status %d", st);
    // The two arcs over the same angles, then the line between their first points and the
    // line between their last points (ends left out), when both arcs drew.
    sink a, b;
    pfdraw_ellipsesect(sink::add, &a, cx, cy, w1, h1, a1, start, end);
    pfdraw_ellipsesect(sink::add, &b, cx, cy, w2, h2, a2, start, end);
    points want = a.p;
    want.insert(want.end(), b.p.begin(), b.p.end());
    if (!a.p.empty() && !b.p.empty()) {
        sink j;
        pfdraw_line(a.p.front().first, a.p.front().second, b.p.front().first, b.p.front().second, 1, 1, sink::add, &j);
        pfdraw_line(a.p.back().first, a.p.back().second, b.p.back().first, b.p.back().second, 1, 1, sink::add, &j);
        want.insert(want.end(), j.p.begin(), j.p.end());
    }
    if (s.p != want)
        fail("sector %.17g,%.17g %.17g x %.17g angle %.17g, %.17g x %.17g angle %.17g, from %.17g to %.17g: %zu points, "
             "the arcs and their joins %zu",
             cx, cy, w1, h1, a1, w2, h2, a2, start, end, s.p.size(), want.size());
}

void line_case(reader &in)
{
    const int x0 = in.wide32(), y0 = in.wide32();
    int x1 = in.wide32(), y1 = in.wide32();
    const uint8_t how = in.u8();
    if (how & 4) {  // a short line from the first end
        x1 = static_cast<int>(std::clamp<int64_t>(int64_t{x0} + static_cast<int8_t>(in.u8()), INT32_MIN, INT32_MAX));
        y1 = static_cast<int>(std::clamp<int64_t>(int64_t{y0} + static_cast<int8_t>(in.u8()), INT32_MIN, INT32_MAX));
    }
    const int64_t n = std::max(std::llabs(int64_t{x1} - x0), std::llabs(int64_t{y1} - y0)) + 1;
    if (n > kLineCap) return;
    const int omitfirst = how & 1, omitlast = (how >> 1) & 1;
    sink s;
    if (pfdraw_line(x0, y0, x1, y1, omitfirst, omitlast, sink::add, &s) != 0) fail("line: status not 0");
    // One point for a line of one pixel unless an end is left out (which one then wins is
    // not said): n points less the omitted ends.
    const int64_t want = n == 1 ? -1 : n - omitfirst - omitlast;
    if (want >= 0 && static_cast<int64_t>(s.p.size()) != want)
        fail("line (%d, %d)-(%d, %d) omit %d %d: %zu points, %lld expected", x0, y0, x1, y1, omitfirst, omitlast,
             s.p.size(), static_cast<long long>(want));
    if (n == 1 && s.p.size() > 1) fail("line of one pixel: %zu points", s.p.size());
    connected(s.p, false, "line");
    no_repeats(s.p, "line");
    if (n > 1 && !s.p.empty()) {
        const std::pair<int, int> a{x0, y0}, b{x1, y1};
        if (!omitfirst && s.p.front() != a) fail("line (%d, %d)-(%d, %d): first point (%d, %d)", x0, y0, x1, y1, s.p.front().first, s.p.front().second);
        if (!omitlast && s.p.back() != b) fail("line (%d, %d)-(%d, %d): last point (%d, %d)", x0, y0, x1, y1, s.p.back().first, s.p.back().second);
        if (omitfirst && !neighbours(s.p.front(), a)) fail("line (%d, %d)-(%d, %d): first point not next to the end", x0, y0, x1, y1);
        if (omitlast && !neighbours(s.p.back(), b)) fail("line (%d, %d)-(%d, %d): last point not next to the end", x0, y0, x1, y1);
    }
}

void bezier_case(reader &in)
{
    const int npts = in.u8() % 12;
    const bool wide = in.u8() & 1;
    std::vector<int32_t> p32;
    std::vector<int16_t> p16;
    int64_t x = static_cast<int16_t>(in.u16()), y = static_cast<int16_t>(in.u16());
    int64_t length = 0;
    for (int i = 0; i < npts; ++i) {
        if (i > 0) {
            const int64_t nx = x + (in.u8() & 1 ? in.wide() : static_cast<int8_t>(in.u8()));
            const int64_t ny = y + (in.u8() & 1 ? in.wide() : static_cast<int8_t>(in.u8()));
            length += std::max(std::llabs(nx - x), std::llabs(ny - y));
            x = nx;
            y = ny;
        }
        if (wide) {
            p32.push_back(static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)));
            p32.push_back(static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)));
        } else {
            p16.push_back(static_cast<int16_t>(x));
            p16.push_back(static_cast<int16_t>(y));
        }
    }
    // The curve lies within its control polygon's hull: its pixels are at most the
    // polygon's length (the cap) times a small factor.
    if (length > kLineCap) return;
    sink s;
    const int st = wide ? pfdraw_bezier(npts, p32.data(), 4, sink::add, &s) : pfdraw_bezier(npts, p16.data(), 2, sink::add, &s);
    if (st != 0) fail("bezier: status %d", st);
    if (npts > 10) {
        if (!s.p.empty()) fail("bezier of %d control points drew %zu points", npts, s.p.size());
        return;
    }
    if (npts == 0) return;
    // The pixel of a control point under the curve's pixel rule, (int)(v + 0.5) truncated
    // toward zero: a negative coordinate's pixel is one nearer zero.
    auto ctl = [&](int i) {
        const double x = wide ? p32[2 * i] : p16[2 * i], y = wide ? p32[2 * i + 1] : p16[2 * i + 1];
        return std::pair<int, int>{static_cast<int>(std::min(x + 0.5, 2147483647.0)),
                                   static_cast<int>(std::min(y + 0.5, 2147483647.0))};
    };
    if (s.p.empty()) fail("bezier of %d control points: no point", npts);
    connected(s.p, false, "bezier");
    if (s.p.front() != ctl(0))
        fail("bezier of %d control points: first point (%d, %d), first control point (%d, %d)", npts,
             s.p.front().first, s.p.front().second, ctl(0).first, ctl(0).second);
    if (s.p.back() != ctl(npts - 1))
        fail("bezier of %d control points: last point (%d, %d), last control point (%d, %d)", npts,
             s.p.back().first, s.p.back().second, ctl(npts - 1).first, ctl(npts - 1).second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    reader in(data, size);
    for (int k = 0; k < 4 && in.left() > 0; ++k) {
        switch (in.u8() % 5) {
        case 0: ellipse_case(in); break;
        case 1: arc_case(in); break;
        case 2: sector_case(in); break;
        case 3: line_case(in); break;
        default: bezier_case(in); break;
        }
    }
    return 0;
}
