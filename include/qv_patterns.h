/* Synthetic patterns for calibration and display tests: a cosine grating,
   separable tiled profiles, a grid of Gaussian spots, a grid of fiducial marks
   and a fixed alignment composite built from them.

   Every pixie of a pixel gets the same value. Integer images use maxval, the
   image's value mask ((1 << bits used) - 1); float and double images the
   descriptor's range [min, max]. Each function takes the abort record first and
   asks it with (0, 0) on entry (nonzero: it returns the answer of a second
   (0, 0) call), then with (row, rows) every 8 rows (a nonzero answer stops the
   walk and is returned). Results: 0; QV_EARG for a null image or
   parameter record, an invalid window, or parameters without defined values
   (see qvip8_patterns and qvip8_patterngaussian); QV_ENOMEM without
   memory; QV_ETYPE for a pixel type other than 8-, 16- or 32-bit
   unsigned, float or double. The grid functions narrow the image's window to
   each cell in turn and put the caller's window back before they return. */
#ifndef QV_PATTERNS_H
#define QV_PATTERNS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Pattern parameters, 28 bytes. */
typedef struct qvpatternparms {
    int32_t nx, ny;           /* tiles (cells) across and down; below 1 counts as 1 where a count is needed */
    uint8_t xdouble, ydouble; /* 'c', 'l', 'r': one-sided profile (first half of a profile twice the tile);
                                 'g': 0 spot centred in the tile, nonzero peaked at its first pixel */
    uint8_t xflags, yflags;   /* per axis: bit 0 invert, bit 1 scale by the tile's index, bit 2 raise by a
                                 level proportional to the tile's index */
    int32_t cycles, mult;     /* half-periods or slope of the profile, and a multiplier; both 1 select the
                                 tiled combination, anything else the product */
    float xwidth, ywidth;     /* widths of Gaussian profiles and spots (full width at half maximum for spots) */
} qvpatternparms;

/* Profile flag bits of xflags / yflags. */
#define QVPATTERN_INVERT 0x1
#define QVPATTERN_SCALE 0x2
#define QVPATTERN_RAISE 0x4

/* A cosine grating of cycles[0] periods across the window and cycles[1] down it:
   (1 + cos(2 pi (x cycles[0] / W + y cycles[1] / H))) / 2 of the range, x and y
   window-relative. */
QV_API int qvip8_patterncos(qvabort *ab, qvimage *img, const int32_t cycles[2]);

/* Tiled separable profiles: letter 'c' cosine, 'l' logarithmic, 'r' ramp, 'g'
   Gaussian, one profile across each tile and one down it, combined as a
   product or, with cycles = mult = 1, tile by tile with the flags. QV_EARG for
   any other letter, for 'g' with mult other than 1, for 'l' on a 1-bit image and
   for a 'g' width that is 0 or not finite where its profile is computed (more
   than two entries). Integer profiles of mult 1 are held to 0..maxval; with
   another mult their low bits are kept. */
QV_API int qvip8_patterns(qvabort *ab, qvimage *img, const qvpatternparms *parms, int letter);

/* A Gaussian spot in each of nx x ny cells, full width at half maximum xwidth
   by ywidth (ywidth 0 counting as 1), then the tile rules of qvip8_patterns.
   QV_EARG for an xwidth that is 0 or not finite or a ywidth that is not finite.
   Each cell (q, r) is announced as stage (r * nx + q + 1) of nx * ny. */
QV_API int qvip8_patterngaussian(qvabort *ab, qvimage *img, const qvpatternparms *parms);

/* A fiducial mark in each of nx x ny cells: two opposite quarter discs and a
   ring, drawn in the foreground level over the background level. Integer
   images take the caller's background and foreground values (one per pixie,
   at most four for the foreground) where given and otherwise levels computed
   from the cell's index and xflags / yflags; real images always computed
   levels. reserved is not read. */
QV_API int qvip8_patternfiducial(qvabort *ab, qvimage *img, const qvpatternparms *parms, const uint32_t *background,
                                 const uint32_t *foreground, const void *reserved);

/* The alignment composite: ramps in both halves, a one-sided ramp strip, five
   blocks of ramps of falling period along each of two strips, and (integer
   images) rows of near-maximum and near-zero levels. Stops at the first part
   that returns nonzero and returns that; 0 when all are drawn. reserved is not
   read. */
QV_API int qvip8_patternalign(qvabort *ab, qvimage *img, const void *reserved);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qvpatternparms) == 28, "qvpatternparms");
static_assert(offsetof(qvpatternparms, nx) == 0 && offsetof(qvpatternparms, ny) == 4, "qvpatternparms");
static_assert(offsetof(qvpatternparms, xdouble) == 8 && offsetof(qvpatternparms, ydouble) == 9, "qvpatternparms");
static_assert(offsetof(qvpatternparms, xflags) == 10 && offsetof(qvpatternparms, yflags) == 11, "qvpatternparms");
static_assert(offsetof(qvpatternparms, cycles) == 12 && offsetof(qvpatternparms, mult) == 16, "qvpatternparms");
static_assert(offsetof(qvpatternparms, xwidth) == 20 && offsetof(qvpatternparms, ywidth) == 24, "qvpatternparms");
#endif

#endif /* QV_PATTERNS_H */
