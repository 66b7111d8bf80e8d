/* Bilevel halftone stages: 8-bit grey bytes in, 0 or 255 bytes out, driven through the
   stage contract of qv_stage.h.
     i2tonet  fixed threshold: 0 below `param`, else 255
     i2toned  ordered dither, `param` the mode: 0 8x8 matrix, 1 4x4 matrix,
              2 four thresholds changing from line to line, 3 changing along a line
     i2tonep  clustered-dot screen, `param` the cell size 6..128 */
#ifndef QV_HALFTONE_H
#define QV_HALFTONE_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_stage.h"

QV_BEGIN_DECLS

/* Parameters of all three halftone stages. */
typedef struct halftone_parms {
    int32_t width;   /* bytes per line of the input raster */
    int32_t height;  /* lines of the raster */
    int32_t param;   /* threshold, dither mode or cell size */
} halftone_parms;

/* parmchk: nonzero when the parameters are acceptable.
   stateinit: QV_EARG for a null `st`, a non-null `*st`, a null or rejected `p`; QV_ENOMEM
   without memory; 0 with `*st` holding a new state. statedone frees the state and nulls
   `*st`. */
QV_API int i2tonet_parmchk(const halftone_parms *p);
QV_API int i2tonet_stateinit(void **st, const halftone_parms *p);
QV_API int i2tonet_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void i2tonet_statedone(void **st);

QV_API int i2toned_parmchk(const halftone_parms *p);
QV_API int i2toned_stateinit(void **st, const halftone_parms *p);
QV_API int i2toned_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void i2toned_statedone(void **st);

QV_API int i2tonep_parmchk(const halftone_parms *p);
QV_API int i2tonep_stateinit(void **st, const halftone_parms *p);
QV_API int i2tonep_encode(void *st, stage_cursor *in, stage_cursor *out);
QV_API void i2tonep_statedone(void **st);
/* Screen period vector of the cell in device dots: out[0], out[1]. */
QV_API int i2tonep_config(const halftone_parms *p, int32_t *out);

QV_END_DECLS

#endif /* QV_HALFTONE_H */
