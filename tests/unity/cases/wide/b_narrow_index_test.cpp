// Reads the header without the macro: an index of 4 bytes.
#include "index_type.hpp"
#include "unity_check.hpp"

namespace {
UNITY_CHECK_RECORD(sizeof(index_type) == 4);
}  // namespace
