/* Measurements of image windows: centres of mass, radial mass profiles, moments
   up to order 3 with the seven moment invariants, extremes, pixel search along
   rows and columns, CRC signatures and time-code decoding. None of them writes
   the image. Positions are image coordinates unless a function says otherwise. */
#ifndef QV_MEASURE_H
#define QV_MEASURE_H

#include <stddef.h>
#include <stdint.h>
#include "qv_conditions.h"
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Coordinate map: image coordinates xy to calibrated coordinates hv. */
typedef void (*qvxyhvmap)(void *data, const double xy[2], double hv[2]);
/* Value map: a pixel value at image position xy to a calibrated intensity. */
typedef double (*qvzimap)(void *data, const double xy[2], double value);

/* Moment record, indexed as below (p the power of x, q the power of y):
   0 pixels visited, 1 pixels with a nonzero (mapped) value, 2 and 3 the
   centroid m10/m00 and m01/m00, 4 + 4p + q the raw moments (p + q <= 3),
   20 + 4p + q the central moments (mu00 = m00; mu10, mu01 not written),
   36 + 4p + q the normalised moments, 52..58 the invariants phi1..phi7. */
typedef double qvmoments[59];
#define QV_MOMENTS_COUNT 59
#define QV_MOMENTS_RAW 4
#define QV_MOMENTS_CENTRAL 20
#define QV_MOMENTS_NORMALISED 36
#define QV_MOMENTS_INVARIANTS 52

/* ---- Mass centres and radial mass (pixie 0 of one-pixie images) ---------- */

/* uint8 and uint16: nonzero pixels counted, their window x and y summed. */
QV_API int qvip8_masscenterbin(qvabort *ab, qvimage *image, uint64_t *count, uint64_t *xsum, uint64_t *ysum);
/* uint8, uint16, uint32, float, double: mass and the weighted centre in window
   coordinates (0, 0 for a mass of 0). */
QV_API int qvip8_masscenter(qvabort *ab, qvimage *image, double *mass, double *xcentre, double *ycentre);
/* The same with every value raised to the power 8; power must be 8.0. */
QV_API int qvip8_masscenterpow(qvabort *ab, qvimage *image, double *mass, double *xcentre, double *ycentre,
                               double power);
/* Adds each pixel value to bins[(int)(r + 0.5)], r its scaled distance from
   centre (image coordinates): r = sqrt((xscale dx)^2 + (yscale dy)^2), so a
   negative scale counts as its magnitude; pixels beyond the bins are skipped;
   bins are not cleared. Scales that are not finite: QV_EARG, no bin changed. */
QV_API int qvip8_radialmass(qvabort *ab, qvimage *image, const qvxy *centre, double *bins, size_t nbins,
                            double xscale, double yscale);
/* Calibrated form: distances between mapped positions times |scale|, mapped
   values added; null maps are identities. A scale or centre that is not
   finite, or a centre that the coordinate map sends to a value that is not,
   gives QV_EARG with no bin changed. */
QV_API int qvip8_radialmassf(qvabort *ab, qvimage *image, const double centre[2], double *bins, size_t nbins,
                             double scale, qvzimap valuemap, qvxyhvmap coordmap, void *valuedata, void *coorddata);

/* ---- Moments ------------------------------------------------------------------ */

/* Accumulates n values of a line whose first pixel is at window (x, y) of
   image (null image: window corner 0, 0) into the raw moments of m. relative:
   positions relative to the window corner. Null maps: no mapping. */
QV_API void qvip_xxmoments(double *m, const float *values, int x, int y, uint32_t n, int relative,
                           const qvimage *image, qvzimap valuemap, qvxyhvmap coordmap, void *valuedata,
                           void *coorddata);
/* Centroid, central and normalised moments and invariants from the raw
   moments; nothing when m00 is 0. */
QV_API void qvip_xxmomentsd(double *m);
/* Zeroes m, walks the window (any pixel type, read as float) and completes m. */
QV_API int qvip8_momentsf(qvabort *ab, qvimage *image, int relative, qvzimap valuemap, qvxyhvmap coordmap,
                          void *valuedata, void *coorddata, double *m);
QV_API int qvip8_moments(qvabort *ab, qvimage *image, int relative, double *m);

/* ---- Extremes, pixel search, signature ---------------------------------------- */

/* Pixie 0 of uint8 and uint16 images: the first pixel in raster order that
   holds the smallest (largest) value, the value and how many pixels hold it.
   1 when a pixel was examined, 0 when none was (outputs then 0). */
QV_API int qvip8_findpixelmin(qvabort *ab, qvimage *image, qvxy *xy, int *value, int *count);
QV_API int qvip8_findpixelmax(qvabort *ab, qvimage *image, qvxy *xy, int *value, int *count);

/* Search directions of qvip8_findpixelv and qvip8_findpixel. */
#define QV_FIND_LEFT 'l'
#define QV_FIND_UP 'u'
#define QV_FIND_DOWN 'd'
#define QV_FIND_RIGHT 'r'
#define QV_FIND_RASTER 0 /* rightwards, then on through the following rows */

/* From the pixel next to *xy along dir, the first pixel p with p cond value
   (condition codes QV_COND_* of qv_conditions.h; the map codes give QV_EARG). *xy is
   updated in place: the pixel found, or one past the end of the scan (the
   window's far corner for QV_FIND_RASTER). 1 found, 0 not found. */
QV_API int qvip8_findpixelv(qvabort *ab, qvimage *image, qvxy *xy, int cond, int value, int dir);
/* The same for a pixel p with map[p] & mask nonzero (256 or 65536 entries). */
QV_API int qvip8_findpixel(qvabort *ab, qvimage *image, qvxy *xy, const uint8_t *map, int reserved, uint32_t mask,
                           int dir);

/* CRC-16 of the window's pixel bytes, line after line (all pixies, any type). */
QV_API int qvip8_signature(qvabort *ab, qvimage *image, uint16_t *crc);

/* ---- Vertical-interval time code --------------------------------------------- */

/* 28 bytes. */
typedef struct qvvitc {
    int32_t frames;
    int32_t seconds;
    int32_t minutes;
    int32_t hours;
    uint8_t fieldmark;
    uint8_t dropframe;
    uint8_t colourframe;
    uint8_t binarygroup;
    uint8_t userbits[8];
} qvvitc;

#define QV_VITC_HISTOGRAM 0x1 /* threshold of each line from its histogram */
#define QV_VITC_NOCHECK 0x2   /* accept a failed CRC and set samples after the code */

/* The window line index + 1 of the first line that decodes, 0 when none does;
   a line whose check fails does not decode (unless QV_VITC_NOCHECK).
   rate 0 measures the bit cell on each line to a fraction of a pixel: the
   line's low and high levels come from its first sync pulse, and each edge is
   placed between pixels by the grey levels around it (a pixel split by an
   edge shows the share of it on the high side); the cell is the width of the
   first sync pulse at first, then the span from the first group's sync edge
   to each later group's over the cells between them, and each bit is sampled
   at the centre of its cell from its own group's sync edge. A clean line
   (two levels, each pixel their mean over it) with cells of 3 pixels or more
   decodes wherever it starts, at whole pixels or between them. Otherwise the
   cell is rate * 8000 / 1791562 eighths of a pixel, each group sampled from
   the first pixel after its sync pulse. */
QV_API int qvip8_smptevitcdecode(qvabort *ab, qvimage *image, int64_t rate, uint32_t flags, qvvitc *result);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qvvitc) == 28, "qvvitc is 28 bytes");
static_assert(offsetof(qvvitc, fieldmark) == 16 && offsetof(qvvitc, userbits) == 20, "qvvitc layout");
#endif

#endif /* QV_MEASURE_H */
