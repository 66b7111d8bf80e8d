// The library's allocation entries as this test program has them (failing_allocations.cpp):
// each able to fail from a chosen request on. The library calls them through the dynamic
// linker, so these take the place of its own; unarmed they do exactly what its own do.
#pragma once

namespace qv_test {

extern long alloc_calls;  // requests since arming
extern long fail_from;    // the first request that fails (counted from arming), -1 none
extern bool fail_just_one;  // only request fail_from fails, the later ones are served

// Allocations fail from the n-th request on (or only the n-th) while in scope.
struct fail_allocations {
    explicit fail_allocations(long n, bool just_one = false)
    {
        alloc_calls = 0;
        fail_from = n;
        fail_just_one = just_one;
    }
    ~fail_allocations()
    {
        fail_from = -1;
        fail_just_one = false;
    }
    fail_allocations(const fail_allocations &) = delete;
    fail_allocations &operator=(const fail_allocations &) = delete;
};

// Allocations as usual while in scope (a test's own set-up inside an armed scope).
struct unarmed {
    long saved = fail_from;
    unarmed() { fail_from = -1; }
    ~unarmed() { fail_from = saved; }
    unarmed(const unarmed &) = delete;
    unarmed &operator=(const unarmed &) = delete;
};

}  // namespace qv_test

using qv_test::alloc_calls;
using qv_test::fail_allocations;
using qv_test::fail_from;
using qv_test::unarmed;
