// Lines written as columns through tiles of 64-byte rows (see transpose_tiles.hpp).
#include "kernels/transpose_tiles.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::tiles {
namespace {

// Bytes of the tile: 64 rows of 64 bytes at most.
constexpr i64 kTileBytes = 4096;

#if defined(__SSE2__)
// Interleaving of the units of U bytes of two vectors: the low halves, the high halves.
template <int U>
inline __m128i lo(__m128i a, __m128i b)
{
    if constexpr (U == 1) return _mm_unpacklo_epi8(a, b);
    else if constexpr (U == 2) return _mm_unpacklo_epi16(a, b);
    else if constexpr (U == 4) return _mm_unpacklo_epi32(a, b);
    else return _mm_unpacklo_epi64(a, b);
}
template <int U>
inline __m128i hi(__m128i a, __m128i b)
{
    if constexpr (U == 1) return _mm_unpackhi_epi8(a, b);
    else if constexpr (U == 2) return _mm_unpackhi_epi16(a, b);
    else if constexpr (U == 4) return _mm_unpackhi_epi32(a, b);
    else return _mm_unpackhi_epi64(a, b);
}

// One stage of a block transpose: in each run of B vectors, the pairs
// interleaved at units of U bytes, the low halves first.
template <int U, int R, int B>
inline void stage(__m128i *v)
{
    __m128i t[R];
    for (int b = 0; b < R; b += B)
        for (int i = 0; i < B / 2; ++i) {
            t[b + i] = lo<U>(v[b + 2 * i], v[b + 2 * i + 1]);
            t[b + B / 2 + i] = hi<U>(v[b + 2 * i], v[b + 2 * i + 1]);
        }
    for (int r = 0; r < R; ++r) v[r] = t[r];
}

// Transposes R = 16 / PS vectors of R pixels of PS bytes: afterwards v[c]
// holds pixel c of every row, row 0 first.
template <int PS>
inline void transpose_block(__m128i *v)
{
    constexpr int R = 16 / PS;
    if constexpr (PS == 1) {
        stage<1, R, 16>(v);
        stage<2, R, 8>(v);
        stage<4, R, 4>(v);
        stage<8, R, 2>(v);
    } else if constexpr (PS == 2) {
        stage<2, R, 8>(v);
        stage<4, R, 4>(v);
        stage<8, R, 2>(v);
    } else if constexpr (PS == 4) {
        stage<4, R, 4>(v);
        stage<8, R, 2>(v);
    } else {
        stage<8, R, 2>(v);
    }
}

// A whole tile: lines 0 .. 64 / PS - 1, pixels j0 .. j0 + 64 / PS - 1, through
// the tile t (one 64-byte row per pixel), then each destination row written
// at once.
template <int PS>
void full_tile(const unsigned char *const *lines, i64 j0, unsigned char *dst, i64 dpitch, unsigned char *t)
{
    constexpr int R = 16 / PS, J = 64 / PS;
    for (int kb = 0; kb < 4; ++kb)
        for (int jb = 0; jb < 4; ++jb) {
            __m128i v[R];
            for (int r = 0; r < R; ++r)
                v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lines[kb * R + r] + (j0 + jb * R) * PS));
            transpose_block<PS>(v);
            for (int c = 0; c < R; ++c)
                _mm_store_si128(reinterpret_cast<__m128i *>(t + (jb * R + c) * 64 + kb * 16), v[c]);
        }
    unsigned char *d = dst + j0 * dpitch;
    for (int j = 0; j < J; ++j, d += dpitch) {
        const unsigned char *s = t + j * 64;
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(s));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(s + 16));
        const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i *>(s + 32));
        const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i *>(s + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 48), e);
    }
}
#endif

#if defined(__x86_64__)
// Pixels of 3 bytes, taken where the processor has SSSE3 (every x86-64-v2
// one; the sanitizer builds, made for plain x86-64, ask at run time).
#define QV_TILE_SSSE3 __attribute__((target("ssse3")))
const bool tile_ssse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));

// A whole tile of 3-byte pixels: lines 0 .. 15, pixels j0 .. j0 + 15. Each
// line's 48 bytes are widened to four vectors of four 4-byte pixels (the
// fourth byte 0), moved through the tile t as 4-byte pixels are (one 64-byte
// row per pixel), and each destination row is narrowed back to 48 bytes and
// written at once. Exactly the 48 bytes of each line and of each destination
// row are read and written.
QV_TILE_SSSE3 void full_tile3(const unsigned char *const *lines, i64 j0, unsigned char *dst, i64 dpitch,
                              unsigned char *t)
{
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (int kb = 0; kb < 4; ++kb) {
        __m128i v[4][4];  // line kb * 4 + r, pixels 4 q .. 4 q + 3
        for (int r = 0; r < 4; ++r) {
            const unsigned char *s = lines[kb * 4 + r] + j0 * 3;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 32));
            v[r][0] = _mm_shuffle_epi8(a, widen);
            v[r][1] = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), widen);
            v[r][2] = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), widen);
            v[r][3] = _mm_shuffle_epi8(_mm_srli_si128(c, 4), widen);
        }
        for (int q = 0; q < 4; ++q) {
            __m128i w[4] = {v[0][q], v[1][q], v[2][q], v[3][q]};
            transpose_block<4>(w);
            for (int c = 0; c < 4; ++c)
                _mm_store_si128(reinterpret_cast<__m128i *>(t + (q * 4 + c) * 64 + kb * 16), w[c]);
        }
    }
    unsigned char *d = dst + j0 * dpitch;
    for (int j = 0; j < 16; ++j, d += dpitch) {
        const unsigned char *s = t + j * 64;
        const __m128i a = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(s)), narrow);
        const __m128i b = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(s + 16)), narrow);
        const __m128i c = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(s + 32)), narrow);
        const __m128i e = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(s + 48)), narrow);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
    }
}
#else
constexpr bool tile_ssse3 = false;
#endif

// Pixel j of g lines (held one after another in rows of `row` bytes from
// src) into destination row d.
template <i64 PS>
inline void scatter_row(const unsigned char *src, i64 row, int g, unsigned char *d)
{
    for (int k = 0; k < g; ++k, src += row, d += PS) std::memcpy(d, src, PS);
}
inline void scatter_row(const unsigned char *src, i64 row, int g, unsigned char *d, i64 ps)
{
    switch (ps) {
    case 1: scatter_row<1>(src, row, g, d); return;
    case 2: scatter_row<2>(src, row, g, d); return;
    case 3: scatter_row<3>(src, row, g, d); return;
    case 4: scatter_row<4>(src, row, g, d); return;
    case 6: scatter_row<6>(src, row, g, d); return;
    case 8: scatter_row<8>(src, row, g, d); return;
    case 12: scatter_row<12>(src, row, g, d); return;
    case 16: scatter_row<16>(src, row, g, d); return;
    case 24: scatter_row<24>(src, row, g, d); return;
    default:
        for (int k = 0; k < g; ++k, src += row, d += ps) std::memcpy(d, src, static_cast<size_t>(ps));
    }
}

// Pixel j0 + j of g lines into destination row d, read where the lines lie.
template <i64 PS>
void scatter_direct(const unsigned char *const *lines, int g, i64 j0, i64 jn, unsigned char *d, i64 dpitch)
{
    for (i64 j = j0; j < j0 + jn; ++j, d += dpitch)
        for (int k = 0; k < g; ++k) std::memcpy(d + k * PS, lines[k] + j * PS, PS);
}

#if defined(__SSE2__)
// The first n bytes of v (1 .. 16) at d, by 8, 4, 2 and 1 byte stores.
inline void store_first(unsigned char *d, __m128i v, int n)
{
    if (n == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
        return;
    }
    if (n & 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), v);
        v = _mm_srli_si128(v, 8);
        d += 8;
    }
    if (n & 4) {
        const u32 x = static_cast<u32>(_mm_cvtsi128_si32(v));
        std::memcpy(d, &x, 4);
        v = _mm_srli_si128(v, 4);
        d += 4;
    }
    if (n & 2) {
        const u16 x = static_cast<u16>(_mm_cvtsi128_si32(v));
        std::memcpy(d, &x, 2);
        v = _mm_srli_si128(v, 2);
        d += 2;
    }
    if (n & 1) *d = static_cast<unsigned char>(_mm_cvtsi128_si32(v));
}

// Little-endian words of 8 and 4 bytes at any address.
inline u64 load8(const unsigned char *p)
{
    u64 x;
    std::memcpy(&x, p, 8);
    return x;
}
inline u64 load4(const unsigned char *p)
{
    u32 x;
    std::memcpy(&x, p, 4);
    return x;
}

// The first n bytes at p (1 .. 16) in a vector, the rest 0. Only those n
// bytes are read: past 8 (or 4) the last 8 (or 4) of them, shifted down over
// the ones already held.
inline __m128i load_first(const unsigned char *p, i64 n)
{
    if (n == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    u64 lo, hi = 0;
    if (n >= 8) {
        lo = load8(p);
        if (n > 8) hi = load8(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        lo = load4(p);
        if (n > 4) lo |= (load4(p + n - 4) >> (8 * (8 - n))) << 32;
    } else {
        lo = p[0];
        if (n > 1) lo |= u64{p[1]} << 8;
        if (n > 2) lo |= u64{p[2]} << 16;
    }
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// Bytes j0 .. j0 + jn - 1 of g short lines into destination rows: blocks of
// 16 lines and up to 16 bytes through one 16 x 16 block transpose (the lines
// past g taken as 0 and not written), each destination row given the block's
// first bytes only. A last block of fewer than 16 bytes starts 16 bytes
// before the end where the lines hold that many (its first rows, written
// already, are not written again), else it reads the bytes there are. Runs
// of fewer than 4 lines, and blocks of at most 32 bytes, go byte by byte. Only the lines'
// bytes j0 .. j0 + jn - 1 are read.
void scatter_bytes(const unsigned char *const *lines, int g, i64 j0, i64 jn, unsigned char *d, i64 dpitch)
{
    const i64 end = j0 + jn;
    auto bytewise = [&](int k0, int kn, i64 ja, i64 jb) {
        for (i64 j = ja; j < jb; ++j) {
            unsigned char *row = d + (j - j0) * dpitch;
            for (int k = k0; k < k0 + kn; ++k) row[k] = lines[k][j];
        }
    };
    if (i64{g} * jn <= 24) {
        bytewise(0, g, j0, end);
        return;
    }
    for (i64 j = j0; j < end;) {
        const i64 w = end - j < 16 ? end - j : 16;
        const i64 at = w < 16 && jn >= 16 ? end - 16 : j;  // where the block's loads start
        const i64 span = jn >= 16 ? 16 : w;                  // bytes read from each line
        const i64 skip = j - at;                              // the block's rows written already
        for (int k0 = 0; k0 < g; k0 += 16) {
            const int kn = g - k0 < 16 ? g - k0 : 16;
            if (kn < 4 || w * kn <= 32) {
                bytewise(k0, kn, j, j + w);
                continue;
            }
            __m128i v[16];
            for (int r = 0; r < 16; ++r) v[r] = r < kn ? load_first(lines[k0 + r] + at, span) : _mm_setzero_si128();
            transpose_block<1>(v);
            for (i64 c = skip; c < skip + w; ++c)
                store_first(d + (at + c - j0) * dpitch + k0, v[c], kn);
        }
        j += w;
    }
}
#endif

// Any tile: the lines' pieces gathered into t (line k at k * jn * ps), then
// each destination row filled from there. Lines too long for t are read
// where they lie, and so are pieces of at most 64 bytes (a small image's
// lines), which the gathering copies would only slow down.
void any_tile(const unsigned char *const *lines, int g, i64 j0, i64 jn, i64 ps, unsigned char *dst, i64 dpitch,
              unsigned char *t)
{
    const i64 piece = jn * ps;
    if (piece <= 64) {
        unsigned char *d = dst + j0 * dpitch;
        switch (ps) {
#if defined(__SSE2__)
        case 1: scatter_bytes(lines, g, j0, jn, d, dpitch); return;
#else
        case 1: scatter_direct<1>(lines, g, j0, jn, d, dpitch); return;
#endif
        case 2: scatter_direct<2>(lines, g, j0, jn, d, dpitch); return;
        case 4: scatter_direct<4>(lines, g, j0, jn, d, dpitch); return;
        case 8: scatter_direct<8>(lines, g, j0, jn, d, dpitch); return;
        default: break;
        }
    }
    if (i64{g} * piece > kTileBytes) {
        for (i64 j = j0; j < j0 + jn; ++j)
            for (int k = 0; k < g; ++k) std::memcpy(dst + j * dpitch + k * ps, lines[k] + j * ps, static_cast<size_t>(ps));
        return;
    }
    for (int k = 0; k < g; ++k) std::memcpy(t + k * piece, lines[k] + j0 * ps, static_cast<size_t>(piece));
    unsigned char *d = dst + j0 * dpitch;
    for (i64 j = 0; j < jn; ++j, d += dpitch) scatter_row(t + j * ps, piece, g, d, ps);
}

}  // namespace

void lines_to_columns(const unsigned char *const *lines, int g, i64 n, i64 ps, unsigned char *dst, i64 dpitch)
{
    alignas(64) unsigned char t[kTileBytes];
    if (g < 1 || n <= 0 || ps <= 0) return;
    // Lines shorter than a tile's row (a small image's): one piece, read
    // where the lines lie.
    if (n * ps < 64) {
        any_tile(lines, g, 0, n, ps, dst, dpitch, t);
        return;
    }
#if defined(__SSE2__)
    const bool tiles = g == group_lines(ps) && (ps == 1 || ps == 2 || ps == 4 || ps == 8 || (ps == 3 && tile_ssse3));
#else
    const bool tiles = false;
#endif
    i64 J = !tiles ? kTileBytes / (i64{g} * ps) : ps == 3 ? 16 : 64 / ps;
    if (J < 1) J = 1;
    for (i64 j0 = 0; j0 < n; j0 += J) {
        const i64 jn = n - j0 < J ? n - j0 : J;
#if defined(__SSE2__)
        if (tiles && jn == J) {
            switch (ps) {
            case 1: full_tile<1>(lines, j0, dst, dpitch, t); break;
            case 2: full_tile<2>(lines, j0, dst, dpitch, t); break;
#if defined(__x86_64__)
            case 3: full_tile3(lines, j0, dst, dpitch, t); break;
#endif
            case 4: full_tile<4>(lines, j0, dst, dpitch, t); break;
            default: full_tile<8>(lines, j0, dst, dpitch, t); break;
            }
            continue;
        }
#endif
        any_tile(lines, g, j0, jn, ps, dst, dpitch, t);
    }
}

namespace {

// rows_crossed for rows of W to 2 W bytes: two words of each row, the second
// ending at the row's end, all four read before any is written.
template <size_t W>
inline void cross_words(const unsigned char *s0, const unsigned char *s1, unsigned char *d0, unsigned char *d1,
                        i64 bytes)
{
    const size_t last = static_cast<size_t>(bytes) - W;
    unsigned char a0[W], a1[W], b0[W], b1[W];
    std::memcpy(a0, s0, W);
    std::memcpy(a1, s0 + last, W);
    std::memcpy(b0, s1, W);
    std::memcpy(b1, s1 + last, W);
    std::memcpy(d0, b0, W);
    std::memcpy(d0 + last, b1, W);
    std::memcpy(d1, a0, W);
    std::memcpy(d1 + last, a1, W);
}

}  // namespace

void rows_crossed(const unsigned char *s0, const unsigned char *s1, unsigned char *d0, unsigned char *d1, i64 bytes)
{
    i64 j = 0;
#if defined(__SSE2__)
    // Rows of 4 to 32 bytes: two words or vectors of each, the second ending at
    // the row's end (over the first's last bytes, with the same values), all
    // four read before any is written.
    if (bytes >= 16 && bytes <= 32) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s0));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s0 + bytes - 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + bytes - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d0), b0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d0 + bytes - 16), b1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d1), a0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d1 + bytes - 16), a1);
        return;
    }
#endif
    if (bytes >= 8 && bytes < 16) {
        cross_words<8>(s0, s1, d0, d1, bytes);
        return;
    }
    if (bytes >= 4 && bytes < 8) {
        cross_words<4>(s0, s1, d0, d1, bytes);
        return;
    }
#if defined(__SSE2__)
    for (; j + 16 <= bytes; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s0 + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + j));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d0 + j), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d1 + j), a);
    }
#endif
    for (; j < bytes; ++j) {
        const unsigned char a = s0[j], b = s1[j];
        d0[j] = b;
        d1[j] = a;
    }
}

namespace {

template <i64 PS>
void reversed(const unsigned char *src, unsigned char *dst, i64 n)
{
    const unsigned char *s = src + (n - 1) * PS;
    for (i64 j = 0; j < n; ++j, s -= PS, dst += PS) std::memcpy(dst, s, PS);
}

#if defined(__SSSE3__)
// Bytes: sixteen at a time, reversed within the vector.
void reversed_bytes(const unsigned char *src, unsigned char *dst, i64 n)
{
    const __m128i back = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    i64 j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - j - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + j), _mm_shuffle_epi8(v, back));
    }
    for (; j < n; ++j) dst[j] = src[n - 1 - j];
}
#endif

}  // namespace

void pixels_reversed(const unsigned char *src, unsigned char *dst, i64 n, i64 ps)
{
    switch (ps) {
#if defined(__SSSE3__)
    case 1: reversed_bytes(src, dst, n); return;
#else
    case 1: reversed<1>(src, dst, n); return;
#endif
    case 2: reversed<2>(src, dst, n); return;
    case 3: reversed<3>(src, dst, n); return;
    case 4: reversed<4>(src, dst, n); return;
    case 6: reversed<6>(src, dst, n); return;
    case 8: reversed<8>(src, dst, n); return;
    case 12: reversed<12>(src, dst, n); return;
    case 16: reversed<16>(src, dst, n); return;
    default: {
        const unsigned char *s = src + (n - 1) * ps;
        for (i64 j = 0; j < n; ++j, s -= ps, dst += ps) std::memcpy(dst, s, static_cast<size_t>(ps));
    }
    }
}

}  // namespace qv::tiles
