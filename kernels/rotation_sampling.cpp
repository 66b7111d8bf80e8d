// Rotation and coordinate-list line kernels: one destination line of a geometric transform,
// sampled from a source window in memory by nearest neighbour or bilinear interpolation.
//
// Positions are range-checked as reals before any conversion to an integer (a position that
// is not a number fails every check), and element offsets are formed in 64 bits so that
// sources of more than 2^32 elements are addressed correctly. Lines and sources may start at
// any byte address: elements are moved by byte address, never through a typed pointer.
#include "qv_geometry_kernels.h"

#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "primitives/element_types.hpp"
#include "kernels/rotation_sampling.hpp"

namespace qv {
namespace {

// Elements are read and written by byte address: a caller's buffer (and so a
// 16-bit line or source) may start at an odd address.
template <typename T>
inline const unsigned char *element(const unsigned char *p, u64 i)
{
    return p + i * sizeof(T);
}
template <typename T>
inline unsigned char *element(unsigned char *p, u64 i)
{
    return p + i * sizeof(T);
}

template <typename T>
inline void zero(unsigned char *o, u32 P)
{
    for (u32 k = 0; k < P; ++k) store_at<T>(element<T>(o, k), T{0});
}

template <typename T>
inline void copy_pixel(unsigned char *o, const unsigned char *src, u64 ix, u64 iy, u32 P, u32 pitch)
{
    const unsigned char *p = element<T>(src, ix * P + iy * pitch);
    for (u32 k = 0; k < P; ++k) store_at<T>(element<T>(o, k), load_at<T>(element<T>(p, k)));
}

// Bilinear sample at (x, y) of a w x h source; outside (or not a number) gives zeros. The
// right and bottom neighbours are clamped to the last column and row; the result is rounded
// half up from the double value.
template <typename T>
inline void bilinear(unsigned char *o, const unsigned char *src, float x, float y, u32 w, u32 h, u32 P, u32 pitch)
{
    if (!(x >= 0.0f && x < static_cast<float>(w) && y >= 0.0f && y < static_cast<float>(h))) { zero<T>(o, P); return; }
    u64 x0 = static_cast<u64>(x), y0 = static_cast<u64>(y);
    x0 = x0 < w ? x0 : w - 1;
    y0 = y0 < h ? y0 : h - 1;
    const u64 x1 = x0 + 1 < w ? x0 + 1 : x0;
    const u64 y1 = y0 + 1 < h ? y0 + 1 : y0;
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    const double wx0 = 1.0f - fx, wx1 = fx, wy0 = 1.0f - fy, wy1 = fy;
    const unsigned char *r0 = element<T>(src, y0 * pitch);
    const unsigned char *r1 = element<T>(src, y1 * pitch);
    auto at = [](const unsigned char *r, u64 i) { return static_cast<double>(load_at<T>(element<T>(r, i))); };
    for (u32 k = 0; k < P; ++k) {
        const double top = wx0 * at(r0, x0 * P + k) + wx1 * at(r0, x1 * P + k);
        const double bottom = wx0 * at(r1, x0 * P + k) + wx1 * at(r1, x1 * P + k);
        const double v = top * wy0 + bottom * wy1;
        store_at<T>(element<T>(o, k), static_cast<T>(static_cast<u32>(v + 0.5)));
    }
}

// Nearest sample of the rotation kernels: index = (value + 0.5) truncated toward zero, so
// positions down to just above -1.5 take index 0.
template <typename T>
inline void nearest_rot(unsigned char *o, const unsigned char *src, float sx, float sy, u32 w, u32 h, u32 P, u32 pitch)
{
    const double dx = static_cast<double>(sx) + 0.5, dy = static_cast<double>(sy) + 0.5;
    if (!(dx > -1.0 && dx < static_cast<double>(w) && dy > -1.0 && dy < static_cast<double>(h))) { zero<T>(o, P); return; }
    copy_pixel<T>(o, src, static_cast<u64>(static_cast<i64>(dx)), static_cast<u64>(static_cast<i64>(dy)), P, pitch);
}

// Nearest sample of the coordinate-list kernels: negative positions are outside.
template <typename T>
inline void nearest_list(unsigned char *o, const unsigned char *src, float x, float y, u32 w, u32 h, u32 P, u32 pitch)
{
    const double dx = static_cast<double>(x) + 0.5, dy = static_cast<double>(y) + 0.5;
    if (!(x >= 0.0f && dx < static_cast<double>(w) && y >= 0.0f && dy < static_cast<double>(h))) { zero<T>(o, P); return; }
    copy_pixel<T>(o, src, static_cast<u64>(dx), static_cast<u64>(dy), P, pitch);
}

template <typename T, bool Bili>
inline void rotate(void *dstv, const void *srcv, u32 y, u32 n, u32 srcw, u32 srch, float cx, float cy, float a, float b,
                   float c, float d, float xoff, float yoff, u32 P, u32 pitch)
{
    if (P == 0) return;
    auto *dst = static_cast<unsigned char *>(dstv);
    const auto *src = static_cast<const unsigned char *>(srcv);
    const float dy = static_cast<float>(y) + yoff - cy;
    const float bdy = b * dy, ddy = d * dy;
    for (u32 i = 0; i < n; ++i) {
        const float dx = static_cast<float>(i) + xoff - cx;
        const float sx = cx + a * dx + bdy;
        const float sy = cy - (c * dx + ddy);
        unsigned char *o = element<T>(dst, u64{i} * P);
        if constexpr (Bili) bilinear<T>(o, src, sx, sy, srcw, srch, P, pitch);
        else nearest_rot<T>(o, src, sx, sy, srcw, srch, P, pitch);
    }
}

template <typename T, bool Bili>
inline void geot(void *dstv, const void *srcv, u32 n, u32 srch, u32 P, u32 pitch, const float *xy)
{
    if (P == 0) return;
    auto *dst = static_cast<unsigned char *>(dstv);
    const auto *src = static_cast<const unsigned char *>(srcv);
    for (u32 i = 0; i < n; ++i) {
        const float x = xy[2 * u64{i}], y = xy[2 * u64{i} + 1];
        unsigned char *o = element<T>(dst, u64{i} * P);
        if constexpr (Bili) bilinear<T>(o, src, x, y, n, srch, P, pitch);
        else nearest_list<T>(o, src, x, y, n, srch, P, pitch);
    }
}

}  // namespace
}  // namespace qv

using qv::u16;
using qv::u32;
using qv::u8;

#define QV_DEFINE_ROT(L, T, NAME, BILI, PIX)                                                                   \
    QV_EXPORT void npfpix##L##_##NAME(T *dst, const T *src, u32 y, u32 n, u32 srcw, u32 srch, float cx,        \
                                      float cy, float a, float b, float c, float d, float xoff, float yoff,    \
                                      u32 pixies, u32 pitch)                                                   \
    {                                                                                                          \
        (void)pixies;                                                                                          \
        qv::rotate<T, BILI>(dst, src, y, n, srcw, srch, cx, cy, a, b, c, d, xoff, yoff, PIX, pitch);           \
    }
#define QV_DEFINE_GEOT(L, T, NAME, BILI, PIX)                                                                  \
    QV_EXPORT void npfpix##L##_##NAME(T *dst, const T *src, u32, u32 n, u32 srch, u32 pixies, u32 pitch,       \
                                      const float *xy)                                                         \
    {                                                                                                          \
        (void)pixies;                                                                                          \
        qv::geot<T, BILI>(dst, src, n, srch, PIX, pitch, xy);                                                  \
    }
#define QV_DEFINE_GEOMETRY(L, T)                       \
    QV_DEFINE_ROT(L, T, rotnear1, false, 1u)           \
    QV_DEFINE_ROT(L, T, rotnearK, false, pixies)       \
    QV_DEFINE_ROT(L, T, rotbili1, true, 1u)            \
    QV_DEFINE_ROT(L, T, rotbiliK, true, pixies)        \
    QV_DEFINE_GEOT(L, T, geotnear1, false, 1u)         \
    QV_DEFINE_GEOT(L, T, geotnearK, false, pixies)     \
    QV_DEFINE_GEOT(L, T, geotbili1, true, 1u)          \
    QV_DEFINE_GEOT(L, T, geotbiliK, true, pixies)
QV_DEFINE_GEOMETRY(1, u8)
QV_DEFINE_GEOMETRY(2, u16)

namespace qv::rotation {

#if defined(__x86_64__)
namespace {

using i32 = std::int32_t;

// A run of up to R pixels: positions and weights in eight lanes; the four
// neighbours of each pixel gathered one pixel at a time into one 32-bit word
// (top left, top right, bottom left, bottom right from the low byte up), two
// 16-bit loads a pixel where a group of eight has both right and lower
// neighbours inside, four byte loads otherwise; then the blend eight lanes at
// a time. Aligned to a cache line so that where its loops fall does not move
// with the code laid out before it (measured 1.2 times as slow at another
// offset).
__attribute__((target("avx2"), aligned(64))) void bilinear_u8_avx2(u8 *dst, const u8 *src, u32 y, u32 x0, u32 n,
                                                                   u32 srcw, u32 srch, float cx, float cy, float a,
                                                                   float b, float c, float d, float xoff, float yoff,
                                                                   u32 pitch)
{
    constexpr u32 R = 64;
    const float dyf = static_cast<float>(y) + yoff - cy;
    const __m256 bdy = _mm256_set1_ps(b * dyf), ddy = _mm256_set1_ps(d * dyf);
    const __m256 vcx = _mm256_set1_ps(cx), vcy = _mm256_set1_ps(cy), va = _mm256_set1_ps(a), vc = _mm256_set1_ps(c);
    const __m256 vxoff = _mm256_set1_ps(xoff), zero = _mm256_setzero_ps();
    const __m256 fw = _mm256_set1_ps(static_cast<float>(srcw)), fh = _mm256_set1_ps(static_cast<float>(srch));
    const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    alignas(32) float fx[R], fy[R];
    alignas(32) u8 out[R];
    alignas(32) i32 x0s[R], y0s[R], offs[R], in[R];
    alignas(32) u32 quad[R];
    bool pairs[R / 8];
    // Offsets in 32 bits where the window spans less than 2^31 bytes.
    const bool small = static_cast<i64>(pitch) * srch < (i64{1} << 31) && srcw < (1u << 30) && srch < (1u << 30);
    const __m256i vpitch = _mm256_set1_epi32(static_cast<int>(pitch)), one = _mm256_set1_epi32(1);
    const __m256i vw = _mm256_set1_epi32(static_cast<int>(srcw)), vh = _mm256_set1_epi32(static_cast<int>(srch));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    for (u32 s0 = 0; s0 < n; s0 += R) {
        const u32 len = n - s0 < R ? n - s0 : R;
        for (u32 k = 0; k < len; k += 8) {
            const __m256 kf = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x0 + s0 + k)), lane);
            const __m256 dx = _mm256_sub_ps(_mm256_add_ps(kf, vxoff), vcx);
            const __m256 sx = _mm256_add_ps(_mm256_add_ps(vcx, _mm256_mul_ps(va, dx)), bdy);
            const __m256 sy = _mm256_sub_ps(vcy, _mm256_add_ps(_mm256_mul_ps(vc, dx), ddy));
            const __m256 inside = _mm256_and_ps(
                _mm256_and_ps(_mm256_cmp_ps(sx, zero, _CMP_GE_OQ), _mm256_cmp_ps(sx, fw, _CMP_LT_OQ)),
                _mm256_and_ps(_mm256_cmp_ps(sy, zero, _CMP_GE_OQ), _mm256_cmp_ps(sy, fh, _CMP_LT_OQ)));
            const __m256i mi = _mm256_castps_si256(inside);
            const __m256i xi = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_and_ps(sx, inside)), mi);
            const __m256i yi = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_and_ps(sy, inside)), mi);
            _mm256_store_si256(reinterpret_cast<__m256i *>(x0s + k), xi);
            _mm256_store_si256(reinterpret_cast<__m256i *>(y0s + k), yi);
            if (small) {
                // The top left neighbour's offset; whether every lane has its
                // right and lower neighbours inside (outside lanes sample 0, 0).
                _mm256_store_si256(reinterpret_cast<__m256i *>(offs + k),
                                   _mm256_add_epi32(_mm256_mullo_epi32(yi, vpitch), xi));
                const __m256i both = _mm256_and_si256(_mm256_cmpgt_epi32(vw, _mm256_add_epi32(xi, one)),
                                                      _mm256_cmpgt_epi32(vh, _mm256_add_epi32(yi, one)));
                pairs[k / 8] = _mm256_movemask_ps(_mm256_castsi256_ps(both)) == 0xFF;
            }
            _mm256_store_si256(reinterpret_cast<__m256i *>(in + k), mi);
            _mm256_store_ps(fx + k, _mm256_and_ps(_mm256_sub_ps(sx, _mm256_cvtepi32_ps(xi)), inside));
            _mm256_store_ps(fy + k, _mm256_and_ps(_mm256_sub_ps(sy, _mm256_cvtepi32_ps(yi)), inside));
        }
        // Lanes up to the next multiple of eight hold valid offsets too (inside, or 0).
        const u32 len8 = (len + 7) & ~7u;
        if (small) {
            for (u32 k = 0; k < len8; k += 8) {
                if (pairs[k / 8]) {
                    for (u32 i = k; i < k + 8; ++i) {
                        const u8 *p = src + static_cast<u32>(offs[i]);
                        u16 t, u;
                        std::memcpy(&t, p, 2);
                        std::memcpy(&u, p + pitch, 2);
                        quad[i] = t | u32{u} << 16;
                    }
                } else {
                    for (u32 i = k; i < k + 8; ++i) {
                        const u32 o = static_cast<u32>(offs[i]);
                        const u32 sx1 = static_cast<u32>(x0s[i]) + 1 < srcw ? 1 : 0;
                        const u32 sy1 = static_cast<u32>(y0s[i]) + 1 < srch ? pitch : 0;
                        quad[i] = src[o] | u32{src[o + sx1]} << 8 | u32{src[o + sy1]} << 16 | u32{src[o + sy1 + sx1]} << 24;
                    }
                }
            }
        } else {
            for (u32 k = 0; k < len8; ++k) {
                const u32 xq = static_cast<u32>(x0s[k]), yq = static_cast<u32>(y0s[k]);
                const u8 *p = src + static_cast<i64>(yq) * pitch + xq;
                const i64 sx1 = xq + 1 < srcw ? 1 : 0, sy1 = yq + 1 < srch ? static_cast<i64>(pitch) : 0;
                quad[k] = p[0] | u32{p[sx1]} << 8 | u32{p[sy1]} << 16 | u32{p[sy1 + sx1]} << 24;
            }
        }
        // The blend in single precision first: its error stays below 1e-4, so
        // where value + 0.5 lies farther than 1/2048 from an integer it
        // truncates as the double blend does; other groups take the double blend.
        for (u32 k = 0; k < len; k += 8) {
            const __m256 fx8 = _mm256_load_ps(fx + k), fy8 = _mm256_load_ps(fy + k);
            const __m256 onef = _mm256_set1_ps(1.0f);
            const __m256 wx0 = _mm256_sub_ps(onef, fx8), wy0 = _mm256_sub_ps(onef, fy8);
            const __m256i q4 = _mm256_load_si256(reinterpret_cast<const __m256i *>(quad + k));
            const __m256 a0 = _mm256_cvtepi32_ps(_mm256_and_si256(q4, byte));
            const __m256 a1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(q4, 8), byte));
            const __m256 a2 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(q4, 16), byte));
            const __m256 a3 = _mm256_cvtepi32_ps(_mm256_srli_epi32(q4, 24));
            const __m256 top = _mm256_add_ps(_mm256_mul_ps(wx0, a0), _mm256_mul_ps(fx8, a1));
            const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(wx0, a2), _mm256_mul_ps(fx8, a3));
            const __m256 t = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(top, wy0), _mm256_mul_ps(bottom, fy8)),
                                           _mm256_set1_ps(0.5f));
            const __m256i qi = _mm256_cvttps_epi32(t);
            const __m256 frac = _mm256_sub_ps(t, _mm256_cvtepi32_ps(qi));
            const __m256 eps = _mm256_set1_ps(1.0f / 2048);
            const __m256 close = _mm256_or_ps(_mm256_cmp_ps(frac, eps, _CMP_LT_OQ),
                                              _mm256_cmp_ps(frac, _mm256_sub_ps(onef, eps), _CMP_GT_OQ));
            if (_mm256_movemask_ps(close) == 0) {
                const __m256i q = _mm256_and_si256(qi, _mm256_load_si256(reinterpret_cast<const __m256i *>(in + k)));
                const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(w, w));
                continue;
            }
            const __m128i b8 = _mm_set1_epi32(0xFF);
            for (u32 h = k; h < k + 8; h += 4) {
                const __m128 fx4 = _mm_load_ps(fx + h), fy4 = _mm_load_ps(fy + h);
                const __m256d dwx0 = _mm256_cvtps_pd(_mm_sub_ps(_mm_set1_ps(1.0f), fx4)), dwx1 = _mm256_cvtps_pd(fx4);
                const __m256d dwy0 = _mm256_cvtps_pd(_mm_sub_ps(_mm_set1_ps(1.0f), fy4)), dwy1 = _mm256_cvtps_pd(fy4);
                const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i *>(quad + h));
                const __m256d v0 = _mm256_cvtepi32_pd(_mm_and_si128(q, b8));
                const __m256d v1 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(q, 8), b8));
                const __m256d v2 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(q, 16), b8));
                const __m256d v3 = _mm256_cvtepi32_pd(_mm_srli_epi32(q, 24));
                const __m256d dtop = _mm256_add_pd(_mm256_mul_pd(dwx0, v0), _mm256_mul_pd(dwx1, v1));
                const __m256d dbottom = _mm256_add_pd(_mm256_mul_pd(dwx0, v2), _mm256_mul_pd(dwx1, v3));
                const __m256d r = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dtop, dwy0), _mm256_mul_pd(dbottom, dwy1)),
                                                _mm256_set1_pd(0.5));
                __m128i qq = _mm_and_si128(_mm256_cvttpd_epi32(r), _mm_load_si128(reinterpret_cast<const __m128i *>(in + h)));
                qq = _mm_packus_epi16(_mm_packus_epi32(qq, qq), qq);
                const u32 four = static_cast<u32>(_mm_cvtsi128_si32(qq));
                std::memcpy(out + h, &four, 4);
            }
        }
        std::memcpy(dst + s0, out, len);
    }
}

const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

}  // namespace

bool bilinear_u8_available() { return has_avx2; }

void bilinear_u8(u8 *dst, const u8 *src, u32 y, u32 x0, u32 n, u32 srcw, u32 srch, float cx, float cy, float a,
                 float b, float c, float d, float xoff, float yoff, u32 pitch)
{
    bilinear_u8_avx2(dst, src, y, x0, n, srcw, srch, cx, cy, a, b, c, d, xoff, yoff, pitch);
}
#else
bool bilinear_u8_available() { return false; }

void bilinear_u8(u8 *, const u8 *, u32, u32, u32, u32, u32, float, float, float, float, float, float, float, float,
                 u32)
{
}
#endif

}  // namespace qv::rotation
