/* PCX files: the writer of run-length coded images of one plane (1, 2, 4 or 8
   bits, palette in the header or in a 256-colour trailer) or three planes, and
   a header check that opens no pixel access, with its information record. */
#ifndef QV_PCX_H
#define QV_PCX_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Writes img's window: one component as one plane at its bits in use (1, 2, 4
   or 8), three components as three planes (red, green, blue: rgb nonzero when
   the image holds blue first); an element above 2^bits - 1 is stored as
   2^bits - 1. The palette is the palette image's pixels
   (i, 0) (prgb: they hold blue first), else a grey ramp; it goes into the
   header up to 4 bits and into a 256-colour trailer at 8 bits. mode null means
   "wb". A file that was there, opened with a mode that keeps its bytes ("r+b",
   "a+b", "ab"), is never removed. An "a" mode puts every write at the end of
   the file, after the old bytes (the writer places its bytes by position, so
   they do not in general make a readable file there; "ab" on a file that is not
   empty fails with QV_EIO, as the writer reads back what it wrote); a failure
   or a negative abort answer cuts the file back to its old length, as it was.
   The abort callback is asked (0, 0) first (nonzero: the answer of a second
   call is returned, no file is made), then (row, rows) before
   each row from the top; a nonzero answer is asked again and that answer returned.
   Stopped before the first row, the write leaves nothing: a file the call created
   or a "w" mode emptied is removed (it would hold no image), one opened with a
   mode that keeps its bytes ("r+b" included) is byte for byte as it was, and the
   second answer is returned whatever its sign. Stopped after a row, a negative
   answer removes the file, a positive one keeps the rows written (the header's
   height cut to them). 0, QV_EARG
   arguments (bits, width or height above 65536, empty window), QV_ENOMEM
   memory, QV_EOPENWRITE cannot create, QV_EIO write error, a negative ioset
   answer (two components: QV_EPIXIES); a file the call created or a "w" mode
   emptied is removed on failure.
   Opened with "r+b" over a longer file, the file is cut to what the write made
   when it succeeds (or is stopped with a positive answer), so no old bytes
   follow the new file. A path that is a symbolic link (dangling or not) names
   the file it leads to, which is written and cleaned up by these rules; the
   link itself is never removed. */
QV_API int qvimage_pcxwrite(qvabort *ab, qvimage *img, qvimage *palette, const char *path, const char *mode,
                            int bufsize, int rgb, int prgb);
/* Reads and checks a PCX header into a new handle (*handle must be null).
   No pixel access is set up: on success img and palette are left as they
   were, on failure they become null images. 0, QV_EARG arguments, QV_ENOMEM
   memory, QV_EIO read error, QV_EDATA not a PCX header or inconsistent
   (among others a bytes-per-line count below a plane's packed row, width x
   bits per pixel / 8 rounded up), QV_ENOTOFFERED not run-length coded,
   planes other than 1 and 3, or three planes of 2 or 4 bits (which have no
   agreed meaning), QV_EOPENREAD cannot open. */
QV_API int qvimage_pcxread(qvimage *img, qvimage *palette, void **handle, const char *path, const char *mode,
                           int bufsize, int reserved);
/* Closes the file, frees the handle, nulls *handle; img and palette (each when
   not null) become null images. Always 0. */
QV_API int qvimage_pcxreaddone(qvimage *img, qvimage *palette, void **handle);
/* Checks the header and fills info: type "pcx", one image, the size from the
   header's corners, and what the planes hold, as the header says: one plane,
   one component at the header's bits (palette hint); three planes of 8 bits,
   three 8-bit components (red first); three planes of 1 bit (an 8-colour
   file, as netpbm and old paint programs write them), one component of 3
   bits (palette hint): an index whose bit k is plane k's, into the header's
   palette. Three planes of 2 or 4 bits are refused (QV_ENOTOFFERED). The
   three planes of fewer than 8 bits that qvimage_pcxwrite makes from a
   colour image of 1, 2 or 4 bits in use hold its components without a
   palette: this check describes or refuses them by the rules above, as
   other programs read or refuse them. QV_EARG for a null record or path,
   else the reader's status. */
QV_API int qvimage_pcxinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize);

QV_END_DECLS

#endif /* QV_PCX_H */
