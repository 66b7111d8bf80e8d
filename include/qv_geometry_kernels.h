/* Rotation and coordinate-list line kernels: fill one destination line by sampling a source
   window held in memory (nearest or bilinear; 1 = one component, K = pixies components).
   A source pixel (x, y) starts at element x*pixies + y*pitch; positions outside the source
   window (or not a number) give 0. */
#ifndef QV_GEOMETRY_KERNELS_H
#define QV_GEOMETRY_KERNELS_H

#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Destination pixel i of line y samples the source at
   sx = cx + a*dx + b*dy, sy = cy - (c*dx + d*dy), dx = i + xoff - cx, dy = y + yoff - cy. */
#define QV_ROT_DECL(name, T)                                                                             \
    QV_API void name(T *dst, const T *src, uint32_t y, uint32_t n, uint32_t srcw, uint32_t srch, float cx, \
                     float cy, float a, float b, float c, float d, float xoff, float yoff, uint32_t pixies, \
                     uint32_t pitch);
/* Destination pixel i samples the source at (xy[2i], xy[2i+1]); the source is n pixels wide. */
#define QV_GEOT_DECL(name, T)                                                                            \
    QV_API void name(T *dst, const T *src, uint32_t ignored, uint32_t n, uint32_t srch, uint32_t pixies,   \
                     uint32_t pitch, const float *xy);

QV_ROT_DECL(npfpix1_rotnear1, uint8_t)
QV_ROT_DECL(npfpix2_rotnear1, uint16_t)
QV_ROT_DECL(npfpix1_rotnearK, uint8_t)
QV_ROT_DECL(npfpix2_rotnearK, uint16_t)
QV_ROT_DECL(npfpix1_rotbili1, uint8_t)
QV_ROT_DECL(npfpix2_rotbili1, uint16_t)
QV_ROT_DECL(npfpix1_rotbiliK, uint8_t)
QV_ROT_DECL(npfpix2_rotbiliK, uint16_t)
QV_GEOT_DECL(npfpix1_geotnear1, uint8_t)
QV_GEOT_DECL(npfpix2_geotnear1, uint16_t)
QV_GEOT_DECL(npfpix1_geotnearK, uint8_t)
QV_GEOT_DECL(npfpix2_geotnearK, uint16_t)
QV_GEOT_DECL(npfpix1_geotbili1, uint8_t)
QV_GEOT_DECL(npfpix2_geotbili1, uint16_t)
QV_GEOT_DECL(npfpix1_geotbiliK, uint8_t)
QV_GEOT_DECL(npfpix2_geotbiliK, uint16_t)

#undef QV_ROT_DECL
#undef QV_GEOT_DECL

QV_END_DECLS

#endif /* QV_GEOMETRY_KERNELS_H */
