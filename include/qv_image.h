/* The image record: geometry, data descriptor, facts, hints and the fourteen
   method slots through which every kind of image is read and written; the null
   image, window checks and access lengths, descriptors, colour hints and
   units, memory images in two and three dimensions and the generic block
   transfer. */
#ifndef QV_IMAGE_H
#define QV_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_convert.h"

QV_BEGIN_DECLS

/* ---- Coordinates and windows ------------------------------------------ */

typedef struct qvxy { int32_t x, y; } qvxy;
typedef struct qvxyz { int32_t x, y, z; } qvxyz;

/* Near corner inclusive, far corner exclusive. */
typedef struct qvxywind { qvxy nw, se; } qvxywind;
typedef struct qvxyzwind { qvxyz nw, se; } qvxyzwind;

/* ---- Pixel type codes and data-type request codes ---------------------- */

#define QVIM_UINT8 1
#define QVIM_UINT16 2
#define QVIM_UINT32 4
#define QVIM_UINT64 8 /* sizes only: no kernels exist for it */
#define QVIM_FLOAT 16
#define QVIM_DOUBLE 32

#define QVIM_DT_TOP 0x100   /* integer values fill the element from the top */
#define QVIM_DT_LOW 0x200   /* integer values at their own bits */
#define QVIM_DT_MASK 0x400  /* bits beyond the bits in use masked off */
#define QVIM_DT_SWAP 0x800  /* the other byte order than the machine's */

/* Justification of the used bits of an integer descriptor. */
#define QVIM_JUST_HIGH 0x100
#define QVIM_JUST_LOW 0x200
#define QVIM_JUST_ALL 0x300

/* ---- Scan modes --------------------------------------------------------- */

#define QVIM_SCAN_X 0x00
#define QVIM_SCAN_Y 0x02       /* column order */
#define QVIM_SCAN_Z 0x04       /* frame order (three dimensions) */
#define QVIM_SCAN_WRAP 0x40    /* run on from one window line into the next */
#define QVIM_SCAN_COLMAP 0x400 /* a column-order direct map is allowed */
#define QVIM_SCAN_NOCHECK 0x2000

/* imapset capability bits; memory images answer 0x4005 or 0x400D. */
#define QVIM_MAP_DIRECT 0x1
#define QVIM_MAP_RUNSON 0x8

/* Block-transfer operations and flags. */
#define QVIM_BXT_EXCHANGE 0
#define QVIM_BXT_ADD 1
#define QVIM_BXT_READ 2
#define QVIM_BXT_WRITE 3
#define QVIM_BXT_XOR 4 /* multiply for float and double */
#define QVIM_BXT_SUB 5
#define QVIM_BXT_COORDS 0x80

/* aeiou query codes. */
#define QVIM_Q_BATCH 'B'
#define QVIM_Q_IOMAX 'I'
#define QVIM_Q_BXTACCESS 'b'
#define QVIM_Q_ERROR 'e'
#define QVIM_Q_IOACCESS 'i'
#define QVIM_Q_MAPACCESS 'm'
#define QVIM_Q_SAVE 0x2A78
#define QVIM_Q_RESTORE 0x2A58

/* ioread / iorite option: the buffer is scratch the kind may change. */
#define QVIM_IO_SCRATCH 0x1000

/* ---- Colour hints and units --------------------------------------------- */

#define QVIM_HINT_UNKNOWN 0
#define QVIM_HINT_GREY 1
#define QVIM_HINT_COMPLEX 2
#define QVIM_HINT_BGR 3
#define QVIM_HINT_BGRPAD 4
#define QVIM_HINT_PALETTE 17
#define QVIM_HINT_CBYCRY 18
#define QVIM_HINT_YCRCB 19
#define QVIM_HINT_YCRCBPAD 20
#define QVIM_HINT_BAYER 33
#define QVIM_HINT_YCBYCR 34
#define QVIM_HINT_BSH 35
#define QVIM_HINT_RGBPAD 36
#define QVIM_HINT_CRYCBY 50
#define QVIM_HINT_BAYER4 52
#define QVIM_HINT_YCRYCB 66
#define QVIM_HINT_RGB 67
#define QVIM_HINT_CMYK 68
#define QVIM_HINT_BGRG 82
#define QVIM_HINT_YIQ 83
#define QVIM_HINT_RGGB 98
#define QVIM_HINT_CMY 99

#define QVIM_UNIT_UNKNOWN 0
#define QVIM_UNIT_METRE 109
#define QVIM_UNIT_RATIO 114
#define QVIM_UNIT_SECOND 131
#define QVIM_UNIT_CENTIMETRE 171
#define QVIM_UNIT_MILLIMETRE 183
#define QVIM_UNIT_FOOT 184
#define QVIM_UNIT_INCH 188

/* ---- Descriptor, facts, hints ------------------------------------------- */

#pragma pack(push, 4)

/* 28 bytes. Integer types use bitsused / justify, real types minimum / maximum.
   A bitsused of 0 means the element's whole width (8, 16, 32 or 64), as
   qviminitdata sets it: every call that reads the bits in use (value ranges,
   masks, tables, histograms, comparisons of two images' bits) takes it so. */
typedef union qvimdatause { uint32_t bitsused; float minimum; } qvimdatause;
typedef union qvimdataplace { int32_t justify; float maximum; } qvimdataplace;

typedef struct qvimdata {
    int32_t pixtype;     /* pixel type code */
    int32_t pixies;      /* components per pixel, 1..32 */
    int32_t colorhint;   /* colour hint code */
    qvimdatause use;     /* bits used (integers) or minimum value (reals) */
    qvimdataplace place; /* justification (integers) or maximum value (reals) */
    uint16_t readmask;   /* data-type code bits that make a read mask */
    uint16_t writemask;  /* data-type code bits that make a write mask */
    uint16_t byteorder;  /* 0 machine order, 0x800 the other */
    uint16_t reserved;
} qvimdata;

/* 12 bytes, derived from the descriptor by qviminitfacts. */
typedef struct qvimfacts {
    int32_t elemsize; /* bytes per element */
    int32_t pixsize;  /* bytes per pixel */
    uint8_t flags;    /* bit 0 integer type, bit 1 real type */
    uint8_t reserved[3];
} qvimfacts;

#define QVIM_FACT_INTEGER 0x1
#define QVIM_FACT_REAL 0x2

/* 16 bytes: physical pixel size with unit codes. */
typedef struct qvimhints {
    float xsize, ysize, zsize;
    uint8_t xunit, yunit, zunit, reserved;
} qvimhints;

/* Direct-access answer of the imap slot, 28 bytes. */
typedef struct qvimap {
    int32_t count;      /* 1 mapped, 0 not */
    void *address;      /* first byte of the pixel */
    int64_t increment;  /* bytes to the next pixel of the scan */
    uint64_t length;    /* pixels reachable */
} qvimap;

/* ---- The image records --------------------------------------------------- */

typedef struct qvimage qvimage;
typedef struct qvimage3 qvimage3;

typedef uint32_t (*qvimioreadfunc)(qvimage *img, uint32_t opt, void *buf, uint32_t count, int x, int y);
typedef int (*qvimiowaitfunc)(qvimage *img);
typedef int (*qvimiosetfunc)(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
typedef uint32_t (*qvimiolenfunc)(qvimage *img, uint32_t count, int x, int y);
typedef int (*qvimbxtafunc)(qvimage *img, uint32_t flags, void *values, void *points, uint32_t count, int op);
typedef int (*qvimbxtwfunc)(qvimage *img, uint32_t flags, void *values, void *points);
typedef int (*qvimimapfunc)(qvimage *img, qvimap *map, int x, int y);
typedef void (*qvimimaprfunc)(qvimage *img, qvimap *map);
typedef uint32_t (*qvimaeioufunc)(qvimage *img, uint32_t code, int a3, int a4, void *ptr);
typedef qvxywind *(*qvimxwindfunc)(qvimage *img, qvxywind *w, int letter);

typedef uint32_t (*qvim3ioreadfunc)(qvimage3 *img, uint32_t opt, void *buf, uint32_t count, int x, int y, int z);
typedef int (*qvim3iowaitfunc)(qvimage3 *img);
typedef int (*qvim3iosetfunc)(qvimage3 *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
typedef uint32_t (*qvim3iolenfunc)(qvimage3 *img, uint32_t count, int x, int y, int z);
typedef int (*qvim3bxtafunc)(qvimage3 *img, uint32_t flags, void *values, void *points, uint32_t count, int op);
typedef int (*qvim3bxtwfunc)(qvimage3 *img, uint32_t flags, void *values, void *points);
typedef int (*qvim3imapfunc)(qvimage3 *img, qvimap *map, int x, int y, int z);
typedef void (*qvim3imaprfunc)(qvimage3 *img, qvimap *map);
typedef uint32_t (*qvim3aeioufunc)(qvimage3 *img, uint32_t code, int a3, int a4, void *ptr);
typedef qvxyzwind *(*qvim3xwindfunc)(qvimage3 *img, qvxyzwind *w, int letter);

#define QVIM_PRIVATE_SIZE 228
#define QVIM_PARENT_OFFSET 248 /* where views keep their parent reference */
#define QVIM_SAVE_SIZE 192     /* bytes 56..247 saved around block transfers */

/* 452 bytes, 4-byte packing. */
struct qvimage {
    qvxywind window;        /*   0 */
    int32_t windowtail[2];  /*  16: used by qvimage3 */
    qvxywind extent;        /*  24: nw 0,0; se the full size */
    int32_t extenttail[2];  /*  40 */
    char tag[8];            /*  48: kind name, NUL-padded */
    unsigned char priv[QVIM_PRIVATE_SIZE]; /* 56: owned by the kind */
    qvimdata data;          /* 284 */
    qvimfacts facts;        /* 312 */
    qvimhints hints;        /* 324 */
    qvimioreadfunc ioread;  /* 340 */
    qvimioreadfunc iorite;  /* 348 */
    qvimiowaitfunc iowait;  /* 356 */
    qvimiosetfunc ioset;    /* 364 */
    qvimiolenfunc iolen;    /* 372 */
    qvimiosetfunc bxts;     /* 380 */
    qvimbxtafunc bxtp;      /* 388 */
    qvimbxtafunc bxta;      /* 396 */
    qvimbxtwfunc bxtw;      /* 404 */
    qvimiosetfunc imapset;  /* 412 */
    qvimimapfunc imap;      /* 420 */
    qvimimaprfunc imapr;    /* 428 */
    qvimaeioufunc aeiou;    /* 436 */
    qvimxwindfunc xwind;    /* 444 */
};

struct qvimage3 {
    qvxyzwind window;       /*   0 */
    qvxyzwind extent;       /*  24 */
    char tag[8];            /*  48 */
    unsigned char priv[QVIM_PRIVATE_SIZE];
    qvimdata data;
    qvimfacts facts;
    qvimhints hints;
    qvim3ioreadfunc ioread;
    qvim3ioreadfunc iorite;
    qvim3iowaitfunc iowait;
    qvim3iosetfunc ioset;
    qvim3iolenfunc iolen;
    qvim3iosetfunc bxts;
    qvim3bxtafunc bxtp;
    qvim3bxtafunc bxta;
    qvim3bxtwfunc bxtw;
    qvim3iosetfunc imapset;
    qvim3imapfunc imap;
    qvim3imaprfunc imapr;
    qvim3aeioufunc aeiou;
    qvim3xwindfunc xwind;
};

/* Generic block-transfer context, kept by an adopting kind in bytes 56..247. */
typedef void (*qvimadjustfunc)(void *data, int64_t stride, size_t count, uint32_t param);
typedef struct qvimbxt {
    int32_t readparam;
    qvimadjustfunc readkernel;  /* null: not set up */
    int32_t writeparam;
    qvimadjustfunc writekernel;
    uint16_t dtype;
    uint8_t pixiemask;
    uint8_t pixiecount;
} qvimbxt;

#pragma pack(pop)

/* ---- image record and null image ----------------------------------- */

QV_API void qvimage_defnull(qvimage *img);
QV_API void qvimage3_defnull(qvimage3 *img);
QV_API void qvimnullwind(qvimage *img);
QV_API void qvim3nullwind(qvimage3 *img);
QV_API int qvimage_defnop(qvimage *img, const qvxy *dims, const qvimdata *d, const qvimhints *h);
QV_API int qvimxwind(qvimage *img, qvxywind **pw, int letter);
QV_API int qvim3xwind(qvimage3 *img, qvxyzwind **pw, int letter);
QV_API int qvimage_setwind(qvimage *img, int nwx, int nwy, int sex, int sey);
QV_API int qvimage3_setwind(qvimage3 *img, int nwx, int nwy, int nwz, int sex, int sey, int sez);

/* Null slot functions, for kinds that do not serve a slot. */
QV_API uint32_t qvimnopio(qvimage *img, uint32_t opt, void *buf, uint32_t count, int x, int y);
QV_API int qvimnopiowait(qvimage *img);
QV_API int qvimnopioset(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
QV_API uint32_t qvimnopiolen(qvimage *img, uint32_t count, int x, int y);
QV_API int qvimnopbxts(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
QV_API int qvimnopbxtp(qvimage *img, uint32_t flags, void *values, void *points, uint32_t count, int op);
QV_API int qvimnopbxta(qvimage *img, uint32_t flags, void *values, void *points, uint32_t count, int op);
QV_API int qvimnopbxtw(qvimage *img, uint32_t flags, void *values, void *points);
QV_API int qvimnopimapset(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
QV_API int qvimnopimap(qvimage *img, qvimap *map, int x, int y);
QV_API void qvimnopimapr(qvimage *img, qvimap *map);

QV_API uint32_t qvim3nopio(qvimage3 *img, uint32_t opt, void *buf, uint32_t count, int x, int y, int z);
QV_API int qvim3nopiowait(qvimage3 *img);
QV_API uint32_t qvim3nopiolen(qvimage3 *img, uint32_t count, int x, int y, int z);
QV_API int qvim3nopbxts(qvimage3 *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
QV_API int qvim3nopbxtp(qvimage3 *img, uint32_t flags, void *values, void *points, uint32_t count, int op);
QV_API int qvim3nopbxta(qvimage3 *img, uint32_t flags, void *values, void *points, uint32_t count, int op);
QV_API int qvim3nopbxtw(qvimage3 *img, uint32_t flags, void *values, void *points);
QV_API int qvim3nopimapset(qvimage3 *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
QV_API int qvim3nopimap(qvimage3 *img, qvimap *map, int x, int y, int z);
QV_API void qvim3nopimapr(qvimage3 *img, qvimap *map);

/* ---- data descriptors, colour hints and units ----------------------- */

QV_API uint32_t qvimtypemap(uint32_t code);
QV_API uint32_t qvimdatasize(uint32_t code);
QV_API int qvimuintsizedata(int size);
QV_API int qvimfloatsizedata(int size);
QV_API uint32_t qvimdatabittype(uint32_t bits);
QV_API int qviminitdata(qvimdata *d, uint32_t pixtype, int bitsused, int pixies, int hint);
QV_API void qviminitfacts(qvimfacts *f, const qvimdata *d);
QV_API void qviminithints(qvimhints *h, int xunit, int yunit, int zunit, float xsize, float ysize, float zsize);
QV_API int qvimdatasupportedwoutconversion(const qvimage *img, uint32_t dtype);
QV_API int qvim3datasupportedwoutconversion(const qvimage3 *img, uint32_t dtype);
QV_API int qvimcolormap(int pixies, uint32_t pixiemask, int *first);
QV_API int qvimcolormaps(int pixies, uint32_t pixiemask, int16_t *first);
QV_API int qvimhintrgbtobgr(int hint);
QV_API const char *qvimhinttostring(uint32_t hint);
QV_API int qvimstringtohint(const char *s);
QV_API const char *qvimunittostring(int unit);
QV_API int qvimstringtounit(const char *s);

/* ---- window checks and access lengths ------------------------------- */

typedef uint64_t (*qvimacclenfn)(const qvimage *img, int x, int y);
typedef uint64_t (*qvim3acclenfn)(const qvimage3 *img, int x, int y, int z);

QV_API uint64_t qvimacclenxscanchknowrap(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenyscanchknowrap(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenxscanchkwrap(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenyscanchkwrap(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenxscannowrap(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenyscannowrap(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenxscanwrap(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenyscanwrap(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenxscan1(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenyscan1(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenxscanchk1(const qvimage *img, int x, int y);
QV_API uint64_t qvimacclenyscanchk1(const qvimage *img, int x, int y);

QV_API uint64_t qvim3acclenxscanchknowrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenyscanchknowrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenzscanchknowrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenxscanchkwrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenyscanchkwrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenzscanchkwrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenxscannowrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenyscannowrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenzscannowrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenxscanwrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenyscanwrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenzscanwrap(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenxscan1(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenyscan1(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenzscan1(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenxscanchk1(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenyscanchk1(const qvimage3 *img, int x, int y, int z);
QV_API uint64_t qvim3acclenzscanchk1(const qvimage3 *img, int x, int y, int z);

QV_API qvimacclenfn qvimacclenfunc(const qvimage *img, uint32_t mode);
QV_API qvim3acclenfn qvim3acclenfunc(const qvimage3 *img, uint32_t mode);
QV_API qvimacclenfn qvimacclen1func(const qvimage *img, uint32_t mode);
QV_API qvim3acclenfn qvim3acclen1func(const qvimage3 *img, uint32_t mode);

QV_API uint64_t qvimacclenchk(const qvimage *img, int x, int y, uint32_t mode);
QV_API uint64_t qvimacclen(const qvimage *img, int x, int y, uint32_t mode);
QV_API uint64_t qvim3acclenchk(const qvimage3 *img, int x, int y, int z, uint32_t mode);
QV_API uint64_t qvim3acclen(const qvimage3 *img, int x, int y, int z, uint32_t mode);

QV_API int qvimchkxy(const qvxy *p);
QV_API int qvim3chkxyz(const qvxyz *p);
QV_API int qvimchkxyi(const qvxywind *w, const qvxy *p);
QV_API int qvim3chkxyzi(const qvxyzwind *w, const qvxyz *p);
QV_API int qvimchkxye(const qvxywind *w, const qvxy *p);
QV_API int qvim3chkxyze(const qvxyzwind *w, const qvxyz *p);
QV_API int qvimchkwind(const qvxywind *w);
QV_API int qvim3chkwind(const qvxyzwind *w);
QV_API int qvimchkwindsub(const qvxywind *outer, const qvxywind *inner);
QV_API int qvim3chkwindsub(const qvxyzwind *outer, const qvxyzwind *inner);
QV_API int qvimchkimage(const qvimage *img);
QV_API int qvim3chkimage(const qvimage3 *img);
QV_API int qvimchkwindoverlap(const qvxywind *a, const qvxywind *b);
QV_API int qvim3chkwindoverlap(const qvxyzwind *a, const qvxyzwind *b);

QV_API void qvimnewcoordxscan(const qvimage *img, int *x, int *y, uint32_t n);
QV_API void qvimnewcoordyscan(const qvimage *img, int *x, int *y, uint32_t n);
QV_API void qvimnewcoordxscan1(const qvimage *img, int *x, int *y, int n);
QV_API void qvimnewcoordyscan1(const qvimage *img, int *x, int *y, int n);
QV_API void qvim3newcoordxscan(const qvimage3 *img, int *x, int *y, int *z, uint32_t n);
QV_API void qvim3newcoordyscan(const qvimage3 *img, int *x, int *y, int *z, uint32_t n);
QV_API void qvim3newcoordzscan(const qvimage3 *img, int *x, int *y, int *z, uint32_t n);

/* ---- Conversion-kernel selection ------------------------------------- */

/* Adjustment codes answered by the bit-adjustment selectors. */
#define QVIM_ADJ_LEFT 0x08
#define QVIM_ADJ_RIGHT 0x10
#define QVIM_ADJ_MASK 0x20
#define QVIM_ADJ_SWAP 0x40

/* Bit adjustment between an image's stored values and a data-type request,
   side 0 read, 1 write: in-place kernels (data, stride, count, param). */
QV_API uint32_t qvimdatauintmodexxf16(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                      qvimadjustfunc *k);
QV_API uint32_t qvimdatauintmodexxfapy(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                       qvimadjustfunc *k);
QV_API uint32_t qvimdatauintmodexxswabf16(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                          qvimadjustfunc *k, qvimadjustfunc *swab);
QV_API uint32_t qvimdatauintmodexxswabfapy(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                           qvimadjustfunc *k, qvimadjustfunc *swab);
/* The same with two-buffer kernels. */
QV_API uint32_t qvimdatauint2modexxf16(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                       pfbixfunc *k);
QV_API uint32_t qvimdatauint2modexxfapy(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                        pfbixfunc *k);
QV_API uint32_t qvimdatauint2modexxswabf16(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                           pfbixfunc *k, pfbixfunc *swab);
QV_API uint32_t qvimdatauint2modexxswabfapy(const qvimage *img, int side, uint32_t dtype, uint32_t *param,
                                            pfbixfunc *k, pfbixfunc *swab);

/* Opaque copy kernel for elements of n bytes (0: nothing; 9 and more: the
   generic copy, which takes the size in its shift argument). */
QV_API void qvimdatapackf16(int n, pfbixfunc *k);
QV_API void qvimdatapackfapy(int n, pfbixfunc *k);

/* Kernel converting elements of data-type code srccode (srcbits in use) to
   dstcode (dstbits in use), with its shift and mask. side 0 read, 1 write;
   scale 1 maps integer ranges to and from 0..1. 0, or QV_ETYPE (kernel set to
   the one that does nothing) for a pair of types no kernel serves. */
QV_API int qvimselectpfbixfunc(int srcstride, int dststride, uint32_t srccode, uint32_t dstcode, int side,
                               uint32_t srcbits, uint32_t dstbits, int scale, pfbixfunc *kernel, int *shift,
                               uint32_t *mask);

/* ---- memory image ---------------------------------------------------- */

/* Memory images: an image record over pixels in memory the caller owns (the
   record holds no copy and frees nothing). Pixel (x, y) starts at data +
   y * pitch + x * pixsize, the pixies of a pixel adjacent; pitch 0 means rows
   packed back to back (width * pixsize bytes). The window starts as the whole
   image. pixtype is one of QVIM_UINT8 .. QVIM_DOUBLE, bitsused the bits of each
   element in use (integer types), pixies the components per pixel, hint a
   colour hint (QVIM_HINT_GREY, ...); memdata takes a whole descriptor and
   hints instead. access is the cost the record answers, less one, to the
   QVIM_Q_BXTACCESS, QVIM_Q_IOACCESS and QVIM_Q_MAPACCESS queries (0: the
   default 0x200). datasize (memdata, memory3), when not 0, is the size of the
   buffer, checked against the image. xsize, ysize and unit (memory2, memory3)
   fill the pixel-size hints. 0, or QV_EARG (null record, data or dims, an
   invalid size, a buffer smaller than the image) with the record left a null
   image. */
QV_API int qvimage_memdata(qvimage *img, void *data, size_t datasize, const qvxy *dims, int pitch,
                           const qvimdata *d, const qvimhints *h, int access);
QV_API int qvimage_memory(qvimage *img, void *data, const qvxy *dims, int pitch, int pixtype, int bitsused,
                          int pixies, int hint, int access);
QV_API int qvimage_memory2(qvimage *img, void *data, const qvxy *dims, int pitch, int pixtype, int bitsused,
                           int pixies, int hint, int access, float xsize, float ysize, int unit);
QV_API int qvimage_memory3(qvimage *img, void *data, size_t datasize, const qvxy *dims, int pitch, int pixtype,
                           int bitsused, int pixies, int hint, int access, float xsize, float ysize, int unit);
/* A memory image over a new buffer (64-byte aligned, not cleared): *data (null on
   entry) receives the buffer, packed rows. 0, QV_EARG (a non-null *data, a side of
   0 or less), QV_ENOMEM; on failure the record is a null image. qvimage_memfree
   frees *data (nulling it) and makes the record a null image. */
QV_API int qvimage_memmalloc(qvimage *img, void **data, const qvxy *dims, int pixtype, int bitsused, int pixies,
                             int hint);
QV_API int qvimage_memfree(qvimage *img, void **data);
/* A new record (and, with data null, a new buffer) of xdim x ydim pixels; null
   on failure. qvimage_memfree2 frees the record and, unless keepdata is nonzero,
   the buffer it was made over (a caller's buffer too, which must then come from
   qvmallocf16); QV_EARG for a record that is not a memory image. */
QV_API qvimage *qvimage_memmalloc2(void *data, int pixtype, int bitsused, int pixies, int hint, int xdim, int ydim,
                                   float xsize, float ysize, int unit);
QV_API int qvimage_memfree2(qvimage *img, int keepdata);

/* ---- three-dimensional memory image ---------------------------------- */

QV_API int qvimage3_memdata(qvimage3 *img, void *data, size_t datasize, const qvxyz *dims, int pitch,
                            int framepitch, const qvimdata *d, const qvimhints *h, int access);
QV_API int qvimage3_memory(qvimage3 *img, void *data, const qvxyz *dims, int pitch, int pixtype, int bitsused,
                           int pixies, int hint, int access);
QV_API int qvimage3_memory2(qvimage3 *img, void *data, const qvxyz *dims, int pitch, int pixtype, int bitsused,
                            int pixies, int hint, int access, float xsize, float ysize, int unit, float zsize,
                            int zunit);
QV_API int qvimage3_memory3(qvimage3 *img, void *data, size_t datasize, const qvxyz *dims, int pitch, int pixtype,
                            int bitsused, int pixies, int hint, int access, float xsize, float ysize, int unit,
                            float zsize, int zunit);
QV_API int qvimage3_memmalloc(qvimage3 *img, void **data, const qvxyz *dims, int pixtype, int bitsused, int pixies,
                              int hint);
QV_API int qvimage3_memfree(qvimage3 *img, void **data);
QV_API qvimage3 *qvimage3_memmalloc2(void *data, int pixtype, int bitsused, int pixies, int hint, int xdim,
                                     int ydim, float xsize, float ysize, int unit, int zdim, float zsize, int zunit);
QV_API int qvimage3_memfree2(qvimage3 *img, int keepdata);

/* ---- generic block transfer ------------------------------------------ */

QV_API int qvimbxts(qvimbxt *bx, qvimage *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
QV_API int qvimbxta(qvimbxt *bx, qvimage *img, uint32_t flags, void *values, const void *points, uint32_t count,
                    int op);
QV_API int qvimbxtp(qvimbxt *bx, qvimage *img, uint32_t flags, void *values, void *points, uint32_t count, int op);
QV_API int qvimbxtw(qvimbxt *bx, qvimage *img, uint32_t flags, void *values, void *points);
QV_API int qvim3bxts(qvimbxt *bx, qvimage3 *img, uint32_t mode, uint32_t dtype, uint32_t pixiemask);
QV_API int qvim3bxta(qvimbxt *bx, qvimage3 *img, uint32_t flags, void *values, const void *points,
                     uint32_t count, int op);
QV_API int qvim3bxtp(qvimbxt *bx, qvimage3 *img, uint32_t flags, void *values, void *points, uint32_t count,
                     int op);
QV_API int qvim3bxtw(qvimbxt *bx, qvimage3 *img, uint32_t flags, void *values, void *points);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qvxy) == 8 && sizeof(qvxyz) == 12, "qvxy");
static_assert(sizeof(qvxywind) == 16 && sizeof(qvxyzwind) == 24, "windows");
static_assert(sizeof(qvimdata) == 28, "qvimdata");
static_assert(offsetof(qvimdata, pixies) == 4 && offsetof(qvimdata, colorhint) == 8, "qvimdata");
static_assert(offsetof(qvimdata, use) == 12 && offsetof(qvimdata, place) == 16, "qvimdata");
static_assert(offsetof(qvimdata, readmask) == 20 && offsetof(qvimdata, writemask) == 22, "qvimdata");
static_assert(offsetof(qvimdata, byteorder) == 24, "qvimdata");
static_assert(sizeof(qvimfacts) == 12 && offsetof(qvimfacts, flags) == 8, "qvimfacts");
static_assert(sizeof(qvimhints) == 16 && offsetof(qvimhints, xunit) == 12, "qvimhints");
static_assert(sizeof(qvimap) == 28, "qvimap");
static_assert(offsetof(qvimap, address) == 4 && offsetof(qvimap, increment) == 12, "qvimap");
static_assert(offsetof(qvimap, length) == 20, "qvimap");
static_assert(sizeof(qvimage) == 452 && sizeof(qvimage3) == 452, "image record");
static_assert(offsetof(qvimage, extent) == 24 && offsetof(qvimage3, extent) == 24, "extent");
static_assert(offsetof(qvimage, tag) == 48 && offsetof(qvimage3, tag) == 48, "tag");
static_assert(offsetof(qvimage, priv) == 56 && offsetof(qvimage3, priv) == 56, "private area");
static_assert(offsetof(qvimage, data) == 284 && offsetof(qvimage3, data) == 284, "descriptor");
static_assert(offsetof(qvimage, facts) == 312 && offsetof(qvimage3, facts) == 312, "facts");
static_assert(offsetof(qvimage, hints) == 324 && offsetof(qvimage3, hints) == 324, "hints");
static_assert(offsetof(qvimage, ioread) == 340 && offsetof(qvimage, iorite) == 348, "slots");
static_assert(offsetof(qvimage, iowait) == 356 && offsetof(qvimage, ioset) == 364, "slots");
static_assert(offsetof(qvimage, iolen) == 372 && offsetof(qvimage, bxts) == 380, "slots");
static_assert(offsetof(qvimage, bxtp) == 388 && offsetof(qvimage, bxta) == 396, "slots");
static_assert(offsetof(qvimage, bxtw) == 404 && offsetof(qvimage, imapset) == 412, "slots");
static_assert(offsetof(qvimage, imap) == 420 && offsetof(qvimage, imapr) == 428, "slots");
static_assert(offsetof(qvimage, aeiou) == 436 && offsetof(qvimage, xwind) == 444, "slots");
static_assert(offsetof(qvimage3, ioread) == 340 && offsetof(qvimage3, xwind) == 444, "slots");
static_assert(offsetof(qvimage3, imapset) == 412 && offsetof(qvimage3, bxts) == 380, "slots");
static_assert(sizeof(qvimbxt) <= QVIM_SAVE_SIZE, "block-transfer context");
#endif

#endif /* QV_IMAGE_H */
