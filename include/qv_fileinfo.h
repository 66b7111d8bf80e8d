/* The file information record: what a reader found in a file (size, data
   descriptor, pixel size, format fields and texts) and, passed read-only to a
   writer, the format parameters of the file to write. 600 bytes in native byte
   order with 4-byte packing; every offset below is part of the interface.

   Records filled by an information function own their texts (allocated with
   qvmalstrdup); release them with the format's infodone function. A fill
   clears the whole record and releases nothing it held, so any record may be
   filled (uninitialised memory, a copy of another record); filling a record
   again before its infodone call loses the texts it held. */
#ifndef QV_FILEINFO_H
#define QV_FILEINFO_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_image.h"

QV_BEGIN_DECLS

#pragma pack(push, 4)

/* BMP and ICO, types "bmp" and "ico". */
typedef struct qvimfileinfo_bmp {
    int32_t unused88[2];
    int32_t planes;       /*  96 planes of the bitmap header */
    int32_t bitcount;     /* 100 bits per pixel of the bitmap header */
    int32_t palettekind;  /* 104 0 without palette (24 bits), 1, or 2 for the grey palette
                             (i, i, i) of 8-bit pixels */
    int64_t compression;  /* 108 compression code of the bitmap header */
    int64_t xppm;         /* 116 horizontal pixels per metre */
    int64_t yppm;         /* 124 vertical pixels per metre */
    int64_t images;       /* 132 1 */
} qvimfileinfo_bmp;

/* AVI, type "avi". */
typedef struct qvimfileinfo_avi {
    int32_t rate;         /*  88 dwRate of the video stream header */
    int32_t scale;        /*  92 dwScale: a frame lasts scale / rate seconds */
    int32_t planes;       /*  96 */
    int32_t bitcount;     /* 100 */
    int32_t palettekind;  /* 104 as for BMP */
    int64_t compression;  /* 108 */
    int64_t xppm;         /* 116 */
    int64_t yppm;         /* 124 */
    int64_t frames;       /* 132 the frames the reader opens (its depth; qv_avi.h), as images */
    int64_t variant;      /* 140 2000 with an OpenDML frame count, else 1000 */
} qvimfileinfo_avi;

/* PBM, PGM, PPM, types "pbm", "pgm", "ppm". The file's frame count is
   `frames` here; `images` (offset 36) is the depth the reader opened, 1 when
   one frame was opened, as qvio8_fileinfo opens the frame of its index. */
typedef struct qvimfileinfo_pnm {
    int64_t frames;       /*  88 frames in the file, capped at INT64_MAX */
    int32_t unused96[2];
    char magic;           /* 104 '4', '5' or '6' */
} qvimfileinfo_pnm;

/* TIFF, type "tif". */
typedef struct qvimfileinfo_tiff {
    uint32_t xresnum;         /*  88 */
    uint32_t xresden;         /*  92 */
    uint32_t yresnum;         /*  96 */
    uint32_t yresden;         /* 100 */
    int32_t resunit;          /* 104 ResolutionUnit, 0 without the tag */
    int32_t compression;      /* 108 517: LZW with horizontal differencing */
    int64_t stripsize;        /* 112 */
    int32_t bitspersample[4]; /* 120 */
    int32_t sampleformat[4];  /* 136 */
    int32_t colormap;         /* 152 1 with a ColorMap tag */
    int64_t pages;            /* 156 pages in the file */
    int64_t page;             /* 164 index of the page described */
} qvimfileinfo_tiff;

/* JPEG, type "jpg". */
typedef struct qvimfileinfo_jpeg {
    int32_t quality;      /* 88 quality in tenths */
    uint16_t xdensity;    /* 92 */
    uint16_t ydensity;    /* 94 */
    int32_t densityunit;  /* 96 */
} qvimfileinfo_jpeg;

/* FITS, type "fts". */
typedef struct qvimfileinfo_fits {
    double datamin;       /*  88 all bits set when absent */
    double datamax;       /*  96 all bits set when absent */
    double bzero;         /* 104 */
    double bscale;        /* 112 */
    uint16_t naxis;       /* 120 */
    uint16_t naxisn[9];   /* 122 NAXIS1 .. NAXIS9 */
    int16_t bitpix;       /* 140 */
    uint8_t interleaved;  /* 142 1: components along the first axis */
} qvimfileinfo_fits;

/* Offsets 88 to 343: the fields of the record's format. */
typedef union qvimfileformat {
    qvimfileinfo_bmp bmp;
    qvimfileinfo_avi avi;
    qvimfileinfo_pnm pnm;
    qvimfileinfo_tiff tiff;
    qvimfileinfo_jpeg jpeg;
    qvimfileinfo_fits fits;
    unsigned char raw[256];
} qvimfileformat;

#define QVIM_FILEINFO_TEXTS 7

typedef struct qvimfileinfo {
    qvxywind window;         /*   0 full window: 0, 0 to width, height */
    int32_t near3[3];        /*  16 near corner of the 3-D extent: 0, 0, 0 */
    int32_t width;           /*  28 (offsets 16..39 form a qvxyzwind) */
    int32_t height;          /*  32 */
    int32_t images;          /*  36 frames or pages, at most 0x7FFFFFFF */
    qvimdata data;           /*  40 descriptor the reader delivers */
    qvimhints hints;         /*  68 */
    char type[4];            /*  84 "bmp", "ico", "pbm", "pgm", "ppm", "avi", "tif", "fts", "jpg", "pcx" */
    qvimfileformat fmt;      /*  88 */
    char *text[QVIM_FILEINFO_TEXTS]; /* 344 format texts (comments, dates, ...) */
    unsigned char unused400[200];
} qvimfileinfo;

#pragma pack(pop)

/* Texts released, each with qvfreep, only when the record's type (all four
   bytes) is the format's own; null records and other types are left alone. */
QV_API void qvimage_pgminfodone(qvimfileinfo *info);
QV_API void qvimage_aviinfodone(qvimfileinfo *info);
QV_API void qvimage_tiffinfodone(qvimfileinfo *info);
QV_API void qvimage_jpeginfodone(qvimfileinfo *info);
QV_API void qvimage_fitsinfodone(qvimfileinfo *info);
/* BMP and PCX records hold no texts: these do nothing. */
QV_API void qvimage_bmpinfodone(qvimfileinfo *info);
QV_API void qvimage_pcxinfodone(qvimfileinfo *info);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(qvimfileinfo) == 600, "qvimfileinfo");
static_assert(offsetof(qvimfileinfo, near3) == 16 && offsetof(qvimfileinfo, width) == 28, "qvimfileinfo");
static_assert(offsetof(qvimfileinfo, height) == 32 && offsetof(qvimfileinfo, images) == 36, "qvimfileinfo");
static_assert(offsetof(qvimfileinfo, data) == 40 && offsetof(qvimfileinfo, hints) == 68, "qvimfileinfo");
static_assert(offsetof(qvimfileinfo, type) == 84 && offsetof(qvimfileinfo, fmt) == 88, "qvimfileinfo");
static_assert(offsetof(qvimfileinfo, text) == 344 && offsetof(qvimfileinfo, unused400) == 400, "qvimfileinfo");
static_assert(sizeof(qvimfileformat) == 256, "qvimfileformat");
#define QV_FI_AT(m, off) static_assert(88 + offsetof(qvimfileformat, m) == (off), #m)
QV_FI_AT(bmp.planes, 96); QV_FI_AT(bmp.bitcount, 100); QV_FI_AT(bmp.palettekind, 104);
QV_FI_AT(bmp.compression, 108); QV_FI_AT(bmp.xppm, 116); QV_FI_AT(bmp.yppm, 124); QV_FI_AT(bmp.images, 132);
QV_FI_AT(avi.rate, 88); QV_FI_AT(avi.scale, 92); QV_FI_AT(avi.planes, 96); QV_FI_AT(avi.bitcount, 100);
QV_FI_AT(avi.palettekind, 104); QV_FI_AT(avi.compression, 108); QV_FI_AT(avi.xppm, 116);
QV_FI_AT(avi.yppm, 124); QV_FI_AT(avi.frames, 132); QV_FI_AT(avi.variant, 140);
QV_FI_AT(pnm.frames, 88); QV_FI_AT(pnm.magic, 104);
QV_FI_AT(tiff.xresnum, 88); QV_FI_AT(tiff.xresden, 92); QV_FI_AT(tiff.yresnum, 96); QV_FI_AT(tiff.yresden, 100);
QV_FI_AT(tiff.resunit, 104); QV_FI_AT(tiff.compression, 108); QV_FI_AT(tiff.stripsize, 112);
QV_FI_AT(tiff.bitspersample, 120); QV_FI_AT(tiff.sampleformat, 136); QV_FI_AT(tiff.colormap, 152);
QV_FI_AT(tiff.pages, 156); QV_FI_AT(tiff.page, 164);
QV_FI_AT(jpeg.quality, 88); QV_FI_AT(jpeg.xdensity, 92); QV_FI_AT(jpeg.ydensity, 94); QV_FI_AT(jpeg.densityunit, 96);
QV_FI_AT(fits.datamin, 88); QV_FI_AT(fits.datamax, 96); QV_FI_AT(fits.bzero, 104); QV_FI_AT(fits.bscale, 112);
QV_FI_AT(fits.naxis, 120); QV_FI_AT(fits.naxisn, 122); QV_FI_AT(fits.bitpix, 140); QV_FI_AT(fits.interleaved, 142);
#undef QV_FI_AT
#endif

#endif /* QV_FILEINFO_H */
