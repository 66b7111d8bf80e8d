// Helpers of the file-reader fuzz targets: the input as a file in memory (an
// anonymous memory file reached through /proc/self/fd), read with the smallest
// file window, and bounded reads of a file image in every scan order the frame
// offers.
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

// The file window of every open: 2 bytes, so that reads cross window edges
// everywhere and no open allocates or clears a large window.
constexpr int buf_shift = 1;

struct memfile {
    int fd = -1;
    std::string path;
    memfile() : fd(static_cast<int>(::memfd_create("qv_fuzz", 0)))
    {
        if (fd < 0) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    memfile(const uint8_t *data, size_t size) : memfile() { put(data, size); }
    ~memfile() { ::close(fd); }
    // Makes the file hold exactly these bytes.
    void put(const uint8_t *data, size_t size) const
    {
        if (::ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
};

// Reads a bounded part of a file image: up to 8 rows of up to 256 pixels in
// row order (in order, then one again and one piece from an odd column), the
// same with wrapping (unless `wrap` is false), 3 columns of up to 32 pixels in column order, the frame
// order pass given (3-D images) and one component alone in row and column
// order. Checks that no read claims more pixels than asked. What the copy
// costs stays small whatever size the header declares.
template <typename Img, typename Read>
void read_some(Img *img, uint32_t extra_mode, Read read, uint32_t type_flags = 0x200, bool wrap = true)
{
    const int64_t w = int64_t{img->window.se.x} - img->window.nw.x;
    const int64_t h = int64_t{img->window.se.y} - img->window.nw.y;
    if (w <= 0 || h <= 0) return;
    const uint32_t n = static_cast<uint32_t>(w < 256 ? w : 256);
    const uint32_t hn = static_cast<uint32_t>(h < 32 ? h : 32);
    const uint32_t dtype = static_cast<uint32_t>(img->data.pixtype) | type_flags;
    const int pixies = img->data.pixies;
    const uint32_t all = pixies >= 32 ? 0xFFFFFFFFu : (1u << pixies) - 1;
    std::vector<uint8_t> buf(static_cast<size_t>(n > hn ? n : hn) * static_cast<size_t>(img->facts.pixsize));
    struct pass {
        uint32_t mode, mask;
    } passes[] = {{0, all}, {0x40, all}, {2, all}, {extra_mode, all}, {0, pixies > 1 ? 2u : all}, {2, pixies > 1 ? 1u : all}};
    for (const pass &p : passes) {
        if ((p.mode & 0x40) && !wrap) continue;
        if (img->ioset(img, p.mode, dtype, p.mask) <= 0) continue;
        const bool cols = (p.mode & 6) != 0;
        const int64_t lines = cols ? (w < 3 ? w : 3) : (h < 8 ? h : 8);
        for (int64_t i = 0; i <= lines; ++i) {
            uint32_t want = cols ? hn : n;
            int x = cols ? static_cast<int>(i) : 0, y = cols ? 0 : static_cast<int>(i);
            if (i == lines) {
                // Once more: an earlier line, from an odd column or row.
                if (lines < 2) break;
                x = cols ? static_cast<int>(lines / 2) : static_cast<int>(w > 3 ? 3 : 0);
                y = cols ? static_cast<int>(h > 1 ? 1 : 0) : static_cast<int>(lines / 2);
                want = cols ? (hn > 1 ? hn - 1 : 1) : (n > 3 ? n - 3 : 1);
            }
            if (read(img, buf.data(), want, x, y) > want) std::abort();
        }
        img->aeiou(img, 'e', 1, 0, nullptr);
    }
}

}  // namespace qv_fuzz
