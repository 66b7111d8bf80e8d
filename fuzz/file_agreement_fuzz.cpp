// Agreement of the three views of a file: identification (qvio8_fileinfo),
// the format's information call and its reader, over mutated files of every
// format the library reads.
//
// For every input that identification accepts:
// - the information call answers 0 and the reader opens, both as
//   identification opens the file (palette files as indices, stored colour
//   order), and all three agree on the size, the sample type, the component
//   count and the frame, page or image count (each format's count field as
//   qv_fileinfo.h defines it: TIFF `pages`, AVI `frames`, PNM `frames` with
//   `images` the depth opened, 1 for identification's one frame);
// - identification of an index (TIFF page, PNM frame) accepts the last one
//   counted and does not take the file as that format one past it;
// - every frame counted reads in full with status 0 or the damage status the
//   format's header states (QV_EDATA, QV_EIO), and a second open read frames
//   last to first and rows bottom to top, a row a call, gives the same pixels
//   and the same status for every frame as the first, which reads each frame
//   in one call, its lines running on.
// PCX, which identification does not try, has its header check and its
// information call agree on the status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_avi.h"
#include "qv_bmp.h"
#include "qv_fileinfo.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_jpeg.h"
#include "qv_pcx.h"
#include "qv_pnm.h"
#include "qv_status.h"
#include "qv_tiff.h"

namespace {

// The file window of the readers: 64 bytes, which still cuts headers and
// rows at many places.
constexpr int window_shift = 6;
// Pixels are read only for frames of at most this many bytes, and at most
// this many frames (the first and the last halves): the counts are compared
// whatever the size.
constexpr int64_t max_frame_bytes = int64_t{1} << 18;
constexpr int64_t max_frames = 12;

[[noreturn]] void fail(const char *type, const char *what, long long a, long long b)
{
    std::fprintf(stderr, "file_agreement: %.3s: %s (%lld against %lld)\n", type, what, a, b);
    std::abort();
}

void expect(bool ok, const char *type, const char *what, long long a, long long b)
{
    if (!ok) fail(type, what, a, b);
}

bool damage_status(int s)
{
    return s == QV_OK || s == QV_EDATA || s == QV_EIO;
}

// One plane read through the image's line I/O, rows top to bottom or bottom
// to top; the status pending afterwards is answered (and cleared).
uint32_t read_rows(qvimage *img, int, uint8_t *row, uint32_t n, int x, int y)
{
    return img->ioread(img, 0, row, n, x, y);
}
uint32_t read_rows(qvimage3 *img, int z, uint8_t *row, uint32_t n, int x, int y)
{
    return img->ioread(img, 0, row, n, x, y, z);
}

template <typename Img>
int read_plane(Img *img, int z, bool reverse, std::vector<uint8_t> &out, const char *type)
{
    const int w = img->window.se.x - img->window.nw.x;
    const int h = img->window.se.y - img->window.nw.y;
    const size_t pitch = static_cast<size_t>(w) * static_cast<size_t>(img->facts.pixsize);
    out.assign(pitch * static_cast<size_t>(h), 0);
    const int pixies = img->data.pixies;
    const uint32_t all = pixies >= 32 ? 0xFFFFFFFFu : (1u << pixies) - 1;
    // Forwards: the whole plane in one call, its lines running on (the readers'
    // runs of rows, missing ones written at once); backwards: a row a call.
    const uint32_t order = reverse ? QVIM_SCAN_X : QVIM_SCAN_X | QVIM_SCAN_WRAP;
    if (img->ioset(img, order, static_cast<uint32_t>(img->data.pixtype) | QVIM_DT_LOW, all) <= 0)
        fail(type, "row-order ioset refused", z, 0);
    if (!reverse && h > 0) {
        const uint32_t n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
        const uint32_t got = read_rows(img, z, out.data(), n, img->window.nw.x, img->window.nw.y);
        expect(got == n, type, "plane read short", got, n);
        return static_cast<int>(img->aeiou(img, QVIM_Q_ERROR, 1, 0, nullptr));
    }
    for (int k = 0; k < h; ++k) {
        const int y = reverse ? h - 1 - k : k;
        const uint32_t got = read_rows(img, z, out.data() + pitch * static_cast<size_t>(y), static_cast<uint32_t>(w),
                                       img->window.nw.x, img->window.nw.y + y);
        expect(got == static_cast<uint32_t>(w), type, "row read short", got, w);
    }
    return static_cast<int>(img->aeiou(img, QVIM_Q_ERROR, 1, 0, nullptr));
}

// The frames whose pixels are compared: all, or the first and last halves of
// max_frames.
std::vector<int> frames_read(int depth)
{
    std::vector<int> zs;
    for (int z = 0; z < depth; ++z) {
        if (depth > max_frames && z >= max_frames / 2 && z < depth - max_frames / 2) continue;
        zs.push_back(z);
    }
    return zs;
}

template <typename Img>
bool small_frames(const Img *img)
{
    const int64_t w = img->window.se.x - img->window.nw.x, h = img->window.se.y - img->window.nw.y;
    return w > 0 && h > 0 && w * h * img->facts.pixsize <= max_frame_bytes;
}

// Forward reads of the frames on one open image; the same frames read last to
// first, rows bottom up, on a second open of the same file.
template <typename Img>
void compare_orders(Img *a, Img *b, const std::vector<int> &zs, const char *type)
{
    if (!small_frames(a)) return;
    std::vector<std::vector<uint8_t>> fwd(zs.size());
    std::vector<int> fwd_status(zs.size());
    for (size_t i = 0; i < zs.size(); ++i) {
        fwd_status[i] = read_plane(a, zs[i], false, fwd[i], type);
        expect(damage_status(fwd_status[i]), type, "frame read status", fwd_status[i], zs[i]);
    }
    std::vector<uint8_t> back;
    for (size_t i = zs.size(); i-- > 0;) {
        const int s = read_plane(b, zs[i], true, back, type);
        expect(s == fwd_status[i], type, "frame status in reverse order", s, fwd_status[i]);
        if (back != fwd[i]) {
            size_t k = 0;
            while (back[k] == fwd[i][k]) ++k;
            fail(type, "frame read in reverse order differs (frame, byte)", zs[i], static_cast<long long>(k));
        }
    }
}

template <typename Img>
void agree_image(const qvimfileinfo &id, const qvimfileinfo &fi, const Img *img, const char *type)
{
    const int w = img->window.se.x - img->window.nw.x, h = img->window.se.y - img->window.nw.y;
    expect(id.width == fi.width && id.height == fi.height, type, "identification and information sizes",
           int64_t{id.width} << 32 | id.height, int64_t{fi.width} << 32 | fi.height);
    expect(fi.width == w && fi.height == h, type, "information and reader sizes", int64_t{fi.width} << 32 | fi.height,
           int64_t{w} << 32 | h);
    expect(id.data.pixtype == fi.data.pixtype && fi.data.pixtype == img->data.pixtype, type, "sample types",
           fi.data.pixtype, img->data.pixtype);
    expect(id.data.pixies == fi.data.pixies && fi.data.pixies == img->data.pixies, type, "component counts",
           fi.data.pixies, img->data.pixies);
    expect(id.data.use.bitsused == fi.data.use.bitsused, type, "bits in use", id.data.use.bitsused,
           fi.data.use.bitsused);
}

int capped(int64_t n)
{
    return static_cast<int>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
}

// Identification by index (TIFF page, PNM frame) answers for the last index
// counted as the format's information call does for it (a page counted may be
// a damaged directory, refused with QV_EDATA as qv_tiff.h states), and does not
// take the index one past the count as this format.
void by_index(const char *path, int64_t count, const char *type, int last_status)
{
    if (count >= 0x7FFFFFFF) return;
    qvimfileinfo i;
    const int r = qvio8_fileinfo(path, &i, static_cast<int>(count), 0);
    const bool same = r == 0 && std::memcmp(i.type, type, 4) == 0;
    qvio8_fileinfodone(&i);
    expect(!same, type, "identification takes the index one past the count", count, r);
    if (count < 1) return;
    const int s = qvio8_fileinfo(path, &i, static_cast<int>(count - 1), 0);
    const bool took = s == 0 && std::memcmp(i.type, type, 4) == 0;
    qvio8_fileinfodone(&i);
    expect(took == (last_status == 0), type, "identification of the last index counted against the information call",
           s, last_status);
}

void check_tiff(const char *path, const qvimfileinfo &id)
{
    const char *type = "tif";
    qvimfileinfo fi;
    int r = qvimage_tiffinfo(&fi, path, nullptr, window_shift, 0);
    expect(r == 0, type, "information call refuses page 0", r, 0);
    const int64_t pages = fi.fmt.tiff.pages;
    expect(id.fmt.tiff.pages == pages, type, "page counts of identification and information", id.fmt.tiff.pages, pages);
    expect(id.images == capped(pages) && fi.images == id.images, type, "images against pages", id.images, pages);
    qvimage img, pal, img2, pal2;
    void *h = nullptr, *h2 = nullptr;
    r = qvimage_tiffread(&img, &pal, &h, path, nullptr, window_shift, 0, 0);
    expect(r == 0, type, "reader refuses page 0", r, 0);
    agree_image(id, fi, &img, type);
    qvimage_tiffinfodone(&fi);
    if (qvimage_tiffread(&img2, &pal2, &h2, path, nullptr, window_shift, 0, 0) != 0) fail(type, "second open", 0, 0);
    compare_orders(&img, &img2, {0}, type);
    qvimage_tiffreaddone(&img, &pal, &h);
    qvimage_tiffreaddone(&img2, &pal2, &h2);
    // Every page counted opens alone (up to a few), and reads the same both ways.
    for (int64_t p = 1; p < pages && p < 4; ++p) {
        qvimfileinfo pi;
        r = qvimage_tiffinfo(&pi, path, nullptr, window_shift, static_cast<int>(p));
        const int o = qvimage_tiffread(&img, &pal, &h, path, nullptr, window_shift, static_cast<int>(p), 0);
        expect((r == 0) == (o == 0), type, "information call and reader disagree on a page", r, o);
        if (o == 0) {
            expect(pi.width == img.window.se.x - img.window.nw.x && pi.height == img.window.se.y - img.window.nw.y &&
                       pi.data.pixtype == img.data.pixtype && pi.data.pixies == img.data.pixies,
                   type, "information and reader of a later page", p, 0);
            if (qvimage_tiffread(&img2, &pal2, &h2, path, nullptr, window_shift, static_cast<int>(p), 0) != 0)
                fail(type, "second open of a page", p, 0);
            compare_orders(&img, &img2, {0}, type);
            qvimage_tiffreaddone(&img2, &pal2, &h2);
        }
        qvimage_tiffreaddone(&img, &pal, &h);
        if (r == 0) qvimage_tiffinfodone(&pi);
    }
    // A page one past the last is no page.
    if (pages < 0x7FFFFFFF) {
        r = qvimage_tiffread(&img, &pal, &h, path, nullptr, window_shift, static_cast<int>(pages), 0);
        qvimage_tiffreaddone(&img, &pal, &h);
        expect(r < 0, type, "reader opens the page one past the count", pages, r);
    }
    // The pages as planes, when they agree: as many planes as pages.
    qvimage3 all, all2;
    if (qvimage3_tiffread(&all, &pal, &h, path, nullptr, window_shift, 0) == 0) {
        const int depth = all.window.se.z - all.window.nw.z;
        expect(depth == pages, type, "three-dimensional reader's planes against the page count", depth, pages);
        if (qvimage3_tiffread(&all2, &pal2, &h2, path, nullptr, window_shift, 0) != 0) fail(type, "second 3-D open", 0, 0);
        compare_orders(&all, &all2, frames_read(depth), type);
        qvimage3_tiffreaddone(&all2, &pal2, &h2);
    }
    qvimage3_tiffreaddone(&all, &pal, &h);
    qvimfileinfo li;
    const int ls = pages > 0 && pages < 0x7FFFFFFF
                       ? qvimage_tiffinfo(&li, path, nullptr, window_shift, static_cast<int>(pages - 1))
                       : QV_EDATA;
    if (ls == 0) qvimage_tiffinfodone(&li);
    by_index(path, pages, type, ls);
}

void check_bmp(const char *path, const qvimfileinfo &id, int icon)
{
    const char *type = icon ? "ico" : "bmp";
    qvimfileinfo fi;
    int r = qvimage_bmpinfo(&fi, path, nullptr, window_shift, icon);
    expect(r == 0, type, "information call refuses", r, 0);
    expect(id.images == 1 && fi.images == 1 && fi.fmt.bmp.images == 1, type, "image count", fi.images,
           fi.fmt.bmp.images);
    qvimage img, pal, img2, pal2;
    void *h = nullptr, *h2 = nullptr;
    r = qvimage_bmpread(&img, &pal, &h, path, nullptr, window_shift, 0, 0, icon);
    expect(r == 0, type, "reader refuses", r, 0);
    agree_image(id, fi, &img, type);
    if (qvimage_bmpread(&img2, &pal2, &h2, path, nullptr, window_shift, 0, 0, icon) != 0) fail(type, "second open", 0, 0);
    compare_orders(&img, &img2, {0}, type);
    qvimage_bmpreaddone(&img, &pal, &h);
    qvimage_bmpreaddone(&img2, &pal2, &h2);
}

void check_jpeg(const char *path, const qvimfileinfo &id)
{
    const char *type = "jpg";
    qvimfileinfo fi;
    int r = qvimage_jpeginfo(&fi, path, nullptr, window_shift);
    expect(r == 0, type, "information call refuses", r, 0);
    expect(id.images == 1 && fi.images == 1, type, "image count", id.images, fi.images);
    qvimage img, img2;
    void *h = nullptr, *h2 = nullptr;
    r = qvimage_jpegread(&img, &h, path, nullptr, window_shift);
    expect(r == 0, type, "reader refuses", r, 0);
    agree_image(id, fi, &img, type);
    qvimage_jpeginfodone(&fi);
    if (qvimage_jpegread(&img2, &h2, path, nullptr, window_shift) != 0) fail(type, "second open", 0, 0);
    compare_orders(&img, &img2, {0}, type);
    qvimage_jpegreaddone(&img, &h);
    qvimage_jpegreaddone(&img2, &h2);
}

void check_fits(const char *path, const qvimfileinfo &id)
{
    const char *type = "fts";
    qvimfileinfo fi;
    int r = qvimage_fitsinfo(&fi, path, nullptr, window_shift);
    expect(r == 0, type, "information call refuses", r, 0);
    expect(id.images == 1 && fi.images == 1, type, "image count", id.images, fi.images);
    // Identification and the information call open leniently: so does the reader here.
    qvimage img, img2;
    void *h = nullptr, *h2 = nullptr;
    r = qvimage_fitsread(&img, nullptr, &h, path, nullptr, window_shift, 1);
    expect(r == 0, type, "reader refuses", r, 0);
    agree_image(id, fi, &img, type);
    qvimage_fitsinfodone(&fi);
    if (qvimage_fitsread(&img2, nullptr, &h2, path, nullptr, window_shift, 1) != 0) fail(type, "second open", 0, 0);
    compare_orders(&img, &img2, {0}, type);
    qvimage_fitsreaddone(&img, nullptr, &h);
    qvimage_fitsreaddone(&img2, nullptr, &h2);
}

void check_avi(const char *path, const qvimfileinfo &id)
{
    const char *type = "avi";
    qvimfileinfo fi;
    int r = qvimage_aviinfo(&fi, path, nullptr, window_shift);
    expect(r == 0, type, "information call refuses", r, 0);
    const int64_t frames = fi.fmt.avi.frames;
    expect(id.fmt.avi.frames == frames, type, "frame counts of identification and information", id.fmt.avi.frames,
           frames);
    expect(id.images == capped(frames) && fi.images == id.images, type, "images against frames", id.images, frames);
    // Opened as identification opens it: uncompressed, palette files as
    // indices, a file whose palette changes as colour.
    qvimage3 img, img2;
    qvimage pal, pal2;
    void *h = nullptr, *h2 = nullptr;
    qvimage *pp = &pal, *pp2 = &pal2;
    r = qvimage3_aviread(&img, pp, &h, path, nullptr, window_shift, 0, 0, 0);
    if (r == QV_ENOTOFFERED) {
        pp = pp2 = nullptr;
        r = qvimage3_aviread(&img, pp, &h, path, nullptr, window_shift, 0, 0, 0);
    }
    expect(r == 0, type, "reader refuses", r, 0);
    agree_image(id, fi, &img, type);
    qvimage_aviinfodone(&fi);
    const int depth = img.window.se.z - img.window.nw.z;
    expect(depth == frames, type, "reader's frames against the information call's count", depth, frames);
    if (qvimage3_aviread(&img2, pp2, &h2, path, nullptr, window_shift, 0, 0, 0) != 0) fail(type, "second open", 0, 0);
    compare_orders(&img, &img2, frames_read(depth), type);
    qvimage3_avireaddone(&img, pp, &h);
    qvimage3_avireaddone(&img2, pp2, &h2);
}

void check_pnm(const char *path, const qvimfileinfo &id)
{
    const char *type = id.type;
    qvimfileinfo fi;
    int r = qvimage_pgminfo(&fi, path, nullptr, window_shift, -1);
    expect(r == 0, type, "information call of all frames refuses", r, 0);
    const int64_t frames = fi.fmt.pnm.frames;
    expect(id.fmt.pnm.frames == frames, type, "frame counts of identification and information", id.fmt.pnm.frames,
           frames);
    expect(id.images == 1, type, "identification's depth opened", id.images, 1);
    expect(fi.images == capped(frames), type, "depth opened against the file's frames", fi.images, frames);
    qvimage3 img, img2;
    void *h = nullptr, *h2 = nullptr;
    r = qvimage3_pgmread(&img, &h, path, nullptr, window_shift, -1);
    expect(r == 0, type, "reader of all frames refuses", r, 0);
    agree_image(id, fi, &img, type);
    qvimage_pgminfodone(&fi);
    const int depth = img.window.se.z - img.window.nw.z;
    expect(depth == capped(frames), type, "reader's planes against the frame count", depth, frames);
    if (qvimage3_pgmread(&img2, &h2, path, nullptr, window_shift, -1) != 0) fail(type, "second open", 0, 0);
    compare_orders(&img, &img2, frames_read(depth), type);
    qvimage3_pgmreaddone(&img2, &h2);
    // The last frame alone equals the last plane of all frames.
    if (depth > 1 && small_frames(&img)) {
        std::vector<uint8_t> plane, alone;
        const int s = read_plane(&img, depth - 1, false, plane, type);
        if (qvimage3_pgmread(&img2, &h2, path, nullptr, window_shift, depth - 1) != 0)
            fail(type, "the last frame counted does not open alone", depth - 1, 0);
        const int t = read_plane(&img2, 0, false, alone, type);
        expect(s == t && plane == alone, type, "last frame alone differs from the last plane", s, t);
        qvimage3_pgmreaddone(&img2, &h2);
    }
    qvimage3_pgmreaddone(&img, &h);
    qvimfileinfo li;
    const int ls = frames > 0 && frames < 0x7FFFFFFF
                       ? qvimage_pgminfo(&li, path, nullptr, window_shift, static_cast<int>(frames - 1))
                       : QV_EDATA;
    if (ls == 0) qvimage_pgminfodone(&li);
    by_index(path, frames, type, ls);
}

void check_pcx(const char *path)
{
    qvimage img, pal;
    void *h = nullptr;
    const int r = qvimage_pcxread(&img, &pal, &h, path, nullptr, window_shift, 0);
    qvimage_pcxreaddone(&img, &pal, &h);
    qvimfileinfo fi;
    const int s = qvimage_pcxinfo(&fi, path, nullptr, window_shift);
    expect(r == s, "pcx", "header check and information call answer differently", r, s);
    if (s == 0) expect(fi.images == 1 && fi.width > 0 && fi.height > 0, "pcx", "information of one image", fi.images, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    const char *path = f.path.c_str();
    qvio8_setiobufsize(window_shift);
    qvimfileinfo id;
    const int r = qvio8_fileinfo(path, &id, 0, 0);
    if (r > 0) fail("?", "identification answers a positive status", r, 0);
    if (r == 0) {
        const char *type = id.type;
        if (!std::memcmp(type, "tif", 4)) check_tiff(path, id);
        else if (!std::memcmp(type, "bmp", 4)) check_bmp(path, id, 0);
        else if (!std::memcmp(type, "ico", 4)) check_bmp(path, id, 1);
        else if (!std::memcmp(type, "jpg", 4)) check_jpeg(path, id);
        else if (!std::memcmp(type, "fts", 4)) check_fits(path, id);
        else if (!std::memcmp(type, "avi", 4)) check_avi(path, id);
        else if (!std::memcmp(type, "pbm", 4) || !std::memcmp(type, "pgm", 4) || !std::memcmp(type, "ppm", 4))
            check_pnm(path, id);
        else fail(type, "identification answers an unknown type", 0, 0);
        qvio8_fileinfodone(&id);
    }
    if (size > 0 && data[0] == 0x0A) check_pcx(path);
    return 0;
}
