/* FITS files: the primary array (BITPIX 8, 16, 32, -32, -64; two or three
   axes, components in planes or interleaved along the first axis) opened as a
   read-only file image; the header's range, offset and texts in the
   information record; the writer of image windows.

   Integer data are delivered unsigned: BZERO is added modulo 2^BITPIX, so
   signed data without BZERO arrive as their two's-complement bit patterns
   (there are no signed pixel types).

   Row order: the first row stored in the file (FITS counts it as row 1 of
   NAXIS2, or NAXIS3 when interleaved) is image row 0, the top row of the
   image (y = 0; y grows downwards). The writer stores the window's rows from
   its top row (window row 0) down, and the reader delivers the first stored
   row as row 0, so a file written and read back keeps its rows in place.
   FITS viewers show the first stored row at the bottom, so there the
   picture appears upside down: turn
   the image over (y -> height - 1 - y) before writing, or after reading, for
   a file that such programs should show upright. */
#ifndef QV_FITS_H
#define QV_FITS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Opens a FITS file. *handle must be null; it receives the read handle. mode
   null means "rb"; bufsize is the base-2 logarithm of the file window (0: 16).
   lenient nonzero accepts what the strict rules refuse with QV_EFITSVARIANT
   (NAXIS above 3, 5 to 32 components, BSCALE other than 1, BZERO outside
   0 .. 2^(BITPIX-1) or fractional (reals: not 0), a nonzero DATAMIN, a
   fractional DATAMAX); NAXIS below 2, an axis above 65535, more than 32
   components and random groups (NAXIS1 = 0 with GROUPS = T, a valid layout
   not read) are QV_EFITSVARIANT in both modes.
   Three axes (or more, read leniently) hold their components as the
   COMPAXIS card says, the card the writer below adds: 1 interleaved
   (NAXIS1 components, NAXIS2 width, NAXIS3 height), 3 planes (NAXIS1 width,
   NAXIS2 height, NAXIS3 components). Without that card (files of other
   programs), or with another value or no value indicator on it, the
   components are interleaved when NAXIS1 < NAXIS3, planes otherwise. The
   information record's layout flag and identification follow the same rule.
   With DATAMAX the bits in use are the fewest that hold it.
   Any run of components may be selected by ioset. A file that ends inside
   its data opens all the same: the elements not wholly in it read as 0 in
   the image (whatever BZERO or BSCALE says) and aeiou 'e' answers QV_EDATA.
   Card values are read only in the forms their keywords hold, in both modes:
   BITPIX, NAXIS and NAXISn an optional sign and digits; BZERO, BSCALE,
   DATAMIN and DATAMAX the fixed or exponent form (an optional sign, digits
   with an optional decimal point, an optional E or D exponent with an
   optional sign, or a plain integer). Every card of a keyword the reader uses
   (SIMPLE, BITPIX, NAXIS, NAXISn, BZERO, BSCALE, DATAMIN, DATAMAX, DATE,
   DATE_OBS, OBSERVER, OBJECT, ORIGIN) holds the value indicator "= " in
   columns 9 and 10 ("NAXIS1  =16" and "BZERO   =-32768" are QV_EDATA); the
   value starts anywhere from column 11 and is followed only by blanks or by
   blanks and a '/' comment. Any other value (1E30 for an axis, 1e or 1e5 for
   BZERO, 'X' for NAXIS) is QV_EDATA. Numbers are read with a decimal point
   whatever the program's or the thread's locale.
   0, or QV_EARG arguments, QV_ENOMEM memory, QV_EFITSVARIANT a variant not
   read (in both modes also BITPIX 64, 64-bit integers), QV_EIO read error,
   QV_EDATA not FITS or malformed (an axis of 0 or less, NAXIS1 = 0 without
   GROUPS = T included, a blank value or one
   its keyword cannot hold, a value card without its indicator, no END card,
   a BITPIX other than 8, 16, 32, 64, -32, -64), QV_EOPENREAD cannot open; on
   failure img is a null image. reserved is not used. */
QV_API int qvimage_fitsread(qvimage *img, void *reserved, void **handle, const char *path, const char *mode,
                            int bufsize, int lenient);
/* Closes the file, frees the handle and its texts, nulls *handle; img becomes
   a null image. Always 0. */
QV_API int qvimage_fitsreaddone(qvimage *img, void *reserved, void **handle);
/* Fills info (type "fts") from an open handle: DATAMIN and DATAMAX (all bits
   set when absent), BZERO, BSCALE, NAXIS and NAXIS1..9, BITPIX, the layout
   flag and the texts DATE, OBSERVER, OBJECT, ORIGIN, DATE_OBS, COMMENT and
   HISTORY (cards of one keyword joined by "\n"). 0, QV_EARG for a null
   argument, QV_ENOMEM when a text cannot be copied (no text is then kept). */
QV_API int qvimage_fitsreadinfo(void *handle, qvimfileinfo *info);
/* Opens leniently, fills info and closes; the reader's status on failure. */
QV_API int qvimage_fitsinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize);
/* Writes img's window (8-, 16- or 32-bit unsigned, float or double; any
   component count) with NAXIS 3, a grey image too (NAXIS3 = 1 in planes,
   NAXIS1 = 1 interleaved): planes, or interleaved when byte 142 of
   parms is nonzero, with a COMPAXIS card last before END naming the axis of
   the components (3 planes, 1 interleaved), so that the file reads back in
   the layout written whatever its sizes (a comment follows its value; FITS
   readers that do not know the card pass over it). 16 of 16 and 32 of 32
   bits in use are stored with BZERO; integer images get DATAMIN 0 and
   DATAMAX 2^bits - 1, and an element above it (elements may hold more than
   their bits in use) is stored as DATAMAX.
   Real images get DATAMIN and DATAMAX from the descriptor's range, each card
   left out when its bound is not a finite number (a nan or an infinity has
   no FITS value); an axis size card whose size is not finite is left out
   likewise. The record's BZERO and BSCALE are not written (elements are
   stored as they are), but one that is not a finite number is refused with
   QV_EARG before the file is opened (an all-zero record, BSCALE 0, is taken
   as a null one). Numbers (a real
   range, axis sizes) are written as the C locale writes them ("%f", or "%G"
   when too long), with a decimal point whatever the program's or the
   thread's locale. parms (may be null)
   gives the texts: DATE (else the current UTC time; QV_ERANGE when it does not
   fit its card), OBSERVER, OBJECT, ORIGIN, DATE_OBS (cut to fit), COMMENT and
   HISTORY (one card per line, continued on further cards). mode null means
   "wb". A file that was there, opened with a mode that keeps its bytes ("r+b",
   "a+b", "ab"), is never removed. An "a" mode puts every write at the end of
   the file, after the old bytes (the writer places its bytes by position, so
   they do not in general make a readable file there; "ab" on a file that is
   not empty fails with QV_EIO, as the writer reads back what it wrote); a
   failure or a negative abort answer cuts the file back to its old length, as
   it was. The abort callback is asked (0, 0) first (nonzero: the answer of a
   second (0, 0) call is returned, no file is made), then (row, rows) before
   each row of each plane; a nonzero answer is asked again and the second answer
   returned. Stopped before the first row, the write leaves nothing: a file the
   call created or a "w" mode emptied is removed (it would hold no image), one
   opened with a mode that keeps its bytes ("r+b" included) is byte for byte as it
   was, and the second answer is returned whatever its sign. Stopped later, a
   negative answer removes the file, else the file keeps the rows written (planes:
   the finished planes, or the rows of plane 0) with its axes cut to them. 0, or
   QV_EARG arguments, QV_ETYPE other pixel types, QV_ERANGE, QV_ENOMEM memory,
   QV_EOPENWRITE cannot create, the image's ioset failure, QV_EIO write error; a
   file the call created or a "w" mode emptied is removed on failure. reserved
   is not used.
   Opened with "r+b" over a longer file, the file is cut to what the write made
   when it succeeds (or is stopped with a positive answer), so no old bytes
   follow the new file. A path that is a symbolic link (dangling or not) names
   the file it leads to, which is written and cleaned up by these rules; the
   link itself is never removed. */
QV_API int qvimage_fitswrite(qvabort *ab, qvimage *img, void *reserved, const char *path, const char *mode,
                             int bufsize, const qvimfileinfo *parms);

QV_END_DECLS

#endif /* QV_FITS_H */
