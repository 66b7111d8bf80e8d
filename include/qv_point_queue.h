/* The point queue: turns a stream of single points, as a rasteriser delivers
   them, into block transfers on an image. A queue has a mode that says what
   happens at each point: 0 count it; 's' set it to the constants; '+' add,
   '-' subtract, 'x' exclusive-or (multiply on real images) the constants;
   'v' set it to the values given with the point; 'R' read the pixels into a
   source image; 'W' write the source's pixels to the points; 'b' exchange
   the pixels with the source's; 'c' write each point's window coordinates
   into the source.

   The caller owns the context (usually on its stack) and must not move it
   between qvimbltq_init and qvimbltq_done. It calls the point entries through
   the fields of the context; the six plain entries have the rasteriser's
   point-function form (context, x, y). Image-coordinate entries ("abs") take
   positions in the target's full extent, window-coordinate entries ("aoi")
   positions relative to the target's window; points outside the window are
   dropped. */
#ifndef QV_POINT_QUEUE_H
#define QV_POINT_QUEUE_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_image.h"

QV_BEGIN_DECLS

typedef void (*qvimbltqpointfunc)(void *q, int x, int y);
typedef void (*qvimbltqvalfunc)(void *q, int x, int y, const uint32_t *values);
typedef void (*qvimbltqdvalfunc)(void *q, int x, int y, const double *values);

/* Queue flags. */
#define QVIMBLTQ_ALLPIXIES 0x2 /* one value per pixie of the target (else pixie 0 only) */
#define QVIMBLTQ_DOUBLES 0x4   /* values are doubles (else uint32) */

typedef struct qvimbltqbatch {
    void *values;    /* batch size x value pixies x value width bytes */
    int32_t *points; /* batch size x 3 int32: x, y (window-relative), unused */
} qvimbltqbatch;

typedef struct qvimbltq {
    qvimage *target;        /* the image, or the embedded converter below */
    qvimage conv;           /* converter view, when the image refuses the value type */
    qvimbltqbatch batch[2];
    int32_t current;        /* current batch, 0 or 1 */
    int32_t inflight;       /* points of the other batch not yet waited for */
    uint32_t batchsize;     /* points per batch */
    uint32_t queued;        /* points in the current batch */
    int32_t handled;        /* points handled so far */
    int32_t mode;           /* mode letter, 0 for counting */
    uint32_t flags;
    uint32_t constants[4];
    double dconstants[4];
    int32_t valuepixies;    /* values per point */
    int32_t width, height;  /* the target's window size */
    void *srcline;          /* source line buffer */
    qvimage *src;
    int32_t readx, ready;   /* source read position */
    int32_t writex, writey; /* source write position */
    int32_t srcpixies;
    int32_t dot, dotcount;  /* dot spacing and countdown */
    int32_t radius, limit;  /* disc radius and limit of i*i + j*j; past the int32 range
                               (thickness above 92681) limit is -1 for radius^2 and -2
                               for radius^2 + radius */
    qvimbltqvalfunc pointvabs;
    qvimbltqvalfunc pointvaoi;
    qvimbltqdvalfunc pointvfabs;
    qvimbltqdvalfunc pointvfaoi;
    qvimbltqpointfunc pointabs_base;
    qvimbltqpointfunc pointaoi_base;
    qvimbltqpointfunc pointabs_nodot;
    qvimbltqpointfunc pointaoi_nodot;
    qvimbltqpointfunc pointabs;
    qvimbltqpointfunc pointaoi;
} qvimbltq;

/* Sets up a queue on img. values and dvalues (either may be null, standing
   for zeros) give the constants of up to four pixies; src is the source of
   'R', 'W', 'b' and 'c'; start is the first linear position written in the
   source in mode 'c'. 0; QV_EARG for a null context or image, a bad mode letter
   or source; QV_EPIXIES for an image without pixies; QV_ENOMEM when the batches
   cannot be had even at 8 points; or the refusal of the value type by the image
   and by a converter view over it. */
QV_API int qvimbltq_init(qvimbltq *q, qvimage *img, int mode, const uint32_t *values, const double *dvalues,
                         qvimage *src, uint32_t flags, uint32_t start);
/* thick > 1: every point through the thickness entries becomes a disc of the
   offsets (i, j), |i|, |j| <= thick / 2, with i*i + j*j <= (thick / 2)^2
   rounded, whole for every thickness up to INT_MAX (only its rows and columns
   within the window are walked); dot > 1: pointabs and pointaoi keep only
   every dot-th point. */
QV_API void qvimbltq_optioninit(qvimbltq *q, int dot, int thick);
/* Dot spacing alone (n below 1 counts as 1). */
QV_API void qvimbltq_dotinit(qvimbltq *q, int n);
/* Hands over what is queued, releases the batches, makes the entries no-ops
   and returns the number of points handled: points the image reported as
   drawn (each pixel of a disc on its own); in mode 0 the points inside the
   window, in mode 'c' the coordinate pairs written. The count stops at
   INT_MAX, which then stands for that many or more. */
QV_API int qvimbltq_done(qvimbltq *q);

QV_END_DECLS

#endif /* QV_POINT_QUEUE_H */
