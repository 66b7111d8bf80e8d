/* Pixel dumps: headerless files whose layout the image window gives.

   - Text: the values of the window's lines, each as a space and a decimal
     number (integers right-aligned in the digit count of 2^bits - 1, reals in
     "%g" form with a decimal point, written and read as in the C locale
     whatever the program's or the thread's locale), a line break after every perline-th pixel inside a line (0:
     none), and each line ended by the terminator character and a line feed.
     The readers take any separators between numbers; integer numbers start
     at a digit, a leading 0 switching to octal (8 and 9 keep their value),
     and the low 32 bits are kept. A terminator ends a line wherever it
     stands (fewer values before it: QV_EDATA, and the reading goes on with
     the next line; more: surplus, and qvio8_asciiread answers 0). A
     terminator that is a space or a line feed, which the writers also put
     between values, ends a line once the line holds all its values, or,
     leaving it short, where a line feed follows it as the writer ends a
     line (" \n"; "\n\n" for a line feed); anywhere else it separates
     numbers. So the readers take back what the writers write for every
     terminator, line breaks inside lines included; lines ended by a single
     line feed read with the terminator '\n'; with ' ', values beyond a line
     pass into the next one. A frame terminator ends the line and the frame
     (lines of the frame not reached keep their values), a space or line
     feed by the same rule; when lines end by count (line terminator 0) it
     is taken after the frame's last line. A line that holds all its values
     needs no terminator when the file ends right after it (qvio8_asciiread
     then answers 1 all the same). Real numbers are read as decimal only (no
     hexadecimal: " 0x" is a 0 and an 'x'), with an optional sign, point and
     exponent (an 'e' is one only when digits follow it), and as the words
     inf, infinity and nan in any case with an optional sign, which "%g"
     writes for values that are not finite: they read back as those values
     (a float image receives an infinity as an infinity; "-nan" is a nan
     with its sign bit set), also where a terminator is the first
     letter of such a word, which is then read as the word. A double image
     receives each number's nearest double (as strtod in the C locale), a
     float image its nearest float, rounded once from the decimal string (as
     strtof in the C locale; never the float nearest to the nearest double),
     and a finite number beyond the float range the largest float of its
     sign. Elsewhere letters separate numbers. A terminator should not be a character that
     starts a number (a digit; for real images also '+', '-' or '.'); every
     other one takes back every value the writers write.
   - Coordinate lists: one entry per pixel whose value ANDed with a mask is
     not 0: " x" and " y", each right-aligned in the digit count of the
     largest image dimension minus 1, each followed by the separator, and the
     end character.
   - Native raw: the window's elements as they lie in memory, line after line.
   - Bit-packed raw: each value's top b bits (b = 1, or the bits in use with
     QVDUMP_BITSUSED) back to back, each line padded to whole bytes; the first
     field in the least significant bits of a byte, or in the most
     significant ones with QVDUMP_MSBFIRST. uint8 and uint16 images only.
   - Hexadecimal: 2 (uint8) or 4 (uint16) upper-case digits per value, the
     terminator character after each line.

   Writers return 1 (raw, bit-packed, hexadecimal) or 0 (text, coordinates)
   on success; readers return 1 when the file held exactly the window's data
   and 0 when data was left over (coordinate reader: 0 when a listed point
   lay outside the window). Failures are negative statuses (qv_status.h);
   QV_EDATA for a file that ends before the window is filled or holds a
   malformed entry. A writer that fails, or is stopped by a negative abort
   answer, removes its file (a regular file only: a device or pipe stays); a
   path that is a symbolic link (dangling or not) names the file it leads to,
   which is written and removed, never the link. The sequence forms (...seq) write or read every
   z plane of a three-dimensional window in turn. The raw forms use a
   buffered file window of 2^n bytes, n the I/O setting (qv_io_setting.h; 0
   or less: 64 KiB, at most 2^30); the text and hexadecimal forms give their
   stream a full buffer of min(2^n, 2^31 - 1) bytes when n > 0. */
#ifndef QV_DUMPS_H
#define QV_DUMPS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Flags of the bit-packed forms and of the raw sequence handle. */
#define QVDUMP_MSBFIRST 0x1 /* first field at the most significant end of a byte */
#define QVDUMP_BITSUSED 0x2 /* fields of the image's bits in use (else 1 bit) */
#define QVDUMP_PACKED 0x100 /* sequence handle: the bit-packed form */

/* ---- Text ------------------------------------------------------------------ */

QV_API int qvio8_asciiwrite(qvabort *abort, qvimage *image, const char *path, int spare, int terminator,
                            int perline);
QV_API int qvio8_asciiread(qvabort *abort, qvimage *image, const char *path, int terminator);
QV_API int qvio8_asciiwriteseq(qvabort *abort, qvimage3 *image, const char *path, int spare, int lineterminator,
                               int frameterminator, int perline);
QV_API int qvio8_asciireadseq(qvabort *abort, qvimage3 *image, const char *path, int lineterminator,
                              int frameterminator);

/* ---- Coordinate lists ------------------------------------------------------ */

/* header (may be null) is written first as it stands; windowcoords nonzero
   gives coordinates relative to the window's near corner. One-pixie images
   only (QV_EPIXIES). *count (may be null) receives the entries written, also
   after a failure. */
QV_API int qvio8_asciiwritecoord(qvabort *abort, qvimage *image, const char *path, const char *header,
                                 uint32_t mask, int separator, int endchar, int windowcoords, int spare,
                                 int *count);
/* Clears the window, then sets every listed pixel to value. comment (needs an
   end character) starts text skipped up to the end character. *count (may
   be null) receives the pixels set. */
QV_API int qvio8_asciireadcoord(qvabort *abort, qvimage *image, const char *path, uint32_t value, int comment,
                                int endchar, int windowcoords, int spare, int *count);

/* ---- Native and bit-packed raw ------------------------------------------- */

QV_API int qvio8_binwrite(qvabort *abort, qvimage *image, const char *path);
QV_API int qvio8_binread(qvabort *abort, qvimage *image, const char *path, uint64_t offset);
QV_API int qvio8_binwriteseq(qvabort *abort, qvimage3 *image, const char *path);
/* Skips offset bytes first and gap bytes before every plane after the first. */
QV_API int qvio8_binreadseq(qvabort *abort, qvimage3 *image, const char *path, int spare, uint64_t offset,
                            uint64_t gap);
QV_API int qvio8_bin1write(qvabort *abort, qvimage *image, const char *path, int flags);
QV_API int qvio8_bin1read(qvabort *abort, qvimage *image, const char *path, int flags, uint64_t offset);
QV_API int qvio8_bin1writeseq(qvabort *abort, qvimage3 *image, const char *path, int flags);
QV_API int qvio8_bin1readseq(qvabort *abort, qvimage3 *image, const char *path, int flags, uint64_t offset,
                             uint64_t gap);

/* A raw file built window by window. init (*handle must be null) creates the
   file and fixes the line from image; every image added must have the same
   window width, pixies, type and bits (else QV_EARG, nothing written). add
   returns 1; a stopped add cuts the file back to where its window began (a
   negative answer removes the file and closes the handle). done writes back,
   closes, frees and nulls *handle: 0 or the file's error status. */
QV_API int qvio8_binwriteseqinit(qvabort *abort, void **handle, const char *path, qvimage *image, int flags);
QV_API int qvio8_binwriteseqadd(qvabort *abort, void **handle, const char *path, qvimage *image);
QV_API int qvio8_binwriteseqdone(qvabort *abort, void **handle, const char *path);

/* ---- Hexadecimal ----------------------------------------------------------- */

QV_API int qvio8_hexwrite(qvabort *abort, qvimage *image, const char *path, int terminator);
QV_API int qvio8_hexread(qvabort *abort, qvimage *image, const char *path);

QV_END_DECLS

#endif /* QV_DUMPS_H */
