// Pixels stored but for their last bytes: where 32 bytes hold whole pixels and
// the processor has AVX2, 32 bytes a step, the pad bytes masked; otherwise, and
// for the last pixels, pixel by pixel (the path every processor takes for
// pixels of 3, 6 or 12 bytes and for the end of a row).
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "primitives/pad_merge.hpp"

namespace qv {
namespace {

#if defined(__x86_64__)
const bool pads_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

__attribute__((target("avx2"))) void merge_avx2(unsigned char *d, const unsigned char *s, u64 blocks,
                                                 const unsigned char *mask)
{
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mask));
    for (u64 i = 0; i < blocks; ++i) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 32 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + 32 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 32 * i), _mm256_blendv_epi8(b, a, m));
    }
}
#endif

}  // namespace

void put_leading(unsigned char *dst, const unsigned char *src, u64 n, i64 size, i64 kept)
{
    const size_t put = static_cast<size_t>(size - kept);
    u64 i = 0;
#if defined(__x86_64__)
    if (pads_avx2 && size > 0 && 32 % size == 0 && put > 0 && n * static_cast<u64>(size) >= 32) {
        // 32 bytes hold whole pixels (the size a power of two): one mask of
        // the bytes to store serves every step.
        alignas(32) unsigned char mask[32];
        for (i64 b = 0; b < 32; ++b) mask[b] = (b & (size - 1)) < static_cast<i64>(put) ? 0xFF : 0;
        const u64 blocks = n * static_cast<u64>(size) / 32;
        merge_avx2(dst, src, blocks, mask);
        i = blocks * 32 / static_cast<u64>(size);
    }
#endif
    for (; i < n; ++i) std::memcpy(dst + i * static_cast<u64>(size), src + i * static_cast<u64>(size), put);
}

}  // namespace qv
