// Resampling stages of the print chain: integer replication (interpreplic), corner-
// aligned bilinear interpolation in integer arithmetic (interpbilinear) and weighted
// area averaging with an optional Gaussian falloff (interparea). Each takes 8-bit grey
// lines in whole-line pieces and resumes wherever the input or the output ran out.
#include "primitives/target_clones.hpp"
#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "qv_print.h"
#include "kernels/box_means.hpp"
#include "kernels/lerp_bytes.hpp"
#include "io/print_stage_kit.hpp"

namespace qv::print {
namespace {

using u8 = uint8_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i64 = int64_t;

// ---- interpreplic --------------------------------------------------------------

struct replic_state {
    u64 sw = 0, tw = 0, fx = 0, fy = 0;
    block<u8> line, wide;  // one source line, and that line enlarged across
    size_t filled = 0;     // bytes of the source line read so far
    bool emitting = false; // the enlarged line is being sent
    u64 rep = 0;           // copies of it sent
    size_t pos = 0;        // bytes of the current copy sent
};

void widen(const u8 *s, u8 *d, u64 sw, u64 fx)
{
    if (fx == 1) {
        std::memcpy(d, s, sw);
    } else if (fx == 2) {
        for (u64 i = 0; i < sw; ++i) d[2 * i] = d[2 * i + 1] = s[i];
    } else {
        for (u64 i = 0; i < sw; ++i)
            for (u64 j = 0; j < fx; ++j) *d++ = s[i];
    }
}

// ---- interpbilinear -----------------------------------------------------------

// Exact truncating division of n < 256 d by d: multiply and shift for divisors below
// 2^20 (then n * m < 2^57), a plain division above.
struct divider {
    u64 d = 1, m = 1;
    int k = 0;
    bool fast = false;
    void init(u64 dv)
    {
        d = dv;
        fast = d < (u64{1} << 20);
        if (fast) {
            const u64 lim = 256 * d * d;       // 2^k > n * (m d - 2^k) for every n < 256 d
            k = 64 - std::countl_zero(lim);
            m = static_cast<u64>(((static_cast<unsigned __int128>(1) << k) + d - 1) / d);
        }
    }
    u64 operator()(u64 n) const { return fast ? (n * m) >> k : n / d; }
};

struct bilinear_state {
    u64 sw = 0, sh = 0, tw = 0, th = 0, S = 0, T = 0;
    divider ds, dt;
    block<u8> raw;          // a source row being read
    block<u8> h0, h1;       // source rows interpolated across (target-width bytes)
    u8 *hup = nullptr, *hlo = nullptr;
    block<u32> xi, xf;      // per output column: x0 and its numerator fx
    // The byte kernels, where they take both divisors (and the plain path is
    // not asked for): `bytes` set, the plan of the columns made.
    bool bytes = false;
    lerp8::divisor qs, qt;
    lerp8::across_plan plan;
    i64 uprow = -1, lorow = -1;  // source rows held in hup and hlo
    u64 next_in = 0;        // index of the next source row the input delivers
    size_t partial = 0;     // bytes of that row consumed
    u64 Y = 0, y0 = 0, fy = 0;
    size_t X = 0;
    int phase = 0;          // 0 load rows, 1 produce the line, 2 drain the input
};

// ((S - f) r[x0] + f r[x0 + 1] + S/2) / S for every output column, the division by
// multiplying and shifting.
QV_AVX2_CLONES void lerp_across(const u8 *r, u8 *h, const u32 *xi,
                                                                   const u32 *xf, size_t n, u32 S, u64 m, int k)
{
    const u32 half = S / 2;
    for (size_t X = 0; X < n; ++X) {
        const u32 f = xf[X], x0 = xi[X];
        const u32 v = (S - f) * r[x0] + f * r[x0 + 1] + half;
        h[X] = static_cast<u8>((static_cast<u64>(v) * m) >> k);
    }
}

void interpolate_across(const bilinear_state &s, const u8 *r, u8 *h)
{
    const u64 S = s.S, half = S / 2;
    const u32 *xi = s.xi.get(), *xf = s.xf.get();
    if (s.bytes) {
        lerp8::across(r, s.plan, s.qs, h);
    } else if (s.ds.fast) {
        lerp_across(r, h, xi, xf, s.tw, static_cast<u32>(S), s.ds.m, s.ds.k);
    } else {
        for (u64 X = 0; X < s.tw; ++X) {
            const u64 f = xf[X], x0 = xi[X];
            h[X] = static_cast<u8>(((S - f) * r[x0] + f * r[x0 + 1] + half) / S);
        }
    }
}

// (g a + f b + h) / T for a run of pixels, the division by multiplying and shifting.
QV_AVX2_CLONES void lerp_rows(const u8 *a, const u8 *b, u8 *out, size_t n,
                                                                 u32 g, u32 f, u32 h, u64 m, int k)
{
    for (size_t i = 0; i < n; ++i) {
        const u32 v = g * a[i] + f * b[i] + h;
        out[i] = static_cast<u8>((static_cast<u64>(v) * m) >> k);
    }
}

void interpolate_down(const bilinear_state &s, size_t from, size_t n, u8 *out)
{
    const u64 T = s.T, f = s.fy, g = T - f, half = T / 2;
    const u8 *a = s.hup + from, *b = s.hlo + from;
    if (s.bytes) {
        lerp8::rows(a, b, static_cast<u32>(f), s.qt, out, n);
    } else if (s.dt.fast) {
        lerp_rows(a, b, out, n, static_cast<u32>(g), static_cast<u32>(f), static_cast<u32>(half), s.dt.m, s.dt.k);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<u8>((g * a[i] + f * b[i] + half) / T);
    }
}

// Steps a position held as integer part and numerator over d by inc.
inline void step_position(u64 &whole, u64 &num, u64 inc, u64 d)
{
    num += inc;
    if (num > d) {
        const u64 k = (num - 1) / d;
        num -= k * d;
        whole += k;
    }
}

// ---- interparea ----------------------------------------------------------------

struct span {
    float s, e;     // box start and end in source coordinates
    i64 i0, i1;     // first and last source index
    float w0, w1;   // weights of the partial first and last pixels
    float c, sc;    // box centre and Gaussian scale
};

// One output pixel's (or line's) source box, as the area stage defines it.
span make_span(u64 i, float ratio, float overlap, u64 limit)
{
    span p;
    p.s = static_cast<float>(static_cast<double>(i) * ratio) - overlap;
    p.e = static_cast<float>(static_cast<double>(i + 1) * ratio) + overlap;
    if (!(p.s > 0)) {
        p.s = 0;
        p.i0 = 0;
        p.w0 = 1;
    } else {
        const float f = std::floor(p.s);
        p.i0 = static_cast<i64>(f);
        p.w0 = 1 - (p.s - f);
    }
    const float lim = static_cast<float>(limit);
    if (!(p.e < lim)) p.e = lim;
    const float f1 = std::floor(p.e);
    p.i1 = static_cast<i64>(f1);
    p.w1 = p.e - f1;
    if (p.w1 == 0) {
        p.i1 -= 1;
        p.w1 = 1;
    }
    p.c = p.s + (p.e - p.s) / 2;
    p.sc = 3 / (p.e - p.s);
    return p;
}

// Distance term of the Gaussian weight: 0 when the scaled span holds the centre,
// else the end nearer to it.
inline double gauss_distance(float lo, float hi, float c, float sc)
{
    const float a = (lo - c) * sc, b = (hi - c) * sc;
    if (a <= 0 && 0 <= b) return 0;
    return std::fabs(a) < std::fabs(b) ? a : b;
}

// True when no tap of the box is moved by the Gaussian falloff: every tap's span holds
// the box centre (boxes of at most two pixels split at the centre), so exp(-0) = 1
// leaves each weight exactly as the plain weights have it.
bool centre_taps(const span &p, i64 limit)
{
    const i64 c0 = std::max<i64>(p.i0, 0), c1 = std::min<i64>(p.i1, limit - 1);
    for (i64 c = c0; c <= c1; ++c) {
        const float lo = c == p.i0 ? p.s : static_cast<float>(c), hi = c == p.i1 ? p.e : static_cast<float>(c + 1);
        if (gauss_distance(lo, hi, p.c, p.sc) != 0) return false;
    }
    return true;
}

struct area_state {
    u64 sw = 0, sh = 0, tw = 0, th = 0;
    float rx = 0, ry = 0, xov = 0, yov = 0;
    bool gauss = false;
    u64 N = 0;
    block<u8> store;        // N rows of source-width bytes
    block<u8 *> ring;       // ring[i] holds row first + i for i < held
    i64 first = 0;
    u64 held = 0;
    u64 next_in = 0;
    size_t partial = 0;
    bool ended = false;     // the input ended before the last source row
    block<span> xs;         // per output column
    block<uint8_t> xones;   // per output column: both edge weights are 1
    block<u32> colsum;      // column sums of the current line's rows (unit-weight lines)
    bool line_ones = false; // the current line's rows all weigh 1 and colsum holds their sums
    u64 max_unit_width = 0; // widest box of the columns marked in xones
    u64 uniform = 0;        // k when every column's box is source columns kX .. kX + k - 1 of weight 1
    u64 stream = 0;         // k when lines are source rows kY .. kY + k - 1 too: sums straight from the input
    u64 rows_in = 0;        // stream: rows of the current line summed
    bool boxes = false;     // stream: whole lines whose rows are all in the input are box means of the input
    block<u8> box_scratch;  // column sums of box_means
    span yspan{};
    u64 Y = 0;
    size_t X = 0;
    int phase = 0;          // 0 new line, 1 fill the ring, 2 produce, 3 drain
};

u8 area_pixel(const area_state &s, const span &px)
{
    const span &py = s.yspan;
    float sum = 0, wsum = 0;
    const i64 c0 = std::max<i64>(px.i0, 0), c1 = std::min<i64>(px.i1, static_cast<i64>(s.sw) - 1);
    for (i64 r = py.i0; r <= py.i1; ++r) {
        const u8 *row = s.ring[static_cast<size_t>(r - s.first)];
        float top = static_cast<float>(r), bottom = static_cast<float>(r + 1);
        if (r == py.i0) top = py.s;
        if (r == py.i1) bottom = py.e;
        const double dy = s.gauss ? gauss_distance(top, bottom, py.c, py.sc) : 0;
        for (i64 c = c0; c <= c1; ++c) {
            float w = 1;
            float left = static_cast<float>(c), right = static_cast<float>(c + 1);
            if (c == px.i0) {
                w = px.w0;
                left = px.s;
            }
            if (c == px.i1) {
                w *= px.w1;
                right = px.e;
            }
            if (r == py.i0) w *= py.w0;
            if (r == py.i1) w *= py.w1;
            if (s.gauss) {
                const double dx = gauss_distance(left, right, px.c, px.sc);
                w = static_cast<float>(std::exp(-(dx * dx + dy * dy)) * w);
            }
            sum += static_cast<float>(row[c]) * w;
            wsum += w;
        }
    }
    if (wsum == 0) wsum = 1;
    const double q = sum / wsum + 0.5;
    if (!(q >= 0)) return 0;  // also a NaN from a degenerate box
    return q >= 255 ? 255 : static_cast<u8>(static_cast<int>(q));
}

// Boxes whose weights are all 1 (whole-factor reductions without overlap): the float
// sums of the general case are exact integers there (below 2^24), so integer sums of
// the column sums give the same result. True when the current line's rows qualify.
bool unit_rows(const area_state &s)
{
    const span &py = s.yspan;
    if (py.w0 != 1 || py.w1 != 1 || py.i1 < py.i0 || s.max_unit_width == 0) return false;
    if (s.gauss && !centre_taps(py, static_cast<i64>(s.sh))) return false;
    return static_cast<u64>(py.i1 - py.i0 + 1) * s.max_unit_width * 255 < (u64{1} << 24);
}

QV_AVX2_CLONES void add_row(u32 *cs, const u8 *row, size_t n)
{
    for (size_t c = 0; c < n; ++c) cs[c] += row[c];
}

void sum_columns(area_state &s)
{
    const span &py = s.yspan;
    u32 *cs = s.colsum.get();
    std::memset(cs, 0, s.sw * sizeof(u32));
    for (i64 r = py.i0; r <= py.i1; ++r) add_row(cs, s.ring[static_cast<size_t>(r - s.first)], s.sw);
}

// Means of k column sums a pixel, as the general case rounds them: (int)(q + 0.5) with
// q the float quotient and the addition in double. For counts below 2^15 the addition
// in float gives the same: a quotient that is not a half lies at least 1/(2 count) >
// 2^-16 from the nearest half, more than the float sum's error there (2^-16 at most
// below 256), and halves add exactly.
template <size_t K, bool Double>
[[gnu::always_inline]] inline void unit_means_body(const u32 *cs, u8 *out, size_t n, size_t k, float count)
{
    const size_t kk = K ? K : k;
    for (size_t i = 0; i < n; ++i) {
        u32 sum = 0;
        for (size_t j = 0; j < kk; ++j) sum += cs[i * kk + j];
        const float q = static_cast<float>(sum) / count;
        if constexpr (Double)
            out[i] = static_cast<u8>(static_cast<int>(static_cast<double>(q) + 0.5));
        else
            out[i] = static_cast<u8>(static_cast<int>(q + 0.5f));
    }
}
QV_AVX2_CLONES void unit_means(const u32 *cs, u8 *out, size_t n, size_t k,
                                                                  float count)
{
    if (count >= 32768.0f) {
        unit_means_body<0, true>(cs, out, n, k, count);
        return;
    }
    switch (k) {
    case 2: unit_means_body<2, false>(cs, out, n, k, count); break;
    case 3: unit_means_body<3, false>(cs, out, n, k, count); break;
    case 4: unit_means_body<4, false>(cs, out, n, k, count); break;
    default: unit_means_body<0, false>(cs, out, n, k, count); break;
    }
}

// A run of n pixels of the current output line from column `from`.
void area_line(const area_state &s, size_t from, size_t n, u8 *out)
{
    if (s.line_ones && s.uniform) {
        const u64 rows = static_cast<u64>(s.yspan.i1 - s.yspan.i0 + 1);
        unit_means(s.colsum.get() + from * s.uniform, out, n, s.uniform, static_cast<float>(rows * s.uniform));
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const span &px = s.xs[from + i];
        if (s.line_ones && s.xones[from + i]) {
            const i64 c0 = std::max<i64>(px.i0, 0), c1 = std::min<i64>(px.i1, static_cast<i64>(s.sw) - 1);
            u32 sum = 0;
            for (i64 c = c0; c <= c1; ++c) sum += s.colsum[static_cast<size_t>(c)];
            const u32 count = static_cast<u32>((c1 - c0 + 1) * (s.yspan.i1 - s.yspan.i0 + 1));
            const float q = static_cast<float>(sum) / static_cast<float>(count);
            out[i] = static_cast<u8>(static_cast<int>(q + 0.5));
        } else {
            out[i] = area_pixel(s, px);
        }
    }
}

// Whole-factor reductions in both directions: each line's column sums are added up
// straight from the input rows, with no ring of rows. Same results as the ring.
int area_stream(area_state &s, stage_cursor *in, stage_cursor *out)
{
    for (;;) {
        switch (s.phase) {
        case 0:
            if (s.boxes && stage::available(in) >= s.stream * s.sw && stage::available(out) >= s.tw) {
                // The whole line at once, straight from the input rows.
                const u8 *rows[64];
                const u64 m = s.stream;
                block<const u8 *> many;
                const u8 **rp = rows;
                if (m > 64) {
                    if (!many.allocate(m)) return QV_ENOMEM;
                    rp = many.get();
                }
                for (u64 r = 0; r < m; ++r) rp[r] = in->cur + r * s.sw;
                qv::box::row_means(rp, m, out->cur, s.tw, s.uniform, 1, s.box_scratch.get());
                stage::advance(in, m * s.sw);
                stage::advance(out, s.tw);
                ++s.Y;
                if (s.Y == s.th) s.phase = 3;
                break;
            }
            std::memset(s.colsum.get(), 0, s.sw * sizeof(u32));
            s.rows_in = 0;
            s.partial = 0;
            s.yspan = make_span(s.Y, s.ry, s.yov, s.sh);
            s.phase = 1;
            break;
        case 1:
            while (s.rows_in < s.stream) {
                const size_t n = std::min<size_t>(stage::available(in), s.sw - s.partial);
                if (!n) {
                    if (!stage::final_input(in)) return 0;
                    s.phase = 3;  // the source ended early: nothing more to produce
                    return 1;
                }
                add_row(s.colsum.get() + s.partial, in->cur, n);
                stage::advance(in, n);
                s.partial += n;
                if (s.partial == s.sw) {
                    s.partial = 0;
                    ++s.rows_in;
                }
            }
            s.phase = 2;
            s.X = 0;
            break;
        case 2: {
            const size_t n = std::min<size_t>(stage::available(out), s.tw - s.X);
            if (n) {
                unit_means(s.colsum.get() + s.X * s.uniform, out->cur, n, s.uniform,
                           static_cast<float>(s.stream * s.uniform));
                stage::advance(out, n);
                s.X += n;
            }
            if (s.X < s.tw) return 0;
            ++s.Y;
            s.phase = s.Y < s.th ? 0 : 3;
            break;
        }
        default:
            stage::skip_bytes(in, stage::available(in));
            return stage::final_input(in) ? 1 : 0;
        }
    }
}

}  // namespace
}  // namespace qv::print

using namespace qv::print;
using qv::block;

// ---- interpreplic --------------------------------------------------------------

QV_EXPORT int interpreplic_parmchk(const interp_parms *p)
{
    return p && p->srcwidth != 0 && p->srcheight != 0 && p->dstwidth % p->srcwidth == 0 &&
           p->dstheight % p->srcheight == 0;
}

QV_EXPORT int interpreplic_stateinit(void **st, const interp_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!interpreplic_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<replic_state>();
    if (!s) return QV_ENOMEM;
    s->sw = p->srcwidth;
    s->tw = p->dstwidth;
    s->fx = p->dstwidth / p->srcwidth;
    s->fy = p->dstheight / p->srcheight;
    if (!s->line.allocate(s->sw) || !s->wide.allocate(std::max<u64>(s->tw, 1))) {
        void *h = s;
        qv::stage::destroy_state<replic_state>(&h);
        return QV_ENOMEM;
    }
    *st = s;
    return QV_OK;
}

QV_EXPORT int interpreplic_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto &s = *static_cast<replic_state *>(st);
    if (!whole_lines(in, s.sw)) return QV_EARG;
    for (;;) {
        if (s.emitting) {
            // A target of no columns has empty lines: however many, nothing to write.
            if (s.tw == 0) s.rep = s.fy;
            while (s.rep < s.fy) {
                s.pos += qv::stage::write_bytes(out, s.wide.get() + s.pos, s.tw - s.pos);
                if (s.pos < s.tw) return 0;
                s.pos = 0;
                ++s.rep;
            }
            s.emitting = false;
            s.filled = 0;
        }
        if (!qv::stage::available(in)) return qv::stage::final_input(in) ? 1 : 0;
        s.filled += qv::stage::read_bytes(in, s.line.get() + s.filled, s.sw - s.filled);
        if (s.filled < s.sw) continue;
        widen(s.line.get(), s.wide.get(), s.sw, s.fx);
        s.emitting = true;
        s.rep = 0;
        s.pos = 0;
    }
}

QV_EXPORT void interpreplic_statedone(void **st) { qv::stage::destroy_state<replic_state>(st); }

// ---- interpbilinear -----------------------------------------------------------

QV_EXPORT int interpbilinear_parmchk(const interp_parms *p)
{
    return p && p->srcwidth > 1 && p->srcheight > 1 && p->dstwidth > 1 && p->dstheight > 1;
}

QV_EXPORT int interpbilinear_stateinit(void **st, const interp_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!interpbilinear_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<bilinear_state>();
    if (!s) return QV_ENOMEM;
    void *h = s;
    s->sw = p->srcwidth;
    s->sh = p->srcheight;
    s->tw = p->dstwidth;
    s->th = p->dstheight;
    s->S = s->tw - 1;
    s->T = s->th - 1;
    s->ds.init(s->S);
    s->dt.init(s->T);
    if (!s->raw.allocate(s->sw) || !s->h0.allocate(s->tw) || !s->h1.allocate(s->tw) ||
        !s->xi.allocate(s->tw) || !s->xf.allocate(s->tw)) {
        qv::stage::destroy_state<bilinear_state>(&h);
        return QV_ENOMEM;
    }
    s->hup = s->h0.get();
    s->hlo = s->h1.get();
    u64 x0 = 0, fx = 0;
    for (u64 X = 0; X < s->tw; ++X) {
        s->xi[X] = static_cast<uint32_t>(x0);
        s->xf[X] = static_cast<uint32_t>(fx);
        step_position(x0, fx, s->sw - 1, s->S);
    }
    if (!qv::lerp8::reference_path() && s->qs.init(s->S) && s->qt.init(s->T)) {
        // Every column reads its byte and the next one.
        block<u32> next(s->tw);
        if (!next) {
            qv::stage::destroy_state<bilinear_state>(&h);
            return QV_ENOMEM;
        }
        for (u64 X = 0; X < s->tw; ++X) next[X] = s->xi[X] + 1;
        if (!s->plan.make(s->xi.get(), next.get(), s->xf.get(), s->qs.d, s->tw, s->sw)) {
            qv::stage::destroy_state<bilinear_state>(&h);
            return QV_ENOMEM;
        }
        s->bytes = true;
    }
    *st = s;
    return QV_OK;
}

QV_EXPORT int interpbilinear_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto &s = *static_cast<bilinear_state *>(st);
    if (!whole_lines(in, s.sw)) return QV_EARG;
    for (;;) {
        if (s.phase == 2) {
            qv::stage::skip_bytes(in, qv::stage::available(in));
            return qv::stage::final_input(in) ? 1 : 0;
        }
        if (s.phase == 0) {
            const i64 y0 = static_cast<i64>(s.y0);
            while (!(s.uprow == y0 && s.lorow == y0 + 1)) {
                if (s.uprow != y0 && s.lorow == y0) {
                    std::swap(s.hup, s.hlo);
                    s.uprow = y0;
                    s.lorow = -1;
                    continue;
                }
                const u64 need = s.uprow != y0 ? s.y0 : s.y0 + 1;
                if (s.next_in > need) return QV_ESTATE;
                if (!qv::stage::available(in)) {
                    if (!qv::stage::final_input(in)) return 0;
                    s.phase = 2;  // the source ended early: nothing more to produce
                    return 1;
                }
                if (s.next_in < need)
                    s.partial += qv::stage::skip_bytes(in, s.sw - s.partial);
                else
                    s.partial += qv::stage::read_bytes(in, s.raw.get() + s.partial, s.sw - s.partial);
                if (s.partial < s.sw) continue;
                s.partial = 0;
                if (s.next_in == need) {
                    if (need == s.y0) {
                        interpolate_across(s, s.raw.get(), s.hup);
                        s.uprow = y0;
                    } else {
                        interpolate_across(s, s.raw.get(), s.hlo);
                        s.lorow = y0 + 1;
                    }
                }
                ++s.next_in;
            }
            s.phase = 1;
            s.X = 0;
        }
        // phase 1: the output line
        const size_t n = std::min<size_t>(qv::stage::available(out), s.tw - s.X);
        if (n) {
            interpolate_down(s, s.X, n, out->cur);
            qv::stage::advance(out, n);
            s.X += n;
        }
        if (s.X < s.tw) return 0;
        ++s.Y;
        step_position(s.y0, s.fy, s.sh - 1, s.T);
        s.phase = s.Y < s.th ? 0 : 2;
    }
}

QV_EXPORT void interpbilinear_statedone(void **st) { qv::stage::destroy_state<bilinear_state>(st); }

// ---- interparea ----------------------------------------------------------------

QV_EXPORT int interparea_parmchk(const interp_parms *p)
{
    // Non-finite overlaps would make every box undefined.
    return p && p->srcwidth != 0 && p->srcheight != 0 && p->dstwidth != 0 && p->dstheight != 0 &&
           std::isfinite(p->xoverlap) && std::isfinite(p->yoverlap);
}

QV_EXPORT int interparea_stateinit(void **st, const interp_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!interparea_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<area_state>();
    if (!s) return QV_ENOMEM;
    void *h = s;
    s->sw = p->srcwidth;
    s->sh = p->srcheight;
    s->tw = p->dstwidth;
    s->th = p->dstheight;
    s->rx = static_cast<float>(s->sw) / static_cast<float>(s->tw);
    s->ry = static_cast<float>(s->sh) / static_cast<float>(s->th);
    s->xov = p->xoverlap < 0 ? (s->rx < 0.75f ? 0.25f : 0.0f) : p->xoverlap;
    s->yov = p->yoverlap < 0 ? (s->ry < 0.75f ? 0.25f : 0.0f) : p->yoverlap;
    s->gauss = p->mode == 'g';
    const u64 g = s->sh > s->th ? (s->sh + s->th - 1) / s->th + 1 : 2;
    // Each line's box is clipped to the source, so it never spans more than the
    // source's rows: an overlap past the source adds no more than that to the ring.
    const double extra = std::min(std::ceil(2.0 * static_cast<double>(s->yov)), static_cast<double>(s->sh));
    const double n = static_cast<double>(g) + extra;
    size_t bytes = n < 4294967296.0 ? checked_bytes(static_cast<u64>(n), s->sw) : 0;
    if (bytes) s->N = static_cast<u64>(n);
    if (!bytes || !s->store.allocate(bytes) || !s->ring.allocate(s->N) || !s->xs.allocate(s->tw) ||
        !s->xones.allocate(s->tw) || !s->colsum.allocate(s->sw)) {
        qv::stage::destroy_state<area_state>(&h);
        return QV_ENOMEM;
    }
    for (u64 i = 0; i < s->N; ++i) s->ring[i] = s->store.get() + i * s->sw;
    // The plain path: every pixel by the rule, no shortcut for unit weights.
    const bool plain = qv::box::plain_only();
    for (u64 X = 0; X < s->tw; ++X) {
        s->xs[X] = make_span(X, s->rx, s->xov, s->sw);
        const span &px = s->xs[X];
        const i64 c0 = std::max<i64>(px.i0, 0), c1 = std::min<i64>(px.i1, static_cast<i64>(s->sw) - 1);
        s->xones[X] = !plain && px.w0 == 1 && px.w1 == 1 && c0 <= c1 && (!s->gauss || centre_taps(px, static_cast<i64>(s->sw)));
        if (s->xones[X]) s->max_unit_width = std::max(s->max_unit_width, static_cast<u64>(c1 - c0 + 1));
    }
    if (!plain && s->sw % s->tw == 0) {
        const u64 k = s->sw / s->tw;
        bool same = true;
        for (u64 X = 0; X < s->tw && same; ++X)
            same = s->xones[X] && s->xs[X].i0 == static_cast<i64>(k * X) && s->xs[X].i1 == static_cast<i64>(k * X + k - 1);
        if (same) s->uniform = k;
    }
    if (s->uniform && s->sh % s->th == 0) {
        const u64 k = s->sh / s->th;
        bool same = k * s->uniform * 255 < (u64{1} << 24);
        for (u64 Y = 0; Y < s->th && same; ++Y) {
            const span py = make_span(Y, s->ry, s->yov, s->sh);
            same = py.w0 == 1 && py.w1 == 1 && py.i0 == static_cast<i64>(k * Y) &&
                   py.i1 == static_cast<i64>(k * Y + k - 1) &&
                   (!s->gauss || centre_taps(py, static_cast<i64>(s->sh)));
        }
        if (same) s->stream = k;
    }
    // The box means give the rule's bytes where its quotient cannot round onto a half.
    if (s->stream && qv::box::quotient_exact(s->stream * s->uniform, 255)) {
        s->boxes = s->box_scratch.allocate(qv::box::row_means_scratch(s->sw, s->stream, 1));
        if (!s->boxes) {
            qv::stage::destroy_state<area_state>(&h);
            return QV_ENOMEM;
        }
    }
    s->first = -static_cast<i64>(s->N);
    *st = s;
    return QV_OK;
}

QV_EXPORT int interparea_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto &s = *static_cast<area_state *>(st);
    if (!whole_lines(in, s.sw)) return QV_EARG;
    if (s.stream) return area_stream(s, in, out);
    for (;;) {
        switch (s.phase) {
        case 0: {  // the rows of output line Y
            s.yspan = make_span(s.Y, s.ry, s.yov, s.sh);
            const span &py = s.yspan;
            if (py.i1 - py.i0 >= static_cast<i64>(s.N)) return QV_ESTATE;
            const i64 y0 = py.i0;
            if (y0 != s.first) {
                const i64 shift = y0 - s.first;
                if (shift < 0) return QV_ESTATE;
                if (static_cast<u64>(shift) >= s.held) {
                    s.held = 0;
                } else {
                    std::rotate(s.ring.get(), s.ring.get() + shift, s.ring.get() + s.N);
                    s.held -= static_cast<u64>(shift);
                }
                s.first = y0;
            }
            s.phase = 1;
            break;
        }
        case 1:  // fill the ring with rows first .. first + N - 1
            while (s.held < s.N) {
                const i64 row = s.first + static_cast<i64>(s.held);
                if (row >= static_cast<i64>(s.sh) || s.ended) {
                    if (s.held == 0) return QV_ESTATE;
                    std::memcpy(s.ring[s.held], s.ring[s.held - 1], s.sw);
                    ++s.held;
                    continue;
                }
                if (!qv::stage::available(in)) {
                    if (!qv::stage::final_input(in)) return 0;
                    s.ended = true;
                    continue;
                }
                const u64 want = static_cast<u64>(row);
                if (s.next_in < want)
                    s.partial += qv::stage::skip_bytes(in, s.sw - s.partial);
                else
                    s.partial += qv::stage::read_bytes(in, s.ring[s.held] + s.partial, s.sw - s.partial);
                if (s.partial < s.sw) continue;
                s.partial = 0;
                if (s.next_in == want) ++s.held;
                ++s.next_in;
            }
            s.phase = 2;
            s.X = 0;
            s.line_ones = unit_rows(s);
            if (s.line_ones) sum_columns(s);
            break;
        case 2: {
            const size_t n = std::min<size_t>(qv::stage::available(out), s.tw - s.X);
            if (n) {
                area_line(s, s.X, n, out->cur);
                qv::stage::advance(out, n);
                s.X += n;
            }
            if (s.X < s.tw) return 0;
            ++s.Y;
            s.phase = s.Y < s.th ? 0 : 3;
            break;
        }
        default:
            qv::stage::skip_bytes(in, qv::stage::available(in));
            return qv::stage::final_input(in) ? 1 : 0;
        }
    }
}

QV_EXPORT void interparea_statedone(void **st) { qv::stage::destroy_state<area_state>(st); }
