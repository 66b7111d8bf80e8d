// The JPEG reader over arbitrary files: open, read rows and columns (large
// pictures only a few far bands), the pending error, the information record.
// Pictures of up to 2^18 pixels are also read whole through the quick decoding
// steps and through the plain ones (the reference switch): the same samples, the
// same answers and the same pending error. When such a picture reads with no
// error (and also the file without the stuffed 0xFF that may end its scan's
// data), bytes put before the marker that ends the scan, or before the first
// restart marker, give the same rows and the error the bound of padding asks
// for: fewer than 8 bits left are padding, and at the scan's end exactly 8
// 1-bits (one whole stuffed 0xFF after a byte boundary); anything more is
// QV_EDATA. So two stuffed 0xFF bytes, or one data byte holding a 0 (0xFE,
// 0x7F), before the scan's end are QV_EDATA, and so is one stuffed 0xFF before
// a restart marker. Where flipping the data's last bit changes the picture,
// the data end on a byte boundary and one stuffed 0xFF put there reads as the
// file does, with no error.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_fileinfo.h"
#include "qv_jpeg.h"
#include "qv_status.h"
#include "tests/reference_switch.hpp"

namespace {

// Every row of the picture, each row's answer and the pending error after them;
// empty when the file does not open.
std::vector<uint8_t> whole_picture(const char *path, bool plain)
{
    std::vector<uint8_t> got;
    if (plain) qvtest::set_switch("QV_CODEC_REFERENCE", "1");
    qvimage img;
    void *h = nullptr;
    const int r = qvimage_jpegread(&img, &h, path, nullptr, 12);
    if (plain) qvtest::set_switch("QV_CODEC_REFERENCE", nullptr);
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

using bytes = std::vector<uint8_t>;

bytes whole_picture_of(const bytes &f)
{
    const qv_fuzz::memfile m(f.data(), f.size());
    return whole_picture(m.path.c_str(), false);
}

// whole_picture's answer with the pending error e instead of its own.
bytes with_error(bytes got, uint32_t e)
{
    const size_t n = got.size();
    got[n - 3] = static_cast<uint8_t>(e);
    got[n - 2] = static_cast<uint8_t>(e >> 8);
    got[n - 1] = static_cast<uint8_t>(e >> 24);
    return got;
}

bool error_free(const bytes &got)
{
    return got.size() >= 4 && got[got.size() - 3] == 0 && got[got.size() - 2] == 0 && got[got.size() - 1] == 0;
}

// Where a file's scan data end: the offset of the marker that ends the scan
// (the first 0xFF of its fill bytes) and of the first restart marker, which
// ends the first interval when the restart interval in force at SOS is
// shorter than the picture; 0 when the data do not have the layout the
// picture's MCU count and interval ask for (any other marker in them, too
// many or too few restart markers, no end).
struct scan_ends {
    size_t end = 0;
    size_t first_restart = 0;
};
scan_ends find_scan_ends(const bytes &d, uint64_t mcus)
{
    const size_t n = d.size();
    size_t i = 2;
    uint64_t interval = 0;
    for (;;) {
        if (i + 1 >= n || d[i] != 0xFF) return {};
        while (i + 1 < n && d[i + 1] == 0xFF) ++i;
        if (i + 3 >= n) return {};
        const int m = d[i + 1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            i += 2;
            continue;
        }
        if (m == 0xDD) {
            if (d[i + 2] != 0 || d[i + 3] != 4 || i + 5 >= n) return {};
            interval = uint64_t{d[i + 4]} << 8 | d[i + 5];
        }
        i += 2 + (size_t{d[i + 2]} << 8 | d[i + 3]);
        if (m == 0xDA) break;
    }
    const uint64_t restarts = interval ? (mcus - 1) / interval : 0;
    uint64_t met = 0;
    size_t since = i;  // where the data after SOS or the last restart marker start
    scan_ends e;
    while (i < n) {
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && d[j] == 0xFF) ++j;
        if (j == n) return {};
        if (d[j] == 0x00) {
            i = j + 1;
            continue;
        }
        if (d[j] >= 0xD0 && d[j] <= 0xD7 && met < restarts) {
            if (met++ == 0) e.first_restart = i;
            i = since = j + 1;
            continue;
        }
        // The scan's end: after every restart marker, and some data since.
        if (met != restarts || i == since) return {};
        e.end = i;
        return e;
    }
    return {};
}

bytes inserted(bytes f, size_t at, std::initializer_list<uint8_t> what)
{
    f.insert(f.begin() + static_cast<long>(at), what);
    return f;
}

// The file with the lowest bit of the data byte before offset at flipped
// (stuffing mended).
bytes last_bit_flipped(bytes f, size_t at)
{
    if (at >= 2 && f[at - 2] == 0xFF && f[at - 1] == 0x00) {
        f[at - 2] = 0xFE;
        f.erase(f.begin() + static_cast<long>(at - 1));
    } else if (f[at - 1] == 0xFE) {
        f[at - 1] = 0xFF;
        f.insert(f.begin() + static_cast<long>(at), 0x00);
    } else {
        f[at - 1] ^= 1;
    }
    return f;
}

// The bound of padding on a file read with no error (got: its answer).
void check_padding(const bytes &f, const bytes &got, uint64_t mcus)
{
    const scan_ends e = find_scan_ends(f, mcus);
    if (!e.end) return;
    const bytes corrupt = with_error(got, static_cast<uint32_t>(QV_EDATA));
    if (whole_picture_of(inserted(f, e.end, {0xFF, 0x00, 0xFF, 0x00})) != corrupt) std::abort();
    if (whole_picture_of(inserted(f, e.end, {0xFE})) != corrupt) std::abort();
    if (whole_picture_of(inserted(f, e.end, {0x7F})) != corrupt) std::abort();
    if (e.first_restart && whole_picture_of(inserted(f, e.first_restart, {0xFF, 0x00})) != corrupt) std::abort();
    // A data bit (not padding, which is fewer than 8 bits here: data ending
    // with a stuffed 0xFF may hold a whole byte of it, and are skipped): the
    // data end on a byte boundary.
    if (f[e.end - 2] == 0xFF && f[e.end - 1] == 0x00) return;
    if (whole_picture_of(last_bit_flipped(f, e.end)) != got &&
        whole_picture_of(inserted(f, e.end, {0xFF, 0x00})) != got)
        std::abort();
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
        if (pixels <= (int64_t{1} << 16)) {
            const uint64_t mcus = uint64_t((img.window.se.x + 7) / 8) * uint64_t((img.window.se.y + 7) / 8);
            const bytes file(data, data + size);
            if (error_free(got)) check_padding(file, got, mcus);
            // Without the stuffed 0xFF ending the scan's data (a whole padding
            // byte, or the last data byte), whatever the file's answer: read
            // again and checked likewise.
            const scan_ends e = find_scan_ends(file, mcus);
            if (e.end && file[e.end - 2] == 0xFF && file[e.end - 1] == 0x00) {
                bytes g = file;
                g.erase(g.begin() + static_cast<long>(e.end - 2), g.begin() + static_cast<long>(e.end));
                const bytes got_g = whole_picture_of(g);
                if (error_free(got_g)) check_padding(g, got_g, mcus);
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
