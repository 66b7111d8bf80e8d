// The I/O buffer-size setting shared by the file front ends and the dumps.
#include <atomic>

#include "qv_io_setting.h"
#include "primitives/element_types.hpp"

namespace {
// Relaxed: callers serialise changes against running front ends; the atomic
// only keeps a racing read well defined.
std::atomic<int> iobufsize{0};
}  // namespace

QV_EXPORT int qvio8_setiobufsize(int n) { return iobufsize.exchange(n, std::memory_order_relaxed); }

QV_EXPORT int qvio8_getiobufsize(void) { return iobufsize.load(std::memory_order_relaxed); }
