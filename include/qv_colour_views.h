/* Views that present an image in another colour layout, as one of its
   components, or through look-up tables; and the two copies built on them.

   Every view is an image record whose slots read and write another image, its
   parent, given by address or by a relative reference -128..-1 naming record
   (v + 65) of the same array of image records as the view. The parent (and
   any table) must outlive the view. A view that cannot be built is left as the
   null image. Pad components that a view produces (hint 4 or 36 over a parent
   without a pad, or written into a padded parent) are 0. qvip8_copyslice and
   qvip8_copycolorconvert may take the source as the destination (the same
   window over the same pixels) and then give their out-of-place result
   (docs/USING.md, "Work in place"). */
#ifndef QV_COLOUR_VIEWS_H
#define QV_COLOUR_VIEWS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* The parent seen in colour hint `hint` (grey 1, BGR 3, BGR pad 4, YCrCb 19,
   BSH 35, RGB pad 36, RGB 67, CMYK 68, CMY 99), same element type. mode: low
   byte nonzero shares the parent's coordinates and window. 0; QV_EARG null view
   or parent; QV_ETYPE pixel type not 1, 2, 4, 16, 32; QV_EPIXIES a pair of
   hints not served (YCrCb for uint8 and uint16 only; palette and 4:2:2 layouts
   are not served) or a parent whose pixie count is not its hint's. No direct
   access (QV_ENOTOFFERED).
   Colour read as grey: uint8 and uint16 pixels give (76 R + 150 G + 29 B) / 256,
   truncated, so white 255 reads as 254 and 65535 as 65279; uint32, float and
   double pixels give 0.299 R + 0.587 G + 0.114 B. Grey written into colour
   sets every component to the grey value. */
QV_API int qvimage_colorconverter(qvimage *view, qvimage *parent, int hint, int mode);
QV_API int qvimage3_colorconverter(qvimage3 *view, qvimage3 *parent, int hint, int mode);

/* One pixie of the parent, the one pixiemask selects (exactly one bit), as a
   one-pixie image. mode: the share byte. 0, or QV_EARG (null view or parent, or
   a mask not selecting exactly one existing pixie). */
QV_API int qvimage_colorslice(qvimage *view, qvimage *parent, int mode, uint32_t pixiemask);
QV_API int qvimage3_colorslice(qvimage3 *view, qvimage3 *parent, int mode, uint32_t pixiemask);

/* A one-line parent of 2^n entries (a palette stored as an image) seen as a
   one-line image of `length` = 2^k entries: entry X reads parent entry
   X >> (k - n) when longer, X << (n - k) when shorter and subsample is
   nonzero, else X. 0, or QV_EARG (null view or parent, parent not one line
   high, width or length not a power of two). */
QV_API int qvimage_lutconvert(qvimage *view, qvimage *parent, int length, int subsample);

/* Each pixie of an unsigned-integer parent passed through its own table on
   reading (rluts) and on writing (wluts); tables are arrays of the parent's
   element type. With pixies 1..4 (one-pixie parent only) the view shows that
   many pixies, each the output of its read table, with colour hint `hint`;
   such a view cannot be written. Flag 0x1: with more than three pixies the
   fourth has no table (it passes unchanged, or reads as 0 on such a
   one-pixie parent). Flag 0x2,
   or bits in use filling the element (0 in use among them): the value is the index, each table
   holds 2^(element bits) entries; otherwise the index is the value AND
   (2^bits - 1) and each table holds 2^bits entries. The caller guarantees the
   table lengths. Both table arrays are required, with a write table for
   each read table, even for a view that cannot be written (QV_EARG
   otherwise). As every image, the view is read through its slots: ioset
   (qv_image.h) first, then ioread. The eighth argument is not read. 0;
   QV_EARG bad arguments;
   QV_ETYPE a parent type other than uint8, uint16, uint32. Reads and writes
   answer the pixels actually moved; a refused parent set-up leaves the view's
   line I/O doing nothing. */
QV_API int qvimage_lut2(qvimage *view, qvimage *parent, int mode, void *rluts[4], void *wluts[4], int pixies,
                        int hint, int unused, uint32_t flags);
QV_API int qvimage_lut2a(qvimage *view, qvimage *parent, int mode, void *r0, void *r1, void *r2, void *r3, void *w0,
                         void *w1, void *w2, void *w3, int pixies, int hint, int unused, uint32_t flags);

/* Copies pixie srcpixie of src into pixie dstpixie of dst (windows of equal
   size, same pixel type and bits). 0, the abort answer, QV_EARG (null image, a
   pixie index out of range) or a set-up refusal. */
QV_API int qvip8_copyslice(qvabort *ab, qvimage *src, qvimage *dst, int srcpixie, int dstpixie);

/* Copies src seen in colour layout `hint` into dst; only the fifth argument is
   read besides the images. 0, the abort answer, QV_EARG (null image, hint 0),
   or the colour view's or the copy's refusal. */
QV_API int qvip8_copycolorconvert(qvabort *ab, qvimage *src, qvimage *dst, int unused1, int hint, int unused2,
                                  int unused3);

QV_END_DECLS

#endif /* QV_COLOUR_VIEWS_H */
