// Interlace repair: regrouping the lines of a frame into fields and back by
// following the cycles of the line permutation (two line buffers and one bit
// per line, so the image may be regrouped in place), pair mean, swap and
// duplicate, the half-line shift and the softening of single lines that stand
// out from both neighbours.
#include <algorithm>
#include <utility>

#include "qv_interlace.h"
#include "qv_pair_kernels.h"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

constexpr u32 kAllTypes = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_FLOAT | QVIP8_DOUBLE;
// Passed by the operations that work on all five element types; qvip8_ilacemodsingular passes its
// own shorter type list instead.
constexpr u32 kFlags = kAllTypes | QVIP8_PIXIES;

// Calls qvip8initr on the state when the scope ends, so the early returns and abort answers after
// it need no release call of their own. Create it only once qvip8init has succeeded; a failed init
// returns before the guard exists.
struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

// Line I/O of a prepared state: source is block 0, destination block 2.
struct lines {
    qvimage *sio, *dio;
    u32 w;
    void read(void *buf, i64 y) const { sio->ioread(sio, 0, buf, w, 0, static_cast<int>(y)); }
    void write(void *buf, i64 y, u32 opt = QVIM_IO_SCRATCH) const { dio->iorite(dio, opt, buf, w, 0, static_cast<int>(y)); }
    void copy(void *buf, i64 y) const
    {
        read(buf, y);
        write(buf, y);
    }
};

// Call this only after qvip8init has succeeded, since the images and the width come from the
// prepared blocks. The width is that of the source block and serves for reads and writes alike.
inline lines lines_of(const qvip8state &st)
{
    return {st.block[0].ioimage, st.block[2].ioimage, static_cast<u32>(st.block[0].width)};
}

// Frame line a to its line in the field layout, and back, for h lines
// (a multiple of n) in n fields.
inline i64 l_to_fN(i64 a, i64 h, i64 n) { return a / n + (h * (a % n)) / n; }
inline i64 fN_to_l(i64 a, i64 h, i64 n)
{
    const i64 l = h / n;
    return a / l + n * (a % l);
}
// The two-field forms ignore their last argument; it is there only to match line_map.
inline i64 l_to_f2(i64 a, i64 h, i64) { return l_to_fN(a, h, 2); }
inline i64 f2_to_l(i64 a, i64 h, i64) { return fN_to_l(a, h, 2); }

using line_map = i64 (*)(i64, i64, i64);

// Moves every source line a to destination line map(a). Lines past the last
// multiple of n are copied unchanged. An abort answer inside a cycle is
// honoured once the cycle is closed, so no line is lost or doubled in place.
int linefields(qvabort *ab, qvimage *src, qvimage *dst, line_map map, int n)
{
    QV_ABORT_START(ab);
    if (!src || !dst || n < 1) return QV_EARG;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, kFlags, 2, 0, all_pixies_of(src));
    if (r < 0) return r;
    released guard{&st};
    const lines io = lines_of(st);
    i64 h = st.block[0].height;
    if (h < 2) return QV_EARG;
    // One bit per line, set once the line's final content has been written. A line with a clear
    // bit still holds its source content when working in place.
    block<unsigned char> visited(static_cast<size_t>((h + 7) / 8), true);
    if (!visited) return QV_ENOMEM;
    void *a = st.bufs[0], *b = st.bufs[1];
    // The maps are permutations only when h is a multiple of n, so the remainder is copied first
    // and h shrinks to the part that is regrouped. If n exceeds the height, h reaches 0: every
    // line is copied and the map is never called.
    while (h % n != 0) {
        --h;
        io.copy(a, h);
    }
    const bool asks = ab && ab->f;
    i64 k = 0;
    // Each unvisited line starts a new cycle. For h = 6 in two fields, the line-to-field cycles
    // are 0, then 1 to 3 to 4 to 2 and back to 1, then 5. Returning here on an abort is possible
    // because no cycle is open at this point.
    for (i64 i = 0; i < h; ++i) {
        if (int ans = abort_check(ab, i, h)) return ans;
        if (visited[static_cast<size_t>(i >> 3)] & (1u << (i & 7))) continue;
        io.read(a, i);
        int pending = 0;
        i64 e = i;
        do {
            // A single cycle can hold a large part of the frame, so the callback is also asked
            // inside it. The first nonzero answer is kept in pending and later ones do not replace
            // it.
            if (asks && k % 8 == 0) {
                if (int ans = ab->f(ab, static_cast<int>(k + 1), static_cast<int>(h)); ans && !pending) pending = ans;
                k += 2;
            } else {
                k += 1;
            }
            e = map(e, h, n);
            // The destination line is read before it is overwritten: in place, its old content is
            // the next one to be moved. After the swap a holds that content and b is free again.
            io.read(b, e);
            io.write(a, e);
            visited[static_cast<size_t>(e >> 3)] |= static_cast<unsigned char>(1u << (e & 7));
            std::swap(a, b);
        } while (e != i);
        if (pending) return pending;
    }
    return 0;
}


// Mean of two lines without overflow (integers rounded down).
template <typename T>
inline void half_shift(const T *a, const T *b, T *out, size_t n)
{
    if constexpr (std::is_floating_point_v<T>) {
        for (size_t i = 0; i < n; ++i) out[i] = (a[i] + b[i]) * T(0.5);
    } else {
        using W = std::conditional_t<(sizeof(T) < 4), u32, u64>;
        // The sum is formed in a wider type so that the carry survives. For 32-bit samples
        // 4294967295 + 1 gives 4294967296 in 64 bits and halves to 2147483648, where a 32-bit sum
        // would wrap to 0.
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>((W{a[i]} + W{b[i]}) >> 1);
    }
}

using shift_fn = void (*)(const void *, const void *, void *, size_t);
using pairave_fn = void (*)(const void *, void *, size_t, i32, i32, const void *);

// Changes a sample only if it lies more than thr above both neighbours or more than thr below
// both. The gains count in sixteenths of d, the smaller of the two distances. With top 100, mid
// 150, bot 110, thr 20, cg 8 and sg 4, d is 40: mid falls to 130, top rises to 110 and bot to 120.
// All three lines are altered in place.
template <typename T>
void softening(T *top, T *mid, T *bot, size_t n, i64 thr, i64 cg, i64 sg, i64 max)
{
    // Large gains can push a result past either end, so it is limited to 0..max before it is
    // narrowed to T; otherwise it would wrap.
    auto clamp = [max](i64 v) { return static_cast<T>(v < 0 ? 0 : v > max ? max : v); };
    for (size_t x = 0; x < n; ++x) {
        const i64 t = mid[x], a = top[x], b = bot[x];
        if (a + thr < t && b + thr < t) {
            const i64 d = std::min(t - a, t - b);
            mid[x] = clamp(t - ((d * cg) >> 4));
            top[x] = clamp(a + ((d * sg) >> 4));
            bot[x] = clamp(b + ((d * sg) >> 4));
        } else if (t + thr < a && t + thr < b) {
            const i64 d = std::min(a - t, b - t);
            mid[x] = clamp(t + ((d * cg) >> 4));
            top[x] = clamp(a - ((d * sg) >> 4));
            bot[x] = clamp(b - ((d * sg) >> 4));
        }
    }
}

}  // namespace

#define QV_DEFINE_SHIFT(L, T) \
    QV_EXPORT void pfpix##L##_shift(const T *a, const T *b, T *out, size_t n) { half_shift<T>(a, b, out, n); }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_SHIFT)
#undef QV_DEFINE_SHIFT

namespace {
// Both tables are indexed by type_index(), so their entries must stay in the order that it numbers
// the element types. The casts give the typed kernels one common signature on untyped buffers.
const pairave_fn pairave_kernels[5] = {fn_cast<pairave_fn>(npfpix1_pairave), fn_cast<pairave_fn>(npfpix2_pairave),
                                       fn_cast<pairave_fn>(npfpix4_pairave), fn_cast<pairave_fn>(npfpixf_pairave),
                                       fn_cast<pairave_fn>(npfpixd_pairave)};
const shift_fn shift_kernels[5] = {fn_cast<shift_fn>(pfpix1_shift), fn_cast<shift_fn>(pfpix2_shift),
                                   fn_cast<shift_fn>(pfpix4_shift), fn_cast<shift_fn>(pfpixf_shift),
                                   fn_cast<shift_fn>(pfpixd_shift)};
}  // namespace

// This and the next function undo each other. With an odd height the last line stays where it is
// in both directions, so the round trip still restores the frame.
QV_EXPORT int qvip8_ilacelinetofield(qvabort *ab, qvimage *src, qvimage *dst) { return linefields(ab, src, dst, l_to_f2, 2); }
QV_EXPORT int qvip8_ilacefieldtoline(qvabort *ab, qvimage *src, qvimage *dst) { return linefields(ab, src, dst, f2_to_l, 2); }
QV_EXPORT int qvip8_ilacelinetoNfield(qvabort *ab, qvimage *src, qvimage *dst, int n)
{
    return linefields(ab, src, dst, l_to_fN, n);
}
QV_EXPORT int qvip8_ilaceNfieldtoline(qvabort *ab, qvimage *src, qvimage *dst, int n)
{
    return linefields(ab, src, dst, fN_to_l, n);
}

QV_EXPORT int qvip8_ilacepairave(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int t = type_index(src);
    if (t < 0) return QV_ETYPE;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, kFlags, 2, 0, all_pixies_of(src));
    if (r < 0) return r;
    released guard{&st};
    const lines io = lines_of(st);
    const i64 h = st.block[0].height;
    // The kernels count samples, not pixels, hence the width times the values per pixel.
    const size_t n = static_cast<size_t>(io.w) * static_cast<size_t>(src->data.pixies);
    void *a = st.bufs[0], *b = st.bufs[1];
    int result = 0;
    for (i64 i = 0; i < h - 1; i += 2) {
        if ((result = abort_check(ab, i, h)) != 0) break;
        io.read(a, i);
        io.read(b, i + 1);
        // The kernel takes both lines and leaves its result in b, which then replaces both lines
        // of the pair.
        pairave_kernels[t](a, b, n, 0, 0, nullptr);
        // The same buffer is written again on the next line, so this write passes 0 and leaves the
        // scratch option to the last use.
        io.write(b, i, 0);
        io.write(b, i + 1);
    }
    if (h & 1) io.copy(a, h - 1);
    return result;
}

QV_EXPORT int qvip8_ilacepairswap(qvabort *ab, qvimage *src, qvimage *dst, int flags)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const bool cols = (flags & QV_ILACE_COLUMNS) != 0;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, kFlags | (cols ? QVIP8_COLUMNS1 | QVIP8_COLUMNS3 : 0u), 2, 0,
                      all_pixies_of(src));
    if (r < 0) return r;
    released guard{&st};
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    // total counts the lines or columns to be paired, and len is the extent along one of them.
    const i64 total = cols ? st.block[2].width : st.block[2].height;
    const u32 len = static_cast<u32>(cols ? st.block[0].height : st.block[0].width);
    auto rd = [&](void *buf, i64 e) {
        if (cols) sio->ioread(sio, 0, buf, len, static_cast<int>(e), 0);
        else sio->ioread(sio, 0, buf, len, 0, static_cast<int>(e));
    };
    auto wr = [&](void *buf, i64 e) {
        if (cols) dio->iorite(dio, QVIM_IO_SCRATCH, buf, len, static_cast<int>(e), 0);
        else dio->iorite(dio, QVIM_IO_SCRATCH, buf, len, 0, static_cast<int>(e));
    };
    void *a = st.bufs[0], *b = st.bufs[1];
    i64 w = 0, e = 0;
    if (flags & QV_ILACE_FROM1) {
        rd(a, 0);
        wr(a, 0);
        w = e = 1;
    }
    for (; e < total; e += 2) {
        // With QV_ILACE_FROM1 w is odd, so it is rounded down and abort_check sees even positions
        // in either mode.
        const i64 even = w & ~i64{1};
        if (int ans = abort_check(ab, even, total)) return ans;
        rd(a, e);
        if (e + 1 < total) {
            // Both members of the pair are in the buffers before either is written, which in-place
            // use depends on.
            rd(b, e + 1);
            wr(b, w);
            wr(a, w + 1);
        } else {
            wr(a, w);
        }
        w += 2;
    }
    return 0;
}

QV_EXPORT int qvip8_ilacepairdup(qvabort *ab, qvimage *src, qvimage *dst, int flags)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, kFlags, 2, 0, all_pixies_of(src));
    if (r < 0) return r;
    released guard{&st};
    const lines io = lines_of(st);
    const i64 h = st.block[0].height;
    void *a = st.bufs[0], *b = st.bufs[1];
    const bool second = (flags & QV_ILACE_SECOND) != 0;
    int result = 0;
    for (i64 i = 0; i < (h & ~i64{1}); i += 2) {
        if ((result = abort_check(ab, i, h)) != 0) break;
        io.read(a, i);
        io.read(b, i + 1);
        // The kept line, the odd-numbered one with QV_ILACE_SECOND and otherwise the even one, is
        // written to both positions.
        void *keep = second ? b : a;
        io.write(keep, i, 0);
        io.write(keep, i + 1, 0);
    }
    // An odd last line has no partner: it is copied from the source.
    if (result == 0 && (h & 1)) io.copy(a, h - 1);
    return result;
}

QV_EXPORT int qvip8_ilacelineshift(qvabort *ab, qvimage *src, qvimage *dst, int mode)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int t = type_index(src);
    if (t < 0) return QV_ETYPE;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, kFlags, 3, 0, all_pixies_of(src));
    if (r < 0) return r;
    released guard{&st};
    const lines io = lines_of(st);
    const i64 h = st.block[0].height;
    const size_t n = static_cast<size_t>(io.w) * static_cast<size_t>(src->data.pixies);
    // The mean needs a third buffer, because cur must survive unaltered to serve as prev for the
    // next line.
    void *prev = st.bufs[0], *cur = st.bufs[1], *out = st.bufs[2];
    const bool up = mode == QV_ILACE_UP;
    io.read(prev, 0);
    if (!up) io.write(prev, 0);
    for (i64 i = 1; i < h; ++i) {
        io.read(cur, i);
        shift_kernels[t](prev, cur, out, n);
        // The mean of lines i - 1 and i is stored at i - 1 when shifting up and otherwise at i.
        // Both lines have already been read, so in place no unread line is overwritten. Shifting
        // up, lines of 10, 20 and 40 become 15, 30 and 40.
        io.write(out, up ? i - 1 : i);
        std::swap(prev, cur);
    }
    // After the final swap prev holds the last source line, which has no successor to be averaged
    // with and is kept.
    if (up) io.write(prev, h - 1);
    return 0;
}

// Slides a window of three lines down the frame. The softened lines stay in the window, so each
// step works on samples the previous step may have changed. The unnamed int argument is ignored.
QV_EXPORT int qvip8_ilacemodsingular(qvabort *ab, qvimage *src, qvimage *dst, int, int threshold, int centregain,
                                     int sidegain)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    qvip8state st;
    // Only 8-bit and 16-bit unsigned samples are accepted, which is why the single wide test below
    // is enough to pick the type.
    int r = qvip8init(&st, src, nullptr, dst, QVIP8_UINT8 | QVIP8_UINT16, 3, 0, 1);
    if (r < 0) return r;
    released guard{&st};
    const lines io = lines_of(st);
    const i64 h = st.block[0].height;
    const size_t n = io.w;
    const i64 max = st.valuemask;
    const bool wide = (src->data.pixtype & 0xFF) == QVIM_UINT16;
    void *top = st.bufs[0], *mid = st.bufs[1], *bot = st.bufs[2];
    // No line here has neighbours on both sides, so the lines are copied as they are.
    if (h < 3) {
        for (i64 i = 0; i < h; ++i) io.copy(top, i);
        return 0;
    }
    io.read(top, 0);
    io.read(mid, 1);
    for (i64 i = 0; i + 2 < h; ++i) {
        if (ab && ab->f && i % 8 == 6) {
            if (int ans = ab->f(ab, static_cast<int>(i + 2), static_cast<int>(h))) {
                // The two lines still held in the window may carry changes from earlier steps, so
                // they are written out before the abort answer is returned. Line i + 2 has not
                // been read yet.
                io.write(top, i, 0);
                io.write(mid, i + 1, 0);
                return ans;
            }
        }
        io.read(bot, i + 2);
        if (wide)
            softening(static_cast<u16 *>(top), static_cast<u16 *>(mid), static_cast<u16 *>(bot), n, threshold,
                      centregain, sidegain, max);
        else
            softening(static_cast<u8 *>(top), static_cast<u8 *>(mid), static_cast<u8 *>(bot), n, threshold,
                      centregain, sidegain, max);
        // Line i has now been through its last step and is final. The swaps then move mid to top
        // and bot to mid, and the old top buffer receives the next line.
        io.write(top, i, 0);
        std::swap(top, mid);
        std::swap(mid, bot);
    }
    // The loop leaves the last two lines in top and mid, and they are still to be written.
    io.write(top, h - 2, 0);
    io.write(mid, h - 1, 0);
    return 0;
}
