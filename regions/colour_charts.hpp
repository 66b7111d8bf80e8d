// The colour chart tables of the test patterns (regions/colour_chart_data.cpp) and the
// conversion of their CIE X, Y, Z values to linear R', G', B'.
#pragma once

#include <cstdint>

#include "qv_test_pattern.h"

namespace qv::charts {

// X, Y, Z times 100 of the 24-patch chart, chart order.
extern const uint16_t ColorCheckerXYZ[24][3];
// X, Y, Z times 100 of the 240-patch chart, column by column (patch (c, r) at c*12 + r).
extern const uint16_t ColorCheckerDC[240][3];
// X, Y, Z times 100 of the 22 x 12 chart, row by row (patch (c, r) at r*22 + c), then 24 grey
// steps from light to dark. All but seven rows are a stand-in of the same layout taken from
// a reflection chart of another batch (see the data file).
extern const uint16_t IT8_7_1XYZ[288][3];

// X, Y, Z (reals, white Y near 1) to R', G', B' with the NTSC primaries and illuminant C.
struct rgb {
    double r, g, b;
};
inline rgb xyz_to_rgb(double x, double y, double z)
{
    return {1.910363613031585 * x - 0.5337482043818467 * y - 0.28928898023260347 * z,
            -0.9843771483227438 * x + 1.9983843780331285 * y - 0.02681827420134752 * z,
            0.05816373481584699 * x - 0.1180782175024051 * y + 0.8968397547871879 * z};
}
// A table row (values times 100, so / 10000 for Y near 1).
inline rgb row_to_rgb(const uint16_t *v) { return xyz_to_rgb(v[0] / 10000.0, v[1] / 10000.0, v[2] / 10000.0); }

}  // namespace qv::charts
