// Background normalisation (two pair-frame passes: find the range of the
// corrected values, then map them), speckle repair along mask lines, and
// blending of a window's interior (bilinear preset, then 3 x 3 relaxation
// through the neighbourhood frame).
#include <cmath>
#include <cstring>
#include <limits>

#include "qv_background_ops.h"
#include "qv_neighbourhood.h"
#include "qv_point_kernels.h"
#include "qv_point_ops.h"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

// Scope guard for a state filled by qvip8init: the destructor hands it to qvip8initr on whichever
// return leaves the scope. Declare it only after qvip8init has succeeded, as the callers here do,
// so that a failed start is not released.
struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

// State shared by the two passes: pass 1 widens the extremes, background() derives the range from
// them, and pass 2 reads it. The extremes start inverted, so the first difference replaces both,
// and a run that visits no pixel leaves largest below smallest, which background() treats as an
// empty range.
struct background_parms {
    i64 largest = std::numeric_limits<i64>::min();
    i64 smallest = std::numeric_limits<i64>::max();
    u64 range = 0;
    const void *log = nullptr;  // ratio mode with tables: maxval + 1 entries
    const void *map = nullptr;  // centre entry of a map indexed -maxval .. +maxval
    u32 maxval = 0;
    double dlargest = -std::numeric_limits<double>::max();
    double dsmallest = std::numeric_limits<double>::max();
    double drange = 0;
};

// Values of an element capped at maxval, so that table indices stay in range.
template <typename T>
inline i64 capped(T v, u32 mx)
{
    // maxval is taken from the background image alone, so an element of the other image may exceed
    // it.
    return v > mx ? static_cast<i64>(mx) : static_cast<i64>(v);
}

// Pass 1: the range of d = img - bg, or of L[img] - L[bg] with the log table.
template <typename T, bool Log>
void maxdiff(const void *l1, void *l2, u64 n, i64, i64, void *data)
{
    auto *p = static_cast<background_parms *>(data);
    const T *bg = static_cast<const T *>(l1);
    const T *im = static_cast<const T *>(l2);
    const T *L = static_cast<const T *>(p->log);
    // The extremes continue from those of earlier calls, so the range builds up over all the
    // pieces of the image handed to this kernel.
    i64 hi = p->largest, lo = p->smallest;
    for (u64 k = 0; k < n; ++k) {
        const i64 d = Log ? static_cast<i64>(L[capped(im[k], p->maxval)]) - static_cast<i64>(L[capped(bg[k], p->maxval)])
                          : static_cast<i64>(im[k]) - static_cast<i64>(bg[k]);
        hi = d > hi ? d : hi;
        lo = d < lo ? d : lo;
    }
    p->largest = hi;
    p->smallest = lo;
}

// Pass 2 through the map: out = map[d].
template <typename T, bool Log>
void mapcorrect(const void *l1, void *l2, u64 n, i64, i64, void *data)
{
    auto *p = static_cast<background_parms *>(data);
    const T *bg = static_cast<const T *>(l1);
    T *im = static_cast<T *>(l2);
    const T *L = static_cast<const T *>(p->log);
    const T *map = static_cast<const T *>(p->map);
    const i64 mx = p->maxval;
    for (u64 k = 0; k < n; ++k) {
        i64 d = Log ? static_cast<i64>(L[capped(im[k], p->maxval)]) - static_cast<i64>(L[capped(bg[k], p->maxval)])
                    : capped(im[k], p->maxval) - capped(bg[k], p->maxval);
        // map points at the middle of its allocation, so a negative d is a valid index. The clamp
        // keeps d within the 2 * maxval + 1 entries that were filled.
        im[k] = map[d < -mx ? -mx : d > mx ? mx : d];
    }
}

// The difference stretch of one difference d.
inline i64 stretch(i64 d, const background_parms &p)
{
    // Maps smallest .. largest linearly onto 0 .. maxval, rounding to nearest. With smallest -20,
    // range 80 and maxval 255, d = 0 gives (20 * 255 + 40) / 80 = 64 and d = 60 gives 255. The
    // range must not be 0; background() leaves before this for an empty one. The clamp matters
    // when the map is filled, since that also covers differences that pass 1 did not meet.
    const i64 mx = p.maxval;
    const i64 r = static_cast<i64>(p.range);
    const i64 m = ((d - p.smallest) * mx + r / 2) / r;
    return m < 0 ? 0 : m > mx ? mx : m;
}

// Pass 2 without a map.
template <typename T>
void correct(const void *l1, void *l2, u64 n, i64, i64, void *data)
{
    auto *p = static_cast<background_parms *>(data);
    const T *bg = static_cast<const T *>(l1);
    T *im = static_cast<T *>(l2);
    for (u64 k = 0; k < n; ++k)
        im[k] = static_cast<T>(stretch(static_cast<i64>(im[k]) - static_cast<i64>(bg[k]), *p));
}

// Float log road, pass 1: d = ln(1 + img) k - ln(1 + bg) k, k = maxval / ln(1 + maxval).
template <typename T>
void maxdifflog(const void *l1, void *l2, u64 n, i64, i64, void *data)
{
    auto *p = static_cast<background_parms *>(data);
    const T *bg = static_cast<const T *>(l1);
    const T *im = static_cast<const T *>(l2);
    // k scales the logarithm so that maxval maps to itself: for 255, ln 256 is about 5.545 and k
    // about 45.99.
    const double k = p->maxval / std::log(1.0 + p->maxval);
    for (u64 i = 0; i < n; ++i) {
        const double d = std::log(1.0 + static_cast<float>(im[i])) * k - std::log(1.0 + static_cast<float>(bg[i])) * k;
        if (d > p->dlargest) p->dlargest = d;
        if (d < p->dsmallest) p->dsmallest = d;
    }
}

// Float log road, pass 2: back through the exponential, clamped to 0..maxval
// and truncated.
template <typename T>
void correctlogexp(const void *l1, void *l2, u64 n, i64, i64, void *data)
{
    auto *p = static_cast<background_parms *>(data);
    const T *bg = static_cast<const T *>(l1);
    T *im = static_cast<T *>(l2);
    const double mx = p->maxval, e = std::log(1.0 + mx), f = e / mx, q = mx / e;
    for (u64 i = 0; i < n; ++i) {
        const double a = q * std::log(1.0 + static_cast<float>(im[i])) - q * std::log(1.0 + static_cast<float>(bg[i]));
        // The stretched difference runs over 0 .. mx plus a rounding half; times f it becomes an
        // exponent up to about ln(1 + mx), which exp() - 1 brings back to pixel values. The half
        // makes the clamp necessary: for mx = 255 the largest difference gives 255.5 * f, about
        // 5.556, hence about 257.8 before it is cut to 255.
        const float r = static_cast<float>(std::exp(((a - p->dsmallest) * mx + p->drange * 0.5) / p->drange * f) - 1);
        im[i] = static_cast<T>(r < 0 ? 0 : r > mx ? mx : r);
    }
}

template <typename T>
int background(qvabort *ab, qvimage *bg, qvimage *img, qvimage *dst, bool ratio)
{
    using P = qvip8pairfunc;
    background_parms p;
    p.maxval = max_of_image(bg);
    const u64 entries = u64{p.maxval} + 1;
    const i64 w = i64{bg->window.se.x} - bg->window.nw.x, h = i64{bg->window.se.y} - bg->window.nw.y;
    const u32 tflags = 0x20000u | QVIP8_UINT8 | QVIP8_UINT16;
    block<T> map, log;
    // Tables are used only where the window has at least four pixels per entry: with maxval 255,
    // 256 entries need 1024 pixels. The sizes are tested for being positive before the casts,
    // which would turn a negative one into a huge count. A failed allocation is no error, it only
    // selects the roads without tables.
    bool tables = w > 0 && h > 0 && static_cast<u64>(w) * static_cast<u64>(h) / 4 >= entries && map.allocate(2 * entries);
    if (tables && ratio) {
        // Without the log table the ratio mode drops to the floating point road below, and the map
        // stays unused.
        tables = log.allocate(entries);
        if (tables) {
            if constexpr (sizeof(T) == 1) npfpix1_patlog(log.get(), entries, p.maxval);
            else npfpix2_patlog(log.get(), entries, p.maxval);
            p.log = log.get();
        }
    }
    // Result for an empty range, where the stretch would divide by zero: the destination is filled
    // with 0 in place of the second pass.
    auto flat = [&]() {
        stage(ab, 2, 2);
        return qvip8_pixset(ab, dst, 0);
    };
    stage(ab, 1, 2);
    if (!ratio || tables) {
        const u32 flags = tables ? tflags : QVIP8_UINT8 | QVIP8_UINT16;
        P k1 = ratio ? maxdiff<T, true> : maxdiff<T, false>;
        // No destination is given, since this pass only gathers the extremes in p. The kernel
        // already has the right element type, so the same one fills both kernel arguments.
        int r = qvip8run1by2(ab, bg, img, nullptr, k1, k1, &p, flags, 0, 1, 0, 0, 0);
        if (r != 0) return r;
        if (p.largest <= p.smallest) return flat();
        p.range = static_cast<u64>(p.largest - p.smallest);
        P k2 = correct<T>;
        if (tables) {
            const i64 mx = p.maxval;
            // Differences -mx .. mx land on entries 0 .. 2 * mx of the allocation; for mx = 255
            // centre[-255] is entry 0 and centre[255] entry 510.
            T *centre = map.get() + mx;
            const double s = std::log(static_cast<double>(mx) + 1) / static_cast<double>(mx);
            for (i64 d = -mx; d <= mx; ++d) {
                if (!ratio) {
                    centre[d] = static_cast<T>(stretch(d, p));
                } else {
                    const i64 rr = static_cast<i64>(p.range);
                    // The same rounding stretch as in stretch(), but the result is still on the
                    // log scale, so it goes through exp(c * s) - 1 and is truncated. For mx = 255,
                    // c = 128 gives an exponent of about 2.783 and the value 15.
                    i64 c = ((d - p.smallest) * mx + rr / 2) / rr;
                    if (c < 0) c = 0;
                    centre[d] = static_cast<T>(static_cast<i64>(std::exp(static_cast<double>(c < mx ? c : mx) * s) - 1));
                }
            }
            p.map = centre;
            // The map is indexed by the differences pass 1 measured, so both passes must use the
            // same Log setting.
            k2 = ratio ? mapcorrect<T, true> : mapcorrect<T, false>;
        }
        stage(ab, 2, 2);
        return qvip8run1by2(ab, bg, img, dst, k2, k2, &p, flags, 0, 1, 0, 0, 0);
    }
    // Ratio without tables: in floating point.
    int r = qvip8run1by2(ab, bg, img, nullptr, maxdifflog<T>, maxdifflog<T>, &p, QVIP8_UINT8 | QVIP8_UINT16, 0, 1, 0, 0, 0);
    if (r != 0) return r;
    p.drange = p.dlargest - p.dsmallest;
    // Written as a negation so that a NaN range also ends here, as does the negative infinity left
    // when no pixel was visited.
    if (!(p.drange > 0)) return flat();
    stage(ab, 2, 2);
    return qvip8run1by2(ab, bg, img, dst, correctlogexp<T>, correctlogexp<T>, &p, QVIP8_UINT8 | QVIP8_UINT16, 0, 1,
                        0, 0, 0);
}

}  // namespace

// Any mode other than QVIP8_BACKGROUND_RATIO means plain differences. The background's pixel type
// alone selects the element type used for both images.
QV_EXPORT int qvip8_normalizebackground(qvabort *ab, qvimage *bg, qvimage *img, qvimage *dst, int mode)
{
    QV_ABORT_START(ab);
    if (!bg || !img || !dst) return QV_EARG;
    const bool ratio = mode == QVIP8_BACKGROUND_RATIO;
    switch (bg->data.pixtype & 0xFF) {
    case QVIM_UINT8: return background<std::uint8_t>(ab, bg, img, dst, ratio);
    case QVIM_UINT16: return background<std::uint16_t>(ab, bg, img, dst, ratio);
    default: return QV_ETYPE;
    }
}

// ---- Speckle repair ----------------------------------------------------------------

namespace {

// Repairs line by line, replacing each marked pixel by the nearest unmarked one of the same line,
// at most two pixels away. Only marked pixels are written and only unmarked ones are copied from,
// so the work can be done within the one buffer s without a repaired value spreading further.
template <typename T, typename Marked>
int repair(qvabort *ab, qvip8state &st, bool copy_unmarked, Marked marked)
{
    qvimage *mio = st.block[0].ioimage, *sio = st.block[1].ioimage, *dio = st.block[2].ioimage;
    const i64 n = st.block[0].width, lines = st.block[0].height;
    T *m = static_cast<T *>(st.bufs[0]);
    T *s = static_cast<T *>(st.bufs[1]);
    for (i64 y = 0; y < lines; ++y) {
        if (int a = abort_check(ab, y, lines)) return a;
        const int yy = static_cast<int>(y);
        mio->ioread(mio, 0, m, static_cast<u32>(n), 0, yy);
        bool any = false;
        for (i64 p = 0; p < n; ++p) {
            if (!marked(m[p])) continue;
            // The source line is read at the first marked pixel, so lines without marks cost no
            // source read when working in place.
            if (!any) {
                sio->ioread(sio, 0, s, static_cast<u32>(n), 0, yy);
                any = true;
            }
            // Left goes before right at equal distance. With pixels 4, 5 and 6 marked, 4 and 5
            // take pixel 3 and 6 takes pixel 7. In a run of five the middle pixel finds no donor
            // and keeps its value.
            for (i64 q : {p - 1, p + 1, p - 2, p + 2}) {
                if (q >= 0 && q < n && !marked(m[q])) {
                    s[p] = s[q];
                    break;
                }
            }
        }
        if (!any && copy_unmarked) sio->ioread(sio, 0, s, static_cast<u32>(n), 0, yy);
        if (any || copy_unmarked) dio->iorite(dio, QVIM_IO_SCRATCH, s, static_cast<u32>(n), 0, yy);
    }
    return 0;
}

// Blocks 0, 1 and 2 of the state are mask, source and destination, the order repair() relies on.
// The mask's type selects the element type for all the lines.
template <typename F8, typename F16>
int speckle(qvabort *ab, qvimage *mask, qvimage *src, qvimage *dst, u32 flags, F8 m8, F16 m16)
{
    qvip8state st;
    int r = qvip8init(&st, mask, src, dst, flags, 2, 0, 1);
    if (r < 0) return r;
    released g{&st};
    // Unmarked lines are copied into a destination other than the source.
    const bool copy = dst != src;
    return (mask->data.pixtype & 0xFF) == QVIM_UINT8 ? repair<std::uint8_t>(ab, st, copy, m8)
                                                     : repair<std::uint16_t>(ab, st, copy, m16);
}

}  // namespace

// A mask value v is marked when table[v] shares at least one bit with markbits: an entry of 6 is
// marked for markbits 2 but not for 1.
QV_EXPORT int qvip8_normalizespecklemask(qvabort *ab, qvimage *mask, qvimage *src, qvimage *dst, const uint8_t *table,
                                         size_t tablelen, uint32_t markbits)
{
    QV_ABORT_START(ab);
    if (!mask || !src || !dst || !table) return QV_EARG;
    const int t = mask->data.pixtype & 0xFF;
    if (t != QVIM_UINT8 && t != QVIM_UINT16) return QV_ETYPE;
    // The table is indexed by the mask's values.
    const u64 need = u64{max_of_image(mask)} + 1;
    if (tablelen < need) return QV_EARG;
    // The length test covers elements above the mask's stated maximum, which count as unmarked
    // instead of reading past the table.
    auto m = [&](u32 v) { return v < tablelen && (table[v] & markbits) != 0; };
    return speckle(ab, mask, src, dst, 0x20000u | QVIP8_UINT8 | QVIP8_UINT16, m, m);
}

QV_EXPORT int qvip8_normalizespecklemask2(qvabort *ab, qvimage *mask, qvimage *src, qvimage *dst, uint32_t value)
{
    QV_ABORT_START(ab);
    if (!mask || !src || !dst) return QV_EARG;
    const int t = mask->data.pixtype & 0xFF;
    if (t != QVIM_UINT8 && t != QVIM_UINT16) return QV_ETYPE;
    auto m = [value](u32 v) { return v == value; };
    return speckle(ab, mask, src, dst, QVIP8_UINT8 | QVIP8_UINT16, m, m);
}

// ---- Blend ---------------------------------------------------------------------------

namespace {

// Shared by preset() and relax(). The corners hold one value per pixie, hence the limit of 4 in
// qvip8_blend. The window is the full one, border included, with sex and sey exclusive.
struct blend_block {
    i32 tl[4], tr[4], bl[4], br[4];
    i32 nwx, nwy, sex, sey;
    i32 pixies;
    i32 row;
    i32 unchanged;
};

// Preset of an interior line at (x, y), n elements of p pixies.
template <typename T>
void preset(void *line, u64 n, i32 x, i32 y, const void *data)
{
    const auto *b = static_cast<const blend_block *>(data);
    T *l = static_cast<T *>(line);
    const i64 p = b->pixies, w = b->sex - b->nwx, h = b->sey - b->nwy;
    for (u64 i = 0; i < n; ++i) {
        // Element i split into component and column: with 3 pixies, i = 7 is component 1 of pixel
        // x + 2.
        const i64 c = static_cast<i64>(i) % p, xx = x + static_cast<i64>(i) / p;
        // Weights are distances to the opposite edge and add up to w - 1: for w = 5, corners 10
        // and 50, the second pixel gets (50 + 3 * 10 + 2) / 4 = 20. blend() refuses windows under
        // 3 x 3, so neither divisor is 0.
        const i64 top = ((xx - b->nwx) * b->tr[c] + (b->sex - 1 - xx) * b->tl[c] + (w - 1) / 2) / (w - 1);
        const i64 bot = ((xx - b->nwx) * b->br[c] + (b->sex - 1 - xx) * b->bl[c] + (w - 1) / 2) / (w - 1);
        l[i] = static_cast<T>(((b->sey - 1 - y) * top + (y - b->nwy) * bot + (h - 1) / 2) / (h - 1));
    }
}

// One relaxation output line: border rows and the first and last pixel kept,
// every other element the rounded mean of its four neighbours.
template <typename T>
void relax(const T *const *rows, const T *centre, T *out, u32, u64 count, const void *parm, const void *)
{
    // The block is the operation's own: the kernel keeps its row counter and
    // no-change flag there.
    auto *b = static_cast<blend_block *>(const_cast<void *>(parm));
    // The row number comes from counting calls, so the lines must arrive one at a time from the
    // top, and blend() must reset the counter before each pass.
    const i64 row = b->row++;
    const i64 h = b->sey - b->nwy, p = b->pixies, n = static_cast<i64>(count);
    if (row == 0 || row == h - 1 || n <= 2 * p) {
        std::memcpy(out, centre, static_cast<size_t>(n) * sizeof(T));
        return;
    }
    const T *up = rows[0], *down = rows[2];
    bool same = true;
    for (i64 j = 0; j < p; ++j) {
        out[j] = centre[j];
        out[n - 1 - j] = centre[n - 1 - j];
    }
    for (i64 j = p; j < n - p; ++j) {
        // The sum is formed in 32 bits, so 16-bit elements cannot overflow it. Neighbours 10, 13,
        // 11 and 12 give 48 >> 2 = 12. Left and right come from centre, not from out, so new
        // values of this line do not feed into it.
        const T v = static_cast<T>((u32{up[j]} + down[j] + centre[j - p] + centre[j + p] + 2) >> 2);
        same = same && v == centre[j];
        out[j] = v;
    }
    // The flag is only cleared here; one changed line is enough to ask for another pass.
    if (!same) b->unchanged = 0;
}

// Reads the source's corners, gives the destination the source's border, presets the interior from
// the corners, then relaxes until nothing changes or the pass limit is reached. The inner scope
// releases the line state before the destination's window is altered and the later runs start.
template <typename T>
int blend(qvabort *ab, qvimage *src, qvimage *dst)
{
    blend_block b{};
    const int p = dst->data.pixies;
    const u32 flags = QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16;
    {
        qvip8state st;
        int r = qvip8init(&st, src, nullptr, dst, flags, 2, 0, all_pixies_of(dst));
        if (r < 0) return r;
        released g{&st};
        qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
        const i64 w = st.block[0].width, h = st.block[0].height;
        // Smaller windows have no interior, and a width or height of 1 would make preset() divide
        // by zero.
        if (w < 3 || h < 3) return QV_EARG;
        T *top = static_cast<T *>(st.bufs[0]), *line = static_cast<T *>(st.bufs[1]);
        sio->ioread(sio, 0, top, static_cast<u32>(w), 0, 0);
        sio->ioread(sio, 0, line, static_cast<u32>(w), 0, static_cast<int>(h - 1));
        for (int c = 0; c < p; ++c) {
            b.tl[c] = top[c];
            b.tr[c] = top[(w - 1) * p + c];
            b.bl[c] = line[c];
            b.br[c] = line[(w - 1) * p + c];
        }
        // A destination other than the source first receives the source's border.
        if (dst != src) {
            for (i64 y = 0; y < h; ++y) {
                const int yy = static_cast<int>(y);
                sio->ioread(sio, 0, top, static_cast<u32>(w), 0, yy);
                // Inner rows are read from the destination, and only their first and last pixels
                // are replaced; the top and bottom rows are taken whole from the source.
                if (y != 0 && y != h - 1) {
                    dio->ioread(dio, 0, line, static_cast<u32>(w), 0, yy);
                    for (int c = 0; c < p; ++c) {
                        line[c] = top[c];
                        line[(w - 1) * p + c] = top[(w - 1) * p + c];
                    }
                    dio->iorite(dio, QVIM_IO_SCRATCH, line, static_cast<u32>(w), 0, yy);
                } else {
                    dio->iorite(dio, QVIM_IO_SCRATCH, top, static_cast<u32>(w), 0, yy);
                }
            }
        }
    }
    const qvxywind win = dst->window;
    b.nwx = win.nw.x;
    b.nwy = win.nw.y;
    b.sex = win.se.x;
    b.sey = win.se.y;
    b.pixies = p;
    // The window shrinks by one pixel on each side so that the preset leaves the border alone,
    // while b keeps the full window to interpolate against.
    int r = qvimage_setwind(dst, win.nw.x + 1, win.nw.y + 1, win.se.x - 1, win.se.y - 1);
    if (r < 0) return r;
    r = qvip8_1byn(ab, nullptr, dst, preset<T>, preset<T>, &b, flags, 0, all_pixies_of(dst), 0, 0);
    // Restored before r is examined, so a failed preset still leaves the caller's window as it
    // was.
    qvimage_setwind(dst, win.nw.x, win.nw.y, win.se.x, win.se.y);
    if (r != 0) return r;
    // Upper limit of ten passes per pixel of width plus height: a 100 x 50 window gets at most
    // 1500.
    const i64 passes = 10 * (i64{b.sex} - b.nwx + b.sey - b.nwy);
    for (i64 k = 0; k < passes; ++k) {
        b.row = 0;
        b.unchanged = 1;
        if constexpr (sizeof(T) == 1) r = qvip81_nbynew2(ab, dst, dst, relax<std::uint8_t>, 3, &b, nullptr, flags, 0);
        else r = qvip82_nbynew2(ab, dst, dst, relax<std::uint16_t>, 3, &b, nullptr, flags, 0);
        // A pass without any change is a fixed point, since another would compute the same values.
        // Reaching the limit first is no error and also returns 0.
        if (r != 0 || b.unchanged) break;
    }
    return r;
}

}  // namespace

// The source's type alone selects the element type for both images.
QV_EXPORT int qvip8_blend(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    if (src->data.pixies > 4 || dst->data.pixies > 4) return QV_EARG;
    switch (src->data.pixtype & 0xFF) {
    case QVIM_UINT8: return blend<std::uint8_t>(ab, src, dst);
    case QVIM_UINT16: return blend<std::uint16_t>(ab, src, dst);
    default: return QV_ETYPE;
    }
}
