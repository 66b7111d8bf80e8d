// Packs to one byte before reading a header that the next file reads too.
#include "unity_check.hpp"

#pragma pack(push, 1)
#include "record_type.hpp"
#pragma pack(pop)

namespace {
UNITY_CHECK_RECORD(sizeof(record_type) == 5);
}  // namespace
