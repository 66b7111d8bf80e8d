/* Block statistics of an image window and the corrections built on them:
   spatial quantisation (block averages or sums, in place of the blocks or as
   one pixel per block), intensity normalisation against a smooth background
   interpolated from a 4 x 4 grid of block averages, and mean normalisation of
   every line or column. All return 0, the abort callback's answer or a
   negative status: QV_EARG null image or bad argument, QV_ENOMEM no memory,
   QV_ETYPE pixel type not served, and the set-up codes of the operation
   frame. Source and destination share their element type and bits in use
   (else QV_EARG). The destination may be the source (the same window over
   the same pixels), with the out-of-place result (docs/USING.md, "Work in
   place"). */
#ifndef QV_QUANTISE_OPS_H
#define QV_QUANTISE_OPS_H

#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Options of qvip8_spatialquantize. */
#define QVIP8_SQ_REDUCE 1   /* one destination pixel per block */
#define QVIP8_SQ_SUMS 2     /* block sums limited to a maximum, in place of averages */
#define QVIP8_SQ_KEEPROWS 4 /* reduce: leave the destination rows below the reduced image */
#define QVIP8_SQ_TYPEMAX 8  /* the sums' limit is the element type's maximum */

/* uint8, uint16, float and double images; bw x bh blocks (the last block
   column and band may be narrower). Without QVIP8_SQ_TYPEMAX the sums'
   limit is the destination's maximum (integers) or the source's maximum
   value (reals). */
QV_API int qvip8_spatialquantize(qvabort *ab, qvimage *src, qvimage *dst, int bw, int bh, int options);
/* uint8 or uint16, first pixie: every pixel shifted by the difference between
   the window's mean and a background interpolated from block averages. Sides
   below 4 pixels, or sides that would give more than 5 blocks (6, 7 and 11
   pixels), give QV_EARG. */
QV_API int qvip8_normalizeintensity(qvabort *ab, qvimage *src, qvimage *dst);
/* uint8 or uint16, first pixie: every line (column) scaled so that its mean
   becomes num/den. den 0 gives zero lines; a negative ratio gives QV_EARG. */
QV_API int qvip8_normalizemeanline(qvabort *ab, qvimage *src, qvimage *dst, int num, int den);
QV_API int qvip8_normalizemeancolumn(qvabort *ab, qvimage *src, qvimage *dst, int num, int den);

QV_END_DECLS

#endif /* QV_QUANTISE_OPS_H */
