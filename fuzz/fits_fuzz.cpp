// The FITS reader over arbitrary files, strict and lenient: open, read in
// every scan order (a run of two components too), the information record.
#include <cstdlib>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_fileinfo.h"
#include "qv_fits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    for (int lenient = 0; lenient < 2; ++lenient) {
        qvimage img;
        void *h = nullptr;
        const int r = qvimage_fitsread(&img, nullptr, &h, f.path.c_str(), nullptr, 12, lenient);
        if (r < 0) {
            if (h) std::abort();
            continue;
        }
        qv_fuzz::read_some(&img, 0, [](qvimage *im, void *buf, uint32_t n, int x, int y) {
            return im->ioread(im, 0, buf, n, x, y);
        });
        if (img.data.pixies >= 3 && img.ioset(&img, 0, static_cast<uint32_t>(img.data.pixtype) | 0x200u, 6) > 0) {
            static uint8_t buf[2 * 8 * 64];
            img.ioread(&img, 0, buf, 64, 0, 0);
        }
        qvimfileinfo info{};
        if (qvimage_fitsreadinfo(h, &info) == 0) qvimage_fitsinfodone(&info);
        qvimage_fitsreaddone(&img, nullptr, &h);
        if (h) std::abort();
    }
    qvimfileinfo info{};
    if (qvimage_fitsinfo(&info, f.path.c_str(), nullptr, 0) == 0) qvimage_fitsinfodone(&info);
    return 0;
}
