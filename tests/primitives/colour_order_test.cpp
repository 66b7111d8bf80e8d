// Colour kernels that move components: red/blue swaps, three-component copies
// and palette expansion, for every element type, at odd and negative strides.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "qv_colour_kernels.h"

namespace {

using clx = pfclxfunc;

// Element k of the pixel at byte offset off in a byte buffer.
template <typename T>
T at(const std::vector<unsigned char> &b, long off, int k)
{
    // The offset may be odd, so the element can be unaligned; copying its bytes reads it at any
    // address, where dereferencing a cast pointer would not be defined.
    T v;
    std::memcpy(&v, b.data() + off + k * sizeof(T), sizeof v);
    return v;
}

// Byte i holds (i * 37 + seed * 11 + 5) mod 256. Since 37 is odd, 256 consecutive bytes are all
// different, so a component taken from a nearby wrong offset shows up. Seed 1 starts at 16 and
// seed 2 at 27, which keeps source and destination distinguishable.
template <typename T>
std::vector<unsigned char> pattern_bytes(size_t n, unsigned seed)
{
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 37 + seed * 11 + 5) & 0xFF);
    return b;
}

TEST(ColourOrder, SwapInPlaceOnFourBytePixels)
{
    unsigned char px[8] = {10, 20, 30, 40, 1, 2, 3, 4};
    npfclx1_RGBxtoBGRx_2n(px, px, 4, 4, 2, 0, nullptr);
    const unsigned char want[8] = {30, 20, 10, 40, 3, 2, 1, 4};
    EXPECT_EQ(0, std::memcmp(px, want, 8));
}

TEST(ColourOrder, ThreeToFourBytePixelsKeepsTheFourthByte)
{
    const unsigned char src[6] = {1, 2, 3, 4, 5, 6};
    // The 77 and 88 are sentinels in the fourth byte of each pixel; the kernel writes three bytes
    // per pixel and has to step over them.
    unsigned char dst[8] = {9, 9, 9, 77, 9, 9, 9, 88};
    npfclx1_RGBxtoBGRx_2n(src, dst, 3, 4, 2, 0, nullptr);
    const unsigned char want[8] = {3, 2, 1, 77, 6, 5, 4, 88};
    EXPECT_EQ(0, std::memcmp(dst, want, 8));
    // Runs over the result of the swap, so every colour byte that differs between the two orders
    // must be rewritten while the sentinels survive a second pass.
    npfclx1_RGBxtoRGBx_2n(src, dst, 3, 4, 2, 0, nullptr);
    const unsigned char want2[8] = {1, 2, 3, 77, 4, 5, 6, 88};
    EXPECT_EQ(0, std::memcmp(dst, want2, 8));
}

TEST(ColourOrder, ContiguousSwapOfNinePixelsIgnoresStridesAndDestination)
{
    std::vector<unsigned char> px(27 + 3);
    std::iota(px.begin(), px.end(), 0);
    std::vector<unsigned char> want = px;
    for (int i = 0; i < 9; ++i) std::swap(want[3 * i], want[3 * i + 2]);
    // The null destination, the strides 1000 and -7 and the sixth argument 5 must have no effect:
    // the kernel works in place on the source pointer, three bytes per pixel.
    npfclx1_RGB3toBGR3_1i(px.data(), nullptr, 1000, -7, 9, 5, nullptr);
    EXPECT_EQ(want, px);  // the three bytes after the ninth pixel are untouched
}

TEST(ColourOrder, PaletteExamples)
{
    // 1024 bytes are 256 entries of four, one for each possible byte index.
    std::vector<uint8_t> pal4(1024);
    for (size_t i = 0; i < pal4.size(); ++i) pal4[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint8_t idx[2] = {2, 255};
    uint8_t out[8] = {0, 0, 0, 99, 0, 0, 0, 99};
    // Index 2 selects the entry at byte 2 * 4 = 8 and index 255 the one at 255 * 4 = 1020. Read as
    // signed, 255 would be -1 and point before the palette.
    npfclx1_BGRLut4toBGRx(idx, out, 1, 4, 2, pal4.data());
    EXPECT_EQ(pal4[8], out[0]);
    EXPECT_EQ(pal4[9], out[1]);
    EXPECT_EQ(pal4[10], out[2]);
    EXPECT_EQ(99, out[3]);
    EXPECT_EQ(pal4[1020], out[4]);
    EXPECT_EQ(pal4[1022], out[6]);
    EXPECT_EQ(99, out[7]);

    // Three elements for each of the 65536 possible 16-bit indices, so no index can run past the
    // end.
    std::vector<uint16_t> pal3(3 * 65536);
    for (size_t i = 0; i < pal3.size(); ++i) pal3[i] = static_cast<uint16_t>(i ^ 0x5A5A);
    const uint16_t idx16[1] = {1000};
    uint16_t out16[3] = {};
    // Strides are in bytes: 2 for one index, 6 for three 16-bit components. Index 1000 selects the
    // elements from 3 * 1000 = 3000 on.
    npfclx2_BGRLut3toBGRx(idx16, out16, 2, 6, 1, pal3.data());
    EXPECT_EQ(pal3[3000], out16[0]);
    EXPECT_EQ(pal3[3001], out16[1]);
    EXPECT_EQ(pal3[3002], out16[2]);
}

// Every palette kernel against the reference, the index read unsigned, at
// strides that skip and pad.
template <typename T, int E>
void check_palette(void (*k)(const T *, T *, int64_t, int64_t, size_t, const T *))
{
    const size_t entries = 256;
    std::vector<T> pal(E * entries);
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<T>(i * 2654435761u);
    const size_t n = 40;
    // Indices occupy every second element and the gaps stay 0, so a kernel that ignored its source
    // stride would look up entry 0 for the second pixel instead of entry 96.
    std::vector<T> idx(2 * n);
    // The first indices are 255, 96 and 193. Reducing them modulo 256 keeps them inside the small
    // palette for the wider index types too.
    for (size_t i = 0; i < n; ++i) idx[2 * i] = static_cast<T>((i * 97 + 255) % entries);
    // Each destination pixel has room for five elements, of which three are written; the other two
    // must still hold 7 afterwards.
    std::vector<T> dst(5 * n, T(7));
    k(idx.data(), dst.data(), 2 * sizeof(T), 5 * sizeof(T), n, pal.data());
    for (size_t i = 0; i < n; ++i) {
        size_t e = idx[2 * i];
        for (int c = 0; c < 3; ++c) ASSERT_EQ(pal[E * e + c], dst[5 * i + c]) << i;
        ASSERT_EQ(T(7), dst[5 * i + 3]);
        ASSERT_EQ(T(7), dst[5 * i + 4]);
    }
}

TEST(ColourOrder, PalettesAllTypes)
{
    check_palette<uint8_t, 3>(npfclx1_BGRLut3toBGRx);
    check_palette<uint16_t, 3>(npfclx2_BGRLut3toBGRx);
    check_palette<uint32_t, 3>(npfclx4_BGRLut3toBGRx);
    check_palette<uint8_t, 4>(npfclx1_BGRLut4toBGRx);
    check_palette<uint16_t, 4>(npfclx2_BGRLut4toBGRx);
    check_palette<uint32_t, 4>(npfclx4_BGRLut4toBGRx);
}

// The kernels of one element type. They share one signature, so check_order can pass byte buffers
// and typed arrays to them alike.
struct OrderKernels {
    clx swap3_1i, swap_2n, copy_2n;
    clx swap4_1i;  // null where the type has none
    size_t elem;
};

template <typename T>
void check_order(const OrderKernels &ks)
{
    const size_t E = sizeof(T);
    // Strided copies at odd byte strides (unaligned elements), forward and backward.
    struct Geo { long ss, ds; };
    // For two-byte elements the stride pairs are 6/6, 7/11, -10/6 and 8/-11. Every destination
    // stride is at least three elements in size, so written pixels do not overlap and their order
    // does not matter.
    for (Geo g : {Geo{long(3 * E), long(3 * E)}, Geo{long(3 * E + 1), long(4 * E + 3)}, Geo{-long(5 * E), long(3 * E)},
                  Geo{long(4 * E), -long(3 * E + 5)}}) {
        for (bool reverse : {true, false}) {
            const size_t n = 13;
            // Both runs start in the middle of buffers of 2 * span bytes, which leaves room in
            // either direction: the farthest pixel is 12 strides of at most 8 * E bytes away, well
            // within 64 * E * 13.
            const long span = 64 * long(E) * long(n);
            std::vector<unsigned char> src = pattern_bytes<T>(2 * span, 1), dst = pattern_bytes<T>(2 * span, 2);
            // Starting from the destination's own pattern makes the final comparison cover the
            // gaps and margins as well as the pixels.
            std::vector<unsigned char> want = dst;
            const long s0 = span, d0 = span;
            for (size_t i = 0; i < n; ++i) {
                long so = s0 + long(i) * g.ss, dof = d0 + long(i) * g.ds;
                T c[3] = {at<T>(src, so, 0), at<T>(src, so, 1), at<T>(src, so, 2)};
                if (reverse) std::swap(c[0], c[2]);
                std::memcpy(want.data() + dof, c, 3 * E);
            }
            (reverse ? ks.swap_2n : ks.copy_2n)(src.data() + s0, dst.data() + d0, g.ss, g.ds, n, 0, nullptr);
            ASSERT_EQ(want, dst) << "elem " << E << " strides " << g.ss << "," << g.ds << " reverse " << reverse;
        }
    }
    // In place with equal strides: the swap exchanges components 0 and 2, the copy
    // changes nothing; a count of 0 changes nothing either.
    for (long stride : {long(3 * E), long(4 * E + 1)}) {
        std::vector<unsigned char> buf = pattern_bytes<T>(stride * 11, 3), want = buf;
        for (int i = 0; i < 11; ++i) {
            // Exchanges the components byte by byte, component 2 beginning 2 * E bytes into the
            // pixel, so the odd stride 4 * E + 1 needs no aligned access.
            for (size_t b = 0; b < E; ++b) std::swap(want[i * stride + b], want[i * stride + 2 * E + b]);
        }
        ks.swap_2n(buf.data(), buf.data(), stride, stride, 11, 0, nullptr);
        ASSERT_EQ(want, buf);
        // The buffer is already swapped here, and want describes that state; copying it onto
        // itself must leave it so.
        ks.copy_2n(buf.data(), buf.data(), stride, stride, 11, 0, nullptr);
        ASSERT_EQ(want, buf);
        ks.swap_2n(buf.data(), buf.data(), stride, stride, 0, 0, nullptr);
        ASSERT_EQ(want, buf);
    }
    // Contiguous in-place swaps, three and four components.
    for (int P : {3, 4}) {
        clx k = P == 3 ? ks.swap3_1i : ks.swap4_1i;
        if (!k) continue;
        // The two elements beyond the 17th pixel are part of the comparison and catch a kernel
        // that runs past its count.
        std::vector<T> px(P * 17 + 2);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<T>(i * 3 + 1);
        std::vector<T> want = px;
        for (int i = 0; i < 17; ++i) std::swap(want[P * i], want[P * i + 2]);
        // The strides of 3 bytes do not match the pixel size for four components or wider
        // elements; the expected result still has tightly packed pixels, so these kernels must not
        // use them.
        k(px.data(), px.data(), 3, 3, 17, 0, nullptr);
        ASSERT_EQ(want, px) << "components " << P;
        k(px.data(), px.data(), 3, 3, 0, 0, nullptr);
        ASSERT_EQ(want, px);
    }
}

TEST(ColourOrder, SwapsAndCopiesAllTypes)
{
    check_order<uint8_t>({npfclx1_RGB3toBGR3_1i, npfclx1_RGBxtoBGRx_2n, npfclx1_RGBxtoRGBx_2n, npfclx1_RGB4toBGR4_1i, 1});
    check_order<uint16_t>({npfclx2_RGB3toBGR3_1i, npfclx2_RGBxtoBGRx_2n, npfclx2_RGBxtoRGBx_2n, npfclx2_RGB4toBGR4_1i, 2});
    check_order<uint32_t>({npfclx4_RGB3toBGR3_1i, npfclx4_RGBxtoBGRx_2n, npfclx4_RGBxtoRGBx_2n, nullptr, 4});
    check_order<float>({npfclxf_RGB3toBGR3_1i, npfclxf_RGBxtoBGRx_2n, npfclxf_RGBxtoRGBx_2n, nullptr, 4});
    check_order<double>({npfclxd_RGB3toBGR3_1i, npfclxd_RGBxtoBGRx_2n, npfclxd_RGBxtoRGBx_2n, nullptr, 8});
}

}  // namespace
