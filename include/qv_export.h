/* Export and calling conventions shared by every public header of libqv.
   The public headers need C99 or later in C, and C++11 or later in C++. */
#ifndef QV_EXPORT_H
#define QV_EXPORT_H

/* Every public header includes this one, so each brings the status codes
   (QV_EARG, QV_ENOMEM, ...) its functions answer. */
#include "qv_status.h"

#if defined(QV_BUILDING_LIBRARY)
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif

#ifdef __cplusplus
#define QV_BEGIN_DECLS extern "C" {
#define QV_END_DECLS }
#else
#define QV_BEGIN_DECLS
#define QV_END_DECLS
#endif

#endif /* QV_EXPORT_H */
