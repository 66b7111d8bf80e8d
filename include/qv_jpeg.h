/* JPEG files: baseline sequential JFIF (Huffman coding, 8-bit samples, grey
   or three components without subsampling) written from an image window and
   opened as read-only file images decoded band by band on demand; their
   information record. */
#ifndef QV_JPEG_H
#define QV_JPEG_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Writes img's window (1 or 3 components of 8-bit samples with 8 bits in use,
   red first) as a baseline JFIF file; partial 8 x 8 blocks at the right and
   bottom edges are filled by repeating the last column and row. mode null
   means "w+b"; bufsize is the base-2 logarithm of the file window (0: 16). A
   file that was there, opened with a mode that keeps its bytes ("r+b", "a+b",
   "ab"), is never removed. An "a" mode puts every write at the end of the
   file, after the old bytes (the writer places its bytes by position, so they
   do not in general make a readable file there; "ab" on a file that is not
   empty fails with QV_EIO, as the writer reads back what it wrote); a failure
   or a negative abort answer cuts the file back to its old length, as it was.
   parms (may be null) gives the quality in tenths (a field below 10 means 500;
   without a record 50 is used and no comment is written), the JFIF densities
   and unit, and up to three comments; a record adds a "CompressionQuality="
   comment with its quality field. The abort callback is asked (0, 0) first
   (nonzero: the answer of a second (0, 0) call is returned, no file is made),
   then (y, rows) before each band of 8 rows. A nonzero answer is returned at once
   (not asked again). Stopped before the first row, the write leaves nothing: a
   file the call created or a "w" mode emptied is removed (it would hold no image),
   one opened with a mode that keeps its bytes ("r+b" included) is byte for byte as
   it was, and the answer is returned whatever its sign. Stopped after a band, a
   negative answer removes the file, else the file is finished with the bands
   written (its height cut to them). 0, or QV_EARG arguments or
   a window over 65535, QV_ETYPE other pixel types, QV_ERANGE a comment over
   65533 bytes, QV_ENOMEM memory, QV_EOPENWRITE cannot create, the image's
   ioset failure, QV_EIO write error; a file the call created or a "w" mode
   emptied is removed on failure.
   Opened with "r+b" over a longer file, the file is cut to what the write made
   when it succeeds (or is stopped with a positive answer), so no old bytes
   follow the new file. A path that is a symbolic link (dangling or not) names
   the file it leads to, which is written and cleaned up by these rules; the
   link itself is never removed. */
QV_API int qvimage_jpegwrite(qvabort *ab, qvimage *img, const char *path, const char *mode, int bufsize,
                             const qvimfileinfo *parms);
/* Opens a JFIF file as a file image of 8-bit samples (grey, or red, green,
   blue). *handle must be null; it receives the read handle. mode null means
   "rb". QV_OK, or QV_EARG arguments, QV_ENOMEM memory, QV_EDATA not a JPEG
   file or malformed, QV_ENOTOFFERED a variant not read (progressive,
   lossless, arithmetic or hierarchical frames, several scans, subsampling,
   precision other than 8, component counts other than 1 and 3, and JPEG
   files that are not JFIF), QV_EOPENREAD cannot open; on failure img is a
   null image. The segment right after SOI (after any 0xFF fill bytes) tells
   them apart: the JFIF APP0 (identifier "JFIF" and a 0 byte) is read, and
   must be at least 16 bytes long (QV_EDATA otherwise); any other whole marker
   segment there (an Exif APP1 as cameras write, another APPn, an APP0 of
   another identifier such as JFXX or AVI1, COM, DQT, DHT, DAC, DRI, DHP, a
   frame header SOFn, JPEG-LS's SOF55 or LSE) is QV_ENOTOFFERED; anything
   else (no marker, another marker, a segment length below 2 or past the end
   of the file) is QV_EDATA. Segments are read up to EOI; any
   number of 0xFF fill bytes may come before every marker (restart markers in
   the scan data included). Quantisation tables 0 to 3 and Huffman tables 0
   to 3 are read; a component referring to a table that is not defined is
   QV_EDATA (tables defined and not used are no error). The scan is decoded
   with the tables and the restart interval in force at its SOS: DQT, DHT and
   DRI segments after the scan are checked but change nothing; a frame header
   (SOFn) after the scan is QV_EDATA. Restart intervals are honoured.
   Decoding errors after the open are answered by aeiou 'e' (a file error
   first, else QV_EDATA), and the front end qvio8_jpegread returns them after
   delivering the pixels decoded. QV_EDATA is left pending by: a code that
   does not decode (an MCU none of whose DC codes decodes takes no bits: it
   and every MCU after it up to the end of its restart interval, of the
   picture without intervals, read as a block of coefficients 0, copied
   without being decoded again); an MCU that needs bits past the end of the entropy-coded
   data, or past the restart marker ending its interval - the rest of that
   interval (without restart intervals, the rest of the picture) is then not
   decoded and reads as samples 0, so a file costs time in proportion to its
   bytes, not to its declared size; a restart marker out of sequence (RSTn
   must count 0 ... 7 and round again; the marker is taken as the expected
   one); a missing restart marker (an interval other than the picture's last
   not followed by one), after which the rest of the picture reads as 0; a run
   of coefficients past the 64th of a block (a zero run or a coefficient that
   would stand beyond it); data left over: more bits than padding before the
   next marker once a restart interval or the scan has been decoded, the rows
   decoded being kept. The bits left are the bits the decoder holds that came
   from the data plus 8 for each data byte up to the marker (0xFF 0x00 is one
   byte of eight 1-bits, fill bytes count nothing). Padding is fewer than 8
   bits, whatever they hold (encoders fill the last byte with 1-bits), and at
   the end of the scan also exactly 8 1-bits: one whole stuffed 0xFF byte
   after a last MCU that ended on a byte boundary, as jpeg-js writes. 8 bits
   holding a 0, 8 bits before a restart marker, and 9 or more bits (a second
   stuffed 0xFF byte, or one after a partly padded byte) leave QV_EDATA
   pending. Where djpeg (libjpeg-turbo 2.1) warns of "extraneous bytes
   before marker", the bytes are beyond that bound (in every file tested:
   cjpeg's, ours, jpeg-js's, with 0 to 8 stuffed 0xFF bytes put before EOI
   or a restart marker). djpeg is silent on some bytes beyond it, those its
   read-ahead took into its bit buffer: before EOI up to about six stuffed
   0xFF bytes, which it drops uncounted; before a restart marker, whole
   bytes it counts but reports only at a later marker its read-ahead has not
   reached, so never when it reaches every later one. Those are QV_EDATA
   here. Rows are
   decoded by bands of 8 as they are asked for, so that error is seen when the
   band holding the interval's or the scan's last MCU is decoded; a read of
   every row (as the front end makes) always sees it. A read of a band above
   the one held decodes again from the top of the data; from the first such
   read on, the reader records the decoding state at the start of each band
   it passes (about 100 bytes a band; without that memory every read back
   starts from the top) and starts later reads, back or forward, at the
   recorded band nearest above the one asked for, leaving pending the errors
   the bands passed over would have left: rows read bottom to top cost about
   three decodings of the picture, not one a band. Each component's DC
   predictor is held in 16 bits and wraps without an error: no encoder of 8-bit
   samples writes such a stream, but one adding the largest DC difference of
   8-bit samples (2047) 17 times with a quantiser of 1 wraps at the 17th block,
   status 0.
   Samples come from a single-precision inverse transform and are truncated,
   not rounded: a grey sample is the transform's output truncated toward 0,
   plus 128 (below 128 up to 1 above the rounded value, above 128 up to 1
   below it); red, green and blue are truncated after the colour conversion
   (up to 1 below). Against djpeg (libjpeg-turbo 2.1, which rounds; -dct int
   and float alike), on ImageMagick's built-in rose (70 x 46) and granite
   (128 x 128) pictures written by cjpeg (-sample 1x1; -grayscale for grey)
   at every quality from 50 to 90, about half the samples differ or more:
   grey 46 to 52 %, by 1 (about +0.5 on average below 128, -0.4 to -0.5
   above); colour 48 to 66 % (rose 51 to 56 %, granite 48 to 66 %), by at
   most 2, -0.45 to -0.8 a channel on average (rose -0.45 to -0.55, granite
   -0.5 to -0.8). ImageMagick's own files of both at 1x1 sampling fall in the
   same ranges. On a drawing the flat areas decide: on ImageMagick's logo
   picture (cjpeg, qualities 50 to 90 by 5) 10 to 88 % of the colour samples
   differ, -0.1 to -0.9 a channel, as its white ground comes out of the
   transform just below 255 (truncated to 254) or not. */
QV_API int qvimage_jpegread(qvimage *img, void **handle, const char *path, const char *mode, int bufsize);
/* Closes the file, frees the handle, nulls *handle; img becomes a null image.
   Always 0. */
QV_API int qvimage_jpegreaddone(qvimage *img, void **handle);
/* Fills info (type "jpg") from an open handle: quality from the
   "CompressionQuality=" comment (0 without), densities, unit and up to three
   comments. 0, QV_EARG for a null argument, QV_ENOMEM when a comment cannot be
   copied (no text is then kept). */
QV_API int qvimage_jpegreadinfo(void *handle, qvimfileinfo *info);
/* Opens, fills info and closes; the reader's status on failure (QV_ENOTOFFERED
   for a JPEG file that is not JFIF, as qvio8_fileinfo answers too). */
QV_API int qvimage_jpeginfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize);

QV_END_DECLS

#endif /* QV_JPEG_H */
