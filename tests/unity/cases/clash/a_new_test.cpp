// A file added to a folder, written without regard to its neighbours: a global helper named as
// a template of memory_image_test.cpp, a static helper named as one of memory_image3_test.cpp,
// a macro named as a parameter of another file, and a using-directive.
#include <cmath>

#include "unity_check.hpp"

#define SCALE 3

using namespace std;

int val(int v) { return v + 1000; }

static int twice(int v) { return 2 * v; }

namespace {
UNITY_CHECK_RECORD(val(1) == 1001 && twice(2) == 4 && SCALE == 3);
}
