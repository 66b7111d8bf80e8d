// Kernel tables of the integer convolution operation for 8-bit images (internal to the
// library). Index: mode (0..3) | 4 when the coefficients sum to 0 or 1 | class 0, 8 or 16.
// Mode 0 entries hold the kernels without flags, the other modes the kernels that take the
// mode as flags; the 4 bit selects the same entry as without it.
#pragma once

#include "qv_neighbour_kernels.h"

namespace qv {

extern const pfpix1_lineconvfunc con3func[24];  // N = 3
extern const pfpix1_lineconvfunc con5func[24];  // N = 5
extern const pfpix1_lineconvfunc conNfunc[24];  // other N

}  // namespace qv
