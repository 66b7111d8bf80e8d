// Shared pieces of the neighbourhood operations: the largest value of an
// integer source and the frame flag words they pass.
#pragma once

#include <cstdint>

#include "qv_image.h"
#include "qv_neighbourhood.h"
#include "ops/frame.hpp"

namespace qv::spatial {

// max = 0xFFFFFFFF >> (32 - bits), bits the source's bits in use.
inline std::uint32_t source_max(const qvimage *src) { return frame::max_of_image(src); }

// Accepted type bit, up to four pixies one by one, border replicated.
constexpr std::uint32_t per_pixie_replicated(int pixtype)
{
    return static_cast<std::uint32_t>(pixtype) | QVIP8_PIXIES | QVIP8_REPLICATE;
}

}  // namespace qv::spatial
