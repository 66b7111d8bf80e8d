/* TGA files: the writer of uncompressed grey, colour-mapped and true-colour
   images, top row first, with the 26-byte footer. */
#ifndef QV_TGA_H
#define QV_TGA_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Writes img's window with 8 bits in use: one component as grey (type 3), or
   as colour-mapped (type 1) with the palette image's pixels (i, 0) as 256
   entries of 24 bits (prgb: they hold red first); three components as 24-bit
   true colour stored blue, green, red (rgb: the image holds red first). mode
   null means "wb". A file that was there, opened with a mode that keeps its
   bytes ("r+b", "a+b", "ab"), is never removed. An "a" mode puts every write at
   the end of the file, after the old bytes (the writer places its bytes by
   position, so they do not in general make a readable file there; "ab" on a
   file that is not empty fails with QV_EIO, as the writer reads back what it
   wrote); a failure or a negative abort answer cuts the file back to its old
   length, as it was. The abort callback is asked (0, 0) first (nonzero: the
   answer of a second call is returned, no file is made), then (row, rows)
   before each row from the top; a nonzero answer is asked again and that answer
   returned. Stopped before the first row, the write leaves nothing: a file the
   call created or a "w" mode emptied is removed (it would hold no image), one
   opened with a mode that keeps its bytes ("r+b" included) is byte for byte as it
   was, and the second answer is returned whatever its sign. Stopped after a row, a
   negative answer removes the file, a positive one keeps the rows written (the
   header's height cut to them) and the footer. 0, QV_EARG arguments (bits
   other than 8, width or height above 65535, empty window), QV_ENOMEM memory,
   QV_EOPENWRITE cannot create, QV_EIO write error, a negative ioset answer; a
   file the call created or a "w" mode emptied is removed on failure.
   Opened with "r+b" over a longer file, the file is cut to what the write made
   when it succeeds (or is stopped with a positive answer), so no old bytes
   follow the new file. A path that is a symbolic link (dangling or not) names
   the file it leads to, which is written and cleaned up by these rules; the
   link itself is never removed. */
QV_API int qvimage_tgawrite(qvabort *ab, qvimage *img, qvimage *palette, const char *path, const char *mode,
                            int bufsize, int rgb, int prgb);

QV_END_DECLS

#endif /* QV_TGA_H */
