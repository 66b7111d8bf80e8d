/* Regions found in image data: growing the connected set of pixels around a
   seed, following the outer boundary of a set of pixels, and listing the
   blobs of an image one after another with their measures. The images are
   uint8 or uint16 with one pixie; the growers and the follower need the
   window to be the whole image. Regions returned are released with
   qvirp_regionfree. */
#ifndef QV_REGION_GROW_H
#define QV_REGION_GROW_H

#include <stddef.h>
#include <stdint.h>
#include "qv_conditions.h"
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_histogram_ops.h"
#include "qv_image.h"
#include "qv_measure.h"
#include "qv_particles.h"
#include "qv_region.h"

QV_BEGIN_DECLS

/* ---- Growing ---------------------------------------------------------------- */
/* Mode of the growers: the one-run-per-row grower (downward from the seed). */
#define QVIRP_GROW_ONERUN 869
/* Mode bits of the full grower: one downward sweep only; low seven bits 'i'
   add a one-pixel border in every direction. */
#define QVIRP_GROW_ONESWEEP 0x100
#define QVIRP_GROW_BORDER 0x69 /* 'i' */

/* The region of pixels connected to seed (4-connected) that do not meet the
   boundary test v cond value (cond one of QV_COND_GE, QV_COND_LT, QV_COND_GT,
   QV_COND_LE, QV_COND_EQ, QV_COND_NE, optionally with QV_COND_NOT); the seed
   is always included. *out must be null on entry. 0, QV_EARG bad argument
   (window other than the whole image, seed outside, bad or map condition),
   QV_ENOMEM, QV_ETYPE, QV_EPIXIES, or an abort answer (the one-run grower then
   hands back the partial region in *out). */
QV_API int qvirp8_connectregionv(qvabort *ab, qvimage *img, const qvxy *seed, int32_t cond, uint32_t value,
                                 qvimregion **out, int32_t mode);
/* The same with the boundary test map[v] & mask != 0 (map of 256 entries for
   uint8, 65536 for uint16); the fifth argument is not read. */
QV_API int qvirp8_connectregion(qvabort *ab, qvimage *img, const qvxy *seed, const uint8_t *map, int32_t ignored,
                                uint32_t mask, qvimregion **out, int32_t mode);
/* The full grower on an operation state set up for the image: up and down
   find the boundary test forward and backward, find2 finds runs of region
   pixels; connectivity 8 or 4 (any other value). */
QV_API int qvip8_xxconreg(qvabort *ab, qvip8state *st, qvip8findfunc up, qvip8findfunc down, qvip8find2func find2,
                          const qvxy *seed, uint32_t value, const void *map, int32_t connectivity, int32_t mode,
                          qvimregion **out);
/* The one-run grower: find3 finds region pixels. */
QV_API int qvip8_xxconregconv(qvabort *ab, qvip8state *st, qvip8find3func find3, const qvxy *seed, uint32_t value,
                              const void *map, qvimregion **out);

/* ---- Boundary following ------------------------------------------------------ */
/* Follows the outer boundary of the pixels that pass v cond value (the six
   comparison codes QV_COND_GE .. QV_COND_NE of qv_conditions.h) clockwise from
   seed, which must lie on the upper boundary (the first passing pixel of its
   blob in raster order is one), and returns it as a chain-code path in *out
   (must be null). The blob followed is 8-connected: the walk steps to passing
   pixels that touch only at a corner, where qvirp8_connectregionv,
   qvirp8_connectregion and the blob lists take 4-connected pixels (a diagonal
   pair is one blob here, two there). An
   isolated seed gives a one-run scan list. 0, QV_EARG bad argument (also a
   seed whose left and upper neighbours pass), QV_ENOMEM,
   QV_ESTATE no closed boundary (a failing seed next to passing pixels, or a
   walk that cannot close), QV_ERANGE path full, QV_ETYPE, QV_EPIXIES, or an
   abort answer (*out null). The third and seventh arguments are not read. */
QV_API int qvirp8_followregionv(qvabort *ab, qvimage *img, void *reserved, const qvxy *seed, int32_t cond,
                                uint32_t value, int32_t reserved2, qvimregion **out);

/* ---- Blob lists -------------------------------------------------------------- */
/* Flags: keep the image (blobs are not overwritten; a blob is then met again
   from its later pixels), fill holes, reject blobs touching the window's
   border, grow with one sweep, grow one run per row. */
#define QVBLOB_KEEP 0x2
#define QVBLOB_FILLHOLES 0x4
#define QVBLOB_REJECTBORDER 0x8
#define QVBLOB_ONESWEEP 0x100
#define QVBLOB_ONERUN 0x300

/* The record of qvip8_bloblist3: seed x, seed y, min x, min y, max x + 1,
   max y + 1, area, mass centre x and y. */
typedef struct qvblobd {
    double seedx, seedy, minx, miny, maxx, maxy, area, xc, yc;
} qvblobd;

/* The record of qvip8_bloblist2. */
#pragma pack(push, 4)
typedef struct qvblobstats {
    qvxy seed;
    int32_t bounds[4];
    qvmoments moments;
    qvhiststat histstat;
    qvirpshape shape;
} qvblobstats;
#pragma pack(pop)

/* Lists up to maxcount blobs (4-connected pixels with v cond value, cond a
   condition code QV_COND_* of qv_conditions.h) into out, searching in raster
   order from the pixel after *xy (window coordinates; x -1, y 0 starts at the
   first pixel) and leaving *xy at the last seed (or past the last row). Unless
   QVBLOB_KEEP, every blob found is overwritten with fill, which must not pass
   the condition (QV_EARG). limits, when given: {min width, min height, max
   width, max height}; blobs outside them or touching the border under
   QVBLOB_REJECTBORDER are counted in *rejected (may be null) instead of
   listed. The count listed, QV_EARG, QV_ENOMEM, QV_ETYPE, QV_EPIXIES, or an
   abort answer (records written stay). The ninth argument is not read. */
QV_API int qvip8_bloblist(qvabort *ab, qvimage *img, qvxy *xy, int32_t cond, uint32_t value, uint32_t flags,
                          const int32_t *limits, int32_t fill, int32_t reserved, size_t maxcount, qvblob *out,
                          int32_t *rejected);
/* The same with records of doubles; maxcount 0 or too large gives
   QV_ENOMEM. */
QV_API int qvip8_bloblist3(qvabort *ab, qvimage *img, qvxy *xy, int32_t cond, uint32_t value, uint32_t flags,
                           const int32_t *limits, int32_t fill, int32_t reserved, size_t maxcount, qvblobd *out,
                           int32_t *rejected);

/* Blobs of img as for qvip8_bloblist (img's window must be the whole image),
   each measured in valueimg (uint8 or uint16, same geometry; QV_ETYPE
   otherwise): moments, histogram statistics and shape measures, with the value
   map and the coordinate maps (null: identities). */
QV_API int qvip8_bloblist2(qvabort *ab, qvimage *img, qvimage *valueimg, qvxy *xy, int32_t cond, uint32_t value,
                           uint32_t flags, const int32_t *limits, uint32_t fill, qvhistmapfunc vmap,
                           qvxyhvmap cmap1, qvxyhvmap cmap2, void *vdata, void *cdata, int32_t reserved,
                           size_t maxcount, qvblobstats *out, int32_t *rejected);

QV_END_DECLS

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(qvblobd) == 72, "qvblobd is nine doubles");
#endif

#endif /* QV_REGION_GROW_H */
