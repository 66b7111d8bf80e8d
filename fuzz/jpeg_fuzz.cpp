// The JPEG reader over arbitrary files: open, read rows and columns (large
// pictures only a few far bands), the pending error, the information record.
#include <cstdlib>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_fileinfo.h"
#include "qv_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    qvimage img;
    void *h = nullptr;
    const int r = qvimage_jpegread(&img, &h, f.path.c_str(), nullptr, 12);
    if (r < 0) {
        if (h) std::abort();
        return 0;
    }
    // A band read costs its whole width: read every row of pictures of up to
    // 2^22 pixels. Of any picture, the last row, the first (a rewind), the
    // last again (the bands recorded on the way) and the middle one: the
    // bands passed cost only what the file's bytes ask for, so that far rows
    // of a large picture over a few bytes are cheap.
    const int64_t pixels = int64_t{img.window.se.x} * img.window.se.y;
    if (pixels <= (int64_t{1} << 22)) {
        qv_fuzz::read_some(&img, 0, [](qvimage *im, void *buf, uint32_t n, int x, int y) {
            return im->ioread(im, 0, buf, n, x, y);
        });
    }
    if (img.ioset(&img, 0, 0x201, (1u << img.data.pixies) - 1) > 0) {
        static uint8_t row[65536 * 3];
        const int last = img.window.se.y - 1;
        for (int y : {last, 0, last, last / 2}) img.ioread(&img, 0, row, 16, 0, y);
    }
    img.aeiou(&img, 'e', 1, 0, nullptr);
    qvimfileinfo info{};
    if (qvimage_jpegreadinfo(h, &info) == 0) qvimage_jpeginfodone(&info);
    qvimage_jpegreaddone(&img, &h);
    if (h) std::abort();
    return 0;
}
