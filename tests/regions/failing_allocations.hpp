// The library's allocation entries, able to fail from a chosen call on: the library calls
// them through the dynamic linker, so the ones defined in failing_allocations.cpp take the
// place of its own in this test program. Unarmed they do exactly what the library's do.
#pragma once

namespace qvtest {

extern long alloc_calls;
extern long fail_from;  // the first call that fails (counted from arming), -1 none

// Allocations fail from the n-th on while in scope.
struct fail_allocations {
    explicit fail_allocations(long n)
    {
        alloc_calls = 0;
        fail_from = n;
    }
    ~fail_allocations() { fail_from = -1; }
    fail_allocations(const fail_allocations &) = delete;
    fail_allocations &operator=(const fail_allocations &) = delete;
};

// Allocations as usual while in scope (the test's own set-up).
struct unarmed {
    long saved = fail_from;
    unarmed() { fail_from = -1; }
    ~unarmed() { fail_from = saved; }
    unarmed(const unarmed &) = delete;
    unarmed &operator=(const unarmed &) = delete;
};

}  // namespace qvtest
