/* Line resampling kernels: linear interpolation (linterp, part form linterps), nearest
   neighbour stepping (lintern) and the nearest-neighbour coordinate helpers; element
   picking along a list of byte steps, over- and subsampling, and byte replication.
   Counts are elements; srcinc and dstinc are signed byte increments; inc lists are
   unsigned 32-bit byte steps. Source and destination are distinct buffers. */
#ifndef QV_RESAMPLE_KERNELS_H
#define QV_RESAMPLE_KERNELS_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"

QV_BEGIN_DECLS

/* Linear interpolation of nsrc elements onto ndst, first and last elements kept. */
#define QV_LINTERP_DECL(L, T)                                                                                 \
    QV_API void npfpix##L##_linterp(const T *src, T *dst, uint64_t nsrc, uint64_t ndst);                      \
    QV_API void npfpix##L##_linterp_n(const T *src, T *dst, int64_t srcinc, int64_t dstinc, uint64_t nsrc,    \
                                      uint64_t ndst);
QV_LINTERP_DECL(1, uint8_t)
QV_LINTERP_DECL(2, uint16_t)
QV_LINTERP_DECL(f, float)
QV_LINTERP_DECL(d, double)
#undef QV_LINTERP_DECL

/* Part form: src holds source elements srcstart .. srcstart+srclen-1 of the nsrc-element line;
   dst receives outputs dststart .. dststart+dstlen-1 of the ndst-element result. An output
   whose weighted source elements are not all held is 0. */
#define QV_LINTERPS_DECL(L, T)                                                                                \
    QV_API void npfpix##L##_linterps(const T *src, T *dst, uint64_t nsrc, uint64_t ndst, uint64_t srcstart,   \
                                     uint64_t srclen, uint64_t dststart, uint64_t dstlen);                    \
    QV_API void npfpix##L##_linterps_n(const T *src, T *dst, int64_t srcinc, int64_t dstinc, uint64_t nsrc,   \
                                       uint64_t ndst, uint64_t srcstart, uint64_t srclen, uint64_t dststart,  \
                                       uint64_t dstlen);
QV_LINTERPS_DECL(1, uint8_t)
QV_LINTERPS_DECL(2, uint16_t)
#undef QV_LINTERPS_DECL

/* Nearest-neighbour stepping, 8-bit. */
QV_API void npfpix1_lintern(const uint8_t *src, uint8_t *dst, uint64_t nsrc, uint64_t ndst);
QV_API void npfpix1_lintern_n(const uint8_t *src, uint8_t *dst, int64_t srcinc, int64_t dstinc, uint64_t nsrc,
                              uint64_t ndst);

/* Quotient and remainder of a nearest-neighbour source position. */
typedef struct pfpix0_quotrem {
    uint64_t quot;
    uint64_t rem;
} pfpix0_quotrem;

/* Source position of destination index j (the quotient is the source index). */
QV_API pfpix0_quotrem pfpix0_linterncoord0(size_t nsrc, size_t ndst, int j);
/* First and last destination index that source index i maps to. */
QV_API void pfpix0_linterncoord1(size_t nsrc, size_t ndst, int i, int *first, int *last);
/* Source index (deltas 0) or source steps since the previous output (deltas nonzero) of every
   output, times scale. */
QV_API void pfpix0_linternnlist(uint32_t *list, size_t nsrc, size_t ndst, int scale, int deltas);
/* As pfpix0_linternnlist, with interior entries moved off the parity of both neighbours. */
QV_API void pfpix0_linternflist(uint32_t *list, size_t nsrc, size_t ndst, size_t scale, int deltas);

/* Picking, over- and subsampling (ignored arguments are any value). */
#define QV_PICK_DECL(L, T)                                                                                    \
    QV_API void npfpix##L##_resamplepick_i(const T *src, T *dst, uint64_t ignored, uint64_t n, const uint32_t *inc); \
    QV_API void npfpix##L##_resamplepick_n(const T *src, T *dst, int64_t dstinc, uint64_t n, const uint32_t *inc);   \
    QV_API void npfpix##L##_oversample1_i(const T *src, T *dst, uint64_t ignored, uint64_t n);                \
    QV_API void npfpix##L##_oversample2_i(const T *src, T *dst, uint64_t ignored, uint64_t n);                \
    QV_API void npfpix##L##_oversample3_i(const T *src, T *dst, uint64_t ignored, uint64_t n);                \
    QV_API void npfpix##L##_oversample4_i(const T *src, T *dst, uint64_t ignored, uint64_t n);                \
    QV_API void npfpix##L##_subsample2_i(const T *src, T *dst, uint64_t ignored, uint64_t n);                 \
    QV_API void npfpix##L##_subsample3_i(const T *src, T *dst, uint64_t ignored, uint64_t n);                 \
    QV_API void npfpix##L##_subsample4_i(const T *src, T *dst, uint64_t ignored, uint64_t n);                 \
    QV_API void npfpix##L##_oversample2_n(const T *src, T *dst, int64_t dstinc, uint64_t n, const uint32_t *inc); \
    QV_API void npfpix##L##_oversample3_n(const T *src, T *dst, int64_t dstinc, uint64_t n, const uint32_t *inc); \
    QV_API void npfpix##L##_oversample4_n(const T *src, T *dst, int64_t dstinc, uint64_t n, const uint32_t *inc); \
    QV_API void npfpix##L##_subsample2_n(const T *src, T *dst, int64_t dstinc, uint64_t n, const uint32_t *inc);  \
    QV_API void npfpix##L##_subsample3_n(const T *src, T *dst, int64_t dstinc, uint64_t n, const uint32_t *inc);  \
    QV_API void npfpix##L##_subsample4_n(const T *src, T *dst, int64_t dstinc, uint64_t n, const uint32_t *inc);
QV_PICK_DECL(1, uint8_t)
QV_PICK_DECL(2, uint16_t)
QV_PICK_DECL(f, float)
QV_PICK_DECL(d, double)
#undef QV_PICK_DECL

/* Byte replication: each source byte written 1, 2, 3, 4 or k times in a row. */
QV_API void npfpix1_replicate_1i(const uint8_t *src, uint8_t *dst, uint64_t n);
QV_API void npfpix1_replicate_2i(const uint8_t *src, uint8_t *dst, uint64_t n);
QV_API void npfpix1_replicate_3i(const uint8_t *src, uint8_t *dst, uint64_t n);
QV_API void npfpix1_replicate_4i(const uint8_t *src, uint8_t *dst, uint64_t n);
QV_API void npfpix1_replicate_fi(const uint8_t *src, uint8_t *dst, uint64_t n, uint64_t k);
QV_API void npfpix1_replicate_1n(const uint8_t *src, uint8_t *dst, int64_t srcinc, int64_t dstinc, uint64_t n);
QV_API void npfpix1_replicate_2n(const uint8_t *src, uint8_t *dst, int64_t srcinc, int64_t dstinc, uint64_t n);
QV_API void npfpix1_replicate_3n(const uint8_t *src, uint8_t *dst, int64_t srcinc, int64_t dstinc, uint64_t n);
QV_API void npfpix1_replicate_4n(const uint8_t *src, uint8_t *dst, int64_t srcinc, int64_t dstinc, uint64_t n);
QV_API void npfpix1_replicate_fn(const uint8_t *src, uint8_t *dst, int64_t srcinc, int64_t dstinc, uint64_t n,
                                 uint64_t k);

QV_END_DECLS

#endif /* QV_RESAMPLE_KERNELS_H */
