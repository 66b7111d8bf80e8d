// Placeholder kernels: they stand in a kernel table for an element type that
// an operation does not serve. Callers recognise them by address; each also
// behaves as "nothing to do" or "nothing found" when it is called.
#include "qv_point_kernels.h"

QV_API void npfpix0_nop(void *, uint64_t, int32_t, int32_t, const void *) {}

// The find kernels answer n when nothing is found; the answer is 32 bits wide.
QV_API int32_t npfpix0_findnop(const void *, int64_t, uint64_t n, uint32_t, const uint8_t *)
{
    return static_cast<int32_t>(static_cast<uint32_t>(n));
}

QV_API int32_t npfpix0_find2nop(const void *, int64_t, uint64_t, uint32_t, int32_t *, const uint8_t *) { return 0; }

QV_API int32_t npfpix0_find3nop(const void *, int64_t, uint64_t, uint32_t, uint32_t, uint32_t, int32_t *,
                                const uint8_t *)
{
    return 0;
}

QV_API void npfpix0_i1nn_thresh(void *, uint64_t, int64_t, const int32_t *) {}

QV_API void npfpix0_i2nn_thresh(const void *, void *, uint64_t, int64_t, int64_t, const int32_t *) {}
