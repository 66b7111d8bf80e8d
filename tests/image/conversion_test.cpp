// Kernel selection and the converted transfers of memory images and the
// generic block transfer (bit placement, masking, byte order, type changes).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qv_convert.h"
#include "qv_element_inplace.h"
#include "qv_image.h"
#include "qv_status.h"

namespace {

// Checks which conversion kernel is picked for given data types, bit widths and byte orders, and
// what comes out when images are read and written through such kernels. The selection tests call
// the selectors directly and compare the returned kernel, shift and mask. The transfer tests go
// through an image: ioset or bxts fixes the scan mode, data-type code and pixie mask, and the
// ioread, iorite or bxta calls after it work under that setting. The generic qvimbxts and qvimbxta
// pair needs the same order. The images work on the tests' own buffers, so stored values are
// checked straight in the buffer.
template <typename T>
T val(T v)
{
    return v;
}

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// A uint16 image with 12 bits in use at the low end.
struct twelve_bit {
    // The image works directly on this storage, so buf must keep its size and address for as long
    // as img is used.
    std::vector<uint16_t> buf;
    qvimage img;
    twelve_bit(int w, int h, int pixies, bool other_order = false) : buf(size_t(w) * h * pixies)
    {
        // Multiplying by the odd number 37 keeps 4096 neighbouring elements distinct within 12
        // bits; element 111 gives 4107, which wraps to 11.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint16_t>((i * 37) & 0xFFF);
        qvimdata d{};
        qviminitdata(&d, 2, 12, pixies, pixies == 3 ? 3 : 1);
        qvxy dims{w, h};
        if (other_order) {
            // Set after qviminitdata, which leaves byteorder at 0. The buffer is swapped to match,
            // so 0x0025 is held as 0x2500 while its meaning stays 37.
            d.byteorder = 0x800;
            for (auto &v : buf) v = swap16(v);
        }
        // A constructor cannot use the ASSERT macros, so a failure here is reported but the test
        // body still runs.
        EXPECT_EQ(qvimage_memdata(&img, buf.data(), 0, &dims, 0, &d, nullptr, 0), 0);
    }
};

TEST(KernelSelection, BitAdjustmentExamples)
{
    twelve_bit t(4, 2, 1);
    // Starting values no selector should return, so the checks below show that the result was
    // really written.
    uint32_t param = 99;
    qvimadjustfunc k = nullptr, sw = nullptr;
    // The read moves 12 low bits to the top of a 16-bit element, so the count is 16 - 12 = 4. The
    // write on side 1 has the same count but reports 0x10 for the opposite direction.
    EXPECT_EQ(qvimdatauintmodexxf16(&t.img, 0, 0x102, &param, &k), 0x08u);
    EXPECT_EQ(param, 4u);
    EXPECT_EQ(qvimdatauintmodexxf16(&t.img, 1, 0x102, &param, &k), 0x10u);
    EXPECT_EQ(param, 4u);
    EXPECT_EQ(qvimdatauintmodexxswabf16(&t.img, 0, 0x202, &param, &k, &sw), 0u);
    EXPECT_EQ(k, npfbix0_nop);
    EXPECT_EQ(sw, npfbix0_nop);
    // 0xA02 is 0x202 plus the byte order bit 0x800: the bits already sit where they are wanted, so
    // only the swap kernel is real.
    EXPECT_EQ(qvimdatauintmodexxswabfapy(&t.img, 0, 0xA02, &param, &k, &sw), 0x40u);
    EXPECT_NE(sw, npfbix0_nop);
    EXPECT_EQ(qvimdatauintmodexxf16(&t.img, 1, 0x602, &param, &k), 0x20u);
    // Twelve bits in use give the mask (1 << 12) - 1 = 0x0FFF, returned in the same parameter that
    // carries a shift count for 0x102.
    EXPECT_EQ(param, 0x0FFFu);
    EXPECT_EQ(qvimdatauintmodexxf16(&t.img, 0, 0x602, &param, &k), 0u);  // reads never mask with words 0
    // The second selector of the in-place kernels makes the same choices.
    for (auto [side, dt] : {std::pair{0, 0x102u}, std::pair{1, 0x102u}, std::pair{1, 0x602u}, std::pair{0, 0x202u}}) {
        // Both parameters start at the same value, so they also compare equal where a selector
        // leaves them untouched.
        uint32_t p16 = 7, pfa = 7;
        qvimadjustfunc k16 = nullptr, kfa = nullptr;
        EXPECT_EQ(qvimdatauintmodexxfapy(&t.img, side, dt, &pfa, &kfa),
                  qvimdatauintmodexxf16(&t.img, side, dt, &p16, &k16));
        EXPECT_EQ(pfa, p16);
        EXPECT_EQ(kfa, k16);
    }
    pfbixfunc k2 = nullptr, s2 = nullptr;
    EXPECT_EQ(qvimdatauint2modexxswabf16(&t.img, 0, 0x102, &param, &k2, &s2), 0x08u);
    EXPECT_EQ(k2, npfbix_2to2_ln);
    EXPECT_EQ(s2, npfbix_0to0);
    EXPECT_EQ(qvimdatauint2modexxfapy(&t.img, 1, 0x102, &param, &k2), 0x10u);
    EXPECT_EQ(k2, npfbix_2to2_rn);
    // 0xE02 joins masking and swapping, and the result 0x60 is the 0x20 of the mask case and the
    // 0x40 of the swap case together.
    EXPECT_EQ(qvimdatauint2modexxswabfapy(&t.img, 1, 0xE02, &param, &k2, &s2), 0x60u);
    EXPECT_EQ(k2, npfbix_2to2_mn);
    EXPECT_EQ(s2, npfbix_2to2_sbn);
    // A full 16-bit image: only the byte order matters.
    std::vector<uint16_t> full(4);
    qvimage img;
    qvxy dims{2, 2};
    ASSERT_EQ(qvimage_memory(&img, full.data(), &dims, 0, 2, 16, 1, 1, 0), 0);
    // With 16 of 16 bits in use the shift would be 16 - 16 = 0, so top and low placement mean the
    // same.
    for (uint32_t dt : {0x002u, 0x102u, 0x202u, 0x602u})
        EXPECT_EQ(qvimdatauintmodexxf16(&img, 0, dt, &param, &k), 0u) << dt;
    // Real data-type codes are copied as they are by the two-buffer form.
    ASSERT_EQ(qvimage_memory(&img, full.data(), &dims, 0, 16, 0, 1, 1, 0), 0);
    // The float copy has no shift or mask, and the selector must leave the caller's parameter
    // alone; 77 has to survive the call.
    param = 77;
    EXPECT_EQ(qvimdatauint2modexxf16(&img, 0, 0x10, &param, &k2), 0u);
    EXPECT_EQ(k2, npfbix_ftof_n);
    EXPECT_EQ(param, 77u);
}

TEST(KernelSelection, Packing)
{
    pfbixfunc k = nullptr;
    // The argument is the number of elements per pixel. Counts 3 and 8 have their own kernels, 12
    // falls to the general one, and a negative count gives the kernel that does nothing.
    qvimdatapackf16(3, &k);
    EXPECT_EQ(k, npfbix_z3toz3_n);
    qvimdatapackfapy(12, &k);
    EXPECT_EQ(k, npfbix_zntozn_n);
    qvimdatapackf16(-1, &k);
    EXPECT_EQ(k, npfbix_0to0);
    qvimdatapackf16(8, &k);
    EXPECT_EQ(k, npfbix_z8toz8_n);
}

TEST(KernelSelection, GeneralSelectorExamples)
{
    pfbixfunc k = nullptr;
    int shift = -1;
    uint32_t mask = 1;
    // The arguments run source step and destination step in bytes, source and destination code,
    // side, bits in use on each side, and the scaling flag. Eight bits going to the top of sixteen
    // need a left shift of 16 - 8 = 8.
    ASSERT_EQ(qvimselectpfbixfunc(1, 2, 0x201, 0x102, 0, 8, 16, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_1to2_l8i);
    EXPECT_EQ(shift, 8);
    ASSERT_EQ(qvimselectpfbixfunc(1, 2, 0x201, 0x102, 0, 8, 16, 0, &k, &shift, &mask), 0);
    ASSERT_EQ(qvimselectpfbixfunc(2, 4, 0x202, 0x10, 0, 12, 32, 1, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_2tof_kn);
    EXPECT_EQ(shift, 0);
    // Scaling to float uses the range of the whole 16-bit element, 0xFFFF, even though only 12
    // bits are declared in use.
    EXPECT_EQ(mask, 0xFFFFu);
    ASSERT_EQ(qvimselectpfbixfunc(4, 1, 0x10, 0x201, 0, 8, 8, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_fto1_an);
    EXPECT_EQ(mask, 0xFFu);
    ASSERT_EQ(qvimselectpfbixfunc(4, 8, 0x10, 0x20, 0, 0, 0, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_ftod_n);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(mask, 0u);
    // Strided calls take the strided forms.
    ASSERT_EQ(qvimselectpfbixfunc(3, 2, 0x201, 0x102, 0, 8, 16, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_1to2_l8n);
    // 12 bits at their own place in uint16, read as uint8: right shift by 4.
    ASSERT_EQ(qvimselectpfbixfunc(2, 1, 0x202, 0x201, 0, 12, 8, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_2to1_ri);
    EXPECT_EQ(shift, 4);
    // Masked: only when the other bits would reach the destination.
    ASSERT_EQ(qvimselectpfbixfunc(2, 2, 0x602, 0x202, 0, 12, 12, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_2to2_mi);
    EXPECT_EQ(mask, 0x0FFFu);
    ASSERT_EQ(qvimselectpfbixfunc(2, 2, 0x602, 0x202, 0, 12, 16, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_2to2_li);  // the other bits leave the element: no mask needed
    EXPECT_EQ(shift, 4);
    EXPECT_EQ(mask, 0u);
    // Here the destination element is four bytes wide: shifted left by four, the stray bits 12 to
    // 15 would land in bits 16 to 19 instead of falling off, so the mask is needed as well as the
    // shift.
    ASSERT_EQ(qvimselectpfbixfunc(2, 4, 0x602, 0x204, 0, 12, 16, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_2to4_mln);
    EXPECT_EQ(mask, 0x0FFFu);
    // Source and destination carry the same code and width, so a plain copy is enough although the
    // code has the masking bit.
    ASSERT_EQ(qvimselectpfbixfunc(2, 2, 0x602, 0x602, 0, 12, 12, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(k, npfbix_2to2_i);
    EXPECT_EQ(mask, 0u);
    // Pairs no kernel serves are refused, never served by a wrong kernel.
    k = npfbix_2to2_i;
    // k holds a working kernel before this call, so finding npfbix_0to0 afterwards shows that a
    // refusal overwrites it and a caller cannot run a stale choice.
    EXPECT_EQ(qvimselectpfbixfunc(8, 8, 0x8, 0x2, 0, 64, 16, 0, &k, &shift, &mask), QV_ETYPE);
    EXPECT_EQ(k, npfbix_0to0);
    EXPECT_EQ(qvimselectpfbixfunc(4, 4, 0x10, 0x40, 0, 0, 0, 0, &k, &shift, &mask), QV_ETYPE);
    EXPECT_EQ(qvimselectpfbixfunc(1, 1, 0x3, 0x1, 0, 8, 8, 0, &k, &shift, &mask), QV_ETYPE);
    // Writes with a source of free placement take the destination's bits, unshifted.
    ASSERT_EQ(qvimselectpfbixfunc(2, 2, 0x002, 0x202, 1, 16, 12, 0, &k, &shift, &mask), 0);
    EXPECT_EQ(shift, 0);
    // A mask with the source placed below its bits does not shift by a negative count.
    ASSERT_EQ(qvimselectpfbixfunc(2, 2, 0x402, 0x202, 1, 16, 12, 0, &k, &shift, &mask), 0);
}

// 12-bit data in uint16 read as uint8 and as float through the chosen kernels.
TEST(KernelSelection, TwelveBitAsUint8AndFloat)
{
    // The source runs through all 4096 values that 12 bits can hold, so the loops below leave no
    // input untried.
    std::vector<uint16_t> src(4096);
    for (int i = 0; i < 4096; ++i) src[i] = static_cast<uint16_t>(i);
    pfbixfunc k;
    int shift;
    uint32_t mask;
    ASSERT_EQ(qvimselectpfbixfunc(2, 1, 0x202, 0x201, 0, 12, 8, 0, &k, &shift, &mask), 0);
    std::vector<uint8_t> u8(4096);
    // The steps 2 and 1 are the element sizes in bytes and must agree with those given to the
    // selector, since the kernel was chosen for them.
    k(src.data(), u8.data(), 2, 1, 4096, shift, mask);
    // The four lowest bits are dropped without rounding: 0xABC gives 0xAB and 4095 gives 255.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(u8[i], i >> 4);
    // By value: 4095 stays 4095.0.
    ASSERT_EQ(qvimselectpfbixfunc(2, 4, 0x202, 0x10, 0, 12, 12, 0, &k, &shift, &mask), 0);
    std::vector<float> f(4096);
    k(src.data(), f.data(), 2, 4, 4096, shift, mask);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(f[i], float(i));
    // Scaled: divided by the range of the 16-bit element.
    ASSERT_EQ(qvimselectpfbixfunc(2, 4, 0x202, 0x10, 0, 12, 32, 1, &k, &shift, &mask), 0);
    k(src.data(), f.data(), 2, 4, 4096, shift, mask);
    // Dividing by 65535 means that the largest 12-bit value reaches only about 0.0625, not 1.
    for (int i = 0; i < 4096; i += 97) ASSERT_FLOAT_EQ(f[i], float(i / 65535.0));
    // Top-justified 12-bit data taken as the full element scale to 0..1.
    std::vector<uint16_t> top(4096);
    for (int i = 0; i < 4096; ++i) top[i] = static_cast<uint16_t>(i << 4);
    ASSERT_EQ(qvimselectpfbixfunc(2, 4, 0x102, 0x10, 0, 16, 32, 1, &k, &shift, &mask), 0);
    k(top.data(), f.data(), 2, 4, 4096, shift, mask);
    // The last element is 4095 << 4 = 65520, which scales to about 0.99977. That misses 1 by
    // 15/65535, just inside the tolerance of 1/4096.
    EXPECT_NEAR(f[4095], 1.0f, 1.0f / 4096);
}

TEST(MemoryConversion, TwelveBitPlacement)
{
    twelve_bit t(8, 3, 1);
    const std::vector<uint16_t> orig = t.buf;
    // This call must come before the transfers, because ioread and iorite take no data type of
    // their own. It returns 1 on success, whatever the number of pixies selected.
    ASSERT_EQ(t.img.ioset(&t.img, 0, 0x102, 1), 1);
    std::vector<uint16_t> line(8 * 3);
    // The last two arguments are the start column and row, so row 1 begins at element 8 of the
    // buffer. The return value is the number of pixels moved.
    ASSERT_EQ(t.img.ioread(&t.img, 0, line.data(), 8, 0, 1), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(line[i], uint16_t(orig[8 + i] << 4));
    // The low four bits are zero, so the right shift on writing loses nothing: 0xABD0 is stored as
    // 0xABD.
    for (int i = 0; i < 8; ++i) line[i] = static_cast<uint16_t>(0xABC0 + i * 16);
    ASSERT_EQ(t.img.iorite(&t.img, 0, line.data(), 8, 0, 2), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.buf[16 + i], uint16_t(0xABC + i));
    // Mode 0x40 lets a run continue over line ends, so one call fetches all 3 lines of 8. With
    // 0x202 nothing is shifted, and the 48 bytes must match the buffer exactly.
    ASSERT_EQ(t.img.ioset(&t.img, 0x40, 0x202, 1), 1);
    ASSERT_EQ(t.img.ioread(&t.img, 0, line.data(), 24, 0, 0), 24u);
    EXPECT_EQ(0, std::memcmp(line.data(), t.buf.data(), 48));
}

TEST(MemoryConversion, ColumnOrderSubsetAndMaskedWrites)
{
    twelve_bit t(5, 4, 3);
    const std::vector<uint16_t> orig = t.buf;
    // 0x42 combines column order (2) with running on over column ends (0x40). The mask 0x6 selects
    // pixies 1 and 2, so each pixel fills two output elements.
    ASSERT_EQ(t.img.ioset(&t.img, 0x42, 0x102, 0x6), 1);
    std::vector<uint16_t> out(5 * 4 * 2);
    ASSERT_EQ(t.img.ioread(&t.img, 0, out.data(), 20, 0, 0), 20u);
    for (int i = 0; i < 20; ++i) {
        // Columns are 4 high, so output pixel 6 is x = 1, y = 2. Its first value comes from
        // element (2 * 5 + 1) * 3 + 1 = 34.
        int x = i / 4, y = i % 4;
        EXPECT_EQ(out[i * 2], uint16_t(orig[(y * 5 + x) * 3 + 1] << 4));
        EXPECT_EQ(out[i * 2 + 1], uint16_t(orig[(y * 5 + x) * 3 + 2] << 4));
    }
    // Reading must convert in the caller's array only; the stored values stay as they were.
    EXPECT_EQ(t.buf, orig);
    // Writes with 0x602 mask to the 12 bits in use, all three pixies.
    ASSERT_EQ(t.img.ioset(&t.img, 0x42, 0x602, 0x7), 1);
    std::vector<uint16_t> in(5 * 4 * 3);
    // The top four bits are set on purpose, so a write that failed to mask would show: 0xF00B has
    // to be stored as 0x00B.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(0xF000 | (i * 11));
    ASSERT_EQ(t.img.iorite(&t.img, 0, in.data(), 20, 0, 0), 20u);
    for (int i = 0; i < 20; ++i) {
        int x = i / 4, y = i % 4;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(t.buf[(y * 5 + x) * 3 + k], uint16_t(in[i * 3 + k] & 0xFFF));
    }
    // Reads with the same code do not mask (masking words 0).
    ASSERT_EQ(t.img.ioread(&t.img, 0, out.data(), 1, 0, 0), 1u);
}

TEST(MemoryConversion, OtherByteOrder)
{
    // Long lines so that the two-kernel routines run over several chunks.
    for (int pixies : {1, 3}) {
        twelve_bit t(1500, 2, pixies, true);
        std::vector<uint16_t> native(t.buf.size());
        // The reference is built once before the loops. It stays right because the only writes
        // below put back the values just read.
        for (size_t i = 0; i < native.size(); ++i) native[i] = swap16(t.buf[i]);
        for (uint32_t mode : {0u, 0x40u, 0x2u}) {
            // Images with one pixie can only use mask 1, so the other entries fall back to it and
            // repeat the case.
            for (uint32_t mask : {1u, pixies == 3 ? 6u : 1u, pixies == 3 ? 7u : 1u}) {
                SCOPED_TRACE(::testing::Message() << "pixies " << pixies << " mode " << mode << " mask " << mask);
                // The lowest set bit is the first pixie and the number of set bits is the count:
                // mask 6 gives first = 1 and n = 2.
                int first = __builtin_ctz(mask), n = __builtin_popcount(mask);
                // Machine order, own bits: one swap kernel.
                ASSERT_EQ(t.img.ioset(&t.img, mode, 0x202, mask), 1);
                std::vector<uint16_t> out(3000 * 3);
                // In column order a run without 0x40 ends with the column, and the image has only
                // 2 rows.
                uint32_t cnt = mode & 2 ? 2 : 1500;
                ASSERT_EQ(t.img.ioread(&t.img, 0, out.data(), cnt, 0, 0), cnt);
                for (uint32_t i = 0; i < cnt; ++i)
                    for (int k = 0; k < n; ++k) {
                        // Consecutive pixels of a column lie a whole line apart, so i = 1 is pixel
                        // 1500.
                        size_t px = mode & 2 ? size_t(i) * 1500 : i;
                        ASSERT_EQ(out[i * n + k], native[px * pixies + first + k]);
                    }
                // Top-justified: swap and shift through the intermediate chunk.
                ASSERT_EQ(t.img.ioset(&t.img, mode, 0x102, mask), 1);
                ASSERT_EQ(t.img.ioread(&t.img, 0, out.data(), cnt, 0, 0), cnt);
                for (uint32_t i = 0; i < cnt; ++i)
                    for (int k = 0; k < n; ++k) {
                        size_t px = mode & 2 ? size_t(i) * 1500 : i;
                        // The swap has to come before the shift: stored 0x2301 becomes 0x0123 and
                        // then 0x1230. Writing undoes this in reverse, shift first and swap last.
                        ASSERT_EQ(out[i * n + k], uint16_t(native[px * pixies + first + k] << 4));
                    }
                // Writing back the same values leaves the image as it was.
                const std::vector<uint16_t> before = t.buf;
                ASSERT_EQ(t.img.iorite(&t.img, 0, out.data(), cnt, 0, 0), cnt);
                ASSERT_EQ(t.buf, before);
            }
        }
    }
}

TEST(MemoryConversion, BlockTransferOtherByteOrder)
{
    twelve_bit t(4, 4, 1, true);
    ASSERT_EQ(t.img.bxts(&t.img, 0, 0x202, 1), 1);
    // Points are x, y, z triples; on the 4-wide image they name elements 1 * 4 + 1 = 5 and 3 * 4 +
    // 2 = 14.
    int32_t pts[2][3] = {{1, 1, 0}, {2, 3, 0}};
    // Taken before the transfer, because the exchange below replaces these elements.
    const uint16_t old0 = swap16(t.buf[5]), old1 = swap16(t.buf[14]);
    uint16_t v[2] = {0x123, 0x456};
    // The last argument picks the operation: 0 exchanges, 1 adds, 2 reads and 3 writes. An
    // exchange stores the new values and leaves the old ones in v, in machine order.
    ASSERT_EQ(t.img.bxta(&t.img, 0x80, v, pts, 2, 0), 2);
    EXPECT_EQ(v[0], old0);
    EXPECT_EQ(v[1], old1);
    EXPECT_EQ(t.buf[5], swap16(0x123));
    EXPECT_EQ(t.buf[14], swap16(0x456));
    // Top-justified values on a low-justified image.
    twelve_bit u(4, 4, 1);
    ASSERT_EQ(u.img.bxts(&u.img, 0, 0x102, 1), 1);
    int32_t fresh[1][3] = {{1, 1, 0}};
    uint16_t w[1] = {0xFFF0};
    // The write shifts the caller's array in place, so w no longer holds 0xFFF0 afterwards and
    // must be refilled before it is used again.
    ASSERT_EQ(u.img.bxta(&u.img, 0x80, w, fresh, 1, 3), 1);
    EXPECT_EQ(u.buf[5], 0xFFF);
    EXPECT_EQ(w[0], 0xFFF);  // left in the stored form
    uint16_t r[1] = {};
    ASSERT_EQ(u.img.bxta(&u.img, 0, r, fresh, 1, 2), 1);
    EXPECT_EQ(r[0], 0xFFF0);
    // Top-justified values in the other byte order: placed and swapped in the right order.
    ASSERT_EQ(u.img.bxts(&u.img, 0, 0x902, 1), 1);
    // The value arrives as 0xC0AB; swapping gives 0xABC0 and the shift gives 0xABC. Shifting first
    // would give 0x0C0A and then 0x0A0C.
    uint16_t o[1] = {swap16(0xABC0)};
    ASSERT_EQ(u.img.bxta(&u.img, 0, o, fresh, 1, 3), 1);
    EXPECT_EQ(u.buf[5], 0xABC);
    ASSERT_EQ(u.img.bxta(&u.img, 0, r, fresh, 1, 2), 1);
    EXPECT_EQ(r[0], swap16(0xABC0));
    // The generic transfer does the same through the image's line I/O.
    for (bool narrow : {false, true}) {
        if (narrow) {
            // The window loses its last column but keeps its origin, so point (1, 1) is still
            // element 5 while window lines are shorter than image lines.
            ASSERT_EQ(qvimage_setwind(&u.img, 0, 0, 3, 4), 0);
        }
        qvimbxt bx{};
        ASSERT_EQ(qvimbxts(&bx, &u.img, 0, 0x902, 1), 1);
        int32_t p1[1][3] = {{1, 1, 0}};
        uint16_t g[1] = {swap16(0x1230)};
        ASSERT_EQ(qvimbxta(&bx, &u.img, 0, g, p1, 1, 3), 1);
        EXPECT_EQ(u.buf[5], 0x123);
        uint16_t gr[1] = {};
        ASSERT_EQ(qvimbxta(&bx, &u.img, 0, gr, p1, 1, 2), 1);
        EXPECT_EQ(gr[0], swap16(0x1230));
    }
}

TEST(GenericBlockTransferConversion, SixBitsAtTheTop)
{
    for (bool narrow : {false, true}) {
        std::vector<uint8_t> buf(4 * 4);
        // The two low bits of each byte stay clear, as the data sits in the upper six.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>((i * 4) & 0xFC);
        qvimdata d{};
        qviminitdata(&d, 1, 6, 1, 1);
        // Changed by hand because qviminitdata places partly used elements at the low end.
        d.place.justify = 0x100;
        qvimage img;
        qvxy dims{4, 4};
        ASSERT_EQ(qvimage_memdata(&img, buf.data(), 0, &dims, 0, &d, nullptr, 0), 0);
        if (narrow) {
            // Moving the left edge to column 1 shifts the points by one element, which nx adds to
            // the expected positions.
            ASSERT_EQ(qvimage_setwind(&img, 1, 0, 4, 4), 0);
        }
        const int nx = narrow ? 1 : 0;
        qvimbxt bx{};
        // Code 0x201 asks for values at the low end, so reads shift right by 8 - 6 = 2 and writes
        // shift left by 2.
        ASSERT_EQ(qvimbxts(&bx, &img, 0, 0x201, 1), 1);
        int32_t pts[2][3] = {{0, 0, 0}, {2, 3, 0}};
        uint8_t r[2] = {};
        ASSERT_EQ(qvimbxta(&bx, &img, 0, r, pts, 2, 2), 2);
        EXPECT_EQ(r[0], buf[nx] >> 2);
        EXPECT_EQ(r[1], buf[3 * 4 + 2 + nx] >> 2);
        uint8_t wv[2] = {63, 1};
        ASSERT_EQ(qvimbxta(&bx, &img, 0, wv, pts, 2, 3), 2);
        EXPECT_EQ(buf[nx], 0xFC);
        EXPECT_EQ(buf[3 * 4 + 2 + nx], 0x04);
        EXPECT_EQ(wv[0], 0xFC);  // the caller's array holds the shifted values
        // Add wraps within the six bits in use.
        uint8_t a[1] = {2};
        // The stored 0xFC plus 2 << 2 = 8 makes 0x104, of which the byte keeps 0x04. In six-bit
        // terms 63 + 2 wraps to 1.
        ASSERT_EQ(qvimbxta(&bx, &img, 0, a, pts, 1, 1), 1);
        EXPECT_EQ(buf[nx], 0x04);
    }
}

template <typename T>
T swap_bytes(T v)
{
    T r = 0;
    // Each turn takes the next byte from the low end of v and pushes it into r from below: 0x0102
    // gives 0x02, then 0x0201. A one-byte type comes back unchanged.
    for (size_t i = 0; i < sizeof(T); ++i) r = static_cast<T>((r << 8) | ((v >> (8 * i)) & 0xFF));
    return r;
}

template <typename T>
class ConvertedLineIo : public ::testing::Test {};
using IntTypes = ::testing::Types<uint8_t, uint16_t, uint32_t>;
TYPED_TEST_SUITE(ConvertedLineIo, IntTypes);

// Bit placement, masking and byte order on the fly, for every integer type,
// pixie selection and scan order, against a plain reference.
TYPED_TEST(ConvertedLineIo, EveryCodeSelectionAndScan)
{
    using T = TypeParam;
    // Three bits of each element stay unused, leaving 5, 13 or 29 in use, so the placement shift
    // is 3 for each type.
    const int E = 8 * sizeof(T), B = E - 3, X = 9, Y = 4;
    const uint32_t t = sizeof(T);
    // The constant is built in 64 bits and then narrowed; for uint8_t it is 0x1F.
    const T used = static_cast<T>(B >= 32 ? ~T(0) : T((uint64_t(1) << B) - 1));
    for (int pixies : {1, 3}) {
        std::vector<T> buf(size_t(X) * Y * pixies);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<T>((i * 2654435761u) & used);
        const std::vector<T> orig = buf;
        qvimage img;
        qvxy dims{X, Y};
        ASSERT_EQ(qvimage_memory(&img, buf.data(), &dims, 0, int(t), B, pixies, 0, 0), 0);
        for (uint32_t code : {0x100u, 0x800u, 0x900u, 0x600u, 0xE00u})
            for (uint32_t mode : {0u, 2u, 0x40u, 0x42u})
                for (uint32_t mask : {1u, pixies == 3 ? 2u : 1u, pixies == 3 ? 6u : 1u, pixies == 3 ? 7u : 1u}) {
                    SCOPED_TRACE(::testing::Message() << "code " << code << " mode " << mode << " mask " << mask
                                                      << " pixies " << pixies);
                    ASSERT_EQ(img.ioset(&img, mode, code | t, mask), 1);
                    const int first = __builtin_ctz(mask), n = __builtin_popcount(mask);
                    // Running on over line ends covers all 36 pixels; otherwise a run is one
                    // column of 4 or one row of 9.
                    const uint32_t count = (mode & 0x40) ? X * Y : (mode & 2) ? Y : X;
                    std::vector<T> out(size_t(count) * n);
                    ASSERT_EQ(img.ioread(&img, 0, out.data(), count, 0, 0), count);
                    auto element = [&](uint32_t i, int k) {
                        // In column order i = 6 means x = 1, y = 2, which is pixel 2 * 9 + 1 = 19.
                        uint32_t x = (mode & 2) ? i / Y : i % X, y = (mode & 2) ? i % Y : i / X;
                        return (size_t(y) * X + x) * pixies + first + k;
                    };
                    for (uint32_t i = 0; i < count; ++i)
                        for (int k = 0; k < n; ++k) {
                            T v = orig[element(i, k)];
                            // Reads place the bits first and swap last, and the write check below
                            // goes the other way round. Codes with 0x400 but not 0x100 change
                            // nothing here except for the swap.
                            if (code & 0x100) v = static_cast<T>(v << 3);
                            if (code & 0x800) v = swap_bytes(v);
                            ASSERT_EQ(out[size_t(i) * n + k], v) << i;
                        }
                    // Writes: the inverse placement; 0x400 writes keep only the bits in use.
                    std::vector<T> in(out.size());
                    // Counting down from all ones sets the three spare bits in the first values,
                    // so masked and unmasked writes give different results.
                    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<T>(~T(0) - i * 3);
                    ASSERT_EQ(img.iorite(&img, 0, in.data(), count, 0, 0), count);
                    for (uint32_t i = 0; i < count; ++i)
                        for (int k = 0; k < n; ++k) {
                            T w = in[size_t(i) * n + k];
                            if (code & 0x800) w = swap_bytes(w);
                            // Code 0x800 alone neither shifts nor masks, so the spare bits are
                            // stored too.
                            if (code & 0x100) w = static_cast<T>(w >> 3);
                            else if (code & 0x400) w = static_cast<T>(w & used);
                            ASSERT_EQ(buf[element(i, k)], w) << i;
                        }
                    // The writes changed the image, and the next round again compares its reads
                    // with orig.
                    buf = orig;
                }
    }
}

}  // namespace
