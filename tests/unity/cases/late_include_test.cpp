// A test file with an #include after its first line of code, which the unity units refuse.
#include "unity_check.hpp"

namespace {
UNITY_CHECK_RECORD(true);
}

#include <vector>
