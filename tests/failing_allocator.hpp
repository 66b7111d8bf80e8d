// The library's allocation entries, able to fail from a chosen call on: the library calls
// them through the dynamic linker, so these take their place in the test program that
// includes this header (in one of its files only). Unarmed they do what the library's do.
#pragma once

#include <cstdlib>

#include "qv_export.h"

namespace qvtest {
inline long alloc_calls = 0;
inline long alloc_fail_from = -1;  // the first call that fails (counted from arming), -1 none
inline bool alloc_failing()
{
    if (alloc_fail_from < 0) return false;
    return alloc_calls++ >= alloc_fail_from;
}

// Allocations fail from the n-th on while in scope.
struct fail_allocations {
    explicit fail_allocations(long n)
    {
        alloc_calls = 0;
        alloc_fail_from = n;
    }
    ~fail_allocations() { alloc_fail_from = -1; }
    fail_allocations(const fail_allocations &) = delete;
    fail_allocations &operator=(const fail_allocations &) = delete;
};
}  // namespace qvtest

extern "C" {
QV_API void *qvmalloc(size_t size) { return size && !qvtest::alloc_failing() ? std::malloc(size) : nullptr; }
QV_API void *qvmallocz(size_t size) { return size && !qvtest::alloc_failing() ? std::calloc(1, size) : nullptr; }
QV_API void *qvrealloc(void *block, size_t size)
{
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return qvtest::alloc_failing() ? nullptr : std::realloc(block, size);
}
}
