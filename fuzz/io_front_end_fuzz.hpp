// Helpers of the front-end fuzz targets: one reader of the single-call front
// ends run over the input (a memory file) into small grey and colour
// destinations, with and without a palette image, by both resizing modes;
// every path must close what it opened.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_io.h"
#include "qv_views.h"

namespace qv_fuzz {

inline int open_fds()
{
    DIR *d = ::opendir("/proc/self/fd");
    if (!d) std::abort();
    int n = 0;
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n;
}

enum class reader { tiff, bmp, ico, pgm, jpeg, fits, avi };

inline int read_into(reader r, qvimage *img, qvimage *pal, const char *path, int mode)
{
    switch (r) {
    case reader::tiff: return qvio8_tifread(nullptr, img, pal, path, 0, nullptr, mode);
    case reader::bmp: return qvio8_bmpread(nullptr, img, pal, path, nullptr, mode);
    case reader::ico: return qvio8_bmpread(nullptr, img, pal, path, nullptr, mode | INT32_MIN);
    case reader::pgm: return qvio8_pgmread(nullptr, img, path, 0, nullptr, mode);
    case reader::jpeg: return qvio8_jpegread(nullptr, img, nullptr, path, nullptr, mode);
    case reader::fits: return qvio8_fitsread(nullptr, img, nullptr, path, nullptr, nullptr, nullptr, mode);
    case reader::avi: return qvio8_aviread(nullptr, img, pal, path, 0, nullptr, mode);
    }
    return 0;
}

inline int read_seq(reader r, qvimage3 *img, qvimage *pal, const char *path)
{
    switch (r) {
    case reader::tiff: return qvio8_tifreadseq(nullptr, img, pal, path, 0, nullptr, 'n');
    case reader::pgm: return qvio8_pgmreadseq(nullptr, img, path, 0, nullptr, 'n');
    case reader::avi: return qvio8_avireadseq(nullptr, img, pal, path, 0, nullptr, 'n');
    default: return 0;
    }
}

// A whole-image read decodes every row the file declares (a sequential
// decoder cannot skip to the rows a small destination samples), so files
// declaring more pixels than this are left to the drivers' own targets,
// which read bounded parts. Files that identification refuses declare no
// size we can trust (a reader may still open them leniently: a P4 header of
// 1566666666 x 6 over a few bytes), so they are left to those targets too.
constexpr int64_t max_pixels = int64_t{1} << 20;

// Identification, which only tells the declared size here, and every read but the first
// run through a 64-byte window, which still cuts headers and rows at many places: a 2-byte
// window makes every pass some thousands of reads of the file. The first read runs through
// the smallest window, so that it crosses window edges everywhere (the io_fileinfo target
// does the same for identification).
constexpr int later_shift = 6;

inline bool small_enough(const char *path)
{
    qvio8_setiobufsize(later_shift);
    qvimfileinfo info;
    const int r = qvio8_fileinfo(path, &info, 0, 0);
    qvio8_setiobufsize(buf_shift);
    // Three 32-bit factors: the product needs more than 64 bits.
    const __int128 n = static_cast<__int128>(int64_t{info.width} * info.height) * (info.images > 1 ? info.images : 1);
    qvio8_fileinfodone(&info);
    return r >= 0 && info.width >= 0 && info.height >= 0 && n <= max_pixels;
}

inline void run_reader(reader r, const uint8_t *data, size_t size)
{
    memfile f(data, size);
    const int fds = open_fds();
    if (!small_enough(f.path.c_str())) return;
    std::vector<uint8_t> grey(33 * 17), colour(33 * 17 * 3), palette(256 * 3), planes(33 * 17 * 2);
    alignas(8) qvimage g, c, p;
    alignas(8) qvimage3 s;
    const qvxy dims{33, 17}, pdims{256, 1};
    const qvxyz sdims{33, 17, 2};
    qvimage_memory(&g, grey.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0);
    qvimage_memory(&c, colour.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0);
    qvimage_memory(&p, palette.data(), &pdims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0);
    qvimage3_memory(&s, planes.data(), &sdims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0);
    const int a = read_into(r, &g, nullptr, f.path.c_str(), 0);
    if (a > 0) std::abort();  // no palette image, no palette delivered
    qvio8_setiobufsize(later_shift);
    read_into(r, &g, &p, f.path.c_str(), 'n');
    read_into(r, &c, nullptr, f.path.c_str(), 0x100);
    read_seq(r, &s, nullptr, f.path.c_str());
    if (open_fds() != fds) std::abort();
}

}  // namespace qv_fuzz
