/* Copies that change the size or the orientation of a window: resizing by
   nearest neighbour, bilinear interpolation or area averaging (the first two
   also mirror, flip, transpose or turn by quarter turns), skewing rows or
   columns, enlarging by pixel replication, and tiling the frames of a
   sequence into a montage. All operations return 0, the abort callback's
   answer, or a negative status. Source and destination share their element
   type and bits in use (else QV_EARG). At one size the skews, the
   replication, the area resize and the nearest and bilinear resizes with no
   orientation or a mirror may take the source as the destination (the same
   window over the same pixels) with the out-of-place result; the others need
   a destination of their own (docs/USING.md, "Work in place"). */
#ifndef QV_RESIZE_H
#define QV_RESIZE_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Orientation codes of the resizing copies (every other value: none). */
#define QVIP8_ORIENT_TRANSPOSE 33       /* also 236: about the main diagonal */
#define QVIP8_ORIENT_FLIP 41            /* also 228: upside down */
#define QVIP8_ORIENT_MIRROR 56          /* also 245: left-right */
#define QVIP8_ORIENT_ANTITRANSPOSE 63   /* also 242: about the anti-diagonal */
#define QVIP8_ORIENT_HALFTURN 'd'
#define QVIP8_ORIENT_LEFT 'l'           /* quarter turn counter-clockwise */
#define QVIP8_ORIENT_RIGHT 'r'          /* quarter turn clockwise */

/* Bilinear resize in integer arithmetic (corner-aligned); uint8 and uint16.
   mode is not read. A destination line count or line length of 1 gives
   QV_ESMALL. Each element is interpolated across, then down: with d the
   destination line length - 1, destination pixel j lies w / d of the way
   from source column c to c + 1 (c and w start at 0; after each pixel w
   grows by the source width - 1 and, while it exceeds d, gives up d as c
   moves on by one), and takes (a (d - w) + b w + d / 2) / d, truncated, of
   the two columns' values a and b; the two source rows about each
   destination line blend those values the same way, with d the destination
   line count - 1 and the rows stepping by the source height - 1. The source
   rows and columns between two samples are stepped over
   at once, so the cost follows the destination and the source rows read (two
   per destination line at most), not the source's size: a source declaring
   2^31 rows shrunk to 4 reads about 8 of them. A source that lends no rows in
   place (a file image, a view) is read only at the columns sampled (two per
   destination pixel) when they make at most half a row, so a source
   declaring 2^31 - 1 columns shrunk to 4 reads 8 pixels of each row it
   needs; the pixels are those of reading whole rows. */
QV_API int qvip8_copyinterpbilinear(qvabort *ab, qvimage *src, qvimage *dst, int mode, int orient);
/* Nearest-neighbour resize; uint8, uint16, float, double. mode 'o' moves
   interior samples off the parity of both neighbours. A source that lends no
   rows in place is read only at the columns picked when they make at most
   half a row, as with the bilinear resize. */
QV_API int qvip8_copyinterpnearest(qvabort *ab, qvimage *src, qvimage *dst, int mode, int orient);
/* Area-averaging resize; uint8 and uint16, any source and destination size
   (one pixel wide or high included). mode 'g' adds Gaussian weights; a
   negative overlap asks for 0.25 when enlarging by more than 4/3, else 0.
   Each destination pixel is the weighted mean of its box: the source pixels
   its span covers on each axis (the axis's ratio, source over destination
   size in single precision, widened by the overlap on either side), the
   edge pixels weighted by the part covered, times exp(-(gx^2 + gy^2)) with
   'g'. The box is summed row by row, each row from its first column to its
   last, in single precision, and the pixel is (sum / total + 0.5) truncated,
   held at the largest value of the image's bits in use: the float sums of a
   box of values at or near it can come out above it (256 or more 16-bit
   values of 65535, some 131,000 8-bit values of 255), and a mean never
   exceeds its largest input. Elements above the largest value of the bits in
   use (a 12-bit image holding 5000) give means held at it on every path.
   Whole factors (every box k x m source pixels of weight 1: plain, or 'g'
   with boxes of at most 2 a side) give the exact mean rounded half up (held
   as above) while
   the box's element count times (the type's largest value + 1) stays below
   2^24 (8-bit boxes up to 65,535 elements, 16-bit up to 255); larger boxes
   take the float sums. At other ratios a mean that is exactly a half may
   come out rounded either way, as the float quotient falls. The row-by-row
   sums gave other values than earlier versions, which summed each column of
   the box first, at whole factors too: with 'g' and boxes wider or taller
   than 2, and for plain 16-bit boxes of 256 elements or more.
   An overlap that is not finite (NaN, an infinity) gives QV_EARG before
   anything is written. Spans are clamped to the source, so an overlap of the
   source's width (xoverlap) or height (yoverlap) already spans all of it: a
   larger one, up to the largest double, gives the same pixels at the same
   cost (the rows held never exceed the source's height). */
QV_API int qvip8_copyinterpolate(qvabort *ab, qvimage *src, qvimage *dst, int mode, double xoverlap,
                                 double yoverlap);

/* Skew: row i (lr) or column i (ud) moves by top + (i (bottom - top) + L/2) / L
   pixels (right or down), vacated pixels 0. reserved is not read. */
QV_API int qvip8_copyskewlr(qvabort *ab, qvimage *src, qvimage *dst, int reserved, int top, int bottom);
QV_API int qvip8_copyskewud(qvabort *ab, qvimage *src, qvimage *dst, int reserved, int top, int bottom);
/* Replication: destination (x, y) = source (x / xf, y / yf) where that source
   pixel exists, else 0; uint8 or uint16 images of one pixie. */
QV_API int qvip8_copyreplic(qvabort *ab, qvimage *src, qvimage *dst, int xf, int yf);

/* Line kernels of the skew copy: the line of len pixels of p pixies, shifted
   for line i of L as above. */
#define QV_SKEW_DECL(L, T)                                                                                    \
    QV_API void pfpix##L##_skew(const T *src, T *dst, int32_t len, int32_t top, int32_t bottom, int32_t i,    \
                                int32_t lines, int32_t pixies);
QV_SKEW_DECL(1, uint8_t)
QV_SKEW_DECL(2, uint16_t)
QV_SKEW_DECL(4, uint32_t)
QV_SKEW_DECL(f, float)
QV_SKEW_DECL(d, double)
#undef QV_SKEW_DECL
/* Line kernels of the replication copy: each source pixel factor times until
   dstlen pixels are written; pixels beyond the source are 0. */
QV_API void pfpix1_repl(const uint8_t *src, uint8_t *dst, int32_t srclen, int32_t dstlen, int32_t factor);
QV_API void pfpix2_repl(const uint16_t *src, uint16_t *dst, int32_t srclen, int32_t dstlen, int32_t factor);

/* Montage of the frames of seq's window in dst's window: tiles in rows, each
   with a border and a gap around it, the rest background. cur is the frame
   shown full size in dst now (negative or beyond the frames: none); aspect
   scales the tile height (0: 1; a value that is not finite, or negative,
   gives QV_EARG before anything is written; one so large that no tile fits
   gives QV_ESMALL); mode 'n' nearest shrinking, else bilinear; count the
   tiles the layout must hold (below 1: the frame count). A count below the
   frame count whose tiles leave no place inside the window (borders
   included) for every frame gives QV_EARG before anything is written; one
   whose tiles leave such a place is drawn. A tile's height is its width
   times aspect times the frame's height over its width, truncated, and a
   tile fits when that truncated height (with its border and gap) fits the
   window's rows. */
QV_API int qvip8_seqtile(qvabort *ab, qvimage3 *seq, qvimage *dst, int cur, const uint32_t border[2],
                         const uint32_t gap[2], double aspect, const uint32_t *bordercolour,
                         const uint32_t *background, int mode, int count);
/* The tile window (without border) of frame k in dst's image coordinates;
   aspect and count as for qvip8_seqtile: the layouts it refuses give
   QV_EARG here for every k, so a tile given with status 0 lies inside
   dst's window (tile not written when refused). */
QV_API int qvip8_seqtilecoord(qvabort *ab, qvimage3 *seq, qvimage *dst, const uint32_t border[2],
                              const uint32_t gap[2], int count, double aspect, int k, qvxywind *tile);

QV_END_DECLS

#endif /* QV_RESIZE_H */
