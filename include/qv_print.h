/* Printing: the print driver that pulls a one-pixie image window through a chain of
   byte-stream stages (optional 3x3 sharpening, resampling, halftoning, printer encoder)
   and hands the printer bytes to a caller's write callback; the resampling and
   sharpening stages and the printer encoders, each usable alone through the stage
   contract of qv_stage.h. */
#ifndef QV_PRINT_H
#define QV_PRINT_H

#include <stddef.h>
#include <stdint.h>
#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"
#include "qv_stage.h"

QV_BEGIN_DECLS

#pragma pack(push, 4)
/* The caller's print parameters, 68 bytes packed to 4-byte boundaries. */
typedef struct print_parms {
    int32_t xrep;        /*  0: horizontal enlargement; 0 with a nonzero yrep means 1 */
    int32_t yrep;        /*  4: vertical enlargement; 0 with a nonzero xrep means 1 */
    float width;         /*  8: printed width in cm when both replications are 0; 0: a dot a pixel */
    float height;        /* 12: printed height in cm, as width */
    float left;          /* 16: left margin in cm */
    float top;           /* 20: top margin in cm */
    int32_t orientation; /* 24: 'p' portrait, 'l' landscape */
    int32_t sharpen;     /* 28: 0 none; 1..10 kernel centre 15 - sharpen; above 10: 5; negative: 15 */
    float gamma;         /* 32: exponent of the tone curve applied first */
    const char *method;  /* 36: "screen", "dither" or "threshold" (case ignored) */
    float parameter;     /* 44: lines per cm, dither mode or threshold */
    const char *printer; /* 48: printer name (case ignored) */
    int32_t resolution;  /* 56: dots per inch, for the models that take it */
    int32_t copies;      /* 60: copies, for the models that take it */
    int32_t formfeed;    /* 64: nonzero: end the page with a form feed (low byte counts) */
} print_parms;
#pragma pack(pop)

/* A word of the printer record that holds an integer or a real, by printer. */
typedef union printer_word {
    int32_t i;
    float f;
} printer_word;

/* The record every printer encoder's state init receives, 44 bytes. */
typedef struct printer_parms {
    int32_t width;    /*  0: page width in dots */
    int32_t height;   /*  4: page height in dots */
    int32_t left;     /*  8: left margin in dots */
    int32_t top;      /* 12: top margin in dots */
    uint8_t formfeed; /* 16: nonzero: end with a form feed */
    int32_t copies;   /* 20: HP and IBM 4019: copies; others 0 */
    printer_word word7;  /* 24: HP, IBM 4019: dpi (i); dot matrix: variant (i); CCPM: orientation (i);
                                PostScript: width in cm (f) */
    printer_word word8;  /* 28: HP, IBM 4019: landscape flag (i); PostScript: height in cm (f) */
    printer_word word9;  /* 32: HP: model flags (i); PostScript: left margin in cm (f) */
    float word10;        /* 36: PostScript: top margin in cm */
    int32_t word11;      /* 40: PostScript: bits per sample, 1 or 8 */
} printer_parms;

/* HP model flags of printer_parms.word9. */
#define QVPRINT_HPLJ2 0x01
#define QVPRINT_HPLJ3 0x04
#define QVPRINT_HPLJ4 0x08
#define QVPRINT_HPLJ4000 0x10

/* Parameters of the resampling stages, 28 bytes. */
typedef struct interp_parms {
    uint32_t srcwidth;  /*  0 */
    uint32_t srcheight; /*  4 */
    uint32_t dstwidth;  /*  8 */
    uint32_t dstheight; /* 12 */
    float xoverlap;     /* 16: interparea: source box extension per side; negative: automatic */
    float yoverlap;     /* 20 */
    int32_t mode;       /* 24: interparea: 'g' Gaussian falloff, else plain area weights */
} interp_parms;

/* Parameters of the 3x3 convolution stage, 40 bytes: kernel in rows, upper left first. */
typedef struct sharpen_parms {
    uint32_t width;
    int32_t kernel[9];
} sharpen_parms;

/* Write callback of qvio8_print: a block of at most 512 printer bytes (the last call
   may carry none); a negative answer stops the print and is returned. */
typedef int (*qvio8_print_writefunc)(void *user, const uint8_t *bytes, size_t count);

/* Prints the window of a one-pixie image on the printer named in `parms`. 0 on success;
   QV_EARG bad window, parameters, printer, method or resolution; QV_ENOMEM out of memory;
   QV_EPIXIES more than one pixie; a stage's failure; the write callback's negative
   answer; the abort callback's answer. */
QV_API int qvio8_print(qvabort *abort, qvimage *image, const print_parms *parms, qvio8_print_writefunc write,
                       void *user);

/* Stage functions: parmchk 1 when acceptable (null: 0); stateinit QV_EARG for a null
   `st`, a non-null `*st` or refused parameters, QV_ENOMEM without memory, 0 with a new
   state; encode 0 call again, 1 finished, negative failure; statedone frees and nulls
   `*st`. */
QV_API int interpreplic_parmchk(const interp_parms *p);
QV_API int interpreplic_stateinit(void **st, const interp_parms *p);
QV_API int interpreplic_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void interpreplic_statedone(void **st);

QV_API int interpbilinear_parmchk(const interp_parms *p);
QV_API int interpbilinear_stateinit(void **st, const interp_parms *p);
QV_API int interpbilinear_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void interpbilinear_statedone(void **st);

/* interparea: each output pixel averages its source box, extended by the overlaps and
   clipped to the source. The stage holds g + min(ceil(2 y overlap), source height)
   rows of source-width bytes, g = ceil(source height / target height) + 1 when
   reducing, else 2: an overlap past the source costs no more than one that just
   reaches it, and gives the same lines. */
QV_API int interparea_parmchk(const interp_parms *p);
QV_API int interparea_stateinit(void **st, const interp_parms *p);
QV_API int interparea_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void interparea_statedone(void **st);

QV_API int impcon3_parmchk(const sharpen_parms *p);
QV_API int impcon3_stateinit(void **st, const sharpen_parms *p);
QV_API int impcon3_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void impcon3_statedone(void **st);

/* Printer encoders. iprthp and iprtibml pack each input line to one bit a pixel in
   place, in the caller's input buffer. */
QV_API int iprthp_parmchk(const printer_parms *p);
QV_API int iprthp_stateinit(void **st, const printer_parms *p);
QV_API int iprthp_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void iprthp_statedone(void **st);

QV_API int iprtibml_parmchk(const printer_parms *p);
QV_API int iprtibml_stateinit(void **st, const printer_parms *p);
QV_API int iprtibml_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void iprtibml_statedone(void **st);

QV_API int iprtibm_parmchk(const printer_parms *p);
QV_API int iprtibm_stateinit(void **st, const printer_parms *p);
QV_API int iprtibm_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void iprtibm_statedone(void **st);

/* Encapsulated PostScript: its numbers ("translate", "scale") are written with a
   decimal point, as in the C locale, whatever the program's or the thread's locale. */
QV_API int iprtps_parmchk(const printer_parms *p);
QV_API int iprtps_stateinit(void **st, const printer_parms *p);
QV_API int iprtps_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void iprtps_statedone(void **st);

QV_API int iprtccpm_parmchk(const printer_parms *p);
QV_API int iprtccpm_stateinit(void **st, const printer_parms *p);
QV_API int iprtccpm_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void iprtccpm_statedone(void **st);

QV_API int iprtalden_parmchk(const printer_parms *p);
QV_API int iprtalden_stateinit(void **st, const printer_parms *p);
QV_API int iprtalden_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void iprtalden_statedone(void **st);

QV_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(print_parms) == 68, "print_parms is 68 bytes");
static_assert(offsetof(print_parms, orientation) == 24 && offsetof(print_parms, gamma) == 32 &&
                  offsetof(print_parms, method) == 36 && offsetof(print_parms, parameter) == 44 &&
                  offsetof(print_parms, printer) == 48 && offsetof(print_parms, resolution) == 56 &&
                  offsetof(print_parms, formfeed) == 64,
              "print_parms field offsets");
static_assert(sizeof(printer_parms) == 44, "printer_parms is 44 bytes");
static_assert(offsetof(printer_parms, formfeed) == 16 && offsetof(printer_parms, copies) == 20 &&
                  offsetof(printer_parms, word7) == 24 && offsetof(printer_parms, word10) == 36 &&
                  offsetof(printer_parms, word11) == 40,
              "printer_parms field offsets");
static_assert(sizeof(interp_parms) == 28 && offsetof(interp_parms, xoverlap) == 16 &&
                  offsetof(interp_parms, mode) == 24,
              "interp_parms layout");
static_assert(sizeof(sharpen_parms) == 40 && offsetof(sharpen_parms, kernel) == 4, "sharpen_parms layout");
#else
typedef char print_parms_size_check[(sizeof(print_parms) == 68 && offsetof(print_parms, method) == 36 &&
                                     offsetof(print_parms, printer) == 48) ? 1 : -1];
typedef char printer_parms_size_check[(sizeof(printer_parms) == 44 && offsetof(printer_parms, word11) == 40) ? 1 : -1];
typedef char interp_parms_size_check[sizeof(interp_parms) == 28 ? 1 : -1];
typedef char sharpen_parms_size_check[sizeof(sharpen_parms) == 40 ? 1 : -1];
#endif

#endif /* QV_PRINT_H */
