// Turns one of the library's reference-path switches (environment variables
// read once per call) on for a scope and puts back what was there: the tests
// run an operation both ways and compare.
#pragma once

#include <cstdlib>
#include <string>

namespace qvtest {

struct reference_on {
    const char *name;
    std::string old;
    bool had;
    // value: what the variable is set to (a switch that chooses among forms).
    explicit reference_on(const char *n, const char *value = "1") : name(n), had(std::getenv(n) != nullptr)
    {
        if (had) old = std::getenv(n);
        ::setenv(name, value, 1);
    }
    ~reference_on()
    {
        if (had) ::setenv(name, old.c_str(), 1);
        else ::unsetenv(name);
    }
    reference_on(const reference_on &) = delete;
    reference_on &operator=(const reference_on &) = delete;
};

}  // namespace qvtest
