// Worked cases of the element conversion kernels: values a reader can check
// by hand, for the integer, integer-real and real-real families.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "qv_convert.h"

namespace {

// Converts one element with a strided kernel (strides = element sizes).
template <typename D, typename S>
D one(pfbixfunc k, S v, int shift = 0, std::uint32_t mask = 0)
{
    // With a count of 1 the strides are never needed to reach a second element. The last argument
    // serves as a bit mask in the masking kernels, and as the limit or scale factor in the real
    // conversions below.
    D out{};
    k(&v, &out, sizeof(S), sizeof(D), 1, shift, mask);
    return out;
}

TEST(ConvertExamples, IntegerNarrowingAndFixedShifts)
{
    EXPECT_EQ(one<std::uint8_t>(npfbix_2to1_i, std::uint16_t{0x1234}), 0x34);
    EXPECT_EQ(one<std::uint8_t>(npfbix_2to1_r8i, std::uint16_t{0x1234}), 0x12);
    EXPECT_EQ(one<std::uint8_t>(npfbix_4to1_r24n, std::uint32_t{0xA1B2C3D4}), 0xA1);
    EXPECT_EQ(one<std::uint16_t>(npfbix_4to2_i, std::uint32_t{0xA1B2C3D4}), 0xC3D4);
    EXPECT_EQ(one<std::uint16_t>(npfbix_4to2_r16n, std::uint32_t{0xA1B2C3D4}), 0xA1B2);
    // 0xFF << 12 is 0xFF000, and storing it in 16 bits drops the top digit.
    EXPECT_EQ(one<std::uint16_t>(npfbix_1to2_li, std::uint8_t{0xFF}, 12), 0xF000);
    EXPECT_EQ(one<std::uint16_t>(npfbix_1to2_l8i, std::uint8_t{0xFF}), 0xFF00);
    EXPECT_EQ(one<std::uint32_t>(npfbix_1to4_l24n, std::uint8_t{0xAB}), 0xAB000000u);
    EXPECT_EQ(one<std::uint32_t>(npfbix_2to4_l16i, std::uint16_t{0xABCD}), 0xABCD0000u);
    // The shift is done in more than 8 bits, so a count equal to the element's width gives 0
    // instead of wrapping to a shift by 0.
    EXPECT_EQ(one<std::uint8_t>(npfbix_1to1_ri, std::uint8_t{0xFF}, 8), 0);
    EXPECT_EQ(one<std::uint32_t>(npfbix_4to4_li, std::uint32_t{3}, 31), 0x80000000u);
    // The mask applies before the shift: 0xABCD & 0x0FF0 = 0x0BC0, then >> 4 = 0xBC. Shifting
    // first would give 0x0ABC & 0x0FF0 = 0x0AB0, and so 0xB0.
    EXPECT_EQ(one<std::uint8_t>(npfbix_2to1_mrn, std::uint16_t{0xABCD}, 4, 0x0FF0), 0xBC);
    // Again mask first: 0xA7 & 0x0F = 7, then 7 << 12 = 0x7000. In the other order the mask would
    // leave 0.
    EXPECT_EQ(one<std::uint16_t>(npfbix_1to2_mln, std::uint8_t{0xA7}, 12, 0x0F), 0x7000);
    // Shift counts are taken modulo 32.
    EXPECT_EQ(one<std::uint32_t>(npfbix_4to4_rn, std::uint32_t{0x80}, 36), 0x8u);
    // Widening zero-extends.
    EXPECT_EQ(one<std::uint32_t>(npfbix_1to4_n, std::uint8_t{0x80}), 0x80u);
}

TEST(ConvertExamples, ByteReversal)
{
    std::uint16_t h[2] = {0x1234, 0xABCD};
    // Strides of 0 are passed on purpose: this kernel steps over adjacent elements by itself,
    // while the next one follows its 8-byte strides and reaches w[0] and w[2].
    npfbix_2to2_sbi(h, h, 0, 0, 2, 0, 0);
    EXPECT_EQ(h[0], 0x3412);
    EXPECT_EQ(h[1], 0xCDAB);
    std::uint32_t w[3] = {0x11223344, 0, 0xAABBCCDD};
    npfbix_4to4_sbn(w, w, 8, 8, 2, 0, 0);
    EXPECT_EQ(w[0], 0x44332211u);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2], 0xDDCCBBAAu);
}

TEST(ConvertExamples, FixedStrideCopies)
{
    const std::uint8_t src[3] = {0xA, 0xB, 0xC};
    std::uint8_t dst[6] = {1, 2, 3, 4, 5, 6};
    // The steps are built into the kernel, 1 byte in the source and 2 in the destination, so the
    // strides of 99 must be ignored and the bytes 2, 4 and 6 in between must stay.
    npfbix_1to1_n12(src, dst, 99, 99, 3, 0, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 6), (std::vector<std::uint8_t>{0xA, 2, 0xB, 4, 0xC, 6}));

    std::uint8_t down[6] = {};
    // The destination pointer is the highest byte written; the kernel moves down by 2, to offsets
    // 5, 3 and 1.
    npfbix_1to1_n1FE(src, down + 5, 0, 0, 3, 0, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(down, down + 6), (std::vector<std::uint8_t>{0, 0xC, 0, 0xB, 0, 0xA}));

    std::uint8_t far[24] = {};
    far[23] = 1;
    far[15] = 2;
    far[7] = 3;
    std::uint8_t spaced[12] = {};
    // The source moves down by 8 bytes, through 23, 15 and 7, while the destination moves up by 4.
    npfbix_1to1_nF84(far + 23, spaced, 0, 0, 3, 0, 0);
    EXPECT_EQ(spaced[0], 1);
    EXPECT_EQ(spaced[4], 2);
    EXPECT_EQ(spaced[8], 3);

    const std::uint16_t wide[4] = {0x0102, 0xFFFF, 0x0A0B, 0xFFFF};
    std::uint8_t narrow[2];
    // The source step of 4 bytes skips the 0xFFFF elements, and the shift of 4 comes before the
    // cut to a byte: 0x0102 >> 4 = 0x10 and 0x0A0B >> 4 = 0xA0.
    npfbix_2to1_rn41(wide, narrow, 0, 0, 2, 4, 0);
    EXPECT_EQ(narrow[0], 0x10);
    EXPECT_EQ(narrow[1], 0xA0);
}

TEST(ConvertExamples, NarrowingInPlace)
{
    std::uint16_t buf[4] = {0x1101, 0x2202, 0x3303, 0x4404};
    // Result i goes to byte i while source i starts at byte 2 * i, so going upwards overwrites
    // only elements that have already been read. Going downwards one element at a time would
    // destroy sources still needed.
    npfbix_2to1_i(buf, buf, 0, 0, 4, 0, 0);
    const auto *b = reinterpret_cast<const std::uint8_t *>(buf);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0x02);
    EXPECT_EQ(b[2], 0x03);
    EXPECT_EQ(b[3], 0x04);
}

TEST(ConvertExamples, RealToIntegerClamped)
{
    // A = 255.
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_an, 300.7, 0, 255), 255);
    // The fraction is dropped, not rounded, so 254.9 gives 254.
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_an, 254.9, 0, 255), 254);
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_an, 0.7, 0, 255), 0);
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_an, -3.0, 0, 255), 0);
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_an, HUGE_VAL, 0, 255), 255);
    // A NaN compares false with both bounds, so it needs a defined result of its own: 0, the same
    // as the lower limit.
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_an, std::nan(""), 0, 255), 0);
    // A = 15, shift 4: the limit itself is shifted.
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_aln, 20.0, 4, 15), 240);
    // Truncation comes before the shift: 7.9 becomes 7 and 7 << 4 = 112. Scaling by 16 first would
    // give 126.
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_aln, 7.9, 4, 15), 112);
    // Clamped to 65535 first, then shifted: 65535 >> 8 = 255.
    EXPECT_EQ(one<std::uint16_t>(npfbix_fto2_arn, 70000.0f, 8, 65535), 255);
    // Scaled: K = 255.
    EXPECT_EQ(one<std::uint8_t>(npfbix_fto1_akn, 1.0f, 0, 255), 255);
    EXPECT_EQ(one<std::uint8_t>(npfbix_fto1_akn, 2.0f, 0, 255), 255);
    EXPECT_EQ(one<std::uint8_t>(npfbix_fto1_akn, 0.5f, 0, 255), 127);
    EXPECT_EQ(one<std::uint8_t>(npfbix_fto1_akn, 0.999f, 0, 255), 254);
    EXPECT_EQ(one<std::uint8_t>(npfbix_fto1_akn, -0.5f, 0, 255), 0);
    // 0.5 * 65535 = 32767.5 is cut to 32767, and 32767 >> 8 = 127.
    EXPECT_EQ(one<std::uint16_t>(npfbix_dto2_arkn, 0.5, 8, 65535), 127);
    EXPECT_EQ(one<std::uint16_t>(npfbix_dto2_arkn, 1.0, 8, 65535), 255);
    // As a float the factor 4294967295 rounds to 4294967296, so the product is 2147483648 and >>
    // 16 gives 32768. An exact product of 2147483647.5 would give 32767, so computing this in
    // double changes the result.
    EXPECT_EQ(one<std::uint32_t>(npfbix_fto4_arkn, 0.5f, 16, 4294967295u), 32768u);
    EXPECT_EQ(one<std::uint32_t>(npfbix_fto4_akn, 1.0f, 0, 4294967295u), 4294967295u);
    EXPECT_EQ(one<std::uint32_t>(npfbix_dto4_an, 4294967294.9, 0, 4294967295u), 4294967294u);
    EXPECT_EQ(one<std::uint32_t>(npfbix_dto4_an, 1e300, 0, 4294967295u), 4294967295u);
}

TEST(ConvertExamples, RealToIntegerUnclampedWraps)
{
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_kn, 2.0, 0, 255), 254);   // 510 cut to 8 bits
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_kn, -1.0, 0, 255), 1);    // -255 cut to 8 bits
    EXPECT_EQ(one<std::uint8_t>(npfbix_dto1_kn, std::nan(""), 0, 255), 0);
    // The product 65535e12 has 61440 in its low 16 bits, so a conversion through a 64-bit integer
    // would give that instead of the expected 0.
    EXPECT_EQ(one<std::uint16_t>(npfbix_dto2_kn, 1e12, 0, 65535), 0);  // beyond a 32-bit integer
    // Here the low 32 bits of the whole product are expected: 8589934590 - 4294967296 =
    // 4294967294. A 32-bit destination therefore needs a wider intermediate than the narrower
    // ones.
    EXPECT_EQ(one<std::uint32_t>(npfbix_dto4_kn, 2.0, 0, 4294967295u), 4294967294u);
    EXPECT_EQ(one<std::uint16_t>(npfbix_fto2_rkn, 0.5f, 4, 65535), 32767 >> 4);
    // 32767.5 is truncated to 32767 before the shift; 32767 << 4 = 524272, whose low 16 bits are
    // 65520.
    EXPECT_EQ(one<std::uint16_t>(npfbix_fto2_lkn, 0.5f, 4, 65535), (32767 << 4) & 0xFFFF);
}

TEST(ConvertExamples, IntegerToReal)
{
    EXPECT_EQ(one<float>(npfbix_1tof_kn, std::uint8_t{255}, 0, 255), 1.0f);
    EXPECT_EQ(one<float>(npfbix_1tof_kn, std::uint8_t{1}, 0, 255), 1.0f / 255.0f);
    EXPECT_EQ(one<float>(npfbix_1tof_kn, std::uint8_t{0}, 0, 255), 0.0f);
    EXPECT_EQ(one<double>(npfbix_2tod_kn, std::uint16_t{65535}, 0, 65535), 1.0);
    EXPECT_EQ(one<float>(npfbix_2tof_kn, std::uint16_t{65535}, 0, 65535), 1.0f);
    EXPECT_EQ(one<double>(npfbix_4tod_kn, std::uint32_t{4294967295u}, 0, 4294967295u), 1.0);
    // A float cannot hold 4294967295 and rounds it to 2^32, yet the full-scale element must still
    // come out as exactly 1.
    EXPECT_EQ(one<float>(npfbix_4tof_kn, std::uint32_t{4294967295u}, 0, 4294967295u), 1.0f);
    EXPECT_EQ(one<double>(npfbix_1tod_ln, std::uint8_t{3}, 4), 48.0);
    // The shifted value needs 47 bits and must arrive whole, whereas the 4-byte element in the
    // next case loses what passes bit 31.
    EXPECT_EQ(one<double>(npfbix_2tod_ln, std::uint16_t{65535}, 31), 65535.0 * 2147483648.0);
    EXPECT_EQ(one<double>(npfbix_4tod_ln, std::uint32_t{(1u << 28) | 1u}, 4), 16.0);  // bit 28 shifted out
    EXPECT_EQ(one<float>(npfbix_4tof_n, std::uint32_t{16777217}), 16777216.0f);         // rounded to nearest
    EXPECT_EQ(one<double>(npfbix_2tod_mrn, std::uint16_t{0xABCD}, 4, 0x0FF0), double(0xBC));
    // The shifted value of an unsigned element stays unsigned (never negative).
    EXPECT_EQ(one<float>(npfbix_2tof_lkn, std::uint16_t{65535}, 16, 65535), 4294901760.0f * (1.0f / 65535.0f));
    // 0xFF << 24 sets bit 31; taken as a signed 32-bit value it would be -16777216 and the result
    // negative.
    EXPECT_GT(one<double>(npfbix_1tod_mlkn, std::uint8_t{0xFF}, 24, 255), 0.0);
}

TEST(ConvertExamples, RealToReal)
{
    const float big = std::numeric_limits<float>::max();
    // Finite values and infinities beyond the float range saturate to the largest finite float
    // with their sign; a NaN passes through as a NaN.
    EXPECT_EQ(one<float>(npfbix_dtof_n, 1e39), big);
    EXPECT_EQ(one<float>(npfbix_dtof_n, -HUGE_VAL), -big);
    EXPECT_EQ(one<float>(npfbix_dtof_n, HUGE_VAL), big);
    EXPECT_TRUE(std::isnan(one<float>(npfbix_dtof_n, std::nan(""))));
    EXPECT_EQ(one<float>(npfbix_dtof_n, 0.1), 0.1f);
    EXPECT_EQ(one<double>(npfbix_ftod_n, 0.1f), static_cast<double>(0.1f));
    // Same-type copies keep a NaN's payload bit for bit.
    const std::uint32_t payload = 0x7FA12345u;
    std::uint32_t out = 0;
    // The bits stay in integers and are passed by address, because this pattern is a signalling
    // NaN and moving it through a float variable could set its quiet bit on some processors.
    npfbix_ftof_n(&payload, &out, 4, 4, 1, 0, 0);
    EXPECT_EQ(out, payload);
    const std::uint64_t dpayload = 0x7FF0000000000123ull;  // a signalling NaN
    std::uint64_t dout = 0;
    npfbix_dtod_n(&dpayload, &dout, 8, 8, 1, 0, 0);
    EXPECT_EQ(dout, dpayload);
}

}  // namespace
