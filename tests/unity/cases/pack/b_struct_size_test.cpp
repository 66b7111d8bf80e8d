// A record of the default packing: a char and a 32-bit value take 8 bytes.
#include <cstdint>

#include "unity_check.hpp"

namespace {
struct record {
    char tag;
    uint32_t value;
};
UNITY_CHECK_RECORD(sizeof(record) == 8 && alignof(record) == 4);
}  // namespace
