// Numbers in files, written and read exactly as the C locale does whatever
// locale the program (setlocale) or the calling thread (uselocale) has chosen:
// under a decimal-comma locale the C library would write "1,5" and stop
// reading "1.5" at the point, making files that other programs, and this
// library, refuse. Integers need none of this (no conversion used here groups
// digits).
#pragma once

#include <cstddef>

namespace qv {

// snprintf as in the C locale.
int c_snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// strtod as in the C locale.
double c_strtod(const char *s, char **end);

// strtof as in the C locale: the float nearest to the decimal string, in one
// rounding (a strtod result converted to float would be rounded twice).
float c_strtof(const char *s, char **end);

// Holds the calling thread in the C locale for its scope, for conversions that
// only the C library's stream functions make (fscanf of a number); the
// thread's own locale, or the program's, is back when the scope ends. Keep the
// scope to the conversion: no caller's callback should run inside it.
class c_locale_scope {
public:
    c_locale_scope();
    ~c_locale_scope();
    c_locale_scope(const c_locale_scope &) = delete;
    c_locale_scope &operator=(const c_locale_scope &) = delete;

private:
    void *saved_;  // the thread's locale before (a locale_t), null when it was not changed
};

}  // namespace qv
