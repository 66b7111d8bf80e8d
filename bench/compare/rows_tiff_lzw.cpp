// TIFF LZW against libtiff: whole-file reads and writes of a 4096 x 4096 8-bit image
// (a smooth gradient with sparse noise: about 1.85:1 under LZW, 5:1 with horizontal
// differencing), with and without differencing, 16 rows per strip on both sides; and
// the LZW codec alone over the same strips in memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tiffio.h>

#include "harness.hpp"
#include "qv_copy_ops.h"
#include "qv_fileinfo.h"
#include "qv_tiff.h"
#include "qv_tiff_codecs.h"

namespace {

constexpr int W = 4096, H = 4096, RPS = 16;

std::vector<uint8_t> &source()
{
    static std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t{W} * H);
        std::mt19937 rng(5);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                v[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(((3 * x + 2 * y) >> 6) + (rng() % 3 == 0));
        return v;
    }();
    return px;
}

std::string tmp(const char *name) { return bench::temp_file(std::string(name) + ".tif"); }

// libtiff writes the source with LZW, Predictor 1 or 2.
void peer_write(const std::string &path, int predictor)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) std::exit(1);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RPS);
    uint8_t *p = source().data();
    for (int s = 0; s < H / RPS; ++s)
        if (TIFFWriteEncodedStrip(t, s, p + static_cast<size_t>(s) * RPS * W, tmsize_t{RPS} * W) < 0) std::exit(1);
    TIFFClose(t);
}

// libtiff reads every strip of a file into dst.
void peer_read(const std::string &path, std::vector<uint8_t> &dst)
{
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) std::exit(1);
    const tstrip_t n = TIFFNumberOfStrips(t);
    for (tstrip_t s = 0; s < n; ++s)
        if (TIFFReadEncodedStrip(t, s, dst.data() + static_cast<size_t>(s) * RPS * W, tmsize_t{RPS} * W) < 0)
            std::exit(1);
    TIFFClose(t);
}

// Our writer: compression 5 or 517 (LZW with differencing), 16 rows per strip.
void ours_write(const std::string &path, int compression)
{
    static qvimage img = bench::wrap(source().data(), W, H, W, QVIM_UINT8, 8);
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    info.fmt.tiff.compression = compression;
    info.fmt.tiff.stripsize = RPS * W;
    if (qvimage_tiffwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, 0, &info, 0, 0, 0) != 0) std::exit(1);
}

// Our reader: open the page and copy it into memory.
void ours_read(const std::string &path, std::vector<uint8_t> &dst)
{
    qvimage file, mem = bench::wrap(dst.data(), W, H, W, QVIM_UINT8, 8);
    void *h = nullptr;
    if (qvimage_tiffread(&file, nullptr, &h, path.c_str(), nullptr, 0, 0, 0) != 0) std::exit(1);
    if (qvip8_copy(nullptr, &file, &mem) < 0) std::exit(1);
    qvimage_tiffreaddone(&file, nullptr, &h);
}

// The raw strips of a file, as libtiff reads them.
std::vector<std::vector<uint8_t>> raw_strips(const std::string &path)
{
    std::vector<std::vector<uint8_t>> v;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) std::exit(1);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        std::vector<uint8_t> b(static_cast<size_t>(TIFFRawStripSize(t, s)));
        TIFFReadRawStrip(t, s, b.data(), static_cast<tmsize_t>(b.size()));
        v.push_back(std::move(b));
    }
    TIFFClose(t);
    return v;
}

// Runs one LZW state over a whole strip in one call.
int codec_run(int (*fn)(void *, stage_cursor *, stage_cursor *), const uint8_t *in, size_t n, uint8_t *out,
              size_t room, size_t *made)
{
    void *st = nullptr;
    if (ptiflzw_stateinit(&st, nullptr) != 0) std::exit(1);
    stage_cursor a{}, b{};
    a.start = a.cur = const_cast<uint8_t *>(in);
    a.end = a.cur + n;
    a.size = static_cast<int64_t>(n);
    b.start = b.cur = out;
    b.end = out + room;
    b.size = static_cast<int64_t>(room);
    const int r = fn(st, &a, &b);
    ptiflzw_statedone(&st);
    *made = static_cast<size_t>(b.cur - out);
    return r;
}

}  // namespace

QV_COMPARE_ROWS
{
    for (int predictor : {1, 2}) {
        const std::string suffix = predictor == 2 ? " predictor 2" : "";
        const std::string lib = tmp(predictor == 2 ? "lzw2_lib" : "lzw_lib");
        const std::string ours = tmp(predictor == 2 ? "lzw2_ours" : "lzw_ours");
        const std::string peer_out = tmp(predictor == 2 ? "lzw2_peer" : "lzw_peer");
        peer_write(lib, predictor);
        static std::vector<uint8_t> a(size_t{W} * H), b(size_t{W} * H);
        bench::add(
            "TIFF LZW read 4096x4096 8-bit" + suffix + " / TIFFReadEncodedStrip", [lib] { ours_read(lib, a); },
            [lib] { peer_read(lib, b); }, [] { return a == source() && b == source(); });
        const int compression = predictor == 2 ? 517 : 5;
        bench::add(
            "TIFF LZW write 4096x4096 8-bit" + suffix + " / TIFFWriteEncodedStrip",
            [ours, compression] { ours_write(ours, compression); },
            [peer_out, predictor] { peer_write(peer_out, predictor); },
            [ours] {
                // libtiff reads our file back to the source.
                std::fill(b.begin(), b.end(), 0);
                peer_read(ours, b);
                return b == source();
            });
    }

    // The codec alone over libtiff's strips (no predictor), against libtiff's whole-file
    // read and write of the same image.
    const std::string lib = tmp("lzw_lib");
    static std::vector<std::vector<uint8_t>> strips = raw_strips(lib);
    static std::vector<uint8_t> dec(size_t{W} * H), enc(size_t{W} * H * 2), peer_buf(size_t{W} * H);
    static bool codec_ok = true;
    bench::add(
        "LZW strip decode alone (ptiflzw_decode) / TIFFReadEncodedStrip",
        [] {
            for (size_t s = 0; s < strips.size(); ++s) {
                size_t made;
                codec_run(ptiflzw_decode, strips[s].data(), strips[s].size(), dec.data() + s * RPS * W,
                          size_t{RPS} * W, &made);
                if (made != size_t{RPS} * W) codec_ok = false;
            }
        },
        [lib] { peer_read(lib, peer_buf); }, [] { return codec_ok && dec == source(); });
    const std::string peer_out = tmp("lzw_peer_alone");
    bench::add(
        "LZW strip encode alone (ptiflzw_encode) / TIFFWriteEncodedStrip",
        [] {
            size_t at = 0;
            for (int s = 0; s < H / RPS; ++s) {
                size_t made;
                if (codec_run(ptiflzw_encode, source().data() + static_cast<size_t>(s) * RPS * W, size_t{RPS} * W,
                              enc.data() + at, enc.size() - at, &made) != 1)
                    codec_ok = false;
                at += made;
            }
        },
        [peer_out] { peer_write(peer_out, 1); }, [] { return codec_ok; });
}
