// The pad-keeping view the readers write through into a destination of four
// pixies whose fourth component is the caller's (hint RGB pad).
#pragma once

#include "qv_image.h"

namespace qv::io {

// Builds `view` over `parent` (a two-dimensional image of four pixies), in
// the parent's coordinates and window (a window set on the view is set on the
// parent). Line reads pass through; line writes that carry the fourth
// component store the others and leave each pixel's fourth as the parent
// holds it, straight into the parent's mapped runs where it maps them, else
// by reading, changing and rewriting whole pixels through its line slots.
// The view lends no rows and takes no block transfers, so the copies and
// resizes write it line by line. 0, or QV_EARG.
int pad_keeping_view(qvimage *view, qvimage *parent);

}  // namespace qv::io
