#pragma once
// Real parameters that the spatial operations carry in single precision: a
// value beyond the float range would turn into an infinity on the way.
#include <cmath>
#include <limits>

#include "primitives/finite_values.hpp"

namespace qv::spatial {

// True when every argument is finite and no larger in magnitude than the
// largest float (compared in double, so the test itself converts nothing).
template <typename... R>
inline bool in_float_range(R... v)
{
    constexpr double fmax = std::numeric_limits<float>::max();
    return all_finite(v...) && ((std::fabs(static_cast<double>(v)) <= fmax) && ...);
}

}  // namespace qv::spatial
