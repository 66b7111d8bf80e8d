// The BMP reader over arbitrary files: open with each option, read in every
// scan order, fill the information record.
#include <cstdlib>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_bmp.h"
#include "qv_fileinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    // Bit 0 of opt asks for the palette record and bit 1 sets both flag arguments together, so opt
    // 2 opens without a palette and with both flags 1.
    for (int opt = 0; opt < 4; ++opt) {
        qvimage img, pal;
        void *h = nullptr;
        const int r = qvimage_bmpread(&img, (opt & 1) ? &pal : nullptr, &h, f.path.c_str(), nullptr, qv_fuzz::buf_shift, opt >> 1,
                                      opt >> 1, 0);
        // Refusing a malformed file is a normal outcome, but h must still be null, since the done
        // call is skipped here.
        if (r < 0) {
            if (h) std::abort();
            continue;
        }
        qv_fuzz::read_some(&img, 0, [](qvimage *im, void *buf, uint32_t n, int x, int y) {
            return im->ioread(im, 0, buf, n, x, y);
        });
        qvimfileinfo info{};
        // Needs the open handle, so it comes before the done call, which must null h.
        if (qvimage_bmpreadinfo(h, &info, 0) != 0) std::abort();
        qvimage_bmpreaddone(&img, (opt & 1) ? &pal : nullptr, &h);
        if (h) std::abort();
    }
    qvimfileinfo info{};
    // The status is ignored because arbitrary bytes may rightly be refused.
    qvimage_bmpinfo(&info, f.path.c_str(), nullptr, qv_fuzz::buf_shift, 0);
    return 0;
}
