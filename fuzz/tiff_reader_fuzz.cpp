// TIFF reader: arbitrary files, and valid files of every kind the writer makes
// with bytes of the input patched in, opened one page at a time, as planes and
// for information; rows read in row, column and wrap order and one component
// alone, reads bounded in size.
//
// Input: byte 0 even: the rest is the file. Byte 0 odd: bytes 1..6 choose a
// page (width, height, kind, compression, strip size, page count), then come
// (offset, xor) patches of 3 bytes, 16 of them at most; the rest are pixels.
// The other bits of byte 0 choose the page and the palette records.
//
// Oracle besides the sanitizers: opening a page to read it reserves nothing
// for its rows. It keeps no more than opening it for its description (the
// same directory, decoder and file window) and the values the description
// passes over (StripOffsets, the ColorMap and its converted palette), which lie
// in the file: a few bytes for each of the file's bytes. Opening for the
// description reserves nothing for the page's rows either (no codec state, whose
// predictive arithmetic row may be some 2^30 samples for a file of a few hundred
// bytes): it keeps those values and the handle.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_fileinfo.h"
#include "qv_image.h"
#include "qv_status.h"
#include "qv_tiff.h"

namespace {

// A 64-byte file window: small enough that directories, strips and rows
// cross window edges everywhere; the 2-byte window of the other targets makes
// some 270 reads of the file per input here.
constexpr int buf_shift = 6;

template <typename Img, typename Read>
void read_some(Img *img, uint32_t frame_mode, Read read)
{
    // Row wrapping is the frame's own (the other reader targets cover it).
    qv_fuzz::read_some(img, frame_mode, read, 0, false);
}

// Bytes the allocator holds for the library.
size_t held() { return __sanitizer_get_current_allocated_bytes(); }

// Bytes an open of page `page` for its description keeps; SIZE_MAX when it fails.
size_t description_cost(const std::string &path, int page)
{
    qvimage img;
    void *h = nullptr;
    const size_t before = held();
    const int r = qvimage_tiffread(&img, nullptr, &h, path.c_str(), nullptr, buf_shift, page, 1);
    const size_t after = held();
    qvimage_tiffreaddone(&img, nullptr, &h);
    return r == 0 ? (after > before ? after - before : 0) : SIZE_MAX;
}

// StripOffsets widened from 16 to 32 bits, the ColorMap and its palette: 4
// bytes for each byte of the file, and a little for the blocks.
constexpr size_t values_per_byte = 4;
constexpr size_t values_fixed = 4096;

// The handle, its file window and the directory's fixed records.
constexpr size_t handle_fixed = 32768;

void check_open_cost(size_t kept, size_t described, size_t filebytes)
{
    if (described == SIZE_MAX) return;
    if (described > values_per_byte * filebytes + values_fixed + handle_fixed) {
        std::fprintf(stderr, "tiff_reader_fuzz: a description of a %zu-byte file keeps %zu bytes\n", filebytes,
                     described);
        std::abort();
    }
    const size_t bound = described + values_per_byte * filebytes + values_fixed;
    if (kept > bound) {
        std::fprintf(stderr, "tiff_reader_fuzz: an open of a %zu-byte file keeps %zu bytes, its description %zu\n",
                     filebytes, kept, described);
        std::abort();
    }
}

// Opens one page (the first or the second, with or without a palette record)
// and, when `choice` says so, every page as planes; reads a bounded part of
// each and fills information records (of several pages when `choice` says so).
void read_file(const std::string &path, size_t filebytes, unsigned choice)
{
    const int page = choice & 1;
    qvimage img, pal;
    qvimage *pp = (choice & 2) ? &pal : nullptr;
    void *h = nullptr;
    const size_t described = description_cost(path, page);
    const size_t before = held();
    if (qvimage_tiffread(&img, pp, &h, path.c_str(), nullptr, buf_shift, page, 0) == 0) {
        const size_t after = held();
        check_open_cost(after > before ? after - before : 0, described, filebytes);
        read_some(&img, 0, [](qvimage *im, void *b, uint32_t c, int x, int y) { return im->ioread(im, 0, b, c, x, y); });
        qvimfileinfo info;
        std::memset(&info, 0, sizeof info);
        if (qvimage_tiffreadinfo(h, &info, page) != 0) std::abort();
        qvimage_tiffinfodone(&info);
        qvimage_tiffreaddone(&img, pp, &h);
    } else if (h) {
        std::abort();
    }
    qvimage3 img3;
    pp = (choice & 8) ? &pal : nullptr;
    if ((choice & 4) && qvimage3_tiffread(&img3, pp, &h, path.c_str(), nullptr, buf_shift, 0) == 0) {
        const int z = (choice & 32) ? img3.extent.se.z - 1 : 0;
        read_some(&img3, 4, [z](qvimage3 *im, void *b, uint32_t c, int x, int y) {
            return im->ioread(im, 0, b, c, x, y, z);
        });
        qvimage3_tiffreaddone(&img3, pp, &h);
    } else if (h) {
        std::abort();
    }
    if (choice & 16) {
        qvimfileinfo infos[4];
        std::memset(infos, 0, sizeof infos);
        const int n = qvimage_tiffinfoN(infos, 4, path.c_str(), nullptr, buf_shift, page);
        if (n > 4) std::abort();
        for (auto &i : infos) qvimage_tiffinfodone(&i);
    }
}

struct kind {
    int pixtype, bits, pixies, hint;
};
constexpr kind kinds[] = {
    {QVIM_UINT8, 1, 1, 1},   {QVIM_UINT8, 4, 1, 1},    {QVIM_UINT8, 8, 1, 1},   {QVIM_UINT16, 12, 1, 1},
    {QVIM_UINT16, 16, 1, 1}, {QVIM_UINT32, 32, 1, 1},  {QVIM_UINT8, 8, 3, 67},  {QVIM_UINT16, 16, 3, 67},
    {QVIM_UINT8, 8, 4, 68},  {QVIM_FLOAT, 0, 1, 1},    {QVIM_DOUBLE, 0, 1, 1},  {QVIM_UINT8, 8, 3, 19},
    {QVIM_UINT8, 8, 2, 0},   {QVIM_UINT8, 5, 3, 67},
};
constexpr int compressions[] = {1, 5, 517, 32773, 32885};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const qv_fuzz::memfile f;
    const int fd = f.fd;
    if (size < 1 || (data[0] & 1) == 0) {
        f.put(size ? data + 1 : data, size ? size - 1 : 0);
        read_file(f.path, size ? size - 1 : 0, size ? data[0] >> 1 : 0);
        return 0;
    }
    if (size < 8) return 0;
    const int w = 1 + data[1] % 24, h = 1 + data[2] % 24;
    const kind &k = kinds[data[3] % (sizeof kinds / sizeof kinds[0])];
    const int comp = compressions[data[4] % 5];
    const uint32_t stripsize = 64u * data[5];
    const int pages = 1 + data[6] % 2;
    const size_t npatch = data[7] % 17;
    size_t at = 8;
    const size_t es = qvimdatasize(static_cast<uint32_t>(k.pixtype));
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * k.pixies * es, 0);
    const size_t patches = at;
    at += 3 * npatch;
    for (size_t i = 0; at + i < size && i < px.size(); ++i) px[i] = data[at + i];
    if (k.pixtype == QVIM_FLOAT || k.pixtype == QVIM_DOUBLE) {
        // Finite reals.
        for (size_t i = 0; i < px.size(); i += es) px[i + es - 1] &= 0x3F;
    } else if (k.bits < 8 * static_cast<int>(es)) {
        for (size_t i = 0; i < px.size(); i += es) px[i + (es > 1 ? 1 : 0)] &= static_cast<uint8_t>((1u << (k.bits % 8 ? k.bits % 8 : 8)) - 1);
    }
    qvimage img;
    const qvxy dims{w, h};
    if (qvimage_memory(&img, px.data(), &dims, 0, k.pixtype, k.bits, k.pixies, k.hint, 0) != 0) return 0;
    qvimfileinfo params;
    std::memset(&params, 0, sizeof params);
    params.fmt.tiff.compression = comp;
    params.fmt.tiff.stripsize = stripsize;
    for (int p = 0; p < pages; ++p) {
        const int r = qvimage_tiffwrite(nullptr, &img, nullptr, f.path.c_str(), nullptr, 12, p, &params, 0, 0, 0);
        if (r != 0 && r != QV_EARG) std::abort();
        if (r != 0) return 0;
    }
    // Patch the file.
    std::vector<uint8_t> file;
    {
        uint8_t buf[4096];
        ssize_t n;
        off_t off = 0;
        while ((n = ::pread(fd, buf, sizeof buf, off)) > 0) {
            file.insert(file.end(), buf, buf + n);
            off += n;
        }
    }
    if (file.empty()) std::abort();
    for (size_t i = 0; i < npatch && patches + 3 * i + 2 < size; ++i) {
        const size_t o = (size_t{data[patches + 3 * i]} << 8 | data[patches + 3 * i + 1]) % file.size();
        file[o] ^= data[patches + 3 * i + 2];
    }
    f.put(file.data(), file.size());
    read_file(f.path, file.size(), data[0] >> 1);
    return 0;
}
