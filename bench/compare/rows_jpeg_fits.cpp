// JPEG and FITS files of 4096 x 4096 pictures against libturbojpeg and CFITSIO,
// one thread. JPEG: 4:4:4, quality 75, a smooth natural-looking picture;
// decode = file to memory image (our file image copied with qvip8_copy, or
// the front end qvio8_jpegread; the peer reading the file and tjDecompress2),
// encode = image to file; a 512 x 512 grey file decoded by a whole call each
// (open, decode, close against reading the file, a decompressor made,
// tjDecompress2 and the decompressor destroyed). FITS:
// uint16 and float images read into memory and written, against
// fits_read_img and fits_write_img.
#include <fitsio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_jpeg.h"

namespace {

// The size of every picture here but the small grey JPEG set, which overrides w and h. The FITS
// helpers use W and H directly, so a fits_set cannot have another size.
constexpr int W = 4096, H = 4096;

std::string tmp(const char *name) { return bench::temp_file(name); }

// Seed and formula are fixed, so each run codes the same pixels. The noise is the top three bits
// of s, 0 to 7, less 3.5; with the waves the value stays between 34.5 and 221.5, so the clamp acts
// only if the amplitudes are raised. The cast truncates.
std::vector<uint8_t> picture(int comps, int w = W, int h = H)
{
    std::vector<uint8_t> b(static_cast<size_t>(w) * h * comps);
    uint32_t s = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c) {
                s = s * 1664525u + 1013904223u;
                double v = 128 + 60 * std::sin(0.011 * x + c) * std::cos(0.007 * y - c) + 30 * std::sin(0.05 * (x + y));
                v += static_cast<double>(s >> 29) - 3.5;
                b[(static_cast<size_t>(y) * w + x) * comps + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return b;
}

// An open failure and a short read both give an empty vector, which the size test of the encode
// rows then rejects.
std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::vector<uint8_t> b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    std::fseek(f, 0, SEEK_END);
    b.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
    std::fclose(f);
    return b;
}

void write_bytes(const std::string &path, const unsigned char *p, size_t n)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(p, 1, n, f);
    std::fclose(f);
}

// src describes px and dst describes out by address, so both vectors must have their final size
// before they are wrapped and must not be reallocated later. comps is 1 or 3 and selects grey or
// 4:4:4 colour in the peer's calls.
struct jpeg_set {
    std::vector<uint8_t> px, out;
    qvimage src, dst;
    std::string ours, peer;
    int comps;
    int w = W, h = H;
};

// Pitch 0 tells libturbojpeg that the rows are packed. A null jpeg pointer makes it allocate the
// buffer, hence tjFree. Making and destroying the compressor is part of the timed work.
void turbo_encode(const jpeg_set &s)
{
    tjhandle t = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(t, s.px.data(), s.w, 0, s.h, s.comps == 1 ? TJPF_GRAY : TJPF_RGB, &jpeg, &size,
                s.comps == 1 ? TJSAMP_GRAY : TJSAMP_444, 75, 0);
    write_bytes(s.peer, jpeg, size);
    tjFree(jpeg);
    tjDestroy(t);
}

// Writes through s.out.data(), not through dst; decodes_agree depends on this when it swaps the
// buffers.
void turbo_decode(jpeg_set &s, const std::string &path)
{
    const std::vector<uint8_t> f = file_bytes(path);
    tjhandle t = tjInitDecompress();
    tjDecompress2(t, f.data(), f.size(), s.out.data(), s.w, 0, s.h, s.comps == 1 ? TJPF_GRAY : TJPF_RGB, 0);
    tjDestroy(t);
}

// qvimage_jpegread only opens the file as an image; the copy pulls its pixels into dst. The done
// call follows on both paths, after the copy, because img draws on the open file until then.
void ours_decode(jpeg_set &s, const std::string &path)
{
    qvimage img;
    void *h = nullptr;
    if (qvimage_jpegread(&img, &h, path.c_str(), nullptr, 0) == 0) qvip8_copy(nullptr, &img, &s.dst);
    qvimage_jpegreaddone(&img, &h);
}

void front_end_decode(jpeg_set &s, const std::string &path)
{
    qvio8_jpegread(nullptr, &s.dst, nullptr, path.c_str(), nullptr, 0);
}

// Both decode the peer's file alike (we truncate where it rounds).
bool decodes_agree(jpeg_set &s, void (*ours)(jpeg_set &, const std::string &))
{
    std::vector<uint8_t> theirs(s.out.size());
    // Lends turbo_decode a second buffer while dst still points at the first. The swap back
    // returns that first buffer to s.out, so that ours, writing through dst, fills the vector
    // compared below.
    std::swap(theirs, s.out);
    turbo_decode(s, s.peer);
    std::swap(theirs, s.out);
    // Clears what earlier timed decodes left, so a decode that writes nothing cannot pass on old
    // pixels.
    std::fill(s.out.begin(), s.out.end(), 0);
    ours(s, s.peer);
    // Against a peer value of 100, 103 passes and 104 fails.
    for (size_t i = 0; i < theirs.size(); ++i)
        if (std::abs(int(theirs[i]) - int(s.out[i])) > 3) return false;
    return true;
}

// bitpix is 16 or -32, FITS's code for 32-bit float, and elem is the matching 2 or 4 bytes; the
// two must change together.
struct fits_set {
    std::vector<uint8_t> px, out;
    qvimage src, dst;
    std::string ours, peer;
    int bitpix;
    int elem;
};

void cfitsio_write(const fits_set &s)
{
    // fits_create_file refuses an existing file, and this function runs once per sample on the
    // same path.
    std::remove(s.peer.c_str());
    fitsfile *f = nullptr;
    int st = 0;
    long axes[2] = {W, H};
    fits_create_file(&f, s.peer.c_str(), &st);
    // USHORT_IMG stores signed 16-bit values with an offset of 32768, which is how FITS holds the
    // full unsigned range.
    fits_create_img(f, s.bitpix == 16 ? USHORT_IMG : FLOAT_IMG, 2, axes, &st);
    fits_write_img(f, s.bitpix == 16 ? TUSHORT : TFLOAT, 1, long{W} * H, const_cast<uint8_t *>(s.px.data()), &st);
    fits_close_file(f, &st);
}

void cfitsio_read(fits_set &s, const std::string &path)
{
    fitsfile *f = nullptr;
    int st = 0, any = 0;
    fits_open_file(&f, path.c_str(), READONLY, &st);
    fits_read_img(f, s.bitpix == 16 ? TUSHORT : TFLOAT, 1, long{W} * H, nullptr, s.out.data(), &any, &st);
    fits_close_file(f, &st);
}

void ours_fits_read(fits_set &s, const std::string &path)
{
    qvimage img;
    void *h = nullptr;
    if (qvimage_fitsread(&img, nullptr, &h, path.c_str(), nullptr, 0, 0) == 0) {
        // Asks for rows in the file image's own pixel type, so they land in out with elem bytes a
        // pixel. Row 1 of a uint16 picture starts at byte 1 * 4096 * 2 = 8192.
        const int r = img.ioset(&img, 0, static_cast<uint32_t>(img.data.pixtype) | 0x200u, 1);
        if (r > 0)
            for (int y = 0; y < H; ++y)
                img.ioread(&img, 0, s.out.data() + size_t{static_cast<size_t>(y)} * W * s.elem, W, 0, y);
    }
    qvimage_fitsreaddone(&img, nullptr, &h);
}

}  // namespace

// The sets are static because the rows keep pointers to them and run them later. Input files are
// written before the rows that read them are added.
QV_COMPARE_ROWS
{
    static jpeg_set js[2];
    for (int k = 0; k < 2; ++k) {
        jpeg_set &s = js[k];
        s.comps = k ? 3 : 1;
        s.px = picture(s.comps);
        s.out.assign(s.px.size(), 0);
        const int hint = s.comps == 1 ? QVIM_HINT_GREY : QVIM_HINT_RGB;
        s.src = bench::wrap(s.px.data(), W, H, long{W} * s.comps, QVIM_UINT8, 8, s.comps, hint);
        s.dst = bench::wrap(s.out.data(), W, H, long{W} * s.comps, QVIM_UINT8, 8, s.comps, hint);
        s.ours = tmp(k ? "ours_c.jpg" : "ours_g.jpg");
        s.peer = tmp(k ? "peer_c.jpg" : "peer_g.jpg");
    }
    static qvimfileinfo q75{};
    q75.fmt.jpeg.quality = 750;
    // The files the decode rows read, made before any row is timed.
    for (jpeg_set &s : js) turbo_encode(s);
    for (int k = 0; k < 2; ++k) {
        jpeg_set *s = &js[k];
        const std::string kind = k ? "RGB" : "grey";
        // The check only shows that both files were written with more than 1000 bytes; it compares
        // no pixels.
        bench::add(
            "JPEG encode 4096x4096 " + kind + " q75 / tjCompress2",
            [s] { qvimage_jpegwrite(nullptr, &s->src, s->ours.c_str(), nullptr, 0, &q75); },
            [s] { turbo_encode(*s); },
            [s] { return file_bytes(s->ours).size() > 1000 && file_bytes(s->peer).size() > 1000; });
        bench::add(
            "JPEG decode 4096x4096 " + kind + " q75 / tjDecompress2",
            [s] { ours_decode(*s, s->peer); }, [s] { turbo_decode(*s, s->peer); },
            [s] { return decodes_agree(*s, ours_decode); });
        bench::add(
            "JPEG decode 4096x4096 " + kind + " q75 qvio8_jpegread / tjDecompress2",
            [s] { front_end_decode(*s, s->peer); }, [s] { turbo_decode(*s, s->peer); },
            [s] { return decodes_agree(*s, front_end_decode); });
    }
    // A small grey file: one whole call each, opening and closing included.
    static jpeg_set small;
    small.comps = 1;
    small.w = small.h = 512;
    small.px = picture(1, small.w, small.h);
    small.out.assign(small.px.size(), 0);
    small.src = bench::wrap(small.px.data(), small.w, small.h, small.w, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    small.dst = bench::wrap(small.out.data(), small.w, small.h, small.w, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    small.ours = tmp("ours_s.jpg");
    small.peer = tmp("peer_s.jpg");
    turbo_encode(small);
    bench::add(
        "JPEG decode 512x512 grey q75 whole call / tjDecompress2", [] { ours_decode(small, small.peer); },
        [] { turbo_decode(small, small.peer); }, [] { return decodes_agree(small, ours_decode); });

    static fits_set fs[2];
    for (int k = 0; k < 2; ++k) {
        fits_set &s = fs[k];
        s.bitpix = k ? -32 : 16;
        s.elem = k ? 4 : 2;
        s.px.resize(size_t{W} * H * s.elem);
        s.out.assign(s.px.size(), 0);
        uint32_t v = 7;
        for (size_t i = 0; i < size_t{W} * H; ++i) {
            v = v * 1664525u + 1013904223u;
            if (k) {
                // v >> 8 has 24 bits, which a float holds exactly, and the division by a power of
                // two adds no rounding. Values run from 0 to just under 256 with no NaN, so the
                // pictures can be compared byte by byte.
                const float f = static_cast<float>(v >> 8) / 65536.0f;
                std::memcpy(s.px.data() + 4 * i, &f, 4);
            } else {
                // The top 16 bits cover 0 to 65535, so values above the signed range are tested
                // too.
                const uint16_t u = static_cast<uint16_t>(v >> 16);
                std::memcpy(s.px.data() + 2 * i, &u, 2);
            }
        }
        const int type = k ? QVIM_FLOAT : QVIM_UINT16;
        s.src = bench::wrap(s.px.data(), W, H, long{W} * s.elem, type, k ? 0 : 16);
        s.dst = bench::wrap(s.out.data(), W, H, long{W} * s.elem, type, k ? 0 : 16);
        s.ours = tmp(k ? "ours_f.fits" : "ours_u.fits");
        s.peer = tmp(k ? "peer_f.fits" : "peer_u.fits");
    }
    for (fits_set &s : fs) {
        cfitsio_write(s);
        qvimage_fitswrite(nullptr, &s.src, nullptr, s.ours.c_str(), nullptr, 0, nullptr);
    }
    for (int k = 0; k < 2; ++k) {
        fits_set *s = &fs[k];
        const std::string kind = k ? "float" : "uint16";
        bench::add(
            "FITS write 4096x4096 " + kind + " / fits_write_img",
            [s] { qvimage_fitswrite(nullptr, &s->src, nullptr, s->ours.c_str(), nullptr, 0, nullptr); },
            [s] { cfitsio_write(*s); });
        // Both sides are timed on the peer's file, but the check reads our file with both readers,
        // so it also covers our writer, whose own row has no check.
        bench::add(
            "FITS read 4096x4096 " + kind + " / fits_read_img", [s] { ours_fits_read(*s, s->peer); },
            [s] { cfitsio_read(*s, s->peer); },
            [s] {
                ours_fits_read(*s, s->ours);
                // Kept now because the next read overwrites out.
                const bool a = s->out == s->px;
                cfitsio_read(*s, s->ours);
                return a && s->out == s->px;
            });
    }
}
