// TIFF files written and read back by the library, over pixel types, sample
// counts, bit depths and compressions.
#include "tests/formats/tiff_test_util.hpp"

using namespace tiff_test;

namespace {

// Zero bits marks the float kinds, whose values fill the whole element; the test then passes 64 to
// the fill functions.
struct kind {
    const char *name;
    int pixtype, bits, pixies, hint;
};

const kind kinds[] = {
    {"grey1", QVIM_UINT8, 1, 1, 1},     {"grey4", QVIM_UINT8, 4, 1, 1},    {"grey8", QVIM_UINT8, 8, 1, 1},
    {"grey12", QVIM_UINT16, 12, 1, 1},  {"grey16", QVIM_UINT16, 16, 1, 1}, {"grey24", QVIM_UINT32, 24, 1, 1},
    {"grey32", QVIM_UINT32, 32, 1, 1},  {"rgb8", QVIM_UINT8, 8, 3, 67},    {"rgb16", QVIM_UINT16, 16, 3, 67},
    {"two8", QVIM_UINT8, 8, 2, 0},      {"cmyk8", QVIM_UINT8, 8, 4, 68},   {"rgb5", QVIM_UINT8, 5, 3, 67},
    {"float", QVIM_FLOAT, 0, 1, 1},     {"double", QVIM_DOUBLE, 0, 1, 1},  {"rgbfloat", QVIM_FLOAT, 0, 3, 67},
};

const int compressions[] = {1, 5, 517, 32773, 32885};

// Tells whether the writer is expected to take compression c for this kind: grey12 goes with 32885
// and grey16 does not, while the floating-point kinds go with compression 1 alone.
bool codec_takes(const kind &k, int c)
{
    if (k.pixtype == QVIM_FLOAT || k.pixtype == QVIM_DOUBLE) return c == 1;
    if (c == 32885) return k.bits <= 12;
    return true;
}

}  // namespace

TEST(TiffRoundTrip, EveryKindAndCompression)
{
    for (const kind &k : kinds) {
        for (int c : compressions) {
            SCOPED_TRACE(std::string(k.name) + " compression " + std::to_string(c));
            // 37 one-bit pixels take 5 bytes with 5 bits used in the last, so rows that end inside
            // a byte are covered.
            mem_image m(37, 23, k.pixtype, k.bits, k.pixies, k.hint);
            if (c == 1) fill_random(m, k.bits ? k.bits : 64, 5);
            else fill_smooth(m, k.bits ? k.bits : 64);
            const std::string path = tmp_path(std::string("rt_") + k.name + ".tif");
            // Several strips: a small strip size.
            const int r = write_tiff(&m.img, path, c, 0, nullptr, 200);
            if (!codec_takes(k, c)) {
                // The file name depends on the kind alone, and compression 1 has already written
                // to it, so the check for no file relies on the removal that ends each accepted
                // round.
                EXPECT_EQ(r, -1);
                EXPECT_FALSE(exists(path));
                continue;
            }
            ASSERT_EQ(r, 0);
            int st = 0;
            qvimdata d{};
            const bytes back = read_tiff(path, 0, &st, &d);
            ASSERT_EQ(st, 0);
            EXPECT_EQ(d.pixtype, k.pixtype);
            EXPECT_EQ(d.pixies, k.pixies);
            EXPECT_EQ(back, m.data);
            std::remove(path.c_str());
        }
    }
}
