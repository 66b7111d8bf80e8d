// Number conversions in the C locale, independent of the program's and the
// thread's locale (see c_numbers.hpp).
#include "primitives/c_numbers.hpp"

#include <atomic>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <locale.h>

namespace qv {
namespace {

std::atomic<locale_t> c_loc{nullptr};

// The C locale as a locale object, made on first use and shared by every
// thread (glibc hands out its built-in one; a thread that loses the race to
// store its own frees it). Null only if it could not be made, and then the
// conversions fall back to the current locale.
locale_t c_locale()
{
    locale_t loc = c_loc.load(std::memory_order_acquire);
    if (loc) return loc;
    const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!made) return nullptr;
    if (c_loc.compare_exchange_strong(loc, made, std::memory_order_acq_rel)) return made;
    if (made != loc) freelocale(made);
    return loc;
}

}  // namespace

c_locale_scope::c_locale_scope() : saved_(nullptr)
{
    if (const locale_t c = c_locale()) saved_ = uselocale(c);
}

c_locale_scope::~c_locale_scope()
{
    if (saved_) uselocale(static_cast<locale_t>(saved_));
}

int c_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    const c_locale_scope c;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

double c_strtod(const char *s, char **end)
{
    if (const locale_t c = c_locale()) return strtod_l(s, end, c);
    return std::strtod(s, end);
}

float c_strtof(const char *s, char **end)
{
    if (const locale_t c = c_locale()) return strtof_l(s, end, c);
    return std::strtof(s, end);
}

}  // namespace qv
