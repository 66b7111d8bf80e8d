// Geometric transforms by inverse mapping. Rotation and the radial corrections
// share two drivers: a direct one that samples the source's memory with the
// rotation or coordinate-list line kernels (on any layout of its rows: see
// source_for_kernels), and one that gathers source points through block
// transfers for images without direct access to their lines. The
// warps sample through block transfers pixel by pixel; the polynomial warp
// reads a mapped memory source directly (QV_WARP_REFERENCE: the transfers).
#include <climits>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>

#include "qv_geometry.h"
#include "qv_geometry_kernels.h"
#include "qv_lens.h"
#include "qv_linalg.h"
#include "qv_memory.h"
#include "primitives/double_rounding.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"
#include "kernels/rotation_sampling.hpp"
#include "ops/pitched_rows.hpp"
#include "spatial/op_state.hpp"

using namespace qv;
using namespace qv::frame;
using qv::spatial::op_state;

// ---- Radius stitching --------------------------------------------------------------

namespace {

inline float stitch(const float *t, float r)
{
    const float a = t[0], b = t[1], c = t[2];
    if (a <= r && r <= c) return a + (r - a) * (b - a) / (c - a);
    return r;
}

// Sector of (u, v) at radius r: 0 and 3 near the u axis (u > 0, u <= 0),
// 1 and 2 towards positive v, 5 and 4 towards negative v.
inline int sector_of(float u, float v, float r)
{
    const float h = r / 2;
    if (std::fabs(v) < h) return u > 0 ? 0 : 3;
    if (v >= h) return u > 0 ? 1 : 2;
    return u > 0 ? 5 : 4;
}

}  // namespace

QV_EXPORT float pfmath_drsstitch_f(const float *abc, float r) { return abc ? stitch(abc, r) : r; }

QV_EXPORT float pfmath_drsstitcharc_f(const float *abc, float u, float v, float r)
{
    return abc ? stitch(abc + 3 * sector_of(u, v, r), r) : r;
}

namespace {

inline bool sixteen_bits_or_less(const qvimage *img)
{
    const int t = img->data.pixtype & 0xFF;
    return t == QVIM_UINT8 || t == QVIM_UINT16;
}

// The block-transfer paths set up both images for 16-bit values, a request
// under which the set-up compares neither types nor pixies: they check here
// what the direct path's set-up refuses (the line buffer holds the source's
// pixies only).
int check_pair(const qvimage *src, const qvimage *dst)
{
    if (!sixteen_bits_or_less(src) || !sixteen_bits_or_less(dst)) return QV_ETYPE;
    if (src->data.pixtype != dst->data.pixtype || src->data.pixies != dst->data.pixies ||
        used_bits(src) != used_bits(dst))
        return QV_EARG;
    return 0;
}

// ---- The mapping record --------------------------------------------------------------

struct geomap;
using coordmap = void (*)(const geomap &, float *xy, i64 n);
using radialfn = float (*)(const float *k, float r, float tol);

constexpr float kRootTwo = 1.4142135f;
constexpr int kSqrtEntries = 2002;

struct geomap {
    coordmap map = nullptr;
    float cx = 0, cy = 0;
    // Rotation.
    float m1 = 1, m2 = 0, m3 = 0, m4 = -1, xshift = 0, yshift = 0;
    // Radial models.
    float g = 1, rh = 1, rl = 1;
    float k[8] = {};
    float st[18] = {};
    float su = 0, sv = 0, half = 0;  // u = (x - cx) su rh, v = (y - cy) sv rl
    float R = 0;
    radialfn rad = nullptr;
    int kind = 0;      // 0, or the stitch kind 0x10000 / 0x20000
    int segments = 1;  // stitch segments
    const float *sqrtab = nullptr;  // sqrt(i/1000), or its reciprocal for the spheres
    const float *rtab[6] = {};      // radius tables of M + 2 entries
    i64 M = 0;
    i64 symwidth = 0;  // line width for which the half-line maps apply (0: none)
};

// A position outside every source.
constexpr float kOutside = -1.0e30f;

// Corrected radius of r with the stitch triplet of segment t.
inline float radius_in(const geomap &m, float r, int t)
{
    if (m.kind == 0) return m.rad(m.k, r, 1e-9f);
    const float *abc = m.st + 3 * t;
    if (m.kind == 0x10000) return m.rad(m.k, stitch(abc, r), 1e-9f);
    return stitch(abc, m.rad(m.k, r, 1e-9f));
}

// Corrected radius of r at (u, v).
inline float radius_of(const geomap &m, float r, float u, float v)
{
    return radius_in(m, r, m.kind == 0 || m.segments == 1 ? 0 : sector_of(u, v, r));
}

// Linear interpolation in the square-root table by the argument in steps of
// 0.001; beyond the table, computed directly.
inline float table_sqrt(const geomap &m, float a, bool recip)
{
    const float pos = a * 1000.0f;
    if (!(pos >= 0) || pos >= 2000.0f) {
        const float s = std::sqrt(a);
        return recip ? (s == 0 ? 0.0f : 1.0f / s) : s;
    }
    const i64 i = static_cast<i64>(pos);
    const float f = pos - static_cast<float>(i);
    return m.sqrtab[i] + (m.sqrtab[i + 1] - m.sqrtab[i]) * f;
}

inline float table_radius(const geomap &m, float r, float u, float v)
{
    if (!(r <= kRootTwo)) return radius_of(m, r, u, v);
    const float *t = m.rtab[m.segments == 1 ? 0 : sector_of(u, v, r)];
    const float pos = r * static_cast<float>(m.M) / kRootTwo;
    i64 j = static_cast<i64>(pos);
    if (j > m.M) j = m.M;
    const float f = pos - static_cast<float>(j);
    return t[j] + (t[j + 1] - t[j]) * f;
}

template <bool Table>
inline void radial_point(const geomap &m, float *p)
{
    const float u = (p[0] - m.cx) * m.su * m.rh, v = (p[1] - m.cy) * m.sv * m.rl;
    float r, rho;
    if constexpr (Table) {
        r = table_sqrt(m, u * u + v * v, false);
        rho = table_radius(m, r, u, v);
    } else {
        r = std::hypot(u, v);
        rho = radius_of(m, r, u, v);
    }
    if (r == 0) {
        p[0] = m.cx;
        p[1] = m.cy;
        return;
    }
    const float q = rho / r;
    p[0] = m.cx + m.half * u * q;
    p[1] = m.cy + m.half * m.g * v * q;
}

template <bool Table>
void radial_map(const geomap &m, float *xy, i64 n)
{
    for (i64 j = 0; j < n; ++j) radial_point<Table>(m, xy + 2 * j);
}

// The half-line form for a centre midway across an even line: the second half
// mirrors the first (its u is the exact negative of its partner's).
template <bool Table>
void radial_map_sym(const geomap &m, float *xy, i64 n)
{
    if (n != m.symwidth || (n & 1)) {
        radial_map<Table>(m, xy, n);
        return;
    }
    for (i64 j = 0; j < n / 2; ++j) {
        float *p = xy + 2 * j, *q = xy + 2 * (n - 1 - j);
        const float u = (p[0] - m.cx) * m.su * m.rh, v = (p[1] - m.cy) * m.sv * m.rl;
        float r, rho;
        if constexpr (Table) {
            r = table_sqrt(m, u * u + v * v, false);
            rho = table_radius(m, r, u, v);
        } else {
            r = std::hypot(u, v);
            rho = radius_of(m, r, u, v);
        }
        if (r == 0) {
            p[0] = q[0] = m.cx;
            p[1] = q[1] = m.cy;
            continue;
        }
        const float s = rho / r;
        p[0] = m.cx + m.half * u * s;
        p[1] = q[1] = m.cy + m.half * m.g * v * s;
        const float uq = (q[0] - m.cx) * m.su * m.rh;
        q[0] = m.cx + m.half * uq * s;
    }
}

// Spherical projection (sign +1) and its inverse (-1).
template <int Sign, bool Table>
void spherical_map(const geomap &m, float *xy, i64 n)
{
    const float R2 = m.R * m.R;
    for (i64 j = 0; j < n; ++j) {
        float *p = xy + 2 * j;
        const float u = (p[0] - m.cx) * m.su * m.rh, v = (p[1] - m.cy) * m.sv * m.rl;
        const float a = Sign > 0 ? R2 - u * u - v * v : R2 + u * u + v * v;
        if (!(a > 0)) {
            p[0] = p[1] = kOutside;
            continue;
        }
        const float inv = Table ? table_sqrt(m, a, true) : 1.0f / std::sqrt(a);
        p[0] = m.cx + m.half * m.R * u * inv;
        p[1] = m.cy + m.half * m.g * m.R * v * inv;
    }
}

void rotation_map(const geomap &m, float *xy, i64 n)
{
    for (i64 j = 0; j < n; ++j) {
        float *p = xy + 2 * j;
        const float dx = p[0] + m.xshift - m.cx, dy = p[1] + m.yshift - m.cy;
        p[0] = m.cx + m.m1 * dx + m.m2 * dy;
        p[1] = m.cy - (m.m3 * dx + m.m4 * dy);
    }
}

inline void fill_line(float *xy, i64 n, i64 y)
{
    for (i64 j = 0; j < n; ++j) {
        xy[2 * j] = static_cast<float>(j);
        xy[2 * j + 1] = static_cast<float>(y);
    }
}

inline bool has_whole_map(int imapresult)
{
    return imapresult >= 0 && (imapresult & QVIM_MAP_DIRECT) && (imapresult & QVIM_MAP_RUNSON);
}

// ---- Block-transfer driver ----------------------------------------------------------

int run_blocks(qvabort *ab, qvimage *src, qvimage *dst, int mode, const geomap &m)
{
    if (int r = check_pair(src, dst)) return r;
    op_state s;
    const u32 all = all_pixies_of(src);
    int r = s.init(src, nullptr, dst, QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_ANYSIZE | QVIP8_PIXIES, 1, 0x202, all);
    if (r < 0) return r;
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    const i64 W = s.src().width, H = s.src().height, dw = s.dst().width, dh = s.dst().height;
    const i64 p = src->data.pixies;
    const bool bili = (mode & 0xFF) == 'b';
    const i64 b = bili ? 4 : 1;
    i64 L = sio->aeiou(sio, QVIM_Q_BATCH, 0, 0, nullptr);
    if (L < 128) L = 128;
    const i64 cap = 16384 / (2 * b * (p + 6) + 12);
    if (L > cap) L = cap;
    // One block holds a batch's points (three int32 each), the values read
    // (L b p of 16 bits) and a record per destination pixel; the records start
    // at the next multiple of their alignment (L b p odd leaves the values
    // ending half way through a float).
    struct rec { float fx, fy; u32 j; };
    constexpr i64 ra = alignof(rec);
    auto recs_at = [&] { return (12 * L * b + 2 * L * b * p + ra - 1) / ra * ra; };
    block<unsigned char> batch;
    for (;;) {
        if (L >= 1 && batch.allocate(static_cast<size_t>(recs_at() + L * i64{sizeof(rec)}))) break;
        L /= 2;
        if (L <= 3) return QV_ENOMEM;
    }
    unsigned char *pts = batch.get();
    u16 *vals = reinterpret_cast<u16 *>(pts + 12 * L * b);
    rec *recs = reinterpret_cast<rec *>(pts + recs_at());
    block<float> xy(static_cast<size_t>(2 * dw));
    if (!xy) return QV_ENOMEM;
    u16 *line = static_cast<u16 *>(s.st.bufs[0]);
    auto put_point = [&](i64 slot, i64 x, i64 y) {
        const int32_t e[3] = {static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
        std::memcpy(pts + 12 * slot, e, 12);
    };
    for (i64 y = 0; y < dh; ++y) {
        if (abort_check(ab, y, dh) != 0) return ab->f(ab, static_cast<int>(y), static_cast<int>(dh));
        if (int b = sio->bxts(sio, 0, 0x202, all); b < 0) return b;
        fill_line(xy.get(), dw, y);
        m.map(m, xy.get(), dw);
        i64 queued = 0;
        auto flush = [&]() {
            if (queued == 0) return;
            sio->bxta(sio, QVIM_BXT_COORDS, vals, pts, static_cast<u32>(queued * b), QVIM_BXT_READ);
            for (i64 q = 0; q < queued; ++q) {
                u16 *o = line + recs[q].j * p;
                const u16 *v = vals + q * b * p;
                if (!bili) {
                    for (i64 k = 0; k < p; ++k) o[k] = v[k];
                    continue;
                }
                const float fx = recs[q].fx, fy = recs[q].fy;
                for (i64 k = 0; k < p; ++k) {
                    const float tl = v[k], tr = v[p + k], bl = v[2 * p + k], br = v[3 * p + k];
                    const float val = (tl * (1 - fx) + tr * fx) * (1 - fy) + (bl * (1 - fx) + br * fx) * fy + 0.5f;
                    o[k] = static_cast<u16>(static_cast<i64>(val));
                }
            }
            queued = 0;
        };
        for (i64 j = 0; j < dw; ++j) {
            const float fx = xy[static_cast<size_t>(2 * j)], fy = xy[static_cast<size_t>(2 * j + 1)];
            const double x = fx, yy = fy;
            if (!(x >= 0 && x + 0.5 < static_cast<double>(W) && yy >= 0 && yy + 0.5 < static_cast<double>(H))) {
                for (i64 k = 0; k < p; ++k) line[j * p + k] = 0;
            } else if (!bili) {
                put_point(queued, static_cast<i64>(x + 0.5), static_cast<i64>(yy + 0.5));
                recs[queued++] = {0, 0, static_cast<u32>(j)};
            } else {
                const i64 ix = static_cast<i64>(fx), iy = static_cast<i64>(fy);
                const i64 ix1 = ix + 1 < W ? ix + 1 : ix, iy1 = iy + 1 < H ? iy + 1 : iy;
                put_point(4 * queued, ix, iy);
                put_point(4 * queued + 1, ix1, iy);
                put_point(4 * queued + 2, ix, iy1);
                put_point(4 * queued + 3, ix1, iy1);
                recs[queued++] = {fx - static_cast<float>(ix), fy - static_cast<float>(iy), static_cast<u32>(j)};
            }
            if (queued == L) flush();
        }
        flush();
        dio->iorite(dio, 0, line, static_cast<u32>(dw), 0, static_cast<int>(y));
    }
    return 0;
}

// ---- Direct driver -----------------------------------------------------------------

constexpr u32 kDirectFlags = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_PIXIES | QVIP8_WRAP | QVIP8_WHOLE1;

// The source window's first pixel in mapped memory, and the row pitch in elements.
struct mapped_source {
    qvimage *img = nullptr;
    qvimap map{};
    const unsigned char *base = nullptr;
    u32 pitch = 0;
    ~mapped_source()
    {
        if (img) img->imapr(img, &map);
    }
};

// The same for any image of the state whose whole window is mapped.
int map_window(qvip8block &b, mapped_source &ms)
{
    qvimage *io = b.ioimage;
    ms.map = qvimap{};
    const int r = io->imap(io, &ms.map, 0, 0);
    if (r <= 0 || ms.map.count == 0) return QV_ESTATE;
    ms.img = io;
    const qvxywind &w = b.savedwind ? *b.savedwind : b.image->window;
    const i64 imgw = io->extent.se.x - io->extent.nw.x;
    const i64 pix = b.image->facts.pixsize;
    const u64 need = static_cast<u64>((w.se.y - 1) * imgw + w.se.x);
    if (w.se.y <= w.nw.y || ms.map.length < need) return QV_ESTATE;
    ms.base = static_cast<const unsigned char *>(ms.map.address) + (i64{w.nw.y} * imgw + w.nw.x) * pix;
    ms.pitch = static_cast<u32>(imgw * b.image->data.pixies);
    return 0;
}

int map_source(op_state &s, mapped_source &ms) { return map_window(s.src(), ms); }

// The source window in memory for the line kernels, on any layout: the whole
// image's map where its rows run on; the rows in place where they lie at one
// positive pitch of whole elements (rows padded at their ends, at any byte
// address for 8-bit values); otherwise (rows bottom-up, 16-bit rows split at
// odd addresses, records that map one line at a time) a packed copy of the
// window made from the line maps. The kernels' sampling is then the same for
// every layout. ms.map spans the bytes the kernels read (direct_bands keeps a
// destination that shares them off its banded walk).
struct kernel_source {
    mapped_source ms;
    block<unsigned char> copy;
};

// 1: ks holds the source; 0: some line has no direct access (the
// block-transfer path); negative: a failure to return.
int source_for_kernels(op_state &s, kernel_source &ks)
{
    qvip8block &b = s.src();
    if (has_whole_map(b.imapresult)) return map_source(s, ks.ms) < 0 ? QV_ESTATE : 1;
    if (b.imapresult < 0 || !(b.imapresult & QVIM_MAP_DIRECT)) return 0;
    qvimage *io = b.ioimage;
    const qvxywind &w = b.savedwind ? *b.savedwind : b.image->window;
    const i64 pix = b.image->facts.pixsize, esz = b.image->facts.elemsize, P = b.image->data.pixies;
    const i64 sw = b.width, sh = b.height;
    const i64 x0 = w.nw.x - io->window.nw.x, y0 = w.nw.y - io->window.nw.y;
    const i64 iw = io->window.se.x - io->window.nw.x, ih = io->window.se.y - io->window.nw.y;
    if (sw <= 0 || sh <= 0 || esz <= 0 || sw * P >= (i64{1} << 32)) return 0;
    pitched_rows rows;
    if (x0 >= 0 && y0 >= 0 && x0 + sw <= iw && y0 + sh <= ih && rows_at_pitch(io, iw, ih, pix, rows)) {
        const unsigned char *base = rows.row(y0) + x0 * pix;
        if (rows.pitch > 0 && rows.pitch % esz == 0 && rows.pitch / esz < (i64{1} << 32) &&
            elements_whole(base, static_cast<std::uintptr_t>(esz))) {
            ks.ms.base = base;
            ks.ms.pitch = static_cast<u32>(rows.pitch / esz);
            ks.ms.map.address = const_cast<unsigned char *>(base);
            ks.ms.map.length = static_cast<u64>((sh - 1) * rows.pitch + sw * pix);
            ks.ms.map.increment = 1;
            return 1;
        }
    }
    const i64 rowbytes = sw * pix;
    if (!ks.copy.allocate(static_cast<size_t>(rowbytes * sh))) return QV_ENOMEM;
    for (i64 y = 0; y < sh; ++y) {
        qvimap m{};
        const int r = io->imap(io, &m, static_cast<int>(x0), static_cast<int>(y0 + y));
        const bool whole = r > 0 && m.count != 0 && m.length >= static_cast<u64>(sw) && m.increment == pix;
        if (whole) std::memcpy(ks.copy.get() + y * rowbytes, m.address, static_cast<size_t>(rowbytes));
        if (r > 0) io->imapr(io, &m);
        if (!whole) return 0;
    }
    ks.ms.base = ks.copy.get();
    ks.ms.pitch = static_cast<u32>(sw * P);
    ks.ms.map.address = ks.copy.get();
    ks.ms.map.length = static_cast<u64>(rowbytes * sh);
    ks.ms.map.increment = 1;
    return 1;
}

// Walks the destination lines: kernel(line, y) fills one line of width pixels.
template <typename K>
int direct_lines(qvabort *ab, op_state &s, K kernel)
{
    qvimage *dio = s.dst().ioimage;
    const i64 w = s.dst().width, h = s.dst().height, pix = s.dst().image->facts.pixsize;
    mapper dm{dio};
    for (i64 y = 0; y < h; ++y) {
        if (int a = abort_check(ab, y, h)) return a;
        void *mapped = dm.line(static_cast<int>(y), w, pix);
        void *line = mapped ? mapped : s.st.bufs[0];
        kernel(line, y);
        if (!mapped) dio->iorite(dio, QVIM_IO_SCRATCH, line, static_cast<u32>(w), 0, static_cast<int>(y));
        dm.release();
    }
    return 0;
}

// Walks the destination lines as direct_lines does, in groups of eight lines
// (at each abort check the lines before it are done and none after it begun,
// as line by line; 32 lines without an abort callback), each group in bands
// of `band` pixels where its lines lie a pitch apart: fast(run, y, x0, n)
// fills pixels x0 .. x0 + n - 1 of line y at run. A kernel whose samples walk
// a slanted path through the source (a rotation: a line of 4096 crosses some
// two thousand source rows and pages) then finds a band's source rows and
// pages again for each line of the group. Lines not a pitch apart go whole
// through fast; lines whose memory the source's may share (an in-place call,
// whose result follows the order in which the line kernel reads and writes
// each pixel) through plain(line, y).
template <typename Fast, typename Plain>
int direct_bands(qvabort *ab, op_state &s, const mapped_source &ms, i64 band, Fast fast, Plain plain)
{
    qvimage *dio = s.dst().ioimage;
    const i64 w = s.dst().width, h = s.dst().height, pix = s.dst().image->facts.pixsize;
    const auto *slo = static_cast<const unsigned char *>(ms.map.address);
    const auto *shi = slo + ms.map.length * ms.map.increment;
    auto apart = [&](const unsigned char *lo, const unsigned char *hi) { return hi <= slo || lo >= shi; };
    // A memory image with row-order maps: its window lines lie a pitch apart.
    line_pitch lp{};
    const bool pitched = dio->aeiou(dio, query_line_pitch, 0, 0, &lp) == 1 && lp.image == dio;
    mapper dm{dio};
    // Eight lines a group where an abort callback sees the walk (it is asked
    // at every eighth line); with none, 32 (fewer source pages met again:
    // measured 1.06 times as quick as eight on a 30-degree turn of 4096).
    const i64 group = ab && ab->f ? 8 : 32;
    for (i64 y0 = 0; y0 < h; y0 += group) {
        if (int a = abort_check(ab, y0, h)) return a;
        const i64 y1 = y0 + group < h ? y0 + group : h;
        auto *first = static_cast<unsigned char *>(dm.line(static_cast<int>(y0), w, pix));
        if (first && pitched && y0 >= lp.ylo && y1 <= lp.yhi) {
            const i64 pitch = lp.pitch, last = (y1 - 1 - y0) * pitch;
            if (apart(first + (pitch < 0 ? last : 0), first + (pitch < 0 ? 0 : last) + w * pix)) {
                for (i64 x0 = 0; x0 < w; x0 += band)
                    for (i64 y = y0; y < y1; ++y)
                        fast(first + (y - y0) * pitch + x0 * pix, y, x0, x0 + band < w ? band : w - x0);
                dm.release();
                continue;
            }
        }
        for (i64 y = y0; y < y1; ++y) {
            auto *mapped = y == y0 ? first : static_cast<unsigned char *>(dm.line(static_cast<int>(y), w, pix));
            auto *line = mapped ? mapped : static_cast<unsigned char *>(s.st.bufs[0]);
            if (mapped && !apart(mapped, mapped + w * pix)) plain(line, y);
            else fast(line, y, i64{0}, w);
            if (!mapped) dio->iorite(dio, QVIM_IO_SCRATCH, line, static_cast<u32>(w), 0, static_cast<int>(y));
            dm.release();
        }
    }
    return 0;
}

using geotkernel = void (*)(void *, const void *, u32, u32, u32, u32, u32, const float *);

int rungeot(qvabort *ab, qvimage *src, qvimage *dst, int mode, const geomap &m)
{
    {
        op_state s;
        int r = s.init(src, nullptr, dst, kDirectFlags, 1, 0, all_pixies_of(src));
        block<float> xy;
        kernel_source ks;
        const int found = r >= 0 ? source_for_kernels(s, ks) : 0;
        if (found < 0) return found;
        if (found == 1 && xy.allocate(static_cast<size_t>(2 * s.dst().width))) {
            const bool wide = (src->data.pixtype & 0xFF) == QVIM_UINT16, one = src->data.pixies == 1;
            const bool nearest = (mode & 0xFF) == 'n';
            geotkernel k;
            if (nearest) k = wide ? (one ? fn_cast<geotkernel>(npfpix2_geotnear1) : fn_cast<geotkernel>(npfpix2_geotnearK))
                                  : (one ? fn_cast<geotkernel>(npfpix1_geotnear1) : fn_cast<geotkernel>(npfpix1_geotnearK));
            else k = wide ? (one ? fn_cast<geotkernel>(npfpix2_geotbili1) : fn_cast<geotkernel>(npfpix2_geotbiliK))
                          : (one ? fn_cast<geotkernel>(npfpix1_geotbili1) : fn_cast<geotkernel>(npfpix1_geotbiliK));
            const mapped_source &ms = ks.ms;
            const u32 w = static_cast<u32>(s.dst().width), sh = static_cast<u32>(s.src().height);
            const u32 p = static_cast<u32>(src->data.pixies);
            return direct_lines(ab, s, [&](void *line, i64 y) {
                fill_line(xy.get(), w, y);
                m.map(m, xy.get(), w);
                k(line, ms.base, static_cast<u32>(y), w, sh, p, ms.pitch, xy.get());
            });
        }
    }
    return run_blocks(ab, src, dst, mode, m);
}

// ---- Radial model set-up ------------------------------------------------------------

float nop_radius(const float *k, float r, float tol) { return pfmath_pincushionnop_f(k, r, tol); }
float rho3(const float *k, float r, float) { return pfmath_pincushion3rho_f(k, r); }
float rho35(const float *k, float r, float) { return pfmath_pincushion35rho_f(k, r); }
float rho2345(const float *k, float r, float) { return pfmath_pincushion2345rho_f(k, r); }
float rho234567(const float *k, float r, float) { return pfmath_pincushion234567rho_f(k, r); }
float inv3(const float *k, float r, float t) { return pfmath_pincushion3rho1_f(k, r, t); }
float inv35(const float *k, float r, float t) { return pfmath_pincushion35rho1_f(k, r, t); }
float inv2345(const float *k, float r, float t) { return pfmath_pincushion2345rho1_f(k, r, t); }
float inv234567(const float *k, float r, float t) { return pfmath_pincushion234567rho1_f(k, r, t); }

// Which coordinate map a model value asks for.
enum class lens_form { invalid, poly, sphere, sphere_inv, stitch, poly_table, sphere_table, sphere_inv_table, stitch_table };

lens_form form_of(int model)
{
    const i64 m = model < 0 ? -i64{model} : model;
    switch (m) {
    case 3: case 5: case 7: return lens_form::poly;
    case 0x103: case 0x105: case 0x107: return lens_form::poly_table;
    case 0x10003: case 0x10005: case 0x20003: case 0x20005: return lens_form::stitch;
    case 0x10103: case 0x10105: case 0x20103: case 0x20105: return lens_form::stitch_table;
    case 115: return model > 0 ? lens_form::sphere : lens_form::sphere_inv;
    case 0x173: return model > 0 ? lens_form::sphere_table : lens_form::sphere_inv_table;
    default: return lens_form::invalid;
    }
}

}  // namespace

namespace {

#if defined(__x86_64__)
// The nearest rotation sampling of one-pixie 8-bit images in eight lanes, with
// the line kernel's arithmetic: float positions; index (position + 0.5 in
// double) truncated, inside where that lies in (-1, w) (the position in
// (-1.5, w - 0.5), exact in float below 2^22); the pixels fetched one by one.
__attribute__((target("avx2"))) void rotate_nearest_u8(u8 *dst, const u8 *src, u32 y, u32 n, u32 srcw, u32 srch,
                                                       float cx, float cy, float a, float b, float c, float d,
                                                       float xoff, float yoff, u32 pitch)
{
    constexpr u32 R = 64;
    const float dyf = static_cast<float>(y) + yoff - cy;
    const __m256 bdy = _mm256_set1_ps(b * dyf), ddy = _mm256_set1_ps(d * dyf);
    const __m256 vcx = _mm256_set1_ps(cx), vcy = _mm256_set1_ps(cy), va = _mm256_set1_ps(a), vc = _mm256_set1_ps(c);
    const __m256 vxoff = _mm256_set1_ps(xoff), low = _mm256_set1_ps(-1.5f);
    const __m256 fw = _mm256_set1_ps(static_cast<float>(srcw) - 0.5f), fh = _mm256_set1_ps(static_cast<float>(srch) - 0.5f);
    const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256i vpitch = _mm256_set1_epi32(static_cast<int>(pitch));
    alignas(32) i32 off[R], in[R];
    for (u32 s0 = 0; s0 < n; s0 += R) {
        const u32 len = n - s0 < R ? n - s0 : R;
        for (u32 k = 0; k < len; k += 8) {
            const __m256 kf = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(s0 + k)), lane);
            const __m256 dx = _mm256_sub_ps(_mm256_add_ps(kf, vxoff), vcx);
            const __m256 sx = _mm256_add_ps(_mm256_add_ps(vcx, _mm256_mul_ps(va, dx)), bdy);
            const __m256 sy = _mm256_sub_ps(vcy, _mm256_add_ps(_mm256_mul_ps(vc, dx), ddy));
            const __m256 inside = _mm256_and_ps(
                _mm256_and_ps(_mm256_cmp_ps(sx, low, _CMP_GT_OQ), _mm256_cmp_ps(sx, fw, _CMP_LT_OQ)),
                _mm256_and_ps(_mm256_cmp_ps(sy, low, _CMP_GT_OQ), _mm256_cmp_ps(sy, fh, _CMP_LT_OQ)));
            // Outside lanes take position 0 (index 0) before the conversions.
            const __m256 px = _mm256_and_ps(sx, inside), py = _mm256_and_ps(sy, inside);
            const __m256i ix = _mm256_set_m128i(
                _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(px, 1)), half)),
                _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(px)), half)));
            const __m256i iy = _mm256_set_m128i(
                _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(py, 1)), half)),
                _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(py)), half)));
            const __m256i mi = _mm256_castps_si256(inside);
            const __m256i o = _mm256_add_epi32(_mm256_mullo_epi32(iy, vpitch), ix);
            _mm256_store_si256(reinterpret_cast<__m256i *>(off + k), _mm256_and_si256(o, mi));
            _mm256_store_si256(reinterpret_cast<__m256i *>(in + k), mi);
        }
        u8 *o = dst + s0;
        for (u32 k = 0; k < len; ++k) o[k] = static_cast<u8>(src[off[k]] & in[k]);
    }
}

const bool geot_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

}  // namespace

// ---- Rotation -------------------------------------------------------------------------

// Pixels a band of the bilinear rotation's destination holds (direct_bands).
constexpr i64 kRotationBand = 64;

using rotkernel = void (*)(void *, const void *, u32, u32, u32, u32, float, float, float, float, float, float, float,
                           float, u32, u32);

QV_EXPORT int qvip8_geotranrotate2(qvabort *ab, qvimage *src, qvimage *dst, const double centre[2], const void *,
                                   const void *, double angle, double p, double q, double xshift, double yshift,
                                   int mode)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !centre) return QV_EARG;
    op_state s;
    int r = s.init(src, nullptr, dst, kDirectFlags | QVIP8_ANYSIZE, 1, 0, all_pixies_of(src));
    if (r < 0) return r;
    if (p == 0) p = 1;
    if (q == 0) q = 1;
    const qvxywind &sw = s.src().savedwind ? *s.src().savedwind : src->window;
    if ((mode & QVIP8_GEOT_CORNERSHIFT) &&
        (s.src().width != s.dst().width || s.src().height != s.dst().height)) {
        xshift = dst->window.nw.x - sw.nw.x;
        yshift = dst->window.nw.y - sw.nw.y;
    }
    const double th = angle * 0.017453292519943295, sn = std::sin(th), cs = std::cos(th);
    // Real parameters are taken as they are: one that is not finite, or
    // beyond the float range, makes the positions it enters not finite, and
    // those sample 0.
    geomap m;
    m.map = rotation_map;
    m.cx = static_cast<float>(centre[0]);
    m.cy = static_cast<float>(centre[1]);
    m.m1 = static_cast<float>(p * cs / q);
    m.m2 = static_cast<float>(p * sn);
    m.m3 = static_cast<float>(sn / q);
    m.m4 = static_cast<float>(-cs);
    m.xshift = static_cast<float>(xshift);
    m.yshift = static_cast<float>(yshift);
    kernel_source ks;
    if (!(mode & QVIP8_GEOT_BLOCKS)) r = source_for_kernels(s, ks);
    if (r < 0) return r;
    if ((mode & QVIP8_GEOT_BLOCKS) || r == 0) {
        s.release();
        return run_blocks(ab, src, dst, mode & 0xFF, m);
    }
    const bool wide = (src->data.pixtype & 0xFF) == QVIM_UINT16, one = src->data.pixies == 1;
    rotkernel k;
    if ((mode & 0xFF) == 'n') k = wide ? (one ? fn_cast<rotkernel>(npfpix2_rotnear1) : fn_cast<rotkernel>(npfpix2_rotnearK))
                                       : (one ? fn_cast<rotkernel>(npfpix1_rotnear1) : fn_cast<rotkernel>(npfpix1_rotnearK));
    else k = wide ? (one ? fn_cast<rotkernel>(npfpix2_rotbili1) : fn_cast<rotkernel>(npfpix2_rotbiliK))
                  : (one ? fn_cast<rotkernel>(npfpix1_rotbili1) : fn_cast<rotkernel>(npfpix1_rotbiliK));
    const mapped_source &ms = ks.ms;
    const u32 w = static_cast<u32>(s.dst().width), srcw = static_cast<u32>(s.src().width),
              srch = static_cast<u32>(s.src().height), pix = static_cast<u32>(src->data.pixies);
#if defined(__x86_64__)
    // Sources of 1 to 2^22 columns and rows and under 2^31 bytes, lines under
    // 2^24 pixels: positions compare exactly in float, columns count exactly
    // in float and offsets fit 32 bits.
    const bool small = static_cast<i64>(ms.pitch) * srch < (i64{1} << 31) && srcw - 1 < (1u << 22) - 1 &&
                       srch - 1 < (1u << 22) - 1 && w < (1u << 24);
    if (geot_avx2 && small && k == fn_cast<rotkernel>(npfpix1_rotnear1) && !reference_switch(kRotateReference)) {
        return direct_lines(ab, s, [&](void *line, i64 y) {
            rotate_nearest_u8(static_cast<u8 *>(line), ms.base, static_cast<u32>(y), w, srcw, srch, m.cx, m.cy, m.m1,
                              m.m2, m.m3, m.m4, m.xshift, m.yshift, ms.pitch);
        });
    }
    if (qv::rotation::bilinear_u8_available() && k == fn_cast<rotkernel>(npfpix1_rotbili1) &&
        !reference_switch(kRotateReference)) {
        return direct_bands(
            ab, s, ms, kRotationBand,
            [&](unsigned char *run, i64 y, i64 x0, i64 n) {
                qv::rotation::bilinear_u8(run, ms.base, static_cast<u32>(y), static_cast<u32>(x0), static_cast<u32>(n),
                                          srcw, srch, m.cx, m.cy, m.m1, m.m2, m.m3, m.m4, m.xshift, m.yshift, ms.pitch);
            },
            [&](void *line, i64 y) {
                k(line, ms.base, static_cast<u32>(y), w, srcw, srch, m.cx, m.cy, m.m1, m.m2, m.m3, m.m4, m.xshift,
                  m.yshift, pix, ms.pitch);
            });
    }
#endif
    return direct_lines(ab, s, [&](void *line, i64 y) {
        k(line, ms.base, static_cast<u32>(y), w, srcw, srch, m.cx, m.cy, m.m1, m.m2, m.m3, m.m4, m.xshift, m.yshift,
          pix, ms.pitch);
    });
}

QV_EXPORT int qvip8_geotranrotate(qvabort *ab, qvimage *src, qvimage *dst, const int centre[2], int mode, double angle,
                                  double p, double q)
{
    if (!centre) {
        QV_ABORT_START(ab);
        return QV_EARG;
    }
    const double c[2] = {static_cast<double>(centre[0]), static_cast<double>(centre[1])};
    return qvip8_geotranrotate2(ab, src, dst, c, nullptr, nullptr, angle, p, q, 0, 0, mode | QVIP8_GEOT_CORNERSHIFT);
}

// ---- Radial correction ------------------------------------------------------------------

QV_EXPORT int qvip8_geotranpincushion2(qvabort *ab, qvimage *src, qvimage *dst, int model, const double *coef,
                                       const double centre[2], double g, double h, double l, int mode)
{
    QV_ABORT_START(ab);
    if (!src || !dst || !coef || !centre || g == 0 || !all_finite(centre[0], centre[1], g, h, l)) return QV_EARG;
    const lens_form form = form_of(model);
    if (form == lens_form::invalid) return QV_EARG;
    const i64 am = model < 0 ? -i64{model} : model;
    const bool stitched = (am & 0xFF0000) == 0x10000 || (am & 0xFF0000) == 0x20000;
    const i64 B = [&] {
        const i64 iw = src->extent.se.x - src->extent.nw.x, ih = src->extent.se.y - src->extent.nw.y;
        return (iw > ih ? iw : ih) - 1;
    }();
    {
        // Everything the maps use is single precision: each coefficient read
        // (the stitch triplets, then c[3]; c[2..5]; c[2..7]; the sphere
        // radius c[2], whose square is used too), the centre, the aspect and
        // the reciprocals of h, l and g B / 2 must lie in the float range.
        const double *c = stitched ? coef + 18 : coef;
        for (int i = 0; stitched && i < 18; ++i)
            if (!all_float_finite(coef[i])) return QV_EARG;
        int first = 3, last = 3;
        switch (am & 0xFF) {
        case 5: first = 2, last = 5; break;
        case 7: first = 2, last = 7; break;
        case 115: first = 2, last = 2; break;
        default: break;
        }
        for (int i = first; i <= last; ++i)
            if (!all_float_finite(c[i])) return QV_EARG;
        if ((am & 0xFF) == 115 && !all_float_finite(c[2] * c[2])) return QV_EARG;
        if (!all_float_finite(centre[0], centre[1], g, h == 0 ? 0.0 : 1.0 / h, l == 0 ? 0.0 : 1.0 / l,
                                     B > 0 ? 2.0 / (g * static_cast<double>(B)) : 0.0))
            return QV_EARG;
    }
    geomap m;
    m.cx = static_cast<float>(centre[0]);
    m.cy = static_cast<float>(centre[1]);
    m.g = static_cast<float>(g);
    m.rh = h == 0 ? 0.0f : static_cast<float>(1.0 / h);
    m.rl = l == 0 ? 0.0f : static_cast<float>(1.0 / l);
    // Normalisation from the source image's full extent.
    const i64 iw = src->extent.se.x - src->extent.nw.x;
    m.M = B + 1;
    m.half = static_cast<float>(B / 2);
    m.su = B > 0 ? static_cast<float>(2.0 / static_cast<double>(B)) : 0.0f;
    m.sv = B > 0 ? static_cast<float>(2.0 / (g * static_cast<double>(B))) : 0.0f;
    const double *c = coef;
    if (stitched) {
        for (int i = 0; i < 18; ++i) m.st[i] = static_cast<float>(coef[i]);
        c = coef + 18;
        m.kind = static_cast<int>(am & 0xFF0000);
        m.segments = 1;
        for (int sgm = 1; sgm < 6; ++sgm)
            if (std::memcmp(m.st, m.st + 3 * sgm, 3 * sizeof(float)) != 0) m.segments = 6;
    }
    switch (am & 0xFF) {
    case 3: m.k[3] = static_cast<float>(c[3]); break;
    case 5: for (int i = 2; i <= 5; ++i) m.k[i] = static_cast<float>(c[i]); break;
    case 7: for (int i = 2; i <= 7; ++i) m.k[i] = static_cast<float>(c[i]); break;
    case 115:
        m.R = static_cast<float>(c[2]);
        m.k[2] = m.R;
        m.k[4] = m.R * m.R;
        break;
    default: break;
    }
    const bool c24 = c[2] == 0 && c[4] == 0;
    switch (model & 0xFF) {
    case 3: m.rad = rho3; break;
    case 5: m.rad = c24 ? rho35 : rho2345; break;
    case 7: m.rad = rho234567; break;
    case 253: m.rad = inv3; break;
    case 251: m.rad = c24 ? inv35 : inv2345; break;
    case 249: m.rad = inv234567; break;
    default: m.rad = nop_radius; break;
    }
    bool zero = true;
    for (float v : m.k) zero = zero && v == 0;
    if (zero) m.rad = nop_radius;
    // Half-line maps for a centre midway across a full-width, even window.
    const qvxywind &w = src->window;
    const i64 ww = w.se.x - w.nw.x;
    const bool sym = w.nw.x == 0 && ww == iw && (ww & 1) == 0 &&
                     m.cx == static_cast<float>(static_cast<double>(ww) / 2 - 0.5) && m.segments == 1;
    if (sym) m.symwidth = ww;
    // Tables.
    const bool table = (am & 0x100) != 0;
    const bool sphere = form == lens_form::sphere_table || form == lens_form::sphere_inv_table;
    block<float> sq, rt;
    if (table) {
        if (!sq.allocate(kSqrtEntries)) return QV_ENOMEM;
        for (int i = 0; i < kSqrtEntries; ++i) {
            const float s = std::sqrt(static_cast<float>(i) / 1000.0f);
            sq[static_cast<size_t>(i)] = sphere ? (i == 0 ? 0.0f : 1.0f / s) : s;
        }
        m.sqrtab = sq.get();
        if (!sphere) {
            const int tables = m.segments;
            const size_t per = static_cast<size_t>(m.M + 2);
            if (per > SIZE_MAX / 6 || !rt.allocate(per * static_cast<size_t>(tables))) return QV_ENOMEM;
            for (int t = 0; t < tables; ++t) {
                float *tab = rt.get() + per * static_cast<size_t>(t);
                m.rtab[t] = tab;
                for (size_t i = 0; i < per; ++i)
                    tab[i] = radius_in(m, kRootTwo * static_cast<float>(i) / static_cast<float>(m.M), t);
            }
        }
    }
    switch (form) {
    case lens_form::poly: m.map = sym ? radial_map_sym<false> : radial_map<false>; break;
    case lens_form::stitch: m.map = m.segments == 1 && sym ? radial_map_sym<false> : radial_map<false>; break;
    case lens_form::poly_table:
    case lens_form::stitch_table: m.map = m.segments == 1 && sym ? radial_map_sym<true> : radial_map<true>; break;
    case lens_form::sphere: m.map = spherical_map<1, false>; break;
    case lens_form::sphere_inv: m.map = spherical_map<-1, false>; break;
    case lens_form::sphere_table: m.map = spherical_map<1, true>; break;
    case lens_form::sphere_inv_table: m.map = spherical_map<-1, true>; break;
    default: return QV_EARG;
    }
    return rungeot(ab, src, dst, mode, m);
}

QV_EXPORT int qvip8_geotranpincushion(qvabort *ab, qvimage *src, qvimage *dst, int, const double *k,
                                      const double centre[2], double g, int mode)
{
    if (!k) {
        QV_ABORT_START(ab);
        return QV_EARG;
    }
    const double coef[8] = {0, 0, 0, std::fabs(k[0]), 0, 0, 0, 0};
    return qvip8_geotranpincushion2(ab, src, dst, k[0] > 0 ? 3 : -3, coef, centre, g, 1, 1, mode);
}

// ---- Warps ---------------------------------------------------------------------------------

namespace {

// The per-pixel sampler of the warps: reads through the source's block
// transfer at a position in image coordinates.
struct warp_sampler {
    qvimage *sio;
    qvxywind w;  // the source window in image coordinates
    i64 p;
    bool bili;

    void sample(double sx, double sy, u16 *o) const
    {
        for (i64 k = 0; k < p; ++k) o[k] = 0;
        if (!std::isfinite(sx) || !std::isfinite(sy)) return;  // not a position: outside
        u16 v[4 * 4];
        if (!bili) {
            const qvxy at{roundtoint(sx), roundtoint(sy)};
            if (qvimchkxyi(&w, &at) <= 0) return;
            int32_t pt[3] = {at.x - w.nw.x, at.y - w.nw.y, 0};
            sio->bxta(sio, QVIM_BXT_COORDS, v, pt, 1, QVIM_BXT_READ);
            for (i64 k = 0; k < p; ++k) o[k] = v[k];
            return;
        }
        if (!(sx >= w.nw.x && sx < w.se.x && sy >= w.nw.y && sy < w.se.y)) return;
        const i64 ix = static_cast<i64>(sx - w.nw.x), iy = static_cast<i64>(sy - w.nw.y);
        const i64 lastx = w.se.x - w.nw.x - 1, lasty = w.se.y - w.nw.y - 1;
        const i64 ix1 = ix + 1 <= lastx ? ix + 1 : lastx, iy1 = iy + 1 <= lasty ? iy + 1 : lasty;
        int32_t pt[12] = {static_cast<int32_t>(ix), static_cast<int32_t>(iy), 0, static_cast<int32_t>(ix1),
                          static_cast<int32_t>(iy), 0, static_cast<int32_t>(ix), static_cast<int32_t>(iy1), 0,
                          static_cast<int32_t>(ix1), static_cast<int32_t>(iy1), 0};
        sio->bxta(sio, QVIM_BXT_COORDS, v, pt, 4, QVIM_BXT_READ);
        const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
        for (i64 k = 0; k < p; ++k) {
            const double tl = v[k], tr = v[p + k], bl = v[2 * p + k], br = v[3 * p + k];
            o[k] = static_cast<u16>(roundtoint(((1 - fx) * tl + fx * tr) * (1 - fy) + (fx * br + (1 - fx) * bl) * fy));
        }
    }
};

// Set-up shared by the warps; source positions of each destination pixel come
// from pos(X, Y, &sx, &sy) (false: the pixel is 0).
template <typename P>
int warp_walk(qvabort *ab, qvimage *src, qvimage *dst, int mode, P pos)
{
    if (int r = check_pair(src, dst)) return r;
    op_state s;
    const u32 all = all_pixies_of(src);
    int r = s.init(src, nullptr, dst, QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_ANYSIZE | QVIP8_PIXIES, 1, 0x202, all);
    if (r < 0) return r;
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    r = sio->bxts(sio, 0, 0x202, all);
    if (r < 0) return r;
    warp_sampler sm{sio, src->window, src->data.pixies, (mode & 0xFF) == 'b'};
    const qvxywind dw = dst->window;
    const i64 h = dw.se.y - dw.nw.y;
    u16 *line = static_cast<u16 *>(s.st.bufs[0]);
    for (i64 Y = dw.nw.y; Y < dw.se.y; ++Y) {
        if (int a = abort_check(ab, Y - dw.nw.y, h)) return a;
        for (i64 X = dw.nw.x; X < dw.se.x; ++X) {
            u16 *o = line + (X - dw.nw.x) * sm.p;
            double sx, sy;
            if (pos(X, Y, &sx, &sy)) sm.sample(sx, sy, o);
            else for (i64 k = 0; k < sm.p; ++k) o[k] = 0;
        }
        dio->iorite(dio, 0, line, static_cast<u32>(dw.se.x - dw.nw.x), 0, static_cast<int>(Y - dw.nw.y));
    }
    return 0;
}

using qv::floor_of;

// The same sampling straight from a plain memory source (base: the source
// window's first pixel, pitch in elements), positions given a row at a time:
// each pixel takes the values the block transfers give and the same arithmetic.

// Rounding half away from zero of a double holding a float value: |x| + 0.5
// is exact in double for every float below 2^52, and above that x is whole.
inline double round_float_value(double x) { return std::copysign(floor_of(std::fabs(x) + 0.5), x); }

// Rounding half away from zero of a non-negative double (x - floor(x) is exact).
inline double round_positive(double x)
{
    const double f = floor_of(x);
    return f + static_cast<double>(x - f >= 0.5);  // no branch: halves come at random
}

template <typename E, int P>
void warp_sample_row(E *out, const unsigned char *base, i64 pitch, i64 pixies, const qvxywind &w, bool bili,
                     const float *px, const float *py, i64 n)
{
    // The source's elements are read by byte address (its buffer may start at
    // an odd one); offsets count elements.
    auto at = [base](i64 i) { return load_at<E>(base + i * i64{sizeof(E)}); };
    const i64 p = P ? P : pixies;
    const i64 lastx = w.se.x - w.nw.x - 1, lasty = w.se.y - w.nw.y - 1;
    for (i64 j = 0; j < n; ++j) {
        E *o = out + j * p;
        const double sx = px[j], sy = py[j];
        bool in;
        if (!bili) {
            // As roundtoint, then tested in the window. Holding the position to
            // the int32 range first changes nothing: a window lies in its
            // image's extent, which starts at 0, so positions beyond the range
            // (and infinities) are outside either way.
            const double rx = round_float_value(sx), ry = round_float_value(sy);
            in = rx >= w.nw.x && rx < w.se.x && ry >= w.nw.y && ry < w.se.y;  // false for NaN
            if (in) {
                const i64 v = (static_cast<i64>(ry) - w.nw.y) * pitch + (static_cast<i64>(rx) - w.nw.x) * p;
                for (i64 k = 0; k < p; ++k) o[k] = at(v + k);
                continue;
            }
        } else {
            in = sx >= w.nw.x && sx < w.se.x && sy >= w.nw.y && sy < w.se.y;
            if (in) {
                const i64 ix = static_cast<i64>(sx - w.nw.x), iy = static_cast<i64>(sy - w.nw.y);
                const i64 dx = ix + 1 <= lastx ? p : 0, dy = iy + 1 <= lasty ? pitch : 0;
                const i64 v = iy * pitch + ix * p;
                const double fx = sx - floor_of(sx), fy = sy - floor_of(sy);
                for (i64 k = 0; k < p; ++k) {
                    const double tl = at(v + k), tr = at(v + dx + k), bl = at(v + dy + k), br = at(v + dy + dx + k);
                    const double val = ((1 - fx) * tl + fx * tr) * (1 - fy) + (fx * br + (1 - fx) * bl) * fy;
                    o[k] = static_cast<E>(round_positive(val));
                }
                continue;
            }
        }
        for (i64 k = 0; k < p; ++k) o[k] = 0;
    }
}

// The nearest warp in eight lanes, as warp_sample_row gives it. A float
// position x rounds half away from zero to floor(|x| + c) with x's sign, c the
// float just below one half: the same integer as floor(|x| + 0.5) in double
// for every float (checked over all of them; the sum is rounded up to the next
// integer only from a half or above). Compared as floats with the window's
// bounds, which are exact in float while they lie within +-2^24, a rounded
// position is inside exactly where the block transfers' rounding (held to the
// int32 range; NaN and infinities outside) is, and its offset from the window
// is exact; offsets are formed in 32 bits. `lanes_fit` tells where all this
// holds. The pixels are then fetched one by one, outside ones masked to 0.
constexpr i64 kNearestRun = 64;
#if defined(__x86_64__)
const bool geot_lanes = geot_avx2;
#else
constexpr bool geot_lanes = false;
#endif

inline bool lanes_fit(const qvxywind &w, i64 pitch, i64 p)
{
    constexpr i64 lim = i64{1} << 24;
    auto within = [&](i64 v) { return v >= -lim && v <= lim; };
    const i64 last = (i64{w.se.y} - w.nw.y - 1) * pitch + (i64{w.se.x} - w.nw.x) * p;
    return within(w.nw.x) && within(w.se.x) && within(w.nw.y) && within(w.se.y) && pitch <= INT32_MAX &&
           last <= INT32_MAX;
}

// An affine row's terms as the per-pixel polynomial forms them: x = ((0 + c0)
// + c1 X) + c2 (1 Y), the same for y.
struct affine_terms {
    float cx[3], cy[3];
};

#if defined(__x86_64__)
struct nearest_lanes {
    __m256 x0, x1, y0, y1;
    __m128i pitch, p;
};

__attribute__((target("avx2"))) inline nearest_lanes lanes_for(const qvxywind &w, i32 pitch, i32 p)
{
    return nearest_lanes{_mm256_set1_ps(static_cast<float>(w.nw.x)), _mm256_set1_ps(static_cast<float>(w.se.x)),
                         _mm256_set1_ps(static_cast<float>(w.nw.y)), _mm256_set1_ps(static_cast<float>(w.se.y)),
                         _mm_set1_epi32(pitch), _mm_set1_epi32(p)};
}

__attribute__((target("avx2"), always_inline)) inline __m256 round_half_away(__m256 v)
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 a = _mm256_andnot_ps(sign, v);
    const __m256 r = _mm256_round_ps(_mm256_add_ps(a, _mm256_set1_ps(0x1.fffffep-2f)),
                                     _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm256_or_ps(r, _mm256_and_ps(v, sign));
}

// Offsets (0 outside) and masks of eight positions.
__attribute__((target("avx2"), always_inline)) inline void offsets8(__m256 x, __m256 y, const nearest_lanes &l, i32 *off,
                                                                     i32 *in)
{
    const __m256 rx = round_half_away(x), ry = round_half_away(y);
    const __m256 inside =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(rx, l.x0, _CMP_GE_OQ), _mm256_cmp_ps(rx, l.x1, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(ry, l.y0, _CMP_GE_OQ), _mm256_cmp_ps(ry, l.y1, _CMP_LT_OQ)));
    const __m256i ix = _mm256_cvttps_epi32(_mm256_and_ps(_mm256_sub_ps(rx, l.x0), inside));
    const __m256i iy = _mm256_cvttps_epi32(_mm256_and_ps(_mm256_sub_ps(ry, l.y0), inside));
    const __m256i o = _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_broadcastsi128_si256(l.pitch)),
                                       _mm256_mullo_epi32(ix, _mm256_broadcastsi128_si256(l.p)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(off), o);
    _mm256_store_si256(reinterpret_cast<__m256i *>(in), _mm256_castps_si256(inside));
}

// From positions (px and py readable to m rounded up to eight).
__attribute__((target("avx2"))) void nearest_offsets(const float *px, const float *py, i64 m, const nearest_lanes &l,
                                                     i32 *off, i32 *in)
{
    for (i64 k = 0; k < m; k += 8) offsets8(_mm256_loadu_ps(px + k), _mm256_loadu_ps(py + k), l, off + k, in + k);
}

// From the affine terms, for m pixels of row Y from column X on.
__attribute__((target("avx2"))) void affine_offsets(const affine_terms &t, i64 Y, i64 X, i64 m,
                                                    const nearest_lanes &l, i32 *off, i32 *in)
{
    const float fy = static_cast<float>(Y), one = 1.0f;
    const __m256 bx = _mm256_set1_ps(0.0f + t.cx[0] * one), by = _mm256_set1_ps(0.0f + t.cy[0] * one);
    const __m256 ax = _mm256_set1_ps(t.cx[1]), ay = _mm256_set1_ps(t.cy[1]);
    const __m256 ex = _mm256_set1_ps(t.cx[2] * (one * fy)), ey = _mm256_set1_ps(t.cy[2] * (one * fy));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (i64 k = 0; k < m; k += 8) {
        const __m256 fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(static_cast<i32>(X + k)), lane));
        const __m256 x = _mm256_add_ps(_mm256_add_ps(bx, _mm256_mul_ps(ax, fx)), ex);
        const __m256 y = _mm256_add_ps(_mm256_add_ps(by, _mm256_mul_ps(ay, fx)), ey);
        offsets8(x, y, l, off + k, in + k);
    }
}
#endif

// The pixels at the offsets, 0 where outside.
template <typename E, int P>
inline void fetch_nearest(E *o, const unsigned char *base, i64 pixies, const i32 *off, const i32 *in, i64 len)
{
    const i64 p = P ? P : pixies;
    auto at = [base](i64 i) { return load_at<E>(base + i * i64{sizeof(E)}); };
    if (P == 1) {
        for (i64 k = 0; k < len; ++k) o[k] = static_cast<E>(at(off[k]) & in[k]);
    } else {
        for (i64 k = 0; k < len; ++k)
            for (i64 c = 0; c < p; ++c) o[k * p + c] = static_cast<E>(at(off[k] + c) & in[k]);
    }
}

// Where to take a tile's source positions from: the affine terms, or the
// caller's row function.
template <typename E, int P, typename R>
void nearest_tile(E *out, const unsigned char *base, i64 pitch, i64 pixies, const qvxywind &w, bool lanes,
                  const affine_terms *aff, R &row, i64 Y, i64 X0, i64 j0, i64 m, float *px, float *py)
{
#if defined(__x86_64__)
    if (lanes) {
        const i64 p = P ? P : pixies;
        const nearest_lanes l = lanes_for(w, static_cast<i32>(pitch), static_cast<i32>(p));
        alignas(32) i32 off[kNearestRun], in[kNearestRun];
        for (i64 s0 = 0; s0 < m; s0 += kNearestRun) {
            const i64 len = m - s0 < kNearestRun ? m - s0 : kNearestRun;
            if (aff) affine_offsets(*aff, Y, X0 + j0 + s0, len, l, off, in);
            else {
                row(Y, j0 + s0, len, px, py);
                nearest_offsets(px, py, len, l, off, in);
            }
            fetch_nearest<E, P>(out + s0 * p, base, p, off, in, len);
        }
        return;
    }
#endif
    (void)lanes;
    (void)aff;
    (void)X0;
    row(Y, j0, m, px, py);
    warp_sample_row<E, P>(out, base, pitch, pixies, w, false, px, py, m);
}

// Nearest sampling a band of destination rows at a time, in tiles of
// kTileColumns columns by the band's rows: the source positions of a tile lie
// close together, so its source rows stay in the caches and their pages in the
// translation buffers (a whole destination row, crossing the source at a
// slant, reads a cache line and a page from each of hundreds of source rows).
// Taken where the destination's window rows lie in its whole map apart from
// the source's (sampling rows ahead of those written changes nothing then);
// each band is stored row by row in order after it is sampled, with the abort
// check of each row before it, as the row-at-a-time walk does. `taken` false
// where it does not apply (or its buffers are refused: the row walk then runs).
constexpr i64 kBandRows = 32, kTileColumns = 32;

template <typename R>
int warp_nearest_bands(qvabort *ab, op_state &s, const mapped_source &ms, const qvxywind &sw, const qvxywind &dw,
                       bool wide, i64 p, const affine_terms *aff, R &row, bool &taken)
{
    taken = false;
    const i64 n = s.dst().width, h = s.dst().height, es = wide ? 2 : 1, rowbytes = n * p * es;
    if (!has_whole_map(s.dst().imapresult)) return 0;
    mapped_source md;
    if (map_window(s.dst(), md) < 0) return 0;
    const pitched_rows srows{const_cast<unsigned char *>(ms.base), i64{ms.pitch} * es, i64{sw.se.y} - sw.nw.y,
                             (i64{sw.se.x} - sw.nw.x) * p * es};
    const pitched_rows drows{const_cast<unsigned char *>(md.base), i64{md.pitch} * es, h, rowbytes};
    if (!rows_apart(drows, srows)) return 0;
    const i64 band = h < kBandRows ? h : kBandRows, tile = n < kTileColumns ? n : kTileColumns;
    // Positions padded to whole groups of eight (the pad stays 0).
    const i64 room = (kNearestRun > tile ? kNearestRun : tile) + 8;
    block<float> positions(static_cast<size_t>(2 * room), true);
    block<unsigned char> buf(static_cast<size_t>(band * rowbytes));
    if (!positions || !buf) return 0;
    float *px = positions.get(), *py = px + room;
    taken = true;
    const bool lanes = geot_lanes && lanes_fit(sw, ms.pitch, p);
    const i64 y0 = dw.nw.y, x0 = dw.nw.x;
    for (i64 b0 = 0; b0 < h; b0 += band) {
        const i64 rows = h - b0 < band ? h - b0 : band;
        for (i64 j0 = 0; j0 < n; j0 += tile) {
            const i64 m = n - j0 < tile ? n - j0 : tile;
            for (i64 r = 0; r < rows; ++r) {
                unsigned char *o = buf.get() + r * rowbytes + j0 * p * es;
                u16 *wo = reinterpret_cast<u16 *>(o);
                const i64 Y = y0 + b0 + r;
                if (wide && p == 1) nearest_tile<u16, 1>(wo, ms.base, ms.pitch, p, sw, lanes, aff, row, Y, x0, j0, m, px, py);
                else if (wide) nearest_tile<u16, 0>(wo, ms.base, ms.pitch, p, sw, lanes, aff, row, Y, x0, j0, m, px, py);
                else if (p == 1) nearest_tile<u8, 1>(o, ms.base, ms.pitch, p, sw, lanes, aff, row, Y, x0, j0, m, px, py);
                else nearest_tile<u8, 0>(o, ms.base, ms.pitch, p, sw, lanes, aff, row, Y, x0, j0, m, px, py);
            }
        }
        for (i64 r = 0; r < rows; ++r) {
            if (int a = abort_check(ab, b0 + r, h)) return a;
            std::memcpy(drows.row(b0 + r), buf.get() + r * rowbytes, static_cast<size_t>(rowbytes));
        }
    }
    return 0;
}

// The warps' quicker driver: for a source whose whole window is mapped in
// memory, row(Y, j0, m, px, py) gives the source positions in float of m
// destination pixels of row Y from window column j0 on, and the pixels are
// sampled straight from memory. `taken` false where the source does not allow
// it (the caller then walks through block transfers); otherwise the answer is
// the call's, an abort's answer included.
template <typename R>
int warp_direct(qvabort *ab, qvimage *src, qvimage *dst, int mode, R row, bool &taken,
                const affine_terms *aff = nullptr)
{
    taken = false;
    if (int r = check_pair(src, dst)) {
        taken = true;
        return r;
    }
    // An image that is its own source goes through the transfers: the set-up
    // below widens the source window to the whole image for direct access,
    // which would be the destination's window too.
    if (src == dst) return 0;
    // The windows as the caller set them.
    const qvxywind sw = src->window, dw = dst->window;
    op_state s;
    int r = s.init(src, nullptr, dst, kDirectFlags | QVIP8_ANYSIZE, 1, 0, all_pixies_of(src));
    if (r < 0) {
        taken = r == QV_ENOMEM;
        return taken ? r : 0;
    }
    if (!has_whole_map(s.src().imapresult)) return 0;
    mapped_source ms;
    if (map_source(s, ms) < 0) return 0;
    const i64 n = s.dst().width, p = src->data.pixies;
    if (n != i64{dw.se.x} - dw.nw.x || s.dst().height != i64{dw.se.y} - dw.nw.y) return 0;
    const bool wide = (src->data.pixtype & 0xFF) == QVIM_UINT16, bili = (mode & 0xFF) == 'b';
    if (!bili) {
        r = warp_nearest_bands(ab, s, ms, sw, dw, wide, p, aff, row, taken);
        if (taken) return r;
    }
    const i64 rowbytes = n * p * (wide ? 2 : 1);
    // Positions (padded to whole groups of eight for the lanes; the pad stays
    // 0), then the row sampled whole before it is stored: the source may be
    // the destination.
    const i64 room = n + 8;
    block<float> pos(static_cast<size_t>(2 * room + (rowbytes + 3) / 4), true);
    taken = true;
    if (!pos) return QV_ENOMEM;
    float *px = pos.get(), *py = px + room;
    void *out = py + room;
    const bool lanes = !bili && geot_lanes && lanes_fit(sw, ms.pitch, p);
    return direct_lines(ab, s, [&](void *line, i64 y) {
        const i64 Y = dw.nw.y + y;
        u16 *wout = static_cast<u16 *>(out);
        u8 *bout = static_cast<u8 *>(out);
        if (!bili) {
            if (wide && p == 1) nearest_tile<u16, 1>(wout, ms.base, ms.pitch, p, sw, lanes, aff, row, Y, dw.nw.x, 0, n, px, py);
            else if (wide) nearest_tile<u16, 0>(wout, ms.base, ms.pitch, p, sw, lanes, aff, row, Y, dw.nw.x, 0, n, px, py);
            else if (p == 1) nearest_tile<u8, 1>(bout, ms.base, ms.pitch, p, sw, lanes, aff, row, Y, dw.nw.x, 0, n, px, py);
            else nearest_tile<u8, 0>(bout, ms.base, ms.pitch, p, sw, lanes, aff, row, Y, dw.nw.x, 0, n, px, py);
        } else {
            row(Y, 0, n, px, py);
            if (wide && p == 1) warp_sample_row<u16, 1>(wout, ms.base, ms.pitch, p, sw, true, px, py, n);
            else if (wide) warp_sample_row<u16, 0>(wout, ms.base, ms.pitch, p, sw, true, px, py, n);
            else if (p == 1) warp_sample_row<u8, 1>(bout, ms.base, ms.pitch, p, sw, true, px, py, n);
            else warp_sample_row<u8, 0>(bout, ms.base, ms.pitch, p, sw, true, px, py, n);
        }
        std::memcpy(line, out, static_cast<size_t>(rowbytes));
    });
}

// 1-based float matrices and vectors of the numerics, released on scope exit.
struct fmatrix {
    float **m = nullptr;
    int rows = 0, cols = 0;
    fmatrix(int r, int c) : m(pfnumb_matrixmalloc(r, c)), rows(r), cols(c) {}
    ~fmatrix() { if (m) pfnumb_matrixfree(m, rows, cols); }
    fmatrix(const fmatrix &) = delete;
    fmatrix &operator=(const fmatrix &) = delete;
};
struct fvector {
    float *v = nullptr;
    int n = 0;
    explicit fvector(int k) : v(pfnumb_vectormalloc(k)), n(k) {}
    ~fvector() { if (v) pfnumb_vectorfree(v, n); }
    fvector(const fvector &) = delete;
    fvector &operator=(const fvector &) = delete;
};

constexpr int kTerms = 36;

// The 36 monomials 1, x, y, x^2, xy, y^2, ... up to degree 7, falling powers of x.
template <typename R>
void monomials(R x, R y, R *out)
{
    int t = 0;
    for (int d = 0; d <= 7; ++d)
        for (int e = d; e >= 0; --e) {
            R v = 1;
            for (int i = 0; i < e; ++i) v *= x;
            for (int i = 0; i < d - e; ++i) v *= y;
            out[t++] = v;
        }
}

}  // namespace

QV_EXPORT int qvip8_geotranwarp(qvabort *ab, qvimage *src, qvimage *dst, int n, const int *srcpts, const int *dstpts,
                                int mode)
{
    QV_ABORT_START(ab);
    if (n < 4 || !src || !dst || !srcpts || !dstpts) return QV_EARG;
    if (src->data.pixies > 4) return QV_EPIXIES;
    fmatrix a(4, 4);
    fvector bx(4), by(4), vv(4);
    block<int> indx(5);
    if (!a.m || !bx.v || !by.v || !vv.v || !indx) return QV_ENOMEM;
    int chosen[4] = {-1, -1, -1, -1};
    bool solved = false;
    float cxv[4] = {}, cyv[4] = {};
    auto pos = [&](i64 X, i64 Y, double *sx, double *sy) {
        // The nearest control point in each quadrant (ties: the earlier point).
        int pick[4] = {-1, -1, -1, -1};
        for (int q = 0; q < 4; ++q) {
            // Squared distances of int32 points reach 2^65: held in 128 bits.
            unsigned __int128 best = 0;
            for (int i = 0; i < n; ++i) {
                const i64 x = dstpts[2 * i], y = dstpts[2 * i + 1];
                bool in;
                switch (q) {
                case 0: in = x <= X && y <= Y; break;
                case 1: in = x >= X && y >= Y; break;
                case 2: in = x >= X && y <= Y; break;
                default: in = x <= X && y >= Y; break;
                }
                if (!in) continue;
                bool used = false;
                for (int k = 0; k < q; ++k) used = used || pick[k] == i;
                if (used) continue;
                const u64 ax = static_cast<u64>(x > X ? x - X : X - x), ay = static_cast<u64>(y > Y ? y - Y : Y - y);
                const unsigned __int128 d = static_cast<unsigned __int128>(ax) * ax + static_cast<unsigned __int128>(ay) * ay;
                if (pick[q] < 0 || d < best) {
                    pick[q] = i;
                    best = d;
                }
            }
            if (pick[q] < 0) return false;
        }
        if (std::memcmp(pick, chosen, sizeof pick) != 0) {
            std::memcpy(chosen, pick, sizeof pick);
            for (int r = 0; r < 4; ++r) {
                const float x = static_cast<float>(dstpts[2 * pick[r]]), y = static_cast<float>(dstpts[2 * pick[r] + 1]);
                a.m[r + 1][1] = x;
                a.m[r + 1][2] = y;
                a.m[r + 1][3] = x * y;
                a.m[r + 1][4] = 1;
                bx.v[r + 1] = static_cast<float>(srcpts[2 * pick[r]]);
                by.v[r + 1] = static_cast<float>(srcpts[2 * pick[r] + 1]);
            }
            int d;
            solved = pfnumb_ludcmp(a.m, 4, indx.get(), &d, vv.v) > 0;
            if (solved) {
                pfnumb_lubksb(a.m, 4, indx.get(), bx.v);
                pfnumb_lubksb(a.m, 4, indx.get(), by.v);
                for (int i = 0; i < 4; ++i) {
                    cxv[i] = bx.v[i + 1];
                    cyv[i] = by.v[i + 1];
                }
            }
        }
        if (!solved) return false;
        const float fx = static_cast<float>(X), fy = static_cast<float>(Y);
        *sx = cxv[0] * fx + cxv[1] * fy + cxv[2] * fx * fy + cxv[3];
        *sy = cyv[0] * fx + cyv[1] * fy + cyv[2] * fx * fy + cyv[3];
        return true;
    };
    return warp_walk(ab, src, dst, mode, pos);
}

QV_EXPORT int qvip8_geotranwarp2(qvabort *ab, qvimage *src, qvimage *dst, int n, const double *srcpts,
                                 const double *dstpts, int mode, int order)
{
    QV_ABORT_START(ab);
    if (n < 4 || order < 0 || !src || !dst || !srcpts || !dstpts) return QV_EARG;
    if (!all_finite_n(srcpts, 2 * static_cast<size_t>(n)) || !all_finite_n(dstpts, 2 * static_cast<size_t>(n)))
        return QV_EARG;
    if (src->data.pixies > 4) return QV_EPIXIES;
    int T;
    if (order > 0) {
        const i64 o = order > 8 ? 8 : order;
        T = static_cast<int>(o * (o + 1) / 2);
        if (T > kTerms) T = kTerms;
    } else {
        const int lim = n < kTerms ? n : kTerms;
        T = 1;
        for (int d = 1; (d + 1) * (d + 2) / 2 <= lim; ++d) T = (d + 1) * (d + 2) / 2;
    }
    // More terms than points leave the fit underdetermined.
    if (T > n) return QV_EARG;
    fvector rx(n), ry(n), w(kTerms), ax(kTerms), ay(kTerms);
    fmatrix u(n, kTerms), v(kTerms, kTerms);
    if (!rx.v || !ry.v || !w.v || !ax.v || !ay.v || !u.m || !v.m) return QV_ENOMEM;
    for (int i = 0; i < n; ++i) {
        double mono[kTerms];
        monomials<double>(dstpts[2 * i], dstpts[2 * i + 1], mono);
        // The fit runs in single precision: the source points and the powers
        // of the destination points that it uses must lie in the float range.
        if (!all_float_finite(srcpts[2 * i], srcpts[2 * i + 1])) return QV_EARG;
        for (int t = 0; t < T; ++t)
            if (!all_float_finite(mono[t])) return QV_EARG;
        for (int t = 0; t < kTerms; ++t) u.m[i + 1][t + 1] = t < T ? static_cast<float>(mono[t]) : 0.0f;
        rx.v[i + 1] = static_cast<float>(srcpts[2 * i]);
        ry.v[i + 1] = static_cast<float>(srcpts[2 * i + 1]);
    }
    int r = pfnumb_svdcmp(u.m, n, T, w.v, v.m);
    if (r < 0) return r == QV_ENOMEM ? QV_ENOMEM : QV_ESINGULAR;
    for (int t = 0; t <= kTerms; ++t) ax.v[t] = ay.v[t] = 0;
    if (pfnumb_svbksb(u.m, w.v, v.m, n, T, rx.v, ax.v) < 0 || pfnumb_svbksb(u.m, w.v, v.m, n, T, ry.v, ay.v) < 0)
        return QV_ENOMEM;
    // Points so far apart that the fit's sums overflow leave no polynomial.
    if (!all_finite_n(ax.v + 1, static_cast<size_t>(T)) || !all_finite_n(ay.v + 1, static_cast<size_t>(T)))
        return QV_EARG;
    // A destination window of no columns leaves nothing to sample and no
    // powers to form: the plain walk gives the call's answer for it.
    if (!reference_switch(kWarpReference) && dst->window.se.x > dst->window.nw.x) {
        // Only the T terms in use, each power formed and summed in the order of
        // the per-pixel rule below, a row at a time: the same float values.
        const float *cx = ax.v + 1, *cy = ay.v + 1;
        // Powers of the destination x by column, formed once: x^e = ((1 x) x) ...
        int maxe = 0;
        for (int d = 0, t = 0; d <= 7 && t < T; ++d)
            for (int e = d; e >= 0 && t < T; --e, ++t) maxe = e > maxe ? e : maxe;
        const i64 n = dst->window.se.x - dst->window.nw.x;
        block<float> powers(static_cast<size_t>((maxe + 2) * n));
        if (!powers) return QV_ENOMEM;
        float *tmp = powers.get() + (maxe + 1) * n;
        for (i64 j = 0; j < n; ++j) {
            const float fx = static_cast<float>(dst->window.nw.x + j);
            float v = 1;
            powers[static_cast<size_t>(j)] = v;
            for (int e = 1; e <= maxe; ++e) powers[static_cast<size_t>(e * n + j)] = v *= fx;
        }
        // The affine map's nearest samples take their positions in lanes too.
        const affine_terms affine{{cx[0], cx[1], cx[2]}, {cy[0], cy[1], cy[2]}};
        bool taken;
        r = warp_direct(ab, src, dst, mode, [&](i64 Y, i64 j0, i64 m, float *px, float *py) {
            const float fy = static_cast<float>(Y);
            for (i64 j = 0; j < m; ++j) px[j] = py[j] = 0;
            int t = 0;
            for (int d = 0; d <= 7 && t < T; ++d)
                for (int e = d; e >= 0 && t < T; --e, ++t) {
                    const float a = cx[t], b = cy[t];
                    const float *v = powers.get() + e * n + j0;
                    if (d > e) {
                        for (i64 j = 0; j < m; ++j) tmp[j] = v[j] * fy;
                        for (int i = 1; i < d - e; ++i)
                            for (i64 j = 0; j < m; ++j) tmp[j] *= fy;
                        v = tmp;
                    }
                    for (i64 j = 0; j < m; ++j) {
                        px[j] += a * v[j];
                        py[j] += b * v[j];
                    }
                }
        }, taken, T == 3 ? &affine : nullptr);
        if (taken) return r;
    }
    auto pos = [&](i64 X, i64 Y, double *sx, double *sy) {
        float mono[kTerms];
        monomials<float>(static_cast<float>(X), static_cast<float>(Y), mono);
        float x = 0, y = 0;
        for (int t = 0; t < T; ++t) {
            x += ax.v[t + 1] * mono[t];
            y += ay.v[t + 1] * mono[t];
        }
        *sx = x;
        *sy = y;
        return true;
    };
    return warp_walk(ab, src, dst, mode, pos);
}
