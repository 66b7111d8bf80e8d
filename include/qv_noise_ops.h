/* Noise, dither and halftone simulation on an image window. All return 0,
   the abort callback's answer or a negative status: QV_EARG null image or bad
   argument, QV_ETYPE pixel type not served, and the set-up codes of the frame.
   Source and destination share their element type and bits in use (another
   type: QV_ETYPE; other bits: QV_EARG), except in qvip8_halftonedot, which
   takes any pair (values converted). qvip8_noiseadd, qvip8_dithernormal and
   qvip8_halftonedot may take the source as the destination (the same window
   over the same pixels) with their out-of-place result; qvip8_dither and
   qvip8_halftsum need a destination of their own (docs/USING.md, "Work in
   place").

   qvip8_halftsum and qvip8_dither keep state across calls in process-wide
   storage (error sums reset by a line of image row 0; random seeds never
   reset): callers using them from several threads must serialise the calls. */
#ifndef QV_NOISE_OPS_H
#define QV_NOISE_OPS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Noise modes. */
#define QVIP8_NOISE_SALTPEPPER 3
#define QVIP8_NOISE_NEGEXPONENTIAL 11
#define QVIP8_NOISE_GAUSSIAN 103
#define QVIP8_NOISE_RAYLEIGH 114
#define QVIP8_NOISE_UNIFORM 117

/* dst = src with noise added to every pixie (any pixel type); results stay
   within 0..maxval (reals: the descriptor's range): salt and pepper clips,
   the others draw again up to 8 times and else keep the value. The same seed
   gives the same result. ignored1 and ignored2 are not read. variance must
   be finite and at least 0, density finite, else QV_EARG (nothing written). */
QV_API int qvip8_noiseadd(qvabort *ab, qvimage *src, qvimage *dst, int mode, uint32_t seed, double ignored1,
                          double variance, double density, double ignored2);
/* Gaussian noise of standard deviation sd (variance sd * sd, which must be
   finite: else QV_EARG), seed 0. */
QV_API int qvip8_dithernormal(qvabort *ab, qvimage *src, qvimage *dst, double sd);
/* Two-level (0 or maxval) rendering of the first pixie by error diffusion
   along each line, serpentine by image row; uint8 or uint16. */
QV_API int qvip8_halftsum(qvabort *ab, qvimage *src, qvimage *dst);
/* Bounded random dither of up to `bits` bits (0: unmasked offsets) added to
   or subtracted from every pixie within 0..maxval; uint8 or uint16. */
QV_API int qvip8_dither(qvabort *ab, qvimage *src, qvimage *dst, int bits);
/* Clustered-dot halftone (0 and 255 as 8-bit values) of the first pixie,
   dot cell 6..128. */
QV_API int qvip8_halftonedot(qvabort *ab, qvimage *src, qvimage *dst, int cell);

QV_END_DECLS

#endif /* QV_NOISE_OPS_H */
