/* Histograms of image windows, statistics and percentiles of histograms,
   difference histograms of two images and histogram refitting. */
#ifndef QV_HISTOGRAM_OPS_H
#define QV_HISTOGRAM_OPS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

#pragma pack(push, 4)
/* 1028 bytes: n (256) and the bins. */
typedef struct qvhistab {
    int32_t n;
    uint32_t bins[256];
} qvhistab;

/* 72 bytes. */
typedef struct qvhiststat {
    uint64_t count;
    double sum;
    double sumsq;
    uint64_t largest;
    uint64_t smallest;
    uint32_t largestvalue;
    uint32_t smallestvalue;
    uint32_t first;
    uint32_t last;
    float mean;
    float variance;
    float stddev;
    float rms;
} qvhiststat;
#pragma pack(pop)

typedef double (*qvhistmapfunc)(void *data, void *unused, double value);

QV_API int qvip8_histab(qvabort *ab, qvimage *img, qvhistab *h);
/* Histograms of uint8 and uint16 images: bin i of nbins (a power of two) holds
   the values v with v >> shift == i, shift = bits in use - log2(nbins) when
   positive, else 0. An image with 0 bits in use counts by its element's width
   (as qviminitdata takes 0), here and in the statistics and pair histograms. */
QV_API int qvip8_histab3(qvabort *ab, qvimage *img, uint32_t *bins, size_t nbins, uint32_t options);
QV_API int qvip8_histab2(qvabort *ab, qvimage *img, uint32_t *bins, size_t nbins);
QV_API int qvip8_histabpair(qvabort *ab, qvimage *img1, qvimage *img2, uint32_t *bins, size_t nbins, uint32_t mode);
QV_API int qvip8_histstat(const qvhistab *h, qvhiststat *st, uint32_t *pct);
QV_API int qvip8_histstatf(const qvhistab *h, qvhistmapfunc map, void *data, qvhiststat *st, uint32_t *pct);
QV_API int qvip8_histstat2(const qvimage *img, const uint32_t *bins, size_t nbins, qvhiststat *st, uint32_t *pct);
QV_API int qvip8_histstat2f(const qvimage *img, const uint32_t *bins, size_t nbins, qvhistmapfunc map, void *data,
                            qvhiststat *st, uint32_t *pct);
/* dst may be src (the same window over the same pixels), with the out-of-place
   result (docs/USING.md, "Work in place"). */
QV_API int qvip8_histfit(qvabort *ab, qvimage *src, qvimage *dst, const qvhistab *target);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qvhistab) == 1028, "qvhistab");
static_assert(sizeof(qvhiststat) == 72, "qvhiststat");
#endif

#endif /* QV_HISTOGRAM_OPS_H */
