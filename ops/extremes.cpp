// Extremes of a window with their first position and multiplicity, pixel
// search along rows, columns or in raster order, and the CRC signature of a
// window's pixel bytes.
#include "primitives/target_clones.hpp"
#include <cstring>

#include "qv_crc.h"
#include "qv_find_kernels.h"
#include "qv_measure.h"
#include "ops/frame.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

using K = qvip8pointfunc;

inline u32 pixel_type(const qvimage *img) { return static_cast<u32>(img->data.pixtype) & 0xFFu; }

// ---------------------------------------------------------------- extremes

struct extreme {
    // Position of the first pixel holding value, in the coordinates extreme_line is called with;
    // count is how many pixels seen so far equal value.
    i32 x = 0, y = 0;
    u32 value = 0;
    u64 count = 0;
    // True until a non-empty line has been scanned, so it also tells find_extreme whether any
    // pixel was examined.
    bool first = true;
};

// The extreme of a line and how often the value cur occurs in it, in one
// pass over 32-byte vectors: lane maxima (minima), and equality counts kept
// in element-wide signed lanes for as many steps as cannot overflow them.
template <typename T> struct lanes;
// A step lowers a lane by at most 1, so 127 steps reach -127 at worst, which int8_t still holds.
template <> struct lanes<u8> { typedef int8_t S; static constexpr u64 steps = 127; };
template <> struct lanes<u16> { typedef int16_t S; static constexpr u64 steps = 32767; };

// Needs n >= 1 because p[0] is read at once. *same counts cur, not the returned extreme, so it is
// useful to the caller only when the two are equal.
template <typename T, bool Max>
__attribute__((always_inline)) inline T scan_line(const T *p, u64 n, T cur, u64 *same)
{
    typedef T vec __attribute__((vector_size(32)));
    typedef typename lanes<T>::S svec __attribute__((vector_size(32)));
    constexpr u64 L = 32 / sizeof(T);
    T best = p[0];
    u64 count = 0, i = 0;
    if (n >= L) {
        vec b, c;
        for (u64 l = 0; l < L; ++l) {
            b[l] = p[0];
            c[l] = cur;
        }
        while (i + L <= n) {
            // The counters restart for each block. With 5000 u8 elements there are 156 whole
            // vectors, taken as blocks of 127 and 29, and the last 8 elements fall to the scalar
            // loop.
            svec acc = {};
            const u64 room = (n - i) / L, steps = room < lanes<T>::steps ? room : lanes<T>::steps;
            for (u64 k = 0; k < steps; ++k, i += L) {
                vec x;
                // Copying lets p have any alignment; a direct vector load would require 32 bytes.
                std::memcpy(&x, p + i, sizeof x);
                b = Max ? (x > b ? x : b) : (x < b ? x : b);
                acc += (svec)(x == c);  // -1 where equal
            }
            for (u64 l = 0; l < L; ++l) count += static_cast<u64>(-static_cast<i64>(acc[l]));
        }
        for (u64 l = 0; l < L; ++l) best = Max ? (b[l] > best ? b[l] : best) : (b[l] < best ? b[l] : best);
    }
    for (; i < n; ++i) {
        const T v = p[i];
        best = Max ? (v > best ? v : best) : (v < best ? v : best);
        count += v == cur;
    }
    *same = count;
    return best;
}

#define QV_SCAN_LINE(NAME, T, MAX)                                                                             \
    QV_AVX2_CLONES T NAME(const T *p, u64 n, T cur, u64 *same)             \
    {                                                                                                          \
        return scan_line<T, MAX>(p, n, cur, same);                                                             \
    }
QV_SCAN_LINE(scan_min8, u8, false)
QV_SCAN_LINE(scan_max8, u8, true)
QV_SCAN_LINE(scan_min16, u16, false)
QV_SCAN_LINE(scan_max16, u16, true)
#undef QV_SCAN_LINE

template <typename T, bool Max>
T scan(const T *p, u64 n, T cur, u64 *same)
{
    if constexpr (sizeof(T) == 1) return Max ? scan_max8(p, n, cur, same) : scan_min8(p, n, cur, same);
    else return Max ? scan_max16(p, n, cur, same) : scan_min16(p, n, cur, same);
}

// The line's extreme against the current one: equal adds the line's count,
// beyond replaces it with the line's first position and its own count.
template <typename T, bool Max>
void extreme_line(const T *line, u64 n, i32 x, i32 y, extreme *e)
{
    // An empty line leaves first set, so it does not count as an examined pixel.
    if (n == 0) return;
    // Seeding with line[0] and a count of 0 lets the scan below count that value itself, so
    // nothing is counted twice.
    if (e->first) {
        e->first = false;
        e->x = x;
        e->y = y;
        e->value = line[0];
        e->count = 0;
    }
    const T cur = static_cast<T>(e->value);
    u64 same = 0;
    const T best = scan<T, Max>(line, n, cur, &same);
    // A tie keeps the earlier position. This also covers a first line whose extreme is line[0].
    if (best == cur) {
        e->count += same;
        return;
    }
    if (Max ? best < cur : best > cur) return;
    u64 first = 0;
    while (line[first] != best) ++first;
    u64 c = 0;
    for (u64 i = first; i < n; ++i) c += line[i] == best;
    e->value = best;
    e->count = c;
    e->x = x + static_cast<i32>(first);
    e->y = y;
}

template <bool Max>
int find_extreme(qvabort *ab, qvimage *image, qvxy *xy, int *value, int *count)
{
    QV_ABORT_START(ab);
    if (!image) return QV_EARG;
    const u32 type = pixel_type(image);
    K k;
    // The same kernel is passed for both kernel arguments of the walk, as it only reads the line
    // and updates e.
    if (type == QVIM_UINT8) k = fn_cast<K>(&extreme_line<u8, Max>);
    else if (type == QVIM_UINT16) k = fn_cast<K>(&extreme_line<u16, Max>);
    else return QV_ETYPE;
    extreme e;
    // The frame's own status is not passed on: a refused window examined no
    // pixel and reports 0.
    qvip8_1byn(ab, image, nullptr, k, k, &e, type, 0, 1, 0, 0);
    if (e.first) e = extreme{};
    if (xy) *xy = qvxy{e.x, e.y};
    if (value) *value = static_cast<int>(e.value);
    if (count) *count = static_cast<int>(e.count);
    return e.first ? 0 : 1;
}

// ---------------------------------------------------------------- search

using mapfind = int (*)(const void *, ptrdiff_t, size_t, uint32_t, const uint8_t *);

// Releases the state on every way out of search once set-up has succeeded, including the returns
// inside its loop.
struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

// Returns 1 with *xy at the match, 0 with *xy past the end, or an abort answer or error. The pixel
// at *xy itself is not tested, so passing a match back in continues with the next one.
int search(qvabort *ab, qvimage *image, qvxy *xy, int cond, u32 value, const uint8_t *map, int dir)
{
    QV_ABORT_START(ab);
    if (!image || !xy) return QV_EARG;
    if (!map) {
        // Without a map the map conditions have nothing to test.
        int idx = qvip8mapcond(cond, 0);
        if (idx == QV_FINDIX_MAP1 || idx == QV_FINDIX_MAP0) return QV_EARG;
    }
    qvip8findfunc up, dn;
    int r = qvip8selectfindfunc(static_cast<int>(pixel_type(image)), cond, 0, &up, &dn);
    if (r < 0) return r;
    const bool col = dir == QV_FIND_DOWN || dir == QV_FIND_UP;
    const int step = (dir == QV_FIND_LEFT || dir == QV_FIND_UP) ? -1 : 1;
    qvip8state st;
    r = qvip8init(&st, image, nullptr, nullptr, (QVIP8_UINT8 | QVIP8_UINT16) | (col ? QVIP8_COLUMNS1 : 0u), 1, 0, 1);
    if (r < 0) return r;
    released guard{&st};
    qvimage *io = st.block[0].ioimage;
    const i64 width = st.block[0].width, height = st.block[0].height;
    const i64 es = io->facts.elemsize;
    // L is the length of a scanned line and C the number of such lines; s and c are the positions
    // along and across.
    const i64 L = col ? height : width, C = col ? width : height;
    const i32 nwx = image->window.nw.x, nwy = image->window.nw.y;
    // Converts image coordinates to window coordinates, in 64 bits so that neither the subtraction
    // nor the step below can overflow.
    i64 wx = static_cast<i64>(xy->x) - nwx, wy = static_cast<i64>(xy->y) - nwy;
    i64 s = col ? wy : wx, c = col ? wx : wy;
    auto store = [&] {
        const i64 px = col ? c : s, py = col ? s : c;
        xy->x = static_cast<i32>(px + nwx);
        xy->y = static_cast<i32>(py + nwy);
    };
    qvip8findfunc kern = step > 0 ? up : dn;
    mapper rows{io};
    s += step;
    for (;;) {
        if (c < 0 || c >= C) break;
        // s has already been stepped, so on an abort *xy receives the position that was about to
        // be examined.
        if (ab && ab->f && (s & 7) == 0) {
            if (int a = ab->f(ab, static_cast<int>(s), static_cast<int>(L))) {
                store();
                return a;
            }
        }
        // s may lie outside the line, as when a raster search starts from a row's last pixel; the
        // row is then skipped and the search moves to the next.
        if (s >= 0 && s < L) {
            // Pixels left including s: with L = 10 and s = 3, 7 going forward and 4 going
            // backward.
            const i64 count = step > 0 ? L - s : s + 1;
            const unsigned char *line;
            if (col) {
                io->ioread(io, 0, st.bufs[0], static_cast<u32>(height), static_cast<int>(c), 0);
                line = static_cast<const unsigned char *>(st.bufs[0]);
            } else if (void *m = rows.line(static_cast<int>(c), width, es)) {
                line = static_cast<const unsigned char *>(m);
            } else {
                io->ioread(io, 0, st.bufs[0], static_cast<u32>(width), 0, static_cast<int>(c));
                line = static_cast<const unsigned char *>(st.bufs[0]);
            }
            const void *at = line + s * es;
            // With a map, the selected kernel is called through the signature that takes the map
            // as a fifth argument.
            const i64 k = map ? fn_cast<mapfind>(kern)(at, es, static_cast<size_t>(count), value, map)
                              : kern(at, es, static_cast<size_t>(count), value);
            // Must follow the kernel call, which reads the mapped line; it does nothing when the
            // line came from the buffer.
            rows.release();
            if (k >= 0 && k < count) {
                // k is a distance in the search direction: from s = 7 going backward, k = 2 gives
                // 5.
                s += k * step;
                store();
                return 1;
            }
        }
        if (dir == QV_FIND_RASTER) {
            ++c;
            s = 0;
            if (c < C) continue;
        }
        break;
    }
    // No match: a raster search ends at the window's width and height, the others one pixel beyond
    // the line's end they were heading for, with the cross position unchanged.
    if (dir == QV_FIND_RASTER) {
        s = L;
        c = C;
    } else {
        s = step < 0 ? -1 : L;
    }
    store();
    return 0;
}

}  // namespace

QV_EXPORT int qvip8_findpixelmin(qvabort *ab, qvimage *image, qvxy *xy, int *value, int *count)
{
    return find_extreme<false>(ab, image, xy, value, count);
}

QV_EXPORT int qvip8_findpixelmax(qvabort *ab, qvimage *image, qvxy *xy, int *value, int *count)
{
    return find_extreme<true>(ab, image, xy, value, count);
}

QV_EXPORT int qvip8_findpixelv(qvabort *ab, qvimage *image, qvxy *xy, int cond, int value, int dir)
{
    return search(ab, image, xy, cond, static_cast<u32>(value), nullptr, dir);
}

// The unnamed int is ignored, and mask travels to the kernel in the place of search's value.
QV_EXPORT int qvip8_findpixel(qvabort *ab, qvimage *image, qvxy *xy, const uint8_t *map, int, uint32_t mask, int dir)
{
    if (!map) {
        QV_ABORT_START(ab);
        return QV_EARG;
    }
    return search(ab, image, xy, QV_COND_MAP1, mask, map, dir);
}

QV_EXPORT int qvip8_signature(qvabort *ab, qvimage *image, uint16_t *crc)
{
    QV_ABORT_START(ab);
    if (!image) return QV_EARG;
    pfcrcstate *table = pfcrc_initstate();
    if (!table) return QV_ENOMEM;
    qvip8state st;
    // The pixie mask selects all of them: 3 pixies give (1 << 3) - 1 = 7.
    int r = qvip8init(&st, image, nullptr, nullptr, 0x37u | QVIP8_ALLPIXIES | QVIP8_PIXIES, 1, 0, all_pixies_of(image));
    if (r < 0) {
        pfcrc_freestate(table);
        return r;
    }
    qvimage *io = st.block[0].ioimage;
    const i32 width = st.block[0].width, height = st.block[0].height;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(io->facts.pixsize);
    // The register is carried from row to row, so the result covers the rows' pixel bytes as one
    // run from top to bottom; a window without rows gives 0.
    u32 reg = 0;
    int answer = 0;
    for (i32 y = 0; y < height; ++y) {
        if ((answer = abort_check(ab, y, height)) != 0) break;
        io->ioread(io, 0, st.bufs[0], static_cast<u32>(width), 0, y);
        reg = static_cast<u32>(pfcrc_strstate(table, reg, st.bufs[0], bytes)) & 0xFFFFu;
    }
    qvip8initr(&st);
    pfcrc_freestate(table);
    // Also written after an abort, when it covers only the rows read before the stop.
    if (crc) *crc = static_cast<uint16_t>(reg);
    return answer;
}
