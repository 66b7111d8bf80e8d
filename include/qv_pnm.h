/* PBM, PGM and PPM files (binary P4, P5, P6): several frames of one size per
   file, 8- or 16-bit samples, up to four header comments. The reader opens all
   frames as the z planes of a read-only file image, or one frame alone; the
   writers create such files, add frames at their end or write a whole
   three-dimensional image.

   Two layouts of several frames are read, decided once per file at open:
   - a sequence of netpbm images, each frame after a header of its own (what
     netpbm, ImageMagick and ffmpeg write, and `cat a.pgm b.pgm` makes): taken
     when the bytes after frame 0's samples, past any white space and
     comments ("#" to the end of its line), parse as a netpbm header. The
     frames are the images from the first on for as long as each header
     gives the first one's magic number, width, height and maxval (comments
     may differ) and its samples are all there: an image of another format,
     bytes that are not a header or an image cut short end the frames, and
     what follows is not read. White space and comments may stand between
     any two images (netpbm skips white space there, and ends at a comment);
   - one header followed by the frames back to back (what these writers
     create): every other file.
   A file of the second layout whose frame 1 happens to begin with bytes that
   read as white space or comments followed by a netpbm header, or as a
   header right away, is read the first way: such pixel bytes cannot be told
   apart from images of the first layout. netpbm reads only the first frame
   of a file of the second layout.

   A header is the magic number, then the width, the height and (not P4) the
   maxval (1 to 65535), separated by white space, then one white-space byte
   before the samples; a comment ("#" to the end of its line) may stand
   wherever white space may, also right after the magic number and in place
   of that last byte (the line end that closes it is then the last byte). */
#ifndef QV_PNM_H
#define QV_PNM_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Opens the file as a file image: frame < 0 all frames as z planes, else that
   frame alone (depth 1). *handle must be null; mode null means "rb"; bufsize
   is the base-2 logarithm of the file window (0: 16). 0, or QV_EARG
   arguments, QV_ENOMEM memory, QV_EDATA malformed header, a width or height
   of 0 or no such frame, QV_ENOTOFFERED a valid header of a kind not read
   (plain P1, P2, P3 and PAM P7), QV_EIO a header that cannot be read (a
   read error, a mode that opens for writing only), QV_EOPENREAD cannot open.
   With frame < 0 a file too short for one whole frame opens all the same, as
   one frame (a partial frame after whole ones is not counted, nor an image
   cut short after whole ones). Opening reads the header of every image of a
   file of netpbm images, and the bytes between images, so it costs one
   header read per frame; a run of white space or a comment right after
   frame 0 is read to its end (in a file of the second layout, as far as its
   samples read as such). A maxval of
   0 is QV_EDATA. Reads never
   report errors: samples beyond the end of the file arrive as zeros (without
   touching the file) and ioread answers the full count, so a caller that
   copies the image learns of the missing data only by asking
   img->aeiou(img, 'e', 1, 0, NULL) afterwards: QV_EDATA for a read past the
   end, QV_EIO for a read error, 0 when all was there (a3 nonzero clears the
   error). */
QV_API int qvimage3_pgmread(qvimage3 *img, void **handle, const char *path, const char *mode, int bufsize,
                            int64_t frame);
/* Closes the file, frees the handle, nulls *handle; img becomes a null image. 0. */
QV_API int qvimage3_pgmreaddone(qvimage3 *img, void **handle);
/* Fills info from an open handle ("pbm", "pgm" or "ppm"): 0, QV_EARG null
   arguments, QV_ENOMEM no memory for a comment copy. The file's frame count
   (of either layout) is info->fmt.pnm.frames; info->images is the depth the
   handle opened: the frame count (at most 0x7FFFFFFF) for all frames, 1 for
   one frame. qvio8_fileinfo opens the frame of its index, so it reports
   images = 1 for a file of several frames: read fmt.pnm.frames for their
   count. The comments are those of the first header. */
QV_API int qvimage_pgmreadinfo(void *handle, qvimfileinfo *info, int ignored);
/* Opens (qvimage3_pgmread with frame), fills info and closes; the reader's
   status on failure, QV_ENOTOFFERED included (qvio8_fileinfo, which tries
   every format, answers QV_ENOTOFFERED for such files too). */
QV_API int qvimage_pgminfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize, int frame);

/* Writes img's window as frame `frame`: 0 creates the file (mode null: "w+b")
   with a header from img and the comments of parms (may be null); n > 0 adds
   the frame to a file (mode null: "r+b") holding exactly n frames of the same
   format: right after frame n - 1, with a header of its own (without
   comments) when the file is a sequence of netpbm images, so that it keeps
   its layout (the header follows the samples of frame n - 1 directly, over
   any white space or comment that followed them), else as raw samples after
   the frames of its one header (the
   same for every frame the sequence writers below add). One component with 1 bit makes P4, one of more bits P5, three (or
   four with allow4: the first three) P6 with maxval 2^bits - 1; unsigned 8-
   or 16-bit elements only. An element above maxval (elements may hold more
   than their bits in use) is written as maxval; a P4 pixel is black for 0
   and white for any other value. rgb: exchange components 0 and 2.
   The abort callback is asked (0, 0) first (nonzero: the answer of a second
   (0, 0) call is returned, nothing is written), then (row, rows) before every
   row. A nonzero answer is asked again and ends the write. Stopped before the
   first row, the write leaves nothing: a file this call created is removed
   (it would hold no image), a file it adds to or opened with "r+b" is byte
   for byte as it was, and the second answer is returned whatever its sign.
   Stopped after a row, the
   result is 0: a frame this call adds is dropped (the file is as it was), a
   file it created keeps the rows written (the header's height cut to them).
   On failure a file this call created is removed and a file it added to is put
   back byte for byte as it was. A file that was there, opened with a mode that
   keeps its bytes ("r+b", "a+b", "ab"), is never removed. An "a" mode puts
   every write at the end of the file, after the old bytes (the writer places
   its bytes by position, so they do not in general make a readable file there;
   "ab" on a file that is not empty fails with QV_EIO, as the writer reads back
   what it wrote, and for frame n > 0 the file's frames, which a write-only
   stream cannot give: so do qvimage_pgmwriteseq and qvimage_pgmwriteinit);
   a failure or a negative abort answer cuts the file back to its old
   length, as it was. A file that was there, opened with an "a" mode,
   counts as one added to, whatever the frame index. Frame 0 opened with "r+b"
   over a longer file cuts the file to what the write made when it succeeds (a
   stop included), so no old bytes follow the new file; frames added to a file
   leave what follows them as they find it. A path that is a symbolic link
   (dangling or not) names the file it leads to, which is written and cleaned
   up by these rules; the link itself is never removed. */
QV_API int qvimage_pgmwrite(qvabort *ab, qvimage *img, const char *path, const char *mode, int bufsize,
                            int frame, const qvimfileinfo *parms, int rgb, int allow4);
/* The same, writing every z plane of img's window as consecutive frames. A
   stop before the first row of the first plane leaves nothing and returns the
   second answer, as above. A later stop returns 0, keeps the frames finished
   and drops the partial one (a file the call created with no frame finished
   keeps the rows written, as above); adding to a file that existed, a
   negative second answer puts it back as it was. */
QV_API int qvimage_pgmwriteseq(qvabort *ab, qvimage3 *img, const char *path, const char *mode, int bufsize,
                               int frame, const qvimfileinfo *parms, int rgb, int allow4);
/* Sequences: init opens as qvimage_pgmwrite does (img gives format and size)
   and hands back a writer handle; add writes img's window as the next frame
   (same size and format, else QV_EARG); done closes. init and done do not call
   the abort callback; add asks (0, 0) first (nonzero: the second answer is
   returned, nothing written), and a stop drops the frame being written; the
   handle stays usable and the result is 0, or the second answer when the stop
   came before the first row. A stop while the file init created holds no
   frame yet ends the sequence instead: the file is removed, the handle closed,
   freed and nulled, and the second answer returned whatever its sign; done on
   such a handle removes the file too (result 0), and done on a handle that no
   frame was added to removes a file init created and puts back byte for byte
   one it opened ("r+b" and "a" modes included). After a failed add the
   handle is gone: a file init created is removed, one it added to is put back
   as it was before init. Frame n > 0 asked with a mode that begins with 'w'
   (which would empty the file) is QV_EDATA, nothing touched, here and in the
   one-shot writers. */
QV_API int qvimage_pgmwriteinit(qvabort *ab, void **handle, const char *path, const char *mode, int bufsize,
                                qvimage *img, int frame, const qvimfileinfo *parms, int ignored, int allow4);
QV_API int qvimage_pgmwriteadd(qvabort *ab, void **handle, const char *path, const char *mode, int bufsize,
                               qvimage *img, int ignored, int rgb, int allow4);
QV_API int qvimage_pgmwritedone(qvabort *ab, void **handle, const char *path, const char *mode, int bufsize);

QV_END_DECLS

#endif /* QV_PNM_H */
