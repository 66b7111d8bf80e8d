// The AVI reader over arbitrary files: open with and without a palette
// record, component order and compressed frames; read a few planes in every
// scan order (frame order too); fill the information record, whose frame
// count is the depth opened.
#include <cstdlib>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_avi.h"
#include "qv_fileinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    for (int opt = 0; opt < 8; ++opt) {
        qvimage3 img;
        qvimage pal;
        void *h = nullptr;
        const bool withpal = opt & 1;
        const int r = qvimage3_aviread(&img, withpal ? &pal : nullptr, &h, f.path.c_str(), nullptr, 12, 0, (opt >> 1) & 1,
                                       opt >> 2);
        if (r < 0) {
            if (h) std::abort();
            continue;
        }
        const int depth = img.window.se.z - img.window.nw.z;
        for (int z = 0; z < depth && z < 3; ++z) {
            qv_fuzz::read_some(&img, 4, [z](qvimage3 *im, void *buf, uint32_t n, int x, int y) {
                return im->ioread(im, 0, buf, n, x, y, z);
            });
        }
        // The last plane too: its frame offset comes last in the index.
        if (depth > 3) {
            qv_fuzz::read_some(&img, 0, [depth](qvimage3 *im, void *buf, uint32_t n, int x, int y) {
                return im->ioread(im, 0, buf, n, x, y, depth - 1);
            });
        }
        qvimfileinfo info{};
        if (qvimage_avireadinfo(h, &info) != 0) std::abort();
        // The record counts the frames the reader opened.
        if (info.fmt.avi.frames != depth || info.images != depth) std::abort();
        qvimage_aviinfodone(&info);
        qvimage3_avireaddone(&img, withpal ? &pal : nullptr, &h);
        if (h) std::abort();
    }
    qvimfileinfo info{};
    if (qvimage_aviinfo(&info, f.path.c_str(), nullptr, 0) == 0) qvimage_aviinfodone(&info);
    return 0;
}
