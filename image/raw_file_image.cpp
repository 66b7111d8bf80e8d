// The raw file image: a headerless pixel file seen as an image record. Pixel
// (x, y) of a W-wide image starts at byte e * (x + y * W); every position is
// formed in 64 bits, so files beyond 4 GiB are addressed as they are. Line
// transfers become positioned transfers on the buffered file, with the bit
// adjustment and byte-order change of the request applied on the way.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "primitives/file_reads.hpp"
#include "primitives/writer_files.hpp"
#include "image/image_record.hpp"
#include "image/kernel_selection.hpp"
#include "image/view_kit_slots.hpp"
#include "primitives/memory.hpp"
#include "qv_bits.h"
#include "qv_frame.h"
#include "qv_intmath.h"
#include "qv_memory.h"
#include "qv_rawfile.h"

namespace qv::rawfile {
namespace {

// Largest conversion chunk of a write, in bytes.
constexpr size_t chunk_bytes = 2048;
// Largest default file window, in bytes.
constexpr u64 k_default_window_most = u64{1} << 20;

#pragma pack(push, 4)
struct state {
    bufio *file;
    qvimacclenfn acclen;
    select::inplace_kernel radjust, wadjust, swap;
    u32 rparam, wparam;
    u8 convert_read, convert_write;  // read and write need kernels
    qvimbxt bx;
};
#pragma pack(pop)
static_assert(sizeof(state) <= QVIM_SAVE_SIZE, "raw file state");

inline state *st(qvimage *img) { return state_of<state>(img); }

// File position of window pixel (x, y).
inline u64 position(qvimage *img, i64 x, i64 y)
{
    const u64 e = static_cast<u64>(img->facts.elemsize);
    const u64 w = static_cast<u64>(img->extent.se.x);
    return e * (static_cast<u64>(x + img->window.nw.x) + static_cast<u64>(y + img->window.nw.y) * w);
}

inline bool failed(const bufio *b) { return b->err != 0; }

// Pixels of the image's line (rows) or column (columns) from window pixel
// (x, y) to the edge of the extent; 0 when the pixel lies outside it. Keeps
// unchecked scan modes from addressing bytes outside the image.
inline u64 to_edge(qvimage *img, i64 x, i64 y, bool column)
{
    const i64 ax = x + img->window.nw.x, ay = y + img->window.nw.y;
    if (ax < 0 || ay < 0 || ax >= img->extent.se.x || ay >= img->extent.se.y) return 0;
    return static_cast<u64>(column ? img->extent.se.y - ay : img->extent.se.x - ax);
}

// Converts n elements in the caller's buffer from the stored form.
inline void from_stored(state *s, void *data, i64 e, u64 n)
{
    s->swap(data, e, n, 0);
    s->radjust(data, e, n, s->rparam);
}

// Writes n elements from src at the file position pos.., converting through
// a chunk buffer so that the caller's data stay as they are. column: each
// element at its own position, rows apart.
bool write_converted(qvimage *img, state *s, const unsigned char *src, u64 n, u64 pos, u64 step)
{
    const u64 e = static_cast<u64>(img->facts.elemsize);
    alignas(16) unsigned char chunk[chunk_bytes];
    const u64 per = chunk_bytes / e;
    for (u64 i = 0; i < n;) {
        const u64 k = std::min(per, n - i);
        std::memcpy(chunk, src + i * e, k * e);
        s->wadjust(chunk, static_cast<i64>(e), k, s->wparam);
        s->swap(chunk, static_cast<i64>(e), k, 0);
        if (step == e) {
            s->file->pos = pos + i * e;
            bufio_io(s->file, chunk, k * e, 'w');
        } else {
            for (u64 j = 0; j < k; ++j) {
                s->file->pos = pos + (i + j) * step;
                bufio_io(s->file, chunk + j * e, e, 'w');
            }
        }
        if (failed(s->file)) return false;
        i += k;
    }
    return true;
}

// The request in runs along rows (Column false) or columns, each to the end
// of the image's line and to the edge of the stored image.
template <bool Write, bool Column>
uint32_t lines(qvimage *img, uint32_t, void *buf, uint32_t count, int x, int y)
{
    state *s = st(img);
    const u64 total = std::min<u64>(count, s->acclen(img, x, y));
    const i64 e = img->facts.elemsize;
    const i64 len = Column ? height_of(img) : width_of(img);
    const u64 step = Column ? static_cast<u64>(e) * static_cast<u64>(img->extent.se.x) : static_cast<u64>(e);
    unsigned char *b = static_cast<unsigned char *>(buf);
    u64 done = 0;
    i64 cx = x, cy = y;
    while (done < total) {
        u64 n = total - done;
        const i64 at = Column ? cy : cx;
        if (at >= 0 && at < len) n = std::min<u64>(n, static_cast<u64>(len - at));
        n = std::min(n, to_edge(img, cx, cy, Column));
        if (n == 0) break;
        const u64 pos = position(img, cx, cy);
        unsigned char *p = b + done * e;
        if (Write && s->convert_write) {
            if (!write_converted(img, s, p, n, pos, step)) break;
        } else {
            // Reads past the end of the file are zeros at no file access.
            if (!Column) {
                if (Write) {
                    s->file->pos = pos;
                    bufio_io(s->file, p, n * e, 'w');
                } else {
                    fileimage::read_at(s->file, pos, p, n * e);
                }
            } else {
                for (u64 i = 0; i < n; ++i) {
                    if (Write) {
                        s->file->pos = pos + i * step;
                        bufio_io(s->file, p + i * e, static_cast<size_t>(e), 'w');
                    } else {
                        fileimage::read_at(s->file, pos + i * step, p + i * e, static_cast<size_t>(e));
                    }
                }
            }
            if (failed(s->file)) break;
            if (!Write && s->convert_read) from_stored(s, p, e, n);
        }
        done += n;
        if (Column) {
            cy = 0;
            ++cx;
        } else {
            cx = 0;
            ++cy;
        }
    }
    return static_cast<uint32_t>(done);
}

uint32_t iolen(qvimage *img, uint32_t count, int x, int y)
{
    return static_cast<uint32_t>(std::min<u64>(count, st(img)->acclen(img, x, y)));
}

int ioset(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    viewkit::nop_lines(img);
    state *s = st(img);
    s->acclen = qvimacclenfunc(img, mode);
    // The file holds the descriptor's type: no type conversion here (a value
    // of another type of the same size would be served as raw bits).
    const u32 stored = qvimtypemap(static_cast<u32>(img->data.pixtype));
    if (stored == 0 || qvimtypemap(dtype & 0xFF) != stored) return QV_ETYPE;
    if (mask != 1) return QV_EPIXIES;
    const u32 scan = mode & 6;
    if (scan != 0 && scan != 2) return QV_ENOTOFFERED;
    const select::adjustment rd = select::bit_adjust(img->data, img->facts, 0, dtype);
    const select::adjustment wr = select::bit_adjust(img->data, img->facts, 1, dtype);
    const int e = img->facts.elemsize;
    // Integer elements of 8 bytes are served only as they are stored.
    if (e != 1 && e != 2 && e != 4 && (rd.code | wr.code)) return QV_ENOTOFFERED;
    select::inplace_kernel ra = select::in_place_adjust(rd.index);
    select::inplace_kernel wa = select::in_place_adjust(wr.index);
    select::inplace_kernel sw = select::in_place_swap((rd.code | wr.code) & select::adj_swap ? rd.swap_slot : 0);
    if (!ra || !wa || !sw) return QV_ENOTOFFERED;
    s->radjust = ra;
    s->wadjust = wa;
    s->swap = sw;
    s->rparam = rd.param;
    s->wparam = wr.param;
    s->convert_read = rd.code != 0;
    s->convert_write = wr.code != 0;
    if (scan == 0) {
        img->ioread = lines<false, false>;
        img->iorite = lines<true, false>;
    } else {
        img->ioread = lines<false, true>;
        img->iorite = lines<true, true>;
    }
    img->iolen = iolen;
    return 1;
}

int bxta(qvimage *img, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    return qvimbxta(&st(img)->bx, img, flags, values, points, count, op);
}
int bxtp(qvimage *img, uint32_t flags, void *values, void *points, uint32_t count, int op)
{
    return qvimbxtp(&st(img)->bx, img, flags, values, points, count, op);
}
int bxtw(qvimage *img, uint32_t flags, void *values, void *points)
{
    return qvimbxtw(&st(img)->bx, img, flags, values, points);
}
int bxts(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    img->bxta = qvimnopbxta;
    img->bxtp = qvimnopbxtp;
    img->bxtw = qvimnopbxtw;
    int r = qvimbxts(&st(img)->bx, img, mode, dtype, mask);
    if (r >= 0) {
        img->bxta = bxta;
        img->bxtp = bxtp;
        img->bxtw = bxtw;
    }
    return r;
}

uint32_t aeiou(qvimage *img, uint32_t code, int a3, int, void *)
{
    switch (code) {
    case 'B': return 0x15555555u;
    case 'I': {
        const u32 bpp = static_cast<u32>(img->facts.pixsize);
        u32 n = bpp ? 0xFFFFFFFFu / bpp : 0xFFFFFFFFu;
        return n ? n : 1;
    }
    case 'b': return 0x2002;
    case 'i':
    case 'm': return 0x2001;
    case query_file_backed: return 1;
    case 'e': {
        bufio *b = st(img)->file;
        int r = bufio_err(b);
        if (a3 && b) bufio_errclear(b);
        return static_cast<uint32_t>(r);
    }
    default: return 0;
    }
}

void install(qvimage *img) { viewkit::initial_set(img, ioset, bxts); }
constexpr auto xwind = viewkit::own_xwind<qvimage, install>;

// Base-2 logarithm of a file window of bufsize bytes, within what the
// buffered file accepts.
u64 window_shift(u64 bufsize)
{
    if (bufsize == 0) return 0;
    u64 shift = static_cast<u64>(pfmath_ilog2a(static_cast<u32>(std::min<u64>(bufsize, 0xFFFFFFFFu))));
    if (shift == 0) shift = 1;  // 0 would ask for the default window
    return std::min<u64>(shift, BUFIO_SHIFT_MAX);
}

}  // namespace
}  // namespace qv::rawfile

using namespace qv;

QV_EXPORT int qvimage_filebufio(qvimage *image, bufio *b, const qvxy *dims, const qvimdata *d)
{
    if (!image) return QV_EARG;
    qvimage_defnull(image);
    if (!b || !dims || !d) return QV_EARG;
    if (dims->x <= 0 || dims->y <= 0) return QV_ESTATE;
    // One element per pixel position: several pixies have no layout here.
    if (d->pixies > 1) return QV_EPIXIES;
    image->extent.se = *dims;
    image->data = *d;
    qviminitfacts(&image->facts, &image->data);
    rawfile::st(image)->file = b;
    set_tag(image->tag, "QVIMFIB");
    qvimnullwind(image);
    image->aeiou = rawfile::aeiou;
    image->xwind = rawfile::xwind;
    image->xwind(image, nullptr, 's');
    return QV_OK;
}

QV_EXPORT int qvimage_file(qvimage *image, bufio **pbufio, const char *path, const char *mode, const qvxy *dims,
                           int pixtype, int bitsused, int pixies, int hint, int bufsize)
{
    if (!pbufio || *pbufio || !path || !dims) return QV_EARG;
    block<bufio> rec(1, true);
    if (!rec) return QV_ENOMEM;
    // The default window follows the width up to 1 MiB: a larger one reads no
    // faster, and every window loaded costs its whole size, so a very wide
    // image read a few pixels at a time would pay its rows' width for each.
    const u64 size = bufsize > 0 ? static_cast<u64>(bufsize)
                                 : std::clamp<u64>(dims->x > 0 ? static_cast<u64>(dims->x) : 0, 65536, rawfile::k_default_window_most);
    int r = bufio_init(rec.get(), path, mode ? mode : "wb", rawfile::window_shift(size), 0);
    if (r < 0) return r;
    qvimdata d;
    qviminitdata(&d, static_cast<u32>(pixtype), bitsused, pixies, hint);
    r = qvimage_filebufio(image, rec.get(), dims, &d);
    if (r < 0) {
        bufio_done(rec.get());
        return r;
    }
    *pbufio = rec.release();
    return QV_OK;
}

QV_EXPORT int qvimage_filedone(qvimage *image, bufio **pbufio)
{
    if (pbufio && *pbufio) {
        bufio_done(*pbufio);
        qvfreep(pbufio);
    }
    if (image) qvimage_defnull(image);
    return QV_OK;
}

QV_EXPORT int qvimage_filewrite(struct qvabort *abort, qvimage *image, const char *path, const char *mode,
                                int bufsize)
{
    if (!image || !path) return QV_EARG;
    fileimage::writer_file out;
    int r = out.start(path, mode, "wb", bufsize > 0 ? static_cast<int>(rawfile::window_shift(static_cast<u64>(bufsize))) : 0,
                      true);
    if (r < 0) return r;
    bufio &b = out.io;
    const i64 w = width_of(image), h = height_of(image);
    const u64 bpp = static_cast<u64>(image->facts.pixsize);
    const double want = static_cast<double>(bpp) * static_cast<double>(w > 0 ? w : 0);
    const size_t bytes = want >= 18446744073709551616.0 ? 0 : static_cast<size_t>(bpp * static_cast<u64>(w > 0 ? w : 0));
    block<unsigned char> line;
    bool stopped = false;
    if (bytes) line.allocate(bytes);
    if (bytes && !line) {
        r = QV_ENOMEM;
    } else {
        r = image->ioset(image, 0, static_cast<u32>(image->data.pixtype) | QVIM_DT_LOW,
                         all_pixies(image->data.pixies));
        if (r >= 0) r = 0;
        qvabort *ab = abort;
        for (i64 y = 0; r == 0 && y < h && bytes; ++y) {
            if (ab && ab->f(ab, static_cast<int>(y), static_cast<int>(h)) != 0) {
                r = ab->f(ab, static_cast<int>(y), static_cast<int>(h));
                stopped = true;
                break;
            }
            std::memset(line.get(), 0, bytes);
            u32 n = image->ioread(image, 0, line.get(), static_cast<u32>(w), 0, static_cast<int>(y));
            if (n != static_cast<u64>(w)) {
                r = QV_EIO;
                break;
            }
            bufio_io(&b, line.get(), bytes, 'w');
            if (b.err) r = QV_EIO;
        }
    }
    // Any stop drops the write as a failure does (a file the call made or
    // truncated goes, an appended one is cut back) and keeps the abort
    // answer; otherwise a pending file error counts.
    if (stopped) {
        out.finish(path, r < 0 ? r : int{QV_ESTATE});
        return r;
    }
    return out.finish(path, r);
}
