// As tests/image/memory_image_test.cpp: a template that reads a packed record's member by
// value, called with int arguments, which a non-template val(int) would take over.
#include <cstdint>

#include "unity_check.hpp"

namespace {

template <typename T>
T val(T v)
{
    return v;
}

struct __attribute__((packed)) map {
    char tag;
    int count;
    int64_t increment;
};

int scaled(int SCALE) { return 2 * SCALE; }

// abs of an int, which the using-directive of another file would make ambiguous with std::abs.
int abs(int v) { return v < 0 ? -v : v; }

const map m{'m', 7, 640};
UNITY_CHECK_RECORD(val(m.count) == 7 && val(m.increment) == 640 && val(3) == 3 && scaled(2) == 4 &&
                   abs(-5) == 5);

}  // namespace
