// The ellipse rasteriser's quicker walks against its plain ones (QV_DRAW_REFERENCE set):
// each case draws one ellipse or arc in mode 'c' (the points handed on, in order) both
// ways, and the status, count and points must agree.
// - integral ellipses 11 to 1599 across at any angle and centre: the integer tracer's
//   recorded trace with its branch-free octant runs and its reach settled between two
//   ellipses, against tracing and measuring point by point; then the same ellipse drawn
//   through a small window near its curve in 's', 'x', 'v' or '-', thin or thick, with the
//   library's allocations failing from each request on in turn (this program's qvmalloc):
//   each draw answers 0 with the whole draw's status, count and pixels, or QV_ENOMEM with
//   nothing drawn and the count untouched (the tracer's record among the requests: when
//   its larger record cannot be had the trace goes on the plain way);
// - ellipses and arcs up to an elongation of 8 and 5000 across, with or without a dot
//   spacing: the angle walk's runs of points made from a turned sine and cosine (the exact
//   point near a pixel edge) and taken a run at a time, against every point made afresh;
// - arcs of small, nearly round ellipses whose start is bisected so that the exact point
//   of one of the walk's later angles lies on a column or row edge (a half-integer), where
//   the turned point, a hair off, could round the other way.
// Input: the first byte picks the kind; the others, its parameters.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/oracle_shapes.hpp"
#include "qv_draw.h"
#include "qv_image.h"
#include "qv_memory.h"
#include "qv_status.h"
#include "tests/reference_switch.hpp"

// The library's allocation entries, each able to fail from a chosen request on: the library
// calls them through the dynamic linker, so these take the place of its own. Unarmed they
// do what its own do.
namespace {
long alloc_calls = 0;
long fail_from = -1;  // the first request that fails (counted from arming), -1 none
bool failing()
{
    if (fail_from < 0) return false;
    return alloc_calls++ >= fail_from;
}
}  // namespace

extern "C" {
QV_API void *qvmalloc(size_t size) { return size && !failing() ? std::malloc(size) : nullptr; }
QV_API void *qvmallocz(size_t size) { return size && !failing() ? std::calloc(1, size) : nullptr; }
QV_API void *qvrealloc(void *block, size_t size)
{
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return failing() ? nullptr : std::realloc(block, size);
}
}

namespace {

using qv_oracle::fail;
using qv_oracle::reader;

constexpr int kSide = 1024;      // the image drawn into
constexpr int kRoom = 1 << 16;   // points the coordinate list holds

struct walk {
    int status = 0, count = 0;
    std::vector<uint32_t> xy;
};

template <typename Draw>
walk draw_once(const Draw &draw, bool plain)
{
    static std::vector<uint8_t> px(size_t{kSide} * kSide);
    qvimage img, coords;
    const qvxy dims{kSide, kSide}, cdims{kRoom, 1};
    walk w;
    w.xy.assign(2 * size_t{kRoom}, 0u);
    if (qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) != QV_OK ||
        qvimage_memory(&coords, w.xy.data(), &cdims, 0, QVIM_UINT32, 32, 2, QVIM_HINT_GREY, 0) != QV_OK)
        fail("image set-up");
    if (plain) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
    w.status = draw(&img, &coords, &w.count);
    qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
    return w;
}

template <typename Draw>
void both_ways(const Draw &draw, const char *what, int width, int height, double angle, double start, double end)
{
    const walk quick = draw_once(draw, false), plain = draw_once(draw, true);
    if (quick.status != plain.status || quick.count != plain.count || quick.xy != plain.xy) {
        size_t i = 0;
        while (i < quick.xy.size() && quick.xy[i] == plain.xy[i]) ++i;
        fail("%s %d x %d angle %.17g from %.17g to %.17g: status %d count %d, plain %d and %d; first difference at "
             "point %zu",
             what, width, height, angle, start, end, quick.status, quick.count, plain.status, plain.count, i / 2);
    }
}

// One draw into a 256 x 256 image of a pattern through a window of 56 x 48 at (72, 96),
// allocations failing from request `from` on (-1 none); requests, the requests made.
struct windowed {
    int status = 0, count = 0;
    std::vector<uint8_t> px;
};
template <typename Draw>
windowed draw_windowed(const Draw &draw, bool plain, long from, long &requests)
{
    constexpr int side = 256;
    windowed d;
    d.px.resize(size_t{side} * side);
    for (size_t i = 0; i < d.px.size(); ++i) d.px[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    qvimage img;
    const qvxy dims{side, side};
    if (qvimage_memory(&img, d.px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0) != QV_OK ||
        qvimage_setwind(&img, 72, 96, 128, 144) != QV_OK)
        fail("image set-up");
    d.count = -12345;
    if (plain) qvtest::set_switch("QV_DRAW_REFERENCE", "1");
    alloc_calls = 0;
    fail_from = from;
    d.status = draw(&img, &d.count);
    requests = alloc_calls;
    fail_from = -1;
    qvtest::set_switch("QV_DRAW_REFERENCE", nullptr);
    return d;
}

// The draw with its allocations failing from each request on in turn: all of it or nothing.
template <typename Draw>
void all_or_nothing(const Draw &draw, bool plain, const char *what, int width, int height, double angle, int mode,
                    int thick)
{
    long requests = 0;
    const windowed whole = draw_windowed(draw, plain, -1, requests);
    const windowed none = draw_windowed([](qvimage *, int *) { return 0; }, false, -1, requests);
    for (long n = 0;; ++n) {
        const windowed got = draw_windowed(draw, plain, n, requests);
        const bool same = got.status == whole.status && got.count == whole.count && got.px == whole.px;
        const bool nothing = got.status == QV_ENOMEM && got.count == none.count && got.px == none.px;
        if (!same && !nothing)
            fail("%s %d x %d angle %.17g mode %c thickness %d%s, allocations failing from request %ld: status %d "
                 "count %d (whole: %d and %d), %s",
                 what, width, height, angle, mode, thick, plain ? " (reference)" : "", n, got.status, got.count,
                 whole.status, whole.count,
                 got.px == whole.px ? "the whole draw's pixels" : got.px == none.px ? "nothing drawn" : "part drawn");
        if (requests <= n) break;  // every request met its failure
        if (n > 4096) fail("%s: more than 4096 requests", what);
    }
}

// The arc routine's point of polar angle theta, as it computes it.
double coordinate(double a, double b, double ca, double sa, bool turned, double c, bool along_x, double theta)
{
    const double st = std::sin(theta), ct = std::cos(theta);
    const double r = a * b / std::sqrt(a * a * st * st + b * b * ct * ct);
    double x = r * ct, y = r * st;
    if (turned) {
        const double xr = x * ca + y * sa;
        y = -x * sa + y * ca;
        x = xr;
    }
    return c + (along_x ? x : y);
}

// The walk's k-th angle after start while it keeps its first step.
double kth_angle(double start, int k)
{
    double t = start;
    for (int i = 0; i < k; ++i) t += 0.01;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader in(data, size);
    const int kind = in.u8() % 3;
    const qvxy c{static_cast<int32_t>(in.u16() % 1400) - 200, static_cast<int32_t>(in.u16() % 1400) - 200};
    if (kind == 0) {
        // The integer tracer's range: round to thin, either way round.
        const int w = 11 + in.u16() % 1589;
        const int h = std::max(11, static_cast<int>(w / (1.0 + in.u8() / 16.0)));
        const double angle = (in.u8() & 1) ? 0.0 : in.i32() / 65536.0;
        const bool swap = in.u8() & 1;
        const int ww = swap ? h : w, hh = swap ? w : h;
        both_ways(
            [&](qvimage *img, qvimage *coords, int *count) {
                return qvip8_drawellipse(nullptr, img, &c, ww, hh, angle, 1, 1, 'c', nullptr, coords, count);
            },
            "ellipse", ww, hh, angle, 0, 0);
        // Under memory failure, through a window near the curve (moved so that the point of
        // polar angle theta on the unturned ellipse lies in it).
        const uint8_t how = in.u8();
        const int mode = "sxv-"[how & 3], thick = (how >> 2) % 10;
        const bool plain = (how >> 6) & 1;
        const double theta = in.u8() / 256.0 * qv_oracle::kTwoPi;
        const qvxy at{100 - static_cast<int32_t>(std::lround(ww / 2.0 * std::cos(theta))),
                      120 - static_cast<int32_t>(std::lround(hh / 2.0 * std::sin(theta)))};
        static const uint32_t value[4] = {0x93, 0, 0, 0};
        all_or_nothing(
            [&](qvimage *img, int *count) {
                return qvip8_drawellipse(nullptr, img, &at, ww, hh, angle, 0, thick, mode, value, nullptr, count);
            },
            plain, "ellipse", ww, hh, angle, mode, thick);
        return 0;
    }
    if (kind == 1) {
        // The angle walk: up to an elongation of 8, whole or an arc.
        const int w = 1 + in.u16() % 5000;
        const int h = std::max(1, static_cast<int>(w / (1.0 + (in.u8() % 225) / 32.0)));
        const double angle = in.i32() / 65536.0;
        const bool swap = in.u8() & 1, whole = in.u8() & 1;
        const double s = static_cast<int16_t>(in.u16()) / 4096.0;
        double e = s + in.u16() / 8192.0;
        const int ww = swap ? h : w, hh = swap ? w : h;
        // Then (0 past the input's end) a dot spacing, and an arc of a few first steps of
        // 0.01, about the walk's runs of 64 points and its table of 128 turns.
        const int more = in.u8(), dot = 1 + (more & 3);
        if (more & 4) e = s + in.u8() * 0.01 + 0.005;
        if (whole)
            both_ways(
                [&](qvimage *img, qvimage *coords, int *count) {
                    return qvip8_drawellipse(nullptr, img, &c, ww, hh, angle, dot, 1, 'c', nullptr, coords, count);
                },
                "ellipse", ww, hh, angle, 0, 0);
        else
            both_ways(
                [&](qvimage *img, qvimage *coords, int *count) {
                    return qvip8_drawellipsesect(nullptr, img, &c, ww, hh, angle, s, e, dot, 1, 'c', nullptr, coords,
                                                 count);
                },
                "arc", ww, hh, angle, s, e);
        return 0;
    }
    // An arc whose start puts the exact point of the walk's k-th angle on a pixel edge. Up
    // to 100 across and an elongation of 1.3 the walk keeps its first step of 0.01 (no
    // point moves a pixel in a step), so its angles are the start's sums with 0.01.
    const int w = 16 + in.u8() % 85;
    const int h = std::max(12, static_cast<int>(w / (1.0 + (in.u8() % 64) / 213.0)));
    const double angle = (in.u8() & 1) ? 0.0 : static_cast<int16_t>(in.u16()) / 8192.0;
    const int k = 1 + in.u16() % 300;
    const bool along_x = in.u8() & 1;
    double lo = 0.1 + in.u16() / 65536.0 * 1.3, hi = lo + 0.05;
    const double a = w / 2.0, b = h / 2.0, turn = std::fmod(angle, qv_oracle::kTwoPi);
    const double ca = std::cos(turn), sa = std::sin(turn);
    const double centre = along_x ? c.x : c.y;
    auto at = [&](double s) { return coordinate(a, b, ca, sa, turn != 0.0, centre, along_x, kth_angle(s, k)); };
    const double vlo = at(lo), vhi = at(hi);
    double start = lo;
    if (std::floor(vlo - 0.5) != std::floor(vhi - 0.5)) {
        // A half-integer between the two, then the start bisected down to neighbouring
        // doubles on either side of it.
        const double edge = std::floor(std::max(vlo, vhi) - 0.5) + 0.5;
        const bool rising = vlo < vhi;
        for (int i = 0; i < 200; ++i) {
            const double mid = lo + (hi - lo) / 2;
            if (mid == lo || mid == hi) break;
            if ((at(mid) < edge) == rising) lo = mid;
            else hi = mid;
        }
        start = (in.u8() & 1) ? hi : lo;
    }
    const double end = start + 3.5 + in.u8() / 128.0;
    both_ways(
        [&](qvimage *img, qvimage *coords, int *count) {
            return qvip8_drawellipsesect(nullptr, img, &c, w, h, angle, start, end, 1, 1, 'c', nullptr, coords, count);
        },
        "edge arc", w, h, angle, start, end);
    return 0;
}
