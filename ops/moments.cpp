// Moments of image windows up to order 3: raw moments accumulated line by
// line (also from callers that walk regions), central and normalised moments
// and the seven moment invariants.
#include "primitives/target_clones.hpp"
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "qv_measure.h"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

// Raw moment m_pq at 4 + 4p + q.
constexpr int raw(int p, int q) { return QV_MOMENTS_RAW + 4 * p + q; }
constexpr int central(int p, int q) { return QV_MOMENTS_CENTRAL + 4 * p + q; }
constexpr int normalised(int p, int q) { return QV_MOMENTS_NORMALISED + 4 * p + q; }

// Sums over a line of v, vX, vX^2, vX^3 (X = x0 + i) and the count of nonzero
// values. Zero values add nothing to the sums, so they need no test. Eight
// lanes of partial sums in double vectors (two of four) keep the adds
// independent; the positions are exact integers in double.
typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

struct line_sums {
    double s[4];
    u64 nonzero;
};

QV_AVX2_CLONES u64 power_sums_into(const float *v, u64 n, double x0,
                                                                       double *out)
{
    u64 nz = 0;
    v4i c = {};  // minus the nonzero count of each lane (a true compare is -1)
    v4d a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
    v4d X = {x0, x0 + 1, x0 + 2, x0 + 3};
    const v4d four = {4, 4, 4, 4}, eight = {8, 8, 8, 8};
    u64 i = 0;
    for (; i + 8 <= n; i += 8) {
        v4f f, g;
        std::memcpy(&f, v + i, sizeof f);
        std::memcpy(&g, v + i + 4, sizeof g);
        const v4d p = __builtin_convertvector(f, v4d), q = __builtin_convertvector(g, v4d);
        c += (f != 0.0f) + (g != 0.0f);
        if ((i & 0x3FFFFF8) == 0x3FFFFF8) {  // before a lane could wrap
            for (int l = 0; l < 4; ++l) nz += static_cast<u32>(-c[l]);
            c = v4i{};
        }
        const v4d Y = X + four;
        const v4d p1 = p * X, q1 = q * Y;
        const v4d p2 = p1 * X, q2 = q1 * Y;
        a0 += p;
        b0 += q;
        a1 += p1;
        b1 += q1;
        a2 += p2;
        b2 += q2;
        a3 += p2 * X;
        b3 += q2 * Y;
        X += eight;
    }
    double s[4] = {0, 0, 0, 0};
    for (int l = 0; l < 4; ++l) {
        s[0] += a0[l] + b0[l];
        s[1] += a1[l] + b1[l];
        s[2] += a2[l] + b2[l];
        s[3] += a3[l] + b3[l];
    }
    for (int l = 0; l < 4; ++l) nz += static_cast<u32>(-c[l]);
    for (; i < n; ++i) {
        nz += v[i] != 0.0f;
        const double a = v[i], x = x0 + static_cast<double>(i);
        s[0] += a;
        s[1] += a * x;
        s[2] += a * x * x;
        s[3] += a * x * x * x;
    }
    for (int k = 0; k < 4; ++k) out[k] = s[k];
    return nz;
}

line_sums power_sums(const float *v, u64 n, double x0)
{
    line_sums r{};
    r.nonzero = power_sums_into(v, n, x0, r.s);
    return r;
}

// ---- 8-bit lines, exactly as above
//
// Above, pixel i of the first n8 = n - n % 8 goes to lane i % 8, and the
// lanes i % 8 = c and c + 4 are added before the line sum takes them, c = 0..3
// in turn. Every term v X^k of an 8-bit line is an integer; while the sum of
// the terms of a lane pair (pixels i % 4 = c) stays below 2^53, every partial
// sum of it is exact in double too (the terms are not negative), so the pair's
// sum is that integer whatever the order it was formed in. The 8-bit road
// forms these four class sums exactly with integer arithmetic and adds them
// and the last n % 8 pixels to the line sums as above, which gives the very
// same sums. It is taken where the bound below holds, the general road
// (u8 to float, power_sums) elsewhere.

// Whether every class sum of a line of n8 pixels from x0 >= 0 stays below 2^53:
// the class of i % 4 = 3 holds the largest positions, x0 + 3 + 4j for j < n8 / 4,
// and 255 times the sum of their cubes bounds all its sums (X^3 >= X^2 >= X
// for X >= 1; the sum of values alone is far smaller). The bound is formed in
// double, with a margin far beyond its rounding.
bool exact_classes(u64 n8, double x0)
{
    const double m = static_cast<double>(n8 / 4), a = x0 + 3;
    const double s1 = m * (m - 1) / 2, s2 = (m - 1) * m * (2 * m - 1) / 6, s3 = s1 * s1;
    const double cubes = m * a * a * a + 12 * a * a * s1 + 48 * a * s2 + 64 * s3;
    return 255.0 * cubes + 255.0 * m < 0x1p53 * 0.999;
}

// Class sums P[k][c] = sum over i < n8, i % 4 = c, of v X^k (X = x0 + i), in
// 64-bit integers, and the count of nonzero values among all n; the baseline
// of the vector version below.
u64 class_sums_base(const u8 *v, u64 n, u64 n8, u64 x0, double P[4][4])
{
    u64 nz = 0;
    for (u64 i = 0; i < n; ++i) nz += v[i] != 0;
    u64 q[4][4] = {};
    for (u64 i = 0; i < n8; i += 4)
        for (u64 c = 0; c < 4; ++c) {
            const u64 a = v[i + c], X = x0 + i + c;
            q[0][c] += a;
            q[1][c] += a * X;
            q[2][c] += a * X * X;
            q[3][c] += a * X * X * X;
        }
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c) P[k][c] = static_cast<double>(q[k][c]);
    return nz;
}

// The four class sums of a vector of 32-bit block sums, in double.
__attribute__((target("avx2"), always_inline)) inline __m256d classes(__m256i t)
{
    return _mm256_cvtepi32_pd(_mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1)));
}

// The same with 16-bit multiply-adds. Blocks of 64 pixels from B: with u = i - B
// below 64, the block sums T_k of v u^k per class fit 32-bit lanes (eight
// terms below 255 * 63^3 each), and the class sums take
//   v X^3 = B^3 T0 + 3 B^2 T1 + 3 B T2 + T3 (and likewise for lower powers)
// in double, exact: every part is an integer no larger than the class sum.
// Sixteen pixels at a time, reordered 0 4 1 5 2 6 3 7 in each half, so that a
// multiply-add pairs pixels of one class: lane q of the 32-bit sums holds class
// q % 4.
__attribute__((target("avx2"))) u64 class_sums_avx2(const u8 *v, u64 n, u64 n8, u64 x0, double P[4][4])
{
    u64 zeros = 0;
    const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    // u and u^2 of the sixteen pixels of step s of a block, in that order.
    __m256i U1[4], U2[4];
    for (int st = 0; st < 4; ++st) {
        alignas(32) std::int16_t u1[16], u2[16];
        static constexpr int perm[16] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15};
        for (int e = 0; e < 16; ++e) {
            const int u = 16 * st + perm[e];
            u1[e] = static_cast<std::int16_t>(u);
            u2[e] = static_cast<std::int16_t>(u * u);
        }
        U1[st] = _mm256_load_si256(reinterpret_cast<const __m256i *>(u1));
        U2[st] = _mm256_load_si256(reinterpret_cast<const __m256i *>(u2));
    }
    const __m256i ones = _mm256_set1_epi16(1);
    __m256d P0 = _mm256_setzero_pd(), P1 = P0, P2 = P0, P3 = P0;
    const u64 n16 = n8 & ~u64{15};
    for (u64 b = 0; b < n16; b += 64) {
        __m256i T0 = _mm256_setzero_si256(), T1 = T0, T2 = T0, T3 = T0;
        const int steps = n16 - b >= 64 ? 4 : static_cast<int>((n16 - b) / 16);
        for (int st = 0; st < steps; ++st) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + b + 16 * st));
            zeros += static_cast<u64>(__builtin_popcount(
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(raw, _mm_setzero_si128())))));
            const __m256i a = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(raw, order));
            const __m256i au = _mm256_mullo_epi16(a, U1[st]);
            T0 = _mm256_add_epi32(T0, _mm256_madd_epi16(a, ones));
            T1 = _mm256_add_epi32(T1, _mm256_madd_epi16(a, U1[st]));
            T2 = _mm256_add_epi32(T2, _mm256_madd_epi16(au, U1[st]));
            T3 = _mm256_add_epi32(T3, _mm256_madd_epi16(au, U2[st]));
        }
        const __m256d t0 = classes(T0), t1 = classes(T1), t2 = classes(T2), t3 = classes(T3);
        const double B = static_cast<double>(x0 + b);
        const __m256d b1 = _mm256_set1_pd(B), b2 = _mm256_set1_pd(B * B), b3 = _mm256_set1_pd(B * B * B);
        const __m256d two = _mm256_set1_pd(2), three = _mm256_set1_pd(3);
        P0 = _mm256_add_pd(P0, t0);
        P1 = _mm256_add_pd(P1, _mm256_add_pd(_mm256_mul_pd(b1, t0), t1));
        P2 = _mm256_add_pd(
            P2, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b2, t0), _mm256_mul_pd(_mm256_mul_pd(two, b1), t1)), t2));
        P3 = _mm256_add_pd(
            P3, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b3, t0), _mm256_mul_pd(_mm256_mul_pd(three, b2), t1)),
                              _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(three, b1), t2), t3)));
    }
    _mm256_storeu_pd(P[0], P0);
    _mm256_storeu_pd(P[1], P1);
    _mm256_storeu_pd(P[2], P2);
    _mm256_storeu_pd(P[3], P3);
    // The eight pixels past the last sixteen, if any.
    for (u64 i = n16; i < n8; ++i) {
        const double a = v[i], X = static_cast<double>(x0 + i);
        const u64 c = i % 4;
        P[0][c] += a;
        P[1][c] += a * X;
        P[2][c] += a * X * X;
        P[3][c] += a * X * X * X;
    }
    u64 nz = n16 - zeros;
    for (u64 i = n16; i < n; ++i) nz += v[i] != 0;
    return nz;
}

using class_sums_fn = u64 (*)(const u8 *, u64, u64, u64, double[4][4]);
const class_sums_fn class_sums =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? class_sums_avx2 : class_sums_base;

// The sums of power_sums for an 8-bit line from x0 (a whole number, not
// negative); false where the line takes the general road.
bool power_sums_u8(const u8 *v, u64 n, double x0, line_sums *r)
{
    const u64 n8 = n - n % 8;
    if (!(x0 >= 0) || !exact_classes(n8, x0)) return false;
    double P[4][4];
    r->nonzero = class_sums(v, n, n8, static_cast<u64>(x0), P);
    double s[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) s[k] += P[k][c];
    for (u64 i = n8; i < n; ++i) {
        const double a = v[i], x = x0 + static_cast<double>(i);
        s[0] += a;
        s[1] += a * x;
        s[2] += a * x * x;
        s[3] += a * x * x * x;
    }
    for (int k = 0; k < 4; ++k) r->s[k] = s[k];
    return true;
}

// Folds the sums of one line at height Y into the ten raw moments.
void fold(double *m, const double *s, double Y)
{
    const double Y2 = Y * Y;
    m[raw(0, 0)] += s[0];
    m[raw(1, 0)] += s[1];
    m[raw(2, 0)] += s[2];
    m[raw(3, 0)] += s[3];
    m[raw(0, 1)] += s[0] * Y;
    m[raw(1, 1)] += s[1] * Y;
    m[raw(2, 1)] += s[2] * Y;
    m[raw(0, 2)] += s[0] * Y2;
    m[raw(1, 2)] += s[1] * Y2;
    m[raw(0, 3)] += s[0] * Y2 * Y;
}

void add_point(double *m, double v, double X, double Y)
{
    const double vX = v * X, vY = v * Y;
    m[raw(0, 0)] += v;
    m[raw(1, 0)] += vX;
    m[raw(0, 1)] += vY;
    m[raw(1, 1)] += vX * Y;
    m[raw(2, 0)] += vX * X;
    m[raw(0, 2)] += vY * Y;
    m[raw(2, 1)] += vX * X * Y;
    m[raw(1, 2)] += vX * Y * Y;
    m[raw(3, 0)] += vX * X * X;
    m[raw(0, 3)] += vY * Y * Y;
}

}  // namespace

QV_EXPORT void qvip_xxmoments(double *m, const float *values, int x, int y, uint32_t n, int relative,
                              const qvimage *image, qvzimap valuemap, qvxyhvmap coordmap, void *valuedata,
                              void *coorddata)
{
    if (!m || !values || n == 0) {
        if (m) m[0] += n;
        return;
    }
    const double nx = image ? image->window.nw.x : 0, ny = image ? image->window.nw.y : 0;
    m[0] += n;
    const double iy = static_cast<double>(y) + ny;  // image y of the line
    if (!coordmap) {
        const double X0 = relative ? static_cast<double>(x) : static_cast<double>(x) + nx;
        const double Y = relative ? static_cast<double>(y) : iy;
        if (!valuemap) {
            line_sums s = power_sums(values, n, X0);
            m[1] += static_cast<double>(s.nonzero);
            fold(m, s.s, Y);
            return;
        }
        double s[4] = {0, 0, 0, 0};
        u64 nz = 0;
        for (u32 i = 0; i < n; ++i) {
            const double xy[2] = {static_cast<double>(x) + i + nx, iy};
            const double v = valuemap(valuedata, xy, values[i]);
            if (v == 0) continue;
            ++nz;
            const double X = X0 + i;
            s[0] += v;
            s[1] += v * X;
            s[2] += v * X * X;
            s[3] += v * X * X * X;
        }
        m[1] += static_cast<double>(nz);
        fold(m, s, Y);
        return;
    }
    double origin[2] = {0, 0};
    if (relative) {
        const double near[2] = {nx, ny};
        coordmap(coorddata, near, origin);
    }
    for (u32 i = 0; i < n; ++i) {
        const double xy[2] = {static_cast<double>(x) + i + nx, iy};
        double v = values[i];
        if (valuemap) v = valuemap(valuedata, xy, v);
        double hv[2];
        coordmap(coorddata, xy, hv);
        if (v == 0) continue;
        m[1] += 1;
        add_point(m, v, hv[0] - origin[0], hv[1] - origin[1]);
    }
}

QV_EXPORT void qvip_xxmomentsd(double *m)
{
    if (!m) return;
    const double m00 = m[raw(0, 0)];
    if (m00 == 0) return;
    const double m10 = m[raw(1, 0)], m01 = m[raw(0, 1)], m11 = m[raw(1, 1)], m20 = m[raw(2, 0)],
                 m02 = m[raw(0, 2)], m21 = m[raw(2, 1)], m12 = m[raw(1, 2)], m30 = m[raw(3, 0)],
                 m03 = m[raw(0, 3)];
    const double xc = m10 / m00, yc = m01 / m00;
    m[2] = xc;
    m[3] = yc;
    m[central(0, 0)] = m00;
    m[central(1, 1)] = m11 - m10 * m01 / m00;
    m[central(2, 0)] = m20 - m10 * xc;
    m[central(0, 2)] = m02 - m01 * yc;
    m[central(2, 1)] = m21 - 2 * xc * m11 - yc * m20 + 2 * xc * xc * m01;
    m[central(1, 2)] = m12 - 2 * yc * m11 - xc * m02 + 2 * yc * yc * m10;
    m[central(3, 0)] = m30 - 3 * xc * m20 + 2 * xc * xc * m10;
    m[central(0, 3)] = m03 - 3 * yc * m02 + 2 * yc * yc * m01;
    const double d2 = m00 * m00, d3 = std::pow(m00, 2.5);
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q) {
            const int o = p + q;
            const double d = o < 2 ? 1.0 : o == 2 ? d2 : d3;
            m[normalised(p, q)] = m[central(p, q)] / d;
        }
    const double n20 = m[normalised(2, 0)], n02 = m[normalised(0, 2)], n11 = m[normalised(1, 1)],
                 n30 = m[normalised(3, 0)], n03 = m[normalised(0, 3)], n21 = m[normalised(2, 1)],
                 n12 = m[normalised(1, 2)];
    const double S = n30 + n12, T = n21 + n03;
    const double a = n30 - 3 * n12, b = 3 * n21 - n03;
    double *phi = m + QV_MOMENTS_INVARIANTS;
    phi[0] = n20 + n02;
    phi[1] = (n20 - n02) * (n20 - n02) + 4 * n11 * n11;
    phi[2] = a * a + b * b;
    phi[3] = S * S + T * T;
    phi[4] = a * S * (S * S - 3 * T * T) + b * T * (3 * S * S - T * T);
    phi[5] = (n20 - n02) * (S * S - T * T) + 4 * n11 * S * T;
    phi[6] = b * S * (S * S - 3 * T * T) + (3 * n12 - n30) * T * (3 * S * S - T * T);
}

QV_EXPORT int qvip8_momentsf(qvabort *ab, qvimage *image, int relative, qvzimap valuemap, qvxyhvmap coordmap,
                             void *valuedata, void *coorddata, double *m)
{
    QV_ABORT_START(ab);
    if (!m) return QV_EARG;
    std::memset(m, 0, QV_MOMENTS_COUNT * sizeof *m);
    // 8-bit lines without maps are read as they are (straight from the
    // image's memory where it maps them); the rest converted to float.
    const bool u8road = image && !valuemap && !coordmap && (image->data.pixtype & 0xFF) == QVIM_UINT8;
    qvip8state st;
    int r = qvip8init(&st, image, nullptr, nullptr, 0, 1, u8road ? QVIM_UINT8 | QVIM_DT_LOW : QVIM_FLOAT, 1);
    if (r < 0) return r;
    qvimage *io = st.block[0].ioimage;
    const i32 width = st.block[0].width, height = st.block[0].height;
    const float *buf = static_cast<const float *>(st.bufs[0]);
    int answer = 0;
    if (u8road) {
        const double nx = image->window.nw.x, ny = image->window.nw.y;
        const double X0 = relative ? 0.0 : nx;
        block<float> wide;  // a line in float for the general road, when one needs it
        mapper rows{io};
        for (i32 y = 0; y < height; ++y) {
            if ((answer = abort_check(ab, y, height)) != 0) break;
            const u8 *line = static_cast<const u8 *>(rows.line(y, width, 1));
            if (!line) {
                io->ioread(io, 0, st.bufs[0], static_cast<u32>(width), 0, y);
                line = static_cast<const u8 *>(st.bufs[0]);
            }
            if (width == 0) {
                rows.release();
                continue;
            }
            line_sums s;
            if (!power_sums_u8(line, static_cast<u64>(width), X0, &s)) {
                if (!wide && !wide.allocate(static_cast<size_t>(width))) {
                    rows.release();
                    answer = QV_ENOMEM;
                    break;
                }
                for (i32 i = 0; i < width; ++i) wide[i] = line[i];
                s = power_sums(wide.get(), static_cast<u64>(width), X0);
            }
            rows.release();
            m[0] += static_cast<double>(width);
            m[1] += static_cast<double>(s.nonzero);
            fold(m, s.s, relative ? static_cast<double>(y) : static_cast<double>(y) + ny);
        }
    } else {
        for (i32 y = 0; y < height; ++y) {
            if ((answer = abort_check(ab, y, height)) != 0) break;
            io->ioread(io, 0, st.bufs[0], static_cast<u32>(width), 0, y);
            qvip_xxmoments(m, buf, 0, y, static_cast<u32>(width), relative, image, valuemap, coordmap, valuedata,
                           coorddata);
        }
    }
    qvip8initr(&st);
    qvip_xxmomentsd(m);
    return answer;
}

QV_EXPORT int qvip8_moments(qvabort *ab, qvimage *image, int relative, double *m)
{
    QV_ABORT_START(ab);
    return qvip8_momentsf(ab, image, relative, nullptr, nullptr, nullptr, nullptr, m);
}
