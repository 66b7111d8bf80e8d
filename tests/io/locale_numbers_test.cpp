// Numbers in files whatever the locale: a FITS file with real cards, region
// text, a real text dump and a PostScript page, written under a decimal-comma
// locale (chosen for the program with setlocale, for this thread with
// uselocale, and for another thread) are byte for byte the files written in
// the C locale, and read back under that locale to the same values.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "formats/file_test_util.hpp"
#include "qv_dumps.h"
#include "qv_fits.h"
#include "qv_memory.h"
#include "qv_print.h"
#include "qv_region.h"
#include "tool_support.hpp"

namespace {

using ftest::bytes;

// A decimal-comma locale compiled with localedef into a folder of its own,
// found through LOCPATH; loc null (and why set) when it cannot be made.
struct comma_locale {
    std::string dir, why;
    locale_t loc = nullptr;
};

const char *const comma_name = "de_DE.UTF-8";

const comma_locale &comma()
{
    static const comma_locale made = [] {
        comma_locale c;
        c.dir = ftest::tmp_path("locale_" + std::to_string(::getpid()));
        bool ok = false;
        const bytes out = tooltest::run("rm -rf '" + c.dir + "' && mkdir -p '" + c.dir + "' && localedef -i de_DE -f UTF-8 '" +
                                            c.dir + "/" + comma_name + "' 2>&1",
                                        &ok);
        ::setenv("LOCPATH", c.dir.c_str(), 1);
        // The locale object is a copy of the program's locale while it is the
        // new one: newlocale would keep a copy of LOCPATH that glibc never frees.
        if (std::setlocale(LC_ALL, comma_name)) {
            c.loc = duplocale(LC_GLOBAL_LOCALE);
            std::setlocale(LC_ALL, "C");
        }
        if (!c.loc) {
            c.why = "localedef -i de_DE (package locales) " + std::string(ok ? "made no usable locale" : "failed") + ": " +
                    std::string(out.begin(), out.end());
        } else if (std::strcmp(nl_langinfo_l(RADIXCHAR, c.loc), ",") != 0) {
            c.why = "the de_DE locale has no decimal comma";
            freelocale(c.loc);
            c.loc = nullptr;
        }
        return c;
    }();
    return made;
}

// What one run writes: the files' bytes and the PostScript stream.
struct written {
    bytes fits, fits_big, region, dump, ps;
};

struct reads {
    int fits_status = -99, fits_big_status = -99, region_status = -99, dump_status = -99;
    double datamin = 0, datamax = 0, big_datamax = 0;
    float xsize = 0, angle = 0;
    std::vector<double> dumped;
};

const std::vector<double> dump_values = {1.5, -0.25, 0.125, 1e-07, 2.5e+10, 12345.5};

int collect(void *user, const uint8_t *b, size_t n)
{
    auto *out = static_cast<bytes *>(user);
    out->insert(out->end(), b, b + n);
    return 0;
}

// Writes every kind of file under the calling thread's locale, then reads
// them back under it; `tag` keeps the runs' files apart.
void write_and_read(const std::string &tag, written &w, reads &r)
{
    const std::string base = ftest::tmp_path("locale_" + tag + "_" + std::to_string(::getpid()));

    // FITS: a real image whose range and pixel width are not integers, and
    // one whose maximum is too long for "%f" (written in the "%G" form).
    std::vector<uint8_t> px(4 * 3 * 4, 0);
    qvimage img = ftest::mem_image(px, 4, 3, QVIM_FLOAT, 0, 1, 0);
    img.data.use.minimum = -2.25;
    img.data.place.maximum = 1.5;
    img.hints.xunit = QVIM_UNIT_MILLIMETRE;
    img.hints.xsize = 0.375f;
    char date[] = "2021-03-04T05:06:07";
    qvimfileinfo parms{};
    parms.text[0] = date;
    const std::string fits = base + ".fits", fits_big = base + "_big.fits";
    EXPECT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, fits.c_str(), nullptr, 0, &parms), 0);
    img.data.place.maximum = 3e38;
    EXPECT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, fits_big.c_str(), nullptr, 0, &parms), 0);
    w.fits = ftest::read_file(fits);
    w.fits_big = ftest::read_file(fits_big);
    qvimfileinfo info;
    r.fits_status = qvimage_fitsinfo(&info, fits.c_str(), nullptr, 0);
    if (r.fits_status == 0) {
        r.datamin = info.fmt.fits.datamin;
        r.datamax = info.fmt.fits.datamax;
        r.xsize = info.hints.xsize;
        qvimage_fitsinfodone(&info);
    }
    qvimage rd;
    void *h = nullptr;
    r.fits_big_status = qvimage_fitsread(&rd, nullptr, &h, fits_big.c_str(), nullptr, 0, 0);
    if (r.fits_big_status == 0 && qvimage_fitsreadinfo(h, &info) == 0) {
        r.big_datamax = info.fmt.fits.datamax;
        qvimage_fitsinfodone(&info);
    }
    qvimage_fitsreaddone(&rd, nullptr, &h);

    // Region text: an ellipse's angle is a real field.
    {
        std::vector<unsigned char> mem(QVIMREG_MINSIZE, 0);
        auto *reg = reinterpret_cast<qvimregion *>(mem.data());
        std::vector<uint8_t> rpx(16 * 16, 0);
        const qvimage on = ftest::mem_image(rpx, 16, 16, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        std::memcpy(&reg->image, &on, sizeof on);
        reg->regiontype = QVIMREGELLIPSE;
        reg->allocsize = QVIMREG_MINSIZE;
        reg->origin = {8, 8};
        reg->shape.ellipse = {6, 4, 0.785398f};
        const std::string path = base + ".region";
        EXPECT_EQ(qvirp_regionexport(nullptr, reg, path.c_str(), nullptr), 0);
        w.region = ftest::read_file(path);
        qvimregion *back = nullptr;
        r.region_status = qvirp_regionimport(nullptr, &back, path.c_str(), nullptr);
        if (r.region_status == 0) r.angle = back->shape.ellipse.angle;
        qvfree(back);
        std::remove(path.c_str());
    }

    // A text dump of reals.
    {
        std::vector<uint8_t> dpx(dump_values.size() * 8);
        std::memcpy(dpx.data(), dump_values.data(), dpx.size());
        qvimage d = ftest::mem_image(dpx, static_cast<int>(dump_values.size()), 1, QVIM_DOUBLE, 0, 1, 0);
        const std::string path = base + ".dump";
        EXPECT_EQ(qvio8_asciiwrite(nullptr, &d, path.c_str(), 0, ';', 0), 0);
        w.dump = ftest::read_file(path);
        std::vector<uint8_t> bpx(dpx.size(), 0);
        qvimage b = ftest::mem_image(bpx, static_cast<int>(dump_values.size()), 1, QVIM_DOUBLE, 0, 1, 0);
        r.dump_status = qvio8_asciiread(nullptr, &b, path.c_str(), ';');
        r.dumped.resize(dump_values.size());
        std::memcpy(r.dumped.data(), bpx.data(), bpx.size());
        std::remove(path.c_str());
    }

    // A PostScript page placed by fractional margins and sizes.
    {
        std::vector<uint8_t> ppx(6 * 4);
        for (size_t i = 0; i < ppx.size(); ++i) ppx[i] = static_cast<uint8_t>(i * 11);
        qvimage p = ftest::mem_image(ppx, 6, 4, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
        print_parms pp{};
        pp.orientation = 'p';
        pp.gamma = 1.0f;
        pp.method = "threshold";
        pp.parameter = 128;
        pp.printer = "PostScript";
        pp.resolution = 300;
        pp.width = 3.3f;
        pp.height = 2.1f;
        pp.left = 1.3f;
        pp.top = 0.7f;
        EXPECT_EQ(qvio8_print(nullptr, &p, &pp, collect, &w.ps), 0);
    }
    std::remove(fits.c_str());
    std::remove(fits_big.c_str());
}

void check_reads(const reads &r)
{
    EXPECT_EQ(r.fits_status, 0);
    EXPECT_EQ(r.datamin, -2.25);
    EXPECT_EQ(r.datamax, 1.5);
    EXPECT_FLOAT_EQ(r.xsize, 0.375f);
    EXPECT_EQ(r.fits_big_status, 0);
    EXPECT_NEAR(r.big_datamax, static_cast<double>(3e38f), 1e25);
    EXPECT_EQ(r.region_status, 0);
    EXPECT_FLOAT_EQ(r.angle, 0.785398f);
    EXPECT_EQ(r.dump_status, 1);
    EXPECT_EQ(r.dumped, dump_values);
}

std::string text(const bytes &b) { return std::string(b.begin(), b.end()); }

TEST(LocaleNumbers, FilesAreTheCLocalesUnderADecimalComma)
{
    const comma_locale &c = comma();
    if (!c.loc) return tooltest::missing_tool(c.why);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);

    written want;
    reads rc;
    write_and_read("c", want, rc);
    check_reads(rc);
    // What the C locale writes: decimal points where the numbers are real.
    EXPECT_NE(text(want.fits).find("DATAMIN =            -2.250000"), std::string::npos);
    EXPECT_NE(text(want.fits).find("AXIS1DIM=             1.500000"), std::string::npos);
    EXPECT_NE(text(want.fits_big).find("E+38"), std::string::npos);
    EXPECT_NE(text(want.region).find("region.ellipse.angle=0.785398\n"), std::string::npos);
    EXPECT_EQ(text(want.dump), " 1.5 -0.25 0.125 1e-07 2.5e+10 12345.5;\n");
    const std::string ps = text(want.ps);
    const size_t tr = ps.find(" translate\n"), line = ps.rfind('\n', tr) + 1;
    ASSERT_NE(tr, std::string::npos);
    const std::string placement = ps.substr(line, tr - line);
    EXPECT_EQ(placement.find_first_not_of("0123456789. "), std::string::npos) << placement;
    EXPECT_NE(placement.find('.'), std::string::npos) << placement;

    struct mode {
        const char *what;
        void (*run)(const std::string &, written &, reads &);
    };
    const mode modes[] = {
        {"setlocale",
         [](const std::string &tag, written &w, reads &r) {
             ASSERT_NE(std::setlocale(LC_ALL, comma_name), nullptr);
             char probe[16];
             std::snprintf(probe, sizeof probe, "%.1f", 1.5);
             EXPECT_STREQ(probe, "1,5");  // the locale is in force
             write_and_read(tag, w, r);
             std::setlocale(LC_ALL, "C");
         }},
        {"uselocale",
         [](const std::string &tag, written &w, reads &r) {
             const locale_t before = uselocale(comma().loc);
             char probe[16];
             std::snprintf(probe, sizeof probe, "%.1f", 1.5);
             EXPECT_STREQ(probe, "1,5");
             write_and_read(tag, w, r);
             // The thread's own locale is still in force after the calls.
             std::snprintf(probe, sizeof probe, "%.1f", 1.5);
             EXPECT_STREQ(probe, "1,5");
             uselocale(before);
         }},
        {"uselocale in another thread",
         [](const std::string &tag, written &w, reads &r) {
             std::thread t([&] {
                 uselocale(comma().loc);
                 write_and_read(tag, w, r);
                 uselocale(LC_GLOBAL_LOCALE);
             });
             t.join();
         }},
    };
    for (const mode &m : modes) {
        SCOPED_TRACE(m.what);
        written got;
        reads r;
        m.run(std::to_string(&m - modes), got, r);
        check_reads(r);
        EXPECT_EQ(text(got.fits), text(want.fits));
        EXPECT_EQ(text(got.fits_big), text(want.fits_big));
        EXPECT_EQ(text(got.region), text(want.region));
        EXPECT_EQ(text(got.dump), text(want.dump));
        EXPECT_EQ(text(got.ps), text(want.ps));
    }
    std::setlocale(LC_ALL, "C");
}

// Files written in the C locale read back under a decimal-comma locale (the
// reader's conversions do not follow the caller's locale either).
TEST(LocaleNumbers, CFilesReadUnderADecimalComma)
{
    const comma_locale &c = comma();
    if (!c.loc) return tooltest::missing_tool(c.why);
    const std::string base = ftest::tmp_path("locale_read_" + std::to_string(::getpid()));
    auto put = [&](const char *ext, const std::string &t) {
        ftest::write_file(base + ext, bytes(t.begin(), t.end()));
        return base + ext;
    };
    std::string fits_cards;
    for (const char *card : {"SIMPLE  =                    T", "BITPIX  =                  -32", "NAXIS   =                    2",
                             "NAXIS1  =                    1", "NAXIS2  =                    1", "DATAMAX =         1.25E2 / x",
                             "          AXIS1DIM=                 2.50", "          AXIS1UNT= 'Meter'", "END"}) {
        std::string s = card;
        s.resize(80, ' ');
        fits_cards += s;
    }
    fits_cards.resize(2880, ' ');
    fits_cards.append(2880, '\0');
    const std::string fits = put(".fits", fits_cards);
    const std::string region =
        put(".region", "[qvimregion]\nregiontype=QVIMREGELLIPSE\norigin.x=3\norigin.y=4\nregion.ellipse.width=2\n"
                       "region.ellipse.height=2\nregion.ellipse.angle=1.5e-1\n");
    const std::string dump = put(".dump", " 7.5 -1e+03\n");
    // A float image takes its own nearest floats (just above 1 + 2^-24: the float after 1).
    const std::string fdump = put(".fdump", " 1.00000005960464477539062500000001 -2.5e-1\n");

    const locale_t before = uselocale(c.loc);
    qvimfileinfo info;
    const int fs = qvimage_fitsinfo(&info, fits.c_str(), nullptr, 0);
    qvimregion *r = nullptr;
    const int rs = qvirp_regionimport(nullptr, &r, region.c_str(), nullptr);
    std::vector<uint8_t> px(16, 0);
    qvimage d = ftest::mem_image(px, 2, 1, QVIM_DOUBLE, 0, 1, 0);
    const int ds = qvio8_asciiread(nullptr, &d, dump.c_str(), 0);
    std::vector<uint8_t> fpx(8, 0);
    qvimage fd = ftest::mem_image(fpx, 2, 1, QVIM_FLOAT, 0, 1, 0);
    const int fds = qvio8_asciiread(nullptr, &fd, fdump.c_str(), 0);
    uselocale(before);

    ASSERT_EQ(fs, 0);
    EXPECT_EQ(info.fmt.fits.datamax, 125.0);
    EXPECT_FLOAT_EQ(info.hints.xsize, 2.5f);
    qvimage_fitsinfodone(&info);
    ASSERT_EQ(rs, 0);
    EXPECT_FLOAT_EQ(r->shape.ellipse.angle, 0.15f);
    qvfree(r);
    EXPECT_EQ(ds, 1);
    double v[2];
    std::memcpy(v, px.data(), sizeof v);
    EXPECT_EQ(v[0], 7.5);
    EXPECT_EQ(v[1], -1000.0);
    EXPECT_EQ(fds, 1);
    float fv[2];
    std::memcpy(fv, fpx.data(), sizeof fv);
    EXPECT_EQ(fv[0], std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(fv[1], -0.25f);
    for (const std::string &p : {fits, region, dump, fdump}) std::remove(p.c_str());
}

}  // namespace
