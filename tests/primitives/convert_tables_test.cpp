// The kernel tables hold the named kernels in the slot order the image
// access layer indexes, and the internal 8-byte reversals reverse doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "primitives/convert_tables.hpp"
#include "tests/primitives/convert_test_support.hpp"

namespace ct = qv::convert_tables;

namespace {

// The exported kernel of a name.
pfbixfunc by_name(const std::string &name)
{
    for (const auto &k : convtest::all_kernels())
        if (name == k.name) return k.fn;
    // A misspelt name is recorded as a failure without ending the test. The null returned then
    // also mismatches a filled table slot.
    ADD_FAILURE() << "no kernel " << name;
    return nullptr;
}

// The position in this array is the type index in the tables: 0, 1 and 2 stand for elements of 1,
// 2 and 4 bytes.
const char k_int[] = {'1', '2', '4'};

TEST(ConvertTables, IntegerTable)
{
    // Slot order within one pair of types. Even slots up to 6 hold the contiguous form and the odd
    // ones after them the strided form; mrn and mln fill two slots apiece.
    const char *slots[12] = {"i", "n", "ri", "rn", "li", "ln", "mi", "mn", "mrn", "mrn", "mln", "mln"};
    for (int s = 0; s < 3; ++s)
        for (int d = 0; d < 3; ++d)
            for (int slot = 0; slot < 12; ++slot) {
                // The source varies slowest, then the destination, then the slot. Source 1,
                // destination 0 and slot 8 give 36 + 0 + 8 = 44, which must hold npfbix_2to1_mrn.
                const std::string name = std::string("npfbix_") + k_int[s] + "to" + k_int[d] + "_" + slots[slot];
                EXPECT_EQ(ct::uintfuncs[36 * s + 12 * d + slot], by_name(name)) << "slot " << slot << " " << name;
            }
    // Slots 8 and 9 both hold the mrn kernel of their pair.
    EXPECT_EQ(ct::uintfuncs[36 * 1 + 12 * 0 + 8], npfbix_2to1_mrn);
    EXPECT_EQ(ct::uintfuncs[36 * 1 + 12 * 0 + 9], npfbix_2to1_mrn);
}

TEST(ConvertTables, IntegerToRealTables)
{
    // These tables have six slots per source type and no contiguous forms. The scaled tables keep
    // the same order, so one slot number selects matching kernels in all four.
    const char *plain[6] = {"n", "rn", "ln", "mn", "mrn", "mln"};
    const char *scaled[6] = {"kn", "rkn", "lkn", "mkn", "mrkn", "mlkn"};
    for (int s = 0; s < 3; ++s)
        for (int slot = 0; slot < 6; ++slot) {
            // For example, s 2 and slot 3 give index 15, which is npfbix_4tof_mn in uffuncs and
            // npfbix_4tof_mkn in uf1funcs.
            const std::string f = std::string("npfbix_") + k_int[s] + "tof_";
            const std::string d = std::string("npfbix_") + k_int[s] + "tod_";
            EXPECT_EQ(ct::uffuncs[6 * s + slot], by_name(f + plain[slot]));
            EXPECT_EQ(ct::udfuncs[6 * s + slot], by_name(d + plain[slot]));
            EXPECT_EQ(ct::uf1funcs[6 * s + slot], by_name(f + scaled[slot]));
            EXPECT_EQ(ct::ud1funcs[6 * s + slot], by_name(d + scaled[slot]));
        }
}

TEST(ConvertTables, RealToIntegerTables)
{
    // Here the destination type selects the row, with three slots in it: d 1 and slot 2 give index
    // 5, npfbix_fto2_aln in the plain float table.
    const char *plain[3] = {"an", "arn", "aln"};
    const char *scaled[3] = {"akn", "arkn", "alkn"};
    for (int d = 0; d < 3; ++d)
        for (int slot = 0; slot < 3; ++slot) {
            const std::string f = std::string("npfbix_fto") + k_int[d] + "_";
            const std::string g = std::string("npfbix_dto") + k_int[d] + "_";
            EXPECT_EQ(ct::fufuncs[3 * d + slot], by_name(f + plain[slot]));
            EXPECT_EQ(ct::dufuncs[3 * d + slot], by_name(g + plain[slot]));
            EXPECT_EQ(ct::fu1funcs[3 * d + slot], by_name(f + scaled[slot]));
            EXPECT_EQ(ct::du1funcs[3 * d + slot], by_name(g + scaled[slot]));
        }
}

TEST(ConvertTables, RealToRealAndFixedShifts)
{
    // In these lookups 16 selects float and 32 selects double. An integer type code such as 1
    // yields null.
    EXPECT_EQ(ct::real_to_real(16, 16), npfbix_ftof_n);
    EXPECT_EQ(ct::real_to_real(16, 32), npfbix_ftod_n);
    EXPECT_EQ(ct::real_to_real(32, 16), npfbix_dtof_n);
    EXPECT_EQ(ct::real_to_real(32, 32), npfbix_dtod_n);
    EXPECT_EQ(ct::real_to_real(1, 16), nullptr);

    // The arguments are source index, destination index, right shift, left shift and whether the
    // strided form is wanted. The indexes are those of k_int, not byte sizes.
    EXPECT_EQ(ct::fixed_shift_kernel(1, 0, 8, 0, false), npfbix_2to1_r8i);
    EXPECT_EQ(ct::fixed_shift_kernel(1, 0, 8, 0, true), npfbix_2to1_r8n);
    EXPECT_EQ(ct::fixed_shift_kernel(2, 0, 24, 0, false), npfbix_4to1_r24i);
    EXPECT_EQ(ct::fixed_shift_kernel(2, 1, 16, 0, true), npfbix_4to2_r16n);
    EXPECT_EQ(ct::fixed_shift_kernel(0, 1, 0, 8, false), npfbix_1to2_l8i);
    EXPECT_EQ(ct::fixed_shift_kernel(0, 2, 0, 24, true), npfbix_1to4_l24n);
    EXPECT_EQ(ct::fixed_shift_kernel(1, 2, 0, 16, false), npfbix_2to4_l16i);
    // A shift without a dedicated kernel gives null, and this depends on the type pair: 16 exists
    // for 4 to 2 bytes but not for 4 to 1.
    EXPECT_EQ(ct::fixed_shift_kernel(1, 0, 4, 0, false), nullptr);
    EXPECT_EQ(ct::fixed_shift_kernel(2, 0, 16, 0, false), nullptr);
}

TEST(ConvertTables, MemoryImageTables)
{
    for (const pfbixfunc *t : {ct::f16uint2funcs, ct::fapyuint2funcs}) {
        // Four slots per element size: no-op, left shift, right shift, mask. Left comes before
        // right here, the reverse of the order in uintfuncs.
        const pfbixfunc want[12] = {npfbix_0to0, npfbix_1to1_ln, npfbix_1to1_rn, npfbix_1to1_mn,
                                    npfbix_0to0, npfbix_2to2_ln, npfbix_2to2_rn, npfbix_2to2_mn,
                                    npfbix_0to0, npfbix_4to4_ln, npfbix_4to4_rn, npfbix_4to4_mn};
        for (int i = 0; i < 12; ++i) EXPECT_EQ(t[i], want[i]) << i;
    }
    for (const pfbixfunc *t : {ct::f16swab2funcs, ct::fapyswab2funcs}) {
        // A size that can't be swapped maps to the no-op, while size 1 still has to copy because
        // source and destination differ.
        EXPECT_EQ(t[ct::swap_slot(3)], npfbix_0to0);
        EXPECT_EQ(t[ct::swap_slot(1)], npfbix_1to1_n);
        EXPECT_EQ(t[ct::swap_slot(2)], npfbix_2to2_sbn);
        EXPECT_EQ(t[ct::swap_slot(4)], npfbix_4to4_sbn);
        EXPECT_EQ(t[ct::swap_slot(8)], ct::reverse8_n);
    }
    for (const pfbixfunc *t : {ct::f16packfuncs, ct::fapypackfuncs}) {
        EXPECT_EQ(t[ct::pack_slot(-1)], npfbix_0to0);
        EXPECT_EQ(t[ct::pack_slot(0)], npfbix_0to0);
        for (int n = 1; n <= 8; ++n) EXPECT_EQ(t[ct::pack_slot(n)], npfbix_ztoz_n_func(n)) << n;
        // Above 8 bytes the table uses the general kernel, even for 12, although
        // npfbix_ztoz_n_func has a dedicated kernel for that size. The caller must therefore pass
        // the size in the shift argument.
        EXPECT_EQ(t[ct::pack_slot(9)], npfbix_zntozn_n);
        EXPECT_EQ(t[ct::pack_slot(12)], npfbix_zntozn_n);
    }
    EXPECT_EQ(ct::copy_by_type(1), npfbix_1to1_n);
    EXPECT_EQ(ct::copy_by_type(2), npfbix_2to2_n);
    EXPECT_EQ(ct::copy_by_type(4), npfbix_4to4_n);
    EXPECT_EQ(ct::copy_by_type(16), npfbix_ftof_n);
    EXPECT_EQ(ct::copy_by_type(32), npfbix_dtod_n);
    // copy_by_type takes type codes, so 8 is unknown to it, whereas reverse_contiguous below takes
    // byte sizes and accepts 8.
    EXPECT_EQ(ct::copy_by_type(8), npfbix_0to0);
    EXPECT_EQ(ct::reverse_contiguous(1), npfbix_1to1_i);
    EXPECT_EQ(ct::reverse_contiguous(2), npfbix_2to2_sbi);
    EXPECT_EQ(ct::reverse_contiguous(4), npfbix_4to4_sbi);
    EXPECT_EQ(ct::reverse_contiguous(8), ct::reverse8_i);
    EXPECT_EQ(ct::reverse_contiguous(3), npfbix_0to0);
}

// Doubles in the other byte order are reversed like the other sizes: in
// place (contiguous), while copying (strided) and by the in-place table.
TEST(ConvertTables, EightByteReversal)
{
    const double v[3] = {1.5, -2.25, 1e300};
    // Returns the reversed bytes as an integer, because reversed they may form a NaN, which would
    // compare unequal to itself as a double.
    auto reversed = [](double x) {
        unsigned char b[8];
        std::memcpy(b, &x, 8);
        std::reverse(b, b + 8);
        std::uint64_t u;
        std::memcpy(&u, b, 8);
        return u;
    };
    double buf[3] = {v[0], v[1], v[2]};
    ct::reverse_contiguous(8)(buf, buf, 0, 0, 3, 0, 0);
    for (int i = 0; i < 3; ++i) {
        std::uint64_t u;
        std::memcpy(&u, &buf[i], 8);
        EXPECT_EQ(u, reversed(v[i]));
    }
    // Reversing a second time must restore the original values. In-place functions take the stride
    // before the count, here 8 bytes and 3 elements.
    ct::f16swabfuncs[ct::swap_slot(8)](buf, 8, 3, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buf[i], v[i]);
    std::uint64_t out[6] = {};
    // A stride of -16 bytes steps back two 64-bit words, so the results land in out[5], out[3] and
    // out[1], and the words between them must stay 0.
    ct::f16swab2funcs[ct::swap_slot(8)](v, out + 5, 8, -16, 3, 0, 0);
    EXPECT_EQ(out[5], reversed(v[0]));
    EXPECT_EQ(out[3], reversed(v[1]));
    EXPECT_EQ(out[1], reversed(v[2]));
    EXPECT_EQ(out[0] | out[2] | out[4], 0u);
}

// The in-place table entries act as the exported kernels of their names.
TEST(ConvertTables, InPlaceTables)
{
    for (const ct::inplacefunc *t : {ct::f16uintfuncs, ct::fapyuintfuncs}) {
        EXPECT_EQ(t[0], npfbix0_nop);
        EXPECT_EQ(t[4], npfbix0_nop);
        EXPECT_EQ(t[8], npfbix0_nop);
        // Two equal buffers go through the same steps, one by table entry and one by the exported
        // function, and are compared after each step. The steps build on each other's results.
        std::uint8_t b[2] = {0x81, 0x81}, bw[2] = {0x81, 0x81};
        t[1](b, 1, 2, 3);
        npfbix1_lshift(bw, 1, 2, 3);
        EXPECT_EQ(std::memcmp(b, bw, 2), 0);
        t[2](b, 1, 2, 1);
        npfbix1_rshift(bw, 1, 2, 1);
        EXPECT_EQ(std::memcmp(b, bw, 2), 0);
        t[3](b, 1, 2, 0x0F);
        npfbix1_mask(bw, 1, 2, 0x0F);
        EXPECT_EQ(std::memcmp(b, bw, 2), 0);
        // One value passes through the three 16-bit entries: 0x0FFF shifted left by 4 loses its
        // top bits and gives 0xFFF0, right by 8 gives 0x00FF, and masking with 0x0F leaves 0x000F.
        std::uint16_t h = 0x0FFF;
        t[5](&h, 2, 1, 4);
        EXPECT_EQ(h, 0xFFF0);
        t[6](&h, 2, 1, 8);
        EXPECT_EQ(h, 0x00FF);
        t[7](&h, 2, 1, 0x0F);
        EXPECT_EQ(h, 0x000F);
        std::uint32_t w = 0x0000FFFF;
        t[9](&w, 4, 1, 16);
        EXPECT_EQ(w, 0xFFFF0000u);
        t[10](&w, 4, 1, 20);
        EXPECT_EQ(w, 0x00000FFFu);
        t[11](&w, 4, 1, 0xF0);
        EXPECT_EQ(w, 0x000000F0u);
    }
    for (const ct::inplacefunc *t : {ct::f16swabfuncs, ct::fapyswabfuncs}) {
        // In place, a single byte needs no work at all, so size 1 is a no-op here, unlike in the
        // copying tables.
        EXPECT_EQ(t[ct::swap_slot(3)], npfbix0_nop);
        EXPECT_EQ(t[ct::swap_slot(1)], npfbix0_nop);
        std::uint16_t h = 0x1234;
        t[ct::swap_slot(2)](&h, 2, 1, 0);
        EXPECT_EQ(h, 0x3412);
        std::uint32_t w = 0x11223344;
        t[ct::swap_slot(4)](&w, 4, 1, 0);
        EXPECT_EQ(w, 0x44332211u);
    }
}

}  // namespace
