// Positioned reads on a buffered file that cost nothing past its end: the file
// images of every floor read through here, so a file declaring far more
// pixels than it holds costs what it holds.
#pragma once

#include <cstddef>

#include "qv_bufio.h"
#include "primitives/element_types.hpp"

namespace qv::fileimage {

// Reads len bytes at file offset pos into dst; zeros past the end of the file,
// with the end-of-file error pending, and pos left after the range. The bytes
// at or beyond the end are zeroed here, not through a window loaded past the
// end (which would clear a whole window for them), so they cost no file
// access.
inline void read_at(bufio *io, u64 pos, void *dst, size_t len)
{
    if (len && pos >= io->max) {
        __builtin_memset(dst, 0, len);
        io->eof = 1;
        io->pos = pos + len;
        return;
    }
    io->pos = pos;
    if (len && io->max - pos < len) {
        const size_t in = static_cast<size_t>(io->max - pos);
        bufio_io(io, dst, in, 'r');
        __builtin_memset(static_cast<unsigned char *>(dst) + in, 0, len - in);
        io->eof = 1;
        io->pos = pos + len;
        return;
    }
    bufio_io(io, dst, len, 'r');
}

}  // namespace qv::fileimage
