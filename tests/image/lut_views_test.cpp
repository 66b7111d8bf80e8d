// The palette view (stretching and shrinking one-line palettes by powers of
// two) and the per-pixie table view (translation on reading and writing,
// masked and full-range tables, pseudo-colour expansion), with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qv_colour_views.h"
#include "qv_copy_ops.h"
#include "qv_image.h"
#include "qv_status.h"
#include "image/view_test_support.hpp"

namespace {

using viewtest::memimg;

// A BGR palette of n entries: entry i = (i, 2i, 3i) modulo 256.
memimg palette(int n)
{
    memimg p(1, 3, 3, n, 1, 8);
    for (int i = 0; i < n; ++i) {
        p.at(i, 0)[0] = static_cast<uint8_t>(i);
        p.at(i, 0)[1] = static_cast<uint8_t>(2 * i);
        p.at(i, 0)[2] = static_cast<uint8_t>(3 * i);
    }
    return p;
}

TEST(PaletteView, ShrinksWithAndWithoutSampling)
{
    memimg p = palette(256);
    qvimage v;
    ASSERT_EQ(qvimage_lutconvert(&v, &p.img, 16, 1), 0);
    EXPECT_EQ(std::string(v.tag, 7), "QVIMLUT");
    EXPECT_EQ(v.extent.se.x, 16);
    EXPECT_EQ(v.extent.se.y, 1);
    ASSERT_EQ(v.ioset(&v, 0, 1, 7), 1);
    uint8_t e[16 * 3];
    ASSERT_EQ(v.ioread(&v, 0, e, 16, 0, 0), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(e[3 * i], static_cast<uint8_t>(16 * i));  // entry 3 reads 48
    ASSERT_EQ(qvimage_lutconvert(&v, &p.img, 16, 0), 0);
    ASSERT_EQ(v.ioset(&v, 0, 1, 7), 1);
    ASSERT_EQ(v.ioread(&v, 0, e, 16, 0, 0), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(e[3 * i], i);
    ASSERT_EQ(qvimage_lutconvert(&v, &p.img, 1, 1), 0);
    ASSERT_EQ(v.ioset(&v, 0, 1, 7), 1);
    std::memset(e, 0xCC, 3);
    ASSERT_EQ(v.ioread(&v, 0, e, 1, 0, 0), 1u);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], 0);
    // One pixie of the entries.
    ASSERT_EQ(qvimage_lutconvert(&v, &p.img, 16, 1), 0);
    ASSERT_EQ(v.ioset(&v, 0, 1, 4), 1);
    ASSERT_EQ(v.ioread(&v, 0, e, 16, 0, 0), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(e[i], static_cast<uint8_t>(3 * 16 * i));
}

TEST(PaletteView, StretchesAndWritesBack)
{
    memimg p = palette(16);
    qvimage v;
    ASSERT_EQ(qvimage_lutconvert(&v, &p.img, 256, 1), 0);
    ASSERT_EQ(v.ioset(&v, 0, 1, 7), 1);
    std::vector<uint8_t> e(256 * 3);
    ASSERT_EQ(v.ioread(&v, 0, e.data(), 256, 0, 0), 256u);
    for (int i = 32; i < 48; ++i) EXPECT_EQ(e[3 * i + 1], 4);  // entries 32..47 read entry 2
    for (int i = 0; i < 256; ++i) {
        e[3 * i] = static_cast<uint8_t>(i);
        e[3 * i + 1] = e[3 * i + 2] = 0;
    }
    ASSERT_EQ(v.iorite(&v, 0, e.data() + 32 * 3, 16, 32, 0), 16u);
    EXPECT_EQ(p.at(2, 0)[0], 47);  // written sixteen times, the last value stays
    EXPECT_EQ(p.at(1, 0)[0], 1);
    // The whole view into a 256-entry image through the copy.
    memimg big(1, 3, 3, 256, 1, 8);
    ASSERT_EQ(qvip8_copy(nullptr, &v, &big.img), 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(big.at(i, 0)[0], p.at(i >> 4, 0)[0]);
    // A read past the end of the view moves only what is there.
    ASSERT_EQ(v.ioread(&v, 0, e.data(), 20, 250, 0), 6u);
}

TEST(PaletteView, RefusedShapes)
{
    memimg wide = palette(100);
    memimg tall(1, 3, 3, 16, 2, 8);
    memimg p = palette(16);
    qvimage v;
    std::memset(&v, 0x22, sizeof v);
    EXPECT_EQ(qvimage_lutconvert(&v, &wide.img, 16, 1), QV_EARG);
    EXPECT_EQ(std::string(v.tag), "NULL2");
    EXPECT_EQ(qvimage_lutconvert(&v, &tall.img, 16, 1), QV_EARG);
    EXPECT_EQ(qvimage_lutconvert(&v, &p.img, 0, 1), QV_EARG);
    EXPECT_EQ(qvimage_lutconvert(&v, &p.img, 24, 1), QV_EARG);
    EXPECT_EQ(qvimage_lutconvert(&v, &p.img, -16, 1), QV_EARG);
    EXPECT_EQ(qvimage_lutconvert(&v, nullptr, 16, 1), QV_EARG);
    EXPECT_EQ(qvimage_lutconvert(nullptr, &p.img, 16, 1), QV_EARG);
    ASSERT_EQ(qvimage_lutconvert(&v, &p.img, 16, 1), 0);
    EXPECT_EQ(v.ioset(&v, 0, 2, 7), QV_ETYPE);
    EXPECT_EQ(v.ioset(&v, 0, 1, 8), QV_EPIXIES);
    EXPECT_EQ(v.ioset(&v, 4, 1, 7), QV_ENOTOFFERED);
    EXPECT_EQ(v.imapset(&v, 0, 1, 7), QV_ENOTOFFERED);
    uint32_t b = p.img.aeiou(&p.img, 'b', 0, 0, nullptr);
    EXPECT_EQ(v.aeiou(&v, 'b', 0, 0, nullptr), (b & ~0x100FFu) | 0x10000u | ((b & 0xFF) + 2));
}

// Tables of n entries: r(i) = i * 3 + 1, w(i) = i ^ 0x5 (modulo the element).
template <typename T>
std::vector<T> rtab(size_t n, T add = 1)
{
    std::vector<T> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<T>(i * 3 + add);
    return t;
}
template <typename T>
std::vector<T> wtab(size_t n)
{
    std::vector<T> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<T>(i ^ 0x5);
    return t;
}

TEST(TableView, TwelveBitTablesAreIndexedByTheMaskedValue)
{
    memimg par(2, 2, 0, 40, 3, 12);
    for (size_t i = 0; i < par.px.size() / 2; ++i) {
        uint16_t v = static_cast<uint16_t>(i * 977);  // beyond 12 bits on purpose
        std::memcpy(&par.px[2 * i], &v, 2);
    }
    auto r0 = rtab<uint16_t>(4096, 1), r1 = rtab<uint16_t>(4096, 7);
    auto w0 = wtab<uint16_t>(4096), w1 = wtab<uint16_t>(4096);
    void *rl[4] = {r0.data(), r1.data(), nullptr, nullptr};
    void *wl[4] = {w0.data(), w1.data(), nullptr, nullptr};
    qvimage v;
    ASSERT_EQ(qvimage_lut2(&v, &par.img, 0, rl, wl, 0, 0, 0, 0), 0);
    EXPECT_EQ(std::string(v.tag, 8), "QVIMLUT2");
    ASSERT_GE(v.ioset(&v, 0, 2, 3), 0);
    uint16_t got[80];
    ASSERT_EQ(v.ioread(&v, 0, got, 40, 0, 1), 40u);
    for (int x = 0; x < 40; ++x)
        for (int k = 0; k < 2; ++k) {
            uint16_t pv;
            std::memcpy(&pv, par.at(x, 1) + 2 * k, 2);
            EXPECT_EQ(got[2 * x + k], (k ? r1 : r0)[pv & 0xFFF]);
        }
    // Writing translates through the write tables and leaves the caller's buffer.
    uint16_t in[80], keep[80];
    for (int i = 0; i < 80; ++i) in[i] = keep[i] = static_cast<uint16_t>(i * 50);
    ASSERT_EQ(v.iorite(&v, 0, in, 40, 0, 2), 40u);
    EXPECT_EQ(0, std::memcmp(in, keep, sizeof in));
    for (int x = 0; x < 40; ++x) {
        uint16_t pv;
        std::memcpy(&pv, par.at(x, 2) + 2, 2);
        EXPECT_EQ(pv, w1[in[2 * x + 1] & 0xFFF]);
    }
    // One pixie.
    ASSERT_GE(v.ioset(&v, 0, 2, 2), 0);
    ASSERT_EQ(v.ioread(&v, 0, got, 40, 0, 1), 40u);
    for (int x = 0; x < 40; ++x) {
        uint16_t pv;
        std::memcpy(&pv, par.at(x, 1) + 2, 2);
        EXPECT_EQ(got[x], r1[pv & 0xFFF]);
    }
    // Values shifted to the top or of the other byte order are refused.
    EXPECT_EQ(v.ioset(&v, 0, 0x102, 3), QV_ETYPE);
    EXPECT_EQ(v.ioset(&v, 0, 0x802, 3), QV_ETYPE);
    EXPECT_EQ(v.ioset(&v, 0, 2, 5), QV_EPIXIES);
    EXPECT_EQ(v.ioset(&v, 4, 2, 3), QV_ENOTOFFERED);
}

TEST(TableView, FullRangeFlagIndexesByTheRawValue)
{
    memimg par(2, 1, 1, 20, 1, 12);
    for (int i = 0; i < 20; ++i) {
        uint16_t v = static_cast<uint16_t>(i * 3001);
        std::memcpy(par.at(i, 0), &v, 2);
    }
    auto r0 = rtab<uint16_t>(65536), w0 = wtab<uint16_t>(65536);
    qvimage v;
    ASSERT_EQ(qvimage_lut2a(&v, &par.img, 0, r0.data(), nullptr, nullptr, nullptr, w0.data(), nullptr, nullptr,
                            nullptr, 0, 0, 0, 0x2),
              0);
    ASSERT_GE(v.ioset(&v, 0, 2, 1), 0);
    uint16_t got[20];
    ASSERT_EQ(v.ioread(&v, 0, got, 20, 0, 0), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], r0[static_cast<uint16_t>(i * 3001)]);
    // A parent with no bits in use (a descriptor set by hand) uses the whole
    // element: with or without the flag its tables of 2^16 entries are
    // indexed by the raw value, as above.
    par.img.data.use.bitsused = 0;
    for (uint32_t flags : {0u, 0x2u}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(qvimage_lut2a(&v, &par.img, 0, r0.data(), nullptr, nullptr, nullptr, w0.data(), nullptr, nullptr,
                                nullptr, 0, 0, 0, flags),
                  0);
        ASSERT_GE(v.ioset(&v, 0, 2, 1), 0);
        ASSERT_EQ(v.ioread(&v, 0, got, 20, 0, 0), 20u);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], r0[static_cast<uint16_t>(i * 3001)]);
    }
}

TEST(TableView, PseudoColourExpansion)
{
    memimg par(1, 1, 1, 300, 2, 8);
    par.fill(12);
    auto r0 = rtab<uint8_t>(256, 0), r1 = rtab<uint8_t>(256, 1), r2 = rtab<uint8_t>(256, 2);
    auto w = wtab<uint8_t>(256);
    void *rl[4] = {r0.data(), r1.data(), r2.data(), nullptr};
    void *wl[4] = {w.data(), w.data(), w.data(), nullptr};
    qvimage v;
    ASSERT_EQ(qvimage_lut2(&v, &par.img, 0, rl, wl, 3, 3, 0, 0), 0);
    EXPECT_EQ(v.data.pixies, 3);
    EXPECT_EQ(v.data.colorhint, 3);
    // Through the copy into a BGR image (several scratch pieces per line).
    memimg out(1, 3, 3, 300, 2, 8);
    ASSERT_EQ(qvip8_copy(nullptr, &v, &out.img), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 300; ++x) {
            uint8_t g = par.at(x, y)[0];
            ASSERT_EQ(out.at(x, y)[0], r0[g]);
            ASSERT_EQ(out.at(x, y)[1], r1[g]);
            ASSERT_EQ(out.at(x, y)[2], r2[g]);
        }
    // Writing is not offered, neither by line nor by block.
    std::vector<unsigned char> before(par.px);
    ASSERT_GE(v.ioset(&v, 0, 1, 7), 0);
    EXPECT_EQ(v.iorite(&v, 0, out.px.data(), 10, 0, 0), 0u);
    ASSERT_GE(v.bxts(&v, 0, 1, 7), 0);
    int32_t pt[3] = {1, 1, 0};
    uint8_t val[3] = {9, 9, 9};
    v.bxta(&v, QVIM_BXT_COORDS, val, pt, 1, QVIM_BXT_WRITE);
    EXPECT_EQ(par.px, before);
    // One pixie of the expansion.
    ASSERT_GE(v.ioset(&v, 0, 1, 2), 0);
    uint8_t one[5];
    ASSERT_EQ(v.ioread(&v, 0, one, 5, 0, 1), 5u);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(one[x], r1[par.at(x, 1)[0]]);
}

TEST(TableView, FourthPixieWithoutTable)
{
    // One-pixie parent shown as four pixies, three tables: the fourth is produced as 0.
    memimg par(1, 1, 1, 6, 1, 8);
    par.fill(2);
    auto r = rtab<uint8_t>(256), w = wtab<uint8_t>(256);
    qvimage v;
    ASSERT_EQ(qvimage_lut2a(&v, &par.img, 0, r.data(), r.data(), r.data(), nullptr, w.data(), w.data(), w.data(),
                            nullptr, 4, 4, 0, 0x1),
              0);
    ASSERT_GE(v.ioset(&v, 0, 1, 0xF), 0);
    uint8_t got[24];
    std::memset(got, 0xEE, sizeof got);
    ASSERT_EQ(v.ioread(&v, 0, got, 6, 0, 0), 6u);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(got[4 * x], r[par.at(x, 0)[0]]);
        EXPECT_EQ(got[4 * x + 3], 0);
    }
    // Four-pixie parent with three tables: the fourth passes unchanged both ways.
    memimg four(1, 4, 68, 5, 1, 8);
    four.fill(8);
    ASSERT_EQ(qvimage_lut2a(&v, &four.img, 0, r.data(), r.data(), r.data(), nullptr, w.data(), w.data(), w.data(),
                            nullptr, 0, 0, 0, 0x1),
              0);
    ASSERT_GE(v.ioset(&v, 0, 1, 0xF), 0);
    ASSERT_EQ(v.ioread(&v, 0, got, 5, 0, 0), 5u);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(got[4 * x + 1], r[four.at(x, 0)[1]]);
        EXPECT_EQ(got[4 * x + 3], four.at(x, 0)[3]);
    }
    for (int i = 0; i < 20; ++i) got[i] = static_cast<uint8_t>(i + 100);
    ASSERT_EQ(v.iorite(&v, 0, got, 5, 0, 0), 5u);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(four.at(x, 0)[2], w[got[4 * x + 2]]);
        EXPECT_EQ(four.at(x, 0)[3], got[4 * x + 3]);
    }
}

TEST(TableView, WindowsAndRelativeParents)
{
    auto r = rtab<uint8_t>(256), w = wtab<uint8_t>(256);
    void *rl[4] = {r.data(), nullptr, nullptr, nullptr};
    void *wl[4] = {w.data(), nullptr, nullptr, nullptr};
    // A narrow window read with wrapping: every line from the same parent columns.
    memimg par(1, 1, 1, 10, 4, 8);
    par.fill(21);
    qvimage v;
    ASSERT_EQ(qvimage_lut2(&v, &par.img, 0, rl, wl, 0, 0, 0, 0), 0);
    ASSERT_EQ(qvimage_setwind(&v, 3, 1, 6, 4), 0);
    ASSERT_GE(v.ioset(&v, 0x40, 1, 1), 0);
    uint8_t got[9];
    ASSERT_EQ(v.ioread(&v, 0, got, 9, 0, 0), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], r[par.at(3 + i % 3, 1 + i / 3)[0]]) << i;
    // A relative parent keeps working when the pair is copied to another array.
    qvimage a[2];
    a[1] = par.img;
    ASSERT_EQ(qvimage_lut2(&a[0], reinterpret_cast<qvimage *>(intptr_t{-64}), 0, rl, wl, 0, 0, 0, 0), 0);
    qvimage b[2];
    std::memcpy(b, a, sizeof a);
    std::memset(a, 0, sizeof a);
    ASSERT_GE(b[0].ioset(&b[0], 0, 1, 1), 0);
    ASSERT_EQ(b[0].ioread(&b[0], 0, got, 2, 4, 2), 2u);
    EXPECT_EQ(got[0], r[par.at(4, 2)[0]]);
    EXPECT_EQ(got[1], r[par.at(5, 2)[0]]);
}

TEST(TableView, ConstructorRefusals)
{
    auto r = rtab<uint8_t>(256);
    void *rl[4] = {r.data(), r.data(), r.data(), r.data()};
    void *none[4] = {nullptr, nullptr, nullptr, nullptr};
    memimg grey(1, 1, 1, 4, 4, 8), rgb(1, 3, 67, 4, 4, 8), five(1, 5, 0, 4, 4, 8), flt(16, 1, 1, 4, 4, 0);
    qvimage v;
    std::memset(&v, 0x44, sizeof v);
    EXPECT_EQ(qvimage_lut2(&v, nullptr, 0, rl, rl, 0, 0, 0, 0), QV_EARG);
    EXPECT_EQ(std::string(v.tag), "NULL2");
    EXPECT_EQ(qvimage_lut2(nullptr, &grey.img, 0, rl, rl, 0, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_lut2(&v, &five.img, 0, rl, rl, 0, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_lut2(&v, &grey.img, 0, nullptr, rl, 0, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_lut2(&v, &grey.img, 0, rl, nullptr, 0, 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_lut2(&v, &grey.img, 0, rl, rl, 5, 5, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_lut2(&v, &grey.img, 0, rl, rl, 3, 0x15, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_lut2(&v, &rgb.img, 0, rl, rl, 3, 3, 0, 0), QV_EARG);  // expansion of a colour parent
    EXPECT_EQ(qvimage_lut2(&v, &rgb.img, 0, rl, none, 0, 0, 0, 0), QV_EARG);  // a needed table missing
    EXPECT_EQ(qvimage_lut2(&v, &flt.img, 0, rl, rl, 0, 0, 0, 0), QV_ETYPE);
    EXPECT_EQ(std::string(v.tag), "NULL2");
    ASSERT_EQ(qvimage_lut2(&v, &rgb.img, 0, rl, rl, 0, 0, 0, 0), 0);
    uint32_t b = rgb.img.aeiou(&rgb.img, 'b', 0, 0, nullptr);
    EXPECT_EQ(v.aeiou(&v, 'b', 0, 0, nullptr), (b & ~0x400FFu) | 0x40000u | ((b & 0xFF) + 2));
    EXPECT_EQ(v.aeiou(&v, 'I', 0, 0, nullptr), rgb.img.aeiou(&rgb.img, 'I', 0, 0, nullptr));
    EXPECT_EQ(v.imapset(&v, 0, 1, 7), QV_ENOTOFFERED);
}

}  // namespace
