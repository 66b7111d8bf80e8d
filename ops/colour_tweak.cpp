// Colour tweak by a table of hue, saturation and brightness cells, and
// contrast matching by a quadratic curve from histogram statistics.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "qv_histogram_ops.h"
#include "qv_memory.h"
#include "qv_point_ops.h"
#include "qv_tweak_ops.h"
#include "ops/frame.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

struct tweak_parms {
    i32 nh, ns, nb;
    float grey;
    const float *tab[5];  // hue shift, saturation scale, brightness scale, saturation offset, brightness offset
    u32 maxval;
    i32 flags;
};

struct cells {
    int c0, c1;
    float w;
};

// Hue cells: cell k centred at k / nh, cyclic. A hue past 1 (a pixel above the
// bits in use) is looked up as hue 1, which is cell 0 again, as the other axes
// hold a position past their end to their last cell. The cell numbers are taken
// in 64 bits and brought into 0 .. nh - 1 before they become ints, so that no
// nh up to INT_MAX overflows or leaves the table.
cells hue_cells(float H, int nh, bool interp)
{
    if (!(H <= 1)) H = 1;
    if (!(H >= 0)) H = 0;
    const float u = 0.5f / nh;
    if (interp) {
        float A = ((H - u) + u) * nh + nh;
        if (!(A < nh)) A -= nh;
        const i64 h = static_cast<i64>(A);
        const float a = A - static_cast<float>(h);
        const i64 h0 = h % nh;  // H = 1 gives A = nh: the first cell again
        return {static_cast<int>(h0), static_cast<int>((h0 + 1) % nh), a};
    }
    const i64 h = (nh + static_cast<i64>((u + H) * nh)) % nh;
    return {static_cast<int>(h), static_cast<int>(h), 0};
}

// The cell at position p on an axis of n cells: p's integer part, held to
// 0 .. n - 1 before it becomes an integer, so that no position a rounding or a
// pixel above the largest value puts past an end indexes outside the tables.
int cell_at(float p, int n)
{
    if (!(p >= 0)) return 0;
    if (static_cast<double>(p) >= n - 1) return n - 1;
    return static_cast<int>(p);
}

// Saturation cells: with a grey threshold, cell 0 takes the saturations below
// grey and cells 1 .. ns - 1 share those from grey to 1. With grey 1 (or more)
// that share is empty: a saturation of grey or above takes the last cell, as it
// does for every grey just below 1 (the limit), rather than dividing by 1 - grey.
cells sat_cells(float S, int ns, float grey, bool interp)
{
    const bool split = ns >= 2 && grey > 0;
    if (split && S < grey) return {0, 0, 0};
    if (split && !(grey < 1)) return {ns - 1, ns - 1, 0};
    if (!interp) {
        const int c = split ? 1 + cell_at((S - grey) * (ns - 1) / (1 - grey), ns - 1) : cell_at(ns * S, ns);
        return {c, c, 0};
    }
    if (!split) {
        const float hw = 0.5f / ns;
        if (S < hw) return {0, 0, 0};
        if (S > 1 - hw) return {ns - 1, ns - 1, 0};
        const float p = (S - hw) * ns;
        const int s0 = cell_at(p, ns);
        return {s0, s0 + 1 < ns ? s0 + 1 : ns - 1, p - s0};
    }
    const float hw = (1 - grey) / (ns - 1) * 0.5f;
    if (S < grey + hw) return {1, 1, 0};
    if (S > 1 - hw) return {ns - 1, ns - 1, 0};
    const float p = (S - grey - hw) * (ns - 1) / (1 - grey);
    const int s0 = 1 + cell_at(p, ns - 1);
    return {s0, s0 + 1 < ns ? s0 + 1 : ns - 1, p - static_cast<float>(s0 - 1)};
}

cells bright_cells(float Br, int nb, bool interp)
{
    if (interp) {
        const float hw = 0.5f / nb;
        if (Br < hw) return {0, 0, 0};
        if (Br > 1 - hw) return {nb - 1, nb - 1, 0};
        const float p = (Br - hw) * nb;
        const int b0 = cell_at(p, nb);
        return {b0, b0 + 1 < nb ? b0 + 1 : nb - 1, p - b0};
    }
    const int b = cell_at(nb * Br, nb);
    return {b, b, 0};
}

// Stores v (on the 0..1 scale) as an element: times m, clamped, + 0.5, truncated.
// A value that is not a number (a maxval of 0, or an infinite blend times 0)
// stores 0 rather than reaching the integer conversion.
inline u32 store(float v, float m)
{
    float x = v * m;
    x = x > m ? m + 0.5f : !(x >= 0) ? 0.5f : x + 0.5f;
    return static_cast<u32>(x);
}

template <typename T>
void tweak(void *line, u64 n, i32, i32, const void *data)
{
    const auto *p = static_cast<const tweak_parms *>(data);
    T *l = static_cast<T *>(line);
    const float m = static_cast<float>(p->maxval);
    const bool any = (p->flags & 7) != 0;
    for (u64 i = 0; i + 3 <= n; i += 3) {
        const float Br = l[i] / m, S = l[i + 1] / m, H = l[i + 2] / m;
        const cells hc = hue_cells(H, p->nh, p->flags & QVIP8_TWEAK_HUE);
        const cells sc = sat_cells(S, p->ns, p->grey, p->flags & QVIP8_TWEAK_SATURATION);
        const cells bc = bright_cells(Br, p->nb, p->flags & QVIP8_TWEAK_BRIGHTNESS);
        float v[5];
        for (int t = 0; t < 5; ++t) {
            const float *tab = p->tab[t];
            auto at = [&](int h, int s, int b) {
                return tab[static_cast<size_t>(h) +
                           static_cast<size_t>(p->nh) * (static_cast<size_t>(s) + static_cast<size_t>(p->ns) * static_cast<size_t>(b))];
            };
            if (!any) {
                v[t] = at(hc.c0, sc.c0, bc.c0);
                continue;
            }
            float acc = 0;
            for (int bi = 0; bi < 2; ++bi)
                for (int si = 0; si < 2; ++si)
                    for (int hi = 0; hi < 2; ++hi) {
                        const float w = (hi ? hc.w : 1 - hc.w) * (si ? sc.w : 1 - sc.w) * (bi ? bc.w : 1 - bc.w);
                        if (w != 0) acc += w * at(hi ? hc.c1 : hc.c0, si ? sc.c1 : sc.c0, bi ? bc.c1 : bc.c0);
                    }
            v[t] = acc;
        }
        float h2 = v[0] / 360 + H;
        if (h2 < 0) h2 += 1;
        else if (h2 > 1) h2 -= 1;
        const float s2 = v[1] * S + v[3];
        const float b2 = v[2] * Br + v[4];
        l[i] = static_cast<T>(store(b2, m));
        l[i + 1] = static_cast<T>(store(s2, m));
        l[i + 2] = static_cast<T>(store(h2, m));
    }
}

}  // namespace

QV_EXPORT int qvip8_hsbtweak(qvabort *ab, qvimage *src, qvimage *dst, int nh, int ns, int nb, float grey,
                             const float *hueshift, const float *satscale, const float *brightscale,
                             const float *satoffset, const float *brightoffset, int flags)
{
    QV_ABORT_START(ab);
    if (!src || !dst || src->data.pixies != 3 || nh <= 0 || ns <= 0 || nb <= 0) return QV_EARG;
    if (!hueshift || !satscale || !brightscale || !satoffset || !brightoffset) return QV_EARG;
    const int t = src->data.pixtype & 0xFF;
    if (t != QVIM_UINT8 && t != QVIM_UINT16) return QV_ETYPE;
    // Tables of more entries than an address space holds cannot be the
    // caller's: refused before their count wraps.
    const size_t nhs = static_cast<size_t>(nh) * static_cast<size_t>(ns);
    if (nhs > PTRDIFF_MAX / sizeof(float) / static_cast<size_t>(nb)) return QV_EARG;
    // grey and every table entry must be numbers.
    const size_t cells = nhs * static_cast<size_t>(nb);
    if (!all_finite(grey)) return QV_EARG;
    for (const float *table : {hueshift, satscale, brightscale, satoffset, brightoffset})
        if (!all_finite_n(table, cells)) return QV_EARG;
    tweak_parms p{nh, ns, nb, grey, {hueshift, satscale, brightscale, satoffset, brightoffset},
                  max_of_image(src), flags};
    point_kernels k;
    k.fk = k.nk = t == QVIM_UINT8 ? tweak<std::uint8_t> : tweak<std::uint16_t>;
    return point_walk(ab, src, dst, k, &p, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16, 0, all_pixies_of(src), 0, 0);
}

// ---- Contrast match ------------------------------------------------------------------

QV_EXPORT int qvip8_contrastmatch(qvabort *ab, qvimage *ref, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!ref || !src || !dst) return QV_EARG;
    u32 mx;
    {
        qvip8state st;
        int r = qvip8init(&st, ref, src, dst, QVIP8_UINT8 | QVIP8_UINT16, 0, 0, 1);
        if (r < 0) return r;
        mx = max_of_image(st.block[2].ioimage);
        qvip8initr(&st);
    }
    const size_t N = static_cast<size_t>(mx) + 1;
    block<u32> bins(N);
    if (!bins) return QV_ENOMEM;
    qvhiststat s1{}, s2{};
    stage(ab, 1, 3);
    int r = qvip8_histab2(ab, ref, bins.get(), N);
    if (r != 0) return r;
    if ((r = qvip8_histstat2f(ref, bins.get(), N, nullptr, nullptr, &s1, nullptr)) < 0) return r;
    stage(ab, 2, 3);
    if ((r = qvip8_histab2(ab, src, bins.get(), N)) != 0) return r;
    if ((r = qvip8_histstat2f(src, bins.get(), N, nullptr, nullptr, &s2, nullptr)) < 0) return r;
    const double m1 = s1.mean, v1 = s1.variance, m2 = s2.mean, v2 = s2.variance;
    const double q = m2 * m2;
    if (q == 0 || v2 == 0) return QV_EARG;
    const double o = v2 * v2 / q - 3 * v2 + q;
    if (o == 0) return QV_EARG;
    const double u = 2 * m1 * (1 - v2 / q);
    const double t = m1 * m1 / q - v1 / v2;
    const double d = u * u - 4 * o * t;
    if (d < 0) return QV_EARG;
    double D = (std::sqrt(d) - u) / (2 * o);
    double E = (m1 - D * q - D * v2) / m2;
    if (!(2 * D * m2 + E > 0)) {
        D = (-u - std::sqrt(d)) / (2 * o);
        E = (m1 - D * q - D * v2) / m2;
        if (!(2 * D * m2 + E > 0)) return QV_EARG;
    }
    stage(ab, 3, 3);
    const bool narrow = (src->data.pixtype & 0xFF) == QVIM_UINT8;
    // The map goes into the bin buffer, one entry of the element size each.
    auto *m8 = reinterpret_cast<std::uint8_t *>(bins.get());
    auto *m16 = reinterpret_cast<std::uint16_t *>(bins.get());
    for (i64 x = mx; x >= 0; --x) {
        const double xd = static_cast<double>(x);
        i64 y = roundtoint(D * xd * xd + xd * E);
        y = y < 0 ? 0 : y > static_cast<i64>(mx) ? static_cast<i64>(mx) : y;
        if (narrow) m8[x] = static_cast<std::uint8_t>(y);
        else m16[x] = static_cast<std::uint16_t>(y);
    }
    return narrow ? qvip8_pixmap(ab, src, dst, m8, N) : qvip8_pixmaps(ab, src, dst, m16, N);
}
