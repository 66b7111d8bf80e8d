// The allocation entries of failing_allocations.hpp, for the whole test program.
#include "failing_allocations.hpp"

#include <cstdlib>

#include "qv_memory.h"

namespace qvtest {

// Nonzero requests ask failing(), which counts them only while armed and refuses from index
// fail_from on: with 2, calls 0 and 1 succeed and later ones return null.
long alloc_calls = 0;
long fail_from = -1;

namespace {
bool failing()
{
    if (fail_from < 0) return false;
    return alloc_calls++ >= fail_from;
}
}  // namespace

}  // namespace qvtest

extern "C" {
// Size 0 gives null before failing() runs, so it uses up no count.
QV_API void *qvmalloc(size_t size) { return size && !qvtest::failing() ? std::malloc(size) : nullptr; }
QV_API void *qvmallocz(size_t size) { return size && !qvtest::failing() ? std::calloc(1, size) : nullptr; }
QV_API void *qvrealloc(void *block, size_t size)
{
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    // A refused resize leaves the old block allocated and still the caller's to free.
    return qvtest::failing() ? nullptr : std::realloc(block, size);
}
}
