// Whole-window patterns written line by line through the operation frame: the cosine
// grating and the tiled separable profiles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "ops/frame.hpp"
#include "primitives/memory.hpp"
#include "qv_patterns.h"
#include "qv_status.h"
#include "regions/patterns.hpp"
#include "spatial/op_state.hpp"

namespace {

using namespace qv::patterns;
using i64 = std::int64_t;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr double two_pi = 6.28318530717958647692;

// Integer element types convert through a signed type wide enough for maxval, which
// keeps the real-to-integer step free of unsigned conversions and lets it vectorise.
template <typename T>
using wide_t = std::conditional_t<(sizeof(T) < 4), std::int32_t, i64>;

// ---- Cosine grating -------------------------------------------------------------------

// The phase of pixel (x, y) is x*w_x + y*w_y with w_x = 2 pi cycles[0] / W: the running
// phase of a walk that adds w_x per pixel over every row and w_y per row differs from it
// by whole turns only (a row adds cycles[0] turns). Each axis's part is reduced exactly in
// integers ((x * cycles[0]) mod W turns of 1/W) so that it does not drift on large
// windows, and cos(a + b) = cos a cos b - sin a sin b with a per-column table costs two
// products per pixel.
template <typename T>
int cosine(qvabort *ab, qvip8state &st, const qvimage *img, const std::int32_t cycles[2])
{
    qvimage *io = st.block[0].ioimage;
    const i64 w = st.block[0].width, h = st.block[0].height;
    const int pixies = img->data.pixies;
    constexpr bool integer = std::is_integral_v<T>;
    using V = std::conditional_t<integer, wide_t<T>, double>;
    qv::block<double> ca, sa;
    qv::block<V> vals;
    if (!ca.allocate(static_cast<size_t>(w)) || !sa.allocate(static_cast<size_t>(w)) ||
        !vals.allocate(static_cast<size_t>(w)))
        return QV_ENOMEM;
    for (i64 x = 0; x < w; ++x) {
        const double a = two_pi * static_cast<double>((x * cycles[0]) % w) / static_cast<double>(w);
        ca[x] = std::cos(a);
        sa[x] = std::sin(a);
    }
    double scale, base;
    if constexpr (integer) {
        scale = static_cast<double>(st.valuemask) * 0.5;
        base = 0.0;
    } else {
        real_range(img, base, scale);
        scale *= 0.5;
    }
    for (i64 y = 0; y < h; ++y) {
        if (int a = qv::frame::abort_check(ab, y, h)) return a;
        const double b = two_pi * static_cast<double>((y * cycles[1]) % h) / static_cast<double>(h);
        const double cb = std::cos(b), sb = std::sin(b);
        V *v = vals.get();
        const double *cx = ca.get(), *sx = sa.get();
        for (i64 x = 0; x < w; ++x) {
            // Held to [-1, 1]: the sum of products may pass it by an ulp.
            const double c = std::clamp(cx[x] * cb - sx[x] * sb, -1.0, 1.0);
            if constexpr (integer) v[x] = static_cast<V>((c + 1.0) * scale);
            else v[x] = base + (c + 1.0) * scale;
        }
        store<T>(st.bufs[0], v, w, pixies);
        io->iorite(io, QVIM_IO_SCRATCH, st.bufs[0], static_cast<u32>(w), 0, static_cast<int>(y));
    }
    return QV_OK;
}

// ---- Tiled profiles -------------------------------------------------------------------

struct profiles {
    i64 lx = 1, ly = 1;          // tile lengths
    qv::block<u32> xi, yi;       // integer profiles
    qv::block<double> xr, yr;    // real profiles
};

// Tile lengths, then both profiles (QV_ENOMEM, or patset's QV_EARG).
int make_profiles(profiles &p, const qvpatternparms &pp, int letter, i64 w, i64 h, bool real, u32 maxval)
{
    p.lx = pp.nx < 1 || w / pp.nx == 0 ? 1 : w / pp.nx;
    p.ly = pp.ny < 1 || h / pp.ny == 0 ? 1 : h / pp.ny;
    const bool g = letter == 'g';
    const i64 cx = !g && pp.xdouble ? 2 * p.lx : p.lx, cy = !g && pp.ydouble ? 2 * p.ly : p.ly;
    const bool ok = real ? p.xr.allocate(static_cast<size_t>(cx)) && p.yr.allocate(static_cast<size_t>(cy))
                         : p.xi.allocate(static_cast<size_t>(cx)) && p.yi.allocate(static_cast<size_t>(cy));
    if (!ok) return QV_ENOMEM;
    const u32 m = real ? 0 : maxval;
    int r = patset(p.xi.get(), p.xr.get(), cx, letter, pp.xflags & QVPATTERN_INVERT, pp.xdouble, pp.xwidth,
                   pp.cycles, pp.mult, m);
    if (r == 0)
        r = patset(p.yi.get(), p.yr.get(), cy, letter, pp.yflags & QVPATTERN_INVERT, pp.ydouble, pp.ywidth,
                   pp.cycles, pp.mult, m);
    return r;
}

template <typename T>
int tiled(qvabort *ab, qvip8state &st, const qvimage *img, const qvpatternparms &pp, int letter)
{
    constexpr bool integer = std::is_integral_v<T>;
    qvimage *io = st.block[0].ioimage;
    const i64 w = st.block[0].width, h = st.block[0].height;
    const int pixies = img->data.pixies;
    const u32 maxval = integer ? st.valuemask : 0;
    profiles p;
    if (int r = make_profiles(p, pp, letter, w, h, !integer, maxval)) return r;

    const bool g = letter == 'g';
    const bool product = pp.cycles != 1 || pp.mult != 1;
    double min = 0.0, range = 1.0;
    if constexpr (!integer) real_range(img, min, range);
    const tile_rule rule(pp, !g, maxval, min, range);
    const bool rules = !product && rule.any();

    // The x profile laid across the window, and each column's tile where a rule needs it.
    using V = std::conditional_t<integer, u32, double>;
    qv::block<V> across, vals;
    qv::block<i64> col;
    if (!across.allocate(static_cast<size_t>(w)) || !vals.allocate(static_cast<size_t>(w))) return QV_ENOMEM;
    if (rules && !col.allocate(static_cast<size_t>(w))) return QV_ENOMEM;
    for (i64 x = 0, ix = 0, q = 0; x < w; ++x) {
        if constexpr (integer) across[x] = p.xi[ix];
        else across[x] = p.xr[ix];
        if (rules) col[x] = q;
        if (++ix == p.lx) ix = 0, ++q;
    }
    const unsigned bits = static_cast<unsigned>(qv::frame::popcount(maxval));
    // Product of reals: range taken as 1 when max <= min.
    const double prange = range > 0.0 ? range : 1.0;

    V *v = vals.get();
    const V *P = across.get();
    for (i64 y = 0; y < h; ++y) {
        if (int a = qv::frame::abort_check(ab, y, h)) return a;
        const i64 iy = y % p.ly, r = y / p.ly;
        if constexpr (integer) {
            const u64 Q = p.yi[iy];
            if (product) {
                for (i64 x = 0; x < w; ++x) v[x] = static_cast<u32>((P[x] * Q) >> bits);
            } else if (g) {
                const u32 q32 = static_cast<u32>(Q);
                for (i64 x = 0; x < w; ++x) v[x] = std::max(P[x], q32);
            } else {
                const u64 half = maxval / 2;
                for (i64 x = 0; x < w; ++x) v[x] = static_cast<u32>((P[x] * Q + half) / maxval);
                if (rules)
                    for (i64 x = 0; x < w; ++x) v[x] = rule.apply(u64{v[x]}, col[x], r);
            }
        } else {
            const double Q = p.yr[iy];
            if (product) {
                for (i64 x = 0; x < w; ++x) v[x] = min + std::fmod(P[x] * Q * prange, prange);
            } else if (g) {
                for (i64 x = 0; x < w; ++x) v[x] = min + range * std::max(P[x], Q);
            } else {
                for (i64 x = 0; x < w; ++x) v[x] = min + range * (P[x] * Q);
                if (rules)
                    for (i64 x = 0; x < w; ++x) v[x] = rule.apply(v[x], col[x], r);
            }
        }
        store<T>(st.bufs[0], v, w, pixies);
        io->iorite(io, QVIM_IO_SCRATCH, st.bufs[0], static_cast<u32>(w), 0, static_cast<int>(y));
    }
    return QV_OK;
}

// Runs f<T>(state) for the image's pixel type after the frame's set-up.
template <template <typename> class F, typename... A>
int by_type(qvimage *img, A &&...args)
{
    qv::spatial::op_state s;
    const int r = s.init(img, nullptr, nullptr, frame_flags, 1, 0, qv::frame::all_pixies_of(img));
    if (r < 0) return r;
    switch (qv::frame::type_index(img)) {
    case 0: return F<std::uint8_t>::run(s.st, img, args...);
    case 1: return F<std::uint16_t>::run(s.st, img, args...);
    case 2: return F<std::uint32_t>::run(s.st, img, args...);
    case 3: return F<float>::run(s.st, img, args...);
    case 4: return F<double>::run(s.st, img, args...);
    default: return QV_ETYPE;
    }
}

template <typename T>
struct cosine_op {
    static int run(qvip8state &st, qvimage *img, qvabort *ab, const std::int32_t *cycles)
    {
        return cosine<T>(ab, st, img, cycles);
    }
};
template <typename T>
struct tiled_op {
    static int run(qvip8state &st, qvimage *img, qvabort *ab, const qvpatternparms *pp, int letter)
    {
        return tiled<T>(ab, st, img, *pp, letter);
    }
};

}  // namespace

QV_EXPORT int qvip8_patterncos(qvabort *ab, qvimage *img, const std::int32_t cycles[2])
{
    QV_ABORT_START(ab);
    if (!img || !cycles) return QV_EARG;
    return by_type<cosine_op>(img, ab, cycles);
}

QV_EXPORT int qvip8_patterns(qvabort *ab, qvimage *img, const qvpatternparms *parms, int letter)
{
    QV_ABORT_START(ab);
    if (!img || !parms) return QV_EARG;
    return by_type<tiled_op>(img, ab, parms, letter);
}
