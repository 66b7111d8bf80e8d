// Boundary following: a Moore-neighbour walk around the set of pixels that
// pass a test, from a seed on its upper boundary, recorded as a chain-code
// path. Two readers feed the same walk: block transfers of the eight
// neighbours (any image) and direct reads from mapped memory (images whose
// lines follow one another in memory).
#include <climits>

#include "ops/frame.hpp"
#include "qv_find_kernels.h"
#include "qv_region_grow.h"
#include "regions/region_internal.hpp"

using namespace qv::region;

namespace {

// Directions clockwise on the screen from the upper left.
constexpr int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// Numbers run 0 upper left, 1 up, 2 upper right, 3 right, 4 lower right, 5 down, 6 lower left, 7
// left, so the opposite of d is (d + 4) & 7. The readers and the walk all rely on this order.
constexpr int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

template <typename T>
bool passes(int idx, T v, u32 value)
{
    const u32 x = v;
    switch (idx) {
    case QV_FINDIX_GE: return x >= value;
    case QV_FINDIX_LT: return x < value;
    case QV_FINDIX_GT: return x > value;
    case QV_FINDIX_LE: return x <= value;
    case QV_FINDIX_EQ: return x == value;
    // Every index without a case of its own lands here as "not equal", so the entry point has to
    // refuse the map tests before a walk starts.
    default: return x != value;
    }
}

// Per-pixel tester: the first direction from start, clockwise, whose value
// passes; the border form skips neighbours outside the image. -1 for none.
template <typename T, int Idx, bool Border>
int follow_test(const T values[8], const u8 outside[8], u32 value, int start)
{
    for (int i = 0; i < 8; ++i) {
        const int d = (start + i) & 7;
        // Border is a template constant, so the inner form never looks at outside.
        if (Border && outside[d]) continue;
        if (passes<T>(Idx, values[d], value)) return d;
    }
    return -1;
}

using tester_u8 = int (*)(const u8 *, const u8 *, u32, int);
using tester_u16 = int (*)(const std::uint16_t *, const u8 *, u32, int);

// Turns the run-time test into a function pointer once per walk, so the choice is not made again
// at each pixel.
template <typename T, bool Border>
auto tester_for(int idx) -> int (*)(const T *, const u8 *, u32, int)
{
    switch (idx) {
    case QV_FINDIX_GE: return follow_test<T, QV_FINDIX_GE, Border>;
    case QV_FINDIX_LT: return follow_test<T, QV_FINDIX_LT, Border>;
    case QV_FINDIX_GT: return follow_test<T, QV_FINDIX_GT, Border>;
    case QV_FINDIX_LE: return follow_test<T, QV_FINDIX_LE, Border>;
    case QV_FINDIX_EQ: return follow_test<T, QV_FINDIX_EQ, Border>;
    default: return follow_test<T, QV_FINDIX_NE, Border>;
    }
}

// General reader: the eight neighbours through block transfers.
template <typename T>
struct bxt_reader {
    qvimage *img;
    int idx;
    u32 value;
    i32 w, h;
    int (*inner)(const T *, const u8 *, u32, int);
    int (*border)(const T *, const u8 *, u32, int);
    // Makes no bounds check: the caller must give window coordinates inside the image.
    bool at(i32 x, i32 y)
    {
        T v[1] = {};
        int32_t p[3] = {x, y, 0};
        img->bxta(img, QVIM_BXT_COORDS, v, p, 1, QVIM_BXT_READ);
        return passes<T>(idx, v[0], value);
    }
    int next(i32 x, i32 y, int start)
    {
        T v[8] = {};
        u8 out[8] = {};
        int32_t pts[24];
        // Only a pixel on the outermost ring can have neighbours outside. Elsewhere out stays all
        // zero and the inner tester may ignore it.
        const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        if (edge) {
            // A corner direction belongs to two edges, so the marks overlap. At (0, 0) directions
            // 0, 1, 2, 6 and 7 are marked, which leaves 3, 4 and 5.
            if (y == 0) out[0] = out[1] = out[2] = 1;
            if (y == h - 1) out[4] = out[5] = out[6] = 1;
            if (x == 0) out[6] = out[7] = out[0] = 1;
            if (x == w - 1) out[2] = out[3] = out[4] = 1;
        }
        // An outside neighbour is replaced by the centre pixel, so the transfer is never asked for
        // a point beyond the image. The value read there is not used, as the border tester skips
        // marked directions.
        for (int d = 0; d < 8; ++d) {
            pts[3 * d] = out[d] ? x : x + kDx[d];
            pts[3 * d + 1] = out[d] ? y : y + kDy[d];
            pts[3 * d + 2] = 0;
        }
        img->bxta(img, QVIM_BXT_COORDS, v, pts, 8, QVIM_BXT_READ);
        return edge ? border(v, out, value, start) : inner(v, out, value, start);
    }
};

// Fast reader: neighbours straight from memory, unrolled away from the border.
template <typename T, int Idx>
struct mem_reader {
    // Pixel (0, 0), with lines exactly w pixels apart and no padding. The memory belongs to the
    // map and must outlive the walk.
    const T *px;
    u32 value;
    i32 w, h;
    bool at(i32 x, i32 y) const { return passes<T>(Idx, px[i64{y} * w + x], value); }
    int next(i32 x, i32 y, int start) const
    {
        // Strictly inside, all eight neighbours exist and no bounds check is needed. With w = 10,
        // pixel (3, 2) is element 23 and its neighbours from direction 0 on are 12, 13, 14, 24,
        // 34, 33, 32 and 22.
        if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
            const T *c = px + i64{y} * w + x;
            const i64 W = w;
            // Listed in the order of kDx and kDy, since the index found is returned as the
            // direction.
            const bool p[8] = {passes<T>(Idx, c[-W - 1], value), passes<T>(Idx, c[-W], value),
                               passes<T>(Idx, c[-W + 1], value), passes<T>(Idx, c[1], value),
                               passes<T>(Idx, c[W + 1], value),  passes<T>(Idx, c[W], value),
                               passes<T>(Idx, c[W - 1], value),  passes<T>(Idx, c[-1], value)};
            for (int i = 0; i < 8; ++i) {
                const int d = (start + i) & 7;
                if (p[d]) return d;
            }
            return -1;
        }
        for (int i = 0; i < 8; ++i) {
            const int d = (start + i) & 7;
            const i64 nx = i64{x} + kDx[d], ny = i64{y} + kDy[d];
            // Tested before the read, because at would otherwise reach a pixel of another line or
            // memory outside the image.
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            if (at(static_cast<i32>(nx), static_cast<i32>(ny))) return d;
        }
        return -1;
    }
};

// Positive, so that it cannot be confused with closed (0) or with a negative status.
constexpr int kIsolated = 1;
struct walk_result {
    int status;      // 0 closed, kIsolated, or a negative status
    int answer = 0;  // nonzero: the abort answer that stopped the walk
};

// The walk: from the seed with start direction 0, to the first passing
// neighbour clockwise, the next start being the neighbour after the pixel
// just left. It ends back at the seed when the next step would repeat the
// first one, so outlines through cut points are followed whole.
template <typename Reader>
walk_result walk(qvabort *ab, Reader &rd, const qvxy seed, i64 w, i64 h, qvimregion **path)
{
    // Walk in window coordinates; the path holds image coordinates.
    const i32 ox = (*path)->shape.path.end.x - seed.x, oy = (*path)->shape.path.end.y - seed.y;
    // The path was created at the seed in image coordinates, so its end less the window seed gives
    // the constant shift added to each step.
    i32 x = seed.x, y = seed.y;
    int first = -1, start = 0;
    // A step is fixed by its pixel and direction, and there are at most 8 * w * h such pairs, so a
    // longer walk is going round without closing. A 4 x 3 image allows 96 steps.
    const i64 limit = 8 * w * h;
    for (i64 steps = 0;; ++steps) {
        if ((static_cast<i64>((*path)->shape.path.N) & 1023) == 0 && ab && ab->f && ab->f(ab, 0, 0) != 0)
            return walk_result{0, ab->f(ab, 0, 0)};
        const int d = rd.next(x, y, start);
        // No passing neighbour at the first step means a lone pixel. Later the pixel just left
        // should still pass, so finding none means the pixels no longer answer as before.
        if (d < 0) return walk_result{steps == 0 ? kIsolated : QV_ESTATE};
        // Checked before the step is recorded, so the closing step is not stored twice. For two
        // pixels side by side the walk goes right (3), then left (7), starts again at 4, finds 3
        // once more and stops with two steps.
        if (steps > 0 && x == seed.x && y == seed.y && d == first) return walk_result{0};
        if (steps >= limit) return walk_result{QV_ESTATE};
        if (first < 0) first = d;
        x += kDx[d];
        y += kDy[d];
        const int32_t to[2] = {x + ox, y + oy};
        // The path is handed over by address, so it is reached through *path again each time round
        // and no pointer into it is kept.
        const int r = qvirp_pathextend1(path, to);
        if (r < 0) return walk_result{r};
        // The pixel just left lies at d + 4, and the next one clockwise at d + 5. After a step
        // right (3) it lies at 7, and the search starts at 0.
        start = (d + 5) & 7;
    }
}

template <typename T>
walk_result fast_walk(qvabort *ab, const T *px, int idx, u32 value, const qvxy seed, i32 w, i32 h,
                      qvimregion **path, bool *seedpass, bool *seedinterior)
{
    // The generic lambda is compiled once for each reader type, which makes the test a constant
    // inside the whole walk.
    auto run = [&](auto rd) {
        *seedpass = rd.at(seed.x, seed.y);
        *seedinterior = false;
        // A search from direction 0 needs a failing neighbour just before it: either the left one
        // fails, or the three above all do. A seed with both the left and an upper neighbour
        // passing gives neither and is refused.
        if (*seedpass && seed.x > 0 && seed.y > 0 && rd.at(seed.x - 1, seed.y)) {
            for (int dx = -1; dx <= 1; ++dx) {
                const i32 nx = seed.x + dx;
                if (nx >= 0 && nx < w && rd.at(nx, seed.y - 1)) *seedinterior = true;
            }
        }
        if (*seedinterior) return walk_result{QV_EARG};
        // A failing seed beside a passing pixel is refused, so a walk that takes any step starts
        // on a passing pixel.
        if (!*seedpass && rd.next(seed.x, seed.y, 0) >= 0) return walk_result{QV_ESTATE};
        return walk(ab, rd, seed, w, h, path);
    };
    switch (idx) {
    case QV_FINDIX_GE: return run(mem_reader<T, QV_FINDIX_GE>{px, value, w, h});
    case QV_FINDIX_LT: return run(mem_reader<T, QV_FINDIX_LT>{px, value, w, h});
    case QV_FINDIX_GT: return run(mem_reader<T, QV_FINDIX_GT>{px, value, w, h});
    case QV_FINDIX_LE: return run(mem_reader<T, QV_FINDIX_LE>{px, value, w, h});
    case QV_FINDIX_EQ: return run(mem_reader<T, QV_FINDIX_EQ>{px, value, w, h});
    default: return run(mem_reader<T, QV_FINDIX_NE>{px, value, w, h});
    }
}

template <typename T>
walk_result general_walk(qvabort *ab, qvimage *img, int idx, u32 value, const qvxy seed, i32 w, i32 h,
                         qvimregion **path)
{
    bxt_reader<T> rd{img, idx, value, w, h, tester_for<T, false>(idx), tester_for<T, true>(idx)};
    const bool pass = rd.at(seed.x, seed.y);
    // The same seed rule as in fast_walk, read through block transfers.
    if (pass && seed.x > 0 && seed.y > 0 && rd.at(seed.x - 1, seed.y)) {
        for (int dx = -1; dx <= 1; ++dx) {
            const i32 nx = seed.x + dx;
            if (nx >= 0 && nx < w && rd.at(nx, seed.y - 1)) return walk_result{QV_EARG};
        }
    }
    if (!pass && rd.next(seed.x, seed.y, 0) >= 0) return walk_result{QV_ESTATE};
    return walk(ab, rd, seed, w, h, path);
}

bool whole_image(const qvimage *img)
{
    const qvxywind &w = img->window, &e = img->extent;
    return w.nw.x == e.nw.x && w.nw.y == e.nw.y && w.se.x == e.se.x && w.se.y == e.se.y;
}

}  // namespace

// Takes the seed in image coordinates. *out must be null on entry and is set only on success, when
// the caller gets the region. Returns 0, a negative status, or the nonzero abort answer.
QV_EXPORT int qvirp8_followregionv(qvabort *ab, qvimage *img, void *, const qvxy *seed, int32_t cond, uint32_t value,
                                   int32_t, qvimregion **out)
{
    QV_ABORT_START(ab);
    if (!out || *out || !img || !whole_image(img) || !seed || qvimchkxyi(&img->window, seed) <= 0) return QV_EARG;
    const int idx = qvip8mapcond(cond, 0);
    // The map tests have no case in passes and would be taken for "not equal".
    if (idx < 0 || idx == QV_FINDIX_MAP1 || idx == QV_FINDIX_MAP0) return QV_EARG;
    qvip8state st;
    int r = qvip8init(&st, img, nullptr, nullptr, QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_WRAP | QVIP8_WHOLE1, 0, 0, 1);
    if (r < 0) return r;
    qvimage *io = st.block[0].ioimage;
    const i32 w = st.block[0].width, h = st.block[0].height;
    // With the window's corner at (100, 50), seed (103, 52) becomes (3, 2).
    const qvxy at{seed->x - img->window.nw.x, seed->y - img->window.nw.y};
    const bool wide = (io->data.pixtype & 0xFF) == QVIM_UINT16;
    qvimregion *path = nullptr;
    const int32_t sxy[2] = {seed->x, seed->y};
    r = qvirp_pathcreate(&path, sxy);
    if (r < 0) {
        qvip8initr(&st);
        return r;
    }
    walk_result res{0};
    const int ims = st.block[0].imapresult;
    // The sign is tested first because a negative number can have both bits set too: -1 & 0x9 is
    // 0x9.
    if (ims >= 0 && (ims & 0x9) == 0x9) {
        qvimap map{};
        if (io->imap(io, &map, 0, 0) <= 0 || !map.address) {
            // Failures here only set the status, so that the set-up and the path are released in
            // one place below.
            res.status = QV_ESTATE;
        } else {
            bool pass = false, interior = false;
            res = wide ? fast_walk(ab, static_cast<const std::uint16_t *>(map.address), idx, value, at, w, h, &path,
                                   &pass, &interior)
                       : fast_walk(ab, static_cast<const u8 *>(map.address), idx, value, at, w, h, &path, &pass,
                                   &interior);
            // Unmapped only after the walk, which reads straight from map.address.
            io->imapr(io, &map);
        }
    } else if (io->bxts(io, 0, io->data.pixtype & 0xFF, 1) < 0) {
        res.status = QV_EARG;
    } else {
        res = wide ? general_walk<std::uint16_t>(ab, io, idx, value, at, w, h, &path)
                   : general_walk<u8>(ab, io, idx, value, at, w, h, &path);
    }
    qvip8initr(&st);
    // An abort answer takes precedence over a status, and in both cases the partial path is freed.
    if (res.answer != 0 || res.status < 0) {
        qvirp_regionfree(&path);
        return res.answer != 0 ? res.answer : res.status;
    }
    // A lone pixel has no steps to record, so the path is replaced by a scan list of one run, one
    // pixel long, at the seed.
    if (res.status == kIsolated) {
        qvirp_regionfree(&path);
        path = static_cast<qvimregion *>(qvmallocz(QVIMREG_MINSIZE));
        if (!path) return QV_ENOMEM;
        path->regiontype = QVIMREGSCANLIST;
        path->allocsize = QVIMREG_MINSIZE;
        path->shape.scanlist.N = 1;
        runs(path)[0] = qvimregscan{seed->x, seed->y, 1};
    }
    // The region carries the record of the caller's image, not that of the reading image io.
    std::memcpy(&path->image, img, sizeof *img);
    *out = path;
    return 0;
}
