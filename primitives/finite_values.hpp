#pragma once
// Checks on real parameters taken from callers: a value that is not a finite number
// (NaN, plus or minus infinity) is refused before anything is computed or written.
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace qv {

// True when every argument is a finite number.
template <typename... R>
inline bool all_finite(R... v)
{
    return (std::isfinite(static_cast<double>(v)) && ...);
}

// True when the n values from p on are all finite numbers.
template <typename R>
inline bool all_finite_n(const R *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(static_cast<double>(p[i]))) return false;
    return true;
}

// True when every argument is finite and, converted to float, stays finite: a
// parameter handed to a float kernel as a float.
template <typename... R>
inline bool all_float_finite(R... v)
{
    return ((std::isfinite(static_cast<double>(v)) && std::fabs(static_cast<double>(v)) <= FLT_MAX) && ...);
}

// Real parameters handed to a kernel: finite numbers, and, where the kernel
// takes them as floats (as_float), finite as floats too.
template <typename... R>
inline bool kernel_reals(bool as_float, R... v)
{
    return as_float ? all_float_finite(v...) : all_finite(v...);
}

}  // namespace qv
