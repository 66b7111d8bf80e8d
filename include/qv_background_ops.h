/* Corrections of uneven images: background normalisation (an image corrected
   by a background image, by difference or by ratio, and stretched over the
   full value range), speckle repair from a mask, and blending of a window's
   interior from its border. All return 0, the abort callback's answer or a
   negative status: QV_EARG null image or bad argument, QV_ETYPE pixel type not
   served, and the set-up codes of the operation frame. The images of a call
   share their element type and bits in use (else QV_EARG). The destination
   may be the corrected image (the same window over the same pixels), with the
   out-of-place result (docs/USING.md, "Work in place"). */
#ifndef QV_BACKGROUND_OPS_H
#define QV_BACKGROUND_OPS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

#define QVIP8_BACKGROUND_RATIO 'r'

/* uint8 or uint16, first pixie: dst = img - background (mode other than 'r')
   or log(img) - log(background) (mode 'r'), mapped linearly (ratio: back
   through the exponential) from the range found onto 0..maxval. A flat
   difference sets dst to 0. */
QV_API int qvip8_normalizebackground(qvabort *ab, qvimage *background, qvimage *img, qvimage *dst, int mode);
/* Pixels whose mask value v has table[v] & markbits set take the value of
   the nearest unmarked pixel of their line among p-1, p+1, p-2, p+2; a table
   shorter than the mask's value range gives QV_EARG. */
QV_API int qvip8_normalizespecklemask(qvabort *ab, qvimage *mask, qvimage *src, qvimage *dst, const uint8_t *table,
                                      size_t tablelen, uint32_t markbits);
/* The same with the pixels whose mask value equals value. */
QV_API int qvip8_normalizespecklemask2(qvabort *ab, qvimage *mask, qvimage *src, qvimage *dst, uint32_t value);
/* uint8 or uint16 with up to 4 pixies: dst receives src's window border and
   an interior preset bilinearly from src's corners, then relaxed by 3 x 3
   averaging until it settles. A window without interior gives QV_EARG. */
QV_API int qvip8_blend(qvabort *ab, qvimage *src, qvimage *dst);

QV_END_DECLS

#endif /* QV_BACKGROUND_OPS_H */
