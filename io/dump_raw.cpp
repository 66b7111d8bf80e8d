// Native and bit-packed raw dumps: the window's lines moved between the image
// and a buffered file. Lines go straight into or out of the loaded file window
// (bufio_ptr) whenever it holds the whole line; only a line that crosses a
// window boundary passes through a line buffer.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qv_bits.h"
#include "qv_dumps.h"
#include "primitives/writer_files.hpp"
#include "image/image_record.hpp"
#include "io/dump_common.hpp"
#include "ops/frame.hpp"

namespace qv::dump {
namespace {

constexpr u32 raw_types = QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32 | QVIP8_FLOAT | QVIP8_DOUBLE;

// How one line of an image lies in the file.
struct rawform {
    bool packed = false;
    int kind = 0;   // packer bit order (QVDUMP_MSBFIRST), high bits of the element
    int bits = 0;   // field width of the packed form
    int elemsize = 0;
    u64 count = 0;  // elements per line
    u64 bytes = 0;  // bytes per line in the file
};

template <typename Img>
int field_bits(const Img *img, int flags)
{
    const int elembits = 8 * img->facts.elemsize;
    if (!(flags & QVDUMP_BITSUSED)) return 1;
    const int b = static_cast<int>(qv::used_bits(img));
    return b < 1 || b > elembits ? elembits : b;
}

template <typename Img>
bool packable(const Img *img)
{
    return img->data.pixtype == QVIM_UINT8 || img->data.pixtype == QVIM_UINT16;
}

template <typename Img>
rawform form_of(const Img *img, i64 width, bool packed, int flags)
{
    rawform f;
    f.packed = packed;
    f.elemsize = img->facts.elemsize;
    f.count = static_cast<u64>(width) * static_cast<u64>(img->data.pixies);
    if (packed) {
        f.kind = flags & QVDUMP_MSBFIRST;
        f.bits = field_bits(img, flags);
        f.bytes = (f.count * static_cast<u64>(f.bits) + 7) / 8;
    } else {
        f.bytes = f.count * static_cast<u64>(f.elemsize);
    }
    return f;
}

void stuff(const rawform &f, const void *src, void *dst)
{
    if (f.elemsize == 1)
        npfbit8_stuff(static_cast<const u8 *>(src), static_cast<u8 *>(dst), f.count, f.bits, f.kind);
    else
        npfbit16_stuff(static_cast<const u16 *>(src), static_cast<u8 *>(dst), f.count, f.bits, f.kind);
}

void unstuff(const rawform &f, void *dst, const void *src)
{
    if (f.elemsize == 1)
        npfbit8_unstuff(static_cast<u8 *>(dst), static_cast<const u8 *>(src), f.count, f.bits, f.kind);
    else
        npfbit16_unstuff(static_cast<u16 *>(dst), static_cast<const u8 *>(src), f.count, f.bits, f.kind);
}

// Sets up the frame for the form: native lines in the image's own type, one
// buffer; packed lines with the values filling their elements from the top,
// a second buffer for the packed bytes.
template <int N>
int start_walk(walk<N> &w, typename walk<N>::image *img, bool packed)
{
    const u32 all = all_pixies(img->data.pixies);
    if (packed) {
        if (!packable(img)) return QV_ETYPE;
        return w.init(img, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16, 2, img->data.pixtype | QVIM_DT_TOP, all);
    }
    const int r = w.init(img, QVIP8_PIXIES | raw_types, 1, 0, all);
    if (r >= 0) w.enable_direct(static_cast<u32>(img->data.pixtype) | QVIM_DT_LOW, all);
    return r;
}

// Writes line (y, z) of the walk at the file's position.
template <int N>
void put_line(const walk<N> &w, const rawform &f, bufio *io, i64 y, i64 z)
{
    void *p = bufio_ptr(io, static_cast<size_t>(f.bytes), 'w');
    if (!f.packed) {
        if (p) {
            w.read(p, w.width(), y, z);
        } else {
            w.read(w.buf(0), w.width(), y, z);
            bufio_io(io, w.buf(0), static_cast<size_t>(f.bytes), 'w');
        }
        return;
    }
    w.read(w.buf(0), w.width(), y, z);
    stuff(f, w.buf(0), p ? p : w.buf(1));
    if (!p) bufio_io(io, w.buf(1), static_cast<size_t>(f.bytes), 'w');
}

// Reads line (y, z) of the walk from the file's position.
template <int N>
void get_line(const walk<N> &w, const rawform &f, bufio *io, i64 y, i64 z)
{
    const void *p = bufio_ptr(io, static_cast<size_t>(f.bytes), 'r');
    if (!f.packed) {
        if (!p) {
            bufio_io(io, w.buf(0), static_cast<size_t>(f.bytes), 'r');
            p = w.buf(0);
        }
        w.write(const_cast<void *>(p), w.width(), y, z);
        return;
    }
    if (!p) {
        bufio_io(io, w.buf(1), static_cast<size_t>(f.bytes), 'r');
        p = w.buf(1);
    }
    unstuff(f, w.buf(0), p);
    w.write(w.buf(0), w.width(), y, z);
}

// Lines that lie one after another in the caller's memory move between it
// and the file in one call, past the file window: the window is written back
// and dropped first when writing (it may hold bytes the call replaces); a
// read leaves it as it is. The record's position, length and flags follow
// as for bufio_io.
constexpr u64 offset_limit = static_cast<u64>(INT64_MAX);

void direct_write(bufio *io, const void *data, u64 len)
{
    bufio_flush(io);
    io->valid = 0;
    if (io->pos > offset_limit || len > offset_limit - io->pos) {
        io->err = 1;
        return;
    }
    const auto *p = static_cast<const u8 *>(data);
    u64 done = 0;
    while (done < len) {
        const ssize_t n = ::pwrite(io->fd, p + done, static_cast<size_t>(len - done), static_cast<off_t>(io->pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            io->err = 1;
            break;
        }
        done += static_cast<u64>(n);
    }
    io->pos += len;
    if (io->pos > io->max) io->max = io->pos;
}

void direct_read(bufio *io, void *data, u64 len)
{
    auto *p = static_cast<u8 *>(data);
    u64 avail = io->pos < io->max ? io->max - io->pos : 0;
    if (avail > len) avail = len;
    if (io->pos > offset_limit || avail > offset_limit - io->pos) {
        io->err = 1;
        avail = 0;
    }
    if (io->dirty) bufio_flush(io);
    u64 done = 0;
    while (done < avail) {
        const ssize_t n = ::pread(io->fd, p + done, static_cast<size_t>(avail - done), static_cast<off_t>(io->pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            io->err = 1;
            break;
        }
        done += static_cast<u64>(n);
    }
    if (done < len) std::memset(p + done, 0, static_cast<size_t>(len - done));
    if (avail < len) io->eof = 1;
    const u64 np = io->pos + len;
    if (np < io->pos) io->err = 1;
    io->pos = np;
}

// Moves the lines from line (y, z) on that direct access reaches, at most up
// to the next abort check and the end of the plane; the number moved, 0 when
// the line has no direct access.
template <int N>
i64 direct_lines(walk<N> &w, const rawform &f, bufio *io, i64 y, i64 z, i64 line, bool write)
{
    if (f.packed) return 0;
    i64 most = 8 - (line & 7);
    if (most > w.height() - y) most = w.height() - y;
    i64 k = 0;
    void *p = w.map_lines(y, z, most, &k);
    if (!p) return 0;
    if (write) direct_write(io, p, f.bytes * static_cast<u64>(k));
    else direct_read(io, p, f.bytes * static_cast<u64>(k));
    w.unmap();
    return k;
}

// Every eighth line: a nonzero answer is asked again. Returns false to go
// on; true to stop, with the second answer in *answer.
bool stopped(qvabort *ab, i64 line, i64 total, int *answer)
{
    if ((line & 7) != 0 || ask(ab, line, total) == 0) return false;
    *answer = ask(ab, line, total);
    return true;
}

// Moves every line of the window between the image and the file, plane by plane (gap bytes
// skipped between planes when reading). False when the abort callback stopped the walk,
// its answer in *answer; 1 finishes the dump with the lines so far.
template <int N>
bool move_lines(qvabort *ab, walk<N> &w, const rawform &f, bufio *io, bool write, u64 gap, int *answer)
{
    const i64 total = w.height() * w.depth();
    i64 line = 0;
    for (i64 z = 0; z < w.depth(); ++z) {
        if (z > 0 && !write) bufio_seekcur(io, gap);
        for (i64 y = 0; y < w.height(); ++y, ++line) {
            if (stopped(ab, line, total, answer)) return false;
            if (const i64 k = direct_lines(w, f, io, y, z, line, write)) {
                y += k - 1;
                line += k - 1;
                continue;
            }
            if (write) put_line(w, f, io, y, z);
            else get_line(w, f, io, y, z);
        }
    }
    return true;
}

template <int N>
int write_raw(qvabort *ab, typename walk<N>::image *img, const char *path, bool packed, int flags)
{
    QV_ABORT_START(ab);
    if (!img || !path) return QV_EARG;
    walk<N> w;
    int r = start_walk(w, img, packed);
    if (r < 0) return r;
    const rawform f = form_of(img, w.width(), packed, flags);
    // The file behind a final symbolic link is written and cleaned up.
    qv::fileimage::prior_file prior;
    prior.look(path, "w+b");
    bufio io;
    r = bufio_init(&io, prior.target(path), "w+b", raw_shift(), 0);
    if (r < 0) return r;
    int answer = 0;
    if (!move_lines(ab, w, f, &io, true, 0, &answer) && answer != 1) {
        // Any answer but 1 ends here, a negative one removing the file.
        bufio_done(&io);
        prior.remove_failed(path, answer, true);
        return answer;
    }
    bufio_done(&io);
    r = bufio_err(&io);
    if (r < 0) {
        prior.remove_failed(path, r, true);
        return r;
    }
    return 1;
}

template <int N>
int read_raw(qvabort *ab, typename walk<N>::image *img, const char *path, bool packed, int flags, u64 offset,
             u64 gap)
{
    QV_ABORT_START(ab);
    if (!img || !path) return QV_EARG;
    walk<N> w;
    int r = start_walk(w, img, packed);
    if (r < 0) return r;
    const rawform f = form_of(img, w.width(), packed, flags);
    bufio io;
    r = bufio_init(&io, path, "rb", raw_shift(), 0);
    if (r < 0) return r;
    bufio_seekcur(&io, offset);
    int answer = 0;
    if (!move_lines(ab, w, f, &io, false, gap, &answer) && answer != 1) {
        bufio_done(&io);
        return answer;
    }
    bufio_done(&io);
    r = bufio_err(&io);
    if (r < 0) return r;
    return io.pos >= io.max ? 1 : 0;
}

// The raw sequence handle.
struct sequence {
    bufio io;
    u64 linebytes;
    int flags;
    i32 width, pixies, pixtype;
    u32 bits;
    char *path;  // the path given
    qv::fileimage::prior_file prior;  // the file written, for removal
};

void close_sequence(sequence *s)
{
    bufio_done(&s->io);
    qvfree(s->path);
    qvfree(s);
}

i32 window_width(const qvimage *img) { return img->window.se.x - img->window.nw.x; }

}  // namespace
}  // namespace qv::dump

using namespace qv::dump;
using qv::u64;

QV_EXPORT int qvio8_binwrite(qvabort *abort, qvimage *image, const char *path)
{
    return write_raw<2>(abort, image, path, false, 0);
}
QV_EXPORT int qvio8_binread(qvabort *abort, qvimage *image, const char *path, uint64_t offset)
{
    return read_raw<2>(abort, image, path, false, 0, offset, 0);
}
QV_EXPORT int qvio8_binwriteseq(qvabort *abort, qvimage3 *image, const char *path)
{
    return write_raw<3>(abort, image, path, false, 0);
}
QV_EXPORT int qvio8_binreadseq(qvabort *abort, qvimage3 *image, const char *path, int, uint64_t offset,
                               uint64_t gap)
{
    return read_raw<3>(abort, image, path, false, 0, offset, gap);
}
QV_EXPORT int qvio8_bin1write(qvabort *abort, qvimage *image, const char *path, int flags)
{
    return write_raw<2>(abort, image, path, true, flags);
}
QV_EXPORT int qvio8_bin1read(qvabort *abort, qvimage *image, const char *path, int flags, uint64_t offset)
{
    return read_raw<2>(abort, image, path, true, flags, offset, 0);
}
QV_EXPORT int qvio8_bin1writeseq(qvabort *abort, qvimage3 *image, const char *path, int flags)
{
    return write_raw<3>(abort, image, path, true, flags);
}
QV_EXPORT int qvio8_bin1readseq(qvabort *abort, qvimage3 *image, const char *path, int flags, uint64_t offset,
                                uint64_t gap)
{
    return read_raw<3>(abort, image, path, true, flags, offset, gap);
}

QV_EXPORT int qvio8_binwriteseqinit(qvabort *, void **handle, const char *path, qvimage *image, int flags)
{
    if (!handle || *handle || !path || !image) return QV_EARG;
    if (qvimchkimage(image) <= 0) return QV_EARG;
    const bool packed = (flags & QVDUMP_PACKED) != 0;
    if (packed && !packable(image)) return QV_ETYPE;
    auto *s = static_cast<sequence *>(qvmallocz(sizeof(sequence)));
    if (!s) return QV_ENOMEM;
    const size_t n = std::strlen(path) + 1;
    s->path = static_cast<char *>(qvmalloc(n));
    if (!s->path) {
        qvfree(s);
        return QV_ENOMEM;
    }
    std::memcpy(s->path, path, n);
    s->prior.look(path, "w+b");
    const int r = bufio_init(&s->io, s->prior.target(path), "w+b", raw_shift(), 0);
    if (r < 0) {
        qvfree(s->path);
        qvfree(s);
        return r;
    }
    s->linebytes = form_of(image, window_width(image), packed, flags).bytes;
    s->flags = flags;
    s->width = window_width(image);
    s->pixies = image->data.pixies;
    s->pixtype = image->data.pixtype;
    s->bits = qv::used_bits(image);
    *handle = s;
    return QV_OK;
}

QV_EXPORT int qvio8_binwriteseqadd(qvabort *abort, void **handle, const char *, qvimage *image)
{
    QV_ABORT_START(abort);
    if (!handle || !*handle || !image) return QV_EARG;
    auto *s = static_cast<sequence *>(*handle);
    // The line is fixed at init: another layout would not fit it.
    if (qvimchkimage(image) <= 0 || window_width(image) != s->width || image->data.pixies != s->pixies ||
        image->data.pixtype != s->pixtype || qv::used_bits(image) != s->bits)
        return QV_EARG;
    const bool packed = (s->flags & QVDUMP_PACKED) != 0;
    walk<2> w;
    int r = start_walk(w, image, packed);
    if (r < 0) {
        s->prior.remove_failed(s->path, r, true);
        close_sequence(s);
        *handle = nullptr;
        return r;
    }
    const rawform f = form_of(image, w.width(), packed, s->flags);
    const u64 start = s->io.max;
    s->io.pos = start;
    for (qv::i64 y = 0; y < w.height(); ++y) {
        if ((y & 7) == 0 && ask(abort, y, w.height()) != 0) {
            const int answer = ask(abort, y, w.height());
            w.done();
            if (answer < 0) {
                bufio_done(&s->io);
                s->prior.remove_failed(s->path, answer, true);
                close_sequence(s);
                *handle = nullptr;
                return answer;
            }
            // The window is dropped as a whole, so later windows stay on the
            // grid of whole windows that the plane readers expect.
            qv::fileimage::cut_file(&s->io, start);
            s->io.pos = start;
            return answer;
        }
        put_line(w, f, &s->io, y, 0);
    }
    r = bufio_err(&s->io);
    return r < 0 ? r : 1;
}

QV_EXPORT int qvio8_binwriteseqdone(qvabort *, void **handle, const char *)
{
    if (!handle || !*handle) return QV_EARG;
    auto *s = static_cast<sequence *>(*handle);
    bufio_done(&s->io);
    const int r = bufio_err(&s->io);
    s->prior.remove_failed(s->path, r, true);
    close_sequence(s);
    *handle = nullptr;
    return r;
}
