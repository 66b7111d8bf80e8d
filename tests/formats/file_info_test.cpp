// The file information record: layout, the release of texts by type, fills
// that clear a record without releasing anything, and the status of file
// identification for files no reader takes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qv_bmp.h"
#include "qv_fileinfo.h"
#include "qv_io.h"
#include "qv_memory.h"
#include "qv_pnm.h"
#include "tests/formats/file_test_util.hpp"
#include "tests/formats/tiff_test_util.hpp"

namespace {

TEST(FileInfo, LayoutAndTextOwnershipByType)
{
    static_assert(sizeof(qvimfileinfo) == 600);
    using done_fn = void (*)(qvimfileinfo *);
    struct row {
        const char *type;
        done_fn done;
        int owned;  // texts freed from offset 344
    } cases[] = {
        {"pgm", qvimage_pgminfodone, 4}, {"pbm", qvimage_pgminfodone, 4}, {"ppm", qvimage_pgminfodone, 4},
        {"avi", qvimage_aviinfodone, 4}, {"tif", qvimage_tiffinfodone, 4}, {"jpg", qvimage_jpeginfodone, 3},
        {"fts", qvimage_fitsinfodone, 7},
    };
    const done_fn all[] = {qvimage_pgminfodone, qvimage_aviinfodone, qvimage_tiffinfodone,
                           qvimage_jpeginfodone, qvimage_fitsinfodone, qvimage_bmpinfodone, qvimage_pcxinfodone};
    for (const row &c : cases) {
        for (done_fn d : all) {
            qvimfileinfo info{};
            std::memcpy(info.type, c.type, 4);
            EXPECT_EQ(reinterpret_cast<char *>(&info.text[0]) - reinterpret_cast<char *>(&info), 344);
            for (int k = 0; k < c.owned; ++k) info.text[k] = qvmalstrdup("text");
            d(&info);
            const bool mine = d == c.done;
            for (int k = 0; k < c.owned; ++k) {
                EXPECT_EQ(info.text[k] == nullptr, mine) << c.type << " " << k;
                qvfreep(&info.text[k]);
            }
            d(&info);  // a second call does no harm
        }
    }
    // The type is compared over all four bytes.
    qvimfileinfo odd{};
    std::memcpy(odd.type, "pgmx", 4);
    odd.text[0] = qvmalstrdup("kept");
    qvimage_pgminfodone(&odd);
    EXPECT_NE(odd.text[0], nullptr);
    qvfreep(&odd.text[0]);
    qvimage_pgminfodone(nullptr);
}

}  // namespace

namespace {

// Filling a record clears it and releases nothing: the record may be
// uninitialised memory or a copy whose texts another record owns.
TEST(FileInfo, FillingClearsWithoutReleasing)
{
    using tiff_test::mem_image;
    mem_image grey(6, 4, QVIM_UINT8, 8, 1, 1);
    char t0[] = "2026:01:02 03:04:05", t1[] = "writer", t2[] = "a page", t3[] = "nobody";
    qvimfileinfo params{};
    params.text[0] = t0;
    params.text[1] = t1;
    params.text[2] = t2;
    params.text[3] = t3;
    const std::string tif = tiff_test::tmp_path("info.tif"), pgm = tiff_test::tmp_path("info.pgm"),
                      bmp = tiff_test::tmp_path("info.bmp");
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &grey.img, nullptr, tif.c_str(), nullptr, 0, 0, &params, 0, 0, 0), 0);
    ASSERT_EQ(qvimage_pgmwrite(nullptr, &grey.img, pgm.c_str(), nullptr, 0, 0, &params, 0, 0), 0);
    ASSERT_EQ(qvimage_bmpwrite(nullptr, &grey.img, nullptr, bmp.c_str(), nullptr, 0, nullptr, 0, 0, 0), 0);

    using fill_fn = int (*)(qvimfileinfo *);
    static std::string ptif, ppgm, pbmp;
    ptif = tif;
    ppgm = pgm;
    pbmp = bmp;
    const struct {
        const char *type;
        fill_fn fill;
        int texts;
    } fills[] = {
        {"tif", [](qvimfileinfo *i) { return qvimage_tiffinfo(i, ptif.c_str(), nullptr, 0, 0); }, 4},
        {"pgm", [](qvimfileinfo *i) { return qvimage_pgminfo(i, ppgm.c_str(), nullptr, 0, 0); }, 4},
        {"bmp", [](qvimfileinfo *i) { return qvimage_bmpinfo(i, pbmp.c_str(), nullptr, 0, 0); }, 0},
    };
    for (const auto &f : fills) {
        SCOPED_TRACE(f.type);
        // Uninitialised memory: every byte the format does not use ends up 0.
        qvimfileinfo rec;
        std::memset(&rec, 0xA5, sizeof rec);
        ASSERT_EQ(f.fill(&rec), 0);
        EXPECT_EQ(std::memcmp(rec.type, f.type, 4), 0);
        EXPECT_EQ(rec.width, 6);
        for (int k = f.texts; k < QVIM_FILEINFO_TEXTS; ++k) EXPECT_EQ(rec.text[k], nullptr);
        for (unsigned char b : rec.unused400) EXPECT_EQ(b, 0);
        // A copy of a record whose texts another record owns, filled again by
        // every format: the owner's texts stay valid.
        for (const auto &g : fills) {
            qvimfileinfo copy = rec;
            ASSERT_EQ(g.fill(&copy), 0);
            if (f.texts) {
                EXPECT_STREQ(rec.text[1], "writer");
            }
            qvimage_tiffinfodone(&copy);
            qvimage_pgminfodone(&copy);
        }
        qvimage_tiffinfodone(&rec);
        qvimage_pgminfodone(&rec);
    }
    std::remove(tif.c_str());
    std::remove(pgm.c_str());
    std::remove(bmp.c_str());
}

}  // namespace

namespace {

// Identification answers the refusal of the first reader that recognises a
// file as its own: valid variants that no reader reads (made by the tools
// that write them) give QV_ENOTOFFERED, or QV_EFITSVARIANT for FITS; only a
// file no reader recognises (damaged, unknown, no such page) gives QV_EDATA.
TEST(FileInfo, IdentificationAnswersTheRecognisingReader)
{
    for (const char *t : {"/usr/bin/convert", "cjpeg", "tiffcp", "/usr/bin/python3", "ffmpeg"}) ftest::need_tool(t);
    const std::string dir = ftest::tmp_path("ident");
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    const std::string ppm = dir + "/src.ppm", tif = dir + "/src.tif";
    ASSERT_EQ(std::system(("/usr/bin/convert -size 40x24 gradient:red-blue '" + ppm + "'").c_str()), 0);
    tiff_test::mem_image grey(40, 24, QVIM_UINT8, 8, 1, 1);
    ASSERT_EQ(qvimage_tiffwrite(nullptr, &grey.img, nullptr, tif.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    const std::string astropy = "/usr/bin/python3 -c \"import numpy as np; from astropy.io import fits; "
                                "fits.PrimaryHDU(np.zeros(%s, dtype=np.uint8)).writeto('%s')\"";
    struct row {
        const char *name, *cmd;  // cmd: printf format of the source and the output, or of the output
        int status;
        int index = 0;
    } cases[] = {
        {"420.jpg", "cjpeg '%s' > '%s'", QV_ENOTOFFERED},
        {"progressive.jpg", "cjpeg -progressive -sample 1x1 '%s' > '%s'", QV_ENOTOFFERED},
        {"tiles.tif", "tiffcp -t -w 16 -l 16 '%s' '%s'", QV_ENOTOFFERED},
        {"deflate.tif", "tiffcp -c zip '%s' '%s'", QV_ENOTOFFERED},
        {"page3.tif", "tiffcp -t -w 16 -l 16 '%s' '%s'", QV_EDATA, 3},  // no such page
        {"os2.bmp", "/usr/bin/convert '%s' BMP2:'%s'", QV_ENOTOFFERED},
        {"rgb565.bmp", "/usr/bin/convert '%s' -define bmp:subtype=RGB565 '%s'", QV_ENOTOFFERED},
        {"png.ico", "/usr/bin/convert '%s' -resize 256x256! '%s'", QV_ENOTOFFERED},
        // Described by qvimage_bmpinfo / qvimage_aviinfo, refused by their reads.
        {"rle8.bmp", "/usr/bin/convert '%s' -colors 200 -type palette -compress RLE BMP3:'%s'", QV_ENOTOFFERED},
        {"msvideo1.avi", "ffmpeg -v error -i '%s' -c:v msvideo1 '%s'", QV_ENOTOFFERED},
        {"plain.ppm", "/usr/bin/convert '%s' -compress none '%s'", QV_ENOTOFFERED},
        {"naxis1.fits", "(10)", QV_EFITSVARIANT},
        {"wide.fits", "(1, 70000)", QV_EFITSVARIANT},
        {"text.txt", "echo '%s' > '%s'", QV_EDATA},
        {"cut.jpg", "cjpeg '%s' | head -c 200 > '%s'", QV_EDATA},
        {"cut.bmp", "/usr/bin/convert '%s' BMP3:- | head -c 1000 > '%s'", QV_EDATA},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/" + c.name;
        const bool fits = std::strstr(c.name, ".fits") != nullptr;
        const bool from_tif = std::strstr(c.name, ".tif") != nullptr;
        char cmd[1024];
        if (fits) std::snprintf(cmd, sizeof cmd, astropy.c_str(), c.cmd, out.c_str());
        else std::snprintf(cmd, sizeof cmd, c.cmd, (from_tif ? tif : ppm).c_str(), out.c_str());
        ASSERT_EQ(std::system(cmd), 0) << cmd;
        qvimfileinfo info;
        EXPECT_EQ(qvio8_fileinfo(out.c_str(), &info, c.index, 0), c.status);
        qvio8_fileinfodone(&info);
        if (c.index != 0) continue;  // the page walk answers 0 pages from a page beyond the last
        // A file the page walk refuses is identified alone.
        qvimfileinfo many[2];
        EXPECT_EQ(qvio8_fileinfoN(out.c_str(), many, 2, 0, 0), c.status);
        for (qvimfileinfo &m : many) qvio8_fileinfodone(&m);
    }
    // The sources themselves are accepted.
    qvimfileinfo info;
    for (const std::string &p : {ppm, tif}) {
        EXPECT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), 0) << p;
        qvio8_fileinfodone(&info);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
