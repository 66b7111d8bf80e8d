/* The data-type converter view: an image record that reads and writes
   another image (its parent) and converts data type, bit depth and byte order
   on the way. Requests the parent serves itself pass straight through. */
#ifndef QV_CONVERTER_H
#define QV_CONVERTER_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* parent: the parent's address, or a relative reference -128..-1 naming
   record (v + 65) of the same array of image records. d: the descriptor the
   view presents (NULL: the parent's). mode: low byte nonzero shares the
   parent's coordinates and window. mask: mask values beyond the bits in use
   (integer parents). bitsused: bits of the view side (0: the parent's).
   scale: 1 maps integer ranges onto 0..1 for real types. 0, or QV_EARG for a
   null view or parent (a null parent leaves the view a null image). */
QV_API int qvimage_converter(qvimage *view, qvimage *parent, const qvimdata *d, int mode, int mask, int bitsused,
                             int scale);
QV_API int qvimage3_converter(qvimage3 *view, qvimage3 *parent, const qvimdata *d, int mode, int mask,
                              int bitsused, int scale);

QV_END_DECLS

#endif /* QV_CONVERTER_H */
