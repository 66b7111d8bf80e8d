// Runs of contiguous 8-bit colour pixels converted a block at a time (see
// colour_rows.hpp): the components of a block are split into three planes by
// byte shuffles, each output plane is computed by a plain loop that the
// compiler vectorises, and the planes are put back together by shuffles.
#include "primitives/colour_rows.hpp"

#include <cstring>

#include "primitives/colour_tables.hpp"
#include "primitives/target_clones.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::colour::rows {
namespace {

using i32 = std::int32_t;
using u16 = std::uint16_t;

constexpr int kBlock = 256;  // pixels a block: three planes of it stay in the first-level cache

// ---- planes ------------------------------------------------------------------------------

#if defined(__SSSE3__)
struct mask16 {
    u8 b[16];
};

// The shuffle taking plane c's bytes out of source vector v (bytes 16v..16v+15 of
// a group of 16 pixels): byte j of the plane is group byte 3j + c.
constexpr mask16 split_mask(int c, int v)
{
    mask16 m{};
    for (int j = 0; j < 16; ++j) {
        const int p = 3 * j + c - 16 * v;
        m.b[j] = static_cast<u8>(p >= 0 && p < 16 ? p : 0x80);
    }
    return m;
}

// The shuffle placing plane c's bytes into output vector v: group byte 16v + j is
// byte (16v + j) / 3 of plane (16v + j) % 3.
constexpr mask16 merge_mask(int c, int v)
{
    mask16 m{};
    for (int j = 0; j < 16; ++j) {
        const int p = 16 * v + j;
        m.b[j] = static_cast<u8>(p % 3 == c ? p / 3 : 0x80);
    }
    return m;
}

// The bytes of output vector v that belong to component c.
constexpr mask16 place_mask(int c, int v)
{
    mask16 m{};
    for (int j = 0; j < 16; ++j) m.b[j] = static_cast<u8>((16 * v + j) % 3 == c ? 0xFF : 0);
    return m;
}

template <mask16 (*F)(int, int)>
struct mask_table {
    mask16 m[3][3];
    constexpr mask_table() : m{}
    {
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 3; ++v) m[c][v] = F(c, v);
    }
};
constexpr mask_table<split_mask> kSplit{};
constexpr mask_table<merge_mask> kMerge{};
constexpr mask_table<place_mask> kPlace{};

// The shuffles repeating each byte of a vector three times: output vector v, byte j
// is byte (16v + j) / 3.
struct repeat_table {
    mask16 m[3];
    constexpr repeat_table() : m{}
    {
        for (int v = 0; v < 3; ++v)
            for (int j = 0; j < 16; ++j) m[v].b[j] = static_cast<u8>((16 * v + j) / 3);
    }
};
constexpr repeat_table kRepeat{};

inline __m128i load16(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store16(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
inline __m128i mask_of(const mask16 &m) { return load16(m.b); }

// Plane c of the 16 pixels held by v0, v1, v2.
inline __m128i plane_of(__m128i v0, __m128i v1, __m128i v2, int c)
{
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, mask_of(kSplit.m[c][0])),
                                     _mm_shuffle_epi8(v1, mask_of(kSplit.m[c][1]))),
                        _mm_shuffle_epi8(v2, mask_of(kSplit.m[c][2])));
}
#endif

// The components of n 3-byte pixels into three planes.
inline void split3(const u8 *s, u8 *p0, u8 *p1, u8 *p2, int n)
{
    int i = 0;
#if defined(__SSSE3__)
    for (; i + 16 <= n; i += 16) {
        const u8 *g = s + 3 * i;
        const __m128i v0 = load16(g), v1 = load16(g + 16), v2 = load16(g + 32);
        store16(p0 + i, plane_of(v0, v1, v2, 0));
        store16(p1 + i, plane_of(v0, v1, v2, 1));
        store16(p2 + i, plane_of(v0, v1, v2, 2));
    }
#endif
    for (; i < n; ++i) {
        p0[i] = s[3 * i];
        p1[i] = s[3 * i + 1];
        p2[i] = s[3 * i + 2];
    }
}

// Three planes of n pixels into 3-byte pixels.
inline void merge3(const u8 *p0, const u8 *p1, const u8 *p2, u8 *d, int n)
{
    int i = 0;
#if defined(__SSSE3__)
    for (; i + 16 <= n; i += 16) {
        const __m128i a = load16(p0 + i), b = load16(p1 + i), c = load16(p2 + i);
        u8 *g = d + 3 * i;
        for (int v = 0; v < 3; ++v)
            store16(g + 16 * v, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask_of(kMerge.m[0][v])),
                                                          _mm_shuffle_epi8(b, mask_of(kMerge.m[1][v]))),
                                             _mm_shuffle_epi8(c, mask_of(kMerge.m[2][v]))));
    }
#endif
    for (; i < n; ++i) {
        d[3 * i] = p0[i];
        d[3 * i + 1] = p1[i];
        d[3 * i + 2] = p2[i];
    }
}

// The planes of a block: the three input components and the three outputs, one
// object, so that the vector loops see where each plane lies.
struct planes {
    alignas(32) u8 in[3][kBlock];
    alignas(32) u8 out[3][kBlock];
};

// Calls work(planes, m) on each block of m pixels of the run and puts the output
// planes together (Out 3) or stores the first alone (Out 1).
template <int Out, typename Work>
inline void by_blocks(const u8 *src, u8 *dst, u64 count, Work work)
{
    planes p;
    for (u64 done = 0; done < count;) {
        const int m = static_cast<int>(count - done < u64{kBlock} ? count - done : u64{kBlock});
        split3(src + 3 * done, p.in[0], p.in[1], p.in[2], m);
        work(p, m);
        if constexpr (Out == 3) merge3(p.out[0], p.out[1], p.out[2], dst + 3 * done, m);
        else std::memcpy(dst + done, p.out[0], static_cast<size_t>(m));
        done += static_cast<u64>(m);
    }
}

// ---- grey -------------------------------------------------------------------------------

// Sums below 2^16 (weights 0..256 summing to at most 257), so 16-bit lanes hold them.
constexpr bool fits_16_bits(const i32 *w)
{
    return w[0] >= 0 && w[1] >= 0 && w[2] >= 0 && w[0] <= 256 && w[1] <= 256 && w[2] <= 256 &&
           w[0] + w[1] + w[2] <= 257;
}
static_assert(fits_16_bits(RGBtoGREYmatrix8) && fits_16_bits(BGRtoGREYmatrix8), "grey weights for 16-bit lanes");
QV_AVX2_CLONES void weighted_block(planes &p, int n, u16 w0, u16 w1, u16 w2)
{
    for (int i = 0; i < n; ++i)
        p.out[0][i] = static_cast<u8>(static_cast<u16>(static_cast<u16>(w0 * p.in[0][i]) +
                                                       static_cast<u16>(w1 * p.in[1][i]) +
                                                       static_cast<u16>(w2 * p.in[2][i])) >>
                                      8);
}

// The grey sum straight from the 3-byte pixels, eight pixels to a 256-bit vector
// (where the processor has AVX2), without the planes. Each pixel's bytes c0 c1 c2
// are shuffled to c0 c1 c1 c2 and multiplied by the signed bytes a0 a1 b1 b2
// (vpmaddubsw), w0 = a0, w1 = a1 + b1, w2 = b2, each pair's weights summing to at
// most 128: the pair sums lie in 0..32640, below the instruction's saturation, and
// their sum (vpmaddwd by ones) is the pixel's sum w0 c0 + w1 c1 + w2 c2 exactly, as
// the 16-bit sum of weighted_block is for weights summing to at most 256.
struct grey_pairs {
    bool usable = false;
    std::int8_t a0 = 0, a1 = 0, b1 = 0, b2 = 0;
};
constexpr grey_pairs split_grey(const i32 *w)
{
    grey_pairs g;
    if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[0] > 127 || w[2] > 127 || w[0] + w[1] + w[2] > 256) return g;
    const i32 a1 = w[1] < 128 - w[0] ? w[1] : 128 - w[0];
    const i32 b1 = w[1] - a1;
    if (a1 > 127 || b1 > 127 || b1 + w[2] > 128) return g;
    g.usable = true;
    g.a0 = static_cast<std::int8_t>(w[0]);
    g.a1 = static_cast<std::int8_t>(a1);
    g.b1 = static_cast<std::int8_t>(b1);
    g.b2 = static_cast<std::int8_t>(w[2]);
    return g;
}
static_assert(split_grey(RGBtoGREYmatrix8).usable && split_grey(BGRtoGREYmatrix8).usable, "grey weights in pairs");

#if defined(__x86_64__)
const bool grey_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// The sums of eight pixels from p: pixels 0-3 in the low half (32-bit lanes),
// 4-7 in the high half.
__attribute__((target("avx2"), always_inline)) inline __m256i grey_eight(const u8 *p, __m256i shuf, __m256i w,
                                                                        __m256i ones)
{
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 1);
    return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(v, shuf), w), ones);
}

// n pixels from s into d, n a multiple of 32. Each 128-bit half of a vector takes
// four pixels: the low half from a load at the first pixel's byte, the high half
// from a load 4 bytes before its first pixel (so that no load reaches past the
// 32 pixels of the step: the last one ends with pixel 31).
__attribute__((target("avx2"))) void grey_lanes(const u8 *s, u8 *d, u64 n, const grey_pairs &g)
{
    const __m256i shuf = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,  //
                                          4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
    const __m256i w = _mm256_set1_epi32(static_cast<int>(static_cast<u8>(g.a0) | static_cast<u32>(static_cast<u8>(g.a1)) << 8 |
                                                         static_cast<u32>(static_cast<u8>(g.b1)) << 16 |
                                                         static_cast<u32>(static_cast<u8>(g.b2)) << 24));
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (u64 i = 0; i < n; i += 32) {
        const u8 *p = s + 3 * i;
        // Sums of pixels 0-3|4-7, 8-11|12-15, 16-19|20-23, 24-27|28-31 (32-bit lanes).
        const __m256i r0 = grey_eight(p, shuf, w, ones), r1 = grey_eight(p + 24, shuf, w, ones),
                      r2 = grey_eight(p + 48, shuf, w, ones), r3 = grey_eight(p + 72, shuf, w, ones);
        // Every sum is below 2^16: the packs keep them; the bytes come out in 4-pixel
        // groups 0, 2, 4, 6 | 1, 3, 5, 7, put in order by the last permutation.
        const __m256i h0 = _mm256_srli_epi16(_mm256_packus_epi32(r0, r1), 8);
        const __m256i h1 = _mm256_srli_epi16(_mm256_packus_epi32(r2, r3), 8);
        const __m256i b = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(h0, h1), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), b);
    }
}
#endif

// ---- YCrCb --------------------------------------------------------------------------------

constexpr const i32 *kY = RGBtoYCRCBmatrix8;
// The Y sum with its rounding term, and the chrominance sums with the centre and the
// rounding term less 256, all lie in 0..65535 for every 8-bit pixel: 16-bit lanes hold
// them, and a chrominance of (sum >> 8) + 1 is clamped to 255 by the packing.
constexpr i32 span(int row, bool high)
{
    i32 s = 0;
    for (int k = 0; k < 3; ++k) {
        const i32 m = kY[4 * row + k];
        if ((m > 0) == high) s += 255 * m;
    }
    return s;
}
static_assert(span(0, false) == 0 && span(0, true) + 128 < 65536);
static_assert(span(1, false) + 32640 >= 0 && span(1, true) + 32640 < 65536);
static_assert(span(2, false) + 32640 >= 0 && span(2, true) + 32640 < 65536);

template <bool Bgr>
QV_AVX2_CLONES void ycc_block(planes &p, int n)
{
    constexpr int r = Bgr ? 2 : 0, b = Bgr ? 0 : 2;
    for (int i = 0; i < n; ++i) {
        const u16 R = p.in[r][i], G = p.in[1][i], B = p.in[b][i];
        p.out[0][i] = static_cast<u8>(static_cast<u16>(kY[0] * R + kY[1] * G + kY[2] * B + 128) >> 8);
        const u16 c1 = static_cast<u16>((static_cast<u16>(kY[4] * R + kY[5] * G + kY[6] * B + 32640) >> 8) + 1);
        const u16 c2 = static_cast<u16>((static_cast<u16>(kY[8] * R + kY[9] * G + kY[10] * B + 32640) >> 8) + 1);
        p.out[1][i] = static_cast<u8>(c1 > 255 ? 255 : c1);
        p.out[2][i] = static_cast<u8>(c2 > 255 ? 255 : c2);
    }
}

// Y, Cr, Cb to R, G, B (or B, G, R) with YCRCBtoRGBmatrix8: each output is
// (256 y + k1 cr + k2 cb + 128 - 128 (k1 + k2)) >> 8 (rounding down), clamped to
// 0..255. Its Y weight is 256, so the output is y + floor(X / 256) with X the rest
// of the sum; k1 and k2 are split as 256 m + k' with |k'| <= 128, and X less
// 256 (m1 cr + m2 cb + c) (c chosen to centre it) lies within a 16-bit lane
// for every pair cr, cb (checked below). So
//   out = y + m1 cr + m2 cb + c + ((k1' cr + k2' cb + o') >> 8)
// in 16-bit lanes, the shift of the 16-bit value being the floor of the
// quotient: the same value as the 32-bit sum, twice as many per vector.
constexpr const i32 *kR = YCRCBtoRGBmatrix8;
struct ycc_row {
    i32 m1, m2, k1, k2, c, o;  // out = y + m1 cr + m2 cb + c + ((k1 cr + k2 cb + o) >> 8)
};
constexpr i32 floor_div256(i32 v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }
constexpr ycc_row split_row(int row)
{
    const i32 k1 = kR[4 * row + 1], k2 = kR[4 * row + 2];
    const i32 m1 = floor_div256(k1 + 128), m2 = floor_div256(k2 + 128);
    const i32 r1 = k1 - 256 * m1, r2 = k2 - 256 * m2, o = 128 - 128 * (k1 + k2);
    const i32 lo = o + (r1 < 0 ? 255 * r1 : 0) + (r2 < 0 ? 255 * r2 : 0);
    const i32 hi = o + (r1 > 0 ? 255 * r1 : 0) + (r2 > 0 ? 255 * r2 : 0);
    const i32 c = floor_div256((lo + hi) / 2);
    return {m1, m2, r1, r2, c, o - 256 * c};
}
constexpr bool fits_lanes(int row)
{
    const ycc_row r = split_row(row);
    const i32 lo = r.o + (r.k1 < 0 ? 255 * r.k1 : 0) + (r.k2 < 0 ? 255 * r.k2 : 0);
    const i32 hi = r.o + (r.k1 > 0 ? 255 * r.k1 : 0) + (r.k2 > 0 ? 255 * r.k2 : 0);
    // The rest in a signed 16-bit lane, the output before clamping as well.
    const i32 base_lo = (r.m1 < 0 ? 255 * r.m1 : 0) + (r.m2 < 0 ? 255 * r.m2 : 0) + r.c - 128;
    const i32 base_hi = 255 + (r.m1 > 0 ? 255 * r.m1 : 0) + (r.m2 > 0 ? 255 * r.m2 : 0) + r.c + 128;
    return kR[4 * row] == 256 && lo >= -32768 && hi <= 32767 && base_lo >= -32768 && base_hi <= 32767;
}
static_assert(fits_lanes(0) && fits_lanes(1) && fits_lanes(2), "YCrCb to RGB sums for 16-bit lanes");
constexpr ycc_row kRow[3] = {split_row(0), split_row(1), split_row(2)};

template <int Row>
inline std::int16_t ycc_out(std::int16_t y, std::int16_t cr, std::int16_t cb)
{
    using i16 = std::int16_t;
    constexpr ycc_row r = kRow[Row];
    const i16 rest = static_cast<i16>(static_cast<i16>(r.k1 * cr) + static_cast<i16>(r.k2 * cb) + static_cast<i16>(r.o));
    return static_cast<i16>(y + r.m1 * cr + r.m2 * cb + r.c + (rest >> 8));
}

template <bool Bgr>
QV_AVX2_CLONES void ycc_to_rgb_block(planes &p, int n)
{
    using i16 = std::int16_t;
    constexpr int orr = Bgr ? 2 : 0, ob = Bgr ? 0 : 2;
    for (int i = 0; i < n; ++i) {
        const i16 y = p.in[0][i], cr = p.in[1][i], cb = p.in[2][i];
        const i16 r = ycc_out<0>(y, cr, cb), g = ycc_out<1>(y, cr, cb), b = ycc_out<2>(y, cr, cb);
        p.out[orr][i] = static_cast<u8>(r < 0 ? 0 : r > 255 ? 255 : r);
        p.out[1][i] = static_cast<u8>(g < 0 ? 0 : g > 255 ? 255 : g);
        p.out[ob][i] = static_cast<u8>(b < 0 ? 0 : b > 255 ? 255 : b);
    }
}

// ---- brightness, saturation, hue ------------------------------------------------------------

// The divisions are float divisions, which may trap: the loops form every divisor by
// arithmetic and choose among the quotients with masks, so that no division depends on
// a condition (the compiler keeps such a loop scalar).
inline i32 when(bool c) { return -static_cast<i32>(c); }

// The one-pixel rule with M = 255 and a turn of 256 hue units:
//   V = max, d = V - min, S = (255 d + V / 2) / V (0 for V = 0),
//   n = G - B (R largest), B - R + 2d (G largest), R - G + 4d (otherwise),
//   H = (256 n + 3d) / 6d for n > 0, else 256 - (256 |n| + 3d) / 6d, kept to 8 bits
//   (0 where that quotient is 0), and H = 0 where S = 0.
// S is 0 only where d is 0 (255 d >= V otherwise), and then n and the quotient are 0
// and 256 - 0 keeps 0 in 8 bits: H needs no test of S. The numerators stay below 2^19
// and the divisors at least 1: exact_quotient.
template <bool Bgr>
QV_AVX2_CLONES void to_bsh_block(planes &p, int n)
{
    constexpr int pr = Bgr ? 2 : 0, pb = Bgr ? 0 : 2;
    for (int i = 0; i < n; ++i) {
        const i32 r = p.in[pr][i], g = p.in[1][i], b = p.in[pb][i];
        const i32 hi = r > g ? r : g, v = hi > b ? hi : b;
        const i32 lo = r < g ? r : g, mn = lo < b ? lo : b;
        const i32 d = v - mn;
        const i32 sat = exact_quotient(255 * d + (v >> 1), v + (v == 0));
        const i32 isr = when(r == v), isg = when(g == v) & ~isr;
        const i32 num = ((g - b) & isr) | ((b - r + 2 * d) & isg) | ((r - g + 4 * d) & ~(isr | isg));
        const i32 a = num < 0 ? -num : num;
        const i32 q = exact_quotient(256 * a + 3 * d, 6 * d + (d == 0));
        const i32 pos = when(num > 0);
        p.out[0][i] = static_cast<u8>(v);
        p.out[1][i] = static_cast<u8>(sat);
        p.out[2][i] = static_cast<u8>((q & pos) | ((256 - q) & ~pos));
    }
}

// The one-pixel rule with M = 255, K = 256: h = (1536 H + 127) >> 8 (at most 1530),
// sector h >> 8 (0..5), f = h & 255,
//   p = (V (255 - S) + 127) / 255, q = (V (65280 - S f) + 32640) / 65280,
//   t = (V (65280 - S (256 - f)) + 32640) / 65280,
// every numerator non-negative and below 2^24: exact_quotient. Where S is 0, p, q and
// t are V, so that the rule's grey pixel needs no test of S.
template <bool Bgr>
QV_AVX2_CLONES void from_bsh_block(planes &pl, int n)
{
    constexpr int orr = Bgr ? 2 : 0, ob = Bgr ? 0 : 2;
    for (int i = 0; i < n; ++i) {
        const i32 v = pl.in[0][i], s = pl.in[1][i], hue = pl.in[2][i];
        const i32 h = (1536 * hue + 127) >> 8;
        const i32 sector = h >> 8, f = h & 255;
        const i32 p = exact_quotient(v * (255 - s) + 127, 255);
        const i32 q = exact_quotient(v * (65280 - s * f) + 32640, 65280);
        const i32 t = exact_quotient(v * (65280 - s * (256 - f)) + 32640, 65280);
        const i32 s0 = when(sector == 0), s1 = when(sector == 1), s2 = when(sector == 2), s3 = when(sector == 3),
                  s4 = when(sector == 4), s5 = when(sector == 5);
        const i32 r = (v & (s0 | s5)) | (q & s1) | (t & s4) | (p & (s2 | s3));
        const i32 g = (v & (s1 | s2)) | (t & s0) | (q & s3) | (p & (s4 | s5));
        const i32 b = (v & (s3 | s4)) | (t & s2) | (q & s5) | (p & (s0 | s1));
        pl.out[orr][i] = static_cast<u8>(r);
        pl.out[1][i] = static_cast<u8>(g);
        pl.out[ob][i] = static_cast<u8>(b);
    }
}

// ---- components -------------------------------------------------------------------------------

template <typename T>
void move_elements(const u8 *src, int from, int k, u8 *dst, int to, int j, u64 count)
{
    const u8 *s = src + static_cast<u64>(k) * sizeof(T);
    u8 *d = dst + static_cast<u64>(j) * sizeof(T);
    const u64 ss = static_cast<u64>(from) * sizeof(T), ds = static_cast<u64>(to) * sizeof(T);
    for (u64 i = 0; i < count; ++i) store_at<T>(d + i * ds, load_at<T>(s + i * ss));
}

// Byte k of 3-byte pixels into one byte each.
void pick_of_three(const u8 *s, int k, u8 *d, u64 count)
{
    u64 i = 0;
#if defined(__SSSE3__)
    for (; i + 16 <= count; i += 16) {
        const u8 *g = s + 3 * i;
        store16(d + i, plane_of(load16(g), load16(g + 16), load16(g + 32), k));
    }
#endif
    for (; i < count; ++i) d[i] = s[3 * i + static_cast<u64>(k)];
}

// One byte each into byte j of 3-byte pixels, the other two bytes kept.
void place_in_three(const u8 *s, u8 *d, int j, u64 count)
{
    u64 i = 0;
#if defined(__SSSE3__)
    for (; i + 16 <= count; i += 16) {
        const __m128i p = load16(s + i);
        u8 *g = d + 3 * i;
        for (int v = 0; v < 3; ++v) {
            const __m128i keep = _mm_andnot_si128(mask_of(kPlace.m[j][v]), load16(g + 16 * v));
            store16(g + 16 * v, _mm_or_si128(keep, _mm_shuffle_epi8(p, mask_of(kMerge.m[j][v]))));
        }
    }
#endif
    for (; i < count; ++i) d[3 * i + static_cast<u64>(j)] = s[i];
}

}  // namespace

void weighted_sum3(const u8 *src, u8 *dst, u64 count, const i32 *w)
{
#if defined(__x86_64__)
    const grey_pairs g = split_grey(w);
    if (grey_avx2 && g.usable && count >= 32) {
        const u64 n = count & ~u64{31};
        grey_lanes(src, dst, n, g);
        src += 3 * n;
        dst += n;
        count -= n;
    }
#endif
    const u16 w0 = static_cast<u16>(w[0]), w1 = static_cast<u16>(w[1]), w2 = static_cast<u16>(w[2]);
    by_blocks<1>(src, dst, count, [=](planes &p, int m) { weighted_block(p, m, w0, w1, w2); });
}

void rgb_to_ycc8(const u8 *src, u8 *dst, u64 count, bool bgr)
{
    if (bgr) by_blocks<3>(src, dst, count, ycc_block<true>);
    else by_blocks<3>(src, dst, count, ycc_block<false>);
}

void ycc8_to_rgb(const u8 *src, u8 *dst, u64 count, bool bgr)
{
    if (bgr) by_blocks<3>(src, dst, count, ycc_to_rgb_block<true>);
    else by_blocks<3>(src, dst, count, ycc_to_rgb_block<false>);
}

void grey_to_three(const u8 *src, u8 *dst, u64 count)
{
    u64 i = 0;
#if defined(__SSSE3__)
    // Output vector v of 16 pixels holds bytes (16v + j) / 3 of the grey vector.
    for (; i + 16 <= count; i += 16) {
        const __m128i g = load16(src + i);
        for (int v = 0; v < 3; ++v) store16(dst + 3 * i + 16 * v, _mm_shuffle_epi8(g, mask_of(kRepeat.m[v])));
    }
#endif
    for (; i < count; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
}

void rgb_to_bsh8(const u8 *src, u8 *dst, u64 count, bool bgr)
{
    if (bgr) by_blocks<3>(src, dst, count, to_bsh_block<true>);
    else by_blocks<3>(src, dst, count, to_bsh_block<false>);
}

void bsh8_to_rgb(const u8 *src, u8 *dst, u64 count, bool bgr)
{
    if (bgr) by_blocks<3>(src, dst, count, from_bsh_block<true>);
    else by_blocks<3>(src, dst, count, from_bsh_block<false>);
}

void move_component(const u8 *src, int from, int k, u8 *dst, int to, int j, int es, u64 count)
{
    if (es == 1 && from == 3 && to == 1) return pick_of_three(src, k, dst, count);
    if (es == 1 && from == 1 && to == 3) return place_in_three(src, dst, j, count);
    switch (es) {
    case 1: return move_elements<u8>(src, from, k, dst, to, j, count);
    case 2: return move_elements<std::uint16_t>(src, from, k, dst, to, j, count);
    case 4: return move_elements<std::uint32_t>(src, from, k, dst, to, j, count);
    default: return move_elements<u64>(src, from, k, dst, to, j, count);
    }
}

}  // namespace qv::colour::rows
