// Uncompressed TIFF writing of a 4096 x 4096 image (grey and 3-component 8-bit)
// against libtiff writing the same strips (TIFFWriteEncodedStrip, strips of
// 65536 bytes rounded down to whole rows) into a file in /tmp.
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qv_tiff.h"

namespace {

// Times uncompressed TIFF writes of two pseudo-random images, grey and RGB, against libtiff
// writing the same pixels. The row body fills static buffers, wraps them for the library and
// registers two comparisons of a library write, a libtiff write and a check. The check reads both
// files back through libtiff, compares them with the source and then deletes them, so it has to
// run after both writers.
constexpr int W = 4096, H = 4096;
constexpr uint32_t strip_bytes = 65536;  // what our writer uses without parameters

std::string tmp(const char *name) { return bench::temp_file(name); }

// Returns silently when the file cannot be opened; the failure surfaces later, when libtiff_reads
// cannot open the path and the check returns false.
void libtiff_write(const std::string &path, const std::vector<uint8_t> &px, int comps)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return;
    const uint32_t row = static_cast<uint32_t>(W) * comps;
    // Grey rows of 4096 bytes give 16 rows per strip; RGB rows of 12288 bytes give 5, or 61440
    // bytes. A row must not exceed strip_bytes, or this would be 0 and the strip count below would
    // divide by zero.
    const uint32_t rps = strip_bytes / row;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, comps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, comps == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    const uint32_t strips = (H + rps - 1) / rps;
    for (uint32_t s = 0; s < strips; ++s) {
        // The last strip holds what is left: for RGB, 820 strips of 5 rows would overrun the
        // image, so strip 819 gets 4096 - 4095 = 1 row.
        const uint32_t rows = s + 1 < strips ? rps : H - s * rps;
        TIFFWriteEncodedStrip(t, s, const_cast<uint8_t *>(px.data()) + size_t{s} * rps * row,
                              static_cast<tmsize_t>(size_t{rows} * row));
    }
    TIFFClose(t);
}

// The pixels of a page as libtiff reads them.
bool libtiff_reads(const std::string &path, const std::vector<uint8_t> &px)
{
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    std::vector<uint8_t> back(px.size());
    const tmsize_t strip = TIFFStripSize(t);
    size_t at = 0;
    // Strips are packed end to end in back, advancing by the bytes really decoded, since the last
    // strip may be short. An error or empty strip ends the loop early and the size test then
    // fails.
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t) && at < back.size(); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(t, s, back.data() + at, strip);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    TIFFClose(t);
    return at == px.size() && back == px;
}

}  // namespace

// The buffers, images and paths are static because the lambdas capture nothing and refer to them
// after this body has returned.
QV_COMPARE_ROWS
{
    static std::vector<uint8_t> grey(size_t{W} * H), rgb(size_t{W} * H * 3);
    uint32_t v = 12345;
    for (auto *buf : {&grey, &rgb}) {
        for (uint8_t &b : *buf) {
            v = v * 1664525u + 1013904223u;
            // Takes the top byte of the generator state, as the low bits of such a generator
            // repeat with short periods. The fixed seed gives the same pixels on each run.
            b = static_cast<uint8_t>(v >> 24);
        }
    }
    static qvimage qg = bench::wrap(grey.data(), W, H, W, QVIM_UINT8, 8),
                   qc = bench::wrap(rgb.data(), W, H, 3L * W, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    static const std::string ours_g = tmp("ours_g.tif"), peer_g = tmp("peer_g.tif"), ours_c = tmp("ours_c.tif"),
                             peer_c = tmp("peer_c.tif");
    bench::add(
        "TIFF write uncompressed 8-bit / libtiff",
        [] { qvimage_tiffwrite(nullptr, &qg, nullptr, ours_g.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0); },
        [] { libtiff_write(peer_g, grey, 1); },
        [] {
            // The result is stored before the files are unlinked, so they are removed whether or
            // not the comparison succeeds.
            const bool ok = libtiff_reads(ours_g, grey) && libtiff_reads(peer_g, grey);
            ::unlink(ours_g.c_str());
            ::unlink(peer_g.c_str());
            return ok;
        });
    bench::add(
        "TIFF write uncompressed 3 x 8-bit / libtiff",
        [] { qvimage_tiffwrite(nullptr, &qc, nullptr, ours_c.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0); },
        [] { libtiff_write(peer_c, rgb, 3); },
        [] {
            const bool ok = libtiff_reads(ours_c, rgb) && libtiff_reads(peer_c, rgb);
            ::unlink(ours_c.c_str());
            ::unlink(peer_c.c_str());
            return ok;
        });
}
