// Takes M_PI from <cmath> (already read by the file before it in the unit).
#include <cmath>

#include "unity_check.hpp"

namespace {
UNITY_CHECK_RECORD(std::cos(M_PI) < -0.99);
}  // namespace
