/* TIFF files: one page (image file directory) opened as a read-only file image, every
   page of a file as the planes of a three-dimensional file image, the information
   record of a page, and the writers (one page, every plane of a three-dimensional
   image, or a sequence of pages).

   Files are read in either byte order and written as "II". Uncompressed, PackBits
   (32773), LZW (5, Predictor 1 or 2) and predictive arithmetic coding (32885) strips;
   1 to 4 samples of 1 to 32 bits, 32- and 64-bit floating point samples, palettes
   through ColorMap. A page is appended only at index = number of pages in the file.
   Samples of any width are one run of bits, most significant first, except samples of
   whole bytes: 16- and 32-bit samples, and 24-bit samples as three-byte units, are in
   the file's byte order (low byte first in "II", high byte first in "MM").

   Readers answer 0 or a negative status (qv_status.h). Read errors of pixel rows are
   not returned by ioread: they stay pending for aeiou 'e'. A page whose strips lie
   beyond the end of the file or end before their rows do (truncated files, corrupt
   or short coded strips) opens all the same, unless its file cannot hold its rows at
   all (below); its missing rows arrive as zeros and ioread answers the full count,
   so a caller that copies the image learns of them
   only by asking image->aeiou(image, 'e', 1, 0, NULL) afterwards: QV_EDATA for data
   missing or corrupt, QV_EIO for a read error, 0 when all was there (a3 nonzero clears
   the error). Rows of a strip that broke off are not decoded again. Every strip,
   uncompressed or coded, is read no further than its StripByteCounts value: the bytes
   of a row beyond it are missing data (zeros, QV_EDATA pending), never the bytes that
   follow the strip; a coded strip whose bytes end before a row is complete leaves that
   row and the strip's later rows missing. The predictive arithmetic decoder reads
   ahead of the samples it delivers and takes zero bits for the last few bits of a
   stream, which its encoder leaves unwritten: rows it decodes past a strip's count
   are delivered once the stream is seen to end within the count, so a count short of
   the stream leaves them missing. A page without StripByteCounts, or a strip
   whose count is 0, is read where its rows would lie (an LZW or PackBits strip up to
   the end of the file; a predictive arithmetic strip of count 0 holds no data).
   A page whose rows its file cannot hold in any form is QV_EDATA, from the readers,
   the information functions and identification alike: the rows of its fullest strip
   must fit in the codec's greatest expansion of all the file's bytes (L of them),
   which is L bytes uncompressed, 64 L bytes in PackBits, 4096 (8 L / 9 + 1) bytes in
   LZW and (32768 / (2^bits - 1) + 1) (8 (L + 4) + 16) samples in predictive
   arithmetic coding. Nothing is reserved for a page's rows at open: opening,
   describing or identifying a page takes nothing of its rows, whatever its codec,
   and reads take what they need (the pixels asked for uncompressed, a whole
   decoded row otherwise, at element width). A read of a predictive arithmetic page
   also takes, when it starts a strip, the codec's state: its previous row, a bit a
   sample for 1-bit samples, a byte up to 8 bits, 2 bytes above. Its decoding costs
   every declared sample of the rows up to the one asked for, some 25 to 45 ns a
   sample on an AMD EPYC processor, whatever the size of the file: a file of 1,410
   bytes can declare one row of 92.8 million 1-bit pixels, which takes about 100 MB
   (the row and the state) and 4 s to read. */
#ifndef QV_TIFF_H
#define QV_TIFF_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Opens page `page` (0 first). palette may be null; with a palette record a palette
   page delivers its indices (hint 17) and the record becomes a 2^bits x 1 RGB memory
   image over the handle's palette; without one the page delivers the colours. The
   colours keep the ColorMap's precision: 8 bits per component (the 16-bit value >> 8)
   in uint8 for pages of at most 8 bits, all 16 bits in uint16 above; the palette
   record and the colours delivered both have that type and bits in use (a ColorMap
   whose values all lie below 256 is taken as 8-bit values, unscaled). mode null means
   "rb"; bufsize is the base-2 logarithm of the file window (0: 64 KiB). infoonly
   nonzero parses for the description only. *handle must be null.
   A tag repeated in a directory takes the values of its last entry; only that
   entry's values are read. A SampleFormat entry of 1 to 4 values that all agree
   holds for every sample, whatever SamplesPerPixel (one value for three samples,
   three for one sample); values that differ, one per sample included (1, 1, 2 or
   2, 1, 1 for RGB: a page is read in one sample format), or more than 4 values other
   than one per sample, answer QV_EDATA, from the readers, the information functions
   and identification alike. An array or a text that several pages point at (the same
   offset, type and count) is read once for all of them; arrays and texts of a file's
   pages that lie over one another, so that together they take more bytes than the
   file has, are damage (QV_EDATA) from the page that passes the file's length on.
   Statuses: QV_EDATA for damaged files (bad header or directory, a missing or
   miscounted StripOffsets, an entry of a type outside 1..12 whose tag the reader uses;
   entries of other types, such as 13 (IFD) for Exif and GPS pointers, are passed over;
   a chain of directories laid over one another, whose bytes with the header's add up
   to more than the file: the pages before the directory that passes the file's length
   open, it and the pages after it do not).
   QV_ENOTOFFERED for valid files in variants that are not read: BigTIFF (version 43),
   tiled pages (TileWidth present), PlanarConfiguration 2 with more than one sample,
   FillOrder other than 1 (FillOrder is read but never written or reported), YCbCr
   pages (Photometric 6) whose YCbCrSubSampling is not 1,1 (a page without the tag is
   2,2, as YCbCr pages written by earlier versions of this library are), pages of 5 or
   more samples (CMYK with alpha), palette pages with extra samples (an alpha sample),
   predictive arithmetic coding of samples of more than 12 bits, compressions and
   sample layouts other than those above; these answers come before the check that
   the file can hold the page's rows, whatever its declared size. The same answers
   come from the three-dimensional reader and the information functions. */
QV_API int qvimage_tiffread(qvimage *image, qvimage *palette, void **handle, const char *path, const char *mode,
                            int bufsize, int page, int infoonly);
QV_API int qvimage_tiffreaddone(qvimage *image, qvimage *palette, void **handle);
/* Every page as one plane; the pages must agree in size, sample layout and type. */
QV_API int qvimage3_tiffread(qvimage3 *image, qvimage *palette, void **handle, const char *path, const char *mode,
                             int bufsize, int infoonly);
QV_API int qvimage3_tiffreaddone(qvimage3 *image, qvimage *palette, void **handle);

/* Information record of the page opened through handle; page is stored as the page
   index. QV_EARG for a null handle or record. */
QV_API int qvimage_tiffreadinfo(void *handle, qvimfileinfo *info, int64_t page);
QV_API int qvimage_tiffinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize, int page);
/* Fills info[0..n-1] for the pages first, first + 1, ...; answers the number filled.
   A failure (a page refused, a damaged chain) answers its status, and the records
   filled before it hold no texts to release. */
QV_API int qvimage_tiffinfoN(qvimfileinfo *info, int n, const char *path, const char *mode, int bufsize,
                             int64_t first);

/* Writes the image window as page `page`: page 0 creates the file, page n > 0 appends
   to a file of exactly n pages. params (may be null) gives resolution, compression
   (1, 5, 517 = LZW with Predictor 2, 32773, 32885), strip size and texts. rgb
   exchanges components 0 and 2 of every pixel, prgb those of the palette entries,
   ycrcb components 1 and 2. YCbCr images (hints 19 and 20) are written as Photometric
   6 pages with YCbCrSubSampling 1,1 (each pixel's own chroma). Samples are stored as
   the reader above reads them; 24-bit samples of a page appended to an "MM" file high
   byte first. BitsPerSample is the bits in use: an element above 2^bits - 1 (elements
   may hold more than their bits in use) is stored as 2^bits - 1, and a palette colour
   above its bits as full intensity. A palette (one-component integer images of at most 16
   bits) is read at its own bits in use b and written as ColorMap values
   v x 65535 / (2^b - 1), rounded, so that full intensity stays full: 8-bit colours
   become v x 257, which readers taking the top byte give back as v.
   The abort callback is asked (0, 0) first (nonzero: the answer of a second (0, 0)
   call is returned and nothing is written), then (y, height) before every row. A
   nonzero answer there is asked again and ends the rows. Stopped before the first
   row, the page is left out and the write leaves nothing: a file the call created is
   removed (it would hold no page), a file appended to or opened with "r+b" is byte for
   byte as it was, and the second answer is returned whatever its sign. Stopped after
   a row, the result is 0 and the page holds exactly the rows written (ImageLength
   and strips cut to them); appending to a file that existed, a negative second answer leaves
   that file as it was.
   Failures: a file created by the call is removed; a file appended to is put back byte
   for byte as it was. A file that was there, opened with a mode that keeps its bytes
   ("r+b", "a+b", "ab"), is never removed. An "a" mode puts every write at the end of
   the file, after the old bytes (the writer places its bytes by position, so they do
   not in general make a readable file there; "ab" on a file that is not empty fails
   with QV_EIO, as the writer reads back what it wrote); a failure or a negative abort
   answer cuts the file back to its old length, as it was. A file that was there, opened
   with an "a" mode, counts as one appended to, whatever the page index. Appending to a
   BigTIFF file gives QV_ENOTOFFERED. Page 0 opened with "r+b" over a longer file is
   placed after the old bytes, which stay (the file stays readable). A path that is a
   symbolic link (dangling or not) names the file it leads to, which is written and
   cleaned up by these rules; the link itself is never removed. */
QV_API int qvimage_tiffwrite(qvabort *abort, qvimage *image, qvimage *palette, const char *path, const char *mode,
                             int bufsize, int page, const qvimfileinfo *params, int rgb, int prgb, int ycrcb);
/* Every z plane of the window as one page, the first at index `page`. Asks (0, 0)
   first, then (z + 1, -depth) before each plane: a nonzero answer there ends the write
   with the pages finished and is returned (negative, or before the first page: a
   file the call created is removed, one appended to is put back as it was). A row
   stop before the first row of the first page leaves nothing and returns the second
   answer, as above; a later row stop ends the write with result 0 and the pages
   finished; the page stopped is left out, except the first page of a file the call
   created, which keeps its rows. */
QV_API int qvimage3_tiffwrite(qvabort *abort, qvimage3 *image, qvimage *palette, const char *path,
                              const char *mode, int bufsize, int page, const qvimfileinfo *params, int rgb,
                              int prgb, int ycrcb);
/* Sequences: init opens (page 0 creates), add writes the next page, done closes; init
   and done do not call the abort callback. add asks (0, 0) first (nonzero: the second
   answer is returned, nothing written) and a row stop drops the page being written;
   the sequence goes on and the result is 0, or the second answer when the stop came
   before the first row. A row stop while the file the sequence created holds no page
   yet ends the sequence instead: the file is removed (when path is given), the handle
   closed, freed and nulled, and the second answer returned whatever its sign; done on
   such a handle removes the file too (result 0); done on a handle that no page was
   added to removes a file init created and puts back byte for byte one it opened
   ("r+b" and "a" modes included). A failed add ends the sequence (the handle is
   nulled): a file the sequence created is removed when path is given, one it
   appended to is put back as it was before init. Page n > 0 asked with a mode that
   begins with 'w' (which would empty the file) is QV_EDATA, nothing touched, in
   init and in the one-shot writers alike. */
QV_API int qvimage_tiffwriteinit(qvabort *abort, void **handle, const char *path, const char *mode, int bufsize,
                                 void *reserved, int page);
QV_API int qvimage_tiffwriteadd(qvabort *abort, void **handle, const char *path, const char *mode, int bufsize,
                                qvimage *image, qvimage *palette, const qvimfileinfo *params, int rgb, int prgb,
                                int ycrcb);
QV_API int qvimage_tiffwritedone(qvabort *abort, void **handle, const char *path, const char *mode, int bufsize);

QV_END_DECLS

#endif /* QV_TIFF_H */
