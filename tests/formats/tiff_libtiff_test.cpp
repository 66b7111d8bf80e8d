// TIFF against outside tools, both ways: files the library writes pass libtiff's
// tiffinfo and tiffdump without messages, tiffcp re-encodes them and the pixels
// come back unchanged (also through ImageMagick); files libtiff and ImageMagick
// write (every compression, the predictor, big-endian, several rows per strip,
// several pages, palettes) are read with identical pixels.
#include "tests/formats/tiff_test_util.hpp"
#include "tool_support.hpp"

using namespace tiff_test;

namespace {

struct kind {
    const char *name;
    int pixtype, bits, pixies, hint;
};

const kind kinds[] = {
    {"grey1", QVIM_UINT8, 1, 1, 1},   {"grey4", QVIM_UINT8, 4, 1, 1},    {"grey8", QVIM_UINT8, 8, 1, 1},
    {"grey16", QVIM_UINT16, 16, 1, 1}, {"grey32", QVIM_UINT32, 32, 1, 1}, {"rgb8", QVIM_UINT8, 8, 3, 67},
    {"rgb16", QVIM_UINT16, 16, 3, 67}, {"cmyk8", QVIM_UINT8, 8, 4, 68},  {"float", QVIM_FLOAT, 0, 1, 1},
    {"double", QVIM_DOUBLE, 0, 1, 1},
};

bool tools() { return have_tool("tiffcp") && have_tool("tiffinfo") && have_tool("tiffdump"); }

// Runs a tool that must succeed without a message.
void quiet(const std::string &cmd)
{
    std::string err;
    EXPECT_EQ(run(cmd, &err), 0) << cmd;
    EXPECT_EQ(err, "") << cmd;
}

// Pixels of a binary PGM/PPM (8 or 16 bits, samples big-endian), or empty.
bytes pnm_pixels(const std::string &path, int *maxval = nullptr)
{
    const bytes f = read_file(path);
    size_t i = 2;
    int fields[3], k = 0;
    if (f.size() < 2 || f[0] != 'P') return {};
    while (k < 3 && i < f.size()) {
        while (i < f.size() && (f[i] == ' ' || f[i] == '\n' || f[i] == '\r' || f[i] == '\t')) ++i;
        if (i < f.size() && f[i] == '#') {
            while (i < f.size() && f[i] != '\n') ++i;
            continue;
        }
        int v = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10 + (f[i++] - '0');
        fields[k++] = v;
    }
    ++i;
    if (maxval) *maxval = fields[2];
    bytes px(f.begin() + static_cast<long>(i), f.end());
    if (fields[2] > 255) {
        for (size_t j = 0; j + 1 < px.size(); j += 2) std::swap(px[j], px[j + 1]);
    }
    return px;
}

// A binary PGM/PPM of the given 8- or 16-bit pixels (machine order in, big-endian out).
void write_pnm(const std::string &path, int w, int h, int pixies, int maxval, const bytes &px)
{
    std::string head = std::string(pixies == 3 ? "P6" : "P5") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                       "\n" + std::to_string(maxval) + "\n";
    bytes f(head.begin(), head.end());
    bytes body = px;
    if (maxval > 255) {
        for (size_t j = 0; j + 1 < body.size(); j += 2) std::swap(body[j], body[j + 1]);
    }
    f.insert(f.end(), body.begin(), body.end());
    write_file(path, f);
}

}  // namespace

TEST(TiffLibtiff, OurFilesPassTiffinfoAndTiffcpKeepsPixels)
{
    if (!tools()) return tooltest::missing_tool("libtiff-tools");
    const int compressions[] = {1, 5, 517, 32773};
    for (const kind &k : kinds) {
        for (int c : compressions) {
            if ((k.pixtype == QVIM_FLOAT || k.pixtype == QVIM_DOUBLE) && c != 1) continue;
            SCOPED_TRACE(std::string(k.name) + " compression " + std::to_string(c));
            mem_image m(41, 19, k.pixtype, k.bits, k.pixies, k.hint);
            if (c == 1) fill_random(m, k.bits ? k.bits : 64, 9);
            else fill_smooth(m, k.bits ? k.bits : 64);
            const std::string ours = tmp_path(std::string("ours_") + k.name + ".tif");
            const std::string plain = tmp_path(std::string("plain_") + k.name + ".tif");
            ASSERT_EQ(write_tiff(&m.img, ours, c, 0, nullptr, 300), 0);
            quiet("tiffinfo -D " + ours);
            if (c == 1) quiet("tiffdump " + ours);
            quiet("tiffcp -c none " + ours + " " + plain);
            int st = 0;
            EXPECT_EQ(read_tiff(plain, 0, &st), m.data);
            EXPECT_EQ(st, 0);
            std::remove(ours.c_str());
            std::remove(plain.c_str());
        }
    }
}

TEST(TiffLibtiff, ImageMagickReadsOurPixels)
{
    if (!have_magick()) return tooltest::missing_tool("ImageMagick");
    const kind cases[] = {{"grey8", QVIM_UINT8, 8, 1, 1}, {"grey16", QVIM_UINT16, 16, 1, 1}, {"rgb8", QVIM_UINT8, 8, 3, 67}};
    for (const kind &k : cases) {
        for (int c : {1, 5, 517, 32773}) {
            SCOPED_TRACE(std::string(k.name) + " compression " + std::to_string(c));
            mem_image m(23, 17, k.pixtype, k.bits, k.pixies, k.hint);
            fill_random(m, k.bits, 3);
            const std::string ours = tmp_path("im_ours.tif"), pnm = tmp_path("im_out.pnm");
            ASSERT_EQ(write_tiff(&m.img, ours, c, 0, nullptr, 100), 0);
            std::string err;
            ASSERT_EQ(run("convert " + ours + " " + (k.pixies == 3 ? "ppm:" : "pgm:") + pnm, &err), 0) << err;
            int maxval = 0;
            EXPECT_EQ(pnm_pixels(pnm, &maxval), m.data);
            EXPECT_EQ(maxval, (1 << k.bits) - 1);
            std::remove(ours.c_str());
            std::remove(pnm.c_str());
        }
    }
}

TEST(TiffLibtiff, WeReadWhatTiffcpWrites)
{
    if (!tools()) return tooltest::missing_tool("libtiff-tools");
    const char *opts[] = {"-c none", "-c packbits", "-c lzw", "-c lzw:2", "-r 3 -c lzw:2", "-r 1 -c packbits",
                          "-B -c none", "-B -c lzw", "-B -c lzw:2", "-B -c packbits", "-B -r 5 -c lzw:2", "-L -c lzw:2"};
    const kind cases[] = {{"grey8", QVIM_UINT8, 8, 1, 1}, {"grey16", QVIM_UINT16, 16, 1, 1}, {"grey32", QVIM_UINT32, 32, 1, 1},
                          {"rgb8", QVIM_UINT8, 8, 3, 67}, {"rgb16", QVIM_UINT16, 16, 3, 67}, {"grey1", QVIM_UINT8, 1, 1, 1},
                          {"grey4", QVIM_UINT8, 4, 1, 1}, {"float", QVIM_FLOAT, 0, 1, 1}, {"double", QVIM_DOUBLE, 0, 1, 1}};
    for (const kind &k : cases) {
        mem_image m(45, 21, k.pixtype, k.bits, k.pixies, k.hint);
        fill_smooth(m, k.bits ? k.bits : 64);
        if (k.pixtype == QVIM_FLOAT || k.pixtype == QVIM_DOUBLE) fill_random(m, 64, 4);
        const std::string src = tmp_path("cp_src.tif"), out = tmp_path("cp_out.tif");
        ASSERT_EQ(write_tiff(&m.img, src), 0);
        for (const char *o : opts) {
            const bool predictor = std::strstr(o, "lzw:2") != nullptr;
            // libtiff's horizontal differencing takes 8-, 16-, 32- and 64-bit samples only.
            if (predictor && k.bits && k.bits < 8) continue;
            SCOPED_TRACE(std::string(k.name) + " tiffcp " + o);
            quiet(std::string("tiffcp ") + o + " " + src + " " + out);
            int st = 0;
            EXPECT_EQ(read_tiff(out, 0, &st), m.data);
            EXPECT_EQ(st, 0);
        }
        std::remove(src.c_str());
        std::remove(out.c_str());
    }
}

TEST(TiffLibtiff, FloatingPointPredictorIsRefused)
{
    if (!tools()) return tooltest::missing_tool("libtiff-tools");
    mem_image m(16, 4, QVIM_FLOAT, 0, 1, 1);
    fill_random(m, 64, 1);
    const std::string src = tmp_path("fp_src.tif"), out = tmp_path("fp_out.tif");
    ASSERT_EQ(write_tiff(&m.img, src), 0);
    quiet("tiffcp -c lzw:3 " + src + " " + out);
    int st = 0;
    read_tiff(out, 0, &st);
    EXPECT_EQ(st, -11);
    std::remove(src.c_str());
    std::remove(out.c_str());
}

TEST(TiffLibtiff, SeveralPagesFromTiffcp)
{
    if (!tools()) return tooltest::missing_tool("libtiff-tools");
    std::vector<mem_image> pages;
    std::string list;
    for (int i = 0; i < 3; ++i) {
        pages.emplace_back(30, 12, QVIM_UINT16, 16, 1, 1);
        fill_random(pages.back(), 16, 100 + i);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string p = tmp_path("page" + std::to_string(i) + ".tif");
        ASSERT_EQ(write_tiff(&pages[i].img, p), 0);
        list += p + " ";
    }
    const std::string out = tmp_path("pages.tif");
    quiet("tiffcp -B -c lzw:2 " + list + out);
    for (int i = 0; i < 3; ++i) {
        int st = 0;
        EXPECT_EQ(read_tiff(out, i, &st), pages[i].data) << i;
    }
    qvimfileinfo info[5];
    std::memset(info, 0, sizeof info);
    EXPECT_EQ(qvimage_tiffinfoN(info, 5, out.c_str(), nullptr, 0, 1), 2);
    EXPECT_EQ(int64_t{info[0].fmt.tiff.page}, 1);
    EXPECT_EQ(int64_t{info[1].fmt.tiff.page}, 2);
    EXPECT_EQ(info[0].images, 3);
    EXPECT_EQ(info[0].fmt.tiff.compression, 517);
    for (auto &i : info) qvimage_tiffinfodone(&i);

    // All pages as planes.
    qvimage3 img;
    void *h = nullptr;
    ASSERT_EQ(qvimage3_tiffread(&img, nullptr, &h, out.c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(img.extent.se.z, 3);
    ASSERT_EQ(img.ioset(&img, 0, QVIM_UINT16, 1), 1);
    for (int z : {2, 0, 1}) {
        std::vector<uint16_t> row(30);
        for (int y = 0; y < 12; ++y) {
            ASSERT_EQ(img.ioread(&img, 0, row.data(), 30, 0, y, z), 30u);
            EXPECT_EQ(std::memcmp(row.data(), pages[z].at<uint16_t>(0, y), 60), 0) << z << " " << y;
        }
    }
    EXPECT_EQ(img.aeiou(&img, 'e', 1, 0, nullptr), 0u);
    qvimage3_tiffreaddone(&img, nullptr, &h);
    for (int i = 0; i < 3; ++i) std::remove(tmp_path("page" + std::to_string(i) + ".tif").c_str());
    std::remove(out.c_str());
}

TEST(TiffLibtiff, ImageMagickFilesAndPalettes)
{
    if (!have_magick() || !tools()) return tooltest::missing_tool("ImageMagick or libtiff-tools");
    // Grey and RGB through ImageMagick from PGM/PPM.
    for (int pixies : {1, 3}) {
        for (int maxval : {255, 65535}) {
            SCOPED_TRACE(std::to_string(pixies) + " " + std::to_string(maxval));
            const int es = maxval > 255 ? 2 : 1;
            mem_image m(33, 14, es == 2 ? QVIM_UINT16 : QVIM_UINT8, es * 8, pixies, pixies == 3 ? 67 : 1);
            fill_random(m, es * 8, 7);
            const std::string pnm = tmp_path("src.pnm"), tif = tmp_path("im.tif");
            write_pnm(pnm, 33, 14, pixies, maxval, m.data);
            for (const char *c : {"None", "LZW", "RLE"}) {
                quiet("convert " + pnm + " -compress " + c + " " + tif);
                int st = 0;
                EXPECT_EQ(read_tiff(tif, 0, &st), m.data) << c;
                EXPECT_EQ(st, 0);
            }
            std::remove(pnm.c_str());
            std::remove(tif.c_str());
        }
    }
    // A palette file: the colours we deliver equal ImageMagick's decoding of it.
    mem_image rgb(20, 10, QVIM_UINT8, 8, 3, 67);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            uint8_t *p = rgb.at<uint8_t>(x, y);
            p[0] = static_cast<uint8_t>((x % 4) * 80);
            p[1] = static_cast<uint8_t>((y % 3) * 100);
            p[2] = static_cast<uint8_t>(x < 10 ? 30 : 200);
        }
    const std::string pnm = tmp_path("pal.ppm"), tif = tmp_path("pal.tif"), back = tmp_path("pal_back.ppm");
    write_pnm(pnm, 20, 10, 3, 255, rgb.data);
    for (const char *o : {"-c none", "-c lzw", "-c packbits"}) {
        SCOPED_TRACE(o);
        quiet("convert " + pnm + " -type Palette -depth 8 " + tif);
        quiet(std::string("tiffcp ") + o + " " + tif + " " + tif + ".2");
        quiet("convert " + tif + ".2 ppm:" + back);
        int st = 0;
        qvimdata d{};
        EXPECT_EQ(read_tiff(tif + ".2", 0, &st, &d), pnm_pixels(back));
        EXPECT_EQ(st, 0);
        EXPECT_EQ(d.pixies, 3);
        EXPECT_EQ(d.colorhint, 67);
        // With a palette record: the indices and a 256 x 1 RGB palette.
        qvimage img, pal;
        void *h = nullptr;
        ASSERT_EQ(qvimage_tiffread(&img, &pal, &h, (tif + ".2").c_str(), nullptr, 0, 0, 0), 0);
        EXPECT_EQ(img.data.colorhint, 17);
        EXPECT_EQ(img.data.pixies, 1);
        EXPECT_EQ(pal.extent.se.x, 256);
        EXPECT_EQ(pal.data.pixies, 3);
        const bytes idx = read_pixels(&img);
        const bytes colours = read_pixels(&pal);
        bytes mapped;
        for (uint8_t i : idx) mapped.insert(mapped.end(), colours.begin() + 3 * i, colours.begin() + 3 * i + 3);
        EXPECT_EQ(mapped, pnm_pixels(back));
        qvimage_tiffreaddone(&img, &pal, &h);
    }
    for (const auto &p : {pnm, tif, tif + ".2", back}) std::remove(p.c_str());
}
