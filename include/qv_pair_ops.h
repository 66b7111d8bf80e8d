/* Pair and triplet operations: two (or three) source windows of equal size
   combined pixel by pixel into a destination window, which may be the same
   image as a source (any one of them: the result is that of a destination of
   its own; windows sharing pixels without being the same are not supported,
   docs/USING.md, "Work in place"). For a pair operation (ab, a, b, out, ...) the result is
   out = b op a. In the triplets the weight, low-bound or mask image comes
   first among the line operands (see each function).

   All return 0, the abort callback's answer, or a negative status: QV_EARG null
   image or parameter array, unknown mode, images differing in bits, pixies or
   size, or in element type for qvip8_pairinsdiff, qvip8_pairinsert,
   qvip8_pairblend and the triplets; QV_ETYPE pixel type of the first source
   not served, or images differing in element type for the other operations
   (every image of a call shares one element type); QV_EPIXIES
   several pixies where one is served; QV_ENOMEM no memory; QV_ESTATE direct access of
   the result source and the destination diverged. */
#ifndef QV_PAIR_OPS_H
#define QV_PAIR_OPS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Mode word of the addition and subtraction: the low byte picks the rule;
   QVIP8_PAIR_SINGLE makes line 0 of a serve for every line. */
#define QVIP8_PAIR_SINGLE 0x8000

/* Addition: 1 wrapping (with a narrower a into a wider b and out: uint8 into
   uint16 or uint32, uint16 into uint32, float into double; one pixie),
   2 bounded at the destination's maximum (reals: clamped to [low, high]). */
#define QVIP8_PAIRADD_WRAP 1
#define QVIP8_PAIRADD_BOUNDED 2
QV_API int qvip8_pairadd(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int mode);

/* Subtraction, d = b's value, s = a's value:
   1 d - s (wraps), 2 d - s bounded at 0 (reals: at low), 3 |d - s|,
   4 half + ((d - s) >> 1), 5..8 the same with s and d exchanged,
   9 clip(d - s + max/2), 10 clip(2(d - s) + max/2), 11, 12 exchanged,
   100 clip(2d - s), 101 clip(3d - 2s), 102 clip(5d - 4s). */
QV_API int qvip8_pairsub(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int mode);

QV_API int qvip8_pairave(qvabort *ab, qvimage *a, qvimage *b, qvimage *out);
QV_API int qvip8_pairxor(qvabort *ab, qvimage *a, qvimage *b, qvimage *out);
QV_API int qvip8_pairand(qvabort *ab, qvimage *a, qvimage *b, qvimage *out);
QV_API int qvip8_pairor(qvabort *ab, qvimage *a, qvimage *b, qvimage *out);
QV_API int qvip8_pairmax(qvabort *ab, qvimage *a, qvimage *b, qvimage *out);
QV_API int qvip8_pairmin(qvabort *ab, qvimage *a, qvimage *b, qvimage *out);

/* uint8 and uint16, one pixie: out = 0 where |b - a| <= tol, else b. */
QV_API int qvip8_pairinsdiff(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, uint32_t tol);
/* uint8 and uint16, one pixie: out = a where b is 0, else b. */
QV_API int qvip8_pairinsert(qvabort *ab, qvimage *a, qvimage *b, qvimage *out);

/* Integer images: out = clip((c0 a + c1)(c2 b + c3) / (c4, or 1 when 0), 0, max);
   the fifth argument is not read. The coefficients are sign-extended and the
   sums and the product wrap in two's complement: 32 bits for uint8 images,
   64 bits for uint16 and uint32 images; the wrapped product is divided as a
   signed number (quotient truncated toward 0) and then clipped. */
QV_API int qvip8_pairprod(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int unused, const int32_t coef[5]);
/* Integer images: m = c2 a + c3; out = m != 0 ? clip((c0 b + c1) / m, 0, max) : max.
   m and c0 b + c1 wrap in two's complement: 32 bits for uint8 and uint16
   images, 64 bits for uint32 images (the quotient truncated toward 0; the most
   negative number divided by -1 counts as the largest). */
QV_API int qvip8_pairratio(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int unused, const int32_t coef[4]);
/* Real images: the same rules, in the element's precision, clamped to the
   destination's [low, high]. Coefficients must be finite numbers (within the
   float range for float images), else QV_EARG. */
QV_API int qvipf_pairprod(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int unused, const double coef[5]);
QV_API int qvipf_pairratio(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int unused, const double coef[4]);

/* Keyed overlay: a pixel of a replaces b's where any pixie differs from its
   key; with all keys 0, where any pixie of a is nonzero. key has one entry
   per pixie. uint8 and uint16 (qvip8_), float and double with at most 8
   pixies (qvipf_; keys finite, within the float range for float images,
   else QV_EARG). */
QV_API int qvip8_pairoverlay(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int unused, const int32_t *key);
QV_API int qvipf_pairoverlay(qvabort *ab, qvimage *a, qvimage *b, qvimage *out, int unused, const double *key);

/* uint8 and uint16: out = clip((max - alpha) dstin / max + src alpha / max). */
QV_API int qvip8_pairblend(qvabort *ab, qvimage *src, qvimage *alpha, qvimage *dstin, qvimage *out, int unused);
/* uint8 and uint16: v = src's value; v < low: 0; else low < high:
   min(scale (v - low) / (high - low), max), otherwise max. */
QV_API int qvip8_tripletnormalize(qvabort *ab, qvimage *low, qvimage *high, qvimage *src, qvimage *out,
                                  uint32_t scale);
/* Integer images: out = (mask AND src) OR (NOT mask AND dstin). */
QV_API int qvip8_tripletandmaskor(qvabort *ab, qvimage *src, qvimage *mask, qvimage *dstin, qvimage *out);

QV_END_DECLS

#endif /* QV_PAIR_OPS_H */
