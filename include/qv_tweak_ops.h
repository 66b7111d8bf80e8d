/* Value remappings: a hue, saturation and brightness tweak of three-pixie
   images by a table of cells over the pixels' own hue, saturation and
   brightness, and a contrast match that remaps an image by a quadratic curve
   so that its mean and variance approach a reference's. Both return 0, the
   abort callback's answer or a negative status (QV_EARG bad argument or no
   curve, QV_ENOMEM no memory, QV_ETYPE pixel type not served). The
   destination may be the source (the same window over the same pixels), with
   the out-of-place result (docs/USING.md, "Work in place"). */
#ifndef QV_TWEAK_OPS_H
#define QV_TWEAK_OPS_H

#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Interpolation flags of qvip8_hsbtweak. */
#define QVIP8_TWEAK_HUE 1
#define QVIP8_TWEAK_SATURATION 2
#define QVIP8_TWEAK_BRIGHTNESS 4

/* uint8 or uint16 pixels of three pixies in the order brightness,
   saturation, hue (0..maxval each). Tables of nh * ns * nb entries, index
   hue cell + nh * (saturation cell + ns * brightness cell): hue shift in
   degrees, saturation and brightness scales and offsets. With grey > 0 and
   ns of 2 or more, saturation cell 0 takes the saturations below grey and
   cells 1 to ns - 1 share those from grey to 1; with grey 1 or more, where
   that share is empty, a saturation of grey or above (such as 1 with grey
   1) takes the last cell, as it does for any grey just below 1. A pixel
   above maxval (bits in use) takes the cell of 1 on each axis: the last
   saturation and brightness cell, and for hue (cyclic) cell 0. grey or a
   table entry that is not finite, or nh * ns * nb more than memory can
   hold: QV_EARG, nothing written. */
QV_API int qvip8_hsbtweak(qvabort *ab, qvimage *src, qvimage *dst, int nh, int ns, int nb, float grey,
                          const float *hueshift, const float *satscale, const float *brightscale,
                          const float *satoffset, const float *brightoffset, int flags);
/* uint8 or uint16 images of equal size, type and bits (else QV_EARG; first
   pixie). */
QV_API int qvip8_contrastmatch(qvabort *ab, qvimage *ref, qvimage *src, qvimage *dst);

QV_END_DECLS

#endif /* QV_TWEAK_OPS_H */
