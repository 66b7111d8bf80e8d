// Copies through colour views: one component of an image into one component
// of another (two colour slice views), and an image seen in another colour
// layout (a colour-space converter view) into a destination.
#include "qv_colour_views.h"
#include "qv_copy_ops.h"
#include "image/colour_slice_view.hpp"
#include "ops/frame.hpp"

QV_EXPORT int qvip8_copyslice(qvabort *ab, qvimage *src, qvimage *dst, int srcpixie, int dstpixie)
{
    if (!src || !dst) return QV_EARG;
    if (srcpixie < 0 || srcpixie >= src->data.pixies || srcpixie > 31) return QV_EARG;
    if (dstpixie < 0 || dstpixie >= dst->data.pixies || dstpixie > 31) return QV_EARG;
    qvimage sv, dv;
    // One image record serves one set-up at a time: components of the same
    // record are both moved as whole pixels, so the record is set up alike
    // for the reading and the writing view.
    const bool same = src == dst;
    const std::uint32_t sm = std::uint32_t{1} << srcpixie, dm = std::uint32_t{1} << dstpixie;
    int r = same ? qv::sliceview::build_whole_pixels(&sv, src, 0, sm) : qvimage_colorslice(&sv, src, 0, sm);
    if (r < 0) return r;
    r = same ? qv::sliceview::build_whole_pixels(&dv, dst, 0, dm) : qvimage_colorslice(&dv, dst, 0, dm);
    if (r < 0) return r;
    return qvip8_copy(ab, &sv, &dv);
}

QV_EXPORT int qvip8_copycolorconvert(qvabort *ab, qvimage *src, qvimage *dst, int, int hint, int, int)
{
    QV_ABORT_START(ab);
    if (!src || !dst || hint == 0) return QV_EARG;
    if (hint == src->data.colorhint) return qvip8_copy(ab, src, dst);
    qvimage view;
    int r = qvimage_colorconverter(&view, src, hint, 0);
    if (r < 0) return r;
    return qvip8_copy(ab, &view, dst);
}
