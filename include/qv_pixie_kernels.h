/* Component-wise pixel kernels: work across the K pixies of each pixel.

   In-place form: k(line, n, x, y, parms). n counts elements; the line holds n / K
   pixels of K adjacent pixies and the elements after the last whole pixel are left
   unchanged. x and y are ignored.
     minpixieK, maxpixieK: every pixie set to the smallest / largest pixie of its pixel;
     avepixieK: every pixie set to the pixel's average (integers: exact floor);
     cpypixie, block {pixies, from, mask}: pixie j set to pixie `from` for every
     set mask bit j below the pixie count (bits at or above it are ignored).
   Strided reductions avepixieK_n(src, dst, npixels, sstep, dstep): the average of
   pixel i (pixies at src[i*K*sstep + c]) goes to dst[i*dstep]; sstep counts pixels,
   dstep elements (not bytes). src and dst may be the same buffer when dstep <= K*sstep. */
#ifndef QV_PIXIE_KERNELS_H
#define QV_PIXIE_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* uint8_t */
QV_API void npfpix1_minpixie2(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_minpixie3(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_minpixie4(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_maxpixie2(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_maxpixie3(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_maxpixie4(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_avepixie2(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_avepixie3(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_avepixie4(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix1_avepixie2_n(const uint8_t *src, uint8_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix1_avepixie3_n(const uint8_t *src, uint8_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix1_avepixie4_n(const uint8_t *src, uint8_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix1_cpypixie(uint8_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* uint16_t */
QV_API void npfpix2_minpixie2(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_minpixie3(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_minpixie4(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_maxpixie2(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_maxpixie3(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_maxpixie4(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_avepixie2(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_avepixie3(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_avepixie4(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix2_avepixie2_n(const uint16_t *src, uint16_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix2_avepixie3_n(const uint16_t *src, uint16_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix2_avepixie4_n(const uint16_t *src, uint16_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix2_cpypixie(uint16_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* uint32_t */
QV_API void npfpix4_minpixie2(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_minpixie3(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_minpixie4(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_maxpixie2(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_maxpixie3(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_maxpixie4(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_avepixie2(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_avepixie3(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_avepixie4(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpix4_avepixie2_n(const uint32_t *src, uint32_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix4_avepixie3_n(const uint32_t *src, uint32_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix4_avepixie4_n(const uint32_t *src, uint32_t *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpix4_cpypixie(uint32_t *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* float */
QV_API void npfpixf_minpixie2(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_minpixie3(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_minpixie4(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_maxpixie2(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_maxpixie3(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_maxpixie4(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_avepixie2(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_avepixie3(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_avepixie4(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixf_avepixie2_n(const float *src, float *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpixf_avepixie3_n(const float *src, float *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpixf_avepixie4_n(const float *src, float *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpixf_cpypixie(float *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
/* double */
QV_API void npfpixd_minpixie2(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_minpixie3(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_minpixie4(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_maxpixie2(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_maxpixie3(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_maxpixie4(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_avepixie2(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_avepixie3(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_avepixie4(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);
QV_API void npfpixd_avepixie2_n(const double *src, double *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpixd_avepixie3_n(const double *src, double *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpixd_avepixie4_n(const double *src, double *dst, size_t npixels, size_t sstep, size_t dstep);
QV_API void npfpixd_cpypixie(double *line, size_t n, int32_t x, int32_t y, const int32_t *parms);

QV_END_DECLS

#endif /* QV_PIXIE_KERNELS_H */
