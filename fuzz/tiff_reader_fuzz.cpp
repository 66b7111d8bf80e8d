// TIFF reader: arbitrary files, and valid files of every kind the writer makes
// with bytes of the input patched in, opened one page at a time, as planes and
// for information; rows read in row, column and wrap order and one component
// alone, reads bounded in size.
//
// Input: byte 0 even: the rest is the file. Byte 0 odd: bytes 1..6 choose a
// page (width, height, kind, compression, strip size, page count), then come
// (offset, xor) patches of 3 bytes, 16 of them at most; the rest are pixels.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_fileinfo.h"
#include "qv_image.h"
#include "qv_status.h"
#include "qv_tiff.h"

namespace {

struct memfile {
    int fd;
    std::string path;
    explicit memfile(int f) : fd(f), path("/proc/self/fd/" + std::to_string(f)) {}
    ~memfile() { ::close(fd); }
};

void put(int fd, const uint8_t *data, size_t size)
{
    if (::ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
}

template <typename Img, typename Read>
void read_some(Img *img, uint32_t frame_mode, Read read)
{
    const int64_t w = int64_t{img->window.se.x} - img->window.nw.x;
    const int64_t h = int64_t{img->window.se.y} - img->window.nw.y;
    if (w <= 0 || h <= 0) return;
    // Rows of more than 1 MiB are not read: the fuzzer's memory is bounded.
    if (w * img->facts.pixsize > (1 << 20)) return;
    const uint32_t n = static_cast<uint32_t>(w), hn = static_cast<uint32_t>(h < 4096 ? h : 4096);
    const uint32_t dtype = static_cast<uint32_t>(img->data.pixtype);
    const int pixies = img->data.pixies;
    const uint32_t all = (1u << pixies) - 1;
    std::vector<uint8_t> buf(static_cast<size_t>(n > hn ? n : hn) * static_cast<size_t>(img->facts.pixsize) + 16);
    struct pass {
        uint32_t mode, mask;
    } passes[] = {{0, all}, {0x40, all}, {2, all}, {frame_mode, all}, {0, pixies > 1 ? 2u : all}};
    for (const pass &p : passes) {
        if (img->ioset(img, p.mode, dtype, p.mask) <= 0) continue;
        const int64_t lines = (p.mode & 6) ? (w < 2 ? w : 2) : (h < 16 ? h : 16);
        for (int64_t i = 0; i < lines; ++i) {
            const uint32_t want = (p.mode & 6) ? (hn < 32 ? hn : 32) : n;
            const int x = (p.mode & 6) ? static_cast<int>(i) : 0;
            // In order, but for one row read again after the last.
            const int y = (p.mode & 6) ? 0 : static_cast<int>(i + 1 == lines ? lines / 2 : i);
            if (read(img, buf.data(), want, x, y) > want) std::abort();
        }
        img->aeiou(img, 'e', 1, 0, nullptr);
    }
}

void read_file(const std::string &path)
{
    for (int page = 0; page < 2; ++page) {
        qvimage img, pal;
        void *h = nullptr;
        for (qvimage *pp : {static_cast<qvimage *>(nullptr), &pal}) {
            if (qvimage_tiffread(&img, pp, &h, path.c_str(), nullptr, 12, page, 0) != 0) {
                if (h) std::abort();
                break;
            }
            read_some(&img, 0, [](qvimage *im, void *b, uint32_t c, int x, int y) {
                return im->ioread(im, 0, b, c, x, y);
            });
            qvimfileinfo info;
            std::memset(&info, 0, sizeof info);
            if (qvimage_tiffreadinfo(h, &info, page) != 0) std::abort();
            qvimage_tiffinfodone(&info);
            qvimage_tiffreaddone(&img, pp, &h);
        }
    }
    qvimage3 img3;
    void *h = nullptr;
    if (qvimage3_tiffread(&img3, nullptr, &h, path.c_str(), nullptr, 12, 0) == 0) {
        for (int z : {0, img3.extent.se.z - 1}) {
            read_some(&img3, 4, [z](qvimage3 *im, void *b, uint32_t c, int x, int y) {
                return im->ioread(im, 0, b, c, x, y, z);
            });
        }
        qvimage3_tiffreaddone(&img3, nullptr, &h);
    }
    qvimfileinfo infos[4];
    std::memset(infos, 0, sizeof infos);
    const int n = qvimage_tiffinfoN(infos, 4, path.c_str(), nullptr, 12, 1);
    if (n > 4) std::abort();
    for (auto &i : infos) qvimage_tiffinfodone(&i);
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
    const int fd = static_cast<int>(::memfd_create("qv_tiff_fuzz", 0));
    if (fd < 0) std::abort();
    memfile f(fd);
    if (size < 1 || (data[0] & 1) == 0) {
        put(fd, size ? data + 1 : data, size ? size - 1 : 0);
        read_file(f.path);
        return 0;
    }
    if (size < 8) return 0;
    const int w = 1 + data[1] % 40, h = 1 + data[2] % 40;
    const kind &k = kinds[data[3] % (sizeof kinds / sizeof kinds[0])];
    const int comp = compressions[data[4] % 5];
    const uint32_t stripsize = 16u * data[5];
    const int pages = 1 + data[6] % 3;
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
    put(fd, file.data(), file.size());
    read_file(f.path);
    return 0;
}
