// Column interleave: dealing the columns of every line into two halves or N
// sections (column s, s + N, s + 2N, ... into section s) and back, and
// shuffling or unshuffling the elements of two consecutive lines. The dealing
// works straight on mapped image memory where the images allow it; the image
// dealt in place and images without direct access go through line buffers.
#include <cstring>

#include "qv_interlace.h"
#include "ops/frame.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

// Both drivers below pass this one mask to qvip8init. An element type added here also needs a row
// in deal_table and an entry in fwd and inv, because type_index picks from all three.
constexpr u32 kFlags = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_FLOAT | QVIP8_DOUBLE | QVIP8_PIXIES;

// Created only once qvip8init has succeeded, so a failed init is never released, while every later
// return, aborts included, is. In xlace the mappers are declared after it and are therefore
// destroyed before it runs.
struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

// One dealing loop for all forms: K pixies per pixel (0: read k), N sections
// (0: read n). src and dst do not overlap.
template <typename T, int K, int N, bool Back>
inline void deal(const T *__restrict src, T *__restrict dst, size_t len, int k_, int n_)
{
    // A nonzero K or N fixes the count at compile time and the matching argument is ignored.
    // Run-time counts below 1 are raised to 1, which also keeps the division below from dividing
    // by zero.
    const size_t k = K ? K : static_cast<size_t>(k_ < 1 ? 1 : k_);
    const size_t n = N ? N : static_cast<size_t>(n_ < 1 ? 1 : n_);
    // Whole groups of n columns, which is also the length of each section. With len 7 and n 3, l
    // is 2: columns 0 3, 1 4, 2 5 form the sections and column 6 stays last. If len is below n, l
    // is 0 and the line is copied unchanged.
    const size_t l = len / n;
    for (size_t s = 0; s < n; ++s) {
        for (size_t t = 0; t < l; ++t) {
            // The same pixel's offset in the sectioned line and in the interleaved line. For len
            // 6, n 2, s 1, t 0, these are pixels 3 and 1, so dealing moves column 1 to place 3 and
            // Back moves it home again.
            const size_t sec = (s * l + t) * k, col = (n * t + s) * k;
            const T *from = src + (Back ? sec : col);
            T *to = dst + (Back ? col : sec);
            for (size_t j = 0; j < k; ++j) to[j] = from[j];
        }
    }
    // The pixels past the last whole group stay where they are.
    const size_t done = n * l * k;
    if (len * k > done) std::memcpy(dst + done, src + done, (len * k - done) * sizeof(T));
}

// Interleaves the first halves of a and b into out1 and the second halves into out2. For n 5, out1
// is a0 b0 a1 b1 a4 and out2 is a2 b2 a3 b3 b4. The outputs must not overlap the inputs, since
// elements are written before all inputs have been read.
template <typename T>
inline void shuffle(const T *a, const T *b, T *out1, T *out2, size_t n)
{
    const size_t m = n / 2;
    for (size_t i = 0; i < m; ++i) {
        out1[2 * i] = a[i];
        out1[2 * i + 1] = b[i];
        out2[2 * i] = a[m + i];
        out2[2 * i + 1] = b[m + i];
    }
    // An odd last element has no place in either half, so it keeps its line and position;
    // unshuffle does the same, which keeps the two exact inverses.
    if (n & 1) {
        out1[n - 1] = a[n - 1];
        out2[n - 1] = b[n - 1];
    }
}

// Inverse of shuffle: even elements of both lines rebuild out1, odd ones out2. From a0 b0 a1 b1 a4
// and a2 b2 a3 b3 b4 it gives back a0 to a4 and b0 to b4.
template <typename T>
inline void unshuffle(const T *a, const T *b, T *out1, T *out2, size_t n)
{
    const size_t m = n / 2;
    for (size_t i = 0; i < m; ++i) {
        out1[i] = a[2 * i];
        out1[m + i] = b[2 * i];
        out2[i] = a[2 * i + 1];
        out2[m + i] = b[2 * i + 1];
    }
    if (n & 1) {
        out1[n - 1] = a[n - 1];
        out2[n - 1] = b[n - 1];
    }
}

using deal_fn = void (*)(const void *, void *, size_t, int, int);
using shuffle_fn = void (*)(const void *, const void *, void *, void *, size_t);


}  // namespace

// All eight dealing forms share one signature so that a single table can hold them, even where k
// or n is ignored. A k at the end of the name means the pixie count is read at run time, an N that
// the section count is.
#define QV_DEFINE_XLACE(L, T)                                                                                 \
    QV_EXPORT void npfpix##L##_xlace2(const T *s, T *d, size_t len, int k, int n) { deal<T, 1, 2, false>(s, d, len, k, n); } \
    QV_EXPORT void npfpix##L##_xlaceun2(const T *s, T *d, size_t len, int k, int n) { deal<T, 1, 2, true>(s, d, len, k, n); } \
    QV_EXPORT void npfpix##L##_xlace2k(const T *s, T *d, size_t len, int k, int n) { deal<T, 0, 2, false>(s, d, len, k, n); } \
    QV_EXPORT void npfpix##L##_xlaceun2k(const T *s, T *d, size_t len, int k, int n) { deal<T, 0, 2, true>(s, d, len, k, n); } \
    QV_EXPORT void npfpix##L##_xlaceN(const T *s, T *d, size_t len, int k, int n) { deal<T, 1, 0, false>(s, d, len, k, n); } \
    QV_EXPORT void npfpix##L##_xlaceunN(const T *s, T *d, size_t len, int k, int n) { deal<T, 1, 0, true>(s, d, len, k, n); } \
    QV_EXPORT void npfpix##L##_xlaceNk(const T *s, T *d, size_t len, int k, int n) { deal<T, 0, 0, false>(s, d, len, k, n); } \
    QV_EXPORT void npfpix##L##_xlaceunNk(const T *s, T *d, size_t len, int k, int n) { deal<T, 0, 0, true>(s, d, len, k, n); } \
    QV_EXPORT void pfpix##L##_xlac(const T *a, const T *b, T *o1, T *o2, size_t n) { shuffle<T>(a, b, o1, o2, n); } \
    QV_EXPORT void pfpix##L##_xlacun(const T *a, const T *b, T *o1, T *o2, size_t n) { unshuffle<T>(a, b, o1, o2, n); }
QV_FOR_ALL_ELEMENTS(QV_DEFINE_XLACE)
#undef QV_DEFINE_XLACE

namespace {

// The dealing kernel for a type, pixie count, direction and section count.
// The kernels read only their source and write only their destination, so
// the same kernel serves lines in buffers and lines in image memory.
#define QV_ROW(L)                                                                                              \
    {fn_cast<deal_fn>(npfpix##L##_xlaceN), fn_cast<deal_fn>(npfpix##L##_xlaceunN),                             \
     fn_cast<deal_fn>(npfpix##L##_xlace2), fn_cast<deal_fn>(npfpix##L##_xlaceun2),                             \
     fn_cast<deal_fn>(npfpix##L##_xlaceNk), fn_cast<deal_fn>(npfpix##L##_xlaceunNk),                           \
     fn_cast<deal_fn>(npfpix##L##_xlace2k), fn_cast<deal_fn>(npfpix##L##_xlaceun2k)}
// Rows follow the numbering of type_index. The column order inside QV_ROW must match the bits
// built in pick_deal.
const deal_fn deal_table[5][8] = {QV_ROW(1), QV_ROW(2), QV_ROW(4), QV_ROW(f), QV_ROW(d)};
#undef QV_ROW
deal_fn pick_deal(int t, bool multi, bool back, bool two)
{
    // Bit 2 selects run-time pixies, bit 1 the fixed two sections, bit 0 the way back. Several
    // pixies, three sections, backwards gives 4 + 0 + 1 = 5, the xlaceunNk entry.
    return deal_table[t][(multi ? 4 : 0) | (two ? 2 : 0) | (back ? 1 : 0)];
}

int xlace(qvabort *ab, qvimage *src, qvimage *dst, bool to_sections, int n)
{
    QV_ABORT_START(ab);
    if (!src || !dst || n < 1) return QV_EARG;
    const int t = type_index(src);
    if (t < 0) return QV_ETYPE;
    const int k = src->data.pixies;
    const deal_fn kern = pick_deal(t, k > 1, !to_sections, n == 2);
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, kFlags, 2, 0, all_pixies_of(src));
    if (r < 0) return r;
    released guard{&st};
    // Blocks follow the argument order of qvip8init: 0 is the source, 1 the second source left
    // null here, 2 the destination.
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    const i64 w = st.block[0].width, h = st.block[0].height;
    const i64 pix = src->facts.pixsize;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(pix);
    void *b0 = st.bufs[0], *b1 = st.bufs[1];
    mapper sm{sio}, dm{dio};
    for (i64 y = 0; y < h; ++y) {
        if (int ans = abort_check(ab, y, h)) return ans;
        const int yy = static_cast<int>(y);
        void *sl = sm.line(yy, w, pix);
        if (!sl) {
            sio->ioread(sio, 0, b0, static_cast<u32>(w), 0, yy);
            sl = b0;
        }
        void *dl = dm.line(yy, w, pix);
        // The kernel needs separate lines: with four columns and two sections, column 2 would land
        // on column 1 before column 1 had been read.
        if (dl && !disjoint(sl, dl, bytes)) {
            // Dealt in place: the line goes through buffer 1, and the
            // destination is not mapped again for the rest of the walk.
            dm.release();
            dm.credit = 0;
            dl = nullptr;
        }
        kern(sl, dl ? dl : b1, static_cast<size_t>(w), k, n);
        // The source stays mapped until the kernel has read it, and is let go before iorite stores
        // a line that may go to the same memory.
        sm.release();
        if (!dl) dio->iorite(dio, QVIM_IO_SCRATCH, b1, static_cast<u32>(w), 0, yy);
        dm.release();
    }
    return 0;
}

const shuffle_fn fwd[5] = {fn_cast<shuffle_fn>(pfpix1_xlac), fn_cast<shuffle_fn>(pfpix2_xlac),
                           fn_cast<shuffle_fn>(pfpix4_xlac), fn_cast<shuffle_fn>(pfpixf_xlac),
                           fn_cast<shuffle_fn>(pfpixd_xlac)};
const shuffle_fn inv[5] = {fn_cast<shuffle_fn>(pfpix1_xlacun), fn_cast<shuffle_fn>(pfpix2_xlacun),
                           fn_cast<shuffle_fn>(pfpix4_xlacun), fn_cast<shuffle_fn>(pfpixf_xlacun),
                           fn_cast<shuffle_fn>(pfpixd_xlacun)};

int run(qvabort *ab, qvimage *src, qvimage *dst, bool un)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int t = type_index(src);
    if (t < 0) return QV_ETYPE;
    const shuffle_fn kern = un ? inv[t] : fwd[t];
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, kFlags, 4, 0, all_pixies_of(src));
    if (r < 0) return r;
    released guard{&st};
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    const u32 w = static_cast<u32>(st.block[0].width);
    const i64 h = st.block[0].height, dh = st.block[2].height;
    // Counts elements, not pixels, so with several pixies the kernels interleave single
    // components.
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(src->data.pixies);
    for (i64 j = 0, i = 0; j < h; j += 2) {
        sio->ioread(sio, 0, st.bufs[0], w, 0, static_cast<int>(j));
        if (int ans = abort_check(ab, i, dh)) return ans;
        if (j + 1 < h) {
            sio->ioread(sio, 0, st.bufs[1], w, 0, static_cast<int>(j + 1));
            // Buffers 2 and 3 take the results because the kernels cannot work in place.
            kern(st.bufs[0], st.bufs[1], st.bufs[2], st.bufs[3], n);
            dio->iorite(dio, 0, st.bufs[2], w, 0, static_cast<int>(i));
            dio->iorite(dio, 0, st.bufs[3], w, 0, static_cast<int>(i + 1));
            i += 2;
        } else {
            dio->iorite(dio, 0, st.bufs[0], w, 0, static_cast<int>(i));
            break;
        }
    }
    return 0;
}

}  // namespace

QV_EXPORT int qvip8_xlacecolumntohalves(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    return xlace(ab, src, dst, true, 2);
}
QV_EXPORT int qvip8_xlacehalvestocolumn(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    return xlace(ab, src, dst, false, 2);
}
// The unnamed int is ignored. A section count below 1 returns QV_EARG from xlace, 2 selects the
// fixed two-section kernel, and 1 amounts to a plain copy.
QV_EXPORT int qvip8_xlacecolumntoNsection(qvabort *ab, qvimage *src, qvimage *dst, int, int n)
{
    QV_ABORT_START(ab);
    return xlace(ab, src, dst, true, n);
}
QV_EXPORT int qvip8_xlaceNsectiontocolumn(qvabort *ab, qvimage *src, qvimage *dst, int, int n)
{
    QV_ABORT_START(ab);
    return xlace(ab, src, dst, false, n);
}
QV_EXPORT int qvip8_xlaceshuffle(qvabort *ab, qvimage *src, qvimage *dst, int) { return run(ab, src, dst, false); }
QV_EXPORT int qvip8_xlaceunshuffle(qvabort *ab, qvimage *src, qvimage *dst, int) { return run(ab, src, dst, true); }
