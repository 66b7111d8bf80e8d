// TIFF writer: what is written for which image (entries, types, strips, bits),
// parameters, appending, three-dimensional images, sequences, aborts and the
// removal of files a failing writer created.
#include <map>

#include "tests/formats/tiff_test_util.hpp"
#include "tests/tool_support.hpp"

using namespace tiff_test;

namespace {

// One directory entry as decoded by directory(). For type 5 (RATIONAL) values holds two numbers
// per count, numerator then denominator, so its size is twice count.
struct field {
    uint16_t type;
    uint32_t count;
    std::vector<uint32_t> values;
};

// Builds the number from the highest byte down: for 2A 00 it takes 00 first, then 0 << 8 | 2A =
// 42. at() throws on an offset past the end, so a bad offset in a written file ends the test
// instead of reading stray memory.
uint32_t le(const bytes &f, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | f.at(at + static_cast<size_t>(i));
    return v;
}

// The entries of directory `page` of an "II" file, with their values.
std::map<uint16_t, field> directory(const bytes &f, int page = 0, uint32_t *ifd = nullptr)
{
    std::map<uint16_t, field> out;
    // The header keeps the offset of the first directory at byte 4. After that, each directory's
    // link field follows its 2-byte entry count and its 12-byte entries, so with 12 entries it
    // sits at d + 146.
    size_t link = 4;
    uint32_t d = 0;
    for (int p = 0; p <= page; ++p) {
        d = le(f, link, 4);
        // A zero link ends the chain. A page that does not exist gives an empty map and leaves
        // *ifd as the caller set it.
        if (d == 0) return out;
        link = d + 2 + 12 * size_t{le(f, d, 2)};
    }
    if (ifd) *ifd = d;
    const uint32_t n = le(f, d, 2);
    for (uint32_t k = 0; k < n; ++k) {
        const size_t e = d + 2 + 12 * size_t{k};
        field fl{static_cast<uint16_t>(le(f, e + 2, 2)), le(f, e + 4, 4), {}};
        // Bytes per value: SHORT 2, LONG 4, RATIONAL 8. Other types count as single bytes, which
        // suits ASCII text.
        const int size = fl.type == 3 ? 2 : fl.type == 4 ? 4 : fl.type == 5 ? 8 : 1;
        const uint64_t total = uint64_t{fl.count} * size;
        // Values of up to 4 bytes sit in the entry itself, longer ones at the offset stored there.
        // One SHORT (2 bytes) is read at e + 8; the three SHORTs of an RGB BitsPerSample (6 bytes)
        // are read through the offset.
        const size_t at = total > 4 ? le(f, e + 8, 4) : e + 8;
        // A RATIONAL is read as two 4-byte numbers, so the element size is halved and the number
        // of elements doubled.
        const int es = fl.type == 5 ? 4 : size;
        const uint32_t nv = fl.type == 5 ? 2 * fl.count : fl.count;
        for (uint32_t i = 0; i < nv; ++i) fl.values.push_back(le(f, at + size_t{i} * es, es));
        // Keyed by tag, so the map comes out sorted whatever the order in the file, and a repeated
        // tag keeps its last entry. Tests on the tag list therefore check which tags are there,
        // not their order.
        out[static_cast<uint16_t>(le(f, e, 2))] = fl;
    }
    return out;
}

// Asks the library itself for the page count, through the information record of page 0. A file it
// refuses gives -1, which matches no expected count.
int pages_in(const std::string &path)
{
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    if (qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0) < 0) return -1;
    qvimage_tiffinfodone(&info);
    return info.images;
}

// An abort callback that answers `answer` at one chosen point and 0 elsewhere. ab has to stay the
// first member: the library passes back a pointer to it, and f casts that to the whole struct to
// reach the counters.
struct abort_at {
    qvabort ab;
    int at, answer, calls = 0, seconds = 0;
    static int f(qvabort *self, int a, int b)
    {
        auto *me = reinterpret_cast<abort_at *>(self);
        ++me->calls;
        // Row calls have b >= 0 and match a positive `at`; plane calls have b < 0 and match a
        // negative one. With at = -3 no row call matches, because a is not negative there, and the
        // plane call (3, -4) does. seconds counts only matching row calls, so it shows whether the
        // writer asked again.
        if (b >= 0 && a == me->at) {
            ++me->seconds;
            return me->answer;
        }
        if (b < 0 && -a == me->at) return me->answer;  // planes: (z + 1, -depth), matched by -at
        return 0;
    }
};

}  // namespace

// Passes a null parameter record, so the defaults are tested. The tag list is exact: the
// resolution entries 282, 283 and 296 must be absent, as must the texts other than DateTime.
TEST(TiffWriter, GreyPageWithoutParameters)
{
    mem_image m(100, 50, QVIM_UINT8, 8, 1, 1);
    fill_random(m, 8, 1);
    const std::string path = tmp_path("w_grey.tif");
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    const bytes f = read_file(path);
    ASSERT_GE(f.size(), 8u);
    EXPECT_EQ(f[0], 'I');
    EXPECT_EQ(le(f, 2, 2), 42u);
    const auto d = directory(f);
    std::vector<uint16_t> tags;
    for (auto &e : d) tags.push_back(e.first);
    EXPECT_EQ(tags, (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 284, 306}));
    EXPECT_EQ(d.at(256).type, 3);
    EXPECT_EQ(d.at(256).values[0], 100u);
    EXPECT_EQ(d.at(257).values[0], 50u);
    EXPECT_EQ(d.at(278).values[0], 50u);
    EXPECT_EQ(d.at(279).values, std::vector<uint32_t>{5000});
    EXPECT_EQ(d.at(259).values[0], 1u);
    EXPECT_EQ(d.at(262).values[0], 1u);
    // DateTime: 19 characters and the NUL.
    EXPECT_EQ(d.at(306).count, 20u);
    // The strip follows the directory and its long values, and holds the pixels.
    const uint32_t so = d.at(273).values[0];
    // 100 x 50 bytes make one strip of 5000, and it has to be the last thing in the file, with no
    // bytes after it.
    ASSERT_EQ(f.size(), so + 5000u);
    EXPECT_TRUE(std::equal(m.data.begin(), m.data.end(), f.begin() + so));
    std::remove(path.c_str());
}

// Without a text of its own the writer fills in DateTime. The value changes from run to run, so
// only its shape is checked: digits, with colons at 4, 7, 13 and 16 and a space at 10.
TEST(TiffWriter, DateTimeText)
{
    mem_image m(3, 2, QVIM_UINT8, 8, 1, 1);
    const std::string path = tmp_path("w_dt.tif");
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0), 0);
    ASSERT_NE(info.text[0], nullptr);
    const std::string t = info.text[0];
    ASSERT_EQ(t.size(), 19u);
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 4 || i == 7 || i == 13 || i == 16) EXPECT_EQ(t[i], ':');
        else if (i == 10) EXPECT_EQ(t[i], ' ');
        else EXPECT_TRUE(t[i] >= '0' && t[i] <= '9') << t;
    }
    qvimage_tiffinfodone(&info);
    std::remove(path.c_str());
}

TEST(TiffWriter, WidthAndLengthTypes)
{
    // 65535 is the largest SHORT. One column more turns both entries into LONG, even though the
    // length is only 1: width and length share one type.
    for (int w : {65535, 65536}) {
        mem_image m(w, 1, QVIM_UINT8, 8, 1, 1);
        const std::string path = tmp_path("w_wide.tif");
        ASSERT_EQ(write_tiff(&m.img, path), 0);
        const auto d = directory(read_file(path));
        EXPECT_EQ(d.at(256).type, w > 65535 ? 4 : 3) << w;
        EXPECT_EQ(d.at(257).type, w > 65535 ? 4 : 3) << w;
        EXPECT_EQ(d.at(256).values[0], static_cast<uint32_t>(w));
        std::remove(path.c_str());
    }
}

TEST(TiffWriter, OneBitRows)
{
    // Memory holds one byte per pixel, the file eight pixels per byte with the first in the
    // highest bit. Rows start on a byte boundary, so 10 pixels take 2 bytes and three rows take 6.
    mem_image m(10, 3, QVIM_UINT8, 1, 1, 1);
    m.data[0] = 1;   // first pixel of row 0
    m.data[19] = 1;  // last pixel of row 1
    const std::string path = tmp_path("w_bits.tif");
    ASSERT_EQ(write_tiff(&m.img, path), 0);
    const bytes f = read_file(path);
    const auto d = directory(f);
    EXPECT_EQ(d.at(258).values[0], 1u);
    EXPECT_EQ(d.at(279).values[0], 6u);
    const uint32_t so = d.at(273).values[0];
    EXPECT_EQ(f[so], 0x80);
    EXPECT_EQ(f[so + 1], 0x00);
    EXPECT_EQ(f[so + 2], 0x00);
    // Pixel 9 of row 1 is the second bit of that row's second byte. Row 1 starts at byte 2, so the
    // bit shows up as 0x40 in byte 3.
    EXPECT_EQ(f[so + 3], 0x40);
    std::remove(path.c_str());
}

TEST(TiffWriter, CompressionParameters)
{
    mem_image m(30, 20, QVIM_UINT16, 16, 1, 1);
    fill_smooth(m, 16);
    const std::string path = tmp_path("w_comp.tif");
    // 517 exists only in the parameters: the file gets Compression 5 with Predictor 2, and the
    // information function joins the two into 517 again. Plain 5 states Predictor 1.
    ASSERT_EQ(write_tiff(&m.img, path, 517), 0);
    auto d = directory(read_file(path));
    EXPECT_EQ(d.at(259).values[0], 5u);
    EXPECT_EQ(d.at(317).values[0], 2u);
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(info.fmt.tiff.compression, 517);
    qvimage_tiffinfodone(&info);
    ASSERT_EQ(write_tiff(&m.img, path, 5), 0);
    d = directory(read_file(path));
    EXPECT_EQ(d.at(317).values[0], 1u);
    // 12 bits in 16: no differencing, so no Predictor 2.
    mem_image n(30, 20, QVIM_UINT16, 12, 1, 1);
    fill_smooth(n, 12);
    ASSERT_EQ(write_tiff(&n.img, path, 517), 0);
    d = directory(read_file(path));
    EXPECT_EQ(d.at(317).values[0], 1u);
    int st = 0;
    EXPECT_EQ(read_tiff(path, 0, &st), n.data);
    // Unknown compression, or a compressed float image: -1 and no file.
    EXPECT_EQ(write_tiff(&m.img, path, 7), -1);
    EXPECT_FALSE(exists(path));
    mem_image fl(5, 5, QVIM_FLOAT, 0, 1, 1);
    EXPECT_EQ(write_tiff(&fl.img, path, 5), -1);
    EXPECT_FALSE(exists(path));
    // The same float image is accepted without a parameter record, as it is then written
    // uncompressed. Its bits were given as 0, and the file must state 32 bits and SampleFormat 3,
    // floating point.
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &fl.img, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    d = directory(read_file(path));
    EXPECT_EQ(d.at(258).values[0], 32u);
    EXPECT_EQ(d.at(339).values[0], 3u);
    std::remove(path.c_str());
}

TEST(TiffWriter, StripSizes)
{
    mem_image m(50, 8, QVIM_UINT8, 8, 3, 67);
    fill_random(m, 8, 2);
    const std::string path = tmp_path("w_strips.tif");
    // A row takes 50 x 3 = 150 bytes, more than the 100 asked for. A strip still holds at least
    // one whole row, which gives 8 strips.
    ASSERT_EQ(write_tiff(&m.img, path, 1, 0, nullptr, 100), 0);
    auto d = directory(read_file(path));
    EXPECT_EQ(d.at(278).values[0], 1u);
    EXPECT_EQ(d.at(273).count, 8u);
    EXPECT_EQ(d.at(262).values[0], 2u);
    EXPECT_EQ(d.at(277).values[0], 3u);
    EXPECT_EQ(d.at(258).values, (std::vector<uint32_t>{8, 8, 8}));
    // The largest strip size puts the 8 rows of the page into one strip.
    ASSERT_EQ(write_tiff(&m.img, path, 1, 0, nullptr, 0xFFFFFFFFu), 0);
    d = directory(read_file(path));
    EXPECT_EQ(d.at(278).values[0], 8u);
    EXPECT_EQ(d.at(273).count, 1u);
    // The information record of a one-strip page names a strip size that writes one strip again.
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(int64_t{info.fmt.tiff.stripsize}, int64_t{0xFFFFFFFF});
    // The record just read goes back in as the parameters, so it may be released only after this
    // write.
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, path.c_str(), nullptr, 0, 0, &info, 0, 0, 0), 0);
    EXPECT_EQ(directory(read_file(path)).at(273).count, 1u);
    qvimage_tiffinfodone(&info);
    std::remove(path.c_str());
}

TEST(TiffWriter, ParametersAndTexts)
{
    mem_image m(4, 4, QVIM_UINT8, 8, 1, 1);
    qvimfileinfo p;
    std::memset(&p, 0, sizeof p);
    p.fmt.tiff.xresnum = 300;
    p.fmt.tiff.xresden = 1;
    p.fmt.tiff.yresnum = 600;
    p.fmt.tiff.yresden = 2;
    p.fmt.tiff.resunit = 3;
    // The lengths are chosen around the 4 bytes an entry can hold. With its NUL, "abc" is 4 bytes
    // and stays in the entry; "abcd" is 5, an odd length, and is stored outside it.
    char dt[] = "2020:02:02 10:11:12", sw[] = "abcd", desc[] = "abc", cr[] = "(c)";
    p.text[0] = dt;
    p.text[1] = sw;
    p.text[2] = desc;
    p.text[3] = cr;
    const std::string path = tmp_path("w_texts.tif");
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, path.c_str(), nullptr, 0, 0, &p, 0, 0, 0), 0);
    const bytes f = read_file(path);
    const auto d = directory(f);
    EXPECT_EQ(d.at(282).values, (std::vector<uint32_t>{300, 1}));
    EXPECT_EQ(d.at(283).values, (std::vector<uint32_t>{600, 2}));
    EXPECT_EQ(d.at(296).values[0], 3u);
    EXPECT_EQ(d.at(305).count, 5u);  // 4 characters and the NUL
    // The value is padded to an even length outside its count.
    EXPECT_EQ(d.at(305).values.size(), 5u);
    EXPECT_EQ(d.at(270).count, 4u);
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(qvimage_tiffinfo(&info, path.c_str(), nullptr, 0, 0), 0);
    EXPECT_STREQ(info.text[0], dt);
    EXPECT_STREQ(info.text[1], sw);
    EXPECT_STREQ(info.text[2], desc);
    EXPECT_STREQ(info.text[3], cr);
    EXPECT_EQ(info.fmt.tiff.resunit, 3);
    EXPECT_EQ(info.fmt.tiff.xresnum, 300u);
    // The hint is the size of a pixel, not a resolution, so it is denominator over numerator:
    // 600/2 pixels per unit become 2/600 of a unit.
    EXPECT_FLOAT_EQ(info.hints.ysize, 2.0f / 600.0f);
    EXPECT_EQ(info.hints.xunit, 171);
    qvimage_tiffinfodone(&info);
    {
        tooltest::need_tool("tiffinfo");
        std::string err;
        EXPECT_EQ(run("tiffinfo " + path, &err), 0);
        // libtiff's warnings go to stderr, so an empty one means it found nothing to complain
        // about in the entries.
        EXPECT_EQ(err, "");
    }
    // A record of a page without ResolutionUnit (0) writes the default unit, inch.
    p.fmt.tiff.resunit = 0;
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, path.c_str(), nullptr, 0, 0, &p, 0, 0, 0), 0);
    EXPECT_EQ(directory(read_file(path)).at(296).values[0], 2u);
    std::remove(path.c_str());
}

TEST(TiffWriter, ComponentOrderFlags)
{
    mem_image m(5, 2, QVIM_UINT8, 8, 3, 3);
    fill_random(m, 8, 6);
    const std::string path = tmp_path("w_rgb.tif");
    // The first of the three closing flags says that the image has components 0 and 2 exchanged.
    // The reader does not undo this, so byte i of each pixel comes back from byte 2 - i.
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 1, 0, 0), 0);
    int st = 0;
    bytes back = read_tiff(path, 0, &st);
    ASSERT_EQ(back.size(), m.data.size());
    for (size_t i = 0; i < back.size(); i += 3) {
        EXPECT_EQ(back[i], m.data[i + 2]);
        EXPECT_EQ(back[i + 1], m.data[i + 1]);
        EXPECT_EQ(back[i + 2], m.data[i]);
    }
    // YCrCb images: components 1 and 2 exchanged on the way out and back in.
    mem_image y(5, 2, QVIM_UINT8, 8, 3, 19);
    fill_random(y, 8, 7);
    // The third flag does the same for components 1 and 2 of a YCbCr page. Here the reader
    // delivers Y, Cr, Cb with hint 19, so the data comes back unchanged.
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &y.img, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 1), 0);
    EXPECT_EQ(directory(read_file(path)).at(262).values[0], 6u);
    // Chroma at full resolution, stated (without the tag readers take 2,2).
    EXPECT_EQ(directory(read_file(path)).at(530).values, (std::vector<uint32_t>{1, 1}));
    qvimdata d{};
    EXPECT_EQ(read_tiff(path, 0, &st, &d), y.data);
    EXPECT_EQ(d.colorhint, 19);
    // A padded RGB image writes three samples.
    mem_image pad(4, 2, QVIM_UINT8, 8, 4, 36);
    fill_random(pad, 8, 8);
    ASSERT_EQ(write_tiff(&pad.img, path), 0);
    EXPECT_EQ(directory(read_file(path)).at(277).values[0], 3u);
    back = read_tiff(path, 0, &st);
    ASSERT_EQ(back.size(), 4u * 2 * 3);
    // The fourth component of each pixel is dropped: pixel i is at byte 4i in memory and at 3i in
    // what is read back.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(std::memcmp(&back[3 * i], &pad.data[4 * i], 3), 0);
    std::remove(path.c_str());
}

// The index image and the palette are separate images. The second closing flag states the
// component order of the palette, so the loop runs once for each order.
TEST(TiffWriter, Palettes)
{
    mem_image idx(16, 4, QVIM_UINT8, 8, 1, 1);
    fill_random(idx, 8, 3);
    mem_image pal(256, 1, QVIM_UINT8, 8, 3, 67);
    fill_random(pal, 8, 4);
    const std::string path = tmp_path("w_pal.tif");
    for (int prgb : {0, 1}) {
        ASSERT_EQ(qvimage_tiffwrite(nullptr, &idx.img, &pal.img, path.c_str(), nullptr, 0, 0, nullptr, 0, prgb, 0), 0);
        const auto d = directory(read_file(path));
        EXPECT_EQ(d.at(262).values[0], 3u);
        EXPECT_EQ(d.at(320).type, 3);  // SHORT
        EXPECT_EQ(d.at(320).count, 768u);
        // ColorMap holds 256 reds, then 256 greens, then 256 blues, so the parts of colour i are
        // at i, 256 + i and 512 + i. As an example of the scaling, 255 x 257 = 65535 and 128 x 257
        // = 32896.
        for (int i = 0; i < 256; ++i) {
            const uint8_t *c = pal.at<uint8_t>(i, 0);
            // Full intensity stays full: 8-bit v becomes v x 257.
            EXPECT_EQ(d.at(320).values[i], uint32_t{c[prgb ? 2 : 0]} * 257) << i;
            EXPECT_EQ(d.at(320).values[256 + i], uint32_t{c[1]} * 257) << i;
            EXPECT_EQ(d.at(320).values[512 + i], uint32_t{c[prgb ? 0 : 2]} * 257) << i;
        }
        int st = 0;
        const bytes colours = read_tiff(path, 0, &st);
        // The reader looks the indices up itself and delivers three components per pixel.
        ASSERT_EQ(colours.size(), 16u * 4 * 3);
        for (size_t k = 0; k < idx.data.size(); ++k) {
            const uint8_t *c = pal.at<uint8_t>(idx.data[k], 0);
            EXPECT_EQ(colours[3 * k + 1], c[1]);
            EXPECT_EQ(colours[3 * k], c[prgb ? 2 : 0]);
        }
        {
            tooltest::need_tool("tiffinfo");
            std::string err;
            EXPECT_EQ(run("tiffinfo -D " + path, &err), 0);
            EXPECT_EQ(err, "");
        }
    }
    // A palette needs at most 16 bits of index: ColorMap values are SHORT.
    mem_image wide(4, 4, QVIM_UINT32, 20, 1, 1);
    EXPECT_EQ(qvimage_tiffwrite(nullptr, &wide.img, &pal.img, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), -1);
    // The loop left a palette file at this path. The refused write takes it away, so the test
    // needs no removal of its own.
    EXPECT_FALSE(exists(path));
}

// Page 0 starts the file anew, and a page number equal to the present page count appends. A higher
// number would leave a gap and is refused with -10. The three pages differ in size, type and
// compression, so nothing may carry over from one page to the next.
TEST(TiffWriter, AppendingPages)
{
    mem_image a(8, 6, QVIM_UINT8, 8, 1, 1), b(5, 7, QVIM_UINT16, 16, 3, 67), c(9, 2, QVIM_UINT8, 4, 1, 1);
    fill_random(a, 8, 1);
    fill_random(b, 16, 2);
    fill_random(c, 4, 3);
    const std::string path = tmp_path("w_append.tif");
    ASSERT_EQ(write_tiff(&a.img, path, 1, 0), 0);
    EXPECT_EQ(write_tiff(&b.img, path, 5, 2), -10);  // the file has one page
    ASSERT_EQ(write_tiff(&b.img, path, 5, 1), 0);
    const bytes two = read_file(path);
    EXPECT_EQ(write_tiff(&c.img, path, 1, 3), -10);
    // The refusal must come before anything is written: the file is compared byte for byte.
    EXPECT_EQ(read_file(path), two);
    ASSERT_EQ(write_tiff(&c.img, path, 32773, 2), 0);
    EXPECT_EQ(pages_in(path), 3);
    int st = 0;
    EXPECT_EQ(read_tiff(path, 0, &st), a.data);
    EXPECT_EQ(read_tiff(path, 1, &st), b.data);
    EXPECT_EQ(read_tiff(path, 2, &st), c.data);
    // A failing append leaves the file in place.
    mem_image five(2, 2, QVIM_UINT8, 8, 5, 0);
    // Page 3 is the right place to append, so what is refused here is the image with its five
    // components. The file was there before the call, so the call may not remove it.
    EXPECT_EQ(write_tiff(&five.img, path, 1, 3), -1);
    EXPECT_TRUE(exists(path));
    {
        tooltest::need_tool("tiffinfo");
        std::string err;
        EXPECT_EQ(run("tiffinfo -D " + path, &err), 0);
        EXPECT_EQ(err, "");
    }
    // A page after an odd number of bytes still has its directory on a word boundary.
    mem_image odd(3, 3, QVIM_UINT8, 8, 1, 1);
    ASSERT_EQ(write_tiff(&odd.img, path, 1, 0), 0);
    ASSERT_EQ(write_tiff(&odd.img, path, 1, 1), 0);
    // Starts out odd on purpose: if directory() found no second page it would leave the value
    // alone, and the evenness check would fail too.
    uint32_t ifd = 1;
    EXPECT_FALSE(directory(read_file(path), 1, &ifd).empty());
    EXPECT_EQ(ifd % 2, 0u);
    // Appending to a file that is not TIFF.
    write_file(path, bytes{'n', 'o', 't', ' ', 't', 'i', 'f', 'f'});
    EXPECT_EQ(write_tiff(&a.img, path, 1, 1), -10);
    EXPECT_TRUE(exists(path));
    std::remove(path.c_str());
}

TEST(TiffWriter, AppendingToBigEndianFile)
{
    // A big-endian file of one 16-bit page, then a 16-bit page appended.
    builder bl;
    // An appended page must follow the byte order of the file, not that of the machine. That
    // covers the link field, the entries and the 16-bit pixels.
    bl.mm = true;
    bl.header();
    bytes px;
    for (uint32_t i = 0; i < 12; ++i) bl.put16(px, 1000 * i + 7);
    const uint32_t at = bl.data(px);
    bl.ifd(4, {{256, 3, 1, bl.shorts({4})}, {257, 3, 1, bl.shorts({3})}, {258, 3, 1, bl.shorts({16})},
               {273, 4, 1, bl.longs({at})}, {278, 4, 1, bl.longs({3})}, {279, 4, 1, bl.longs({24})}});
    const std::string path = tmp_path("w_mm.tif");
    write_file(path, bl.f);
    mem_image m(6, 5, QVIM_UINT16, 16, 1, 1);
    fill_random(m, 16, 11);
    for (int c : {1, 517}) {
        // Restores the one-page file for each compression. After the first round it has two pages,
        // and page 1 would no longer be the one to append.
        write_file(path, bl.f);
        ASSERT_EQ(write_tiff(&m.img, path, c, 1), 0) << c;
        int st = 0;
        EXPECT_EQ(read_tiff(path, 1, &st), m.data) << c;
        {
            tooltest::need_tool("tiffcp");
            const std::string out = tmp_path("w_mm_plain.tif");
            std::string err;
            // Our own reader could hide a byte-order mistake it shares with the writer. tiffcp
            // therefore decodes both pages and rewrites them little-endian and uncompressed, and
            // that copy has to give the same pixels.
            EXPECT_EQ(run("tiffcp -L -c none " + path + " " + out, &err), 0);
            EXPECT_EQ(err, "");
            EXPECT_EQ(read_tiff(out, 1, &st), m.data) << c;
            std::remove(out.c_str());
        }
    }
    std::remove(path.c_str());
}

TEST(TiffWriter, AbortEndsThePage)
{
    mem_image m(20, 50, QVIM_UINT8, 8, 1, 1);
    fill_random(m, 8, 5);
    const std::string path = tmp_path("w_abort.tif");
    for (int c : {1, 5, 32773}) {
        // Answers 1 at row 10 of 50. Ending a page early this way is not an error: the write
        // returns 0 and leaves a valid, shorter page.
        abort_at ab{{abort_at::f}, 10, 1};
        qvimfileinfo p;
        std::memset(&p, 0, sizeof p);
        p.fmt.tiff.compression = c;
        // Seven rows of 20 bytes per strip, so row 10 falls inside the second strip and a partly
        // filled strip has to be finished correctly.
        p.fmt.tiff.stripsize = 20 * 7;
        ASSERT_EQ(qvimage_tiffwrite(&ab.ab, &m.img, nullptr, path.c_str(), nullptr, 0, 0, &p, 0, 0, 0), 0) << c;
        EXPECT_EQ(ab.seconds, 2) << c;  // asked again with the same arguments
        // The count adds up as (0, 0), one call for each of rows 0 to 10, and the repeated call
        // for row 10: 1 + 11 + 1.
        EXPECT_EQ(ab.calls, 13) << c;  // (0, 0) first
        // The page holds the ten rows written.
        EXPECT_EQ(directory(read_file(path))[257].values, std::vector<uint32_t>{10}) << c;
        qvimage img;
        void *h = nullptr;
        ASSERT_EQ(qvimage_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, 0, 0), 0);
        ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8, 1), 1);
        std::vector<uint8_t> row(20);
        for (int y = 0; y < 10; ++y) {
            ASSERT_EQ(img.ioread(&img, 0, row.data(), 20, 0, y), 20u);
            EXPECT_EQ(std::memcmp(row.data(), m.at<uint8_t>(0, y), 20), 0) << c << " " << y;
        }
        qvimage_tiffreaddone(&img, nullptr, &h);
    }
    std::remove(path.c_str());
}

// Each plane of the image becomes one page. Page z holds the 7 x 5 elements from index 35z on,
// which is what the reading loop compares.
TEST(TiffWriter, ThreeDimensionalImages)
{
    const int w = 7, h = 5, depth = 4;
    std::vector<uint16_t> data(static_cast<size_t>(w) * h * depth);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    qvimage3 img;
    const qvxyz dims{w, h, depth};
    ASSERT_EQ(qvimage3_memory(&img, data.data(), &dims, 0, QVIM_UINT16, 16, 1, 1, 0), 0);
    const std::string path = tmp_path("w_3d.tif");
    for (int c : {1, 517}) {
        qvimfileinfo p;
        std::memset(&p, 0, sizeof p);
        p.fmt.tiff.compression = c;
        ASSERT_EQ(qvimage3_tiffwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, 0, &p, 0, 0, 0), 0);
        EXPECT_EQ(pages_in(path), depth);
        for (int z = 0; z < depth; ++z) {
            int st = 0;
            const bytes px = read_tiff(path, z, &st);
            ASSERT_EQ(px.size(), size_t{w} * h * 2);
            EXPECT_EQ(std::memcmp(px.data(), data.data() + static_cast<size_t>(z) * w * h, px.size()), 0) << z;
        }
        // Read back as planes.
        qvimage3 back;
        void *hd = nullptr;
        ASSERT_EQ(qvimage3_tiffread(&back, nullptr, &hd, path.c_str(), nullptr, 0, 0), 0);
        ASSERT_EQ(back.extent.se.z, depth);
        ASSERT_EQ(back.ioset(&back, 0x04, QVIM_UINT16, 1), 1);  // frame order
        std::vector<uint16_t> col(depth);
        // In frame order a run goes along z, so a single call collects pixel (3, 2) from the four
        // pages. Plane 1, for example, gives element (1 x 5 + 2) x 7 + 3 = 52.
        ASSERT_EQ(back.ioread(&back, 0, col.data(), depth, 3, 2, 0), static_cast<uint32_t>(depth));
        for (int z = 0; z < depth; ++z) EXPECT_EQ(col[z], data[(static_cast<size_t>(z) * h + 2) * w + 3]);
        qvimage3_tiffreaddone(&back, nullptr, &hd);
    }
    // An abort answer of 1 at the third plane leaves two pages and is returned.
    abort_at ab{{abort_at::f}, -3, 1};
    EXPECT_EQ(qvimage3_tiffwrite(&ab.ab, &img, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(pages_in(path), 2);
    // A negative answer removes the file this call created.
    abort_at neg{{abort_at::f}, -2, -7};
    EXPECT_EQ(qvimage3_tiffwrite(&neg.ab, &img, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), -7);
    EXPECT_FALSE(exists(path));
}

TEST(TiffWriter, Sequences)
{
    const std::string path = tmp_path("w_seq.tif");
    void *h = nullptr;
    ASSERT_EQ(qvimage_tiffwriteinit(nullptr, &h, path.c_str(), nullptr, 0, nullptr, 0), 0);
    ASSERT_NE(h, nullptr);
    // An init needs a null handle. The refused call gets a copy, so that h still names the open
    // sequence whatever happens to the argument.
    void *other = h;
    EXPECT_EQ(qvimage_tiffwriteinit(nullptr, &other, path.c_str(), nullptr, 0, nullptr, 0), -1);
    // Each image refers to the pixel buffer in its own data. Moving a mem_image as this vector
    // grows hands that buffer over; a copy would have a new buffer while its image still referred
    // to the old one.
    std::vector<mem_image> pages;
    for (int i = 0; i < 3; ++i) {
        pages.emplace_back(6 + i, 4, QVIM_UINT8, 8, 1, 1);
        fill_random(pages.back(), 8, 20 + i);
    }
    for (auto &p : pages) EXPECT_EQ(qvimage_tiffwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &p.img, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(qvimage_tiffwritedone(nullptr, &h, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(h, nullptr);
    // The first call cleared the handle, so a second one is refused with -1 and touches nothing:
    // the three pages are still there below.
    EXPECT_EQ(qvimage_tiffwritedone(nullptr, &h, path.c_str(), nullptr, 0), -1);
    EXPECT_EQ(pages_in(path), 3);
    for (int i = 0; i < 3; ++i) {
        int st = 0;
        EXPECT_EQ(read_tiff(path, i, &st), pages[i].data);
    }
    // Continuing the file at page 3.
    ASSERT_EQ(qvimage_tiffwriteinit(nullptr, &h, path.c_str(), nullptr, 0, nullptr, 3), 0);
    EXPECT_EQ(qvimage_tiffwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &pages[0].img, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(qvimage_tiffwritedone(nullptr, &h, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(pages_in(path), 4);
    EXPECT_EQ(qvimage_tiffwriteinit(nullptr, &h, path.c_str(), nullptr, 0, nullptr, 9), -10);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(exists(path));
    // A failing add of a created sequence removes the file and ends the sequence.
    ASSERT_EQ(qvimage_tiffwriteinit(nullptr, &h, path.c_str(), nullptr, 0, nullptr, 0), 0);
    mem_image five(2, 2, QVIM_UINT8, 8, 5, 0);
    EXPECT_EQ(qvimage_tiffwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &five.img, nullptr, nullptr, 0, 0, 0), -1);
    // The failed add has already closed the sequence and cleared the handle, so no call to
    // qvimage_tiffwritedone follows.
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(exists(path));
}

TEST(TiffWriter, RefusedImagesAndFiles)
{
    const std::string path = tmp_path("w_refused.tif");
    mem_image m(4, 4, QVIM_UINT8, 8, 1, 1);
    EXPECT_EQ(qvimage_tiffwrite(nullptr, nullptr, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, "/nonexistent-dir/x.tif", nullptr, 0, 0, nullptr, 0, 0, 0), -14);
    // Page 1 means appending, which needs an existing file, and answers -13. Page 0 in the same
    // missing directory fails to create one and answers -14.
    EXPECT_EQ(qvimage_tiffwrite(nullptr, &m.img, nullptr, "/nonexistent-dir/x.tif", nullptr, 0, 1, nullptr, 0, 0, 0), -13);
    // An empty window.
    qvimage_setwind(&m.img, 1, 1, 1, 3);
    EXPECT_EQ(write_tiff(&m.img, path), -1);
    EXPECT_FALSE(exists(path));
    // A window: only its pixels are written.
    fill_random(m, 8, 9);
    mem_image w(4, 4, QVIM_UINT8, 8, 1, 1);
    w.data = m.data;
    const qvxy dims{4, 4};
    // Assigning to data may move the pixels to another buffer, so the image has to be set up on it
    // again.
    ASSERT_EQ(qvimage_memory(&w.img, w.data.data(), &dims, 0, QVIM_UINT8, 8, 1, 1, 0), 0);
    // The lower right corner is exclusive: columns 1 to 3 and rows 2 to 3, 6 pixels. The first one
    // written is element 2 x 4 + 1 = 9 of the full image.
    qvimage_setwind(&w.img, 1, 2, 4, 4);
    ASSERT_EQ(write_tiff(&w.img, path), 0);
    int st = 0;
    const bytes px = read_tiff(path, 0, &st);
    ASSERT_EQ(px.size(), 6u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(px[y * 3 + x], w.data[(y + 2) * 4 + x + 1]);
    std::remove(path.c_str());
}
