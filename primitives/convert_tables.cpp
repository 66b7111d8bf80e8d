// Kernel tables of the element conversions, in the slot order the image
// access layer indexes.
#include "primitives/convert_tables.hpp"

#include "primitives/convert_kernels.hpp"

namespace qv::convert_tables {

// Strided byte reversal of 8-byte elements. The shift and mask parameters are there only to match
// the kernel signature of the tables, and the policy is built with zeros in their place.
void reverse8_n(const void *src, void *dst, std::int64_t srcstride, std::int64_t dststride, std::uint64_t count,
                std::int32_t, std::uint32_t)
{
    conv::walk_strided<u64, u64>(src, dst, srcstride, dststride, count, conv::reverse_policy<u64>(0, 0));
}

// Ignores both strides, so source and destination must each be runs of adjacent 8-byte elements.
void reverse8_i(const void *src, void *dst, std::int64_t, std::int64_t, std::uint64_t count, std::int32_t,
                std::uint32_t)
{
    conv::walk_contiguous<u64, u64>(src, dst, count, conv::reverse_policy<u64>(0, 0));
}

void reverse8_in_place(void *data, std::int64_t stride, std::size_t count, std::uint32_t)
{
    conv::reverse_in_place<u64>(data, stride, count);
}

namespace {

// The in-place adjust kernels in the one form of the tables.
template <typename T, int Dir>
void shift_entry(void *data, std::int64_t stride, std::size_t count, std::uint32_t param)
{
    // The table's unsigned parameter is the shift count here, while mask_entry passes it on as the
    // mask and swap_entry ignores it.
    conv::shift_in_place<T, Dir>(data, stride, count, static_cast<int>(param));
}
template <typename T>
void mask_entry(void *data, std::int64_t stride, std::size_t count, std::uint32_t param)
{
    conv::mask_in_place<T>(data, stride, count, param);
}
template <typename T>
void swap_entry(void *data, std::int64_t stride, std::size_t count, std::uint32_t)
{
    conv::reverse_in_place<T>(data, stride, count);
}

}  // namespace

// Six operations (plain, right, left, mask, mask and right, mask and left), each as a contiguous
// and strided pair. The last two repeat the strided kernel in both slots, so callers must pass
// true strides even for contiguous data.
#define QV_UINT_ROW(S, D) \
    npfbix_##S##to##D##_i, npfbix_##S##to##D##_n, npfbix_##S##to##D##_ri, npfbix_##S##to##D##_rn, \
    npfbix_##S##to##D##_li, npfbix_##S##to##D##_ln, npfbix_##S##to##D##_mi, npfbix_##S##to##D##_mn, \
    npfbix_##S##to##D##_mrn, npfbix_##S##to##D##_mrn, npfbix_##S##to##D##_mln, npfbix_##S##to##D##_mln,
// With sizes 1, 2, 4 indexed 0 to 2, the slot is 36 * source + 12 * destination + 2 * operation +
// strided. Strided 2 to 4 bytes with a right shift is 36 + 24 + 2 + 1 = 63, npfbix_2to4_rn.
const pfbixfunc uintfuncs[108] = {
    QV_UINT_ROW(1, 1) QV_UINT_ROW(1, 2) QV_UINT_ROW(1, 4)
    QV_UINT_ROW(2, 1) QV_UINT_ROW(2, 2) QV_UINT_ROW(2, 4)
    QV_UINT_ROW(4, 1) QV_UINT_ROW(4, 2) QV_UINT_ROW(4, 4)
};

// The operation order of QV_UINT_ROW without the contiguous forms, so the slot is 6 * source +
// operation: uffuncs[10] is npfbix_2tof_mrn.
#define QV_TOREAL_ROW(S, R) \
    npfbix_##S##to##R##_n, npfbix_##S##to##R##_rn, npfbix_##S##to##R##_ln, \
    npfbix_##S##to##R##_mn, npfbix_##S##to##R##_mrn, npfbix_##S##to##R##_mln,
// Keeps the order of QV_TOREAL_ROW, so one index finds an operation and its scaled counterpart.
#define QV_TOREAL_SCALED_ROW(S, R) \
    npfbix_##S##to##R##_kn, npfbix_##S##to##R##_rkn, npfbix_##S##to##R##_lkn, \
    npfbix_##S##to##R##_mkn, npfbix_##S##to##R##_mrkn, npfbix_##S##to##R##_mlkn,
const pfbixfunc uffuncs[18] = {QV_TOREAL_ROW(1, f) QV_TOREAL_ROW(2, f) QV_TOREAL_ROW(4, f)};
const pfbixfunc udfuncs[18] = {QV_TOREAL_ROW(1, d) QV_TOREAL_ROW(2, d) QV_TOREAL_ROW(4, d)};
const pfbixfunc uf1funcs[18] = {QV_TOREAL_SCALED_ROW(1, f) QV_TOREAL_SCALED_ROW(2, f) QV_TOREAL_SCALED_ROW(4, f)};
const pfbixfunc ud1funcs[18] = {QV_TOREAL_SCALED_ROW(1, d) QV_TOREAL_SCALED_ROW(2, d) QV_TOREAL_SCALED_ROW(4, d)};

// Three clamping kernels per destination size, in the order plain, right, left: dufuncs[5] is
// npfbix_dto2_aln.
#define QV_FROMREAL_ROW(R, D) npfbix_##R##to##D##_an, npfbix_##R##to##D##_arn, npfbix_##R##to##D##_aln,
#define QV_FROMREAL_SCALED_ROW(R, D) npfbix_##R##to##D##_akn, npfbix_##R##to##D##_arkn, npfbix_##R##to##D##_alkn,
const pfbixfunc fufuncs[9] = {QV_FROMREAL_ROW(f, 1) QV_FROMREAL_ROW(f, 2) QV_FROMREAL_ROW(f, 4)};
const pfbixfunc dufuncs[9] = {QV_FROMREAL_ROW(d, 1) QV_FROMREAL_ROW(d, 2) QV_FROMREAL_ROW(d, 4)};
const pfbixfunc fu1funcs[9] = {QV_FROMREAL_SCALED_ROW(f, 1) QV_FROMREAL_SCALED_ROW(f, 2) QV_FROMREAL_SCALED_ROW(f, 4)};
const pfbixfunc du1funcs[9] = {QV_FROMREAL_SCALED_ROW(d, 1) QV_FROMREAL_SCALED_ROW(d, 2) QV_FROMREAL_SCALED_ROW(d, 4)};

// Four slots per size, with left before right, unlike uintfuncs: slot 6 is npfbix_2to2_rn. Slot 0
// of each group does not copy; it leaves the destination unwritten.
#define QV_UINT2_TABLE \
    {npfbix_0to0, npfbix_1to1_ln, npfbix_1to1_rn, npfbix_1to1_mn, \
     npfbix_0to0, npfbix_2to2_ln, npfbix_2to2_rn, npfbix_2to2_mn, \
     npfbix_0to0, npfbix_4to4_ln, npfbix_4to4_rn, npfbix_4to4_mn}
const pfbixfunc f16uint2funcs[12] = QV_UINT2_TABLE;
const pfbixfunc fapyuint2funcs[12] = QV_UINT2_TABLE;

// Slots 1 to 4 stand for 1, 2, 4 and 8 bytes. A single byte has nothing to reverse but must still
// reach the destination, hence the plain copy.
#define QV_SWAB2_TABLE {npfbix_0to0, npfbix_1to1_n, npfbix_2to2_sbn, npfbix_4to4_sbn, reverse8_n}
const pfbixfunc f16swab2funcs[5] = QV_SWAB2_TABLE;
const pfbixfunc fapyswab2funcs[5] = QV_SWAB2_TABLE;

// Slots 1 to 8 are indexed by the element size in bytes. Slot 9 takes any size, which the caller
// must pass as the shift argument.
#define QV_PACK_TABLE \
    {npfbix_0to0, npfbix_z1toz1_n, npfbix_z2toz2_n, npfbix_z3toz3_n, npfbix_z4toz4_n, npfbix_z5toz5_n, \
     npfbix_z6toz6_n, npfbix_z7toz7_n, npfbix_z8toz8_n, npfbix_zntozn_n}
const pfbixfunc f16packfuncs[10] = QV_PACK_TABLE;
const pfbixfunc fapypackfuncs[10] = QV_PACK_TABLE;

#define QV_UINT_INPLACE_ROW(T) \
    npfbix0_nop, shift_entry<T, 3>, shift_entry<T, 1>, mask_entry<T>,
#define QV_UINT_INPLACE_TABLE {QV_UINT_INPLACE_ROW(u8) QV_UINT_INPLACE_ROW(u16) QV_UINT_INPLACE_ROW(u32)}
const inplacefunc f16uintfuncs[12] = QV_UINT_INPLACE_TABLE;
const inplacefunc fapyuintfuncs[12] = QV_UINT_INPLACE_TABLE;

// Same slots as QV_SWAB2_TABLE, but in place a single byte needs no work at all.
#define QV_SWAB_TABLE {npfbix0_nop, npfbix0_nop, swap_entry<u16>, swap_entry<u32>, reverse8_in_place}
const inplacefunc f16swabfuncs[5] = QV_SWAB_TABLE;
const inplacefunc fapyswabfuncs[5] = QV_SWAB_TABLE;

// Finds a kernel with its shift built in, or null when none fits. Each shift is the difference in
// width: 32 to 8 bits goes right by 24, keeping the top byte.
pfbixfunc fixed_shift_kernel(int src_index, int dst_index, int right_shift, int left_shift, bool strided)
{
    struct row {
        int s, d, right, left;
        pfbixfunc i, n;
    };
    static const row rows[] = {
        {1, 0, 8, 0, npfbix_2to1_r8i, npfbix_2to1_r8n},    {2, 0, 24, 0, npfbix_4to1_r24i, npfbix_4to1_r24n},
        {2, 1, 16, 0, npfbix_4to2_r16i, npfbix_4to2_r16n}, {0, 1, 0, 8, npfbix_1to2_l8i, npfbix_1to2_l8n},
        {0, 2, 0, 24, npfbix_1to4_l24i, npfbix_1to4_l24n}, {1, 2, 0, 16, npfbix_2to4_l16i, npfbix_2to4_l16n},
    };
    // Both shifts must match exactly, the unused one being 0.
    for (const row &r : rows)
        if (r.s == src_index && r.d == dst_index && r.right == right_shift && r.left == left_shift)
            return strided ? r.n : r.i;
    return nullptr;
}

// Type 16 is float and 32 is double; other pairs give null. The kernels are all strided.
pfbixfunc real_to_real(int src_type, int dst_type)
{
    if (src_type == 16 && dst_type == 16) return npfbix_ftof_n;
    if (src_type == 16 && dst_type == 32) return npfbix_ftod_n;
    if (src_type == 32 && dst_type == 16) return npfbix_dtof_n;
    if (src_type == 32 && dst_type == 32) return npfbix_dtod_n;
    return nullptr;
}

pfbixfunc reverse_contiguous(int size)
{
    switch (size) {
    case 1: return npfbix_1to1_i;
    case 2: return npfbix_2to2_sbi;
    case 4: return npfbix_4to4_sbi;
    case 8: return reverse8_i;
    // An unsupported size yields a callable kernel that writes nothing, not null, so a null test
    // won't detect it.
    default: return npfbix_0to0;
    }
}

// Strided same-type copies; as in reverse_contiguous, an unlisted type gets the kernel that does
// nothing.
pfbixfunc copy_by_type(int pixel_type)
{
    switch (pixel_type) {
    case 1: return npfbix_1to1_n;
    case 2: return npfbix_2to2_n;
    case 4: return npfbix_4to4_n;
    case 16: return npfbix_ftof_n;
    case 32: return npfbix_dtod_n;
    default: return npfbix_0to0;
    }
}

}  // namespace qv::convert_tables
