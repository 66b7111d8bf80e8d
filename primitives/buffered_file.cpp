// bufio: random-access file I/O through one aligned window of 2^shift bytes.
//
// Whole windows are read and written at window-aligned file offsets with plain
// descriptor calls; the stream's own buffering is never used. Bytes of the window at or
// beyond the file length are zero unless written, so reads past the end deliver zeros and
// a write past the end fills the gap inside its window with zeros.
#include "qv_bufio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "primitives/element_types.hpp"
#include "qv_memory.h"
#include "qv_status.h"

namespace qv {
namespace {

constexpr u64 window_align = 4096;
constexpr u64 offset_limit = static_cast<u64>(INT64_MAX);  // largest offset a descriptor takes

// True when [pos, pos + len) ends beyond max (computed without wrapping).
inline bool beyond(u64 pos, u64 len, u64 max) { return len > max || pos > max - len; }

// Loads the window that starts at off: zeros beyond the file length, file bytes before.
void load_window(bufio *b, u64 off)
{
    b->winoff = off;
    b->valid = 1;
    if (off >= b->max) {
        std::memset(b->buf, 0, b->size);
        return;
    }
    if (off > offset_limit) {
        b->err = 1;
        std::memset(b->buf, 0, b->size);
        return;
    }
    ssize_t got;
    do {
        got = ::pread(b->fd, b->buf, b->size, static_cast<off_t>(off));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        b->err = 1;
        got = 0;
    }
    u64 n = static_cast<u64>(got);
    if (n < b->size) {
        std::memset(b->buf + n, 0, b->size - n);
        if (off + n < b->max) b->err = 1;  // the file ended before its known length
    }
    // Keep bytes at or beyond the length zero, also when the file grew behind our back.
    if (b->max - off < b->size) std::memset(b->buf + (b->max - off), 0, b->size - (b->max - off));
}

// Makes the window that holds pos the loaded one.
void select_window(bufio *b)
{
    u64 start = b->pos & ~(b->size - 1);
    if (b->valid && b->winoff == start) return;
    bufio_flush(b);
    load_window(b, start);
}

}  // namespace
}  // namespace qv

using qv::u64;
using qv::u8;

QV_EXPORT int bufio_init(bufio *b, const char *path, const char *mode, uint64_t shift, uint32_t flags)
{
    if (!b || !path || !mode) return QV_EARG;
    if (shift == 0) shift = 16;
    // The window size setting is bounded: larger windows exceed what one read delivers.
    if (shift > BUFIO_SHIFT_MAX) return QV_EARG;
    std::memset(b, 0, sizeof *b);
    b->flags = flags;
    b->shift = shift;
    b->size = u64{1} << shift;
    b->mem = qvmalloc(static_cast<size_t>(b->size + qv::window_align));
    if (!b->mem) return QV_ENOMEM;
    uintptr_t a = reinterpret_cast<uintptr_t>(b->mem);
    b->buf = reinterpret_cast<u8 *>((a + qv::window_align - 1) & ~(uintptr_t{qv::window_align} - 1));
    const int status = mode[0] == 'w' ? QV_EOPENWRITE : QV_EOPENREAD;
    b->file = std::fopen(path, mode);
    if (!b->file) {
        qvfree(b->mem);
        b->mem = nullptr;
        b->buf = nullptr;
        return status;
    }
    b->fd = fileno(b->file);
    struct stat st;
    if (fstat(b->fd, &st) != 0 || st.st_size < 0) {
        // Without the length nothing the record reports would be meaningful.
        std::fclose(b->file);
        b->file = nullptr;
        qvfree(b->mem);
        b->mem = nullptr;
        b->buf = nullptr;
        return QV_EOPENREAD;
    }
    b->max = static_cast<u64>(st.st_size);
    return QV_OK;
}

QV_EXPORT void bufio_flush(bufio *b)
{
    if (!b || !b->dirty) return;
    b->dirty = 0;
    if (b->max <= b->winoff) return;  // nothing of the window lies inside the file
    u64 n = b->max - b->winoff;
    if (n > b->size) n = b->size;
    if (b->winoff > qv::offset_limit || n > qv::offset_limit - b->winoff) {
        b->err = 1;
        return;
    }
    u64 done = 0;
    ssize_t put;
    do {
        put = ::pwrite(b->fd, b->buf, n, static_cast<off_t>(b->winoff));
    } while (put < 0 && errno == EINTR);
    if (put > 0) done = static_cast<u64>(put);
    if (done != n) b->err = 1;
}

QV_EXPORT void bufio_done(bufio *b)
{
    if (!b) return;
    if (b->file) bufio_flush(b);
    qvfree(b->mem);
    b->mem = nullptr;
    b->buf = nullptr;
    b->valid = 0;
    b->dirty = 0;
    if (b->file) {
        if (std::fclose(b->file) != 0) b->err = 1;
        b->file = nullptr;
    }
}

QV_EXPORT void bufio_io(bufio *b, void *data, size_t len, int mode)
{
    if (!b) return;
    const bool write = mode == 'w';
    if (!write && qv::beyond(b->pos, len, b->max)) b->eof = 1;
    if (len == 0) return;
    if (!b->buf) {  // closed record: nothing to transfer
        b->err = 1;
        return;
    }
    u8 *p = static_cast<u8 *>(data);
    size_t left = len;
    while (left) {
        qv::select_window(b);
        u64 inwin = b->pos - b->winoff;
        u64 chunk = b->size - inwin;
        if (chunk > left) chunk = left;
        if (write) {
            std::memcpy(b->buf + inwin, p, chunk);
            b->dirty = 1;
        } else {
            std::memcpy(p, b->buf + inwin, chunk);
        }
        p += chunk;
        left -= chunk;
        u64 np = b->pos + chunk;
        if (np < b->pos) b->err = 1;  // the position wrapped past 2^64
        b->pos = np;
        if (write && b->pos > b->max) b->max = b->pos;
        if ((b->flags & 1) && b->max > 0xFFFFFFFFu) b->err = 1;
    }
}

QV_EXPORT void *bufio_ptr(bufio *b, size_t len, int mode)
{
    if (!b) return nullptr;
    const bool write = mode == 'w';
    if (!write && qv::beyond(b->pos, len, b->max)) return nullptr;
    if (!b->valid || !b->buf) return nullptr;
    if ((b->pos & ~(b->size - 1)) != b->winoff) return nullptr;
    u64 inwin = b->pos - b->winoff;
    if (len > b->size - inwin) return nullptr;
    if (write) b->dirty = 1;
    u64 np = b->pos + len;
    if (np < b->pos) b->err = 1;
    b->pos = np;
    if (write && b->pos > b->max) b->max = b->pos;
    return b->buf + inwin;
}

QV_EXPORT int bufio_getc(bufio *b)
{
    if (!b || b->pos >= b->max) return -1;
    u8 c = 0;
    bufio_io(b, &c, 1, 'r');
    return c;
}

QV_EXPORT int bufio_ungetc(bufio *b)
{
    if (!b || b->pos == 0) return -1;
    --b->pos;
    return 0;
}

QV_EXPORT void bufio_putc(bufio *b, int c)
{
    u8 v = static_cast<u8>(c);
    bufio_io(b, &v, 1, 'w');
}

QV_EXPORT void bufio_seekcur(bufio *b, uint64_t delta)
{
    if (!b) return;
    u64 np = b->pos + delta;
    if (np < b->pos) b->err = 1;
    b->pos = np;
}

QV_EXPORT int bufio_err(const bufio *b)
{
    if (!b) return QV_EARG;
    if (b->err) return QV_EIO;
    if (b->eof) return QV_EDATA;
    return QV_OK;
}

QV_EXPORT void bufio_errclear(bufio *b)
{
    if (!b) return;
    b->err = 0;
    b->eof = 0;
}
