// The ICO reader over arbitrary files: the first image's colour mask, read in
// every scan order, and the information record.
#include <cstdlib>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_bmp.h"
#include "qv_fileinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    for (int opt = 0; opt < 2; ++opt) {
        qvimage img, pal;
        void *h = nullptr;
        if (qvimage_bmpread(&img, opt ? &pal : nullptr, &h, f.path.c_str(), nullptr, qv_fuzz::buf_shift, opt, 0, 1) < 0) continue;
        qv_fuzz::read_some(&img, 0, [](qvimage *im, void *buf, uint32_t n, int x, int y) {
            return im->ioread(im, 0, buf, n, x, y);
        });
        qvimage_bmpreaddone(&img, opt ? &pal : nullptr, &h);
    }
    qvimfileinfo info{};
    qvimage_bmpinfo(&info, f.path.c_str(), nullptr, qv_fuzz::buf_shift, 1);
    return 0;
}
