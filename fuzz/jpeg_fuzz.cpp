// The JPEG reader over arbitrary files: open, read rows and columns (large
// pictures only a few far bands), the pending error, the information record.
// Pictures of up to 2^18 pixels are also read whole through the quick decoding
// steps and through the plain ones (the reference switch): the same samples, the
// same answers and the same pending error.
#include <cstdlib>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_fileinfo.h"
#include "qv_jpeg.h"

namespace {

// Every row of the picture, each row's answer and the pending error after them;
// empty when the file does not open.
std::vector<uint8_t> whole_picture(const char *path, bool plain)
{
    std::vector<uint8_t> got;
    if (plain) setenv("QV_CODEC_REFERENCE", "1", 1);
    qvimage img;
    void *h = nullptr;
    const int r = qvimage_jpegread(&img, &h, path, nullptr, 12);
    if (plain) unsetenv("QV_CODEC_REFERENCE");
    if (r < 0) return got;
    const int w = img.window.se.x, ht = img.window.se.y;
    if (img.ioset(&img, 0, 0x200 | static_cast<uint32_t>(img.data.pixtype), (1u << img.data.pixies) - 1) > 0) {
        std::vector<uint8_t> row(static_cast<size_t>(w) * static_cast<size_t>(img.facts.pixsize));
        for (int y = 0; y < ht; ++y) {
            const uint32_t n = img.ioread(&img, 0, row.data(), static_cast<uint32_t>(w), 0, y);
            got.push_back(static_cast<uint8_t>(n));
            got.insert(got.end(), row.begin(), row.end());
        }
    }
    const uint32_t e = img.aeiou(&img, 'e', 1, 0, nullptr);
    got.insert(got.end(), {1, static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e >> 24)});
    qvimage_jpegreaddone(&img, &h);
    return got;
}

}  // namespace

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
    if (pixels <= (int64_t{1} << 18) &&
        whole_picture(f.path.c_str(), false) != whole_picture(f.path.c_str(), true))
        std::abort();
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
