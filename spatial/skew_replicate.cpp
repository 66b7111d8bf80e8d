// Copies that move whole pixels without resampling: skewing rows (left-right)
// or columns (up-down) by a shift that runs linearly from a top to a bottom
// value, and enlarging by integer factors through pixel replication.
#include <cstring>

#include "qv_resize.h"
#include "spatial/op_state.hpp"

using namespace qv;
using namespace qv::frame;
using qv::spatial::op_state;

namespace qv {
namespace {

// Shift of line i of L: top + (i (bottom - top) + L/2) / L, the division
// truncating toward zero.
inline i64 skew_shift(i64 top, i64 bottom, i64 i, i64 lines)
{
    // The i64 operands keep the product from overflowing for 32-bit inputs. With top -2, bottom 2
    // and 4 lines the shifts are -2, -1, 0 and 1: bottom is the value at i == lines, one past the
    // last line.
    return top + (i * (bottom - top) + (lines >> 1)) / lines;
}

// A positive shift moves the pixels towards higher indices, a negative one towards the start, and
// the vacated pixels become 0, so all len pixels of dst are written. src and dst must not overlap,
// as the pixels move by memcpy.
template <typename T>
void skew_line(const T *src, T *dst, i64 len, i64 top, i64 bottom, i64 i, i64 lines, i64 p)
{
    const i64 s = skew_shift(top, bottom, i, lines);
    const i64 a = s < 0 ? -s : s;
    const size_t pix = static_cast<size_t>(p) * sizeof(T);
    // A shift of the whole line or more leaves nothing to keep. Without this exit len - a could go
    // negative and turn into a huge byte count.
    if (a >= len) {
        std::memset(dst, 0, static_cast<size_t>(len) * pix);
        return;
    }
    // Both sizes are in bytes and cover whole pixels of p elements: with len 10 and a shift of 3,
    // keep spans 7 pixels and gap 3.
    const size_t keep = static_cast<size_t>(len - a) * pix, gap = static_cast<size_t>(a) * pix;
    if (s >= 0) {
        std::memset(dst, 0, gap);
        std::memcpy(reinterpret_cast<char *>(dst) + gap, src, keep);
    } else {
        std::memcpy(dst, reinterpret_cast<const char *>(src) + gap, keep);
        std::memset(reinterpret_cast<char *>(dst) + keep, 0, gap);
    }
}

// Either length may run out first. With 3 source elements and factor 2, a dstlen of 8 gives a a b
// b c c 0 0, and a dstlen of 5 cuts the last repeat short: a a b b c.
template <typename T>
void replicate_line(const T *src, T *dst, i64 srclen, i64 dstlen, i64 factor)
{
    i64 j = 0;
    for (i64 i = 0; i < srclen && j < dstlen; ++i)
        for (i64 k = 0; k < factor && j < dstlen; ++k) dst[j++] = src[i];
    for (; j < dstlen; ++j) dst[j] = 0;
}

}  // namespace
}  // namespace qv

// The guard on lines also protects the division in skew_shift. When it fails, dst is left
// untouched.
#define QV_DEFINE_SKEW(L, T)                                                                                     \
    QV_EXPORT void pfpix##L##_skew(const T *src, T *dst, int32_t len, int32_t top, int32_t bottom, int32_t i,    \
                                   int32_t lines, int32_t pixies)                                                \
    {                                                                                                            \
        if (len > 0 && lines > 0) qv::skew_line<T>(src, dst, len, top, bottom, i, lines, pixies);                \
    }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_SKEW)
#undef QV_DEFINE_SKEW

QV_EXPORT void pfpix1_repl(const uint8_t *src, uint8_t *dst, int32_t srclen, int32_t dstlen, int32_t factor)
{
    // A factor of 0 or less copies nothing here, so dst becomes all 0.
    qv::replicate_line(src, dst, srclen, dstlen, factor);
}
QV_EXPORT void pfpix2_repl(const uint16_t *src, uint16_t *dst, int32_t srclen, int32_t dstlen, int32_t factor)
{
    qv::replicate_line(src, dst, srclen, dstlen, factor);
}

namespace {

using skew_fn = void (*)(const void *, void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

int skew(qvabort *ab, qvimage *src, qvimage *dst, int top, int bottom, bool columns)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    skew_fn k;
    // The kernels differ from skew_fn only in their two pointer types. A change to the parameter
    // list in QV_DEFINE_SKEW has to be made in skew_fn too, since the cast hides a mismatch.
    switch (qvimtypemap(static_cast<u32>(src->data.pixtype))) {
    case QVIM_UINT8: k = fn_cast<skew_fn>(pfpix1_skew); break;
    case QVIM_UINT16: k = fn_cast<skew_fn>(pfpix2_skew); break;
    case QVIM_UINT32: k = fn_cast<skew_fn>(pfpix4_skew); break;
    case QVIM_FLOAT: k = fn_cast<skew_fn>(pfpixf_skew); break;
    case QVIM_DOUBLE: k = fn_cast<skew_fn>(pfpixd_skew); break;
    default: return QV_ETYPE;
    }
    op_state s;
    const u32 types = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_FLOAT | QVIP8_DOUBLE;
    int r = s.init(src, nullptr, dst,
                   types | QVIP8_PIXIES | (columns ? QVIP8_COLUMNS1 | QVIP8_COLUMNS3 : 0u), 2, 0, all_pixies_of(src));
    if (r < 0) return r;
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    // A line is a column when columns is set, so its length is then the window's height. Both
    // counts come from the source and serve the destination as well; QVIP8_ANYSIZE is not among
    // the options passed to init.
    const i64 lines = columns ? s.src().width : s.src().height, len = columns ? s.src().height : s.src().width;
    for (i64 i = 0; i < lines; ++i) {
        // A nonzero answer ends the copy at once; lines already written stay in the destination.
        if (int a = abort_check(ab, i, lines)) return a;
        const int x = columns ? static_cast<int>(i) : 0, y = columns ? 0 : static_cast<int>(i);
        sio->ioread(sio, 0, s.st.bufs[0], static_cast<u32>(len), x, y);
        k(s.st.bufs[0], s.st.bufs[1], static_cast<int32_t>(len), top, bottom, static_cast<int32_t>(i),
          static_cast<int32_t>(lines), src->data.pixies);
        dio->iorite(dio, 0, s.st.bufs[1], static_cast<u32>(len), x, y);
    }
    return 0;
}

template <typename T>
int replicate(qvabort *ab, op_state &s, i64 xf, i64 yf)
{
    qvimage *sio = s.src().ioimage, *dio = s.dst().ioimage;
    const i64 W = s.src().width, H = s.src().height, dw = s.dst().width, dh = s.dst().height;
    T *row = static_cast<T *>(s.st.bufs[0]), *line = static_cast<T *>(s.st.bufs[1]);
    i64 y = 0;
    // Each source row is read and widened once, then written up to yf times. y runs on through all
    // the loops: with H 2, yf 3 and dh 8, rows 0 to 2 repeat source row 0, rows 3 to 5 repeat row
    // 1, and rows 6 and 7 are left for the zero fill.
    for (i64 r = 0; r < H && y < dh; ++r) {
        sio->ioread(sio, 0, row, static_cast<u32>(W), 0, static_cast<int>(r));
        replicate_line(row, line, W, dw, xf);
        for (i64 k = 0; k < yf && y < dh; ++k, ++y) {
            if (int a = abort_check(ab, y, dh)) return a;
            if (dio->iorite(dio, 0, line, static_cast<u32>(dw), 0, static_cast<int>(y)) == 0) return 0;
        }
    }
    // Below the replicated source the destination is 0.
    std::memset(line, 0, static_cast<size_t>(dw) * sizeof(T));
    for (; y < dh; ++y) {
        if (int a = abort_check(ab, y, dh)) return a;
        dio->iorite(dio, 0, line, static_cast<u32>(dw), 0, static_cast<int>(y));
    }
    return 0;
}

}  // namespace

// The unnamed int is ignored. Rows shift right for positive values and left for negative ones.
QV_EXPORT int qvip8_copyskewlr(qvabort *ab, qvimage *src, qvimage *dst, int, int top, int bottom)
{
    return skew(ab, src, dst, top, bottom, false);
}

QV_EXPORT int qvip8_copyskewud(qvabort *ab, qvimage *src, qvimage *dst, int, int top, int bottom)
{
    return skew(ab, src, dst, top, bottom, true);
}

QV_EXPORT int qvip8_copyreplic(qvabort *ab, qvimage *src, qvimage *dst, int xf, int yf)
{
    QV_ABORT_START(ab);
    if (xf <= 0 || yf <= 0 || !src || !dst) return QV_EARG;
    if (qvimtypemap(static_cast<u32>(src->data.pixtype)) != QVIM_UINT8 &&
        qvimtypemap(static_cast<u32>(src->data.pixtype)) != QVIM_UINT16)
        return QV_ETYPE;
    // replicate_line repeats single elements, so a pixel of several pixies would have its
    // components repeated one by one instead of as a unit.
    if (src->data.pixies != 1 || dst->data.pixies != 1) return QV_EPIXIES;
    op_state s;
    int r = s.init(src, nullptr, dst, QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_ANYSIZE, 2, 0, 1);
    if (r < 0) return r;
    return qvimtypemap(static_cast<u32>(src->data.pixtype)) == QVIM_UINT16 ? replicate<u16>(ab, s, xf, yf)
                                                                           : replicate<u8>(ab, s, xf, yf);
}
