// Valid TIFF variants made by libtiff's tiffcp and by exiftool: FillOrder 2 (bits stored
// least significant first), tiles, separate planes and BigTIFF are refused as not offered
// (-11) by every opener and information function, while the identification that tries
// every format still ends with -10; entries of types this reader does not know (Exif and
// GPS pointers of type 13) are passed over and the page reads as libtiff reads it.
#include "tests/formats/tiff_test_util.hpp"
#include "tests/tool_support.hpp"

#include "qv_io.h"
#include "qv_status.h"

using namespace tiff_test;

namespace {

struct source {
    const char *name;
    int pixtype, bits, pixies, hint;
};

const source sources[] = {
    {"grey1", QVIM_UINT8, 1, 1, QVIM_HINT_GREY},
    {"grey8", QVIM_UINT8, 8, 1, QVIM_HINT_GREY},
    {"grey16", QVIM_UINT16, 16, 1, QVIM_HINT_GREY},
    {"rgb8", QVIM_UINT8, 8, 3, QVIM_HINT_RGB},
};

void tool(const std::string &cmd)
{
    std::string err;
    ASSERT_EQ(run(cmd, &err), 0) << cmd << ": " << err;
}

// Every way of opening page `page` answers `want`; the identification over all
// formats answers a variant's refusal, -10 for another refused file and 0 for an
// accepted one.
void opens_with(const std::string &path, int want, int page = 0)
{
    qvimage img;
    void *h = nullptr;
    EXPECT_EQ(qvimage_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, page, 0), want) << "page";
    qvimage_tiffreaddone(&img, nullptr, &h);
    EXPECT_EQ(qvimage_tiffread(&img, nullptr, &h, path.c_str(), nullptr, 0, page, 1), want) << "page, info only";
    qvimage_tiffreaddone(&img, nullptr, &h);
    qvimage3 img3;
    EXPECT_EQ(qvimage3_tiffread(&img3, nullptr, &h, path.c_str(), nullptr, 0, 0), want) << "all pages";
    if (want < 0) {
        EXPECT_EQ(h, nullptr);
    }
    qvimage3_tiffreaddone(&img3, nullptr, &h);
    qvimfileinfo info[2];
    std::memset(info, 0, sizeof info);
    EXPECT_EQ(qvimage_tiffinfo(info, path.c_str(), nullptr, 0, page), want) << "information";
    qvimage_tiffinfodone(info);
    const int n = qvimage_tiffinfoN(info, 2, path.c_str(), nullptr, 0, 0);
    if (want < 0) {
        EXPECT_EQ(n, want) << "information of every page";
    } else {
        EXPECT_GE(n, 1) << "information of every page";
    }
    for (auto &i : info) qvimage_tiffinfodone(&i);
    qvimfileinfo any;
    const int id = qvio8_fileinfo(path.c_str(), &any, page, 0);
    EXPECT_EQ(id, want == QV_ENOTOFFERED ? want : want < 0 ? QV_EDATA : 0) << "identification";
    if (id >= 0) qvio8_fileinfodone(&any);
}

}  // namespace

// tiffcp -f lsb2msb stores every byte's bits in reverse: -11 at every open for pages of
// every depth and compression, while tiffcp's copy back to FillOrder 1 (which carries
// the tag) reads exactly; our own files carry no FillOrder entry.
TEST(TiffVariants, FillOrderTwoIsNotOffered)
{
    tooltest::need_tool("tiffcp");
    tooltest::need_tool("tiffinfo");
    const std::string ours = tmp_path("fo_ours.tif"), lsb = tmp_path("fo_lsb.tif"), msb = tmp_path("fo_msb.tif");
    for (const source &s : sources) {
        mem_image m(37, 9, s.pixtype, s.bits, s.pixies, s.hint);
        fill_random(m, s.bits, 21);
        ASSERT_EQ(write_tiff(&m.img, ours), 0);
        std::string info;
        ASSERT_EQ(run("tiffinfo " + ours, nullptr, &info), 0);
        EXPECT_EQ(info.find("FillOrder"), std::string::npos) << s.name;
        for (const char *c : {"none", "lzw", "packbits"}) {
            SCOPED_TRACE(std::string(s.name) + " " + c);
            tool(std::string("tiffcp -c ") + c + " -f lsb2msb " + ours + " " + lsb);
            ASSERT_EQ(run("tiffinfo " + lsb, nullptr, &info), 0);
            ASSERT_NE(info.find("FillOrder: lsb-to-msb"), std::string::npos) << info;
            opens_with(lsb, QV_ENOTOFFERED);
            tool(std::string("tiffcp -c ") + c + " -f msb2lsb " + lsb + " " + msb);
            ASSERT_EQ(run("tiffinfo " + msb, nullptr, &info), 0);
            ASSERT_NE(info.find("FillOrder: msb-to-lsb"), std::string::npos) << info;
            opens_with(msb, 0);
            int st = 0;
            EXPECT_EQ(read_tiff(msb, 0, &st), m.data);
        }
    }
    // A refused second page: the first still opens on its own.
    mem_image m(16, 4, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    fill_random(m, 8, 22);
    ASSERT_EQ(write_tiff(&m.img, ours), 0);
    tool("tiffcp -f lsb2msb " + ours + " " + lsb);
    const std::string two = tmp_path("fo_two.tif");
    tool("tiffcp " + ours + " " + lsb + " " + two);
    int st = 0;
    EXPECT_EQ(read_tiff(two, 0, &st), m.data);
    EXPECT_EQ(st, 0);
    opens_with(two, QV_ENOTOFFERED, 1);
    for (const auto &p : {ours, lsb, msb, two}) std::remove(p.c_str());
}

// Tiles, separate planes of an RGB page, and BigTIFF: valid files this reader does
// not read.
TEST(TiffVariants, TilesSeparatePlanesAndBigTiffAreNotOffered)
{
    tooltest::need_tool("tiffcp");
    const std::string ours = tmp_path("var_ours.tif"), out = tmp_path("var_out.tif");
    const struct {
        const char *opts;
        const source &src;
        bool back;  // tiffcp can copy it back into strips (not separate compressed planes)
    } cases[] = {
        {"-t -w 16 -l 16", sources[1], true},    {"-t -w 16 -l 16 -c lzw", sources[3], true},
        {"-p separate", sources[3], true},       {"-p separate -c lzw", sources[3], false},
        {"-8", sources[1], true},                {"-8 -c lzw", sources[3], true},
        {"-8 -B", sources[2], true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.opts) + " " + c.src.name);
        mem_image m(40, 20, c.src.pixtype, c.src.bits, c.src.pixies, c.src.hint);
        fill_random(m, c.src.bits, 31);
        ASSERT_EQ(write_tiff(&m.img, ours), 0);
        tool(std::string("tiffcp ") + c.opts + " " + ours + " " + out);
        opens_with(out, QV_ENOTOFFERED);
        if (!c.back) continue;
        // The same layout back in strips, contiguous, classic: read exactly.
        tool("tiffcp -s -p contig " + out + " " + ours);
        int st = 0;
        EXPECT_EQ(read_tiff(ours, 0, &st), m.data);
        EXPECT_EQ(st, 0);
    }
    for (const auto &p : {ours, out}) std::remove(p.c_str());
}

// exiftool adds Exif and GPS directories whose pointers it stores as LONG; with the
// two entries' type made 13 (IFD), as many writers store them, the page reads as
// libtiff reads it. A type outside 1..12 on a tag the reader uses stays -10.
TEST(TiffVariants, EntriesOfUnknownTypesArePassedOver)
{
    tooltest::need_tool("exiftool");
    tooltest::need_tool("convert");
    const std::string path = tmp_path("exif.tif");
    mem_image m(21, 13, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(m, 8, 41);
    ASSERT_EQ(write_tiff(&m.img, path, 5), 0);
    tool("exiftool -q -overwrite_original -Artist=someone -DateTimeOriginal='2020:01:02 03:04:05' "
         "-GPSLatitude=10.5 -GPSLatitudeRef=N " + path);
    const bytes tagged = read_file(path);
    ASSERT_GE(tagged.size(), 8u);
    ASSERT_EQ(tagged[0], 'I');  // exiftool keeps the byte order
    auto u16at = [&](size_t at) { return static_cast<uint32_t>(tagged[at] | tagged[at + 1] << 8); };
    const size_t ifd = u16at(4) | u16at(6) << 16;
    const uint32_t n = u16at(ifd);
    std::vector<size_t> pointers;  // file offsets of the two entries' type fields
    size_t bits_type = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const size_t e = ifd + 2 + 12 * k;
        const uint32_t tag = u16at(e);
        if (tag == 34665 || tag == 34853) {
            EXPECT_EQ(u16at(e + 2), 4u) << tag;  // LONG as exiftool writes them
            pointers.push_back(e + 2);
        }
        if (tag == 258) bits_type = e + 2;
    }
    ASSERT_EQ(pointers.size(), 2u);
    ASSERT_NE(bits_type, 0u);

    for (uint8_t type : {4, 13, 16}) {
        SCOPED_TRACE(static_cast<int>(type));
        bytes f = tagged;
        for (size_t at : pointers) f[at] = type;
        write_file(path, f);
        // libtiff reads the pointers of types 4 and 13 (it refuses 64-bit types in a
        // classic file; this reader passes over any entry it does not use).
        if (type != 16) {
            bool ok = false;
            EXPECT_EQ(tooltest::run("convert " + path + " -depth 8 rgb:- 2>/dev/null", &ok), m.data);
            EXPECT_TRUE(ok);
        }
        int st = 0;
        EXPECT_EQ(read_tiff(path, 0, &st), m.data);
        EXPECT_EQ(st, 0);
        opens_with(path, 0);
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(info.fmt.tiff.compression, 5);
        qvio8_fileinfodone(&info);
        std::vector<uint8_t> px(m.data.size());
        qvimage dst;
        const qvxy dims{21, 13};
        ASSERT_EQ(qvimage_memory(&dst, px.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_RGB, 0), 0);
        EXPECT_EQ(qvio8_tifread(nullptr, &dst, nullptr, path.c_str(), 0, nullptr, 0), 0);
        EXPECT_EQ(px, m.data);
    }
    bytes f = tagged;
    f[bits_type] = 13;
    write_file(path, f);
    opens_with(path, QV_EDATA);
    std::remove(path.c_str());
}

// YCbCr pages whose chroma is subsampled (YCbCrSubSampling 2,1 or 2,2, and a page
// without the tag, which every reader takes as 2,2: so are YCbCr pages written by
// earlier versions of this library) are refused as not offered; 1,1 reads. Pages of
// five samples (CMYK and alpha) and palette pages with an alpha sample, as
// ImageMagick writes them, are valid pages this reader does not read.
TEST(TiffVariants, SubsampledYCbCrAndExtraSamplesAreNotOffered)
{
    const std::string path = tmp_path("var_ycc.tif");
    const uint32_t w = 4, h = 2;
    bytes px(w * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 11 + 5);
    const struct {
        std::vector<uint32_t> sub;  // empty: no YCbCrSubSampling entry
        int want;
    } cases[] = {{{2, 1}, QV_ENOTOFFERED}, {{2, 2}, QV_ENOTOFFERED}, {{}, QV_ENOTOFFERED}, {{1, 2}, QV_ENOTOFFERED},
                 {{1, 1}, 0}};
    for (bool mm : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(mm) + " " + std::to_string(c.sub.size() ? c.sub[0] * 10 + c.sub[1] : 0));
            builder b;
            b.mm = mm;
            b.header();
            std::vector<entry> extra = {{258, 3, 3, b.shorts({8, 8, 8})}, {262, 3, 1, b.shorts({6})},
                                        {277, 3, 1, b.shorts({3})},       {279, 4, 1, b.longs({w * h * 3})}};
            if (!c.sub.empty()) extra.push_back({530, 3, 2, b.shorts({c.sub[0], c.sub[1]})});
            b.grey_page(4, w, h, px, extra);
            write_file(path, b.f);
            opens_with(path, c.want);
            if (c.want < 0) continue;
            qvimdata d;
            int st = 0;
            const bytes got = read_tiff(path, 0, &st, &d);
            ASSERT_EQ(st, 0);
            EXPECT_EQ(static_cast<int>(d.colorhint), 19);
            // Delivered as Y, Cr, Cb.
            bytes want = px;
            for (size_t i = 0; i < want.size(); i += 3) std::swap(want[i + 1], want[i + 2]);
            EXPECT_EQ(got, want);
        }
    }
    // A subsampling entry of one value is damaged.
    builder b;
    b.header();
    b.grey_page(4, w, h, px,
                {{258, 3, 3, b.shorts({8, 8, 8})}, {262, 3, 1, b.shorts({6})}, {277, 3, 1, b.shorts({3})},
                 {279, 4, 1, b.longs({w * h * 3})}, {530, 3, 1, b.shorts({1})}});
    write_file(path, b.f);
    opens_with(path, QV_EDATA);

    tooltest::need_tool(magick);
    tooltest::need_tool("tiffinfo");
    for (const char *opts : {"-colorspace CMYK -alpha on", "-alpha on -type PaletteAlpha"}) {
        SCOPED_TRACE(opts);
        tool(std::string(magick) + " -size 16x8 gradient:red-blue -fill 'rgba(0,0,255,0.5)' -draw 'point 1,1' " +
             opts + " " + path);
        std::string info;
        ASSERT_EQ(run("tiffinfo " + path, nullptr, &info), 0);
        ASSERT_NE(info.find("Extra Samples: 1"), std::string::npos) << info;
        opens_with(path, QV_ENOTOFFERED);
    }
    std::remove(path.c_str());
}
