/* Binary morphology on bit 7 of 8-bit values (results 128 or 0). Images of
   every element type are converted to and from 8-bit values on the way, so
   source and destination may differ in type and bits. The destination may be
   the source (the same window over the same pixels): every operation then
   gives its out-of-place result (docs/USING.md, "Work in place").

   qvip8_morperode3x3 / qvip8_morpdilate3x3: 3x3 erosion and dilation, border
   replicated; a window of fewer than 3 rows gives QV_EARG.

   Element operations: se is an n x n array (row 0 on top) of cells with bit
   0x80 member, 0x40 miss (hit-or-miss only), 0x20 origin (the last such cell;
   with none the cell (n/2, n/2)). rot >= 0 rotates the element by rot steps of
   45 degrees (each ring of cells turns by one eighth: eight steps are a full
   turn, so rot is taken modulo 8 and costs no more than rot % 8, INT_MAX
   included); rot < 0 unites the marks of all eight rotations. Each source
   pixel is marked by the operation's test and mapped through the truth table
   T: bit (2 * source bit 7 + mark) of T gives the result (1: 128, 0: 0). The
   closing and the thinning swap the marked and unmarked classes of T.
   Border: a pixel is tested only where the element placed by its origin lies
   wholly inside the image (with rot < 0, all eight rotations together); the
   rows and columns nearer an edge than the element reaches from its origin
   are never marked (the opening alone can mark them, through its footprint),
   so T gives them its unmarked value: bit 0 for a clear source pixel, bit 2
   for a set one. An erosion with T = 10 (the result is the mark) thus clears
   that band along the edges, where OpenCV's erode, which takes what lies
   outside the image as set, keeps the pixels the element covers there.
   Result: 1 when some result pixel differs from its source in bit 7, else 0;
   *count (may be null) receives the number of set result pixels. Errors:
   QV_EARG (null image or element, n <= 0, no selected cell), QV_ENOMEM, set-up
   statuses, or the abort callback's answer (then *count is not stored). */
#ifndef QV_SPATIAL_MORPHOLOGY_H
#define QV_SPATIAL_MORPHOLOGY_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"

QV_BEGIN_DECLS

/* Structuring element cell bits. */
#define QVMORPH_MEMBER 0x80
#define QVMORPH_MISS 0x40
#define QVMORPH_ORIGIN 0x20

QV_API int qvip8_morperode3x3(qvabort *ab, qvimage *src, qvimage *dst);
QV_API int qvip8_morpdilate3x3(qvabort *ab, qvimage *src, qvimage *dst);

QV_API int qvip8_morperode(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                           int *count);
QV_API int qvip8_morpdilate(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                            int *count);
QV_API int qvip8_morpopen(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                          int *count);
QV_API int qvip8_morpclose(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                           int *count);
QV_API int qvip8_morphitmiss(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                             int *count);
/* One thinning pass with a fixed 3x3 element (se, n and rot are ignored);
   T = 4 keeps the set pixels that are not removable. */
QV_API int qvip8_binmaxisthin(qvabort *ab, qvimage *src, qvimage *dst, const uint8_t *se, int n, int rot, int T,
                              int *count);

QV_END_DECLS

#endif /* QV_SPATIAL_MORPHOLOGY_H */
