// Shared pieces of the single-call file front ends: the I/O buffer-size
// setting, the entry ask of the abort callback, status folding, the
// component-order flag rules and the view constructors of both dimensions.
// Image records the front ends build on their stack are declared alignas(8):
// the views keep state with 8-byte members in the record.
#pragma once

#include "qv_frame.h"
#include "qv_image.h"
#include "qv_colour_views.h"
#include "qv_converter.h"
#include "qv_status.h"

namespace qv::io {

// The library-wide I/O buffer-size setting (base-2 logarithm, 0: default).
int iobufsize();

// The entry ask: true when the front end must return *out (the answer of a
// second (0, 0) call) at once.
inline bool entry_stop(qvabort *ab, int *out)
{
    if (ab && ab->f && ab->f(ab, 0, 0) != 0) {
        *out = ab->f(ab, 0, 0);
        return true;
    }
    return false;
}

inline void fold(int &r, int s)
{
    if (s < r) r = s;
}

inline bool is_real(const qvimdata &d) { return (d.pixtype & 0xF) == 0; }

// Formats storing blue first (BMP, TGA, AVI) take rgb for RGB-ordered images.
inline int rgb_for_bgr_store(int hint) { return hint == QVIM_HINT_RGBPAD || hint == QVIM_HINT_RGB; }
// Formats storing red first (PPM, PCX, TIFF) take rgb for BGR-ordered images.
inline int rgb_for_rgb_store(int hint) { return hint == QVIM_HINT_BGR || hint == QVIM_HINT_BGRPAD; }

inline int colorconv(qvimage *v, qvimage *p, int hint) { return qvimage_colorconverter(v, p, hint, 0); }
inline int colorconv(qvimage3 *v, qvimage3 *p, int hint) { return qvimage3_colorconverter(v, p, hint, 0); }
inline int converter(qvimage *v, qvimage *p, const qvimdata *d, int bits) { return qvimage_converter(v, p, d, 0, 0, bits, 0); }
inline int converter(qvimage3 *v, qvimage3 *p, const qvimdata *d, int bits)
{
    return qvimage3_converter(v, p, d, 0, 0, bits, 0);
}

}  // namespace qv::io
