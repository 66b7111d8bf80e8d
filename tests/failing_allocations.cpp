// The allocation entries of failing_allocations.hpp, for the whole test program that
// compiles this file in (tests/CMakeLists.txt lists them).
#include "tests/failing_allocations.hpp"

#include <cstdlib>

#include "qv_memory.h"

namespace qv_test {

long alloc_calls = 0;
long fail_from = -1;
bool fail_just_one = false;

namespace {
bool failing()
{
    if (fail_from < 0) return false;
    const long request = alloc_calls++;
    return fail_just_one ? request == fail_from : request >= fail_from;
}
}  // namespace

}  // namespace qv_test

extern "C" {
QV_API void *qvmalloc(size_t size) { return size && !qv_test::failing() ? std::malloc(size) : nullptr; }
QV_API void *qvmallocz(size_t size) { return size && !qv_test::failing() ? std::calloc(1, size) : nullptr; }
QV_API void *qvrealloc(void *block, size_t size)
{
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return qv_test::failing() ? nullptr : std::realloc(block, size);
}
}
