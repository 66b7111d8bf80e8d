// For a test that compiles a library source into itself: the switch questions
// of that copy, answered from the environment (the copy has no switch table of
// the library's). Included by one test file only.
#pragma once

#include <cstdlib>

#include "primitives/reference_switch.hpp"

namespace qv {
bool reference_switch(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}
const char *reference_value(const char *name) { return std::getenv(name); }
}  // namespace qv
