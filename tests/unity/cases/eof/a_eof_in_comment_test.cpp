// Names EOF in a #define line inside a comment, which defines nothing.
#include <cstdio>

#include "unity_check.hpp"

/* Where a C library has no <stdio.h>, a program would write
#define EOF (-1)
itself. */

namespace {
UNITY_CHECK_RECORD(EOF < 0);
}  // namespace
