// Shared pieces of the TIFF tests: temporary files, memory images over test
// pixels, reading a whole file image back, a builder for hand-made TIFF files
// and the outside tools (libtiff's tiffcp/tiffinfo/tiffdump, ImageMagick).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qv_fileinfo.h"
#include "qv_image.h"
#include "qv_tiff.h"

namespace tiff_test {

using bytes = std::vector<uint8_t>;

inline std::string tmp_path(const std::string &name)
{
    const char *dir = std::getenv("QV_TEST_TMP");
    std::string d = dir ? dir : "/tmp";
    return d + "/tiff_" + std::to_string(::getpid()) + "_" + name;
}

inline bool have_tool(const char *name)
{
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// ImageMagick's convert, by its full path (another convert may come first on the path).
inline const char *const magick = "/usr/bin/convert";

// ImageMagick proper (not a stand-in that only knows PNG).
inline bool have_magick()
{
    return std::system("convert -version 2>/dev/null | grep -q ImageMagick") == 0;
}

inline bytes read_file(const std::string &path)
{
    bytes b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

inline void write_file(const std::string &path, const bytes &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

inline bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Runs a shell command; answers its exit status and, in *err, what it wrote to stderr.
inline int run(const std::string &cmd, std::string *err = nullptr, std::string *out = nullptr)
{
    const std::string e = tmp_path("cmd.err"), o = tmp_path("cmd.out");
    const int rc = std::system((cmd + " >" + o + " 2>" + e).c_str());
    const bytes eb = read_file(e), ob = read_file(o);
    std::remove(e.c_str());
    std::remove(o.c_str());
    if (err) *err = std::string(eb.begin(), eb.end());
    if (out) *out = std::string(ob.begin(), ob.end());
    return rc;
}

// A memory image over test pixels the test keeps alive.
struct mem_image {
    std::vector<uint8_t> data;
    qvimage img{};
    mem_image(int w, int h, int pixtype, int bits, int pixies, int hint)
    {
        const size_t es = qvimdatasize(static_cast<uint32_t>(pixtype));
        data.assign(static_cast<size_t>(w) * h * pixies * es, 0);
        const qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, data.data(), &dims, 0, pixtype, bits, pixies, hint, 0), 0);
    }
    template <typename T>
    T *at(int x, int y)
    {
        return reinterpret_cast<T *>(data.data()) + (static_cast<size_t>(y) * img.extent.se.x + x) * img.data.pixies;
    }
};

// Random values of `bits` bits in every element.
inline void fill_random(mem_image &m, int bits, unsigned seed)
{
    std::mt19937_64 rng(seed);
    const size_t es = qvimdatasize(static_cast<uint32_t>(m.img.data.pixtype));
    const size_t n = m.data.size() / es;
    const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    for (size_t i = 0; i < n; ++i) {
        if (m.img.data.pixtype == QVIM_FLOAT) {
            const float f = static_cast<float>(static_cast<double>(rng() % 100000) / 1000.0 - 50.0);
            std::memcpy(m.data.data() + i * 4, &f, 4);
        } else if (m.img.data.pixtype == QVIM_DOUBLE) {
            const double f = static_cast<double>(rng() % 1000000) / 7.0 - 1000.0;
            std::memcpy(m.data.data() + i * 8, &f, 8);
        } else {
            const uint64_t v = rng() & mask;
            std::memcpy(m.data.data() + i * es, &v, es);
        }
    }
}

// A smooth pattern (compresses, exercises the predictor).
inline void fill_smooth(mem_image &m, int bits)
{
    const size_t es = qvimdatasize(static_cast<uint32_t>(m.img.data.pixtype));
    const int w = m.img.extent.se.x, h = m.img.extent.se.y, p = m.img.data.pixies;
    const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < p; ++c) {
                const uint64_t v = (static_cast<uint64_t>(x * 3 + y * 5 + c * 40) * 0x10001ull + (x / 7) * 11) & mask;
                std::memcpy(m.data.data() + ((static_cast<size_t>(y) * w + x) * p + c) * es, &v, es);
            }
}

// Every pixel of the window of a (file) image, row by row, in its own type.
inline bytes read_pixels(qvimage *img)
{
    bytes out;
    const int w = img->window.se.x - img->window.nw.x, h = img->window.se.y - img->window.nw.y;
    const uint32_t mask = (1u << img->data.pixies) - 1;
    EXPECT_EQ(img->ioset(img, 0, static_cast<uint32_t>(img->data.pixtype), mask), 1);
    const size_t ps = static_cast<size_t>(img->facts.pixsize);
    out.resize(static_cast<size_t>(w) * h * ps);
    for (int y = 0; y < h; ++y) EXPECT_EQ(img->ioread(img, 0, out.data() + y * w * ps, static_cast<uint32_t>(w), 0, y), static_cast<uint32_t>(w));
    EXPECT_EQ(img->aeiou(img, 'e', 1, 0, nullptr), 0u);
    return out;
}

// Opens page `page` and reads it; *st receives the open status.
inline bytes read_tiff(const std::string &path, int page = 0, int *st = nullptr, qvimdata *data = nullptr)
{
    qvimage img;
    void *h = nullptr;
    const int r = qvimage_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, page, 0);
    if (st) *st = r;
    if (r < 0) return {};
    if (data) *data = img.data;
    bytes px = read_pixels(&img);
    qvimage_tiffreaddone(&img, nullptr, &h);
    return px;
}

inline int write_tiff(qvimage *img, const std::string &path, int compression = 1, int page = 0, qvimage *pal = nullptr,
                      uint32_t stripsize = 0)
{
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    info.fmt.tiff.compression = compression;
    info.fmt.tiff.stripsize = stripsize;
    return qvimage_tiffwrite(nullptr, img, pal, path.c_str(), nullptr, 0, page, &info, 0, 0, 0);
}

// ---- hand-made files ---------------------------------------------------------------

struct entry {
    uint16_t tag, type;
    uint32_t count;
    bytes value;  // in the file's byte order, already encoded
};

// Builds a file of one directory per page: header, then for each page its value
// blocks, then its directory. Big-endian when mm.
struct builder {
    bool mm = false;
    bytes f;
    void put16(bytes &b, uint32_t v) const
    {
        if (mm) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
        else { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
    }
    void put32(bytes &b, uint32_t v) const
    {
        if (mm) for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
        else for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    void set32(size_t at, uint32_t v)
    {
        bytes t;
        put32(t, v);
        std::memcpy(f.data() + at, t.data(), 4);
    }
    bytes shorts(std::initializer_list<uint32_t> v) const { bytes b; for (auto x : v) put16(b, x); return b; }
    bytes longs(std::initializer_list<uint32_t> v) const { bytes b; for (auto x : v) put32(b, x); return b; }
    void header()
    {
        f.clear();
        if (mm) { f.push_back('M'); f.push_back('M'); } else { f.push_back('I'); f.push_back('I'); }
        put16(f, 42);
        put32(f, 0);
    }
    // Appends raw bytes; answers their offset.
    uint32_t data(const bytes &d)
    {
        if (f.size() & 1) f.push_back(0);
        const uint32_t at = static_cast<uint32_t>(f.size());
        f.insert(f.end(), d.begin(), d.end());
        return at;
    }
    // Appends a directory linked from link field `link`; answers the offset of its next-IFD field.
    size_t ifd(size_t link, std::vector<entry> es)
    {
        std::vector<uint32_t> where(es.size());
        for (size_t i = 0; i < es.size(); ++i)
            if (es[i].value.size() > 4) where[i] = data(es[i].value);
        if (f.size() & 1) f.push_back(0);
        const uint32_t d = static_cast<uint32_t>(f.size());
        set32(link, d);
        put16(f, static_cast<uint32_t>(es.size()));
        for (size_t i = 0; i < es.size(); ++i) {
            put16(f, es[i].tag);
            put16(f, es[i].type);
            put32(f, es[i].count);
            if (es[i].value.size() > 4) {
                put32(f, where[i]);
            } else {
                bytes v = es[i].value;
                v.resize(4, 0);
                f.insert(f.end(), v.begin(), v.end());
            }
        }
        const size_t next = f.size();
        put32(f, 0);
        return next;
    }
    // A minimal grey page of w x h 8-bit pixels in one uncompressed strip.
    size_t grey_page(size_t link, uint32_t w, uint32_t h, const bytes &pixels, std::vector<entry> extra = {})
    {
        const uint32_t at = data(pixels);
        std::vector<entry> es = {
            {256, 3, 1, shorts({w})},          {257, 3, 1, shorts({h})},  {258, 3, 1, shorts({8})},
            {259, 3, 1, shorts({1})},          {262, 3, 1, shorts({1})},  {273, 4, 1, longs({at})},
            {277, 3, 1, shorts({1})},          {278, 4, 1, longs({h})},   {279, 4, 1, longs({w * h})},
        };
        for (auto &e : extra) {
            bool replaced = false;
            for (auto &o : es) if (o.tag == e.tag) { o = e; replaced = true; }
            if (!replaced) es.push_back(e);
        }
        std::sort(es.begin(), es.end(), [](const entry &a, const entry &b) { return a.tag < b.tag; });
        return ifd(link, es);
    }
};

}  // namespace tiff_test
