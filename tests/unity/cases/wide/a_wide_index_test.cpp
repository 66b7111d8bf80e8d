// Sets a macro before a header that the next file reads too.
#include "unity_check.hpp"

#define UNITY_CHECK_WIDE_INDEX 1
#include "index_type.hpp"

namespace {
UNITY_CHECK_RECORD(sizeof(index_type) == 8);
}  // namespace
