// Turns the library's reference-path switches (environment variables that the
// library reads once per process) on and off between calls: each change sets the
// variable and has the library read its switches again (qvinternal_reread_switches),
// so that the next call takes the path asked for. The tests and fuzz targets run
// an operation both ways and compare. A test that sets a switch's variable without
// these helpers leaves the library on the path it had.
#pragma once

#include <cstdlib>
#include <string>

extern "C" void qvinternal_reread_switches(void);

namespace qvtest {

// Sets the variable `name` to `value` (null: unsets it) and has the library read
// its switches again.
inline void set_switch(const char *name, const char *value)
{
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
    qvinternal_reread_switches();
}
// On ("1") or off (unset).
inline void switch_to(const char *name, bool on) { set_switch(name, on ? "1" : nullptr); }

struct reference_on {
    const char *name;
    std::string old;
    bool had;
    // value: what the variable is set to (a switch that chooses among forms).
    explicit reference_on(const char *n, const char *value = "1") : name(n), had(std::getenv(n) != nullptr)
    {
        if (had) old = std::getenv(n);
        set_switch(name, value);
    }
    ~reference_on() { set_switch(name, had ? old.c_str() : nullptr); }
    reference_on(const reference_on &) = delete;
    reference_on &operator=(const reference_on &) = delete;
};

}  // namespace qvtest
