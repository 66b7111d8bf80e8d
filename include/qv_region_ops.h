/* Operations restricted to regions: views showing a region as an image, the
   region frames that walk the runs of scan lists through line kernels, point
   operations, set and copy, threshold counts and mass centres, and
   histograms. Each takes region records where its image twin takes images;
   pixels outside a region are neither read nor written. With no shape on any
   side (shape code 0) a call is its image twin's. A real parameter that its
   image twin refuses (not finite, or beyond what the kernel can use) is
   refused the same way, with QV_EARG, before any pixel is touched.

   Source and destination runs are paired by index: pair i is worked over the
   shorter of the two runs, and runs beyond the shorter list are left alone.
   The abort record is asked (0, 0) first and (i, count) before every run i
   that is a multiple of 8. A shape out of range (see Range in qv_region.h)
   is refused with QV_ERANGE before any pixel is touched. */
#ifndef QV_REGION_OPS_H
#define QV_REGION_OPS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_histogram_ops.h"
#include "qv_image.h"
#include "qv_region.h"

QV_BEGIN_DECLS

/* ---- Views ---------------------------------------------------------------- */

/* A view of a SCANLIST region's image: pixels inside the runs read from and
   write to the image, pixels outside read as value (stored as the element
   type) and are not written. Row order and pixie mask 1 only. 0, or QV_EARG
   with a null view for any other region type. */
QV_API int qvimqvirprectacc(qvimage *view, qvimregion *region, int value);
/* A read-only uint8 view of a PATH region's outline: an outline pixel
   visited n times reads 0x80 + n, others 0. flags go to the outline scan.
   QV_ERANGE with a null view for a path whose origin is out of range (see
   Range in qv_region.h). */
QV_API int qvimqvirprectacc2(qvimage *view, qvimregion *region, int flags);

/* ---- Frames --------------------------------------------------------------- */

/* Point kernels over runs: source only (fk reads each run), destination only
   (nk makes one line, written at the start of every run) or both (in place in
   mapped memory, the placeholder npfpix0_nop copying runs, else through the
   buffer). */
QV_API int qvirp8_1byn(qvabort *ab, qvimregion *src, qvimregion *dst, qvip8pointfunc fk, qvip8pointfunc nk,
                       void *data, uint32_t flags, int dtype, uint32_t pixiemask, int c, int e);
/* Threshold kernels: k1 in place, k2 source to destination, k3 in place on
   the buffer; k4 goes to the image twin only. */
QV_API int qvirp8_1byn2(qvabort *ab, qvimregion *src, qvimregion *dst, qvip8threshfunc k1, qvip8thresh2func k2,
                        qvip8threshfunc k3, qvip8thresh2func k4, void *data, uint32_t flags, int dtype,
                        uint32_t pixiemask);
/* Pairs of runs of two regions read together; QV_EARG with a third region when
   a shape is involved. */
QV_API int qvirp8run1by2(qvabort *ab, qvimregion *r1, qvimregion *r2, qvimregion *r3, qvip8pairfunc fk,
                         qvip8pairfunc nk, void *data, uint32_t flags, int dtype, int npixies, int c, int e);

/* ---- Counts and mass centres ------------------------------------------------ */

/* Elements (every pixie) inside the region at or above threshold; QV_ERANGE
   when the count does not fit *count. */
QV_API int qvirp8_pixthresholdcnt(qvabort *ab, qvimregion *region, uint32_t threshold, int reserved, int32_t *count);
QV_API int qvirpf_pixthresholdcnt(qvabort *ab, qvimregion *region, int reserved, int32_t *count, double threshold);
/* all != 0: every pixel of the region (from its runs); all == 0: the nonzero
   pixels of the first pixie (uint8, uint16). Sums in image coordinates. */
QV_API int qvirp8_masscenterbin(qvabort *ab, const qvimregion *region, uint64_t *count, uint64_t *xsum,
                                uint64_t *ysum, int all);
QV_API int qvirp8_masscenter(qvabort *ab, qvimregion *region, double *mass, double *xc, double *yc);
/* power must be 8. */
QV_API int qvirp8_masscenterpow(qvabort *ab, qvimregion *region, double *mass, double *xc, double *yc, int reserved,
                                double power);

/* ---- Point operations ---------------------------------------------------------- */

QV_API int qvirp8_pixmap(qvabort *ab, qvimregion *src, qvimregion *dst, const uint8_t *table, size_t n);
QV_API int qvirp8_pixmaps(qvabort *ab, qvimregion *src, qvimregion *dst, const uint16_t *table, size_t n);
QV_API int qvirp8_pixmapl(qvabort *ab, qvimregion *src, qvimregion *dst, const uint32_t *table, size_t n);
QV_API int qvirp8_pixshr(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t k);
QV_API int qvirp8_pixshl(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t k);
QV_API int qvirp8_pixrotl(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t count);
QV_API int qvirp8_pixrotr(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t count);
QV_API int qvirp8_pixand(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t k);
QV_API int qvirp8_pixor(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t k);
QV_API int qvirp8_pixxor(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t k);
QV_API int qvirp8_pixneg(qvabort *ab, qvimregion *src, qvimregion *dst);
QV_API int qvirp8_pixmsb(qvabort *ab, qvimregion *src, qvimregion *dst);
QV_API int qvirp8_pixgraycode(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t encode);
QV_API int qvirp8_pixreverse(qvabort *ab, qvimregion *src, qvimregion *dst);
QV_API int qvirp8_pixiemin(qvabort *ab, qvimregion *src, qvimregion *dst);
QV_API int qvirp8_pixiemax(qvabort *ab, qvimregion *src, qvimregion *dst);
QV_API int qvirp8_pixieave(qvabort *ab, qvimregion *src, qvimregion *dst);
QV_API int qvirp8_pixiecopy(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t from, uint32_t mask);
QV_API int qvirp8_pixthreshold(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t low, uint32_t high,
                               uint32_t value);
QV_API int qvirp8_pixthreshold2(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t low, uint32_t high,
                                uint32_t in, uint32_t out);
/* Per-component bands for 1 and 3 components (3 -> 1 too); low > high
   inverts a band; in or out may be null, not both. */
QV_API int qvirp8_pixthreshold3(qvabort *ab, qvimregion *src, qvimregion *dst, const uint32_t *low,
                                const uint32_t *high, const uint32_t *in, const uint32_t *out);
QV_API int qvirp8_pixcontrast(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t low, uint32_t high);
QV_API int qvirpf_pixcontrast(qvabort *ab, qvimregion *src, qvimregion *dst, double low, double high);
QV_API int qvirp8_pixcontrastpivot(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t p2, double gain);
QV_API int qvirp8_pixgamma(qvabort *ab, qvimregion *src, qvimregion *dst, double gamma);
/* v * num / den bounded by the destination's maximum; den 0 gives QV_EARG. */
QV_API int qvirp8_pixscale(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t num, uint32_t den);
/* mode 2 bounded, other modes wrapping. */
QV_API int qvirp8_pixadd(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t k, int32_t mode);
QV_API int qvirpf_pixscale(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t bound, double k);
QV_API int qvirpf_pixadd(qvabort *ab, qvimregion *src, qvimregion *dst, int32_t bound, double k);
/* Contrast stretch between two percentiles of the source region's histogram. */
QV_API int qvirp8_pixcontrastperc(qvabort *ab, qvimregion *src, qvimregion *dst, uint32_t lowpct, uint32_t highpct,
                                  uint32_t *low, uint32_t *high);
QV_API int qvirp8_pixset(qvabort *ab, qvimregion *region, uint32_t value);
QV_API int qvirp8_pixset3(qvabort *ab, qvimregion *region, const uint32_t *values);
QV_API int qvirpf_pixset3(qvabort *ab, qvimregion *region, const double *values);
QV_API int qvirp8_copy(qvabort *ab, qvimregion *src, qvimregion *dst);

/* ---- Histograms ------------------------------------------------------------------ */

typedef qvhistab qvhistab256;
#define QVIRP_HIST_ACCUMULATE 0x100
#define QVIRP_HISTPAIR_ABS 24
#define QVIRP_HISTPAIR_SQR 86
#define QVIRP_HISTPAIR_SIGNED 0

/* Values reduced to 8 bits, 256 bins (cleared first). */
QV_API int qvirp8_histab(qvabort *ab, qvimregion *region, qvhistab256 *out);
/* nbins a power of two; QVIRP_HIST_ACCUMULATE keeps the bins' counts. */
QV_API int qvirp8_histab3(qvabort *ab, qvimregion *region, uint32_t *bins, uint32_t nbins, uint32_t options);
QV_API int qvirp8_histab2(qvabort *ab, qvimregion *region, uint32_t *bins, uint32_t nbins);
/* Differences of paired pixels: absolute (2^bits bins), squared
   ((2^bits - 1)^2 + 1 bins) or signed (2^(bits+1) - 1 bins, centred). */
QV_API int qvirp8_histabpair(qvabort *ab, qvimregion *a, qvimregion *b, uint32_t *bins, size_t nbins, uint32_t mode);

QV_END_DECLS

#endif /* QV_REGION_OPS_H */
