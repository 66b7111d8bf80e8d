// Patching bytes of a file a writer has already written, whatever mode it was
// opened in: straight to the descriptor, with the bufio window written back
// and set aside first (reloading it would read the file, which a write-only
// stream cannot).
#pragma once

#include <unistd.h>

#include "qv_bufio.h"
#include "image/image_record.hpp"

namespace qv::fileimage {

// Writes back a dirty window and drops it; later transfers reload as needed.
inline void set_window_aside(bufio *io)
{
    bufio_flush(io);
    io->valid = 0;
}

// Writes n bytes at off (after set_window_aside); a failure sets the error flag.
inline void put_direct(bufio *io, u64 off, const void *data, size_t n)
{
    const auto *p = static_cast<const char *>(data);
    while (n) {
        const ssize_t w = ::pwrite(io->fd, p, n, static_cast<off_t>(off));
        if (w <= 0) {
            io->err = 1;
            return;
        }
        p += w;
        off += static_cast<u64>(w);
        n -= static_cast<size_t>(w);
    }
    if (off > io->max) io->max = off;
}

// Patches n bytes at off once everything else is written: sets the window
// aside, then writes straight to the file.
inline void patch_at(bufio *io, u64 off, const void *data, size_t n)
{
    set_window_aside(io);
    put_direct(io, off, data, n);
}

}  // namespace qv::fileimage
