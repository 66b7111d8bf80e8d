// The PCX header check over arbitrary files, and its information record.
#include <cstdlib>
#include <cstring>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_pcx.h"

// Opens the input as a file, requires a handle exactly when the status is not negative, then
// closes it and queries the same path separately.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    qvimage img, pal;
    std::memset(&img, 0, sizeof img);
    std::memset(&pal, 0, sizeof pal);
    void *h = nullptr;
    const int r = qvimage_pcxread(&img, &pal, &h, f.path.c_str(), nullptr, 12, 0);
    if ((r < 0) != (h == nullptr)) std::abort();
    // Also called after a failed read, with h still null.
    qvimage_pcxreaddone(&img, &pal, &h);
    if (h) std::abort();
    qvimfileinfo info{};
    if (qvimage_pcxinfo(&info, f.path.c_str(), nullptr, 0) == 0 && (info.width < 1 || info.height < 1)) std::abort();
    return 0;
}
