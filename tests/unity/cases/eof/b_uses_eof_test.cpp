// Takes EOF from <cstdio> (already read by the file before it in the unit).
#include <cstdio>

#include "unity_check.hpp"

namespace {
UNITY_CHECK_RECORD(EOF == -1);
}  // namespace
