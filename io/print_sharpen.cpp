// impcon3: 3x3 integer convolution stage of the print chain. Pixels whose neighbourhood
// leaves the image use only the taps that exist, divided by the sum of those taps, so
// a kernel that keeps a flat field keeps it up to the edges and corners.
#include "primitives/target_clones.hpp"
#include <algorithm>

#include "qv_print.h"
#include "io/print_stage_kit.hpp"

namespace qv::print {
namespace {

using u8 = uint8_t;
using i64 = int64_t;

struct conv_state {
    size_t w = 0;
    i64 k[9] = {};
    block<u8> store, outline;
    u8 *above = nullptr, *cur = nullptr, *below = nullptr;
    int lines = 0;       // lines read at the start (up to two)
    size_t filled = 0;   // bytes of the line being read
    int step = 0;        // 0 first two lines, 1 send top, 2 next line, 3 send it, 4 send bottom, 5 done
    size_t pos = 0;      // bytes of the output line sent
    int32_t k32[9] = {};
    int lanes = 64;      // 16 or 32: sums (with half the divisor) fit lanes of that many bits
};

// (n + d/2) / d with C's truncation toward zero; no division for d 0. Through a double
// the quotient is exact: |n| stays far below 2^52.
inline i64 divide_round(i64 n, i64 d)
{
    if (d == 0) return n;
    return static_cast<i64>(static_cast<double>(n + d / 2) / static_cast<double>(d));
}

inline u8 clamp_byte(i64 v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Interior columns of a line with all three rows, the hot loop, in lanes of A (wide
// enough for every sum: 16 bits for small kernels such as the sharpening ones).
template <typename A>
[[gnu::always_inline]] inline void interior_body(const int32_t *kk, const u8 *a, const u8 *c, const u8 *b, u8 *o,
                                                 size_t w, int32_t d)
{
    const A k0 = static_cast<A>(kk[0]), k1 = static_cast<A>(kk[1]), k2 = static_cast<A>(kk[2]),
            k3 = static_cast<A>(kk[3]), k4 = static_cast<A>(kk[4]), k5 = static_cast<A>(kk[5]),
            k6 = static_cast<A>(kk[6]), k7 = static_cast<A>(kk[7]), k8 = static_cast<A>(kk[8]);
    const size_t n = w - 1;
    if (d == 1 || d == 0) {
        for (size_t x = 1; x < n; ++x) {
            A v = static_cast<A>(k0 * a[x - 1] + k1 * a[x] + k2 * a[x + 1] + k3 * c[x - 1] + k4 * c[x] +
                                 k5 * c[x + 1] + k6 * b[x - 1] + k7 * b[x] + k8 * b[x + 1]);
            v = v < 0 ? A{0} : v;
            o[x] = static_cast<u8>(v > 255 ? A{255} : v);
        }
        return;
    }
    const double dd = static_cast<double>(d);
    const int32_t half = d / 2;
    for (size_t x = 1; x < n; ++x) {
        const A v = static_cast<A>(k0 * a[x - 1] + k1 * a[x] + k2 * a[x + 1] + k3 * c[x - 1] + k4 * c[x] +
                                   k5 * c[x + 1] + k6 * b[x - 1] + k7 * b[x] + k8 * b[x + 1]);
        double q = static_cast<double>(static_cast<int32_t>(v) + half) / dd;
        q = q < 0 ? 0 : (q > 255 ? 255 : q);
        o[x] = static_cast<u8>(q);
    }
}

QV_AVX2_CLONES void interior16(const int32_t *k, const u8 *a, const u8 *c,
                                                                  const u8 *b, u8 *o, size_t w, int32_t d)
{
    interior_body<int16_t>(k, a, c, b, o, w, d);
}
QV_AVX2_CLONES void interior32(const int32_t *k, const u8 *a, const u8 *c,
                                                                  const u8 *b, u8 *o, size_t w, int32_t d)
{
    interior_body<int32_t>(k, a, c, b, o, w, d);
}

// Kernels whose sums may pass 32 bits: 64-bit sums, exact division through a double.
void interior64(const conv_state &s, const u8 *a, const u8 *c, const u8 *b, u8 *o, i64 d)
{
    const i64 *k = s.k;
    for (size_t x = 1; x + 1 < s.w; ++x) {
        const i64 v = k[0] * a[x - 1] + k[1] * a[x] + k[2] * a[x + 1] + k[3] * c[x - 1] + k[4] * c[x] +
                      k[5] * c[x + 1] + k[6] * b[x - 1] + k[7] * b[x] + k[8] * b[x + 1];
        o[x] = clamp_byte(divide_round(v, d));
    }
}

// One output line; a or b null when the row above or below does not exist.
void convolve_line(const conv_state &s, const u8 *a, const u8 *c, const u8 *b, u8 *o)
{
    const i64 *k = s.k;
    const size_t w = s.w;
    // Taps that exist: rows r0..r1, columns c0..c1 (kernel indices).
    auto pixel = [&](size_t x, int c0, int c1) {
        const u8 *rows[3] = {a, c, b};
        i64 sum = 0, d = 0;
        for (int r = 0; r < 3; ++r) {
            if (!rows[r]) continue;
            for (int q = c0; q <= c1; ++q) {
                sum += k[r * 3 + q] * rows[r][x + static_cast<size_t>(q) - 1];
                d += k[r * 3 + q];
            }
        }
        return clamp_byte(divide_round(sum, d));
    };
    o[0] = pixel(0, 1, 2);
    o[w - 1] = pixel(w - 1, 0, 1);
    if (a && b) {
        i64 d = 0;
        for (int i = 0; i < 9; ++i) d += k[i];
        if (s.lanes == 16)
            interior16(s.k32, a, c, b, o, w, static_cast<int32_t>(d));
        else if (s.lanes == 32)
            interior32(s.k32, a, c, b, o, w, static_cast<int32_t>(d));
        else
            interior64(s, a, c, b, o, d);
    } else {
        for (size_t x = 1; x + 1 < w; ++x) o[x] = pixel(x, 0, 2);
    }
}

}  // namespace
}  // namespace qv::print

using namespace qv::print;

QV_EXPORT int impcon3_parmchk(const sharpen_parms *p) { return p && p->width > 2; }

QV_EXPORT int impcon3_stateinit(void **st, const sharpen_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!impcon3_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<conv_state>();
    if (!s) return QV_ENOMEM;
    s->w = p->width;
    i64 mag = 0, sum = 0;
    for (int i = 0; i < 9; ++i) {
        s->k[i] = p->kernel[i];
        mag += s->k[i] < 0 ? -s->k[i] : s->k[i];
        sum += s->k[i];
    }
    for (int i = 0; i < 9; ++i) s->k32[i] = p->kernel[i];
    // Every partial sum of coefficient x pixel stays below mag x 255 in size.
    const i64 bound = mag * 255 + (sum < 0 ? -sum : sum);
    s->lanes = bound < (i64{1} << 15) ? 16 : (bound < (i64{1} << 31) ? 32 : 64);
    const size_t bytes = checked_bytes(3, s->w);
    if (!bytes || !s->store.allocate(bytes) || !s->outline.allocate(s->w)) {
        void *h = s;
        qv::stage::destroy_state<conv_state>(&h);
        return QV_ENOMEM;
    }
    s->cur = s->store.get();
    s->below = s->cur + s->w;
    s->above = s->below + s->w;
    *st = s;
    return QV_OK;
}

QV_EXPORT int impcon3_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    auto &s = *static_cast<conv_state *>(st);
    if (!whole_lines(in, s.w)) return QV_EARG;
    for (;;) {
        switch (s.step) {
        case 0:  // the first two lines, as current and below
            while (s.lines < 2) {
                if (!qv::stage::available(in)) return qv::stage::final_input(in) ? QV_EARG : 0;
                u8 *dst = s.lines == 0 ? s.cur : s.below;
                s.filled += qv::stage::read_bytes(in, dst + s.filled, s.w - s.filled);
                if (s.filled == s.w) {
                    s.filled = 0;
                    ++s.lines;
                }
            }
            convolve_line(s, nullptr, s.cur, s.below, s.outline.get());
            s.pos = 0;
            s.step = 1;
            break;
        case 1:
        case 3:
        case 4:
            s.pos += qv::stage::write_bytes(out, s.outline.get() + s.pos, s.w - s.pos);
            if (s.pos < s.w) return 0;
            if (s.step == 4) {
                s.step = 5;
                return 1;
            }
            s.step = 2;
            break;
        case 2:  // the next line into the freed buffer, or the bottom line at the end
            if (!qv::stage::available(in)) {
                if (!qv::stage::final_input(in)) return 0;
                if (s.filled) return QV_EARG;
                convolve_line(s, s.cur, s.below, nullptr, s.outline.get());
                s.pos = 0;
                s.step = 4;
                break;
            }
            s.filled += qv::stage::read_bytes(in, s.above + s.filled, s.w - s.filled);
            if (s.filled < s.w) break;
            s.filled = 0;
            {
                u8 *freed = s.above;
                s.above = s.cur;
                s.cur = s.below;
                s.below = freed;
            }
            convolve_line(s, s.above, s.cur, s.below, s.outline.get());
            s.pos = 0;
            s.step = 3;
            break;
        default:
            return 1;
        }
    }
}

QV_EXPORT void impcon3_statedone(void **st) { qv::stage::destroy_state<conv_state>(st); }
