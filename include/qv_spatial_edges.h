/* Edge operators on 8-bit values (other pixel types are converted on the way
   in and out): Sobel with the true magnitude, Sobel with |gx| + |gy|, the 2x2
   Roberts cross and the 8-direction Kirsch compass, in four output modes:
   0 edge strength, 1 source minus strength (clamped, border replicated),
   2 a coded byte (bits 7..3 a logarithmic strength 0..31, bits 2..0 the
   direction of the brighter side, counter-clockwise from the right),
   3 strength clamped at 255. Modes outside 0..3 give QV_EARG. Border rows and
   columns are zero except in mode 1. qvip8_3x3ksrthin thins a coded Kirsch
   image by non-maximum suppression along the coded direction (flag nonzero:
   the stricter rule). Source and destination may differ in element type and
   bits (qvip8_3x3kirsch: uint8 and uint16 sources). A window of fewer rows than
   the operator (3, or 2 for the Roberts cross) gives QV_EARG. The destination
   may be the source (the same window over the same pixels), with the
   out-of-place result (docs/USING.md, "Work in place"). All return 0, a
   negative status or the abort callback's answer. */
#ifndef QV_SPATIAL_EDGES_H
#define QV_SPATIAL_EDGES_H

#include "qv_export.h"
#include "qv_frame.h"

QV_BEGIN_DECLS

QV_API int qvip8_3x3sobel(qvabort *ab, qvimage *src, qvimage *dst, int mode);
QV_API int qvip8_3x3sobela(qvabort *ab, qvimage *src, qvimage *dst, int mode);
QV_API int qvip8_2x2roberts(qvabort *ab, qvimage *src, qvimage *dst, int mode);
/* uint8 and uint16 sources only (QV_ETYPE otherwise). */
QV_API int qvip8_3x3kirsch(qvabort *ab, qvimage *src, qvimage *dst, int mode);
QV_API int qvip8_3x3ksrthin(qvabort *ab, qvimage *src, qvimage *dst, int flag);

QV_END_DECLS

#endif /* QV_SPATIAL_EDGES_H */
