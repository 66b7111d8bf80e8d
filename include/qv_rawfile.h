/* The raw file image: a headerless pixel file presented as an image record.
   The element of pixel (x, y) of a W-wide image starts at byte e * (x + y * W)
   (e the element size), positions in 64 bits. Line I/O by rows and columns
   with bit adjustment and byte-order conversion; block transfers through the
   image's line I/O; no direct access. */
#ifndef QV_RAWFILE_H
#define QV_RAWFILE_H

#include "qv_export.h"
#include "qv_image.h"
#include "qv_bufio.h"

QV_BEGIN_DECLS

struct qvabort;

/* Opens path with the stream mode (null: "wb", which creates or truncates)
   and builds the image over it; *pbufio (null on entry) receives the open
   file, which qvimage_filedone closes. The file window is 2^floor(log2
   bufsize) bytes (bufsize 0: the width, at least 65536 and at most 2^20).
   Reads past the end of the file deliver zeros, with QV_EDATA pending, at no
   file access. 0; QV_EARG for
   a null pbufio, *pbufio set, null path or dims; QV_ENOMEM without memory; the
   open failure of bufio_init; QV_ESTATE for a size that is not positive;
   QV_EPIXIES for more than one pixie. */
QV_API int qvimage_file(qvimage *image, bufio **pbufio, const char *path, const char *mode, const qvxy *dims,
                        int pixtype, int bitsused, int pixies, int hint, int bufsize);

/* Builds the image over an open buffered file that the caller keeps and
   closes. 0; QV_EARG for a null image, file or descriptor; QV_ESTATE (null
   image) for a size that is not positive; QV_EPIXIES for more than one pixie.
   Tag "QVIMFIB". */
QV_API int qvimage_filebufio(qvimage *image, bufio *b, const qvxy *dims, const qvimdata *d);

/* Closes and frees *pbufio (writing back what is pending) and nulls it; makes
   image a null image. 0. */
QV_API int qvimage_filedone(qvimage *image, bufio **pbufio);

/* Writes image's window, line by line, to a new headerless file (mode null:
   "wb"; bufsize 0: the default file window). The abort record, when given,
   is asked on every line with (line, lines); a nonzero answer stops the walk
   and the answer of a second call is returned. 0; QV_ENOMEM without memory; the
   image's ioset refusal; the open failure; QV_EIO for a failed read of the
   image or a failed write of the file. A file the call created or truncated is
   removed again when the call fails or is stopped; one opened with an "a" mode
   is cut back to its old length, one opened "r+b" stays. "a" and "ab" open
   the file write-only, while the file window is read from the file before
   the lines are written into it: on a file that is not empty they fail with
   QV_EIO and leave the file byte for byte as it was ("a+b" appends the
   lines after the old bytes). A successful write
   with "r+b" over a longer file cuts the file to the bytes written. A path
   that is a symbolic link (dangling or not) names the file it leads to, which
   is written and cleaned up by these rules; the link itself is never removed. */
QV_API int qvimage_filewrite(struct qvabort *abort, qvimage *image, const char *path, const char *mode,
                             int bufsize);

QV_END_DECLS

#endif /* QV_RAWFILE_H */
