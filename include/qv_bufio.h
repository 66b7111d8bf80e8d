/* Buffered random-access file I/O: one file seen through a single aligned window of a
   power-of-two size.

   The caller owns the record and may read and assign `pos` (the current file position)
   and read `max` (the file length: its size at open, raised by every write beyond it).
   Transfers load whichever window holds `pos` and write a modified window back only
   when the position leaves it, on `bufio_flush` or on `bufio_done`. Errors are sticky
   flags: ask `bufio_err` once after a sequence of calls (also after `bufio_done`). */
#ifndef QV_BUFIO_H
#define QV_BUFIO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include "qv_export.h"

QV_BEGIN_DECLS

typedef struct bufio {
    int32_t fd;       /* descriptor of the open stream; every transfer uses it */
    uint8_t *buf;     /* the window: mem rounded up to a multiple of 4096 */
    void *mem;        /* allocation holding the window (size + 4096 bytes); null when none */
    uint64_t winoff;  /* file offset of the loaded window, a multiple of size */
    uint64_t pos;     /* current file position; callers read and assign it */
    uint64_t max;     /* current file length */
    uint64_t size;    /* window size in bytes, 2^shift */
    uint64_t shift;   /* base-2 logarithm of the window size */
    uint8_t dirty;    /* the window holds bytes not yet written to the file */
    uint8_t valid;    /* a window is loaded and winoff is meaningful */
    uint8_t err;      /* sticky I/O error */
    uint8_t eof;      /* sticky read past the end of the file */
    FILE *file;       /* the stream opened by bufio_init */
    uint32_t flags;   /* bit 0: a file length beyond 0xFFFFFFFF is an error */
} bufio;

/* Largest window: 2^30 bytes, well inside what one read call delivers. */
#define BUFIO_SHIFT_MAX 30

/* Opens `path` with the fopen `mode`; window of 2^shift bytes (0 means 16, 64 KiB).
   0 on success; QV_EARG for a null b or path or a shift above BUFIO_SHIFT_MAX (b
   untouched); QV_ENOMEM without memory; QV_EOPENWRITE when the open fails and mode
   begins with 'w', QV_EOPENREAD for any other open failure (also when the file's length
   cannot be learned). Nothing stays open on failure, and bufio_done is then not
   needed. */
QV_API int bufio_init(bufio *b, const char *path, const char *mode, uint64_t shift, uint32_t flags);
/* Writes back a dirty window, frees the window and closes the file; null allowed. */
QV_API void bufio_done(bufio *b);
/* Transfers len bytes at pos: mode 'w' writes data into the file, any other mode reads
   (bytes past the end read as 0 and set the end-of-file flag); pos advances by len. */
QV_API void bufio_io(bufio *b, void *data, size_t len, int mode);
/* Address of [pos, pos + len) inside the loaded window, advancing pos, or null (nothing
   changed) when the range is not wholly inside it ('r': or ends beyond the file). */
QV_API void *bufio_ptr(bufio *b, size_t len, int mode);
/* The byte at pos (0-255), pos + 1; -1 at or past the end of the file. */
QV_API int bufio_getc(bufio *b);
/* Moves pos back by one byte: 0, or QV_EARG at pos 0. */
QV_API int bufio_ungetc(bufio *b);
/* Writes the low byte of c at pos. */
QV_API void bufio_putc(bufio *b, int c);
/* pos += delta; a sum past 2^64 wraps and sets the error flag. */
QV_API void bufio_seekcur(bufio *b, uint64_t delta);
/* Writes a dirty window back; the window stays loaded and clean. */
QV_API void bufio_flush(bufio *b);
/* QV_EARG for a null record, QV_EIO when the error flag is set, else QV_EDATA when the
   end-of-file flag is set, else 0. */
QV_API int bufio_err(const bufio *b);
/* Clears the error and end-of-file flags. */
QV_API void bufio_errclear(bufio *b);

QV_END_DECLS

#endif /* QV_BUFIO_H */
