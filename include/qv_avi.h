/* AVI files of an uncompressed bitmap video stream (1, 4, 8 or 24 bits per
   pixel): the reader, which opens a file's first video stream as a read-only
   three-dimensional file image (frame k is plane z = k), AVI 1.0 files indexed
   by "idx1" and OpenDML files indexed by "indx" and "ix00"; the information
   record; the writer of both layouts, in one call or frame by frame. */
#ifndef QV_AVI_H
#define QV_AVI_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_fileinfo.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Layouts of the writer. */
#define QVIM_AVI_KIND_AVI1 1   /* one RIFF "AVI " indexed by "idx1" (at most 4 GiB) */
#define QVIM_AVI_KIND_ODML 2   /* OpenDML: RIFF "AVI " and "AVIX" segments of at most 1 GiB */

/* Opens an AVI file. *handle must be null; it receives the read handle. The
   mode is not used (the file is read); bufsize is the base-2 logarithm of the
   file window (0: 16). The stream read is the first video stream ("vids")
   among the file's stream headers, wherever it stands (after an audio stream,
   for instance): its frames are the chunks "NNdb" or "NNdc" of its stream
   number NN in "idx1", or those its own "indx" lists; other streams are
   skipped. The frames opened (the image's depth) follow one rule, which the
   information functions and identification (qvio8_fileinfo, qv_io.h) give
   too, refusing what the reader refuses: with an "indx" and a nonzero
   OpenDML total ("odml"/"dmlh" of any length), the frames "indx" locates,
   at least that total (fewer: QV_EDATA) and, where it locates more (some
   writers give the first RIFF's count there), as many as it locates up to
   the stream header's length when that is nonzero (a length below the
   total limits nothing); otherwise the stream's frames in "idx1", the
   stream header's length of them (fewer: QV_EDATA), or all "idx1" lists
   when that length is 0. There an OpenDML total neither limits nor
   requires frames (a total above what "idx1" lists counts frames no index
   locates); the main header's total ("avih") counts nothing. "indx" is
   an index of "ix00" indexes (4 longs per entry, sub-type 0 or 1) or
   itself an index of chunks; an index of chunks is a standard index (2
   longs per entry, sub-type 0) or a field index (3 longs per entry,
   sub-type 1: AVI_INDEX_2FIELD), whose entry locates the frame's whole
   chunk (the offset of its second field is not used). Any other layout
   (longs per entry, sub-type or type) is read as a damaged index is: an
   "indx" of one is QV_EDATA, used or not, and so is an "ix00" of one
   before the total is reached; one past it adds no frames. "idx1"
   offsets are taken as counted from the "movi" list where its first video
   entry lands there on a chunk of its own identifier inside that list, else
   as counted from the start of the file where it lands on one there (as
   some writers count them); else QV_EDATA. Rows are padded to 4 bytes, or
   unpadded when the first frame's chunk holds exactly the unpadded rows.
   Every frame must lie within the file (QV_EDATA). A frame whose chunk is
   not the stream's or holds less than a frame reads as zeros, with aeiou
   'e' answering QV_EDATA (the front ends return it): no byte from outside
   an uncompressed frame's chunk is delivered. rgb nonzero delivers colour
   red first (palette too).
   acceptcompressed nonzero opens frames of any compression code as if they
   were stored uncompressed. palette (may be null) receives the palette image
   (2^bits x 1 pixels of three 8-bit components) for 1-, 4- and 8-bit files and
   then img delivers the palette indexes (hint grey for 8-bit pixels whose
   palette is (i, i, i) for every entry i; 1- and 4-bit palettes are always
   colours); without a palette record such files are expanded to colour.
   Palette changes ("NNpc" chunks, AVIPALCHANGE: first entry, count (0: 256),
   entries of red, green, blue) that the index lists apply to the frames
   listed after them, whatever order the frames are read in; such a file has
   no single palette and is refused (QV_ENOTOFFERED) with a palette record,
   read as colour without one (the information function describes it so).
   Changes that do not follow one another through the file, or whose chunk is
   shorter than its entries, are damage (QV_EDATA). 0, or
   QV_EARG arguments, QV_ENOMEM memory, QV_EDATA not such a file or malformed
   (among others no video stream, bit counts other than 1, 4, 8, 16, 24 and
   32), QV_ENOTOFFERED a valid file of a kind not read: compressed video
   (unless acceptcompressed; with it, a compressed stream of 8 bits or fewer
   without a palette, such as Y800), frames of 16 bits (RGB555) or 32 bits
   (BGRA) per pixel, compressed or not; QV_EOPENREAD cannot open; on failure
   img and palette are null images and nothing stays open. Read errors while
   reading pixels are answered by aeiou 'e' (QV_EIO). Compressed frames
   opened with acceptcompressed are read as stored, their chunk's length
   not checked. */
QV_API int qvimage3_aviread(qvimage3 *img, qvimage *palette, void **handle, const char *path, const char *mode,
                            int bufsize, int reserved, int rgb, int acceptcompressed);
/* Closes the file, frees the handle, nulls *handle; img and palette become
   null images. Always 0. */
QV_API int qvimage3_avireaddone(qvimage3 *img, qvimage *palette, void **handle);
/* Fills info (type "avi") from an open handle: its frame count (images and
   fmt.avi.frames) is the depth the reader opened. QV_EARG for a null argument. */
QV_API int qvimage_avireadinfo(void *handle, qvimfileinfo *info);
/* Opens (compressed frames accepted, palette files as index images), fills
   info and closes; the reader's status on failure. So it describes
   compressed files whose bitmap header the reader takes (such as MJPG,
   with its compression code) and answers QV_ENOTOFFERED for one of 8 bits
   or fewer without a palette (such as Y800): qvio8_fileinfo (qv_io.h)
   answers QV_ENOTOFFERED for every compressed file, as the front end's
   read does. */
QV_API int qvimage_aviinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize);

/* Writes every plane of img's window as one frame. One component with 1, 4 or
   8 bits in use is stored as a palette bitmap (the palette image's pixels
   (i, 0), else the grey ramp i x 255 / (2^bits - 1): 0 and 255 for 1 bit,
   steps of 17 for 4 bits, i for 8 bits; an element above 2^bits - 1 is stored
   as the last entry's index), other images as 24-bit blue, green,
   red (rgb: the image holds red first; prgb: the palette image does). params
   is required: rate (offset 88), scale (92), pixels per metre (116, 124) and
   the texts ICRD, ISFT, ICMT, ICOP (344 to 368). kind is QVIM_AVI_KIND_AVI1 or
   QVIM_AVI_KIND_ODML. The file is created ("w+b"; mode is not used). The abort
   callback is asked (0, 0) first (nonzero: the answer of a second call is
   returned, no file is made), (frame + 1, -n) before each frame and (k, h) for
   k = 1 .. h before the rows from the bottom up: a positive answer (asked
   again) drops that frame and the writer goes on, a negative one ends the
   write and removes the file. A frame stopped before its first row leaves
   nothing of it (no chunk, no index entry); when every frame is dropped the
   file, which would hold no image, is removed and the last second answer is
   returned. 0, QV_EARG arguments (null params, kind, bits,
   empty window), QV_ENOMEM memory, QV_EDATA a kind 1 file above 4 GiB (nothing
   is created), QV_EOPENWRITE cannot create, QV_EIO write error, a negative
   ioset answer; the file is removed on failure. A path that is a symbolic link
   (dangling or not) names the file it leads to, which is written and removed
   on failure; the link itself is never removed. */
QV_API int qvimage3_aviwrite(qvabort *ab, qvimage3 *img, qvimage *palette, const char *path, const char *mode,
                             int bufsize, const qvimfileinfo *params, int rgb, int prgb, int kind);
/* Creates an AVI file for frames like img (window size, components, bits in
   use), sized for `frames` frames, and hands the writer state back through
   *handle (which must be null). Arguments as for qvimage3_aviwrite. 0 or a
   negative status; the file is removed on failure. */
QV_API int qvimage_aviwriteinit(qvabort *ab, void **handle, const char *path, const char *mode, int bufsize,
                                qvimage *img, qvimage *palette, const qvimfileinfo *params, int rgb, int prgb,
                                int frames, int kind);
/* Appends img's window as the next frame; it must have the window size,
   components and bits in use of the image given to init (QV_EARG otherwise, the
   handle stays usable). mode, bufsize, palette, reserved and prgb are not used.
   The abort callback is asked (0, 0) first (nonzero: the answer of a second
   call is returned, nothing written), then (k, h) for the rows bottom up: a
   positive answer (asked again) is returned, the frame dropped, the handle
   still usable. Stopped before the first row, the second answer is returned
   whatever its sign with nothing of the frame written (no chunk, no index
   entry), and the handle stays usable. QV_EDATA (nothing written, handle usable) for a frame that
   would take a kind 1 file beyond 4 GiB or a kind 2 file beyond the frames its
   index reserves (about 1 GiB per expected segment). Any other negative
   result ends the sequence: the state is freed, *handle set to null, and the
   file init created is removed when path is not null. */
QV_API int qvimage_aviwriteadd(qvabort *ab, void **handle, const char *path, const char *mode, int bufsize,
                               qvimage *img, qvimage *palette, const void *reserved, int rgb, int prgb);
/* Finishes the file (indexes, INFO texts, frame counts), closes it, frees the
   state and nulls *handle. 0 or a negative status; on failure the file init
   created is removed when path is not null. QV_EARG for a null handle. */
QV_API int qvimage_aviwritedone(qvabort *ab, void **handle, const char *path, const char *mode, int bufsize);

QV_END_DECLS

#endif /* QV_AVI_H */
