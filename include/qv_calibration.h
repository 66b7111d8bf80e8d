/* Calibration records: pixel coordinates (x, y) to calibrated coordinates
   (h, v) from two or three reference points, and pixel values z to calibrated
   intensities from up to six reference pairs. Their map functions have the
   shapes of the coordinate and value maps that measurements take (pass the
   record as the map's data); the null maps are the identities. */
#ifndef QV_CALIBRATION_H
#define QV_CALIBRATION_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* 56 bytes. kind 2: per-axis scale and offset; kind 3: affine with inverse.
   h = f0 x + f1 y + f2, v = f3 x + f4 y + f5; x = g0 h + g1 v + g2,
   y = g3 h + g4 v + g5 (kind 3). */
typedef struct qvcalibxyhv {
    int32_t reserved;
    int32_t kind;
    float forward[6];
    float inverse[6];
} qvcalibxyhv;

/* Kinds of intensity calibration. */
#define QV_CALIB_CONSTANT 'c'
#define QV_CALIB_LINEAR 'l'
#define QV_CALIB_SPLINE 's'
#define QV_CALIB_THRESHOLD 't'

/* 80 bytes: n reference pairs (z strictly increasing), spline second
   derivatives for kind 's'. */
typedef struct qvcalibzi {
    int32_t kind;
    int32_t n;
    float z[6];
    float i[6];
    float d2[6];
} qvcalibzi;

/* kind points (x, y) in xy and (h, v) in hv; 1 made (*calib set), 0
   degenerate points or no float record for them (a coefficient beyond the
   float range, a kind 2 scale that rounds to 0, kind 3 points beyond the
   float range), QV_EARG bad arguments (*calib must be null; a coordinate that
   is not finite), QV_ENOMEM no memory. */
QV_API int qvip_calibxyhv(void *reserved, int kind, const double *xy, const double *hv, qvcalibxyhv **calib);
QV_API void qvip_calibxyhvdone(qvcalibxyhv **calib);
/* Forward and inverse maps; a null record or an unknown kind copies. */
QV_API void qvip_calibxyhvmap(const qvcalibxyhv *calib, const double xy[2], double hv[2]);
QV_API void qvip_calibhvxymap(const qvcalibxyhv *calib, const double hv[2], double xy[2]);

/* n pairs (1..6) of z and i, sorted and merged where z repeats (all pairs
   of one z become one holding the mean of their i); one pair left gives a
   constant; kind 'l' (four pairs of a threshold shape give 't') or 's'. 1
   made, QV_EARG otherwise: also for z or i not finite or beyond the float
   range, a spline whose second derivatives pass it, and without memory. */
QV_API int qvip_calibzi(int kind, int n, const double *z, const double *i, qvcalibzi **calib);
QV_API void qvip_calibzidone(qvcalibzi **calib);
/* Calibrated intensity of z; xy is not used; a null record returns z. */
QV_API double qvip_calibzimap(const qvcalibzi *calib, const double xy[2], double z);

/* Identity maps. */
QV_API void qvip_xxmapxyhvnull(void *data, const double xy[2], double hv[2]);
QV_API double qvip_xxmapzinull(void *data, const double xy[2], double z);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qvcalibxyhv) == 56 && offsetof(qvcalibxyhv, forward) == 8 &&
                  offsetof(qvcalibxyhv, inverse) == 32,
              "qvcalibxyhv layout");
static_assert(sizeof(qvcalibzi) == 80 && offsetof(qvcalibzi, z) == 8 && offsetof(qvcalibzi, i) == 32 &&
                  offsetof(qvcalibzi, d2) == 56,
              "qvcalibzi layout");
#endif

#endif /* QV_CALIBRATION_H */
