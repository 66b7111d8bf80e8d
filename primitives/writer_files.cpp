// The rules every file writer follows: the file a path leads to, and the
// clean-up of a failed or dropped write (see writer_files.hpp).
#include "primitives/writer_files.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qv_status.h"

namespace qv::fileimage {

void cut_file(bufio *io, u64 len)
{
    if (io->max > len) io->max = len;
    bufio_flush(io);
    io->valid = 0;
    if (io->file && ::ftruncate(io->fd, static_cast<off_t>(len)) != 0) io->err = 1;
    io->max = len;
}

namespace {

// Copies src into dst (PATH_MAX bytes) when it fits; else leaves dst empty.
bool put_name(char *dst, const char *src)
{
    const size_t n = std::strlen(src);
    if (n >= PATH_MAX) {
        dst[0] = 0;
        return false;
    }
    std::memcpy(dst, src, n + 1);
    return true;
}

bool is_link(const char *path)
{
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// The file a write to path reaches, into out (PATH_MAX bytes): path itself
// unless its last component is a symbolic link; then the link's real path,
// or, for a dangling link, the name its target gives (relative targets taken
// from the link's folder), followed through further links. Empty when the
// name does not fit or the links loop (the open then fails anyway).
void resolve(const char *path, char *out)
{
    out[0] = 0;
    if (!is_link(path)) {
        put_name(out, path);
        return;
    }
    if (::realpath(path, out)) return;
    char cur[PATH_MAX], link[PATH_MAX], next[PATH_MAX];
    if (!put_name(cur, path)) return;
    for (int hops = 0; hops < 40; ++hops) {
        const ssize_t n = ::readlink(cur, link, sizeof link - 1);
        if (n < 0) break;
        link[n] = 0;
        const char *slash = std::strrchr(cur, '/');
        const size_t dir = link[0] == '/' || !slash ? 0 : static_cast<size_t>(slash - cur) + 1;
        if (dir + static_cast<size_t>(n) >= PATH_MAX) break;
        std::memcpy(next, cur, dir);
        std::memcpy(next + dir, link, static_cast<size_t>(n) + 1);
        if (!is_link(next)) {
            put_name(out, next);
            return;
        }
        std::memcpy(cur, next, dir + static_cast<size_t>(n) + 1);
    }
    out[0] = 0;
}

}  // namespace

void prior_file::look(const char *path, const char *mode)
{
    file[0] = 0;
    if (path) resolve(path, file);
    struct stat st;
    existed = path && ::stat(path, &st) == 0;
    regular = existed && S_ISREG(st.st_mode);
    length = regular && st.st_size > 0 ? static_cast<u64>(st.st_size) : 0;
    truncates = mode && mode[0] == 'w';
    appends = mode && mode[0] == 'a';
}

void prior_file::undo(bufio *io) const
{
    if (cut_back() && io->file) cut_file(io, length);
}

void prior_file::remove_failed(const char *path, int result, bool made) const
{
    if (result < 0 && path && file[0] && may_remove(made)) {
        // Only the file that was written: a link to a pipe or a memory file
        // resolves to a name that leads elsewhere or nowhere.
        struct stat written, named;
        if (::stat(path, &written) == 0 && ::lstat(file, &named) == 0 && written.st_dev == named.st_dev &&
            written.st_ino == named.st_ino)
            std::remove(file);
    }
}

int kept_head::keep(bufio *io, const prior_file &prior, u64 n)
{
    release();
    if (!prior.overwritten_in_place() || n == 0) return QV_OK;
    length = io->max;
    size = n < length ? n : length;
    if (size) {
        if (!bytes.allocate(static_cast<size_t>(size))) return QV_ENOMEM;
        const u64 pos = io->pos;
        io->pos = 0;
        bufio_io(io, bytes.get(), static_cast<size_t>(size), 'r');
        io->pos = pos;
        if (const int e = bufio_err(io)) return e;
    }
    held = true;
    return QV_OK;
}

void kept_head::put_back(bufio *io) const
{
    if (!held || !io->file) return;
    cut_file(io, length);
    if (size) {
        io->pos = 0;
        bufio_io(io, const_cast<unsigned char *>(bytes.get()), static_cast<size_t>(size), 'w');
    }
    io->pos = io->max;
}

void kept_head::release()
{
    held = false;
    size = length = 0;
    bytes.reset();
}

int writer_file::start(const char *path, const char *mode, const char *defmode, int shift, bool creates)
{
    if (!path) return QV_EARG;
    const char *m = mode ? mode : defmode;
    prior.look(path, m);
    const int r = bufio_init(&io, prior.target(path), m, shift < 0 ? ~u64{0} : static_cast<u64>(shift), 0);
    if (r < 0) return r;
    open = true;
    created = creates && !prior.cut_back();
    // An appended file: what was written is dropped by cutting it back.
    if (prior.cut_back()) return remember(io.max);
    return QV_OK;
}

int writer_file::remember(u64 from)
{
    length = io.max;
    savedpos = from < length ? from : length;
    if (savedpos < length) {
        if (!saved.allocate(static_cast<size_t>(length - savedpos))) return QV_ENOMEM;
        const u64 pos = io.pos;
        io.pos = savedpos;
        bufio_io(&io, saved.get(), static_cast<size_t>(length - savedpos), 'r');
        io.pos = pos;
        if (const int e = bufio_err(&io)) return e;
    }
    kept = true;
    return QV_OK;
}

void writer_file::restore_from(u64 from)
{
    if (prior.cut_back()) {
        // Every write went to the end of the file: positions past its old
        // length mean nothing there, and dropping anything drops it all.
        prior.undo(&io);
        io.pos = io.max;
        return;
    }
    if (!kept) {
        cut_file(&io, from);
        io.pos = io.max;
        return;
    }
    cut_file(&io, from > length ? from : length);
    if (from < length && saved) {
        const u64 at = from > savedpos ? from : savedpos;
        io.pos = at;
        bufio_io(&io, saved.get() + (at - savedpos), static_cast<size_t>(length - at), 'w');
    }
    io.pos = io.max;
}

int writer_file::finish(const char *path, int result)
{
    if (!open) return result;
    if (result >= 0) {
        // A file laid out from its first byte over one whose bytes the mode
        // kept: the old bytes after the new file are cut off.
        if (created && prior.overwritten_in_place() && io.max > io.pos) cut_file(&io, io.pos);
        // Written back while the file is open, so that a failure can still be undone.
        bufio_flush(&io);
        const int e = bufio_err(&io);
        if (e < 0) result = e;
    }
    if (result < 0) {
        const int e = drop(path);
        return e < result ? e : result;
    }
    bufio_done(&io);
    open = false;
    const int e = bufio_err(&io);
    if (e < 0) {
        prior.remove_failed(path, e, created);
        return e;
    }
    return result;
}

int writer_file::drop(const char *path)
{
    if (!open) return QV_OK;
    if (!created && kept) {
        restore_from(savedpos);
        bufio_flush(&io);
    } else if (head.held) {
        head.put_back(&io);
        bufio_flush(&io);
    }
    bufio_done(&io);
    open = false;
    // Removed as the file of a failed write is.
    prior.remove_failed(path, QV_EIO, created);
    const int e = bufio_err(&io);
    return e < 0 ? e : QV_OK;
}

}  // namespace qv::fileimage
