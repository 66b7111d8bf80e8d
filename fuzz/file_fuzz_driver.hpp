// Helpers of the file-reader fuzz targets: the input as a file (an anonymous
// memory file reached through /proc/self/fd), and bounded reads of a file
// image in every scan order the frame offers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv_image.h"

namespace qv_fuzz {

struct memfile {
    int fd = -1;
    std::string path;
    memfile(const uint8_t *data, size_t size)
    {
        fd = static_cast<int>(::memfd_create("qv_fuzz", 0));
        if (fd < 0) std::abort();
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~memfile() { ::close(fd); }
};

// Reads up to 48 lines of up to 4096 pixels in row order, a few short columns in
// column order and one component alone; checks that no read claims more
// pixels than asked.
template <typename Img, typename Read>
void read_some(Img *img, uint32_t extra_mode, Read read)
{
    const int64_t w = int64_t{img->window.se.x} - img->window.nw.x;
    const int64_t h = int64_t{img->window.se.y} - img->window.nw.y;
    if (w <= 0 || h <= 0) return;
    const uint32_t n = static_cast<uint32_t>(w < 4096 ? w : 4096);
    // A column read may decode a whole stored row per pixel: keep columns short
    // enough that one pass stays near 2^20 decoded pixels whatever the width.
    int64_t col_cap = (int64_t{1} << 20) / w;
    col_cap = col_cap < 1 ? 1 : (col_cap > 4096 ? 4096 : col_cap);
    const uint32_t hn = static_cast<uint32_t>(h < col_cap ? h : col_cap);
    const uint32_t dtype = static_cast<uint32_t>(img->data.pixtype) | 0x200u;
    const int pixies = img->data.pixies;
    const uint32_t all = pixies >= 32 ? 0xFFFFFFFFu : (1u << pixies) - 1;
    std::vector<uint8_t> buf(static_cast<size_t>(n > hn ? n : hn) * static_cast<size_t>(img->facts.pixsize));
    struct pass {
        uint32_t mode, mask;
    } passes[] = {{0, all}, {0x40, all}, {2, all}, {extra_mode, all}, {0, pixies > 1 ? 2u : all}, {2, pixies > 1 ? 1u : all}};
    for (const pass &p : passes) {
        if (img->ioset(img, p.mode, dtype, p.mask) <= 0) continue;
        const int64_t lines = (p.mode & 6) ? (w < 8 ? w : 8) : (h < 48 ? h : 48);
        for (int64_t i = 0; i < lines; ++i) {
            const uint32_t want = (p.mode & 6) ? hn : n;
            const int x = (p.mode & 6) ? static_cast<int>(i) : 0, y = (p.mode & 6) ? 0 : static_cast<int>(i);
            if (read(img, buf.data(), want, x, y) > want) std::abort();
        }
    }
    img->aeiou(img, 'e', 1, 0, nullptr);
}

}  // namespace qv_fuzz
