// Shared by the conversion kernel tests: every exported element conversion
// kernel with a description parsed from its name, and a plain reference of
// the value each kernel stores, written from the element formulas.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "qv_convert.h"

namespace convtest {

// Pairs a kernel with the text of its own name. parse works out sizes, flags and strides from that
// text alone, so the two must belong together.
struct named_kernel {
    const char *name;
    pfbixfunc fn;
};

// Stringizes the same identifier it stores as a function pointer, so a name cannot drift from its
// kernel. A typed kernel added to the table has to follow the naming pattern that parse reads.
#define QV_K(name) named_kernel{#name, name}
inline const std::vector<named_kernel> &all_kernels()
{
    // Built once, on the first call, and handed out by reference afterwards, so callers can loop
    // over it without a copy.
    static const std::vector<named_kernel> k = {
    QV_K(npfbix_0to0), QV_K(npfbix_1to1_i), QV_K(npfbix_1to1_n), QV_K(npfbix_1to1_ri), QV_K(npfbix_1to1_rn),
    QV_K(npfbix_1to1_li), QV_K(npfbix_1to1_ln), QV_K(npfbix_1to1_mi), QV_K(npfbix_1to1_mn), QV_K(npfbix_1to1_mrn),
    QV_K(npfbix_1to1_mln), QV_K(npfbix_1to1_n12), QV_K(npfbix_1to1_n21), QV_K(npfbix_1to1_n1FE),
    QV_K(npfbix_1to1_nFE1), QV_K(npfbix_1to1_n48), QV_K(npfbix_1to1_n4F8), QV_K(npfbix_1to1_n84),
    QV_K(npfbix_1to1_nF84), QV_K(npfbix_1to2_i), QV_K(npfbix_1to2_n), QV_K(npfbix_1to2_ri), QV_K(npfbix_1to2_rn),
    QV_K(npfbix_1to2_li), QV_K(npfbix_1to2_ln), QV_K(npfbix_1to2_mi), QV_K(npfbix_1to2_mn), QV_K(npfbix_1to2_mrn),
    QV_K(npfbix_1to2_mln), QV_K(npfbix_1to2_l8i), QV_K(npfbix_1to2_l8n), QV_K(npfbix_1to2_ln14),
    QV_K(npfbix_1to4_i), QV_K(npfbix_1to4_n), QV_K(npfbix_1to4_ri), QV_K(npfbix_1to4_rn), QV_K(npfbix_1to4_li),
    QV_K(npfbix_1to4_ln), QV_K(npfbix_1to4_mi), QV_K(npfbix_1to4_mn), QV_K(npfbix_1to4_mrn), QV_K(npfbix_1to4_mln),
    QV_K(npfbix_1to4_l24i), QV_K(npfbix_1to4_l24n), QV_K(npfbix_2to1_i), QV_K(npfbix_2to1_n), QV_K(npfbix_2to1_ri),
    QV_K(npfbix_2to1_rn), QV_K(npfbix_2to1_li), QV_K(npfbix_2to1_ln), QV_K(npfbix_2to1_mi), QV_K(npfbix_2to1_mn),
    QV_K(npfbix_2to1_mrn), QV_K(npfbix_2to1_mln), QV_K(npfbix_2to1_r8i), QV_K(npfbix_2to1_r8n),
    QV_K(npfbix_2to1_rn41), QV_K(npfbix_2to2_i), QV_K(npfbix_2to2_n), QV_K(npfbix_2to2_ri), QV_K(npfbix_2to2_rn),
    QV_K(npfbix_2to2_li), QV_K(npfbix_2to2_ln), QV_K(npfbix_2to2_mi), QV_K(npfbix_2to2_mn), QV_K(npfbix_2to2_mrn),
    QV_K(npfbix_2to2_mln), QV_K(npfbix_2to2_n24), QV_K(npfbix_2to2_n42), QV_K(npfbix_2to2_sbi),
    QV_K(npfbix_2to2_sbn), QV_K(npfbix_2to4_i), QV_K(npfbix_2to4_n), QV_K(npfbix_2to4_ri), QV_K(npfbix_2to4_rn),
    QV_K(npfbix_2to4_li), QV_K(npfbix_2to4_ln), QV_K(npfbix_2to4_mi), QV_K(npfbix_2to4_mn), QV_K(npfbix_2to4_mrn),
    QV_K(npfbix_2to4_mln), QV_K(npfbix_2to4_l16i), QV_K(npfbix_2to4_l16n), QV_K(npfbix_4to1_i), QV_K(npfbix_4to1_n),
    QV_K(npfbix_4to1_ri), QV_K(npfbix_4to1_rn), QV_K(npfbix_4to1_li), QV_K(npfbix_4to1_ln), QV_K(npfbix_4to1_mi),
    QV_K(npfbix_4to1_mn), QV_K(npfbix_4to1_mrn), QV_K(npfbix_4to1_mln), QV_K(npfbix_4to1_r24i),
    QV_K(npfbix_4to1_r24n), QV_K(npfbix_4to2_i), QV_K(npfbix_4to2_n), QV_K(npfbix_4to2_ri), QV_K(npfbix_4to2_rn),
    QV_K(npfbix_4to2_li), QV_K(npfbix_4to2_ln), QV_K(npfbix_4to2_mi), QV_K(npfbix_4to2_mn), QV_K(npfbix_4to2_mrn),
    QV_K(npfbix_4to2_mln), QV_K(npfbix_4to2_r16i), QV_K(npfbix_4to2_r16n), QV_K(npfbix_4to4_i), QV_K(npfbix_4to4_n),
    QV_K(npfbix_4to4_ri), QV_K(npfbix_4to4_rn), QV_K(npfbix_4to4_li), QV_K(npfbix_4to4_ln), QV_K(npfbix_4to4_mi),
    QV_K(npfbix_4to4_mn), QV_K(npfbix_4to4_mrn), QV_K(npfbix_4to4_mln), QV_K(npfbix_4to4_sbi),
    QV_K(npfbix_4to4_sbn), QV_K(npfbix_1tod_n), QV_K(npfbix_1tod_rn), QV_K(npfbix_1tod_ln), QV_K(npfbix_1tod_mn),
    QV_K(npfbix_1tod_mrn), QV_K(npfbix_1tod_mln), QV_K(npfbix_1tod_kn), QV_K(npfbix_1tod_rkn),
    QV_K(npfbix_1tod_lkn), QV_K(npfbix_1tod_mkn), QV_K(npfbix_1tod_mrkn), QV_K(npfbix_1tod_mlkn),
    QV_K(npfbix_2tod_n), QV_K(npfbix_2tod_rn), QV_K(npfbix_2tod_ln), QV_K(npfbix_2tod_mn), QV_K(npfbix_2tod_mrn),
    QV_K(npfbix_2tod_mln), QV_K(npfbix_2tod_kn), QV_K(npfbix_2tod_rkn), QV_K(npfbix_2tod_lkn),
    QV_K(npfbix_2tod_mkn), QV_K(npfbix_2tod_mrkn), QV_K(npfbix_2tod_mlkn), QV_K(npfbix_4tod_n),
    QV_K(npfbix_4tod_rn), QV_K(npfbix_4tod_ln), QV_K(npfbix_4tod_mn), QV_K(npfbix_4tod_mrn), QV_K(npfbix_4tod_mln),
    QV_K(npfbix_4tod_kn), QV_K(npfbix_4tod_rkn), QV_K(npfbix_4tod_lkn), QV_K(npfbix_4tod_mkn),
    QV_K(npfbix_4tod_mrkn), QV_K(npfbix_4tod_mlkn), QV_K(npfbix_1tof_n), QV_K(npfbix_1tof_rn), QV_K(npfbix_1tof_ln),
    QV_K(npfbix_1tof_mn), QV_K(npfbix_1tof_mrn), QV_K(npfbix_1tof_mln), QV_K(npfbix_1tof_kn), QV_K(npfbix_1tof_rkn),
    QV_K(npfbix_1tof_lkn), QV_K(npfbix_1tof_mkn), QV_K(npfbix_1tof_mrkn), QV_K(npfbix_1tof_mlkn),
    QV_K(npfbix_2tof_n), QV_K(npfbix_2tof_rn), QV_K(npfbix_2tof_ln), QV_K(npfbix_2tof_mn), QV_K(npfbix_2tof_mrn),
    QV_K(npfbix_2tof_mln), QV_K(npfbix_2tof_kn), QV_K(npfbix_2tof_rkn), QV_K(npfbix_2tof_lkn),
    QV_K(npfbix_2tof_mkn), QV_K(npfbix_2tof_mrkn), QV_K(npfbix_2tof_mlkn), QV_K(npfbix_4tof_n),
    QV_K(npfbix_4tof_rn), QV_K(npfbix_4tof_ln), QV_K(npfbix_4tof_mn), QV_K(npfbix_4tof_mrn), QV_K(npfbix_4tof_mln),
    QV_K(npfbix_4tof_kn), QV_K(npfbix_4tof_rkn), QV_K(npfbix_4tof_lkn), QV_K(npfbix_4tof_mkn),
    QV_K(npfbix_4tof_mrkn), QV_K(npfbix_4tof_mlkn), QV_K(npfbix_dto1_an), QV_K(npfbix_dto1_arn),
    QV_K(npfbix_dto1_aln), QV_K(npfbix_dto1_akn), QV_K(npfbix_dto1_arkn), QV_K(npfbix_dto1_alkn),
    QV_K(npfbix_dto1_kn), QV_K(npfbix_dto1_rkn), QV_K(npfbix_dto1_lkn), QV_K(npfbix_dto2_an), QV_K(npfbix_dto2_arn),
    QV_K(npfbix_dto2_aln), QV_K(npfbix_dto2_akn), QV_K(npfbix_dto2_arkn), QV_K(npfbix_dto2_alkn),
    QV_K(npfbix_dto2_kn), QV_K(npfbix_dto2_rkn), QV_K(npfbix_dto2_lkn), QV_K(npfbix_dto4_an), QV_K(npfbix_dto4_arn),
    QV_K(npfbix_dto4_aln), QV_K(npfbix_dto4_akn), QV_K(npfbix_dto4_arkn), QV_K(npfbix_dto4_alkn),
    QV_K(npfbix_dto4_kn), QV_K(npfbix_dto4_rkn), QV_K(npfbix_dto4_lkn), QV_K(npfbix_fto1_an), QV_K(npfbix_fto1_arn),
    QV_K(npfbix_fto1_aln), QV_K(npfbix_fto1_akn), QV_K(npfbix_fto1_arkn), QV_K(npfbix_fto1_alkn),
    QV_K(npfbix_fto1_kn), QV_K(npfbix_fto1_rkn), QV_K(npfbix_fto1_lkn), QV_K(npfbix_fto2_an), QV_K(npfbix_fto2_arn),
    QV_K(npfbix_fto2_aln), QV_K(npfbix_fto2_akn), QV_K(npfbix_fto2_arkn), QV_K(npfbix_fto2_alkn),
    QV_K(npfbix_fto2_kn), QV_K(npfbix_fto2_rkn), QV_K(npfbix_fto2_lkn), QV_K(npfbix_fto4_an), QV_K(npfbix_fto4_arn),
    QV_K(npfbix_fto4_aln), QV_K(npfbix_fto4_akn), QV_K(npfbix_fto4_arkn), QV_K(npfbix_fto4_alkn),
    QV_K(npfbix_fto4_kn), QV_K(npfbix_fto4_rkn), QV_K(npfbix_fto4_lkn), QV_K(npfbix_ftof_n), QV_K(npfbix_ftod_n),
    QV_K(npfbix_dtof_n), QV_K(npfbix_dtod_n), QV_K(npfbix_z1toz1_i), QV_K(npfbix_z1toz1_n), QV_K(npfbix_z2toz2_i),
    QV_K(npfbix_z2toz2_n), QV_K(npfbix_z3toz3_i), QV_K(npfbix_z3toz3_n), QV_K(npfbix_z4toz4_i),
    QV_K(npfbix_z4toz4_n), QV_K(npfbix_z5toz5_i), QV_K(npfbix_z5toz5_n), QV_K(npfbix_z6toz6_i),
    QV_K(npfbix_z6toz6_n), QV_K(npfbix_z7toz7_i), QV_K(npfbix_z7toz7_n), QV_K(npfbix_z8toz8_i),
    QV_K(npfbix_z8toz8_n), QV_K(npfbix_z10toz10_i), QV_K(npfbix_z10toz10_n), QV_K(npfbix_z12toz12_i),
    QV_K(npfbix_z12toz12_n), QV_K(npfbix_zntozn_i), QV_K(npfbix_zntozn_n),
    };
    return k;
}
#undef QV_K

// Element letter: '1', '2', '4', 'f', 'd', 'z' (opaque) or '0'.
inline int letter_size(char c)
{
    // 'z' and '0' fall to the default and give 0. run_and_check divides by the source size, so
    // such kernels must not reach it; typed_kernels leaves them out.
    switch (c) {
    case '1': return 1;
    case '2': return 2;
    case '4': case 'f': return 4;
    case 'd': return 8;
    default: return 0;
    }
}

// What a kernel name says.
struct desc {
    std::string name;
    pfbixfunc fn = nullptr;
    char s = 0, d = 0;          // element letters
    int ssize = 0, dsize = 0;   // element sizes in bytes
    // Set from the suffix letters m, r, l, k and a, and from the whole suffix sb. They also decide
    // what the uint32 argument m means: an AND mask with mask, an upper limit with clamp alone,
    // and with scale the divisor for integer sources or the multiplier for real ones.
    bool mask = false, right = false, left = false, scale = false, clamp = false, swap = false;
    // Bit counts written into the name, such as 24 for r24. They apply whatever the shift argument
    // is, and 0 means the name has none.
    int fixed_right = 0, fixed_left = 0;
    // contiguous takes its strides from the element sizes, fixed from fss and fds, and strided
    // from the caller; layout_strides resolves the three cases.
    enum { contiguous, strided, fixed } layout = strided;
    std::int64_t fss = 0, fds = 0;  // fixed strides
    bool sreal() const { return s == 'f' || s == 'd'; }
    // GoogleTest finds this friend by argument-dependent lookup and prints the kernel name for a
    // desc parameter instead of its raw bytes.
    friend void PrintTo(const desc &k, std::ostream *os) { *os << k.name; }
    bool dreal() const { return d == 'f' || d == 'd'; }
};

// Reads one stride at t[i] and moves i past it, so two calls in a row read the source stride and
// then the destination stride. A digit stands for itself; F starts a two-character negative
// stride, FE for -2 and F8 for -8. From "1FE" the calls return 1 and then -2.
inline std::int64_t stride_code(const std::string &t, size_t &i)
{
    if (t[i] == 'F') {
        std::int64_t v = t[i + 1] == 'E' ? -2 : -8;
        i += 2;
        return v;
    }
    return t[i++] - '0';
}

// Parses npfbix_<S>to<D>_<ops><layout> (not the opaque or no-op kernels).
inline desc parse(const named_kernel &k)
{
    desc r;
    r.name = k.name;
    r.fn = k.fn;
    const std::string n = k.name;
    const size_t to = n.find("to");
    // The prefix npfbix_ has seven characters, so index 7 is the source letter; the destination
    // letter follows the first "to".
    r.s = n[7];
    r.d = n[to + 2];
    r.ssize = letter_size(r.s);
    r.dsize = letter_size(r.d);
    std::string suf = n.substr(n.rfind('_') + 1);
    // A trailing i marks the contiguous layout and is removed, so "ri" leaves "r" for the
    // operation checks below and a bare "i" leaves nothing.
    if (suf.back() == 'i') {
        r.layout = desc::contiguous;
        suf.pop_back();
    } else {
        // Without a trailing i the suffix must contain an n: operation letters stand before it and
        // fixed strides after it. For "ln14" p is 1, the strides become 1 and 4, and the resize
        // leaves "l". For a plain "n" nothing follows, so the layout stays strided.
        const size_t p = suf.rfind('n');
        if (p + 1 < suf.size()) {
            r.layout = desc::fixed;
            size_t i = p + 1;
            r.fss = stride_code(suf, i);
            r.fds = stride_code(suf, i);
        }
        suf.resize(p);
    }
    // Fixed shifts are matched as whole words before the letter loop. Otherwise the r of "r8"
    // would set right, and the kernel would be modelled as shifting by the shift argument.
    if (suf == "r8" || suf == "r16" || suf == "r24") { r.fixed_right = std::stoi(suf.substr(1)); return r; }
    if (suf == "l8" || suf == "l16" || suf == "l24") { r.fixed_left = std::stoi(suf.substr(1)); return r; }
    if (suf == "sb") { r.swap = true; return r; }
    // The remaining letters combine freely and their order does not matter: "mrk" sets mask, right
    // and scale, and "alk" sets clamp, left and scale.
    for (char c : suf) {
        if (c == 'm') r.mask = true;
        if (c == 'r') r.right = true;
        if (c == 'l') r.left = true;
        if (c == 'k') r.scale = true;
        if (c == 'a') r.clamp = true;
    }
    return r;
}

// Every typed kernel (integer and real letters), parsed.
inline std::vector<desc> typed_kernels()
{
    std::vector<desc> out;
    for (const auto &k : all_kernels()) {
        const std::string n = k.name;
        // These names do not fit what parse expects: their letters have no element size. Comparing
        // the first eight characters catches the whole npfbix_z family.
        if (n == "npfbix_0to0" || n.compare(0, 8, "npfbix_z") == 0) continue;
        out.push_back(parse(k));
    }
    return out;
}

// Gives 0xFF for size 1 and 0xFFFF for size 2. Size 8 is handled apart because shifting a 64-bit
// value by 64 is undefined.
inline std::uint64_t width_max(int size) { return size >= 8 ? ~0ull : (1ull << (8 * size)) - 1; }

inline std::uint64_t load_uint(const void *p, int size)
{
    // Starting from zero makes this a zero extension: the bytes above size stay clear. memcpy also
    // allows element addresses that are not aligned, which odd strides produce.
    std::uint64_t v = 0;
    std::memcpy(&v, p, size);  // little-endian host
    return v;
}
// Writes the low bytes of v on a little-endian host, so higher bits are dropped without
// saturation.
inline void store_uint(void *p, int size, std::uint64_t v) { std::memcpy(p, &v, size); }

template <typename R>
void store_real(void *p, R v) { std::memcpy(p, &v, sizeof v); }

// Integer source to integer destination.
inline void ref_int_to_int(const desc &k, const void *src, void *dst, int shift, std::uint32_t m)
{
    // The 64-bit working value leaves room for the left shifts before the result is cut to the
    // destination width.
    std::uint64_t v = load_uint(src, k.ssize);
    // The count is taken modulo 32, so 32 shifts by 0 and 33 by 1. This also keeps the C++ shifts
    // below within their defined range.
    const int s = shift & 31;
    if (k.swap) {
        std::uint64_t w = 0;
        // Byte b moves to position ssize - 1 - b, so a two-byte 0x1234 becomes 0x3412. The swap
        // returns early, so mask and shift arguments have no effect on it.
        for (int b = 0; b < k.ssize; ++b) w |= ((v >> (8 * b)) & 0xFF) << (8 * (k.ssize - 1 - b));
        store_uint(dst, k.dsize, w);
        return;
    }
    // The mask applies to the unshifted source value, so it has to come before either shift. With
    // mask 0xF0 and a right shift of 4, 0xAB becomes 0xA0 and then 0x0A.
    if (k.mask) v &= m;
    if (k.right) v >>= s;
    if (k.left) v = (v << s) & 0xFFFFFFFFull;
    // For r24 a source of 0x12345678 leaves 0x12; for l8 below, 0xAB becomes 0xAB00.
    if (k.fixed_right) v >>= k.fixed_right;
    if (k.fixed_left) v = (v << k.fixed_left) & 0xFFFFFFFFull;
    // Narrowing keeps the low bits: 0x1234 stored in one byte is 0x34.
    store_uint(dst, k.dsize, v & width_max(k.dsize));
}

// Integer source to real destination. The value shifted left is read as an
// unsigned 32-bit number for every source width.
template <typename R>
R ref_int_to_real_value(const desc &k, std::uint64_t v, int shift, std::uint32_t m)
{
    const int s = shift & 31;
    if (k.mask) v &= m;
    R out;
    // The right shift works on the integer before conversion, so shifted-out bits leave no
    // fraction: 7 shifted by 1 gives 3.0, not 3.5.
    if (k.right) out = static_cast<R>(v >> s);
    else if (k.left && k.ssize < 4 && !k.scale) out = static_cast<R>(v) * static_cast<R>(std::int64_t{1} << s);
    else if (k.left) out = static_cast<R>(static_cast<std::uint32_t>(v << s));
    else out = static_cast<R>(v);
    // Scaling multiplies by a rounded reciprocal instead of dividing. The two can differ in the
    // last bit, and run_and_check compares bytes, so the form matters. With m = 4 a value of 6
    // gives 6 * 0.25 = 1.5. With m = 0 the reciprocal is infinite, so a value of 0 gives NaN.
    if (k.scale) {
        const R r = R(1) / static_cast<R>(m);
        out = out * r;
    }
    return out;
}

inline void ref_int_to_real(const desc &k, const void *src, void *dst, int shift, std::uint32_t m)
{
    // The arithmetic is done in the destination's own type, since computing in double and then
    // narrowing to float could round differently.
    const std::uint64_t v = load_uint(src, k.ssize);
    if (k.d == 'f') store_real(dst, ref_int_to_real_value<float>(k, v, shift, m));
    else store_real(dst, ref_int_to_real_value<double>(k, v, shift, m));
}

// Real source to integer destination.
template <typename R>
std::uint64_t ref_real_to_int_value(const desc &k, R x, int shift, std::uint32_t m)
{
    const int s = shift & 31;
    const std::uint64_t wmax = width_max(k.dsize);
    // Cuts to the destination width before shifting as well as after. For one byte, 0x1FF becomes
    // 0xFF first, so a right shift of 4 gives 0x0F; without the first cut it would give 0x1F.
    auto shifted = [&](std::uint64_t t) {
        t &= wmax;
        if (k.right) t >>= s;
        if (k.left) t <<= s;
        return t & wmax;
    };
    if (k.clamp && !k.scale) {
        // A beyond the destination's largest value saturates at that value.
        const std::uint64_t a = m < wmax ? m : wmax;
        // The upper limit is tested first and its result still goes through the shift, so
        // saturation precedes shifting. With m = 1000 and a one-byte destination the limit is 255:
        // 300.7 gives 255 and 12.9 gives 12.
        if (x >= static_cast<R>(a)) return shifted(a);
        // A NaN fails the comparison above and lands here, giving 0 together with zero and
        // negative inputs. The cast to unsigned below therefore sees positive values under the
        // limit.
        if (std::isnan(x) || x <= 0) return 0;
        return shifted(static_cast<std::uint64_t>(std::trunc(x)));
    }
    if (k.clamp) {
        // Only the low bits of m that fit the destination form the top result, and t is the input
        // at which it is reached. With m = 255 and one byte, t is 1 and 0.5 gives 127. With m =
        // 511, kw is 255 and inputs from about 0.499 upwards give 255.
        const std::uint64_t kw = m & wmax;
        const R t = static_cast<R>(kw) / static_cast<R>(m);
        if (x >= t) return shifted(kw);
        if (std::isnan(x) || x <= 0) return 0;
        const R p = x * static_cast<R>(m);
        return shifted(static_cast<std::uint64_t>(std::trunc(p)));
    }
    // Unclamped: truncate into int32 (8/16-bit destinations) or int64.
    const R p = x * static_cast<R>(m);
    if (std::isnan(p)) return 0;
    // Where long double has a 64-bit significand, both int64 limits are exact, so the range test
    // does not round at the edges.
    const long double tp = std::trunc(static_cast<long double>(p));
    const long double lo = k.dsize < 4 ? -2147483648.0L : -9223372036854775808.0L;
    const long double hi = k.dsize < 4 ? 2147483647.0L : 9223372036854775807.0L;
    // A product outside the intermediate integer range gives 0 instead of saturating. For 3e9 a
    // one-byte destination yields 0, while a four-byte one goes through int64 and keeps
    // 3000000000.
    if (tp < lo || tp > hi) return 0;
    const std::int64_t t = static_cast<std::int64_t>(tp);
    // In-range values wrap to the destination width: for one byte, 300.9 becomes 300 and is stored
    // as 44, and -1.5 becomes -1 and is stored as 255.
    return shifted(static_cast<std::uint64_t>(t));
}

inline void ref_real_to_int(const desc &k, const void *src, void *dst, int shift, std::uint32_t m)
{
    std::uint64_t v;
    if (k.s == 'f') {
        float x;
        std::memcpy(&x, src, 4);
        v = ref_real_to_int_value<float>(k, x, shift, m);
    } else {
        double x;
        std::memcpy(&x, src, 8);
        v = ref_real_to_int_value<double>(k, x, shift, m);
    }
    store_uint(dst, k.dsize, v);
}

inline void ref_real_to_real(const desc &k, const void *src, void *dst)
{
    if (k.s == k.d) {
        // Copying the bytes keeps signed zeros and NaN payloads exactly as they were.
        std::memcpy(dst, src, k.ssize);
    } else if (k.s == 'f') {
        float x;
        std::memcpy(&x, src, 4);
        store_real(dst, static_cast<double>(x));
    } else {
        double x;
        std::memcpy(&x, src, 8);
        // Doubles beyond the float range, infinities included, become the largest finite float
        // with their sign. NaN fails both comparisons and reaches the plain cast, so it stays NaN.
        const double big = std::numeric_limits<float>::max();
        float y;
        if (x > big) y = std::numeric_limits<float>::max();
        else if (x < -big) y = -std::numeric_limits<float>::max();
        else y = static_cast<float>(x);
        store_real(dst, y);
    }
}

// The reference of a kernel's source and destination kinds (chosen once per
// kernel, so that loops over many elements call it directly).
using reference_fn = void (*)(const desc &k, const void *src, void *dst, int shift, std::uint32_t m);
inline reference_fn reference_for(const desc &k)
{
    if (!k.sreal() && !k.dreal()) return ref_int_to_int;
    if (!k.sreal()) return ref_int_to_real;
    if (!k.dreal()) return ref_real_to_int;
    // A lambda without captures converts to a plain function pointer. It adapts the shorter
    // signature, because real-to-real conversion takes neither shift nor mask.
    return [](const desc &kk, const void *src, void *dst, int, std::uint32_t) { ref_real_to_real(kk, src, dst); };
}

// The element a kernel stores for one source element.
inline void reference(const desc &k, const void *src, void *dst, int shift, std::uint32_t m)
{
    reference_for(k)(k, src, dst, shift, m);
}

// Equal elements: same bytes, or both NaN of the destination's real type.
inline bool same_element(const desc &k, const void *a, const void *b)
{
    // Bytes decide first, so +0.0 and -0.0 count as different. Differing NaNs are accepted below
    // only if the source type differs from the destination type, since a same-type kernel is a
    // copy and must keep the bits.
    if (std::memcmp(a, b, k.dsize) == 0) return true;
    if (k.d == 'f') {
        float x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return std::isnan(x) && std::isnan(y) && k.s != 'f';
    }
    if (k.d == 'd') {
        double x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        return std::isnan(x) && std::isnan(y) && k.s != 'd';
    }
    return false;
}

// Effective strides of a kernel's layout.
inline void layout_strides(const desc &k, std::int64_t &ss, std::int64_t &ds)
{
    // A strided kernel matches neither test, so the caller's values pass through unchanged.
    if (k.layout == desc::contiguous) { ss = k.ssize; ds = k.dsize; }
    if (k.layout == desc::fixed) { ss = k.fss; ds = k.fds; }
}

// A buffer holding `n` elements of `size` bytes `stride` apart, with guard
// bytes around them; base is the offset of element 0.
struct strided_buffer {
    std::vector<unsigned char> bytes;
    std::size_t base = 0;
    strided_buffer(std::uint64_t n, int size, std::int64_t stride, unsigned char fill)
    {
        const std::int64_t guard = 16;
        // Offset from the first element to the last, negative for a backward stride. The test for
        // n == 0 keeps n - 1 from wrapping around.
        const std::int64_t span = n == 0 ? 0 : static_cast<std::int64_t>(n - 1) * stride;
        // Element 0 need not be the lowest in memory. With n = 3, size 2 and stride -8, span and
        // lo are -16 and hi is 2, so the buffer has 50 bytes and base is 32, leaving 16 guard
        // bytes at either end.
        const std::int64_t lo = span < 0 ? span : 0, hi = (span > 0 ? span : 0) + size;
        bytes.assign(static_cast<std::size_t>(hi - lo + 2 * guard), fill);
        base = static_cast<std::size_t>(guard - lo);
    }
    unsigned char *at(std::uint64_t i, std::int64_t stride)
    {
        // The index is made signed before multiplying so that a negative stride moves backwards.
        // The stride has to be the one the buffer was built with.
        return bytes.data() + base + static_cast<std::int64_t>(i) * stride;
    }
};

// Runs kernel k over the source elements held contiguously in `values`
// (ssize bytes each), laid out with the kernel's strides (ss, ds for strided
// kernels; the layout's own otherwise), and checks every destination element
// against the reference and every other destination byte for being
// untouched. Returns the number of wrong bytes; describes the first in *why.
inline int run_and_check(const desc &k, const std::vector<unsigned char> &values, std::int64_t ss,
                         std::int64_t ds, int shift, std::uint32_t m, std::string *why = nullptr)
{
    layout_strides(k, ss, ds);
    const std::uint64_t n = values.size() / k.ssize;
    // dst and want share one fill value, so gaps and guard bytes compare equal unless the kernel
    // writes there.
    strided_buffer src(n, k.ssize, ss, 0x5C), dst(n, k.dsize, ds, 0xA5), want(n, k.dsize, ds, 0xA5);
    // Plain pointers in the per-element loops, and the byte-by-byte search only
    // when the buffers differ: the loops stay cheap in unoptimised sanitizer builds.
    {
        unsigned char *sp = src.at(0, ss);
        const unsigned char *vp = values.data();
        const std::int64_t ssize = k.ssize;
        for (std::uint64_t i = 0; i < n; ++i)
            std::memcpy(sp + static_cast<std::int64_t>(i) * ss, vp + static_cast<std::int64_t>(i) * ssize, k.ssize);
    }
    // Taken after the elements are in place, so that a kernel writing to its source shows up in
    // the last check.
    const std::vector<unsigned char> src_before = src.bytes;
    {
        const unsigned char *sp = src.at(0, ss);
        unsigned char *wp = want.at(0, ds);
        // The expected buffer is filled before the kernel runs, from the same strided source, so a
        // kernel that damages its source cannot affect it.
        const reference_fn ref = reference_for(k);
        for (std::uint64_t i = 0; i < n; ++i)
            ref(k, sp + static_cast<std::int64_t>(i) * ss, wp + static_cast<std::int64_t>(i) * ds, shift, m);
    }
    k.fn(src.at(0, ss), dst.at(0, ds), ss, ds, n, shift, m);
    int bad = 0;
    // This is a byte comparison, so two NaNs with different bits count as wrong here; same_element
    // is not consulted.
    const bool differs = dst.bytes != want.bytes;
    for (std::size_t b = 0; differs && b < dst.bytes.size(); ++b) {
        if (dst.bytes[b] == want.bytes[b]) continue;
        if (bad++ == 0 && why) {
            const std::int64_t off = static_cast<std::int64_t>(b) - static_cast<std::int64_t>(dst.base);
            // Approximate, because division rounds toward zero: with ds = -8, the second byte of
            // element 1 lies at offset -7 and is reported as element 0.
            const std::int64_t i = ds != 0 ? off / ds : 0;
            std::uint64_t sv = 0;
            // Bytes in the guard areas can map to an index outside the source; the printed source
            // bits then stay 0.
            if (i >= 0 && static_cast<std::uint64_t>(i) < n) std::memcpy(&sv, &values[i * k.ssize], k.ssize);
            *why = k.name + ": shift " + std::to_string(shift) + " mask " + std::to_string(m) + " strides " +
                   std::to_string(ss) + "," + std::to_string(ds) + ": byte offset " + std::to_string(off) +
                   " (element ~" + std::to_string(i) + ", source bits 0x" + [&] {
                       char t[32];
                       std::snprintf(t, sizeof t, "%llx", static_cast<unsigned long long>(sv));
                       return std::string(t);
                   }() + ") got " + std::to_string(dst.bytes[b]) + " want " + std::to_string(want.bytes[b]);
        }
    }
    // A changed source adds one to the count however many bytes differ. Its message is written
    // only into an empty string, so a destination error described earlier is kept.
    if (src.bytes != src_before) {
        ++bad;
        if (why && why->empty()) *why = k.name + ": source changed";
    }
    return bad;
}

// Source values as bytes: every value of an 8- or 16-bit element.
inline std::vector<unsigned char> all_values(int size)
{
    // Meant for sizes 1 and 2, giving 256 and 131072 bytes. Size 4 would shift a 32-bit one by 32
    // in the loop, which is undefined.
    std::vector<unsigned char> v(static_cast<std::size_t>(size) << (8 * size));
    for (std::uint32_t x = 0; x < (1u << (8 * size)); ++x) std::memcpy(&v[x * size], &x, size);
    return v;
}

// T must be trivially copyable, since its object bytes are taken as they are. An empty vector
// skips memcpy because its data pointer may be null.
template <typename T>
std::vector<unsigned char> as_bytes(const std::vector<T> &xs)
{
    std::vector<unsigned char> v(xs.size() * sizeof(T));
    if (!xs.empty()) std::memcpy(v.data(), xs.data(), v.size());
    return v;
}

}  // namespace convtest
