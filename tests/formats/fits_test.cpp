// FITS files: header rules on small hand-made files (card order, every
// keyword, strict and lenient checks, layouts, BZERO, bits from DATAMAX),
// texts written and read back, component runs, stopped writes, and both
// directions against the outside tools (fitsverify, astropy).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <iterator>

#include "qv_fits.h"
#include "qv_io.h"
#include "tests/formats/file_test_util.hpp"

using ftest::bytes;
using ftest::tmp_path;

namespace {

// A FITS file from cards (each padded to 80 columns), END added, padded to
// 2880 bytes, followed by `data` padded likewise.
bytes fits_file(const std::vector<std::string> &cards, const bytes &data, bool end = true)
{
    // The resize pads a short card with blanks and cuts a long one, so cards stay 80 columns apart
    // whatever text a test passes in. The header is filled with blanks and the data with zeros.
    // Five cards and END take 480 bytes and grow to one block of 2880. Without END the block holds
    // just the cards and blanks. Empty data add no block, because the size is a multiple of 2880
    // by then.
    bytes f;
    for (const std::string &c : cards) {
        std::string s = c;
        s.resize(80, ' ');
        f.insert(f.end(), s.begin(), s.end());
    }
    if (end) {
        std::string s = "END";
        s.resize(80, ' ');
        f.insert(f.end(), s.begin(), s.end());
    }
    // Rounds up in integers: (480 + 2879) / 2880 is 1, giving 2880 bytes, and a header of exactly
    // 2880 also stays at one block. The padding has to come before the data are appended, or they
    // would not start on a block boundary.
    f.resize((f.size() + 2879) / 2880 * 2880, ' ');
    f.insert(f.end(), data.begin(), data.end());
    f.resize((f.size() + 2879) / 2880 * 2880, 0);
    return f;
}

// A card with a real value, right-justified so that it ends in column 30 (8 for the keyword, 2 for
// the indicator, 20 for the value). Ten significant digits are enough to print 2147483648, the
// largest value passed here, exactly and without an exponent. fits_file adds the blanks up to
// column 80.
std::string num(const char *kw, double v)
{
    char b[81];
    std::snprintf(b, sizeof b, "%-8s= %20.10g", kw, v);
    return b;
}
// The integer counterpart of num, with the same columns. It takes a long long and checks nothing,
// so that tests can write axes such as -3 or 70000 which the reader has to refuse.
std::string inum(const char *kw, long long v)
{
    char b[81];
    std::snprintf(b, sizeof b, "%-8s= %20lld", kw, v);
    return b;
}
// The leading cards in the order the reader demands. Tests rely on the positions: 0 is SIMPLE, 1
// BITPIX, 2 NAXIS, and NAXIS1 onwards start at 3. NAXIS comes from the length of `axes`, so the
// count and the axis cards agree unless a test swaps a card afterwards.
std::vector<std::string> basic(int bitpix, std::vector<long long> axes)
{
    std::vector<std::string> c = {"SIMPLE  =                    T", inum("BITPIX", bitpix), inum("NAXIS", (long long)axes.size())};
    for (size_t i = 0; i < axes.size(); ++i) c.push_back(inum(("NAXIS" + std::to_string(i + 1)).c_str(), axes[i]));
    return c;
}

// An open FITS image for the length of a scope. The handle `h` is what qvimage_fitsreadinfo needs,
// so the record has to be asked for while the object lives. A copy would run the closing call
// twice on one handle; pass it by reference.
struct opened {
    qvimage img;
    void *h = nullptr;
    int status;
    opened(const std::string &path, int lenient) { status = qvimage_fitsread(&img, nullptr, &h, path.c_str(), nullptr, 0, lenient); }
    // Runs after a refused open too, since the constructor just stores the status. The tests of
    // refused files therefore also exercise closing an image that was not opened.
    ~opened() { qvimage_fitsreaddone(&img, nullptr, &h); }
};

// Writes the bytes to a scratch file, opens it and gives back the status alone. The name is
// removed while the image is still open, which POSIX allows; the destructor of `o` closes it after
// the status has been copied for the return.
int open_status(const bytes &f, int lenient)
{
    const std::string path = tmp_path("fo.fits");
    ftest::write_file(path, f);
    opened o(path, lenient);
    std::remove(path.c_str());
    return o.status;
}

// Each case is opened strictly and leniently, with the two expected answers side by side. The
// table separates three outcomes: a broken header is QV_EDATA in both modes, a valid but unread
// variant is QV_EFITSVARIANT, and some variants are refused strictly yet taken leniently.
TEST(FitsRead, HeaderRules)
{
    // Twelve bytes for 2 x 3 elements of 16 bits, but fits_file pads them to a block of 2880
    // zeros. That covers the larger images the table expects to open as well; the biggest, 32 x 2
    // x 33 bytes, needs 2112.
    const bytes px(2 * 3 * 2, 0);
    struct cas {
        const char *what;
        std::vector<std::string> cards;
        int strict, lenient;
    };
    // Takes the first list by value, so the shared b16 is not changed from one case to the next.
    auto with = [&](std::vector<std::string> c, std::vector<std::string> more) {
        c.insert(c.end(), more.begin(), more.end());
        return c;
    };
    // The valid base the cases vary: five cards, of which b16[3] is NAXIS1 and b16[4] is NAXIS2.
    // The case with the axis cards out of order swaps just those two.
    const auto b16 = basic(16, {2, 3});
    // With three axes and no layout card, NAXIS1 < NAXIS3 means interleaved. So {2, 3, 5} has 2
    // components and opens strictly, {6, 3, 5} is 5 planes and {6, 7, 7} has 6 components, both
    // for the lenient mode. The limit there is 32: {32, 2, 33} opens and {33, 2, 34} does not. A
    // zero NAXIS1 counts as random groups only beside GROUPS = T and a nonzero NAXIS2; otherwise
    // it is bad data.
    const cas cases[] = {
        {"plain", b16, 0, 0},
        {"not SIMPLE", with({"SIMPLE  =                    F"}, {b16.begin() + 1, b16.end()}), QV_EDATA, QV_EDATA},
        {"BITPIX -16", basic(-16, {2, 3}), QV_EDATA, QV_EDATA},
        {"BITPIX 64 (valid, not read)", basic(64, {2, 3}), QV_EFITSVARIANT, QV_EFITSVARIANT},
        {"BITPIX 12", basic(12, {2, 3}), QV_EDATA, QV_EDATA},
        {"NAXIS 1", basic(16, {6}), QV_EFITSVARIANT, QV_EFITSVARIANT},
        {"NAXIS 4", basic(16, {2, 3, 1, 1}), QV_EFITSVARIANT, 0},
        {"NAXIS2 0", basic(16, {2, 0}), QV_EDATA, QV_EDATA},
        {"random groups",
         with(basic(16, {0, 3}), {"GROUPS  =                    T", inum("PCOUNT", 0), inum("GCOUNT", 2)}),
         QV_EFITSVARIANT, QV_EFITSVARIANT},
        {"random groups of NAXIS 4", with(basic(-32, {0, 2, 3, 1}), {"GROUPS  =                    T"}),
         QV_EFITSVARIANT, QV_EFITSVARIANT},
        {"NAXIS1 0, GROUPS F", with(basic(16, {0, 3}), {"GROUPS  =                    F"}), QV_EDATA, QV_EDATA},
        {"NAXIS1 0 without GROUPS", basic(16, {0, 3}), QV_EDATA, QV_EDATA},
        {"random groups with NAXIS2 0", with(basic(16, {0, 0}), {"GROUPS  =                    T"}), QV_EDATA,
         QV_EDATA},
        {"NAXIS2 -3", basic(16, {2, -3}), QV_EDATA, QV_EDATA},
        {"NAXIS1 70000", basic(16, {70000, 1}), QV_EFITSVARIANT, QV_EFITSVARIANT},
        {"axis cards out of order", {b16[0], b16[1], b16[2], b16[4], b16[3]}, QV_EDATA, QV_EDATA},
        {"blank BITPIX", {b16[0], "BITPIX  =", b16[2], b16[3], b16[4]}, QV_EDATA, QV_EDATA},
        {"blank DATAMAX", with(b16, {"DATAMAX ="}), QV_EDATA, QV_EDATA},
        {"blank OBJECT", with(b16, {"OBJECT  =   "}), QV_EDATA, QV_EDATA},
        {"BSCALE 2", with(b16, {num("BSCALE", 2)}), QV_EFITSVARIANT, 0},
        {"BZERO -1", with(b16, {num("BZERO", -1)}), QV_EFITSVARIANT, 0},
        {"BZERO 0.5", with(b16, {num("BZERO", 0.5)}), QV_EFITSVARIANT, 0},
        {"BZERO 32769", with(b16, {num("BZERO", 32769)}), QV_EFITSVARIANT, 0},
        {"BZERO 32768", with(b16, {num("BZERO", 32768)}), 0, 0},
        {"DATAMIN 5", with(b16, {num("DATAMIN", 5)}), QV_EFITSVARIANT, 0},
        {"DATAMAX 99.5", with(b16, {num("DATAMAX", 99.5)}), QV_EFITSVARIANT, 0},
        {"float with BZERO", with(basic(-32, {2, 3}), {num("BZERO", 1)}), QV_EFITSVARIANT, 0},
        {"2 interleaved components", basic(8, {2, 3, 5}), 0, 0},
        {"5 planes", basic(8, {6, 3, 5}), QV_EFITSVARIANT, 0},
        {"6 components", basic(8, {6, 7, 7}), QV_EFITSVARIANT, 0},
        {"32 interleaved components", basic(8, {32, 2, 33}), QV_EFITSVARIANT, 0},
        {"33 interleaved components", basic(8, {33, 2, 34}), QV_EFITSVARIANT, QV_EFITSVARIANT},
        {"33 planes", basic(8, {40, 2, 33}), QV_EFITSVARIANT, QV_EFITSVARIANT},
    };
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        const bytes f = fits_file(c.cards, px);
        EXPECT_EQ(open_status(f, 0), c.strict);
        EXPECT_EQ(open_status(f, 1), c.lenient);
    }
    // No END card; a file under 2880 bytes.
    EXPECT_EQ(open_status(fits_file(b16, px, false), 1), QV_EDATA);
    // END is the sixth card, at bytes 400 to 479, and so survives the cut to 2000 bytes. The
    // refusal must therefore come from the length, not from a missing END.
    bytes small = fits_file(b16, {});
    small.resize(2000);
    EXPECT_EQ(open_status(small, 1), QV_EDATA);
}

// Values are read only in the forms their keywords hold: integers (sign and
// digits) for BITPIX and the axes, fixed or exponent forms for the reals,
// each followed by blanks or a comment; anything else refuses the file.
TEST(FitsRead, CardValues)
{
    // The image stays 2 x 3 of 16 bits throughout, since the accepted cards restate the same
    // values in another form. One pixel buffer thus serves all the cases.
    const bytes px(2 * 3 * 2, 0);
    const auto b16 = basic(16, {2, 3});
    // Puts the card in place of the one at index `at`, or adds it after the last when `at` is past
    // the end. Mandatory cards are replaced, as a second NAXIS1 would test something else;
    // optional ones are appended by passing `more`.
    auto with = [&](size_t at, const std::string &card) {
        auto c = b16;
        if (at < c.size()) c[at] = card;
        else c.push_back(card);
        return c;
    };
    const size_t more = b16.size();
    // The expected values of a good card. A card that sets none of the three leaves the defaults,
    // BZERO 0 and BSCALE 1, so a reader that took a value from a keyword it should pass over would
    // show it here.
    struct good {
        size_t at;
        const char *card;
        double bzero, bscale, datamax;  // what the record shows (datamax 0: absent)
    };
    // The forms that have to be understood: a plus sign, leading zeros, a value beyond column 30,
    // a comment right after the digits, a point at either end, and E or D exponents. +327.68E+2
    // and 3.2768D+04 both have to give exactly 32768, since any other nonzero BZERO on 16-bit data
    // is refused by the strict open below.
    const good goods[] = {
        {1, "BITPIX  =                   16 / bits per element", 0, 1, 0},
        {1, "BITPIX  = +16", 0, 1, 0},
        {2, "NAXIS   = 2/no blank before the comment", 0, 1, 0},
        {3, "NAXIS1  =                    2 /", 0, 1, 0},
        {3, "NAXIS1  = 0002", 0, 1, 0},
        {4, "NAXIS2  =                                          3    / far right", 0, 1, 0},
        {more, "BZERO   =                32768", 32768, 1, 0},
        {more, "BZERO   =              32768.0 / astropy's form", 32768, 1, 0},
        {more, "BZERO   = 3.2768E4", 32768, 1, 0},
        {more, "BZERO   =           3.2768D+04 / D exponent", 32768, 1, 0},
        {more, "BZERO   = +327.68E+2", 32768, 1, 0},
        {more, "BZERO   = 32768.", 32768, 1, 0},
        {more, "BSCALE  =                  1.0", 0, 1, 0},
        {more, "BSCALE  = .1E1 / leading point", 0, 1, 0},
        {more, "BSCALE  =    1", 0, 1, 0},
        {more, "DATAMAX =              6.5535E+04", 0, 1, 65535},
        {more, "DATAMAX = 255.000 / free format, comment", 0, 1, 255},
        {more, "DATAMIN =                  -0.", 0, 1, 0},
        // Keywords the reader does not use need no value indicator.
        {more, "EXTEND  =T", 0, 1, 0},
        {more, "BZERO2  =-32768", 0, 1, 0},
        {more, "COMMENT = not a value", 0, 1, 0},
    };
    const std::string path = tmp_path("fc.fits");
    for (const good &g : goods) {
        SCOPED_TRACE(g.card);
        ftest::write_file(path, fits_file(with(g.at, g.card), px));
        // Strict and lenient opens must give the same result: being lenient widens which values
        // are taken, not how they are read.
        for (int lenient : {0, 1}) {
            opened o(path, lenient);
            ASSERT_EQ(o.status, 0);
            EXPECT_EQ(o.img.window.se.x, 2);
            EXPECT_EQ(o.img.window.se.y, 3);
            qvimfileinfo info;
            ASSERT_EQ(qvimage_fitsreadinfo(o.h, &info), 0);
            EXPECT_EQ(info.fmt.fits.bzero, g.bzero);
            EXPECT_EQ(info.fmt.fits.bscale, g.bscale);
            // 0 in the table stands for a card that is not there, so nothing is compared; the
            // record marks a missing range in its own way.
            if (g.datamax != 0) {
                EXPECT_EQ(info.fmt.fits.datamax, g.datamax);
            }
            qvimage_fitsinfodone(&info);
        }
    }
    // A keyword that starts with END does not end the header.
    {
        // BZERO comes after ENDTIME on purpose. Had the header stopped at a card that merely
        // begins with END, the record would show the default 0 instead of 32768.
        auto c = b16;
        c.push_back("ENDTIME = '12:00:00'");
        c.push_back("BZERO   =                32768");
        ftest::write_file(path, fits_file(c, px));
        opened o(path, 0);
        ASSERT_EQ(o.status, 0);
        qvimfileinfo info;
        ASSERT_EQ(qvimage_fitsreadinfo(o.h, &info), 0);
        EXPECT_EQ(info.fmt.fits.bzero, 32768);
        qvimage_fitsinfodone(&info);
    }
    std::remove(path.c_str());

    struct bad {
        size_t at;
        const char *card;
    };
    // Near misses of the accepted forms. Integers may have no point or exponent, so 2.0 is refused
    // for NAXIS1 although 1.0 is fine for BSCALE. Exponents must be upper case and have digits:
    // 3.2768E4 is good above while 1e5, 1E and 1E+ are not. Words and bases that C's own number
    // parsing would take, such as inf, NAN and 0x10, are refused too.
    const bad bads[] = {
        {3, "NAXIS1  =                 1E30"},
        {3, "NAXIS1  =                  2.0"},
        {3, "NAXIS1  =                  2 x"},
        {3, "NAXIS1  =                  - 2"},
        {3, "NAXIS1  =                  0x2"},
        {2, "NAXIS   =                  'X'"},
        {2, "NAXIS   =                    T"},
        {1, "BITPIX  =                  16."},
        {1, "BITPIX  =                    +"},
        {more, "BZERO   =                   1e"},
        {more, "BZERO   =                   1E"},
        {more, "BZERO   =                 1E+ / no digits"},
        {more, "BZERO   =                  1e5"},
        {more, "BZERO   =                    ."},
        {more, "BZERO   =                   E5"},
        {more, "BZERO   =                1.5.3"},
        {more, "BZERO   =                  inf"},
        {more, "BZERO   =                  NAN"},
        {more, "BSCALE  =                    T"},
        {more, "BSCALE  =                  1,0"},
        {more, "DATAMAX =                  'x'"},
        {more, "DATAMIN =                 0x10"},
        {more, "DATAMIN =                  1 2"},
        // Every keyword the reader uses needs "= " in columns 9 and 10: read
        // from column 11, "=12" would give 2 and "=-32768" +32768.
        {0, "SIMPLE  =T"},
        {1, "BITPIX  =16"},
        {2, "NAXIS   =2"},
        {3, "NAXIS1  =12"},
        {4, "NAXIS2  =13"},
        {more, "BZERO   =-32768"},
        {more, "BZERO    32768"},
        {more, "BSCALE  =1"},
        {more, "DATAMIN =0"},
        {more, "DATAMAX =255"},
        {more, "DATE    ='2020-01-02'"},
        {more, "OBSERVER='me'"},
        {more, "OBJECT  =''"},
        {more, "ORIGIN  =/ x"},
        {more, "DATE_OBS"},
    };
    for (const bad &b : bads) {
        SCOPED_TRACE(b.card);
        const bytes f = fits_file(with(b.at, b.card), px);
        // The lenient mode gives no relief here: a value that cannot be read is bad data, not a
        // variant.
        EXPECT_EQ(open_status(f, 0), QV_EDATA);
        EXPECT_EQ(open_status(f, 1), QV_EDATA);
    }
}

// Pixel values against the header cards that shape them: the offset, the bits in use, the byte
// order of doubles, the choice between planes and interleaved, and where the data begin. The
// blocks reuse one path, and each opened object closes at the end of its own scope before the next
// file replaces it.
TEST(FitsRead, ValuesLayoutsAndBits)
{
    // 16-bit signed storage with BZERO 32768: the values come back unsigned.
    const std::string path = tmp_path("fv.fits");
    {
        // Six big-endian signed values: -32768, 32767, 1, -1, -32767 and 0. Adding 32768 gives 0,
        // 65535, 32769, 32767, 1 and 32768, so both ends of the unsigned range and both sides of
        // the sign change are covered.
        const bytes data = {0x80, 0x00, 0x7F, 0xFF, 0x00, 0x01, 0xFF, 0xFF, 0x80, 0x01, 0x00, 0x00};
        auto c = basic(16, {2, 3});
        c.push_back(num("BZERO", 32768));
        ftest::write_file(path, fits_file(c, data));
        opened o(path, 0);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.data.pixtype, QVIM_UINT16);
        EXPECT_EQ(o.img.data.use.bitsused, 16u);
        const bytes px = ftest::read_all(&o.img);
        std::vector<uint16_t> v(6);
        std::memcpy(v.data(), px.data(), 12);
        EXPECT_EQ(v, (std::vector<uint16_t>{0, 65535, 32769, 32767, 1, 32768}));
    }
    // Bits in use from DATAMAX: the fewest bits that hold it.
    for (auto [dm, bits] : std::vector<std::pair<double, unsigned>>{{255, 8}, {256, 9}, {1, 1}, {4095, 12}, {0, 1}}) {
        auto c = basic(16, {2, 3});
        c.push_back(num("DATAMAX", dm));
        ftest::write_file(path, fits_file(c, bytes(12)));
        opened o(path, 0);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.data.use.bitsused, bits) << dm;
    }
    // Width 2 with 3 planes is read as interleaved; BITPIX -64 as double.
    {
        // Twelve doubles. The axes {2, 2, 3} have NAXIS1 < NAXIS3, so the first axis is the
        // component: 2 components, 2 wide, 3 high. Interleaved file order is also the order
        // read_all delivers, which is why element i can be compared with 0.5 * i directly.
        bytes data(3 * 2 * 2 * 8);
        for (size_t i = 0; i < data.size() / 8; ++i) {
            const double d = 0.5 * static_cast<double>(i);
            uint64_t u;
            std::memcpy(&u, &d, 8);
            // The most significant byte goes first, as FITS stores numbers: k = 0 takes bits 56 to
            // 63 and k = 7 the lowest eight. Working on the integer image of the double keeps this
            // independent of the host's byte order.
            for (int k = 0; k < 8; ++k) data[8 * i + k] = static_cast<uint8_t>(u >> (56 - 8 * k));
        }
        ftest::write_file(path, fits_file(basic(-64, {2, 2, 3}), data));
        opened o(path, 0);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.data.pixtype, QVIM_DOUBLE);
        EXPECT_EQ(o.img.data.pixies, 2);
        EXPECT_EQ(o.img.window.se.x, 2);
        EXPECT_EQ(o.img.window.se.y, 3);
        const bytes px = ftest::read_all(&o.img);
        std::vector<double> v(12);
        std::memcpy(v.data(), px.data(), px.size());
        for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], 0.5 * i);
        qvimfileinfo info;
        ASSERT_EQ(qvimage_fitsreadinfo(o.h, &info), 0);
        EXPECT_EQ(info.fmt.fits.interleaved, 1);
        EXPECT_EQ(info.fmt.fits.bitpix, -64);
        EXPECT_EQ(info.fmt.fits.naxis, 3);
        EXPECT_EQ(info.fmt.fits.naxisn[2], 3);
        // Without a DATAMIN card the field holds a value with all bits set. That pattern is a NaN,
        // which compares unequal to itself, so the test has to look at the bits.
        uint64_t raw;
        std::memcpy(&raw, &info.fmt.fits.datamin, 8);
        EXPECT_EQ(raw, ~uint64_t{0});
        EXPECT_EQ(info.fmt.fits.bscale, 1.0);
        qvimage_fitsinfodone(&info);
    }
    // The layout card decides between the two layouts of three axes; files
    // without it (other programs' files), or whose card holds another value
    // or lacks its indicator, keep the reading by NAXIS1 < NAXIS3. Element k
    // of the file holds k.
    {
        // One file and the image it must give. `interleaved` is both the flag expected in the
        // record and the choice of index formula for checking pixels, so a wrong layout is caught
        // even where both layouts have the same number of elements.
        struct cas {
            const char *what;
            std::vector<long long> axes;
            const char *card;  // null: none
            int w, h, comps;
            bool interleaved;
        };
        // With the card at 1 the first axis is the component: {3, 4, 2} is 4 wide, 2 high, 3
        // components. Without it, 3 is not less than 2, so the same file is 3 wide, 4 high in 2
        // planes. For {1, 5, 1} the card turns a column of five into a row of five. A card that is
        // malformed or holds another value is ignored rather than refused, unlike the keywords in
        // the CardValues test.
        const cas cases[] = {
            {"2 wide, 3 planes, no card", {2, 2, 3}, nullptr, 2, 3, 2, true},
            {"2 wide, 3 planes, planes card", {2, 2, 3}, "COMPAXIS=                    3 / planes", 2, 2, 3, false},
            {"one grey row, interleaved card", {1, 5, 1}, "COMPAXIS=                    1", 5, 1, 1, true},
            {"one grey row, no card", {1, 5, 1}, nullptr, 1, 5, 1, false},
            {"3 comps 2 high, interleaved card", {3, 4, 2}, "COMPAXIS=                    1", 4, 2, 3, true},
            {"3 comps 2 high, no card", {3, 4, 2}, nullptr, 3, 4, 2, false},
            {"axis 2 is no layout", {2, 2, 3}, "COMPAXIS=                    2", 2, 3, 2, true},
            {"a text is no layout", {1, 5, 1}, "COMPAXIS= '1'", 1, 5, 1, false},
            {"no indicator", {2, 2, 3}, "COMPAXIS                     3", 2, 3, 2, true},
            {"a card of 4 axes, lenient", {1, 5, 1, 1}, "COMPAXIS=                    1", 5, 1, 1, true},
        };
        for (const cas &c : cases) {
            SCOPED_TRACE(c.what);
            // The product is at most 24 (3 x 4 x 2), so each element's index fits in its byte and
            // a pixel read back tells which file element it came from.
            size_t n = 1;
            for (long long a : c.axes) n *= static_cast<size_t>(a);
            bytes data(n);
            for (size_t k = 0; k < n; ++k) data[k] = static_cast<uint8_t>(k);
            auto cards = basic(8, c.axes);
            if (c.card) cards.push_back(c.card);
            ftest::write_file(path, fits_file(cards, data));
            // More than three axes are refused strictly, so the 4-axis case has to be opened
            // leniently.
            opened o(path, c.axes.size() > 3);
            ASSERT_EQ(o.status, 0);
            EXPECT_EQ(o.img.window.se.x, c.w);
            EXPECT_EQ(o.img.window.se.y, c.h);
            // This is an ASSERT because the loops below index the pixels by c.comps; a smaller
            // image would be read past its end.
            ASSERT_EQ(o.img.data.pixies, c.comps);
            const bytes px = ftest::read_all(&o.img);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int k = 0; k < c.comps; ++k) {
                        // The file index of component k at (x, y). In planes of {2, 2, 3},
                        // component 2 of pixel (1, 0) is (2 * 2 + 0) * 2 + 1 = 9; interleaved with
                        // 2 components, component 1 of the same pixel is (0 * 2 + 1) * 2 + 1 = 3.
                        const int from = c.interleaved ? (y * c.w + x) * c.comps + k : (k * c.h + y) * c.w + x;
                        EXPECT_EQ(px[static_cast<size_t>((y * c.w + x) * c.comps + k)], from) << x << "," << y << "," << k;
                    }
            qvimfileinfo info;
            ASSERT_EQ(qvimage_fitsreadinfo(o.h, &info), 0);
            EXPECT_EQ(info.fmt.fits.interleaved, c.interleaved ? 1 : 0);
            qvimage_fitsinfodone(&info);
            // Identification has to reach the same layout as the open above. The record was
            // released just before, because filling it again would drop its text pointers without
            // freeing them.
            ASSERT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), 0);
            EXPECT_EQ(info.width, c.w);
            EXPECT_EQ(info.height, c.h);
            EXPECT_EQ(info.data.pixies, c.comps);
            EXPECT_EQ(info.fmt.fits.interleaved, c.interleaved ? 1 : 0);
            qvio8_fileinfodone(&info);
        }
    }
    // A header of 35 cards and END fills one block: the data follow it.
    {
        auto c = basic(8, {3, 2});
        while (c.size() < 35) c.push_back("HISTORY   'x'");
        // 36 cards of 80 bytes are exactly 2880, so no padding follows the header. A reader that
        // skipped one more block here would look for the pixels past the end of the file.
        bytes f = fits_file(c, {1, 2, 3, 4, 5, 6});
        ASSERT_EQ(f.size(), 2u * 2880);
        ftest::write_file(path, f);
        opened o(path, 0);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(ftest::read_all(&o.img), (bytes{1, 2, 3, 4, 5, 6}));
    }
    std::remove(path.c_str());
}

// Text cards are gathered by keyword into the record's slots, and the second half covers a file
// that ends before its pixels do.
TEST(FitsRead, TextsAxisCardsAndPendingError)
{
    const std::string path = tmp_path("ft.fits");
    auto c = basic(8, {4, 2, 3});
    // A repeated keyword adds a line: the two OBJECT cards give "M 31\nM 32" even though other
    // cards lie between them. Quoted COMMENT texts lose their quotes and have '' turned into one
    // quote, so 'abc''' becomes abc' and '' becomes an empty line that is kept. HISTORY without
    // quotes is taken as it stands, less its trailing blanks. The axis cards begin with ten blanks
    // in place of a keyword.
    const std::vector<std::string> more = {
        "OBJECT  = 'M 31'", "COMMENT   'a'", "COMMENT   ''", "COMMENT   'it''s'", "COMMENT   'abc'''",
        "HISTORY free text, it's verbatim   ", "OBSERVER= 'me' / a comment", "DATE    = '2020-01-02'",
        "          AXIS3UNT= 'Red Green Blue color'", "          AXIS1DIM=              2.0",
        "          AXIS1UNT= 'Meter'", "ORIGIN  = 'here'", "DATE_OBS= 'then'", "OBJECT  = 'M 32'"};
    c.insert(c.end(), more.begin(), more.end());
    bytes f = fits_file(c, bytes(24, 7));
    ftest::write_file(path, f);
    ftest::write_seed("fits_fuzz", "texts", f);
    qvimfileinfo info;
    ASSERT_EQ(qvimage_fitsinfo(&info, path.c_str(), nullptr, 0), 0);
    // Four bytes are compared so that the terminating zero counts as part of the type.
    EXPECT_EQ(std::memcmp(info.type, "fts", 4), 0);
    EXPECT_STREQ(info.text[0], "2020-01-02");
    EXPECT_STREQ(info.text[1], "me");
    EXPECT_STREQ(info.text[2], "M 31\nM 32");
    EXPECT_STREQ(info.text[3], "here");
    EXPECT_STREQ(info.text[4], "then");
    EXPECT_STREQ(info.text[5], "a\n\nit's\nabc'");
    EXPECT_STREQ(info.text[6], "free text, it's verbatim");
    EXPECT_EQ(info.data.colorhint, QVIM_HINT_RGB);
    EXPECT_EQ(info.hints.xunit, QVIM_UNIT_METRE);
    EXPECT_FLOAT_EQ(info.hints.xsize, 0.5f);
    EXPECT_EQ(info.data.pixies, 3);
    qvimage_fitsinfodone(&info);
    EXPECT_EQ(info.text[0], nullptr);

    // A file shorter than its data: zeros and a pending error.
    f.resize(2880 + 10);
    ftest::write_file(path, f);
    opened o(path, 0);
    ASSERT_EQ(o.status, 0);
    const bytes px = ftest::read_all(&o.img);
    EXPECT_EQ(px[0], 7);
    // Component 2 of the last pixel (3, 1). Its place in the file is (2 * 2 + 1) * 4 + 3 = 23,
    // well past the 10 bytes that were kept.
    EXPECT_EQ(px[3 * 7 + 2], 0);
    // Asking for the error also clears it: the first call gives QV_EDATA and the second 0. The
    // order of these two lines matters.
    EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), static_cast<uint32_t>(QV_EDATA));
    EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), 0u);
    std::remove(path.c_str());
}

// A file that ends inside its data: the elements not wholly in the file read
// as 0 whatever BZERO (or an ignored BSCALE) says, in both layouts, the
// element cut in two included, and the end of the file stays pending.
TEST(FitsRead, MissingElementsReadZeroWhateverBzero)
{
    // `bzero` repeats the number in the BZERO card for the arithmetic below, so the two must be
    // changed together. `lenient` is 1 where the offset or the scale is one that the strict open
    // refuses.
    struct cas {
        const char *what;
        int bitpix;
        std::vector<long long> axes;
        std::vector<std::string> more;
        long long bzero;
        int lenient;
    } cases[] = {
        {"16 bits, BZERO 32768, planes", 16, {4, 3, 3}, {num("BZERO", 32768)}, 32768, 0},
        {"32 bits, BZERO 2^31, interleaved", 32, {3, 4, 5}, {num("BZERO", 2147483648.0)}, 2147483648LL, 0},
        {"signed bytes, BZERO -128", 8, {5, 4}, {num("BZERO", -128)}, -128, 1},
        {"BSCALE 2 (not applied), BZERO 32768", 16, {5, 4}, {num("BSCALE", 2), num("BZERO", 32768)}, 32768, 1},
    };
    const std::string path = tmp_path("fz.fits");
    for (const cas &c : cases) {
        SCOPED_TRACE(c.what);
        // The width of an element in bytes. BITPIX is positive in these cases; a negative one, for
        // reals, would need its sign dropped first.
        const size_t s = static_cast<size_t>(c.bitpix / 8);
        size_t n = 1;
        for (long long a : c.axes) n *= static_cast<size_t>(a);
        // Element k of the file holds k + 1.
        bytes data(n * s);
        // Stored from 1 up, big-endian. No element that is wholly in the file gives 0 once BZERO
        // is added, so a 0 read back can be told from a real value.
        for (size_t k = 0; k < n; ++k)
            for (size_t b = 0; b < s; ++b) data[k * s + b] = static_cast<uint8_t>((k + 1) >> (8 * (s - 1 - b)));
        auto cards = basic(c.bitpix, c.axes);
        cards.insert(cards.end(), c.more.begin(), c.more.end());
        bytes f = fits_file(cards, data);
        // For 4 x 3 x 3 elements of 16 bits that is 18 * 2 + 1 = 37 bytes: elements 0 to 17 are
        // whole and element 18 is cut in two. With one-byte elements the extra byte is a whole
        // element, 10 * 1 + 1 = 11 of 20, and the in_file test below counts it as present.
        const size_t kept = n / 2 * s + 1;  // half the elements and a byte of the next
        f.resize(2880 + kept);
        ftest::write_file(path, f);
        opened o(path, c.lenient);
        ASSERT_EQ(o.status, 0);
        const int w = o.img.window.se.x, h = o.img.window.se.y, comps = o.img.data.pixies;
        // These files carry no layout card, so the choice falls to the axes: {4, 3, 3} is planes
        // and {3, 4, 5} interleaved. Images of two axes have one component and keep file order.
        const bool planes = c.axes.size() == 3 && c.axes[0] >= c.axes[2];
        const bytes px = ftest::read_all(&o.img);
        ASSERT_EQ(px.size(), n * s);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < comps; ++k) {
                    const size_t at = (static_cast<size_t>(y) * w + x) * comps + k;
                    const size_t from = planes ? (static_cast<size_t>(k) * h + y) * w + x : at;
                    // Cleared first because only s bytes are copied in; the upper bytes must be 0
                    // for the comparison with the masked value.
                    uint64_t got = 0;
                    std::memcpy(&got, &px[at * s], s);  // little-endian host
                    // The separate case for 8 bytes avoids a shift by 64, which is undefined for a
                    // 64-bit type.
                    const uint64_t mask = s == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * s)) - 1;
                    const bool in_file = (from + 1) * s <= kept;
                    // The sum is taken modulo the element size, which also handles the negative
                    // offset: element 0 with BZERO -128 is 1 - 128 = -127, or 0x81 in one byte. A
                    // missing element must be a plain 0 and not the offset, for instance 0 rather
                    // than 32768.
                    const uint64_t want = in_file ? (from + 1 + static_cast<uint64_t>(c.bzero)) & mask : 0;
                    EXPECT_EQ(got, want) << x << "," << y << "," << k;
                }
        EXPECT_EQ(o.img.aeiou(&o.img, 'e', 1, 0, nullptr), static_cast<uint32_t>(QV_EDATA));
    }
    std::remove(path.c_str());
}

// A w x h image of `comps` components with distinct values of type T.
template <typename T>
std::vector<uint8_t> values(int w, int h, int comps, double scale, double offset)
{
    // 7919 and 1009 are primes, so (i * 7919) % 1009 gives different numbers for 1009 elements in
    // a row, here 0, 856, 703 and so on. Neighbouring pixels differ widely, and a swapped row or
    // component shows. The largest image made from it has 273 elements.
    std::vector<uint8_t> b(sizeof(T) * w * h * comps);
    for (int i = 0; i < w * h * comps; ++i) {
        const double x = offset + scale * ((i * 7919) % 1009);
        // Integer types keep the low bits, so that the values stay distinct past the type's top.
        T v;
        // The step through int64_t matters: converting a double straight to an integer type that
        // cannot hold it is undefined, while narrowing an integer keeps the low bits.
        if constexpr (std::is_integral_v<T>) v = static_cast<T>(static_cast<int64_t>(x));
        else v = static_cast<T>(x);
        std::memcpy(b.data() + i * sizeof(T), &v, sizeof(T));
    }
    return b;
}

// A file made by write_set with what it should read back as. `px` is in row order with the
// components of a pixel side by side, whatever the file's layout; `interleaved` describes the file
// alone. `bits` is 0 for real types.
struct written {
    std::string path;
    int pixtype, bits, comps;
    bool interleaved;
    bytes px;
};

// Writes seven files that between them cover the sample types in planes and interleaved, and
// returns what went into them. A failed write is reported but its entry is still returned. The
// files stay on disk; the caller removes them.
std::vector<written> write_set(bool texts)
{
    std::vector<written> out;
    const int w = 13, h = 7;
    struct cas {
        int pixtype, bits, comps;
        bool inter;
        bytes px;
    };
    // The scale keeps integer values within the declared bits: 4 * 1008 = 4032 fits in 12 bits, 64
    // * 1008 + 1 = 64513 in 16, and 4e6 * 1008 + 3 is under 2^32.
    const cas cases[] = {
        {QVIM_UINT8, 8, 1, false, values<uint8_t>(w, h, 1, 0.25, 0)},
        {QVIM_UINT8, 8, 3, true, values<uint8_t>(w, h, 3, 0.25, 0)},
        {QVIM_UINT16, 12, 1, false, values<uint16_t>(w, h, 1, 4, 0)},
        {QVIM_UINT16, 16, 3, false, values<uint16_t>(w, h, 3, 64, 1)},
        {QVIM_UINT32, 32, 2, true, values<uint32_t>(w, h, 2, 4e6, 3)},
        {QVIM_FLOAT, 0, 1, false, values<float>(w, h, 1, -0.37, 100)},
        {QVIM_DOUBLE, 0, 3, false, values<double>(w, h, 3, 1e-3, -2)},
    };
    int k = 0;
    for (const cas &c : cases) {
        written wr{tmp_path("fw" + std::to_string(k++) + ".fits"), c.pixtype, c.bits, c.comps, c.inter, c.px};
        // The image works directly on this vector, so it must outlive the write. The copy also
        // keeps wr.px independent of whatever the write does to its source.
        bytes px = c.px;
        qvimage img = ftest::mem_image(px, w, h, c.pixtype, c.bits, c.comps, c.comps == 3 ? QVIM_HINT_RGB : 0);
        img.hints.xunit = QVIM_UNIT_MILLIMETRE;
        img.hints.xsize = 0.25f;
        qvimfileinfo p{};
        p.fmt.fits.interleaved = c.inter;
        // The record is given pointers to these arrays, so it must not be passed to a release
        // function. The contents are picked for quoting: an apostrophe, an empty line in the
        // middle and a text that ends in a quote.
        char date[] = "2021-03-04T05:06:07", obj[] = "O'Brien", com[] = "line one\n\nit's 'quoted'", hist[] = "h";
        if (texts) {
            p.text[0] = date;
            p.text[2] = obj;
            p.text[5] = com;
            p.text[6] = hist;
        }
        EXPECT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, wr.path.c_str(), nullptr, 0, &p), 0);
        out.push_back(wr);
    }
    return out;
}

// --- every small shape --------------------------------------------------
// Writes of every shape up to 6 x 6 with 1 to 6 components, of each sample
// type, in planes and interleaved. Their sizes alone would read many of them
// in the other layout (planes narrower than their component count,
// interleaved files no taller than it, a one-row grey line transposed).
struct shape_file {
    // One written shape with its expected pixels, held like those of `written`. `name` spells out
    // the type, layout, component count and size, and serves in failure messages and as a seed's
    // file name.
    std::string path, name;
    int w, h, comps, pixtype, bits;
    bool interleaved;
    bytes px;
};

// Element i of a shape's image: distinct within an image, full-range
// integers (16 and 32 bits in use are stored with BZERO).
bytes shape_pixels(int pixtype, int n)
{
    // The largest shape has 6 * 6 * 6 = 216 elements, and the formulas are distinct up to there.
    // 37 * i + 11 modulo the prime 251 does not repeat before i = 251. 65535 - 215 * 293 is 2540,
    // still above 0, and 215 * 9999991 stays under 2^32, so neither subtraction wraps.
    const size_t es = pixtype == QVIM_UINT8 ? 1 : pixtype == QVIM_UINT16 ? 2 : pixtype == QVIM_DOUBLE ? 8 : 4;
    bytes b(es * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        uint8_t *p = b.data() + es * static_cast<size_t>(i);
        if (pixtype == QVIM_UINT8) *p = static_cast<uint8_t>((i * 37 + 11) % 251);
        else if (pixtype == QVIM_UINT16) { const uint16_t v = static_cast<uint16_t>(65535 - i * 293); std::memcpy(p, &v, 2); }
        else if (pixtype == QVIM_UINT32) { const uint32_t v = 0xFFFFFFFFu - static_cast<uint32_t>(i) * 9999991u; std::memcpy(p, &v, 4); }
        else if (pixtype == QVIM_FLOAT) { const float v = static_cast<float>(i) * 0.75f - 40; std::memcpy(p, &v, 4); }
        else { const double v = i * 1e-3 - 0.1; std::memcpy(p, &v, 8); }
    }
    return b;
}

// Makes 5 types x 2 layouts x 6 component counts x 36 sizes = 2160 files. The directory is emptied
// first, so files from an earlier run cannot stand in for a write that failed. The caller removes
// it.
std::vector<shape_file> write_shapes(const std::string &dir)
{
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    const struct {
        int pixtype, bits;
    } types[] = {{QVIM_UINT8, 8}, {QVIM_UINT16, 16}, {QVIM_UINT32, 32}, {QVIM_FLOAT, 0}, {QVIM_DOUBLE, 0}};
    std::vector<shape_file> out;
    for (const auto &t : types)
        for (int inter = 0; inter < 2; ++inter)
            for (int comps = 1; comps <= 6; ++comps)
                for (int h = 1; h <= 6; ++h)
                    for (int w = 1; w <= 6; ++w) {
                        char name[64];
                        std::snprintf(name, sizeof name, "t%d_%s_c%d_%dx%d", t.pixtype, inter ? "inter" : "planes",
                                      comps, w, h);
                        shape_file f{dir + "/" + name + ".fits", name, w, h, comps, t.pixtype, t.bits, inter != 0,
                                     shape_pixels(t.pixtype, w * h * comps)};
                        bytes px = f.px;
                        qvimage img = ftest::mem_image(px, w, h, t.pixtype, t.bits, comps, comps == 3 ? QVIM_HINT_RGB : 0);
                        qvimfileinfo p{};
                        p.fmt.fits.interleaved = static_cast<uint8_t>(inter);
                        const int r = qvimage_fitswrite(nullptr, &img, nullptr, f.path.c_str(), nullptr, 0, &p);
                        // ADD_FAILURE is used since an ASSERT would need a function returning
                        // void. The shape is added to the list even so, which keeps the count at
                        // 2160 and lets the caller name the file in its own checks.
                        if (r != 0) ADD_FAILURE() << name << ": write " << r;
                        out.push_back(f);
                    }
    return out;
}

// Writes the set, reads each file back strictly and compares pixels, hints, texts and layout. One
// file is then written again from what was read.
TEST(FitsWrite, RoundTripAndTexts)
{
    for (const written &wr : write_set(true)) {
        SCOPED_TRACE(wr.path);
        ftest::write_seed("fits_fuzz", std::string("w").append(std::to_string(wr.pixtype)).append("_").append(std::to_string(wr.comps)),
                          ftest::read_file(wr.path));
        opened o(wr.path, 0);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.data.pixtype, wr.pixtype);
        EXPECT_EQ(o.img.data.pixies, wr.comps);
        // Real types carry 0 here, meaning there is no bit count to compare.
        if (wr.bits) {
            EXPECT_EQ(o.img.data.use.bitsused, static_cast<uint32_t>(wr.bits));
        }
        EXPECT_EQ(ftest::read_all(&o.img), wr.px);
        EXPECT_EQ(o.img.hints.xunit, QVIM_UNIT_MILLIMETRE);
        EXPECT_FLOAT_EQ(o.img.hints.xsize, 0.25f);
        if (wr.comps == 3) {
            EXPECT_EQ(o.img.data.colorhint, QVIM_HINT_RGB);
        }
        qvimfileinfo info;
        ASSERT_EQ(qvimage_fitsreadinfo(o.h, &info), 0);
        EXPECT_STREQ(info.text[0], "2021-03-04T05:06:07");
        EXPECT_STREQ(info.text[2], "O'Brien");
        EXPECT_STREQ(info.text[5], "line one\n\nit's 'quoted'");
        EXPECT_EQ(info.fmt.fits.interleaved, wr.interleaved ? 1 : 0);
        // The record hands the texts and the layout back to the writer.
        if (wr.comps == 3 && wr.pixtype == QVIM_UINT8) {
            const std::string again = tmp_path("fwa.fits");
            // A copy of the open image, which still reads through the reader of `o`; `o` must stay
            // open until the write is done. The new file has to equal the first byte for byte.
            // That works because the record holds the DATE text, where a record without one would
            // get the time of writing.
            qvimage src = o.img;
            EXPECT_EQ(qvimage_fitswrite(nullptr, &src, nullptr, again.c_str(), nullptr, 0, &info), 0);
            EXPECT_EQ(ftest::read_file(again), ftest::read_file(wr.path));
            std::remove(again.c_str());
        }
        qvimage_fitsinfodone(&info);
        // A run of two components (the last two) read by itself.
        if (wr.comps == 3) {
            const int es = o.img.facts.elemsize, w = o.img.window.se.x;
            // Mask 6 is binary 110, components 1 and 2. ioread then delivers just these, packed
            // two to a pixel, so the buffer holds w * 2 elements and not w * 3.
            ASSERT_EQ(o.img.ioset(&o.img, 0, static_cast<uint32_t>(wr.pixtype) | 0x200, 6), 1);
            bytes two(static_cast<size_t>(w) * 2 * es);
            ASSERT_EQ(o.img.ioread(&o.img, 0, two.data(), w, 0, 4), static_cast<uint32_t>(w));
            // Row 4 of the full image, starting one element into each pixel of three. The set
            // holds three-component files in both layouts, so the run is tried within a pixel and
            // across planes.
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(std::memcmp(two.data() + x * 2 * es, wr.px.data() + ((4 * w + x) * 3 + 1) * es, 2 * es), 0);
        }
        std::remove(wr.path.c_str());
    }
}

TEST(FitsWrite, CardsAndRefusals)
{
    const std::string path = tmp_path("fc.fits");
    bytes px(8 * 2 * 2, 1);
    // 4 x 2 elements of 16 bits. The pixel bytes are all 1, so each element is 0x0101 or 257 in
    // either byte order.
    qvimage img = ftest::mem_image(px, 4, 2, QVIM_UINT16, 16, 1, QVIM_HINT_GREY);
    ASSERT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, nullptr), 0);
    const bytes f = ftest::read_file(path);
    ASSERT_EQ(f.size(), 2u * 2880);
    // Card n starts at byte 80 * n, and the offsets below depend on the writer's card order. NAXIS
    // is 3 even for a single component, with NAXIS3 = 1. Adding a card ahead of DATE shifts the
    // offsets after it, including the DATAMAX offset of 560 used further down.
    const std::string h(f.begin(), f.begin() + 2880);
    EXPECT_EQ(h.substr(0, 30), "SIMPLE  =                    T");
    EXPECT_EQ(h.substr(80, 30), "BITPIX  =                   16");
    EXPECT_EQ(h.substr(160, 30), "NAXIS   =                    3");
    EXPECT_EQ(h.substr(400, 30), "NAXIS3  =                    1");
    EXPECT_EQ(h.substr(480, 30), "DATAMIN =                    0");
    EXPECT_EQ(h.substr(560, 30), "DATAMAX =                65535");
    EXPECT_EQ(h.substr(640, 30), "BZERO   =                32768");
    EXPECT_EQ(h.substr(720, 11), "DATE    = '");
    // The keyword, indicator and opening quote take 11 columns and the date and time 19, so the
    // closing quote falls at offset 30.
    EXPECT_EQ(h[720 + 30], '\'');  // yyyy-mm-ddThh:mm:ss
    // The stored values are value - 32768, big-endian.
    EXPECT_EQ(f[2880], 0x81);
    EXPECT_EQ(f[2881], 0x01);

    // DATE too long for its card: -15 and no file; OBJECT cut to 67.
    std::remove(path.c_str());
    // 69 characters and their two quotes need 71 columns, one more than the 70 left after the
    // indicator. DATE is refused in that case, while OBJECT is shortened.
    std::string long69(69, 'd');
    qvimfileinfo p{};
    p.text[0] = long69.data();
    EXPECT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p), QV_ERANGE);
    EXPECT_FALSE(ftest::exists(path));
    // Cleared so that the next writes are not refused for the same DATE. The texts belong to the
    // std::string objects and are not released through the record.
    p.text[0] = nullptr;
    p.text[2] = long69.data();
    ASSERT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p), 0);
    qvimfileinfo info;
    ASSERT_EQ(qvimage_fitsinfo(&info, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(std::string(info.text[2]), std::string(67, 'd'));
    qvimage_fitsinfodone(&info);
    // A long COMMENT line continues on further cards, read back as lines.
    std::string longc(150, 'c');
    p.text[5] = longc.data();
    ASSERT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p), 0);
    ASSERT_EQ(qvimage_fitsinfo(&info, path.c_str(), nullptr, 0), 0);
    // 150 characters are split as 67 + 67 + 16. The reader joins COMMENT cards with line breaks
    // and cannot tell a continued line from separate ones, so three lines come back.
    EXPECT_EQ(std::string(info.text[5]), std::string(67, 'c') + "\n" + std::string(67, 'c') + "\n" + std::string(16, 'c'));
    qvimage_fitsinfodone(&info);

    // A real range too long for its columns as "%f" takes a "%G" form.
    bytes pxf(4 * 4, 0);
    qvimage fimg = ftest::mem_image(pxf, 4, 1, QVIM_FLOAT, 0, 1, 0);
    // As "%f" this would be 39 digits, a point and 6 decimals, 46 characters for the 20 columns of
    // the value field.
    fimg.data.place.maximum = 3e38f;
    ASSERT_EQ(qvimage_fitswrite(nullptr, &fimg, nullptr, path.c_str(), nullptr, 0, nullptr), 0);
    const bytes ff = ftest::read_file(path);
    const std::string dmax(ff.begin() + 560, ff.begin() + 640);
    EXPECT_EQ(dmax.substr(0, 10), "DATAMAX = ");
    EXPECT_NE(dmax.find("E+38"), std::string::npos) << dmax;
    // The exponent has to end in column 30, like the right-justified short values, with nothing
    // after it.
    EXPECT_EQ(dmax[29], '8');
    EXPECT_EQ(dmax.substr(30), std::string(50, ' '));
    // 1e25 against 3e38 asks for about 13 correct digits, so a value rounded to a few digits to
    // fit the field would not pass.
    EXPECT_NEAR(std::strtod(dmax.c_str() + 10, nullptr), static_cast<double>(3e38f), 1e25);

    bytes px64(8 * 8, 0);
    qvimage i64img = ftest::mem_image(px64, 8, 1, QVIM_UINT64, 64, 1, 0);
    EXPECT_EQ(qvimage_fitswrite(nullptr, &i64img, nullptr, path.c_str(), nullptr, 0, nullptr), QV_ETYPE);
    EXPECT_EQ(qvimage_fitswrite(nullptr, nullptr, nullptr, path.c_str(), nullptr, 0, nullptr), QV_EARG);
    EXPECT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, "/nonexistent-dir/x.fits", nullptr, 0, nullptr), QV_EOPENWRITE);
    std::remove(path.c_str());
}

// Uses a recorder that answers at a chosen call to stop a write midway. A positive answer keeps a
// valid, smaller file of what was complete; a negative one, or a stop at the opening question,
// leaves no file.
TEST(FitsWrite, StoppedWrites)
{
    const std::string path = tmp_path("fs.fits");
    const int w = 5, h = 4;
    bytes px = values<uint8_t>(w, h, 3, 1, 0);
    qvimage img = ftest::mem_image(px, w, h, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    struct cas {
        int nth;      // call (counting the first (0, 0) as 0) that answers
        int answer;
        int width, height, comps;  // kept image; comps 0: file removed
        bool interleaved = false;
    };
    // Planes: stopped in plane 0 at row 2 keeps 2 rows of one plane; in
    // plane 2 keeps two whole planes. The (0, 0) question makes no file.
    // Interleaved: stopped at row 2 keeps 2 rows of 3 components (no taller
    // than its component count: the layout card keeps its layout).
    const cas cases[] = {{3, 4, w, 2, 1}, {11, 4, w, h, 2}, {3, -4, 0, 0, 0}, {0, 4, 0, 0, 0}, {3, 4, w, 2, 3, true}};
    for (const cas &c : cases) {
        SCOPED_TRACE(c.nth);
        std::remove(path.c_str());
        // The recorder takes the answer first and the call number second, the reverse of the order
        // in `cas`.
        ftest::abort_rec rec(c.answer, c.nth);
        qvimfileinfo p{};
        p.fmt.fits.interleaved = c.interleaved;
        EXPECT_EQ(qvimage_fitswrite(rec.rec(), &img, nullptr, path.c_str(), nullptr, 0, &p), c.answer);
        if (!c.comps) {
            EXPECT_FALSE(ftest::exists(path));
            continue;
        }
        const bytes f = ftest::read_file(path);
        // The kept file has to end on a block boundary like a complete one, and fitsverify then
        // confirms that its header matches the reduced size.
        EXPECT_EQ(f.size() % 2880, 0u);
        ftest::need_tool("fitsverify");
        const bytes v = ftest::run("fitsverify '" + path + "' 2>&1");
        EXPECT_NE(std::string(v.begin(), v.end()).find("found 0 warning(s) and 0 error(s)"), std::string::npos);
        opened o(path, 0);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.window.se.x, c.width);
        EXPECT_EQ(o.img.window.se.y, c.height);
        EXPECT_EQ(o.img.data.pixies, c.comps);
        const bytes got = ftest::read_all(&o.img);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c.comps; ++k)
                    EXPECT_EQ(got[(y * w + x) * c.comps + k], px[(y * w + x) * 3 + k]);
    }
    std::remove(path.c_str());
}

// Every shape reads back as written, in its layout: the reader (leniently,
// and strictly where the component count is one it takes), the information
// record, identification and the single-call reader all agree with the write.
TEST(FitsWrite, EveryShapeReadsBackInItsLayout)
{
    const std::string dir = tmp_path("fshapes");
    const std::vector<shape_file> set = write_shapes(dir);
    // An ASSERT on the count, so that loops which do nothing cannot pass for success.
    ASSERT_EQ(set.size(), 5u * 2 * 6 * 6 * 6);
    std::vector<std::string> bad;
    for (const shape_file &f : set) {
        // Faults are collected and reported once at the end. With 2160 files, one broken rule
        // could otherwise bury the log.
        auto fail = [&](const std::string &what) { bad.push_back(f.name + ": " + what); };
        // Shapes with 5 or 6 components start at lenient = 1, since the strict open refuses them;
        // the others go through both modes.
        for (int lenient = f.comps > 4 ? 1 : 0; lenient < 2; ++lenient) {
            opened o(f.path, lenient);
            // Leaves the loop over the modes alone. The information and identification calls below
            // still run for this shape, so their faults are listed too.
            if (o.status != 0) { fail("open " + std::to_string(o.status)); break; }
            if (o.img.window.se.x != f.w || o.img.window.se.y != f.h || o.img.data.pixies != f.comps ||
                o.img.data.pixtype != f.pixtype) {
                fail("opened as " + std::to_string(o.img.window.se.x) + " x " + std::to_string(o.img.window.se.y) +
                     ", " + std::to_string(o.img.data.pixies) + " components");
                break;
            }
            if (f.bits && o.img.data.use.bitsused != static_cast<uint32_t>(f.bits)) fail("bits in use");
            if (f.comps == 3 && o.img.data.colorhint != QVIM_HINT_RGB) fail("colour hint");
            if (ftest::read_all(&o.img) != f.px) fail("pixels");
            qvimfileinfo info;
            if (qvimage_fitsreadinfo(o.h, &info) != 0 || info.fmt.fits.interleaved != (f.interleaved ? 1 : 0))
                fail("layout flag of the record");
            qvimage_fitsinfodone(&info);
        }
        qvimfileinfo info;
        if (qvimage_fitsinfo(&info, f.path.c_str(), nullptr, 0) != 0 || info.width != f.w || info.height != f.h ||
            info.data.pixies != f.comps || info.fmt.fits.interleaved != (f.interleaved ? 1 : 0))
            fail("information call");
        qvimage_fitsinfodone(&info);
        if (qvio8_fileinfo(f.path.c_str(), &info, 0, 0) != 0 || std::memcmp(info.type, "fts", 4) != 0 ||
            info.width != f.w || info.height != f.h || info.data.pixtype != f.pixtype ||
            info.data.pixies != f.comps || info.fmt.fits.interleaved != (f.interleaved ? 1 : 0))
            fail("identification");
        qvio8_fileinfodone(&info);
        if (f.comps <= 4) {
            // Filled with 0x5A so that pixels the reader does not write show up as differences
            // instead of passing as zeros.
            bytes got(f.px.size(), 0x5A);
            qvimage mem = ftest::mem_image(got, f.w, f.h, f.pixtype, f.bits, f.comps, f.comps == 3 ? QVIM_HINT_RGB : 0);
            const int r = qvio8_fitsread(nullptr, &mem, nullptr, f.path.c_str(), nullptr, nullptr, nullptr, 0);
            if (r != 0) fail("single-call read " + std::to_string(r));
            else if (got != f.px) fail("single-call read's pixels");
        }
    }
    std::string first;
    for (size_t i = 0; i < bad.size() && i < 20; ++i) first += "\n" + bad[i];
    EXPECT_TRUE(bad.empty()) << bad.size() << " faults, the first:" << first;
    // A few of the narrow ones seed the reader's fuzz target.
    for (const shape_file &f : set)
        if ((f.w == 1 && f.h == 2 && f.comps == 3) || (f.w == 5 && f.h == 1 && f.comps == 1))
            ftest::write_seed("fits_fuzz", f.name, ftest::read_file(f.path));
    std::system(("rm -rf '" + dir + "'").c_str());
}

// --- outside tools ------------------------------------------------------

const char *python = "/usr/bin/python3";

// Two outside programs judge the written files: fitsverify checks the headers, and astropy the
// pixels and texts. The expected pixels travel in a .exp file beside each FITS file.
TEST(FitsTools, OurFilesPassFitsverifyAndAstropy)
{
    ftest::need_tool("fitsverify");
    ftest::need_tool(python);
    const std::vector<written> set = write_set(true);
    std::string args;
    for (const written &wr : set) {
        SCOPED_TRACE(wr.path);
        bool ok = false;
        const bytes out = ftest::run("fitsverify '" + wr.path + "' 2>&1", &ok);
        const std::string s(out.begin(), out.end());
        EXPECT_TRUE(ok) << s;
        EXPECT_NE(s.find("found 0 warning(s) and 0 error(s)"), std::string::npos) << s;
        // Expected pixels in astropy's axis order, as little-endian doubles.
        const int w = 13, h = 7, es = static_cast<int>(wr.px.size() / (w * h * wr.comps));
        std::vector<double> exp(static_cast<size_t>(w) * h * wr.comps);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < wr.comps; ++k) {
                    const uint8_t *e = wr.px.data() + ((y * w + x) * wr.comps + k) * es;
                    double v = 0;
                    if (wr.pixtype == QVIM_UINT8) v = *e;
                    else if (wr.pixtype == QVIM_UINT16) { uint16_t t; std::memcpy(&t, e, 2); v = t; }
                    else if (wr.pixtype == QVIM_UINT32) { uint32_t t; std::memcpy(&t, e, 4); v = t; }
                    else if (wr.pixtype == QVIM_FLOAT) { float t; std::memcpy(&t, e, 4); v = t; }
                    else std::memcpy(&v, e, 8);
                    // numpy lists the axes from the last to the first, so its flattened order
                    // equals the element order of the file. The pixels of `written` are kept
                    // interleaved and need moving for planes: component k starts k * h rows in.
                    const size_t at = wr.interleaved ? (static_cast<size_t>(y) * w + x) * wr.comps + k
                                                     : (static_cast<size_t>(k) * h + y) * w + x;
                    exp[at] = v;
                }
        bytes raw(exp.size() * 8);
        std::memcpy(raw.data(), exp.data(), raw.size());
        ftest::write_file(wr.path + ".exp", raw);
        args += " '" + wr.path + "'";
    }
    // astropy returns COMMENT and HISTORY cards as raw text with the quotes the writer put on, so
    // text() undoes the quoting itself before comparing. It does this card by card and joins with
    // line breaks, as the reader does.
    const std::string script = R"PY(
import sys, numpy as np
from astropy.io import fits
def text(cards):
    out = []
    for c in cards:
        s = str(c).strip()
        if s.startswith("'") and s.endswith("'"):
            s = s[1:-1].replace("''", "'")
        out.append(s)
    return "\n".join(out)
bad = 0
for p in sys.argv[1:]:
    with fits.open(p) as f:
        h = f[0].header
        d = f[0].data.astype(np.float64)
        e = np.fromfile(p + ".exp", dtype="<f8").reshape(d.shape)
        if not np.array_equal(d, e): print(p, "data differ"); bad += 1
        want = {"DATE": "2021-03-04T05:06:07", "OBJECT": "O'Brien"}
        for k, v in want.items():
            if h[k] != v: print(p, k, repr(h[k])); bad += 1
        if text(h["COMMENT"]) != "line one\n\nit's 'quoted'": print(p, "COMMENT", repr(text(h["COMMENT"]))); bad += 1
        if text(h["HISTORY"]) != "h": print(p, "HISTORY"); bad += 1
print("bad", bad)
)PY";
    const std::string spath = tmp_path("check.py");
    ftest::write_file(spath, bytes(script.begin(), script.end()));
    bool ok = false;
    const bytes out = ftest::run(std::string(python) + " '" + spath + "'" + args + " 2>&1", &ok);
    const std::string s(out.begin(), out.end());
    EXPECT_TRUE(ok) << s;
    // The whole output is compared, and stderr is merged into it. A warning from Python fails the
    // test just as a difference does.
    EXPECT_EQ(s, "bad 0\n");
    for (const written &wr : set) {
        std::remove(wr.path.c_str());
        std::remove((wr.path + ".exp").c_str());
    }
    std::remove(spath.c_str());
}

// Every shape's file passes fitsverify, and astropy reads it in the layout
// written (the layout card is one it passes over).
TEST(FitsTools, EveryShapePassesFitsverifyAndAstropy)
{
    ftest::need_tool("fitsverify");
    ftest::need_tool(python);
    const std::string dir = tmp_path("fshapest");
    const std::vector<shape_file> set = write_shapes(dir);
    std::string names, list;
    for (const shape_file &f : set) {
        // Quoted because xargs splits its input at blanks but honours quotes.
        names += " '" + f.path + "'";
        // Expected pixels in astropy's axis order, as little-endian doubles.
        const int es = static_cast<int>(f.px.size() / static_cast<size_t>(f.w * f.h * f.comps));
        std::vector<double> exp(f.px.size() / static_cast<size_t>(es));
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x)
                for (int k = 0; k < f.comps; ++k) {
                    const uint8_t *e = f.px.data() + static_cast<size_t>(((y * f.w + x) * f.comps + k) * es);
                    double v = 0;
                    if (f.pixtype == QVIM_UINT8) v = *e;
                    else if (f.pixtype == QVIM_UINT16) { uint16_t t; std::memcpy(&t, e, 2); v = t; }
                    else if (f.pixtype == QVIM_UINT32) { uint32_t t; std::memcpy(&t, e, 4); v = t; }
                    else if (f.pixtype == QVIM_FLOAT) { float t; std::memcpy(&t, e, 4); v = t; }
                    else std::memcpy(&v, e, 8);
                    // The same file order as astropy's flattened array; the shape itself goes into
                    // the list, so the script checks the axes as well as the values.
                    exp[f.interleaved ? static_cast<size_t>((y * f.w + x) * f.comps + k)
                                      : static_cast<size_t>((k * f.h + y) * f.w + x)] = v;
                }
        bytes raw(exp.size() * 8);
        std::memcpy(raw.data(), exp.data(), raw.size());
        ftest::write_file(f.path + ".exp", raw);
        // astropy's shape: NAXIS3, NAXIS2, NAXIS1.
        list += f.path + " " + (f.interleaved ? std::to_string(f.h) + " " + std::to_string(f.w) + " " + std::to_string(f.comps)
                                              : std::to_string(f.comps) + " " + std::to_string(f.h) + " " + std::to_string(f.w)) + "\n";
    }
    // The names go through xargs, which splits them over as many fitsverify calls as the
    // system's argument limits need (2160 full paths pass the one-argument limit of sh -c).
    const std::string npath = dir + "/names.txt";
    ftest::write_file(npath, bytes(names.begin(), names.end()));
    bool ok = false;
    const bytes v = ftest::run("xargs fitsverify -q < '" + npath + "' 2>&1", &ok);
    const std::string vs(v.begin(), v.end());
    EXPECT_TRUE(ok) << vs.substr(0, 2000);
    // Counts the files whose OK line mentions no warning. Comparing the count with the set catches
    // a warning as well as a file that fitsverify did not report on. The search moves on one
    // character after each match, which is enough as the phrase cannot overlap itself.
    size_t clean = 0;
    for (size_t at = 0; (at = vs.find("verification OK: ", at)) != std::string::npos; ++at) {
        const size_t end = vs.find('\n', at);
        clean += vs.substr(at, end - at).find("warning") == std::string::npos;
    }
    EXPECT_EQ(clean, set.size()) << vs.substr(0, 2000);
    // One line for each file: the path, then the three axis lengths. The script splits at blanks,
    // so the path must hold none.
    const std::string lpath = dir + "/list.txt";
    ftest::write_file(lpath, bytes(list.begin(), list.end()));
    const std::string script = R"PY(
import sys, numpy as np
from astropy.io import fits
bad = 0
for line in open(sys.argv[1]):
    p, *shape = line.split()
    with fits.open(p) as f:
        d = f[0].data
        e = np.fromfile(p + ".exp", dtype="<f8")
        if d.shape != tuple(int(s) for s in shape) or not np.array_equal(d.astype(np.float64).ravel(), e):
            bad += 1
            if bad <= 20: print(p, d.shape, shape)
print("bad", bad)
)PY";
    const std::string spath = dir + "/check.py";
    ftest::write_file(spath, bytes(script.begin(), script.end()));
    const bytes out = ftest::run(std::string(python) + " '" + spath + "' '" + lpath + "' 2>&1", &ok);
    const std::string s(out.begin(), out.end());
    EXPECT_TRUE(ok) << s;
    EXPECT_EQ(s, "bad 0\n");
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A real image whose descriptor range (or axis size) is no number, a nan or
// an infinity, gets no card for it: the file holds no card with a nan or an
// infinity, passes fitsverify, and reads back (our reader, strictly, and
// astropy) with the same pixels, a nan pixel included; the finite bound
// keeps its card. A BZERO or BSCALE in the record that is no number is
// refused before the file is touched.
TEST(FitsTools, RangesThatAreNoNumbersHaveNoCard)
{
    ftest::need_tool("fitsverify");
    ftest::need_tool(python);
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct cas {
        int pixtype;
        double lo, hi;
        float xsize;  // the pixel width, millimetres
    };
    // NaN and infinity appear on one side, on both sides and in the pixel width. The finite
    // bounds, such as -1.5 and 8, are exact in float, so they can be compared for equality after
    // the round trip.
    const cas cases[] = {
        {QVIM_FLOAT, nan, nan, 0.5f},  {QVIM_FLOAT, -inf, inf, 0.5f}, {QVIM_DOUBLE, -1.5, inf, 0.5f},
        {QVIM_DOUBLE, nan, 2.5, 0.5f}, {QVIM_FLOAT, -2, 8, static_cast<float>(inf)}, {QVIM_DOUBLE, -inf, -inf, std::nanf("")},
    };
    const int w = 5, h = 3;
    std::string args, want;
    std::vector<std::string> paths;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const cas &c = cases[k];
        SCOPED_TRACE(k);
        const int es = c.pixtype == QVIM_FLOAT ? 4 : 8;
        bytes px(static_cast<size_t>(w) * h * es);
        std::vector<double> exp;
        for (int i = 0; i < w * h; ++i) {
            // One NaN pixel, number 7. The others are multiples of 0.75, which a float holds
            // exactly, so the same doubles serve as expected values for both sample types.
            const double v = i == 7 ? nan : i * 0.75 - 3;
            exp.push_back(v);
            if (es == 4) {
                const float f = static_cast<float>(v);
                std::memcpy(px.data() + i * 4, &f, 4);
            } else {
                std::memcpy(px.data() + i * 8, &v, 8);
            }
        }
        qvimage img = ftest::mem_image(px, w, h, c.pixtype, 0, 1, 0);
        img.data.use.minimum = static_cast<float>(c.lo);
        img.data.place.maximum = static_cast<float>(c.hi);
        img.hints.xunit = QVIM_UNIT_MILLIMETRE;
        img.hints.xsize = c.xsize;
        const std::string path = tmp_path("range" + std::to_string(k) + ".fits");
        ASSERT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, nullptr), 0);
        const bytes f = ftest::read_file(path);
        // The header's cards, up to END.
        std::string head;
        for (size_t at = 0; at + 80 <= f.size(); at += 80) {
            const std::string card(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at) + 80);
            // The first 30 columns are enough to search for keywords, including the axis cards
            // whose names start after ten blanks.
            head += card.substr(0, 30) + "\n";
            // The blank after END matters: a keyword that merely starts with these letters must
            // not end the scan.
            if (card.rfind("END ", 0) == 0) break;
            std::string value = card.substr(10);
            for (char &ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (card.rfind("DATE", 0) != 0) {
                EXPECT_EQ(value.find("nan"), std::string::npos) << card;
                EXPECT_EQ(value.find("inf"), std::string::npos) << card;
            }
        }
        // Compares two truth values, so it fails both when a card is there for a value that is no
        // number and when the card of a finite bound is missing.
        EXPECT_EQ(head.find("DATAMIN =") != std::string::npos, std::isfinite(c.lo)) << head;
        EXPECT_EQ(head.find("DATAMAX =") != std::string::npos, std::isfinite(c.hi)) << head;
        EXPECT_EQ(head.find("AXIS1DIM=") != std::string::npos, std::isfinite(c.xsize)) << head;
        EXPECT_NE(head.find("AXIS1UNT="), std::string::npos) << head;
        bool ok = false;
        const bytes v = ftest::run("fitsverify '" + path + "' 2>&1", &ok);
        const std::string vs(v.begin(), v.end());
        EXPECT_TRUE(ok) << vs;
        EXPECT_NE(vs.find("found 0 warning(s) and 0 error(s)"), std::string::npos) << vs;
        {
            opened o(path, 0);
            ASSERT_EQ(o.status, 0);
            EXPECT_EQ(o.img.data.pixtype, c.pixtype);
            // A comparison of bytes, not of numbers: the NaN pixel is unequal to itself as a float
            // but has to come back with the same bits.
            EXPECT_EQ(ftest::read_all(&o.img), px);
            qvimfileinfo info;
            ASSERT_EQ(qvimage_fitsreadinfo(o.h, &info), 0);
            if (std::isfinite(c.lo)) {
                EXPECT_EQ(info.fmt.fits.datamin, c.lo);
            }
            if (std::isfinite(c.hi)) {
                EXPECT_EQ(info.fmt.fits.datamax, c.hi);
            }
            qvimage_fitsinfodone(&info);
        }
        bytes raw(exp.size() * 8);
        std::memcpy(raw.data(), exp.data(), raw.size());
        ftest::write_file(path + ".exp", raw);
        args += " '" + path + "'";
        paths.push_back(path);
        // Doubling makes the half values whole, so the C++ and Python texts agree without
        // questions of number format: -1.5 becomes -3 and 2.5 becomes 5. The first case, with both
        // bounds NaN, gives "- - same".
        auto shown = [](double b) { return std::isfinite(b) ? std::to_string(static_cast<int>(b * 2)) : "-"; };
        want += shown(c.lo) + " " + shown(c.hi) + " same\n";
    }
    // astropy: the same pixels (the nan where it was), and the range cards
    // where they are (as twice their value, or "-" where absent).
    const std::string script = R"PY(
import sys, numpy as np
from astropy.io import fits
for p in sys.argv[1:]:
    with fits.open(p) as f:
        h = f[0].header
        d = f[0].data.astype(np.float64).reshape(-1)
        e = np.fromfile(p + ".exp", dtype="<f8")
        same = d.shape == e.shape and np.array_equal(d, e, equal_nan=True)
        shown = lambda k: str(int(h[k] * 2)) if k in h else "-"
        print(shown("DATAMIN"), shown("DATAMAX"), "same" if same else "differ")
)PY";
    const std::string spath = tmp_path("ranges.py");
    ftest::write_file(spath, bytes(script.begin(), script.end()));
    bool ok = false;
    const bytes out = ftest::run(std::string(python) + " '" + spath + "'" + args + " 2>&1", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
    for (const std::string &p : paths) {
        std::remove(p.c_str());
        std::remove((p + ".exp").c_str());
    }
    std::remove(spath.c_str());

    // BZERO or BSCALE no number: QV_EARG, no file made, a file that was there untouched.
    bytes px(4 * 4, 0);
    qvimage img = ftest::mem_image(px, 4, 1, QVIM_FLOAT, 0, 1, 0);
    const std::string path = tmp_path("refused.fits");
    const bytes old = {'k', 'e', 'e', 'p'};
    // The first two rows have a valid BSCALE and the third a valid BZERO, so each field has to be
    // refused by itself; the last has both wrong.
    struct { double bzero, bscale; } bad[] = {{nan, 1}, {inf, 1}, {0, -inf}, {-nan, nan}};
    // With no mode the file must not be created. With "r+b" and "ab" a file is put there first and
    // has to keep its four bytes, which shows the check comes before any writing.
    for (const auto &b : bad)
        for (const char *mode : {static_cast<const char *>(nullptr), "r+b", "ab"}) {
            SCOPED_TRACE(testing::Message() << "BZERO " << b.bzero << " BSCALE " << b.bscale << " mode "
                                            << (mode ? mode : "null"));
            qvimfileinfo p{};
            p.fmt.fits.bzero = b.bzero;
            p.fmt.fits.bscale = b.bscale;
            std::remove(path.c_str());
            if (mode) ftest::write_file(path, old);
            EXPECT_EQ(qvimage_fitswrite(nullptr, &img, nullptr, path.c_str(), mode, 0, &p), QV_EARG);
            if (mode) {
                EXPECT_EQ(ftest::read_file(path), old);
            } else {
                EXPECT_FALSE(ftest::exists(path));
            }
        }
    std::remove(path.c_str());
}

// A value card of a keyword the reader uses without "= " in columns 9-10:
// fitsverify reports errors, astropy refuses the axis, and the reader refuses
// both rather than read the value from column 11.
TEST(FitsTools, ValueIndicatorMissing)
{
    ftest::need_tool("fitsverify");
    ftest::need_tool(python);
    const std::string path = tmp_path("fi.fits");
    auto c16 = basic(16, {2, 3});
    auto naxis = c16;
    naxis[3] = "NAXIS1  =12";
    auto bzero = c16;
    bzero.push_back("BZERO   =-32768");
    struct cas {
        const char *what;
        std::vector<std::string> cards;
        bool astropy_refuses;
    };
    for (const cas &c : {cas{"NAXIS1  =12", naxis, true}, cas{"BZERO   =-32768", bzero, false}}) {
        SCOPED_TRACE(c.what);
        // 144 bytes, padded to a block, are enough even if NAXIS1 were taken as 12 (12 * 3 * 2 =
        // 72). The refusal therefore cannot come from missing data.
        ftest::write_file(path, fits_file(c.cards, bytes(12 * 2 * 3 * 2, 0)));
        for (int lenient : {0, 1}) EXPECT_EQ(opened(path, lenient).status, QV_EDATA);
        const bytes v = ftest::run("fitsverify '" + path + "' 2>&1");
        const std::string vs(v.begin(), v.end());
        EXPECT_NE(vs.find("Verification found"), std::string::npos) << vs;
        // The blank before the 0 is needed: without it "10 error(s)" would match as well.
        EXPECT_EQ(vs.find(" 0 error(s)"), std::string::npos) << vs;
        if (c.astropy_refuses) {
            // Starts as true, so the check below passes only if the run reports a failure.
            bool ok = true;
            ftest::run(std::string(python) + " -c \"from astropy.io import fits; fits.open('" + path +
                           "')[0].data\" >/dev/null 2>&1",
                       &ok);
            EXPECT_FALSE(ok);
        }
    }
    std::remove(path.c_str());
}

// The opposite direction: astropy writes the files and the reader has to agree with it. For each
// image the script also leaves a .raw file with the pixels as the reader should deliver them,
// which is compared byte by byte.
TEST(FitsTools, AstropyFilesReadLikeAstropy)
{
    ftest::need_tool(python);
    const std::string dir = tmp_path("astro");
    std::system(("mkdir -p '" + dir + "'").c_str());
    // The factors keep `base`, at most 250, within each type: 250 * 260 = 65000 for 16 bits and
    // 250 * 17000000 = 4.25e9 for 32. The cube is 7 wide with 3 planes, so it reads as planes, and
    // its .raw is transposed to put the components of a pixel together.
    const std::string script = R"PY(
import sys, numpy as np
from astropy.io import fits
d = sys.argv[1]
h, w = 5, 7
base = (np.arange(h * w).reshape(h, w) * 37) % 251
def save(name, data, **kw):
    hdu = fits.PrimaryHDU(data)
    for k, v in kw.items(): hdu.header[k] = v
    hdu.header.add_comment("it's a comment")
    hdu.header.add_history("done 'twice'")
    hdu.writeto(d + "/" + name + ".fits", overwrite=True)
    # The values as we deliver them: unsigned, in native order.
    np.ascontiguousarray(data).tofile(d + "/" + name + ".raw")
save("u8", base.astype(np.uint8))
save("i16", (base * 100).astype(np.int16))
save("u16", (base * 260).astype(np.uint16))
save("u32", (base * 17000000).astype(np.uint32))
save("f32", (base / 7.0).astype(np.float32), DATAMIN=(-1.25e-30, "smallest"), DATAMAX=(6.02e23, "largest"))
save("f64", (base / 3.0 - 10).astype(np.float64))
# Other header styles: a long string continued on CONTINUE cards, HIERARCH
# and hyphenated keywords, blank and comment cards, values with comments, a
# free-format card, a quote in a string.
hdu = fits.PrimaryHDU((base * 255).astype(np.uint16))
h = hdu.header
h["OBJECT"] = "x" * 100
h["HIERARCH ESO DET CHIP ID"] = 3
h["DATE-OBS"] = "2020-01-01"
h["OBSERVER"] = ("O'Neil and co", "a quote")
h["ORIGIN"] = ("astropy here", "a comment")
h.add_blank("")
h.add_comment("c" * 150)
h.append(fits.Card.fromstring("DATAMAX =   64000 / free format"))
h.append(fits.Card.fromstring("DATAMIN =                   0."))
hdu.writeto(d + "/styles.fits", overwrite=True)
np.ascontiguousarray(hdu.data).tofile(d + "/styles.raw")
cube = np.stack([base, base + 1, base + 2]).astype(np.uint8)
hdu = fits.PrimaryHDU(cube); hdu.writeto(d + "/cube.fits", overwrite=True)
np.ascontiguousarray(cube.transpose(1, 2, 0)).tofile(d + "/cube.raw")
hdu = fits.PrimaryHDU(base.astype(np.int16)); hdu.header["BSCALE"] = 2.0
hdu.writeto(d + "/bscale.fits", overwrite=True, output_verify="ignore")
# Random groups (a valid layout we do not read) of NAXIS 2 and 4.
g = fits.GroupData(np.arange(12, dtype=np.int16).reshape(4, 3), parnames=["UU"], pardata=[np.arange(4)], bitpix=16)
fits.GroupsHDU(g).writeto(d + "/groups2.fits", overwrite=True)
g = fits.GroupData(np.arange(24, dtype=np.float32).reshape(4, 1, 3, 2), parnames=["UU", "VV"],
                   pardata=[np.arange(4.0), np.arange(4.0)], bitpix=-32)
fits.GroupsHDU(g).writeto(d + "/groups4.fits", overwrite=True)
# Unsigned 16-bit data (BZERO 32768), no value 0, to be cut short.
tall = ((np.arange(10 * 7).reshape(10, 7) * 911) % 65000 + 1).astype(np.uint16)
fits.PrimaryHDU(tall).writeto(d + "/tall.fits", overwrite=True)
np.ascontiguousarray(tall).tofile(d + "/tall.raw")
)PY";
    const std::string spath = dir + "/make.py";
    ftest::write_file(spath, bytes(script.begin(), script.end()));
    bool ok = false;
    const bytes out = ftest::run(std::string(python) + " '" + spath + "' '" + dir + "' 2>&1", &ok);
    ASSERT_TRUE(ok) << std::string(out.begin(), out.end());
    {
        opened o(dir + "/styles.fits", 0);
        ASSERT_EQ(o.status, 0);
        // DATAMAX is 64000 in this file, which needs 16 bits.
        EXPECT_EQ(o.img.data.use.bitsused, 16u);
        EXPECT_EQ(ftest::read_all(&o.img), ftest::read_file(dir + "/styles.raw"));
        qvimfileinfo info;
        ASSERT_EQ(qvimage_fitsreadinfo(o.h, &info), 0);
        EXPECT_STREQ(info.text[1], "O'Neil and co");
        EXPECT_STREQ(info.text[3], "astropy here");
        EXPECT_EQ(info.fmt.fits.datamax, 64000);
        EXPECT_EQ(info.fmt.fits.bzero, 32768);
        qvimage_fitsinfodone(&info);
    }
    for (const char *name : {"u8", "i16", "u16", "u32", "f32", "f64", "cube"}) {
        SCOPED_TRACE(name);
        const std::string p = dir + "/" + name + ".fits";
        opened o(p, 0);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.window.se.x, 7);
        EXPECT_EQ(o.img.window.se.y, 5);
        EXPECT_EQ(ftest::read_all(&o.img), ftest::read_file(dir + "/" + name + ".raw"));
        // The cube is written without going through save(), so it has no comment or history to
        // compare.
        if (std::string(name) != "cube") {
            qvimfileinfo info;
            ASSERT_EQ(qvimage_fitsreadinfo(o.h, &info), 0);
            ASSERT_NE(info.text[5], nullptr);
            EXPECT_STREQ(info.text[5], "it's a comment");
            EXPECT_STREQ(info.text[6], "done 'twice'");
            if (std::string(name) == "f32") {
                // Exponent forms with comments, as astropy writes them.
                EXPECT_EQ(info.fmt.fits.datamin, -1.25e-30);
                EXPECT_EQ(info.fmt.fits.datamax, 6.02e23);
            }
            qvimage_fitsinfodone(&info);
        } else {
            EXPECT_EQ(o.img.data.pixies, 3);
        }
    }
    const std::string b = dir + "/bscale.fits";
    // Each temporary closes the file at the end of its statement, before the next line opens it in
    // the other mode.
    EXPECT_EQ(opened(b, 0).status, QV_EFITSVARIANT);
    EXPECT_EQ(opened(b, 1).status, 0);
    // Random groups pass fitsverify and are a variant for every open,
    // the information function, identification and the front end.
    ftest::need_tool("fitsverify");
    for (const char *name : {"groups2.fits", "groups4.fits"}) {
        SCOPED_TRACE(name);
        const std::string p = dir + "/" + name;
        const bytes v = ftest::run("fitsverify -q '" + p + "' 2>&1", &ok);
        EXPECT_TRUE(ok) << std::string(v.begin(), v.end());
        // Being lenient does not help: random groups are recognised as valid FITS but have no
        // image to deliver, so the answer is a variant and not bad data.
        for (int lenient : {0, 1}) EXPECT_EQ(opened(p, lenient).status, QV_EFITSVARIANT);
        qvimfileinfo info;
        EXPECT_EQ(qvimage_fitsinfo(&info, p.c_str(), nullptr, 0), QV_EFITSVARIANT);
        EXPECT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), QV_EFITSVARIANT);
        qvio8_fileinfodone(&info);
        bytes dst(3 * 4 * 4);
        qvimage mem = ftest::mem_image(dst, 3, 4, QVIM_FLOAT, 0, 1, 0);
        EXPECT_EQ(qvio8_fitsread(nullptr, &mem, nullptr, p.c_str(), nullptr, nullptr, nullptr, 0), QV_EFITSVARIANT);
    }
    // The unsigned 16-bit file cut after row 6: rows 6 on read 0, not 32768.
    {
        const std::string t = dir + "/tall.fits";
        bytes f = ftest::read_file(t);
        ASSERT_EQ(f.size(), 2u * 2880);
        // Keeps the header and 6 rows of 7 two-byte elements, 84 of the 140 data bytes. The cut
        // falls between rows, so no element is split.
        f.resize(2880 + 6 * 7 * 2);
        ftest::write_file(t, f);
        bytes want = ftest::read_file(dir + "/tall.raw");
        ASSERT_EQ(want.size(), 10u * 7 * 2);
        std::fill(want.begin() + 6 * 7 * 2, want.end(), 0);
        // Prefilled with 0x55, so the missing rows match only if the reader really writes zeros
        // there. The call reports QV_EDATA and still delivers the six whole rows.
        bytes got(want.size(), 0x55);
        qvimage mem = ftest::mem_image(got, 7, 10, QVIM_UINT16, 16, 1, 0);
        EXPECT_EQ(qvio8_fitsread(nullptr, &mem, nullptr, t.c_str(), nullptr, nullptr, nullptr, 0), QV_EDATA);
        EXPECT_EQ(got, want);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
