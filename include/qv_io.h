/* Single-call file front ends: whole images loaded from and saved to TIFF,
   BMP/ICO, PBM/PGM/PPM, JPEG, FITS, AVI (read and write), PCX and TGA (write)
   files, with colour layout, element type and bits converted and the file
   resized onto the destination window; sequences and multi-page files; file
   identification by path; the I/O buffer-size setting.

   Readers: a file window (the whole file, or the rectangle `window` picks) of
   the destination window's size is copied as it is, wherever either window
   lies (files one pixel wide or high included); other sizes are resized: mode
   low byte 'n' by nearest neighbour, anything else bilinearly, reading only
   the file's rows and columns the resize samples (rows past the end of the
   file come as zeros without being built), so a file declaring huge rows
   costs what it holds and the destination needs; bit 0x100
   converts colour whenever the destination's hint is not 0 and differs from
   the file's as opened, and lets palette files expand to colour when no
   palette image is given. The BMP and AVI readers open colour red first
   for a destination of hint RGB (67; BMP also RGB with a pad, 36) and blue
   first for any other, so RGB and BGR destinations get their own order
   with or without the bit. A destination of four pixies with hint RGB pad
   (36) keeps the fourth component of each pixel as the caller set it,
   whatever its element type, the reader, the colour step and the resize
   (the read never writes it, and needs no memory for it). Into a BGR pad
   destination a 32-bit BMP writes the file's fourth byte (converted as the
   others), and colour of three components read through the bit writes 0
   there. TIFF, PPM and
   JPEG colour opens red first, so a
   BGR destination needs the bit (without it red arrives first). One
   component into a colour destination and colour into one component are
   converted with or without the bit (FITS files, which carry no colour
   layout, are never converted). Colour read into grey takes the weights 76, 150, 29 (red, green,
   blue) in 1/256, truncated, for uint8 and uint16 pixels, so white 255 reads
   as 254 (65535 as 65279); uint32, float and double pixels take 0.299, 0.587,
   0.114. window (may be null) picks the rectangle of the file to read. Readers answer 1 when a palette was delivered into the
   palette image (3 integer pixies; its window width is the number of entries),
   else 0, or the lowest negative status of the steps (opener, views, copy,
   pending read error of the file). The file is closed on every path.

   Writers: bits is the number of bits the file gets (free-bits writers:
   negative bits are allowed only when |bits| is at least the image's bits in
   use); a one-pixie image with a palette image is written as indices with
   that palette. Every front end first asks the abort callback (0, 0): a
   nonzero answer returns the answer of a second (0, 0) call and nothing is
   done. A writer stopped by the abort callback returns what the format's
   writer returns, a positive answer included; stopped before its first row
   it leaves no file that holds no image (see the format's writer). */
#ifndef QV_IO_H
#define QV_IO_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_io_setting.h"

QV_BEGIN_DECLS

/* The file buffer the front ends hand to the drivers comes from the setting
   of qv_io_setting.h, read on every call. */

/* ---- TIFF ---------------------------------------------------------------- */

/* Page `page` (0 first) into the image window. With a palette image the
   destination must be of an integer type. */
QV_API int qvio8_tifread(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int page,
                         const qvxywind *window, int mode);
/* Pages start, start + 1, ... into the z planes of the window; stops at the
   file's last page. Marks (i + 1, -n) to the abort callback per plane. */
QV_API int qvio8_tifreadseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int start,
                            const qvxywind *window, int mode);
/* bits: 1..64 (sign rule above); real images are written as they are (bits
   ignored; a palette image is then QV_EARG). palettebits: bits in use of the
   palette entries (0 or less: the palette image's own; above 32: QV_EARG); the
   palette image is converted to them, and the writer scales them to the
   ColorMap's 16 bits with full intensity kept (8-bit colours v as v x 257, so a
   16-entry palette of 8-bit colours with palettebits 8 reads back exactly,
   whatever bits the indices have). page 0 creates the file, page n appends to a
   file of n pages (a page outside int: QV_EARG). params may be null. */
QV_API int qvio8_tifwrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int bits,
                          int palettebits, long page, const qvimfileinfo *params);
QV_API int qvio8_tifwriteseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int bits,
                             int palettebits, long page, const qvimfileinfo *params);
/* init always creates a new file (*handle must be null, path given); image,
   palette, bits, palettebits and page are not used. add writes the next
   page; done finishes the file and nulls *handle. */
QV_API int qvio8_tifwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *image,
                                 qvimage *palette, int bits, int palettebits, long page,
                                 const qvimfileinfo *params);
QV_API int qvio8_tifwriteseqadd(qvabort *abort, void **handle, const char *path, qvimage *image,
                                qvimage *palette, int bits, int palettebits, const qvimfileinfo *params);
QV_API int qvio8_tifwriteseqdone(qvabort *abort, void **handle, const char *path);

/* ---- BMP / ICO ----------------------------------------------------------- */

/* A negative mode reads the first image of an ICO file (the other bits of
   mode as above). */
QV_API int qvio8_bmpread(qvabort *abort, qvimage *image, qvimage *palette, const char *path,
                         const qvxywind *window, int mode);
/* One pixie: bits 1, 4 or 8; three or four pixies: 24-bit (colour layouts
   other than BGR, BGR pad, RGB pad and RGB are converted to RGB first). */
QV_API int qvio8_bmpwrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int bits,
                          const qvimfileinfo *params);

/* ---- PBM / PGM / PPM ----------------------------------------------------- */

QV_API int qvio8_pgmread(qvabort *abort, qvimage *image, const char *path, int frame, const qvxywind *window,
                         int mode);
QV_API int qvio8_pgmreadseq(qvabort *abort, qvimage3 *image, const char *path, int start,
                            const qvxywind *window, int mode);
/* bits 1..16 (sign rule); 1, 3 or 4 pixies (four with hint BGR pad: QV_EPIXIES;
   RGB pad: the first three written). frame 0 creates, frame n appends. */
QV_API int qvio8_pgmwrite(qvabort *abort, qvimage *image, const char *path, int bits, int frame,
                          const qvimfileinfo *params);
QV_API int qvio8_pgmwriteseq(qvabort *abort, qvimage3 *image, const char *path, int bits, int frame,
                             const qvimfileinfo *params);
QV_API int qvio8_pgmwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *image, int bits,
                                 int frame, const qvimfileinfo *params, void *spare);
QV_API int qvio8_pgmwriteseqadd(qvabort *abort, void **handle, const char *path, qvimage *image, int bits,
                                void *spare);
QV_API int qvio8_pgmwriteseqdone(qvabort *abort, void **handle, const char *path);

/* ---- JPEG ---------------------------------------------------------------- */

QV_API int qvio8_jpegread(qvabort *abort, qvimage *image, void *spare, const char *path,
                          const qvxywind *window, int mode);
/* bits 8 or 12; colour images are written as RGB. */
QV_API int qvio8_jpegwrite(qvabort *abort, qvimage *image, void *spare, const char *path, int bits,
                           const qvimfileinfo *params);
/* quality in tenths; comment may be null. The spare arguments are not read. */
QV_API int qvio8_jpegwrite2(qvabort *abort, qvimage *image, void *spare, const char *path, int bits, int unit,
                            int xdensity, int ydensity, int quality, int spare1, int spare2, int spare3,
                            int spare4, const char *comment, const char *spare5, const char *spare6);

/* ---- PCX, TGA ------------------------------------------------------------ */

/* bits 1, 2, 4 or 8 (also checked for colour images, written with 8). */
QV_API int qvio8_pcxwrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int bits,
                          void *spare);
QV_API int qvio8_tgawrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int spare,
                          int spare2);

/* ---- FITS ---------------------------------------------------------------- */

/* Strict open. A destination whose pixie count differs from the (colour
   adapted) file's: QV_EPIXIES, image untouched. */
QV_API int qvio8_fitsread(qvabort *abort, qvimage *image, void *spare, const char *path, void *spare2,
                          void *spare3, const qvxywind *window, int mode);
/* bits 1..64 (sign rule); real images written as they are. */
QV_API int qvio8_fitswrite(qvabort *abort, qvimage *image, void *spare, const char *path, int bits,
                           void *spare2, void *spare3, void *spare4, const qvimfileinfo *params);

/* ---- AVI ----------------------------------------------------------------- */

/* Frame `frame` (0 first) into the image window. A frame below 0 or at or
   beyond the file's frame count (any frame of a file without frames) is
   QV_EDATA, the image untouched, as a missing page or frame is for
   qvio8_tifread and qvio8_pgmread. The sequence read copies the frames from
   start that exist, into as many planes as the window has. */
QV_API int qvio8_aviread(qvabort *abort, qvimage *image, qvimage *palette, const char *path, int frame,
                         const qvxywind *window, int mode);
QV_API int qvio8_avireadseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int start,
                            const qvxywind *window, int mode);
/* Every z plane of the window as a frame. One pixie: bits 1, 4 or 8; colour
   images 24-bit (layouts the colour view serves other than BGR and RGB are
   converted to RGB). params is required. AVI 1.0 / OpenDML. */
QV_API int qvio8_aviwriteseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int bits,
                             const qvimfileinfo *params);
QV_API int qvio8_aviodmlwriteseq(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int bits,
                                 const qvimfileinfo *params);
/* AVI 1.0 with rate, scale and pixels per metre as arguments; spares unread. */
QV_API int qvio8_aviwriteseq2(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path, int bits,
                              int rate, int scale, long xppm, long yppm, int spare1, int spare2, int spare3,
                              int spare4);
/* Sequences: init (frames expected: 0 .. 0x0FFFFFFF, else QV_EARG), add per
   frame (params required), done. */
QV_API int qvio8_aviwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *image,
                                 qvimage *palette, int bits, const qvimfileinfo *params, long frames);
QV_API int qvio8_aviodmlwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *image,
                                     qvimage *palette, int bits, const qvimfileinfo *params, long frames);
QV_API int qvio8_aviwriteseqadd(qvabort *abort, void **handle, const char *path, qvimage *image,
                                qvimage *palette, int bits, const qvimfileinfo *params);
QV_API int qvio8_aviwriteseqdone(qvabort *abort, void **handle, const char *path);

/* ---- Identification ------------------------------------------------------ */

/* Clears info, then tries TIFF (page index), BMP, ICO, JPEG, FITS, AVI and
   PBM/PGM/PPM (frame index) in this order: 0 when one accepted the file;
   QV_EOPENREAD (cannot open) or QV_ENOMEM (memory) stop the search. A format
   that recognises the file as its own but refuses the variant it holds stops
   the search with that refusal: QV_ENOTOFFERED (for instance a subsampled or
   progressive JPEG, a tiled or Deflate TIFF, a 16-bit, OS/2, RLE or PNG BMP,
   an AVI of compressed, 16-bit or 32-bit video, a plain P1-P3 or P7 file),
   QV_EFITSVARIANT for a FITS file (opened leniently: for instance NAXIS 1 or
   an axis over 65535); the first format in the order that recognises the
   file decides. BMP, ICO and AVI files are opened as the front ends' reads
   open them, so every variant those reads refuse answers QV_ENOTOFFERED here
   (among them the RLE and bit-field files and compressed video that
   qvimage_bmpinfo and qvimage_aviinfo describe). QV_EDATA only when no format recognised the
   file (damaged, unknown, a page or frame beyond the last, a null path);
   QV_EARG for a null record. Release the texts with qvio8_fileinfodone. */
QV_API int qvio8_fileinfo(const char *path, qvimfileinfo *info, int index, int spare);
/* Up to count TIFF pages from page first into info[0 .. count - 1]: the number
   filled; another format is described into info[0] with result 1. A file the
   page walk refuses answers as qvio8_fileinfo does for page first (so a TIFF
   variant not read gives QV_ENOTOFFERED). QV_EARG for a null record or count 0
   (counts above INT_MAX taken as INT_MAX). */
QV_API int qvio8_fileinfoN(const char *path, qvimfileinfo *info, size_t count, int first, int spare);
/* Releases the texts of a record filled by any format; cleared records are
   left alone. */
QV_API void qvio8_fileinfodone(qvimfileinfo *info);

QV_END_DECLS

#endif /* QV_IO_H */
