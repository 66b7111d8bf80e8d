// Time-code decoding of arbitrary lines: width, rate, flags and samples come
// from the input; any content must give a status, never a read outside a line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_image.h"
#include "qv_measure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 11) return 0;
    const int width = 1 + (data[0] | (data[1] << 8)) % 2048;
    int64_t rate;
    std::memcpy(&rate, data + 2, 8);
    if (data[10] & 0x80) rate &= 0xFFFFF;  // plausible rates as often as arbitrary ones
    const uint32_t flags = data[10] & 3u;
    const bool wide = data[10] & 0x40;
    data += 11;
    size -= 11;
    const int height = static_cast<int>(size / width);
    if (height == 0 || height > 64) return 0;
    std::vector<uint16_t> px(size_t(width) * height);
    for (size_t i = 0; i < px.size(); ++i) px[i] = wide ? uint16_t(data[i] * 257) : data[i];
    std::vector<uint8_t> px8(px.begin(), px.end());
    qvimage img{};
    qvxy dims{width, height};
    if (qvimage_memory(&img, wide ? static_cast<void *>(px.data()) : static_cast<void *>(px8.data()), &dims, 0,
                       wide ? QVIM_UINT16 : QVIM_UINT8, wide ? 16 : 8, 1, 1, 0) != 0)
        std::abort();
    qvvitc v{};
    const int r = qvip8_smptevitcdecode(nullptr, &img, rate, flags, &v);
    if (r < -2 || r > height) std::abort();
    // Digits are nibbles: at most 15 + 10 * 3 (two-bit tens) or 15 + 10 * 7.
    if (r > 0 && (v.frames > 45 || v.seconds > 85 || v.minutes > 85 || v.hours > 45)) std::abort();
    return 0;
}
