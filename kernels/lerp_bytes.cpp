// Two-tap interpolation of 8-bit values with exact integer rounding (see
// kernels/lerp_bytes.hpp). The quotient of a sum s = a (d - w) + b w by d,
// rounded as (s + floor(d/2)) / d, is estimated as
//
//     e = trunc((s + floor(d/2) + 0.5) * fl(1/d))
//
// in single precision. The exact quotient's fraction is a multiple of 1/d, so
// the half added keeps the true value at least 0.5/d from every integer while
// the estimate errs by at most about 256 * 2^-23; every step of the estimate
// grows with s, so e is exact for every s once it is exact at the numerators
// either side of each multiple of d (257 pairs, checked when the divisor is
// set up). Where it is not, e is off by at most one and one step corrects it:
// r = s + floor(d/2) - e d, e + 1 where r >= d, e - 1 where r < 0.
// The AVX2 forms estimate with one fused multiply-add instead,
//
//     e = trunc(fma(s, fl(1/d), fl((floor(d/2) + 0.5) * fl(1/d))))
//
// (a rounding fewer, the same bounds), checked per divisor the same way.
//
// across_rows forms the vertical quotient of two exact horizontal quotients
// t, b (integers 0..255, held as floats) with the line's weights f of E in two
// fused multiply-adds,
//
//     y = fma(t, fl((E - f) fl(1/E)), fma(b, fl(f fl(1/E)), fl((floor(E/2) + 0.5) fl(1/E)))),
//
// truncated. The exact value (t (E - f) + b f + floor(E/2) + 0.5) / E lies at
// least 0.5/E from every integer. Each of the three weights errs by at most
// 2^-23 (and a term in 2^-48) of itself, two roundings, which over t, b <= 255
// and weights (E - f)/E + f/E = 1 and (floor(E/2) + 0.5)/E <= 1 comes to at
// most 512 2^-24; each of the two fused roundings errs by at most half a unit
// in the last place of a value below 256, 2^-17 = 128 2^-24. So
// |y - exact| < 769 2^-24, below 0.5/E for E up to 10,900; kTwoStepMost keeps
// to 8190. (Checked over every t, b and f for E = 1, 2, 3, 7, 2047, 4095, 8000
// and 8190 when written.)
#include "kernels/lerp_bytes.hpp"
#include "primitives/reference_switch.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::lerp8 {

bool reference_path() { return reference_switch("QV_BILINEAR_REFERENCE"); }

namespace {

constexpr u32 kNoLoad = ~u32{0};  // a group worked per output

// The estimate for numerator s + floor(d/2), as the 128-bit vectors compute it.
inline u32 estimate(const divisor &q, u32 s)
{
    return static_cast<u32>(static_cast<std::int32_t>((static_cast<float>(s) + q.halfup) * q.rcp));
}

// The same as the AVX2 forms compute it: s / d + (floor(d/2) + 0.5) / d in
// one fused multiply-add, one rounding (the add and multiply above are two).
inline u32 estimate_fused(const divisor &q, u32 s)
{
    return static_cast<u32>(static_cast<std::int32_t>(std::fmaf(static_cast<float>(s), q.rcp, q.halfrcp)));
}

// True when est gives the exact quotient of every numerator s + floor(d/2),
// 0 <= s <= 255 d. Each estimate grows with s, so it suffices to check the
// numerators either side of each multiple of d.
template <typename Estimate>
bool exact_for(const divisor &q, Estimate est)
{
    const u32 d = q.d, half = d / 2;
    // Sums run from 0 to 255 d; quotient k begins at the sum k d - half.
    for (u32 k = 1; k <= 255; ++k) {
        const u32 first = k * d - half;
        if (est(q, first) != k || est(q, first - 1) != k - 1) return false;
    }
    return est(q, 255 * d) == 255;
}

// Each divisor's checks, once made: kKnown, and whether each estimate is exact.
constexpr u8 kKnown = 0x80, kExact = 1, kExactFused = 2;
std::atomic<u8> answers[kMaxDivisor + 1];

}  // namespace

bool divisor::init(u64 dv)
{
    if (dv == 0 || dv > kMaxDivisor) return false;
    d = static_cast<u32>(dv);
    rcp = 1.0f / static_cast<float>(d);
    halfup = static_cast<float>(d / 2) + 0.5f;
    halfrcp = halfup * rcp;
    // The check below costs about as much as a small copy: its answer for each divisor
    // is kept for the process, one byte a divisor (32 KB in all, touched only where
    // used), so copies to any number of sizes in turn check each divisor once. A byte
    // is written whole, and every thread that checks a divisor finds the same answer.
    const u8 known = answers[d].load(std::memory_order_relaxed);
    if (known & kKnown) {
        exact = (known & kExact) != 0;
        exact_fused = (known & kExactFused) != 0;
        return true;
    }
    exact = exact_for(*this, estimate);
    exact_fused = exact_for(*this, estimate_fused);
    answers[d].store(static_cast<u8>(kKnown | (exact ? kExact : 0) | (exact_fused ? kExactFused : 0)),
                     std::memory_order_relaxed);
    return true;
}

bool across_plan::make(const u32 *i0s, const u32 *i1s, const u32 *ws, u32 d, size_t count, size_t rowbytes)
{
    n = count;
    blocks = count / 32;
    if (!i0.allocate(count ? count : 1) || !i1.allocate(count ? count : 1) || !w.allocate(count ? count : 1))
        return false;
    for (size_t e = 0; e < count; ++e) {
        i0[e] = i0s[e];
        i1[e] = i1s[e];
        w[e] = static_cast<u16>(ws[e]);
    }
    if (blocks == 0) return true;
    if (!base.allocate(8 * blocks) || !mask.allocate(128 * blocks) || !weight.allocate(64 * blocks) ||
        !whole.allocate(blocks))
        return false;
    for (size_t b = 0; b < blocks; ++b) {
        bool all = true;
        for (size_t s = 0; s < 8; ++s) {
            const size_t slot = 8 * b + s, e0 = 32 * b + 4 * group_of(s);
            u32 lo = i0s[e0], hi = i0s[e0];
            for (size_t k = 0; k < 4; ++k) {
                const u32 x = i0s[e0 + k], y = i1s[e0 + k];
                lo = x < lo ? x : lo;
                lo = y < lo ? y : lo;
                hi = x > hi ? x : hi;
                hi = y > hi ? y : hi;
            }
            u8 *m = mask.get() + 16 * slot;
            i16 *wt = weight.get() + 8 * slot;
            u32 at = kNoLoad;
            if (rowbytes >= 16) {
                at = lo < rowbytes - 16 ? lo : static_cast<u32>(rowbytes - 16);
                if (hi - at >= 16) at = kNoLoad;
            }
            base[slot] = at;
            all = all && at != kNoLoad;
            for (size_t k = 0; k < 4; ++k) {
                const size_t e = e0 + k;
                const bool load = at != kNoLoad;
                m[4 * k] = load ? static_cast<u8>(i0s[e] - at) : 0x80;
                m[4 * k + 1] = 0x80;
                m[4 * k + 2] = load ? static_cast<u8>(i1s[e] - at) : 0x80;
                m[4 * k + 3] = 0x80;
                wt[2 * k] = static_cast<i16>(d - ws[e]);
                wt[2 * k + 1] = static_cast<i16>(ws[e]);
            }
        }
        whole[b] = all;
    }
    return true;
}

#if defined(__x86_64__)
namespace {

// The 128-bit forms need SSE4.1 (and the byte shuffle of SSSE3); the
// baseline target may lack them, so they carry the target themselves and
// are chosen at run time.
#define QV_SSE41 __attribute__((target("sse4.1")))

// Four quotients of sums s (32-bit lanes).
template <bool Exact>
QV_SSE41 inline __m128i quotients(__m128i s, __m128 halfup, __m128 rcp, __m128i half, __m128i dv, __m128i dless1)
{
    __m128i e = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(s), halfup), rcp));
    if constexpr (!Exact) {
        // e d by a 16-bit multiply-add: e < 2^15 and d < 2^15, high halves 0.
        const __m128i r = _mm_sub_epi32(_mm_add_epi32(s, half), _mm_madd_epi16(e, dv));
        e = _mm_sub_epi32(e, _mm_cmpgt_epi32(r, dless1));
        e = _mm_add_epi32(e, _mm_cmpgt_epi32(_mm_setzero_si128(), r));
    }
    return e;
}

struct consts128 {
    __m128 halfup, rcp;
    __m128i half, dv, dless1;
    explicit consts128(const divisor &q)
        : halfup(_mm_set1_ps(q.halfup)), rcp(_mm_set1_ps(q.rcp)), half(_mm_set1_epi32(static_cast<int>(q.d / 2))),
          dv(_mm_set1_epi32(static_cast<int>(q.d))), dless1(_mm_set1_epi32(static_cast<int>(q.d) - 1))
    {
    }
};

template <bool Exact>
QV_SSE41 inline __m128i quotients(const consts128 &c, __m128i s)
{
    return quotients<Exact>(s, c.halfup, c.rcp, c.half, c.dv, c.dless1);
}

// One block of eight groups, slot by slot.
template <bool Exact>
QV_SSE41 inline void across_block(const u8 *row, const across_plan &p, const divisor &q, const consts128 &c, size_t b, u8 *out)
{
    for (size_t s = 0; s < 8; ++s) {
        const size_t slot = 8 * b + s, e0 = 32 * b + 4 * across_plan::group_of(s);
        if (p.base[slot] == kNoLoad) {
            for (size_t e = e0; e < e0 + 4; ++e) out[e] = q.of(row[p.i0[e]], row[p.i1[e]], p.w[e]);
            continue;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + p.base[slot]));
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.mask.get() + 16 * slot));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.weight.get() + 8 * slot));
        const __m128i e = quotients<Exact>(c, _mm_madd_epi16(_mm_shuffle_epi8(v, m), w));
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(e, e), _mm_setzero_si128());
        const int four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + e0, &four, 4);
    }
}

template <bool Exact>
QV_SSE41 void across_sse(const u8 *row, const across_plan &p, const divisor &q, u8 *out)
{
    const consts128 c(q);
    for (size_t b = 0; b < p.blocks; ++b) across_block<Exact>(row, p, q, c, b, out);
}

template <bool Exact>
QV_SSE41 void rows_sse(const u8 *a, const u8 *b, u32 f, const divisor &q, u8 *out, size_t n, size_t &done)
{
    const consts128 c(q);
    const __m128i w = _mm_set1_epi32(static_cast<int>((q.d - f) | (f << 16))), z = _mm_setzero_si128();
    size_t e = 0;
    for (; e + 16 <= n; e += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + e));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + e));
        const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
        const __m128i q0 = quotients<Exact>(c, _mm_madd_epi16(_mm_unpacklo_epi8(lo, z), w));
        const __m128i q1 = quotients<Exact>(c, _mm_madd_epi16(_mm_unpackhi_epi8(lo, z), w));
        const __m128i q2 = quotients<Exact>(c, _mm_madd_epi16(_mm_unpacklo_epi8(hi, z), w));
        const __m128i q3 = quotients<Exact>(c, _mm_madd_epi16(_mm_unpackhi_epi8(hi, z), w));
        const __m128i r = _mm_packus_epi16(_mm_packus_epi32(q0, q1), _mm_packus_epi32(q2, q3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + e), r);
    }
    done = e;
}

// The AVX2 forms: 32 outputs an iteration, each quotient estimated by one
// fused multiply-add (estimate_fused).
#define QV_AVX2 __attribute__((target("avx2,fma")))

template <bool Exact>
QV_AVX2 inline __m256i quotients8(__m256i s, __m256 halfrcp, __m256 rcp, __m256i half, __m256i dv, __m256i dless1)
{
    __m256i e = _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_cvtepi32_ps(s), rcp, halfrcp));
    if constexpr (!Exact) {
        const __m256i r = _mm256_sub_epi32(_mm256_add_epi32(s, half), _mm256_madd_epi16(e, dv));
        e = _mm256_sub_epi32(e, _mm256_cmpgt_epi32(r, dless1));
        e = _mm256_add_epi32(e, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));
    }
    return e;
}

// A divisor's constants in eight lanes, for quotients8.
struct consts256 {
    __m256 halfrcp, rcp;
    __m256i half, dv, dless1;
    QV_AVX2 explicit consts256(const divisor &q)
        : halfrcp(_mm256_set1_ps(q.halfrcp)), rcp(_mm256_set1_ps(q.rcp)),
          half(_mm256_set1_epi32(static_cast<int>(q.d / 2))), dv(_mm256_set1_epi32(static_cast<int>(q.d))),
          dless1(_mm256_set1_epi32(static_cast<int>(q.d) - 1))
    {
    }
};

template <bool Exact>
QV_AVX2 inline __m256i quotients8(const consts256 &c, __m256i s)
{
    return quotients8<Exact>(s, c.halfrcp, c.rcp, c.half, c.dv, c.dless1);
}

// Sixteen bytes from each of row + at[0] and row + at[1], in the low and high lanes.
QV_AVX2 inline __m256i load_pair(const u8 *row, const u32 *at)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + at[0]))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + at[1])), 1);
}

// The next line's bytes of a block, fetched into the cache while this line is
// worked (each new pair of rows otherwise starts its own streams of misses):
// the first and last group's loads of both rows, which cover a block where
// it reads at most about 64 bytes a row (shrinking to half or less a row).
QV_AVX2 inline void fetch_ahead(const u8 *ahead, std::ptrdiff_t pitch, const u32 *at)
{
    _mm_prefetch(reinterpret_cast<const char *>(ahead + at[0]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(ahead + pitch + at[0]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(ahead + at[7]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(ahead + pitch + at[7]), _MM_HINT_T0);
}

// The plan's arrays are walked by local pointers: the byte stores could
// alias the plan, which would reload its fields every block.
template <bool Exact>
QV_AVX2 void across_avx2(const u8 *row, const across_plan &p, const divisor &q, u8 *out)
{
    const consts256 q8(q);
    const consts128 c(q);
    const u32 *at = p.base.get();
    const u8 *m = p.mask.get(), *whole = p.whole.get();
    const i16 *wt = p.weight.get();
    const size_t blocks = p.blocks;
    for (size_t b = 0; b < blocks; ++b, at += 8, m += 128, wt += 64) {
        if (!whole[b]) {
            // The 128-bit form's estimate differs from the fused one: its
            // corrected form is exact for every divisor.
            across_block<false>(row, p, q, c, b, out);
            continue;
        }
        __m256i e[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i v = load_pair(row, at + 2 * k);
            const __m256i mk = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m + 32 * k));
            const __m256i wk = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(wt + 16 * k));
            e[k] = quotients8<Exact>(q8, _mm256_madd_epi16(_mm256_shuffle_epi8(v, mk), wk));
        }
        // Halves of e[k]: groups k and k + 4; the packs put them in order.
        const __m256i r = _mm256_packus_epi16(_mm256_packus_epi32(e[0], e[1]), _mm256_packus_epi32(e[2], e[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * b), r);
    }
}

template <bool Exact>
QV_AVX2 void rows_avx2(const u8 *a, const u8 *b, u32 f, const divisor &q, u8 *out, size_t n,
                                               size_t &done)
{
    const consts256 q8(q);
    const __m256i w = _mm256_set1_epi32(static_cast<int>((q.d - f) | (f << 16))), z = _mm256_setzero_si256();
    size_t e = 0;
    for (; e + 32 <= n; e += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + e));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + e));
        const __m256i lo = _mm256_unpacklo_epi8(va, vb), hi = _mm256_unpackhi_epi8(va, vb);
        const __m256i q0 = quotients8<Exact>(q8, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, z), w));
        const __m256i q1 = quotients8<Exact>(q8, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, z), w));
        const __m256i q2 = quotients8<Exact>(q8, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, z), w));
        const __m256i q3 = quotients8<Exact>(q8, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, z), w));
        const __m256i r = _mm256_packus_epi16(_mm256_packus_epi32(q0, q1), _mm256_packus_epi32(q2, q3));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + e), r);
    }
    done = e;
}
// How across_rows forms the vertical quotient: by the integer step that
// corrects the fused estimate, by the fused estimate alone (exact for the
// divisor), or in two fused multiply-adds from the horizontal quotients
// (E <= kTwoStepMost, see the top of the file).
enum class vertical { corrected, fused, two_step };

// The two-step form's weights of a line: fl((E - f) fl(1/E)), fl(f fl(1/E)).
struct two_step_weights {
    float up, down;
    two_step_weights(const divisor &qv, u32 f)
        : up(static_cast<float>(qv.d - f) * qv.rcp), down(static_cast<float>(f) * qv.rcp)
    {
    }
};

// Both steps at once for two source rows that are read for one destination
// line only: each row's 32 outputs of a block from the same plan (masks,
// weights and bases loaded once for the two), and the two quotients, each at
// most 255, laid side by side as the 16-bit pairs the vertical multiply-add
// takes (top in the low half, as rows_avx2 lays them out). The same sums and
// quotients as across on each row and rows on the two results.
// Outputs [from, to) of the two-rows pass one at a time (blocks that do not
// fit a load, and the line's tail): each row's quotient along, then down.
inline void across_rows_plain(const u8 *top, const u8 *bottom, const across_plan &p, const divisor &qh, u32 f,
                              const divisor &qv, u8 *out, size_t from, size_t to)
{
    for (size_t e = from; e < to; ++e)
        out[e] = qv.of(qh.of(top[p.i0[e]], top[p.i1[e]], p.w[e]), qh.of(bottom[p.i0[e]], bottom[p.i1[e]], p.w[e]), f);
}

template <bool ExactH, vertical V>
QV_AVX2 void across_rows_avx2(const u8 *top, const u8 *bottom, const across_plan &p, const divisor &qh, u32 f,
                              const divisor &qv, u8 *out, const u8 *ahead, std::ptrdiff_t pitch)
{
    const consts256 h8(qh), v8(qv);
    const __m256i wv = _mm256_set1_epi32(static_cast<int>((qv.d - f) | (f << 16)));
    const __m256 vup = _mm256_set1_ps(static_cast<float>(qv.d - f)), vdown = _mm256_set1_ps(static_cast<float>(f));
    const two_step_weights tw(qv, f);
    const __m256 tup = _mm256_set1_ps(tw.up), tdown = _mm256_set1_ps(tw.down);
    const u32 *at = p.base.get();
    const u8 *m = p.mask.get(), *whole = p.whole.get();
    const i16 *wt = p.weight.get();
    const size_t blocks = p.blocks;
    for (size_t b = 0; b < blocks; ++b, at += 8, m += 128, wt += 64) {
        if (!whole[b]) {
            across_rows_plain(top, bottom, p, qh, f, qv, out, 32 * b, 32 * b + 32);
            continue;
        }
        if (ahead) fetch_ahead(ahead, pitch, at);
        __m256i e[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i mk = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m + 32 * k));
            const __m256i wk = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(wt + 16 * k));
            const __m256i vt = load_pair(top, at + 2 * k), vb = load_pair(bottom, at + 2 * k);
            const __m256i st = _mm256_madd_epi16(_mm256_shuffle_epi8(vt, mk), wk);
            const __m256i sb = _mm256_madd_epi16(_mm256_shuffle_epi8(vb, mk), wk);
            if constexpr (ExactH && V != vertical::corrected) {
                // The horizontal estimates alone are exact: the two quotients
                // kept as floats (truncated in place of the conversion). Then
                // either the two-step vertical quotient, or the vertical sum
                // formed from them in single precision, exact as the integer
                // one (below 2^24), and its estimate as quotients8 takes it.
                const __m256 qt = _mm256_round_ps(_mm256_fmadd_ps(_mm256_cvtepi32_ps(st), h8.rcp, h8.halfrcp),
                                                  _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                const __m256 qb = _mm256_round_ps(_mm256_fmadd_ps(_mm256_cvtepi32_ps(sb), h8.rcp, h8.halfrcp),
                                                  _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                if constexpr (V == vertical::two_step) {
                    e[k] = _mm256_cvttps_epi32(_mm256_fmadd_ps(qt, tup, _mm256_fmadd_ps(qb, tdown, v8.halfrcp)));
                } else {
                    const __m256 sv = _mm256_fmadd_ps(qt, vup, _mm256_mul_ps(qb, vdown));
                    e[k] = _mm256_cvttps_epi32(_mm256_fmadd_ps(sv, v8.rcp, v8.halfrcp));
                }
            } else {
                constexpr bool ExactV = V != vertical::corrected;
                const __m256i et = quotients8<ExactH>(h8, st), eb = quotients8<ExactH>(h8, sb);
                e[k] = quotients8<ExactV>(v8, _mm256_madd_epi16(_mm256_or_si256(et, _mm256_slli_epi32(eb, 16)), wv));
            }
        }
        const __m256i r = _mm256_packus_epi16(_mm256_packus_epi32(e[0], e[1]), _mm256_packus_epi32(e[2], e[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * b), r);
    }
    across_rows_plain(top, bottom, p, qh, f, qv, out, 32 * blocks, p.n);
}
// across_rows in 128-bit lanes where the horizontal estimates alone are
// exact: four outputs a step, each group's bytes loaded straight into a
// register (no lane insert), the same arithmetic as across_rows_avx2. Taken
// on processors that carry out 256-bit operations as two 128-bit halves
// (split_256): there the lane inserts of the 256-bit form are extra work,
// and this form measured 1.1 times as fast on the 4096 -> 2048 halving.
template <vertical V>
QV_AVX2 void across_rows_128(const u8 *top, const u8 *bottom, const across_plan &p, const divisor &qh, u32 f,
                             const divisor &qv, u8 *out, const u8 *ahead, std::ptrdiff_t pitch)
{
    static_assert(V != vertical::corrected);
    const __m128 hr = _mm_set1_ps(qh.rcp), hh = _mm_set1_ps(qh.halfrcp);
    const __m128 vr = _mm_set1_ps(qv.rcp), vh = _mm_set1_ps(qv.halfrcp);
    const __m128 vup = _mm_set1_ps(static_cast<float>(qv.d - f)), vdown = _mm_set1_ps(static_cast<float>(f));
    const two_step_weights tw(qv, f);
    const __m128 tup = _mm_set1_ps(tw.up), tdown = _mm_set1_ps(tw.down);
    const u32 *at = p.base.get();
    const u8 *m = p.mask.get(), *whole = p.whole.get();
    const i16 *wt = p.weight.get();
    const size_t blocks = p.blocks;
    for (size_t b = 0; b < blocks; ++b, at += 8, m += 128, wt += 64) {
        if (!whole[b]) {
            across_rows_plain(top, bottom, p, qh, f, qv, out, 32 * b, 32 * b + 32);
            continue;
        }
        if (ahead) fetch_ahead(ahead, pitch, at);
        __m128i e[8];
        for (int g = 0; g < 8; ++g) {
            const int s = 2 * (g & 3) + (g >> 2);  // the slot of group g (across_plan::group_of)
            const __m128i mk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m + 16 * s));
            const __m128i wk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wt + 8 * s));
            const __m128i vt = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + at[s]));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + at[s]));
            const __m128i st = _mm_madd_epi16(_mm_shuffle_epi8(vt, mk), wk);
            const __m128i sb = _mm_madd_epi16(_mm_shuffle_epi8(vb, mk), wk);
            const __m128 qt = _mm_round_ps(_mm_fmadd_ps(_mm_cvtepi32_ps(st), hr, hh), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m128 qb = _mm_round_ps(_mm_fmadd_ps(_mm_cvtepi32_ps(sb), hr, hh), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            if constexpr (V == vertical::two_step) {
                e[g] = _mm_cvttps_epi32(_mm_fmadd_ps(qt, tup, _mm_fmadd_ps(qb, tdown, vh)));
            } else {
                const __m128 sv = _mm_fmadd_ps(qt, vup, _mm_mul_ps(qb, vdown));
                e[g] = _mm_cvttps_epi32(_mm_fmadd_ps(sv, vr, vh));
            }
        }
        const __m128i lo = _mm_packus_epi16(_mm_packus_epi32(e[0], e[1]), _mm_packus_epi32(e[2], e[3]));
        const __m128i hi = _mm_packus_epi16(_mm_packus_epi32(e[4], e[5]), _mm_packus_epi32(e[6], e[7]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32 * b), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32 * b + 16), hi);
    }
    across_rows_plain(top, bottom, p, qh, f, qv, out, 32 * blocks, p.n);
}
#undef QV_AVX2

const bool has_avx2 =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
const bool has_sse41 = __builtin_cpu_supports("sse4.1");
// Zen 1 processors carry out each 256-bit operation as two 128-bit halves.
const bool split_256 = __builtin_cpu_is("znver1");
#undef QV_SSE41

}  // namespace
#endif

void across(const u8 *row, const across_plan &p, const divisor &q, u8 *out)
{
    size_t from = 0;
#if defined(__x86_64__)
    if (has_avx2 || has_sse41) {
        if (has_avx2) q.exact_fused ? across_avx2<true>(row, p, q, out) : across_avx2<false>(row, p, q, out);
        else q.exact ? across_sse<true>(row, p, q, out) : across_sse<false>(row, p, q, out);
        from = 32 * p.blocks;
    }
#endif
    for (size_t e = from; e < p.n; ++e) out[e] = q.of(row[p.i0[e]], row[p.i1[e]], p.w[e]);
}

bool across_rows_available()
{
#if defined(__x86_64__)
    return has_avx2;
#else
    return false;
#endif
}

bool across_rows_narrow()
{
    if (const char *v = reference_value("QV_BILINEAR_LANES")) {
        if (std::strcmp(v, "128") == 0) return true;
        if (std::strcmp(v, "256") == 0) return false;
    }
#if defined(__x86_64__)
    return split_256;
#else
    return false;
#endif
}

void across_rows(const u8 *top, const u8 *bottom, const across_plan &p, const divisor &qh, u32 f, const divisor &qv,
                 u8 *out, bool narrow, const u8 *ahead, std::ptrdiff_t pitch)
{
#if defined(__x86_64__)
    const vertical v = qv.d <= kTwoStepMost ? vertical::two_step : qv.exact_fused ? vertical::fused : vertical::corrected;
    if (qh.exact_fused && v != vertical::corrected && narrow)
        v == vertical::two_step ? across_rows_128<vertical::two_step>(top, bottom, p, qh, f, qv, out, ahead, pitch)
                                : across_rows_128<vertical::fused>(top, bottom, p, qh, f, qv, out, ahead, pitch);
    else if (qh.exact_fused)
        v == vertical::two_step ? across_rows_avx2<true, vertical::two_step>(top, bottom, p, qh, f, qv, out, ahead, pitch)
        : v == vertical::fused  ? across_rows_avx2<true, vertical::fused>(top, bottom, p, qh, f, qv, out, ahead, pitch)
                                : across_rows_avx2<true, vertical::corrected>(top, bottom, p, qh, f, qv, out, ahead, pitch);
    else  // the two-step form needs exact horizontal quotients
        qv.exact_fused ? across_rows_avx2<false, vertical::fused>(top, bottom, p, qh, f, qv, out, ahead, pitch)
                       : across_rows_avx2<false, vertical::corrected>(top, bottom, p, qh, f, qv, out, ahead, pitch);
#else
    (void)top, (void)bottom, (void)p, (void)qh, (void)f, (void)qv, (void)out, (void)narrow, (void)ahead, (void)pitch;
#endif
}

void rows(const u8 *a, const u8 *b, u32 f, const divisor &q, u8 *out, size_t n)
{
    size_t e = 0;
#if defined(__x86_64__)
    if (has_avx2)
        q.exact_fused ? rows_avx2<true>(a, b, f, q, out, n, e) : rows_avx2<false>(a, b, f, q, out, n, e);
    if (has_sse41 && n - e >= 16) {
        size_t more = 0;
        if (q.exact) rows_sse<true>(a + e, b + e, f, q, out + e, n - e, more);
        else rows_sse<false>(a + e, b + e, f, q, out + e, n - e, more);
        e += more;
    }
#endif
    for (; e < n; ++e) out[e] = q.of(a[e], b[e], f);
}

}  // namespace qv::lerp8
