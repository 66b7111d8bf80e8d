// Reads the header at the default packing: 8 bytes.
#include "record_type.hpp"
#include "unity_check.hpp"

namespace {
UNITY_CHECK_RECORD(sizeof(record_type) == 8);
}  // namespace
