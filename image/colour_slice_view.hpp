// Library-internal form of the colour slice view.
#pragma once

#include <cstdint>

#include "qv_image.h"

namespace qv::sliceview {

// A colour slice view that always moves whole pixels through its parent and
// picks or replaces its component, never asking the parent for the single
// pixie. Two such views over one image record leave that record set up alike
// (all pixies), so they can read one component and write another of the same
// image within one operation.
int build_whole_pixels(qvimage *view, qvimage *parent, int mode, std::uint32_t pixiemask);

}  // namespace qv::sliceview
