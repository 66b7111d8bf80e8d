// Baseline JPEG coding core (see jpeg_codec.hpp).
#include "primitives/target_clones.hpp"
#include "formats/jpeg_codec.hpp"

#include <cstring>

// The sample stores have hand-written AVX2 versions (GCC on x86-64), chosen
// at run time beside the plain vector code the other builds use.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_JPEG_AVX2_STORES 1
#include <immintrin.h>
#else
#define QV_JPEG_AVX2_STORES 0
#endif

namespace qv::jpeg {

constexpr u8 zagzig_order[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

const double aanscalefactor[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                  1.0, 0.785694958, 0.541196100, 0.275899379};

const u32 std_luma8_dqt[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35,  55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

const u32 std_chroma8_dqt[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

const u8 std_DcLuma8_DHTBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const u8 std_DcLuma8_DHTVal[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const u8 std_DcChroma8_DHTBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const u8 std_DcChroma8_DHTVal[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const u8 std_AcLuma8_DHTBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const u8 std_AcLuma8_DHTVal[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

const u8 std_AcChroma8_DHTBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const u8 std_AcChroma8_DHTVal[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

namespace {

// The forward AAN butterfly along k of d[8k + i], for the eight lanes i at once.
inline __attribute__((always_inline)) void fdct_lanes(float *d)
{
    for (int i = 0; i < 8; ++i) {
        const float tmp0 = d[i] + d[56 + i], tmp7 = d[i] - d[56 + i];
        const float tmp1 = d[8 + i] + d[48 + i], tmp6 = d[8 + i] - d[48 + i];
        const float tmp2 = d[16 + i] + d[40 + i], tmp5 = d[16 + i] - d[40 + i];
        const float tmp3 = d[24 + i] + d[32 + i], tmp4 = d[24 + i] - d[32 + i];
        float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        d[i] = tmp10 + tmp11;
        d[32 + i] = tmp10 - tmp11;
        const float z1 = (tmp12 + tmp13) * 0.70710677f;
        d[16 + i] = tmp13 + z1;
        d[48 + i] = tmp13 - z1;
        tmp10 = tmp4 + tmp5;
        tmp11 = tmp5 + tmp6;
        tmp12 = tmp6 + tmp7;
        const float z5 = (tmp10 - tmp12) * 0.38268343f;
        const float z2 = 0.5411961f * tmp10 + z5;
        const float z4 = 1.306563f * tmp12 + z5;
        const float z3 = tmp11 * 0.70710677f;
        const float z11 = tmp7 + z3, z13 = tmp7 - z3;
        d[40 + i] = z13 + z2;
        d[24 + i] = z13 - z2;
        d[8 + i] = z11 + z4;
        d[56 + i] = z11 - z4;
    }
}

// The vector helpers are always inlined: vectors never pass through a call,
// whatever the clone.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float v8f __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));

inline __attribute__((always_inline)) v8f splat(float v) { return v8f{v, v, v, v, v, v, v, v}; }

#if defined(__clang__)
#define QV_SHUF8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) __builtin_shufflevector(a, b, i0, i1, i2, i3, i4, i5, i6, i7)
#else
#define QV_SHUF8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) __builtin_shuffle(a, b, v8i{i0, i1, i2, i3, i4, i5, i6, i7})
#endif

// 8 x 8 transpose in three shuffle stages (pairs, quads, halves).
inline __attribute__((always_inline)) void transpose8(float *d)
{
    v8f r[8], t[8], u[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&r[k], d + 8 * k, sizeof r[k]);
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = QV_SHUF8(r[2 * k], r[2 * k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * k + 1] = QV_SHUF8(r[2 * k], r[2 * k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = QV_SHUF8(t[4 * k], t[4 * k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 1] = QV_SHUF8(t[4 * k], t[4 * k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * k + 2] = QV_SHUF8(t[4 * k + 1], t[4 * k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 3] = QV_SHUF8(t[4 * k + 1], t[4 * k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = QV_SHUF8(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = QV_SHUF8(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
    for (int k = 0; k < 8; ++k) std::memcpy(d + 8 * k, &r[k], sizeof r[k]);
}
#undef QV_SHUF8

// The inverse AAN butterfly along k of d[k] (rows of eight lanes). Every lane
// sees the single-precision operations of the scalar butterfly, in its order.
inline __attribute__((always_inline)) void idct_rows(v8f *d)
{
    v8f tmp0 = d[0], tmp1 = d[2], tmp2 = d[4], tmp3 = d[6];
    v8f tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    v8f tmp13 = tmp1 + tmp3, tmp12 = (tmp1 - tmp3) * 1.4142135f - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;
    const v8f tmp4i = d[1], tmp5i = d[3], tmp6i = d[5], tmp7i = d[7];
    const v8f z13 = tmp6i + tmp5i, z10 = tmp6i - tmp5i, z11 = tmp4i + tmp7i, z12 = tmp4i - tmp7i;
    const v8f tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * 1.4142135f;
    const v8f z5 = (z10 + z12) * 1.847759f;
    tmp10 = 1.0823922f * z12 - z5;
    tmp12 = -2.613126f * z10 + z5;
    const v8f tmp6 = tmp12 - tmp7;
    const v8f tmp5 = tmp11 - tmp6;
    const v8f tmp4 = tmp10 + tmp5;
    d[0] = tmp0 + tmp7;
    d[7] = tmp0 - tmp7;
    d[1] = tmp1 + tmp6;
    d[6] = tmp1 - tmp6;
    d[2] = tmp2 + tmp5;
    d[5] = tmp2 - tmp5;
    d[4] = tmp3 + tmp4;
    d[3] = tmp3 - tmp4;
}

// 8 x 8 transpose of rows held in registers (the shuffles of transpose8).
inline __attribute__((always_inline)) void transpose_rows(v8f *r)
{
#if defined(__clang__)
#define QV_SHUF8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) __builtin_shufflevector(a, b, i0, i1, i2, i3, i4, i5, i6, i7)
#else
#define QV_SHUF8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) __builtin_shuffle(a, b, v8i{i0, i1, i2, i3, i4, i5, i6, i7})
#endif
    v8f t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = QV_SHUF8(r[2 * k], r[2 * k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * k + 1] = QV_SHUF8(r[2 * k], r[2 * k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = QV_SHUF8(t[4 * k], t[4 * k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 1] = QV_SHUF8(t[4 * k], t[4 * k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * k + 2] = QV_SHUF8(t[4 * k + 1], t[4 * k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 3] = QV_SHUF8(t[4 * k + 1], t[4 * k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = QV_SHUF8(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = QV_SHUF8(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
#undef QV_SHUF8
}

// The forward AAN butterfly along k of d[k] (rows of eight lanes), each
// lane with the operations of the scalar butterfly in its order.
inline __attribute__((always_inline)) void fdct_rows(v8f *d)
{
    const v8f tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
    const v8f tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    const v8f tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
    const v8f tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
    v8f tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4] = tmp10 - tmp11;
    const v8f z1 = (tmp12 + tmp13) * 0.70710677f;
    d[2] = tmp13 + z1;
    d[6] = tmp13 - z1;
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const v8f z5 = (tmp10 - tmp12) * 0.38268343f;
    const v8f z2 = 0.5411961f * tmp10 + z5;
    const v8f z4 = 1.306563f * tmp12 + z5;
    const v8f z3 = tmp11 * 0.70710677f;
    const v8f z11 = tmp7 + z3, z13 = tmp7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

typedef u8 v8b __attribute__((vector_size(8)));

// Eight bytes as single-precision lanes.
inline __attribute__((always_inline)) v8f floats8(const u8 *p)
{
    v8b b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, v8f);
}

typedef i16 v8s __attribute__((vector_size(16)));

// Coefficients times the decoder multipliers, then the inverse transform
// (columns first, then rows), all in registers.
// first_row: 1 when only the first row of coefficients may be nonzero, 0 when
// another may be, -1 when not known (the coefficients are looked at).
inline __attribute__((always_inline)) void idct_coefficients(const i16 *coef, const float *dq, v8f *r,
                                                             int first_row = -1)
{
    bool only_first = first_row > 0;
    if (first_row < 0) {
        u64 rest[14];
        std::memcpy(rest, coef + 8, sizeof rest);
        u64 any = 0;
        for (u64 w : rest) any |= w;
        only_first = !any;
    }
    if (only_first) {
        // Only the first row of coefficients: the column pass gives that row
        // in every row, exactly (each other term adds or subtracts +0; only
        // a zero multiplier, which a file may give, makes a product -0 that
        // the full pass would turn to +0, and a zero's sign reaches no
        // sample), so each lane of the row pass sees one value: every output
        // row is the same.
        v8s s;
        std::memcpy(&s, coef, sizeof s);
        v8f q;
        std::memcpy(&q, dq, sizeof q);
        const v8f d0 = __builtin_convertvector(s, v8f) * q;
        for (int k = 0; k < 8; ++k) r[k] = splat(d0[k]);
        idct_rows(r);
        transpose_rows(r);
        return;
    }
    for (int k = 0; k < 8; ++k) {
        v8s s;
        std::memcpy(&s, coef + 8 * k, sizeof s);
        v8f q;
        std::memcpy(&q, dq + 8 * k, sizeof q);
        r[k] = __builtin_convertvector(s, v8f) * q;
    }
    idct_rows(r);
    transpose_rows(r);
    idct_rows(r);
    transpose_rows(r);
}

// Code lengths in code order and the codes of T.81 Annex C; false when a
// code does not fit its length or there are more than 255 codes.
bool assign_codes(const u8 *counts, u8 *lens, u16 *codes, int *total)
{
    int k = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < counts[l]; ++i) {
            if (k >= 256) return false;
            lens[k++] = static_cast<u8>(l);
        }
    *total = k;
    if (k > 255) return false;
    u32 code = 0;
    int l = k ? lens[0] : 0;
    for (int i = 0; i < k; ++i) {
        while (lens[i] > l) {
            code <<= 1;
            ++l;
        }
        if (code >= (u32{1} << l)) return false;
        codes[i] = static_cast<u16>(code++);
    }
    return true;
}

inline int nbits(u32 t)
{
    return t ? 32 - __builtin_clz(t) : 0;
}

// Loads the next byte of the entropy-coded data into the chunk; -1 at its end.
inline int next_byte(bitreader *r)
{
    if (r->at == r->len) {
        if (r->pos >= r->end) return -1;
        const u64 rest = r->end - r->pos;
        r->len = static_cast<u32>(rest < sizeof r->chunk ? rest : sizeof r->chunk);
        r->io->pos = r->pos;
        bufio_io(r->io, r->chunk, r->len, 'r');
        r->pos += r->len;
        r->at = 0;
    }
    return r->chunk[r->at++];
}

// The byte after a 0xFF once any further 0xFF (fill bytes before a marker)
// are passed: 0x00 for a stuffed data byte, a marker byte, or -1 at the
// data's end.
inline int after_ff(bitreader *r)
{
    int c;
    do c = next_byte(r);
    while (c == 0xFF);
    return c;
}

// Stops the feed at the marker m (-1: the data's end) whose first 0xFF is at
// file offset at.
inline void stop_at(bitreader *r, int m, u64 at)
{
    r->stopped = 1;
    r->marker = m < 0 ? -1 : m;
    r->markerpos = at;
    r->resume = bytePos(r);
}

// Unless the feed has stopped, passes over data bytes up to the next marker
// (or the data's end) and stops there; answers the data bytes passed and
// clears *ones if one of them is not 0xFF.
u64 pass_to_marker(bitreader *r, bool *ones)
{
    u64 passed = 0;
    while (!r->stopped) {
        const u64 at = bytePos(r);
        int c = next_byte(r);
        if (c == 0xFF) {
            c = after_ff(r);
            if (c == 0) {
                ++passed;  // a stuffed 0xFF: eight 1-bits
                continue;
            }
            stop_at(r, c, at);
        } else if (c < 0) {
            stop_at(r, -1, at);
        } else {
            ++passed;
            *ones = false;
        }
    }
    return passed;
}

}  // namespace

// Rows first (as columns of the transposed block), then columns; each
// element sees the same single-precision operations in the same order as in
// a plain row-by-row pass.
namespace {
QV_AVX2_CLONES void fftBlockFloat_lanes(float *blk)
{
    transpose8(blk);
    fdct_lanes(blk);
    transpose8(blk);
    fdct_lanes(blk);
}
}  // namespace

void fftBlockFloat(float *blk) { fftBlockFloat_lanes(blk); }

namespace {
// Eight lanes of single-precision samples: the stores below are written with
// them so that they run as vector code whatever the compiler's cost model
// says; each lane sees the same operations as a plain scalar loop would.

inline __attribute__((always_inline)) v8f load8(const float *p)
{
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Lanes limited to lo ... hi.
inline __attribute__((always_inline)) v8f limit(v8f v, float lo, float hi)
{
    v = v < splat(lo) ? splat(lo) : v;
    return v > splat(hi) ? splat(hi) : v;
}

typedef u8 v16b __attribute__((vector_size(16)));

// Grey samples of a block: the transform output truncated, plus 128, limited
// (a plain loop over the block: the compiler packs it into bytes well).
inline __attribute__((always_inline)) void grey_samples(const float *blk, u8 *out, u64 stride)
{
    u8 s[64];
    for (int i = 0; i < 64; ++i) {
        float v = blk[i];
        v = v < -129.0f ? -129.0f : v;
        v = v > 128.0f ? 128.0f : v;
        int t = static_cast<int>(v) + 128;
        t = t < 0 ? 0 : t;
        t = t > 255 ? 255 : t;
        s[i] = static_cast<u8>(t);
    }
    for (int r = 0; r < 8; ++r) std::memcpy(out + r * stride, s + 8 * r, 8);
}

#if QV_JPEG_AVX2_STORES
#define QV_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// grey_samples on rows held in registers: limited to -129 ... 128 as reals,
// truncated, narrowed to 16 bits (exact in that range), plus 128, and packed
// to bytes with unsigned saturation, which is the limit to 0 ... 255.
QV_AVX2_INLINE void grey_samples_avx2(const v8f *r, u8 *out, u64 stride)
{
    const __m256 lo = _mm256_set1_ps(-129.0f), hi = _mm256_set1_ps(128.0f);
    const __m256i bias = _mm256_set1_epi16(128);
    // Dwords of the packed rows back in row order (the packs work per lane).
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i w[4];
    for (int k = 0; k < 4; ++k) {
        const __m256 a = _mm256_min_ps(_mm256_max_ps(__m256(r[2 * k]), lo), hi);
        const __m256 b = _mm256_min_ps(_mm256_max_ps(__m256(r[2 * k + 1]), lo), hi);
        w[k] = _mm256_add_epi16(_mm256_packs_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b)), bias);
    }
    for (int k = 0; k < 2; ++k) {
        const __m256i v = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w[2 * k], w[2 * k + 1]), order);
        const __m128i l = _mm256_castsi256_si128(v), h = _mm256_extracti128_si256(v, 1);
        u8 *p = out + 4 * k * stride;
        // Unaligned 8-byte stores of each half (rows may start anywhere).
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), l);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p + stride), _mm_unpackhi_epi64(l, l));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 2 * stride), h);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 3 * stride), _mm_unpackhi_epi64(h, h));
    }
}

__attribute__((target("default"))) void store_grey_lanes(const float *blk, u8 *out, u64 stride)
{
    grey_samples(blk, out, stride);
}

__attribute__((target("avx2"))) void store_grey_lanes(const float *blk, u8 *out, u64 stride)
{
    v8f r[8];
    for (int k = 0; k < 8; ++k) r[k] = load8(blk + 8 * k);
    grey_samples_avx2(r, out, stride);
}
#else
QV_AVX2_CLONES void store_grey_lanes(const float *blk, u8 *out, u64 stride) { grey_samples(blk, out, stride); }
#endif

// Colour samples of an MCU: Y, Cb and Cr are each limited to 0 ... 255 as
// reals (transform output + 128) before the colour conversion, as every
// decoder does: converting unlimited values lets an overshoot of one
// component leak into the others. Red, green and blue are then limited to
// 0 ... 255, truncated and interleaved by byte shuffles.
// Flat: cb and cr point at one value each, the same over the block (the
// chroma terms are then the same for every row, worked out once).
template <bool Flat>
inline __attribute__((always_inline)) void colour_samples(const float *yb, const float *cb, const float *cr, u8 *out,
                                                          u64 stride)
{
    alignas(32) float R[64], G[64], B[64];
    for (int r = 0; r < 8; ++r) {
        const v8f Y = limit(load8(yb + 8 * r) + 128.0f, 0.0f, 255.0f);
        const v8f Cb = limit((Flat ? splat(*cb) : load8(cb + 8 * r)) + 128.0f, 0.0f, 255.0f) - 128.0f;
        const v8f Cr = limit((Flat ? splat(*cr) : load8(cr + 8 * r)) + 128.0f, 0.0f, 255.0f) - 128.0f;
        const v8f rv = limit(Y + 1.402f * Cr, 0.0f, 255.0f);
        const v8f gv = limit(Y - 0.34414f * Cb - 0.71414f * Cr, 0.0f, 255.0f);
        const v8f bv = limit(Y + 1.772f * Cb, 0.0f, 255.0f);
        std::memcpy(R + 8 * r, &rv, sizeof rv);
        std::memcpy(G + 8 * r, &gv, sizeof gv);
        std::memcpy(B + 8 * r, &bv, sizeof bv);
    }
    alignas(16) u8 rr[64], gg[64], bb[64];
    for (int i = 0; i < 64; ++i) {
        rr[i] = static_cast<u8>(static_cast<int>(R[i]));
        gg[i] = static_cast<u8>(static_cast<int>(G[i]));
        bb[i] = static_cast<u8>(static_cast<int>(B[i]));
    }
    for (int r = 0; r < 8; ++r) {
        v16b rg, b0;
        std::memcpy(&rg, rr + 8 * r, 8);
        std::memcpy(reinterpret_cast<u8 *>(&rg) + 8, gg + 8 * r, 8);
        b0 = v16b{};
        std::memcpy(&b0, bb + 8 * r, 8);
        // rg holds r0..r7 g0..g7, b0 holds b0..b7 (indices 16 ... 23).
#if defined(__clang__)
        const v16b lo = __builtin_shufflevector(rg, b0, 0, 8, 16, 1, 9, 17, 2, 10, 18, 3, 11, 19, 4, 12, 20, 5);
        const v16b hi = __builtin_shufflevector(rg, b0, 13, 21, 6, 14, 22, 7, 15, 23, 0, 0, 0, 0, 0, 0, 0, 0);
#else
        const v16b lo = __builtin_shuffle(rg, b0, v16b{0, 8, 16, 1, 9, 17, 2, 10, 18, 3, 11, 19, 4, 12, 20, 5});
        const v16b hi = __builtin_shuffle(rg, b0, v16b{13, 21, 6, 14, 22, 7, 15, 23, 0, 0, 0, 0, 0, 0, 0, 0});
#endif
        u8 *p = out + r * stride;
        std::memcpy(p, &lo, 16);
        std::memcpy(p + 16, &hi, 8);
    }
}

#if QV_JPEG_AVX2_STORES
// colour_samples with the same operations in each lane, in the same order
// (products and sums rounded apart: the AVX2 target has no fused
// multiply-add). The limited values truncate exactly; packs narrow them to
// bytes, R0-3 G0-3 B0-3 B0-3 in the low lane and pixels 4-7 in the high lane;
// a byte shuffle interleaves each lane's pixels (to bytes 0-11 of the low
// lane, 4-15 of the high lane) and a dword permute joins the 24 bytes.
// One component plus 128, limited to 0 ... 255.
QV_AVX2_INLINE __m256 component_avx2(__m256 v)
{
    return _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(v, _mm256_set1_ps(128.0f)), _mm256_setzero_ps()),
                         _mm256_set1_ps(255.0f));
}

template <bool Flat>
QV_AVX2_INLINE void colour_samples_avx2(const float *yb, const float *cb, const float *cr, u8 *out, u64 stride)
{
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(128.0f);
    const __m256 kr = _mm256_set1_ps(1.402f), kgb = _mm256_set1_ps(0.34414f), kgr = _mm256_set1_ps(0.71414f),
                 kb = _mm256_set1_ps(1.772f);
    const __m256i spread = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,  //
                                            -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 5, 6, 7, 3, 4);
    __m256 fr = zero, fgb = zero, fgr = zero, fb = zero;
    if (Flat) {
        const __m256 Cb = _mm256_sub_ps(component_avx2(_mm256_set1_ps(*cb)), half);
        const __m256 Cr = _mm256_sub_ps(component_avx2(_mm256_set1_ps(*cr)), half);
        fr = _mm256_mul_ps(kr, Cr);
        fgb = _mm256_mul_ps(kgb, Cb);
        fgr = _mm256_mul_ps(kgr, Cr);
        fb = _mm256_mul_ps(kb, Cb);
    }
    for (int r = 0; r < 8; ++r) {
        const __m256 Y = component_avx2(_mm256_loadu_ps(yb + 8 * r));
        __m256 tr = fr, tgb = fgb, tgr = fgr, tb = fb;
        if (!Flat) {
            const __m256 Cb = _mm256_sub_ps(component_avx2(_mm256_loadu_ps(cb + 8 * r)), half);
            const __m256 Cr = _mm256_sub_ps(component_avx2(_mm256_loadu_ps(cr + 8 * r)), half);
            tr = _mm256_mul_ps(kr, Cr);
            tgb = _mm256_mul_ps(kgb, Cb);
            tgr = _mm256_mul_ps(kgr, Cr);
            tb = _mm256_mul_ps(kb, Cb);
        }
        const __m256 rv = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(Y, tr), zero), top);
        const __m256 gv = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_sub_ps(Y, tgb), tgr), zero), top);
        const __m256 bv = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(Y, tb), zero), top);
        const __m256i bi = _mm256_cvttps_epi32(bv);
        const __m256i rg = _mm256_packs_epi32(_mm256_cvttps_epi32(rv), _mm256_cvttps_epi32(gv));
        const __m256i bytes = _mm256_packus_epi16(rg, _mm256_packs_epi32(bi, bi));
        const __m256i v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, spread), join);
        u8 *p = out + r * stride;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 16), _mm256_extracti128_si256(v, 1));
    }
}

__attribute__((target("default"))) void store_colour_lanes(const float *yb, const float *cb, const float *cr, u8 *out,
                                                           u64 stride)
{
    colour_samples<false>(yb, cb, cr, out, stride);
}

__attribute__((target("avx2"))) void store_colour_lanes(const float *yb, const float *cb, const float *cr, u8 *out,
                                                        u64 stride)
{
    colour_samples_avx2<false>(yb, cb, cr, out, stride);
}

__attribute__((target("default"))) void store_colour_flat_lanes(const float *yb, float cb, float cr, u8 *out,
                                                                u64 stride)
{
    colour_samples<true>(yb, &cb, &cr, out, stride);
}

__attribute__((target("avx2"))) void store_colour_flat_lanes(const float *yb, float cb, float cr, u8 *out, u64 stride)
{
    colour_samples_avx2<true>(yb, &cb, &cr, out, stride);
}
#else
QV_AVX2_CLONES void store_colour_lanes(const float *yb, const float *cb, const float *cr, u8 *out, u64 stride)
{
    colour_samples<false>(yb, cb, cr, out, stride);
}

QV_AVX2_CLONES void store_colour_flat_lanes(const float *yb, float cb, float cr, u8 *out, u64 stride)
{
    colour_samples<true>(yb, &cb, &cr, out, stride);
}
#endif

}  // namespace

void storeGreyBlock(const float *blk, u8 *out, u64 stride) { store_grey_lanes(blk, out, stride); }

void storeColourBlock(const float *yb, const float *cb, const float *cr, u8 *out, u64 stride)
{
    store_colour_lanes(yb, cb, cr, out, stride);
}

void storeColourBlockFlatChroma(const float *yb, float cb, float cr, u8 *out, u64 stride)
{
    store_colour_flat_lanes(yb, cb, cr, out, stride);
}

namespace {
QV_AVX2_CLONES void fftTransposedBlockFloat_lanes(float *blk)
{
    fdct_lanes(blk);
    transpose8(blk);
    fdct_lanes(blk);
}
}  // namespace

void fftTransposedBlockFloat(float *blk) { fftTransposedBlockFloat_lanes(blk); }

namespace {
// The block (rows of eight lanes, natural order) transformed along its rows,
// then its columns, into blk; the transform of fftBlockFloat.
inline __attribute__((always_inline)) void forward_rows(v8f *r, float *blk)
{
    transpose_rows(r);
    fdct_rows(r);
    transpose_rows(r);
    fdct_rows(r);
    for (int k = 0; k < 8; ++k) std::memcpy(blk + 8 * k, &r[k], sizeof r[k]);
}

QV_AVX2_CLONES void forward_grey_lanes(const u8 *const rows[8], u64 x, float *blk)
{
    v8f r[8];
    for (int k = 0; k < 8; ++k) r[k] = floats8(rows[k] + x) - 128.0f;
    forward_rows(r, blk);
}

// Bgr: the pixels' bytes are blue, green, red (the same arithmetic on the same
// red, green and blue values).
template <bool Bgr>
inline __attribute__((always_inline)) void forward_colour(const u8 *const rows[8], u64 x, float *yb, float *cb,
                                                          float *cr)
{
    v8f Y[8], U[8], V[8];
    for (int k = 0; k < 8; ++k) {
        // Red, green and blue of eight pixels apart by byte shuffles.
        const u8 *p = rows[k] + 3 * x;
        v16b a, b = v16b{};
        std::memcpy(&a, p, 16);
        std::memcpy(&b, p + 16, 8);
#if defined(__clang__)
        const v16b rg = __builtin_shufflevector(a, b, 0, 3, 6, 9, 12, 15, 18, 21, 1, 4, 7, 10, 13, 16, 19, 22);
        const v16b bl = __builtin_shufflevector(a, b, 2, 5, 8, 11, 14, 17, 20, 23, 0, 0, 0, 0, 0, 0, 0, 0);
#else
        const v16b rg = __builtin_shuffle(a, b, v16b{0, 3, 6, 9, 12, 15, 18, 21, 1, 4, 7, 10, 13, 16, 19, 22});
        const v16b bl = __builtin_shuffle(a, b, v16b{2, 5, 8, 11, 14, 17, 20, 23, 0, 0, 0, 0, 0, 0, 0, 0});
#endif
        const v8f first = floats8(reinterpret_cast<const u8 *>(&rg));
        const v8f G = floats8(reinterpret_cast<const u8 *>(&rg) + 8);
        const v8f third = floats8(reinterpret_cast<const u8 *>(&bl));
        const v8f R = Bgr ? third : first, B = Bgr ? first : third;
        Y[k] = 0.299f * R + 0.587f * G + 0.114f * B - 128.0f;
        U[k] = -0.1687f * R - 0.3313f * G + 0.5f * B;
        V[k] = 0.5f * R - 0.4187f * G - 0.0813f * B;
    }
    forward_rows(Y, yb);
    forward_rows(U, cb);
    forward_rows(V, cr);
}

QV_AVX2_CLONES void forward_colour_lanes(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    forward_colour<false>(rows, x, yb, cb, cr);
}

QV_AVX2_CLONES void forward_colour_bgr_lanes(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    forward_colour<true>(rows, x, yb, cb, cr);
}

#if QV_JPEG_AVX2_STORES
// Eight bytes widened to single-precision lanes (the vector conversion of floats8,
// which GCC otherwise does a byte at a time).
QV_AVX2_INLINE v8f floats8_avx2(__m128i b) { return v8f(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b))); }

// forward_grey_lanes with the bytes widened by vector instructions; the same
// single-precision operations in each lane.
__attribute__((target("default"))) void forward_grey_quick(const u8 *const rows[8], u64 x, float *blk)
{
    forward_grey_lanes(rows, x, blk);
}

__attribute__((target("avx2"))) void forward_grey_quick(const u8 *const rows[8], u64 x, float *blk)
{
    v8f r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = floats8_avx2(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[k] + x))) - 128.0f;
    forward_rows(r, blk);
}

// forward_colour_lanes with red, green and blue apart by two byte shuffles each
// (of the pixels' first 16 bytes and of their last 16) and widened by vector
// instructions; products and sums in the same order, rounded apart (the AVX2
// target has no fused multiply-add).
__attribute__((target("default"))) void forward_colour_quick(const u8 *const rows[8], u64 x, float *yb, float *cb,
                                                             float *cr)
{
    forward_colour_lanes(rows, x, yb, cb, cr);
}

template <bool Bgr>
QV_AVX2_INLINE void forward_colour_avx2(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    // Bytes 0 ... 15 and 8 ... 23 of the 24: the first sample at 0, 3, ... 21 (red, or
    // blue with Bgr), green one on, the third two on.
    const __m128i r_lo = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g_lo = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b_lo = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    v8f Y[8], U[8], V[8];
    for (int k = 0; k < 8; ++k) {
        const u8 *p = rows[k] + 3 * x;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
        const v8f first = floats8_avx2(_mm_or_si128(_mm_shuffle_epi8(a, r_lo), _mm_shuffle_epi8(b, r_hi)));
        const v8f G = floats8_avx2(_mm_or_si128(_mm_shuffle_epi8(a, g_lo), _mm_shuffle_epi8(b, g_hi)));
        const v8f third = floats8_avx2(_mm_or_si128(_mm_shuffle_epi8(a, b_lo), _mm_shuffle_epi8(b, b_hi)));
        const v8f R = Bgr ? third : first, B = Bgr ? first : third;
        Y[k] = 0.299f * R + 0.587f * G + 0.114f * B - 128.0f;
        U[k] = -0.1687f * R - 0.3313f * G + 0.5f * B;
        V[k] = 0.5f * R - 0.4187f * G - 0.0813f * B;
    }
    forward_rows(Y, yb);
    forward_rows(U, cb);
    forward_rows(V, cr);
}

__attribute__((target("avx2"))) void forward_colour_quick(const u8 *const rows[8], u64 x, float *yb, float *cb,
                                                          float *cr)
{
    forward_colour_avx2<false>(rows, x, yb, cb, cr);
}

__attribute__((target("default"))) void forward_colour_bgr_quick(const u8 *const rows[8], u64 x, float *yb,
                                                                 float *cb, float *cr)
{
    forward_colour_bgr_lanes(rows, x, yb, cb, cr);
}

__attribute__((target("avx2"))) void forward_colour_bgr_quick(const u8 *const rows[8], u64 x, float *yb, float *cb,
                                                              float *cr)
{
    forward_colour_avx2<true>(rows, x, yb, cb, cr);
}
#else
void forward_grey_quick(const u8 *const rows[8], u64 x, float *blk) { forward_grey_lanes(rows, x, blk); }
void forward_colour_quick(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    forward_colour_lanes(rows, x, yb, cb, cr);
}
void forward_colour_bgr_quick(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    forward_colour_bgr_lanes(rows, x, yb, cb, cr);
}
#endif
}  // namespace

void forwardGreyBlock(const u8 *const rows[8], u64 x, float *blk) { forward_grey_quick(rows, x, blk); }

void forwardColourBlocks(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    forward_colour_quick(rows, x, yb, cb, cr);
}

void forwardGreyBlockPlain(const u8 *const rows[8], u64 x, float *blk) { forward_grey_lanes(rows, x, blk); }

void forwardColourBlocksPlain(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    forward_colour_lanes(rows, x, yb, cb, cr);
}

void forwardColourBlocksBgr(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    forward_colour_bgr_quick(rows, x, yb, cb, cr);
}

void forwardColourBlocksBgrPlain(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr)
{
    forward_colour_bgr_lanes(rows, x, yb, cb, cr);
}

// Columns first, then rows.
namespace {
QV_AVX2_CLONES void ifftBlockFloat_lanes(float *blk)
{
    v8f r[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&r[k], blk + 8 * k, sizeof r[k]);
    idct_rows(r);
    transpose_rows(r);
    idct_rows(r);
    transpose_rows(r);
    for (int k = 0; k < 8; ++k) std::memcpy(blk + 8 * k, &r[k], sizeof r[k]);
}

QV_AVX2_CLONES void idct_block_lanes(const i16 *coef, const float *dq, float *blk)
{
    v8f r[8];
    idct_coefficients(coef, dq, r);
    for (int k = 0; k < 8; ++k) std::memcpy(blk + 8 * k, &r[k], sizeof r[k]);
}

QV_AVX2_CLONES void idct_block_known_lanes(const i16 *coef, const float *dq, float *blk, int first_row)
{
    v8f r[8];
    idct_coefficients(coef, dq, r, first_row);
    for (int k = 0; k < 8; ++k) std::memcpy(blk + 8 * k, &r[k], sizeof r[k]);
}

#if QV_JPEG_AVX2_STORES
__attribute__((target("default"))) void decode_grey_lanes(const i16 *coef, const float *dq, u8 *out, u64 stride)
{
    alignas(32) float blk[64];
    v8f r[8];
    idct_coefficients(coef, dq, r);
    for (int k = 0; k < 8; ++k) std::memcpy(blk + 8 * k, &r[k], sizeof r[k]);
    grey_samples(blk, out, stride);
}

// The transform's rows go to the store in registers.
__attribute__((target("avx2"))) void decode_grey_lanes(const i16 *coef, const float *dq, u8 *out, u64 stride)
{
    v8f r[8];
    idct_coefficients(coef, dq, r);
    grey_samples_avx2(r, out, stride);
}

__attribute__((target("default"))) void decode_grey_known_lanes(const i16 *coef, const float *dq, u8 *out,
                                                                u64 stride, int first_row)
{
    alignas(32) float blk[64];
    v8f r[8];
    idct_coefficients(coef, dq, r, first_row);
    for (int k = 0; k < 8; ++k) std::memcpy(blk + 8 * k, &r[k], sizeof r[k]);
    grey_samples(blk, out, stride);
}

__attribute__((target("avx2"))) void decode_grey_known_lanes(const i16 *coef, const float *dq, u8 *out, u64 stride,
                                                             int first_row)
{
    v8f r[8];
    idct_coefficients(coef, dq, r, first_row);
    grey_samples_avx2(r, out, stride);
}
#else
QV_AVX2_CLONES void decode_grey_lanes(const i16 *coef, const float *dq, u8 *out, u64 stride)
{
    alignas(32) float blk[64];
    v8f r[8];
    idct_coefficients(coef, dq, r);
    for (int k = 0; k < 8; ++k) std::memcpy(blk + 8 * k, &r[k], sizeof r[k]);
    grey_samples(blk, out, stride);
}

QV_AVX2_CLONES void decode_grey_known_lanes(const i16 *coef, const float *dq, u8 *out, u64 stride, int first_row)
{
    alignas(32) float blk[64];
    v8f r[8];
    idct_coefficients(coef, dq, r, first_row);
    for (int k = 0; k < 8; ++k) std::memcpy(blk + 8 * k, &r[k], sizeof r[k]);
    grey_samples(blk, out, stride);
}
#endif
}  // namespace

void ifftBlockFloat(float *blk) { ifftBlockFloat_lanes(blk); }

void idctBlockFloat(const i16 *coef, const float *dq, float *blk) { idct_block_lanes(coef, dq, blk); }

void decodeGreyBlock(const i16 *coef, const float *dq, u8 *out, u64 stride)
{
    decode_grey_lanes(coef, dq, out, stride);
}

void idctBlockFloatMarked(const i16 *coef, const float *dq, float *blk, u64 marks)
{
    idct_block_known_lanes(coef, dq, blk, (marks & ~first_row_marks) == 0);
}

void decodeGreyBlockMarked(const i16 *coef, const float *dq, u8 *out, u64 stride, u64 marks)
{
    decode_grey_known_lanes(coef, dq, out, stride, (marks & ~first_row_marks) == 0);
}

void loadMono8BlockFloat(const u8 *const rows[8], float *blk, u64 x)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) blk[8 * r + c] = static_cast<float>(rows[r][x + c]) - 128.0f;
}

void buildQuantTableFloat(const u32 *q, float *m)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            m[8 * r + c] = static_cast<float>(1.0 / (q[8 * r + c] * aanscalefactor[r] * aanscalefactor[c] * 8.0));
}

void buildDequantTableFloat(const u32 *q, float *d)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            d[8 * r + c] = static_cast<float>(q[8 * r + c] * aanscalefactor[r] * aanscalefactor[c] * 0.125);
}

void scaleQuantTable(const u32 *base, u32 *out, int quality)
{
    u32 scale;
    if (quality <= 0) {
        scale = 5000;
    } else {
        if (quality > 100) quality = 100;
        scale = quality < 50 ? static_cast<u32>(5000 / quality) : static_cast<u32>(200 - 2 * quality);
    }
    for (int i = 0; i < 64; ++i) {
        u32 v = (scale * base[i] + 50) / 100;
        if (v == 0) v = 1;
        if (v > 255) v = 255;
        out[i] = v;
    }
}

namespace {
QV_AVX2_CLONES void quantizeBlockFloat_lanes(const float *blk, const float *m, i16 *coef)
{
    for (int i = 0; i < 64; ++i)
        coef[i] = static_cast<i16>(static_cast<int>(blk[i] * m[i] + 16384.5f) - 16384);
}
}  // namespace

void quantizeBlockFloat(const float *blk, const float *m, i16 *coef) { quantizeBlockFloat_lanes(blk, m, coef); }

int buildEncodeHuffmanTables(const u8 *counts, const u8 *values, ehuff *t)
{
    std::memset(t, 0, sizeof *t);
    u8 lens[256];
    u16 codes[256];
    int total = 0;
    assign_codes(counts, lens, codes, &total);
    for (int k = 0; k < total && k < 256; ++k) {
        t->code[values[k]] = codes[k];
        t->len[values[k]] = lens[k];
    }
    return 0;
}

int buildDecodeHuffmanTables(const u8 *counts, const u8 *values, int nvals, dhuff *t, int dc)
{
    std::memset(t, 0, sizeof *t);
    u8 lens[256];
    u16 codes[256];
    int total = 0;
    if (!assign_codes(counts, lens, codes, &total)) return -1;
    if (total > nvals) return -1;
    for (int k = 0; k < total; ++k) {
        if (dc && values[k] > 15) return -1;
        t->vals[k] = values[k];
    }
    t->nvals = total;
    for (int l = 0; l <= 16; ++l) t->maxcode[l] = -1;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        if (!counts[l]) continue;
        t->valoff[l] = k - codes[k];
        k += counts[l];
        t->maxcode[l] = codes[k - 1];
    }
    // Look-ahead: every 9-bit prefix of a code of at most 9 bits.
    for (int i = 0; i < total; ++i) {
        if (lens[i] > lookbits) continue;
        const int shift = lookbits - lens[i];
        const int first = codes[i] << shift;
        for (int p = 0; p < (1 << shift); ++p) t->look[first + p] = static_cast<u16>(lens[i] << 8 | t->vals[i]);
    }
    if (!dc)
        for (int p = 0; p < (1 << lookbits); ++p) {
            const int l = t->look[p] >> 8, rs = t->look[p] & 0xFF, s = rs & 15;
            if (!l || !s || l + s > lookbits) continue;
            const int extra = (p >> (lookbits - l - s)) & ((1 << s) - 1);
            const int v = extra < (1 << (s - 1)) ? extra + 1 - (1 << s) : extra;
            t->fastac[p] = u32{static_cast<u16>(v)} << 16 | static_cast<u32>(rs >> 4) << 8 | static_cast<u32>(l) << 4 |
                           static_cast<u32>(s);
        }
    return 0;
}

void finishBits(bitwriter *w)
{
    const int pad = (8 - (w->n & 7)) & 7;
    if (pad) {
        w->acc = (w->acc << pad) | ((1u << pad) - 1);
        w->n += pad;
    }
    emitBytes(w);
    flushBuffer(w);
    w->acc = 0;
    w->n = 0;
}

void codeMarker(bitwriter *w, int marker)
{
    codeByte(w, 0xFF);
    codeByte(w, marker);
}

void codeByte(bitwriter *w, int v)
{
    u8 b = static_cast<u8>(v);
    bufio_io(w->io, &b, 1, 'w');
}

void code2Byte(bitwriter *w, int v)
{
    u8 b[2] = {static_cast<u8>(v >> 8), static_cast<u8>(v)};
    bufio_io(w->io, b, 2, 'w');
}

void codeDQT(bitwriter *w, const u32 *table, int number)
{
    u8 seg[69];
    seg[0] = 0xFF;
    seg[1] = 0xDB;
    seg[2] = 0;
    seg[3] = 67;
    seg[4] = static_cast<u8>(number);
    for (int k = 0; k < 64; ++k) seg[5 + k] = static_cast<u8>(table[zagzig_order[k]]);
    bufio_io(w->io, seg, sizeof seg, 'w');
}

void codeDHT(bitwriter *w, const u8 *counts, const u8 *values, int number, int ac)
{
    int n = 0;
    for (int l = 1; l <= 16; ++l) n += counts[l];
    codeMarker(w, 0xC4);
    code2Byte(w, 19 + n);
    codeByte(w, (ac ? 16 : 0) + number);
    bufio_io(w->io, const_cast<u8 *>(counts + 1), 16, 'w');
    bufio_io(w->io, const_cast<u8 *>(values), static_cast<size_t>(n), 'w');
}

namespace {
// For byte j of a mask over natural positions, the same bits over zig-zag
// positions.
struct zigzag_table {
    u64 t[8][256];
};
constexpr zigzag_table make_zigzag_bits()
{
    zigzag_table z{};
    int pos[64] = {};
    for (int k = 0; k < 64; ++k) pos[zagzig_order[k]] = k;
    for (int j = 0; j < 8; ++j)
        for (int b = 0; b < 256; ++b) {
            u64 m = 0;
            for (int i = 0; i < 8; ++i)
                if (b >> i & 1) m |= u64{1} << pos[8 * j + i];
            z.t[j][b] = m;
        }
    return z;
}
constexpr zigzag_table zigzag_bits = make_zigzag_bits();
}  // namespace

void encodeBlock(bitwriter *w, const i16 *coef, const ehuff *dc, const ehuff *ac, int prevdc)
{
    const int diff = coef[0] - prevdc;
    if (diff == 0) {
        codeBits(w, dc->code[0], dc->len[0]);
    } else {
        const int s = nbits(static_cast<u32>(diff < 0 ? -diff : diff));
        const u32 v = static_cast<u32>(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1);
        codeBits(w, (u32{dc->code[s]} << s) | v, dc->len[s] + s);
    }
    // A mask of the nonzero coefficients in natural order, turned into
    // zig-zag order byte by byte; the loop visits only those, the zero runs
    // being the gaps between them.
    u64 natural = 0;
    for (int k = 0; k < 64; k += 16) {
        // Sixteen "nonzero" flags as the high bits of bytes, then a bit each.
        typedef short v8h __attribute__((vector_size(16)));
        typedef char v16c __attribute__((vector_size(16)));
        v8h a, b;
        std::memcpy(&a, coef + k, sizeof a);
        std::memcpy(&b, coef + k + 8, sizeof b);
        const v8h za = a == 0, zb = b == 0;
        const v16c packed = __builtin_ia32_packsswb128(za, zb);
        natural |= static_cast<u64>(static_cast<u16>(~__builtin_ia32_pmovmskb128(packed))) << k;
    }
    u64 mask = 0;
    for (int j = 0; j < 8; ++j) mask |= zigzag_bits.t[j][(natural >> (8 * j)) & 0xFF];
    mask &= ~u64{1};  // the DC coefficient is coded above
    int last = 0;  // zig-zag position of the previous nonzero coefficient
    while (mask) {
        const int k = __builtin_ctzll(mask);
        mask &= mask - 1;
        int r = k - last - 1;
        last = k;
        while (r > 15) {
            codeBits(w, ac->code[0xF0], ac->len[0xF0]);
            r -= 16;
        }
        const int v = coef[zagzig_order[k]];
        const int s = nbits(static_cast<u32>(v < 0 ? -v : v));
        const u32 bits = static_cast<u32>(v < 0 ? v - 1 : v) & ((1u << s) - 1);
        const int sym = 16 * r + s;
        codeBits(w, (u32{ac->code[sym]} << s) | bits, ac->len[sym] + s);
    }
    if (last < 63) codeBits(w, ac->code[0], ac->len[0]);
}

void seekBits(bitreader *r, u64 pos)
{
    r->bits = 0;
    r->n = 0;
    r->stopped = 0;
    r->marker = -1;
    r->markerpos = 0;
    r->resume = 0;
    r->pos = pos;
    r->at = r->len = 0;
    r->zeros = 0;
}

void fillBits(bitreader *r)
{
    if (!r->stopped && r->n <= 56 && r->len - r->at >= 8) {
        // All the bytes needed at once when none of them is 0xFF.
        u64 v;
        std::memcpy(&v, r->chunk + r->at, 8);
        v = __builtin_bswap64(v);
        const int k = (64 - r->n) >> 3;
        const u64 low = k == 8 ? 0 : ~u64{0} >> (8 * k);  // the bytes not taken
        const u64 x = ~v | low;
        if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
            r->bits |= (k == 8 ? v : v >> (64 - 8 * k)) << (64 - r->n - 8 * k);
            r->at += static_cast<u32>(k);
            r->n += 8 * k;
            return;
        }
    }
    while (r->n <= 56) {
        int c = 0;
        if (!r->stopped) {
            // Fast path: plain bytes inside the chunk.
            if (r->at < r->len && r->chunk[r->at] != 0xFF) {
                c = r->chunk[r->at++];
            } else {
                const u64 at = bytePos(r);
                c = next_byte(r);
                if (c < 0) {
                    stop_at(r, -1, at);
                    c = 0;
                } else if (c == 0xFF) {
                    const int c2 = after_ff(r);
                    if (c2 != 0) {
                        // A marker (or 0xFF ending the data): zeros from here on.
                        stop_at(r, c2, at);
                        c = 0;
                    }
                }
            }
        }
        if (r->stopped) ++r->zeros;
        r->bits |= u64(static_cast<u32>(c)) << (56 - r->n);
        r->n += 8;
    }
}

int restartBits(bitreader *r)
{
    r->bits = 0;
    r->n = 0;
    // Pass over the rest of the interval's data up to its marker.
    bool ones = true;
    pass_to_marker(r, &ones);
    const int m = r->marker;
    if (m < 0xD0 || m > 0xD7) return -1;
    const u64 after = r->resume;
    const u64 end = r->end;
    seekBits(r, after);
    r->end = end;
    return m;
}

u64 leftoverBits(bitreader *r, bool *ones)
{
    // Once stopped, the last zeros fed are no data (fewer bits held than
    // zeros fed: the block took bits past the data, nothing is left).
    const i64 held = r->stopped ? static_cast<i64>(r->n) - 8 * static_cast<i64>(r->zeros) : r->n;
    // The held data bits are the top ones of the buffer (1 to 64 of them).
    *ones = held <= 0 || (~r->bits >> (64 - held)) == 0;
    return (held > 0 ? static_cast<u64>(held) : 0) + 8 * pass_to_marker(r, ones);
}

bool dataLeftOver(bitreader *r, bool scan_end)
{
    bool ones = true;
    const u64 left = leftoverBits(r, &ones);
    // Fewer than 8 bits: the last byte's padding. Exactly 8 1-bits at the
    // scan's end: one whole padding byte (0xFF 0x00) after a last MCU that
    // ended on a byte boundary. Anything more is bytes no coder wrote.
    return left > 8 || (left == 8 && (!scan_end || !ones));
}

namespace {

// The reader's bits held in locals while a block is decoded (registers, not
// the reader's memory), written back around each refill and at the end.
struct cursor {
    bitreader *r;
    u64 bits;
    int n;
    explicit cursor(bitreader *rd) : r(rd), bits(rd->bits), n(rd->n) {}
    ~cursor()
    {
        r->bits = bits;
        r->n = n;
    }
    // At least 32 bits held (zeros after a marker).
    void need32()
    {
        if (n >= 32) return;
        r->bits = bits;
        r->n = n;
        fillBits(r);
        bits = r->bits;
        n = r->n;
    }
    void drop(int l)
    {
        bits <<= l;
        n -= l;
    }
};

// Decodes one symbol; -1 when no code of at most 16 bits matches.
inline int decode_symbol(cursor &c, const dhuff *t)
{
    c.need32();
    const u16 e = t->look[c.bits >> (64 - lookbits)];
    if (e >> 8) {
        c.drop(e >> 8);
        return e & 0xFF;
    }
    for (int l = lookbits + 1; l <= 16; ++l) {
        const i32 code = static_cast<i32>(c.bits >> (64 - l));
        if (code <= t->maxcode[l]) {
            const i32 idx = t->valoff[l] + code;
            if (idx < 0 || idx >= t->nvals) return -1;
            c.drop(l);
            return t->vals[idx];
        }
    }
    return -1;
}

// The next s bits (s 1..15) extended to a signed value.
inline int receive_extend(cursor &c, int s)
{
    const int v = static_cast<int>(c.bits >> (64 - s));
    c.drop(s);
    return v < (1 << (s - 1)) ? v + 1 - (1 << s) : v;
}

}  // namespace

namespace {
// decodeBlock; with Mark, also the zig-zag positions given a coefficient (all of
// them nonzero, the DC term at bit 0 always) in *marks.
template <bool Mark>
inline __attribute__((always_inline)) int decode_block(bitreader *r, i16 *coef, const dhuff *dc, const dhuff *ac,
                                                       int prevdc, u64 *marks)
{
    u64 m = 1;
    struct put_marks {
        u64 &m;
        u64 *to;
        ~put_marks()
        {
            if (Mark) *to = m;
        }
    } at_end{m, marks};
    if (Mark) {
        // Sixteen-byte stores: the compiler makes a memset of the block a string
        // store, whose start-up costs more than the decoding of most blocks (the
        // empty asm keeps it from seeing the loop as a memset).
        v8s zero{};
        for (int k = 0; k < 64; k += 8) {
            asm("" : "+x"(zero));
            std::memcpy(coef + k, &zero, sizeof zero);
        }
    } else {
        std::memset(coef, 0, 64 * sizeof *coef);
    }
    cursor cur(r);
    int s = decode_symbol(cur, dc);
    if (s < 0) return dc_undecodable;
    s &= 15;
    const int diff = s ? receive_extend(cur, s) : 0;
    coef[0] = static_cast<i16>(diff + prevdc);
    for (int k = 1; k < 64; ++k) {
        cur.need32();
        if (const u32 f = ac->fastac[cur.bits >> (64 - lookbits)]) {
            // Code and extra bits within the look-ahead: one step.
            k += (f >> 8) & 15;
            if (k > 63) {
                cur.drop((f >> 4) & 15);
                return -1;
            }
            cur.drop(static_cast<int>(((f >> 4) & 15) + (f & 15)));
            coef[zagzig_order[k]] = static_cast<i16>(f >> 16);
            if (Mark) m |= u64{1} << k;
            continue;
        }
        const int rs = decode_symbol(cur, ac);
        if (rs < 0) return -1;
        const int run = rs >> 4;
        s = rs & 15;
        if (s) {
            k += run;
            if (k > 63) return -1;
            coef[zagzig_order[k]] = static_cast<i16>(receive_extend(cur, s));
            if (Mark) m |= u64{1} << k;
        } else {
            if (rs != 0xF0) break;
            k += 15;
            if (k > 63) return -1;
        }
    }
    return 0;
}
}  // namespace

int decodeBlock(bitreader *r, i16 *coef, const dhuff *dc, const dhuff *ac, int prevdc)
{
    return decode_block<false>(r, coef, dc, ac, prevdc, nullptr);
}

int decodeBlockMarked(bitreader *r, i16 *coef, const dhuff *dc, const dhuff *ac, int prevdc, u64 *marks)
{
    return decode_block<true>(r, coef, dc, ac, prevdc, marks);
}

}  // namespace qv::jpeg
