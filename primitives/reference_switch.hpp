// Switches that send an operation down its plain path, the one its quicker
// paths must match byte for byte: the tests and fuzz targets run both and
// compare. A switch is an environment variable, on when set to anything but
// "" or "0"; operations read theirs once per call.
#pragma once

#include <cstdlib>

namespace qv {

inline bool reference_switch(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}

// Bit-packed binary erosion and dilation give way to the byte-line engine.
inline constexpr const char *kMorphReference = "QV_MORPH_REFERENCE";
// The region grower inserts every run from the start of its row's list and
// walks every row's runs in every sweep.
inline constexpr const char *kGrowReference = "QV_GROW_REFERENCE";
// The real convolution computes every pixel alone.
inline constexpr const char *kConvReference = "QV_CONV_REFERENCE";

}  // namespace qv
