/* The library's one setting: the I/O buffer size used by the file front ends
   and the dumps, as the base-2 logarithm of a size (0, the initial value,
   means the default of whatever consumes it). Read afresh on every front-end
   call; not synchronised: callers that change it from several threads at
   once must serialise those calls. */
#ifndef QV_IO_SETTING_H
#define QV_IO_SETTING_H

#include "qv_export.h"

QV_BEGIN_DECLS

/* Stores n (any value) and returns the previous setting. */
QV_API int qvio8_setiobufsize(int n);
/* The current setting. */
QV_API int qvio8_getiobufsize(void);

QV_END_DECLS

#endif /* QV_IO_SETTING_H */
