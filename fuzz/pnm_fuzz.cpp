// The PBM/PGM/PPM reader over arbitrary files: all frames and single frames,
// read in every scan order (frame order too), and the information record with
// its comments.
#include <cstdlib>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_fileinfo.h"
#include "qv_pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    for (int64_t frame : {int64_t{-1}, int64_t{0}, int64_t{1}}) {
        qvimage3 img;
        void *h = nullptr;
        if (qvimage3_pgmread(&img, &h, f.path.c_str(), nullptr, qv_fuzz::buf_shift, frame) < 0) {
            if (h) std::abort();
            continue;
        }
        qv_fuzz::read_some(&img, 4, [](qvimage3 *im, void *buf, uint32_t n, int x, int y) {
            const int z = (im->window.se.z - im->window.nw.z) > 1 ? 1 : 0;
            return im->ioread(im, 0, buf, n, x, y, z);
        });
        qvimfileinfo info{};
        const int r = qvimage_pgmreadinfo(h, &info, 0);
        if (r != 0 && r != -2) std::abort();
        qvimage_pgminfodone(&info);
        qvimage3_pgmreaddone(&img, &h);
    }
    return 0;
}
