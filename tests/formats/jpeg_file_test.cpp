// JPEG files: what we write is checked with the libjpeg tools (djpeg decodes
// it silently, its pixels match ours, rdjpgcom shows our comments), what cjpeg
// writes we read like djpeg; the segments we write, the variants we refuse,
// malformed files, band decoding in any row order, the pending error, the
// information record and stopped writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "formats/jpeg_file.hpp"
#include "qv_copy_ops.h"
#include "qv_io.h"
#include "tests/formats/jpeg_test_util.hpp"

using namespace jtest;
using ftest::tmp_path;

namespace {

// Our decoder truncates where libjpeg rounds: grey samples differ by at most
// 1, colour ones (libjpeg's fixed-point colour conversion) by at most 2.
constexpr int grey_bound = 1, colour_bound = 2;

qvimfileinfo record(int quality)
{
    qvimfileinfo p{};
    p.fmt.jpeg.quality = quality;
    return p;
}

TEST(JpegFile, WrittenFilesDecodeWithDjpegLikeOurs)
{
    ftest::need_tool("djpeg");
    struct cas {
        int w, h, comps, quality;
        double min_psnr;
    };
    // Odd sizes leave partial MCUs on both edges.
    const cas cases[] = {
        {37, 21, 1, 10, 20}, {37, 21, 1, 500, 33}, {64, 16, 1, 750, 36},   {9, 9, 1, 1000, 48},
        {37, 21, 3, 10, 18}, {33, 17, 3, 500, 30}, {40, 24, 3, 750, 32},   {17, 9, 3, 1000, 38},
        {1, 1, 1, 750, 25},  {1, 1, 3, 750, 20},   {8, 8, 3, 500, 30},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.comps << " q" << c.quality);
        const std::string path = tmp_path("jw.jpg");
        const bytes src = picture(c.w, c.h, c.comps);
        qvimfileinfo p = record(c.quality);
        ASSERT_EQ(write_jpeg(path, src, c.w, c.h, c.comps, &p), 0);
        bool ok = false;
        const std::string warn = ftest::run("djpeg -dct float -pnm '" + path + "' 2>&1 >/dev/null", &ok).size()
                                     ? "warnings"
                                     : "";
        EXPECT_TRUE(ok);
        EXPECT_EQ(warn, "");
        const pnm ref = djpeg(path);
        ASSERT_EQ(ref.w, c.w);
        ASSERT_EQ(ref.h, c.h);
        ASSERT_EQ(ref.comps, c.comps);
        int st = 0, err = 1;
        const bytes ours = read_jpeg(path, &st, nullptr, nullptr, nullptr, &err);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(err, 0);
        EXPECT_LE(max_diff(ours, ref.px), c.comps == 1 ? grey_bound : colour_bound);
        EXPECT_GE(psnr(ours, src), c.min_psnr);
        std::remove(path.c_str());
    }
}

// Partial blocks at the right and bottom edges are padded by repeating the
// last column and row, as cjpeg does: the edges decode as cleanly as cjpeg's
// (zero padding rang dark there: a 1 x 1 orange pixel fell to 14 dB).
TEST(JpegFile, EdgeBlocksEncodeLikeCjpeg)
{
    ftest::need_tool("cjpeg");
    ftest::need_tool("djpeg");
    struct cas {
        int w, h, comps;
    };
    const cas cases[] = {{7, 5, 1}, {7, 5, 3}, {1023, 769, 1}, {1023, 769, 3}, {1, 1, 3}};
    const std::string ours = tmp_path("edge.jpg"), src = tmp_path("edge.pnm"), theirs = tmp_path("edge_cj.jpg");
    for (const cas &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.comps);
        bytes px = picture(c.w, c.h, c.comps, 11);
        if (c.w == 1) px = {200, 60, 30};
        qvimfileinfo p = record(750);
        ASSERT_EQ(write_jpeg(ours, px, c.w, c.h, c.comps, &p), 0);
        const std::string hdr =
            std::string(c.comps == 1 ? "P5\n" : "P6\n") + std::to_string(c.w) + " " + std::to_string(c.h) + "\n255\n";
        bytes f(hdr.begin(), hdr.end());
        f.insert(f.end(), px.begin(), px.end());
        ftest::write_file(src, f);
        bool ok = false;
        ftest::run("cjpeg -dct float -quality 75 -sample 1x1 -outfile '" + theirs + "' '" + src + "'", &ok);
        ASSERT_TRUE(ok);
        const pnm a = djpeg(ours), b = djpeg(theirs);
        ASSERT_EQ(a.px.size(), px.size());
        ASSERT_EQ(b.px.size(), px.size());
        const double pa = psnr(a.px, px), pb = psnr(b.px, px);
        EXPECT_NEAR(pa, pb, 0.5) << "ours " << pa << " dB, cjpeg " << pb << " dB";
    }
    for (const auto &path : {ours, src, theirs}) std::remove(path.c_str());
}

TEST(JpegFile, CommentsAndQualityReachRdjpgcomAndTheRecord)
{
    ftest::need_tool("rdjpgcom");
    const std::string path = tmp_path("jc.jpg");
    qvimfileinfo p = record(750);
    char c1[] = "first comment", c3[] = "it's third";
    p.text[0] = c1;
    p.text[2] = c3;
    p.fmt.jpeg.densityunit = 1;
    p.fmt.jpeg.xdensity = 300;
    p.fmt.jpeg.ydensity = 150;
    ASSERT_EQ(write_jpeg(path, picture(16, 8, 3), 16, 8, 3, &p), 0);
    const bytes out = ftest::run("rdjpgcom '" + path + "'");
    EXPECT_EQ(std::string(out.begin(), out.end()), "first comment\nit's third\nCompressionQuality=750\n");

    qvimfileinfo info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(qvimage_jpeginfo(&info, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(std::memcmp(info.type, "jpg", 4), 0);
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 8);
    EXPECT_EQ(info.images, 1);
    EXPECT_EQ(info.fmt.jpeg.quality, 750);
    EXPECT_EQ(info.fmt.jpeg.densityunit, 1);
    EXPECT_EQ(info.fmt.jpeg.xdensity, 300);
    EXPECT_EQ(info.fmt.jpeg.ydensity, 150);
    EXPECT_EQ(info.hints.xunit, QVIM_UNIT_INCH);
    EXPECT_FLOAT_EQ(info.hints.ysize, 1.0f / 150);
    ASSERT_NE(info.text[0], nullptr);
    ASSERT_NE(info.text[1], nullptr);
    EXPECT_STREQ(info.text[0], "first comment");
    EXPECT_STREQ(info.text[1], "it's third");
    EXPECT_EQ(info.text[2], nullptr);
    EXPECT_EQ(info.data.pixies, 3);
    EXPECT_EQ(info.data.colorhint, QVIM_HINT_RGB);

    // The record written back gives the same tables (quality 75) and texts.
    const std::string again = tmp_path("jc2.jpg");
    ASSERT_EQ(write_jpeg(again, picture(16, 8, 3), 16, 8, 3, &info), 0);
    EXPECT_EQ(ftest::read_file(path), ftest::read_file(again));
    qvimage_jpeginfodone(&info);
    EXPECT_EQ(info.text[0], nullptr);
    std::remove(path.c_str());
    std::remove(again.c_str());
}

// Offsets of the markers in a file we wrote.
std::vector<int> markers(const bytes &f)
{
    std::vector<int> m;
    size_t at = 2;
    m.push_back(f[1]);
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        const int mk = f[at + 1];
        m.push_back(mk);
        if (mk == 0xDA) break;
        at += 2 + (f[at + 2] << 8 | f[at + 3]);
    }
    return m;
}

TEST(JpegFile, SegmentsInOrder)
{
    const std::string path = tmp_path("js.jpg");
    // Without a record: no comment, densities 1 and 1 with unit 0, quality 50.
    ASSERT_EQ(write_jpeg(path, picture(17, 9, 3), 17, 9, 3, nullptr), 0);
    bytes f = ftest::read_file(path);
    EXPECT_EQ(markers(f), (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    const bytes app0 = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(bytes(f.begin() + 2, f.begin() + 20), app0);
    // Table 0 at quality 50 is the base table in zig-zag order.
    EXPECT_EQ(f[20 + 5], 16);
    EXPECT_EQ(f[20 + 6], 11);
    EXPECT_EQ(f[20 + 7], 12);
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);

    // Grey with a record of quality field 0 (a record filled from a file
    // without the quality comment): quality 50 and the comment says 500.
    qvimfileinfo p = record(0);
    ASSERT_EQ(write_jpeg(path, picture(8, 8, 1), 8, 8, 1, &p), 0);
    f = ftest::read_file(path);
    EXPECT_EQ(markers(f), (std::vector<int>{0xD8, 0xE0, 0xFE, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA}));
    EXPECT_EQ(std::string(f.begin() + 24, f.begin() + 46), "CompressionQuality=500");
    EXPECT_EQ(f[46 + 5], 16);
    std::remove(path.c_str());
}

TEST(JpegFile, WriterRefusals)
{
    const std::string path = tmp_path("jr.jpg");
    std::remove(path.c_str());
    std::vector<uint8_t> px(64 * 4 * 2);
    qvimage img16 = ftest::mem_image(px, 8, 8, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvimage_jpegwrite(nullptr, &img16, path.c_str(), nullptr, 0, nullptr), QV_ETYPE);
    qvimage img4 = ftest::mem_image(px, 8, 8, QVIM_UINT8, 8, 4, QVIM_HINT_CMYK);
    EXPECT_EQ(qvimage_jpegwrite(nullptr, &img4, path.c_str(), nullptr, 0, nullptr), QV_ETYPE);
    qvimage img7 = ftest::mem_image(px, 8, 8, QVIM_UINT8, 7, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvimage_jpegwrite(nullptr, &img7, path.c_str(), nullptr, 0, nullptr), QV_ETYPE);
    qvimage grey = ftest::mem_image(px, 8, 8, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    EXPECT_EQ(qvimage_jpegwrite(nullptr, nullptr, path.c_str(), nullptr, 0, nullptr), QV_EARG);
    EXPECT_EQ(qvimage_jpegwrite(nullptr, &grey, nullptr, nullptr, 0, nullptr), QV_EARG);
    // A comment longer than a segment holds.
    std::string big(65534, 'x');
    qvimfileinfo p = record(500);
    p.text[1] = big.data();
    EXPECT_EQ(qvimage_jpegwrite(nullptr, &grey, path.c_str(), nullptr, 0, &p), QV_ERANGE);
    EXPECT_FALSE(ftest::exists(path));
    big.resize(65533);
    p.text[1] = big.data();
    EXPECT_EQ(qvimage_jpegwrite(nullptr, &grey, path.c_str(), nullptr, 0, &p), 0);
    qvimfileinfo info;
    ASSERT_EQ(qvimage_jpeginfo(&info, path.c_str(), nullptr, 0), 0);
    ASSERT_NE(info.text[0], nullptr);
    EXPECT_EQ(std::strlen(info.text[0]), 65533u);
    qvimage_jpeginfodone(&info);
    EXPECT_EQ(qvimage_jpegwrite(nullptr, &grey, "/nonexistent-dir/x.jpg", nullptr, 0, nullptr), QV_EOPENWRITE);
    std::remove(path.c_str());
}

TEST(JpegFile, CjpegFilesReadLikeDjpeg)
{
    ftest::need_tool("cjpeg");
    ftest::need_tool("wrjpgcom");
    const int w = 45, h = 27;
    const std::string src = tmp_path("cj.ppm"), srcg = tmp_path("cj.pgm"), jpg = tmp_path("cj.jpg");
    {
        const bytes rgb = picture(w, h, 3, 7), grey = picture(w, h, 1, 7);
        std::string hdr = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        bytes f(hdr.begin(), hdr.end());
        f.insert(f.end(), rgb.begin(), rgb.end());
        ftest::write_file(src, f);
        hdr[1] = '5';
        f.assign(hdr.begin(), hdr.end());
        f.insert(f.end(), grey.begin(), grey.end());
        ftest::write_file(srcg, f);
    }
    struct cas {
        const char *opts;
        bool grey;
    };
    const cas cases[] = {
        {"-sample 1x1", false},
        {"-grayscale", false},
        {"-grayscale", true},
        {"-sample 1x1 -quality 5 -baseline", false},
        {"-sample 1x1 -quality 95", false},
        {"-sample 1x1 -optimize", false},
        {"-sample 1x1 -restart 1", false},
        {"-sample 1x1 -restart 1B", false},
        {"-optimize -restart 2", true},
        {"-dct float -quality 100 -sample 1x1", false},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(c.opts);
        bool ok = false;
        ftest::run(std::string("cjpeg ") + c.opts + " -outfile '" + jpg + "' '" + (c.grey ? srcg : src) + "'", &ok);
        ASSERT_TRUE(ok);
        if (std::strstr(c.opts, "restart")) ftest::write_seed("jpeg_fuzz", "restart", ftest::read_file(jpg));
        const pnm ref = djpeg(jpg);
        int st = 0, rw = 0, rh = 0, comps = 0, err = 1;
        const bytes ours = read_jpeg(jpg, &st, &rw, &rh, &comps, &err);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(err, 0);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        ASSERT_EQ(comps, ref.comps);
        EXPECT_LE(max_diff(ours, ref.px), comps == 1 ? grey_bound : colour_bound);
    }
    // Comments added by wrjpgcom reach the record.
    const std::string jc = tmp_path("cjc.jpg");
    bool ok = false;
    ftest::run("wrjpgcom -comment 'hello there' '" + jpg + "' > '" + jc + "'", &ok);
    ASSERT_TRUE(ok);
    qvimfileinfo info;
    ASSERT_EQ(qvimage_jpeginfo(&info, jc.c_str(), nullptr, 0), 0);
    ASSERT_NE(info.text[0], nullptr);
    EXPECT_STREQ(info.text[0], "hello there");
    EXPECT_EQ(info.fmt.jpeg.quality, 0);
    qvimage_jpeginfodone(&info);

    // Variants we do not read.
    for (const char *opts : {"", "-sample 2x1", "-progressive -sample 1x1", "-arithmetic -sample 1x1",
                             "-sample 1x1 -quality 5"}) {
        SCOPED_TRACE(opts);
        ftest::run(std::string("cjpeg ") + opts + " -outfile '" + jpg + "' '" + src + "'", &ok);
        ASSERT_TRUE(ok);
        int st = 0;
        read_jpeg(jpg, &st);
        EXPECT_EQ(st, QV_ENOTOFFERED);
    }
    for (const auto &p : {src, srcg, jpg, jc}) std::remove(p.c_str());
}

// Saturated colours and clipped highlights: the decoder limits Y, Cb and Cr
// before converting them, as djpeg does, so every sample stays within the
// truncation bound of djpeg's float decoding (unlimited components put pure
// primaries tens of levels off).
TEST(JpegFile, SaturatedColoursReadLikeDjpeg)
{
    ftest::need_tool("convert");
    ftest::need_tool("cjpeg");
    ftest::need_tool("djpeg");
    struct pic {
        const char *what, *convert_args;
    };
    const pic pics[] = {
        {"pure primaries",
         "-seed 7 -size 64x48 xc: +noise Random -channel G -threshold 50% -channel RB -threshold 80% +channel"},
        {"rose", "rose: -scale 200%"},
        {"logo", "logo: -resize 160x120"},
    };
    const std::string ppm = tmp_path("sat.ppm"), jpg = tmp_path("sat.jpg");
    for (const pic &p : pics) {
        bool ok = false;
        ftest::run(std::string("convert ") + p.convert_args + " -depth 8 'ppm:" + ppm + "'", &ok);
        ASSERT_TRUE(ok) << p.what;
        for (int q : {30, 75, 90}) {
            SCOPED_TRACE(testing::Message() << p.what << " q" << q);
            ftest::run("cjpeg -quality " + std::to_string(q) + " -sample 1x1 -outfile '" + jpg + "' '" + ppm + "'",
                       &ok);
            ASSERT_TRUE(ok);
            const pnm ref = djpeg(jpg);
            ASSERT_EQ(ref.comps, 3);
            int st = 0, err = 1;
            const bytes ours = read_jpeg(jpg, &st, nullptr, nullptr, nullptr, &err);
            ASSERT_EQ(st, 0);
            EXPECT_EQ(err, 0);
            EXPECT_LE(max_diff(ours, ref.px), colour_bound);
        }
    }
    std::remove(ppm.c_str());
    std::remove(jpg.c_str());
}

// A small file of ours and the offset of each of its markers.
bytes small_file(int comps)
{
    const std::string path = tmp_path("sm.jpg");
    EXPECT_EQ(write_jpeg(path, picture(16, 16, comps), 16, 16, comps, nullptr), 0);
    bytes f = ftest::read_file(path);
    std::remove(path.c_str());
    return f;
}
// The file with bytes inserted at offset at.
bytes inserted(bytes f, size_t at, const bytes &what)
{
    f.insert(f.begin() + static_cast<long>(at), what.begin(), what.end());
    return f;
}

size_t find_marker(const bytes &f, int m)
{
    for (size_t i = 2; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == m) return i;
    return 0;
}

TEST(JpegFile, MalformedAndRefusedFiles)
{
    const bytes colour = small_file(3);
    const size_t sof = find_marker(colour, 0xC0), dht = find_marker(colour, 0xC4), sos = find_marker(colour, 0xDA);
    const size_t dqt = find_marker(colour, 0xDB);
    ASSERT_TRUE(sof && dht && sos && dqt);
    struct cas {
        const char *what;
        bytes file;
        int status;
    };
    std::vector<cas> cases;
    auto with = [&](const char *what, int st, auto edit) {
        bytes f = colour;
        edit(f);
        cases.push_back({what, f, st});
    };
    with("truncated before EOI", QV_EDATA, [](bytes &f) { f.resize(f.size() - 2); });
    with("truncated in the header", QV_EDATA, [&](bytes &f) { f.resize(sof + 6); });
    with("SOF2", QV_ENOTOFFERED, [&](bytes &f) { f[sof + 1] = 0xC2; });
    with("SOF9", QV_ENOTOFFERED, [&](bytes &f) { f[sof + 1] = 0xC9; });
    with("sampling 0x21", QV_ENOTOFFERED, [&](bytes &f) { f[sof + 11] = 0x21; });
    with("precision 12", QV_ENOTOFFERED, [&](bytes &f) { f[sof + 4] = 12; });
    with("precision 0", QV_EDATA, [&](bytes &f) { f[sof + 4] = 0; });
    with("height 0", QV_EDATA, [&](bytes &f) { f[sof + 5] = f[sof + 6] = 0; });
    with("SOF length not matching its components", QV_EDATA, [&](bytes &f) { f[sof + 3] = 14; });
    with("quantisation table 2 (undefined)", QV_EDATA, [&](bytes &f) { f[sof + 12] = 2; });
    with("quantisation table 4", QV_EDATA, [&](bytes &f) { f[sof + 12] = 4; });
    with("DC selector 3 (undefined)", QV_EDATA, [&](bytes &f) { f[sos + 6] = 0x31; });
    with("AC selector 4", QV_EDATA, [&](bytes &f) { f[sos + 6] = 0x14; });
    with("scan with another component", QV_ENOTOFFERED, [&](bytes &f) { f[sos + 9] = 9; });
    with("DHT class 2", QV_EDATA, [&](bytes &f) { f[dht + 4] = 0x20; });
    with("DHT counts past the segment", QV_EDATA, [&](bytes &f) { f[dht + 5 + 15] = 200; });
    with("DQT table 2 in place of 0 (0 undefined)", QV_EDATA, [&](bytes &f) { f[dqt + 4] = 2; });
    with("DQT table 4", QV_EDATA, [&](bytes &f) { f[dqt + 4] = 4; });
    for (const int m : {0xC0, 0xC1, 0xC2}) {
        // A frame header after the scan: another picture, not a variant.
        with("frame header after the scan", QV_EDATA, [&](bytes &f) {
            bytes seg(f.begin() + static_cast<long>(sof), f.begin() + static_cast<long>(sof + 2 + f[sof + 3]));
            seg[1] = static_cast<uint8_t>(m);
            f.insert(f.end() - 2, seg.begin(), seg.end());
        });
    }
    with("segment length 1", QV_EDATA, [&](bytes &f) { f[dqt + 2] = 0, f[dqt + 3] = 1; });
    with("segment length past the file", QV_EDATA, [&](bytes &f) { f[dqt + 2] = 0xFF; });
    with("unknown marker", QV_EDATA, [&](bytes &f) { f[dqt + 1] = 0x02; });
    with("DHT code over-subscribed", QV_EDATA, [&](bytes &f) { f[dht + 5] = 3; });
    with("unused DHT over-subscribed", QV_OK, [&](bytes &f) {
        // AC table 3 with three codes of one bit.
        bytes seg = {0xFF, 0xC4, 0, 2 + 17 + 3, 0x13, 3};
        seg.insert(seg.end(), 15, 0);
        seg.insert(seg.end(), {1, 2, 3});
        f.insert(f.begin() + static_cast<long>(sos), seg.begin(), seg.end());
    });
    with("two scans", QV_ENOTOFFERED, [&](bytes &f) {
        const bytes scan(f.begin() + static_cast<long>(sos), f.end() - 2);
        f.insert(f.end() - 2, scan.begin(), scan.end());
    });
    with("four components", QV_EDATA, [&](bytes &f) { f[sof + 9] = 5; });
    {
        // A grey file claiming four components is refused as a variant.
        bytes f = small_file(1);
        const size_t s = find_marker(f, 0xC0);
        const bytes comps = {2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0};
        f.insert(f.begin() + static_cast<long>(s + 13), comps.begin(), comps.end());
        f[s + 3] = 8 + 12;
        f[s + 9] = 4;
        cases.push_back({"four components", f, QV_ENOTOFFERED});
    }
    const std::string path = tmp_path("jm.jpg");
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        ftest::write_file(path, c.file);
        qvimage img;
        void *h = nullptr;
        EXPECT_EQ(qvimage_jpegread(&img, &h, path.c_str(), nullptr, 0), c.status);
        if (c.status == QV_OK) {
            qvimage_jpegreaddone(&img, &h);
            continue;
        }
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(img.tag[0] == 'N');
    }
    qvimage img;
    void *h = nullptr;
    EXPECT_EQ(qvimage_jpegread(&img, &h, "/nonexistent-dir/x.jpg", nullptr, 0), QV_EOPENREAD);
    h = &img;
    EXPECT_EQ(qvimage_jpegread(&img, &h, path.c_str(), nullptr, 0), QV_EARG);
    std::remove(path.c_str());
}

TEST(JpegFile, SegmentsTheWriterDoesNotMakeAreRead)
{
    // APP1 after APP0, a DRI before SOS, DQT and DHT segments carrying
    // several tables, fill bytes before a marker.
    bytes f = small_file(3);
    const std::string path = tmp_path("jx.jpg");
    ftest::write_file(path, f);
    int st = 0;
    const bytes want = read_jpeg(path, &st);
    ASSERT_EQ(st, 0);

    bytes g;
    g.insert(g.end(), f.begin(), f.begin() + 20);
    const bytes app1 = {0xFF, 0xE1, 0, 6, 'E', 'x', 'i', 'f'};
    g.insert(g.end(), app1.begin(), app1.end());
    // Merge the two DQT segments and the four DHT segments.
    size_t at = 20;
    bytes dqt = {0xFF, 0xDB, 0, 0}, dht = {0xFF, 0xC4, 0, 0}, rest;
    while (at < f.size()) {
        const int m = f[at + 1];
        const size_t len = f[at + 2] << 8 | f[at + 3];
        if (m == 0xDB) dqt.insert(dqt.end(), f.begin() + static_cast<long>(at + 4), f.begin() + static_cast<long>(at + 2 + len));
        else if (m == 0xC4) dht.insert(dht.end(), f.begin() + static_cast<long>(at + 4), f.begin() + static_cast<long>(at + 2 + len));
        else if (m == 0xDA) {
            rest.insert(rest.end(), f.begin() + static_cast<long>(at), f.end());
            break;
        } else rest.insert(rest.end(), f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 2 + len));
        at += 2 + len;
    }
    dqt[2] = static_cast<uint8_t>((dqt.size() - 2) >> 8), dqt[3] = static_cast<uint8_t>(dqt.size() - 2);
    dht[2] = static_cast<uint8_t>((dht.size() - 2) >> 8), dht[3] = static_cast<uint8_t>(dht.size() - 2);
    g.insert(g.end(), dqt.begin(), dqt.end());
    g.insert(g.end(), dht.begin(), dht.end());
    const bytes dri = {0xFF, 0xFF, 0xDD, 0, 4, 0, 0};
    g.insert(g.end(), dri.begin(), dri.end());
    g.insert(g.end(), rest.begin(), rest.end());
    ftest::write_file(path, g);
    ftest::write_seed("jpeg_fuzz", "merged", g);
    ftest::write_seed("jpeg_fuzz", "grey", small_file(1));
    EXPECT_EQ(read_jpeg(path, &st), want);
    EXPECT_EQ(st, 0);
    std::remove(path.c_str());
}

// The answer for a JPEG file from every entry: the reader, the information
// function, identification and the front end; all must agree.
void expect_status_everywhere(const std::string &path, int status)
{
    qvimage img;
    void *h = nullptr;
    EXPECT_EQ(qvimage_jpegread(&img, &h, path.c_str(), nullptr, 0), status);
    if (status == QV_OK) qvimage_jpegreaddone(&img, &h);
    else EXPECT_TRUE(h == nullptr && img.tag[0] == 'N');
    qvimfileinfo info;
    EXPECT_EQ(qvimage_jpeginfo(&info, path.c_str(), nullptr, 0), status);
    if (status == QV_OK) qvimage_jpeginfodone(&info);
    EXPECT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), status);
    qvio8_fileinfodone(&info);
    bytes dst(16 * 16 * 3);
    qvimage mem = ftest::mem_image(dst, 16, 16, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_jpegread(nullptr, &mem, nullptr, path.c_str(), nullptr, 'n'), status);
}

// Only JFIF files are read: SOI must be followed by the JFIF APP0. A file
// whose SOI is followed by another whole marker segment (a camera's Exif APP1,
// a comment, tables, a frame header, an APP0 of another identifier) is a JPEG
// of a variant not read; SOI followed by anything else, or by a JFIF APP0
// too short for its fields, is damaged.
TEST(JpegFile, TheFirstSegmentTellsAVariantFromDamage)
{
    const bytes ours = small_file(3);
    ASSERT_EQ(ours[3], 0xE0);
    const size_t app0_end = 2 + 2 + ours[5];  // 20
    auto segment_at = [&](size_t at) {
        const size_t len = 2 + (ours[at + 2] << 8 | ours[at + 3]);
        return bytes(ours.begin() + long(at), ours.begin() + long(at + len));
    };
    // Our file without its APP0 and with seg right after SOI.
    auto opening = [&](const bytes &seg) {
        bytes f = ours;
        f.erase(f.begin() + 2, f.begin() + long(app0_end));
        return inserted(f, 2, seg);
    };
    // Our file with the segment at `at` moved right after SOI in place of the APP0.
    auto moved = [&](size_t at) {
        const bytes seg = segment_at(at);
        bytes f = ours;
        f.erase(f.begin() + long(at), f.begin() + long(at + seg.size()));
        f.erase(f.begin() + 2, f.begin() + long(app0_end));
        return inserted(f, 2, seg);
    };
    auto edited = [&](auto edit) {
        bytes f = ours;
        edit(f);
        return f;
    };
    const bytes exif = {0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
    const size_t sof = find_marker(ours, 0xC0), dht = find_marker(ours, 0xC4), sos = find_marker(ours, 0xDA);
    struct cas {
        const char *what;
        bytes file;
        int status;
    } cases[] = {
        {"JFIF APP0", ours, QV_OK},
        {"Exif APP1 in place of the APP0", opening(exif), QV_ENOTOFFERED},
        {"Exif APP1 before the APP0", inserted(ours, 2, exif), QV_ENOTOFFERED},
        {"fill bytes, then Exif APP1", inserted(opening(exif), 2, {0xFF, 0xFF}), QV_ENOTOFFERED},
        {"APP1 holding a JFIF identifier", edited([](bytes &f) { f[3] = 0xE1; }), QV_ENOTOFFERED},
        {"COM first", opening({0xFF, 0xFE, 0, 4, 'h', 'i'}), QV_ENOTOFFERED},
        {"DQT first", opening({}), QV_ENOTOFFERED},
        {"DHT first", moved(dht), QV_ENOTOFFERED},
        {"DRI first", opening({0xFF, 0xDD, 0, 4, 0, 0}), QV_ENOTOFFERED},
        {"SOF0 first", moved(sof), QV_ENOTOFFERED},
        {"APP0 JFXX", edited([](bytes &f) { std::memcpy(&f[6], "JFXX", 4); }), QV_ENOTOFFERED},
        {"APP0 AVI1", edited([](bytes &f) { std::memcpy(&f[6], "AVI1", 4); }), QV_ENOTOFFERED},
        {"APP0 JFIF without its 0 byte", edited([](bytes &f) { f[10] = 'X'; }), QV_ENOTOFFERED},
        {"empty APP0", opening({0xFF, 0xE0, 0, 2}), QV_ENOTOFFERED},
        {"SOS first", moved(sos), QV_EDATA},
        {"EOI after SOI", edited([](bytes &f) { f[3] = 0xD9; }), QV_EDATA},
        {"RST0 after SOI", edited([](bytes &f) { f[3] = 0xD0; }), QV_EDATA},
        {"unknown marker after SOI", edited([](bytes &f) { f[3] = 0x02; }), QV_EDATA},
        {"no marker after SOI", edited([](bytes &f) { f[2] = 0x00; }), QV_EDATA},
        {"JFIF APP0 of 14 bytes", edited([](bytes &f) { f[5] = 14; }), QV_EDATA},
        {"JFIF APP0 of 7 bytes", edited([](bytes &f) { f[5] = 7; }), QV_EDATA},
        {"JFIF APP0 of 6 bytes (the letters only)", edited([](bytes &f) { f[5] = 6; }), QV_EDATA},
        {"Exif APP1 past the file's end", opening({0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x', 'i', 'f', 0, 0}), QV_EDATA},
        {"APP1 of length 1", opening({0xFF, 0xE1, 0, 1}), QV_EDATA},
        {"SOI and fill bytes only", {0xFF, 0xD8, 0xFF, 0xFF}, QV_EDATA},
    };
    const std::string path = tmp_path("jfirst.jpg");
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        ftest::write_file(path, c.file);
        expect_status_everywhere(path, c.status);
    }
    std::remove(path.c_str());
}

// Valid JPEG files of other programs that are not JFIF: an Exif file (the
// JFIF APP0 taken out and Exif put in by exiftool), a file opening with its
// tables or a comment, ffmpeg's JPEG and JPEG-LS frames. djpeg decodes them;
// we refuse them as variants, not as damage. Exif after the JFIF APP0 reads.
TEST(JpegFile, OtherProgramsNonJfifFilesAreVariants)
{
    for (const char *t : {"cjpeg", "djpeg", "exiftool", "ffmpeg"}) ftest::need_tool(t);
    const int w = 40, h = 24;
    const std::string dir = tmp_path("jvariants");
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    const std::string ppm = dir + "/src.ppm", jfif = dir + "/jfif.jpg";
    ftest::write_file(ppm, pnm_file(picture(w, h, 3), w, h, 3));
    bool ok = false;
    ftest::run("cjpeg -sample 1x1 -outfile '" + jfif + "' '" + ppm + "'", &ok);
    ASSERT_TRUE(ok);
    int st = 0;
    const bytes want = read_jpeg(jfif, &st);
    ASSERT_EQ(st, 0);
    // One exiftool run (its start costs most of the time) makes four files.
    const std::string e = "' -execute -o '" + dir + "/";
    ftest::run("exiftool -q -q -o '" + dir + "/exif_first.jpg' -JFIF:all= -Make=Maker -Model=Camera '" + jfif + e +
                   "tables_first.jpg' -JFIF:all= '" + jfif + e + "comment_first.jpg' -JFIF:all= -Comment=hello '" +
                   jfif + e + "exif_after_jfif.jpg' -Make=Maker '" + jfif + "'",
               &ok);
    ASSERT_TRUE(ok);
    for (const char *codec : {"mjpeg", "jpegls"}) {
        ftest::run(std::string("ffmpeg -loglevel error -i '") + ppm + "' -c:v " + codec + " -f image2 '" + dir + "/" +
                       codec + ".jpg'",
                   &ok);
        ASSERT_TRUE(ok) << codec;
    }
    struct row {
        const char *name;
        int first_marker, status;
        bool djpeg_reads;
    } rows[] = {
        {"exif_first.jpg", 0xE1, QV_ENOTOFFERED, true},  {"tables_first.jpg", 0xDB, QV_ENOTOFFERED, true},
        {"comment_first.jpg", 0xFE, QV_ENOTOFFERED, true}, {"mjpeg.jpg", 0xFE, QV_ENOTOFFERED, true},
        {"jpegls.jpg", 0xF7, QV_ENOTOFFERED, false},      {"exif_after_jfif.jpg", 0xE0, QV_OK, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string out = dir + "/" + r.name;
        const bytes f = ftest::read_file(out);
        ASSERT_GT(f.size(), 4u);
        EXPECT_EQ(f[3], r.first_marker);
        if (r.djpeg_reads) {
            const std::string said = djpeg_messages(out, &ok);
            EXPECT_TRUE(ok && said.empty()) << said;
        }
        expect_status_everywhere(out, r.status);
        if (r.status == QV_OK) {
            EXPECT_EQ(read_jpeg(out, &st), want);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(JpegFile, BandsDecodeInAnyRowOrder)
{
    const int w = 21, h = 37;
    const bytes src = picture(w, h, 3, 3);
    const std::string path = tmp_path("jb.jpg");
    ASSERT_EQ(write_jpeg(path, src, w, h, 3, nullptr), 0);
    int st = 0;
    const bytes all = read_jpeg(path, &st);
    ASSERT_EQ(st, 0);
    qvimage img;
    void *hd = nullptr;
    ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, 7), 1);
    // Rows from the bottom up, each band above the one held.
    bytes row(static_cast<size_t>(w) * 3);
    for (int y = h - 1; y >= 0; y -= 3) {
        ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, y), static_cast<uint32_t>(w));
        EXPECT_EQ(row, bytes(all.begin() + y * w * 3, all.begin() + (y + 1) * w * 3)) << y;
    }
    // Column order and a single component (green), in a window.
    qvxywind win{{3, 5}, {19, 30}};
    img.xwind(&img, &win, 's');
    ASSERT_EQ(img.ioset(&img, 2, QVIM_UINT8 | 0x200, 2), 1);
    bytes col(25);
    ASSERT_EQ(img.ioread(&img, 0, col.data(), 25, 4, 0), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(col[i], all[((5 + i) * w + 7) * 3 + 1]) << i;
    // Two components of three are no selection the driver serves.
    EXPECT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, 3), QV_EPIXIES);
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), 0u);
    EXPECT_EQ(img.aeiou(&img, 'b', 0, 0, nullptr), 0x402002u);

    // The whole file image copied into memory.
    bytes dst(all.size());
    qvimage mem = ftest::mem_image(dst, w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    img.xwind(&img, nullptr, 's');
    EXPECT_EQ(qvip8_copy(nullptr, &img, &mem), 0);
    EXPECT_EQ(dst, all);
    qvimage_jpegreaddone(&img, &hd);
    EXPECT_EQ(hd, nullptr);
    std::remove(path.c_str());
}

TEST(JpegFile, CorruptDataLeavesAPendingError)
{
    bytes f = small_file(1);
    const size_t sos = find_marker(f, 0xDA);
    const std::string path = tmp_path("je.jpg");
    // Entropy data of all-ones: no code of the DC table matches.
    for (size_t i = sos + 10; i + 2 < f.size(); ++i) f[i] = ((i - sos) & 1) ? 0x00 : 0xFF;
    if (((f.size() - 3 - sos) & 1) == 0) f[f.size() - 3] = 0x00;
    ftest::write_file(path, f);
    int st = 0, err = 0;
    read_jpeg(path, &st, nullptr, nullptr, nullptr, &err);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(err, QV_EDATA);

    qvimage img;
    void *hd = nullptr;
    ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
    ftest::read_all(&img);
    EXPECT_EQ(img.aeiou(&img, 'e', 0, 0, nullptr), static_cast<uint32_t>(QV_EDATA));
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), static_cast<uint32_t>(QV_EDATA));
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), 0u);
    qvimage_jpegreaddone(&img, &hd);
    std::remove(path.c_str());
}

// A header declaring a huge picture over the few bytes of a 16 x 16 one: the
// rows past the data cost nothing (no zero-fed decoding of every band above
// them), read as zeros, and leave the error pending.
TEST(JpegFile, RowsPastTheDataCostNothing)
{
    bytes f = small_file(1);
    const size_t sof = find_marker(f, 0xC0);
    ASSERT_GT(sof, 0u);
    const int w = 60000, h = 60000;
    f[sof + 5] = static_cast<unsigned char>(h >> 8);
    f[sof + 6] = static_cast<unsigned char>(h & 0xFF);
    f[sof + 7] = static_cast<unsigned char>(w >> 8);
    f[sof + 8] = static_cast<unsigned char>(w & 0xFF);
    const std::string path = tmp_path("jhuge.jpg");
    ftest::write_file(path, f);
    qvimage img;
    void *hd = nullptr;
    ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(img.extent.se.x, w);
    EXPECT_EQ(img.extent.se.y, h);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, 1), 1);
    bytes row(static_cast<size_t>(w), 0x55);
    for (int y : {h - 1, h / 2, 0}) {
        ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, y), static_cast<uint32_t>(w));
        if (y != 0) {
            EXPECT_EQ(row, bytes(static_cast<size_t>(w), 0)) << y;
        }
    }
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), static_cast<uint32_t>(QV_EDATA));
    qvimage_jpegreaddone(&img, &hd);
    std::remove(path.c_str());
}

TEST(JpegFile, StoppedWrites)
{
    const int w = 20, h = 30;
    const bytes src = picture(w, h, 3);
    const std::string path = tmp_path("jst.jpg");
    // Asked (0, 0) first, then at each band.
    ftest::abort_rec rec(0);
    ASSERT_EQ(write_jpeg(path, src, w, h, 3, nullptr, rec.rec()), 0);
    EXPECT_EQ(rec.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 30}, {8, 30}, {16, 30}, {24, 30}}));

    // A positive answer at band 16 keeps a valid file of the first 16 rows.
    ftest::abort_rec stop(5, 3);
    EXPECT_EQ(write_jpeg(path, src, w, h, 3, nullptr, stop.rec()), 5);
    EXPECT_EQ(stop.calls.size(), 4u);
    int st = 0, rh = 0;
    const bytes kept = read_jpeg(path, &st, nullptr, &rh);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(rh, 16);
    ftest::need_tool("djpeg");
    bool ok = false;
    const bytes warn = ftest::run("djpeg -pnm '" + path + "' 2>&1 >/dev/null", &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(warn.empty()) << std::string(warn.begin(), warn.end());
    const std::string full = tmp_path("jfull.jpg");
    ASSERT_EQ(write_jpeg(full, src, w, h, 3, nullptr), 0);
    const bytes whole = read_jpeg(full, &st);
    EXPECT_EQ(kept, bytes(whole.begin(), whole.begin() + 16 * w * 3));

    // Write-only and a 4 KiB file window: the header left the window long ago.
    const int bw = 96, bh = 96;
    const bytes big = ftest::pattern(static_cast<size_t>(bw) * bh * 3, 5);  // noise: a large file
    ftest::abort_rec late(1, 12);
    {
        qvimage img = ftest::mem_image(const_cast<bytes &>(big), bw, bh, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(qvimage_jpegwrite(late.rec(), &img, path.c_str(), "wb", 12, nullptr), 1);
    }
    EXPECT_GT(ftest::read_file(path).size(), 4096u);
    read_jpeg(path, &st, nullptr, &rh);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(rh, 88);

    // A negative answer removes the file; so does one at (0, 0), which makes none.
    ftest::abort_rec neg(-3, 2);
    EXPECT_EQ(write_jpeg(path, src, w, h, 3, nullptr, neg.rec()), -3);
    EXPECT_FALSE(ftest::exists(path));
    ftest::abort_rec first(7, 0);
    EXPECT_EQ(write_jpeg(path, src, w, h, 3, nullptr, first.rec()), 7);
    EXPECT_EQ(first.calls.size(), 2u);
    EXPECT_FALSE(ftest::exists(path));
    std::remove(full.c_str());
}

}  // namespace

namespace {

// Offset of every restart marker in the entropy-coded data of a file.
std::vector<size_t> restart_markers(const bytes &f)
{
    std::vector<size_t> at;
    const size_t sos = find_marker(f, 0xDA);
    for (size_t i = sos + 2 + (f[sos + 2] << 8 | f[sos + 3]); i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) at.push_back(i);
    return at;
}

// The handle's count of MCUs decoded.
uint64_t mcus_decoded(void *handle) { return static_cast<qv::jpeg::read_handle *>(handle)->decoded; }
// The handle's count of MCUs put in the band rows (decoded, copied or zeroed).
uint64_t mcus_placed(void *handle) { return static_cast<qv::jpeg::read_handle *>(handle)->placed; }

// A file declaring 65535 x 65535 pixels with a restart interval of 65535 MCUs
// whose entropy data are nothing but restart markers in sequence.
bytes restart_flood(int comps, int markers)
{
    bytes f = small_file(comps);
    const size_t sof = find_marker(f, 0xC0), sos = find_marker(f, 0xDA);
    for (int k : {5, 6, 7, 8}) f[sof + k] = 0xFF;
    const size_t data = sos + 2 + (f[sos + 2] << 8 | f[sos + 3]);
    f.resize(data);
    for (int i = 0; i < markers; ++i) {
        f.push_back(0xFF);
        f.push_back(static_cast<uint8_t>(0xD0 + (i & 7)));
    }
    f.push_back(0xFF);
    f.push_back(0xD9);
    const bytes dri = {0xFF, 0xDD, 0, 4, 0xFF, 0xFF};
    f.insert(f.begin() + static_cast<long>(sos), dri.begin(), dri.end());
    return f;
}

}  // namespace

// Every interval of a restart flood needs bits past its marker: its first MCU
// leaves the error pending and the rest of the interval reads as 0 without
// being decoded, so the work follows the file's bytes (one MCU per marker),
// not the 67 million MCUs declared. The front end returns the error.
TEST(JpegFile, RestartFloodCostsOneMcuPerMarker)
{
    const int markers = 1100;
    for (int comps : {1, 3}) {
        SCOPED_TRACE(comps);
        const bytes f = restart_flood(comps, markers);
        EXPECT_LT(f.size(), 3000u);
        if (comps == 1) ftest::write_seed("jpeg_fuzz", "restart_flood", f);
        const std::string path = tmp_path("jflood.jpg");
        ftest::write_file(path, f);
        qvimage img;
        void *hd = nullptr;
        ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
        ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, comps == 1 ? 1 : 7), 1);
        const int w = 65535;
        bytes row(static_cast<size_t>(w) * comps, 0x55);
        // Rows down the whole picture: every band is passed.
        for (int y = 0; y < 65535; y += 1361) {
            ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, y), static_cast<uint32_t>(w));
            // Past the first MCU of each interval, nothing but zeros.
            const uint64_t first = static_cast<uint64_t>(y / 8) * 8192, interval = 65535;
            for (uint64_t m = (first + interval - 1) / interval * interval; m < first + 8192; m += interval) {
                const size_t col = static_cast<size_t>(m - first) * 8 * comps;
                std::fill(row.begin() + static_cast<long>(col), row.begin() + static_cast<long>(col + 8 * comps), 0);
            }
            EXPECT_EQ(std::count(row.begin(), row.end(), 0), static_cast<long>(row.size())) << y;
        }
        ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, 65534), static_cast<uint32_t>(w));
        EXPECT_LE(mcus_decoded(hd), static_cast<uint64_t>(markers) + 1);
        EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), static_cast<uint32_t>(QV_EDATA));
        qvimage_jpegreaddone(&img, &hd);

        // The front end into a small image: the error comes back.
        bytes dst(static_cast<size_t>(64) * 48 * comps);
        qvimage mem = ftest::mem_image(dst, 64, 48, QVIM_UINT8, 8, comps, comps == 1 ? QVIM_HINT_GREY : QVIM_HINT_RGB);
        EXPECT_EQ(qvio8_jpegread(nullptr, &mem, nullptr, path.c_str(), nullptr, 'n'), QV_EDATA);
        std::remove(path.c_str());
    }
}

// Entropy data on which no DC code decodes (all ones) take no bits: the first
// MCU of each restart interval (of the picture without intervals) fails, and
// the rest of the interval repeats it (coefficients 0: samples 128) without
// being decoded, so a picture declaring 62,500 MCUs over a few bytes costs one
// MCU an interval, read top down or bottom up. Past the last interval (no
// restart marker follows) the picture reads as 0; every band read leaves the
// error pending.
TEST(JpegFile, UndecodableDcCodesCostOneMcuAnInterval)
{
    const int w = 2000, h = 2000;
    const uint64_t mcux = w / 8;
    struct cas {
        int comps;
        int interval;  // MCUs (0: none)
        int intervals;
    };
    const cas cases[] = {{1, 0, 1}, {3, 0, 1}, {1, 700, 6}, {3, 700, 6}};
    for (const cas &c : cases) {
        SCOPED_TRACE(testing::Message() << c.comps << " components, interval " << c.interval);
        bytes f = small_file(c.comps);
        const size_t sof = find_marker(f, 0xC0), sos = find_marker(f, 0xDA);
        f[sof + 5] = f[sof + 7] = static_cast<uint8_t>(w >> 8);
        f[sof + 6] = f[sof + 8] = static_cast<uint8_t>(w & 0xFF);
        f.resize(sos + 2 + (f[sos + 2] << 8 | f[sos + 3]));
        for (int i = 0; i < c.intervals; ++i) {
            if (i) f.insert(f.end(), {0xFF, static_cast<uint8_t>(0xD0 + ((i - 1) & 7))});
            for (int k = 0; k < 4; ++k) f.insert(f.end(), {0xFF, 0x00});
        }
        f.insert(f.end(), {0xFF, 0xD9});
        if (c.interval)
            f = inserted(f, sos, {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(c.interval >> 8), static_cast<uint8_t>(c.interval)});
        if (c.comps == 1 && !c.interval) ftest::write_seed("jpeg_fuzz", "undecodable_dc", f);
        const std::string path = tmp_path("jdcfail.jpg");
        ftest::write_file(path, f);
        // MCUs before this index read 128, the rest 0.
        const uint64_t repeated = c.interval ? uint64_t(c.interval) * c.intervals : mcux * (h / 8);
        qvimage img;
        void *hd = nullptr;
        ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
        ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, c.comps == 1 ? 1 : 7), 1);
        bytes row(static_cast<size_t>(w) * c.comps), want(row.size());
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < h; ++i) {
                const int y = pass ? h - 1 - i : i;
                ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, y), static_cast<uint32_t>(w));
                // Pixel x holds 128 when its MCU's index (y / 8) * mcux + x / 8 is below
                // `repeated`, that is for x < 8 * (repeated - (y / 8) * mcux), and 0 after.
                const uint64_t band_start = uint64_t(y / 8) * mcux;
                const uint64_t copies = repeated > band_start ? std::min<uint64_t>(w, 8 * (repeated - band_start)) : 0;
                std::fill(want.begin(), want.begin() + static_cast<long>(copies * c.comps), 128);
                std::fill(want.begin() + static_cast<long>(copies * c.comps), want.end(), 0);
                ASSERT_EQ(row, want) << y;
                if (y % 8 == (pass ? 0 : 7)) {
                    // Bottom up, the band held from the top-down read is not decoded again.
                    const bool held = pass && y / 8 == h / 8 - 1;
                    ASSERT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), held ? 0u : static_cast<uint32_t>(QV_EDATA)) << y;
                }
            }
            // The whole picture's decoding, then (bottom up, the last band
            // being held) the decoding from the top once more while the bands
            // are recorded, and the first band's again at the end.
            ASSERT_LE(mcus_decoded(hd), static_cast<uint64_t>(c.intervals) * (pass ? 3 : 1)) << pass;
        }
        qvimage_jpegreaddone(&img, &hd);
        std::remove(path.c_str());
    }
}

// A 65535 x 65535 picture whose DC codes do not decode (its data all ones)
// repeats one MCU to the end of its interval (of the picture without
// intervals) and reads as 0 once no restart marker follows. A far row read
// over those bands only counts them: each read places the MCUs of its own
// band and of the MCUs decoded on the way, not the 67 million declared. The
// rows read in any order are the copies (128) or 0, with the error pending.
TEST(JpegFile, FarRowsOverRepeatedOrEmptyBandsPlaceOneBand)
{
    const uint64_t mcux = 8192, interval = 65535;
    struct cas {
        int comps;
        int intervals;  // of 65535 MCUs, all ones (0: no restart interval)
    };
    for (const cas c : {cas{1, 0}, cas{3, 0}, cas{1, 3}, cas{3, 5}}) {
        SCOPED_TRACE(testing::Message() << c.comps << " components, " << c.intervals << " intervals");
        bytes f = small_file(c.comps);
        const size_t sof = find_marker(f, 0xC0), sos = find_marker(f, 0xDA);
        for (int k : {5, 6, 7, 8}) f[sof + k] = 0xFF;
        f.resize(sos + 2 + (f[sos + 2] << 8 | f[sos + 3]));
        for (int i = 0; i < (c.intervals ? c.intervals : 1); ++i) {
            if (i) f.insert(f.end(), {0xFF, static_cast<uint8_t>(0xD0 + ((i - 1) & 7))});
            for (int k = 0; k < 4; ++k) f.insert(f.end(), {0xFF, 0x00});
        }
        f.insert(f.end(), {0xFF, 0xD9});
        if (c.intervals) f = inserted(f, sos, {0xFF, 0xDD, 0, 4, 0xFF, 0xFF});
        if (c.comps == 3 && !c.intervals) ftest::write_seed("jpeg_fuzz", "undecodable_dc_65535_square", f);
        const std::string path = tmp_path("jfar.jpg");
        ftest::write_file(path, f);
        // MCUs before this index read 128, the rest 0.
        const uint64_t repeated = c.intervals ? interval * c.intervals : mcux * mcux;
        qvimage img;
        void *hd = nullptr;
        ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
        ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, c.comps == 1 ? 1 : 7), 1);
        const int w = 65535;
        bytes row(static_cast<size_t>(w) * c.comps), want(row.size());
        // Last row first, back to the top, down to the band where the
        // intervals end, up again, and down into the bands of zeros.
        for (int y : {65534, 0, 8 * int(5 * interval / mcux) + 2, 8 * int(3 * interval / mcux) + 7, 83, 30001, 65533}) {
            const uint64_t before = mcus_placed(hd), decoded = mcus_decoded(hd);
            ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, y), static_cast<uint32_t>(w));
            EXPECT_LE(mcus_placed(hd) - before, mcux + mcus_decoded(hd) - decoded) << y;
            for (uint64_t x = 0; x < uint64_t(w); ++x) {
                const uint8_t v = uint64_t(y / 8) * mcux + x / 8 < repeated ? 128 : 0;
                std::fill_n(want.begin() + static_cast<long>(x * c.comps), c.comps, v);
            }
            ASSERT_EQ(row, want) << y;
            ASSERT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), static_cast<uint32_t>(QV_EDATA)) << y;
        }
        // One MCU decoded an interval for each of the two passes from the
        // top, and the one a band restored inside the last interval decodes.
        EXPECT_LE(mcus_decoded(hd), 2u * (c.intervals ? c.intervals : 1) + 1);
        qvimage_jpegreaddone(&img, &hd);
        std::remove(path.c_str());
    }
}

// Rows read bottom to top, then bands in a jumping order: the pixels of a
// top-down read, and the error left pending when a decoding from the top to
// the band would have left it (a read back) or the bands passed over would
// (a read forward). The first read back decodes from the top again while the
// state at each band's start is recorded; later reads start from the nearest
// recorded band, so the bottom-up read costs three decodings of the picture,
// not one a band.
TEST(JpegFile, ReadsBackStartAtTheNearestRecordedBand)
{
    ftest::need_tool("cjpeg");
    const int w = 24, h = 2048, bands = h / 8;
    const uint64_t mcus = uint64_t(w / 8) * bands;
    bytes f = cjpeg(picture(w, h, 1, 6), w, h, 1, "-restart 1");
    ASSERT_FALSE(f.empty());
    // Intervals (one band each) whose data are zeroed: each decodes with an error.
    const std::vector<size_t> rst = restart_markers(f);
    ASSERT_EQ(rst.size(), static_cast<size_t>(bands - 1));
    for (int k : {10, 11, 90, 200}) std::fill(f.begin() + static_cast<long>(rst[k - 1] + 2), f.begin() + static_cast<long>(rst[k]), 0);
    const std::string path = tmp_path("jback.jpg");
    ftest::write_file(path, f);

    qvimage img;
    void *hd = nullptr;
    ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, 1), 1);
    bytes all(static_cast<size_t>(w) * h);
    std::vector<bool> bad(bands);
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(img.ioread(&img, 0, all.data() + y * w, w, 0, y), static_cast<uint32_t>(w));
        if (y % 8 == 7) bad[y / 8] = img.aeiou(&img, 'e', 1, 0, nullptr) != 0;
    }
    EXPECT_EQ(std::count(bad.begin(), bad.end(), true), 4);
    qvimage_jpegreaddone(&img, &hd);

    ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, 1), 1);
    bytes row(w);
    // Whether a band of [from, to] left the error.
    auto any_bad = [&](int from, int to) { return std::find(bad.begin() + from, bad.begin() + to + 1, true) != bad.begin() + to + 1; };
    for (int y = h - 1; y >= 0; --y) {
        ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, y), static_cast<uint32_t>(w));
        ASSERT_EQ(row, bytes(all.begin() + y * w, all.begin() + (y + 1) * w)) << y;
        if (y % 8 == 0) {
            ASSERT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr) != 0, any_bad(0, y / 8)) << y;
        }
    }
    ASSERT_LE(mcus_decoded(hd), 3 * mcus);
    int held = 0;
    for (int b : {0, 5, 9, 12, 3, 95, 96, 40, 255, 201, 199, 200, 0, 254}) {
        SCOPED_TRACE(b);
        ASSERT_EQ(img.ioread(&img, 0, row.data(), w, 0, 8 * b + 3), static_cast<uint32_t>(w));
        EXPECT_EQ(row, bytes(all.begin() + (8 * b + 3) * w, all.begin() + (8 * b + 4) * w));
        const bool want = b > held ? any_bad(held + 1, b) : b < held ? any_bad(0, b) : false;
        EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr) != 0, want);
        held = b;
    }
    EXPECT_LE(mcus_decoded(hd), 3 * mcus + 14 * uint64_t(w / 8));
    qvimage_jpegreaddone(&img, &hd);
    std::remove(path.c_str());
}

// Entropy data cut short (still followed by EOI), restart markers out of
// sequence, all RST0 or missing, and a byte left over after an interval or the
// scan: each leaves the error pending; the reader and the front end return it,
// with the pixels decoded before the fault kept.
TEST(JpegFile, ShortDataAndBadRestartsLeaveThePendingError)
{
    ftest::need_tool("cjpeg");
    const int w = 64, h = 256;
    const std::string pgm = tmp_path("jshort.pgm"), jpg = tmp_path("jshort.jpg"), bad = tmp_path("jbad.jpg");
    const bytes grey = picture(w, h, 1, 5);
    {
        const std::string hdr = "P5\n64 256\n255\n";
        bytes f(hdr.begin(), hdr.end());
        f.insert(f.end(), grey.begin(), grey.end());
        ftest::write_file(pgm, f);
    }
    ASSERT_EQ(write_jpeg(jpg, grey, w, h, 1, nullptr), 0);
    const bytes ours = ftest::read_file(jpg);
    bool ok = false;
    ftest::run("cjpeg -quality 75 -restart 1 -outfile '" + jpg + "' '" + pgm + "'", &ok);
    ASSERT_TRUE(ok);
    const bytes rst = ftest::read_file(jpg);
    const std::vector<size_t> at = restart_markers(rst);
    ASSERT_EQ(at.size(), 31u);  // one per MCU row, none after the last

    struct cas {
        std::string what;
        bytes file;
        int intact_rows;     // rows decoded before the fault
        bool ours = false;   // edited from our file, not cjpeg's
    };
    std::vector<cas> cases;
    for (size_t cut : {1, 2, 16, 64, 200, 270}) {
        bytes f = ours;
        f.erase(f.end() - 2 - static_cast<long>(cut), f.end() - 2);
        cases.push_back({"our file short by " + std::to_string(cut), f, 0, true});
    }
    {
        bytes f = rst;
        std::swap(f[at[3] + 1], f[at[4] + 1]);
        cases.push_back({"markers 3 and 4 swapped", f, 32});
    }
    {
        bytes f = rst;
        for (size_t a : at) f[a + 1] = 0xD0;
        cases.push_back({"all RST0", f, 8});
    }
    {
        bytes f = rst;
        f.erase(f.begin() + static_cast<long>(at[10]), f.begin() + static_cast<long>(at[10] + 2));
        cases.push_back({"marker 10 missing", f, 80});
    }
    {
        bytes f = rst;
        f.erase(f.begin() + static_cast<long>(at.back()), f.begin() + static_cast<long>(at.back() + 2));
        cases.push_back({"last marker missing", f, 240});
    }
    {
        bytes f = rst;
        f.erase(f.begin() + static_cast<long>(at[20] - 30), f.begin() + static_cast<long>(at[20]));
        cases.push_back({"interval 20 short", f, 160});
    }
    {
        // Every code decodes; the byte is data no coder wrote.
        bytes f = rst;
        f.insert(f.begin() + static_cast<long>(at[10]), 0x5A);
        cases.push_back({"a byte before marker 10", f, 256});
    }
    cases.push_back({"a byte before EOI", inserted(ours, ours.size() - 2, {0x5A}), h, true});
    for (const auto &[name, file] : {std::pair{"ours", ours}, std::pair{"cjpeg's", rst}}) {
        SCOPED_TRACE(name);
        ftest::write_file(bad, file);
        int st = 0, err = 1;
        read_jpeg(bad, &st, nullptr, nullptr, nullptr, &err);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(err, 0);
    }
    ftest::write_file(bad, rst);
    int st = 0;
    const bytes clean = read_jpeg(bad, &st);
    ftest::write_file(bad, ours);
    const bytes clean_ours = read_jpeg(bad, &st);
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        ftest::write_file(bad, c.file);
        int err = 0;
        const bytes got = read_jpeg(bad, &st, nullptr, nullptr, nullptr, &err);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(err, QV_EDATA);
        const bytes &want = c.ours ? clean_ours : clean;
        ASSERT_EQ(got.size(), want.size());
        const size_t kept = static_cast<size_t>(c.intact_rows) * w;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(kept), want.begin()));
        bytes dst(static_cast<size_t>(w) * h, 0x77);
        qvimage mem = ftest::mem_image(dst, w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        EXPECT_EQ(qvio8_jpegread(nullptr, &mem, nullptr, bad.c_str(), nullptr, 0), QV_EDATA);
        EXPECT_EQ(dst, got);
    }
    for (const auto &p : {pgm, jpg, bad}) std::remove(p.c_str());
}

namespace {

// A DHT segment redefining the DC and AC tables 0 (12 codes of 4 bits, 200
// of 8 bits): tables no coder of the picture used.
bytes dht_segment()
{
    bytes seg = {0xFF, 0xC4, 0, 2 + 17 + 12 + 17 + 200, 0x00};
    for (int l = 1; l <= 16; ++l) seg.push_back(l == 4 ? 12 : 0);
    for (int v = 0; v < 12; ++v) seg.push_back(static_cast<uint8_t>(v));
    seg.push_back(0x10);
    for (int l = 1; l <= 16; ++l) seg.push_back(l == 8 ? 200 : 0);
    for (int v = 0; v < 200; ++v) seg.push_back(static_cast<uint8_t>(v));
    return seg;
}

// A DQT segment of 8-bit tables (number, every entry).
bytes dqt_segment(std::initializer_list<std::pair<int, int>> tables)
{
    bytes seg = {0xFF, 0xDB, 0, static_cast<uint8_t>(2 + 65 * tables.size())};
    for (const auto &[number, entry] : tables) {
        seg.push_back(static_cast<uint8_t>(number));
        seg.insert(seg.end(), 64, static_cast<uint8_t>(entry));
    }
    return seg;
}

// Offsets of the header segments of a marker (before the scan).
std::vector<size_t> header_segments(const bytes &f, int marker)
{
    std::vector<size_t> at;
    for (size_t i = 2; i + 4 <= f.size() && f[i] == 0xFF;) {
        if (f[i + 1] == marker) at.push_back(i);
        if (f[i + 1] == 0xDA) break;
        i += 2 + (f[i + 2] << 8 | f[i + 3]);
    }
    return at;
}

}  // namespace

// cjpeg files edited in ways the standard allows, which djpeg reads silently:
// table and restart interval segments after the scan (the scan keeps the tables
// and interval in force at its start: such segments change nothing), fill bytes
// before every marker, quantisation tables 2 and 3 defined but unused, and
// components on tables 2 and 3. Each reads within the bound of djpeg, with no
// error pending; a frame header after the scan is refused (MalformedAndRefusedFiles).
TEST(JpegFile, EditedCjpegFilesReadLikeDjpeg)
{
    ftest::need_tool("cjpeg");
    ftest::need_tool("djpeg");
    const int w = 45, h = 27;
    struct base {
        const char *opts;
        int comps;
    };
    const base bases[] = {{"", 1}, {"-restart 1", 1}, {"-sample 1x1", 3}, {"-sample 1x1 -restart 1B", 3}};
    struct edit {
        const char *what;
        std::function<bytes(const bytes &)> apply;
    };
    const edit edits[] = {
        {"DQT after the scan",
         [](const bytes &f) { return inserted(f, f.size() - 2, dqt_segment({{0, 1}, {1, 255}})); }},
        {"DHT after the scan", [](const bytes &f) { return inserted(f, f.size() - 2, dht_segment()); }},
        {"DRI after the scan", [](const bytes &f) { return inserted(f, f.size() - 2, {0xFF, 0xDD, 0, 4, 0, 2}); }},
        {"all three after the scan",
         [](const bytes &f) {
             bytes g = inserted(f, f.size() - 2, {0xFF, 0xDD, 0, 4, 0, 0});
             g = inserted(g, g.size() - 2, dqt_segment({{0, 200}}));
             return inserted(g, g.size() - 2, dht_segment());
         }},
        {"fill bytes before every marker",
         [](const bytes &f) {
             bytes g(f.begin(), f.begin() + 2);
             for (size_t i = 2; i < f.size(); ++i) {
                 if (f[i] == 0xFF && i + 1 < f.size() && f[i + 1] != 0x00) g.insert(g.end(), {0xFF, 0xFF});
                 g.push_back(f[i]);
             }
             return g;
         }},
        {"quantisation tables 2 and 3 unused",
         [](const bytes &f) { return inserted(f, header_segments(f, 0xC0)[0], dqt_segment({{2, 3}, {3, 99}})); }},
        {"components on tables 2 and 3",
         [](const bytes &f) {
             bytes g = f;
             for (size_t at : header_segments(g, 0xDB)) g[at + 4] = static_cast<uint8_t>(g[at + 4] + 2);
             const size_t sof = header_segments(g, 0xC0)[0];
             for (int c = 0; c < g[sof + 9]; ++c) g[sof + 12 + 3 * c] = static_cast<uint8_t>(g[sof + 12 + 3 * c] + 2);
             return g;
         }},
    };
    for (const base &b : bases) {
        const bytes file = cjpeg(picture(w, h, b.comps, 4), w, h, b.comps, b.opts);
        ASSERT_FALSE(file.empty()) << b.opts;
        std::vector<std::string> paths = {tmp_path("jed.jpg")};
        ftest::write_file(paths[0], file);
        for (const edit &e : edits) {
            paths.push_back(tmp_path("jed" + std::to_string(paths.size()) + ".jpg"));
            ftest::write_file(paths.back(), e.apply(file));
        }
        const std::vector<verdict> ref = djpeg_each(paths);
        for (size_t i = 1; i < paths.size(); ++i) {
            SCOPED_TRACE(testing::Message() << b.comps << " components " << b.opts << ": " << edits[i - 1].what);
            EXPECT_EQ(ref[i].messages, "");
            EXPECT_EQ(ref[i].px.px, ref[0].px.px);
            int st = 0, err = 1;
            const bytes ours = read_jpeg(paths[i], &st, nullptr, nullptr, nullptr, &err);
            EXPECT_EQ(st, 0);
            EXPECT_EQ(err, 0);
            EXPECT_LE(max_diff(ours, ref[i].px.px), b.comps == 1 ? grey_bound : colour_bound);
        }
        for (const std::string &p : paths) std::remove(p.c_str());
    }
}

// One byte inserted at every place of the entropy-coded data of a small cjpeg
// file, without and with restart intervals (the inserted value varies with
// the place: plain bytes, 0x00, 0xFF). Wherever djpeg reports the data as
// corrupt ("extraneous bytes before marker", a marker met early, a bad code)
// or fails, the reader leaves QV_EDATA pending (or refuses the file) and the
// front end returns it; where djpeg is silent and we answer 0, our pixels are
// within the bound of djpeg's.
TEST(JpegFile, InsertedBytesAreReportedLikeDjpeg)
{
    ftest::need_tool("cjpeg");
    ftest::need_tool("djpeg");
    const int w = 37, h = 21;
    const uint8_t values[] = {0x5A, 0x00, 0xFF, 0xC3};
    for (const char *opts : {"", "-restart 1B"}) {
        SCOPED_TRACE(opts);
        const bytes file = cjpeg(picture(w, h, 1, 6), w, h, 1, opts);
        ASSERT_FALSE(file.empty());
        const size_t sos = find_marker(file, 0xDA);
        const size_t data = sos + 2 + (file[sos + 2] << 8 | file[sos + 3]);
        std::vector<std::string> paths;
        for (size_t at = data; at <= file.size() - 2; ++at) {
            paths.push_back(tmp_path("jins" + std::to_string(at) + ".jpg"));
            ftest::write_file(paths.back(), inserted(file, at, {values[at % 4]}));
        }
        const std::vector<verdict> ref = djpeg_each(paths);
        int reported = 0;
        for (size_t i = 0; i < paths.size(); ++i) {
            const size_t at = data + i;
            SCOPED_TRACE(testing::Message() << "0x" << std::hex << int(values[at % 4]) << std::dec << " at " << at
                                            << " (data " << data << " to " << file.size() - 2 << ")");
            int st = 0, err = 1;
            const bytes got = read_jpeg(paths[i], &st, nullptr, nullptr, nullptr, &err);
            const int status = st < 0 ? st : err;
            if (ref[i].corrupt) {
                ++reported;
                EXPECT_EQ(status, QV_EDATA) << ref[i].messages;
                bytes dst(static_cast<size_t>(w) * h);
                qvimage mem = ftest::mem_image(dst, w, h, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
                EXPECT_EQ(qvio8_jpegread(nullptr, &mem, nullptr, paths[i].c_str(), nullptr, 0), QV_EDATA);
            } else if (status == 0) {
                EXPECT_LE(max_diff(got, ref[i].px.px), grey_bound);
            }
            std::remove(paths[i].c_str());
        }
        EXPECT_GT(reported, static_cast<int>(paths.size() / 3));
    }
}

// Bytes left over after an interval or the scan are seen when the band holding
// its last MCU is decoded, not before: the rows above read with no error.
TEST(JpegFile, LeftoverBytesAreSeenWithTheirBand)
{
    ftest::need_tool("cjpeg");
    const int w = 64, h = 256;
    const bytes grey = picture(w, h, 1, 8);
    const bytes rst = cjpeg(grey, w, h, 1, "-restart 1");
    ASSERT_FALSE(rst.empty());
    const std::vector<size_t> at = restart_markers(rst);
    ASSERT_EQ(at.size(), 31u);
    const std::string path = tmp_path("jlazy.jpg");
    ASSERT_EQ(write_jpeg(path, grey, w, h, 1, nullptr), 0);
    const bytes ours = ftest::read_file(path);
    struct cas {
        const char *what;
        bytes file;
        int band;  // first row of the band holding the interval's or scan's end
    };
    const cas cases[] = {
        {"after interval 10", inserted(rst, at[10], {0x00}), 80},
        {"after the last interval", inserted(rst, rst.size() - 2, {0x00}), 248},
        {"after our scan", inserted(ours, ours.size() - 2, {0x00}), 248},
        {"after our scan, stuffed 0xFF and a byte", inserted(ours, ours.size() - 2, {0xFF, 0x00, 0x00}), 248},
    };
    bytes row(w);
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        ftest::write_file(path, c.file);
        qvimage img;
        void *hd = nullptr;
        ASSERT_EQ(qvimage_jpegread(&img, &hd, path.c_str(), nullptr, 0), 0);
        ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT8 | 0x200, 1), 1);
        for (int y = 0; y < c.band; ++y) img.ioread(&img, 0, row.data(), w, 0, y);
        EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), 0u);
        img.ioread(&img, 0, row.data(), w, 0, c.band);
        EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), static_cast<uint32_t>(QV_EDATA));
        qvimage_jpegreaddone(&img, &hd);
    }
    std::remove(path.c_str());
}

namespace {

// The file with the bytes put before every marker that ends a restart
// interval or the scan (restart markers and the marker after the data).
bytes before_each_marker(const bytes &f, const bytes &what)
{
    const size_t sos = find_marker(f, 0xDA);
    const size_t data = sos + 2 + (f[sos + 2] << 8 | f[sos + 3]);
    bytes g(f.begin(), f.begin() + static_cast<long>(data));
    for (size_t i = data; i < f.size(); ++i) {
        if (f[i] == 0xFF && i + 1 < f.size() && f[i + 1] != 0x00) {
            g.insert(g.end(), what.begin(), what.end());
            if (f[i + 1] < 0xD0 || f[i + 1] > 0xD7) {
                g.insert(g.end(), f.begin() + static_cast<long>(i), f.end());
                break;
            }
            g.push_back(f[i++]);
        }
        g.push_back(f[i]);
    }
    return g;
}

// The file with the lowest bit of the data byte before the marker at offset m
// flipped (stuffing mended). When the data before that marker end on a byte
// boundary, that bit is data: the picture changes (or the data break).
bytes last_bit_flipped(bytes f, size_t m)
{
    if (f[m - 2] == 0xFF && f[m - 1] == 0x00) {
        f[m - 2] = 0xFE;
        f.erase(f.begin() + static_cast<long>(m - 1));
    } else if (f[m - 1] == 0xFE) {
        f[m - 1] = 0xFF;
        f.insert(f.begin() + static_cast<long>(m), 0x00);
    } else {
        f[m - 1] ^= 1;
    }
    return f;
}

bytes stuffed(int k)
{
    bytes b;
    for (int i = 0; i < k; ++i) b.insert(b.end(), {0xFF, 0x00});
    return b;
}

}  // namespace

// jpeg-js (tests/data) ends its scan with a whole stuffed 0xFF when its last
// MCU ends on a byte boundary: 8 1-bits left, which djpeg reads silently and
// we read with status 0 and djpeg's pixels.
TEST(JpegFile, AWholeFillByteEndingTheScanIsPadding)
{
    ftest::need_tool("djpeg");
    for (const char *name : {"jpegjs-16x16-q50.jpg", "jpegjs-24x16-q75.jpg", "jpegjs-40x24-q90.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(QV_TEST_DATA_DIR) + "/" + name;
        const bytes file = ftest::read_file(path);
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(bytes(file.end() - 4, file.end()), (bytes{0xFF, 0x00, 0xFF, 0xD9}));
        bool ok = false;
        EXPECT_EQ(djpeg_messages(path, &ok), "");
        EXPECT_TRUE(ok);
        const pnm ref = djpeg(path);
        int st = 1, w = 0, h = 0, comps = 0, err = 1;
        const bytes got = read_jpeg(path, &st, &w, &h, &comps, &err);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(err, 0);
        ASSERT_EQ(ref.w, w);
        ASSERT_EQ(ref.h, h);
        ASSERT_EQ(comps, 3);
        EXPECT_LE(max_diff(got, ref.px), colour_bound);
        bytes dst(got.size(), 0x77);
        qvimage mem = ftest::mem_image(dst, w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(qvio8_jpegread(nullptr, &mem, nullptr, path.c_str(), nullptr, 0), 0);
        EXPECT_EQ(dst, got);
    }
}

// Stuffed 0xFF bytes (0xFF 0x00, eight 1-bits each) and data bytes put before
// the marker ending the scan (EOI) or a restart interval, in cjpeg files with
// and without restart intervals, ours, and the jpeg-js files without their
// last stuffed 0xFF (scans ending on a byte boundary). The bound: fewer than 8
// bits left are padding, and at the scan's end exactly 8 1-bits (one whole
// stuffed 0xFF after a byte boundary); anything more is QV_EDATA with the rows
// kept. Checked against djpeg both ways: where it warns of extraneous bytes
// (or of any corrupt data) we answer QV_EDATA, and where we answer 0 it is
// silent with the same pixels. Where djpeg is silent and we are not, the bytes
// are ones its read-ahead took into its bit buffer: at the scan's end it drops
// them uncounted, before a restart marker it counts them but reports the count
// only at a later marker its read-ahead has not reached (none, when every later
// one is reached).
TEST(JpegFile, FillBytesBeforeAMarkerAreReportedLikeDjpeg)
{
    ftest::need_tool("djpeg");
    ftest::need_tool("cjpeg");
    struct base {
        std::string what;
        bytes file;
        int w, h, comps;
        bool aligned_end;  // the scan's data end on a byte boundary
    };
    std::vector<base> bases;
    for (const auto &[w, h, comps, opts] :
         {std::tuple{45, 27, 3, "-sample 1x1"}, std::tuple{37, 21, 1, ""}, std::tuple{45, 27, 3, "-sample 1x1 -restart 1B"},
          std::tuple{37, 21, 1, "-restart 1B"}, std::tuple{64, 24, 1, "-restart 2B"}})
        bases.push_back({std::string("cjpeg ") + opts + (comps == 1 ? " grey" : ""),
                         cjpeg(picture(w, h, comps, 9), w, h, comps, opts), w, h, comps, false});
    for (const int comps : {1, 3}) {
        const std::string path = tmp_path("jfill_ours.jpg");
        EXPECT_EQ(write_jpeg(path, picture(45, 27, comps, 9), 45, 27, comps, nullptr), 0);
        bases.push_back({comps == 1 ? "ours, grey" : "ours", ftest::read_file(path), 45, 27, comps, false});
        std::remove(path.c_str());
    }
    for (const auto &[name, w, h] : {std::tuple{"jpegjs-16x16-q50.jpg", 16, 16}, std::tuple{"jpegjs-24x16-q75.jpg", 24, 16},
                                     std::tuple{"jpegjs-40x24-q90.jpg", 40, 24}}) {
        bytes f = ftest::read_file(std::string(QV_TEST_DATA_DIR) + "/" + name);
        ASSERT_GE(f.size(), 4u);
        f.erase(f.end() - 4, f.end() - 2);  // the last stuffed 0xFF
        bases.push_back({std::string(name) + " without its last stuffed 0xFF", f, w, h, 3, true});
    }

    constexpr int either = 1;  // 0 or QV_EDATA, as the bits left before the edit
    struct edit {
        std::string what;
        bytes file;
        int status;
        bool eoi_one = false;  // one stuffed 0xFF before EOI
        size_t flip_of = 0;    // for a flipped last bit: the edit it tells about, + 1
    };
    int djpeg_warned = 0, djpeg_silent_we_not = 0, aligned_intervals = 0, aligned_ends = 0;
    for (const base &b : bases) {
        SCOPED_TRACE(b.what);
        ASSERT_FALSE(b.file.empty());
        const size_t eoi = b.file.size() - 2;
        std::vector<edit> edits = {{"as made", b.file, 0}};
        for (int k = 1; k <= 8; ++k)
            edits.push_back({std::to_string(k) + " stuffed 0xFF before EOI", inserted(b.file, eoi, stuffed(k)),
                             k == 1 ? (b.aligned_end ? 0 : either) : QV_EDATA, k == 1});
        const size_t one = edits.size() - 8;
        edits.push_back({"the last data bit flipped", last_bit_flipped(b.file, eoi), either, false, one + 1});
        edits.push_back({"two stuffed 0xFF among fill bytes before EOI",
                         inserted(b.file, eoi, {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF}), QV_EDATA});
        for (const uint8_t v : {0xFE, 0x7F, 0x00})
            edits.push_back({"data byte " + std::to_string(v) + " before EOI", inserted(b.file, eoi, {v}), QV_EDATA});
        edits.push_back({"a stuffed 0xFF, then 0x7F before EOI", inserted(b.file, eoi, {0xFF, 0x00, 0x7F}), QV_EDATA});
        const std::vector<size_t> rst = restart_markers(b.file);
        if (!rst.empty()) {
            edits.push_back({"a stuffed 0xFF before every marker", before_each_marker(b.file, stuffed(1)), QV_EDATA});
            for (size_t n = 0; n < rst.size() && n < 12; ++n) {
                const std::string at = " before restart marker " + std::to_string(n);
                edits.push_back({"1 stuffed 0xFF" + at, inserted(b.file, rst[n], stuffed(1)), QV_EDATA});
                edits.push_back({"2 stuffed 0xFF" + at, inserted(b.file, rst[n], stuffed(2)), QV_EDATA});
                edits.push_back({"the last data bit flipped" + at, last_bit_flipped(b.file, rst[n]), either, false,
                                 edits.size() - 1});
            }
        }
        std::vector<std::string> paths;
        for (size_t i = 0; i < edits.size(); ++i) {
            paths.push_back(tmp_path("jfill" + std::to_string(i) + ".jpg"));
            ftest::write_file(paths.back(), edits[i].file);
        }
        const std::vector<verdict> ref = djpeg_each(paths);
        ASSERT_FALSE(ref[0].corrupt) << ref[0].messages;
        int st = 1, err = 1;
        const bytes clean = read_jpeg(paths[0], &st, nullptr, nullptr, nullptr, &err);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(err, 0);
        EXPECT_LE(max_diff(clean, ref[0].px.px), b.comps == 1 ? grey_bound : colour_bound);
        std::vector<int> status(edits.size());
        for (size_t i = 0; i < edits.size(); ++i) {
            const edit &e = edits[i];
            SCOPED_TRACE(e.what);
            const bytes got = read_jpeg(paths[i], &st, nullptr, nullptr, nullptr, &err);
            ASSERT_EQ(st, 0);
            status[i] = err;
            if (e.flip_of) {
                // A data bit (the picture changed, for djpeg or for us): the data
                // before that marker end on a byte boundary, so the stuffed 0xFF
                // put there is exactly 8 1-bits left.
                if (ref[i].px.px != ref[0].px.px || ref[i].corrupt || got != clean || err != 0) {
                    const edit &one_ff = edits[e.flip_of - 1];
                    if (one_ff.eoi_one) {
                        ++aligned_ends;
                        EXPECT_EQ(status[e.flip_of - 1], 0) << "a whole stuffed 0xFF ending the scan";
                    } else {
                        ++aligned_intervals;
                        EXPECT_EQ(status[e.flip_of - 1], QV_EDATA) << one_ff.what;
                    }
                } else {
                    // Padding (neither decoder sees it): the stuffed 0xFF put
                    // there leaves 9 to 15 bits.
                    EXPECT_EQ(status[e.flip_of - 1], QV_EDATA) << edits[e.flip_of - 1].what;
                }
                continue;
            }
            // The rows are kept whatever the status, as djpeg's are.
            EXPECT_EQ(got, clean);
            EXPECT_EQ(ref[i].px.px, ref[0].px.px) << ref[i].messages;
            if (e.status != either) {
                EXPECT_EQ(err, e.status);
            }
            if (ref[i].corrupt) {
                ++djpeg_warned;
                EXPECT_EQ(err, QV_EDATA) << ref[i].messages;
            } else if (err != 0) {
                ++djpeg_silent_we_not;
            }
            bytes dst(clean.size(), 0x77);
            qvimage mem = ftest::mem_image(dst, b.w, b.h, QVIM_UINT8, 8, b.comps,
                                           b.comps == 1 ? QVIM_HINT_GREY : QVIM_HINT_RGB);
            EXPECT_EQ(qvio8_jpegread(nullptr, &mem, nullptr, paths[i].c_str(), nullptr, 0), err);
            EXPECT_EQ(dst, clean);
        }
        for (const std::string &p : paths) std::remove(p.c_str());
    }
    // The table reaches both sides of the bound and of djpeg's warnings.
    EXPECT_GE(aligned_ends, 3);
    EXPECT_GE(aligned_intervals, 1);
    EXPECT_GT(djpeg_warned, 40);
    EXPECT_GT(djpeg_silent_we_not, 10);
}
