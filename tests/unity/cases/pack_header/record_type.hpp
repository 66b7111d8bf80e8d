// A header's record of a char and a 32-bit value.
#pragma once

#include <cstdint>

struct record_type {
    char tag;
    uint32_t value;
};
