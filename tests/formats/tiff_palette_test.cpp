// TIFF palettes against ImageMagick and libtiff, both ways: palette files of 1, 2, 4
// and 8 bits that ImageMagick and tiffcp write read with the colours ImageMagick gives
// them (per-format reader with and without a palette record, and the front end);
// ColorMaps of any 16-bit values within 1 of them; palettes of 9 to 16 bits keep all
// 16 bits; and the palettes we write are listed by tiffinfo -c as full-intensity
// 16-bit values and read back exactly by ImageMagick and by us.
#include "tests/formats/tiff_test_util.hpp"
#include "tests/tool_support.hpp"

#include <array>
#include <set>
#include <sstream>

#include "qv_io.h"
#include "qv_views.h"

using namespace tiff_test;

namespace {

// ImageMagick's 8-bit RGB reading of a file.
bytes magick_rgb(const std::string &path)
{
    bool ok = false;
    const bytes b = tooltest::run("convert " + path + " -depth 8 rgb:- 2>/dev/null", &ok);
    EXPECT_TRUE(ok) << path;
    return b;
}

// The BitsPerSample and ColorMap entries tiffinfo -c lists for the first page.
struct listed {
    int bits = 0;
    std::vector<uint32_t> map;  // red, green, blue of each entry in turn
};
listed tiffinfo_map(const std::string &path)
{
    bool ok = false;
    const bytes out = tooltest::run("tiffinfo -c " + path + " 2>&1", &ok);
    EXPECT_TRUE(ok) << path;
    std::istringstream in(std::string(out.begin(), out.end()));
    listed l;
    std::string line;
    bool inmap = false;
    while (std::getline(in, line)) {
        if (line.find("Bits/Sample:") != std::string::npos) l.bits = std::stoi(line.substr(line.find(':') + 1));
        if (line.find("Color Map:") != std::string::npos) {
            inmap = true;
            continue;
        }
        if (!inmap) continue;
        unsigned i, r, g, b;
        if (std::sscanf(line.c_str(), " %u: %u %u %u", &i, &r, &g, &b) != 4) {
            inmap = false;
            continue;
        }
        l.map.insert(l.map.end(), {r, g, b});
    }
    return l;
}

// Pixels of an 8-bit RGB source with k distinct random colours (written as a PPM).
bytes palette_source(int w, int h, int k, unsigned seed, std::vector<std::array<uint8_t, 3>> *colours = nullptr)
{
    std::mt19937 rng(seed);
    std::set<std::array<uint8_t, 3>> seen;
    std::vector<std::array<uint8_t, 3>> c;
    while (static_cast<int>(c.size()) < k) {
        const std::array<uint8_t, 3> v{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        if (seen.insert(v).second) c.push_back(v);
    }
    bytes px;
    for (int i = 0; i < w * h; ++i) {
        const auto &v = c[i < k ? i : rng() % k];  // every colour used at least once
        px.insert(px.end(), v.begin(), v.end());
    }
    if (colours) *colours = c;
    return px;
}

void write_ppm(const std::string &path, int w, int h, const bytes &rgb)
{
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    bytes f(head.begin(), head.end());
    f.insert(f.end(), rgb.begin(), rgb.end());
    write_file(path, f);
}

// A memory image the test owns, from the front-end side.
struct owned {
    bytes px;
    qvimage img{};
    owned(int w, int h, int type, int bits, int pixies, int hint)
        : px(static_cast<size_t>(w) * h * pixies * qvimdatasize(static_cast<uint32_t>(type)))
    {
        const qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, px.data(), &dims, 0, type, bits, pixies, hint, 0), 0);
    }
};

// Every way this library reads a palette page of index_bits <= 8 bits gives `want`
// (8-bit RGB): colours from the per-format reader, indices looked up in its palette
// record, the front end into an RGB image, and its indices and palette image.
void reads_as(const std::string &path, int w, int h, int index_bits, const bytes &want, int tolerance)
{
    // Per-format reader, colours: 8 bits in uint8 whatever the index bits.
    int st = 0;
    qvimdata d{};
    const bytes colours = read_tiff(path, 0, &st, &d);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(d.pixtype, QVIM_UINT8);
    EXPECT_EQ(d.use.bitsused, 8u);
    EXPECT_EQ(d.pixies, 3);
    EXPECT_EQ(d.colorhint, QVIM_HINT_RGB);
    EXPECT_LE(tooltest::max_diff(colours, want), tolerance);

    // With a palette record: indices of the page's bits, a 2^bits x 1 palette of 8 bits.
    qvimage img, pal;
    void *hd = nullptr;
    ASSERT_EQ(qvimage_tiffread(&img, &pal, &hd, path.c_str(), nullptr, 0, 0, 0), 0);
    EXPECT_EQ(img.data.colorhint, QVIM_HINT_PALETTE);
    EXPECT_EQ(img.data.use.bitsused, static_cast<uint32_t>(index_bits));
    EXPECT_EQ(pal.extent.se.x, 1 << index_bits);
    EXPECT_EQ(pal.data.pixtype, QVIM_UINT8);
    EXPECT_EQ(pal.data.use.bitsused, 8u);
    const bytes idx = read_pixels(&img), entries = read_pixels(&pal);
    bytes mapped;
    for (uint8_t i : idx) mapped.insert(mapped.end(), entries.begin() + 3 * i, entries.begin() + 3 * i + 3);
    EXPECT_EQ(mapped, colours);
    qvimage_tiffreaddone(&img, &pal, &hd);

    // Front end into 8-bit RGB, and into indices with a palette image.
    owned rgb(w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_tifread(nullptr, &rgb.img, nullptr, path.c_str(), 0, nullptr, 0), 0);
    EXPECT_EQ(rgb.px, colours);
    const int n = 1 << index_bits;
    owned ix(w, h, QVIM_UINT8, index_bits, 1, QVIM_HINT_GREY), fpal(n, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_tifread(nullptr, &ix.img, &fpal.img, path.c_str(), 0, nullptr, 0), 1);
    EXPECT_EQ(ix.px, idx);
    EXPECT_EQ(fpal.px, entries);
}

}  // namespace

// Palette files of 1, 2, 4 and 8 bits made by ImageMagick from 8-bit colours, and
// tiffcp's copies of them, read exactly as ImageMagick reads them.
TEST(TiffPalette, ImageMagickPalettesOfEveryDepthReadExactly)
{
    tooltest::need_tool("convert");
    tooltest::need_tool("tiffcp");
    tooltest::need_tool("tiffinfo");
    const int w = 37, h = 11;
    const struct {
        int colours, bits;
    } cases[] = {{2, 1}, {3, 2}, {4, 2}, {11, 4}, {16, 4}, {200, 8}};
    const std::string ppm = tmp_path("pal_src.ppm"), tif = tmp_path("pal_im.tif"), copy = tmp_path("pal_cp.tif");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours");
        const bytes src = palette_source(w, h, c.colours, 40u + static_cast<unsigned>(c.colours));
        write_ppm(ppm, w, h, src);
        std::string err;
        ASSERT_EQ(run("convert " + ppm + " -type palette " + tif, &err), 0) << err;
        ASSERT_EQ(tiffinfo_map(tif).bits, c.bits);
        const bytes want = magick_rgb(tif);
        ASSERT_EQ(want, src);  // ImageMagick keeps 8-bit colours exactly
        reads_as(tif, w, h, c.bits, want, 0);
        for (const char *o : {"-c none", "-c lzw", "-c packbits"}) {
            SCOPED_TRACE(o);
            ASSERT_EQ(run(std::string("tiffcp ") + o + " " + tif + " " + copy, &err), 0) << err;
            reads_as(copy, w, h, c.bits, magick_rgb(copy), 0);
        }
    }
    for (const auto &p : {ppm, tif, copy}) std::remove(p.c_str());
}

// A two-colour map of dark colours (each below 128 at 8 bits) on a 1-bit page: its
// colours, not black.
TEST(TiffPalette, DarkOneBitMapKeepsItsColours)
{
    tooltest::need_tool("convert");
    const std::string tif = tmp_path("pal_dark.tif");
    std::string err;
    ASSERT_EQ(run("convert -size 8x4 xc:'rgb(10,20,30)' -fill 'rgb(100,50,120)' -draw 'point 1,1' -type palette " +
                      tif,
                  &err),
              0)
        << err;
    ASSERT_EQ(tiffinfo_map(tif).bits, 1);
    bytes want;
    for (int i = 0; i < 32; ++i) {
        const bool odd = i == 9;
        want.insert(want.end(), {uint8_t(odd ? 100 : 10), uint8_t(odd ? 50 : 20), uint8_t(odd ? 120 : 30)});
    }
    EXPECT_EQ(magick_rgb(tif), want);
    reads_as(tif, 8, 4, 1, want, 0);
    std::remove(tif.c_str());
}

// ColorMaps of arbitrary 16-bit values on pages of 1, 4 and 8 bits (built by hand):
// within 1 of ImageMagick's 8-bit reading.
TEST(TiffPalette, ArbitraryColorMapValuesWithinOne)
{
    tooltest::need_tool("convert");
    const std::string tif = tmp_path("pal_any.tif");
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const int n = 1 << bits, w = 16, h = 3;
        std::mt19937 rng(static_cast<unsigned>(bits));
        builder b;
        b.header();
        bytes map;
        for (int i = 0; i < 3 * n; ++i) b.put16(map, static_cast<uint32_t>(rng() & 0xFFFF));
        bytes packed((static_cast<size_t>(w) * bits + 7) / 8 * h);
        for (auto &v : packed) v = static_cast<uint8_t>(rng());
        const uint32_t at = b.data(packed);
        b.ifd(4, {{256, 3, 1, b.shorts({uint32_t(w)})}, {257, 3, 1, b.shorts({uint32_t(h)})},
                  {258, 3, 1, b.shorts({uint32_t(bits)})}, {262, 3, 1, b.shorts({3})}, {273, 4, 1, b.longs({at})},
                  {278, 4, 1, b.longs({uint32_t(h)})}, {279, 4, 1, b.longs({uint32_t(packed.size())})},
                  {320, 3, uint32_t(3 * n), map}});
        write_file(tif, b.f);
        reads_as(tif, w, h, bits, magick_rgb(tif), 1);
    }
    std::remove(tif.c_str());
}

// Pages of 9 to 16 bits: the palette keeps all 16 bits of the ColorMap, both ways
// (our writer's map as tiffinfo lists it, and our reading of it).
TEST(TiffPalette, SixteenBitPalettesOfWidePages)
{
    tooltest::need_tool("tiffinfo");
    const int bits = 10, n = 1 << bits;
    mem_image idx(29, 5, QVIM_UINT16, bits, 1, QVIM_HINT_GREY);
    fill_random(idx, bits, 5);
    mem_image pal(n, 1, QVIM_UINT16, 16, 3, QVIM_HINT_RGB);
    fill_random(pal, 16, 6);
    const std::string tif = tmp_path("pal_wide.tif");
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &idx.img, &pal.img, tif.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    const listed l = tiffinfo_map(tif);
    EXPECT_EQ(l.bits, bits);
    ASSERT_EQ(l.map.size(), 3u * n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(l.map[3 * i + c], pal.at<uint16_t>(i, 0)[c]) << i << " " << c;

    int st = 0;
    qvimdata d{};
    const bytes colours = read_tiff(tif, 0, &st, &d);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(d.pixtype, QVIM_UINT16);
    EXPECT_EQ(d.use.bitsused, 16u);
    bytes want;
    for (size_t k = 0; k < idx.data.size() / 2; ++k) {
        const uint16_t i = reinterpret_cast<const uint16_t *>(idx.data.data())[k];
        const uint8_t *c = reinterpret_cast<const uint8_t *>(pal.at<uint16_t>(i, 0));
        want.insert(want.end(), c, c + 6);
    }
    EXPECT_EQ(colours, want);
    qvimage img, p;
    void *hd = nullptr;
    ASSERT_EQ(qvimage_tiffread(&img, &p, &hd, tif.c_str(), nullptr, 0, 0, 0), 0);
    EXPECT_EQ(p.data.pixtype, QVIM_UINT16);
    EXPECT_EQ(p.data.use.bitsused, 16u);
    EXPECT_EQ(read_pixels(&p), pal.data);
    qvimage_tiffreaddone(&img, &p, &hd);
    std::remove(tif.c_str());
}

// Our palettes: b-bit colours go into the ColorMap as v x 65535 / (2^b - 1), so white
// is 65535 and 8-bit colours come back exactly through ImageMagick, libtiff and us.
// Through the front end the palette is described with the palette bits, whatever the
// index bits: a 16-entry palette of 8-bit colours with palette bits 8 stays exact.
TEST(TiffPalette, WrittenPalettesKeepFullIntensity)
{
    tooltest::need_tool("convert");
    tooltest::need_tool("tiffinfo");
    const std::string tif = tmp_path("pal_w.tif");
    const int w = 23, h = 7;
    struct wcase {
        const char *name;
        int index_bits;   // indices and entries: 2^index_bits
        int pal_bits;     // bits in use of the palette image
        int palettebits;  // front end argument; -1: per-format writer
        int (*want)(int v);  // the 8-bit colour read back
    };
    const wcase cases[] = {
        {"per-format, 8-bit indices", 8, 8, -1, [](int v) { return v; }},
        {"per-format, 4-bit palette image", 4, 4, -1, [](int v) { return (v & 15) * 17; }},
        {"front end, 4-bit indices, palette bits 8", 4, 8, 8, [](int v) { return v; }},
        {"front end, 1-bit indices, palette bits 8", 1, 8, 8, [](int v) { return v; }},
        {"front end, palette bits 0 (the palette's own)", 4, 8, 0, [](int v) { return v; }},
        {"front end, palette bits 4", 4, 8, 4, [](int v) { return (v >> 4) * 17; }},
    };
    for (const wcase &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = 1 << c.index_bits;
        mem_image idx(w, h, QVIM_UINT8, c.index_bits, 1, QVIM_HINT_GREY);
        fill_random(idx, c.index_bits, 11);
        for (int i = 0; i < n && i < w * h; ++i) idx.data[i] = static_cast<uint8_t>(i);
        mem_image pal(n, 1, QVIM_UINT8, c.pal_bits, 3, QVIM_HINT_RGB);
        fill_random(pal, c.pal_bits, 12);
        if (c.pal_bits == 8) {  // white and the value that wrapped when shifted too far
            pal.at<uint8_t>(0, 0)[0] = pal.at<uint8_t>(0, 0)[1] = pal.at<uint8_t>(0, 0)[2] = 255;
            pal.at<uint8_t>(n - 1, 0)[1] = 245;
        }
        const int r = c.palettebits < 0
                          ? qvimage_tiffwrite(nullptr, &idx.img, &pal.img, tif.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0)
                          : qvio8_tifwrite(nullptr, &idx.img, &pal.img, tif.c_str(), c.index_bits, c.palettebits, 0,
                                           nullptr);
        ASSERT_EQ(r, 0);
        bytes want;
        for (uint8_t i : idx.data)
            for (int k = 0; k < 3; ++k) want.push_back(static_cast<uint8_t>(c.want(pal.at<uint8_t>(i, 0)[k])));
        // libtiff lists the map at 16 bits with the top byte repeated in the low one.
        const listed l = tiffinfo_map(tif);
        EXPECT_EQ(l.bits, c.index_bits);
        ASSERT_EQ(l.map.size(), 3u * n);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(l.map[3 * i + k], 257u * static_cast<uint32_t>(c.want(pal.at<uint8_t>(i, 0)[k])))
                    << i << " " << k;
        EXPECT_EQ(magick_rgb(tif), want);
        reads_as(tif, w, h, c.index_bits, want, 0);
    }
    // The three-dimensional front end describes the palette the same way.
    mem_image idx(w, h, QVIM_UINT8, 4, 1, QVIM_HINT_GREY);
    fill_random(idx, 4, 13);
    mem_image pal(16, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(pal, 8, 14);
    alignas(8) qvimage3 v3;
    ASSERT_EQ(qvimage_def3from2(&v3, &idx.img, 0), 0);
    ASSERT_EQ(qvio8_tifwriteseq(nullptr, &v3, &pal.img, tif.c_str(), 4, 8, 0, nullptr), 0);
    bytes want;
    for (uint8_t i : idx.data) want.insert(want.end(), pal.at<uint8_t>(i, 0), pal.at<uint8_t>(i, 0) + 3);
    EXPECT_EQ(magick_rgb(tif), want);
    reads_as(tif, w, h, 4, want, 0);
    std::remove(tif.c_str());
}
