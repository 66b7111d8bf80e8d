/* Threshold counts: the number of pixie values of an image window that reach
   a threshold (value >= threshold), over all pixies. *count (when count is
   not null) receives the total, or 0 when the result is negative. Both return
   0, the abort callback's answer (a positive answer leaves the partial total
   in *count), QV_EARG for a null image, QV_ETYPE for a pixel type not served,
   QV_ERANGE when the total passes 2^31 - 1. */
#ifndef QV_THRESHOLD_COUNTS_H
#define QV_THRESHOLD_COUNTS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* uint8, uint16 and uint32 images. */
QV_API int qvip8_pixthresholdcnt(qvabort *ab, qvimage *img, uint32_t threshold, int ignored, int *count);
/* float and double images (the threshold converted to float for float
   images). A threshold that is not finite, or beyond the float range for a
   float image, gives QV_EARG and a count of 0. */
QV_API int qvipf_pixthresholdcnt(qvabort *ab, qvimage *img, int ignored, int *count, double threshold);

QV_END_DECLS

#endif /* QV_THRESHOLD_COUNTS_H */
