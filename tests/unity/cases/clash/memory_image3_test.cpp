// As tests/image/memory_image3_test.cpp: the same template val, and a static helper of another
// file's name and signature.
#include <cstdint>

#include "unity_check.hpp"

namespace {

template <typename T>
T val(T v)
{
    return v;
}

}  // namespace

static int twice(int v) { return v + v + 1; }

#define SCALE 5

namespace {
UNITY_CHECK_RECORD(val(2) == 2 && twice(2) == 5 && SCALE == 5);
}
