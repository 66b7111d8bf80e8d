// Defines M_PI where <cmath> did not: here it did, so the file defines nothing, and the next
// file's M_PI, which <cmath> defined, must stay.
#include <cmath>

#include "unity_check.hpp"

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

namespace {
UNITY_CHECK_RECORD(M_PI > 3.14);
}  // namespace
