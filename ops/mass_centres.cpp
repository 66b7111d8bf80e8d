// Centres of mass of image windows (nonzero pixels, weighted by value or by
// its eighth power) and radial mass profiles, through the line frame.
#include "primitives/target_clones.hpp"
#include <cmath>

#include "qv_calibration.h"
#include "qv_measure.h"
#include "qv_sum_kernels.h"
#include "ops/frame.hpp"
#include "primitives/finite_values.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

using K = qvip8pointfunc;

inline u32 pixel_type(const qvimage *img) { return static_cast<u32>(img->data.pixtype) & 0xFFu; }

// ---------------------------------------------------------------- nonzero-pixel centre

struct bin_sums {
    u64 count = 0, xsum = 0, ysum = 0;
    i32 nwx = 0, nwy = 0;
};

template <typename T>
void bin_line(const T *line, u64 n, i32 x, i32 y, bin_sums *s)
{
    // Window x of element i is x - nwx + i; the per-line sums of flags and
    // indices vectorise, the offsets are added once per line.
    u64 cnt = 0, idx = 0;
    for (u64 i = 0; i < n; ++i) {
        const u64 nz = line[i] != 0;
        cnt += nz;
        idx += nz * i;
    }
    const u64 wx = static_cast<u64>(static_cast<i64>(x) - s->nwx);
    const u64 wy = static_cast<u64>(static_cast<i64>(y) - s->nwy);
    s->count += cnt;
    s->xsum += idx + cnt * wx;
    s->ysum += cnt * wy;
}

// ---------------------------------------------------------------- weighted centres

struct mass_sums {
    void (*kernel)(const void *, u64, u32, double *);
    double mass = 0, xm = 0, ym = 0;
    i32 nwx = 0, nwy = 0;
};

void mass_line(const void *line, u64 n, i32 x, i32 y, mass_sums *s)
{
    double out[2];
    s->kernel(line, n, static_cast<u32>(x - s->nwx), out);
    s->mass += out[0];
    s->xm += out[1];
    s->ym += out[0] * static_cast<double>(y - s->nwy);
}

// Exact mass pair of a uint8 or uint16 line: blocks short enough for 32-bit
// lanes (the weighted sum of a block stays below 2^32), each block's sums
// then widened and placed at the block's position in double. The 32-bit
// lanes let the loop vectorise where 64-bit or double sums would not.
template <typename T>
__attribute__((always_inline)) inline void mass_blocks(const T *line, u64 n, u32 x0, double *out)
{
    constexpr u64 block = sizeof(T) == 1 ? 4096 : 256;
    double s0 = 0, s1 = 0;
    for (u64 b = 0; b < n; b += block) {
        const u64 m = n - b < block ? n - b : block;
        const T *p = line + b;
        u32 s = 0, w = 0;
        for (u32 i = 0; i < static_cast<u32>(m); ++i) {
            s += p[i];
            w += static_cast<u32>(p[i]) * i;
        }
        s0 += static_cast<double>(s);
        s1 += static_cast<double>(w) + static_cast<double>(s) * (static_cast<double>(x0) + static_cast<double>(b));
    }
    out[0] = s0;
    out[1] = s1;
}

QV_AVX2_CLONES void mass_blocks8(const u8 *line, u64 n, u32 x0, double *out)
{
    mass_blocks(line, n, x0, out);
}
QV_AVX2_CLONES void mass_blocks16(const u16 *line, u64 n, u32 x0, double *out)
{
    mass_blocks(line, n, x0, out);
}

template <typename F>
void (*mass_kernel(F f))(const void *, u64, u32, double *)
{
    return fn_cast<void (*)(const void *, u64, u32, double *)>(f);
}

int mass_walk(qvabort *ab, qvimage *image, mass_sums &s, u32 flags, int dtype, double *mass, double *xc, double *yc)
{
    s.nwx = image->window.nw.x;
    s.nwy = image->window.nw.y;
    int r = qvip8_1byn(ab, image, nullptr, fn_cast<K>(mass_line), fn_cast<K>(mass_line), &s, flags, dtype, 1, 0, 0);
    // Stored whatever the status: an abort leaves partial sums, reported all the same.
    if (mass) *mass = s.mass;
    if (xc) *xc = s.mass != 0 ? s.xm / s.mass : 0.0;
    if (yc) *yc = s.mass != 0 ? s.ym / s.mass : 0.0;
    return r;
}

// ---------------------------------------------------------------- radial mass

struct radial_plain {
    double cx, cy, xs, ys;
    double *bins;
    size_t nbins;
    double limit;  // nbins as double: an index is formed only below it
};

template <typename T>
void radial_line(const T *line, u64 n, i32 x, i32 y, radial_plain *p)
{
    const double dy = (static_cast<double>(y) - p->cy) * p->ys;
    const double dy2 = dy * dy;
    double px = static_cast<double>(x);
    for (u64 i = 0; i < n; ++i, px += 1.0) {
        const double dx = (px - p->cx) * p->xs;
        const double t = std::sqrt(dx * dx + dy2) + 0.5;
        // The comparison rejects NaN as well; the conversion then always fits.
        if (t >= 0.0 && t < p->limit) p->bins[static_cast<size_t>(t)] += static_cast<double>(line[i]);
    }
}

struct radial_mapped {
    double hc[2];
    double scale;
    double *bins;
    double limit;
    qvzimap vmap;
    qvxyhvmap cmap;
    void *vdata, *cdata;
};

template <typename T>
void radial_mapped_line(const T *line, u64 n, i32 x, i32 y, radial_mapped *p)
{
    for (u64 i = 0; i < n; ++i) {
        const double xy[2] = {static_cast<double>(x) + static_cast<double>(i), static_cast<double>(y)};
        double hv[2];
        p->cmap(p->cdata, xy, hv);
        const double dx = hv[0] - p->hc[0], dy = hv[1] - p->hc[1];
        const double t = std::sqrt(dx * dx + dy * dy) * p->scale + 0.5;
        if (t >= 0.0 && t < p->limit)
            p->bins[static_cast<size_t>(t)] += p->vmap(p->vdata, xy, static_cast<double>(line[i]));
    }
}

// Kernel of the five element types for a template kernel family.
template <template <typename> class F>
K by_type(u32 type)
{
    switch (type) {
    case QVIM_UINT8: return F<u8>::get();
    case QVIM_UINT16: return F<u16>::get();
    case QVIM_UINT32: return F<u32>::get();
    case QVIM_FLOAT: return F<float>::get();
    case QVIM_DOUBLE: return F<double>::get();
    default: return nullptr;
    }
}
template <typename T> struct radial_k { static K get() { return fn_cast<K>(&radial_line<T>); } };
template <typename T> struct radial_mk { static K get() { return fn_cast<K>(&radial_mapped_line<T>); } };

constexpr u32 five_types = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_FLOAT | QVIP8_DOUBLE;

}  // namespace

QV_EXPORT int qvip8_masscenterbin(qvabort *ab, qvimage *image, uint64_t *count, uint64_t *xsum, uint64_t *ysum)
{
    QV_ABORT_START(ab);
    if (!image) return QV_EARG;
    const u32 type = pixel_type(image);
    if (type != QVIM_UINT8 && type != QVIM_UINT16) return QV_ETYPE;
    bin_sums s;
    s.nwx = image->window.nw.x;
    s.nwy = image->window.nw.y;
    K k = type == QVIM_UINT8 ? fn_cast<K>(&bin_line<u8>) : fn_cast<K>(&bin_line<u16>);
    int r = qvip8_1byn(ab, image, nullptr, k, k, &s, QVIP8_UINT8 | QVIP8_UINT16, 0, 1, 0, 0);
    if (count) *count = s.count;
    if (xsum) *xsum = s.xsum;
    if (ysum) *ysum = s.ysum;
    return r;
}

QV_EXPORT int qvip8_masscenter(qvabort *ab, qvimage *image, double *mass, double *xcentre, double *ycentre)
{
    QV_ABORT_START(ab);
    if (!image) return QV_EARG;
    mass_sums s;
    switch (pixel_type(image)) {
    // Integer lines summed exactly in blocks (as exact as the 128-bit kernel,
    // and vectorised); the wider types through the double kernels.
    case QVIM_UINT8: s.kernel = mass_kernel(&mass_blocks8); break;
    case QVIM_UINT16: s.kernel = mass_kernel(&mass_blocks16); break;
    case QVIM_UINT32: s.kernel = mass_kernel(npfpix4_summassd); break;
    case QVIM_FLOAT: s.kernel = mass_kernel(npfpixf_summassd); break;
    case QVIM_DOUBLE: s.kernel = mass_kernel(npfpixd_summassd); break;
    default: return QV_ETYPE;
    }
    return mass_walk(ab, image, s, five_types, 0, mass, xcentre, ycentre);
}

QV_EXPORT int qvip8_masscenterpow(qvabort *ab, qvimage *image, double *mass, double *xcentre, double *ycentre,
                                  double power)
{
    QV_ABORT_START(ab);
    if (!image || !(power == 8.0)) return QV_EARG;
    mass_sums s;
    s.kernel = mass_kernel(npfpixd_summassd8);
    return mass_walk(ab, image, s, five_types, QVIM_DOUBLE, mass, xcentre, ycentre);
}

QV_EXPORT int qvip8_radialmass(qvabort *ab, qvimage *image, const qvxy *centre, double *bins, size_t nbins,
                               double xscale, double yscale)
{
    QV_ABORT_START(ab);
    if (!image || !centre || !bins || !all_finite(xscale, yscale)) return QV_EARG;
    K k = by_type<radial_k>(pixel_type(image));
    if (!k) return QV_ETYPE;
    radial_plain p{static_cast<double>(centre->x), static_cast<double>(centre->y), xscale, yscale, bins, nbins,
                   static_cast<double>(nbins)};
    return qvip8_1byn(ab, image, nullptr, k, k, &p, five_types, 0, 1, 0, 0);
}

QV_EXPORT int qvip8_radialmassf(qvabort *ab, qvimage *image, const double centre[2], double *bins, size_t nbins,
                                double scale, qvzimap valuemap, qvxyhvmap coordmap, void *valuedata,
                                void *coorddata)
{
    QV_ABORT_START(ab);
    if (!image || !centre || !bins || !all_finite(scale, centre[0], centre[1])) return QV_EARG;
    K k = by_type<radial_mk>(pixel_type(image));
    if (!k) return QV_ETYPE;
    radial_mapped p{};
    // Distances scale by the magnitude, as in the plain form, where each
    // scale multiplies a coordinate difference before it is squared.
    p.scale = std::fabs(scale);
    p.bins = bins;
    p.limit = static_cast<double>(nbins);
    p.vmap = valuemap ? valuemap : qvip_xxmapzinull;
    p.cmap = coordmap ? coordmap : qvip_xxmapxyhvnull;
    p.vdata = valuedata;
    p.cdata = coorddata;
    p.cmap(p.cdata, centre, p.hc);
    if (!all_finite(p.hc[0], p.hc[1])) return QV_EARG;
    return qvip8_1byn(ab, image, nullptr, k, k, &p, five_types, 0, 1, 0, 0);
}
