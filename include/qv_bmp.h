/* BMP and ICO files: uncompressed Windows bitmaps (1, 4, 8, 24 and 32 bits,
   bottom-up or top-down, with palettes) and the first image of an icon file,
   opened as read-only file images; their information record; the writer of
   uncompressed bitmaps. */
#ifndef QV_BMP_H
#define QV_BMP_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Opens a BMP file (icon 0) or the first image of an ICO file (icon nonzero)
   as a file image. *handle must be null; it receives the read handle. mode null
   means "rb"; bufsize is the base-2 logarithm of the file window (0: 16). rgb
   nonzero delivers colour red first (palette too). acceptcompressed nonzero
   opens files of any compression code but 4 and 5 (a PNG or JPEG image in
   place of the rows) as if they were stored uncompressed.
   palette (may be null) becomes a palette image for index files, else a null
   image. Information headers of 40, 52, 56, 108 and 124 bytes are read by
   their first 40 bytes, the palette following the header (at 14 + header
   size in a BMP file); the pixels are taken as stored when the compression
   is 0, or 3 with colour masks of red 0xFF0000, green 0xFF00 and blue 0xFF
   at 24 or 32 bits. The masks follow the 40 bytes: inside headers of 52
   bytes and more, or as 12 bytes of their own after a 40-byte header (as
   Windows writes 32-bit bitmaps), the palette and pixels then following
   them (the pixel offset must leave room for them). 24- and 32-bit pixels
   may carry an optional palette (colours used up to 2^bits), which plays no
   part in the pixels: the pixel offset skips it. 32-bit pixels open as four
   components: with rgb 0 blue, green, red and the fourth byte as stored
   (hint BGR pad); with rgb nonzero red, green, blue and a pad whose byte is
   never written: a read leaves the fourth byte of each pixel in the
   caller's buffer as it was (hint RGB pad). Icons: the image of the
   first directory entry, which must have 2, 8 or 16 colours (its rows follow
   the palette, optional ones included).
   Only 8-bit pixels with the palette (i, i, i) for every entry i open as
   grey; 1- and 4-bit palettes are always colours (a palette of (0, 0, 0),
   (1, 1, 1) holds two near-black colours), their pixels delivered as
   palette indices or looked up in the palette.
   0, or QV_EARG arguments, QV_ENOMEM memory, QV_EIO read error, QV_EDATA
   not such a file or malformed (among others a file-size field that is
   neither 0 nor the file's length, more than 256 colours used at 1 to 8
   bits, more than 2^24 at 24 bits), QV_ENOTOFFERED a valid file of a kind
   not read: other compressions (unless acceptcompressed), compression 4 or 5
   (PNG or JPEG, whatever acceptcompressed says; checked before the bit
   count, which such files leave 0), 16 bits per pixel, the OS/2 headers (the
   12-byte core header and the 2.x header of 16 or 64 bytes, whatever the
   file-size field holds: some OS/2 writers put the size of the two headers,
   26 or 78, there), an icon entry of colour count 0 (256 colours or more) or
   holding a PNG image; QV_EOPENREAD cannot open. On failure img and palette
   are null images and nothing stays open.
   A file shorter than its header says opens all the same. Reads never report
   errors: rows beyond the end of the file arrive as zeros (without touching the
   file) and ioread answers the full count, so a caller that copies the image
   learns of the missing data only by asking img->aeiou(img, 'e', 1, 0, NULL)
   afterwards: QV_EDATA for a read past the end, QV_EIO for a read error, 0 when
   all was there (a3 nonzero clears the error). */
QV_API int qvimage_bmpread(qvimage *img, qvimage *palette, void **handle, const char *path, const char *mode,
                           int bufsize, int rgb, int acceptcompressed, int icon);
/* Closes the file, frees the handle, nulls *handle; img and palette become
   null images. Always 0. */
QV_API int qvimage_bmpreaddone(qvimage *img, qvimage *palette, void **handle);
/* Fills info from an open handle (type "ico" when icon is nonzero); QV_EARG for
   a null argument. */
QV_API int qvimage_bmpreadinfo(void *handle, qvimfileinfo *info, int icon);
/* Opens (palette files as index images, stored component order, compressed
   files accepted), fills info and closes; the reader's status on failure
   (QV_ENOTOFFERED for the valid variants qvimage_bmpread does not read, PNG
   and JPEG compression included; the same header sizes are accepted). So it
   describes RLE and bit-field files the reader refuses unless
   acceptcompressed: qvio8_fileinfo (qv_io.h) answers QV_ENOTOFFERED for
   them, as the front end's read does. */
QV_API int qvimage_bmpinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize, int icon);
/* Writes img's window as an uncompressed bottom-up bitmap: one component with
   1, 4 or 8 bits in use (palette from the palette image, else the grey ramp
   i x 255 / (2^bits - 1) from black to white: 0 and 255 for 1 bit, steps of
   17 for 4 bits, i for 8 bits; an element above 2^bits - 1 is stored as the
   last entry's index),
   three components as 24 bits, four as 32 bits with write4as32 (else their
   first three as 24 bits). parms (may be null) gives the pixels per metre.
   rgb / prgb: the image / palette image holds red first. mode null means "wb".
   A file that was there, opened with a mode that keeps its bytes ("r+b", "a+b",
   "ab"), is never removed. An "a" mode puts every write at the end of the file,
   after the old bytes (the writer places its bytes by position, so they do not
   in general make a readable file there; "ab" on a file that is not empty fails
   with QV_EIO, as the writer reads back what it wrote); a failure or a negative
   abort answer cuts the file back to its old length, as it was. The abort
   callback is asked (0, 0) first (nonzero: the answer of a second (0, 0) call
   is returned, no file is made), then (1 .. rows, rows) before the
   rows from the bottom up. A nonzero answer is asked again and that second answer
   returned. Stopped before the first row, the write leaves nothing: a file the
   call created or a "w" mode emptied is removed (it would hold no image), one
   opened with a mode that keeps its bytes ("r+b" included) is byte for byte as it
   was, and the second answer is returned whatever its sign. Stopped after a row, a
   negative answer removes the file (or keeps it as the mode says), else the file
   keeps the rows written (the bottom ones; height and size cut to them). 0 or a
   negative status otherwise; a file the call created or a "w" mode emptied is
   removed on failure.
   Opened with "r+b" over a longer file, the file is cut to what the write made
   when it succeeds (or is stopped with a positive answer), so no old bytes
   follow the new file. A path that is a symbolic link (dangling or not) names
   the file it leads to, which is written and cleaned up by these rules; the
   link itself is never removed. */
QV_API int qvimage_bmpwrite(qvabort *ab, qvimage *img, qvimage *palette, const char *path, const char *mode,
                            int bufsize, const qvimfileinfo *parms, int rgb, int prgb, int write4as32);

QV_END_DECLS

#endif /* QV_BMP_H */
