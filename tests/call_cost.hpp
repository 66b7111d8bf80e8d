// What one call costs the test process: its processor time and how far the
// process's peak resident memory rose above what was resident before it. The
// peak is reset before the call where the system lets a process do so
// (writing 5 to /proc/self/clear_refs); otherwise the rise is measured from
// the peak so far, which can only understate it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace callcost {

// A field of /proc/self/status in KiB (VmRSS:, VmHWM:), 0 when unknown.
inline long status_kib(const char *key)
{
    long v = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(key);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, n) == 0) v = std::atol(line + n);
        std::fclose(f);
    }
    return v;
}

struct cost {
    double cpu_seconds = 0;
    long peak_rise_kib = 0;
};

template <typename F>
cost of(F &&call)
{
    bool reset = false;
    if (FILE *c = std::fopen("/proc/self/clear_refs", "w")) {
        reset = std::fputs("5", c) >= 0;
        reset = std::fclose(c) == 0 && reset;
    }
    const long base = reset ? status_kib("VmRSS:") : status_kib("VmHWM:");
    const std::clock_t start = std::clock();
    call();
    cost c;
    c.cpu_seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    c.peak_rise_kib = status_kib("VmHWM:") - base;
    return c;
}

// Whether the bounds on cost hold in this build: optimised and without the
// address sanitizer, whose allocator and checks cost time and memory of
// their own.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool bounded = true;
#else
constexpr bool bounded = false;
#endif

}  // namespace callcost
