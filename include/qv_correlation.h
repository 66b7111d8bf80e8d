/* Template matching by correlation. A template is compared with every
   position of a search image, optionally on a subsampled grid (every xsub-th
   column and ysub-th row of both). Scores: absolute, 1 - (sum of squared
   differences) / (max^2 * n); normalised (mode 'n'), the squared correlation
   coefficient. qvip8_correlateprof writes the scores into a profile image of
   the search window's size (at the template's centre column tw/2 + kx*xsub
   and row ((rows - 1)*ysub)/2 + ky*ysub); every other pixel becomes 0, also
   when the template has more rows than the search window has columns.
   qvip8_correlatefind keeps the N best positions, ascending (entry N-1 the
   best; a later equal score ranks higher), with x, y the template's centre.
   One pixie; uint8, uint16, float or double images of one type and bits
   (else QV_EARG); a float profile may accompany any image type (integer profiles get the score
   clamped to 0..1 times the largest value). */
#ifndef QV_CORRELATION_H
#define QV_CORRELATION_H

#include "qv_export.h"
#include "qv_frame.h"
#include "qv_image.h"

QV_BEGIN_DECLS

#define QV_CORR_NORMALISED 'n'

/* One kept position, 24 bytes. Unfilled entries hold -1000000 (plus the
   centre offsets). */
typedef struct qvcorrresult {
    double x, y, score;
} qvcorrresult;

QV_API int qvip8_correlateprof(qvabort *ab, qvimage *tmpl, qvimage *search, qvimage *profile, int xsub, int ysub,
                               int mode);
QV_API int qvip8_correlatefind(qvabort *ab, qvimage *tmpl, qvimage *search, int xsub, int ysub, int mode, int n,
                               qvcorrresult *results);

QV_END_DECLS

#endif /* QV_CORRELATION_H */
