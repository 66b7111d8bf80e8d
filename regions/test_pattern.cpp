// Test patterns and colour charts: rectangles filled through the window (bars, checkers,
// staircases, ramps), the gamut chart through the point queue, and the hue wheel line by line
// through the operation frame.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "ops/frame.hpp"
#include "primitives/memory.hpp"
#include "qv_colour_kernels.h"
#include "qv_frame.h"
#include "qv_memory.h"
#include "qv_point_ops.h"
#include "qv_status.h"
#include "qv_test_pattern.h"
#include "regions/colour_charts.hpp"
#include "regions/draw_tail.hpp"
#include "regions/window_scope.hpp"

namespace {

using qv::charts::rgb;

// Saturates instead of wrapping. Edges and step counts are computed in 64 bits, and 14 * m in
// ramps, for instance, passes INT_MAX once m exceeds 153391689.
int clamp_int(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// One drawing: the image, its full value (maxval for integers, the descriptor's maximum for
// reals), the caller's window kept by the scope, and the lowest status of the fills.
struct painter {
    qvabort *ab;
    qvimage *img;
    qv::draw::window_scope scope;
    bool real;
    uint32_t maxval;
    double max;
    // Left, top, width and height of the caller's window, copied once at construction. Patterns
    // lay themselves out from these and not from img->window, which fill changes while it works.
    // They are 64-bit so that the products in the layout formulas have room.
    int64_t L, T, W, H;
    // Starts at 0 and only ever falls, so a positive result from a fill is not kept and a failure
    // is not masked by a later success.
    int status = 0;

    // Reads the image straight away, so the pointer must already have been checked. The width and
    // height are widened before subtracting, because the difference of two ints may not fit an
    // int.
    painter(qvabort *a, qvimage *i, uint32_t mv)
        : ab(a), img(i), scope(i), real(!qv::frame::is_integer(i)), maxval(mv),
          max(static_cast<double>(i->data.place.maximum)), L(i->window.nw.x), T(i->window.nw.y),
          W(static_cast<int64_t>(i->window.se.x) - i->window.nw.x),
          H(static_cast<int64_t>(i->window.se.y) - i->window.nw.y)
    {
    }

    void stage(int64_t k, int64_t n) const { qv::frame::stage(ab, clamp_int(k), clamp_int(n)); }

    // A pixel value: integer pixies in u, real ones in d.
    struct value {
        // Both forms are filled in by the code that makes a value, and fill picks the one that
        // suits the image, so pattern code need not branch on the sample type.
        uint32_t u[3] = {0, 0, 0};
        double d[3] = {0, 0, 0};
    };
    // Fractions of the full value, clamped to [0, 1]: nearest(maxval * v), or v * max.
    value fraction(double r, double g, double b) const
    {
        value v;
        const double f[3] = {r, g, b};
        for (int k = 0; k < 3; ++k) {
            const double c = f[k] < 0 ? 0.0 : f[k] > 1 ? 1.0 : f[k];
            // With maxval 255, a fraction of 30/255 gives 30; with maxval 1023 it gives 1023 * 30
            // / 255 = 120.35, stored as 120.
            v.u[k] = static_cast<uint32_t>(roundtolong(maxval * c));
            v.d[k] = c * max;
        }
        return v;
    }
    value grey(double f) const { return fraction(f, f, f); }

    // Fills columns x0..x1 and rows y0..y1 (full-image coordinates, far ends exclusive).
    void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const value &v)
    {
        // The pixset call takes no rectangle, so the window itself is narrowed to the target and
        // put back afterwards. Without the restore the next fill would start from this one's small
        // window.
        scope.narrow(clamp_int(x0), clamp_int(y0), clamp_int(x1), clamp_int(y1));
        const int r = real ? qvipf_pixset3(nullptr, img, v.d) : qvip8_pixset3(nullptr, img, v.u);
        // A failed fill does not stop the drawing; the remaining rectangles are still tried and
        // the entry point returns the lowest status.
        status = std::min(status, r);
        scope.set(scope.saved());
    }
    void fill_window(const value &v) { fill(L, T, L + W, T + H, v); }
};

// ---- colour bars ------------------------------------------------------------------------

void bars(painter &p, bool vertical, int param)
{
    // param is the level in percent. With maxval 255, 75 gives 75 * 255 / 100 = 191 and 120 is
    // held at 255. The real branch has no such limit, so 120 gives 1.2 * max.
    painter::value level;
    if (p.real) {
        const double l = param * p.max / 100.0;
        level.d[0] = level.d[1] = level.d[2] = l;
    } else {
        // Clamped: the fill would cut a level beyond maxval to the element width.
        const int64_t l = std::clamp<int64_t>(static_cast<int64_t>(param) * p.maxval / 100, 0, p.maxval);
        level.u[0] = level.u[1] = level.u[2] = static_cast<uint32_t>(l);
    }
    const int64_t S = vertical ? p.W : p.H;
    for (int n = 7; n >= 0; --n) {
        p.stage(7 - n, 8);
        // Adding 4 before dividing by 8 rounds the edges to nearest. Bar n ends exactly where bar
        // n + 1 begins, so the bars tile the window: for S = 100, bar 0 covers 0..13 and bar 7
        // covers 88..100.
        const int64_t a = (n * S + 4) / 8, b = ((n + 1) * S + 4) / 8;
        painter::value v;
        // Each bit of n switches one channel off: bit 1 blue, bit 2 red, bit 4 green. So n = 0 is
        // white, 1 yellow, 2 cyan, 3 green, 4 magenta, 5 red, 6 blue and 7 black.
        const bool off[3] = {(n & 2) != 0, (n & 4) != 0, (n & 1) != 0};
        for (int k = 0; k < 3; ++k) {
            v.u[k] = off[k] ? 0 : level.u[k];
            v.d[k] = off[k] ? 0 : level.d[k];
        }
        if (vertical) p.fill(p.L + a, p.T, p.L + b, p.T + p.H, v);
        else p.fill(p.L, p.T + a, p.L + p.W, p.T + b, v);
    }
}

// ---- 24-patch checker -----------------------------------------------------------------------

// The white patch's own R', G', B', by which the XYZ form divides.
constexpr double kWhite[3] = {0.8977060495916662, 0.9016181938567573, 0.8985615033173268};

// Mode ']' scales ready-made byte triples; the other checker modes convert the XYZ table and
// balance it on the white patch. Both tables are indexed by the same patch number, 0..23.
painter::value checker_colour(const painter &p, int mode, int patch)
{
    if (mode == ']') {
        const uint8_t *c = ColorChecker[patch];
        painter::value v;
        for (int k = 0; k < 3; ++k) {
            // Scales from 0..255 to the image's range: 128 becomes 128 * 65535 / 255 = 32896 when
            // maxval is 65535.
            v.u[k] = static_cast<uint32_t>(roundtolong(c[k] * static_cast<double>(p.maxval) / 255.0));
            v.d[k] = c[k] * p.max / 255.0;
        }
        return v;
    }
    const rgb c = qv::charts::row_to_rgb(qv::charts::ColorCheckerXYZ[patch]);
    // Just below the full value, so that the white patch stays distinguishable from it.
    const double f = p.real ? 0.99 : (static_cast<double>(p.maxval) - 1.0) / p.maxval;
    // The white patch divides to 1 in every channel and so lands on maxval - 1, for example 254 of
    // 255, or on 0.99 * max for reals. fraction clamps any channel that falls outside 0..1.
    return p.fraction(c.r / kWhite[0] * f, c.g / kWhite[1] * f, c.b / kWhite[2] * f);
}

// Paints the whole window dark grey first and lays the patches over it; the gaps are simply what
// the patches leave uncovered. Mode '3' puts all 24 in one row, the others use 6 columns by 4
// rows.
void checker(painter &p, int mode)
{
    p.stage(1, 25);
    p.fill_window(p.grey(30.0 / 255.0));
    const bool row24 = mode == '3';
    const int64_t gx = p.W / (row24 ? 72 : 32), gy = p.H / 32;
    const int64_t L = p.L, T = p.T, W = p.W, H = p.H;
    for (int64_t c = 1; c <= 6; ++c)
        for (int64_t r = 1; r <= 4; ++r) {
            // Patches are numbered along the rows, so column 1 of row 2 is patch 6.
            const int patch = static_cast<int>((r - 1) * 6 + (c - 1));
            p.stage(c + 6 * (r - 1), 25);
            int64_t x0, x1, y0, y1;
            if (row24) {
                const int64_t k = patch + 1;
                // There are 25 gaps of gx around 24 patches, and the remaining width is shared out
                // with rounding. For W = 720, gx is 10 and 470 columns remain: the first patch
                // covers 10..30, the second starts at 40 and the last ends at 710.
                x0 = L + k * gx + ((W - 25 * gx) * (k - 1) + 12) / 24;
                x1 = L + k * gx + ((W - 25 * gx) * k + 12) / 24;
                y0 = T + gy;
                y1 = T + H - gy;
            } else {
                // The same scheme with 7 gaps across and 5 down. For W = 640, gx is 20 and 500
                // columns remain: patch column 1 covers 20..103, column 2 starts at 123 and column
                // 6 ends at 620, leaving a margin of 20.
                x0 = L + c * gx + ((W - 7 * gx) * (c - 1) + 3) / 6;
                x1 = L + c * gx + ((W - 7 * gx) * c + 3) / 6;
                y0 = T + r * gy + ((H - 5 * gy) * (r - 1) + 2) / 4;
                y1 = T + r * gy + ((H - 5 * gy) * r + 2) / 4;
            }
            p.fill(x0, y0, x1, y1, checker_colour(p, mode, patch));
        }
}

// ---- 240-patch checker --------------------------------------------------------------------

void checker_dc(painter &p)
{
    using qv::charts::ColorCheckerDC;
    p.stage(1, 241);
    p.fill_window(p.grey(30.0 / 255.0));
    // White balance on the four central patches (columns 9 and 10, rows 5 and 6).
    double mean[3] = {0, 0, 0};
    // This table is stored column by column, 12 rows to a column, hence column * 12 + row with
    // both counted from 0. The drawing loop below must use the same order.
    for (int idx : {9 * 12 + 5, 9 * 12 + 6, 10 * 12 + 5, 10 * 12 + 6}) {
        const rgb c = qv::charts::row_to_rgb(ColorCheckerDC[idx]);
        mean[0] += c.r / 4;
        mean[1] += c.g / 4;
        mean[2] += c.b / 4;
    }
    // Per-channel gains that bring the mean of the four patches to 0.95, leaving headroom for
    // brighter patches before fraction clamps them.
    const double wb[3] = {0.95 / mean[0], 0.95 / mean[1], 0.95 / mean[2]};
    const int64_t gx = p.W / 64, gy = p.H / 32;
    const int64_t L = p.L, T = p.T, W = p.W, H = p.H;
    for (int64_t c = 0; c < 20; ++c)
        for (int64_t r = 0; r < 12; ++r) {
            p.stage(c + 1 + 20 * r, 241);
            int64_t x0 = L + (c + 1) * gx + (c * (W - 21 * gx) + 10) / 20;
            int64_t x1 = L + (c + 1) * gx + ((c + 1) * (W - 21 * gx) + 10) / 20;
            int64_t y0 = T + (r + 1) * gy + (r * (H - 13 * gy) + 6) / 12;
            int64_t y1 = T + (r + 1) * gy + ((r + 1) * (H - 13 * gy) + 6) / 12;
            // The four central patches close their gaps into one white block.
            if ((c == 9 || c == 10) && (r == 5 || r == 6)) {
                // Each neighbour takes half of the gap between them. For W = 640, gx is 10: column
                // 9 would end at 315 and column 10 start at 325, and both move to 320.
                if (c == 9) x1 += gx / 2;
                else x0 -= gx / 2;
                if (r == 5) y1 += gy / 2;
                else y0 -= gy / 2;
            }
            const rgb v = qv::charts::row_to_rgb(ColorCheckerDC[c * 12 + r]);
            p.fill(x0, y0, x1, y1, p.fraction(v.r * wb[0], v.g * wb[1], v.b * wb[2]));
        }
}

// ---- 22 x 12 chart ------------------------------------------------------------------------

void it8(painter &p)
{
    p.stage(1, 265);
    p.fill_window(p.grey(96.0 / 255.0));
    const int64_t gx = p.W / 11, gy = p.H / 8;
    const int64_t L = p.L, T = p.T, W = p.W, H = p.H;
    for (int64_t c = 0; c < 22; ++c)
        for (int64_t r = 0; r < 12; ++r) {
            p.stage(c + 1 + 22 * r, 265);
            // No gap terms here: a patch's far edge is the next one's near edge, so the 264
            // patches touch and the grey shows only as a border of W / 11 at the sides and H / 8
            // above and below.
            const int64_t x0 = L + gx + (c * (W - 2 * gx) + 11) / 22;
            const int64_t x1 = L + gx + ((c + 1) * (W - 2 * gx) + 11) / 22;
            const int64_t y0 = T + gy + (r * (H - 2 * gy) + 6) / 12;
            const int64_t y1 = T + gy + ((r + 1) * (H - 2 * gy) + 6) / 12;
            // Unlike the 240-patch table, this one is read row by row, 22 entries to a row. The
            // 0.95 below is a fixed scale, with no balancing on a white patch.
            const rgb v = qv::charts::row_to_rgb(qv::charts::IT8_7_1XYZ[r * 22 + c]);
            p.fill(x0, y0, x1, y1, p.fraction(v.r * 0.95, v.g * 0.95, v.b * 0.95));
        }
}

// ---- gamut chart ------------------------------------------------------------------------

int gamut(painter &p)
{
    // Points outside the gamut are skipped further down, so this black fill is what shows there.
    p.fill_window(painter::value{});
    // A single row or column has no chromaticity scale (x or y would divide by 0).
    if (p.W < 2 || p.H < 2) return 0;
    qv::draw::tail t;
    const int r = t.open(p.img, 'v', nullptr, nullptr, nullptr);
    if (r < 0) return r;
    const double wd = static_cast<double>(p.W - 1), hd = static_cast<double>(p.H - 1);
    for (int64_t i = 0; i < p.H; ++i) {
        // Once the tail is open, every way out has to go through t.done(), this early one
        // included.
        if (int a = qv::frame::abort_check(p.ab, i, p.H)) {
            t.done();
            return a;
        }
        // y runs upwards as on a chromaticity diagram: the top row is 1 and the bottom row 0. With
        // x from 0 at the left to 1 at the right, z follows as 1 - x - y.
        const double y = static_cast<double>(p.H - 1 - i) / hd;
        for (int64_t j = 0; j < p.W; ++j) {
            const double x = static_cast<double>(j) / wd;
            const rgb c = qv::charts::xyz_to_rgb(x, y, 1.0 - x - y);
            // Written as a negated "all in range" test so that a NaN channel, which fails every
            // comparison, is skipped too.
            if (!(c.r >= 0 && c.r <= 1 && c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1)) continue;
            if (p.real) {
                // Real values through the double entry: the uint32 window entry does not
                // take values on a queue of doubles.
                const double d[3] = {c.r * p.max, c.g * p.max, c.b * p.max};
                t.q.pointvfaoi(&t.q, static_cast<int>(j), static_cast<int>(i), d);
            } else {
                const painter::value v = p.fraction(c.r, c.g, c.b);
                t.q.pointvaoi(&t.q, static_cast<int>(j), static_cast<int>(i), v.u);
            }
        }
    }
    t.done();
    return 0;
}

// ---- staircases and ramps ---------------------------------------------------------------

void staircase(painter &p, bool down, int param)
{
    const int64_t D = down ? p.H : p.W, E = down ? p.W : p.H;
    // No more steps than there are pixels along the axis, but at least 2, because the levels
    // divide by m - 1. This relies on the entry point having refused param below 2.
    const int64_t m = std::min<int64_t>(std::max<int64_t>(D, 2), param);
    for (int64_t h = 0; h < 2; ++h)
        for (int64_t o = 0; o < m; ++o) {
            p.stage(o + h * m, 2 * m);
            const int64_t a = (o * D + m / 2) / m, b = ((o + 1) * D + m / 2) / m;
            const int64_t e0 = h * E / 2, e1 = (h + 1) * E / 2;
            painter::value v;
            // For maxval 255 and m = 4 the steps are 0, 85, 170 and 255. The second half of the
            // window takes the complement, so the two halves add up to the full value at each
            // step.
            const int64_t t = static_cast<int64_t>(p.maxval) * o / (m - 1);
            const double td = o * p.max / static_cast<double>(m - 1);
            for (int k = 0; k < 3; ++k) {
                v.u[k] = static_cast<uint32_t>(h ? p.maxval - t : t);
                v.d[k] = h ? p.max - td : td;
            }
            if (down) p.fill(p.L + e0, p.T + a, p.L + e1, p.T + b, v);
            else p.fill(p.L + a, p.T + e0, p.L + b, p.T + e1, v);
        }
}

// Draws 14 strips: the seven colours other than black, in the order of the bars' bit code, each as
// a rising strip followed by a falling one.
void ramps(painter &p, bool down, int param)
{
    const int64_t D = down ? p.H : p.W, E = down ? p.W : p.H;
    const int64_t m = std::min<int64_t>(std::max<int64_t>(D, 2), param);
    for (int i = 0; i < 7; ++i) {
        const bool off[3] = {(i & 2) != 0, (i & 4) != 0, (i & 1) != 0};
        for (int64_t h = 0; h < 2; ++h) {
            const int64_t b = 2 * i + h;
            const int64_t e0 = (b * E + 7) / 14, e1 = ((b + 1) * E + 7) / 14;
            for (int64_t o = 0; o < m; ++o) {
                p.stage(b * m + o, 14 * m);
                const int64_t a0 = (o * D + m / 2) / m, a1 = ((o + 1) * D + m / 2) / m;
                // The falling strip mirrors the step index and does not subtract from the full
                // value as staircase does. For maxval 255 and m = 5 it gives 255, 191, 127, 63, 0,
                // where staircase gives 255, 192, 128, 64, 0.
                const int64_t s = h ? m - 1 - o : o;
                painter::value v;
                for (int k = 0; k < 3; ++k) {
                    v.u[k] = off[k] ? 0 : static_cast<uint32_t>(static_cast<int64_t>(p.maxval) * s / (m - 1));
                    v.d[k] = off[k] ? 0 : p.max * s / static_cast<double>(m - 1);
                }
                if (down) p.fill(p.L + e0, p.T + a0, p.L + e1, p.T + a1, v);
                else p.fill(p.L + a0, p.T + e0, p.L + a1, p.T + e1, v);
            }
        }
    }
}

// ---- hue wheel ------------------------------------------------------------------------------

int wheel(painter &p, int param)
{
    // The rows are built as floats whatever the image's own type. From a successful init onwards
    // each return must be preceded by qvip8initr.
    qvip8state st;
    int r = qvip8init(&st, p.img, nullptr, nullptr, qv::frame::any_type_pixies, 1, QVIM_FLOAT, qv::frame::all_pixies_of(p.img));
    if (r < 0) return r;
    qvimage *io = st.block[0].ioimage;
    const int64_t W = st.block[0].width, H = st.block[0].height;
    const int pixies = p.img->data.pixies;
    // The full value; for 32-bit images 4294967295 (2^32 would not fit the element).
    const double scale = p.real ? p.max : static_cast<double>(p.maxval);
    qv::block<float> bsh(static_cast<size_t>(W) * 3);
    if (!bsh) {
        qvip8initr(&st);
        return QV_ENOMEM;
    }
    auto *line = static_cast<float *>(st.bufs[0]);
    const int64_t cx = W / 2, cy = H / 2;
    // The radius is seven eighths of the shorter half-side: for 640 x 480 it is 240 * 7 / 8 = 210,
    // and the middle row then has columns 110..531 inside the circle.
    const int64_t Rw = std::min(cx, cy) * 7 / 8;
    const float bright = static_cast<float>(param / 100.0);
    for (int64_t i = 0; i < H; ++i) {
        if (int a = qv::frame::abort_check(p.ab, i, H)) {
            qvip8initr(&st);
            return a;
        }
        // Columns j0..j1 (exclusive) of this row lie inside the circle, d <= Rw: compared
        // exactly in integers. Outside it the wheel is mid grey (B 0.5, S 0).
        const int64_t dy = i - cy, room = Rw * Rw - dy * dy;
        int64_t j0 = 0, j1 = 0;
        if (room >= 0) {
            // The floating-point root is only a first guess; the two loops move it to the largest
            // r with r * r <= room, so rounding cannot shift the edge by a column.
            int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(room)));
            while (r * r > room) --r;
            while ((r + 1) * (r + 1) <= room) ++r;
            j0 = std::clamp<int64_t>(cx - r, 0, W);
            j1 = std::clamp<int64_t>(cx + r + 1, 0, W);
        }
        float *q = bsh.get();
        for (int64_t j = j0; j < j1; ++j, q += 3) {
            const int64_t dx = j - cx;
            // The square root of an exact integer sum: the correctly rounded distance.
            const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            // The arguments are dx, dy and not the usual y, x, so hue 0 points straight down, 90
            // degrees right, 180 up and 270 left. Negative angles from the left half are moved up
            // by a full turn.
            double hue = std::atan2(static_cast<double>(dx), static_cast<double>(dy));
            if (hue < 0) hue += 6.283185307179586;
            q[0] = bright;
            q[1] = Rw > 0 ? static_cast<float>(d / static_cast<double>(Rw)) : 0.0f;  // a one-pixel wheel is its centre
            q[2] = static_cast<float>(hue * 360.0 / 6.283185307179586);
        }
        // Converts in place; 12 bytes is one pixel of three floats. Only the run inside the circle
        // was filled, so its pixels sit at index j - j0, and a row with no run is skipped.
        if (j1 > j0) npfclxf_BSHtoRGB(bsh.get(), bsh.get(), 12, 12, static_cast<size_t>(j1 - j0), 0, nullptr);
        auto out = [&](double v) -> float {
            const double s = scale * v;
            // Integer images hold 0..maxval: a brightness beyond 100 % stops at the full value.
            return p.real ? static_cast<float>(s) : static_cast<float>(std::clamp(s, 0.0, scale));
        };
        const float grey = out(0.5);
        for (int64_t j = 0; j < W; ++j) {
            const bool in = j >= j0 && j < j1;
            // Outside the circle the pointer merely stays within the buffer; its contents are not
            // used there.
            const float *c = bsh.get() + 3 * (in ? j - j0 : 0);
            float *o = line + j * pixies;
            o[0] = in ? out(c[0]) : grey;
            if (pixies == 2) {
                o[1] = 0.0f;  // two pixies: only pixie 0 carries the wheel
            } else if (pixies == 3) {
                o[1] = in ? out(c[1]) : grey;
                o[2] = in ? out(c[2]) : grey;
            }
        }
        io->iorite(io, 0, line, static_cast<uint32_t>(W), 0, static_cast<int>(i));
    }
    qvip8initr(&st);
    return 0;
}

}  // namespace

// Returns 0 when all went well, a negative status from a check or a fill, or the nonzero abort
// result from the gamut chart or the wheel. A mode that is not listed draws nothing and returns 0.
QV_EXPORT int qvip8_testpattern(qvabort *abort, qvimage *image, int mode, int param)
{
    QV_ABORT_START(abort);
    if (!image) return QV_EARG;
    qvip8state st;
    // This first init only validates the image and obtains its full integer value; it is released
    // before drawing, and wheel opens a frame of its own.
    const int r = qvip8init(&st, image, nullptr, nullptr, qv::frame::any_type_pixies, 0, 0, qv::frame::all_pixies_of(image));
    if (r < 0) return r;
    const uint32_t maxval = st.valuemask;
    qvip8initr(&st);
    if (image->data.pixies > 3) return QV_EPIXIES;
    // These modes divide by the number of steps less one, so a single step is refused here, before
    // anything is painted.
    if ((mode == 5 || mode == 's' || mode == '%' || mode == 'S') && param < 2) return QV_EARG;

    painter p(abort, image, maxval);
    switch (mode) {
    case 0:
    // Mode 0 splits the width into upright bars, mode 1 the height into lying ones.
    case 1: bars(p, mode == 0, param); break;
    case ']':
    case '_':
    case 'm':
    case '3': checker(p, mode); break;
    case 'M': checker_dc(p); break;
    case '8': it8(p); break;
    case 'c': {
        const int a = gamut(p);
        // Only a nonzero result returns directly. Otherwise control reaches the final return,
        // which still reports a failure of the black background fill.
        if (a != 0) return a;
        break;
    }
    case 5: staircase(p, true, param); break;
    case 's': staircase(p, false, param); break;
    case '%': ramps(p, true, param); break;
    case 'S': ramps(p, false, param); break;
    case 'h': {
        const int a = wheel(p, param);
        if (a != 0) return a;
        break;
    }
    default: break;
    }
    return p.status;
}
