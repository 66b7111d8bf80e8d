/* Blob records and particle-flow tracking: tracks through a sequence of blob
   lists, one particle per frame, moving in a straight line or with a smoothly
   changing velocity. */
#ifndef QV_PARTICLES_H
#define QV_PARTICLES_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"

QV_BEGIN_DECLS

/* 48 bytes: one blob of a blob list. */
typedef struct qvblob {
    int32_t seedx, seedy;     /* the pixel the blob was grown from */
    int32_t minx, miny;       /* bounding box, */
    int32_t maxx, maxy;       /* right and bottom exclusive (max + 1) */
    uint64_t area;            /* pixels in the blob */
    double xc, yc;            /* mass centre */
} qvblob;

/* Tracks starting at particles start.. of frames[0], one per start particle
   (its best, lowest-cost track), each appending nframes particle indices to
   paths (at most capacity / nframes tracks). deviation > 0 is a distance,
   < 0 a percentage of the first step; attrtol >= 0 an absolute area
   tolerance, < 0 hundredths of a percent of the start particle's area.
   update: the velocity follows each step; attrmode selects the reference
   area. Returns the number of tracks written, the abort answer, QV_EARG or
   QV_ENOMEM; *next (may be null) the first start index not processed. */
QV_API int qvip_particleflow(qvabort *ab, int nframes, const qvblob **frames, const uint64_t *counts, uint64_t start,
                             uint64_t *paths, double mindist, double maxdist, double deviation, uint64_t capacity,
                             uint64_t *next, uint64_t minattr, uint64_t maxattr, int64_t attrtol, int update,
                             int attrmode);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qvblob) == 48, "qvblob is 48 bytes");
static_assert(offsetof(qvblob, area) == 24 && offsetof(qvblob, xc) == 32 && offsetof(qvblob, yc) == 40,
              "qvblob layout");
#endif

#endif /* QV_PARTICLES_H */
