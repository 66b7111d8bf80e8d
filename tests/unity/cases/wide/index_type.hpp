// A header whose index type follows a macro set before it is read.
#pragma once

#include <cstdint>

#ifdef UNITY_CHECK_WIDE_INDEX
using index_type = int64_t;
#else
using index_type = int32_t;
#endif
