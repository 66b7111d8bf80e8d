// The common frame of file-backed images and the helpers the format drivers share.
#include "formats/file_image.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "qv_colour_kernels.h"
#include "qv_memory.h"
#include "image/view_kit_slots.hpp"

namespace qv::fileimage {
namespace {

template <int N>
const driver<N> *drv_of(img_t<N> *img) { return static_cast<const driver<N> *>(common_of<N>(img)->drv); }

// Access length from a window point through the stored function.
inline u64 acclen(qvimage *img, void *fn, int x, int y, int)
{
    return reinterpret_cast<qvimacclenfn>(fn)(img, x, y);
}
inline u64 acclen(qvimage3 *img, void *fn, int x, int y, int z)
{
    return reinterpret_cast<qvim3acclenfn>(fn)(img, x, y, z);
}

using advance2 = void (*)(const qvimage *, int *, int *, uint32_t);
using advance3 = void (*)(const qvimage3 *, int *, int *, int *, uint32_t);
inline void advance(qvimage *img, void *fn, int &x, int &y, int &, u32 n)
{
    reinterpret_cast<advance2>(fn)(img, &x, &y, n);
}
inline void advance(qvimage3 *img, void *fn, int &x, int &y, int &z, u32 n)
{
    reinterpret_cast<advance3>(fn)(img, &x, &y, &z, n);
}

inline i64 win_z(const qvimage *) { return 0; }
inline i64 win_z(const qvimage3 *img) { return img->window.nw.z; }
inline i64 ext_depth(const qvimage *) { return 1; }
inline i64 ext_depth(const qvimage3 *img) { return img->extent.se.z; }

// One row piece through the driver, or zeros where the request leaves the
// extent (possible with unchecked scan modes).
template <int N>
void fetch(img_t<N> *img, unsigned char *buf, u32 n, int x, int y, int z)
{
    const i64 ex = i64{img->window.nw.x} + x, ey = i64{img->window.nw.y} + y, ez = win_z(img) + (N == 3 ? z : 0);
    if (ex < 0 || ey < 0 || ez < 0 || ex + n > img->extent.se.x || ey >= img->extent.se.y || ez >= ext_depth(img)) {
        std::memset(buf, 0, u64{n} * static_cast<u64>(img->facts.pixsize));
        return;
    }
    drv_of<N>(img)->row(img, buf, n, ex, ey, ez);
}

// Whole window rows y .. y + k - 1 from the start of the first, through the
// driver's run of rows where it has one and they lie inside the extent; the
// rows delivered (0: none).
template <int N>
u32 fetch_rows(img_t<N> *img, unsigned char *buf, i64 width, i64 k, int y, int z)
{
    const driver<N> *d = drv_of<N>(img);
    if (!d->rows || k < 2 || width <= 0) return 0;
    const i64 ex = img->window.nw.x, ey = i64{img->window.nw.y} + y, ez = win_z(img) + (N == 3 ? z : 0);
    if (ex < 0 || ey < 0 || ez < 0 || ex + width > img->extent.se.x || ey + k > img->extent.se.y ||
        ez >= ext_depth(img) || k > 0xFFFFFFFF)
        return 0;
    return d->rows(img, buf, static_cast<u32>(width), static_cast<u32>(k), ex, ey, ez);
}

// Row order: pieces along window rows, wrapping as the access length allows;
// runs of whole rows go to the driver at once.
template <int N>
u32 read_row(img_t<N> *img, void *buf, u32 count, int x, int y, int z)
{
    common *c = common_of<N>(img);
    const u64 avail = acclen(img, c->acclen, x, y, z);
    const u32 n = avail < count ? static_cast<u32>(avail) : count;
    const i64 width = width_of(img);
    const u64 ps = static_cast<u64>(img->facts.pixsize);
    auto *out = static_cast<unsigned char *>(buf);
    u32 done = 0;
    while (done < n) {
        if (x == 0 && width > 0) {
            const i64 k = std::min<i64>(i64{n - done} / width, height_of(img) - y);
            if (const u32 m = fetch_rows<N>(img, out + done * ps, width, k, y, z)) {
                const u32 moved = static_cast<u32>(m * width);
                done += moved;
                if (N == 2) qvimnewcoordxscan(reinterpret_cast<qvimage *>(img), &x, &y, moved);
                else qvim3newcoordxscan(reinterpret_cast<qvimage3 *>(img), &x, &y, &z, moved);
                continue;
            }
        }
        i64 rest = width - x;
        if (rest <= 0) rest = n - done;  // unchecked request beyond the row: zeros
        const u32 piece = static_cast<u32>(rest < i64{n - done} ? rest : i64{n - done});
        fetch<N>(img, out + done * ps, piece, x, y, z);
        done += piece;
        if (N == 2) qvimnewcoordxscan(reinterpret_cast<qvimage *>(img), &x, &y, piece);
        else qvim3newcoordxscan(reinterpret_cast<qvimage3 *>(img), &x, &y, &z, piece);
    }
    return n;
}

// Column and frame order: one pixel at a time, advancing along the scan.
template <int N>
u32 read_col(img_t<N> *img, void *buf, u32 count, int x, int y, int z)
{
    common *c = common_of<N>(img);
    const u64 avail = acclen(img, c->acclen, x, y, z);
    const u32 n = avail < count ? static_cast<u32>(avail) : count;
    const u64 ps = static_cast<u64>(img->facts.pixsize);
    auto *out = static_cast<unsigned char *>(buf);
    for (u32 i = 0; i < n; ++i) {
        fetch<N>(img, out + i * ps, 1, x, y, z);
        advance(img, c->advance, x, y, z, 1);
    }
    return n;
}

// One component of each pixel: whole pixels through a 2048-byte buffer.
template <int N>
u32 read_single(img_t<N> *img, void *buf, u32 count, int x, int y, int z)
{
    common *c = common_of<N>(img);
    const u64 avail = acclen(img, c->acclen, x, y, z);
    const u32 n = avail < count ? static_cast<u32>(avail) : count;
    const u32 ps = static_cast<u32>(img->facts.pixsize), es = static_cast<u32>(img->facts.elemsize);
    const u32 per = 2048 / ps;
    const u32 off = static_cast<u32>(c->first) * es;
    unsigned char tmp[2048];
    auto *out = static_cast<unsigned char *>(buf);
    u32 done = 0;
    while (done < n) {
        const u32 piece = n - done < per ? n - done : per;
        if (c->scan == 0) read_row<N>(img, tmp, piece, x, y, z);
        else read_col<N>(img, tmp, piece, x, y, z);
        if (es == 1) {
            for (u32 i = 0; i < piece; ++i) out[done + i] = tmp[i * ps + off];
        } else {
            for (u32 i = 0; i < piece; ++i) std::memcpy(out + u64{done + i} * es, tmp + i * ps + off, es);
        }
        advance(img, c->advance, x, y, z, piece);
        done += piece;
    }
    return n;
}

// The readers as line slots of either dimension (installed through the view
// kit's entry points).
template <int N, u32 (*Read)(img_t<N> *, void *, u32, int, int, int)>
u32 read_slot(img_t<N> *img, u32, void *buf, u32 count, const viewkit::pt &p)
{
    return Read(img, buf, count, p.c[0], p.c[1], p.c[2]);
}
template <int N>
u32 iolen(img_t<N> *img, u32 count, const viewkit::pt &p)
{
    const u64 a = acclen(img, common_of<N>(img)->acclen, p.c[0], p.c[1], p.c[2]);
    return a < count ? static_cast<u32>(a) : count;
}

inline int supported(const qvimage *img, u32 t) { return qvimdatasupportedwoutconversion(img, t); }
inline int supported(const qvimage3 *img, u32 t) { return qvim3datasupportedwoutconversion(img, t); }
inline void *acclenfor(const qvimage *img, u32 mode) { return reinterpret_cast<void *>(qvimacclenfunc(img, mode)); }
inline void *acclenfor(const qvimage3 *img, u32 mode) { return reinterpret_cast<void *>(qvim3acclenfunc(img, mode)); }

template <int N>
int ioset(img_t<N> *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask)
{
    common *c = common_of<N>(img);
    if constexpr (N == 2) {
        img->ioread = qvimnopio;
        img->iolen = qvimnopiolen;
    } else {
        img->ioread = qvim3nopio;
        img->iolen = qvim3nopiolen;
    }
    c->acclen = acclenfor(img, mode);
    c->acclenrow = acclenfor(img, mode & ~6u);
    if (!supported(img, dtype)) return QV_ETYPE;
    int first = 0;
    const int pixies = img->data.pixies;
    const int k = qvimcolormap(pixies, pixiemask, &first);
    const bool single = k == 1 && pixies > 1;
    if (!single && k != pixies) return QV_EPIXIES;
    const u32 order = mode & 6u;
    // Column and frame order at once name no scan: refused rather than
    // answered with a reader that delivers nothing.
    if (order == 6u) return QV_EARG;
    if (N == 2 && order == 4u) return QV_EARG;
    if (!c->acclen) return QV_EARG;
    c->first = first;
    c->scan = order == 0 ? 0 : order == 2 ? 1 : 2;
    if constexpr (N == 2) {
        c->advance = reinterpret_cast<void *>(order == 0 ? qvimnewcoordxscan : qvimnewcoordyscan);
    } else {
        c->advance = reinterpret_cast<void *>(order == 0 ? qvim3newcoordxscan
                                              : order == 2 ? qvim3newcoordyscan : qvim3newcoordzscan);
    }
    using E = viewkit::entry<N>;
    img->ioread = single         ? E::template io<read_slot<N, read_single<N>>>
                  : order == 0u ? E::template io<read_slot<N, read_row<N>>>
                                : E::template io<read_slot<N, read_col<N>>>;
    img->iolen = E::template len<iolen<N>>;
    return 1;
}

template <typename Img>
qvimbxt *bx_of(Img *img) { return &common_of<viewkit::dims_of<Img>>(img)->bxt; }
template <int N>
using gbxt = viewkit::generic_bxt<N, bx_of<img_t<N>>, false>;

template <typename Img>
void reset_slots(Img *img)
{
    constexpr int N = viewkit::dims_of<Img>;
    viewkit::initial_set(img, ioset<N>, gbxt<N>::bxts_kept);
}

template <int N>
uint32_t aeiou(img_t<N> *img, uint32_t code, int a3, int, void *)
{
    const driver<N> *d = drv_of<N>(img);
    switch (code) {
    case 'B': return static_cast<u32>(img->extent.se.x);
    case 'I': return 0xFFFFFFFFu / static_cast<u32>(img->facts.pixsize > 1 ? img->facts.pixsize : 1);
    case 'b': return d->bxtaccess;
    case 'i':
    case 'm': return d->ioaccess;
    case query_file_backed: return 1;
    case 'e': {
        if (d->error) return static_cast<u32>(d->error(img, a3));
        handle_common *h = handle_of<N>(img);
        if (!h) return 0;
        const int e = bufio_err(&h->io);
        if (a3) bufio_errclear(&h->io);
        return static_cast<u32>(e);
    }
    default: return 0;
    }
}

}  // namespace

template <int N>
void install(img_t<N> *img, const driver<N> *drv, handle_common *h, const char *tag)
{
    set_tag(img->tag, tag);
    common *c = common_of<N>(img);
    c->drv = drv;
    c->handle = h;
    if constexpr (N == 2) {
        img->aeiou = aeiou<2>;
        img->xwind = viewkit::own_xwind<qvimage, reset_slots>;
    } else {
        img->aeiou = aeiou<3>;
        img->xwind = viewkit::own_xwind<qvimage3, reset_slots>;
    }
    img->xwind(img, nullptr, 's');
    std::memset(&h->window, 0, sizeof h->window);
    h->window.se.x = img->extent.se.x;
    h->window.se.y = img->extent.se.y;
    if constexpr (N == 2) h->window.se.z = 1;
    else h->window.se.z = img->extent.se.z;
    h->data = img->data;
    h->hints = img->hints;
}

template void install<2>(qvimage *, const driver<2> *, handle_common *, const char *);
template void install<3>(qvimage3 *, const driver<3> *, handle_common *, const char *);

namespace {

// One call moves at most 1 GiB, well within what a read delivers.
constexpr u64 most_bytes = u64{1} << 30;

// read_pieces for pieces that all lie within the file.
bool read_pieces_within(bufio *io, u64 first, i64 step, u64 len, u64 k, unsigned char *dst, unsigned char *gap)
{
    const u64 stride = step < 0 ? 0 - static_cast<u64>(step) : static_cast<u64>(step);
    const u64 span = (k - 1) * stride;
    const u64 low = step < 0 ? first - span : first;
#ifdef IOV_MAX
    constexpr u64 most_vectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
    constexpr u64 most_vectors = 16;
#endif
    const u64 gaplen = stride - len;
    // Pieces that follow one another both in the file and in dst: plain reads.
    if (gaplen == 0 && step > 0) {
        for (u64 done = 0, total = k * len; done < total;) {
            const u64 want = total - done < most_bytes ? total - done : most_bytes;
            const ssize_t got = ::pread(io->fd, dst + done, static_cast<size_t>(want), static_cast<off_t>(low + done));
            if (got <= 0) return false;
            done += static_cast<u64>(got);
        }
        return true;
    }
    u64 per = gaplen ? (most_vectors + 1) / 2 : most_vectors;
    if (per > most_bytes / stride) per = most_bytes / stride;
    if (per == 0) return false;
    iovec iov[most_vectors];
    // Pieces in file order: t counts from the lowest offset.
    for (u64 t = 0; t < k;) {
        const u64 m = k - t < per ? k - t : per;
        int c = 0;
        for (u64 j = 0; j < m; ++j) {
            const u64 piece = step < 0 ? k - 1 - (t + j) : t + j;
            iov[c++] = iovec{dst + piece * len, static_cast<size_t>(len)};
            if (gaplen && j + 1 < m) iov[c++] = iovec{gap, static_cast<size_t>(gaplen)};
        }
        const u64 total = m * len + (m - 1) * gaplen;
        const ssize_t got = ::preadv(io->fd, iov, c, static_cast<off_t>(low + t * stride));
        if (got < 0 || static_cast<u64>(got) != total) return false;
        t += m;
    }
    return true;
}

}  // namespace

bool read_pieces(bufio *io, u64 first, i64 step, u64 len, u64 k, unsigned char *dst, unsigned char *gap)
{
    if (!io->buf || io->dirty || k == 0 || len == 0) return false;
    const u64 stride = step < 0 ? 0 - static_cast<u64>(step) : static_cast<u64>(step);
    if (stride < len || stride > most_bytes) return false;
    u64 span;  // from the first byte of the lowest piece to the first of the highest
    if (__builtin_mul_overflow(k - 1, stride, &span)) return false;
    if (step < 0 && first < span) return false;
    const u64 low = step < 0 ? first - span : first;
    if (low > ~u64{0} - span - len) return false;
    if (io->max - low >= span && io->max - low - span >= len) return read_pieces_within(io, first, step, len, k, dst, gap);
    // Pieces past the end of the file: those wholly within it are read, the one
    // that crosses the end in part, and the rest are zeros at the cost of writing
    // them, with the end-of-file error pending (as read_at leaves them).
    const u64 whole = io->max < low + len ? 0 : (io->max - low - len) / stride + 1;  // from the lowest piece
    const u64 rest = k - whole;
    // Piece j lies at first + j * step: the pieces within the file are the first
    // `whole` of them going up the file, the last `whole` going down.
    unsigned char *in = step < 0 ? dst + rest * len : dst;
    unsigned char *out = step < 0 ? dst : dst + whole * len;
    if (whole && !read_pieces_within(io, step < 0 ? low + (whole - 1) * stride : low, step, len, whole, in, gap))
        return false;
    // The piece that crosses the end (the first of the rest in file order).
    const u64 cross = low + whole * stride;
    unsigned char *cp = step < 0 ? out + (rest - 1) * len : out;
    if (cross < io->max) read_at(io, cross, cp, static_cast<size_t>(len));
    std::memset(step < 0 ? out : out + (cross < io->max ? len : 0), 0,
                static_cast<size_t>((rest - (cross < io->max ? 1 : 0)) * len));
    io->eof = 1;
    return true;
}

int close_file(bufio *io)
{
    bufio_done(io);
    return bufio_err(io);
}

int ask_abort(qvabort *ab, int a, int b)
{
    return ab && ab->f ? ab->f(ab, a, b) : 0;
}

void swap_red_blue(unsigned char *p, u64 n, int elemsize, int components)
{
    if (n == 0) return;
    const i64 st = i64{elemsize} * components;
    const size_t count = static_cast<size_t>(n);
    if (components == 3 || components == 4) {
        // Contiguous three- and four-component pixels of bytes and shorts.
        if (elemsize == 1) {
            (components == 3 ? npfclx1_RGB3toBGR3_1i : npfclx1_RGB4toBGR4_1i)(p, p, st, st, count, 0, nullptr);
            return;
        }
        if (elemsize == 2) {
            (components == 3 ? npfclx2_RGB3toBGR3_1i : npfclx2_RGB4toBGR4_1i)(p, p, st, st, count, 0, nullptr);
            return;
        }
    }
    // In place with equal strides: each pixel is read before it is written.
    switch (elemsize) {
    case 1: npfclx1_RGBxtoBGRx_2n(p, p, st, st, count, 0, nullptr); break;
    case 2: npfclx2_RGBxtoBGRx_2n(p, p, st, st, count, 0, nullptr); break;
    case 4: npfclx4_RGBxtoBGRx_2n(p, p, st, st, count, 0, nullptr); break;
    default: npfclxd_RGBxtoBGRx_2n(p, p, st, st, count, 0, nullptr); break;
    }
}

void swap_chroma(unsigned char *p, u64 n, int elemsize, int components)
{
    const i64 st = i64{elemsize} * components;
    const size_t count = static_cast<size_t>(n);
    switch (elemsize) {
    case 1: npfclx1_YCrCbtoYCbCr(p, p, st, st, count); break;
    case 2: npfclx2_YCrCbtoYCbCr(reinterpret_cast<u16 *>(p), reinterpret_cast<u16 *>(p), st, st, count); break;
    case 4: npfclx4_YCrCbtoYCbCr(reinterpret_cast<u32 *>(p), reinterpret_cast<u32 *>(p), st, st, count); break;
    default:
        npfclxd_YCrCbtoYCbCr(reinterpret_cast<double *>(p), reinterpret_cast<double *>(p), st, st, count);
        break;
    }
}

namespace {
template <typename T>
void limit_to(unsigned char *p, u64 n, T top)
{
    for (u64 i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof(T));
        v = v < top ? v : top;
        std::memcpy(p + i * sizeof(T), &v, sizeof(T));
    }
}
}  // namespace

void limit_samples(unsigned char *p, u64 n, int elemsize, int bits)
{
    if (bits <= 0 || bits >= 8 * elemsize) return;
    const u32 top = (u32{1} << bits) - 1;
    switch (elemsize) {
    case 1: limit_to<u8>(p, n, static_cast<u8>(top)); break;
    case 2: limit_to<u16>(p, n, static_cast<u16>(top)); break;
    case 4: limit_to<u32>(p, n, top); break;
    default: break;
    }
}

}  // namespace qv::fileimage
