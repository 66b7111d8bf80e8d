/* The operation frame: the abort record every image-walking function takes,
   the operation state that one call sets up (window, type and size checks,
   converter views, direct access, line buffers) and one call releases, the
   line frames that walk windows line by line through line kernels, and the
   selection of find and replication kernels. */
#ifndef QV_FRAME_H
#define QV_FRAME_H

#include <stddef.h>
#include <stdint.h>
#include "qv_conditions.h"
#include "qv_export.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* Caller-owned abort record. f(self, 0, 0) before any work (nonzero: the
   operation returns a second f(self, 0, 0)); f(self, i, n) before every
   eighth line i of n (nonzero stops the walk and is returned); f(self, k, -m)
   marks stage k of m (answer ignored). The rest of the record is the
   caller's. */
typedef struct qvabort qvabort;
struct qvabort {
    int (*f)(qvabort *self, int a, int b);
};

typedef struct qvip8block {
    int32_t width;          /* pixels per line of the window in use */
    int32_t height;         /* lines of the window in use */
    qvimage conv;           /* converter view, when the image needs one */
    qvimage *ioimage;       /* the image all I/O goes through */
    qvimage *image;         /* the caller's image */
    qvxywind *savedwind;    /* the caller's window during a whole-image switch */
    int32_t imapresult;     /* answer of imapset */
} qvip8block;

typedef struct qvip8state {
    qvip8block block[3];
    uint32_t valuemask;
    uint32_t datamask;
    void *bufs[4];
} qvip8state;

typedef struct qvip8block3 {
    int32_t width, height, depth;
    qvimage3 conv;
    qvimage3 *ioimage;
    qvimage3 *image;
    qvxyzwind *savedwind;
    int32_t imapresult;
} qvip8block3;

typedef struct qvip8state3 {
    qvip8block3 block[3];
    uint32_t valuemask;
    void *bufs[4];
} qvip8state3;

/* Frame flag bits. */
#define QVIP8_UINT8 0x01
#define QVIP8_UINT16 0x02
#define QVIP8_UINT32 0x04
#define QVIP8_FLOAT 0x10
#define QVIP8_DOUBLE 0x20
#define QVIP8_WRAP 0x40
#define QVIP8_ALLPIXIES 0x80
#define QVIP8_ANYSIZE 0x100
#define QVIP8_ANYTYPE 0x200
#define QVIP8_ANYBITS 0x400
#define QVIP8_COLUMNS1 0x800
#define QVIP8_COLUMNS2 0x1000
#define QVIP8_COLUMNS3 0x2000
#define QVIP8_NOCHECK 0x4000
#define QVIP8_CONVERT 0x10000
#define QVIP8_CONVERTMASK 0x20000
#define QVIP8_REPLICATE 0x40000
#define QVIP8_PIXIES 0x80000
#define QVIP8_WHOLE1 0x100000
#define QVIP8_WHOLE2 0x200000
#define QVIP8_WHOLE3 0x400000
#define QVIP8_WHOLESIZE 0x800000
#define QVIP8_CLEAROUT 0x1000000
#define QVIP8_ONEPIXIE 0x2000000
#define QVIP8_CONSTANTS 0x4000000
/* qvip8_nbynew1: the kernel writes every column of its output line itself;
   the frame fills no border columns. */
#define QVIP8_OWNCOLUMNS 0x8000000

/* Line kernels as the frames call them. Kernels of the per-type signatures
   are stored as these types; npfpix0_nop marks a type without a kernel. */
typedef void (*qvip8pointfunc)(void *line, uint64_t n, int32_t x, int32_t y, const void *data);
typedef void (*qvip8threshfunc)(void *line, size_t n, long x, const void *data);
typedef void (*qvip8thresh2func)(const void *src, void *dst, size_t n, long x, long y, const void *data);
typedef void (*qvip8pairfunc)(const void *line1, void *line2, uint64_t n, int64_t x, int64_t y, void *data);
typedef void (*qvip8triplefunc)(const void *line1, const void *line2, void *line3, uint64_t n, const void *data);
typedef int (*qvip8findfunc)(const void *data, ptrdiff_t inc, size_t n, uint32_t value);
typedef int (*qvip8find2func)(const void *data, ptrdiff_t inc, size_t n, uint32_t value, int32_t *out);
typedef int (*qvip8find3func)(const void *data, ptrdiff_t inc, size_t n, uint32_t value, uint32_t start,
                              uint32_t count, int32_t *out);
typedef void (*qvip8replicatefunc)(void);

/* ---- Operation state -------------------------------------------------------- */

QV_API int qvip8init(qvip8state *st, qvimage *img1, qvimage *img2, qvimage *img3, uint32_t flags, int nbuf,
                     int dtype, uint32_t pixiemask);
QV_API void qvip8initr(qvip8state *st);
QV_API int qvip8init3(qvip8state3 *st, qvimage3 *img1, qvimage3 *img2, qvimage3 *img3, uint32_t flags, int nbuf,
                      int dtype, uint32_t pixiemask);
QV_API void qvip8init3r(qvip8state3 *st);
QV_API int qvip8comptype(void);
/* The find-kernel index (QV_FINDIX_*) of condition code cond (QV_COND_* of
   qv_conditions.h), negated when cond carries QV_COND_NOT or negate is odd
   (both: not negated); QV_EARG for any other code. The selectors hand out the
   find kernels of that index for pixtype QVIM_UINT8 or QVIM_UINT16 (QV_ETYPE
   otherwise; QV_EARG for a bad code), or no-op kernels on failure. */
QV_API int qvip8mapcond(int cond, int negate);
QV_API int qvip8selectfindfunc(int pixtype, int cond, int negate, qvip8findfunc *up, qvip8findfunc *down);
QV_API int qvip8selectfind2func(int pixtype, int cond, int negate, qvip8find2func *out);
QV_API int qvip8selectfind3func(int pixtype, int cond, int negate, qvip8find3func *out);

/* ---- Line frames ---------------------------------------------------------------- */

QV_API int qvip8_1byn(qvabort *ab, qvimage *src, qvimage *dst, qvip8pointfunc fk, qvip8pointfunc nk, void *data,
                      uint32_t flags, int dtype, uint32_t pixiemask, int c, int e);
QV_API int qvip8_1byn2(qvabort *ab, qvimage *src, qvimage *dst, qvip8threshfunc k1, qvip8thresh2func k2,
                       qvip8threshfunc k3, qvip8thresh2func k4, void *data, uint32_t flags, int dtype,
                       uint32_t pixiemask);
QV_API int qvip8run1by2(qvabort *ab, qvimage *img1, qvimage *img2, qvimage *img3, qvip8pairfunc fk,
                        qvip8pairfunc nk, void *data, uint32_t flags, int dtype, int npixies, int c, int e,
                        int single);
QV_API int qvip8run1by3(qvabort *ab, qvimage *img1, qvimage *img2, qvimage *img3, qvimage *img4,
                        qvip8triplefunc fk, qvip8triplefunc nk, void *data, uint32_t flags, int dtype,
                        int npixies);
/* Replication kernels for a factor: codes -1..-4 the fixed factors, any
   other code the general kernel. Returned as a generic function pointer (the
   contiguous and strided forms differ in their arguments). */
QV_API qvip8replicatefunc qvip8selectreplicateifunc(int code, qvip8replicatefunc *out1, qvip8replicatefunc *out2);
QV_API qvip8replicatefunc qvip8selectreplicatenfunc(int code, qvip8replicatefunc *out1, qvip8replicatefunc *out2);

QV_END_DECLS

#endif /* QV_FRAME_H */
