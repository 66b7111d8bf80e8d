// The JPEG reader over arbitrary files: open, read rows and columns (large
// pictures only a few far bands), the pending error, the information record.
// Pictures of up to 2^18 pixels are also read whole through the quick decoding
// steps and through the plain ones (the reference switch): the same samples, the
// same answers and the same pending error. When such a picture reads with no
// error and the data of a restart interval or of the scan end with a stuffed
// 0xFF byte (0xFF 0x00, all 1-bits), one more stuffed 0xFF put there is padding
// too: that file reads the same, with no error.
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

// The file with one more stuffed 0xFF (0xFF 0x00) after each one that ends
// the data of a restart interval or of the scan (directly before the marker
// that follows, its fill bytes included); empty when there is none, or no scan.
std::vector<uint8_t> one_more_fill_byte(const uint8_t *d, size_t n)
{
    // The segments up to the first SOS, then its data.
    size_t i = 2;
    for (;;) {
        if (i + 1 >= n || d[i] != 0xFF) return {};
        while (i + 1 < n && d[i + 1] == 0xFF) ++i;
        if (i + 3 >= n) return {};
        const int m = d[i + 1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            i += 2;
            continue;
        }
        i += 2 + (size_t{d[i + 2]} << 8 | d[i + 3]);
        if (m == 0xDA) break;
    }
    std::vector<uint8_t> out(d, d + (i < n ? i : n));
    bool put = false;
    size_t stuffed_end = 0;  // just past the last stuffed 0xFF met
    while (i < n) {
        if (d[i] != 0xFF) {
            out.push_back(d[i++]);
            continue;
        }
        size_t j = i;
        while (j < n && d[j] == 0xFF) ++j;
        if (j == n) break;
        if (d[j] == 0x00) {
            out.insert(out.end(), d + i, d + j + 1);
            i = j + 1;
            stuffed_end = i;
            continue;
        }
        if (stuffed_end == i) {
            out.insert(out.end(), {0xFF, 0x00});
            put = true;
        }
        out.insert(out.end(), d + i, d + j + 1);
        i = j + 1;
        if (d[j] < 0xD0 || d[j] > 0xD7) break;  // the scan's end
    }
    if (!put) return {};
    out.insert(out.end(), d + i, d + n);
    return out;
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
    if (pixels <= (int64_t{1} << 18)) {
        const std::vector<uint8_t> got = whole_picture(f.path.c_str(), false);
        if (got != whole_picture(f.path.c_str(), true)) std::abort();
        const bool clean = got.size() >= 4 && got[got.size() - 3] == 0 && got[got.size() - 2] == 0 &&
                           got[got.size() - 1] == 0;
        if (clean) {
            const std::vector<uint8_t> more = one_more_fill_byte(data, size);
            if (!more.empty()) {
                const qv_fuzz::memfile g(more.data(), more.size());
                if (whole_picture(g.path.c_str(), false) != got) std::abort();
            }
        }
    }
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
