/* Copies and conversions between image windows of the same size: plain,
   exchanged, mirrored or flipped, shifted, and converted between pixel types.
   All return 0, the abort callback's answer, or a negative status. Only
   qvip8_copyconvert takes a destination of another element type or bits in
   use; the other copies refuse one with QV_EARG. The destination may be the
   source (the same window over the same pixels; a shifted one is not
   supported): every copy, mirrored, flipped and shifted ones included, then
   gives what it gives into an image of its own (docs/USING.md, "Work in
   place"). */
#ifndef QV_COPY_OPS_H
#define QV_COPY_OPS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

QV_API int qvip8_copy(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_copyexchange(qvabort *ab, qvimage *a, qvimage *b);
/* mode: 1 mirror each line, 2 flip top to bottom, 0x8000 every line from source line 0. */
QV_API int qvip8_copyreverse(qvabort *ab, qvimage *src, qvimage *dst, int mode);
QV_API int qvip8_copyshift(qvabort *ab, qvimage *src, qvimage *dst, int dx, int dy);
/* bitmode 'm' values fill the element from the top, 'l' at their own bits, 0
   neither; scalemode 's' maps integer ranges onto the real images' ranges. */
QV_API int qvip8_copyconvert(qvabort *ab, qvimage *src, qvimage *dst, int bitmode, int scalemode, int unused1,
                             int unused2);

QV_END_DECLS

#endif /* QV_COPY_OPS_H */
