// TIFF directories read from hand-made files: byte orders, entry types and
// counts, texts, chains of directories, and malformed or hostile values.
#include "tests/formats/tiff_test_util.hpp"

#include <array>
#include <ctime>

#include "qv_io.h"

using namespace tiff_test;

namespace {

bytes ramp(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

int open_status(const bytes &file, bytes *pixels = nullptr, int page = 0)
{
    const std::string path = tmp_path("dir.tif");
    write_file(path, file);
    int st = 0;
    const bytes px = read_tiff(path, page, &st);
    if (pixels) *pixels = px;
    std::remove(path.c_str());
    return st;
}

int info_of(const bytes &file, qvimfileinfo *info, int page = 0)
{
    const std::string path = tmp_path("info.tif");
    write_file(path, file);
    std::memset(info, 0, sizeof *info);
    const int r = qvimage_tiffinfo(info, path.c_str(), nullptr, 0, page);
    std::remove(path.c_str());
    return r;
}

// Appends an "II" directory of raw entries {tag, type, count, value field} linked
// from the header: the value field is stored as given (an inline value or the offset
// of values placed before), so that many entries can share one array.
void raw_ifd(builder &b, const std::vector<std::array<uint32_t, 4>> &es)
{
    if (b.f.size() & 1) b.f.push_back(0);
    b.set32(4, static_cast<uint32_t>(b.f.size()));
    b.put16(b.f, static_cast<uint32_t>(es.size()));
    for (const auto &e : es) {
        b.put16(b.f, e[0]);
        b.put16(b.f, e[1]);
        b.put32(b.f, e[2]);
        b.put32(b.f, e[3]);
    }
    b.put32(b.f, 0);
}

uint32_t put_longs(builder &b, const std::vector<uint32_t> &v)
{
    bytes a;
    for (uint32_t x : v) b.put32(a, x);
    return b.data(a);
}

// Processor time of the fastest of three calls, in seconds.
template <typename F>
double fastest(F f)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const std::clock_t t0 = std::clock();
        f();
        best = std::min(best, static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC);
    }
    return best;
}

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool timed = true;
#else
constexpr bool timed = false;
#endif

}  // namespace

TEST(TiffDirectory, BothByteOrders)
{
    for (bool mm : {false, true}) {
        builder b;
        b.mm = mm;
        b.header();
        b.grey_page(4, 6, 5, ramp(30));
        bytes px;
        EXPECT_EQ(open_status(b.f, &px), 0) << mm;
        EXPECT_EQ(px, ramp(30));
    }
    // "II" with 42 stored big-endian, and a wrong magic number.
    builder b;
    b.header();
    b.grey_page(4, 6, 5, ramp(30));
    bytes bad = b.f;
    bad[2] = 0;
    bad[3] = 42;
    EXPECT_EQ(open_status(bad), -10);
    // Version 43 (BigTIFF) in either byte order: a valid file that is not read.
    for (bool mm : {false, true}) {
        builder g;
        g.mm = mm;
        g.header();
        g.grey_page(4, 6, 5, ramp(30));
        g.f[mm ? 3 : 2] = 43;
        EXPECT_EQ(open_status(g.f), -11) << mm;
    }
    bad = b.f;
    bad[0] = 'X';
    EXPECT_EQ(open_status(bad), -10);
    EXPECT_EQ(open_status(bytes{'I', 'I'}), -10);
}

TEST(TiffDirectory, EntryTypesAndCounts)
{
    builder b;
    // ImageWidth as LONG, StripOffsets as SHORT, an entry of count 0 for a known tag,
    // an unknown tag.
    b.header();
    const uint32_t at = b.data(ramp(12));
    b.ifd(4, {{256, 4, 1, b.longs({4})}, {257, 3, 1, b.shorts({3})}, {258, 3, 1, b.shorts({8})},
              {270, 2, 0, {}}, {273, 3, 1, b.shorts({at})}, {278, 4, 1, b.longs({3})}, {279, 4, 1, b.longs({12})},
              {700, 1, 3, {1, 2, 3}}});
    bytes px;
    EXPECT_EQ(open_status(b.f, &px), 0);
    EXPECT_EQ(px, ramp(12));
    qvimfileinfo info;
    EXPECT_EQ(info_of(b.f, &info), 0);
    EXPECT_EQ(info.text[2], nullptr);
    EXPECT_EQ(int64_t{info.fmt.tiff.stripsize}, int64_t{0xFFFFFFFF});
    qvimage_tiffinfodone(&info);

    struct bad_case {
        const char *name;
        entry e;
        int want;
    } cases[] = {
        {"five BitsPerSample values", {258, 3, 5, b.shorts({8, 8, 8, 8, 8})}, -10},
        {"type 13", {259, 13, 1, b.shorts({1})}, -10},
        {"type 0", {259, 0, 1, b.shorts({1})}, -10},
        {"FillOrder of type 13", {266, 13, 1, b.shorts({1})}, -10},
        {"unknown tag of type 13", {34665, 13, 1, b.longs({8})}, 0},
        {"unknown tag of type 0, count beyond the file", {700, 0, 0x7FFFFFFF, b.longs({8})}, 0},
        {"FillOrder 1", {266, 3, 1, b.shorts({1})}, 0},
        {"FillOrder 2", {266, 3, 1, b.shorts({2})}, -11},
        {"FillOrder 0", {266, 3, 1, b.shorts({0})}, -11},
        {"TileWidth", {322, 3, 1, b.shorts({16})}, -11},
        {"ImageWidth as ASCII", {256, 2, 2, {'4', 0}}, -10},
        {"two Compression values", {259, 3, 2, b.shorts({1, 1})}, -10},
        {"BitsPerSample beyond 16 bits", {258, 4, 1, b.longs({70000})}, -10},
        {"XResolution as LONG", {282, 4, 1, b.longs({72})}, -10},
        {"Compression 7", {259, 3, 1, b.shorts({7})}, -11},
        {"LZW with Predictor 3", {317, 3, 1, b.shorts({3})}, -11},
        {"SampleFormat 2", {339, 3, 1, b.shorts({2})}, -11},
        {"PlanarConfiguration 3", {284, 3, 1, b.shorts({3})}, -10},
        {"RowsPerStrip 0", {278, 4, 1, b.longs({0})}, -10},
        {"ImageWidth 0", {256, 3, 1, b.shorts({0})}, -10},
        {"BitsPerSample 0", {258, 3, 1, b.shorts({0})}, -10},
        {"BitsPerSample 40", {258, 3, 1, b.shorts({40})}, -11},
        {"SamplesPerPixel 2 with one BitsPerSample", {277, 3, 1, b.shorts({2})}, -10},
        {"StripOffsets as DOUBLE", {273, 12, 1, b.longs({8, 0})}, -10},
        {"StripOffsets as RATIONAL", {273, 5, 1, b.longs({8, 1})}, -10},
        {"ColorMap as DOUBLE", {320, 12, 1, b.longs({8, 0})}, -10},
        {"predictive coding of 16-bit samples", {258, 3, 1, b.shorts({16})}, -11},
    };
    for (const auto &c : cases) {
        builder p;
        p.header();
        std::vector<entry> extra{c.e};
        if (std::string(c.name) == "LZW with Predictor 3") extra.push_back({259, 3, 1, p.shorts({5})});
        if (std::string(c.name) == "predictive coding of 16-bit samples") extra.push_back({259, 3, 1, p.shorts({32885})});
        p.grey_page(4, 4, 3, ramp(12), extra);
        EXPECT_EQ(open_status(p.f), c.want) << c.name;
        // The information call, which does not read the strip offsets' values,
        // answers as the read does.
        qvimfileinfo i;
        const int ri = info_of(p.f, &i);
        EXPECT_EQ(ri, c.want) << c.name << ": information call";
        if (ri == 0) qvimage_tiffinfodone(&i);
    }
}

// SampleFormat values that differ from sample to sample (an unsigned red with a
// signed or real blue) cannot be read as one format: refused as damage whatever
// their count, by every reader, information call and identification alike. The
// file's first page agrees; the second holds the values of the case.
TEST(TiffDirectory, SampleFormatsThatDifferBySampleAreRefused)
{
    struct sf_case {
        const char *name;
        std::vector<uint32_t> formats;
        int want;
    } cases[] = {
        {"1, 1, 2", {1, 1, 2}, -10},       {"1, 2, 2", {1, 2, 2}, -10},    {"1, 1, 3", {1, 1, 3}, -10},
        {"2, 1, 1", {2, 1, 1}, -10},       {"1, 2", {1, 2}, -10},          {"3, 1", {3, 1}, -10},
        {"1, 1, 1, 2", {1, 1, 1, 2}, -10}, {"1, 1, 1", {1, 1, 1}, 0},      {"1 for three samples", {1}, 0},
        {"1, 1, 1, 1", {1, 1, 1, 1}, 0},
    };
    const uint32_t w = 4, h = 3;
    const std::string path = tmp_path("sf_differ.tif");
    for (const sf_case &c : cases) {
        SCOPED_TRACE(c.name);
        builder b;
        b.header();
        size_t link = 4;
        bytes pages[2];
        for (int page = 0; page < 2; ++page) {
            pages[page] = ramp(size_t{w} * h * 3);
            pages[page][0] = static_cast<uint8_t>(page);
            const uint32_t at = b.data(pages[page]);
            bytes formats;
            if (page == 0) b.put16(formats, 1);
            else for (uint32_t f : c.formats) b.put16(formats, f);
            link = b.ifd(link, {{256, 3, 1, b.shorts({w})},
                                {257, 3, 1, b.shorts({h})},
                                {258, 3, 3, b.shorts({8, 8, 8})},
                                {259, 3, 1, b.shorts({1})},
                                {262, 3, 1, b.shorts({2})},
                                {273, 4, 1, b.longs({at})},
                                {277, 3, 1, b.shorts({3})},
                                {278, 4, 1, b.longs({h})},
                                {279, 4, 1, b.longs({w * h * 3})},
                                {339, 3, static_cast<uint32_t>(formats.size() / 2), formats}});
        }
        write_file(path, b.f);

        // The one-page reader, opened to read and for the description only.
        int st = 0;
        const bytes px = read_tiff(path, 1, &st);
        EXPECT_EQ(st, c.want);
        if (c.want == 0) {
            EXPECT_EQ(px, pages[1]);
        }
        for (int infoonly : {0, 1}) {
            qvimage img;
            void *hd = nullptr;
            ASSERT_EQ(qvimage_tiffread(&img, nullptr, &hd, path.c_str(), nullptr, 0, 1, infoonly), c.want) << infoonly;
            if (c.want < 0) {
                EXPECT_EQ(hd, nullptr);
                continue;
            }
            qvimfileinfo info;
            ASSERT_EQ(qvimage_tiffreadinfo(hd, &info, 1), 0);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(info.fmt.tiff.sampleformat[k], 1) << k;
            qvimage_tiffinfodone(&info);
            qvimage_tiffreaddone(&img, nullptr, &hd);
        }
        // The three-dimensional reader over both pages.
        qvimage3 img3;
        void *hd = nullptr;
        ASSERT_EQ(qvimage3_tiffread(&img3, nullptr, &hd, path.c_str(), nullptr, 0, 0), c.want);
        if (c.want == 0) qvimage3_tiffreaddone(&img3, nullptr, &hd);
        // The front ends.
        mem_image dst(w, h, QVIM_UINT8, 8, 3, 67);
        EXPECT_EQ(qvio8_tifread(nullptr, &dst.img, nullptr, path.c_str(), 1, nullptr, 0), c.want);
        if (c.want == 0) {
            EXPECT_EQ(dst.data, pages[1]);
        }
        bytes planes(size_t{w} * h * 3 * 2);
        const qvxyz dims{static_cast<int32_t>(w), static_cast<int32_t>(h), 2};
        ASSERT_EQ(qvimage3_memory(&img3, planes.data(), &dims, 0, QVIM_UINT8, 8, 3, 67, 0), 0);
        EXPECT_EQ(qvio8_tifreadseq(nullptr, &img3, nullptr, path.c_str(), 0, nullptr, 0), c.want);
        if (c.want == 0) {
            EXPECT_EQ(bytes(planes.begin() + w * h * 3, planes.end()), pages[1]);
        }
        // The information calls and identification.
        qvimfileinfo info;
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 1), c.want);
        if (c.want == 0) {
            EXPECT_EQ(info.fmt.tiff.sampleformat[2], 1);
        }
        qvimage_tiffinfodone(&info);
        qvimfileinfo many[2];
        std::memset(many, 0, sizeof many);
        EXPECT_EQ(qvimage_tiffinfoN(many, 2, path.c_str(), nullptr, 0, 0), c.want == 0 ? 2 : c.want);
        for (auto &i : many) qvimage_tiffinfodone(&i);
        EXPECT_EQ(qvio8_fileinfo(path.c_str(), &info, 1, 0), c.want);
        qvio8_fileinfodone(&info);
        EXPECT_EQ(qvio8_fileinfoN(path.c_str(), many, 2, 1, 0), c.want == 0 ? 1 : c.want);
        for (auto &i : many) qvio8_fileinfodone(&i);
    }
    std::remove(path.c_str());
}

TEST(TiffDirectory, HostileCountsAndOffsets)
{
    struct hostile {
        const char *name;
        entry e;
    };
    builder b;
    b.header();
    const hostile cases[] = {
        // count x 4 wraps to 4 in 32 bits: must be seen as far beyond the file.
        {"StripOffsets count 0x40000001", {273, 4, 0x40000001u, b.longs({8})}},
        {"ColorMap count 0x80000000", {320, 3, 0x80000000u, b.longs({8})}},
        {"text beyond the file", {270, 2, 1000, b.longs({8})}},
        {"offset near 4 GiB", {273, 4, 2, b.longs({0xFFFFFFFCu})}},
        {"StripByteCounts count 0xFFFFFFFF", {279, 4, 0xFFFFFFFFu, b.longs({8})}},
    };
    for (const auto &c : cases) {
        builder p;
        p.header();
        p.grey_page(4, 4, 3, ramp(12), {c.e});
        EXPECT_EQ(open_status(p.f), -10) << c.name;
        qvimfileinfo info;
        EXPECT_EQ(info_of(p.f, &info), -10) << c.name;
    }
    // A directory whose entry count runs past the end of the file.
    builder p;
    p.header();
    p.grey_page(4, 4, 3, ramp(12));
    const bytes cut(p.f.begin(), p.f.end() - 20);
    EXPECT_EQ(open_status(cut), -10);
    // A first directory beyond the file.
    bytes far = p.f;
    far[4] = 0xF0;
    far[5] = 0xFF;
    EXPECT_EQ(open_status(far), -10);
}

TEST(TiffDirectory, TextsWithAndWithoutTheirNul)
{
    builder b;
    b.header();
    // DateTime twice: the second replaces the first. Description without its NUL,
    // Software of 4 characters without NUL (fits the entry itself).
    b.grey_page(4, 4, 3, ramp(12),
                {{270, 2, 6, {'a', 'b', 'c', 'd', 'e', 'f'}},
                 {305, 2, 4, {'s', 'o', 'f', 't'}},
                 {306, 2, 20, bytes{'2', '0', '0', '1', ':', '0', '1', ':', '0', '1', ' ', '0', '0', ':', '0', '0', ':', '0', '0', 0}},
                 {33432, 2, 3, {'c', 'r', 0}}});
    // Append a second DateTime entry by hand: rebuild the directory with both.
    builder c;
    c.header();
    const uint32_t at = c.data(ramp(12));
    c.ifd(4, {{256, 3, 1, c.shorts({4})}, {257, 3, 1, c.shorts({3})}, {273, 4, 1, c.longs({at})},
              {278, 4, 1, c.longs({3})}, {306, 2, 5, {'f', 'i', 'r', 's', 't'}}, {306, 2, 6, {'s', 'e', 'c', 'o', 'n', 'd'}}});
    qvimfileinfo info;
    ASSERT_EQ(info_of(b.f, &info), 0);
    EXPECT_STREQ(info.text[2], "abcdef");
    EXPECT_STREQ(info.text[1], "soft");
    EXPECT_STREQ(info.text[0], "2001:01:01 00:00:00");
    EXPECT_STREQ(info.text[3], "cr");
    EXPECT_EQ(std::memcmp(info.type, "tif", 4), 0);
    qvimage_tiffinfodone(&info);
    EXPECT_EQ(info.text[0], nullptr);
    ASSERT_EQ(info_of(c.f, &info), 0);
    EXPECT_STREQ(info.text[0], "second");
    qvimage_tiffinfodone(&info);
}

TEST(TiffDirectory, ChainsOfDirectories)
{
    // Three pages.
    builder b;
    b.header();
    size_t link = 4;
    for (int i = 0; i < 3; ++i) {
        bytes px = ramp(12);
        px[0] = static_cast<uint8_t>(i);
        link = b.grey_page(link, 4, 3, px);
    }
    for (int i = 0; i < 3; ++i) {
        bytes px;
        EXPECT_EQ(open_status(b.f, &px, i), 0);
        EXPECT_EQ(px[0], i);
    }
    EXPECT_EQ(open_status(b.f, nullptr, 3), -10);
    EXPECT_EQ(open_status(b.f, nullptr, -1), -10);
    qvimfileinfo info;
    ASSERT_EQ(info_of(b.f, &info, 2), 0);
    EXPECT_EQ(info.images, 3);
    EXPECT_EQ(int64_t{info.fmt.tiff.pages}, 3);
    EXPECT_EQ(int64_t{info.fmt.tiff.page}, 2);

    // The last directory links back to the second: the walk stops at the offset
    // seen again instead of running for ever.
    bytes loop = b.f;
    uint32_t second = 0;
    {
        // Offset of the second directory: the link field of the first.
        uint32_t first;
        std::memcpy(&first, loop.data() + 4, 4);
        uint16_t n;
        std::memcpy(&n, loop.data() + first, 2);
        std::memcpy(&second, loop.data() + first + 2 + 12 * n, 4);
    }
    std::memcpy(loop.data() + link, &second, 4);
    ASSERT_EQ(info_of(loop, &info, 0), 0);
    EXPECT_EQ(info.images, 3);
    bytes px;
    EXPECT_EQ(open_status(loop, &px, 2), 0);
    EXPECT_EQ(open_status(loop, nullptr, 3), -10);
    const std::string path = tmp_path("loop.tif");
    write_file(path, loop);
    qvimage3 img3;
    void *h = nullptr;
    EXPECT_EQ(qvimage3_tiffread(&img3, nullptr, &h, path.c_str(), nullptr, 0, 0), -10);
    EXPECT_EQ(h, nullptr);
    qvimfileinfo many[8];
    std::memset(many, 0, sizeof many);
    EXPECT_EQ(qvimage_tiffinfoN(many, 8, path.c_str(), nullptr, 0, 0), -10);
    for (auto &i : many) qvimage_tiffinfodone(&i);
    // Appending to a looping file finds no free link.
    mem_image m(4, 3, QVIM_UINT8, 8, 1, 1);
    EXPECT_EQ(write_tiff(&m.img, path, 1, 3), -10);
    EXPECT_EQ(read_file(path), loop);
    std::remove(path.c_str());

    // A directory that links to itself.
    builder s;
    s.header();
    const size_t l = s.grey_page(4, 4, 3, ramp(12));
    uint32_t self;
    std::memcpy(&self, s.f.data() + 4, 4);
    std::memcpy(s.f.data() + l, &self, 4);
    ASSERT_EQ(info_of(s.f, &info, 0), 0);
    EXPECT_EQ(info.images, 1);
}

TEST(TiffDirectory, ColorMaps)
{
    // 2-bit palette; ColorMap values of 16 bits are cut to the 8 bits of a byte (the
    // page's 2 bits do not narrow them), values all below 256 are taken as they are.
    for (bool small : {false, true}) {
        builder b;
        b.header();
        std::vector<uint32_t> map;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 4; ++i) map.push_back(small ? static_cast<uint32_t>(i + c) : static_cast<uint32_t>((i * 60 + c) << 8));
        bytes mapb;
        for (uint32_t v : map) b.put16(mapb, v);
        const uint32_t at = b.data({0x1B, 0xE4});  // indices 0,1,2,3 then 3,2,1,0
        b.ifd(4, {{256, 3, 1, b.shorts({4})}, {257, 3, 1, b.shorts({2})}, {258, 3, 1, b.shorts({2})},
                  {262, 3, 1, b.shorts({3})}, {273, 4, 1, b.longs({at})}, {278, 4, 1, b.longs({2})},
                  {320, 3, 12, mapb}});
        bytes px;
        ASSERT_EQ(open_status(b.f, &px), 0) << small;
        ASSERT_EQ(px.size(), 24u);
        const int idx[8] = {0, 1, 2, 3, 3, 2, 1, 0};
        for (int k = 0; k < 8; ++k) {
            for (int c = 0; c < 3; ++c) {
                const int want = idx[k] * (small ? 1 : 60) + c;
                EXPECT_EQ(px[3 * k + c], want) << small << " " << k << " " << c;
            }
        }
        qvimfileinfo info;
        ASSERT_EQ(info_of(b.f, &info), 0);
        EXPECT_EQ(info.fmt.tiff.colormap, 1);
        // A ColorMap of the wrong length.
        builder w;
        w.header();
        bytes shortmap(mapb.begin(), mapb.end() - 2);
        w.ifd(4, {{256, 3, 1, w.shorts({4})}, {257, 3, 1, w.shorts({2})}, {258, 3, 1, w.shorts({2})},
                  {262, 3, 1, w.shorts({3})}, {273, 4, 1, w.longs({at})}, {278, 4, 1, w.longs({2})},
                  {320, 3, 11, shortmap}});
        EXPECT_EQ(open_status(w.f), -10);
    }
}

// A tag repeated 5,000 times (StripOffsets and StripByteCounts of a page of 12,500
// strips, ColorMap of a palette page), every repeat but the last pointing at one
// array of other values: the last entry counts, and its values alone are read, so
// the page opens in under 10 ms (processor time, Release builds).
TEST(TiffDirectory, RepeatedEntriesAreReadOnce)
{
    const uint32_t w = 4, h = 12500, reps = 5000;
    const std::string path = tmp_path("repeats.tif");
    for (uint32_t tag : {273u, 279u, 320u}) {
        SCOPED_TRACE(tag);
        builder b;
        b.header();
        const bool palette = tag == 320;
        const uint32_t rows = palette ? 2 : h;
        const bytes pool = ramp(260);
        const uint32_t base = b.data(pool);
        std::vector<uint32_t> offsets, counts, other;
        for (uint32_t k = 0; k < rows; ++k) offsets.push_back(base + (k * 3) % 256);
        counts.assign(rows, w);
        std::vector<std::array<uint32_t, 4>> es = {{256, 3, 1, w}, {257, 4, 1, rows}, {258, 3, 1, 8},
                                                   {259, 3, 1, 1}, {262, 3, 1, palette ? 3u : 1u}};
        // The repeats: offsets all at the pool's start, counts of one byte, a black map.
        const uint32_t value = tag == 273 ? put_longs(b, offsets) : tag == 279 ? put_longs(b, counts) : 0;
        uint32_t repeated = 0, map = 0;
        if (tag == 273) repeated = put_longs(b, std::vector<uint32_t>(rows, base));
        if (tag == 279) repeated = put_longs(b, std::vector<uint32_t>(rows, 1));
        if (palette) {
            bytes black(768 * 2, 0), colours;
            for (uint32_t c = 0; c < 3; ++c)
                for (uint32_t i = 0; i < 256; ++i) b.put16(colours, ((i + 40 * c) & 0xFF) * 257);
            repeated = b.data(black);
            map = b.data(colours);
        }
        const uint32_t offs = tag == 273 ? value : put_longs(b, offsets);
        const uint32_t cnts = tag == 279 ? value : put_longs(b, counts);
        const uint32_t n = tag == 320 ? 768 : rows;
        for (uint32_t t : {273u, 277u, 278u, 279u, 320u}) {
            if (t == tag) {
                for (uint32_t k = 0; k + 1 < reps; ++k) es.push_back({t, t == 320 ? 3u : 4u, n, repeated});
            }
            if (t == 273) es.push_back({273, 4, rows, offs});
            if (t == 277) es.push_back({277, 3, 1, 1});
            if (t == 278) es.push_back({278, 4, 1, 1});
            if (t == 279) es.push_back({279, 4, rows, cnts});
            if (t == 320 && palette) es.push_back({320, 3, 768, map});
        }
        raw_ifd(b, es);
        EXPECT_LT(b.f.size(), 320000u);
        write_file(path, b.f);

        qvimage img;
        void *hd = nullptr;
        const double open = fastest([&] {
            EXPECT_EQ(qvimage_tiffread(&img, nullptr, &hd, path.c_str(), nullptr, 0, 0, 0), 0);
            qvimage_tiffreaddone(&img, nullptr, &hd);
        });
        const double info = fastest([&] {
            qvimfileinfo rec;
            EXPECT_EQ(qvimage_tiffinfo(&rec, path.c_str(), nullptr, 0, 0), 0);
            qvimage_tiffinfodone(&rec);
        });
        if (timed) {
            EXPECT_LT(open, 0.010);
            EXPECT_LT(info, 0.010);
        }
        bytes px;
        ASSERT_EQ(open_status(b.f, &px), 0);
        ASSERT_EQ(px.size(), size_t{w} * rows * (palette ? 3 : 1));
        for (uint32_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t index = pool[(y * 3) % 256 + x];
                if (palette) {
                    for (uint32_t c = 0; c < 3; ++c)
                        ASSERT_EQ(px[(y * w + x) * 3 + c], (index + 40 * c) & 0xFF) << y << " " << x;
                } else {
                    ASSERT_EQ(px[y * w + x], index) << y << " " << x;
                }
            }
        }
    }
    std::remove(path.c_str());
}

namespace {

// An "MM" file of `pages` directories of pages + 9 entries each, every one starting
// 12 bytes after the one before, so that each lies over the next (about 24 bytes of
// file per directory). Entry slot m lies at 10 + 12m: directory k holds slots k to
// k + pages + 8 and its next-IFD field is slot k + pages + 9, which links to directory
// k + 1. The ten slots every directory holds (pages - 1 to pages + 8) make a 1 x 1 grey
// page whose pixel is the file's first byte; the other slots are entries of tag 0 or
// 1, or of type 0, passed over.
bytes overlapping_directories(uint32_t pages)
{
    builder b;
    b.mm = true;
    const uint32_t entries = pages + 9;
    bytes f(10 + 12 * size_t{entries + pages} + 4, 0);
    const auto put = [&](size_t at, const bytes &v) { std::memcpy(f.data() + at, v.data(), v.size()); };
    put(0, {'M', 'M', 0, 42});
    put(4, b.longs({8}));
    for (uint32_t k = 0; k < pages; ++k) put(8 + 12 * size_t{k}, b.shorts({entries}));
    const std::vector<std::array<uint32_t, 4>> page = {
        {256, 3, 1, 1u << 16}, {257, 3, 1, 1u << 16}, {258, 3, 1, 8u << 16}, {259, 3, 1, 1u << 16},
        {262, 3, 1, 1u << 16}, {273, 4, 1, 0},       {277, 3, 1, 1u << 16}, {278, 4, 1, 1},
        {279, 4, 1, 1},        {305, 2, 4, 0x61626300}};
    for (size_t i = 0; i < page.size(); ++i) {
        const size_t at = 10 + 12 * (pages - 1 + i);
        put(at, b.shorts({page[i][0], page[i][1]}));
        put(at + 4, b.longs({page[i][2], page[i][3]}));
    }
    for (uint32_t k = 0; k + 1 < pages; ++k) put(10 + 12 * size_t{k + entries}, b.longs({8 + 12 * (k + 1)}));
    return f;
}

}  // namespace

// Directories laid over one another: 8,000 directories of 8,009 entries in 192 KB.
// The header and the directories walked together never hold more bytes than the
// file, so the chain ends as damaged at the second directory (which would bring
// them past the file's length): page 0 reads, the pages from 1 on are -10, and
// every walk over all pages costs a directory or two, not 8,000 x 8,009 entries (in
// under 0.2 s of processor time in all, Release builds). A chain of directories
// that fill the file to its last byte reads whole.
TEST(TiffDirectory, OverlappingDirectoriesEndTheChain)
{
    const uint32_t pages = 8000;
    const bytes f = overlapping_directories(pages);
    EXPECT_LT(f.size(), 200000u);
    const std::string path = tmp_path("overlap.tif");
    write_file(path, f);
    bytes px;
    EXPECT_EQ(open_status(f, &px, 0), 0);
    EXPECT_EQ(px, bytes{'M'});
    EXPECT_EQ(open_status(f, nullptr, 1), -10);
    EXPECT_EQ(open_status(f, nullptr, static_cast<int>(pages - 1)), -10);
    qvimfileinfo info;
    ASSERT_EQ(info_of(f, &info, 0), 0);
    EXPECT_EQ(info.images, 1);
    EXPECT_STREQ(info.text[1], "abc");
    qvimage_tiffinfodone(&info);

    std::vector<qvimfileinfo> many(pages);
    std::vector<uint8_t> planes(pages);
    const std::clock_t t0 = std::clock();
    qvimage3 img3;
    void *hd = nullptr;
    EXPECT_EQ(qvimage3_tiffread(&img3, nullptr, &hd, path.c_str(), nullptr, 0, 0), -10);
    EXPECT_EQ(hd, nullptr);
    const qvxyz dims{1, 1, static_cast<int32_t>(pages)};
    ASSERT_EQ(qvimage3_memory(&img3, planes.data(), &dims, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
    EXPECT_EQ(qvio8_tifreadseq(nullptr, &img3, nullptr, path.c_str(), 0, nullptr, 0), -10);
    std::memset(many.data(), 0, many.size() * sizeof many[0]);
    EXPECT_EQ(qvimage_tiffinfoN(many.data(), static_cast<int>(pages), path.c_str(), nullptr, 0, 0), -10);
    for (auto &i : many) qvimage_tiffinfodone(&i);
    // Identification falls back to page 0 alone.
    EXPECT_EQ(qvio8_fileinfoN(path.c_str(), many.data(), pages, 0, 0), 1);
    EXPECT_EQ(many[0].images, 1);
    for (auto &i : many) qvio8_fileinfodone(&i);
    const double spent = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    if (timed) {
        EXPECT_LT(spent, 0.2);
    }
    std::remove(path.c_str());

    // Three directories and nothing else: the file is exactly its header and
    // directories, each a 1 x 1 page whose strip is a byte of the header.
    builder b;
    b.header();
    size_t link = 4;
    for (uint32_t i = 0; i < 3; ++i)
        link = b.ifd(link, {{256, 3, 1, b.shorts({1})}, {257, 3, 1, b.shorts({1})}, {258, 3, 1, b.shorts({8})},
                            {273, 4, 1, b.longs({2 * i})}});
    ASSERT_EQ(b.f.size(), 8u + 3 * 54);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(open_status(b.f, &px, i), 0) << i;
        EXPECT_EQ(px, bytes{b.f[2 * static_cast<size_t>(i)]}) << i;
    }
    write_file(path, b.f);
    ASSERT_EQ(qvimage3_tiffread(&img3, nullptr, &hd, path.c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(img3.extent.se.z, 3);
    qvimage3_tiffreaddone(&img3, nullptr, &hd);
    EXPECT_EQ(qvimage_tiffinfoN(many.data(), 8, path.c_str(), nullptr, 0, 0), 3);
    for (int i = 0; i < 3; ++i) qvimage_tiffinfodone(&many[static_cast<size_t>(i)]);
    std::remove(path.c_str());
}

namespace {

// A file of `pages` directories that all take their StripOffsets and StripByteCounts
// from the same two arrays of `strips` values (pages of 1 x strips pixels, a strip a
// row); strip k holds the byte k mod 251 of a pool. With a ColorMap, every page is a
// palette page of 8-bit indices sharing one map. Sliding, page p takes its
// StripByteCounts from value p of a longer array on: the pages' arrays lie over one
// another.
bytes shared_arrays(uint32_t pages, uint32_t strips, bool palette, bool sliding = false)
{
    builder b;
    b.header();
    bytes pool(251);
    for (uint32_t i = 0; i < 251; ++i) pool[i] = static_cast<uint8_t>(i);
    const uint32_t base = b.data(pool);
    std::vector<uint32_t> offsets(strips), counts(strips + (sliding ? pages : 0), 1);
    for (uint32_t k = 0; k < strips; ++k) offsets[k] = base + k % 251;
    const uint32_t offs = put_longs(b, offsets), cnts = put_longs(b, counts);
    bytes colours;
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 256; ++i) b.put16(colours, ((i + 40 * c) & 0xFF) * 257);
    const uint32_t map = b.data(colours);
    size_t link = 4;
    for (uint32_t p = 0; p < pages; ++p) {
        std::vector<entry> es = {{256, 3, 1, b.shorts({1})},
                                 {257, 4, 1, b.longs({strips})},
                                 {258, 3, 1, b.shorts({8})},
                                 {262, 3, 1, b.shorts({palette ? 3u : 1u})},
                                 {273, 4, strips, {}},
                                 {278, 4, 1, b.longs({1})},
                                 {279, 4, strips, {}}};
        if (palette) es.push_back({320, 3, 768, {}});
        // The value fields point at the shared arrays.
        link = b.ifd(link, es);
        const size_t d = link - 12 * es.size() - 2;
        for (size_t i = 0; i < es.size(); ++i) {
            const uint32_t tag = es[i].tag;
            const uint32_t at = tag == 273 ? offs : tag == 279 ? cnts + (sliding ? 4 * p : 0) : map;
            if (tag == 273 || tag == 279 || tag == 320) b.set32(d + 2 + 12 * i + 8, at);
        }
    }
    return b.f;
}

}  // namespace

// Pages that share their value arrays read each shared array once: 4,000 pages of
// 62,500 strips whose StripOffsets and StripByteCounts are the same two arrays (a file
// of under 1 MB) open as a three-dimensional image and give their information records
// in under 0.2 s each (processor time, Release builds), and pages that share a
// ColorMap read their colours. Arrays laid over one another (each page's
// StripByteCounts one value on from the last page's) add up to more than the file: the walk over the
// pages ends as damaged (-10) as soon as they do, at the same small cost, and a page
// opened alone reads.
TEST(TiffDirectory, PagesSharingValueArrays)
{
    const std::string path = tmp_path("shared.tif");
    {
        const uint32_t pages = 4000, strips = 62500;
        const bytes f = shared_arrays(pages, strips, false);
        EXPECT_LT(f.size(), 1000000u);
        write_file(path, f);
        qvimage3 img3;
        void *hd = nullptr;
        const double open = fastest([&] {
            ASSERT_EQ(qvimage3_tiffread(&img3, nullptr, &hd, path.c_str(), nullptr, 0, 0), 0);
            EXPECT_EQ(img3.extent.se.z, static_cast<int32_t>(pages));
            qvimage3_tiffreaddone(&img3, nullptr, &hd);
        });
        std::vector<qvimfileinfo> many(pages);
        const double info = fastest([&] {
            std::memset(many.data(), 0, many.size() * sizeof many[0]);
            ASSERT_EQ(qvimage_tiffinfoN(many.data(), static_cast<int>(pages), path.c_str(), nullptr, 0, 0),
                      static_cast<int>(pages));
            EXPECT_EQ(many[pages - 1].fmt.tiff.stripsize, 1u);
            for (auto &i : many) qvimage_tiffinfodone(&i);
        });
        if (timed) {
            EXPECT_LT(open, 0.2);
            EXPECT_LT(info, 0.2);
        }
        // Reads go through the shared arrays: planes 0 and pages - 1, the last rows.
        ASSERT_EQ(qvimage3_tiffread(&img3, nullptr, &hd, path.c_str(), nullptr, 0, 0), 0);
        ASSERT_EQ(img3.ioset(&img3, 0, QVIM_UINT8, 1), 1);
        for (int32_t z : {0, static_cast<int32_t>(pages - 1), 1}) {
            for (uint32_t y : {0u, strips - 1, 251u * 7 + 3}) {
                uint8_t v = 0xEE;
                ASSERT_EQ(img3.ioread(&img3, 0, &v, 1, 0, y, z), 1u);
                EXPECT_EQ(v, y % 251) << z << " " << y;
            }
        }
        EXPECT_EQ(img3.aeiou(&img3, 'e', 1, 0, nullptr), 0u);
        qvimage3_tiffreaddone(&img3, nullptr, &hd);

        write_file(path, shared_arrays(pages, strips, false, true));
        const double damaged = fastest([&] {
            EXPECT_EQ(qvimage3_tiffread(&img3, nullptr, &hd, path.c_str(), nullptr, 0, 0), -10);
            std::memset(many.data(), 0, many.size() * sizeof many[0]);
            EXPECT_EQ(qvimage_tiffinfoN(many.data(), static_cast<int>(pages), path.c_str(), nullptr, 0, 0), -10);
            for (auto &i : many) qvimage_tiffinfodone(&i);
        });
        if (timed) {
            EXPECT_LT(damaged, 0.2);
        }
        qvimage img;
        ASSERT_EQ(qvimage_tiffread(&img, nullptr, &hd, path.c_str(), nullptr, 0, static_cast<int>(pages - 1), 0), 0);
        ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8, 1), 1);
        uint8_t v = 0xEE;
        ASSERT_EQ(img.ioread(&img, 0, &v, 1, 0, 5), 1u);
        EXPECT_EQ(v, 5);
        qvimage_tiffreaddone(&img, nullptr, &hd);
    }
    // Palette pages sharing one ColorMap, read one by one and as planes, with and
    // without a palette record.
    const uint32_t pages = 5, strips = 300;
    const bytes f = shared_arrays(pages, strips, true);
    write_file(path, f);
    for (int page : {0, 4, 2}) {
        bytes px;
        ASSERT_EQ(open_status(f, &px, page), 0);
        ASSERT_EQ(px.size(), 3u * strips);
        for (uint32_t y = 0; y < strips; ++y)
            for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(px[3 * y + c], (y % 251 + 40 * c) & 0xFF) << page << " " << y;
    }
    for (bool record : {false, true}) {
        SCOPED_TRACE(record);
        qvimage3 img3;
        qvimage pal;
        void *hd = nullptr;
        ASSERT_EQ(qvimage3_tiffread(&img3, record ? &pal : nullptr, &hd, path.c_str(), nullptr, 0, 0), 0);
        EXPECT_EQ(img3.data.pixies, record ? 1 : 3);
        const uint32_t np = static_cast<uint32_t>(img3.data.pixies);
        ASSERT_EQ(img3.ioset(&img3, 0, QVIM_UINT8, (1u << np) - 1), 1);
        for (int32_t z : {3, 0, 4}) {
            std::vector<uint8_t> row(np);
            ASSERT_EQ(img3.ioread(&img3, 0, row.data(), 1, 0, 260, z), 1u);
            const uint32_t index = 260 % 251;
            if (record) EXPECT_EQ(row[0], index) << z;
            else for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(row[c], (index + 40 * c) & 0xFF) << z;
        }
        if (record) {
            ASSERT_EQ(pal.extent.se.x, 256);
            ASSERT_EQ(pal.ioset(&pal, 0, QVIM_UINT8, 7), 1);
            uint8_t rgb[3];
            ASSERT_EQ(pal.ioread(&pal, 0, rgb, 1, 9, 0), 1u);
            for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(rgb[c], (9 + 40 * c) & 0xFF);
        }
        EXPECT_EQ(img3.aeiou(&img3, 'e', 1, 0, nullptr), 0u);
        qvimage3_tiffreaddone(&img3, record ? &pal : nullptr, &hd);
    }
    std::remove(path.c_str());
}
