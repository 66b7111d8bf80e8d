// Packs its records to one byte and leaves the packing set at its end.
#include <cstdint>

#include "unity_check.hpp"

#pragma pack(1)

namespace {
struct wire {
    char tag;
    uint32_t value;
};
UNITY_CHECK_RECORD(sizeof(wire) == 5);
}  // namespace
